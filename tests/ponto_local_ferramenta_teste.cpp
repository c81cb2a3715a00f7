// As duas pontas juntas: o cliente da ferramenta de console falando com o ponto local de verdade.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <memory>
#include <vector>

#include "apoio/ponto_local_apoio.hpp"
#include "apoio/rodar_programa.hpp"
#include "bin/uvo-p3-ferramenta/nucleo/cliente.hpp"
#include "lib/ponto_local/interno.hpp"
#include "lib/ponto_local/ponto_local.hpp"

using namespace uvo;
using namespace uvo::teste;
using namespace std::chrono_literals;

namespace {

const std::string kToken = "d41d8cd98f00b204e9800998ecf8427e";

const std::string kRegistro = [] {
    std::string caminho = "/tmp/uvo-teste-ponto-ferramenta-" + std::to_string(::getpid()) + ".log";
    ::setenv("UVO_P3_REGISTRO", caminho.c_str(), 1);
    ::setenv("UVO_TOKEN", kToken.c_str(), 1);
    return caminho;
}();

ServidorDeTeste& servidor() {
    static ServidorDeTeste s = iniciar_servidor(kToken, ponto_local::PrazosDoReceptor{5s, 5s, 20s, 60s});
    return s;
}

// Enche o orçamento dos corpos de um servidor para a aba `aba`: conexões dela que declaram 64 MiB e
// mandam 16 MiB de uma vez. O orçamento conta o que chegou, e um corpo que já recebeu 4 MiB depressa
// conta para a própria aba pelo tamanho inteiro: mandados os 16 MiB (o envio só acaba quando o
// servidor leu quase tudo, os buffers do soquete são menores), o orçamento está cheio para ela (outra
// aba ainda teria a sua parte). Não mais que isso: fechadas as conexões, o servidor ainda lê o que
// chegou como um corpo curto antes de devolver o lugar.
std::vector<std::unique_ptr<Cliente>> encher_o_orcamento(std::uint16_t porta, std::uint32_t aba) {
    std::vector<std::unique_ptr<Cliente>> cs;
    const std::string letras(65536, 'a');
    for (std::size_t i = 0; i < ponto_local::kOrcamentoDosCorpos / ponto_local::kTetoDoCorpo; ++i) {
        cs.push_back(std::make_unique<Cliente>(porta));
        EXPECT_TRUE(cs.back()->enviar("POST /hook/" + std::to_string(aba) + " HTTP/1.1\r\nAuthorization: Bearer " + kToken +
                                      "\r\nContent-Length: " + std::to_string(ponto_local::kTetoDoCorpo) + "\r\n\r\n{\"x\":\""));
        for (std::uint64_t enviado = 6; enviado < ponto_local::kTetoDoCorpo / 4;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(letras.size(), ponto_local::kTetoDoCorpo / 4 - enviado));
            if (!cs.back()->enviar(std::string_view(letras).substr(0, n))) {
                ADD_FAILURE() << "o corpo " << i << " parou em " << enviado;
                break;
            }
            enviado += n;
        }
    }
    return cs;
}

std::size_t linhas_com(const std::string& pedaco) {
    std::size_t n = 0;
    for (const auto& l : linhas_do_registro(kRegistro))
        if (l.find(pedaco) != std::string::npos) ++n;
    return n;
}

bool esperar_linhas_com(const std::string& pedaco, std::size_t n, std::chrono::milliseconds prazo = 20s) {
    auto fim = std::chrono::steady_clock::now() + prazo;
    while (linhas_com(pedaco) < n) {
        if (std::chrono::steady_clock::now() >= fim) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Um corpo acima do que fica fora do orçamento.
std::string corpo_grande(std::string comeco, std::string fim) {
    return comeco + std::string(ponto_local::kCorpoPequeno + 1000, 'x') + fim;
}

}  // namespace

TEST(PontoLocalEFerramenta, AgendarEsperaARespostaDaPagina) {
    auto& s = servidor();
    auto resposta = std::async(std::launch::async, [&] {
        return ferramenta::cliente_local(s.porta, "/agendar/77", "{\"acao\":\"listar\"}");
    });
    auto ev = s.gravador->esperar_da_aba("aba-agendar", 77);
    ASSERT_TRUE(ev);
    auto n = ler_json(ev->json).value()["pedido"].get<std::uint64_t>();
    EXPECT_EQ(ev->json, "{\"corpo\":{\"acao\":\"listar\"},\"id\":77,\"pedido\":" + std::to_string(n) + "}");
    EXPECT_TRUE(ponto_local::responder_agenda(n, true, "nenhuma rotina nesta sessão"));
    auto r = resposta.get();
    ASSERT_TRUE(r) << r.error().mensagem;
    EXPECT_EQ(escrever_compacto(*r), "{\"ok\":true,\"texto\":\"nenhuma rotina nesta sessão\"}");
}

TEST(PontoLocalEFerramenta, StatusRapidoLevantaOEvento) {
    auto& s = servidor();
    auto r = ferramenta::postar_rapido(s.porta, "/status/78", "{\"model\":{\"id\":\"m\"}}");
    EXPECT_TRUE(r);
    EXPECT_TRUE(s.gravador->esperar(
        [](const EventoGravado& e) { return e.nome == "aba-status" && e.json == "{\"id\":78,\"corpo\":{\"model\":{\"id\":\"m\"}}}"; }));
}

TEST(PontoLocalEFerramenta, TokenErradoChegaComoALinhaDe401) {
    auto outro = iniciar_servidor("outro-token");
    auto r = ferramenta::cliente_local(outro.porta, "/agendar/79", "{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensagem, "HTTP/1.1 401 Unauthorized");
    EXPECT_FALSE(r.error().prazo_esgotado);
    EXPECT_TRUE(outro.gravador->todos().empty());
    ::unlink(kRegistro.c_str());
}

// O UVO cheio responde 503 com Retry-After sem ler o pedido: o agendar da ferramenta espera e manda
// de novo, e a rotina chega à página; o SessionStart também ganha a segunda chance; a linha de
// status não (a próxima vem logo).
TEST(PontoLocalEFerramenta, Depois503AgendarESessionStartTentamDeNovo) {
    struct Caso {
        const char* nome;
        std::string caminho;
        std::uint32_t aba;
        bool chega;
    };
    const std::vector<Caso> casos = {
        {"agendar", "/agendar/80", 80, true},
        {"SessionStart", "/hook/81", 81, true},
        {"linha de status", "/status/82", 82, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // Um servidor por caso: a linha do 503 não cai no limite de uma por segundo.
        auto s = iniciar_servidor(kToken, ponto_local::PrazosDoReceptor{30s, 5s, 20s, 60s});
        auto cheios = encher_o_orcamento(s.porta, c.aba);
        const std::string linha = "receptor: pedido adiado (503) em " + c.caminho + ":";
        const std::size_t antes = linhas_com(linha);
        std::future<std::string> resultado = std::async(std::launch::async, [&]() -> std::string {
            if (c.aba == 80) {
                auto r = ferramenta::cliente_local(s.porta, c.caminho, corpo_grande(R"({"acao":"criar","pedido":")", "\"}"));
                return r ? escrever_compacto(*r) : "erro: " + r.error().mensagem;
            }
            auto r = ferramenta::postar_rapido(s.porta, c.caminho,
                                               corpo_grande(R"({"hook_event_name":"SessionStart","source":")", "\"}"),
                                               ferramenta::prazos_do_post_rapido, c.aba == 81 ? 1s : 0s);
            return r ? "ok" : "erro";
        });
        // Veio o 503: os corpos enormes desistem e o orçamento se esvazia antes da nova tentativa.
        ASSERT_TRUE(esperar_linhas_com(linha, antes + 1));
        cheios.clear();
        if (c.aba == 80) {
            auto ev = s.gravador->esperar_da_aba("aba-agendar", c.aba);
            ASSERT_TRUE(ev);
            EXPECT_TRUE(ponto_local::responder_agenda(ler_json(ev->json).value()["pedido"].get<std::uint64_t>(), true,
                                                      "rotina criada"));
            EXPECT_EQ(resultado.get(), "{\"ok\":true,\"texto\":\"rotina criada\"}");
        } else {
            EXPECT_EQ(resultado.get(), "ok");
            // Os corpos que encheram o orçamento (da mesma aba) também viram hooks, cortados: só o
            // SessionStart conta.
            const std::string nome = c.aba == 82 ? "aba-status" : "aba-hook";
            const auto chegou = s.gravador->esperar(
                [&](const EventoGravado& e) {
                    auto v = ler_json(e.json);
                    if (e.nome != nome || !v || (*v)["id"] != c.aba) return false;
                    return c.aba == 82 || ((*v)["corpo"].is_object() &&
                                           (*v)["corpo"].value("hook_event_name", "") == "SessionStart");
                },
                c.chega ? 20s : 1500ms);
            EXPECT_EQ(chegou.has_value(), c.chega);
        }
        // Numa máquina cheia o servidor pode ainda estar devolvendo o lugar na primeira nova tentativa.
        EXPECT_GE(linhas_com(linha), antes + 1);
    }
}

// A espera pedida só vale para um 503 com Retry-After em segundos.
TEST(PontoLocalEFerramenta, EsperaPedidaSoDo503ComRetryAfter) {
    const std::pair<std::string, std::optional<int>> casos[] = {
        {"HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\n\r\n{}", 1},
        {"HTTP/1.1 503 Service Unavailable\r\nretry-after:  7 \r\n\r\n", 7},
        {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 2\r\n\r\n{}", std::nullopt},
        {"HTTP/1.1 503 Service Unavailable\r\nRetry-After: Wed, 21 Oct 2015 07:28:00 GMT\r\n\r\n", std::nullopt},
        {"HTTP/1.1 200 OK\r\nRetry-After: 1\r\n\r\n{}", std::nullopt},
        {"HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1", std::nullopt},
    };
    for (const auto& [resposta, espera] : casos) {
        auto e = ferramenta::espera_pedida(resposta);
        EXPECT_EQ(e.has_value(), espera.has_value()) << resposta;
        if (e && espera) {
            EXPECT_EQ(e->count(), *espera) << resposta;
        }
    }
}

// O programa de verdade: `uvo-p3-ferramenta agendar` com um pedido longo chega a um UVO cheio,
// recebe 503, espera o Retry-After e manda de novo; a rotina chega à página e a resposta dela sai
// na tela, com código 0.
TEST(PontoLocalEFerramenta, AgendarDeVerdadeEsperaOUvoCheio) {
    auto s = iniciar_servidor(kToken, ponto_local::PrazosDoReceptor{30s, 5s, 20s, 60s});
    auto cheios = encher_o_orcamento(s.porta, 83);
    const std::string linha = "receptor: pedido adiado (503) em /agendar/83:";
    const std::size_t antes = linhas_com(linha);
    const std::string longo(ponto_local::kCorpoPequeno + 1000, 'r');
    auto rodada = std::async(std::launch::async, [&] {
        OpcoesDeRodar op;
        op.ambiente = {{"UVO_PORTA", std::to_string(s.porta)}, {"UVO_ABA", "83"}, {"UVO_TOKEN", kToken}};
        return rodar(std::filesystem::path(UVO_BINARIOS) / "uvo-p3-ferramenta",
                     {"agendar", "--quando", "cada 2h", "--vezes", "3", "--pedido", longo}, op);
    });
    ASSERT_TRUE(esperar_linhas_com(linha, antes + 1));
    cheios.clear();
    auto ev = s.gravador->esperar_da_aba("aba-agendar", 83);
    ASSERT_TRUE(ev);
    const Json v = ler_json(ev->json).value();
    EXPECT_EQ(v["corpo"].value("pedido", ""), longo);
    EXPECT_TRUE(ponto_local::responder_agenda(v["pedido"].get<std::uint64_t>(), true, "rotina criada"));
    const Rodada r = rodada.get();
    EXPECT_EQ(r.codigo, 0) << r.erro;
    EXPECT_EQ(r.saida, "rotina criada\n");
    EXPECT_GE(linhas_com(linha), antes + 1);
}
