// As preferências da página no arquivo do programa: gravadas inteiras, lidas de volta, e o arquivo
// que não se lê posto à parte byte a byte (ou deixado no lugar, sem nada gravado por cima).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "apoio/casa_temporaria.hpp"
#include "lib/aplicacao/comandos_preferencias.hpp"

namespace fs = std::filesystem;
using namespace uvo;
using namespace uvo::aplicacao;
using uvo::teste::CasaTemporaria;
using uvo::teste::gravar;
using uvo::teste::ler_tudo;

TEST(Preferencias, GravadasInteirasELidasDeVolta) {
    CasaTemporaria casa;
    const fs::path caminho = caminho_das_preferencias();
    EXPECT_EQ(caminho, casa.dados_uvo() / "preferencias.json");
    auto nada = ler_preferencias(caminho);
    EXPECT_FALSE(nada.existia);
    EXPECT_EQ(nada.valores, Json::object());
    EXPECT_FALSE(nada.aviso);

    const Json valores = {{"uvo.nomesContas", R"({"a":"Ana"})"}, {"uvo.principalOculta", "1"}};
    ASSERT_TRUE(gravar_preferencias(caminho, valores));
    struct stat st {};
    ASSERT_EQ(::stat(caminho.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto lidas = ler_preferencias(caminho);
    EXPECT_TRUE(lidas.existia);
    EXPECT_EQ(lidas.valores, valores);
    EXPECT_FALSE(lidas.aviso);
    // Só textos: outro valor é recusado e o arquivo fica como estava.
    auto ruim = gravar_preferencias(caminho, Json{{"uvo.x", 1}});
    ASSERT_FALSE(ruim);
    EXPECT_EQ(ruim.error(), "as preferências recusadas: o valor de uvo.x não é um texto");
    EXPECT_EQ(ler_preferencias(caminho).valores, valores);
}

// Cada jeito de o arquivo não se ler: ele vai para o lado exatamente como estava, a pessoa fica
// sabendo qual arquivo, por quê e onde está a cópia, e a gravação seguinte não o toca.
TEST(Preferencias, ArquivoQueNaoSeLeVaiParaOLadoComoEstava) {
    struct Caso {
        const char* nome;
        std::string bytes;
        std::function<void(const fs::path&)> depois;  // o que mais fazer com o arquivo
        const char* porque;                             // pedaço do motivo no aviso
    };
    const std::vector<Caso> casos = {
        {"UTF-8 inválido", "{\"uvo.a\":\"x\xFFy\"}", nullptr, "o texto não é UTF-8"},
        {"não é JSON", "{\"uvo.a\":", nullptr, "EOF while parsing"},
        {"não é objeto", "[\"uvo.a\"]", nullptr, "não é um objeto JSON"},
        {"valor que não é texto", "{\"uvo.a\":1}", nullptr, "o valor de uvo.a não é um texto"},
        {"sem permissão de leitura", "{\"uvo.a\":\"1\"}", [](const fs::path& p) { ::chmod(p.c_str(), 0); },
         "Permission denied"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        CasaTemporaria casa;
        const fs::path caminho = caminho_das_preferencias();
        gravar(caminho, c.bytes);
        if (c.depois) c.depois(caminho);
        if (c.depois && ::geteuid() == 0) continue;  // o root lê mesmo sem permissão
        auto lidas = ler_preferencias(caminho);
        ASSERT_TRUE(lidas.aviso);
        EXPECT_FALSE(lidas.bloqueado);
        fs::path aparte = caminho;
        aparte += ".ilegivel";
        EXPECT_NE(lidas.aviso->find("As preferências em " + caminho.string() + " não puderam ser lidas ("),
                  std::string::npos) << *lidas.aviso;
        EXPECT_NE(lidas.aviso->find(c.porque), std::string::npos) << *lidas.aviso;
        EXPECT_NE(lidas.aviso->find("guardado como estava em " + aparte.string()), std::string::npos) << *lidas.aviso;
        EXPECT_FALSE(fs::exists(caminho));
        ::chmod(aparte.c_str(), 0600);
        EXPECT_EQ(ler_tudo(aparte), c.bytes);
        // A gravação seguinte cria o arquivo novo; a cópia fica intacta. Uma segunda cópia não
        // apaga a primeira.
        ASSERT_TRUE(gravar_preferencias(caminho, Json{{"uvo.b", "2"}}));
        EXPECT_EQ(ler_preferencias(caminho).valores, (Json{{"uvo.b", "2"}}));
        gravar(caminho, "lixo");
        auto de_novo = ler_preferencias(caminho);
        ASSERT_TRUE(de_novo.aviso);
        EXPECT_EQ(ler_tudo(aparte), c.bytes);
        EXPECT_NE(de_novo.aviso->find(aparte.string() + "-"), std::string::npos) << *de_novo.aviso;
    }
}

// Sem como pôr o arquivo à parte (a pasta não deixa renomear), ele fica no lugar: a leitura diz
// isso e o arquivo não é sobrescrito.
TEST(Preferencias, ArquivoQueNaoSeLeNemSaiDoLugarFicaIntocado) {
    if (::geteuid() == 0) GTEST_SKIP() << "o root renomeia mesmo sem permissão";
    CasaTemporaria casa;
    const fs::path caminho = caminho_das_preferencias();
    gravar(caminho, "{quebrado");
    ::chmod(caminho.parent_path().c_str(), 0500);
    auto lidas = ler_preferencias(caminho);
    ::chmod(caminho.parent_path().c_str(), 0700);
    ASSERT_TRUE(lidas.aviso);
    EXPECT_TRUE(lidas.bloqueado);
    EXPECT_NE(lidas.aviso->find("nem postas à parte (Permission denied (os error 13))"), std::string::npos)
        << *lidas.aviso;
    EXPECT_NE(lidas.aviso->find("não grava por cima do arquivo"), std::string::npos) << *lidas.aviso;
    EXPECT_EQ(ler_tudo(caminho), "{quebrado");
}
