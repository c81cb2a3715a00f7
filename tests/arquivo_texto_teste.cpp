// O visualizador de arquivos por dentro: recusa de caminhos (rede, literais, credenciais, links),
// decodificação de texto e tabelas separadas.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

#include "arquivo/arquivo.hpp"

namespace fs = std::filesystem;
using namespace uvo::arquivo;
using Linhas = std::vector<std::vector<std::string>>;

namespace {

// Builds a string from byte values. Pushing them one at a time keeps zero bytes, which a plain C
// literal would end at, and lets the tables below spell out invalid sequences.
std::string bytes(std::initializer_list<unsigned> v) {
    std::string s;
    for (unsigned b : v) s.push_back(static_cast<char>(b));
    return s;
}

// Gives the running test an empty folder of its own, which the caller removes at the end. It asks
// gtest for the current test's name, so it must be called from inside a test.
fs::path pasta_temporaria() {
    fs::path p = fs::temp_directory_path() / ("uvo-arquivo-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that stopped halfway may have left this folder behind with the same process id.
    // Clearing it first keeps old links from making create_symlink fail.
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

}  // namespace

// Three kinds of answer are told apart: nullopt for a path that isn't a network one, server and
// share in lower case for one that is, and an empty string for a literal or device path with no
// share to compare.
TEST(CaminhosDoVisualizador, PrefixoDeRede) {
    struct Caso {
        std::string caminho;
        std::optional<std::string> esperado;
    };
    const Caso casos[] = {
        {R"(D:\proj\a.txt)", std::nullopt},
        {R"(\\Srv\Share\dir\a.txt)", R"(\\srv\share)"},
        {"//srv/share/a.txt", "//srv/share"},
        {R"(\\?\UNC\srv)", R"(\\?\unc\srv)"},
        {R"(\\?\UNC\SRV\share\proj)", R"(\\?\unc\srv\share)"},
        {R"(\\?\D:\proj\a.txt)", std::nullopt},
        {R"(\\?\GLOBALROOT\x)", ""},
        {R"(\\?\unc\srv\share\a.txt)", ""},
        {R"(\\.\COM1)", ""},
        {R"(\\srv)", std::nullopt},
        {R"(\\srv\)", std::nullopt},
        {"/home/u/a.txt", std::nullopt},
        {"a.txt", std::nullopt},
        {R"(\\ÉSRV\ÇA\x)", R"(\\ésrv\ça)"},
    };
    for (const auto& c : casos) EXPECT_EQ(prefixo_de_rede(c.caminho), c.esperado) << c.caminho;
}

TEST(CaminhosDoVisualizador, RedeForaDaPasta) {
    struct Caso {
        std::string caminho;
        std::optional<std::string> pasta;
        bool fora;
    };
    // A network file is inside only when its prefix equals the folder's. The comparison is on
    // text, so //srv/share and \\srv\share differ, and so do the \\?\UNC form and the short form
    // of one share. The GLOBALROOT case is outside even of an identical folder, because an empty
    // prefix never counts as a match.
    const Caso casos[] = {
        {R"(D:\proj\a.txt)", std::nullopt, false},
        {"/home/u/a.txt", std::nullopt, false},
        {R"(\\Srv\Share\dir\a.txt)", R"(\\srv\share\proj)", false},
        {R"(\\srv\share\a.txt)", R"(D:\proj)", true},
        {R"(\\srv\share\a.txt)", std::nullopt, true},
        {R"(\\srv\share\a.txt)", "", true},
        {R"(\\srv\other\a.txt)", R"(\\srv\share)", true},
        {"//srv/share/a.txt", R"(\\srv\share)", true},
        {R"(\\?\UNC\srv\share\a.txt)", R"(\\srv\share)", true},
        {R"(\\?\UNC\srv\share\a.txt)", R"(\\?\UNC\SRV\share\proj)", false},
        {R"(\\?\D:\proj\a.txt)", std::nullopt, false},
        {R"(\\?\GLOBALROOT\x)", R"(\\?\GLOBALROOT\x)", true},
        {R"(\\.\COM1)", std::nullopt, true},
        {R"(\\srv)", std::nullopt, false},
    };
    for (const auto& c : casos) EXPECT_EQ(rede_fora_da_pasta(c.caminho, c.pasta), c.fora) << c.caminho;
}

TEST(CaminhosDoVisualizador, NomesDeCredenciais) {
    struct Caso {
        std::string caminho;
        bool guarda;
    };
    // Only the last component counts, compared whole and without regard to case, so my.netrc and
    // .netrc.bak pass. Trailing dots, spaces and separators are dropped first: ".netrc. .",
    // "_netrc\" and ".netrc\." are all caught. Empty paths and bare roots have no name and give
    // false.
    const Caso casos[] = {
        {R"(D:\Users\u\.claude\.credentials.json)", true},
        {R"(D:\x\.CLAUDE.JSON)", true},
        {R"(D:\x\.netrc. .)", true},
        {R"(D:\x\_netrc\)", true},
        {R"(D:\a\.netrc\.)", true},
        {"/home/u/.git-credentials", true},
        {"/home/u/.claude/.credentials.json", true},
        {R"(D:\x\my.netrc)", false},
        {R"(D:\x\.netrc.bak)", false},
        {R"(D:\x\..)", false},
        {R"(D:\)", false},
        {"", false},
        {"/", false},
    };
    for (const auto& c : casos) EXPECT_EQ(nome_guarda_tokens(c.caminho), c.guarda) << c.caminho;
}

TEST(CaminhosDoVisualizador, ArquivoGuardaTokensPorFluxoELink) {
    // Naming a stream is enough for a refusal, even when the file name itself is harmless. The
    // next line names the main stream of .netrc, which is the file's own content.
    EXPECT_TRUE(arquivo_guarda_tokens(R"(D:\x\notes.txt:Zone.Identifier)"));
    EXPECT_TRUE(arquivo_guarda_tokens(R"(D:\x\.netrc::$DATA)"));
    EXPECT_FALSE(arquivo_guarda_tokens(R"(\\?\D:\x\a.txt)"));
    EXPECT_FALSE(arquivo_guarda_tokens("D:a.txt"));
    // A regra dos fluxos é do Windows: pura, para caminhos na forma dele; aqui ':' é do nome.
    struct Forma {
        std::string caminho;
        bool windows, fluxo;
    };
    // The two functions answer separate questions. nomeia_fluxo_windows looks only at the colon,
    // so it is true for /home/u/proj/b:c.txt as well, and it has meaning only together with
    // forma_windows.
    const Forma formas[] = {
        {R"(D:\x\notes.txt:Zone.Identifier)", true, true},
        {"D:/x/a.txt", true, false},
        {R"(\\?\D:\x\a:b)", true, true},
        {R"(\\srv\share\a:b)", true, true},
        {"D:a.txt", false, false},
        {"/home/u/proj/b:c.txt", false, true},
        {"proj/b:c.txt", false, true},
    };
    for (const auto& f : formas) {
        EXPECT_EQ(forma_windows(f.caminho), f.windows) << f.caminho;
        EXPECT_EQ(nomeia_fluxo_windows(f.caminho), f.fluxo) << f.caminho;
    }
    // Here the stream test alone would say true, and the path passes because it doesn't have the
    // Windows form. Applying the stream rule without that condition would refuse ordinary Linux
    // names.
    EXPECT_FALSE(arquivo_guarda_tokens("/home/u/proj/b:c.txt"));
    EXPECT_FALSE(arquivo_guarda_tokens("proj/b:c.txt"));
    // A colon in a folder name doesn't hide the last component, which is still checked by name.
    EXPECT_TRUE(arquivo_guarda_tokens("proj/a:b/.claude.json"));

    fs::path p = pasta_temporaria();
    std::ofstream(p / ".git-credentials") << "https://u:t@h\n";
    std::ofstream(p / "comum.txt") << "oi\n";
    // Names that look harmless but lead to the credentials file, directly and through a second
    // link. The answer has to come from the final target and not from the name given.
    fs::create_symlink(p / ".git-credentials", p / "notes.txt");
    fs::create_symlink(p / "notes.txt", p / "link-de-link.txt");
    fs::create_directories(p / "sub");
    // The link "volta" points back to the parent folder and forms a loop, so a path can go round
    // it more than once and still end at the same file.
    fs::create_directory_symlink(p, p / "sub" / "volta");
    EXPECT_TRUE(arquivo_guarda_tokens((p / "notes.txt").string()));
    EXPECT_TRUE(arquivo_guarda_tokens((p / "link-de-link.txt").string()));
    EXPECT_TRUE(arquivo_guarda_tokens((p / "sub" / "volta" / "sub" / "volta" / "notes.txt").string()));
    EXPECT_FALSE(arquivo_guarda_tokens((p / "comum.txt").string()));
    // A path that doesn't exist and has an ordinary name isn't treated as a credentials file. Its
    // absence is left for the opening step to report.
    EXPECT_FALSE(arquivo_guarda_tokens((p / "nada.txt").string()));
    fs::remove_all(p);
}

TEST(DecodificacaoDeTexto, Casos) {
    struct Caso {
        std::string entrada;
        std::string texto;
        std::string codificacao;
    };
    // A byte order mark decides first. Without one, the bytes are UTF-8 if valid, where a sequence
    // cut off at the very end is dropped; one bad sequence elsewhere sends the whole text to
    // Windows-1252. After a UTF-8 mark the body may still fall back, but the reported name stays
    // "UTF-8 com BOM". In UTF-16, D83D DE00 joins into U+1F600, a lone surrogate becomes U+FFFD
    // and an odd last byte is dropped.
    const Caso casos[] = {
        {"", "", "UTF-8"},
        {bytes({0xEF, 0xBB, 0xBF}), "", "UTF-8 com BOM"},
        {bytes({0xFF, 0xFE}), "", "UTF-16 LE"},
        {bytes({0xFE, 0xFF}), "", "UTF-16 BE"},
        {bytes({0xEF, 0xBB}), "", "UTF-8"},
        {bytes({0x41, 0xC3, 0xA9}), "Aé", "UTF-8"},
        {bytes({0x41, 0xC3}), "A", "UTF-8"},
        {bytes({0x41, 0xF0, 0x9F, 0x98}), "A", "UTF-8"},
        {bytes({0x41, 0xC3, 0x41}), "AÃA", "Windows-1252"},
        {bytes({0x93, 0x6F, 0x69, 0x94}), "\u201Coi\u201D", "Windows-1252"},
        {bytes({0x81}), "\u0081", "Windows-1252"},
        {bytes({0x80, 0x8D, 0x9F}), "\u20AC\u008D\u0178", "Windows-1252"},
        // Sequências fora da forma mais curta, substitutos e acima de U+10FFFF não são UTF-8.
        {bytes({0xC0, 0xAF}), "ÀŻ" /* placeholder trocado abaixo */, "Windows-1252"},
        {bytes({0xED, 0xA0, 0x80}), "í\u00A0\u20AC", "Windows-1252"},
        {bytes({0xF4, 0x90, 0x80, 0x80}), "ô\u0090\u20AC\u20AC", "Windows-1252"},
        {bytes({0xC3, 0xA9, 0xFF}), "Ã©ÿ", "Windows-1252"},
        {bytes({0xEF, 0xBB, 0xBF, 0x93, 0x6F, 0x69, 0x94}), "\u201Coi\u201D", "UTF-8 com BOM"},
        {bytes({0xFF, 0xFE, 0x41, 0x00, 0x42}), "A", "UTF-16 LE"},
        {bytes({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}), "\U0001F600", "UTF-16 BE"},
        {bytes({0xFF, 0xFE, 0x00, 0xD8, 0x41, 0x00}), "\uFFFDA", "UTF-16 LE"},
        {bytes({0xFF, 0xFE, 0x00, 0xDC, 0x41, 0x00}), "\uFFFDA", "UTF-16 LE"},
        {bytes({0xFF, 0xFE, 0x41, 0x00, 0x00, 0xD8}), "A\uFFFD", "UTF-16 LE"},
        {bytes({0xFF, 0xFE, 0x00, 0x00, 0x41, 0x00}), std::string("\0A", 2), "UTF-16 LE"},
    };
    for (const auto& c : casos) {
        auto r = decodificar_texto(c.entrada);
        // PrintToString escapes the control and non-ASCII bytes, so a failing case can be
        // recognised in the message.
        EXPECT_EQ(r.codificacao, c.codificacao) << testing::PrintToString(c.entrada);
        // Read as Windows-1252, 0xC0 is À and 0xAF is ¯. In UTF-8 the pair would be an overlong
        // form of the slash, which must not be accepted.
        if (c.entrada == bytes({0xC0, 0xAF}))
            EXPECT_EQ(r.texto, "À¯");
        else
            EXPECT_EQ(r.texto, c.texto) << testing::PrintToString(c.entrada);
    }
}

TEST(DecodificacaoDeTexto, Windows1252CobreTodosOsBytes) {
    // Cada byte dá exatamente um caractere: nada trocado nem perdido.
    std::string todos;
    // In ascending order 0x80 comes right after 0x7F, a continuation byte with no lead, so the
    // text can't be valid UTF-8 and the fallback is certain.
    for (int b = 0; b < 256; ++b) todos.push_back(static_cast<char>(b));
    auto r = decodificar_utf8_ou_1252(todos);
    EXPECT_EQ(r.codificacao, "Windows-1252");
    std::size_t caracteres = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx. Counting the other bytes counts characters,
    // however many bytes each one takes.
    for (unsigned char c : r.texto)
        if ((c & 0xC0) != 0x80) ++caracteres;
    EXPECT_EQ(caracteres, 256u);
}

TEST(TabelasSeparadas, LerTabela) {
    struct Caso {
        std::string texto;
        char sep;
        Linhas linhas;
        std::uint64_t colunas;
    };
    // A quote is special only as the first character of a field: "ab"cd gives abcd, but ab"c"d
    // keeps its quotes, and a space before the quote makes the comma inside it split. An unclosed
    // quote runs to the end of the text. LF, CR LF and a lone CR each end a row, and a final break
    // opens no new one. A lone "" at the end gives no row, while "" followed by a break gives one
    // empty field.
    const Caso casos[] = {
        {"", ',', {}, 0},
        {"\n", ',', {{""}}, 1},
        {"a", ',', {{"a"}}, 1},
        {"a\n", ',', {{"a"}}, 1},
        {"a\n\n", ',', {{"a"}, {""}}, 1},
        {"a\r\n\r\n", ',', {{"a"}, {""}}, 1},
        {"a\rb", ',', {{"a"}, {"b"}}, 1},
        {"a\r\rb", ',', {{"a"}, {""}, {"b"}}, 1},
        {"a,", ',', {{"a", ""}}, 2},
        {"a,\n", ',', {{"a", ""}}, 2},
        {"\"a\"\"b\",c", ',', {{"a\"b", "c"}}, 2},
        {"\"ab\"cd,e", ',', {{"abcd", "e"}}, 2},
        {"ab\"c\"d,e", ',', {{"ab\"c\"d", "e"}}, 2},
        {"a, \"b,c\"", ',', {{"a", " \"b", "c\""}}, 3},
        {"\"\"\"x\"\"\"", ',', {{"\"x\""}}, 1},
        {"\"a\r\nb\"", ',', {{"a\r\nb"}}, 1},
        {"\"abc", ',', {{"abc"}}, 1},
        {"\"a\nb,c", ',', {{"a\nb,c"}}, 1},
        {"\"\"", ',', {}, 0},
        {"x\n\"\"", ',', {{"x"}}, 1},
        {"x\n\"\"\n", ',', {{"x"}, {""}}, 1},
        {"x\"y;z\n1;2", ',', {{"x\"y;z"}, {"1;2"}}, 1},
        {"a\tb\nç\té", '\t', {{"a", "b"}, {"ç", "é"}}, 2},
    };
    for (const auto& c : casos) {
        auto t = ler_tabela(c.texto, c.sep);
        EXPECT_EQ(t.linhas, c.linhas) << testing::PrintToString(c.texto);
        EXPECT_EQ(t.totalLinhas, c.linhas.size()) << testing::PrintToString(c.texto);
        // The column total is the width of the widest row, since rows keep their own lengths.
        EXPECT_EQ(t.totalColunas, c.colunas) << testing::PrintToString(c.texto);
        // A contagem aos pedaços (o resto de um arquivo grande) chega ao mesmo total, cortada em
        // qualquer byte: inteira, byte a byte e em dois pedaços em cada posição.
        ContagemDeLinhas inteira(c.sep), aos_bytes(c.sep);
        // The expected total is the number of rows ler_tabela gives, so the two sets of rules
        // can't drift apart without a failure here.
        inteira.contar(c.texto);
        // Each view points at a loop variable that is gone on the next turn. The counter can carry
        // state between calls, such as being inside quotes or just after a CR, but not the view
        // itself.
        for (char ch : c.texto) aos_bytes.contar(std::string_view(&ch, 1));
        EXPECT_EQ(inteira.total(), c.linhas.size()) << testing::PrintToString(c.texto);
        EXPECT_EQ(aos_bytes.total(), c.linhas.size()) << testing::PrintToString(c.texto);
        // k runs up to and including the size, so an empty first piece and an empty second piece
        // are both tried, as are cuts between CR and LF and between two doubled quotes.
        for (std::size_t k = 0; k <= c.texto.size(); ++k) {
            ContagemDeLinhas dois(c.sep);
            dois.contar(std::string_view(c.texto).substr(0, k));
            dois.contar(std::string_view(c.texto).substr(k));
            EXPECT_EQ(dois.total(), c.linhas.size()) << testing::PrintToString(c.texto) << " cortado em " << k;
        }
    }
}

// As linhas de um texto como o modo texto do visualizador as mostra (LF, CR LF e CR sozinho
// quebram; a quebra no fim não abre outra linha), contadas aos pedaços cortados em qualquer byte.
TEST(LinhasDoTexto, ContamComoAVistaDeTexto) {
    // Quotes mean nothing here: a break between them counts, so the quoted case gives 2 where the
    // table counter would give 1. In "a\r\r\nb" the first CR stands alone and the second joins the
    // LF, which makes two breaks and three lines.
    const std::pair<std::string, std::uint64_t> casos[] = {
        {"", 0},          {"a", 1},           {"a\n", 1},         {"a\n\n", 2},     {"\n", 1},
        {"a\r\nb", 2},    {"a\rb\r", 2},      {"a\r\r\nb", 3},    {"\r\n\r\n", 2}, {"\"x\ny\"", 2},
        {"é\nç", 2},      {"um\ndois\r\ntrês", 3},
    };
    for (const auto& [texto, linhas] : casos) {
        ContagemDeLinhasDoTexto inteira, aos_bytes;
        inteira.contar(texto);
        for (char ch : texto) aos_bytes.contar(std::string_view(&ch, 1));
        EXPECT_EQ(inteira.total(), linhas) << testing::PrintToString(texto);
        EXPECT_EQ(aos_bytes.total(), linhas) << testing::PrintToString(texto);
        // Cuts fall inside CR LF pairs and inside two-byte characters. Neither may add or lose a
        // line.
        for (std::size_t k = 0; k <= texto.size(); ++k) {
            ContagemDeLinhasDoTexto dois;
            dois.contar(std::string_view(texto).substr(0, k));
            dois.contar(std::string_view(texto).substr(k));
            EXPECT_EQ(dois.total(), linhas) << testing::PrintToString(texto) << " cortado em " << k;
        }
    }
}

TEST(TabelasSeparadas, LimitesContamTudo) {
    std::string texto;
    // The first row has the numbers 0 to 249, so each field holds its own index and a shifted cut
    // would be visible.
    for (int i = 0; i < 250; ++i) texto += (i ? "," : "") + std::to_string(i);
    texto += "\n";
    for (int i = 0; i < 6000; ++i) texto += "x\n";
    auto t = ler_tabela(texto, ',');
    ASSERT_EQ(t.linhas.size(), 5000u);
    EXPECT_EQ(t.linhas[0].size(), 200u);
    // Field 199 holding "199" shows that the first 200 fields are the ones kept.
    EXPECT_EQ(t.linhas[0][199], "199");
    // One wide row plus 6000 short ones. The totals count the rows and columns that weren't
    // stored.
    EXPECT_EQ(t.totalLinhas, 6001u);
    EXPECT_EQ(t.totalColunas, 250u);
}

TEST(TabelasSeparadas, AcharSeparador) {
    struct Caso {
        std::string texto;
        char sep;
    };
    // Separators are counted outside quotes and in the first line only, so the five commas' worth
    // of fields in the second line don't beat a;b;c. On a tie, tab wins over comma, and comma and
    // | each win over ;. With nothing to count the answer is a comma. A quote in mid-field also
    // hides what follows, unlike in ler_tabela, and a lone CR doesn't end the first line.
    const Caso casos[] = {
        {"", ','},           {"a;b|c", '|'},       {"a,b;c", ','},
        {"a\tb,c", '\t'},    {"abc", ','},         {"\"a;b;c\",d\nx", ','},
        {"\"x;y\";z\nq", ';'}, {"x\"y;z\n1;2", ','}, {"a;b;c\nx,y,z,w,v", ';'},
        {"a\rb;c", ';'},
    };
    for (const auto& c : casos) EXPECT_EQ(achar_separador(c.texto), c.sep) << testing::PrintToString(c.texto);
    // The tab is spelled out because the character itself would be invisible. This text becomes
    // the name of the single sheet in a csv or tsv response.
    EXPECT_EQ(nome_do_separador(';'), "separado por ;");
    EXPECT_EQ(nome_do_separador('\t'), "separado por tab");
    EXPECT_EQ(nome_do_separador('|'), "separado por |");
    EXPECT_EQ(nome_do_separador(','), "separado por ,");
}
