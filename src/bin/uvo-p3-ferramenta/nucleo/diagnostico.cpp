/*
 * Builds the text for two terminal diagnostics and does no input or output itself. For the echo,
 * resto_utf8_incompleto tells how much of a block to hold back for the next read, and linha_do_eco
 * shows decoded text beside its bytes. For the noise, linha_do_ruido and redesenho_do_ruido derive
 * colours, samples and cursor moves from the line number alone, and pausa_do_ruido gives the
 * pacing.
 */
#include "diagnostico.hpp"

#include <array>
#include <cmath>
#include <cstdio>

#include "comum/texto.hpp"

namespace uvo::ferramenta {

namespace {

// Picks one to four bytes by the size of the code point. U+00E7 takes two: 0xC0 | 3 is C3 and 0x80
// | 0x27 is A7.
void acrescentar_utf8(std::string& s, char32_t c) {
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodifica UTF-8 válido em pontos de código.
template <class F>
void cada_caractere(std::string_view s, F&& f) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c0 = static_cast<unsigned char>(s[i]);
        // The length comes from the first byte alone, which is why the input must be valid UTF-8.
        // The bound in the loop below keeps a cut sequence from reading past the end.
        std::size_t n = c0 < 0x80 ? 1 : c0 < 0xE0 ? 2 : c0 < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c0 : n == 2 ? (c0 & 0x1F) : n == 3 ? (c0 & 0x0F) : (c0 & 0x07);
        for (std::size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        f(cp);
        i += n;
    }
}

constexpr std::array<std::string_view, 5> amostras = {
    "ação, coração, pão, não", "漢字とかな", "🙂 ✅ ❌ 🚀", "┌─┬─┐ │ └─┴─┘", "→ ← ↑ ↓ ⠋⠙⠹",
};
constexpr std::string_view alfabeto =
    "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

std::string mostrar_caractere(char32_t c) {
    std::string r;
    if (c == 0x1B) return "\xE2\x90\x9B";  // ␛
    if (c == 0x7F) return "^?";
    if (c < 0x20) {
        r += '^';
        // Code 3 becomes 67, 'C', so Ctrl+C shows as "^C".
        r += static_cast<char>(c + 64);
        return r;
    }
    acrescentar_utf8(r, c);
    return r;
}

std::string cabecalho_do_eco() {
    return "\x1b[1meco\x1b[0m: cada linha é o que uma leitura entregou ao programa, já depois do pseudoterminal.\r\n"
           "Ctrl+C aparece como ^C e não encerra; feche a aba (Ctrl+Shift+W) para sair.\r\n"
           "\r\n";
}

std::string linha_do_eco(std::string_view texto) {
    std::string visivel;
    std::size_t caracteres = 0;
    cada_caractere(texto, [&](char32_t c) {
        auto m = mostrar_caractere(c);
        // Measured on the visible form: a lone Ctrl+C fills two places and gets 18 spaces. Longer
        // text is not cut.
        caracteres += contar_caracteres(m);
        visivel += m;
    });
    while (caracteres < 20) {
        visivel += ' ';
        ++caracteres;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string linha = visivel + " \xE2\x94\x82 ";
    // The hex comes from the original bytes, so an ESC drawn as a symbol still reads 1b here.
    for (std::size_t i = 0; i < texto.size(); ++i) {
        auto u = static_cast<unsigned char>(texto[i]);
        if (i) linha += ' ';
        linha += hex[u >> 4];
        linha += hex[u & 15];
    }
    linha += "\r\n";
    return linha;
}

std::size_t resto_utf8_incompleto(std::string_view b) {
    // Procura, nos últimos 3 bytes, o início de uma sequência que ainda não terminou.
    for (std::size_t volta = 1; volta <= 3 && volta <= b.size(); ++volta) {
        auto c = static_cast<unsigned char>(b[b.size() - volta]);
        if ((c & 0xC0) == 0x80) continue;  // continuação: olha mais para trás
        // ASCII and bytes that cannot start a sequence need just 1, so they are not held back. A
        // block ending in F0 9F needs 4 and has 2, so 2 bytes wait; one ending in C3 A7 is
        // complete and gives 0.
        std::size_t precisa = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
        return precisa > volta ? volta : 0;
    }
    return 0;
}

std::string linha_do_ruido(std::uint64_t n) {
    char numero[32];
    std::snprintf(numero, sizeof numero, "%9llu", static_cast<unsigned long long>(n));
    // The colour runs from 31 to 37 and the sample from 0 to 4, so the same pair returns every 35
    // lines.
    std::string r = "\x1b[" + std::to_string(31 + n % 7) + "m" + numero + "\x1b[0m \x1b[1m";
    r += amostras[n % 5];
    r += "\x1b[0m ";
    r += alfabeto;
    r += "\r\n";
    return r;
}

std::string redesenho_do_ruido(std::uint64_t n) {
    // Goes up three rows, clears that row, writes over it, then comes back down to column one. It
    // relies on the cursor being at the start of a row, where linha_do_ruido leaves it.
    return "\x1b[3A\x1b[2K\x1b[38;2;255;176;32m\xE2\xA0\x8B redesenho " + std::to_string(n) + "\x1b[0m\x1b[3B\r";
}

std::optional<std::chrono::nanoseconds> pausa_do_ruido(std::uint64_t linhas_por_s) {
    if (linhas_por_s == 0) return std::nullopt;
    // Three lines per second give 333333333 ns. Above two billion the result rounds to a pause of
    // zero, which is different from the empty result for 0.
    double ns = std::round(1e9 / static_cast<double>(linhas_por_s));
    return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

}  // namespace uvo::ferramenta
