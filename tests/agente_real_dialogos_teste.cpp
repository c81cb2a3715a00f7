// A sessão de login de uma conta com o Claude Code de verdade no terminal (o pacote npm de
// tests/agente, sem rede, contra a API de modelo roteirizada): os diálogos que ele desenha na tela
// (a chave da API, o /login emoldurado) deixam a sessão "Esperando você · pergunta do claude" e ela
// volta quando a pessoa responde no terminal; o controle remoto que ele recusa cita a resposta dele
// ao /remote-control, não uma mais antiga da tela, e a recusa encerra a espera e solta o pedido de
// não suspender; com um rascunho da pessoa no prompt do claude, nem o /remote-control nem o /rename
// são digitados por cima dele. Na janela de verdade, com cliques do driver e teclas do xdotool,
// como a pessoa; o pedido de não suspender vai a um falso logind num barramento do teste.
//
// Um teste só, com os passos em ordem: cada um depende do anterior.
#include <gtest/gtest.h>

#include "apoio/agente_real.hpp"
#include "apoio/barramento.hpp"
#include "apoio/janela_real.hpp"
#include "apoio/pagina.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// O estado como o cabeçalho o mostra: "Esperando você · pergunta do claude".
const std::string kCabecalho =
    "const cab = document.getElementById('cab-estado').textContent + ' ' + document.getElementById('cab-motivo').textContent;";

// O que ajuda a ver uma espera que não chegou: estado, diálogo lido e a tela do terminal.
std::string como_esta(JanelaReal& j, const std::string& s) {
    return na_pagina(j, kCabecalho + "const s = " + s + "; return s ? [cab, s.estado, s.motivo, s.dialogo, linhas(s.term).filter((l) => l.trim())]"
                                                            " : tela.sessoes.map((x) => [x.tipo, x.estado]);")
        .dump(1);
}

// Algum pedido de mensagens que chegou à API levou `texto` na mensagem da pessoa (uma vez do modelo).
bool alguma_vez_com(const fs::path& pedidos, const std::string& texto) {
    for (const auto& p : pedidos_feitos(pedidos))
        if (p.value("caminho", "") == "/v1/messages" && p.value("pedido", "").find(texto) != std::string::npos) return true;
    return false;
}

// A linha do prompt do claude com o rascunho da pessoa, na tela do terminal.
const std::string kRascunhoNoPrompt = "linhas(s.term).some((l) => /^❯\\s+meu rascunho\\s*$/.test(l))";

}  // namespace

TEST(AgenteReal, DialogosDoLoginEControleRemotoNoTerminalComOClaudeCodeDeVerdade) {
    auto claude = claude_instalado();
    ASSERT_TRUE(claude) << "o Claude Code dos testes não está em " << pacote_do_agente << ": rode scripts/dependencias";
    CasaTemporaria casa;
    const fs::path pedidos = casa.raiz() / "pedidos-ao-modelo.jsonl";
    ApiDoModelo api(pedidos);
    ASSERT_NE(api.porta(), 0) << "a API roteirizada não subiu: " << api.erro();
    Barramento bus;
    ASSERT_FALSE(bus.endereco().empty()) << "dbus-daemon não subiu";
    Ajudante logind(fs::path(UVO_BINARIOS) / "tests" / "falso-logind", {bus.endereco()});
    ASSERT_TRUE(logind.esperar("pronto")) << logind.historico();

    // A conta principal, ainda sem login, aponta o agente para a API roteirizada pela chave no
    // settings.json; a pasta padrão das sessões é um projeto já confiável.
    const fs::path projeto = preparar_casa_do_agente(casa, api.porta());

    const std::string marca = marca_nova();
    OpcoesDaJanela op;
    op.programa = programa;
    op.casa = &casa;
    op.ambiente = {{"UVO_P3_CLAUDE", claude->string()},
                   {"UVO_P3_CWD", projeto.string()},
                   {"UVO_TESTE_MARCA", marca},
                   {"DBUS_SYSTEM_BUS_ADDRESS", bus.endereco()}};
    JanelaReal j(op);
    ASSERT_TRUE(j.pronta()) << j.erro();
    ASSERT_TRUE(esperar_que([&] { return j.registro().find(" tela pronta · ") != std::string::npos; })) << j.registro();

    // 1. Configurações → Entrar na conta principal: o claude dela abre no terminal à mostra.
    ASSERT_EQ(clicar_contado(j, "#abrir-config"), "");
    ASSERT_EQ(clicar_contado(j, "#config-contas-lista .cfg-conta[data-conta=\"principal\"] button[data-acao=\"entrar\"]"), "");
    const std::string s = "tela.sessoes.find((x) => x.login)";
    auto v = esperar_na_pagina(j, "const s = " + s + "; return !!s && s.id > 0 && s.viva && !s.canal && tela.selecionada === s;");
    ASSERT_EQ(v, true) << como_esta(j, s);

    // 2. O claude pergunta se usa a chave da API achada no ambiente ("enter to confirm · esc to
    // cancel", em minúsculas): o diálogo é lido da tela e a sessão espera pela pessoa.
    v = esperar_na_pagina(j, kCabecalho + "const s = " + s + "; const q = s.dialogo;"
                             "return !!q && q.linhas[0].trim() === 'Detected a custom API key in your environment' && "
                             "q.teclas.map((k) => k.rotulo).join() === 'Confirmar,Cancelar' && q.teclas[0].principal && "
                             "cab === 'Esperando você · pergunta do claude';",
                          120s);
    ASSERT_EQ(v, true) << como_esta(j, s);
    // No terminal do login à mostra o diálogo está à vista nele mesmo: a caixa não o repete.
    EXPECT_EQ(na_pagina(j, "return document.getElementById('quadro-claude').hidden;"), true);

    // A pessoa clica no terminal e responde com as teclas: sobe para "Yes" e tecla Enter.
    ASSERT_EQ(clicar_contado(j, "#palco > .term.visivel .xterm-screen", "mousedown"), "");
    ASSERT_EQ(j.xdotool({"search", "--sync", "--onlyvisible", "--name", "^UVO$", "windowfocus", "--sync"}), "");
    ASSERT_EQ(j.xdotool({"key", "--delay", "60", "Up"}), "");
    v = esperar_na_pagina(j, "const s = " + s + "; return !!s.dialogo && s.dialogo.linhas[s.dialogo.cursor].trim() === '❯ Yes';");
    ASSERT_EQ(v, true) << como_esta(j, s);
    ASSERT_EQ(j.xdotool({"key", "--delay", "60", "Return"}), "");
    // O diálogo sai e o prompt do claude aparece: a sessão fica pronta.
    v = esperar_na_pagina(j, kCabecalho + "const s = " + s + "; return !s.dialogo && s.estado === 'pronta' && "
                             "linhas(s.term).some((l) => l.includes('shift+tab') || l.includes('for shortcuts'));",
                          120s);
    ASSERT_EQ(v, true) << como_esta(j, s);

    // 3. A pessoa digita /login no terminal: o claude mostra o login emoldurado por "▔", com as
    // opções sem o logo de cima, e a sessão espera por ela de novo.
    ASSERT_EQ(j.xdotool({"type", "--delay", "40", "/login"}), "");
    v = esperar_na_pagina(j, "const s = " + s + "; return linhas(s.term).some((l) => l.includes('Switch Anthropic accounts'));");
    ASSERT_EQ(v, true) << como_esta(j, s);
    ASSERT_EQ(j.xdotool({"key", "--delay", "60", "Return"}), "");
    v = esperar_na_pagina(j, kCabecalho + "const s = " + s + "; const q = s.dialogo;"
                             "return !!q && q.linhas[0].trim() === 'Login' && !q.cru && "
                             "q.linhas[q.cursor].includes('1. Claude account with subscription') && "
                             "!q.linhas.some((l) => l.includes('Claude Code v')) && "
                             "q.teclas.map((k) => k.rotulo).join() === 'Cancelar' && "
                             "cab === 'Esperando você · pergunta do claude' && s.antesDoDialogo?.estado === 'pronta';",
                          120s);
    ASSERT_EQ(v, true) << como_esta(j, s);
    EXPECT_TRUE(esperar_no_registro(j, " quadro do claude: Login\n")) << j.registro();

    // A pessoa desiste com Esc: o claude diz "Login interrupted" e a sessão volta a "Pronta".
    ASSERT_EQ(j.xdotool({"key", "--delay", "60", "Escape"}), "");
    v = esperar_na_pagina(j, kCabecalho + "const s = " + s + "; return !s.dialogo && s.estado === 'pronta' && "
                             "cab.startsWith('Pronta') && linhas(s.term).some((l) => l.includes('Login interrupted'));",
                          120s);
    ASSERT_EQ(v, true) << como_esta(j, s);

    // 4. O botão Remoto com o prompt do claude vazio: a confirmação de primeira vez, "Ligar", e o
    // claude digita /remote-control. Esta conta usa a chave da API, não uma assinatura: ele recusa na
    // hora, e a recusa, assim que aparece na tela, encerra a espera (o botão volta a "Remoto" e o
    // pedido de não suspender é solto, sem os 15 s); o aviso cita essa resposta (e não o "Login
    // interrupted" que ainda está acima na tela).
    // Como a pessoa, espera o prompt do claude com o rodapé à vista e o botão Remoto livre.
    v = esperar_na_pagina(j, "const s = " + s + "; return !document.getElementById('cab-remoto').disabled && "
                             "T.vistas.linhas_da_tela(s.term).filter((l) => l.trim()).slice(-4).some((l) => l.includes('shift+tab'));");
    ASSERT_EQ(v, true) << como_esta(j, s);
    const auto ligar_pelo_botao = [&] {
        ASSERT_EQ(clicar_contado(j, "#cab-remoto"), "");
        auto pergunta = esperar_na_pagina(j, "const b = document.getElementById('confirmar-sim');"
                                             "return !document.getElementById('confirmar').hidden && !!b && !b.hidden && "
                                             "b.textContent === 'Ligar';");
        ASSERT_EQ(pergunta, true) << como_esta(j, s);
        ASSERT_EQ(clicar_contado(j, "#confirmar-sim"), "");
    };
    ASSERT_NO_FATAL_FAILURE(ligar_pelo_botao());
    // O que o botão viu ao ser clicado, para o caso de ele achar o claude ocupado.
    const Json no_clique = na_pagina(j, "const s = " + s + "; return {remoto: s.remoto, dialogo: s.dialogo, enviando: tela.enviando.has(s), "
                                        "renomeando: tela.renomeando.has(s), tela: T.vistas.linhas_da_tela(s.term).filter((l) => l.trim())};");
    EXPECT_TRUE(logind.esperar("ativos=1 idle:sleep UVO UVO: controle remoto ligado em 1 sessão block", 120s))
        << logind.historico() << j.registro();
    // O aviso na barra (`texto`: uma expressão da página) com o botão de volta a "Remoto", livre.
    const auto aviso_com_o_botao_livre = [&](const std::string& texto) {
        return esperar_na_pagina(j, "const s = " + s + "; const t = document.getElementById('confirmar-texto').textContent;"
                                    "const b = document.getElementById('cab-remoto');"
                                    "return s.remoto === 'desligado' && !document.getElementById('confirmar').hidden && "
                                    "b.textContent === 'Remoto' && !b.disabled && t === " + texto + ";",
                                 120s);
    };
    const auto a_barra = [&] {
        return na_pagina(j, "return document.getElementById('confirmar-texto').textContent;").dump() + "\nagora: " + como_esta(j, s) +
               "\n" + j.registro();
    };
    const std::string recusa = "/remote-control needs a Claude subscription. This session uses ANTHROPIC_API_KEY instead.";
    v = aviso_com_o_botao_livre("'O claude de ' + T.sessoes.nome_visivel(s) + ' não ligou o controle remoto: ' + " + texto_js(recusa));
    ASSERT_EQ(v, true) << "no clique: " << no_clique.dump(1) << "\n" << a_barra();
    EXPECT_TRUE(logind.esperar("ativos=0 ", 120s)) << logind.historico() << j.registro();
    EXPECT_TRUE(esperar_no_registro(j, " não ligou: " + recusa + "\n")) << j.registro();
    EXPECT_EQ(j.registro().find(" não ligou em 15 s"), std::string::npos) << j.registro();
    // Um comando local do claude: nenhuma vez do modelo.
    EXPECT_FALSE(alguma_vez_com(pedidos, "/remote-control")) << ler_tudo(pedidos);

    // 5. A pessoa começa uma mensagem no prompt do claude, sem Enter, e liga o Remoto: nada é
    // digitado por cima do rascunho (que não vai ao modelo), e o aviso diz por quê. O pedido de
    // não suspender nem chega a ser feito.
    ASSERT_EQ(clicar_contado(j, "#palco > .term.visivel .xterm-screen", "mousedown"), "");
    ASSERT_EQ(j.xdotool({"search", "--sync", "--onlyvisible", "--name", "^UVO$", "windowfocus", "--sync"}), "");
    ASSERT_EQ(j.xdotool({"type", "--delay", "40", "meu rascunho"}), "");
    v = esperar_na_pagina(j, "const s = " + s + "; return " + kRascunhoNoPrompt + ";");
    ASSERT_EQ(v, true) << como_esta(j, s);
    ASSERT_NO_FATAL_FAILURE(ligar_pelo_botao());
    const std::string aviso = " tem um texto que ainda não foi enviado: o /remote-control não foi digitado, para não se misturar "
                              "com ele. Envie ou apague esse texto e tente de novo pelo botão Remoto.";
    v = aviso_com_o_botao_livre("'O prompt do claude de ' + T.sessoes.nome_visivel(s) + " + texto_js(aviso));
    ASSERT_EQ(v, true) << a_barra();
    EXPECT_TRUE(esperar_no_registro(j, ": /remote-control não digitado: o prompt do claude tem texto não enviado\n")) << j.registro();
    // O rascunho continua no prompt, sozinho; o claude não recebeu uma vez com ele.
    v = na_pagina(j, "const s = " + s + "; return " + kRascunhoNoPrompt + " && !linhas(s.term).some((l) => l.includes('meu rascunho/'));");
    EXPECT_EQ(v, true) << como_esta(j, s);
    EXPECT_FALSE(alguma_vez_com(pedidos, "meu rascunho")) << ler_tudo(pedidos);
    EXPECT_FALSE(alguma_vez_com(pedidos, "/remote-control")) << ler_tudo(pedidos);
    EXPECT_FALSE(logind.linha(2s)) << logind.historico();

    // 6. Com o rascunho ainda lá, a pessoa renomeia a sessão pelo lápis: o /rename espera, com o
    // aviso; quando ela apaga o rascunho (Ctrl+U no terminal), ele vai sozinho, e o claude o aceita.
    ASSERT_EQ(clicar_contado(j, "#cabeca .cab-renomear"), "");
    ASSERT_EQ(teclar(j, "#cabeca .cab-nome-campo", "\xee\x80\x89" "a"), "");
    ASSERT_EQ(teclar(j, "#cabeca .cab-nome-campo", std::string("Nome novo") + kEnter), "");
    const std::string aviso_do_nome = "O prompt do claude de Nome novo tem um texto que ainda não foi enviado: o /rename não foi "
                                      "digitado, para não se misturar com ele. O nome novo vai para o claude quando o prompt dele "
                                      "estiver vazio.";
    v = esperar_na_pagina(j, "return !document.getElementById('confirmar').hidden && "
                             "document.getElementById('confirmar-texto').textContent === " + texto_js(aviso_do_nome) + ";",
                          120s);
    ASSERT_EQ(v, true) << a_barra();
    v = na_pagina(j, "const s = " + s + "; return " + kRascunhoNoPrompt + " && s.tituloPedido === 'Nome novo';");
    EXPECT_EQ(v, true) << como_esta(j, s);
    ASSERT_EQ(clicar_contado(j, "#palco > .term.visivel .xterm-screen", "mousedown"), "");
    ASSERT_EQ(j.xdotool({"search", "--sync", "--onlyvisible", "--name", "^UVO$", "windowfocus", "--sync"}), "");
    ASSERT_EQ(j.xdotool({"key", "--delay", "60", "ctrl+u"}), "");
    v = esperar_na_pagina(j, "const s = " + s + "; return linhas(s.term).some((l) => l.includes('Session renamed to: Nome novo'));",
                          120s);
    EXPECT_EQ(v, true) << como_esta(j, s) << "\n" << j.registro();
    EXPECT_TRUE(esperar_no_registro(j, ": /rename digitado\n")) << j.registro();
    EXPECT_FALSE(alguma_vez_com(pedidos, "meu rascunho")) << ler_tudo(pedidos);

    fechar_e_conferir(j, marca);
}
