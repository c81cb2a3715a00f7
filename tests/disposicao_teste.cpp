// A disposição da janela de verdade (Xvfb + WebKitWebDriver), com o falso claude e o falso Vastel,
// só pelos controles de uma pessoa: o artefato sem cores próprias legível na moldura (e o que tem
// as suas cores, com elas); a conversa e o composer inteiros a 900×560 e a 1100×700 com cada par de
// painéis do lado aberto pelos botões; Ctrl+' com o seletor de sessão nova aberto não tira as teclas
// dele; o terminal do login aberto com o painel de artefato à mostra começa com as colunas do
// lugar em que aparece, 80 pelo menos quando a janela comporta; com Agendar e o painel de terminal
// abertos numa janela estreita, o composer fica à vista; e as ações de um pedido não quebram numa
// conversa estreita. As capturas ficam em <build>/capturas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <fstream>
#include <regex>

#include "apoio/falso_vastel.hpp"
#include "apoio/janela_real.hpp"
#include "apoio/pagina.hpp"
#include "apoio/pasta_temporaria.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path capturas = fs::path(UVO_BINARIOS) / "capturas";

// Luminância relativa e contraste (a razão das diretrizes de acessibilidade).
double luminancia(const std::array<int, 3>& c) {
    auto canal = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * canal(c[0]) + 0.7152 * canal(c[1]) + 0.0722 * canal(c[2]);
}
double contraste(const std::array<int, 3>& a, const std::array<int, 3>& b) {
    const double la = luminancia(a), lb = luminancia(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// O fundo de uma região da captura (a cor que mais aparece) e quantos pixels dela contrastam com ele
// a pelo menos 4,5:1 (o miolo das letras), e o maior contraste achado.
struct Leitura {
    std::array<int, 3> fundo{};
    std::size_t legiveis = 0;
    double maior = 1;
};
Leitura ler_regiao(const Imagem& img, int x, int y, int largura, int altura) {
    Leitura r;
    r.fundo = cores_da_regiao(img, x, y, largura, altura).dominante;
    for (int j = std::max(0, y); j < std::min<int>(int(img.altura), y + altura); ++j)
        for (int i = std::max(0, x); i < std::min<int>(int(img.largura), x + largura); ++i) {
            const std::uint8_t* p = &img.rgb[(std::size_t(j) * img.largura + std::size_t(i)) * 3];
            const double c = contraste(r.fundo, {p[0], p[1], p[2]});
            r.maior = std::max(r.maior, c);
            if (c >= 4.5) ++r.legiveis;
        }
    return r;
}

std::string artefato_html(const std::string& cabeca, const std::string& titulo) {
    return "<!DOCTYPE html><html><head><title>a</title>" + cabeca + "</head><body>"
           "<h1 style=\"font-size:44px\">" + titulo + "</h1>"
           "<p style=\"font-size:20px\">Um parágrafo comum do artefato, para ler.</p></body></html>";
}

// Os painéis do lado: o botão que a pessoa usa e o que diz que ele está aberto.
struct Painel {
    std::string nome;   // id do painel
    std::string botao;  // botão do cabeçalho; vazio para o de artefato (abre pela lista)
};
const std::vector<Painel> kPaineis = {
    {"artefato", ""}, {"agentes", "#cab-agentes"}, {"agenda", "#cab-agendar"}, {"artefatos", "#cab-artefatos"}};

std::string aberto_js(const std::string& nome) {
    if (nome == "artefato") return "!document.getElementById('artefato').hidden";
    const std::string botao = nome == "agentes" ? "cab-agentes" : nome == "agenda" ? "cab-agendar" : "cab-artefatos";
    return "document.getElementById('" + botao + "').getAttribute('aria-pressed') === 'true'";
}
std::string visivel_js(const std::string& nome) {
    return "(() => { const e = document.getElementById('" + nome + "'); const r = e.getBoundingClientRect();"
           " return !e.hidden && r.width > 0 && r.height > 0; })()";
}

// A conversa e o composer com a largura que têm: a conversa a partir de 240 px, cada controle à vista
// da barra do composer dentro da caixa dele, cada painel do lado à vista dentro da janela.
const std::string kInteiros = R"(
  const ruins = [];
  const conversa = document.getElementById('conversa').getBoundingClientRect();
  if (conversa.width < 240) ruins.push(['conversa', Math.round(conversa.width)]);
  const caixa = document.querySelector('.capa-caixa').getBoundingClientRect();
  if (caixa.width < 150) ruins.push(['composer', Math.round(caixa.width)]);
  for (const e of document.querySelectorAll('.capa-barra > *')) {
    if (e.hidden || getComputedStyle(e).display === 'none' || e.classList.contains('capa-status')) continue;
    const r = e.getBoundingClientRect();
    if (r.left < caixa.left - 0.5 || r.right > caixa.right + 0.5 || r.top < caixa.top - 0.5 || r.bottom > caixa.bottom + 0.5
        || r.width < 16 || (e.tagName === 'BUTTON' && e.scrollWidth > e.clientWidth + 1))
      ruins.push([e.id, Math.round(r.left), Math.round(r.right), Math.round(caixa.left), Math.round(caixa.right)]);
  }
  for (const id of ['artefato', 'agentes', 'agenda', 'artefatos']) {
    const e = document.getElementById(id);
    const r = e.getBoundingClientRect();
    if (e.hidden || r.width === 0) continue;
    if (r.right > innerWidth + 0.5 || r.width < 240) ruins.push([id, Math.round(r.left), Math.round(r.width)]);
  }
  return ruins.length ? {erro: JSON.stringify(ruins)} : true;
)";

}  // namespace

class Disposicao : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        casa_ = new CasaTemporaria;
        vastel_ = new FalsoVastel;
        Json artefatos = Json::object();
        auto artefato = [&](const std::string& slug, const std::string& titulo, const std::string& html) {
            artefatos[slug] = Json{{"title", titulo},
                                   {"url", "https://vastel.com.br/artifacts/" + slug},
                                   {"version", 1},
                                   {"project", "loja"},
                                   {"html", html}};
        };
        artefato("sem-cores", "Sem cores", artefato_html("", "Texto sem cores"));
        artefato("escuro", "Escuro", artefato_html("<style>html, body { background: #102030; color: #f0e8d8; }</style>",
                                                   "Texto claro no escuro"));
        artefato("esquema-escuro", "Esquema escuro",
                 artefato_html("<meta name=\"color-scheme\" content=\"dark\">", "Texto do esquema escuro"));
        vastel_->configurar(Json{{"artefatos", artefatos},
                                 {"projetos", Json::array({Json{{"slug", "loja"}, {"name", "Loja"}, {"enabled", true}}})},
                                 {"repositorios", Json::array({Json{{"slug", "loja-web"}, {"name", "Loja Web"},
                                                                    {"gitUrl", "https://git.exemplo.com/time/loja.git"}}})},
                                 {"membros", Json{{"loja", Json::array({"loja-web"})}}}});
        fs::create_directories(projeto());
        // A pasta da sessão é um clone do repositório do projeto: a lista mostra os artefatos dele.
        gravar(projeto() / ".git" / "config", "[remote \"origin\"]\n\turl = https://git.exemplo.com/time/loja.git\n");
        gravar(casa_->casa() / ".claude.json",
               escrever_compacto(Json{{"projects", {{projeto().string(), {{"hasTrustDialogAccepted", true}}},
                                                    {casa_->casa().string(), {{"hasTrustDialogAccepted", true}}}}}}));
        OpcoesDaJanela o;
        o.programa = programa;
        o.casa = casa_;
        o.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()},
                      {"UVO_P3_VASTEL_API", vastel_->url()},
                      {"UVO_P3_RAIZES", casa_->casa().string()},
                      {"LC_ALL", "C"}};
        janela_ = abrir_janela_pronta(o);
    }
    static void TearDownTestSuite() {
        if (janela_) janela_->fechar();
        delete janela_;
        janela_ = nullptr;
        delete vastel_;
        vastel_ = nullptr;
        delete casa_;
        casa_ = nullptr;
        aba_ = 0;
        logado_ = false;
    }
    void SetUp() override {
        ASSERT_TRUE(janela_->pronta()) << janela_->erro();
        ASSERT_EQ(janela_->redimensionar(1360, 860), "");
        ASSERT_EQ(esperar_na_pagina(*janela_, "return innerWidth === 1360 && innerHeight === 860;"), true);
        ASSERT_NO_FATAL_FAILURE(preparar());
        ASSERT_NO_FATAL_FAILURE(fechar_os_paineis());
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "registro do programa:\n" << janela_->registro();
    }

    static fs::path projeto() { return casa_->casa() / "loja"; }

    // Entra no Vastel pelas Configurações (uma vez) e abre a sessão do projeto, sem mensagem ainda:
    // o composer mostra os seletores da conversa nova, a barra mais larga dele.
    static void preparar() {
        auto& j = *janela_;
        if (!logado_) {
            ASSERT_EQ(clicar(j, "#abrir-config"), "");
            ASSERT_EQ(teclar(j, "#config-vastel-conteudo input[type='email']", "ana@exemplo.com"), "");
            ASSERT_EQ(teclar(j, "#config-vastel-conteudo input[type='password']", std::string("senha certa") + kEnter), "");
            ASSERT_EQ(esperar_na_pagina(j, "return document.getElementById('config-vastel-conteudo').innerText.includes('conectado');"),
                      true);
            ASSERT_EQ(clicar(j, "#config .config-fechar"), "");
            ASSERT_EQ(esperar_na_pagina(j, "return document.getElementById('config').hidden && tela.catalogo !== null;"), true);
            logado_ = true;
        }
        if (!aba_) {
            aba_ = abrir(j, "'claude', 'principal', " + texto_js(projeto().string()));
            ASSERT_NE(aba_, 0u);
        }
        const std::string s = "porId(" + std::to_string(aba_) + ")";
        // Preparação, não o passo sob teste: a sessão do projeto volta à frente se outra ficou lá.
        na_pagina(j, "if (tela.selecionada !== " + s + ") T.abertura.mostrar_sessao(" + s + "); return true;");
        ASSERT_EQ(esperar_na_pagina(j, "const s = " + s + "; return tela.selecionada === s && s.estado === 'pronta' && "
                                       "s.canal.pronto && !document.getElementById('capa').hidden;"),
                  true);
    }

    // Dois quadros da página: o que um clique já atendido pediu para desenhar está na tela.
    static bool dois_quadros(JanelaReal& j) {
        return j.executar_assincrono("const cb = arguments[arguments.length - 1];"
                                     "requestAnimationFrame(() => requestAnimationFrame(() => cb(true)));") == Json(true);
    }

    // Fecha um painel pelo botão dele (o de artefato pelo Fechar). Um painel que cedeu o lugar volta
    // à vista no primeiro clique e fecha no segundo.
    static void fechar(const std::string& nome) {
        auto& j = *janela_;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(dois_quadros(j));
            if (na_pagina(j, "return " + aberto_js(nome) + ";") != Json(true)) return;
            if (nome == "artefato") {
                if (na_pagina(j, "return " + visivel_js("artefato") + ";") == Json(true)) {
                    ASSERT_EQ(clicar_contado(j, "#artefato-fechar"), "");
                    continue;
                }
                // Cedeu o lugar: quem está na frente fecha primeiro.
                for (const auto& p : kPaineis)
                    if (!p.botao.empty() && na_pagina(j, "return " + visivel_js(p.nome) + ";") == Json(true)) fechar(p.nome);
                continue;
            }
            const auto botao = std::find_if(kPaineis.begin(), kPaineis.end(), [&](const Painel& p) { return p.nome == nome; })->botao;
            ASSERT_EQ(clicar_contado(j, botao), "");
        }
        ASSERT_TRUE(dois_quadros(j));
        ASSERT_NE(na_pagina(j, "return " + aberto_js(nome) + ";"), Json(true)) << nome;
    }
    static void fechar_os_paineis() {
        for (const auto& p : kPaineis) ASSERT_NO_FATAL_FAILURE(fechar(p.nome));
    }

    // O item da lista de artefatos à vista e parado por um instante, como o da pessoa que lê antes
    // de clicar.
    static bool item_quieto(const std::string& css) {
        return esperar_na_pagina(*janela_, "const b = document.querySelector(" + texto_js(css) + ");"
                                           "const r = b?.getBoundingClientRect();"
                                           "const no = r && document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
                                           "if (!no || !b.contains(no)) return null;"
                                           "if (globalThis.__item !== b) { globalThis.__item = b; globalThis.__itemDesde = performance.now(); }"
                                           "return performance.now() - globalThis.__itemDesde > 400;") == Json(true);
    }

    // Abre o artefato pela lista (aberta pelo botão, quando fechada) e espera a moldura carregar.
    static void abrir_artefato(const std::string& slug) {
        auto& j = *janela_;
        if (na_pagina(j, "return " + visivel_js("artefatos") + ";") != Json(true)) {
            ASSERT_EQ(clicar_contado(j, "#cab-artefatos"), "");
            ASSERT_EQ(esperar_na_pagina(j, "return " + visivel_js("artefatos") + ";"), true);
        }
        const std::string item = "#artefatos-lista .artefato-item[data-slug='" + slug + "']";
        ASSERT_TRUE(item_quieto(item)) << na_pagina(j, "return document.getElementById('artefatos-lista').innerText;").dump();
        ASSERT_EQ(clicar_contado(j, item), "");
        ASSERT_EQ(esperar_na_pagina(j, "const m = document.getElementById('artefato-moldura');"
                                       "return !m.hidden && m.getAttribute('src')?.startsWith('uvo-artefato:') && "
                                       "document.getElementById('artefato-aviso').hidden;"),
                  true)
            << na_pagina(j, "return document.getElementById('artefato-aviso').innerText;").dump();
        // O documento do artefato terminou de carregar, com as fontes.
        ASSERT_EQ(j.entrar_no_quadro("#artefato-moldura"), "");
        Json v;
        esperar_que([&] {
            v = j.executar("return document.readyState === 'complete' && document.fonts.status === 'loaded' && "
                           "!!document.querySelector('h1');");
            return v == Json(true);
        });
        ASSERT_EQ(j.voltar_ao_topo(), "");
        ASSERT_EQ(v, true) << v.dump();
        ASSERT_TRUE(dois_quadros(j));
    }

    // Abre um painel pelo que a pessoa clica.
    static void abrir_painel(const std::string& nome) {
        auto& j = *janela_;
        if (nome == "artefato") return abrir_artefato("sem-cores");
        // Já aberto à vista, nada a clicar; aberto mas sem lugar, o clique o traz de volta.
        if (na_pagina(j, "return " + aberto_js(nome) + " && " + visivel_js(nome) + ";") == Json(true)) return;
        const auto botao = std::find_if(kPaineis.begin(), kPaineis.end(), [&](const Painel& p) { return p.nome == nome; })->botao;
        ASSERT_EQ(clicar_contado(j, botao), "");
        ASSERT_EQ(esperar_na_pagina(j, "return " + aberto_js(nome) + " && " + visivel_js(nome) + ";"), true) << nome;
    }

    static void guardar(const std::string& nome) {
        auto png = janela_->captura();
        fs::create_directories(capturas);
        std::ofstream(capturas / nome, std::ios::binary) << png;
    }

    static CasaTemporaria* casa_;
    static FalsoVastel* vastel_;
    static JanelaReal* janela_;
    static std::uint32_t aba_;
    static bool logado_;
};
CasaTemporaria* Disposicao::casa_ = nullptr;
FalsoVastel* Disposicao::vastel_ = nullptr;
JanelaReal* Disposicao::janela_ = nullptr;
std::uint32_t Disposicao::aba_ = 0;
bool Disposicao::logado_ = false;

// Um artefato que não escolhe cores tem a tela de uma página comum (fundo claro, texto escuro),
// não o tema escuro da janela; um que escolhe as suas fica com elas; um que se declara escuro, sem
// cores, fica legível também. Medido nos pixels da moldura na captura da janela.
TEST_F(Disposicao, ArtefatoSemCoresLegivelEOQueTemCoresFicaComElas) {
    auto& j = *janela_;
    struct Caso {
        std::string slug;
        std::optional<std::array<int, 3>> fundo;  // o fundo que o artefato escolheu
        bool claro;                               // sem escolha: a tela de uma página comum
    };
    for (const Caso& c : {Caso{"sem-cores", std::nullopt, true}, Caso{"escuro", std::array<int, 3>{0x10, 0x20, 0x30}, false},
                          Caso{"esquema-escuro", std::nullopt, false}}) {
        ASSERT_NO_FATAL_FAILURE(abrir_artefato(c.slug)) << c.slug;
        auto r = na_pagina(j, "const r = document.getElementById('artefato-moldura').getBoundingClientRect();"
                              "return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height), devicePixelRatio];");
        ASSERT_TRUE(r.is_array()) << r.dump();
        ASSERT_EQ(r[4], Json(1)) << r.dump();
        const auto img = ler_png(j.captura());
        ASSERT_TRUE(img);
        // A metade de cima da moldura, longe das bordas: o título e o parágrafo.
        const int x = r[0].get<int>() + 4, y = r[1].get<int>() + 4, l = r[2].get<int>() - 8, a = std::min(r[3].get<int>() / 2, 240);
        const Leitura lida = ler_regiao(*img, x, y, l, a);
        const std::string como = c.slug + ": fundo " + std::to_string(lida.fundo[0]) + "," + std::to_string(lida.fundo[1]) + "," +
                                 std::to_string(lida.fundo[2]) + ", maior contraste " + std::to_string(lida.maior) + ", " +
                                 std::to_string(lida.legiveis) + " pixels legíveis";
        EXPECT_GE(lida.maior, 4.5) << como;
        EXPECT_GE(lida.legiveis, 300u) << como;
        if (c.claro) {
            EXPECT_GT(luminancia(lida.fundo), 0.8) << como;
        }
        if (c.fundo) {
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(lida.fundo[k], (*c.fundo)[k], 2) << como;
        }
        if (c.slug == "sem-cores") guardar("disposicao-artefato-sem-cores.png");
    }
    ASSERT_NO_FATAL_FAILURE(fechar_os_paineis());
}

// Numa janela estreita, cada par de painéis do lado aberto pelos botões deixa a conversa legível e os
// botões do composer dentro dele; o painel aberto por último fica à vista.
TEST_F(Disposicao, CadaParDePaineisDeixaAConversaEOComposerInteiros) {
    auto& j = *janela_;
    for (auto [l, h] : {std::pair{900, 560}, std::pair{1100, 700}}) {
        ASSERT_EQ(j.redimensionar(l, h), "");
        ASSERT_EQ(esperar_na_pagina(j, "return innerWidth === " + std::to_string(l) + " && innerHeight === " + std::to_string(h) + ";"),
                  true);
        const std::string tam = std::to_string(l) + "x" + std::to_string(h);
        for (std::size_t a = 0; a < kPaineis.size(); ++a)
            for (std::size_t b = 0; b < kPaineis.size(); ++b) {
                if (a == b) continue;
                // Cada par uma vez em cada largura, numa ordem em uma e na outra ordem na outra.
                if ((l == 900) != (a < b)) continue;
                const auto& pa = kPaineis[a].nome;
                const auto& pb = kPaineis[b].nome;
                const std::string caso = tam + " " + pa + " e depois " + pb;
                ASSERT_NO_FATAL_FAILURE(abrir_painel(pa)) << caso;
                // O artefato abre pela lista: sem ela no par, a lista fecha antes do segundo.
                if (pa == "artefato" && pb != "artefatos") {
                    ASSERT_NO_FATAL_FAILURE(fechar("artefatos")) << caso;
                }
                ASSERT_NO_FATAL_FAILURE(abrir_painel(pb)) << caso;
                if (pb == "artefato" && pa != "artefatos") {
                    ASSERT_NO_FATAL_FAILURE(fechar("artefatos")) << caso;
                }
                ASSERT_TRUE(dois_quadros(j));
                auto v = esperar_na_pagina(j, kInteiros, 10s);
                EXPECT_EQ(v, true) << caso << ": " << v.dump();
                EXPECT_EQ(na_pagina(j, "return " + aberto_js(pa) + ";"), true) << caso << ": o primeiro segue aberto";
                EXPECT_EQ(na_pagina(j, "return " + visivel_js(pb) + ";"), true) << caso << ": o último à vista";
                if (l == 900 && pa == "agenda" && pb == "artefatos") guardar("disposicao-900-agenda-artefatos.png");
                if (l == 1100 && pa == "agenda" && pb == "artefato") guardar("disposicao-1100-agenda-artefato.png");
                ASSERT_NO_FATAL_FAILURE(fechar_os_paineis()) << caso;
            }
    }
    // A 1360×860 com o painel de artefato aberto, o composer também fica inteiro.
    ASSERT_EQ(j.redimensionar(1360, 860), "");
    ASSERT_EQ(esperar_na_pagina(j, "return innerWidth === 1360;"), true);
    ASSERT_NO_FATAL_FAILURE(abrir_artefato("sem-cores"));
    auto v = esperar_na_pagina(j, kInteiros, 10s);
    EXPECT_EQ(v, true) << "1360x860 com o artefato e a lista: " << v.dump();
    guardar("disposicao-1360-artefato-lista.png");
    ASSERT_NO_FATAL_FAILURE(fechar_os_paineis());
}

// Ctrl+' com o seletor de sessão nova aberto: o painel de terminal não abre atrás dele, e o que a
// pessoa digita depois fica no filtro do seletor, que o Enter ainda usa. Fechado o seletor, o
// atalho volta a abrir o painel. Teclas de verdade na tela X.
TEST_F(Disposicao, CtrlApostrofoComOSeletorAbertoNaoTiraAsTeclasDele) {
    auto& j = *janela_;
    const std::string sem_terminal = "return tela.selecionada.terminais.length === 0 && document.getElementById('terminal').hidden;";
    if (na_pagina(j, sem_terminal) != Json(true)) GTEST_SKIP() << "a sessão já tem terminais de outro passo";
    ASSERT_EQ(j.xdotool({"search", "--sync", "--onlyvisible", "--name", "^UVO$", "windowfocus", "--sync"}), "");
    ASSERT_EQ(j.xdotool({"key", "ctrl+shift+n"}), "");
    ASSERT_EQ(esperar_na_pagina(j, "return !document.getElementById('qp').hidden && "
                                   "document.activeElement === document.getElementById('qp-filtro');"),
              true);
    for (const char* tecla : {"ctrl+apostrophe", "ctrl+shift+apostrophe"}) {
        ASSERT_EQ(j.xdotool({"key", tecla}), "");
        ASSERT_TRUE(dois_quadros(j));
    }
    ASSERT_EQ(j.xdotool({"type", "--delay", "30", projeto().string()}), "");
    const std::string filtro = "document.getElementById('qp-filtro')";
    auto v = esperar_na_pagina(j, "return " + filtro + ".value === " + texto_js(projeto().string()) + ";");
    EXPECT_EQ(v, true) << na_pagina(j, "return {valor: " + filtro + ".value, foco: document.activeElement?.id ?? null};").dump();
    EXPECT_EQ(na_pagina(j, sem_terminal), true) << "o painel de terminal abriu atrás do seletor";
    // O Enter escolhe a pasta digitada: o seletor passa à conta.
    ASSERT_EQ(j.xdotool({"key", "Return"}), "");
    EXPECT_EQ(esperar_na_pagina(j, "return document.getElementById('qp-passo').textContent === '2/2';"), true)
        << na_pagina(j, "return [document.getElementById('qp-rodape').innerText, document.activeElement?.id ?? null];").dump();
    ASSERT_EQ(j.xdotool({"key", "Escape"}), "");
    ASSERT_EQ(j.xdotool({"key", "Escape"}), "");
    ASSERT_EQ(esperar_na_pagina(j, "return document.getElementById('qp').hidden;"), true);
    EXPECT_EQ(na_pagina(j, sem_terminal), true);
    // Sem o seletor, o mesmo atalho abre o painel de terminal com o foco, e fecha.
    ASSERT_EQ(j.xdotool({"key", "ctrl+apostrophe"}), "");
    EXPECT_EQ(esperar_na_pagina(j, "const p = document.getElementById('terminal');"
                                   "return !p.hidden && p.contains(document.activeElement);"),
              true);
    ASSERT_EQ(j.xdotool({"key", "ctrl+apostrophe"}), "");
    EXPECT_EQ(esperar_na_pagina(j, "return document.getElementById('terminal').hidden;"), true);
}

// O terminal do login (Adicionar conta, nas Configurações) aberto com o painel de artefato e a lista
// à mostra começa com as colunas do lugar em que aparece, e esse lugar tem pelo menos 80 colunas
// quando a área comporta: o artefato e a lista, abertos antes, cedem o lugar a ele. Numa janela
// em que nem a área inteira dá 80 colunas, o terminal fica com a área toda.
TEST_F(Disposicao, TerminalDoLoginComOArtefatoAbertoComecaComAsColunasDoLugar) {
    auto& j = *janela_;
    struct Caso {
        int largura, altura;
        std::string conta;
    };
    for (const Caso& c : {Caso{1360, 860, "trabalho"}, Caso{1100, 700, "estreita"}, Caso{900, 560, "menor"}}) {
        const std::string tam = std::to_string(c.largura) + "x" + std::to_string(c.altura);
        SCOPED_TRACE(tam);
        ASSERT_EQ(j.redimensionar(c.largura, c.altura), "");
        ASSERT_EQ(esperar_na_pagina(j, "return innerWidth === " + std::to_string(c.largura) + " && innerHeight === " +
                                           std::to_string(c.altura) + ";"),
                  true);
        ASSERT_NO_FATAL_FAILURE(preparar());
        ASSERT_NO_FATAL_FAILURE(abrir_artefato("sem-cores"));
        ASSERT_EQ(esperar_na_pagina(j, "return " + visivel_js("artefato") + ";"), true);
        const auto antes = j.registro().size();
        ASSERT_EQ(clicar(j, "#abrir-config"), "");
        ASSERT_EQ(teclar(j, "#config-nome", c.conta + kEnter), "");
        std::string linha, id;
        int colunas = 0;
        ASSERT_TRUE(esperar_que([&] {
            const std::string r = j.registro().substr(antes);
            std::smatch m;
            if (!std::regex_search(r, m, std::regex("aba (\\d+) aberta: claude conta=" + c.conta + " [^\\n]* (\\d+)x(\\d+)"))) return false;
            linha = m[0];
            id = m[1];
            colunas = std::stoi(m[2]);
            return true;
        })) << j.registro().substr(antes);
        // As colunas que cabem no lugar do terminal, medidas pela própria vista dele agora.
        auto v = esperar_na_pagina(j, "const s = porId(" + id + "); if (!s || tela.selecionada !== s) return null;"
                                      "const d = s.fit.proposeDimensions();"
                                      "const r = s.el.getBoundingClientRect();"
                                      "const a = document.getElementById('area').getBoundingClientRect();"
                                      "return d && r.width > 0 ? {cols: d.cols, term: s.term.cols, largura: Math.round(r.width),"
                                      "  area: Math.round(a.width)} : null;");
        ASSERT_TRUE(v.is_object()) << v.dump();
        EXPECT_EQ(colunas, v["cols"].get<int>()) << linha << " " << v.dump();
        EXPECT_EQ(v["term"].get<int>(), v["cols"].get<int>()) << v.dump();
        std::printf("%s: o terminal do login começou com %d colunas (%s)\n", tam.c_str(), colunas, v.dump().c_str());
        if (c.largura >= 1100) {
            EXPECT_GE(colunas, 80) << linha << " " << v.dump();
        } else {
            // Sem lugar para 80 colunas: a área inteira é do terminal.
            EXPECT_EQ(v["largura"], v["area"]) << v.dump();
            EXPECT_EQ(na_pagina(j, "return " + visivel_js("artefato") + ";"), false);
        }
        guardar("disposicao-login-com-artefato-" + tam + ".png");
        // O painel de artefato segue aberto (cedeu ou estreitou; não fechou).
        EXPECT_EQ(na_pagina(j, "return " + aberto_js("artefato") + ";"), true);
        // A sessão do login sai pelo Encerrar do cabeçalho e a barra de confirmação.
        ASSERT_EQ(esperar_cabecalho_assentado(j), true);
        ASSERT_EQ(clicar_contado(j, "#cab-encerrar"), "");
        ASSERT_EQ(esperar_na_pagina(j, "return !document.getElementById('confirmar').hidden;"), true);
        ASSERT_EQ(clicar_contado(j, "#confirmar-sim"), "");
        EXPECT_EQ(esperar_na_pagina(j, "return !porId(" + id + ");"), true);
        ASSERT_NO_FATAL_FAILURE(preparar());
        ASSERT_NO_FATAL_FAILURE(fechar_os_paineis());
    }
}

// Numa janela estreita com Agendar e o painel de terminal abertos pelos botões, o painel de
// terminal cede a altura: o composer fica inteiro à vista dentro do palco, com umas linhas da
// conversa acima dele, e o terminal segue com a altura mínima dele pelo menos. Numa sessão com um
// pedido, "Voltar até aqui" e "Bifurcar daqui" ficam numa linha dentro dos seus botões em cada
// largura da conversa entre 320 e 347 px.
TEST_F(Disposicao, PainelDeTerminalDeixaOComposerEAsAcoesDoPedidoInteiros) {
    auto& j = *janela_;
    // Uma sessão só deste passo: o terminal do painel e o pedido ficam nela, e ela fecha no fim.
    const auto id = abrir(j, "'claude', 'principal', " + texto_js(projeto().string()));
    ASSERT_NE(id, 0u);
    const std::string s = "porId(" + std::to_string(id) + ")";
    ASSERT_EQ(esperar_na_pagina(j, "const s = " + s + "; return tela.selecionada === s && s.estado === 'pronta' && s.canal.pronto;"),
              true);
    const std::string composer_visivel = R"(
      const palco = document.getElementById('palco').getBoundingClientRect();
      const caixa = document.querySelector('.capa-caixa').getBoundingClientRect();
      const conversa = document.getElementById('conversa').getBoundingClientRect();
      const t = document.getElementById('terminal');
      const term = t.getBoundingClientRect();
      const m = {palco: [Math.round(palco.top), Math.round(palco.bottom)], caixa: [Math.round(caixa.top), Math.round(caixa.bottom)],
                 conversa: Math.round(conversa.height), terminal: Math.round(term.height), janela: innerHeight};
      const ok = !t.hidden && term.height >= 89.5 && caixa.top >= palco.top - 0.5 && caixa.bottom <= palco.bottom + 0.5 &&
                 caixa.bottom <= innerHeight && conversa.height >= 72 && conversa.bottom <= caixa.top + 0.5;
      return ok ? true : {erro: JSON.stringify(m)};
    )";
    for (auto [l, h] : {std::pair{900, 560}, std::pair{1100, 700}}) {
        const std::string tam = std::to_string(l) + "x" + std::to_string(h);
        SCOPED_TRACE(tam);
        ASSERT_EQ(j.redimensionar(l, h), "");
        ASSERT_EQ(esperar_na_pagina(j, "return innerWidth === " + std::to_string(l) + " && innerHeight === " + std::to_string(h) + ";"),
                  true);
        ASSERT_NO_FATAL_FAILURE(abrir_painel("agenda"));
        if (na_pagina(j, "return !document.getElementById('terminal').hidden;") != Json(true)) {
            ASSERT_EQ(clicar_contado(j, "#cab-painel"), "");
        }
        ASSERT_EQ(esperar_na_pagina(j, "const t = tela.selecionada.terminalAtivo; return !!t && t.viva && "
                                       "!document.getElementById('terminal').hidden && linhas(t.term).some((l) => l.trim() !== '');"),
                  true)
            << j.registro();
        ASSERT_TRUE(dois_quadros(j));
        auto v = esperar_na_pagina(j, composer_visivel, 10s);
        EXPECT_EQ(v, true) << v.dump();
        v = esperar_na_pagina(j, kInteiros, 10s);
        EXPECT_EQ(v, true) << v.dump();
        EXPECT_EQ(na_pagina(j, "return " + visivel_js("agenda") + ";"), true);
        guardar("disposicao-" + tam + "-agenda-terminal.png");
        // O painel fecha pelo botão (o shell segue rodando) e reabre pelo mesmo botão na outra largura.
        ASSERT_EQ(clicar_contado(j, "#cab-painel"), "");
        ASSERT_EQ(esperar_na_pagina(j, "return document.getElementById('terminal').hidden;"), true);
    }

    // Um pedido na conversa; as ações dele, com Agendar aberto, em cada largura da janela que deixa
    // a conversa entre 320 e 347 px.
    ASSERT_EQ(teclar(j, "#capa-campo", "oi"), "");
    ASSERT_EQ(clicar(j, "#capa-enviar"), "");
    ASSERT_EQ(esperar_na_pagina(j, "return document.getElementById('conversa').innerText.includes('Resposta do falso-claude: oi') && "
                                   "!!document.querySelector('#conversa .msg-pedido .pedido-acoes');"),
              true);
    const std::string acoes = R"(
      const conversa = Math.round(document.getElementById('conversa').getBoundingClientRect().width);
      const ruins = [];
      for (const b of document.querySelectorAll('#conversa .msg-pedido .pedido-acoes .botao-mini')) {
        const r = b.getBoundingClientRect(), caixa = b.closest('.msg-pedido').getBoundingClientRect();
        const texto = document.createRange();
        texto.selectNodeContents(b);
        const linhas = new Set([...texto.getClientRects()].map((x) => Math.round(x.top)));
        const t = texto.getBoundingClientRect();
        if (linhas.size !== 1 || t.top < r.top - 0.5 || t.bottom > r.bottom + 0.5 || t.left < r.left - 0.5 || t.right > r.right + 0.5
            || r.left < caixa.left - 0.5 || r.right > caixa.right + 0.5 || r.bottom > caixa.bottom + 0.5)
          ruins.push([b.textContent, linhas.size, Math.round(r.left), Math.round(r.right), Math.round(r.height), Math.round(caixa.left), Math.round(caixa.right)]);
      }
      return {conversa, ruins};
    )";
    std::set<int> medidas;
    for (int l = 900; l <= 956; l += 4) {
        ASSERT_EQ(j.redimensionar(l, 560), "");
        ASSERT_EQ(esperar_na_pagina(j, "return innerWidth === " + std::to_string(l) + ";"), true);
        ASSERT_TRUE(dois_quadros(j));
        const Json r = na_pagina(j, acoes);
        ASSERT_TRUE(r.is_object()) << r.dump();
        EXPECT_EQ(r["ruins"], Json::array()) << l << ": " << r.dump();
        medidas.insert(r["conversa"].get<int>());
        if (l == 908) guardar("disposicao-acoes-do-pedido-" + std::to_string(r["conversa"].get<int>()) + ".png");
    }
    // As larguras medidas cobrem a faixa em que os rótulos quebravam.
    EXPECT_GE(std::count_if(medidas.begin(), medidas.end(), [](int w) { return w >= 320 && w <= 347; }), 4)
        << testing::PrintToString(medidas);

    ASSERT_NO_FATAL_FAILURE(fechar("agenda"));
    // A sessão parada sai pelo Encerrar do cabeçalho, sem pergunta.
    ASSERT_EQ(esperar_cabecalho_assentado(j), true);
    ASSERT_EQ(clicar_contado(j, "#cab-encerrar"), "");
    EXPECT_EQ(esperar_na_pagina(j, "return !" + s + ";"), true);
}

// A 900×560 o cabeçalho de uma sessão esperando a pessoa cabe: o texto do estado ("Esperando você")
// e o nome não passam por baixo do botão do painel de terminal nem de outro controle do cabeçalho;
// o que não cabe encolhe com reticências dentro da sua caixa. Medido pelas caixas dos elementos e
// guardado numa captura.
TEST_F(Disposicao, CabecalhoDeUmaSessaoEsperandoCabeNaJanelaEstreita) {
    auto& j = *janela_;
    // Uma pasta fora da casa, ainda não confiável: a sessão abre esperando a pessoa confiar nela (a
    // abertura só termina com a resposta, e não se espera por ela).
    PastaTemporaria nova;
    const std::string pasta = texto_js(nova.caminho().string());
    na_pagina(j, "T.abertura.abrir_sessao('claude', 'principal', " + pasta + "); return true;");
    const Json sessao = esperar_na_pagina(j, "const s = tela.selecionada; return s && s.cwd === " + pasta +
                                                 " && s.estado === 'esperando' && document.getElementById('cab-estado').textContent === "
                                                 "'Esperando você' ? s.id : null;");
    ASSERT_TRUE(sessao.is_number()) << sessao.dump();
    const std::string id = sessao.dump();
    const std::string caixas = R"(
      const cab = document.getElementById('cabeca');
      const caixa = (e) => { const r = e.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)]; };
      const estado = document.getElementById('cab-estado');
      if (estado.textContent !== 'Esperando você') return {erro: 'estado: ' + estado.textContent};
      const ruins = [];
      // O texto visível de cada um: a caixa dele cortada pela do ancestral que corta.
      const visivel = (e) => {
        let r = e.getBoundingClientRect(), esq = r.left, dir = r.right;
        for (let x = e.parentElement; x && x !== cab; x = x.parentElement) {
          if (getComputedStyle(x).overflowX === 'visible') continue;
          const p = x.getBoundingClientRect();
          esq = Math.max(esq, p.left); dir = Math.min(dir, p.right);
        }
        return {esq, dir, topo: r.top, base: r.bottom};
      };
      const controles = [...cab.querySelectorAll('.cab-controles > *')].filter((c) => !c.hidden && getComputedStyle(c).display !== 'none');
      for (const e of [document.getElementById('cab-nome'), estado]) {
        const v = visivel(e);
        if (v.dir - v.esq < 1) { ruins.push([e.id, 'sem lugar']); continue; }
        // Cortado só com reticências, dentro da própria caixa.
        if (e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).textOverflow !== 'ellipsis') ruins.push([e.id, 'cortado sem reticências']);
        const r = e.getBoundingClientRect();
        if (r.right > v.dir + 0.5) ruins.push([e.id, 'passa da caixa que o mostra', Math.round(r.right), Math.round(v.dir)]);
        for (const c of controles) {
          const b = c.getBoundingClientRect();
          if (b.left < v.dir - 0.5 && b.right > v.esq + 0.5 && b.top < v.base - 0.5 && b.bottom > v.topo + 0.5)
            ruins.push([e.id, 'debaixo de', c.id, caixa(e), caixa(c)]);
        }
      }
      if (cab.scrollWidth > cab.clientWidth + 1) ruins.push(['cabeca', 'mais larga que a janela', cab.scrollWidth, cab.clientWidth]);
      return ruins.length ? {erro: JSON.stringify(ruins)} : true;
    )";
    for (auto [l, h] : {std::pair{900, 560}, std::pair{1100, 700}, std::pair{1360, 860}}) {
        const std::string tam = std::to_string(l) + "x" + std::to_string(h);
        SCOPED_TRACE(tam);
        ASSERT_EQ(j.redimensionar(l, h), "");
        ASSERT_EQ(esperar_na_pagina(j, "return innerWidth === " + std::to_string(l) + " && innerHeight === " + std::to_string(h) + ";"),
                  true);
        ASSERT_TRUE(dois_quadros(j));
        auto v = na_pagina(j, caixas);
        EXPECT_EQ(v, true) << v.dump();
        guardar("disposicao-cabecalho-esperando-" + tam + ".png");
    }
    // A sessão sai pelo Encerrar do cabeçalho (com a confirmação, se pedir).
    ASSERT_EQ(esperar_cabecalho_assentado(j), true);
    ASSERT_EQ(clicar_contado(j, "#cab-encerrar"), "");
    if (esperar_na_pagina(j, "return !porId(" + id + ") || !document.getElementById('confirmar').hidden;") == Json(true) &&
        na_pagina(j, "return !!porId(" + id + ");") == Json(true)) {
        ASSERT_EQ(clicar_contado(j, "#confirmar-sim"), "");
    }
    EXPECT_EQ(esperar_na_pagina(j, "return !porId(" + id + ");"), true);
}
