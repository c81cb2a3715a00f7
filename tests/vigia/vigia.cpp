// uvo-teste-vigia: o vigia de um processo de teste, iniciado antes do main de cada teste
// (tests/vigia/comeco.cpp). Espera o teste (o pai que o iniciou) acabar, de qualquer jeito: fim
// normal, --timeout do ctest, Ctrl+C, SIGKILL. Então mata, passada após passada, todo processo que
// tem no ambiente a marca dada e os descendentes deles (a tela virtual, o driver, a janela e o
// WebKit, o D-Bus, os falsos, as abas), e sai. Um `exec` no processo do teste (o programa novo que
// um teste da atualização põe no lugar dele) não é o fim: o processo continua o mesmo.
//
// Só libc e libstdc++: um processo pequeno por teste, parado num `poll` enquanto o teste corre.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <map>
#include <set>
#include <string>
#include <thread>

namespace {

// Um arquivo do /proc inteiro; vazio quando não dá (o processo se foi, ou é de outro usuário).
std::string ler(const std::string& caminho) {
    std::string r;
    const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return r;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        r.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return r;
}

struct Visto {
    int ppid = 0;
    char estado = '?';
    unsigned long long inicio = 0;
};

// Pai, estado e instante de início de `pid`; nada quando o processo já se foi.
bool ver(int pid, Visto& v) {
    const std::string stat = ler("/proc/" + std::to_string(pid) + "/stat");
    const auto fecha = stat.rfind(')');
    if (fecha == std::string::npos || fecha + 2 >= stat.size()) return false;
    // Depois do nome: estado (3), pai (4) ... início (22).
    const char* p = stat.c_str() + fecha + 2;
    v.estado = *p;
    int campo = 3;
    while (*p && campo < 22) {
        if (*p == ' ') {
            ++campo;
            if (campo == 4) v.ppid = std::atoi(p + 1);
            if (campo == 22) v.inicio = std::strtoull(p + 1, nullptr, 10);
        }
        ++p;
    }
    return campo == 22;
}

bool tem_a_marca(int pid, const std::string& marca) {
    const std::string amb = ler("/proc/" + std::to_string(pid) + "/environ");
    for (std::size_t i = 0; i < amb.size();) {
        std::size_t f = amb.find('\0', i);
        if (f == std::string::npos) f = amb.size();
        if (amb.compare(i, f - i, marca) == 0) return true;
        i = f + 1;
    }
    return false;
}

// SIGKILL pelo pidfd, depois de ver que o processo com esse pid ainda é o da lista (o mesmo
// instante de início): um pid reaproveitado nunca é sinalizado.
bool matar(int pid, unsigned long long inicio) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return false;
    Visto agora;
    bool ok = ver(pid, agora) && agora.inicio == inicio && agora.estado != 'Z' && agora.estado != 'X' &&
              ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0;
    ::close(fd);
    return ok;
}

// Uma passada: os vivos com a marca e os descendentes deles (os que trocaram de ambiente continuam
// filhos de alguém marcado). true quando achou alguém vivo para matar.
bool passada(const std::string& marca) {
    const int eu = ::getpid();
    std::map<int, Visto> todos;
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
            const int pid = std::atoi(e->d_name);
            Visto v;
            if (pid > 0 && pid != eu && ver(pid, v)) todos[pid] = v;
        }
        ::closedir(d);
    }
    std::set<int> alvos;
    for (const auto& [pid, v] : todos)
        if (tem_a_marca(pid, marca)) alvos.insert(pid);
    for (bool mudou = true; mudou;) {
        mudou = false;
        for (const auto& [pid, v] : todos)
            if (!alvos.contains(pid) && alvos.contains(v.ppid)) {
                alvos.insert(pid);
                mudou = true;
            }
    }
    bool algum = false;
    for (int pid : alvos) {
        const Visto& v = todos[pid];
        if (v.estado == 'Z' || v.estado == 'X') continue;
        algum = true;
        (void)matar(pid, v.inicio);
    }
    return algum;
}

// Espera o fim do processo `pid`, que começou em `inicio`: pelo pidfd, ou, num núcleo sem ele, olhando
// o /proc de tempos em tempos.
void esperar_o_fim(int pid, unsigned long long inicio, int pidfd) {
    if (pidfd >= 0) {
        struct pollfd p {pidfd, POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        return;
    }
    for (Visto v; ver(pid, v) && v.inicio == inicio && v.estado != 'Z' && v.estado != 'X';)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strchr(argv[1], '=') == nullptr) return 2;
    const std::string marca = argv[1];
    // O teste é o pai deste primeiro processo, e espera a saída dele antes de seguir.
    const int teste = static_cast<int>(::getppid());
    Visto visto;
    const bool visivel = ver(teste, visto);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, teste, 0));
    // Adotado por outro no meio do caminho: o teste já se foi, e a limpeza é já.
    const bool vivo = visivel && static_cast<int>(::getppid()) == teste;
    // O primeiro sai já; o segundo, adotado pelo sistema, fica fora da árvore do teste: quem acaba
    // com o teste e os descendentes dele não acaba com o vigia.
    const pid_t p = ::fork();
    if (p < 0) return 1;
    if (p > 0) return 0;
    // A sessão é a do primeiro (própria): nem o Ctrl+C nem o fim do terminal chegam aqui.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    if (vivo) esperar_o_fim(teste, visto.inicio, pidfd);
    // Até três passadas seguidas sem ninguém vivo (um processo pode nascer no meio de uma), com um
    // limite para um que não morre (preso no núcleo).
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int vazias = 0; vazias < 3 && std::chrono::steady_clock::now() < limite;) {
        vazias = passada(marca) ? 0 : vazias + 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}
