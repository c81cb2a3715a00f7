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

// Cria a pasta e todas as que faltam acima dela (modo `modo`); pasta que já existe é sucesso.
// Caminho vazio é sucesso (nada a criar). Erro: o texto do sistema.
std::expected<void, std::string> criar_pastas(const std::filesystem::path& pasta, unsigned modo = 0700);

// Escreve tudo num descritor: repete o que foi interrompido (EINTR) e o resto de uma escrita
// parcial; escrita de zero bytes → "failed to write whole buffer". Erro: o texto do sistema.
std::expected<void, std::string> escrever_tudo(int fd, std::string_view dados);

}  // namespace uvo
