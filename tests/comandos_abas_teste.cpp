// Os comandos das abas pelo despachante de verdade, com um canal de saída que coleta os quadros:
// `abrir`, `escrever`, `redimensionar`, `processado`, `fechar`, `perfis_de_terminal` e o fim das
// abas quando a página recarrega.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "apoio/casa_temporaria.hpp"
#include "apoio/coletores.hpp"
#include "apoio/esperas.hpp"
#include "apoio/porta_reservada.hpp"
#include "comum/estado_lido.hpp"
#include "lib/abas/abas.hpp"
#include "lib/localizador/localizador.hpp"
#include "lib/aplicacao/despachante.hpp"
#include "lib/contas/contas.hpp"
#include "plataforma/arvore.hpp"
#include "plataforma/processos_no_sistema.hpp"

using namespace std::chrono_literals;
using namespace uvo;
using namespace uvo::aplicacao;
using plataforma::Chamada;
using plataforma::Resposta;
namespace fs = std::filesystem;

namespace {

// Drives the tab commands through the real dispatcher, with real child processes, and checks
// answers, terminal output and end events. The fixture wires an Aplicacao to collectors: a command
// goes in through chamar, its answer comes back through a Respostas, output frames are delivered
// by the `quadros` thread to `canal`, and "aba-fim" events land in `eventos`. Output and ends
// arrive asynchronously, so tests wait on the collectors instead of reading at once. Tab ids are
// kept in `abertas` so that TearDown can close them before the output thread is stopped.
struct Respostas {
    std::mutex m;
    std::condition_variable cv;
    // Guarded by `m`, because the finalizer may run on another thread.
    std::vector<Resposta> lista;

    // The lambda holds `this`, so the object has to stay in place until the answer arrives.
    Chamada::Finalizador finalizador() {
        return [this](Resposta r) {
            std::lock_guard lk(m);
            lista.push_back(std::move(r));
            // Notifying with the lock still held keeps esperar from returning, and its caller from
            // destroying `cv`, before this call is done.
            cv.notify_all();
        };
    }
    // The predicate also covers an answer that came before the wait began. After 20 s without one
    // it returns an error with a recognisable text, so the comparison in the test fails instead of
    // the run hanging.
    Resposta esperar() {
        std::unique_lock lk(m);
        if (!cv.wait_for(lk, 20s, [&] { return !lista.empty(); })) return Resposta::de_erro("<sem resposta>");
        return lista.front();
    }
};

class ComandosDasAbas : public ::testing::Test {
protected:
    // The application is filled in completely before the first command, since opening a tab uses
    // the receiver, the channel and the paths set here.
    void SetUp() override {
        fs::create_directories(projeto);
        ::setenv("UVO_P3_CLAUDE", (fs::path(UVO_BINARIOS) / "tests" / "falso-claude").c_str(), 1);
        auto config = std::make_shared<Config>();
        config->cwdPadrao = projeto.string();
        app.config = config;
        app.emissor = eventos.get();
        app.receptor = ponto_local::Receptor{"token-do-despachante", porta_do_receptor.porta()};
        // Both accepted names lead to the same collector, so a test can simulate a second page
        // with "canal-2" and keep reading from `canal`. Another name is an error.
        app.canal_de_saida = [this](std::string_view ref) -> std::expected<std::shared_ptr<CanalDeBytes>, std::string> {
            if (ref != "canal-1" && ref != "canal-2") return std::unexpected(std::string("canal desconhecido"));
            return std::shared_ptr<CanalDeBytes>(canal);
        };
        app.ajustes_das_abas.ferramenta = [] { return localizador::ferramenta_ao_lado_de(fs::path(UVO_BINARIOS) / "uvo-p3"); };
        app.ajustes_das_abas.guardiao = [] { return plataforma::guardiao_ao_lado_de(fs::path(UVO_BINARIOS) / "uvo-p3"); };
        app.ajustes_das_abas.prazos.matar_depois = 1500ms;
        // Started before the assertion below: if that fails, gtest skips the test body but still
        // runs TearDown, which then finds a thread to join.
        quadros = std::thread([s = app.saida] { s->juntar_saida(); });
        ASSERT_EQ(chamar("ligar_saida", {{"saida", "canal-1"}}).conteudo, "null");
    }

    // Tabs are closed and their ends awaited while the output thread is still running; only then
    // is the output stopped and the thread joined. Closing a tab that has already ended is
    // harmless, as it answers "null", so tests need not remove ids from the list.
    void TearDown() override {
        for (auto id : abertas) {
            (void)chamar("fechar", {{"id", id}});
            EXPECT_TRUE(eventos->esperar_fim(id, 20s)) << "aba " << id << " não terminou";
        }
        app.saida->parar();
        quadros.join();
        ::unsetenv("UVO_P3_CLAUDE");
    }

    // Makes an asynchronous command synchronous: the local Respostas receives the answer and this
    // blocks until it is there. Errors come back as ordinary answers, so refusals can be tested
    // too.
    Resposta chamar(const std::string& nome, Json args) {
        Respostas r;
        EXPECT_TRUE(despachar_comando(app, Chamada::com_json(nome, std::move(args), {}, r.finalizador()))) << nome;
        return r.esperar();
    }

    // For commands expected to succeed: an error answer is recorded as a failure with its text,
    // and content that does not parse gives a null Json.
    Json chamar_ok(const std::string& nome, Json args) {
        auto r = chamar(nome, std::move(args));
        EXPECT_EQ(r.tipo, Resposta::Tipo::json) << nome << ": " << r.conteudo;
        auto v = ler_json(r.conteudo);
        return v ? *v : Json();
    }

    // An id of 0 stands for "none", since tabs are numbered from 1. A valid one is recorded for
    // TearDown.
    std::uint32_t abrir_ok(Json pedido) {
        auto r = chamar_ok("abrir", {{"pedido", std::move(pedido)}});
        std::uint32_t id = r.value("id", 0u);
        EXPECT_NE(id, 0u) << r.dump();
        if (id) abertas.push_back(id);
        return id;
    }

    void escrever(std::uint32_t id, const std::string& dados) {
        EXPECT_EQ(chamar("escrever", {{"id", id}, {"dados", dados}}).conteudo, "null");
    }

    // This request needs the folder to be trusted: tests that expect it to open call
    // confiar_na_pasta first, and one leaves that out to see the refusal.
    Json pedido_claude() {
        return Json{{"tipo", "claude"}, {"cwd", projeto.string()}, {"cols", 80}, {"rows", 24}, {"fluxo", true}};
    }

    // Declared first because `projeto` is built from it, and members are initialised in
    // declaration order. Being destroyed last, the directory outlives everything that uses it.
    teste::CasaTemporaria casa;
    // O falso claude posta nela de verdade: é do teste, e recusa as conexões.
    teste::PortaReservada porta_do_receptor;
    fs::path projeto = casa.raiz() / "projeto";
    std::shared_ptr<teste::ColetorDeEventos> eventos = std::make_shared<teste::ColetorDeEventos>();
    std::shared_ptr<teste::CanalColetor> canal = std::make_shared<teste::CanalColetor>();
    // It holds a raw pointer to `eventos`, so it is declared after the collectors and destroyed
    // before them.
    Aplicacao app;
    // Must be joined by TearDown: destroying a thread that is still joinable terminates the
    // program.
    std::thread quadros;
    // Tests that call `abrir` without abrir_ok have to add the id here themselves, or the tab
    // would still be open when the output thread stops.
    std::vector<std::uint32_t> abertas;
};

TEST_F(ComandosDasAbas, ShellEcoaTamanhoERedimensiona) {
    auto r = chamar_ok("abrir", {{"pedido", {{"tipo", "shell"}, {"perfil", "sh"}, {"cols", 100}, {"rows", 30}}}});
    const std::uint32_t id = r.value("id", 0u);
    ASSERT_EQ(id, 1u);
    abertas.push_back(id);
    // The terminal echoes what is typed, so the text looked for must differ from the text sent.
    // The echo shows $((6*7)), and "digitado-42" can come just from the shell having run it.
    auto crua = chamar("escrever", {{"id", id}, {"dados", "echo digitado-$((6*7))\n"}});
    EXPECT_EQ(crua.conteudo, "null");
    EXPECT_TRUE(canal->esperar_texto(id, "digitado-42")) << canal->saida(id);
    // stty prints rows before columns, so 100 columns by 30 rows reads "30 100". The closing =
    // makes sure the number ends there.
    escrever(id, "echo t1=$(stty size)=\n");
    EXPECT_TRUE(canal->esperar_texto(id, "t1=30 100=")) << canal->saida(id);
    EXPECT_EQ(chamar("redimensionar", {{"id", id}, {"cols", 132}, {"rows", 43}}).conteudo, "null");
    escrever(id, "echo t2=$(stty size)=\n");
    EXPECT_TRUE(canal->esperar_texto(id, "t2=43 132=")) << canal->saida(id);
    escrever(id, "exit 3\n");
    auto fim = eventos->esperar_fim(id);
    ASSERT_TRUE(fim);
    // Com a conta de toda a saída que a aba mandou.
    ASSERT_TRUE(fim->contains("bytes")) << fim->dump();
    const auto bytes = (*fim)["bytes"].get<std::uint64_t>();
    // The end event can overtake the last frames, so the test waits for the announced total before
    // requiring it to be exact.
    EXPECT_TRUE(canal->esperar_total(id, bytes));
    EXPECT_EQ(canal->total(id), bytes);
    const std::string b = std::to_string(bytes);
    // The parsed event is dumped with its keys in alphabetical order, which says nothing about the
    // order sent. That is checked on the raw text below.
    EXPECT_EQ(fim->dump(), R"({"bytes":)" + b + R"(,"codigo":3,"erro":"","id":1})");
    // O evento sai com as chaves na ordem do registro.
    bool achou = false;
    for (const auto& [nome, json] : eventos->todos())
        if (nome == "aba-fim") achou = json == R"({"id":1,"codigo":3,"erro":"","bytes":)" + b + "}";
    EXPECT_TRUE(achou);
    // Once the tab has ended, writing to it is an error, but a late confirmation or a second close
    // is accepted quietly, as a page may send them before it learns of the end.
    EXPECT_EQ(chamar("escrever", {{"id", id}, {"dados", "x"}}).conteudo, "aba não existe");
    EXPECT_EQ(chamar("processado", {{"id", id}, {"bytes", 5}}).conteudo, "null");
    EXPECT_EQ(chamar("fechar", {{"id", id}}).conteudo, "null");
}

TEST_F(ComandosDasAbas, RespostaDeAbrirNaOrdemDoRegistro) {
    Respostas r;
    despachar_comando(app, Chamada::com_json("abrir", {{"pedido", {{"tipo", "shell"}, {"perfil", "sh"}, {"cols", 80}, {"rows", 24}}}},
                                             {}, r.finalizador()));
    auto resp = r.esperar();
    ASSERT_EQ(resp.tipo, Resposta::Tipo::json) << resp.conteudo;
    auto v = ler_json(resp.conteudo);
    ASSERT_TRUE(v);
    abertas.push_back((*v)["id"]);
    // Compares the raw text, because parsing would lose the key order. The pid cannot be known
    // beforehand and is taken from the answer itself.
    EXPECT_EQ(resp.conteudo, "{\"id\":1,\"pid\":" + std::to_string((*v)["pid"].get<int>()) + ",\"cwd\":\"" +
                                 projeto.string() + "\",\"confiavel\":true}");
}

TEST_F(ComandosDasAbas, ErrosDeArgumentoNaoGastamNumero) {
    auto r = chamar("abrir", Json::object());
    EXPECT_EQ(r.tipo, Resposta::Tipo::erro);
    EXPECT_NE(r.conteudo.find("pedido"), std::string::npos) << r.conteudo;
    // The size must fit in 16 bits, whose maximum is 65535. Both 70000 and, further down, 65536,
    // one past the limit, are refused instead of wrapping around.
    r = chamar("abrir", {{"pedido", {{"tipo", "shell"}, {"cols", 70000}, {"rows", 2}}}});
    EXPECT_EQ(r.tipo, Resposta::Tipo::erro);
    EXPECT_NE(r.conteudo.find("u16"), std::string::npos) << r.conteudo;
    // 1.0 equals 1 but is a JSON floating-point number, and the id has to be an integer.
    r = chamar("escrever", {{"id", 1.0}, {"dados", "x"}});
    EXPECT_EQ(r.tipo, Resposta::Tipo::erro);
    r = chamar("redimensionar", {{"id", 1}, {"cols", 65536}, {"rows", 2}});
    EXPECT_EQ(r.tipo, Resposta::Tipo::erro);
    EXPECT_EQ(chamar("escrever", {{"id", 77}, {"dados", ""}}).conteudo, "aba não existe");
    EXPECT_EQ(chamar("redimensionar", {{"id", 77}, {"cols", 1}, {"rows", 1}}).conteudo, "aba não existe");
    EXPECT_EQ(chamar("fechar", {{"id", 77}}).conteudo, "null");
    // Getting id 1 after two refused openings proves that a request with bad arguments is turned
    // away before a number is taken.
    EXPECT_EQ(abrir_ok({{"tipo", "shell"}, {"perfil", "sh"}, {"cols", 80}, {"rows", 24}}), 1u);
}

TEST_F(ComandosDasAbas, PastaNaoConfiavelRecusaSemIniciarNada) {
    // The fake claude is pointed at this file through the environment, so its absence afterwards
    // is the evidence that it was not started.
    const fs::path despejo = casa.raiz() / "despejo.jsonl";
    ::setenv("FALSO_CLAUDE_DESPEJO", despejo.c_str(), 1);
    auto r = chamar("abrir", {{"pedido", pedido_claude()}});
    ::unsetenv("FALSO_CLAUDE_DESPEJO");
    EXPECT_EQ(r.tipo, Resposta::Tipo::erro);
    EXPECT_EQ(r.conteudo, "a pasta ainda não é confiável para esta conta: confirme no UVO antes de abrir");
    EXPECT_FALSE(fs::exists(despejo));
    EXPECT_FALSE(fs::exists(abas::arquivo_da_sessao_da_aba(porta_do_receptor.porta(), 1)));
    EXPECT_EQ(app.abas->quantas(), 0u);
    // Id 2, unlike the argument errors above: the trust refusal comes after the number was taken,
    // so tab 1 is spent although it did not open.
    EXPECT_EQ(abrir_ok({{"tipo", "shell"}, {"perfil", "sh"}, {"cols", 80}, {"rows", 24}}), 2u);
}

TEST_F(ComandosDasAbas, ClaudeCanalizadoGuardaAsUltimas20LinhasDoStderr) {
    ASSERT_TRUE(contas::confiar_na_pasta(std::nullopt, projeto.string()));
    auto id = abrir_ok(pedido_claude());
    ASSERT_TRUE(canal->esperar_texto(id, "\"subtype\":\"init\""));
    escrever(id, "{\"type\":\"user\"}\n");
    EXPECT_TRUE(canal->esperar_texto(id, "{\"type\":\"user\"}\n"));
    // Two orders in a single write: 25 lines to stderr, then exit with code 7. The tab has to keep
    // the stderr tail until the end event.
    escrever(id, R"({"falso":"stderr","linhas":25,"prefixo":"linha"})" "\n" R"({"falso":"sair","codigo":7})" "\n");
    auto fim = eventos->esperar_fim(id);
    ASSERT_TRUE(fim);
    EXPECT_EQ((*fim)["codigo"], 7);
    std::string esperado;
    // Of 25 lines the last 20 are numbers 6 to 25. They are joined by line breaks, with none at
    // the end.
    for (int i = 6; i <= 25; ++i) esperado += (i > 6 ? "\n" : "") + std::string("linha ") + std::to_string(i);
    EXPECT_EQ((*fim)["erro"], esperado);
    EXPECT_FALSE(fs::exists(abas::arquivo_da_sessao_da_aba(porta_do_receptor.porta(), id)));
}

// O fim espera também o leitor do stderr (no mesmo prazo do da saída): linhas que chegam depois de
// o claude sair, mas antes de o stderr fechar, ainda contam. Aqui quem escreve é um filho que larga
// a saída e só escreve 300 ms depois.
TEST_F(ComandosDasAbas, StderrQueFechaDepoisDaSaidaAindaEntraNoFim) {
    ASSERT_TRUE(contas::confiar_na_pasta(std::nullopt, projeto.string()));
    auto id = abrir_ok(pedido_claude());
    ASSERT_TRUE(canal->esperar_texto(id, "\"subtype\":\"init\""));
    escrever(id, R"({"falso":"stderr","linhas":25,"prefixo":"tarde","depois_ms":300})" "\n" R"({"falso":"sair","codigo":3})" "\n");
    auto fim = eventos->esperar_fim(id);
    ASSERT_TRUE(fim);
    EXPECT_EQ((*fim)["codigo"], 3);
    std::string esperado;
    for (int i = 6; i <= 25; ++i) esperado += (i > 6 ? "\n" : "") + std::string("tarde ") + std::to_string(i);
    EXPECT_EQ((*fim)["erro"], esperado);
}

TEST_F(ComandosDasAbas, SemConfirmacaoParaEVoltaComProcessado) {
    ASSERT_TRUE(contas::confiar_na_pasta(std::nullopt, projeto.string()));
    auto id = abrir_ok(pedido_claude());
    ASSERT_TRUE(canal->esperar_texto(id, "init"));
    // What had already come out before the large write, so that the final total can be checked to
    // the byte.
    const std::uint64_t init = canal->total(id);
    escrever(id, R"({"falso":"escrever","bytes":8388608})" "\n");
    // The tab may go past the high mark by up to 64 KiB before it pauses, so the limit allows for
    // that much.
    constexpr std::uint64_t kLimite = abas::BytesPendentes::marca_alta + 65536;
    ASSERT_TRUE(canal->esperar_total(id, abas::BytesPendentes::marca_alta));
    std::uint64_t antes = 0, agora = canal->total(id);
    // Nothing has been confirmed so far. The output counts as paused when the total is the same on
    // two readings 300 ms apart.
    do {
        antes = agora;
        std::this_thread::sleep_for(300ms);
        agora = canal->total(id);
    } while (agora != antes);
    EXPECT_LE(agora, kLimite);
    // Having stopped short of the 8 MiB requested shows that the pause came from the missing
    // confirmations, not from the data running out.
    EXPECT_LT(agora, 8388608u);
    std::uint64_t confirmado = 0;
    const auto limite = std::chrono::steady_clock::now() + 60s;
    while (canal->total(id) < init + 8388608 && std::chrono::steady_clock::now() < limite) {
        std::uint64_t chegou = canal->total(id);
        // The difference is what was delivered and not yet confirmed, and it has to respect the
        // limit on each round, not just at the first pause.
        ASSERT_LE(chegou - confirmado, kLimite);
        if (chegou > confirmado) {
            // Confirms the increase since the last round, not the running total. The first one
            // also covers the initial bytes, as `confirmado` starts at 0.
            EXPECT_EQ(chamar("processado", {{"id", id}, {"bytes", chegou - confirmado}}).conteudo, "null");
            confirmado = chegou;
        }
        // Waits for at least one more byte, but no longer than 50 ms, so the loop neither spins
        // nor misses its deadline.
        canal->esperar_total(id, chegou + 1, 50ms);
    }
    EXPECT_EQ(canal->total(id), init + 8388608);
}

TEST_F(ComandosDasAbas, FecharMataAArvoreDeQuemIgnoraOFim) {
    ASSERT_TRUE(contas::confiar_na_pasta(std::nullopt, projeto.string()));
    auto r = chamar_ok("abrir", {{"pedido", pedido_claude()}});
    const std::uint32_t id = r["id"];
    const int filho = r["pid"];
    abertas.push_back(id);
    // The child ignores the end of its input and leaves a grandchild holding the output open, so
    // closing the pipes would not be enough to end this tab.
    escrever(id, R"({"falso":"ignorar_eof"})" "\n" R"({"falso":"neto","segurar_saida":true})" "\n");
    ASSERT_TRUE(canal->esperar_texto(id, "{\"neto\":"));
    std::string s = canal->saida(id);
    // The marker {"neto": is 8 characters long, so adding 8 to its position lands on the first
    // digit of the pid; atoi stops at the first character that is not one.
    const int neto = std::atoi(s.c_str() + s.find("{\"neto\":") + 8);
    EXPECT_EQ(chamar("fechar", {{"id", id}}).conteudo, "null");
    auto fim = eventos->esperar_fim(id);
    ASSERT_TRUE(fim);
    EXPECT_EQ((*fim)["codigo"], 1);
    for (int pid : {filho, neto}) {
        auto p = plataforma::ler_processo(pid);
        // Either the process is gone from the system or its entry is no longer alive. The next
        // check refuses an entry whose parent is this process, which would mean it was not reaped.
        EXPECT_TRUE(!p || !p->vivo()) << pid << " vivo";
        EXPECT_TRUE(!p || p->ppid != ::getpid()) << pid << " zumbi nosso";
    }
}

// Os filhos deste processo que acabaram e ninguém colheu, "pid nome" cada um.
std::string zumbis_nossos() {
    std::string r;
    for (const auto& p : plataforma::listar_processos())
        if (p.ppid == ::getpid() && p.estado == 'Z') {
            // The kernel ends this file with a line break, removed below. A process that vanished
            // in the meantime may give an empty name, hence the check before back().
            std::string nome = teste::ler_tudo("/proc/" + std::to_string(p.pid) + "/comm");
            if (!nome.empty() && nome.back() == '\n') nome.pop_back();
            r += std::to_string(p.pid) + " " + nome + "\n";
        }
    return r;
}

// Uses the overloads with an error code, because entries under /proc can disappear during the
// walk: an error ends the count instead of throwing. For /proc/self/fd the iterator's own
// descriptor is counted too, equally before and after, so comparisons still hold.
std::size_t itens_em(const char* pasta) {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) ++n;
    return n;
}

// As threads das abas ainda de pé (leitores, vigias, prazos: "pty-…", "claude-…").
std::size_t threads_das_abas() {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/task", ec), fim; !ec && it != fim; it.increment(ec)) {
        // Linux cuts thread names to 15 characters, so just the prefix is compared.
        const std::string nome = teste::ler_tudo(it->path() / "comm");
        if (nome.starts_with("pty-") || nome.starts_with("claude-")) ++n;
    }
    return n;
}

// Abas abertas e fechadas pelos comandos, uma a uma e várias juntas: o guardião de cada uma é
// colhido quando ela acaba (não fica vivo nem zumbi), e o que ela segurava (o mestre do pty, os
// pidfds, os canos, as threads) é solto sem esperar outra aba abrir.
TEST_F(ComandosDasAbas, AbasFechadasNaoDeixamZumbisDescritoresNemThreads) {
    ASSERT_TRUE(contas::confiar_na_pasta(std::nullopt, projeto.string()));
    const Json terminal = {{"tipo", "shell"}, {"perfil", "sh"}, {"cols", 80}, {"rows", 24}};
    struct Aberta {
        std::uint32_t id;
        // The whole record is kept, not just the pid, because its start time tells the guardian
        // from a later process given the same number.
        plataforma::ProcessoNoSistema guardiao;
    };
    // Opens the terminals first and then the piped claudes, finding each guardian while its tab is
    // alive, since afterwards the parent link can no longer be followed. If an opening fails, what
    // was opened so far is returned so it can still be closed.
    auto abrir_lote = [&](int terminais, int canalizadas) {
        std::vector<Aberta> lote;
        for (int i = 0; i < terminais + canalizadas; ++i) {
            const bool eh_terminal = i < terminais;
            auto r = chamar_ok("abrir", {{"pedido", eh_terminal ? terminal : pedido_claude()}});
            const std::uint32_t id = r.value("id", 0u);
            if (!id) {
                ADD_FAILURE() << r.dump();
                return lote;
            }
            abertas.push_back(id);
            // O guardião é o pai do filho da aba, filho deste processo.
            auto filho = plataforma::ler_processo(r.value("pid", 0));
            auto guardiao = filho ? plataforma::ler_processo(filho->ppid) : std::nullopt;
            EXPECT_TRUE(guardiao && guardiao->ppid == ::getpid()) << "aba " << id << " sem guardião";
            lote.push_back({id, guardiao.value_or(plataforma::ProcessoNoSistema{})});
            if (eh_terminal) {
                // Waits for the shell to react, so the tab is in real use when it gets closed and
                // not still starting.
                escrever(id, "echo pronto\n");
                EXPECT_TRUE(canal->esperar_texto(id, "pronto\r\n"));
            }
        }
        return lote;
    };
    // Sends all the closes before waiting for any end, so the tabs of a batch wind down at the
    // same time.
    auto fechar_lote = [&](const std::vector<Aberta>& lote) {
        for (const auto& a : lote) EXPECT_EQ(chamar("fechar", {{"id", a.id}}).conteudo, "null");
        for (const auto& a : lote) {
            EXPECT_TRUE(eventos->esperar_fim(a.id)) << "aba " << a.id;
            std::erase(abertas, a.id);
        }
        // Depois do último "aba-fim": o guardião de cada aba sai quando a árvore acaba (a da
        // canalizada, no prazo do `fechar`) e é colhido; 5 s bastam para isso.
        for (const auto& a : lote) {
            const bool colhido = teste::esperar_ate(
                [&] {
                    auto p = plataforma::ler_processo(a.guardiao.pid);
                    // Counts as collected if the pid is gone, belongs to a process with another
                    // start time, or is no longer our child. A zombie meets none of these: it
                    // keeps its pid, start time and parent until reaped.
                    return !p || p->inicio != a.guardiao.inicio || p->ppid != ::getpid();
                },
                5s);
            EXPECT_TRUE(colhido) << "o guardião " << a.guardiao.pid << " da aba " << a.id << " ficou\n" << zumbis_nossos();
        }
        EXPECT_EQ(zumbis_nossos(), "");
    };
    // Uma volta antes da conta: o que nasce uma vez por processo (o colhedor, os trabalhadores dos
    // comandos) fica fora dela.
    fechar_lote(abrir_lote(1, 1));
    // The baseline is taken after the threads of the first round have gone; otherwise they would
    // inflate it and could hide a leak.
    ASSERT_TRUE(teste::esperar_ate([] { return threads_das_abas() == 0; }, 20s));
    const std::size_t fds = itens_em("/proc/self/fd"), threads = itens_em("/proc/self/task");

    // Six rounds of two tabs and then eight at once make 20 tabs, so leaking a single descriptor
    // per tab would leave 20 above the baseline.
    for (int volta = 0; volta < 6; ++volta) fechar_lote(abrir_lote(1, 1));
    fechar_lote(abrir_lote(4, 4));

    // Nenhuma aba aberta e nenhuma por abrir: o programa volta ao que era.
    const bool voltou = teste::esperar_ate(
        [&] {
            // Compares with <= because the counts may also drop below the baseline. The wait is
            // needed since threads and descriptors are released a little after the end event.
            return threads_das_abas() == 0 && itens_em("/proc/self/fd") <= fds && itens_em("/proc/self/task") <= threads;
        },
        20s);
    EXPECT_TRUE(voltou) << "descritores " << fds << " → " << itens_em("/proc/self/fd") << ", threads " << threads
                        << " → " << itens_em("/proc/self/task") << " (" << threads_das_abas() << " das abas)";
}

TEST_F(ComandosDasAbas, PerfisDeTerminal) {
    auto v = chamar_ok("perfis_de_terminal", Json::object());
    ASSERT_TRUE(v.is_array());
    ASSERT_FALSE(v.empty());
    bool tem_sh = false;
    for (const auto& p : v) {
        EXPECT_EQ(p.size(), 3u);
        EXPECT_TRUE(p.contains("id") && p.contains("nome") && p.contains("rotulo"));
        if (p["id"] == "sh") tem_sh = true;
        // No slash anywhere in the entry: the page gets an identifier and labels, not the path of
        // the shell's executable.
        EXPECT_EQ(p.dump().find('/'), std::string::npos) << p.dump();
    }
    EXPECT_TRUE(tem_sh);
}

TEST_F(ComandosDasAbas, RecargaDaPaginaEncerraAsAbas) {
    auto id = abrir_ok({{"tipo", "shell"}, {"perfil", "sh"}, {"cols", 80}, {"rows", 24}});
    escrever(id, "echo pronto\n");
    ASSERT_TRUE(canal->esperar_texto(id, "pronto\r\n"));
    // Connecting the output again is what a reloaded page does. The tabs of the previous page end
    // with code 1, the same code a closed tab gets.
    EXPECT_EQ(chamar("ligar_saida", {{"saida", "canal-2"}}).conteudo, "null");
    auto fim = eventos->esperar_fim(id);
    ASSERT_TRUE(fim);
    EXPECT_EQ((*fim)["codigo"], 1);
    EXPECT_EQ(app.abas->quantas(), 0u);
    EXPECT_NE(teste::ler_tudo(casa.registro()).find("a página recarregou: 1 processo(s) da página anterior encerrado(s)"),
              std::string::npos);
}

}  // namespace

// Um claude aberto pela pessoa reescreve o .claude.json da conta ao começar (o falso faz como o
// Claude Code). Com um byte 0xFF nele: sem como guardar a cópia (o temporário dela é uma pasta),
// `abrir` recusa e nada começa; resolvido isso, a cópia fica ao lado, igual byte a byte ao que a
// pessoa tinha (não ao que o claude regravou), e o aviso à janela diz onde.
TEST_F(ComandosDasAbas, ClaudeJsonRuimGanhaCopiaAntesDeOClaudeAbrir) {
    // The list of notices belongs to the process, so what earlier tests left there is dropped
    // before this one looks for its own.
    esquecer_avisos_de_estado();
    const fs::path estado = casa.casa() / ".claude.json";
    const std::string bytes = "{\"numStartups\": 3, \"nota\": \"caf\xFF\"}";
    teste::gravar(estado, bytes);
    teste::gravar(casa.casa() / ".claude" / "falso-claude.json", R"({"regravar_estado":true})");
    const fs::path copia = casa.casa() / ".claude.json.ilegivel";
    const fs::path tapado = casa.casa() / ".claude.json.ilegivel.tmp";
    // A directory occupies the name of the temporary file, so writing the copy fails with error 21
    // (is a directory), whatever the permissions of the user running the test.
    fs::create_directories(tapado);
    // With `fluxo` false the tab opens without confiar_na_pasta, unlike the requests from
    // pedido_claude.
    const Json pedido{{"tipo", "claude"}, {"cwd", projeto.string()}, {"cols", 80}, {"rows", 24}, {"fluxo", false}};

    auto r = chamar("abrir", {{"pedido", pedido}});
    EXPECT_EQ(r.tipo, Resposta::Tipo::erro) << r.conteudo;
    EXPECT_EQ(r.conteudo, estado.string() + " não se lê (caractere Unicode inválido na linha 1, coluna 33) e não deu para "
                                            "guardar uma cópia (é uma pasta (os error 21)): o claude desta conta não "
                                            "abre, para não gravar por cima");
    // The original is intact and there is no partial copy: the refusal happened before anything
    // could write to it.
    EXPECT_EQ(teste::ler_tudo(estado), bytes);
    EXPECT_FALSE(fs::exists(copia));

    fs::remove(tapado);
    abrir_ok(pedido);
    // Going from 3 to 4 shows that the fake claude did rewrite the file, so the comparison below
    // proves that the copy was taken before that.
    EXPECT_TRUE(teste::esperar_ate([&] { return teste::ler_tudo(estado).find("\"numStartups\": 4") != std::string::npos; }))
        << teste::ler_tudo(estado);
    EXPECT_EQ(teste::ler_tudo(copia), bytes);
    bool avisado = false;
    for (const auto& a : avisos_de_estado()) avisado = avisado || (a.arquivo == estado.string() && a.copia == copia.string());
    EXPECT_TRUE(avisado);
    // A mesma versão não é copiada de novo a cada claude.
    abrir_ok(pedido);
    // Counts everything starting with .claude.json except the file itself, so a second copy under
    // another name or a leftover temporary would also be noticed.
    std::size_t copias = 0;
    for (const auto& e : fs::directory_iterator(casa.casa()))
        if (e.path().filename().string().starts_with(".claude.json") && e.path() != estado) ++copias;
    EXPECT_EQ(copias, 1u);
}
