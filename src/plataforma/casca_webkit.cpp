// A janela da casca WebKit: a vista, a navegação, o menu de contexto, a automação dos testes, o
// laço de eventos e o fim do programa. O esquema, o canal de bytes e os eventos moram ao lado
// (casca_esquema.cpp, casca_canal.cpp, casca_eventos.cpp).
#include "plataforma/casca_webkit_interno.hpp"

#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "comum/arquivo.hpp"
#include "comum/registro.hpp"
#include "plataforma/barramento.hpp"
#include "plataforma/processo.hpp"

namespace uvo::plataforma {

using Impl = CascaWebKit::Impl;

void Impl::acabar(int cod) {
    if (saindo) return;
    saindo = true;
    codigo = cod;
    if (ao_evento) ao_evento(EventoDeExecucao::pedido_de_sair);
    if (janela) {
        GtkWidget* j = janela;
        janela = nullptr;
        gtk_widget_destroy(j);
    }
    sem_vista();
    if (ao_evento) ao_evento(EventoDeExecucao::saida);
    if (rodando) gtk_main_quit();
}

namespace {

// Desliga um recurso do WebKit pelo nome; numa versão que não o tem, o registro diz.
void desligar_recurso(WebKitSettings* ajustes, std::string_view nome) {
    WebKitFeatureList* lista = webkit_settings_get_all_features();
    bool achou = false;
    for (gsize k = 0; k < webkit_feature_list_get_length(lista) && !achou; ++k) {
        WebKitFeature* f = webkit_feature_list_get(lista, k);
        if (nome == webkit_feature_get_identifier(f)) {
            webkit_settings_set_feature_enabled(ajustes, f, FALSE);
            achou = true;
        }
    }
    webkit_feature_list_unref(lista);
    if (!achou) (void)escrever_registro("janela: o WebKit não tem o recurso " + std::string(nome) + "; fica como está");
}

// ---- Navegação, menu, fechamento e automação ----


bool permitir(const Impl& s, const char* uri) {
    std::string_view u = uri ? uri : "";
    // Só quadros internos navegam para about:srcdoc (o conteúdo vem do próprio documento) e para o
    // esquema dos artefatos (quem responde recusa a janela inteira).
    if (u == "about:srcdoc") return true;
    if (u.starts_with(std::string(esquema_dos_artefatos) + "://" + std::string(host_dos_artefatos) + "/")) return true;
    Endereco e;
    if (auto lido = ler_endereco(u))
        e = *lido;
    else
        e.texto = std::string(u);
    if (!s.opcoes_janela.navegacao) return true;
    return s.opcoes_janela.navegacao(e);
}

gboolean ao_decidir(WebKitWebView*, WebKitPolicyDecision* decisao, WebKitPolicyDecisionType tipo,
                           gpointer dados) {
    auto* self = static_cast<Impl*>(dados);
    switch (tipo) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decisao);
            WebKitNavigationAction* acao = webkit_navigation_policy_decision_get_navigation_action(nav);
            WebKitURIRequest* pedido = webkit_navigation_action_get_request(acao);
            bool ok = permitir(*self, webkit_uri_request_get_uri(pedido));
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
            // Um artefato só entra numa moldura: nunca no lugar da página.
            if (webkit_response_policy_decision_is_main_frame_main_resource(resp)) {
                const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(resp));
                if (uri && std::string_view(uri).starts_with(std::string(esquema_dos_artefatos) + ":")) {
                    (void)escrever_registro("navegação recusada: " + std::string(esquema_dos_artefatos) + "://" +
                                            std::string(host_dos_artefatos));
                    webkit_policy_decision_ignore(decisao);
                    return TRUE;
                }
            }
            return FALSE;
        }
        default:
            return FALSE;
    }
}

GtkWidget* ao_criar(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean ao_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer dados) {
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

void ao_fechar_vista(WebKitWebView*, gpointer dados) {
    auto* self = static_cast<Impl*>(dados);
    if (self->janela) gtk_window_close(GTK_WINDOW(self->janela));
}

void ao_cair_pagina(WebKitWebView* vista, WebKitWebProcessTerminationReason motivo, gpointer) {
    (void)escrever_registro(std::string("janela: o processo da página acabou (") +
                            (motivo == WEBKIT_WEB_PROCESS_CRASHED ? "caiu" : "memória demais") + "); recarregando");
    webkit_web_view_reload(vista);
}

gboolean ao_pedir_fechar(GtkWidget*, GdkEvent*, gpointer dados) {
    auto* self = static_cast<Impl*>(dados);
    if (self->ao_evento && !self->saindo) self->ao_evento(EventoDeExecucao::pedido_de_fechar);
    return FALSE;  // fechar não é impedido
}

void ao_destruir(GtkWidget* w, gpointer dados) {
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

gboolean ao_focar(GtkWidget* w, GdkEvent*, gpointer) {
    gtk_window_set_urgency_hint(GTK_WINDOW(w), FALSE);
    return FALSE;
}

WebKitWebView* ao_criar_para_automacao(WebKitAutomationSession*, gpointer dados) {
    return static_cast<Impl*>(dados)->vista;
}

void ao_comecar_automacao(WebKitWebContext*, WebKitAutomationSession* sessao, gpointer dados) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "uvo-p3");
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(sessao, info);
    webkit_application_info_unref(info);
    g_signal_connect(sessao, "create-web-view", G_CALLBACK(ao_criar_para_automacao), dados);
}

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

// Há um nó de renderização de GPU (/dev/dri/renderD*)? Sem ele o GL só pode ser o de software.
bool tem_gpu() {
    std::error_code erro;
    for (std::filesystem::directory_iterator it("/dev/dri", erro), fim; !erro && it != fim; it.increment(erro))
        if (it->path().filename().string().starts_with("renderD")) return true;
    return false;
}

// O coletor de lixo à mão da página (`gc()`), pelo módulo do processo da página que fica na pasta
// do programa; sem ele, o registro diz o que falta.
void expor_coletor(WebKitWebContext* contexto) {
    auto programa = caminho_do_programa();
    if (!programa) {
        (void)escrever_registro("janela: coletor de lixo não exposto: " + programa.error());
        return;
    }
    const std::filesystem::path pasta = programa->parent_path();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(pasta / "uvo-p3-pagina.so", ec)) {
        (void)escrever_registro("janela: coletor de lixo não exposto: falta " + (pasta / "uvo-p3-pagina.so").string());
        return;
    }
    webkit_web_context_set_web_extensions_directory(contexto, pasta.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(contexto, g_variant_new_string("expor-gc"));
    (void)escrever_registro("janela: coletor de lixo exposto à página (gc())");
}

}  // namespace

CascaWebKit::CascaWebKit(OpcoesCasca opcoes) : impl_(std::make_unique<Impl>()) {
    impl_->opcoes = std::move(opcoes);
    // Sem GPU, a pintura "em GPU" do WebKit roda no GL de software (llvmpipe): a cada começo os
    // shaders são compilados pelo LLVM, e o processo da página gasta um quarto a mais de CPU até a
    // primeira tela. Pintar em CPU custa menos; com GPU, fica como o WebKit escolhe. Quem já
    // escolheu no ambiente decide.
    if (!::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING") && !tem_gpu()) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 1);
    // O inspetor remoto do WebKit só abre quando pedido (automação de testes ou depuração), e só em
    // 127.0.0.1. O ambiente muda aqui, antes de existir outra thread.
    if (!impl_->opcoes.automacao) ::unsetenv("WEBKIT_INSPECTOR_SERVER");
    ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    if (auto porta = porta_de_depuracao(impl_->opcoes.argumentos_do_navegador))
        ::setenv("WEBKIT_INSPECTOR_HTTP_SERVER", ("127.0.0.1:" + *porta).c_str(), 1);
    // A GTK pede o barramento da sessão na thread principal ao criar a vista (o portal de arquivos),
    // e a GLib, sem endereço, roda o dbus-launch, que pode não voltar: sem um barramento que
    // responda, o programa segue sem nenhum.
    impl_->sem_barramento = preparar_barramento_da_sessao(std::chrono::milliseconds(2000));
}

CascaWebKit::~CascaWebKit() = default;

void CascaWebKit::definir_tratador(Tratador tratador) { impl_->tratador = std::move(tratador); }

void CascaWebKit::definir_tratador_de_teste(std::function<void(std::shared_ptr<Chamada>)> tratador) {
    impl_->tratador_de_teste = std::move(tratador);
}

std::expected<void, std::string> CascaWebKit::criar_janela(OpcoesJanela opcoes) {
    auto& s = *impl_;
    if (s.janela) return std::unexpected("a janela já existe");
    if (s.sem_barramento) (void)escrever_registro("janela: " + *std::exchange(s.sem_barramento, std::nullopt));
    if (auto r = construir(); !r) return r;
    s.opcoes_janela = std::move(opcoes);

    // Depuração: o inspetor do WebKit (o servidor dele já foi apontado para 127.0.0.1 no começo,
    // com os mesmos argumentos).
    bool depurar = porta_de_depuracao(s.opcoes.argumentos_do_navegador).has_value();
    bool expor_gc = false;
    for (const auto& junto : s.opcoes_janela.argumentos_do_navegador) {
        // Um item pode trazer vários argumentos separados por espaço, como numa linha de comando.
        for (std::size_t i = 0; i < junto.size();) {
            const std::size_t fim = std::min(junto.find(' ', i), junto.size());
            const std::string arg = junto.substr(i, fim - i);
            i = fim + 1;
            if (arg.empty()) continue;
            if (arg.starts_with("--remote-debugging-port=")) {
                if (!porta_de_depuracao({arg}))
                    (void)escrever_registro("janela: porta de depuração inválida, sem inspetor: " + arg.substr(24));
            } else if (arg == "--js-flags=--expose-gc") {
                expor_gc = true;
            } else {
                (void)escrever_registro("janela: argumento do navegador sem equivalente no WebKitGTK: " + arg);
            }
        }
    }

    std::filesystem::path dados =
        s.opcoes_janela.pasta_de_dados.empty() ? s.opcoes.pasta_de_dados : s.opcoes_janela.pasta_de_dados;
    ObjetoG<WebKitWebsiteDataManager> gerente;
    if (!dados.empty() && criar_pastas(dados)) {
        gerente = ObjetoG<WebKitWebsiteDataManager>::adotar(webkit_website_data_manager_new(
            "base-data-directory", dados.c_str(), "base-cache-directory", (dados / "cache").c_str(), nullptr));
    } else {
        gerente = ObjetoG<WebKitWebsiteDataManager>::adotar(webkit_website_data_manager_new_ephemeral());
    }
    // A página só fala com o próprio programa (uvo:// e o canal em ws://127.0.0.1, pela política
    // de conteúdo): sem proxy. No modo padrão, a primeira conexão do processo de rede carrega os
    // módulos de proxy do GIO e consulta o libproxy (que ainda pode subir um D-Bus), e o canal de
    // saída esperava isso antes de a página ficar pronta.
    webkit_website_data_manager_set_network_proxy_settings(gerente.get(), WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
    s.contexto = ObjetoG<WebKitWebContext>::adotar(webkit_web_context_new_with_website_data_manager(gerente.get()));
    webkit_web_context_register_uri_scheme(s.contexto.get(), std::string(esquema_dos_ativos).c_str(), &Impl::ao_pedido_c,
                                           impl_.get(), nullptr);
    if (!s.opcoes_janela.idiomas.empty()) {
        std::vector<const gchar*> idiomas;
        for (const auto& i : s.opcoes_janela.idiomas) idiomas.push_back(i.c_str());
        idiomas.push_back(nullptr);
        webkit_web_context_set_preferred_languages(s.contexto.get(), idiomas.data());
    }
    WebKitSecurityManager* seg = webkit_web_context_get_security_manager(s.contexto.get());
    webkit_security_manager_register_uri_scheme_as_secure(seg, std::string(esquema_dos_ativos).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(seg, std::string(esquema_dos_ativos).c_str());
    // O esquema dos artefatos: seguro (a página segura pode pô-lo na moldura), sem CORS.
    webkit_web_context_register_uri_scheme(s.contexto.get(), std::string(esquema_dos_artefatos).c_str(),
                                           &Impl::ao_pedido_de_artefato_c, impl_.get(), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(seg, std::string(esquema_dos_artefatos).c_str());
    if (expor_gc) expor_coletor(s.contexto.get());
    if (s.opcoes.automacao) {
        webkit_web_context_set_automation_allowed(s.contexto.get(), TRUE);
        g_signal_connect(s.contexto.get(), "automation-started", G_CALLBACK(&ao_comecar_automacao), impl_.get());
    }

    auto ajustes_g = ObjetoG<WebKitSettings>::adotar(webkit_settings_new());
    WebKitSettings* ajustes = ajustes_g.get();
    webkit_settings_set_javascript_can_open_windows_automatically(ajustes, FALSE);
    webkit_settings_set_enable_developer_extras(ajustes, depurar ? TRUE : FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(ajustes, FALSE);
    webkit_settings_set_enable_webgl(ajustes, TRUE);
    webkit_settings_set_allow_file_access_from_file_urls(ajustes, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(ajustes, FALSE);
    // As áreas que rolam (a conversa de cada sessão, as caixas de saída, os painéis) rolam na thread
    // da página: a rolagem composta à parte faz de cada uma camadas cujos ladrilhos são pintados de
    // novo a cada vez que ela volta à vista e compostos a cada quadro, e sem placa de vídeo (máquinas
    // virtuais, área de trabalho remota) isso dobrava o custo de trocar para uma conversa longa. A
    // página nunca fica parada tempo bastante para a rolagem na thread dela se notar.
    desligar_recurso(ajustes, "AsyncOverflowScrolling");

    GtkWidget* vista = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.contexto.get(), "settings", ajustes,
                                              "is-controlled-by-automation", s.opcoes.automacao ? TRUE : FALSE, nullptr));
    s.vista = WEBKIT_WEB_VIEW(vista);
    GdkRGBA fundo{0x1f / 255.0, 0x1f / 255.0, 0x1f / 255.0, 1.0};
    webkit_web_view_set_background_color(s.vista, &fundo);
    g_signal_connect(vista, "decide-policy", G_CALLBACK(&ao_decidir), impl_.get());
    g_signal_connect(vista, "create", G_CALLBACK(&ao_criar), impl_.get());
    g_signal_connect(vista, "context-menu", G_CALLBACK(&ao_menu), impl_.get());
    g_signal_connect(vista, "close", G_CALLBACK(&ao_fechar_vista), impl_.get());
    g_signal_connect(vista, "web-process-terminated", G_CALLBACK(&ao_cair_pagina), impl_.get());
    ligar_alvo_de_soltar(vista, [this](std::string json) {
        if (auto r = emitir(evento_de_soltar, json); !r) (void)escrever_registro("janela: " + r.error());
    });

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
    g_signal_connect(janela, "delete-event", G_CALLBACK(&ao_pedir_fechar), impl_.get());
    g_signal_connect(janela, "destroy", G_CALLBACK(&ao_destruir), impl_.get());
    g_signal_connect(janela, "focus-in-event", G_CALLBACK(&ao_focar), impl_.get());
    {
        std::lock_guard lk(s.m_eventos);
        s.tem_vista = true;
    }
    std::string pagina = "uvo://localhost/" + s.opcoes_janela.pagina;
    webkit_web_view_load_uri(s.vista, pagina.c_str());
    gtk_widget_show_all(janela);
    if (s.opcoes_janela.foco) gtk_widget_grab_focus(vista);
    // O servidor do canal de saída sobe enquanto o processo da página sobe, quando a thread
    // principal fica livre: o primeiro pedido da página (antes da tela pronta) não espera por ele.
    // Se falhar aqui, o pedido tenta de novo e responde o erro.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer dados) -> gboolean {
            auto* self = static_cast<Impl*>(dados);
            if (!self->saindo) (void)self->iniciar_servidor_de_canais();
            return G_SOURCE_REMOVE;
        },
        impl_.get(), nullptr);
    return {};
}

namespace {

// O ícone padrão das janelas a partir do PNG, em alguns tamanhos (a barra de título, o alternador
// de janelas e a doca pegam o mais perto do que desenham). Um PNG ilegível fica sem ícone.
void definir_icone_embutido(std::string_view png) {
    auto leitor = ObjetoG<GdkPixbufLoader>::adotar(gdk_pixbuf_loader_new());
    GError* erro = nullptr;
    bool lido = gdk_pixbuf_loader_write(leitor.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), &erro);
    // Fechado sempre (o leitor reclama ao ser solto aberto); o primeiro erro é o que conta.
    lido = gdk_pixbuf_loader_close(leitor.get(), lido ? &erro : nullptr) && lido;
    if (!lido) {
        std::fprintf(stderr, "ícone embutido ilegível: %s\n", erro ? erro->message : "?");
        if (erro) g_error_free(erro);
        return;
    }
    GdkPixbuf* grande = gdk_pixbuf_loader_get_pixbuf(leitor.get());
    if (!grande) return;
    std::vector<ObjetoG<GdkPixbuf>> tamanhos;
    GList* lista = nullptr;
    for (int lado : {16, 24, 32, 48, 64, 128, 256}) {
        tamanhos.push_back(ObjetoG<GdkPixbuf>::adotar(gdk_pixbuf_scale_simple(grande, lado, lado, GDK_INTERP_BILINEAR)));
        if (tamanhos.back().get()) lista = g_list_append(lista, tamanhos.back().get());
    }
    gtk_window_set_default_icon_list(lista);
    g_list_free(lista);
}

}  // namespace

std::expected<void, std::string> CascaWebKit::construir() {
    const std::string& id = impl_->opcoes.identificador;
    // Antes da tela abrir: a doca junta a janela à entrada do menu pela classe (as duas partes do
    // WM_CLASS, e o app_id no Wayland, iguais ao nome do arquivo .desktop).
    if (!id.empty()) {
        g_set_prgname(id.c_str());
        gdk_set_program_class(id.c_str());
    }
    g_set_application_name("UVO");
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("não deu para abrir a tela (DISPLAY)");
    if (!id.empty()) gtk_window_set_default_icon_name(id.c_str());
    // Instalado, o tema tem o ícone pelo nome (e o segue se mudar); fora disso, o embutido. A lista
    // padrão passa na frente do nome, por isso só quando o tema não o tem.
    const std::string_view png = impl_->opcoes.icone_png;
    if (!png.empty() && (id.empty() || !gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), id.c_str())))
        definir_icone_embutido(png);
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

}  // namespace uvo::plataforma
