// O .claude.json grande (120 MiB de arranjos vazios no histórico de um projeto, abaixo do teto de
// 128 MiB) lido como os detalhes e a confiança o leem, ao lado de só ler os bytes do arquivo (o
// mínimo de qualquer leitura) e da árvore inteira que se montava antes. Cada medida roda num
// filho: mib_a_mais é VmHWM − VmRSS dele em volta da leitura; razao é isso sobre o da referência.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "apoio/memoria.hpp"
#include "comum/estado_lido.hpp"
#include "comum/json.hpp"
#include "lib/contas/contas.hpp"

namespace {

namespace fs = std::filesystem;

fs::path casa() {
    static fs::path p = [] {
        fs::path d = fs::temp_directory_path() / ("uvo-bench-estado-" + std::to_string(getpid()));
        fs::create_directories(d / ".claude");
        ::setenv("HOME", d.c_str(), 1);
        std::ofstream f(d / ".claude.json", std::ios::binary);
        f << R"({"oauthAccount":{"emailAddress":"eu@x.com"},"projects":{"/p":{"history":[)";
        std::string bloco;
        for (int i = 0; i < (1 << 18); ++i) bloco += "[],";
        for (int i = 0; i < 160; ++i) f << bloco;
        f << R"([]],"hasTrustDialogAccepted":true}},"remoteDialogSeen":true})";
        return d;
    }();
    return p;
}

// A memória a mais (MiB) e o tempo (ms) de `trabalho` num filho; -1 quando o filho falha.
std::pair<double, double> no_filho(const std::function<bool()>& trabalho) {
    int cano[2];
    if (::pipe(cano) != 0) return {-1, -1};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(cano[0]);
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const auto base = uvo::teste::memoria_do_processo("VmRSS");
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = trabalho();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        const double mib = static_cast<double>(uvo::teste::memoria_do_processo("VmHWM") - base) / (1 << 20);
        const double r[2] = {ok ? mib : -1, ms};
        (void)!::write(cano[1], r, sizeof r);
        ::_exit(0);
    }
    ::close(cano[1]);
    double r[2] = {-1, -1};
    if (::read(cano[0], r, sizeof r) != static_cast<ssize_t>(sizeof r)) r[0] = r[1] = -1;
    ::close(cano[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    return {r[0], r[1]};
}

bool so_os_bytes() {
    auto t = uvo::ler_estado(casa() / ".claude.json", uvo::kTetoDoEstadoDoClaude);
    return t && t->size() > (100u << 20);
}

bool selecionado() {
    const auto d = uvo::contas::contas_detalhe();
    return !d.empty() && d[0].email == "eu@x.com" && uvo::contas::projetos_confiados_no_claude(std::nullopt).size() == 1;
}

bool arvore_inteira() {
    auto t = uvo::ler_estado(casa() / ".claude.json", uvo::kTetoDoEstadoDoClaude);
    if (!t) return false;
    auto v = uvo::ler_json(*t);
    return v && v->is_object();
}

void medir(benchmark::State& estado, bool (*trabalho)()) {
    (void)casa();
    for (auto _ : estado) {
        const auto base = no_filho(so_os_bytes);
        const auto medida = no_filho(trabalho);
        estado.counters["mib_base"] = base.first;
        estado.counters["mib_a_mais"] = medida.first;
        estado.counters["razao"] = base.first > 0 ? medida.first / base.first : -1;
        estado.counters["ms"] = medida.second;
        estado.counters["ms_base"] = base.second;
    }
}

void Selecionado(benchmark::State& e) { medir(e, selecionado); }
void ArvoreInteira(benchmark::State& e) { medir(e, arvore_inteira); }

}  // namespace

BENCHMARK(Selecionado)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ArvoreInteira)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::error_code ec;
    fs::remove_all(casa(), ec);
    return 0;
}
