// Os vigias da ferramenta: cada prazo encerra o processo do jeito que o subcomando pede, mesmo com
// a saída padrão presa; e o teto da resposta do agendar. (Testes longos: 5, 14 e 40 s de espera de
// verdade.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "apoio/casa_temporaria.hpp"
#include "apoio/esperas.hpp"
#include "apoio/gravador_http.hpp"
#include "apoio/rodar_programa.hpp"
#include "bin/uvo-p3-ferramenta/nucleo/subcomandos.hpp"
#include "plataforma/console.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/threads.hpp"

using uvo::teste::CasaTemporaria;
using uvo::teste::GravadorHttp;
using uvo::teste::OpcoesDeRodar;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
const fs::path ferramenta = fs::path(UVO_BINARIOS) / "uvo-p3-ferramenta";

std::string texto_do_log(const CasaTemporaria& casa) {
    auto l = uvo::teste::ler_tudo(casa.trabalho() / "ferramenta.log");
    std::string r;
    std::size_t i = 0;
    while (i < l.size()) {
        auto fim = l.find('\n', i);
        auto linha = l.substr(i, fim - i);
        r += linha.substr(linha.find(' ') + 1) + "\n";
        i = fim + 1;
    }
    return r;
}
}  // namespace

TEST(Vigias, StatuslineEContextoComEntradaQueNuncaTerminaSaemComZero) {
    CasaTemporaria casa;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    GravadorHttp srv;
    auto porta = std::to_string(srv.porta());
    auto rodar_preso = [&](std::vector<std::string> args) {
        OpcoesDeRodar op;
        op.entrada = R"({"model":{"display_name":)";  // valor que nunca se completa
        op.manter_entrada_aberta = true;
        op.pasta = casa.raiz();
        return uvo::teste::rodar(ferramenta, std::move(args), op);
    };
    auto status = std::async(std::launch::async, [&] { return rodar_preso({"statusline", porta, "3", "sobra"}); });
    auto ctx = std::async(std::launch::async, [&] { return rodar_preso({"contexto", "80", "3"}); });
    auto s = status.get();
    auto c = ctx.get();
    EXPECT_EQ(s.codigo, 0);
    EXPECT_EQ(s.saida, "");
    EXPECT_GE(s.duracao, 4900ms);
    EXPECT_EQ(c.codigo, 0);
    EXPECT_EQ(c.saida, "");
    EXPECT_GE(c.duracao, 13900ms);
    auto log = texto_do_log(casa);
    EXPECT_NE(log.find("prazo de 5 s estourado: statusline " + porta + " 3\n"), std::string::npos) << log;
    EXPECT_NE(log.find("prazo de 14 s estourado: contexto 80 3\n"), std::string::npos) << log;
    EXPECT_EQ(srv.conexoes(), 0u);  // preso antes do post
}

TEST(Vigias, AgendarSemRespostaTerminaComUmEAMensagem) {
    CasaTemporaria casa;
    // Um servidor que vai soltando um byte de vez em quando nunca deixa o prazo de leitura vencer:
    // quem encerra é o vigia de 40 s. Um servidor calado cai antes no prazo de leitura de 30 s, com
    // o mesmo texto.
    GravadorHttp gotejando(GravadorHttp::resposta_json("{}"), GravadorHttp::Modo::pingar);
    GravadorHttp calado(GravadorHttp::resposta_json("{}"), GravadorHttp::Modo::calar);
    auto agendar = [&](std::uint16_t porta) {
        OpcoesDeRodar op;
        op.ambiente = {{"UVO_PORTA", std::to_string(porta)}, {"UVO_ABA", "2"}};
        op.pasta = casa.raiz();
        return uvo::teste::rodar(ferramenta, {"agendar", "--listar"}, op);
    };
    auto a = std::async(std::launch::async, [&] { return agendar(gotejando.porta()); });
    auto b = std::async(std::launch::async, [&] { return agendar(calado.porta()); });
    auto rg = a.get();
    auto rc = b.get();
    EXPECT_EQ(rg.codigo, 1);
    EXPECT_EQ(rg.erro, "o UVO não respondeu: nada foi agendado nem mudado\n");
    EXPECT_EQ(rg.saida, "");
    EXPECT_GE(rg.duracao, 39900ms);
    EXPECT_EQ(rc.codigo, 1);
    EXPECT_EQ(rc.erro, "o UVO não respondeu: nada foi agendado nem mudado\n");
    EXPECT_EQ(rc.saida, "");
    EXPECT_GE(rc.duracao, 29900ms);
    EXPECT_FALSE(fs::exists(casa.trabalho() / "ferramenta.log"));  // o agendar não registra
}

namespace {

// Roda a ferramenta e mede o pico de memória do filho (ru_maxrss do wait4, só dele).
struct RodadaMedida {
    int codigo = -1;
    std::string saida, erro;
    long pico_kib = 0;
    std::chrono::milliseconds duracao{0};
};

RodadaMedida rodar_medindo(const std::vector<std::string>& args, const std::vector<std::string>& ambiente_extra) {
    RodadaMedida r;
    std::vector<std::string> textos{ferramenta.string()};
    textos.insert(textos.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& t : textos) argv.push_back(t.data());
    argv.push_back(nullptr);
    std::vector<std::string> amb = ambiente_extra;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        bool trocado = false;
        for (const auto& x : ambiente_extra) trocado |= v.starts_with(x.substr(0, x.find('=') + 1));
        if (!trocado) amb.emplace_back(v);
    }
    std::vector<char*> envp;
    for (auto& t : amb) envp.push_back(t.data());
    envp.push_back(nullptr);

    int saida[2], erro[2];
    if (::pipe2(saida, O_CLOEXEC) != 0 || ::pipe2(erro, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&acoes, saida[1], 1);
    posix_spawn_file_actions_adddup2(&acoes, erro[1], 2);
    pid_t pid = -1;
    const auto inicio = std::chrono::steady_clock::now();
    int falha = ::posix_spawn(&pid, argv[0], &acoes, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&acoes);
    ::close(saida[1]);
    ::close(erro[1]);
    auto ler = [](int fd, std::string& destino) {
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) destino.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
    };
    std::thread leitor([&] { ler(erro[0], r.erro); });
    ler(saida[0], r.saida);
    leitor.join();
    if (falha != 0) return r;
    int estado = 0;
    rusage uso{};
    if (::wait4(pid, &estado, 0, &uso) != pid) return r;
    r.duracao = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
    if (WIFEXITED(estado)) r.codigo = WEXITSTATUS(estado);
    r.pico_kib = uso.ru_maxrss;
    return r;
}

}  // namespace

// Um ponto falso que responde 1 GiB: o agendar para de ler no teto da resposta, sai logo com uma
// mensagem em português e nunca passa de 64 MB de memória.
TEST(Vigias, AgendarContraUmaRespostaDeUmGiBParaNoTetoComPoucaMemoria) {
    CasaTemporaria casa;
    GravadorHttp inundando("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(GravadorHttp::kInundacao) + "\r\nConnection: close\r\n\r\n",
                           GravadorHttp::Modo::inundar);
    auto r = rodar_medindo({"agendar", "--listar"},
                           {"UVO_PORTA=" + std::to_string(inundando.porta()), "UVO_ABA=2"});
    EXPECT_EQ(r.codigo, 1);
    EXPECT_EQ(r.erro, "não deu para falar com o UVO (a resposta passou de 4 MiB): nada foi agendado nem mudado\n");
    EXPECT_EQ(r.saida, "");
    ::testing::Test::RecordProperty("pico_kib", std::to_string(r.pico_kib));
    EXPECT_GT(r.pico_kib, 0);
    EXPECT_LE(r.pico_kib, 64 * 1024) << "pico de " << r.pico_kib / 1024 << " MiB";
    EXPECT_LT(r.duracao, 20s);
    // A leitura parou de fato: o servidor não conseguiu mandar nem perto de 1 GiB.
    EXPECT_LT(inundando.enviados(), GravadorHttp::kInundacao / 8);
}

TEST(Vigias, PararJuntaOVigiaSemEsperarOPrazo) {
    // O fluxo normal para o vigia e o junta antes de sair: nada de thread esperando o prazo, nada
    // registrado. Depois disso um vigia novo espera o prazo dele de novo.
    CasaTemporaria casa;
    // Conta só as threads do vigia (pelo nome), não as do processo inteiro.
    auto vigias = [] { return uvo::teste::threads_com_nome("vigia"); };
    uvo::ferramenta::parar_vigia();
    EXPECT_EQ(vigias(), 0u);
    uvo::ferramenta::iniciar_vigia_de_prazo(60, {"f", "statusline", "80", "3"});
    EXPECT_TRUE(uvo::teste::esperar_ate([&] { return vigias() == 1; }));  // ela se dá o nome ao começar
    uvo::ferramenta::parar_vigia();
    EXPECT_EQ(vigias(), 0u);
    uvo::ferramenta::iniciar_vigia_de_prazo(60, {"f", "contexto", "80", "3"});
    EXPECT_TRUE(uvo::teste::esperar_ate([&] { return vigias() == 1; }));
    uvo::ferramenta::parar_vigia();
    EXPECT_EQ(vigias(), 0u);
    EXPECT_FALSE(fs::exists(casa.trabalho() / "ferramenta.log"));
}

namespace {

// Prende o descritor `fd`: ele vira um cano que ninguém lê, e uma thread fica presa escrevendo
// 1 MiB nele. O vigia encerra o processo com ela presa; se ele voltar em vez disso (uma falta), o
// dono fecha a ponta de leitura, a escrita desiste (EPIPE) e a thread é juntada.
class SaidaPresa {
public:
    explicit SaidaPresa(int fd) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0 || ::dup2(p[1], fd) < 0) std::abort();
        ::close(p[1]);
        leitura_ = uvo::plataforma::Descritor(p[0]);
        std::atomic<pid_t> tid{0};
        auto t = uvo::plataforma::ThreadComDono::iniciar({}, 0, [fd, &tid] {
            tid = ::gettid();
            std::string muito(1 << 20, 'x');
            (void)::write(fd, muito.data(), muito.size());
        });
        if (!t) std::abort();
        escritora_ = std::move(*t);
        if (!uvo::teste::esperar_thread_parada(tid, uvo::teste::kEsperaFolgada, SYS_write)) std::abort();
    }
    ~SaidaPresa() {
        uvo::plataforma::ignorar_sigpipe();
        leitura_.fechar();
        escritora_.juntar();
    }

private:
    uvo::plataforma::Descritor leitura_;
    uvo::plataforma::ThreadComDono escritora_;
};

}  // namespace

// Dentro de um filho do teste (morte controlada): a saída padrão é um cano cheio que ninguém lê e
// outra thread está presa escrevendo nele.
TEST(VigiasMorte, VigiaEncerraMesmoComASaidaPresa) {
    GTEST_FLAG_SET(death_test_style, "fast");  // o filho herda a casa do teste
    CasaTemporaria casa;
    EXPECT_EXIT(
        {
            SaidaPresa presa(1);
            uvo::ferramenta::vigia_de_prazo(7, {"f", "statusline", "80", "3", "x"}, 200ms);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(texto_do_log(casa), "prazo de 7 s estourado: statusline 80 3\n");
    EXPECT_EXIT(
        {
            SaidaPresa presa(2);
            uvo::ferramenta::vigia_do_agendar(200ms);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(uvo::ferramenta::linha_do_vigia(10, std::vector<std::string>{"f", "cabecalho-mcp"}),
              "prazo de 10 s estourado: cabecalho-mcp");
}
