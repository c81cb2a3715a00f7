// O custo de abrir e de fechar uma aba de terminal (`sh` num pty, até o `abrir` voltar; do
// `fechar` ao "aba-fim"), com o filho debaixo do guardião e direto, e o custo só de iniciar e
// colher o executável do guardião, ao lado do de iniciar o próprio uvo-p3 (que carrega GTK e
// WebKit antes de qualquer coisa) e o de um /bin/true.
//
//   ninja -C <build> abas_abertura_bench && <build>/bench/abas_abertura_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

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

// Arg 0: direto; 1: debaixo do guardião.
void BM_AbrirAbaDeTerminal(benchmark::State& state) {
    Contexto c(state.range(0) == 1);
    int fins = 0;
    for (auto _ : state) {
        auto inicio = std::chrono::steady_clock::now();
        auto aberta = abas::abrir(c.ctx, pedido_sh());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count());
        if (!aberta) {
            state.SkipWithError(aberta.error().c_str());
            break;
        }
        (void)abas::fechar(*c.ctx.abas, aberta->id);
        c.eventos->esperar(++fins);
    }
}
BENCHMARK(BM_AbrirAbaDeTerminal)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(200)->UseManualTime();

// Do `fechar` ao "aba-fim" de um terminal com um trabalho em segundo plano.
void BM_FecharAbaDeTerminal(benchmark::State& state) {
    Contexto c(state.range(0) == 1);
    int fins = 0;
    for (auto _ : state) {
        auto aberta = abas::abrir(c.ctx, pedido_sh());
        if (!aberta) {
            state.SkipWithError(aberta.error().c_str());
            break;
        }
        (void)abas::escrever(*c.ctx.abas, aberta->id, "sleep 1000 &\n");
        std::this_thread::sleep_for(30ms);
        auto inicio = std::chrono::steady_clock::now();
        (void)abas::fechar(*c.ctx.abas, aberta->id);
        c.eventos->esperar(++fins);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count());
    }
}
BENCHMARK(BM_FecharAbaDeTerminal)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(50)->UseManualTime();

// Iniciar e colher um executável que sai logo: 0 /bin/true, 1 o guardião (sem o cano de controle
// ele só avisa e sai), 2 o uvo-p3 --versao (as bibliotecas dele carregadas e iniciadas).
void BM_IniciarExecutavel(benchmark::State& state) {
    plataforma::Comando c;
    switch (state.range(0)) {
        case 0: c.programa = "/bin/true"; break;
        case 1: c.programa = fs::path(UVO_BINARIOS) / "uvo-p3-guardiao"; break;
        default:
            c.programa = fs::path(UVO_BINARIOS) / "uvo-p3";
            c.argumentos = {"--versao"};
    }
    for (auto _ : state) {
        auto p = plataforma::Processo::iniciar(c);
        if (!p) {
            state.SkipWithError(p.error().c_str());
            break;
        }
        (void)p->esperar();
    }
}
BENCHMARK(BM_IniciarExecutavel)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
