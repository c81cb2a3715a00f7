// O esquema uvo://localhost da casca WebKit: o roteamento dos pedidos, as verificações de quem
// pede, a leitura dos corpos (fora da thread principal) e as respostas, montadas num lugar só.
#include "plataforma/casca_webkit_interno.hpp"

#include "comum/erro.hpp"
#include "comum/json.hpp"
#include "plataforma/area_de_transferencia.hpp"
#include "plataforma/rede.hpp"

namespace uvo::plataforma {

namespace {

// 268435456 bytes. The limit is tested after each chunk is appended, so a buffer can pass it by at
// most one 64 KiB read before the body is refused.
constexpr std::size_t maior_corpo = 256u * 1024 * 1024;

// Has no trailing slash, so it can be compared whole with an Origin header. Prefix checks add the
// "/" themselves; otherwise a longer host name that merely begins with ours would match.
std::string origem_dos_ativos() { return std::string(esquema_dos_ativos) + "://" + std::string(host_dos_ativos); }

int valor_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in a single pass: "a%20b" gives "a b", while "%2541" gives "%41" and is not decoded
// again. A malformed escape is kept as it came, and "+" stays a plus.
std::string decodificar_percentual(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must exist: in "%41" i + 2 is 2 and the size is 3, so it is decoded; "%4"
        // fails the test and is copied literally.
        if (s[i] == '%' && i + 2 < s.size()) {
            int a = valor_hex(s[i + 1]), b = valor_hex(s[i + 2]);
            if (a >= 0 && b >= 0) {
                r.push_back(static_cast<char>(a * 16 + b));
                i += 2;
                continue;
            }
        }
        r.push_back(s[i]);
    }
    return r;
}

// A Referer header carries no fragment but the address of the view may, so both sides lose it
// before they are compared.
std::string sem_fragmento(std::string_view uri) {
    auto p = uri.find('#');
    return std::string(p == std::string_view::npos ? uri : uri.substr(0, p));
}

// The result is a bare JSON string, not an object, with quotes and control characters escaped.
std::string texto_json(std::string_view texto) { return escrever_compacto(Json(std::string(texto))); }

using Pedido = ObjetoG<WebKitURISchemeRequest>;

// Names and values are copied, so the list can outlive the request's own headers and travel to the
// reading thread. Order and repeated headers are kept; a request without headers gives an empty
// list.
Chamada::Cabecalhos cabecalhos_de(WebKitURISchemeRequest* req) {
    Chamada::Cabecalhos r;
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
    if (!h) return r;
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char* nome = nullptr;
    const char* valor = nullptr;
    while (soup_message_headers_iter_next(&it, &nome, &valor)) r.emplace_back(nome, valor);
    return r;
}

// Bytes crus (application/octet-stream ou com o cabeçalho `tipo`) ou um objeto JSON.
bool corpo_em_bytes(const Chamada::Cabecalhos& cab) {
    for (const auto& [n, v] : cab) {
        if (g_ascii_strcasecmp(n.c_str(), "tipo") == 0) return true;
        // Header names ignore case. The 24 characters compared are the whole of
        // "application/octet-stream", so a value followed by parameters also counts.
        if (g_ascii_strcasecmp(n.c_str(), "Content-Type") == 0 &&
            g_ascii_strncasecmp(v.c_str(), "application/octet-stream", 24) == 0)
            return true;
    }
    return false;
}

// Corpo que cabe nisto é lido na thread principal mesmo (o caso comum: sem a volta pela fila).
constexpr std::size_t corpo_na_principal = 65536;

// Continua a leitura do corpo até o fim, ou só até `ate` bytes. true: chegou ao fim do corpo.
std::expected<bool, std::string> ler_corpo(GInputStream* s, std::string& corpo, std::size_t ate = maior_corpo + 1) {
    // A request without a body stream counts as an empty body already read to its end.
    if (!s) return true;
    char buf[65536];
    // The limit is tested before each read, so corpo may end somewhat above it. Nothing is lost: a
    // later call with the same stream and string carries on from where this one stopped.
    while (corpo.size() < ate) {
        GError* err = nullptr;
        // This read blocks until data arrives, which is why long bodies go to the reading queue.
        // Zero means the end of the stream and a negative value an error.
        gssize n = g_input_stream_read(s, buf, sizeof buf, nullptr, &err);
        if (n < 0) {
            std::string t = err && err->message ? motivo_em_portugues(err->message) : "erro de leitura";
            if (err) g_error_free(err);
            return std::unexpected("não deu para ler o corpo do pedido: " + t);
        }
        if (n == 0) return true;
        corpo.append(buf, static_cast<std::size_t>(n));
        if (corpo.size() > maior_corpo) return std::unexpected("corpo do pedido grande demais");
    }
    // The end was not seen, though the body may be complete: one of exactly 65536 bytes read with
    // that limit returns false, and only the next call, reading zero bytes, returns true.
    return false;
}

// A chamada de um comando a partir do corpo inteiro.
std::expected<std::shared_ptr<Chamada>, std::string> montar_chamada(std::string corpo, std::string nome,
                                                                    Chamada::Cabecalhos cab,
                                                                    Chamada::Finalizador fim) {
    // Raw bytes are never parsed: the body moves into the call as it is, whatever it contains.
    if (corpo_em_bytes(cab)) return Chamada::com_bytes(std::move(nome), std::move(corpo), std::move(cab), std::move(fim));
    Json args = Json::object();
    // An empty body stands for a command without arguments and becomes an empty object instead of
    // a JSON error.
    if (!corpo.empty()) {
        auto lido = ler_json(corpo, 1000);
        // fim is not run on this path. The error goes back to the caller, and despachar answers
        // with it on the request it still holds.
        if (!lido) return std::unexpected("comando " + nome + ": corpo JSON ilegível: " + lido.error());
        args = std::move(*lido);
    }
    return Chamada::com_json(std::move(nome), std::move(args), std::move(cab), std::move(fim));
}

}  // namespace

// ---- Respostas ----

void enviar_resposta(WebKitURISchemeRequest* req, int status, std::string_view tipo, ObjetoG<GInputStream> fluxo,
                     gint64 tamanho, const CabecalhosDaResposta& cabecalhos) {
    auto resp = ObjetoG<WebKitURISchemeResponse>::adotar(webkit_uri_scheme_response_new(fluxo.get(), tamanho));
    // A string_view need not end in a NUL, which the C functions below require, hence the copy.
    const std::string tipo_c(tipo);
    webkit_uri_scheme_response_set_status(resp.get(), static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(resp.get(), tipo_c.c_str());
    // Com cabeçalhos próprios, o WebKit toma o tipo deles: vai também aqui.
    SoupMessageHeaders* cab = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(cab, "Content-Type", tipo_c.c_str());
    for (const auto& [n, v] : cabecalhos) soup_message_headers_append(cab, n.c_str(), v.c_str());
    // The response takes ownership of the header list, so it is not released here.
    webkit_uri_scheme_response_set_http_headers(resp.get(), cab);
    // This completes the request. It may happen only once, so each path that answers must return
    // without answering again.
    webkit_uri_scheme_request_finish_with_response(req, resp.get());
}

void terminar(WebKitURISchemeRequest* req, int status, std::string_view tipo, std::string corpo,
              const CabecalhosDaResposta& extras) {
    // WebKit reads the stream after this function has returned, so the body moves to a heap string
    // that lives until the last reference to the GBytes is dropped. The bytes themselves are not
    // duplicated.
    auto* dono = new std::string(std::move(corpo));
    GBytes* bytes = g_bytes_new_with_free_func(dono->data(), dono->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, dono);
    auto tamanho = static_cast<gint64>(g_bytes_get_size(bytes));
    auto fluxo = ObjetoG<GInputStream>::adotar(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);  // o fluxo guarda a sua referência
    CabecalhosDaResposta cab{{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
    // Extras are appended and replace nothing: repeating one of the two defaults would send that
    // header twice.
    cab.insert(cab.end(), extras.begin(), extras.end());
    enviar_resposta(req, status, tipo, std::move(fluxo), tamanho, cab);
}

void terminar_com_erro(WebKitURISchemeRequest* req, int status, std::string_view texto) {
    terminar(req, status, "application/json", texto_json(texto));
}

// ---- Pedidos ----

namespace {

// Motivo para recusar um pedido que não veio do nosso documento de cima; nullopt quando vem.
std::optional<std::string> recusa(WebKitWebView* vista, WebKitURISchemeRequest* req, const Chamada::Cabecalhos& cab) {
    // The view is null once the window has lost it, and then nothing is accepted.
    if (!vista || webkit_uri_scheme_request_get_web_view(req) != vista) return "pedido de fora da janela";
    const char* doc = webkit_web_view_get_uri(vista);
    std::string documento = sem_fragmento(doc ? doc : "");
    if (!documento.starts_with(origem_dos_ativos() + "/")) return "a janela não está numa página do programa";
    // These are views into cab, valid only while it lives. When a header is repeated, the last
    // value is the one checked.
    std::optional<std::string_view> origem, referencia;
    for (const auto& [n, v] : cab) {
        if (g_ascii_strcasecmp(n.c_str(), "Origin") == 0) origem = v;
        if (g_ascii_strcasecmp(n.c_str(), "Referer") == 0) referencia = v;
    }
    // A missing Origin is tolerated, but one that is present must match exactly. The Referer below
    // is mandatory, and must equal the full address of the top document, path included.
    if (origem && *origem != origem_dos_ativos()) return "origem recusada";
    // Quadros internos (artefatos) mandam outra referência; só o documento de cima passa.
    if (!referencia || sem_fragmento(*referencia) != documento) return "pedido de um quadro interno";
    return std::nullopt;
}

void servir_ativo(const OpcoesCasca& opcoes, WebKitURISchemeRequest* req, std::string_view caminho) {
    // Decoding comes before the slashes are stripped, so an encoded leading slash is removed too.
    // The path "/" ends up empty and becomes index.html.
    std::string nome = decodificar_percentual(caminho);
    while (nome.starts_with('/')) nome.erase(0, 1);
    if (nome.empty()) nome = "index.html";
    auto dados = opcoes.ativo ? opcoes.ativo(nome) : std::nullopt;
    if (!dados) {
        terminar(req, 404, "text/plain; charset=utf-8", "não existe: " + nome);
        return;
    }
    // Os ativos vivem no programa inteiro: sem cópia.
    auto fluxo = ObjetoG<GInputStream>::adotar(
        g_memory_input_stream_new_from_data(dados->data(), static_cast<gssize>(dados->size()), nullptr));
    enviar_resposta(req, 200, tipo_mime(nome), std::move(fluxo), static_cast<gint64>(dados->size()),
                    {{"Content-Security-Policy", std::string(politica_de_conteudo)},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Cache-Control", "no-cache"}});
}

}  // namespace

// O diálogo de pasta ou de arquivo (casca_dialogo.cpp): o corpo é pequeno e lido aqui mesmo; o
// seletor do sistema abre na thread principal e a resposta vem quando a pessoa escolhe ou cancela.
void CascaWebKit::Impl::servir_dialogo(WebKitURISchemeRequest* req, std::string tipo) {
    auto fluxo = ObjetoG<GInputStream>::adotar(webkit_uri_scheme_request_get_http_body(req));
    std::string corpo;
    auto lido = ler_corpo(fluxo.get(), corpo, corpo_na_principal);
    // Two cases end here: the read failed, or 64 KiB arrived without the end being seen. In the
    // second, lido holds false and has no error text, hence the choice of message below.
    if (!lido || !*lido) {
        terminar_com_erro(req, 400, lido ? std::string("diálogo: corpo grande demais") : lido.error());
        return;
    }
    auto p = ler_pedido_de_dialogo(tipo, corpo);
    if (!p) {
        terminar_com_erro(req, 400, p.error());
        return;
    }
    // The answer comes after this function has returned, so the callback holds its own reference
    // to the request.
    auto pedido = std::make_shared<Pedido>(Pedido::referenciar(req));
    // The request data is moved into the dialog call, yet the callback still needs it to shape the
    // answer, so a copy is taken first.
    PedidoDeDialogo copia = *p;
    auto r = abrir_dialogo_nativo(janela, std::move(*p), [pedido, copia](std::vector<std::string> escolhidos) {
        terminar(pedido->get(), 200, "application/json", resposta_do_dialogo(copia, escolhidos));
    });
    if (!r) terminar_com_erro(req, 409, r.error());
}

// ---- Artefatos ----

std::optional<std::uint64_t> tamanho_declarado(const std::vector<std::pair<std::string, std::string>>& cabecalhos) {
    auto ler = [](std::string_view v) -> std::optional<std::uint64_t> {
        // Nineteen digits reach at most 9999999999999999999, which fits in 64 unsigned bits, so
        // the loop below cannot overflow. An empty value, a sign or a space makes the size
        // unknown, not zero.
        if (v.empty() || v.size() > 19) return std::nullopt;
        std::uint64_t n = 0;
        for (char c : v) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return n;
    };
    std::optional<std::uint64_t> da_pagina, do_http;
    for (const auto& [n, v] : cabecalhos) {
        if (g_ascii_strcasecmp(n.c_str(), "tamanho") == 0) da_pagina = ler(v);
        else if (g_ascii_strcasecmp(n.c_str(), "Content-Length") == 0) do_http = ler(v);
    }
    // The page's own header wins over Content-Length, which is used when that header is absent or
    // unreadable.
    return da_pagina ? da_pagina : do_http;
}

std::string texto_do_artefato_grande(std::optional<std::uint64_t> bytes) {
    const std::string limite = "o limite é " + std::to_string(maior_artefato >> 20) + " MB";
    if (!bytes) return "artefato grande demais (" + limite + ")";
    // Rounds up, so that a body just over the limit is not reported as being the limit itself:
    // 1048577 bytes plus 1048575 is 2097152, which shifts down to 2 MB.
    const std::uint64_t mb = (*bytes + (1u << 20) - 1) >> 20;
    return "artefato grande demais: " + std::to_string(mb) + " MB (" + limite + ")";
}

namespace {

std::string hex(const unsigned char* b, std::size_t n) {
    static constexpr char d[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        // High half first: the byte 0xAF gives "a" and then "f", so n bytes make 2n characters.
        s.push_back(d[b[i] >> 4]);
        s.push_back(d[b[i] & 15]);
    }
    return s;
}

}  // namespace

// O HTML de um artefato que a moldura vai carregar: guardado sob um id aleatório, que a resposta
// devolve no endereço. Corpo grande é lido na fila de leitura, fora da thread principal.
void CascaWebKit::Impl::guardar_artefato(WebKitURISchemeRequest* req) {
    // Grande demais pelo que declara: recusado sem ler um byte do corpo.
    const auto declarado = tamanho_declarado(cabecalhos_de(req));
    // The declared size only allows an early refusal and a reservation. The bytes actually read
    // are measured again further down, so a missing or too small declaration does not get past the
    // limit.
    if (declarado && *declarado > maior_artefato) {
        terminar_com_erro(req, 413, texto_do_artefato_grande(*declarado));
        return;
    }
    auto fluxo = ObjetoG<GInputStream>::adotar(webkit_uri_scheme_request_get_http_body(req));
    std::string corpo;
    // O corpo declarado ocupa o seu tamanho uma vez, sem crescer aos pedaços (e sem cópias).
    if (declarado) corpo.reserve(static_cast<std::size_t>(*declarado) + 1);
    auto lido = ler_corpo(fluxo.get(), corpo, corpo_na_principal);
    if (!lido) {
        terminar_com_erro(req, 400, lido.error());
        return;
    }
    auto pedido = std::make_shared<Pedido>(Pedido::referenciar(req));
    Impl* self = this;
    // Runs on the main thread on both paths, directly for a short body and through na_principal
    // for a long one. The list of artefacts therefore needs no lock.
    auto guardar = [self, pedido](std::expected<std::string, std::string> html) {
        if (!html) {
            // The status is chosen by the start of the message, which both forms of
            // texto_do_artefato_grande share. Rewording that text without changing this test would
            // turn the 413 into a 400.
            terminar_com_erro(pedido->get(), html.error().starts_with("artefato grande demais") ? 413 : 400, html.error());
            return;
        }
        unsigned char b[16];
        if (auto r = bytes_aleatorios(b, sizeof b); !r) {
            terminar_com_erro(pedido->get(), 500, r.error());
            return;
        }
        std::string id = hex(b, sizeof b);
        // Os mais velhos, ainda não abertos, saem até o novo caber no número e nos bytes.
        std::size_t guardados = 0;
        for (const auto& [_, h] : self->artefatos) guardados += h.size();
        // The test for an empty list ends the loop even if the new artefact alone exceeds the byte
        // budget; it is then stored by itself. The subtraction cannot go below zero, as it removes
        // only sizes counted above.
        while (!self->artefatos.empty() && (self->artefatos.size() >= artefatos_guardados ||
                                            guardados + html->size() > bytes_dos_artefatos_guardados)) {
            guardados -= self->artefatos.front().second.size();
            self->artefatos.pop_front();
        }
        // New entries go to the back, so the front is the oldest, which the eviction above relies
        // on.
        self->artefatos.emplace_back(id, std::move(*html));
        terminar(pedido->get(), 200, "application/json",
                 texto_json(std::string(esquema_dos_artefatos) + "://" + std::string(host_dos_artefatos) + "/" + id));
    };
    if (*lido) {
        if (corpo.size() > maior_artefato) return guardar(std::unexpected(texto_do_artefato_grande({})));
        guardar(std::move(corpo));
        return;
    }
    auto ler = [self, guardar, fluxo = std::move(fluxo), corpo = std::move(corpo)]() mutable {
        // One byte past the limit is enough to know the body is too big. A body of exactly
        // maior_artefato bytes still reaches its end and is accepted.
        auto fim = ler_corpo(fluxo.get(), corpo, maior_artefato + 1);
        fluxo = {};
        // Starts as a success holding the body; the tests below overwrite it with an error when
        // the read failed or the size is too large.
        std::expected<std::string, std::string> html = std::move(corpo);
        if (!fim)
            html = std::unexpected(fim.error());
        else if (!*fim || html->size() > maior_artefato)
            html = std::unexpected(texto_do_artefato_grande({}));
        self->na_principal([guardar, html = std::move(html)]() mutable { guardar(std::move(html)); });
    };
    // A failed enviar has not queued the job, so nobody else will answer this request.
    if (auto r = leitor_de_corpos.enviar(std::move(ler)); !r) terminar_com_erro(req, 500, r.error());
}

// When this returns nullopt the request has already been answered with 403, so the caller must
// simply return.
std::optional<Endereco> CascaWebKit::Impl::endereco_da_nossa_vista(WebKitURISchemeRequest* req, std::string_view host) {
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    auto end = ler_endereco(uri ? uri : "");
    if (!end || end->host != host) {
        terminar_com_erro(req, 403, "pedido recusado: host desconhecido");
        return std::nullopt;
    }
    if (!vista || webkit_uri_scheme_request_get_web_view(req) != vista) {
        terminar_com_erro(req, 403, "pedido recusado: pedido de fora da janela");
        return std::nullopt;
    }
    return end;
}

void CascaWebKit::Impl::ao_pedido_de_artefato_c(WebKitURISchemeRequest* req, gpointer dados) {
    static_cast<Impl*>(dados)->ao_pedido_de_artefato(req);
}

// A moldura pede o artefato: só de dentro da página do programa (uma navegação da janela inteira
// para cá muda o endereço da vista, e é recusada), só GET e uma vez só por id.
void CascaWebKit::Impl::ao_pedido_de_artefato(WebKitURISchemeRequest* req) {
    auto end = endereco_da_nossa_vista(req, host_dos_artefatos);
    if (!end) return;
    const char* doc = webkit_web_view_get_uri(vista);
    if (!sem_fragmento(doc ? doc : "").starts_with(origem_dos_ativos() + "/")) {
        terminar_com_erro(req, 403, "pedido recusado: o artefato só abre na moldura da página");
        return;
    }
    const char* metodo = webkit_uri_scheme_request_get_http_method(req);
    if (metodo && std::string_view(metodo) != "GET") {
        terminar_com_erro(req, 405, "método não aceito: " + std::string(metodo));
        return;
    }
    for (const auto& [n, v] : cabecalhos_de(req)) {
        // A request without this header goes on; when it is present, the destination must be
        // exactly "iframe".
        if (g_ascii_strcasecmp(n.c_str(), "Sec-Fetch-Dest") == 0 && v != "iframe") {
            terminar_com_erro(req, 403, "pedido recusado: o artefato só abre na moldura da página");
            return;
        }
    }
    const char* caminho_c = webkit_uri_scheme_request_get_path(req);
    std::string_view id = caminho_c ? caminho_c : "";
    if (id.starts_with('/')) id.remove_prefix(1);
    for (auto it = artefatos.begin(); it != artefatos.end(); ++it) {
        if (it->first != id) continue;
        // The HTML is moved out before its entry is erased. The erase invalidates the iterator and
        // makes the id single use, so the loop must not continue after it.
        std::string html = std::move(it->second);
        artefatos.erase(it);
        terminar(req, 200, "text/html; charset=utf-8", std::move(html),
                 {{"Content-Security-Policy", std::string(politica_do_artefato)}, {"Referrer-Policy", "no-referrer"}});
        return;
    }
    terminar(req, 404, "text/plain; charset=utf-8", "este artefato já foi aberto ou não existe");
}

void CascaWebKit::Impl::ao_pedido_c(WebKitURISchemeRequest* req, gpointer dados) {
    static_cast<Impl*>(dados)->ao_pedido(req);
}

void CascaWebKit::Impl::ao_pedido(WebKitURISchemeRequest* req) {
    if (opcoes.automacao) {
        // The time is taken before any other work, so a mark measures arrival. Marks are in
        // microseconds and are recorded even for requests refused later.
        gint64 agora = g_get_monotonic_time();
        SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
        if (const char* rotulo = h ? soup_message_headers_get_one(h, "x-uvo-medir") : nullptr)
            marcas.emplace_back(agora, rotulo);
    }
    auto end = endereco_da_nossa_vista(req, host_dos_ativos);
    if (!end) return;
    const char* metodo_c = webkit_uri_scheme_request_get_http_method(req);
    std::string_view metodo = metodo_c ? metodo_c : "GET";
    const char* caminho_c = webkit_uri_scheme_request_get_path(req);
    std::string_view caminho = caminho_c ? caminho_c : "/";

    // Routes are matched on the path before decoding, so an encoded slash inside a name cannot
    // change the route.
    bool ipc = caminho.starts_with("/ipc/");
    bool saida = caminho.starts_with("/saida/");
    bool saida_ws = caminho.starts_with("/saida-ws/");
    bool teste = caminho.starts_with("/teste/");
    bool dialogo = caminho.starts_with("/dialogo/");
    bool imagem_copiada = caminho == "/area/imagem";
    bool artefato = caminho == "/artefato";
    if (!ipc && !saida && !saida_ws && !teste && !dialogo && !imagem_copiada && !artefato) {
        // Assets do not pass through recusa: it demands a page of ours already open and a Referer
        // equal to it, which the first load of that page cannot offer.
        if (metodo != "GET" && metodo != "HEAD") {
            terminar_com_erro(req, 405, "método não aceito: " + std::string(metodo));
            return;
        }
        servir_ativo(opcoes, req, caminho);
        return;
    }
    if (metodo != "POST") {
        terminar_com_erro(req, 405, "método não aceito: " + std::string(metodo));
        return;
    }
    auto cab = cabecalhos_de(req);
    if (auto motivo = recusa(vista, req, cab)) {
        terminar_com_erro(req, 403, "pedido recusado: " + *motivo);
        return;
    }
    if (saida) {
        // The number is the length of the route prefix: "/saida/" has 7 characters, so
        // "/saida/abc" leaves "abc". Renaming a route means changing its number too, here and in
        // the cuts below.
        abrir_canal(req, decodificar_percentual(caminho.substr(7)));
        return;
    }
    if (saida_ws) {
        abrir_canal_ws(req, decodificar_percentual(caminho.substr(10)));
        return;
    }
    if (dialogo) {
        servir_dialogo(req, decodificar_percentual(caminho.substr(9)));
        return;
    }
    if (artefato) {
        guardar_artefato(req);
        return;
    }
    // A imagem copiada (uma captura de tela): a WebKitGTK não a põe na colagem da página, que a
    // pede aqui. Os bytes em PNG, ou null quando a área de transferência não tem imagem.
    if (imagem_copiada) {
        std::string png = imagem_na_area_de_transferencia();
        if (png.empty())
            terminar(req, 200, "application/json", "null");
        else
            terminar(req, 200, "image/png", std::move(png));
        return;
    }
    std::string nome = decodificar_percentual(caminho.substr(ipc ? 5 : 7));
    if (teste && opcoes.automacao && nome == "marcas") {
        Json lista = Json::array();
        for (const auto& [t, rotulo] : marcas) lista.push_back(Json::array({t, rotulo}));
        // Reading the marks empties the list, so each one is delivered once.
        marcas.clear();
        terminar(req, 200, "application/json", escrever_compacto(lista));
        return;
    }
    // Outside automation, or without a test handler, the route answers as though it did not exist.
    if (teste && !(opcoes.automacao && tratador_de_teste)) {
        terminar_com_erro(req, 404, "não existe: " + std::string(caminho));
        return;
    }

    // O pedido fica seguro até a resposta, que termina sempre na thread principal.
    auto pedido = std::make_shared<Pedido>(Pedido::referenciar(req));
    Impl* self = this;
    // Holding pedido here keeps the request alive for as long as the call can still answer, on
    // whichever thread that happens.
    Chamada::Finalizador fim = [self, pedido](Resposta r) {
        auto acabar_pedido = [pedido, r = std::move(r)]() mutable {
            switch (r.tipo) {
                case Resposta::Tipo::json:
                    terminar(pedido->get(), 200, "application/json", std::move(r.conteudo));
                    break;
                case Resposta::Tipo::bytes:
                    terminar(pedido->get(), 200, "application/octet-stream", std::move(r.conteudo));
                    break;
                case Resposta::Tipo::erro:
                    terminar_com_erro(pedido->get(), 400, r.conteudo);
                    break;
            }
        };
        // WebKit objects belong to the main thread. When already there, the answer goes out at
        // once; from another thread it is queued.
        if (g_main_context_is_owner(g_main_context_default()))
            acabar_pedido();
        else
            self->na_principal(std::move(acabar_pedido));
    };
    // Corpo pequeno: lido e despachado aqui. Corpo grande (até 256 MiB): o resto é lido e o JSON
    // decodificado na fila de leitura, e a chamada volta à thread principal para o despacho.
    // Enquanto houver leitura na fila, os pedidos seguintes também passam por ela: o despacho
    // segue a ordem de chegada.
    auto fluxo = ObjetoG<GInputStream>::adotar(webkit_uri_scheme_request_get_http_body(req));
    std::string corpo;
    auto lido = ler_corpo(fluxo.get(), corpo, corpo_na_principal);
    if (!lido) {
        terminar_com_erro(req, 400, lido.error());
        return;
    }
    // If a small body arrives while a large one is being read, it takes the queue although it is
    // complete. One worker and a first-in, first-out return queue then keep the large request
    // ahead of it.
    if (*lido && leituras_na_fila == 0) {
        // nome is copied into the call, not moved, because despachar uses it in the same
        // expression.
        despachar(pedido, montar_chamada(std::move(corpo), nome, std::move(cab), std::move(fim)), nome, teste);
        return;
    }
    auto ler = [self, pedido, fluxo = std::move(fluxo), corpo = std::move(corpo), nome = std::move(nome),
                cab = std::move(cab), fim = std::move(fim), teste]() mutable {
        auto lido = ler_corpo(fluxo.get(), corpo);
        fluxo = {};
        // Begins in the error state, since a default value would be a null call.
        std::expected<std::shared_ptr<Chamada>, std::string> chamada = std::unexpected(std::string());
        if (lido)
            chamada = montar_chamada(std::move(corpo), nome, std::move(cab), std::move(fim));
        else
            chamada = std::unexpected(lido.error());
        self->na_principal([self, pedido = std::move(pedido), chamada = std::move(chamada), nome, teste]() mutable {
            // Lowered only when the call is about to be dispatched, not when its reading ends.
            // Otherwise a small request arriving in between would overtake a call still waiting in
            // the main thread's queue. The counter is changed only on the main thread.
            --self->leituras_na_fila;
            self->despachar(std::move(pedido), std::move(chamada), nome, teste);
        });
    };
    ++leituras_na_fila;
    if (auto r = leitor_de_corpos.enviar(std::move(ler)); !r) {
        // The job that would have lowered the counter will never run. Left raised, it would send
        // all later requests through the queue.
        --leituras_na_fila;
        terminar_com_erro(req, 500, r.error());
    }
}

void CascaWebKit::Impl::despachar(std::shared_ptr<ObjetoG<WebKitURISchemeRequest>> pedido,
                                  std::expected<std::shared_ptr<Chamada>, std::string> chamada, const std::string& nome,
                                  bool teste) {
    if (!chamada) {
        terminar_com_erro(pedido->get(), 400, chamada.error());
        return;
    }
    pedido.reset();  // daqui em diante o pedido é da chamada
    if (teste) {
        // Tested again because a dispatch that went through the queue happens some time after the
        // first check.
        if (tratador_de_teste) tratador_de_teste(*chamada);
        return;
    }
    bool conhecido = tratador && tratador(*chamada);
    // Answered through the call, whose finalizer owns the request by now. A missing handler counts
    // the same as one that returns false.
    if (!conhecido) (*chamada)->responder(Resposta::de_erro("comando desconhecido: " + nome));
}

}  // namespace uvo::plataforma
