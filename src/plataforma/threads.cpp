/*
 * Creates threads through one common path and gives them owners that wait for them. The callable
 * travels to the new thread in a heap block that the thread itself frees, and exceptions from it
 * stop there. ThreadComDono joins its thread on destruction or reassignment, and GrupoDeThreads
 * builds on that with a list guarded by a mutex. Waiting for running threads happens outside that
 * mutex, so they can still use the group.
 */
#include "plataforma/threads.hpp"

#include <pthread.h>
#include <unistd.h>

#include <memory>

#include "comum/erro.hpp"

namespace uvo::plataforma {

namespace {

// pthread_create passes a single pointer, so the name and the callable travel together.
struct Inicio {
    std::string nome;
    std::function<void()> corpo;
};

// Takes ownership of the block, so the callable and its captures are destroyed on the new thread,
// before a join returns.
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

std::expected<pthread_t, std::string> criar(std::string nome, std::size_t pilha, std::function<void()> corpo) {
    pthread_attr_t attr;
    if (int e = pthread_attr_init(&attr); e != 0) return std::unexpected(texto_do_erro(e));
    if (pilha > 0) {
        // The system rejects a stack below its minimum; the error is returned and no thread is
        // created.
        if (int e = pthread_attr_setstacksize(&attr, pilha); e != 0) {
            pthread_attr_destroy(&attr);
            return std::unexpected(texto_do_erro(e));
        }
    }
    // A raw pointer, since ownership passes to the new thread. Once pthread_create succeeds the
    // block must not be touched here, as the thread may already have freed it; only a failed
    // creation deletes it below.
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
    // Linux refuses a longer name outright, so a 20-byte name is cut to its first 15 bytes instead
    // of being lost.
    std::string n(nome.substr(0, 15));
    pthread_setname_np(pthread_self(), n.c_str());
}

std::expected<ThreadComDono, std::string> ThreadComDono::iniciar(std::string nome, std::size_t pilha,
                                                                std::function<void()> corpo) {
    auto t = criar(std::move(nome), pilha, std::move(corpo));
    if (!t) return std::unexpected(t.error());
    ThreadComDono d;
    d.t_ = *t;
    // Remembered so that joins can tell the creating process from a forked child.
    d.processo_ = static_cast<int>(::getpid());
    return d;
}

ThreadComDono& ThreadComDono::operator=(ThreadComDono&& o) noexcept {
    if (this != &o) {
        // The thread held so far is waited for first, so this assignment can block until it ends.
        juntar();
        t_ = std::exchange(o.t_, std::nullopt);
        processo_ = o.processo_;
    }
    return *this;
}

void ThreadComDono::juntar() {
    if (!t_) return;
    if (processo_ == static_cast<int>(::getpid())) pthread_join(*t_, nullptr);
    t_.reset();
}

bool ThreadComDono::tentar_juntar() {
    if (!t_) return true;
    // In a forked child the pid differs, so the join is skipped and the thread just forgotten. In
    // the creating process a nonzero result, such as EBUSY while it still runs, keeps it for a
    // later try.
    if (processo_ == static_cast<int>(::getpid()) && pthread_tryjoin_np(*t_, nullptr) != 0) return false;
    t_.reset();
    return true;
}

std::expected<void, std::string> GrupoDeThreads::iniciar(std::string nome, std::size_t pilha,
                                                         std::function<void()> corpo) {
    juntar_acabadas();
    auto t = ThreadComDono::iniciar(std::move(nome), pilha, std::move(corpo));
    if (!t) return std::unexpected(t.error());
    // The lock is taken only after creation, so the new thread may already be running, or
    // finished, before it is listed.
    std::lock_guard g(trava_);
    itens_.push_back(std::move(*t));
    return {};
}

void GrupoDeThreads::juntar_acabadas() {
    // `tentar_juntar` não espera: dá para fazer sob a trava.
    std::lock_guard g(trava_);
    itens_.remove_if([](ThreadComDono& t) { return t.tentar_juntar(); });
}

void GrupoDeThreads::juntar_todas() {
    for (;;) {
        // Swapping the list out empties the group under the lock, and destroying the local list
        // then joins each thread. The loop looks again because new ones may have been added
        // meanwhile, and ends only on finding the group empty.
        std::list<ThreadComDono> todas;
        {
            std::lock_guard g(trava_);
            if (itens_.empty()) return;
            todas.swap(itens_);
        }
        // Fora da trava: uma que ainda corre pode iniciar outra no grupo enquanto é esperada.
        todas.clear();
    }
}

std::size_t GrupoDeThreads::guardadas() const {
    std::lock_guard g(trava_);
    return itens_.size();
}

// The caller stays blocked until the end, so corpo may capture its locals by reference. Success
// means the thread ran, not that corpo finished without an exception, since trampolim swallows
// those.
std::expected<void, std::string> rodar_em_thread_e_esperar(std::size_t pilha, std::function<void()> corpo) {
    auto t = criar({}, pilha, std::move(corpo));
    if (!t) return std::unexpected(t.error());
    pthread_join(*t, nullptr);
    return {};
}

}  // namespace uvo::plataforma
