#include "comum/arquivo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
    if (e == EEXIST) {
        struct stat st {};
        if (::stat(pasta.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    }
    return std::unexpected(texto_do_erro(e));
}

std::expected<void, std::string> gravar_atomico(const fs::path& caminho, std::string_view dados, const fs::path& tmp_dado) {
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
    if (::fsync(fd) != 0) return falhar(errno);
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
