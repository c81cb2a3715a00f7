// Acentos nos terminais que o programa mostra, com teclas de verdade na tela X (xdotool) nos teclados
// ABNT2 e US internacional: o shell do painel de terminal e o terminal de uma sessão de shell recebem
// exatamente o que a mesma sequência de teclas põe na caixa da mensagem (e, no ABNT2, o texto escrito
// aqui). O shell guarda os bytes que chegam com o terminal sem edição de linha (um DEL ou um texto a
// mais não se apagam) e o teste compara os bytes. A tecla do apóstrofo, que no US internacional é a
// tecla morta do agudo, com Ctrl é o atalho do painel de terminal nos dois teclados.
#include <gtest/gtest.h>

#include <vector>

#include "apoio/janela_real.hpp"
#include "apoio/pagina.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Caso {
    std::string nome;
    std::vector<std::string> teclas;  // nomes do X para o xdotool key; "cedilha" é a tecla do ç do teclado
    std::string abnt2;                // o texto que essas teclas dão no ABNT2
};

const std::vector<Caso> kCasos = {
    {"acento agudo", {"dead_acute", "e"}, "é"},
    {"til", {"dead_tilde", "a"}, "ã"},
    {"cedilha", {"cedilha"}, "ç"},
    {"circunflexo", {"dead_circumflex", "o"}, "ô"},
    // O acento sozinho: o que o método de entrada der (a caixa da mensagem é a referência).
    {"acento e espaço", {"dead_acute", "space"}, ""},
    {"til e barra", {"dead_tilde", "slash"}, "~/"},
    {"acentos depois de espaço", {"x", "dead_acute", "e", "space", "dead_acute", "e", "space", "dead_acute", "e"}, "xé é é"},
    {"frase",
     {"n", "dead_tilde", "a", "o", "space", "dead_acute", "e", "space", "a", "space", "a", "cedilha", "dead_tilde", "a", "o",
      "comma", "space", "v", "o", "c", "dead_circumflex", "e", "question"},
     "não é a ação, você?"},
};

struct Teclado {
    std::string nome;
    std::vector<std::string> setxkbmap;
    std::vector<std::string> cedilha;
    std::string apostrofo;  // o nome do X da tecla do apóstrofo, e o que a página vê dela sem e com Shift
    std::string evento;
    std::string evento_com_shift;
};

const std::vector<Teclado> kTeclados = {
    {"abnt2", {"-layout", "br", "-variant", "abnt2"}, {"ccedilla"}, "apostrophe", "' Backquote", "\" Backquote"},
    // No US internacional o ç vem do acento agudo com o c, e o apóstrofo é a tecla morta do agudo.
    {"us intl", {"-layout", "us", "-variant", "intl"}, {"dead_acute", "c"}, "dead_acute", "Dead Quote", "Dead Quote"},
};

std::vector<std::string> teclas_do_caso(const Caso& c, const Teclado& t) {
    std::vector<std::string> r;
    for (const auto& k : c.teclas) {
        if (k == "cedilha") r.insert(r.end(), t.cedilha.begin(), t.cedilha.end());
        else r.push_back(k);
    }
    return r;
}

// As teclas de verdade, uma a uma, e o # que marca o fim do que foi digitado.
std::string digitar(JanelaReal& j, const std::vector<std::string>& teclas) {
    std::vector<std::string> args = {"key", "--delay", "30"};
    args.insert(args.end(), teclas.begin(), teclas.end());
    args.push_back("numbersign");
    return j.xdotool(args);
}

// O que as teclas põem na caixa da mensagem da sessão do claude mostrada.
std::string na_caixa_da_mensagem(JanelaReal& j, const std::vector<std::string>& teclas) {
    EXPECT_EQ(clicar(j, "#capa-campo"), "");
    na_pagina(j, "const c = document.getElementById('capa-campo'); c.value = ''; return true;");
    EXPECT_EQ(digitar(j, teclas), "");
    auto v = esperar_na_pagina(j, "const v = document.getElementById('capa-campo').value; return v.endsWith('#') ? v : null;");
    na_pagina(j, "const c = document.getElementById('capa-campo'); c.value = ''; return true;");
    if (!v.is_string()) {
        ADD_FAILURE() << "a caixa da mensagem não recebeu as teclas: " << v.dump();
        return "";
    }
    auto s = v.get<std::string>();
    s.pop_back();
    return s;
}

// O que as teclas mandam ao shell do terminal cujo campo escondido casa com `campo`: o shell roda
// `head -c` com o terminal sem edição de linha nem eco, e os bytes vão a um arquivo na pasta dele.
std::string no_shell(JanelaReal& j, const std::string& campo, const fs::path& pasta, const std::string& nome, std::size_t bytes,
                     const std::vector<std::string>& teclas) {
    const fs::path arquivo = pasta / nome;
    const std::string comando = "stty -icanon -echo -iexten -ixon min 1 time 0; head -c " + std::to_string(bytes) + " > " + nome +
                                "; stty sane; touch " + nome + ".fim";
    EXPECT_EQ(teclar(j, campo, comando + kEnter), "");
    // O arquivo existe quando o shell já mudou o terminal e abriu o head.
    EXPECT_TRUE(esperar_que([&] { return fs::exists(arquivo); })) << nome;
    EXPECT_EQ(digitar(j, teclas), "");
    EXPECT_TRUE(esperar_que([&] { return fs::exists(pasta / (nome + ".fim")); }))
        << nome << ": o shell recebeu só " << escrever_compacto(Json(ler_tudo(arquivo)));
    return ler_tudo(arquivo);
}

}  // namespace

// A janela com o falso claude num projeto confiável e a sessão dele pronta e mostrada.
class AcentosNosTerminais : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(projeto);
        gravar(casa.casa() / ".claude.json",
               escrever_compacto(Json{{"projects", {{projeto.string(), {{"hasTrustDialogAccepted", true}}}}}}));
        gravar(casa.casa() / ".claude" / "falso-claude.json", R"({"pausa_ms":0})");
        OpcoesDaJanela opcoes;
        opcoes.programa = programa;
        opcoes.casa = &casa;
        opcoes.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()}};
        janela.reset(abrir_janela_pronta(opcoes));
        ASSERT_TRUE(janela->pronta()) << janela->erro();
        claude = abrir(*janela, "'claude', 'principal', " + texto_js(projeto.string()));
        ASSERT_NE(claude, 0u);
        ASSERT_EQ(esperar_na_pagina(*janela, "const s = tela.selecionada; return !!s && s.id === " + std::to_string(claude) +
                                                 " && s.estado === 'pronta';"),
                  true);
    }

    CasaTemporaria casa;
    const fs::path projeto = casa.casa() / "projeto";
    std::unique_ptr<JanelaReal> janela;
    std::uint32_t claude = 0;
};

TEST_F(AcentosNosTerminais, OShellRecebeOQueFoiDigitado) {
    auto& j = *janela;
    // O shell do painel da sessão do claude, aberto pelo botão do cabeçalho.
    ASSERT_EQ(clicar_contado(j, "#cab-painel"), "");
    ASSERT_EQ(esperar_na_pagina(j, "const t = tela.selecionada.terminais[0]; return !!t && t.id > 0 && "
                                   "linhas(t.term).some((l) => l.trim() !== '');"),
              true);
    // Uma sessão de shell, com o seu terminal.
    const auto shell = abrir(j, "'shell', 'principal', " + texto_js(projeto.string()));
    ASSERT_NE(shell, 0u);
    ASSERT_EQ(esperar_na_pagina(j, "const s = porId(" + std::to_string(shell) + "); return !!s && linhas(s.term).some((l) => l.trim() !== '');"),
              true);

    const auto mostrar = [&](std::uint32_t id) {
        na_pagina(j, "T.abertura.mostrar_sessao(porId(" + std::to_string(id) + ")); return true;");
        return esperar_na_pagina(j, "return tela.selecionada.id === " + std::to_string(id) + ";");
    };
    int n = 0;
    for (const auto& t : kTeclados) {
        SCOPED_TRACE(t.nome);
        ASSERT_EQ(j.setxkbmap(t.setxkbmap), "");
        ASSERT_EQ(j.xdotool({"search", "--sync", "--onlyvisible", "--name", "^UVO$", "windowfocus", "--sync"}), "");
        for (const auto& c : kCasos) {
            SCOPED_TRACE(c.nome);
            const auto teclas = teclas_do_caso(c, t);
            ASSERT_EQ(mostrar(claude), true);
            const std::string esperado = na_caixa_da_mensagem(j, teclas);
            ASSERT_FALSE(esperado.empty());
            if (t.nome == "abnt2" && !c.abnt2.empty()) {
                EXPECT_EQ(esperado, c.abnt2);
            }
            const std::string com_fim = esperado + "#";

            EXPECT_EQ(no_shell(j, ".tp-tela.visivel .xterm-helper-textarea", projeto, "painel-" + std::to_string(++n),
                               com_fim.size(), teclas),
                      com_fim)
                << "no painel de terminal";

            ASSERT_EQ(mostrar(shell), true);
            EXPECT_EQ(no_shell(j, ".palco > .term.visivel .xterm-helper-textarea", projeto, "sessao-" + std::to_string(n),
                               com_fim.size(), teclas),
                      com_fim)
                << "no terminal da sessão";
        }
    }
    EXPECT_EQ(j.registro().find("ReferenceError"), std::string::npos) << j.registro();
}

// A tecla do apóstrofo com Ctrl é o atalho do painel de terminal nos dois teclados, também onde ela é
// a tecla morta do agudo (US internacional): Ctrl+' abre e fecha o painel, Ctrl+Shift+' abre mais um
// terminal, e o acento agudo, sem Ctrl, continua chegando inteiro ao shell desse terminal.
TEST_F(AcentosNosTerminais, OApostrofoComCtrlAbreOPainel) {
    auto& j = *janela;
    // As teclas com Ctrl que a página vê, antes dos atalhos da janela.
    na_pagina(j, "globalThis.__comCtrl = [];"
                 "window.addEventListener('keydown', (e) => { if (e.ctrlKey && e.key !== 'Control' && e.key !== 'Shift')"
                 "  __comCtrl.push(e.key + ' ' + e.code); }, true); return true;");
    const std::string estado = "const p = document.getElementById('terminal');"
                               "return {painel: !p.hidden, foco: p.contains(document.activeElement), "
                               "terminais: tela.selecionada.terminais.length, teclas: __comCtrl};";
    const std::string painel_com_foco = "const p = document.getElementById('terminal');"
                                        "return !p.hidden && p.contains(document.activeElement);";
    const std::string painel_fechado = "return document.getElementById('terminal').hidden;";
    int n = 0;
    for (const auto& t : kTeclados) {
        SCOPED_TRACE(t.nome);
        ASSERT_EQ(j.setxkbmap(t.setxkbmap), "");
        ASSERT_EQ(j.xdotool({"search", "--sync", "--onlyvisible", "--name", "^UVO$", "windowfocus", "--sync"}), "");
        // Do campo da mensagem, com o painel fechado.
        ASSERT_EQ(clicar(j, "#capa-campo"), "");
        ASSERT_EQ(esperar_na_pagina(j, painel_fechado), true) << na_pagina(j, estado).dump();
        na_pagina(j, "__comCtrl.length = 0; return true;");

        const auto tecla = [&](const std::string& teclas, const std::string& efeito) {
            ASSERT_EQ(j.xdotool({"key", teclas}), "") << teclas;
            EXPECT_EQ(esperar_na_pagina(j, efeito), true) << teclas << ": " << na_pagina(j, estado).dump();
        };
        tecla("ctrl+" + t.apostrofo, painel_com_foco);
        tecla("ctrl+" + t.apostrofo, painel_fechado);
        const auto terminais = na_pagina(j, "return tela.selecionada.terminais.length;").get<int>();
        tecla("ctrl+shift+" + t.apostrofo, "return tela.selecionada.terminais.length === " + std::to_string(terminais + 1) +
                                               " && (" + "(() => {" + painel_com_foco + "})());");
        // A tecla física do apóstrofo, nas três vezes.
        EXPECT_EQ(na_pagina(j, "return __comCtrl;"), (Json{t.evento, t.evento, t.evento_com_shift})) << na_pagina(j, estado).dump();

        // O shell do terminal novo, com o prompt à vista, recebe o agudo com o e.
        ASSERT_EQ(esperar_na_pagina(j, "return linhas(tela.selecionada.terminalAtivo.term).some((l) => l.trim() !== '');"), true);
        EXPECT_EQ(no_shell(j, ".tp-tela.visivel .xterm-helper-textarea", projeto, "agudo-" + std::to_string(++n), std::string("é#").size(),
                           {"dead_acute", "e"}),
                  "é#");
        tecla("ctrl+" + t.apostrofo, painel_fechado);
    }
    EXPECT_EQ(j.registro().find("ReferenceError"), std::string::npos) << j.registro();
}
