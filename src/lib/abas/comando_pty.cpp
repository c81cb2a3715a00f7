// O comando de uma aba de terminal e os perfis de terminal desta máquina.
#include <fmt/format.h>

#include <array>

#include "comum/pastas.hpp"
#include "lib/abas/comando.hpp"
#include "lib/localizador/localizador.hpp"
#include "plataforma/pty.hpp"

namespace uvo::abas {

namespace fs = std::filesystem;

namespace {

struct ShellConhecido {
    std::string_view id;
    std::string_view nome;
    std::string_view rotulo;
};

// The id is also the program's file name: detectar_perfis compares it with the login shell's file
// name and looks it up in the PATH. The order of this table doesn't decide the order of the
// profiles.
constexpr std::array<ShellConhecido, 5> kShells = {{
    {"bash", "Bash", "bash"},
    {"zsh", "Zsh", "zsh"},
    {"fish", "Fish", "fish"},
    {"pwsh", "PowerShell", "pwsh"},
    {"sh", "Shell POSIX", "sh"},
}};

// The pointer goes into the constant table, so it stays valid for the whole run; an unknown name
// gives null.
const ShellConhecido* conhecido(std::string_view id) {
    for (const auto& s : kShells)
        if (s.id == id) return &s;
    return nullptr;
}

// fs::status follows links, so an sh that links to another shell counts. One execute bit of the
// three is enough, which doesn't tell whether this user is the one allowed to run it.
bool eh_programa(const fs::path& p) {
    std::error_code ec;
    auto st = fs::status(p, ec);
    if (ec || !fs::is_regular_file(st)) return false;
    using P = fs::perms;
    return (st.permissions() & (P::owner_exec | P::group_exec | P::others_exec)) != P::none;
}

PerfilTerminal perfil(const ShellConhecido& s, fs::path programa) {
    return {std::move(programa), std::string(s.id), std::string(s.nome), std::string(s.rotulo)};
}

}  // namespace

// Nothing is searched here: the two lookups run when detectar_perfis calls them.
OndeProcurarShells procurar_shells_no_sistema() {
    return {[] { return plataforma::shell_de_login(); }, [](std::string_view nome) { return localizador::achar_no_path(nome); }};
}

// The order has an effect, since montar_comando_da_aba takes the first profile by default: the
// login shell, then those found in the PATH, then sh. With login /usr/bin/zsh and just bash in the
// PATH, the list is zsh, bash, sh.
std::vector<PerfilTerminal> detectar_perfis(const OndeProcurarShells& onde) {
    std::vector<PerfilTerminal> lista;
    auto ja_tem = [&](std::string_view id) {
        for (const auto& p : lista)
            if (p.id == id) return true;
        return false;
    };
    // O shell de login conta só quando é um dos conhecidos e existe (nada de nologin nem false).
    if (onde.shell_de_login) {
        if (auto login = onde.shell_de_login()) {
            if (const auto* s = conhecido(login->filename().string()); s && eh_programa(*login))
                lista.push_back(perfil(*s, *login));
        }
    }
    for (std::string_view id : {"bash", "zsh", "fish", "pwsh"}) {
        // Keeps one profile per id, and for the login shell keeps its own path instead of the one
        // the PATH would give.
        if (ja_tem(id)) continue;
        // The result of conhecido is used without a null check, so an id added to this loop must
        // also be in kShells.
        if (auto p = onde.achar_no_path ? onde.achar_no_path(id) : std::nullopt) lista.push_back(perfil(*conhecido(id), *p));
    }
    if (!ja_tem("sh")) {
        // sh goes in even when the lookup finds nothing, which leaves at least one profile in the
        // list.
        auto p = onde.achar_no_path ? onde.achar_no_path("sh") : std::nullopt;
        lista.push_back(perfil(*conhecido("sh"), p ? *p : fs::path("/bin/sh")));
    }
    return lista;
}

JsonOrdenado perfis_de_terminal(const OndeProcurarShells& onde) {
    JsonOrdenado lista = JsonOrdenado::array();
    // The program's path stays out of the answer: the page sends back the id in the perfil field,
    // and the path is looked up again when the tab opens.
    for (const auto& p : detectar_perfis(onde)) {
        JsonOrdenado o;
        o["id"] = p.id;
        o["nome"] = p.nome;
        o["rotulo"] = p.rotulo;
        lista.push_back(std::move(o));
    }
    return lista;
}

std::string nome_pty_espera(std::uint32_t aba) { return fmt::format("pty-espera-{}", aba); }

std::expected<plataforma::Comando, std::string> montar_comando_da_aba(std::uint32_t aba, const PedidoAba& pedido,
                                                                      const std::string& pasta,
                                                                      const ponto_local::Receptor& receptor,
                                                                      const AcharFerramenta& ferramenta,
                                                                      const OndeProcurarShells& onde) {
    plataforma::Comando c;
    auto ambiente = plataforma::AmbienteDoFilho::do_processo();
    // These two types run the program's own tool, with the type as its first argument.
    if (pedido.tipo == "eco" || pedido.tipo == "ruido") {
        auto f = ferramenta ? ferramenta() : localizador::caminho_da_ferramenta();
        if (!f) return std::unexpected(f.error());
        c.programa = *f;
        c.argumentos.push_back(pedido.tipo);
        if (pedido.tipo == "ruido")
            if (auto lps = texto_do_ambiente("UVO_P3_RUIDO_LPS")) c.argumentos.push_back(*lps);
    } else if (pedido.tipo == "shell") {
        auto perfis = detectar_perfis(onde);
        if (perfis.empty()) return std::unexpected(std::string("nenhum shell encontrado nesta máquina"));
        // A profile that isn't on this machine is not an error: the first one remains. The pointer
        // goes into perfis, so that list can't change while it is in use.
        const PerfilTerminal* escolhido = &perfis.front();
        if (pedido.perfil)
            for (const auto& p : perfis)
                if (p.id == *pedido.perfil) {
                    escolhido = &p;
                    break;
                }
        c.programa = escolhido->programa;
        if (escolhido->id == "pwsh") c.argumentos.emplace_back("-NoLogo");
        // If the program was itself started from a Claude Code session, the shell would pass these
        // names on to a claude typed in it. Other CLAUDE… variables stay, unlike in a claude tab,
        // where ambiente_do_claude filters them.
        ambiente.remover_se([](std::string_view nome) {
            std::string m(nome);
            for (char& ch : m)
                if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
            return m == "CLAUDE_CODE_ENTRYPOINT" || m == "CLAUDE_CODE_SSE_PORT" || m == "CLAUDECODE";
        });
    } else if (pedido.tipo == "claude") {
        // The false asks for the terminal form, with status line and permission hook; abrir sends
        // the piped tabs down another path.
        auto cc = montar_comando_do_claude(aba, pedido, receptor, false, ferramenta);
        if (!cc) return std::unexpected(cc.error());
        c.programa = cc->programa;
        c.argumentos = cc->argumentos;
        ambiente = ambiente_do_claude(*cc, std::move(ambiente));
    } else {
        return std::unexpected(fmt::format("tipo de aba desconhecido: {}", pedido.tipo));
    }
    c.pasta = pasta;
    // Set after the branches, so that it holds for every type and wins over what the program
    // inherited, including in the environment rebuilt for claude.
    ambiente.definir("TERM", "xterm-256color");
    ambiente.definir("COLORTERM", "truecolor");
    c.ambiente = std::move(ambiente);
    return c;
}

}  // namespace uvo::abas
