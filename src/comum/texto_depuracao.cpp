// Textos na forma de depuração (entre aspas, com escapes) e o corte em palavras pelo espaço do
// Unicode. Usa o ICU (categorias dos caracteres): fica num arquivo só dele.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include "comum/texto.hpp"

namespace uvo {

// Próximo ponto de código de um UTF-8; sequência inválida vira U+FFFD.
char32_t proximo_codigo(std::string_view s, std::size_t& i) {
    UChar32 c = 0;
    auto n = static_cast<int32_t>(s.size());
    auto pos = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, n, c);
    i = static_cast<std::size_t>(pos);
    return c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c);
}

// Palavras separadas por espaço Unicode, como o split_whitespace.
std::vector<std::string_view> palavras(std::string_view s) {
    std::vector<std::string_view> r;
    std::size_t i = 0, inicio = std::string_view::npos;
    while (i < s.size()) {
        std::size_t antes = i;
        char32_t c = proximo_codigo(s, i);
        if (eh_espaco_unicode(c)) {
            if (inicio != std::string_view::npos) r.push_back(s.substr(inicio, antes - inicio));
            inicio = std::string_view::npos;
        } else if (inicio == std::string_view::npos) {
            inicio = antes;
        }
    }
    if (inicio != std::string_view::npos) r.push_back(s.substr(inicio));
    return r;
}

std::string texto_em_depuracao(std::string_view texto) {
    std::string r = "\"";
    std::size_t i = 0;
    while (i < texto.size()) {
        std::size_t antes = i;
        char32_t c = proximo_codigo(texto, i);
        switch (c) {
            case '"': r += "\\\""; continue;
            case '\\': r += "\\\\"; continue;
            case '\t': r += "\\t"; continue;
            case '\r': r += "\\r"; continue;
            case '\n': r += "\\n"; continue;
            case 0: r += "\\0"; continue;
            default: break;
        }
        auto cp = static_cast<UChar32>(c);
        bool imprimivel = true;
        switch (u_charType(cp)) {
            case U_CONTROL_CHAR:
            case U_FORMAT_CHAR:
            case U_SURROGATE:
            case U_PRIVATE_USE_CHAR:
            case U_UNASSIGNED:
            case U_LINE_SEPARATOR:
            case U_PARAGRAPH_SEPARATOR:
                imprimivel = false;
                break;
            case U_SPACE_SEPARATOR:
                imprimivel = c == ' ';
                break;
            default:
                break;
        }
        // Marcas que se juntam ao caractere anterior também saem escapadas.
        if (imprimivel && u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND)) imprimivel = false;
        if (imprimivel && c != 0xFFFD) {
            r.append(texto.substr(antes, i - antes));
        } else if (imprimivel) {
            r += "\xEF\xBF\xBD";
        } else {
            r += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        }
    }
    r += '"';
    return r;
}

std::string lista_em_depuracao(const std::vector<std::string>& textos) {
    std::string r = "[";
    for (std::size_t i = 0; i < textos.size(); ++i) {
        if (i) r += ", ";
        r += texto_em_depuracao(textos[i]);
    }
    r += ']';
    return r;
}

}  // namespace uvo
