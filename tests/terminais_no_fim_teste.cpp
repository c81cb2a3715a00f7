// Os terminais que estavam no fim continuam no fim, na janela de verdade (Xvfb + WebKitWebDriver):
// com dois shells no painel de uma sessão e uma sessão de shell escrevendo sem parar, a janela é
// estreitada e alargada de novo e as sessões são trocadas pela lateral com cliques de verdade. Depois
// de cada passo, todo terminal (o do painel à vista, o de trás, os de uma sessão escondida e o da aba
// de shell) mostra a última linha do buffer, e a saída que chega depois entra à vista.
#include <gtest/gtest.h>

#include "apoio/fila_do_processador.hpp"
#include "apoio/pagina.hpp"
#include "apoio/troca_pela_lateral.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Um shell que escreve uma linha numerada a cada 30 ms até o arquivo `pare` aparecer, e então "FIM".
std::string laco(const std::string& nome, const fs::path& pare) {
    return "n=0; while [ ! -e '" + pare.string() + "' ]; do n=$((n+1)); echo " + nome + " $n; sleep 0.03; done; echo " + nome +
           " FIM";
}

// Cada terminal com rolagem do programa (os do painel e o da aba de shell): os que não mostram a
// última linha do buffer, com a posição da vista, a base e o tamanho.
const std::string kForaDoFim = R"(
  const ruins = [];
  for (const s of tela.sessoes) {
    const terms = [[`aba ${s.id}`, s.term], ...s.terminais.map((t, i) => [`painel ${s.id}.${i}`, t.term])];
    for (const [nome, term] of terms) {
      if (!term || !term.options.scrollback) continue;
      const b = term.buffer.active;
      if (b.viewportY !== b.baseY) ruins.push({nome, viewportY: b.viewportY, baseY: b.baseY, rows: term.rows, cols: term.cols});
    }
  }
  return ruins;
)";

// O último número que o laço `nome` escreveu e que está à vista no terminal (0 se nenhum).
std::string ultimo_a_vista(const std::string& term, const std::string& nome) {
    return "const term = " + term + "; const b = term.buffer.active; let n = 0;"
           "for (let i = 0; i < term.rows; i++) {"
           "  const m = /^" + nome + " (\\d+)\\s*$/.exec(b.getLine(b.viewportY + i)?.translateToString(true) ?? '');"
           "  if (m) n = Math.max(n, Number(m[1]));"
           "}"
           "return n;";
}

}  // namespace

TEST(TerminaisNoFim, FicamNoFimAoRedimensionarEAoTrocarDeSessaoComSaidaCorrendo) {
    CasaTemporaria casa;
    const fs::path alfa = casa.casa() / "alfa", beta = casa.casa() / "beta", pare = casa.casa() / "pare";
    fs::create_directories(alfa);
    fs::create_directories(beta);
    gravar(casa.casa() / ".claude.json",
           escrever_compacto(Json{{"projects", {{alfa.string(), {{"hasTrustDialogAccepted", true}}},
                                                {beta.string(), {{"hasTrustDialogAccepted", true}}}}}}));
    gravar(casa.casa() / ".claude" / "falso-claude.json", R"({"pausa_ms":0})");
    OpcoesDaJanela opcoes;
    opcoes.programa = programa;
    opcoes.casa = &casa;
    opcoes.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()}};
    std::unique_ptr<JanelaReal> janela(abrir_janela_pronta(opcoes));
    auto& j = *janela;
    ASSERT_TRUE(j.pronta()) << j.erro();
    const auto tamanho = [&](int l, int h) {
        ASSERT_EQ(j.redimensionar(l, h), "");
        ASSERT_EQ(esperar_na_pagina(j, "return innerWidth === " + std::to_string(l) + " && innerHeight === " + std::to_string(h) + ";"),
                  true);
    };
    ASSERT_NO_FATAL_FAILURE(tamanho(1600, 1000));

    // A sessão do claude com dois shells no painel, abertos pelos botões, cada um com o seu laço.
    const auto claude = abrir(j, "'claude', 'principal', " + texto_js(alfa.string()));
    ASSERT_NE(claude, 0u);
    ASSERT_EQ(esperar_na_pagina(j, "const s = porId(" + std::to_string(claude) + "); return tela.selecionada === s && s.estado === 'pronta';"),
              true);
    const std::string painel = "porId(" + std::to_string(claude) + ").terminais";
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(clicar_contado(j, i == 0 ? "#cab-painel" : "#tp-novo"), "");
        ASSERT_EQ(esperar_na_pagina(j, "const t = " + painel + "[" + std::to_string(i) + "]; return !!t && t.id > 0 && "
                                       "tela.selecionada.terminalAtivo === t && linhas(t.term).some((l) => l.trim() !== '');"),
                  true);
        ASSERT_EQ(teclar(j, ".tp-tela.visivel .xterm-helper-textarea", laco("P" + std::to_string(i), pare) + kEnter), "");
    }
    // Uma sessão de shell com o seu laço no terminal da aba.
    const auto shell = abrir(j, "'shell', 'principal', " + texto_js(beta.string()));
    ASSERT_NE(shell, 0u);
    const std::string aba = "porId(" + std::to_string(shell) + ")";
    ASSERT_EQ(esperar_na_pagina(j, "const s = " + aba + "; return tela.selecionada === s && linhas(s.term).some((l) => l.trim() !== '');"),
              true);
    ASSERT_EQ(teclar(j, ".palco > .term.visivel .xterm-helper-textarea", laco("S", pare) + kEnter), "");

    struct Laco {
        std::string term, nome;
        std::uint32_t sessao;
    };
    const std::vector<Laco> lacos = {{painel + "[0].term", "P0", claude}, {painel + "[1].term", "P1", claude}, {aba + ".term", "S", shell}};
    // Os laços à vista (os da sessão mostrada; no painel, o terminal ativo) seguem aparecendo: um
    // número depois do que se via no começo do passo entra à vista.
    const auto saida_chega = [&](const std::string& passo) {
        for (const auto& l : lacos) {
            const Json visivel = na_pagina(j, "const t = " + l.term + "; return tela.selecionada === porId(" + std::to_string(l.sessao) +
                                                  ") && (t === tela.selecionada.term || (tela.selecionada.painelAberto && "
                                                  "tela.selecionada.terminalAtivo?.term === t));");
            if (visivel != true) continue;
            const Json antes = na_pagina(j, ultimo_a_vista(l.term, l.nome));
            ASSERT_TRUE(antes.is_number()) << antes.dump();
            const auto v = esperar_na_pagina(j, "return (() => {" + ultimo_a_vista(l.term, l.nome) + "})() > " + antes.dump() + ";");
            EXPECT_EQ(v, true) << passo << ": " << l.nome << " parou em " << antes.dump() << " à vista; "
                               << na_pagina(j, "const b = " + l.term + ".buffer.active; return [b.viewportY, b.baseY];").dump();
        }
        const Json fora = na_pagina(j, kForaDoFim);
        EXPECT_EQ(fora, Json::array()) << passo;
    };
    ASSERT_NO_FATAL_FAILURE(saida_chega("começo"));

    auto pid = pid_do_programa(j);
    ASSERT_TRUE(pid.has_value());
    EsperaNaFila fila(*pid);
    const auto trocar = [&](std::uint32_t id) {
        const auto m = trocar_pela_lateral(j, fila, id);
        ASSERT_EQ(m.erro, "");
        ASSERT_EQ(m.atual, id);
    };

    for (int volta = 0; volta < 2; ++volta) {
        SCOPED_TRACE("volta " + std::to_string(volta));
        // O painel à vista, com o terminal de trás escondido nele.
        ASSERT_NO_FATAL_FAILURE(trocar(claude));
        ASSERT_NO_FATAL_FAILURE(saida_chega("de volta ao claude"));
        ASSERT_NO_FATAL_FAILURE(tamanho(900, 560));
        ASSERT_NO_FATAL_FAILURE(saida_chega("estreita com o painel"));
        ASSERT_NO_FATAL_FAILURE(tamanho(1600, 1000));
        ASSERT_NO_FATAL_FAILURE(saida_chega("larga de novo com o painel"));
        // O terminal de trás vem à frente pelo clique na lista do painel.
        const int atras = volta == 0 ? 0 : 1;
        ASSERT_EQ(clicar_contado(j, "#tp-lista .tp-item:nth-child(" + std::to_string(atras + 1) + ") .tp-item-nome"), "");
        ASSERT_EQ(esperar_na_pagina(j, "return tela.selecionada.terminalAtivo === " + painel + "[" + std::to_string(atras) + "];"), true);
        ASSERT_NO_FATAL_FAILURE(saida_chega("o terminal de trás à frente"));
        // Na sessão de shell o painel está fechado: os dois do claude mudam de tamanho escondidos.
        ASSERT_NO_FATAL_FAILURE(trocar(shell));
        ASSERT_NO_FATAL_FAILURE(saida_chega("na sessão de shell"));
        ASSERT_NO_FATAL_FAILURE(tamanho(900, 560));
        ASSERT_NO_FATAL_FAILURE(saida_chega("estreita na sessão de shell"));
        ASSERT_NO_FATAL_FAILURE(trocar(claude));
        ASSERT_NO_FATAL_FAILURE(saida_chega("estreita de volta ao claude"));
        ASSERT_NO_FATAL_FAILURE(trocar(shell));
        ASSERT_NO_FATAL_FAILURE(tamanho(1600, 1000));
        ASSERT_NO_FATAL_FAILURE(saida_chega("larga de novo na sessão de shell"));
    }

    // Os laços acabam: o "FIM" de cada um entra à vista quando o terminal é mostrado, sem tecla.
    gravar(pare, "");
    for (const auto& l : lacos) {
        SCOPED_TRACE(l.nome);
        ASSERT_NO_FATAL_FAILURE(trocar(l.sessao));
        if (l.nome.starts_with("P")) {
            const int i = l.nome == "P0" ? 0 : 1;
            if (na_pagina(j, "return tela.selecionada.terminalAtivo === " + painel + "[" + std::to_string(i) + "];") != Json(true)) {
                ASSERT_EQ(clicar_contado(j, "#tp-lista .tp-item:nth-child(" + std::to_string(i + 1) + ") .tp-item-nome"), "");
            }
        }
        const auto v = esperar_na_pagina(j, "const term = " + l.term + "; const b = term.buffer.active;"
                                            "for (let i = 0; i < term.rows; i++)"
                                            "  if ((b.getLine(b.viewportY + i)?.translateToString(true) ?? '').trim() === " +
                                                texto_js(l.nome + " FIM") + ") return true;"
                                            "return null;");
        EXPECT_EQ(v, true) << na_pagina(j, "const b = " + l.term + ".buffer.active; return [b.viewportY, b.baseY];").dump();
    }
    EXPECT_EQ(na_pagina(j, kForaDoFim), Json::array());

    // A pessoa ainda sai do fim: pela roda e arrastando a barra da vista (a sessão de shell está à
    // frente, mostrada por último). Botões e movimentos de verdade na tela X.
    ASSERT_EQ(na_pagina(j, "return tela.selecionada === " + aba + ";"), true);
    const std::string vista = ".palco > .term.visivel .xterm-viewport";
    // Espera o terminal sair do fim (o "scroll" da barra arrastada chega depois do botão solto).
    const std::string fora_do_fim = "const b = " + aba + ".term.buffer.active; return b.viewportY < b.baseY ? true : null;";
    const auto posicao = [&] { return na_pagina(j, "const b = " + aba + ".term.buffer.active; return [b.viewportY, b.baseY];").dump(); };
    const auto na_vista = [&](const std::string& x, const std::string& y) {
        const Json p = na_pagina(j, "const r = document.querySelector(" + texto_js(vista) + ").getBoundingClientRect();"
                                    "return [Math.round(" + x + "), Math.round(" + y + ")];");
        EXPECT_TRUE(p.is_array()) << p.dump();
        return p.is_array() ? std::pair{p[0].dump(), p[1].dump()} : std::pair{std::string("0"), std::string("0")};
    };
    const auto [cx, cy] = na_vista("r.left + r.width / 2", "r.top + r.height / 2");
    const std::vector<std::string> janela_x = {"search", "--sync", "--onlyvisible", "--name", "^UVO$"};
    auto com_janela = [&](std::vector<std::string> resto) {
        auto a = janela_x;
        a.insert(a.end(), resto.begin(), resto.end());
        return j.xdotool(a);
    };
    ASSERT_EQ(com_janela({"mousemove", "--window", "%1", cx, cy, "click", "--repeat", "3", "4"}), "");
    auto v = esperar_na_pagina(j, fora_do_fim);
    EXPECT_EQ(v, true) << "a roda não tirou do fim: " << posicao();
    // De volta ao fim pela roda, e então a barra arrastada para cima.
    ASSERT_EQ(com_janela({"mousemove", "--window", "%1", cx, cy, "click", "--repeat", "30", "5"}), "");
    ASSERT_EQ(esperar_na_pagina(j, "const b = " + aba + ".term.buffer.active; return b.viewportY === b.baseY;"), true);
    const auto [bx, by] = na_vista("r.right - 5", "r.bottom - 8");
    const auto [_, acima] = na_vista("r.right - 5", "r.top + r.height / 2");
    ASSERT_EQ(com_janela({"mousemove", "--window", "%1", bx, by, "mousedown", "1"}), "");
    ASSERT_EQ(com_janela({"mousemove", "--window", "%1", bx, acima}), "");
    ASSERT_EQ(com_janela({"mouseup", "1"}), "");
    v = esperar_na_pagina(j, fora_do_fim);
    EXPECT_EQ(v, true) << "arrastar a barra não tirou do fim: " << posicao();
    EXPECT_EQ(j.registro().find("ReferenceError"), std::string::npos);
}
