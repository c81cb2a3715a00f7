/*
 * Looks on disk and in the environment for the external programs and returns a path, or an empty
 * or error result when the search fails. The fixed folder, the PATH walk, the extension scan and
 * the companion tool share one executable test, so a file without an execute bit is passed over
 * and the search goes on. The value of UVO_P3_CLAUDE skips that test and ends the search at once.
 */
#include "lib/localizador/localizador.hpp"

#include <cstdint>
#include <vector>

#include "comum/pastas.hpp"
#include "comum/texto.hpp"
#include "plataforma/processo.hpp"

namespace uvo::localizador {

namespace fs = std::filesystem;

namespace {

// Arquivo de verdade (links seguidos), não pasta, com algum bit de execução: o mesmo que o
// exec aceitaria, para não escolher um `claude` que depois não roda.
bool eh_executavel(const fs::path& p) {
    std::error_code ec;
    auto st = fs::status(p, ec);
    if (ec || !fs::exists(st) || fs::is_directory(st)) return false;
    using P = fs::perms;
    // One bit of the three is enough: mode 0744 passes, 0644 does not.
    return (st.permissions() & (P::owner_exec | P::group_exec | P::others_exec)) != P::none;
}

// Parte de versão: decimal de 32 bits sem sinal, com '+' opcional na frente.
std::optional<std::uint32_t> numero_da_versao(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    // 64 bits leave room for the step that overflows: v is at most 4294967295 before it, so v * 10
    // + 9 still fits and "4294967296" is refused instead of wrapping.
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

std::optional<std::vector<std::uint32_t>> versao_da_extensao(std::string_view nome) {
    constexpr std::string_view prefixo = "anthropic.claude-code-";
    if (!nome.starts_with(prefixo)) return std::nullopt;
    std::string_view v = nome.substr(prefixo.size());
    // Cuts the suffix after the version: "1.0.12-linux-x64" becomes "1.0.12", which the loop turns
    // into {1, 0, 12}.
    if (auto h = v.find('-'); h != std::string_view::npos) v = v.substr(0, h);
    std::vector<std::uint32_t> partes;
    for (;;) {
        auto p = v.find('.');
        // Without a dot, p is npos and substr takes the whole rest. An empty part, as in "1..2" or
        // "1.", rejects the name.
        auto n = numero_da_versao(v.substr(0, p));
        if (!n) return std::nullopt;
        partes.push_back(*n);
        if (p == std::string_view::npos) break;
        v.remove_prefix(p + 1);
    }
    return partes;
}

}  // namespace

std::optional<fs::path> achar_claude_no_vscode(const fs::path& pessoal) {
    std::error_code ec;
    fs::directory_iterator it(pessoal / ".vscode" / "extensions", ec);
    if (ec) return std::nullopt;
    std::optional<std::pair<std::vector<std::uint32_t>, fs::path>> melhor;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A read error midway ends the scan but keeps the best candidate found so far.
        if (ec) break;
        const std::string nome = it->path().filename().string();
        if (!utf8_valido(nome)) continue;
        auto versao = versao_da_extensao(nome);
        if (!versao) continue;
        fs::path candidato = it->path() / "resources" / "native-binary" / "claude";
        // Tested before the versions are compared, so a newer extension without a usable binary
        // does not hide an older one that has it.
        if (!eh_executavel(candidato)) continue;
        // Vectors compare number by number, so {1, 0, 12} beats {1, 0, 9}, which a text comparison
        // would get wrong. Equal versions are settled by the greater path, so the result does not
        // depend on directory order.
        if (!melhor || *versao > melhor->first || (*versao == melhor->first && candidato > melhor->second))
            melhor = std::pair{std::move(*versao), std::move(candidato)};
    }
    if (!melhor) return std::nullopt;
    return melhor->second;
}

std::optional<fs::path> achar_no_path(std::string_view nome) {
    auto path = bytes_do_ambiente("PATH");
    if (!path) return std::nullopt;
    std::string_view resto = *path;
    for (;;) {
        auto i = resto.find(':');
        std::string_view pasta = resto.substr(0, i);
        // Entrada vazia é a pasta atual, como no shell.
        fs::path candidato = pasta.empty() ? fs::path(nome) : fs::path(pasta) / nome;
        if (eh_executavel(candidato)) return candidato;
        // Leaves only after the last piece was tried: "/a::/b" tries /a, the current folder and
        // /b.
        if (i == std::string_view::npos) break;
        resto.remove_prefix(i + 1);
    }
    return std::nullopt;
}

std::optional<fs::path> achar_claude() {
    if (auto v = bytes_do_ambiente("UVO_P3_CLAUDE")) return fs::path(*v);
    const fs::path pessoal = pasta_pessoal();
    if (fs::path local = pessoal / ".local" / "bin" / "claude"; eh_executavel(local)) return local;
    if (auto p = achar_no_path("claude")) return p;
    return achar_claude_no_vscode(pessoal);
}

std::expected<fs::path, std::string> ferramenta_ao_lado_de(const fs::path& programa) {
    // For /opt/uvo/uvo this gives /opt/uvo/uvo-p3-ferramenta. A bare program name has an empty
    // parent, so the result is relative to the current folder.
    fs::path ferramenta = programa.parent_path() / "uvo-p3-ferramenta";
    if (eh_executavel(ferramenta)) return ferramenta;
    return std::unexpected(caminho_como_texto(ferramenta) + " não existe: compile com `scripts/compilar`");
}

std::expected<fs::path, std::string> caminho_da_ferramenta() {
    auto programa = plataforma::caminho_do_programa();
    if (!programa) return std::unexpected(programa.error());
    return ferramenta_ao_lado_de(*programa);
}

}  // namespace uvo::localizador
