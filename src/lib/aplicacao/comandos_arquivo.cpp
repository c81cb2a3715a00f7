/*
 * Serves the page's file viewer: showing a file, sending its bytes, finding paths in a text and
 * revealing a file in its folder. The first two share ler_args, so the same arguments are read
 * identically for both, and differ in the reply: JSON for one, raw bytes for the other. Revealing
 * is the only one that uses the application state, for its revelador.
 */
#include "lib/aplicacao/comandos_arquivo.hpp"

#include "arquivo/arquivo.hpp"
#include "comum/texto.hpp"
#include "lib/aplicacao/argumentos.hpp"

namespace uvo::aplicacao {

namespace {

struct ArgsDoArquivo {
    std::string caminho;
    std::optional<std::string> pasta;
    bool escolhido = false;
};

std::expected<ArgsDoArquivo, std::string> ler_args(const plataforma::Chamada& c) {
    Argumentos a(c);
    auto caminho = a.texto("caminho");
    if (!caminho) return std::unexpected(caminho.error());
    auto pasta = a.texto_opcional("pasta");
    if (!pasta) return std::unexpected(pasta.error());
    auto escolhido = a.booleano_opcional("escolhido");
    if (!escolhido) return std::unexpected(escolhido.error());
    // An absent `escolhido` counts as false, so the page must send true explicitly. An absent
    // `pasta` stays an empty optional instead of becoming an empty string.
    return ArgsDoArquivo{std::move(*caminho), std::move(*pasta), escolhido->value_or(false)};
}

}  // namespace

Resultado cmd_ver_arquivo(Aplicacao&, const plataforma::Chamada& c) {
    auto a = ler_args(c);
    if (!a) return std::unexpected(a.error());
    auto v = arquivo::tarefa_ver_arquivo(a->caminho, a->pasta, a->escolhido);
    if (!v) return std::unexpected(v.error());
    return plataforma::Resposta::de_json(arquivo::visualizacao_em_json(*v));
}

Resultado cmd_bytes_do_arquivo(Aplicacao&, const plataforma::Chamada& c) {
    auto a = ler_args(c);
    if (!a) return std::unexpected(a.error());
    auto b = arquivo::tarefa_bytes_do_arquivo(a->caminho, a->pasta, a->escolhido);
    if (!b) return std::unexpected(b.error());
    // Moved so that the file's content is not copied again; `b` is not used afterwards.
    return plataforma::Resposta::de_bytes(std::move(*b));
}

Resultado cmd_achar_arquivo(Aplicacao&, const plataforma::Chamada& c) {
    Argumentos a(c);
    auto texto = a.texto("texto");
    if (!texto) return std::unexpected(texto.error());
    auto pasta = a.texto_opcional("pasta");
    if (!pasta) return std::unexpected(pasta.error());
    Json lista = Json::array();
    // Linux file names are bytes that need not be valid UTF-8, while JSON text must be, so each
    // path is converted before it is added. When nothing is found the reply is an empty array, not
    // an error.
    for (const auto& p : arquivo::achar_caminhos(*texto, *pasta)) lista.push_back(utf8_com_perdas(p));
    return valor(lista);
}

Resultado cmd_mostrar_na_pasta(Aplicacao& app, const plataforma::Chamada& c) {
    Argumentos a(c);
    auto caminho = a.texto("caminho");
    if (!caminho) return std::unexpected(caminho.error());
    if (auto r = arquivo::mostrar_na_pasta(*caminho, app.revelador); !r) return std::unexpected(r.error());
    return nulo();
}

}  // namespace uvo::aplicacao
