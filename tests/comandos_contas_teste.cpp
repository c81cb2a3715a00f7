// Os comandos das contas e da confiança chamados pelo nome, com argumentos JSON, pelo despachante.
#include <gtest/gtest.h>
#include <stdlib.h>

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

const fs::path kFalso = fs::path(UVO_BINARIOS) / "tests" / "falso-claude";

class ComandosContas : public ::testing::Test {
protected:
    teste::CasaTemporaria casa;
    Aplicacao app;

    void SetUp() override { ::setenv("UVO_P3_CLAUDE", kFalso.c_str(), 1); }

    Resposta chamar(const std::string& nome, Json args) { return teste::chamar_comando(app, nome, std::move(args)); }
    static std::string json(const Resposta& r) { return teste::json_da_resposta(r); }
    static std::string erro(const Resposta& r) { return teste::erro_da_resposta(r); }
};

}  // namespace

TEST_F(ComandosContas, AdicionarRemoverEDetalhes) {
    EXPECT_EQ(json(chamar("adicionar_conta", {{"nome", " Cliente-X "}})), R"(["principal","cliente-x"])");
    EXPECT_EQ(erro(chamar("adicionar_conta", {{"nome", "-x"}})), "use letras minúsculas, números e hífen (ex.: trabalho, cliente-x)");
    EXPECT_EQ(erro(chamar("adicionar_conta", {{"nome", "PRINCIPAL"}})), "já existe uma conta chamada principal");
    const std::string detalhe = json(chamar("contas_detalhe", {{"ignorada", 1}}));
    EXPECT_EQ(detalhe, R"([{"nome":"principal","pasta":")" + (casa.casa() / ".claude").string() +
                           R"(","logada":false,"email":null,"organizacao":null,"plano":null,"removivel":false,"remotoVisto":false},)"
                           R"({"nome":"cliente-x","pasta":")" + (casa.casa() / ".claude-contas/cliente-x").string() +
                           R"(","logada":false,"email":null,"organizacao":null,"plano":null,"removivel":true,"remotoVisto":false}])");
    EXPECT_EQ(erro(chamar("remover_conta", {{"nome", "principal"}})), "esta conta não pode ser removida");
    EXPECT_EQ(json(chamar("remover_conta", {{"nome", "cliente-x"}})), R"(["principal"])");
}

TEST_F(ComandosContas, ArgumentosRuinsNaoRodamNada) {
    for (auto nome : {"adicionar_conta", "remover_conta", "conta_sair"}) {
        EXPECT_NE(erro(chamar(nome, Json::object())).find("nome"), std::string::npos) << nome;
        EXPECT_NE(erro(chamar(nome, {{"nome", 5}})).find("nome"), std::string::npos) << nome;
        EXPECT_NE(erro(chamar(nome, {{"nome", nullptr}})).find("nome"), std::string::npos) << nome;
    }
    EXPECT_NE(erro(chamar("confiar_na_pasta", {{"conta", 1}, {"cwd", "/"}})).find("conta"), std::string::npos);
    EXPECT_NE(erro(chamar("confianca_da_pasta", {{"conta", nullptr}})).find("cwd"), std::string::npos);
    EXPECT_NE(erro(chamar("uso_contas", {{"contas", "principal"}})).find("contas"), std::string::npos);
    EXPECT_NE(erro(chamar("uso_contas", {{"contas", {"a", 1}}})).find("contas"), std::string::npos);
    EXPECT_FALSE(fs::exists(casa.casa() / ".claude-contas"));
}

TEST_F(ComandosContas, ConfiarEConfianca) {
    fs::create_directories(casa.raiz() / "p/Proj/sub");
    fs::create_directories(casa.raiz() / "p/Project");
    const std::string proj = (casa.raiz() / "p/Proj").string();
    EXPECT_EQ(json(chamar("confianca_da_pasta", {{"cwd", proj}})), "false");
    EXPECT_EQ(json(chamar("confiar_na_pasta", {{"conta", nullptr}, {"cwd", proj + "/"}})), "null");
    EXPECT_EQ(json(chamar("confianca_da_pasta", {{"conta", "principal"}, {"cwd", proj + "/sub"}})), "true");
    EXPECT_EQ(json(chamar("confianca_da_pasta", {{"conta", ""}, {"cwd", (casa.raiz() / "p/Project").string()}})), "false");
    EXPECT_EQ(erro(chamar("confiar_na_pasta", {{"conta", "fantasma"}, {"cwd", proj}})), "a conta fantasma não existe");
    EXPECT_EQ(erro(chamar("confiar_na_pasta", {{"cwd", proj + "/nada"}})), "a pasta não existe: " + proj + "/nada");
}

// A consulta diz por que a sessão não abriria, em vez de a página perguntar se a pessoa confia: a
// conta que não existe (antes da pasta), a pasta que não existe e o arquivo. (A pasta em que a
// pessoa não entra: nos testes da confiança, na thread que perde o privilégio de root.)
TEST_F(ComandosContas, ConsultaDizPorQueNaoAbriria) {
    const fs::path p = casa.raiz() / "p";
    fs::create_directories(p);
    teste::gravar(p / "arquivo.txt", "x");
    struct Caso {
        Json conta;
        std::string cwd;
        std::string esperado;
    };
    const Caso casos[] = {
        {"fantasma", (p / "nada").string(), "a conta fantasma não existe"},
        {"fantasma", p.string(), "a conta fantasma não existe"},
        {nullptr, (p / "nada").string(), "a pasta não existe: " + (p / "nada").string()},
        {"principal", (p / "arquivo.txt").string(), "não é uma pasta: " + (p / "arquivo.txt").string()},
    };
    for (const auto& c : casos)
        EXPECT_EQ(erro(chamar("confianca_da_pasta", {{"conta", c.conta}, {"cwd", c.cwd}})), c.esperado) << c.cwd;
    EXPECT_EQ(json(chamar("confianca_da_pasta", {{"cwd", p.string()}})), "false");
}

TEST_F(ComandosContas, SairEUsoComOFalsoClaude) {
    fs::create_directories(casa.casa() / ".claude-contas/trabalho");
    teste::gravar(casa.casa() / ".claude-contas/trabalho/.credentials.json", "{}");
    teste::gravar(casa.casa() / ".claude-contas/trabalho/falso-claude.json", R"({"uso":"sem_limites"})");
    teste::gravar(casa.casa() / ".claude/.credentials.json", "{}");
    EXPECT_EQ(json(chamar("uso_contas", {{"contas", nullptr}})),
              R"([{"conta":"principal","limites":{"five_hour":{"resets_at":1760000000,"utilization":42},)"
              R"("seven_day":{"resets_at":1760500000,"utilization":7.5}},"erro":null},)"
              R"({"conta":"trabalho","limites":null,"erro":null}])");
    EXPECT_EQ(json(chamar("uso_contas", {{"contas", Json::array()}})), "[]");
    EXPECT_EQ(json(chamar("conta_sair", {{"nome", "trabalho"}})), "null");
    EXPECT_FALSE(fs::exists(casa.casa() / ".claude-contas/trabalho/.credentials.json"));
    EXPECT_EQ(erro(chamar("conta_sair", {{"nome", "Trabalho"}})), "a conta Trabalho não existe");
    EXPECT_EQ(json(chamar("uso_contas", Json::object())),
              R"([{"conta":"principal","limites":{"five_hour":{"resets_at":1760000000,"utilization":42},)"
              R"("seven_day":{"resets_at":1760500000,"utilization":7.5}},"erro":null},)"
              R"({"conta":"trabalho","limites":null,"erro":"sem login"}])");
}

// Os claude que o programa roda fora das abas (a sonda de uso, o logout) também reescreveriam o
// .claude.json da conta: o que não se lê tem a cópia igual ao lado antes; sem como guardá-la (o
// temporário dela é uma pasta), esse claude não roda, e a conta diz por quê; um link no lugar do
// temporário não o impede.
TEST_F(ComandosContas, ClaudeJsonRuimCopiadoAntesDaSondaEDoLogout) {
    const fs::path conta = casa.casa() / ".claude-contas/trabalho";
    const std::string bytes = "{\"oauthAccount\": {\"emailAddress\": \"a\xFF@x\"}}";
    teste::gravar(conta / ".claude.json", bytes);
    teste::gravar(conta / ".credentials.json", "{}");
    teste::gravar(conta / "falso-claude.json", R"({"uso":"sem_limites"})");
    fs::create_directories(conta / ".claude.json.ilegivel.tmp");
    const std::string motivo = (conta / ".claude.json").string() +
                               " não se lê (caractere Unicode inválido na linha 1, coluna 40) e não deu para guardar uma "
                               "cópia (é uma pasta (os error 21)): o claude desta conta não abre, para não gravar por cima";
    EXPECT_EQ(json(chamar("uso_contas", {{"contas", {"trabalho"}}})),
              R"([{"conta":"trabalho","limites":null,"erro":)" + escrever_compacto(Json(motivo)) + "}]");
    EXPECT_EQ(erro(chamar("conta_sair", {{"nome", "trabalho"}})), motivo);
    EXPECT_TRUE(fs::exists(conta / ".credentials.json"));

    // Sem a pasta, um link deixado no nome do temporário não impede a cópia nem é seguido: a sonda roda.
    fs::remove(conta / ".claude.json.ilegivel.tmp");
    teste::gravar(casa.raiz() / "alvo-do-link", "da pessoa");
    fs::create_symlink(casa.raiz() / "alvo-do-link", conta / ".claude.json.ilegivel.tmp");
    EXPECT_EQ(json(chamar("uso_contas", {{"contas", {"trabalho"}}})), R"([{"conta":"trabalho","limites":null,"erro":null}])");
    EXPECT_EQ(teste::ler_tudo(conta / ".claude.json.ilegivel"), bytes);
    EXPECT_EQ(teste::ler_tudo(casa.raiz() / "alvo-do-link"), "da pessoa");
    EXPECT_FALSE(fs::exists(fs::symlink_status(conta / ".claude.json.ilegivel.tmp")));
    EXPECT_EQ(json(chamar("conta_sair", {{"nome", "trabalho"}})), "null");
    EXPECT_EQ(teste::ler_tudo(conta / ".claude.json"), bytes);
}

// Uma falha de verdade do sistema ao criar a pasta de uma conta ou a das removidas (um arquivo comum
// onde a pasta devia estar): a resposta que a página mostra traz o motivo em português, com o número.
TEST_F(ComandosContas, FalhaDoSistemaRespondeOMotivoEmPortugues) {
    const fs::path contas = casa.casa() / ".claude-contas";
    teste::gravar(contas, "não é pasta");
    EXPECT_EQ(erro(chamar("adicionar_conta", {{"nome", "nova"}})), "não é uma pasta (os error 20)");

    fs::remove(contas);
    EXPECT_EQ(json(chamar("adicionar_conta", {{"nome", "existente"}})), R"(["principal","existente"])");
    teste::gravar(contas / ".removidas", "não é pasta");
    EXPECT_EQ(erro(chamar("remover_conta", {{"nome", "existente"}})), "não é uma pasta (os error 20)");
    EXPECT_TRUE(fs::is_directory(contas / "existente"));
}
