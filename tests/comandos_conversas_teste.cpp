// Os comandos das conversas chamados pelo nome, com argumentos JSON, pelo despachante de verdade.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "apoio/casa_temporaria.hpp"
#include "lib/aplicacao/despachante.hpp"
#include "apoio/chamar_comando.hpp"

namespace fs = std::filesystem;
using namespace uvo;
using namespace uvo::aplicacao;
using plataforma::Chamada;
using plataforma::Resposta;

namespace {

// Runs the conversation commands by name against transcripts written in a temporary home. A test
// saves a JSONL file, passes its path as `transcript`, and compares the reply as text, so key
// order and null fields count too. The tests cover a good transcript, one outside the accounts'
// folders or missing, and arguments of the wrong type. json and erro turn a reply into the text
// compared, according to the outcome expected.
class ComandosConversas : public ::testing::Test {
protected:
    teste::CasaTemporaria casa;
    Aplicacao app;

    fs::path principal() const { return casa.casa() / ".claude/projects"; }

    Resposta chamar(const std::string& nome, Json args) { return teste::chamar_comando(app, nome, std::move(args)); }
    static std::string json(const Resposta& r) { return teste::json_da_resposta(r); }
    static std::string erro(const Resposta& r) { return teste::erro_da_resposta(r); }
};

// One record per line, chosen so that each command has something to find: the request with a link
// feeds the artefacts, the Read call and its result (joined by id "r") the files, the api-request
// the cache, the enqueue the queue, and the custom-title the title.
const char* kConversa =
    R"({"type":"user","cwd":"/home/ana/proj","gitBranch":"main","timestamp":"2025-01-01T10:00:00Z","uuid":"u1","message":{"content":"oi https://vastel.com.br/artifacts/painel"}})"
    "\n"
    R"({"type":"assistant","timestamp":"2025-01-01T10:00:01Z","message":{"content":[{"type":"tool_use","id":"r","name":"Read","input":{"file_path":"/home/ana/proj/a.txt"}}]}})"
    "\n"
    R"({"type":"user","timestamp":"2025-01-01T10:00:02Z","message":{"content":[{"type":"tool_result","tool_use_id":"r","content":"conteúdo"}]}})"
    "\n"
    R"({"type":"api-request","querySource":"repl_main_thread","timestamp":"2025-01-01T10:00:03Z"})"
    "\n"
    R"({"type":"queue-operation","operation":"enqueue","timestamp":"2025-01-01T10:00:04Z","content":"depois"})"
    "\n"
    R"({"type":"custom-title","customTitle":"Conversa de teste"})"
    "\n";

}  // namespace

TEST_F(ComandosConversas, CadaComandoPeloNome) {
    const fs::path t = principal() / "-home-ana-proj/s1.jsonl";
    teste::gravar(t, kConversa);
    const Json arg = {{"transcript", t.string()}};

    const std::string leitura = json(chamar("ler_conversa", arg));
    // `fim` is the byte position where the reading stopped, here the size of the file.
    EXPECT_TRUE(leitura.starts_with(R"({"fim":)" + std::to_string(fs::file_size(t)) + R"(,"cortada":false,"itens":[{"hora":"2025-01-01T10:00:00Z","imagens":0,"pai":null,"texto":"oi https://vastel.com.br/artifacts/painel","tipo":"pedido","uuid":"u1"},)"))
        << leitura;
    EXPECT_TRUE(leitura.ends_with(R"(],"mais":false,"recomecou":false,"ausente":false})")) << leitura;
    // Passing `fim` back as `desde` continues from there: with nothing appended, the items are
    // empty and `fim` stays the same.
    EXPECT_EQ(json(chamar("ler_conversa", {{"transcript", t.string()}, {"desde", fs::file_size(t)}})),
              R"({"fim":)" + std::to_string(fs::file_size(t)) + R"(,"cortada":false,"itens":[],"mais":false,"recomecou":false,"ausente":false})");
    EXPECT_EQ(json(chamar("ler_conversa", {{"transcript", t.string()}, {"desde", nullptr}})), leitura);
    // A janela pedida pela página: a mesma leitura, com `inicio` no fim.
    EXPECT_EQ(json(chamar("ler_conversa", {{"transcript", t.string()}, {"janela", 4194304}, {"ate", nullptr}})),
              leitura.substr(0, leitura.size() - 1) + R"(,"inicio":0})");

    EXPECT_EQ(json(chamar("titulo_da_conversa", arg)), R"("Conversa de teste")");
    EXPECT_EQ(json(chamar("fila_da_conversa", arg)), R"([{"texto":"depois","imagens":0,"hora":"2025-01-01T10:00:04Z"}])");
    // 1735725603000 is 2025-01-01T10:00:03Z in milliseconds, the time of the api-request record,
    // not that of the later enqueue.
    EXPECT_EQ(json(chamar("cache_da_sessao", arg)), R"({"desdeMs":1735725603000,"ttlS":300})");
    // The time is 10:00:02, from the tool's result, and not 10:00:01, when the tool was called.
    EXPECT_EQ(json(chamar("arquivos_da_conversa", arg)), R"([{"caminho":"/home/ana/proj/a.txt","como":"lido","hora":"2025-01-01T10:00:02Z"}])");
    // The slug is the last part of the link in the request. A link that is merely mentioned brings
    // no title or version, hence "" and 0.
    EXPECT_EQ(json(chamar("artefatos_da_conversa", arg)),
              R"([{"slug":"painel","titulo":"","versao":0,"como":"citado","hora":"2025-01-01T10:00:00Z"}])");
    const std::string h = json(chamar("historico", Json::object()));
    // `alteradaMs` changes from run to run, so the reply is checked up to that value and again
    // after it.
    EXPECT_TRUE(h.starts_with(R"({"conversas":[{"conta":"principal","sessao":"s1","pasta":"/home/ana/proj","titulo":"Conversa de teste","ultimoPedido":"oi https://vastel.com.br/artifacts/painel","ramo":"main","alteradaMs":)"))
        << h;
    EXPECT_TRUE(h.ends_with(R"(,"tamanho":)" + std::to_string(fs::file_size(t)) + R"(,"transcript":)" + escrever_compacto(Json(t.string())) +
                            R"(}],"foraDoLimite":0})"))
        << h;

    fs::create_directories(casa.casa() / ".claude-contas/trabalho");
    // The copy keeps the project folder and the file name under the other account. The test
    // creates just the account's folder; the command makes the rest of the path.
    const fs::path destino = casa.casa() / ".claude-contas/trabalho/projects/-home-ana-proj/s1.jsonl";
    EXPECT_EQ(json(chamar("copiar_conversa", {{"transcript", t.string()}, {"conta", "trabalho"}})), Json(destino.string()).dump());
    EXPECT_EQ(teste::ler_tudo(destino), kConversa);
}

TEST_F(ComandosConversas, FalhasRespondemOVazioDeCadaUm) {
    // The content is the same good transcript, so what fails here is the location alone.
    const Json fora = {{"transcript", (casa.raiz() / "fora.jsonl").string()}};
    teste::gravar(casa.raiz() / "fora.jsonl", kConversa);
    EXPECT_EQ(erro(chamar("ler_conversa", fora)), "transcript fora das pastas das contas");
    // From here to the artefacts the refusal becomes the command's own empty value, null or [],
    // while reading and copying report the error.
    EXPECT_EQ(json(chamar("titulo_da_conversa", fora)), "null");
    EXPECT_EQ(json(chamar("fila_da_conversa", fora)), "[]");
    EXPECT_EQ(json(chamar("cache_da_sessao", fora)), "null");
    EXPECT_EQ(json(chamar("arquivos_da_conversa", fora)), "[]");
    EXPECT_EQ(json(chamar("artefatos_da_conversa", fora)), "[]");
    EXPECT_EQ(erro(chamar("copiar_conversa", {{"transcript", (casa.raiz() / "fora.jsonl").string()}, {"conta", "principal"}})),
              "transcript fora das pastas das contas");
    // A file missing inside an account's folder is not an error: `ausente` is true and `fim` is 0.
    EXPECT_EQ(json(chamar("ler_conversa", {{"transcript", (principal() / "nada.jsonl").string()}})),
              R"({"fim":0,"cortada":false,"itens":[],"mais":false,"recomecou":false,"ausente":true})");
    EXPECT_EQ(json(chamar("historico", Json::object())), R"({"conversas":[],"foraDoLimite":0})");
}

TEST_F(ComandosConversas, ArgumentosRuinsNaoRodamNada) {
    for (auto nome : {"ler_conversa", "titulo_da_conversa", "fila_da_conversa", "cache_da_sessao", "arquivos_da_conversa",
                      "artefatos_da_conversa", "copiar_conversa"}) {
        EXPECT_NE(erro(chamar(nome, Json::object())).find("transcript"), std::string::npos) << nome;
        EXPECT_NE(erro(chamar(nome, {{"transcript", 5}})).find("transcript"), std::string::npos) << nome;
    }
    // Nine calls: three keys, each with a negative number, a fraction and a number written as
    // text. The path is outside the accounts too, but that refusal mentions none of these keys, so
    // finding the key shows that the arguments are checked first.
    for (const char* chave : {"desde", "janela", "ate"})
        for (const Json& v : {Json(-1), Json(1.5), Json("3")})
            EXPECT_NE(erro(chamar("ler_conversa", {{"transcript", "/x.jsonl"}, {chave, v}})).find(chave), std::string::npos)
                << chave << " " << v;
    EXPECT_NE(erro(chamar("copiar_conversa", {{"transcript", "/x.jsonl"}})).find("conta"), std::string::npos);
    EXPECT_NE(erro(chamar("copiar_conversa", {{"transcript", "/x.jsonl"}, {"conta", nullptr}})).find("conta"), std::string::npos);
}
