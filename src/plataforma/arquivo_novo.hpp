#pragma once
// Criação exclusiva de um arquivo: nunca sobrescreve nem segue um link no lugar.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace uvo::plataforma {

enum class Criacao { criado, ja_existe };

// Cria o arquivo (0600) só se ele não existe e grava os bytes. Erro: o texto do sistema (o
// arquivo meio escrito é apagado).
std::expected<Criacao, std::string> criar_arquivo_novo(const std::filesystem::path& caminho, std::string_view dados);

}  // namespace uvo::plataforma
