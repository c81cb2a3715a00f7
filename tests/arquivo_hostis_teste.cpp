// Arquivos hostis no visualizador, cada um medido num processo filho (pico de memória pelo
// getrusage do filho): xlsx de duas células nos cantos da folha, o mesmo com 50 folhas
// apontando para a mesma parte, e uma linha csv de 32 MiB de vírgulas.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "apoio/pasta_temporaria.hpp"
#include "apoio/zip_de_teste.hpp"
#include "arquivo/arquivo.hpp"

namespace fs = std::filesystem;
using namespace uvo::arquivo;
using uvo::teste::montar_zip;

namespace {

struct Medida {
    int codigo = -1;        // código de saída do filho: 0 quando tudo o que ele conferiu passou
    long pico_kib = 0;      // ru_maxrss do filho
    double segundos_de_cpu = 0;
};

// Roda `corpo` num filho (sem threads no teste: fork é seguro) e mede o pico de memória dele.
Medida medir_em_filho(const std::function<int()>& corpo) {
    pid_t pid = fork();
    if (pid == 0) _exit(corpo());
    Medida m;
    int status = 0;
    rusage uso{};
    if (pid < 0 || wait4(pid, &status, 0, &uso) != pid) return m;
    // Tempo de CPU do filho, não o do relógio: numa máquina ocupada o relógio anda sem ele.
    auto em_segundos = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    m.segundos_de_cpu = em_segundos(uso.ru_utime) + em_segundos(uso.ru_stime);
    m.codigo = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m.pico_kib = uso.ru_maxrss;
    return m;
}

std::string livro_com_folhas(int n) {
    std::string l = R"(<workbook xmlns:r="r"><sheets>)";
    for (int i = 1; i <= n; ++i)
        l += "<sheet name=\"F" + std::to_string(i) + "\" sheetId=\"" + std::to_string(i) + "\" r:id=\"rId1\"/>";
    return l + "</sheets></workbook>";
}

const std::string kCantos =
    R"(<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c></row>)"
    R"(<row r="1048576"><c r="XFD1048576"><v>2</v></c></row></sheetData></worksheet>)";
const std::string kRels = R"(<Relationships><Relationship Id="rId1" Target="worksheets/s.xml"/></Relationships>)";

// O filho monta a visualização e a resposta JSON inteira, como o comando faz.
int ver_no_filho(const fs::path& arquivo, const std::function<bool(const Visualizacao&)>& confere) {
    auto v = tarefa_ver_arquivo(arquivo.string(), std::nullopt, false);
    if (!v) {
        std::fprintf(stderr, "erro: %s\n", v.error().c_str());
        return 2;
    }
    std::string json = visualizacao_em_json(*v);
    if (json.empty()) return 3;
    return confere(*v) ? 0 : 4;
}

constexpr long kPicoMaximoKiB = 100 * 1024;
// Um teto contra o trabalho que cresce com o tamanho declarado, com folga; a medida fina fica no benchmark.
constexpr double kSegundosMaximos = 10;

}  // namespace

TEST(ArquivosHostis, XlsxComCelulasNosCantosDaFolha) {
    uvo::teste::PastaTemporaria pasta;
    fs::path um = pasta / "cantos.xlsx", cinquenta = pasta / "cantos50.xlsx";
    montar_zip(um, {{"xl/workbook.xml", livro_com_folhas(1)}, {"xl/_rels/workbook.xml.rels", kRels}, {"xl/worksheets/s.xml", kCantos}});
    montar_zip(cinquenta,
               {{"xl/workbook.xml", livro_com_folhas(50)}, {"xl/_rels/workbook.xml.rels", kRels}, {"xl/worksheets/s.xml", kCantos}});
    ASSERT_LT(fs::file_size(cinquenta), 4096u);

    auto folha_limitada = [](const Planilha& p) {
        return p.totalLinhas == 1048576 && p.totalColunas == 16384 && p.linhas.size() == 5000 &&
               p.linhas[0].size() == 200 && p.linhas[0][0] == "1" && p.linhas[4999][199].empty();
    };
    auto m1 = medir_em_filho([&] {
        return ver_no_filho(um, [&](const Visualizacao& v) { return v.planilhas.size() == 1 && folha_limitada(v.planilhas[0]); });
    });
    EXPECT_EQ(m1.codigo, 0);
    EXPECT_LT(m1.pico_kib, kPicoMaximoKiB);
    EXPECT_LT(m1.segundos_de_cpu, kSegundosMaximos);

    // 50 folhas da mesma parte: o orçamento do livro vale para todas juntas; as que não cabem
    // ficam de fora (como uma folha que o leitor não consegue dar).
    auto m50 = medir_em_filho([&] {
        return ver_no_filho(cinquenta, [&](const Visualizacao& v) {
            // As que ficaram de fora vêm nomeadas, com o limite de leitura como motivo.
            bool fora_com_motivo = v.planilhas.size() + v.planilhasDeFora.size() == 50;
            for (const auto& f : v.planilhasDeFora)
                fora_com_motivo = fora_com_motivo && f.nome.starts_with("F") && f.motivo == MOTIVO_LIMITE_DE_LEITURA;
            return !v.planilhas.empty() && v.planilhas.size() < 50 && folha_limitada(v.planilhas[0]) && fora_com_motivo;
        });
    });
    EXPECT_EQ(m50.codigo, 0);
    EXPECT_LT(m50.pico_kib, kPicoMaximoKiB);
    EXPECT_LT(m50.segundos_de_cpu, kSegundosMaximos);
}

TEST(ArquivosHostis, CsvComUmaLinhaDe32MiBDeVirgulas) {
    uvo::teste::PastaTemporaria pasta;
    fs::path csv = pasta / "largo.csv";
    {
        // Gravado aos pedaços: o processo do teste não cresce antes do fork.
        FILE* f = std::fopen(csv.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::string bloco(1 << 20, ',');
        for (int i = 0; i < 32; ++i) std::fwrite(bloco.data(), 1, bloco.size(), f);
        std::fclose(f);
    }
    auto m = medir_em_filho([&] {
        return ver_no_filho(csv, [](const Visualizacao& v) {
            if (v.planilhas.size() != 1) return false;
            const auto& p = v.planilhas[0];
            return v.tipo == "tabela" && p.totalLinhas == 1 && p.totalColunas == 33554433u && p.linhas.size() == 1 &&
                   p.linhas[0].size() == 200 && v.cortado;
        });
    });
    EXPECT_EQ(m.codigo, 0);
    EXPECT_LT(m.pico_kib, kPicoMaximoKiB);
    EXPECT_LT(m.segundos_de_cpu, kSegundosMaximos);
}
