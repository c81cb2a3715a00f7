// Bytes do programa até a página: os caminhos que esta WebKitGTK oferece, medidos na mesma rodada
// (Xvfb + WebKitWebDriver), em MB/s lidos pela página até o último byte:
//   - no programa:
//       resposta   uma resposta inteira de um comando pelo esquema uvo:// (GMemoryInputStream sobre os
//                  bytes, servida pela thread principal do programa);
//       canal_64k  o canal de saída que a página usa (WebSocket em 127.0.0.1, numa thread própria do
//                  programa) em quadros de 64 KiB;
//       canal_1m   o mesmo canal em quadros de 1 MiB;
//       cano_64k   o canal de saída pelo esquema (cano + GUnixInputStream, resposta sem fim, lida pela
//                  thread principal do programa), que a página usa quando o WebSocket não abre;
//       cano_1m    o mesmo em quadros de 1 MiB;
//   - numa WebKitGTK simples (o MiniBrowser do próprio WebKitGTK), por HTTP de 127.0.0.1 (o processo
//     de rede do WebKit lê o soquete, sem passar pela thread principal de ninguém):
//       http       um fetch simples da mesma quantidade, com Content-Length — a referência;
//       http_fluxo a mesma quantidade numa resposta sem tamanho, escrita em pedaços de 64 KiB e lida
//                  pelo leitor do corpo (como o canal).
// Cada contador `razao_*` é o caminho ÷ `http`. Medianas de kRodadas rodadas alternadas.
// Precisa do uvo-p3 construído ao lado: ninja uvo-p3 transportes_bench && build/bench/transportes_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "apoio/janela_real.hpp"
#include "plataforma/conexao_local.hpp"
#include "plataforma/rede.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kTotal = 32u * 1024 * 1024;
constexpr int kRodadas = 3;
const fs::path kMiniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

fs::path pasta_de_construcao() {
    auto exe = plataforma::caminho_do_programa();
    return exe ? exe->parent_path().parent_path() : fs::path(".");
}

// Um servidor HTTP mínimo em 127.0.0.1 para o MiniBrowser: "/" é a página vazia, "/inteiro" e
// "/fluxo" dão kTotal bytes (com e sem Content-Length). Uma conexão por vez; "/parar" encerra.
class ServidorHttp {
public:
    ServidorHttp() {
        auto o = plataforma::Ouvinte::ouvir_local();
        if (!o) return;
        auto p = o->porta();
        if (!p) return;
        porta_ = *p;
        ouvinte_ = std::make_unique<plataforma::Ouvinte>(std::move(*o));
        std::string bytes(kTotal, '\0');
        for (std::uint32_t i = 0; i < kTotal; ++i) bytes[i] = static_cast<char>(i % 251);
        thread_ = std::thread([this, bytes = std::move(bytes)] { atender(bytes); });
    }
    ~ServidorHttp() {
        if (!thread_.joinable()) return;
        // Acorda o `aceitar` com um pedido de parada.
        if (auto c = plataforma::ConexaoLocal::conectar(porta_, std::chrono::seconds(5)))
            (void)c->enviar("GET /parar HTTP/1.1\r\nHost: x\r\n\r\n");
        thread_.join();
    }
    std::uint16_t porta() const { return porta_; }

private:
    void atender(const std::string& bytes) {
        for (;;) {
            auto c = ouvinte_->aceitar();
            if (!c) return;
            std::string pedido;
            char buf[4096];
            while (pedido.find("\r\n\r\n") == std::string::npos && pedido.size() < 65536) {
                auto n = plataforma::ler_alguns(c->fd(), buf, sizeof buf);
                if (!n || *n == 0) break;
                pedido.append(buf, *n);
            }
            const auto fim = pedido.find(' ', 4);
            const std::string caminho = pedido.size() > 4 && fim != std::string::npos ? pedido.substr(4, fim - 4) : "";
            if (caminho == "/parar") return;
            if (caminho == "/inteiro") {
                (void)plataforma::escrever_tudo(
                    c->fd(), "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nCache-Control: no-store\r\n"
                             "Connection: close\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n");
                (void)plataforma::escrever_tudo(c->fd(), bytes);
            } else if (caminho == "/fluxo") {
                (void)plataforma::escrever_tudo(
                    c->fd(), "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nCache-Control: no-store\r\n"
                             "Connection: close\r\n\r\n");
                for (std::size_t i = 0; i < bytes.size(); i += 65536)
                    if (!plataforma::escrever_tudo(c->fd(), std::string_view(bytes).substr(i, 65536))) break;
            } else {
                const std::string pagina = "<!doctype html><meta charset=\"utf-8\"><title>base</title>";
                (void)plataforma::escrever_tudo(c->fd(), "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                                                         "Content-Length: " + std::to_string(pagina.size()) + "\r\n\r\n" + pagina);
            }
        }
    }

    std::uint16_t porta_ = 0;
    std::unique_ptr<plataforma::Ouvinte> ouvinte_;
    std::thread thread_;
};

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// ms da página para ler tudo pelo leitor do corpo, sem juntar os pedaços.
const char* const kLerTudo = R"(
  async function ler_tudo(resposta) {
    if (!resposta.ok) throw new Error('status ' + resposta.status);
    const leitor = resposta.body.getReader();
    let n = 0;
    for (;;) { const {value, done} = await leitor.read(); if (done) return n; n += value.length; }
  }
)";

std::string script_do_programa(std::uint32_t quadro, bool cano = false) {
    const std::string total = std::to_string(kTotal);
    if (quadro == 0)
        return std::string(kLerTudo) + R"(
          const cb = arguments[arguments.length - 1];
          (async () => {
            const a = performance.now();
            const n = await ler_tudo(await fetch('/teste/bytes', {method: 'POST', headers: {'content-type': 'application/json'},
                                                                  body: JSON.stringify({tamanho: )" + total + R"(})}));
            cb({ms: performance.now() - a, bytes: n});
          })().catch((e) => cb({erro: String(e)}));
        )";
    return R"(
      const cb = arguments[arguments.length - 1];
      (async () => {
        const total = )" + total + R"(;
        let recebidos = 0, pronto;
        const fim = new Promise((ok) => (pronto = ok));
        let ref;
        if ()" + std::string(cano ? "true" : "false") + R"() {
          // O fluxo do esquema direto: conta os bytes crus menos as cabeças de 4 bytes dos quadros.
          const id = 'bench-' + Math.random().toString(36).slice(2);
          const resposta = await fetch('/saida/' + id, {method: 'POST'});
          if (!resposta.ok) return cb({erro: 'saida: ' + resposta.status});
          const leitor = resposta.body.getReader();
          const cabecas = 4 * (1 + )" + std::to_string(kTotal / std::max<std::uint32_t>(quadro, 1)) + R"();
          let crus = 0;
          (async () => { for (;;) { const {value, done} = await leitor.read(); if (done) return; crus += value.length;
                                    recebidos = crus - cabecas; if (recebidos >= total) pronto(); } })();
          ref = 'uvo-canal:' + id;
        } else {
          ref = await window.__uvo.abrirSaida((q) => { recebidos += q.length; if (recebidos >= total) pronto(); });
        }
        await window.__uvo.invocar('ligar_saida', {saida: ref});
        const a = performance.now();
        const r = await fetch('/teste/canal_massa', {method: 'POST', headers: {'content-type': 'application/json'},
          body: JSON.stringify({saida: ref, tamanho: )" + std::to_string(quadro) + ", quantos: " + std::to_string(kTotal / quadro) + R"(})});
        if (!r.ok) return cb({erro: await r.text()});
        await fim;
        cb({ms: performance.now() - a, bytes: recebidos});
      })().catch((e) => cb({erro: String(e)}));
    )";
}

std::string script_http(const std::string& caminho) {
    return std::string(kLerTudo) + R"(
      const cb = arguments[arguments.length - 1];
      (async () => {
        const a = performance.now();
        const n = await ler_tudo(await fetch(')" + caminho + R"(', {cache: 'no-store'}));
        cb({ms: performance.now() - a, bytes: n});
      })().catch((e) => cb({erro: String(e)}));
    )";
}

// MB/s de uma medida; < 0 com o erro em `erro`.
double mbps(const Json& v, std::string& erro) {
    if (!v.contains("ms") || v.value("bytes", 0.0) != static_cast<double>(kTotal)) {
        erro = v.dump();
        return -1;
    }
    return static_cast<double>(kTotal) / 1e6 / (v["ms"].get<double>() / 1000.0);
}

void BM_BytesAtePagina(benchmark::State& state) {
    OpcoesDaJanela o;
    o.programa = pasta_de_construcao() / "uvo-p3";
    o.argumentos = {"--automacao"};
    JanelaReal programa(o);
    if (!programa.pronta()) {
        state.SkipWithError(programa.erro().c_str());
        return;
    }
    programa.prazo_dos_scripts(std::chrono::minutes(3));
    for (int i = 0; i < 600 && programa.registro().find(" tela pronta · ") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

    ServidorHttp servidor;
    if (!servidor.porta()) {
        state.SkipWithError("o servidor HTTP local não abriu");
        return;
    }
    OpcoesDaJanela m;
    m.programa = kMiniBrowser;
    m.argumentos = {"--automation"};
    m.casa = &programa.casa();
    JanelaReal simples(m);
    if (!simples.pronta()) {
        state.SkipWithError(("MiniBrowser: " + simples.erro()).c_str());
        return;
    }
    simples.prazo_dos_scripts(std::chrono::minutes(3));
    const std::string base = "http://127.0.0.1:" + std::to_string(servidor.porta());
    if (!simples.navegar(base + "/")) {
        state.SkipWithError("o MiniBrowser não abriu a página do servidor local");
        return;
    }

    struct Caminho {
        const char* nome;
        std::function<Json()> medir;
        std::vector<double> mbps;
    };
    std::vector<Caminho> caminhos{
        {"http", [&] { return simples.executar_assincrono(script_http(base + "/inteiro")); }, {}},
        {"http_fluxo", [&] { return simples.executar_assincrono(script_http(base + "/fluxo")); }, {}},
        {"resposta", [&] { return programa.executar_assincrono(script_do_programa(0)); }, {}},
        {"canal_64k", [&] { return programa.executar_assincrono(script_do_programa(65536)); }, {}},
        {"canal_1m", [&] { return programa.executar_assincrono(script_do_programa(1048576)); }, {}},
        {"cano_64k", [&] { return programa.executar_assincrono(script_do_programa(65536, true)); }, {}},
        {"cano_1m", [&] { return programa.executar_assincrono(script_do_programa(1048576, true)); }, {}},
    };
    for (auto _ : state) {
        // Rodadas alternadas: a carga da máquina pesa igual em todos os caminhos.
        for (int r = 0; r < kRodadas; ++r) {
            for (auto& c : caminhos) {
                std::string erro;
                const double v = mbps(c.medir(), erro);
                if (v < 0) {
                    state.SkipWithError((std::string(c.nome) + ": " + erro).c_str());
                    return;
                }
                c.mbps.push_back(v);
            }
        }
    }
    const double referencia = mediana(caminhos[0].mbps);
    for (const auto& c : caminhos) {
        state.counters[std::string(c.nome) + "_MBps"] = mediana(c.mbps);
        if (&c != &caminhos[0]) state.counters["razao_" + std::string(c.nome)] = referencia > 0 ? mediana(c.mbps) / referencia : 0;
    }
}

}  // namespace

BENCHMARK(BM_BytesAtePagina)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
