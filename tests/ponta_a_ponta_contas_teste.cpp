// Em volta das sessões, de ponta a ponta na janela de verdade (Xvfb + WebKitWebDriver), com duas
// contas numa casa temporária e o falso claude respondendo o uso e os detalhes de cada uma: os
// medidores das duas contas, o histórico com as conversas das duas (a busca com e sem acento e o
// "Retomar" que abre com --resume), a sessão levada de uma conta para a outra que continua a conversa
// lá, o mapa dos agentes com o "Parar" que chega ao claude como stop_task, e as configurações que
// adicionam uma conta e depois a removem. Só controles visíveis: Element Click e Send Keys.
//
// Os passos de uma mesma janela dependem dos anteriores: a suíte roda em ordem.
#include <gtest/gtest.h>

#include <fstream>

#include "apoio/janela_real.hpp"
#include "apoio/pagina.hpp"
#include "apoio/rodar_programa.hpp"

using namespace uvo;
using namespace uvo::teste;

namespace {

const char* const kApagar = "\xee\x80\x83";  // U+E003, o Backspace do WebDriver

const std::string kConversaA = "0a0a0a0a-1111-4111-8111-000000000001";
const std::string kConversaB = "0b0b0b0b-2222-4222-8222-000000000002";

// A pasta de projects de uma conta para uma pasta de trabalho, como o Claude Code a nomeia.
std::string nome_do_projeto(std::string pasta) {
    for (auto& c : pasta)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    return pasta;
}

// Uma conversa gravada: o título dado pela pessoa e um pedido feito na pasta.
void gravar_conversa(const fs::path& conta, const fs::path& pasta, const std::string& id, const std::string& titulo,
                     const std::string& pedido) {
    const Json linha = {{"type", "user"},     {"cwd", pasta.string()},   {"sessionId", id},
                        {"gitBranch", "main"}, {"uuid", id.substr(0, 8) + "-u"},
                        {"message", {{"role", "user"}, {"content", pedido}}}};
    // A linha do título começa pelo tipo, como o Claude Code a escreve.
    const std::string nome = R"({"type":"custom-title","customTitle":)" + escrever_compacto(Json(titulo)) + "}";
    gravar(conta / "projects" / nome_do_projeto(pasta.string()) / (id + ".jsonl"), escrever_compacto(linha) + "\n" + nome + "\n");
}

// O xdotool na tela da janela, com a saída.
Rodada xdotool(JanelaReal& j, std::vector<std::string> args) {
    OpcoesDeRodar op;
    op.ambiente = {{"DISPLAY", j.display()}};
    op.limite = std::chrono::milliseconds(30000);
    return rodar("/usr/bin/xdotool", std::move(args), op);
}

// O centro de um elemento na tela X (a página ocupa a janela toda; a razão é 1).
std::optional<std::pair<int, int>> centro_na_tela(JanelaReal& j, const std::string& expressao) {
    auto g = xdotool(j, {"search", "--sync", "--onlyvisible", "--name", "^UVO$", "getwindowgeometry", "--shell"});
    std::smatch mx, my;
    if (!std::regex_search(g.saida, mx, std::regex("\\bX=(-?[0-9]+)")) || !std::regex_search(g.saida, my, std::regex("\\bY=(-?[0-9]+)")))
        return std::nullopt;
    auto v = na_pagina(j, "const e = " + expressao + "; if (!e) return null; const r = e.getBoundingClientRect();"
                          "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
    if (!v.is_array()) return std::nullopt;
    return std::pair{std::stoi(mx[1]) + v[0].get<int>(), std::stoi(my[1]) + v[1].get<int>()};
}

const fs::path capturas = fs::path(UVO_BINARIOS) / "capturas";

void guardar_captura(JanelaReal& j, const std::string& nome) {
    auto png = j.captura();
    EXPECT_EQ(j.conferir_captura(png), "") << nome;
    fs::create_directories(capturas);
    std::ofstream(capturas / nome, std::ios::binary) << png;
}

// Um elemento (o primeiro do seletor com o texto dado) ocupa uma linha só: uma caixa, da altura de
// uma linha do texto em volta.
std::string numa_linha(const std::string& css, const std::string& texto) {
    return "const e = [...document.querySelectorAll(" + texto_js(css) + ")].find((x) => x.textContent === " + texto_js(texto) +
           ");"
           "if (!e) return {erro: 'sem ' + " + texto_js(texto) + "};"
           "const r = e.getClientRects();"
           "return r.length === 1 && r[0].height < 1.8 * parseFloat(getComputedStyle(e).fontSize) ? true"
           "  : {erro: " + texto_js(texto) + " + ' em ' + r.length + ' caixas: ' + [...r].map((q) => q.top + '/' + q.height).join()};";
}

// O estado da conta como o Claude Code o guarda: login, e-mail e a pasta do projeto confiável.
void preparar_conta(const fs::path& pasta, const fs::path& estado, const std::string& email, const Json& limites,
                    const fs::path& projeto) {
    gravar(pasta / ".credentials.json", R"({"claudeAiOauth":{}})");
    gravar(estado, escrever_compacto(Json{
                       {"oauthAccount", {{"emailAddress", email}, {"organizationName", "Exemplo"}, {"planDisplayName", "Max"}}},
                       {"projects", {{projeto.string(), {{"hasTrustDialogAccepted", true}}}}}}));
    gravar(pasta / "falso-claude.json", escrever_compacto(Json{{"limites", limites}, {"pausa_ms", 5}}));
}

Json janelas(double cinco, double sete) {
    return {{"five_hour", {{"utilization", cinco}, {"resets_at", 1760000000}}},
            {"seven_day", {{"utilization", sete}, {"resets_at", 1760500000}}}};
}

}  // namespace

class PontaAPontaContas : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        casa_ = new CasaTemporaria;
        marca_ = marca_nova();
        fs::create_directories(projeto());
        preparar_conta(principal(), casa_->casa() / ".claude.json", "ana@exemplo.com", janelas(42, 7.5), projeto());
        preparar_conta(trabalho(), trabalho() / ".claude.json", "bia@exemplo.com", janelas(81, 33), projeto());
        gravar_conversa(principal(), projeto(), kConversaA, "Relatório de vendas", "monte o relatório do trimestre");
        gravar_conversa(trabalho(), projeto(), kConversaB, "Plano de férias", "organize a escala");
        OpcoesDaJanela o;
        o.programa = programa;
        o.casa = casa_;
        o.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()},
                      {"FALSO_CLAUDE_DESPEJO", despejo().string()},
                      {"FALSO_CLAUDE_PARADAS", paradas().string()},
                      {"FALSO_CLAUDE_LOGIN", modo_do_login().string()},
                      {"FALSO_CLAUDE_SEGURAR", segurar().string()},
                      {"UVO_TESTE_MARCA", marca_},
                      // O rodapé de diagnóstico, e a procura de versão nova que falha sempre do
                      // mesmo jeito, com ou sem rede: o libcurl vai pelo proxy, que não atende.
                      {"UVO_P3_DIAGNOSTICO", "1"},
                      {"https_proxy", "http://127.0.0.1:1"}};
        janela_ = abrir_janela_pronta(o);
    }
    static void TearDownTestSuite() {
        if (janela_) {
            fechar_e_conferir(*janela_, marca_);
            delete janela_;
            janela_ = nullptr;
        }
        delete casa_;
        casa_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(janela_ && janela_->pronta()) << (janela_ ? janela_->erro() : ""); }
    void TearDown() override {
        if (HasFailure()) std::cerr << "registro do programa:\n" << janela_->registro();
    }

    static fs::path principal() { return casa_->casa() / ".claude"; }
    static fs::path trabalho() { return casa_->casa() / ".claude-contas" / "trabalho"; }
    static fs::path projeto() { return casa_->casa() / "projeto"; }
    static fs::path despejo() { return casa_->raiz() / "despejo.jsonl"; }
    static fs::path paradas() { return casa_->raiz() / "paradas.jsonl"; }
    // O que o falso claude faz numa conta sem login (sem o arquivo, segue como sempre).
    static fs::path modo_do_login() { return casa_->raiz() / "modo-do-login"; }
    // Enquanto existir, o claude canalizado não começa.
    static fs::path segurar() { return casa_->raiz() / "segurar-o-claude"; }

    // A pessoa abre as configurações, escreve o nome e clica em "Adicionar e entrar"; devolve a
    // expressão JS da sessão da conta nova.
    static std::string adicionar_e_entrar(const std::string& nome, const std::string& conta) {
        EXPECT_EQ(clicar_contado(*janela_, "#abrir-config"), "");
        EXPECT_EQ(teclar(*janela_, "#config-nome", nome), "");
        EXPECT_EQ(clicar_contado(*janela_, "#config-nova-conta button[type=submit]"), "");
        const std::string s = "tela.sessoes.find((x) => x.conta === " + texto_js(conta) + ")";
        EXPECT_EQ(esperar_na_pagina(*janela_, "const s = " + s + "; return !!s && s.id > 0 && !s.canal && "
                                                  "document.getElementById('config').hidden;"),
                  true)
            << na_pagina(*janela_, "return tela.sessoes.map((s) => [s.conta, s.tipo, s.estado, s.motivo]);").dump();
        return s;
    }

    // A sessão mostrada, como texto JS.
    static std::string mostrada() { return "tela.selecionada"; }

    // Escreve no composer e espera a resposta do falso claude na conversa.
    static void conversar(const std::string& pedido) {
        ASSERT_EQ(teclar(*janela_, "#capa-campo", pedido + kEnter), "");
        auto v = esperar_na_pagina(*janela_, "return document.getElementById('conversa').innerText.includes(" +
                                                 texto_js("Resposta do falso-claude: " + pedido) + ") && " + mostrada() +
                                                 ".estado === 'pronta';");
        ASSERT_EQ(v, true) << na_pagina(*janela_, "const s = " + mostrada() + "; return [s && s.estado, s && s.motivo, "
                                                  "document.getElementById('conversa').innerText];")
                                  .dump();
    }

    static CasaTemporaria* casa_;
    static JanelaReal* janela_;
    static std::string marca_;
};
CasaTemporaria* PontaAPontaContas::casa_ = nullptr;
JanelaReal* PontaAPontaContas::janela_ = nullptr;
std::string PontaAPontaContas::marca_;

TEST_F(PontaAPontaContas, OsMedidoresMostramAsDuasContas) {
    // O começo lê o uso de todas as contas (um claude por conta, com get_usage) e os detalhes.
    auto v = esperar_na_pagina(*janela_, R"(
      const valores = (c) => [...document.querySelectorAll(`#contas-lista .conta[data-conta="${c}"] .medidor-valor`)]
        .map((e) => e.textContent);
      const a = valores('principal'), b = valores('trabalho');
      return a.join() === '42%,8%' && b.join() === '81%,33%' ? [a, b] : null;)");
    ASSERT_EQ(v, Json::parse(R"([["42%","8%"],["81%","33%"]])")) << na_pagina(*janela_, "return document.getElementById('contas-lista').innerText;").dump();
    v = esperar_na_pagina(*janela_, R"(
      const t = [...document.querySelectorAll('#contas-lista .conta-topo')].map((e) => e.title);
      return t.join() === 'logada como ana@exemplo.com,logada como bia@exemplo.com' ? t : null;)");
    EXPECT_TRUE(verdadeiro(v)) << v.dump();
    v = na_pagina(*janela_, R"(return [...document.querySelectorAll('#contas-lista .medidor[data-nivel]')].map((m) => m.dataset.nivel);)");
    EXPECT_EQ(v, Json::parse(R"(["ok","ok","alerta","ok"])"));
    const auto reg = janela_->registro();
    EXPECT_NE(reg.find(" uso: principal lido em "), std::string::npos) << reg;
    EXPECT_NE(reg.find(" uso: trabalho lido em "), std::string::npos) << reg;
}

TEST_F(PontaAPontaContas, OHistoricoAchaComESemAcentoERetoma) {
    // As duas gravadas no começo, mais a do mapa dos agentes se ele rodou antes.
    std::size_t gravadas = 0;
    for (const auto& conta : {principal(), trabalho()})
        for (const auto& e : fs::directory_iterator(conta / "projects" / nome_do_projeto(projeto().string())))
            gravadas += e.path().extension() == ".jsonl";
    ASSERT_GE(gravadas, 2u);
    ASSERT_EQ(clicar_contado(*janela_, "#abrir-historico"), "");
    auto v = esperar_na_pagina(*janela_, "const t = document.getElementById('historico-status').textContent;"
                                         "return t.startsWith('" + std::to_string(gravadas) + " conversas em 1 pasta') ? t : null;");
    ASSERT_TRUE(verdadeiro(v)) << na_pagina(*janela_, "return document.getElementById('historico-status').textContent;").dump();
    const std::string titulos = "return [...document.querySelectorAll('#historico-lista .conversa-titulo')].map((e) => e.textContent);";
    EXPECT_EQ(na_pagina(*janela_, titulos).size(), gravadas);

    ASSERT_EQ(teclar(*janela_, "#historico-busca", "relatorio"), "");
    v = esperar_na_pagina(*janela_, "const t = " + titulos.substr(7) + " return t.length === 1 ? t : null;");
    EXPECT_EQ(v, Json::array({"Relatório de vendas"}));
    std::string apagar;
    for (int i = 0; i < 9; ++i) apagar += kApagar;
    ASSERT_EQ(teclar(*janela_, "#historico-busca", apagar + "relatório"), "");
    v = esperar_na_pagina(*janela_, "const c = document.getElementById('historico-busca').value; const t = " + titulos.substr(7) +
                                        " return c === 'relatório' && t.length === 1 ? t : null;");
    EXPECT_EQ(v, Json::array({"Relatório de vendas"}));

    // "Retomar": a conversa abre na conta e na pasta dela, com --resume. O claude demora a abrir, e a
    // conversa gravada já está na tela, lida do transcript da linha.
    const auto antes = despejos(despejo()).size();
    gravar(segurar(), "");
    ASSERT_EQ(clicar_contado(*janela_, "#historico-lista .conversa-linha .conversa"), "");
    v = esperar_na_pagina(*janela_, "const s = " + mostrada() + "; return !!s && s.sessao === " + texto_js(kConversaA) +
                                        " && document.getElementById('conversa').innerText.includes('monte o relatório do trimestre')"
                                        " ? [s.estado, s.transcript] : null;");
    fs::remove(segurar());
    EXPECT_EQ(v, Json::parse(R"(["abrindo",""])")) << "a conversa aparece antes de o claude abrir";
    v = esperar_na_pagina(*janela_, "const s = " + mostrada() + "; return !!s && s.sessao === " + texto_js(kConversaA) +
                                        " && s.conta === 'principal' && s.estado === 'pronta' && document.getElementById('historico').hidden;");
    ASSERT_EQ(v, true) << na_pagina(*janela_, "return tela.sessoes.map((s) => [s.conta, s.sessao, s.estado, s.motivo]);").dump();
    auto ds = despejos(despejo());
    ASSERT_GT(ds.size(), antes);
    EXPECT_TRUE(tem_par(ds.back()["args"], "--resume", kConversaA)) << ds.back()["args"].dump();
    EXPECT_TRUE(esperar_no_registro(*janela_, " histórico: retomando " + kConversaA + " em " + projeto().string() + " (principal)\n"));
    // A conversa gravada aparece, lida do transcript.
    v = esperar_na_pagina(*janela_, "return document.getElementById('conversa').innerText.includes('monte o relatório do trimestre');");
    EXPECT_EQ(v, true);
    // E a linha da sessão na lateral mostra o último pedido dela, não "sem pedido ainda".
    v = esperar_na_pagina(*janela_, "return " + mostrada() + ".linha.querySelector('.sessao-pedido').textContent === "
                                    "'monte o relatório do trimestre';");
    EXPECT_EQ(v, true) << na_pagina(*janela_, "return " + mostrada() + ".linha.innerText;").dump();
}

// O histórico é relido a cada abertura e redesenhado quando a leitura chega: um clique de verdade cujo
// botão desce antes e sobe depois do redesenho chega à linha (ela é a mesma) e mostra a conversa.
TEST_F(PontaAPontaContas, OCliqueNoHistoricoValeDuranteAReleitura) {
    auto& j = *janela_;
    ASSERT_EQ(clicar_contado(j, "#abrir-historico"), "");
    const std::string linha = "[...document.querySelectorAll('#historico-lista .conversa')]"
                              ".find((b) => b.querySelector('.conversa-titulo')?.textContent === 'Relatório de vendas')";
    ASSERT_EQ(esperar_na_pagina(j, "return !document.getElementById('historico-status').textContent.startsWith('Lendo') && !!" + linha + ";"),
              true)
        << na_pagina(j, "return document.getElementById('historico-status').textContent;").dump();
    auto centro = centro_na_tela(j, linha);
    ASSERT_TRUE(centro);
    ASSERT_EQ(xdotool(j, {"mousemove", "--sync", std::to_string(centro->first), std::to_string(centro->second), "mousedown", "1"}).codigo, 0);
    // A releitura que a abertura faz chega com o botão do mouse ainda embaixo.
    auto relida = j.executar_assincrono(kApoio + "const cb = arguments[arguments.length - 1];"
                                                 "T.historico.abrir_historico().then(() => cb(true), (e) => cb({erro: String(e)}));");
    EXPECT_EQ(relida, true);
    ASSERT_EQ(xdotool(j, {"mouseup", "1"}).codigo, 0);
    auto v = esperar_na_pagina(j, "const s = " + mostrada() + "; return !!s && s.sessao === " + texto_js(kConversaA) +
                                  " && document.getElementById('historico').hidden;");
    EXPECT_EQ(v, true) << na_pagina(j, "return [document.getElementById('historico').hidden, " + mostrada() + "?.sessao];").dump();
    if (v != true) ASSERT_EQ(clicar(j, "#historico-fechar"), "");
}

TEST_F(PontaAPontaContas, OMapaDosAgentesParaUmSubagente) {
    // Sem uma sessão pronta mostrada (o passo do histórico pode não ter rodado antes), abre uma.
    if (!verdadeiro(na_pagina(*janela_, "const s = " + mostrada() + "; return !!s && s.estado === 'pronta';"))) {
        const auto id = abrir(*janela_, "'claude', 'principal', " + texto_js(projeto().string()));
        ASSERT_NE(id, 0u);
        ASSERT_EQ(esperar_na_pagina(*janela_, "const s = " + mostrada() + "; return !!s && s.id === " + std::to_string(id) +
                                                  " && s.estado === 'pronta';"),
                  true);
    }
    ASSERT_EQ(teclar(*janela_, "#capa-campo", std::string("subagente explorador") + kEnter), "");
    auto v = esperar_na_pagina(*janela_, "const s = " + mostrada() + "; return s.agentes.some((a) => a.estado === 'rodando');");
    ASSERT_EQ(v, true) << na_pagina(*janela_, "return " + mostrada() + ".agentes;").dump();
    ASSERT_EQ(clicar_contado(*janela_, "#cab-agentes"), "");
    v = esperar_na_pagina(*janela_, "const n = document.querySelector('#agentes-arvore .agente[aria-level=\"2\"]');"
                                    "return n && !document.getElementById('agentes').hidden ? n.querySelector('.agente-nome').textContent : null;");
    ASSERT_EQ(v, "explorador") << na_pagina(*janela_, "return [document.getElementById('agentes').hidden,"
                                                     " document.getElementById('cab-agentes').getAttribute('aria-pressed'),"
                                                     " document.getElementById('agentes-arvore').innerText];").dump();
    ASSERT_EQ(clicar_contado(*janela_, "#agentes-arvore .agente-parar"), "");
    ASSERT_TRUE(esperar_que([&] { return ler_tudo(paradas()).find("\"stop_task\":\"agente-falso-") != std::string::npos; }))
        << janela_->registro();
    v = esperar_na_pagina(*janela_, "const n = document.querySelector('#agentes-arvore .agente[aria-level=\"2\"]');"
                                    "return n && n.dataset.estado === 'parou' ? [...n.querySelectorAll('.agente-linha')].map((l) => l.textContent) : null;");
    EXPECT_EQ(v, Json::parse(R"(["subagente do teste","parou antes de terminar"])"));
    EXPECT_TRUE(std::regex_search(janela_->registro(), std::regex(": agente agente-falso-[0-9]+ \\(explorador\\) parado pelo mapa\n")));
    // A vez termina com a resposta do claude sobre a parada.
    v = esperar_na_pagina(*janela_, "return " + mostrada() + ".estado === 'pronta';");
    EXPECT_EQ(v, true);
    ASSERT_EQ(clicar_contado(*janela_, "#cab-agentes"), "");
    EXPECT_EQ(esperar_na_pagina(*janela_, "return document.getElementById('agentes').hidden;"), true);
}

TEST_F(PontaAPontaContas, AsConfiguracoesAdicionamERemovemUmaConta) {
    ASSERT_EQ(clicar_contado(*janela_, "#abrir-config"), "");
    auto v = esperar_na_pagina(*janela_, "const c = [...document.querySelectorAll('#config-contas-lista .cfg-conta')].map((e) => e.dataset.conta);"
                                         "return c.length === 2 ? c : null;");
    EXPECT_EQ(v, Json::parse(R"(["principal","trabalho"])"));

    // Adicionar e entrar: a pasta nasce e uma sessão no terminal abre nela.
    ASSERT_EQ(teclar(*janela_, "#config-nome", std::string("Extra ") + kEnter), "");
    const fs::path extra = casa_->casa() / ".claude-contas" / "extra";
    ASSERT_TRUE(esperar_que([&] { return fs::is_directory(extra); }));
    v = esperar_na_pagina(*janela_, "const s = " + mostrada() + "; return !!s && s.conta === 'extra' && !s.canal && s.id > 0 && "
                                    "document.getElementById('config').hidden;");
    ASSERT_EQ(v, true) << na_pagina(*janela_, "return tela.sessoes.map((s) => [s.conta, s.tipo, s.estado, s.motivo]);").dump();
    // O claude da conta nova pergunta pela pasta; a pessoa responde e sai dele.
    const std::string campo = "#palco > .term.visivel .xterm-helper-textarea";
    // As teclas vão depois que a pergunta está na tela (antes dela o claude ainda não lê a resposta).
    v = esperar_na_pagina(*janela_, "const s = " + mostrada() + "; return s.estado === 'esperando' && "
                                    "linhas(s.term).some((l) => l.startsWith('Confia nos arquivos desta pasta?'));");
    ASSERT_EQ(v, true) << na_pagina(*janela_, "const s = " + mostrada() + "; return [s.estado, s.motivo, linhas(s.term)];").dump();
    // O foco que a abertura dá à sessão vai num quadro de animação: as teclas vão depois dele.
    janela_->executar_assincrono("const cb = arguments[arguments.length - 1];"
                                 "requestAnimationFrame(() => requestAnimationFrame(() => cb(true)));");
    ASSERT_EQ(teclar(*janela_, campo, std::string("1") + kEnter), "");
    v = esperar_na_pagina(*janela_, "return " + mostrada() + ".estado === 'pronta';");
    ASSERT_EQ(v, true) << na_pagina(*janela_, "const s = " + mostrada() + "; return [s.estado, s.motivo, linhas(s.term)];").dump();
    ASSERT_EQ(teclar(*janela_, campo, std::string("sair") + kEnter), "");
    v = esperar_na_pagina(*janela_, "return tela.sessoes.every((s) => s.conta !== 'extra' || !s.viva);");
    ASSERT_EQ(v, true);

    // Remover pede o segundo clique; a pasta vai para .removidas.
    ASSERT_EQ(clicar_contado(*janela_, "#abrir-config"), "");
    const std::string remover = "#config-contas-lista .cfg-conta[data-conta=\"extra\"] .botao.perigo";
    v = esperar_na_pagina(*janela_, "const b = document.querySelector('" + remover + "'); return b && !b.disabled ? b.textContent : null;");
    EXPECT_EQ(v, "Remover");
    ASSERT_EQ(clicar_contado(*janela_, remover), "");
    v = esperar_na_pagina(*janela_, "const b = document.querySelector('" + remover + "'); return b && b.textContent === 'Confirmar remoção';");
    ASSERT_EQ(v, true);
    ASSERT_EQ(clicar_contado(*janela_, remover), "");
    ASSERT_TRUE(esperar_que([&] { return !fs::exists(extra); }));
    bool removida = false;
    for (const auto& e : fs::directory_iterator(casa_->casa() / ".claude-contas" / ".removidas"))
        if (e.path().filename().string().starts_with("extra-")) removida = true;
    EXPECT_TRUE(removida);
    v = esperar_na_pagina(*janela_, "return tela.contas.join() === 'principal,trabalho' && "
                                    "!document.querySelector('#config-contas-lista .cfg-conta[data-conta=\"extra\"]');");
    EXPECT_EQ(v, true);
    ASSERT_EQ(clicar_contado(*janela_, "#config-fechar"), "");
}

// O que a pessoa lê, inteiro na menor janela e na maior: a pergunta de levar as sessões com o
// --resume numa linha; nas configurações a seção "Versão" com o título, a descrição e o erro da
// procura com um prefixo só, a frase dos repositórios sem pasta de desenvolvimento e o exemplo do
// nome da conta inteiro; no rodapé de diagnóstico o caminho do registro partido só depois de uma
// barra. As capturas ficam em <build>/capturas.
TEST_F(PontaAPontaContas, OsTextosInteirosNasDuasLarguras) {
    auto& j = *janela_;
    // A pergunta de levar as sessões precisa de uma sessão da conta principal (os passos de antes
    // deixam uma; sozinho, este abre a sua).
    if (!verdadeiro(na_pagina(j, "return tela.sessoes.some((s) => s.tipo === 'claude' && s.conta === 'principal' && s.viva);"))) {
        const auto id = abrir(j, "'claude', 'principal', " + texto_js(projeto().string()));
        ASSERT_NE(id, 0u);
        ASSERT_EQ(esperar_na_pagina(j, "return porId(" + std::to_string(id) + ").estado === 'pronta';"), true);
    }
    const std::string levar = "#contas-lista .conta[data-conta='principal'] .conta-levar";
    for (auto [l, h] : {std::pair{900, 560}, std::pair{1360, 860}}) {
        const std::string tam = std::to_string(l);
        ASSERT_EQ(j.redimensionar(l, h), "");
        ASSERT_EQ(esperar_na_pagina(j, "return innerWidth === " + tam + " && innerHeight === " + std::to_string(h) + ";"), true);

        // A pergunta de levar as sessões: "--resume" inteiro, numa linha.
        ASSERT_EQ(clicar_contado(j, levar), "") << tam;
        auto v = esperar_na_pagina(j, "return !document.getElementById('confirmar').hidden && "
                                      "document.getElementById('confirmar-texto').textContent.includes('(--resume)');");
        ASSERT_EQ(v, true) << na_pagina(j, "return document.getElementById('confirmar-texto').textContent;").dump();
        EXPECT_EQ(na_pagina(j, numa_linha("#confirmar-texto .sem-quebra", "--resume")), true) << tam;
        guardar_captura(j, "contas-levar-" + tam + ".png");
        ASSERT_EQ(clicar_contado(j, "#confirmar-nao"), "");
        ASSERT_EQ(esperar_na_pagina(j, "return document.getElementById('confirmar').hidden;"), true);

        // Configurações, seção "Versão": a procura pela pessoa falha (o proxy não atende) e o erro
        // entra na área da seção, com o título e a descrição no lugar.
        ASSERT_EQ(clicar_contado(j, "#abrir-config"), "");
        ASSERT_EQ(esperar_na_pagina(j, "return !document.getElementById('config').hidden;"), true);
        ASSERT_EQ(clicar_contado(j, "#config-versao-conteudo .atu-botoes button"), "") << tam;
        v = esperar_na_pagina(j, R"(
          const e = document.querySelector('#config-versao-conteudo .atu-erro');
          if (!e) return null;
          const s = document.getElementById('config-versao');
          return {titulo: s.querySelector('h2').textContent,
                  descricao: s.querySelector('.cfg-descricao').textContent.startsWith('O UVO procura uma versão nova'),
                  instalada: s.querySelector('#config-versao-conteudo .atu-texto').textContent.startsWith('Versão instalada: '),
                  erro: e.textContent};)");
        ASSERT_TRUE(v.is_object() && v.contains("erro")) << v.dump();
        EXPECT_EQ(v["titulo"], "Versão");
        EXPECT_EQ(v["descricao"], true);
        EXPECT_EQ(v["instalada"], true);
        const std::string erro = v["erro"].get<std::string>();
        EXPECT_TRUE(erro.starts_with("Não deu para procurar versão nova: ")) << erro;
        EXPECT_EQ(erro.find("não deu para"), std::string::npos) << "um prefixo só: " << erro;
        EXPECT_NE(erro.find("127.0.0.1"), std::string::npos) << "o texto do sistema: " << erro;
        EXPECT_EQ(na_pagina(j, numa_linha("#config-versao .cfg-descricao .sem-quebra", "--resume")), true) << tam;
        guardar_captura(j, "config-versao-" + tam + ".png");

        // O nome da conta: o exemplo cabe no campo. Os repositórios sem pasta de desenvolvimento.
        ASSERT_EQ(clicar_contado(j, "#config-nome"), "");
        v = na_pagina(j, R"(
          const c = document.getElementById('config-nome'), s = getComputedStyle(c);
          const ctx = document.createElement('canvas').getContext('2d');
          ctx.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
          const precisa = ctx.measureText(c.placeholder).width;
          const livre = c.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
          return precisa <= livre ? true : {erro: `${c.placeholder}: ${precisa} > ${livre}`};)");
        EXPECT_EQ(v, true) << tam;
        const std::string repos = na_pagina(j, "return document.getElementById('config-repos-texto').textContent;").get<std::string>();
        EXPECT_TRUE(repos.ends_with("o seletor mostra as pastas abertas pelo computador (nenhuma pasta de desenvolvimento foi "
                                    "achada para procurar clones).")) << repos;
        EXPECT_EQ(repos.find("em  "), std::string::npos) << repos;
        guardar_captura(j, "config-contas-" + tam + ".png");
        ASSERT_EQ(clicar_contado(j, "#config-fechar"), "");
        ASSERT_EQ(esperar_na_pagina(j, "return document.getElementById('config').hidden;"), true);

        // O rodapé de diagnóstico: o caminho do registro só quebra depois de uma barra.
        if (na_pagina(j, "return document.getElementById('diag').hidden;") == Json(true))
            ASSERT_EQ(clicar_contado(j, "#diag-alternar"), "");
        v = esperar_na_pagina(j, "const c = document.querySelector('#diag-status .diag-caminho');"
                                 "return c && c.textContent === tela.config.registro;");
        ASSERT_EQ(v, true) << na_pagina(j, "return [document.getElementById('diag-status').textContent, tela.config.registro];").dump();
        v = na_pagina(j, R"(
          const c = document.querySelector('#diag-status .diag-caminho');
          const r = document.createRange(), ruins = [];
          let antes = null, topo = null, quantas = 1;
          const w = document.createTreeWalker(c, NodeFilter.SHOW_TEXT);
          for (let n = w.nextNode(); n; n = w.nextNode()) {
            for (let i = 0; i < n.length; i++) {
              r.setStart(n, i);
              r.setEnd(n, i + 1);
              const q = r.getClientRects()[0];
              if (!q) continue;
              if (topo !== null && q.top > topo + 2) {
                quantas++;
                if (antes !== '/') ruins.push(`${antes}|${n.data[i]}`);
              }
              topo = q.top;
              antes = n.data[i];
            }
          }
          return ruins.length ? {erro: `quebras no meio de um nome: ${ruins.join(' ')}`} : quantas;)");
        EXPECT_TRUE(v.is_number()) << tam << ": " << v.dump();
        guardar_captura(j, "diag-registro-" + tam + ".png");
    }
}

// A conta nova cujo claude não alcança o serviço: ele desenha o porquê como uma TUI (tela limpa,
// cores, cursor posicionado, giro redesenhado no lugar) e sai com 1. A caixa do fechamento mostra
// esse texto legível, sem sequências de escape e sem ficar vazia. O falso sai logo depois de
// escrever: o "aba-fim" chega à página antes da saída, que ainda entra na tela final.
TEST_F(PontaAPontaContas, AContaNovaSemRedeMostraPorQueOClaudeFechou) {
    gravar(modo_do_login(), "sem_rede\n");
    const std::string s = adicionar_e_entrar("Viagem", "viagem");
    auto v = esperar_na_pagina(*janela_, "const s = " + s + "; const b = document.querySelector('#conversa .conversa-fechou');"
                                         "return !s.viva && b && tela.selecionada === s && !document.getElementById('capa').hidden"
                                         " ? [b.querySelector('p').textContent, b.querySelector('pre').textContent] : null;");
    EXPECT_EQ(v, Json::array({"O claude fechou antes de abrir a conversa. O que ele mostrou por último:",
                              "Unable to connect to Anthropic services\n\n"
                              "Failed to connect to api.anthropic.com: ERR_BAD_REQUEST\n\n"
                              "Please check your internet connection and network settings."}))
        << na_pagina(*janela_, "const s = " + s + "; return [s.viva, s.estado, s.telaFinal, linhas(s.term)];").dump();
    // A caixa está à vista: nada a cobre no meio do texto.
    v = na_pagina(*janela_, R"(const e = document.querySelector('#conversa .conversa-fechou pre'); const r = e.getBoundingClientRect();
      const x = document.elementFromPoint(r.left + Math.min(r.width / 2, 40), r.top + r.height / 2);
      return r.width > 0 && r.height > 0 && (x === e || e.contains(x));)");
    EXPECT_EQ(v, true);
    EXPECT_TRUE(esperar_no_registro(*janela_, " terminou: código 1\n"));
    std::filesystem::remove(modo_do_login());
}

// A conta nova sem login: o claude pede o login no terminal, e é o terminal que a pessoa vê (sem a
// conversa nem a caixa de diálogos por cima), com o foco; ela clica nele, digita o código com
// teclas de verdade e o claude segue. Quando ele fecha, a conversa volta.
TEST_F(PontaAPontaContas, OLoginDaContaNovaApareceNoTerminal) {
    gravar(modo_do_login(), "pedir\n");
    const std::string s = adicionar_e_entrar("Casa", "casa");
    auto v = esperar_na_pagina(*janela_, "const s = " + s + "; return s.viva && "
                                         "linhas(s.term).some((l) => l.includes('Paste code here if prompted >'));");
    ASSERT_EQ(v, true) << na_pagina(*janela_, "const s = " + s + "; return [s.viva, s.estado, linhas(s.term)];").dump();
    // O terminal do login à mostra: a capa e a caixa escondidas, o terminal visível, por cima de
    // tudo no meio do palco e com o foco.
    const std::string a_mostra = "const s = " + s + R"(; const capa = document.getElementById('capa');
      const quadro = document.getElementById('quadro-claude'); const r = s.el.getBoundingClientRect();
      const x = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return [tela.selecionada === s, capa.hidden, quadro.hidden, getComputedStyle(s.el).visibility,
              s.el.classList.contains('sob-capa'), !!x && s.el.contains(x), s.el.contains(document.activeElement)];)";
    v = esperar_na_pagina(*janela_, "const r = (() => {" + a_mostra + "})(); return r.every((x, i) => i === 3 ? x === 'visible' : i === 4 ? !x : x) ? r : null;");
    ASSERT_TRUE(verdadeiro(v)) << na_pagina(*janela_, a_mostra).dump();
    // O que a captura mostra no meio do palco é o terminal (o fundo dele), não a conversa.
    const auto png = janela_->captura();
    const auto img = ler_png(png);
    ASSERT_TRUE(img);
    const auto caixa = na_pagina(*janela_, "const r = " + s + ".el.getBoundingClientRect(); return [r.left, r.top, r.width, r.height, devicePixelRatio];");
    const double k = caixa[4].get<double>();
    const auto cores = cores_da_regiao(*img, static_cast<int>(caixa[0].get<double>() * k), static_cast<int>(caixa[1].get<double>() * k),
                                       static_cast<int>(caixa[2].get<double>() * k), static_cast<int>(caixa[3].get<double>() * k));
    EXPECT_EQ(cores.dominante, (std::array<int, 3>{0x1f, 0x1f, 0x1f}));
    EXPECT_GT(cores.distintas, 2u) << "o texto do login não aparece no terminal";

    // A pessoa clica no terminal (o driver recusa um elemento coberto) e digita o código.
    ASSERT_EQ(clicar_contado(*janela_, "#palco > .term.visivel .xterm-screen", "mousedown"), "");
    ASSERT_EQ(janela_->xdotool({"search", "--sync", "--onlyvisible", "--name", "^UVO$", "windowfocus", "--sync"}), "");
    ASSERT_EQ(janela_->xdotool({"type", "--delay", "30", "codigo-do-navegador"}), "");
    ASSERT_EQ(janela_->xdotool({"key", "--delay", "60", "Return"}), "");
    const fs::path credenciais = casa_->casa() / ".claude-contas" / "casa" / ".credentials.json";
    ASSERT_TRUE(esperar_que([&] { return ler_tudo(credenciais).find("codigo-do-navegador") != std::string::npos; }))
        << na_pagina(*janela_, "return linhas(" + s + ".term);").dump();
    // Depois do login o claude pergunta pela pasta, ainda no terminal à mostra.
    v = esperar_na_pagina(*janela_, "const s = " + s + "; return linhas(s.term).some((l) => l.startsWith('Confia nos arquivos desta pasta?'))"
                                    " && document.getElementById('capa').hidden;");
    ASSERT_EQ(v, true) << na_pagina(*janela_, "const s = " + s + "; return [s.estado, linhas(s.term)];").dump();
    ASSERT_EQ(janela_->xdotool({"type", "--delay", "30", "1"}), "");
    ASSERT_EQ(janela_->xdotool({"key", "--delay", "60", "Return"}), "");
    v = esperar_na_pagina(*janela_, "return " + s + ".estado === 'pronta';");
    ASSERT_EQ(v, true) << na_pagina(*janela_, "const s = " + s + "; return [s.estado, s.motivo, linhas(s.term)];").dump();
    ASSERT_EQ(janela_->xdotool({"type", "--delay", "30", "sair"}), "");
    ASSERT_EQ(janela_->xdotool({"key", "--delay", "60", "Return"}), "");
    // O claude fechou: a conversa volta e o terminal fica de novo debaixo dela.
    v = esperar_na_pagina(*janela_, "const s = " + s + "; return !s.viva && !document.getElementById('capa').hidden && "
                                    "s.el.classList.contains('sob-capa');");
    EXPECT_EQ(v, true);
    std::filesystem::remove(modo_do_login());
}
