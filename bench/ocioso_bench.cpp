// O custo da janela parada: o tempo de CPU dos processos da página (WebKitWebProcess) em 15 s sem
// nada acontecer, lido do /proc, no uvo-p3 de verdade numa tela virtual (Xvfb) com uma sessão
// aberta (o falso claude, pronta) e o campo do composer com o foco (um clique nele, como a pessoa
// que lê a conversa com o cursor no campo), e também sem foco no campo. A referência, na mesma
// rodada e no mesmo tamanho de janela: uma janela WebKitGTK simples (o MiniBrowser do próprio
// WebKitGTK) com uma página de uma textarea com o foco. Contadores: % de um núcleo de cada lado
// (medianas) e razao (programa com foco ÷ textarea simples). UVO_OCIOSO_PROGRAMA=/caminho/do/uvo-p3
// mede outro programa; UVO_OCIOSO_RODADAS muda as rodadas (3); UVO_OCIOSO_S a janela de medida (15).
// Precisa do uvo-p3 e do falso claude construídos: ninja uvo-p3 falso-claude ocioso_bench && build/bench/ocioso_bench
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "apoio/janela_real.hpp"
#include "apoio/pagina.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;

namespace {

const fs::path kMiniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
constexpr int kLargura = 1280, kAltura = 800;

fs::path programa() {
    if (const char* p = std::getenv("UVO_OCIOSO_PROGRAMA"); p && *p) return p;
    return fs::path(UVO_BINARIOS) / "uvo-p3";
}

int numero(const char* nome, int padrao) {
    const char* n = std::getenv(nome);
    const int v = n ? std::atoi(n) : 0;
    return v > 0 ? v : padrao;
}

// Tiques de CPU (usuário + sistema) dos WebKitWebProcess descendentes de `raiz`.
long long tiques_da_pagina(int raiz) {
    std::map<int, int> pai;
    std::map<int, std::string> nome;
    std::map<int, long long> tiques;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string n = e.path().filename().string();
        if (n.empty() || !std::all_of(n.begin(), n.end(), ::isdigit)) continue;
        const std::string stat = ler_tudo(e.path() / "stat");
        const auto a = stat.find('('), f = stat.rfind(')');
        if (a == std::string::npos || f == std::string::npos) continue;
        char estado = 0;
        int ppid = 0;
        unsigned long long ut = 0, st = 0;
        // Depois do nome: estado, ppid, e os campos 14 e 15 (utime, stime).
        if (std::sscanf(stat.c_str() + f + 1, " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &estado, &ppid, &ut,
                        &st) != 4)
            continue;
        const int pid = std::stoi(n);
        pai[pid] = ppid;
        nome[pid] = stat.substr(a + 1, f - a - 1);
        tiques[pid] = static_cast<long long>(ut + st);
    }
    long long soma = 0;
    for (const auto& [pid, t] : tiques) {
        if (!nome[pid].starts_with("WebKitWebProces")) continue;
        for (int p = pai[pid], passos = 0; p > 1 && passos < 16; p = pai[p], ++passos) {
            if (p == raiz) {
                soma += t;
                break;
            }
        }
    }
    return soma;
}

// % de um núcleo dos processos da página durante `segundos`.
double uso(int raiz, int segundos) {
    const long long t0 = tiques_da_pagina(raiz);
    const auto r0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(segundos));
    const long long t1 = tiques_da_pagina(raiz);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - r0).count();
    return 100.0 * static_cast<double>(t1 - t0) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / s;
}

struct Programa {
    double focado = -1, sem_foco = -1;
};

Programa medir_programa(int segundos) {
    CasaTemporaria casa;
    const fs::path projeto = casa.casa() / "projeto";
    fs::create_directories(projeto);
    gravar(casa.casa() / ".claude" / ".credentials.json", R"({"claudeAiOauth":{}})");
    gravar(casa.casa() / ".claude.json",
           escrever_compacto(Json{{"projects", {{projeto.string(), {{"hasTrustDialogAccepted", true}}}}}}));
    OpcoesDaJanela o;
    o.programa = programa();
    o.casa = &casa;
    o.ambiente = {{"UVO_P3_CLAUDE", (fs::path(UVO_BINARIOS) / "tests" / "falso-claude").string()}};
    JanelaReal j(o);
    if (!j.pronta()) return {};
    for (int i = 0; i < 600 && j.registro().find(" tela pronta · ") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)j.redimensionar(kLargura, kAltura);
    // Uma sessão pronta e mostrada (a que o começo abre, ou uma nova).
    const std::string pronta = "const s = tela.selecionada; return !!s && s.tipo === 'claude' && s.estado === 'pronta';";
    if (!verdadeiro(na_pagina(j, pronta))) {
        (void)na_pagina(j, "T.abertura.abrir_sessao('claude', 'principal', " + texto_js(projeto.string()) + "); return true;");
        if (!verdadeiro(esperar_na_pagina(j, pronta))) return {};
    }
    const auto pid = pid_do_programa(j);
    if (!pid) return {};
    if (!j.clicar("#capa-campo").empty()) return {};
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Programa r;
    r.focado = uso(*pid, segundos);
    (void)na_pagina(j, "document.activeElement?.blur(); return true;");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    r.sem_foco = uso(*pid, segundos);
    return r;
}

double medir_simples(int segundos) {
    OpcoesDaJanela o;
    o.programa = kMiniBrowser;
    o.argumentos = {"--automation"};
    JanelaReal j(o);
    if (!j.pronta()) return -1;
    (void)j.redimensionar(kLargura, kAltura);
    if (!j.navegar("data:text/html,<!doctype html><textarea id=t rows=4 cols=60></textarea>")) return -1;
    if (!j.clicar("#t").empty()) return -1;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto pid = pid_do_programa(j, "MiniBrowser");
    return pid ? uso(*pid, segundos) : -1;
}

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_JanelaParada(benchmark::State& state) {
    const int segundos = numero("UVO_OCIOSO_S", 15);
    std::vector<double> focado, sem_foco, simples;
    for (auto _ : state) {
        const double s = medir_simples(segundos);
        const Programa p = medir_programa(segundos);
        if (s < 0 || p.focado < 0) {
            state.SkipWithError("uma das janelas não abriu");
            return;
        }
        std::fprintf(stderr, "rodada %zu: textarea simples %.2f%% · programa com foco %.2f%%, sem foco %.2f%%\n",
                     focado.size() + 1, s, p.focado, p.sem_foco);
        simples.push_back(s);
        focado.push_back(p.focado);
        sem_foco.push_back(p.sem_foco);
        state.SetIterationTime(p.focado);
    }
    const double f = mediana(focado), s = mediana(simples);
    state.counters["focado_pct"] = f;
    state.counters["sem_foco_pct"] = mediana(sem_foco);
    state.counters["simples_pct"] = s;
    state.counters["razao"] = s > 0 ? f / s : 0;
}

}  // namespace

BENCHMARK(BM_JanelaParada)->Iterations(numero("UVO_OCIOSO_RODADAS", 3))->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
