/*
 * Works out where the program keeps its files from environment variables, with fallbacks, and
 * creates or checks the private working folder. The functions taking an `Ambiente` hold the logic,
 * and the overloads without it mostly pass in the process environment.
 * `texto_da_pasta_de_trabalho` builds the working path as plain text, the `caminho_` functions
 * wrap it, and `pasta_de_trabalho` hands it out only once `garantir_pasta_privada` has accepted
 * it. The data and configuration folders are only computed here, neither created nor checked.
 */
#include "comum/pastas.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "comum/erro.hpp"
#include "comum/texto.hpp"

namespace uvo {

namespace fs = std::filesystem;

namespace {

// Variável que só vale quando é um caminho absoluto (as regras do XDG ignoram as relativas).
std::optional<fs::path> absoluta(const Ambiente& amb, std::string_view nome) {
    auto v = amb.bytes(nome);
    if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
    return fs::path(*v);
}

fs::path pessoal_do_passwd() {
    // sysconf may return -1 when the system gives no limit, so a fixed size stands in for it.
    long tam = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(tam > 0 ? static_cast<std::size_t>(tam) : 16384);
    passwd pw{};
    passwd* res = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, and only a null `res` tells that case
    // apart. `pw_dir` points into `buf`, so the path must be built before this function returns.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) != 0 || !res || !res->pw_dir) return {};
    return fs::path(res->pw_dir);
}

}  // namespace

fs::path pasta_pessoal(const Ambiente& amb) {
    auto home = amb.bytes("HOME");
    if (home && !home->empty()) return fs::path(*home);
    return pessoal_do_passwd();
}
fs::path pasta_pessoal() { return pasta_pessoal(Ambiente::do_processo()); }

std::string texto_da_pasta_de_trabalho(std::optional<std::string_view> xdg_runtime_dir,
                                       std::optional<std::string_view> tmpdir) {
    // Só valem caminhos absolutos (as regras do XDG ignoram os relativos). A barra entra como no
    // operador / de std::filesystem::path: só quando a base não termina nela.
    auto valida = [](std::optional<std::string_view> v) { return v && !v->empty() && v->front() == '/'; };
    std::string r;
    std::string_view nome;
    // Declared outside the branch because `nome` is only a view of it and is still read after the
    // branch ends.
    std::string com_uid;
    if (valida(xdg_runtime_dir)) {
        r = *xdg_runtime_dir;
        nome = "uvo-p3";
    } else {
        // The fallback base may be shared between users, so the uid goes into the name. With no
        // runtime folder, TMPDIR "/var/tmp/" and uid 1000, the result is "/var/tmp/uvo-p3-1000".
        // `r` is never empty here, which `r.back()` below relies on.
        r = valida(tmpdir) ? *tmpdir : std::string_view("/tmp");
        com_uid = "uvo-p3-" + std::to_string(static_cast<unsigned long>(getuid()));
        nome = com_uid;
    }
    if (r.back() != '/') r += '/';
    r += nome;
    return r;
}

std::string texto_da_pasta_de_trabalho() {
    auto variavel = [](const char* nome) -> std::optional<std::string_view> {
        const char* v = std::getenv(nome);
        if (!v) return std::nullopt;
        return std::string_view(v);
    };
    return texto_da_pasta_de_trabalho(variavel("XDG_RUNTIME_DIR"), variavel("TMPDIR"));
}

fs::path caminho_da_pasta_de_trabalho(const Ambiente& amb) {
    auto run = amb.bytes("XDG_RUNTIME_DIR");
    auto tmp = amb.bytes("TMPDIR");
    // The views point into `run` and `tmp`, which must outlive this call.
    return fs::path(texto_da_pasta_de_trabalho(run ? std::optional<std::string_view>(*run) : std::nullopt,
                                               tmp ? std::optional<std::string_view>(*tmp) : std::nullopt));
}
fs::path caminho_da_pasta_de_trabalho() { return fs::path(texto_da_pasta_de_trabalho()); }

// The steps go from creation to opening to checks on the open descriptor. A folder that already
// exists is not an error, but it passes the same checks as a new one, and its mode is never
// corrected, only refused.
std::expected<void, std::string> garantir_pasta_privada(const fs::path& pasta) {
    const std::string nome = caminho_como_texto(pasta);
    if (mkdir(pasta.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(fmt::format("não foi possível criar a pasta {}: {}", nome, ultimo_erro()));
    // Abre sem seguir link e confere o que foi aberto: nada de conferir um caminho e usar outro.
    int fd = open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Kept at once, since building the message could change errno.
        int e = errno;
        if (e == ELOOP || e == ENOTDIR)
            return std::unexpected(fmt::format("a pasta {} não é uma pasta de verdade (é um link ou um arquivo)", nome));
        return std::unexpected(fmt::format("não foi possível abrir a pasta {}: {}", nome, texto_do_erro(e)));
    }
    struct stat st {};
    int r = fstat(fd, &st);
    // Saved before `close`, which may overwrite the errno left by fstat.
    int e = errno;
    close(fd);
    if (r != 0) return std::unexpected(fmt::format("não foi possível ler a pasta {}: {}", nome, texto_do_erro(e)));
    if (!S_ISDIR(st.st_mode))
        return std::unexpected(fmt::format("a pasta {} não é uma pasta de verdade (é um link ou um arquivo)", nome));
    if (st.st_uid != getuid())
        return std::unexpected(fmt::format("a pasta {} pertence a outro usuário (uid {})", nome,
                                           static_cast<unsigned long>(st.st_uid)));
    // Any permission bit for group or others refuses the folder: 0750 & 077 gives 050, so it fails
    // and the message shows 750, while 0700 passes.
    if ((st.st_mode & 077) != 0)
        return std::unexpected(fmt::format("a pasta {} está aberta a outros usuários (modo {:o})", nome,
                                           static_cast<unsigned>(st.st_mode & 07777)));
    return {};
}

std::expected<fs::path, std::string> pasta_de_trabalho(const Ambiente& amb) {
    fs::path p = caminho_da_pasta_de_trabalho(amb);
    if (auto r = garantir_pasta_privada(p); !r) return std::unexpected(r.error());
    return p;
}
std::expected<fs::path, std::string> pasta_de_trabalho() { return pasta_de_trabalho(Ambiente::do_processo()); }

fs::path pasta_de_dados(const Ambiente& amb) {
    if (auto d = absoluta(amb, "XDG_DATA_HOME")) return *d / "uvo-p3";
    return pasta_pessoal(amb) / ".local" / "share" / "uvo-p3";
}
fs::path pasta_de_dados() { return pasta_de_dados(Ambiente::do_processo()); }

fs::path pasta_de_configuracao(const Ambiente& amb) {
    if (auto d = absoluta(amb, "XDG_CONFIG_HOME")) return *d / "uvo-p3";
    return pasta_pessoal(amb) / ".config" / "uvo-p3";
}
fs::path pasta_de_configuracao() { return pasta_de_configuracao(Ambiente::do_processo()); }

std::optional<std::string> bytes_do_ambiente(const char* nome) { return Ambiente::do_processo().bytes(nome); }
std::optional<std::string> texto_do_ambiente(const char* nome) { return Ambiente::do_processo().texto(nome); }

std::string caminho_como_texto(const fs::path& caminho) { return utf8_com_perdas(caminho.native()); }

std::expected<std::string, std::string> citar_para_o_shell(const std::filesystem::path& caminho) {
    const std::string& bytes = caminho.native();
    // Quotes alone would keep control bytes literal, but a newline or invalid UTF-8 is refused
    // rather than quoted. The loop reads unsigned bytes so that those from 0x80 up are not taken
    // as negative and below 0x20.
    bool seguro = utf8_valido(bytes);
    for (unsigned char c : bytes)
        if (c < 0x20 || c == 0x7F) seguro = false;
    if (!seguro)
        return std::unexpected(
            fmt::format("o caminho da ferramenta não pode ir num comando do shell: {}", caminho_como_texto(caminho)));
    std::string citado = "'";
    for (char c : bytes) {
        // Nothing can be escaped inside single quotes, so each one closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        if (c == '\'') citado += "'\\''";
        else citado += c;
    }
    citado += '\'';
    return citado;
}

}  // namespace uvo
