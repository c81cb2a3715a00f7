#pragma once
// A espera de um processo na fila do processador, para medir paradas da página numa máquina
// ocupada: o intervalo em que a página não rodou menos o que a thread dela esperou na fila, que
// não é culpa dela.
#include <time.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace uvo::teste {

// A hora em ms desde 1970, a mesma régua de `performance.timeOrigin + performance.now()`.
inline double agora_ms_epoca() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Quanto a thread principal de um processo esperou na fila do processador: amostras de
// /proc/<pid>/schedstat (o segundo campo, em ns) com a hora, tomadas a cada 2 ms por uma thread
// que o objeto encerra. Numa máquina ocupada a página fica parada também por isso, sem culpa dela.
class EsperaNaFila {
public:
    explicit EsperaNaFila(int pid)
        : caminho_("/proc/" + std::to_string(pid) + "/schedstat"), thread_([this](std::stop_token pare) {
              while (!pare.stop_requested()) {
                  std::ifstream f(caminho_);
                  unsigned long long cpu = 0, fila = 0;
                  if (f >> cpu >> fila) {
                      std::lock_guard trava(m_);
                      amostras_.push_back({agora_ms_epoca(), static_cast<double>(fila) / 1e6});
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}
    // A espera na fila (ms) entre dois instantes (ms desde 1970), pelas amostras mais próximas
    // de dentro do intervalo (nunca mais do que a thread esperou de fato).
    double entre(double de, double ate) {
        std::lock_guard trava(m_);
        double a = -1, b = -1;
        for (const auto& [t, fila] : amostras_) {
            if (t >= de && a < 0) a = fila;
            if (t <= ate) b = fila;
        }
        return a >= 0 && b >= a ? b - a : 0;
    }

private:
    std::string caminho_;
    std::mutex m_;
    std::vector<std::pair<double, double>> amostras_;
    std::jthread thread_;
};

}  // namespace uvo::teste
