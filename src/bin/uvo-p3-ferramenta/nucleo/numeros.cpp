/*
 * Turns command-line arguments and environment variables into bounded integers, with one strict
 * digit parser deciding what counts as a number for both.
 */
#include "numeros.hpp"

#include <limits>

#include "comum/texto.hpp"

namespace uvo::ferramenta {

std::optional<std::uint64_t> ler_decimal(std::string_view texto, std::uint64_t maximo) {
    if (texto.starts_with('+')) texto.remove_prefix(1);
    if (texto.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : texto) {
        if (c < '0' || c > '9') return std::nullopt;
        auto d = static_cast<std::uint64_t>(c - '0');
        // Tests the bound before multiplying, so v never wraps: with maximo 65535 and v 6553,
        // digit 5 passes but 6 gives a limit of 6552 and is refused. maximo must be at least 9,
        // because maximo - d is unsigned.
        if (v > (maximo - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

PortaEAba porta_e_aba(std::span<const std::string> argumentos) {
    PortaEAba r;
    if (argumentos.size() > 2)
        if (auto p = ler_decimal(argumentos[2], std::numeric_limits<std::uint16_t>::max()))
            r.porta = static_cast<std::uint16_t>(*p);
    if (argumentos.size() > 3)
        if (auto a = ler_decimal(argumentos[3], std::numeric_limits<std::uint32_t>::max()))
            r.aba = static_cast<std::uint32_t>(*a);
    return r;
}

std::optional<std::uint32_t> ler_numero_do_ambiente(std::string_view nome, const Ambiente& ambiente) {
    auto v = ambiente.texto(nome);
    if (!v) return std::nullopt;
    auto n = ler_decimal(aparar(*v), std::numeric_limits<std::uint32_t>::max());
    if (!n) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

}  // namespace uvo::ferramenta
