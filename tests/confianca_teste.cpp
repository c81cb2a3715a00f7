// Confiança em pastas: a caminhada de prefixos, confiaveis.json, os registros do Claude Code e
// a gravação entre threads e entre processos.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "apoio/casa_temporaria.hpp"
#include "apoio/sem_privilegio.hpp"
#include "comum/json.hpp"
#include "lib/contas/contas.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/trava_de_arquivo.hpp"

namespace fs = std::filesystem;
using namespace uvo;
using namespace uvo::contas;
using teste::gravar;
using teste::ler_tudo;

namespace {

// Checks which folders count as trusted and how that list survives bad files and simultaneous
// writers. confianca_da_pasta answers from two sources for the account: confiaveis.json, which
// confiar_na_pasta writes, and the projects accepted in the account's .claude.json. In both, a
// trusted folder covers what is below it. The first tests try that prefix walk on plain strings;
// the fixture's tests use files in a temporary home, and the later ones write from several threads
// and processes. pasta creates a folder and returns its path, while r just builds the path, so a
// test decides whether the folder exists.
class Confianca : public ::testing::Test {
protected:
    teste::CasaTemporaria casa;
    fs::path arquivo() const { return casa.dados_uvo() / "confiaveis.json"; }
    // Uma pasta de verdade dentro da raiz temporária.
    std::string pasta(const std::string& rel) const {
        fs::create_directories(casa.raiz() / rel);
        return (casa.raiz() / rel).string();
    }
    std::string r(const std::string& rel) const { return (casa.raiz() / rel).string(); }
};

}  // namespace

TEST(CaminhadaDePrefixos, PastaCoberta) {
    struct Caso {
        std::vector<std::string> lista;
        std::string pasta;
        bool coberta;
    };
    // A final slash makes no difference on either side, and a prefix must end at a separator, so
    // /p/Proj covers /p/Proj/sub but not /p/Project. The 3-byte limit applies to the parents
    // reached by the walk, not to the folder itself: /p is found when asked for directly, but /p/x
    // does not reach it.
    const Caso casos[] = {
        {{"/p/Proj"}, "/p/Proj", true},
        {{"/p/Proj"}, "/p/Proj/sub", true},
        {{"/p/Proj"}, "/p/Proj/sub/mais/fundo", true},
        {{"/p/Proj"}, "/p/Proj/", true},
        {{"/p/Proj/"}, "/p/Proj/sub", true},
        {{"/p/Proj"}, "/p/Project", false},
        {{"/p/Proj"}, "/p", false},
        // Caminhos POSIX: a caixa conta.
        {{"/p/Proj"}, "/p/proj", false},
        {{"/p/Proj"}, "/P/Proj/sub", false},
        // Nenhum prefixo com menos de 3 bytes é testado...
        {{"/p"}, "/p/x", false},
        {{"/p"}, "/p", true},
        {{"/"}, "/", true},
        {{"/"}, "/home", false},
        // ...mas um de 3 bytes é.
        {{"/ab"}, "/ab/x", true},
        {{"/ab"}, "/abc", false},
        // Forma Windows: a caixa não conta; a raiz da unidade só cobre a si mesma.
        {{"D:\\Proj\\"}, "d:\\proj", true},
        {{"D:/Proj"}, "D:\\PROJ\\sub", true},
        {{"D:/Proj"}, "d:/proj/sub/deeper", true},
        {{"D:/Proj"}, "D:\\Project", false},
        {{"D:"}, "D:\\", true},
        {{"D:"}, "D:\\x", false},
        {{}, "/p", false},
    };
    for (const auto& c : casos) {
        // The last row has an empty list, whose element 0 must not be read even for the message.
        EXPECT_EQ(pasta_coberta(c.lista, c.pasta), c.coberta) << c.pasta << " contra " << (c.lista.empty() ? "" : c.lista[0]);
    }
}

TEST(CaminhadaDePrefixos, CaminhoNoConjuntoMantemACaixa) {
    // Unlike pasta_coberta, this lookup respects case in Windows paths as well, drive letter
    // included. Backslashes are still equal to slashes: D:\dados\a is found under D:/dados.
    const std::set<std::string> conjunto{"/p/Proj", "D:/dados"};
    EXPECT_TRUE(caminho_no_conjunto(conjunto, "/p/Proj/x"));
    EXPECT_FALSE(caminho_no_conjunto(conjunto, "/p/PROJ/x"));
    EXPECT_TRUE(caminho_no_conjunto(conjunto, "D:\\dados\\a"));
    EXPECT_FALSE(caminho_no_conjunto(conjunto, "d:\\dados\\a"));
}

TEST_F(Confianca, ConfirmarGravaFormaComBarrasEOArquivoExato) {
    const std::string proj = pasta("p/Proj");
    pasta("p/Proj/sub");
    pasta("p/Project");
    ASSERT_TRUE(confiar_na_pasta(std::nullopt, proj + "/"));
    // The slash passed at the end is not stored, and an account given as nullopt is written under
    // "principal". The comparison is exact: two-space indentation and no line break at the end.
    EXPECT_EQ(ler_tudo(arquivo()), "{\n  \"principal\": [\n    \"" + proj + "\"\n  ]\n}");
    EXPECT_TRUE(confianca_da_pasta(std::nullopt, proj));
    EXPECT_TRUE(confianca_da_pasta("principal", proj + "/sub"));
    // nullopt, "principal" and "" all mean the same account. Asking does not require the folder to
    // exist, just that something above it is trusted.
    EXPECT_TRUE(confianca_da_pasta("", proj + "/nao/existe"));
    EXPECT_FALSE(confianca_da_pasta(std::nullopt, r("p/Project")));
    EXPECT_FALSE(confianca_da_pasta(std::nullopt, r("p/proj")));
    EXPECT_FALSE(confianca_da_pasta(std::nullopt, r("p")));
    // Arquivo nosso: 0600, sem sobras do tmp.
    EXPECT_EQ(fs::status(arquivo()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(casa.dados_uvo() / "confiaveis.json.tmp"));
}

TEST_F(Confianca, ListasPorContaEDuasEntradas) {
    // The account exists because its folder does; without this, confiar_na_pasta would refuse
    // "trabalho".
    fs::create_directories(casa.casa() / ".claude-contas" / "trabalho");
    const std::string a = pasta("a"), ab = pasta("a/b"), abc = pasta("a/b/c"), x = pasta("x");
    // The child is confirmed before the parent. a/b does not cover a, so a is appended, and a/b
    // stays although it is now redundant.
    ASSERT_TRUE(confiar_na_pasta("trabalho", ab));
    ASSERT_TRUE(confiar_na_pasta("trabalho", a));
    ASSERT_TRUE(confiar_na_pasta("", x));
    // Já coberta: não acrescenta, mas regrava (um arquivo compacto volta bonito).
    gravar(arquivo(), escrever_compacto(*ler_json(ler_tudo(arquivo()))));
    ASSERT_TRUE(confiar_na_pasta("trabalho", abc));
    // Each list keeps the order of confirmation, but the accounts do not: "principal" comes first
    // although "trabalho" was confirmed before it. abc is absent, being covered already.
    EXPECT_EQ(ler_tudo(arquivo()), "{\n  \"principal\": [\n    \"" + x + "\"\n  ],\n  \"trabalho\": [\n    \"" + ab + "\",\n    \"" + a +
                                      "\"\n  ]\n}");
    EXPECT_TRUE(confianca_da_pasta("trabalho", abc));
    // Trust does not pass between accounts, in either direction.
    EXPECT_FALSE(confianca_da_pasta(std::nullopt, abc));
    EXPECT_FALSE(confianca_da_pasta("trabalho", x));
    auto mapa = ler_confiaveis();
    EXPECT_EQ(mapa.size(), 2u);
    EXPECT_EQ(mapa["trabalho"], (std::vector<std::string>{ab, a}));
}

TEST_F(Confianca, NormalizaAntesDeTestarEGuardar) {
    const std::string app = pasta("app");
    pasta("proj");
    // The ".." is resolved before saving, so the list holds the plain path of app; the question
    // below is resolved in the same way.
    ASSERT_TRUE(confiar_na_pasta(std::nullopt, r("proj/../app")));
    EXPECT_EQ(ler_confiaveis()["principal"], std::vector<std::string>{app});
    EXPECT_TRUE(confianca_da_pasta(std::nullopt, r("proj/../app/x")));
}

TEST_F(Confianca, RecusasDeConfiar) {
    gravar(casa.raiz() / "arquivo", "x");
    auto r1 = confiar_na_pasta(std::nullopt, r("arquivo"));
    ASSERT_FALSE(r1);
    // A file gets the same text as a missing folder.
    EXPECT_EQ(r1.error(), "a pasta não existe: " + r("arquivo"));
    // The message shows the path already resolved, and "nada" does not need to exist for ".." to
    // cancel it.
    auto r2 = confiar_na_pasta(std::nullopt, r("nada/../sumiu"));
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error(), "a pasta não existe: " + r("sumiu"));
    // The folder exists here, so the account is what is refused.
    auto r3 = confiar_na_pasta("fantasma", pasta("p"));
    ASSERT_FALSE(r3);
    EXPECT_EQ(r3.error(), "a conta fantasma não existe");
    EXPECT_FALSE(fs::exists(arquivo()));
    // For an unknown account this query answers false, where confiar_na_pasta gives an error.
    EXPECT_FALSE(confianca_da_pasta("fantasma", pasta("p")));
}

// A pasta em que a pessoa não entra (000, ou atrás de uma pasta 000), com as permissões valendo
// como para uma pessoa comum: a consulta diz que não dá para entrar nela, e `confiar_na_pasta` não a
// marca. O arquivo é "não é uma pasta" na consulta e "a pasta não existe" em `confiar_na_pasta`.
TEST_F(Confianca, PastaEmQueNaoSeEntraNaoSeMarca) {
    pasta("p/fechada");
    pasta("p/atras/dentro");
    gravar(casa.raiz() / "p/arquivo.txt", "x");
    // The permissions are removed after the contents are in place, since an ordinary user could no
    // longer create anything inside.
    fs::permissions(casa.raiz() / "p/fechada", fs::perms::none);
    fs::permissions(casa.raiz() / "p/atras", fs::perms::none);
    const std::string negada = "permissão negada (os error 13)";
    struct Caso {
        std::string cwd;
        std::string consulta;
        std::string confiar;
    };
    const Caso casos[] = {
        {r("p/fechada"), "não dá para entrar na pasta " + r("p/fechada") + ": " + negada, ""},
        {r("p/atras/dentro"), "não dá para entrar na pasta " + r("p/atras/dentro") + ": " + negada, ""},
        {r("p/arquivo.txt"), "não é uma pasta: " + r("p/arquivo.txt"), "a pasta não existe: " + r("p/arquivo.txt")},
        {r("p/nada"), "a pasta não existe: " + r("p/nada"), ""},
    };
    // Root ignores mode 000, so under root the closed folders would be accepted and the loop would
    // fail. It comes after the setup and lasts until the end of the test.
    teste::SemPassarPorCima sem;
    ASSERT_TRUE(sem.ok());
    for (const auto& c : casos) {
        auto consulta = pode_abrir_na_pasta(std::nullopt, c.cwd);
        ASSERT_FALSE(consulta) << c.cwd;
        EXPECT_EQ(consulta.error(), c.consulta);
        auto confiar = confiar_na_pasta("", c.cwd);
        ASSERT_FALSE(confiar) << c.cwd;
        // An empty `confiar` in the table means that both functions give the same message; the
        // plain file is the one row where they differ.
        EXPECT_EQ(confiar.error(), c.confiar.empty() ? c.consulta : c.confiar);
    }
    EXPECT_FALSE(fs::exists(arquivo()));
    // The neighbouring folder opens under the same reduced privilege, so the refusals above come
    // from each path and not from the privilege itself.
    EXPECT_TRUE(pode_abrir_na_pasta("principal", r("p")));
}

TEST_F(Confianca, LinkParaPastaConta) {
    const std::string alvo = pasta("alvo");
    fs::create_directory_symlink(alvo, casa.raiz() / "ligacao");
    // A link that leads to a folder passes the folder check. The question below uses the link's
    // path, the same one that was confirmed.
    ASSERT_TRUE(confiar_na_pasta(std::nullopt, r("ligacao")));
    EXPECT_TRUE(confianca_da_pasta(std::nullopt, r("ligacao/sub")));
}

TEST_F(Confianca, ArquivosRuinsValemPorVazio) {
    const std::string p = pasta("p");
    const std::string bons = "{\"principal\":[\"" + p + "\"]}";
    gravar(arquivo(), bons);
    // The good text is tried first, so each false below is due to the damage and not to the
    // folder.
    EXPECT_TRUE(confianca_da_pasta(std::nullopt, p));
    // One bad detail discards the whole file: the second text still lists p, yet p is not trusted.
    // Good entries are not rescued from a bad file, so damage can reduce trust but not grant it.
    const std::string ruins[] = {
        "\xEF\xBB\xBF" + bons,                                   // BOM
        "{\"principal\":[\"" + p + "\", 5]}",                     // um número no meio
        "{\"principal\":\"" + p + "\"}",                          // texto em vez de lista
        "[[\"" + p + "\"]]",                                      // lista no topo
        bons + " x",                                              // sobra depois do valor
        "{\"principal\":[\"" + p + "\"],\"principal\":[]}",      // membro repetido
        "{\"principal\":[\"\xff\"]}",                             // UTF-8 inválido
        "",
    };
    for (const auto& t : ruins) {
        gravar(arquivo(), t);
        EXPECT_TRUE(ler_confiaveis().empty()) << t;
        EXPECT_FALSE(confianca_da_pasta(std::nullopt, p)) << t;
    }
}

TEST_F(Confianca, ArquivoIlegivelEGuardadoAntesDeRegravar) {
    const std::string p = pasta("p"), q = pasta("q");
    const std::string ruim = "{\"principal\":[\"" + p + "\", 5]}";
    gravar(arquivo(), ruim);
    ASSERT_TRUE(confiar_na_pasta(std::nullopt, q));
    // The new list starts from empty: p, readable to the eye in the old text, is not carried over
    // and survives just in the copy.
    EXPECT_EQ(ler_confiaveis()["principal"], std::vector<std::string>{q});
    EXPECT_EQ(ler_tudo(casa.dados_uvo() / "confiaveis.ilegivel"), ruim);
    const std::string log = ler_tudo(casa.registro());
    // The reason in parentheses is left out of the comparison; the test looks for the text before
    // it and after it.
    EXPECT_NE(log.find(" confiança: " + arquivo().string() + " não se lê ("), std::string::npos) << log;
    EXPECT_NE(log.find("); cópia em " + (casa.dados_uvo() / "confiaveis.ilegivel").string() + "\n"), std::string::npos) << log;

    // Uma segunda vez não apaga a primeira cópia.
    gravar(arquivo(), "lixo");
    ASSERT_TRUE(confiar_na_pasta(std::nullopt, p));
    EXPECT_EQ(ler_tudo(casa.dados_uvo() / "confiaveis.ilegivel"), ruim);
    int copias = 0;
    for (auto& e : fs::directory_iterator(casa.dados_uvo())) {
        if (e.path().extension() != ".ilegivel") continue;
        ++copias;
        // The second copy's name is not fixed by the test: whichever copy is not the first must
        // hold "lixo".
        if (e.path().filename() != "confiaveis.ilegivel") {
            EXPECT_EQ(ler_tudo(e.path()), "lixo");
        }
    }
    EXPECT_EQ(copias, 2);
    // Um arquivo bom não é copiado.
    ASSERT_TRUE(confiar_na_pasta(std::nullopt, p));
    // Each comparison adds 0 or 1. The total stays at 2 because the previous confirmation left a
    // valid file behind.
    copias = 0;
    for (auto& e : fs::directory_iterator(casa.dados_uvo())) copias += e.path().extension() == ".ilegivel";
    EXPECT_EQ(copias, 2);
}

TEST_F(Confianca, ArquivoSemPermissaoDeLeituraNaoSePerde) {
    if (::geteuid() == 0) GTEST_SKIP() << "root lê qualquer arquivo";
    const std::string p = pasta("p"), q = pasta("q");
    ASSERT_TRUE(confiar_na_pasta(std::nullopt, p));
    const std::string antes = ler_tudo(arquivo());
    fs::permissions(arquivo(), fs::perms::none);
    // The old file cannot be read, so its content cannot be copied byte by byte. It can still be
    // kept under another name, which depends on the folder's permissions and not on the file's.
    ASSERT_TRUE(confiar_na_pasta(std::nullopt, q));
    // The kept file has to be made readable again before the test can compare it.
    fs::permissions(casa.dados_uvo() / "confiaveis.ilegivel", fs::perms::owner_read);
    EXPECT_EQ(ler_tudo(casa.dados_uvo() / "confiaveis.ilegivel"), antes);
}

TEST_F(Confianca, RegistrosDoClaudeCode) {
    fs::create_directories(casa.casa() / ".claude-contas" / "outra");
    const std::string proj = pasta("d/Proj");
    // Six projects, and just one accepted: the value must be the boolean true. The text "true",
    // the number 1, false, an empty object and a list do not count. The key of the accepted one
    // ends in a slash, which the result drops.
    gravar(casa.casa() / ".claude.json", R"({"projects":{")" + proj + R"(/":{"hasTrustDialogAccepted":true},")" + r("texto") +
                                             R"(":{"hasTrustDialogAccepted":"true"},")" + r("um") + R"(":{"hasTrustDialogAccepted":1},")" +
                                             r("falso") + R"(":{"hasTrustDialogAccepted":false},")" + r("nada") + R"(":{},")" + r("lista") +
                                             R"(":[true]}})");
    EXPECT_EQ(projetos_confiados_no_claude(std::nullopt), std::set<std::string>{proj});
    EXPECT_EQ(projetos_confiados_no_claude("principal"), std::set<std::string>{proj});
    // This account has no .claude.json yet, which gives an empty set and not an error.
    EXPECT_TRUE(projetos_confiados_no_claude("outra").empty());
    EXPECT_TRUE(confianca_da_pasta(std::nullopt, proj + "/x"));
    EXPECT_TRUE(confianca_da_pasta("", proj));
    // Do lado do Claude Code, a caixa conta; a lista do programa então decide.
    EXPECT_FALSE(confianca_da_pasta(std::nullopt, r("d/PROJ")));
    for (auto n : {"texto", "um", "falso", "nada", "lista"}) EXPECT_FALSE(confianca_da_pasta(std::nullopt, r(n))) << n;
    // A conta "outra" lê o próprio .claude.json.
    EXPECT_FALSE(confianca_da_pasta("outra", proj));
    gravar(casa.casa() / ".claude-contas" / "outra" / ".claude.json",
           R"({"projects":{")" + proj + R"(":{"hasTrustDialogAccepted":true}}})");
    EXPECT_TRUE(confianca_da_pasta("outra", proj + "/y"));
}

TEST_F(Confianca, RegistrosDoClaudeCodeLidosComRigor) {
    const std::string proj = pasta("proj");
    const std::string bom = R"({"projects":{")" + proj + R"(":{"hasTrustDialogAccepted":true}}})";
    gravar(casa.casa() / ".claude.json", bom);
    EXPECT_TRUE(confianca_da_pasta(std::nullopt, proj));
    // In order: a byte order mark, the last brace missing, `projects` as a list, and a repeated
    // member whose two values agree. Each makes the file count for nothing. The explicit
    // std::string is needed because a braced list in a for loop must have elements of a single
    // type.
    for (const std::string& ruim : {"\xEF\xBB\xBF" + bom, bom.substr(0, bom.size() - 1), std::string(R"({"projects":[]})"),
                                   R"({"projects":{")" + proj + R"(":{"hasTrustDialogAccepted":true,"hasTrustDialogAccepted":true}}})"}) {
        gravar(casa.casa() / ".claude.json", ruim);
        EXPECT_FALSE(confianca_da_pasta(std::nullopt, proj)) << ruim;
    }
}

TEST_F(Confianca, LetraDeUnidadeNasChavesDoClaude) {
    // After the JSON escapes the second key is E:\dados\, so the keys differ in kind of slash and
    // in the final one.
    gravar(casa.casa() / ".claude.json", R"({"projects":{"D:/proj":{"hasTrustDialogAccepted":true},"E:\\dados\\":{"hasTrustDialogAccepted":true}}})");
    // The drive letter matches in either case, but the rest of the path does not, as D:\PROJ shows
    // below.
    EXPECT_TRUE(confianca_da_pasta(std::nullopt, "d:\\proj\\x"));
    EXPECT_TRUE(confianca_da_pasta(std::nullopt, "D:\\proj"));
    EXPECT_FALSE(confianca_da_pasta(std::nullopt, "D:\\PROJ"));
    EXPECT_TRUE(confianca_da_pasta(std::nullopt, "e:/dados/a"));
    // ".." is resolved in Windows paths too: D:\outra\..\proj\y becomes a folder under D:/proj.
    EXPECT_TRUE(confianca_da_pasta(std::nullopt, "D:\\outra\\..\\proj\\y"));
}

TEST_F(Confianca, ThreadsAoMesmoTempoNaoPerdemEntradas) {
    std::vector<std::string> pastas;
    // The folders are created beforehand because confiar_na_pasta refuses one that does not exist.
    for (int i = 0; i < 24; ++i) pastas.push_back(pasta("t/" + std::to_string(i)));
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&, t] {
            // Thread t takes every fourth folder: thread 1 gets 1, 5, 9, 13, 17 and 21. The shares
            // do not overlap, so the 24 entries must all be there at the end. Confirming rewrites
            // the whole list, so two threads starting from the same old list would lose an entry
            // if they did not take turns.
            for (int i = t; i < 24; i += 4) EXPECT_TRUE(confiar_na_pasta(std::nullopt, pastas[i]));
        });
    for (auto& t : ts) t.join();
    auto lista = ler_confiaveis()["principal"];
    EXPECT_EQ(lista.size(), 24u);
    for (auto& p : pastas) EXPECT_TRUE(confianca_da_pasta(std::nullopt, p)) << p;
}

// Corpo dos processos filhos do teste abaixo: só roda quando chamado por ele.
TEST(ConfiancaFilho, ConfirmaAsPastasDoAmbiente) {
    const char* lista = std::getenv("UVO_TESTE_PASTAS");
    if (!lista) GTEST_SKIP() << "só como processo filho";
    std::string resto = lista;
    while (!resto.empty()) {
        auto i = resto.find(':');
        // The long limit lets the children queue for the same lock: a slow machine should not turn
        // waiting into a failure. On the last piece i is npos, and substr then takes the rest.
        auto r = confiar_na_pasta(std::nullopt, resto.substr(0, i), std::chrono::seconds(60));
        EXPECT_TRUE(r) << (r ? "" : r.error());
        resto = i == std::string::npos ? "" : resto.substr(i + 1);
    }
}

TEST_F(Confianca, ProcessosAoMesmoTempoNaoPerdemEntradas) {
    // The children are this same test program, started again with a filter.
    auto eu = plataforma::caminho_do_programa();
    ASSERT_TRUE(eu);
    std::vector<std::string> pastas;
    std::vector<plataforma::Processo> filhos;
    for (int f = 0; f < 4; ++f) {
        std::string lista;
        for (int i = 0; i < 8; ++i) {
            pastas.push_back(pasta("proc/" + std::to_string(f) + "-" + std::to_string(i)));
            // Folders are joined with ':', which the child splits on, so a path in this list
            // cannot contain one.
            lista += (i ? ":" : "") + pastas.back();
        }
        plataforma::Comando c;
        c.programa = *eu;
        // Without the filter each child would run this test as well and start children of its own.
        c.argumentos = {"--gtest_filter=ConfiancaFilho.*"};
        // Starting from this process's environment keeps the children on the same temporary home;
        // the variable is what stops the child's test from skipping itself.
        auto amb = plataforma::AmbienteDoFilho::do_processo();
        amb.definir("UVO_TESTE_PASTAS", lista);
        c.ambiente = amb;
        c.erro = plataforma::Fluxo::herdar;
        auto p = plataforma::Processo::iniciar(c);
        ASSERT_TRUE(p) << p.error();
        filhos.push_back(std::move(*p));
    }
    // Waiting begins after the four have started, so that their writes can overlap.
    for (auto& f : filhos) {
        auto t = f.esperar();
        ASSERT_TRUE(t);
        EXPECT_TRUE(t->sucesso());
    }
    // 4 children with 8 folders each make 32. A child that skipped its test would also exit with
    // success, so this count is what proves that the entries were written.
    EXPECT_EQ(ler_confiaveis()["principal"].size(), pastas.size());
    for (auto& p : pastas) EXPECT_TRUE(confianca_da_pasta(std::nullopt, p)) << p;
}

TEST_F(Confianca, OutroProcessoSegurandoATravaVenceOPrazo) {
    const std::string p = pasta("p");
    ASSERT_TRUE(confiar_na_pasta(std::nullopt, p));
    const std::string antes = ler_tudo(arquivo());
    // flock é por descrição aberta: esta trava exclui também o próximo open deste processo.
    auto trava = plataforma::trancar_arquivo(casa.dados_uvo() / "confiaveis.trava", std::chrono::seconds(1));
    // Two checks: that the call did not fail, and that it did obtain the lock. The variable must
    // live until the end of the test to keep holding it.
    ASSERT_TRUE(trava && *trava);
    // The folder exists and the account is valid, so the lock is the one obstacle; the 50 ms limit
    // makes the refusal quick.
    auto r = confiar_na_pasta(std::nullopt, pasta("q"), std::chrono::milliseconds(50));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "outra janela do UVO está gravando as pastas confiáveis; tente de novo");
    // Giving up leaves the list exactly as it was.
    EXPECT_EQ(ler_tudo(arquivo()), antes);
}
