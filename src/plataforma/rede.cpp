/*
 * Opens a TCP listener reachable only from this machine, accepts its connections and sets their
 * timeouts, and also reads the host name and system randomness. A listener comes out of
 * ouvir_local already bound and listening, so its port can be queried and connections accepted at
 * once. Accepted sockets are handed to the caller, who applies the timeouts separately.
 */
#include "plataforma/rede.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "comum/erro.hpp"

namespace uvo::plataforma {

std::expected<Ouvinte, std::string> Ouvinte::ouvir_local() {
    Descritor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(ultimo_erro());
    sockaddr_in end{};
    end.sin_family = AF_INET;
    // Port 0 asks the kernel for a free port; porta() later learns which one through getsockname.
    end.sin_port = 0;
    end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.fd(), reinterpret_cast<sockaddr*>(&end), sizeof end) != 0) return std::unexpected(ultimo_erro());
    if (::listen(fd.fd(), 128) != 0) return std::unexpected(ultimo_erro());
    return Ouvinte(std::move(fd));
}

std::expected<std::uint16_t, std::string> Ouvinte::porta() const {
    sockaddr_in end{};
    socklen_t n = sizeof end;
    if (::getsockname(fd_.fd(), reinterpret_cast<sockaddr*>(&end), &n) != 0) return std::unexpected(ultimo_erro());
    return ntohs(end.sin_port);
}

std::expected<Descritor, std::string> Ouvinte::aceitar() {
    for (;;) {
        int c = ::accept4(fd_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) return Descritor(c);
        // A signal, or a client that gave up while queued, says nothing about the listener itself,
        // so neither ends the wait.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return std::unexpected(ultimo_erro());
    }
}

std::expected<void, std::string> definir_prazos_da_conexao(int fd, std::chrono::milliseconds leitura,
                                                           std::chrono::milliseconds escrita) {
    // Splits milliseconds into seconds and microseconds: 1500 ms becomes tv_sec 1 and tv_usec
    // 500000. Zero stays zero, which for these options means no timeout.
    auto tv = [](std::chrono::milliseconds ms) {
        timeval t{};
        t.tv_sec = static_cast<time_t>(ms.count() / 1000);
        t.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
        return t;
    };
    timeval l = tv(leitura), e = tv(escrita);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &l, sizeof l) != 0) return std::unexpected(ultimo_erro());
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &e, sizeof e) != 0) return std::unexpected(ultimo_erro());
    return {};
}

std::optional<std::string> nome_do_host() {
    char nome[256] = {};
    // The size passed is one less than the buffer, so the final zero byte survives even if the
    // name is cut.
    if (::gethostname(nome, sizeof nome - 1) != 0) return std::nullopt;
    return std::string(nome);
}

std::expected<void, std::string> bytes_aleatorios(void* destino, std::size_t n) {
    auto* p = static_cast<unsigned char*>(destino);
    while (n > 0) {
        // getrandom may deliver less than asked, so the loop advances by what arrived: if 256 of
        // 300 bytes come first, the next call asks for 44. Flag 0 waits until the kernel's
        // generator is initialised.
        ssize_t r = ::getrandom(p, n, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ultimo_erro());
        }
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return {};
}

}  // namespace uvo::plataforma
