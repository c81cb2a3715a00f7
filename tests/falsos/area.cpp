// Falso gerenciador de arquivos: põe na área de transferência da tela (DISPLAY) o que recebe e a
// serve até ser morto; escreve "pronto" quando é dono dela.
// Uso: falso-area uris <uri>...   oferece text/uri-list com as URIs
//      falso-area imagem <png>    oferece a imagem (uma captura de tela), sem arquivo
//      falso-area texto <texto>   oferece só texto
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::vector<gchar*> uris;

void entregar(GtkClipboard*, GtkSelectionData* dados, guint, gpointer) {
    gtk_selection_data_set_uris(dados, uris.data());
}

void soltar(GtkClipboard*, gpointer) {}

gboolean avisar(gpointer) {
    std::printf("pronto\n");
    std::fflush(stdout);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !gtk_init_check(&argc, &argv)) return 2;
    GtkClipboard* area = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (std::strcmp(argv[1], "uris") == 0) {
        for (int i = 2; i < argc; ++i) uris.push_back(argv[i]);
        uris.push_back(nullptr);
        static const GtkTargetEntry alvos[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
        if (!gtk_clipboard_set_with_data(area, alvos, 1, entregar, soltar, nullptr)) return 3;
    } else if (std::strcmp(argv[1], "imagem") == 0) {
        GdkPixbuf* imagem = argc > 2 ? gdk_pixbuf_new_from_file(argv[2], nullptr) : nullptr;
        if (!imagem) return 3;
        gtk_clipboard_set_image(area, imagem);
        g_object_unref(imagem);
    } else {
        gtk_clipboard_set_text(area, argc > 2 ? argv[2] : "", -1);
    }
    g_idle_add(avisar, nullptr);
    gtk_main();
    return 0;
}
