/*
 * Opens a path once and answers from that descriptor. Type, size and time are a snapshot taken by
 * abrir, while both readers use pread with explicit offsets, so they see the current contents and
 * share no file position between calls.
 */
#include "plataforma/arquivo_visto.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "comum/erro.hpp"

namespace uvo::plataforma {

std::expected<ArquivoVisto, std::string> ArquivoVisto::abrir(const std::filesystem::path& caminho) {
    // O_NONBLOCK: uma FIFO sem escritor não trava a abertura; ela é recusada pelo tipo logo abaixo.
    int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::unexpected(ultimo_erro());
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        std::string erro = ultimo_erro();
        ::close(fd);
        return std::unexpected(erro);
    }
    ArquivoVisto a;
    a.fd_ = fd;
    a.tipo_ = S_ISREG(st.st_mode) ? TipoVisto::comum : S_ISDIR(st.st_mode) ? TipoVisto::pasta : TipoVisto::outro;
    a.tamanho_ = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    // 12 s and 345678901 ns become 12345 ms; a negative time keeps the initial 0 instead of
    // wrapping to a huge unsigned value.
    if (st.st_mtim.tv_sec >= 0)
        a.modificado_ms_ = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000u +
                           static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000u;
    return a;
}

ArquivoVisto::ArquivoVisto(ArquivoVisto&& outro) noexcept
    : fd_(outro.fd_), tipo_(outro.tipo_), tamanho_(outro.tamanho_), modificado_ms_(outro.modificado_ms_) {
    // Ownership of the descriptor moves with the object; -1 stops the old one from closing it.
    outro.fd_ = -1;
}

ArquivoVisto::~ArquivoVisto() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<std::string, std::string> ArquivoVisto::ler_ate(std::uint64_t limite) const {
    if (tipo_ != TipoVisto::comum) return std::unexpected(texto_do_erro(EINVAL));
    // The extra byte saves a regrowth when the file has not changed: with 100 bytes seen and a
    // limit of 1000, the buffer has 101, and the second pread finds the end in the free byte.
    std::string dados;
    // O tamanho visto serve só de reserva: o arquivo pode crescer, o limite é que manda.
    dados.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limite, tamanho_ + 1)));
    std::size_t lidos = 0;
    while (lidos < limite) {
        // A full buffer would make pread ask for zero bytes and return 0, which looks like the end
        // of the file. Growth prevents that: 101 bytes become 4298, or the limit if smaller.
        if (lidos == dados.size()) dados.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limite, dados.size() * 2 + 4096)));
        ssize_t n = ::pread(fd_, dados.data() + lidos, dados.size() - lidos, static_cast<off_t>(lidos));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ultimo_erro());
        }
        if (n == 0) break;
        lidos += static_cast<std::size_t>(n);
    }
    dados.resize(lidos);
    return dados;
}

std::expected<bool, std::string> ArquivoVisto::ler_em_pedacos(std::uint64_t desde,
                                                              const std::function<bool(std::string_view)>& pedaco) const {
    if (tipo_ != TipoVisto::comum) return std::unexpected(texto_do_erro(EINVAL));
    std::string bloco(1u << 20, '\0');
    for (std::uint64_t pos = desde;;) {
        ssize_t n = ::pread(fd_, bloco.data(), bloco.size(), static_cast<off_t>(pos));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ultimo_erro());
        }
        // Starting at or past the end arrives here at once, without calling pedaco.
        if (n == 0) return true;
        pos += static_cast<std::uint64_t>(n);
        // The view is good only during the call, because the next read reuses bloco. A refusal
        // gives false even on the last piece.
        if (!pedaco(std::string_view(bloco.data(), static_cast<std::size_t>(n)))) return false;
    }
}

}  // namespace uvo::plataforma
