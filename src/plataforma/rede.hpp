#pragma once
// Servidor TCP só em 127.0.0.1: o ouvinte do ponto local e as conexões que ele aceita.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "plataforma/processo.hpp"

namespace uvo::plataforma {

class Ouvinte {
public:
    // Liga em 127.0.0.1 numa porta escolhida pelo sistema. Erro: o texto do sistema.
    static std::expected<Ouvinte, std::string> ouvir_local();

    // A porta que o sistema deu (lida do endereço local do ouvinte).
    std::expected<std::uint16_t, std::string> porta() const;
    // Espera a próxima conexão (repete quando interrompido). Erro: o texto do sistema.
    std::expected<Descritor, std::string> aceitar();

    int fd() const { return fd_.fd(); }

private:
    explicit Ouvinte(Descritor fd) : fd_(std::move(fd)) {}
    Descritor fd_;
};

// Prazo de cada leitura (SO_RCVTIMEO) e de cada escrita (SO_SNDTIMEO) de uma conexão.
std::expected<void, std::string> definir_prazos_da_conexao(int fd, std::chrono::milliseconds leitura,
                                                           std::chrono::milliseconds escrita);

// O nome deste computador na rede (gethostname); nada quando o sistema não diz.
std::optional<std::string> nome_do_host();

// Bytes aleatórios do sistema. Erro: o texto do sistema.
std::expected<void, std::string> bytes_aleatorios(void* destino, std::size_t n);

}  // namespace uvo::plataforma
