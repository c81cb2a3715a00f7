#include <gtest/gtest.h>

#include "comum/ativos.hpp"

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
