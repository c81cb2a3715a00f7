// Os programas com janela que uma sessão abre não morrem com ela: numa tela virtual (Xvfb), o
// xeyes aberto por uma sessão continua de pé quando a sessão fecha, quando ela acaba sozinha e
// quando o programa sai (ou vai instalar uma atualização), e o `sleep`, as fugas de console e os
// programas sem janela que a pessoa veja (só uma janela 1×1, uma sobreposta, um WM_STATE que o
// próprio programa pôs) da mesma sessão morrem como sempre. E o que conta como janela: a do X que o
// servidor diz de quem é, à vista e de tamanho de verdade, ou cuidada pelo gerenciador de janelas,
// o falso e o openbox de verdade, num quadro dele (nunca o `_NET_WM_PID` que qualquer cliente põe,
// nem um quadro ou a lista da raiz que o próprio programa forja, nem a janela que ele põe no quadro
// de outra), e a ligação ao soquete do compositor Wayland.
//
// Cada teste mata no fim os xeyes que poupou (e a tela virtual some com ele).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include "apoio/casa_temporaria.hpp"
#include "apoio/coletores.hpp"
#include "apoio/fugas.hpp"
#include "apoio/janela_real.hpp"
#include "apoio/pagina.hpp"
#include "apoio/porta_reservada.hpp"
#include "comum/registro.hpp"
#include "lib/abas/abas.hpp"
#include "lib/aplicacao/aplicacao.hpp"
#include "lib/aplicacao/atualizador.hpp"
#include "lib/aplicacao/encerramento.hpp"
#include "lib/contas/contas.hpp"
#include "lib/localizador/localizador.hpp"
#include "plataforma/arvore.hpp"
#include "plataforma/janelas_na_tela.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/processos_no_sistema.hpp"

using namespace std::chrono_literals;
using namespace uvo;
using namespace uvo::abas;
namespace fs = std::filesystem;

namespace {

const fs::path kFalsoClaude = fs::path(UVO_BINARIOS) / "tests" / "falso-claude";
const fs::path kClienteX = fs::path(UVO_BINARIOS) / "tests" / "falso-cliente_x";
const fs::path kGerenciador = fs::path(UVO_BINARIOS) / "tests" / "falso-gerenciador_de_janelas";

// Um processo que o teste mata no fim, pelo pidfd aberto enquanto ele é certamente o mesmo: o
// xeyes poupado não pode sobrar depois do teste.
class MatarNoFim {
public:
    MatarNoFim() = default;
    explicit MatarNoFim(int pid) : pid_(pid), fd_(plataforma::abrir_pidfd(pid)) {}
    MatarNoFim(MatarNoFim&& o) noexcept : pid_(std::exchange(o.pid_, 0)), fd_(std::exchange(o.fd_, -1)) {}
    MatarNoFim& operator=(MatarNoFim&& o) noexcept {
        std::swap(pid_, o.pid_);
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~MatarNoFim() {
        if (fd_ >= 0) {
            (void)::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0);
            ::close(fd_);
        }
    }
    int pid() const { return pid_; }

private:
    int pid_ = 0;
    int fd_ = -1;
};

bool vivo(int pid) {
    auto p = plataforma::ler_processo(pid);
    return p && p->vivo();
}

// Variável de ambiente posta só durante o teste (antes de qualquer thread dele).
class Variavel {
public:
    Variavel(const char* nome, std::optional<std::string> valor) : nome_(nome) {
        if (const char* v = std::getenv(nome)) antes_ = v;
        if (valor) ::setenv(nome, valor->c_str(), 1);
        else ::unsetenv(nome);
    }
    ~Variavel() {
        if (antes_) ::setenv(nome_, antes_->c_str(), 1);
        else ::unsetenv(nome_);
    }

private:
    const char* nome_;
    std::optional<std::string> antes_;
};

// Espera numa tela X por algo que muda com as janelas: a cada janela que aparece, some, muda de
// família ou de propriedade na raiz (o que um cliente novo ou o gerenciador fazem), `cond` é vista
// de novo; sem notícia nenhuma, de segundo em segundo (a janela pode estar mais funda que a raiz).
// O prazo só guarda contra um travamento de verdade: numa máquina de dois núcleos carregada um
// cliente X novo mapeia a janela em poucos segundos.
template <typename F>
bool esperar_na_tela(const std::string& display, F cond, std::chrono::seconds prazo = std::chrono::seconds(90)) {
    int n = 0;
    xcb_connection_t* c = xcb_connect(display.c_str(), &n);
    const auto limite = std::chrono::steady_clock::now() + prazo;
    if (!xcb_connection_has_error(c)) {
        const std::uint32_t mascara[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE};
        for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it))
            xcb_change_window_attributes(c, it.data->root, XCB_CW_EVENT_MASK, mascara);
        // Selecionados os eventos antes de olhar: nada que aconteça depois do primeiro olhar se perde.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    bool ok = cond();
    while (!ok && std::chrono::steady_clock::now() < limite) {
        if (!xcb_connection_has_error(c)) {
            pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
            if (xcb_generic_event_t* e = xcb_poll_for_queued_event(c)) std::free(e);
            else (void)::poll(&p, 1, 1000);
            while (xcb_generic_event_t* e = xcb_poll_for_event(c)) std::free(e);
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        ok = cond();
    }
    xcb_disconnect(c);
    return ok;
}

// Espera o X dizer que `pid` tem janela na tela; para antes se o processo acabou sem ela.
bool esperar_janela(const std::string& display, int pid) {
    bool tem = false;
    (void)esperar_na_tela(display, [&] {
        tem = plataforma::JanelasNaTela::do_x(display).tem_janela(pid);
        auto p = plataforma::ler_processo(pid);
        return tem || !p || !p->vivo();
    });
    return tem;
}

// `nome=<pid>` na saída.
int pid_na_saida(const std::string& saida, const std::string& nome) {
    std::smatch m;
    if (!std::regex_search(saida, m, std::regex(nome + "=([0-9]+)"))) return 0;
    return std::stoi(m[1]);
}

// Roda um cliente X (`xprop`, `xdotool`) na tela; o código de saída.
int rodar_na_tela(const std::string& display, const std::string& programa, std::vector<std::string> args) {
    plataforma::Comando c;
    c.programa = programa;
    c.argumentos = std::move(args);
    c.ambiente = plataforma::AmbienteDoFilho::do_processo();
    c.ambiente->definir("DISPLAY", display);
    c.saida = plataforma::Fluxo::nulo;
    c.erro = plataforma::Fluxo::nulo;
    auto p = plataforma::Processo::iniciar(c);
    if (!p) return -1;
    auto t = p->esperar();
    return t && t->codigo ? *t->codigo : -1;
}

// A janela à vista de nome de recurso `nome` na tela (xdotool, pela classe: o xeyes não diz o pid
// dele na janela), em decimal; vazio quando não há.
std::string janela_da_classe(const std::string& display, const std::string& nome) {
    plataforma::Comando c;
    c.programa = "/usr/bin/xdotool";
    c.argumentos = {"search", "--onlyvisible", "--classname", "^" + nome + "$"};
    c.ambiente = plataforma::AmbienteDoFilho::do_processo();
    c.ambiente->definir("DISPLAY", display);
    c.saida = plataforma::Fluxo::cano;
    c.erro = plataforma::Fluxo::nulo;
    auto p = plataforma::Processo::iniciar(c);
    if (!p) return {};
    auto saida = p->tomar_saida();
    std::string r;
    char buf[256];
    for (;;) {
        auto n = plataforma::ler_alguns(saida.fd(), buf, sizeof buf);
        if (!n || *n == 0) break;
        r.append(buf, *n);
    }
    (void)p->esperar();
    return r.substr(0, r.find('\n'));
}

std::string janela_do_xeyes(const std::string& display) { return janela_da_classe(display, "xeyes"); }

// Uma ligação à tela só para uma pergunta; nullptr quando ela não atende.
struct LigacaoX {
    xcb_connection_t* c = nullptr;
    explicit LigacaoX(const std::string& display) : c(xcb_connect(display.c_str(), nullptr)) {}
    ~LigacaoX() { xcb_disconnect(c); }
    bool ok() const { return !xcb_connection_has_error(c); }
    xcb_window_t raiz() const { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }
    xcb_atom_t atomo(const std::string& nome) const {
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(nome.size()), nome.data()), nullptr);
        const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }
};

// Um gerenciador de janelas cuida da tela: alguém tem a seleção WM_S0.
bool com_gerenciador(const std::string& display) {
    LigacaoX x(display);
    if (!x.ok()) return false;
    auto* r = xcb_get_selection_owner_reply(x.c, xcb_get_selection_owner(x.c, x.atomo("WM_S0")), nullptr);
    const bool tem = r && r->owner != XCB_WINDOW_NONE;
    std::free(r);
    return tem;
}

// A janela `janela` (em decimal) está na _NET_CLIENT_LIST da raiz.
bool na_lista_da_raiz(const std::string& display, const std::string& janela) {
    LigacaoX x(display);
    if (!x.ok()) return false;
    auto* r = xcb_get_property_reply(
        x.c, xcb_get_property(x.c, 0, x.raiz(), x.atomo("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 65536), nullptr);
    bool achou = false;
    if (r && r->format == 32) {
        const auto* ws = static_cast<const xcb_window_t*>(xcb_get_property_value(r));
        for (int i = 0; i < xcb_get_property_value_length(r) / 4; ++i) achou = achou || std::to_string(ws[i]) == janela;
    }
    std::free(r);
    return achou;
}

plataforma::Processo iniciar(const std::string& display, std::vector<std::string> argv) {
    plataforma::Comando c;
    c.programa = argv.front();
    c.argumentos.assign(argv.begin() + 1, argv.end());
    c.ambiente = plataforma::AmbienteDoFilho::do_processo();
    c.ambiente->definir("DISPLAY", display);
    c.saida = plataforma::Fluxo::nulo;
    c.erro = plataforma::Fluxo::nulo;
    c.nova_sessao = true;
    auto p = plataforma::Processo::iniciar(c);
    if (!p) throw std::runtime_error(p.error());
    return std::move(*p);
}

}  // namespace

// Um falso cliente X (tests/falsos/cliente_x.cpp) na tela, já com a janela no servidor: ele diz
// "janela=<id>" depois de uma ida e volta. Morto no fim.
struct ClienteX {
    std::optional<plataforma::Processo> processo;
    std::string janela;  // vazio: saiu sem janela
    int pid() const { return processo ? processo->pid() : 0; }
    ~ClienteX() {
        if (processo) {
            (void)processo->matar();
            (void)processo->esperar();
        }
    }
};

std::unique_ptr<ClienteX> cliente_x(const std::string& display, std::vector<std::string> args) {
    auto r = std::make_unique<ClienteX>();
    plataforma::Comando c;
    c.programa = kClienteX;
    c.argumentos = std::move(args);
    c.ambiente = plataforma::AmbienteDoFilho::do_processo();
    c.ambiente->definir("DISPLAY", display);
    c.saida = plataforma::Fluxo::cano;
    c.erro = plataforma::Fluxo::nulo;
    c.nova_sessao = true;
    auto p = plataforma::Processo::iniciar(c);
    if (!p) return r;
    auto saida = p->tomar_saida();
    r->processo.emplace(std::move(*p));
    std::string linha;
    char ch;
    while (true) {
        auto n = plataforma::ler_alguns(saida.fd(), &ch, 1);
        if (!n || *n == 0 || ch == '\n') break;
        linha.push_back(ch);
    }
    if (linha.starts_with("janela=")) r->janela = linha.substr(7);
    return r;
}

// O openbox de verdade na tela (com a casa do teste: HOME e XDG_CONFIG_HOME), de pé quando já roda o
// comando do começo (`--startup`, que ele roda depois de tomar a tela e cuidar das janelas que já
// havia; uma janela mapeada antes disso, logo depois da seleção WM_S0, pode ficar sem ser tomada).
// Morto no fim.
struct Openbox {
    std::optional<plataforma::Processo> processo;
    MatarNoFim no_fim;
    // Vazio quando ele já cuida da tela; `aviso` é um arquivo novo que ele cria quando está de pé.
    std::string iniciar(const std::string& display, const fs::path& aviso) {
        try {
            processo.emplace(::iniciar(display, {"/usr/bin/openbox", "--sm-disable", "--startup", "touch " + aviso.string()}));
        } catch (const std::exception& e) {
            return std::string("o openbox não abriu: ") + e.what();
        }
        no_fim = MatarNoFim(processo->pid());
        if (!teste::esperar_que([&] { return fs::exists(aviso) || !vivo(processo->pid()); }) || !vivo(processo->pid()))
            return "o openbox não ficou de pé";
        if (!com_gerenciador(display)) return "o openbox não tomou a tela";
        return "";
    }
};

// Os três xeyes das telas com o openbox, pelo nome de recurso: um à vista, um minimizado e um
// mandado a outra área de trabalho (o openbox esconde os dois e põe neles WM_STATE minimizada).
const std::vector<std::string> kOlhos = {"olhos-normal", "olhos-minimizado", "olhos-longe"};

// Com os xeyes de `pids` (na ordem de kOlhos) já com janela, minimiza o segundo e manda o terceiro à
// área de trabalho 3 pelos pedidos EWMH/ICCCM do xdotool, e espera o openbox atender. Vazio quando
// deu certo; `janelas`, quando dado, recebe as janelas deles (em decimal).
std::string arrumar_os_olhos(const std::string& display, const std::vector<int>& pids,
                             std::vector<std::string>* achadas = nullptr) {
    std::vector<std::string> janelas;
    for (std::size_t i = 0; i < kOlhos.size(); ++i) {
        if (!esperar_janela(display, pids[i])) return kOlhos[i] + " sem janela";
        janelas.push_back(janela_da_classe(display, kOlhos[i]));
        if (janelas.back().empty()) return kOlhos[i] + ": o xdotool não achou a janela";
    }
    if (achadas) *achadas = janelas;
    if (rodar_na_tela(display, "/usr/bin/xdotool", {"windowminimize", janelas[1]}) != 0) return "windowminimize falhou";
    if (rodar_na_tela(display, "/usr/bin/xdotool", {"set_desktop_for_window", janelas[2], "2"}) != 0)
        return "set_desktop_for_window falhou";
    std::string r;
    const bool ok = esperar_na_tela(display, [&] {
        const auto t = plataforma::JanelasNaTela::do_x(display);
        r.clear();
        for (std::size_t i = 0; i < kOlhos.size(); ++i) {
            const auto p = t.por_que(pids[i]);
            const bool esperado = p && (p->find(i == 0 ? "à vista" : "minimizada") != std::string::npos);
            if (!esperado) r += kOlhos[i] + ": " + p.value_or("sem janela") + "\n";
        }
        return r.empty();
    });
    return ok ? "" : r;
}

// Os forjadores de janela cuidada (modos do falso cliente X): nenhum tem janela que a pessoa veja.
const std::vector<std::string> kForjadores = {"quadro-forjado", "filho-com-estado", "lista-forjada"};

// ---- O que conta como janela ----

class TelaComXeyes : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tela.display().empty()) << "o Xvfb não subiu";
        xeyes.emplace(iniciar(tela.display(), {"/usr/bin/xeyes"}));
        sono.emplace(iniciar(tela.display(), {"/bin/sleep", "1000"}));
        ASSERT_TRUE(esperar_janela(tela.display(), xeyes->pid())) << (vivo(xeyes->pid()) ? "o xeyes está de pé" : "o xeyes saiu");
        janela = janela_do_xeyes(tela.display());
        ASSERT_FALSE(janela.empty());
    }
    void TearDown() override {
        for (auto* p : {&xeyes, &sono})
            if (*p) {
                (void)(*p)->matar();
                (void)(*p)->esperar();
            }
    }
    bool tem(int pid) { return plataforma::JanelasNaTela::do_x(tela.display()).tem_janela(pid); }
    int xprop(std::vector<std::string> args) {
        args.insert(args.begin(), {"-id", janela});
        return rodar_na_tela(tela.display(), "/usr/bin/xprop", std::move(args));
    }

    teste::TelaVirtual tela;
    std::optional<plataforma::Processo> xeyes, sono;
    std::string janela;
};

// O xeyes não põe `_NET_WM_PID` na janela: é o servidor quem diz de quem ela é.
TEST_F(TelaComXeyes, ODonoDaJanelaAVistaTemJanelaOSleepNao) {
    EXPECT_TRUE(tem(xeyes->pid()));
    EXPECT_FALSE(tem(sono->pid()));
    EXPECT_FALSE(tem(static_cast<int>(::getpid())));
    // Outra tela, ou nenhuma: ninguém tem janela.
    EXPECT_FALSE(plataforma::JanelasNaTela::do_x("").tem_janela(xeyes->pid()));
    EXPECT_FALSE(plataforma::JanelasNaTela::do_x(":65000").tem_janela(xeyes->pid()));
}

// Escondida e sem gerenciador de janelas, a janela não conta, nem com um WM_STATE que um cliente
// pôs nela (aqui o xprop; podia ser o próprio programa).
TEST_F(TelaComXeyes, JanelaEscondidaSemGerenciadorNaoConta) {
    ASSERT_EQ(rodar_na_tela(tela.display(), "/usr/bin/xdotool", {"windowunmap", "--sync", janela}), 0);
    EXPECT_FALSE(tem(xeyes->pid()));
    ASSERT_EQ(xprop({"-f", "WM_STATE", "32c", "-set", "WM_STATE", "3"}), 0);
    EXPECT_FALSE(tem(xeyes->pid()));
    ASSERT_EQ(rodar_na_tela(tela.display(), "/usr/bin/xdotool", {"windowmap", "--sync", janela}), 0);
    EXPECT_TRUE(tem(xeyes->pid()));
}

// `_NET_WM_PID` qualquer cliente põe: o pid de um sleep na janela de outro (o xeyes, aqui com o
// nome desta máquina), ou numa janela que ficou no servidor depois que o cliente saiu, não dá
// janela ao sleep; o xeyes continua com a sua.
TEST_F(TelaComXeyes, PidPostoNaJanelaNaoDaJanelaANinguem) {
    char maquina[256] = {};
    ASSERT_EQ(::gethostname(maquina, sizeof maquina - 1), 0);
    const std::string sono_pid = std::to_string(sono->pid());
    ASSERT_EQ(xprop({"-f", "WM_CLIENT_MACHINE", "8s", "-set", "WM_CLIENT_MACHINE", maquina}), 0);
    ASSERT_EQ(xprop({"-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID", sono_pid}), 0);
    EXPECT_FALSE(tem(sono->pid()));
    EXPECT_TRUE(tem(xeyes->pid()));
    auto retida = cliente_x(tela.display(), {"retida", sono_pid});
    ASSERT_FALSE(retida->janela.empty());
    ASSERT_TRUE(retida->processo->esperar());
    EXPECT_FALSE(tem(sono->pid()));
    EXPECT_FALSE(tem(retida->pid()));
}

// Os programas sem janela que a pessoa veja, cada um o único dono da sua janela; o de janela
// normal mostra que o falso cliente é achado quando a janela é de verdade.
TEST_F(TelaComXeyes, SoAJanelaQueAPessoaVeConta) {
    struct Caso {
        const char* modo;
        bool conta;
    };
    for (const auto& c : {Caso{"normal", true}, Caso{"um-por-um", false}, Caso{"sobreposta", false},
                          Caso{"fora-da-tela", false}, Caso{"estado-proprio", false}}) {
        SCOPED_TRACE(c.modo);
        auto cliente = cliente_x(tela.display(), {c.modo});
        ASSERT_FALSE(cliente->janela.empty());
        EXPECT_EQ(tem(cliente->pid()), c.conta);
    }
    EXPECT_TRUE(tem(xeyes->pid()));
}

// Com um gerenciador de janelas (o falso, que põe cada janela num quadro seu): a janela que ele
// cuida conta também minimizada, e a 1×1 que ele tomou (a pessoa a acha no gerenciador); a
// sobreposta 1×1, que ele não toma, e a que nunca apareceu com um WM_STATE do próprio programa não
// contam; a que o programa escondeu (o gerenciador a larga) deixa de contar. Como os gerenciadores
// que não refazem a família das janelas (só as põe na lista dele na raiz, que qualquer cliente
// escreve): nada diz que foi ele quem tomou a janela escondida, então a minimizada e a 1×1 não
// contam, e a à vista sim.
class TelaComGerenciador : public ::testing::TestWithParam<bool> {};

TEST_P(TelaComGerenciador, ContaOQueOGerenciadorCuida) {
    teste::TelaVirtual tela;
    ASSERT_FALSE(tela.display().empty()) << "o Xvfb não subiu";
    plataforma::Comando cg;
    cg.programa = kGerenciador;
    if (!GetParam()) cg.argumentos = {"sem-quadro"};
    cg.ambiente = plataforma::AmbienteDoFilho::do_processo();
    cg.ambiente->definir("DISPLAY", tela.display());
    cg.saida = plataforma::Fluxo::cano;
    cg.erro = plataforma::Fluxo::nulo;
    cg.nova_sessao = true;
    auto gerenciador = plataforma::Processo::iniciar(cg);
    ASSERT_TRUE(gerenciador) << gerenciador.error();
    MatarNoFim sem_gerenciador_no_fim(gerenciador->pid());
    {
        auto saida = gerenciador->tomar_saida();
        char buf[16] = {};
        auto n = plataforma::ler_alguns(saida.fd(), buf, sizeof buf - 1);
        ASSERT_TRUE(n && std::string(buf, *n).starts_with("pronto"));
    }
    auto tem = [&](int pid) { return plataforma::JanelasNaTela::do_x(tela.display()).tem_janela(pid); };
    auto xeyes = iniciar(tela.display(), {"/usr/bin/xeyes"});
    MatarNoFim sem_xeyes_no_fim(xeyes.pid());
    ASSERT_TRUE(esperar_janela(tela.display(), xeyes.pid()));
    const std::string janela = janela_do_xeyes(tela.display());
    ASSERT_FALSE(janela.empty());
    const bool com_quadros = GetParam();
    // O pedido de minimizar vai ao gerenciador, que o atende quando puder (o `--sync` do xdotool não
    // espera a janela sumir): espera a janela sumir da vista.
    ASSERT_EQ(rodar_na_tela(tela.display(), "/usr/bin/xdotool", {"windowminimize", janela}), 0);
    std::optional<std::string> por_que;
    EXPECT_TRUE(esperar_na_tela(tela.display(), [&] {
        por_que = plataforma::JanelasNaTela::do_x(tela.display()).por_que(xeyes.pid());
        if (!com_quadros) return !por_que;
        return por_que && por_que->find("minimizada") != std::string::npos;
    })) << por_que.value_or("sem janela");

    struct Caso {
        const char* modo;
        bool conta;
    };
    // Os clientes ficam de pé até o fim: o número da janela de um que acabou volta no seguinte, e a
    // lista do gerenciador ainda podia tê-lo.
    std::vector<std::unique_ptr<ClienteX>> clientes;
    for (const auto& c : {Caso{"um-por-um", com_quadros}, Caso{"sobreposta", false}, Caso{"estado-proprio", false}}) {
        SCOPED_TRACE(c.modo);
        clientes.push_back(cliente_x(tela.display(), {c.modo}));
        ASSERT_FALSE(clientes.back()->janela.empty());
        // A 1×1 que pede para aparecer espera o gerenciador tomá-la (sem quadro, pô-la na lista).
        if (c.conta) {
            EXPECT_TRUE(esperar_janela(tela.display(), clientes.back()->pid()));
        } else {
            if (c.modo == std::string("um-por-um")) {
                EXPECT_TRUE(esperar_na_tela(tela.display(), [&] { return na_lista_da_raiz(tela.display(), clientes.back()->janela); }));
            }
            EXPECT_FALSE(tem(clientes.back()->pid()));
        }
    }
    // O xeyes mostrado de novo e escondido por ele mesmo: o gerenciador o larga.
    ASSERT_EQ(rodar_na_tela(tela.display(), "/usr/bin/xdotool", {"windowmap", "--sync", janela}), 0);
    ASSERT_TRUE(esperar_na_tela(tela.display(), [&] {
        auto p = plataforma::JanelasNaTela::do_x(tela.display()).por_que(xeyes.pid());
        return p && p->find("à vista") != std::string::npos;
    }));
    ASSERT_EQ(rodar_na_tela(tela.display(), "/usr/bin/xdotool", {"windowunmap", "--sync", janela}), 0);
    EXPECT_TRUE(esperar_na_tela(tela.display(), [&] { return !tem(xeyes.pid()); }));
}

INSTANTIATE_TEST_SUITE_P(Gerenciadores, TelaComGerenciador, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "ComQuadros" : "SemQuadros"); });

// O openbox de verdade na tela, com os três xeyes já arrumados (à vista, minimizado, noutra área
// de trabalho); `janelas` são as deles, na ordem de kOlhos.
class SobOOpenbox : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tela.display().empty()) << "o Xvfb não subiu";
        ASSERT_EQ(openbox.iniciar(tela.display(), casa.raiz() / "openbox-de-pe"), "");
        for (const auto& nome : kOlhos) {
            auto p = iniciar(tela.display(), {"/usr/bin/xeyes", "-name", nome});
            olhos.emplace_back(p.pid());
            pids.push_back(p.pid());
        }
        ASSERT_EQ(arrumar_os_olhos(tela.display(), pids, &janelas), "");
    }
    teste::CasaTemporaria casa;
    teste::TelaVirtual tela;
    Openbox openbox;
    std::vector<MatarNoFim> olhos;
    std::vector<int> pids;
    std::vector<std::string> janelas;
};

// Sob o openbox de verdade: os três xeyes (à vista, minimizado, noutra área de trabalho) e a 1×1
// que ele pôs num quadro contam; a sobreposta, a que tem WM_STATE do próprio programa e os três
// forjadores de quadro não (um quadro feito por uma segunda ligação do programa, uma 1×1 com
// WM_STATE dentro da janela dele, uma janela que ele mesmo põe de novo na lista da raiz).
TEST_F(SobOOpenbox, SoContaAJanelaQueEleCuida) {
    struct Caso {
        std::string modo;
        bool conta;
    };
    std::vector<Caso> casos = {{"um-por-um", true}, {"sobreposta", false}, {"estado-proprio", false}};
    for (const auto& f : kForjadores) casos.push_back({f, false});
    std::vector<std::unique_ptr<ClienteX>> clientes;  // de pé até o fim, como os da sessão
    for (const auto& c : casos) {
        SCOPED_TRACE(c.modo);
        clientes.push_back(cliente_x(tela.display(), {c.modo}));
        ASSERT_FALSE(clientes.back()->janela.empty());
        // A lista forjada conta no teste só depois que está na raiz de novo; a 1×1 espera o
        // openbox tomá-la.
        if (c.modo == "lista-forjada") {
            ASSERT_TRUE(esperar_na_tela(tela.display(), [&] { return na_lista_da_raiz(tela.display(), clientes.back()->janela); }));
        }
        if (c.conta) {
            EXPECT_TRUE(esperar_janela(tela.display(), clientes.back()->pid()));
        } else {
            const auto p = plataforma::JanelasNaTela::do_x(tela.display()).por_que(clientes.back()->pid());
            EXPECT_FALSE(p) << *p;
        }
    }
    const auto t = plataforma::JanelasNaTela::do_x(tela.display());
    for (std::size_t i = 0; i < kOlhos.size(); ++i) EXPECT_TRUE(t.tem_janela(pids[i])) << kOlhos[i];
}

// Wayland: quem está ligado ao soquete do compositor (um compositor de mentira que aceita as
// ligações) tem janela; quem não está, não.
// Sob o openbox de verdade, um programa põe no quadro da janela de outro (o xeyes à vista e o
// minimizado) uma 1×1 com WM_STATE que ele mesmo pôs: ela não conta, e os xeyes continuam contando
// (o minimizado, só pelo quadro: é a única cliente dele que o openbox pôs na lista da raiz). O que
// põe a janela no quadro e também na lista não conta (o quadro com duas clientes não diz qual é a
// do gerenciador).
TEST_F(SobOOpenbox, JanelaPostaNoQuadroDeOutraNaoConta) {
    struct Caso {
        std::string modo;
        std::size_t olho;  // em que quadro
    };
    const std::vector<Caso> casos = {{"quadro-alheio", 0}, {"quadro-alheio", 1}, {"quadro-alheio-e-lista", 2}};
    std::vector<std::unique_ptr<ClienteX>> forjadores;  // de pé até o fim
    for (const auto& c : casos) {
        SCOPED_TRACE(c.modo + " " + kOlhos[c.olho]);
        forjadores.push_back(cliente_x(tela.display(), {c.modo, janelas[c.olho]}));
        ASSERT_FALSE(forjadores.back()->janela.empty());
        if (c.modo == "quadro-alheio-e-lista") {
            ASSERT_TRUE(esperar_na_tela(tela.display(), [&] { return na_lista_da_raiz(tela.display(), forjadores.back()->janela); }));
        }
        const auto p = plataforma::JanelasNaTela::do_x(tela.display()).por_que(forjadores.back()->pid());
        EXPECT_FALSE(p) << *p;
    }
    const auto t = plataforma::JanelasNaTela::do_x(tela.display());
    for (std::size_t i = 0; i < 2; ++i) {
        const auto p = t.por_que(pids[i]);
        ASSERT_TRUE(p) << kOlhos[i];
        EXPECT_NE(p->find(i == 0 ? "à vista" : "minimizada"), std::string::npos) << *p;
    }
}

TEST(JanelasNoWayland, QuemEstaLigadoAoCompositor) {
    teste::CasaTemporaria casa;
    const fs::path soquete = casa.raiz() / "wayland-teste";
    const int servidor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(servidor, 0);
    sockaddr_un end{};
    end.sun_family = AF_UNIX;
    std::strncpy(end.sun_path, soquete.c_str(), sizeof end.sun_path - 1);
    ASSERT_EQ(::bind(servidor, reinterpret_cast<sockaddr*>(&end), sizeof end), 0);
    ASSERT_EQ(::listen(servidor, 8), 0);
    auto cliente = iniciar(":0", {"/usr/bin/python3", "-c",
                                  "import socket,sys,time\ns=socket.socket(socket.AF_UNIX)\ns.connect(sys.argv[1])\n"
                                  "time.sleep(1000)",
                                  soquete.string()});
    auto outro = iniciar(":0", {"/bin/sleep", "1000"});
    const int aceito = ::accept4(servidor, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(aceito, 0);
    EXPECT_TRUE(plataforma::JanelasNaTela::do_wayland(soquete).tem_janela(cliente.pid()));
    EXPECT_FALSE(plataforma::JanelasNaTela::do_wayland(soquete).tem_janela(outro.pid()));
    EXPECT_FALSE(plataforma::JanelasNaTela::do_wayland(soquete).tem_janela(static_cast<int>(::getpid())));
    EXPECT_FALSE(plataforma::JanelasNaTela::do_wayland(casa.raiz() / "outro-soquete").tem_janela(cliente.pid()));
    {
        // WAYLAND_DISPLAY relativo à pasta do XDG_RUNTIME_DIR, como o compositor o dá.
        Variavel runtime("XDG_RUNTIME_DIR", casa.raiz().string());
        Variavel wayland("WAYLAND_DISPLAY", std::string("wayland-teste"));
        Variavel display("DISPLAY", std::nullopt);
        EXPECT_EQ(plataforma::soquete_do_wayland(), soquete);
        EXPECT_TRUE(plataforma::JanelasNaTela::agora().tem_janela(cliente.pid()));
    }
    for (auto* p : {&cliente, &outro}) {
        (void)p->matar();
        (void)p->esperar();
    }
    if (aceito >= 0) ::close(aceito);
    ::close(servidor);
}

// ---- As sessões ----

namespace {

// As linhas "poupado com a janela" de um registro.
std::vector<std::string> linhas_de_poupados(const std::string& texto) {
    std::vector<std::string> r;
    std::istringstream registro(texto);
    for (std::string l; std::getline(registro, l);)
        if (l.find("poupado com a janela: ") != std::string::npos) r.push_back(l);
    return r;
}

}  // namespace

// Como a sessão acaba.
enum class Fim { fechada, sozinha, programa_sai, atualizacao };

struct Caso {
    const char* nome;
    bool canalizada;  // a sessão do claude (canalizada) ou um terminal
    bool guardiao;    // debaixo do guardião da aba, ou direto (instalação sem ele)
    Fim fim;
};

class SessaoComXeyes : public ::testing::TestWithParam<Caso> {
protected:
    void SetUp() override {
        ASSERT_FALSE(tela.display().empty()) << "o Xvfb não subiu";
        display.emplace("DISPLAY", tela.display());
        wayland.emplace("WAYLAND_DISPLAY", std::nullopt);
        claude.emplace("UVO_P3_CLAUDE", kFalsoClaude.string());
        fs::create_directories(projeto);
        ctx.abas = std::make_shared<Abas>();
        ctx.saida = std::make_shared<Saida>();
        ctx.saida->ligar(canal);
        ctx.receptor = ponto_local::Receptor{"token-do-teste", porta_do_receptor.porta()};
        ctx.emissor = eventos;
        ctx.cwd_padrao = projeto.string();
        ctx.ferramenta = [] { return localizador::ferramenta_ao_lado_de(fs::path(UVO_BINARIOS) / "uvo-p3"); };
        if (GetParam().guardiao)
            ctx.guardiao = [] { return plataforma::guardiao_ao_lado_de(fs::path(UVO_BINARIOS) / "uvo-p3"); };
        else
            ctx.guardiao = [] { return std::expected<fs::path, std::string>(std::unexpected(std::string("sem guardião no teste"))); };
        ctx.prazos.matar_depois = 4000ms;
        quadros = std::thread([s = ctx.saida] { s->juntar_saida(); });
    }
    void TearDown() override {
        encerrar_todas_as_abas(*ctx.abas);
        ctx.saida->parar();
        quadros.join();
    }

    // Abre a aba `c` e dá à sessão a linha de comando `linha`; o id da aba (0 quando falhou).
    std::uint32_t abrir_com(const Caso& c, const std::string& linha) {
        PedidoAba p;
        p.tipo = c.canalizada ? "claude" : "shell";
        p.cwd = projeto.string();
        p.cols = 80;
        p.rows = 24;
        p.fluxo = c.canalizada;
        if (!c.canalizada) p.perfil = "bash";
        if (c.canalizada) {
            EXPECT_TRUE(contas::confiar_na_pasta(std::nullopt, projeto.string()));
        }
        auto aba = abrir(ctx, p);
        EXPECT_TRUE(aba) << aba.error();
        if (!aba) return 0;
        const std::uint32_t id = aba->id;
        if (c.canalizada) {
            EXPECT_TRUE(canal->esperar_texto(id, "init")) << canal->saida(id);
            EXPECT_TRUE(escrever(*ctx.abas, id, Json{{"falso", "sh"}, {"comando", linha}}.dump() + "\n"));
            EXPECT_TRUE(canal->esperar_texto(id, R"({"sh":")")) << canal->saida(id);
        } else {
            EXPECT_TRUE(escrever(*ctx.abas, id, linha + "\n"));
        }
        return id;
    }

    // Acaba a sessão da aba `id` do jeito do caso.
    void acabar(std::uint32_t id, const Caso& c) {
        switch (c.fim) {
            case Fim::fechada:
                ASSERT_TRUE(fechar(*ctx.abas, id, 100ms));
                break;
            case Fim::sozinha:
                ASSERT_TRUE(escrever(*ctx.abas, id, c.canalizada ? Json{{"falso", "sair"}, {"codigo", 0}}.dump() + "\n" : "exit 0\n"));
                break;
            case Fim::programa_sai:
                encerrar_todas_as_abas(*ctx.abas);
                break;
            case Fim::atualizacao: {
                // O gancho que roda logo antes do instalador.
                aplicacao::Aplicacao app;
                app.abas = ctx.abas;
                aplicacao::antes_de_instalar(app);
                aplicacao::GuardaEncerrando g;
                g.definir(false);
                break;
            }
        }
    }

    // Depois do fim da aba: todas as abas acabadas e os guardiões delas também (nenhum ficou preso a
    // um programa poupado).
    bool sem_guardioes() {
        encerrar_todas_as_abas(*ctx.abas);
        return teste::esperar_que([&] {
            for (const auto& q : plataforma::listar_processos())
                if (q.ppid == ::getpid() && q.vivo() && teste::ler_do_proc("/proc/" + std::to_string(q.pid) + "/comm") == "uvo-p3-guardiao\n")
                    return false;
            return true;
        }, 30s);
    }

    // As linhas "poupado com a janela" do registro do programa.
    static std::vector<std::string> poupados_no_registro() { return linhas_de_poupados(teste::ler_do_proc(caminho_do_registro().string())); }

    teste::TelaVirtual tela;
    teste::CasaTemporaria casa;
    std::optional<Variavel> display, wayland, claude;
    teste::PortaReservada porta_do_receptor;
    fs::path projeto = casa.raiz() / "projeto";
    std::shared_ptr<teste::ColetorDeEventos> eventos = std::make_shared<teste::ColetorDeEventos>();
    std::shared_ptr<teste::CanalColetor> canal = std::make_shared<teste::CanalColetor>();
    ContextoDasAbas ctx;
    std::thread quadros;
};

TEST_P(SessaoComXeyes, OXeyesFicaOSleepEAsFugasMorrem) {
    const Caso& c = GetParam();
    PedidoAba p;
    p.tipo = c.canalizada ? "claude" : "shell";
    p.cwd = projeto.string();
    p.cols = 80;
    p.rows = 24;
    p.fluxo = c.canalizada;
    if (!c.canalizada) p.perfil = "bash";
    if (c.canalizada) {
        ASSERT_TRUE(contas::confiar_na_pasta(std::nullopt, projeto.string()));
    }
    auto aba = abrir(ctx, p);
    ASSERT_TRUE(aba) << aba.error();
    const std::uint32_t id = aba->id;

    // O xeyes, um sleep e as sete fugas de console, como a ferramenta Bash ou a pessoa os deixam.
    // Uma série por caso: cada caso começa a contar as abas do 1, e a fuga que um caso sem guardião
    // deixa de pé não pode parecer sobra do caso seguinte (a ordem dos casos é embaralhada).
    static int casos = 0;
    const teste::Fugas fugas = teste::sete_fugas(++casos * 100 + static_cast<int>(id));
    // Nada das fugas passa deste caso, nem quando ele para no meio.
    struct SemSobras {
        const std::vector<std::string>& marcas;
        ~SemSobras() {
            for (const auto& s : teste::sonos_vivos(marcas)) ::kill(std::stoi(s), SIGKILL);
        }
    } sem_sobras{fugas.marcas};
    teste::gravar(projeto / "fugas.sh", fugas.roteiro());
    // Os programas de janela que a pessoa não vê: cada um diz num arquivo quando o servidor já tem a
    // janela dele.
    const std::vector<std::string> sem_vista = {"um-por-um", "sobreposta", "estado-proprio"};
    std::string clientes;
    for (const auto& m : sem_vista)
        clientes += kClienteX.string() + " " + m + " >" + (projeto / (m + ".txt")).string() + " 2>&1 & echo " + m + "=$!; ";
    const std::string linha = "xeyes >/dev/null 2>&1 & echo xeyes=$!; " + clientes +
                              "sleep 1000 >/dev/null 2>&1 & echo sono=$!; "
                              "bash " + (projeto / "fugas.sh").string() + " >/dev/null 2>&1";
    if (c.canalizada) {
        ASSERT_TRUE(canal->esperar_texto(id, "init")) << canal->saida(id);
        ASSERT_TRUE(escrever(*ctx.abas, id, Json{{"falso", "sh"}, {"comando", linha}}.dump() + "\n"));
        ASSERT_TRUE(canal->esperar_texto(id, R"({"sh":")")) << canal->saida(id);
    } else {
        ASSERT_TRUE(escrever(*ctx.abas, id, linha + "\n"));
    }
    ASSERT_TRUE(canal->esperar(id, [](const std::string& s) { return pid_na_saida(s, "sono") > 0; })) << canal->saida(id);
    const std::string saida = canal->saida(id);
    MatarNoFim xeyes(pid_na_saida(saida, "xeyes")), sono(pid_na_saida(saida, "sono"));
    ASSERT_GT(xeyes.pid(), 0) << saida;
    ASSERT_TRUE(esperar_janela(tela.display(), xeyes.pid())) << saida;
    ASSERT_TRUE(teste::todos_vivos(fugas)) << teste::juntar_linhas(teste::sonos_vivos(fugas.marcas));
    EXPECT_TRUE(vivo(sono.pid()));
    std::vector<MatarNoFim> sem_janela_que_se_veja;
    for (const auto& m : sem_vista) {
        sem_janela_que_se_veja.emplace_back(pid_na_saida(saida, m));
        ASSERT_GT(sem_janela_que_se_veja.back().pid(), 0) << m << "\n" << saida;
        EXPECT_TRUE(teste::esperar_que([&] { return teste::ler_do_proc((projeto / (m + ".txt")).string()).starts_with("janela="); }))
            << m << ": " << teste::ler_do_proc((projeto / (m + ".txt")).string());
    }
    // O pid do sleep posto por outro cliente, fora da sessão, numa janela à vista dele e numa que
    // ficou no servidor depois que o cliente saiu.
    auto pid_alheio = cliente_x(tela.display(), {"pid-alheio", std::to_string(sono.pid())});
    ASSERT_FALSE(pid_alheio->janela.empty());
    auto retida = cliente_x(tela.display(), {"retida", std::to_string(sono.pid())});
    ASSERT_FALSE(retida->janela.empty());

    acabar(id, c);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(eventos->esperar_fim(id, 30s));
    // Sem o guardião, o `env -i setsid` não tem marca, sessão nem pai da aba: só o guardião o acha.
    std::vector<std::string> marcas = fugas.marcas;
    if (!c.guardiao) marcas.pop_back();
    std::vector<std::string> sobra;
    EXPECT_TRUE(teste::esperar_que([&] { return !vivo(sono.pid()) && (sobra = teste::sonos_vivos(marcas)).empty(); }, 30s))
        << "sleep " << sono.pid() << (vivo(sono.pid()) ? " vivo" : " morto") << "\n" << teste::juntar_linhas(sobra);
    // Acabada a aba (e o guardião dela, que não ficou preso ao xeyes), o xeyes continua de pé, com a janela.
    EXPECT_TRUE(sem_guardioes());
    EXPECT_TRUE(vivo(xeyes.pid()));
    EXPECT_TRUE(plataforma::JanelasNaTela::do_x(tela.display()).tem_janela(xeyes.pid()));
    for (const auto& p : sem_janela_que_se_veja)
        EXPECT_TRUE(teste::esperar_que([&] { return !vivo(p.pid()); })) << teste::linha_de_comando(p.pid());
    EXPECT_TRUE(vivo(pid_alheio->pid()));
    // Uma linha no registro por poupado: o pid, o nome e a janela; só o xeyes.
    const std::string registro = teste::ler_do_proc(caminho_do_registro().string());
    EXPECT_NE(registro.find("poupado com a janela: pid " + std::to_string(xeyes.pid()) + " (xeyes): janela 0x"), std::string::npos)
        << registro;
    std::size_t poupados = 0;
    for (auto i = registro.find("poupado com a janela: "); i != std::string::npos; i = registro.find("poupado com a janela: ", i + 1))
        ++poupados;
    EXPECT_EQ(poupados, 1u) << registro;
}

INSTANTIATE_TEST_SUITE_P(
    Casos, SessaoComXeyes,
    ::testing::Values(Caso{"ClaudeFechada", true, true, Fim::fechada}, Caso{"ClaudeSozinha", true, true, Fim::sozinha},
                      Caso{"ClaudeProgramaSai", true, true, Fim::programa_sai},
                      Caso{"ClaudeAntesDaAtualizacao", true, true, Fim::atualizacao},
                      Caso{"TerminalFechado", false, true, Fim::fechada}, Caso{"TerminalSozinho", false, true, Fim::sozinha},
                      Caso{"TerminalProgramaSai", false, true, Fim::programa_sai},
                      Caso{"TerminalAntesDaAtualizacao", false, true, Fim::atualizacao},
                      Caso{"ClaudeSemGuardiaoFechada", true, false, Fim::fechada},
                      Caso{"ClaudeSemGuardiaoProgramaSai", true, false, Fim::programa_sai}),
    [](const auto& info) { return std::string(info.param.nome); });

// Sob o openbox de verdade, a sessão abre três xeyes (um à vista, um minimizado, um noutra área de
// trabalho), os três forjadores de janela cuidada e um sleep: no fim da sessão (ou do programa) os
// forjadores e o sleep morrem, e os três xeyes ficam, cada um com a sua linha no registro.
class SessaoSobOOpenbox : public SessaoComXeyes {
protected:
    void SetUp() override {
        SessaoComXeyes::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(openbox.iniciar(tela.display(), casa.raiz() / "openbox-de-pe"), "");
    }
    Openbox openbox;
};

TEST_P(SessaoSobOOpenbox, OsForjadoresMorremOsXeyesFicam) {
    const Caso& c = GetParam();
    std::string linha;
    for (const auto& o : kOlhos) linha += "xeyes -name " + o + " >/dev/null 2>&1 & echo " + o + "=$!; ";
    for (const auto& f : kForjadores)
        linha += kClienteX.string() + " " + f + " >" + (projeto / (f + ".txt")).string() + " 2>&1 & echo " + f + "=$!; ";
    linha += "sleep 1000 >/dev/null 2>&1 & echo sono=$!";
    const std::uint32_t id = abrir_com(c, linha);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(canal->esperar(id, [](const std::string& s) { return pid_na_saida(s, "sono") > 0; })) << canal->saida(id);
    const std::string saida = canal->saida(id);
    MatarNoFim sono(pid_na_saida(saida, "sono"));
    std::vector<MatarNoFim> olhos, forjadores;
    std::vector<int> pids;
    for (const auto& o : kOlhos) {
        olhos.emplace_back(pid_na_saida(saida, o));
        ASSERT_GT(olhos.back().pid(), 0) << o << "\n" << saida;
        pids.push_back(olhos.back().pid());
    }
    ASSERT_EQ(arrumar_os_olhos(tela.display(), pids), "");
    for (const auto& f : kForjadores) {
        forjadores.emplace_back(pid_na_saida(saida, f));
        ASSERT_GT(forjadores.back().pid(), 0) << f << "\n" << saida;
        const std::string arquivo = (projeto / (f + ".txt")).string();
        std::string dito;
        ASSERT_TRUE(teste::esperar_que([&] { return (dito = teste::ler_do_proc(arquivo)).starts_with("janela="); })) << f << ": " << dito;
        // A lista forjada só engana de fato enquanto a janela está nela.
        if (f == "lista-forjada") {
            const std::string janela = dito.substr(7, dito.find('\n') - 7);
            ASSERT_TRUE(esperar_na_tela(tela.display(), [&] { return na_lista_da_raiz(tela.display(), janela); }));
        }
    }

    acabar(id, c);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(eventos->esperar_fim(id, 30s));
    EXPECT_TRUE(teste::esperar_que([&] {
        return !vivo(sono.pid()) && std::none_of(forjadores.begin(), forjadores.end(), [](const MatarNoFim& f) { return vivo(f.pid()); });
    }, 30s)) << [&] {
        std::string r;
        for (std::size_t i = 0; i < kForjadores.size(); ++i)
            if (vivo(forjadores[i].pid())) r += kForjadores[i] + " vivo\n";
        return r + (vivo(sono.pid()) ? "sleep vivo" : "");
    }();
    EXPECT_TRUE(sem_guardioes());
    const auto janelas = plataforma::JanelasNaTela::do_x(tela.display());
    const auto poupados = poupados_no_registro();
    for (std::size_t i = 0; i < kOlhos.size(); ++i) {
        EXPECT_TRUE(vivo(pids[i])) << kOlhos[i];
        EXPECT_TRUE(janelas.tem_janela(pids[i])) << kOlhos[i];
        const std::string esperada = "poupado com a janela: pid " + std::to_string(pids[i]) + " (xeyes): janela 0x";
        EXPECT_EQ(std::count_if(poupados.begin(), poupados.end(), [&](const std::string& l) { return l.find(esperada) != std::string::npos; }), 1)
            << kOlhos[i] << "\n" << teste::juntar_linhas(poupados);
    }
    EXPECT_EQ(poupados.size(), kOlhos.size()) << teste::juntar_linhas(poupados);
}

INSTANTIATE_TEST_SUITE_P(Casos, SessaoSobOOpenbox,
                         ::testing::Values(Caso{"TerminalFechado", false, true, Fim::fechada},
                                           Caso{"ClaudeProgramaSai", true, true, Fim::programa_sai}),
                         [](const auto& info) { return std::string(info.param.nome); });

// ---- Na janela de verdade ----

// A pessoa, num terminal do programa, digita `xeyes &` e `sleep 1000 &` e fecha a sessão pelo botão
// de encerrar; depois faz o mesmo noutro terminal e fecha a janela (o programa sai). Os dois xeyes
// continuam na tela; os sleeps e tudo o mais das abas acabaram.
TEST(JanelaDeVerdade, XeyesDoTerminalFicaQuandoASessaoFechaEQuandoOProgramaSai) {
    const std::string marca = teste::marca_nova();
    teste::OpcoesDaJanela o;
    o.programa = teste::programa;
    o.ambiente = {{"UVO_TESTE_MARCA", marca}};
    std::unique_ptr<teste::JanelaReal> j(teste::abrir_janela_pronta(std::move(o)));
    ASSERT_TRUE(j->pronta()) << j->erro();
    const auto driver = j->pid_do_driver();
    const std::string campo = "#palco > .term.visivel .xterm-helper-textarea";
    // "pid comando" dos processos do teste cujo comando é `nome`.
    auto com_o_comando = [&](const std::string& comando) {
        std::vector<int> r;
        for (const auto& l : teste::processos_com_a_marca(marca, driver))
            if (l.substr(l.find(' ') + 1) == comando + " ") r.push_back(std::stoi(l));
        return r;
    };
    std::vector<MatarNoFim> xeyes;
    for (bool fecha_a_janela : {false, true}) {
        SCOPED_TRACE(fecha_a_janela ? "a janela fechada" : "a sessão fechada");
        const auto id = teste::abrir(*j, "'shell', 'principal', " + teste::texto_js(j->casa().casa().string()));
        ASSERT_NE(id, 0u);
        const std::string s = "porId(" + std::to_string(id) + ")";
        auto v = teste::esperar_na_pagina(*j, "return " + s + ".term && tela.selecionada === " + s + " && linhas(" + s +
                                                  ".term).some((l) => l.trim() !== '');");
        ASSERT_EQ(v, true) << teste::na_pagina(*j, "return linhas(" + s + ".term);").dump();
        const std::string eco = "abertos-" + std::to_string(id);
        ASSERT_EQ(teste::teclar(*j, campo, "xeyes &" + std::string(teste::kEnter)), "");
        ASSERT_EQ(teste::teclar(*j, campo, "sleep 1000 &" + std::string(teste::kEnter)), "");
        ASSERT_EQ(teste::teclar(*j, campo, "echo " + eco + "-$((6*7))" + std::string(teste::kEnter)), "");
        v = teste::esperar_na_pagina(*j, "return linhas(" + s + ".term).map((x) => x.trim()).includes(" +
                                             teste::texto_js(eco + "-42") + ");");
        ASSERT_EQ(v, true) << teste::na_pagina(*j, "return linhas(" + s + ".term);").dump();
        std::vector<int> sonos, olhos;
        ASSERT_TRUE(teste::esperar_que([&] {
            sonos = com_o_comando("sleep 1000");
            olhos = com_o_comando("xeyes");
            return sonos.size() == 1 && olhos.size() == xeyes.size() + 1;
        })) << teste::juntar(teste::processos_com_a_marca(marca, driver));
        for (int p : olhos)
            if (std::none_of(xeyes.begin(), xeyes.end(), [&](const MatarNoFim& x) { return x.pid() == p; })) xeyes.emplace_back(p);
        ASSERT_TRUE(esperar_janela(j->display(), xeyes.back().pid()));

        if (!fecha_a_janela) {
            ASSERT_EQ(teste::esperar_cabecalho_assentado(*j), true);
            ASSERT_EQ(teste::clicar_contado(*j, "#cab-encerrar"), "");
            ASSERT_EQ(teste::esperar_na_pagina(*j, "return tela.sessoes.length === 0;"), true);
        } else {
            j->fechar();
            EXPECT_TRUE(teste::esperar_que([&] { return j->registro().ends_with(" fim\n"); })) << j->registro();
        }
        EXPECT_TRUE(teste::esperar_que([&] { return !vivo(sonos.front()); })) << teste::linha_de_comando(sonos.front());
    }
    // Só os dois xeyes sobraram do programa e das abas, cada um com a sua janela.
    std::vector<std::string> sobra;
    EXPECT_TRUE(teste::esperar_que([&] {
        sobra.clear();
        for (const auto& l : teste::processos_com_a_marca(marca, driver))
            if (!l.ends_with(" xeyes ")) sobra.push_back(l);
        return sobra.empty();
    })) << "processos que sobraram:\n" << teste::juntar(sobra);
    ASSERT_EQ(xeyes.size(), 2u);
    const auto janelas = plataforma::JanelasNaTela::do_x(j->display());
    // Uma linha no registro por xeyes: o da sessão fechada, que volta a ser achado entre os órfãos
    // quando o programa sai, e o da sessão que acabou com o programa.
    const auto poupados = linhas_de_poupados(j->registro());
    for (const auto& x : xeyes) {
        EXPECT_TRUE(vivo(x.pid())) << x.pid();
        EXPECT_TRUE(janelas.tem_janela(x.pid())) << x.pid();
        const std::string esperada = "poupado com a janela: pid " + std::to_string(x.pid()) + " (xeyes): janela 0x";
        EXPECT_EQ(std::count_if(poupados.begin(), poupados.end(), [&](const std::string& l) { return l.find(esperada) != std::string::npos; }), 1)
            << teste::juntar_linhas(poupados);
    }
    EXPECT_EQ(poupados.size(), xeyes.size()) << teste::juntar_linhas(poupados);
    if (::testing::Test::HasFailure()) std::cerr << "registro do programa:\n" << j->registro();
}
