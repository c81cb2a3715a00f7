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

#include "plataforma/threads.hpp"

namespace uvo::aplicacao {

class Piscina {
public:
    Piscina(std::string nome, std::size_t maximo, std::chrono::milliseconds ocioso = std::chrono::seconds(10));
    // Acorda as ociosas e junta todas as threads: espera os trabalhos em andamento e os da fila.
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
    // As threads da piscina; as que foram embora ociosas são juntadas a cada thread nova.
    plataforma::GrupoDeThreads threads_;
};

}  // namespace uvo::aplicacao
