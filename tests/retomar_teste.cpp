// Sessões a reabrir: o texto exato de retomar.json, as formas aceitas na leitura, a conferência
// das conversas em disco e quem pode gravar (só a janela principal, nunca depois de `encerrando`).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "apoio/casa_temporaria.hpp"
#include "apoio/esperas.hpp"
#include "lib/abas/abas.hpp"
#include "lib/aplicacao/comandos_retomar.hpp"
#include "lib/aplicacao/despachante.hpp"
#include "lib/aplicacao/encerramento.hpp"

using namespace uvo;
using namespace uvo::abas;
using uvo::teste::CasaTemporaria;
using uvo::teste::gravar;
using uvo::teste::ler_tudo;
namespace fs = std::filesystem;

namespace {

// Fixture for the tests that touch the disk. GoogleTest builds a new object for each test, so each
// one starts with its own temporary home and no retomar.json from the test before.
class Retomar : public ::testing::Test {
protected:
    // The variable redirects where retomar.json is read and written. A value inherited from the
    // shell would make `arquivo()` point at a file the code under test is not using.
    void SetUp() override { ::unsetenv("UVO_P3_RETOMAR"); }
    // The environment belongs to the whole process, and TearDown runs even after a failed ASSERT,
    // so a path set by CaminhoPeloInterruptor never reaches the next test.
    void TearDown() override { ::unsetenv("UVO_P3_RETOMAR"); }
    // Holds only while UVO_P3_RETOMAR is unset or empty. With another value the program uses that
    // path, and this one should stay absent.
    fs::path arquivo() const { return casa.dados_uvo() / "retomar.json"; }

    // Built before SetUp and destroyed after TearDown, so its paths are valid through the whole
    // test body.
    CasaTemporaria casa;
};

// Sets just the three mandatory fields and leaves the rest at their defaults, which the tests
// expect to see written as null or false, or not written at all.
SessaoRetomar sessao(std::string conta, std::string pasta, std::string id) {
    SessaoRetomar s;
    s.conta = std::move(conta);
    s.pasta = std::move(pasta);
    s.sessao = std::move(id);
    return s;
}

// O número de gravadaEmMs sai do texto; o resto precisa bater byte a byte.
std::string sem_hora(const std::string& texto) {
    // The pattern needs exactly one space after the colon and only digits after it. A compact file
    // or a negative time would not be replaced, and the comparison in the caller would fail.
    return std::regex_replace(texto, std::regex("\"gravadaEmMs\": [0-9]+"), "\"gravadaEmMs\": N");
}

// Guarda as respostas de uma chamada.
struct Respostas {
    // Guards `lista`, since the answer may be delivered on a thread other than the one waiting in
    // `esperar`.
    std::mutex m;
    std::condition_variable cv;
    std::vector<plataforma::Resposta> lista;
    // The returned function keeps a pointer to this object, so the object must stay alive and in
    // place until the answer has been delivered.
    plataforma::Chamada::Finalizador finalizador() {
        return [this](plataforma::Resposta r) {
            std::lock_guard lk(m);
            lista.push_back(std::move(r));
            // Notifying with the lock still held means the waiter cannot return, and destroy the
            // condition variable, while `notify_all` is still using it.
            cv.notify_all();
        };
    }
    // The predicate covers an answer that arrived before the wait began, as well as spurious
    // wake-ups. After 10 seconds without one it returns an error made here, so the caller's
    // comparison fails instead of the test hanging. Only the first answer is looked at.
    plataforma::Resposta esperar() {
        std::unique_lock lk(m);
        cv.wait_for(lk, std::chrono::seconds(10), [&] { return !lista.empty(); });
        return lista.empty() ? plataforma::Resposta::de_erro("<sem resposta>") : lista.front();
    }
};

// Sends a command through the dispatcher as the page would, and turns its asynchronous answer into
// a return value. The check is EXPECT because ASSERT can only be used in functions that return
// void.
plataforma::Resposta chamar(aplicacao::Aplicacao& app, const std::string& nome, Json args) {
    Respostas r;
    EXPECT_TRUE(aplicacao::despachar_comando(app, plataforma::Chamada::com_json(nome, std::move(args), {}, r.finalizador())));
    return r.esperar();
}

}  // namespace

TEST_F(Retomar, ListaVaziaGravaOTextoExatoEmFormaBonita) {
    // The second argument says whether this is the main window. With false the call also succeeds
    // but leaves the file alone, as JanelaSecundariaNaoLeNemGrava shows.
    ASSERT_TRUE(aplicacao::guardar_sessoes({}, true));
    std::string texto = ler_tudo(arquivo());
    // The text has no newline at the end, and an empty list stays on one line as `[]`.
    EXPECT_EQ(sem_hora(texto), "{\n  \"gravadaEmMs\": N,\n  \"sessoes\": []\n}");
    auto lida = ler_retomada(texto);
    ASSERT_TRUE(lida) << lida.error();
    EXPECT_TRUE(lida->sessoes.empty());
    // Catches a wrong unit: a current clock value in seconds has ten digits and would fall far
    // below this thirteen-digit bound.
    EXPECT_GT(lida->gravadaEmMs, 1600000000000u);
    struct stat st {};
    ASSERT_EQ(::stat(arquivo().c_str(), &st), 0);
    // The mask drops the file type bits. What is left must be read and write for the owner and
    // nothing for the others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A finished save leaves no temporary file beside the real one.
    EXPECT_FALSE(fs::exists(casa.dados_uvo() / "retomar.json.tmp"));
}

TEST_F(Retomar, CadaChaveEscritaComOsNulosEAOrdemDoRegistro) {
    SessaoRetomar a = sessao("principal", "/home/u/projeto", "0a1b-2c");
    a.effort = "high";
    a.modo = "plan";
    a.remoto = true;
    a.modelo = "opus";
    SessaoRetomar b = sessao("trabalho", "/tmp/ação", "");
    ASSERT_TRUE(aplicacao::guardar_sessoes({a, b}, true));
    EXPECT_EQ(sem_hora(ler_tudo(arquivo())),
              "{\n"
              "  \"gravadaEmMs\": N,\n"
              "  \"sessoes\": [\n"
              "    {\n"
              "      \"conta\": \"principal\",\n"
              "      \"pasta\": \"/home/u/projeto\",\n"
              "      \"sessao\": \"0a1b-2c\",\n"
              "      \"effort\": \"high\",\n"
              "      \"modo\": \"plan\",\n"
              "      \"remoto\": true,\n"
              "      \"modelo\": \"opus\"\n"
              "    },\n"
              "    {\n"
              "      \"conta\": \"trabalho\",\n"
              "      \"pasta\": \"/tmp/ação\",\n"
              "      \"sessao\": \"\",\n"
              "      \"effort\": null,\n"
              "      \"modo\": null,\n"
              "      \"remoto\": false,\n"
              "      \"modelo\": null\n"
              "    }\n"
              "  ]\n"
              "}");
    // A save also updates the list kept in memory, in the same order as the file.
    EXPECT_EQ(ultimas_sessoes().copiar(), (std::vector<SessaoRetomar>{a, b}));
}

// A plain TEST, since it only parses text in memory and needs no temporary home.
TEST(RetomarLeitura, FormasDeUmaSessao) {
    struct Caso {
        const char* json;
        const char* erro;  // nullptr: lê
    };
    // The array form is positional and takes five to seven elements: with five, `remoto` becomes
    // false and `modelo` empty. Four and eight fail with different messages, and the short one
    // says 7 although 5 would do. In the object form null is fine for `effort` but refused for
    // `remoto`, which is a plain boolean.
    const Caso casos[] = {
        {R"({"conta":"c","pasta":"p","sessao":"s"})", nullptr},
        {R"({"conta":"c","pasta":"p","sessao":"s","extra":[1,{"x":2}],"effort":null})", nullptr},
        {R"(["c","p","s",null,null])", nullptr},
        {R"(["c","p","s","low","plan",true])", nullptr},
        {R"(["c","p","s","low","plan",true,"m"])", nullptr},
        {R"(["c","p","s",null])", "invalid length 4, expected struct SessaoRetomar with 7 elements"},
        {R"(["c","p","s",null,null,false,null,8])", "invalid length 8, expected fewer elements in array"},
        {R"({"conta":"c","sessao":"s"})", "missing field `pasta`"},
        {R"({"conta":1,"pasta":"p","sessao":"s"})", "invalid type: integer `1`, expected a string"},
        {R"({"conta":"c","pasta":"p","sessao":"s","remoto":null})", "invalid type: null, expected a boolean"},
        {R"({"conta":"c","pasta":"p","sessao":"s","effort":3})", "invalid type: integer `3`, expected a string"},
        {R"("c")", "invalid type: string \"c\", expected struct SessaoRetomar"},
        {R"({"conta":"c","pasta":"p","sessao":"s","nome":null})", nullptr},
        // As chaves que o programa acrescentou, de outro tipo, são ignoradas como uma desconhecida.
        {R"({"conta":"c","pasta":"p","sessao":"s","nome":3})", nullptr},
        {R"({"conta":"c","pasta":"p","sessao":"s","titulo":null})", nullptr},
        {R"({"conta":"c","pasta":"p","sessao":"s","titulo":[]})", nullptr},
        {R"({"conta":"c","pasta":"p","sessao":"s","nome":{"a":1},"titulo":true})", nullptr},
    };
    for (const auto& c : casos) {
        auto v = ler_json(c.json);
        ASSERT_TRUE(v) << c.json;
        auto s = ler_sessao_retomar(*v);
        if (!c.erro) {
            ASSERT_TRUE(s) << c.json << ": " << s.error();
            EXPECT_EQ(s->conta, "c");
            EXPECT_EQ(s->sessao, "s");
            // Holds for all accepted cases, including those that give `nome` or `titulo` a value
            // of another type: such a value is read as absent.
            EXPECT_FALSE(s->nome) << c.json;
            EXPECT_FALSE(s->titulo) << c.json;
        } else {
            ASSERT_FALSE(s) << c.json;
            EXPECT_EQ(s.error(), c.erro) << c.json;
        }
    }
    // The shortest accepted array, checked for what the missing positions become. The empty id is
    // valid and stands for a session with no conversation yet.
    auto cinco = ler_sessao_retomar(*ler_json(R"(["c","p","",null,null])"));
    ASSERT_TRUE(cinco);
    EXPECT_FALSE(cinco->remoto);
    EXPECT_FALSE(cinco->modelo);
    EXPECT_FALSE(cinco->effort);
}

// O nome da aba vai junto para ela voltar com ele; quem não o tem (os arquivos de antes, a forma de
// arranjo) continua como era, e é escrito sem ele.
TEST_F(Retomar, ONomeDaAbaVaiEVoltaQuandoHa) {
    SessaoRetomar a = sessao("principal", "/home/u/proj", "");
    a.nome = "proj · 3";
    SessaoRetomar b = sessao("principal", "/home/u/proj", "");
    ASSERT_TRUE(aplicacao::guardar_sessoes({a, b}, true));
    const std::string texto = ler_tudo(arquivo());
    // The fragment fixes the place as well as the value: `nome` comes right after `modelo` and
    // closes the object, and the comma after the brace shows it is the first of the two sessions.
    EXPECT_NE(texto.find("      \"modelo\": null,\n      \"nome\": \"proj · 3\"\n    },"), std::string::npos) << texto;
    // Searches again from just past the first match. Finding nothing proves that the key was
    // written once, so `b` has no `nome`, not even a null one.
    EXPECT_EQ(texto.find("\"nome\"", texto.find("\"nome\"") + 1), std::string::npos) << texto;
    auto lista = sessoes_para_retomar(true);
    // Both ids are empty, so the reading has no conversation to look for on disk and the lists can
    // be compared whole.
    EXPECT_EQ(lista, (std::vector<SessaoRetomar>{a, b}));
    // An empty string counts as no name and no title, so neither field is set.
    auto vazio = ler_sessao_retomar(*ler_json(R"({"conta":"c","pasta":"p","sessao":"","nome":"","titulo":""})"));
    ASSERT_TRUE(vazio);
    EXPECT_FALSE(vazio->nome);
    EXPECT_FALSE(vazio->titulo);
}

// O título pedido e ainda não gravado pelo claude vai junto, depois do nome, só quando há.
TEST_F(Retomar, OTituloPedidoVaiEVoltaQuandoHa) {
    SessaoRetomar a = sessao("principal", "/home/u/proj", "abc");
    a.titulo = "Relatório · bifurcada";
    SessaoRetomar b = sessao("principal", "/home/u/proj", "");
    b.nome = "proj · 2";
    fs::create_directories(casa.casa() / ".claude" / "projects" / "-home-u-proj");
    // Without this file the reading would not find conversation `abc` and would blank the id, and
    // the last comparison of the test would fail.
    gravar(casa.casa() / ".claude" / "projects" / "-home-u-proj" / "abc.jsonl", "{}\n");
    ASSERT_TRUE(aplicacao::guardar_sessoes({a, b}, true));
    const std::string texto = ler_tudo(arquivo());
    // With no `nome` in this session, `titulo` follows `modelo` directly. The same search as for
    // the name then shows that it appears only once.
    EXPECT_NE(texto.find("      \"modelo\": null,\n      \"titulo\": \"Relatório · bifurcada\"\n    },"), std::string::npos) << texto;
    EXPECT_EQ(texto.find("\"titulo\"", texto.find("\"titulo\"") + 1), std::string::npos) << texto;
    EXPECT_EQ(sessoes_para_retomar(true), (std::vector<SessaoRetomar>{a, b}));
}

// A sessão que estava à mostra vai marcada, a marca por último e só nela; as outras, e os
// arquivos sem a marca, voltam sem ela. Uma marca que não é booleana vale como uma chave desconhecida.
TEST_F(Retomar, ASessaoMostradaVaiMarcadaSoNela) {
    SessaoRetomar a = sessao("principal", "/home/u/proj", "");
    a.nome = "proj";
    SessaoRetomar b = sessao("principal", "/home/u/proj", "");
    b.nome = "proj · 2";
    b.mostrada = true;
    // The marked session is placed in the middle, so the checks below can see that neither the one
    // before it nor the one after it receives the mark.
    ASSERT_TRUE(aplicacao::guardar_sessoes({a, b, sessao("principal", "/q", "")}, true));
    const std::string texto = ler_tudo(arquivo());
    EXPECT_NE(texto.find("      \"nome\": \"proj · 2\",\n      \"mostrada\": true\n    },"), std::string::npos) << texto;
    EXPECT_EQ(texto.find("\"mostrada\"", texto.find("\"mostrada\"") + 1), std::string::npos) << texto;
    auto lista = sessoes_para_retomar(true);
    // Fatal on purpose: the indexes below are valid only if all three sessions came back.
    ASSERT_EQ(lista.size(), 3u);
    EXPECT_EQ(lista[1], b);
    EXPECT_FALSE(lista[0].mostrada);
    EXPECT_FALSE(lista[2].mostrada);
    // Text, null and an explicit false all read as not marked, and none of them makes the session
    // fail. Only a real `true` sets the mark.
    for (const char* json : {R"({"conta":"c","pasta":"p","sessao":"","mostrada":"sim"})", R"({"conta":"c","pasta":"p","sessao":"","mostrada":null})",
                             R"({"conta":"c","pasta":"p","sessao":"","mostrada":false})"}) {
        auto s = ler_sessao_retomar(*ler_json(json));
        ASSERT_TRUE(s) << json;
        EXPECT_FALSE(s->mostrada) << json;
    }
    EXPECT_TRUE(ler_sessao_retomar(*ler_json(R"({"conta":"c","pasta":"p","sessao":"","mostrada":true})"))->mostrada);
}

TEST_F(Retomar, ArquivoEmFormaDeArranjoLidoComoOObjeto) {
    fs::create_directories(casa.casa() / ".claude" / "projects" / "-x");
    gravar(casa.casa() / ".claude" / "projects" / "-x" / "abc.jsonl", "{}\n");
    // The outer array is the time followed by the sessions, and each session is an array too, the
    // first with seven elements and the second with five. The empty account is looked up as the
    // main one, which is why `abc` is found under `.claude`, yet it comes back empty as written.
    gravar(arquivo(), R"([5, [["", "/p", "abc", "high", null, true, "m"], ["principal", "/q", "", null, "plan"]]])");
    auto lista = sessoes_para_retomar(true);
    ASSERT_EQ(lista.size(), 2u);
    EXPECT_EQ(lista[0].conta, "");
    EXPECT_EQ(lista[0].sessao, "abc");
    EXPECT_EQ(lista[0].effort, "high");
    EXPECT_TRUE(lista[0].remoto);
    EXPECT_EQ(lista[0].modelo, "m");
    EXPECT_EQ(lista[1].modo, "plan");
    EXPECT_FALSE(lista[1].remoto);
    // Whatever form was read, a session is written as an object, with the values missing from the
    // short array filled in as null and false.
    EXPECT_EQ(escrever_compacto(para_json(lista[1])),
              R"({"conta":"principal","pasta":"/q","sessao":"","effort":null,"modo":"plan","remoto":false,"modelo":null})");
}

// Uma sessão com nome ou título que não é texto (uma versão que gravou outro tipo, uma edição à
// mão) não tira as outras: todas reabrem, essa sem o nome, e o arquivo fica onde está.
TEST_F(Retomar, NomeOuTituloDeOutroTipoNaoTiramAsSessoes) {
    // Raw text, since the typed fields of `SessaoRetomar` could not hold these values. The second
    // session has a bad title and a good name, to show that only the bad field is dropped.
    const std::string texto = R"({"gravadaEmMs": 1, "sessoes": [)"
                              R"({"conta":"principal","pasta":"/a","sessao":"","nome":7},)"
                              R"({"conta":"principal","pasta":"/b","sessao":"","titulo":["x"],"nome":"b · 2"},)"
                              R"({"conta":"principal","pasta":"/c","sessao":"","titulo":"Relatório"}]})";
    gravar(arquivo(), texto);
    auto lista = sessoes_para_retomar(true);
    ASSERT_EQ(lista.size(), 3u);
    EXPECT_EQ(lista[0].pasta, "/a");
    EXPECT_FALSE(lista[0].nome);
    EXPECT_EQ(lista[1].nome, "b · 2");
    EXPECT_FALSE(lista[1].titulo);
    EXPECT_EQ(lista[2].titulo, "Relatório");
    // Byte for byte the same: a field of the wrong type does not make the file unreadable, so it
    // is neither rewritten nor moved aside.
    EXPECT_EQ(ler_tudo(arquivo()), texto);
    EXPECT_FALSE(fs::exists(casa.dados_uvo() / "retomar.json.ilegivel"));
}

TEST_F(Retomar, ArquivoRuimNaoReabreNadaEFicaGuardadoAoLado) {
    // Here one fault rejects the whole file, even when another session in it is good, as in the
    // second entry. The time must be present and be a whole number that is not negative, and
    // neither text after the closing brace nor a byte order mark at the start is accepted.
    const char* ruins[] = {
        R"({"gravadaEmMs": 1, "sessoes": [{"conta":"c","pasta":"p","pasta":"q","sessao":""}]})",  // membro repetido
        R"({"gravadaEmMs": 1, "sessoes": [{"conta":"c","pasta":"p","sessao":""}, {"conta":"c","sessao":""}]})",
        R"({"gravadaEmMs": 1.5, "sessoes": []})",
        R"({"gravadaEmMs": -1, "sessoes": []})",
        R"({"sessoes": []})",
        R"([1])",
        R"({"gravadaEmMs": 1, "sessoes": []} x)",
        "\xEF\xBB\xBF{\"gravadaEmMs\": 1, \"sessoes\": []}",
        R"({"gravadaEmMs": 1, "sessoes": [["c","p","s",null]]})",
    };
    for (const char* texto : ruins) {
        gravar(arquivo(), texto);
        // The reading itself moves the bad file: the list is empty, the original name becomes
        // free, and the content is kept intact under `.ilegivel`.
        EXPECT_TRUE(sessoes_para_retomar(true).empty()) << texto;
        EXPECT_FALSE(fs::exists(arquivo())) << texto;
        EXPECT_EQ(ler_tudo(casa.dados_uvo() / "retomar.json.ilegivel"), texto);
        // Frees the name for the next round. If the copy stayed, the next bad file would go to a
        // name with the time and the check above would read the old text.
        fs::remove(casa.dados_uvo() / "retomar.json.ilegivel");
    }
    // Um segundo arquivo ruim não apaga a cópia do primeiro: vai para um nome com a hora.
    gravar(arquivo(), "primeiro");
    (void)sessoes_para_retomar(true);
    gravar(arquivo(), "segundo");
    (void)sessoes_para_retomar(true);
    EXPECT_EQ(ler_tudo(casa.dados_uvo() / "retomar.json.ilegivel"), "primeiro");
    // Counts only copies whose content is the second text. The hyphen in the prefix leaves out
    // `retomar.json.ilegivel`, which holds the first one.
    int copias = 0;
    for (const auto& e : fs::directory_iterator(casa.dados_uvo()))
        if (e.path().filename().string().starts_with("retomar.json-") && e.path().extension() == ".ilegivel")
            copias += ler_tudo(e.path()) == "segundo";
    EXPECT_EQ(copias, 1);
    // Empty text, blanks alone and a bare null also give an empty list. What becomes of the file
    // is not checked for these.
    for (const char* vazio : {"", "  \n\t", "null"}) {
        gravar(arquivo(), vazio);
        EXPECT_TRUE(sessoes_para_retomar(true).empty()) << vazio;
    }
    // An absent file, as on a first run, is also just an empty list.
    fs::remove(arquivo());
    EXPECT_TRUE(sessoes_para_retomar(true).empty());
}

TEST_F(Retomar, ConversaSumidaReabreEmBrancoComUmaLinhaNoRegistro) {
    fs::path projetos = casa.casa() / ".claude" / "projects";
    gravar(projetos / "-um" / "aaa1.jsonl", "{}\n");
    gravar(projetos / "-dois" / "bbb2.jsonl", "{}\n");
    fs::create_directories(projetos / "-tres" / "ccc3.jsonl");  // pasta com o nome não vale
    gravar(projetos / "solto.txt", "x");                        // arquivo solto em projects
    // The conversations of an extra account live in its own folder under `.claude-contas`, apart
    // from those of the main account.
    gravar(casa.casa() / ".claude-contas" / "outra" / "projects" / "-p" / "ddd4.jsonl", "{}\n");

    std::vector<SessaoRetomar> gravadas = {
        sessao("principal", "/a", "aaa1"),
        sessao("principal", "/b", " bbb2 "),  // brancos em volta: acha, volta como estava
        sessao("principal", "/c", "ccc3"),
        sessao("principal", "/d", "zzz"),       // não é id válido
        sessao("", "/e", "aaa1"),               // conta vazia é a principal
        sessao("outra", "/f", "ddd4"),
        sessao("outra", "/g", "aaa1"),          // a conversa é de outra conta
        sessao("sem-pasta", "/h", "eee5"),      // conta sem projects
        sessao("principal", "/i", std::string(65, 'a')),
        sessao("principal", "/j", ""),
    };
    ASSERT_TRUE(aplicacao::guardar_sessoes(gravadas, true));
    auto lista = sessoes_para_retomar(true);
    ASSERT_EQ(lista.size(), gravadas.size());
    // Same order as `gravadas`. Positions 2, 3, 6, 7 and 8 lose their id because no conversation
    // was found in the folder of their account; position 9 had none to begin with.
    const char* esperadas[] = {"aaa1", " bbb2 ", "", "", "aaa1", "ddd4", "", "", "", ""};
    for (std::size_t i = 0; i < lista.size(); ++i) {
        // A session is never dropped or moved when its conversation is missing: only the id is
        // blanked, while folder and account stay.
        EXPECT_EQ(lista[i].sessao, esperadas[i]) << i;
        EXPECT_EQ(lista[i].pasta, gravadas[i].pasta) << i;
        EXPECT_EQ(lista[i].conta, gravadas[i].conta) << i;
    }
    std::string registro = ler_tudo(casa.registro());
    for (const std::string& id : {std::string("ccc3"), std::string("zzz"), std::string("eee5"), std::string(65, 'a')})
        EXPECT_NE(registro.find("sessão gravada sem conversa em disco (" + id + "): reabre em branco"), std::string::npos)
            << id;
    // A que sumiu de outra conta também, mas a vazia não gera linha.
    std::size_t linhas = 0;
    // Moves one character past each match, so each line is counted once and the search always
    // ends.
    for (std::size_t p = 0; (p = registro.find("sem conversa em disco", p)) != std::string::npos; ++p) ++linhas;
    // The five are `ccc3`, `zzz`, `aaa1` looked up in the account `outra`, `eee5` and the id of 65
    // letters. The count also shows that the sessions that were found leave no such line.
    EXPECT_EQ(linhas, 5u);
    // O arquivo não muda com a leitura.
    EXPECT_EQ(ler_retomada(ler_tudo(arquivo()))->sessoes, gravadas);
}

// A página recebe o transcript de cada sessão que reabre com a conversa: o arquivo achado na pasta
// da conta, com o id sem os brancos. Um caminho escrito no arquivo (uma edição à mão, outra versão)
// nunca passa adiante: nem o de outra conversa, nem o de fora das contas.
TEST_F(Retomar, OTranscriptDeCadaSessaoEOAchadoNaPastaDaConta) {
    const fs::path projetos = casa.casa() / ".claude" / "projects";
    gravar(projetos / "-um" / "aaa1.jsonl", "{}\n");
    gravar(projetos / "-dois" / "bbb2.jsonl", "{}\n");
    const fs::path da_outra = casa.casa() / ".claude-contas" / "outra" / "projects" / "-p" / "ddd4.jsonl";
    gravar(da_outra, "{}\n");
    // Written by hand so it can carry `transcript` keys, which a saved file does not have. The
    // third session points at a conversation that exists but belongs to another session, and must
    // still receive its own path.
    gravar(arquivo(), R"({"gravadaEmMs": 1, "sessoes": [)"
                      R"({"conta":"principal","pasta":"/a","sessao":"aaa1","transcript":"/etc/passwd"},)"
                      R"({"conta":"","pasta":"/b","sessao":" bbb2 "},)"
                      R"({"conta":"outra","pasta":"/c","sessao":"ddd4","transcript":")" +
                          (projetos / "-um" / "aaa1.jsonl").string() + R"("},)"
                      R"({"conta":"outra","pasta":"/d","sessao":"aaa1"},)"
                      R"({"conta":"principal","pasta":"/e","sessao":"","transcript":"/etc/passwd"},)"
                      R"({"conta":"principal","pasta":"/f","sessao":"../aaa1","transcript":"/etc/passwd"}]})");
    // The id expected after the reading and the path found for it. An empty path means that the
    // JSON must not have the key at all.
    struct Caso {
        std::string sessao;
        fs::path transcript;
    };
    const std::vector<Caso> casos = {
        {"aaa1", projetos / "-um" / "aaa1.jsonl"},
        {" bbb2 ", projetos / "-dois" / "bbb2.jsonl"},
        {"ddd4", da_outra},
        {"", {}},  // a conversa é de outra conta
        {"", {}},  // conversa nova
        {"", {}},  // id que não é id
    };
    auto lista = sessoes_a_reabrir(true);
    ASSERT_EQ(lista.size(), casos.size());
    // Goes through the text the page would receive and parses it back, so the checks see what was
    // really written.
    const Json json = Json::parse(escrever_compacto(para_json(lista)));
    for (std::size_t i = 0; i < casos.size(); ++i) {
        EXPECT_EQ(lista[i].sessao.sessao, casos[i].sessao) << i;
        EXPECT_EQ(lista[i].transcript, casos[i].transcript) << i;
        EXPECT_EQ(json[i].value("transcript", ""), casos[i].transcript.string()) << i;
        // Needed besides the line above, where an absent key and an empty string both give "".
        // This one demands that the key is left out when there is no conversation.
        EXPECT_EQ(json[i].contains("transcript"), !casos[i].transcript.empty()) << i;
        // Os outros membros como a lista sem os transcripts.
        Json sem = json[i];
        // With the added key removed, the object must equal the plain session, so the page finds
        // the same members in both lists.
        sem.erase("transcript");
        EXPECT_EQ(sem, Json::parse(escrever_compacto(para_json(lista[i].sessao)))) << i;
    }
    EXPECT_EQ(json[0]["pasta"], "/a");
    EXPECT_EQ(json[2]["conta"], "outra");
}

TEST_F(Retomar, JanelaSecundariaNaoLeNemGrava) {
    ASSERT_TRUE(aplicacao::guardar_sessoes({sessao("principal", "/a", "")}, true));
    const std::string antes = ler_tudo(arquivo());
    // A copy taken before the refused calls, to show that the list in memory stays as untouched as
    // the file.
    auto ultimas = ultimas_sessoes().copiar();

    EXPECT_TRUE(sessoes_para_retomar(false).empty());
    EXPECT_NE(ler_tudo(casa.registro()).find("outra janela do UVO já está aberta: esta não reabre nem grava as sessões"),
              std::string::npos);
    // The save is skipped but still reports success, so a secondary window shows no error to its
    // user.
    ASSERT_TRUE(aplicacao::guardar_sessoes({sessao("principal", "/outra", "")}, false));
    EXPECT_EQ(ler_tudo(arquivo()), antes);
    EXPECT_EQ(ultimas_sessoes().copiar(), ultimas);

    // Este processo de teste não segura a trava: pelo despachante ele é uma janela secundária.
    ASSERT_FALSE(aplicacao::janela_principal());
    aplicacao::Aplicacao app;
    // The arguments are valid on purpose: the null answer then means an accepted call that wrote
    // nothing, not an argument error.
    auto r = chamar(app, "guardar_sessoes", Json::parse(R"({"sessoes":[["c","/z","",null,null]]})"));
    EXPECT_EQ(r.tipo, plataforma::Resposta::Tipo::json);
    EXPECT_EQ(r.conteudo, "null");
    EXPECT_EQ(ler_tudo(arquivo()), antes);
    auto lidas = chamar(app, "sessoes_para_retomar", Json::object());
    // The file still holds the session `/a`, so the empty list comes from the role of the window
    // and not from a lack of content.
    EXPECT_EQ(lidas.conteudo, "[]");
}

TEST_F(Retomar, NadaSeGravaDepoisDeEncerrando) {
    ASSERT_TRUE(aplicacao::guardar_sessoes({sessao("principal", "/a", "")}, true));
    const std::string antes = ler_tudo(arquivo());
    {
        // The guard holds the lock while it exists. The block ends it before the next save, which
        // needs the same lock.
        aplicacao::GuardaEncerrando g;
        g.definir(true);
    }
    // Success again with nothing written, neither to the file nor to the list in memory.
    EXPECT_TRUE(aplicacao::guardar_sessoes({sessao("principal", "/depois", "")}, true));
    EXPECT_EQ(ler_tudo(arquivo()), antes);
    EXPECT_EQ(ultimas_sessoes().copiar().at(0).pasta, "/a");
    {
        aplicacao::GuardaEncerrando g;
        // Clearing the flag lets saves through again, which the last two lines confirm. It is
        // shared by the whole process, so leaving it set would silence the saves of later tests.
        g.definir(false);
    }
    EXPECT_TRUE(aplicacao::guardar_sessoes({sessao("principal", "/depois", "")}, true));
    EXPECT_EQ(ler_retomada(ler_tudo(arquivo()))->sessoes.at(0).pasta, "/depois");
}

TEST_F(Retomar, MarcarEncerrandoEsperaAGravacaoEmAndamento) {
    // Segura a guarda como uma gravação faria; marcar_encerrando só volta depois de soltar.
    auto guarda = std::make_unique<aplicacao::GuardaEncerrando>();
    // Atomic because the other thread writes it while this one reads it before the join.
    std::atomic<bool> marcou{false};
    std::atomic<pid_t> tid{0};
    std::thread t([&] {
        // Published before the call that blocks, since this id is how the test knows which thread
        // to watch.
        tid = ::gettid();
        aplicacao::marcar_encerrando();
        marcou = true;
    });
    // marcar_encerrando parou na trava que o teste segura.
    EXPECT_TRUE(teste::esperar_thread_parada(tid));
    // The thread is already stopped at the lock, so false here means it is waiting, not that it
    // has yet to start.
    EXPECT_FALSE(marcou.load());
    // Must come before the join: the thread can only finish once the lock is free, and joining
    // first would wait forever.
    guarda.reset();
    t.join();
    EXPECT_TRUE(marcou.load());
    aplicacao::GuardaEncerrando g;
    EXPECT_TRUE(g.encerrando());
    // Restores the shared flag, as otherwise later tests in this process would have their saves
    // skipped.
    g.definir(false);
}

TEST_F(Retomar, ArgumentoRuimDoComandoNaoGravaNada) {
    aplicacao::Aplicacao app;
    struct Caso {
        const char* args;
        const char* erro;
    };
    // Each message has the command and the argument in front, followed by the same reason the
    // session reader gives on its own. A missing argument has a text of its own. The errors come
    // back even from a secondary window, where valid arguments get null.
    const Caso casos[] = {
        {R"({})", "comando guardar_sessoes: falta o argumento `sessoes`"},
        {R"({"sessoes":{}})", "comando guardar_sessoes: argumento `sessoes` inválido: invalid type: map, expected a sequence"},
        {R"({"sessoes":[["c","p","s",null]]})",
         "comando guardar_sessoes: argumento `sessoes` inválido: invalid length 4, expected struct SessaoRetomar with 7 elements"},
        {R"({"sessoes":[["c","p","s",null,null,false,null,1]]})",
         "comando guardar_sessoes: argumento `sessoes` inválido: invalid length 8, expected fewer elements in array"},
        {R"({"sessoes":[3]})",
         "comando guardar_sessoes: argumento `sessoes` inválido: invalid type: integer `3`, expected struct SessaoRetomar"},
    };
    for (const auto& c : casos) {
        auto r = chamar(app, "guardar_sessoes", Json::parse(c.args));
        EXPECT_EQ(r.tipo, plataforma::Resposta::Tipo::erro) << c.args;
        EXPECT_EQ(r.conteudo, c.erro) << c.args;
    }
    // None of the refused calls may have created the file, not even with an empty list.
    EXPECT_FALSE(fs::exists(arquivo()));
}

TEST_F(Retomar, CaminhoPeloInterruptor) {
    ::setenv("UVO_P3_RETOMAR", "", 1);
    // A variable set to an empty text counts as not set, so the default path is used.
    EXPECT_EQ(*caminho_do_retomar(), arquivo());
    fs::path proprio = casa.raiz() / "outro" / "lugar" / "sessoes";
    ::setenv("UVO_P3_RETOMAR", proprio.c_str(), 1);
    EXPECT_EQ(*caminho_do_retomar(), proprio);
    // The last extension is replaced by `.json.tmp`, or added when there is none: `sessoes` gives
    // `sessoes.json.tmp`, and `retomar.json` gives `retomar.json.tmp`.
    EXPECT_EQ(temporario_do_retomar(proprio), casa.raiz() / "outro" / "lugar" / "sessoes.json.tmp");
    EXPECT_EQ(temporario_do_retomar("/x/retomar.json"), fs::path("/x/retomar.json.tmp"));
    // The folders `outro/lugar` were not created by the test, so the save has to create them
    // before writing.
    ASSERT_TRUE(aplicacao::guardar_sessoes({sessao("c", "/p", "")}, true));
    EXPECT_EQ(ler_retomada(ler_tudo(proprio))->sessoes.size(), 1u);
    EXPECT_FALSE(fs::exists(arquivo()));

    // Arquivo ausente no caminho do interruptor: lista vazia.
    ::setenv("UVO_P3_RETOMAR", (casa.raiz() / "nao-existe.json").c_str(), 1);
    EXPECT_TRUE(sessoes_para_retomar(true).empty());
    // Pasta no lugar do arquivo: vai para o lado como estava, e a gravação segue.
    fs::create_directories(casa.raiz() / "pasta.json" / "dentro");
    ::setenv("UVO_P3_RETOMAR", (casa.raiz() / "pasta.json").c_str(), 1);
    // An empty list is enough here: what matters is that a folder occupying the path does not make
    // the save fail.
    auto r = aplicacao::guardar_sessoes({}, true);
    ASSERT_TRUE(r) << r.error();
    // The folder was moved whole, with its content, and a regular file now has its name. No
    // temporary file is left either.
    EXPECT_TRUE(fs::is_directory(casa.raiz() / "pasta.json.ilegivel" / "dentro"));
    EXPECT_TRUE(fs::is_regular_file(casa.raiz() / "pasta.json"));
    EXPECT_FALSE(fs::exists(casa.raiz() / "pasta.json.tmp"));
}
