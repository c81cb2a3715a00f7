// A memória do processo da página (WebKitWebProcess) na janela de verdade quando sessões são abertas
// e fechadas em ciclos: por ciclo, metade sessões do claude (o falso claude, prontas) e metade
// shells, cada uma mostrada ao abrir, depois todas fechadas. No fim de cada ciclo o coletor de lixo
// passa (o programa roda com UVO_P3_EXPOR_GC=1, que põe gc() na página), a página fica quieta alguns
// segundos e o RSS e a memória anônima do processo da página são lidos. A referência, na mesma
// janela e antes: ciclos iguais sem sessão nenhuma (só a coleta e a espera), o quanto a medida anda
// sozinha. Contadores: inclinação (MB por ciclo, mínimos quadrados sem o primeiro ciclo) de cada
// lado, e a dos ciclos da segunda metade.
//   UVO_CICLOS (20), UVO_POR_CICLO (20), UVO_CICLOS_REF (8), UVO_PAUSA_S (5)
//   UVO_SEM_GC=1: sem a coleta pedida (o que a pessoa vê); UVO_SEM_WEBGL=1: terminais sem WebGL;
//   UVO_MAPAS=1: no fim, os mapeamentos de memória que mais cresceram desde o segundo ciclo.
//   ninja uvo-p3 falso-claude sessoes_fechadas_janela_bench && build/bench/sessoes_fechadas_janela_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "apoio/janela_real.hpp"
#include "apoio/pagina.hpp"
#include "processo_da_pagina.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

int numero(const char* nome, int padrao) {
    const char* n = std::getenv(nome);
    const int v = n ? std::atoi(n) : -1;
    return v >= 0 ? v : padrao;
}

// Um campo em kB de /proc/<pid>/smaps_rollup, em MB.
double rollup(int pid, const std::string& campo) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string linha;
    while (std::getline(f, linha))
        if (linha.starts_with(campo + ":")) return std::stod(linha.substr(campo.size() + 1)) / 1024.0;
    return -1;
}

const char* const kVigiar = R"(
  if (!globalThis.__vigia) { globalThis.__soltos = 0; globalThis.__vigiados = 0;
    globalThis.__vigia = new FinalizationRegistry(() => globalThis.__soltos++); }
  for (const s of tela.sessoes) { globalThis.__vigia.register(s, 0); globalThis.__vigiados++; }
  return true;
)";

struct Medida {
    double rss = 0, anon = 0;
};

// O RSS (kB) de cada mapeamento de /proc/<pid>/smaps, pela faixa, permissões e nome.
std::map<std::string, long> mapas(int pid) {
    std::map<std::string, long> r;
    std::ifstream f("/proc/" + std::to_string(pid) + "/smaps");
    std::string linha, atual;
    while (std::getline(f, linha)) {
        if (!linha.empty() && std::isxdigit(static_cast<unsigned char>(linha[0])) && linha.find('-') < 17) {
            atual = linha;
        } else if (linha.starts_with("Rss:")) {
            r[atual] = std::stol(linha.substr(4));
        }
    }
    return r;
}

// Mínimos quadrados dos pontos de `de` em diante (sem o primeiro ciclo, que carrega pedaços e
// aquece caches).
double inclinacao(const std::vector<double>& y, std::size_t de = 1) {
    const std::size_t n = y.size() > de ? y.size() - de : 0;
    if (n < 2) return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = de; i < y.size(); ++i) {
        const double x = static_cast<double>(i);
        sx += x, sy += y[i], sxx += x * x, sxy += x * y[i];
    }
    const double d = static_cast<double>(n) * sxx - sx * sx;
    return d != 0 ? (static_cast<double>(n) * sxy - sx * sy) / d : 0;
}

class Bancada {
public:
    bool abrir() {
        const fs::path projeto = casa.casa() / "projeto";
        pasta = projeto.string();
        fs::create_directories(projeto);
        gravar(casa.casa() / ".claude" / ".credentials.json", R"({"claudeAiOauth":{}})");
        gravar(casa.casa() / ".claude.json",
               escrever_compacto(Json{{"projects", {{pasta, {{"hasTrustDialogAccepted", true}}}}}}));
        OpcoesDaJanela o;
        o.programa = programa;
        o.casa = &casa;
        o.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()}, {"UVO_P3_EXPOR_GC", "1"}};
        j = std::make_unique<JanelaReal>(o);
        if (!j->pronta()) return false;
        for (int i = 0; i < 600 && j->registro().find(" tela pronta · ") == std::string::npos; ++i) std::this_thread::sleep_for(100ms);
        (void)j->redimensionar(1280, 800);
        j->prazo_dos_scripts(600s);
        const auto p = pid_do_programa(*j);
        if (!p) return false;
        web = processo_da_pagina(*p);
        return web.has_value();
    }

    bool ciclo(int por_ciclo) {
        for (int k = 0; k < por_ciclo; ++k) {
            const bool claude = k % 2 == 0;
            const std::string abrir = claude ? "T.abertura.abrir_sessao('claude', '', " + texto_js(pasta) + ")"
                                             : "T.abertura.abrir_sessao('shell')";
            const Json r = j->executar_assincrono(kApoio + "const cb = arguments[arguments.length - 1];" + abrir +
                                                  ".then((s) => cb(s.id), (e) => cb('erro ' + e));");
            if (!r.is_number()) return false;
            const std::string id = std::to_string(r.get<long long>());
            const std::string pronta = claude ? "const s = porId(" + id + "); return !!s && s.estado === 'pronta';"
                                              : "const s = porId(" + id + "); return !!s && s.id > 0 && s.viva;";
            if (!verdadeiro(esperar_na_pagina(*j, pronta, 60s))) {
                std::fprintf(stderr, "sessão %s não ficou pronta: %s\n", id.c_str(),
                             na_pagina(*j, "return tela.sessoes.map((s) => [s.id, s.tipo, s.estado, s.motivo]);").dump().c_str());
                return false;
            }
        }
        (void)na_pagina(*j, kVigiar);
        const Json r = j->executar_assincrono(kApoio + R"(
          const cb = arguments[arguments.length - 1];
          (async () => { for (const s of [...tela.sessoes]) await T.abertura.fechar_e_esperar(s); cb(tela.sessoes.length); })();
        )");
        return r == Json(0);
    }

    Medida medir() {
        // A coleta completa pedida duas vezes (a segunda leva o que os finalizadores da primeira
        // soltaram); sem ela, a medida inclui o lixo que o coletor ainda não quis levar.
        if (!numero("UVO_SEM_GC", 0)) {
            (void)na_pagina(*j, "gc(); return true;");
            std::this_thread::sleep_for(1s);
            (void)na_pagina(*j, "gc(); return true;");
        }
        std::this_thread::sleep_for(std::chrono::seconds(numero("UVO_PAUSA_S", 5)));
        Medida m;
        m.rss = rollup(*web, "Rss");
        m.anon = rollup(*web, "Anonymous");
        return m;
    }

    CasaTemporaria casa;
    std::unique_ptr<JanelaReal> j;
    std::string pasta;
    std::optional<int> web;
};

void BM_SessoesFechadasNaJanela(benchmark::State& state) {
    const int ciclos = numero("UVO_CICLOS", 20), por_ciclo = numero("UVO_POR_CICLO", 20),
              ciclos_ref = numero("UVO_CICLOS_REF", 8);
    for (auto _ : state) {
        Bancada b;
        if (!b.abrir()) {
            state.SkipWithError("a janela não abriu");
            return;
        }
        (void)na_pagina(*b.j, kVigiar);
        std::fprintf(stderr, "gc: %s\n", na_pagina(*b.j, "return typeof globalThis.gc;").dump().c_str());
        if (numero("UVO_SEM_WEBGL", 0)) (void)na_pagina(*b.j, "T.abertura.definir_webgl(false); return true;");
        std::vector<double> ref_rss, ref_anon, rss, anon;
        for (int c = 0; c < ciclos_ref; ++c) {
            const Medida m = b.medir();
            ref_rss.push_back(m.rss);
            ref_anon.push_back(m.anon);
            std::fprintf(stderr, "referência %d: rss %.1f MB, anônima %.1f MB\n", c + 1, m.rss, m.anon);
        }
        std::map<std::string, long> mapas_do_segundo;
        for (int c = 0; c < ciclos; ++c) {
            if (c == 2 && numero("UVO_MAPAS", 0)) mapas_do_segundo = mapas(*b.web);
            if (!b.ciclo(por_ciclo)) {
                state.SkipWithError("um ciclo falhou");
                std::fprintf(stderr, "%s\n", b.j->registro().c_str());
                return;
            }
            const Medida m = b.medir();
            rss.push_back(m.rss);
            anon.push_back(m.anon);
            std::fprintf(stderr, "ciclo %d: rss %.1f MB, anônima %.1f MB · %s\n", c + 1, m.rss, m.anon,
                         na_pagina(*b.j, "return [globalThis.__vigiados, globalThis.__soltos];").dump().c_str());
        }
        if (!mapas_do_segundo.empty()) {
            // Os mapeamentos que mais cresceram do fim do segundo ciclo ao fim do último.
            std::vector<std::pair<long, std::string>> d;
            for (const auto& [k, v] : mapas(*b.web)) d.emplace_back(v - (mapas_do_segundo.contains(k) ? mapas_do_segundo[k] : 0), k);
            std::sort(d.rbegin(), d.rend());
            for (std::size_t i = 0; i < d.size() && i < 15; ++i) std::fprintf(stderr, "%+8ld kB %s\n", d[i].first, d[i].second.c_str());
        }
        state.counters["ciclo_rss_MB"] = inclinacao(rss);
        state.counters["ciclo_anon_MB"] = inclinacao(anon);
        state.counters["segunda_metade_rss_MB"] = inclinacao(rss, rss.size() / 2);
        state.counters["ref_rss_MB"] = inclinacao(ref_rss);
        state.counters["ref_anon_MB"] = inclinacao(ref_anon);
        state.counters["rss_final_MB"] = rss.empty() ? 0 : rss.back();
    }
}

}  // namespace

BENCHMARK(BM_SessoesFechadasNaJanela)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
