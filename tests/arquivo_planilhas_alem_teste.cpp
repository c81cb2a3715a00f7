// Pastas de trabalho além dos orçamentos de leitura do livro, como o Excel e o Calc as gravam, em
// cada formato e com a folha grande primeiro, por último ou duas grandes: a tabela de textos
// compartilhados maior que o que o livro lê (xlsx, xlsb), os textos na própria célula (xlsb), o
// xls dentro dos 20 MB e o content.xml do ods além dos bytes do livro. Nenhuma folha some nem fica
// "vazia": as grandes vêm com as primeiras linhas certas e o total, as pequenas inteiras. Tudo pelo
// que o comando de abrir arquivo do visualizador faz; os arquivos são gerados aos pedaços numa pasta
// temporária (centenas de MB descompactados, poucos no disco).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "apoio/bytes_xlsb.hpp"
#include "apoio/livros_grandes.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/zip_de_teste.hpp"
#include "arquivo/arquivo.hpp"

namespace fs = std::filesystem;
using namespace uvo::arquivo;
using uvo::teste::montar_zip_gerado;
using uvo::teste::Pedacos;
using namespace uvo::teste::livros;

namespace {

using Montar = std::function<void(const fs::path&, const std::vector<Folha>&)>;

// A grande primeiro, por último e duas grandes (a segunda mais estreita), com a pequena entre elas.
void cada_ordem(const std::string& ext, const Montar& montar, const Folha& enorme, const Folha& gigante) {
    uvo::teste::PastaTemporaria pasta;
    const Folha pequena{"Pequena", 3, 1};
    const std::pair<std::string, std::vector<Folha>> ordens[] = {
        {"grande primeiro", {enorme, pequena}},
        {"grande por último", {pequena, enorme}},
        {"duas grandes", {enorme, pequena, gigante}},
    };
    for (const auto& [ordem, folhas] : ordens) {
        SCOPED_TRACE(ordem);
        const fs::path arquivo = pasta / ("livro." + ext);
        montar(arquivo, folhas);
        ASSERT_LE(fs::file_size(arquivo), LIMITE_PLANILHA);
        auto v = tarefa_ver_arquivo(arquivo.string(), std::nullopt, false);
        fs::remove(arquivo);
        ASSERT_TRUE(v) << v.error();
        EXPECT_TRUE(v->planilhasDeFora.empty()) << v->planilhasDeFora[0].nome << ": " << v->planilhasDeFora[0].motivo;
        EXPECT_FALSE(v->restoNaoLido);
        EXPECT_EQ(v->planilhasAlem, 0u);
        ASSERT_EQ(v->planilhas.size(), folhas.size());
        for (std::size_t i = 0; i < folhas.size(); ++i) {
            const Folha& f = folhas[i];
            const Planilha& p = v->planilhas[i];
            SCOPED_TRACE(f.nome);
            EXPECT_EQ(p.nome, f.nome);
            EXPECT_FALSE(p.textosDeFora);
            if (!f.grande()) {
                EXPECT_EQ(p.linhas, kPequena);
                EXPECT_EQ(p.totalLinhas, 3u);
                continue;
            }
            EXPECT_EQ(p.totalLinhas, f.linhas);
            EXPECT_EQ(p.totalColunas, f.colunas);
            EXPECT_FALSE(p.totalLinhasAoMenos);
            EXPECT_EQ(p.primeiraLinha, 1u);
            EXPECT_EQ(p.primeiraColuna, 1u);
            EXPECT_GE(p.linhas.size(), 100u);
            EXPECT_LE(p.linhas.size(), LIMITE_LINHAS_DA_TABELA);
            // Cada linha mostrada inteira e no lugar, com os textos dela.
            std::size_t erradas = 0;
            for (std::uint32_t l = 1; l <= p.linhas.size(); ++l) {
                const auto& linha = p.linhas[l - 1];
                bool certa = linha.size() == f.colunas;
                for (std::uint32_t c = 1; certa && c <= f.colunas; ++c)
                    certa = linha[c - 1] == (ext == "xls" ? numero_de(l, c) : texto(f, l, c));
                if (!certa && ++erradas < 3)
                    ADD_FAILURE() << "linha " << l << ": " << (linha.empty() ? "" : linha[0]) << " … " << (linha.empty() ? "" : linha.back());
            }
            EXPECT_EQ(erradas, 0u);
        }
        EXPECT_LE(visualizacao_em_json(*v).size(), LIMITE_RESPOSTA_DAS_PLANILHAS + 4096);
    }
}

}  // namespace

// A tabela de textos compartilhados (uns 70 MB descompactada) passa dos 64 MiB que o livro lê
// dela: os textos que as linhas mostradas e a pequena usam, além do que foi lido, são buscados
// para elas. (As folhas têm 6.000 linhas de 100 textos longos: o mesmo tamanho de tabela com
// menos células, para o teste não levar minutos.)
TEST(PlanilhasAlemDoOrcamento, XlsxComTextosCompartilhados) {
    cada_ordem("xlsx", montar_xlsx, {"Enorme", 6000, 100, 100}, {"Gigante", 6000, 10, 100});
}

TEST(PlanilhasAlemDoOrcamento, XlsbComTextosCompartilhados) {
    cada_ordem("xlsb", [](const fs::path& a, const std::vector<Folha>& f) { montar_xlsb(a, f, true); }, {"Enorme", 6000, 100, 56},
               {"Gigante", 6000, 10, 56});
}

// Os textos na própria célula: a folha grande para de ser lida nas linhas mostradas.
TEST(PlanilhasAlemDoOrcamento, XlsbComOsTextosNaCelula) {
    cada_ordem("xlsb", [](const fs::path& a, const std::vector<Folha>& f) { montar_xlsb(a, f, false); }, {"Enorme", 6000, 100},
               {"Gigante", 6000, 10});
}

// O xls inteiro tem até 20 MB (não é compactado): 660 mil números em 4 MB.
TEST(PlanilhasAlemDoOrcamento, XlsDentroDos20MB) {
    cada_ordem("xls", montar_xls, {"Enorme", 6000, 100}, {"Gigante", 6000, 10});
}

// O content.xml (uns 180 MB com a grande, mais que os 160 MiB que o livro guarda): depois das
// linhas mostradas o resto só é atravessado, e as folhas seguintes vêm.
TEST(PlanilhasAlemDoOrcamento, OdsAlemDosBytesDoLivro) {
    cada_ordem("ods", montar_ods, {"Enorme", 6000, 100, 200}, {"Gigante", 6000, 10, 200});
}

// A tabela de textos compartilhados estragada no meio (o XML, ou um registro cortado): as linhas
// cujos textos vieram aparecem, as de baixo não, e a folha diz por quê (a nota na página) em vez de
// sumir; o total continua o da folha, e a folha seguinte, com os textos na célula, vem inteira.
TEST(PlanilhasAlemDoOrcamento, TextosQueNaoSeLeramParamAsLinhas) {
    using namespace uvo::teste::xlsb;
    uvo::teste::PastaTemporaria pasta;
    auto t = [](int k) { return "texto " + std::to_string(k); };
    Linhas esperadas;
    for (int l = 0; l < 10; ++l) esperadas.push_back({t(2 * l), t(2 * l + 1)});
    // xlsx: 20 linhas de 2 textos; a tabela tem os 20 primeiros e depois XML estragado.
    std::string sst = "<sst>", folha = "<worksheet><sheetData>";
    for (int k = 0; k < 20; ++k) sst += "<si><t>" + t(k) + "</t></si>";
    sst += "<si><t>quebrado</si></sst>";
    for (int l = 1; l <= 20; ++l)
        folha += "<row r=\"" + std::to_string(l) + "\"><c t=\"s\"><v>" + std::to_string(2 * l - 2) + "</v></c><c t=\"s\"><v>" +
                 std::to_string(2 * l - 1) + "</v></c></row>";
    folha += "</sheetData></worksheet>";
    uvo::teste::montar_zip(pasta / "estragado.xlsx",
                           {{"xl/workbook.xml", R"(<workbook xmlns:r="r"><sheets><sheet name="Dados" r:id="rId1"/><sheet name="Depois" r:id="rId2"/></sheets></workbook>)"},
                            {"xl/_rels/workbook.xml.rels", R"(<Relationships><Relationship Id="rId1" Target="worksheets/a.xml"/><Relationship Id="rId2" Target="worksheets/b.xml"/></Relationships>)"},
                            {"xl/sharedStrings.xml", sst},
                            {"xl/worksheets/a.xml", folha},
                            {"xl/worksheets/b.xml", R"(<worksheet><sheetData><row r="1"><c t="inlineStr"><is><t>depois</t></is></c></row></sheetData></worksheet>)"}});
    // xlsb: o mesmo, com o 21º registro de texto cortado no meio.
    auto u16 = [](const std::string& s) { return largo(std::u16string(s.begin(), s.end())); };
    std::string sstb = reg(159, u32(40) + u32(40));
    for (int k = 0; k < 20; ++k) sstb += reg(19, std::string(1, '\0') + u16(t(k)));
    sstb += reg(19, std::string(1, '\0') + u16("quebrado")).substr(0, 9);
    std::string folhab = reg(129, "") + reg(145, "");
    for (std::uint32_t l = 0; l < 20; ++l)
        folhab += reg(0, u32(l) + std::string(13, '\0')) + reg(7, u32(0) + u32(0) + u32(2 * l)) + reg(7, u32(1) + u32(0) + u32(2 * l + 1));
    folhab += reg(146, "") + reg(130, "");
    const std::string depois = reg(129, "") + reg(145, "") + reg(0, u32(0) + std::string(13, '\0')) + reg(6, u32(0) + u32(0) + u16("depois")) +
                               reg(146, "") + reg(130, "");
    uvo::teste::montar_zip(pasta / "estragado.xlsb",
                           {{"xl/workbook.bin", reg(131, "") + reg(143, "") + reg(156, u32(0) + u32(1) + u16("rId1") + u16("Dados")) +
                                                    reg(156, u32(0) + u32(2) + u16("rId2") + u16("Depois")) + reg(144, "") + reg(132, "")},
                            {"xl/_rels/workbook.bin.rels", R"(<Relationships><Relationship Id="rId1" Target="worksheets/a.bin"/><Relationship Id="rId2" Target="worksheets/b.bin"/></Relationships>)"},
                            {"xl/sharedStrings.bin", sstb},
                            {"xl/worksheets/a.bin", folhab},
                            {"xl/worksheets/b.bin", depois}});
    for (const char* nome : {"estragado.xlsx", "estragado.xlsb"}) {
        SCOPED_TRACE(nome);
        auto v = tarefa_ver_arquivo((pasta / nome).string(), std::nullopt, false);
        ASSERT_TRUE(v) << v.error();
        EXPECT_TRUE(v->planilhasDeFora.empty());
        ASSERT_EQ(v->planilhas.size(), 2u);
        const Planilha& p = v->planilhas[0];
        EXPECT_EQ(p.linhas, esperadas);
        EXPECT_EQ(p.totalLinhas, 20u);
        EXPECT_TRUE(p.textosDeFora);
        EXPECT_NE(visualizacao_em_json(*v).find(R"("totalLinhas":20,"totalColunas":2,"primeiraLinha":1,"primeiraColuna":1,"textosDeFora":true})"),
                  std::string::npos);
        EXPECT_EQ(v->planilhas[1].linhas, (Linhas{{"depois"}}));
        EXPECT_FALSE(v->planilhas[1].textosDeFora);
    }
}

// ods cujas linhas mostradas passam dos bytes que o livro guarda (5.000 linhas com 34 KB de espaços
// cada, uns 170 MB): a folha fica com as linhas de cima que couberam, o total contado até o fim é
// exato, e a folha seguinte é alcançada (os bytes atravessados saem de outro teto): ela aparece, ou
// fica de fora com o motivo, nunca some.
TEST(PlanilhasAlemDoOrcamento, OdsSemBytesNasLinhasMostradasChegaAFolhaSeguinte) {
    uvo::teste::PastaTemporaria pasta;
    const std::string espacos(34 * 1024, ' ');
    Pedacos conteudo = [&](std::size_t n, std::string& s) {
        if (n == 0) s += R"(<o:document-content xmlns:o="o" xmlns:t="t" xmlns:x="x"><o:body><o:spreadsheet><t:table t:name="Espacosa">)";
        if (n < 5000) {
            s += R"(<t:table-row><t:table-cell o:value-type="float" o:value=")" + std::to_string(n + 1) + "\"/>" + espacos + "</t:table-row>";
            return true;
        }
        if (n > 5000) return false;
        s += R"(</t:table><t:table t:name="Pequena"><t:table-row><t:table-cell o:value-type="string"><x:p>pequena</x:p></t:table-cell>)"
             R"(</t:table-row></t:table></o:spreadsheet></o:body></o:document-content>)";
        return true;
    };
    const fs::path arquivo = pasta / "espacosa.ods";
    montar_zip_gerado(arquivo, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}}, {{"content.xml", conteudo}});
    auto v = tarefa_ver_arquivo(arquivo.string(), std::nullopt, false);
    ASSERT_TRUE(v) << v.error();
    EXPECT_FALSE(v->restoNaoLido);
    ASSERT_GE(v->planilhas.size(), 1u);
    const Planilha& p = v->planilhas[0];
    EXPECT_EQ(p.nome, "Espacosa");
    EXPECT_EQ(p.totalLinhas, 5000u);
    EXPECT_FALSE(p.totalLinhasAoMenos);
    EXPECT_GT(p.linhas.size(), 1000u);
    EXPECT_LT(p.linhas.size(), 5000u);
    for (std::size_t l = 0; l < p.linhas.size(); ++l) ASSERT_EQ(p.linhas[l], std::vector<std::string>{std::to_string(l + 1)}) << l;
    const bool mostrada = v->planilhas.size() == 2 && v->planilhas[1].nome == "Pequena" && v->planilhas[1].linhas == Linhas{{"pequena"}};
    const bool nomeada = v->planilhas.size() == 1 &&
                         v->planilhasDeFora == std::vector<PlanilhaDeFora>{{"Pequena", std::string(MOTIVO_LIMITE_DE_LEITURA)}};
    EXPECT_TRUE(mostrada || nomeada) << visualizacao_em_json(*v).substr(0, 300);
}
