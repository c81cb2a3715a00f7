// O diálogo de pasta e de arquivo da casca: a página pede uvo://localhost/dialogo/<pasta|arquivo>
// e a casca abre o seletor do sistema (GtkFileChooserNative, que passa pelo portal quando há um)
// modal à janela, respondendo o caminho escolhido, a lista, ou null.
#include <gtk/gtk.h>

#include "plataforma/casca_webkit.hpp"

namespace uvo::plataforma {

// The type is checked before the body, so an unknown one fails even with an empty body. An empty
// body is a valid request with every option at its default.
std::expected<PedidoDeDialogo, std::string> ler_pedido_de_dialogo(std::string_view tipo, std::string_view corpo) {
    PedidoDeDialogo p;
    if (tipo == "pasta")
        p.pasta = true;
    else if (tipo == "arquivo")
        p.pasta = false;
    else
        return std::unexpected("diálogo desconhecido: " + std::string(tipo));
    if (corpo.empty()) return p;
    auto lido = ler_json(corpo, 20);
    if (!lido) return std::unexpected("diálogo: corpo JSON ilegível: " + lido.error());
    if (!lido->is_object()) return std::unexpected("diálogo: o corpo não é um objeto");
    const Json& o = *lido;
    // A missing key and a value that isn't a string both become empty text, which later means the
    // default title or folder, not an error.
    auto texto = [&](const char* chave) -> std::string {
        auto it = o.find(chave);
        return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    p.titulo = texto("titulo");
    p.inicio = texto("pasta");
    // Só caminhos absolutos abrem o diálogo numa pasta; o resto fica com a pasta padrão.
    if (!p.inicio.empty() && p.inicio.front() != '/') p.inicio.clear();
    auto varios = o.find("varios");
    // Only a file request with a literal true allows several choices; 1 or "true" count as false.
    p.varios = !p.pasta && varios != o.end() && varios->is_boolean() && varios->get<bool>();
    return p;
}

// The shape follows the request, not the number chosen: with `varios`, one file still gives ["/a"]
// and a cancel gives []; without it they give "/a" and null.
std::string resposta_do_dialogo(const PedidoDeDialogo& pedido, const std::vector<std::string>& escolhidos) {
    if (escolhidos.empty()) return pedido.varios ? "[]" : "null";
    if (pedido.varios) return escrever_compacto(Json(escolhidos));
    return escrever_compacto(Json(escolhidos.front()));
}

namespace {

// Um diálogo por vez: um segundo pedido enquanto o primeiro está aberto é recusado.
bool dialogo_aberto = false;

// Lives on the heap from the opening of the dialog until `ao_responder` deletes it. It also keeps
// the dialog's reference, which belongs to the caller and not to the parent window.
struct Espera {
    PedidoDeDialogo pedido;
    std::function<void(std::vector<std::string>)> fim;
    GtkFileChooserNative* dialogo = nullptr;
};

void ao_responder(GtkNativeDialog* d, gint resposta, gpointer dados) {
    auto* espera = static_cast<Espera*>(dados);
    std::vector<std::string> escolhidos;
    if (resposta == GTK_RESPONSE_ACCEPT) {
        // The list and each name in it belong to the caller: every name is copied before its
        // `g_free`, and the list itself goes last.
        GSList* lista = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
        for (GSList* i = lista; i; i = i->next) {
            if (i->data) escolhidos.emplace_back(static_cast<char*>(i->data));
            g_free(i->data);
        }
        g_slist_free(lista);
    }
    // The callback is taken out before its holder is deleted, and the flag drops before the
    // callback runs, so `fim` can open another dialog straight away.
    auto fim = std::move(espera->fim);
    g_object_unref(espera->dialogo);
    delete espera;
    dialogo_aberto = false;
    fim(std::move(escolhidos));
}

}  // namespace

// Returns as soon as the dialog is shown; the choice reaches `fim` later, from the event loop, as
// an empty list on cancel. When this returns an error, `fim` is never called.
std::expected<void, std::string> abrir_dialogo_nativo(void* janela_gtk, PedidoDeDialogo pedido,
                                                      std::function<void(std::vector<std::string>)> fim) {
    if (dialogo_aberto) return std::unexpected("um diálogo de arquivo já está aberto");
    GtkWindow* dono = janela_gtk ? GTK_WINDOW(janela_gtk) : nullptr;
    const char* titulo = pedido.titulo.empty() ? (pedido.pasta ? "Escolher pasta" : "Escolher arquivo")
                                               : pedido.titulo.c_str();
    GtkFileChooserNative* d = gtk_file_chooser_native_new(
        titulo, dono, pedido.pasta ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        pedido.pasta ? "Abrir" : "Abrir", "Cancelar");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(d), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(d), pedido.varios ? TRUE : FALSE);
    // A folder that no longer exists is ignored and the dialog opens in its default one.
    if (!pedido.inicio.empty() && g_file_test(pedido.inicio.c_str(), G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), pedido.inicio.c_str());
    // `titulo` may point into `pedido`, so the request can be moved only after the dialog has been
    // created with it.
    auto* espera = new Espera{std::move(pedido), std::move(fim), d};
    g_signal_connect(d, "response", G_CALLBACK(ao_responder), espera);
    dialogo_aberto = true;
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
    return {};
}

}  // namespace uvo::plataforma
