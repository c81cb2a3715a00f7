// Formas de caminho: regras do Windows (tabelas) e as deste sistema (POSIX).
#include <gtest/gtest.h>

#include <string>

#include "comum/formas_de_caminho.hpp"

using namespace uvo;

namespace {
// One table row: the text handed to the function and the exact text expected back. The loops print
// the input on a mismatch, so a failure names its row, and EXPECT lets the remaining rows run.
struct Par {
    std::string entrada;
    std::string saida;
};
}  // namespace

TEST(FormasWindows, Normalizar) {
    // A ".." component is what triggers rewriting. Without one the path returns byte for byte,
    // keeping "." parts, '/' and trailing separators. With one, "." and empty parts are dropped,
    // the rest is joined with '\' and the trailing separator goes: D:/proj/x/../app/ becomes
    // D:\proj\app. A ".." with nothing left to remove is discarded, and the drive or share prefix
    // keeps its own spelling.
    const Par casos[] = {
        {R"(D:\proj\app)", R"(D:\proj\app)"},
        {R"(D:\proj\.\app\)", R"(D:\proj\.\app\)"},
        {R"(D:/proj/app/)", R"(D:/proj/app/)"},
        {R"(D:\proj\..\app)", R"(D:\app)"},
        {R"(D:/proj/x/../app/)", R"(D:\proj\app)"},
        {R"(D:\..\app)", R"(D:\app)"},
        {R"(D:\proj\..)", R"(D:\)"},
        {R"(..\app)", R"(app)"},
        {R"(.\a\..\b)", R"(b)"},
        {R"(a\b\..\..\..\c)", R"(c)"},
        {R"(D:proj\..\x)", R"(D:x)"},
        {R"(\\srv\share\a\..\b)", R"(\\srv\share\b)"},
        // Mais casos das mesmas regras.
        {R"(D:\..)", R"(D:\)"},
        {R"(..\x)", R"(x)"},
        {R"(D:\a\\\b\.\..\c\\)", R"(D:\a\c)"},
        {R"(d:\Proj\...\x\..)", R"(d:\Proj\...)"},
        {R"(\a\..\b)", R"(\b)"},
        {R"(a\..)", ""},
        {R"(//srv/share/a/../b)", R"(//srv/share\b)"},
        {R"(\\?\C:\a\..\b)", R"(\\?\C:\b)"},
        {R"(\\?\C:\a/b\..\c)", R"(\\?\C:\c)"},  // no literal só '\' separa
        {R"(\\.\COM1\a\..)", R"(\\.\COM1\)"},
        {R"(\\?\UNC\srv\share\a\..\b)", R"(\\?\UNC\srv\share\b)"},
        {"", ""},
        {".", "."},
        {R"(..)", ""},
    };
    for (const auto& c : casos) EXPECT_EQ(normalizar_caminho_windows(c.entrada), c.saida) << c.entrada;
}

TEST(FormasWindows, ComBarras) {
    const Par casos[] = {
        {R"(D:\dados\proj\)", "D:/dados/proj"},
        {R"(D:\)", "D:"},
        {R"(\\srv\share\x)", "//srv/share/x"},
        {R"(D:/a\b//)", "D:/a/b"},
        {R"(\\)", ""},
        {"", ""},
        {R"(d:\Caixa\Mantida)", "d:/Caixa/Mantida"},
    };
    for (const auto& c : casos) EXPECT_EQ(caminho_com_barras_windows(c.entrada), c.saida) << c.entrada;
}

TEST(FormasWindows, CaixaDaUnidade) {
    struct Caso {
        std::string entrada;
        bool maiuscula;
        std::string saida;
    };
    // Only an ASCII letter at position 0 followed at once by ':' changes case. The drive inside
    // \\?\d:\x comes later, so it stays, and so does the "a:" further along in D:\Proj\a:b.
    const Caso casos[] = {
        {R"(d:\proj)", true, R"(D:\proj)"},
        {R"(d:\proj)", false, R"(d:\proj)"},
        {"D:", false, "d:"},
        {"ä:\\x", true, "ä:\\x"},
        {R"(1:\x)", true, R"(1:\x)"},
        {R"(\\?\d:\x)", true, R"(\\?\d:\x)"},
        {"", true, ""},
        {"d", true, "d"},
        {R"(D:\Proj\a:b)", false, R"(d:\Proj\a:b)"},
        {"dx:", true, "dx:"},
    };
    for (const auto& c : casos) EXPECT_EQ(caixa_da_unidade_windows(c.entrada, c.maiuscula), c.saida) << c.entrada;
}

TEST(FormasPosix, Normalizar) {
    // The same trigger applies here, with '/' as the only separator. For /a/./b/.././c//d, b is
    // removed by "..", the dots and the empty part are skipped, and /a/c/d remains. Three dots are
    // an ordinary name, which ".." can remove.
    const Par casos[] = {
        {"/home/u/proj", "/home/u/proj"},
        {"/home/u/./proj/", "/home/u/./proj/"},    // sem "..": intacto
        {"/home//u/proj//", "/home//u/proj//"},
        {"/home/u/proj/../app", "/home/u/app"},
        {"/home/u/x/../app/", "/home/u/app"},
        {"/..", "/"},
        {"/../x", "/x"},
        {"/a/..", "/"},
        {"../x", "x"},
        {"./a/../b", "b"},
        {"a/b/../../../c", "c"},
        {"a/..", ""},
        {"/a/./b/.././c//d", "/a/c/d"},
        {"/a/.../..", "/a"},
        {R"(/a\b/../c)", "/c"},                    // '\' é parte do nome aqui
        {R"(C:\x\..\y)", R"(C:\x\..\y)"},          // sem separador POSIX: um nome só
        {"", ""},
    };
    for (const auto& c : casos) EXPECT_EQ(normalizar_caminho(c.entrada), c.saida) << c.entrada;
}

TEST(FormasPosix, ComBarrasECaixa) {
    // Unlike the Windows form, the root survives trimming: "///" shrinks to "/" and not to an
    // empty string.
    const Par casos[] = {
        {"/home/u/proj/", "/home/u/proj"}, {"/home/u/proj///", "/home/u/proj"}, {"/", "/"},
        {"///", "/"},                        {"", ""},                            {"rel/a/", "rel/a"},
        {R"(/a\b\)", R"(/a\b\)"},
    };
    for (const auto& c : casos) EXPECT_EQ(caminho_com_barras(c.entrada), c.saida) << c.entrada;
    // Drive letters mean nothing on this system, so even "d:/x" must come back unchanged for both
    // values of the flag.
    for (const char* p : {"/home/U/x", "d:/x", "D:", ""}) {
        EXPECT_EQ(caixa_da_unidade(p, true), p);
        EXPECT_EQ(caixa_da_unidade(p, false), p);
    }
}
