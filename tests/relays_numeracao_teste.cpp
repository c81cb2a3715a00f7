// Numeração dos pedidos segurados: a primeira permissão e o primeiro pedido de agenda do processo
// são ambos o número 1 (contadores separados).
#include <gtest/gtest.h>
#include <unistd.h>

#include "apoio/ponto_local_apoio.hpp"
#include "lib/ponto_local/ponto_local.hpp"

using namespace uvo;
using namespace uvo::teste;
using namespace std::chrono_literals;

namespace {
// Runs during static initialization, before any test body, so the log path is already in the
// environment when the test starts the server; the pid keeps simultaneous runs in separate files.
const bool kRegistro = [] {
    std::string caminho = "/tmp/uvo-teste-relays-" + std::to_string(::getpid()) + ".log";
    ::setenv("UVO_P3_REGISTRO", caminho.c_str(), 1);
    return true;
}();
}  // namespace

// The expected 1s hold only if nothing earlier in this process has taken a number, so another test
// issuing requests first would break them.
TEST(Relays, PrimeirosNumerosDoProcesso) {
    auto s = iniciar_servidor("t", ponto_local::PrazosDoReceptor{5s, 5s, 20s, 20s});
    Cliente p(s.porta);
    ASSERT_TRUE(p.enviar(pedido("POST", "/hook/1", "t", "{\"hook_event_name\":\"PermissionRequest\"}")));
    auto ep = s.gravador->esperar_nome("aba-hook");
    ASSERT_TRUE(ep);
    EXPECT_EQ(ler_json(ep->json).value()["corpo"]["uvo_pedido"], 1);

    Cliente a(s.porta);
    ASSERT_TRUE(a.enviar(pedido("POST", "/agendar/1", "t", "{}")));
    auto ea = s.gravador->esperar_nome("aba-agendar");
    ASSERT_TRUE(ea);
    EXPECT_EQ(ea->json, "{\"corpo\":{},\"id\":1,\"pedido\":1}");

    // Both held requests carry number 1, so each call must reach its own kind; the replies are
    // read only after both are answered.
    EXPECT_TRUE(ponto_local::responder_agenda(1, true, "ok"));
    EXPECT_TRUE(ponto_local::decidir(1, Json(nullptr)));
    EXPECT_EQ(corpo_da_resposta(a.ler_ate_o_fim().bytes), "{\"ok\":true,\"texto\":\"ok\"}");
    EXPECT_EQ(corpo_da_resposta(p.ler_ate_o_fim().bytes), "{}");
    ::unlink(("/tmp/uvo-teste-relays-" + std::to_string(::getpid()) + ".log").c_str());
}
