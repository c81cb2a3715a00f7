// Pastas de trabalho xlsx montadas no próprio teste com a libzip: folhas, textos compartilhados,
// tipos de célula, faixa usada, limites, parte descompactada grande demais e o texto dos números.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <unistd.h>
#include <zip.h>

#include "arquivo/arquivo.hpp"

namespace fs = std::filesystem;
using namespace uvo::arquivo;
using Linhas = std::vector<std::vector<std::string>>;

namespace {

// Writes a zip at the given path with one entry per map pair and returns the path as a string for
// the reader. The libzip steps are open, add, close: entries are only queued by zip_file_add and
// reach the disk in zip_close, so a test may read the file only after this returns.
std::string montar_zip(const fs::path& caminho, const std::map<std::string, std::string>& partes) {
    int erro = 0;
    // ZIP_TRUNCATE drops the entries of a file already at that path, so the archive holds just the
    // parts given here.
    zip_t* z = zip_open(caminho.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    EXPECT_NE(z, nullptr);
    for (const auto& [nome, dados] : partes) {
        // The last argument 0 means libzip neither copies nor frees the bytes. They must stay
        // alive until zip_close, which holds because the map belongs to the caller and outlives
        // this call.
        zip_source_t* s = zip_source_buffer(z, dados.data(), dados.size(), 0);
        zip_file_add(z, nome.c_str(), s, ZIP_FL_OVERWRITE);
    }
    // The compression and the writing happen here, so an entry that can't be stored shows up as a
    // nonzero result at this point and not in the loop.
    EXPECT_EQ(zip_close(z), 0);
    return caminho.string();
}

// Three sheets, each tied by its r:id to a Relationship with the same Id in kRels. The order here
// is the order expected in the result.
const std::string kLivro =
    R"(<?xml version="1.0"?><workbook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
    R"(<sheet name="Dados" sheetId="1" r:id="rId1"/><sheet name="Vazia" sheetId="2" r:id="rId2"/><sheet name="Quebrada" sheetId="3" r:id="rId3"/></sheets></workbook>)";
// The targets cover three forms: relative to xl/ (rId1), absolute from the root of the package
// (rId2), and a part that no test in this program file puts in the zip (rId3), which makes
// "Quebrada" unreadable.
const std::string kRels =
    R"(<?xml version="1.0"?><Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Target="/xl/worksheets/sheet2.xml"/><Relationship Id="rId3" Target="worksheets/sumiu.xml"/></Relationships>)";
// Cells with t="s" hold a zero-based index into this list. Index 0 is "olá". Index 1 is split into
// two runs that must be joined, "ri" + "co" = "rico", while the phonetic text "FON" inside rPh
// must stay out.
const std::string kTextos =
    R"(<sst><si><t>olá</t></si><si><r><t>ri</t></r><r><t>co</t></r><rPh><t>FON</t></rPh></si></sst>)";
// The used range is B2:E4. Row 3 is absent and E2 has no cell, so the reader has to fill both gaps
// with empty text. The cells cover shared text, plain number, boolean, error and inline text.
const std::string kFolha1 =
    R"(<worksheet><sheetData><row r="2"><c r="B2" t="s"><v>0</v></c><c r="C2"><v>1.5</v></c><c r="D2" t="b"><v>1</v></c></row>)"
    R"(<row r="4"><c r="B4" t="s"><v>1</v></c><c r="C4" t="e"><v>#DIV/0!</v></c><c r="D4" t="inlineStr"><is><t>em linha</t></is></c>)"
    R"(<c r="E4"><v>-42</v></c></row></sheetData></worksheet>)";

}  // namespace

TEST(Planilhas, XlsxComFolhas) {
    // The process id in the folder name keeps two runs of the tests at the same time from writing
    // over each other.
    fs::path d = fs::temp_directory_path() / ("uvo-xlsx-" + std::to_string(getpid()));
    fs::create_directories(d);
    auto c = montar_zip(d / "livro.xlsx", {{"xl/workbook.xml", kLivro},
                                           {"xl/_rels/workbook.xml.rels", kRels},
                                           {"xl/sharedStrings.xml", kTextos},
                                           {"xl/worksheets/sheet1.xml", kFolha1},
                                           {"xl/worksheets/sheet2.xml", "<worksheet><sheetData/></worksheet>"}});
    auto r = ler_planilhas(c);
    ASSERT_TRUE(r) << r.error();
    // The workbook names three sheets and two come back: "Quebrada" points to a part that isn't in
    // the zip and is dropped without failing the whole read.
    ASSERT_EQ(r->size(), 2u);
    const auto& p = (*r)[0];
    EXPECT_EQ(p.nome, "Dados");
    // First row and column are 1-based positions in the sheet, so a range starting at B2 gives 2
    // and 2.
    EXPECT_EQ(p.primeiraLinha, 2u);
    EXPECT_EQ(p.primeiraColuna, 2u);
    // Rows 2 to 4 make 3, and columns B to E make 4. The totals measure the used range and not the
    // distance from A1.
    EXPECT_EQ(p.totalLinhas, 3u);
    EXPECT_EQ(p.totalColunas, 4u);
    // Every row has the full width of the range. Row 2 ends in "" for the absent E2, row 3 is four
    // empty texts, 1.5 gets a decimal comma and the boolean 1 becomes VERDADEIRO.
    EXPECT_EQ(p.linhas, (Linhas{{"olá", "1,5", "VERDADEIRO", ""}, {"", "", "", ""}, {"rico", "#DIV/0!", "em linha", "-42"}}));
    EXPECT_EQ((*r)[1].nome, "Vazia");
    // A sheet with no cells is still listed, with zero rows and a first row of 1, unlike a sheet
    // that can't be read.
    EXPECT_EQ((*r)[1].totalLinhas, 0u);
    EXPECT_EQ((*r)[1].primeiraLinha, 1u);

    // Pela visualização: tipo planilha.
    auto v = tarefa_ver_arquivo(c, std::nullopt, false);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->tipo, "planilha");
    EXPECT_EQ(v->planilhas.size(), 2u);

    // Limites: 5.000 linhas de 200 células, os totais contam tudo.
    std::string grande = "<worksheet><sheetData>";
    // Column IZ is 9 * 26 + 26 = 260, past the 200 cells kept per row.
    grande += R"(<row r="1"><c r="A1"><v>1</v></c><c r="IZ1"><v>2</v></c></row>)";
    // Only rows 1 and 6000 exist in the XML, yet the total has to be 6000 because the rows between
    // them belong to the used range.
    grande += R"(<row r="6000"><c r="A6000"><v>3</v></c></row></sheetData></worksheet>)";
    auto g = montar_zip(d / "grande.xlsx", {{"xl/workbook.xml", kLivro},
                                            {"xl/_rels/workbook.xml.rels", kRels},
                                            {"xl/worksheets/sheet1.xml", grande}});
    auto rg = ler_planilhas(g);
    ASSERT_TRUE(rg) << rg.error();
    EXPECT_EQ((*rg)[0].totalLinhas, 6000u);
    EXPECT_EQ((*rg)[0].totalColunas, 260u);
    // The stored rows and cells stop at the limits, while the totals above still describe the
    // whole sheet.
    EXPECT_EQ((*rg)[0].linhas.size(), 5000u);
    EXPECT_EQ((*rg)[0].linhas[0].size(), 200u);

    // Uma parte que descompacta para mais de 64 MiB: a folha fica de fora, sem estourar a memória.
    std::string bomba = "<worksheet><sheetData>" + std::string(65u * 1024 * 1024, ' ') + "</sheetData></worksheet>";
    // The 65 MiB of spaces compress to very little, so the zip itself is small and only the
    // unpacked size of the part can trip the limit.
    auto b = montar_zip(d / "bomba.xlsx", {{"xl/workbook.xml", kLivro},
                                           {"xl/_rels/workbook.xml.rels", kRels},
                                           {"xl/worksheets/sheet1.xml", bomba}});
    auto rb = ler_planilhas(b);
    ASSERT_TRUE(rb) << rb.error();
    // None of the three sheets can be read here, one for its size and two because their parts
    // aren't in the zip. The read still succeeds, with an empty list instead of an error.
    ASSERT_EQ(rb->size(), 0u);

    // Não é zip: o motivo do leitor só, uma vez e em português (a página põe "Não deu para abrir: "
    // na frente).
    std::string falso = (d / "falso.xlsx").string();
    { FILE* f = std::fopen(falso.c_str(), "w"); std::fputs("não é zip", f); std::fclose(f); }
    // The block above closes the file before this read, so the text is already flushed to disk.
    auto rf = ler_planilhas(falso);
    ASSERT_FALSE(rf);
    EXPECT_EQ(rf.error(), "não é um arquivo zip");
    // The viewer passes the reader's message on unchanged, with no prefix of its own.
    auto vf = tarefa_ver_arquivo(falso, std::nullopt, false);
    ASSERT_FALSE(vf);
    EXPECT_EQ(vf.error(), "não é um arquivo zip");
    fs::remove_all(d);
}

// Uma folha que passa do limite de leitura e uma que não dá para ler ficam de fora, cada uma com o
// seu motivo; a que dá para ler vem, e a resposta do visualizador leva as de fora.
TEST(Planilhas, FolhasDeForaComOMotivo) {
    // A folder name different from the one in XlsxComFolhas, so the two tests stay apart within
    // one process.
    fs::path d = fs::temp_directory_path() / ("uvo-xlsx-fora-" + std::to_string(getpid()));
    fs::create_directories(d);
    const std::string livro =
        R"(<?xml version="1.0"?><workbook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
        R"(<sheet name="Dados" sheetId="1" r:id="rId1"/><sheet name="Enorme" sheetId="2" r:id="rId2"/>)"
        R"(<sheet name="Quebrada" sheetId="3" r:id="rId3"/></sheets></workbook>)";
    const std::string rels =
        R"(<?xml version="1.0"?><Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/>)"
        R"(<Relationship Id="rId2" Target="worksheets/enorme.xml"/><Relationship Id="rId3" Target="worksheets/sumiu.xml"/></Relationships>)";
    // Mais de 64 MiB descompactados numa parte só: o limite de leitura de uma parte.
    const std::string enorme = "<worksheet><sheetData>" + std::string(65u * 1024 * 1024, ' ') + "</sheetData></worksheet>";
    auto c = montar_zip(d / "fora.xlsx", {{"xl/workbook.xml", livro},
                                          {"xl/_rels/workbook.xml.rels", rels},
                                          {"xl/sharedStrings.xml", kTextos},
                                          {"xl/worksheets/sheet1.xml", kFolha1},
                                          {"xl/worksheets/enorme.xml", enorme}});
    // The optional second argument collects the sheets left out. Without it, as in the calls of
    // XlsxComFolhas, those sheets are simply absent from the result.
    std::vector<PlanilhaDeFora> de_fora;
    auto r = ler_planilhas(c, &de_fora);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].nome, "Dados");
    // The entries follow the order of the workbook. The second reason names the part by its full
    // path in the zip, with xl/ put before the relative target.
    const std::vector<PlanilhaDeFora> esperado = {
        {"Enorme", std::string(MOTIVO_LIMITE_DE_LEITURA)},
        {"Quebrada", "os dados dela não puderam ser lidos (falta a parte xl/worksheets/sumiu.xml)"},
    };
    EXPECT_EQ(de_fora, esperado);

    auto v = tarefa_ver_arquivo(c, std::nullopt, false);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->planilhasDeFora, esperado);
    const std::string json = visualizacao_em_json(*v);
    // The raw strings use the delimiter j because the JSON contains a parenthesis followed by a
    // quote, which would close a plain R"( literal too early. Matching just the end of the text
    // leaves out the path and the modification time, which change from run to run.
    EXPECT_TRUE(json.ends_with(R"j(,"mime":"","planilhasDeFora":[{"nome":"Enorme","motivo":"passa do limite de leitura do )j"
                               R"j(visualizador; abra no Excel"},{"nome":"Quebrada","motivo":"os dados dela não puderam ser )j"
                               R"j(lidos (falta a parte xl/worksheets/sumiu.xml)"}],"planilhasAlem":0})j"))
        << json.substr(json.size() > 400 ? json.size() - 400 : 0);
    fs::remove_all(d);
}

TEST(Planilhas, TextoDoNumero) {
    struct Caso {
        double x;
        std::string t;
    };
    // At most 15 significant digits are kept: 1234567890123.456 has 13 before the comma, so two
    // remain and .456 rounds to ,46. Large values are written without an exponent, 1e-20 falls to
    // "0", and negative zero keeps its sign.
    const Caso casos[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {1.5, "1,5"},
        {-2.25, "-2,25"},
        {1e20, "100000000000000000000"},
        {0.1, "0,1"},
        {1.0 / 3, "0,333333333333333"},
        {123456.789, "123456,789"},
        {1234567890123.456, "1234567890123,46"},
        {1e-20, "0"},
        {std::nan(""), "NaN"},
        {INFINITY, "inf"},
        {-INFINITY, "-inf"},
    };
    for (const auto& c : casos) EXPECT_EQ(texto_do_numero(c.x), c.t) << c.x;
}

// Each case gives a serial day number, whether it is read as a duration, whether the 1904 calendar
// applies, and the expected text.
TEST(Planilhas, TextoDaData) {
    struct Caso {
        double v;
        bool duracao;
        bool s1904;
        std::string t;
    };
    // Serial 60 is 29/02/1900, a day Excel's 1900 calendar has and the real one doesn't, so 61
    // must be 01/03. Near midnight, 45658.99999999 is about 0.86 ms short and stays at 23:59:59,
    // while 45658.999999999 is about 0.09 ms short and rolls over to the next day. Values past the
    // calendar stop at 31/12/9999. Durations don't wrap at 24 hours: 1.5 days is 36:00:00.
    const Caso casos[] = {
        {1, false, false, "01/01/1900"},
        {59, false, false, "28/02/1900"},
        {60, false, false, "29/02/1900"},
        {61, false, false, "01/03/1900"},
        {45658, false, false, "01/01/2025"},
        {45658.5, false, false, "01/01/2025 12:00"},
        {45658.75 + 1.0 / 86400, false, false, "01/01/2025 18:00:01"},
        {0.25, false, false, "06:00"},
        {0, false, true, "00:00"},
        {1, false, true, "02/01/1904"},
        {45658.99999999, false, false, "01/01/2025 23:59:59"},
        {45658.999999999, false, false, "02/01/2025"},
        {3000000, false, false, "31/12/9999"},
        {1.5, true, false, "36:00:00"},
        {0.0416666666666667, true, false, "1:00:00"},
        {-0.5, true, false, "-12:00:00"},
    };
    for (const auto& c : casos) EXPECT_EQ(texto_da_data(c.v, c.duracao, c.s1904), c.t) << c.v;
}

TEST(Planilhas, XlsxComDatasPeloEstilo) {
    fs::path d = fs::temp_directory_path() / ("uvo-xlsx-data-" + std::to_string(getpid()));
    fs::create_directories(d);
    // A cell's s attribute is a zero-based index into cellXfs, which leads to a numFmtId. Ids 14
    // and 46 are built-in formats, a date and an elapsed time, with no entry in numFmts. In 164
    // the quoted "dia" is literal text before a real date pattern; in 165 the quoted "h" is also
    // literal, so it must not turn the number into a time.
    const std::string estilos =
        R"(<styleSheet><numFmts><numFmt numFmtId="164" formatCode="&quot;dia&quot; dd/mm/yyyy"/><numFmt numFmtId="165" formatCode="0.00&quot;h&quot;"/></numFmts>)"
        R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="46"/></cellXfs></styleSheet>)";
    // The same 45658 sits in A1 and B1 with different styles, so only the style can explain a
    // number in one and a date in the other.
    const std::string folha =
        R"(<worksheet><sheetData><row r="1"><c r="A1" s="0"><v>45658</v></c><c r="B1" s="1"><v>45658</v></c>)"
        R"(<c r="C1" s="2"><v>45658.5</v></c><c r="D1" s="3"><v>2.5</v></c><c r="E1" s="4"><v>1.5</v></c></row></sheetData></worksheet>)";
    auto c = montar_zip(d / "datas.xlsx", {{"xl/workbook.xml", kLivro},
                                           {"xl/_rels/workbook.xml.rels", kRels},
                                           {"xl/styles.xml", estilos},
                                           {"xl/worksheets/sheet1.xml", folha}});
    auto r = ler_planilhas(c);
    ASSERT_TRUE(r) << r.error();
    // C1 shows 12:00 although its format has no time codes, and D1 stays "2,5" instead of
    // following 0.00: the style decides only between number, date and duration, not the exact
    // layout.
    EXPECT_EQ((*r)[0].linhas, (Linhas{{"45658", "01/01/2025", "01/01/2025 12:00", "2,5", "36:00:00"}}));
    fs::remove_all(d);
}
