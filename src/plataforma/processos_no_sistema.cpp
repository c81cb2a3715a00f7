#include "plataforma/processos_no_sistema.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace uvo::plataforma {

namespace {

// O texto de /proc/<pid>/stat: o nome vem entre parênteses e pode ter espaços e parênteses,
// então os campos são contados a partir do último ')'.
std::optional<ProcessoNoSistema> analisar_stat(int pid, std::string_view s) {
    auto fim_nome = s.rfind(')');
    if (fim_nome == std::string_view::npos) return std::nullopt;
    std::string_view resto = s.substr(fim_nome + 1);
    std::vector<std::string_view> campos;
    std::size_t i = 0;
    while (i < resto.size() && campos.size() < 20) {
        while (i < resto.size() && resto[i] == ' ') ++i;
        std::size_t j = i;
        while (j < resto.size() && resto[j] != ' ' && resto[j] != '\n') ++j;
        if (j > i) campos.push_back(resto.substr(i, j - i));
        i = j + 1;
    }
    // Campo 3 (estado) é o primeiro depois do nome; o 22 (início) é o 20º.
    if (campos.size() < 20) return std::nullopt;
    ProcessoNoSistema p;
    p.pid = pid;
    p.estado = campos[0].empty() ? '?' : campos[0][0];
    p.ppid = std::atoi(std::string(campos[1]).c_str());
    p.grupo = std::atoi(std::string(campos[2]).c_str());
    p.sessao = std::atoi(std::string(campos[3]).c_str());
    p.inicio = std::strtoull(std::string(campos[19]).c_str(), nullptr, 10);
    return p;
}

int sinal_por_pidfd(int fd, int sinal) {
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sinal, nullptr, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

int abrir_pidfd(int pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

std::optional<ProcessoNoSistema> ler_processo(int pid) {
    char caminho[64];
    std::snprintf(caminho, sizeof caminho, "/proc/%d/stat", pid);
    int fd = ::open(caminho, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[1024];
    std::size_t total = 0;
    for (;;) {
        ssize_t n = ::read(fd, buf + total, sizeof buf - total);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
        if (total == sizeof buf) break;
    }
    ::close(fd);
    return analisar_stat(pid, std::string_view(buf, total));
}

std::vector<ProcessoNoSistema> listar_processos() {
    std::vector<ProcessoNoSistema> lista;
    DIR* d = ::opendir("/proc");
    if (!d) return lista;
    while (dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (*n < '1' || *n > '9') continue;
        char* fim = nullptr;
        long pid = std::strtol(n, &fim, 10);
        if (*fim != '\0' || pid <= 0) continue;
        if (auto p = ler_processo(static_cast<int>(pid))) lista.push_back(*p);
    }
    ::closedir(d);
    return lista;
}

bool matar_se_for_o_mesmo(const ProcessoNoSistema& visto) { return sinalizar_se_for_o_mesmo(visto, SIGKILL); }

bool sinalizar_se_for_o_mesmo(const ProcessoNoSistema& visto, int sinal) {
    // O pidfd fixa o processo; depois dele, conferir que ainda é o mesmo visto na lista: o pid e o
    // instante de início bastam. O pai não entra na conta: um killpg pode tê-lo matado logo antes,
    // e o filho que abriu sessão própria já estaria adotado por outro.
    int fd = abrir_pidfd(visto.pid);
    if (fd < 0 && errno != ENOSYS) return false;
    auto agora = ler_processo(visto.pid);
    bool matou = false;
    if (agora && agora->vivo() && agora->inicio == visto.inicio) {
        int r = fd >= 0 ? sinal_por_pidfd(fd, sinal) : ::kill(visto.pid, sinal);
        matou = r == 0;
    }
    if (fd >= 0) ::close(fd);
    return matou;
}

}  // namespace uvo::plataforma
