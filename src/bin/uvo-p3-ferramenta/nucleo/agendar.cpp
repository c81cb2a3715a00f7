/*
 * Turns the command line of `agendar` into the JSON request to send, and the JSON reply back into
 * a result. Options are read first; `completar_criacao` then passes list and cancel requests
 * through, or finishes a creation with text from --pedido or standard input. `recusa_do_quando`
 * can check the finished request's schedule, and `ler_resposta_do_agendar` interprets the answer.
 */
#include "agendar.hpp"

#include <limits>

#include "agenda/agenda.hpp"
#include "comum/texto.hpp"
#include "numeros.hpp"

namespace uvo::ferramenta {

const std::string_view texto_de_uso_do_agendar =
    "uso:\n"
    "  agendar --quando \"diario 08:57\" (--ate AAAA-MM-DD | --vezes N) --pedido \"o que fazer\"\n"
    "  agendar --listar\n"
    "  agendar --cancelar <id>\n"
    "--quando: `diario HH:MM`, `uteis HH:MM` (segunda a sexta), `cada 30m`, `cada 2h` ou `uma-vez "
    "AAAA-MM-DDTHH:MM`, na hora local.\n"
    "Toda rotina tem prazo (--ate ou --vezes); a `uma-vez` dispensa. Sem --pedido, o pedido é lido da entrada "
    "padrão (UTF-8).";

// `--quando "cada 2h" --vezes 5` gives {"quando": "cada 2h", "vezes": 5}. A repeated option keeps
// its last value, and missing combinations are not checked here.
std::expected<OpcoesDoAgendar, std::string> ler_opcoes_do_agendar(std::span<const std::string> args) {
    OpcoesDoAgendar o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--listar") {
            o.pedido["acao"] = "listar";
            o.tem_acao = true;
            continue;
        }
        const char* chave = nullptr;
        if (a == "--quando") chave = "quando";
        else if (a == "--ate" || a == "--até") chave = "ate";
        else if (a == "--vezes") chave = "vezes";
        else if (a == "--pedido") chave = "pedido";
        else if (a == "--cancelar") chave = "rotina";
        else return std::unexpected("não conheço `" + a + "`");
        if (i + 1 >= args.size()) return std::unexpected("faltou o valor de " + a);
        // The next argument is taken as the value whatever it looks like, so a request text that
        // starts with "--" is accepted.
        const std::string& valor = args[++i];
        if (a == "--vezes") {
            auto n = ler_decimal(valor, std::numeric_limits<std::uint32_t>::max());
            if (!n) return std::unexpected(std::string("--vezes pede um número"));
            // Stored as a number, unlike the other options, which stay strings.
            o.pedido["vezes"] = *n;
        } else {
            o.pedido[chave] = valor;
        }
        if (a == "--pedido") o.tem_pedido = true;
        if (a == "--cancelar") {
            o.pedido["acao"] = "cancelar";
            o.tem_acao = true;
        }
    }
    return o;
}

// Once `tem_acao` is set the request is returned as it is, without needing a schedule or text.
std::expected<Json, std::string> completar_criacao(OpcoesDoAgendar o, std::optional<std::string> entrada) {
    if (o.tem_acao) return std::move(o.pedido);
    if (!o.pedido.contains("quando")) return std::unexpected(std::string("faltou o --quando"));
    // Standard input counts only when --pedido is absent, and its size is checked before the
    // decoding and trimming below make copies. An empty --pedido still counts as given: it does
    // not fall back to the input and fails as missing text.
    if (!o.tem_pedido && entrada && entrada->size() > limite_do_pedido)
        return std::unexpected(std::string("o pedido da rotina passa de 64 MiB"));
    std::string bruto = o.tem_pedido ? o.pedido["pedido"].get<std::string>() : utf8_com_perdas(entrada.value_or(""));
    auto aparado = std::string(aparar(bruto));
    if (aparado.empty())
        return std::unexpected(std::string("faltou o pedido da rotina (--pedido, ou o texto pela entrada padrão)"));
    o.pedido["acao"] = "criar";
    o.pedido["pedido"] = aparado;
    return std::move(o.pedido);
}

// An empty result means no objection. That covers other actions and a `quando` that is absent or
// not a string, so only a creation whose schedule text fails to parse yields a message.
std::optional<std::string> recusa_do_quando(const Json& pedido, std::int32_t deslocamento_min) {
    auto acao = pedido.find("acao");
    if (acao == pedido.end() || *acao != "criar") return std::nullopt;
    auto quando = pedido.find("quando");
    if (quando == pedido.end() || !quando->is_string()) return std::nullopt;
    auto lido = agenda::ler_quando_texto(quando->get_ref<const std::string&>(), deslocamento_min);
    if (lido) return std::nullopt;
    return lido.error();
}

// Each field is taken only if it has the expected type, so a malformed reply never throws: it
// keeps the default `ok` and the fallback text.
RespostaDoAgendar ler_resposta_do_agendar(const Json& r) {
    RespostaDoAgendar resp;
    resp.texto = "o UVO respondeu sem dizer o que fez";
    if (!r.is_object()) return resp;
    if (auto ok = r.find("ok"); ok != r.end() && ok->is_boolean()) resp.ok = ok->get<bool>();
    if (auto t = r.find("texto"); t != r.end() && t->is_string()) resp.texto = t->get<std::string>();
    return resp;
}

}  // namespace uvo::ferramenta
