#pragma once
// Threads com nome (o nome aparece no sistema: ps, gdb, /proc) e com pilha de tamanho escolhido.
#include <pthread.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace uvo::plataforma {

// Dá nome à thread atual (o sistema guarda no máximo 15 bytes).
void nomear_esta_thread(std::string_view nome);

// Uma thread com dono: quem a guarda espera por ela (`juntar`) antes de soltá-la; o destrutor
// junta a que ainda não foi juntada. Nunca é juntada de dentro dela mesma.
class ThreadComDono {
public:
    ThreadComDono() = default;
    // `nome` vazio: sem nome; `pilha` 0: a padrão. Erro: o texto do sistema (o corpo não roda).
    static std::expected<ThreadComDono, std::string> iniciar(std::string nome, std::size_t pilha,
                                                             std::function<void()> corpo);
    ThreadComDono(ThreadComDono&& o) noexcept : t_(std::exchange(o.t_, std::nullopt)), processo_(o.processo_) {}
    ThreadComDono& operator=(ThreadComDono&& o) noexcept;
    ThreadComDono(const ThreadComDono&) = delete;
    ThreadComDono& operator=(const ThreadComDono&) = delete;
    ~ThreadComDono() { juntar(); }

    // Há uma thread iniciada e ainda não juntada.
    bool ativa() const { return t_.has_value(); }
    // Espera a thread acabar (nada quando não há). Num filho de fork a thread não existe: só a
    // esquece (um dono estático destruído no `exit` do filho ficaria preso esperando).
    void juntar();
    // Junta só se a thread já saiu, sem esperar: true quando não há mais thread.
    bool tentar_juntar();

private:
    std::optional<pthread_t> t_;
    int processo_ = 0;  // o pid que criou a thread
};

// Threads de vida curta com um dono só (as conexões de um servidor, as sondas de um subsistema):
// cada `iniciar` junta antes as que já acabaram, então a lista não cresce com as que passaram.
// Acordar as que ainda correm é de quem guarda o grupo (uma parada, um filho morto, um soquete
// fechado); `juntar_todas` e o destrutor só esperam.
class GrupoDeThreads {
public:
    GrupoDeThreads() = default;
    GrupoDeThreads(const GrupoDeThreads&) = delete;
    GrupoDeThreads& operator=(const GrupoDeThreads&) = delete;
    ~GrupoDeThreads() { juntar_todas(); }

    // Erro: o texto do sistema (o corpo não roda).
    std::expected<void, std::string> iniciar(std::string nome, std::size_t pilha, std::function<void()> corpo);
    // Junta as que já saíram, sem esperar nenhuma: uma que acabou o corpo mas ainda sai fica para a
    // próxima vez (quem junta a cada conexão nova não para na saída de outra).
    void juntar_acabadas();
    // Espera todas acabarem, inclusive as iniciadas enquanto espera.
    void juntar_todas();
    // Quantas foram iniciadas e ainda não juntadas.
    std::size_t guardadas() const;

private:
    mutable std::mutex trava_;
    std::list<ThreadComDono> itens_;
};

// Roda `corpo` numa thread nova com a pilha dada e espera ela acabar. Erro: o texto do sistema
// quando a thread não pôde ser criada (o corpo então não roda).
std::expected<void, std::string> rodar_em_thread_e_esperar(std::size_t pilha, std::function<void()> corpo);

}  // namespace uvo::plataforma
