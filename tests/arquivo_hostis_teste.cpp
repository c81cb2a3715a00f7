// Arquivos hostis no visualizador, cada um medido num processo filho (pico de memória pelo
// getrusage do filho): xlsx de duas células nos cantos da folha, o mesmo com 50 folhas
// apontando para a mesma parte, uma linha csv de 32 MiB de vírgulas, as pastas de trabalho com
// contagens enormes de estrutura (tabelas, textos compartilhados, folhas listadas) e folhas que
// juntas passam do limite da resposta.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "apoio/pasta_temporaria.hpp"
#include "apoio/planilhas_hostis.hpp"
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

    // 50 folhas da mesma parte: a resposta vale para todas juntas; cada uma vem com a faixa inteira
    // contada e as primeiras linhas que cabem na parte dela das células da resposta.
    auto m50 = medir_em_filho([&] {
        return ver_no_filho(cinquenta, [&](const Visualizacao& v) {
            if (v.planilhas.size() != 50 || !v.planilhasDeFora.empty()) return false;
            std::uint64_t celulas = 0;
            for (const auto& p : v.planilhas) {
                if (p.totalLinhas != 1048576 || p.totalColunas != 16384 || p.linhas.empty() || p.linhas[0][0] != "1") return false;
                celulas += p.linhas.size() * p.linhas[0].size();
            }
            return celulas <= LIMITE_CELULAS_DA_RESPOSTA && v.planilhas[49].linhas.size() == v.planilhas[0].linhas.size();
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

namespace {

std::uint64_t kib_de(const char* chave) {
    std::ifstream f("/proc/self/status");
    std::string linha;
    while (std::getline(f, linha))
        if (linha.starts_with(chave)) return std::strtoull(linha.c_str() + std::strlen(chave), nullptr, 10);
    return 0;
}

// Roda `corpo` num filho e devolve o texto dele (vazio quando tudo o que ele conferiu passou).
std::string em_filho(const std::function<std::string()>& corpo) {
    int cano[2];
    if (pipe(cano) != 0) return "pipe falhou";
    pid_t pid = fork();
    if (pid == 0) {
        close(cano[0]);
        std::string r = corpo();
        (void)!write(cano[1], r.data(), r.size());
        _exit(0);
    }
    close(cano[1]);
    std::string r;
    char b[4096];
    ssize_t n;
    while ((n = read(cano[0], b, sizeof b)) > 0) r.append(b, static_cast<std::size_t>(n));
    close(cano[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) r += " (o filho não terminou bem: " + std::to_string(status) + ")";
    return r;
}

// A memória a mais de uma abertura: o pico zerado antes (clear_refs 5), VmHWM − VmRSS depois.
struct Abertura {
    std::expected<Visualizacao, std::string> v = std::unexpected(std::string());
    std::size_t json = 0;
    std::uint64_t mib_a_mais = 0;
    double segundos_de_cpu = 0;
};
Abertura abrir_medindo(const fs::path& arquivo) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t antes = kib_de("VmRSS:");
    rusage u0{}, u1{};
    getrusage(RUSAGE_SELF, &u0);
    Abertura a;
    a.v = tarefa_ver_arquivo(arquivo.string(), std::nullopt, false);
    if (a.v) a.json = visualizacao_em_json(*a.v).size();
    getrusage(RUSAGE_SELF, &u1);
    a.mib_a_mais = (kib_de("VmHWM:") - antes) / 1024;
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    a.segundos_de_cpu = s(u1.ru_utime) + s(u1.ru_stime) - s(u0.ru_utime) - s(u0.ru_stime);
    return a;
}

}  // namespace

// Cada classe de pasta de trabalho hostil abre com no máximo LIMITE_FOLHAS folhas lidas e listadas,
// a contagem das outras para o aviso, a resposta dentro do limite e menos de 200 MB a mais. O
// tempo aqui é só um teto contra o trabalho que cresce com as contagens (o de antes passava de
// minutos); a medida fina fica no benchmark.
TEST(ArquivosHostis, PastasDeTrabalhoComContagensEnormes) {
    uvo::teste::PastaTemporaria pasta;
    for (const auto& classe : uvo::teste::planilhas_hostis()) {
        const fs::path arquivo = pasta / classe.arquivo;
        ASSERT_TRUE(classe.gravar(arquivo)) << classe.descricao;
        ASSERT_LE(fs::file_size(arquivo), LIMITE_PLANILHA) << classe.descricao;
        const std::uint64_t listadas = std::min<std::uint64_t>(classe.folhas, LIMITE_FOLHAS);
        std::string r = em_filho([&]() -> std::string {
            auto a = abrir_medindo(arquivo);
            if (!a.v) return "recusado: " + a.v.error();
            const auto& v = *a.v;
            std::string e;
            if (v.planilhas.size() + v.planilhasDeFora.size() != listadas)
                e += " listadas " + std::to_string(v.planilhas.size()) + "+" + std::to_string(v.planilhasDeFora.size());
            if (v.planilhasAlem != classe.folhas - listadas) e += " além " + std::to_string(v.planilhasAlem);
            if (a.json > LIMITE_RESPOSTA_DAS_PLANILHAS + 4096) e += " resposta de " + std::to_string(a.json) + " bytes";
            // A página paga por linha e por célula, mesmo vazias: a resposta inteira tem limite das duas
            // (cada linha contando como algumas células).
            std::uint64_t linhas = 0, celulas = 0;
            for (const auto& p : v.planilhas) {
                linhas += p.linhas.size();
                for (const auto& l : p.linhas) celulas += l.size();
            }
            if (celulas + linhas * CUSTO_DA_LINHA_NA_RESPOSTA > LIMITE_CELULAS_DA_RESPOSTA)
                e += " " + std::to_string(linhas) + " linhas e " + std::to_string(celulas) + " células na resposta";
            if (a.mib_a_mais > 200) e += " +" + std::to_string(a.mib_a_mais) + " MiB";
            if (a.segundos_de_cpu > kSegundosMaximos) e += " " + std::to_string(a.segundos_de_cpu) + " s de CPU";
            // Os textos compartilhados passam do orçamento: a folha que usa o primeiro aparece, e a
            // que usa o último (além da tabela guardada) também, com o texto buscado só para ela.
            if (classe.arquivo == "textos-vazios.xlsb") {
                const std::vector<std::vector<std::string>> linha{{"", "7"}};
                bool certo = v.planilhas.size() == 2 && v.planilhas[0].nome == "Dados" && v.planilhas[0].linhas == linha &&
                             v.planilhas[1].nome == "Fim" && v.planilhas[1].linhas == linha && v.planilhasDeFora.empty();
                if (!certo) e += " folhas erradas";
            }
            return e;
        });
        EXPECT_EQ(r, "") << classe.descricao;
    }
}

// Três folhas na mesma parte de 500 mil textos: cada uma cabe na memória, mas a resposta não tem
// lugar para as três inteiras; as três vêm com as mesmas primeiras linhas, e a resposta fica no limite.
TEST(ArquivosHostis, FolhasQueJuntasPassamDoLimiteDaResposta) {
    uvo::teste::PastaTemporaria pasta;
    std::string folha = "<worksheet><sheetData>";
    for (int l = 1; l <= 5000; ++l) {
        folha += "<row r=\"" + std::to_string(l) + "\">";
        for (int c = 0; c < 100; ++c) folha += R"(<c t="inlineStr"><is><t>abcdefghijklmn</t></is></c>)";
        folha += "</row>";
    }
    folha += "</sheetData></worksheet>";
    const std::string livro = R"(<workbook xmlns:r="r"><sheets><sheet name="A" r:id="rId1"/><sheet name="B" r:id="rId1"/>)"
                              R"(<sheet name="C" r:id="rId1"/></sheets></workbook>)";
    montar_zip(pasta / "largo.xlsx", {{"xl/workbook.xml", livro}, {"xl/_rels/workbook.xml.rels", kRels}, {"xl/worksheets/s.xml", folha}});
    std::string r = em_filho([&]() -> std::string {
        auto a = abrir_medindo(pasta / "largo.xlsx");
        if (!a.v) return "recusado: " + a.v.error();
        const auto& v = *a.v;
        std::string e;
        std::string nomes;
        for (const auto& p : v.planilhas) {
            nomes += p.nome;
            if (p.totalLinhas != 5000 || p.totalColunas != 100 || p.linhas.size() < 2000 || p.linhas.size() >= 5000 ||
                p.linhas.size() + 1 < v.planilhas[0].linhas.size() || p.linhas.size() > v.planilhas[0].linhas.size() + 1)
                e += " folha " + p.nome + " com " + std::to_string(p.linhas.size()) + " linhas";
        }
        if (nomes != "ABC") e += " folhas mostradas " + nomes;
        for (const auto& f : v.planilhasDeFora) e += " de fora " + f.nome + ": " + f.motivo;
        if (a.json > LIMITE_RESPOSTA_DAS_PLANILHAS + 4096 || a.json < 8u * 1024 * 1024) e += " resposta de " + std::to_string(a.json);
        return e;
    });
    EXPECT_EQ(r, "");
}
