#pragma once
// O estado da casca WebKit, dividido entre os arquivos dela: janela (casca_janela.cpp), esquema
// uvo:// (casca_esquema.cpp), canal de bytes (casca_canal.cpp), eventos e fila da thread principal
// (casca_eventos.cpp). Só esses arquivos incluem isto.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "plataforma/casca_webkit.hpp"
#include "plataforma/objeto_g.hpp"
#include "plataforma/threads.hpp"

namespace uvo::plataforma {

// O canal de bytes de uma página (casca_canal.cpp).
class CanalWebKit;
// Um quadro do canal: [u32 LE tamanho][bytes] (casca_canal.cpp).
std::string quadro_com_tamanho(std::string_view bytes);

// O canal de bytes por WebSocket em 127.0.0.1 (casca_ws.cpp): os quadros vão da thread que envia
// à thread do servidor, sem passar pela thread principal.
class CanalWs : public CanalDeBytes {
public:
    struct Estado;
    CanalWs(std::shared_ptr<Estado> e, GMainContext* ctx);
    ~CanalWs() override;
    CanalWs(const CanalWs&) = delete;
    CanalWs& operator=(const CanalWs&) = delete;
    std::expected<void, std::string> enviar(std::string bytes) override;
    bool quebrado() const;
    // A página já se conectou e a conexão não fechou.
    bool conectado() const;

private:
    std::shared_ptr<Estado> e_;
    GMainContext* ctx_;
};

// O servidor dos canais por WebSocket, numa thread própria com o seu contexto GLib. Só escuta em
// 127.0.0.1; cada canal tem um segredo de uma conexão só, e a origem tem de ser a da página.
class ServidorDeCanais {
public:
    // `ao_texto` recebe, na thread do servidor, cada mensagem de texto de uma conexão aceita.
    static std::expected<std::unique_ptr<ServidorDeCanais>, std::string> iniciar(
        std::string origem, std::function<void(std::string)> ao_texto);
    ~ServidorDeCanais();
    ServidorDeCanais(const ServidorDeCanais&) = delete;
    ServidorDeCanais& operator=(const ServidorDeCanais&) = delete;

    std::uint16_t porta() const;
    // Um canal novo e o endereço (ws://127.0.0.1:<porta>/saida/<id>/<segredo>) que a página abre.
    std::expected<std::pair<std::shared_ptr<CanalWs>, std::string>, std::string> novo_canal(std::string id);

private:
    ServidorDeCanais();
    struct Interno;
    std::unique_ptr<Interno> i_;
    ThreadComDono thread_;
};

// Uma thread com nome que roda, em ordem, o que recebe; quem a tem espera ela acabar ao sair.
class FilaDeTrabalho {
public:
    explicit FilaDeTrabalho(std::string nome) : nome_(std::move(nome)) {}
    ~FilaDeTrabalho();
    FilaDeTrabalho(const FilaDeTrabalho&) = delete;
    FilaDeTrabalho& operator=(const FilaDeTrabalho&) = delete;

    // Põe o trabalho na fila (a thread nasce no primeiro). Erro quando a thread não pôde nascer.
    std::expected<void, std::string> enviar(std::function<void()> trabalho);

private:
    void rodar();

    std::string nome_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> fila_;
    bool fim_ = false;
    std::thread thread_;
};

// Cabeçalhos de uma resposta do esquema, depois do Content-Type.
using CabecalhosDaResposta = std::vector<std::pair<std::string, std::string>>;

// Termina um pedido do esquema: o corpo vem de `fluxo` (`tamanho` -1: até o fim do fluxo). Toda
// resposta do esquema sai daqui. Na thread principal.
void enviar_resposta(WebKitURISchemeRequest* req, int status, std::string_view tipo, ObjetoG<GInputStream> fluxo,
                     gint64 tamanho, const CabecalhosDaResposta& cabecalhos);
// Resposta com o corpo em memória (Cache-Control no-store, nosniff e os extras).
void terminar(WebKitURISchemeRequest* req, int status, std::string_view tipo, std::string corpo,
              const CabecalhosDaResposta& extras = {});
// Erro: o texto como texto JSON.
void terminar_com_erro(WebKitURISchemeRequest* req, int status, std::string_view texto);

struct CascaWebKit::Impl {
    OpcoesCasca opcoes;
    Tratador tratador;
    std::function<void(std::shared_ptr<Chamada>)> tratador_de_teste;
    AoEvento ao_evento;
    Preparo preparar;
    int codigo = 0;
    bool saindo = false;
    bool rodando = false;

    // A janela é do GTK (destruída por `acabar` ou pelo usuário) e a vista é dela.
    GtkWidget* janela = nullptr;
    WebKitWebView* vista = nullptr;
    ObjetoG<WebKitWebContext> contexto;
    OpcoesJanela opcoes_janela;
    // A linha do registro de quando o programa ficou sem barramento da sessão (dita ao criar a
    // janela, depois da linha de início).
    std::optional<std::string> sem_barramento;

    std::mutex m_fila;
    std::deque<std::function<void()>> fila;
    bool fila_agendada = false;

    std::mutex m_eventos;
    std::string eventos;
    bool eventos_agendados = false;
    bool tem_vista = false;

    // Nasce enquanto o processo da página sobe (ou no primeiro canal por WebSocket, se este vier
    // antes), sempre na thread principal; declarado antes dos canais para morrer depois deles.
    std::unique_ptr<ServidorDeCanais> servidor_de_canais;
    std::mutex m_canais;
    std::map<std::string, std::shared_ptr<CanalWebKit>, std::less<>> canais;
    std::map<std::string, std::shared_ptr<CanalWs>, std::less<>> canais_ws;

    // Sob automação: instante de chegada dos pedidos marcados com `x-uvo-medir` (o relógio da
    // página é de 1 ms; chamadas seguidas medem a ida e volta pelo intervalo entre chegadas).
    std::vector<std::pair<gint64, std::string>> marcas;

    // Lê os corpos grandes dos pedidos (até 256 MiB) fora da thread principal, na ordem em que
    // chegaram; quantos ainda estão lá (só na thread principal).
    std::size_t leituras_na_fila = 0;
    FilaDeTrabalho leitor_de_corpos{"uvo-corpos"};

    // Roda `f` na thread principal, depois do que já estava na fila (casca_eventos.cpp).
    void na_principal(std::function<void()> f);
    static gboolean drenar_fila(gpointer dados);
    static gboolean drenar_eventos(gpointer dados);
    // Sem vista: os eventos que chegarem são recusados.
    void sem_vista();

    // Fim do programa: pedido de saída, saída e o fim do laço, uma vez só (casca_janela.cpp).
    void acabar(int cod);

    // Pedidos do esquema (casca_esquema.cpp).
    static void ao_pedido_c(WebKitURISchemeRequest* req, gpointer dados);
    void ao_pedido(WebKitURISchemeRequest* req);
    // Entrega a chamada ao tratador (ou responde o erro de montá-la). Na thread principal.
    void despachar(std::shared_ptr<ObjetoG<WebKitURISchemeRequest>> pedido,
                   std::expected<std::shared_ptr<Chamada>, std::string> chamada, const std::string& nome, bool teste);

    // Abre o canal de bytes `id` como a resposta sem fim do pedido (casca_canal.cpp).
    void abrir_canal(WebKitURISchemeRequest* req, std::string id);
    // O canal `id` por WebSocket: responde {endereco} (casca_canal.cpp).
    void abrir_canal_ws(WebKitURISchemeRequest* req, std::string id);
    // Põe de pé o servidor dos canais por WebSocket, se ainda não está (casca_canal.cpp).
    std::expected<void, std::string> iniciar_servidor_de_canais();
    void servir_dialogo(WebKitURISchemeRequest* req, std::string tipo);

    // Artefatos (casca_esquema.cpp): a página entrega o HTML em POST /artefato e recebe o
    // endereço uvo-artefato://artefato/<id>, que a moldura carrega uma vez só. Id → HTML, o mais
    // velho primeiro; só na thread principal.
    std::deque<std::pair<std::string, std::string>> artefatos;
    void guardar_artefato(WebKitURISchemeRequest* req);
    static void ao_pedido_de_artefato_c(WebKitURISchemeRequest* req, gpointer dados);
    void ao_pedido_de_artefato(WebKitURISchemeRequest* req);
    // O endereço de um pedido da nossa vista ao host dado; senão responde 403 e não devolve nada.
    std::optional<Endereco> endereco_da_nossa_vista(WebKitURISchemeRequest* req, std::string_view host);
};

}  // namespace uvo::plataforma
