// Uma resposta longa na conversa, na janela de verdade (Xvfb + WebKitWebDriver, o falso claude): a
// lista de 1.500 itens entra inteira e na ordem, o fim fica à vista, a busca da página acha um item
// lá de cima, e trocar de sessão pela lateral (cliques de verdade) e voltar deixa a conversa onde a
// pessoa estava (a conversa que sai fica fora da vista, com a rolagem dela, e a mostrada é só a outra).
// Uma resposta de parágrafos longos, deixada num parágrafo enquanto a janela muda de tamanho com outra
// sessão à vista, volta com o mesmo parágrafo no alto; a conversa que acompanhava o fim continua nele.
#include <gtest/gtest.h>

#include "apoio/janela_real.hpp"
#include "apoio/pagina.hpp"
#include "apoio/troca_pela_lateral.hpp"
#include "../bench/processo_da_pagina.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;

namespace {

std::uint32_t sessao_que_respondeu(JanelaReal& j, const fs::path& projeto, const std::string& pedido, const std::string& fim) {
    const auto id = abrir(j, "'claude', 'principal', " + texto_js(projeto.string()));
    if (!id) return 0;
    const std::string s = "const s = porId(" + std::to_string(id) + ");";
    if (esperar_na_pagina(j, s + "return s && s.canal && s.canal.pronto && tela.selecionada === s;") != true) return 0;
    if (!teclar(j, "#capa-campo", pedido).empty() || !clicar(j, "#capa-enviar").empty()) return 0;
    const Json v = esperar_na_pagina(j, s + "return !['trabalhando', 'aguardando'].includes(s.estado) && !s.canal.aoVivo &&"
                                            " !!s.conversa && s.conversa.el.textContent.includes(" + texto_js(fim) + ");");
    return v == true ? id : 0;
}

// Uma expressão: o que a busca da página acha de `texto` em cada sentido, com e sem a volta ao
// começo, partindo do começo (ou do fim, para trás) do documento; para cada busca, [achou, o achado
// está fora da vista, a seleção voltou para onde estava quando não achou].
std::string buscas_de(const std::string& texto) {
    return "(() => { const sel = getSelection(); const r = [];"
           "for (const [tras, volta] of [[false, false], [true, false], [false, true], [true, true]]) {"
           "  const ponto = document.createRange(); ponto.selectNodeContents(document.body); ponto.collapse(!tras);"
           "  sel.removeAllRanges(); sel.addRange(ponto);"
           "  const achou = window.find(" + texto_js(texto) + ", false, tras, volta, false, false, false);"
           "  const a = sel.rangeCount ? sel.getRangeAt(0) : null;"
           "  const n = a && a.startContainer.nodeType === 1 ? a.startContainer : a && a.startContainer.parentElement;"
           "  const fora = !!n && !!n.closest('[hidden], [aria-hidden=\"true\"]');"
           "  const parada = !!a && a.collapsed && a.startContainer === ponto.startContainer && a.startOffset === ponto.startOffset;"
           "  r.push([achou, fora, achou || parada]);"
           "} sel.removeAllRanges(); return r; })()";
}

// A janela com o falso claude (que responde depressa) num projeto já confiável.
std::unique_ptr<JanelaReal> janela_com_o_falso(const CasaTemporaria& casa) {
    projeto_do_falso_claude(casa, 2);
    OpcoesDaJanela o;
    o.programa = programa;
    o.casa = &casa;
    o.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()}};
    return std::unique_ptr<JanelaReal>(abrir_janela_pronta(o));
}

TEST(ListaLongaNaConversa, FimAVistaBuscaELugarGuardadoNaTroca) {
    CasaTemporaria casa;
    const fs::path projeto = casa.casa() / "projeto";
    auto j = janela_com_o_falso(casa);
    ASSERT_TRUE(j->pronta()) << j->erro();
    const auto curta = sessao_que_respondeu(*j, projeto, "olá", "Resposta do falso-claude: olá");
    ASSERT_NE(curta, 0u);
    const auto longa = sessao_que_respondeu(*j, projeto, "lista 1500", "Fim da lista de 1500 itens.");
    ASSERT_NE(longa, 0u);

    // Todos os itens no lugar e na ordem; o fim da resposta à vista.
    const std::string lista = "const s = porId(" + std::to_string(longa) + "); const ul = s.conversa.el.querySelector('.msg-texto ul');";
    EXPECT_EQ(na_pagina(*j, lista + "const li = ul.querySelectorAll('li'); return [li.length, li[1499].textContent];"),
              Json::parse(R"([1500, "src/modulo_1500/arquivo.cpp: item 1500 da lista"])"));
    EXPECT_EQ(esperar_na_pagina(*j, "const area = document.getElementById('conversa').getBoundingClientRect();"
                                    "const fim = [...document.querySelectorAll('#conversa .msg-texto p')].pop().getBoundingClientRect();"
                                    "return fim.top >= area.top && fim.bottom <= area.bottom + 1;"),
              Json(true));

    // A busca da página acha um item lá em cima, longe da vista (o mesmo texto
    // pode aparecer antes no resumo da lateral: a busca segue até a conversa).
    EXPECT_EQ(na_pagina(*j, "getSelection().removeAllRanges();"
                            "let li = null, achou = false;"
                            "for (let i = 0; i < 4 && !li; i++) {"
                            "  achou = window.find('item 3 da', false, false, false, false, false, false);"
                            "  const n = getSelection().anchorNode;"
                            "  li = n && document.getElementById('conversa').contains(n) ? n.parentElement.closest('li') : null;"
                            "}"
                            "return [achou, li ? li.textContent : null];"),
              Json::parse(R"([true, "src/modulo_3/arquivo.cpp: item 3 da lista"])"));

    // A pessoa lê o começo da lista (rola para cima, longe do fim), vai à outra sessão e volta:
    // o mesmo item continua no mesmo ponto da área.
    ASSERT_EQ(esperar_na_pagina(*j, "T.seguir.seguir_o_fim(false);"
                                    "const area = document.getElementById('conversa');"
                                    "const li = document.querySelectorAll('#conversa .msg-texto li')[200];"
                                    "area.scrollTop += li.getBoundingClientRect().top - area.getBoundingClientRect().top;"
                                    "return Math.abs(li.getBoundingClientRect().top - area.getBoundingClientRect().top) < 2;"),
              Json(true));
    const auto programa_pid = pid_do_programa(*j);
    const auto pagina = programa_pid ? processo_da_pagina(*programa_pid) : std::nullopt;
    ASSERT_TRUE(pagina.has_value());
    EsperaNaFila fila(*pagina);
    for (const auto id : {curta, longa}) {
        const TrocaPelaLateral m = trocar_pela_lateral(*j, fila, id);
        ASSERT_TRUE(m.erro.empty()) << m.erro;
        EXPECT_EQ(m.atual, id);
        if (id != curta) continue;
        // Com a curta à vista, a lista longa não está na conversa mostrada nem dentro da área.
        EXPECT_EQ(esperar_na_pagina(*j, "const c = document.getElementById('conversa');"
                                        "const pilha = document.getElementById('conversas').getBoundingClientRect();"
                                        "const ul = porId(" + std::to_string(longa) + ").conversa.el.querySelector('.msg-texto ul').getBoundingClientRect();"
                                        "return !!c && c.textContent.includes('Resposta do falso-claude: olá') && !c.textContent.includes('item 3 da lista')"
                                        "  && (ul.right <= pilha.left || ul.width === 0);"),
                  Json(true));
        // A busca da página não acha o item da conversa fora da vista, em nenhum sentido, e deixa a
        // seleção onde estava; o texto da conversa à vista ela acha, e à vista.
        EXPECT_EQ(na_pagina(*j, "return " + buscas_de("item 3 da lista") + ";"),
                  Json::parse("[[false,false,true],[false,false,true],[false,false,true],[false,false,true]]"));
        EXPECT_EQ(na_pagina(*j, "return " + buscas_de("Resposta do falso-claude: olá") + ".map((b) => b[0] && !b[1]);"),
                  Json::parse("[true,true,true,true]"));
    }
    EXPECT_EQ(esperar_na_pagina(*j, "const area = document.getElementById('conversa');"
                                    "const li = document.querySelectorAll('#conversa .msg-texto li')[200];"
                                    "return !!li && Math.abs(li.getBoundingClientRect().top - area.getBoundingClientRect().top) < 2;"),
              Json(true))
        << na_pagina(*j, "return document.getElementById('conversa').scrollTop;").dump();

    // Configurações por cima: a área de trabalho continua disposta, fora da vista, e o Tab de
    // verdade, dando a volta na página inteira, nunca para dentro dela; ao fechar, o mesmo item
    // continua no alto da conversa.
    ASSERT_EQ(clicar_contado(*j, "#abrir-config"), "");
    ASSERT_EQ(esperar_na_pagina(*j, "return !document.getElementById('config').hidden && !!document.querySelector('#config .config-corpo button');"),
              Json(true));
    na_pagina(*j, "globalThis.__focos = [];"
                  "document.addEventListener('keyup', (e) => {"
                  "  if (!e.isTrusted || e.key !== 'Tab') return;"
                  "  const a = document.activeElement;"
                  "  __focos.push(document.getElementById('area').contains(a) ? a.id || a.className || a.tagName : '');"
                  "}, true); return true;");
    constexpr int kTabs = 40;
    for (int i = 0; i < kTabs; ++i) ASSERT_EQ(j->xdotool({"key", "Tab"}), "");
    EXPECT_EQ(esperar_na_pagina(*j, "return __focos.length >= " + std::to_string(kTabs) + " && __focos.filter(Boolean);"), Json::array());
    // Nem a conversa atrás da página.
    EXPECT_EQ(na_pagina(*j, "return " + buscas_de("item 3 da lista") + ";"),
              Json::parse("[[false,false,true],[false,false,true],[false,false,true],[false,false,true]]"));
    ASSERT_EQ(clicar_contado(*j, "#config .config-fechar"), "");
    EXPECT_EQ(esperar_na_pagina(*j, "const area = document.getElementById('conversa');"
                                    "const li = document.querySelectorAll('#conversa .msg-texto li')[200];"
                                    "return document.getElementById('config').hidden && !document.getElementById('area').hidden && !!li"
                                    "  && Math.abs(li.getBoundingClientRect().top - area.getBoundingClientRect().top) < 2;"),
              Json(true))
        << na_pagina(*j, "return document.getElementById('conversa').scrollTop;").dump();
    j->fechar();
}

// Uma expressão: onde está o alto do parágrafo `n` da sessão mostrada, em px abaixo da borda de
// cima da área da conversa (null quando ele não está na conversa mostrada).
std::string alto_do_paragrafo(int n) {
    return "(() => { const area = document.getElementById('conversa');"
           "const p = [...area.querySelectorAll('.msg-texto p')].find((e) => e.textContent.startsWith('Parágrafo " +
           std::to_string(n) + " da resposta:'));"
           "return p ? p.getBoundingClientRect().top - area.getBoundingClientRect().top - area.clientTop : null; })()";
}

// O parágrafo que a pessoa deixou no alto de uma conversa continua no alto quando ela volta depois
// de a janela mudar de tamanho com outra sessão à vista (grande → pequena e pequena → grande); a
// rolagem em pixels da largura velha cairia noutro parágrafo. A conversa que acompanhava o fim
// continua no fim e acompanhando.
TEST(ListaLongaNaConversa, OMesmoItemNoAltoDepoisDeAJanelaMudarDeTamanho) {
    CasaTemporaria casa;
    const fs::path projeto = casa.casa() / "projeto";
    auto j = janela_com_o_falso(casa);
    ASSERT_TRUE(j->pronta()) << j->erro();
    ASSERT_EQ(mudar_a_janela(*j, 1360, 860), "");
    const auto curta = sessao_que_respondeu(*j, projeto, "olá", "Resposta do falso-claude: olá");
    ASSERT_NE(curta, 0u);
    const auto segue = sessao_que_respondeu(*j, projeto, "paragrafos 40", "Fim dos 40 parágrafos.");
    ASSERT_NE(segue, 0u);
    const auto longa = sessao_que_respondeu(*j, projeto, "paragrafos 150", "Fim dos 150 parágrafos.");
    ASSERT_NE(longa, 0u);
    const auto programa_pid = pid_do_programa(*j);
    const auto pagina = programa_pid ? processo_da_pagina(*programa_pid) : std::nullopt;
    ASSERT_TRUE(pagina.has_value());
    EsperaNaFila fila(*pagina);
    const auto trocar = [&](std::uint32_t id) {
        const TrocaPelaLateral m = trocar_pela_lateral(*j, fila, id);
        return m.erro.empty() && m.atual == id ? std::string() : m.erro + " (mostrada: " + std::to_string(m.atual) + ")";
    };
    // A "segue" à vista um momento, no fim: ela sai acompanhando o fim.
    ASSERT_EQ(trocar(segue), "");
    ASSERT_EQ(esperar_na_pagina(*j, "return T.seguir.seguimento.seguindo && T.seguir.esta_no_fim();"), Json(true));

    struct Caso {
        int paragrafo;
        int desvio;  // px do parágrafo acima da borda
        std::pair<int, int> depois;
    };
    for (const Caso& caso : {Caso{72, 7, {900, 560}}, Caso{31, 3, {1360, 860}}}) {
        SCOPED_TRACE("parágrafo " + std::to_string(caso.paragrafo) + ", janela " + std::to_string(caso.depois.first) + "x" +
                     std::to_string(caso.depois.second));
        ASSERT_EQ(trocar(longa), "");
        // A pessoa lê o parágrafo, com o começo dele um pouco acima da borda (a rolagem é a
        // condição do teste; a roda deixaria de acompanhar o fim do mesmo jeito).
        const std::string alto = alto_do_paragrafo(caso.paragrafo);
        const Json antes = na_pagina(*j, "T.seguir.seguir_o_fim(false);"
                                         "const area = document.getElementById('conversa');"
                                         "if (" + alto + " === null) return null;"
                                         "area.scrollTop += " + alto + " + " + std::to_string(caso.desvio) + ";"
                                         "return [Math.round(" + alto + "), area.scrollTop, area.scrollHeight];");
        ASSERT_TRUE(antes.is_array()) << antes.dump();
        ASSERT_EQ(antes[0], -caso.desvio) << antes.dump();
        ASSERT_EQ(trocar(curta), "");
        ASSERT_EQ(mudar_a_janela(*j, caso.depois.first, caso.depois.second), "");
        ASSERT_EQ(trocar(longa), "");
        // O mesmo parágrafo no mesmo ponto, numa lista de outra altura (os mesmos pixels de rolagem
        // cairiam noutro lugar).
        const Json depois = esperar_na_pagina(
            *j, "const area = document.getElementById('conversa'), a = " + alto + ";"
                "return a !== null && Math.abs(a + " + std::to_string(caso.desvio) + ") <= 2 &&"
                " [area.scrollTop, area.scrollHeight, T.seguir.seguimento.seguindo];",
            std::chrono::seconds(10));
        ASSERT_TRUE(depois.is_array()) << na_pagina(*j, "return [" + alto + ", document.getElementById('conversa').scrollTop];").dump()
                                       << " antes: " << antes.dump();
        EXPECT_NE(depois[1], antes[2]) << "a lista devia ter outra altura na janela nova";
        EXPECT_NE(depois[0], antes[1]);
        EXPECT_EQ(depois[2], false);
        // A que acompanhava o fim continua nele, e acompanhando.
        ASSERT_EQ(trocar(segue), "");
        EXPECT_EQ(esperar_na_pagina(*j, "const area = document.getElementById('conversa');"
                                        "return T.seguir.seguimento.seguindo && T.seguir.esta_no_fim() &&"
                                        " area.textContent.includes('Fim dos 40 parágrafos.');"),
                  Json(true));
    }
    j->fechar();
}

}  // namespace
