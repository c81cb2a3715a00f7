// A troca de sessão pela lateral enquanto um log grande chega, na janela de verdade (Xvfb +
// WebKitWebDriver, o falso claude): uma resposta cita logs de 50.000 linhas (1,8 MB cada); em cada
// volta, um clique de verdade no caminho de um deles e logo depois um clique na linha da outra
// sessão da lateral. Mede, na página, do clique recebido ao primeiro quadro em que a outra sessão
// aparece como a atual, e a maior parada da página do clique no caminho até a troca (as duas sem o
// que a thread da página esperou na fila do processador). A referência, na mesma janela e na mesma
// volta: a mesma troca com a página ociosa, ida e volta. A meta é a troca com o log chegando em até
// 200 ms; numa máquina cheia (Xvfb, sem GPU) a troca ociosa sozinha já leva de 80 a 210 ms, por isso
// a razão entre as duas medianas é o número que vale.
//   UVO_VOLTAS (5): quantas voltas (um log por volta).
//   ninja uvo-p3 falso-claude lateral_com_log_bench && build/bench/lateral_com_log_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "apoio/janela_real.hpp"
#include "apoio/pagina.hpp"
#include "apoio/troca_pela_lateral.hpp"
#include "medidas.hpp"
#include "processo_da_pagina.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Uma sessão do claude no projeto, pronta e mostrada.
std::uint32_t sessao_pronta(JanelaReal& j, const fs::path& projeto) {
    const auto id = abrir(j, "'claude', 'principal', " + texto_js(projeto.string()));
    if (!id) return 0;
    const Json v = esperar_na_pagina(j, "const s = porId(" + std::to_string(id) + ");"
                                        "return s && s.canal && s.canal.pronto && s.estado === 'pronta' && tela.selecionada === s;");
    return v == true ? id : 0;
}

void BM_LateralComLogChegando(benchmark::State& state) {
    const int voltas = numero_positivo("UVO_VOLTAS", 5);
    for (auto _ : state) {
        CasaTemporaria casa;
        const fs::path projeto = projeto_do_falso_claude(casa, 5);
        std::string log;
        for (int i = 1; i <= 50000; ++i) log += "10:00:00 INFO pedido " + std::to_string(i) + " atendido\n";
        std::string pedido = "veja";
        for (int v = 1; v <= voltas; ++v) {
            gravar(projeto / ("grande" + std::to_string(v) + ".log"), log);
            pedido += " grande" + std::to_string(v) + ".log:25000";
        }
        OpcoesDaJanela o;
        o.programa = programa;
        o.casa = &casa;
        o.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()}};
        std::unique_ptr<JanelaReal> j(abrir_janela_pronta(o));
        if (!j->pronta()) {
            state.SkipWithError(("a janela não abriu: " + j->erro()).c_str());
            return;
        }
        const auto outra = sessao_pronta(*j, projeto);
        const auto esta = sessao_pronta(*j, projeto);
        if (!outra || !esta) {
            state.SkipWithError("as sessões não ficaram prontas");
            return;
        }
        if (!teclar(*j, "#capa-campo", pedido).empty() || !clicar(*j, "#capa-enviar").empty() ||
            esperar_na_pagina(*j, "return document.getElementById('conversa').innerText.includes(" +
                                      texto_js("Resposta do falso-claude: " + pedido) + ") && tela.selecionada.estado === 'pronta';") != true) {
            state.SkipWithError("a resposta com os caminhos não chegou");
            return;
        }
        const auto programa_pid = pid_do_programa(*j);
        const auto pagina = programa_pid ? processo_da_pagina(*programa_pid) : std::nullopt;
        if (!pagina) {
            state.SkipWithError("sem o processo da página");
            return;
        }
        EsperaNaFila fila(*pagina);
        std::vector<double> ociosas, com_log, paradas;
        int desenhado = 0;
        for (int v = 1; v <= voltas; ++v) {
            // A referência: ida e volta com a página ociosa, terminando na sessão da resposta.
            for (const auto id : {outra, esta}) {
                const TrocaPelaLateral m = trocar_pela_lateral(*j, fila, id);
                if (!m.erro.empty() || m.atual != id) {
                    state.SkipWithError(("troca ociosa: " + m.erro).c_str());
                    return;
                }
                ociosas.push_back(m.na_pagina);
                std::this_thread::sleep_for(300ms);
            }
            const std::string arquivo = "grande" + std::to_string(v) + ".log";
            const TrocaPelaLateral m = trocar_pela_lateral(*j, fila, outra, [&] {
                (void)clicar(*j, "#conversa .msg-texto [data-caminho=\"" + arquivo + ":25000\"]");
            });
            if (!m.erro.empty() || m.atual != outra) {
                state.SkipWithError(("troca com o log: " + m.erro).c_str());
                return;
            }
            com_log.push_back(m.na_pagina);
            paradas.push_back(m.parada);
            desenhado += m.arquivo_no_clique;
            std::fprintf(stderr, "volta %d: com o log %.0f ms (%.0f ms desde o pedido ao driver; log %s), parada %.0f ms; "
                                 "ociosas %.0f e %.0f ms\n",
                         v, m.na_pagina, m.desde_o_pedido, m.arquivo_no_clique ? "já desenhado" : "ainda chegando", m.parada,
                         ociosas[ociosas.size() - 2], ociosas.back());
            // O log abriu antes da volta seguinte.
            if (!esperar_que([&] { return j->registro().find("arquivo: " + (projeto / arquivo).string() + " no painel") != std::string::npos; })) {
                state.SkipWithError("o log não abriu");
                return;
            }
            std::this_thread::sleep_for(1s);
            // De volta à sessão da resposta (também com a página ociosa: o log já está desenhado).
            const TrocaPelaLateral volta = trocar_pela_lateral(*j, fila, esta);
            if (!volta.erro.empty() || volta.atual != esta) {
                state.SkipWithError(("troca ociosa: " + volta.erro).c_str());
                return;
            }
            ociosas.push_back(volta.na_pagina);
            std::this_thread::sleep_for(300ms);
        }
        const double ref = mediana(ociosas);
        state.counters["com_log_mediana_ms"] = mediana(com_log);
        state.counters["com_log_max_ms"] = maximo(com_log);
        state.counters["ociosa_mediana_ms"] = ref;
        state.counters["ociosa_max_ms"] = maximo(ociosas);
        state.counters["razao_medianas"] = ref > 0 ? mediana(com_log) / ref : 0;
        state.counters["parada_max_ms"] = maximo(paradas);
        state.counters["log_ja_desenhado"] = static_cast<double>(desenhado) / voltas;
        j->fechar();
    }
}

}  // namespace

BENCHMARK(BM_LateralComLogChegando)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
