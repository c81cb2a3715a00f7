#include "plataforma/casca_webkit.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include "comum/arquivo.hpp"
#include "comum/erro.hpp"
#include "comum/registro.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/threads.hpp"

namespace uvo::plataforma {

bool referencia_de_canal_valida(std::string_view referencia) {
    if (!referencia.starts_with(prefixo_do_canal)) return false;
    std::string_view id = referencia.substr(prefixo_do_canal.size());
    if (id.empty() || id.size() > 64) return false;
    for (unsigned char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

namespace {

constexpr std::size_t maior_corpo = 256u * 1024 * 1024;

std::string origem_dos_ativos() { return std::string(esquema_dos_ativos) + "://" + std::string(host_dos_ativos); }

int valor_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decodificar_percentual(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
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

std::string sem_fragmento(std::string_view uri) {
    auto p = uri.find('#');
    return std::string(p == std::string_view::npos ? uri : uri.substr(0, p));
}

// Um pedido do esquema segurado até a resposta (que pode vir de outra thread).
struct Pedido {
    WebKitURISchemeRequest* req;
    explicit Pedido(WebKitURISchemeRequest* r) : req(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
    ~Pedido() { g_object_unref(req); }
    Pedido(const Pedido&) = delete;
    Pedido& operator=(const Pedido&) = delete;
};

void terminar(WebKitURISchemeRequest* req, int status, std::string_view tipo, std::string corpo,
              const std::vector<std::pair<std::string, std::string>>& extras = {}) {
    auto* dono = new std::string(std::move(corpo));
    GBytes* bytes = g_bytes_new_with_free_func(dono->data(), dono->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, dono);
    gsize tamanho = g_bytes_get_size(bytes);
    GInputStream* fluxo = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(fluxo, static_cast<gint64>(tamanho));
    g_object_unref(fluxo);
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(resp, std::string(tipo).c_str());
    // Com cabeçalhos próprios, o WebKit toma o tipo deles: vai também aqui.
    SoupMessageHeaders* cab = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(cab, "Content-Type", std::string(tipo).c_str());
    soup_message_headers_append(cab, "Cache-Control", "no-store");
    soup_message_headers_append(cab, "X-Content-Type-Options", "nosniff");
    for (const auto& [n, v] : extras) soup_message_headers_append(cab, n.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, cab);
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
}

std::string texto_json(std::string_view texto) { return escrever_compacto(Json(std::string(texto))); }

void terminar_com_erro(WebKitURISchemeRequest* req, int status, std::string_view texto) {
    terminar(req, status, "application/json", texto_json(texto));
}

// ---- Canal de bytes: um cano cujo lado de leitura é o corpo de uma resposta sem fim ----

class CanalWebKit : public CanalDeBytes {
public:
    struct Estado {
        std::mutex m;
        std::condition_variable cv;
        std::deque<std::string> fila;
        bool fechar = false;
        bool quebrado = false;
        int fd = -1;
    };

    CanalWebKit(std::shared_ptr<Estado> e) : e_(std::move(e)) {}
    ~CanalWebKit() override {
        // Quem escreve esvazia a fila e fecha o cano: a página vê o fim do fluxo.
        std::lock_guard lk(e_->m);
        e_->fechar = true;
        e_->cv.notify_all();
    }

    std::expected<void, std::string> enviar(std::string bytes) override {
        if (bytes.size() > 0xffffffffu) return std::unexpected("quadro grande demais para o canal");
        std::string quadro;
        quadro.reserve(bytes.size() + 4);
        std::uint32_t n = static_cast<std::uint32_t>(bytes.size());
        char t[4] = {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff), static_cast<char>((n >> 16) & 0xff),
                     static_cast<char>((n >> 24) & 0xff)};
        quadro.append(t, 4);
        quadro.append(bytes);
        std::lock_guard lk(e_->m);
        if (e_->quebrado) return std::unexpected("a página fechou o canal de saída");
        e_->fila.push_back(std::move(quadro));
        e_->cv.notify_one();
        return {};
    }

    bool quebrado() const {
        std::lock_guard lk(e_->m);
        return e_->quebrado;
    }

    static void escrever(std::shared_ptr<Estado> e) {
        std::unique_lock lk(e->m);
        for (;;) {
            e->cv.wait(lk, [&] { return !e->fila.empty() || e->fechar; });
            if (e->fila.empty()) break;
            std::string dados = std::move(e->fila.front());
            e->fila.pop_front();
            lk.unlock();
            auto r = escrever_tudo(e->fd, dados);
            lk.lock();
            if (!r) {
                e->quebrado = true;
                e->fila.clear();
                break;
            }
        }
        ::close(e->fd);
        e->fd = -1;
    }

private:
    std::shared_ptr<Estado> e_;
};

}  // namespace

// ---- A casca ----

struct CascaWebKit::Impl {
    OpcoesCasca opcoes;
    Tratador tratador;
    std::function<void(std::shared_ptr<Chamada>)> tratador_de_teste;
    AoEvento ao_evento;
    Preparo preparar;
    int codigo = 0;
    bool saindo = false;
    bool rodando = false;

    GtkWidget* janela = nullptr;
    WebKitWebView* vista = nullptr;
    WebKitWebContext* contexto = nullptr;
    OpcoesJanela opcoes_janela;

    std::mutex m_fila;
    std::deque<std::function<void()>> fila;
    bool fila_agendada = false;

    std::mutex m_eventos;
    std::string eventos;
    bool eventos_agendados = false;
    bool tem_vista = false;

    std::mutex m_canais;
    std::map<std::string, std::shared_ptr<CanalWebKit>, std::less<>> canais;

    // Roda `f` na thread principal, depois do que já estava na fila.
    void na_principal(std::function<void()> f) {
        std::lock_guard lk(m_fila);
        fila.push_back(std::move(f));
        if (fila_agendada) return;
        fila_agendada = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drenar_fila, this, nullptr);
    }

    static gboolean drenar_fila(gpointer dados) {
        auto* self = static_cast<Impl*>(dados);
        std::deque<std::function<void()>> itens;
        {
            std::lock_guard lk(self->m_fila);
            itens.swap(self->fila);
            self->fila_agendada = false;
        }
        for (auto& f : itens) f();
        return G_SOURCE_REMOVE;
    }

    static gboolean drenar_eventos(gpointer dados) {
        auto* self = static_cast<Impl*>(dados);
        std::string script;
        {
            std::lock_guard lk(self->m_eventos);
            script.swap(self->eventos);
            self->eventos_agendados = false;
        }
        if (self->vista && !script.empty())
            webkit_web_view_evaluate_javascript(self->vista, script.data(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        return G_SOURCE_REMOVE;
    }

    // Fim do programa: pedido de saída, saída e o fim do laço, uma vez só.
    void acabar(int cod) {
        if (saindo) return;
        saindo = true;
        codigo = cod;
        if (ao_evento) ao_evento(EventoDeExecucao::pedido_de_sair);
        if (janela) {
            GtkWidget* j = janela;
            janela = nullptr;
            gtk_widget_destroy(j);
        }
        {
            std::lock_guard lk(m_eventos);
            tem_vista = false;
        }
        vista = nullptr;
        if (ao_evento) ao_evento(EventoDeExecucao::saida);
        if (rodando) gtk_main_quit();
    }

    // ---- Pedidos do esquema ----

    // Motivo para recusar um pedido que não veio do nosso documento de cima; nullopt quando vem.
    std::optional<std::string> recusa(WebKitURISchemeRequest* req, const Chamada::Cabecalhos& cab) const {
        if (!vista || webkit_uri_scheme_request_get_web_view(req) != vista) return "pedido de fora da janela";
        const char* doc = webkit_web_view_get_uri(vista);
        std::string documento = sem_fragmento(doc ? doc : "");
        if (!documento.starts_with(origem_dos_ativos() + "/")) return "a janela não está numa página do programa";
        std::optional<std::string_view> origem, referencia;
        for (const auto& [n, v] : cab) {
            if (g_ascii_strcasecmp(n.c_str(), "Origin") == 0) origem = v;
            if (g_ascii_strcasecmp(n.c_str(), "Referer") == 0) referencia = v;
        }
        if (origem && *origem != origem_dos_ativos()) return "origem recusada";
        // Quadros internos (artefatos) mandam outra referência; só o documento de cima passa.
        if (!referencia || sem_fragmento(*referencia) != documento) return "pedido de um quadro interno";
        return std::nullopt;
    }

    static Chamada::Cabecalhos cabecalhos_de(WebKitURISchemeRequest* req) {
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

    static std::expected<std::string, std::string> corpo_de(WebKitURISchemeRequest* req) {
        GInputStream* s = webkit_uri_scheme_request_get_http_body(req);
        if (!s) return std::string();
        std::string corpo;
        char buf[65536];
        for (;;) {
            GError* err = nullptr;
            gssize n = g_input_stream_read(s, buf, sizeof buf, nullptr, &err);
            if (n < 0) {
                std::string t = err ? err->message : "erro de leitura";
                if (err) g_error_free(err);
                g_object_unref(s);
                return std::unexpected("não deu para ler o corpo do pedido: " + t);
            }
            if (n == 0) break;
            corpo.append(buf, static_cast<std::size_t>(n));
            if (corpo.size() > maior_corpo) {
                g_object_unref(s);
                return std::unexpected("corpo do pedido grande demais");
            }
        }
        g_object_unref(s);
        return corpo;
    }

    // A chamada de um comando a partir do pedido: bytes crus (application/octet-stream ou com o
    // cabeçalho `tipo`) ou um objeto JSON.
    std::expected<std::shared_ptr<Chamada>, std::string> chamada_de(WebKitURISchemeRequest* req, std::string nome,
                                                                    Chamada::Cabecalhos cab) {
        auto corpo = corpo_de(req);
        if (!corpo) return std::unexpected(corpo.error());
        bool bytes = false;
        for (const auto& [n, v] : cab) {
            if (g_ascii_strcasecmp(n.c_str(), "tipo") == 0) bytes = true;
            if (g_ascii_strcasecmp(n.c_str(), "Content-Type") == 0 &&
                g_ascii_strncasecmp(v.c_str(), "application/octet-stream", 24) == 0)
                bytes = true;
        }
        auto pedido = std::make_shared<Pedido>(req);
        Impl* self = this;
        Chamada::Finalizador fim = [self, pedido](Resposta r) {
            auto acabar_pedido = [pedido, r = std::move(r)]() mutable {
                switch (r.tipo) {
                    case Resposta::Tipo::json:
                        terminar(pedido->req, 200, "application/json", std::move(r.conteudo));
                        break;
                    case Resposta::Tipo::bytes:
                        terminar(pedido->req, 200, "application/octet-stream", std::move(r.conteudo));
                        break;
                    case Resposta::Tipo::erro:
                        terminar_com_erro(pedido->req, 400, r.conteudo);
                        break;
                }
            };
            if (g_main_context_is_owner(g_main_context_default()))
                acabar_pedido();
            else
                self->na_principal(std::move(acabar_pedido));
        };
        if (bytes) return Chamada::com_bytes(std::move(nome), std::move(*corpo), std::move(cab), std::move(fim));
        Json args = Json::object();
        if (!corpo->empty()) {
            auto lido = ler_json(*corpo, 1000);
            if (!lido) return std::unexpected("comando " + nome + ": corpo JSON ilegível: " + lido.error());
            args = std::move(*lido);
        }
        return Chamada::com_json(std::move(nome), std::move(args), std::move(cab), std::move(fim));
    }

    void servir_ativo(WebKitURISchemeRequest* req, std::string_view caminho) {
        std::string nome = decodificar_percentual(caminho);
        while (nome.starts_with('/')) nome.erase(0, 1);
        if (nome.empty()) nome = "index.html";
        auto dados = opcoes.ativo ? opcoes.ativo(nome) : std::nullopt;
        if (!dados) {
            terminar(req, 404, "text/plain; charset=utf-8", "não existe: " + nome);
            return;
        }
        // Os ativos vivem no programa inteiro: sem cópia.
        GInputStream* fluxo = g_memory_input_stream_new_from_data(dados->data(), static_cast<gssize>(dados->size()), nullptr);
        WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(fluxo, static_cast<gint64>(dados->size()));
        g_object_unref(fluxo);
        webkit_uri_scheme_response_set_status(resp, 200, nullptr);
        webkit_uri_scheme_response_set_content_type(resp, std::string(tipo_mime(nome)).c_str());
        SoupMessageHeaders* cab = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(cab, "Content-Type", std::string(tipo_mime(nome)).c_str());
        soup_message_headers_append(cab, "Content-Security-Policy", std::string(politica_de_conteudo).c_str());
        soup_message_headers_append(cab, "X-Content-Type-Options", "nosniff");
        soup_message_headers_append(cab, "Cache-Control", "no-cache");
        webkit_uri_scheme_response_set_http_headers(resp, cab);
        webkit_uri_scheme_request_finish_with_response(req, resp);
        g_object_unref(resp);
    }

    void abrir_canal(WebKitURISchemeRequest* req, std::string id) {
        if (!referencia_de_canal_valida(std::string(prefixo_do_canal) + id)) {
            terminar_com_erro(req, 400, "canal de saída com nome inválido");
            return;
        }
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) {
            terminar_com_erro(req, 500, ultimo_erro());
            return;
        }
        ::fcntl(p[1], F_SETPIPE_SZ, 1 << 20);
        ::fcntl(p[0], F_SETFL, ::fcntl(p[0], F_GETFL) | O_NONBLOCK);
        auto estado = std::make_shared<CanalWebKit::Estado>();
        estado->fd = p[1];
        // Um quadro vazio abre o fluxo: a resposta só começa depois da primeira leitura.
        estado->fila.push_back(std::string(4, '\0'));
        auto canal = std::make_shared<CanalWebKit>(estado);
        if (auto r = iniciar_thread("uvo-canal", 0, [estado] { CanalWebKit::escrever(estado); }); !r) {
            ::close(p[0]);
            ::close(p[1]);
            terminar_com_erro(req, 500, r.error());
            return;
        }
        {
            std::lock_guard lk(m_canais);
            // A página tem um canal só: os que a página largou (cano quebrado) ou que ninguém mais
            // usa (a saída já trocou de canal) fecham aqui, e o fluxo deles termina.
            for (auto it = canais.begin(); it != canais.end();) {
                if (it->second->quebrado() || it->second.use_count() == 1)
                    it = canais.erase(it);
                else
                    ++it;
            }
            canais[id] = canal;
        }

        GInputStream* fluxo = g_unix_input_stream_new(p[0], TRUE);
        WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(fluxo, -1);
        g_object_unref(fluxo);
        webkit_uri_scheme_response_set_status(resp, 200, nullptr);
        webkit_uri_scheme_response_set_content_type(resp, "application/octet-stream");
        SoupMessageHeaders* cab = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(cab, "Content-Type", "application/octet-stream");
        soup_message_headers_append(cab, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers(resp, cab);
        webkit_uri_scheme_request_finish_with_response(req, resp);
        g_object_unref(resp);
    }

    // Sob automação: instante de chegada dos pedidos marcados com `x-uvo-medir` (o relógio da
    // página é de 1 ms; chamadas seguidas medem a ida e volta pelo intervalo entre chegadas).
    std::vector<std::pair<gint64, std::string>> marcas;

    void ao_pedido(WebKitURISchemeRequest* req) {
        if (opcoes.automacao) {
            gint64 agora = g_get_monotonic_time();
            SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
            if (const char* rotulo = h ? soup_message_headers_get_one(h, "x-uvo-medir") : nullptr)
                marcas.emplace_back(agora, rotulo);
        }
        const char* uri = webkit_uri_scheme_request_get_uri(req);
        auto end = ler_endereco(uri ? uri : "");
        if (!end || end->host != host_dos_ativos) {
            terminar_com_erro(req, 403, "pedido recusado: host desconhecido");
            return;
        }
        if (!vista || webkit_uri_scheme_request_get_web_view(req) != vista) {
            terminar_com_erro(req, 403, "pedido recusado: pedido de fora da janela");
            return;
        }
        const char* metodo_c = webkit_uri_scheme_request_get_http_method(req);
        std::string_view metodo = metodo_c ? metodo_c : "GET";
        const char* caminho_c = webkit_uri_scheme_request_get_path(req);
        std::string_view caminho = caminho_c ? caminho_c : "/";

        bool ipc = caminho.starts_with("/ipc/");
        bool saida = caminho.starts_with("/saida/");
        bool teste = caminho.starts_with("/teste/");
        if (!ipc && !saida && !teste) {
            if (metodo != "GET" && metodo != "HEAD") {
                terminar_com_erro(req, 405, "método não aceito: " + std::string(metodo));
                return;
            }
            servir_ativo(req, caminho);
            return;
        }
        if (metodo != "POST") {
            terminar_com_erro(req, 405, "método não aceito: " + std::string(metodo));
            return;
        }
        auto cab = cabecalhos_de(req);
        if (auto motivo = recusa(req, cab)) {
            terminar_com_erro(req, 403, "pedido recusado: " + *motivo);
            return;
        }
        if (saida) {
            abrir_canal(req, decodificar_percentual(caminho.substr(7)));
            return;
        }
        std::string nome = decodificar_percentual(caminho.substr(ipc ? 5 : 7));
        if (teste && opcoes.automacao && nome == "marcas") {
            Json lista = Json::array();
            for (const auto& [t, rotulo] : marcas) lista.push_back(Json::array({t, rotulo}));
            marcas.clear();
            terminar(req, 200, "application/json", escrever_compacto(lista));
            return;
        }
        if (teste && !(opcoes.automacao && tratador_de_teste)) {
            terminar_com_erro(req, 404, "não existe: " + std::string(caminho));
            return;
        }
        auto chamada = chamada_de(req, nome, std::move(cab));
        if (!chamada) {
            terminar_com_erro(req, 400, chamada.error());
            return;
        }
        if (teste) {
            tratador_de_teste(*chamada);
            return;
        }
        bool conhecido = tratador && tratador(*chamada);
        if (!conhecido) (*chamada)->responder(Resposta::de_erro("comando desconhecido: " + nome));
    }

    static void ao_pedido_c(WebKitURISchemeRequest* req, gpointer dados) { static_cast<Impl*>(dados)->ao_pedido(req); }

    // ---- Navegação ----

    bool permitir(const char* uri) {
        std::string_view u = uri ? uri : "";
        // Só quadros internos navegam para about:srcdoc (o conteúdo vem do próprio documento).
        if (u == "about:srcdoc") return true;
        Endereco e;
        if (auto lido = ler_endereco(u))
            e = *lido;
        else
            e.texto = std::string(u);
        if (!opcoes_janela.navegacao) return true;
        return opcoes_janela.navegacao(e);
    }

    static gboolean ao_decidir(WebKitWebView*, WebKitPolicyDecision* decisao, WebKitPolicyDecisionType tipo,
                               gpointer dados) {
        auto* self = static_cast<Impl*>(dados);
        switch (tipo) {
            case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
                auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decisao);
                WebKitNavigationAction* acao = webkit_navigation_policy_decision_get_navigation_action(nav);
                WebKitURIRequest* pedido = webkit_navigation_action_get_request(acao);
                bool ok = self->permitir(webkit_uri_request_get_uri(pedido));
                // Janela nova nunca: o programa tem uma janela só.
                if (ok && tipo == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
                    webkit_policy_decision_use(decisao);
                else
                    webkit_policy_decision_ignore(decisao);
                return TRUE;
            }
            case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
                auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decisao);
                if (!webkit_response_policy_decision_is_mime_type_supported(resp)) {
                    webkit_policy_decision_ignore(decisao);  // nada de baixar arquivos
                    return TRUE;
                }
                return FALSE;
            }
            default:
                return FALSE;
        }
    }

    static GtkWidget* ao_criar(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    static gboolean ao_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer dados) {
        auto* self = static_cast<Impl*>(dados);
        if (self->opcoes_janela.teclas_do_navegador) return FALSE;
        // Fica só o que é de edição: navegar, abrir janelas, baixar e inspecionar saem.
        GList* itens = webkit_context_menu_get_items(menu);
        std::vector<WebKitContextMenuItem*> fora;
        for (GList* l = itens; l; l = l->next) {
            auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
            switch (webkit_context_menu_item_get_stock_action(item)) {
                case WEBKIT_CONTEXT_MENU_ACTION_COPY:
                case WEBKIT_CONTEXT_MENU_ACTION_CUT:
                case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
                case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
                case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
                case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
                case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
                case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
                case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
                case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
                case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
                case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
                case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
                case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
                case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
                    break;
                default:
                    fora.push_back(item);
            }
        }
        for (auto* item : fora) webkit_context_menu_remove(menu, item);
        return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
    }

    static void ao_fechar_vista(WebKitWebView*, gpointer dados) {
        auto* self = static_cast<Impl*>(dados);
        if (self->janela) gtk_window_close(GTK_WINDOW(self->janela));
    }

    static void ao_cair_pagina(WebKitWebView* vista, WebKitWebProcessTerminationReason motivo, gpointer) {
        (void)escrever_registro(std::string("janela: o processo da página acabou (") +
                                (motivo == WEBKIT_WEB_PROCESS_CRASHED ? "caiu" : "memória demais") + "); recarregando");
        webkit_web_view_reload(vista);
    }

    static gboolean ao_pedir_fechar(GtkWidget*, GdkEvent*, gpointer dados) {
        auto* self = static_cast<Impl*>(dados);
        if (self->ao_evento && !self->saindo) self->ao_evento(EventoDeExecucao::pedido_de_fechar);
        return FALSE;  // fechar não é impedido
    }

    static void ao_destruir(GtkWidget* w, gpointer dados) {
        auto* self = static_cast<Impl*>(dados);
        if (self->janela != w) return;  // `acabar` já cuidou
        self->janela = nullptr;
        {
            std::lock_guard lk(self->m_eventos);
            self->tem_vista = false;
        }
        self->vista = nullptr;
        self->acabar(0);
    }

    static gboolean ao_focar(GtkWidget* w, GdkEvent*, gpointer) {
        gtk_window_set_urgency_hint(GTK_WINDOW(w), FALSE);
        return FALSE;
    }

    static WebKitWebView* ao_criar_para_automacao(WebKitAutomationSession*, gpointer dados) {
        return static_cast<Impl*>(dados)->vista;
    }

    static void ao_comecar_automacao(WebKitWebContext*, WebKitAutomationSession* sessao, gpointer dados) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "uvo-p3");
        webkit_application_info_set_version(info, 0, 1, 0);
        webkit_automation_session_set_application_info(sessao, info);
        webkit_application_info_unref(info);
        g_signal_connect(sessao, "create-web-view", G_CALLBACK(ao_criar_para_automacao), dados);
    }
};

namespace {

// A porta de "--remote-debugging-port=N" quando N é uma porta de verdade.
std::optional<std::string> porta_de_depuracao(const std::vector<std::string>& argumentos) {
    constexpr std::string_view prefixo = "--remote-debugging-port=";
    for (const auto& arg : argumentos) {
        if (!arg.starts_with(prefixo)) continue;
        std::string valor = arg.substr(prefixo.size());
        bool numero = !valor.empty() && valor.size() <= 5 && valor.find_first_not_of("0123456789") == std::string::npos &&
                      std::stoul(valor) > 0 && std::stoul(valor) <= 65535;
        if (numero) return valor;
    }
    return std::nullopt;
}

}  // namespace

CascaWebKit::CascaWebKit(OpcoesCasca opcoes) : impl_(std::make_unique<Impl>()) {
    impl_->opcoes = std::move(opcoes);
    // O inspetor remoto do WebKit só abre quando pedido (automação de testes ou depuração), e só em
    // 127.0.0.1. O ambiente muda aqui, antes de existir outra thread.
    if (!impl_->opcoes.automacao) ::unsetenv("WEBKIT_INSPECTOR_SERVER");
    ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    if (auto porta = porta_de_depuracao(impl_->opcoes.argumentos_do_navegador))
        ::setenv("WEBKIT_INSPECTOR_HTTP_SERVER", ("127.0.0.1:" + *porta).c_str(), 1);
}

CascaWebKit::~CascaWebKit() = default;

void CascaWebKit::definir_tratador(Tratador tratador) { impl_->tratador = std::move(tratador); }

void CascaWebKit::definir_tratador_de_teste(std::function<void(std::shared_ptr<Chamada>)> tratador) {
    impl_->tratador_de_teste = std::move(tratador);
}

std::expected<std::shared_ptr<CanalDeBytes>, std::string> CascaWebKit::canal_de_saida(std::string_view referencia) {
    if (!referencia_de_canal_valida(referencia))
        return std::unexpected("não é uma referência de canal: " + escrever_compacto(Json(std::string(referencia))));
    std::string id(referencia.substr(prefixo_do_canal.size()));
    std::lock_guard lk(impl_->m_canais);
    auto it = impl_->canais.find(id);
    std::shared_ptr<CanalWebKit> canal = it == impl_->canais.end() ? nullptr : it->second;
    if (!canal || canal->quebrado())
        return std::unexpected("canal de saída desconhecido: " + escrever_compacto(Json(std::string(referencia))));
    return canal;
}

std::expected<void, std::string> CascaWebKit::criar_janela(OpcoesJanela opcoes) {
    auto& s = *impl_;
    if (s.janela) return std::unexpected("a janela já existe");
    if (auto r = construir(); !r) return r;
    s.opcoes_janela = std::move(opcoes);

    // Depuração: o inspetor do WebKit (o servidor dele já foi apontado para 127.0.0.1 no começo,
    // com os mesmos argumentos).
    bool depurar = porta_de_depuracao(s.opcoes.argumentos_do_navegador).has_value();
    for (const auto& arg : s.opcoes_janela.argumentos_do_navegador) {
        if (arg.starts_with("--remote-debugging-port=")) {
            if (!porta_de_depuracao({arg}))
                (void)escrever_registro("janela: porta de depuração inválida, sem inspetor: " + arg.substr(24));
        } else {
            (void)escrever_registro("janela: argumento do navegador sem equivalente no WebKitGTK: " + arg);
        }
    }

    std::filesystem::path dados =
        s.opcoes_janela.pasta_de_dados.empty() ? s.opcoes.pasta_de_dados : s.opcoes_janela.pasta_de_dados;
    WebKitWebsiteDataManager* gerente = nullptr;
    if (!dados.empty() && criar_pastas(dados)) {
        gerente = webkit_website_data_manager_new("base-data-directory", dados.c_str(), "base-cache-directory",
                                                  (dados / "cache").c_str(), nullptr);
    } else {
        gerente = webkit_website_data_manager_new_ephemeral();
    }
    s.contexto = webkit_web_context_new_with_website_data_manager(gerente);
    g_object_unref(gerente);
    webkit_web_context_register_uri_scheme(s.contexto, std::string(esquema_dos_ativos).c_str(), &Impl::ao_pedido_c,
                                           impl_.get(), nullptr);
    WebKitSecurityManager* seg = webkit_web_context_get_security_manager(s.contexto);
    webkit_security_manager_register_uri_scheme_as_secure(seg, std::string(esquema_dos_ativos).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(seg, std::string(esquema_dos_ativos).c_str());
    if (s.opcoes.automacao) {
        webkit_web_context_set_automation_allowed(s.contexto, TRUE);
        g_signal_connect(s.contexto, "automation-started", G_CALLBACK(&Impl::ao_comecar_automacao), impl_.get());
    }

    WebKitSettings* ajustes = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(ajustes, FALSE);
    webkit_settings_set_enable_developer_extras(ajustes, depurar ? TRUE : FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(ajustes, FALSE);
    webkit_settings_set_enable_webgl(ajustes, TRUE);
    webkit_settings_set_allow_file_access_from_file_urls(ajustes, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(ajustes, FALSE);

    GtkWidget* vista = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.contexto, "settings", ajustes,
                                              "is-controlled-by-automation", s.opcoes.automacao ? TRUE : FALSE, nullptr));
    g_object_unref(ajustes);
    s.vista = WEBKIT_WEB_VIEW(vista);
    GdkRGBA fundo{0x1f / 255.0, 0x1f / 255.0, 0x1f / 255.0, 1.0};
    webkit_web_view_set_background_color(s.vista, &fundo);
    g_signal_connect(vista, "decide-policy", G_CALLBACK(&Impl::ao_decidir), impl_.get());
    g_signal_connect(vista, "create", G_CALLBACK(&Impl::ao_criar), impl_.get());
    g_signal_connect(vista, "context-menu", G_CALLBACK(&Impl::ao_menu), impl_.get());
    g_signal_connect(vista, "close", G_CALLBACK(&Impl::ao_fechar_vista), impl_.get());
    g_signal_connect(vista, "web-process-terminated", G_CALLBACK(&Impl::ao_cair_pagina), impl_.get());

    if (s.opcoes_janela.tema_escuro) {
        if (GtkSettings* gs = gtk_settings_get_default())
            g_object_set(gs, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    }
    GtkWidget* janela = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    s.janela = janela;
    gtk_window_set_title(GTK_WINDOW(janela), s.opcoes_janela.titulo.c_str());
    gtk_window_set_role(GTK_WINDOW(janela), s.opcoes_janela.rotulo.c_str());
    gtk_window_set_default_size(GTK_WINDOW(janela), s.opcoes_janela.largura, s.opcoes_janela.altura);
    GdkGeometry minimo{};
    minimo.min_width = s.opcoes_janela.largura_minima;
    minimo.min_height = s.opcoes_janela.altura_minima;
    gtk_window_set_geometry_hints(GTK_WINDOW(janela), nullptr, &minimo, GDK_HINT_MIN_SIZE);
    gtk_window_set_focus_on_map(GTK_WINDOW(janela), s.opcoes_janela.foco ? TRUE : FALSE);
    gtk_container_add(GTK_CONTAINER(janela), vista);
    g_signal_connect(janela, "delete-event", G_CALLBACK(&Impl::ao_pedir_fechar), impl_.get());
    g_signal_connect(janela, "destroy", G_CALLBACK(&Impl::ao_destruir), impl_.get());
    g_signal_connect(janela, "focus-in-event", G_CALLBACK(&Impl::ao_focar), impl_.get());
    {
        std::lock_guard lk(s.m_eventos);
        s.tem_vista = true;
    }
    std::string pagina = "uvo://localhost/" + s.opcoes_janela.pagina;
    webkit_web_view_load_uri(s.vista, pagina.c_str());
    gtk_widget_show_all(janela);
    if (s.opcoes_janela.foco) gtk_widget_grab_focus(vista);
    return {};
}

std::expected<void, std::string> CascaWebKit::construir() {
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("não deu para abrir a tela (DISPLAY)");
    return {};
}

int CascaWebKit::rodar(Preparo preparar, AoEvento ao_evento) {
    auto& s = *impl_;
    s.ao_evento = std::move(ao_evento);
    s.preparar = std::move(preparar);
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer dados) -> gboolean {
            auto* self = static_cast<Impl*>(dados);
            auto r = self->preparar ? self->preparar() : std::expected<void, std::string>{};
            if (!r) {
                std::fprintf(stderr, "falha na preparação do programa: %s\n", r.error().c_str());
                std::fflush(stderr);
                std::_Exit(101);
            }
            return G_SOURCE_REMOVE;
        },
        impl_.get(), nullptr);
    // SIGINT, SIGTERM e SIGHUP fecham como a janela: as abas acabam junto e o registro tem "fim"
    // (sem isso os filhos, em sessões próprias, ficariam órfãos).
    for (int sinal : {SIGINT, SIGTERM, SIGHUP}) {
        g_unix_signal_add(
            sinal,
            [](gpointer dados) -> gboolean {
                static_cast<Impl*>(dados)->acabar(0);
                return G_SOURCE_REMOVE;
            },
            impl_.get());
    }
    s.rodando = true;
    gtk_main();
    s.rodando = false;
    return s.codigo;
}

void CascaWebKit::sair(int codigo) {
    Impl* s = impl_.get();
    s->na_principal([s, codigo] { s->acabar(codigo); });
}

std::expected<void, std::string> CascaWebKit::chamar_atencao() {
    Impl* s = impl_.get();
    s->na_principal([s] {
        if (s->janela && !gtk_window_is_active(GTK_WINDOW(s->janela)))
            gtk_window_set_urgency_hint(GTK_WINDOW(s->janela), TRUE);
    });
    return {};
}

std::expected<void, std::string> CascaWebKit::emitir(std::string_view nome, std::string_view json) {
    if (!nome_de_evento_valido(nome)) return std::unexpected("nome de evento recusado: " + std::string(nome));
    if (!nlohmann::json::accept(json)) return std::unexpected("valor do evento " + std::string(nome) + " não é JSON");
    auto& s = *impl_;
    std::lock_guard lk(s.m_eventos);
    if (!s.tem_vista) return std::unexpected("não há página para o evento " + std::string(nome));
    s.eventos += "window.__uvo&&window.__uvo.evento(\"";
    s.eventos += nome;
    s.eventos += "\",";
    s.eventos += json;
    s.eventos += ");\n";
    if (!s.eventos_agendados) {
        s.eventos_agendados = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drenar_eventos, impl_.get(), nullptr);
    }
    return {};
}

}  // namespace uvo::plataforma
