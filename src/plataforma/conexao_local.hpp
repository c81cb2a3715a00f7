#pragma once
// Conexão TCP de cliente com 127.0.0.1 (o ponto local do programa), com prazos de conexão,
// envio e recebimento. Cada erro diz o tipo, o código do sistema e o texto.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>


namespace uvo::plataforma {

struct ErroDeConexao {
    std::string tipo;  // "conexao_recusada", "prazo_esgotado", "sem_conexao", "outro", ...
    int codigo = 0;    // errno; 0 quando não veio do sistema
    std::string mensagem;  // texto do sistema ("… (os error N)")
};

// Forma de depuração do resultado: "ok" ou "erro{tipo=…, codigo=…, mensagem=…}".
std::string descrever_erro_de_conexao(const ErroDeConexao& e);

class ConexaoLocal {
public:
    // Conecta em 127.0.0.1:porta esperando no máximo `prazo`.
    static std::expected<ConexaoLocal, ErroDeConexao> conectar(std::uint16_t porta, std::chrono::milliseconds prazo);

    // Prazos de cada envio e de cada recebimento (SO_SNDTIMEO / SO_RCVTIMEO).
    std::expected<void, ErroDeConexao> definir_prazos(std::chrono::milliseconds envio,
                                                      std::chrono::milliseconds recebimento);
    std::expected<void, ErroDeConexao> enviar(std::string_view dados);
    // Até `n` bytes; 0 = o outro lado fechou.
    std::expected<std::size_t, ErroDeConexao> receber(char* destino, std::size_t n);

    ConexaoLocal(ConexaoLocal&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    ConexaoLocal& operator=(ConexaoLocal&& o) noexcept;
    ConexaoLocal(const ConexaoLocal&) = delete;
    ConexaoLocal& operator=(const ConexaoLocal&) = delete;
    ~ConexaoLocal();

private:
    explicit ConexaoLocal(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace uvo::plataforma
