/*
 * Rewrites path texts into comparable forms, by Windows rules and by POSIX rules, working purely
 * on the characters. The Windows side first measures the prefix, then splits the rest into
 * component views, and rebuilds the text only when a ".." has to be resolved. The POSIX side does
 * the same in one pass, since it has no prefix to recognise. The views point into the caller's
 * text, so they are copied into a new string before returning.
 */
#include "comum/formas_de_caminho.hpp"

#include <vector>

namespace uvo {

namespace {

bool letra_ascii(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

enum class TipoPrefixo { Nenhum, Unidade, Unc, Literal, LiteralUnidade, LiteralUnc, Dispositivo };

struct Prefixo {
    TipoPrefixo tipo = TipoPrefixo::Nenhum;
    std::size_t tamanho = 0;  // bytes do prefixo no texto original
};

// Próximo componente até o separador: devolve o tamanho do componente.
std::size_t ate_separador(std::string_view s, bool literal) {
    for (std::size_t k = 0; k < s.size(); ++k)
        if (s[k] == '\\' || (!literal && s[k] == '/')) return k;
    return s.size();
}

// Measures the prefix in bytes of the original text, so the caller can cut it off with substr. The
// forms are tried from most to least specific: `\\?\UNC\`, `\\?\C:`, other `\\?\`, `\\.\`,
// `\\server\share`, and last a plain `C:`.
Prefixo achar_prefixo(std::string_view p) {
    // Na detecção, '/' conta como '\' nos primeiros 8 bytes.
    auto sep = [&](std::size_t k) { return k < p.size() && (p[k] == '\\' || (k < 8 && p[k] == '/')); };
    if (sep(0) && sep(1)) {
        // "\\?\" só vale escrito com barras invertidas.
        if (p.size() >= 4 && p[2] == '?' && sep(3) && p.substr(0, 4).find('/') == std::string_view::npos) {
            std::string_view resto = p.substr(4);
            if (resto.size() >= 4 && resto.substr(0, 3) == "UNC" && resto[3] == '\\') {
                std::string_view r = resto.substr(4);
                std::size_t srv = ate_separador(r, true);
                std::string_view depois = srv < r.size() ? r.substr(srv + 1) : std::string_view{};
                std::size_t share = ate_separador(depois, true);
                // 8 is the length of `\\?\UNC\`. For `\\?\UNC\srv\dir\x` this gives 8 + 3 + 1 + 3
                // = 15, leaving `\x` as the rest. The separator before the share counts only when
                // a share follows.
                return {TipoPrefixo::LiteralUnc, 8 + srv + (share > 0 ? 1 + share : 0)};
            }
            if (resto.size() >= 2 && letra_ascii(resto[0]) && resto[1] == ':' && (resto.size() == 2 || resto[2] == '\\'))
                return {TipoPrefixo::LiteralUnidade, 6};
            return {TipoPrefixo::Literal, 4 + ate_separador(resto, true)};
        }
        if (p.size() >= 4 && p[2] == '.' && sep(3)) {
            return {TipoPrefixo::Dispositivo, 4 + ate_separador(p.substr(4), false)};
        }
        std::string_view r = p.substr(2);
        std::size_t srv = ate_separador(r, false);
        std::string_view depois = srv < r.size() ? r.substr(srv + 1) : std::string_view{};
        std::size_t share = ate_separador(depois, false);
        // Both parts are needed: `\\srv\dir\x` has a prefix of 2 + 3 + 1 + 3 = 9 bytes, while
        // `\\srv` alone has none and is later split as an ordinary rooted path.
        if (srv > 0 && share > 0) return {TipoPrefixo::Unc, 2 + srv + 1 + share};
        return {};
    }
    if (p.size() >= 2 && letra_ascii(p[0]) && p[1] == ':') return {TipoPrefixo::Unidade, 2};
    return {};
}

struct Componentes {
    std::string_view prefixo;
    bool raiz = false;
    std::vector<std::string_view> nomes;  // "." já fora; ".." fica
    bool tem_pai = false;
};

Componentes dividir_windows(std::string_view p) {
    Componentes c;
    Prefixo pre = achar_prefixo(p);
    const bool literal = pre.tipo == TipoPrefixo::Literal || pre.tipo == TipoPrefixo::LiteralUnidade ||
                         pre.tipo == TipoPrefixo::LiteralUnc;
    // After a literal prefix '/' is an ordinary character of a name, so only '\' splits there.
    auto eh_sep = [&](char ch) { return ch == '\\' || (!literal && ch == '/'); };
    c.prefixo = p.substr(0, pre.tamanho);
    std::string_view resto = p.substr(pre.tamanho);
    if (!resto.empty() && eh_sep(resto[0])) {
        c.raiz = true;
        resto.remove_prefix(1);
    } else if (pre.tipo != TipoPrefixo::Nenhum && pre.tipo != TipoPrefixo::Unidade) {
        c.raiz = true;  // UNC e dispositivo têm raiz implícita
    }
    while (!resto.empty()) {
        std::size_t k = 0;
        while (k < resto.size() && !eh_sep(resto[k])) ++k;
        std::string_view nome = resto.substr(0, k);
        resto.remove_prefix(k < resto.size() ? k + 1 : k);
        if (nome.empty() || nome == ".") continue;
        if (nome == "..") c.tem_pai = true;
        c.nomes.push_back(nome);
    }
    return c;
}

}  // namespace

// Keeps the prefix as written and resolves the names after it: `C:\a\..\b` becomes `C:\b`, and
// `//srv/share/a/../b` becomes `//srv/share\b`. A ".." with nothing left to remove is dropped.
std::string normalizar_caminho_windows(std::string_view caminho) {
    Componentes c = dividir_windows(caminho);
    if (!c.tem_pai) return std::string(caminho);
    std::vector<std::string_view> nomes;
    for (auto n : c.nomes) {
        if (n == "..") {
            if (!nomes.empty()) nomes.pop_back();
        } else {
            nomes.push_back(n);
        }
    }
    std::string r(c.prefixo);
    if (c.raiz) r += '\\';
    // `C:a` is relative to the current folder of the drive, unlike `C:\a`. No separator may follow
    // the bare prefix, so `C:a\..\b` gives `C:b` and stays relative.
    const bool so_unidade = !c.raiz && c.prefixo.size() == 2 && c.prefixo[1] == ':';
    for (auto n : nomes) {
        bool sem_barra = r.empty() || r.back() == '\\' || r.back() == '/' || (so_unidade && r.size() == 2);
        if (!sem_barra) r += '\\';
        r.append(n);
    }
    return r;
}

std::string caminho_com_barras_windows(std::string_view caminho) {
    std::string r(caminho);
    for (char& ch : r)
        if (ch == '\\') ch = '/';
    while (!r.empty() && r.back() == '/') r.pop_back();
    return r;
}

std::string caixa_da_unidade_windows(std::string_view caminho, bool maiuscula) {
    std::string r(caminho);
    if (r.size() >= 2 && letra_ascii(r[0]) && r[1] == ':') {
        if (maiuscula && r[0] >= 'a' && r[0] <= 'z') r[0] = static_cast<char>(r[0] - 'a' + 'A');
        if (!maiuscula && r[0] >= 'A' && r[0] <= 'Z') r[0] = static_cast<char>(r[0] - 'A' + 'a');
    }
    return r;
}

std::string normalizar_caminho(std::string_view caminho) {
    const bool raiz = !caminho.empty() && caminho[0] == '/';
    std::vector<std::string_view> nomes;
    bool tem_pai = false;
    std::string_view resto = caminho;
    while (!resto.empty()) {
        std::size_t k = resto.find('/');
        // For the last component k is npos, and substr then takes everything that remains.
        std::string_view nome = resto.substr(0, k);
        resto.remove_prefix(k == std::string_view::npos ? resto.size() : k + 1);
        if (nome.empty() || nome == ".") continue;
        if (nome == "..") {
            tem_pai = true;
            if (!nomes.empty()) nomes.pop_back();
            continue;
        }
        nomes.push_back(nome);
    }
    // Repeated '/' and "." are cleaned up only when some ".." was seen: `a//b` comes back as it
    // is, but `a//b/../c` becomes `a/c`. A relative path can end up empty, as `a/..` does.
    if (!tem_pai) return std::string(caminho);
    std::string r = raiz ? "/" : "";
    for (std::size_t k = 0; k < nomes.size(); ++k) {
        if (k > 0) r += '/';
        r.append(nomes[k]);
    }
    return r;
}

std::string caminho_com_barras(std::string_view caminho) {
    std::string r(caminho);
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}

std::string caixa_da_unidade(std::string_view caminho, bool) { return std::string(caminho); }

}  // namespace uvo
