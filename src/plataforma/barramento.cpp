/*
 * Finds the session bus address and checks, within a deadline, that something answers there. The
 * check turns the address into a Unix socket, connects without blocking and sends the opening of
 * D-Bus authentication; one line back is enough. The preparation step acts on that result, putting
 * an address that fails at once in place of a missing or silent bus. Opening a real GLib
 * connection under a time limit is a separate path that does not run the check first.
 */
#include "plataforma/barramento.hpp"
#include "plataforma/dbus_interno.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "comum/erro.hpp"
#include "plataforma/processo.hpp"

namespace uvo::plataforma {

namespace {

// Um endereço que falha na hora: /dev/null não é um soquete, e o connect é recusado já.
constexpr const char* kSemBarramento = "unix:path=/dev/null";

// O valor de um par "chave=valor" de um endereço D-Bus, com os escapes "%XX" desfeitos.
std::string desfazer_escapes(std::string_view v) {
    std::string r;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Both digits must be present: "%2f" gives 2 * 16 + 15 = 47, a slash, while "%2" at the
        // end or "%zz" is kept literally.
        if (v[i] == '%' && i + 2 < v.size()) {
            auto hex = [](char c) -> int {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                return -1;
            };
            const int a = hex(v[i + 1]), b = hex(v[i + 2]);
            if (a >= 0 && b >= 0) {
                r.push_back(static_cast<char>(a * 16 + b));
                // Skips the two digits; the loop's own increment passes the percent sign.
                i += 2;
                continue;
            }
        }
        r.push_back(v[i]);
    }
    return r;
}

// O soquete da primeira entrada "unix:" com path ou abstract (abstract: com o NUL na frente).
std::optional<std::string> soquete_do_endereco(std::string_view endereco) {
    while (!endereco.empty()) {
        const auto fim = endereco.find(';');
        std::string_view entrada = endereco.substr(0, fim);
        // The rest is cut off before the entry is examined, so the continue below still advances.
        // "tcp:host=x;unix:path=/a,guid=1" skips the first entry and yields "/a".
        endereco = fim == std::string_view::npos ? std::string_view{} : endereco.substr(fim + 1);
        if (!entrada.starts_with("unix:")) continue;
        entrada.remove_prefix(5);
        while (!entrada.empty()) {
            const auto virgula = entrada.find(',');
            std::string_view par = entrada.substr(0, virgula);
            entrada = virgula == std::string_view::npos ? std::string_view{} : entrada.substr(virgula + 1);
            if (par.starts_with("path=")) return desfazer_escapes(par.substr(5));
            if (par.starts_with("abstract=")) return std::string(1, '\0') + desfazer_escapes(par.substr(9));
        }
    }
    return std::nullopt;
}

int ms_restantes(std::chrono::steady_clock::time_point limite) {
    // Rounding up keeps a remainder of 0.3 ms as a wait of 1 ms rather than giving up early. Past
    // the deadline the result is 0, which makes poll check without waiting; a negative value would
    // make it wait forever.
    const auto resta = std::chrono::ceil<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now()).count();
    return resta > 0 ? static_cast<int>(resta) : 0;
}

}  // namespace

std::expected<std::string, std::string> endereco_da_sessao() {
    if (const char* e = std::getenv("DBUS_SESSION_BUS_ADDRESS"); e && *e) return std::string(e);
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) {
        std::string caminho = std::string(x) + "/bus";
        struct stat st{};
        if (::stat(caminho.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + caminho;
    }
    return std::unexpected(std::string("sem barramento D-Bus da sessão"));
}

std::expected<void, SemResposta> barramento_responde(const std::string& endereco, std::chrono::milliseconds prazo) {
    const auto soquete = soquete_do_endereco(endereco);
    // Only path and abstract sockets can be probed here. For other addresses success means that
    // nothing was checked, not that a bus replied.
    if (!soquete) return {};
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The strict bound leaves room for the terminating NUL of a path.
    if (soquete->empty() || soquete->size() >= sizeof sa.sun_path)
        return std::unexpected(SemResposta{"caminho de soquete inválido"});
    std::memcpy(sa.sun_path, soquete->data(), soquete->size());
    // A path counts its final NUL, an abstract name does not, because there every byte within the
    // length belongs to the name. "/run/bus" counts 8 + 1 bytes, and a NUL followed by "bus"
    // counts 4.
    const auto tamanho = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + soquete->size() + ((*soquete)[0] ? 1 : 0));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(SemResposta{ultimo_erro()});
    struct Fechar {
        int fd;
        ~Fechar() { ::close(fd); }
    } fechar{fd};
    // One deadline covers connecting, sending and waiting for the reply, so slow steps cannot each
    // claim the full time.
    const auto limite = std::chrono::steady_clock::now() + prazo;
    // The true marks the silent case, the only failure of this check that makes
    // preparar_barramento_da_sessao replace the address.
    const auto calado = [&] {
        return std::unexpected(SemResposta{"aceitou a conexão e não respondeu em " + std::to_string(prazo.count()) + " ms", true});
    };
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), tamanho) != 0) {
        // A fila de quem espera o accept cheia: ninguém aceita ali.
        if (errno == EAGAIN) return calado();
        if (errno != EINPROGRESS) return std::unexpected(SemResposta{ultimo_erro()});
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, ms_restantes(limite)) <= 0) return calado();
        // Being writable only says that the connection attempt has ended; SO_ERROR tells whether
        // it succeeded.
        int erro = 0;
        socklen_t n = sizeof erro;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &erro, &n) != 0 || erro != 0)
            return std::unexpected(SemResposta{texto_do_erro(erro ? erro : errno)});
    }
    // O começo da autenticação de todo cliente: um NUL e o AUTH EXTERNAL com o uid em hexadecimal
    // do texto decimal. Qualquer linha de volta (OK, REJECTED) é um barramento que responde.
    std::string pedido(1, '\0');
    pedido += "AUTH EXTERNAL ";
    static constexpr char hex[] = "0123456789abcdef";
    // Each decimal digit is sent as the hex of its character: uid 1000 is the text "1000" and
    // becomes "31303030".
    for (char c : std::to_string(::getuid())) {
        pedido += hex[static_cast<unsigned char>(c) >> 4];
        pedido += hex[static_cast<unsigned char>(c) & 15];
    }
    pedido += "\r\n";
    for (std::size_t feito = 0; feito < pedido.size();) {
        // A send may take only part of the request, so feito resumes from there. MSG_NOSIGNAL
        // turns a closed peer into an error instead of a SIGPIPE that could end the program.
        const ssize_t w = ::send(fd, pedido.data() + feito, pedido.size() - feito, MSG_NOSIGNAL);
        if (w > 0) {
            feito += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN) return std::unexpected(SemResposta{ultimo_erro()});
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, ms_restantes(limite)) <= 0) return calado();
    }
    std::string resposta;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms_restantes(limite)) <= 0) return calado();
        char b[256];
        const ssize_t r = ::recv(fd, b, sizeof b, 0);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r < 0) return std::unexpected(SemResposta{ultimo_erro()});
        if (r == 0) return std::unexpected(SemResposta{"fechou a conexão sem responder"});
        resposta.append(b, static_cast<std::size_t>(r));
        // The search covers everything received so far, since the line may arrive in pieces, even
        // split between "\r" and "\n".
        if (resposta.find("\r\n") != std::string::npos) return {};
    }
}

std::optional<std::string> preparar_barramento_da_sessao(std::chrono::milliseconds prazo) {
    auto endereco = endereco_da_sessao();
    if (!endereco) {
        mudar_so_para_o_programa("DBUS_SESSION_BUS_ADDRESS", kSemBarramento);
        return "barramento da sessão: nenhum (sem DBUS_SESSION_BUS_ADDRESS nem XDG_RUNTIME_DIR/bus); o programa segue sem ele";
    }
    // Um barramento que recusa já não faz ninguém esperar: fica como está.
    if (auto r = barramento_responde(*endereco, prazo); !r && r.error().calado) {
        mudar_so_para_o_programa("DBUS_SESSION_BUS_ADDRESS", kSemBarramento);
        return "barramento da sessão: " + *endereco + " " + r.error().motivo + "; o programa segue sem ele";
    }
    return std::nullopt;
}

namespace dbus {

std::expected<Conexao, std::string> conectar_com_prazo(const std::string& endereco, std::chrono::milliseconds prazo) {
    // A conexão assíncrona num contexto só desta chamada, cancelada quando o prazo vence: a
    // autenticação e o Hello não esperam para sempre por um barramento calado.
    struct Estado {
        GDBusConnection* conexao = nullptr;
        GError* erro = nullptr;
        bool pronto = false;
        bool venceu = false;
        GCancellable* cancelar = nullptr;
    } e;
    GMainContext* contexto = g_main_context_new();
    // GLib delivers the callback to the context that is the thread's default when the operation
    // starts, so this push must come before the call and the loop must iterate this same context.
    g_main_context_push_thread_default(contexto);
    e.cancelar = g_cancellable_new();
    g_dbus_connection_new_for_address(
        endereco.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, e.cancelar,
        [](GObject*, GAsyncResult* r, gpointer dados) {
            auto* est = static_cast<Estado*>(dados);
            // This also runs after a cancellation, then with an error. It writes through a pointer
            // to the local e, so the function cannot return before pronto is set.
            est->conexao = g_dbus_connection_new_for_address_finish(r, &est->erro);
            est->pronto = true;
        },
        &e);
    GSource* relogio = g_timeout_source_new(static_cast<guint>(prazo.count()));
    g_source_set_callback(
        relogio,
        [](gpointer dados) -> gboolean {
            auto* est = static_cast<Estado*>(dados);
            est->venceu = true;
            // Cancelling only asks the operation to stop; the loop goes on until the connection
            // callback has run.
            g_cancellable_cancel(est->cancelar);
            return G_SOURCE_REMOVE;
        },
        &e, nullptr);
    g_source_attach(relogio, contexto);
    while (!e.pronto) g_main_context_iteration(contexto, TRUE);
    // If the connection finished first, the timer is still pending and points to e, so it is
    // removed before e goes away.
    g_source_destroy(relogio);
    g_source_unref(relogio);
    g_main_context_pop_thread_default(contexto);
    g_main_context_unref(contexto);
    g_object_unref(e.cancelar);
    // A delivered connection wins even if the timer fired as well.
    if (e.conexao) return Conexao(e.conexao);
    if (e.venceu) {
        // After a timeout the error would normally describe just the cancellation, so it is freed
        // and the message names the deadline instead.
        if (e.erro) g_error_free(e.erro);
        return std::unexpected("o D-Bus em " + endereco + " não respondeu em " + std::to_string(prazo.count()) + " ms");
    }
    return std::unexpected(texto_do_gerror(e.erro));
}

}  // namespace dbus

}  // namespace uvo::plataforma
