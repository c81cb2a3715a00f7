#include "lib/abas/abas.hpp"

#include <utility>

namespace uvo::abas {

void BytesPendentes::somar_pendente(std::uint64_t n) {
    std::lock_guard lk(trava_);
    pendente_ += n;
}

bool BytesPendentes::esperar_vez() {
    std::unique_lock lk(trava_);
    vez_.wait(lk, [&] { return pendente_ <= marca_alta || fechado_; });
    return !fechado_;
}

void BytesPendentes::liberar_pendente(std::uint64_t n) {
    std::lock_guard lk(trava_);
    pendente_ = n > pendente_ ? 0 : pendente_ - n;
    if (pendente_ <= marca_baixa) vez_.notify_all();
}

void BytesPendentes::fechar_fluxo() {
    std::lock_guard lk(trava_);
    fechado_ = true;
    vez_.notify_all();
}

std::uint64_t BytesPendentes::pendente() const {
    std::lock_guard lk(trava_);
    return pendente_;
}

bool BytesPendentes::fechado() const {
    std::lock_guard lk(trava_);
    return fechado_;
}

std::expected<void, std::string> Aba::encerrar() {
    if (!fim) return {};
    return fim();
}

std::uint32_t Abas::novo_id() { return ultimo_id_.fetch_add(1) + 1; }

void Abas::inserir(std::uint32_t id, std::shared_ptr<Aba> aba) {
    std::lock_guard lk(trava_);
    mapa_[id] = std::move(aba);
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

std::map<std::uint32_t, std::shared_ptr<Aba>> Abas::tirar_todas() {
    std::lock_guard lk(trava_);
    return std::exchange(mapa_, {});
}

std::size_t Abas::quantas() const {
    std::lock_guard lk(trava_);
    return mapa_.size();
}

void Abas::com_trava(const std::function<void(std::map<std::uint32_t, std::shared_ptr<Aba>>&)>& f) {
    std::lock_guard lk(trava_);
    f(mapa_);
}

}  // namespace uvo::abas
