#pragma once
// Leitura de JSON vindo de fora que tolera UTF-8 inválido, sem copiar o texto inteiro.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comum/json.hpp"

namespace uvo {

// Como `ler_json` do texto com cada sequência UTF-8 inválida trocada por U+FFFD: só os textos JSON
// com bytes inválidos são trocados (fora deles um byte inválido já falha, como U+FFFD falharia).
std::expected<Json, std::string> ler_json_com_perdas(std::string_view texto,
                                                     std::size_t profundidade_maxima = kProfundidadePadrao);

// O que fica de um JSON grande vindo de fora. O texto inteiro é conferido como em
// `ler_json_com_perdas`, mas só se monta o que cabe: o resto passa sem ocupar memória.
struct Poda {
    // Num objeto no topo, só estes membros ficam (vazio: todos).
    std::span<const std::string_view> chaves_do_topo;
    // Cada texto fica com no máximo estes bytes (cortado numa fronteira de caractere).
    std::size_t bytes_por_texto = 256 * 1024;
    // Cada arranjo ou objeto fica com no máximo estes itens (os primeiros).
    std::size_t itens_por_colecao = 1000;
    // Teto do que fica ao todo: os bytes dos textos e das chaves, mais 16 por valor.
    std::size_t orcamento = 1024 * 1024;
};
struct JsonPodado {
    Json valor;
    // Algo ficou de fora ou foi encurtado.
    bool cortado = false;
    // Os nomes dos membros do objeto do topo, todos (também os que não ficaram), em ordem de
    // bytes: no máximo 256, cada um com no máximo 256 bytes.
    std::vector<std::string> chaves_do_topo;
};
// Sem aninhamento além de `profundidade_maxima` e sem membro repetido entre os que ficam (e entre
// os nomes do topo); um membro repetido entre os que saem não é notado.
std::expected<JsonPodado, std::string> ler_json_podado(std::string_view texto, const Poda& poda,
                                                       std::size_t profundidade_maxima = kProfundidadePadrao);

}  // namespace uvo
