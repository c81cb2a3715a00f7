// Um terminal inundado pelo `ruido` da ferramenta de console, pelo programa inteiro (Xvfb +
// WebKitWebDriver): a aba lê o pty, a saída vai em quadros à página, o xterm.js processa e desenha, a
// página confirma com `processado` e o controle de fluxo solta o leitor. Mede:
//   - bytes por segundo que o xterm.js processou (a volta de cada `write`, que é quando a página
//     confirma), contados na página depois do primeiro MiB processado;
//   - a referência, na mesma execução: o mesmo xterm.js sozinho (mesmas opções, mesmo tamanho em
//     colunas e linhas, WebGL igual, janela com a mesma área visível) numa WebKitGTK simples (o
//     MiniBrowser do próprio WebKitGTK), alimentado com os mesmos bytes já na memória, em pedaços de 64 KiB com no máximo 1 MiB em
//     voo (o mesmo teto do controle de fluxo); `razao` é programa ÷ referência;
//   - `razao_pagina`: o mesmo xterm.js dentro da página do programa, alimentado da memória (sem pty,
//     canal nem confirmação), ÷ a referência com a mesma quantidade de bytes (kBytesNaPagina);
//   - o tempo que o xterm.js leva processando cada MB, sem o desenho (`ms_por_MB_*`: a aba à vista,
//     a referência e a página): a thread da página nunca fica parada na inundação, e esse ritmo muda
//     com o código que o motor compilou (cai a cada terminal novo, bem mais quando um terminal é
//     redimensionado no meio da saída);
//   - o rastro do programa: quadros de animação por segundo, bytes por `write`, tempo entre um
//     `processado` e o `write` seguinte, tempo em que o xterm.js ficou sem nada para processar, ida
//     e volta do `processado` quando ele vai pelo esquema (p50 e p90);
//   - o pico de bytes não confirmados de cada aba, do lado nativo (gancho de teste /teste/fluxo);
//   - `cat` dos mesmos bytes num cano lido até o fim, como antes.
// Argumentos: quantas abas de ruído ao mesmo tempo (todas contam; uma está à vista) e WebGL (1/0).
// Cada medida para em kBytes ou em kLimiteMs, o que vier antes: sob carga o bench termina. As
// medidas se alternam em kRodadas rodadas; os contadores são medianas, e `razao_min`/`razao_max`
// dizem quanto as rodadas variaram (com a máquina ocupada, uma rodada sozinha erra 20% para
// qualquer lado).
// Precisa do uvo-p3 construído ao lado: ninja uvo-p3 terminal_ruido_bench && build/bench/terminal_ruido_bench
#include <benchmark/benchmark.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <map>
#include <memory>

#include <fstream>
#include <thread>

#include "apoio/janela_real.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kBytes = 48ull * 1024 * 1024;  // por medida, somando as abas
constexpr std::uint64_t kBytesNaPagina = 16ull * 1024 * 1024;  // xterm.js sozinho na página do programa
constexpr int kLimiteMs = 4000;                        // por medida, depois do primeiro MiB
constexpr std::uint64_t kAntesDeMedir = 1048576;       // processados antes de o relógio começar
constexpr int kRodadas = 5;
const fs::path kMiniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

// O programa pinta em CPU quando a máquina não tem nó de renderização de GPU (ou quando o ambiente
// já pede); a referência tem de pintar do mesmo jeito, senão a razão compara dois motores.
bool pintura_em_cpu() {
    if (::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING")) return true;
    std::error_code erro;
    for (fs::directory_iterator it("/dev/dri", erro), fim; !erro && it != fim; it.increment(erro))
        if (it->path().filename().string().starts_with("renderD")) return false;
    return true;
}

fs::path pasta_de_construcao() {
    auto exe = plataforma::caminho_do_programa();
    return exe ? exe->parent_path().parent_path() : fs::path(".");
}

void esperar_tela_pronta(JanelaReal& j) {
    for (int i = 0; i < 600 && j.pronta() && j.registro().find(" tela pronta · ") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

JanelaReal& janela() {
    static std::unique_ptr<JanelaReal> j = [] {
        OpcoesDaJanela o;
        o.programa = pasta_de_construcao() / "uvo-p3";
        auto r = std::make_unique<JanelaReal>(o);
        r->prazo_dos_scripts(std::chrono::minutes(3));
        // O começo da página (canal de saída, ouvintes, `config`) antes da primeira aba.
        esperar_tela_pronta(*r);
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

// A pasta da referência: a página, o xterm.js e os complementos do ui/node_modules, e os bytes.
struct Referencia {
    fs::path pasta;
    std::unique_ptr<JanelaReal> janela;
    std::string erro;
};

Referencia& referencia() {
    static Referencia r = [] {
        Referencia ref;
        ref.pasta = janela().casa().raiz() / "referencia";
        fs::create_directories(ref.pasta);
        const fs::path xterm = fs::path(UVO_FONTES) / "ui" / "node_modules" / "@xterm";
        std::error_code ec;
        for (const auto& [de, para] : std::vector<std::pair<fs::path, std::string>>{
                 {xterm / "xterm" / "lib" / "xterm.js", "xterm.js"},
                 {xterm / "xterm" / "css" / "xterm.css", "xterm.css"},
                 {xterm / "addon-unicode11" / "lib" / "addon-unicode11.js", "addon-unicode11.js"},
                 {xterm / "addon-webgl" / "lib" / "addon-webgl.js", "addon-webgl.js"}}) {
            fs::copy_file(de, ref.pasta / para, fs::copy_options::overwrite_existing, ec);
            if (ec) {
                ref.erro = "referência: " + de.string() + ": " + ec.message();
                return ref;
            }
        }
        std::ofstream(ref.pasta / "ref.html") << R"(<!doctype html><meta charset="utf-8">
<link rel="stylesheet" href="xterm.css">
<style>html,body{margin:0;background:#1f1f1f}#t{width:100vw;height:100vh}</style>
<div id="t"></div>
<script src="xterm.js"></script><script src="addon-unicode11.js"></script><script src="addon-webgl.js"></script>
)";
        OpcoesDaJanela o;
        o.programa = kMiniBrowser;
        o.argumentos = {"--automation", "--allow-file-access-from-file-urls=true", "--enable-webgl=true"};
        o.casa = &janela().casa();
        if (pintura_em_cpu() && !::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"))
            o.ambiente.emplace_back("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
        ref.janela = std::make_unique<JanelaReal>(o);
        if (!ref.janela->pronta()) {
            ref.erro = "MiniBrowser: " + ref.janela->erro();
            return ref;
        }
        ref.janela->prazo_dos_scripts(std::chrono::minutes(3));
        if (!ref.janela->navegar("file://" + (ref.pasta / "ref.html").string())) {
            ref.erro = "MiniBrowser não abriu a página";
            return ref;
        }
        // A mesma área visível da janela do programa: a janela padrão do MiniBrowser (1024x730)
        // recortava o terminal e desenhava menos a cada quadro. O tamanho pedido é o de fora; acerta-se
        // pela diferença medida.
        const Json alvo = janela().executar("return [innerWidth, innerHeight];");
        for (int i = 0; i < 3 && alvo.is_array() && alvo.size() == 2; ++i) {
            const Json agora = ref.janela->executar("return [innerWidth, innerHeight, outerWidth, outerHeight];");
            if (!agora.is_array() || agora.size() != 4 || (agora[0] == alvo[0] && agora[1] == alvo[1])) break;
            const int borda_l = std::max(0, agora[2].get<int>() - agora[0].get<int>());
            const int borda_a = std::max(0, agora[3].get<int>() - agora[1].get<int>());
            if (auto e = ref.janela->redimensionar(alvo[0].get<int>() + borda_l, alvo[1].get<int>() + borda_a); !e.empty()) {
                ref.erro = "MiniBrowser não mudou de tamanho: " + e;
                return ref;
            }
        }
        return ref;
    }();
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

// Alimenta um terminal com bytes já na memória: pedaços de 64 KiB, no máximo 1 MiB em voo (o teto
// do controle de fluxo), relógio do primeiro MiB processado ao último `write`, como no programa;
// conta os quadros de animação no caminho.
const std::string kAlimentar = R"(
  // O tempo em que o xterm.js processa (as fatias do `write`, sem o desenho): embrulha o laço de
  // escrita interno dele; sem ele (outra versão), mede 0.
  function cronometrar(term) {
    const wb = term && term._core && term._core._writeBuffer;
    if (!wb || typeof wb._innerWrite !== 'function') return {ms: () => 0, ligar() {}, soltar() {}};
    const original = wb._innerWrite;
    let ms = 0, ligado = false;
    wb._innerWrite = function (...a) {
      const t = performance.now();
      try { return original.apply(this, a); } finally { if (ligado) ms += performance.now() - t; }
    };
    return {ms: () => ms, ligar() { ligado = true; }, soltar() { ligado = false; wb._innerWrite = original; }};
  }
  async function alimentar(term, bytes, total, limite) {
    total = Math.min(total, bytes.length);
    const pedaco = 65536, teto = 1048576, antes = )" + std::to_string(kAntesDeMedir) + R"(;
    let enviados = 0, processados = 0, emVoo = 0, inicio = 0, base = 0, acabou = null;
    const relogio = cronometrar(term);
    const fim = new Promise((ok) => { acabou = ok; });
    let quadros = 0, rodando = true;
    const animar = () => { quadros++; if (rodando) requestAnimationFrame(animar); };
    requestAnimationFrame(animar);
    const mandar = () => {
      while (emVoo < teto && enviados < total) {
        const n = Math.min(pedaco, total - enviados);
        const p = bytes.subarray(enviados, enviados + n);
        enviados += n;
        emVoo += n;
        term.write(p, () => {
          processados += n;
          emVoo -= n;
          if (!inicio && (processados >= antes || processados >= total)) { inicio = performance.now(); base = processados; relogio.ligar(); }
          if (processados >= total || (inicio && performance.now() - inicio >= limite)) acabou();
          else mandar();
        });
      }
    };
    mandar();
    await fim;
    rodando = false;
    relogio.soltar();
    const ms = performance.now() - inicio;
    return {ms, bytes: processados - base, quadros_por_s: quadros / (ms / 1000), processar_ms: relogio.ms()};
  }
)";

// Abre `abas` abas de ruído, conta o que o xterm.js de cada uma processou até somar `total` bytes
// ou passar o limite (o relógio começa no primeiro byte processado), lê o controle de fluxo e fecha
// as abas. O rastro embrulha o `write` da aba à vista e o fetch dos `processado`.
std::string script_do_programa(int abas, bool webgl, std::uint64_t total) {
    return kAlimentar + R"(
      const cb = arguments[arguments.length - 1];
      (async () => {
        const T = globalThis.__uvoTeste, tela = T.tela;
        const dormir = (ms) => new Promise((ok) => setTimeout(ok, ms));
        T.abertura.definir_webgl()" + std::string(webgl ? "true" : "false") + R"();
        let processados = 0, inicio = 0, medindo = false;
        const writes = [], acks = [];
        let fora = 0, ocioso = 0, desde = 0, processadosVisivel = 0;
        const buscar = globalThis.fetch;
        const voltas = [];
        // Pelo canal por WebSocket, a confirmação é uma mensagem sem resposta: conta a hora dela.
        const mandar = WebSocket.prototype.send;
        WebSocket.prototype.send = function (dados) {
          if (medindo && typeof dados === 'string' && dados.startsWith('{"id"')) acks.push(performance.now());
          return mandar.call(this, dados);
        };
        globalThis.fetch = (url, op) => {
          if (!medindo || !String(url).endsWith('/ipc/processado')) return buscar(url, op);
          const a = performance.now();
          acks.push(a);
          const p = buscar(url, op);
          p.then(() => voltas.push(performance.now() - a), () => {});
          return p;
        };
        const sessoes = [], aberturas = [];
        // O rastro segue a aba à vista (ou a primeira, se a vista não é uma das medidas).
        const rastreada = () => (sessoes.includes(tela.selecionada) ? tela.selecionada : sessoes[0]);
        for (let i = 0; i < )" + std::to_string(abas) + R"(; i++) {
          aberturas.push(T.abertura.abrir_sessao('ruido'));
          // O registro da sessão já está na lista (a abertura só espera depois de pô-lo lá).
          const s = tela.sessoes[tela.sessoes.length - 1];
          const escrever = s.term.write.bind(s.term);
          s.term.write = (dados, feito) => {
            if (medindo && rastreada() === s) {
              const agora = performance.now();
              writes.push([agora, dados.length]);
              if (fora++ === 0) ocioso += agora - desde;
            }
            const visivel = medindo && rastreada() === s;
            return escrever(dados, () => {
              if (!inicio) inicio = performance.now();
              processados += dados.length;
              if (visivel) processadosVisivel += dados.length;
              if (visivel && --fora === 0) desde = performance.now();
              if (feito) feito();
            });
          };
          sessoes.push(s);
        }
        await Promise.all(aberturas);
        if (sessoes.some((s) => !s.id)) return cb({erro: 'abertura: ' + sessoes.map((s) => s.estado + ' ' + s.motivo)});
        // Zera depois do primeiro MiB processado: a partida do processo e o primeiro enchimento (o
        // leitor lê 1 MiB antes de esperar a primeira confirmação) ficam fora da medida. Contado do
        // primeiro byte, numa máquina lenta o limite de tempo acabava antes de esse MiB se esgotar e
        // a medida não via a confirmação nenhuma vez.
        while (processados < )" + std::to_string(kAntesDeMedir) + R"() await dormir(5);
        const base = processados, t0 = performance.now();
        medindo = true;
        const relogio = cronometrar(rastreada().term);
        relogio.ligar();
        const R = globalThis.__rastro = [];
        desde = performance.now();
        let quadros = 0, rodando = true;
        const animar = () => { quadros++; if (rodando) requestAnimationFrame(animar); };
        requestAnimationFrame(animar);
        let fluxo = [];
        while (processados - base < )" + std::to_string(total) + R"( && performance.now() - t0 < )" +
           std::to_string(kLimiteMs) + R"() {
          await dormir(100);
          const r = await buscar('/teste/fluxo', {method: 'POST', headers: {'content-type': 'application/json'}, body: '{}'});
          if (!r.ok) return cb({erro: 'fluxo: ' + await r.text()});
          fluxo = await r.json();
        }
        const fim = performance.now();
        relogio.soltar();
        const ms = fim - t0;
        const bytes = processados - base;
        rodando = false;
        medindo = false;
        globalThis.__rastro = undefined;
        const resumo = {};
        for (const [k, , n] of R) { const r = resumo[k] ??= {c: 0, b: 0, max: 0}; r.c++; r.b += n; r.max = Math.max(r.max, n); }
        for (const k in resumo) resumo[k].media = Math.round(resumo[k].b / resumo[k].c);
        console.log(JSON.stringify(resumo));
        globalThis.__resumo = resumo;
        if (fora === 0) ocioso += fim - desde;
        globalThis.fetch = buscar;
        WebSocket.prototype.send = mandar;
        // Do `processado` ao `write` seguinte da aba à vista.
        const esperas = [];
        let w = 0;
        for (const a of acks) {
          while (w < writes.length && writes[w][0] < a) w++;
          if (w < writes.length) esperas.push(writes[w][0] - a);
        }
        esperas.sort((a, b) => a - b);
        voltas.sort((a, b) => a - b);
        const pct = (v, p) => (v.length ? v[Math.min(v.length - 1, Math.floor(p * v.length))] : 0);
        const bytesVisivel = writes.reduce((t, [, n]) => t + n, 0);
        const vista = rastreada();
        const colunas = vista.term.cols, linhas = vista.term.rows;
        const comWebgl = sessoes.some((s) => !!s.webgl);
        for (const s of sessoes) await T.abertura.fechar_e_esperar(s);
        const ids = new Set(sessoes.map((s) => s.id));
        const picos = fluxo.filter((a) => ids.has(a.id)).map((a) => a.pico);
        cb({ms, bytes, picos, webgl: comWebgl, colunas, linhas, antes: base,
            quadros_por_s: quadros / (ms / 1000),
            bytes_por_write: writes.length ? bytesVisivel / writes.length : 0,
            writes_por_s: writes.length / (ms / 1000),
            ack_ate_write_ms: esperas.length ? esperas[esperas.length >> 1] : 0,
            ocioso: ocioso / ms, resumo: globalThis.__resumo,
            processar_ms: relogio.ms(), bytes_visivel: processadosVisivel,
            processado_p50_ms: pct(voltas, 0.5), processado_p90_ms: pct(voltas, 0.9)});
      })().catch((e) => cb({erro: String(e)}));
    )";
}

// O xterm.js sozinho na página da referência, com as opções das sessões (vistas.js) e o tamanho
// do terminal do programa.
std::string script_da_referencia(int colunas, int linhas, bool webgl, std::uint64_t total) {
    return std::string(kAlimentar) + R"(
      const cb = arguments[arguments.length - 1];
      (async () => {
        const bytes = await new Promise((ok, falha) => {
          const x = new XMLHttpRequest();
          x.open('GET', 'ruido.bin');
          x.responseType = 'arraybuffer';
          x.onload = () => ok(new Uint8Array(x.response));
          x.onerror = () => falha('ruido.bin não veio');
          x.send();
        });
        const pai = document.getElementById('t');
        pai.replaceChildren();
        const term = new Terminal({fontFamily: '"Cascadia Mono", Consolas, monospace', fontSize: 14,
          scrollback: 10000, cursorBlink: true, allowProposedApi: true});
        term.loadAddon(new Unicode11Addon.Unicode11Addon());
        term.unicode.activeVersion = '11';
        term.open(pai);
        term.resize()" + std::to_string(colunas) + ", " + std::to_string(linhas) + R"();
        let comWebgl = false;
        if ()" + std::string(webgl ? "true" : "false") + R"() {
          try { term.loadAddon(new WebglAddon.WebglAddon()); comWebgl = true; } catch (e) {}
        }
        const r = await alimentar(term, bytes, )" + std::to_string(total) + ", " + std::to_string(kLimiteMs) + R"();
        term.dispose();
        cb({...r, webgl: comWebgl});
      })().catch((e) => cb({erro: String(e)}));
    )";
}

// O mesmo, dentro da página do programa: um terminal da fábrica das sessões por cima da janela
// (contido como o da sessão),
// alimentado direto (sem pty, canal nem confirmação). Separa o custo da página do custo do caminho.
std::string script_na_pagina(int colunas, int linhas, bool webgl, const std::string& base64, std::uint64_t total) {
    return std::string(kAlimentar) + R"(
      const cb = arguments[arguments.length - 1];
      (async () => {
        const T = globalThis.__uvoTeste;
        const texto = atob(')" + base64 + R"(');
        const bytes = new Uint8Array(texto.length);
        for (let i = 0; i < texto.length; i++) bytes[i] = texto.charCodeAt(i);
        const pai = document.createElement('div');
        pai.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:100000;background:#1f1f1f;contain:strict';
        document.body.appendChild(pai);
        await T.vistas.carregar_emulador();
        const {term} = T.vistas.criar_emulador(T.vistas.opcoes_da_sessao({fluxo: false}));
        term.open(pai);
        term.resize()" + std::to_string(colunas) + ", " + std::to_string(linhas) + R"();
        let comWebgl = false;
        if ()" + std::string(webgl ? "true" : "false") + R"() {
          try { term.loadAddon(T.vistas.fabrica.webgl()); comWebgl = true; } catch (e) {}
        }
        const r = await alimentar(term, bytes, )" + std::to_string(total) + ", " + std::to_string(kLimiteMs) + R"();
        term.dispose();
        pai.remove();
        cb({...r, webgl: comWebgl});
      })().catch((e) => cb({erro: String(e)}));
    )";
}

std::string para_base64(std::string_view b) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string r;
    r.reserve((b.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < b.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(b[i]) << 16) | (static_cast<unsigned char>(b[i + 1]) << 8) |
                     static_cast<unsigned char>(b[i + 2]);
        r += t[v >> 18];
        r += t[(v >> 12) & 63];
        r += t[(v >> 6) & 63];
        r += t[v & 63];
    }
    if (i < b.size()) {
        unsigned v = static_cast<unsigned char>(b[i]) << 16;
        if (i + 1 < b.size()) v |= static_cast<unsigned char>(b[i + 1]) << 8;
        r += t[v >> 18];
        r += t[(v >> 12) & 63];
        r += i + 1 < b.size() ? t[(v >> 6) & 63] : '=';
        r += '=';
    }
    return r;
}

void BM_TerminalInundadoPeloRuido(benchmark::State& state) {
    auto& j = janela();
    if (!j.pronta()) {
        state.SkipWithError(j.erro().c_str());
        return;
    }
    const int abas = static_cast<int>(state.range(0));
    const bool webgl = state.range(1) != 0;
    static const fs::path arquivo = [&] {
        fs::path a = j.casa().raiz() / "ruido.bin";
        std::string bytes = bytes_do_ruido(kBytes);
        if (bytes.size() == kBytes) std::ofstream(a, std::ios::binary) << bytes;
        return a;
    }();
    if (!fs::exists(arquivo)) {
        state.SkipWithError("o ruido não deu os bytes da base");
        return;
    }
    auto& ref = referencia();
    if (!ref.erro.empty()) {
        state.SkipWithError(ref.erro.c_str());
        return;
    }
    std::error_code ec;
    fs::create_hard_link(arquivo, ref.pasta / "ruido.bin", ec);
    static const std::string amostra = [&] {
        std::ifstream f(arquivo, std::ios::binary);
        std::string b(kBytesNaPagina, '\0');
        f.read(b.data(), static_cast<std::streamsize>(b.size()));
        b.resize(static_cast<std::size_t>(f.gcount()));
        return para_base64(b);
    }();
    for (auto _ : state) {
        // Rodadas alternadas (programa, referência, página): a carga da máquina, que muda de um
        // minuto para o outro, pesa igual nos três; cada contador é a mediana das rodadas, e as
        // razões são medianas das razões de cada rodada.
        std::map<std::string, std::vector<double>> c;
        for (int rodada = 0; rodada < kRodadas; ++rodada) {
            c["cat_MBps"].push_back(base_do_cat(arquivo, kBytes) / 1e6);
            auto v = j.executar_assincrono(script_do_programa(abas, webgl, kBytes));
            if (!v.contains("ms")) {
                state.SkipWithError(v.dump().c_str());
                return;
            }
            auto r = ref.janela->executar_assincrono(
                script_da_referencia(v["colunas"].get<int>(), v["linhas"].get<int>(), webgl, kBytes));
            if (!r.contains("ms")) {
                state.SkipWithError(("referência: " + r.dump()).c_str());
                return;
            }
            auto pg = j.executar_assincrono(
                script_na_pagina(v["colunas"].get<int>(), v["linhas"].get<int>(), webgl, amostra, kBytesNaPagina));
            if (!pg.contains("ms")) {
                state.SkipWithError(("na página: " + pg.dump()).c_str());
                return;
            }
            // A referência do xterm.js na página tem o mesmo tamanho que ela: com 16 MiB, o começo
            // (o atlas de glifos enchendo, o JIT) pesa mais que com 48.
            auto r16 = ref.janela->executar_assincrono(
                script_da_referencia(v["colunas"].get<int>(), v["linhas"].get<int>(), webgl, kBytesNaPagina));
            if (!r16.contains("ms")) {
                state.SkipWithError(("referência curta: " + r16.dump()).c_str());
                return;
            }
            const double sozinho_curto = r16["bytes"].get<double>() / (r16["ms"].get<double>() / 1000.0);
            const double programa = v["bytes"].get<double>() / (v["ms"].get<double>() / 1000.0);
            const double sozinho = r["bytes"].get<double>() / (r["ms"].get<double>() / 1000.0);
            const double na_pagina = pg["bytes"].get<double>() / (pg["ms"].get<double>() / 1000.0);
            double pico = 0;
            for (const auto& p : v["picos"]) pico = std::max(pico, p.get<double>());
            c["xterm_MBps"].push_back(programa / 1e6);
            c["sozinho_MBps"].push_back(sozinho / 1e6);
            c["pagina_MBps"].push_back(na_pagina / 1e6);
            c["razao"].push_back(sozinho > 0 ? programa / sozinho : 0);
            c["razao_pagina"].push_back(sozinho_curto > 0 ? na_pagina / sozinho_curto : 0);
            c["sozinho_curto_MBps"].push_back(sozinho_curto / 1e6);
            c["quadros_por_s"].push_back(v.value("quadros_por_s", 0.0));
            c["quadros_por_s_ref"].push_back(r.value("quadros_por_s", 0.0));
            c["quadros_por_s_pagina"].push_back(pg.value("quadros_por_s", 0.0));
            c["pico_sobre_marca_alta"].push_back(pico / 1048576.0);
            c["abas_medidas"].push_back(static_cast<double>(v["picos"].size()));
            // Quanto entrou na medida: poucos MiB numa máquina muito ocupada dizem pouco.
            c["MiB_medidos"].push_back(v["bytes"].get<double>() / 1048576.0);
            c["MiB_medidos_ref"].push_back(r["bytes"].get<double>() / 1048576.0);
            c["webgl"].push_back(v.value("webgl", false) ? 1 : 0);
            c["webgl_ref"].push_back(r.value("webgl", false) ? 1 : 0);
            c["KiB_por_write"].push_back(v.value("bytes_por_write", 0.0) / 1024.0);
            c["writes_por_s"].push_back(v.value("writes_por_s", 0.0));
            c["ack_ate_write_ms"].push_back(v.value("ack_ate_write_ms", 0.0));
            c["xterm_ocioso"].push_back(v.value("ocioso", 0.0));
            // ms que o xterm.js levou processando cada MB (sem o desenho): a aba à vista, a referência e
            // a página. Separa o ritmo do próprio xterm.js (que muda com a página e com a máquina) da
            // espera pelos bytes.
            const auto ms_por_MB = [](const Json& x, const char* bytes) {
                const double b = x.value(bytes, 0.0);
                return b > 0 ? x.value("processar_ms", 0.0) / (b / 1e6) : 0.0;
            };
            c["ms_por_MB_xterm"].push_back(ms_por_MB(v, "bytes_visivel"));
            c["ms_por_MB_ref"].push_back(ms_por_MB(r, "bytes"));
            c["ms_por_MB_pagina"].push_back(ms_por_MB(pg, "bytes"));
            // Ida e volta do `processado` visto da página, quando ele vai pelo esquema (sem o canal
            // por WebSocket): ali ele passa pela thread principal do programa, que a janela segura a
            // cada quadro desenhado; um `processado` atrasado deixa o leitor parado na marca alta e o
            // xterm.js sem nada para processar. Pelo WebSocket não há resposta: fica 0.
            c["processado_p50_ms"].push_back(v.value("processado_p50_ms", 0.0));
            c["processado_p90_ms"].push_back(v.value("processado_p90_ms", 0.0));
        }
        for (auto& [nome, valores] : c) {
            std::sort(valores.begin(), valores.end());
            state.counters[nome] = valores[valores.size() / 2];
        }
        state.counters["razao_min"] = c["razao"].front();
        state.counters["razao_max"] = c["razao"].back();
        // O pico é o maior de todas as rodadas (o teto do controle de fluxo vale em cada uma).
        state.counters["pico_sobre_marca_alta"] = c["pico_sobre_marca_alta"].back();
        state.counters["pintura_cpu"] = pintura_em_cpu() ? 1 : 0;
    }
}

}  // namespace

BENCHMARK(BM_TerminalInundadoPeloRuido)
    ->ArgNames({"abas", "webgl"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({3, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
