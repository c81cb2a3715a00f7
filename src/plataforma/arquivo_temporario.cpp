/*
 * Keeps bulky data in a nameless file: criar opens it, escrever appends and counts the bytes, and
 * mapear exposes that many bytes as read-only memory. A map stays valid after the descriptor
 * closes, but its length is fixed when it is made, so later writes fall outside it.
 */
#include "plataforma/arquivo_temporario.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "comum/erro.hpp"

namespace uvo::plataforma {

MapaDeArquivo::MapaDeArquivo(MapaDeArquivo&& outro) noexcept
    : dados_(std::exchange(outro.dados_, nullptr)), tamanho_(std::exchange(outro.tamanho_, 0)) {}

MapaDeArquivo& MapaDeArquivo::operator=(MapaDeArquivo&& outro) noexcept {
    if (this != &outro) {
        // The old mapping has to go before its address is overwritten, since nothing else could
        // unmap it.
        if (dados_) ::munmap(const_cast<char*>(dados_), tamanho_);
        dados_ = std::exchange(outro.dados_, nullptr);
        tamanho_ = std::exchange(outro.tamanho_, 0);
    }
    return *this;
}

MapaDeArquivo::~MapaDeArquivo() {
    if (dados_) ::munmap(const_cast<char*>(dados_), tamanho_);
}

std::expected<ArquivoTemporario, std::string> ArquivoTemporario::criar(const std::filesystem::path& pasta) {
    int fd = ::open(pasta.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Other failures, such as a missing directory or denied permission, skip the fallback and are
    // reported as they are.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // Sistema de arquivos sem O_TMPFILE: um nome sorteado (mkostemp cria com 0600), apagado já.
        std::string modelo = (pasta / ".uvo-temporario-XXXXXX").string();
        fd = ::mkostemp(modelo.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(modelo.c_str());
    }
    if (fd < 0) return std::unexpected(ultimo_erro());
    return ArquivoTemporario(Descritor(fd));
}

std::expected<void, std::string> ArquivoTemporario::escrever(std::string_view dados) {
    while (!dados.empty()) {
        ssize_t n = ::write(fd_.fd(), dados.data(), dados.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ultimo_erro());
        }
        if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
        dados.remove_prefix(static_cast<std::size_t>(n));
        // Counting after each partial write keeps tamanho_ equal to what was stored, even if a
        // later round fails: 6 of 10 bytes accepted leaves 4 to send and adds 6 here.
        tamanho_ += static_cast<std::uint64_t>(n);
    }
    return {};
}

std::expected<MapaDeArquivo, std::string> ArquivoTemporario::mapear() const {
    // mmap refuses a zero length, so nothing written gives an empty map, whose destructor has
    // nothing to undo.
    if (tamanho_ == 0) return MapaDeArquivo();
    void* p = ::mmap(nullptr, static_cast<std::size_t>(tamanho_), PROT_READ, MAP_SHARED, fd_.fd(), 0);
    if (p == MAP_FAILED) return std::unexpected(ultimo_erro());
    return MapaDeArquivo(static_cast<const char*>(p), static_cast<std::size_t>(tamanho_));
}

}  // namespace uvo::plataforma
