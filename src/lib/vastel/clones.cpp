// Clones git locais sob as pastas-raiz de desenvolvimento, agrupados pela chave da url do "origin".
// Só lê o disco; o que não se lê é deixado de lado em silêncio.
#include <algorithm>
#include <string_view>
#include <system_error>

#include "comum/estado_lido.hpp"
#include "comum/formas_de_caminho.hpp"
#include "comum/pastas.hpp"
#include "comum/texto.hpp"
#include "lib/vastel/vastel.hpp"

namespace uvo::vastel {

namespace fs = std::filesystem;

namespace {

// Walks the development roots with an explicit stack, finds folders holding ".git", reads the
// origin address from the right config and groups the copies under a normalized key. The key makes
// https and ssh addresses of one repository meet, here and in the catalogue. Unreadable folders
// and files are skipped, so the result can be partial without any sign of it.
constexpr std::uint32_t profundidade_listada = 3;

// Skips hidden folders and those with usual build or dependency names, which can be huge. The
// match is exact and case-sensitive: "build" is skipped, "Build" is walked.
bool nome_pulado(std::string_view nome) {
    static constexpr std::string_view pulados[] = {"bin",    "obj",    "dist",     "build",
                                                   "target", "vendor", "AppData",  "node_modules"};
    if (nome.starts_with(".")) return true;
    return std::find(std::begin(pulados), std::end(pulados), nome) != std::end(pulados);
}

std::optional<std::string> ler_texto_utf8(const fs::path& p) {
    // Arquivo dos projetos da pessoa: sem travar numa FIFO nem ler um dispositivo.
    auto t = ler_estado(p, 1u << 20);
    if (!t || !utf8_valido(*t)) return std::nullopt;
    return std::move(*t);
}

}  // namespace

std::vector<fs::path> raizes_de_desenvolvimento(const Ambiente& amb) {
    std::vector<fs::path> r;
    // The variable replaces the default roots instead of adding to them: " /a ; ;/b" gives "/a"
    // and "/b". These are not checked for existence; a missing one simply yields nothing in
    // clones_locais.
    if (auto v = amb.texto("UVO_P3_RAIZES")) {
        std::string_view resto = *v;
        while (true) {
            auto fim = resto.find(';');
            std::string_view pedaco = aparar(resto.substr(0, fim));
            if (!pedaco.empty()) r.emplace_back(std::string(pedaco));
            if (fim == std::string_view::npos) break;
            resto.remove_prefix(fim + 1);
        }
        return r;
    }
    // HOME como está; sem ele, as raízes viram relativas à pasta atual.
    fs::path pessoal = amb.bytes("HOME").value_or("");
    const fs::path padrao[] = {
        pessoal / "DESENVOLVIMENTO", pessoal / "source" / "repos", pessoal / "Documents" / "GitHub",
        pessoal / "Projects",        pessoal / "projetos",         pessoal / "dev",
        pessoal / "code",            pessoal / "repos",
    };
    for (const auto& p : padrao) {
        std::error_code ec;
        if (fs::is_directory(p, ec)) r.push_back(p);
    }
    return r;
}

// Returns the config path and whether ".git" was a file rather than a folder, which is how a
// linked worktree looks. Its remotes live in the main repository's config, so the gitdir line has
// to be followed.
std::optional<std::pair<fs::path, bool>> pasta_git(const fs::path& pasta) {
    std::error_code ec;
    if (fs::is_directory(pasta / ".git", ec)) return std::pair{pasta / ".git" / "config", false};
    auto texto = ler_texto_utf8(pasta / ".git");
    if (!texto) return std::nullopt;
    auto t = aparar(*texto);
    if (!t.starts_with("gitdir:")) return std::nullopt;
    fs::path gitdir = std::string(aparar(t.substr(7)));
    // Relativo vale a partir da pasta do clone, como o git lê (submódulos escrevem assim).
    if (gitdir.is_relative()) gitdir = pasta / gitdir;
    fs::path comum;
    // "commondir" holds a path relative to gitdir. For "/r/.git/worktrees/x" with "../..", the
    // config is found at "/r/.git/config"; without that file the same two levels up are assumed.
    if (auto c = ler_texto_utf8(gitdir / "commondir")) comum = gitdir / std::string(aparar(*c));
    else comum = gitdir / "../..";
    return std::pair{comum / "config", true};
}

// Scans line by line and returns the first "url" inside the origin section. A later section header
// switches the flag off, so addresses of other remotes are not picked up.
std::optional<std::string> url_do_origin(const fs::path& config) {
    auto texto = ler_texto_utf8(config);
    if (!texto) return std::nullopt;
    bool no_origin = false;
    std::string_view resto = *texto;
    while (!resto.empty()) {
        auto fim = resto.find('\n');
        auto linha = aparar(resto.substr(0, fim));
        resto = fim == std::string_view::npos ? std::string_view{} : resto.substr(fim + 1);
        if (linha.starts_with("[")) {
            std::string cabeca;
            // Removing spaces makes [remote "origin"] and [ remote "origin" ] compare equal.
            for (char c : linha)
                if (c != ' ') cabeca += c;
            no_origin = cabeca == "[remote\"origin\"]";
            continue;
        }
        if (!no_origin) continue;
        auto igual = linha.find('=');
        if (igual == std::string_view::npos) continue;
        // The key must be exactly "url", which leaves "pushurl" out. Splitting at the first "="
        // keeps any later one inside the address.
        if (aparar(linha.substr(0, igual)) == "url") return std::string(aparar(linha.substr(igual + 1)));
    }
    return std::nullopt;
}

std::string normalizar_url_git(std::string_view url) {
    std::string s(aparar(url));
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view prefixo : {"https://", "http://", "ssh://", "git://"})
        if (s.starts_with(prefixo)) s.erase(0, prefixo.size());
    if (auto arroba = s.find('@'); arroba != std::string::npos) {
        auto barra = s.find('/');
        // An "@" after the first slash belongs to the path, so "host/a@b" is left intact.
        if (barra == std::string::npos || barra > arroba) s.erase(0, arroba + 1);
    }
    if (auto dois = s.find(':'); dois != std::string::npos) {
        auto barra = s.find('/');
        // A digit after the colon is read as a port, so "host:2222/x" keeps its colon.
        bool porta = dois + 1 < s.size() && s[dois + 1] >= '0' && s[dois + 1] <= '9';
        if ((barra == std::string::npos || barra > dois) && !porta) s[dois] = '/';
    }
    while (!s.empty() && s.back() == '/') s.pop_back();
    while (s.ends_with(".git")) s.resize(s.size() - 4);
    return s;
}

ClonesLocais clones_locais(const std::vector<fs::path>& raizes) {
    ClonesLocais mapa;
    std::vector<std::pair<fs::path, std::uint32_t>> pilha;
    for (const auto& r : raizes) pilha.emplace_back(r, 0);
    while (!pilha.empty()) {
        // The entry is moved out before pop_back destroys it; the pushes below may also reallocate
        // the stack.
        auto [pasta, profundidade] = std::move(pilha.back());
        pilha.pop_back();
        std::error_code ec;
        // True for both a ".git" folder and a ".git" file. A folder that has one is not searched
        // further, so clones nested inside it are not listed.
        if (!fs::exists(pasta / ".git", ec)) {
            // Roots have depth 0 and folders down to depth 3 are listed, so a clone at depth 4,
            // such as root/a/b/c/d, is still found because the ".git" test comes first.
            if (profundidade > profundidade_listada) continue;
            fs::directory_iterator it(pasta, ec), fim;
            for (; !ec && it != fim; it.increment(ec)) {
                std::error_code ec2;
                // Does not follow links, so a symbolic link to a parent folder cannot make the
                // walk go round in circles.
                auto tipo = it->symlink_status(ec2);
                if (ec2 || tipo.type() != fs::file_type::directory) continue;
                const auto nome = it->path().filename();
                if (nome_pulado(utf8_com_perdas(nome.native()))) continue;
                pilha.emplace_back(pasta / nome, profundidade + 1);
            }
            continue;
        }
        auto git = pasta_git(pasta);
        if (!git) continue;
        auto url = url_do_origin(git->first);
        if (!url) continue;
        mapa[normalizar_url_git(*url)].push_back({caixa_da_unidade(caminho_como_texto(pasta), false), git->second});
    }
    // Puts main clones before worktrees and sorts each group by path, so the order does not depend
    // on how the disk lists folders.
    for (auto& [_, lista] : mapa)
        std::stable_sort(lista.begin(), lista.end(), [](const CopiaLocal& a, const CopiaLocal& b) {
            if (a.worktree != b.worktree) return !a.worktree;
            return a.caminho < b.caminho;
        });
    return mapa;
}

ClonesLocais clones_locais() { return clones_locais(raizes_de_desenvolvimento()); }

}  // namespace uvo::vastel
