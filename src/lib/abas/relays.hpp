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
#include "plataforma/processo.hpp"

namespace uvo::abas {

inline constexpr std::chrono::milliseconds kEsperaDaPermissao{604740LL * 1000};  // 7 dias menos 60 s
inline constexpr std::chrono::milliseconds kEsperaDaAgenda{20000};
inline constexpr std::chrono::milliseconds kPrazoDeEnvioDaResposta{5000};

inline constexpr const char* kTextoAgendaSemResposta = "o UVO não respondeu a tempo: nada foi agendado nem mudado";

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

// Responde um pedido de permissão. Só é decisão um objeto cujo `behavior` é "allow" ou "deny";
// qualquer outra coisa solta o pedido sem decidir. true só quando o pedido ainda esperava e
// recebeu a resposta; false quando já tinha sido respondido, esgotado o prazo ou nunca existiu.
bool decidir(std::uint64_t pedido, const Json& decisao);

// Metade do comando `responder_agenda` que entrega a resposta ao pedido que espera: true só quando
// o pedido ainda esperava e recebeu {ok, texto}.
bool responder_agenda(std::uint64_t pedido, bool ok, std::string texto);

}  // namespace uvo::abas
