#pragma once
// Números da linha de comando e do ambiente: só dígitos decimais, com no máximo um "+" na frente.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "comum/ambiente.hpp"

namespace uvo::ferramenta {

// O número, ou nada quando o texto não é número pela regra (vazio, "+" sozinho, sinal de menos,
// espaço, outro caractere, acima de `maximo`).
std::optional<std::uint64_t> ler_decimal(std::string_view texto, std::uint64_t maximo);

struct PortaEAba {
    std::uint16_t porta = 0;
    std::uint32_t aba = 0;
};

// Argumento 2 como porta e 3 como aba (contando o programa como 0); 0 quando falta ou não é número.
PortaEAba porta_e_aba(std::span<const std::string> argumentos);

// A variável do ambiente, aparada, como número de 32 bits; nada quando ausente, não Unicode ou não número.
std::optional<std::uint32_t> ler_numero_do_ambiente(std::string_view nome,
                                                    const Ambiente& ambiente = Ambiente::do_processo());

}  // namespace uvo::ferramenta
