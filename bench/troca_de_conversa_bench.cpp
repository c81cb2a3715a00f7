// A troca de sessão pela lateral quando uma das conversas é longa, na janela de verdade (Xvfb +
// WebKitWebDriver, o falso claude). Quatro sessões: duas curtas (A e B, uma resposta de uma
// linha cada), uma com uma resposta de UVO_ITENS itens de lista em Markdown (L, 1.500: 86 KB) e
// uma com uma caixa de Bash de UVO_LINHAS linhas de saída, aberta por inteiro (F, 2.000). Em cada
// volta, cliques de verdade nas linhas da lateral: A→B e B→A (a referência, duas conversas
// curtas), A→L e L→A (para a longa e dela), A→F e F→A (para a caixa aberta e dela). Mede, na
// página, do botão apertado na linha ao segundo quadro depois da troca (o quadro com a sessão nova
// já desenhado), sem o que a thread da página esperou na fila do processador. Medianas e razões
// contra a referência da mesma execução; a meta é razão de até 1,5 nos dois sentidos.
//   UVO_VOLTAS (7), UVO_ITENS (1500), UVO_LINHAS (2000); UVO_TROCA_PROGRAMA=/caminho/do/uvo-p3 mede
//   outro programa (a versão de antes); UVO_SONDA=1 mostra antes onde vai o tempo de trocas feitas
//   por script (o JS, o quadro, o layout forçado e a pintura).
//   ninja uvo-p3 falso-claude troca_de_conversa_bench && build/bench/troca_de_conversa_bench
// BM_TrocaDeVista mede as outras mudanças de vista (a capa de uma sessão nova, um terminal, a
// pergunta de confiança, uma sessão encerrada, as páginas, o visualizador e os painéis) com e sem
// uma conversa longa escondida (--benchmark_filter=Vista); BM_TrocaDeVistaAgenteReal, as mesmas
// com o Claude Code de verdade e uma conversa longa de centenas de caixas de ferramenta
// (--benchmark_filter=AgenteReal).
// Numa máquina dividida, fixe os núcleos: taskset -c 2,3 build/bench/troca_de_conversa_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "apoio/agente_real.hpp"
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

// `pedido` escrito e enviado na sessão `id` (a mostrada), até a resposta acabar e `pronta` valer
// na página (a resposta já desenhada), em até `prazo`; falso quando algo falhou.
bool pedir(JanelaReal& j, std::uint32_t id, const std::string& pedido, const std::string& pronta,
           std::chrono::seconds prazo = kPrazo) {
    if (!teclar(j, "#capa-campo", pedido).empty() || !clicar(j, "#capa-enviar").empty()) return false;
    const Json v = esperar_na_pagina(j, "const s = porId(" + std::to_string(id) + ");"
                                        "return tela.selecionada === s && !['trabalhando', 'aguardando'].includes(s.estado) && !s.canal.aoVivo && (" + pronta + ");",
                                     prazo);
    if (v != true)
        std::fprintf(stderr, "\"%s\" não respondeu: %s\n", pedido.substr(0, 40).c_str(),
                     na_pagina(j, "const s = porId(" + std::to_string(id) + "); return [s.estado, tela.selecionada === s,"
                                  " document.getElementById('conversa').textContent.slice(-300)];").dump().c_str());
    return v == true;
}

// Uma sessão do claude no projeto que respondeu `pedido`; `pronta` diz, na página, que a resposta
// já está desenhada, em até `prazo`. 0 quando algo falhou.
std::uint32_t sessao_com(JanelaReal& j, const fs::path& projeto, const std::string& pedido, const std::string& pronta,
                         std::chrono::seconds prazo = kPrazo) {
    const auto id = abrir(j, "'claude', 'principal', " + texto_js(projeto.string()));
    if (!id) return 0;
    if (esperar_na_pagina(j, "const s = porId(" + std::to_string(id) + ");"
                             "return s && s.canal && s.canal.pronto && s.estado === 'pronta' && tela.selecionada === s;") != true)
        return 0;
    return pedir(j, id, pedido, pronta, prazo) ? id : 0;
}

// O programa medido: UVO_TROCA_PROGRAMA (a versão de antes), ou o desta construção.
fs::path programa_medido() {
    return std::getenv("UVO_TROCA_PROGRAMA") ? fs::path(std::getenv("UVO_TROCA_PROGRAMA")) : programa;
}

// A janela do programa medido com o claude dado (o falso, sem outro); nula (o benchmark avisado)
// quando não abriu.
std::unique_ptr<JanelaReal> janela_medida(benchmark::State& state, const CasaTemporaria& casa, const fs::path& claude = falso_claude) {
    OpcoesDaJanela o;
    o.programa = programa_medido();
    o.casa = &casa;
    o.ambiente = {{"UVO_P3_CLAUDE", claude.string()}};
    std::unique_ptr<JanelaReal> j(abrir_janela_pronta(o));
    if (j->pronta()) return j;
    state.SkipWithError(("a janela não abriu: " + j->erro()).c_str());
    return nullptr;
}

// O processo da página da janela medida; vazio (o benchmark avisado) quando não foi achado.
std::optional<int> pagina_medida(benchmark::State& state, const JanelaReal& j) {
    const auto programa_pid = pid_do_programa(j, programa_medido().filename().string());
    const auto pagina = programa_pid ? processo_da_pagina(*programa_pid) : std::nullopt;
    if (!pagina) state.SkipWithError("sem o processo da página");
    return pagina;
}

// Onde vai o tempo de uma troca para a sessão `id` feita por script: o JS do clique, o quadro, o
// estilo e o layout forçados logo depois, o resto até o quadro seguinte (pintura) e, depois, o
// estilo da página inteira refeito por uma folha de estilo nova (o que o terminal faz ao trocar de
// desenho), com quantos elementos a página tem.
Json sonda_da_troca(JanelaReal& j, std::uint32_t id) {
    return na_pagina(j, "const alvo = porId(" + std::to_string(id) + ");"
                        "return new Promise((ok) => requestAnimationFrame(() => {"
                        "  const t0 = performance.now();"
                        "  T.abertura.mostrar_sessao(alvo);"
                        "  const t1 = performance.now();"
                        "  requestAnimationFrame(() => {"
                        "    const t2 = performance.now();"
                        "    void document.body.offsetHeight;"
                        "    const t3 = performance.now();"
                        "    requestAnimationFrame(() => {"
                        "      const t4 = performance.now();"
                        "      const folha = document.createElement('style');"
                        "      document.head.appendChild(folha);"
                        "      void document.body.offsetHeight;"
                        "      folha.remove();"
                        "      ok({ clique: t1 - t0, quadro: t2 - t1, layout: t3 - t2, pintura: t4 - t3,"
                        "        folha: performance.now() - t4, elementos: document.getElementsByTagName('*').length });"
                        "    });"
                        "  });"
                        "}));");
}

void BM_TrocaDeConversa(benchmark::State& state) {
    const int voltas = numero_positivo("UVO_VOLTAS", 7);
    const int itens = numero_positivo("UVO_ITENS", 1500);
    const int linhas = numero_positivo("UVO_LINHAS", 2000);
    for (auto _ : state) {
        CasaTemporaria casa;
        const fs::path projeto = projeto_do_falso_claude(casa, 2);
        std::unique_ptr<JanelaReal> j = janela_medida(state, casa);
        if (!j) return;
        const std::string na_conversa = "document.getElementById('conversa').textContent.includes(";
        const auto a = sessao_com(*j, projeto, "olá", na_conversa + texto_js("Resposta do falso-claude: olá") + ")");
        const auto b = sessao_com(*j, projeto, "tudo bem?", na_conversa + texto_js("Resposta do falso-claude: tudo bem?") + ")");
        const auto l = sessao_com(*j, projeto, "lista " + std::to_string(itens),
                                  na_conversa + texto_js("Fim da lista de " + std::to_string(itens) + " itens.") + ")");
        const auto f = sessao_com(*j, projeto, "saida " + std::to_string(linhas),
                                  "!!document.querySelector('#conversa .ferr[data-estado=ok] .ferr-corpo.recolhivel') && " + na_conversa +
                                      texto_js("saída de " + std::to_string(linhas) + " linhas") + ")");
        if (!a || !b || !l || !f) {
            state.SkipWithError("as sessões não responderam");
            return;
        }
        // A caixa aberta por inteiro, com um clique de verdade na saída, como a pessoa faria.
        if (!clicar(*j, "#conversa .ferr-corpo.recolhivel .ferr-saida pre").empty() ||
            esperar_na_pagina(*j, "return !!document.querySelector('#conversa .ferr-corpo.aberto');") != true) {
            state.SkipWithError("a caixa da ferramenta não abriu");
            return;
        }
        const auto pagina = pagina_medida(state, *j);
        if (!pagina) return;
        EsperaNaFila fila(*pagina);
        struct Sentido {
            const char* nome;
            std::uint32_t para;
            std::vector<double> ms;
        };
        std::vector<Sentido> sentidos = {{"ref_ida", b, {}},   {"ref_volta", a, {}}, {"para_longa", l, {}},
                                         {"da_longa", a, {}},  {"para_caixa", f, {}}, {"da_caixa", a, {}}};
        if (std::getenv("UVO_SONDA")) {
            for (int v = 0; v < 3; ++v) {
                for (const auto& [nome, id] : std::vector<std::pair<const char*, std::uint32_t>>{
                         {"A->B", b}, {"B->A", a}, {"A->L", l}, {"L->A", a}, {"A->F", f}, {"F->A", a}}) {
                    std::fprintf(stderr, "sonda %s %s\n", nome, sonda_da_troca(*j, id).dump().c_str());
                    std::this_thread::sleep_for(300ms);
                }
            }
        }
        // A volta 0 aquece (cada sessão mostrada de novo uma vez) e não conta.
        for (int v = 0; v <= voltas; ++v) {
            for (auto& s : sentidos) {
                const TrocaPelaLateral m = trocar_pela_lateral(*j, fila, s.para);
                if (!m.erro.empty() || m.atual != s.para) {
                    state.SkipWithError((std::string(s.nome) + ": " + m.erro).c_str());
                    return;
                }
                if (v > 0) s.ms.push_back(m.do_aperto);
                std::this_thread::sleep_for(300ms);
            }
            if (v == 0) continue;
            std::fprintf(stderr, "volta %d:", v);
            for (const auto& s : sentidos) std::fprintf(stderr, " %s %.0f", s.nome, s.ms.back());
            std::fprintf(stderr, " ms\n");
        }
        std::vector<double> ref = sentidos[0].ms;
        ref.insert(ref.end(), sentidos[1].ms.begin(), sentidos[1].ms.end());
        const double r = mediana(ref);
        state.counters["ref_mediana_ms"] = r;
        state.counters["ref_max_ms"] = maximo(ref);
        for (std::size_t i = 2; i < sentidos.size(); ++i) {
            const auto& s = sentidos[i];
            state.counters[std::string(s.nome) + "_mediana_ms"] = mediana(s.ms);
            state.counters[std::string(s.nome) + "_max_ms"] = maximo(s.ms);
            state.counters[std::string(s.nome) + "_razao"] = r > 0 ? mediana(s.ms) / r : 0;
        }
        j->fechar();
    }
}

// Do botão apertado em `css` (um clique de verdade) ao segundo quadro depois de `pronto` valer na
// página, sem o que a thread da página esperou na fila; negativo quando algo falhou.
double mudanca_por_clique(JanelaReal& j, EsperaNaFila& fila, const std::string& css, const std::string& pronto) {
    const Json armado = na_pagina(j, "const r = globalThis.__mudanca = { aperto: 0, segundo: 0 };"
                                     "const apertar = (e) => { if (e.isTrusted && !r.aperto) r.aperto = performance.now(); };"
                                     "for (const t of ['pointerdown', 'mousedown']) document.addEventListener(t, apertar, { capture: true, once: true });"
                                     "const ver = () => {"
                                     "  if (r.aperto && (() => {" + pronto + "})()) { requestAnimationFrame(() => { r.segundo = performance.now(); }); return; }"
                                     "  requestAnimationFrame(ver);"
                                     "};"
                                     "requestAnimationFrame(ver);"
                                     "return true;");
    if (armado != true || !clicar_contado(j, css).empty() ||
        !verdadeiro(esperar_na_pagina(j, "return globalThis.__mudanca.segundo > 0;")))
        return -1;
    const Json r = na_pagina(j, "const r = globalThis.__mudanca;"
                                "return [performance.timeOrigin + r.aperto, performance.timeOrigin + r.segundo];");
    const double de = r[0].get<double>(), ate = r[1].get<double>();
    return ate - de - fila.entre(de, ate);
}

// O que muda entre as medidas das vistas de um claude e de outro: a janela (com o projeto das
// conversas, que ela devolve em `projeto`; nula, com o benchmark avisado, quando não abriu), o
// pedido que faz o claude responder um texto e a conversa A, curta (fase 0) ou longa (fase 1; 0
// quando falhou).
struct CenarioDasVistas {
    std::function<std::unique_ptr<JanelaReal>(benchmark::State&, CasaTemporaria&, fs::path& projeto)> janela;
    std::function<std::string(const std::string&)> pedido;
    std::function<std::uint32_t(JanelaReal&, const fs::path& projeto, int fase)> conversa_a;
};

// As outras mudanças de vista com uma conversa longa aberta e escondida, contra as mesmas mudanças
// quando todas são curtas, medidas na mesma execução: duas janelas, cada uma com seis sessões —
// A (uma conversa: curta na primeira janela, longa na segunda), B (uma conversa curta que cita um
// arquivo do projeto), C (nova, com a capa), T e T2 (dois terminais), Q (a pergunta de confiança de
// uma pasta nova) e E (um terminal encerrado). Cliques de verdade: nas linhas da lateral (A↔B, A↔C,
// B↔C, B→T, T↔T2, T→B, B↔Q, B↔E), nos botões de abrir e fechar Configurações, Histórico e
// Conectores, no arquivo citado e no fechar do visualizador, e nos botões dos painéis do lado
// (artefatos, agentes) e do painel de terminal (por cima de B). Cada mudança: do botão apertado ao
// segundo quadro depois dela, sem a fila do processador; a razão é a mediana com A longa sobre a
// mediana com A curta (meta: até 1,5). Cada volta mostra as suas medidas ao acabar.
//   UVO_PASSOS=B>T,T>T2,... mede só essas mudanças (e as que só levam de volta ao começo da volta).
void medir_as_vistas(benchmark::State& state, const CenarioDasVistas& cenario) {
    const int voltas = numero_positivo("UVO_VOLTAS", 5);
    struct Mudanca {
        std::string nome;
        std::vector<double> ms[2];
    };
    std::vector<Mudanca> mudancas;
    for (auto _ : state) {
        for (int fase = 0; fase < 2; ++fase) {
            CasaTemporaria casa;
            fs::path projeto;
            std::unique_ptr<JanelaReal> j = cenario.janela(state, casa, projeto);
            if (!j) return;
            gravar(projeto / "notas.txt", "primeira linha\nsegunda linha\n");
            const fs::path nova = casa.casa() / "pasta-nova";
            fs::create_directories(nova);
            const auto a = cenario.conversa_a(*j, projeto, fase);
            const auto b = sessao_com(*j, projeto, cenario.pedido("tudo bem? `notas.txt`"),
                                      "!!document.querySelector('#conversa .caminho-citado[data-caminho=\"notas.txt\"]')");
            const auto c = abrir(*j, "'claude', 'principal', " + texto_js(projeto.string()));
            const auto t = abrir(*j, "'shell', 'principal', " + texto_js(projeto.string()));
            const auto t2 = abrir(*j, "'shell', 'principal', " + texto_js(projeto.string()));
            const auto e = abrir(*j, "'shell', 'principal', " + texto_js(projeto.string()));
            const auto pid_e = pid_da_aba(j->registro(), e);
            if (!a || !b || !c || !t || !t2 || !e || !pid_e || ::kill(*pid_e, SIGKILL) != 0 ||
                esperar_na_pagina(*j, "const s = porId(" + std::to_string(c) + "); return !!s && !!s.canal && s.canal.pronto && s.capa"
                                      " && porId(" + std::to_string(e) + ").estado === 'encerrada';") != true) {
                state.SkipWithError("as sessões não ficaram prontas");
                return;
            }
            // A pergunta de confiança fica aberta: a sessão não chega a ter aba (nem id).
            if (na_pagina(*j, "T.abertura.abrir_sessao('claude', 'principal', " + texto_js(nova.string()) + ");"
                              "globalThis.__q = tela.selecionada; return true;") != true ||
                esperar_na_pagina(*j, "return !!__q.perguntaConfianca && !!__q.linha &&"
                                      " document.getElementById('quadro-claude').innerText.includes('Sim, confio nesta pasta');") != true) {
                state.SkipWithError("a pergunta de confiança não apareceu");
                return;
            }
            na_pagina(*j, "__q.linha.dataset.teste = 'q'; return true;");
            const auto pagina = pagina_medida(state, *j);
            if (!pagina) return;
            EsperaNaFila fila(*pagina);
            const auto lateral = [&](std::uint32_t para) {
                return [&j, &fila, para] {
                    const TrocaPelaLateral m = trocar_pela_lateral(*j, fila, para);
                    return m.erro.empty() && m.atual == para ? m.do_aperto : -1.0;
                };
            };
            const auto por_clique = [&](const std::string& css, const std::string& pronto) {
                return [&j, &fila, css, pronto] {
                    esperar_cabecalho_assentado(*j);
                    return mudanca_por_clique(*j, fila, css, "return " + pronto + ";");
                };
            };
            const auto escondido = [](const std::string& id, bool sim) {
                return std::string(sim ? "" : "!") + "document.getElementById(" + texto_js(id) + ").hidden";
            };
            const auto pagina_ = [&](const std::string& id, const std::string& botao, bool abre) {
                return por_clique(abre ? "#" + botao : "#" + id + " .config-fechar", escondido(id, !abre));
            };
            const auto painel_ = [&](const std::string& id, const std::string& botao, bool abre) {
                return por_clique("#" + botao, escondido(id, !abre));
            };
            std::vector<std::pair<std::string, std::function<double()>>> passos = {
                {"A>B", lateral(b)}, {"B>A", lateral(a)}, {"A>C", lateral(c)}, {"C>A", lateral(a)},
                {"A>B_", lateral(b)}, {"B>C", lateral(c)}, {"C>B", lateral(b)}, {"B>T", lateral(t)},
                {"T>T2", lateral(t2)}, {"T2>T", lateral(t)}, {"T>B", lateral(b)}, {"B>Q", por_clique("#lateral button.sessao[data-teste='q']", "tela.selecionada === __q")},
                {"Q>B", lateral(b)}, {"B>E", lateral(e)}, {"E>B", lateral(b)},
                {"config_abre", pagina_("config", "abrir-config", true)},
                {"config_fecha", pagina_("config", "abrir-config", false)},
                {"historico_abre", pagina_("historico", "abrir-historico", true)},
                {"historico_fecha", pagina_("historico", "abrir-historico", false)},
                {"conectores_abre", pagina_("conectores", "abrir-conectores", true)},
                {"conectores_fecha", pagina_("conectores", "abrir-conectores", false)},
                {"visor_abre", por_clique("#conversa .caminho-citado[data-caminho='notas.txt']",
                                          "!document.getElementById('artefato').hidden && document.getElementById('artefato').innerText.includes('segunda linha')")},
                {"visor_fecha", por_clique("#artefato-fechar", escondido("artefato", true))},
                {"artefatos_abre", painel_("artefatos", "cab-artefatos", true)},
                {"artefatos_fecha", painel_("artefatos", "cab-artefatos", false)},
                {"agentes_abre", painel_("agentes", "cab-agentes", true)},
                {"agentes_fecha", painel_("agentes", "cab-agentes", false)},
                {"terminal_abre", painel_("terminal", "cab-painel", true)},
                {"terminal_fecha", painel_("terminal", "cab-painel", false)}, {"B>A_", lateral(a)}};
            if (const char* so = std::getenv("UVO_PASSOS")) {
                const std::string lista = std::string(",") + so + ",";
                std::erase_if(passos, [&](const auto& p) {
                    return p.first.back() != '_' && lista.find("," + p.first + ",") == std::string::npos;
                });
            }
            if (std::getenv("UVO_SONDA")) {
                for (int v = 0; v < 3; ++v)
                    for (const auto& [nome, id] : std::vector<std::pair<const char*, std::uint32_t>>{
                             {"B->T", t}, {"T->T2", t2}, {"T2->T", t}, {"T->B", b}, {"B->C", c}, {"C->B", b}, {"B->E", e}, {"E->B", b}}) {
                        std::fprintf(stderr, "sonda %s %s\n", nome, sonda_da_troca(*j, id).dump().c_str());
                        std::this_thread::sleep_for(300ms);
                    }
                // O layout refeito quando a pilha das conversas muda de largura (o visualizador ou
                // um painel do lado abrindo), com B à vista: com as conversas guardadas como estão,
                // sem a largura presa e com ela presa de novo (a de antes volta no fim).
                for (int v = 0; v < 3; ++v)
                    std::fprintf(stderr, "sonda largura %s\n",
                                 na_pagina(*j, "const pilha = document.getElementById('conversas');"
                                               "const medir = () => { const t0 = performance.now(); pilha.style.marginRight = '120px';"
                                               "  void document.body.offsetHeight; const t1 = performance.now(); pilha.style.marginRight = '';"
                                               "  void document.body.offsetHeight; return [t1 - t0, performance.now() - t1]; };"
                                               "const como_estao = medir();"
                                               "const g = [...pilha.querySelectorAll(':scope > .conversa.guardada')];"
                                               "const antes = g.map((c) => c.style.width);"
                                               "for (const c of g) c.style.width = '';"
                                               "const soltas = medir();"
                                               "for (const c of g) c.style.width = c.offsetWidth + 'px';"
                                               "const presas = medir();"
                                               "g.forEach((c, i) => { c.style.width = antes[i]; });"
                                               "void document.body.offsetHeight;"
                                               "return { como_estao, soltas, presas, guardadas: g.length };")
                                     .dump()
                                     .c_str());
                // O visualizador aberto e fechado por script sobre B: o JS do clique, o estilo e o
                // layout forçados logo depois, a espera até o arquivo chegar, o layout com ele à
                // vista, o quadro seguinte e o fechar (JS, estilo e layout).
                for (int v = 0; v < 3; ++v) {
                    esperar_cabecalho_assentado(*j);
                    std::fprintf(stderr, "sonda visor %s\n",
                                 na_pagina(*j, "const artefato = document.getElementById('artefato');"
                                               "return new Promise((ok) => requestAnimationFrame(() => {"
                                               "  const t0 = performance.now();"
                                               "  document.querySelector('#conversa .caminho-citado[data-caminho=\"notas.txt\"]').click();"
                                               "  const t1 = performance.now();"
                                               "  void document.body.offsetHeight;"
                                               "  const t2 = performance.now();"
                                               "  const ver = () => {"
                                               "    if (artefato.hidden || !artefato.textContent.includes('segunda linha')) { requestAnimationFrame(ver); return; }"
                                               "    const t3 = performance.now();"
                                               "    void document.body.offsetHeight;"
                                               "    const t4 = performance.now();"
                                               "    requestAnimationFrame(() => {"
                                               "      const t5 = performance.now();"
                                               "      document.getElementById('artefato-fechar').click();"
                                               "      void document.body.offsetHeight;"
                                               "      ok({ clique: t1 - t0, layout_do_clique: t2 - t1, ate_o_arquivo: t3 - t2, layout_com_o_arquivo: t4 - t3,"
                                               "        quadro: t5 - t4, fechar: performance.now() - t5 });"
                                               "    });"
                                               "  };"
                                               "  requestAnimationFrame(ver);"
                                               "}));")
                                     .dump()
                                     .c_str());
                    std::this_thread::sleep_for(300ms);
                }
            }
            if (mudancas.empty())
                for (const auto& [nome, _f] : passos) mudancas.push_back({nome, {}});
            // A volta 0 aquece (cada vista mostrada uma vez) e não conta.
            for (int v = 0; v <= voltas; ++v) {
                for (std::size_t i = 0; i < passos.size(); ++i) {
                    const double ms = passos[i].second();
                    if (ms < 0) {
                        state.SkipWithError((passos[i].first + " falhou (fase " + std::to_string(fase) + ")").c_str());
                        return;
                    }
                    if (v > 0) mudancas[i].ms[fase].push_back(ms);
                    std::this_thread::sleep_for(300ms);
                }
                if (v == 0) continue;
                std::fprintf(stderr, "%s, volta %d:", fase == 0 ? "curta" : "longa", v);
                for (const auto& m : mudancas)
                    if (m.nome.back() != '_') std::fprintf(stderr, " %s %.0f", m.nome.c_str(), m.ms[fase].back());
                std::fprintf(stderr, " ms\n");
            }
            j->fechar();
        }
        for (const auto& m : mudancas) {
            if (m.nome.back() == '_') continue;  // só leva de volta ao começo da volta
            const double curta = mediana(m.ms[0]), longa = mediana(m.ms[1]);
            std::fprintf(stderr, "%-16s curta %6.0f ms  longa %6.0f ms (máx %4.0f)  razão %.2f\n", m.nome.c_str(), curta, longa,
                         maximo(m.ms[1]), curta > 0 ? longa / curta : 0);
            state.counters[m.nome + "_curta_ms"] = curta;
            state.counters[m.nome + "_longa_ms"] = longa;
            state.counters[m.nome + "_razao"] = curta > 0 ? longa / curta : 0;
        }
    }
}

// As vistas com o falso claude: a conversa longa é a resposta de UVO_ITENS itens de lista.
void BM_TrocaDeVista(benchmark::State& state) {
    const int itens = numero_positivo("UVO_ITENS", 1500);
    const std::string na_conversa = "document.getElementById('conversa').textContent.includes(";
    medir_as_vistas(state, {[](benchmark::State& st, CasaTemporaria& casa, fs::path& projeto) {
                                projeto = projeto_do_falso_claude(casa, 2);
                                return janela_medida(st, casa);
                            },
                            [](const std::string& texto) { return texto; },
                            [&](JanelaReal& j, const fs::path& projeto, int fase) {
                                return fase == 0 ? sessao_com(j, projeto, "olá", na_conversa + texto_js("Resposta do falso-claude: olá") + ")")
                                                 : sessao_com(j, projeto, "lista " + std::to_string(itens),
                                                              na_conversa + texto_js("Fim da lista de " + std::to_string(itens) + " itens.") + ")");
                            }});
}

// Os módulos fonte/modulo_<k>.js que o trabalho longo lê, procura e muda: uns 14 KB cada, com a
// linha "const marca_<k> = 0;" que ele edita.
void gravar_modulos(const fs::path& projeto, int quantos) {
    fs::create_directories(projeto / "fonte");
    for (int k = 0; k < quantos; ++k) {
        std::string t = "// Módulo " + std::to_string(k) + " do projeto medido.\nconst marca_" + std::to_string(k) + " = 0;\n\n";
        for (int i = 1; i <= 120; ++i) {
            const std::string n = std::to_string(i);
            t += "export function funcao_" + std::to_string(k % 7) + "_" + n + "(entrada) {\n  return entrada?.valor_" + n +
                 " ?? null;\n}\n";
        }
        gravar(projeto / "fonte" / ("modulo_" + std::to_string(k) + ".js"), t);
    }
}

// As vistas com o Claude Code de verdade, sem rede, contra a API roteirizada. A conversa longa é o
// trabalho de um dia: UVO_VEZES (4) pedidos "trabalhe", cada um com UVO_PASSOS_DO_TRABALHO (12)
// passos do modelo — um pensamento, um texto e 5 ou 6 ferramentas de verdade (Read de um módulo de
// 14 KB, Bash de 400 linhas, um grep e um ls, Write, Edit com diff) — e uma resposta longa em
// Markdown com blocos de código e tabelas no fim de cada um: umas 290 caixas de ferramenta. A
// curta: uma resposta de uma linha. As ferramentas estão liberadas na conta (sem caixa de decisão).
// Sem o Claude Code dos testes instalado (scripts/dependencias), é pulado com o aviso.
void BM_TrocaDeVistaAgenteReal(benchmark::State& state) {
    const auto claude = claude_instalado();
    if (!claude) {
        state.SkipWithError(("o Claude Code dos testes não está em " + pacote_do_agente.string() + ": rode scripts/dependencias").c_str());
        return;
    }
    // Sem arquivo de pedidos: o registro levaria a conversa inteira a cada pedido.
    ApiDoModelo api{fs::path()};
    if (api.porta() == 0) {
        state.SkipWithError(("a API roteirizada não subiu: " + api.erro()).c_str());
        return;
    }
    const int vezes = numero_positivo("UVO_VEZES", 4);
    const int passos = numero_positivo("UVO_PASSOS_DO_TRABALHO", 12);
    const std::string na_conversa = "document.getElementById('conversa').textContent.includes(";
    medir_as_vistas(
        state,
        {[&](benchmark::State& st, CasaTemporaria& casa, fs::path& projeto) {
             projeto = preparar_casa_do_agente(casa, api.porta());
             Json conta = configuracao_da_api(api.porta());
             conta["permissions"] = {{"allow", {"Bash", "Read", "Edit", "Write"}}};
             gravar(casa.casa() / ".claude" / "settings.json", escrever_bonito(conta));
             gravar_modulos(projeto, vezes * passos + 1);
             return janela_medida(st, casa, *claude);
         },
         [](const std::string& texto) { return "diga " + texto; },
         [&](JanelaReal& j, const fs::path& projeto, int fase) -> std::uint32_t {
             if (fase == 0) return sessao_com(j, projeto, "diga olá", na_conversa + texto_js("Resposta do modelo: olá") + ")");
             const auto vez = [&](int v) { return "trabalhe " + std::to_string(v) + " " + std::to_string(passos) + " " + projeto.string(); };
             const auto fim = [&](int v) { return na_conversa + texto_js("Fim do resumo da vez " + std::to_string(v) + ".") + ")"; };
             const auto id = sessao_com(j, projeto, vez(0), fim(0), 600s);
             for (int v = 1; id && v < vezes; ++v)
                 if (!pedir(j, id, vez(v), fim(v), 600s)) return 0;
             if (id)
                 std::fprintf(stderr, "conversa longa: %s\n",
                              na_pagina(j, "const c = document.getElementById('conversa');"
                                           "return { elementos: c.getElementsByTagName('*').length, caixas: c.querySelectorAll('.ferr').length,"
                                           " texto: c.textContent.length, vazios: c.querySelectorAll('.turno-vazio').length,"
                                           " estados: [...c.querySelectorAll('.ferr')].reduce((n, e) => (n[e.dataset.estado] = (n[e.dataset.estado] ?? 0) + 1, n), {}),"
                                           " pensamentos: c.querySelectorAll('.msg-pensou').length,"
                                           " erros: [...new Set([...c.querySelectorAll('.ferr[data-estado=erro]')].map((e) => e.textContent.slice(0, 160)))].slice(0, 6) };")
                                  .dump()
                                  .c_str());
             return id;
         }});
}

}  // namespace

BENCHMARK(BM_TrocaDeConversa)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_TrocaDeVista)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_TrocaDeVistaAgenteReal)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
