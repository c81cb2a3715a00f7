#pragma once
// Uma porta de 127.0.0.1 presa pelo teste sem ninguém escutando: quem conecta nela é recusado na
// hora, e nenhum outro programa a pega enquanto o teste vive (não é uma porta fixa que outro
// processo possa estar usando, nem uma porta solta depois de sorteada).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace uvo::teste {

class PortaReservada {
public:
    PortaReservada() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in end{};
        end.sin_family = AF_INET;
        end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof end;
        // Sem listen: a porta é deste soquete, mas nada a atende.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&end), sizeof end) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&end), &n) != 0)
            std::abort();
        porta_ = ntohs(end.sin_port);
    }
    ~PortaReservada() { ::close(fd_); }
    PortaReservada(const PortaReservada&) = delete;
    PortaReservada& operator=(const PortaReservada&) = delete;

    std::uint16_t porta() const { return porta_; }

private:
    int fd_ = -1;
    std::uint16_t porta_ = 0;
};

}  // namespace uvo::teste
