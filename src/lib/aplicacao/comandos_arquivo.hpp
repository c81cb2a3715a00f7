#pragma once
// Corpos dos comandos do visualizador de arquivos, ligados na tabela de comandos.
#include "lib/aplicacao/despachante.hpp"

namespace uvo::aplicacao {

Resultado cmd_ver_arquivo(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_bytes_do_arquivo(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_achar_arquivo(Aplicacao& app, const plataforma::Chamada& c);
Resultado cmd_mostrar_na_pasta(Aplicacao& app, const plataforma::Chamada& c);

}  // namespace uvo::aplicacao
