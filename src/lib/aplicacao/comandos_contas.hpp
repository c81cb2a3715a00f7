#pragma once
// Corpos dos comandos das contas e da confiança em pastas, ligados na tabela de comandos.
#include "lib/aplicacao/despachante.hpp"

namespace uvo::aplicacao {

Resultado cmd_adicionar_conta(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_remover_conta(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_contas_detalhe(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_confianca_da_pasta(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_confiar_na_pasta(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_conta_sair(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_uso_contas(Aplicacao& app, const plataforma::Chamada& c);

}  // namespace uvo::aplicacao
