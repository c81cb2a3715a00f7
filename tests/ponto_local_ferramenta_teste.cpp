// As duas pontas juntas: o cliente da ferramenta de console falando com o ponto local de verdade.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

#include "apoio/ponto_local_apoio.hpp"
#include "bin/uvo-p3-ferramenta/nucleo/cliente.hpp"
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
