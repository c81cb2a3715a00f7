/*
 * Turns environment switches and startup facts into a Config, and the Config into JSON. Small
 * parsers reduce raw text to numbers, flags or tab lists and fall back to a default instead of
 * reporting an error. ler_config combines their results with the facts it is given, and
 * config_em_json writes the outcome. A separate parser takes the build number out of Windows
 * version text.
 */
#include "lib/aplicacao/config.hpp"

#include <algorithm>

#include "comum/escrita_json.hpp"
#include "comum/json.hpp"
#include "comum/pastas.hpp"
#include "comum/texto.hpp"

namespace uvo {

// "+42" gives 42, while "+", "-1", "4 2" and the empty text give nullopt.
std::optional<std::uint32_t> decimal_u32(std::string_view t) {
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps v within 32 bits before the next multiplication, so the
        // 64-bit sum cannot wrap: 4294967295 passes, 4294967296 is refused.
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

// Trimming happens only here: " 12 " gives 12, "1 2" gives 0. Callers can't tell a real 0 from
// unusable text.
std::uint32_t ler_numero_u32(std::string_view valor) { return decimal_u32(aparar(valor)).value_or(0); }

std::uint32_t numero_do_ambiente(std::string_view nome, const Ambiente& amb) {
    auto v = amb.texto(nome);
    return v ? ler_numero_u32(*v) : 0;
}

bool chave_do_ambiente(std::string_view nome, const Ambiente& amb) {
    auto v = amb.texto(nome);
    return v && *v == "1";
}

bool webgl_do_ambiente(const Ambiente& amb) {
    auto v = amb.texto("UVO_P3_WEBGL");
    // An absent variable leaves it on. " 0 " turns it off, but "00" and "false" do not.
    return !(v && aparar(*v) == "0");
}

// "a|b|c|d;x;|y|z" gives one tab: type "a", account "b", folder "c|d". The item "x" has no bars
// and the last one has an empty type, so both are dropped.
std::vector<AbaInicial> lista_abrir_do_ambiente(std::string_view texto) {
    std::vector<AbaInicial> r;
    while (true) {
        auto fim = texto.find(';');
        // Without a further ';' fim is npos, so substr takes the whole rest, and the same npos
        // ends the loop once that last item is handled.
        std::string_view item = texto.substr(0, fim);
        if (!item.empty()) {
            auto b1 = item.find('|');
            if (b1 != std::string_view::npos) {
                auto b2 = item.find('|', b1 + 1);
                if (b2 != std::string_view::npos) {
                    std::string_view tipo = aparar(item.substr(0, b1));
                    if (!tipo.empty())
                        r.push_back(AbaInicial{std::string(tipo), std::string(aparar(item.substr(b1 + 1, b2 - b1 - 1))),
                                               std::string(aparar(item.substr(b2 + 1)))});
                }
            }
        }
        if (fim == std::string_view::npos) break;
        texto.remove_prefix(fim + 1);
    }
    return r;
}

// The JSON library finds this by argument-dependent lookup, so it must stay in AbaInicial's
// namespace. The ordered type keeps the keys as tipo, conta, pasta.
void to_json(JsonOrdenado& j, const AbaInicial& a) { j = {{"tipo", a.tipo}, {"conta", a.conta}, {"pasta", a.pasta}}; }

std::string serializar_abrir(const std::vector<AbaInicial>& abas) { return escrever_compacto(JsonOrdenado(abas)); }

// "Windows [versão 10.0.19045.3930]" is cut to "versão 10.0.19045.3930", then to its last word
// "10.0.19045.3930", then to "19045.3930", and finally to 19045.
std::uint32_t numero_do_build(std::string_view bruto) {
    // The views below point into this string, so it must live until the function returns.
    const std::string texto = utf8_com_perdas(bruto);
    std::string_view t = texto;
    auto a = t.find('[');
    if (a == std::string_view::npos) return 0;
    t.remove_prefix(a + 1);
    // Keeps the text up to the next '[' or ']', whichever comes first; if neither appears, npos
    // keeps the whole rest.
    t = t.substr(0, t.find('['));
    t = t.substr(0, t.find(']'));
    // A última palavra, com palavras separadas por espaço Unicode.
    t = aparar(t);
    if (t.empty()) return 0;
    std::size_t ini = 0;
    for (std::size_t i = 0; i < t.size();) {
        // Avança um caractere por vez e marca o começo depois de cada espaço.
        std::size_t n = 1;
        // The first byte of a UTF-8 character tells its length: 0xC3 means 2 bytes, 0xE2 means 3,
        // 0xF0 means 4.
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (c >= 0xF0) n = 4;
        else if (c >= 0xE0) n = 3;
        else if (c >= 0xC0) n = 2;
        // Keeps the step inside the text, so i never passes its end.
        n = std::min(n, t.size() - i);
        std::string_view ch = t.substr(i, n);
        // A character that trims to nothing is a space, and the last one found sets the start of
        // the word.
        if (aparar(ch).empty()) ini = i + n;
        i += n;
    }
    std::string_view palavra = t.substr(ini);
    // O terceiro pedaço separado por '.'.
    for (int k = 0; k < 2; ++k) {
        auto p = palavra.find('.');
        // Fewer than two dots means there is no third piece: "10.0" gives 0.
        if (p == std::string_view::npos) return 0;
        palavra.remove_prefix(p + 1);
    }
    return decimal_u32(palavra.substr(0, palavra.find('.'))).value_or(0);
}

Config ler_config(const Ambiente& amb, const FatosDoInicio& fatos) {
    Config c;
    c.estresse = numero_do_ambiente("UVO_P3_ESTRESSE", amb);
    {
        auto v = amb.texto("UVO_P3_TIPO_ESTRESSE");
        // Exact match without trimming; any other text, or none, means "ruido".
        c.tipoEstresse = (v && *v == "eco") ? "eco" : "ruido";
    }
    c.webgl = webgl_do_ambiente(amb);
    c.ciclarMs = numero_do_ambiente("UVO_P3_CICLAR_MS", amb);
    c.sairAposS = numero_do_ambiente("UVO_P3_SAIR_APOS_S", amb);
    c.semSessaoInicial = chave_do_ambiente("UVO_P3_SEM_SESSAO_INICIAL", amb);
    // The temporary text lives until the call ends, and the list copies its pieces into strings of
    // its own.
    c.abrir = lista_abrir_do_ambiente(amb.texto("UVO_P3_ABRIR").value_or(""));
    c.diagnostico = chave_do_ambiente("UVO_P3_DIAGNOSTICO", amb);
    c.mostrar = amb.texto("UVO_P3_MOSTRAR").value_or("");
    for (const auto& r : fatos.raizes) c.raizes.push_back(caminho_como_texto(r));
    if (auto cwd = amb.texto("UVO_P3_CWD")) {
        c.cwdPadrao = *cwd;  // vazio também vale
    } else if (auto home = amb.bytes("HOME")) {
        c.cwdPadrao = caminho_como_texto(std::filesystem::path(*home));
    }
    if (fatos.claude) c.claude = caminho_como_texto(*fatos.claude);
    c.contas = fatos.contas;
    c.buildWindows = fatos.buildWindows;
    c.registro = caminho_como_texto(fatos.registro);
    return c;
}

Config ler_config(const FatosDoInicio& fatos) { return ler_config(Ambiente::do_processo(), fatos); }

std::string config_em_json(const Config& c) {
    // The order of this list is the order of the keys in the output.
    return escrever_compacto(JsonOrdenado{{"estresse", c.estresse},
                                          {"tipoEstresse", c.tipoEstresse},
                                          {"webgl", c.webgl},
                                          {"ciclarMs", c.ciclarMs},
                                          {"sairAposS", c.sairAposS},
                                          {"semSessaoInicial", c.semSessaoInicial},
                                          {"abrir", JsonOrdenado(c.abrir)},
                                          {"diagnostico", c.diagnostico},
                                          {"mostrar", c.mostrar},
                                          {"raizes", c.raizes},
                                          {"cwdPadrao", c.cwdPadrao},
                                          {"claude", c.claude},
                                          {"contas", c.contas},
                                          {"buildWindows", c.buildWindows},
                                          {"registro", c.registro}});
}

std::optional<std::string> token_do_ambiente(const Ambiente& amb) { return amb.texto("UVO_P3_TOKEN"); }

bool expor_gc_do_ambiente(const Ambiente& amb) { return chave_do_ambiente("UVO_P3_EXPOR_GC", amb); }

std::optional<std::string> porta_de_depuracao_do_ambiente(const Ambiente& amb) {
    auto v = amb.texto("UVO_P3_DEPURAR_PORTA");
    if (!v) return std::nullopt;
    // aparar gives a view into v, so the result is copied before v goes away.
    return std::string(aparar(*v));
}

}  // namespace uvo
