#pragma once
// Arquivo aberto uma vez para o visualizador: os dados vêm do arquivo já aberto (sem corrida
// entre conferir e abrir) e a leitura para no limite dado.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace uvo::plataforma {

enum class TipoVisto { comum, pasta, outro };

class ArquivoVisto {
public:
    // Abre seguindo links, sem travar numa FIFO. Erro: o texto do sistema.
    static std::expected<ArquivoVisto, std::string> abrir(const std::filesystem::path& caminho);

    ArquivoVisto(ArquivoVisto&& outro) noexcept;
    ArquivoVisto& operator=(ArquivoVisto&&) = delete;
    ArquivoVisto(const ArquivoVisto&) = delete;
    ~ArquivoVisto();

    TipoVisto tipo() const { return tipo_; }
    std::uint64_t tamanho() const { return tamanho_; }
    std::uint64_t modificado_ms() const { return modificado_ms_; }  // 0 antes de 1970

    // Lê do começo até `limite` bytes ou o fim. Só para arquivo comum. Erro: o texto do sistema.
    std::expected<std::string, std::string> ler_ate(std::uint64_t limite) const;
    // Lê de `desde` até o fim em pedaços de até 1 MiB, entregando cada um a `pedaco`, que devolve
    // falso para parar antes. Verdadeiro quando chegou ao fim. Erro: o texto do sistema.
    std::expected<bool, std::string> ler_em_pedacos(std::uint64_t desde,
                                                    const std::function<bool(std::string_view)>& pedaco) const;

private:
    ArquivoVisto() = default;
    int fd_ = -1;
    TipoVisto tipo_ = TipoVisto::outro;
    std::uint64_t tamanho_ = 0;
    std::uint64_t modificado_ms_ = 0;
};

}  // namespace uvo::plataforma
