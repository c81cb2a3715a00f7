// O que se digita junto com a troca de sessão, na janela de verdade (Xvfb + WebKitWebDriver, o falso
// claude e um shell de verdade): a troca (Ctrl+Tab, Ctrl+Shift+Tab, F8, Shift+F8, o clique na linha
// da lateral) e as teclas seguintes vão ao X de uma vez só, como as de quem digita rápido, sem esperar a sessão
// nova aparecer. Cada tecla chega à sessão que entrou (o shell dela ou a caixa da mensagem dela) e
// nenhuma fica na que saiu, nem no rascunho de outra, nem no shell quando a que entrou é conversa.
// Também o terminal novo (o do painel, pelo atalho ou pelo botão do cabeçalho, e a sessão de
// terminal do rodapé de diagnóstico), a primeira vez na janela: o que se digita logo depois do
// atalho ou do clique chega ao shell, antes mesmo de ele existir, e nada fica na caixa da mensagem.
#include <gtest/gtest.h>

#include "apoio/pagina.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// As teclas do xdotool para um texto de letras minúsculas, algarismos, espaços e fins de linha.
std::vector<std::string> teclas_de(const std::string& texto) {
    std::vector<std::string> r;
    for (char c : texto) r.push_back(c == ' ' ? "space" : c == '\n' ? "Return" : std::string(1, c));
    return r;
}

// Alguma linha do terminal da sessão `id` contém `texto` (`exata`: a linha inteira é ele).
std::string no_terminal(std::uint32_t id, const std::string& texto, bool exata) {
    return "return linhas(porId(" + std::to_string(id) + ").term).some((l) => " +
           (exata ? "l.trim() === " + texto_js(texto) : "l.includes(" + texto_js(texto) + ")") + ");";
}

// Mostra a sessão `id` (o começo de cada caso, não o passo testado) e espera o foco assentar onde a
// pessoa digita nela: a caixa da mensagem numa conversa, o terminal numa sessão de shell.
std::string comecar_em(JanelaReal& j, std::uint32_t id) {
    const std::string n = std::to_string(id);
    na_pagina(j, "T.abertura.mostrar_sessao(porId(" + n + ")); return true;");
    const Json v = esperar_na_pagina(j, "const s = porId(" + n + "); if (tela.selecionada !== s) return false;"
                                        "const alvo = s.tipo === 'claude' ? document.getElementById('capa-campo') : s.term.textarea;"
                                        "return document.activeElement === alvo && Date.now() - tela.cabecalhoDesde > 300;");
    return v == true ? "" : "o foco não assentou na sessão " + n;
}

// A janela com o falso claude, numa casa com o projeto já confiável.
struct JanelaDoFalsoClaude {
    CasaTemporaria casa;
    fs::path projeto = projeto_do_falso_claude(casa, 2);
    std::string marca = marca_nova();
    std::unique_ptr<JanelaReal> janela{abrir_janela_pronta(opcoes())};

    OpcoesDaJanela opcoes() {
        OpcoesDaJanela o;
        o.casa = &casa;
        o.programa = programa;
        o.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()}, {"UVO_TESTE_MARCA", marca}};
        return o;
    }
};

// O ponteiro de verdade no centro do elemento, já parado no lugar (sem clicar).
std::string ponteiro_em(JanelaReal& j, const std::string& css) {
    const std::string onde = "const r = document.querySelector(" + texto_js(css) + ")?.getBoundingClientRect();"
                             "return r && r.width > 0 ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null;";
    Json ponto = na_pagina(j, onde);
    if (!esperar_que([&] {
            std::this_thread::sleep_for(300ms);
            const Json agora = na_pagina(j, onde);
            const bool parada = agora == ponto && agora.is_array();
            ponto = agora;
            return parada;
        }))
        return css + " não parou no lugar: " + ponto.dump();
    return j.xdotool({"search", "--sync", "--onlyvisible", "--name", "^UVO$", "mousemove", "--window", "%1", "--sync",
                      std::to_string(ponto[0].get<int>()), std::to_string(ponto[1].get<int>())});
}

enum class Troca { proxima, anterior, atencao, atencao_anterior, clique };

struct Caso {
    const char* nome;
    Troca troca;
};

TEST(TeclasNaTroca, CadaTeclaDigitadaJuntoComATrocaChegaASessaoQueEntrou) {
    JanelaDoFalsoClaude jf;
    ASSERT_TRUE(jf.janela->pronta()) << jf.janela->erro();
    JanelaReal& j = *jf.janela;
    const fs::path& projeto = jf.projeto;

    // Duas conversas (uma com resposta) e um shell: as trocas passam por conversa → conversa,
    // conversa → shell e shell → conversa, nos dois sentidos.
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 2; ++i) {
        const auto c = abrir(j, "'claude', 'principal', " + texto_js(projeto.string()));
        ASSERT_NE(c, 0u);
        ASSERT_EQ(esperar_na_pagina(j, "const s = porId(" + std::to_string(c) + ");"
                                       "return !!s && !!s.canal && s.canal.pronto && s.estado === 'pronta';"),
                  true);
        ids.push_back(c);
    }
    ASSERT_EQ(comecar_em(j, ids[0]), "");
    ASSERT_EQ(teclar(j, "#capa-campo", "olá"), "");
    ASSERT_EQ(clicar(j, "#capa-enviar"), "");
    ASSERT_EQ(esperar_na_pagina(j, "return document.getElementById('conversa').textContent.includes('Resposta do falso-claude: olá');"),
              true);
    const auto t = abrir(j, "'shell', 'principal', " + texto_js(projeto.string()));
    ASSERT_NE(t, 0u);
    ids.push_back(t);
    const std::string ts = std::to_string(t);
    ASSERT_EQ(j.xdotool({"search", "--sync", "--onlyvisible", "--name", "^UVO$", "windowfocus", "--sync"}), "");
    ASSERT_EQ(esperar_na_pagina(j, "const s = porId(" + ts + "); return tela.selecionada === s &&"
                                   " document.activeElement === s.term.textarea && linhas(s.term).some((l) => l.trim() !== '');"),
              true);
    ASSERT_EQ(j.xdotool({"type", "echo pronto-$((1+1))\n"}), "");
    ASSERT_EQ(esperar_na_pagina(j, no_terminal(t, "pronto-2", true)), true);

    const Caso casos[] = {{"Ctrl+Tab", Troca::proxima},
                          {"Ctrl+Shift+Tab", Troca::anterior},
                          {"F8", Troca::atencao},
                          {"Shift+F8", Troca::atencao_anterior},
                          {"clique na lateral", Troca::clique}};
    int n = 0;
    for (const auto& caso : casos) {
        for (const auto de : ids) {
            SCOPED_TRACE(std::string(caso.nome) + " a partir da sessão " + std::to_string(de));
            ASSERT_EQ(comecar_em(j, de), "");
            const bool f8 = caso.troca == Troca::atencao || caso.troca == Troca::atencao_anterior;
            // O F8 anda entre as que pedem a pessoa: as outras terminaram (uma resposta que chegou
            // com a pessoa noutra sessão) e a mostrada pediu a pessoa por um erro, e cada tecla
            // leva à seguinte (ou à anterior) delas.
            if (f8)
                ASSERT_EQ(na_pagina(j, "for (const s of tela.sessoes) T.sessoes.mudar_estado(s, s === tela.selecionada ? 'erro' : 'terminou', 'teste');"
                                       "return tela.sessoes.every((s) => T.sessoes.ESTADOS_DE_ATENCAO.has(s.estado));"),
                          true);
            // A sessão que entra: a seguinte (ou a anterior) na ordem da lateral ou entre as que
            // pedem a pessoa; no clique, a seguinte também, para cada par ser percorrido.
            const bool para_tras = caso.troca == Troca::anterior || caso.troca == Troca::atencao_anterior;
            const Json alvo_ = na_pagina(j, std::string("return T.sessoes.") + (f8 ? "sessao_de_atencao" : "sessao_seguinte") +
                                                "(T.sessoes.ordem_da_lista(), tela.selecionada, " + (para_tras ? "-1" : "1") + ").id;");
            ASSERT_TRUE(alvo_.is_number_unsigned()) << alvo_.dump();
            const auto alvo = alvo_.get<std::uint32_t>();
            ASSERT_NE(alvo, de);
            const bool para_o_shell = alvo == t;
            // Um texto que não aparece em nenhum outro caso; no shell, o comando e a saída dele.
            const std::string texto = "zq " + std::to_string(++n * 11);
            std::vector<std::string> passos;
            if (caso.troca == Troca::clique) {
                const std::string linha = "#lateral button.sessao[data-teste='s" + std::to_string(alvo) + "']";
                na_pagina(j, "porId(" + std::to_string(alvo) + ").linha.dataset.teste = 's" + std::to_string(alvo) + "'; return true;");
                // A lista da lateral se rearruma quando estados e títulos mudam: o ponteiro vai à
                // linha depois de ela parar no lugar.
                ASSERT_EQ(ponteiro_em(j, linha), "");
                passos = {"click", "1", "key", "--delay", "0"};
            } else {
                const char* tecla = caso.troca == Troca::proxima    ? "ctrl+Tab"
                                    : caso.troca == Troca::anterior ? "ctrl+shift+Tab"
                                    : caso.troca == Troca::atencao  ? "F8"
                                                                    : "shift+F8";
                passos = {"key", "--delay", "0", tecla};
            }
            for (auto& k : teclas_de(para_o_shell ? "echo " + texto + "\n" : texto)) passos.push_back(std::move(k));
            ASSERT_EQ(j.xdotool(passos), "");

            const std::string a = std::to_string(alvo), d = std::to_string(de);
            const std::string diag = "return { mostrada: tela.selecionada?.id, foco: document.activeElement?.id || document.activeElement?.className,"
                                     " rascunhos: tela.sessoes.map((s) => [s.id, s.rascunho]),"
                                     " campo: document.getElementById('capa-campo')?.value, shell: linhas(porId(" + ts + ").term).slice(-6) };";
            if (para_o_shell) {
                EXPECT_EQ(esperar_na_pagina(j, no_terminal(t, texto, true)), true) << na_pagina(j, diag).dump();
            } else {
                EXPECT_EQ(esperar_na_pagina(j, "const s = porId(" + a + "); return tela.selecionada === s && s.rascunho === " +
                                                   texto_js(texto) + " && document.getElementById('capa-campo').value === s.rascunho;"),
                          true)
                    << na_pagina(j, diag).dump();
                EXPECT_EQ(na_pagina(j, no_terminal(t, texto, false)), false) << na_pagina(j, diag).dump();
            }
            // Nada do que se digitou ficou no rascunho de outra sessão (a que saiu, ou a de shell,
            // que não tem caixa da mensagem).
            EXPECT_EQ(na_pagina(j, "return tela.sessoes.filter((s) => s.id !== " + a + " && String(s.rascunho ?? '').includes('zq')).map((s) => s.id);"),
                      Json::array())
                << "de " << d << " para " << a << ": " << na_pagina(j, diag).dump();
            if (::testing::Test::HasFailure()) break;
            // O rascunho de teste sai da conversa, para o caso seguinte começar limpo.
            if (!para_o_shell) {
                std::string apagar;
                for (std::size_t i = 0; i < texto.size(); ++i) apagar += "\xee\x80\x83";  // U+E003, o Backspace do WebDriver
                ASSERT_EQ(teclar(j, "#capa-campo", apagar), "");
                ASSERT_EQ(esperar_na_pagina(j, "return porId(" + a + ").rascunho === '';"), true);
            }
            if (f8) na_pagina(j, "for (const s of tela.sessoes) T.sessoes.mudar_estado(s, 'pronta'); return true;");
        }
        if (::testing::Test::HasFailure()) break;
    }
    fechar_e_conferir(j, jf.marca);
}

// Por onde a pessoa abre o terminal novo: o atalho e o botão do cabeçalho (um terminal no painel
// da sessão) e o botão Shell do rodapé de diagnóstico (uma sessão de terminal na lateral).
enum class Onde { atalho, botao_do_painel, shell_na_lateral };

struct Abertura {
    const char* nome;
    Onde onde;
};

class TerminalNovo : public ::testing::TestWithParam<Abertura> {};

TEST_P(TerminalNovo, OQueSeDigitaLogoDepoisChegaAoShell) {
    JanelaDoFalsoClaude jf;
    ASSERT_TRUE(jf.janela->pronta()) << jf.janela->erro();
    JanelaReal& j = *jf.janela;
    const fs::path& projeto = jf.projeto;

    const auto b = abrir(j, "'claude', 'principal', " + texto_js(projeto.string()));
    ASSERT_NE(b, 0u);
    const std::string bs = std::to_string(b);
    ASSERT_EQ(comecar_em(j, b), "");
    ASSERT_EQ(j.xdotool({"search", "--sync", "--onlyvisible", "--name", "^UVO$", "windowfocus", "--sync"}), "");
    const Onde onde = GetParam().onde;
    std::vector<std::string> passos;
    if (onde == Onde::atalho) {
        passos = {"key", "--delay", "0", "ctrl+shift+apostrophe"};
    } else {
        if (onde == Onde::shell_na_lateral) {
            // O rodapé de diagnóstico (Ctrl+Shift+F12) e a lista dele abertos.
            ASSERT_EQ(j.xdotool({"key", "ctrl+shift+F12"}), "");
            ASSERT_EQ(esperar_na_pagina(j, "return !document.getElementById('lateral-pe').hidden;"), true);
            ASSERT_EQ(clicar(j, "#diag-alternar"), "");
            ASSERT_EQ(comecar_em(j, b), "");
        }
        ASSERT_EQ(ponteiro_em(j, onde == Onde::botao_do_painel ? "#cab-painel" : "#diag [data-diag='shell']"), "");
        passos = {"click", "1", "key", "--delay", "0"};
        if (onde == Onde::botao_do_painel) {
            // O motor pode entregar uma tecla grudada no clique antes do próprio apertar (as filas do
            // ponteiro e do teclado são separadas): o botão é apertado, a página vê o apertar (o campo
            // das teclas guardadas com o foco) e só então ele é solto, com as teclas logo atrás.
            ASSERT_EQ(j.xdotool({"mousedown", "1"}), "");
            ASSERT_EQ(esperar_na_pagina(j, "return document.activeElement?.id === 'teclas-guardadas';"), true);
            passos = {"mouseup", "1", "key", "--delay", "0"};
        }
    }
    for (auto& k : teclas_de("echo marca " + std::to_string(123) + "\n")) passos.push_back(std::move(k));
    ASSERT_EQ(j.xdotool(passos), "");

    // Os terminais abertos: os do painel da conversa e as sessões de terminal da lateral.
    const std::string terminais = "[...porId(" + bs + ").terminais.map((t) => t.term), ...tela.sessoes.filter((s) => s.tipo === 'shell').map((s) => s.term)]";
    const std::string diag = "return { foco: document.activeElement?.id || document.activeElement?.className, rascunho: porId(" + bs + ").rascunho,"
                             " terminais: " + terminais + ".map((t) => linhas(t).filter((l) => l.trim())) };";
    EXPECT_EQ(esperar_na_pagina(j, "return " + terminais + ".some((t) => linhas(t).some((l) => l.trim() === 'marca 123'));"), true)
        << na_pagina(j, diag).dump();
    // Um terminal só (o Enter não caiu no botão, que abriria outro) e nada na caixa da mensagem.
    EXPECT_EQ(na_pagina(j, "return " + terminais + ".length;"), 1) << na_pagina(j, diag).dump();
    EXPECT_EQ(na_pagina(j, "return porId(" + bs + ").rascunho;"), "") << na_pagina(j, diag).dump();
    fechar_e_conferir(j, jf.marca);
}

INSTANTIATE_TEST_SUITE_P(PorOndeAPessoaAbre, TerminalNovo,
                         ::testing::Values(Abertura{"atalho", Onde::atalho}, Abertura{"botao_do_painel", Onde::botao_do_painel},
                                           Abertura{"shell_na_lateral", Onde::shell_na_lateral}),
                         [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
