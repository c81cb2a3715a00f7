#pragma once
// Arquivos sem nome para o que é grande demais para a memória (o pacote de uma atualização): o
// arquivo some sozinho quando o último descritor fecha, e o conteúdo é lido por um mapa só de
// leitura, cujas páginas vêm do arquivo e podem sair da memória a qualquer hora.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "plataforma/processo.hpp"

namespace uvo::plataforma {

// O conteúdo de um arquivo mapeado só para leitura; desfeito no destrutor.
class MapaDeArquivo {
public:
    MapaDeArquivo() = default;
    MapaDeArquivo(MapaDeArquivo&& outro) noexcept;
    MapaDeArquivo& operator=(MapaDeArquivo&& outro) noexcept;
    MapaDeArquivo(const MapaDeArquivo&) = delete;
    MapaDeArquivo& operator=(const MapaDeArquivo&) = delete;
    ~MapaDeArquivo();

    std::string_view bytes() const { return {dados_, tamanho_}; }

private:
    friend class ArquivoTemporario;
    MapaDeArquivo(const char* dados, std::size_t tamanho) : dados_(dados), tamanho_(tamanho) {}
    const char* dados_ = nullptr;
    std::size_t tamanho_ = 0;
};

class ArquivoTemporario {
public:
    // Um arquivo novo, vazio, 0600, sem nome em `pasta` (O_TMPFILE; onde o sistema de arquivos não
    // dá, um nome sorteado apagado logo depois de criado). Erro: o texto do sistema.
    static std::expected<ArquivoTemporario, std::string> criar(const std::filesystem::path& pasta);

    // Acrescenta no fim. Erro: o texto do sistema.
    std::expected<void, std::string> escrever(std::string_view dados);
    std::uint64_t tamanho() const { return tamanho_; }
    // O que foi escrito, mapeado só para leitura (vazio sem mapa quando nada foi escrito).
    std::expected<MapaDeArquivo, std::string> mapear() const;

private:
    explicit ArquivoTemporario(Descritor fd) : fd_(std::move(fd)) {}
    Descritor fd_;
    std::uint64_t tamanho_ = 0;
};

}  // namespace uvo::plataforma
