// Tempo de uma execução inteira de `uvo-p3-ferramenta statusline` (do início do processo ao fim),
// com um servidor local que responde, ao lado de /bin/true iniciado do mesmo jeito na mesma rodada.
// Contadores: ms_ferramenta, ms_true e razao (ferramenta / true).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace {

// Servidor mínimo em 127.0.0.1: lê o pedido e responde 200 com "{}".
class Servidor {
public:
    Servidor() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 128);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        porta_ = ntohs(a.sin_port);
        t_ = std::thread([this] { laco(); });
    }
    ~Servidor() {
        parar_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        t_.join();
        ::close(fd_);
    }
    std::uint16_t porta() const { return porta_; }

private:
    void laco() {
        static const std::string resposta =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
        while (!parar_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string pedido;
            char buf[4096];
            std::size_t esperado = std::string::npos;
            while (true) {
                ssize_t r = ::recv(c, buf, sizeof buf, 0);
                if (r <= 0) break;
                pedido.append(buf, static_cast<std::size_t>(r));
                auto fim = pedido.find("\r\n\r\n");
                if (fim != std::string::npos && esperado == std::string::npos) {
                    auto cl = pedido.find("Content-Length: ");
                    esperado = fim + 4 + (cl < fim ? std::stoul(pedido.substr(cl + 16)) : 0);
                }
                if (pedido.size() >= esperado) break;
            }
            ::send(c, resposta.data(), resposta.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }
    int fd_ = -1;
    std::uint16_t porta_ = 0;
    std::atomic<bool> parar_{false};
    std::thread t_;
};

// Inicia o programa com a entrada dada num cano e a saída no /dev/null; devolve o tempo até o fim.
double rodar_ms(const std::string& programa, std::vector<std::string> args, const std::string& entrada) {
    int cano[2];
    if (::pipe2(cano, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, cano[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(programa.c_str()));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto inicio = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int r = ::posix_spawn(&pid, programa.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(cano[0]);
    if (r == 0) (void)::write(cano[1], entrada.data(), entrada.size());
    ::close(cano[1]);
    if (r != 0) return -1;
    int st = 0;
    ::waitpid(pid, &st, 0);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inicio).count();
}

void BM_StatuslineAoLadoDeTrue(benchmark::State& state) {
    const std::string ferramenta = (std::filesystem::path(UVO_BINARIOS) / "uvo-p3-ferramenta").string();
    const std::string status =
        R"({"session_id":"s","model":{"id":"claude-opus","display_name":"Opus"},"workspace":{"current_dir":"/tmp"},)"
        R"("context_window":{"used_percentage":42.5,"total_input_tokens":84000}})";
    // O /bin/true sai sem ler a entrada: escrever nela não pode derrubar a medida.
    ::signal(SIGPIPE, SIG_IGN);
    // Pasta de trabalho só da medida: o marcador e o registro não vão para a do usuário.
    char modelo[] = "/tmp/uvo-bench-XXXXXX";
    if (::mkdtemp(modelo)) ::setenv("XDG_RUNTIME_DIR", modelo, 1);
    Servidor srv;
    std::string porta = std::to_string(srv.porta());
    double soma_ferramenta = 0, soma_true = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        double t_true = rodar_ms("/bin/true", {}, status);
        double t_ferr = rodar_ms(ferramenta, {"statusline", porta, "1"}, status);
        state.SetIterationTime(t_ferr / 1000.0);
        soma_true += t_true;
        soma_ferramenta += t_ferr;
        ++n;
    }
    state.counters["ms_ferramenta"] = soma_ferramenta / static_cast<double>(n);
    state.counters["ms_true"] = soma_true / static_cast<double>(n);
    state.counters["razao"] = soma_ferramenta / soma_true;
    std::filesystem::remove_all(modelo);
}

}  // namespace

BENCHMARK(BM_StatuslineAoLadoDeTrue)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

BENCHMARK_MAIN();
