#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "comum/ativos.hpp"
#include "plataforma/casca_webkit.hpp"

TEST(Ativos, TabelaTrazAPaginaEmpacotada) {
    auto pagina = uvo::ativos::achar("index.html");
    ASSERT_TRUE(pagina.has_value());
    EXPECT_NE(pagina->find("<!doctype html>"), std::string_view::npos);
    EXPECT_NE(pagina->find("app.js"), std::string_view::npos);
    EXPECT_TRUE(uvo::ativos::achar("app.js").has_value());
    EXPECT_TRUE(uvo::ativos::achar("estilo.css").has_value());
    EXPECT_FALSE(uvo::ativos::achar("nao-existe.js").has_value());
    EXPECT_FALSE(uvo::ativos::achar("/index.html").has_value());
}

TEST(Ativos, TabelaOrdenadaPorCaminho) {
    auto t = uvo::ativos::tabela();
    for (size_t i = 1; i < t.size(); ++i) EXPECT_LT(t[i - 1].caminho, t[i].caminho);
}

// A política de conteúdo que o programa manda no cabeçalho é a mesma da meta da página, na fonte
// (ui/index.html, de onde o harness dos testes do navegador também a lê) e na página embutida.
TEST(Ativos, PoliticaDeConteudoDaPaginaEDoCabecalhoSaoAMesma) {
    auto meta = [](std::string_view html) -> std::string {
        const std::string_view abre = "<meta http-equiv=\"Content-Security-Policy\" content=\"";
        auto i = html.find(abre);
        if (i == std::string_view::npos) return "<sem a meta da política>";
        i += abre.size();
        auto f = html.find('"', i);
        return std::string(html.substr(i, f == std::string_view::npos ? std::string_view::npos : f - i));
    };
    std::ifstream f(std::string(UVO_FONTES) + "/ui/index.html", std::ios::binary);
    std::string fonte((std::istreambuf_iterator<char>(f)), {});
    auto embutida = uvo::ativos::achar("index.html");
    ASSERT_TRUE(embutida.has_value());
    EXPECT_EQ(meta(fonte), uvo::plataforma::politica_de_conteudo);
    EXPECT_EQ(meta(*embutida), uvo::plataforma::politica_de_conteudo);
}
