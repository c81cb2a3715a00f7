// Plataforma das abas: o pty (tamanho, leitor que para) e a árvore de processos de um filho em
// sessão própria (fim da sessão e dos descendentes, sem tocar num pid que já não é nosso).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "plataforma/arvore.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/pty.hpp"

using namespace std::chrono_literals;
using namespace uvo::plataforma;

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
    auto [p, linha] = rodar("sleep 1000 & n=$!; setsid sh -c 'sleep 1000 & echo $!; wait' > /tmp/uvo-arvore-$$ & "
                            "sleep 0.3; echo $n $(cat /tmp/uvo-arvore-$$); rm -f /tmp/uvo-arvore-$$; wait");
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
    while (lido.find((*pty)->caminho_do_escravo().string()) == std::string::npos) {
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
