#pragma once
// O início do programa: interruptores e fatos no `Config`, a trava de instância, a primeira linha
// do registro, a `Saida` com a thread "saida-quadros", a montagem da casca, o contexto gerado e o
// laço de eventos.
#include <expected>
#include <optional>
#include <string>

#include "lib/aplicacao/aplicacao.hpp"
#include "lib/aplicacao/config.hpp"
#include "plataforma/casca.hpp"

namespace uvo::aplicacao {

// O que o início descobre fora dos interruptores: raízes, `claude`, contas, build e registro.
FatosDoInicio fatos_do_inicio();

// Forma de depuração de um caminho: None, ou Some("…") com '\' e '"' escapados.
std::string forma_de_depuracao(const std::optional<std::string>& caminho);

// "início · estresse={} ciclar_ms={} sair_apos_s={} claude={} build={} principal={}"
std::string linha_de_inicio(const Config& config, bool principal);

// O contexto gerado: a interface embutida tem de trazer index.html.
std::expected<void, std::string> montar_contexto();

}  // namespace uvo::aplicacao
