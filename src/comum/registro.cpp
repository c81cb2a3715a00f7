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
    // O texto pode trazer dados de fora (corpos de pedidos, nomes): a linha tem teto, para o
    // registro não crescer com o que a pessoa manda.
    const std::size_t original = texto.size();
    texto = texto_para_linha_de_registro(texto);
    int fd = ::open(caminho.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(ultimo_erro());
    // A linha inteira numa escrita só: linhas de threads ou processos diferentes não se misturam.
    std::string linha = fmt::format("{} ", ms);
    linha.append(texto);
    if (texto.size() < original) linha += fmt::format("… ({} bytes cortados)", original - texto.size());
    linha += '\n';
    auto r = escrever_tudo(fd, linha);
    ::close(fd);
    return r;
}

}  // namespace

std::string_view texto_para_linha_de_registro(std::string_view texto) {
    if (texto.size() <= kTetoDaLinhaDeRegistro) return texto;
    std::size_t n = kTetoDaLinhaDeRegistro;
    // Corta numa fronteira de caractere.
    while (n > 0 && (static_cast<unsigned char>(texto[n]) & 0xC0) == 0x80) --n;
    return texto.substr(0, n);
}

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
