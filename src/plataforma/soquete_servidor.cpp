/*
 * Wraps the socket calls of the server side in two styles: blocking ones that obey the socket
 * timeouts, and non-waiting ones for a single thread that serves many connections. In the second
 * style, esperar_leitura tells which descriptors are ready, then accepting or receiving returns an
 * empty optional once nothing is pending. A connection accepted that way is non-blocking, and
 * definir_bloqueio must switch it back before the timeouts can take effect. Interrupted accepts,
 * receives and sends are retried here, so callers do not see EINTR from them.
 */
#include "plataforma/soquete_servidor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>

#include "comum/erro.hpp"

namespace uvo::plataforma {

namespace {

// Shared by both timeout setters. A request of 0 or less becomes 1 ms, stored as tv_sec 0 and
// tv_usec 1000; 2500 ms becomes 2 and 500000.
std::expected<void, std::string> prazo(int fd, int opcao, std::chrono::milliseconds ms) {
    // Zero desliga o prazo no sistema; quem pede zero quer o menor prazo possível.
    auto total = std::max<long long>(ms.count(), 1);
    timeval t{};
    t.tv_sec = static_cast<time_t>(total / 1000);
    t.tv_usec = static_cast<suseconds_t>((total % 1000) * 1000);
    if (::setsockopt(fd, SOL_SOCKET, opcao, &t, sizeof t) != 0) return std::unexpected(ultimo_erro());
    return {};
}

}  // namespace

std::expected<std::size_t, ErroDeRecebimento> receber_do_soquete(int fd, char* destino, std::size_t n) {
    for (;;) {
        ssize_t r = ::recv(fd, destino, n, 0);
        if (r >= 0) return static_cast<std::size_t>(r);
        // errno is copied at once, because building the error text may change it.
        int e = errno;
        if (e == EINTR) continue;
        ErroDeRecebimento erro;
        erro.texto = texto_do_erro(e);
        // An expired SO_RCVTIMEO shows up as EAGAIN on a blocking socket. On a non-blocking one
        // the same code only means no data yet, which is what receber_sem_esperar is for. Codes in
        // neither group, such as ECONNRESET, keep the default outra.
        if (e == EAGAIN || e == EWOULDBLOCK || e == ETIMEDOUT)
            erro.tipo = FalhaDeRecebimento::prazo;
        else if (e == ESHUTDOWN || e == ENOTCONN || e == ECONNABORTED)
            erro.tipo = FalhaDeRecebimento::desligada;
        return std::unexpected(std::move(erro));
    }
}

// The send timeout applies to each send call, not to the whole buffer, so a slow peer that keeps
// accepting bytes can stretch the total. An error does not tell how much was already sent.
std::expected<void, std::string> enviar_tudo_ao_soquete(int fd, std::string_view dados) {
    constexpr std::size_t kMaximo = 2147483647;
    while (!dados.empty()) {
        // A send may take only part of the data. With 3000000000 bytes the first call offers
        // 2147483647 and, if all are taken, the second offers the remaining 852516353.
        ssize_t w = ::send(fd, dados.data(), std::min(dados.size(), kMaximo), MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ultimo_erro());
        }
        if (w == 0) return std::unexpected(std::string("failed to write whole buffer"));
        dados.remove_prefix(static_cast<std::size_t>(w));
    }
    return {};
}

std::expected<void, std::string> definir_prazo_de_recebimento(int fd, std::chrono::milliseconds ms) {
    return prazo(fd, SO_RCVTIMEO, ms);
}

std::expected<void, std::string> definir_prazo_de_envio(int fd, std::chrono::milliseconds ms) {
    return prazo(fd, SO_SNDTIMEO, ms);
}

std::expected<std::optional<Descritor>, ErroDeAceitacao> aceitar_sem_esperar(int ouvinte) {
    for (;;) {
        // On Linux an accepted socket does not inherit the listener's non-blocking mode, so it is
        // requested here.
        int fd = ::accept4(ouvinte, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) return std::optional<Descritor>(Descritor(fd));
        int e = errno;
        if (e == EINTR) continue;
        // Conexões que caíram antes de aceitas: a próxima da fila.
        if (e == ECONNABORTED || e == EPROTO) continue;
        if (e == EAGAIN || e == EWOULDBLOCK) return std::optional<Descritor>();
        // When descriptors run out the connection stays queued and the listener keeps polling as
        // readable, so retrying without freeing one would spin.
        return std::unexpected(
            ErroDeAceitacao{texto_do_erro(e), e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM});
    }
}

// Two results look alike but differ: an empty optional means try later, while an optional holding
// 0 means the peer finished sending.
std::expected<std::optional<std::size_t>, ErroDeRecebimento> receber_sem_esperar(int fd, char* destino,
                                                                                 std::size_t n) {
    for (;;) {
        ssize_t r = ::recv(fd, destino, n, MSG_DONTWAIT);
        if (r >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(r));
        int e = errno;
        if (e == EINTR) continue;
        if (e == EAGAIN || e == EWOULDBLOCK) return std::optional<std::size_t>();
        ErroDeRecebimento erro;
        erro.texto = texto_do_erro(e);
        // No prazo case here, since EAGAIN has already returned above as nothing received.
        if (e == ESHUTDOWN || e == ENOTCONN || e == ECONNABORTED) erro.tipo = FalhaDeRecebimento::desligada;
        return std::unexpected(std::move(erro));
    }
}

// false covers both a full send buffer and a real error, possibly after part of the data went out.
// The caller cannot resume from it, because the amount sent is not reported.
bool enviar_sem_esperar(int fd, std::string_view dados) {
    while (!dados.empty()) {
        ssize_t w = ::send(fd, dados.data(), dados.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        dados.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
}

void encerrar_envio(int fd) { (void)::shutdown(fd, SHUT_WR); }

void desligar_conexao(int fd) { (void)::shutdown(fd, SHUT_RDWR); }

std::expected<void, std::string> definir_bloqueio(int fd, bool bloqueia) {
    int f = ::fcntl(fd, F_GETFL);
    // Only the O_NONBLOCK bit changes and the other status flags are kept. The flags belong to the
    // open socket, so duplicated descriptors see the change too.
    if (f < 0 || ::fcntl(fd, F_SETFL, bloqueia ? (f & ~O_NONBLOCK) : (f | O_NONBLOCK)) != 0)
        return std::unexpected(ultimo_erro());
    return {};
}

std::expected<void, std::string> esperar_leitura(std::vector<Vigiado>& vigiados, std::chrono::milliseconds prazo) {
    std::vector<pollfd> p(vigiados.size());
    for (std::size_t i = 0; i < vigiados.size(); ++i) p[i] = pollfd{vigiados[i].fd, POLLIN, 0};
    // A negative time would make poll wait forever, so it becomes 0; 90000 ms is cut to 60000. A
    // return with nothing ready can therefore come before the requested time.
    const int ms = static_cast<int>(std::clamp<long long>(prazo.count(), 0, 60000));
    int r = ::poll(p.data(), p.size(), ms);
    // An interrupted wait is not an error: r stays negative and the loop below marks everything as
    // not ready.
    if (r < 0 && errno != EINTR) return std::unexpected(ultimo_erro());
    for (std::size_t i = 0; i < vigiados.size(); ++i)
        vigiados[i].pronto = r > 0 && (p[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    return {};
}

}  // namespace uvo::plataforma
