// Arquivos hostis no visualizador ao lado de uma referência na mesma rodada:
// - csv de uma linha de 32 MiB de vírgulas: ver_arquivo + resposta JSON ao lado de ler os mesmos
//   bytes e contar as vírgulas (o mínimo que qualquer leitura faria);
// - xlsx de 1 KiB com A1 e XFD1048576 em 50 folhas que apontam para a mesma parte: ver_arquivo +
//   resposta ao lado de descompactar as 50 folhas com a libzip.
// Contadores: ms_ver, ms_base, razao (ver / base) e pico_mib (ru_maxrss do processo até ali).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <unistd.h>
#include <zip.h>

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

fs::path xlsx_cantos() {
    fs::path p = pasta() / "cantos50.xlsx";
    if (fs::exists(p)) return p;
    std::string livro = R"(<workbook xmlns:r="r"><sheets>)";
    for (int i = 1; i <= 50; ++i) livro += "<sheet name=\"F" + std::to_string(i) + "\" sheetId=\"" + std::to_string(i) + "\" r:id=\"rId1\"/>";
    livro += "</sheets></workbook>";
    const std::string rels = R"(<Relationships><Relationship Id="rId1" Target="worksheets/s.xml"/></Relationships>)";
    const std::string folha =
        R"(<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c></row><row r="1048576"><c r="XFD1048576"><v>2</v></c></row></sheetData></worksheet>)";
    int erro = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    const std::pair<const char*, const std::string*> partes[] = {
        {"xl/workbook.xml", &livro}, {"xl/_rels/workbook.xml.rels", &rels}, {"xl/worksheets/s.xml", &folha}};
    for (auto [nome, dados] : partes)
        zip_file_add(z, nome, zip_source_buffer(z, dados->data(), dados->size(), 0), ZIP_FL_OVERWRITE);
    zip_close(z);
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

void ver_e_responder(const fs::path& p) {
    auto v = tarefa_ver_arquivo(p.string(), std::nullopt, false);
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
          [&] {
              int erro = 0;
              zip_t* z = zip_open(p.c_str(), ZIP_RDONLY, &erro);
              char bloco[4096];
              for (int i = 0; i < 50; ++i) {
                  zip_file_t* f = zip_fopen(z, "xl/worksheets/s.xml", 0);
                  while (zip_fread(f, bloco, sizeof bloco) > 0) {
                  }
                  zip_fclose(f);
              }
              zip_discard(z);
          });
}
BENCHMARK(BM_XlsxCantosEm50Folhas)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
