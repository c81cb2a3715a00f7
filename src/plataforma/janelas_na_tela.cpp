#include "plataforma/janelas_na_tela.hpp"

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

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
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

std::string nome_desta_maquina() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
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

JanelasNaTela JanelasNaTela::do_x(const std::string& display) {
    JanelasNaTela r;
    if (display.empty()) return r;
    int tela = 0;
    ConexaoX c(xcb_connect(display.c_str(), &tela));
    if (!c || xcb_connection_has_error(c.get())) return r;
    const std::uint32_t mascara = xcb_get_setup(c.get())->resource_id_mask;
    const auto donos = pids_dos_clientes(c.get());
    // Só existem se algum cliente já os usou.
    const xcb_atom_t pid_da_janela = atomo(c.get(), "_NET_WM_PID");
    const xcb_atom_t estado_wm = atomo(c.get(), "WM_STATE");
    const std::string maquina = nome_desta_maquina();

    std::vector<xcb_window_t> nivel;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c.get())); it.rem; xcb_screen_next(&it))
        nivel.push_back(it.data->root);
    std::size_t vistas = 0;
    // Um nível da árvore de cada vez, com os pedidos em fila (uma ida e volta por nível).
    while (!nivel.empty() && vistas < kMaxJanelas) {
        std::vector<xcb_query_tree_cookie_t> arvores;
        arvores.reserve(nivel.size());
        for (auto w : nivel) arvores.push_back(xcb_query_tree(c.get(), w));
        std::vector<xcb_window_t> filhas;
        for (auto ck : arvores) {
            xcb_generic_error_t* erro = nullptr;
            Resp<xcb_query_tree_reply_t> a(xcb_query_tree_reply(c.get(), ck, &erro));
            std::free(erro);  // a janela sumiu no meio: segue sem ela
            if (!a) continue;
            const auto* f = xcb_query_tree_children(a.get());
            const int n = xcb_query_tree_children_length(a.get());
            for (int i = 0; i < n && vistas < kMaxJanelas; ++i, ++vistas) filhas.push_back(f[i]);
        }
        struct Pedidos {
            xcb_get_window_attributes_cookie_t atributos;
            xcb_get_property_cookie_t pid, maquina, estado;
        };
        std::vector<Pedidos> pedidos;
        pedidos.reserve(filhas.size());
        for (auto w : filhas) {
            Pedidos p{};
            p.atributos = xcb_get_window_attributes(c.get(), w);
            if (pid_da_janela != XCB_ATOM_NONE) {
                p.pid = xcb_get_property(c.get(), 0, w, pid_da_janela, XCB_ATOM_CARDINAL, 0, 1);
                p.maquina = xcb_get_property(c.get(), 0, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_GET_PROPERTY_TYPE_ANY, 0, 64);
            }
            if (estado_wm != XCB_ATOM_NONE) p.estado = xcb_get_property(c.get(), 0, w, estado_wm, XCB_GET_PROPERTY_TYPE_ANY, 0, 1);
            pedidos.push_back(p);
        }
        for (std::size_t i = 0; i < filhas.size(); ++i) {
            const auto& p = pedidos[i];
            xcb_generic_error_t* erro = nullptr;
            Resp<xcb_get_window_attributes_reply_t> at(xcb_get_window_attributes_reply(c.get(), p.atributos, &erro));
            std::free(erro);
            Resp<xcb_get_property_reply_t> pid, maq, est;
            if (pid_da_janela != XCB_ATOM_NONE) {
                erro = nullptr;
                pid.reset(xcb_get_property_reply(c.get(), p.pid, &erro));
                std::free(erro);
                erro = nullptr;
                maq.reset(xcb_get_property_reply(c.get(), p.maquina, &erro));
                std::free(erro);
            }
            if (estado_wm != XCB_ATOM_NONE) {
                erro = nullptr;
                est.reset(xcb_get_property_reply(c.get(), p.estado, &erro));
                std::free(erro);
            }
            // Uma janela da pessoa: à vista, ou cuidada pelo gerenciador de janelas (minimizada
            // também). A janela escondida de quem só usa o X (a da seleção do xclip) não conta.
            const bool a_vista = at && at->map_state == XCB_MAP_STATE_VIEWABLE && at->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
            const bool cuidada = est && est->type != XCB_ATOM_NONE;
            if (!a_vista && !cuidada) continue;
            if (auto d = donos.find(filhas[i] & ~mascara); d != donos.end()) r.pids_x_.insert(d->second);
            if (!pid || pid->format != 32 || xcb_get_property_value_length(pid.get()) < 4) continue;
            if (maq && maq->format == 8) {
                std::string_view nome(static_cast<const char*>(xcb_get_property_value(maq.get())),
                                      static_cast<std::size_t>(xcb_get_property_value_length(maq.get())));
                if (auto fim = nome.find('\0'); fim != std::string_view::npos) nome = nome.substr(0, fim);
                // O pid de uma janela de outra máquina (ssh -X) não é de um processo daqui.
                if (!nome.empty() && nome != maquina) continue;
            }
            std::uint32_t n = 0;
            std::memcpy(&n, xcb_get_property_value(pid.get()), sizeof n);
            if (n > 0 && n < 0x7fffffffu) r.pids_x_.insert(static_cast<int>(n));
        }
        nivel = std::move(filhas);
    }
    return r;
}

JanelasNaTela JanelasNaTela::do_wayland(const std::filesystem::path& soquete) {
    JanelasNaTela r;
    if (soquete.empty()) return r;
    const std::string caminho = soquete.string();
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
    // Cada soquete aceito pelo compositor tem o nome dele; o par de cada um é um cliente.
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
            bool do_compositor = false;
            std::uint32_t par = 0;
            for (auto* a = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(m) + 1); RTA_OK(a, tam); a = RTA_NEXT(a, tam)) {
                if (a->rta_type == UNIX_DIAG_NAME) {
                    std::string_view nome(static_cast<const char*>(RTA_DATA(a)), RTA_PAYLOAD(a));
                    // O nome de um caminho vem com o NUL do fim.
                    if (auto fim = nome.find('\0'); fim != std::string_view::npos && fim > 0) nome = nome.substr(0, fim);
                    do_compositor = nome == caminho;
                } else if (a->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(a) >= sizeof par) {
                    std::memcpy(&par, RTA_DATA(a), sizeof par);
                }
            }
            if (do_compositor && par != 0) r.clientes_wayland_.insert(par);
        }
    }
    ::close(fd);
    return r;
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
    r.clientes_wayland_ = do_wayland(soquete_do_wayland()).clientes_wayland_;
    return r;
}

bool JanelasNaTela::tem_janela(int pid) const {
    if (pids_x_.contains(pid)) return true;
    if (clientes_wayland_.empty()) return false;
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
        const std::uint64_t inode = std::strtoull(std::string(l.substr(8, l.size() - 9)).c_str(), nullptr, 10);
        achou = clientes_wayland_.contains(inode);
    }
    ::closedir(d);
    return achou;
}

}  // namespace uvo::plataforma
