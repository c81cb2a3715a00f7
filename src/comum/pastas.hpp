#pragma once
// Pastas do programa neste sistema. As versões com `Ambiente` servem aos testes; as sem ele leem
// o ambiente do processo.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "comum/ambiente.hpp"

namespace uvo {

// Pasta pessoal (HOME; na falta, a do usuário em /etc/passwd). Vazia quando nenhuma existe.
std::filesystem::path pasta_pessoal();
std::filesystem::path pasta_pessoal(const Ambiente& amb);

// Pasta de trabalho privada: $XDG_RUNTIME_DIR/uvo-p3, senão ${TMPDIR:-/tmp}/uvo-p3-<uid>.
// `caminho_da_pasta_de_trabalho` só calcula; `pasta_de_trabalho` cria com 0700 quando falta e
// confere que é uma pasta de verdade (não link), do próprio usuário, sem acesso de outros.
std::filesystem::path caminho_da_pasta_de_trabalho();
std::filesystem::path caminho_da_pasta_de_trabalho(const Ambiente& amb);
// O mesmo caminho em texto, sem std::filesystem (o começo curto da linha de status da ferramenta):
// das variáveis do processo, ou das duas já lidas (nullopt quando ausentes).
std::string texto_da_pasta_de_trabalho();
std::string texto_da_pasta_de_trabalho(std::optional<std::string_view> xdg_runtime_dir,
                                       std::optional<std::string_view> tmpdir);
std::expected<std::filesystem::path, std::string> pasta_de_trabalho();
std::expected<std::filesystem::path, std::string> pasta_de_trabalho(const Ambiente& amb);
// Cria (0700, só o último nível) e confere uma pasta privada qualquer pelas mesmas regras.
std::expected<void, std::string> garantir_pasta_privada(const std::filesystem::path& pasta);

// Dados locais do programa: $XDG_DATA_HOME/uvo-p3 (padrão ~/.local/share/uvo-p3).
std::filesystem::path pasta_de_dados();
std::filesystem::path pasta_de_dados(const Ambiente& amb);
// Dados "de roaming": $XDG_CONFIG_HOME/uvo-p3 (padrão ~/.config/uvo-p3).
std::filesystem::path pasta_de_configuracao();
std::filesystem::path pasta_de_configuracao(const Ambiente& amb);

// Variável de ambiente; nullopt quando ausente. (No Linux todo valor existe como bytes; um valor
// que não é UTF-8 válido conta como "não Unicode" para quem pergunta com `texto_do_ambiente`.)
std::optional<std::string> bytes_do_ambiente(const char* nome);
// nullopt quando ausente ou quando o valor não é UTF-8 válido.
std::optional<std::string> texto_do_ambiente(const char* nome);

// Caminho como texto: partes que não são UTF-8 válido viram U+FFFD.
std::string caminho_como_texto(const std::filesystem::path& caminho);

// Um caminho entre aspas simples para o shell que o Claude Code usa nos comandos que roda (hooks,
// linha de status, cabeçalhos do MCP). Recusa o que não dá para citar com segurança (controle,
// UTF-8 inválido).
std::expected<std::string, std::string> citar_para_o_shell(const std::filesystem::path& caminho);

}  // namespace uvo
