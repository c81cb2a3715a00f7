// A primeira leitura de uma conversa na página do programa inteiro (Xvfb + WebKitWebDriver): um
// transcript denso de ~200 MB na pasta da conta, e a página chama `ler_conversa` sem `desde` (a
// janela do fim). Mede, do pedido enviado ao resultado lido:
//   - a leitura de uma vez (a janela de 4 MiB inteira numa resposta);
//   - a leitura como a conversa faz: o fim primeiro (`janela` pequena) e, em seguida, o que vem
//     antes dele (`ate`), com o tempo até o fim estar pronto e até o resto chegar;
// ao lado de `tail -c 4194304` do mesmo arquivo para o /dev/null num processo novo, na mesma rodada.
// A primeira volta de cada medida é a primeira chamada do processo (página e programa novos).
// Precisa do uvo-p3 construído ao lado: ninja uvo-p3 conversa_na_pagina_bench && build/bench/conversa_na_pagina_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include <fstream>
#include <thread>

#include "apoio/janela_real.hpp"
#include "transcripts_gerados.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kJanela = 4194304;

fs::path pasta_de_construcao() {
    auto exe = plataforma::caminho_do_programa();
    return exe ? exe->parent_path().parent_path() : fs::path(".");
}

struct Ambiente {
    std::unique_ptr<JanelaReal> janela;
    fs::path transcript;
};

Ambiente& ambiente() {
    static Ambiente a = [] {
        Ambiente r;
        OpcoesDaJanela o;
        o.programa = pasta_de_construcao() / "uvo-p3";
        r.janela = std::make_unique<JanelaReal>(o);
        r.janela->prazo_dos_scripts(std::chrono::minutes(2));
        r.transcript = uvo::medidas::gerar_transcript_denso(r.janela->casa().casa(), 200u << 20);
        for (int i = 0; i < 600 && r.janela->pronta() && r.janela->registro().find(" tela pronta · ") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return r;
    }();
    return a;
}

// `tail -c` da janela para o /dev/null, num processo novo: ms.
double tail_ms(const fs::path& arquivo) {
    plataforma::Comando cmd;
    cmd.programa = "/usr/bin/tail";
    cmd.argumentos = {"-c", std::to_string(kJanela), arquivo.string()};
    cmd.saida = plataforma::Fluxo::nulo;
    cmd.erro = plataforma::Fluxo::nulo;
    const auto t = std::chrono::steady_clock::now();
    auto p = plataforma::Processo::iniciar(cmd);
    if (!p) return 0;
    (void)p->esperar();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

std::string aspas(const std::string& s) { return escrever_compacto(Json(s)); }

// Uma chamada só, sem `desde`: a janela inteira.
std::string script_de_uma_vez(const fs::path& t) {
    return R"(
      const cb = arguments[arguments.length - 1];
      (async () => {
        const t0 = performance.now();
        const r = await window.__uvo.invocar('ler_conversa', {transcript: )" + aspas(t.string()) + R"(});
        const ms = performance.now() - t0;
        cb({ms, itens: r.itens.length});
      })().catch((e) => cb({erro: String(e)}));
    )";
}

// Como a conversa lê: o fim primeiro, depois o que vem antes dele até completar a janela.
std::string script_fim_primeiro(const fs::path& t) {
    return R"(
      const cb = arguments[arguments.length - 1];
      (async () => {
        const { conversa: c } = await globalThis.__uvoTeste.sob_demanda.carregar_painel('conversa');
        const t0 = performance.now();
        const fim = await window.__uvo.invocar('ler_conversa', {transcript: )" + aspas(t.string()) +
           R"(, janela: c.JANELA_DO_FIM_PRIMEIRO});
        const ms = performance.now() - t0;
        let itens = fim.itens.length;
        if (fim.cortada) {
          const antes = await window.__uvo.invocar('ler_conversa', {transcript: )" + aspas(t.string()) +
           R"(, janela: c.JANELA_DE_TRAS, ate: fim.inicio});
          itens += antes.itens.length;
        }
        cb({ms, total: performance.now() - t0, itens});
      })().catch((e) => cb({erro: String(e)}));
    )";
}

void medir(benchmark::State& state, bool fim_primeiro) {
    auto& a = ambiente();
    if (!a.janela->pronta()) {
        state.SkipWithError(a.janela->erro().c_str());
        return;
    }
    double primeira = -1, soma = 0, soma_total = 0, soma_tail = 0, itens = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        soma_tail += tail_ms(a.transcript);
        auto v = a.janela->executar_assincrono(fim_primeiro ? script_fim_primeiro(a.transcript) : script_de_uma_vez(a.transcript));
        if (!v.contains("ms")) {
            state.SkipWithError(v.dump().c_str());
            return;
        }
        const double ms = v["ms"].get<double>();
        if (primeira < 0) primeira = ms;
        soma += ms;
        soma_total += v.value("total", ms);
        itens = v["itens"].get<double>();
        state.SetIterationTime(ms / 1000.0);
        ++n;
    }
    if (n == 0) return;
    const double tail = soma_tail / static_cast<double>(n);
    state.counters["pagina_ms"] = soma / static_cast<double>(n);
    state.counters["primeira_ms"] = primeira;
    state.counters["tail_ms"] = tail;
    state.counters["razao"] = tail > 0 ? soma / static_cast<double>(n) / tail : 0;
    state.counters["ate_o_resto_ms"] = soma_total / static_cast<double>(n);
    state.counters["itens"] = itens;
}

void BM_LerConversaNaPaginaDeUmaVez(benchmark::State& state) { medir(state, false); }
void BM_LerConversaNaPaginaFimPrimeiro(benchmark::State& state) { medir(state, true); }

}  // namespace

BENCHMARK(BM_LerConversaNaPaginaFimPrimeiro)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LerConversaNaPaginaDeUmaVez)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
