#pragma once
// O que roda numa aba: a linha de comando e o ambiente do `claude` (canalizado ou no terminal),
// o arquivo de configuração do Claude Code da aba, o comando de uma aba de terminal e os perfis
// de terminal desta máquina.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comum/json.hpp"
#include "comum/pastas.hpp"
#include "lib/abas/abas.hpp"
#include "lib/ponto_local/ponto_local.hpp"
#include "plataforma/processo.hpp"

namespace uvo::abas {

struct ComandoDoClaude {
    std::filesystem::path programa;
    std::vector<std::string> argumentos;
    std::vector<std::pair<std::string, std::string>> ambiente;  // na ordem
};

// Id de sessão do Claude Code: aparado, 1 a 64 bytes, começando com dígito hexadecimal, só
// dígitos hexadecimais e '-'. Senão nada.
std::optional<std::string> sessao_valida(const std::optional<std::string>& texto);

// O nome de controle remoto (só no terminal): sem caracteres de controle, até 80 caracteres,
// aparado; começando com '-' ganha "UVO " na frente; vazio dá nada.
std::optional<std::string> nome_remoto(const std::optional<std::string>& remoto);

// Monta o comando do `claude` da aba; grava no caminho o arquivo de configuração da sessão.
std::expected<ComandoDoClaude, std::string> montar_comando_do_claude(std::uint32_t aba, const PedidoAba& pedido,
                                                                    const ponto_local::Receptor& receptor, bool fluxo,
                                                                    const AcharFerramenta& ferramenta);

// O ambiente do filho `claude`: o do programa sem as variáveis CLAUDE…, ANTHROPIC_… e
// OTEL_RESOURCE_ATTRIBUTES herdadas, e com as do comando por cima, na ordem.
plataforma::AmbienteDoFilho ambiente_do_claude(const ComandoDoClaude& comando,
                                               plataforma::AmbienteDoFilho base = plataforma::AmbienteDoFilho::do_processo());

using ::uvo::citar_para_o_shell;

// Entrada de hook HTTP para o ponto local.
Json montar_hook_http(std::uint16_t porta, std::uint32_t aba, std::uint64_t timeout);
// O documento de configuração da sessão (chaves em ordem de bytes, recuo de dois espaços, sem
// quebra de linha no fim).
std::expected<std::string, std::string> texto_da_configuracao(const std::filesystem::path& ferramenta,
                                                              std::uint16_t porta, std::uint32_t aba, bool fluxo);
// Acha a ferramenta, monta o documento e grava em `arquivo_da_sessao_da_aba`; o caminho ou o erro.
std::expected<std::filesystem::path, std::string> gravar_configuracao_da_sessao(std::uint32_t aba, std::uint16_t porta,
                                                                                bool fluxo,
                                                                                const AcharFerramenta& ferramenta);

// ---- Comando de uma aba de terminal ----

// Comando do pty (programa, argumentos, ambiente, pasta), ou o texto do erro.
std::expected<plataforma::Comando, std::string> montar_comando_da_aba(
    std::uint32_t aba, const PedidoAba& pedido, const std::string& pasta, const ponto_local::Receptor& receptor,
    const AcharFerramenta& ferramenta, const OndeProcurarShells& onde = procurar_shells_no_sistema());

// "pty-espera-{id}".
std::string nome_pty_espera(std::uint32_t aba);

}  // namespace uvo::abas
