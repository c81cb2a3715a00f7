/*
 * Collects output bytes per tab and sends them in joined frames from one loop. Writers only append
 * under trava_pendentes_ and wake the loop, which takes the whole map by swap and builds the frame
 * with no lock held. The channel has its own lock, and the two are never held together, so a slow
 * send does not hold up the writers.
 */
#include "lib/abas/abas.hpp"

#include <limits>
#include <utility>
#include <thread>

namespace uvo::abas {

namespace {

// Shifts fix the byte order whatever the machine: 258 is written as 02 01 00 00.
void por_u32(std::string& s, std::uint32_t v) {
    char b[4] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff), static_cast<char>((v >> 16) & 0xff),
                 static_cast<char>((v >> 24) & 0xff)};
    s.append(b, 4);
}

}  // namespace

std::string montar_quadro(std::map<std::uint32_t, std::string>& pendentes) {
    constexpr std::size_t maximo = std::numeric_limits<std::uint32_t>::max();
    std::size_t total = 0;
    // Each entry costs 8 bytes of header plus its data, so tabs with 3 and 5 bytes reserve 24.
    for (const auto& [id, bytes] : pendentes) total += 8 + std::min(bytes.size(), maximo);
    std::string quadro;
    quadro.reserve(total);
    for (auto it = pendentes.begin(); it != pendentes.end();) {
        auto& bytes = it->second;
        std::size_t n = std::min(bytes.size(), maximo);
        por_u32(quadro, it->first);
        por_u32(quadro, static_cast<std::uint32_t>(n));
        quadro.append(bytes.data(), n);
        if (n == bytes.size()) {
            it = pendentes.erase(it);
        } else {
            bytes.erase(0, n);
            ++it;
        }
    }
    return quadro;
}

Saida::Saida(std::chrono::milliseconds pausa) : pausa_(pausa) {}

bool Saida::ligar(std::shared_ptr<CanalDeBytes> canal) {
    std::shared_ptr<CanalDeBytes> anterior;
    {
        std::lock_guard lk(trava_canal_);
        anterior = std::exchange(canal_, std::move(canal));
    }
    // The old channel is released on return, after the lock is gone, so its destructor can't run
    // under trava_canal_.
    return anterior != nullptr;
}

bool Saida::tem_canal() const {
    std::lock_guard lk(trava_canal_);
    return canal_ != nullptr;
}

void Saida::enfileirar_saida(std::uint32_t id, std::string_view bytes) {
    std::lock_guard lk(trava_pendentes_);
    pendentes_[id].append(bytes);
    acordar_.notify_one();
}

bool Saida::juntar_uma_vez() {
    {
        std::unique_lock lk(trava_pendentes_);
        acordar_.wait(lk, [&] { return !pendentes_.empty() || parar_; });
        // Stopping wins over waiting bytes: whatever is still pending is not sent.
        if (parar_) return false;
    }
    // Sem trava na pausa: o que chegar enquanto isso entra no mesmo quadro.
    std::this_thread::sleep_for(pausa_);
    std::map<std::uint32_t, std::string> tomados;
    {
        std::lock_guard lk(trava_pendentes_);
        tomados.swap(pendentes_);
    }
    std::string quadro = montar_quadro(tomados);
    if (!tomados.empty()) {
        // Sobras de um buffer gigante voltam para a frente do que chegou depois.
        std::lock_guard lk(trava_pendentes_);
        // Inserted at the front because newer bytes of the same tab may have arrived meanwhile,
        // and the tab's byte order must hold.
        for (auto& [id, resto] : tomados) pendentes_[id].insert(0, resto);
    }
    std::lock_guard lk(trava_canal_);
    if (canal_) (void)canal_->enviar(std::move(quadro));
    return true;
}

void Saida::juntar_saida() {
    while (juntar_uma_vez()) {
    }
}

void Saida::parar() {
    std::lock_guard lk(trava_pendentes_);
    parar_ = true;
    acordar_.notify_all();
}

void rodar_saida_quadros(std::shared_ptr<Saida> saida) { saida->juntar_saida(); }

}  // namespace uvo::abas
