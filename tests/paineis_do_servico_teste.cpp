// Os painéis do serviço e do relógio na janela de verdade (Xvfb + WebKitWebDriver), com o falso
// claude e o falso Vastel: pela página dos conectores a conta entra no Vastel e ganha o conector,
// a lista mostra o artefato citado na conversa, ele abre na moldura isolada, e a saída pelo
// Desligar deixa o artefato sem token; entrar e sair do Vastel nas Configurações refaz na hora o
// catálogo do seletor de nova sessão e a lista de artefatos aberta; uma rotina criada no formulário
// dispara no minuto dela e o falso claude a recebe; a ferramenta de console, com o ambiente da
// sessão, lista, cria e cancela; Encerrar uma sessão com rotina, pelo sim da barra de confirmação,
// fecha a sessão e cancela a rotina.
//
// Os passos usam a mesma janela; todos menos o do encerrar usam a mesma sessão.
#include <gtest/gtest.h>

#include <fstream>

#include "apoio/falso_vastel.hpp"
#include "apoio/gravador_http.hpp"
#include "apoio/janela_real.hpp"
#include "apoio/pagina.hpp"
#include "apoio/rodar_programa.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// O texto visível de um elemento, numa linha.
const std::string kTexto = "const texto = (id) => (document.getElementById(id)?.innerText ?? '').replace(/\\s+/g, ' ').trim();";

Json na(JanelaReal& j, const std::string& corpo) { return na_pagina(j, kTexto + corpo); }
Json esperar(JanelaReal& j, const std::string& corpo, std::chrono::seconds prazo = kPrazo) {
    return esperar_na_pagina(j, kTexto + corpo, prazo);
}

// A página dos conectores terminou de desenhar: um clique no meio da troca do conteúdo se perderia
// (o botão que recebe o apertar não é o que recebe o soltar).
bool conectores_quietos(JanelaReal& j) {
    return esperar(j, "return T.conectores.conectores_estado.desenhando === 0 && "
                      "!!document.querySelector('#conectores-contas .conectores-conta');") == Json(true);
}

// A lista dos artefatos se redesenha quando chega o que ela lia (a conversa, o catálogo, o Vastel):
// o item a clicar é o que está à vista e ficou o mesmo por um instante, como o da pessoa que lê antes
// de clicar, e com o texto `contendo`. Devolve o texto dele.
Json item_quieto(JanelaReal& j, const std::string& css, const std::string& contendo = "") {
    return esperar(j, "const b = document.querySelector(" + texto_js(css) + ");"
                      "const r = b?.getBoundingClientRect();"
                      "const no = r && document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
                      "if (!no || !b.contains(no) || !b.innerText.includes(" + texto_js(contendo) + ")) return null;"
                      "if (globalThis.__item !== b) { globalThis.__item = b; globalThis.__itemDesde = performance.now(); }"
                      "return performance.now() - globalThis.__itemDesde > 400 ? b.innerText : null;");
}

const char* const kEscape = "\xee\x80\x8c";  // U+E00C, o Esc do WebDriver

std::string dois(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

class PaineisDoServico : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        casa_ = new CasaTemporaria;
        vastel_ = new FalsoVastel;
        rede_ = new GravadorHttp;
        // O artefato roda os seus scripts; a rede (o gravador, que não pode ver pedido nenhum), a
        // ponte da página e a janela ficam fora do alcance dele. Ele conta o que deu à página.
        const std::string rede = "http://127.0.0.1:" + std::to_string(rede_->porta());
        const std::string html =
            "<!DOCTYPE html><html><head><title>p</title></head><body>"
            "<h1 id=\"t\">Plano Q3 no painel</h1><img src=\"" + rede + "/imagem.png\">"
            "<p><a id=\"fora\" href=\"https://exemplo.com.br/doc?a=1\">documentação</a> "
            "<a id=\"outro\" href=\"https://vastel.com.br/artifacts/plano-q3\">de novo</a></p>"
            "<script>(async () => { const r = {};"
            " const tentar = async (nome, fn) => { try { await fn(); r[nome] = 'passou'; } catch { r[nome] = 'barrado'; } };"
            " await tentar('rede', () => fetch('" + rede + "/rede'));"
            " await tentar('ponte', () => fetch('uvo://localhost/ipc/config', { method: 'POST', body: '{}' }));"
            " await tentar('janela', () => { top.location = '" + rede + "/janela'; });"
            " await tentar('armazenamento', () => localStorage.getItem('x'));"
            " document.body.dataset.own = 'ran'; r.own = document.body.dataset.own;"
            " parent.postMessage({ teste: r }, '*'); })();</script></body></html>";
        vastel_->configurar(Json{{"artefatos",
                                  {{"plano-q3",
                                    {{"title", "Plano do terceiro trimestre"},
                                     {"url", "https://vastel.com.br/artifacts/plano-q3"},
                                     {"version", 3},
                                     {"project", "loja"},
                                     {"html", html}}}}},
                                 {"projetos", Json::array({Json{{"slug", "loja"}, {"name", "Loja"}, {"enabled", true}}})},
                                 {"repositorios", Json::array({Json{{"slug", "loja-web"}, {"name", "Loja Web"},
                                                                    {"gitUrl", "https://git.exemplo.com/time/loja.git"}}})},
                                 {"membros", Json{{"loja", Json::array({"loja-web"})}}}});
        fs::create_directories(projeto());
        // A pasta da sessão é um clone do repositório do projeto (só o que o catálogo lê do .git).
        gravar(projeto() / ".git" / "config", "[remote \"origin\"]\n\turl = https://git.exemplo.com/time/loja.git\n");
        gravar(casa_->casa() / ".claude.json",
               escrever_compacto(Json{{"projects", {{projeto().string(), {{"hasTrustDialogAccepted", true}}}}}}));
        OpcoesDaJanela o;
        o.programa = programa;
        o.casa = casa_;
        o.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()},
                      {"UVO_P3_VASTEL_API", vastel_->url()},
                      {"UVO_P3_RAIZES", casa_->casa().string()},
                      {"FALSO_CLAUDE_DESPEJO", despejo().string()},
                      {"LC_ALL", "C"},
                      // O navegador do sistema: um xdg-open que só anota o link que recebeu.
                      {"PATH", (casa_->raiz() / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")}};
        gravar(casa_->raiz() / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + links_abertos().string() + "\"\n");
        fs::permissions(casa_->raiz() / "bin" / "xdg-open", fs::perms::owner_all);
        janela_ = abrir_janela_pronta(o);
    }
    static void TearDownTestSuite() {
        if (janela_) janela_->fechar();
        delete janela_;
        janela_ = nullptr;
        delete vastel_;
        vastel_ = nullptr;
        delete rede_;
        rede_ = nullptr;
        delete casa_;
        casa_ = nullptr;
        aba_ = 0;  // a sessão era da janela que fechou (com --gtest_repeat a suíte recomeça)
    }
    void SetUp() override {
        ASSERT_TRUE(janela_->pronta()) << janela_->erro();
        fechar_o_que_ficou_aberto();
    }

    // Um teste que falhou no meio deixa páginas e painéis abertos por cima do cabeçalho: fecham
    // pelos seus botões antes do seguinte, para uma falha não derrubar os outros.
    static void fechar_o_que_ficou_aberto() {
        auto& j = *janela_;
        for (const char* pagina : {"config", "historico", "conectores"}) {
            if (j.executar(std::string("return !document.getElementById('") + pagina + "').hidden;") == Json(true)) {
                ASSERT_EQ(clicar(j, std::string("#") + pagina + " .config-fechar"), "");
                ASSERT_EQ(esperar(j, std::string("return document.getElementById('") + pagina + "').hidden;"), true);
            }
        }
        if (j.executar("return !document.getElementById('artefato').hidden;") == Json(true)) {
            ASSERT_EQ(clicar(j, "#artefato-fechar"), "");
        }
        // O último clique do teste de antes pode ainda não ter sido desenhado: lido antes do quadro,
        // o botão diria "aberta" e o clique daqui a abriria de novo.
        ASSERT_TRUE(dois_quadros(j));
        for (const char* botao : {"cab-artefatos", "cab-agendar"}) {
            const std::string pressionado = std::string("return document.getElementById('") + botao + "').getAttribute('aria-pressed')";
            if (j.executar(pressionado + ";") == Json("true")) {
                ASSERT_EQ(clicar_contado(j, std::string("#") + botao), "");
                ASSERT_EQ(esperar(j, pressionado + " !== 'true';"), true) << botao;
            }
        }
    }

    // Dois quadros da página: o que um clique já atendido pediu para desenhar está na tela.
    static bool dois_quadros(JanelaReal& j) {
        return j.executar_assincrono("const cb = arguments[arguments.length - 1];"
                                     "requestAnimationFrame(() => requestAnimationFrame(() => cb(true)));") == Json(true);
    }
    void TearDown() override {
        if (HasFailure())
            std::cerr << "registro do programa:\n" << janela_->registro() << "pilhas do programa:\n" << janela_->pilhas_do_programa();
    }

    static fs::path projeto() { return casa_->casa() / "loja"; }
    static fs::path agendamentos() { return casa_->dados_uvo() / "agendamentos.json"; }
    static fs::path despejo() { return casa_->raiz() / "despejo.jsonl"; }
    static fs::path links_abertos() { return casa_->raiz() / "links-abertos.txt"; }
    static std::string sessao_js() { return "tela.porId.get(" + std::to_string(aba_) + ")"; }

    // A sessão canalizada do projeto, aberta uma vez e pronta, com uma conversa que cita o artefato.
    static void preparar_sessao() {
        if (aba_) return;
        aba_ = abrir(*janela_, "'claude', 'principal', " + texto_js(projeto().string()));
        ASSERT_NE(aba_, 0u);
        ASSERT_EQ(esperar(*janela_, "const s = " + sessao_js() + "; return s.estado === 'pronta' && s.canal.pronto;"),
                  true);
        ASSERT_EQ(teclar(*janela_, "#capa-campo", std::string("veja https://vastel.com.br/artifacts/plano-q3") + kEnter), "");
        ASSERT_EQ(esperar(*janela_, "const s = " + sessao_js() +
                                                  "; return s.estado === 'pronta' && !!s.sessao && !!s.transcript && "
                                                  "document.getElementById('conversa').innerText.includes('plano-q3');"),
                  true);
    }

    // O ambiente com que a aba rodou o claude (o falso o despeja ao começar), para a ferramenta de
    // console falar com a página como o claude de dentro da sessão fala.
    static OpcoesDeRodar ambiente_da_aba(std::uint32_t aba) {
        std::vector<std::pair<std::string, std::optional<std::string>>> amb;
        esperar_que([&] {
            amb.clear();
            for (const auto& l : despejos(despejo())) {
                const auto& a = l.value("ambiente", Json::object());
                if (a.is_object() && a.value("UVO_ABA", "") == std::to_string(aba))
                    for (const char* k : {"UVO_TOKEN", "UVO_PORTA", "UVO_ABA"}) amb.emplace_back(k, a.value(k, ""));
            }
            return amb.size() == 3;
        });
        EXPECT_EQ(amb.size(), 3u) << "o despejo do falso claude tem o ambiente da aba " << aba;
        amb.emplace_back("XDG_RUNTIME_DIR", casa_->run().string());
        OpcoesDeRodar op;
        op.ambiente = amb;
        return op;
    }

    static CasaTemporaria* casa_;
    static FalsoVastel* vastel_;
    static GravadorHttp* rede_;
    static JanelaReal* janela_;
    static std::uint32_t aba_;
};
CasaTemporaria* PaineisDoServico::casa_ = nullptr;
FalsoVastel* PaineisDoServico::vastel_ = nullptr;
GravadorHttp* PaineisDoServico::rede_ = nullptr;
JanelaReal* PaineisDoServico::janela_ = nullptr;
std::uint32_t PaineisDoServico::aba_ = 0;

TEST_F(PaineisDoServico, ConectorLigadoPelaPaginaArtefatoNaMolduraESaida) {
    preparar_sessao();
    auto& j = *janela_;

    // Página dos conectores: a conta principal liga o conector com e-mail e senha.
    ASSERT_EQ(clicar_contado(j, "#abrir-conectores"), "");
    ASSERT_TRUE(conectores_quietos(j));
    // Desligado, a linha do serviço diz a palavra uma vez, no selo, sem repeti-la ao lado.
    const auto linha = na(j, "const l = document.querySelector(\"#conectores-contas [data-conta='principal'] .conector-vastel\");"
                             "return l.innerText.replace(/\\s+/g, ' ').trim();");
    EXPECT_EQ(linha, Json("Vastel desligado Ligar"));
    // Numa máquina cheia o driver às vezes diz que clicou e o clique não chega: o formulário nunca
    // abriria. A pessoa clicaria de novo.
    ASSERT_EQ(clicar_contado(j, "#conectores-contas [data-conta='principal'] .conector-vastel button"), "");
    ASSERT_TRUE(conectores_quietos(j));
    ASSERT_EQ(teclar(j, "#conectores-contas [data-conta='principal'] form input[type='email']", "ana@exemplo.com"), "")
        << na(j, "return [texto('conectores-contas'), document.getElementById('conectores').hidden];").dump();
    ASSERT_EQ(teclar(j, "#conectores-contas [data-conta='principal'] form input[type='password']", std::string("senha certa") + kEnter), "");
    auto v = esperar(j, "const s = document.querySelector(\"#conectores-contas [data-conta='principal']\");"
                                  "return s && s.querySelector('.conector-aviso') && s.innerText.includes('ligado pelo UVO') "
                                  "? s.innerText : null;");
    ASSERT_TRUE(v.is_string()) << na(j, "return texto('conectores-contas');").dump();
    EXPECT_NE(v.get<std::string>().find("Conector do Vastel ligado nesta conta. Reabra as sessões dela para que vejam o conector."),
              std::string::npos);
    // O conector ficou no .claude.json da conta (pelo `claude mcp` da conta) e o token saiu do falso Vastel.
    auto cj = ler_json(ler_tudo(casa_->casa() / ".claude.json"));
    ASSERT_TRUE(cj && cj->contains("mcpServers") && (*cj)["mcpServers"].contains("teciro")) << ler_tudo(casa_->casa() / ".claude.json");
    EXPECT_EQ((*cj)["mcpServers"]["teciro"].dump().find("senha"), std::string::npos);
    // Ligar entrou no Vastel: o catálogo é refeito (e o que a lista de artefatos guardava do login de
    // antes, esquecido) antes de a pessoa abrir a lista.
    ASSERT_EQ(esperar(j, "return tela.catalogo !== null;"), true);
    ASSERT_EQ(clicar_contado(j, "#conectores-fechar"), "");

    // A lista de artefatos: o citado na conversa, com o título do Vastel. Ela está fechada (o botão
    // alterna), e o clique a abre.
    ASSERT_TRUE(dois_quadros(j));
    ASSERT_EQ(esperar(j, "return document.getElementById('cab-artefatos').getAttribute('aria-pressed') !== 'true';"), true);
    ASSERT_EQ(clicar_contado(j, "#cab-artefatos"), "")
        << na(j, "const b = document.getElementById('cab-artefatos'); const r = b.getBoundingClientRect();"
                 "return {conectores: document.getElementById('conectores')?.hidden, cabeca: document.getElementById('cabeca').hidden,"
                 " botao: [b.hidden, getComputedStyle(b).display, getComputedStyle(b).visibility, r.left, r.top, r.width, r.height],"
                 " no: document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.outerHTML?.slice(0, 200),"
                 " painel: tela.painelLateral ?? null, sel: tela.selecionada?.id ?? null};").dump();
    ASSERT_EQ(esperar(j, "return !document.getElementById('artefatos').hidden;"), true);
    v = item_quieto(j, "#artefatos-lista .artefato-item[data-slug='plano-q3']", "Plano do terceiro trimestre");
    ASSERT_TRUE(v.is_string()) << na(j, "const b = document.querySelector(\"#artefatos-lista .artefato-item[data-slug='plano-q3']\");"
                                        "const r = b?.getBoundingClientRect();"
                                        "return {lista: texto('artefatos-lista'), aberta: !document.getElementById('artefatos').hidden,"
                                        " r: r && [r.left, r.top, r.width, r.height], janela: [innerWidth, innerHeight],"
                                        " no: r && document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.outerHTML?.slice(0, 200)};")
                                      .dump();
    EXPECT_NE(v.get<std::string>().find("v3 · citado aqui"), std::string::npos) << v.dump();
    na(j, "globalThis.__doArtefato = null; window.addEventListener('message', (ev) => {"
          " if (ev.source === document.getElementById('artefato-moldura').contentWindow && ev.data?.teste)"
          " globalThis.__doArtefato = ev.data.teste; }); return true;");
    ASSERT_EQ(clicar_contado(j, "#artefatos-lista .artefato-item[data-slug='plano-q3']"), "");
    v = esperar(j, "const m = document.getElementById('artefato-moldura');"
                             "return !m.hidden && globalThis.__doArtefato ? "
                             "{titulo: texto('artefato-titulo'), versao: texto('artefato-versao'), sandbox: m.getAttribute('sandbox'),"
                             " esquema: m.getAttribute('src').split('/')[0],"
                             " pai: (() => { try { return !!m.contentDocument; } catch { return 'barrado'; } })(),"
                             " artefato: globalThis.__doArtefato} : null;");
    EXPECT_EQ(v, (Json{{"titulo", "Plano do terceiro trimestre"}, {"versao", "v3"}, {"sandbox", "allow-scripts"},
                       {"esquema", "uvo-artefato:"}, {"pai", false},
                       {"artefato", {{"own", "ran"}, {"rede", "barrado"}, {"ponte", "barrado"}, {"janela", "barrado"},
                                     {"armazenamento", "barrado"}}}}))
        << janela_->registro();
    // Nada do artefato chegou à rede.
    EXPECT_EQ(rede_->conexoes(), 0u);

    // Um clique de verdade num link de dentro do artefato: a janela só oferece o link. Um de fora
    // abre no navegador do sistema pelo botão; um de outro artefato do Vastel abre aqui.
    const std::string aviso = "const a = document.getElementById('artefato-aviso'); return a.hidden ? null : a.innerText;";
    ASSERT_EQ(j.entrar_no_quadro("#artefato-moldura"), "");
    ASSERT_EQ(clicar(j, "#fora"), "");
    ASSERT_EQ(j.voltar_ao_topo(), "");
    EXPECT_EQ(esperar(j, aviso), Json("O artefato aponta para https://exemplo.com.br/doc?a=1 Abrir no navegador"));
    EXPECT_FALSE(fs::exists(links_abertos())) << "só o botão abre";
    ASSERT_EQ(clicar_contado(j, "#artefato-aviso button"), "");
    EXPECT_TRUE(esperar_que([&] { return ler_tudo(links_abertos()).ends_with("\n"); }));
    EXPECT_EQ(ler_tudo(links_abertos()), "https://exemplo.com.br/doc?a=1\n");
    ASSERT_EQ(j.entrar_no_quadro("#artefato-moldura"), "");
    ASSERT_EQ(clicar(j, "#outro"), "");
    ASSERT_EQ(j.voltar_ao_topo(), "");
    EXPECT_EQ(esperar(j, aviso), Json("Link para o artefato plano-q3. Abrir aqui"));
    const auto abertos = [&] {
        std::size_t n = 0;
        for (std::size_t p = 0; (p = janela_->registro().find("artefato: plano-q3 v3 no painel", p)) != std::string::npos; ++p) ++n;
        return n;
    };
    const std::size_t antes = abertos();
    ASSERT_EQ(clicar_contado(j, "#artefato-aviso button"), "");
    EXPECT_TRUE(esperar_que([&] { return abertos() > antes; })) << janela_->registro();
    EXPECT_EQ(abertos(), antes + 1) << janela_->registro();
    EXPECT_TRUE(esperar_no_registro(*janela_, "no painel (link do artefato")) << janela_->registro();
    EXPECT_EQ(esperar(j, "return document.getElementById('artefato-aviso').hidden ? texto('artefato-titulo') : null;"),
              Json("Plano do terceiro trimestre"));

    // Sair: Desligar revoga o token; o artefato não abre mais e o aviso leva às Configurações.
    ASSERT_EQ(clicar_contado(j, "#abrir-conectores"), "");
    ASSERT_TRUE(conectores_quietos(j));
    ASSERT_EQ(clicar_contado(j, "#conectores-contas [data-conta='principal'] .conector-vastel button.perigo"), "");
    v = esperar(j, "const a = document.querySelector(\"#conectores-contas [data-conta='principal'] .conector-aviso\");"
                             "return a && !a.innerText.includes('ligado nesta') ? a.innerText : null;");
    EXPECT_EQ(v, Json("Conector desligado e token revogado."));
    bool revogado = false;
    for (const auto& t : vastel_->tokens())
        if (t.value("nome", "").starts_with("UVO MCP")) revogado = t.value("revogado", false);
    EXPECT_TRUE(revogado) << vastel_->tokens().dump();
    // Desligar saiu do Vastel: o catálogo e a lista aberta são relidos antes do clique.
    ASSERT_EQ(esperar(j, "return tela.catalogo !== null && "
                         "!!document.querySelector(\"#artefatos-lista .artefato-item[data-slug='plano-q3']\");"), true);
    ASSERT_EQ(clicar_contado(j, "#conectores-fechar"), "");
    ASSERT_TRUE(item_quieto(j, "#artefatos-lista .artefato-item[data-slug='plano-q3']").is_string());
    ASSERT_EQ(clicar_contado(j, "#artefatos-lista .artefato-item[data-slug='plano-q3']"), "");
    v = esperar(j, "const a = texto('artefato-aviso'); return a.startsWith('Não deu para abrir') ? a : null;");
    EXPECT_EQ(v, Json("Não deu para abrir: o UVO não entrou no Vastel: entre em Configurações → Vastel para ver artefatos "
                      "aqui Abrir Configurações Abrir no navegador"));
}

TEST_F(PaineisDoServico, RotinaDoFormularioDisparaNoMinutoEAFerramentaAgenda) {
    preparar_sessao();
    auto& j = *janela_;
    ASSERT_EQ(clicar(j, "#cab-agendar"), "");
    ASSERT_EQ(esperar(j, "return !document.getElementById('agenda').hidden;"), true);
    ASSERT_EQ(teclar(j, "#agenda-pedido", "rodar a rotina do teste"), "");

    // A página fala português do Brasil mesmo com o sistema em LC_ALL=C: os campos de data seguem
    // dia/mês/ano, como a frase da prévia. O último dia digitado nessa ordem (dia 22, que não
    // caberia no mês) vira a data certa.
    auto idioma = na(j, "return [navigator.language, navigator.languages.join(), "
                        "Intl.DateTimeFormat().resolvedOptions().locale].map((t) => t.toLowerCase());");
    EXPECT_EQ(idioma, Json::parse(R"(["pt-br","pt-br","pt-br"])"));
    ASSERT_EQ(teclar(j, "#agenda-ate", "22/12/2099"), "");
    auto ate = esperar(j, "const c = document.getElementById('agenda-ate');"
                          "return c.value === '2099-12-22' && texto('agenda-frase').includes(' e até 22/12: ') ? true : null;", 20s);
    EXPECT_EQ(ate, true) << na(j, "return [document.getElementById('agenda-ate').value, texto('agenda-frase')];").dump();
    {
        auto png = j.captura();
        fs::create_directories(fs::path(UVO_BINARIOS) / "capturas");
        std::ofstream(fs::path(UVO_BINARIOS) / "capturas" / "servico-data-da-rotina.png", std::ios::binary) << png;
    }

    ASSERT_EQ(clicar(j, "#agenda-quando option[value='umaVez']"), "");
    // Um minuto que começa entre 30 e 90 s daqui, na hora local: folga para digitar e salvar numa
    // máquina ocupada antes que ele passe.
    auto v = j.executar("const d = new Date(Date.now() + 90000); "
                        "return [d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes(), "
                        "d.getDate() === new Date().getDate()];");
    ASSERT_TRUE(v.is_array()) << v.dump();
    const int ano = v[0], mes = v[1], dia = v[2], hora = v[3], minuto = v[4];
    const bool hoje = v[5];
    // O campo de data e hora recebe o texto como aparece nele, na ordem do idioma da página
    // (dia/mês/ano, hora de 0 a 23:minuto). O motor só passa à parte seguinte do campo no
    // separador: os dígitos seguidos recomeçariam o dia.
    ASSERT_EQ(teclar(j, "#agenda-data-hora", dois(dia) + "/" + dois(mes) + "/" + std::to_string(ano) + ", " + dois(hora) + ":" +
                                                 dois(minuto)), "");
    v = esperar(j, "return document.getElementById('agenda-frase').innerText.startsWith('Roda uma vez') && "
                             "!document.getElementById('agenda-salvar').disabled ? texto('agenda-frase') : null;", 20s);
    ASSERT_TRUE(v.is_string()) << na(j, "return [texto('agenda-frase'), "
                                                      "document.getElementById('agenda-data-hora').value];").dump();
    EXPECT_EQ(v, Json(std::string("Roda uma vez, ") + (hoje ? "hoje " : "amanhã ") + dois(hora) + ":" + dois(minuto) + "."));
    ASSERT_EQ(clicar(j, "#agenda-salvar"), "");
    ASSERT_TRUE(esperar(j, "return document.querySelector('#agenda-lista .rotina') ? true : null;").is_boolean());
    // O arquivo das rotinas tem a rotina criada pelo painel.
    const fs::path arquivo = agendamentos();
    ASSERT_TRUE(esperar_que([&] { return ler_tudo(arquivo).find("rodar a rotina do teste") != std::string::npos; }));

    // Na hora, o pedido vai à conversa com o cabeçalho, e o falso claude o grava no transcript.
    const std::string transcript = na(j, "return " + sessao_js() + ".transcript;").get<std::string>();
    EXPECT_TRUE(esperar_que([&] {
        return ler_tudo(transcript).find("[Rotina agendada no UVO · execução 1 · execução única]") != std::string::npos;
    }, 180s)) << ler_tudo(transcript);
    EXPECT_TRUE(esperar_que([&] { return ler_tudo(arquivo).find("rodar a rotina do teste") == std::string::npos; }))
        << "a rotina de uma vez sai do arquivo depois de rodar: " << ler_tudo(arquivo);

    // A ferramenta de console com o ambiente da sessão: cria, lista e cancela; as respostas vêm da página
    // (o revezamento que desiste daria outro texto).
    const OpcoesDeRodar op = ambiente_da_aba(aba_);
    ASSERT_FALSE(HasFailure());
    auto criar = rodar(ferramenta, {"agendar", "--quando", "cada 30m", "--vezes", "2", "--pedido", "revisar o PR"}, op);
    EXPECT_EQ(criar.codigo, std::optional<int>(0)) << criar.saida << criar.erro;
    // O número segue o das rotinas já criadas nesta janela (o teste do encerrar pode ter vindo antes).
    // Depois das 23:30 a próxima execução cai em amanhã.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(criar.saida, m, std::regex(R"(Agendado \((r\d+)\): a cada 30 min; próxima execução (hoje|amanhã) )")))
        << criar.saida;
    const std::string id = m[1];
    EXPECT_NE(ler_tudo(arquivo).find("revisar o PR"), std::string::npos);
    auto listar = rodar(ferramenta, {"agendar", "--listar"}, op);
    EXPECT_EQ(listar.codigo, std::optional<int>(0)) << listar.erro;
    EXPECT_NE(listar.saida.find(id + ": a cada 30 min;"), std::string::npos) << listar.saida;
    EXPECT_NE(listar.saida.find("; feitas: 0. Pedido: revisar o PR"), std::string::npos) << listar.saida;
    EXPECT_NE(esperar(j, "return document.getElementById('agenda-lista').innerText.includes('" + id + " · criada pelo claude');"),
              Json(nullptr));
    auto cancelar = rodar(ferramenta, {"agendar", "--cancelar", id}, op);
    EXPECT_EQ(cancelar.codigo, std::optional<int>(0)) << cancelar.erro;
    EXPECT_NE(cancelar.saida.find("Rotina " + id + " cancelada."), std::string::npos) << cancelar.saida;
    EXPECT_TRUE(esperar_que([&] { return ler_tudo(arquivo).find("revisar o PR") == std::string::npos; })) << ler_tudo(arquivo);
    auto outra = rodar(ferramenta, {"agendar", "--cancelar", id}, op);
    EXPECT_NE(outra.codigo, std::optional<int>(0));
    EXPECT_NE((outra.saida + outra.erro).find("não há rotina " + id + " nesta conversa: veja as daqui com --listar"), std::string::npos)
        << outra.saida << outra.erro;
}

// O claude agenda uma rotina de dentro da sessão (a ferramenta de console); a pessoa clica Encerrar
// no cabeçalho e, na barra que pergunta pela rotina, o sim: a sessão fecha, a rotina sai do arquivo
// e a página não registra erro nenhum.
TEST_F(PaineisDoServico, EncerrarComRotinaPeloSimDaBarraCancelaARotina) {
    auto& j = *janela_;
    const auto aba = abrir(j, "'claude', 'principal', " + texto_js(projeto().string()));
    ASSERT_NE(aba, 0u);
    const std::string s = "porId(" + std::to_string(aba) + ")";
    ASSERT_EQ(esperar(j, "const s = " + s + "; return s.estado === 'pronta' && s.canal.pronto && tela.selecionada === s;"),
              true);
    const OpcoesDeRodar op = ambiente_da_aba(aba);
    ASSERT_FALSE(HasFailure());
    auto criar = rodar(ferramenta, {"agendar", "--quando", "cada 45m", "--vezes", "3", "--pedido", "conferir o deploy da loja"}, op);
    ASSERT_EQ(criar.codigo, std::optional<int>(0)) << criar.saida << criar.erro;
    ASSERT_NE(criar.saida.find("Agendado (r"), std::string::npos) << criar.saida;
    ASSERT_TRUE(esperar_que([&] { return ler_tudo(agendamentos()).find("conferir o deploy da loja") != std::string::npos; }))
        << ler_tudo(agendamentos());
    // O cabeçalho desta sessão mostra a rotina, como a pessoa a vê antes de encerrar.
    ASSERT_TRUE(esperar(j, "return tela.selecionada === " + s + " && texto('cab-agendar').startsWith('Agendado · ');")
                    .is_boolean())
        << na(j, "return texto('cab-agendar');").dump();

    ASSERT_EQ(esperar_cabecalho_assentado(j), true);
    const auto registro_antes = j.registro().size();
    ASSERT_EQ(clicar_contado(j, "#cab-encerrar"), "");
    auto v = esperar(j, "return !document.getElementById('confirmar').hidden && "
                        "!document.getElementById('confirmar-sim').hidden ? "
                        "[texto('confirmar-texto'), texto('confirmar-sim'), texto('confirmar-nao')] : null;");
    ASSERT_TRUE(v.is_array()) << v.dump();
    EXPECT_NE(v[0].get<std::string>().find(" tem uma rotina agendada"), std::string::npos) << v.dump();
    EXPECT_EQ(v[1], Json("Encerrar e cancelar a rotina"));
    EXPECT_EQ(v[2], Json("Encerrar e manter a rotina"));
    ASSERT_EQ(clicar_contado(j, "#confirmar-sim"), "");

    // A sessão sai da lista (o processo dela acabou) e a barra some.
    EXPECT_EQ(esperar(j, "return !" + s + " && document.getElementById('confirmar').hidden;"), true)
        << na(j, "const s = " + s + "; return s ? [s.estado, s.fechando, s.viva] : 'fora';").dump();
    EXPECT_TRUE(esperar_que([&] { return ler_tudo(agendamentos()).find("conferir o deploy da loja") == std::string::npos; }))
        << "a rotina cancelada sai do arquivo: " << ler_tudo(agendamentos());
    std::string registro;
    EXPECT_TRUE(esperar_que([&] {
        registro = j.registro().substr(registro_antes);
        return registro.find(" cancelada: a sessão foi encerrada") != std::string::npos &&
               registro.find("aba " + std::to_string(aba) + " terminou") != std::string::npos;
    })) << registro;
    // Nenhum erro não tratado da página (vai ao registro como "erro: <mensagem> @ <arquivo>:<linha>"
    // ou "erro: promessa: ..."), nem o ReferenceError de um nome sem import.
    EXPECT_FALSE(std::regex_search(registro, std::regex(R"( erro: (promessa: |.* @ ))"))) << registro;
    EXPECT_EQ(registro.find("Error"), std::string::npos) << registro;
    EXPECT_EQ(na(j, "return String(tela.ultimoErro ?? '').includes('Error');"), false);
}

// Entrar e sair do Vastel nas Configurações: o seletor de nova sessão e a lista de artefatos aberta
// passam a ver os projetos (e deixam de ver) sem o Recarregar.
TEST_F(PaineisDoServico, EntrarESairNasConfiguracoesRefazCatalogoEArtefatos) {
    preparar_sessao();
    auto& j = *janela_;
    const std::string sem_login = "Clones desta máquina. Para ver os projetos do Vastel, entre em Configurações (Ctrl+,).";
    const std::string com_login = "1 repositório em 1 projeto do Vastel · 1 clonado nesta máquina";
    // O rodapé do seletor aberto pelo botão; o Esc no filtro o fecha.
    auto rodape_do_seletor = [&](const std::string& esperado) {
        EXPECT_EQ(clicar(j, "#nova-sessao"), "");
        auto v = esperar(j, "const t = texto('qp-rodape'); return t.startsWith(" + texto_js(esperado) + ") ? t : null;");
        EXPECT_TRUE(v.is_string()) << na(j, "return texto('qp-rodape');").dump();
        EXPECT_EQ(teclar(j, "#qp-filtro", kEscape), "");
        EXPECT_EQ(esperar(j, "return document.getElementById('qp').hidden;"), true);
    };
    auto projeto_nos_artefatos = [&](bool logado) {
        const std::string condicao = logado
            ? "t.toLowerCase().includes('do projeto loja') && t.includes('Os artefatos do projeto já estão acima, nesta conversa.')"
            : "t.includes('Entre no Vastel em Configurações para ver os artefatos do projeto.')";
        auto v = esperar(j, "const t = texto('artefatos-lista'); return !document.getElementById('artefatos').hidden && " +
                                condicao + ";");
        EXPECT_EQ(v, true) << na(j, "return texto('artefatos-lista');").dump();
    };

    auto entrar = [&] {
        ASSERT_EQ(clicar(j, "#abrir-config"), "");
        ASSERT_EQ(teclar(j, "#config-vastel-conteudo input[type='email']", "ana@exemplo.com"), "");
        ASSERT_EQ(teclar(j, "#config-vastel-conteudo input[type='password']", std::string("senha certa") + kEnter), "");
        auto v = esperar(j, "return texto('config-vastel-conteudo').includes('conectado');");
        ASSERT_EQ(v, true) << na(j, "return [texto('config-vastel-conteudo'), texto('config-vastel-erro')];").dump();
        // O Esc de uma pessoa, na janela com o foco, ainda fecha as Configurações: o foco ficou nelas
        // quando o formulário deu lugar ao login.
        ASSERT_EQ(esperar(j, "const f = document.activeElement; return !!f && f !== document.body && "
                             "document.getElementById('config').contains(f);"),
                  true)
            << na(j, "const f = document.activeElement; return f ? f.tagName + '#' + f.id + '.' + f.className : null;").dump();
        ASSERT_EQ(j.xdotool({"search", "--sync", "--onlyvisible", "--name", "^UVO$", "windowfocus", "--sync"}), "");
        ASSERT_EQ(j.xdotool({"key", "Escape"}), "");
        EXPECT_EQ(esperar(j, "return document.getElementById('config').hidden;"), true);
        if (!janela_->executar("return document.getElementById('config').hidden;").get<bool>()) {
            ASSERT_EQ(clicar(j, "#config .config-fechar"), "");
        }
    };
    auto sair = [&] {
        ASSERT_EQ(clicar(j, "#abrir-config"), "");
        ASSERT_EQ(esperar(j, "return !!document.querySelector('#config-vastel-conteudo button');"), true);
        // A seção do Vastel se redesenha quando a página abre: o clique que cair na troca se repete.
        ASSERT_EQ(clicar_contado(j, "#config-vastel-conteudo button"), "");
        auto v = esperar(j, "return !!document.querySelector(\"#config-vastel-conteudo input[type='email']\") ? texto('config-vastel-erro') : null;");
        EXPECT_TRUE(v.is_string() && v.get<std::string>().starts_with("Você saiu")) << v.dump();
        ASSERT_EQ(clicar(j, "#config .config-fechar"), "");
    };

    ASSERT_EQ(clicar(j, "#cab-artefatos"), "");
    projeto_nos_artefatos(false);
    rodape_do_seletor(sem_login);

    // Entrar e sair pelas Configurações, com a lista de artefatos aberta atrás.
    ASSERT_NO_FATAL_FAILURE(entrar());
    projeto_nos_artefatos(true);
    rodape_do_seletor(com_login);
    ASSERT_NO_FATAL_FAILURE(sair());
    projeto_nos_artefatos(false);
    rodape_do_seletor(sem_login);

    // Com a lista fechada: ao abrir, ela mostra o login de agora, não o que leu antes.
    ASSERT_EQ(clicar(j, "#cab-artefatos"), "");
    ASSERT_NO_FATAL_FAILURE(entrar());
    ASSERT_EQ(clicar(j, "#cab-artefatos"), "");
    projeto_nos_artefatos(true);
    ASSERT_EQ(clicar(j, "#cab-artefatos"), "");
    ASSERT_NO_FATAL_FAILURE(sair());
    ASSERT_EQ(clicar(j, "#cab-artefatos"), "");
    projeto_nos_artefatos(false);
    ASSERT_EQ(clicar(j, "#cab-artefatos"), "");
}
