// Chamada de uma ferramenta do MCP do Vastel: um `tools/call` JSON-RPC sem estado, num POST só,
// respondido em JSON puro ou num fluxo de eventos (vale a última linha "data:").
#include "comum/texto.hpp"
#include "lib/vastel/interno.hpp"

namespace uvo::vastel {

std::string texto_json_do_mcp(std::string_view corpo) {
    // Only a leading '{' takes the short way; a body that opens with '[' goes through the line
    // scan, as an event stream does.
    auto primeiro = corpo.find_first_not_of(" \t\r\n");
    if (primeiro != std::string_view::npos && corpo[primeiro] == '{') return std::string(corpo);
    std::string_view ultimo;
    bool achou = false;
    std::string_view resto = corpo;
    while (!resto.empty()) {
        auto fim = resto.find('\n');
        auto linha = resto.substr(0, fim);
        // The last line may have no '\n'. Then fim is npos, npos + 1 wraps to 0 and substr(0)
        // would give the same text back, so the rest is emptied by hand to end the loop.
        resto = fim == std::string_view::npos ? std::string_view{} : resto.substr(fim + 1);
        if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
        if (linha.starts_with("data:")) {
            // Each match replaces the one before: "data: 1\r\ndata: 2\r\n" leaves " 2" here,
            // trimmed to "2" on return. The view points into corpo; nothing is copied until then.
            ultimo = linha.substr(5);
            achou = true;
        }
    }
    if (!achou) return {};
    return std::string(aparar(ultimo));
}

std::expected<Json, std::string> chamar_ferramenta_mcp(const Ajustes& aj, std::string_view token,
                                                       std::string_view ferramenta, Json argumentos) {
    Json corpo = Json::object();
    corpo["id"] = 1;
    corpo["jsonrpc"] = "2.0";
    corpo["method"] = "tools/call";
    corpo["params"] = Json{{"arguments", std::move(argumentos)}, {"name", std::string(ferramenta)}};

    auto p = interno::pedido_para("POST", endereco_do_mcp(), token);
    interno::com_corpo_json(p, corpo);
    p.cabecalhos.emplace_back("Accept", "application/json, text/event-stream");
    p.modo_falha = true;
    auto r = interno::enviar(aj, p);
    if (!r) return std::unexpected("vastel-api: " + r.error());
    if (r->erro_de_leitura) return std::unexpected("vastel-api: " + *r->erro_de_leitura);

    std::string tipo = r->tipo;
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
    // Lower case lets "Text/Event-Stream" match below.
    for (auto& ch : tipo) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string corpo_texto;
    // Invalid bytes are put up with in text/ types alone, event streams included; in any other
    // type they end the call.
    if (tipo.starts_with("text/")) corpo_texto = utf8_com_perdas(r->corpo);
    else if (!utf8_valido(r->corpo)) return std::unexpected(std::string("vastel-api: o corpo da resposta não é UTF-8 válido"));
    else corpo_texto = std::move(r->corpo);

    auto resposta = ler_json(texto_json_do_mcp(corpo_texto));
    if (!resposta) return std::unexpected("resposta inesperada da vastel-api: " + resposta.error());
    if (resposta->is_object())
        if (auto e = resposta->find("error"); e != resposta->end())
            return std::unexpected("vastel-api: " + escrever_compacto(*e));

    Json resultado = nullptr;
    if (resposta->is_object())
        if (auto it = resposta->find("result"); it != resposta->end()) resultado = *it;
    // The pieces are joined with nothing between them, so '{"a":' and '1}' make one JSON text.
    std::string texto;
    if (resultado.is_object())
        if (auto c = resultado.find("content"); c != resultado.end() && c->is_array())
            for (const auto& item : *c)
                if (auto t = interno::texto_do_membro(item, "text")) texto += *t;
    // Has to come before the parse: when the tool reports a failure, its text becomes the message,
    // cut to 200, and is not read as JSON.
    if (resultado.is_object())
        if (auto e = resultado.find("isError"); e != resultado.end() && e->is_boolean() && e->get<bool>())
            return std::unexpected(std::string(ferramenta) + ": " + std::string(primeiros_caracteres(texto, 200)));

    // Second decoding: the tool's answer is JSON carried as a string inside the JSON-RPC reply.
    auto valor = ler_json(texto);
    if (!valor) return std::unexpected(std::string(ferramenta) + ": resposta fora do formato (" + valor.error() + ")");
    return std::move(*valor);
}

}  // namespace uvo::vastel
