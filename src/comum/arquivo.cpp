/*
 * Reads, writes and copies whole files over raw descriptors and creates folder chains, reporting
 * failures as text. Content goes out through `escrever_tudo`, which `gravar_atomico` uses to fill
 * a temporary file before renaming it over the target. `copiar_conteudo` walks the source from one
 * data stretch to the next and hands each to `copiar_trecho`; the two share a flag that remembers
 * when `copy_file_range` doesn't serve. Since later calls can change errno, it is saved before a
 * descriptor is closed or a file removed.
 */
#include "comum/arquivo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "comum/erro.hpp"

namespace uvo {

namespace fs = std::filesystem;

std::expected<void, std::string> escrever_tudo(int fd, std::string_view dados) {
    while (!dados.empty()) {
        ssize_t n = ::write(fd, dados.data(), dados.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ultimo_erro());
        }
        if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
        dados.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

namespace {

// Copia [inicio, fim) nas mesmas posições e devolve onde parou: `fim`, ou antes, onde a origem
// acabou. `sem_copy_file_range` fica ligado quando o sistema de arquivos não o aceita.
std::expected<std::uint64_t, std::string> copiar_trecho(int de, int para, std::uint64_t inicio, std::uint64_t fim,
                                                        bool& sem_copy_file_range) {
    std::uint64_t pos = inicio;
    while (pos < fim && !sem_copy_file_range) {
        // The positions are passed explicitly, so the descriptors' own offsets neither matter nor
        // move here; `copiar_conteudo` moves the one of `de` with `lseek`.
        loff_t a = static_cast<loff_t>(pos), b = static_cast<loff_t>(pos);
        const ssize_t n = ::copy_file_range(de, &a, para, &b, static_cast<std::size_t>(std::min<std::uint64_t>(fim - pos, 1u << 30)), 0);
        if (n > 0) {
            pos += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0) return pos;
        if (errno == EINTR) continue;
        // The codes listed are taken to mean that this pair of files doesn't accept the call, not
        // that the copy failed: the loop below goes on from `pos`, and the flag spares the later
        // stretches the attempt.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM)
            return std::unexpected(ultimo_erro());
        sem_copy_file_range = true;
    }
    std::vector<char> buf;
    while (pos < fim) {
        if (buf.empty()) buf.resize(1u << 20);
        const ssize_t n = ::pread(de, buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(fim - pos, buf.size())),
                                  static_cast<off_t>(pos));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ultimo_erro());
        }
        if (n == 0) return pos;
        for (ssize_t feito = 0; feito < n;) {
            const ssize_t w = ::pwrite(para, buf.data() + feito, static_cast<std::size_t>(n - feito),
                                       static_cast<off_t>(pos) + feito);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return std::unexpected(ultimo_erro());
            if (w == 0) return std::unexpected(std::string("failed to write whole buffer"));
            feito += w;
        }
        pos += static_cast<std::uint64_t>(n);
    }
    return pos;
}

}  // namespace

std::expected<std::uint64_t, std::string> copiar_conteudo(int de, int para, std::uint64_t tamanho) {
    bool sem_copy_file_range = false;
    bool com_buracos = true;
    for (std::uint64_t pos = 0; pos < tamanho;) {
        std::uint64_t dados = pos, buraco = tamanho;
        if (com_buracos) {
            // With 10 MiB in which only the first and last MiB hold data, the first turn copies 0
            // to 1 MiB; the second finds data at 9 MiB and a hole at 10, the end of the file, and
            // copies that. The 8 MiB between are never written, which leaves the hole in `para`.
            const off_t d = ::lseek(de, static_cast<off_t>(pos), SEEK_DATA);
            if (d < 0 && errno == ENXIO) {
                // Só buraco daqui ao fim, ou a origem encolheu para antes daqui.
                struct stat st {};
                if (::fstat(de, &st) != 0) return std::unexpected(ultimo_erro());
                tamanho = std::min<std::uint64_t>(tamanho, static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)));
                break;
            }
            if (d < 0 && errno != EINVAL && errno != EOPNOTSUPP) return std::unexpected(ultimo_erro());
            if (d < 0) {
                com_buracos = false;  // sem SEEK_DATA: tudo é dado
            } else {
                dados = static_cast<std::uint64_t>(d);
                if (dados >= tamanho) break;
                const off_t h = ::lseek(de, d, SEEK_HOLE);
                if (h < 0 && errno != ENXIO) return std::unexpected(ultimo_erro());
                if (h >= 0) buraco = std::min<std::uint64_t>(tamanho, static_cast<std::uint64_t>(h));
            }
        }
        auto parou = copiar_trecho(de, para, dados, buraco, sem_copy_file_range);
        if (!parou) return parou;
        if (*parou < buraco) {
            tamanho = *parou;  // a origem acabou antes
            break;
        }
        pos = buraco;
    }
    // O que não foi escrito (os buracos e o fim) vem do tamanho, sem ocupar o disco.
    if (::ftruncate(para, static_cast<off_t>(tamanho)) != 0) return std::unexpected(ultimo_erro());
    return tamanho;
}

// Tries the folder itself first and climbs only on ENOENT: for `a/b/c` with just `a` present, `c`
// fails, the recursive call creates `b`, and `c` is tried again. Each folder created gets `modo`,
// less the umask.
std::expected<void, std::string> criar_pastas(const fs::path& pasta, unsigned modo) {
    if (pasta.empty()) return {};
    if (::mkdir(pasta.c_str(), modo) == 0) return {};
    int e = errno;
    if (e == EEXIST) {
        struct stat st {};
        if (::stat(pasta.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return std::unexpected(texto_do_erro(e));
    }
    if (e != ENOENT) return std::unexpected(texto_do_erro(e));
    // Falta um ancestral: cria a cadeia de cima para baixo e tenta de novo.
    fs::path pai = pasta.parent_path();
    if (pai.empty() || pai == pasta) return std::unexpected(texto_do_erro(e));
    if (auto r = criar_pastas(pai, modo); !r) return r;
    if (::mkdir(pasta.c_str(), modo) == 0) return {};
    e = errno;
    // EEXIST is normal at this point: another process may have got there first, or the path ends
    // in a slash, as in `a/b/`, whose parent `a/b` the recursive call has just created.
    if (e == EEXIST) {
        struct stat st {};
        if (::stat(pasta.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    }
    return std::unexpected(texto_do_erro(e));
}

std::expected<void, std::string> gravar_atomico(const fs::path& caminho, std::string_view dados, const fs::path& tmp_dado) {
    // `rename` works only within one file system: with a `tmp_dado` on another one it fails, and
    // `caminho` keeps its old content.
    fs::path tmp = tmp_dado.empty() ? fs::path(caminho.native() + ".tmp") : tmp_dado;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(ultimo_erro());
    auto falhar = [&](int e) -> std::expected<void, std::string> {
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::unexpected(texto_do_erro(e));
    };
    // Um tmp que sobrou de outra vez pode ter outro modo: os nossos arquivos são sempre 0600.
    if (::fchmod(fd, 0600) != 0) return falhar(errno);
    if (auto r = escrever_tudo(fd, dados); !r) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return r;
    }
    // Must come before the rename; otherwise, after a power loss, the new name could point to
    // content that never reached the disk.
    if (::fsync(fd) != 0) return falhar(errno);
    // Doesn't go through `falhar`: Linux releases the descriptor even when `close` fails, and a
    // second close could hit one that another thread has just opened.
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(texto_do_erro(e));
    }
    if (::rename(tmp.c_str(), caminho.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(texto_do_erro(e));
    }
    // A troca só sobrevive a uma queda de energia depois do fsync da pasta.
    fs::path pasta = caminho.parent_path();
    if (pasta.empty()) pasta = ".";
    int fdp = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new content is already in place by now, so a failure to sync the folder isn't returned
    // as an error.
    if (fdp >= 0) {
        ::fsync(fdp);
        ::close(fdp);
    }
    return {};
}

std::expected<std::string, std::string> ler_arquivo(const fs::path& caminho) {
    int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(ultimo_erro());
    std::string r;
    struct stat st {};
    // Just a hint that avoids regrowing the string: the loop reads until `read` gives 0, so files
    // that report size 0, as in /proc, are still read to the end. A folder opens without error and
    // fails at `read`.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) r.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return std::unexpected(texto_do_erro(e));
        }
        if (n == 0) break;
        r.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return r;
}

}  // namespace uvo
