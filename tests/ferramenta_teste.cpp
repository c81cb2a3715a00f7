// A ferramenta de console rodando como processo: cada subcomando contra um servidor local que
// grava os bytes exatos de cada pedido.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "apoio/casa_temporaria.hpp"
#include "apoio/gravador_http.hpp"
#include "apoio/rodar_programa.hpp"
#include "segredo/cofre.hpp"

using uvo::teste::CasaTemporaria;
using uvo::teste::GravadorHttp;
using uvo::teste::OpcoesDeRodar;
using uvo::teste::Rodada;

namespace fs = std::filesystem;

namespace {

// The same path goes in single quotes into the text that contexto has to print, so it must be
// written exactly as the tool sees its own location.
const fs::path ferramenta = fs::path(UVO_BINARIOS) / "uvo-p3-ferramenta";
// What contexto shows in place of a secret piece of a remote address.
const std::string M = "\xE2\x80\xA6";
// Expected byte for byte on the error output, with the final newline, whenever the subcommand is
// missing or unknown.
const std::string uso =
    "uso: uvo-p3-ferramenta ruido [linhas_por_s] | eco | statusline <porta> <aba> | contexto <porta> <aba> | "
    "cabecalho-mcp <conta> | agendar ...\n";

// Builds the whole request as it must arrive, so header order and spacing count too.
// Content-Length is in bytes, not characters: {"acao":"listar"} gives 17, and an empty body gives
// 0.
std::string pedido(const std::string& caminho, const std::string& token, const std::string& corpo) {
    return "POST " + caminho + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(corpo.size()) +
           "\r\nConnection: close\r\n\r\n" + corpo;
}

// Token de mentira, montado em tempo de execução.
std::string token_falso() { return std::string("gh") + "p_" + std::string(36, 'Z'); }

// Cada teste numa casa própria, sem barramento de sessão nem variáveis de sessão herdadas.
class Ferramenta : public ::testing::Test {
protected:
    // The children inherit the environment of the test process, so leftovers from the developer's
    // session would change the results. GIT_CEILING_DIRECTORIES keeps git from climbing to a
    // repository above the temporary house, which would give a remote to a folder that should have
    // none.
    void SetUp() override {
        for (const char* v : {"DBUS_SESSION_BUS_ADDRESS", "UVO_TOKEN", "UVO_PORTA", "UVO_ABA", "KOB_CF_ACCESS_ID",
                              "KOB_CF_ACCESS_SECRET"})
            ::unsetenv(v);
        ::setenv("GIT_CEILING_DIRECTORIES", casa.raiz().c_str(), 1);
    }
    // Takes the options by value, so filling in the default folder does not alter the caller's
    // copy, which several tests reuse from one run to the next.
    Rodada rodar(std::vector<std::string> args, OpcoesDeRodar op = {}) {
        if (op.pasta.empty()) op.pasta = casa.raiz();
        return uvo::teste::rodar(ferramenta, std::move(args), op);
    }
    std::string log() { return uvo::teste::ler_tudo(casa.trabalho() / "ferramenta.log"); }
    // Splits the log at each newline and drops the time stamp: "1700000000000 statusline aba=5"
    // becomes "statusline aba=5". Text after the last newline is not returned, so an entry counts
    // only once its line is complete.
    std::vector<std::string> linhas_do_log() {
        std::vector<std::string> r;
        std::string l = log(), linha;
        for (char c : l) {
            if (c == '\n') {
                // "<ms> <texto>": só o texto interessa.
                auto sp = linha.find(' ');
                // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a
                // function that returns a value.
                EXPECT_NE(sp, std::string::npos);
                // The lower bound tells milliseconds from seconds: a current stamp in seconds has
                // only ten digits and would fail.
                EXPECT_GT(std::stoull(linha.substr(0, sp)), 1600000000000ull);
                r.push_back(linha.substr(sp + 1));
                linha.clear();
            } else linha += c;
        }
        return r;
    }
    // The mode matters: statusline leaves its marker and its log line only in a work folder closed
    // to others. Tests that read the log call this first, since the tool does not create the
    // folder.
    void criar_pasta_de_trabalho() { ::mkdir(casa.trabalho().c_str(), 0700); }

    // GoogleTest builds a new fixture for each test, so each one gets its own house, ready before
    // SetUp asks for its root.
    CasaTemporaria casa;
};

}  // namespace

// Names must match exactly: upper case, a prefix of a real name, a real name with something added
// and an empty argument all count as unknown.
TEST_F(Ferramenta, UsoComNomeErradoOuSemSubcomando) {
    // The first item spells out its type because the braces after it have none of their own to
    // deduce from.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"STATUSLINE"}, {"status"}, {"eco2"}, {""},
                                          {"--versao"}}) {
        auto r = rodar(args);
        EXPECT_EQ(r.codigo, 2);
        EXPECT_EQ(r.erro, uso);
        EXPECT_EQ(r.saida, "");
    }
    // Measures the copy of the text in this file, so a change in the usage that alters its length
    // has to be made here too.
    EXPECT_EQ(uso.size(), 140u);
    // Argumento que não é UTF-8: para antes de despachar, com relatório e código diferente de zero.
    auto r = rodar({"statusline", "\xff"});
    // A run that gave no exit code becomes 0 here and fails the check.
    EXPECT_NE(r.codigo.value_or(0), 0);
    EXPECT_FALSE(r.erro.empty());
    EXPECT_EQ(r.saida, "");
}

// Printing and posting are independent: a field of the wrong type prints nothing but is still
// posted, and an entry without a usable JSON value still makes a request, with an empty body.
TEST_F(Ferramenta, StatuslineImprimeEPostaJsonCompactoEmOrdem) {
    struct Caso {
        std::string entrada, impresso, corpo;
    };
    // Halves go to the even number: 42.5 prints 42 and 43.5 prints 44. The body comes out without
    // spaces and with its keys sorted, so z ends up after context_window. Only the first JSON
    // value counts, which is why "outro" appears nowhere.
    std::vector<Caso> casos = {
        {R"({"model":{"display_name":"Opus"},"context_window":{"used_percentage":42.5}})", "Opus · contexto 42%",
         R"({"context_window":{"used_percentage":42.5},"model":{"display_name":"Opus"}})"},
        {R"({"model":{"display_name":"Opus"},"context_window":{"used_percentage":43.5}})", "Opus · contexto 44%",
         R"({"context_window":{"used_percentage":43.5},"model":{"display_name":"Opus"}})"},
        {"{ \"z\" : 1 ,\n \"context_window\": {\"used_percentage\": 7} }", " · contexto 7%",
         R"({"context_window":{"used_percentage":7},"z":1})"},
        {R"({"model":{"display_name":"Sonnet"}} {"model":{"display_name":"outro"}})", "Sonnet",
         R"({"model":{"display_name":"Sonnet"}})"},
        {R"({"model":{"display_name":5},"context_window":{"used_percentage":"9"}})", "",
         R"({"context_window":{"used_percentage":"9"},"model":{"display_name":5}})"},
        {"null", "", ""},
        {"", "", ""},
        {"isto não é json", "", ""},
    };
    ::setenv("UVO_TOKEN", "tok-statusline", 1);
    for (const auto& c : casos) {
        SCOPED_TRACE(c.entrada);
        // A new recorder for each case, so that the single request checked below belongs to this
        // run.
        GravadorHttp srv;
        OpcoesDeRodar op;
        op.entrada = c.entrada;
        auto r = rodar({"statusline", std::to_string(srv.porta()), "3"}, op);
        EXPECT_EQ(r.codigo, 0);
        EXPECT_EQ(r.saida, c.impresso);
        EXPECT_EQ(r.erro, "");
        auto pedidos = srv.esperar_pedidos(1);
        ASSERT_EQ(pedidos.size(), 1u);
        EXPECT_EQ(pedidos[0], pedido("/status/3", "tok-statusline", c.corpo));
    }
    ::unsetenv("UVO_TOKEN");
}

// The marker is a file named after port and tab. The run that manages to create it writes one log
// line; the others post as usual and stay silent. The steps build on each other, so the request
// and log counts include everything done before.
TEST_F(Ferramenta, StatuslineRegistraSoNaExecucaoQueCriaOMarcador) {
    GravadorHttp srv;
    std::string porta = std::to_string(srv.porta());
    OpcoesDeRodar op;
    op.entrada = R"({"b":1,"a":2})";
    // Sem a pasta de trabalho o marcador não é criado (nem a pasta) e nada é registrado.
    EXPECT_EQ(rodar({"statusline", porta, "5"}, op).codigo, 0);
    EXPECT_FALSE(fs::exists(casa.trabalho()));
    // From here on the marker can be created, so the next run writes the log line and the one
    // after it finds the marker in place.
    criar_pasta_de_trabalho();
    EXPECT_EQ(rodar({"statusline", porta, "5"}, op).codigo, 0);
    auto r = rodar({"statusline", porta, "5"}, op);
    EXPECT_EQ(r.codigo, 0);
    EXPECT_EQ(srv.esperar_pedidos(3).size(), 3u);  // todas postam
    EXPECT_TRUE(fs::exists(casa.trabalho() / ("statusline-" + porta + "-5.marca")));
    // Two runs, one line. The 13 bytes are the length of {"b":1,"a":2} as it was given on the
    // input.
    EXPECT_EQ(linhas_do_log(), (std::vector<std::string>{"statusline aba=5 porta=" + porta + " post=ok bytes=13"}));

    // Pasta de trabalho aberta a outros: não é a nossa pasta privada, nada de marcador nem registro.
    fs::permissions(casa.trabalho(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // Tab 8 has no marker yet, so only the permissions of the folder can be what holds it back.
    EXPECT_EQ(rodar({"statusline", porta, "8"}, op).codigo, 0);
    EXPECT_FALSE(fs::exists(casa.trabalho() / ("statusline-" + porta + "-8.marca")));
    // Back to 0700, otherwise the link checks that follow would pass because of the permissions
    // and prove nothing about links.
    fs::permissions(casa.trabalho(), fs::perms::owner_all);

    // Um link no lugar do marcador (mesmo quebrado) conta como existente; um link no lugar da
    // pasta de trabalho, mesmo para uma pasta nossa 0700, não é a pasta: nada é criado por ele.
    fs::create_symlink(casa.raiz() / "nao-existe", casa.trabalho() / ("statusline-" + porta + "-9.marca"));
    EXPECT_EQ(rodar({"statusline", porta, "9"}, op).codigo, 0);
    // exists() follows links, so it is the target that must be missing: creating the marker
    // through the link would have made it appear.
    EXPECT_FALSE(fs::exists(casa.raiz() / "nao-existe"));
    // The real folder moves aside and a link takes its name. It keeps its 0700 mode, so being a
    // link is the only difference.
    fs::rename(casa.trabalho(), casa.raiz() / "trabalho-de-verdade");
    fs::create_directory_symlink(casa.raiz() / "trabalho-de-verdade", casa.trabalho());
    EXPECT_EQ(rodar({"statusline", porta, "10"}, op).codigo, 0);
    EXPECT_FALSE(fs::exists(casa.raiz() / "trabalho-de-verdade" / ("statusline-" + porta + "-10.marca")));
    // Removes just the link; the folder behind it goes back to its place on the next line with its
    // log intact.
    fs::remove(casa.trabalho());
    fs::rename(casa.raiz() / "trabalho-de-verdade", casa.trabalho());
    EXPECT_EQ(linhas_do_log().size(), 1u);
    // Three runs before the permission change plus tabs 8, 9 and 10 make six.
    EXPECT_EQ(srv.esperar_pedidos(6).size(), 6u);  // as que não registram postam do mesmo jeito

    // Porta 0: nada é postado, marcador statusline-0-0.marca, post com sucesso.
    r = rodar({"statusline"}, op);
    EXPECT_EQ(r.codigo, 0);
    EXPECT_TRUE(fs::exists(casa.trabalho() / "statusline-0-0.marca"));
    EXPECT_EQ(linhas_do_log().back(), "statusline aba=0 porta=0 post=ok bytes=13");

    // Porta fechada: a linha mostra o erro com tipo e código; o texto sai do mesmo jeito.
    std::uint16_t fechada;
    {
        // Lives just long enough to obtain a port number. When the block ends nothing listens
        // there any more, and the connection is refused.
        GravadorHttp outro;
        fechada = outro.porta();
    }
    op.entrada = R"({"model":{"display_name":"Opus"}})";
    // Tab 6 has no marker for this port, so this run is one that writes to the log.
    r = rodar({"statusline", std::to_string(fechada), "6"}, op);
    EXPECT_EQ(r.codigo, 0);
    EXPECT_EQ(r.saida, "Opus");
    auto ultima = linhas_do_log().back();
    EXPECT_TRUE(ultima.starts_with("statusline aba=6 porta=" + std::to_string(fechada) + " post=erro{")) << ultima;
    EXPECT_NE(ultima.find("conexao_recusada"), std::string::npos) << ultima;
    // 111 is ECONNREFUSED on Linux.
    EXPECT_NE(ultima.find("111"), std::string::npos) << ultima;
    // The length of {"model":{"display_name":"Opus"}}, the input of this run.
    EXPECT_TRUE(ultima.ends_with(" bytes=33")) << ultima;
}

namespace {

// The slug goes in twice, once in the sentence and once as the repo argument of the call. The
// origin fills the parentheses, and the routines text is glued on at the end with no separator, so
// it has to bring its own. An empty slug leaves both places empty.
std::string modelo_a(const std::string& slug, const std::string& origem, const std::string& rotinas) {
    return "Contexto entregue pelo UVO (substitui o CLAUDE.md do repo). O repositório desta sessão é `" + slug +
           "` no registro da vastel-api (" + origem +
           "). Antes de responder qualquer coisa, chame a ferramenta MCP `harness_context` (servidor teciro) com "
           "repo: \"" + slug +
           "\". Ela devolve as regras de ouro, o workflow do agente, o guia do repo, as skills de stack e o índice da "
           "memória de time, e é o workflow devolvido ali que diz como usar cada uma dessas coisas. Se o slug não "
           "existir no registro, ache o certo com `repo_registry`. Se a chamada falhar, diga isso ao usuário e não "
           "commite, pushe, apague nem altere produção até ele decidir." + rotinas;
}

// The path must come already quoted, since it is placed as it is inside a command line the reader
// will copy. The text opens with two newlines, which separate it from the end of modelo_a.
std::string modelo_b(const std::string& caminho_citado) {
    return "\n\nRotinas agendadas: para repetir um pedido nesta conversa em horários marcados (conferir algo todo "
           "dia, acompanhar por uns dias, voltar a um assunto mais tarde), agende pelo UVO com o comando `" +
           caminho_citado +
           " agendar --quando \"diario 08:57\" --ate AAAA-MM-DD --pedido \"o que fazer em cada execução\"` (no "
           "PowerShell, com `&` na frente). Formas do `--quando`, na hora local: `diario HH:MM`, `uteis HH:MM` "
           "(segunda a sexta), `cada 30m`, `cada 2h`, `uma-vez AAAA-MM-DDTHH:MM`. Toda rotina tem prazo: `--ate "
           "AAAA-MM-DD` (o último dia) ou `--vezes N`; a `uma-vez` dispensa. `agendar --listar` mostra as rotinas "
           "desta conversa e `agendar --cancelar <id>` cancela uma. Na hora marcada o UVO manda o pedido a esta "
           "conversa, com uma linha de cabeçalho dizendo que é a rotina, e a pessoa vê a rotina na seção "
           "\"Agendado\" da tela. Não use `CronCreate`, `ScheduleWakeup` nem `/loop` para isso: eles vivem na "
           "memória deste processo, que o UVO fecha e reabre, e a pessoa não os vê. Só agende o que a pessoa pediu "
           "ou aceitou, e diga a ela o que ficou agendado.";
}

// O texto como string JSON (só aspas, barras e quebras de linha aparecem nestes textos).
std::string como_json(const std::string& t) {
    std::string r = "\"";
    for (char c : t) {
        if (c == '"') r += "\\\"";
        else if (c == '\\') r += "\\\\";
        else if (c == '\n') r += "\\n";
        else r += c;
    }
    return r + "\"";
}

// The keys are in alphabetical order at both levels, and a newline closes the output. The
// comparison is by text, so an equivalent JSON in another order would fail.
std::string saida_esperada(const std::string& texto) {
    return "{\"hookSpecificOutput\":{\"additionalContext\":" + como_json(texto) +
           ",\"hookEventName\":\"SessionStart\"}}\n";
}

// A run without an exit code gives -1, so the callers' comparison with 0 fails instead of taking
// it for a success.
int git(const std::vector<std::string>& args) {
    auto r = uvo::teste::rodar("/usr/bin/git", args);
    return r.codigo.value_or(-1);
}

}  // namespace

// The same fake token sits in three places of the remote: as the password, as a piece of the path
// and as a value in the query. None of them may reach the printed context or the log.
TEST_F(Ferramenta, ContextoComRemotoHttpsQueLevaToken) {
    criar_pasta_de_trabalho();
    auto repo = casa.raiz() / "meu-clone";
    fs::create_directories(repo);
    // A real repository, because the tool gets the remote from git's own configuration.
    ASSERT_EQ(git({"-C", repo.string(), "init", "-q"}), 0);
    auto tok = token_falso();
    ASSERT_EQ(git({"-C", repo.string(), "remote", "add", "origin",
                   "https://x-access-token:" + tok + "@github.com/dono/" + tok + "/repo.git?chave=" + tok}),
              0);
    GravadorHttp srv;
    ::setenv("UVO_TOKEN", "tok-ctx", 1);
    OpcoesDeRodar op;
    // The keys are out of order and text follows the object, so the request checked below shows
    // both the sorting and the cut at the end of the first value.
    op.entrada = "{\"source\":\"startup\",\"cwd\":\"" + repo.string() + "\",\"hook_event_name\":\"SessionStart\"} resto";
    auto r = rodar({"contexto", std::to_string(srv.porta()), "3"}, op);
    ::unsetenv("UVO_TOKEN");
    EXPECT_EQ(r.codigo, 0);
    EXPECT_EQ(r.erro, "");
    // Slug repo; o remoto mostrado sem usuário nem token.
    std::string mostrado = "https://github.com/dono/" + M + "/repo.git?chave=" + M;
    // The slug is the last piece of the path without the query and without .git:
    // repo.git?chave=... gives repo. The user part disappears whole, while the other two tokens
    // are replaced by M.
    EXPECT_EQ(r.saida, saida_esperada(modelo_a("repo", "do remoto git `" + mostrado + "`",
                                               modelo_b("'" + ferramenta.string() + "'"))));
    // Searches for the raw token as well, which would catch it in any form of the text, even if
    // the expected output above were edited.
    EXPECT_EQ(r.saida.find(tok), std::string::npos);
    // O gancho vai ao ponto local compacto e em ordem.
    auto pedidos = srv.esperar_pedidos(1);
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_EQ(pedidos[0], pedido("/hook/3", "tok-ctx",
                                 "{\"cwd\":\"" + repo.string() +
                                     "\",\"hook_event_name\":\"SessionStart\",\"source\":\"startup\"}"));
    // The line records that there was a token with a plain yes, and the check below makes sure
    // that its value is not in the log.
    EXPECT_EQ(linhas_do_log(), (std::vector<std::string>{"contexto aba=3 porta=" + std::to_string(srv.porta()) +
                                                          " post=ok source=startup slug=repo token=sim"}));
    EXPECT_EQ(log().find(tok), std::string::npos);
}

TEST_F(Ferramenta, ContextoNumaPastaSemGit) {
    criar_pasta_de_trabalho();
    auto pasta = casa.raiz() / "projeto-x";
    fs::create_directories(pasta);
    OpcoesDeRodar op;
    // The slash at the end of cwd must not produce an empty name: the slug is still projeto-x.
    op.entrada = "{\"cwd\":\"" + pasta.string() + "/\"}";
    auto r = rodar({"contexto", "0", "4"}, op);
    EXPECT_EQ(r.codigo, 0);
    EXPECT_EQ(r.saida, saida_esperada(modelo_a("projeto-x", "do nome da pasta: ela não tem remoto git",
                                               modelo_b("'" + ferramenta.string() + "'"))));
    // Port 0 posts nothing and yet logs post=ok, and a hook without a source is logged as "?".
    EXPECT_EQ(linhas_do_log(),
              (std::vector<std::string>{"contexto aba=4 porta=0 post=ok source=? slug=projeto-x token=não"}));

    // Sem JSON na entrada: cwd "." (a pasta do processo, sem git) e slug vazio nos dois lugares.
    op.entrada = "lixo";
    // The process now starts inside projeto-x, yet the slug stays empty: the name is taken from
    // the text of cwd, not from the folder it resolves to.
    op.pasta = pasta;
    r = rodar({"contexto"}, op);
    EXPECT_EQ(r.codigo, 0);
    EXPECT_EQ(r.saida, saida_esperada(modelo_a("", "do nome da pasta: ela não tem remoto git",
                                               modelo_b("'" + ferramenta.string() + "'"))));
}

// Two edges of the slug. In the scp form it is what follows the last slash, without .git. When
// removing .git leaves nothing, the tool falls back to the folder name and words the origin as if
// there were no remote.
TEST_F(Ferramenta, ContextoComRemotoScpEPastaDoRemotoVazia) {
    auto repo = casa.raiz() / "r2";
    fs::create_directories(repo);
    ASSERT_EQ(git({"-C", repo.string(), "init", "-q"}), 0);
    ASSERT_EQ(git({"-C", repo.string(), "remote", "add", "origin", "git@github.com:dono/proj.git"}), 0);
    OpcoesDeRodar op;
    op.entrada = "{\"cwd\":\"" + repo.string() + "\"}";
    auto r = rodar({"contexto", "0", "1"}, op);
    EXPECT_NE(r.saida.find("é `proj` no registro da vastel-api (do remoto git `git@github.com:dono/proj.git`)"),
              std::string::npos)
        << r.saida;
    // The last piece here is just .git, which leaves an empty name, so r2 is used instead of x.
    ASSERT_EQ(git({"-C", repo.string(), "remote", "set-url", "origin", "https://h/dono/x/.git"}), 0);
    r = rodar({"contexto", "0", "1"}, op);
    EXPECT_NE(r.saida.find("é `r2` no registro da vastel-api (do nome da pasta: ela não tem remoto git)"),
              std::string::npos)
        << r.saida;
}

// O cofre em arquivo apontando para /dev/zero: a ferramenta não lê o dispositivo, diz qual arquivo
// não se lê e não cresce.
TEST_F(Ferramenta, CabecalhoMcpComOCofreLigadoADevZero) {
    std::filesystem::create_directories(casa.dados_uvo());
    std::filesystem::create_symlink("/dev/zero", casa.dados_uvo() / "cofre.json");
    // The account is given but plays no part in the outcome: the vault cannot be read at all,
    // which is a different message from that of an account that is not connected.
    auto r = rodar({"cabecalho-mcp", "principal"});
    EXPECT_EQ(r.codigo, 1);
    EXPECT_EQ(r.saida, "");
    EXPECT_NE(r.erro.find((casa.dados_uvo() / "cofre.json").string() + " não se lê (não é um arquivo comum (é um dispositivo))"),
              std::string::npos)
        << r.erro;
    // O maior filho que este teste já esperou: a ferramenta leria 2 GB do dispositivo sem o teto.
    struct rusage uso {};
    ::getrusage(RUSAGE_CHILDREN, &uso);
    // On Linux ru_maxrss is in KiB, so the limit is 256 MiB. It is the largest among the children
    // already waited for by this process, not a sum, so a heavy child run earlier in the same
    // process would count here too.
    EXPECT_LT(uso.ru_maxrss, 256 * 1024) << "KiB";
}

// Covers the vault and the outside access together, since both end up in the same JSON object. The
// entries are written with the vault class itself, under a name made of a fixed prefix and the
// account.
TEST_F(Ferramenta, CabecalhoMcpDoCofreEAcessoDeFora) {
    uvo::segredo::CofreEmArquivo cofre(casa.dados_uvo() / "cofre.json");
    // The quote and the backslash check that the token is escaped on its way into the JSON;
    // unescaped, they would break the object.
    ASSERT_TRUE(cofre.guardar("UVO/Vastel/mcp/principal", "uuid-p", "tok\"com\\barra"));
    ASSERT_TRUE(cofre.guardar("UVO/Vastel/mcp/Trabalho", "uuid-t", "tok-trabalho"));
    ASSERT_TRUE(cofre.guardar("UVO/Vastel/mcp/vazia", "u", ""));
    // Bytes that are not valid UTF-8 cannot go into a JSON string, so this entry has to be treated
    // as if there were none.
    ASSERT_TRUE(cofre.guardar("UVO/Vastel/mcp/binaria", "u", "\xff\xfe"));

    // Without an account the tool uses principal, as the token in the answer shows.
    auto r = rodar({"cabecalho-mcp"});
    EXPECT_EQ(r.codigo, 0);
    // There is no newline after the object, unlike the output of contexto.
    EXPECT_EQ(r.saida, R"({"Authorization":"Bearer tok\"com\\barra"})");
    EXPECT_EQ(r.erro, "");
    // Arguments after the account are ignored.
    r = rodar({"cabecalho-mcp", "Trabalho", "extra"});
    EXPECT_EQ(r.saida, R"({"Authorization":"Bearer tok-trabalho"})");

    // Four ways of having no usable token with a single answer: different case (the entry is
    // Trabalho), an empty value, a value that is not text and no entry.
    for (std::string conta : {"trabalho", "vazia", "binaria", "nenhuma"}) {
        r = rodar({"cabecalho-mcp", conta});
        EXPECT_EQ(r.codigo, 1) << conta;
        EXPECT_EQ(r.saida, "") << conta;
        EXPECT_EQ(r.erro, "o conector do Vastel não está ligado na conta " + conta +
                              ": ligue pela aba Conectores do UVO\n");
    }

    // Acesso de fora pelo processo (com espaços, usados como estão) e só com o id: nada.
    OpcoesDeRodar op;
    op.ambiente = {{"KOB_CF_ACCESS_ID", " id.access "}};
    // The two access headers go together or not at all: with the id alone, the output is the same
    // as without it.
    EXPECT_EQ(rodar({"cabecalho-mcp", "Trabalho"}, op).saida, R"({"Authorization":"Bearer tok-trabalho"})");
    op.ambiente.push_back({"KOB_CF_ACCESS_SECRET", "seg"});
    // The spaces around the id stay in the header value, in contrast with the port of agendar,
    // which is accepted with spaces around it.
    EXPECT_EQ(rodar({"cabecalho-mcp", "Trabalho"}, op).saida,
              R"({"Authorization":"Bearer tok-trabalho","CF-Access-Client-Id":" id.access ","CF-Access-Client-Secret":"seg"})");
    // O arquivo de ambiente do usuário vem antes.
    uvo::teste::gravar(casa.raiz() / "config" / "environment.d" / "60-uvo-p3.conf",
                       "KOB_CF_ACCESS_ID=id-arq\nKOB_CF_ACCESS_SECRET=seg-arq\n");
    // Both process variables are still set in op, so the values shown can only have come from the
    // file.
    EXPECT_EQ(rodar({"cabecalho-mcp", "Trabalho"}, op).saida,
              R"({"Authorization":"Bearer tok-trabalho","CF-Access-Client-Id":"id-arq","CF-Access-Client-Secret":"seg-arq"})");
}

// Follows one command both ways: arguments and input become the body of the request, and the
// answer decides the stream and the exit code. A success writes its text to the standard output
// with 0, a refusal writes it to the error output with 1.
TEST_F(Ferramenta, AgendarMandaOPedidoEImprimeAResposta) {
    struct Caso {
        std::vector<std::string> args;
        std::string entrada, corpo, resposta;
        int codigo;
        std::string saida, erro;
    };
    std::string ok = R"({"ok":true,"texto":"Agendado (r1): todo dia."})";
    // Success requires ok to be the boolean true: the string "true" counts as a refusal, and so
    // does an answer that is not an object. Without a texto, a fixed sentence takes its place on
    // whichever stream applies. In the request, vezes is a number, options that were not given are
    // left out, and a pedido read from the input loses the blanks around it.
    std::vector<Caso> casos = {
        {{"--quando", "diario 08:57", "--ate", "2026-12-31", "--pedido", "conferir"}, "",
         R"({"acao":"criar","ate":"2026-12-31","pedido":"conferir","quando":"diario 08:57"})", ok, 0,
         "Agendado (r1): todo dia.\n", ""},
        {{"--quando", "cada 2h", "--vezes", "3"}, "\n  pedido pela entrada\n\n",
         R"({"acao":"criar","pedido":"pedido pela entrada","quando":"cada 2h","vezes":3})", ok, 0,
         "Agendado (r1): todo dia.\n", ""},
        {{"--listar"}, "", R"({"acao":"listar"})", R"({"ok":true})", 0, "o UVO respondeu sem dizer o que fez\n", ""},
        {{"--cancelar", "r9"}, "", R"({"acao":"cancelar","rotina":"r9"})",
         R"({"ok":false,"texto":"não há rotina r9 nesta conversa: veja as daqui com --listar"})", 1, "",
         "não há rotina r9 nesta conversa: veja as daqui com --listar\n"},
        {{"--listar"}, "", R"({"acao":"listar"})", R"({"ok":"true","texto":"t"})", 1, "", "t\n"},
        {{"--listar"}, "", R"({"acao":"listar"})", R"([1,2])", 1, "", "o UVO respondeu sem dizer o que fez\n"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.corpo + " -> " + c.resposta);
        // The recorder answers with the text of the case, so each one controls both ends of the
        // conversation.
        GravadorHttp srv(GravadorHttp::resposta_json(c.resposta));
        OpcoesDeRodar op;
        op.entrada = c.entrada;
        // The port has spaces around it and must work all the same. The tab becomes the end of the
        // path, /agendar/12.
        op.ambiente = {{"UVO_PORTA", " " + std::to_string(srv.porta()) + " "}, {"UVO_ABA", "12"}, {"UVO_TOKEN", "t-ag"}};
        std::vector<std::string> args = {"agendar"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = rodar(args, op);
        EXPECT_EQ(r.codigo, c.codigo);
        EXPECT_EQ(r.saida, c.saida);
        EXPECT_EQ(r.erro, c.erro);
        auto pedidos = srv.esperar_pedidos(1);
        ASSERT_EQ(pedidos.size(), 1u);
        EXPECT_EQ(pedidos[0], pedido("/agendar/12", "t-ag", c.corpo));
    }
    // Token errado: o ponto local responde 401 e a linha de status vira o erro.
    GravadorHttp srv(GravadorHttp::resposta_json("{}", "401 Unauthorized"));
    OpcoesDeRodar op;
    op.ambiente = {{"UVO_PORTA", std::to_string(srv.porta())}, {"UVO_ABA", "1"}};
    auto r = rodar({"agendar", "--listar"}, op);
    EXPECT_EQ(r.codigo, 1);
    // The status line goes into the message as it was received, and the body of the answer is not
    // used.
    EXPECT_EQ(r.erro, "não deu para falar com o UVO (HTTP/1.1 401 Unauthorized): nada foi agendado nem mudado\n");
}

// Um --quando que o UVO recusaria não vai até ele: a ferramenta recusa com o texto que a página
// devolveria (o do leitor de textos de agenda), como uma recusa do UVO (código 1, sem o uso).
TEST_F(Ferramenta, AgendarRecusaAquiUmQuandoImpossivelComOTextoDoUvo) {
    // Inside this test the name stands for the list of accepted forms that closes each refusal,
    // not for the usage text of the same name above.
    const std::string uso =
        "use `diario HH:MM`, `uteis HH:MM`, `cada 30m`, `cada 2h` ou `uma-vez AAAA-MM-DDTHH:MM`";
    // Each form fails for its own reason: 2031 is not a leap year, so 29 February does not exist;
    // hours end at 23 and minutes at 59; the interval has too many digits to be accepted. "Uma
    // vez", with a capital and a space, is still recognised, since the complaint is about its date
    // and not about the word.
    struct Caso {
        std::string quando, erro;
    } casos[] = {
        {"uma-vez 9999-99-99T99:99", "data e hora inválidas em \"uma-vez 9999-99-99T99:99\": " + uso},
        {"uma-vez 2031-02-29T10:00", "data e hora inválidas em \"uma-vez 2031-02-29T10:00\": " + uso},
        {"Uma vez 2031-01-01T24:00", "data e hora inválidas em \"Uma vez 2031-01-01T24:00\": " + uso},
        {"diario 23:60", "hora inválida em \"diario 23:60\": " + uso},
        {"cada 99999999999m", "intervalo inválido em \"cada 99999999999m\": " + uso},
        {"semanal 09:00", "não entendi \"semanal 09:00\": " + uso},
    };
    // One recorder for the whole test, answering with success: if a bad text got through to it,
    // the tool would exit with 0 instead of 1.
    GravadorHttp srv(GravadorHttp::resposta_json(R"({"ok":true,"texto":"Agendado"})"));
    for (const auto& c : casos) {
        OpcoesDeRodar op;
        op.ambiente = {{"UVO_PORTA", std::to_string(srv.porta())}, {"UVO_ABA", "3"}};
        // The rest of the command is valid, so the refusal can only come from the --quando.
        auto r = rodar({"agendar", "--quando", c.quando, "--vezes", "2", "--pedido", "conferir"}, op);
        EXPECT_EQ(r.codigo, 1) << c.quando;
        EXPECT_EQ(r.erro, c.erro + "\n");
        EXPECT_EQ(r.saida, "");
    }
    // Counts connections and not requests, so even opening one without sending anything would
    // fail.
    EXPECT_EQ(srv.conexoes(), 0u);
    // Uma data que existe vai ao UVO, que decide o resto (se já passou, o prazo).
    OpcoesDeRodar op;
    op.ambiente = {{"UVO_PORTA", std::to_string(srv.porta())}, {"UVO_ABA", "3"}};
    // 2032 is a leap year, so this date exists. There is no --ate or --vezes because the uma-vez
    // form does not need a limit.
    auto r = rodar({"agendar", "--quando", "uma-vez 2032-02-29T23:59", "--pedido", "conferir"}, op);
    EXPECT_EQ(r.codigo, 0) << r.erro;
    EXPECT_EQ(r.saida, "Agendado\n");
    EXPECT_EQ(srv.esperar_pedidos(1).size(), 1u);
}

TEST_F(Ferramenta, AgendarErrosDeUsoVemAntesDoAmbiente) {
    // This usage comes after the specific message for errors in the command line, and those exit
    // with 2. Errors of the environment or the connection leave it out and exit with 1.
    const std::string uso_agendar =
        "uso:\n"
        "  agendar --quando \"diario 08:57\" (--ate AAAA-MM-DD | --vezes N) --pedido \"o que fazer\"\n"
        "  agendar --listar\n"
        "  agendar --cancelar <id>\n"
        "--quando: `diario HH:MM`, `uteis HH:MM` (segunda a sexta), `cada 30m`, `cada 2h` ou `uma-vez "
        "AAAA-MM-DDTHH:MM`, na hora local.\n"
        "Toda rotina tem prazo (--ate ou --vezes); a `uma-vez` dispensa. Sem --pedido, o pedido é lido da entrada "
        "padrão (UTF-8).\n";
    struct Caso {
        std::vector<std::string> args;
        std::string mensagem;
    };
    // The first problem found decides the message: with --foo before an incomplete --cancelar, the
    // complaint is about --foo. A --pedido holding nothing but blanks is an error even with text
    // waiting on the input, so the input replaces an absent option, not an empty one. In that case
    // "x" is no valid --quando either, but the missing pedido is reported first.
    std::vector<Caso> casos = {
        {{}, "faltou o --quando"},
        {{"--foo", "--cancelar"}, "não conheço `--foo`"},
        {{"--cancelar"}, "faltou o valor de --cancelar"},
        {{"--quando", "x", "--até"}, "faltou o valor de --até"},
        {{"--vezes", "-1"}, "--vezes pede um número"},
        {{"--quando", "x", "--pedido", "  "}, "faltou o pedido da rotina (--pedido, ou o texto pela entrada padrão)"},
    };
    GravadorHttp srv;
    // Without and with the session variables the answer must be the same, which shows that the
    // arguments are checked before the environment.
    for (bool dentro : {false, true}) {
        for (const auto& c : casos) {
            OpcoesDeRodar op;
            op.entrada = "texto na entrada";
            if (dentro) op.ambiente = {{"UVO_PORTA", std::to_string(srv.porta())}, {"UVO_ABA", "1"}};
            std::vector<std::string> args = {"agendar"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            auto r = rodar(args, op);
            EXPECT_EQ(r.codigo, 2) << c.mensagem;
            EXPECT_EQ(r.erro, c.mensagem + "\n" + uso_agendar);
            EXPECT_EQ(r.saida, "");
        }
    }
    // The second round had a valid port within reach, so zero connections means that the errors
    // stopped the command before any attempt to connect.
    EXPECT_EQ(srv.conexoes(), 0u);

    // Uma entrada sem fim não enche a memória: passa do teto, erro de uso, nada enviado.
    {
        OpcoesDeRodar op;
        // One MiB above the limit of 64. The text must be valid in every other way, so that its
        // size is the only thing wrong with the input.
        op.entrada = std::string(65u * 1024 * 1024, 'p');
        op.ambiente = {{"UVO_PORTA", std::to_string(srv.porta())}, {"UVO_ABA", "1"}};
        auto r = rodar({"agendar", "--quando", "cada 2h"}, op);
        EXPECT_EQ(r.codigo, 2);
        // The command has no limit for the routine either, but the size of the input is what gets
        // reported.
        EXPECT_EQ(r.erro, "o pedido da rotina passa de 64 MiB\n" + uso_agendar);
        EXPECT_EQ(srv.conexoes(), 0u);
    }

    // Fora de uma sessão (ou porta acima de 65535): a mensagem do ambiente, sem o uso, código 1.
    const std::string fora =
        "esta sessão não está rodando dentro do UVO (faltam UVO_PORTA e UVO_ABA): não há onde agendar\n";
    // Nothing set, each variable alone, a port one above the maximum of 65535 and a port that is
    // not all digits. The same message serves for all of them, even when both variables exist.
    for (auto amb : std::vector<std::vector<std::pair<std::string, std::optional<std::string>>>>{
             {}, {{"UVO_PORTA", "80"}}, {{"UVO_ABA", "1"}}, {{"UVO_PORTA", "65536"}, {"UVO_ABA", "1"}},
             {{"UVO_PORTA", "8a"}, {"UVO_ABA", "1"}}}) {
        OpcoesDeRodar op;
        op.ambiente = amb;
        auto r = rodar({"agendar", "--listar"}, op);
        EXPECT_EQ(r.codigo, 1);
        EXPECT_EQ(r.erro, fora);
    }
    // Porta 0 passa a conferência e falha na conexão.
    OpcoesDeRodar op;
    op.ambiente = {{"UVO_PORTA", "0"}, {"UVO_ABA", "1"}};
    auto r = rodar({"agendar", "--listar"}, op);
    EXPECT_EQ(r.codigo, 1);
    // The reason in the middle comes from the failed connection, so only the fixed beginning and
    // end are compared.
    EXPECT_TRUE(r.erro.starts_with("não deu para falar com o UVO (")) << r.erro;
    EXPECT_TRUE(r.erro.ends_with("): nada foi agendado nem mudado\n")) << r.erro;
}

namespace {

// Roda a ferramenta com `bytes` na entrada padrão: `comeco`, depois `pedaco` repetido (escrito
// enquanto o filho lê; o que ele não ler fica de fora) e devolve o código de saída, o erro padrão e o pico de memória do
// filho (ru_maxrss do wait4, em KiB).
struct RodadaMedida {
    // Stays at -1 if the pipes could not be created or if the child was ended by a signal, so
    // neither can pass for an exit code.
    int codigo = -1;
    std::string erro;
    long pico_kib = 0;
};
// The calling thread feeds the input while another one drains the error output, and wait4 gives
// the code and the memory of this child alone. The total in bytes includes comeco. The child runs
// inside pasta.
RodadaMedida rodar_medindo(const std::vector<std::string>& args, std::uint64_t bytes, const std::string& comeco,
                           const std::string& pedaco, const fs::path& pasta) {
    RodadaMedida r;
    int entrada[2], erro[2];
    // Close-on-exec matters here: the copies made by dup2 survive the exec, but the originals do
    // not, so the child does not hold the writing end of its own input open and can see it end.
    if (::pipe2(entrada, O_CLOEXEC) != 0 || ::pipe2(erro, O_CLOEXEC) != 0) return r;
    std::vector<std::string> todos{ferramenta.string()};
    todos.insert(todos.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : todos) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(entrada[0], 0);
        ::dup2(erro[1], 2);
        // 127 marks a child that never became the tool, and does not match any code the tests
        // expect.
        if (::chdir(pasta.c_str()) != 0) ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(entrada[0]);
    ::close(erro[1]);
    // Runs during the writing, so a child that fills its error pipe does not stop while the parent
    // is blocked on the input. The parent has just closed its copy of the writing end; with that
    // copy open, this read would never reach the end.
    std::thread leitor([&] {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(erro[0], buf, sizeof buf)) > 0) r.erro.append(buf, static_cast<std::size_t>(n));
    });
    // O filho para de ler no teto: a escrita então falha (EPIPE, com o SIGPIPE ignorado) e acaba.
    struct sigaction antes {}, ignora {};
    // Done after the fork, because an ignored signal stays ignored across exec and the tool would
    // inherit it.
    ignora.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignora, &antes);
    std::uint64_t escrito = 0;
    // If the opening piece does not go in whole, escrito stays 0 and the loop is skipped, since
    // the rest would make no sense without it.
    if (::write(entrada[1], comeco.data(), comeco.size()) == static_cast<ssize_t>(comeco.size())) escrito = comeco.size();
    while (escrito > 0 && escrito < bytes) {
        // The last piece is cut to reach the exact total: with "[" and pieces of 32768 bytes,
        // 100000000 leaves 24831 for the final write, if the others go in whole.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(pedaco.size(), bytes - escrito));
        const ssize_t w = ::write(entrada[1], pedaco.data(), n);
        if (w <= 0) break;
        // Adds what the pipe accepted, which may be less than what was offered.
        escrito += static_cast<std::uint64_t>(w);
    }
    ::close(entrada[1]);
    int status = 0;
    struct rusage uso {};
    ::wait4(pid, &status, 0, &uso);
    ::sigaction(SIGPIPE, &antes, nullptr);
    // The thread writes to r.erro, so it has to finish before the result is returned. It ends by
    // itself once the child is gone and the pipe is empty.
    leitor.join();
    ::close(erro[0]);
    if (WIFEXITED(status)) r.codigo = WEXITSTATUS(status);
    // wait4 fills this in for the one child, unlike RUSAGE_CHILDREN, which mixes in the earlier
    // ones.
    r.pico_kib = uso.ru_maxrss;
    return r;
}

}  // namespace

// 100 MB de JSON na entrada não viram 100 MB (ou um GB) de memória: a leitura para no teto, a
// ferramenta diz por quê no erro padrão e sai com 1, sem postar nada.
TEST_F(Ferramenta, EntradaGrandeDemaisParaNoTetoComErro) {
    // The refusal is checked in the log at the end, and that needs the work folder to exist.
    criar_pasta_de_trabalho();
    GravadorHttp srv;
    const std::string porta = std::to_string(srv.porta());
    constexpr std::uint64_t k100MB = 100'000'000;
    struct Caso {
        const char* nome;
        std::vector<std::string> args;
        std::string comeco, pedaco;
    };
    // Um arranjo de números (o pior para a memória de um valor montado) e um texto enorme.
    std::string numeros;
    // Each turn adds two bytes, so the piece has 32768 bytes and holds 16384 numbers.
    for (int i = 0; i < 16384; ++i) numeros += "1,";
    const std::string texto(65536, 'x');
    // Every opening leaves a bracket or a string unclosed and the pieces never close it, so the
    // JSON cannot be complete before the limit. Were it complete, the tool would take the first
    // value and ignore the rest.
    const std::vector<Caso> casos = {
        {"statusline com números", {"statusline", porta, "9"}, "[", numeros},
        {"statusline com texto", {"statusline", porta, "9"}, "{\"model\":{\"display_name\":\"", texto},
        {"contexto com números", {"contexto", porta, "9"}, "{\"a\":[", numeros},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        auto r = rodar_medindo(c.args, k100MB, c.comeco, c.pedaco, casa.raiz());
        // Keeps the measured peak in the test report, where its growth can be followed even while
        // it stays under the limit.
        RecordProperty(std::string("pico_kib ") + c.nome, std::to_string(r.pico_kib));
        EXPECT_EQ(r.codigo, 1);
        EXPECT_EQ(r.erro, "a entrada padrão passa de 1 MiB sem um JSON completo: nada foi enviado ao UVO\n");
        // 64 MiB in the KiB of ru_maxrss: room for the process itself, but less than the 100 MB
        // offered.
        EXPECT_LT(r.pico_kib, 64 * 1024) << "pico de " << r.pico_kib / 1024 << " MiB";
    }
    // Looks at what has been recorded without waiting, since the tool has already exited in all
    // three cases.
    EXPECT_TRUE(srv.pedidos().empty());
    EXPECT_NE(log().find("statusline aba=9: entrada acima de 1048576 bytes, recusada"), std::string::npos) << log();
}

// O cofre em arquivo que não se lê (um link para /dev/zero, um FIFO, grande demais) não prende a
// ferramenta nem toma a memória: diz qual arquivo e por quê, e o código 1 na hora.
TEST_F(Ferramenta, CabecalhoMcpComCofreQueNaoSeLe) {
    // The lambdas below hold this path by reference, so it has to outlive the list of cases.
    const fs::path cofre = casa.dados_uvo() / "cofre.json";
    fs::create_directories(cofre.parent_path());
    struct Caso {
        const char* nome;
        std::function<void()> preparar;
        std::string pedaco_do_erro;
    };
    // Each preparation puts something else under the same name and runs inside the loop, after the
    // previous one has been removed. Opening a FIFO for reading normally blocks until someone
    // writes, and nobody does here, so the tool has to answer without waiting for a writer.
    const std::vector<Caso> casos = {
        {"link para /dev/zero", [&] { fs::create_symlink("/dev/zero", cofre); }, "(é um dispositivo)"},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(cofre.c_str(), 0600), 0); }, "(é uma FIFO)"},
        {"grande demais",
         [&] {
             // 9 << 20 is 9437184 bytes, 9 MiB against a limit of 8. The JSON is well formed, so
             // its size is the only reason to refuse it.
             std::string grande = "{\"x\":\"" + std::string(9u << 20, 'a') + "\"}";
             uvo::teste::gravar(cofre, grande);
         },
         "tem mais de 8 MiB, o limite deste arquivo"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // Removes the link and not its target, and does nothing on the first pass, when there is
        // no file yet.
        fs::remove(cofre);
        c.preparar();
        auto r = rodar({"cabecalho-mcp", "principal"});
        EXPECT_EQ(r.codigo, 1);
        EXPECT_EQ(r.saida, "");
        // The beginning is common to all the cases and names the file; the reason inside the
        // parentheses is what varies, and is checked on its own.
        EXPECT_TRUE(r.erro.starts_with("uvo-p3-ferramenta: " + cofre.string() + " não se lê (")) << r.erro;
        EXPECT_NE(r.erro.find(c.pedaco_do_erro), std::string::npos) << r.erro;
    }
    fs::remove(cofre);
}
