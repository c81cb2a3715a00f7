// O claude rodado para uma conta fora das abas, contra o falso claude: sonda de uso (`get_usage`)
// e saída da conta (`auth logout`).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "apoio/casa_temporaria.hpp"
#include "apoio/esperas.hpp"
#include "comum/json.hpp"
#include "comum/texto.hpp"
#include "lib/contas/contas.hpp"

namespace fs = std::filesystem;
using namespace uvo;
using namespace uvo::contas;
using namespace std::chrono_literals;
using teste::gravar;
using teste::ler_tudo;

namespace {

const fs::path kFalso = fs::path(UVO_BINARIOS) / "tests" / "falso-claude";

// Prazos curtos: a sonda espera 2 s pela resposta e o vigia mata 300 ms depois.
const PrazosDoUso kRapido{2000ms, 20ms, 15};

class ClaudeDaConta : public ::testing::Test {
protected:
    teste::CasaTemporaria casa;
    std::optional<std::string> path_antes;

    void SetUp() override {
        if (const char* p = std::getenv("PATH")) path_antes = p;
        ::setenv("UVO_P3_CLAUDE", kFalso.c_str(), 1);
        ::setenv("FALSO_CLAUDE_DESPEJO", despejo().c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("FALSO_CLAUDE_DESPEJO");
        for (auto n : {"CLAUDE_CONFIG_DIR", "claude_code_x", "ANTHROPIC_API_KEY", "OTEL_RESOURCE_ATTRIBUTES", "CLAUD", "ANTHROPIC",
                       "OTEL_RESOURCE_ATTRIBUTES_X", "UVO_TESTE_FICA"})
            ::unsetenv(n);
        if (path_antes) ::setenv("PATH", path_antes->c_str(), 1);
    }

    fs::path despejo() const { return casa.raiz() / "despejo.jsonl"; }
    std::vector<Json> despejos() const {
        std::vector<Json> v;
        std::string tudo = ler_tudo(despejo());
        std::size_t i = 0;
        while (i < tudo.size()) {
            auto nl = tudo.find('\n', i);
            auto j = ler_json(std::string_view(tudo).substr(i, nl - i));
            EXPECT_TRUE(j);
            if (j) v.push_back(*j);
            i = nl + 1;
        }
        return v;
    }
    // Conta com login e o comportamento do falso para ela.
    void conta(const std::string& nome, const Json& controle, bool logada = true) {
        fs::path pasta = nome == "principal" ? casa.casa() / ".claude" : casa.casa() / ".claude-contas" / nome;
        fs::create_directories(pasta);
        if (logada) gravar(pasta / ".credentials.json", "{}");
        if (!controle.is_null()) gravar(pasta / "falso-claude.json", controle.dump());
    }
    std::string registro() const { return ler_tudo(casa.registro()); }
    static bool vivo(int pid) {
        std::string estado = ler_tudo("/proc/" + std::to_string(pid) + "/stat");
        return !estado.empty() && estado.find(") Z") == std::string::npos;
    }
};

const Json kLimitesDoFalso = ler_json(
    R"({"five_hour":{"resets_at":1760000000,"utilization":42},"seven_day":{"resets_at":1760500000,"utilization":7.5}})").value();

}  // namespace

TEST_F(ClaudeDaConta, UsoDeTodasAsContasNaOrdem) {
    conta("principal", nullptr);
    conta("semlogin", nullptr, false);
    conta("trabalho", {{"uso", "sem_limites"}});
    conta("nulos", {{"uso", "limites_nulos"}});
    auto r = uso_contas(std::nullopt, kRapido);
    ASSERT_EQ(r.size(), 4u);
    std::string json;
    for (auto& u : r) json += escrever_compacto(para_json(u)) + "\n";
    EXPECT_EQ(json,
              "{\"conta\":\"principal\",\"limites\":" + escrever_compacto(kLimitesDoFalso) +
                  ",\"erro\":null}\n"
                  "{\"conta\":\"nulos\",\"limites\":null,\"erro\":null}\n"
                  "{\"conta\":\"semlogin\",\"limites\":null,\"erro\":\"sem login\"}\n"
                  "{\"conta\":\"trabalho\",\"limites\":null,\"erro\":null}\n");
    const std::string log = registro();
    EXPECT_TRUE(std::regex_search(log, std::regex(" uso: principal lido em [0-9]+ ms\n"))) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(" uso: trabalho lido em [0-9]+ ms \\(sem limite de plano\\)\n"))) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(" uso: semlogin sem leitura em [0-9]+ ms: sem login\n"))) << log;
    // Três claude rodaram (a conta sem login não).
    EXPECT_EQ(despejos().size(), 3u);
}

TEST_F(ClaudeDaConta, ArquivoSemHooksDe27Bytes) {
    fs::create_directories(casa.trabalho());
    fs::permissions(casa.trabalho(), fs::perms::owner_all);
    gravar(casa.trabalho() / "uso-sem-hooks.json", std::string(100, 'x'));
    auto r = uso_contas(std::vector<std::string>{}, kRapido);
    EXPECT_TRUE(r.empty());
    const std::string conteudo = ler_tudo(casa.trabalho() / "uso-sem-hooks.json");
    EXPECT_EQ(conteudo, R"({ "disableAllHooks": true })");
    EXPECT_EQ(conteudo.size(), 27u);
    EXPECT_FALSE(fs::exists(despejo()));
    // Gravado por tmp + rename: nenhum tmp fica para trás.
    for (auto& e : fs::directory_iterator(casa.trabalho())) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

TEST_F(ClaudeDaConta, ContasDadasFiltradasNaOrdemDada) {
    conta("principal", nullptr);
    conta("b", {{"uso", "sem_limites"}});
    auto r = uso_contas(std::vector<std::string>{"b", "nao-existe", "principal", "b", "B"}, kRapido);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].conta, "b");
    EXPECT_EQ(r[1].conta, "principal");
    EXPECT_EQ(r[2].conta, "b");
    EXPECT_EQ(r[1].limites, kLimitesDoFalso);
    EXPECT_TRUE(uso_contas(std::vector<std::string>{"nao-existe"}, kRapido).empty());
}

TEST_F(ClaudeDaConta, FalhasDaTroca) {
    struct Caso {
        Json controle;
        std::string erro;
    };
    std::string longo;
    for (int i = 0; i < 200; ++i) longo += (i % 3 == 0) ? "ç" : "x";
    const Caso casos[] = {
        {{{"uso", "erro_longo"}}, longo},
        {{{"uso", "recusa"}}, "o claude recusou o pedido de uso"},
        {{{"uso", "lixo"}}, "o claude não respondeu o uso"},
        {{{"uso", "sair"}}, "o claude não respondeu o uso"},
    };
    for (const auto& c : casos) {
        conta("principal", c.controle);
        const auto inicio = std::chrono::steady_clock::now();
        auto r = uso_contas(std::vector<std::string>{"principal"}, PrazosDoUso{20000ms, 20ms, 15});
        ASSERT_EQ(r.size(), 1u);
        ASSERT_TRUE(r[0].erro) << c.controle;
        EXPECT_EQ(*r[0].erro, c.erro) << c.controle;
        EXPECT_EQ(r[0].limites, std::nullopt);
        // Nenhum desses casos espera o prazo da resposta: a saída acabou ou parou de valer.
        EXPECT_LT(std::chrono::steady_clock::now() - inicio, 10s) << c.controle;
    }
    EXPECT_EQ(contar_caracteres(longo), 200u);
}

TEST_F(ClaudeDaConta, PenduradoAteOPrazoEMorto) {
    conta("principal", {{"uso", "pendurar"}});
    // O prazo folga o bastante para o falso começar e despejar o pid mesmo numa máquina ocupada.
    auto r = uso_contas(std::nullopt, PrazosDoUso{3000ms, 20ms, 15});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].erro, "o claude não respondeu o uso");
    auto d = despejos();
    ASSERT_EQ(d.size(), 1u);
    const int pid = d[0]["pid"].get<int>();
    EXPECT_TRUE(teste::esperar_ate([&] { return !vivo(pid); }));
    EXPECT_TRUE(std::regex_search(registro(), std::regex(" uso: principal sem leitura em [0-9]+ ms: o claude não respondeu o uso\n")));
}

TEST_F(ClaudeDaConta, DepoisDeResponderOVigiaDaOPrazoEMata) {
    conta("principal", {{"uso", "limites"}, {"ficar", true}});
    auto r = uso_contas(std::nullopt, PrazosDoUso{5000ms, 100ms, 10});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].limites, kLimitesDoFalso);
    const int pid = despejos().at(0)["pid"].get<int>();
    // Logo depois da resposta o claude ainda corre (não é morto na hora)...
    EXPECT_TRUE(vivo(pid));
    // ...e o vigia o mata depois de 10 × 100 ms.
    EXPECT_TRUE(teste::esperar_ate([&] { return !vivo(pid); }));
}

TEST_F(ClaudeDaConta, EncerrarAsSondasMataOClaudeEJuntaLeitoraEVigia) {
    // O claude responde e fica; a vigia só o mataria depois de 30 s. Encerrar as sondas o mata já e
    // junta as duas threads da troca; uma troca depois disso segue normal, e suas threads são
    // juntadas quando acabam.
    encerrar_sondas_de_uso();
    conta("principal", {{"uso", "limites"}, {"ficar", true}});
    auto r = uso_contas(std::nullopt, PrazosDoUso{5000ms, 100ms, 300});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].limites, kLimitesDoFalso);
    const int pid = despejos().at(0)["pid"].get<int>();
    EXPECT_TRUE(vivo(pid));
    EXPECT_EQ(sondas_de_uso_guardadas(), 2u);
    encerrar_sondas_de_uso();
    EXPECT_EQ(sondas_de_uso_guardadas(), 0u);
    EXPECT_TRUE(teste::esperar_ate([&] { return !vivo(pid); }));

    conta("principal", {{"uso", "sem_limites"}});
    auto de_novo = uso_contas(std::nullopt, kRapido);
    ASSERT_EQ(de_novo.size(), 1u);
    EXPECT_EQ(de_novo[0].erro, std::nullopt);
    EXPECT_TRUE(teste::esperar_ate([&] { return sondas_de_uso_guardadas() == 0; }));
}

TEST_F(ClaudeDaConta, AmbienteArgumentosEPastaDaSonda) {
    conta("principal", nullptr);
    conta("trabalho", nullptr);
    ::setenv("CLAUDE_CONFIG_DIR", "/herdado", 1);
    ::setenv("claude_code_x", "1", 1);
    ::setenv("ANTHROPIC_API_KEY", "segredo", 1);
    ::setenv("OTEL_RESOURCE_ATTRIBUTES", "a=b", 1);
    ::setenv("CLAUD", "fica", 1);
    ::setenv("ANTHROPIC", "fica", 1);
    ::setenv("OTEL_RESOURCE_ATTRIBUTES_X", "fica", 1);
    ::setenv("UVO_TESTE_FICA", "fica", 1);
    auto r = uso_contas(std::nullopt, kRapido);
    ASSERT_EQ(r.size(), 2u);
    auto d = despejos();
    ASSERT_EQ(d.size(), 2u);
    for (auto& x : d) {
        const auto& amb = x["ambiente"];
        const bool principal = !amb.contains("CLAUDE_CONFIG_DIR");
        if (!principal) {
            EXPECT_EQ(amb["CLAUDE_CONFIG_DIR"], (casa.casa() / ".claude-contas" / "trabalho").string());
        }
        for (auto n : {"claude_code_x", "ANTHROPIC_API_KEY", "OTEL_RESOURCE_ATTRIBUTES"}) EXPECT_FALSE(amb.contains(n)) << n;
        for (auto n : {"CLAUD", "ANTHROPIC", "OTEL_RESOURCE_ATTRIBUTES_X", "UVO_TESTE_FICA"}) EXPECT_EQ(amb[n], "fica") << n;
        EXPECT_EQ(x["args"], Json({"-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
                                   "--strict-mcp-config", "--settings", (casa.trabalho() / "uso-sem-hooks.json").string()}));
        EXPECT_EQ(x["pasta"], casa.trabalho().string());
        EXPECT_EQ(x["entrada"], "cano");
        EXPECT_EQ(x["fds"], Json({0, 1, 2}));
    }
    // Uma com CLAUDE_CONFIG_DIR (trabalho), outra sem (principal, mesmo herdando uma).
    EXPECT_NE(d[0]["ambiente"].contains("CLAUDE_CONFIG_DIR"), d[1]["ambiente"].contains("CLAUDE_CONFIG_DIR"));
    EXPECT_EQ(r[0].limites, kLimitesDoFalso);
    EXPECT_EQ(r[1].limites, kLimitesDoFalso);
}

TEST_F(ClaudeDaConta, ClaudeNaoInstalado) {
    ::unsetenv("UVO_P3_CLAUDE");
    ::setenv("PATH", "", 1);
    conta("principal", nullptr);
    conta("semlogin", nullptr, false);
    auto r = uso_contas(std::nullopt, kRapido);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].erro, "o Claude Code não está instalado nesta máquina");
    EXPECT_EQ(r[1].erro, "sem login");
    auto s = conta_sair("principal");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "o Claude Code não está instalado nesta máquina (claude não encontrado)");
}

TEST_F(ClaudeDaConta, SondaComClaudeQueNaoRoda) {
    auto r = sondar_uso(casa.raiz() / "nao-existe", "principal", casa.raiz() / "x.json", kRapido);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "não deu para rodar o claude: arquivo ou pasta não existe (os error 2)");
}

TEST_F(ClaudeDaConta, SairRemoveOLoginDaConta) {
    conta("trabalho", nullptr);
    ::setenv("ANTHROPIC_API_KEY", "segredo", 1);
    ::setenv("OTEL_RESOURCE_ATTRIBUTES", "a=b", 1);
    auto r = conta_sair("trabalho");
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(fs::exists(casa.casa() / ".claude-contas/trabalho/.credentials.json"));
    auto d = despejos();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0]["args"], Json({"auth", "logout"}));
    EXPECT_EQ(d[0]["ambiente"]["CLAUDE_CONFIG_DIR"], (casa.casa() / ".claude-contas" / "trabalho").string());
    EXPECT_FALSE(d[0]["ambiente"].contains("ANTHROPIC_API_KEY"));
    // O logout não perde OTEL_RESOURCE_ATTRIBUTES: só a sonda tira essa.
    EXPECT_EQ(d[0]["ambiente"]["OTEL_RESOURCE_ATTRIBUTES"], "a=b");
    EXPECT_EQ(d[0]["entrada"], "caractere");
    EXPECT_EQ(d[0]["pasta"], casa.trabalho().string());
    EXPECT_NE(registro().find(" conta trabalho: claude auth logout (código Some(0)), login removido\n"), std::string::npos) << registro();
}

TEST_F(ClaudeDaConta, SairDaPrincipalSemConfigDirHerdado) {
    conta("principal", nullptr);
    ::setenv("CLAUDE_CONFIG_DIR", (casa.raiz() / "herdado").c_str(), 1);
    ASSERT_TRUE(conta_sair("principal"));
    EXPECT_FALSE(fs::exists(casa.casa() / ".claude/.credentials.json"));
    EXPECT_FALSE(despejos().at(0)["ambiente"].contains("CLAUDE_CONFIG_DIR"));
}

TEST_F(ClaudeDaConta, SairQueNaoSaiu) {
    struct Caso {
        Json controle;
        bool login_fica;
        std::string erro, log;
    };
    const Caso casos[] = {
        {{{"logout", "manter"}}, true, "o claude não saiu da conta trabalho (código Some(0))",
         " conta trabalho: claude auth logout (código Some(0)), login ainda lá\n"},
        {{{"logout", "remover"}, {"codigo", 1}}, false, "o claude não saiu da conta trabalho (código Some(1))",
         " conta trabalho: claude auth logout (código Some(1)), login removido\n"},
    };
    for (const auto& c : casos) {
        conta("trabalho", c.controle);
        auto r = conta_sair("trabalho");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.erro);
        EXPECT_EQ(fs::exists(casa.casa() / ".claude-contas/trabalho/.credentials.json"), c.login_fica);
        EXPECT_NE(registro().find(c.log), std::string::npos) << registro();
    }
}

TEST_F(ClaudeDaConta, SairPenduradoEhMortoNoPrazo) {
    conta("trabalho", {{"logout", "pendurar"}});
    auto r = conta_sair("trabalho", PrazosDoSair{300ms, 20ms});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "o claude não terminou de sair da conta em 30 s");
    EXPECT_FALSE(vivo(despejos().at(0)["pid"].get<int>()));
    EXPECT_TRUE(fs::exists(casa.casa() / ".claude-contas/trabalho/.credentials.json"));
    // Nada no registro nesse caso.
    EXPECT_EQ(registro().find("auth logout"), std::string::npos);
}

TEST_F(ClaudeDaConta, SairDeContaQueNaoExisteNemRoda) {
    conta("Trabalho", nullptr);
    for (auto n : {"", "trabalho", "nada"}) {
        auto r = conta_sair(n);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::string("a conta ") + n + " não existe");
    }
    EXPECT_FALSE(fs::exists(despejo()));
}
