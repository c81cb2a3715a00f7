// Conector do Vastel pelo despachante de verdade, contra o falso serviço em 127.0.0.1, o falso
// `claude` (mcp add-json/remove) e a ferramenta de console de verdade (cabecalho-mcp).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "apoio/casa_temporaria.hpp"
#include "apoio/chamar_comando.hpp"
#include "apoio/falso_vastel.hpp"
#include "apoio/rodar_programa.hpp"
#include "apoio/servidor_https.hpp"
#include "lib/aplicacao/despachante.hpp"
#include "lib/vastel/vastel.hpp"
#include "segredo/cofre.hpp"

using namespace uvo;
namespace fs = std::filesystem;

namespace {

const fs::path kFerramenta = fs::path(UVO_BINARIOS) / "uvo-p3-ferramenta";
const fs::path kClaude = fs::path(UVO_BINARIOS) / "tests" / "falso-claude";
constexpr const char* kSenha = "senha certa";

Json registro_do_falso() {
    return Json{
        {"projetos", Json::array({Json{{"slug", "loja"}, {"name", "Loja"}, {"enabled", true}},
                                  Json{{"slug", "velho"}, {"name", "Velho"}, {"enabled", false}},
                                  Json{{"slug", "interno"}, {"name", "Interno"}}})},
        {"repositorios",
         Json::array({Json{{"slug", "app"}, {"name", "App"}, {"gitUrl", "https://git.exemplo.com/time/app.git"},
                           {"stack", "node"}, {"enabled", true}},
                      Json{{"slug", "api"}, {"gitUrl", "https://git.exemplo.com/time/api"}, {"stack", "go"}},
                      Json{{"slug", "morto"}, {"name", "Morto"}, {"gitUrl", "https://git.exemplo.com/time/morto"},
                           {"enabled", false}}})},
        {"membros", Json{{"loja", Json::array({"app"})}, {"interno", Json::array({"app", "api"})}}},
        {"artefatos", Json{{"relatorio", Json{{"title", "Relatório"},
                                              {"url", "https://vastel/relatorio"},
                                              {"version", 3},
                                              {"html", "<h1>oi</h1>"},
                                              {"project", "loja"},
                                              {"description", "o relatório"},
                                              {"updatedAt", "2025-01-01T00:00:00Z"}}}}},
        {"servidores_mcp", Json::array({Json{{"name", "GitHub"},
                                             {"slug", "github"},
                                             {"enabled", true},
                                             {"authKind", "oauth"},
                                             {"oauthConnected", true},
                                             {"toolCount", 12}},
                                        42})},
    };
}

// Um clone "de mentira": só a pasta .git com a configuração que o catálogo lê.
void criar_clone(const fs::path& pasta, const std::string& origin) {
    teste::gravar(pasta / ".git" / "config",
                  "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = " + origin + "\n\tfetch = +refs/heads/*\n");
}

class Vastel : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv("KOB_CF_ACCESS_ID");
        ::unsetenv("KOB_CF_ACCESS_SECRET");
        ::unsetenv("UVO_P3_VASTEL_MCP");
        ::setenv("UVO_P3_VASTEL_API", (falso.url() + "/").c_str(), 1);
        ::setenv("COMPUTERNAME", "maquina-teste", 1);
        ::setenv("UVO_P3_CLAUDE", kClaude.c_str(), 1);
        ::setenv("UVO_P3_RAIZES", (casa.raiz() / "dev").c_str(), 1);
        app.ajustes_do_vastel.ferramenta = [] { return std::expected<fs::path, std::string>(kFerramenta); };
        falso.configurar(registro_do_falso());
    }
    void TearDown() override {
        for (const char* v : {"UVO_P3_VASTEL_API", "COMPUTERNAME", "UVO_P3_CLAUDE", "UVO_P3_RAIZES"}) ::unsetenv(v);
    }

    Json ok(const std::string& nome, Json args = Json::object()) {
        auto r = teste::chamar_comando(app, nome, std::move(args));
        auto v = ler_json(teste::json_da_resposta(r));
        EXPECT_TRUE(v.has_value()) << nome << ": " << r.conteudo;
        return v.value_or(nullptr);
    }
    // O texto JSON da resposta como saiu (a ordem das chaves conta).
    std::string cru(const std::string& nome, Json args = Json::object()) {
        return teste::json_da_resposta(teste::chamar_comando(app, nome, std::move(args)));
    }
    std::string erro(const std::string& nome, Json args = Json::object()) {
        return teste::erro_da_resposta(teste::chamar_comando(app, nome, std::move(args)));
    }
    Json entrar() { return ok("vastel_entrar", {{"email", "  ana@exemplo.com\t"}, {"senha", kSenha}}); }
    std::string registro() { return teste::ler_tudo(casa.registro()); }

    teste::CasaTemporaria casa;
    teste::FalsoVastel falso;
    aplicacao::Aplicacao app;
};

TEST_F(Vastel, DoLoginAoLogoutPeloDespachante) {
    criar_clone(casa.raiz() / "dev" / "time" / "app", "git@git.exemplo.com:Time/App.git");
    criar_clone(casa.raiz() / "dev" / "solto", "https://outro.exemplo.com/x/solto.git");

    EXPECT_EQ(ok("vastel_estado"), Json::parse(R"({"identidade":null,"fonte":"nenhuma"})"));
    // Sem login: só as pastas, sem pedido nenhum ao serviço.
    auto sem_login = ok("catalogo", {{"recarregar", false}});
    EXPECT_EQ(sem_login["fonte"], "pastas");
    EXPECT_EQ(sem_login["repos"].size(), 2u);
    EXPECT_TRUE(falso.pedidos().empty());

    auto estado = entrar();
    EXPECT_EQ(estado["fonte"], "login");
    EXPECT_EQ(estado["identidade"]["nome"], "Ana");
    EXPECT_EQ(estado["identidade"]["email"], "ana@exemplo.com");
    EXPECT_EQ(estado["identidade"]["papel"], "dev");
    EXPECT_EQ(estado["identidade"]["expiraEm"], "2026-03-01T00:00:00Z");
    auto tokens = falso.tokens();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0]["nome"], "UVO \xC2\xB7 maquina-teste");
    EXPECT_EQ(tokens[0]["permissao"], "read");
    EXPECT_EQ(tokens[0]["escopos"], Json::parse(R"(["projects","artifacts"])"));
    EXPECT_EQ(estado["identidade"]["tokenUuid"], tokens[0]["uuid"]);
    const std::string token_login = tokens[0]["token"];
    // O corpo do login: e-mail aparado, chaves em ordem de bytes, compacto.
    auto login = falso.pedidos()[0];
    EXPECT_EQ(login["corpo"], R"({"email":"ana@exemplo.com","password":"senha certa","rememberDevice":true})");
    const auto identidade = teste::ler_tudo(casa.raiz() / "config" / "uvo-p3" / "vastel-host.json");
    EXPECT_EQ(identidade, "{\n  \"nome\": \"Ana\",\n  \"email\": \"ana@exemplo.com\",\n  \"papel\": \"dev\",\n  \"tokenUuid\": \"" +
                              tokens[0]["uuid"].get<std::string>() + "\",\n  \"expiraEm\": \"2026-03-01T00:00:00Z\"\n}");

    // O login esvaziou o cache: o catálogo agora vem do registro, com o clone pendurado no repositório.
    auto cat = ok("catalogo", {{"recarregar", false}});
    EXPECT_EQ(cat["fonte"], "Vastel");
    EXPECT_EQ(cat["erro"], nullptr);
    EXPECT_EQ(cat["projetos"], Json::parse(R"([{"slug":"loja","nome":"Loja"},{"slug":"interno","nome":"Interno"}])"));
    ASSERT_EQ(cat["repos"].size(), 2u);
    EXPECT_EQ(cat["repos"][0]["slug"], "app");
    EXPECT_EQ(cat["repos"][0]["projeto"], "loja");
    ASSERT_EQ(cat["repos"][0]["locais"].size(), 1u);
    EXPECT_EQ(cat["repos"][0]["locais"][0]["caminho"], (casa.raiz() / "dev" / "time" / "app").string());
    EXPECT_EQ(cat["repos"][1]["nome"], "api");
    EXPECT_EQ(cat["repos"][1]["projeto"], "interno");
    // 1 + 2 pedidos ao registro (os projetos habilitados), todos com o token do login.
    std::size_t ao_mcp = 0;
    for (const auto& p : falso.pedidos())
        if (p["caminho"] == "/mcp") {
            ++ao_mcp;
            EXPECT_NE(p.dump().find("Bearer " + token_login), std::string::npos);
        }
    EXPECT_EQ(ao_mcp, 3u);
    // Dentro da vida do cache, nenhum pedido a mais.
    EXPECT_EQ(ok("catalogo", {{"recarregar", false}}), cat);
    EXPECT_EQ(falso.quantos("POST", "/mcp"), 3u);

    EXPECT_EQ(cru("artefatos_do_vastel", {{"projeto", "loja"}}),
              R"([{"slug":"relatorio","titulo":"Relatório","descricao":"o relatório","versao":3,"atualizadoEm":"2025-01-01T00:00:00Z","url":"https://vastel/relatorio"}])");
    EXPECT_EQ(cru("artefato", {{"slug", "relatorio"}}), R"({"slug":"relatorio","versao":3,"titulo":"Relatório","url":"https://vastel/relatorio","html":"<h1>oi</h1>"})");

    // Conector na conta principal: token no cofre, "teciro" gravado pelo claude da conta.
    auto vista = ok("conector_vastel_ligar", {{"conta", "principal"}, {"email", "ana@exemplo.com"}, {"senha", kSenha},
                                              {"trocar", false}});
    EXPECT_EQ(vista["vastel"], "uvo");
    EXPECT_EQ(vista["vastelNome"], "teciro");
    EXPECT_EQ(vista["tokenNoCofre"], true);
    tokens = falso.tokens();
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[1]["nome"], "UVO MCP \xC2\xB7 maquina-teste \xC2\xB7 principal");
    EXPECT_EQ(tokens[1]["permissao"], "write");
    EXPECT_EQ(tokens[1]["escopos"].size(), 11u);
    const std::string token_conector = tokens[1]["token"];
    auto claude_json = ler_json(teste::ler_tudo(casa.casa() / ".claude.json")).value_or(nullptr);
    auto teciro = claude_json["mcpServers"]["teciro"];
    EXPECT_EQ(teciro["type"], "http");
    EXPECT_EQ(teciro["url"], falso.url() + "/mcp");
    EXPECT_EQ(teciro["headersHelper"], "'" + kFerramenta.string() + "' cabecalho-mcp 'principal'");

    // A ferramenta de console entrega os cabeçalhos lidos do cofre.
    auto cab = teste::rodar(kFerramenta, {"cabecalho-mcp", "principal"});
    EXPECT_EQ(cab.codigo, 0) << cab.erro;
    EXPECT_EQ(cab.saida, R"({"Authorization":"Bearer )" + token_conector + "\"}");

    auto terceiros = ok("conectores_terceiros", {{"conta", "principal"}});
    EXPECT_EQ(terceiros.dump(),
              R"([{"autenticacao":"oauth","conectado":true,"ferramentas":12,"habilitado":true,"nome":"GitHub","slug":"github","ultimoErro":null},)"
              R"({"autenticacao":null,"conectado":null,"ferramentas":null,"habilitado":null,"nome":null,"slug":null,"ultimoErro":null}])");

    EXPECT_EQ(ok("conector_vastel_desligar", {{"conta", "principal"}}), "Conector desligado e token revogado.");
    EXPECT_EQ(ok("conectores", {{"conta", "principal"}})["vastel"], "desligado");
    EXPECT_FALSE(segredo::ler_do_cofre("UVO/Vastel/mcp/principal"));
    auto cab2 = teste::rodar(kFerramenta, {"cabecalho-mcp", "principal"});
    EXPECT_EQ(cab2.codigo, 1);

    EXPECT_EQ(ok("vastel_sair"), "Você saiu e o token deste computador foi revogado.");
    tokens = falso.tokens();
    EXPECT_EQ(tokens[0]["revogado"], true);
    EXPECT_EQ(tokens[1]["revogado"], true);
    EXPECT_EQ(ok("vastel_estado")["fonte"], "nenhuma");
    EXPECT_FALSE(fs::exists(casa.raiz() / "config" / "uvo-p3" / "vastel-host.json"));
    EXPECT_FALSE(segredo::ler_do_cofre("UVO/Vastel"));
    // O logout esvaziou o cache: de volta às pastas.
    EXPECT_EQ(ok("catalogo", {{"recarregar", false}})["fonte"], "pastas");

    auto log = registro();
    EXPECT_NE(log.find("Vastel: login (dev), token " + tokens[0]["uuid"].get<std::string>()), std::string::npos);
    EXPECT_NE(log.find("conector: token de principal com escopos [\"harness\", \"projects\""), std::string::npos);
    EXPECT_NE(log.find("conector: Vastel ligado na conta principal (token " + tokens[1]["uuid"].get<std::string>() + ")"),
              std::string::npos);
    EXPECT_NE(log.find("conector: Vastel desligado na conta principal"), std::string::npos);
    EXPECT_NE(log.find("Vastel: saiu (token revogado: true)"), std::string::npos);
    EXPECT_NE(log.find("catálogo: fonte=Vastel projetos=2 repos=2 clonados=1 erro=None"), std::string::npos);

    // Senha e tokens não aparecem em claro em arquivo nenhum fora do cofre; a senha nem no cofre.
    const auto cofre = segredo::caminho_do_cofre_em_arquivo();
    for (const auto& e : fs::recursive_directory_iterator(casa.raiz())) {
        if (!e.is_regular_file()) continue;
        const auto conteudo = teste::ler_tudo(e.path());
        EXPECT_EQ(conteudo.find(kSenha), std::string::npos) << e.path();
        if (e.path() == cofre) continue;
        EXPECT_EQ(conteudo.find(token_login), std::string::npos) << e.path();
        EXPECT_EQ(conteudo.find(token_conector), std::string::npos) << e.path();
        EXPECT_EQ(conteudo.find("sessao-"), std::string::npos) << e.path();
    }
}

TEST_F(Vastel, LogoutSemRespostaDoServicoEsqueceOLoginMesmoAssim) {
    entrar();
    falso.configurar({{"respostas", {{"DELETE /v1/tokens/" + falso.tokens()[0]["uuid"].get<std::string>(),
                                      Json::array({Json{{"status", 500}}})}}}});
    EXPECT_EQ(ok("vastel_sair"), "Você saiu. O token deste computador segue válido até expirar; dá para revogá-lo na "
                                 "página de tokens do Vastel.");
    EXPECT_FALSE(segredo::ler_do_cofre("UVO/Vastel"));
    EXPECT_FALSE(fs::exists(vastel::caminho_da_identidade()));
    EXPECT_NE(registro().find("Vastel: saiu (token revogado: false)"), std::string::npos);
    // Já fora: nenhum pedido, a mesma mensagem.
    auto antes = falso.pedidos().size();
    EXPECT_EQ(ok("vastel_sair").get<std::string>().rfind("Você saiu. O token", 0), 0u);
    EXPECT_EQ(falso.pedidos().size(), antes);
}

// Cada falha da troca com o serviço dá o texto que a página mostra.
TEST_F(Vastel, TextosDasFalhasDoServico) {
    struct Caso {
        std::string rota;
        Json resposta;
        std::string esperado;  // prefixo do erro do login
        // Prazo encurtado só no caso que testa o prazo; os outros não dependem da carga da máquina.
        std::chrono::milliseconds prazo{20000};
    };
    const std::vector<Caso> casos = {
        {"POST /v1/auth/login", {{"status", 401}}, "E-mail ou senha incorretos."},
        {"POST /v1/auth/login", {{"status", 403}},
         "O Vastel recusou o acesso: de fora da rede, configure o acesso pelo Cloudflare na aba Conectores."},
        {"POST /v1/auth/login", {{"status", 429}}, "Muitas tentativas: espere um minuto e tente de novo."},
        {"POST /v1/auth/login", {{"status", 500}}, "não deu para falar com o Vastel: http status: 500"},
        {"POST /v1/auth/login", {{"status", 200}, {"corpo", "{\"token\": "}}, "resposta fora do formato: "},
        {"POST /v1/auth/login", {{"status", 200}, {"tamanho", 10485761}}, "o corpo da resposta passa do limite"},
        {"POST /v1/auth/login", {{"status", 200}, {"corpo", "{}"}}, "o Vastel não devolveu a sessão"},
        {"POST /v1/auth/login", {{"atraso_ms", 60000}}, "não deu para falar com o Vastel: o prazo de 1500 ms acabou",
         std::chrono::milliseconds(1500)},
        {"POST /v1/tokens", {{"status", 500}}, "não deu para criar o token deste computador: http status: 500"},
        {"POST /v1/tokens", {{"status", 201}, {"corpo", "{\"uuid\":\"u\"}"}}, "o Vastel não devolveu o token"},
    };
    for (const auto& c : casos) {
        app.ajustes_do_vastel.prazo = c.prazo;
        falso.configurar({{"respostas", {{c.rota, Json::array({c.resposta})}}}});
        auto e = erro("vastel_entrar", {{"email", "ana@exemplo.com"}, {"senha", kSenha}});
        EXPECT_EQ(e.rfind(c.esperado, 0), 0u) << c.rota << " " << c.resposta.dump() << " → " << e;
        EXPECT_EQ(ok("vastel_estado")["fonte"], "nenhuma");
    }
    // 400 na criação do token: uma segunda vez só com "projects", e o login vale.
    falso.configurar({{"respostas", {{"POST /v1/tokens", Json::array({Json{{"status", 400}}})}}}});
    EXPECT_EQ(entrar()["fonte"], "login");
    EXPECT_EQ(falso.tokens().back()["escopos"], Json::parse(R"(["projects"])"));
    // 401 não se repete.
    auto antes = falso.quantos("POST", "/v1/tokens");
    falso.configurar({{"respostas", {{"POST /v1/tokens", Json::array({Json{{"status", 401}}})}}}});
    EXPECT_EQ(erro("vastel_entrar", {{"email", "ana@exemplo.com"}, {"senha", kSenha}}),
              "não deu para criar o token deste computador: http status: 401");
    EXPECT_EQ(falso.quantos("POST", "/v1/tokens"), antes + 1);
}

// Sem ninguém escutando na porta (um soquete preso a ela, sem listen: a conexão é recusada, e nenhum
// outro processo toma a porta no meio), o motivo da libcurl chega à página em português, com o
// endereço e a porta como estão.
TEST_F(Vastel, SemConexaoOMotivoDaLibcurlVemEmPortugues) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in end{};
    end.sin_family = AF_INET;
    end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof end;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&end), sizeof end), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&end), &n), 0);
    const std::string porta = std::to_string(ntohs(end.sin_port));
    ::setenv("UVO_P3_VASTEL_API", ("http://127.0.0.1:" + porta + "/").c_str(), 1);
    const std::string e = erro("vastel_entrar", {{"email", "ana@exemplo.com"}, {"senha", kSenha}});
    ::close(fd);
    EXPECT_TRUE(std::regex_match(e, std::regex("não deu para falar com o Vastel: sem conexão: a conexão com "
                                               "127\\.0\\.0\\.1 na porta " + porta +
                                               " falhou depois de [0-9]+ ms: (o servidor não aceitou a conexão|conexão recusada)")))
        << e;
    EXPECT_EQ(ok("vastel_estado")["fonte"], "nenhuma");
}

TEST_F(Vastel, ArtefatosEMcpComAsFalhasDeCadaParte) {
    EXPECT_EQ(erro("artefato", {{"slug", "relatorio"}}),
              "o UVO não entrou no Vastel: entre em Configurações \xE2\x86\x92 Vastel para ver artefatos aqui");
    for (std::string ruim : std::vector<std::string>{"", std::string(121, 'a'), "Relatorio", "a b", "a_b", "ação"})
        EXPECT_EQ(erro("artefato", {{"slug", ruim}}), "endereço de artefato inválido") << ruim;
    EXPECT_EQ(erro("artefatos_do_vastel", {{"projeto", ""}}), "projeto inválido");
    EXPECT_TRUE(falso.pedidos().empty());

    entrar();
    // Fluxo de eventos: a última linha "data:" vale.
    falso.configurar({{"mcp_formato", "eventos"}});
    EXPECT_EQ(ok("artefatos_do_vastel", Json{{"projeto", nullptr}}).size(), 1u);
    const std::string rota = "POST /mcp";
    struct Caso {
        Json resposta;
        std::string esperado;
    };
    const std::vector<Caso> casos = {
        {{{"status", 401}, {"corpo", "{\"error\":\"x\"}"}}, "vastel-api: http status: 401"},
        {{{"status", 200}, {"corpo", "\n  {\"result\":"}}, "resposta inesperada da vastel-api: "},
        {{{"status", 200}, {"corpo", "event: x\n\n"}, {"tipo", "text/event-stream"}}, "resposta inesperada da vastel-api: "},
        {{{"status", 200}, {"corpo", "{\"error\":null}"}}, "vastel-api: null"},
        {{{"status", 200}, {"corpo", "{\"result\":{\"isError\":true,\"content\":[{\"text\":\"" + std::string(300, 'e') + "\"}]}}"}},
         "artifact_list: " + std::string(200, 'e')},
        {{{"status", 200}, {"corpo", "{\"jsonrpc\":\"2.0\"}"}}, "artifact_list: resposta fora do formato ("},
        {{{"status", 200}, {"tamanho", 10485761}}, "vastel-api: o corpo da resposta passa do limite"},
    };
    for (const auto& c : casos) {
        falso.configurar({{"respostas", {{rota, Json::array({c.resposta})}}}});
        auto e = erro("artefatos_do_vastel");
        EXPECT_EQ(e.rfind(c.esperado, 0), 0u) << c.resposta.dump().substr(0, 200) << " → " << e.substr(0, 300);
    }
    // O conteúdo em dois pedaços de texto forma um objeto só; item sem texto é pulado.
    falso.configurar({{"respostas",
                       {{rota, Json::array({Json{{"corpo", R"({"result":{"content":[{"text":"{\"artifacts\":"},{"type":"image"},{"text":"[{\"slug\":\"s\",\"currentVersion\":4}]}"}]}})"}}})}}}});
    EXPECT_EQ(cru("artefatos_do_vastel"),
              R"([{"slug":"s","titulo":"s","descricao":"","versao":4,"atualizadoEm":"","url":""}])");

    // Artefato: 500 para na hora; 401/403 em todos os tokens dá o texto de sair e entrar de novo.
    falso.configurar({{"respostas", {{"GET /v1/artifacts/relatorio", Json::array({Json{{"status", 500}}})}}}});
    EXPECT_EQ(erro("artefato", {{"slug", "relatorio"}}), "o Vastel respondeu 500");
    falso.configurar({{"respostas", {{"GET /v1/artifacts/relatorio",
                                      Json::array({Json{{"status", 403}, {"corpo", R"({"message":"sem área","error":"e"})"}}})}}}});
    EXPECT_EQ(erro("artefato", {{"slug", "relatorio"}}),
              "o token do UVO não lê artefatos (sem área). Em Configurações \xE2\x86\x92 Vastel, saia e entre de novo: o "
              "token novo lê artefatos.");
    falso.configurar({{"respostas", {{"GET /v1/artifacts/relatorio/html", Json::array({Json{{"corpo", "nada"}}})}}}});
    EXPECT_EQ(erro("artefato", {{"slug", "relatorio"}}), "o Vastel não mandou o HTML");
    EXPECT_EQ(erro("artefato", {{"slug", "nao-existe"}}), "artefato não encontrado");
}

TEST_F(Vastel, TokenDoLoginSoComProjetosLeArtefatoPeloTokenDoConector) {
    falso.configurar({{"so_projetos", true}});
    entrar();  // recusa os dois escopos: o token fica só com "projects"
    EXPECT_EQ(falso.tokens()[0]["escopos"], Json::parse(R"(["projects"])"));
    EXPECT_EQ(erro("artefato", {{"slug", "relatorio"}}).rfind("o token do UVO não lê artefatos (o token não tem", 0), 0u);
    ok("conector_vastel_ligar", {{"conta", "principal"}, {"email", "ana@exemplo.com"}, {"senha", kSenha}, {"trocar", false}});
    EXPECT_EQ(ok("artefato", {{"slug", "relatorio"}})["html"], "<h1>oi</h1>");
}

TEST_F(Vastel, ConectorLargaAAreaRecusadaEReinstalaRevogandoOAntigo) {
    fs::create_directories(casa.casa() / ".claude-contas" / "trabalho");
    falso.configurar({{"areas_recusadas", Json::array({"docker", "sql"})}});
    const Json args = {{"conta", "trabalho"}, {"email", "ana@exemplo.com"}, {"senha", kSenha}, {"trocar", false}};
    auto vista = ok("conector_vastel_ligar", args);
    EXPECT_EQ(vista["vastel"], "uvo");
    auto tokens = falso.tokens();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0]["escopos"],
              Json::parse(R"(["harness","projects","artifacts","tests","mcp","servers","swarm","minio","monitoring"])"));
    EXPECT_EQ(falso.quantos("POST", "/v1/tokens"), 3u);
    // O servidor ficou no .claude.json da conta (CLAUDE_CONFIG_DIR), não no da principal.
    EXPECT_TRUE(fs::exists(casa.casa() / ".claude-contas" / "trabalho" / ".claude.json"));
    EXPECT_FALSE(fs::exists(casa.casa() / ".claude.json"));

    // De novo: o token antigo é revogado e o servidor removido e posto de volta.
    ok("conector_vastel_ligar", args);
    tokens = falso.tokens();
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0]["revogado"], true);
    EXPECT_EQ(segredo::ler_do_cofre("UVO/Vastel/mcp/trabalho")->usuario, tokens[1]["uuid"]);

    // Um conector feito à mão só é trocado com `trocar`.
    teste::gravar(casa.casa() / ".claude.json",
                  R"({"mcpServers":{"Vastel":{"type":"http","url":")" + falso.url() +
                      R"(/MCP//","headers":{"authorization":"Bearer abc"}}}})");
    auto manual = ok("conectores", {{"conta", "principal"}});
    EXPECT_EQ(manual["vastel"], "manual");
    EXPECT_EQ(manual["vastelComo"], "token em texto no .claude.json");
    Json p = args;
    p["conta"] = "principal";
    EXPECT_EQ(erro("conector_vastel_ligar", p),
              "esta conta já tem um conector do Vastel configurado à mão: use Trocar pelo do UVO");
    p["trocar"] = true;
    auto trocado = ok("conector_vastel_ligar", p);
    EXPECT_EQ(trocado["vastel"], "uvo");
    EXPECT_EQ(trocado["vastelNome"], "teciro");
    EXPECT_EQ(cru("conectores", {{"conta", "principal"}}),
              R"({"conta":"principal","locais":[{"nome":"teciro","escopo":"user","projeto":null,"tipo":"http","alvo":")" +
                  falso.url() +
                  R"(/mcp","cabecalhos":[],"variaveis":[],"ajudante":true}],"vastel":"uvo","vastelNome":"teciro","vastelComo":null,"tokenNoCofre":true})");

    EXPECT_EQ(erro("conector_vastel_ligar", Json{{"conta", "Trabalho"}, {"email", "a"}, {"senha", "b"}, {"trocar", false}}),
              "a conta Trabalho não existe");
    EXPECT_EQ(erro("conectores_terceiros", {{"conta", "outra"}}), "ligue o conector do Vastel nesta conta para ver os de terceiros");
}

TEST_F(Vastel, ClaudeQueFalhaNoMcp) {
    teste::gravar(casa.casa() / ".claude" / "falso-claude.json", R"({"mcp":"falhar"})");
    const Json args = {{"conta", "principal"}, {"email", "ana@exemplo.com"}, {"senha", kSenha}, {"trocar", false}};
    // A primeira linha com algo, aparada.
    EXPECT_EQ(erro("conector_vastel_ligar", args), "claude mcp: Error: falha pedida pelo teste");
    // O token já criado ficou no cofre.
    EXPECT_EQ(ok("conectores", {{"conta", "principal"}})["tokenNoCofre"], true);

    // Sem claude nenhum.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::unsetenv("UVO_P3_CLAUDE");
    ::setenv("PATH", (casa.raiz() / "vazio").c_str(), 1);
    EXPECT_EQ(erro("conector_vastel_ligar", args), "o Claude Code não está instalado nesta máquina");
    ::setenv("PATH", path.c_str(), 1);
}

TEST_F(Vastel, AcessoDeForaGravaLeEApaga) {
    const auto arquivo = casa.raiz() / "config" / "environment.d" / "60-uvo-p3.conf";
    EXPECT_EQ(ok("acesso_de_fora").dump(), R"({"configurado":false,"id":null})");
    for (auto [id, seg] : std::vector<std::pair<std::string, std::string>>{{"", "s"}, {"a b", "s"}, {"id", "  "}, {"id", "x\xC2\xA0y"}})
        EXPECT_EQ(erro("acesso_de_fora_gravar", {{"id", id}, {"segredo", seg}}),
                  "cole o Client ID e o Client Secret do token de serviço, sem espaços");
    EXPECT_FALSE(fs::exists(arquivo));

    // Com o acesso configurado no falso, sem os cabeçalhos o login leva 403.
    falso.configurar({{"acesso", {{"id", "ábcdefghij.access"}, {"segredo", "s3gr$do\"x"}}}});
    EXPECT_EQ(erro("vastel_entrar", {{"email", "ana@exemplo.com"}, {"senha", kSenha}}).rfind("O Vastel recusou o acesso", 0), 0u);
    EXPECT_EQ(ok("acesso_de_fora_gravar", {{"id", " ábcdefghij.access\n"}, {"segredo", "\ts3gr$do\"x "}}).dump(),
              R"({"configurado":true,"id":"ábcdefgh…"})");
    struct stat st {};
    ASSERT_EQ(::stat(arquivo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entrar()["fonte"], "login");
    // Os dois cabeçalhos vão antes de qualquer outro.
    auto cab = falso.pedidos().back()["cabecalhos"];
    std::vector<std::string> nomes;
    for (const auto& c : cab) nomes.push_back(c[0]);
    auto id = std::find(nomes.begin(), nomes.end(), "CF-Access-Client-Id");
    ASSERT_NE(id, nomes.end());
    EXPECT_EQ(*(id + 1), "CF-Access-Client-Secret");
    EXPECT_EQ(*(id + 2), "Authorization");
    // A ferramenta lê o mesmo arquivo.
    ok("conector_vastel_ligar", {{"conta", "principal"}, {"email", "ana@exemplo.com"}, {"senha", kSenha}, {"trocar", false}});
    auto r = teste::rodar(kFerramenta, {"cabecalho-mcp", "principal"});
    auto h = ler_json(r.saida).value_or(nullptr);
    EXPECT_EQ(h["CF-Access-Client-Secret"], "s3gr$do\"x");
    EXPECT_EQ(registro().find("s3gr$do"), std::string::npos);

    EXPECT_EQ(ok("acesso_de_fora_apagar").dump(), R"({"configurado":false,"id":null})");
    EXPECT_EQ(teste::ler_tudo(arquivo).find("KOB_CF"), std::string::npos);
    EXPECT_NE(registro().find("acesso de fora: token de serviço do Cloudflare apagado"), std::string::npos);
}

// O serviço de verdade fica atrás de https: o cliente fala TLS conferindo o certificado, não
// manda nada por http puro a outro computador, e recusa cabeçalho com caractere de controle.
TEST(VastelCliente, HttpsConferidoHttpSoLocalCabecalhoSemControle) {
    teste::CasaTemporaria casa;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("KOB_CF_ACCESS_SECRET");
    teste::ServidorHttps servidor;
    ASSERT_EQ(servidor.erro(), "");
    servidor.definir("/v1/mcp/servers", teste::RespostaDeTeste(200, R"([{"slug":"x"}])", false, 1, {},
                                                              {{"Content-Type", "application/json"}}));
    ASSERT_TRUE(segredo::guardar_no_cofre("UVO/Vastel/mcp/principal", "u", "tok"));
    ::setenv("UVO_P3_VASTEL_API", servidor.endereco("").c_str(), 1);
    vastel::Ajustes aj;
    aj.prazo = std::chrono::milliseconds(10000);
    // Sem a autoridade do certificado de teste, o TLS recusa.
    auto sem = vastel::conectores_terceiros_da_conta(aj, "principal");
    ASSERT_FALSE(sem);
    EXPECT_EQ(sem.error().rfind("não deu para falar com o Vastel: falha no TLS: ", 0), 0u) << sem.error();
    aj.autoridades = servidor.certificado();
    auto com = vastel::conectores_terceiros_da_conta(aj, "principal");
    ASSERT_TRUE(com) << com.error();
    EXPECT_EQ((*com)[0]["slug"], "x");

    // http puro para fora do computador: nada sai.
    ::setenv("UVO_P3_VASTEL_API", "http://vastel.exemplo.com", 1);
    EXPECT_EQ(vastel::conectores_terceiros_da_conta(aj, "principal").error(),
              "não deu para falar com o Vastel: o Vastel só se fala por https (http puro só em 127.0.0.1)");
    ::setenv("UVO_P3_VASTEL_API", servidor.endereco("").c_str(), 1);
    ::setenv("KOB_CF_ACCESS_ID", "id\r\nX-Injetado: 1", 1);
    ::setenv("KOB_CF_ACCESS_SECRET", "s", 1);
    EXPECT_EQ(vastel::conectores_terceiros_da_conta(aj, "principal").error(),
              "não deu para falar com o Vastel: o cabeçalho CF-Access-Client-Id tem caractere de controle e não pode "
              "ir no pedido");
    EXPECT_EQ(servidor.pedidos().size(), 1u);
    for (const char* v : {"KOB_CF_ACCESS_ID", "KOB_CF_ACCESS_SECRET", "UVO_P3_VASTEL_API"}) ::unsetenv(v);
}

// ---- Peças puras ----

TEST(VastelPecas, NormalizarUrlGit) {
    for (const char* u : {"git@server:Team/App.git", "https://server/team/app/", "ssh://git@server/team/app.git",
                          "HTTPS://Server/Team/App", "https://user:senha@server/team/app.git"})
        EXPECT_EQ(vastel::normalizar_url_git(u), "server/team/app") << u;
    EXPECT_EQ(vastel::normalizar_url_git("ssh://git@server:2222/team/app.git"), "server:2222/team/app");
    EXPECT_EQ(vastel::normalizar_url_git("app.git.git"), "app");
    EXPECT_EQ(vastel::normalizar_url_git("https://server/a@b"), "server/a@b");
    EXPECT_EQ(vastel::normalizar_url_git(""), "");
}

TEST(VastelPecas, TextoJsonDoMcp) {
    EXPECT_EQ(vastel::texto_json_do_mcp("  \n{\"a\":1}"), "  \n{\"a\":1}");
    EXPECT_EQ(vastel::texto_json_do_mcp("data: 1\r\nData: 2\n data: 3\ndata:4  \n\n"), "4");
    EXPECT_EQ(vastel::texto_json_do_mcp("event: x\n"), "");
}

TEST(VastelPecas, IdentidadeDoArquivo) {
    using I = vastel::IdentidadeVastel;
    const I com{"A", "a@b", "dev", "u", "2026"};
    const I sem{"A", "a@b", "dev", "u", std::nullopt};
    EXPECT_EQ(vastel::identidade_do_texto(vastel::identidade_em_json(com)), com);
    EXPECT_EQ(vastel::identidade_do_texto(R"( {"nome":"A","email":"a@b","papel":"dev","tokenUuid":"u","x":[1]})"), sem);
    EXPECT_EQ(vastel::identidade_do_texto(R"(["A","a@b","dev","u",null])"), sem);
    for (const char* ruim : {R"({"email":"a@b","papel":"dev","tokenUuid":"u"})",
                             R"({"nome":"A","nome":"B","email":"a@b","papel":"dev","tokenUuid":"u"})",
                             R"({"nome":"A","email":"a@b","papel":1,"tokenUuid":"u"})",
                             R"({"nome":"A","email":"a@b","papel":"dev","tokenUuid":"u"} x)",
                             "\xEF\xBB\xBF{\"nome\":\"A\",\"email\":\"a@b\",\"papel\":\"dev\",\"tokenUuid\":\"u\"}",
                             R"(["A","a@b","dev","u"])", ""})
        EXPECT_FALSE(vastel::identidade_do_texto(ruim)) << ruim;
}

TEST(VastelPecas, ProgramaDoComandoDeCabecalhos) {
    EXPECT_EQ(vastel::programa_do_comando("node /opt/x/cabecalhos.js --v"), "cabecalhos.js");
    EXPECT_EQ(vastel::programa_do_comando("\"C:\\Program Files\\X\\y.exe\" --a"), "y.exe");
    EXPECT_EQ(vastel::programa_do_comando("gerar --x"), "gerar");
    EXPECT_EQ(vastel::programa_do_comando("/opt/x/ a"), "");
    EXPECT_EQ(vastel::programa_do_comando("  "), "  ");
}

TEST(VastelPecas, ServidorLocalComSegredosMascarados) {
    auto e = ler_json(R"({"command":"npx","args":["srv","--token","abc","--api-key=xyz","-H","X-Key: 123",7,""],)"
                      R"("env":{"Z":"1","A":"2"},"headers":{"b":"1","a":"2"}})")
                 .value();
    auto c = vastel::descrever_servidor_mcp("s", e, "local", std::string("/p"));
    EXPECT_EQ(c.tipo, "stdio");
    EXPECT_EQ(c.alvo, "npx srv --token \xE2\x80\xA6 --api-key=\xE2\x80\xA6 -H X-Key: \xE2\x80\xA6");
    EXPECT_EQ(c.variaveis, (std::vector<std::string>{"A", "Z"}));
    EXPECT_EQ(c.cabecalhos, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(c.ajudante);
    auto u = vastel::descrever_servidor_mcp("u", ler_json(R"({"url":"https://x/y","headersHelper":""})").value(), "user",
                                            std::nullopt);
    EXPECT_EQ(u.tipo, "?");
    EXPECT_TRUE(u.ajudante);
    EXPECT_EQ(vastel::descrever_servidor_mcp("n", Json(3), "user", std::nullopt).tipo, "?");
}

TEST(VastelPecas, ClonesSobAsRaizes) {
    teste::CasaTemporaria casa;
    const auto r = casa.raiz() / "raiz";
    criar_clone(r / "a" / "b" / "c" / "d", "git@s:t/fundo.git");
    criar_clone(r / "a" / "b" / "c" / "d2" / "e", "git@s:t/fundo-demais.git");
    criar_clone(r / "node_modules" / "x", "git@s:t/escondido.git");
    criar_clone(r / "Build" / "x", "git@s:t/app.git");
    teste::gravar(r / "sem-origin" / ".git" / "config", "[remote \"upstream\"]\n url = git@s:t/app.git\n");
    criar_clone(r / "sem-origin" / "dentro", "git@s:t/app.git");
    // Worktree ligado, sem commondir: a configuração do clone principal, dois níveis acima.
    criar_clone(r / "principal", "https://s/t/app");
    teste::gravar(r / "principal" / ".git" / "worktrees" / "wt" / "HEAD", "ref: x\n");
    teste::gravar(r / "wt" / ".git", "gitdir: " + (r / "principal" / ".git" / "worktrees" / "wt").string() + "\n");
    fs::create_directory_symlink(r / "a", r / "link");

    auto clones = vastel::clones_locais({r});
    EXPECT_TRUE(clones.contains("s/t/fundo"));
    EXPECT_FALSE(clones.contains("s/t/fundo-demais"));
    EXPECT_FALSE(clones.contains("s/t/escondido"));
    ASSERT_TRUE(clones.contains("s/t/app"));
    const auto& app = clones["s/t/app"];
    ASSERT_EQ(app.size(), 3u);
    EXPECT_EQ(app[0], (vastel::CopiaLocal{(r / "Build" / "x").string(), false}));
    EXPECT_EQ(app[1], (vastel::CopiaLocal{(r / "principal").string(), false}));
    EXPECT_EQ(app[2], (vastel::CopiaLocal{(r / "wt").string(), true}));
    EXPECT_EQ(clones["s/t/fundo"].size(), 1u);  // o link não é seguido

    auto cat = vastel::catalogo_so_das_pastas(std::nullopt, clones);
    EXPECT_EQ(vastel::linha_do_catalogo(cat), "catálogo: fonte=pastas projetos=0 repos=2 clonados=2 erro=None");
    cat.erro = "diz \"não\"\n";
    EXPECT_EQ(vastel::linha_do_catalogo(cat),
              "catálogo: fonte=pastas projetos=0 repos=2 clonados=2 erro=Some(\"diz \\\"não\\\"\\n\")");
}

TEST(VastelPecas, OrigemDoConfigGit) {
    teste::CasaTemporaria casa;
    auto url = [&](const std::string& texto) {
        teste::gravar(casa.raiz() / "config", texto);
        return vastel::url_do_origin(casa.raiz() / "config");
    };
    EXPECT_EQ(url("url = antes\n[ remote  \"origin\" ]\n\turl = a\n url = b\n"), "a");
    EXPECT_EQ(url("[Remote \"origin\"]\nurl = a\n"), std::nullopt);
    EXPECT_EQ(url("[remote\t\"origin\"]\nurl = a\n"), std::nullopt);
    EXPECT_EQ(url("[remote \"origin\"]\nurl =\n"), "");
    EXPECT_EQ(url("[remote \"origin\"]\nfetch = x\n"), std::nullopt);
}

}  // namespace
