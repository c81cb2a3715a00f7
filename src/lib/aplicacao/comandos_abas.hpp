#pragma once
// Corpos dos comandos das abas, ligados na tabela de comandos.
#include "lib/abas/abas.hpp"
#include "lib/aplicacao/despachante.hpp"

namespace uvo::aplicacao {

// O que as abas precisam da aplicação: tabela, saída, ponto local, emissor, pasta padrão e ajustes.
std::expected<abas::ContextoDasAbas, std::string> contexto_das_abas(Aplicacao& app);

Resultado cmd_abrir(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_escrever(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_redimensionar(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_processado(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_fechar(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_perfis_de_terminal(Aplicacao& app, const plataforma::Chamada& c);

}  // namespace uvo::aplicacao
