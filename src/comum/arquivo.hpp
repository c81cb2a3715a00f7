#pragma once
// Leitura e gravação de arquivos do programa.
#include <cstdint>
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

// Copia os primeiros `tamanho` bytes do descritor `de` para `para` (um arquivo novo, vazio), nas
// mesmas posições: o tamanho é o medido quando a cópia começa, e um arquivo que outro processo
// continua aumentando não a faz correr atrás dele. Os buracos de um arquivo esparso continuam
// buracos (SEEK_DATA/SEEK_HOLE); os trechos com dados vão pelo copy_file_range, ou por leitura e
// escrita onde ele não serve. A origem que encolhe no meio acaba a cópia onde ela acabou. Devolve
// o tamanho da cópia. Erro: o texto do sistema.
std::expected<std::uint64_t, std::string> copiar_conteudo(int de, int para, std::uint64_t tamanho);

}  // namespace uvo
