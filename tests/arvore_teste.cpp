// Plataforma das abas: o pty (tamanho, leitor que para), a árvore de processos de um filho em
// sessão própria (fim da sessão e dos descendentes, sem tocar num pid que já não é nosso) e o
// guardião de cada aba (o executável construído ao lado do uvo-p3).
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "apoio/fugas.hpp"
#include "plataforma/arvore.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/pty.hpp"

using namespace std::chrono_literals;
using namespace uvo::plataforma;
using namespace uvo::teste;

namespace {

bool vivo(int pid) {
    auto p = ler_processo(pid);
    return p && p->vivo();
}

// Roda `sh -c script` numa sessão própria, com a saída num cano; devolve o processo e a primeira
// linha que ele escrever.
std::pair<Processo, std::string> rodar(const std::string& script) {
    Comando c;
    c.programa = "/bin/sh";
    c.argumentos = {"-c", script};
    c.saida = Fluxo::cano;
    c.nova_sessao = true;
    auto p = Processo::iniciar(c);
    EXPECT_TRUE(p) << (p ? "" : p.error());
    auto fd = p->tomar_saida();
    std::string linha;
    char ch;
    while (true) {
        auto n = ler_alguns(fd.fd(), &ch, 1);
        if (!n || *n == 0 || ch == '\n') break;
        linha.push_back(ch);
    }
    return {std::move(*p), linha};
}

TEST(ProcessoNoSistema, LeOProprioEOsCampos) {
    auto eu = ler_processo(id_do_processo());
    ASSERT_TRUE(eu);
    EXPECT_EQ(eu->pid, id_do_processo());
    EXPECT_TRUE(eu->vivo());
    EXPECT_GT(eu->inicio, 0u);
    auto [p, linha] = rodar("echo $$; exec sleep 30");
    auto filho = ler_processo(p.pid());
    ASSERT_TRUE(filho);
    EXPECT_EQ(filho->ppid, id_do_processo());
    EXPECT_EQ(filho->sessao, p.pid());
    EXPECT_EQ(filho->grupo, p.pid());
    bool achou = false;
    for (const auto& q : listar_processos()) achou = achou || q.pid == p.pid();
    EXPECT_TRUE(achou);
    ASSERT_TRUE(p.matar());
    (void)p.esperar();
}

TEST(ArvoreDeProcessos, MataSessaoEDescendentesQueFugiram) {
    // Um neto na sessão e um bisneto que abriu sessão própria: os dois morrem com a árvore.
    // O pid do bisneto passa por um arquivo: espera ele ter sido escrito (a máquina pode estar ocupada).
    auto [p, linha] = rodar("f=/tmp/uvo-arvore-$$; sleep 1000 & n=$!; "
                            "setsid sh -c \"sleep 1000 & echo \\$! > $f.tmp; mv $f.tmp $f; wait\" & "
                            "while [ ! -e $f ]; do sleep 0.01; done; echo $n $(cat $f); rm -f $f; wait");
    int neto = 0, fugido = 0;
    ASSERT_EQ(std::sscanf(linha.c_str(), "%d %d", &neto, &fugido), 2) << linha;
    ASSERT_TRUE(vivo(neto));
    ASSERT_TRUE(vivo(fugido));
    EXPECT_NE(ler_processo(fugido)->sessao, p.pid());
    ArvoreDeProcessos arvore(p.pid());
    arvore.encerrar();
    ASSERT_TRUE(arvore.esperar_termino());
    arvore.colher([&] { (void)p.esperar(); });
    for (auto t = std::chrono::steady_clock::now() + 5s; (vivo(neto) || vivo(fugido)) && std::chrono::steady_clock::now() < t;)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(vivo(neto));
    EXPECT_FALSE(vivo(fugido));
    EXPECT_TRUE(arvore.colhido());
}

TEST(ArvoreDeProcessos, DepoisDeColhidoAindaMataOQueSobrouNaSessao) {
    auto [p, linha] = rodar("sleep 1000 & echo $!");
    const int sobra = std::atoi(linha.c_str());
    ArvoreDeProcessos arvore(p.pid());
    ASSERT_TRUE(arvore.esperar_termino());
    arvore.colher([&] { (void)p.esperar(); });
    ASSERT_TRUE(vivo(sobra));
    EXPECT_TRUE(arvore.matar_filho());  // já colhido: nada, e sem erro
    arvore.encerrar();
    for (auto t = std::chrono::steady_clock::now() + 5s; vivo(sobra) && std::chrono::steady_clock::now() < t;)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(vivo(sobra));
}

TEST(ArvoreDeProcessos, PidQueNaoEMaisNossoNaoESinalizado) {
    // Um processo vivo com o pid da sessão, depois da "colheita": o número foi reaproveitado, e
    // nem ele nem a sessão dele podem ser tocados.
    auto [outro, linha] = rodar("sleep 1000 & echo $!; wait");
    const int membro = std::atoi(linha.c_str());
    ArvoreDeProcessos arvore(outro.pid());
    arvore.colher([] {});
    arvore.encerrar();
    EXPECT_TRUE(arvore.matar_filho());
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(vivo(outro.pid()));
    EXPECT_TRUE(vivo(membro));
    ASSERT_TRUE(outro.matar_grupo());
    (void)outro.esperar();
}

const std::filesystem::path kGuardiao = std::filesystem::path(UVO_BINARIOS) / "uvo-p3-guardiao";

// Uma linha de `fd` (sem o '\n'), esperando até 20 s; vazio no fim do cano ou no prazo.
std::string linha_de(int fd) {
    std::string linha;
    char ch;
    for (;;) {
        struct pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) break;
        auto n = ler_alguns(fd, &ch, 1);
        if (!n || *n == 0 || ch == '\n') break;
        linha.push_back(ch);
    }
    return linha;
}

// O fim do cano chega (até 20 s)?
bool cano_acabou(int fd) {
    char buf[256];
    for (;;) {
        struct pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) return false;
        auto n = ler_alguns(fd, buf, sizeof buf);
        if (!n) return false;
        if (*n == 0) return true;
    }
}

TEST(Guardiao, PassaOsCanosOAmbienteAPastaEOFimDoFilho) {
    // O filho sai com um código, ou é morto pelo programa (o sinal passa pelo guardião).
    struct Caso {
        const char* fim;
        bool matar;
        std::optional<int> codigo, sinal;
    };
    const std::string pasta = std::filesystem::temp_directory_path().string();
    for (const auto& caso : {Caso{"exit 7", false, 7, std::nullopt}, Caso{"exec sleep 1000", true, std::nullopt, 9}}) {
        SCOPED_TRACE(caso.fim);
        Comando c;
        c.programa = "/bin/sh";
        c.argv0 = "sh";
        c.argumentos = {"-c", std::string("read l; echo \"lido=$l var=$VAR pasta=$(pwd)\"; echo erro-$$ >&2; ") + caso.fim};
        c.ambiente = AmbienteDoFilho::do_processo();
        c.ambiente->definir("VAR", "valor da aba");
        c.pasta = pasta;
        c.entrada = c.saida = c.erro = Fluxo::cano;
        c.nova_sessao = true;
        auto g = iniciar_guardado(c, "", kGuardiao);
        ASSERT_TRUE(g) << g.error();
        ArvoreDeProcessos& arvore = *g->arvore;
        // O guardião é filho deste processo, fora da sessão dele; o filho é do guardião e lidera a
        // própria sessão.
        ASSERT_TRUE(arvore.guardada());
        EXPECT_EQ(arvore.pid_do_guardiao(), g->guardiao.pid());
        const auto guardiao = ler_processo(g->guardiao.pid());
        const auto filho = ler_processo(arvore.pid());
        ASSERT_TRUE(guardiao && filho);
        EXPECT_EQ(guardiao->ppid, id_do_processo());
        EXPECT_NE(guardiao->sessao, static_cast<int>(::getsid(0)));
        EXPECT_EQ(filho->ppid, g->guardiao.pid());
        EXPECT_EQ(filho->sessao, arvore.pid());
        auto entrada = g->guardiao.tomar_entrada();
        auto saida = g->guardiao.tomar_saida();
        auto erro = g->guardiao.tomar_erro();
        ASSERT_TRUE(entrada && saida && erro);
        ASSERT_TRUE(escrever_tudo(entrada.fd(), "ola\n"));
        EXPECT_EQ(linha_de(saida.fd()), "lido=ola var=valor da aba pasta=" + pasta);
        EXPECT_EQ(linha_de(erro.fd()), "erro-" + std::to_string(arvore.pid()));
        if (caso.matar) {
            ASSERT_TRUE(arvore.matar_filho());
        }
        auto t = arvore.fim_guardado();
        ASSERT_TRUE(t) << t.error();
        EXPECT_EQ(t->codigo, caso.codigo);
        EXPECT_EQ(t->sinal, caso.sinal);
        // O guardião, ainda de pé, não segura os canos do filho: o fim da saída chega.
        EXPECT_TRUE(cano_acabou(saida.fd()));
        EXPECT_TRUE(vivo(g->guardiao.pid()));
        // Sem ninguém debaixo dele, o guardião sai na ordem de acabar.
        arvore.encerrar();
        auto saiu = g->guardiao.esperar_por(5s);
        ASSERT_TRUE(saiu && *saiu);
        EXPECT_EQ((*saiu)->codigo, 0);
    }
}

TEST(Guardiao, AcabaComAsSeteFugasNaOrdemDeAcabarEQuandoOProgramaSome) {
    // Quando o programa morre, os descritores dele fecham: o guardião lê o fim do cano de controle.
    // Aqui o programa "some" soltando a árvore (os dois canos fecham) sem pedir nada.
    for (bool programa_some : {false, true}) {
        SCOPED_TRACE(programa_some ? "o programa some" : "ordem de acabar");
        const Fugas fugas = sete_fugas(programa_some ? 12 : 11);
        Comando c;
        c.programa = "/bin/bash";
        c.argumentos = {"-c", fugas.roteiro()};
        c.nova_sessao = true;
        auto g = iniciar_guardado(c, "", kGuardiao);
        ASSERT_TRUE(g) << g.error();
        ASSERT_TRUE(todos_vivos(fugas)) << juntar_linhas(sonos_vivos(fugas.marcas));
        if (programa_some) g->arvore.reset();
        else g->arvore->encerrar();
        auto saiu = g->guardiao.esperar_por(20s);
        ASSERT_TRUE(saiu && *saiu);
        EXPECT_EQ((*saiu)->codigo, 0);
        // Tudo morto e colhido antes de o guardião sair: nem vivos nem zumbis.
        EXPECT_EQ(juntar_linhas(sonos_vivos(fugas.marcas)), "");
    }
}

TEST(Guardiao, ErrosDoInicio) {
    const std::string sem_arquivo = "arquivo ou pasta não existe (os error 2)";
    Comando c;
    c.programa = "/nao/existe/programa";
    auto g = iniciar_guardado(c, "", kGuardiao);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error(), sem_arquivo);
    c.programa = "/bin/true";
    c.pasta = "/nao/existe/pasta";
    g = iniciar_guardado(c, "", kGuardiao);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error(), sem_arquivo);
    c.pasta.clear();
    g = iniciar_guardado(c, "", "/nao/existe/uvo-p3-guardiao");
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error(), sem_arquivo);
    auto ao_lado = guardiao_ao_lado_de("/nao/existe/uvo-p3");
    ASSERT_FALSE(ao_lado);
    EXPECT_EQ(ao_lado.error(), "/nao/existe/uvo-p3-guardiao não existe: compile com `scripts/compilar`");
    EXPECT_EQ(guardiao_ao_lado_de(std::filesystem::path(UVO_BINARIOS) / "uvo-p3").value(), kGuardiao);
    // Rodado à mão (sem o cano de controle), ele diz o que é e sai.
    Comando mao;
    mao.programa = kGuardiao;
    mao.erro = Fluxo::cano;
    auto p = Processo::iniciar(mao);
    ASSERT_TRUE(p) << p.error();
    auto erro = p->tomar_erro();
    EXPECT_EQ(linha_de(erro.fd()), "uvo-p3-guardiao: este programa só é iniciado pelo uvo-p3, para cada aba");
    auto t = p->esperar();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->codigo, 2);
}

TEST(Pty, TamanhoELeitorQueParaComOEscravoAindaAberto) {
    auto pty = Pty::abrir(30, 100);
    ASSERT_TRUE(pty) << pty.error();
    EXPECT_EQ((*pty)->tamanho().value(), (std::pair<std::uint16_t, std::uint16_t>{30, 100}));
    ASSERT_TRUE((*pty)->redimensionar(2, 10));
    EXPECT_EQ((*pty)->tamanho().value(), (std::pair<std::uint16_t, std::uint16_t>{2, 10}));
    Comando c;
    c.programa = "/bin/sh";
    c.argumentos = {"-c", "echo ola-pty; tty; exec sleep 1000"};
    auto p = (*pty)->iniciar(c);
    ASSERT_TRUE(p) << p.error();
    auto leitor = (*pty)->leitor();
    ASSERT_TRUE(leitor);
    std::string lido;
    char buf[256];
    // Até o fim da linha do tty: o "\r\n" pode vir numa leitura depois do caminho.
    while (lido.find((*pty)->caminho_do_escravo().string() + "\r\n") == std::string::npos) {
        auto n = leitor->ler(buf, sizeof buf);
        ASSERT_TRUE(n && *n > 0);
        lido.append(buf, *n);
    }
    EXPECT_NE(lido.find("ola-pty\r\n"), std::string::npos);
    // O sleep segura o escravo e não escreve nada: só a parada solta o leitor.
    auto fim = std::async(std::launch::async, [&] { return leitor->ler(buf, sizeof buf); });
    EXPECT_EQ(fim.wait_for(100ms), std::future_status::timeout);
    (*pty)->parar_leitor();
    ASSERT_EQ(fim.wait_for(5s), std::future_status::ready);
    auto r = fim.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0u);
    ASSERT_TRUE(p->matar());
    auto t = p->esperar();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->sinal, 9);
}

}  // namespace
