#include "comum/estado_lido.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "comum/arquivo.hpp"
#include "comum/erro.hpp"
#include "comum/escrita_json.hpp"
#include "comum/pastas.hpp"
#include "comum/tempo.hpp"

namespace uvo {

namespace fs = std::filesystem;

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string texto_do_teto(std::uint64_t teto) {
    if (teto >= (1u << 20) && teto % (1u << 20) == 0)
        return fmt::format("tem mais de {} MiB, o limite deste arquivo", teto >> 20);
    return fmt::format("tem mais de {} bytes, o limite deste arquivo", teto);
}

std::string texto_do_tipo(mode_t modo) {
    if (S_ISFIFO(modo)) return "não é um arquivo comum (é uma FIFO)";
    if (S_ISCHR(modo) || S_ISBLK(modo)) return "não é um arquivo comum (é um dispositivo)";
    if (S_ISSOCK(modo)) return "não é um arquivo comum (é um soquete)";
    return "não é um arquivo comum";
}

constexpr std::size_t kMaximoDeAvisos = 32;

struct Avisos {
    std::mutex trava;
    std::function<void(const AvisoDeEstado&)> ouvinte;
    std::set<std::string> dados;  // arquivo, motivo e cópia de cada aviso já dado
    std::vector<AvisoDeEstado> lista;
    std::map<std::string, std::string> protegidos;  // caminho → motivo
};

Avisos& avisos() {
    static Avisos a;
    return a;
}

}  // namespace

std::expected<std::string, ErroDeEstado> ler_estado(const fs::path& caminho, std::uint64_t teto) {
    // O_NONBLOCK: abrir uma FIFO sem ninguém do outro lado não espera; o fstat a recusa logo depois.
    Fd fd(::open(caminho.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        const int e = errno;
        return std::unexpected(ErroDeEstado{e == ENOENT, texto_do_erro(e)});
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(ErroDeEstado{false, ultimo_erro()});
    if (S_ISDIR(st.st_mode)) return std::unexpected(ErroDeEstado{false, texto_do_erro(EISDIR)});
    if (!S_ISREG(st.st_mode)) return std::unexpected(ErroDeEstado{false, texto_do_tipo(st.st_mode)});
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > teto)
        return std::unexpected(ErroDeEstado{false, texto_do_teto(teto)});
    std::string r;
    r.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    // O arquivo pode crescer enquanto é lido: a leitura para no teto do mesmo jeito.
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ErroDeEstado{false, ultimo_erro()});
        }
        if (n == 0) break;
        if (r.size() + static_cast<std::size_t>(n) > teto) return std::unexpected(ErroDeEstado{false, texto_do_teto(teto)});
        r.append(buf, static_cast<std::size_t>(n));
    }
    return r;
}

namespace {

// Um nome livre ao lado para a cópia: `copia`, senão o mesmo nome com a hora antes da extensão.
template <class Tentar>
std::expected<fs::path, std::string> nome_livre(const fs::path& copia, Tentar&& tentar) {
    int e = tentar(copia);
    if (e == 0) return copia;
    if (e != EEXIST && e != ENOTEMPTY) return std::unexpected(texto_do_erro(e));
    for (int i = 0; i < 8; ++i) {
        fs::path outra = copia.parent_path() /
                         fmt::format("{}-{}{}{}", copia.stem().string(), agora_ms(), i ? fmt::format("-{}", i) : "",
                                     copia.extension().string());
        e = tentar(outra);
        if (e == 0) return outra;
        if (e != EEXIST && e != ENOTEMPTY) break;
    }
    return std::unexpected(texto_do_erro(e));
}

}  // namespace

std::expected<fs::path, std::string> por_de_lado(const fs::path& caminho, const fs::path& copia) {
    auto tentar = [&](const fs::path& destino) -> int {
        // Sem trocar o que já está lá: uma cópia anterior é dado da pessoa também.
        if (::renameat2(AT_FDCWD, caminho.c_str(), AT_FDCWD, destino.c_str(), RENAME_NOREPLACE) == 0) return 0;
        int e = errno;
        if (e != EINVAL && e != ENOSYS) return e;
        // Sistema de arquivos sem RENAME_NOREPLACE: confere antes (a corrida é só entre nós mesmos).
        struct stat st {};
        if (::lstat(destino.c_str(), &st) == 0) return EEXIST;
        return ::rename(caminho.c_str(), destino.c_str()) == 0 ? 0 : errno;
    };
    return nome_livre(copia, tentar);
}

std::expected<fs::path, std::string> copiar_de_lado(const fs::path& caminho, const std::string* bytes,
                                                    const fs::path& copia) {
    const fs::path tmp = fs::path(copia.native() + ".tmp");
    Fd destino(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (destino.get() < 0) return std::unexpected(ultimo_erro());
    auto falhar = [&](std::string erro) -> std::expected<fs::path, std::string> {
        ::unlink(tmp.c_str());
        return std::unexpected(std::move(erro));
    };
    if (::fchmod(destino.get(), 0600) != 0) return falhar(ultimo_erro());
    if (bytes) {
        if (auto r = escrever_tudo(destino.get(), *bytes); !r) return falhar(r.error());
    } else {
        // Sem travar numa FIFO e só de um arquivo comum, aos pedaços (pode ser grande).
        Fd origem(::open(caminho.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (origem.get() < 0) return falhar(ultimo_erro());
        struct stat st {};
        if (::fstat(origem.get(), &st) != 0) return falhar(ultimo_erro());
        if (!S_ISREG(st.st_mode)) return falhar(texto_do_tipo(st.st_mode));
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(origem.get(), buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                return falhar(ultimo_erro());
            }
            if (n == 0) break;
            if (auto r = escrever_tudo(destino.get(), std::string_view(buf, static_cast<std::size_t>(n))); !r)
                return falhar(r.error());
        }
    }
    if (::fsync(destino.get()) != 0) return falhar(ultimo_erro());
    // Sem trocar o que já está lá: uma cópia anterior é dado da pessoa também.
    auto lugar = nome_livre(copia, [&](const fs::path& alvo) -> int {
        if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, alvo.c_str(), RENAME_NOREPLACE) == 0) return 0;
        int e = errno;
        if (e != EINVAL && e != ENOSYS) return e;
        struct stat l {};
        if (::lstat(alvo.c_str(), &l) == 0) return EEXIST;
        return ::rename(tmp.c_str(), alvo.c_str()) == 0 ? 0 : errno;
    });
    if (!lugar) return falhar(lugar.error());
    return lugar;
}

std::optional<MarcaDeArquivo> marca_do_arquivo(const fs::path& caminho) {
    struct stat st {};
    if (::stat(caminho.c_str(), &st) != 0) return std::nullopt;
    MarcaDeArquivo m;
    m.dispositivo = static_cast<std::uint64_t>(st.st_dev);
    m.inode = static_cast<std::uint64_t>(st.st_ino);
    m.tamanho = static_cast<std::uint64_t>(st.st_size);
    m.modificado_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    m.mudado_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    m.comum = S_ISREG(st.st_mode);
    return m;
}

std::string json_do_aviso(const AvisoDeEstado& a) {
    std::string texto = a.copia.empty()
                            ? fmt::format("{} não se lê ({}). Ele ficou como está e nada foi gravado por cima.",
                                          a.arquivo, a.motivo)
                            : fmt::format("{} não se lê ({}). O que havia nele está guardado em {}.", a.arquivo,
                                          a.motivo, a.copia);
    JsonOrdenado o = JsonOrdenado::object();
    o["arquivo"] = a.arquivo;
    o["copia"] = a.copia.empty() ? JsonOrdenado(nullptr) : JsonOrdenado(a.copia);
    o["motivo"] = a.motivo;
    o["texto"] = std::move(texto);
    return escrever_compacto(o);
}

void avisar_estado(AvisoDeEstado aviso) {
    // O motivo chega à pessoa: o do sistema ou do leitor JSON, dito em português.
    aviso.motivo = motivo_em_portugues(aviso.motivo);
    std::function<void(const AvisoDeEstado&)> ouvinte;
    {
        auto& a = avisos();
        std::lock_guard lk(a.trava);
        if (!a.dados.insert(aviso.arquivo + '\n' + aviso.motivo + '\n' + aviso.copia).second) return;
        if (a.lista.size() < kMaximoDeAvisos) a.lista.push_back(aviso);
        ouvinte = a.ouvinte;
    }
    if (ouvinte) ouvinte(aviso);
}

void definir_ouvinte_de_avisos(std::function<void(const AvisoDeEstado&)> ouvinte) {
    auto& a = avisos();
    std::lock_guard lk(a.trava);
    a.ouvinte = std::move(ouvinte);
}

std::vector<AvisoDeEstado> avisos_de_estado() {
    auto& a = avisos();
    std::lock_guard lk(a.trava);
    return a.lista;
}

void proteger_estado(const fs::path& caminho, std::string motivo) {
    auto& a = avisos();
    std::lock_guard lk(a.trava);
    a.protegidos[caminho.native()] = std::move(motivo);
}

std::expected<void, std::string> preparar_gravacao(const fs::path& caminho, const fs::path& copia) {
    std::optional<std::string> marcado;
    {
        auto& a = avisos();
        std::lock_guard lk(a.trava);
        if (auto it = a.protegidos.find(caminho.native()); it != a.protegidos.end()) marcado = it->second;
    }
    struct stat l {};
    if (::lstat(caminho.c_str(), &l) != 0) {
        // Nada lá (ou só um link quebrado, que a troca substitui): pode gravar.
        std::lock_guard lk(avisos().trava);
        avisos().protegidos.erase(caminho.native());
        return {};
    }
    struct stat st {};
    const bool alvo = ::stat(caminho.c_str(), &st) == 0;
    std::string motivo;
    if (alvo && S_ISDIR(st.st_mode)) motivo = texto_do_erro(EISDIR);
    else if (alvo && !S_ISREG(st.st_mode)) motivo = texto_do_tipo(st.st_mode);
    else if (marcado) motivo = marcado->empty() ? std::string("não se leu") : *marcado;
    if (motivo.empty()) return {};
    auto lado = por_de_lado(caminho, copia);
    if (!lado)
        return std::unexpected(fmt::format("{} não se lê ({}) e não deu para guardá-lo ao lado ({}): nada foi gravado",
                                           caminho_como_texto(caminho), motivo, lado.error()));
    {
        std::lock_guard lk(avisos().trava);
        avisos().protegidos.erase(caminho.native());
    }
    avisar_estado({caminho_como_texto(caminho), motivo, caminho_como_texto(*lado)});
    return {};
}

void esquecer_avisos_de_estado() {
    auto& a = avisos();
    std::lock_guard lk(a.trava);
    a.dados.clear();
    a.lista.clear();
    a.protegidos.clear();
}

}  // namespace uvo
