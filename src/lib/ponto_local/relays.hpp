#pragma once
// Os pedidos que o ponto local segura até a interface responder: pedidos de permissão (hook
// PermissionRequest, respondidos por `decidir`) e pedidos de agenda da ferramenta (respondidos por
// `responder_agenda`). Cada pedido espera num canal de uma só resposta, registrado sob um número.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "comum/eventos.hpp"
#include "comum/json.hpp"
#include "lib/ponto_local/ponto_local.hpp"
#include "plataforma/processo.hpp"

namespace uvo::ponto_local {

// Como a thread de um pedido deixa o receptor acordá-la quando ele para: guarda `acordar` (que
// acaba a espera como se o prazo tivesse passado); false quando o receptor já parou (não espere).
using AoParar = std::function<bool(std::function<void()> acordar)>;

// Serve um PermissionRequest: numera, avisa a página ("aba-hook" com `uvo_pedido`), espera
// `decidir` até `espera` (ou o receptor parar), avisa o fim ("aba-pedido-fim") e responde na
// `conexao`; quem chama a fecha. Devolve o resultado da escrita da resposta (quem chama ignora).
std::expected<void, std::string> atender_pedido_de_permissao(int conexao, Emissor& emissor, std::uint32_t aba,
                                                             Json corpo,
                                                             std::chrono::milliseconds espera = kEsperaDaPermissao,
                                                             std::chrono::milliseconds prazo_de_envio = kPrazoDeEnvioDaResposta,
                                                             const AoParar& ao_parar = {});

// Serve um pedido de agenda: numera, avisa a página ("aba-agendar"), espera `responder_agenda` até
// `espera` (ou o receptor parar) e responde {"ok","texto"} na `conexao`; quem chama a fecha.
std::expected<void, std::string> atender_agendar(int conexao, Emissor& emissor, std::uint32_t aba, Json corpo,
                                                 std::chrono::milliseconds espera = kEsperaDaAgenda,
                                                 std::chrono::milliseconds prazo_de_envio = kPrazoDeEnvioDaResposta,
                                                 const AoParar& ao_parar = {});

}  // namespace uvo::ponto_local
