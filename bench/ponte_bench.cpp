// A ponte da página com o programa, medida na janela de verdade (Xvfb + WebKitWebDriver):
//   - ida e volta de comandos: 1000 chamadas seguidas, p50 e p99, ao lado da base (um POST no
//     mesmo esquema que a casca responde sem despachante);
//   - vazão do canal de bytes até a página, em quadros de 64 KiB, ao lado da base (uma resposta
//     inteira de bytes do mesmo tamanho pelo mesmo esquema).
// O relógio da página é de 1 ms: as chamadas vão em sequência com o cabeçalho `x-uvo-medir`, a casca
// (sob automação) marca a chegada de cada uma, e o intervalo entre duas chegadas é uma ida e volta
// inteira vista da página (resposta, a página acordar, o pedido seguinte).
// Precisa do uvo-p3 construído ao lado: ninja uvo-p3 ponte_bench && build/bench/ponte_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <fstream>
#include <thread>

#include "apoio/janela_real.hpp"

using namespace uvo;
using namespace uvo::teste;

namespace {

JanelaReal& janela() {
    static std::unique_ptr<JanelaReal> j = [] {
        OpcoesDaJanela o;
        auto exe = plataforma::caminho_do_programa();
        o.programa = exe ? exe->parent_path().parent_path() / "uvo-p3" : std::filesystem::path("uvo-p3");
        o.argumentos = {"--automacao"};
        return std::make_unique<JanelaReal>(o);
    }();
    return *j;
}

double percentil(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// Script que alterna n chamadas de `caminho` (com o corpo dado) e n da base (/teste/eco), cada uma
// marcada com o seu rótulo, e devolve as marcas de chegada. Alternar tira da comparação a
// deriva da máquina durante a medida.
std::string script_de_ida_e_volta(const std::string& caminho, const std::string& corpo, int n) {
    return R"(
      const cb = arguments[arguments.length - 1];
      (async () => {
        const chamar = (url, corpo, rotulo) => fetch(url, {method: 'POST',
            headers: rotulo ? {'content-type': 'application/json', 'x-uvo-medir': rotulo} : {'content-type': 'application/json'},
            body: corpo}).then(async r => { if (!r.ok) throw await r.text(); return r.json(); });
        const cmd = () => chamar(')" + caminho + "', '" + corpo + R"(', 'cmd');
        const base = () => chamar('/teste/eco', '{}', 'base');
        for (let i = 0; i < 50; i++) { await chamar('/teste/eco', '{}', null); }  // aquecimento
        await chamar('/teste/marcas', '{}', null);
        for (let i = 0; i < )" + std::to_string(n) + R"(; i++) { await base(); await cmd(); }
        await chamar('/teste/eco', '{}', 'fim');
        cb(await chamar('/teste/marcas', '{}', null));
      })().catch(e => cb({erro: String(e)}));
    )";
}

// Cada ida e volta vai da chegada de um pedido à chegada do seguinte; fica com o rótulo do primeiro.
std::vector<double> intervalos(const Json& marcas, const std::string& rotulo) {
    std::vector<double> r;
    for (std::size_t i = 0; i + 1 < marcas.size(); ++i)
        if (marcas[i][1] == rotulo)
            r.push_back(static_cast<double>(marcas[i + 1][0].get<std::int64_t>() - marcas[i][0].get<std::int64_t>()));
    return r;
}

void ida_e_volta(benchmark::State& state, const std::string& caminho, const std::string& corpo) {
    auto& j = janela();
    if (!j.pronta()) {
        state.SkipWithError(j.erro().c_str());
        return;
    }
    for (auto _ : state) {
        auto v = j.executar_assincrono(script_de_ida_e_volta(caminho, corpo, 1000));
        if (!v.is_array()) {
            state.SkipWithError(v.dump().c_str());
            return;
        }
        auto cmd = intervalos(v, "cmd");
        auto base = intervalos(v, "base");
        state.counters["chamadas"] = static_cast<double>(cmd.size());
        state.counters["p50_us"] = percentil(cmd, 0.50);
        state.counters["p99_us"] = percentil(cmd, 0.99);
        state.counters["base_p50_us"] = percentil(base, 0.50);
        state.counters["base_p99_us"] = percentil(base, 0.99);
        state.counters["razao_p50"] = percentil(cmd, 0.50) / percentil(base, 0.50);
        state.counters["razao_p99"] = percentil(cmd, 0.99) / percentil(base, 0.99);
    }
}

// `config`: em linha, na thread principal. `registrar`: tarefa numa piscina, com escrita no registro.
void BM_IdaEVoltaConfig(benchmark::State& state) { ida_e_volta(state, "/ipc/config", "{}"); }
void BM_IdaEVoltaRegistrar(benchmark::State& state) {
    ida_e_volta(state, "/ipc/registrar", "{\\\"linha\\\":\\\"bench: ida e volta\\\"}");
}

void BM_VazaoDoCanal(benchmark::State& state) {
    auto& j = janela();
    if (!j.pronta()) {
        state.SkipWithError(j.erro().c_str());
        return;
    }
    const std::uint32_t quadro = 64 * 1024;
    const std::uint32_t quantos = static_cast<std::uint32_t>(state.range(0));
    const double mb = static_cast<double>(quadro) * quantos / (1024.0 * 1024.0);
    for (auto _ : state) {
        auto v = j.executar_assincrono(R"(
          const cb = arguments[arguments.length - 1];
          (async () => {
            const total = )" + std::to_string(static_cast<std::uint64_t>(quadro) * quantos) + R"(;
            // Base: a mesma quantidade numa resposta só.
            let a = performance.now();
            const b = await fetch('/teste/bytes', {method: 'POST', headers: {'content-type': 'application/json'},
                                                   body: JSON.stringify({tamanho: total})}).then(r => r.arrayBuffer());
            const base_ms = performance.now() - a;
            if (b.byteLength !== total) return cb({erro: 'base com ' + b.byteLength});
            let recebidos = 0, quadros = 0, certo = true;
            let pronto;
            const fim = new Promise(ok => (pronto = ok));
            const ref = await window.__uvo.abrirSaida((q) => {
              quadros++;
              recebidos += q.length;
              if (q[1] !== 1 || q[250] !== 250 || q[251] !== 0) certo = false;
              if (recebidos >= total) pronto();
            });
            await window.__uvo.invocar('ligar_saida', {saida: ref});
            a = performance.now();
            const r = await fetch('/teste/canal_massa', {method: 'POST', headers: {'content-type': 'application/json'},
                                  body: JSON.stringify({saida: ref, tamanho: )" + std::to_string(quadro) + R"(, quantos: )" +
                                           std::to_string(quantos) + R"(})});
            if (!r.ok) return cb({erro: await r.text()});
            await fim;
            cb({canal_ms: performance.now() - a, base_ms, quadros, certo});
          })().catch(e => cb({erro: String(e)}));
        )");
        if (!v.contains("canal_ms")) {
            state.SkipWithError(v.dump().c_str());
            return;
        }
        double canal = mb / (v["canal_ms"].get<double>() / 1000.0);
        double base = mb / (v["base_ms"].get<double>() / 1000.0);
        state.counters["canal_MBps"] = canal;
        state.counters["base_MBps"] = base;
        state.counters["razao"] = canal / base;
        state.counters["quadros"] = v["quadros"].get<double>();
        state.counters["intactos"] = v.value("certo", false) ? 1 : 0;
    }
}

}  // namespace

BENCHMARK(BM_IdaEVoltaConfig)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdaEVoltaRegistrar)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VazaoDoCanal)->Arg(1600)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
