/*
 * Gives the conversation handlers one shared signature, the application and a call in and a
 * Resultado out, with each handler taking what it needs from the call.
 */
#pragma once
// Corpos dos comandos das conversas, ligados na tabela de comandos.
#include "lib/aplicacao/despachante.hpp"

namespace uvo::aplicacao {

Resultado cmd_ler_conversa(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_titulo_da_conversa(Aplicacao& app, const plataforma::Chamada& c);
// Reads no argument from the call, so it has no argument error to return.
Resultado cmd_historico(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_fila_da_conversa(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_cache_da_sessao(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_arquivos_da_conversa(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_artefatos_da_conversa(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_copiar_conversa(Aplicacao& app, const plataforma::Chamada& c);

}  // namespace uvo::aplicacao
