#pragma once
// Leitura e gravação de arquivos do programa.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace uvo {

// Grava sem nunca deixar o arquivo pela metade: escreve em `tmp` ao lado (por omissão o
// caminho + ".tmp"), fsync, renomeia por cima e sincroniza a pasta. Arquivo criado com modo 0600.
// Erro: o texto do sistema ("… (os error N)").
std::expected<void, std::string> gravar_atomico(const std::filesystem::path& caminho, std::string_view dados,
                                                const std::filesystem::path& tmp = {});

// Lê o arquivo inteiro. Erro: o texto do sistema.
std::expected<std::string, std::string> ler_arquivo(const std::filesystem::path& caminho);

}  // namespace uvo
