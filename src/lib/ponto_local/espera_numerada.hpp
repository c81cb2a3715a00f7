#pragma once
// Registro de pedidos numerados que esperam uma só resposta cada (os pedidos segurados do ponto
// local). Só cabeçalho: o registro guarda qualquer tipo de resposta.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace uvo::ponto_local {

// Canal de uma só resposta. Quem responde tira a entrada do registro e entrega a resposta sob a
// mesma trava; quem espera, ao fim do prazo, tira a própria entrada sob essa trava. Assim uma
// resposta que achou a entrada sempre chega, e nenhuma resposta chega depois do "nada aconteceu".
template <class T>
class EsperaNumerada {
public:
    struct Vaga {
        std::mutex trava;
        std::condition_variable sinal;
        std::optional<T> resposta;
        bool desistiu = false;
    };

    std::pair<std::uint64_t, std::shared_ptr<Vaga>> registrar() {
        auto vaga = std::make_shared<Vaga>();
        std::uint64_t n = contador_.fetch_add(1) + 1;
        std::lock_guard g(trava_);
        mapa_.emplace(n, vaga);
        return {n, vaga};
    }

    bool entregar(std::uint64_t n, T resposta) {
        std::lock_guard g(trava_);
        auto it = mapa_.find(n);
        if (it == mapa_.end()) return false;
        auto vaga = std::move(it->second);
        mapa_.erase(it);
        {
            std::lock_guard gv(vaga->trava);
            vaga->resposta = std::move(resposta);
        }
        vaga->sinal.notify_all();
        return true;
    }

    // Quem espera `n` para na hora, como se o prazo tivesse passado (nada quando `n` já não espera).
    // Vale também para quem ainda vai começar a esperar.
    void desistir(std::uint64_t n) {
        std::shared_ptr<Vaga> vaga;
        {
            std::lock_guard g(trava_);
            auto it = mapa_.find(n);
            if (it == mapa_.end()) return;
            vaga = it->second;
        }
        {
            std::lock_guard gv(vaga->trava);
            vaga->desistiu = true;
        }
        vaga->sinal.notify_all();
    }

    // A resposta, ou nada quando o prazo passou sem ela (ou quando desistiram do pedido).
    std::optional<T> esperar(std::uint64_t n, const std::shared_ptr<Vaga>& vaga, std::chrono::nanoseconds prazo) {
        {
            std::unique_lock gv(vaga->trava);
            auto pronto = [&] { return vaga->resposta.has_value() || vaga->desistiu; };
            auto agora = std::chrono::steady_clock::now();
            // Um prazo que não cabe no relógio vira espera sem prazo.
            if (prazo.count() < 0 || prazo > std::chrono::steady_clock::time_point::max() - agora)
                vaga->sinal.wait(gv, pronto);
            else
                vaga->sinal.wait_until(gv, agora + prazo, pronto);
        }
        std::lock_guard g(trava_);
        if (mapa_.erase(n) == 1) return std::nullopt;  // ninguém respondeu: daqui em diante ninguém acha a entrada
        // A entrada já tinha saído: a resposta foi entregue sob a trava do registro.
        std::lock_guard gv(vaga->trava);
        return std::move(vaga->resposta);
    }

    // Quantos pedidos esperam agora.
    std::size_t esperando() {
        std::lock_guard g(trava_);
        return mapa_.size();
    }

private:
    std::atomic<std::uint64_t> contador_{0};
    std::mutex trava_;
    std::map<std::uint64_t, std::shared_ptr<Vaga>> mapa_;
};

}  // namespace uvo::ponto_local
