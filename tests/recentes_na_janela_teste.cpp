// Pastas que só diferem na caixa são duas pastas, na janela de verdade (Xvfb + WebKitWebDriver, o
// falso Vastel e o falso claude): ~/proj e ~/Proj, cada uma clone de um repositório de um projeto,
// abertas pela Nova sessão, ficam as duas em "Recentes", e o projeto da sessão mostrada, que o
// seletor põe primeiro, é o da pasta exata.
#include <gtest/gtest.h>

#include <algorithm>

#include "apoio/falso_vastel.hpp"
#include "apoio/janela_real.hpp"
#include "apoio/pagina.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;

namespace {

// O que o seletor mostra, em ordem: "# título" dos separadores (o texto, que o estilo põe em
// maiúsculas) e "rótulo · detalhe" dos itens.
const std::string kEntradas = "return [...document.querySelectorAll('#qp-lista > *')].map((e) => "
                              "e.classList.contains('qp-separador') ? '# ' + e.textContent : "
                              "e.querySelector('.qp-rotulo').textContent + ' · ' + e.querySelector('.qp-detalhe').textContent);";

// Ctrl+Shift+N e as entradas do primeiro passo, já com o catálogo.
Json entradas_do_seletor(JanelaReal& j) {
    EXPECT_EQ(j.xdotool({"key", "ctrl+shift+n"}), "");
    EXPECT_EQ(esperar_na_pagina(j, "return !document.getElementById('qp').hidden && "
                                   "[...document.querySelectorAll('#qp-lista .qp-separador')].some((e) => e.textContent === 'Alfa');"),
              true);
    return na_pagina(j, kEntradas);
}

// Esc fecha (no segundo passo, volta ao primeiro antes).
void fechar_seletor(JanelaReal& j) {
    for (int i = 0; i < 2 && !verdadeiro(na_pagina(j, "return document.getElementById('qp').hidden;")); ++i) {
        const std::string passo = na_pagina(j, "return document.getElementById('qp-passo').textContent;").get<std::string>();
        ASSERT_EQ(j.xdotool({"key", "Escape"}), "");
        esperar_na_pagina(j, "return document.getElementById('qp').hidden || "
                             "document.getElementById('qp-passo').textContent !== " + texto_js(passo) + ";");
    }
    ASSERT_EQ(na_pagina(j, "return document.getElementById('qp').hidden;"), true);
}

// O primeiro separador depois dos recentes: o projeto que o seletor pôs na frente.
std::string primeiro_projeto(const Json& entradas) {
    bool recentes = false;
    for (const auto& e : entradas) {
        const std::string t = e.get<std::string>();
        if (t == "# Recentes") recentes = true;
        else if (recentes && t.starts_with("# ")) return t.substr(2);
    }
    return "";
}

}  // namespace

TEST(RecentesNaJanela, PastasQueSoDiferemNaCaixaSaoDuas) {
    CasaTemporaria casa;
    FalsoVastel vastel;
    const fs::path minuscula = casa.casa() / "proj";
    const fs::path maiuscula = casa.casa() / "Proj";
    // Alfa vem primeiro na ordem dos nomes; Beta tem o clone ~/Proj, Gama o ~/proj.
    vastel.configurar(Json{
        {"projetos", Json::array({Json{{"slug", "alfa"}, {"name", "Alfa"}, {"enabled", true}},
                                  Json{{"slug", "beta"}, {"name", "Beta"}, {"enabled", true}},
                                  Json{{"slug", "gama"}, {"name", "Gama"}, {"enabled", true}}})},
        {"repositorios", Json::array({Json{{"slug", "site"}, {"name", "site"}, {"gitUrl", "https://git.exemplo.com/time/site.git"}},
                                      Json{{"slug", "api-b"}, {"name", "api-b"}, {"gitUrl", "https://git.exemplo.com/time/b.git"}},
                                      Json{{"slug", "api-g"}, {"name", "api-g"}, {"gitUrl", "https://git.exemplo.com/time/g.git"}}})},
        {"membros", Json{{"alfa", Json::array({"site"})}, {"beta", Json::array({"api-b"})}, {"gama", Json::array({"api-g"})}}}});
    gravar(maiuscula / ".git" / "config", "[remote \"origin\"]\n\turl = https://git.exemplo.com/time/b.git\n");
    gravar(minuscula / ".git" / "config", "[remote \"origin\"]\n\turl = https://git.exemplo.com/time/g.git\n");
    gravar(casa.casa() / ".claude.json",
           escrever_compacto(Json{{"projects", {{minuscula.string(), {{"hasTrustDialogAccepted", true}}},
                                                {maiuscula.string(), {{"hasTrustDialogAccepted", true}}}}}}));
    gravar(casa.casa() / ".claude" / "falso-claude.json", R"({"pausa_ms":0})");
    OpcoesDaJanela o;
    o.programa = programa;
    o.casa = &casa;
    o.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()},
                  {"UVO_P3_VASTEL_API", vastel.url()},
                  {"UVO_P3_RAIZES", casa.casa().string()}};
    std::unique_ptr<JanelaReal> janela(abrir_janela_pronta(o));
    auto& j = *janela;
    ASSERT_TRUE(j.pronta()) << j.erro();

    // Preparação: entrar no Vastel pelas Configurações.
    ASSERT_EQ(clicar(j, "#abrir-config"), "");
    ASSERT_EQ(teclar(j, "#config-vastel-conteudo input[type='email']", "ana@exemplo.com"), "");
    ASSERT_EQ(teclar(j, "#config-vastel-conteudo input[type='password']", std::string("senha certa") + kEnter), "");
    ASSERT_EQ(esperar_na_pagina(j, "return document.getElementById('config-vastel-conteudo').innerText.includes('conectado');"), true);
    ASSERT_EQ(clicar(j, "#config .config-fechar"), "");
    ASSERT_EQ(esperar_na_pagina(j, "return document.getElementById('config').hidden;"), true);

    // As duas pastas pela Nova sessão: o caminho digitado e Enter nos dois passos.
    std::vector<std::uint32_t> ids;
    for (const auto& pasta : {minuscula, maiuscula}) {
        ASSERT_EQ(digitar_na_nova_sessao(j, pasta.string()), "");
        ASSERT_EQ(j.xdotool({"key", "Return"}), "");
        ASSERT_EQ(esperar_na_pagina(j, "return document.getElementById('qp-passo').textContent === '2/2';"), true);
        ASSERT_EQ(j.xdotool({"key", "Return"}), "");
        auto v = esperar_na_pagina(j, "const s = tela.selecionada;"
                                      "return s && s.id && s.canal?.pronto && s.estado === 'pronta' && "
                                      "s.cwd === " + texto_js(pasta.string()) + " ? s.id : null;");
        ASSERT_TRUE(v.is_number_unsigned()) << na_pagina(j, "return tela.sessoes.map((s) => [s.id, s.estado, s.motivo, s.cwd]);").dump();
        ids.push_back(v.get<std::uint32_t>());
    }

    // Mostrada a de ~/Proj: as duas nos recentes, a última aberta primeiro; Beta na frente.
    Json e = entradas_do_seletor(j);
    const auto pos = [&](const std::string& t) { return std::find(e.begin(), e.end(), Json(t)) - e.begin(); };
    const auto recentes = pos("# Recentes");
    ASSERT_LT(recentes + 2, static_cast<long>(e.size())) << e.dump();
    EXPECT_EQ(e[recentes + 1], "Proj · …/casa/Proj") << e.dump();
    EXPECT_EQ(e[recentes + 2], "proj · …/casa/proj") << e.dump();
    EXPECT_EQ(primeiro_projeto(e), "Beta") << e.dump();
    // O clique no primeiro recente escolhe ~/Proj, não a outra.
    ASSERT_EQ(clicar_contado(j, "#qp-lista .qp-item:nth-child(" + std::to_string(recentes + 2) + ")", "mousedown"), "");
    EXPECT_EQ(esperar_na_pagina(j, "return document.getElementById('qp-titulo').textContent === 'Nova sessão em Proj';"), true);
    fechar_seletor(j);

    // Mostrada a de ~/proj (Ctrl+Tab): Gama na frente.
    const std::string mostrada_a_primeira = "return tela.selecionada?.id === " + std::to_string(ids[0]) + ";";
    for (int i = 0; i < 4 && !verdadeiro(na_pagina(j, mostrada_a_primeira)); ++i) {
        ASSERT_EQ(j.xdotool({"key", "ctrl+Tab"}), "");
        esperar_na_pagina(j, mostrada_a_primeira, std::chrono::seconds(3));
    }
    ASSERT_EQ(na_pagina(j, mostrada_a_primeira), true);
    e = entradas_do_seletor(j);
    EXPECT_EQ(primeiro_projeto(e), "Gama") << e.dump();
    fechar_seletor(j);
    if (::testing::Test::HasFailure()) std::cerr << "registro do programa:\n" << j.registro();
}
