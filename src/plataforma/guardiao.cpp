// O guardião de uma aba: um processo entre o programa e o filho da aba, colhedor de órfãos
// (PR_SET_CHILD_SUBREAPER) da árvore dela, como o tini e o catatonit nos contêineres. Tudo o que
// nasce na aba, mesmo o que troca de ambiente e de sessão (`env -i setsid cmd &`), fica debaixo
// dele; quando a aba fecha, ou o programa some (o cano de controle fecha), ele acaba com tudo e sai.
//
// É o próprio executável de quem abre a aba (/proc/self/exe) com um argumento escondido: o
// construtor abaixo o reconhece antes do main, num processo novo de uma thread só.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "comum/erro.hpp"
#include "plataforma/arvore.hpp"

extern char** environ;

namespace uvo::plataforma {

namespace guardiao {

// Os descritores do guardião: 0–2 são os do filho; 3 lê os pedidos do programa, 4 escreve as notícias.
constexpr int kControle = 3;
constexpr int kNoticias = 4;

// Uma notícia de tamanho fixo (escrita atômica num cano).
struct Noticia {
    char tipo;        // 'P' pid do filho, 'E' errno do início, 'T' estado de espera do filho
    std::int32_t valor;
};

namespace {

void noticiar(char tipo, std::int32_t valor) {
    Noticia n{tipo, valor};
    for (;;) {
        ssize_t w = ::write(kNoticias, &n, sizeof n);
        if (w >= 0 || errno != EINTR) return;
    }
}

// Os descendentes vivos deste processo (os órfãos da aba já são filhos dele).
std::vector<ProcessoNoSistema> descendentes() {
    const int eu = ::getpid();
    auto lista = listar_processos();
    std::set<int> nossos{eu};
    std::vector<ProcessoNoSistema> r;
    for (bool mudou = true; mudou;) {
        mudou = false;
        for (const auto& p : lista)
            if (!nossos.contains(p.pid) && nossos.contains(p.ppid)) {
                nossos.insert(p.pid);
                if (p.vivo()) r.push_back(p);
                mudou = true;
            }
    }
    return r;
}

struct Estado {
    pid_t filho = -1;
    bool filho_colhido = false;
};

// Colhe o que terminou; o fim do filho da aba vira notícia. false: não há mais filho nenhum.
bool colher(Estado& e, bool bloquear) {
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(-1, &status, bloquear ? 0 : WNOHANG);
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno != ECHILD;
        }
        if (r == 0) return true;
        if (r == e.filho && !e.filho_colhido) {
            e.filho_colhido = true;
            noticiar('T', status);
        }
        if (bloquear) return true;
    }
}

// Espera um SIGCHLD (pelo signalfd) até `ms`; sem signalfd, só o tempo.
void esperar_sigchld(int sfd, int ms) {
    if (sfd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    struct pollfd p {sfd, POLLIN, 0};
    if (::poll(&p, 1, ms) > 0) {
        signalfd_siginfo info;
        while (::read(sfd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
    }
}

// SIGTERM (e SIGCONT, para quem está parado poder atender) em todos; a mesma carência das passadas
// das árvores (até 5 × 40 ms, menos quando todos saem antes); depois SIGKILL, passada após passada,
// até não sobrar ninguém debaixo do guardião.
void encerrar_tudo(Estado& e, int sfd) {
    for (const auto& p : descendentes()) {
        (void)sinalizar_se_for_o_mesmo(p, SIGTERM);
        (void)sinalizar_se_for_o_mesmo(p, SIGCONT);
    }
    const auto carencia = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    for (;;) {
        if (!colher(e, false)) return;
        const auto resta = std::chrono::ceil<std::chrono::milliseconds>(carencia - std::chrono::steady_clock::now()).count();
        if (resta <= 0) break;
        esperar_sigchld(sfd, static_cast<int>(std::min<long long>(resta, 40)));
    }
    for (;;) {
        for (const auto& p : descendentes()) (void)sinalizar_se_for_o_mesmo(p, SIGKILL);
        if (!colher(e, false)) return;
        esperar_sigchld(sfd, 5);
    }
}

bool ler_exato(int fd, char* destino, std::size_t n) {
    std::size_t lidos = 0;
    while (lidos < n) {
        ssize_t r = ::read(fd, destino + lidos, n - lidos);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        lidos += static_cast<std::size_t>(r);
    }
    return true;
}

// O pedido chega pelo cano de controle (fora do argv, que o `ps` mostraria como se fosse o filho):
// o tamanho, depois os textos terminados em NUL: terminal ("" sem pty), pasta ("" a atual),
// programa, argv0 e os argumentos.
int rodar() {
    std::uint32_t tamanho = 0;
    if (!ler_exato(kControle, reinterpret_cast<char*>(&tamanho), sizeof tamanho) || tamanho > (64u << 20)) return 120;
    std::string bloco(tamanho, '\0');
    if (!ler_exato(kControle, bloco.data(), tamanho)) return 120;
    std::vector<char*> campos;
    for (std::size_t i = 0; i < bloco.size();) {
        campos.push_back(bloco.data() + i);
        i = bloco.find('\0', i);
        if (i == std::string::npos) return 120;
        ++i;
    }
    if (campos.size() < 4) return 120;
    const char* terminal = campos[0];
    const char* pasta = campos[1];
    const char* programa = campos[2];

    ::prctl(PR_SET_NAME, "uvo-guardiao", 0, 0, 0);
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        noticiar('E', errno);
        return 121;
    }
    // Os sinais que acordam o laço chegam por um descritor; os de terminal não o derrubam.
    sigset_t sinais;
    sigemptyset(&sinais);
    for (int s : {SIGCHLD, SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaddset(&sinais, s);
    ::sigprocmask(SIG_BLOCK, &sinais, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    int sfd = ::signalfd(-1, &sinais, SFD_CLOEXEC | SFD_NONBLOCK);
    ::fcntl(kControle, F_SETFD, FD_CLOEXEC);
    ::fcntl(kNoticias, F_SETFD, FD_CLOEXEC);

    // O filho: sessão própria, o pty (quando há) como terminal de controle e 0–2, sinais no padrão
    // e máscara vazia, só 0–2 abertos.
    posix_spawn_file_actions_t acoes;
    posix_spawnattr_t atributos;
    posix_spawn_file_actions_init(&acoes);
    posix_spawnattr_init(&atributos);
    if (*terminal) {
        posix_spawn_file_actions_addopen(&acoes, 0, terminal, O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&acoes, 0, 1);
        posix_spawn_file_actions_adddup2(&acoes, 0, 2);
    }
    if (*pasta) posix_spawn_file_actions_addchdir_np(&acoes, pasta);
    posix_spawn_file_actions_addclosefrom_np(&acoes, 3);
    sigset_t todos, nenhum;
    sigfillset(&todos);
    sigemptyset(&nenhum);
    posix_spawnattr_setsigdefault(&atributos, &todos);
    posix_spawnattr_setsigmask(&atributos, &nenhum);
    posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    std::vector<char*> args(campos.begin() + 3, campos.end());
    args.push_back(nullptr);
    Estado e;
    int r = ::posix_spawn(&e.filho, programa, &acoes, &atributos, args.data(), environ);
    if (r != 0) {
        noticiar('E', r);
        return 122;
    }
    noticiar('P', e.filho);
    // Os canos do filho não ficam abertos aqui: o fim deles é do filho e dos descendentes.
    int nulo = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nulo >= 0)
        for (int fd = 0; fd < 3; ++fd) ::dup2(nulo, fd);

    for (;;) {
        struct pollfd p[2] = {{kControle, POLLIN, 0}, {sfd, POLLIN, 0}};
        if (::poll(p, sfd >= 0 ? 2 : 1, sfd >= 0 ? -1 : 100) < 0 && errno != EINTR) break;
        bool acabar = false;
        if (sfd >= 0 && p[1].revents) {
            signalfd_siginfo info;
            while (::read(sfd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                if (info.ssi_signo != SIGCHLD) acabar = true;
        }
        (void)colher(e, false);
        if (p[0].revents) {
            char pedido = 0;
            ssize_t n = ::read(kControle, &pedido, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || pedido == 'e') acabar = true;
            // 'k': só o filho (fechar um terminal), se ainda é ele.
            else if (pedido == 'k' && !e.filho_colhido) ::kill(e.filho, SIGKILL);
        }
        if (acabar) break;
    }
    encerrar_tudo(e, sfd);
    return 0;
}

// O glibc passa argc e argv aos construtores.
__attribute__((constructor)) void entrar(int argc, char** argv, char**) {
    if (argc >= 2 && argv && argv[1] && std::strcmp(argv[1], kArgumentoDoGuardiao) == 0) ::_exit(rodar());
}

}  // namespace

}  // namespace guardiao

// ---- Do lado do programa ----

namespace {

std::expected<std::pair<Descritor, Descritor>, std::string> cano() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return std::unexpected(ultimo_erro());
    return std::pair{Descritor(p[0]), Descritor(p[1])};
}

bool ler_noticia(int fd, guardiao::Noticia& n) {
    std::size_t lidos = 0;
    auto* b = reinterpret_cast<char*>(&n);
    while (lidos < sizeof n) {
        ssize_t r = ::read(fd, b + lidos, sizeof n - lidos);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        lidos += static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

std::expected<Guardado, std::string> iniciar_guardado(const Comando& c, std::string marca) {
    auto controle = cano();
    if (!controle) return std::unexpected(controle.error());
    auto noticias = cano();
    if (!noticias) return std::unexpected(noticias.error());

    Comando g;
    // O executável em disco pode ter sido trocado (atualização): /proc/self/exe é o que roda agora.
    g.programa = "/proc/self/exe";
    g.argv0 = "uvo-guardiao";
    std::filesystem::path programa = c.programa;
    if (!programa.empty() && programa.is_relative()) {
        std::error_code ec;
        if (auto abs = std::filesystem::absolute(programa, ec); !ec) programa = abs;
    }
    g.argumentos = {guardiao::kArgumentoDoGuardiao};
    std::string bloco;
    for (const std::string& campo : {c.terminal ? c.terminal->string() : std::string(), c.pasta.string(),
                                     programa.string(), c.argv0 ? *c.argv0 : c.programa.string()})
        bloco.append(campo).push_back('\0');
    for (const auto& a : c.argumentos) bloco.append(a).push_back('\0');
    const auto tamanho = static_cast<std::uint32_t>(bloco.size());
    bloco.insert(0, reinterpret_cast<const char*>(&tamanho), sizeof tamanho);
    g.ambiente = c.ambiente;
    g.nova_sessao = true;
    if (!c.terminal) {
        g.entrada = c.entrada;
        g.saida = c.saida;
        g.erro = c.erro;
    }
    g.extras = {controle->first.fd(), noticias->second.fd()};
    auto guardiao = Processo::iniciar(g);
    controle->first.fechar();
    noticias->second.fechar();
    if (!guardiao) return std::unexpected(guardiao.error());

    // Um guardião que morreu antes de ler não prende a escrita (o erro cai na leitura a seguir).
    (void)escrever_tudo(controle->second.fd(), bloco);
    guardiao::Noticia n{};
    if (!ler_noticia(noticias->first.fd(), n) || (n.tipo != 'P' && n.tipo != 'E')) {
        (void)guardiao->matar();
        (void)guardiao->esperar();
        return std::unexpected(std::string("o guardião da aba não começou"));
    }
    if (n.tipo == 'E') {
        (void)guardiao->esperar();
        return std::unexpected(texto_do_erro(n.valor));
    }
    const int pid_do_guardiao = guardiao->pid();
    auto arvore = std::make_unique<ArvoreDeProcessos>(n.valor, std::move(marca));
    arvore->guardar(pid_do_guardiao, std::move(controle->second), std::move(noticias->first));
    return Guardado{std::move(*guardiao), std::move(arvore)};
}

// ---- A árvore com guardião ----

void ArvoreDeProcessos::guardar(int guardiao, Descritor controle, Descritor noticias) {
    guardiao_ = guardiao;
    pidfd_do_guardiao_ = Descritor(static_cast<int>(::syscall(SYS_pidfd_open, guardiao, 0)));
    controle_ = std::move(controle);
    noticias_ = std::move(noticias);
}

bool ArvoreDeProcessos::pedir_ao_guardiao(char pedido) {
    if (!controle_) return false;
    const bool ok = escrever_tudo(controle_.fd(), std::string_view(&pedido, 1)).has_value();
    if (pedido == 'e') controle_.fechar();
    return ok;
}

std::expected<Termino, std::string> ArvoreDeProcessos::fim_guardado() {
    std::lock_guard lk(trava_fim_);
    if (!termino_) {
        guardiao::Noticia n{};
        while (ler_noticia(noticias_.fd(), n))
            if (n.tipo == 'T') {
                Termino t;
                if (WIFEXITED(n.valor)) t.codigo = WEXITSTATUS(n.valor);
                else if (WIFSIGNALED(n.valor)) t.sinal = WTERMSIG(n.valor);
                termino_ = t;
                break;
            }
        if (!termino_) return std::unexpected(std::string("o guardião da aba acabou sem o fim do filho"));
        std::lock_guard lk2(trava_);
        colhido_ = true;
    }
    return *termino_;
}

bool ArvoreDeProcessos::esperar_guardiao(std::chrono::milliseconds prazo) const {
    if (!pidfd_do_guardiao_) return false;
    struct pollfd p {pidfd_do_guardiao_.fd(), POLLIN, 0};
    const auto limite = std::chrono::steady_clock::now() + prazo;
    for (;;) {
        auto resta = std::chrono::ceil<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now()).count();
        int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(resta, 0)));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

void ArvoreDeProcessos::matar_guardiao() {
    if (pidfd_do_guardiao_) (void)::syscall(SYS_pidfd_send_signal, pidfd_do_guardiao_.fd(), SIGKILL, nullptr, 0);
}

}  // namespace uvo::plataforma
