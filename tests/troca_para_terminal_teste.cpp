// A troca de uma conversa para uma sessão de terminal, na janela de verdade (Xvfb + WebKitWebDriver,
// o falso claude e um shell de verdade): a pessoa vai e volta pela lateral e pelo Ctrl+Tab e digita
// logo depois de cada troca. O terminal mostrado não muda de tamanho (o cabeçalho da conversa tem
// outra altura; medido com ele, o terminal mudava duas vezes de tamanho a cada troca e o shell
// redesenhava a tela), o que se digita na hora chega inteiro ao shell e o shell continua com o
// tamanho da tela.
#include <gtest/gtest.h>

#include "apoio/fila_do_processador.hpp"
#include "apoio/pagina.hpp"
#include "apoio/troca_pela_lateral.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A linha exata `texto` está no buffer do terminal da sessão `id`.
std::string no_terminal(std::uint32_t id, const std::string& texto) {
    return "return linhas(porId(" + std::to_string(id) + ").term).some((l) => l.trim() === " + texto_js(texto) + ");";
}

TEST(TrocaParaTerminal, TerminalNaoMudaDeTamanhoEATeclaDaHoraChegaAoShell) {
    CasaTemporaria casa;
    const fs::path projeto = projeto_do_falso_claude(casa, 2);
    const std::string marca = marca_nova();
    OpcoesDaJanela opcoes;
    opcoes.casa = &casa;
    opcoes.programa = programa;
    opcoes.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()}, {"UVO_TESTE_MARCA", marca}};
    std::unique_ptr<JanelaReal> janela(abrir_janela_pronta(opcoes));
    ASSERT_TRUE(janela->pronta()) << janela->erro();
    JanelaReal& j = *janela;

    const auto b = abrir(j, "'claude', 'principal', " + texto_js(projeto.string()));
    ASSERT_NE(b, 0u);
    ASSERT_EQ(esperar_na_pagina(j, "const s = porId(" + std::to_string(b) + ");"
                                   "return !!s && !!s.canal && s.canal.pronto && s.estado === 'pronta' && tela.selecionada === s;"),
              true);
    ASSERT_EQ(teclar(j, "#capa-campo", "olá"), "");
    ASSERT_EQ(clicar(j, "#capa-enviar"), "");
    ASSERT_EQ(esperar_na_pagina(j, "return document.getElementById('conversa').textContent.includes('Resposta do falso-claude: olá');"),
              true);
    const auto t = abrir(j, "'shell', 'principal', " + texto_js(projeto.string()));
    ASSERT_NE(t, 0u);
    const std::string ts = std::to_string(t);
    ASSERT_EQ(j.xdotool({"search", "--sync", "--onlyvisible", "--name", "^UVO$", "windowfocus", "--sync"}), "");
    // O shell pronto para ler (o prompt na tela, o foco no terminal): o que ele ecoa de volta está no
    // terminal.
    ASSERT_EQ(esperar_na_pagina(j, "const s = porId(" + ts + "); return tela.selecionada === s &&"
                                   " document.activeElement === s.term.textarea && linhas(s.term).some((l) => l.trim() !== '');"),
              true);
    ASSERT_EQ(j.xdotool({"type", "echo pronto-$((1+1))\n"}), "");
    ASSERT_EQ(esperar_na_pagina(j, no_terminal(t, "pronto-2")), true) << na_pagina(j, "return linhas(porId(" + ts + ").term);").dump();

    // Daqui em diante, cada mudança de tamanho do terminal e cada pedido de tamanho ao processo.
    ASSERT_EQ(na_pagina(j, "const s = porId(" + ts + "); globalThis.__tamanhos = { term: [], pedidos: [] };"
                           "s.term.onResize(({ cols, rows }) => __tamanhos.term.push([cols, rows]));"
                           "const invocar = globalThis.__uvo.invocar.bind(globalThis.__uvo);"
                           "globalThis.__uvo.invocar = (c, a) => {"
                           "  if (c === 'redimensionar' && a.id === " + ts + ") __tamanhos.pedidos.push([a.cols, a.rows]);"
                           "  return invocar(c, a);"
                           "};"
                           "return true;"),
              true);
    const Json tamanho = na_pagina(j, "return [porId(" + ts + ").term.cols, porId(" + ts + ").term.rows];");

    const auto pid = pid_do_programa(j);
    ASSERT_TRUE(pid.has_value());
    EsperaNaFila fila(*pid);
    for (int volta = 1; volta <= 4; ++volta) {
        SCOPED_TRACE("volta " + std::to_string(volta));
        const TrocaPelaLateral para_b = trocar_pela_lateral(j, fila, b);
        ASSERT_EQ(para_b.erro, "");
        ASSERT_EQ(para_b.atual, b);
        // Metade das voltas pela lateral, metade pelo Ctrl+Tab (com duas sessões, a outra).
        if (volta % 2) {
            const TrocaPelaLateral para_t = trocar_pela_lateral(j, fila, t);
            ASSERT_EQ(para_t.erro, "");
            ASSERT_EQ(para_t.atual, t);
        } else {
            ASSERT_EQ(esperar_na_pagina(j, "return document.activeElement?.id === 'capa-campo';"), true);
            ASSERT_EQ(j.xdotool({"key", "ctrl+Tab"}), "");
        }
        // Logo depois da troca, sem esperar o terminal aparecer.
        const std::string texto = "echo troca-" + std::to_string(volta) + "-$((" + std::to_string(volta) + "*7))";
        ASSERT_EQ(j.xdotool({"type", texto + "\n"}), "");
        ASSERT_EQ(esperar_na_pagina(j, no_terminal(t, "troca-" + std::to_string(volta) + "-" + std::to_string(volta * 7))), true)
            << na_pagina(j, "return [tela.selecionada?.id, document.activeElement?.className, linhas(porId(" + ts + ").term).slice(-8)];").dump();
    }
    EXPECT_EQ(na_pagina(j, "return __tamanhos;"), (Json{{"term", Json::array()}, {"pedidos", Json::array()}}))
        << "tamanho antes das trocas: " << tamanho.dump();
    // O shell vê o tamanho que a tela mostra.
    ASSERT_EQ(j.xdotool({"type", "stty size\n"}), "");
    EXPECT_EQ(esperar_na_pagina(j, no_terminal(t, std::to_string(tamanho[1].get<int>()) + " " + std::to_string(tamanho[0].get<int>()))),
              true)
        << tamanho.dump() << " " << na_pagina(j, "return linhas(porId(" + ts + ").term).slice(-6);").dump();
    fechar_e_conferir(j, marca);
}

}  // namespace
