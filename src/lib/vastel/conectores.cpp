// Conectores MCP de uma conta, lidos do .claude.json dela com os segredos mascarados, e o veredito
// sobre o servidor do próprio Vastel ("uvo", "manual" ou "desligado").
#include <algorithm>

#include "comum/arquivo.hpp"
#include "comum/texto.hpp"
#include "lib/contas/contas.hpp"
#include "lib/vastel/interno.hpp"
#include "segredo/cofre.hpp"
#include "segredo/redacao.hpp"

namespace uvo::vastel {

namespace {

// The match is exact and case-sensitive. These spellings take a whole "Name: value" header as
// their value, so the caller masks them with mascarar_cabecalho instead of hiding the full text.
bool eh_opcao_de_cabecalho(std::string_view s) {
    return s == "-H" || s == "--header" || s == "--headers" || s == "--http-header";
}

// Touches only A to Z, so the result does not depend on the locale and UTF-8 bytes pass through
// unchanged.
std::string minusculas_ascii(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

std::string sem_barras_no_fim(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Copies the keys and leaves the values behind, because header and env values may hold secrets. A
// missing member, or one that is not an object, gives an empty list.
std::vector<std::string> nomes_do_objeto(const Json& entrada, std::string_view chave) {
    std::vector<std::string> r;
    if (!entrada.is_object()) return r;
    auto it = entrada.find(chave);
    if (it == entrada.end() || !it->is_object()) return r;
    for (const auto& [nome, _] : it->items()) r.push_back(nome);
    return r;
}

// Reescreve as partes de uma linha de comando, escondendo o que segue uma opção de segredo.
std::string alvo_da_linha_de_comando(const Json& entrada) {
    std::vector<std::string> partes;
    if (auto c = interno::texto_do_membro(entrada, "command"); c && !c->empty()) partes.push_back(*c);
    if (auto a = entrada.find("args"); a != entrada.end() && a->is_array())
        for (const auto& item : *a)
            if (item.is_string() && !item.get_ref<const std::string&>().empty()) partes.push_back(item.get<std::string>());

    // The state carries over to the next part what an option without '=' announced. With the parts
    // "curl", "-H", "X: y", the "-H" is copied as it is and "X: y" then goes through
    // mascarar_cabecalho.
    enum class Estado { normal, depois_de_segredo, depois_de_cabecalho } estado = Estado::normal;
    std::string alvo;
    for (std::size_t i = 0; i < partes.size(); ++i) {
        const std::string& parte = partes[i];
        std::string nova;
        // Both pending states are tested before the dash test, so a secret value that itself
        // begins with "-" is still masked and not read as another option.
        if (estado == Estado::depois_de_segredo) {
            nova = std::string(segredo::mascara);
            estado = Estado::normal;
        } else if (estado == Estado::depois_de_cabecalho) {
            nova = segredo::mascarar_cabecalho(parte);
            estado = Estado::normal;
        } else if (parte.starts_with("-")) {
            // Splits at the first '=', so the value may contain more of them: "--header=X=1" gives
            // the option "--header" and the value "X=1".
            if (auto igual = parte.find('='); igual != std::string::npos) {
                std::string opcao = parte.substr(0, igual);
                std::string_view valor = std::string_view(parte).substr(igual + 1);
                if (eh_opcao_de_cabecalho(opcao)) nova = opcao + "=" + segredo::mascarar_cabecalho(valor);
                else if (segredo::nome_de_segredo(opcao)) nova = opcao + "=" + std::string(segredo::mascara);
                else nova = opcao + "=" + segredo::redigir_valor(valor);
            } else {
                nova = parte;
                // The header test comes first so that a header option keeps the name of its header
                // visible. If the option is the last part, the pending state simply has nothing to
                // act on.
                if (eh_opcao_de_cabecalho(parte)) estado = Estado::depois_de_cabecalho;
                else if (segredo::nome_de_segredo(parte)) estado = Estado::depois_de_segredo;
            }
        } else {
            nova = segredo::redigir_valor(parte);
        }
        // The separator depends on the index and not on whether alvo is empty, so a part rewritten
        // to empty text still keeps its place in the line.
        if (i) alvo += ' ';
        alvo += nova;
    }
    return alvo;
}

// Como o servidor do Vastel se autentica: nada quando é o do próprio UVO.
std::optional<std::string> classificar(const Json& entrada) {
    // The helper is looked at before the headers, so it decides the answer when an entry has both.
    // "cabecalho-mcp" is the subcommand that servidor_do_conector writes; the two texts must
    // change together, or UVO's own connector would be reported as "manual".
    if (auto ajudante = interno::texto_do_membro(entrada, "headersHelper")) {
        if (ajudante->find("cabecalho-mcp") != std::string::npos) return std::nullopt;
        return "cabeçalho pelo " + programa_do_comando(*ajudante);
    }
    // HTTP header names ignore case, hence the lowercase comparison. Only the name is checked; the
    // value is neither read nor returned.
    if (auto h = entrada.find("headers"); h != entrada.end() && h->is_object())
        for (const auto& [nome, _] : h->items())
            if (minusculas_ascii(nome) == "authorization") return std::string("token em texto no .claude.json");
    return std::string("sem autenticação configurada");
}

}  // namespace

namespace interno {

bool tem_espaco_unicode(std::string_view s) {
    // The loop has no increment of its own: proximo_codigo receives i and moves it past the code
    // point it read.
    for (std::size_t i = 0; i < s.size();)
        if (eh_espaco_unicode(proximo_codigo(s, i))) return true;
    return false;
}

}  // namespace interno

std::string programa_do_comando(std::string_view comando) {
    const auto palavras = uvo::palavras(comando);
    std::string_view escolhida = comando;
    if (!palavras.empty()) {
        // Starts from the first word and then lets the last word with a path separator win, so
        // that a script is named instead of its interpreter. For the words "bash",
        // "/opt/h/token.sh" and "x" the result is "token.sh".
        escolhida = palavras.front();
        for (auto p : palavras)
            if (p.find_first_of("/\\") != std::string_view::npos) escolhida = p;
    }
    while (!escolhida.empty() && escolhida.front() == '"') escolhida.remove_prefix(1);
    while (!escolhida.empty() && escolhida.back() == '"') escolhida.remove_suffix(1);
    // The quotes have to be gone by now, or a closing quote would stay attached to the file name.
    auto sep = escolhida.find_last_of("/\\");
    if (sep != std::string_view::npos) escolhida.remove_prefix(sep + 1);
    return std::string(escolhida);
}

ConectorLocal descrever_servidor_mcp(std::string_view nome, const Json& entrada, std::string_view escopo,
                                     const std::optional<std::string>& projeto) {
    ConectorLocal c;
    c.nome = nome;
    c.escopo = escopo;
    c.projeto = projeto;
    // A malformed entry is still listed, with type "?" and no target, so one bad server does not
    // hide the others.
    if (!entrada.is_object()) {
        c.tipo = "?";
        return c;
    }
    // A url takes precedence over a command, and both routes go through masking before the text
    // reaches alvo.
    if (auto url = interno::texto_do_membro(entrada, "url")) c.alvo = segredo::redigir_url(*url);
    else c.alvo = alvo_da_linha_de_comando(entrada);
    // An explicit type is copied without being checked. Without one, a command means "stdio",
    // while an entry with just a url stays "?".
    if (auto t = interno::texto_do_membro(entrada, "type")) c.tipo = *t;
    else if (interno::texto_do_membro(entrada, "command")) c.tipo = "stdio";
    else c.tipo = "?";
    c.cabecalhos = nomes_do_objeto(entrada, "headers");
    c.variaveis = nomes_do_objeto(entrada, "env");
    // Records only that a helper exists; its command line is not exposed.
    c.ajudante = interno::texto_do_membro(entrada, "headersHelper").has_value();
    return c;
}

std::expected<ConectoresDaConta, std::string> conectores_da_conta(std::string_view conta_sv) {
    const std::string conta(conta_sv);
    const auto lista = contas::listar_contas();
    // The name must be a known account before its state is read. This is the only error returned
    // here: a document without servers gives an empty list and "desligado".
    if (std::find(lista.begin(), lista.end(), conta) == lista.end())
        return std::unexpected("a conta " + conta + " não existe");

    Json doc = contas::ler_estado_do_claude(conta);

    const std::string url_mcp = minusculas_ascii(url_do_mcp());
    ConectoresDaConta r;
    r.conta = conta;
    r.vastel = "desligado";
    bool achou = false;
    if (doc.is_object()) {
        if (auto s = doc.find("mcpServers"); s != doc.end() && s->is_object()) {
            for (const auto& [nome, entrada] : s->items()) {
                if (!achou) {
                    auto url = interno::texto_do_membro(entrada, "url");
                    if (url && minusculas_ascii(sem_barras_no_fim(*url)) == url_mcp) {
                        achou = true;
                        r.vastelNome = nome;
                        r.vastelComo = classificar(entrada);
                        // No description from classificar means that UVO's own helper supplies the
                        // headers.
                        r.vastel = r.vastelComo ? "manual" : "uvo";
                    }
                }
                r.locais.push_back(descrever_servidor_mcp(nome, entrada, "user", std::nullopt));
            }
        }
        // Servers under a project are listed with the project key, but they do not affect the
        // verdict, which comes from the user scope alone.
        if (auto p = doc.find("projects"); p != doc.end() && p->is_object()) {
            for (const auto& [chave, projeto] : p->items()) {
                if (!projeto.is_object()) continue;
                auto s = projeto.find("mcpServers");
                if (s == projeto.end() || !s->is_object()) continue;
                for (const auto& [nome, entrada] : s->items())
                    r.locais.push_back(descrever_servidor_mcp(nome, entrada, "local", chave));
            }
        }
    }
    // Asked separately from the configuration, so a token can be reported in the vault even when
    // the verdict is "desligado".
    r.tokenNoCofre = segredo::ler_do_cofre(segredo::alvo_do_conector(conta)).has_value();
    return r;
}

JsonOrdenado conectores_em_json(const ConectoresDaConta& c) {
    // Absent values are written as null, so the reader finds the same keys in every object.
    auto opcional = [](const std::optional<std::string>& v) { return v ? JsonOrdenado(*v) : JsonOrdenado(nullptr); };
    JsonOrdenado locais = JsonOrdenado::array();
    for (const auto& l : c.locais) {
        JsonOrdenado o = JsonOrdenado::object();
        o["nome"] = l.nome;
        o["escopo"] = l.escopo;
        o["projeto"] = opcional(l.projeto);
        o["tipo"] = l.tipo;
        o["alvo"] = l.alvo;
        o["cabecalhos"] = l.cabecalhos;
        o["variaveis"] = l.variaveis;
        o["ajudante"] = l.ajudante;
        locais.push_back(std::move(o));
    }
    JsonOrdenado o = JsonOrdenado::object();
    o["conta"] = c.conta;
    o["locais"] = std::move(locais);
    o["vastel"] = c.vastel;
    o["vastelNome"] = opcional(c.vastelNome);
    o["vastelComo"] = opcional(c.vastelComo);
    o["tokenNoCofre"] = c.tokenNoCofre;
    return o;
}

}  // namespace uvo::vastel
