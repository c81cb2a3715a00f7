// O começo do programa inteiro até a linha de pronto da página, ao lado de uma janela WebKitGTK
// simples (o MiniBrowser do próprio WebKitGTK) com about:blank, na mesma rodada. Os dois são
// abertos pelo WebKitWebDriver numa tela virtual: o relógio corre do pedido de sessão nova (o
// driver inicia o programa) até a página pronta — para o MiniBrowser, about:blank carregado na
// página (document.readyState "complete"); para o uvo-p3, a linha " tela pronta · " no registro.
// A sessão do driver volta assim que a vista existe, antes de o processo da página subir: só a
// sessão não é uma janela com página. Contadores: ms de cada lado (medianas), razao (programa ÷
// simples) e, para comparar com medidas antigas, simples_sessao_ms e razao_sessao (o simples só
// até a sessão aberta). Para comparar duas versões na mesma rodada,
// UVO_INICIO_OUTRO=/caminho/do/outro/uvo-p3 o abre também, intercalado e cada rodada numa ordem
// (um depois do simples numa, o outro na seguinte: nenhum dos dois fica sempre na mesma posição),
// com outro_ms, razao_outro e os mínimos de cada lado (*_min_ms); UVO_INICIO_RODADAS muda o
// número de rodadas (5).
// Precisa do uvo-p3 construído ao lado: ninja uvo-p3 inicio_bench && build/bench/inicio_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <vector>

#include <fstream>
#include <thread>

#include "apoio/janela_real.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;

namespace {

const fs::path kMiniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

fs::path pasta_de_construcao() {
    auto exe = plataforma::caminho_do_programa();
    return exe ? exe->parent_path().parent_path() : fs::path(".");
}

// ms do pedido de sessão até a página pronta; < 0 quando não abriu.
double programa_ms(const fs::path& programa) {
    OpcoesDaJanela o;
    o.programa = programa;
    JanelaReal j(o);
    if (!j.pronta()) return -1;
    const auto fim_da_sessao = std::chrono::steady_clock::now();
    for (int i = 0; i < 6000 && j.registro().find(" tela pronta · ") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double espera = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - fim_da_sessao).count();
    return static_cast<double>(j.tempo_da_sessao().count()) + espera;
}

struct Simples {
    double sessao = -1;    // até a sessão aberta
    double carregada = -1;  // até about:blank carregado
};

Simples simples_ms() {
    OpcoesDaJanela o;
    o.programa = kMiniBrowser;
    o.argumentos = {"--automation"};
    JanelaReal j(o);
    if (!j.pronta()) return {};
    const auto fim_da_sessao = std::chrono::steady_clock::now();
    // O script só roda com o processo da página de pé; antes disso o driver espera a navegação.
    bool carregada = false;
    for (int i = 0; i < 3000 && !carregada; ++i) {
        Json v = j.executar("return document.readyState + ' ' + location.href");
        carregada = v.is_string() && v.get<std::string>() == "complete about:blank";
        if (!carregada) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!carregada) return {};
    const double espera = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - fim_da_sessao).count();
    const double sessao = static_cast<double>(j.tempo_da_sessao().count());
    return {sessao, sessao + espera};
}

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_InicioAteAPaginaPronta(benchmark::State& state) {
    std::vector<double> programa, simples, simples_sessao, outro;
    const char* outro_programa = std::getenv("UVO_INICIO_OUTRO");
    for (auto _ : state) {
        // Alternados: a carga da máquina pesa igual em todos.
        const Simples s = simples_ms();
        const bool outro_antes = outro_programa && programa.size() % 2 == 1;
        const double q0 = outro_antes ? programa_ms(outro_programa) : 0;
        const double p = programa_ms(pasta_de_construcao() / "uvo-p3");
        const double q = outro_antes ? q0 : outro_programa ? programa_ms(outro_programa) : 0;
        if (p < 0 || s.carregada < 0 || q < 0) {
            state.SkipWithError("uma das janelas não abriu");
            return;
        }
        programa.push_back(p);
        simples.push_back(s.carregada);
        simples_sessao.push_back(s.sessao);
        if (outro_programa) {
            outro.push_back(q);
            // Cada par na sua rodada, para comparar par a par.
            std::fprintf(stderr, "rodada %zu: simples %.0f programa %.0f outro %.0f (%s primeiro)\n", programa.size(),
                         s.carregada, p, q, outro_antes ? "outro" : "programa");
        }
        state.SetIterationTime(p / 1000.0);
    }
    const double p = mediana(programa), s = mediana(simples);
    state.counters["programa_ms"] = p;
    state.counters["simples_ms"] = s;
    state.counters["razao"] = s > 0 ? p / s : 0;
    const double ss = mediana(simples_sessao);
    state.counters["simples_sessao_ms"] = ss;
    state.counters["razao_sessao"] = ss > 0 ? p / ss : 0;
    if (outro_programa) {
        state.counters["outro_ms"] = mediana(outro);
        state.counters["razao_outro"] = s > 0 ? mediana(outro) / s : 0;
        state.counters["programa_min_ms"] = *std::min_element(programa.begin(), programa.end());
        state.counters["outro_min_ms"] = *std::min_element(outro.begin(), outro.end());
        state.counters["simples_min_ms"] = *std::min_element(simples.begin(), simples.end());
    }
}

int rodadas() {
    const char* n = std::getenv("UVO_INICIO_RODADAS");
    const int v = n ? std::atoi(n) : 0;
    return v > 0 ? v : 5;
}

}  // namespace

BENCHMARK(BM_InicioAteAPaginaPronta)->Iterations(rodadas())->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
