#pragma once
// Servidor HTTPS de teste em 127.0.0.1 (OpenSSL): certificado gerado na hora para o IP, respostas
// por caminho, com ou sem tamanho, em pedaços com pausa. Um pedido por conexão.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace uvo::teste {

struct RespostaDeTeste {
    RespostaDeTeste(int status_ = 200, std::string corpo_ = {}, bool sem_tamanho_ = false, std::size_t pedacos_ = 1,
                    std::chrono::milliseconds pausa_ = {}, std::vector<std::pair<std::string, std::string>> cabecalhos_ = {})
        : status(status_), corpo(std::move(corpo_)), sem_tamanho(sem_tamanho_), pedacos(pedacos_), pausa(pausa_),
          cabecalhos(std::move(cabecalhos_)) {}

    int status = 200;
    std::string corpo;
    bool sem_tamanho = false;  // sem Content-Length: o corpo vai até a conexão fechar
    std::size_t pedacos = 1;   // o corpo em tantos pedaços, com `pausa` entre eles
    std::chrono::milliseconds pausa{0};
    std::vector<std::pair<std::string, std::string>> cabecalhos;
    // O corpo mandado tantas vezes seguidas (respostas enormes sem guardá-las inteiras).
    std::uint64_t vezes = 1;
};

class ServidorHttps {
public:
    ServidorHttps();
    ~ServidorHttps();
    ServidorHttps(const ServidorHttps&) = delete;
    ServidorHttps& operator=(const ServidorHttps&) = delete;

    // Vazio quando tudo subiu; senão o motivo.
    const std::string& erro() const;
    // O certificado (PEM) a aceitar.
    const std::filesystem::path& certificado() const;
    std::uint16_t porta() const;
    std::string endereco(std::string_view caminho) const;

    // Caminho sem resposta definida: 404.
    void definir(const std::string& caminho, RespostaDeTeste resposta);
    // Os caminhos pedidos, em ordem de chegada.
    std::vector<std::string> pedidos() const;

    struct Estado;

private:
    std::shared_ptr<Estado> e_;
};

}  // namespace uvo::teste
