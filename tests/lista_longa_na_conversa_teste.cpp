// Uma resposta longa na conversa, na janela de verdade (Xvfb + WebKitWebDriver, o falso claude): a
// lista de 1.500 itens entra inteira e na ordem, o fim fica à vista, a busca da página acha um item
// lá de cima, e trocar de sessão pela lateral (cliques de verdade) e voltar deixa a conversa onde a
// pessoa estava (a conversa que sai fica fora da vista, com a rolagem dela, e a mostrada é só a outra).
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

TEST(ListaLongaNaConversa, FimAVistaBuscaELugarGuardadoNaTroca) {
    CasaTemporaria casa;
    const fs::path projeto = casa.casa() / "projeto";
    fs::create_directories(projeto);
    gravar(casa.casa() / ".claude.json", escrever_compacto(Json{{"projects", {{projeto.string(), {{"hasTrustDialogAccepted", true}}}}}}));
    fs::create_directories(casa.casa() / ".claude");
    gravar(casa.casa() / ".claude" / "falso-claude.json", R"({"pausa_ms":2})");
    OpcoesDaJanela o;
    o.programa = programa;
    o.casa = &casa;
    o.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()}};
    std::unique_ptr<JanelaReal> j(abrir_janela_pronta(o));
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
    }
    EXPECT_EQ(esperar_na_pagina(*j, "const area = document.getElementById('conversa');"
                                    "const li = document.querySelectorAll('#conversa .msg-texto li')[200];"
                                    "return !!li && Math.abs(li.getBoundingClientRect().top - area.getBoundingClientRect().top) < 2;"),
              Json(true))
        << na_pagina(*j, "return document.getElementById('conversa').scrollTop;").dump();
    j->fechar();
}

}  // namespace
