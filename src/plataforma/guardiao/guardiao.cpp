// O laço do guardião de uma aba (guardiao.hpp): inicia o filho, colhe tudo o que cai debaixo dele,
// conta ao programa como o filho acabou e, na ordem de acabar (ou no fim do cano de controle, ou
// num SIGTERM, SIGHUP, SIGINT ou SIGQUIT), mata a árvore inteira e sai.
#include "plataforma/guardiao/guardiao.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "plataforma/processos_no_sistema.hpp"

extern char** environ;

namespace uvo::plataforma::guardiao {

namespace {

void noticiar(char tipo, std::int32_t valor) {
    Mensagem m;
    m.tipo = tipo;
    m.valor = valor;
    // Um programa que já se foi não lê mais: o EPIPE (sem SIGPIPE, ignorado) não muda nada aqui.
    while (::write(kNoticias, &m, sizeof m) < 0 && errno == EINTR) {
    }
}

bool ler_exato(int fd, void* destino, std::size_t n) {
    auto* b = static_cast<char*>(destino);
    std::size_t lidos = 0;
    while (lidos < n) {
        ssize_t r = ::read(fd, b + lidos, n - lidos);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        lidos += static_cast<std::size_t>(r);
    }
    return true;
}

struct Estado {
    pid_t filho = -1;
    bool filho_colhido = false;
    // Os pids que a ordem de acabar deixa de pé (com o instante de início visto na ordem).
    std::vector<ProcessoNoSistema> poupados;
};

// Colhe, sem bloquear, o que terminou; o fim do filho da aba vira notícia. false: não resta filho
// nenhum (nem o da aba nem órfão adotado), então nada mais está debaixo do guardião.
bool colher(Estado& e) {
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(-1, &status, WNOHANG);
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno != ECHILD;
        }
        if (r == 0) return true;
        if (r == e.filho && !e.filho_colhido) {
            e.filho_colhido = true;
            noticiar(kTerminou, status);
        }
    }
}

// Os descendentes vivos do guardião: os órfãos da aba já são filhos dele, os outros descem deles.
// Os poupados e os descendentes deles ficam de fora.
std::vector<ProcessoNoSistema> descendentes(const Estado& e) {
    const int eu = ::getpid();
    auto lista = listar_processos();
    std::set<int> nossos{eu};
    std::set<int> fora;
    for (const auto& p : lista)
        for (const auto& q : e.poupados)
            if (p.pid == q.pid && p.inicio == q.inicio) fora.insert(p.pid);
    std::vector<ProcessoNoSistema> r;
    for (bool mudou = true; mudou;) {
        mudou = false;
        for (const auto& p : lista) {
            if (nossos.contains(p.pid) || fora.contains(p.pid)) continue;
            if (fora.contains(p.ppid)) {
                fora.insert(p.pid);
                mudou = true;
            } else if (nossos.contains(p.ppid)) {
                nossos.insert(p.pid);
                if (p.vivo()) r.push_back(p);
                mudou = true;
            }
        }
    }
    return r;
}

// Espera um sinal no signalfd até `ms` e esvazia a fila; devolve se veio algum além do SIGCHLD.
bool esperar_sinal(int sfd, int ms) {
    struct pollfd p {sfd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    bool outro = false;
    signalfd_siginfo info;
    while (::read(sfd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        if (info.ssi_signo != SIGCHLD) outro = true;
    return outro;
}

// SIGKILL em tudo o que está debaixo do guardião, passada após passada (o que nasce no meio de
// uma passada cai na seguinte), até não restar filho nenhum: tudo morto e colhido. Com poupados,
// até só eles (e os descendentes deles) restarem.
void acabar_com_tudo(Estado& e, int sfd) {
    int espera = 1;
    while (colher(e)) {
        bool algum = false, resta = false;
        for (const auto& p : descendentes(e)) {
            resta = true;
            algum = sinalizar_se_for_o_mesmo(p, SIGKILL) || algum;
        }
        if (!resta && !e.poupados.empty()) {
            (void)colher(e);
            return;
        }
        // Nada vivo para matar: só falta colher quem está acabando.
        (void)esperar_sinal(sfd, algum ? 1 : espera);
        espera = std::min(espera * 2, 50);
    }
}

// Inicia o filho do pedido. 0 ou o errno.
int iniciar_filho(const std::vector<char*>& campos, Estado& e) {
    const char* terminal = campos[0];
    const char* pasta = campos[1];
    const char* programa = campos[2];
    posix_spawn_file_actions_t acoes;
    posix_spawnattr_t atributos;
    if (int r = posix_spawn_file_actions_init(&acoes); r != 0) return r;
    if (int r = posix_spawnattr_init(&atributos); r != 0) {
        posix_spawn_file_actions_destroy(&acoes);
        return r;
    }
    int r = 0;
    // O posix_spawn faz o setsid antes das ações: abrir o terminal sem O_NOCTTY o torna o de controle.
    if (*terminal) {
        r = posix_spawn_file_actions_addopen(&acoes, 0, terminal, O_RDWR, 0);
        if (r == 0) r = posix_spawn_file_actions_adddup2(&acoes, 0, 1);
        if (r == 0) r = posix_spawn_file_actions_adddup2(&acoes, 0, 2);
    }
    if (r == 0 && *pasta) r = posix_spawn_file_actions_addchdir_np(&acoes, pasta);
    if (r == 0) r = posix_spawn_file_actions_addclosefrom_np(&acoes, 3);
    sigset_t todos, nenhum;
    sigfillset(&todos);
    sigemptyset(&nenhum);
    if (r == 0) r = posix_spawnattr_setsigdefault(&atributos, &todos);
    if (r == 0) r = posix_spawnattr_setsigmask(&atributos, &nenhum);
    if (r == 0) r = posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    if (r == 0) {
        std::vector<char*> args(campos.begin() + 3, campos.end());
        args.push_back(nullptr);
        r = ::posix_spawn(&e.filho, programa, &acoes, &atributos, args.data(), environ);
    }
    posix_spawnattr_destroy(&atributos);
    posix_spawn_file_actions_destroy(&acoes);
    return r;
}

}  // namespace

int rodar() {
    // Os sinais que acordam o laço chegam por um descritor, antes de qualquer filho existir.
    sigset_t sinais;
    sigemptyset(&sinais);
    for (int s : {SIGCHLD, SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaddset(&sinais, s);
    ::sigprocmask(SIG_BLOCK, &sinais, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    if (::fcntl(kControle, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(kNoticias, F_SETFD, FD_CLOEXEC) != 0) {
        static const char kSo[] = "uvo-p3-guardiao: este programa só é iniciado pelo uvo-p3, para cada aba\n";
        (void)!::write(2, kSo, sizeof kSo - 1);
        return 2;
    }
    const int sfd = ::signalfd(-1, &sinais, SFD_CLOEXEC | SFD_NONBLOCK);
    if (sfd < 0) {
        noticiar(kFalhou, errno);
        return 121;
    }

    std::uint32_t tamanho = 0;
    std::string bloco;
    std::vector<char*> campos;
    bool pedido_ok = ler_exato(kControle, &tamanho, sizeof tamanho) && tamanho <= (64u << 20);
    if (pedido_ok) {
        bloco.assign(tamanho, '\0');
        pedido_ok = ler_exato(kControle, bloco.data(), tamanho) && !bloco.empty() && bloco.back() == '\0';
    }
    for (std::size_t i = 0; pedido_ok && i < bloco.size(); i = bloco.find('\0', i) + 1) campos.push_back(bloco.data() + i);
    if (!pedido_ok || campos.size() < 4) {
        noticiar(kFalhou, EINVAL);
        return 120;
    }
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        noticiar(kFalhou, errno);
        return 121;
    }
    Estado e;
    if (int r = iniciar_filho(campos, e); r != 0) {
        noticiar(kFalhou, r);
        return 122;
    }
    noticiar(kIniciado, e.filho);
    // Os canos do filho não ficam abertos aqui: o fim deles é do filho e dos descendentes.
    if (int nulo = ::open("/dev/null", O_RDWR | O_CLOEXEC); nulo >= 0) {
        for (int fd = 0; fd < 3; ++fd) ::dup2(nulo, fd);
        ::close(nulo);
    }

    for (bool acabar = false; !acabar;) {
        struct pollfd p[2] = {{kControle, POLLIN, 0}, {sfd, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[1].revents) acabar = esperar_sinal(sfd, 0);
        (void)colher(e);
        if (p[0].revents) {
            Mensagem m;
            if (!ler_exato(kControle, &m, sizeof m) || m.tipo == kAcabar) acabar = true;
            else if (m.tipo == kSinalizar && !e.filho_colhido) (void)::kill(e.filho, m.valor);
            else if (m.tipo == kPoupar)
                if (auto p = ler_processo(m.valor); p && p->vivo()) e.poupados.push_back(*p);
        }
    }
    acabar_com_tudo(e, sfd);
    noticiar(kLimpo, 0);
    return 0;
}

}  // namespace uvo::plataforma::guardiao
