/*
 * Opens a pseudoterminal pair, starts children on its slave end and hands out duplicates of the
 * master for reading and writing. The expected order is open, start, then read: the slave kept
 * since opening is dropped once a start has been attempted, so the master can notice when the
 * child side goes away. Readers share one eventfd with the Pty, and signalling it ends their wait
 * while the master stays open. The login shell lookup stands apart and shares no state with the
 * rest.
 */
#include "plataforma/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "comum/erro.hpp"

namespace uvo::plataforma {

// Carries descriptors that are already open, so the constructor has no failure to report. The
// constructor must be public for make_shared, but this type is defined only here, which keeps
// other source files from building a Pty without going through abrir.
struct Pty::Construcao {
    Descritor mestre;
    Descritor escravo;
    std::filesystem::path caminho;
    Descritor parar;
};

// The eventfd moves into a shared_ptr because each reader keeps a reference: it stays open for a
// reader that outlives the Pty.
Pty::Pty(Construcao c)
    : mestre_(std::move(c.mestre)),
      escravo_aberto_(std::move(c.escravo)),
      escravo_(std::move(c.caminho)),
      parar_(std::make_shared<Descritor>(std::move(c.parar))) {}

std::expected<std::shared_ptr<Pty>, std::string> Pty::abrir(std::uint16_t linhas, std::uint16_t colunas) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of this program, which is
    // meant for the child's session.
    Descritor mestre(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!mestre) return std::unexpected(ultimo_erro());
    // Both calls must come before the slave is opened below: Linux refuses to open a slave that is
    // still locked.
    if (::grantpt(mestre.fd()) != 0 || ::unlockpt(mestre.fd()) != 0) return std::unexpected(ultimo_erro());
    char nome[256];
    // ptsname_r returns the error number itself, so the text comes from that value and not from
    // errno.
    if (int e = ::ptsname_r(mestre.fd(), nome, sizeof nome); e != 0) return std::unexpected(texto_do_erro(e));
    // The size is set before a child exists, so its first query already sees the right rows and
    // columns.
    struct winsize ws {};
    ws.ws_row = linhas;
    ws.ws_col = colunas;
    if (::ioctl(mestre.fd(), TIOCSWINSZ, &ws) != 0) return std::unexpected(ultimo_erro());
    // O escravo fica aberto aqui até o filho abrir o dele, como o "lado escravo" do console.
    Descritor escravo(::open(nome, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!escravo) return std::unexpected(ultimo_erro());
    // Starts at zero, meaning not stopped. Non-blocking, so the write in parar_leitor cannot hang.
    Descritor parar(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!parar) return std::unexpected(ultimo_erro());
    return std::make_shared<Pty>(Construcao{std::move(mestre), std::move(escravo), nome, std::move(parar)});
}

std::expected<Processo, std::string> Pty::iniciar(Comando comando) {
    comando.nova_sessao = true;
    comando.terminal = escravo_;
    auto p = Processo::iniciar(comando);
    // Runs after a failed start too. While this copy is open the master sees no hangup when the
    // child exits, and a reader would keep waiting.
    escravo_aberto_.fechar();
    return p;
}

std::expected<Guardado, std::string> Pty::iniciar_guardado(Comando comando, std::string marca,
                                                           const std::filesystem::path& guardiao) {
    comando.nova_sessao = true;
    comando.terminal = escravo_;
    // O guardião só conta o pid depois do início do filho, que então já abriu o escravo.
    auto g = plataforma::iniciar_guardado(comando, std::move(marca), guardiao);
    escravo_aberto_.fechar();
    return g;
}

std::expected<void, std::string> Pty::redimensionar(std::uint16_t linhas, std::uint16_t colunas) {
    struct winsize ws {};
    ws.ws_row = linhas;
    ws.ws_col = colunas;
    // When the size really changes, the kernel sends SIGWINCH to the terminal's foreground process
    // group.
    if (::ioctl(mestre_.fd(), TIOCSWINSZ, &ws) != 0) return std::unexpected(ultimo_erro());
    return {};
}

std::expected<std::pair<std::uint16_t, std::uint16_t>, std::string> Pty::tamanho() const {
    struct winsize ws {};
    if (::ioctl(mestre_.fd(), TIOCGWINSZ, &ws) != 0) return std::unexpected(ultimo_erro());
    return std::pair<std::uint16_t, std::uint16_t>{ws.ws_row, ws.ws_col};
}

namespace {
std::expected<Descritor, std::string> duplicar(int fd) {
    // The 3 is the lowest number the copy may get, so it never lands on 0–2 even if those are
    // closed here.
    Descritor d(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (!d) return std::unexpected(ultimo_erro());
    return d;
}
}  // namespace

std::expected<LeitorPty, std::string> Pty::leitor() const {
    auto d = duplicar(mestre_.fd());
    if (!d) return std::unexpected(d.error());
    return LeitorPty(std::move(*d), parar_);
}

std::expected<Descritor, std::string> Pty::escritor() const { return duplicar(mestre_.fd()); }

void Pty::parar_leitor() {
    // An eventfd write needs eight bytes, hence the 64-bit type.
    std::uint64_t um = 1;
    // O contador só cresce: a parada vale para sempre.
    (void)!::write(parar_->fd(), &um, sizeof um);
}

std::expected<std::size_t, std::string> LeitorPty::ler(char* destino, std::size_t n) {
    return ler_ou_parar(mestre_.fd(), parar_->fd(), destino, n);
}

std::optional<std::filesystem::path> shell_de_login() {
    long tam = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may answer -1 when it has no fixed limit; the buffer then starts at 16384 bytes.
    std::vector<char> buf(tam > 0 ? static_cast<std::size_t>(tam) : 16384);
    struct passwd pw {};
    struct passwd* achado = nullptr;
    for (;;) {
        int e = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &achado);
        // ERANGE means the entry did not fit. From 16384 bytes, six doublings reach 1048576, where
        // the retries stop and the lookup counts as not found.
        if (e == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        break;
    }
    // The strings in pw point into buf, so the path is copied out before buf goes away. achado is
    // null for both an unknown user and a failed lookup.
    if (achado && achado->pw_shell && *achado->pw_shell) return std::filesystem::path(achado->pw_shell);
    return std::nullopt;
}

}  // namespace uvo::plataforma
