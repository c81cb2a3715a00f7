// O programa sem um barramento da sessão que responda: sem endereço nenhum (a GLib rodaria o
// dbus-launch, que pode não voltar) ou com um soquete que aceita e se cala, a janela aparece a cada
// vez, com a porta de depuração respondendo. E a prova do barramento que decide isso: quem responde,
// quem recusa na hora e quem aceita e se cala; e o pedido de energia, fora da thread da janela, que
// desiste de um barramento calado no prazo dele.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "apoio/barramento.hpp"
#include "apoio/casa_temporaria.hpp"
#include "apoio/esperas.hpp"
#include "apoio/janela_real.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "plataforma/barramento.hpp"
#include "plataforma/energia.hpp"
#include "plataforma/processo.hpp"

using namespace uvo;
using namespace uvo::teste;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path programa = fs::path(UVO_BINARIOS) / "uvo-p3";

// Um soquete que o sistema completa na fila de quem espera o accept, e que ninguém lê: o cliente
// conecta, escreve e espera uma resposta que não vem.
class SoqueteCalado {
public:
    explicit SoqueteCalado(fs::path caminho) : caminho_(std::move(caminho)) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::strncpy(sa.sun_path, caminho_.c_str(), sizeof sa.sun_path - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, 64) != 0) std::abort();
    }
    ~SoqueteCalado() { ::close(fd_); }
    SoqueteCalado(const SoqueteCalado&) = delete;
    SoqueteCalado& operator=(const SoqueteCalado&) = delete;
    std::string endereco() const { return "unix:path=" + caminho_.string(); }

private:
    fs::path caminho_;
    int fd_ = -1;
};

}  // namespace

// A prova: cada endereço com o que ela diz dele.
TEST(Barramento, ProvaQuemRespondeQuemRecusaEQuemSeCala) {
    PastaTemporaria pasta;
    Barramento vivo;
    ASSERT_FALSE(vivo.endereco().empty()) << "dbus-daemon não subiu";
    SoqueteCalado calado(pasta / "calado-1");
    struct Caso {
        const char* nome;
        std::string endereco;
        bool responde;
        bool calado;
    };
    const std::vector<Caso> casos = {
        {"dbus-daemon de verdade", vivo.endereco(), true, false},
        {"calado", calado.endereco(), false, true},
        // O caminho escrito com escapes ("%2d" é o '-') é o mesmo soquete.
        {"calado com escapes", "unix:path=" + (pasta / "calado%2d1").string(), false, true},
        // A primeira entrada "unix:" é a provada; as outras ficam para a GLib.
        {"calado depois de outra", "tcp:host=127.0.0.1,port=1;" + calado.endereco(), false, true},
        {"ninguém no caminho", "unix:path=" + (pasta / "ninguem").string(), false, false},
        {"não é soquete", "unix:path=/dev/null", false, false},
        {"sem entrada unix", "tcp:host=127.0.0.1,port=1", true, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        auto r = plataforma::barramento_responde(c.endereco, 1500ms);
        EXPECT_EQ(r.has_value(), c.responde) << (r ? "" : r.error().motivo);
        if (!r) {
            EXPECT_EQ(r.error().calado, c.calado) << r.error().motivo;
        }
    }
}

// O pedido de energia num barramento calado volta com o erro no prazo dele, em vez de esperar para
// sempre a autenticação.
TEST(Barramento, PedidoDeEnergiaDesisteDoBarramentoCalado) {
    PastaTemporaria pasta;
    SoqueteCalado calado(pasta / "sistema");
    auto r = plataforma::inibir_suspensao("teste", calado.endereco(), 1500ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "o D-Bus em " + calado.endereco() + " não respondeu em 1500 ms");
}

// O programa de verdade com a porta de depuração, várias vezes seguidas na mesma tela: sem endereço
// de barramento (nem DBUS_SESSION_BUS_ADDRESS nem XDG_RUNTIME_DIR/bus) e com um soquete que aceita e
// se cala. Cada vez a página carrega (a linha "tela pronta"), a porta de depuração responde, e o
// registro diz que o programa segue sem barramento.
TEST(Barramento, AJanelaApareceACadaVezSemBarramentoQueResponda) {
    PastaTemporaria pasta;
    SoqueteCalado calado(pasta / "sessao");
    struct Caso {
        const char* nome;
        std::optional<std::string> endereco;
        std::string linha;
    };
    const std::vector<Caso> casos = {
        {"sem endereço", std::nullopt, " janela: barramento da sessão: nenhum ("},
        {"calado", calado.endereco(), " janela: barramento da sessão: " + calado.endereco() + " aceitou a conexão e não respondeu em "},
    };
    for (const auto& c : casos) {
        TelaVirtual tela;
        ASSERT_FALSE(tela.display().empty());
        for (int vez = 1; vez <= 4; ++vez) {
            SCOPED_TRACE(std::string(c.nome) + ", vez " + std::to_string(vez));
            CasaTemporaria casa;
            const std::uint16_t porta = porta_sorteada();
            plataforma::Comando cmd;
            cmd.programa = programa;
            auto amb = plataforma::AmbienteDoFilho::do_processo();
            for (const auto& [nome, valor] : ambiente_do_programa(casa, tela.display(),
                                                                  {{"UVO_P3_DEPURAR_PORTA", std::to_string(porta)},
                                                                   {"DBUS_SESSION_BUS_ADDRESS", c.endereco}})) {
                if (valor)
                    amb.definir(nome, *valor);
                else
                    amb.remover(nome);
            }
            cmd.ambiente = std::move(amb);
            cmd.nova_sessao = true;
            auto p = plataforma::Processo::iniciar(cmd);
            ASSERT_TRUE(p.has_value()) << p.error();
            const bool pronta = esperar_ate([&] { return ler_tudo(casa.registro()).find(" tela pronta · ") != std::string::npos; }, 120s);
            EXPECT_TRUE(pronta) << "threads do programa:\n" << retrato_das_threads(p->pid()) << ler_tudo(casa.registro());
            if (pronta) {
                RespostaHttp h;
                EXPECT_TRUE(esperar_ate([&] {
                    if (!escuta_na_porta(p->pid(), porta)) return false;
                    h = http("GET", "http://127.0.0.1:" + std::to_string(porta) + "/", "", 5s);
                    return h.status > 0;
                })) << h.erro;
                EXPECT_NE(ler_tudo(casa.registro()).find(c.linha), std::string::npos) << ler_tudo(casa.registro());
            }
            ASSERT_TRUE(p->sinalizar(SIGTERM).has_value());
            auto fim = p->esperar_por(60s);
            ASSERT_TRUE(fim && *fim) << retrato_das_threads(p->pid());
            (void)p->matar_grupo();
            if (HasFatalFailure() || !pronta) return;
        }
    }
}
