#pragma once
// As opções do `agendar` e a resposta do UVO.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "comum/json.hpp"

namespace uvo::ferramenta {

// O texto de uso (seis linhas, sem quebra depois da última).
extern const std::string_view texto_de_uso_do_agendar;

// Pedido montado das opções, antes do texto do pedido vir da entrada padrão.
struct OpcoesDoAgendar {
    Json pedido = Json::object();  // acao, ate, pedido, quando, rotina, vezes (os dados)
    bool tem_acao = false;          // --listar ou --cancelar: vai como está
    bool tem_pedido = false;        // --pedido dado (mesmo em branco)
};

// Lê os argumentos da esquerda para a direita. Erro de uso: a mensagem (sem o texto de uso).
std::expected<OpcoesDoAgendar, std::string> ler_opcoes_do_agendar(std::span<const std::string> argumentos);

// Maior pedido lido da entrada padrão: o mesmo teto de corpo do ponto local.
inline constexpr std::size_t limite_do_pedido = 64u * 1024 * 1024;

// Completa a criação: confere --quando e o pedido (de --pedido, ou `entrada` quando não veio),
// aparado. Erro de uso: a mensagem.
std::expected<Json, std::string> completar_criacao(OpcoesDoAgendar opcoes, std::optional<std::string> entrada);

// O --quando de uma criação lido aqui pelo mesmo leitor de textos de agenda do UVO, no fuso local:
// o texto com que o UVO o recusaria (uma data impossível, uma forma desconhecida), ou nada quando
// ele serve ou não é uma criação. O resto (relógio, prazo) o UVO confere.
std::optional<std::string> recusa_do_quando(const Json& pedido, std::int32_t deslocamento_min);

struct RespostaDoAgendar {
    bool ok = false;
    std::string texto;
};

// ok só com o booleano true; texto quando é texto, senão "o UVO respondeu sem dizer o que fez".
RespostaDoAgendar ler_resposta_do_agendar(const Json& resposta);

}  // namespace uvo::ferramenta
