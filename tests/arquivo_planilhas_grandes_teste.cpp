// Folhas grandes demais para a memória de uma folha ou para a resposta, em qualquer ordem no livro
// e nos quatro formatos (montados à mão no teste): as pequenas vêm inteiras, as grandes vêm com as
// primeiras linhas que couberam e a contagem de todas. E um livro de milhares de folhas-grade de
// linhas vazias: a resposta inteira fica pequena em linhas, células e bytes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "apoio/bytes_xlsb.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/planilhas_hostis.hpp"
#include "apoio/zip_de_teste.hpp"
#include "arquivo/arquivo.hpp"

namespace fs = std::filesystem;
using namespace uvo::arquivo;
using uvo::teste::montar_zip;
using Linhas = std::vector<std::vector<std::string>>;

namespace {

// A folha grande: 6.000 linhas × 2 colunas do mesmo texto de 7.900 caracteres (um texto
// compartilhado só, o arquivo fica pequeno; no xls o SST inteiro cabe num registro). Na memória de
// uma folha cabem umas 3.000 linhas; na resposta, umas 1.000.
constexpr std::uint32_t kLinhasGrandes = 6000;
const std::string kTextoGrande = "Enorme:" + std::string(7893, 'x');

struct Folha {
    std::string nome;
    bool grande;
};

// As linhas de uma folha pequena (3 × 2, textos que dizem de onde vêm).
Linhas pequena(const std::string& nome) {
    Linhas l;
    for (int r = 1; r <= 3; ++r) l.push_back({nome + "-A" + std::to_string(r), nome + "-B" + std::to_string(r)});
    return l;
}

// --- xlsx ---

void montar_xlsx(const fs::path& caminho, const std::vector<Folha>& folhas) {
    std::string livro = R"(<workbook xmlns:r="r"><sheets>)", rels = "<Relationships>";
    std::vector<std::pair<std::string, std::string>> partes;
    for (std::size_t i = 0; i < folhas.size(); ++i) {
        const std::string id = "rId" + std::to_string(i + 1), parte = "worksheets/s" + std::to_string(i + 1) + ".xml";
        livro += "<sheet name=\"" + folhas[i].nome + "\" r:id=\"" + id + "\"/>";
        rels += "<Relationship Id=\"" + id + "\" Target=\"" + parte + "\"/>";
        std::string x = "<worksheet><sheetData>";
        if (folhas[i].grande) {
            for (std::uint32_t r = 1; r <= kLinhasGrandes; ++r)
                x += "<row r=\"" + std::to_string(r) + "\"><c t=\"s\"><v>0</v></c><c t=\"s\"><v>0</v></c></row>";
        } else {
            const auto l = pequena(folhas[i].nome);
            for (std::size_t r = 0; r < l.size(); ++r) {
                x += "<row r=\"" + std::to_string(r + 1) + "\">";
                for (const auto& t : l[r]) x += "<c t=\"inlineStr\"><is><t>" + t + "</t></is></c>";
                x += "</row>";
            }
        }
        partes.emplace_back("xl/" + parte, x + "</sheetData></worksheet>");
    }
    partes.emplace_back("xl/workbook.xml", livro + "</sheets></workbook>");
    partes.emplace_back("xl/_rels/workbook.xml.rels", rels + "</Relationships>");
    partes.emplace_back("xl/sharedStrings.xml", "<sst><si><t>" + kTextoGrande + "</t></si></sst>");
    montar_zip(caminho, partes);
}

// --- xlsb ---

void montar_xlsb(const fs::path& caminho, const std::vector<Folha>& folhas) {
    using namespace uvo::teste::xlsb;
    const std::string rels =
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.bin"/></Relationships>)";
    std::string livro = reg(131, "") + reg(143, ""), rels_livro = "<Relationships>";
    std::vector<std::pair<std::string, std::string>> partes;
    auto linha = [](std::uint32_t r) { return reg(0, u32(r) + std::string(13, '\0')); };
    for (std::size_t i = 0; i < folhas.size(); ++i) {
        const std::string id = "rId" + std::to_string(i + 1), parte = "worksheets/s" + std::to_string(i + 1) + ".bin";
        std::u16string nome(folhas[i].nome.begin(), folhas[i].nome.end());
        std::u16string id16(id.begin(), id.end());
        livro += reg(156, u32(0) + u32(static_cast<std::uint32_t>(i + 1)) + largo(id16) + largo(nome));
        rels_livro += "<Relationship Id=\"" + id + "\" Target=\"" + parte + "\"/>";
        std::string f = reg(129, "") + reg(145, "");
        if (folhas[i].grande) {
            // BrtCellIsst: coluna, estilo, índice do texto compartilhado.
            for (std::uint32_t r = 0; r < kLinhasGrandes; ++r)
                f += linha(r) + reg(7, u32(0) + u32(0) + u32(0)) + reg(7, u32(1) + u32(0) + u32(0));
        } else {
            const auto l = pequena(folhas[i].nome);
            for (std::uint32_t r = 0; r < l.size(); ++r) {
                f += linha(r);
                for (std::uint32_t c = 0; c < l[r].size(); ++c) {
                    std::u16string t(l[r][c].begin(), l[r][c].end());
                    f += reg(6, u32(c) + u32(0) + largo(t));  // BrtCellSt: texto na própria célula
                }
            }
        }
        partes.emplace_back("xl/" + parte, f + reg(146, "") + reg(130, ""));
    }
    std::u16string grande(kTextoGrande.begin(), kTextoGrande.end());
    partes.emplace_back("_rels/.rels", rels);
    partes.emplace_back("xl/workbook.bin", livro + reg(144, "") + reg(132, ""));
    partes.emplace_back("xl/_rels/workbook.bin.rels", rels_livro + "</Relationships>");
    partes.emplace_back("xl/sharedStrings.bin", reg(159, u32(1) + u32(1)) + reg(19, std::string(1, '\0') + largo(grande)) + reg(160, ""));
    montar_zip(caminho, partes);
}

// --- xls ---

void montar_xls(const fs::path& caminho, const std::vector<Folha>& folhas) {
    using uvo::teste::texto_xls;
    std::vector<std::string> textos = {kTextoGrande};
    std::vector<uvo::teste::FolhaXls> lista;
    for (const auto& f : folhas) {
        std::string celulas;
        if (f.grande) {
            for (std::uint32_t r = 0; r < kLinhasGrandes; ++r)
                celulas += texto_xls(static_cast<std::uint16_t>(r), 0, 0) + texto_xls(static_cast<std::uint16_t>(r), 1, 0);
        } else {
            const auto l = pequena(f.nome);
            for (std::uint16_t r = 0; r < l.size(); ++r)
                for (std::uint16_t c = 0; c < l[r].size(); ++c) {
                    celulas += texto_xls(r, c, static_cast<std::uint32_t>(textos.size()));
                    textos.push_back(l[r][c]);
                }
        }
        lista.push_back({f.nome, celulas});
    }
    ASSERT_TRUE(uvo::teste::gravar_xls(caminho, uvo::teste::livro_xls(lista, textos)));
}

// --- ods ---

void montar_ods(const fs::path& caminho, const std::vector<Folha>& folhas) {
    std::string c = R"(<office:document-content xmlns:office="o" xmlns:table="t" xmlns:text="x"><office:body><office:spreadsheet>)";
    auto celula = [](const std::string& t, const std::string& extra = "") {
        return "<table:table-cell" + extra + " office:value-type=\"string\"><text:p>" + t + "</text:p></table:table-cell>";
    };
    for (const auto& f : folhas) {
        c += "<table:table table:name=\"" + f.nome + "\">";
        if (f.grande) {
            c += "<table:table-row table:number-rows-repeated=\"" + std::to_string(kLinhasGrandes) + "\">" +
                 celula(kTextoGrande, " table:number-columns-repeated=\"2\"") + "</table:table-row>";
        } else {
            for (const auto& l : pequena(f.nome)) {
                c += "<table:table-row>";
                for (const auto& t : l) c += celula(t);
                c += "</table:table-row>";
            }
        }
        c += "</table:table>";
    }
    c += "</office:spreadsheet></office:body></office:document-content>";
    montar_zip(caminho, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", c}});
}

}  // namespace

// Cada ordem de folhas em cada formato: nenhuma folha fica de fora; as pequenas vêm inteiras; as
// grandes vêm com as primeiras linhas que couberam (a página diz "mostrando k de t linhas") e as
// duas grandes dividem a resposta por igual; a resposta fica no limite.
TEST(PlanilhasGrandes, QualquerOrdemEmQualquerFormato) {
    uvo::teste::PastaTemporaria pasta;
    struct Ordem {
        std::string nome;
        std::vector<Folha> folhas;
    };
    const Ordem ordens[] = {
        {"grande-primeiro", {{"Enorme", true}, {"Pequena", false}}},
        {"grande-por-ultimo", {{"Pequena", false}, {"Resumo", false}, {"Enorme", true}}},
        {"duas-grandes", {{"Enorme", true}, {"Pequena", false}, {"Gigante", true}, {"Resumo", false}}},
        {"so-pequenas", {{"Pequena", false}, {"Resumo", false}, {"Notas", false}}},
    };
    using Montar = void (*)(const fs::path&, const std::vector<Folha>&);
    const std::pair<std::string, Montar> formatos[] = {
        {"xlsx", montar_xlsx}, {"xlsb", montar_xlsb}, {"xls", montar_xls}, {"ods", montar_ods}};
    for (const auto& [ext, montar] : formatos) {
        for (const auto& o : ordens) {
            SCOPED_TRACE(o.nome + "." + ext);
            const fs::path arquivo = pasta / (o.nome + "." + ext);
            montar(arquivo, o.folhas);
            ASSERT_LE(fs::file_size(arquivo), LIMITE_PLANILHA);
            auto v = tarefa_ver_arquivo(arquivo.string(), std::nullopt, false);
            ASSERT_TRUE(v) << v.error();
            EXPECT_TRUE(v->planilhasDeFora.empty()) << v->planilhasDeFora[0].nome << ": " << v->planilhasDeFora[0].motivo;
            ASSERT_EQ(v->planilhas.size(), o.folhas.size());
            std::vector<std::size_t> grandes;
            for (std::size_t i = 0; i < o.folhas.size(); ++i) {
                const auto& p = v->planilhas[i];
                EXPECT_EQ(p.nome, o.folhas[i].nome);
                if (!o.folhas[i].grande) {
                    EXPECT_EQ(p.linhas, pequena(p.nome)) << p.nome;
                    EXPECT_EQ(p.totalLinhas, 3u);
                    continue;
                }
                grandes.push_back(p.linhas.size());
                EXPECT_EQ(p.totalLinhas, kLinhasGrandes) << p.nome;
                EXPECT_EQ(p.totalColunas, 2u) << p.nome;
                EXPECT_GT(p.linhas.size(), 100u) << p.nome;
                EXPECT_LT(p.linhas.size(), 3000u) << p.nome;
                bool iguais = true;
                for (const auto& l : p.linhas) iguais = iguais && l == std::vector<std::string>{kTextoGrande, kTextoGrande};
                EXPECT_TRUE(iguais) << p.nome;
            }
            if (grandes.size() == 2) EXPECT_LE(std::max(grandes[0], grandes[1]) - std::min(grandes[0], grandes[1]), 1u);
            EXPECT_LE(visualizacao_em_json(*v).size(), LIMITE_RESPOSTA_DAS_PLANILHAS + 4096);
        }
    }
}

// Milhares de folhas com linhas vazias (A1 e A5000 preenchidas): as 300 lidas vêm todas, com as
// linhas e células da resposta somadas no limite; cada folha diz que tem 5.000 linhas.
TEST(PlanilhasGrandes, MilharesDeFolhasDeLinhasVazias) {
    uvo::teste::PastaTemporaria pasta;
    const fs::path arquivo = pasta / "many_boundsheets_grid.xls";
    ASSERT_TRUE(uvo::teste::xls_de_folhas_em_grade(arquivo, 3000, 5000));
    auto v = tarefa_ver_arquivo(arquivo.string(), std::nullopt, false);
    ASSERT_TRUE(v) << v.error();
    EXPECT_TRUE(v->planilhasDeFora.empty());
    ASSERT_EQ(v->planilhas.size(), LIMITE_FOLHAS);
    EXPECT_EQ(v->planilhasAlem, 3000u - LIMITE_FOLHAS);
    std::uint64_t linhas = 0, celulas = 0;
    for (const auto& p : v->planilhas) {
        EXPECT_EQ(p.totalLinhas, 5000u);
        ASSERT_FALSE(p.linhas.empty());
        EXPECT_EQ(p.linhas[0], std::vector<std::string>{"1"});
        linhas += p.linhas.size();
        for (const auto& l : p.linhas) celulas += l.size();
    }
    // Cada linha pesa como algumas células: a soma fica no limite, e perto dele (as folhas cedem
    // linhas por igual, sem sobrar muito).
    const std::uint64_t custo = celulas + linhas * CUSTO_DA_LINHA_NA_RESPOSTA;
    EXPECT_LE(custo, LIMITE_CELULAS_DA_RESPOSTA);
    EXPECT_GT(custo, LIMITE_CELULAS_DA_RESPOSTA * 9 / 10);
    // Antes: 179 folhas de 5.000 linhas, 5,4 MB. Agora todas as 300, em menos de 1 MB.
    const std::size_t json = visualizacao_em_json(*v).size();
    std::printf("%zu folhas, %llu linhas, %llu células, %zu bytes na resposta\n", v->planilhas.size(),
                static_cast<unsigned long long>(linhas), static_cast<unsigned long long>(celulas), json);
    EXPECT_LT(json, 1024u * 1024);
}

// Células fora de ordem que enchem a memória da folha (linhas de baixo para cima, depois de cima
// para baixo de novo): a folha vem com as linhas de cima inteiras, sem nenhuma célula faltando
// nas que vieram, e a leitura não refaz o trabalho a cada linha.
TEST(PlanilhasGrandes, CelulasForaDeOrdem) {
    uvo::teste::PastaTemporaria pasta;
    std::string x = "<worksheet><sheetData>";
    auto linha = [&](int r) {
        const std::string n = std::to_string(r);
        x += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>0</v></c><c r=\"B" + n + "\" t=\"s\"><v>0</v></c></row>";
    };
    for (int r = 5000; r >= 1; --r) linha(r);
    for (int r = 1; r <= 5000; r += 7) linha(r);
    x += "</sheetData></worksheet>";
    montar_zip(pasta / "desordem.xlsx", {{"xl/workbook.xml", R"(<workbook xmlns:r="r"><sheets><sheet name="D" r:id="rId1"/></sheets></workbook>)"},
                                         {"xl/_rels/workbook.xml.rels", R"(<Relationships><Relationship Id="rId1" Target="worksheets/d.xml"/></Relationships>)"},
                                         {"xl/sharedStrings.xml", "<sst><si><t>" + kTextoGrande + "</t></si></sst>"},
                                         {"xl/worksheets/d.xml", x}});
    auto r = ler_planilhas((pasta / "desordem.xlsx").string());
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    const auto& p = (*r)[0];
    EXPECT_EQ(p.totalLinhas, 5000u);
    EXPECT_GT(p.linhas.size(), 100u);
    EXPECT_LT(p.linhas.size(), 5000u);
    bool inteiras = true;
    for (const auto& l : p.linhas) inteiras = inteiras && l == std::vector<std::string>{kTextoGrande, kTextoGrande};
    EXPECT_TRUE(inteiras);
}

namespace {

// A folha grande: 10.000 linhas, cada célula com um texto que diz de onde vem. Sem a faixa
// declarada, descompactada passa de 64 MiB (xlsx, xlsb, ods); no xls, que não é compactado e tem até
// 20 MB, são números.
constexpr std::uint32_t kLinhasEnormes = 10000;
// Sem a faixa declarada a folha tem 200 colunas e passa de 64 MiB descompactada; com ela, a leitura
// para nas linhas mostradas seja qual for o tamanho, e 20 colunas bastam (o teste fica leve).
std::uint32_t colunas_enormes(bool dimensao) { return dimensao ? 20 : 200; }

// A primeira célula de cada linha diz a linha; as outras, a coluna (o resto da linha é o mesmo em
// todas, montado uma vez só).
std::string texto_enorme(std::uint32_t l, std::uint32_t c) { return c == 1 ? "L" + std::to_string(l) : "C" + std::to_string(c); }

const std::string kRaboXlsb = "-xlsb-xlsb";

const std::string kPequena = R"(<row r="1"><c t="inlineStr"><is><t>pequena</t></is></c></row>)";

void enorme_xlsx(const fs::path& caminho, bool dimensao) {
    std::string x = "<worksheet>";
    const std::uint32_t kColunasEnormes = colunas_enormes(dimensao);
    if (dimensao) x += R"(<dimension ref="A1:T10000"/>)";
    x += "<sheetData>";
    x.reserve(95u * 1024 * 1024);
    auto celula = [](const std::string& t) { return "<c t=\"inlineStr\"><is><t>" + t + "</t></is></c>"; };
    std::string resto;
    for (std::uint32_t c = 2; c <= kColunasEnormes; ++c) resto += celula(texto_enorme(1, c));
    for (std::uint32_t l = 1; l <= kLinhasEnormes; ++l)
        x += "<row r=\"" + std::to_string(l) + "\">" + celula(texto_enorme(l, 1)) + resto + "</row>";
    x += "</sheetData></worksheet>";
    montar_zip(caminho, {{"xl/workbook.xml", R"(<workbook xmlns:r="r"><sheets><sheet name="Enorme" r:id="rId1"/><sheet name="Pequena" r:id="rId2"/></sheets></workbook>)"},
                         {"xl/_rels/workbook.xml.rels", R"(<Relationships><Relationship Id="rId1" Target="worksheets/e.xml"/><Relationship Id="rId2" Target="worksheets/p.xml"/></Relationships>)"},
                         {"xl/worksheets/e.xml", x},
                         {"xl/worksheets/p.xml", "<worksheet><sheetData>" + kPequena + "</sheetData></worksheet>"}});
}

void enorme_xlsb(const fs::path& caminho, bool dimensao) {
    const std::uint32_t kColunasEnormes = colunas_enormes(dimensao);
    using namespace uvo::teste::xlsb;
    const std::string rels =
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.bin"/></Relationships>)";
    auto folha = [](std::uint32_t n, const std::u16string& id, const std::u16string& nome) {
        return reg(156, u32(0) + u32(n) + largo(id) + largo(nome));
    };
    const std::string livro = reg(131, "") + reg(143, "") + folha(1, u"rId1", u"Enorme") + folha(2, u"rId2", u"Pequena") +
                              reg(144, "") + reg(132, "");
    auto linha = [](std::uint32_t r) { return reg(0, u32(r) + std::string(13, '\0')); };
    auto texto = [](std::uint32_t c, const std::string& t) {
        return reg(6, u32(c) + u32(0) + largo(std::u16string(t.begin(), t.end())));
    };
    // O mesmo BrtCellSt escrito direto no fim de `e` (milhões deles: sem textos de passagem).
    auto acrescentar_texto = [](std::string& e, std::uint32_t c, const std::string& t) {
        const std::size_t n = 8 + 4 + 2 * t.size();  // coluna, estilo, contagem e os caracteres
        e += static_cast<char>(6);
        e += static_cast<char>(n);  // sempre < 128: um byte só
        auto u32_em = [&](std::uint32_t v) {
            for (int k = 0; k < 4; ++k) e += static_cast<char>((v >> (8 * k)) & 0xFF);
        };
        u32_em(c);
        u32_em(0);
        u32_em(static_cast<std::uint32_t>(t.size()));
        for (char ch : t) e += ch, e += '\0';
    };
    std::string e = reg(129, "");
    // BrtWsDim: primeira e última linha, primeira e última coluna.
    if (dimensao) e += reg(148, u32(0) + u32(kLinhasEnormes - 1) + u32(0) + u32(kColunasEnormes - 1));
    e += reg(145, "");
    e.reserve(100u * 1024 * 1024);
    // O texto ganha um rabo para a parte passar dos 64 MiB (cada caractere ocupa 2 bytes).
    std::string resto;
    for (std::uint32_t c = 2; c <= kColunasEnormes; ++c) acrescentar_texto(resto, c - 1, texto_enorme(1, c) + kRaboXlsb);
    for (std::uint32_t l = 1; l <= kLinhasEnormes; ++l) {
        e += linha(l - 1);
        acrescentar_texto(e, 0, texto_enorme(l, 1) + kRaboXlsb);
        e += resto;
    }
    montar_zip(caminho, {{"_rels/.rels", rels},
                         {"xl/workbook.bin", livro},
                         {"xl/_rels/workbook.bin.rels", R"(<Relationships><Relationship Id="rId1" Target="worksheets/e.bin"/><Relationship Id="rId2" Target="worksheets/p.bin"/></Relationships>)"},
                         {"xl/worksheets/e.bin", e + reg(146, "") + reg(130, "")},
                         {"xl/worksheets/p.bin", reg(129, "") + reg(145, "") + linha(0) + texto(0, "pequena") + reg(146, "") + reg(130, "")}});
}

void enorme_xls(const fs::path& caminho, bool dimensao) {
    const std::uint32_t kColunasEnormes = colunas_enormes(dimensao);
    using uvo::teste::biff;
    auto u16 = [](std::uint32_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; };
    auto u32 = [&](std::uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); };
    std::string celulas;
    // DIMENSIONS: primeira linha, última + 1, primeira coluna, última + 1.
    if (dimensao) celulas += biff(0x0200, u32(0) + u32(kLinhasEnormes) + u16(0) + u16(kColunasEnormes) + u16(0));
    celulas.reserve(13u * 1024 * 1024);
    for (std::uint32_t l = 1; l <= kLinhasEnormes; ++l) {
        // MULRK: uma linha inteira de números RK inteiros (l * 1000 + c).
        std::string d = u16(l - 1) + u16(0);
        for (std::uint32_t c = 1; c <= kColunasEnormes; ++c) d += u16(0) + u32(((l * 1000 + c) << 2) | 2);
        celulas += biff(0x00BD, d + u16(kColunasEnormes - 1));
    }
    const std::string pequena = uvo::teste::texto_xls(0, 0, 0);
    ASSERT_TRUE(uvo::teste::gravar_xls(caminho, uvo::teste::livro_xls({{"Enorme", celulas}, {"Pequena", pequena}}, {"pequena"})));
}

// No ods todas as folhas estão no mesmo content.xml, na ordem dada ("Enorme" é a grande; as outras
// têm uma célula só, o nome em minúsculas). A grande tem `linhas` linhas distintas e depois
// `blocos` grupos de 5.000 linhas repetidas (iguais à primeira): o resto da folha pesa nas células
// lidas, não nos bytes.
std::string minusculas(std::string t) {
    for (char& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return t;
}

void enorme_ods(const fs::path& caminho, const std::vector<std::string>& ordem, std::uint32_t colunas, std::uint32_t linhas,
                std::uint32_t blocos) {
    std::string c = R"(<o:document-content xmlns:o="o" xmlns:t="t" xmlns:x="x"><o:body><o:spreadsheet>)";
    c.reserve(static_cast<std::size_t>(linhas) * colunas * 66 + 4096);
    auto celula = [](const std::string& t) { return R"(<t:table-cell o:value-type="string"><x:p>)" + t + "</x:p></t:table-cell>"; };
    std::string resto;
    for (std::uint32_t k = 2; k <= colunas; ++k) resto += celula(texto_enorme(1, k));
    for (const auto& nome : ordem) {
        c += "<t:table t:name=\"" + nome + "\">";
        if (nome == "Enorme") {
            for (std::uint32_t l = 1; l <= linhas; ++l) c += "<t:table-row>" + celula(texto_enorme(l, 1)) + resto + "</t:table-row>";
            const std::string bloco = R"(<t:table-row t:number-rows-repeated="5000">)" + celula(texto_enorme(1, 1)) + resto + "</t:table-row>";
            for (std::uint32_t b = 0; b < blocos; ++b) c += bloco;
        } else {
            c += "<t:table-row>" + celula(minusculas(nome)) + "</t:table-row>";
        }
        c += "</t:table>";
    }
    c += "</o:spreadsheet></o:body></o:document-content>";
    montar_zip(caminho, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", c}});
}

}  // namespace

// Uma folha além do orçamento de leitura em cada formato: ela vem com as primeiras linhas
// inteiras (não "ficou de fora"), o total vem da faixa que o formato declara (ou da folha contada
// até o fim) e, sem nenhuma das duas, é "mais de" o que foi lido; as folhas pequenas vêm inteiras,
// antes ou depois dela, e a resposta fica no limite. No ods a grande passa do que uma parte dos
// outros formatos tem (bytes) ou das células que o livro lê, e as que vêm depois dela no mesmo
// content.xml aparecem com as próprias linhas.
TEST(PlanilhasGrandes, FolhaAlemDoOrcamentoMostraAsPrimeirasLinhas) {
    uvo::teste::PastaTemporaria pasta;
    struct Caso {
        std::string nome;
        std::string ext;
        std::function<void(const fs::path&)> montar;
        std::vector<std::string> ordem;  // as folhas, na ordem do livro
        std::uint32_t colunas;           // da folha grande
        std::uint32_t total;             // as linhas dela; 0 quando é "mais de" o que foi lido
        std::string sufixo;              // o que o formato acrescenta ao texto de cada célula
    };
    const std::vector<std::string> grande_e_pequena = {"Enorme", "Pequena"};
    auto com = [](void (*montar)(const fs::path&, bool), bool dimensao) {
        return [=](const fs::path& arquivo) { montar(arquivo, dimensao); };
    };
    auto ods = [](std::vector<std::string> ordem, std::uint32_t colunas, std::uint32_t linhas, std::uint32_t blocos) {
        return [=](const fs::path& arquivo) { enorme_ods(arquivo, ordem, colunas, linhas, blocos); };
    };
    const std::uint32_t kLargas = colunas_enormes(false), kEstreitas = colunas_enormes(true);
    const std::vector<std::string> ods_grande_primeiro = {"Enorme", "Pequena", "Resumo"};
    const std::vector<std::string> ods_grande_por_ultimo = {"Pequena", "Resumo", "Enorme"};
    const Caso casos[] = {
        {"xlsx com a faixa declarada", "xlsx", com(enorme_xlsx, true), grande_e_pequena, kEstreitas, kLinhasEnormes, ""},
        {"xlsx sem a faixa declarada", "xlsx", com(enorme_xlsx, false), grande_e_pequena, kLargas, 0, ""},
        {"xlsb com a faixa declarada", "xlsb", com(enorme_xlsb, true), grande_e_pequena, kEstreitas, kLinhasEnormes, kRaboXlsb},
        {"xlsb sem a faixa declarada", "xlsb", com(enorme_xlsb, false), grande_e_pequena, kLargas, 0, kRaboXlsb},
        {"xls com a faixa declarada", "xls", com(enorme_xls, true), grande_e_pequena, kEstreitas, kLinhasEnormes, ""},
        {"xls sem a faixa declarada", "xls", com(enorme_xls, false), grande_e_pequena, kLargas, kLinhasEnormes, ""},
        // Mais de 64 MiB de content.xml na folha grande.
        {"ods com a grande por último", "ods", ods(ods_grande_por_ultimo, kLargas, kLinhasEnormes, 0), ods_grande_por_ultimo,
         kLargas, kLinhasEnormes, ""},
        {"ods com a grande primeiro", "ods", ods(ods_grande_primeiro, kLargas, kLinhasEnormes, 0), ods_grande_primeiro, kLargas,
         kLinhasEnormes, ""},
        // 5.000 linhas e 200 grupos de 5.000 linhas repetidas: 20 milhões de células, uns 7 MB de content.xml.
        {"ods com a grande primeiro, de linhas repetidas", "ods", ods(grande_e_pequena, kEstreitas, 5000, 200), grande_e_pequena,
         kEstreitas, 5000 + 200 * 5000, ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const fs::path arquivo = pasta / ("enorme." + c.ext);
        c.montar(arquivo);
        ASSERT_LE(fs::file_size(arquivo), LIMITE_PLANILHA);
        auto v = tarefa_ver_arquivo(arquivo.string(), std::nullopt, false);
        ASSERT_TRUE(v) << v.error();
        EXPECT_TRUE(v->planilhasDeFora.empty()) << v->planilhasDeFora[0].nome << ": " << v->planilhasDeFora[0].motivo;
        std::vector<std::string> nomes;
        for (const auto& p : v->planilhas) nomes.push_back(p.nome);
        ASSERT_EQ(nomes, c.ordem);
        const Planilha* grande = nullptr;
        for (const auto& p : v->planilhas) {
            if (p.nome == "Enorme") {
                grande = &p;
                continue;
            }
            EXPECT_EQ(p.linhas, (Linhas{{minusculas(p.nome)}})) << p.nome;
            EXPECT_EQ(p.totalLinhas, 1u) << p.nome;
            EXPECT_FALSE(p.totalLinhasAoMenos) << p.nome;
        }
        ASSERT_NE(grande, nullptr);
        const Planilha& e = *grande;
        EXPECT_EQ(e.primeiraLinha, 1u);
        EXPECT_EQ(e.primeiraColuna, 1u);
        EXPECT_EQ(e.totalColunas, c.colunas);
        ASSERT_GT(e.linhas.size(), 1000u);
        EXPECT_LE(e.linhas.size(), LIMITE_LINHAS_DA_TABELA);
        if (c.total) {
            EXPECT_EQ(e.totalLinhas, c.total);
            EXPECT_FALSE(e.totalLinhasAoMenos);
        } else {
            EXPECT_TRUE(e.totalLinhasAoMenos);
            EXPECT_GE(e.totalLinhas, e.linhas.size());
            EXPECT_LT(e.totalLinhas, kLinhasEnormes);
        }
        // Cada linha mostrada vem inteira e no lugar, a última também (nenhuma pela metade).
        auto esperado = [&](std::uint32_t l, std::uint32_t k) {
            return c.ext == "xls" ? std::to_string(l * 1000 + k) : texto_enorme(l, k) + c.sufixo;
        };
        std::vector<std::string> resto;  // fora do xls, o resto da linha é igual em todas
        for (std::uint32_t k = 2; k <= c.colunas; ++k) resto.push_back(esperado(1, k));
        std::size_t erradas = 0;
        for (std::uint32_t l = 0; l < e.linhas.size(); ++l) {
            const auto& linha = e.linhas[l];
            bool certa = linha.size() == c.colunas && linha[0] == esperado(l + 1, 1);
            for (std::uint32_t k = 2; certa && k <= c.colunas; ++k)
                certa = c.ext == "xls" ? linha[k - 1] == esperado(l + 1, k) : linha[k - 1] == resto[k - 2];
            if (!certa && ++erradas < 3) ADD_FAILURE() << "linha " << l + 1 << ": " << linha[0] << " … " << linha.back();
        }
        EXPECT_EQ(erradas, 0u);
        EXPECT_LE(visualizacao_em_json(*v).size(), LIMITE_RESPOSTA_DAS_PLANILHAS + 4096);
        fs::remove(arquivo);
    }
}

// A resposta tem limite de células e bytes, não de linhas: onze folhas de 5.000 linhas × 4 colunas
// vêm inteiras.
TEST(PlanilhasGrandes, OnzeFolhasDeCincoMilLinhasVemInteiras) {
    uvo::teste::PastaTemporaria pasta;
    std::string livro = R"(<workbook xmlns:r="r"><sheets>)", rels = "<Relationships>";
    std::vector<std::pair<std::string, std::string>> partes;
    for (int f = 1; f <= 11; ++f) {
        const std::string n = std::to_string(f);
        livro += "<sheet name=\"F" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Target=\"worksheets/s" + n + ".xml\"/>";
        std::string x = "<worksheet><sheetData>";
        for (int l = 1; l <= 5000; ++l) {
            x += "<row r=\"" + std::to_string(l) + "\">";
            for (int c = 0; c < 4; ++c) x += "<c><v>" + std::to_string(f * 100000 + l * 10 + c) + "</v></c>";
            x += "</row>";
        }
        partes.emplace_back("xl/worksheets/s" + n + ".xml", x + "</sheetData></worksheet>");
    }
    partes.emplace_back("xl/workbook.xml", livro + "</sheets></workbook>");
    partes.emplace_back("xl/_rels/workbook.xml.rels", rels + "</Relationships>");
    montar_zip(pasta / "onze.xlsx", partes);
    auto v = tarefa_ver_arquivo((pasta / "onze.xlsx").string(), std::nullopt, false);
    ASSERT_TRUE(v) << v.error();
    ASSERT_EQ(v->planilhas.size(), 11u);
    for (int f = 1; f <= 11; ++f) {
        const auto& p = v->planilhas[static_cast<std::size_t>(f - 1)];
        EXPECT_EQ(p.totalLinhas, 5000u) << p.nome;
        ASSERT_EQ(p.linhas.size(), 5000u) << p.nome;
        EXPECT_EQ(p.linhas[4999], (std::vector<std::string>{std::to_string(f * 100000 + 50000), std::to_string(f * 100000 + 50001),
                                                            std::to_string(f * 100000 + 50002), std::to_string(f * 100000 + 50003)}));
    }
}

// ods: depois das 5.000 linhas mostradas o resto da folha só é contado, e a faixa sai a mesma da
// leitura inteira: célula só com texto (sem tipo) conta, a que não tem nada (nem o parágrafo
// vazio) não conta, linhas e colunas repetidas contam inteiras e uma célula mais à esquerda muda a
// primeira coluna (as linhas mostradas ficam no lugar certo). Uma folha pequena depois confere que
// o passeio seguiu.
TEST(PlanilhasGrandes, OdsContaOFimDaFolhaDepoisDasLinhasMostradas) {
    uvo::teste::PastaTemporaria pasta;
    struct Caso {
        std::string nome;
        std::string fim;  // as linhas depois das 5.000 de B1:B5000
        std::uint64_t linhas, colunas;
        std::uint32_t primeira_coluna;
    };
    const std::string vazias = R"(<t:table-row t:number-rows-repeated="1000000"><t:table-cell t:number-columns-repeated="1024"/></t:table-row>)";
    const Caso casos[] = {
        {"texto sem tipo na coluna A", R"(<t:table-row><t:table-cell><x:p>solto</x:p></t:table-cell></t:table-row>)", 5001, 2, 1},
        {"coberta com valor na coluna A", R"(<t:table-row><t:covered-table-cell o:value-type="float" o:value="1"/></t:table-row>)", 5001, 2, 1},
        {"só células vazias e parágrafos vazios",
         R"(<t:table-row><t:table-cell><x:p/></t:table-cell><t:table-cell t:number-columns-repeated="9"/></t:table-row>)" + vazias, 5000, 1,
         2},
        {"linhas vazias e depois colunas repetidas",
         R"(<t:table-row t:number-rows-repeated="2000"><t:table-cell/></t:table-row>)"
         R"(<t:table-row t:number-rows-repeated="3"><t:table-cell t:number-columns-repeated="3"/>)"
         R"(<t:table-cell t:number-columns-repeated="4" o:value-type="boolean" o:boolean-value="true"/></t:table-row>)" +
             vazias,
         7003, 6, 2},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        std::string x = R"(<o:document-content xmlns:o="o" xmlns:t="t" xmlns:x="x"><o:body><o:spreadsheet><t:table t:name="Grande">)";
        for (int l = 1; l <= 5000; ++l)
            x += R"(<t:table-row><t:table-cell/><t:table-cell o:value-type="float" o:value=")" + std::to_string(l) + R"("/></t:table-row>)";
        x += c.fim + R"(</t:table><t:table t:name="Depois"><t:table-row><t:table-cell o:value-type="string"><x:p>depois</x:p>)"
                     R"(</t:table-cell></t:table-row></t:table></o:spreadsheet></o:body></o:document-content>)";
        const fs::path arquivo = pasta / "fim.ods";
        montar_zip(arquivo, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", x}});
        auto r = ler_planilhas(arquivo.string());
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(r->size(), 2u);
        const Planilha& p = (*r)[0];
        EXPECT_EQ(p.totalLinhas, c.linhas);
        EXPECT_EQ(p.totalColunas, c.colunas);
        EXPECT_EQ(p.primeiraLinha, 1u);
        EXPECT_EQ(p.primeiraColuna, c.primeira_coluna);
        EXPECT_FALSE(p.totalLinhasAoMenos);
        ASSERT_EQ(p.linhas.size(), 5000u);
        // O número de cada linha fica na coluna B, seja qual for a primeira coluna da faixa.
        const std::size_t b = 2 - c.primeira_coluna;
        std::size_t erradas = 0;
        for (std::size_t l = 0; l < p.linhas.size(); ++l) {
            std::vector<std::string> certa(static_cast<std::size_t>(c.colunas));
            certa[b] = std::to_string(l + 1);
            if (p.linhas[l] != certa && ++erradas < 3) ADD_FAILURE() << "linha " << l + 1;
        }
        EXPECT_EQ(erradas, 0u);
        EXPECT_EQ((*r)[1].linhas, (Linhas{{"depois"}}));
    }
}

// ods: o fim de uma folha depois das linhas mostradas passa dos bytes que o livro guarda (160 MiB
// de espaços depois das linhas, uns 160 KB no arquivo): ele é só atravessado, com teto próprio, e
// a folha fica com as 5.000 linhas mostradas inteiras e o total exato, contado até o fim.
TEST(PlanilhasGrandes, OdsFimDaFolhaAlemDosBytesDoLivroEContadoInteiro) {
    uvo::teste::PastaTemporaria pasta;
    std::string x = R"(<o:document-content xmlns:o="o" xmlns:t="t" xmlns:x="x"><o:body><o:spreadsheet><t:table t:name="Grande">)";
    for (int l = 1; l <= 5001; ++l) x += R"(<t:table-row><t:table-cell o:value-type="float" o:value=")" + std::to_string(l) + R"("/></t:table-row>)";
    x.append(161u * 1024 * 1024, ' ');
    x += R"(<t:table-row><t:table-cell o:value-type="float" o:value="0"/></t:table-row></t:table></o:spreadsheet></o:body></o:document-content>)";
    const fs::path arquivo = pasta / "espacos.ods";
    montar_zip(arquivo, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", x}});
    x.clear();
    x.shrink_to_fit();
    auto r = ler_planilhas(arquivo.string());
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    const Planilha& p = (*r)[0];
    EXPECT_FALSE(p.totalLinhasAoMenos);
    EXPECT_EQ(p.totalLinhas, 5002u);
    ASSERT_EQ(p.linhas.size(), 5000u);
    EXPECT_EQ(p.linhas.back(), std::vector<std::string>{"5000"});
}
