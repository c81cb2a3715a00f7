#pragma once
// Cliente HTTP mínimo das medições do ponto local, só em 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace uvo::medicao {

// Uma conexão TCP a 127.0.0.1:`porta`, sem atraso de Nagle; -1 quando não conecta.
inline int conectar_local(std::uint16_t porta) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int um = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
    sockaddr_in end{};
    end.sin_family = AF_INET;
    end.sin_port = htons(porta);
    end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&end), sizeof end) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Um pedido inteiro, e a resposta lida até o servidor fechar (no máximo 10 s sem nada). Devolve o
// código de status (0: falhou).
inline int postar(std::uint16_t porta, const std::string& pedido) {
    int fd = conectar_local(porta);
    if (fd < 0) return 0;
    int status = 0;
    if (::send(fd, pedido.data(), pedido.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(pedido.size())) {
        std::string resp;
        char buf[1024];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) break;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            resp.append(buf, static_cast<std::size_t>(n));
        }
        if (resp.size() > 12 && resp.starts_with("HTTP/1.1 ")) status = std::atoi(resp.c_str() + 9);
    }
    ::close(fd);
    return status;
}

}  // namespace uvo::medicao
