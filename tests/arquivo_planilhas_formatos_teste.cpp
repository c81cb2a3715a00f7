// Os quatro formatos de pasta de trabalho com a mesma tabela: xls (xlwt), xlsx (openpyxl) e ods
// (odfpy) gerados no teste pelos pacotes do sistema, e um xlsb montado à mão registro a registro.
// Depois, a tentativa de formatos pela extensão e cópias cortadas e com bits trocados.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "apoio/bytes_xlsb.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/zip_de_teste.hpp"
#include "arquivo/arquivo.hpp"

namespace fs = std::filesystem;
using namespace uvo::arquivo;
using uvo::teste::montar_zip;
using Linhas = std::vector<std::vector<std::string>>;

namespace {

std::string ler(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

void gravar(const fs::path& p, std::string_view b) {
    std::ofstream f(p, std::ios::binary);
    f.write(b.data(), static_cast<std::streamsize>(b.size()));
}

// --- xlsb à mão (bytes em apoio/bytes_xlsb.hpp) ---

using namespace uvo::teste::xlsb;

std::string celula(std::uint32_t tipo, std::uint32_t coluna, std::uint32_t estilo, const std::string& valor) {
    return reg(tipo, u32(coluna) + u32(estilo) + valor);
}

void montar_xlsb(const fs::path& caminho) {
    const std::string rels =
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.bin"/></Relationships>)";
    const std::string rels_livro =
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Target="worksheets/sheet1.bin"/><Relationship Id="rId2" Target="worksheets/sheet2.bin"/></Relationships>)";
    // BrtBeginBook, BrtWbProp (sistema de 1900), BrtBundleSh visível e escondida, BrtEndBook.
    std::string livro = reg(131, "") + reg(153, u32(0) + u32(0)) + reg(143, "") +
                        reg(156, u32(0) + u32(1) + largo(u"rId1") + largo(u"Dados")) +
                        reg(156, u32(1) + u32(2) + largo(u"rId2") + largo(u"Oculta")) + reg(144, "") + reg(132, "");
    // Textos compartilhados: BrtSSTItem = bandeiras + XLWideString.
    std::string textos = reg(159, u32(7) + u32(7));
    for (auto t : {u"Texto", u"Número", u"Data", u"Hora", u"olá", u"último", u"segredo"}) textos += reg(19, std::string(1, '\0') + largo(t));
    textos += reg(160, "");
    // Estilos: BrtXF 0 geral, 1 data (formato 14), 2 hora (formato 20, h:mm).
    std::string estilos = reg(278, "") + reg(617, u32(3));
    for (std::uint16_t f : {0, 14, 20}) estilos += reg(47, u16(0xFFFF) + u16(f) + std::string(12, '\0'));
    estilos += reg(618, "") + reg(279, "");
    auto linha = [](std::uint32_t r) { return reg(0, u32(r) + std::string(13, '\0')); };
    std::string folha1 = reg(129, "") + reg(145, "") + linha(0);
    for (std::uint32_t c = 0; c < 4; ++c) folha1 += celula(7, c, 0, u32(c));
    folha1 += linha(1) + celula(7, 0, 0, u32(4)) + celula(5, 1, 0, f64(1234.5)) +
              celula(2, 2, 1, u32((45366u << 2) | 2)) + celula(5, 3, 2, f64(0.5208333333333334));
    // Linha 3: A3, B3 vazia (BrtCellBlank), C3 real em RK (×100), D3 texto em linha.
    folha1 += linha(2) + celula(7, 0, 0, u32(5)) + celula(1, 1, 0, "") +
              celula(2, 2, 0, u32((static_cast<std::uint32_t>(-725) << 2) | 3)) + celula(6, 3, 0, largo(u"x"));
    folha1 += reg(146, "") + reg(130, "");
    std::string folha2 = reg(129, "") + reg(145, "") + linha(0) + celula(7, 0, 0, u32(6)) + reg(146, "") + reg(130, "");
    montar_zip(caminho, {{"_rels/.rels", rels},
                         {"xl/workbook.bin", livro},
                         {"xl/_rels/workbook.bin.rels", rels_livro},
                         {"xl/sharedStrings.bin", textos},
                         {"xl/styles.bin", estilos},
                         {"xl/worksheets/sheet1.bin", folha1},
                         {"xl/worksheets/sheet2.bin", folha2}});
}

const Linhas kDados = {
    {"Texto", "Número", "Data", "Hora"},
    {"olá", "1234,5", "15/03/2024", "12:30"},
    {"último", "", "-7,25", "x"},
};

class Formatos : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pasta = new uvo::teste::PastaTemporaria();
        std::string cmd = "/usr/bin/python3 '" + std::string(UVO_FIXTURES) + "/planilhas/gerar.py' '" +
                          pasta->caminho().string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << "python3-xlwt, python3-odf e python3-openpyxl instalados?";
        montar_xlsb(*pasta / "tabela.xlsb");
    }
    static void TearDownTestSuite() {
        delete pasta;
        pasta = nullptr;
    }
    static fs::path arquivo(const std::string& nome) { return *pasta / nome; }
    static inline uvo::teste::PastaTemporaria* pasta = nullptr;
};

void conferir_tabela(const std::vector<Planilha>& r, const std::string& formato) {
    ASSERT_EQ(r.size(), 2u) << formato;
    EXPECT_EQ(r[0].nome, "Dados") << formato;
    EXPECT_EQ(r[0].linhas, kDados) << formato;
    EXPECT_EQ(r[0].totalLinhas, 3u) << formato;
    EXPECT_EQ(r[0].totalColunas, 4u) << formato;
    EXPECT_EQ(r[0].primeiraLinha, 1u) << formato;
    EXPECT_EQ(r[0].primeiraColuna, 1u) << formato;
    EXPECT_EQ(r[1].nome, "Oculta") << formato;
    EXPECT_EQ(r[1].linhas, (Linhas{{"segredo"}})) << formato;
}

}  // namespace

TEST_F(Formatos, AMesmaTabelaNosQuatroFormatos) {
    for (std::string ext : {"xls", "xlsx", "xlsb", "ods"}) {
        auto v = tarefa_ver_arquivo(arquivo("tabela." + ext).string(), std::nullopt, false);
        ASSERT_TRUE(v) << ext << ": " << v.error();
        EXPECT_EQ(v->tipo, "planilha");
        conferir_tabela(v->planilhas, ext);
    }
}

// Extensão em maiúsculas ou desconhecida: os formatos são tentados em ordem; extensão conhecida
// com outro formato dentro: só o formato da extensão, com a descrição do leitor dele.
TEST_F(Formatos, TentativaDeFormatos) {
    struct Caso {
        std::string origem, nome;
        bool abre;
        std::string erro;  // começo do erro (o motivo do leitor, em português), quando não abre
    };
    const Caso casos[] = {
        {"tabela.xls", "DADOS.XLS", true, ""},
        {"tabela.xlsx", "DADOS.XLSX", true, ""},
        {"tabela.xlsb", "Dados.Xlsb", true, ""},
        {"tabela.ods", "DADOS.ODS", true, ""},
        {"tabela.ods", "sem_extensao", true, ""},
        {"tabela.xls", "antigo.xla", true, ""},
        {"tabela.xls", "antigo.xlsx", false, "não é um arquivo zip"},
        {"tabela.xlsx", "novo.xls", false, "não é um documento composto OLE2"},
        {"tabela.xlsx", "novo.ods", false, "falta a parte content.xml"},
        {"tabela.ods", "calc.xlsb", false, "falta a parte xl/workbook.bin"},
    };
    for (const auto& c : casos) {
        fs::path destino = arquivo("tentativa") / c.nome;
        fs::create_directories(destino.parent_path());
        fs::copy_file(arquivo(c.origem), destino, fs::copy_options::overwrite_existing);
        auto r = ler_planilhas(destino.string());
        if (c.abre) {
            ASSERT_TRUE(r) << c.nome << ": " << r.error();
            conferir_tabela(*r, c.nome);
        } else {
            ASSERT_FALSE(r) << c.nome;
            EXPECT_TRUE(r.error().starts_with(c.erro)) << c.nome << ": " << r.error();
        }
    }
    // Nenhum formato abre: a descrição é a da tentativa.
    gravar(arquivo("tentativa") / "lixo.XLS", std::string(4096, 'x'));
    auto r = ler_planilhas((arquivo("tentativa") / "lixo.XLS").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "formato de arquivo não reconhecido");
    // Pela visualização, a extensão em minúsculas decide que é planilha.
    auto v = tarefa_ver_arquivo((arquivo("tentativa") / "DADOS.XLS").string(), std::nullopt, false);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->extensao, "xls");
    EXPECT_EQ(v->tipo, "planilha");
}

// Cópias cortadas e com bits trocados de cada formato: um texto de erro ou uma leitura, nunca
// um travamento. Cortadas sempre dão erro (o fim do zip ou do arquivo composto some).
TEST_F(Formatos, CopiasEstragadas) {
    std::mt19937 sorte(2112);
    for (std::string ext : {"xls", "xlsx", "xlsb", "ods"}) {
        std::string bytes = ler(arquivo("tabela." + ext));
        for (double fracao : {0.0, 0.1, 0.5, 0.9}) {
            auto n = static_cast<std::size_t>(static_cast<double>(bytes.size()) * fracao);
            auto r = ler_planilhas_de_bytes("cortada." + ext, std::string_view(bytes).substr(0, n));
            ASSERT_FALSE(r) << ext << " cortada em " << n;
            EXPECT_FALSE(r.error().empty());
        }
        for (int i = 0; i < 300; ++i) {
            std::string b = bytes;
            for (int k = 0; k < 1 + i % 4; ++k) {
                std::size_t pos = sorte() % b.size();
                b[pos] = static_cast<char>(b[pos] ^ (1 << (sorte() % 8)));
            }
            auto r = ler_planilhas_de_bytes("trocada." + ext, b);
            if (!r) {
                EXPECT_FALSE(r.error().empty());
            }
            auto t = ler_planilhas_de_bytes("trocada.desconhecida", b);
            if (!t) {
                EXPECT_FALSE(t.error().empty());
            }
        }
    }
}

// Células sem o atributo r (o formato permite): ficam na posição seguinte da ordem.
TEST_F(Formatos, XlsxCelulasSemReferencia) {
    const std::string livro =
        R"(<workbook xmlns:r="r"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)";
    const std::string rels = R"(<Relationships><Relationship Id="rId1" Target="worksheets/s.xml"/></Relationships>)";
    const std::string folha =
        R"(<worksheet><sheetData><row><c t="inlineStr"><is><t>a</t></is></c><c><v>1</v></c></row>)"
        R"(<row r="3"><c r="B3"><v>2</v></c><c><v>3</v></c></row><row><c><v>4</v></c></row></sheetData></worksheet>)";
    montar_zip(arquivo("semr.xlsx"), {{"xl/workbook.xml", livro}, {"xl/_rels/workbook.xml.rels", rels}, {"xl/worksheets/s.xml", folha}});
    auto r = ler_planilhas(arquivo("semr.xlsx").string());
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].linhas, (Linhas{{"a", "1", ""}, {"", "", ""}, {"", "2", "3"}, {"4", "", ""}}));
}

// ods: linhas e colunas repetidas viram retângulos; um milhão de linhas repetidas não é percorrido.
TEST_F(Formatos, OdsRepeticoes) {
    const std::string conteudo =
        R"(<office:document-content xmlns:office="o" xmlns:table="t" xmlns:text="x"><office:body><office:spreadsheet>)"
        R"(<table:table table:name="R"><table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="2" office:value-type="float" office:value="7"/>)"
        R"(<table:table-cell/><table:table-cell office:value-type="boolean" office:boolean-value="true"/></table:table-row>)"
        R"(<table:table-row><table:table-cell office:value-type="time" office:time-value="PT36H"/><table:table-cell office:value-type="date" office:date-value="2024-13-45"/></table:table-row>)"
        R"(<table:table-row table:number-rows-repeated="1048000"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>)"
        R"(<table:table-row><table:table-cell office:value-type="string"><text:p>fim</text:p></table:table-cell></table:table-row>)"
        R"(</table:table></office:spreadsheet></office:body></office:document-content>)";
    montar_zip(arquivo("rep.ods"), {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", conteudo}});
    auto r = ler_planilhas(arquivo("rep.ods").string());
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    const auto& p = (*r)[0];
    EXPECT_EQ(p.totalLinhas, 1048004u);
    EXPECT_EQ(p.totalColunas, 4u);
    ASSERT_EQ(p.linhas.size(), 5000u);
    EXPECT_EQ(p.linhas[0], (std::vector<std::string>{"7", "7", "", "VERDADEIRO"}));
    EXPECT_EQ(p.linhas[1], p.linhas[0]);
    // Duração além de um dia e data ilegível (fica o texto ISO do arquivo).
    EXPECT_EQ(p.linhas[2], (std::vector<std::string>{"36:00:00", "2024-13-45", "", ""}));
    EXPECT_EQ(p.linhas[3], (std::vector<std::string>{"", "", "", ""}));
}
