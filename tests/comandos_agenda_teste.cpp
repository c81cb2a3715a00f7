// Os comandos das rotinas chamados pelo nome, pelo despachante de verdade, num processo que
// segura a trava de instância (a janela principal): rotina_montar, rotina_seguinte,
// guardar_rotinas, rotinas_guardadas e responder_agenda com pedidos que um ponto local segura.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "agenda/agenda.hpp"
#include "apoio/casa_temporaria.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/ponto_local_apoio.hpp"
#include "comum/tempo.hpp"
#include "lib/aplicacao/despachante.hpp"
#include "apoio/chamar_comando.hpp"
#include "lib/aplicacao/encerramento.hpp"

using namespace uvo;
using namespace uvo::teste;
using namespace uvo::aplicacao;
using plataforma::Chamada;
using plataforma::Resposta;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A trava de instância fica com este processo até o fim: ele é a janela principal.
const bool kPrincipal = [] {
    // The static local lives until the process ends, long after the lambda returns, so the folder
    // holding the lock file is still there while the tests run.
    static PastaTemporaria pasta;
    // The lock path sits in a temporary folder, so the outcome does not depend on another program
    // instance holding its own lock. Being a namespace constant, this runs before main, ahead of
    // any fixture.
    return decidir_principal(Config{}, pasta / "instancia.trava");
}();

// Commands are reached by name with JSON arguments, so the reading of arguments is exercised along
// with the command itself.
Resposta chamar(Aplicacao& app, const std::string& nome, Json args) {
    return teste::chamar_comando(app, nome, std::move(args), 20s);
}

std::string json(const Resposta& r) { return teste::json_da_resposta(r); }

std::string erro(const Resposta& r) { return teste::erro_da_resposta(r); }

// Sums everything in minutes, then multiplies by 60000 to get milliseconds: day 1 at 01:00 gives
// (1440 + 60) * 60000 = 90,000,000. Dates before 1970 would be negative and wrap around in the
// unsigned cast.
std::uint64_t utc(std::int64_t ano, std::int64_t mes, std::int64_t dia, std::int64_t hora = 0, std::int64_t minuto = 0) {
    return static_cast<std::uint64_t>((agenda::dias_desde_1970(ano, mes, dia) * 1440 + hora * 60 + minuto) * 60000);
}

// Leaves out nome, effort, modo, modelo, prazo, ultima, puladas and pausada on purpose: the round
// trip test expects the reader to fill them in with an empty text, nulls, zero and false.
Json rotina(const std::string& id, Json quando) {
    return Json{{"id", id},           {"sessao", "0a1b"},     {"conta", "principal"}, {"pasta", "/home/u/p"},
                {"pedido", "revise"}, {"quando", quando},    {"criadaPor", "pessoa"}, {"criadaEm", 1700000000000},
                {"proxima", 1800000000000}, {"feitas", 2}};
}

class ComandosAgenda : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp makes gtest skip the test body. The variable is cleared because a
    // value inherited from the shell would move the agenda file away from arquivo().
    void SetUp() override {
        ASSERT_TRUE(kPrincipal);
        ASSERT_TRUE(janela_principal());
        ::unsetenv("UVO_P3_AGENDA");
    }
    // Runs even when the body stops early at an ASSERT, so a path set by one test cannot leak into
    // the next.
    void TearDown() override { ::unsetenv("UVO_P3_AGENDA"); }

    // Declared before app because members are built in order and destroyed in reverse: the
    // temporary home exists before the application does and outlives it.
    CasaTemporaria casa;
    Aplicacao app;
    // The place used when UVO_P3_AGENDA is not set; the tests check it both for presence and for
    // absence.
    fs::path arquivo() const { return casa.dados_uvo() / "agendamentos.json"; }
};

}  // namespace

TEST_F(ComandosAgenda, GuardarERelerPeloNome) {
    // Uma rotina em forma de objeto e outra posicional: as duas voltam como objetos completos.
    Json lista = Json::array({rotina("r1", {{"tipo", "diario"}, {"hora", 9}, {"minuto", 0}}),
                              Json::array({"r2", "s", "c", "/", "nome", nullptr, "plan", nullptr, "p",
                                           Json::array({"cada", 30}), Json::array({nullptr, 4}), "claude", 5, 6})});
    // "null" is the JSON of a command that succeeds with nothing to return. The positional routine
    // stops after proxima, its fourteenth element, so the four fields after it take their
    // defaults.
    EXPECT_EQ(json(chamar(app, "guardar_rotinas", {{"rotinas", lista}})), "null");
    ASSERT_TRUE(fs::exists(arquivo()));
    // Compares the whole text, so the order of the fields and the defaults count too. In the
    // second routine [null, 4] becomes a prazo with vezes 4, and ["cada", 30] becomes an object
    // with its tipo.
    EXPECT_EQ(json(chamar(app, "rotinas_guardadas", Json::object())),
              R"([{"id":"r1","sessao":"0a1b","conta":"principal","pasta":"/home/u/p","nome":"","effort":null,)"
              R"("modo":null,"modelo":null,"pedido":"revise","quando":{"tipo":"diario","hora":9,"minuto":0},)"
              R"("prazo":{"ate":null,"vezes":null},"criadaPor":"pessoa","criadaEm":1700000000000,)"
              R"("proxima":1800000000000,"ultima":null,"feitas":2,"puladas":0,"pausada":false},)"
              R"({"id":"r2","sessao":"s","conta":"c","pasta":"/","nome":"nome","effort":null,"modo":"plan",)"
              R"("modelo":null,"pedido":"p","quando":{"tipo":"cada","minutos":30},"prazo":{"ate":null,"vezes":4},)"
              R"("criadaPor":"claude","criadaEm":5,"proxima":6,"ultima":null,"feitas":0,"puladas":0,"pausada":false}])");
    const auto linhas = linhas_do_registro(casa.registro().string());
    // Looks for a whole line, not a fragment, so a change in the wording of the log breaks this
    // check.
    EXPECT_NE(std::find(linhas.begin(), linhas.end(), "agenda: 2 rotinas"), linhas.end());

    // A lista vazia também se grava, e volta vazia.
    EXPECT_EQ(json(chamar(app, "guardar_rotinas", {{"rotinas", Json::array()}})), "null");
    // An empty answer after two saved routines shows that saving replaces the list instead of
    // merging into it.
    EXPECT_EQ(json(chamar(app, "rotinas_guardadas", Json::object())), "[]");
}

// The fixture has already built app when the variable is set here, so a path remembered at
// construction would make this test fail.
TEST_F(ComandosAgenda, VariavelLidaACadaUsoEIlegivelPeloNome) {
    PastaTemporaria outra;
    const fs::path caminho = outra / "sub" / "rotinas.json";
    ::setenv("UVO_P3_AGENDA", caminho.c_str(), 1);
    // The file does not exist yet, and that reads as an empty list, not as an error.
    EXPECT_EQ(json(chamar(app, "rotinas_guardadas", Json::object())), "[]");
    // Nothing in the test creates the "sub" folder, so the save has to. The moment 9 is long past
    // and is still accepted: saving does not apply the checks that rotina_montar does.
    EXPECT_EQ(json(chamar(app, "guardar_rotinas", {{"rotinas", Json::array({rotina("r7", {{"tipo", "umaVez"}, {"em", 9}})})}})),
              "null");
    EXPECT_TRUE(fs::exists(caminho));
    EXPECT_FALSE(fs::exists(arquivo()));
    EXPECT_NE(json(chamar(app, "rotinas_guardadas", Json::object())).find("\"id\":\"r7\""), std::string::npos);

    // Valid JSON, but not a valid agenda file: the reader wants a two-element structure and takes
    // the bare list as its positional form with no elements, hence "invalid length 0" in the log.
    gravar(caminho, "[]");
    EXPECT_EQ(json(chamar(app, "rotinas_guardadas", Json::object())), "[]");
    // The unreadable bytes are kept beside the original, with the extension replaced, so a later
    // save cannot destroy the only copy.
    EXPECT_EQ(ler_tudo(outra / "sub" / "rotinas.ilegivel"), "[]");
    // A linha do arquivo ilegível vem antes da contagem que a leitura dá depois dele.
    const auto linhas = linhas_do_registro(casa.registro().string());
    const auto ilegivel = std::find(linhas.begin(), linhas.end(),
                                    "agenda: " + caminho.string() +
                                        " não se lê (invalid length 0, expected struct Arquivo with 2 elements at "
                                        "line 1 column 2); cópia em " +
                                        (outra / "sub" / "rotinas.ilegivel").string());
    ASSERT_NE(ilegivel, linhas.end());
    // The search starts at the line found above, not at the beginning, which is what proves the
    // order; a count logged by an earlier read would not satisfy it.
    EXPECT_NE(std::find(ilegivel, linhas.end(), "agenda: 0 rotinas"), linhas.end());
}

TEST_F(ComandosAgenda, NadaSeGravaDepoisDeEncerrando) {
    EXPECT_EQ(json(chamar(app, "guardar_rotinas", {{"rotinas", Json::array({rotina("r1", {{"tipo", "cada"}, {"minutos", 5}})})}})),
              "null");
    // Holds the bytes with one routine saved, the reference for both comparisons below.
    const std::string antes = ler_tudo(arquivo());
    // The state set here must outlast this temporary object, since the calls on the following
    // lines depend on it.
    GuardaEncerrando().definir(true);
    // The skipped save answers "null" exactly like a successful one, so the caller gets no sign of
    // it and only the file's content can tell them apart.
    EXPECT_EQ(json(chamar(app, "guardar_rotinas", {{"rotinas", Json::array()}})), "null");
    EXPECT_EQ(ler_tudo(arquivo()), antes);
    GuardaEncerrando().definir(false);
    EXPECT_EQ(json(chamar(app, "guardar_rotinas", {{"rotinas", Json::array()}})), "null");
    // The same request now changes the file, so the earlier lack of change came from the shutdown
    // state and not from the request.
    EXPECT_NE(ler_tudo(arquivo()), antes);
}

TEST_F(ComandosAgenda, RotinaMontarPeloNome) {
    // Uma vez em 2099, no UTC-3: o instante em UTC, prazo esvaziado, uma execução.
    const std::uint64_t em = utc(2099, 1, 1, 13);
    // The offset is local time minus UTC, so 10:00 with -180 becomes 13:00 UTC. A prazo with an
    // unreadable date and zero executions is not refused for a one-time routine; it is simply
    // emptied.
    EXPECT_EQ(json(chamar(app, "rotina_montar",
                          {{"quandoTexto", "Uma Vez 2099-01-01T10:00"}, {"prazo", {{"ate", "x"}, {"vezes", 0}}}, {"deslocamentoMin", -180}})),
              R"({"quando":{"tipo":"umaVez","em":)" + std::to_string(em) + R"(},"prazo":{"ate":null,"vezes":null},"proxima":)" +
                  std::to_string(em) + R"(,"execucoes":1})");

    // cada 30m a partir de agora; o relógio é lido uma vez.
    const auto antes = agora_ms();
    // A null quando counts as absent here and lets the text decide, whereas rotina_seguinte
    // refuses null.
    auto r = chamar(app, "rotina_montar", {{"quando", nullptr}, {"quandoTexto", "cada 30m"}, {"prazo", {{"vezes", 3}}}, {"deslocamentoMin", 0}});
    const auto depois = agora_ms();
    auto v = ler_json(json(r)).value();
    EXPECT_EQ(v["quando"], Json({{"tipo", "cada"}, {"minutos", 30}}));
    EXPECT_EQ(v["execucoes"], 3);
    // 30 minutes are 30 * 60,000 = 1,800,000 ms. The command reads the clock somewhere between
    // antes and depois, so the result is held between two bounds instead of compared with one
    // value.
    EXPECT_GE(v["proxima"].get<std::uint64_t>(), antes + 1'800'000);
    EXPECT_LE(v["proxima"].get<std::uint64_t>(), depois + 1'800'000);

    // O Quando dado vale mais que o texto, que nem é lido.
    v = ler_json(json(chamar(app, "rotina_montar",
                             {{"quando", {{"tipo", "diario"}, {"hora", 9}, {"minuto", 0}}}, {"quandoTexto", "isso não"},
                              {"prazo", {{"ate", "2999-12-31"}}}, {"deslocamentoMin", 0}})))
            .value();
    EXPECT_EQ(v["quando"], Json({{"tipo", "diario"}, {"hora", 9}, {"minuto", 0}}));
    EXPECT_TRUE(v["execucoes"].is_null());  // mais de 20.000 dias

    // These arguments are well formed and fail on the rules of the schedule. An empty prazo is
    // refused for a daily routine but not for the one-time one, whose error is about the past
    // date.
    struct {
        Json args;
        std::string esperado;
    } recusas[] = {
        {{{"prazo", {{"vezes", 1}}}, {"deslocamentoMin", 0}}, "faltou dizer quando a rotina roda"},
        {{{"quandoTexto", "semanal"}, {"prazo", {{"vezes", 1}}}, {"deslocamentoMin", 0}},
         "não entendi \"semanal\": " + std::string(agenda::kUsoDoTexto)},
        {{{"quandoTexto", "uma-vez 2000-01-01T00:00"}, {"prazo", Json::object()}, {"deslocamentoMin", 0}},
         "essa data e hora já passaram"},
        {{{"quandoTexto", "cada 4m"}, {"prazo", {{"vezes", 1}}}, {"deslocamentoMin", 0}},
         "o intervalo mínimo de uma rotina é de 5 minutos"},
        {{{"quandoTexto", "diario 9:00"}, {"prazo", Json::object()}, {"deslocamentoMin", 0}},
         "toda rotina tem prazo: diga até quando, com uma data (AAAA-MM-DD) ou um número de execuções"},
        {{{"quandoTexto", "diario 9:00"}, {"prazo", {{"ate", "2000-01-01"}}}, {"deslocamentoMin", 0}},
         "nenhuma execução cabe nesse prazo: a primeira já cairia depois dele"},
    };
    // The message must match in full, and the arguments are printed on failure to show which row
    // broke.
    for (const auto& c : recusas) EXPECT_EQ(erro(chamar(app, "rotina_montar", c.args)), c.esperado) << c.args.dump();
}

TEST_F(ComandosAgenda, ArgumentosRuinsNaoRodamNada) {
    const Json quando = {{"tipo", "diario"}, {"hora", 9}, {"minuto", 0}};
    struct {
        const char* nome;
        Json args;
        // The argument the message has to name, between backticks.
        const char* chave;
        const char* motivo;  // o texto do leitor, no fim da mensagem
    } casos[] = {
        {"rotina_montar", {{"quando", quando}, {"deslocamentoMin", 0}}, "prazo", ""},
        {"rotina_montar", {{"quandoTexto", "cada 5m"}, {"prazo", nullptr}, {"deslocamentoMin", 0}}, "prazo",
         "invalid type: null, expected struct Prazo"},
        {"rotina_montar", {{"quando", {{"tipo", "x"}}}, {"prazo", {{"vezes", 1}}}, {"deslocamentoMin", 0}}, "quando",
         "unknown variant `x`, expected one of `diario`, `uteis`, `cada`, `umaVez`"},
        {"rotina_montar", {{"quandoTexto", 5}, {"prazo", {{"vezes", 1}}}, {"deslocamentoMin", 0}}, "quandoTexto", ""},
        {"rotina_montar", {{"quando", quando}, {"prazo", {{"vezes", 1}}}}, "deslocamentoMin", ""},
        {"rotina_montar", {{"quando", quando}, {"prazo", {{"vezes", 1}}}, {"deslocamentoMin", 2147483648ll}}, "deslocamentoMin", ""},
        {"rotina_montar", {{"quando", quando}, {"prazo", {{"vezes", -1}}}, {"deslocamentoMin", 0}}, "prazo",
         "invalid value: integer `-1`, expected u32"},
        {"rotina_seguinte", {{"prazo", Json::object()}, {"feitas", 0}, {"depoisDe", 0}, {"deslocamentoMin", 0}}, "quando", ""},
        {"rotina_seguinte", {{"quando", nullptr}, {"prazo", Json::object()}, {"feitas", 0}, {"depoisDe", 0}, {"deslocamentoMin", 0}},
         "quando", "invalid type: null, expected internally tagged enum Quando"},
        {"rotina_seguinte", {{"quando", quando}, {"prazo", nullptr}, {"feitas", 0}, {"depoisDe", 0}, {"deslocamentoMin", 0}},
         "prazo", "invalid type: null, expected struct Prazo"},
        {"rotina_seguinte", {{"quando", quando}, {"prazo", Json::object()}, {"feitas", -1}, {"depoisDe", 0}, {"deslocamentoMin", 0}},
         "feitas", ""},
        {"rotina_seguinte", {{"quando", quando}, {"prazo", Json::object()}, {"feitas", 0}, {"depoisDe", 1.5}, {"deslocamentoMin", 0}},
         "depoisDe", ""},
        {"rotina_seguinte", {{"quando", quando}, {"prazo", Json::object()}, {"feitas", 0}, {"depoisDe", -1}, {"deslocamentoMin", 0}},
         "depoisDe", ""},
        {"rotina_seguinte", {{"quando", quando}, {"prazo", Json::object()}, {"feitas", 0}, {"depoisDe", 0}}, "deslocamentoMin", ""},
        {"guardar_rotinas", {{"rotinas", Json::array({rotina("r1", {{"tipo", "cada"}})})}}, "rotinas",
         "missing field `minutos`"},
        {"guardar_rotinas", {{"rotinas", {{"id", "r1"}}}}, "rotinas", ""},
    };
    // An empty motivo makes ends_with trivially true, so those rows check only the argument's
    // name. The offset 2147483648 is one above the largest 32-bit signed integer, and prazo
    // appears both missing and null because the two fail differently.
    for (const auto& c : casos) {
        auto texto = erro(chamar(app, c.nome, c.args));
        EXPECT_NE(texto.find(std::string("`") + c.chave + "`"), std::string::npos) << c.nome << " " << texto;
        EXPECT_TRUE(texto.ends_with(c.motivo)) << c.nome << " " << texto;
    }
    // The home is new for each test, so no file means the refused guardar_rotinas calls wrote
    // nothing: one bad routine rejects the list before anything reaches the disk.
    EXPECT_FALSE(fs::exists(arquivo()));
}

TEST_F(ComandosAgenda, RotinaSeguintePeloNome) {
    // The integer types here already rule out negative or oversized numbers; those cases go as raw
    // JSON in the test of bad arguments.
    auto seguinte = [&](Json quando, Json prazo, std::uint32_t feitas, std::uint64_t depois, std::int32_t desloc) {
        return json(chamar(app, "rotina_seguinte",
                           {{"quando", quando}, {"prazo", prazo}, {"feitas", feitas}, {"depoisDe", depois}, {"deslocamentoMin", desloc}}));
    };
    // At 10:00 on 1 January the 9:00 run is over, so the next is on the 2nd. The end date is
    // inclusive: the 2nd, 3rd, 4th and 5th make 4.
    EXPECT_EQ(seguinte({{"tipo", "diario"}, {"hora", 9}, {"minuto", 0}}, {{"ate", "2025-01-05"}}, 0, utc(2025, 1, 1, 10), 0),
              R"({"proxima":)" + std::to_string(utc(2025, 1, 2, 9)) + R"(,"restantes":4})");
    // 3 January 2025 is a Friday and its 9:00 has passed, so the next weekday run is Monday the
    // 6th. Of 10 executions 3 are done, leaving 7.
    EXPECT_EQ(seguinte({{"tipo", "uteis"}, {"hora", 9}, {"minuto", 0}}, {{"vezes", 10}}, 3, utc(2025, 1, 3, 10), 0),
              R"({"proxima":)" + std::to_string(utc(2025, 1, 6, 9)) + R"(,"restantes":7})");
    // The next run must be strictly later than depoisDe: a moment equal to it, 5 and 5, no longer
    // counts. Both structures are also accepted in positional form.
    EXPECT_EQ(seguinte(Json::array({"umaVez", 5}), Json::array(), 0, 5, 0), R"({"proxima":null,"restantes":0})");
    // 30 February does not exist, and the command answers that no run remains instead of returning
    // an error.
    EXPECT_EQ(seguinte({{"tipo", "cada"}, {"minutos", 5}}, {{"ate", "2025-02-30"}}, 0, 0, 0), R"({"proxima":null,"restantes":0})");
    // A null restantes beside a real proxima means the runs were not counted, not that none are
    // left; a year of minutes is about 525,600. The one-minute interval passes because the
    // five-minute minimum belongs to rotina_montar.
    EXPECT_EQ(seguinte({{"tipo", "cada"}, {"minutos", 1}}, {{"ate", "2025-12-31"}}, 0, utc(2025, 1, 1), 0),
              R"({"proxima":)" + std::to_string(utc(2025, 1, 1, 0, 1)) + R"(,"restantes":null})");
    // Horário que rotina_montar recusaria é só calculado aqui.
    EXPECT_EQ(seguinte({{"tipo", "diario"}, {"hora", 24}, {"minuto", 0}}, {{"vezes", 2}}, 0, utc(2025, 1, 1, 1), 0),
              R"({"proxima":)" + std::to_string(utc(2025, 1, 2)) + R"(,"restantes":2})");
}

TEST_F(ComandosAgenda, ResponderAgendaComDoisPedidosEsperando) {
    // The server is never handed to app, yet answers given through app reach its clients, so the
    // waiting requests are shared within the process.
    static ServidorDeTeste s = iniciar_servidor("tok", ponto_local::PrazosDoReceptor{5s, 5s, 20s, 60s});
    Cliente a(s.porta), b(s.porta);
    ASSERT_TRUE(a.enviar(pedido("POST", "/agendar/11", "tok", R"({"acao":"listar"})")));
    // Waiting for the first event before sending the second request fixes the order of arrival, on
    // which the comparison of the two numbers depends. The number in the URL comes back as id in
    // the event.
    auto ev_a = s.gravador->esperar([](const EventoGravado& e) { return e.nome == "aba-agendar" && e.json.find("\"id\":11") != std::string::npos; });
    ASSERT_TRUE(b.enviar(pedido("POST", "/agendar/12", "tok", R"({"acao":"criar"})")));
    auto ev_b = s.gravador->esperar([](const EventoGravado& e) { return e.nome == "aba-agendar" && e.json.find("\"id\":12") != std::string::npos; });
    // Both results are dereferenced just below, so a wait that ended without an event must stop
    // the test here.
    ASSERT_TRUE(ev_a && ev_b);
    // This number, not the id from the URL, is what responder_agenda uses to find the waiting
    // request.
    auto na = ler_json(ev_a->json).value()["pedido"].get<std::uint64_t>();
    auto nb = ler_json(ev_b->json).value()["pedido"].get<std::uint64_t>();
    EXPECT_GT(nb, na);
    // O mais novo primeiro: só ele recebe; o texto vazio vai vazio.
    EXPECT_EQ(json(chamar(app, "responder_agenda", {{"pedido", nb}, {"ok", true}, {"texto", ""}})), "true");
    EXPECT_EQ(corpo_da_resposta(b.ler_ate_o_fim().bytes), R"({"ok":true,"texto":""})");
    // The first answer used up the request, so a second one finds nobody waiting and returns false
    // without an error.
    EXPECT_EQ(json(chamar(app, "responder_agenda", {{"pedido", nb}, {"ok", false}, {"texto", "de novo"}})), "false");
    // O mais antigo continua esperando a resposta dele.
    EXPECT_EQ(json(chamar(app, "responder_agenda", {{"pedido", na}, {"ok", true}, {"texto", "r1, r2"}})), "true");
    // The older request gets its own text, which shows that neither the answer to nb nor the
    // repeated attempt touched it.
    EXPECT_EQ(corpo_da_resposta(a.ler_ate_o_fim().bytes), R"({"ok":true,"texto":"r1, r2"})");
}
