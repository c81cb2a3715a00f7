#pragma once
// Piscina de threads elástica: cria threads sob demanda até um máximo, enfileira o resto e deixa
// ir embora as threads ociosas por mais que `ocioso`. Serve às tarefas e ao trabalho bloqueante
// dos comandos.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace uvo::aplicacao {

class Piscina {
public:
    Piscina(std::string nome, std::size_t maximo, std::chrono::milliseconds ocioso = std::chrono::seconds(10));
    // Não espera os trabalhos em andamento: as threads terminam sozinhas quando a fila esvazia.
    ~Piscina();
    Piscina(const Piscina&) = delete;
    Piscina& operator=(const Piscina&) = delete;

    // Entrega um trabalho. Erro (texto do sistema) só quando nenhuma thread existe nem pôde ser
    // criada; o trabalho então não roda.
    std::expected<void, std::string> enviar(std::function<void()> trabalho);

    // Quantas threads existem agora (para testes e medições).
    std::size_t threads() const;

    struct Estado;

private:
    std::shared_ptr<Estado> estado_;
};

}  // namespace uvo::aplicacao
