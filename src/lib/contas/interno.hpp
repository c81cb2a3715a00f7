#pragma once
// Peças internas do subsistema de contas (não incluir fora de src/lib/contas).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "plataforma/processo.hpp"

namespace uvo::contas::interno {

// Um `claude` rodado fora das abas para uma conta: o programa direto (nunca um shell), o
// ambiente herdado sem as variáveis do Claude (e, na sonda, sem OTEL_RESOURCE_ATTRIBUTES),
// CLAUDE_CONFIG_DIR só para contas que não são a principal, a pasta de trabalho privada e
// sessão própria (sem terminal de controle). Erro: "não deu para rodar o claude: {}".
std::expected<plataforma::Comando, std::string> comando_do_claude(const std::filesystem::path& claude,
                                                                  std::string_view conta, bool sonda);

}  // namespace uvo::contas::interno
