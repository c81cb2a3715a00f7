// Vazão da saída de uma aba de terminal: `cat` de um arquivo grande dentro de um pty, pelos
// quadros de "saida-quadros" até um canal que confirma cada quadro na hora (como a página), ao
// lado do mesmo `cat` num cano comum e num pty lido direto, medidos na mesma rodada. Mostra MB/s
// dos três, as razões e o pico de bytes sem confirmação.
//
//   ninja -C <build> abas_saida_bench && <build>/bench/abas_saida_bench [--tamanho_mib=N]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "lib/abas/abas.hpp"
#include "plataforma/arvore.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/pty.hpp"

namespace fs = std::filesystem;
using namespace uvo;
using namespace std::chrono_literals;

namespace {

// Size of the test file in MiB. main may replace it, and must do so before the first
// arquivo_de_teste() call, since the file is written once and keeps that size.
std::uint64_t tamanho_mib = 256;

// Lets main tell whether there is a file to delete; calling arquivo_de_teste() just to ask would
// write the whole file first.
bool arquivo_criado = false;

fs::path arquivo_de_teste() {
    // The static initialiser runs on the first call only, so every later call returns the same
    // path without touching the disk.
    static fs::path caminho = [] {
        fs::path p = fs::temp_directory_path() /
                     ("uvo-bench-saida-" + std::to_string(plataforma::id_do_processo()) + ".bin");
        arquivo_criado = true;
        std::ofstream f(p, std::ios::binary);
        std::string bloco(1 << 20, 'x');
        // Breaks up the run of x with a letter every 97 bytes: at i = 97, 97 % 26 = 19 gives 't'.
        // The block holds lowercase letters only, so no byte is a newline or control character to
        // a terminal.
        for (std::size_t i = 0; i < bloco.size(); i += 97) bloco[i] = static_cast<char>('a' + i % 26);
        for (std::uint64_t i = 0; i < tamanho_mib; ++i) f.write(bloco.data(), static_cast<std::streamsize>(bloco.size()));
        return p;
    }();
    return caminho;
}

// Canal que faz o papel da página: conta o que chega e confirma na hora.
class CanalQueConfirma : public CanalDeBytes {
public:
    std::shared_ptr<abas::Abas> abas;
    std::expected<void, std::string> enviar(std::string quadro) override {
        std::size_t i = 0;
        // One buffer may carry several records back to back, each a 4-byte id, a 4-byte length n
        // and n bytes of output. With n = 5 the next header starts 13 bytes further on.
        while (quadro.size() - i >= 8) {
            std::uint32_t id = 0, n = 0;
            std::memcpy(&id, quadro.data() + i, 4);
            std::memcpy(&n, quadro.data() + i + 4, 4);
            // The peak is sampled before this record is confirmed, so its own bytes still count as
            // pending. The lookup can come back empty, and then only the sample is skipped.
            if (auto aba = abas->achar(id)) pico = std::max<std::uint64_t>(pico, aba->fluxo()->pendente());
            abas::processado(*abas, id, n);
            recebidos += n;
            i += 8 + n;
        }
        if (quadro.size() >= 8) {
            // Taken at arrival so that the benchmark can end its measurement here and leave out
            // the quiet period it waits afterwards.
            ultimo = std::chrono::steady_clock::now().time_since_epoch().count();
        }
        return {};
    }
    // Atomic because the benchmark thread polls these while enviar updates them. recebidos
    // restarts each round; pico is never reset, so it covers the whole run.
    std::atomic<std::uint64_t> recebidos{0};
    std::atomic<std::uint64_t> pico{0};
    std::atomic<std::chrono::steady_clock::rep> ultimo{0};  // quando chegou o último quadro
};

class EventosDeFim : public Emissor {
public:
    std::expected<void, std::string> emitir(std::string_view nome, std::string_view) override {
        if (nome == "aba-fim") {
            std::lock_guard lk(m);
            fim = true;
            cv.notify_all();
        }
        return {};
    }
    // The flag keeps an end that was signalled before the wait began, and clearing it here makes
    // the next round wait for its own end.
    void esperar() {
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return fim; });
        fim = false;
    }
    std::mutex m;
    std::condition_variable cv;
    bool fim = false;
};

double cat_no_cano(const fs::path& arquivo) {
    plataforma::Comando c;
    c.programa = "/bin/cat";
    c.argumentos = {arquivo.string()};
    c.saida = plataforma::Fluxo::cano;
    auto inicio = std::chrono::steady_clock::now();
    auto p = plataforma::Processo::iniciar(c);
    if (!p) return 0;
    auto fd = p->tomar_saida();
    std::vector<char> buf(65536);
    std::uint64_t total = 0;
    // The pipe is drained before the process is reaped: cat blocks once the pipe is full, so
    // waiting for it first would never finish. A read error ends the loop just like end of file.
    for (;;) {
        auto n = plataforma::ler_alguns(fd.fd(), buf.data(), buf.size());
        if (!n || *n == 0) break;
        total += *n;
    }
    (void)p->esperar();
    std::chrono::duration<double> s = std::chrono::steady_clock::now() - inicio;
    return static_cast<double>(total) / s.count() / 1e6;
}

// O mesmo `cat` num pty lido direto, sem quadros nem confirmações: o teto do próprio pty.
double cat_no_pty_cru(const fs::path& arquivo) {
    auto pty = plataforma::Pty::abrir(50, 200);
    if (!pty) return 0;
    plataforma::Comando c;
    c.programa = "/bin/sh";
    // Raw mode stops the terminal from rewriting the output, and exec puts cat in the shell's
    // place, so no shell remains after it to hold the terminal open.
    c.argumentos = {"-c", "stty raw -echo; exec cat '" + arquivo.string() + "'"};
    auto inicio = std::chrono::steady_clock::now();
    auto p = (*pty)->iniciar(c);
    if (!p) return 0;
    auto leitor = (*pty)->leitor();
    if (!leitor) return 0;
    std::vector<char> buf(65536);
    std::uint64_t total = 0;
    for (;;) {
        auto n = leitor->ler(buf.data(), buf.size());
        if (!n || *n == 0) break;
        total += *n;
    }
    (void)p->esperar();
    std::chrono::duration<double> s = std::chrono::steady_clock::now() - inicio;
    return static_cast<double>(total) / s.count() / 1e6;
}

void BM_CatNaAbaDeTerminal(benchmark::State& state) {
    const fs::path arquivo = arquivo_de_teste();
    const std::uint64_t bytes = tamanho_mib << 20;
    auto canal = std::make_shared<CanalQueConfirma>();
    auto eventos = std::make_shared<EventosDeFim>();
    abas::ContextoDasAbas ctx;
    ctx.guardiao = [] { return plataforma::guardiao_ao_lado_de(fs::path(UVO_BINARIOS) / "uvo-p3"); };
    ctx.abas = std::make_shared<abas::Abas>();
    ctx.saida = std::make_shared<abas::Saida>();
    ctx.saida->ligar(canal);
    ctx.emissor = eventos;
    ctx.cwd_padrao = fs::temp_directory_path().string();
    // Set before the frame thread starts, because enviar dereferences it for each record.
    canal->abas = ctx.abas;
    std::thread quadros([s = ctx.saida] { s->juntar_saida(); });

    double soma_aba = 0, soma_cano = 0, soma_pty = 0;
    int rodadas = 0;
    for (auto _ : state) {
        // Both reference runs happen with the timer paused, so they share the round's machine load
        // without adding to the reported time.
        state.PauseTiming();
        soma_cano += cat_no_cano(arquivo);
        soma_pty += cat_no_pty_cru(arquivo);
        abas::PedidoAba p;
        p.tipo = "shell";
        p.perfil = "sh";
        p.cols = 200;
        p.rows = 50;
        canal->recebidos = 0;
        state.ResumeTiming();
        auto inicio = std::chrono::steady_clock::now();
        auto aberta = abas::abrir(ctx, p);
        if (!aberta) {
            state.SkipWithError(aberta.error().c_str());
            // Leaves by break rather than return so that the frame thread is still stopped and
            // joined below; destroying a joinable std::thread ends the program.
            break;
        }
        // Modo cru: os bytes passam sem virar CR LF nem voltar como eco.
        (void)abas::escrever(*ctx.abas, aberta->id, "stty raw -echo; exec cat '" + arquivo.string() + "'\n");
        eventos->esperar();
        // O último pedaço ainda passa por "saida-quadros" depois do "aba-fim".
        for (std::uint64_t antes = ~0ull; antes != canal->recebidos.load();) {
            antes = canal->recebidos.load();
            std::this_thread::sleep_for(20ms);
        }
        // Até o último byte chegar à "página".
        std::chrono::duration<double> s =
            std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(canal->ultimo.load())) - inicio;
        // The rate uses the bytes that really arrived, and its clock started before abrir, so
        // opening the tab and starting the shell are part of the cost.
        soma_aba += static_cast<double>(canal->recebidos.load()) / s.count() / 1e6;
        ++rodadas;
        // Only a shortfall is an error: the shell's prompt and the echoed command can also be
        // counted, so the total may exceed the file size.
        if (canal->recebidos < bytes) {
            std::string erro = "a aba entregou " + std::to_string(canal->recebidos.load()) + " de " + std::to_string(bytes) + " bytes";
            state.SkipWithError(erro.c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    // No round is completed when the first tab fails to open, and the averages would then divide
    // by zero.
    if (rodadas > 0) {
        state.counters["MB/s_aba"] = soma_aba / rodadas;
        state.counters["MB/s_cano"] = soma_cano / rodadas;
        state.counters["MB/s_pty_cru"] = soma_pty / rodadas;
        state.counters["razao_aba_cano"] = soma_aba / soma_cano;
        state.counters["razao_aba_pty_cru"] = soma_aba / soma_pty;
    }
    state.counters["pico_sem_confirmacao"] = static_cast<double>(canal->pico.load());
    // parar has to come before join, which otherwise waits on a thread nobody told to stop.
    ctx.saida->parar();
    quadros.join();
}
// Real time is used because much of the work happens in other threads and processes, which this
// thread's CPU time would miss.
BENCHMARK(BM_CatNaAbaDeTerminal)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a(argv[i]);
        // 14 is the length of "--tamanho_mib=", so parsing starts at the digits. Text that is not
        // a number gives 0, hence an empty file.
        if (a.starts_with("--tamanho_mib=")) tamanho_mib = std::strtoull(argv[i] + 14, nullptr, 10);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // The call returns the stored path here. The error_code overload keeps a failed removal from
    // throwing at exit.
    if (arquivo_criado) fs::remove(arquivo_de_teste(), ec);
    return 0;
}
