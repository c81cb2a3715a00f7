#pragma once
// Leitura de JSON vindo de fora que tolera UTF-8 inválido, sem copiar o texto inteiro.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "comum/json.hpp"

namespace uvo {

// Como `ler_json` do texto com cada sequência UTF-8 inválida trocada por U+FFFD: só os textos JSON
// com bytes inválidos são trocados (fora deles um byte inválido já falha, como U+FFFD falharia).
std::expected<Json, std::string> ler_json_com_perdas(std::string_view texto,
                                                     std::size_t profundidade_maxima = kProfundidadePadrao);

}  // namespace uvo
