/*
 * Small helpers for a terminal program: leaving at once, silencing SIGPIPE, raw input and writes
 * with a time limit. Each works straight on the descriptor or the process and keeps no state
 * between calls.
 */
#include "plataforma/console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "comum/erro.hpp"

namespace uvo::plataforma {

void encerrar_processo(int codigo) { ::_exit(codigo); }

void ignorar_sigpipe() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
}

bool eh_terminal(int fd) { return ::isatty(fd) == 1; }

std::expected<void, std::string> entrada_em_modo_cru(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return std::unexpected(ultimo_erro());
    // Starts from the current settings and clears only these flags, so the others, such as output
    // processing, stay as they were.
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
    // A read returns as soon as one byte is there, with no timer.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) return std::unexpected(ultimo_erro());
    return {};
}

void escrever_com_prazo(int fd, std::string_view dados, std::chrono::milliseconds prazo) {
    // One deadline for the whole text: each turn waits only for what is left, so many small writes
    // cannot add up to more waits.
    auto limite = std::chrono::steady_clock::now() + prazo;
    while (!dados.empty()) {
        auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
        if (resta.count() <= 0) return;
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, static_cast<int>(resta.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || !(p.revents & POLLOUT)) return;
        // Um cano com espaço aceita de uma vez até PIPE_BUF bytes; o resto volta ao poll.
        ssize_t n = ::write(fd, dados.data(), std::min<std::size_t>(dados.size(), PIPE_BUF));
        if (n < 0) {
            // Nothing was written, so the same bytes go back to poll, still under the deadline.
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        dados.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace uvo::plataforma
