#pragma once
// Arquivos de outros programas (as conversas do Claude Code): leitura por posição de um arquivo
// que continua sendo escrito, o caminho final de um caminho, os dados de um arquivo e a cópia
// que nunca deixa o destino pela metade.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace uvo::plataforma {

enum class TipoDeArquivo { comum, pasta, link, outro };

struct DadosDoArquivo {
    TipoDeArquivo tipo = TipoDeArquivo::outro;
    std::uint64_t tamanho = 0;
    std::uint64_t alterado_ms = 0;  // 0 para antes de 1970
};

// Os dados do arquivo, seguindo links (`seguir_links` false: os do próprio link).
// Erro: o texto do sistema.
std::expected<DadosDoArquivo, std::string> dados_do_arquivo(const std::filesystem::path& caminho,
                                                            bool seguir_links = true);

// O caminho final: o arquivo (ou pasta) é aberto sem ler nem escrever e o sistema diz onde ele
// está de fato: absoluto, links resolvidos, sem "." nem "..". Erro: o texto do sistema.
std::expected<std::filesystem::path, std::string> caminho_final(const std::filesystem::path& caminho);

// Um arquivo aberto só para leitura. Só abre arquivos comuns e pastas: FIFOs e dispositivos
// travariam ou nunca acabariam, e são recusados ("argumento inválido (os error 22)").
class ArquivoLido {
public:
    static std::expected<ArquivoLido, std::string> abrir(const std::filesystem::path& caminho);

    ArquivoLido(ArquivoLido&& outro) noexcept : fd_(outro.fd_) { outro.fd_ = -1; }
    ArquivoLido& operator=(ArquivoLido&& outro) noexcept;
    ArquivoLido(const ArquivoLido&) = delete;
    ArquivoLido& operator=(const ArquivoLido&) = delete;
    ~ArquivoLido();

    // Tamanho agora. Erro: o texto do sistema.
    std::expected<std::uint64_t, std::string> tamanho() const;
    // Lê até `n` bytes a partir de `posicao` (leituras curtas são repetidas até `n` ou o fim do
    // arquivo) e devolve quantos leu. Erro: o texto do sistema.
    std::expected<std::size_t, std::string> ler_em(std::uint64_t posicao, char* destino, std::size_t n) const;

private:
    explicit ArquivoLido(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Copia o conteúdo e as permissões de `origem` para `destino`, substituindo o que houver lá,
// sem nunca deixar o destino pela metade (arquivo ao lado, fsync, renomeia por cima). O conteúdo
// vai até o tamanho que a origem tinha ao começar, com os buracos (ver copiar_conteudo). A hora de
// alteração da cópia é `hora_ms` quando dada, senão a da origem. Origem que não é arquivo comum
// (links seguidos): erro do sistema (EISDIR para pasta, EINVAL para FIFO ou dispositivo).
std::expected<void, std::string> copiar_arquivo(const std::filesystem::path& origem,
                                                const std::filesystem::path& destino,
                                                std::optional<std::uint64_t> hora_ms = std::nullopt);

// Recria em `destino` o link simbólico `origem` (o mesmo alvo, não o conteúdo), substituindo o que
// houver lá que não seja pasta. Erro: o texto do sistema.
std::expected<void, std::string> copiar_link(const std::filesystem::path& origem, const std::filesystem::path& destino);

}  // namespace uvo::plataforma
