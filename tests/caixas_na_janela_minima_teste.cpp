// As caixas que perguntam algo à pessoa na janela mínima (900×560), com o painel das rotinas e o
// painel de terminal abertos, com o Claude Code de verdade contra a API roteirizada: a pergunta de
// confiança numa pasta nova e a permissão de um Bash que o modelo pede. Os botões de cada caixa
// ficam inteiros dentro dela e da janela, sem nada por cima; o clique de verdade (Element Click) no
// "Sim, confio nesta pasta" abre a sessão e no "Permitir" leva a decisão ao claude, que roda o
// comando. Respondida a caixa, o painel de terminal volta à altura de antes.
#include <gtest/gtest.h>

#include <fstream>

#include "apoio/agente_real.hpp"
#include "apoio/janela_real.hpp"
#include "apoio/pagina.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A geometria de uma caixa e dos seus botões, sem rolar nada: {"ok": true} quando cada botão está
// inteiro dentro da caixa, do palco e da janela, é o elemento que está no centro dele (nada o cobre)
// e o foco, se está na caixa, também está à vista (dentro dela e da parte que rola); senão o que não
// coube.
std::string geometria_da_caixa(const std::string& caixa, const std::string& botoes) {
    return "const caixa = document.querySelector(" + texto_js(caixa) + ");"
           "if (!caixa || caixa.hidden) return null;"
           "const r = (e) => { const b = e.getBoundingClientRect();"
           "  return { x: Math.round(b.left), y: Math.round(b.top), l: Math.round(b.width), a: Math.round(b.height),"
           "    e: b.left, c: b.top, d: b.right, b: b.bottom }; };"
           "const dentro = (a, b) => a.e >= b.e - 0.5 && a.c >= b.c - 0.5 && a.d <= b.d + 0.5 && a.b <= b.b + 0.5;"
           "const janela = { e: 0, c: 0, d: innerWidth, b: innerHeight };"
           "const rc = r(caixa), palco = r(document.getElementById('palco'));"
           "const falhas = [];"
           "if (!dentro(rc, palco)) falhas.push('caixa fora do palco');"
           "const lista = [...caixa.querySelectorAll(" + texto_js(botoes) + ")];"
           "if (!lista.length) falhas.push('sem botões');"
           "for (const b of lista) {"
           "  const rb = r(b), nome = b.textContent.trim();"
           "  if (!dentro(rb, rc)) falhas.push(nome + ' fora da caixa');"
           "  if (!dentro(rb, janela)) falhas.push(nome + ' fora da janela');"
           "  const noCentro = document.elementFromPoint(rb.e + (rb.d - rb.e) / 2, rb.c + (rb.b - rb.c) / 2);"
           "  if (!noCentro || !b.contains(noCentro)) falhas.push(nome + ' coberto por ' + (noCentro ? noCentro.tagName + '.' + noCentro.className : 'nada'));"
           "  if (b.scrollWidth > b.clientWidth + 1 && !b.querySelector('.decisao-rotulo')) falhas.push(nome + ' cortado');"
           "}"
           "const foco = document.activeElement;"
           "const rolo = foco && caixa.contains(foco) ? foco.closest('.decisao-rola') : null;"
           "if (foco && caixa.contains(foco) && foco !== caixa && (!dentro(r(foco), rc) || (rolo && !dentro(r(foco), r(rolo)))))"
           "  falhas.push('o foco está fora da vista');"
           "return falhas.length ? { falhas, caixa: rc, palco, botoes: lista.map((b) => [b.textContent.trim(), r(b)]) } : { ok: true };";
}

// Os painéis abertos e a altura do painel de terminal.
const std::string kPaineis =
    "const agenda = document.getElementById('agenda'), terminal = document.getElementById('terminal');"
    "return { agenda: !agenda.hidden && !agenda.classList.contains('cede-lugar'), terminal: !terminal.hidden,"
    "  altura: Math.round(terminal.getBoundingClientRect().height) };";

// O clique que o driver deu: a caixa ainda no mesmo lugar (nada rolou para alcançar o botão).
const std::string kAnotarClique =
    "globalThis.__clique = null;"
    "document.addEventListener('click', (e) => {"
    "  if (!e.isTrusted || globalThis.__clique) return;"
    "  const caixas = ['decisao', 'quadro-claude'].map((id) => document.getElementById(id));"
    "  globalThis.__clique = { alvo: e.target.closest('button')?.textContent.trim() ?? e.target.tagName,"
    "    rolagens: caixas.map((c) => c.scrollTop + [...c.querySelectorAll('.decisao-caixa')].reduce((n, x) => n + x.scrollTop, 0)) };"
    "}, { capture: true });"
    "return true;";

}  // namespace

TEST(CaixasNaJanelaMinima, BotoesInteirosComAsRotinasEOTerminalAbertos) {
    AgenteNaCasa agente;
    ASSERT_EQ(agente.erro(), "");
    auto& [claude, casa, pedidos, api] = agente;
    preparar_casa_do_agente(casa, api.porta());
    // Uma pasta que a conta ainda não confia: o programa pergunta antes de abrir a sessão.
    const fs::path nova = casa.casa() / "pasta-nova";
    fs::create_directories(nova);

    OpcoesDaJanela op;
    op.programa = programa;
    op.casa = &casa;
    op.ambiente = {{"UVO_P3_CLAUDE", claude->string()}};
    JanelaReal j(op);
    ASSERT_TRUE(j.pronta()) << j.erro();
    ASSERT_TRUE(esperar_no_registro(j, " tela pronta · ")) << j.registro();
    ASSERT_EQ(mudar_a_janela(j, 900, 560), "");

    // A sessão na pasta nova espera a resposta da pergunta de confiança; a pessoa abre as rotinas e
    // o terminal antes de responder.
    ASSERT_EQ(na_pagina(j, "T.abertura.abrir_sessao('claude', 'principal', " + texto_js(nova.string()) + "); return true;"), Json(true));
    ASSERT_EQ(esperar_na_pagina(j, "const s = tela.selecionada;"
                                   "return !!s && !!s.perguntaConfianca && !document.getElementById('quadro-claude').hidden;"),
              Json(true))
        << na_pagina(j, "return tela.sessoes.map((s) => [s.id, s.estado, s.motivo]);").dump();
    ASSERT_EQ(clicar(j, "#cab-agendar"), "");
    ASSERT_EQ(clicar(j, "#cab-painel"), "");
    ASSERT_EQ(esperar_na_pagina(j, "const p = (() => {" + kPaineis + "})(); return p.agenda && p.terminal && p.altura >= 90;"),
              Json(true))
        << na_pagina(j, kPaineis).dump();
    const Json confianca = esperar_na_pagina(
        j, "const g = (() => {" + geometria_da_caixa("#quadro-claude", ".decisao-acoes .botao") + "})();"
           // A caixa não aceita clique no primeiro meio segundo depois de aparecer.
           "globalThis.__vista = globalThis.__vista || Date.now();"
           "return g && g.ok && Date.now() - globalThis.__vista > 700 ? g : false;",
        15s);
    ASSERT_EQ(confianca, Json({{"ok", true}}))
        << na_pagina(j, "return (() => {" + geometria_da_caixa("#quadro-claude", ".decisao-acoes .botao") + "})();").dump();
    ASSERT_EQ(na_pagina(j, kAnotarClique), Json(true));
    ASSERT_EQ(clicar_contado(j, "#quadro-claude .decisao-acoes .botao.primario"), "");
    EXPECT_EQ(na_pagina(j, "return globalThis.__clique;"), Json({{"alvo", "Sim, confio nesta pasta"}, {"rolagens", {0, 0}}}));
    const std::string s = "tela.selecionada";
    auto v = esperar_na_pagina(j, "return !" + s + ".perguntaConfianca && " + s + ".estado === 'pronta' && " + s + ".canal?.pronto;", 120s);
    ASSERT_EQ(v, true) << na_pagina(j, "return [" + s + ".estado, " + s + ".motivo];").dump() << j.registro();
    ASSERT_EQ(esperar_na_pagina(j, "return document.getElementById('quadro-claude').hidden;"), Json(true));

    // O modelo pede um Bash: a caixa de decisão cabe com os três botões (Permitir, Permitir sempre,
    // Recusar) à vista, o terminal cedendo a altura que ela pede.
    const fs::path feito = nova / "feito-na-janela-minima.txt";
    ASSERT_EQ(teclar(j, "#capa-campo", "rode touch " + feito.string() + kEnter), "");
    v = esperar_na_pagina(j, "const d = document.getElementById('decisao'), c = T.caixa_de_decisao;"
                             "return " + s + ".estado === 'esperando' && !d.hidden && d.innerText.includes('Permitir Bash?') &&"
                             " d.querySelectorAll('.decisao-acoes .botao').length === 3 &&"
                             " T.ambiente.agora() - c.caixaEstado.desenhadaEm > c.GUARDA_MS;",
                          120s);
    ASSERT_EQ(v, true) << na_pagina(j, "return [" + s + ".estado, " + s + ".motivo, document.getElementById('decisao').innerText];").dump();
    const std::string geometria = "const g = (() => {" + geometria_da_caixa("#decisao", ".decisao-acoes .botao") + "})();";
    const Json decisao = esperar_na_pagina(j, geometria + "return g && g.ok ? g : false;", 15s);
    ASSERT_EQ(decisao, Json({{"ok", true}})) << na_pagina(j, geometria + "return g;").dump();
    EXPECT_TRUE(na_pagina(j, "return document.getElementById('decisao').contains(document.activeElement);") == true)
        << "o primeiro botão devia ter o foco";
    const Json com_caixa = na_pagina(j, kPaineis);
    fs::create_directories(fs::path(UVO_BINARIOS) / "capturas");
    std::ofstream(fs::path(UVO_BINARIOS) / "capturas" / "decisao-na-janela-minima.png", std::ios::binary) << j.captura();
    EXPECT_TRUE(com_caixa["agenda"] == true && com_caixa["terminal"] == true) << com_caixa.dump();
    EXPECT_FALSE(fs::exists(feito));
    ASSERT_EQ(na_pagina(j, kAnotarClique), Json(true));
    ASSERT_EQ(clicar_contado(j, "#decisao .decisao-acoes .botao.primario"), "");
    EXPECT_EQ(na_pagina(j, "return globalThis.__clique;"), Json({{"alvo", "Permitir1"}, {"rolagens", {0, 0}}}));
    EXPECT_TRUE(esperar_que([&] { return fs::exists(feito); }, 120s)) << j.registro();
    v = esperar_na_pagina(j, "return " + s + ".decisoes.length === 0 && " + s + ".estado === 'pronta' &&"
                             " document.getElementById('conversa').innerText.includes('Resultado:');",
                          120s);
    EXPECT_EQ(v, true) << na_pagina(j, "return [" + s + ".estado, document.getElementById('conversa').innerText];").dump();
    // Sem a caixa, o terminal recupera a altura que cedeu: a guardada, até onde o composer e umas
    // linhas da conversa deixam.
    const std::string sem_caixa =
        "const coluna = document.getElementById('coluna-palco').getBoundingClientRect().height;"
        "const composer = document.querySelector('#capa .capa-coluna').getBoundingClientRect().height;"
        "const livre = Math.round(Math.max(90, Math.min(T.painel.painel_estado.altura, coluna - T.painel.reserva_do_palco(composer))));"
        "const p = (() => {" + kPaineis + "})();";
    EXPECT_EQ(esperar_na_pagina(j, sem_caixa + "return document.getElementById('decisao').hidden && Math.abs(p.altura - livre) <= 1 && p.altura > " +
                                       com_caixa["altura"].dump() + ";"),
              Json(true))
        << na_pagina(j, sem_caixa + "return [p, livre];").dump() << " com a caixa: " << com_caixa.dump();

    // As outras vistas da caixa, com conteúdo que não cabe: duas perguntas de quatro opções e um
    // plano longo (postas na lista como pedidos do ponto local que o claude já não espera: a
    // resposta só fica no registro). Os botões de cada uma ficam à vista e respondem ao clique.
    const std::string opcoes =
        "const opcoes = ['um', 'dois', 'três', 'quatro'].map((n) => ({ label: 'Opção ' + n,"
        "  description: 'Uma descrição comprida da opção ' + n + ' que ocupa mais de uma linha numa caixa estreita.' }));";
    ASSERT_EQ(na_pagina(j, opcoes + "const s = " + s + ";"
                               "const d = (pedido, ferramenta, entrada) => T.decisoes.adicionar_decisao(s, { pedido, agente: '',"
                               "  ferramenta, entrada, sugestoes: [], chegou: Date.now(), chamada: '' });"
                               "d(900001, 'AskUserQuestion', { questions: [1, 2].map((i) => ({ question: 'Pergunta ' + i + '?',"
                               "  header: 'P' + i, options: opcoes, multiSelect: false })) });"
                               "const plano = Array.from({ length: 40 }, (_, i) => '- passo ' + (i + 1) + ' do plano').join('\\n');"
                               "d(900002, 'ExitPlanMode', { plan: '# Plano\\n\\n' + plano });"
                               "T.renderizar(); return true;"),
              Json(true));
    struct Vista {
        const char* titulo;
        const char* botao;  // o que a pessoa aperta
        const char* registro;
        const char* captura;
    };
    for (const Vista& vista : {Vista{"O Claude tem 2 perguntas", "Pular", "AskUserQuestion deny pela tela", "perguntas"},
                               Vista{"Plano pronto para revisar", "Continuar planejando", "ExitPlanMode deny pela tela", "plano"}}) {
        SCOPED_TRACE(vista.titulo);
        ASSERT_EQ(esperar_na_pagina(j, "const d = document.getElementById('decisao'), c = T.caixa_de_decisao;"
                                       "return !d.hidden && d.querySelector('.decisao-titulo')?.textContent === " +
                                           texto_js(vista.titulo) + " && T.ambiente.agora() - c.caixaEstado.desenhadaEm > c.GUARDA_MS;"),
                  Json(true));
        const Json g = esperar_na_pagina(j, geometria + "return g && g.ok ? g : false;", 15s);
        ASSERT_EQ(g, Json({{"ok", true}})) << na_pagina(j, geometria + "return g;").dump();
        std::ofstream(fs::path(UVO_BINARIOS) / "capturas" / (std::string(vista.captura) + "-na-janela-minima.png"), std::ios::binary)
            << j.captura();
        // O botão que a pessoa aperta, marcado pelo texto dele.
        ASSERT_EQ(na_pagina(j, "const b = [...document.querySelectorAll('#decisao .decisao-acoes .botao')].find((b) =>"
                               " b.querySelector('.decisao-rotulo').textContent === " + texto_js(vista.botao) + ");"
                               "if (!b) return false; b.dataset.teste = 'apertar'; return true;"),
                  Json(true));
        ASSERT_EQ(na_pagina(j, kAnotarClique), Json(true));
        ASSERT_EQ(clicar_contado(j, "#decisao .botao[data-teste='apertar']"), "");
        EXPECT_EQ(na_pagina(j, "return globalThis.__clique?.rolagens;"), Json({0, 0}));
        EXPECT_TRUE(esperar_no_registro(j, vista.registro)) << j.registro();
    }
    EXPECT_EQ(esperar_na_pagina(j, "return document.getElementById('decisao').hidden && " + s + ".decisoes.length === 0;"), Json(true));
    j.fechar();
}
