#pragma once
// Onde estão os programas que o UVO roda fora de si: o `claude` do Claude Code e a ferramenta
// de console instalada ao lado do programa. Nada fica guardado: cada chamada procura de novo.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace uvo::localizador {

// UVO_P3_CLAUDE (quando definida, os bytes do valor como estão, sem teste: um caminho não precisa
// ser UTF-8); senão ~/.local/bin/claude; senão cada pasta do PATH; senão o binário da extensão do
// Claude Code no VS Code mais nova.
std::optional<std::filesystem::path> achar_claude();

// O `claude` da extensão mais nova sob <pessoal>/.vscode/extensions.
std::optional<std::filesystem::path> achar_claude_no_vscode(const std::filesystem::path& pessoal);

// A primeira pasta do PATH em que `nome` é um arquivo executável.
std::optional<std::filesystem::path> achar_no_path(std::string_view nome);

// A ferramenta de console na pasta do programa, ou o texto que diz que ela falta.
std::expected<std::filesystem::path, std::string> caminho_da_ferramenta();
// O mesmo, a partir de um caminho de programa dado.
std::expected<std::filesystem::path, std::string> ferramenta_ao_lado_de(const std::filesystem::path& programa);

}  // namespace uvo::localizador
