#pragma once
// Threads com nome (o nome aparece no sistema: ps, gdb, /proc) e com pilha de tamanho escolhido.
#include <pthread.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace uvo::plataforma {

// Dá nome à thread atual (o sistema guarda no máximo 15 bytes).
void nomear_esta_thread(std::string_view nome);

// Inicia uma thread solta (ninguém espera por ela). `nome` vazio: sem nome; `pilha` 0: a padrão.
// Erro: o texto do sistema.
std::expected<void, std::string> iniciar_thread(std::string nome, std::size_t pilha, std::function<void()> corpo);

// Uma thread com dono: quem a guarda espera por ela (`juntar`) antes de soltá-la; o destrutor
// junta a que ainda não foi juntada. Nunca é juntada de dentro dela mesma.
class ThreadComDono {
public:
    ThreadComDono() = default;
    // `nome` vazio: sem nome; `pilha` 0: a padrão. Erro: o texto do sistema (o corpo não roda).
    static std::expected<ThreadComDono, std::string> iniciar(std::string nome, std::size_t pilha,
                                                             std::function<void()> corpo);
    ThreadComDono(ThreadComDono&& o) noexcept : t_(std::exchange(o.t_, std::nullopt)) {}
    ThreadComDono& operator=(ThreadComDono&& o) noexcept;
    ThreadComDono(const ThreadComDono&) = delete;
    ThreadComDono& operator=(const ThreadComDono&) = delete;
    ~ThreadComDono() { juntar(); }

    // Há uma thread iniciada e ainda não juntada.
    bool ativa() const { return t_.has_value(); }
    // Espera a thread acabar (nada quando não há).
    void juntar();

private:
    std::optional<pthread_t> t_;
};

// Roda `corpo` numa thread nova com a pilha dada e espera ela acabar. Erro: o texto do sistema
// quando a thread não pôde ser criada (o corpo então não roda).
std::expected<void, std::string> rodar_em_thread_e_esperar(std::size_t pilha, std::function<void()> corpo);

}  // namespace uvo::plataforma
