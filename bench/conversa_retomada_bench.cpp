// Uma conversa longa retomada na janela de verdade (Xvfb + WebKitWebDriver, o `ler_conversa` do
// programa): um transcript de 5 MiB, mostrado numa sessão
// nova como a retomada do Histórico a mostra. Mede, do pedido à página:
//   - primeira_ms: até o primeiro quadro pintado com o fim da conversa na tela;
//   - tudo_ms: até o que vem antes do fim ter entrado inteiro;
//   - parada_ms: o maior intervalo em que a página não atendeu (um relógio de setTimeout(0)
//     que anota a distância entre uma volta e a seguinte, do pedido até tudo entrar).
// A referência, na mesma página e na mesma rodada: o mesmo número de itens como `div` simples com
// o texto de cada um, postos de uma vez na mesma área e pintados (primeira e parada da referência).
// Três transcripts: a mistura de uma sessão de trabalho, um denso de itens curtos e uma vez só de
// milhares de ferramentas. Medianas. UVO_RETOMADA_PROGRAMA=/caminho/do/uvo-p3
// mede outro programa (a versão de antes, para comparar); UVO_RETOMADA_RODADAS muda as rodadas (5);
// UVO_RETOMADA_TRACO=1 mostra, por rodada, as paradas acima de 25 ms e os pedidos ao lado nativo.
// Precisa do uvo-p3 construído ao lado: ninja uvo-p3 conversa_retomada_bench && build/bench/conversa_retomada_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "apoio/janela_real.hpp"
#include "transcripts_gerados.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;

namespace {

fs::path programa() {
    if (const char* p = std::getenv("UVO_RETOMADA_PROGRAMA"); p && *p) return p;
    auto exe = plataforma::caminho_do_programa();
    return (exe ? exe->parent_path().parent_path() : fs::path(".")) / "uvo-p3";
}

int rodadas() {
    const char* n = std::getenv("UVO_RETOMADA_RODADAS");
    const int v = n ? std::atoi(n) : 0;
    return v > 0 ? v : 5;
}

std::string aspas(const std::string& s) { return escrever_compacto(Json(s)); }

// Uma rodada: a conversa numa sessão nova (mostrada), depois a referência. Devolve as medidas.
std::string script_da_rodada(const fs::path& t) {
    return R"(
      const cb = arguments[arguments.length - 1];
      (async () => {
        const T = globalThis.__uvoTeste;
        await T.sob_demanda.carregar_painel('conversa');
        const quadro = () => new Promise((ok) => requestAnimationFrame(() => ok()));
        // O relógio das paradas: a maior distância entre duas voltas seguidas.
        let maior = 0, maiorEm = 0, ligado = true, ultima = performance.now(), t0 = 0;
        // O rastro (UVO_RETOMADA_TRACO): as paradas acima de 25 ms e os pedidos ao lado nativo.
        const paradas = [], pedidos = [];
        const invocarOriginal = window.__uvo.invocar;
        window.__uvo.invocar = async (nome, args) => {
          const a = performance.now() - t0;
          try { return await invocarOriginal(nome, args); } finally { pedidos.push([nome, args && args.janela, Math.round(a), Math.round(performance.now() - t0)]); }
        };
        const volta = () => {
          const agora = performance.now();
          if (agora - ultima > maior) {
            maior = agora - ultima;
            maiorEm = agora - t0;
          }
          if (t0 && agora - ultima > 25 && paradas.length < 60) paradas.push([Math.round(ultima - t0), Math.round(agora - ultima)]);
          ultima = agora;
          if (ligado) setTimeout(volta, 0);
        };
        setTimeout(volta, 0);
        // Uma sessão como a retomada a cria, já com o transcript (a versão de antes só lia por ele).
        const s = T.sessoes.nova_sessao({ tipo: 'claude', conta: 'principal', cwd: '/home/ana/proj',
          retomada: { sessao: 'grande', transcript: )" + aspas(t.string()) + R"( }, canal: T.canal_fluxo.novo_canal() });
        s.id = 9000 + T.tela.sessoes.length;
        s.capa = false;
        s.estado = 'pronta';
        s.canal.pronto = true;
        s.transcript = )" + aspas(t.string()) + R"(;
        T.tela.sessoes.push(s);
        T.tela.porId.set(s.id, s);
        t0 = performance.now();
        T.abertura.mostrar_sessao(s);
        let primeira = -1;
        for (let i = 0; i < 120000; i++) {
          await quadro();
          const c = s.conversa;
          if (primeira < 0 && c && c.fim !== null && c.el.querySelector('.passo, .msg-pedido')) {
            await quadro();
            primeira = performance.now() - t0;
          }
          // Tudo entrou: a leitura de trás chegou e o que ela montou perto da parte vista acabou
          // (a versão de antes desenhava tudo de uma vez, sem fila).
          const quieta = c && !c.lendo && c.el.querySelector('.conversa-cortada') && (!c.tras || (!c.tras.fila.length && !c.tras.correndo));
          if (primeira >= 0 && quieta) break;
        }
        for (let i = 0; i < 20; i++) await quadro();
        const tudo = performance.now() - t0;
        // A área da conversa mostrada (a de cada sessão só recebe o id quando ela é desenhada).
        const area = document.getElementById('conversa');
        window.__uvo.invocar = invocarOriginal;
        const parada = maior, paradaEm = maiorEm;
        const lista = s.conversa.el;
        const nos = lista.getElementsByTagName('*').length;
        // Os itens das duas leituras (o fim e o de trás), como a conversa os pediu.
        const { conversa: C } = T;
        const caminho = )" + aspas(t.string()) + R"(;
        const fim = await window.__uvo.invocar('ler_conversa', { transcript: caminho, desde: null, janela: C.JANELA_DO_FIM_PRIMEIRO });
        const tras = await window.__uvo.invocar('ler_conversa', { transcript: caminho, desde: null, janela: C.JANELA_DE_TRAS, ate: fim.inicio });
        const itens = [...tras.itens, ...fim.itens].filter((x) => x.tipo !== 'resultado');
        const noFim = area.scrollHeight - area.scrollTop - area.clientHeight < 60;
        // A referência: os mesmos itens como div simples com o texto de cada um, na mesma área.
        const textos = itens.map((x) => String(x.texto ?? JSON.stringify(x.entrada ?? x.tipo)).slice(0, 400));
        const guardada = [...area.childNodes];
        area.replaceChildren();
        await quadro();
        await quadro();
        maior = 0;
        ultima = performance.now();
        const r0 = performance.now();
        const ref = document.createElement('div');
        for (const x of textos) {
          const d = document.createElement('div');
          d.textContent = x;
          ref.appendChild(d);
        }
        area.appendChild(ref);
        area.scrollTop = area.scrollHeight;
        await quadro();
        await quadro();
        const refPrimeira = performance.now() - r0;
        await new Promise((ok) => setTimeout(ok, 50));
        const refParada = maior;
        ligado = false;
        area.replaceChildren(...guardada);
        lista.replaceChildren();
        cb({ paradas, pedidos, primeira, tudo, parada, paradaEm, itens: itens.length, nos, noFim, refPrimeira, refParada });
      })().catch((e) => cb({ erro: String(e && e.stack || e) }));
    )";
}

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_RetomarConversaDe5MiB(benchmark::State& state) {
    OpcoesDaJanela o;
    o.programa = programa();
    auto janela = std::make_unique<JanelaReal>(o);
    if (!janela->pronta()) {
        state.SkipWithError(janela->erro().c_str());
        return;
    }
    janela->prazo_dos_scripts(std::chrono::minutes(3));
    // 0: a mistura de uma sessão de trabalho (textos e edições longos); 1: muitos itens curtos
    // (pedidos, respostas e Bash com saída), o caso de mais elementos nos mesmos 4 MiB; 2: uma vez só,
    // um pedido seguido de milhares de ferramentas (o claude trabalhando sozinho por horas).
    const auto caso = state.range(0);
    state.SetLabel(caso == 1 ? "denso" : caso == 2 ? "uma vez" : "mistura");
    const fs::path t = caso == 1 ? uvo::medidas::gerar_transcript_denso(janela->casa().casa(), 5u << 20)
                       : caso == 2 ? uvo::medidas::gerar_transcript_uma_vez(janela->casa().casa(), 5u << 20)
                                   : uvo::medidas::gerar_transcript(janela->casa().casa(), 5u << 20);
    for (int i = 0; i < 600 && janela->registro().find(" tela pronta · ") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A pessoa leva mais que isto para abrir o Histórico e escolher a conversa: o que a página faz
    // logo depois da primeira tela (o pedaço da conversa chegando) não entra na medida.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::vector<double> primeira, tudo, parada, refPrimeira, refParada;
    double itens = 0, nos = 0, noFim = 1;
    for (auto _ : state) {
        auto v = janela->executar_assincrono(script_da_rodada(t));
        if (!v.contains("primeira")) {
            state.SkipWithError(v.dump().c_str());
            return;
        }
        primeira.push_back(v["primeira"].get<double>());
        tudo.push_back(v["tudo"].get<double>());
        parada.push_back(v["parada"].get<double>());
        refPrimeira.push_back(v["refPrimeira"].get<double>());
        refParada.push_back(v["refParada"].get<double>());
        itens = v["itens"].get<double>();
        std::fprintf(stderr, "rodada %zu: primeira %.0f ms, tudo %.0f ms, parada %.0f ms (terminou em %.0f ms); referência %.0f ms, parada %.0f ms\n",
                     primeira.size(), primeira.back(), tudo.back(), parada.back(), v["paradaEm"].get<double>(), refPrimeira.back(),
                     refParada.back());
        if (std::getenv("UVO_RETOMADA_TRACO"))
            std::fprintf(stderr, "  paradas [início, ms] %s\n  pedidos [nome, janela, de, até] %s\n", v["paradas"].dump().c_str(), v["pedidos"].dump().c_str());
        nos = v["nos"].get<double>();
        noFim = std::min(noFim, v["noFim"].get<bool>() ? 1.0 : 0.0);
        state.SetIterationTime(v["primeira"].get<double>() / 1000.0);
    }
    const double p = mediana(primeira), rp = mediana(refPrimeira), pa = mediana(parada), rpa = mediana(refParada);
    state.counters["primeira_ms"] = p;
    state.counters["tudo_ms"] = mediana(tudo);
    state.counters["parada_ms"] = pa;
    state.counters["parada_max_ms"] = *std::max_element(parada.begin(), parada.end());
    state.counters["ref_primeira_ms"] = rp;
    state.counters["ref_parada_ms"] = rpa;
    state.counters["razao_primeira"] = rp > 0 ? p / rp : 0;
    state.counters["razao_parada"] = rpa > 0 ? pa / rpa : 0;
    state.counters["itens"] = itens;
    state.counters["nos"] = nos;
    state.counters["no_fim"] = noFim;
}

}  // namespace

BENCHMARK(BM_RetomarConversaDe5MiB)->Arg(0)->Arg(1)->Arg(2)->Iterations(rodadas())->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
