#include "plataforma/processo.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "comum/erro.hpp"
#include "plataforma/threads.hpp"

extern char** environ;

namespace uvo::plataforma {

Descritor& Descritor::operator=(Descritor&& o) noexcept {
    if (this != &o) {
        fechar();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

void Descritor::fechar() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::expected<std::size_t, std::string> ler_alguns(int fd, char* destino, std::size_t n) {
    for (;;) {
        ssize_t r = ::read(fd, destino, n);
        if (r >= 0) return static_cast<std::size_t>(r);
        if (errno == EINTR) continue;
        return std::unexpected(ultimo_erro());
    }
}

std::expected<Parada, std::string> Parada::criar() {
    Descritor d(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!d) return std::unexpected(ultimo_erro());
    return Parada(std::move(d));
}

void Parada::sinalizar() const {
    std::uint64_t um = 1;
    // O contador só cresce: a parada vale para sempre.
    (void)!::write(fd_.fd(), &um, sizeof um);
}

bool Parada::esperar(std::chrono::milliseconds prazo) const {
    const auto fim = std::chrono::steady_clock::now() + prazo;
    for (;;) {
        auto resta = std::chrono::ceil<std::chrono::milliseconds>(fim - std::chrono::steady_clock::now()).count();
        struct pollfd p {fd_.fd(), POLLIN, 0};
        // O poll aceita no máximo INT_MAX ms de uma vez.
        int r = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(resta, 0, INT_MAX)));
        if (r > 0) return true;
        if (r == 0 && resta <= INT_MAX) return false;
        if (r < 0 && errno != EINTR) return false;
    }
}

std::expected<std::size_t, std::string> ler_ou_parar(int fd, int parada, char* destino, std::size_t n) {
    for (;;) {
        struct pollfd p[2] = {{fd, POLLIN, 0}, {parada, POLLIN, 0}};
        int r = ::poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ultimo_erro());
        }
        if (p[0].revents != 0) {
            ssize_t lidos = ::read(fd, destino, n);
            if (lidos >= 0) return static_cast<std::size_t>(lidos);
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(ultimo_erro());
        }
        if (p[1].revents != 0) return 0;
    }
}

std::expected<void, std::string> escrever_tudo(int fd, std::string_view dados, int parada) {
    // SIGPIPE bloqueado só nesta thread durante a escrita; um SIGPIPE gerado aqui é consumido
    // para não chegar ao processo quando a máscara voltar.
    sigset_t pipe_so, antes;
    sigemptyset(&pipe_so);
    sigaddset(&pipe_so, SIGPIPE);
    sigset_t pendentes;
    sigpending(&pendentes);
    const bool ja_pendente = sigismember(&pendentes, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_so, &antes);

    std::expected<void, std::string> resultado;
    const char* p = dados.data();
    std::size_t resta = dados.size();
    while (resta > 0) {
        ssize_t w = ::write(fd, p, resta);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                // Descritor sem bloqueio: espera caber ou a parada.
                struct pollfd q[2] = {{fd, POLLOUT, 0}, {parada, POLLIN, 0}};
                if (::poll(q, 2, -1) < 0 && errno != EINTR) {
                    resultado = std::unexpected(ultimo_erro());
                    break;
                }
                if (q[1].revents != 0) {
                    resultado = std::unexpected(std::string("escrita parada"));
                    break;
                }
                continue;
            }
            int e = errno;
            if (e == EPIPE && !ja_pendente) {
                struct timespec zero {};
                while (sigtimedwait(&pipe_so, nullptr, &zero) < 0 && errno == EINTR) {
                }
            }
            resultado = std::unexpected(texto_do_erro(e));
            break;
        }
        if (w == 0) {
            resultado = std::unexpected(std::string("failed to write whole buffer"));
            break;
        }
        p += w;
        resta -= static_cast<std::size_t>(w);
    }
    pthread_sigmask(SIG_SETMASK, &antes, nullptr);
    return resultado;
}

// ---- AmbienteDoFilho ----

namespace {
std::string_view nome_da_entrada(std::string_view e) {
    auto i = e.find('=');
    return i == std::string_view::npos ? e : e.substr(0, i);
}

// As variáveis que o programa mudou só para si: o valor de antes e o posto (nullopt: nenhum).
// Escritas só antes de existir outra thread; depois, só lidas.
struct MudadaSoParaOPrograma {
    std::string nome;
    std::optional<std::string> antes, posto;
};
std::vector<MudadaSoParaOPrograma>& mudadas_so_para_o_programa() {
    static std::vector<MudadaSoParaOPrograma> v;
    return v;
}
}  // namespace

void mudar_so_para_o_programa(const std::string& nome, const std::optional<std::string>& valor) {
    auto& mudadas = mudadas_so_para_o_programa();
    auto it = std::find_if(mudadas.begin(), mudadas.end(), [&](const auto& m) { return m.nome == nome; });
    if (it == mudadas.end()) {
        const char* antes = ::getenv(nome.c_str());
        it = mudadas.insert(mudadas.end(), {nome, antes ? std::optional<std::string>(antes) : std::nullopt, {}});
    }
    it->posto = valor;
    if (valor)
        ::setenv(nome.c_str(), valor->c_str(), 1);
    else
        ::unsetenv(nome.c_str());
}

AmbienteDoFilho AmbienteDoFilho::do_processo() {
    AmbienteDoFilho a;
    for (char** p = environ; p && *p; ++p) {
        std::string_view e(*p);
        // Uma entrada sem '=' não é variável; o nome vazio também não.
        auto i = e.find('=');
        if (i == std::string_view::npos || i == 0) continue;
        a.entradas_.emplace_back(e);
    }
    // Só enquanto a variável tem o valor que o programa pôs: quem a mudou depois sabe o que quer.
    for (const auto& m : mudadas_so_para_o_programa()) {
        const auto agora = a.valor(m.nome);
        if (agora.has_value() != m.posto.has_value() || (agora && *agora != *m.posto)) continue;
        if (m.antes)
            a.definir(m.nome, *m.antes);
        else
            a.remover(m.nome);
    }
    return a;
}

void AmbienteDoFilho::definir(std::string_view nome, std::string_view valor) {
    remover(nome);
    std::string e;
    e.reserve(nome.size() + 1 + valor.size());
    e.append(nome).push_back('=');
    e.append(valor);
    entradas_.push_back(std::move(e));
}

void AmbienteDoFilho::remover(std::string_view nome) {
    std::erase_if(entradas_, [&](const std::string& e) { return nome_da_entrada(e) == nome; });
}

void AmbienteDoFilho::remover_se(const std::function<bool(std::string_view)>& pred) {
    std::erase_if(entradas_, [&](const std::string& e) { return pred(nome_da_entrada(e)); });
}

std::optional<std::string_view> AmbienteDoFilho::valor(std::string_view nome) const {
    for (const auto& e : entradas_) {
        if (nome_da_entrada(e) == nome) return std::string_view(e).substr(nome.size() + 1);
    }
    return std::nullopt;
}

// ---- Processo ----

struct Processo::Estado {
    pid_t pid = -1;
    Descritor pidfd;  // -1 quando o núcleo não tem pidfd; fica aberto até o fim do Estado
    Descritor entrada, saida, erro;
    std::mutex trava;
    bool colhido = false;
    Termino termino;

    ~Estado() = default;
};

namespace {

// Os filhos iniciados aqui e ainda não colhidos: o colhedor de órfãos nunca colhe um deles (a
// colheita é do dono). A trava fica segurada do spawn até o registro, para o colhedor nunca ver
// um filho nosso antes de ele estar aqui.
std::mutex& trava_dos_nossos() {
    static std::mutex m;
    return m;
}
std::unordered_set<pid_t>& nossos() {
    static std::unordered_set<pid_t> s;
    return s;
}

Termino de_status(int status) {
    Termino t;
    if (WIFEXITED(status)) t.codigo = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) t.sinal = WTERMSIG(status);
    return t;
}

// Tenta colher sem bloquear; o chamador segura a trava.
std::expected<bool, std::string> colher(Processo::Estado& e) {
    if (e.colhido) return true;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(e.pid, &status, WNOHANG);
        if (r == 0) return false;
        if (r == e.pid) {
            e.colhido = true;
            e.termino = de_status(status);
            std::lock_guard g(trava_dos_nossos());
            nossos().erase(e.pid);
            return true;
        }
        if (errno == EINTR) continue;
        return std::unexpected(ultimo_erro());
    }
}

int abrir_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    long r = ::syscall(SYS_pidfd_open, pid, 0);  // já vem com O_CLOEXEC
    if (r >= 0) return static_cast<int>(r);
#endif
    return -1;
}

struct Acoes {
    posix_spawn_file_actions_t a;
    bool ok = false;
    Acoes() { ok = posix_spawn_file_actions_init(&a) == 0; }
    ~Acoes() {
        if (ok) posix_spawn_file_actions_destroy(&a);
    }
};

struct Atributos {
    posix_spawnattr_t a;
    bool ok = false;
    Atributos() { ok = posix_spawnattr_init(&a) == 0; }
    ~Atributos() {
        if (ok) posix_spawnattr_destroy(&a);
    }
};

std::expected<std::pair<Descritor, Descritor>, std::string> novo_cano() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return std::unexpected(ultimo_erro());
    return std::pair{Descritor(p[0]), Descritor(p[1])};
}

}  // namespace

std::expected<void, ImpedimentoDaPasta> conferir_pasta_de_trabalho(const std::filesystem::path& pasta) {
    struct stat st{};
    const auto impedida = [](int e) {
        const bool negada = e == EACCES || e == EPERM;
        return std::unexpected(ImpedimentoDaPasta{negada ? PastaImpedida::sem_acesso : PastaImpedida::nao_existe, e});
    };
    if (::stat(pasta.c_str(), &st) != 0) return impedida(errno);
    if (!S_ISDIR(st.st_mode)) return std::unexpected(ImpedimentoDaPasta{PastaImpedida::nao_e_pasta, ENOTDIR});
    // Listar (abrir a pasta) e entrar nela (passar por ela até "."), como o filho fará: quem decide é o
    // próprio sistema, com as credenciais de agora.
    Descritor fd(::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    struct stat dentro{};
    if (!fd || ::fstatat(fd.fd(), ".", &dentro, 0) != 0) return impedida(errno);
    return {};
}

std::expected<Processo, std::string> Processo::iniciar(const Comando& c) {
    Acoes acoes;
    Atributos atributos;
    if (!acoes.ok || !atributos.ok) return std::unexpected(texto_do_erro(ENOMEM));

    Descritor filho_entrada, filho_saida, filho_erro;
    auto estado = std::make_unique<Estado>();

    // Os lados do filho são duplicados para 0–2 (dup2 tira o O_CLOEXEC); os do pai fecham no exec.
    auto preparar = [&](Fluxo f, int alvo, Descritor& lado_pai, Descritor& lado_filho) -> std::expected<void, std::string> {
        int r = 0;
        switch (f) {
            case Fluxo::herdar:
                return {};
            case Fluxo::nulo:
                r = posix_spawn_file_actions_addopen(&acoes.a, alvo, "/dev/null", alvo == 0 ? O_RDONLY : O_WRONLY, 0);
                break;
            case Fluxo::cano: {
                auto cano = novo_cano();
                if (!cano) return std::unexpected(cano.error());
                if (alvo == 0) {
                    lado_filho = std::move(cano->first);
                    lado_pai = std::move(cano->second);
                } else {
                    lado_pai = std::move(cano->first);
                    lado_filho = std::move(cano->second);
                }
                r = posix_spawn_file_actions_adddup2(&acoes.a, lado_filho.fd(), alvo);
                break;
            }
        }
        if (r != 0) return std::unexpected(texto_do_erro(r));
        return {};
    };
    const std::string terminal = c.terminal ? c.terminal->string() : std::string();
    if (c.terminal) {
        // O posix_spawn faz o setsid antes das ações: abrir o terminal sem O_NOCTTY o torna o de controle.
        int r = posix_spawn_file_actions_addopen(&acoes.a, 0, terminal.c_str(), O_RDWR, 0);
        if (r == 0) r = posix_spawn_file_actions_adddup2(&acoes.a, 0, 1);
        if (r == 0) r = posix_spawn_file_actions_adddup2(&acoes.a, 0, 2);
        if (r != 0) return std::unexpected(texto_do_erro(r));
    } else {
        if (auto r = preparar(c.entrada, 0, estado->entrada, filho_entrada); !r) return std::unexpected(r.error());
        if (auto r = preparar(c.saida, 1, estado->saida, filho_saida); !r) return std::unexpected(r.error());
        if (auto r = preparar(c.erro, 2, estado->erro, filho_erro); !r) return std::unexpected(r.error());
    }

    std::string pasta;
    if (!c.pasta.empty()) {
        pasta = c.pasta.string();
        if (int r = posix_spawn_file_actions_addchdir_np(&acoes.a, pasta.c_str()); r != 0)
            return std::unexpected(texto_do_erro(r));
    }
    // Os extras vão para 3, 4, …: antes, cópias acima de todos os alvos, para nenhum dup2 cobrir
    // a origem de outro.
    std::vector<Descritor> copias_extras;
    for (std::size_t i = 0; i < c.extras.size(); ++i) {
        Descritor d(::fcntl(c.extras[i], F_DUPFD_CLOEXEC, static_cast<int>(3 + c.extras.size())));
        if (!d) return std::unexpected(ultimo_erro());
        if (int r = posix_spawn_file_actions_adddup2(&acoes.a, d.fd(), static_cast<int>(3 + i)); r != 0)
            return std::unexpected(texto_do_erro(r));
        copias_extras.push_back(std::move(d));
    }
    // Só 0–2 (e os extras) passam ao filho, mesmo que alguma biblioteca tenha aberto algo sem O_CLOEXEC.
    if (int r = posix_spawn_file_actions_addclosefrom_np(&acoes.a, static_cast<int>(3 + c.extras.size())); r != 0)
        return std::unexpected(texto_do_erro(r));

    sigset_t todos, nenhum;
    sigfillset(&todos);
    sigemptyset(&nenhum);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (c.nova_sessao) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setsigdefault(&atributos.a, &todos);
    posix_spawnattr_setsigmask(&atributos.a, &nenhum);
    if (int r = posix_spawnattr_setflags(&atributos.a, flags); r != 0) return std::unexpected(texto_do_erro(r));

    // Caminho relativo resolvido aqui: depois do chdir do filho ele apontaria para outro lugar.
    std::filesystem::path programa = c.programa;
    if (!programa.empty() && programa.is_relative()) {
        std::error_code ec;
        auto abs = std::filesystem::absolute(programa, ec);
        if (!ec) programa = abs;
    }
    const std::string prog = programa.string();

    std::vector<std::string> args;
    args.reserve(c.argumentos.size() + 1);
    args.push_back(c.argv0 ? *c.argv0 : c.programa.string());
    for (const auto& a : c.argumentos) args.push_back(a);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> amb_copia;
    if (c.ambiente) amb_copia = c.ambiente->entradas();
    else amb_copia = AmbienteDoFilho::do_processo().entradas();
    std::vector<char*> envp;
    envp.reserve(amb_copia.size() + 1);
    for (auto& e : amb_copia) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    {
        std::lock_guard g(trava_dos_nossos());
        int r = ::posix_spawn(&pid, prog.c_str(), &acoes.a, &atributos.a, argv.data(), envp.data());
        if (r != 0) return std::unexpected(texto_do_erro(r));
        nossos().insert(pid);
    }

    estado->pid = pid;
    estado->pidfd = Descritor(abrir_pidfd(pid));
    return Processo(std::move(estado));
}

Processo::Processo(std::unique_ptr<Estado> e) : e_(std::move(e)) {}
Processo::Processo(Processo&&) noexcept = default;
Processo& Processo::operator=(Processo&& o) noexcept {
    if (this != &o) {
        Processo velho(std::move(*this));
        e_ = std::move(o.e_);
    }
    return *this;
}

namespace {

// O colhedor único dos filhos soltos ainda vivos: uma thread com dono que espera, num poll, os
// pidfds deles e um aviso (novo filho na fila ou parada). Ao parar (fim do programa), colhe os que
// já acabaram e larga o resto; a espera nunca prende quem o junta.
class Colhedor {
public:
    Colhedor() {
        // O que o colhedor usa é construído antes dele, então só é destruído depois.
        (void)trava_dos_nossos();
        (void)nossos();
        aviso_ = Descritor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    }
    ~Colhedor() {
        {
            std::lock_guard g(trava_);
            parar_ = true;
        }
        avisar();
        thread_.juntar();
    }

    void entregar(std::unique_ptr<Processo::Estado> e) {
        {
            std::lock_guard g(trava_);
            fila_.push_back(std::move(e));
            if (!thread_.ativa() && !parar_) {
                auto t = ThreadComDono::iniciar("colhedor", 0, [this] { laco(); });
                // Sem thread: o filho fica na fila e o próximo soltar tenta de novo.
                if (t) thread_ = std::move(*t);
            }
        }
        avisar();
    }

    std::size_t na_fila() {
        std::lock_guard g(trava_);
        return fila_.size();
    }

private:
    void avisar() {
        std::uint64_t um = 1;
        if (aviso_) (void)!::write(aviso_.fd(), &um, sizeof um);
    }

    void laco() {
        std::vector<struct pollfd> fds;
        for (;;) {
            bool sem_pidfd = false;
            fds.clear();
            fds.push_back({aviso_.fd(), POLLIN, 0});
            {
                std::lock_guard g(trava_);
                std::erase_if(fila_, [](const std::unique_ptr<Processo::Estado>& e) {
                    std::lock_guard ge(e->trava);
                    auto r = colher(*e);
                    return !r || *r;
                });
                if (parar_) return;
                for (const auto& e : fila_) {
                    if (e->pidfd) fds.push_back({e->pidfd.fd(), POLLIN, 0});
                    else sem_pidfd = true;
                }
            }
            // Sem pidfd (núcleo antigo) não há o que acorde no fim do filho: olha de tempos em tempos.
            if (::poll(fds.data(), fds.size(), sem_pidfd ? 50 : -1) < 0 && errno != EINTR) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (fds[0].revents != 0) {
                std::uint64_t v;
                (void)!::read(aviso_.fd(), &v, sizeof v);
            }
        }
    }

    std::mutex trava_;
    bool parar_ = false;
    Descritor aviso_;
    std::vector<std::unique_ptr<Processo::Estado>> fila_;
    ThreadComDono thread_;
};

Colhedor& colhedor() {
    static Colhedor c;
    return c;
}

}  // namespace

Processo::~Processo() {
    if (!e_) return;
    e_->entrada.fechar();
    e_->saida.fechar();
    e_->erro.fechar();
    {
        std::lock_guard g(e_->trava);
        auto r = colher(*e_);
        if (!r || *r) return;
    }
    // Ainda vivo: o colhedor o colhe quando terminar, para não virar zumbi.
    colhedor().entregar(std::move(e_));
}

std::size_t filhos_soltos_por_colher() { return colhedor().na_fila(); }

int Processo::pid() const { return e_ ? e_->pid : -1; }

Descritor Processo::tomar_entrada() { return e_ ? std::move(e_->entrada) : Descritor(); }
Descritor Processo::tomar_saida() { return e_ ? std::move(e_->saida) : Descritor(); }
Descritor Processo::tomar_erro() { return e_ ? std::move(e_->erro) : Descritor(); }

std::expected<std::optional<Termino>, std::string> Processo::tentar_esperar() {
    if (!e_) return std::unexpected(texto_do_erro(ECHILD));
    std::lock_guard g(e_->trava);
    auto r = colher(*e_);
    if (!r) return std::unexpected(r.error());
    if (*r) return std::optional<Termino>(e_->termino);
    return std::optional<Termino>();
}

std::expected<std::optional<Termino>, std::string> Processo::esperar_por(std::chrono::milliseconds prazo) {
    using relogio = std::chrono::steady_clock;
    const auto fim = relogio::now() + prazo;
    for (;;) {
        auto t = tentar_esperar();
        if (!t || *t) return t;
        auto agora = relogio::now();
        if (agora >= fim) return std::optional<Termino>();
        auto resta = std::chrono::ceil<std::chrono::milliseconds>(fim - agora).count();
        int fd = -1;
        {
            std::lock_guard g(e_->trava);
            fd = e_->pidfd.fd();
        }
        if (fd >= 0) {
            // O pidfd fica legível quando o filho termina; a trava não é segurada na espera.
            struct pollfd p {fd, POLLIN, 0};
            int espera = static_cast<int>(std::min<long long>(resta, 1000));
            int r = ::poll(&p, 1, espera);
            if (r < 0 && errno != EINTR) return std::unexpected(ultimo_erro());
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(resta, 5)));
        }
    }
}

std::expected<Termino, std::string> Processo::esperar() {
    for (;;) {
        auto t = esperar_por(std::chrono::hours(1));
        if (!t) return std::unexpected(t.error());
        if (*t) return **t;
    }
}

std::expected<void, std::string> Processo::sinalizar(int sinal) {
    if (!e_) return {};
    std::lock_guard g(e_->trava);
    if (e_->colhido) return {};
    int r = -1;
    bool feito = false;
#ifdef SYS_pidfd_send_signal
    if (e_->pidfd) {
        r = static_cast<int>(::syscall(SYS_pidfd_send_signal, e_->pidfd.fd(), sinal, nullptr, 0));
        feito = true;
    }
#endif
    if (!feito) r = ::kill(e_->pid, sinal);
    if (r != 0 && errno != ESRCH) return std::unexpected(ultimo_erro());
    return {};
}

std::expected<void, std::string> Processo::matar() { return sinalizar(SIGKILL); }

std::expected<void, std::string> Processo::matar_grupo() {
    if (!e_) return {};
    std::lock_guard g(e_->trava);
    if (e_->colhido) return {};
    if (::killpg(e_->pid, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(ultimo_erro());
    return {};
}

bool colher_se_adotado(int pid) {
    std::lock_guard g(trava_dos_nossos());
    if (nossos().contains(pid)) return false;
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) == 0) return info.si_pid == pid;
        if (errno != EINTR) return false;
    }
}

bool iniciado_por_processo(int pid) {
    std::lock_guard g(trava_dos_nossos());
    return nossos().contains(pid);
}

int id_do_processo() { return static_cast<int>(::getpid()); }

std::expected<std::filesystem::path, std::string> caminho_do_programa() {
    std::vector<char> buf(PATH_MAX + 1);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return std::unexpected(ultimo_erro());
        if (static_cast<std::size_t>(n) < buf.size()) return std::filesystem::path(std::string(buf.data(), n));
        buf.resize(buf.size() * 2);
    }
}

}  // namespace uvo::plataforma
