// Cofre de credenciais: a regra de escolha, o cofre em arquivo, os tokens candidatos e as
// variáveis do usuário (acesso de fora).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "apoio/casa_temporaria.hpp"
#include "comum/json.hpp"
#include "segredo/ambiente.hpp"
#include "segredo/cofre.hpp"

// These tests exercise the credential store: which backend is picked, the JSON file store, the
// list of candidate tokens, and the pair of access values read from the user's environment file or
// the process. They share the process environment, so nearly every test that depends on it builds
// a CasaTemporaria, then a SemBarramento to clear inherited variables, and only then sets what it
// needs. Where a session bus is wanted, a private dbus-daemon is started inside the temporary home
// and its address exported, which the store functions then pick up.
extern char** environ;

using namespace uvo::segredo;
using uvo::teste::CasaTemporaria;

namespace {

// Sem barramento de sessão: o cofre em arquivo é o único possível.
struct SemBarramento {
    // It clears and does not put back: there is no destructor, so the three variables stay unset
    // after the test ends.
    SemBarramento() {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv("KOB_CF_ACCESS_ID");
        ::unsetenv("KOB_CF_ACCESS_SECRET");
    }
};

}  // namespace

// Covers the whole truth table of two booleans. An existing file wins whether or not the service
// answers; the service is chosen in a single row, {false, true}, and with neither present the file
// is the fallback.
TEST(EscolherCofre, ArquivoExistenteMandaDepoisServicoDepoisArquivo) {
    struct Caso {
        bool arquivo, servico;
        TipoDeCofre esperado;
    };
    for (auto c : {Caso{true, true, TipoDeCofre::arquivo}, Caso{true, false, TipoDeCofre::arquivo},
                   Caso{false, true, TipoDeCofre::servico_de_segredos}, Caso{false, false, TipoDeCofre::arquivo}}) {
        // On failure the two flags are printed side by side, so "10" means a file present and no
        // service.
        EXPECT_EQ(escolher_cofre({c.arquivo, c.servico}), c.esperado) << c.arquivo << c.servico;
    }
}

TEST(ServicoDeSegredos, SemBarramentoNaoResponde) {
    CasaTemporaria casa;
    SemBarramento sem;
    EXPECT_FALSE(servico_de_segredos_responde(200));
    EXPECT_EQ(cofre_em_uso(), TipoDeCofre::arquivo);
}

// Um barramento de sessão só do teste; com `ativavel`, um org.freedesktop.secrets que o barramento
// diz saber iniciar (mas cujo programa falha na hora).
class BarramentoDoTeste {
public:
    // Writes the configuration, starts the daemon, waits for its socket and exports the address. A
    // failure here is not reported by the constructor, so each test has to assert ok() before
    // going on.
    BarramentoDoTeste(const CasaTemporaria& casa, bool ativavel) {
        auto config = casa.raiz() / "sessao.conf";
        auto servicos = casa.raiz() / "servicos";
        sock_ = casa.raiz() / "bus";
        std::string extra;
        if (ativavel) {
            uvo::teste::gravar(servicos / "org.freedesktop.secrets.service",
                               "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/false\n");
            // The configuration names no other service directory, so nothing installed on the
            // machine can be started by this bus: with `ativavel` false it has no activatable
            // secrets service at all.
            extra = "<servicedir>" + servicos.string() + "</servicedir>";
        }
        uvo::teste::gravar(config, "<busconfig><type>session</type><auth>EXTERNAL</auth><listen>unix:path=" +
                                       sock_.string() + "</listen>" + extra +
                                       "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        // Kept in a named variable because argv points into its buffer, which must live until
        // posix_spawn returns.
        std::string a1 = "--config-file=" + config.string();
        // --nofork keeps the daemon in the spawned process, so pid_ is the process the destructor
        // has to kill and reap.
        char* argv[] = {const_cast<char*>("dbus-daemon"), a1.data(), const_cast<char*>("--nofork"),
                        const_cast<char*>("--nopidfile"), nullptr};
        // posix_spawn returns an error number and leaves the pid unspecified when it fails, hence
        // the explicit reset to -1.
        if (::posix_spawn(&pid_, "/usr/bin/dbus-daemon", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
        // The socket appears some time after the spawn. Up to 500 rounds of 10 ms give it about 5
        // s, and the loop ends early once the path exists.
        for (int i = 0; i < 500 && !std::filesystem::exists(sock_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + sock_.string()).c_str(), 1);
    }
    // The address goes first, so nothing later in the process looks for a bus that is about to
    // die; waitpid then reaps the daemon so it does not stay a zombie.
    ~BarramentoDoTeste() {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // Without this guard a failed spawn would call kill(-1, SIGKILL), which signals every
        // process the user is allowed to signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return pid_ > 0 && std::filesystem::exists(sock_); }

private:
    std::filesystem::path sock_;
    pid_t pid_ = -1;
};

TEST(ServicoDeSegredos, BarramentoDeVerdadeSemOServicoNaoResponde) {
    if (!std::filesystem::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "dbus-daemon ausente";
    CasaTemporaria casa;
    SemBarramento sem;
    // The order of these three matters. SemBarramento would erase the address if it came after the
    // bus, and the bus must be destroyed before the home that holds its socket.
    BarramentoDoTeste bus(casa, false);
    ASSERT_TRUE(bus.ok());
    EXPECT_FALSE(servico_de_segredos_responde(2000));
    EXPECT_EQ(cofre_em_uso(), TipoDeCofre::arquivo);
}

TEST(ServicoDeSegredos, ServicoSoAtivavelNaoContaEFalhasViramAusenteOuErro) {
    if (!std::filesystem::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "dbus-daemon ausente";
    CasaTemporaria casa;
    SemBarramento sem;
    BarramentoDoTeste bus(casa, true);
    ASSERT_TRUE(bus.ok());
    // O barramento sabe iniciar um org.freedesktop.secrets, mas nenhum está de pé: fica o arquivo.
    EXPECT_FALSE(servico_de_segredos_responde(2000));
    EXPECT_EQ(cofre_em_uso(), TipoDeCofre::arquivo);
    // Falando direto com a libsecret, o serviço não sobe: leitura ausente, gravação com o erro dela.
    EXPECT_FALSE(servico_de_segredos::ler(alvo_do_login));
    // Calls the service backend directly, skipping the choice made by cofre_em_uso, to reach the
    // failure path that the normal functions avoid here.
    auto r = servico_de_segredos::guardar(alvo_do_login, "uvo", "t");
    ASSERT_FALSE(r);
    // Just the prefix is compared, since the text inside the parentheses comes from the library.
    EXPECT_TRUE(r.error().starts_with("não deu para guardar no Cofre do sistema (")) << r.error();
    servico_de_segredos::apagar(alvo_do_login);  // silencioso
    // The same target that failed through the service is accepted now, because this call goes
    // through the choice and lands in the file.
    ASSERT_TRUE(guardar_no_cofre(alvo_do_login, "uvo", "t-login"));
    EXPECT_EQ(ler_do_cofre(alvo_do_login)->segredo, "t-login");
    EXPECT_TRUE(std::filesystem::exists(caminho_do_cofre_em_arquivo()));
}

TEST(CofreEmArquivo, GuardaLeSubstituiEApaga) {
    CasaTemporaria casa;
    auto caminho = casa.dados_uvo() / "cofre.json";
    CofreEmArquivo cofre(caminho);
    EXPECT_FALSE(cofre.ler("UVO/Vastel"));
    ASSERT_TRUE(cofre.guardar("UVO/Vastel", "uvo", "tok-1"));
    // Quotes, a backslash and a non-ASCII letter must survive the round trip through the JSON file
    // unchanged.
    ASSERT_TRUE(cofre.guardar("UVO/Vastel/mcp/principal", "uuid-1", "tok \"2\" \\ ç"));

    struct stat st {};
    ASSERT_EQ(::stat(caminho.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto c = cofre.ler("UVO/Vastel/mcp/principal");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->usuario, "uuid-1");
    EXPECT_EQ(c->segredo, "tok \"2\" \\ ç");

    // Gravar de novo o mesmo alvo troca usuário e segredo.
    ASSERT_TRUE(cofre.guardar("UVO/Vastel/mcp/principal", "uuid-2", "tok-3"));
    c = cofre.ler("UVO/Vastel/mcp/principal");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->usuario, "uuid-2");
    EXPECT_EQ(c->segredo, "tok-3");

    // O segredo não aparece em claro no arquivo.
    auto conteudo = uvo::teste::ler_tudo(caminho);
    EXPECT_EQ(conteudo.find("tok-3"), std::string::npos);

    cofre.apagar("UVO/Vastel/mcp/principal");
    EXPECT_FALSE(cofre.ler("UVO/Vastel/mcp/principal"));
    // "UVO/Vastel" is a prefix of the target just erased, so this shows that erasing matches the
    // whole name.
    EXPECT_TRUE(cofre.ler("UVO/Vastel"));
    cofre.apagar("nao/existe");  // silencioso
    EXPECT_TRUE(cofre.ler("UVO/Vastel"));
}

TEST(CofreEmArquivo, SegredoVazioOuQueNaoEUtf8LeComoAusente) {
    CasaTemporaria casa;
    CofreEmArquivo cofre(casa.dados_uvo() / "cofre.json");
    // Saving an empty secret succeeds; it is on reading that it counts as absent. An empty user,
    // by contrast, does not hide the entry.
    ASSERT_TRUE(cofre.guardar("vazio", "u", ""));
    // The length is given explicitly because the constructor without it would stop at the first
    // NUL. The byte 0xFF cannot occur in UTF-8, which is enough to make the whole secret
    // unreadable.
    ASSERT_TRUE(cofre.guardar("binario", "u", std::string("\xff\xfe\x00a", 4)));
    ASSERT_TRUE(cofre.guardar("sem-usuario", "", "x"));
    EXPECT_FALSE(cofre.ler("vazio"));
    EXPECT_FALSE(cofre.ler("binario"));
    auto c = cofre.ler("sem-usuario");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->usuario, "");
}

TEST(CofreEmArquivo, ArquivoIlegivelFicaGuardadoAoLado) {
    CasaTemporaria casa;
    auto caminho = casa.dados_uvo() / "cofre.json";
    uvo::teste::gravar(caminho, "{ quebrado");
    CofreEmArquivo cofre(caminho);
    EXPECT_FALSE(cofre.ler("a"));
    ASSERT_TRUE(cofre.guardar("a", "u", "s"));
    // By the time guardar returns, the broken content sits under the .ilegivel name untouched, and
    // the store has started over with the new entry.
    EXPECT_EQ(uvo::teste::ler_tudo(casa.dados_uvo() / "cofre.json.ilegivel"), "{ quebrado");
    EXPECT_TRUE(cofre.ler("a"));
}

// Eight writers update one file through the same object. If two of them read the old content and
// each wrote back its own version, one target would be missing in the loop below.
TEST(CofreEmArquivo, GravacoesConcorrentesNaoSePerdem) {
    CasaTemporaria casa;
    CofreEmArquivo cofre(casa.dados_uvo() / "cofre.json");
    std::vector<std::thread> ts;
    // `i` is captured by copy because the loop keeps changing it while threads run. ASSERT_TRUE
    // leaves just the lambda, not the test.
    for (int i = 0; i < 8; ++i)
        ts.emplace_back([&, i] { ASSERT_TRUE(cofre.guardar("alvo" + std::to_string(i), "u", "s" + std::to_string(i))); });
    for (auto& t : ts) t.join();
    for (int i = 0; i < 8; ++i) {
        auto c = cofre.ler("alvo" + std::to_string(i));
        ASSERT_TRUE(c) << i;
        EXPECT_EQ(c->segredo, "s" + std::to_string(i));
    }
}

TEST(TokensDoVastel, OrdemLoginPrincipalEDemaisContas) {
    CasaTemporaria casa;
    SemBarramento sem;
    std::vector<std::string> contas = {"principal", "trabalho"};
    EXPECT_TRUE(tokens_do_vastel(contas).empty());
    // Gravados fora de ordem; a lista segue login, principal, demais.
    ASSERT_TRUE(guardar_no_cofre(alvo_do_conector("trabalho"), "u3", "t-trabalho"));
    ASSERT_TRUE(guardar_no_cofre(alvo_do_conector("principal"), "u2", "t-principal"));
    ASSERT_TRUE(guardar_no_cofre(alvo_do_login, "uvo", "t-login"));
    // "sumida" is saved but not among the accounts passed, so its token must not show up: the list
    // follows the names given, not what the store holds.
    ASSERT_TRUE(guardar_no_cofre(alvo_do_conector("sumida"), "u4", "t-sumida"));
    EXPECT_EQ(tokens_do_vastel(contas), (std::vector<std::string>{"t-login", "t-principal", "t-trabalho"}));
    // O mesmo token em duas contas aparece duas vezes.
    ASSERT_TRUE(guardar_no_cofre(alvo_do_conector("trabalho"), "u3", "t-principal"));
    EXPECT_EQ(tokens_do_vastel(contas), (std::vector<std::string>{"t-login", "t-principal", "t-principal"}));
    apagar_do_cofre(alvo_do_login);
    EXPECT_EQ(tokens_do_vastel(std::vector<std::string>{"principal"}), (std::vector<std::string>{"t-principal"}));
    EXPECT_EQ(caminho_do_cofre_em_arquivo(), casa.dados_uvo() / "cofre.json");
}

TEST(VariavelDoUsuario, LeituraDoArquivoDoAmbiente) {
    CasaTemporaria casa;
    auto arq = casa.raiz() / "config" / "environment.d" / "60-uvo-p3.conf";
    EXPECT_EQ(arquivo_do_ambiente_do_usuario(), arq);
    EXPECT_FALSE(ler_variavel_do_usuario("A", arq));
    // The NUL in G is added as a std::string of length 1, since a literal converted from a C
    // string would be cut there.
    uvo::teste::gravar(arq, "# comentário\n"
                            "A=primeiro\n"
                            "A=  segundo  \n"
                            "B=\"com \\\"aspas\\\" e \\\\\"\n"
                            "C='simples $x'\n"
                            "D=   \n"
                            "E=\n"
                            "  F = espaçado\n"
                            "G=antes" + std::string(1, '\0') + "depois\n"
                            "H=\xff\n"
                            "linha sem igual\n");
    struct Caso {
        const char* nome;
        // An optional tells "absent" from "present": D, blank, and E, empty, must both come back
        // as nullopt, just like Z, which is not in the file.
        std::optional<std::string> esperado;
    };
    for (const auto& c : {Caso{"A", "segundo"}, Caso{"B", "com \"aspas\" e \\"}, Caso{"C", "simples $x"},
                          Caso{"D", std::nullopt}, Caso{"E", std::nullopt}, Caso{"F", "espaçado"}, Caso{"G", "antes"},
                          Caso{"H", "\xEF\xBF\xBD"}, Caso{"Z", std::nullopt}}) {
        EXPECT_EQ(ler_variavel_do_usuario(c.nome, arq), c.esperado) << c.nome;
    }
}

TEST(TokenDeFora, ArquivoAntesDoProcessoESoOParCompleto) {
    CasaTemporaria casa;
    SemBarramento sem;
    auto arq = arquivo_do_ambiente_do_usuario();
    EXPECT_FALSE(ler_token_de_fora());

    // Só no processo, com espaços em volta: valem como estão.
    ::setenv("KOB_CF_ACCESS_ID", "  id-proc ", 1);
    EXPECT_FALSE(ler_token_de_fora());  // falta o segredo
    ::setenv("KOB_CF_ACCESS_SECRET", "seg-proc", 1);
    auto par = ler_token_de_fora();
    ASSERT_TRUE(par);
    EXPECT_EQ(par->first, "  id-proc ");
    EXPECT_EQ(par->second, "seg-proc");

    // Em branco no processo não conta.
    ::setenv("KOB_CF_ACCESS_SECRET", "   ", 1);
    EXPECT_FALSE(ler_token_de_fora());

    // O arquivo do usuário vem antes do processo, aparado.
    uvo::teste::gravar(arq, "KOB_CF_ACCESS_ID= id-arq \nKOB_CF_ACCESS_SECRET=seg-arq\n");
    // The process still holds an id and a blank secret here, so both halves must come from the
    // file. Values from the file are trimmed, while the process id above kept its spaces.
    par = ler_token_de_fora();
    ASSERT_TRUE(par);
    EXPECT_EQ(par->first, "id-arq");
    EXPECT_EQ(par->second, "seg-arq");
    ::unsetenv("KOB_CF_ACCESS_ID");
    ::unsetenv("KOB_CF_ACCESS_SECRET");
}
