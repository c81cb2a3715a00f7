// O que uma pessoa faz com as sessões na janela de verdade (Xvfb + WebKitWebDriver) com o falso
// claude, com cliques e teclas de verdade: responder a pergunta de confiança e escrever logo em
// seguida; a pasta que não existe, que diz isso; fechar a sessão mostrada e ver a vizinha dela;
// fechar com a pergunta de confiança aberta; o claude num caminho que não é UTF-8; a aba `eco`; a
// primeira vez do controle remoto que falhou; a ferramenta que um claude morto deixou sem
// resultado, na conversa retomada pelo Histórico e na reaberta depois de o programa voltar; o fim
// de um shell do painel de terminal com tudo o que ele escreveu antes; e o "Escolher o shell
// padrão…" do painel na primeira vez.
#include <gtest/gtest.h>

#include <signal.h>

#include <vector>

#include "apoio/janela_real.hpp"
#include "apoio/pagina.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Variaveis = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Pastas confiáveis para a conta principal, duas que ainda não são, e a janela com o falso claude.
struct Ambiente {
    CasaTemporaria casa;
    std::vector<fs::path> confiaveis;
    fs::path nova = casa.casa() / "pasta nova";
    fs::path outra_nova = casa.casa() / "outra nova";
    fs::path controle = casa.casa() / ".claude" / "falso-claude.json";
    OpcoesDaJanela opcoes;
    std::unique_ptr<JanelaReal> janela;

    // `extras`: mais variáveis do programa. `claude`: o nome (em bytes) de um link para o falso
    // claude na casa, que UVO_P3_CLAUDE nomeia; vazio: o próprio falso.
    explicit Ambiente(Variaveis extras = {}, const std::string& claude = {}) {
        Json projetos = Json::object();
        for (const char* nome : {"alfa", "beta", "gama", "delta"}) {
            confiaveis.push_back(casa.casa() / nome);
            fs::create_directories(confiaveis.back());
            projetos[confiaveis.back().string()] = {{"hasTrustDialogAccepted", true}};
        }
        fs::create_directories(nova);
        fs::create_directories(outra_nova);
        gravar(casa.casa() / ".claude.json", escrever_compacto(Json{{"projects", projetos}}));
        gravar(controle, R"({"pausa_ms":0})");
        opcoes.programa = programa;
        opcoes.casa = &casa;
        fs::path programa_do_claude = falso_claude;
        if (!claude.empty()) {
            programa_do_claude = casa.casa() / "bin" / claude;
            fs::create_directories(programa_do_claude.parent_path());
            fs::create_symlink(falso_claude, programa_do_claude);
        }
        opcoes.ambiente = {{"UVO_P3_CLAUDE", programa_do_claude.string()}};
        for (auto& e : extras) opcoes.ambiente.push_back(std::move(e));
        janela.reset(abrir_janela_pronta(opcoes));
    }
    ~Ambiente() {
        if (janela && ::testing::Test::HasFailure())
            std::cerr << "registro do programa:\n" << janela->registro() << "pilhas do programa:\n" << janela->pilhas_do_programa();
    }
    JanelaReal& j() { return *janela; }
    // Fecha o programa e o abre de novo na mesma casa.
    void reabrir() {
        janela->fechar();
        EXPECT_TRUE(esperar_que([&] { return janela->registro().ends_with(" fim\n"); })) << janela->registro();
        const auto antes = janela->registro().size();
        janela.reset(abrir_janela_pronta(opcoes));
        EXPECT_TRUE(esperar_que([&] { return janela->registro().find(" tela pronta · ", antes) != std::string::npos; }))
            << janela->registro().substr(antes);
    }
};

// A janela X do programa com o foco, para as teclas do xdotool.
std::string focar_janela(JanelaReal& j) {
    return j.xdotool({"search", "--sync", "--onlyvisible", "--name", "^UVO$", "windowfocus", "--sync"});
}

// Uma sessão nova pelo seletor, com o caminho colado no filtro e Enter nos dois passos (sem esperar
// que ela fique pronta: numa pasta nova ela pergunta antes).
void pedir_sessao_pelo_seletor(JanelaReal& j, const fs::path& pasta) {
    const bool vazia = verdadeiro(na_pagina(j, "return tela.sessoes.length === 0;"));
    ASSERT_EQ(clicar_contado(j, vazia ? "#vazio-nova" : "#nova-sessao"), "");
    ASSERT_EQ(esperar_na_pagina(j, "return !document.getElementById('qp').hidden;"), true);
    ASSERT_EQ(teclar(j, "#qp-filtro", pasta.string() + kEnter), "");
    ASSERT_EQ(esperar_na_pagina(j, "return document.getElementById('qp-passo').textContent === '2/2';"), true);
    ASSERT_EQ(teclar(j, "#qp-filtro", kEnter), "");
}

// A sessão mostrada está pronta, com o stream-json aberto, na pasta; devolve o id.
std::uint32_t esperar_pronta(JanelaReal& j, const fs::path& pasta) {
    auto v = esperar_na_pagina(j, "const s = tela.selecionada;"
                                  "return s && s.id && s.canal && s.canal.pronto && s.estado === 'pronta' && "
                                  "s.cwd === " + texto_js(pasta.string()) + " ? s.id : null;");
    EXPECT_TRUE(v.is_number_unsigned()) << na_pagina(j, "return tela.sessoes.map((s) => [s.id, s.estado, s.motivo, s.cwd]);").dump();
    return v.is_number_unsigned() ? v.get<std::uint32_t>() : 0;
}

// Os ids na ordem da lateral.
std::vector<std::uint32_t> ordem_da_lateral(JanelaReal& j) {
    auto v = na_pagina(j, "return T.sessoes.ordem_da_lista().map((s) => s.id);");
    std::vector<std::uint32_t> r;
    if (v.is_array())
        for (auto& x : v) r.push_back(x.get<std::uint32_t>());
    return r;
}

// Ctrl+Tab de verdade até a sessão mostrada ser a do id.
void ir_ate(JanelaReal& j, std::uint32_t id) {
    for (int i = 0; i < 8 && !verdadeiro(na_pagina(j, "return tela.selecionada?.id === " + std::to_string(id) + ";")); ++i) {
        ASSERT_EQ(j.xdotool({"key", "ctrl+Tab"}), "");
        esperar_na_pagina(j, "return tela.selecionada?.id === " + std::to_string(id) + ";", 3s);
    }
    ASSERT_EQ(na_pagina(j, "return tela.selecionada?.id;"), id);
}

const std::string kCaixa = "const q = document.getElementById('quadro-claude');";

}  // namespace

// Responder a pergunta de confiança com o clique ou com Tab e Enter: a sessão abre e o que a pessoa
// digita logo em seguida (teclas de verdade na janela, sem clicar em nada) vai para o campo da
// sessão, e o Enter manda ao claude.
TEST(SessoesNaJanela, DepoisDeConfiarNaPastaAsTeclasVaoParaACaixaDaMensagem) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    ASSERT_EQ(focar_janela(j), "");
    struct Caso {
        const char* nome;
        fs::path pasta;
        bool pelo_teclado;
    };
    for (const Caso& c : {Caso{"clique", a.nova, false}, Caso{"Tab e Enter", a.outra_nova, true}}) {
        SCOPED_TRACE(c.nome);
        pedir_sessao_pelo_seletor(j, c.pasta);
        auto v = esperar_na_pagina(j, kCaixa + "return !q.hidden && q.innerText.includes('Confiar nesta pasta?') && "
                                               "q.innerText.includes(" + texto_js(c.pasta.string()) + ") && "
                                               "tela.selecionada.perguntaConfianca;");
        ASSERT_EQ(v, true) << na_pagina(j, kCaixa + "return [q.hidden, q.innerText, tela.selecionada?.estado];").dump();
        // A caixa não aceita resposta no primeiro meio segundo (teclas e cliques dados a outra coisa).
        std::this_thread::sleep_for(700ms);
        if (c.pelo_teclado) {
            ASSERT_EQ(esperar_na_pagina(j, kCaixa + "return q.contains(document.activeElement);"), true)
                << na_pagina(j, "return document.activeElement?.outerHTML.slice(0, 200);").dump();
            ASSERT_EQ(j.xdotool({"key", "Tab"}), "");
            ASSERT_EQ(esperar_na_pagina(j, "return document.activeElement?.textContent === 'Sim, confio nesta pasta';"), true);
            ASSERT_EQ(j.xdotool({"key", "Return"}), "");
        } else {
            ASSERT_EQ(clicar_contado(j, "#quadro-claude .botao.primario"), "");
        }
        ASSERT_NE(esperar_pronta(j, c.pasta), 0u);
        // A pessoa escreve sem clicar em lugar nenhum.
        const std::string texto = std::string("escrito depois de confiar ") + (c.pelo_teclado ? "pelo teclado" : "pelo clique");
        ASSERT_EQ(j.xdotool({"type", "--delay", "20", texto}), "");
        ASSERT_EQ(esperar_na_pagina(j, "return document.getElementById('capa-campo').value === " + texto_js(texto) + ";"), true)
            << na_pagina(j, "return [document.getElementById('capa-campo').value, document.activeElement?.outerHTML.slice(0, 200)];")
                   .dump();
        ASSERT_EQ(j.xdotool({"key", "Return"}), "");
        v = esperar_na_pagina(j, "return document.getElementById('conversa').innerText.includes("
                                 + texto_js("Resposta do falso-claude: " + texto) + ") && tela.selecionada.estado === 'pronta';");
        EXPECT_EQ(v, true) << na_pagina(j, "return [tela.selecionada.estado, document.getElementById('conversa').innerText];").dump();
        // O claude recebeu o pedido: está no transcript dele.
        const std::string transcript = na_pagina(j, "return tela.selecionada.transcript;").get<std::string>();
        EXPECT_NE(ler_tudo(transcript).find(texto), std::string::npos) << transcript;
    }
}

// Uma pasta que não existe diz isso. Digitada na Nova sessão (Ctrl+Shift+N, o caminho e Enter nos
// dois passos), ela não chega à pergunta de confiança: o seletor volta com o motivo. E a pasta que
// some com a pergunta já aberta: "Sim, confio nesta pasta" encerra a sessão dizendo que ela não existe.
TEST(SessoesNaJanela, APastaQueNaoExisteDizIsso) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    ASSERT_EQ(focar_janela(j), "");
    const fs::path inexistente = a.casa.casa() / "sumiu" / "projeto";
    ASSERT_EQ(j.xdotool({"key", "ctrl+shift+n"}), "");
    ASSERT_EQ(esperar_na_pagina(j, "return !document.getElementById('qp').hidden && "
                                   "document.activeElement === document.getElementById('qp-filtro');"),
              true);
    // O texto pelo Send Keys no campo que tem o foco; o Enter de cada passo pelo xdotool.
    ASSERT_EQ(teclar(j, "#qp-filtro", inexistente.string()), "");
    ASSERT_EQ(esperar_na_pagina(j, "return document.getElementById('qp-filtro').value === " + texto_js(inexistente.string()) + ";"),
              true);
    ASSERT_EQ(j.xdotool({"key", "Return"}), "");
    ASSERT_EQ(esperar_na_pagina(j, "return document.getElementById('qp-passo').textContent === '2/2';"), true);
    ASSERT_EQ(j.xdotool({"key", "Return"}), "");
    const std::string frase = "Não abriu: a pasta não existe: " + inexistente.string();
    auto v = esperar_na_pagina(j, "const qp = document.getElementById('qp'), pe = document.getElementById('qp-rodape');"
                                  "return !qp.hidden && pe.checkVisibility() && pe.innerText === " + texto_js(frase) + " && "
                                  "document.getElementById('qp-passo').textContent === '1/2';");
    EXPECT_EQ(v, true) << na_pagina(j, "return [document.getElementById('qp-rodape').innerText, tela.sessoes.map((s) => [s.estado, s.motivo])];")
                              .dump();
    EXPECT_EQ(na_pagina(j, "return tela.sessoes.length;"), 0);
    EXPECT_EQ(j.registro().find("o UVO pergunta antes de abrir"), std::string::npos) << j.registro();
    ASSERT_EQ(j.xdotool({"key", "Escape"}), "");
    ASSERT_EQ(esperar_na_pagina(j, "return document.getElementById('qp').hidden;"), true);

    // A pasta existe na pergunta e some antes do "Sim".
    pedir_sessao_pelo_seletor(j, a.nova);
    ASSERT_EQ(esperar_na_pagina(j, kCaixa + "return !q.hidden && q.innerText.includes('Confiar nesta pasta?') && "
                                           "tela.selecionada.perguntaConfianca;"),
              true);
    fs::remove_all(a.nova);
    // A caixa não aceita resposta no primeiro meio segundo.
    std::this_thread::sleep_for(700ms);
    ASSERT_EQ(clicar_contado(j, "#quadro-claude .botao.primario"), "");
    const std::string final = "A pasta não foi marcada como confiável (a pasta não existe: " + a.nova.string() + "): o claude não abriu.";
    v = esperar_na_pagina(j, "const f = document.querySelector('#conversa .conversa-fechou pre');"
                             "return !!f && f.checkVisibility() && f.innerText === " + texto_js(final) + " && "
                             "tela.selecionada.estado === 'encerrada';");
    EXPECT_EQ(v, true) << na_pagina(j, "return [tela.selecionada.estado, tela.selecionada.telaFinal, "
                                       "document.getElementById('conversa').innerText];").dump();
}

// Fechar a sessão mostrada mostra a que estava depois dela na lateral quando a pessoa pediu (o
// SessionEnd do claude chega antes do fim e a leva para "Encerradas"): Ctrl+Shift+W na segunda de
// quatro mostra a que era a terceira; o botão Encerrar na primeira de três mostra a segunda; e
// Ctrl+Shift+W na última mostra a nova última.
TEST(SessoesNaJanela, FecharMostraAVizinhaDeQuandoAPessoaPediu) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    for (const auto& pasta : a.confiaveis) {
        pedir_sessao_pelo_seletor(j, pasta);
        ASSERT_NE(esperar_pronta(j, pasta), 0u);
    }
    ASSERT_EQ(focar_janela(j), "");
    auto ordem = ordem_da_lateral(j);
    ASSERT_EQ(ordem.size(), 4u);
    const std::string fechou_e_mostra = "return tela.sessoes.length === %n && tela.selecionada?.id === %id;";
    auto esperar_mostrada = [&](std::size_t restam, std::uint32_t id) {
        std::string js = fechou_e_mostra;
        js.replace(js.find("%n"), 2, std::to_string(restam));
        js.replace(js.find("%id"), 3, std::to_string(id));
        auto v = esperar_na_pagina(j, js);
        EXPECT_EQ(v, true) << na_pagina(j, "return [tela.selecionada?.id, T.sessoes.ordem_da_lista().map((s) => [s.id, s.estado])];")
                                  .dump();
    };

    // Ctrl+Shift+W na segunda de quatro.
    ir_ate(j, ordem[1]);
    ASSERT_EQ(j.xdotool({"key", "ctrl+shift+w"}), "");
    esperar_mostrada(3, ordem[2]);
    EXPECT_TRUE(esperar_no_registro(j, "aba " + std::to_string(ordem[1]) + " terminou: ")) << j.registro();

    // O botão Encerrar na primeira das três.
    ordem = ordem_da_lateral(j);
    ASSERT_EQ(ordem.size(), 3u);
    ir_ate(j, ordem[0]);
    ASSERT_EQ(esperar_cabecalho_assentado(j), true);
    ASSERT_EQ(clicar_contado(j, "#cab-encerrar"), "");
    esperar_mostrada(2, ordem[1]);

    // Ctrl+Shift+W na última.
    ordem = ordem_da_lateral(j);
    ASSERT_EQ(ordem.size(), 2u);
    ir_ate(j, ordem[1]);
    ASSERT_EQ(j.xdotool({"key", "ctrl+shift+w"}), "");
    esperar_mostrada(1, ordem[0]);
}

// Fechar a sessão com a pergunta de confiança ainda aberta: a barra diz o que fechar ali faz (nenhuma
// conversa começou e a pasta continua sem confiança), não fala de processo morto nem de --resume, e o
// segundo Encerrar (ou Ctrl+Shift+W) fecha. Na sessão canalizada (a pergunta é do UVO, antes de haver
// processo) e na do claude no terminal (a pergunta é do claude), pelo botão Encerrar e por Ctrl+Shift+W.
TEST(SessoesNaJanela, FecharComAPerguntaDeConfiancaAbertaDizOQueFecharFaz) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    // O claude do terminal pergunta com o diálogo dele, que a janela mostra na caixa.
    gravar(a.controle, R"({"pausa_ms":0,"dialogo":"claude"})");
    struct Caso {
        const char* nome;
        bool terminal;
        bool pelo_teclado;
    };
    const std::vector<Caso> casos = {
        {"canalizada, botão Encerrar", false, false},
        {"canalizada, Ctrl+Shift+W", false, true},
        {"terminal, botão Encerrar", true, false},
        {"terminal, Ctrl+Shift+W", true, true},
    };
    int n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const fs::path pasta = a.casa.casa() / ("sem confiança " + std::to_string(++n));
        fs::create_directories(pasta);
        std::uint32_t id = 0;
        if (c.terminal) {
            id = abrir(j, "'claude', 'principal', " + texto_js(pasta.string()) + ", false, null, true");
            ASSERT_NE(id, 0u);
        } else {
            pedir_sessao_pelo_seletor(j, pasta);
        }
        const std::string desta = "tela.sessoes.find((s) => s.cwd === " + texto_js(pasta.string()) + ")";
        auto v = esperar_na_pagina(j, kCaixa + "const s = " + desta + "; return !!s && tela.selecionada === s && !q.hidden && "
                                               "q.innerText.includes('Confiar nesta pasta?') && s.estado === 'esperando' && "
                                               "s.motivo === 'confiar na pasta';");
        ASSERT_EQ(v, true) << na_pagina(j, kCaixa + "return [q.hidden, q.innerText, tela.sessoes.map((s) => [s.cwd, s.estado, s.motivo, "
                                                     "s.term ? linhas(s.term) : null, s.dialogo ? s.dialogo.linhas : null])];")
                                  .dump();
        if (c.pelo_teclado) {
            ASSERT_EQ(focar_janela(j), "");
            ASSERT_EQ(j.xdotool({"key", "ctrl+shift+w"}), "");
        } else {
            ASSERT_EQ(esperar_cabecalho_assentado(j), true);
            ASSERT_EQ(clicar_contado(j, "#cab-encerrar"), "");
        }
        v = esperar_na_pagina(j, "const b = document.getElementById('confirmar');"
                                 "return !b.hidden && document.getElementById('confirmar-texto').textContent;");
        ASSERT_TRUE(v.is_string()) << v.dump() << j.registro();
        const std::string texto = v.get<std::string>();
        EXPECT_NE(texto.find("ainda pergunta se a pasta é de confiança. Encerrar fecha a sessão antes de qualquer conversa "
                             "começar, e a pasta continua sem confiança. Ctrl+Shift+W de novo confirma."),
                  std::string::npos)
            << texto;
        EXPECT_EQ(texto.find("--resume"), std::string::npos) << texto;
        EXPECT_EQ(texto.find("mata o processo"), std::string::npos) << texto;
        EXPECT_EQ(na_pagina(j, "return !!" + desta + ";"), true);
        if (c.pelo_teclado) {
            ASSERT_EQ(j.xdotool({"key", "ctrl+shift+w"}), "");
        } else {
            ASSERT_EQ(clicar_contado(j, "#confirmar-sim"), "");
        }
        v = esperar_na_pagina(j, "return !" + desta + " && document.getElementById('confirmar').hidden;");
        EXPECT_EQ(v, true) << na_pagina(j, "return [document.getElementById('confirmar-texto').textContent, "
                                           "tela.sessoes.map((s) => [s.id, s.cwd, s.estado, s.motivo, s.viva, !!s.fechando])];")
                                  .dump()
                           << j.registro();
        // O claude do terminal, que só perguntava, acabou; a pasta continua sem confiança.
        if (c.terminal) {
            EXPECT_TRUE(esperar_no_registro(j, " aba " + std::to_string(id) + " terminou: ")) << j.registro();
        }
        EXPECT_EQ(ler_tudo(a.casa.casa() / ".claude.json").find(pasta.string()), std::string::npos);
        EXPECT_EQ(j.registro().find("confiança: " + pasta.string() + " marcada"), std::string::npos) << j.registro();
    }
}

// O claude que UVO_P3_CLAUDE nomeia num caminho que não é UTF-8 (um nome de arquivo é bytes): a
// sessão canalizada e a do terminal o rodam, e ele responde.
TEST(SessoesNaJanela, OClaudeNumCaminhoQueNaoEUtf8Roda) {
    Ambiente a(Variaveis{}, "claude-\xff\xfe-latin1-\xe9");
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    // O programa achou o claude (o nome vai à página e ao registro só para ser lido).
    EXPECT_TRUE(esperar_no_registro(j, " tela pronta · claude=" + (a.casa.casa() / "bin" / "claude-").string())) << j.registro();

    // A canalizada: a pessoa escreve e o falso responde.
    pedir_sessao_pelo_seletor(j, a.confiaveis[0]);
    ASSERT_NE(esperar_pronta(j, a.confiaveis[0]), 0u);
    const std::string texto = "olá do caminho em bytes";
    ASSERT_EQ(teclar(j, "#capa-campo", texto + kEnter), "");
    auto v = esperar_na_pagina(j, "return document.getElementById('conversa').innerText.includes("
                                      + texto_js("Resposta do falso-claude: " + texto) + ");");
    EXPECT_EQ(v, true) << na_pagina(j, "return [tela.selecionada.estado, document.getElementById('conversa').innerText];").dump();

    // A do terminal: o SessionStart do falso deixa a sessão pronta.
    const auto id = abrir(j, "'claude', 'principal', " + texto_js(a.confiaveis[1].string()) + ", false, null, true");
    ASSERT_NE(id, 0u);
    v = esperar_na_pagina(j, "const s = porId(" + std::to_string(id) + "); return s.estado === 'pronta' && s.viva;");
    EXPECT_EQ(v, true) << na_pagina(j, "const s = porId(" + std::to_string(id) + "); return [s.estado, s.motivo, linhas(s.term)];").dump();
}

// A aba de diagnóstico `eco` diz como fechá-la, e é assim que ela fecha: Ctrl+W só aparece como uma
// leitura (^W), Ctrl+Shift+W fecha a aba.
TEST(SessoesNaJanela, AAbaEcoDizComoFecharEFechaAssim) {
    Ambiente a(Variaveis{{"UVO_P3_DIAGNOSTICO", "1"}});
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    ASSERT_EQ(clicar_contado(j, "#diag-alternar"), "");
    ASSERT_EQ(esperar_na_pagina(j, "return !document.getElementById('diag').hidden;"), true);
    ASSERT_EQ(clicar_contado(j, "#diag [data-diag='eco']"), "");
    const std::string eco = "tela.sessoes.find((s) => s.tipo === 'eco' && s.id > 0)";
    auto v = esperar_na_pagina(j, "const s = " + eco + "; return !!s && tela.selecionada === s && "
                                  "linhas(s.term).includes('Ctrl+C aparece como ^C e não encerra; feche a aba (Ctrl+Shift+W) para sair.');");
    ASSERT_EQ(v, true) << na_pagina(j, "const s = " + eco + "; return s ? linhas(s.term) : null;").dump();
    ASSERT_EQ(focar_janela(j), "");
    ASSERT_EQ(j.xdotool({"key", "ctrl+w"}), "");
    v = esperar_na_pagina(j, "const s = " + eco + "; return !!s && linhas(s.term).some((l) => /^\\^W +│ 17$/.test(l));");
    ASSERT_EQ(v, true) << na_pagina(j, "const s = " + eco + "; return s ? linhas(s.term) : null;").dump();
    ASSERT_EQ(j.xdotool({"key", "ctrl+shift+w"}), "");
    v = esperar_na_pagina(j, "return !tela.sessoes.some((s) => s.tipo === 'eco');");
    EXPECT_EQ(v, true) << na_pagina(j, "return tela.sessoes.map((s) => [s.tipo, s.estado]);").dump();
}

// A primeira vez do controle remoto numa conta: quando o claude não o liga, nada fica lembrado e o
// botão pergunta de novo, também depois de o programa reabrir; quando liga, não pergunta mais.
TEST(SessoesNaJanela, RemotoQueNaoLigouPerguntaDeNovo) {
    Ambiente a;
    ASSERT_TRUE(a.j().pronta()) << a.j().erro();
    gravar(a.controle, R"({"pausa_ms":0,"remoto":"falhar"})");
    const std::string pergunta = "return !document.getElementById('confirmar').hidden && document.getElementById("
                                 "'confirmar-texto').textContent.startsWith('Ligar o controle remoto em ');";
    // O botão Remoto: a pergunta de primeira vez vem, e "Ligar" nela.
    auto ligar_com_pergunta = [&] {
        auto& j = a.j();
        ASSERT_EQ(esperar_cabecalho_assentado(j), true);
        ASSERT_EQ(clicar_contado(j, "#cab-remoto"), "");
        ASSERT_EQ(esperar_na_pagina(j, pergunta), true)
            << na_pagina(j, "return [tela.selecionada.remoto, document.getElementById('confirmar-texto').textContent];").dump();
        ASSERT_EQ(clicar_contado(j, "#confirmar-sim"), "");
    };
    auto nao_ligou = [&] {
        auto v = esperar_na_pagina(a.j(), "return tela.selecionada.remoto === 'desligado' && !document.getElementById('confirmar').hidden "
                                          "&& document.getElementById('confirmar-texto').textContent.includes("
                                          "'não ligou o controle remoto: falso-claude: controle remoto indisponível');");
        EXPECT_EQ(v, true) << na_pagina(a.j(), "return [tela.selecionada.remoto, document.getElementById('confirmar-texto').textContent];")
                                  .dump();
    };

    pedir_sessao_pelo_seletor(a.j(), a.confiaveis[0]);
    ASSERT_NE(esperar_pronta(a.j(), a.confiaveis[0]), 0u);
    ligar_com_pergunta();
    nao_ligou();
    // Na mesma página, o botão pergunta de novo.
    ligar_com_pergunta();
    nao_ligou();

    // E depois de o programa reabrir.
    a.reabrir();
    ASSERT_TRUE(a.j().pronta()) << a.j().erro();
    auto v = esperar_na_pagina(a.j(), "const s = tela.selecionada; return !!s && s.canal && s.canal.pronto && s.estado === 'pronta';");
    if (!verdadeiro(v)) {
        pedir_sessao_pelo_seletor(a.j(), a.confiaveis[1]);
        ASSERT_NE(esperar_pronta(a.j(), a.confiaveis[1]), 0u);
    }
    gravar(a.controle, R"({"pausa_ms":0})");
    ligar_com_pergunta();
    v = esperar_na_pagina(a.j(), "return tela.selecionada.remoto === 'ligado' && "
                                 "document.getElementById('cab-remoto').getAttribute('aria-pressed') === 'true';");
    ASSERT_EQ(v, true) << na_pagina(a.j(), "return [tela.selecionada.remoto, document.getElementById('confirmar-texto').textContent];")
                              .dump();
    // Ligou uma vez: desligar e ligar de novo vai sem pergunta.
    ASSERT_EQ(clicar_contado(a.j(), "#cab-remoto"), "");
    ASSERT_EQ(esperar_na_pagina(a.j(), "return tela.selecionada.remoto === 'desligado';"), true);
    ASSERT_EQ(clicar_contado(a.j(), "#cab-remoto"), "");
    v = esperar_na_pagina(a.j(), "return tela.selecionada.remoto === 'ligado';");
    EXPECT_EQ(v, true);
    EXPECT_EQ(na_pagina(a.j(), pergunta), false);
}

// Um claude morto (kill -9) no meio de uma ferramenta Bash: a caixa dela fica interrompida também
// na conversa retomada pelo Histórico (um claude novo, vivo, com a mesma conversa). Uma ferramenta
// do claude novo sem resultado ainda roda; o programa fecha no meio dela, e na sessão reaberta
// quando ele volta as duas estão interrompidas.
TEST(SessoesNaJanela, FerramentaDeUmClaudeQueAcabouFicaInterrompidaNaConversaRetomada) {
    Ambiente a;
    ASSERT_TRUE(a.j().pronta()) << a.j().erro();
    const fs::path pasta = a.confiaveis[0];
    const fs::path nunca = a.casa.raiz() / "nunca-existe";
    pedir_sessao_pelo_seletor(a.j(), pasta);
    const auto id = esperar_pronta(a.j(), pasta);
    ASSERT_NE(id, 0u);
    const std::string caixas = "[...document.querySelectorAll('#conversa .ferr')].map((c) => c.dataset.estado)";
    auto esperar_caixas = [&](const Json& estados) {
        auto v = esperar_na_pagina(a.j(), "return JSON.stringify(" + caixas + ") === " + texto_js(estados.dump()) + ";");
        EXPECT_EQ(v, true) << na_pagina(a.j(), "return [" + caixas + ", tela.selecionada?.estado];").dump();
    };
    ASSERT_EQ(teclar(a.j(), "#capa-campo", "rodar " + nunca.string()), "");
    ASSERT_EQ(clicar_contado(a.j(), "#capa-enviar"), "");
    esperar_caixas(Json::array({"rodando"}));
    auto pid = pid_da_aba(a.j().registro(), id);
    ASSERT_TRUE(pid) << a.j().registro();
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    ASSERT_EQ(esperar_na_pagina(a.j(), "return porId(" + std::to_string(id) + ").estado === 'encerrada';"), true);
    esperar_caixas(Json::array({"interrompida"}));

    // Retomada pelo Histórico: outro registro e outro claude, vivo; a caixa continua interrompida.
    ASSERT_EQ(clicar_contado(a.j(), "#abrir-historico"), "");
    ASSERT_EQ(esperar_na_pagina(a.j(), "return document.querySelectorAll('#historico .conversa').length === 1;"), true)
        << na_pagina(a.j(), "return document.getElementById('historico')?.innerText;").dump();
    ASSERT_EQ(clicar_contado(a.j(), "#historico .conversa"), "");
    auto v = esperar_na_pagina(a.j(), "const s = tela.selecionada; return !!s && s.id !== " + std::to_string(id) +
                                          " && s.viva && s.canal && s.canal.pronto && s.estado === 'pronta' ? s.id : null;");
    ASSERT_TRUE(v.is_number_unsigned()) << na_pagina(a.j(), "return tela.sessoes.map((s) => [s.id, s.estado, s.motivo]);").dump();
    const auto retomada = v.get<std::uint32_t>();
    esperar_caixas(Json::array({"interrompida"}));
    // Fica assim (a conversa é relida de tempos em tempos).
    std::this_thread::sleep_for(2s);
    esperar_caixas(Json::array({"interrompida"}));

    // Uma ferramenta do claude de agora, sem resultado ainda, roda.
    ASSERT_EQ(teclar(a.j(), "#capa-campo", "rodar " + nunca.string()), "");
    ASSERT_EQ(clicar_contado(a.j(), "#capa-enviar"), "");
    esperar_caixas(Json::array({"interrompida", "rodando"}));
    ASSERT_EQ(na_pagina(a.j(), "return tela.selecionada.id;"), retomada);

    // O programa fecha no meio dela e volta: a sessão reaberta é outro claude, e as duas caixas
    // estão interrompidas.
    a.reabrir();
    ASSERT_TRUE(a.j().pronta()) << a.j().erro();
    v = esperar_na_pagina(a.j(), "const s = tela.selecionada; return !!s && s.viva && s.canal && s.canal.pronto && "
                                 "s.estado === 'pronta' && s.cwd === " + texto_js(pasta.string()) + ";");
    ASSERT_EQ(v, true) << na_pagina(a.j(), "return tela.sessoes.map((s) => [s.id, s.estado, s.motivo, s.cwd]);").dump();
    esperar_caixas(Json::array({"interrompida", "interrompida"}));
}

// No painel de terminal, com teclas de verdade no shell: o que ele escreveu logo antes de sair
// aparece, e a linha do fim vem depois de tudo.
TEST(SessoesNaJanela, PainelMostraTudoOQueOShellEscreveuAntesDoFim) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    pedir_sessao_pelo_seletor(j, a.confiaveis[0]);
    ASSERT_NE(esperar_pronta(j, a.confiaveis[0]), 0u);
    struct Caso {
        std::string comando;
        std::string ultima;  // a última linha que o comando escreve
        int codigo;
    };
    const std::vector<Caso> casos = {
        {"echo um; sleep 0.5; echo dois; exit 3", "dois", 3},
        {"printf \"tres\\n\"; exit 4", "tres", 4},
        // O bash interativo escreve "exit" ao sair: é a última saída dele.
        {"exit 5", "exit", 5},
    };
    const std::string terminal = "tela.selecionada.terminais[0]";
    for (const auto& c : casos) {
        SCOPED_TRACE(c.comando);
        ASSERT_EQ(clicar_contado(j, "#cab-painel"), "");
        auto v = esperar_na_pagina(j, "const t = " + terminal + "; return !!t && t.id > 0 && t.viva && "
                                      "linhas(t.term).some((l) => l.trim() !== '');");
        ASSERT_EQ(v, true) << na_pagina(j, "return tela.selecionada.terminais.map((t) => [t.id, t.viva]);").dump();
        ASSERT_EQ(teclar(j, ".tp-tela.visivel .xterm-helper-textarea", c.comando + kEnter), "");
        const std::string fim = "[o processo terminou com o código " + std::to_string(c.codigo) + " · uma tecla fecha o terminal]";
        v = esperar_na_pagina(j, "const l = linhas(" + terminal + ".term).map((x) => x.trim()).filter((x) => x !== '');"
                                 "return l.at(-1) === " + texto_js(fim) + " ? l : null;");
        ASSERT_TRUE(v.is_array()) << na_pagina(j, "return linhas(" + terminal + "?.term);").dump();
        // A última linha do comando está antes da linha do fim (depois dela, só o "exit" do bash).
        bool achou = false;
        for (std::size_t i = 0; i + 1 < v.size(); ++i)
            if (v[i] == c.ultima) achou = true;
        EXPECT_TRUE(achou) << v.dump();
        // A linha do fim vem uma vez só, e nada do shell depois dela.
        std::this_thread::sleep_for(300ms);
        auto depois = na_pagina(j, "return linhas(" + terminal + ".term).map((x) => x.trim()).filter((x) => x !== '');");
        EXPECT_EQ(depois, v);
        // Uma tecla fecha o terminal, e o painel com ele.
        ASSERT_EQ(teclar(j, ".tp-tela.visivel .xterm-helper-textarea", "q"), "");
        ASSERT_EQ(esperar_na_pagina(j, "return tela.selecionada.terminais.length === 0 && document.getElementById('terminal').hidden;"),
                  true);
    }
}

// "Escolher o shell padrão…" no menu dos shells do painel, na primeira vez (as Configurações ainda
// não chegaram à página): a página abre com o foco no campo do shell padrão, e o campo à vista.
// Numa janela estreita, em que o campo fica abaixo do que a página mostra ao abrir.
TEST(SessoesNaJanela, EscolherOShellPadraoAbreAsConfiguracoesNoCampoDele) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    ASSERT_EQ(j.redimensionar(900, 560), "");
    ASSERT_EQ(esperar_na_pagina(j, "return innerWidth === 900 && innerHeight === 560;"), true);
    pedir_sessao_pelo_seletor(j, a.confiaveis[0]);
    ASSERT_NE(esperar_pronta(j, a.confiaveis[0]), 0u);
    ASSERT_EQ(clicar_contado(j, "#cab-painel"), "");
    ASSERT_EQ(esperar_na_pagina(j, "const t = tela.selecionada.terminalAtivo; return !!t && t.id > 0;"), true);
    ASSERT_EQ(na_pagina(j, "return T.configuracoes === undefined;"), true) << "as Configurações já tinham chegado";
    ASSERT_EQ(clicar_contado(j, "#tp-perfis"), "");
    const std::string escolher = "#tp-menu .tp-menu-item:last-child";
    ASSERT_EQ(esperar_na_pagina(j, "return document.querySelector(" + texto_js(escolher) + ")?.textContent === 'Escolher o shell padrão…';"),
              true);
    ASSERT_EQ(clicar_contado(j, escolher), "");
    // O campo com o foco, inteiro dentro da parte da página que se vê e da janela.
    const auto v = esperar_na_pagina(j, R"(
      const campo = document.getElementById('config-terminal-perfil');
      if (!campo || document.getElementById('config').hidden) return null;
      const r = campo.getBoundingClientRect(), corpo = document.querySelector('#config .config-corpo').getBoundingClientRect();
      const m = {foco: document.activeElement?.id ?? null, campo: [Math.round(r.top), Math.round(r.bottom)],
                 corpo: [Math.round(corpo.top), Math.round(corpo.bottom)], janela: innerHeight};
      const ok = m.foco === 'config-terminal-perfil' && r.height > 0 && r.top >= corpo.top - 0.5 && r.bottom <= corpo.bottom + 0.5
                 && r.bottom <= innerHeight;
      return ok ? true : {erro: JSON.stringify(m)};
    )", 10s);
    EXPECT_EQ(v, true) << v.dump();
    // O foco fica lá: o desenho das contas, que chega depois, não o leva.
    ASSERT_EQ(esperar_na_pagina(j, "return document.querySelectorAll('#config-contas-lista .cfg-conta').length > 0;"), true);
    EXPECT_EQ(na_pagina(j, "return document.activeElement?.id;"), "config-terminal-perfil");
}
