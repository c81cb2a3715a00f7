// A mudança pendente de uma janela juntada ao valor que outra gravou depois (mesclar_pendencia).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "comum/json.hpp"
#include "lib/aplicacao/comandos_preferencias.hpp"

namespace uvo::aplicacao {

namespace {

using Valor = std::optional<JsonOrdenado>;

// Acima disto (itens do meio que mudou × itens do meio da base), comparar as listas custaria mais
// do que vale: fica a de agora.
constexpr std::size_t kTetoDaComparacao = 4'000'000;

Valor json_de(const std::optional<std::string>& texto) {
    if (!texto) return std::nullopt;
    auto j = JsonOrdenado::parse(*texto, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

Valor campo(const Valor& objeto, const std::string& chave) {
    if (!objeto) return std::nullopt;
    auto it = objeto->find(chave);
    if (it == objeto->end()) return std::nullopt;
    return *it;
}

// Quais itens da minha lista ficaram na ordem em que estavam na base (a maior subsequência comum):
// os outros ela pôs ali (novos ou movidos). nullopt quando a comparação passaria do teto.
std::optional<std::vector<bool>> mantidos(const std::vector<std::string>& base, const std::vector<std::string>& minha) {
    std::vector<bool> r(minha.size(), false);
    std::size_t ini = 0;
    while (ini < base.size() && ini < minha.size() && base[ini] == minha[ini]) r[ini++] = true;
    std::size_t fim = 0;
    while (fim < base.size() - ini && fim < minha.size() - ini && base[base.size() - 1 - fim] == minha[minha.size() - 1 - fim])
        r[minha.size() - 1 - fim++] = true;
    const std::size_t nb = base.size() - ini - fim, nm = minha.size() - ini - fim;
    if (nb == 0 || nm == 0) return r;
    if (nb * nm > kTetoDaComparacao) return std::nullopt;
    // t[i][j]: a maior subsequência comum de base[ini+i..] e minha[ini+j..].
    std::vector<std::uint32_t> t((nb + 1) * (nm + 1), 0);
    auto em = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return t[i * (nm + 1) + j]; };
    for (std::size_t i = nb; i-- > 0;)
        for (std::size_t j = nm; j-- > 0;)
            em(i, j) = base[ini + i] == minha[ini + j] ? em(i + 1, j + 1) + 1 : std::max(em(i + 1, j), em(i, j + 1));
    for (std::size_t i = 0, j = 0; i < nb && j < nm;) {
        if (base[ini + i] == minha[ini + j]) {
            r[ini + j] = true;
            ++i;
            ++j;
        } else if (em(i + 1, j) >= em(i, j + 1)) {
            ++i;
        } else {
            ++j;
        }
    }
    return r;
}

std::vector<std::string> textos_dos_itens(const JsonOrdenado& lista) {
    std::vector<std::string> r;
    r.reserve(lista.size());
    for (const auto& v : lista) r.push_back(escrever_compacto(v));
    return r;
}

// A lista de agora, sem o que a minha tirou da base e com o que ela pôs, cada item junto do
// vizinho que tinha antes dele (o primeiro no começo, o último no fim).
std::optional<JsonOrdenado> mesclar_listas(const JsonOrdenado& base, const JsonOrdenado& minha, const JsonOrdenado& agora) {
    const auto tb = textos_dos_itens(base), tm = textos_dos_itens(minha), ta = textos_dos_itens(agora);
    const auto ficou = mantidos(tb, tm);
    if (!ficou) return std::nullopt;
    const std::unordered_set<std::string> na_minha(tm.begin(), tm.end());
    std::unordered_set<std::string> sai;
    for (const auto& t : tb)
        if (!na_minha.contains(t)) sai.insert(t);
    for (std::size_t i = 0; i < tm.size(); ++i)
        if (!(*ficou)[i]) sai.insert(tm[i]);  // volta no lugar que a minha lhe deu
    std::vector<std::string> r;
    std::vector<const JsonOrdenado*> itens;
    for (std::size_t i = 0; i < ta.size(); ++i) {
        if (sai.contains(ta[i])) continue;
        r.push_back(ta[i]);
        itens.push_back(&agora[i]);
    }
    std::unordered_set<std::string> presentes(r.begin(), r.end());
    for (std::size_t i = 0; i < tm.size(); ++i) {
        if ((*ficou)[i]) continue;
        std::size_t onde = 0;
        if (i + 1 == tm.size() && i > 0) {
            onde = r.size();
        } else {
            for (std::size_t j = i; j-- > 0;) {
                if (!presentes.contains(tm[j])) continue;
                onde = static_cast<std::size_t>(std::find(r.begin(), r.end(), tm[j]) - r.begin()) + 1;
                break;
            }
        }
        r.insert(r.begin() + static_cast<std::ptrdiff_t>(onde), tm[i]);
        itens.insert(itens.begin() + static_cast<std::ptrdiff_t>(onde), &minha[i]);
        presentes.insert(tm[i]);
    }
    JsonOrdenado lista = JsonOrdenado::array();
    for (const auto* v : itens) lista.push_back(*v);
    return lista;
}

Valor mesclar(const Valor& base, const Valor& minha, const Valor& agora) {
    if (agora == base) return minha;
    if (minha == base || minha == agora) return agora;
    // Os dois lados mudaram.
    if (minha && agora && minha->is_object() && agora->is_object() && (!base || base->is_object())) {
        JsonOrdenado r = JsonOrdenado::object();
        for (const auto& [chave, v] : agora->items())
            if (auto m = mesclar(campo(base, chave), campo(minha, chave), v)) r[chave] = std::move(*m);
        for (const auto& [chave, v] : minha->items())
            if (!agora->contains(chave))
                if (auto m = mesclar(campo(base, chave), v, std::nullopt)) r[chave] = std::move(*m);
        return r;
    }
    if (minha && agora && minha->is_array() && agora->is_array() && (!base || base->is_array()))
        if (auto r = mesclar_listas(base ? *base : JsonOrdenado::array(), *minha, *agora)) return r;
    return agora;
}

}  // namespace

std::optional<std::string> mesclar_pendencia(const std::optional<std::string>& base, const std::optional<std::string>& minha,
                                             const std::optional<std::string>& agora) {
    if (agora == base) return minha;
    if (minha == base || minha == agora) return agora;
    const Valor jb = json_de(base), jm = json_de(minha), ja = json_de(agora);
    // Um lado que não é JSON (ou ausente): o de agora fica inteiro.
    if (!jm || !ja || (base && !jb)) return agora;
    auto r = mesclar(jb, jm, ja);
    if (!r) return std::nullopt;
    std::string texto = escrever_compacto(*r);
    // Nada da minha sobrou: o texto de agora como estava (sem reescrever o que a outra gravou).
    return texto == escrever_compacto(*ja) ? agora : std::optional<std::string>(std::move(texto));
}

}  // namespace uvo::aplicacao
