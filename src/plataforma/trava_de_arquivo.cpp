/*
 * Takes an exclusive flock on a path by retrying until a deadline, and names the holder of one by
 * matching /proc/locks against the path's device and inode. The lock lives in the open descriptor,
 * which moves into the returned object. The two functions share no state, and the holder's name is
 * only a snapshot that may be stale once returned.
 */
#include "plataforma/trava_de_arquivo.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "comum/erro.hpp"

namespace uvo::plataforma {

std::expected<std::optional<TravaDeArquivo>, std::string> trancar_arquivo(const std::filesystem::path& caminho,
                                                                          std::chrono::milliseconds prazo) {
    // flock só pede leitura: um arquivo imutável ou só de leitura também tranca.
    int fd = ::open(caminho.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // O_CREAT on an existing folder fails with EISDIR, so folders are opened again without it.
    if (fd < 0 && errno == EISDIR) fd = ::open(caminho.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(ultimo_erro());
    Descritor d(fd);
    const auto fim = std::chrono::steady_clock::now() + prazo;
    for (;;) {
        if (::flock(d.fd(), LOCK_EX | LOCK_NB) == 0) return std::optional<TravaDeArquivo>(TravaDeArquivo(std::move(d)));
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return std::unexpected(ultimo_erro());
        // Checked after the attempt, so a zero prazo still tries once. With 25 ms the tries fall
        // near 0, 10, 20 and 30 ms.
        if (std::chrono::steady_clock::now() >= fim) return std::optional<TravaDeArquivo>();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<QuemTrava> quem_trava(const std::filesystem::path& caminho) {
    struct stat st {};
    if (::stat(caminho.c_str(), &st) != 0) return std::nullopt;
    // "1: FLOCK  ADVISORY  WRITE 123 08:01:456 0 EOF"; as linhas "1: -> FLOCK" são de quem espera.
    std::ifstream travas("/proc/locks");
    char alvo[64];
    // Same layout as the sixth column of /proc/locks: device 8:1 with inode 456 gives "08:01:456".
    std::snprintf(alvo, sizeof alvo, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    for (std::string linha; std::getline(travas, linha);) {
        std::istringstream campos(linha);
        std::string numero, tipo, modo, acesso, pid, arquivo;
        if (!(campos >> numero >> tipo >> modo >> acesso >> pid >> arquivo)) continue;
        if (tipo == "->" || tipo != "FLOCK" || arquivo != alvo) continue;
        QuemTrava q;
        try {
            q.pid = std::stoi(pid);
        } catch (...) {
            continue;
        }
        if (q.pid <= 0) continue;
        std::ifstream comm("/proc/" + pid + "/comm");
        std::getline(comm, q.nome);
        return q;
    }
    return std::nullopt;
}

}  // namespace uvo::plataforma
