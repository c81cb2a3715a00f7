// Corpos grandes ao mesmo tempo no ponto local, só em 127.0.0.1, contra o servidor de verdade no
// mesmo processo: `--hooks` (20) hooks de 64 MiB postados juntos (os que recebem 503 esperam o
// Retry-After e tentam de novo) ao lado da base, os mesmos hooks um de cada vez. Mostra o pico de
// memória (VmHWM) e o tempo de cada jeito, e as razões: o orçamento dos corpos segura o pico perto
// do de poucos corpos, e o tempo total perto do da fila feita à mão. Depois, 200 conexões que
// declaram 64 MiB, mandam 8 MiB e param: o pico de memória e de threads. Por fim, num servidor com os
// prazos padrão, `--grandes` (20) hooks de 3 MiB um a um enquanto 4 conexões com o token declaram
// 64 MiB e mandam 64 KiB a cada 2 s (reabertas quando o servidor fecha), ao lado da mesma série sem
// elas: o tempo de cada hook (máximo e mediana), a razão e quantos não receberam 200.
//
// Rodar:  ninja -C build ponto_local_corpos_bench && build/bench/ponto_local_corpos_bench [--hooks 20] [--grandes 20]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apoio/memoria.hpp"
#include "apoio/ponto_local_apoio.hpp"
#include "lib/ponto_local/interno.hpp"

using namespace std::chrono;
using namespace uvo::teste;

namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef";

struct Medida {
    double segundos = 0;
    std::uint64_t pico = 0;
    int adiados = 0;
    int falhas = 0;
};

// Um hook de 64 MiB (um arranjo de números) até o 200, tentando de novo depois de cada 503.
void um_hook(std::uint16_t porta, std::uint32_t aba, const std::string& bloco, std::atomic<int>& adiados,
             std::atomic<int>& falhas) {
    const std::string resposta_ok = resposta("200 OK", "{}");
    for (int tentativa = 0; tentativa < 120; ++tentativa) {
        Cliente c(porta);
        if (!enviar_corpo_grande(c, "/hook/" + std::to_string(aba), kToken, uvo::ponto_local::kTetoDoCorpo,
                                 R"({"hook_event_name":"PostToolUse","tool_response":[)", bloco, "1]}")) {
            ++falhas;
            return;
        }
        auto r = c.ler_ate_o_fim(seconds(60));
        if (r.bytes == resposta_ok) return;
        if (!r.bytes.starts_with("HTTP/1.1 503")) {
            ++falhas;
            return;
        }
        ++adiados;
        std::this_thread::sleep_for(seconds(uvo::ponto_local::kTenteDeNovoEmS));
    }
    ++falhas;
}

Medida medir(std::uint16_t porta, int hooks, bool juntos, std::uint32_t primeira, const std::string& bloco) {
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const std::uint64_t base = memoria_do_processo("VmRSS");
    std::atomic<int> adiados{0}, falhas{0};
    const auto t0 = steady_clock::now();
    if (juntos) {
        std::vector<std::jthread> ts;
        for (int i = 0; i < hooks; ++i)
            ts.emplace_back([&, i] { um_hook(porta, primeira + static_cast<std::uint32_t>(i), bloco, adiados, falhas); });
    } else {
        for (int i = 0; i < hooks; ++i) um_hook(porta, primeira + static_cast<std::uint32_t>(i), bloco, adiados, falhas);
    }
    Medida m;
    m.segundos = duration<double>(steady_clock::now() - t0).count();
    const std::uint64_t hwm = memoria_do_processo("VmHWM");
    m.pico = hwm > base ? hwm - base : 0;
    m.adiados = adiados;
    m.falhas = falhas;
    return m;
}

// Quantas threads o processo tem agora.
int threads_do_processo() {
    std::ifstream f("/proc/self/status");
    std::string linha;
    while (std::getline(f, linha))
        if (linha.starts_with("Threads:")) return std::atoi(linha.c_str() + 8);
    return 0;
}

// `n` conexões que declaram 64 MiB, mandam 8 MiB e param (até o servidor desistir delas): o pico
// de memória e de threads enquanto elas estão abertas.
struct Paradas {
    std::uint64_t pico = 0;
    int threads_antes = 0, threads_max = 0, respondidas = 0;
};
Paradas medir_paradas(std::uint16_t porta, int n, const std::string& bloco) {
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    Paradas p;
    const std::uint64_t base = memoria_do_processo("VmRSS");
    p.threads_antes = threads_do_processo();
    std::atomic<bool> fim{false};
    std::atomic<int> maximo{p.threads_antes};
    std::jthread vigia([&] {
        while (!fim) {
            maximo = std::max(maximo.load(), threads_do_processo());
            std::this_thread::sleep_for(milliseconds(20));
        }
    });
    std::vector<std::unique_ptr<Cliente>> cs;
    for (int i = 0; i < n; ++i) {
        auto c = std::make_unique<Cliente>(porta);
        const std::string cabeca = "POST /hook/3000 HTTP/1.1\r\nAuthorization: Bearer " + kToken +
                                   "\r\nContent-Length: " + std::to_string(uvo::ponto_local::kTetoDoCorpo) + "\r\n\r\n[";
        bool ok = c->enviar(cabeca);
        for (std::size_t enviado = 0; ok && enviado < (8u << 20) && !c->tem_resposta(); enviado += bloco.size())
            ok = c->enviar(bloco);
        if (c->tem_resposta()) ++p.respondidas;
        cs.push_back(std::move(c));
    }
    std::this_thread::sleep_for(seconds(2));
    fim = true;
    vigia.join();
    p.threads_max = maximo;
    const std::uint64_t hwm = memoria_do_processo("VmHWM");
    p.pico = hwm > base ? hwm - base : 0;
    return p;
}

// Os tempos de uma série de hooks de 3 MiB, um de cada vez, e quantos não receberam 200.
struct Serie {
    std::vector<double> ms;
    int falhas = 0;
    double maxima() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    double mediana() const {
        if (ms.empty()) return 0;
        auto v = ms;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
};
// Um a cada meio segundo: a série atravessa as reaberturas dos conta-gotas (o servidor os fecha
// depois dos 5 s do prazo).
Serie hooks_de_3mib(std::uint16_t porta, int n, std::uint32_t primeira) {
    const std::string letras(65536, 'a');
    const std::string ok = resposta("200 OK", "{}");
    Serie s;
    for (int i = 0; i < n; ++i) {
        Cliente c(porta);
        const auto t0 = steady_clock::now();
        const bool enviou = enviar_corpo_grande(c, "/hook/" + std::to_string(primeira + static_cast<std::uint32_t>(i)),
                                                kToken, 3u << 20,
                                                R"({"hook_event_name":"PostToolUse","tool_name":"Bash","tool_response":")",
                                                letras, "\"}");
        const auto r = c.ler_ate_o_fim(seconds(30));
        s.ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
        if (!enviou || r.bytes != ok) ++s.falhas;
        std::this_thread::sleep_for(milliseconds(500));
    }
    return s;
}

// `n` conexões com o token que declaram 64 MiB e mandam 64 KiB a cada 2 s, reabertas quando o
// servidor fecha, numa thread própria.
class ContaGotasGrandes {
public:
    ContaGotasGrandes(std::uint16_t porta, int n) {
        t_ = std::jthread([this, porta, n](std::stop_token parar) {
            const std::string cabeca = "POST /hook/3999 HTTP/1.1\r\nAuthorization: Bearer " + kToken +
                                       "\r\nContent-Length: " + std::to_string(uvo::ponto_local::kTetoDoCorpo) +
                                       "\r\n\r\n[";
            const std::string gota(65536, '1');
            std::vector<std::unique_ptr<Cliente>> cs(static_cast<std::size_t>(n));
            while (!parar.stop_requested()) {
                for (auto& c : cs) {
                    if (c && c->tem_resposta()) c.reset();  // o servidor fechou (ou respondeu): outra
                    if (!c) {
                        c = std::make_unique<Cliente>(porta);
                        if (!c->enviar(cabeca)) continue;
                        ++aberturas;
                    }
                    (void)c->enviar(gota);
                }
                for (auto fim = steady_clock::now() + seconds(2); !parar.stop_requested() && steady_clock::now() < fim;)
                    std::this_thread::sleep_for(milliseconds(50));
            }
        });
    }
    std::atomic<int> aberturas{0};

private:
    std::jthread t_;
};

}  // namespace

int main(int argc, char** argv) {
    int hooks = 20, grandes = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--hooks") hooks = std::clamp(std::atoi(argv[i + 1]), 1, 200);
        if (std::string(argv[i]) == "--grandes") grandes = std::clamp(std::atoi(argv[i + 1]), 1, 1000);
    }
    const std::string registro = "/tmp/uvo-corpos-" + std::to_string(::getpid()) + ".log";
    ::setenv("UVO_P3_REGISTRO", registro.c_str(), 1);
    std::string bloco;
    while (bloco.size() < 65536) bloco += "1,";
    auto s = iniciar_servidor(kToken, uvo::ponto_local::PrazosDoReceptor{seconds(30), seconds(30), seconds(20), seconds(60)});

    const Medida um_a_um = medir(s.porta, hooks, false, 1000, bloco);
    const Medida juntos = medir(s.porta, hooks, true, 2000, bloco);
    auto mib = [](std::uint64_t b) { return static_cast<double>(b) / (1 << 20); };
    std::printf("%d hooks de 64 MiB\n", hooks);
    std::printf("  um de cada vez (base): %7.1f s, pico %7.1f MiB\n", um_a_um.segundos, mib(um_a_um.pico));
    std::printf("  todos juntos:          %7.1f s, pico %7.1f MiB, %d respostas 503, %d falhas\n", juntos.segundos,
                mib(juntos.pico), juntos.adiados, juntos.falhas + um_a_um.falhas);
    std::printf("  razão do pico: %.2f   razão do tempo: %.2f\n",
                um_a_um.pico ? static_cast<double>(juntos.pico) / static_cast<double>(um_a_um.pico) : 0.0,
                um_a_um.segundos > 0 ? juntos.segundos / um_a_um.segundos : 0.0);
    const Paradas paradas = medir_paradas(s.porta, 200, bloco);
    std::printf("200 conexões que declaram 64 MiB, mandam 8 MiB e param: pico %.1f MiB, threads %d -> %d, "
                "%d respondidas na hora (503)\n",
                mib(paradas.pico), paradas.threads_antes, paradas.threads_max, paradas.respondidas);

    {
        auto padrao = iniciar_servidor(kToken);
        const Serie base = hooks_de_3mib(padrao.porta, grandes, 4000);
        ContaGotasGrandes gotas(padrao.porta, 4);
        std::this_thread::sleep_for(seconds(1));  // as quatro abertas e mandando
        const Serie sob = hooks_de_3mib(padrao.porta, grandes, 5000);
        std::printf("%d hooks de 3 MiB, um de cada vez\n", grandes);
        std::printf("  sem conta-gotas (base):           máximo %7.1f ms, mediana %7.1f ms, %d sem 200\n", base.maxima(),
                    base.mediana(), base.falhas);
        std::printf("  com 4 de 64 MiB a 64 KiB por 2 s:  máximo %7.1f ms, mediana %7.1f ms, %d sem 200 (%d aberturas)\n",
                    sob.maxima(), sob.mediana(), sob.falhas, gotas.aberturas.load());
        std::printf("  razão da mediana: %.2f   razão do máximo: %.2f\n",
                    base.mediana() > 0 ? sob.mediana() / base.mediana() : 0.0,
                    base.maxima() > 0 ? sob.maxima() / base.maxima() : 0.0);
    }
    ::unlink(registro.c_str());
    return juntos.falhas + um_a_um.falhas == 0 ? 0 : 1;
}
