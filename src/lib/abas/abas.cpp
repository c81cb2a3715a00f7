/*
 * Keeps the table of open tabs and the byte accounting that makes a tab's reader pause when the
 * page falls behind. A reader waits in `esperar_vez`, adds what it read with `somar_pendente`, and
 * confirmations from the page subtract it again. The table holds each tab in a map for lookup and
 * in an owners list until its watcher thread is joined, each under its own lock, and no method
 * here holds both at once. Shutdown runs in order: kill the process trees, stop the readers, then
 * join.
 */
#include "lib/abas/abas.hpp"

#include <utility>


namespace uvo::abas {

void BytesPendentes::somar_pendente(std::uint64_t n) {
    std::lock_guard lk(trava_);
    pendente_ += n;
    total_ += n;
    if (pendente_ > pico_) pico_ = pendente_;
}

bool BytesPendentes::esperar_vez() {
    std::unique_lock lk(trava_);
    ++esperando_;
    // The check comes before a read, so one read can overshoot: at exactly 1048576 pending, a
    // 65536-byte read still goes ahead and leaves 1114112.
    vez_.wait(lk, [&] { return pendente_ <= marca_alta || fechado_; });
    --esperando_;
    return !fechado_;
}

void BytesPendentes::liberar_pendente(std::uint64_t n) {
    std::lock_guard lk(trava_);
    // Confirming more than is pending stops at zero, since unsigned subtraction would wrap to a
    // huge count and block the reader.
    pendente_ = n > pendente_ ? 0 : pendente_ - n;
    // With 1114112 pending, confirming 500000 leaves 614112 and wakes nobody; another 400000
    // leaves 214112, under the low mark, and does.
    if (pendente_ <= marca_baixa) vez_.notify_all();
}

void BytesPendentes::fechar_fluxo() {
    {
        // Set under the lock so a reader between testing the condition and sleeping cannot miss
        // the wake-up.
        std::lock_guard lk(trava_);
        fechado_ = true;
    }
    vez_.notify_all();
}

std::uint64_t BytesPendentes::pendente() const {
    std::lock_guard lk(trava_);
    return pendente_;
}

std::uint64_t BytesPendentes::total() const {
    std::lock_guard lk(trava_);
    return total_;
}

std::uint64_t BytesPendentes::pico() const {
    std::lock_guard lk(trava_);
    return pico_;
}

bool BytesPendentes::fechado() const {
    std::lock_guard lk(trava_);
    return fechado_;
}

std::size_t BytesPendentes::esperando() const {
    std::lock_guard lk(trava_);
    return esperando_;
}

// ---- Aba ----

Aba::Aba(std::uint32_t id, Abas* dona) : id_(id), dona_(dona) {}

Aba::~Aba() = default;

EstadoDaAba Aba::estado() const {
    std::lock_guard lk(trava_estado_);
    return estado_;
}

void Aba::avancar(EstadoDaAba novo) {
    std::lock_guard lk(trava_estado_);
    if (novo > estado_) estado_ = novo;
}

bool Aba::retirar() {
    const bool estava = dona_ && dona_->tirar_se(id_, this);
    // Runs even if the tab had already left the map, so a reader blocked on flow control is
    // released.
    fluxo_->fechar_fluxo();
    return estava;
}

void Aba::juntar() { vigia_.juntar(); }

// ---- Abas ----

Abas::~Abas() {
    encerrar_todas();
    parar_e_juntar_todas();
}

std::uint32_t Abas::novo_id() { return ultimo_id_.fetch_add(1) + 1; }

void Abas::inserir(std::shared_ptr<Aba> aba) {
    recolher_terminadas();
    {
        std::lock_guard lk(trava_donas_);
        donas_.push_back(aba);
    }
    std::shared_ptr<Aba> anterior;
    {
        std::lock_guard lk(trava_);
        const auto id = aba->id();
        anterior = std::exchange(mapa_[id], std::move(aba));
    }
    // A aba substituída é solta fora da trava.
}

std::shared_ptr<Aba> Abas::achar(std::uint32_t id) const {
    std::lock_guard lk(trava_);
    auto it = mapa_.find(id);
    return it == mapa_.end() ? nullptr : it->second;
}

std::shared_ptr<Aba> Abas::tirar(std::uint32_t id) {
    std::lock_guard lk(trava_);
    auto it = mapa_.find(id);
    if (it == mapa_.end()) return nullptr;
    auto aba = std::move(it->second);
    mapa_.erase(it);
    return aba;
}

bool Abas::tirar_se(std::uint32_t id, const Aba* aba) {
    // Declared outside the lock's scope: if this is the last reference, the tab's destructor,
    // which may join a thread, runs after `trava_` is released.
    std::shared_ptr<Aba> tirada;
    {
        std::lock_guard lk(trava_);
        auto it = mapa_.find(id);
        if (it == mapa_.end() || it->second.get() != aba) return false;
        tirada = std::move(it->second);
        mapa_.erase(it);
    }
    return true;
}

std::map<std::uint32_t, std::shared_ptr<Aba>> Abas::tirar_todas() {
    std::lock_guard lk(trava_);
    return std::exchange(mapa_, {});
}

std::size_t Abas::quantas() const {
    std::lock_guard lk(trava_);
    return mapa_.size();
}

std::size_t Abas::donas() const {
    std::lock_guard lk(trava_donas_);
    return donas_.size();
}

void Abas::esquecer(const std::shared_ptr<Aba>& aba) {
    (void)tirar_se(aba->id(), aba.get());
    std::lock_guard lk(trava_donas_);
    std::erase(donas_, aba);
}

void Abas::com_trava(const std::function<void(std::map<std::uint32_t, std::shared_ptr<Aba>>&)>& f) {
    std::lock_guard lk(trava_);
    f(mapa_);
}

void Abas::recolher_terminadas() {
    std::vector<std::shared_ptr<Aba>> prontas;
    {
        std::lock_guard lk(trava_donas_);
        for (auto it = donas_.begin(); it != donas_.end();) {
            if ((*it)->estado() == EstadoDaAba::terminada) {
                prontas.push_back(std::move(*it));
                it = donas_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined after releasing `trava_donas_`, so a slow join doesn't hold up other users of the
    // list.
    for (auto& a : prontas) a->juntar();
}

void Abas::encerrar_todas() {
    std::vector<std::shared_ptr<Aba>> donas;
    {
        std::lock_guard lk(trava_donas_);
        donas = donas_;
    }
    // As do mapa com a trava dele; as que a recarga da página já tirou, depois.
    com_trava([](auto& mapa) {
        for (auto& [id, aba] : mapa) aba->encerrar();
    });
    for (auto& aba : donas)
        if (aba->estado() != EstadoDaAba::terminada && !achar(aba->id())) aba->encerrar();
}

void Abas::parar_e_juntar_todas() {
    std::vector<std::shared_ptr<Aba>> donas;
    {
        std::lock_guard lk(trava_donas_);
        donas = std::exchange(donas_, {});
    }
    // Every tab is told to stop before the first join, so their shutdowns overlap instead of
    // adding up.
    for (auto& aba : donas) aba->parar();
    for (auto& aba : donas) aba->juntar();
}

}  // namespace uvo::abas
