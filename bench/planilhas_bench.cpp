// Arquivos hostis no visualizador ao lado de uma referência na mesma rodada:
// - csv de uma linha de 32 MiB de vírgulas: ver_arquivo + resposta JSON ao lado de ler os mesmos
//   bytes e contar as vírgulas (o mínimo que qualquer leitura faria);
// - xlsx de 1 KiB com A1 e XFD1048576 em 50 folhas que apontam para a mesma parte: ver_arquivo +
//   resposta ao lado de descompactar as 50 folhas com a libzip.
// - csv de 1.000.001 linhas: ver_arquivo (a tabela dos 32 MiB e o resto contado) ao lado de ler o
//   arquivo e contar as quebras;
// - xlsx com uma folha de 10.000 × 200 textos e a faixa declarada: ver_arquivo (que para nas 5.000
//   linhas mostradas) ao lado de descompactar a parte da folha inteira;
// - ods com a mesma folha primeiro e uma pequena depois: ver_arquivo (as 5.000 linhas mostradas e
//   o resto contado até a pequena) ao lado de descompactar o content.xml inteiro;
// - xlsb com 10.000 × 200 textos compartilhados e uma pequena depois (a tabela passa do que o livro
//   lê) e ods como o Calc grava com 240 MB de content.xml: ver_arquivo ao lado de descompactar;
// - as pastas de trabalho hostis (ods com milhões de tabelas vazias, xlsb com milhões de textos
//   compartilhados vazios, xlsx e xlsb que listam 2,3 milhões de folhas, xls com 1,5 milhão de
//   BOUNDSHEET): ver_arquivo + resposta ao lado de ler o arquivo e descompactar cada parte uma vez
//   (ou, no xls, ler o arquivo e percorrer os registros do fluxo uma vez).
// Contadores: ms_ver, ms_base, razao (ver / base) e pico_mib (ru_maxrss do processo até ali); nas
// hostis, mib_a_mais (VmHWM − VmRSS de um filho que só abre o arquivo) e kib_resposta.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include "apoio/livros_grandes.hpp"
#include "apoio/planilhas_hostis.hpp"
#include "arquivo/arquivo.hpp"

namespace {

namespace fs = std::filesystem;
using namespace uvo::arquivo;

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double pico_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

fs::path pasta() {
    static fs::path p = [] {
        fs::path d = fs::temp_directory_path() / ("uvo-bench-planilhas-" + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    return p;
}

fs::path csv_largo() {
    fs::path p = pasta() / "largo.csv";
    if (!fs::exists(p)) {
        std::ofstream f(p, std::ios::binary);
        std::string bloco(1 << 20, ',');
        for (int i = 0; i < 32; ++i) f.write(bloco.data(), static_cast<std::streamsize>(bloco.size()));
    }
    return p;
}

using Partes = std::vector<std::pair<const char*, const std::string*>>;

// Um zip com as partes dadas, na ordem.
void gravar_zip(const fs::path& p, const Partes& partes) {
    int erro = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    for (auto [nome, dados] : partes)
        zip_file_add(z, nome, zip_source_buffer(z, dados->data(), dados->size(), 0), ZIP_FL_OVERWRITE);
    zip_close(z);
}

// A referência das medidas de zip: descompactar a parte `nome` inteira, `vezes` vezes, sem guardar.
void descompactar(const fs::path& p, const char* nome, int vezes = 1) {
    int erro = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_RDONLY, &erro);
    static char bloco[65536];
    for (int i = 0; i < vezes; ++i) {
        zip_file_t* f = zip_fopen(z, nome, 0);
        while (zip_fread(f, bloco, sizeof bloco) > 0) {
        }
        zip_fclose(f);
    }
    zip_discard(z);
}

fs::path xlsx_cantos() {
    fs::path p = pasta() / "cantos50.xlsx";
    if (fs::exists(p)) return p;
    std::string livro = R"(<workbook xmlns:r="r"><sheets>)";
    for (int i = 1; i <= 50; ++i) livro += "<sheet name=\"F" + std::to_string(i) + "\" sheetId=\"" + std::to_string(i) + "\" r:id=\"rId1\"/>";
    livro += "</sheets></workbook>";
    const std::string rels = R"(<Relationships><Relationship Id="rId1" Target="worksheets/s.xml"/></Relationships>)";
    const std::string folha =
        R"(<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c></row><row r="1048576"><c r="XFD1048576"><v>2</v></c></row></sheetData></worksheet>)";
    gravar_zip(p, {
        {"xl/workbook.xml", &livro}, {"xl/_rels/workbook.xml.rels", &rels}, {"xl/worksheets/s.xml", &folha}});
    return p;
}

template <typename Ver, typename Base>
void medir(benchmark::State& estado, Ver ver, Base base) {
    double t_ver = 0, t_base = 0;
    for (auto _ : estado) {
        auto t0 = std::chrono::steady_clock::now();
        ver();
        auto t1 = std::chrono::steady_clock::now();
        base();
        auto t2 = std::chrono::steady_clock::now();
        t_ver += ms(t1 - t0);
        t_base += ms(t2 - t1);
    }
    const double n = static_cast<double>(estado.iterations());
    estado.counters["ms_ver"] = t_ver / n;
    estado.counters["ms_base"] = t_base / n;
    estado.counters["razao"] = t_base > 0 ? t_ver / t_base : 0;
    estado.counters["pico_mib"] = pico_mib();
}

// Uma hostil pode ser recusada com uma mensagem (`recusa_vale`); as outras, não.
void ver_e_responder(const fs::path& p, bool recusa_vale = false) {
    auto v = tarefa_ver_arquivo(p.string(), std::nullopt, false);
    if (!v && recusa_vale) return;
    if (!v) std::abort();
    auto json = visualizacao_em_json(*v);
    benchmark::DoNotOptimize(json.data());
}

void BM_CsvLinhaDe32MiBDeVirgulas(benchmark::State& estado) {
    fs::path p = csv_largo();
    medir(estado, [&] { ver_e_responder(p); },
          [&] {
              std::ifstream f(p, std::ios::binary);
              std::string b{std::istreambuf_iterator<char>(f), {}};
              std::size_t n = 0;
              for (const char* c = b.data(); (c = static_cast<const char*>(std::memchr(c, ',', b.data() + b.size() - c))); ++c) ++n;
              benchmark::DoNotOptimize(n);
          });
}
BENCHMARK(BM_CsvLinhaDe32MiBDeVirgulas)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_XlsxCantosEm50Folhas(benchmark::State& estado) {
    fs::path p = xlsx_cantos();
    medir(estado, [&] { ver_e_responder(p); },
          [&] { descompactar(p, "xl/worksheets/s.xml", 50); });
}
BENCHMARK(BM_XlsxCantosEm50Folhas)->Unit(benchmark::kMillisecond)->Iterations(5);

// csv de 1.000.001 linhas (uns 40 MB): os 32 MiB lidos viram a tabela e o resto só é contado. A
// referência lê o arquivo inteiro e conta as quebras com memchr.
fs::path csv_milhao() {
    fs::path p = pasta() / "milhao.csv";
    if (!fs::exists(p)) {
        std::ofstream f(p, std::ios::binary);
        f << "id;nome;valor\n";
        for (int i = 1; i <= 1'000'000; ++i) f << i << ";registro de número " << i << ";" << i * 7 << "\n";
    }
    return p;
}

void BM_CsvDeUmMilhaoDeLinhas(benchmark::State& estado) {
    fs::path p = csv_milhao();
    medir(estado, [&] { ver_e_responder(p); },
          [&] {
              std::ifstream f(p, std::ios::binary);
              std::string b{std::istreambuf_iterator<char>(f), {}};
              std::size_t n = 0;
              for (const char* c = b.data(); (c = static_cast<const char*>(std::memchr(c, '\n', b.data() + b.size() - c))); ++c) ++n;
              benchmark::DoNotOptimize(n);
          });
}
BENCHMARK(BM_CsvDeUmMilhaoDeLinhas)->Unit(benchmark::kMillisecond)->Iterations(5);

// xlsx com uma folha de 10.000 × 200 textos (uns 80 MB descompactados) e a faixa declarada: a
// leitura para quando as 5.000 linhas mostradas vieram. A referência descompacta a parte inteira.
fs::path xlsx_enorme() {
    fs::path p = pasta() / "enorme.xlsx";
    if (fs::exists(p)) return p;
    std::string x = R"(<worksheet><dimension ref="A1:GR10000"/><sheetData>)";
    std::string resto;
    for (int c = 2; c <= 200; ++c) resto += "<c t=\"inlineStr\"><is><t>C" + std::to_string(c) + "</t></is></c>";
    for (int l = 1; l <= 10000; ++l)
        x += "<row r=\"" + std::to_string(l) + "\"><c t=\"inlineStr\"><is><t>L" + std::to_string(l) + "</t></is></c>" + resto + "</row>";
    x += "</sheetData></worksheet>";
    const std::string livro = R"(<workbook xmlns:r="r"><sheets><sheet name="Enorme" r:id="rId1"/></sheets></workbook>)";
    const std::string rels = R"(<Relationships><Relationship Id="rId1" Target="worksheets/e.xml"/></Relationships>)";
    gravar_zip(p, {
        {"xl/workbook.xml", &livro}, {"xl/_rels/workbook.xml.rels", &rels}, {"xl/worksheets/e.xml", &x}});
    return p;
}

void BM_XlsxFolhaAlemDoOrcamento(benchmark::State& estado) {
    fs::path p = xlsx_enorme();
    medir(estado, [&] { ver_e_responder(p); },
          [&] { descompactar(p, "xl/worksheets/e.xml"); });
}
BENCHMARK(BM_XlsxFolhaAlemDoOrcamento)->Unit(benchmark::kMillisecond)->Iterations(3);

// ods com a mesma folha de 10.000 × 200 textos (uns 125 MiB de content.xml) primeiro e uma folha
// pequena depois, no mesmo content.xml: depois das 5.000 linhas mostradas o resto da grande só é
// contado, até a pequena. A referência descompacta o content.xml inteiro.
fs::path ods_enorme_primeiro() {
    fs::path p = pasta() / "enorme.ods";
    if (fs::exists(p)) return p;
    auto celula = [](const std::string& t) { return "<t:table-cell o:value-type=\"string\"><x:p>" + t + "</x:p></t:table-cell>"; };
    std::string c = R"(<o:document-content xmlns:o="o" xmlns:t="t" xmlns:x="x"><o:body><o:spreadsheet><t:table t:name="Enorme">)";
    std::string resto;
    for (int k = 2; k <= 200; ++k) resto += celula("C" + std::to_string(k));
    for (int l = 1; l <= 10000; ++l) c += "<t:table-row>" + celula("L" + std::to_string(l)) + resto + "</t:table-row>";
    c += "</t:table><t:table t:name=\"Pequena\"><t:table-row>" + celula("pequena") + "</t:table-row></t:table>";
    c += "</o:spreadsheet></o:body></o:document-content>";
    const std::string tipo = "application/vnd.oasis.opendocument.spreadsheet";
    gravar_zip(p, {{"mimetype", &tipo}, {"content.xml", &c}});
    return p;
}

void BM_OdsFolhaGrandeAntesDeOutra(benchmark::State& estado) {
    fs::path p = ods_enorme_primeiro();
    medir(estado, [&] { ver_e_responder(p); },
          [&] { descompactar(p, "content.xml"); });
}
BENCHMARK(BM_OdsFolhaGrandeAntesDeOutra)->Unit(benchmark::kMillisecond)->Iterations(3);

std::uint64_t kib_de(const char* chave) {
    std::ifstream f("/proc/self/status");
    std::string linha;
    while (std::getline(f, linha))
        if (linha.starts_with(chave)) return std::strtoull(linha.c_str() + std::strlen(chave), nullptr, 10);
    return 0;
}

// A memória a mais de uma abertura, num filho: o pico zerado (clear_refs 5) antes, VmHWM − VmRSS.
double mib_a_mais(const fs::path& p) {
    int cano[2];
    if (pipe(cano) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(cano[0]);
        std::ofstream("/proc/self/clear_refs") << "5";
        const std::uint64_t antes = kib_de("VmRSS:");
        ver_e_responder(p, true);
        double mib = static_cast<double>(kib_de("VmHWM:") - antes) / 1024.0;
        (void)!write(cano[1], &mib, sizeof mib);
        _exit(0);
    }
    close(cano[1]);
    double mib = -1;
    if (read(cano[0], &mib, sizeof mib) != sizeof mib) mib = -1;
    close(cano[0]);
    waitpid(pid, nullptr, 0);
    return mib;
}

// A referência: o arquivo lido e cada parte do zip descompactada uma vez; no xls, os registros
// BIFF do arquivo inteiro percorridos uma vez.
void ler_uma_vez(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::string b{std::istreambuf_iterator<char>(f), {}};
    if (p.extension() == ".xls") {
        std::size_t n = 0;
        for (std::size_t i = 0; i + 4 <= b.size(); i += 4u + (static_cast<unsigned char>(b[i + 2]) | (static_cast<unsigned char>(b[i + 3]) << 8))) ++n;
        benchmark::DoNotOptimize(n);
        return;
    }
    zip_error_t erro;
    zip_error_init(&erro);
    zip_source_t* fonte = zip_source_buffer_create(b.data(), b.size(), 0, &erro);
    zip_t* z = zip_open_from_source(fonte, ZIP_RDONLY, &erro);
    static char bloco[65536];
    for (zip_int64_t i = 0; z && i < zip_get_num_entries(z, 0); ++i) {
        zip_file_t* a = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        while (a && zip_fread(a, bloco, sizeof bloco) > 0) {
        }
        if (a) zip_fclose(a);
    }
    if (z) zip_discard(z);
    zip_error_fini(&erro);
}

void BM_PlanilhaHostil(benchmark::State& estado, const uvo::teste::PlanilhaHostil* classe) {
    fs::path p = pasta() / classe->arquivo;
    if (!fs::exists(p) && !classe->gravar(p)) {
        estado.SkipWithError("não deu para gravar o arquivo");
        return;
    }
    medir(estado, [&] { ver_e_responder(p, true); }, [&] { ler_uma_vez(p); });
    auto v = tarefa_ver_arquivo(p.string(), std::nullopt, false);
    estado.counters["kib_resposta"] = v ? static_cast<double>(visualizacao_em_json(*v).size()) / 1024.0 : -1;
    estado.counters["mib_a_mais"] = mib_a_mais(p);
}

// xlsb como o Excel grava: uma folha de 10.000 × 200 textos compartilhados (a tabela, 94 MB
// descompactada, passa do que o livro lê) e uma pequena depois, com os textos dela no fim da
// tabela: as linhas mostradas da grande e a pequena, com os textos que faltam buscados só para
// elas. A referência lê o arquivo e descompacta cada parte uma vez.
void BM_XlsbTextosCompartilhadosAlemDoOrcamento(benchmark::State& estado) {
    fs::path p = pasta() / "textos.xlsb";
    if (!fs::exists(p)) uvo::teste::livros::montar_xlsb(p, {{"Enorme", 10000, 200}, {"Pequena", 3, 1}}, true);
    medir(estado, [&] { ver_e_responder(p); }, [&] { ler_uma_vez(p); });
    estado.counters["mib_a_mais"] = mib_a_mais(p);
}
BENCHMARK(BM_XlsbTextosCompartilhadosAlemDoOrcamento)->Unit(benchmark::kMillisecond)->Iterations(3);

// ods como o Calc grava, com a folha de 10.000 × 200 textos primeiro (uns 240 MB de content.xml,
// além dos bytes que o livro guarda) e uma pequena depois: o resto da grande e o caminho até a
// pequena só atravessados. A referência descompacta o content.xml inteiro.
void BM_OdsAlemDosBytesDoLivro(benchmark::State& estado) {
    fs::path p = pasta() / "calc.ods";
    if (!fs::exists(p)) uvo::teste::livros::montar_ods(p, {{"Enorme", 10000, 200}, {"Pequena", 3, 1}});
    medir(estado, [&] { ver_e_responder(p); }, [&] { descompactar(p, "content.xml"); });
    estado.counters["mib_a_mais"] = mib_a_mais(p);
}
BENCHMARK(BM_OdsAlemDosBytesDoLivro)->Unit(benchmark::kMillisecond)->Iterations(3);

const bool registradas = [] {
    for (const auto& c : uvo::teste::planilhas_hostis())
        benchmark::RegisterBenchmark(("BM_PlanilhaHostil/" + c.arquivo).c_str(), BM_PlanilhaHostil, &c)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
