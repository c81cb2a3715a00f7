/*
 * Handles UTF-8 text byte by byte: validation, lossy repair, trimming, counting and cutting by
 * character, plus a comparison that does not stop at the first difference. Validation, repair and
 * trimming share `decodificar`, advancing by the size it reports, which is at least 1 even on
 * error, so their loops always move on. Counting and cutting only look for bytes that are not
 * continuations (10xxxxxx) and do not validate.
 */
#include "comum/texto.hpp"

#include <algorithm>
#include <vector>

namespace uvo {

namespace {

struct Decodificado {
    char32_t cp = 0;
    std::size_t tamanho = 1;  // bytes consumidos; num erro, o maior pedaço inválido
    bool valido = false;
};

// Decodifica um caractere em `s[i]` pelas regras do UTF-8 (as mesmas do validador do Rust):
// num erro, `tamanho` é o maior prefixo que ainda podia começar um caractere válido.
Decodificado decodificar(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    const std::size_t resta = s.size() - i;
    if (c < 0x80) return {c, 1, true};
    std::size_t largura;
    // The second byte has a narrower range after some leads: E0 and F0 exclude overlong forms, ED
    // excludes surrogates, and F4 stops at U+10FFFF.
    unsigned char min2 = 0x80, max2 = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        largura = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        largura = 3;
        if (c == 0xE0) min2 = 0xA0;
        if (c == 0xED) max2 = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        largura = 4;
        if (c == 0xF0) min2 = 0x90;
        if (c == 0xF4) max2 = 0x8F;
    } else {
        return {0, 1, false};
    }
    if (resta < 2) return {0, 1, false};
    if (b(i + 1) < min2 || b(i + 1) > max2) return {0, 1, false};
    char32_t cp = (largura == 2) ? (c & 0x1F) : (largura == 3) ? (c & 0x0F) : (c & 0x07);
    // Each continuation adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b(i + 1) & 0x3F);
    for (std::size_t k = 2; k < largura; ++k) {
        if (resta <= k) return {0, k, false};
        // The offending byte is not consumed, since it may start the next character: E2 82 41
        // reports 2 bytes, and 41 is then read as "A".
        if ((b(i + k) & 0xC0) != 0x80) return {0, k, false};
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    return {cp, largura, true};
}

constexpr std::string_view kSubstituto = "\xEF\xBF\xBD";

}  // namespace

bool utf8_valido(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        auto d = decodificar(bytes, i);
        if (!d.valido) return false;
        i += d.tamanho;
    }
    return true;
}

std::string utf8_com_perdas(std::string_view bytes) {
    std::string r;
    r.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto d = decodificar(bytes, i);
        if (d.valido)
            r.append(bytes.substr(i, d.tamanho));
        else
            r.append(kSubstituto);
        // A whole invalid piece becomes one U+FFFD, so the result can be longer than the input: a
        // lone FF turns into three bytes.
        i += d.tamanho;
    }
    return r;
}

bool eh_espaco_unicode(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view aparar(std::string_view texto) {
    std::size_t ini = 0;
    while (ini < texto.size()) {
        auto d = decodificar(texto, ini);
        if (!d.valido || !eh_espaco_unicode(d.cp)) break;
        ini += d.tamanho;
    }
    std::size_t fim = texto.size();
    while (fim > ini) {
        // Volta até o início do último caractere (no máximo 4 bytes).
        std::size_t k = fim - 1;
        while (k > ini && fim - k < 4 && (static_cast<unsigned char>(texto[k]) & 0xC0) == 0x80) --k;
        auto d = decodificar(texto, k);
        // The character must end exactly at `fim`. Otherwise stray continuation bytes follow it,
        // and trimming stops there.
        if (!d.valido || k + d.tamanho != fim || !eh_espaco_unicode(d.cp)) break;
        fim = k;
    }
    return texto.substr(ini, fim - ini);
}

std::size_t contar_caracteres(std::string_view texto) {
    std::size_t n = 0;
    for (char c : texto)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

std::string_view primeiros_caracteres(std::string_view texto, std::size_t n) {
    std::size_t i = 0, vistos = 0;
    while (i < texto.size()) {
        if ((static_cast<unsigned char>(texto[i]) & 0xC0) != 0x80) {
            // Stops at the start of character n + 1, so the n-th keeps all its continuation bytes:
            // for "aéb" and n = 2 the result is 3 bytes.
            if (vistos == n) break;
            ++vistos;
        }
        ++i;
    }
    return texto.substr(0, i);
}

bool iguais_em_tempo_constante(std::string_view a, std::string_view b) {
    // Percorre sempre o maior dos dois; a diferença de tamanho entra no acumulado.
    std::size_t n = std::max(a.size(), b.size());
    // Starting at 1 for different sizes matters because the shorter text is padded with zeros
    // below: without it, "a" would equal "a" followed by a zero byte. volatile keeps each update
    // of the accumulator in the loop.
    volatile unsigned char dif = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        dif = static_cast<unsigned char>(dif | (x ^ y));
    }
    return dif == 0;
}

}  // namespace uvo
