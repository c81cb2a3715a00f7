// Camada de processos: argumentos sem shell, ambiente, pasta, canos, descritores, sinais, espera
// com prazo e morte do filho.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <semaphore>
#include <thread>

#include "apoio/casa_temporaria.hpp"
#include "apoio/esperas.hpp"
#include "comum/json.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/threads.hpp"

namespace fs = std::filesystem;
using namespace uvo;
using namespace uvo::plataforma;
using namespace std::chrono_literals;

namespace {

const fs::path kFalso = fs::path(UVO_BINARIOS) / "tests" / "falso-claude";

class Processos : public ::testing::Test {
protected:
    teste::CasaTemporaria casa;
    fs::path despejo() const { return casa.raiz() / "despejo.jsonl"; }

    // Roda o falso com os argumentos dados e devolve o que ele despejou.
    Json rodar_falso(Comando c) {
        c.programa = kFalso;
        if (!c.ambiente) c.ambiente = AmbienteDoFilho::do_processo();
        c.ambiente->definir("FALSO_CLAUDE_DESPEJO", despejo().string());
        auto p = Processo::iniciar(c);
        EXPECT_TRUE(p) << (p ? "" : p.error());
        if (!p) return nullptr;
        auto t = p->esperar();
        EXPECT_TRUE(t);
        auto linha = teste::ler_tudo(despejo());
        fs::remove(despejo());
        auto v = ler_json(linha);
        EXPECT_TRUE(v) << linha;
        return v ? *v : Json();
    }

    static std::string ler_ate_o_fim(Descritor& d) {
        std::string s;
        char buf[4096];
        for (;;) {
            auto n = ler_alguns(d.fd(), buf, sizeof buf);
            if (!n || *n == 0) break;
            s.append(buf, *n);
        }
        return s;
    }

    static bool vivo(int pid) { return fs::exists("/proc/" + std::to_string(pid)); }
};

}  // namespace

TEST_F(Processos, ArgumentosPassamIntactosSemShell) {
    Comando c;
    c.argumentos = {"a b", "", "$HOME", "; rm -rf /", "'\"", "*", "ção\t\n", "--x=1"};
    auto d = rodar_falso(c);
    EXPECT_EQ(d["args"], Json(c.argumentos));
}

TEST_F(Processos, AmbienteExplicitoEPastaDeTrabalho) {
    AmbienteDoFilho amb;
    amb.definir("A", "1");
    amb.definir("B", "com = sinal");
    amb.definir("A", "2");  // redefinir troca o valor
    amb.definir("C", "x");
    amb.remover("C");
    EXPECT_EQ(amb.valor("A"), "2");
    EXPECT_EQ(amb.valor("C"), std::nullopt);
    Comando c;
    c.ambiente = amb;
    c.pasta = casa.casa();
    auto d = rodar_falso(c);
    Json esperado = {{"A", "2"}, {"B", "com = sinal"}, {"FALSO_CLAUDE_DESPEJO", despejo().string()}};
    EXPECT_EQ(d["ambiente"], esperado);
    EXPECT_EQ(d["pasta"], casa.casa().string());
}

TEST_F(Processos, AmbienteHerdadoComFiltro) {
    ::setenv("UVO_TESTE_FICA", "sim", 1);
    ::setenv("UVO_TESTE_SAI", "nao", 1);
    auto amb = AmbienteDoFilho::do_processo();
    amb.remover_se([](std::string_view n) { return n == "UVO_TESTE_SAI"; });
    Comando c;
    c.ambiente = amb;
    auto d = rodar_falso(c);
    EXPECT_EQ(d["ambiente"]["UVO_TESTE_FICA"], "sim");
    EXPECT_FALSE(d["ambiente"].contains("UVO_TESTE_SAI"));
    EXPECT_EQ(d["ambiente"]["HOME"], casa.casa().string());
}

TEST_F(Processos, SoOsDescritoresPadraoESinaisNoPadrao) {
    // Um descritor sem O_CLOEXEC, um sinal bloqueado e outro ignorado aqui não chegam ao filho.
    int solto = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(solto, 3);
    sigset_t usr1, antes;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &antes);
    auto velho = ::signal(SIGUSR2, SIG_IGN);
    Comando c;
    c.entrada = Fluxo::cano;
    auto d = rodar_falso(c);
    ::signal(SIGUSR2, velho);
    pthread_sigmask(SIG_SETMASK, &antes, nullptr);
    ::close(solto);
    EXPECT_EQ(d["fds"], Json({0, 1, 2}));
    // Máscaras de /proc/<pid>/status em hexadecimal; bit n-1 = sinal n.
    auto mascara = [](const Json& v) { return std::stoull(v.get<std::string>(), nullptr, 16); };
    EXPECT_EQ(mascara(d["sinais_bloqueados"]), 0u) << d["sinais_bloqueados"];
    // Os sinais 32 e 33 são internos da glibc, que os deixa ignorados no filho do posix_spawn;
    // ninguém de fora os usa. Todos os sinais comuns voltam ao padrão.
    EXPECT_EQ(mascara(d["sinais_ignorados"]) & 0x7fffffffu, 0u) << d["sinais_ignorados"];
    EXPECT_EQ(d["entrada"], "cano");
}

TEST_F(Processos, DispositivoNuloPorPadrao) {
    auto d = rodar_falso(Comando{});
    EXPECT_EQ(d["entrada"], "caractere");
}

TEST_F(Processos, CanosNosDoisSentidos) {
    Comando c;
    c.programa = "/bin/sh";
    c.argumentos = {"-c", "cat; echo erro >&2; exit 7"};
    c.entrada = c.saida = c.erro = Fluxo::cano;
    auto p = Processo::iniciar(c);
    ASSERT_TRUE(p) << p.error();
    auto entrada = p->tomar_entrada();
    auto saida = p->tomar_saida();
    auto erro = p->tomar_erro();
    ASSERT_TRUE(entrada && saida && erro);
    EXPECT_FALSE(p->tomar_entrada());  // já tomado
    std::string grande(300000, 'z');  // maior que o cano: escrita parcial tem de continuar
    std::thread escritor([&] {
        EXPECT_TRUE(escrever_tudo(entrada.fd(), grande));
        entrada.fechar();
    });
    EXPECT_EQ(ler_ate_o_fim(saida), grande);
    escritor.join();
    EXPECT_EQ(ler_ate_o_fim(erro), "erro\n");
    auto t = p->esperar();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->codigo, 7);
    EXPECT_FALSE(t->sucesso());
    // Depois de colhido, esperar de novo dá o mesmo e matar não faz nada.
    auto t2 = p->tentar_esperar();
    ASSERT_TRUE(t2 && *t2);
    EXPECT_EQ((*t2)->codigo, 7);
    EXPECT_TRUE(p->matar());
}

TEST_F(Processos, EscreverNumCanoFechadoEhErroSemDerrubarOProcesso) {
    Comando c;
    c.programa = "/bin/true";
    c.entrada = Fluxo::cano;
    auto p = Processo::iniciar(c);
    ASSERT_TRUE(p) << p.error();
    auto entrada = p->tomar_entrada();
    ASSERT_TRUE(p->esperar());
    // SIGPIPE continua no padrão neste processo de teste: se chegasse, o teste morreria.
    auto r = escrever_tudo(entrada.fd(), "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "o outro lado fechou o cano (os error 32)");
}

TEST_F(Processos, ErrosAoIniciar) {
    Comando c;
    c.programa = casa.raiz() / "nao-existe";
    auto r = Processo::iniciar(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "arquivo ou pasta não existe (os error 2)");

    c.programa = kFalso;
    c.pasta = casa.raiz() / "pasta-que-falta";
    auto r2 = Processo::iniciar(c);
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error(), "arquivo ou pasta não existe (os error 2)");

    c.programa = "";
    c.pasta.clear();
    EXPECT_FALSE(Processo::iniciar(c));
}

TEST_F(Processos, CaminhoRelativoContaDaPastaDoPrograma) {
    // O filho muda de pasta; o programa relativo ainda é achado a partir da pasta de cá.
    const fs::path antes = fs::current_path();
    fs::current_path(kFalso.parent_path());
    Comando c;
    c.programa = "falso-claude";
    c.pasta = casa.casa();
    c.ambiente = AmbienteDoFilho::do_processo();
    c.ambiente->definir("FALSO_CLAUDE_DESPEJO", despejo().string());
    auto p = Processo::iniciar(c);
    fs::current_path(antes);
    ASSERT_TRUE(p) << p.error();
    ASSERT_TRUE(p->esperar());
    EXPECT_TRUE(fs::exists(despejo()));
}

TEST_F(Processos, EsperaComPrazoEMorte) {
    Comando c;
    c.programa = "/bin/sleep";
    c.argumentos = {"30"};
    c.nova_sessao = true;
    auto p = Processo::iniciar(c);
    ASSERT_TRUE(p) << p.error();
    auto t = p->esperar_por(50ms);
    ASSERT_TRUE(t);
    EXPECT_FALSE(*t);
    auto nada = p->tentar_esperar();
    ASSERT_TRUE(nada);
    EXPECT_FALSE(*nada);
    // Sessão própria: o filho lidera sessão e grupo.
    EXPECT_EQ(::getsid(p->pid()), p->pid());
    EXPECT_EQ(::getpgid(p->pid()), p->pid());
    ASSERT_TRUE(p->matar());
    auto fim = p->esperar();
    ASSERT_TRUE(fim);
    EXPECT_EQ(fim->sinal, SIGKILL);
    EXPECT_EQ(fim->codigo, std::nullopt);
}

TEST_F(Processos, SemNovaSessaoFicaNaDoPai) {
    Comando c;
    c.programa = "/bin/sleep";
    c.argumentos = {"30"};
    auto p = Processo::iniciar(c);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(::getsid(p->pid()), ::getsid(0));
    ASSERT_TRUE(p->matar());
    ASSERT_TRUE(p->esperar());
}

TEST_F(Processos, MatarDeOutraThreadAcordaQuemEspera) {
    Comando c;
    c.programa = "/bin/sleep";
    c.argumentos = {"30"};
    auto p = Processo::iniciar(c);
    ASSERT_TRUE(p) << p.error();
    std::thread matador([&] {
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(p->matar());
    });
    auto t = p->esperar();
    matador.join();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->sinal, SIGKILL);
}

TEST_F(Processos, MatarOGrupoLevaOsNetos) {
    Comando c;
    c.programa = "/bin/sh";
    c.argumentos = {"-c", "sleep 30 & echo $!; wait"};
    c.saida = Fluxo::cano;
    c.nova_sessao = true;
    auto p = Processo::iniciar(c);
    ASSERT_TRUE(p) << p.error();
    auto saida = p->tomar_saida();
    std::string linha;
    char ch;
    while (linha.find('\n') == std::string::npos) {
        auto n = ler_alguns(saida.fd(), &ch, 1);
        ASSERT_TRUE(n && *n == 1);
        linha += ch;
    }
    const int neto = std::stoi(linha);
    EXPECT_TRUE(vivo(neto));
    ASSERT_TRUE(p->matar_grupo());
    ASSERT_TRUE(p->esperar());
    // O neto foi morto; o init o colhe.
    for (int i = 0; i < 500 && vivo(neto); ++i) {
        std::string estado = teste::ler_tudo("/proc/" + std::to_string(neto) + "/stat");
        if (estado.find(") Z") != std::string::npos) break;
        std::this_thread::sleep_for(10ms);
    }
    std::string estado = teste::ler_tudo("/proc/" + std::to_string(neto) + "/stat");
    EXPECT_TRUE(estado.empty() || estado.find(") Z") != std::string::npos) << estado;
}

TEST_F(Processos, SoltarUmFilhoVivoNaoDeixaZumbi) {
    int pid = -1;
    {
        Comando c;
        c.programa = "/bin/sh";
        c.argumentos = {"-c", "read x"};  // sai quando a entrada fecha
        c.entrada = Fluxo::cano;
        auto p = Processo::iniciar(c);
        ASSERT_TRUE(p) << p.error();
        pid = p->pid();
    }
    // O destrutor fechou a entrada; uma thread colhe o filho quando ele sai.
    for (int i = 0; i < 500 && vivo(pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(vivo(pid));
}

namespace {
bool zumbi(int pid) {
    std::string estado = teste::ler_tudo("/proc/" + std::to_string(pid) + "/stat");
    return estado.find(") Z") != std::string::npos;
}
}  // namespace

TEST_F(Processos, FilhosSoltosVivosSaoColhidosPorUmaThreadSo) {
    // Um colhedor para todos: soltar muitos filhos vivos não cria uma thread por filho, e cada um
    // é colhido quando acaba.
    (void)filhos_soltos_por_colher();
    const std::size_t antes = teste::threads_deste_processo();
    std::vector<int> pids;
    for (int i = 0; i < 16; ++i) {
        Comando c;
        c.programa = "/bin/sleep";
        c.argumentos = {"30"};
        auto p = Processo::iniciar(c);
        ASSERT_TRUE(p) << p.error();
        pids.push_back(p->pid());
    }
    // Um colhedor só, e não uma thread por filho (outras threads do processo podem ir e vir).
    EXPECT_LE(teste::threads_com_nome("colhedor"), 1u);
    EXPECT_LT(teste::threads_deste_processo(), antes + pids.size());
    for (int pid : pids) {
        EXPECT_TRUE(vivo(pid));
        EXPECT_FALSE(zumbi(pid));
        ::kill(pid, SIGKILL);
    }
    for (int i = 0; i < 1000 && filhos_soltos_por_colher() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(filhos_soltos_por_colher(), 0u);
    for (int pid : pids) EXPECT_FALSE(vivo(pid)) << pid;
    EXPECT_LE(teste::threads_com_nome("colhedor"), 1u);
}

TEST(ColhedorNoFim, SairComUmFilhoSoltoVivoNaoTrava) {
    // Num processo novo (o teste roda de novo até aqui): solta um filho que não acaba e sai; o
    // colhedor é juntado no fim sem esperar o filho. O pid volta por um arquivo para o teste matá-lo.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (!std::getenv("UVO_TESTE_PID_SOLTO")) {
        const fs::path a = fs::path(::testing::TempDir()) / ("uvo-pid-solto-" + std::to_string(::getpid()));
        ::setenv("UVO_TESTE_PID_SOLTO", a.c_str(), 1);
    }
    const fs::path arquivo = std::getenv("UVO_TESTE_PID_SOLTO");
    EXPECT_EXIT(
        {
            Comando c;
            c.programa = "/bin/sleep";
            c.argumentos = {"30"};
            auto p = Processo::iniciar(c);
            if (!p) std::_Exit(3);
            std::string pid = std::to_string(p->pid());
            int fd = ::open(std::getenv("UVO_TESTE_PID_SOLTO"), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || ::write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) std::_Exit(4);
            ::close(fd);
            { auto solto = std::move(*p); }
            if (filhos_soltos_por_colher() != 1) std::_Exit(5);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv("UVO_TESTE_PID_SOLTO");
    const std::string lido = teste::ler_tudo(arquivo);
    fs::remove(arquivo);
    ASSERT_FALSE(lido.empty());
    const int pid = std::stoi(lido);
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(pid)));
    ::kill(pid, SIGKILL);
}

TEST(CaminhoDoPrograma, EhEsteTeste) {
    auto p = caminho_do_programa();
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->filename(), "processo_teste");
    EXPECT_GT(id_do_processo(), 0);
}

// Uma thread do grupo que já marcou o fim mas ainda sai (aqui, presa no destrutor do que o corpo
// levava): juntar as acabadas não espera por ela. O laço que aceita conexões junta a cada conexão
// nova e não pode ficar parado na saída de outra.
TEST(GrupoDeThreads, JuntarAsAcabadasNaoEsperaQuemAindaSai) {
    std::promise<void> soltar;
    std::shared_future<void> solto = soltar.get_future().share();
    std::once_flag uma_vez;
    std::atomic<bool> pelo_vigia{false}, no_destrutor{false};
    auto liberar = [&] { std::call_once(uma_vez, [&] { soltar.set_value(); }); };
    struct Preso {
        std::shared_future<void> f;
        std::atomic<bool>* entrou;
        ~Preso() {
            entrou->store(true);
            f.wait();
        }
    };
    // Se o grupo esperasse, o teste ficaria preso: o vigia solta depois de 20 s e o teste falha.
    std::binary_semaphore acabou{0};
    std::thread vigia([&] {
        if (!acabou.try_acquire_for(20s)) {
            pelo_vigia = true;
            liberar();
        }
    });
    {
        GrupoDeThreads grupo;
        ASSERT_TRUE(grupo.iniciar("presa", 0, [p = std::make_shared<Preso>(solto, &no_destrutor)] {}).has_value());
        ASSERT_TRUE(teste::esperar_ate([&] { return no_destrutor.load(); }));
        grupo.juntar_acabadas();
        EXPECT_FALSE(pelo_vigia.load());
        EXPECT_EQ(grupo.guardadas(), 1u);
        liberar();
        EXPECT_TRUE(teste::esperar_ate([&] {
            grupo.juntar_acabadas();
            return grupo.guardadas() == 0;
        }));
    }
    acabou.release();
    vigia.join();
}
