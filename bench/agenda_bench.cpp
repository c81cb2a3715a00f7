// A contagem mais longa de `rotina_seguinte` (20.001 passos com prazo de data, lida uma vez só) ao
// lado da mesma quantidade de próximas execuções sem prazo de data, na mesma rodada.
// Contadores: us_contagem, us_base e razao (contagem / base).
#include <benchmark/benchmark.h>

#include <chrono>

#include "agenda/agenda.hpp"

namespace {

using namespace uvo::agenda;

constexpr std::uint64_t kFim = 1736899200000;  // 2025-01-15T00:00Z

double micros(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void BM_ContagemAteOTeto(benchmark::State& estado) {
    const Quando q = Cada{1};
    const Prazo com_data{"2025-01-14", std::nullopt};
    const Prazo sem_prazo{};
    double contagem = 0, base = 0;
    for (auto _ : estado) {
        auto t0 = std::chrono::steady_clock::now();
        auto s = seguinte_e_restantes(q, com_data, 0, kFim - 20002 * 60000, 0);
        benchmark::DoNotOptimize(s);
        auto t1 = std::chrono::steady_clock::now();
        std::uint64_t b = kFim - 20002 * 60000;
        for (std::uint32_t i = 0; i < 20001; ++i) {
            auto p = proxima_execucao(q, sem_prazo, i, b, 0);
            b = *p;
        }
        benchmark::DoNotOptimize(b);
        auto t2 = std::chrono::steady_clock::now();
        contagem += micros(t1 - t0);
        base += micros(t2 - t1);
    }
    const double n = static_cast<double>(estado.iterations());
    estado.counters["us_contagem"] = contagem / n;
    estado.counters["us_base"] = base / n;
    estado.counters["razao"] = base > 0 ? contagem / base : 0;
}
BENCHMARK(BM_ContagemAteOTeto)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
