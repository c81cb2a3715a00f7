// Achar o arquivo citado numa sessão, sobre uma árvore de verdade: citações em várias formas,
// junção com a pasta, busca em largura, pastas puladas, links não seguidos e os limites.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "arquivo/arquivo.hpp"

namespace fs = std::filesystem;
using namespace uvo::arquivo;
using Lista = std::vector<std::string>;

class AcharArquivo : public ::testing::Test {
protected:
    void SetUp() override {
        raiz = fs::temp_directory_path() / ("uvo-achar-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(raiz);
        proj = (raiz / "proj").string();
        for (auto r : {"src/main.rs", "lib/main.rs", "src/deep/main.rs", "a.txt", "node_modules/x/index.js",
                       "My Docs/b.txt"})
            criar(proj + "/" + r);
        criar((raiz / "shared/a.txt").string());
    }
    void TearDown() override { fs::remove_all(raiz); }
    static void criar(const std::string& p) {
        fs::create_directories(fs::path(p).parent_path());
        std::ofstream(p) << "x";
    }
    fs::path raiz;
    std::string proj;
};

TEST_F(AcharArquivo, Citacoes) {
    setenv("HOME", proj.c_str(), 1);
    struct Caso {
        std::string texto;
        bool com_pasta;
        Lista esperado;
    };
    const std::string p = proj;
    const Caso casos[] = {
        {"\"src/main.rs\"", true, {p + "/src/main.rs"}},
        {"`src\\main.rs`", true, {p + "/src/main.rs"}},
        {"  'src/main.rs'  ", true, {p + "/src/main.rs"}},
        {"file://" + p + "/My%20Docs/b.txt", true, {p + "/My Docs/b.txt"}},
        {"~/a.txt", false, {p + "/a.txt"}},
        {p + "/src", true, {}},
        {p + "/sumiu.txt", true, {}},
        {p + "/a.txt", false, {p + "/a.txt"}},
        {"a.txt", false, {}},
        {"ain.rs", true, {}},
        {"x/index.js", true, {}},
        {"node_modules/x/index.js", true, {p + "/node_modules/x/index.js"}},
        {"../shared/a.txt", true, {p + "/../shared/a.txt"}},
        {"../shared/nada.txt", true, {}},
        {"a..b.txt", true, {}},
        {"proj/a.txt", true, {p + "/a.txt"}},
        {"./././b.txt", true, {p + "/My Docs/b.txt"}},
        {"   ", true, {}},
        {std::string(1020, ' ') + "a.txt", true, {}},
        {R"(\\srv\share\a.txt)", true, {}},
        {"src", true, {}},
    };
    for (const auto& c : casos) {
        auto r = achar_caminhos(c.texto, c.com_pasta ? std::optional<std::string>(proj) : std::nullopt);
        EXPECT_EQ(r, c.esperado) << c.texto;
    }
}

TEST_F(AcharArquivo, BuscaEmLarguraSemLinksComLimite) {
    // Um link de volta para a pasta não é seguido; a busca termina.
    fs::create_directory_symlink(proj, fs::path(proj) / "volta");
    auto r = achar_caminhos("MAIN.RS", proj);
    ASSERT_EQ(r.size(), 3u);
    // Os dois do primeiro nível (na ordem da listagem) antes do mais fundo.
    EXPECT_EQ(r[2], proj + "/src/deep/main.rs");
    EXPECT_TRUE((r[0] == proj + "/lib/main.rs" && r[1] == proj + "/src/main.rs") ||
                (r[1] == proj + "/lib/main.rs" && r[0] == proj + "/src/main.rs"));

    for (int i = 0; i < 11; ++i) criar(proj + "/muitos/d" + std::to_string(i) + "/igual.txt");
    EXPECT_EQ(achar_caminhos("igual.txt", proj).size(), 10u);
    // Prazo zero: nenhuma entrada é examinada depois do prazo, sem erro.
    EXPECT_LE(achar_caminhos("igual.txt", proj, 0).size(), 10u);
}
