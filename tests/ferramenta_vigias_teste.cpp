// Os vigias da ferramenta: cada prazo encerra o processo do jeito que o subcomando pede, mesmo com
// a saída padrão presa. (Testes longos: 5, 14 e 40 s de espera de verdade.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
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
    // quem encerra é o vigia de 40 s. Um servidor calado cai antes no prazo de leitura de 30 s.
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
    EXPECT_EQ(rc.erro, "não deu para falar com o UVO (Resource temporarily unavailable (os error 11)): nada foi "
                       "agendado nem mudado\n");
    EXPECT_GE(rc.duracao, 29900ms);
    EXPECT_FALSE(fs::exists(casa.trabalho() / "ferramenta.log"));  // o agendar não registra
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
