// Artefatos do Vastel: um artefato (metadados e HTML) e a lista de um projeto pela ferramenta
// `artifact_list`, tentando cada token guardado até um servir.
#include "lib/contas/contas.hpp"
#include "lib/vastel/interno.hpp"
#include "segredo/cofre.hpp"

namespace uvo::vastel {

namespace {

// Fetches one artifact or lists a project's artifacts, turning the service's replies into the JSON
// shape the interface uses. Both tasks check their slug, collect the stored tokens and try them in
// order, but they differ on failure: reading one artifact moves to the next token just on a 401 or
// 403, while the listing moves on after any error. Missing optional fields get defaults, so an
// incomplete reply still gives a usable object.
constexpr std::string_view sem_login =
    "o UVO não entrou no Vastel: entre em Configurações \xE2\x86\x92 Vastel para ver artefatos aqui";

std::vector<std::string> candidatos() {
    const auto contas = contas::listar_contas();
    return segredo::tokens_do_vastel(contas);
}

// Inteiro JSON de 0 ao maior u64, sem fração nem expoente.
std::optional<std::uint64_t> inteiro_nao_negativo(const Json& v, std::string_view chave) {
    // Covers callers that pass whatever came back, including the null that pedir_ao_vastel returns
    // for a successful reply that is not JSON.
    if (!v.is_object()) return std::nullopt;
    auto it = v.find(chave);
    if (it == v.end() || !it->is_number_integer()) return std::nullopt;
    // Unsigned values are taken before the signed read: 18446744073709551615 read as int64 would
    // become -1 and be dropped by the test below.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    auto i = it->get<std::int64_t>();
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
}

// Takes two requests with the same token: the first gives title and url, the second the HTML and
// its version. Either failure keeps its HTTP status, which tarefa_artefato needs to decide whether
// another token is worth trying.
std::expected<JsonOrdenado, interno::FalhaDoVastel> ler_artefato(const Ajustes& aj, const std::string& token,
                                                                 const std::string& slug) {
    auto meta = interno::pedir_ao_vastel(aj, "/v1/artifacts/" + slug, token);
    if (!meta) return std::unexpected(meta.error());
    auto html = interno::pedir_ao_vastel(aj, "/v1/artifacts/" + slug + "/html", token);
    if (!html) return std::unexpected(html.error());
    auto texto = interno::texto_do_membro(*html, "html");
    // Status 200 marks this as a bad reply and not a refusal, so the caller stops here instead of
    // trying the next token.
    if (!texto) return std::unexpected(interno::FalhaDoVastel{200, "o Vastel não mandou o HTML"});
    JsonOrdenado o = JsonOrdenado::object();
    o["slug"] = slug;
    o["versao"] = inteiro_nao_negativo(*html, "version").value_or(0);
    o["titulo"] = interno::texto_do_membro(*meta, "title").value_or(slug);
    o["url"] = interno::texto_do_membro(*meta, "url").value_or("");
    o["html"] = std::move(*texto);
    return o;
}

std::optional<JsonOrdenado> artefato_da_lista(const Json& e) {
    auto slug = interno::texto_do_membro(e, "slug");
    // The slug is the one required field; an entry without it is left out of the list, and the
    // title falls back to it.
    if (!slug) return std::nullopt;
    JsonOrdenado o = JsonOrdenado::object();
    o["slug"] = *slug;
    o["titulo"] = interno::texto_do_membro(e, "title").value_or(*slug);
    o["descricao"] = interno::texto_do_membro(e, "description").value_or("");
    auto versao = inteiro_nao_negativo(e, "version");
    // Looks at "currentVersion" when "version" is absent or not a non-negative integer; a
    // "version" of 0 counts as present and is kept.
    if (!versao) versao = inteiro_nao_negativo(e, "currentVersion");
    o["versao"] = versao.value_or(0);
    o["atualizadoEm"] = interno::texto_do_membro(e, "updatedAt").value_or("");
    o["url"] = interno::texto_do_membro(e, "url").value_or("");
    return o;
}

}  // namespace

// The slug goes into the request path unescaped, so this narrow alphabet is what keeps "/", "?" or
// ".." from changing the address. "meu-painel-2" passes; "Meu/Painel" and a text of 121 characters
// do not.
bool slug_valido(std::string_view slug) {
    if (slug.empty() || slug.size() > 120) return false;
    for (char c : slug)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

std::expected<JsonOrdenado, std::string> tarefa_artefato(const Ajustes& aj, std::string_view slug_sv) {
    const std::string slug(slug_sv);
    if (!slug_valido(slug)) return std::unexpected(std::string("endereço de artefato inválido"));
    auto tokens = candidatos();
    if (tokens.empty()) return std::unexpected(std::string(sem_login));
    std::string recusa;
    for (const auto& token : tokens) {
        auto r = ler_artefato(aj, token, slug);
        if (r) return std::move(*r);
        // Another token can help only when this one was refused; a 404 or a network failure
        // (status 0) ends the search with its own message.
        if (r.error().status != 401 && r.error().status != 403) return std::unexpected(r.error().mensagem);
        recusa = r.error().mensagem;
    }
    // Reached only when every token got 401 or 403; the text carries the last refusal.
    return std::unexpected("o token do UVO não lê artefatos (" + recusa +
                           "). Em Configurações \xE2\x86\x92 Vastel, saia e entre de novo: o token novo lê artefatos.");
}

JsonOrdenado artefatos_da_resposta(const Json& resultado) {
    JsonOrdenado lista = JsonOrdenado::array();
    // Points into the caller's value to avoid a copy. Both a bare array and {"artifacts": [...]}
    // are accepted; any other shape gives an empty list, not an error.
    const Json* entradas = nullptr;
    if (resultado.is_array()) entradas = &resultado;
    else if (resultado.is_object())
        if (auto it = resultado.find("artifacts"); it != resultado.end() && it->is_array()) entradas = &*it;
    if (!entradas) return lista;
    for (const auto& e : *entradas)
        if (auto a = artefato_da_lista(e)) lista.push_back(std::move(*a));
    return lista;
}

std::expected<JsonOrdenado, std::string> tarefa_artefatos_do_vastel(const Ajustes& aj,
                                                                    const std::optional<std::string>& projeto) {
    Json argumentos = Json::object();
    if (projeto) {
        if (!slug_valido(*projeto)) return std::unexpected(std::string("projeto inválido"));
        argumentos["project"] = *projeto;
    }
    auto tokens = candidatos();
    if (tokens.empty()) return std::unexpected(std::string(sem_login));
    std::string ultimo;
    for (const auto& token : tokens) {
        auto r = chamar_ferramenta_mcp(aj, token, "artifact_list", argumentos);
        if (r) return artefatos_da_resposta(*r);
        ultimo = r.error();
    }
    // The token list is not empty here, so this holds the error of the last token tried.
    return std::unexpected(ultimo);
}

}  // namespace uvo::vastel
