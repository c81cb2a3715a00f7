// Achar o arquivo que o agente citou: normaliza a citação, tenta o caminho absoluto, depois o
// relativo à pasta e só então procura na árvore da pasta, em largura e com limites.
#include <array>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <system_error>

#include "arquivo/arquivo.hpp"
#include "comum/texto.hpp"

namespace fs = std::filesystem;

namespace uvo::arquivo {
namespace {

// A forma normal de um caminho, só pelo texto: sem segmentos "." e sem "/" repetida. O ".." fica
// onde está: desfazê-lo pelo texto mudaria o arquivo aberto quando a pasta de antes é um link.
std::string forma_normal(std::string_view c) {
    std::string r;
    if (c.starts_with('/')) r = "/";
    std::size_t i = 0;
    while (i < c.size()) {
        std::size_t fim = c.find('/', i);
        if (fim == std::string_view::npos) fim = c.size();
        std::string_view seg = c.substr(i, fim - i);
        if (!seg.empty() && seg != ".") {
            if (!r.empty() && r.back() != '/') r += '/';
            r += seg;
        }
        i = fim + 1;
    }
    if (c.ends_with('/') && !r.empty() && r.back() != '/') r += '/';
    return r;
}

// Um arquivo existente (links seguidos) que não é pasta.
bool eh_arquivo(const std::string& caminho) {
    std::error_code ec;
    auto st = fs::status(caminho, ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

std::string juntar(const std::string& a, std::string_view b) {
    if (!b.empty() && b.front() == '/') return std::string(b);
    std::string r = a;
    if (!r.empty() && r.back() != '/') r += '/';
    r += b;
    return r;
}

bool pasta_pulada(const std::string& nome) {
    static constexpr std::array<std::string_view, 9> nomes = {
        ".git", "dist", "build", ".venv", ".next", "target", ".dart_tool", "__pycache__", "node_modules"};
    std::string baixo = minusculas(nome);
    for (auto n : nomes)
        if (baixo == n) return true;
    return false;
}

}  // namespace

std::vector<std::string> achar_caminhos(std::string_view texto, const std::optional<std::string>& pasta,
                                        unsigned prazo_ms) {
    if (texto.size() > LIMITE_TEXTO_CITADO) return {};
    // Espaço do Unicode inteiro (o sem quebra que vem colado de páginas e documentos também).
    texto = aparar(texto);
    auto aspa = [](char c) { return c == '"' || c == '\'' || c == '`'; };
    while (!texto.empty() && aspa(texto.front())) texto.remove_prefix(1);
    while (!texto.empty() && aspa(texto.back())) texto.remove_suffix(1);
    if (texto.empty()) return {};

    std::string t(texto);
    if (t.starts_with("file:///")) {
        // Neste sistema o caminho do URL começa na raiz: a barra fica.
        std::string resto = t.substr(7);
        t.clear();
        for (std::size_t i = 0; i < resto.size(); ++i) {
            if (resto.compare(i, 3, "%20") == 0) {
                t += ' ';
                i += 2;
            } else {
                t += resto[i];
            }
        }
    }
    // Citações com a barra de outro sistema valem como caminhos daqui.
    for (char& c : t)
        if (c == '\\') c = '/';
    if (t.starts_with("~/")) {
        const char* casa = std::getenv("HOME");
        t = juntar(casa ? casa : "", forma_normal(std::string_view(t).substr(2)));
    } else if (!t.starts_with("//")) {
        // "./notas.txt" vira "notas.txt": o caminho achado sai como a pessoa o escreveria. O
        // começo "//" de um caminho de rede fica como veio (a proteção de rede olha para ele).
        t = forma_normal(t);
    }

    if (rede_fora_da_pasta(t, pasta)) return {};
    if (!t.empty() && t.front() == '/') {
        if (eh_arquivo(t)) return {t};
        return {};
    }
    if (!pasta) return {};
    {
        std::error_code ec;
        if (!fs::is_directory(*pasta, ec)) return {};
    }
    std::string junto = juntar(*pasta, t);
    if (eh_arquivo(junto)) return {junto};

    std::string chave = minusculas(t);
    while (chave.starts_with("./")) chave.erase(0, 2);
    if (chave.empty() || chave.find("..") != std::string::npos) return {};
    const std::string agulha = "/" + chave;

    std::vector<std::string> achados;
    const auto inicio = std::chrono::steady_clock::now();
    const auto prazo = std::chrono::milliseconds(prazo_ms);
    std::size_t entradas = 0;
    std::deque<std::string> fila{*pasta};
    while (!fila.empty()) {
        std::string atual = std::move(fila.front());
        fila.pop_front();
        std::error_code ec;
        fs::directory_iterator it(atual, ec);
        if (ec) continue;
        for (fs::directory_iterator fim; it != fim; it.increment(ec)) {
            if (ec) break;
            if (++entradas > LIMITE_ENTRADAS_DA_BUSCA) return achados;
            if (std::chrono::steady_clock::now() - inicio > prazo) return achados;
            // O tipo vem da própria listagem; links nunca são seguidos, então nada é visitado duas vezes.
            std::error_code ec_tipo;
            auto tipo = it->symlink_status(ec_tipo).type();
            if (ec_tipo || tipo == fs::file_type::symlink) continue;
            std::string nome = it->path().filename().string();
            std::string completo = juntar(atual, nome);
            if (tipo == fs::file_type::directory) {
                if (!pasta_pulada(nome)) fila.push_back(std::move(completo));
                continue;
            }
            if (minusculas(completo).ends_with(agulha)) {
                achados.push_back(std::move(completo));
                if (achados.size() >= LIMITE_RESULTADOS_DA_BUSCA) return achados;
            }
        }
    }
    return achados;
}

}  // namespace uvo::arquivo
