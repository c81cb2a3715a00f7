// O programa inteiro, de ponta a ponta, na janela de verdade (Xvfb + WebKitWebDriver), com o falso
// claude no lugar do Claude Code (UVO_P3_CLAUDE) e uma casa temporária: um shell no terminal com
// teclas de verdade, uma sessão do claude no terminal que anda pelos hooks e pela linha de status
// (rodados pela ferramenta de console e postados no ponto local), uma sessão canalizada numa pasta
// confiável que responde pelo composer, o fechamento sem processo sobrando e, no começo seguinte,
// a sessão da última vez reaberta. As capturas da janela ficam em <build>/capturas.
//
// Os passos de uma mesma janela dependem dos anteriores: a suíte roda em ordem.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "apoio/fugas.hpp"
#include "apoio/janela_real.hpp"
#include "apoio/pagina.hpp"
#include "apoio/rodar_programa.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path capturas = fs::path(UVO_BINARIOS) / "capturas";

// O estado e o motivo de uma sessão, como a lateral os tem.
std::string estado_js(std::uint32_t id) { return "porId(" + std::to_string(id) + ")"; }

void guardar_captura(JanelaReal& j, const std::string& nome) {
    auto png = j.captura();
    auto [l, a] = tamanho_do_png(png);
    EXPECT_EQ(l, 1360u) << nome;
    EXPECT_EQ(a, 860u) << nome;
    EXPECT_EQ(j.conferir_captura(png), "") << nome;
    fs::create_directories(capturas);
    std::ofstream(capturas / nome, std::ios::binary) << png;
}

}  // namespace

class PontaAPonta : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        casa_ = new CasaTemporaria;
        marca_ = marca_nova();
        fs::create_directories(projeto());
        fs::create_directories(outra());
        // A pasta do projeto já é confiável para a conta principal; a outra não.
        gravar(casa_->casa() / ".claude.json",
               escrever_compacto(Json{{"projects", {{projeto().string(), {{"hasTrustDialogAccepted", true}}}}}}));
        // O claude no terminal pergunta pela pasta como o Claude Code: a janela mostra a caixa.
        gravar(casa_->casa() / ".claude" / "falso-claude.json", R"({"dialogo":"claude"})");
        janela_ = abrir_janela_pronta(opcoes());
    }
    static void TearDownTestSuite() {
        delete janela_;
        janela_ = nullptr;
        delete casa_;
        casa_ = nullptr;
    }
    // Depois de fechada (o penúltimo passo), a janela da suíte sai de cena.
    void SetUp() override {
        if (janela_) {
            ASSERT_TRUE(janela_->pronta()) << janela_->erro();
        }
    }

    static OpcoesDaJanela opcoes() {
        OpcoesDaJanela o;
        o.programa = programa;
        o.casa = casa_;
        o.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()},
                      {"FALSO_CLAUDE_DESPEJO", despejo().string()},
                      {"UVO_TESTE_MARCA", marca_}};
        return o;
    }
    static fs::path projeto() { return casa_->casa() / "projeto"; }
    static fs::path outra() { return casa_->casa() / "outra pasta"; }
    static fs::path despejo() { return casa_->raiz() / "despejo.jsonl"; }
    static fs::path sinal(const std::string& nome) { return casa_->raiz() / ("sinal-" + nome); }

    static void fechar_e_conferir(JanelaReal& j) { uvo::teste::fechar_e_conferir(j, marca_); }

    static CasaTemporaria* casa_;
    static JanelaReal* janela_;
    static std::string marca_;
    // Ids das abas abertas pelos passos anteriores.
    static std::uint32_t shell_, terminal_, fluxo_;
    static std::string sessao_do_fluxo_;
};
CasaTemporaria* PontaAPonta::casa_ = nullptr;
JanelaReal* PontaAPonta::janela_ = nullptr;
std::string PontaAPonta::marca_;
std::uint32_t PontaAPonta::shell_ = 0, PontaAPonta::terminal_ = 0, PontaAPonta::fluxo_ = 0;
std::string PontaAPonta::sessao_do_fluxo_;

TEST_F(PontaAPonta, AVersaoDoProgramaChegaAPagina) {
    auto r = rodar(programa, {"--versao"});
    ASSERT_EQ(r.codigo, std::optional<int>(0));
    std::string versao = r.saida.substr(std::string("uvo-p3 ").size());
    while (!versao.empty() && (versao.back() == '\n' || versao.back() == '\r')) versao.pop_back();
    ASSERT_FALSE(versao.empty());
    auto v = janela_->executar_assincrono(
        "const cb = arguments[arguments.length - 1]; window.__uvo.versao().then(cb, (e) => cb({erro: String(e)}));");
    EXPECT_EQ(v, Json(versao));
    // O começo da página já leu a versão (sem sessões da última vez, nada mais a dizer dela); a página
    // pronta com o claude achado.
    auto reg = janela_->registro();
    EXPECT_NE(reg.find(" tela pronta · claude=" + falso_claude.string() + " · build 0\n"), std::string::npos) << reg;
}

TEST_F(PontaAPonta, ShellNoTerminalRecebeOQueSeDigita) {
    shell_ = abrir(*janela_, "'shell', 'principal', " + texto_js(projeto().string()));
    ASSERT_NE(shell_, 0u);
    const std::string s = estado_js(shell_);
    // O prompt do shell chegou pela saída em quadros e o xterm.js o desenhou.
    auto v = esperar_na_pagina(*janela_, "return linhas(" + s + ".term).some((l) => l.trim() !== '');");
    ASSERT_EQ(v, true) << na_pagina(*janela_, "return linhas(" + s + ".term);").dump();

    // Teclas de verdade no terminal mostrado.
    const std::string campo = "#palco > .term.visivel .xterm-helper-textarea";
    ASSERT_EQ(teclar(*janela_, campo, std::string("echo ola-$((40+2))") + kEnter), "");
    ASSERT_EQ(teclar(*janela_, campo, std::string("pwd") + kEnter), "");
    v = esperar_na_pagina(*janela_,
                          "const l = linhas(" + s + ".term).map((x) => x.trim());"
                          "return l.includes('ola-42') && l.includes(" + texto_js(projeto().string()) + ");");
    EXPECT_EQ(v, true) << na_pagina(*janela_, "return linhas(" + s + ".term);").dump();
    // O pty tem o tamanho do terminal que a pessoa vê.
    ASSERT_EQ(teclar(*janela_, campo, std::string("stty size") + kEnter), "");
    v = esperar_na_pagina(*janela_, "const t = " + s + ".term;"
                                    "return linhas(t).map((x) => x.trim()).includes(t.rows + ' ' + t.cols);");
    EXPECT_EQ(v, true) << na_pagina(*janela_, "return [" + s + ".term.rows, " + s + ".term.cols, linhas(" + s + ".term)];").dump();
    guardar_captura(*janela_, "ponta-shell.png");
}

TEST_F(PontaAPonta, ClaudeNoTerminalAndaPelosHooksEPelaLinhaDeStatus) {
    terminal_ = abrir(*janela_, "'claude', 'principal', " + texto_js(outra().string()) + ", false, null, true");
    ASSERT_NE(terminal_, 0u);
    const std::string s = estado_js(terminal_);

    // A pasta ainda não é confiável: o claude pergunta no terminal e a janela mostra a pergunta na
    // caixa, onde a pessoa responde (o terminal fica debaixo da conversa, sem ponteiro nem foco).
    auto v = esperar_na_pagina(*janela_, "const q = document.getElementById('quadro-claude');"
                                         "return !q.hidden && q.innerText.includes('Confiar nesta pasta?') && " + s +
                                             ".estado === 'esperando';");
    ASSERT_EQ(v, true) << na_pagina(*janela_, "return [" + s + ".estado, " + s + ".motivo, " +
                                                  "document.getElementById('quadro-claude').innerText, linhas(" + s + ".term)];")
                              .dump();
    // A caixa ignora cliques nos primeiros 500 ms: repete até o claude seguir.
    const fs::path confiadas = casa_->casa() / ".claude.json";
    EXPECT_TRUE(esperar_que([&] {
        (void)janela_->clicar("#quadro-claude .botao.primario");
        return esperar_que([&] { return ler_tudo(confiadas).find(outra().string()) != std::string::npos; }, 3s);
    })) << ler_tudo(confiadas);

    // O SessionStart (a ferramenta de console `contexto`, postando no ponto local) deixa a sessão
    // pronta; a linha de status (a ferramenta `statusline`) dá o modelo e o contexto.
    v = esperar_na_pagina(*janela_, "return " + s + ".estado === 'pronta' && " + s + ".modelo === 'Falso Opus' && " + s +
                                        ".contextoPct === 11 && linhas(" + s +
                                        ".term).includes('status: Falso Opus · contexto 11%');");
    ASSERT_EQ(v, true) << na_pagina(*janela_, "return [" + s + ".estado, " + s + ".motivo, " + s + ".modelo, " + s +
                                                  ".contextoPct, linhas(" + s + ".term)];")
                              .dump();
    auto reg = janela_->registro();
    EXPECT_NE(reg.find(" hook aba=" + std::to_string(terminal_) + " SessionStart "), std::string::npos) << reg;
    EXPECT_NE(reg.find(" statusline aba=" + std::to_string(terminal_) + " (primeira): "), std::string::npos) << reg;
    auto log_da_ferramenta = ler_tudo(casa_->trabalho() / "ferramenta.log");
    EXPECT_TRUE(std::regex_search(log_da_ferramenta,
                                  std::regex(" contexto aba=" + std::to_string(terminal_) + " porta=[0-9]+ post=ok source=startup ")))
        << log_da_ferramenta;
    // O cabeçalho mostra o estado que a pessoa vê.
    EXPECT_EQ(esperar_na_pagina(*janela_, "const t = document.getElementById('cab-estado').textContent;"
                                          "return t === 'Pronta' ? t : null;"),
              "Pronta");

    // Um pedido pelo composer (que o digita no terminal do claude): o UserPromptSubmit põe a sessão
    // trabalhando até a vez acabar.
    const fs::path fim_da_vez = sinal("terminal");
    const std::string pedido = "aguardar " + fim_da_vez.string();
    ASSERT_EQ(teclar(*janela_, "#capa-campo", pedido + kEnter), "");
    v = esperar_na_pagina(*janela_, "return " + s + ".estado === 'trabalhando' && " + s + ".ultimoPedido === " +
                                        texto_js(pedido) + ";");
    ASSERT_EQ(v, true) << na_pagina(*janela_, "return [" + s + ".estado, " + s + ".ultimoPedido];").dump();
    // A pessoa vai ao shell; o Stop chega com a sessão fora de vista e ela vai para "Terminou".
    na_pagina(*janela_, "porId(" + std::to_string(shell_) + ").linha.click(); return true;");
    gravar(fim_da_vez, "");
    v = esperar_na_pagina(*janela_, "return " + s + ".estado === 'terminou' && " + s + ".ultimaResposta === " +
                                        texto_js("eco: " + pedido) + " && " + s +
                                        ".linha.closest('section').dataset.grupo === 'terminou';");
    EXPECT_EQ(v, true) << na_pagina(*janela_, "return [" + s + ".estado, " + s + ".ultimaResposta];").dump();
    // De volta à sessão: vista, ela fica pronta.
    na_pagina(*janela_, s + ".linha.click(); return true;");
    v = esperar_na_pagina(*janela_, "return " + s + ".estado === 'pronta' && tela.selecionada === " + s + ";");
    EXPECT_EQ(v, true);

    // Um pedido de permissão no terminal chega como hook, fica seguro no ponto local e a pessoa
    // decide na caixa de decisão.
    ASSERT_EQ(teclar(*janela_, "#capa-campo", std::string("permissao ls -la") + kEnter), "");
    v = esperar_na_pagina(*janela_, "const d = document.getElementById('decisao');"
                                    "return " + s + ".estado === 'esperando' && " + s + ".decisoes.length === 1 && !d.hidden && "
                                    "d.innerText.includes('Permitir Bash?') && d.innerText.includes('ls -la');");
    ASSERT_EQ(v, true) << na_pagina(*janela_, "return [" + s + ".estado, " + s +
                                                  ".motivo, document.getElementById('decisao').innerText];")
                              .dump();
    guardar_captura(*janela_, "ponta-claude-terminal.png");
    // A caixa engole o clique que chega logo depois de ela aparecer (guarda contra o clique sem
    // querer): o da pessoa vem depois disso.
    v = esperar_na_pagina(*janela_, "const c = T.caixa_de_decisao;"
                                    "return T.ambiente.agora() - c.caixaEstado.desenhadaEm > c.GUARDA_MS;");
    ASSERT_EQ(v, true);
    ASSERT_EQ(janela_->clicar("#decisao button[data-numero='1']"), "");
    v = esperar_na_pagina(*janela_, "return linhas(" + s + ".term).includes('permissão: allow') && " + s +
                                        ".decisoes.length === 0 && " + s + ".estado !== 'esperando';");
    EXPECT_EQ(v, true) << na_pagina(*janela_, "return [" + s + ".estado, linhas(" + s + ".term)];").dump();
    reg = janela_->registro();
    EXPECT_TRUE(std::regex_search(reg, std::regex(" decisão aba=" + std::to_string(terminal_) + " pedido=[0-9]+ Bash: allow\n")))
        << reg;
    // O claude no terminal gravou a confiança na pasta, como o de verdade.
    auto conta = ler_json(ler_tudo(casa_->casa() / ".claude.json"));
    ASSERT_TRUE(conta);
    EXPECT_EQ((*conta)["projects"][outra().string()]["hasTrustDialogAccepted"], true);
}

TEST_F(PontaAPonta, SessaoCanalizadaNumaPastaConfiavelResponde) {
    fluxo_ = abrir(*janela_, "'claude', 'principal', " + texto_js(projeto().string()));
    ASSERT_NE(fluxo_, 0u);
    const std::string s = estado_js(fluxo_);
    // Pasta confiável: nada foi perguntado; o initialize respondido deixa a sessão pronta.
    auto v = esperar_na_pagina(*janela_, "return " + s + ".estado === 'pronta' && " + s + ".canal.pronto && !" + s +
                                             ".perguntaConfianca;");
    ASSERT_EQ(v, true) << na_pagina(*janela_, "return [" + s + ".estado, " + s + ".motivo];").dump();
    // A linha vem do comando que a página manda depois de pronta: pode chegar ao registro depois.
    const std::string linha = " aba " + std::to_string(fluxo_) + ": claude 0.0.0-falso no stream-json (2 comandos, 1 modelos)\n";
    EXPECT_TRUE(esperar_que([&] { return janela_->registro().find(linha) != std::string::npos; })) << janela_->registro();

    // A mensagem vai pelo composer, com teclas de verdade.
    const fs::path fim_da_vez = sinal("fluxo");
    const std::string pedido = "aguardar " + fim_da_vez.string();
    const std::string resposta = "Resposta do falso-claude: " + pedido;
    ASSERT_EQ(teclar(*janela_, "#capa-campo", pedido + kEnter), "");
    // A primeira metade da resposta chega ao vivo enquanto a sessão trabalha.
    v = esperar_na_pagina(*janela_, "const e = document.querySelector('.conversa-ao-vivo');"
                                    "return " + s + ".estado === 'trabalhando' && !!e && !e.hidden && "
                                    "e.innerText.startsWith('Resposta do falso');");
    ASSERT_EQ(v, true) << na_pagina(*janela_, "const e = document.querySelector('.conversa-ao-vivo');"
                                              "return [" + s + ".estado, e && e.hidden, e && e.innerText];")
                              .dump();
    guardar_captura(*janela_, "ponta-stream-trabalhando.png");
    gravar(fim_da_vez, "");
    // A resposta inteira fica na conversa (lida do transcript) e a vez acaba.
    v = esperar_na_pagina(*janela_, "return document.getElementById('conversa').innerText.includes(" + texto_js(resposta) +
                                        ") && " + s + ".estado === 'pronta' && " + s + ".ultimaResposta === " +
                                        texto_js(resposta) + ";");
    EXPECT_EQ(v, true) << na_pagina(*janela_, "return [" + s + ".estado, " + s + ".ultimaResposta, "
                                              "document.getElementById('conversa').innerText];")
                              .dump();
    auto info = na_pagina(*janela_, "return {sessao: " + s + ".sessao, transcript: " + s + ".transcript};");
    sessao_do_fluxo_ = info.value("sessao", "");
    EXPECT_EQ(sessao_do_fluxo_.size(), 36u) << info.dump();
    std::string transcript = ler_tudo(info.value("transcript", ""));
    EXPECT_NE(transcript.find(resposta), std::string::npos) << transcript;
    guardar_captura(*janela_, "ponta-stream.png");

    // Pedido de permissão pelo stream-json: a caixa de decisão responde pelo mesmo canal.
    ASSERT_EQ(teclar(*janela_, "#capa-campo", std::string("permissao rm -rf build") + kEnter), "");
    v = esperar_na_pagina(*janela_, "const d = document.getElementById('decisao'), c = T.caixa_de_decisao;"
                                    "return " + s + ".estado === 'esperando' && " + s + ".decisoes.length === 1 && !d.hidden && "
                                    "d.innerText.includes('Permitir Bash?') && d.innerText.includes('rm -rf build') && "
                                    "T.ambiente.agora() - c.caixaEstado.desenhadaEm > c.GUARDA_MS;");
    ASSERT_EQ(v, true) << na_pagina(*janela_, "return [" + s + ".estado, " + s +
                                                  ".motivo, document.getElementById('decisao').innerText];")
                              .dump();
    ASSERT_EQ(janela_->clicar("#decisao button[data-numero='1']"), "");
    v = esperar_na_pagina(*janela_, "return document.getElementById('conversa').innerText.includes('permissão: allow') && " +
                                        s + ".decisoes.length === 0 && " + s + ".estado === 'pronta';");
    EXPECT_EQ(v, true) << na_pagina(*janela_, "return [" + s + ".estado, " + s + ".motivo, "
                                              "document.getElementById('conversa').innerText];")
                              .dump();
}

TEST_F(PontaAPonta, PainelDeTerminalDaSessao) {
    ASSERT_NE(fluxo_, 0u);
    const std::string s = estado_js(fluxo_);
    ASSERT_EQ(janela_->clicar("#cab-painel"), "");
    auto v = esperar_na_pagina(*janela_, "const t = " + s + ".terminais[0];"
                                         "return !!t && t.id > 0 && linhas(t.term).some((l) => l.trim() !== '');");
    ASSERT_EQ(v, true);
    // Um trabalho em segundo plano fica rodando no terminal do painel até a janela fechar.
    ASSERT_EQ(teclar(*janela_, ".tp-tela.visivel .xterm-helper-textarea",
                     std::string("sleep 987 & echo painel-$((6*7))") + kEnter),
              "");
    v = esperar_na_pagina(*janela_, "return linhas(" + s + ".terminais[0].term).map((x) => x.trim()).includes('painel-42');");
    EXPECT_EQ(v, true) << na_pagina(*janela_, "return linhas(" + s + ".terminais[0].term);").dump();
    guardar_captura(*janela_, "ponta-painel.png");
}

TEST_F(PontaAPonta, FecharAsSessoesNaoDeixaProcesso) {
    ASSERT_NE(shell_, 0u);
    ASSERT_NE(terminal_, 0u);
    const auto reg = janela_->registro();
    auto pid_shell = pid_da_aba(reg, shell_);
    auto pid_terminal = pid_da_aba(reg, terminal_);
    ASSERT_TRUE(pid_shell && pid_terminal) << reg;
    EXPECT_TRUE(vivo(*pid_shell));
    EXPECT_TRUE(vivo(*pid_terminal));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(reg, m, std::regex(" receptor em 127\\.0\\.0\\.1:([0-9]+)\n")));
    const fs::path configuracoes =
        casa_->trabalho() / "sessoes" / ("aba-" + std::string(m[1]) + "-" + std::to_string(terminal_) + ".json");
    EXPECT_TRUE(fs::exists(configuracoes));

    for (auto id : {shell_, terminal_}) {
        auto v = janela_->executar_assincrono(kApoio + "const cb = arguments[arguments.length - 1];"
                                                       "T.abertura.fechar_e_esperar(porId(" + std::to_string(id) + "))"
                                                       ".then(() => cb(!porId(" + std::to_string(id) + ")), (e) => cb({erro: String(e)}));");
        EXPECT_EQ(v, true) << id;
    }
    EXPECT_TRUE(esperar_que([&] { return !vivo(*pid_shell) && !vivo(*pid_terminal); }));
    // O arquivo de configurações da sessão do terminal sai com ela.
    EXPECT_TRUE(esperar_que([&] { return !fs::exists(configuracoes); }));
    auto v = na_pagina(*janela_, "return tela.sessoes.map((s) => s.id);");
    EXPECT_EQ(v, Json::array({fluxo_}));
}

TEST_F(PontaAPonta, FecharAJanelaAcabaComTudoEGuardaASessao) {
    ASSERT_FALSE(sessao_do_fluxo_.empty());
    fechar_e_conferir(*janela_);
    delete janela_;
    janela_ = nullptr;
    // A sessão canalizada que estava aberta ficou para o próximo começo, com o id da conversa.
    auto retomar = ler_json(ler_tudo(casa_->dados_uvo() / "retomar.json"));
    ASSERT_TRUE(retomar);
    ASSERT_EQ((*retomar)["sessoes"].size(), 1u) << retomar->dump();
    EXPECT_EQ((*retomar)["sessoes"][0]["sessao"], sessao_do_fluxo_);
    EXPECT_EQ((*retomar)["sessoes"][0]["pasta"], projeto().string());
    // E com o nome da aba, para ela voltar com ele.
    EXPECT_TRUE((*retomar)["sessoes"][0].value("nome", "").starts_with(projeto().filename().string())) << retomar->dump();
}

TEST_F(PontaAPonta, ONovoComecoReabreASessaoDaUltimaVez) {
    ASSERT_FALSE(sessao_do_fluxo_.empty());
    const auto antes = despejos(despejo()).size();
    // A aba se chamava "projeto · 7" (as outras da mesma pasta tinham sido fechadas): sozinha, volta
    // como "projeto", porque o número já não distingue nada.
    const fs::path arquivo = casa_->dados_uvo() / "retomar.json";
    auto retomar = ler_json(ler_tudo(arquivo));
    ASSERT_TRUE(retomar && (*retomar)["sessoes"].size() == 1u) << ler_tudo(arquivo);
    const std::string nome = projeto().filename().string();
    (*retomar)["sessoes"][0]["nome"] = nome + " · 7";
    gravar(arquivo, escrever_bonito(*retomar));
    JanelaReal j(opcoes());
    ASSERT_TRUE(j.pronta()) << j.erro();
    auto v = esperar_na_pagina(j, "const s = tela.sessoes[0];"
                                  "return tela.sessoes.length === 1 && s.tipo === 'claude' && s.viva && s.estado === 'pronta' && "
                                  "s.sessao === " + texto_js(sessao_do_fluxo_) + ";");
    ASSERT_EQ(v, true) << na_pagina(j, "return tela.sessoes.map((s) => [s.tipo, s.estado, s.motivo, s.sessao]);").dump();
    // Com o nome sem o número, e a linha da lateral com o último pedido da conversa, não "sem pedido ainda".
    v = esperar_na_pagina(j, "const l = tela.sessoes[0].linha; const p = [...document.querySelectorAll('#conversa .msg-pedido-texto')].pop();"
                             "return !!l && !!p && l.querySelector('.sessao-nome')?.textContent === " + texto_js(nome) +
                             " && l.querySelector('.sessao-pedido')?.textContent === p.textContent;");
    EXPECT_EQ(v, true) << na_pagina(j, "return tela.sessoes[0].linha?.innerText;").dump();
    EXPECT_TRUE(esperar_no_registro(j, " reabrindo 1 sessões da última vez na versão ")) << j.registro();
    // O claude foi aberto com --resume da conversa da última vez.
    auto ds = despejos(despejo());
    ASSERT_EQ(ds.size(), antes + 1);
    EXPECT_TRUE(tem_par(ds.back()["args"], "--resume", sessao_do_fluxo_)) << ds.back()["args"].dump();
    // E a conversa de antes aparece, lida do transcript.
    v = esperar_na_pagina(j, "return document.getElementById('conversa').innerText.includes('Resposta do falso-claude: aguardar');");
    EXPECT_EQ(v, true) << na_pagina(j, "return document.getElementById('conversa').innerText;").dump();
    guardar_captura(j, "ponta-reaberta.png");

    // Fechada pela pessoa, a sessão canalizada lê o fim da entrada e sai sozinha (SessionEnd antes),
    // e deixa de ser oferecida no próximo começo.
    auto id = na_pagina(j, "return tela.sessoes[0].id;");
    ASSERT_TRUE(id.is_number_unsigned()) << id.dump();
    const auto pid = pid_da_aba(j.registro(), id.get<std::uint32_t>());
    ASSERT_TRUE(pid) << j.registro();
    v = j.executar_assincrono(kApoio + "const cb = arguments[arguments.length - 1];"
                                       "T.abertura.fechar_e_esperar(tela.sessoes[0]).then(() => cb(tela.sessoes.length === 0),"
                                       "  (e) => cb({erro: String(e)}));");
    EXPECT_EQ(v, true);
    const std::string aba = "aba=" + std::to_string(id.get<std::uint32_t>());
    EXPECT_TRUE(esperar_que([&] {
        auto reg = j.registro();
        return reg.find(" hook " + aba + " SessionEnd ") != std::string::npos &&
               reg.find(" aba " + std::to_string(id.get<std::uint32_t>()) + " terminou: código 0\n") != std::string::npos;
    })) << j.registro();
    EXPECT_TRUE(esperar_que([&] { return !vivo(*pid); }));
    EXPECT_TRUE(esperar_que([&] {
        auto r = ler_json(ler_tudo(casa_->dados_uvo() / "retomar.json"));
        return r && (*r)["sessoes"] == Json::array();
    })) << ler_tudo(casa_->dados_uvo() / "retomar.json");
    fechar_e_conferir(j);
}

TEST_F(PontaAPonta, SigtermNoProgramaAcabaComOsQueFugiramDosTerminais) {
    // Dois terminais, cada um com os dois jeitos de fugir da sessão do pty digitados de verdade; o
    // SIGTERM no programa acaba com todos (eles já têm outro pai antes de o programa sair).
    // Casa e marca próprias: o que sobra aqui não se confunde com as outras janelas da suíte.
    const std::string marca = marca_nova();
    OpcoesDaJanela o = opcoes();
    o.casa = nullptr;
    for (auto& [nome, valor] : o.ambiente)
        if (nome == "UVO_TESTE_MARCA") valor = marca;
    JanelaReal j(o);
    ASSERT_TRUE(j.pronta()) << j.erro();
    ASSERT_TRUE(esperar_que([&] { return j.registro().find(" tela pronta · ") != std::string::npos; })) << j.registro();
    const std::string campo = "#palco > .term.visivel .xterm-helper-textarea";
    for (int k = 0; k < 2; ++k) {
        const auto id = abrir(j, "'shell', 'principal', " + texto_js(projeto().string()));
        ASSERT_NE(id, 0u);
        const std::string s = estado_js(id);
        auto v = esperar_na_pagina(j, "return " + s + ".term && tela.selecionada === " + s + " && linhas(" + s +
                                          ".term).some((l) => l.trim() !== '');");
        ASSERT_EQ(v, true) << na_pagina(j, "return linhas(" + s + ".term);").dump();
        ASSERT_EQ(teclar(j, campo, std::string("setsid sleep 1000 &") + kEnter), "");
        ASSERT_EQ(teclar(j, campo, std::string("(setsid sleep 1000 &)") + kEnter), "");
        const std::string eco = "fugiram-" + std::to_string(k);
        ASSERT_EQ(teclar(j, campo, "echo " + eco + "-$((6*7))" + kEnter), "");
        v = esperar_na_pagina(j, "return linhas(" + s + ".term).map((x) => x.trim()).includes(" + texto_js(eco + "-42") + ");");
        ASSERT_EQ(v, true) << na_pagina(j, "return linhas(" + s + ".term);").dump();
    }
    auto sonos = [&] {
        std::vector<std::string> r;
        for (const auto& l : processos_com_a_marca(marca, j.pid_do_driver()))
            if (l.ends_with(" sleep 1000 ")) r.push_back(l);
        return r;
    };
    std::vector<std::string> fugidos;
    EXPECT_TRUE(esperar_que([&] { return (fugidos = sonos()).size() == 4; })) << juntar(fugidos);
    const auto pid = pid_do_programa(j);
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(*pid, SIGTERM), 0);
    EXPECT_TRUE(esperar_que([&] { return j.registro().ends_with(" fim\n"); })) << j.registro();
    std::vector<std::string> sobra;
    EXPECT_TRUE(esperar_que([&] {
        sobra = processos_com_a_marca(marca, j.pid_do_driver());
        return sobra.empty();
    })) << "processos que sobraram:\n"
        << juntar(sobra);
    if (::testing::Test::HasFailure()) std::cerr << "registro do programa:\n" << j.registro();
}

TEST_F(PontaAPonta, OFimDoProgramaAcabaComAsSeteFugasEDeixaONavegador) {
    // As sete formas de fugir de um terminal, digitadas de verdade, cada uma com um `sleep` de
    // argumento único (o `env -i` apaga qualquer marca do ambiente); e um navegador aberto pelo
    // próprio programa quando a pessoa clica num link da conversa (um xdg-open falso que deixa um
    // processo de pé e sai, como um navegador que se solta). O programa acaba de dois jeitos: a
    // janela fechada (a saída normal) e um SIGKILL (um programa que cai: os guardiões das abas veem o
    // cano de controle fechar). Nos dois, nenhuma fuga sobra e o navegador continua vivo.
    for (bool cai : {false, true}) {
        SCOPED_TRACE(cai ? "SIGKILL no programa" : "janela fechada");
        const std::string marca = marca_nova();
        CasaTemporaria casa;
        const fs::path pasta = casa.casa() / "projeto";
        fs::create_directories(pasta);
        gravar(casa.casa() / ".claude.json",
               escrever_compacto(Json{{"projects", {{pasta.string(), {{"hasTrustDialogAccepted", true}}}}}}));
        const fs::path bin = casa.raiz() / "bin";
        fs::create_directories(bin);
        const Fugas fugas = sete_fugas(cai ? 21 : 20);
        const std::string navegador = "1000." + std::to_string(::getpid()) + "0" + (cai ? "21" : "20") + "09";
        gravar(bin / "xdg-open", "#!/bin/sh\nsleep " + navegador + " </dev/null >/dev/null 2>&1 &\nexit 0\n");
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        OpcoesDaJanela o = opcoes();
        o.casa = &casa;
        for (auto& [nome, valor] : o.ambiente)
            if (nome == "UVO_TESTE_MARCA") valor = marca;
        const char* path = std::getenv("PATH");
        o.ambiente.push_back({"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")});
        JanelaReal j(o);
        ASSERT_TRUE(j.pronta()) << j.erro();
        ASSERT_TRUE(esperar_que([&] { return j.registro().find(" tela pronta · ") != std::string::npos; })) << j.registro();

        const auto shell = abrir(j, "'shell', 'principal', " + texto_js(pasta.string()));
        ASSERT_NE(shell, 0u);
        std::string s = estado_js(shell);
        auto v = esperar_na_pagina(j, "return " + s + ".term && tela.selecionada === " + s + " && linhas(" + s +
                                          ".term).some((l) => l.trim() !== '');");
        ASSERT_EQ(v, true) << na_pagina(j, "return linhas(" + s + ".term);").dump();
        const std::string campo = "#palco > .term.visivel .xterm-helper-textarea";
        for (const auto& linha : fugas.linhas) ASSERT_EQ(teclar(j, campo, linha + kEnter), "");
        ASSERT_EQ(teclar(j, campo, std::string("echo fugiram-$((6*7))") + kEnter), "");
        v = esperar_na_pagina(j, "return linhas(" + s + ".term).map((x) => x.trim()).includes('fugiram-42');");
        ASSERT_EQ(v, true) << na_pagina(j, "return linhas(" + s + ".term);").dump();
        EXPECT_TRUE(todos_vivos(fugas)) << juntar_linhas(sonos_vivos(fugas.marcas));

        // O navegador: a resposta da sessão traz um link, e a pessoa clica nele.
        const auto sessao = abrir(j, "'claude', 'principal', " + texto_js(pasta.string()));
        ASSERT_NE(sessao, 0u);
        s = estado_js(sessao);
        v = esperar_na_pagina(j, "return " + s + ".estado === 'pronta' && " + s + ".canal.pronto;");
        ASSERT_EQ(v, true) << na_pagina(j, "return [" + s + ".estado, " + s + ".motivo];").dump();
        ASSERT_EQ(teclar(j, "#capa-campo", std::string("veja https://exemplo.invalid/") + kEnter), "");
        const std::string link = "#conversa a[href='https://exemplo.invalid/']";
        v = esperar_na_pagina(j, "return " + s + ".estado === 'pronta' && !!document.querySelector(" + texto_js(link) + ");");
        ASSERT_EQ(v, true) << na_pagina(j, "return [" + s + ".estado, document.getElementById('conversa').innerHTML];").dump();
        // A resposta passa do texto ao vivo à lista da conversa, e o link é outro elemento: o clique
        // vai ao que estiver lá e conta só se chegou a um link desses.
        ASSERT_EQ(clicar_contado(j, link), "");
        std::vector<std::string> aberto;
        ASSERT_TRUE(esperar_que([&] { return (aberto = sonos_vivos({navegador})).size() == 1; })) << juntar_linhas(aberto);

        const auto driver = j.pid_do_driver();
        if (cai) {
            const auto pid = pid_do_programa(j);
            ASSERT_TRUE(pid);
            ASSERT_EQ(::kill(*pid, SIGKILL), 0);
            EXPECT_TRUE(esperar_que([&] { return !vivo(*pid); }));
        } else {
            j.fechar();
            EXPECT_TRUE(esperar_que([&] { return j.registro().ends_with(" fim\n"); })) << j.registro();
            // A saída normal acaba com as árvores antes de voltar: nada vivo nem zumbi.
            EXPECT_EQ(juntar_linhas(sonos_vivos(fugas.marcas)), "");
        }
        std::vector<std::string> sobra;
        EXPECT_TRUE(esperar_que([&] { return (sobra = sonos_vivos(fugas.marcas)).empty(); })) << juntar_linhas(sobra);
        EXPECT_EQ(sonos_vivos({navegador}), aberto) << "o navegador aberto pelo programa não sobreviveu";
        // Nada mais com a marca deste teste, fora o navegador.
        EXPECT_TRUE(esperar_que([&] {
            sobra.clear();
            for (const auto& l : processos_com_a_marca(marca, driver))
                if (l.find(" sleep " + navegador) == std::string::npos) sobra.push_back(l);
            return sobra.empty();
        })) << "processos que sobraram:\n"
            << juntar(sobra);
        for (const auto& l : sonos_vivos({navegador})) (void)::kill(std::stoi(l), SIGKILL);
        if (::testing::Test::HasFailure()) std::cerr << "registro do programa:\n" << j.registro();
    }
}
