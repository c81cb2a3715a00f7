#pragma once
// Corpos dos comandos que respondem os pedidos segurados pelo ponto local, ligados na tabela de
// comandos: `decidir` (pedido de permissão) e `responder_agenda` (pedido de agenda da ferramenta).
#include "lib/aplicacao/despachante.hpp"

namespace uvo::aplicacao {

// Chaves `pedido` (u64) e `decisao` (qualquer JSON, opcional). Responde true quando o hook que
// esperava recebeu a resposta.
Resultado cmd_decidir(Aplicacao& app, const plataforma::Chamada& c);
// Chaves `pedido` (u64), `ok` (bool) e `texto` (texto). Responde true quando o pedido de agenda
// que esperava recebeu {ok, texto}.
Resultado cmd_responder_agenda(Aplicacao& app, const plataforma::Chamada& c);

}  // namespace uvo::aplicacao
