// Proteção de caminhos: recusas feitas só pelo texto do caminho, mais a resolução final de links
// para achar arquivos de credenciais com outro nome.
#include <array>

#include "arquivo/arquivo.hpp"
#include "comum/texto.hpp"
#include "plataforma/arquivo_lido.hpp"

namespace uvo::arquivo {
namespace {

bool separador(char c) { return c == '/' || c == '\\'; }
bool letra_ascii(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Fim de um nome a partir de `de`: o próximo separador (só '\' no literal) ou o fim.
std::size_t fim_do_nome(std::string_view s, std::size_t de, bool so_barra_invertida) {
    while (de < s.size() && !(so_barra_invertida ? s[de] == '\\' : separador(s[de]))) ++de;
    return de;
}

}  // namespace

std::optional<std::string> prefixo_de_rede(std::string_view c) {
    if (c.size() >= 2 && separador(c[0]) && separador(c[1])) {
        if (c.substr(0, 4) == "\\\\?\\") {
            std::string_view resto = c.substr(4);
            if (resto.size() >= 4 && resto.substr(0, 3) == "UNC" && separador(resto[3])) {
                std::size_t fim_servidor = fim_do_nome(c, 8, true);
                std::size_t fim = fim_servidor;
                if (fim_servidor < c.size()) fim = fim_do_nome(c, fim_servidor + 1, true);
                return minusculas(c.substr(0, fim));
            }
            if (resto.size() >= 2 && letra_ascii(resto[0]) && resto[1] == ':' &&
                (resto.size() == 2 || resto[2] == '\\'))
                return std::nullopt;
            return std::string();
        }
        if (c.size() >= 4 && c[2] == '.' && separador(c[3])) return std::string();
        std::size_t fim_servidor = fim_do_nome(c, 2, false);
        if (fim_servidor == 2 || fim_servidor >= c.size()) return std::nullopt;
        std::size_t fim = fim_do_nome(c, fim_servidor + 1, false);
        if (fim == fim_servidor + 1) return std::nullopt;
        return minusculas(c.substr(0, fim));
    }
    return std::nullopt;
}

bool rede_fora_da_pasta(std::string_view caminho, const std::optional<std::string>& pasta) {
    auto p = prefixo_de_rede(caminho);
    if (!p) return false;
    if (p->empty()) return true;
    if (!pasta) return true;
    auto q = prefixo_de_rede(*pasta);
    if (!q) return true;
    return *p != *q;
}

bool nome_guarda_tokens(std::string_view c) {
    // Pula o prefixo (unidade ou compartilhamento) para não confundi-lo com o nome.
    std::size_t inicio = 0;
    if (c.size() >= 2 && letra_ascii(c[0]) && c[1] == ':') inicio = 2;
    std::string_view nome;
    std::size_t fim = c.size();
    while (fim > inicio) {
        while (fim > inicio && separador(c[fim - 1])) --fim;
        std::size_t ini = fim;
        while (ini > inicio && !separador(c[ini - 1])) --ini;
        std::string_view componente = c.substr(ini, fim - ini);
        if (componente == ".") {
            fim = ini;
            continue;
        }
        if (componente == "..") return false;
        nome = componente;
        break;
    }
    while (!nome.empty() && (nome.back() == '.' || nome.back() == ' ')) nome.remove_suffix(1);
    if (nome.empty()) return false;
    static constexpr std::array<std::string_view, 5> nomes = {".netrc", "_netrc", ".claude.json", ".git-credentials",
                                                              ".credentials.json"};
    std::string baixo = minusculas(nome);
    for (auto n : nomes)
        if (baixo == n) return true;
    return false;
}

bool nomeia_fluxo_windows(std::string_view caminho) {
    std::string_view v = caminho;
    if (v.substr(0, 4) == "\\\\?\\" || v.substr(0, 4) == "\\\\.\\") v.remove_prefix(4);
    if (v.size() >= 2 && letra_ascii(v[0]) && v[1] == ':') v.remove_prefix(2);
    return v.find(':') != std::string_view::npos;
}

bool forma_windows(std::string_view c) {
    if (c.size() >= 2 && c[0] == '\\' && c[1] == '\\') return true;
    return c.size() >= 2 && letra_ascii(c[0]) && c[1] == ':' && (c.size() == 2 || separador(c[2]));
}

bool arquivo_guarda_tokens(std::string_view caminho) {
    // Fluxos de arquivo só existem no Windows: num caminho deste sistema ':' é um caractere
    // comum do nome ("proj/b:c.txt").
    if (forma_windows(caminho) && nomeia_fluxo_windows(caminho)) return true;
    if (nome_guarda_tokens(caminho)) return true;
    auto final = plataforma::caminho_final(std::string(caminho));
    if (!final) return false;
    return nome_guarda_tokens(final->string());
}

}  // namespace uvo::arquivo
