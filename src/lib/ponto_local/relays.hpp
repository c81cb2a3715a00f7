#pragma once
// Os pedidos que o ponto local segura até a interface responder: pedidos de permissão (hook
// PermissionRequest, respondidos por `decidir`) e pedidos de agenda da ferramenta (respondidos por
// `responder_agenda`). Cada pedido espera num canal de uma só resposta, registrado sob um número.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "comum/eventos.hpp"
#include "comum/json.hpp"
#include "lib/ponto_local/ponto_local.hpp"
#include "plataforma/processo.hpp"

namespace uvo::ponto_local {

// Serve um PermissionRequest: numera, avisa a página ("aba-hook" com `uvo_pedido`), espera
// `decidir` até `espera`, avisa o fim ("aba-pedido-fim"), responde e fecha a conexão.
// Devolve o resultado da escrita da resposta (quem chama ignora).
std::expected<void, std::string> atender_pedido_de_permissao(plataforma::Descritor conexao, Emissor& emissor,
                                                             std::uint32_t aba, Json corpo,
                                                             std::chrono::milliseconds espera = kEsperaDaPermissao,
                                                             std::chrono::milliseconds prazo_de_envio = kPrazoDeEnvioDaResposta);

// Serve um pedido de agenda: numera, avisa a página ("aba-agendar"), espera `responder_agenda` até
// `espera`, responde {"ok","texto"} e fecha a conexão.
std::expected<void, std::string> atender_agendar(plataforma::Descritor conexao, Emissor& emissor, std::uint32_t aba,
                                                 Json corpo, std::chrono::milliseconds espera = kEsperaDaAgenda,
                                                 std::chrono::milliseconds prazo_de_envio = kPrazoDeEnvioDaResposta);

}  // namespace uvo::ponto_local
