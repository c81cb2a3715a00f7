#include "plataforma/arvore.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "comum/erro.hpp"
#include "plataforma/contencao.hpp"
#include "plataforma/processo.hpp"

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

int abrir_pidfd(int pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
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

std::expected<void, std::string> ArvoreDeProcessos::esperar_termino() {
    if (guardada()) {
        auto t = fim_guardado();
        if (!t) return std::unexpected(t.error());
        return {};
    }
    for (;;) {
        siginfo_t info{};
        // WNOWAIT: o filho continua por colher, e seu pid continua nosso até a colheita.
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) return {};
        if (errno == EINTR) continue;
        return std::unexpected(ultimo_erro());
    }
}

void ArvoreDeProcessos::colher(const std::function<void()>& colher) {
    std::lock_guard lk(trava_);
    colher();
    colhido_ = true;
}

bool ArvoreDeProcessos::colhido() const {
    std::lock_guard lk(trava_);
    return colhido_;
}

std::expected<void, std::string> ArvoreDeProcessos::matar_filho() {
    std::lock_guard lk(trava_);
    if (colhido_) return {};
    // O guardião mata o filho enquanto ainda não o colheu: o pid é certamente o dele.
    if (guardada()) {
        (void)pedir_ao_guardiao('k');
        return {};
    }
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(ultimo_erro());
    return {};
}

bool ArvoreDeProcessos::passada() {
    const int eu = ::getpid();
    auto lista = listar_processos();
    bool lider_nosso;
    {
        // Enquanto o filho não foi colhido o pid dele (e o do grupo) não pode ser de mais ninguém;
        // a lista, tirada antes, também só mostra o nosso com esse pid.
        std::lock_guard lk(trava_);
        // Com guardião, o filho nunca foi filho do programa: nem o pid nem a sessão são garantidos.
        lider_nosso = !colhido_ && !guardada();
        if (lider_nosso) (void)::killpg(pid_, SIGKILL);
    }
    // Colhido o filho, a sessão só continua nossa se ninguém tomou o pid dela: se um processo com
    // esse pid existe, o número foi reaproveitado e a sessão é de outro.
    bool sessao_nossa = !guardada();
    if (!lider_nosso)
        for (const auto& p : lista)
            if (p.pid == pid_) sessao_nossa = false;
    std::unordered_map<int, const ProcessoNoSistema*> por_pid;
    for (const auto& p : lista) por_pid[p.pid] = &p;

    std::set<int> alvos;
    if (lider_nosso) alvos.insert(pid_);
    if (sessao_nossa)
        for (const auto& p : lista)
            if (p.sessao == pid_ && p.pid != eu) alvos.insert(p.pid);
    // Os que fugiram da sessão e da linhagem (`setsid cmd &` num subshell): o ambiente os marca.
    for (int p : processos_com_a_marca(marca_)) alvos.insert(p);
    // Descendentes, mesmo os que abriram sessão própria.
    for (bool mudou = true; mudou;) {
        mudou = false;
        for (const auto& p : lista) {
            if (p.pid == eu || alvos.contains(p.pid)) continue;
            if (alvos.contains(p.ppid)) {
                alvos.insert(p.pid);
                mudou = true;
            }
        }
    }

    bool matou = false;
    for (int alvo : alvos) {
        auto it = por_pid.find(alvo);
        // Um marcado que nasceu depois da lista fica para a passada seguinte.
        if (it == por_pid.end() || !it->second->vivo() || alvo == eu) continue;
        if (matar_se_for_o_mesmo(*it->second)) matou = true;
    }
    return matou;
}

void ArvoreDeProcessos::definir_escopo(std::string unidade) {
    std::lock_guard lk(trava_);
    escopo_ = std::move(unidade);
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

void ArvoreDeProcessos::encerrar(int passadas, std::chrono::milliseconds pausa) {
    std::string escopo;
    {
        std::lock_guard lk(trava_);
        escopo = escopo_;
    }
    // O cgroup inteiro de uma vez; as passadas pegam o que nasceu fora dele.
    if (!escopo.empty()) (void)matar_escopo(escopo);
    if (guardada()) {
        {
            std::lock_guard lk(trava_);
            (void)pedir_ao_guardiao('e');
        }
        // O guardião sai quando não sobra ninguém debaixo dele (TERM, a carência, KILL).
        if (esperar_guardiao(std::chrono::seconds(10))) return;
        // Preso: ele morre, e o que ficou (adotado pelo programa) cai nas passadas pela marca.
        matar_guardiao();
        (void)esperar_guardiao(std::chrono::seconds(2));
    }
    for (int i = 0; i < passadas; ++i) {
        if (!passada()) return;
        if (i + 1 < passadas) std::this_thread::sleep_for(pausa);
    }
}

}  // namespace uvo::plataforma
