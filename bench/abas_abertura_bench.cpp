// O custo de abrir e de fechar uma aba de terminal (`sh` num pty, até o `abrir` voltar; do
// `fechar` ao "aba-fim"), com o filho debaixo do guardião e direto, e o custo só de iniciar e
// colher o executável do guardião, ao lado do de iniciar o próprio uvo-p3 (que carrega GTK e
// WebKit antes de qualquer coisa) e o de um /bin/true. As formas comparadas se alternam na mesma
// rodada: numa máquina ocupada, a carga pesa igual em todas.
//
//   ninja -C <build> abas_abertura_bench && <build>/bench/abas_abertura_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/abas/abas.hpp"
#include "plataforma/arvore.hpp"
#include "plataforma/processo.hpp"

namespace fs = std::filesystem;
using namespace uvo;
using namespace std::chrono_literals;

namespace {

class CanalQueDescarta : public CanalDeBytes {
public:
    std::expected<void, std::string> enviar(std::string) override { return {}; }
};

class EventosDeFim : public Emissor {
public:
    std::expected<void, std::string> emitir(std::string_view nome, std::string_view) override {
        if (nome == "aba-fim") {
            std::lock_guard lk(m);
            ++fins;
            cv.notify_all();
        }
        return {};
    }
    void esperar(int quantos) {
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return fins >= quantos; });
    }
    std::mutex m;
    std::condition_variable cv;
    int fins = 0;
};

struct Contexto {
    explicit Contexto(bool com_guardiao) {
        if (com_guardiao) ctx.guardiao = [] { return plataforma::guardiao_ao_lado_de(fs::path(UVO_BINARIOS) / "uvo-p3"); };
        else ctx.guardiao = [] { return std::expected<fs::path, std::string>(std::unexpected(std::string("sem guardião"))); };
        ctx.abas = std::make_shared<abas::Abas>();
        ctx.saida = std::make_shared<abas::Saida>();
        ctx.saida->ligar(std::make_shared<CanalQueDescarta>());
        ctx.emissor = eventos;
        ctx.cwd_padrao = fs::temp_directory_path().string();
        quadros = std::thread([s = ctx.saida] { s->juntar_saida(); });
    }
    ~Contexto() {
        abas::encerrar_todas_as_abas(*ctx.abas);
        ctx.saida->parar();
        quadros.join();
    }
    std::shared_ptr<EventosDeFim> eventos = std::make_shared<EventosDeFim>();
    abas::ContextoDasAbas ctx;
    std::thread quadros;
};

abas::PedidoAba pedido_sh() {
    abas::PedidoAba p;
    p.tipo = "shell";
    p.perfil = "sh";
    p.cols = 80;
    p.rows = 24;
    return p;
}

double mediana(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double desde(std::chrono::steady_clock::time_point inicio) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - inicio).count();
}

// As duas formas alternadas na mesma rodada (a carga da máquina pesa igual nas duas): abrir um
// terminal (até o `abrir` voltar) e fechar um terminal com um trabalho em segundo plano (do
// `fechar` ao "aba-fim"). Contadores: as medianas, em microssegundos.
void BM_AbrirEFecharAbaDeTerminal(benchmark::State& state) {
    Contexto direto(false), guardado(true);
    int fins[2] = {0, 0};
    std::vector<double> abrir[2], fechar[2];
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            Contexto& c = k == 0 ? direto : guardado;
            auto inicio = std::chrono::steady_clock::now();
            auto aberta = abas::abrir(c.ctx, pedido_sh());
            abrir[k].push_back(desde(inicio));
            if (!aberta) {
                state.SkipWithError(aberta.error().c_str());
                return;
            }
            // A cada quatro, um trabalho em segundo plano que o fim da aba tem de achar.
            if (abrir[k].size() % 4 == 0) {
                (void)abas::escrever(*c.ctx.abas, aberta->id, "sleep 1000 & echo x\n");
                std::this_thread::sleep_for(30ms);
            }
            inicio = std::chrono::steady_clock::now();
            (void)abas::fechar(*c.ctx.abas, aberta->id);
            c.eventos->esperar(++fins[k]);
            fechar[k].push_back(desde(inicio));
        }
    }
    state.counters["abrir_direto_us"] = mediana(abrir[0]);
    state.counters["abrir_guardiao_us"] = mediana(abrir[1]);
    state.counters["fechar_direto_us"] = mediana(fechar[0]);
    state.counters["fechar_guardiao_us"] = mediana(fechar[1]);
}
BENCHMARK(BM_AbrirEFecharAbaDeTerminal)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

// Iniciar e colher um executável que sai logo, alternados: /bin/true, o guardião (sem o cano de
// controle ele só avisa e sai) e o uvo-p3 --versao (as bibliotecas dele carregadas e iniciadas,
// como pagava o guardião que era o próprio programa). Contadores: as medianas, em microssegundos.
void BM_IniciarExecutavel(benchmark::State& state) {
    plataforma::Comando c[3];
    c[0].programa = "/bin/true";
    c[1].programa = fs::path(UVO_BINARIOS) / "uvo-p3-guardiao";
    c[2].programa = fs::path(UVO_BINARIOS) / "uvo-p3";
    c[2].argumentos = {"--versao"};
    std::vector<double> t[3];
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            auto inicio = std::chrono::steady_clock::now();
            auto p = plataforma::Processo::iniciar(c[k]);
            if (!p) {
                state.SkipWithError(p.error().c_str());
                return;
            }
            (void)p->esperar();
            t[k].push_back(desde(inicio));
        }
    }
    state.counters["true_us"] = mediana(t[0]);
    state.counters["guardiao_us"] = mediana(t[1]);
    state.counters["uvo_p3_us"] = mediana(t[2]);
}
BENCHMARK(BM_IniciarExecutavel)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
