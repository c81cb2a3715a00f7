#pragma once
// Threads com nome (o nome aparece no sistema: ps, gdb, /proc) e com pilha de tamanho escolhido.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace uvo::plataforma {

// Dá nome à thread atual (o sistema guarda no máximo 15 bytes).
void nomear_esta_thread(std::string_view nome);

// Inicia uma thread solta (ninguém espera por ela). `nome` vazio: sem nome; `pilha` 0: a padrão.
// Erro: o texto do sistema.
std::expected<void, std::string> iniciar_thread(std::string nome, std::size_t pilha, std::function<void()> corpo);

// Roda `corpo` numa thread nova com a pilha dada e espera ela acabar. Erro: o texto do sistema
// quando a thread não pôde ser criada (o corpo então não roda).
std::expected<void, std::string> rodar_em_thread_e_esperar(std::size_t pilha, std::function<void()> corpo);

}  // namespace uvo::plataforma
