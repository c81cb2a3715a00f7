// A memória do processo da página (WebKitWebProcess) na janela de verdade quando sessões são abertas
// e fechadas em ciclos: por ciclo, metade sessões do claude (o falso claude, prontas) e metade
// shells, cada uma mostrada, depois todas fechadas. No fim de cada ciclo a página fica quieta, o
// coletor passa (lixo de sobra até as sessões vigiadas sumirem) e o RSS e o Pss anônimo do processo
// da página são lidos. A referência, na mesma janela e antes: ciclos iguais sem sessão nenhuma (só
// o coletor e a espera), o quanto a medida anda sozinha. Contadores: inclinação (MB por ciclo, dos
// mínimos quadrados, sem o primeiro ciclo) de cada lado.
//   UVO_CICLOS (20), UVO_POR_CICLO (20), UVO_CICLOS_REF (8)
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

// O pid do WebKitWebProcess descendente de `raiz`.
std::optional<int> processo_da_pagina(int raiz) {
    std::map<int, int> pai;
    std::vector<int> web;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string n = e.path().filename().string();
        if (n.empty() || !std::all_of(n.begin(), n.end(), ::isdigit)) continue;
        const std::string stat = ler_tudo(e.path() / "stat");
        const auto a = stat.find('('), f = stat.rfind(')');
        if (a == std::string::npos || f == std::string::npos) continue;
        char estado = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + f + 1, " %c %d", &estado, &ppid) != 2) continue;
        const int pid = std::stoi(n);
        pai[pid] = ppid;
        if (stat.substr(a + 1, f - a - 1).starts_with("WebKitWebProces")) web.push_back(pid);
    }
    for (int w : web)
        for (int p = pai[w], passos = 0; p > 1 && passos < 16; p = pai[p], ++passos)
            if (p == raiz) return w;
    return std::nullopt;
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

// Lixo até o coletor passar pelo que foi vigiado (ou o prazo), e depois uma pausa quieta.
const char* const kColetar = R"(
  const cb = arguments[arguments.length - 1];
  (async () => {
    const anel = [];
    for (let volta = 0; volta < 60 && (volta < 8 || globalThis.__soltos < globalThis.__vigiados); volta++) {
      const bloco = [];
      for (let i = 0; i < 200000; i++) bloco.push({i, v: new Array(8)});
      anel.push(bloco);
      if (anel.length > 4) anel.shift();
      await new Promise((ok) => setTimeout(ok, 50));
    }
    anel.length = 0;
    cb([globalThis.__vigiados, globalThis.__soltos]);
  })();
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

double inclinacao(const std::vector<double>& y) {
    // Mínimos quadrados sem o primeiro ponto (o primeiro ciclo carrega pedaços e aquece caches).
    const std::size_t n = y.size() > 1 ? y.size() - 1 : 0;
    if (n < 2) return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 1; i < y.size(); ++i) {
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
        if (numero("UVO_COLETAR", 0)) (void)j->executar_assincrono(kApoio + kColetar);
        else {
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
        state.counters["ref_rss_MB"] = inclinacao(ref_rss);
        state.counters["ref_anon_MB"] = inclinacao(ref_anon);
        state.counters["rss_final_MB"] = rss.empty() ? 0 : rss.back();
    }
}

}  // namespace

BENCHMARK(BM_SessoesFechadasNaJanela)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
