#pragma once
// Esperas dos testes: sempre por uma condição, com limite folgado (a máquina do CI pode estar
// ocupada e ter dois núcleos). Nenhuma conta tempo para decidir se algo deu certo.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace uvo::teste {

constexpr std::chrono::seconds kEsperaFolgada{60};

// Repete `cond` até valer ou o prazo passar; devolve o último valor de `cond`.
template <typename F>
bool esperar_ate(F cond, std::chrono::milliseconds prazo = kEsperaFolgada) {
    const auto limite = std::chrono::steady_clock::now() + prazo;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > limite) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A thread `tid` deste processo está parada dentro da chamada de sistema `numero`.
inline bool thread_parada_na_chamada(pid_t tid, long numero) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long lido = -1;
    return f >> lido && lido == numero;
}

// A thread `tid` deste processo está parada numa espera de futex (trava, variável de condição):
// é o que se vê de fora de uma thread que espera a trava de outra.
inline bool thread_parada_em_futex(pid_t tid) { return thread_parada_na_chamada(tid, SYS_futex); }

// Espera a thread que guarda o próprio id em `tid` começar e ficar parada na chamada `numero`
// (por padrão uma espera de futex).
inline bool esperar_thread_parada(const std::atomic<pid_t>& tid, std::chrono::milliseconds prazo = kEsperaFolgada,
                                  long numero = SYS_futex) {
    return esperar_ate([&] { return tid.load() != 0 && thread_parada_na_chamada(tid.load(), numero); }, prazo);
}

}  // namespace uvo::teste
