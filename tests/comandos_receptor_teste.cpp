// `decidir` e `responder_agenda` chamados pelo nome, pelo despachante, soltando pedidos que um
// ponto local de verdade segura.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "apoio/ponto_local_apoio.hpp"
#include "lib/aplicacao/despachante.hpp"

using namespace uvo;
using namespace uvo::teste;
using namespace uvo::aplicacao;
using plataforma::Chamada;
using plataforma::Resposta;
using namespace std::chrono_literals;

namespace {

// Checks that `decidir` and `responder_agenda` release a request that a real local server is
// holding open. A Cliente posts to the server, the gravador receives the event with the number
// given to the request, the test hands that number to the command, and the client then reads the
// body its request was answered with. The server is shared by the tests that need it, while each
// test builds its own Aplicacao, so pending requests are not tied to one Aplicacao. Each such test
// uses a different number in the URL, which keeps their events apart.
const std::string kRegistro = [] {
    // This initializer runs before main, so the variable is set before a test starts. The process
    // id keeps simultaneous runs from sharing a log.
    std::string caminho = "/tmp/uvo-teste-comandos-receptor-" + std::to_string(::getpid()) + ".log";
    ::setenv("UVO_P3_REGISTRO", caminho.c_str(), 1);
    return caminho;
}();

// The meeting point of the test and the callback: m guards resposta, which stays empty until the
// reply arrives.
struct Espera {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Resposta> resposta;
};

Resposta chamar(Aplicacao& app, const std::string& nome, Json args) {
    // Shared ownership matters when the wait below gives up: a late callback still writes to a
    // live Espera.
    auto e = std::make_shared<Espera>();
    bool ok = despachar_comando(app, Chamada::com_json(nome, std::move(args), {}, [e](Resposta r) {
                                    std::lock_guard g(e->m);
                                    e->resposta = std::move(r);
                                    e->cv.notify_all();
                                }));
    EXPECT_TRUE(ok) << nome;
    std::unique_lock g(e->m);
    // The predicate covers a reply that came before the wait began, as well as spurious wake-ups.
    // After 20 seconds an error reply is returned, so the test fails instead of hanging.
    if (!e->cv.wait_for(g, 20s, [&] { return e->resposta.has_value(); })) return Resposta::de_erro("<sem resposta>");
    return *e->resposta;
}

std::string json(const Resposta& r) {
    // EXPECT is used because ASSERT needs a function that returns void; the text goes back even
    // when the kind is wrong.
    EXPECT_EQ(r.tipo, Resposta::Tipo::json) << r.conteudo;
    return r.conteudo;
}

std::string erro(const Resposta& r) {
    EXPECT_EQ(r.tipo, Resposta::Tipo::erro) << r.conteudo;
    return r.conteudo;
}

const std::string kToken = "tok";

ServidorDeTeste& servidor() {
    // Being static inside the function, the server starts on first use, not while globals such as
    // kToken are being initialized.
    static ServidorDeTeste s = iniciar_servidor(kToken, ponto_local::PrazosDoReceptor{5s, 5s, 20s, 60s});
    return s;
}

}  // namespace

TEST(ComandosReceptor, DecidirPeloNomeSoltaOHook) {
    auto& s = servidor();
    Aplicacao app;
    Cliente c(s.porta);
    ASSERT_TRUE(c.enviar(pedido("POST", "/hook/3", kToken, "{\"hook_event_name\":\"PermissionRequest\"}")));
    auto ev = s.gravador->esperar_da_aba("aba-hook", 3);
    ASSERT_TRUE(ev);
    // For a hook the number is inside `corpo`, as `uvo_pedido`; for /agendar it is `pedido` at the
    // top level.
    auto n = ler_json(ev->json).value()["corpo"]["uvo_pedido"].get<std::uint64_t>();

    EXPECT_EQ(json(chamar(app, "decidir", {{"pedido", n}, {"decisao", {{"behavior", "deny"}, {"message", "não"}}}})),
              "true");
    // The decision comes back wrapped, with the event name that the hook sent.
    EXPECT_EQ(corpo_da_resposta(c.ler_ate_o_fim().bytes),
              "{\"hookSpecificOutput\":{\"decision\":{\"behavior\":\"deny\",\"message\":\"não\"},"
              "\"hookEventName\":\"PermissionRequest\"}}");
    // A number works once: the request was already released, so the second call answers false.
    EXPECT_EQ(json(chamar(app, "decidir", {{"pedido", n}})), "false");
}

TEST(ComandosReceptor, DecidirSemDecisaoSoltaComObjetoVazio) {
    auto& s = servidor();
    Aplicacao app;
    Cliente c(s.porta);
    ASSERT_TRUE(c.enviar(pedido("POST", "/hook/4", kToken, "{\"hook_event_name\":\"PermissionRequest\"}")));
    auto ev = s.gravador->esperar_da_aba("aba-hook", 4);
    ASSERT_TRUE(ev);
    auto n = ler_json(ev->json).value()["corpo"]["uvo_pedido"].get<std::uint64_t>();
    // `decisao` is optional: the request is still released, with an empty object as its body.
    EXPECT_EQ(json(chamar(app, "decidir", {{"pedido", n}})), "true");
    EXPECT_EQ(corpo_da_resposta(c.ler_ate_o_fim().bytes), "{}");
}

TEST(ComandosReceptor, ResponderAgendaPeloNome) {
    auto& s = servidor();
    Aplicacao app;
    Cliente c(s.porta);
    ASSERT_TRUE(c.enviar(pedido("POST", "/agendar/5", kToken, "{\"acao\":\"cancelar\",\"id\":\"r1\"}")));
    auto ev = s.gravador->esperar_da_aba("aba-agendar", 5);
    ASSERT_TRUE(ev);
    auto n = ler_json(ev->json).value()["pedido"].get<std::uint64_t>();
    EXPECT_EQ(json(chamar(app, "responder_agenda", {{"pedido", n}, {"ok", false}, {"texto", "rotina não encontrada"}})),
              "true");
    EXPECT_EQ(corpo_da_resposta(c.ler_ate_o_fim().bytes), "{\"ok\":false,\"texto\":\"rotina não encontrada\"}");
    EXPECT_EQ(json(chamar(app, "responder_agenda", {{"pedido", n}, {"ok", true}, {"texto", "x"}})), "false");
}

TEST(ComandosReceptor, ArgumentosRuinsNaoTocamNenhumPedido) {
    Aplicacao app;
    struct Caso {
        const char* nome;
        Json args;
        const char* chave;
    } casos[] = {
        {"decidir", Json::object(), "pedido"},
        {"decidir", {{"pedido", -1}}, "pedido"},
        {"decidir", {{"pedido", 1.5}}, "pedido"},
        {"decidir", {{"pedido", "1"}}, "pedido"},
        {"responder_agenda", {{"ok", true}, {"texto", "x"}}, "pedido"},
        {"responder_agenda", {{"pedido", 1}, {"texto", "x"}}, "ok"},
        {"responder_agenda", {{"pedido", 1}, {"ok", "sim"}, {"texto", "x"}}, "ok"},
        {"responder_agenda", {{"pedido", 1}, {"ok", true}}, "texto"},
        {"responder_agenda", {{"pedido", 1}, {"ok", true}, {"texto", nullptr}}, "texto"},
    };
    for (auto& c : casos) {
        auto texto = erro(chamar(app, c.nome, c.args));
        // The backquotes make the match exact: a short key such as `ok` cannot be found by chance
        // inside another word.
        EXPECT_NE(texto.find(std::string("`") + c.chave + "`"), std::string::npos) << c.nome << " " << texto;
    }
    // Números que nunca existiram: false, sem erro.
    EXPECT_EQ(json(chamar(app, "decidir", {{"pedido", 18446744073709551615ull}, {"decisao", {{"behavior", "allow"}}}})),
              "false");
    EXPECT_EQ(json(chamar(app, "responder_agenda", {{"pedido", 0}, {"ok", true}, {"texto", ""}})), "false");
    ::unlink(kRegistro.c_str());
}
