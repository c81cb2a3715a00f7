// Arquivos arrastados de fora para a janela: a vista é alvo de text/uri-list, e cada passo do
// arrasto (entrar, passar, soltar, sair) vira um evento da casca com a posição em pixels físicos.
// A página só fica sabendo dos caminhos por aqui. Arrastos de dentro da página (texto, links) não
// levam uri-list e continuam com o WebKit.
#include <gtk/gtk.h>

#include <cmath>

#include "comum/json.hpp"
#include "plataforma/casca_webkit.hpp"

namespace uvo::plataforma {

std::vector<std::string> caminhos_da_lista_de_uris(std::string_view texto) {
    std::vector<std::string> caminhos;
    std::size_t i = 0;
    while (i <= texto.size()) {
        std::size_t fim = texto.find('\n', i);
        if (fim == std::string_view::npos) fim = texto.size();
        std::string_view linha = texto.substr(i, fim - i);
        i = fim + 1;
        while (!linha.empty() && (linha.back() == '\r' || linha.back() == ' ')) linha.remove_suffix(1);
        while (!linha.empty() && linha.front() == ' ') linha.remove_prefix(1);
        if (linha.empty() || linha.front() == '#') continue;
        // Só arquivos deste computador: file:///… ou file://localhost/…; o resto (http, outro host) fica de fora.
        std::string uri(linha);
        GError* erro = nullptr;
        gchar* host = nullptr;
        gchar* nome = g_filename_from_uri(uri.c_str(), &host, &erro);
        if (erro) g_error_free(erro);
        bool local = host == nullptr || std::string_view(host) == "localhost";
        if (nome && local && nome[0] == '/') caminhos.emplace_back(nome);
        g_free(nome);
        g_free(host);
    }
    return caminhos;
}

std::string json_de_soltar(std::string_view tipo, double x, double y, const std::vector<std::string>& caminhos) {
    Json o = Json::object();
    o["type"] = std::string(tipo);
    o["position"] = Json{{"x", std::lround(x)}, {"y", std::lround(y)}};
    o["paths"] = caminhos;
    return escrever_compacto(o);
}

namespace {

struct Alvo {
    std::function<void(std::string)> emitir;
    bool dentro = false;     // um arrasto com uri-list está sobre a vista
    bool esperando = false;  // soltou: os dados foram pedidos e ainda não chegaram
    double x = 0, y = 0;     // posição do soltar, em pixels físicos
};

GdkAtom atomo_uri() { return gdk_atom_intern_static_string("text/uri-list"); }

bool leva_uris(GdkDragContext* ctx) {
    for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next)
        if (GDK_POINTER_TO_ATOM(l->data) == atomo_uri()) return true;
    return false;
}

double escala(GtkWidget* w) { return static_cast<double>(gtk_widget_get_scale_factor(w)); }

gboolean ao_passar(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint tempo, gpointer dados) {
    auto* a = static_cast<Alvo*>(dados);
    if (!leva_uris(ctx)) return FALSE;  // o WebKit cuida
    const char* tipo = a->dentro ? "over" : "enter";
    a->dentro = true;
    gdk_drag_status(ctx, GDK_ACTION_COPY, tempo);
    a->emitir(json_de_soltar(tipo, x * escala(w), y * escala(w), {}));
    return TRUE;
}

void ao_sair(GtkWidget* w, GdkDragContext* ctx, guint, gpointer dados) {
    auto* a = static_cast<Alvo*>(dados);
    if (!a->dentro) return;
    a->dentro = false;
    // O GTK sai antes de soltar: o "leave" vai assim mesmo, e o "drop" vem depois, com os caminhos.
    a->emitir(json_de_soltar("leave", 0, 0, {}));
    g_signal_stop_emission_by_name(w, "drag-leave");
    (void)ctx;
}

gboolean ao_soltar(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint tempo, gpointer dados) {
    auto* a = static_cast<Alvo*>(dados);
    if (!leva_uris(ctx)) return FALSE;
    a->esperando = true;
    a->x = x * escala(w);
    a->y = y * escala(w);
    gtk_drag_get_data(w, ctx, atomo_uri(), tempo);
    return TRUE;
}

void ao_receber(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel, guint, guint tempo,
                gpointer dados) {
    auto* a = static_cast<Alvo*>(dados);
    if (!a->esperando) return;  // dados pedidos pelo próprio WebKit
    a->esperando = false;
    g_signal_stop_emission_by_name(w, "drag-data-received");
    std::vector<std::string> caminhos;
    if (sel && gtk_selection_data_get_length(sel) > 0) {
        const guchar* bytes = gtk_selection_data_get_data(sel);
        caminhos = caminhos_da_lista_de_uris(
            std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(gtk_selection_data_get_length(sel))));
    }
    gtk_drag_finish(ctx, caminhos.empty() ? FALSE : TRUE, FALSE, tempo);
    a->emitir(json_de_soltar("drop", a->x, a->y, caminhos));
}

}  // namespace

void ligar_alvo_de_soltar(void* vista_gtk, std::function<void(std::string)> emitir) {
    GtkWidget* w = GTK_WIDGET(vista_gtk);
    // A vista já é alvo do WebKit; os tipos de URI entram na lista dele.
    if (!gtk_drag_dest_get_target_list(w)) gtk_drag_dest_set(w, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_dest_add_uri_targets(w);
    auto* a = new Alvo{std::move(emitir)};
    // O alvo vive enquanto a vista vive.
    g_object_set_data_full(G_OBJECT(w), "uvo-alvo-de-soltar", a, [](gpointer p) { delete static_cast<Alvo*>(p); });
    g_signal_connect(w, "drag-motion", G_CALLBACK(&ao_passar), a);
    g_signal_connect(w, "drag-leave", G_CALLBACK(&ao_sair), a);
    g_signal_connect(w, "drag-drop", G_CALLBACK(&ao_soltar), a);
    g_signal_connect(w, "drag-data-received", G_CALLBACK(&ao_receber), a);
}

}  // namespace uvo::plataforma
