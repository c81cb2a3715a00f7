// Inundação do ponto local sem token, só em 127.0.0.1, contra o servidor de verdade no mesmo
// processo:
// 1. `--lentas` conexões (1100) que mandam um byte por segundo e nunca terminam a cabeça (quem o
//    servidor fecha volta a conectar) enquanto `--hooks` pedidos autorizados (200) são postados um
//    a um; mostra a latência de cada um (máxima, p99) ao lado da mesma série sem inundação (a base)
//    e quantos passaram de 1 s ou falharam;
// 2. `--conta-gotas` conexões (32) com o token que declaram um corpo de 60.000 bytes e mandam um
//    byte a cada 2 s (quem o servidor fecha volta a conectar), com a mesma série de hooks ao lado;
// 3. `--seguradas` (520) pedidos de permissão numa aba, todos esperando a resposta (como o claude),
//    com a mesma série de hooks de outras abas ao lado, e as threads do processo;
// 4. `--inundacao-s` segundos (10) de pedidos recusados o mais rápido possível (caminho longo com
//    bytes de controle), e quanto o registro cresceu.
//
// Rodar:  ninja -C build ponto_local_inundacao_bench && build/bench/ponto_local_inundacao_bench
//         [--lentas 1100] [--conta-gotas 32] [--seguradas 520] [--hooks 200] [--inundacao-s 10]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cliente_local.hpp"
#include "comum/eventos.hpp"
#include "lib/ponto_local/interno.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/rede.hpp"
#include "plataforma/threads.hpp"

using namespace std::chrono;

namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

class Contador : public uvo::Emissor {
public:
    std::expected<void, std::string> emitir(std::string_view, std::string_view) override {
        eventos.fetch_add(1, std::memory_order_relaxed);
        return {};
    }
    std::atomic<std::uint64_t> eventos{0};
};

using uvo::medicao::conectar_local;
using uvo::medicao::postar;

std::string hook(std::uint32_t aba) {
    std::string corpo = R"({"session_id":"7c0f4f7e","hook_event_name":"PostToolUse","tool_name":"Bash"})";
    return "POST /hook/" + std::to_string(aba) + " HTTP/1.1\r\nAuthorization: Bearer " + kToken +
           "\r\nContent-Length: " + std::to_string(corpo.size()) + "\r\n\r\n" + corpo;
}

struct Serie {
    std::vector<double> ms;
    int falhas = 0;
    double maxima() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    double p99() const {
        if (ms.empty()) return 0;
        auto v = ms;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, v.size() * 99 / 100)];
    }
    int acima_de_1s() const {
        return static_cast<int>(std::count_if(ms.begin(), ms.end(), [](double x) { return x > 1000; }));
    }
};

Serie postar_hooks(std::uint16_t porta, int n, std::uint32_t primeira) {
    Serie s;
    for (int i = 0; i < n; ++i) {
        auto t0 = steady_clock::now();
        int st = postar(porta, hook(primeira + static_cast<std::uint32_t>(i)));
        s.ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
        if (st != 200) ++s.falhas;
    }
    return s;
}

// As conexões lentas: um byte a cada `passo` em cada, depois de `comeco`; a que o servidor fecha
// é reaberta.
struct Lentas {
    std::atomic<bool> parar{false};
    std::atomic<std::uint64_t> reaberturas{0}, abertas{0}, recusadas{0};
    std::thread t;

    Lentas(std::uint16_t porta, int n, std::string comeco = {}, milliseconds passo = 1s) {
        t = std::thread([this, porta, n, comeco, passo] {
            std::vector<int> fds(static_cast<std::size_t>(n), -1);
            while (!parar) {
                std::uint64_t vivas = 0;
                for (auto& fd : fds) {
                    if (fd < 0) {
                        fd = conectar_local(porta);
                        if (fd < 0) {
                            ++recusadas;
                            continue;
                        }
                        ++reaberturas;
                        if (!comeco.empty() && ::send(fd, comeco.data(), comeco.size(), MSG_NOSIGNAL) !=
                                                   static_cast<ssize_t>(comeco.size())) {
                            ::close(fd);
                            fd = -1;
                            continue;
                        }
                    }
                    // Fechada do outro lado: o envio falha ou a leitura dá fim.
                    char lixo[256];
                    ssize_t r = ::recv(fd, lixo, sizeof lixo, MSG_DONTWAIT);
                    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ||
                        ::send(fd, "P", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
                        ::close(fd);
                        fd = -1;
                        continue;
                    }
                    ++vivas;
                }
                abertas = vivas;
                for (auto fim = steady_clock::now() + passo; !parar && steady_clock::now() < fim;)
                    std::this_thread::sleep_for(50ms);
            }
            for (int fd : fds)
                if (fd >= 0) ::close(fd);
        });
    }
    ~Lentas() {
        parar = true;
        t.join();
    }
};

// Quantas threads o processo tem agora.
int threads_do_processo() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char linha[256];
    int n = 0;
    while (std::fgets(linha, sizeof linha, f))
        if (std::string_view(linha).starts_with("Threads:")) n = std::atoi(linha + 8);
    std::fclose(f);
    return n;
}

long long tamanho_do_arquivo(const std::string& caminho) {
    struct stat st{};
    return ::stat(caminho.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    int lentas = 1100, conta_gotas = 32, seguradas = 520, hooks = 200, inundacao_s = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        int v = std::atoi(argv[i + 1]);
        if (a == "--lentas") lentas = std::clamp(v, 0, 5000);
        else if (a == "--conta-gotas") conta_gotas = std::clamp(v, 0, 1000);
        else if (a == "--seguradas") seguradas = std::clamp(v, 0, 5000);
        else if (a == "--hooks") hooks = std::clamp(v, 1, 10000);
        else if (a == "--inundacao-s") inundacao_s = std::clamp(v, 1, 120);
    }
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    const std::string registro = "/tmp/uvo-inundacao-" + std::to_string(::getpid()) + ".log";
    ::setenv("UVO_P3_REGISTRO", registro.c_str(), 1);

    auto o = uvo::plataforma::Ouvinte::ouvir_local();
    if (!o) {
        std::fprintf(stderr, "não deu para ouvir: %s\n", o.error().c_str());
        return 1;
    }
    auto parada = uvo::plataforma::Parada::criar();
    if (!parada) {
        std::fprintf(stderr, "sem a parada do servidor: %s\n", parada.error().c_str());
        return 1;
    }
    const std::uint16_t porta = o->porta().value();
    auto ouvinte = std::make_shared<uvo::plataforma::Ouvinte>(std::move(*o));
    Contador contador;  // declarado antes do laço: as threads do servidor o usam até ele ser juntado
    const int fd_da_parada = parada->fd();
    auto laco = uvo::plataforma::ThreadComDono::iniciar("receptor-hooks", 0, [ouvinte, &contador, fd_da_parada] {
        uvo::ponto_local::escutar_receptor(std::move(*ouvinte), contador, kToken, uvo::ponto_local::PrazosDoReceptor{},
                                           {}, fd_da_parada);
    });
    if (!laco) {
        std::fprintf(stderr, "sem a thread do servidor: %s\n", laco.error().c_str());
        return 1;
    }

    std::printf("limite de descritores: %llu (suave) / %llu\n", static_cast<unsigned long long>(lim.rlim_cur),
                static_cast<unsigned long long>(lim.rlim_max));
    Serie base = postar_hooks(porta, hooks, 1);
    std::printf("base (sem inundação): %d hooks, máxima %.1f ms, p99 %.1f ms, falhas %d\n", hooks, base.maxima(),
                base.p99(), base.falhas);

    Serie sob;
    std::uint64_t vivas = 0, reaberturas = 0, recusadas = 0;
    {
        Lentas l(porta, lentas);
        std::this_thread::sleep_for(3s);  // todas abertas e mandando
        sob = postar_hooks(porta, hooks, 10000);
        vivas = l.abertas;
        reaberturas = l.reaberturas;
        recusadas = l.recusadas;
    }
    std::printf("com %d conexões lentas sem token (%llu abertas na última volta, %llu aberturas, %llu conexões "
                "recusadas): %d hooks, máxima %.1f ms (%.1fx a base), p99 %.1f ms, acima de 1 s: %d, falhas %d\n",
                lentas, static_cast<unsigned long long>(vivas), static_cast<unsigned long long>(reaberturas),
                static_cast<unsigned long long>(recusadas), hooks, sob.maxima(),
                base.maxima() > 0 ? sob.maxima() / base.maxima() : 0.0, sob.p99(), sob.acima_de_1s(), sob.falhas);

    {
        // Com o token: cada conta-gotas tem a cabeça inteira e um corpo que nunca acaba.
        const std::string comeco = std::string("POST /hook/7 HTTP/1.1\r\nAuthorization: Bearer ") + kToken +
                                   "\r\nContent-Length: 60000\r\n\r\n{";
        Lentas l(porta, conta_gotas, comeco, 2s);
        std::this_thread::sleep_for(3s);  // todas abertas e mandando
        Serie gotas = postar_hooks(porta, hooks, 20000);
        std::printf("com %d conta-gotas com token (corpo de 60.000 bytes, 1 byte a cada 2 s; %llu abertas na última "
                    "volta, %llu aberturas): %d hooks, máxima %.1f ms (%.1fx a base), p99 %.1f ms, acima de 1 s: %d, "
                    "falhas %d\n",
                    conta_gotas, static_cast<unsigned long long>(l.abertas.load()),
                    static_cast<unsigned long long>(l.reaberturas.load()), hooks, gotas.maxima(),
                    base.maxima() > 0 ? gotas.maxima() / base.maxima() : 0.0, gotas.p99(), gotas.acima_de_1s(),
                    gotas.falhas);
    }

    {
        // Cada uma manda o pedido inteiro e fica esperando a resposta, sem ler nem fechar.
        const std::string corpo = R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"ls"}})";
        const std::string permissao = std::string("POST /hook/8 HTTP/1.1\r\nAuthorization: Bearer ") + kToken +
                                      "\r\nContent-Length: " + std::to_string(corpo.size()) + "\r\n\r\n" + corpo;
        const int threads_antes = threads_do_processo();
        std::vector<int> fds;
        for (int i = 0; i < seguradas; ++i) {
            int fd = conectar_local(porta);
            if (fd < 0) break;
            (void)::send(fd, permissao.data(), permissao.size(), MSG_NOSIGNAL);
            fds.push_back(fd);
        }
        Serie presas = postar_hooks(porta, hooks, 30000);
        // Quantas já receberam resposta (as recusadas) com a série acabada.
        int respondidas = 0;
        for (int fd : fds) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) ++respondidas;
        }
        const int threads_com = threads_do_processo();
        for (int fd : fds) ::close(fd);
        std::printf("com %d pedidos de permissão presos numa aba (%d respondidos na hora, threads %d -> %d): %d hooks de "
                    "outras abas, máxima %.1f ms (%.1fx a base), p99 %.1f ms, acima de 1 s: %d, falhas %d\n",
                    static_cast<int>(fds.size()), respondidas, threads_antes, threads_com, hooks, presas.maxima(),
                    base.maxima() > 0 ? presas.maxima() / base.maxima() : 0.0, presas.p99(), presas.acima_de_1s(),
                    presas.falhas);
        std::this_thread::sleep_for(2s);  // os soltos acabam
    }

    const long long antes = tamanho_do_arquivo(registro);
    std::atomic<std::uint64_t> recusados{0};
    std::atomic<bool> parar{false};
    std::vector<std::thread> ts;
    const std::string caminho = "/x\x1b[2J\x07" + std::string(2000, 'y');
    for (int i = 0; i < 8; ++i)
        ts.emplace_back([&] {
            const std::string p = "GET " + caminho + " HTTP/1.1\r\nAuthorization: Bearer errado\r\n\r\n";
            while (!parar)
                if (postar(porta, p) == 401) ++recusados;
        });
    std::this_thread::sleep_for(seconds(inundacao_s));
    parar = true;
    for (auto& t : ts) t.join();
    std::this_thread::sleep_for(1500ms);  // o resumo do último segundo
    const long long cresceu = tamanho_do_arquivo(registro) - antes;
    std::printf("inundação de %d s: %llu pedidos recusados, o registro cresceu %lld bytes (%.1f bytes por recusa)\n",
                inundacao_s, static_cast<unsigned long long>(recusados.load()), cresceu,
                recusados ? static_cast<double>(cresceu) / static_cast<double>(recusados.load()) : 0.0);
    // O laço fecha o ouvinte, acorda e junta as threads dos pedidos e volta.
    parada->sinalizar();
    laco->juntar();
    ::unlink(registro.c_str());
    return 0;
}
