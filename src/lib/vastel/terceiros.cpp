// Conectores de outros provedores que o Vastel guarda para uma conta, pedidos com o token do
// conector dela.
#include "lib/vastel/interno.hpp"
#include "segredo/cofre.hpp"

namespace uvo::vastel {

// Gives the same seven keys whatever comes in: a missing member, or a record that isn't an object,
// turns into null, so whoever reads the list can count on the keys being there.
Json conector_terceiro(const Json& registro) {
    auto membro = [&](std::string_view chave) -> Json {
        if (!registro.is_object()) return nullptr;
        auto it = registro.find(chave);
        return it == registro.end() ? Json(nullptr) : *it;
    };
    Json o = Json::object();
    o["autenticacao"] = membro("authKind");
    o["conectado"] = membro("oauthConnected");
    o["ferramentas"] = membro("toolCount");
    o["habilitado"] = membro("enabled");
    o["nome"] = membro("name");
    o["slug"] = membro("slug");
    o["ultimoErro"] = membro("lastError");
    return o;
}

std::expected<Json, std::string> conectores_terceiros_da_conta(const Ajustes& aj, std::string_view conta) {
    auto guardado = segredo::ler_do_cofre(segredo::alvo_do_conector(conta));
    // Without a stored token there is nothing to authenticate with, so it stops before any
    // request.
    if (!guardado) return std::unexpected(std::string("ligue o conector do Vastel nesta conta para ver os de terceiros"));
    auto p = interno::pedido_para("GET", url_da_api() + "/v1/mcp/servers", std::string_view(guardado->segredo));
    auto r = interno::enviar(aj, p);
    if (!r) return std::unexpected("não deu para falar com o Vastel: " + r.error());
    auto lido = interno::json_da_resposta(*r);
    // The body is read before the status is looked at, because a refusal may explain itself in
    // "error". A body that isn't usable JSON becomes null and is no failure by itself.
    Json v = lido ? std::move(*lido) : Json(nullptr);
    if (r->status == 401 || r->status == 403) {
        std::string texto = "sem permissão no Vastel para os conectores de terceiros";
        if (auto e = interno::texto_do_membro(v, "error")) texto += " (" + *e + ")";
        return std::unexpected(texto);
    }
    // A success whose body isn't an array gives an empty list, not an error. Any status outside
    // 2xx, 401 and 403 ends in the last return with just its number.
    if (r->status >= 200 && r->status <= 299) {
        Json lista = Json::array();
        if (v.is_array())
            for (const auto& item : v) lista.push_back(conector_terceiro(item));
        return lista;
    }
    return std::unexpected("o Vastel respondeu " + std::to_string(r->status));
}

}  // namespace uvo::vastel
