#include "comum/registro.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "comum/arquivo.hpp"
#include "comum/erro.hpp"
#include "comum/pastas.hpp"
#include "comum/tempo.hpp"

namespace uvo {

namespace fs = std::filesystem;

namespace {

std::expected<void, std::string> acrescentar(const fs::path& caminho, std::string_view texto) {
    const std::uint64_t ms = agora_ms();
    int fd = ::open(caminho.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(ultimo_erro());
    // A linha inteira numa escrita só: linhas de threads ou processos diferentes não se misturam.
    std::string linha = fmt::format("{} ", ms);
    linha.append(texto);
    linha += '\n';
    auto r = escrever_tudo(fd, linha);
    ::close(fd);
    return r;
}

}  // namespace

fs::path caminho_do_registro(const Ambiente& amb) {
    if (auto v = amb.bytes("UVO_P3_REGISTRO")) return fs::path(*v);
    return caminho_da_pasta_de_trabalho(amb) / "registro.log";
}
fs::path caminho_do_registro() { return caminho_do_registro(Ambiente::do_processo()); }

std::expected<void, std::string> acrescentar_linha_de_registro(const fs::path& caminho, std::string_view texto) {
    if (auto r = criar_pastas(caminho.parent_path()); !r) return r;
    return acrescentar(caminho, texto);
}

std::expected<void, std::string> escrever_registro(const Ambiente& amb, std::string_view texto) {
    if (amb.bytes("UVO_P3_REGISTRO")) return acrescentar_linha_de_registro(caminho_do_registro(amb), texto);
    // Na pasta de trabalho: ela é criada e conferida (privada, nossa, não link) antes de abrir.
    auto pasta = pasta_de_trabalho(amb);
    if (!pasta) return std::unexpected(pasta.error());
    return acrescentar(*pasta / "registro.log", texto);
}
std::expected<void, std::string> escrever_registro(std::string_view texto) {
    return escrever_registro(Ambiente::do_processo(), texto);
}

}  // namespace uvo
