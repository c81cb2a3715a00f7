#pragma once
// Comandos das rotinas ligados na tabela: `guardar_rotinas`, `rotina_montar`, `rotina_seguinte`
// (síncronos) e `rotinas_guardadas` (em linha). `responder_agenda` mora em comandos_receptor.
#include <expected>
#include <string>
#include <vector>

#include "agenda/agenda.hpp"
#include "lib/aplicacao/despachante.hpp"

namespace uvo::aplicacao {

// Com a trava de `encerrando` segura do teste até o fim da troca do arquivo: sem `encerrando` e
// em `principal`, grava agendamentos.json; senão não faz nada (e não é erro).
std::expected<void, std::string> guardar_rotinas(const std::vector<agenda::Rotina>& rotinas, bool principal,
                                                 const Ambiente& amb = Ambiente::do_processo());

Resultado cmd_guardar_rotinas(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_rotina_montar(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_rotina_seguinte(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_rotinas_guardadas(Aplicacao& app, const plataforma::Chamada& c);

}  // namespace uvo::aplicacao
