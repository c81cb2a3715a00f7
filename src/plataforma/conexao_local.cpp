/*
 * Opens a TCP client connection to the loopback address and moves bytes over it, with a bound on
 * each wait. The socket starts non-blocking so that poll can limit the connect, then becomes
 * blocking, and from there the limits are the socket options set by `definir_prazos`. Failed
 * system calls come back as an ErroDeConexao built from the error number. The object owns the
 * descriptor, and -1 marks one that was moved from.
 */
#include "plataforma/conexao_local.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "comum/erro.hpp"

namespace uvo::plataforma {

namespace {

ErroDeConexao erro_do_sistema(int e) {
    ErroDeConexao r;
    r.codigo = e;
    r.mensagem = texto_do_erro(e);
    switch (e) {
        case ECONNREFUSED: r.tipo = "conexao_recusada"; break;
        case ECONNRESET: r.tipo = "conexao_reiniciada"; break;
        case EPIPE: r.tipo = "cano_quebrado"; break;
        // On a blocking socket, a send or receive whose time ran out reports EAGAIN, so it shares
        // the type of a connect that timed out.
        case EAGAIN: case ETIMEDOUT: r.tipo = "prazo_esgotado"; break;
        case EADDRNOTAVAIL: r.tipo = "endereco_indisponivel"; break;
        case EINTR: r.tipo = "interrompido"; break;
        default: r.tipo = "outro"; break;
    }
    return r;
}

timeval para_timeval(std::chrono::milliseconds ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    // The remainder goes to microseconds: 1500 ms gives tv_sec 1 and tv_usec 500000. Zero gives
    // {0, 0}, which the socket options take as no limit at all.
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
}

}  // namespace

ConexaoLocal& ConexaoLocal::operator=(ConexaoLocal&& o) noexcept {
    if (this != &o) {
        // The descriptor held until now is closed first, or it would leak. The self-assignment
        // test above keeps this from closing the one about to be kept.
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

ConexaoLocal::~ConexaoLocal() {
    if (fd_ >= 0) ::close(fd_);
}

std::string descrever_erro_de_conexao(const ErroDeConexao& e) {
    return "erro{tipo=" + e.tipo + ", codigo=" + std::to_string(e.codigo) + ", mensagem=" + e.mensagem + "}";
}

std::expected<ConexaoLocal, ErroDeConexao> ConexaoLocal::conectar(std::uint16_t porta,
                                                                   std::chrono::milliseconds prazo) {
    int bruto = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (bruto < 0) return std::unexpected(erro_do_sistema(errno));
    // Owned from here on, so each early return below closes the socket.
    ConexaoLocal con(bruto);
    const int fd = bruto;
    sockaddr_in end{};
    end.sin_family = AF_INET;
    end.sin_port = htons(porta);
    end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&end), sizeof end) != 0) {
        if (errno != EINPROGRESS) return std::unexpected(erro_do_sistema(errno));
        pollfd p{fd, POLLOUT, 0};
        int r;
        do {
            r = ::poll(&p, 1, static_cast<int>(prazo.count()));
        } while (r < 0 && errno == EINTR);
        if (r < 0) return std::unexpected(erro_do_sistema(errno));
        if (r == 0) return std::unexpected(erro_do_sistema(ETIMEDOUT));
        // POLLOUT also fires when the connect failed. SO_ERROR tells the two apart: 0 means
        // connected, otherwise it holds the error number.
        int so = 0;
        socklen_t n = sizeof so;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &n) != 0) return std::unexpected(erro_do_sistema(errno));
        if (so != 0) return std::unexpected(erro_do_sistema(so));
    }
    // Daqui em diante bloqueante: os prazos são os do soquete.
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return std::unexpected(erro_do_sistema(errno));
    return con;
}

std::expected<void, ErroDeConexao> ConexaoLocal::definir_prazos(std::chrono::milliseconds envio,
                                                                 std::chrono::milliseconds recebimento) {
    timeval e = para_timeval(envio), r = para_timeval(recebimento);
    if (::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &e, sizeof e) != 0) return std::unexpected(erro_do_sistema(errno));
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) != 0) return std::unexpected(erro_do_sistema(errno));
    return {};
}

std::expected<void, ErroDeConexao> ConexaoLocal::enviar(std::string_view dados) {
    while (!dados.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that could
        // end the process.
        ssize_t n = ::send(fd_, dados.data(), dados.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(erro_do_sistema(errno));
        }
        // A send may take only part: with 10 bytes and n = 4, the loop goes on with the last 6.
        // The time limit therefore counts for each send, not for the whole text.
        dados.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<std::size_t, ErroDeConexao> ConexaoLocal::receber(char* destino, std::size_t n) {
    for (;;) {
        ssize_t r = ::recv(fd_, destino, n, 0);
        if (r >= 0) return static_cast<std::size_t>(r);
        if (errno == EINTR) continue;
        return std::unexpected(erro_do_sistema(errno));
    }
}

}  // namespace uvo::plataforma
