/*
 * Covers the part of the shell that needs no GTK or WebKit: MIME types by extension, the life of a
 * command call and the reading of an address. A call comes out of one of two factories, its
 * handler reads it, and `responder` passes a single answer to the finalizer; the destructor takes
 * the same path when nobody answered. Text is compared by folding ASCII letters only, so no result
 * depends on the locale.
 */
#include "plataforma/casca.hpp"

#include <algorithm>
#include <array>

namespace uvo::plataforma {

namespace {

char minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string em_minusculas(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = minuscula(c);
    return r;
}

bool iguais_sem_caixa(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (minuscula(a[i]) != minuscula(b[i])) return false;
    return true;
}

}  // namespace

std::string_view tipo_mime(std::string_view caminho) {
    // The size is written out: with fewer entries than 22 the rest would be empty pairs, and a
    // name ending in a dot ("a.") would match one and get an empty type.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> tabela{{
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"woff2", "font/woff2"},
        {"woff", "font/woff"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"wasm", "application/wasm"},
        {"txt", "text/plain; charset=utf-8"},
        {"md", "text/markdown; charset=utf-8"},
        {"pdf", "application/pdf"},
    }};
    // The dot is looked for only in the last segment: "v1.2/app" gives "app", with no extension,
    // and not "2/app".
    auto barra = caminho.rfind('/');
    std::string_view nome = barra == std::string_view::npos ? caminho : caminho.substr(barra + 1);
    auto ponto = nome.rfind('.');
    if (ponto == std::string_view::npos) return "application/octet-stream";
    std::string_view ext = nome.substr(ponto + 1);
    for (const auto& [e, tipo] : tabela)
        if (iguais_sem_caixa(e, ext)) return tipo;
    return "application/octet-stream";
}

std::shared_ptr<Chamada> Chamada::com_json(std::string nome, Json argumentos, Cabecalhos cabecalhos,
                                           Finalizador finalizar) {
    // The constructor is private, so `std::make_shared` can't reach it.
    std::shared_ptr<Chamada> c(new Chamada());
    c->nome_ = std::move(nome);
    c->argumentos_ = std::move(argumentos);
    c->cabecalhos_ = std::move(cabecalhos);
    c->finalizar_ = std::move(finalizar);
    return c;
}

std::shared_ptr<Chamada> Chamada::com_bytes(std::string nome, std::string bytes, Cabecalhos cabecalhos,
                                            Finalizador finalizar) {
    std::shared_ptr<Chamada> c(new Chamada());
    c->nome_ = std::move(nome);
    // The flag, not the content, tells the two kinds apart: a call may bring zero bytes.
    c->tem_bytes_ = true;
    c->bytes_ = std::move(bytes);
    c->cabecalhos_ = std::move(cabecalhos);
    c->finalizar_ = std::move(finalizar);
    return c;
}

Chamada::~Chamada() {
    if (!respondida_.load()) responder(Resposta::de_erro("comando " + nome_ + " terminou sem resposta"));
}

std::optional<std::string_view> Chamada::cabecalho(std::string_view nome) const {
    // With repeated headers the first one wins. The view points into the call's own storage, so it
    // must not outlive the call.
    for (const auto& [n, v] : cabecalhos_)
        if (iguais_sem_caixa(n, nome)) return std::string_view(v);
    return std::nullopt;
}

bool Chamada::responder(Resposta resposta) {
    bool esperado = false;
    // When two threads answer at once, only one turns the flag from false to true; the other
    // leaves without touching `finalizar_`, which therefore needs no lock.
    if (!respondida_.compare_exchange_strong(esperado, true)) return false;
    if (finalizar_) {
        // O finalizador vai embora com a resposta: nada do pedido fica preso à chamada.
        auto f = std::move(finalizar_);
        // A moved-from `std::function` has an unspecified value, so it is emptied explicitly.
        finalizar_ = nullptr;
        f(std::move(resposta));
    }
    return true;
}

std::optional<Endereco> ler_endereco(std::string_view texto) {
    // esquema ":" [ "//" autoridade ] resto
    std::size_t i = 0;
    if (texto.empty() || !((texto[0] >= 'a' && texto[0] <= 'z') || (texto[0] >= 'A' && texto[0] <= 'Z')))
        return std::nullopt;
    while (i < texto.size()) {
        char c = texto[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '-' || c == '.';
        if (!ok) break;
        ++i;
    }
    if (i >= texto.size() || texto[i] != ':') return std::nullopt;
    Endereco e;
    e.esquema = em_minusculas(texto.substr(0, i));
    e.texto = std::string(texto);
    std::string_view resto = texto.substr(i + 1);
    if (resto.starts_with("//")) {
        std::string_view aut = resto.substr(2);
        // The cut comes before the search for '@', so one in the path can't move the host: in
        // "a\@b" the host is "a", not "b".
        auto fim = aut.find_first_of("/?#\\");
        if (fim != std::string_view::npos) aut = aut.substr(0, fim);
        auto arroba = aut.rfind('@');
        if (arroba != std::string_view::npos) aut = aut.substr(arroba + 1);
        std::string_view host = aut;
        if (host.starts_with('[')) {
            // The colons inside an IPv6 literal are not a port separator: "[::1]:80" becomes
            // "[::1]", brackets kept.
            auto fecha = host.find(']');
            host = fecha == std::string_view::npos ? host : host.substr(0, fecha + 1);
        } else {
            auto dois = host.rfind(':');
            if (dois != std::string_view::npos) host = host.substr(0, dois);
        }
        e.host = em_minusculas(host);
    }
    return e;
}

}  // namespace uvo::plataforma
