#include "plataforma/trava_de_arquivo.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "comum/erro.hpp"

namespace uvo::plataforma {

std::expected<std::optional<TravaDeArquivo>, std::string> trancar_arquivo(const std::filesystem::path& caminho,
                                                                          std::chrono::milliseconds prazo) {
    int fd = ::open(caminho.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(ultimo_erro());
    Descritor d(fd);
    const auto fim = std::chrono::steady_clock::now() + prazo;
    for (;;) {
        if (::flock(d.fd(), LOCK_EX | LOCK_NB) == 0) return std::optional<TravaDeArquivo>(TravaDeArquivo(std::move(d)));
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return std::unexpected(ultimo_erro());
        if (std::chrono::steady_clock::now() >= fim) return std::optional<TravaDeArquivo>();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace uvo::plataforma
