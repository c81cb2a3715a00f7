// Bytes de um arquivo de texto para UTF-8: marca de ordem de bytes, UTF-8 (também cortado no
// meio do último caractere por uma leitura limitada) ou Windows-1252.
#include <cstdint>
#include <optional>

#include "arquivo/arquivo.hpp"

namespace uvo::arquivo {
namespace {

void anexar_utf8(std::string& s, char32_t cp) {
    if (cp < 0x80) {
        s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Tabela do WHATWG para 0x80-0x9F; os cinco bytes sem letra ficam com o próprio valor.
constexpr char16_t TABELA_1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Validação estrita. Devolve o tamanho do prefixo válido quando tudo é válido ou só o fim está
// cortado dentro de um caractere bem começado; nada quando há um byte inválido.
std::optional<std::size_t> prefixo_utf8_valido(std::string_view b) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data());
    std::size_t n = b.size(), i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return std::nullopt;
        }
        for (std::size_t k = 1; k < len; ++k) {
            if (i + k >= n) return i;  // cortado no fim: o começo até aqui é bem formado
            unsigned char d = p[i + k];
            unsigned char a = k == 1 ? lo : 0x80, z = k == 1 ? hi : 0xBF;
            if (d < a || d > z) return std::nullopt;
        }
        i += len;
    }
    return n;
}

}  // namespace

TextoDecodificado decodificar_utf8_ou_1252(std::string_view bytes) {
    if (auto valido = prefixo_utf8_valido(bytes)) return {std::string(bytes.substr(0, *valido)), "UTF-8"};
    std::string s;
    s.reserve(bytes.size());
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 && c <= 0x9F)
            anexar_utf8(s, TABELA_1252[c - 0x80]);
        else
            anexar_utf8(s, c);
    }
    return {std::move(s), "Windows-1252"};
}

std::string decodificar_utf16(std::string_view bytes, bool little_endian) {
    std::vector<char16_t> unidades(bytes.size() / 2);
    for (std::size_t i = 0; i < unidades.size(); ++i) {
        auto a = static_cast<unsigned char>(bytes[2 * i]), b = static_cast<unsigned char>(bytes[2 * i + 1]);
        unidades[i] = little_endian ? static_cast<char16_t>(a | (b << 8)) : static_cast<char16_t>((a << 8) | b);
    }
    std::string s;
    s.reserve(unidades.size());
    for (std::size_t i = 0; i < unidades.size(); ++i) {
        char16_t u = unidades[i];
        if (u < 0xD800 || u > 0xDFFF) {
            anexar_utf8(s, u);
        } else if (u <= 0xDBFF && i + 1 < unidades.size() && unidades[i + 1] >= 0xDC00 && unidades[i + 1] <= 0xDFFF) {
            anexar_utf8(s, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (unidades[i + 1] - 0xDC00));
            ++i;
        } else {
            anexar_utf8(s, 0xFFFD);
        }
    }
    return s;
}

TextoDecodificado decodificar_texto(std::string_view b) {
    auto u = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    if (b.size() >= 3 && u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF)
        return {decodificar_utf8_ou_1252(b.substr(3)).texto, "UTF-8 com BOM"};
    if (b.size() >= 2 && u(0) == 0xFF && u(1) == 0xFE) return {decodificar_utf16(b.substr(2), true), "UTF-16 LE"};
    if (b.size() >= 2 && u(0) == 0xFE && u(1) == 0xFF) return {decodificar_utf16(b.substr(2), false), "UTF-16 BE"};
    return decodificar_utf8_ou_1252(b);
}

TextoDecodificado decodificar_texto(std::string&& b) {
    auto u = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    bool marca = (b.size() >= 3 && u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF) ||
                 (b.size() >= 2 && ((u(0) == 0xFF && u(1) == 0xFE) || (u(0) == 0xFE && u(1) == 0xFF)));
    // Sem marca e em UTF-8 válido, o texto são os próprios bytes: nada de segunda cópia.
    if (!marca)
        if (auto valido = prefixo_utf8_valido(b)) {
            b.resize(*valido);
            return {std::move(b), "UTF-8"};
        }
    return decodificar_texto(std::string_view(b));
}

}  // namespace uvo::arquivo
