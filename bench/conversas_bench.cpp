// Leitura de um transcript grande (~200 MB, gerado com a mistura de linhas de uma conversa de
// verdade) ao lado do `cat` do mesmo arquivo para o /dev/null, na mesma rodada:
// - ler_conversa percorrendo o arquivo inteiro de 8 em 8 MiB;
// - a varredura de arquivos e artefatos (primeira chamada: o arquivo inteiro);
// - só a análise das linhas: simdjson ao lado do leitor JSON estrito do programa (nlohmann).
// Contadores: ms de cada lado e razao (nosso / base).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "comum/json.hpp"
#include "lib/conversas/interno.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;

double ms_desde(Relogio::time_point t) { return std::chrono::duration<double, std::milli>(Relogio::now() - t).count(); }

std::string texto(std::mt19937& g, std::size_t n) {
    static const char kLetras[] = "abcdefghijklmnopqrstuvwxyz     .,;:ãéç\\n";
    std::string s;
    s.reserve(n + 8);
    std::uniform_int_distribution<int> d(0, static_cast<int>(sizeof(kLetras)) - 2);
    while (s.size() < n) {
        const char c = kLetras[d(g)];
        if (c == '\\') s += "\\n";
        else if (static_cast<unsigned char>(c) >= 0x80) s += "\xC3\xA3";  // um caractere de dois bytes
        else s += c;
    }
    return s;
}

// Um transcript com as linhas que o Claude Code escreve, na proporção de uma sessão de trabalho.
fs::path gerar_transcript(const fs::path& casa, std::size_t bytes) {
    const fs::path p = casa / ".claude/projects/-home-ana-proj/grande.jsonl";
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    std::mt19937 g(42);
    std::size_t escrito = 0, n = 0;
    auto linha = [&](const std::string& l) {
        f << l << '\n';
        escrito += l.size() + 1;
    };
    while (escrito < bytes) {
        const std::string hora = "2025-01-01T10:" + std::to_string(10 + n % 50) + ":00." + std::to_string(100 + n % 900) + "Z";
        const std::string id = "toolu_" + std::to_string(n++);
        linha(R"({"parentUuid":"p","isSidechain":false,"userType":"external","cwd":"/home/ana/proj","sessionId":"s","version":"2.0.0","gitBranch":"main","type":"user","message":{"role":"user","content":")" +
              texto(g, 200) + R"("},"uuid":"u)" + id + R"(","timestamp":")" + hora + "\"}");
        linha(R"({"parentUuid":"u","isSidechain":false,"cwd":"/home/ana/proj","type":"assistant","message":{"id":"msg","type":"message","role":"assistant","model":"claude","content":[{"type":"thinking","thinking":")" +
              texto(g, 1500) + R"(","signature":"x"},{"type":"text","text":")" + texto(g, 800) + R"("},{"type":"tool_use","id":")" + id +
              R"(","name":"Edit","input":{"file_path":"/home/ana/proj/src/a)" + std::to_string(n % 40) + R"(.cpp","old_string":")" +
              texto(g, 600) + R"(","new_string":")" + texto(g, 700) + R"("}}],"usage":{"input_tokens":10,"output_tokens":500}},"uuid":"a","timestamp":")" +
              hora + "\"}");
        linha(R"({"parentUuid":"a","isSidechain":false,"cwd":"/home/ana/proj","type":"user","message":{"role":"user","content":[{"tool_use_id":")" + id +
              R"(","type":"tool_result","content":")" + texto(g, n % 7 == 0 ? 40000 : 3000) +
              R"("}]},"toolUseResult":{"filePath":"/x","structuredPatch":[{"oldStart":1,"oldLines":3,"newStart":1,"newLines":4,"lines":[" a","-b","+c","+d"]}]},"uuid":"r","timestamp":")" +
              hora + "\"}");
        linha(R"({"type":"api-request","querySource":"repl_main_thread","timestamp":")" + hora + "\"}");
        if (n % 5 == 0) linha(R"({"type":"system","subtype":"turn_duration","durationMs":12000,"timestamp":")" + hora + "\"}");
    }
    return p;
}

// `cat arquivo > /dev/null`; devolve o tempo até o fim.
double cat_ms(const fs::path& p) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::string prog = "/bin/cat", arq = p.string();
    char* argv[] = {prog.data(), arq.data(), nullptr};
    const auto t = Relogio::now();
    pid_t pid = -1;
    int r = ::posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (r != 0) return -1;
    int st = 0;
    ::waitpid(pid, &st, 0);
    return ms_desde(t);
}

struct Ambiente {
    fs::path raiz, transcript;
    std::uint64_t tamanho = 0;
    Ambiente() {
        char modelo[] = "/tmp/uvo-bench-conversas-XXXXXX";
        raiz = ::mkdtemp(modelo);
        ::setenv("HOME", (raiz / "casa").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", raiz.c_str(), 1);
        transcript = gerar_transcript(raiz / "casa", 200u << 20);
        tamanho = fs::file_size(transcript);
        cat_ms(transcript);  // o arquivo no cache de páginas antes de qualquer medida
    }
    ~Ambiente() {
        std::error_code ec;
        fs::remove_all(raiz, ec);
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
            itens += l->itens.size();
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

BENCHMARK(BM_LerConversaAoLadoDeCat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VarreduraAoLadoDeCat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AnaliseSimdjsonAoLadoDeNlohmann)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
