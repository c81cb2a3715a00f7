// O cofre pelo Serviço de Segredos de verdade: um gnome-keyring num barramento de sessão só do
// teste. A ferramenta de console, rodando como processo, lê o que o programa gravou por ele.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "apoio/casa_temporaria.hpp"
#include "apoio/rodar_programa.hpp"
#include "segredo/cofre.hpp"

extern char** environ;

using namespace uvo::segredo;
using uvo::teste::CasaTemporaria;
namespace fs = std::filesystem;

namespace {

const fs::path ferramenta = fs::path(UVO_BINARIOS) / "uvo-p3-ferramenta";

pid_t iniciar(const std::vector<std::string>& args, const std::string& entrada = {}) {
    int cano[2];
    if (::pipe2(cano, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, cano[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int r = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(cano[0]);
    (void)::write(cano[1], entrada.data(), entrada.size());
    ::close(cano[1]);
    return r == 0 ? pid : -1;
}

void parar(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Barramento de sessão próprio e um gnome-keyring destravado nele (chaveiro na casa do teste).
class ChaveiroDoTeste {
public:
    explicit ChaveiroDoTeste(const CasaTemporaria& casa) {
        auto sock = casa.raiz() / "bus";
        uvo::teste::gravar(casa.raiz() / "sessao.conf",
                           "<busconfig><type>session</type><auth>EXTERNAL</auth><listen>unix:path=" + sock.string() +
                               "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        bus_ = iniciar({"/usr/bin/dbus-daemon", "--config-file=" + (casa.raiz() / "sessao.conf").string(), "--nofork",
                        "--nopidfile"});
        for (int i = 0; i < 500 && !fs::exists(sock); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + sock.string()).c_str(), 1);
        chaveiro_ = iniciar({"/usr/bin/gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"},
                            "senha-do-teste");
        // Espera o serviço tomar o nome no barramento.
        for (int i = 0; i < 500 && !servico_de_segredos_responde(200); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~ChaveiroDoTeste() {
        parar(chaveiro_);
        parar(bus_);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

private:
    pid_t bus_ = -1, chaveiro_ = -1;
};

}  // namespace

TEST(CofreServico, GnomeKeyringGuardaLeSubstituiApagaEAFerramentaLe) {
    if (!fs::exists("/usr/bin/gnome-keyring-daemon") || !fs::exists("/usr/bin/dbus-daemon"))
        GTEST_SKIP() << "gnome-keyring ou dbus-daemon ausente";
    CasaTemporaria casa;
    for (const char* v : {"KOB_CF_ACCESS_ID", "KOB_CF_ACCESS_SECRET"}) ::unsetenv(v);
    ChaveiroDoTeste chaveiro(casa);
    ASSERT_TRUE(servico_de_segredos_responde(2000));
    ASSERT_EQ(cofre_em_uso(), TipoDeCofre::servico_de_segredos);

    const std::string alvo = alvo_do_conector("principal");
    EXPECT_FALSE(ler_do_cofre(alvo));
    ASSERT_TRUE(guardar_no_cofre(alvo, "uuid-1", "tok-\"1\"\\"));
    auto c = ler_do_cofre(alvo);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->usuario, "uuid-1");
    EXPECT_EQ(c->segredo, "tok-\"1\"\\");

    // Gravar de novo o mesmo alvo troca usuário e segredo (uma entrada só).
    ASSERT_TRUE(guardar_no_cofre(alvo, "uuid-2", "tok-2"));
    c = ler_do_cofre(alvo);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->usuario, "uuid-2");
    EXPECT_EQ(c->segredo, "tok-2");

    // Nada foi parar no arquivo: o serviço é o cofre.
    EXPECT_FALSE(fs::exists(caminho_do_cofre_em_arquivo()));

    // Segredo que não é UTF-8 lê como ausente.
    ASSERT_TRUE(guardar_no_cofre(alvo_do_conector("binaria"), "u", "\xff\xfe"));
    EXPECT_FALSE(ler_do_cofre(alvo_do_conector("binaria")));

    ASSERT_TRUE(guardar_no_cofre(alvo_do_login, "uvo", "tok-login"));
    EXPECT_EQ(tokens_do_vastel(std::vector<std::string>{"principal", "binaria", "outra"}),
              (std::vector<std::string>{"tok-login", "tok-2"}));

    // A ferramenta (outro processo) escolhe o mesmo cofre e lê o token do conector.
    auto r = uvo::teste::rodar(ferramenta, {"cabecalho-mcp"});
    EXPECT_EQ(r.codigo, 0) << r.erro;
    EXPECT_EQ(r.saida, R"({"Authorization":"Bearer tok-2"})");

    apagar_do_cofre(alvo);
    EXPECT_FALSE(ler_do_cofre(alvo));
    apagar_do_cofre(alvo);  // de novo: silencioso
    r = uvo::teste::rodar(ferramenta, {"cabecalho-mcp"});
    EXPECT_EQ(r.codigo, 1);
    EXPECT_EQ(r.saida, "");
}
