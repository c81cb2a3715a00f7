// Cliente da API do Vastel sobre o libcurl: um agente por pedido, prazo total, sem redirecionar,
// http puro só para o próprio computador, cabeçalhos conferidos antes de sair. A libcurl vem do
// carregamento sob demanda: o primeiro pedido a abre.
#include <algorithm>
#include <memory>

#include "comum/erro.hpp"
#include "comum/pastas.hpp"
#include "comum/texto.hpp"
#include "lib/vastel/interno.hpp"
#include "plataforma/libcurl_sob_demanda.hpp"
#include "plataforma/rede.hpp"
#include "segredo/ambiente.hpp"

namespace uvo::vastel {

namespace {

// O endereço do serviço quando nada o troca.
constexpr std::string_view api_embutida = "https://api.vastel.com.br";

std::string sem_barras_no_fim(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

std::string url_da_api(const Ambiente& amb) {
    auto v = amb.texto("UVO_P3_VASTEL_API");
    return sem_barras_no_fim(v ? *v : std::string(api_embutida));
}

std::string url_do_mcp(const Ambiente& amb) { return url_da_api(amb) + "/mcp"; }

// A dedicated variable replaces the whole MCP address and is used exactly as written, without
// trimming slashes; otherwise the address follows the API one, including its override.
std::string endereco_do_mcp(const Ambiente& amb) {
    if (auto v = amb.texto("UVO_P3_VASTEL_MCP")) return *v;
    return url_do_mcp(amb);
}

namespace interno {

namespace {

using plataforma::Libcurl;

// State shared between enviar and the libcurl write callback, passed by pointer; it must outlive
// easy_perform.
struct Recebimento {
    std::string corpo;
    std::size_t limite = 0;
    bool guardar = true;
    bool grande_demais = false;
};

// libcurl calls this for each chunk, with the second argument fixed at 1, so n is the byte count.
// Returning n accepts the chunk and any other number aborts the transfer.
std::size_t ao_receber(char* dados, std::size_t, std::size_t n, void* p) {
    auto* r = static_cast<Recebimento*>(p);
    if (!r->guardar) return n;
    // Tested before appending, so the body never grows past the limit; with a limit of 100, 100
    // bytes pass and the chunk that brings the 101st aborts. The flag lets descrever name the real
    // cause instead of a generic write error.
    if (r->corpo.size() + n > r->limite) {
        r->grande_demais = true;
        return 0;
    }
    r->corpo.append(dados, n);
    return n;
}

// Tab is allowed in a header value; CR and LF are not, since they would end the line and start
// another header.
bool eh_controle(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// O endereço pode ir a esse destino: https a qualquer um, http só ao próprio computador.
std::expected<void, std::string> conferir_endereco(const Libcurl& curl, const std::string& url) {
    std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl.url(), curl.url_cleanup);
    if (!u) return std::unexpected(std::string("sem memória para o libcurl"));
    if (curl.url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::unexpected(std::string("endereço do Vastel inválido"));
    // Both start null because a failed url_get may leave them untouched, and freeing null is
    // harmless. The texts are copied to std::string before being freed.
    char* esquema = nullptr;
    char* host = nullptr;
    std::string e, h;
    if (curl.url_get(u.get(), CURLUPART_SCHEME, &esquema, 0) == CURLUE_OK && esquema) e = esquema;
    if (curl.url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host) h = host;
    curl.free(esquema);
    curl.free(host);
    if (e == "https") return {};
    if (e == "http") {
        if (h == "127.0.0.1" || h == "localhost" || h == "[::1]") return {};
        return std::unexpected(std::string("o Vastel só se fala por https (http puro só em 127.0.0.1)"));
    }
    return std::unexpected("esquema não suportado no endereço do Vastel: " + e);
}

std::string descrever(const Libcurl& curl, CURLcode res, const char* detalhe, const Ajustes& aj,
                      const Recebimento& r) {
    // The size and time cases come first because they report our own limits; the remaining codes
    // use libcurl's text, preferring the detailed buffer to the generic message when it was
    // filled.
    if (r.grande_demais || res == CURLE_FILESIZE_EXCEEDED)
        return "o corpo da resposta passa do limite de " + std::to_string(r.limite) + " bytes";
    if (res == CURLE_OPERATION_TIMEDOUT)
        return "o prazo de " + std::to_string(aj.prazo.count()) + " ms acabou sem a resposta inteira";
    std::string motivo = motivo_em_portugues((detalhe && detalhe[0]) ? detalhe : curl.easy_strerror(res));
    switch (res) {
        case CURLE_COULDNT_RESOLVE_HOST: return "servidor não encontrado: " + motivo;
        case CURLE_COULDNT_CONNECT: return "sem conexão: " + motivo;
        case CURLE_URL_MALFORMAT: return "endereço do Vastel inválido: " + motivo;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE: return "falha no TLS: " + motivo;
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE: return "a conexão caiu: " + motivo;
        default: return motivo;
    }
}

}  // namespace

// Works byte by byte and keeps only the unreserved characters. "a/ç" becomes "a%2F%C3%A7": the
// slash is escaped too, so this is for a single path segment and not for a whole path.
std::string codificar_no_caminho(std::string_view texto) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string r;
    for (unsigned char c : texto) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            r += static_cast<char>(c);
        } else {
            r += '%';
            r += hex[c >> 4];
            r += hex[c & 15];
        }
    }
    return r;
}

std::string nome_do_computador() {
    if (auto v = texto_do_ambiente("COMPUTERNAME")) return *v;
    if (auto h = plataforma::nome_do_host(); h && utf8_valido(*h) && !h->empty()) return *h;
    return "este computador";
}

// Gives a value only for a string member of an object. A number, a null or a missing key all yield
// nullopt, which lets callers chain value_or on unchecked replies.
std::optional<std::string> texto_do_membro(const Json& v, std::string_view chave) {
    if (!v.is_object()) return std::nullopt;
    auto it = v.find(chave);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Reads the outside-access pair again for each request, so a changed token applies to the next
// one. A nullopt token sends no Authorization header.
Pedido pedido_para(std::string metodo, std::string url, const std::optional<std::string_view>& token) {
    Pedido p;
    p.metodo = std::move(metodo);
    p.url = std::move(url);
    // Os do acesso de fora antes de qualquer outro cabeçalho.
    if (auto fora = segredo::ler_token_de_fora()) {
        p.cabecalhos.emplace_back("CF-Access-Client-Id", std::move(fora->first));
        p.cabecalhos.emplace_back("CF-Access-Client-Secret", std::move(fora->second));
    }
    if (token) p.cabecalhos.emplace_back("Authorization", "Bearer " + std::string(*token));
    return p;
}

// Fills the body and its type but leaves the method alone; the caller chooses it in pedido_para.
void com_corpo_json(Pedido& p, const Json& corpo) {
    p.cabecalhos.emplace_back("Content-Type", "application/json");
    p.corpo = escrever_compacto(corpo);
}

// Validates headers and address before a handle exists, then makes one blocking transfer. An
// unexpected result means that no usable response came, or an HTTP error in modo_falha; if the
// status arrived but the body broke off, a Resposta is returned with erro_de_leitura set, and
// callers must check it before trusting the body.
std::expected<Resposta, std::string> enviar(const Ajustes& aj, const Pedido& p) {
    // Nada sai com um valor de cabeçalho que quebraria a linha; o valor não vai no texto.
    for (const auto& [nome, valor] : p.cabecalhos)
        if (std::any_of(valor.begin(), valor.end(), [](char c) { return eh_controle(static_cast<unsigned char>(c)); }))
            return std::unexpected("o cabeçalho " + nome + " tem caractere de controle e não pode ir no pedido");
    const auto& carregada = plataforma::libcurl();
    if (!carregada) return std::unexpected(carregada.error());
    const Libcurl& curl = *carregada;
    if (auto ok = conferir_endereco(curl, p.url); !ok) return std::unexpected(ok.error());

    std::unique_ptr<CURL, void (*)(CURL*)> dono(curl.easy_init(), curl.easy_cleanup);
    if (!dono) return std::unexpected(std::string("sem memória para o libcurl"));
    CURL* c = dono.get();
    Recebimento r;
    r.limite = p.limite;
    char detalhe[CURL_ERROR_SIZE] = {};

    struct curl_slist* lista = nullptr;
    // slist_append copies each string, so the temporaries may die at once; the list itself must
    // live through easy_perform.
    for (const auto& [nome, valor] : p.cabecalhos) lista = curl.slist_append(lista, (nome + ": " + valor).c_str());
    // Corpos pequenos: sem a espera do "100-continue".
    lista = curl.slist_append(lista, "Expect:");
    std::unique_ptr<struct curl_slist, void (*)(struct curl_slist*)> dono_da_lista(lista, curl.slist_free_all);

    curl.easy_setopt(c, CURLOPT_URL, p.url.c_str());
    curl.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect comes back as an ordinary 3xx response. Following it would lead to an address
    // that conferir_endereco has not checked.
    curl.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for timeouts, which would disturb a program with several
    // threads.
    curl.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(aj.prazo.count()));
    // Stops early when the server announces a larger size; ao_receber enforces the same limit when
    // no length is announced.
    curl.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(p.limite));
    curl.easy_setopt(c, CURLOPT_ERRORBUFFER, detalhe);
    curl.easy_setopt(c, CURLOPT_WRITEFUNCTION, ao_receber);
    curl.easy_setopt(c, CURLOPT_WRITEDATA, &r);
    curl.easy_setopt(c, CURLOPT_HTTPHEADER, lista);
    curl.easy_setopt(c, CURLOPT_CUSTOMREQUEST, p.metodo.c_str());
    if (p.metodo == "GET") curl.easy_setopt(c, CURLOPT_HTTPGET, 1L);
    if (p.corpo) {
        // libcurl keeps this pointer without copying, so the request must stay alive until the
        // transfer ends. The explicit size avoids relying on a terminating zero. Setting a body
        // selects POST, and the CUSTOMREQUEST above still supplies the verb.
        curl.easy_setopt(c, CURLOPT_POSTFIELDS, p.corpo->data());
        curl.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(p.corpo->size()));
    }
    if (p.modo_falha) curl.easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    if (!aj.autoridades.empty()) curl.easy_setopt(c, CURLOPT_CAINFO, aj.autoridades.c_str());

    CURLcode res = curl.easy_perform(c);
    long status = 0;
    curl.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (res == CURLE_HTTP_RETURNED_ERROR) return std::unexpected("http status: " + std::to_string(status));
    // Status 0 means that no HTTP response began. With a timeout after a 200 header, for example,
    // the code goes on and records the failure in erro_de_leitura.
    if (res != CURLE_OK && status == 0) return std::unexpected(descrever(curl, res, detalhe, aj, r));

    Resposta resposta;
    resposta.status = status;
    char* tipo = nullptr;
    if (curl.easy_getinfo(c, CURLINFO_CONTENT_TYPE, &tipo) == CURLE_OK && tipo) resposta.tipo = tipo;
    if (res != CURLE_OK) resposta.erro_de_leitura = descrever(curl, res, detalhe, aj, r);
    resposta.corpo = std::move(r.corpo);
    return resposta;
}

std::expected<Json, std::string> json_da_resposta(const Resposta& r) {
    // Checked first because a truncated body could otherwise be reported as malformed JSON and
    // hide the real cause.
    if (r.erro_de_leitura) return std::unexpected(*r.erro_de_leitura);
    std::string tipo = r.tipo;
    std::transform(tipo.begin(), tipo.end(), tipo.begin(), [](unsigned char ch) { return std::tolower(ch); });
    std::string texto;
    // Text types have invalid bytes replaced, while other types with invalid UTF-8 are refused.
    // The type is lowercased above so that "Text/Plain" takes this branch as well.
    if (tipo.starts_with("text/")) texto = utf8_com_perdas(r.corpo);
    else if (!utf8_valido(r.corpo)) return std::unexpected(std::string("o corpo da resposta não é UTF-8 válido"));
    else texto = r.corpo;
    auto v = ler_json(texto);
    if (!v) return std::unexpected("resposta fora do formato: " + v.error());
    return std::move(*v);
}

// Reduces each outcome to a JSON value or a FalhaDoVastel. Status 0 marks a failure in enviar;
// otherwise it is the HTTP status, which callers compare with 401 and 403.
std::expected<Json, FalhaDoVastel> pedir_ao_vastel(const Ajustes& aj, std::string_view caminho, std::string_view token) {
    auto p = pedido_para("GET", url_da_api() + std::string(caminho), token);
    p.limite = limite_do_get;
    auto r = enviar(aj, p);
    if (!r) return std::unexpected(FalhaDoVastel{0, "não deu para falar com o Vastel: " + r.error()});
    const auto status = static_cast<std::uint16_t>(r->status);
    if (r->erro_de_leitura) return std::unexpected(FalhaDoVastel{status, *r->erro_de_leitura});
    if (!utf8_valido(r->corpo))
        return std::unexpected(FalhaDoVastel{status, "o corpo da resposta não é UTF-8 válido"});
    auto lido = ler_json(r->corpo);
    // Invalid JSON becomes null instead of an error: an HTML error page still gets the generic
    // status message below, and a 2xx with such a body succeeds with null, so callers must check
    // its members.
    Json v = lido ? std::move(*lido) : Json(nullptr);
    if (r->status >= 200 && r->status <= 299) return v;
    if (auto m = texto_do_membro(v, "message")) return std::unexpected(FalhaDoVastel{status, *m});
    if (auto e = texto_do_membro(v, "error")) return std::unexpected(FalhaDoVastel{status, *e});
    return std::unexpected(FalhaDoVastel{status, "o Vastel respondeu " + std::to_string(r->status)});
}

}  // namespace interno

}  // namespace uvo::vastel
