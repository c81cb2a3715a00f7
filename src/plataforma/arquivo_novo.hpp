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

// Cria o arquivo vazio `nome` (0666 menos a umask, como o fopen) só quando ele não existe, dentro
// de `pasta`, que tem de já existir e ser privada do usuário: pasta de verdade (não link), dele e
// sem acesso de outros; ela não é criada. true só quando esta chamada criou o arquivo.
bool criar_marca_na_pasta_privada(const std::string& pasta, const std::string& nome);

}  // namespace uvo::plataforma
