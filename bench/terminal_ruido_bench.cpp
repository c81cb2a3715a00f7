// Um terminal inundado pelo `ruido` da ferramenta de console, pelo programa inteiro (Xvfb +
// WebKitWebDriver): a aba lê o pty, a saída vai em quadros à página, o xterm.js processa e desenha, a
// página confirma com `processado` e o controle de fluxo solta o leitor. Mede:
//   - bytes por segundo que o xterm.js processou (a volta de cada `write`, que é quando a página
//     confirma), contados na página a partir do primeiro byte;
//   - o pico de bytes não confirmados de cada aba, do lado nativo (gancho de teste /teste/fluxo);
//   - ao lado, a base: `cat` dos mesmos bytes (capturados do mesmo `ruido` antes) num cano lido até
//     o fim, na mesma execução.
// Argumento: quantas abas de ruído ao mesmo tempo (todas contam; uma está à vista).
// Precisa do uvo-p3 construído ao lado: ninja uvo-p3 terminal_ruido_bench && build/bench/terminal_ruido_bench
#include <benchmark/benchmark.h>

#include <signal.h>

#include <chrono>
#include <memory>

#include "../tests/apoio/janela_real.cpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kBytes = 48ull * 1024 * 1024;  // por medida, somando as abas

fs::path pasta_de_construcao() {
    auto exe = plataforma::caminho_do_programa();
    return exe ? exe->parent_path().parent_path() : fs::path(".");
}

JanelaReal& janela() {
    static std::unique_ptr<JanelaReal> j = [] {
        OpcoesDaJanela o;
        o.programa = pasta_de_construcao() / "uvo-p3";
        auto r = std::make_unique<JanelaReal>(o);
        // O começo da página (canal de saída, ouvintes, `config`) antes da primeira aba.
        for (int i = 0; i < 600 && r->pronta() && r->registro().find(" tela pronta · ") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return r;
    }();
    return *j;
}

// Os primeiros `n` bytes que o `ruido` escreve num cano.
std::string bytes_do_ruido(std::uint64_t n) {
    plataforma::Comando cmd;
    cmd.programa = pasta_de_construcao() / "uvo-p3-ferramenta";
    cmd.argumentos = {"ruido"};
    cmd.saida = plataforma::Fluxo::cano;
    cmd.erro = plataforma::Fluxo::nulo;
    auto p = plataforma::Processo::iniciar(cmd);
    if (!p) return {};
    auto saida = p->tomar_saida();
    std::string r;
    r.reserve(n);
    std::vector<char> buf(1 << 16);
    while (r.size() < n) {
        auto k = plataforma::ler_alguns(saida.fd(), buf.data(), std::min<std::size_t>(buf.size(), n - r.size()));
        if (!k || *k == 0) break;
        r.append(buf.data(), *k);
    }
    (void)p->matar();
    (void)p->esperar();
    return r;
}

// `cat arquivo` num cano, lido até o fim: bytes por segundo.
double base_do_cat(const fs::path& arquivo, std::uint64_t esperado) {
    plataforma::Comando cmd;
    cmd.programa = "/bin/cat";
    cmd.argumentos = {arquivo.string()};
    cmd.saida = plataforma::Fluxo::cano;
    cmd.erro = plataforma::Fluxo::nulo;
    const auto inicio = std::chrono::steady_clock::now();
    auto p = plataforma::Processo::iniciar(cmd);
    if (!p) return 0;
    auto saida = p->tomar_saida();
    std::vector<char> buf(1 << 16);
    std::uint64_t lidos = 0;
    for (;;) {
        auto k = plataforma::ler_alguns(saida.fd(), buf.data(), buf.size());
        if (!k || *k == 0) break;
        lidos += *k;
    }
    (void)p->esperar();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    return lidos == esperado && s > 0 ? static_cast<double>(lidos) / s : 0;
}

// Abre `abas` abas de ruído, conta o que o xterm.js de cada uma processou até somar `total` bytes
// (o relógio começa no primeiro byte processado), lê o controle de fluxo e fecha as abas.
std::string script_da_medida(int abas, std::uint64_t total) {
    return R"(
      const cb = arguments[arguments.length - 1];
      (async () => {
        const T = globalThis.__uvoTeste, tela = T.tela;
        const dormir = (ms) => new Promise((ok) => setTimeout(ok, ms));
        let processados = 0, inicio = 0;
        const sessoes = [], aberturas = [];
        for (let i = 0; i < )" + std::to_string(abas) + R"(; i++) {
          aberturas.push(T.abertura.abrir_sessao('ruido'));
          // O registro da sessão já está na lista (a abertura só espera depois de pô-lo lá).
          const s = tela.sessoes[tela.sessoes.length - 1];
          const escrever = s.term.write.bind(s.term);
          s.term.write = (dados, feito) => escrever(dados, () => {
            if (!inicio) inicio = performance.now();
            processados += dados.length;
            if (feito) feito();
          });
          sessoes.push(s);
        }
        await Promise.all(aberturas);
        if (sessoes.some((s) => !s.id)) return cb({erro: 'abertura: ' + sessoes.map((s) => s.estado + ' ' + s.motivo)});
        // Zera no primeiro byte: a partida do processo fica fora da medida.
        while (!inicio) await dormir(5);
        const base = processados, t0 = inicio;
        let fluxo = [];
        while (processados - base < )" + std::to_string(total) + R"() {
          await dormir(100);
          const r = await fetch('/teste/fluxo', {method: 'POST', headers: {'content-type': 'application/json'}, body: '{}'});
          if (!r.ok) return cb({erro: 'fluxo: ' + await r.text()});
          fluxo = await r.json();
        }
        const ms = performance.now() - t0;
        const bytes = processados - base;
        const webgl = sessoes.some((s) => !!s.webgl);
        for (const s of sessoes) await T.abertura.fechar_e_esperar(s);
        const ids = new Set(sessoes.map((s) => s.id));
        const picos = fluxo.filter((a) => ids.has(a.id)).map((a) => a.pico);
        cb({ms, bytes, picos, webgl});
      })().catch((e) => cb({erro: String(e)}));
    )";
}

void BM_TerminalInundadoPeloRuido(benchmark::State& state) {
    auto& j = janela();
    if (!j.pronta()) {
        state.SkipWithError(j.erro().c_str());
        return;
    }
    const int abas = static_cast<int>(state.range(0));
    const fs::path arquivo = j.casa().raiz() / "ruido.bin";
    {
        std::string bytes = bytes_do_ruido(kBytes);
        if (bytes.size() != kBytes) {
            state.SkipWithError("o ruido não deu os bytes da base");
            return;
        }
        std::ofstream(arquivo, std::ios::binary) << bytes;
    }
    for (auto _ : state) {
        const double cat = base_do_cat(arquivo, kBytes);
        auto v = j.executar_assincrono(script_da_medida(abas, kBytes));
        if (!v.contains("ms")) {
            state.SkipWithError(v.dump().c_str());
            return;
        }
        const double xterm = v["bytes"].get<double>() / (v["ms"].get<double>() / 1000.0);
        double pico = 0;
        for (const auto& p : v["picos"]) pico = std::max(pico, p.get<double>());
        state.counters["xterm_MBps"] = xterm / 1e6;
        state.counters["cat_MBps"] = cat / 1e6;
        state.counters["razao"] = cat > 0 ? xterm / cat : 0;
        state.counters["pico_nao_confirmado_KiB"] = pico / 1024.0;
        state.counters["pico_sobre_marca_alta"] = pico / 1048576.0;
        state.counters["abas_medidas"] = static_cast<double>(v["picos"].size());
        state.counters["webgl"] = v.value("webgl", false) ? 1 : 0;
    }
}

}  // namespace

BENCHMARK(BM_TerminalInundadoPeloRuido)->Arg(1)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
