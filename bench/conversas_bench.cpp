// Leitura de um transcript grande (~200 MB, gerado com a mistura de linhas de uma conversa de
// verdade) ao lado do `cat` ou do `tail -c` do mesmo arquivo para o /dev/null, na mesma rodada:
// - a primeira chamada de ler_conversa (a janela do fim) num processo novo, ao lado do
//   `tail -c 4194304`, num transcript esparso (linhas longas) e num denso (muitas linhas curtas);
// - a varredura de arquivos e artefatos num processo novo, ao lado do `cat`;
// - ler_conversa percorrendo o arquivo inteiro de 8 em 8 MiB;
// - a varredura de novo no mesmo processo (cache esquecido);
// - só a análise das linhas: simdjson ao lado do leitor JSON estrito do programa (nlohmann).
// Contadores: ms de cada lado e razao (nosso / base). O processo novo é este mesmo programa com
// `--filho-ler` ou `--filho-varrer`: ele mede só a chamada e escreve os ms na saída.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "comum/json.hpp"
#include "transcripts_gerados.hpp"
#include "lib/conversas/interno.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace uvo::medidas;

// Roda um programa com a saída no /dev/null (ou num cano, quando `saida` é dada) e devolve o
// tempo até o fim.
double rodar_ms(std::vector<std::string> args, std::string* saida = nullptr) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int cano[2] = {-1, -1};
    if (saida) {
        if (::pipe(cano) != 0) return -1;
        posix_spawn_file_actions_adddup2(&fa, cano[1], 1);
        posix_spawn_file_actions_addclose(&fa, cano[0]);
        posix_spawn_file_actions_addclose(&fa, cano[1]);
    } else {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto t = Relogio::now();
    pid_t pid = -1;
    int r = ::posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (saida) {
        ::close(cano[1]);
        char buf[256];
        ssize_t k;
        while (r == 0 && (k = ::read(cano[0], buf, sizeof buf)) > 0) saida->append(buf, static_cast<std::size_t>(k));
        ::close(cano[0]);
    }
    if (r != 0) return -1;
    int st = 0;
    ::waitpid(pid, &st, 0);
    return ms_desde(t);
}

// `cat arquivo > /dev/null`; devolve o tempo até o fim.
double cat_ms(const fs::path& p) { return rodar_ms({"/bin/cat", p.string()}); }

// `tail -c 4194304 arquivo > /dev/null`: a janela do fim que a primeira leitura pega.
double tail_ms(const fs::path& p) { return rodar_ms({"/usr/bin/tail", "-c", "4194304", p.string()}); }

// Este programa num processo novo, medindo só a chamada lá dentro.
double filho_ms(const char* modo, const fs::path& p) {
    std::string saida;
    if (rodar_ms({"/proc/self/exe", modo, p.string()}, &saida) < 0) return -1;
    try {
        return std::stod(saida);
    } catch (...) {
        return -1;
    }
}

struct Ambiente {
    CasaDaMedida casa{"conversas"};
    fs::path transcript, denso;
    std::uint64_t tamanho = 0;
    Ambiente() {
        transcript = gerar_transcript(casa.casa(), 200u << 20);
        tamanho = fs::file_size(transcript);
        denso = gerar_transcript_denso(casa.casa(), 200u << 20);
        cat_ms(transcript);  // os arquivos no cache de páginas antes de qualquer medida
        cat_ms(denso);
    }
};

Ambiente& ambiente() {
    static Ambiente a;
    return a;
}

void contadores(benchmark::State& state, double soma, double soma_base, std::int64_t n, std::uint64_t bytes) {
    state.counters["ms_nosso"] = soma / static_cast<double>(n);
    state.counters["ms_base"] = soma_base / static_cast<double>(n);
    state.counters["razao"] = soma / soma_base;
    state.counters["MB_s"] = static_cast<double>(bytes) / (1 << 20) / (soma / static_cast<double>(n) / 1000.0);
}

// A primeira chamada num processo novo (buffer novo, páginas novas) ao lado do `tail -c` da janela.
void BM_PrimeiraLeituraNumProcessoNovo(benchmark::State& state) {
    auto& a = ambiente();
    const fs::path& p = state.range(0) ? a.denso : a.transcript;
    state.SetLabel(state.range(0) ? "denso" : "esparso");
    double soma = 0, soma_base = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        soma_base += tail_ms(p);
        const double ms = filho_ms("--filho-ler", p);
        if (ms < 0) {
            state.SkipWithError("o processo filho falhou");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        soma += ms;
        ++n;
    }
    contadores(state, soma, soma_base, n, std::min<std::uint64_t>(fs::file_size(p), 4u << 20));
}

// A varredura inteira num processo novo ao lado do `cat` do arquivo.
void BM_VarreduraNumProcessoNovo(benchmark::State& state) {
    auto& a = ambiente();
    double soma = 0, soma_base = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        soma_base += cat_ms(a.transcript);
        const double ms = filho_ms("--filho-varrer", a.transcript);
        if (ms < 0) {
            state.SkipWithError("o processo filho falhou");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        soma += ms;
        ++n;
    }
    contadores(state, soma, soma_base, n, a.tamanho);
}

void BM_LerConversaAoLadoDeCat(benchmark::State& state) {
    auto& a = ambiente();
    double soma = 0, soma_cat = 0;
    std::int64_t n = 0;
    std::size_t itens = 0;
    for (auto _ : state) {
        soma_cat += cat_ms(a.transcript);
        const auto t = Relogio::now();
        std::uint64_t desde = 0;
        itens = 0;
        while (true) {
            auto l = uvo::conversas::ler_conversa(a.transcript.string(), desde);
            if (!l) {
                state.SkipWithError(l.error().c_str());
                return;
            }
            // A resposta inteira, como vai para a página.
            benchmark::DoNotOptimize(uvo::conversas::para_json(*l));
            itens += l->quantos;
            desde = l->fim;
            if (!l->mais) break;
        }
        const double ms = ms_desde(t);
        state.SetIterationTime(ms / 1000.0);
        soma += ms;
        ++n;
    }
    contadores(state, soma, soma_cat, n, a.tamanho);
    state.counters["itens"] = static_cast<double>(itens);
}

void BM_VarreduraAoLadoDeCat(benchmark::State& state) {
    auto& a = ambiente();
    double soma = 0, soma_cat = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        soma_cat += cat_ms(a.transcript);
        uvo::conversas::esquecer_varreduras();
        const auto t = Relogio::now();
        auto lista = uvo::conversas::arquivos_da_conversa(a.transcript.string());
        benchmark::DoNotOptimize(lista);
        const double ms = ms_desde(t);
        state.SetIterationTime(ms / 1000.0);
        soma += ms;
        ++n;
    }
    contadores(state, soma, soma_cat, n, a.tamanho);
}

// Só a análise das linhas dos primeiros 32 MiB: simdjson (o que as conversas usam) ao lado do
// leitor estrito do programa.
void BM_AnaliseSimdjsonAoLadoDeNlohmann(benchmark::State& state) {
    auto& a = ambiente();
    std::ifstream f(a.transcript, std::ios::binary);
    std::string dados(32u << 20, '\0');
    f.read(dados.data(), static_cast<std::streamsize>(dados.size()));
    dados.resize(static_cast<std::size_t>(f.gcount()));
    dados.resize(dados.rfind('\n') + 1);
    const auto linhas = uvo::conversas::partir_linhas(dados);
    uvo::conversas::LeitorDeLinha leitor;
    double soma = 0, soma_base = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        auto t = Relogio::now();
        std::size_t ok = 0;
        for (auto l : linhas) ok += uvo::ler_json(l).has_value();
        soma_base += ms_desde(t);
        benchmark::DoNotOptimize(ok);
        t = Relogio::now();
        ok = 0;
        for (auto l : linhas) ok += leitor.ler(l).has_value();
        const double ms = ms_desde(t);
        benchmark::DoNotOptimize(ok);
        state.SetIterationTime(ms / 1000.0);
        soma += ms;
        ++n;
    }
    contadores(state, soma, soma_base, n, dados.size());
}

}  // namespace

BENCHMARK(BM_PrimeiraLeituraNumProcessoNovo)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_VarreduraNumProcessoNovo)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LerConversaAoLadoDeCat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VarreduraAoLadoDeCat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AnaliseSimdjsonAoLadoDeNlohmann)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// O processo novo: uma chamada só, o tempo dela em ms na saída.
int main(int argc, char** argv) {
    if (argc == 3 && (std::strcmp(argv[1], "--filho-ler") == 0 || std::strcmp(argv[1], "--filho-varrer") == 0)) {
        const bool ler = std::strcmp(argv[1], "--filho-ler") == 0;
        const auto t = Relogio::now();
        if (ler) {
            auto l = uvo::conversas::ler_conversa(argv[2], std::nullopt);
            if (!l) return 1;
            benchmark::DoNotOptimize(uvo::conversas::para_json(std::move(*l)));
        } else {
            auto lista = uvo::conversas::arquivos_da_conversa(argv[2]);
            if (lista.empty()) return 1;
        }
        std::printf("%.3f\n", ms_desde(t));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
