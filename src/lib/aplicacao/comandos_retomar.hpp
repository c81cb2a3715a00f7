#pragma once
// Comandos das sessões a reabrir: `guardar_sessoes` (só a janela principal grava, e nunca depois
// de `encerrando`) e `sessoes_para_retomar`.
#include <expected>
#include <string>
#include <vector>

#include "lib/abas/abas.hpp"
#include "lib/aplicacao/despachante.hpp"

namespace uvo::aplicacao {

// O argumento `sessoes` de `guardar_sessoes` e de `atualizacao_instalar`; erro: o de argumento
// inválido do despachante, que cita a chave, o comando e o texto do leitor.
std::expected<std::vector<abas::SessaoRetomar>, std::string> ler_sessoes_do_pedido(const plataforma::Chamada& c);

// Com a trava de `encerrando` segura até o fim: sem `encerrando` e em `principal`, troca
// `ultimas_sessoes` pela lista e grava retomar.json; senão não faz nada.
std::expected<void, std::string> guardar_sessoes(const std::vector<abas::SessaoRetomar>& sessoes, bool principal);

Resultado cmd_guardar_sessoes(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_sessoes_para_retomar(Aplicacao& app, const plataforma::Chamada& c);

}  // namespace uvo::aplicacao
