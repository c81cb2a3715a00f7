// Redação de segredos: o que parece token, os nomes de segredo e cada forma de texto redigida.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "segredo/redacao.hpp"

using namespace uvo::segredo;

namespace {

const std::string M = "\xE2\x80\xA6";  // …

// Tokens de mentira montados em tempo de execução: prefixo + enchimento.
std::string falso(const std::string& prefixo, std::size_t total, char enche = 'a') {
    return prefixo + std::string(total - prefixo.size(), enche);
}

struct Familia {
    const char* nome;
    std::string prefixo;
};

// As 20 famílias de prefixo (montadas por partes para nenhum texto do teste parecer um segredo real).
std::vector<Familia> familias() {
    return {
        {"GitHub clássico", std::string("gh") + "p_"},
        {"GitHub OAuth", std::string("gh") + "o_"},
        {"GitHub app instalação", std::string("gh") + "s_"},
        {"GitHub app usuário", std::string("gh") + "u_"},
        {"GitHub refresh", std::string("gh") + "r_"},
        {"GitHub fino", std::string("github") + "_pat_"},
        {"GitLab", std::string("gl") + "pat-"},
        {"Slack bot", std::string("xo") + "xb-"},
        {"Slack usuário", std::string("xo") + "xp-"},
        {"Slack app", std::string("xo") + "xa-"},
        {"Slack sessão", std::string("xo") + "xs-"},
        {"chave secreta de API", std::string("s") + "k-"},
        {"AWS chave", std::string("AK") + "IA"},
        {"AWS temporária", std::string("AS") + "IA"},
        {"Google API", std::string("AI") + "za"},
        {"Google OAuth", std::string("ya") + "29."},
        {"npm", std::string("np") + "m_"},
        {"Hugging Face", std::string("h") + "f_"},
        {"Vastel", std::string("vastel") + "_pat_"},
        {"JWT", std::string("ey") + "J"},
    };
}

}  // namespace

TEST(ParecToken, CadaFamiliaDePrefixoPrecisaDeDozeBytesAlemDoPrefixo) {
    auto fs = familias();
    ASSERT_EQ(fs.size(), 20u);
    for (const auto& f : fs) {
        SCOPED_TRACE(f.nome);
        // Enchimento '.': sem letras nem dígitos, nenhuma outra regra pode valer.
        EXPECT_FALSE(parece_token(falso(f.prefixo, f.prefixo.size() + 11, '.')));
        EXPECT_TRUE(parece_token(falso(f.prefixo, f.prefixo.size() + 12, '.')));
        EXPECT_TRUE(parece_token(falso(f.prefixo, f.prefixo.size() + 30, '.')));
    }
    // Os tamanhos da tabela: 16 bytes para o clássico, 23 para o fino.
    EXPECT_FALSE(parece_token(falso("gh" "p_", 15, 'x')));
    EXPECT_TRUE(parece_token(falso("gh" "p_", 16, 'x')));
    EXPECT_FALSE(parece_token(falso("github" "_pat_", 22, 'x')));
    EXPECT_TRUE(parece_token(falso("github" "_pat_", 23, 'x')));
}

TEST(ParecToken, PrefixoDiferenciaCaixa) {
    EXPECT_FALSE(parece_token("GH" "P_" + std::string(12, 'x')));
    EXPECT_FALSE(parece_token("Sk" "-" + std::string(12, 'x')));
    EXPECT_FALSE(parece_token("akia" + std::string(12, 'x')));
}

TEST(ParecToken, RegrasDeAparenciaAleatoria) {
    struct Caso {
        std::string palavra;
        bool esperado;
    };
    std::string base32 = std::string(28, 'q') + "1234";  // 32 bytes, 4 dígitos
    std::string base64 = "Ab+" + std::string(33, 'c') + "5678";  // 40 bytes com '+'
    std::vector<Caso> casos = {
        {"", false},
        {base32, true},
        {std::string(29, 'q') + "123", false},  // 3 dígitos
        {std::string(27, 'q') + "1234", false},  // 31 bytes
        {std::string(32, '7'), false},           // só dígitos
        {std::string(14, 'a') + "-_" + std::string(12, 'B') + "9876", true},
        {base64, true},
        {"ab+" + std::string(33, 'c') + "5678", false},  // sem maiúscula
        {base64 + ".txt", false},                        // pedaço de 3 minúsculas depois do ponto
        {"Ab+" + std::string(15, 'c') + " " + std::string(17, 'c') + "5678", false},  // espaço
        {"Ab+" + std::string(15, 'c') + "\xC3\xA1" + std::string(16, 'c') + "5678", false},  // acento
        {"A1/b2/C3/d4/" + std::string(28, 'Z'), true},  // pedaços curtos passam
        {"palavra-comum", false},
        {"main", false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.palavra);
        EXPECT_EQ(parece_token(c.palavra), c.esperado);
    }
}

TEST(NomeDeSegredo, TrechosEPalavrasInteiras) {
    for (const char* sim : {"Authorization", "X-Api-Key", "OTP", "gh_pat", "monkey", "Set-Cookie", "COOKIE_JAR",
                            "DB_PASSWORD", "senha", "client.secret", "my pass", "sig", "jwt_x", "Bearer"})
        EXPECT_TRUE(nome_de_segredo(sim)) << sim;
    for (const char* nao : {"passport", "patch", "sigma", "", "nome", "url", "otpx", "SIGNAL"})
        EXPECT_FALSE(nome_de_segredo(nao)) << nao;
}

TEST(RedigirValor, Tabela) {
    std::string tok = falso("gh" "p_", 40, 'z');
    struct Caso {
        std::string entrada, esperado;
    };
    std::vector<Caso> casos = {
        {"API_TOKEN=abc", "API_TOKEN=" + M},
        {"name=value", "name=value"},
        {"KEY=", "KEY="},
        {"abc==", "abc=="},
        {"=abc", "=abc"},
        {"Authorization: Bearer abc", "Authorization: " + M},
        {"Proxy: Basic abc", "Proxy: Basic " + M},
        {"xBearer abc", "xBearer " + M},
        {"Bearer", "Bearer"},
        {"duas palavras", "duas palavras"},
        {tok, M},
        {tok + "=", M},  // valor só de '=': a chave parece token
        {"URL=https://eu:senha@host/a", "URL=https://host/a"},
        {"X-Trace:   1", "X-Trace:   1"},  // valor intacto: o espaçamento original fica
        {"X-Trace: " + tok, "X-Trace: " + M},
        {"cfg=https://h/p?token=x", "cfg=https://h/p?token=" + M},
        {"https://u@h/x/" + tok + "/y", "https://h/x/" + M + "/y"},
        {"texto qualquer sem nada", "texto qualquer sem nada"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.entrada);
        EXPECT_EQ(redigir_valor(c.entrada), c.esperado);
    }
}

TEST(RedigirUrl, Tabela) {
    std::string tok = falso("gl" "pat-", 30, 'k');
    struct Caso {
        std::string entrada, esperado;
    };
    std::vector<Caso> casos = {
        {"s://h/a/b?x=1&y#f=2", "s://h/a/b?x=" + M + "&y#f=" + M},
        {"s://h", "s://h"},
        {"s://h/", "s://h/"},
        {"s://h/a//b/", "s://h/a//b/"},
        {"s://h?q", "s://h?q"},
        {"s://h/p?", "s://h/p?"},
        {"s://h/p#", "s://h/p#"},
        {"s://h#a?b=1", "s://h#a?b=" + M},
        {"chave=valor&outra=1", "chave=valor&outra=1"},
        {"https://a@b@host:8443/x", "https://host:8443/x"},
        {"https://usuario@host/x", "https://host/x"},
        {"https://host/" + tok + "/repo.git", "https://host/" + M + "/repo.git"},
        {"https://host/r?" + tok, "https://host/r?" + M},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.entrada);
        EXPECT_EQ(redigir_url(c.entrada), c.esperado);
    }
}

TEST(RedigirConsulta, TabelaECursores) {
    EXPECT_EQ(redigir_consulta("a=1&&b=2&"), "a=" + M + "&&b=" + M + "&");
    EXPECT_EQ(redigir_consulta("a=b=c"), "a=" + M);
    EXPECT_EQ(redigir_consulta("=x"), "=" + M);
    EXPECT_EQ(redigir_consulta(""), "");
    EXPECT_EQ(redigir_consulta("x="), "x=" + M);
    EXPECT_EQ(redigir_consulta("a=1&x"), "a=" + M + "&x");

    CursorDePares pares("a=1&&tok");
    std::vector<std::string> itens;
    while (auto i = proximo_par_redigido(pares)) itens.push_back(*i);
    EXPECT_EQ(itens, (std::vector<std::string>{"a=" + M, "", "tok"}));

    std::string tok = falso("np" "m_", 20, '1');
    std::string caminho = "/a//" + tok + "/";
    CursorDeSegmentos segs(caminho);
    itens.clear();
    while (auto i = proximo_segmento_redigido(segs)) itens.push_back(*i);
    EXPECT_EQ(itens, (std::vector<std::string>{"", "a", "", M, ""}));
}

TEST(CabecalhoENomeEValor, Tabela) {
    EXPECT_EQ(mascarar_cabecalho("X-Trace: 1"), "X-Trace: " + M);
    EXPECT_EQ(mascarar_cabecalho("x: y"), M);
    EXPECT_EQ(mascarar_cabecalho("1a: y"), M);
    EXPECT_EQ(mascarar_cabecalho("sem dois pontos"), M);

    EXPECT_FALSE(separar_nome_e_valor("Name:"));
    auto par = separar_nome_e_valor("Name:   ");
    ASSERT_TRUE(par);
    EXPECT_EQ(par->first, "Name");
    EXPECT_EQ(par->second, "");
    EXPECT_FALSE(separar_nome_e_valor("a b: c"));
    EXPECT_FALSE(separar_nome_e_valor("s://h"));
    par = separar_nome_e_valor("Nome:\xC2\xA0\t valor");  // espaço Unicode também sai
    ASSERT_TRUE(par);
    EXPECT_EQ(par->second, "valor");
}

TEST(Redacao, TextoQueNenhumaRegraTocaVoltaByteABytes) {
    for (std::string t : {"", "ls -la", "--flag", "/usr/local/bin/node", "C:\\caminho\\arq.txt", "ação", "a:b",
                          "git@github.com:dono/repo.git", "porta=8080"}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(redigir_valor(t), t);
        EXPECT_EQ(redigir_url(t), t);
    }
}
