#pragma once
// Esperas dos testes: sempre por uma condição, com limite folgado (a máquina do CI pode estar
// ocupada e ter dois núcleos). Nenhuma conta tempo para decidir se algo deu certo.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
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

// Quantas threads este processo tem agora (as que acabaram já não contam, juntadas ou não).
inline std::size_t threads_deste_processo() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Quantas threads deste processo têm o nome dado (o `comm`, cortado pelo sistema em 15 bytes).
inline std::size_t threads_com_nome(const std::string& nome) {
    std::size_t n = 0;
    std::error_code erro;
    for (std::filesystem::directory_iterator it("/proc/self/task", erro), fim; !erro && it != fim; it.increment(erro)) {
        std::ifstream f(it->path() / "comm");
        std::string lido;
        // Uma que acabou entre a listagem e a leitura não tem mais o arquivo: não conta.
        if (std::getline(f, lido) && lido == nome.substr(0, 15)) ++n;
    }
    return n;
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

// Uma linha por thread do processo `pid` (nome, estado, onde dorme no núcleo, chamada de sistema
// em curso), para a mensagem de um teste que esperou um programa que não respondeu: diz se ele
// estava parado num `poll`, numa trava ou girando.
inline std::string retrato_das_threads(pid_t pid) {
    namespace fs = std::filesystem;
    const fs::path tarefas = "/proc/" + std::to_string(pid) + "/task";
    std::error_code erro;
    std::ostringstream r;
    for (fs::directory_iterator it(tarefas, erro), fim; !erro && it != fim; it.increment(erro)) {
        auto ler = [&](const char* nome) {
            std::ifstream f(it->path() / nome);
            std::string linha;
            std::getline(f, linha);
            return linha;
        };
        const std::string stat = ler("stat");
        const auto fecha = stat.rfind(')');
        const std::string estado = fecha != std::string::npos && fecha + 2 < stat.size() ? stat.substr(fecha + 2, 1) : "?";
        const std::string chamada = ler("syscall");
        r << it->path().filename().string() << " " << ler("comm") << " " << estado << " wchan=" << ler("wchan")
          << " syscall=" << chamada.substr(0, chamada.find(' ')) << "\n";
    }
    if (erro) r << "sem " << tarefas.string() << ": " << erro.message() << "\n";
    return r.str();
}

}  // namespace uvo::teste
