// Falso gerenciador de janelas da tela de DISPLAY, pequeno mas do jeito dos de verdade: toma o
// redirecionamento da raiz e a seleção WM_S<n>, põe cada janela que pede para aparecer num quadro
// seu (filho da raiz), com WM_STATE normal e a lista _NET_CLIENT_LIST na raiz; o pedido de minimizar
// (WM_CHANGE_STATE, o do xdotool windowminimize) esconde o quadro e a janela e põe WM_STATE
// minimizada. Com `sem-quadro`, como os gerenciadores que não refazem a família das janelas: a
// janela fica filha da raiz e só a lista na raiz diz que ele a cuida.
// Escreve "pronto" quando é o gerenciador, e fica até ser morto ou a tela acabar.
// Uso: falso-gerenciador_de_janelas [sem-quadro]
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::uint16_t kTitulo = 20;  // a faixa do quadro acima da janela
constexpr std::uint32_t kNormal = 1, kMinimizada = 3;

xcb_connection_t* c = nullptr;
xcb_screen_t* tela = nullptr;
xcb_atom_t wm_state = XCB_ATOM_NONE, wm_change_state = XCB_ATOM_NONE, lista = XCB_ATOM_NONE;
bool com_quadro = true;

struct Cuidada {
    xcb_window_t quadro = XCB_WINDOW_NONE;  // sem quadro: a própria janela
    int esconder = 0;  // UnmapNotify que nós mesmos causamos, a ignorar
};
std::map<xcb_window_t, Cuidada> cuidadas;

xcb_atom_t atomo(const char* nome) {
    auto ck = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(nome)), nome);
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, ck, nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

void por_estado(xcb_window_t w, std::uint32_t estado) {
    const std::uint32_t v[] = {estado, XCB_WINDOW_NONE};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, wm_state, wm_state, 32, 2, v);
}

void publicar_lista() {
    std::vector<xcb_window_t> ws;
    for (const auto& [w, _] : cuidadas) ws.push_back(w);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, tela->root, lista, XCB_ATOM_WINDOW, 32,
                        static_cast<std::uint32_t>(ws.size()), ws.data());
}

void cuidar(xcb_window_t w) {
    if (auto it = cuidadas.find(w); it != cuidadas.end()) {
        // Já é nossa (voltando de minimizada).
        xcb_map_window(c, w);
        xcb_map_window(c, it->second.quadro);
        por_estado(w, kNormal);
        return;
    }
    const std::uint32_t mascara[] = {XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    if (!com_quadro) {
        xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, mascara);
        cuidadas[w] = Cuidada{w, 0};
        xcb_map_window(c, w);
        por_estado(w, kNormal);
        publicar_lista();
        return;
    }
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    if (!g) return;
    const xcb_window_t quadro = xcb_generate_id(c);
    const std::uint32_t valores[] = {tela->black_pixel, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, quadro, tela->root, g->x, g->y, g->width,
                      static_cast<std::uint16_t>(g->height + kTitulo), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      tela->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, valores);
    std::free(g);
    xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, mascara);
    xcb_change_save_set(c, XCB_SET_MODE_INSERT, w);
    xcb_reparent_window(c, w, quadro, 0, kTitulo);
    cuidadas[w] = Cuidada{quadro, 0};
    xcb_map_window(c, w);
    xcb_map_window(c, quadro);
    por_estado(w, kNormal);
    publicar_lista();
}

void minimizar(xcb_window_t w) {
    auto it = cuidadas.find(w);
    if (it == cuidadas.end()) return;
    // O estado antes de esconder: quem espera a janela sumir (xdotool --sync) já a acha minimizada.
    por_estado(w, kMinimizada);
    ++it->second.esconder;
    xcb_unmap_window(c, w);
    if (it->second.quadro != w) xcb_unmap_window(c, it->second.quadro);
}

// A janela saiu de vez (o cliente a escondeu ou destruiu): o quadro vai embora.
void largar(xcb_window_t w, bool destruida) {
    auto it = cuidadas.find(w);
    if (it == cuidadas.end()) return;
    const bool com_o_quadro = it->second.quadro != w;
    if (!destruida) {
        xcb_delete_property(c, w, wm_state);
        if (com_o_quadro) {
            xcb_reparent_window(c, w, tela->root, 0, 0);
            xcb_change_save_set(c, XCB_SET_MODE_DELETE, w);
        }
    }
    if (com_o_quadro) xcb_destroy_window(c, it->second.quadro);
    cuidadas.erase(it);
    publicar_lista();
}

}  // namespace

int main(int argc, char** argv) {
    com_quadro = !(argc > 1 && std::strcmp(argv[1], "sem-quadro") == 0);
    int n = 0;
    c = xcb_connect(nullptr, &n);
    if (xcb_connection_has_error(c)) return 3;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < n; ++i) xcb_screen_next(&it);
    tela = it.data;
    wm_state = atomo("WM_STATE");
    wm_change_state = atomo("WM_CHANGE_STATE");
    lista = atomo("_NET_CLIENT_LIST");

    // Só um cliente pode ter o redirecionamento da raiz: é isso que faz um gerenciador.
    const std::uint32_t mascara[] = {XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    if (xcb_generic_error_t* e = xcb_request_check(c, xcb_change_window_attributes_checked(c, tela->root, XCB_CW_EVENT_MASK, mascara))) {
        std::free(e);
        std::fprintf(stderr, "outro gerenciador já cuida da tela\n");
        return 4;
    }
    // A seleção WM_S<n>, numa janela própria que não aparece.
    const xcb_window_t dono = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, dono, tela->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const std::string selecao = "WM_S" + std::to_string(n);
    xcb_set_selection_owner(c, dono, atomo(selecao.c_str()), XCB_CURRENT_TIME);
    const xcb_atom_t verificacao = atomo("_NET_SUPPORTING_WM_CHECK");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, tela->root, verificacao, XCB_ATOM_WINDOW, 32, 1, &dono);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, dono, verificacao, XCB_ATOM_WINDOW, 32, 1, &dono);
    publicar_lista();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::printf("pronto\n");
    std::fflush(stdout);

    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
        switch (e->response_type & 0x7f) {
            case XCB_MAP_REQUEST:
                cuidar(reinterpret_cast<xcb_map_request_event_t*>(e)->window);
                break;
            case XCB_CONFIGURE_REQUEST: {
                auto* r = reinterpret_cast<xcb_configure_request_event_t*>(e);
                // Tamanho pedido sim; a posição fica com o quadro.
                std::vector<std::uint32_t> v;
                std::uint16_t m = 0;
                if (r->value_mask & XCB_CONFIG_WINDOW_WIDTH) {
                    m |= XCB_CONFIG_WINDOW_WIDTH;
                    v.push_back(r->width);
                }
                if (r->value_mask & XCB_CONFIG_WINDOW_HEIGHT) {
                    m |= XCB_CONFIG_WINDOW_HEIGHT;
                    v.push_back(r->height);
                }
                if (!cuidadas.contains(r->window)) {
                    if (r->value_mask & XCB_CONFIG_WINDOW_X) {
                        m |= XCB_CONFIG_WINDOW_X;
                        v.insert(v.begin(), static_cast<std::uint32_t>(r->x));
                    }
                    if (r->value_mask & XCB_CONFIG_WINDOW_Y) {
                        m |= XCB_CONFIG_WINDOW_Y;
                        v.insert(v.begin() + ((m & XCB_CONFIG_WINDOW_X) ? 1 : 0), static_cast<std::uint32_t>(r->y));
                    }
                }
                if (m) xcb_configure_window(c, r->window, m, v.data());
                break;
            }
            case XCB_CLIENT_MESSAGE: {
                auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                if (m->type == wm_change_state && m->format == 32 && m->data.data32[0] == kMinimizada) minimizar(m->window);
                break;
            }
            case XCB_UNMAP_NOTIFY: {
                auto* u = reinterpret_cast<xcb_unmap_notify_event_t*>(e);
                auto w = cuidadas.find(u->window);
                // Cada uma chega duas vezes (pela janela e pelo quadro, ou pela raiz sem quadro):
                // conta a do quadro, ou a da própria janela.
                if (w == cuidadas.end() || u->event != w->second.quadro) break;
                if (w->second.esconder > 0) --w->second.esconder;
                else largar(u->window, false);
                break;
            }
            case XCB_DESTROY_NOTIFY:
                largar(reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window, true);
                break;
            default:
                break;
        }
        std::free(e);
        xcb_flush(c);
    }
    return 0;
}
