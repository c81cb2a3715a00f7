/*
 * Reads copied files and copied images from the GTK clipboard. Both functions ask first whether
 * the format is on offer, then fetch it with the gtk_clipboard_wait_ calls, which run the main
 * loop until the owner answers; other interface events may therefore be handled before they
 * return.
 */
#include "plataforma/area_de_transferencia.hpp"

#include <gtk/gtk.h>

#include "comum/texto.hpp"
#include "plataforma/objeto_g.hpp"

namespace uvo::plataforma {

std::vector<std::string> arquivos_na_area_de_transferencia() {
    GdkDisplay* tela = gdk_display_get_default();
    if (!tela) return {};
    GtkClipboard* area = gtk_clipboard_get_for_display(tela, GDK_SELECTION_CLIPBOARD);
    if (!area || !gtk_clipboard_wait_is_uris_available(area)) return {};
    gchar** uris = gtk_clipboard_wait_for_uris(area);
    // The owner may change between the question and the fetch, so a null is still possible here.
    if (!uris) return {};
    std::vector<std::string> caminhos;
    for (gchar** u = uris; *u; ++u) {
        gchar* caminho = g_filename_from_uri(*u, nullptr, nullptr);
        if (!caminho) continue;  // não é file:// (ou é de outra máquina)
        // The path is in the file system's encoding and has to be freed, so it is converted into a
        // string of our own first.
        caminhos.push_back(utf8_com_perdas(caminho));
        g_free(caminho);
    }
    g_strfreev(uris);
    return caminhos;
}

std::string imagem_na_area_de_transferencia() {
    GdkDisplay* tela = gdk_display_get_default();
    if (!tela) return {};
    GtkClipboard* area = gtk_clipboard_get_for_display(tela, GDK_SELECTION_CLIPBOARD);
    if (!area || !gtk_clipboard_wait_is_image_available(area)) return {};
    auto imagem = ObjetoG<GdkPixbuf>::adotar(gtk_clipboard_wait_for_image(area));
    if (!imagem) return {};
    gchar* dados = nullptr;
    gsize tamanho = 0;
    if (!gdk_pixbuf_save_to_buffer(imagem.get(), &dados, &tamanho, "png", nullptr, nullptr)) return {};
    // PNG data has zero bytes inside, so the string is built from the length, not up to a
    // terminator.
    std::string png(dados, tamanho);
    g_free(dados);
    return png;
}

}  // namespace uvo::plataforma
