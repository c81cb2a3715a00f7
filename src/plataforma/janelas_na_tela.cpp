#include "plataforma/janelas_na_tela.hpp"

#include "comum/registro.hpp"

#include <dirent.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace uvo::plataforma {

namespace {

// Uma tela com muitíssimas janelas não prende o fim de uma aba nem cresce sem fim.
constexpr std::size_t kMaxJanelas = 65536;

struct Desligar {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using ConexaoX = std::unique_ptr<xcb_connection_t, Desligar>;

template <class Resposta>
struct Soltar {
    void operator()(Resposta* r) const { std::free(r); }
};
template <class Resposta>
using Resp = std::unique_ptr<Resposta, Soltar<Resposta>>;

xcb_atom_t atomo(xcb_connection_t* c, std::string_view nome) {
    auto cookie = xcb_intern_atom(c, 1, static_cast<std::uint16_t>(nome.size()), nome.data());
    xcb_generic_error_t* erro = nullptr;
    Resp<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, cookie, &erro));
    std::free(erro);
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace

namespace {

// O pedido QueryClientIds da extensão X-Resource (1.2), montado como a libxcb-res o monta: o pid de
// cada cliente local, pelo próprio servidor (as credenciais do soquete), mesmo de quem não põe
// `_NET_WM_PID` nas janelas (o xeyes e os outros clientes Xt, por exemplo).
xcb_extension_t extensao_de_recursos = {"X-Resource", 0};
constexpr std::uint8_t kPedidoDosIds = 4;       // X_XResQueryClientIds
constexpr std::uint32_t kMascaraDoPid = 2;      // XRES_CLIENT_ID_PID_MASK

struct PedidoDosIds {
    std::uint8_t maior = 0;
    std::uint8_t menor = kPedidoDosIds;
    std::uint16_t tamanho = 0;
    std::uint32_t quantos = 1;
};
struct EspecDoId {
    std::uint32_t cliente = 0;  // 0: todos os clientes
    std::uint32_t mascara = kMascaraDoPid;
};
struct RespostaDosIds {
    std::uint8_t tipo;
    std::uint8_t pad0;
    std::uint16_t sequencia;
    std::uint32_t tamanho;
    std::uint32_t quantos;
    std::uint8_t pad1[20];
};
static_assert(sizeof(RespostaDosIds) == 32);

// A base de recursos (o XID do cliente sem a parte do recurso) → o pid, dos clientes locais.
std::unordered_map<std::uint32_t, int> pids_dos_clientes(xcb_connection_t* c) {
    std::unordered_map<std::uint32_t, int> r;
    const auto* ext = xcb_get_extension_data(c, &extensao_de_recursos);
    if (!ext || !ext->present) return r;
    PedidoDosIds pedido;
    EspecDoId espec;
    struct iovec partes[6] = {};
    partes[2] = {&pedido, sizeof pedido};
    partes[3] = {nullptr, 0};
    partes[4] = {&espec, sizeof espec};
    partes[5] = {nullptr, 0};
    static const xcb_protocol_request_t kPedido = {4, &extensao_de_recursos, kPedidoDosIds, 0};
    const unsigned seq = xcb_send_request(c, XCB_REQUEST_CHECKED, partes + 2, &kPedido);
    xcb_generic_error_t* erro = nullptr;
    Resp<void> bruta(xcb_wait_for_reply(c, seq, &erro));
    std::free(erro);  // servidor sem a versão 1.2: fica só o `_NET_WM_PID`
    if (!bruta) return r;
    const auto* resp = static_cast<const RespostaDosIds*>(bruta.get());
    const std::size_t total = 32 + std::size_t{resp->tamanho} * 4;
    const auto* b = static_cast<const std::uint8_t*>(bruta.get());
    std::size_t pos = 32;
    for (std::uint32_t i = 0; i < resp->quantos && pos + 12 <= total; ++i) {
        std::uint32_t cliente, mascara, tam;
        std::memcpy(&cliente, b + pos, 4);
        std::memcpy(&mascara, b + pos + 4, 4);
        std::memcpy(&tam, b + pos + 8, 4);
        pos += 12;
        if (tam > total - pos) break;
        if (mascara == kMascaraDoPid && tam >= 4) {
            std::uint32_t pid;
            std::memcpy(&pid, b + pos, 4);
            if (pid > 0 && pid < 0x7fffffffu) r[cliente] = static_cast<int>(pid);
        }
        pos += tam;
    }
    return r;
}

}  // namespace

namespace {

// Menor que isto (a parte dentro da tela, em cada direção) não é uma janela que a pessoa veja: a
// de 1×1 que um programa mapeia só para ter janela, a sobreposta posta fora da área da tela.
constexpr int kLadoMinimo = 8;

constexpr std::uint32_t kEstadoNormal = 1, kEstadoMinimizada = 3;  // WM_STATE (ICCCM)

struct Retangulo {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // [x0, x1) × [y0, y1), na raiz
    Retangulo cortado(const Retangulo& o) const {
        Retangulo r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
        if (r.x1 < r.x0) r.x1 = r.x0;
        if (r.y1 < r.y0) r.y1 = r.y0;
        return r;
    }
    int largura() const { return x1 - x0; }
    int altura() const { return y1 - y0; }
};

// Uma janela da árvore, com o que os ancestrais dela dizem.
struct No {
    xcb_window_t janela = XCB_WINDOW_NONE;
    int x = 0, y = 0;        // a origem, na raiz
    Retangulo visivel;       // a parte dela que os ancestrais e a tela deixam ver
    std::uint32_t dono = 0;  // a base de recursos do cliente que a criou
    bool raiz = false;
    // Ela e todas as ancestrais abaixo da raiz são do gerenciador: um quadro dele, ou parte de um.
    bool do_gerenciador = false;
    // A mãe é do gerenciador (as filhas de um quadro são as janelas que ele cuida).
    bool no_quadro = false;
    // Da tela dela: a base de recursos do dono da seleção WM_S<n>, se há gerenciador de pé.
    std::optional<std::uint32_t> gerenciador;
    std::size_t tela = 0;  // o índice da raiz dela
    // Ela é, entre as filhas de fora do quadro dela, a única que conta como a cliente dele.
    bool unica_no_quadro = false;
};

std::string em_hexa(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

}  // namespace

namespace {

// Os pares (os inodes dos soquetes dos clientes) dos soquetes aceitos por um servidor que escuta
// num dos `nomes` (o de um soquete abstrato começa com '\0'): cada soquete aceito tem o nome do que
// escuta, e o núcleo (sock_diag) diz de cada um o par.
std::unordered_set<std::uint64_t> pares_dos_aceitos(const std::vector<std::string>& nomes) {
    std::unordered_set<std::uint64_t> r;
    if (nomes.empty()) return r;
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return r;
    struct {
        nlmsghdr cabeca;
        unix_diag_req pedido;
    } msg{};
    msg.cabeca.nlmsg_len = sizeof msg;
    msg.cabeca.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.cabeca.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    msg.pedido.sdiag_family = AF_UNIX;
    msg.pedido.udiag_states = ~0u;
    msg.pedido.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER;
    sockaddr_nl nl{};
    nl.nl_family = AF_NETLINK;
    if (::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&nl), sizeof nl) != static_cast<ssize_t>(sizeof msg)) {
        ::close(fd);
        return r;
    }
    std::vector<char> buf(32768);
    for (bool fim = false; !fim;) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        int resta = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, resta); h = NLMSG_NEXT(h, resta)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                fim = true;
                break;
            }
            const auto* m = static_cast<const unix_diag_msg*>(NLMSG_DATA(h));
            int tam = static_cast<int>(h->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof *m));
            bool do_servidor = false;
            std::uint32_t par = 0;
            for (auto* a = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(m) + 1); RTA_OK(a, tam); a = RTA_NEXT(a, tam)) {
                if (a->rta_type == UNIX_DIAG_NAME) {
                    std::string_view nome(static_cast<const char*>(RTA_DATA(a)), RTA_PAYLOAD(a));
                    // O nome de um caminho vem com o NUL do fim; o de um abstrato começa com um.
                    if (auto fim = nome.find('\0'); fim != std::string_view::npos && fim > 0) nome = nome.substr(0, fim);
                    do_servidor = std::find(nomes.begin(), nomes.end(), nome) != nomes.end();
                } else if (a->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(a) >= sizeof par) {
                    std::memcpy(&par, RTA_DATA(a), sizeof par);
                }
            }
            if (do_servidor && par != 0) r.insert(par);
        }
    }
    ::close(fd);
    return r;
}

// `pid` tem aberto um dos soquetes `inodes`.
bool tem_soquete(int pid, const std::unordered_set<std::uint64_t>& inodes) {
    if (inodes.empty()) return false;
    const std::string pasta = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(pasta.c_str());
    if (!d) return false;
    bool achou = false;
    while (!achou) {
        dirent* e = ::readdir(d);
        if (!e) break;
        if (e->d_name[0] == '.') continue;
        char alvo[64];
        const ssize_t n = ::readlinkat(::dirfd(d), e->d_name, alvo, sizeof alvo - 1);
        if (n <= 0) continue;
        std::string_view l(alvo, static_cast<std::size_t>(n));
        if (!l.starts_with("socket:[") || !l.ends_with("]")) continue;
        achou = inodes.contains(std::strtoull(std::string(l.substr(8, l.size() - 9)).c_str(), nullptr, 10));
    }
    ::closedir(d);
    return achou;
}

// Os soquetes onde escuta o servidor X local de `display` (":N", ":N.S", "unix:N"): o abstrato e o
// caminho; nenhum para uma tela por TCP.
std::vector<std::string> soquetes_do_x(const std::string& display) {
    const auto dois_pontos = display.rfind(':');
    if (dois_pontos == std::string::npos) return {};
    const std::string maquina = display.substr(0, dois_pontos);
    if (!maquina.empty() && maquina != "unix") return {};
    std::string numero;
    for (char ch : display.substr(dois_pontos + 1)) {
        if (ch < '0' || ch > '9') break;
        numero.push_back(ch);
    }
    if (numero.empty()) return {};
    const std::string caminho = "/tmp/.X11-unix/X" + numero;
    return {caminho, std::string(1, '\0') + caminho};
}

}  // namespace

JanelasNaTela JanelasNaTela::do_x(const std::string& display) {
    JanelasNaTela r;
    if (display.empty()) return r;
    int tela = 0;
    ConexaoX c(xcb_connect(display.c_str(), &tela));
    if (!c || xcb_connection_has_error(c.get())) return r;
    const std::uint32_t mascara = xcb_get_setup(c.get())->resource_id_mask;
    // Sem o registro dos donos (servidor sem X-Resource 1.2) ninguém é poupado: nada do que os
    // clientes põem nas janelas diz de quem ela é.
    const auto donos = pids_dos_clientes(c.get());
    if (donos.empty()) return r;
    // Só existe se algum cliente já o usou.
    const xcb_atom_t estado_wm = atomo(c.get(), "WM_STATE");

    // As raízes: a área da tela e quem é o gerenciador de janelas dela. Só um cliente pode
    // redirecionar a raiz (o servidor diz se alguém o faz), e o gerenciador tem a seleção WM_S<n>:
    // o dono dela diz de quem são os quadros. A lista _NET_CLIENT_LIST na raiz não serve, qualquer
    // cliente a escreve.
    std::vector<xcb_screen_t*> raizes;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c.get())); it.rem; xcb_screen_next(&it)) raizes.push_back(it.data);
    // A lista _NET_CLIENT_LIST de cada raiz, quando há: qualquer cliente a escreve, então sozinha
    // não prova nada; mas a janela que um programa põe no quadro de outra (e não na lista) não é a
    // que o gerenciador cuida ali.
    std::vector<std::optional<std::unordered_set<xcb_window_t>>> listas(raizes.size());
    {
        const xcb_atom_t lista = atomo(c.get(), "_NET_CLIENT_LIST");
        std::vector<xcb_get_property_cookie_t> pedidos;
        if (lista != XCB_ATOM_NONE)
            for (const auto* raiz : raizes)
                pedidos.push_back(xcb_get_property(c.get(), 0, raiz->root, lista, XCB_ATOM_WINDOW, 0, kMaxJanelas));
        for (std::size_t i = 0; i < pedidos.size(); ++i) {
            xcb_generic_error_t* erro = nullptr;
            Resp<xcb_get_property_reply_t> r(xcb_get_property_reply(c.get(), pedidos[i], &erro));
            std::free(erro);
            if (!r || r->type != XCB_ATOM_WINDOW || r->format != 32) continue;
            const auto* ws = static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
            listas[i].emplace(ws, ws + xcb_get_property_value_length(r.get()) / 4);
        }
    }
    std::vector<No> nivel;
    {
        std::vector<xcb_get_window_attributes_cookie_t> atributos;
        std::vector<xcb_get_selection_owner_cookie_t> selecoes;
        for (std::size_t i = 0; i < raizes.size(); ++i) {
            atributos.push_back(xcb_get_window_attributes(c.get(), raizes[i]->root));
            const xcb_atom_t selecao = atomo(c.get(), "WM_S" + std::to_string(i));
            selecoes.push_back(xcb_get_selection_owner(c.get(), selecao));
        }
        for (std::size_t i = 0; i < raizes.size(); ++i) {
            xcb_generic_error_t* erro = nullptr;
            Resp<xcb_get_window_attributes_reply_t> at(xcb_get_window_attributes_reply(c.get(), atributos[i], &erro));
            std::free(erro);
            erro = nullptr;
            Resp<xcb_get_selection_owner_reply_t> sel(xcb_get_selection_owner_reply(c.get(), selecoes[i], &erro));
            std::free(erro);
            No n;
            n.janela = raizes[i]->root;
            n.raiz = true;
            n.tela = i;
            n.visivel = {0, 0, raizes[i]->width_in_pixels, raizes[i]->height_in_pixels};
            const bool redirecionada = at && (at->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
            if (redirecionada && sel && sel->owner != XCB_WINDOW_NONE) n.gerenciador = sel->owner & ~mascara;
            nivel.push_back(n);
        }
    }
    // O pid que o servidor guardou é o de quem se ligou; o cliente que saiu deixando as janelas
    // (RetainPermanent) continua na lista com o pid de antes, que outro processo pode ter tomado.
    // Só conta quem ainda tem aberta uma ligação com o servidor.
    std::optional<std::unordered_set<std::uint64_t>> ligados;
    std::unordered_map<int, bool> ligado;
    auto poupar = [&](int pid, std::string motivo) {
        if (r.pids_x_.contains(pid)) return;
        auto l = ligado.find(pid);
        if (l == ligado.end()) {
            if (!ligados) ligados = pares_dos_aceitos(soquetes_do_x(display));
            l = ligado.emplace(pid, tem_soquete(pid, *ligados)).first;
        }
        if (l->second) r.pids_x_.emplace(pid, std::move(motivo));
    };

    std::size_t vistas = 0;
    // Um nível da árvore de cada vez, com os pedidos em fila (uma ida e volta por nível).
    while (!nivel.empty() && vistas < kMaxJanelas) {
        std::vector<xcb_query_tree_cookie_t> arvores;
        arvores.reserve(nivel.size());
        for (const auto& n : nivel) arvores.push_back(xcb_query_tree(c.get(), n.janela));
        std::vector<No> filhas;
        for (std::size_t i = 0; i < nivel.size(); ++i) {
            xcb_generic_error_t* erro = nullptr;
            Resp<xcb_query_tree_reply_t> a(xcb_query_tree_reply(c.get(), arvores[i], &erro));
            std::free(erro);  // a janela sumiu no meio: segue sem ela
            if (!a) continue;
            const auto* f = xcb_query_tree_children(a.get());
            const int quantas = xcb_query_tree_children_length(a.get());
            const No& pai = nivel[i];
            const bool pai_raiz = pai.raiz;
            const auto& lista = listas[pai.tela];
            const std::size_t primeira = filhas.size();
            std::size_t clientes = 0;  // as filhas de fora do quadro (na lista, quando há lista)
            for (int k = 0; k < quantas && vistas < kMaxJanelas; ++k, ++vistas) {
                No n;
                n.janela = f[k];
                n.dono = f[k] & ~mascara;
                n.gerenciador = pai.gerenciador;
                n.tela = pai.tela;
                const bool do_gerenciador = n.gerenciador && n.dono == *n.gerenciador;
                n.do_gerenciador = do_gerenciador && (pai_raiz || pai.do_gerenciador);
                n.no_quadro = !pai_raiz && pai.do_gerenciador && !do_gerenciador;
                n.unica_no_quadro = n.no_quadro && (!lista || lista->contains(n.janela));
                if (n.unica_no_quadro) ++clientes;
                n.x = pai.x;  // somados à posição dela quando a geometria chega
                n.y = pai.y;
                n.visivel = pai.visivel;
                filhas.push_back(n);
            }
            // O gerenciador põe uma cliente em cada quadro: duas que contariam ali (uma posta no
            // quadro por outro programa, e ele também na lista) não dizem qual é a dele.
            if (clientes > 1)
                for (std::size_t k = primeira; k < filhas.size(); ++k) filhas[k].unica_no_quadro = false;
        }
        struct Pedidos {
            xcb_get_window_attributes_cookie_t atributos;
            xcb_get_geometry_cookie_t geometria;
            xcb_get_property_cookie_t estado;
        };
        std::vector<Pedidos> pedidos;
        pedidos.reserve(filhas.size());
        for (const auto& n : filhas) {
            Pedidos p{};
            p.atributos = xcb_get_window_attributes(c.get(), n.janela);
            p.geometria = xcb_get_geometry(c.get(), n.janela);
            if (estado_wm != XCB_ATOM_NONE) p.estado = xcb_get_property(c.get(), 0, n.janela, estado_wm, estado_wm, 0, 2);
            pedidos.push_back(p);
        }
        std::vector<No> seguintes;
        seguintes.reserve(filhas.size());
        for (std::size_t i = 0; i < filhas.size(); ++i) {
            No n = filhas[i];
            const auto& p = pedidos[i];
            xcb_generic_error_t* erro = nullptr;
            Resp<xcb_get_window_attributes_reply_t> at(xcb_get_window_attributes_reply(c.get(), p.atributos, &erro));
            std::free(erro);
            erro = nullptr;
            Resp<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c.get(), p.geometria, &erro));
            std::free(erro);
            Resp<xcb_get_property_reply_t> est;
            if (estado_wm != XCB_ATOM_NONE) {
                erro = nullptr;
                est.reset(xcb_get_property_reply(c.get(), p.estado, &erro));
                std::free(erro);
            }
            if (!at || !geo) continue;  // sumiu no meio: as filhas dela também
            n.x += geo->x + geo->border_width;
            n.y += geo->y + geo->border_width;
            n.visivel = n.visivel.cortado({n.x, n.y, n.x + geo->width, n.y + geo->height});
            seguintes.push_back(n);

            const auto d = donos.find(n.dono);
            // Sem dono vivo daqui (a janela retida depois que o cliente saiu, a de outra máquina):
            // não é de processo nenhum desta aba.
            if (d == donos.end()) continue;
            const bool a_vista = at->map_state == XCB_MAP_STATE_VIEWABLE && at->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT &&
                                 n.visivel.largura() >= kLadoMinimo && n.visivel.altura() >= kLadoMinimo;
            if (a_vista) {
                poupar(d->second, "janela " + em_hexa(n.janela) + " à vista (" + std::to_string(geo->width) + "×" +
                                      std::to_string(geo->height) + ")");
                continue;
            }
            // WM_STATE qualquer cliente põe, e qualquer um faz uma janela que pareça um quadro ou
            // põe a sua no quadro de outra: só conta a janela normal ou minimizada que o gerenciador
            // tomou, a única cliente de um quadro dele (e na lista dele na raiz, quando ele a
            // publica). Sem quadro (os gerenciadores que não refazem a família das janelas) não há
            // como saber que foi ele quem a tomou; só a janela à vista conta.
            std::uint32_t estado = 0;
            if (est && est->type == estado_wm && est->format == 32 && xcb_get_property_value_length(est.get()) >= 4)
                std::memcpy(&estado, xcb_get_property_value(est.get()), 4);
            if (estado != kEstadoNormal && estado != kEstadoMinimizada) continue;
            if (!n.unica_no_quadro) continue;
            poupar(d->second, "janela " + em_hexa(n.janela) + (estado == kEstadoMinimizada ? " minimizada," : "") +
                                  " cuidada pelo gerenciador de janelas");
        }
        nivel = std::move(seguintes);
    }
    return r;
}

JanelasNaTela JanelasNaTela::do_wayland(const std::filesystem::path& soquete) {
    JanelasNaTela r;
    if (soquete.empty()) return r;
    // Cada soquete aceito pelo compositor tem o nome dele; o par de cada um é um cliente.
    r.clientes_wayland_ = pares_dos_aceitos({soquete.string()});
    r.soquete_wayland_ = soquete.string();
    return r;
}

void registrar_poupado(int pid, unsigned long long inicio, std::string_view motivo) {
    {
        static std::mutex trava;
        static std::set<std::pair<int, unsigned long long>> registrados;
        std::lock_guard lk(trava);
        if (!registrados.emplace(pid, inicio).second) return;
    }
    std::string nome;
    if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re")) {
        char b[64] = {};
        if (std::fgets(b, sizeof b, f)) nome = b;
        std::fclose(f);
    }
    if (!nome.empty() && nome.back() == '\n') nome.pop_back();
    (void)escrever_registro("poupado com a janela: pid " + std::to_string(pid) + " (" + (nome.empty() ? "?" : nome) + "): " +
                            std::string(motivo));
}

std::filesystem::path soquete_do_wayland() {
    const char* w = std::getenv("WAYLAND_DISPLAY");
    if (!w || !*w) return {};
    std::filesystem::path p(w);
    if (p.is_absolute()) return p;
    const char* x = std::getenv("XDG_RUNTIME_DIR");
    if (!x || !*x) return {};
    return std::filesystem::path(x) / p;
}

JanelasNaTela JanelasNaTela::agora() {
    const char* d = std::getenv("DISPLAY");
    JanelasNaTela r = do_x(d ? d : "");
    auto w = do_wayland(soquete_do_wayland());
    r.clientes_wayland_ = std::move(w.clientes_wayland_);
    r.soquete_wayland_ = std::move(w.soquete_wayland_);
    return r;
}

std::optional<std::string> JanelasNaTela::por_que(int pid) const {
    if (auto x = pids_x_.find(pid); x != pids_x_.end()) return x->second;
    if (!tem_soquete(pid, clientes_wayland_)) return std::nullopt;
    return "ligado ao compositor Wayland " + soquete_wayland_;
}

}  // namespace uvo::plataforma
