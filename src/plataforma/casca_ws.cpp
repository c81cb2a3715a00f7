// O canal de saída por WebSocket em 127.0.0.1. O servidor roda numa thread própria, com o seu
// contexto GLib: nem os quadros nem as confirmações (`processado`) passam pela thread principal,
// que a janela segura a cada quadro desenhado (sob um servidor X ocupado, dezenas de ms). Pelo
// esquema uvo://, a leitura do cano e os pedidos da página esperavam a pintura, e o terminal
// ficava sem bytes enquanto isso.
// Quem entra: só a página. A página pede o canal pelo esquema (com as checagens de origem dele)
// e recebe o endereço com um segredo de uma vez só; a conexão precisa do segredo e da origem
// uvo://localhost.
#include "plataforma/casca_webkit_interno.hpp"

#include <libsoup/soup.h>

#include <future>

#include "comum/erro.hpp"
#include "comum/json.hpp"
#include "comum/texto.hpp"
#include "plataforma/rede.hpp"

namespace uvo::plataforma {

namespace {

// Os quadros vão em mensagens de até 1 MiB (um quadro de uma aba cabe numa só). Cada mensagem é
// uma passagem pelo processo de rede da WebKit até a página: em pedaços de 64 KiB, o terminal
// inundado processava uns 20% menos.
constexpr std::size_t kMaiorMensagem = 1048576;

std::string hex(const unsigned char* b, std::size_t n) {
    static constexpr char d[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(d[b[i] >> 4]);
        s.push_back(d[b[i] & 15]);
    }
    return s;
}

// Um quadro do canal, em mensagens de até kMaiorMensagem (thread do servidor).
void mandar_em_mensagens(SoupWebsocketConnection* conexao, const std::string& quadro) {
    for (std::size_t i = 0; i < quadro.size(); i += kMaiorMensagem)
        soup_websocket_connection_send_binary(conexao, quadro.data() + i, std::min(kMaiorMensagem, quadro.size() - i));
}

// Roda `f` na thread do servidor, depois do que já estava lá.
void no_contexto(GMainContext* ctx, std::function<void()> f) {
    auto* p = new std::function<void()>(std::move(f));
    g_main_context_invoke_full(
        ctx, G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
            (*static_cast<std::function<void()>*>(d))();
            return G_SOURCE_REMOVE;
        },
        p, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

}  // namespace

// O estado de um canal, dividido entre quem envia (a thread "saida-quadros") e a thread do
// servidor, que é a única que toca a conexão.
struct CanalWs::Estado {
    std::string id;
    std::string segredo;
    mutable std::mutex m;
    bool conectado = false;  // o segredo já abriu a conexão: não abre outra
    bool quebrado = false;  // a conexão fechou (ou o canal foi largado)
    SoupWebsocketConnection* conexao = nullptr;  // só na thread do servidor
    // Quadros de antes da conexão (thread do servidor): a página liga a saída assim que a conexão
    // abre do lado dela, e isso pode chegar antes de o servidor terminar de aceitá-la.
    std::deque<std::string> antes;
};

CanalWs::CanalWs(std::shared_ptr<Estado> e, GMainContext* ctx) : e_(std::move(e)), ctx_(g_main_context_ref(ctx)) {}

CanalWs::~CanalWs() {
    {
        std::lock_guard lk(e_->m);
        e_->quebrado = true;
    }
    // A conexão é fechada e solta na thread do servidor; se ela já acabou, o contexto solta tudo.
    no_contexto(ctx_, [e = e_] {
        if (!e->conexao) return;
        if (soup_websocket_connection_get_state(e->conexao) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(e->conexao, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
        g_signal_handlers_disconnect_by_data(e->conexao, e.get());
        g_object_unref(e->conexao);
        e->conexao = nullptr;
    });
    g_main_context_unref(ctx_);
}

bool CanalWs::quebrado() const {
    std::lock_guard lk(e_->m);
    return e_->quebrado;
}

bool CanalWs::conectado() const {
    std::lock_guard lk(e_->m);
    return e_->conectado && !e_->quebrado;
}

std::expected<void, std::string> CanalWs::enviar(std::string bytes) {
    if (bytes.size() > 0xffffffffu) return std::unexpected("quadro grande demais para o canal");
    {
        std::lock_guard lk(e_->m);
        if (e_->quebrado) return std::unexpected("a página fechou o canal de saída");
    }
    // O mesmo fluxo do cano, cortado em mensagens.
    std::string quadro = quadro_com_tamanho(bytes);
    no_contexto(ctx_, [e = e_, quadro = std::move(quadro)]() mutable {
        if (!e->conexao) {
            e->antes.push_back(std::move(quadro));  // o controle de fluxo limita o que espera aqui
            return;
        }
        if (soup_websocket_connection_get_state(e->conexao) != SOUP_WEBSOCKET_STATE_OPEN) return;
        mandar_em_mensagens(e->conexao, quadro);
    });
    return {};
}

struct ServidorDeCanais::Interno {
    std::string origem;
    std::function<void(std::string)> ao_texto;
    GMainContext* ctx = nullptr;
    GMainLoop* laco = nullptr;
    SoupServer* servidor = nullptr;  // só na thread do servidor
    std::uint16_t porta = 0;
    std::mutex m;
    std::map<std::string, std::weak_ptr<CanalWs::Estado>, std::less<>> canais;

    // "/saida/<id>/<segredo>" → o estado, quando o segredo confere e ainda não foi usado.
    std::shared_ptr<CanalWs::Estado> achar(std::string_view caminho) {
        constexpr std::string_view prefixo = "/saida/";
        if (!caminho.starts_with(prefixo)) return nullptr;
        caminho.remove_prefix(prefixo.size());
        auto barra = caminho.find('/');
        if (barra == std::string_view::npos) return nullptr;
        std::string_view id = caminho.substr(0, barra), segredo = caminho.substr(barra + 1);
        std::lock_guard lk(m);
        auto it = canais.find(id);
        if (it == canais.end()) return nullptr;
        auto e = it->second.lock();
        if (!e) return nullptr;
        std::lock_guard lk2(e->m);
        if (e->conectado || e->quebrado || !iguais_em_tempo_constante(e->segredo, segredo)) return nullptr;
        return e;
    }
};

ServidorDeCanais::ServidorDeCanais() : i_(std::make_unique<Interno>()) {}

std::expected<std::unique_ptr<ServidorDeCanais>, std::string> ServidorDeCanais::iniciar(
    std::string origem, std::function<void(std::string)> ao_texto) {
    std::unique_ptr<ServidorDeCanais> s(new ServidorDeCanais());
    Interno* in = s->i_.get();
    in->origem = std::move(origem);
    in->ao_texto = std::move(ao_texto);
    in->ctx = g_main_context_new();
    in->laco = g_main_loop_new(in->ctx, FALSE);
    std::promise<std::string> pronto;
    auto futuro = pronto.get_future();
    auto t = ThreadComDono::iniciar("uvo-canal-ws", 0, [in, &pronto] {
        g_main_context_push_thread_default(in->ctx);
        in->servidor = soup_server_new(nullptr, nullptr);
        // O servidor aceita o permessage-deflate que a WebKit oferece: cada quadro seria comprimido
        // aqui e descomprimido no processo de rede da janela, que nisso atrasa as confirmações e
        // os quadros seguintes. Em 127.0.0.1 a compressão só custa.
        soup_server_remove_websocket_extension(in->servidor, SOUP_TYPE_WEBSOCKET_EXTENSION_DEFLATE);
        // A checagem do segredo vem antes do aperto de mão: um status aqui recusa a conexão.
        soup_server_add_handler(
            in->servidor, "/saida",
            [](SoupServer*, SoupServerMessage* msg, const char* caminho, GHashTable*, gpointer d) {
                if (!static_cast<Interno*>(d)->achar(caminho ? caminho : ""))
                    soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
            },
            in, nullptr);
        soup_server_add_websocket_handler(
            in->servidor, "/saida", in->origem.c_str(), nullptr,
            [](SoupServer*, SoupServerMessage*, const char* caminho, SoupWebsocketConnection* conexao, gpointer d) {
                auto* in = static_cast<Interno*>(d);
                auto e = in->achar(caminho ? caminho : "");
                if (!e) {
                    soup_websocket_connection_close(conexao, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, nullptr);
                    return;
                }
                {
                    std::lock_guard lk(e->m);
                    e->conectado = true;
                }
                e->conexao = SOUP_WEBSOCKET_CONNECTION(g_object_ref(conexao));
                // Da página só vêm confirmações, pequenas.
                soup_websocket_connection_set_max_incoming_payload_size(conexao, 65536);
                soup_websocket_connection_set_keepalive_interval(conexao, 0);
                g_signal_connect(conexao, "message",
                                 G_CALLBACK(+[](SoupWebsocketConnection*, gint tipo, GBytes* msg, gpointer d) {
                                     auto* in = static_cast<Interno*>(d);
                                     if (tipo != SOUP_WEBSOCKET_DATA_TEXT || !in->ao_texto) return;
                                     gsize n = 0;
                                     const char* p = static_cast<const char*>(g_bytes_get_data(msg, &n));
                                     in->ao_texto(std::string(p ? p : "", n));
                                 }),
                                 in);
                g_signal_connect(conexao, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer d) {
                                     auto* e = static_cast<CanalWs::Estado*>(d);
                                     std::lock_guard lk(e->m);
                                     e->quebrado = true;
                                 }),
                                 e.get());
                for (; !e->antes.empty(); e->antes.pop_front()) mandar_em_mensagens(conexao, e->antes.front());
            },
            in, nullptr);
        GError* erro = nullptr;
        if (!soup_server_listen_local(in->servidor, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &erro)) {
            pronto.set_value(std::string("o canal de saída não abriu em 127.0.0.1: ") + (erro && erro->message ? motivo_em_portugues(erro->message) : "?"));
            if (erro) g_error_free(erro);
        } else {
            GSList* uris = soup_server_get_uris(in->servidor);
            if (uris) in->porta = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
            g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
            pronto.set_value(in->porta ? std::string() : std::string("o canal de saída abriu sem porta"));
            g_main_loop_run(in->laco);
        }
        soup_server_disconnect(in->servidor);
        g_object_unref(in->servidor);
        in->servidor = nullptr;
        // O que ainda estava na fila do contexto roda aqui (fechar e soltar as conexões).
        while (g_main_context_iteration(in->ctx, FALSE)) {
        }
        g_main_context_pop_thread_default(in->ctx);
    });
    if (!t) return std::unexpected(t.error());
    s->thread_ = std::move(*t);
    std::string erro = futuro.get();
    if (!erro.empty()) return std::unexpected(erro);
    return s;
}

ServidorDeCanais::~ServidorDeCanais() {
    if (i_->laco) g_main_loop_quit(i_->laco);
    thread_.juntar();
    if (i_->laco) g_main_loop_unref(i_->laco);
    if (i_->ctx) g_main_context_unref(i_->ctx);
}

std::uint16_t ServidorDeCanais::porta() const { return i_->porta; }

std::expected<std::pair<std::shared_ptr<CanalWs>, std::string>, std::string> ServidorDeCanais::novo_canal(
    std::string id) {
    unsigned char b[32];
    if (auto r = bytes_aleatorios(b, sizeof b); !r) return std::unexpected(r.error());
    auto e = std::make_shared<CanalWs::Estado>();
    e->id = id;
    e->segredo = hex(b, sizeof b);
    std::string endereco = "ws://127.0.0.1:" + std::to_string(i_->porta) + "/saida/" + id + "/" + e->segredo;
    {
        std::lock_guard lk(i_->m);
        for (auto it = i_->canais.begin(); it != i_->canais.end();) {
            if (it->second.expired())
                it = i_->canais.erase(it);
            else
                ++it;
        }
        i_->canais[id] = e;
    }
    return std::pair{std::make_shared<CanalWs>(e, i_->ctx), std::move(endereco)};
}

}  // namespace uvo::plataforma
