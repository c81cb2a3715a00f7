// O caminho principal à mão, na janela de verdade (Xvfb + WebKitWebDriver) com o falso claude: só
// pelos controles que uma pessoa usaria (Element Click e Send Keys no elemento visível; um elemento
// coberto por outro faz o clique falhar) e por teclas de verdade na tela X (xdotool). Sessão nova
// pelo seletor (caminho colado e o diálogo de pasta do sistema), conta, mensagem, modo, título,
// encerrar com a barra de confirmação; a mesma jornada só pelo teclado; a conversa que recebe o
// ponteiro; o cabeçalho inteiro a 900×560 e a 1360×860; e cada botão do cabeçalho, da lateral e do
// rodapé com o seu efeito; e o controle remoto, que solta o pedido de não suspender quando a sessão
// acaba sozinha. As capturas ficam em <build>/capturas.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <regex>

#include "apoio/ajudante.hpp"
#include "apoio/barramento.hpp"
#include "apoio/janela_real.hpp"
#include "apoio/pagina.hpp"
#include "apoio/rodar_programa.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path capturas = fs::path(UVO_BINARIOS) / "capturas";

// Uma pasta de projeto confiável para a conta principal, e a janela com o falso claude.
struct Ambiente {
    CasaTemporaria casa;
    fs::path projeto = casa.casa() / "projeto";
    fs::path outra = casa.casa() / "outra pasta";
    fs::path terceira = casa.casa() / "terceira";
    std::unique_ptr<JanelaReal> janela;

    explicit Ambiente(std::vector<std::pair<std::string, std::optional<std::string>>> extras = {}, int contas = 0) {
        fs::create_directories(projeto);
        fs::create_directories(outra);
        fs::create_directories(terceira);
        const Json estado = {{"projects",
                              {{projeto.string(), {{"hasTrustDialogAccepted", true}}},
                               {outra.string(), {{"hasTrustDialogAccepted", true}}},
                               {terceira.string(), {{"hasTrustDialogAccepted", true}}}}}};
        gravar(casa.casa() / ".claude.json", escrever_compacto(estado));
        // O falso responde sem pausa: as conversas longas ficam prontas logo.
        gravar(casa.casa() / ".claude" / "falso-claude.json", R"({"pausa_ms":0})");
        // Contas além da principal, cada uma com o seu login.
        for (int i = 1; i <= contas; ++i) {
            const fs::path c = casa.casa() / ".claude-contas" / ("conta-" + std::to_string(i));
            gravar(c / ".credentials.json", R"({"claudeAiOauth":{}})");
            gravar(c / ".claude.json", escrever_compacto(estado));
            gravar(c / "falso-claude.json", R"({"pausa_ms":0})");
        }
        opcoes.programa = programa;
        opcoes.casa = &casa;
        opcoes.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()}};
        for (auto& e : extras) opcoes.ambiente.push_back(std::move(e));
        janela.reset(abrir_janela_pronta(opcoes));
    }
    JanelaReal& j() { return *janela; }
    // Um passo que falhou mostra o registro e as pilhas do programa: sem eles, uma página que não
    // responde ao driver só diz {"erro":""}.
    ~Ambiente() {
        if (janela && ::testing::Test::HasFailure())
            std::cerr << "registro do programa:\n" << janela->registro() << "pilhas do programa:\n" << janela->pilhas_do_programa();
    }
    // Fecha o programa e o abre de novo na mesma casa.
    void reabrir() {
        janela->fechar();
        EXPECT_TRUE(esperar_que([&] { return janela->registro().ends_with(" fim\n"); })) << janela->registro();
        // O registro é o mesmo das duas execuções: a tela pronta que vale é a que vem depois do fim.
        const auto antes = janela->registro().size();
        janela.reset(abrir_janela_pronta(opcoes));
        EXPECT_TRUE(esperar_que([&] { return janela->registro().find(" tela pronta · ", antes) != std::string::npos; }))
            << janela->registro().substr(antes);
    }
    OpcoesDaJanela opcoes;
    fs::path sinal(const std::string& nome) const { return casa.raiz() / ("sinal-" + nome); }
};

void guardar_captura(JanelaReal& j, const std::string& nome, std::uint32_t largura, std::uint32_t altura) {
    auto png = j.captura();
    auto [l, a] = tamanho_do_png(png);
    EXPECT_EQ(l, largura) << nome;
    EXPECT_EQ(a, altura) << nome;
    EXPECT_EQ(j.conferir_captura(png), "") << nome;
    fs::create_directories(capturas);
    std::ofstream(capturas / nome, std::ios::binary) << png;
}

// A sessão mostrada está pronta, com o stream-json aberto; devolve o id.
std::uint32_t esperar_sessao_pronta(JanelaReal& j, const fs::path& pasta) {
    auto v = esperar_na_pagina(j, "const s = tela.selecionada;"
                                  "return s && s.id && s.canal && s.canal.pronto && s.estado === 'pronta' && "
                                  "s.cwd === " + texto_js(pasta.string()) + " ? s.id : null;");
    EXPECT_TRUE(v.is_number_unsigned()) << na_pagina(j, "return tela.sessoes.map((s) => [s.id, s.estado, s.motivo, s.cwd]);").dump()
                                        << j.registro();
    return v.is_number_unsigned() ? v.get<std::uint32_t>() : 0;
}

// Uma sessão nova pelo botão dado, com o caminho colado no filtro e Enter nos dois passos.
std::uint32_t sessao_pelo_seletor(JanelaReal& j, const std::string& botao, const fs::path& pasta) {
    EXPECT_EQ(clicar_contado(j, botao), "");
    EXPECT_EQ(esperar_na_pagina(j, "return !document.getElementById('qp').hidden;"), true);
    EXPECT_EQ(teclar(j, "#qp-filtro", pasta.string() + kEnter), "");
    EXPECT_EQ(esperar_na_pagina(j, "return document.getElementById('qp-passo').textContent === '2/2';"), true);
    EXPECT_EQ(teclar(j, "#qp-filtro", kEnter), "");
    return esperar_sessao_pronta(j, pasta);
}

// O elemento visível que está no centro do alvo é o próprio alvo (ou algo dentro dele).
const std::string kNoCentro = R"(
  const noCentro = (id) => {
    const alvo = document.getElementById(id);
    const r = alvo.getBoundingClientRect();
    const e = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !!e && (e === alvo || alvo.contains(e)) ? true : (e ? e.outerHTML.slice(0, 120) : 'nada');
  };
)";

// Onde a janela do programa está na tela X (a página ocupa a janela toda; a razão é 1).
std::pair<int, int> origem(JanelaReal& j) {
    OpcoesDeRodar op;
    op.ambiente = {{"DISPLAY", j.display()}};
    op.limite = 30000ms;
    auto g = rodar("/usr/bin/xdotool", {"search", "--sync", "--onlyvisible", "--name", "^UVO$", "getwindowgeometry", "--shell"}, op);
    std::smatch x, y;
    if (!std::regex_search(g.saida, x, std::regex("\\bX=(-?[0-9]+)")) || !std::regex_search(g.saida, y, std::regex("\\bY=(-?[0-9]+)")))
        return {0, 0};
    return {std::stoi(x[1]), std::stoi(y[1])};
}

// O ponteiro de verdade em (x, y) da página. A janela não sai do lugar: a origem é lida uma vez
// por tela X.
std::vector<std::string> no_ponto(JanelaReal& j, int x, int y) {
    static std::map<std::string, std::pair<int, int>> origens;
    auto o = origens.find(j.display());
    if (o == origens.end()) o = origens.emplace(j.display(), origem(j)).first;
    auto [x0, y0] = o->second;
    // O --sync espera o ponteiro sair de onde estava, e com ele já no ponto espera ~15 s à toa: antes,
    // um pixel ao lado.
    return {"mousemove", std::to_string(x0 + x + 1), std::to_string(y0 + y),
            "mousemove", "--sync", std::to_string(x0 + x), std::to_string(y0 + y)};
}

// O centro de um elemento da página: [x, y].
std::pair<int, int> centro_de(JanelaReal& j, const std::string& css) {
    auto v = na_pagina(j, "const r = document.querySelector(" + texto_js(css) + ").getBoundingClientRect();"
                          "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
    return v.is_array() ? std::pair{v[0].get<int>(), v[1].get<int>()} : std::pair{0, 0};
}

// Passos da roda do mouse de verdade com o ponteiro em (x, y) da página (botão 4 sobe, 5 desce);
// volta quando nenhuma rolagem da página se mexe mais.
void roda(JanelaReal& j, int x, int y, int botao, int passos) {
    auto args = no_ponto(j, x, y);
    args.insert(args.end(), {"click", "--repeat", std::to_string(passos), "--delay", "40", std::to_string(botao)});
    ASSERT_EQ(j.xdotool(args), "");
    auto v = j.executar_assincrono(R"(
      const cb = arguments[arguments.length - 1];
      const ler = () => [...document.querySelectorAll('*')].filter((e) => e.scrollTop > 0).map((e) => e.scrollTop).join();
      let antes = ler();
      const olhar = () => setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => {
        const agora = ler();
        if (agora === antes) cb(true); else { antes = agora; olhar(); }
      })), 150);
      olhar();
    )");
    ASSERT_EQ(v, true) << v.dump();
}

// Mata o processo da aba: a sessão fica entre as encerradas.
void matar_a_aba(JanelaReal& j, std::uint32_t id) {
    auto pid = pid_da_aba(j.registro(), id);
    ASSERT_TRUE(pid) << j.registro();
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    ASSERT_EQ(esperar_na_pagina(j, "return porId(" + std::to_string(id) + ").estado === 'encerrada';"), true);
}

// A janela X do programa com o foco, para as teclas do xdotool.
std::string focar_janela(JanelaReal& j) {
    return j.xdotool({"search", "--sync", "--onlyvisible", "--name", "^UVO$", "windowfocus", "--sync"});
}

}  // namespace

// Pelo mouse: "Abrir a primeira sessão" → caminho colado → conta → mensagem e Enviar → resposta →
// modo plan pelo select → renomear pelo lápis → Encerrar numa vez em andamento → confirmar.
TEST(CaminhoPrincipal, JornadaPeloMouse) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    ASSERT_EQ(clicar_contado(j, "#vazio-nova"), "");
    auto v = esperar_na_pagina(j, "return !document.getElementById('qp').hidden && "
                                  "document.getElementById('nova-sessao').getAttribute('aria-expanded') === 'true';");
    ASSERT_EQ(v, true);
    ASSERT_EQ(teclar(j, "#qp-filtro", a.projeto.string()), "");
    v = esperar_na_pagina(j, "const i = document.getElementById('qp-op-0');"
                             "return i && i.textContent.startsWith('Abrir a pasta " + a.projeto.string() + "');");
    ASSERT_EQ(v, true) << na_pagina(j, "return document.getElementById('qp-lista').innerText;").dump();
    ASSERT_EQ(clicar_contado(j, "#qp-op-0", "mousedown"), "");
    v = esperar_na_pagina(j, "return document.getElementById('qp-passo').textContent === '2/2' && "
                             "document.getElementById('qp-titulo').textContent === 'Nova sessão em projeto';");
    ASSERT_EQ(v, true);
    ASSERT_EQ(clicar_contado(j, "#qp-op-0", "mousedown"), "");
    const auto id = esperar_sessao_pronta(j, a.projeto);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(na_pagina(j, "return document.getElementById('qp').hidden;"), true);

    // A mensagem pelo campo e pelo botão Enviar, com o clique de verdade: nada cobre o campo.
    ASSERT_EQ(clicar_contado(j, "#capa-campo"), "");
    ASSERT_EQ(teclar(j, "#capa-campo", "olá, falso"), "");
    ASSERT_EQ(clicar_contado(j, "#capa-enviar"), "");
    v = esperar_na_pagina(j, "return document.getElementById('conversa').innerText.includes('Resposta do falso-claude: olá, falso') && "
                             "tela.selecionada.estado === 'pronta';");
    ASSERT_EQ(v, true) << na_pagina(j, "return [tela.selecionada.estado, document.getElementById('conversa').innerText];").dump();

    // O modo de permissão pelo select do cabeçalho.
    ASSERT_EQ(clicar(j, "#cab-modo"), "");
    ASSERT_EQ(clicar(j, "#cab-modo option[value='plan']"), "");
    v = esperar_na_pagina(j, "return tela.selecionada.modo === 'plan' && "
                             "document.getElementById('cab-modo').options[0].textContent === 'Plan';");
    EXPECT_EQ(v, true) << na_pagina(j, "return [tela.selecionada.modo, document.getElementById('cab-modo').options[0].textContent];").dump();
    // A linha do registro vai por um comando à parte, que pode chegar depois de a página mudar.
    EXPECT_TRUE(esperar_que([&] { return j.registro().find(" aba " + std::to_string(id) + ": modo plan\n") != std::string::npos; }))
        << j.registro();

    // Renomear pelo lápis: o campo vem com o nome selecionado; o título novo vai ao claude.
    ASSERT_EQ(clicar_contado(j, "#cabeca .cab-renomear"), "");
    // Ctrl+A numa chamada (o driver solta o Ctrl no fim dela), o título e o Enter na seguinte.
    ASSERT_EQ(teclar(j, "#cabeca .cab-nome-campo", "\xee\x80\x89" "a"), "");
    ASSERT_EQ(teclar(j, "#cabeca .cab-nome-campo", std::string("Revisão da API") + kEnter), "");
    v = esperar_na_pagina(j, "const s = tela.selecionada;"
                             "return s.titulo === 'Revisão da API' && s.tituloPedido === '' && "
                             "document.getElementById('cab-nome').textContent === 'Revisão da API' && "
                             "!document.querySelector('.cab-nome-campo');");
    EXPECT_EQ(v, true) << na_pagina(j, "const s = tela.selecionada; return [s.titulo, s.tituloPedido];").dump();
    EXPECT_TRUE(esperar_que([&] { return j.registro().find(" aba " + std::to_string(id) + ": renomeada\n") != std::string::npos; }))
        << j.registro();

    // Encerrar no meio de uma vez: a barra pergunta; "Encerrar" nela fecha a sessão.
    const fs::path fim = a.sinal("mouse");
    ASSERT_EQ(teclar(j, "#capa-campo", "aguardar " + fim.string()), "");
    ASSERT_EQ(clicar_contado(j, "#capa-enviar"), "");
    ASSERT_EQ(esperar_na_pagina(j, "return tela.selecionada.estado === 'trabalhando';"), true);
    ASSERT_EQ(esperar_cabecalho_assentado(j), true);
    const auto registro_antes = j.registro().size();
    ASSERT_EQ(clicar_contado(j, "#cab-encerrar"), "");
    v = esperar_na_pagina(j, "const b = document.getElementById('confirmar');"
                             "return !b.hidden && document.getElementById('confirmar-texto').textContent.startsWith("
                             "'Revisão da API está trabalhando. Encerrar mata o processo do claude');");
    ASSERT_EQ(v, true) << na_pagina(j, "return document.getElementById('confirmar').innerText;").dump();
    guardar_captura(j, "caminho-confirmar.png", 1360, 860);
    // A pergunta caduca em 6 s: numa máquina ocupada ela pode sumir durante a captura ou entre achar
    // o botão e o clique chegar. Como uma pessoa, pede de novo e confirma, até a sessão começar a fechar.
    EXPECT_TRUE(esperar_que([&] {
        if (verdadeiro(na_pagina(j, "return tela.sessoes.length === 0 || !!tela.sessoes[0].fechando;"))) return true;
        // Cliques diretos: um botão que sumiu no meio não é falha aqui; a condição acima é que decide.
        const bool barra = verdadeiro(na_pagina(j, "return !document.getElementById('confirmar').hidden;"));
        (void)j.clicar(barra ? "#confirmar-sim" : "#cab-encerrar");
        if (!barra) esperar_na_pagina(j, "return !document.getElementById('confirmar').hidden;", std::chrono::seconds(5));
        return false;
    }));
    v = esperar_na_pagina(j, "return tela.sessoes.length === 0 && document.getElementById('confirmar').hidden && "
                             "!document.getElementById('vazio').hidden;");
    EXPECT_EQ(v, true) << na_pagina(j, "return tela.sessoes.map((s) => [s.id, s.estado]);").dump();
    EXPECT_TRUE(esperar_que([&] { return j.registro().find(" aba " + std::to_string(id) + " terminou: ") != std::string::npos; }))
        << j.registro();
    // Fechar a última sessão não deixa erro no registro (a barra some e o terminal muda de tamanho
    // com a aba já fechando).
    EXPECT_EQ(j.registro().substr(registro_antes).find("erro:"), std::string::npos) << j.registro().substr(registro_antes);
    gravar(fim, "");

    // A segunda sessão pela pasta escolhida no diálogo do sistema, com teclas de verdade.
    ASSERT_EQ(clicar_contado(j, "#nova-sessao"), "");
    ASSERT_EQ(esperar_na_pagina(j, "return !document.getElementById('qp').hidden;"), true);
    ASSERT_EQ(clicar_contado(j, "#qp-op-0", "mousedown"), "");  // "Abrir pasta do computador…"
    ASSERT_EQ(j.xdotool({"search", "--sync", "--onlyvisible", "--name", "^Abrir pasta de projeto$", "windowfocus", "--sync"}), "");
    ASSERT_EQ(j.xdotool({"key", "--delay", "60", "ctrl+l"}), "");
    ASSERT_EQ(j.xdotool({"type", "--delay", "20", a.outra.string() + "/"}), "");
    ASSERT_EQ(j.xdotool({"key", "--delay", "60", "Return"}), "");
    v = esperar_na_pagina(j, "return document.getElementById('qp-titulo').textContent === 'Nova sessão em outra pasta';");
    ASSERT_EQ(v, true) << na_pagina(j, "return document.getElementById('qp-titulo').textContent;").dump() << j.registro();
    ASSERT_EQ(clicar_contado(j, "#qp-op-0", "mousedown"), "");
    const auto outra = esperar_sessao_pronta(j, a.outra);
    ASSERT_NE(outra, 0u);
    ASSERT_EQ(esperar_cabecalho_assentado(j), true);
    ASSERT_EQ(clicar_contado(j, "#cab-encerrar"), "");  // pronta: fecha sem perguntar
    EXPECT_EQ(esperar_na_pagina(j, "return tela.sessoes.length === 0;"), true);
}

// Só pelo teclado, com teclas de verdade na janela: Ctrl+Shift+N, filtro, Enter, Enter, mensagem,
// Enter; a segunda sessão; Ctrl+Tab e F8 entre as duas; Ctrl+Shift+W.
TEST(CaminhoPrincipal, JornadaPeloTeclado) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    ASSERT_EQ(focar_janela(j), "");
    auto sessao_nova = [&](const fs::path& pasta) -> std::uint32_t {
        EXPECT_EQ(j.xdotool({"key", "ctrl+shift+n"}), "");
        EXPECT_EQ(esperar_na_pagina(j, "return !document.getElementById('qp').hidden && "
                                       "document.activeElement === document.getElementById('qp-filtro');"),
                  true);
        // O texto pelo Send Keys no campo que já tem o foco (o xdotool troca letras sob carga ao
        // remapear teclas); os atalhos e o Enter vão pelo xdotool.
        EXPECT_EQ(teclar(j, "#qp-filtro", pasta.string()), "");
        EXPECT_EQ(esperar_na_pagina(j, "return document.getElementById('qp-filtro').value === " + texto_js(pasta.string()) + ";"),
                  true)
            << na_pagina(j, "const f = document.getElementById('qp-filtro'); return [f.value, document.activeElement?.id ?? null, "
                            "document.getElementById('qp-passo').textContent];").dump();
        EXPECT_EQ(j.xdotool({"key", "Return"}), "");
        EXPECT_EQ(esperar_na_pagina(j, "return document.getElementById('qp-passo').textContent === '2/2';"), true);
        EXPECT_EQ(j.xdotool({"key", "Return"}), "");
        auto id = esperar_sessao_pronta(j, pasta);
        EXPECT_EQ(esperar_na_pagina(j, "return document.activeElement === document.getElementById('capa-campo');"), true);
        return id;
    };
    const auto primeira = sessao_nova(a.projeto);
    ASSERT_NE(primeira, 0u);
    const fs::path fim = a.sinal("teclado");
    ASSERT_EQ(teclar(j, "#capa-campo", "aguardar " + fim.string()), "");
    ASSERT_EQ(j.xdotool({"key", "Return"}), "");
    ASSERT_EQ(esperar_na_pagina(j, "return porId(" + std::to_string(primeira) + ").estado === 'trabalhando';"), true);

    const auto segunda = sessao_nova(a.outra);
    ASSERT_NE(segunda, 0u);
    // Ctrl+Tab vai à outra sessão e volta.
    ASSERT_EQ(j.xdotool({"key", "ctrl+Tab"}), "");
    EXPECT_EQ(esperar_na_pagina(j, "return tela.selecionada.id === " + std::to_string(primeira) + ";"), true);
    ASSERT_EQ(j.xdotool({"key", "ctrl+Tab"}), "");
    EXPECT_EQ(esperar_na_pagina(j, "return tela.selecionada.id === " + std::to_string(segunda) + ";"), true);
    // A vez da primeira acaba fora de vista: ela terminou, e F8 vai até ela.
    gravar(fim, "");
    ASSERT_EQ(esperar_na_pagina(j, "return porId(" + std::to_string(primeira) + ").estado === 'terminou';"), true);
    ASSERT_EQ(j.xdotool({"key", "F8"}), "");
    EXPECT_EQ(esperar_na_pagina(j, "const s = tela.selecionada; return s.id === " + std::to_string(primeira) +
                                       " && s.estado === 'pronta';"),
              true);
    // Ctrl+Shift+W numa sessão pronta fecha sem perguntar; a outra fica mostrada.
    ASSERT_EQ(j.xdotool({"key", "ctrl+shift+w"}), "");
    EXPECT_EQ(esperar_na_pagina(j, "return tela.sessoes.length === 1 && tela.selecionada.id === " + std::to_string(segunda) + ";"),
              true);
    ASSERT_EQ(j.xdotool({"key", "ctrl+shift+w"}), "");
    EXPECT_EQ(esperar_na_pagina(j, "return tela.sessoes.length === 0;"), true) << j.registro();
}

// Cada atalho anunciado, com teclas de verdade no teclado US e depois no ABNT2 (setxkbmap na tela
// do teste): o xdotool acha no mapa em uso a tecla que dá o caractere, como a mão de uma pessoa. O
// apóstrofo fica ao lado do Enter no US e à esquerda do 1 no ABNT2; o registro de teclas do
// diagnóstico mostra que a tecla física mudou. Cada tecla é conferida pelo seu efeito na página.
TEST(CaminhoPrincipal, CadaAtalhoNosDoisTeclados) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    const auto primeira = sessao_pelo_seletor(j, "#nova-sessao", a.projeto);
    const auto segunda = sessao_pelo_seletor(j, "#nova-sessao", a.outra);
    ASSERT_NE(primeira, 0u);
    ASSERT_NE(segunda, 0u);
    ASSERT_EQ(focar_janela(j), "");

    const std::string estado =
        "return {sel: tela.selecionada && tela.selecionada.id, lateral: tela.painelLateral, "
        "foco: document.activeElement && (document.activeElement.id || document.activeElement.className), "
        "painel: !document.getElementById('terminal').hidden, pe: !document.getElementById('lateral-pe').hidden, "
        "qp: !document.getElementById('qp').hidden, barra: !document.getElementById('confirmar').hidden, "
        "sessoes: tela.sessoes.map((s) => [s.id, s.estado]), "
        "teclas: [...document.querySelectorAll('#registro-teclas li')].slice(0, 4).map((li) => li.textContent)};";
    std::string teclado = "us";
    // Uma tecla de verdade e o seu efeito.
    auto tecla = [&](const std::string& teclas, const std::string& efeito) {
        ASSERT_EQ(j.xdotool({"key", teclas}), "") << teclado << " " << teclas;
        EXPECT_EQ(esperar_na_pagina(j, efeito), true) << teclado << " " << teclas << ": " << na_pagina(j, estado).dump();
    };
    // O registro de teclas viu a tecla física.
    auto registrou = [&](const std::string& linha) {
        EXPECT_EQ(esperar_na_pagina(j, "return [...document.querySelectorAll('#registro-teclas li')].some((li) => "
                                       "li.textContent === " + texto_js(linha) + ");"),
                  true)
            << teclado << ": " << linha << " " << na_pagina(j, estado).dump();
    };
    const std::string painel_com_foco = "const p = document.getElementById('terminal');"
                                        "return !p.hidden && p.contains(document.activeElement);";
    const std::string painel_fechado = "return document.getElementById('terminal').hidden;";
    const std::string terminais = "return tela.selecionada.terminais.length;";
    const auto mostrada = [&] { return na_pagina(j, "return tela.selecionada.id;").get<std::uint32_t>(); };
    const auto selecionada = [](std::uint32_t id) { return "return tela.selecionada.id === " + std::to_string(id) + ";"; };

    // O rodapé de diagnóstico e, nele, o registro de teclas.
    tecla("ctrl+shift+F12", "return !document.getElementById('lateral-pe').hidden;");
    if (na_pagina(j, "return document.getElementById('diag').hidden;") == true) {
        ASSERT_EQ(clicar_contado(j, "#diag-alternar"), "");
    }
    ASSERT_EQ(clicar_contado(j, "#teclas"), "");
    ASSERT_EQ(esperar_na_pagina(j, "return !document.getElementById('painel').hidden;"), true);
    ASSERT_EQ(focar_janela(j), "");

    struct Teclado {
        std::vector<std::string> setxkbmap;
        std::string nome;
        std::string apostrofo;  // o code da tecla do apóstrofo
    };
    int vez = 0;
    for (const Teclado& t : {Teclado{{"-layout", "us"}, "us", "Quote"}, Teclado{{"-layout", "br", "-variant", "abnt2"}, "abnt2", "Backquote"}}) {
        teclado = t.nome;
        ASSERT_EQ(j.setxkbmap(t.setxkbmap), "") << teclado;
        ASSERT_EQ(focar_janela(j), "");

        tecla("ctrl+shift+F12", "return document.getElementById('lateral-pe').hidden;");
        tecla("ctrl+shift+F12", "return !document.getElementById('lateral-pe').hidden;");
        tecla("ctrl+comma", "return tela.painelLateral === 'config';");
        tecla("ctrl+comma", "return !tela.painelLateral;");
        tecla("ctrl+shift+h", "return tela.painelLateral === 'historico';");
        tecla("ctrl+shift+h", "return !tela.painelLateral;");

        // Ctrl+' abre o painel de terminal (com um terminal novo na primeira vez) e, com o foco
        // nele, fecha; Ctrl+Shift+' abre mais um.
        tecla("ctrl+apostrophe", painel_com_foco);
        registrou("keydown key=\"'\" code=" + t.apostrofo + " ctrl");
        tecla("ctrl+apostrophe", painel_fechado);
        const auto n = na_pagina(j, terminais).get<int>();
        tecla("ctrl+shift+apostrophe", "return tela.selecionada.terminais.length === " + std::to_string(n + 1) + ";");
        registrou("keydown key=\"\\\"\" code=" + t.apostrofo + " ctrl+shift");
        EXPECT_EQ(esperar_na_pagina(j, painel_com_foco), true) << teclado << ": " << na_pagina(j, estado).dump();
        tecla("ctrl+apostrophe", painel_fechado);
        if (t.nome == "us") {
            // A crase, à esquerda do 1 no US, é o atalho do terminal nos editores: vale também.
            tecla("ctrl+grave", painel_com_foco);
            tecla("ctrl+grave", painel_fechado);
        }

        // F2 abre o campo do nome; Escape desiste.
        tecla("F2", "return !!document.querySelector('#cabeca .cab-nome-campo');");
        tecla("Escape", "return !document.querySelector('#cabeca .cab-nome-campo');");

        // Ctrl+' fecha o painel e, logo em seguida (as teclas de uma vez só, sem esperar a página),
        // F2 e letras: o F2 age na sessão que se vê e as letras vão ao campo do nome; nada disso
        // chega ao shell do painel escondido.
        tecla("ctrl+apostrophe", painel_com_foco);
        const std::string linhas_do_shell = "return linhas(tela.selecionada.terminalAtivo.term).join('\\n');";
        const auto shell_antes = na_pagina(j, linhas_do_shell);
        // Onde estava o foco em cada uma dessas teclas, visto logo depois dos atalhos da janela (um
        // ouvinte na captura da janela posto depois deles): quem esconde o painel tira o foco dele na
        // mesma tecla, não num quadro seguinte que pode vir depois da próxima tecla.
        na_pagina(j, "globalThis.__focoNasTeclas = [];"
                     "if (!globalThis.__vigiaDoFoco) { globalThis.__vigiaDoFoco = true;"
                     "  window.addEventListener('keydown', (e) => {"
                     "    const p = document.getElementById('terminal');"
                     "    __focoNasTeclas.push({tecla: e.key, painelEscondido: p.hidden, focoNoPainel: p.contains(document.activeElement)});"
                     "  }, true); }"
                     "return true;");
        ASSERT_EQ(j.xdotool({"key", "--delay", "0", "ctrl+apostrophe", "F2", "x", "y", "z"}), "") << teclado;
        EXPECT_EQ(esperar_na_pagina(j, "const c = document.querySelector('#cabeca .cab-nome-campo');"
                                       "return !!c && document.activeElement === c && c.value === 'xyz';"),
                  true)
            << teclado << ": " << na_pagina(j, estado).dump();
        EXPECT_EQ(na_pagina(j, painel_fechado), true) << teclado;
        EXPECT_EQ(na_pagina(j, "return __focoNasTeclas.filter((t) => t.tecla !== 'Control' && (!t.painelEscondido || t.focoNoPainel));"),
                  Json::array())
            << teclado << ": " << na_pagina(j, "return __focoNasTeclas;").dump();
        tecla("Escape", "return !document.querySelector('#cabeca .cab-nome-campo');");
        // O shell não recebeu nada: a tela dele é a mesma, e ele ainda responde a um eco.
        tecla("ctrl+apostrophe", painel_com_foco);
        EXPECT_EQ(na_pagina(j, linhas_do_shell), shell_antes) << teclado;
        const std::string eco = "eco-" + teclado.substr(0, 2);
        ASSERT_EQ(j.xdotool({"type", "echo " + eco}), "") << teclado;
        ASSERT_EQ(j.xdotool({"key", "Return"}), "") << teclado;
        EXPECT_EQ(esperar_na_pagina(j, "const l = linhas(tela.selecionada.terminalAtivo.term).map((x) => x.trim());"
                                       "return l.includes(" + texto_js(eco) + ");"),
                  true)
            << teclado << ": " << na_pagina(j, linhas_do_shell).dump();
        EXPECT_EQ(na_pagina(j, "return linhas(tela.selecionada.terminalAtivo.term).some((l) => /xyz|\\x1bOQ|OQ/.test(l));"), false)
            << teclado << ": " << na_pagina(j, linhas_do_shell).dump();
        tecla("ctrl+apostrophe", painel_fechado);

        // Ctrl+Tab e Ctrl+Shift+Tab entre as duas.
        const auto antes = mostrada();
        const auto outra = antes == primeira ? segunda : primeira;
        tecla("ctrl+Tab", selecionada(outra));
        tecla("ctrl+shift+Tab", selecionada(antes));

        // F8 e Shift+F8: a mostrada trabalha, Ctrl+Tab sai dela, ela termina fora de vista e a
        // tecla volta até ela. Na primeira vez, Ctrl+Shift+W nela pergunta e "Manter" fica.
        for (const std::string f8 : {"F8", "shift+F8"}) {
            const auto alvo = mostrada();
            const fs::path fim = a.sinal(teclado + "-" + std::to_string(++vez));
            const std::string pedido = "aguardar " + fim.string();
            ASSERT_EQ(teclar(j, "#capa-campo", pedido), "");
            // Shift+Enter quebra a linha no campo; Backspace a desfaz.
            tecla("shift+Return", "return document.getElementById('capa-campo').value === " + texto_js(pedido + "\n") + ";");
            tecla("BackSpace", "return document.getElementById('capa-campo').value === " + texto_js(pedido) + ";");
            tecla("Return", "return porId(" + std::to_string(alvo) + ").estado === 'trabalhando';");
            if (f8 == "F8") {
                tecla("ctrl+shift+w", "return !document.getElementById('confirmar').hidden && "
                                      "document.getElementById('confirmar-texto').textContent.endsWith('Ctrl+Shift+W de novo confirma.');");
                ASSERT_EQ(clicar_contado(j, "#confirmar-nao"), "");
                EXPECT_EQ(esperar_na_pagina(j, "return document.getElementById('confirmar').hidden && tela.sessoes.length === 2;"), true);
                ASSERT_EQ(focar_janela(j), "");
            }
            tecla("ctrl+Tab", "return tela.selecionada.id !== " + std::to_string(alvo) + ";");
            gravar(fim, "");
            ASSERT_EQ(esperar_na_pagina(j, "return porId(" + std::to_string(alvo) + ").estado === 'terminou';"), true);
            tecla(f8, selecionada(alvo));
        }

        // Ctrl+Shift+N: o seletor, o caminho e Enter nos dois passos; a sessão nova trabalha e
        // Ctrl+Shift+W duas vezes a encerra.
        tecla("ctrl+shift+n", "return !document.getElementById('qp').hidden && "
                              "document.activeElement === document.getElementById('qp-filtro');");
        ASSERT_EQ(teclar(j, "#qp-filtro", a.terceira.string()), "");
        ASSERT_EQ(esperar_na_pagina(j, "return document.getElementById('qp-filtro').value === " + texto_js(a.terceira.string()) + ";"),
                  true);
        tecla("Return", "return document.getElementById('qp-passo').textContent === '2/2';");
        ASSERT_EQ(j.xdotool({"key", "Return"}), "");
        const auto terceira = esperar_sessao_pronta(j, a.terceira);
        ASSERT_NE(terceira, 0u);
        const fs::path fim = a.sinal(teclado + "-terceira");
        ASSERT_EQ(teclar(j, "#capa-campo", "aguardar " + fim.string()), "");
        tecla("Return", "return porId(" + std::to_string(terceira) + ").estado === 'trabalhando';");
        tecla("ctrl+shift+w", "return !document.getElementById('confirmar').hidden;");
        tecla("ctrl+shift+w", "return tela.sessoes.length === 2 && !porId(" + std::to_string(terceira) + ");");
        gravar(fim, "");
    }
    EXPECT_EQ(j.registro().find("ReferenceError"), std::string::npos) << j.registro();
}

// A conversa recebe o ponteiro: no centro do campo, do Enviar e da conversa está o próprio
// elemento, com o interruptor do WebGL ligado e desligado (o terminal escondido sob a conversa fica
// sem WebGL).
TEST(CaminhoPrincipal, AConversaRecebeOPonteiro) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    ASSERT_NE(sessao_pelo_seletor(j, "#vazio-nova", a.projeto), 0u);
    for (bool webgl : {true, false}) {
        auto v = na_pagina(j, "T.abertura.definir_webgl(" + std::string(webgl ? "true" : "false") + ");"
                              "return !!tela.selecionada.webgl;");
        // O terminal sob a conversa nunca aparece: ele não segura contexto WebGL, ligado ou não.
        EXPECT_EQ(v, false);
        v = esperar_na_pagina(j, kNoCentro + "const r = ['capa-campo', 'capa-enviar', 'conversa'].map(noCentro);"
                                             "return r.every((x) => x === true) ? true : {erro: JSON.stringify(r)};");
        EXPECT_EQ(v, true) << "webgl=" << webgl << " " << na_pagina(j, kNoCentro + "return ['capa-campo', 'capa-enviar', 'conversa'].map(noCentro);").dump();
        // E o terminal escondido não pega o foco.
        EXPECT_EQ(na_pagina(j, "return tela.selecionada.el.inert === true;"), true);
    }
}

// O cabeçalho inteiro, legível, na menor janela e na maior: nenhum controle cortado nem fora, em
// no máximo duas linhas, e a linha de detalhes (conta, contexto, custo) inteira acima de 1100 px
// (até lá ela sai). Na lateral, com sessões encerradas e
// sete contas, a roda do mouse de verdade leva até a última encerrada e até a última conta, que
// ficam inteiras dentro da janela e recebem o ponteiro.
TEST(CaminhoPrincipal, CabecalhoInteiroNasDuasLarguras) {
    Ambiente a({}, 6);
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    ASSERT_EQ(esperar_na_pagina(j, "return document.querySelectorAll('#contas-lista .conta').length === 7;"), true)
        << na_pagina(j, "return tela.contas;").dump();
    for (int i = 0; i < 3; ++i) {
        const auto id = abrir(j, "'claude', 'principal', " + texto_js(a.outra.string()));
        ASSERT_NE(id, 0u);
        ASSERT_EQ(esperar_na_pagina(j, "const s = porId(" + std::to_string(id) + "); return !!s && s.estado === 'pronta';"), true);
        ASSERT_NO_FATAL_FAILURE(matar_a_aba(j, id));
    }
    ASSERT_NE(sessao_pelo_seletor(j, "#nova-sessao", a.projeto), 0u);
    // Uma vez da conversa: o cabeçalho ganha contexto e custo.
    ASSERT_EQ(teclar(j, "#capa-campo", std::string("olá") + kEnter), "");
    ASSERT_EQ(esperar_na_pagina(j, "return tela.selecionada.estado === 'pronta' && "
                                   "document.getElementById('cab-meta').textContent.includes(' · contexto ');"),
              true)
        << na_pagina(j, "return document.getElementById('cab-meta').textContent;").dump();
    const std::string inteiros = R"(
      const cab = document.getElementById('cabeca').getBoundingClientRect();
      const ruins = [];
      for (const e of document.querySelectorAll('#cabeca .cab-controles > *, #cabeca .cab-renomear')) {
        if (e.hidden || getComputedStyle(e).display === 'none') continue;
        const r = e.getBoundingClientRect();
        const fora = r.left < cab.left || r.right > cab.right + 0.5 || r.top < cab.top || r.bottom > cab.bottom + 0.5
          || r.right > innerWidth || r.width < 16;
        const cortado = e.tagName === 'BUTTON' && e.scrollWidth > e.clientWidth + 1;
        const texto = e.tagName === 'SELECT' ? e.options[e.selectedIndex]?.textContent ?? '' : e.textContent;
        if (fora || cortado) ruins.push([e.id || e.className, texto, Math.round(r.left), Math.round(r.right), Math.round(r.width)]);
      }
      // A linha de detalhes: até 1100 px de largura ela sai (a janela estreita não tem onde pô-la);
      // acima, à vista, dentro do cabeçalho, sem reticências, sem encostar nos controles.
      const meta = document.getElementById('cab-meta');
      const m = meta.getBoundingClientRect();
      if (innerWidth <= 1100) {
        if (getComputedStyle(meta).display !== 'none') ruins.push(['cab-meta', 'à vista em ' + innerWidth]);
      } else if (getComputedStyle(meta).display === 'none' || m.height < 10) ruins.push(['cab-meta', 'escondida']);
      else if (m.top < cab.top || m.bottom > cab.bottom + 0.5 || m.right > cab.right + 0.5) ruins.push(['cab-meta', 'fora']);
      else if (meta.scrollWidth > meta.clientWidth + 1) ruins.push(['cab-meta', 'cortada', meta.textContent]);
      else for (const e of document.querySelectorAll('#cabeca .cab-controles > *')) {
        if (e.hidden || getComputedStyle(e).display === 'none') continue;
        const r = e.getBoundingClientRect();
        if (r.left < m.right && r.right > m.left && r.top < m.bottom && r.bottom > m.top) ruins.push(['cab-meta', 'coberta por', e.id]);
      }
      // No máximo duas linhas: o nome e os controles à vista ocupam no máximo duas alturas
      // distintas, e o nome cabe inteiro.
      const faixas = new Set();
      for (const e of [document.querySelector('#cabeca .cab-linha1'), ...document.querySelectorAll('#cabeca .cab-controles > *')]) {
        if (e.hidden || getComputedStyle(e).display === 'none') continue;
        const r = e.getBoundingClientRect();
        if (![...faixas].some((y) => r.top < y.bottom && r.bottom > y.top)) faixas.add({top: r.top, bottom: r.bottom});
      }
      if (faixas.size > 2) ruins.push(['cabeca', faixas.size + ' faixas', Math.round(cab.height)]);
      const nome = document.getElementById('cab-nome');
      if (nome.scrollWidth > nome.clientWidth + 1) ruins.push(['cab-nome', 'cortado', nome.textContent, nome.clientWidth]);
      return ruins.length ? {erro: JSON.stringify(ruins)} : true;
    )";
    // O alvo inteiro dentro da janela e da caixa que o rola, e o ponteiro no centro dele cai nele.
    auto alcancado = [&](const std::string& alvo) {
        return "const e = " + alvo + "; const r = e.getBoundingClientRect();"
               "let c = e.parentElement; while (c && !(c.scrollHeight > c.clientHeight + 1 && "
               "  ['auto', 'scroll'].includes(getComputedStyle(c).overflowY))) c = c.parentElement;"
               "const k = c ? c.getBoundingClientRect() : {top: 0, bottom: innerHeight};"
               "const no = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
               "return r.height > 0 && r.top >= Math.max(0, k.top) - 0.5 && r.bottom <= Math.min(innerHeight, k.bottom) + 0.5 && "
               "  !!no && e.contains(no);";
    };
    // A roda sobre o centro da parte visível da caixa que rola o alvo, até ele estar à vista.
    auto rolar_ate = [&](const std::string& alvo, const std::string& tam) {
        bool ok = false;
        for (int i = 0; i < 40 && !ok; ++i) {
            ok = verdadeiro(na_pagina(j, alcancado(alvo)));
            if (ok) break;
            auto p = na_pagina(j, "const e = " + alvo + "; let c = e.parentElement;"
                                  "while (c && !(c.scrollHeight > c.clientHeight + 1 && "
                                  "  ['auto', 'scroll'].includes(getComputedStyle(c).overflowY))) c = c.parentElement;"
                                  "if (!c) return null; const k = c.getBoundingClientRect();"
                                  "const topo = Math.max(0, k.top), fundo = Math.min(innerHeight, k.bottom);"
                                  "return fundo - topo < 4 ? null : [Math.round(k.left + k.width / 2), Math.round((topo + fundo) / 2)];");
            ASSERT_TRUE(p.is_array()) << tam << " " << alvo << ": nada que role até ele";
            ASSERT_NO_FATAL_FAILURE(roda(j, p[0].get<int>(), p[1].get<int>(), 5, 2));
        }
        EXPECT_TRUE(ok) << tam << " " << alvo << ": " << na_pagina(j, "const r = " + alvo + ".getBoundingClientRect(); return [r.top, r.bottom, innerHeight];").dump();
    };
    for (auto [l, h] : {std::pair{900, 560}, std::pair{1100, 700}, std::pair{1360, 860}}) {
        ASSERT_EQ(j.redimensionar(l, h), "");
        ASSERT_EQ(esperar_na_pagina(j, "return innerWidth === " + std::to_string(l) + " && innerHeight === " + std::to_string(h) + ";"),
                  true)
            << na_pagina(j, "return [innerWidth, innerHeight];").dump();
        auto v = esperar_na_pagina(j, inteiros, 10s);
        EXPECT_EQ(v, true) << l << "x" << h << ": " << v.dump();
        if (l != 1100) guardar_captura(j, "caminho-cabecalho-" + std::to_string(l) + ".png", l, h);
        const std::string tam = std::to_string(l) + "x" + std::to_string(h);
        // As linhas das encerradas não ficam espremidas: cada uma tem a altura do seu conteúdo.
        v = na_pagina(j, "const g = document.querySelector('#sessoes .grupo[data-grupo=\"encerradas\"]');"
                         "if (!g) return 'sem o grupo';"
                         "const r = [...g.querySelectorAll('.sessao')].filter((e) => e.scrollHeight > e.clientHeight + 1 || e.clientHeight < 20);"
                         "return g.querySelectorAll('.sessao').length === 3 && !r.length ? true : {erro: g.innerText};");
        EXPECT_EQ(v, true) << tam << ": " << v.dump();
        rolar_ate("[...document.querySelectorAll('#sessoes .grupo[data-grupo=\"encerradas\"] .sessao')].pop()", tam);
        rolar_ate("[...document.querySelectorAll('#contas-lista .conta')].pop()", tam);
        if (l != 1100) guardar_captura(j, "caminho-lateral-" + std::to_string(l) + ".png", l, h);
        // De volta ao topo, para a próxima largura começar do mesmo lugar.
        for (const char* css : {"#sessoes", "#contas-lista", "#lateral"}) {
            auto [x, y] = centro_de(j, css);
            ASSERT_NO_FATAL_FAILURE(roda(j, x, std::min(y, h - 10), 4, 30));
        }
    }
}

// O eco do pedido que segue quem lê, numa conversa longa descida pela roda do mouse de verdade, a
// 900×560 e a 1360×860: em cada parada no máximo um eco aparece, rente à borda de cima da área (sem
// faixa por onde o texto de cima apareça), com o fundo opaco da conversa (a resposta não aparece
// através dele), o que está debaixo de cada ponto dele é ele mesmo e ele não cobre o pedido de
// outra vez. E ele aparece enquanto se lê uma resposta abaixo do seu pedido. As paradas são
// escolhidas (no meio de cada pedido e dentro de cada resposta): um passo da roda por parada
// levava minutos.
TEST(CaminhoPrincipal, EcoDoPedidoOpacoEUmDeCadaVez) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    ASSERT_NE(sessao_pelo_seletor(j, "#vazio-nova", a.projeto), 0u);
    // Respostas (o falso devolve o pedido) mais altas que o eco: a roda para várias vezes dentro de
    // cada uma.
    const std::string frase = "uma frase comprida para encher a conversa de texto corrido, ";
    for (int i = 1; i <= 3; ++i) {
        std::string pedido = "pedido " + std::to_string(i) + ": ";
        for (int k = 0; k < 4 + 8 * i; ++k) pedido += frase;
        // O texto longo vai pelo valor do campo (o Send Keys de milhares de letras passa do prazo do
        // driver numa máquina ocupada); o Enter é uma tecla de verdade.
        na_pagina(j, "const c = document.getElementById('capa-campo'); c.value = " + texto_js(pedido) + ";"
                     "c.dispatchEvent(new Event('input', {bubbles: true})); return true;");
        ASSERT_EQ(teclar(j, "#capa-campo", kEnter), "");
        auto v = esperar_na_pagina(j, "return document.getElementById('conversa').innerText.includes('Resposta do falso-claude: pedido " +
                                          std::to_string(i) + ":') && tela.selecionada.estado === 'pronta';");
        ASSERT_EQ(v, true) << na_pagina(j, "return [tela.selecionada.estado, document.getElementById('conversa').innerText];").dump();
    }
    const std::string olhar = R"(
      const area = document.getElementById('conversa');
      const a = area.getBoundingClientRect();
      const fundo = getComputedStyle(document.getElementById('capa')).backgroundColor;
      const ecos = [...area.querySelectorAll('.pedido-eco')];
      const visiveis = ecos.filter((e) => getComputedStyle(e.firstElementChild).visibility === 'visible');
      const ruins = [];
      for (const e of visiveis) {
        const b = e.firstElementChild, r = b.getBoundingClientRect();
        const cor = getComputedStyle(b).backgroundColor;
        if (cor !== fundo) ruins.push('fundo ' + cor + ' e não ' + fundo);
        for (let x = b; x; x = x.parentElement) if (getComputedStyle(x).opacity !== '1') ruins.push('translúcido: ' + x.className);
        if (Math.abs(r.top - a.top) > 1) ruins.push('fora do topo: ' + Math.round(r.top - a.top));
        for (const [fx, fy] of [[0.02, 0.5], [0.5, 0.5], [0.98, 0.5], [0.5, 0.05], [0.5, 0.95]]) {
          const no = document.elementFromPoint(r.left + r.width * fx, r.top + r.height * fy);
          if (!no || !b.contains(no)) ruins.push('debaixo do ponto ' + fx + ',' + fy + ': ' + (no ? no.tagName + '.' + no.className : 'nada'));
        }
        for (const p of area.querySelectorAll('.msg-pedido')) {
          const q = p.getBoundingClientRect();
          if (q.bottom > r.top + 1 && q.top < r.bottom - 1) ruins.push('cobre o pedido ' + p.textContent.slice(0, 12));
        }
      }
      const borda = a.top + area.clientTop;
      const lendo = [...area.querySelectorAll('.conversa-turno')].some((t) => {
        const c = t.querySelector(':scope > .msg-pedido').getBoundingClientRect(), q = t.getBoundingClientRect();
        return c.bottom < borda - 4 && q.bottom > borda + 30;
      });
      return {presos: area.querySelectorAll('.pedido-eco.preso').length, visiveis: visiveis.length, ruins, lendo,
              fim: area.scrollHeight - area.scrollTop - area.clientHeight < 2, topo: Math.round(area.scrollTop)};
    )";
    for (auto [l, h] : {std::pair{900, 560}, std::pair{1360, 860}}) {
        const std::string tam = std::to_string(l) + "x" + std::to_string(h);
        ASSERT_EQ(j.redimensionar(l, h), "");
        ASSERT_EQ(esperar_na_pagina(j, "return innerWidth === " + std::to_string(l) + " && innerHeight === " + std::to_string(h) + ";"),
                  true);
        auto [cx, cy] = centro_de(j, "#conversa");
        // Ao topo pela roda, até ela não mover mais nada.
        for (int i = 0; i < 10 && !verdadeiro(na_pagina(j, "return document.getElementById('conversa').scrollTop === 0;")); ++i)
            ASSERT_NO_FATAL_FAILURE(roda(j, cx, cy, 4, 40));
        ASSERT_EQ(na_pagina(j, "return document.getElementById('conversa').scrollTop;"), 0) << tam;
        // Quanto um passo da roda desce aqui.
        ASSERT_NO_FATAL_FAILURE(roda(j, cx, cy, 5, 1));
        const int passo = na_pagina(j, "return Math.round(document.getElementById('conversa').scrollTop);").get<int>();
        ASSERT_GT(passo, 0) << tam;
        // As paradas, em px do rolamento: o meio de cada pedido na borda de cima, e 30% e 70% da
        // resposta abaixo dele.
        const Json alvos = na_pagina(j, R"(
          const area = document.getElementById('conversa');
          const topo = area.getBoundingClientRect().top + area.clientTop, base = area.scrollTop - topo;
          const r = [];
          for (const t of area.querySelectorAll('.conversa-turno')) {
            const c = t.querySelector(':scope > .msg-pedido').getBoundingClientRect(), q = t.getBoundingClientRect();
            r.push([Math.round(base + (c.top + c.bottom) / 2), false]);
            for (const f of [0.3, 0.7]) r.push([Math.round(base + c.bottom + (q.bottom - c.bottom) * f), true]);
          }
          return r;)");
        ASSERT_TRUE(alvos.is_array() && alvos.size() >= 9) << tam << " " << alvos.dump();
        int dentro = 0, comEco = 0;
        for (const auto& alvo : alvos) {
            // A roda em passos inteiros até o mais perto do alvo (no máximo três acertos).
            for (int acerto = 0; acerto < 3; ++acerto) {
                const int agora = na_pagina(j, "return Math.round(document.getElementById('conversa').scrollTop);").get<int>();
                const int n = static_cast<int>(std::lround(double(alvo[0].get<int>() - agora) / passo));
                if (n == 0) break;
                ASSERT_NO_FATAL_FAILURE(roda(j, cx, cy, n > 0 ? 5 : 4, std::abs(n)));
            }
            const Json v = na_pagina(j, olhar);
            ASSERT_TRUE(v.is_object()) << v.dump();
            EXPECT_LE(v["presos"].get<int>(), 1) << tam << " " << v.dump();
            EXPECT_LE(v["visiveis"].get<int>(), 1) << tam << " " << v.dump();
            EXPECT_EQ(v["ruins"], Json::array()) << tam << " " << v.dump();
            // Dentro de uma resposta, com o pedido dela já acima da borda: o eco aparece.
            if (alvo[1].get<bool>() && v["lendo"].get<bool>()) {
                ++dentro;
                EXPECT_EQ(v["visiveis"], 1) << tam << " alvo " << alvo[0] << " " << v.dump();
                if (v["visiveis"] == 1) ++comEco;
                if (comEco == 2) {
                    fs::create_directories(capturas);
                    std::ofstream(capturas / ("caminho-eco-" + std::to_string(l) + ".png"), std::ios::binary) << j.captura();
                }
            }
        }
        EXPECT_GE(dentro, 4) << tam << ": paradas dentro de respostas";
        // Até o fim pela roda.
        for (int i = 0; i < 10 && !verdadeiro(na_pagina(j, olhar)["fim"]); ++i)
            ASSERT_NO_FATAL_FAILURE(roda(j, cx, cy, 5, 40));
        const Json v = na_pagina(j, olhar);
        EXPECT_TRUE(v["fim"].get<bool>()) << tam;
        EXPECT_LE(v["visiveis"].get<int>(), 1) << tam << " " << v.dump();
        EXPECT_EQ(v["ruins"], Json::array()) << tam << " " << v.dump();
    }
}

// Um duplo clique de verdade no Encerrar (xdotool no lugar do botão): fechada a sessão mostrada, o
// Encerrar da seguinte cai debaixo do mesmo ponteiro, e o segundo clique não a fecha. A que acabou
// sai na hora (o cabeçalho muda entre os dois cliques); a viva sai quando o processo acaba. Passado
// meio segundo, um clique fecha a que ficou.
TEST(CaminhoPrincipal, DuploCliqueNoEncerrarFechaUmaSo) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    const auto fica = sessao_pelo_seletor(j, "#vazio-nova", a.projeto);
    ASSERT_NE(fica, 0u);
    // Os cliques que chegam ao botão, com a sessão do cabeçalho na hora de cada um (e todos os
    // eventos do ponteiro, para a mensagem quando falta um).
    na_pagina(j, "globalThis.__encerrar = []; globalThis.__todos = []; for (const t of ['mousedown', 'mouseup', 'click']) document.addEventListener(t, (e) => {"
                 "  __todos.push([e.type, e.isTrusted, e.detail, e.clientX, e.clientY, e.target.id || e.target.tagName]);"
                 "  if (t === 'click' && e.isTrusted && e.target instanceof Element && e.target.closest('#cab-encerrar'))"
                 "    __encerrar.push(tela.selecionada ? tela.selecionada.id : 0);"
                 "}, true); return true;");
    for (const bool acabou : {true, false}) {
        const auto sai = sessao_pelo_seletor(j, "#nova-sessao", a.outra);
        ASSERT_NE(sai, 0u);
        if (acabou) {
            ASSERT_NO_FATAL_FAILURE(matar_a_aba(j, sai));
        }
        ASSERT_EQ(esperar_cabecalho_assentado(j), true);
        ASSERT_EQ(na_pagina(j, "__encerrar.length = 0; __todos.length = 0; return tela.selecionada.id;"), sai);
        auto [x, y] = centro_de(j, "#cab-encerrar");
        auto args = no_ponto(j, x, y);
        args.insert(args.end(), {"click", "--repeat", "2", "--delay", acabou ? "120" : "250", "1"});
        ASSERT_EQ(j.xdotool(args), "");
        const std::string so_a_que_fica = "return tela.sessoes.length === 1 && tela.selecionada && tela.selecionada.id === " +
                                          std::to_string(fica) + " && porId(" + std::to_string(fica) + ").viva && "
                                          "document.getElementById('cab-nome').textContent === T.sessoes.nome_visivel(tela.selecionada);";
        auto v = esperar_na_pagina(j, so_a_que_fica);
        EXPECT_EQ(v, true) << acabou << " " << na_pagina(j, "return tela.sessoes.map((s) => [s.id, s.estado, !!s.fechando]);").dump();
        // O primeiro clique chegou ao botão com a que sai. O segundo, quando o WebKit o dá como
        // clique (com o cabeçalho mudando entre o apertar e o soltar, ele não dá), não a fecha: a
        // condição acima e a de depois do meio segundo é que decidem.
        v = esperar_na_pagina(j, "return __encerrar.length >= 1 ? __encerrar : null;");
        ASSERT_TRUE(v.is_array()) << na_pagina(j, "return [__encerrar, __todos];").dump() << x << "," << y;
        EXPECT_EQ(v[0], sai);
        // Passado o meio segundo, a outra segue aberta.
        std::this_thread::sleep_for(800ms);
        EXPECT_EQ(na_pagina(j, so_a_que_fica), true) << acabou;
    }
    ASSERT_EQ(esperar_cabecalho_assentado(j), true);
    ASSERT_EQ(clicar_contado(j, "#cab-encerrar"), "");
    EXPECT_EQ(esperar_na_pagina(j, "return tela.sessoes.length === 0;"), true);
}

// Nenhum controle visível sem efeito: cada botão do cabeçalho, da lateral e do rodapé de
// diagnóstico, clicado de verdade, faz o que a sua parte diz.
TEST(CaminhoPrincipal, CadaBotaoTemEfeito) {
    Ambiente a(std::vector<std::pair<std::string, std::optional<std::string>>>{{"UVO_P3_DIAGNOSTICO", "1"}});
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    const auto id = sessao_pelo_seletor(j, "#nova-sessao", a.projeto);
    ASSERT_NE(id, 0u);

    // Efeito = o registro ganhou a linha, ou o script diz que a página mudou como devia.
    auto efeito = [&](const std::string& css, const std::string& condicao, const std::string& linha = "",
                      std::chrono::seconds prazo = 20s) {
        const auto antes = j.registro().size();
        EXPECT_EQ(clicar_contado(j, css), "") << css << " "
                                      << na_pagina(j, "const c = document.getElementById('cabeca'), r = c.getBoundingClientRect();"
                                                      "return {cabeca: c.hidden, r: [r.x, r.y, r.width, r.height], "
                                                      "sel: tela.selecionada && tela.selecionada.id, lateral: tela.painelLateral, "
                                                      "janela: [innerWidth, innerHeight]};").dump();
        bool ok = esperar_que([&] {
            if (!linha.empty() && j.registro().find(linha, antes) != std::string::npos) return true;
            return !condicao.empty() && verdadeiro(na_pagina(j, condicao));
        }, prazo);
        EXPECT_TRUE(ok) << css << ": " << j.registro().substr(antes);
    };

    // Lateral.
    efeito("#abrir-config", "return tela.painelLateral === 'config';");
    na_pagina(j, "T.paginas.fechar_paineis(); return true;");
    efeito("#abrir-historico", "return tela.painelLateral === 'historico';");
    na_pagina(j, "T.paginas.fechar_paineis(); return true;");
    efeito("#abrir-conectores", "return tela.painelLateral === 'conectores';");
    na_pagina(j, "T.paginas.fechar_paineis(); return true;");
    efeito("#contas-alternar", "return document.getElementById('contas-alternar').getAttribute('aria-expanded') === 'false';");
    efeito(".sessao[aria-current='true']", "return tela.selecionada && tela.selecionada.id === " + std::to_string(id) + ";");

    // Cabeçalho.
    efeito("#cab-painel", "const t = tela.selecionada.terminais[0]; return !!t && t.id > 0 && !document.getElementById('terminal').hidden;");
    efeito("#tp-fechar", "return document.getElementById('terminal').hidden;");
    efeito("#cab-agentes", "return !document.getElementById('agentes').hidden;");
    efeito("#cab-artefatos", "return !document.getElementById('artefatos').hidden;");
    efeito("#cab-agendar", "return !document.getElementById('agenda').hidden;");
    // Remoto: a primeira vez da conta pergunta na barra; "Ligar" liga.
    efeito("#cab-remoto", "return document.getElementById('confirmar-texto').textContent.startsWith('Ligar o controle remoto em projeto?');");
    efeito("#confirmar-sim", "const s = tela.selecionada; return s.remoto === 'ligado' && "
                             "document.getElementById('cab-remoto').getAttribute('aria-pressed') === 'true';");
    EXPECT_TRUE(esperar_que([&] { return j.registro().find("UVO: controle remoto ligado em 1 sessão") != std::string::npos ||
                                         j.registro().find("manter_acordado") != std::string::npos; }))
        << j.registro();
    efeito("#cab-remoto", "return tela.selecionada.remoto === 'desligado';");
    efeito("#cabeca .cab-renomear", "return !!document.querySelector('#cabeca .cab-nome-campo');");
    ASSERT_EQ(teclar(j, "#cabeca .cab-nome-campo", "\xee\x80\x8c"), "");  // Escape: nada muda
    EXPECT_EQ(esperar_na_pagina(j, "return !document.querySelector('#cabeca .cab-nome-campo') && tela.selecionada.titulo === '';"),
              true);

    // Rodapé de diagnóstico.
    efeito("#diag-alternar", "return !document.getElementById('diag').hidden && "
                             "document.getElementById('diag-alternar').getAttribute('aria-expanded') === 'true';");
    EXPECT_EQ(esperar_na_pagina(j, "return document.getElementById('diag-status').textContent.startsWith('abas 1/1 · vazão ');"),
              true)
        << na_pagina(j, "return document.getElementById('diag-status').textContent;").dump();
    efeito("#teclas", "return !document.getElementById('painel').hidden && "
                      "document.getElementById('teclas').getAttribute('aria-pressed') === 'true';");
    efeito("#diag [data-diag='eco']", "return tela.sessoes.some((s) => s.tipo === 'eco' && s.id > 0);");
    efeito("#diag [data-diag='shell']", "return tela.sessoes.some((s) => s.tipo === 'shell' && s.id > 0);");
    efeito("#diag [data-diag='ruido']", "return tela.sessoes.some((s) => s.tipo === 'ruido' && s.id > 0);");
    efeito("#webgl", "return document.getElementById('webgl').checked === false || !!tela.selecionada.webgl;");
    // Vinte abas uma depois da outra: numa máquina ocupada isso leva seu tempo.
    efeito("#diag [data-diag='ruido20']", "return tela.sessoes.filter((s) => s.tipo === 'ruido' && s.id > 0).length === 21;", "",
           kPrazo * 3);
    guardar_captura(j, "caminho-botoes.png", 1360, 860);

    // Encerrar cada aba pelo botão do cabeçalho, até não sobrar nenhuma.
    for (int i = 0; i < 30; ++i) {
        auto n = na_pagina(j, "return tela.sessoes.length;");
        if (n == 0) break;
        const auto antes = n.get<int>();
        // A seguinte já está escolhida e o cabeçalho é o dela (logo depois de uma sair, a escolha
        // da próxima pode estar a caminho).
        ASSERT_EQ(esperar_cabecalho_assentado(j), true);
        ASSERT_EQ(clicar_contado(j, "#cab-encerrar"), "");
        // A aba sai, ou (ocupada) a barra pergunta e "Encerrar" nela confirma.
        const std::string saiu = "tela.sessoes.length !== " + std::to_string(antes);
        auto v = esperar_na_pagina(j, "return " + saiu + " || (!document.getElementById('confirmar').hidden ? 'barra' : false);");
        if (v == "barra") {
            ASSERT_EQ(clicar_contado(j, "#confirmar-sim"), "");
            v = esperar_na_pagina(j, "return " + saiu + ";");
        }
        ASSERT_TRUE(verdadeiro(v)) << na_pagina(j, "return [tela.selecionada && tela.selecionada.id, "
                                                   "tela.sessoes.map((s) => [s.id, s.tipo, s.estado, s.viva, !!s.fechando])];")
                                          .dump()
                                   << "\n"
                                   << j.registro();
    }
    EXPECT_EQ(esperar_na_pagina(j, "return tela.sessoes.length === 0;"), true);
}

// A pergunta de primeira vez do controle remoto sai uma vez por conta: nem noutra sessão da mesma
// conta, nem depois de o programa reabrir.
TEST(CaminhoPrincipal, RemotoPerguntaUmaVezPorConta) {
    Ambiente a;
    ASSERT_TRUE(a.j().pronta()) << a.j().erro();
    // Liga pelo botão Remoto (respondendo a pergunta quando ela vem) e desliga de novo.
    auto ligar_e_desligar = [&](bool pergunta) {
        auto& j = a.j();
        ASSERT_EQ(clicar_contado(j, "#cab-remoto"), "");
        if (pergunta) {
            ASSERT_EQ(esperar_na_pagina(j, "return !document.getElementById('confirmar').hidden && document.getElementById("
                                           "'confirmar-texto').textContent.startsWith('Ligar o controle remoto em ');"),
                      true);
            ASSERT_EQ(clicar_contado(j, "#confirmar-sim"), "");
        }
        // Sem a pergunta, só o clique no Remoto liga.
        EXPECT_EQ(esperar_na_pagina(j, "return tela.selecionada.remoto === 'ligado' && "
                                       "document.getElementById('cab-remoto').getAttribute('aria-pressed') === 'true';"),
                  true)
            << na_pagina(j, "return [tela.selecionada.remoto, document.getElementById('confirmar-texto').textContent];").dump();
        ASSERT_EQ(clicar_contado(j, "#cab-remoto"), "");
        EXPECT_EQ(esperar_na_pagina(j, "return tela.selecionada.remoto === 'desligado';"), true);
    };
    ASSERT_NE(sessao_pelo_seletor(a.j(), "#vazio-nova", a.projeto), 0u);
    ligar_e_desligar(true);
    ASSERT_NE(sessao_pelo_seletor(a.j(), "#nova-sessao", a.outra), 0u) << a.j().registro();
    ligar_e_desligar(false);

    a.reabrir();
    ASSERT_TRUE(a.j().pronta()) << a.j().erro();
    ASSERT_NE(sessao_pelo_seletor(a.j(), "#nova-sessao", a.projeto), 0u) << a.j().registro();
    ligar_e_desligar(false);
}

// Um clique de verdade numa linha da lateral vale mesmo quando a lista se redesenha entre apertar e
// soltar o botão: a sessão mostrada muda de nome (só o texto muda) ou passa a trabalhar (ela vai
// para outro grupo e a lista muda de ordem). O botão desce na linha da outra, a mudança chega e um quadro passa
// com o botão ainda embaixo, e só então ele sobe: a outra passa a ser a mostrada.
TEST(CaminhoPrincipal, CliqueNaLateralValeComAListaMudando) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    ASSERT_NE(sessao_pelo_seletor(j, "#vazio-nova", a.projeto), 0u);
    ASSERT_NE(sessao_pelo_seletor(j, "#nova-sessao", a.outra), 0u);
    const struct {
        const char* nome;
        const char* mudanca;  // na sessão mostrada, `s`
    } casos[] = {
        {"renomeada", "s.titulo = 'Renomeada ' + Date.now();"},
        {"trabalhando", "T.sessoes.mudar_estado(s, 'trabalhando');"},
    };
    // Os eventos do ponteiro que chegam à página: a mudança só vem depois que o botão desceu nela.
    na_pagina(j, "globalThis.__ponteiro = []; for (const t of ['mousedown', 'mouseup', 'click']) document.addEventListener(t, (e) => {"
                 "  if (e.isTrusted) __ponteiro.push([e.type, e.target.className || e.target.tagName]);"
                 "}, true); return true;");
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        ASSERT_EQ(esperar_cabecalho_assentado(j), true);
        // A linha da sessão que não está mostrada, e o seu centro.
        auto v = na_pagina(j, "const alvo = tela.sessoes.find((s) => s !== tela.selecionada);"
                              "const r = alvo.linha.getBoundingClientRect();"
                              "return [alvo.id, Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
        ASSERT_TRUE(v.is_array()) << v.dump();
        const auto alvo = v[0].get<std::uint32_t>();
        auto args = no_ponto(j, v[1].get<int>(), v[2].get<int>());
        args.insert(args.end(), {"mousedown", "1"});
        na_pagina(j, "__ponteiro.length = 0; return true;");
        ASSERT_EQ(j.xdotool(args), "");
        ASSERT_EQ(esperar_na_pagina(j, "return __ponteiro.some((e) => e[0] === 'mousedown');"), true);
        // Com o botão embaixo: a mudança na outra sessão e dois quadros de animação.
        v = j.executar_assincrono(kApoio + "const cb = arguments[arguments.length - 1];"
                                           "const s = tela.selecionada; " + caso.mudanca + " T.renderizar();"
                                           "requestAnimationFrame(() => requestAnimationFrame(() => cb(s.id)));");
        ASSERT_TRUE(v.is_number_unsigned()) << v.dump();
        const auto mudou = v.get<std::uint32_t>();
        ASSERT_EQ(j.xdotool({"mouseup", "1"}), "");
        v = esperar_na_pagina(j, "const s = tela.selecionada; return !!s && s.id === " + std::to_string(alvo) + " && "
                                 "s.linha.getAttribute('aria-current') === 'true';");
        EXPECT_EQ(v, true) << na_pagina(j, "return [__ponteiro, tela.selecionada?.id, tela.sessoes.map((s) => [s.id, s.estado, s.titulo])];").dump();
        // E a mudança que chegou com o botão embaixo está na lista depois de soltar.
        v = esperar_na_pagina(j, "const s = porId(" + std::to_string(mudou) + ");"
                                 "return s.linha.isConnected && s.linha.dataset.estado === s.estado && "
                                 "s.linha.querySelector('.sessao-nome').textContent === T.sessoes.nome_visivel(s) && "
                                 "s.linha.closest('section').dataset.grupo === (s.estado === 'trabalhando' ? 'trabalhando' : 'prontas');");
        EXPECT_EQ(v, true) << na_pagina(j, "return document.getElementById('sessoes').innerText;").dump();
    }
}

// O controle remoto ligado pelo botão Remoto numa sessão cujo claude acaba sozinho (o SessionEnd e
// depois a saída do processo): o pedido de não suspender é solto no logind sem que ninguém mexa na
// janela. O programa fala com um falso logind num barramento do teste, dado como o do sistema.
TEST(CaminhoPrincipal, SessaoRemotaQueAcabaSozinhaSoltaOManterAcordado) {
    Barramento bus;
    ASSERT_FALSE(bus.endereco().empty()) << "dbus-daemon não subiu";
    Ajudante logind(fs::path(UVO_BINARIOS) / "tests" / "falso-logind", {bus.endereco()});
    ASSERT_TRUE(logind.esperar("pronto")) << logind.historico();
    Ambiente a({{"DBUS_SYSTEM_BUS_ADDRESS", bus.endereco()}});
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    ASSERT_NE(sessao_pelo_seletor(j, "#vazio-nova", a.projeto), 0u);

    // Remoto e, na pergunta de primeira vez da conta, "Ligar".
    ASSERT_EQ(clicar_contado(j, "#cab-remoto"), "");
    ASSERT_EQ(esperar_na_pagina(j, "return !document.getElementById('confirmar').hidden && document.getElementById("
                                   "'confirmar-texto').textContent.startsWith('Ligar o controle remoto em ');"),
              true);
    ASSERT_EQ(clicar_contado(j, "#confirmar-sim"), "");
    ASSERT_TRUE(logind.esperar("ativos=1 idle:sleep UVO UVO: controle remoto ligado em 1 sessão block"))
        << logind.historico() << j.registro();

    // Só observa: um passo a mais no fim de cada desenho marca quando um deles já viu a sessão morta,
    // e um ouvinte do "aba-fim" depois do da página guarda essa marca. A página também desenha a cada
    // 30 s sozinha, o que soltaria o pedido mais tarde: o que vale é o desenho no próprio fim.
    ASSERT_EQ(na_pagina(j, "const s = tela.selecionada, passos = T.PASSOS_DE_DESENHO; let viuMorta = false;"
                           "T.definir_passos({ ...passos, sincronos: [...passos.sincronos, () => { viuMorta ||= !s.viva; }] });"
                           "globalThis.__desenhouNoFim = null;"
                           "__uvo.ouvir('aba-fim', (p) => { if (p && p.id === s.id) __desenhouNoFim = viuMorta; });"
                           "return true;"),
              true);

    // O pedido "acabar" faz o falso claude rodar o SessionEnd e sair; depois do clique em Enviar,
    // ninguém mexe mais na janela.
    ASSERT_EQ(clicar_contado(j, "#capa-campo"), "");
    ASSERT_EQ(teclar(j, "#capa-campo", "acabar"), "");
    ASSERT_EQ(clicar_contado(j, "#capa-enviar"), "");
    EXPECT_TRUE(logind.esperar("ativos=0 ")) << logind.historico() << j.registro();
    EXPECT_TRUE(esperar_que([&] { return j.registro().find(" energia: o sistema volta a suspender normalmente\n") != std::string::npos; }))
        << j.registro();
    EXPECT_EQ(esperar_na_pagina(j, "return __desenhouNoFim === null ? null : String(__desenhouNoFim);"), "true")
        << "o pedido foi solto por um desenho que não veio do fim\n" << j.registro();
    EXPECT_EQ(esperar_na_pagina(j, "const s = tela.sessoes[0]; return !s.viva && s.estado === 'encerrada' && s.remoto === 'desligado';"),
              true)
        << na_pagina(j, "return tela.sessoes.map((s) => [s.id, s.viva, s.estado, s.remoto]);").dump();
}
