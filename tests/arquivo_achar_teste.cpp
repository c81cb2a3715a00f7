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

// A citação colada com espaço do Unicode em volta (sem quebra, ideográfico, de linha, fino...) é
// aparada como o espaço comum; só espaço do Unicode é o mesmo que nada. O que não é espaço (o
// espaço de largura zero) fica e a citação não acha nada.
TEST_F(AcharArquivo, EspacoDoUnicodeEmVolta) {
    const std::string p = proj;
    const std::string espacos[] = {"\u00a0", "\u1680", "\u2003", "\u2009", "\u202f", "\u205f",
                                   "\u3000", "\u2028", "\u2029", "\u0085", "\t\u00a0\n"};
    for (const auto& e : espacos) {
        EXPECT_EQ(achar_caminhos(e + "src/main.rs" + e, proj), Lista{p + "/src/main.rs"}) << e;
        // Dentro das aspas o espaço fica: o nome com espaço não existe.
        EXPECT_EQ(achar_caminhos(e + "`src/main.rs" + e + "`", proj), Lista{}) << e;
        EXPECT_EQ(achar_caminhos(e + e + e, proj), Lista{}) << e;
    }
    EXPECT_EQ(achar_caminhos("\u00a0MAIN.RS\u3000", proj).size(), 3u);
    EXPECT_EQ(achar_caminhos("\u200bsrc/main.rs", proj), Lista{});
}

// O caminho achado sai na forma normal (sem "." e sem "/" repetida), como a janela o mostra; o
// ".." fica, porque desfeito pelo texto abriria outro arquivo quando a pasta de antes é um link.
TEST_F(AcharArquivo, FormaNormalDoCaminhoAchado) {
    criar(proj + "/fundo/y.txt");
    fs::create_directories(fs::path(proj) / "fundo/x");
    fs::create_directory_symlink(fs::path(proj) / "fundo/x", fs::path(proj) / "atalho");
    setenv("HOME", proj.c_str(), 1);
    const std::string p = proj;
    struct Caso {
        std::string texto;
        Lista esperado;
    };
    const Caso casos[] = {
        {"./a.txt", {p + "/a.txt"}},
        {"././a.txt", {p + "/a.txt"}},
        {"src/./main.rs", {p + "/src/main.rs"}},
        {"src//main.rs", {p + "/src/main.rs"}},
        {".\\src\\.\\main.rs", {p + "/src/main.rs"}},
        {p + "/./src//main.rs", {p + "/src/main.rs"}},
        {"file://" + p + "/./a.txt", {p + "/a.txt"}},
        {"~/./src/main.rs", {p + "/src/main.rs"}},
        {"../shared/./a.txt", {p + "/../shared/a.txt"}},
        {"atalho/../y.txt", {p + "/atalho/../y.txt"}},
        {"atalho/./../y.txt", {p + "/atalho/../y.txt"}},
        {"./", {}},
        {".", {}},
    };
    for (const auto& c : casos) EXPECT_EQ(achar_caminhos(c.texto, proj), c.esperado) << c.texto;
    // A pasta vem como veio: o achado começa por ela, também com a barra no fim.
    EXPECT_EQ(achar_caminhos("./a.txt", p + "/"), Lista{p + "/a.txt"});
}
