#include "comum/estado_lido.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <sodium.h>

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

// Uma cópia já feita ao lado: `copia` ou o mesmo nome com a hora (e um número) antes da extensão.
bool eh_nome_de_copia(const std::string& nome, const fs::path& copia) {
    if (nome == copia.filename().native()) return true;
    const std::string tronco = copia.stem().native() + "-", ext = copia.extension().native();
    if (nome.size() <= tronco.size() + ext.size() || !nome.starts_with(tronco) || !nome.ends_with(ext)) return false;
    const std::string_view meio = std::string_view(nome).substr(tronco.size(), nome.size() - tronco.size() - ext.size());
    auto digitos = [](std::string_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const auto hifen = meio.find('-');
    if (hifen == std::string_view::npos) return digitos(meio);
    return digitos(meio.substr(0, hifen)) && digitos(meio.substr(hifen + 1));
}

struct CopiaAoLado {
    fs::path caminho;
    std::uint64_t tamanho = 0;
    std::int64_t mudada_ns = 0;  // a última vez que a cópia foi feita ou reconhecida
};

// As cópias que são arquivos comuns (links, pastas e FIFOs postos de lado não guardam bytes a
// comparar nem ocupam o disco), da mais velha para a mais nova.
std::vector<CopiaAoLado> copias_ao_lado(const fs::path& copia) {
    std::vector<CopiaAoLado> r;
    const fs::path pasta = copia.has_parent_path() ? copia.parent_path() : fs::path(".");
    std::error_code ec;
    for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
        if (!eh_nome_de_copia(it->path().filename().native(), copia)) continue;
        const fs::path p = copia.has_parent_path() ? pasta / it->path().filename() : it->path().filename();
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        r.push_back({p, static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec});
    }
    std::sort(r.begin(), r.end(), [](const CopiaAoLado& a, const CopiaAoLado& b) {
        return a.mudada_ns != b.mudada_ns ? a.mudada_ns < b.mudada_ns : a.caminho < b.caminho;
    });
    return r;
}

// O resumo (BLAKE2b de 32 bytes) do que um arquivo tem, lido aos pedaços: qualquer tamanho se
// compara sem ocupar a memória, e o original é lido uma vez só para todas as cópias ao lado.
using Resumo = std::array<unsigned char, crypto_generichash_BYTES>;

// Nada quando a leitura falha ou o tamanho não é o esperado (o arquivo mudou no meio).
std::optional<Resumo> resumo_do_arquivo(int fd, std::uint64_t tamanho) {
    constexpr std::size_t kPedaco = 1 << 16;
    std::vector<unsigned char> buf(kPedaco);
    crypto_generichash_state estado;
    if (crypto_generichash_init(&estado, nullptr, 0, crypto_generichash_BYTES) != 0) return std::nullopt;
    for (std::uint64_t pos = 0; pos < tamanho;) {
        const std::size_t quer = static_cast<std::size_t>(std::min<std::uint64_t>(kPedaco, tamanho - pos));
        const ssize_t n = ::pread(fd, buf.data(), quer, static_cast<off_t>(pos));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        crypto_generichash_update(&estado, buf.data(), static_cast<unsigned long long>(n));
        pos += static_cast<std::uint64_t>(n);
    }
    char resto;
    if (::pread(fd, &resto, 1, static_cast<off_t>(tamanho)) != 0) return std::nullopt;
    Resumo r{};
    if (crypto_generichash_final(&estado, r.data(), r.size()) != 0) return std::nullopt;
    return r;
}

Resumo resumo_dos_bytes(const std::string& bytes) {
    Resumo r{};
    crypto_generichash(r.data(), r.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, 0);
    return r;
}

// Os primeiros bytes iguais: versões diferentes do mesmo tamanho costumam diferir logo, e então
// nenhuma das duas é lida inteira.
bool mesmo_comeco(int fd, const std::string* bytes, int origem, std::uint64_t tamanho) {
    constexpr std::size_t kComeco = 1 << 16;
    const std::size_t quer = static_cast<std::size_t>(std::min<std::uint64_t>(kComeco, tamanho));
    std::vector<char> a(quer), b;
    auto ler = [quer](int f, char* destino) {
        for (std::size_t feito = 0; feito < quer;) {
            const ssize_t n = ::pread(f, destino + feito, quer - feito, static_cast<off_t>(feito));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            feito += static_cast<std::size_t>(n);
        }
        return true;
    };
    if (!ler(fd, a.data())) return false;
    if (bytes) return std::memcmp(a.data(), bytes->data(), quer) == 0;
    b.resize(quer);
    return ler(origem, b.data()) && std::memcmp(a.data(), b.data(), quer) == 0;
}

std::int64_t em_ns(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// Cada cópia feita de um arquivo leva consigo (num atributo estendido) de qual versão dele ela é:
// o dispositivo, o inode, o tamanho e as horas de modificação e de mudança da origem, e a hora de
// modificação da própria cópia. Enquanto as duas pontas forem as mesmas, a cópia vale sem ler
// nenhuma das duas; qualquer mudança de um lado (até uma hora de modificação posta de volta, que
// muda a hora de mudança) volta à comparação pelo resumo. Onde o sistema de arquivos não guarda o
// atributo, fica só a comparação.
constexpr char kRegistroDaCopia[] = "user.uvo-p3.origem";

// A versão da origem vista ao começar (o fstat) e quando foi vista.
struct VersaoDaOrigem {
    struct stat st {};
    std::int64_t vista_ns = 0;
};

std::string registro_da_copia(const struct stat& origem, const struct stat& copia) {
    return fmt::format("1 {} {} {} {} {} {}", static_cast<std::uint64_t>(origem.st_dev), static_cast<std::uint64_t>(origem.st_ino),
                       static_cast<std::int64_t>(origem.st_size), em_ns(origem.st_mtim), em_ns(origem.st_ctim),
                       em_ns(copia.st_mtim));
}

bool copia_registrada(int copia, const VersaoDaOrigem& origem) {
    struct stat st {};
    if (::fstat(copia, &st) != 0) return false;
    char lido[256];
    const ssize_t n = ::fgetxattr(copia, kRegistroDaCopia, lido, sizeof lido);
    return n > 0 && std::string_view(lido, static_cast<std::size_t>(n)) == registro_da_copia(origem.st, st);
}

// Só uma origem parada há mais de um segundo quando foi vista: uma gravação na mesma fatia do
// relógio dos arquivos deixaria as mesmas horas com outro conteúdo.
void registrar_copia(int copia, const VersaoDaOrigem& origem) {
    if (std::max(em_ns(origem.st.st_mtim), em_ns(origem.st.st_ctim)) + 1'000'000'000 > origem.vista_ns) return;
    struct stat st {};
    if (::fstat(copia, &st) != 0) return;
    const std::string r = registro_da_copia(origem.st, st);
    (void)::fsetxattr(copia, kRegistroDaCopia, r.data(), r.size(), 0);
}

// Uma cópia ao lado (que não seja `fora`) com os mesmos bytes que `bytes` (ou, sem eles, que o
// arquivo aberto em `origem`). Com a versão da origem, a cópia registrada dela responde primeiro,
// sem leitura; a achada pelo resumo passa a levar o registro. Achada, ela passa a ser a mais nova
// (a hora de mudança sobe; o conteúdo e a hora de modificação ficam), para o limite não a tirar.
std::optional<fs::path> copia_igual(const fs::path& copia, const std::string* bytes, int origem, std::uint64_t tamanho,
                                    const fs::path& fora = {}, const VersaoDaOrigem* versao = nullptr) {
    auto abrir = [](const fs::path& p) { return Fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW)); };
    auto tornar_a_mais_nova = [](int fd) {
        struct stat st {};
        if (::fstat(fd, &st) == 0) (void)::fchmod(fd, st.st_mode & 07777);
    };
    const auto copias = copias_ao_lado(copia);
    if (versao) {
        for (const auto& c : copias) {
            if (c.tamanho != tamanho || c.caminho == fora) continue;
            Fd fd = abrir(c.caminho);
            if (fd.get() < 0 || !copia_registrada(fd.get(), *versao)) continue;
            tornar_a_mais_nova(fd.get());
            return c.caminho;
        }
    }
    if (::sodium_init() < 0) return std::nullopt;
    std::optional<Resumo> daqui;  // só calculado quando alguma cópia tem o mesmo tamanho
    for (const auto& c : copias) {
        if (c.tamanho != tamanho || c.caminho == fora) continue;
        if (!daqui) {
            daqui = bytes ? std::optional(resumo_dos_bytes(*bytes)) : resumo_do_arquivo(origem, tamanho);
            if (!daqui) return std::nullopt;
        }
        Fd fd = abrir(c.caminho);
        if (fd.get() < 0 || !mesmo_comeco(fd.get(), bytes, origem, tamanho)) continue;
        const auto dela = resumo_do_arquivo(fd.get(), tamanho);
        if (!dela || *dela != *daqui) continue;
        if (versao) registrar_copia(fd.get(), *versao);
        tornar_a_mais_nova(fd.get());
        return c.caminho;
    }
    return std::nullopt;
}

// Passou do limite: saem as cópias mais velhas, nunca a que acabou de ser feita (`manter`).
void podar_copias(const fs::path& copia, const fs::path& manter) {
    auto lista = copias_ao_lado(copia);
    std::size_t sobram = lista.size();
    for (const auto& c : lista) {
        if (sobram <= kMaximoDeCopias) break;
        if (c.caminho == manter) continue;
        if (::unlink(c.caminho.c_str()) == 0) --sobram;
    }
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
    auto lugar = nome_livre(copia, tentar);
    if (!lugar) return lugar;
    // Um arquivo igual a uma cópia já guardada não precisa de outra: a nova sai, a velha responde.
    struct stat st {};
    if (::lstat(lugar->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        Fd fd(::open(lugar->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
        if (fd.get() >= 0) {
            if (auto igual = copia_igual(copia, nullptr, fd.get(), static_cast<std::uint64_t>(st.st_size), *lugar);
                igual && ::unlink(lugar->c_str()) == 0)
                return *igual;
        }
        podar_copias(copia, *lugar);
    }
    return lugar;
}

std::expected<fs::path, std::string> copiar_de_lado(const fs::path& caminho, const std::string* bytes,
                                                    const fs::path& copia) {
    // Sem travar numa FIFO e só de um arquivo comum, aos pedaços (pode ser grande).
    Fd origem(bytes ? -1 : ::open(caminho.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    std::uint64_t tamanho = bytes ? bytes->size() : 0;
    VersaoDaOrigem versao;
    if (!bytes) {
        if (origem.get() < 0) return std::unexpected(ultimo_erro());
        versao.vista_ns = static_cast<std::int64_t>(agora_ms()) * 1'000'000;
        if (::fstat(origem.get(), &versao.st) != 0) return std::unexpected(ultimo_erro());
        if (!S_ISREG(versao.st.st_mode)) return std::unexpected(texto_do_tipo(versao.st.st_mode));
        // O tamanho de agora é o da cópia: o que outro processo ainda acrescentar fica de fora.
        tamanho = static_cast<std::uint64_t>(versao.st.st_size);
    }
    // A mesma versão já guardada (noutra execução, até): nenhuma cópia nova.
    if (auto igual = copia_igual(copia, bytes, origem.get(), tamanho, {}, bytes ? nullptr : &versao)) return *igual;
    const fs::path tmp = fs::path(copia.native() + ".tmp");
    auto criar = [&] { return ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600); };
    int aberto = criar();
    if (aberto < 0 && errno == EEXIST) {
        // Sobra de outra vez (um temporário pela metade, um link): sai do caminho sem ser seguida, e
        // o temporário nasce de novo. Uma pasta ali não é nossa e fica: a cópia não se faz.
        struct stat l {};
        if (::lstat(tmp.c_str(), &l) == 0 && S_ISDIR(l.st_mode)) return std::unexpected(texto_do_erro(EISDIR));
        if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return std::unexpected(ultimo_erro());
        aberto = criar();
    }
    if (aberto < 0) return std::unexpected(ultimo_erro());
    Fd destino(aberto);
    auto falhar = [&](std::string erro) -> std::expected<fs::path, std::string> {
        ::unlink(tmp.c_str());
        return std::unexpected(std::move(erro));
    };
    if (::fchmod(destino.get(), 0600) != 0) return falhar(ultimo_erro());
    if (bytes) {
        if (auto r = escrever_tudo(destino.get(), *bytes); !r) return falhar(r.error());
    } else {
        auto copiado = copiar_conteudo(origem.get(), destino.get(), tamanho);
        if (!copiado) return falhar(copiado.error());
        // Uma origem que encolheu no meio não é a versão vista: a cópia fica sem registro.
        if (*copiado == tamanho) registrar_copia(destino.get(), versao);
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
    podar_copias(copia, *lugar);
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
