/*
 * Declares the handlers for the catalogue, artefacts, login, connectors and outside access. They
 * share the Corpo signature, so the command table can hold them as plain function pointers, and
 * they return a ready reply or an error text that the dispatcher sends.
 */
#pragma once
// Corpos dos comandos do conector do Vastel, ligados na tabela de comandos.
#include "lib/aplicacao/despachante.hpp"

namespace uvo::aplicacao {

Resultado cmd_catalogo(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_artefato(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_artefatos_do_vastel(Aplicacao& app, const plataforma::Chamada& c);
// On success it also empties the catalogue cache, as cmd_vastel_sair does.
Resultado cmd_vastel_entrar(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_vastel_sair(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_vastel_estado(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_conectores(Aplicacao& app, const plataforma::Chamada& c);
// Replies with the account's connectors in the form used by cmd_conectores.
Resultado cmd_conector_vastel_ligar(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_conector_vastel_desligar(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_conectores_terceiros(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_acesso_de_fora(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_acesso_de_fora_apagar(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_acesso_de_fora_gravar(Aplicacao& app, const plataforma::Chamada& c);

}  // namespace uvo::aplicacao
