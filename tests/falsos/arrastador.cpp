// Falso gerenciador de arquivos que arrasta: uma janela pequena ("arrastador", no canto de cima à
// esquerda da tela) cujo botão é origem de arrasto com text/uri-list dos arquivos recebidos. Uma
// pessoa (o xdotool do teste) pega o botão e solta o arquivo onde quiser; escreve "pronto" quando a
// janela aparece e "solto" quando um arrasto acaba. Fica até ser morto.
// Uso: falso-arrastador <arquivo>...
#include <gtk/gtk.h>

#include <cstdio>
#include <vector>

namespace {

std::vector<gchar*> uris;

void entregar(GtkWidget*, GdkDragContext*, GtkSelectionData* dados, guint, guint, gpointer) {
    gtk_selection_data_set_uris(dados, uris.data());
}

void acabou(GtkWidget*, GdkDragContext*, gpointer) {
    std::printf("solto\n");
    std::fflush(stdout);
}

gboolean avisar(GtkWidget*, GdkEvent*, gpointer) {
    std::printf("pronto\n");
    std::fflush(stdout);
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !gtk_init_check(&argc, &argv)) return 2;
    for (int i = 1; i < argc; ++i) uris.push_back(g_filename_to_uri(argv[i], nullptr, nullptr));
    uris.push_back(nullptr);
    GtkWidget* janela = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(janela), "arrastador");
    gtk_window_set_default_size(GTK_WINDOW(janela), 160, 60);
    gtk_window_move(GTK_WINDOW(janela), 0, 0);
    GtkWidget* botao = gtk_button_new_with_label("arraste");
    gtk_container_add(GTK_CONTAINER(janela), botao);
    gtk_drag_source_set(botao, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(botao);
    g_signal_connect(botao, "drag-data-get", G_CALLBACK(entregar), nullptr);
    g_signal_connect(botao, "drag-end", G_CALLBACK(acabou), nullptr);
    g_signal_connect(janela, "map-event", G_CALLBACK(avisar), nullptr);
    g_signal_connect(janela, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(janela);
    gtk_main();
    return 0;
}
