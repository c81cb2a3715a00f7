/*
 * Walks UTF-8 text one code point at a time and asks `eh_espaco_unicode` about each. Both searches
 * advance by the size `decodificar` reports, which is at least 1, so they reach the end even on
 * malformed bytes.
 */
#include "agenda/espacos.hpp"

#include "comum/texto.hpp"

namespace uvo::agenda {

namespace {

// Um ponto de código em `i`; `n` recebe o tamanho. Sequência inválida conta como um byte que não
// é espaço (devolve U+FFFD).
char32_t decodificar(std::string_view s, std::size_t i, std::size_t& n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    n = 1;
    if (c < 0x80) return c;
    std::size_t tam = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (tam == 0 || i + tam > s.size()) return 0xFFFD;
    // `0x7F >> tam` leaves only the payload bits of the lead byte. For C2 A0, `tam` is 2, the mask
    // 0x1F gives 2, and the next byte makes (2 << 6) | 0x20 = 0xA0.
    char32_t cp = c & (0x7F >> tam);
    for (std::size_t k = 1; k < tam; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (d & 0x3F);
    }
    n = tam;
    return cp;
}

}  // namespace

std::size_t primeiro_espaco(std::string_view s, std::size_t& tamanho) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = 1;
        if (eh_espaco_unicode(decodificar(s, i, n))) {
            tamanho = n;
            return i;
        }
        i += n;
    }
    tamanho = 0;
    return std::string_view::npos;
}

std::string_view sem_espacos_no_inicio(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t n = 1;
        if (!eh_espaco_unicode(decodificar(s, i, n))) break;
        i += n;
    }
    return s.substr(i);
}

}  // namespace uvo::agenda
