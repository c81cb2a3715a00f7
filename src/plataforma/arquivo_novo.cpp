/*
 * Creates files that must not exist yet, leaving it to the kernel's O_EXCL to test and create in
 * one step, so two callers racing for a name cannot both succeed. One function also writes
 * contents and removes the file if writing or closing fails; the other leaves an empty marker in a
 * directory checked through its own descriptor.
 */
#include "plataforma/arquivo_novo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "comum/arquivo.hpp"
#include "comum/erro.hpp"
#include "plataforma/processo.hpp"

namespace uvo::plataforma {

std::expected<Criacao, std::string> criar_arquivo_novo(const std::filesystem::path& caminho, std::string_view dados) {
    int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return Criacao::ja_existe;
        return std::unexpected(ultimo_erro());
    }
    auto r = escrever_tudo(fd, dados);
    int fechou = ::close(fd);
    if (!r || fechou != 0) {
        // The error text is taken before unlink, which can overwrite errno.
        std::string erro = r ? ultimo_erro() : r.error();
        ::unlink(caminho.c_str());
        return std::unexpected(erro);
    }
    return Criacao::criado;
}

bool criar_marca_na_pasta_privada(const std::string& pasta, const std::string& nome) {
    // A pasta aberta sem seguir link e conferida no que foi aberto; o arquivo criado dentro dela.
    Descritor d(::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!d) return false;
    struct stat st {};
    // The mask 077 covers group and others: a 0700 directory passes, 0750 is refused.
    if (::fstat(d.fd(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        return false;
    Descritor marca(::openat(d.fd(), nome.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    return static_cast<bool>(marca);
}

}  // namespace uvo::plataforma
