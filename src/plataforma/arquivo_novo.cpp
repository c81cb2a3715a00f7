#include "plataforma/arquivo_novo.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "comum/arquivo.hpp"
#include "comum/erro.hpp"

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
        std::string erro = r ? ultimo_erro() : r.error();
        ::unlink(caminho.c_str());
        return std::unexpected(erro);
    }
    return Criacao::criado;
}

}  // namespace uvo::plataforma
