// Carga no ponto local, só em 127.0.0.1: N clientes ao mesmo tempo postando hooks com o token
// certo e alguns com um token errado, primeiro contra um servidor de eco mínimo (a base: aceita,
// lê a cabeça e o corpo, responde "200 OK" fixo, uma thread por conexão) e depois contra o ponto
// local de verdade, no mesmo processo. Mostra pedidos/s e latência p50/p99 de cada um, a razão
// contra a base, e confere que nenhum pedido sem token levantou evento.
//
// Rodar:  ninja -C build ponto_local_carga_bench && build/bench/ponto_local_carga_bench
//         [--clientes 16] [--pedidos 400] [--errados 4] [--limite-s 60]
// (`--pedidos` é por cliente; cada parte para ao chegar em `--limite-s`.)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cliente_local.hpp"
#include "comum/eventos.hpp"
#include "lib/ponto_local/interno.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/rede.hpp"
#include "plataforma/soquete_servidor.hpp"
#include "plataforma/threads.hpp"

using namespace std::chrono;

namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
constexpr std::uint32_t kPrimeiraAbaSemToken = 1000000;  // abas dos clientes de token errado

// Conta os eventos; qualquer evento de uma aba dos clientes sem token é uma falha de segurança.
class Contador : public uvo::Emissor {
public:
    std::expected<void, std::string> emitir(std::string_view nome, std::string_view json) override {
        eventos.fetch_add(1, std::memory_order_relaxed);
        auto p = json.find("\"id\":");
        if (p != std::string_view::npos && std::strtoul(json.data() + p + 5, nullptr, 10) >= kPrimeiraAbaSemToken)
            indevidos.fetch_add(1, std::memory_order_relaxed);
        return {};
    }
    std::atomic<std::uint64_t> eventos{0};
    std::atomic<std::uint64_t> indevidos{0};
};

// A base: o mínimo que um servidor HTTP de uma thread por conexão faz. As threads das conexões são
// juntadas, como as do ponto local, sem que o laço espere a saída delas (a mesma vazão de quando eram
// soltas). Volta quando `parada` (o descritor de uma `Parada`) é
// sinalizada, com as conexões juntadas: cada uma acaba com o seu pedido, e os clientes já acabaram
// quando o bench para.
void servir_eco(uvo::plataforma::Ouvinte ouvinte, int parada) {
    uvo::plataforma::GrupoDeThreads conexoes;
    for (;;) {
        pollfd vigiados[2] = {{ouvinte.fd(), POLLIN, 0}, {parada, POLLIN, 0}};
        if (::poll(vigiados, 2, -1) < 0) continue;  // interrompido
        if (vigiados[1].revents) return;
        if (!vigiados[0].revents) continue;
        auto c = ouvinte.aceitar();
        if (!c) continue;
        auto fd = std::make_shared<uvo::plataforma::Descritor>(std::move(*c));
        (void)conexoes.iniciar({}, 0, [fd] {
            std::string buf;
            char bloco[8192];
            std::size_t fim = std::string::npos;
            while (fim == std::string::npos) {
                auto n = uvo::plataforma::receber_do_soquete(fd->fd(), bloco, sizeof bloco);
                if (!n || *n == 0) return;
                buf.append(bloco, *n);
                fim = buf.find("\r\n\r\n");
            }
            std::size_t tamanho = 0;
            if (auto p = buf.find("Content-Length: "); p != std::string::npos) tamanho = std::strtoul(buf.c_str() + p + 16, nullptr, 10);
            while (buf.size() < fim + 4 + tamanho) {
                auto n = uvo::plataforma::receber_do_soquete(fd->fd(), bloco, sizeof bloco);
                if (!n || *n == 0) break;
                buf.append(bloco, *n);
            }
            (void)uvo::ponto_local::responder_http(fd->fd(), "200 OK", "{}");
        });
    }
}

// Um servidor do bench (o eco ou o ponto local) numa thread com dono; destruído, sinaliza a
// parada e junta o laço, que volta com as threads das conexões juntadas.
class Servidor {
public:
    // Sem `contador`: o eco.
    explicit Servidor(Contador* contador) {
        auto p = uvo::plataforma::Parada::criar();
        auto o = uvo::plataforma::Ouvinte::ouvir_local();
        if (!p || !o) {
            std::fprintf(stderr, "não deu para pôr o servidor de pé: %s\n", (!p ? p.error() : o.error()).c_str());
            std::exit(1);
        }
        parada_ = std::make_shared<uvo::plataforma::Parada>(std::move(*p));
        porta_ = o->porta().value();
        auto ptr = std::make_shared<uvo::plataforma::Ouvinte>(std::move(*o));
        auto t = uvo::plataforma::ThreadComDono::iniciar("carga-servidor", 0, [ptr, contador, p = parada_] {
            if (!contador)
                servir_eco(std::move(*ptr), p->fd());
            else
                uvo::ponto_local::escutar_receptor(std::move(*ptr), *contador, kToken,
                                                   uvo::ponto_local::PrazosDoReceptor{}, {}, p->fd());
        });
        if (!t) {
            std::fprintf(stderr, "sem a thread do servidor: %s\n", t.error().c_str());
            std::exit(1);
        }
        laco_ = std::move(*t);
    }
    Servidor(const Servidor&) = delete;
    Servidor& operator=(const Servidor&) = delete;
    ~Servidor() {
        parada_->sinalizar();
        laco_.juntar();
    }
    std::uint16_t porta() const { return porta_; }

private:
    std::uint16_t porta_ = 0;
    std::shared_ptr<uvo::plataforma::Parada> parada_;
    uvo::plataforma::ThreadComDono laco_;
};

using uvo::medicao::postar;

std::string pedido_de_hook(std::uint32_t aba, const char* token) {
    std::string corpo =
        "{\"session_id\":\"7c0f4f7e-2f55-4a6b-9a8e-3f1d2c3b4a59\",\"transcript_path\":\"/home/u/.claude/projects/x/"
        "7c0f4f7e.jsonl\",\"cwd\":\"/home/u/projeto\",\"hook_event_name\":\"PostToolUse\",\"tool_name\":\"Bash\","
        "\"tool_input\":{\"command\":\"ls -la\",\"description\":\"Lista os arquivos\"},\"tool_response\":{\"stdout\":"
        "\"total 0\",\"stderr\":\"\",\"interrupted\":false}}";
    return "POST /hook/" + std::to_string(aba) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(corpo.size()) +
           "\r\nConnection: close\r\n\r\n" + corpo;
}

struct Resultado {
    double por_segundo = 0;
    double cpu_us = 0;  // tempo de processador do processo inteiro (clientes e servidor) por pedido
    double p50_us = 0, p99_us = 0;
    std::uint64_t certos = 0, errados = 0;       // pedidos feitos
    std::uint64_t ok200 = 0, ok401 = 0, falhas = 0;  // respostas
};

Resultado rodar(std::uint16_t porta, int clientes, int pedidos, int errados, seconds limite) {
    std::vector<std::vector<double>> lat(clientes + errados);
    std::atomic<std::uint64_t> n200{0}, n401{0}, falhas{0}, feitos_certos{0}, feitos_errados{0};
    auto fim = steady_clock::now() + limite;
    auto inicio = steady_clock::now();
    // Tempo de processador, menos sensível que a vazão a uma máquina dividida: os clientes são os
    // mesmos nas duas partes, então a diferença é a do servidor.
    timespec cpu0{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    std::vector<std::thread> ts;
    for (int c = 0; c < clientes + errados; ++c) {
        ts.emplace_back([&, c] {
            bool certo = c < clientes;
            std::uint32_t aba = certo ? static_cast<std::uint32_t>(c + 1) : kPrimeiraAbaSemToken + static_cast<std::uint32_t>(c);
            std::string p = pedido_de_hook(aba, certo ? kToken : "token-errado");
            for (int i = 0; i < pedidos && steady_clock::now() < fim; ++i) {
                auto t0 = steady_clock::now();
                int st = postar(porta, p);
                lat[c].push_back(duration<double, std::micro>(steady_clock::now() - t0).count());
                (certo ? feitos_certos : feitos_errados)++;
                if (st == 200) n200++;
                else if (st == 401) n401++;
                else falhas++;
            }
        });
    }
    for (auto& t : ts) t.join();
    double s = duration<double>(steady_clock::now() - inicio).count();
    timespec cpu1{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    const double cpu_s = static_cast<double>(cpu1.tv_sec - cpu0.tv_sec) + static_cast<double>(cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
    std::vector<double> todas;
    for (auto& v : lat) todas.insert(todas.end(), v.begin(), v.end());
    std::sort(todas.begin(), todas.end());
    Resultado r;
    r.certos = feitos_certos;
    r.errados = feitos_errados;
    r.ok200 = n200;
    r.ok401 = n401;
    r.falhas = falhas;
    r.por_segundo = static_cast<double>(todas.size()) / s;
    if (!todas.empty()) r.cpu_us = cpu_s * 1e6 / static_cast<double>(todas.size());
    if (!todas.empty()) {
        r.p50_us = todas[todas.size() / 2];
        r.p99_us = todas[std::min(todas.size() - 1, todas.size() * 99 / 100)];
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    int clientes = 16, pedidos = 400, errados = 4, limite_s = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        int v = std::atoi(argv[i + 1]);
        if (a == "--clientes") clientes = std::clamp(v, 1, 256);
        else if (a == "--pedidos") pedidos = std::clamp(v, 1, 100000);
        else if (a == "--errados") errados = std::clamp(v, 0, 256);
        else if (a == "--limite-s") limite_s = std::clamp(v, 1, 600);
    }
    // O registro do ponto local vai para um arquivo descartável.
    std::string registro = "/tmp/uvo-carga-" + std::to_string(::getpid()) + ".log";
    ::setenv("UVO_P3_REGISTRO", registro.c_str(), 1);

    Contador contador;  // declarado antes dos servidores: o ponto local o usa até ser juntado
    int codigo = 1;
    {
        Servidor eco(nullptr);
        Servidor ponto_local(&contador);

        std::printf("carga: %d clientes com token, %d sem, %d pedidos cada, limite %d s por parte\n", clientes,
                    errados, pedidos, limite_s);
        auto base = rodar(eco.porta(), clientes, pedidos, errados, seconds(limite_s));
        auto local = rodar(ponto_local.porta(), clientes, pedidos, errados, seconds(limite_s));
        // Os eventos saem depois da resposta: dá um instante para os últimos.
        for (int i = 0; i < 100 && contador.eventos.load() < local.ok200; ++i)
            std::this_thread::sleep_for(milliseconds(10));

        std::printf("%-12s %12s %10s %10s %12s %8s %8s %8s\n", "servidor", "pedidos/s", "p50 (us)", "p99 (us)",
                    "cpu/pedido", "200", "401", "falhas");
        std::printf("%-12s %12.0f %10.0f %10.0f %12.1f %8llu %8llu %8llu\n", "eco (base)", base.por_segundo,
                    base.p50_us, base.p99_us, base.cpu_us, (unsigned long long)base.ok200,
                    (unsigned long long)base.ok401, (unsigned long long)base.falhas);
        std::printf("%-12s %12.0f %10.0f %10.0f %12.1f %8llu %8llu %8llu\n", "ponto local", local.por_segundo,
                    local.p50_us, local.p99_us, local.cpu_us, (unsigned long long)local.ok200,
                    (unsigned long long)local.ok401, (unsigned long long)local.falhas);
        std::printf("razão ponto local / base: vazão %.2f, p99 %.2f, cpu por pedido %.2f\n",
                    local.por_segundo / base.por_segundo, local.p99_us / base.p99_us, local.cpu_us / base.cpu_us);
        std::printf("eventos levantados: %llu (pedidos com token: %llu); eventos de pedidos sem token: %llu\n",
                    (unsigned long long)contador.eventos.load(), (unsigned long long)local.certos,
                    (unsigned long long)contador.indevidos.load());
        bool ok = contador.indevidos.load() == 0 && local.ok401 == local.errados && local.ok200 == local.certos &&
                  contador.eventos.load() == local.certos;
        std::printf("%s\n", ok ? "conferência: ok" : "conferência: FALHOU");
        codigo = ok ? 0 : 1;
    }  // os dois servidores param e são juntados aqui
    ::unlink(registro.c_str());
    return codigo;
}
