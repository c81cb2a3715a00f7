#include "lib/abas/abas.hpp"

#include <utility>

#include "plataforma/arvore.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/pty.hpp"

namespace uvo::abas {

void BytesPendentes::somar_pendente(std::uint64_t n) {
    std::lock_guard lk(trava_);
    pendente_ += n;
    if (pendente_ > pico_) pico_ = pendente_;
}

bool BytesPendentes::esperar_vez() {
    std::unique_lock lk(trava_);
    ++esperando_;
    vez_.wait(lk, [&] { return pendente_ <= marca_alta || fechado_; });
    --esperando_;
    return !fechado_;
}

void BytesPendentes::liberar_pendente(std::uint64_t n) {
    std::lock_guard lk(trava_);
    pendente_ = n > pendente_ ? 0 : pendente_ - n;
    if (pendente_ <= marca_baixa) vez_.notify_all();
}

void BytesPendentes::fechar_fluxo() {
    {
        std::lock_guard lk(trava_);
        fechado_ = true;
    }
    vez_.notify_all();
}

std::uint64_t BytesPendentes::pendente() const {
    std::lock_guard lk(trava_);
    return pendente_;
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

// ---- Entrada ----

Entrada::Entrada(int fd) : fd_(fd) {}

Entrada::~Entrada() {
    if (fd_ >= 0) plataforma::Descritor(fd_).fechar();
}

std::expected<void, std::string> Entrada::escrever(std::string_view dados) {
    std::lock_guard lk(trava_);
    if (fd_ < 0) return {};  // descartando
    return plataforma::escrever_tudo(fd_, dados);
}

void Entrada::descartar() {
    std::lock_guard lk(trava_);
    if (fd_ >= 0) plataforma::Descritor(std::exchange(fd_, -1)).fechar();
}

// ---- Encerrador ----

Encerrador::Encerrador(std::shared_ptr<plataforma::ArvoreDeProcessos> arvore) : arvore_(std::move(arvore)) {}

Encerrador::~Encerrador() {
    // Como o fechamento do job: o que a sessão deixou para trás morre junto.
    if (arvore_) arvore_->encerrar();
}

std::uint32_t Encerrador::pid() const { return static_cast<std::uint32_t>(arvore_->pid()); }

void Encerrador::encerrar_processo() { arvore_->encerrar(); }

// ---- Aba ----

std::expected<void, std::string> Aba::encerrar() {
    // A árvore inteira também no terminal: quem chama (saída do programa, instalação, recarga da
    // página) pode não esperar o vigia da aba, e os trabalhos em segundo plano da sessão do pty
    // ficariam vivos depois do programa.
    if (filho_pty) {
        filho_pty->encerrar();
        return {};
    }
    if (encerrador) encerrador->encerrar_processo();
    return {};
}

// ---- Abas ----

std::uint32_t Abas::novo_id() { return ultimo_id_.fetch_add(1) + 1; }

void Abas::inserir(std::uint32_t id, std::shared_ptr<Aba> aba) {
    std::shared_ptr<Aba> anterior;
    {
        std::lock_guard lk(trava_);
        auto& lugar = mapa_[id];
        anterior = std::exchange(lugar, std::move(aba));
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
