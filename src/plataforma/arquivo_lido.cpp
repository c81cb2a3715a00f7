/*
 * Works on files through POSIX descriptors: metadata, final paths, reads at a position, and copies
 * of files and links. An ArquivoLido owns one descriptor from abrir until its destructor, and a
 * move hands it over, leaving -1 behind. Both copy functions build the result under a temporary
 * name beside the destination and rename it into place, so an existing destination is replaced in
 * one step. Failures come back as errno texts, which is why errno is saved before any cleanup call
 * that could change it.
 */
#include "plataforma/arquivo_lido.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string_view>

#include "comum/arquivo.hpp"
#include "comum/erro.hpp"
#include "comum/tempo.hpp"

namespace uvo::plataforma {

namespace fs = std::filesystem;

namespace {

// The link case can match only when st came from lstat, since stat and fstat describe the target.
// FIFOs, sockets and devices keep the default tipo.
DadosDoArquivo dados_de(const struct stat& st) {
    DadosDoArquivo d;
    if (S_ISREG(st.st_mode))
        d.tipo = TipoDeArquivo::comum;
    else if (S_ISDIR(st.st_mode))
        d.tipo = TipoDeArquivo::pasta;
    else if (S_ISLNK(st.st_mode))
        d.tipo = TipoDeArquivo::link;
    d.tamanho = static_cast<std::uint64_t>(st.st_size);
    d.alterado_ms = ms_desde_1970(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return d;
}

void fechar(int fd) {
    if (fd >= 0) ::close(fd);
}

// Nome livre ao lado do destino para a cópia ainda incompleta.
std::expected<std::pair<int, fs::path>, std::string> criar_ao_lado(const fs::path& destino) {
    fs::path pasta = destino.parent_path();
    // For "/a/b.txt" the template is "/a/.b.txt.XXXXXX"; mkostemp writes the real name over the
    // X's, so modelo holds it afterwards. The same folder matters because rename can't cross file
    // systems.
    std::string modelo = (pasta / ("." + destino.filename().native() + ".XXXXXX")).native();
    int fd = ::mkostemp(modelo.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(ultimo_erro());
    return std::pair{fd, fs::path(modelo)};
}

// A rename is lasting only once the folder itself is synced. Failures are ignored: by then the
// file is already in place.
void sincronizar_pasta(const fs::path& arquivo) {
    fs::path pasta = arquivo.parent_path();
    if (pasta.empty()) pasta = ".";
    int fd = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

std::expected<DadosDoArquivo, std::string> dados_do_arquivo(const fs::path& caminho, bool seguir_links) {
    // c_str() would end at the first NUL, and the system call would act on a shorter, different
    // path.
    if (caminho.native().find('\0') != std::string::npos) return std::unexpected(texto_do_erro(EINVAL));
    struct stat st {};
    int r = seguir_links ? ::stat(caminho.c_str(), &st) : ::lstat(caminho.c_str(), &st);
    if (r != 0) return std::unexpected(ultimo_erro());
    return dados_de(st);
}

std::expected<fs::path, std::string> caminho_final(const fs::path& caminho) {
    if (caminho.empty()) return std::unexpected(texto_do_erro(ENOENT));
    if (caminho.native().find('\0') != std::string::npos) return std::unexpected(texto_do_erro(EINVAL));
    // O_PATH resolves the links without needing read permission on the file itself; the link in
    // /proc then tells where the descriptor ended up.
    int fd = ::open(caminho.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return std::unexpected(ultimo_erro());
    char buf[PATH_MAX + 1];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(proc.c_str(), buf, PATH_MAX);
    if (n > 0 && buf[0] == '/') {
        ::close(fd);
        // readlink adds no terminator, so the length has to come from n.
        return fs::path(std::string(buf, static_cast<std::size_t>(n)));
    }
    // Sem /proc: o mesmo caminho resolvido pelo realpath.
    ::close(fd);
    char* real = ::realpath(caminho.c_str(), nullptr);
    if (!real) return std::unexpected(ultimo_erro());
    fs::path p(real);
    ::free(real);
    return p;
}

std::expected<ArquivoLido, std::string> ArquivoLido::abrir(const fs::path& caminho) {
    if (caminho.native().find('\0') != std::string::npos) return std::unexpected(texto_do_erro(EINVAL));
    // O_NONBLOCK: abrir uma FIFO sem escritor não pode travar quem chama.
    int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::unexpected(ultimo_erro());
    struct stat st {};
    // The type is checked on the open descriptor, not on the path, so what is checked is what will
    // be read, even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return std::unexpected(texto_do_erro(e));
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::unexpected(texto_do_erro(EINVAL));
    }
    return ArquivoLido(fd);
}

ArquivoLido& ArquivoLido::operator=(ArquivoLido&& outro) noexcept {
    // Without this test, a self-assignment would close the descriptor and lose it.
    if (this != &outro) {
        fechar(fd_);
        fd_ = outro.fd_;
        outro.fd_ = -1;
    }
    return *this;
}

ArquivoLido::~ArquivoLido() { fechar(fd_); }

std::expected<std::uint64_t, std::string> ArquivoLido::tamanho() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::unexpected(ultimo_erro());
    return static_cast<std::uint64_t>(st.st_size);
}

// Goes on until n bytes or the end of the file, so short reads don't reach the caller. With 10
// bytes in the file, posicao 8 and n 4, the first pread gives 2, the next gives 0, and the result
// is 2. pread leaves the descriptor's own offset alone.
std::expected<std::size_t, std::string> ArquivoLido::ler_em(std::uint64_t posicao, char* destino, std::size_t n) const {
    if (posicao > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return std::size_t{0};  // além de qualquer fim possível
    std::size_t lidos = 0;
    while (lidos < n) {
        const std::uint64_t onde = posicao + lidos;
        // off_t is signed; a larger position would turn negative in the cast.
        if (onde > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
        ssize_t r = ::pread(fd_, destino + lidos, n - lidos, static_cast<off_t>(onde));
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ultimo_erro());
        }
        if (r == 0) break;
        lidos += static_cast<std::size_t>(r);
    }
    return lidos;
}

std::expected<void, std::string> copiar_arquivo(const fs::path& origem, const fs::path& destino,
                                                std::optional<std::uint64_t> hora_ms) {
    int de = ::open(origem.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (de < 0) return std::unexpected(ultimo_erro());
    struct stat st {};
    if (::fstat(de, &st) != 0) {
        int e = errno;
        ::close(de);
        return std::unexpected(texto_do_erro(e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(de);
        // O_NONBLOCK let a FIFO open without waiting; it is turned away here with EINVAL, and a
        // folder with EISDIR.
        return std::unexpected(texto_do_erro(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    }
    auto criado = criar_ao_lado(destino);
    if (!criado) {
        ::close(de);
        return std::unexpected(criado.error());
    }
    auto [para, tmp] = *criado;
    // Takes errno as an argument, so its value is fixed before the closes and the unlink run.
    // Serves only while both descriptors are open.
    auto falhar = [&, para = para, tmp = tmp](int e) -> std::expected<void, std::string> {
        ::close(de);
        ::close(para);
        ::unlink(tmp.c_str());
        return std::unexpected(texto_do_erro(e));
    };
    // Até o tamanho de agora (um arquivo que cresce não a faz correr atrás dele), com os buracos.
    if (auto r = copiar_conteudo(de, para, static_cast<std::uint64_t>(st.st_size)); !r) {
        ::close(de);
        ::close(para);
        ::unlink(tmp.c_str());
        return std::unexpected(r.error());
    }
    // mkostemp creates the file as 0600, so the mode has to be set. 07777 keeps the permissions
    // plus setuid, setgid and sticky, and drops the type bits. It comes after the content because
    // writing can clear setuid and setgid.
    if (::fchmod(para, st.st_mode & 07777) != 0) return falhar(errno);
    struct timespec horas[2];
    horas[0].tv_sec = 0;
    // Leaves the copy's access time as it is; only the modification time is set, and after the
    // content, since writing would change it.
    horas[0].tv_nsec = UTIME_OMIT;
    if (hora_ms) {
        // 1500 ms becomes 1 s and 500000000 ns.
        horas[1].tv_sec = static_cast<time_t>(*hora_ms / 1000);
        horas[1].tv_nsec = static_cast<long>((*hora_ms % 1000) * 1000000);
    } else {
        horas[1] = st.st_mtim;
    }
    if (::futimens(para, horas) != 0) return falhar(errno);
    // Data goes to disk before the rename; otherwise a crash could leave the final name on a file
    // with missing content.
    if (::fsync(para) != 0) return falhar(errno);
    ::close(de);
    // falhar is not used from here on: both descriptors have been given up, and closing one again
    // could hit an unrelated file.
    if (::close(para) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(texto_do_erro(e));
    }
    if (::rename(tmp.c_str(), destino.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(texto_do_erro(e));
    }
    sincronizar_pasta(destino);
    return {};
}

// Copies the link, not what it points to. The target text stays as it was, so a relative target is
// resolved from the new folder.
std::expected<void, std::string> copiar_link(const fs::path& origem, const fs::path& destino) {
    std::string alvo(PATH_MAX + 1, '\0');
    ssize_t n = ::readlink(origem.c_str(), alvo.data(), alvo.size());
    if (n < 0) return std::unexpected(ultimo_erro());
    // readlink cuts a long target without an error; a full buffer is therefore treated as too
    // long.
    if (static_cast<std::size_t>(n) >= alvo.size()) return std::unexpected(texto_do_erro(ENAMETOOLONG));
    alvo.resize(static_cast<std::size_t>(n));
    // Um nome livre ao lado, trocado pelo destino de uma vez.
    for (int tentativa = 0; tentativa < 100; ++tentativa) {
        fs::path tmp = destino.parent_path() /
                       ("." + destino.filename().native() + ".link" + std::to_string(::getpid()) + "-" + std::to_string(tentativa));
        if (::symlink(alvo.c_str(), tmp.c_str()) != 0) {
            // symlink never overwrites, so a name already taken just moves on to the next number,
            // up to 100 tries.
            if (errno == EEXIST) continue;
            return std::unexpected(ultimo_erro());
        }
        if (::rename(tmp.c_str(), destino.c_str()) != 0) {
            int e = errno;
            ::unlink(tmp.c_str());
            return std::unexpected(texto_do_erro(e));
        }
        return {};
    }
    return std::unexpected(texto_do_erro(EEXIST));
}

}  // namespace uvo::plataforma
