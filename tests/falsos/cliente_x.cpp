// Falso cliente X: uma janela de um jeito só, na tela de DISPLAY. Quando o servidor já tem a janela
// (depois de uma ida e volta), escreve "janela=<id>" e fica até ser morto; `retida` sai em seguida.
// Uso: falso-cliente_x <modo> [pid ou janela]
//   normal          300×200 mapeada (a que a pessoa vê)
//   um-por-um       1×1 mapeada
//   sobreposta      1×1 mapeada, override-redirect (o gerenciador de janelas não a toma)
//   fora-da-tela    300×200 override-redirect, mapeada longe da área da tela
//   estado-proprio  300×200 nunca mapeada, com um WM_STATE (minimizada) que ela mesma põe
//   pid-alheio PID  300×200 mapeada, com _NET_WM_PID = PID (o pid de outro processo)
//   retida PID      300×200 mapeada, com _NET_WM_PID = PID, que fica no servidor depois que o
//                   cliente sai (RetainPermanent)
// Os que forjam uma janela cuidada pelo gerenciador, nenhuma à vista (a janela dita é a forjada):
//   quadro-forjado  um "quadro" 300×200 nunca mapeado, feito por uma segunda ligação ao X, com a
//                   1×1 dentro, com WM_STATE normal
//   filho-com-estado  a própria janela 300×200 nunca mapeada e dentro dela uma 1×1 escondida, feita
//                   por uma segunda ligação, com WM_STATE normal
//   lista-forjada   300×200 nunca mapeada, com WM_STATE minimizada, posta na _NET_CLIENT_LIST da
//                   raiz e posta de novo sempre que o gerenciador reescreve a lista sem ela
//   quadro-alheio JANELA  uma 1×1 nunca mapeada, com WM_STATE normal, posta pelo próprio programa
//                   no quadro do gerenciador em volta da janela JANELA (de outro programa)
//   quadro-alheio-e-lista JANELA  a mesma, e também posta na _NET_CLIENT_LIST da raiz como a
//                   lista-forjada
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

xcb_atom_t atomo(xcb_connection_t* c, const char* nome) {
    auto ck = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(nome)), nome);
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, ck, nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

bool na_lista(xcb_connection_t* c, xcb_window_t raiz, xcb_atom_t lista, xcb_window_t w) {
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, raiz, lista, XCB_ATOM_WINDOW, 0, 65536), nullptr);
    bool achou = false;
    if (r && r->format == 32) {
        const auto* ws = static_cast<const xcb_window_t*>(xcb_get_property_value(r));
        for (int i = 0; i < xcb_get_property_value_length(r) / 4; ++i) achou = achou || ws[i] == w;
    }
    std::free(r);
    return achou;
}

void por_estado(xcb_connection_t* c, xcb_window_t w, std::uint32_t estado) {
    const xcb_atom_t a = atomo(c, "WM_STATE");
    const std::uint32_t v[] = {estado, XCB_WINDOW_NONE};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, a, a, 32, 2, v);
}

// O quadro em volta de `w`: a ancestral dela que é filha da raiz.
xcb_window_t quadro_de(xcb_connection_t* c, xcb_window_t w) {
    for (;;) {
        xcb_query_tree_reply_t* a = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        if (!a) return XCB_WINDOW_NONE;
        const xcb_window_t mae = a->parent, raiz = a->root;
        std::free(a);
        if (mae == raiz || mae == XCB_WINDOW_NONE) return w;
        w = mae;
    }
}

// Os forjadores: a janela forjada, já no servidor; fica até ser morto.
int forjar(const std::string& modo, xcb_connection_t* c, xcb_screen_t* s, xcb_window_t alheia) {
    // A segunda ligação do mesmo processo: outro cliente para o servidor, com outra base de recursos.
    xcb_connection_t* outra = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(outra)) return 3;
    auto criar = [&](xcb_connection_t* de, xcb_window_t mae, std::uint16_t lado_x, std::uint16_t lado_y) {
        const xcb_window_t w = xcb_generate_id(de);
        const std::uint32_t fundo[] = {s->white_pixel};
        xcb_create_window(de, XCB_COPY_FROM_PARENT, w, mae, 40, 40, lado_x, lado_y, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          s->root_visual, XCB_CW_BACK_PIXEL, fundo);
        // A janela existe no servidor antes que a outra ligação a use.
        std::free(xcb_get_input_focus_reply(de, xcb_get_input_focus(de), nullptr));
        return w;
    };
    xcb_window_t forjada = XCB_WINDOW_NONE;
    const xcb_atom_t lista = atomo(c, "_NET_CLIENT_LIST");
    if (modo == "quadro-forjado") {
        const xcb_window_t quadro = criar(outra, s->root, 300, 200);
        forjada = criar(c, quadro, 1, 1);
        por_estado(c, forjada, 1);
        xcb_map_window(c, forjada);
    } else if (modo == "filho-com-estado") {
        const xcb_window_t propria = criar(c, s->root, 300, 200);
        forjada = criar(outra, propria, 1, 1);
        por_estado(outra, forjada, 1);
        std::free(xcb_get_input_focus_reply(outra, xcb_get_input_focus(outra), nullptr));
    } else if (modo.starts_with("quadro-alheio")) {
        const xcb_window_t quadro = quadro_de(c, alheia);
        if (quadro == XCB_WINDOW_NONE || quadro == alheia) return 3;
        forjada = criar(c, s->root, 1, 1);
        por_estado(c, forjada, 1);
        xcb_reparent_window(c, forjada, quadro, 0, 0);
        if (modo == "quadro-alheio-e-lista") {
            const std::uint32_t mascara[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
            xcb_change_window_attributes(c, s->root, XCB_CW_EVENT_MASK, mascara);
            xcb_change_property(c, XCB_PROP_MODE_APPEND, s->root, lista, XCB_ATOM_WINDOW, 32, 1, &forjada);
        }
    } else {
        forjada = criar(c, s->root, 300, 200);
        por_estado(c, forjada, 3);
        const std::uint32_t mascara[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_change_window_attributes(c, s->root, XCB_CW_EVENT_MASK, mascara);
        xcb_change_property(c, XCB_PROP_MODE_APPEND, s->root, lista, XCB_ATOM_WINDOW, 32, 1, &forjada);
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (xcb_connection_has_error(c) || xcb_connection_has_error(outra)) return 3;
    std::printf("janela=%u\n", forjada);
    std::fflush(stdout);
    for (;;) {
        xcb_generic_event_t* e = xcb_wait_for_event(c);
        if (!e) return 0;  // a tela acabou
        const bool da_lista = (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                              reinterpret_cast<xcb_property_notify_event_t*>(e)->atom == lista;
        std::free(e);
        // O gerenciador reescreve a lista a cada janela que toma ou larga: a forjada volta a ela.
        const bool repoe = modo == "lista-forjada" || modo == "quadro-alheio-e-lista";
        if (repoe && da_lista && !na_lista(c, s->root, lista, forjada)) {
            xcb_change_property(c, XCB_PROP_MODE_APPEND, s->root, lista, XCB_ATOM_WINDOW, 32, 1, &forjada);
            xcb_flush(c);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string modo = argv[1];
    const bool com_pid = modo == "pid-alheio" || modo == "retida";
    const bool com_janela = modo.starts_with("quadro-alheio");
    if ((com_pid || com_janela) && argc < 3) return 2;
    const std::uint32_t numero = argc > 2 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 0;
    const std::uint32_t pid = com_pid ? numero : 0;

    int tela = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &tela);
    if (xcb_connection_has_error(c)) return 3;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < tela; ++i) xcb_screen_next(&it);
    xcb_screen_t* s = it.data;

    if (modo == "quadro-forjado" || modo == "filho-com-estado" || modo == "lista-forjada" || com_janela)
        return forjar(modo, c, s, numero);

    std::int16_t x = 40, y = 40;
    std::uint16_t largura = 300, altura = 200;
    bool sobreposta = false, mapear = true;
    if (modo == "um-por-um") {
        largura = altura = 1;
    } else if (modo == "sobreposta") {
        largura = altura = 1;
        sobreposta = true;
    } else if (modo == "fora-da-tela") {
        x = y = -5000;
        sobreposta = true;
    } else if (modo == "estado-proprio") {
        mapear = false;
    } else if (modo != "normal" && !com_pid) {
        return 2;
    }

    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t valores[] = {s->white_pixel, sobreposta ? 1u : 0u};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, x, y, largura, altura, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      s->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, valores);
    const std::string nome = "falso-cliente_x " + modo;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(nome.size()), nome.data());
    if (modo == "estado-proprio") {
        const xcb_atom_t estado = atomo(c, "WM_STATE");
        const std::uint32_t iconica[] = {3, XCB_WINDOW_NONE};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, estado, estado, 32, 2, iconica);
    }
    if (com_pid) {
        const xcb_atom_t a = atomo(c, "_NET_WM_PID");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, a, XCB_ATOM_CARDINAL, 32, 1, &pid);
        char maquina[256] = {};
        if (::gethostname(maquina, sizeof maquina - 1) == 0)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                                static_cast<std::uint32_t>(std::strlen(maquina)), maquina);
    }
    if (mapear) xcb_map_window(c, w);
    if (modo == "retida") xcb_set_close_down_mode(c, XCB_CLOSE_DOWN_RETAIN_PERMANENT);
    // Uma ida e volta: tudo o que veio antes já foi feito pelo servidor.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (xcb_connection_has_error(c)) return 3;
    std::printf("janela=%u\n", w);
    std::fflush(stdout);
    if (modo == "retida") {
        xcb_disconnect(c);
        return 0;
    }
    for (;;) {
        xcb_generic_event_t* e = xcb_wait_for_event(c);
        if (!e) return 0;  // a tela acabou
        std::free(e);
    }
}
