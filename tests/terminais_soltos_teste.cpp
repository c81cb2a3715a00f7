// Terminais que saem da tela (janela de verdade, WebGL de software sob Xvfb):
// - ficam livres para o coletor da página: dois shells, cada um mostrado e com o foco por um clique, a
//   troca de aba pela lateral e o fechamento pelo botão de encerrar. O renderizador WebGL que sai de
//   uma aba não pode deixar vivo o relógio que pisca o cursor: ele prendia o terminal inteiro
//   (histórico e contexto WebGL) para sempre, a cada troca e a cada aba fechada;
// - não desenham enquanto escondidos, e ao voltar mostram o que chegou nesse meio tempo;
// - saem com a fila de escrita vazia: nada de uma aba fechada é processado depois;
// - a primeira sessão de uma janela vazia nasce com o tamanho da tela.
#include <gtest/gtest.h>

#include <memory>

#include "apoio/janela_real.hpp"
#include "apoio/pagina.hpp"

using namespace uvo;
using namespace uvo::teste;

namespace {

std::string sessao_js(std::uint32_t id) { return "porId(" + std::to_string(id) + ")"; }

// Clica no terminal da sessão à vista (o xterm.js pega o foco) e confere que o foco ficou nele. Antes,
// espera a lateral marcar a sessão à vista: o próximo clique escolhe a linha que não está marcada.
void focar_o_terminal(JanelaReal& j, std::uint32_t id) {
    ASSERT_EQ(esperar_na_pagina(j, "return tela.selecionada === " + sessao_js(id) + " && !!tela.selecionada.webgl && "
                                   "tela.selecionada.linha.getAttribute('aria-current') === 'true' && "
                                   "document.querySelectorAll(\"#lateral button.sessao[aria-current='false']\").length === 1;"),
              true)
        << na_pagina(j, "return [tela.selecionada && tela.selecionada.id, !!(tela.selecionada && tela.selecionada.webgl)];").dump();
    ASSERT_EQ(clicar(j, "#palco .term.visivel"), "");
    ASSERT_EQ(esperar_na_pagina(j, "return " + sessao_js(id) + ".el.contains(document.activeElement);"), true);
}

// Dois quadros de animação da página: o que a página decidiu desenhar já foi desenhado.
void dois_quadros(JanelaReal& j) {
    ASSERT_EQ(na_pagina(j, "return new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok(true))));"), true);
}

class TerminaisSoltos : public ::testing::Test {
protected:
    void SetUp() override {
        marca = marca_nova();
        OpcoesDaJanela o;
        o.programa = programa;
        o.ambiente = {{"UVO_TESTE_MARCA", marca}};
        j.reset(abrir_janela_pronta(std::move(o)));
        ASSERT_TRUE(j->pronta()) << j->erro();
    }

    // Dois shells, um depois do outro (o segundo fica à vista), pela função que o seletor de sessão
    // nova chama, com o WebGL ligado ou não.
    void abrir_dois_shells(bool webgl) {
        na_pagina(*j, std::string("T.abertura.definir_webgl(") + (webgl ? "true" : "false") + "); globalThis.__abertas = null;"
                      "T.abertura.abrir_sessao('shell').then(() => T.abertura.abrir_sessao('shell'))"
                      ".then(() => { globalThis.__abertas = tela.sessoes.map((s) => s.id || 0); },"
                      "      (e) => { globalThis.__abertas = String(e); });"
                      "return true;");
        const Json abertas = esperar_na_pagina(*j, "return globalThis.__abertas;");
        ASSERT_TRUE(abertas.is_array() && abertas.size() == 2 && abertas[0] != 0 && abertas[1] != 0) << abertas.dump();
        a = abertas[0].get<std::uint32_t>();
        b = abertas[1].get<std::uint32_t>();
    }

    // Uma sessão do tipo dado pela mesma função, que fica à vista; devolve o id.
    std::uint32_t abrir_uma(const std::string& tipo) {
        na_pagina(*j, "globalThis.__aberta = null;"
                      "T.abertura.abrir_sessao('" + tipo + "').then(() => { globalThis.__aberta = tela.selecionada?.id || 0; },"
                      "    (e) => { globalThis.__aberta = String(e); });"
                      "return true;");
        const Json id = esperar_na_pagina(*j, "return globalThis.__aberta;");
        EXPECT_TRUE(id.is_number_integer() && id.get<std::int64_t>() > 0) << id.dump();
        return id.is_number_integer() && id.get<std::int64_t>() > 0 ? id.get<std::uint32_t>() : 0;
    }

    // As duas pelo botão de encerrar do cabeçalho, clicado de verdade; a seguinte fica à vista.
    void fechar_as_duas() {
        for (int resta = 1; resta >= 0; --resta) {
            ASSERT_EQ(esperar_cabecalho_assentado(*j), true);
            ASSERT_EQ(clicar_contado(*j, "#cab-encerrar"), "");
            ASSERT_EQ(esperar_na_pagina(*j, "return tela.sessoes.length === " + std::to_string(resta) + ";"), true);
        }
    }

    std::string marca;
    std::unique_ptr<JanelaReal> j;
    std::uint32_t a = 0, b = 0;
};

TEST_F(TerminaisSoltos, AbasTrocadasEFechadasSoltamOTerminal) {
    ASSERT_NO_FATAL_FAILURE(abrir_dois_shells(true));
    if (na_pagina(*j, "return T.abertura.webgl.ligado;") != true) GTEST_SKIP() << "a vista não tem WebGL nesta máquina";

    // O que o teste observa: quando cada terminal deixa de existir para o coletor.
    ASSERT_EQ(na_pagina(*j, "globalThis.__soltos = new Set();"
                            "globalThis.__vigia = new FinalizationRegistry((id) => globalThis.__soltos.add(id));"
                            "for (const s of tela.sessoes) globalThis.__vigia.register(s.term, s.id);"
                            "return tela.sessoes.length;"),
              2);

    // Uma pessoa: mostra cada aba pela lateral e clica no terminal dela; depois fecha as duas.
    ASSERT_EQ(na_pagina(*j, "T.abertura.mostrar_sessao(" + sessao_js(a) + "); return true;"), true);
    ASSERT_NO_FATAL_FAILURE(focar_o_terminal(*j, a));
    ASSERT_EQ(clicar(*j, "#lateral button.sessao[aria-current='false']"), "");
    ASSERT_NO_FATAL_FAILURE(focar_o_terminal(*j, b));
    ASSERT_EQ(clicar(*j, "#lateral button.sessao[aria-current='false']"), "");
    ASSERT_NO_FATAL_FAILURE(focar_o_terminal(*j, a));
    ASSERT_NO_FATAL_FAILURE(fechar_as_duas());

    // Lixo até o coletor passar pelos dois terminais (ou o prazo acabar com eles ainda presos). Os
    // terminais já estão na geração velha, que só a coleta completa varre: o lixo vive algumas voltas,
    // para também envelhecer e fazer a geração velha crescer até a coleta completa vir.
    const Json soltos = j->executar_assincrono(kApoio + R"(
      const cb = arguments[arguments.length - 1];
      (async () => {
        const anel = [];
        for (let volta = 0; volta < 80 && globalThis.__soltos.size < 2; volta++) {
          const bloco = [];
          for (let i = 0; i < 200000; i++) bloco.push({i, v: new Array(8)});
          anel.push(bloco);
          if (anel.length > 4) anel.shift();
          await new Promise((ok) => setTimeout(ok, 50));
        }
        anel.length = 0;
        cb([...globalThis.__soltos].sort((x, y) => x - y));
      })();
    )");
    EXPECT_EQ(soltos, (Json{a, b})) << "terminais ainda presos depois de fechados: " << soltos.dump();
    fechar_e_conferir(*j, marca);
}

// Sem WebGL, as linhas desenhadas ficam no documento: a aba escondida recebe saída sem desenhá-la, e
// o clique na lateral a traz de volta já com ela na tela.
TEST_F(TerminaisSoltos, AbaEscondidaNaoDesenhaEMostraOQueChegouAoVoltar) {
    ASSERT_NO_FATAL_FAILURE(abrir_dois_shells(false));
    ASSERT_EQ(esperar_na_pagina(*j, "return tela.selecionada === " + sessao_js(b) + " && !" + sessao_js(a) + ".el.classList.contains('visivel');"),
              true);
    // A saída chega à aba escondida (o shell ecoa a conta já feita).
    const std::string desenhadas = sessao_js(a) + ".el.querySelector('.xterm-rows').textContent";
    ASSERT_NO_FATAL_FAILURE(dois_quadros(*j));
    ASSERT_EQ(na_pagina(*j, "T.escrita.mandar_teclas(" + sessao_js(a) + ", 'echo marca-$((6*7))\\r'); return true;"), true);
    ASSERT_EQ(esperar_na_pagina(*j, "return linhas(" + sessao_js(a) + ".term).some((l) => l.startsWith('marca-42'));"), true)
        << na_pagina(*j, "return linhas(" + sessao_js(a) + ".term);").dump();
    ASSERT_NO_FATAL_FAILURE(dois_quadros(*j));
    EXPECT_EQ(na_pagina(*j, "return " + desenhadas + ".includes('marca-42');"), false);
    // De volta pela lateral: a tela dela já traz a saída.
    ASSERT_EQ(esperar_na_pagina(*j, "return " + sessao_js(a) + ".linha.getAttribute('aria-current') === 'false' && " + sessao_js(b) +
                                   ".linha.getAttribute('aria-current') === 'true';"),
              true);
    ASSERT_EQ(clicar(*j, "#lateral button.sessao[aria-current='false']"), "");
    EXPECT_EQ(esperar_na_pagina(*j, "return tela.selecionada === " + sessao_js(a) + " && " + desenhadas + ".includes('marca-42');"), true)
        << na_pagina(*j, "return " + desenhadas + ";").dump();
    ASSERT_NO_FATAL_FAILURE(fechar_as_duas());
    fechar_e_conferir(*j, marca);
}

// Uma aba inundada fechada pelo botão de encerrar: o que ainda estava na fila do xterm.js sai com
// ela. Antes, o xterm.js seguia processando essa fila (até 1 MiB) num terminal já descartado, com as
// confirmações de uma aba que não existe mais.
TEST_F(TerminaisSoltos, AbaInundadaFechadaNaoSegueProcessando) {
    const std::uint32_t id = abrir_uma("ruido");
    ASSERT_NE(id, 0u);
    const std::string s = sessao_js(id);
    // O que o teste observa: quanto o xterm.js processa depois do descarte, e a fila dele na hora.
    ASSERT_EQ(na_pagina(*j, "const core = " + s + ".term._core, ih = core._inputHandler, wb = core._writeBuffer;"
                            "const parse = ih.parse.bind(ih);"
                            "globalThis.__depois = 0; globalThis.__filaNoFim = -1;"
                            "ih.parse = (...a) => { if (core._isDisposed) globalThis.__depois++; return parse(...a); };"
                            "const descartar = core.dispose.bind(core);"
                            "core.dispose = () => { globalThis.__filaNoFim = wb._writeBuffer.length - wb._bufferOffset; descartar(); };"
                            "return true;"),
              true);
    // A inundação já encheu a fila do xterm.js (ele processa menos do que chega).
    ASSERT_EQ(esperar_na_pagina(*j, "const wb = " + s + ".term._core._writeBuffer; return wb._writeBuffer.length - wb._bufferOffset > 1;"),
              true);
    ASSERT_EQ(esperar_cabecalho_assentado(*j), true);
    ASSERT_EQ(clicar_contado(*j, "#cab-encerrar"), "");
    ASSERT_EQ(esperar_na_pagina(*j, "return tela.sessoes.length === 0 && globalThis.__filaNoFim >= 0;"), true);
    // Algumas voltas do laço da página: o xterm.js retomaria a fila num `setTimeout`.
    ASSERT_NO_FATAL_FAILURE(dois_quadros(*j));
    ASSERT_EQ(na_pagina(*j, "return new Promise((ok) => setTimeout(() => ok(true), 300));"), true);
    ASSERT_NO_FATAL_FAILURE(dois_quadros(*j));
    EXPECT_EQ(na_pagina(*j, "return globalThis.__filaNoFim;"), 0) << "a fila não foi esvaziada antes do descarte";
    EXPECT_EQ(na_pagina(*j, "return globalThis.__depois;"), 0) << "o xterm.js processou saída de uma aba fechada";
    fechar_e_conferir(*j, marca);
}

// Numa janela sem sessão, a área das sessões aparece com a sessão nova: o terminal é medido com ela
// à vista e o processo já começa com o tamanho da tela. Antes, a medida vinha antes do desenho, com
// a área escondida, e o processo começava em 80x24 para ser redimensionado logo depois.
TEST_F(TerminaisSoltos, PrimeiraSessaoDaJanelaVaziaComecaComOTamanhoDaTela) {
    ASSERT_EQ(na_pagina(*j, "return tela.sessoes.length === 0 && document.getElementById('area').hidden;"), true);
    ASSERT_EQ(na_pagina(*j, "globalThis.__pedidos = [];"
                            "const invocar = globalThis.__uvo.invocar.bind(globalThis.__uvo);"
                            "globalThis.__uvo.invocar = (c, a) => { if (c === 'abrir') globalThis.__pedidos.push(a.pedido); return invocar(c, a); };"
                            "return true;"),
              true);
    ASSERT_NE(abrir_uma("shell"), 0u);
    ASSERT_NO_FATAL_FAILURE(dois_quadros(*j));
    const Json r = na_pagina(*j, "const s = tela.selecionada, p = globalThis.__pedidos;"
                                 "return {pedidos: p.length, pedido: p.length ? [p[0].cols, p[0].rows] : null, tela: [s.term.cols, s.term.rows]};");
    ASSERT_EQ(r["pedidos"], 1) << r.dump();
    EXPECT_NE(r["tela"], (Json{80, 24})) << r.dump();
    EXPECT_EQ(r["pedido"], r["tela"]) << "o processo começou com outro tamanho: " << r.dump();
    fechar_e_conferir(*j, marca);
}

}  // namespace
