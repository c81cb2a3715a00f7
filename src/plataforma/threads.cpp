#include "plataforma/threads.hpp"

#include <pthread.h>

#include <memory>

#include "comum/erro.hpp"

namespace uvo::plataforma {

namespace {

struct Inicio {
    std::string nome;
    std::function<void()> corpo;
};

void* trampolim(void* p) {
    std::unique_ptr<Inicio> inicio(static_cast<Inicio*>(p));
    if (!inicio->nome.empty()) nomear_esta_thread(inicio->nome);
    try {
        inicio->corpo();
    } catch (...) {
        // Uma exceção escapando de uma thread derrubaria o programa; o corpo já devia ter tratado.
    }
    return nullptr;
}

std::expected<pthread_t, std::string> criar(std::string nome, std::size_t pilha, std::function<void()> corpo,
                                            bool solta) {
    pthread_attr_t attr;
    if (int e = pthread_attr_init(&attr); e != 0) return std::unexpected(texto_do_erro(e));
    if (pilha > 0) {
        if (int e = pthread_attr_setstacksize(&attr, pilha); e != 0) {
            pthread_attr_destroy(&attr);
            return std::unexpected(texto_do_erro(e));
        }
    }
    if (solta) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* inicio = new Inicio{std::move(nome), std::move(corpo)};
    pthread_t t{};
    int e = pthread_create(&t, &attr, trampolim, inicio);
    pthread_attr_destroy(&attr);
    if (e != 0) {
        delete inicio;
        return std::unexpected(texto_do_erro(e));
    }
    return t;
}

}  // namespace

void nomear_esta_thread(std::string_view nome) {
    std::string n(nome.substr(0, 15));
    pthread_setname_np(pthread_self(), n.c_str());
}

std::expected<void, std::string> iniciar_thread(std::string nome, std::size_t pilha, std::function<void()> corpo) {
    auto t = criar(std::move(nome), pilha, std::move(corpo), true);
    if (!t) return std::unexpected(t.error());
    return {};
}

std::expected<ThreadComDono, std::string> ThreadComDono::iniciar(std::string nome, std::size_t pilha,
                                                                std::function<void()> corpo) {
    auto t = criar(std::move(nome), pilha, std::move(corpo), false);
    if (!t) return std::unexpected(t.error());
    ThreadComDono d;
    d.t_ = *t;
    return d;
}

ThreadComDono& ThreadComDono::operator=(ThreadComDono&& o) noexcept {
    if (this != &o) {
        juntar();
        t_ = std::exchange(o.t_, std::nullopt);
    }
    return *this;
}

void ThreadComDono::juntar() {
    if (!t_) return;
    pthread_join(*t_, nullptr);
    t_.reset();
}

std::expected<void, std::string> rodar_em_thread_e_esperar(std::size_t pilha, std::function<void()> corpo) {
    auto t = criar({}, pilha, std::move(corpo), false);
    if (!t) return std::unexpected(t.error());
    pthread_join(*t, nullptr);
    return {};
}

}  // namespace uvo::plataforma
