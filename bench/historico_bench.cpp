// O `historico` (já quente: a segunda chamada em diante) sobre 2.000 transcripts de ~1 MiB
// (~1,95 GiB ao todo), ao lado de ler os primeiros 64 KiB de cada transcript na mesma rodada.
// Os transcripts são gerados numa pasta temporária apagada no fim. Contadores: ms_nosso, ms_base
// e razao (historico / base).
// UVO_BENCH_HISTORICO_ARQUIVOS muda a quantidade de transcripts (para máquinas com pouco disco).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "lib/conversas/conversas.hpp"
#include "transcripts_gerados.hpp"

namespace {

namespace fs = std::filesystem;
using uvo::medidas::ms_desde;
using uvo::medidas::Relogio;

struct Ambiente {
    uvo::medidas::CasaDaMedida casa{"historico"};
    std::vector<fs::path> transcripts;
    std::uint64_t bytes = 0;
    Ambiente() {
        std::size_t quantos = 2000;
        if (const char* q = std::getenv("UVO_BENCH_HISTORICO_ARQUIVOS")) quantos = std::strtoul(q, nullptr, 10);
        std::vector<std::string> modelos;
        for (unsigned s = 0; s < 8; ++s) modelos.push_back(uvo::medidas::modelo_de_transcript(s));
        // Datas de alteração distintas: o histórico abre só as mais novas.
        const auto agora = std::chrono::system_clock::now();
        for (std::size_t i = 0; i < quantos; ++i) {
            const fs::path pasta = casa.casa() / ".claude/projects" / ("-home-ana-proj" + std::to_string(i % 40));
            fs::create_directories(pasta);
            char nome[64];
            std::snprintf(nome, sizeof nome, "%08zx-0000-4000-8000-%012zx.jsonl", i, i);
            const fs::path p = pasta / nome;
            const std::string& m = modelos[i % modelos.size()];
            std::FILE* f = std::fopen(p.c_str(), "wb");
            if (!f) continue;
            std::fwrite(m.data(), 1, m.size(), f);
            std::fclose(f);
            const auto quando = std::chrono::duration_cast<std::chrono::microseconds>(
                (agora - std::chrono::minutes(static_cast<long>(i))).time_since_epoch());
            timeval tv[2];
            tv[0].tv_sec = tv[1].tv_sec = static_cast<time_t>(quando.count() / 1000000);
            tv[0].tv_usec = tv[1].tv_usec = static_cast<suseconds_t>(quando.count() % 1000000);
            ::utimes(p.c_str(), tv);
            transcripts.push_back(p);
            bytes += m.size();
        }
    }
};

Ambiente& ambiente() {
    static Ambiente a;
    return a;
}

// A base: abrir cada transcript, ler os primeiros 64 KiB e fechar.
std::size_t ler_comecos(const std::vector<fs::path>& transcripts) {
    static char buf[65536];
    std::size_t total = 0;
    for (const auto& p : transcripts) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
        if (n > 0) total += static_cast<std::size_t>(n);
        ::close(fd);
    }
    return total;
}

void BM_HistoricoQuenteAoLadoDosComecos(benchmark::State& state) {
    auto& a = ambiente();
    state.counters["arquivos"] = static_cast<double>(a.transcripts.size());
    state.counters["GiB"] = static_cast<double>(a.bytes) / (1ull << 30);
    // Quente: o cache de páginas e o que o processo guarda já passaram por uma chamada.
    benchmark::DoNotOptimize(uvo::conversas::historico());
    benchmark::DoNotOptimize(ler_comecos(a.transcripts));
    double soma = 0, soma_base = 0;
    std::int64_t n = 0;
    std::size_t conversas = 0;
    for (auto _ : state) {
        auto t = Relogio::now();
        benchmark::DoNotOptimize(ler_comecos(a.transcripts));
        soma_base += ms_desde(t);
        t = Relogio::now();
        auto h = uvo::conversas::historico();
        const double ms = ms_desde(t);
        conversas = h.conversas.size();
        state.SetIterationTime(ms / 1000.0);
        soma += ms;
        ++n;
    }
    state.counters["ms_nosso"] = soma / static_cast<double>(n);
    state.counters["ms_base"] = soma_base / static_cast<double>(n);
    state.counters["razao"] = soma / soma_base;
    state.counters["conversas"] = static_cast<double>(conversas);
}

}  // namespace

BENCHMARK(BM_HistoricoQuenteAoLadoDosComecos)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

BENCHMARK_MAIN();
