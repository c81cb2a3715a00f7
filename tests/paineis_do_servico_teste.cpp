// Os painéis do serviço e do relógio na janela de verdade (Xvfb + WebKitWebDriver), com o falso
// claude e o falso Vastel: pela página dos conectores a conta entra no Vastel e ganha o conector,
// a lista mostra o artefato citado na conversa, ele abre na moldura isolada, e a saída pelo
// Desligar deixa o artefato sem token; uma rotina criada no formulário dispara no minuto dela e o
// falso claude a recebe; a ferramenta de console, com o ambiente da sessão, lista, cria e cancela.
//
// Os passos usam a mesma janela e a mesma sessão: a suíte roda em ordem.
#include <gtest/gtest.h>

#include <fstream>

#include "apoio/falso_vastel.hpp"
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

std::string dois(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

class PaineisDoServico : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        casa_ = new CasaTemporaria;
        vastel_ = new FalsoVastel;
        vastel_->configurar(Json{{"artefatos",
                                  {{"plano-q3",
                                    {{"title", "Plano do terceiro trimestre"},
                                     {"url", "https://vastel.com.br/artifacts/plano-q3"},
                                     {"version", 3},
                                     {"project", "loja"},
                                     {"html", "<!DOCTYPE html><html><head><title>p</title></head><body>"
                                              "<h1 id=\"t\">Plano Q3 no painel</h1></body></html>"}}}}}});
        fs::create_directories(projeto());
        gravar(casa_->casa() / ".claude.json",
               escrever_compacto(Json{{"projects", {{projeto().string(), {{"hasTrustDialogAccepted", true}}}}}}));
        OpcoesDaJanela o;
        o.programa = programa;
        o.casa = casa_;
        o.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()},
                      {"UVO_P3_VASTEL_API", vastel_->url()},
                      {"FALSO_CLAUDE_DESPEJO", despejo().string()},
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
        for (const char* botao : {"cab-artefatos", "cab-agendar"}) {
            if (j.executar(std::string("return document.getElementById('") + botao + "').getAttribute('aria-pressed');") == Json("true")) {
                ASSERT_EQ(clicar(j, std::string("#") + botao), "");
            }
        }
    }
    void TearDown() override {
        if (HasFailure())
            std::cerr << "registro do programa:\n" << janela_->registro() << "pilhas do programa:\n" << janela_->pilhas_do_programa();
    }

    static fs::path projeto() { return casa_->casa() / "loja"; }
    static fs::path despejo() { return casa_->raiz() / "despejo.jsonl"; }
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

    static CasaTemporaria* casa_;
    static FalsoVastel* vastel_;
    static JanelaReal* janela_;
    static std::uint32_t aba_;
};
CasaTemporaria* PaineisDoServico::casa_ = nullptr;
FalsoVastel* PaineisDoServico::vastel_ = nullptr;
JanelaReal* PaineisDoServico::janela_ = nullptr;
std::uint32_t PaineisDoServico::aba_ = 0;

TEST_F(PaineisDoServico, ConectorLigadoPelaPaginaArtefatoNaMolduraESaida) {
    preparar_sessao();
    auto& j = *janela_;

    // Página dos conectores: a conta principal liga o conector com e-mail e senha.
    ASSERT_EQ(clicar(j, "#abrir-conectores"), "");
    ASSERT_TRUE(conectores_quietos(j));
    // Desligado, a linha do serviço diz a palavra uma vez, no selo, sem repeti-la ao lado.
    const auto linha = na(j, "const l = document.querySelector(\"#conectores-contas [data-conta='principal'] .conector-vastel\");"
                             "return l.innerText.replace(/\\s+/g, ' ').trim();");
    EXPECT_EQ(linha, Json("Vastel desligado Ligar"));
    ASSERT_EQ(clicar(j, "#conectores-contas [data-conta='principal'] .conector-vastel button"), "");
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
    ASSERT_EQ(clicar(j, "#conectores-fechar"), "");

    // A lista de artefatos: o citado na conversa, com o título do Vastel.
    ASSERT_EQ(clicar(j, "#cab-artefatos"), "");
    v = esperar(j, "const b = document.querySelector('#artefatos-lista .artefato-item[data-slug=\"plano-q3\"]');"
                             "return b && b.innerText.includes('Plano do terceiro trimestre') ? b.innerText : null;");
    ASSERT_TRUE(v.is_string()) << na(j, "return texto('artefatos-lista');").dump();
    EXPECT_NE(v.get<std::string>().find("v3 · citado aqui"), std::string::npos) << v.dump();
    ASSERT_EQ(clicar(j, "#artefatos-lista .artefato-item[data-slug='plano-q3']"), "");
    v = esperar(j, "const m = document.getElementById('artefato-moldura');"
                             "return !m.hidden && m.srcdoc.includes('Plano Q3 no painel') ? "
                             "{titulo: texto('artefato-titulo'), versao: texto('artefato-versao'), sandbox: m.getAttribute('sandbox'),"
                             " pai: (() => { try { return !!m.contentDocument; } catch { return 'barrado'; } })()} : null;");
    EXPECT_EQ(v, (Json{{"titulo", "Plano do terceiro trimestre"}, {"versao", "v3"}, {"sandbox", "allow-scripts"}, {"pai", false}}));

    // Sair: Desligar revoga o token; o artefato não abre mais e o aviso leva às Configurações.
    ASSERT_EQ(clicar(j, "#abrir-conectores"), "");
    ASSERT_TRUE(conectores_quietos(j));
    ASSERT_EQ(clicar(j, "#conectores-contas [data-conta='principal'] .conector-vastel button.perigo"), "");
    v = esperar(j, "const a = document.querySelector(\"#conectores-contas [data-conta='principal'] .conector-aviso\");"
                             "return a && !a.innerText.includes('ligado nesta') ? a.innerText : null;");
    EXPECT_EQ(v, Json("Conector desligado e token revogado."));
    bool revogado = false;
    for (const auto& t : vastel_->tokens())
        if (t.value("nome", "").starts_with("UVO MCP")) revogado = t.value("revogado", false);
    EXPECT_TRUE(revogado) << vastel_->tokens().dump();
    ASSERT_EQ(clicar(j, "#conectores-fechar"), "");
    ASSERT_EQ(clicar(j, "#artefatos-lista .artefato-item[data-slug='plano-q3']"), "");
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
    const fs::path arquivo = casa_->dados_uvo() / "agendamentos.json";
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
    std::vector<std::pair<std::string, std::optional<std::string>>> amb;
    for (const auto& l : despejos(despejo())) {
        const auto& a = l.value("ambiente", Json::object());
        if (a.is_object() && a.value("UVO_ABA", "") == std::to_string(aba_))
            for (const char* k : {"UVO_TOKEN", "UVO_PORTA", "UVO_ABA"}) amb.emplace_back(k, a.value(k, ""));
    }
    ASSERT_EQ(amb.size(), 3u) << "o despejo do falso claude tem o ambiente da aba";
    amb.emplace_back("XDG_RUNTIME_DIR", casa_->run().string());
    OpcoesDeRodar op;
    op.ambiente = amb;
    auto criar = rodar(ferramenta, {"agendar", "--quando", "cada 30m", "--vezes", "2", "--pedido", "revisar o PR"}, op);
    EXPECT_EQ(criar.codigo, std::optional<int>(0)) << criar.saida << criar.erro;
    EXPECT_NE(criar.saida.find("Agendado (r2): a cada 30 min; próxima execução hoje "), std::string::npos) << criar.saida;
    EXPECT_NE(ler_tudo(arquivo).find("revisar o PR"), std::string::npos);
    auto listar = rodar(ferramenta, {"agendar", "--listar"}, op);
    EXPECT_EQ(listar.codigo, std::optional<int>(0)) << listar.erro;
    EXPECT_NE(listar.saida.find("r2: a cada 30 min;"), std::string::npos) << listar.saida;
    EXPECT_NE(listar.saida.find("; feitas: 0. Pedido: revisar o PR"), std::string::npos) << listar.saida;
    EXPECT_NE(esperar(j, "return document.getElementById('agenda-lista').innerText.includes('r2 · criada pelo claude');"),
              Json(nullptr));
    auto cancelar = rodar(ferramenta, {"agendar", "--cancelar", "r2"}, op);
    EXPECT_EQ(cancelar.codigo, std::optional<int>(0)) << cancelar.erro;
    EXPECT_NE(cancelar.saida.find("Rotina r2 cancelada."), std::string::npos) << cancelar.saida;
    EXPECT_TRUE(esperar_que([&] { return ler_tudo(arquivo).find("revisar o PR") == std::string::npos; })) << ler_tudo(arquivo);
    auto outra = rodar(ferramenta, {"agendar", "--cancelar", "r2"}, op);
    EXPECT_NE(outra.codigo, std::optional<int>(0));
    EXPECT_NE((outra.saida + outra.erro).find("não há rotina r2 nesta conversa: veja as daqui com --listar"), std::string::npos)
        << outra.saida << outra.erro;
}
