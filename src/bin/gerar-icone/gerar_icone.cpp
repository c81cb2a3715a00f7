// gerar-icone: desenha o ícone SVG num PNG quadrado do lado pedido (o ícone de 256 px do menu sai
// na construção, do mesmo SVG que vai para o tema como ícone escalável).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

struct SoltarObjeto {
    void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
struct SoltarErro {
    void operator()(GError* e) const { g_error_free(e); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "uso: gerar-icone <icone.svg> <lado em px> <saida.png>\n");
        return 2;
    }
    const int lado = std::atoi(argv[2]);
    if (lado <= 0) {
        std::fprintf(stderr, "gerar-icone: lado inválido: %s\n", argv[2]);
        return 2;
    }
    GError* e = nullptr;
    std::unique_ptr<GdkPixbuf, SoltarObjeto> imagem(gdk_pixbuf_new_from_file_at_size(argv[1], lado, lado, &e));
    std::unique_ptr<GError, SoltarErro> erro(e);
    if (!imagem) {
        std::fprintf(stderr, "gerar-icone: %s: %s\n", argv[1], erro ? erro->message : "ilegível");
        return 1;
    }
    if (gdk_pixbuf_get_width(imagem.get()) != lado || gdk_pixbuf_get_height(imagem.get()) != lado) {
        std::fprintf(stderr, "gerar-icone: %s não é quadrado\n", argv[1]);
        return 1;
    }
    e = nullptr;
    if (!gdk_pixbuf_save(imagem.get(), argv[3], "png", &e, nullptr)) {
        erro.reset(e);
        std::fprintf(stderr, "gerar-icone: %s: %s\n", argv[3], erro ? erro->message : "não gravou");
        return 1;
    }
    return 0;
}
