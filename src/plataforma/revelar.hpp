#pragma once
// Mostrar um arquivo no gerenciador de arquivos, com ele selecionado.
#include <expected>
#include <filesystem>
#include <string>

namespace uvo::plataforma {

// Pede ao gerenciador de arquivos (org.freedesktop.FileManager1.ShowItems no barramento de
// `endereco`; vazio: o da sessão) que mostre o arquivo; sem ele, abre a pasta com xdg-open. Não
// espera o gerenciador. Erro: o texto do sistema.
std::expected<void, std::string> revelar_arquivo(const std::filesystem::path& caminho, const std::string& endereco = {});

}  // namespace uvo::plataforma
