#include "lib/aplicacao/piscina.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "plataforma/threads.hpp"

namespace uvo::aplicacao {

struct Piscina::Estado {
    std::string nome;
    std::size_t maximo = 1;
    std::chrono::milliseconds ocioso{};
    mutable std::mutex trava;
    std::condition_variable tem_trabalho;
    std::deque<std::function<void()>> fila;
    std::size_t threads = 0;
    std::size_t ociosas = 0;
    bool parando = false;
};

namespace {

void laco(std::shared_ptr<Piscina::Estado> e) {
    std::unique_lock lk(e->trava);
    for (;;) {
        if (e->fila.empty()) {
            if (e->parando) break;
            ++e->ociosas;
            bool veio = e->tem_trabalho.wait_for(lk, e->ocioso, [&] { return !e->fila.empty() || e->parando; });
            --e->ociosas;
            if (!veio) break;  // ociosa demais: vai embora
            continue;
        }
        auto trabalho = std::move(e->fila.front());
        e->fila.pop_front();
        lk.unlock();
        try {
            trabalho();
        } catch (...) {
            // Quem enviou responde pelo próprio trabalho; aqui só não deixa a thread morrer.
        }
        trabalho = nullptr;
        lk.lock();
    }
    --e->threads;
}

}  // namespace

Piscina::Piscina(std::string nome, std::size_t maximo, std::chrono::milliseconds ocioso)
    : estado_(std::make_shared<Estado>()) {
    estado_->nome = std::move(nome);
    estado_->maximo = maximo == 0 ? 1 : maximo;
    estado_->ocioso = ocioso;
}

Piscina::~Piscina() {
    {
        std::lock_guard lk(estado_->trava);
        estado_->parando = true;
        estado_->tem_trabalho.notify_all();
    }
    threads_.juntar_todas();
}

std::expected<void, std::string> Piscina::enviar(std::function<void()> trabalho) {
    auto& e = *estado_;
    std::unique_lock lk(e.trava);
    e.fila.push_back(std::move(trabalho));
    // Uma ociosa para cada trabalho na fila; faltando, cria outra até o máximo.
    if (e.ociosas >= e.fila.size() || e.threads >= e.maximo) {
        e.tem_trabalho.notify_one();
        return {};
    }
    // A thread nova espera pela trava antes de olhar a fila: dá para criá-la segurando a trava.
    auto r = threads_.iniciar(e.nome, 0, [est = estado_] { laco(est); });
    if (r) {
        ++e.threads;
        return {};
    }
    if (e.threads > 0) {
        e.tem_trabalho.notify_one();
        return {};
    }
    e.fila.pop_back();
    return std::unexpected(r.error());
}

std::size_t Piscina::threads() const {
    std::lock_guard lk(estado_->trava);
    return estado_->threads;
}

}  // namespace uvo::aplicacao
