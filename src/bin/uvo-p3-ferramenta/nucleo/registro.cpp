/*
 * Escapes control characters, then appends the text to the log as one line, dropping it when there
 * is no work folder.
 */
#include "registro.hpp"

#include "comum/pastas.hpp"
#include "comum/registro.hpp"

namespace uvo::ferramenta {

std::string texto_para_o_log(std::string_view texto) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string r;
    r.reserve(texto.size());
    for (char c : texto) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the u < 0x20
        // test, escaping accented letters.
        auto u = static_cast<unsigned char>(c);
        if (c == '\n') r += "\\n";
        else if (c == '\r') r += "\\r";
        else if (u < 0x20 || u == 0x7f) {
            r += "\\x";
            r += hex[u >> 4];
            r += hex[u & 15];
        } else r += c;
    }
    return r;
}

void log_da_ferramenta(std::string_view texto) {
    auto pasta = pasta_de_trabalho();
    if (!pasta) return;
    (void)acrescentar_linha_de_registro(*pasta / "ferramenta.log", texto_para_o_log(texto));
}

}  // namespace uvo::ferramenta
