// O que faz as vezes do job object: a marca no ambiente que acha quem fugiu da sessão e da
// linhagem, o programa como colhedor de órfãos (colhe os adotados, acaba na saída com os que vieram
// das abas, não toca nos filhos que têm dono) e o escopo do systemd do usuário, quando responde.
//
// Este binário liga PR_SET_CHILD_SUBREAPER em si mesmo, como o programa faz no começo.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "plataforma/arvore.hpp"
#include "plataforma/contencao.hpp"
#include "plataforma/processo.hpp"

using namespace std::chrono_literals;
using namespace uvo::plataforma;

namespace {

bool vivo(int pid) {
    auto p = ler_processo(pid);
    return p && p->vivo();
}

template <typename F>
bool esperar_que(F cond, std::chrono::seconds prazo = 20s) {
    const auto limite = std::chrono::steady_clock::now() + prazo;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > limite) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// `sh -c script` numa sessão própria, com `extra` no ambiente; a primeira linha da saída é o pid
// que o script der (o do fugido). O sh é esperado até terminar.
int fugido_de(const std::string& script, const std::string& extra = {}) {
    Comando c;
    c.programa = "/bin/sh";
    c.argumentos = {"-c", script};
    c.saida = Fluxo::cano;
    c.nova_sessao = true;
    c.ambiente = AmbienteDoFilho::do_processo();
    if (!extra.empty()) c.ambiente->definir(kVariavelDaMarca, extra);
    auto p = Processo::iniciar(c);
    EXPECT_TRUE(p) << (p ? "" : p.error());
    if (!p) return 0;
    auto fd = p->tomar_saida();
    std::string linha;
    char ch;
    while (true) {
        auto n = ler_alguns(fd.fd(), &ch, 1);
        if (!n || *n == 0 || ch == '\n') break;
        linha.push_back(ch);
    }
    (void)p->esperar();
    return std::atoi(linha.c_str());
}

class Contencao : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(tornar_colhedor_de_orfaos()); }
};

}  // namespace

TEST_F(Contencao, NaSaidaAcabaComOsFugidosDasAbasEDeixaOsOutros) {
    ASSERT_TRUE(colhedor_de_orfaos());
    // Fugiram da sessão (setsid) e da linhagem (o pai sh acabou): um com a marca de uma aba deste
    // processo, outro sem marca nenhuma (como o navegador que o xdg-open deixa de pé).
    const int da_aba = fugido_de("setsid sh -c 'echo $$; exec sleep 1000' & exit 0", marca_da_aba(5));
    const int solto = fugido_de("env -i setsid sh -c 'echo $$; exec sleep 1000' & exit 0");
    ASSERT_GT(da_aba, 0);
    ASSERT_GT(solto, 0);
    for (int pid : {da_aba, solto}) {
        ASSERT_TRUE(esperar_que([&] {
            auto p = ler_processo(pid);
            return p && p->ppid == id_do_processo();
        })) << "o fugido " << pid << " não voltou para o colhedor";
        auto adotados = orfaos_adotados();
        EXPECT_NE(std::find(adotados.begin(), adotados.end(), pid), adotados.end());
    }

    // Um filho com dono (iniciado por `Processo`, noutra sessão) não é órfão: fica vivo.
    Comando c;
    c.programa = "/bin/sleep";
    c.argumentos = {"1000"};
    c.nova_sessao = true;
    c.ambiente = AmbienteDoFilho::do_processo();
    c.ambiente->definir(kVariavelDaMarca, marca_da_aba(6));
    auto dono = Processo::iniciar(c);
    ASSERT_TRUE(dono);
    auto adotados = orfaos_adotados();
    EXPECT_EQ(std::find(adotados.begin(), adotados.end(), dono->pid()), adotados.end());

    encerrar_orfaos();
    // O da aba: morto e colhido (nem vivo, nem zumbi). Os outros, vivos.
    EXPECT_FALSE(ler_processo(da_aba).has_value()) << "o fugido da aba ficou vivo ou zumbi";
    EXPECT_TRUE(vivo(solto));
    EXPECT_TRUE(vivo(dono->pid()));
    // O sem marca, quando termina, é colhido como os outros adotados.
    ASSERT_EQ(::kill(solto, SIGKILL), 0);
    EXPECT_TRUE(esperar_que([&] {
        (void)colher_orfaos();
        return !ler_processo(solto).has_value();
    })) << "o adotado sem marca ficou zumbi";
    ASSERT_TRUE(dono->matar());
    auto t = dono->esperar();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->sinal, std::optional<int>(9));
}

TEST_F(Contencao, OColhedorColheOsAdotadosQueTerminam) {
    ColhedorDeOrfaos colhedor(20ms);
    const int breve = fugido_de("setsid sh -c 'sleep 0.3' & echo $!; exit 0");
    ASSERT_GT(breve, 0);
    // O setsid pode ter se desdobrado; em todo caso, nenhum adotado fica zumbi.
    EXPECT_TRUE(esperar_que([] {
        for (const auto& p : listar_processos())
            if (p.ppid == id_do_processo() && !p.vivo()) return false;
        return orfaos_adotados().empty();
    })) << "sobrou zumbi adotado";
    colhedor.parar();
}

TEST_F(Contencao, AArvoreAchaOsQueFugiramPelaMarca) {
    const std::string marca = marca_da_aba(77);
    EXPECT_EQ(marca, std::to_string(id_do_processo()) + "-77");
    // Um subshell que abre sessão própria e some: nem a sessão nem a linhagem levam ao fugido.
    auto [raiz, linha] = [&] {
        Comando c;
        c.programa = "/bin/sh";
        c.argumentos = {"-c", "(setsid sh -c 'echo $$; exec sleep 1000' &); exec sleep 1000"};
        c.saida = Fluxo::cano;
        c.nova_sessao = true;
        c.ambiente = AmbienteDoFilho::do_processo();
        c.ambiente->definir(kVariavelDaMarca, marca);
        auto p = Processo::iniciar(c);
        EXPECT_TRUE(p);
        auto fd = p->tomar_saida();
        std::string l;
        char ch;
        while (true) {
            auto n = ler_alguns(fd.fd(), &ch, 1);
            if (!n || *n == 0 || ch == '\n') break;
            l.push_back(ch);
        }
        return std::pair{std::move(*p), l};
    }();
    const int fugido = std::atoi(linha.c_str());
    ASSERT_GT(fugido, 0);
    ASSERT_TRUE(vivo(fugido));
    EXPECT_NE(ler_processo(fugido)->sessao, raiz.pid());
    // Logo depois do echo o fugido ainda troca de programa (exec), e o environ some por um instante.
    EXPECT_TRUE(esperar_que([&] {
        auto marcados = processos_com_a_marca(marca);
        return std::find(marcados.begin(), marcados.end(), fugido) != marcados.end();
    })) << "o fugido não foi achado pela marca";
    // Outra marca não acha nada dele.
    auto outros = processos_com_a_marca(marca_da_aba(78));
    EXPECT_EQ(std::find(outros.begin(), outros.end(), fugido), outros.end());

    ArvoreDeProcessos arvore(raiz.pid(), marca);
    arvore.encerrar();
    ASSERT_TRUE(arvore.esperar_termino());
    arvore.colher([&] { (void)raiz.esperar(); });
    EXPECT_TRUE(esperar_que([&] { return !vivo(fugido); })) << "o fugido sobreviveu à árvore";
    EXPECT_TRUE(processos_com_a_marca(marca).empty());
    (void)colher_orfaos();
}

TEST_F(Contencao, EscopoDoSystemdDoUsuarioMataOCgroupInteiro) {
    if (!gerenciador_de_escopos_responde())
        GTEST_SKIP() << "sem gerenciador systemd do usuário no barramento da sessão: o caminho do escopo não é "
                        "testado aqui (o do colhedor de órfãos é)";
    Comando c;
    c.programa = "/bin/sh";
    c.argumentos = {"-c", "read x; env -i setsid sleep 1000 & echo $!; exec sleep 1000"};
    c.entrada = Fluxo::cano;
    c.saida = Fluxo::cano;
    c.nova_sessao = true;
    auto p = Processo::iniciar(c);
    ASSERT_TRUE(p);
    auto unidade = por_em_escopo(p->pid(), 91);
    ASSERT_TRUE(unidade) << unidade.error();
    // Só depois de estar no escopo o filho segue e deixa um fugido sem marca.
    auto entrada = p->tomar_entrada();
    ASSERT_TRUE(escrever_tudo(entrada.fd(), "\n"));
    auto fd = p->tomar_saida();
    std::string linha;
    char ch;
    while (true) {
        auto n = ler_alguns(fd.fd(), &ch, 1);
        if (!n || *n == 0 || ch == '\n') break;
        linha.push_back(ch);
    }
    const int fugido = std::atoi(linha.c_str());
    ASSERT_GT(fugido, 0);
    ASSERT_TRUE(matar_escopo(*unidade));
    EXPECT_TRUE(esperar_que([&] { return !vivo(fugido); }));
    auto t = p->esperar();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->sinal, std::optional<int>(9));
    (void)colher_orfaos();
}
