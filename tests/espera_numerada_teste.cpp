// Registro de pedidos que esperam uma resposta: numeração, entrega, prazo, e a regra de que
// `entregar` só diz true quando quem espera recebe a resposta.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>

#include "apoio/esperas.hpp"
#include "lib/ponto_local/espera_numerada.hpp"

using namespace uvo::ponto_local;
using namespace std::chrono_literals;

TEST(EsperaNumerada, NumeracaoComecaEmUmESeguePorInstancia) {
    EsperaNumerada<int> a, b;
    EXPECT_EQ(a.registrar().first, 1u);
    EXPECT_EQ(a.registrar().first, 2u);
    EXPECT_EQ(b.registrar().first, 1u);
    EXPECT_EQ(a.esperando(), 2u);
}

TEST(EsperaNumerada, OrdensDeterministicas) {
    EsperaNumerada<std::string> r;
    {
        // Prazo esgotado antes da resposta: a resposta tardia não acha ninguém.
        auto [n, vaga] = r.registrar();
        EXPECT_EQ(r.esperar(n, vaga, 0ns), std::nullopt);
        EXPECT_FALSE(r.entregar(n, "tarde"));
    }
    {
        // Resposta antes de começar a esperar (mesmo com prazo zero): chega.
        auto [n, vaga] = r.registrar();
        EXPECT_TRUE(r.entregar(n, "cedo"));
        EXPECT_FALSE(r.entregar(n, "de novo"));
        EXPECT_EQ(r.esperar(n, vaga, 0ns), "cedo");
    }
    EXPECT_FALSE(r.entregar(999, "ninguém"));
    EXPECT_EQ(r.esperando(), 0u);
}

TEST(EsperaNumerada, QuemEsperaAcordaComAResposta) {
    EsperaNumerada<int> r;
    auto [n, vaga] = r.registrar();
    std::optional<int> recebido;
    std::atomic<pid_t> tid{0};
    std::thread t([&, n = n, vaga = vaga] {
        tid = ::gettid();
        recebido = r.esperar(n, vaga, std::chrono::hours(24 * 7));
    });
    // A resposta chega com quem espera já dormindo na espera.
    EXPECT_TRUE(uvo::teste::esperar_thread_parada(tid));
    EXPECT_TRUE(r.entregar(n, 42));
    t.join();
    EXPECT_EQ(recebido, 42);
    EXPECT_EQ(r.esperando(), 0u);
}

TEST(EsperaNumerada, PrazoQueNaoCabeNoRelogioEsperaSemPrazo) {
    EsperaNumerada<int> r;
    auto [n, vaga] = r.registrar();
    std::optional<int> recebido;
    std::atomic<pid_t> tid{0};
    std::thread t([&, n = n, vaga = vaga] {
        tid = ::gettid();
        recebido = r.esperar(n, vaga, std::chrono::nanoseconds::max());
    });
    // Parada na espera, sem ter voltado por prazo vencido.
    EXPECT_TRUE(uvo::teste::esperar_thread_parada(tid));
    EXPECT_EQ(r.esperando(), 1u);
    EXPECT_TRUE(r.entregar(n, 7));
    t.join();
    EXPECT_EQ(recebido, 7);
}

// Resposta e fim do prazo disputando o mesmo instante, muitas vezes: o resultado de `entregar`
// sempre bate com o que quem esperava recebeu, e nenhuma entrada fica para trás.
TEST(EsperaNumerada, RespostaNoLimiteDoPrazoSempreBateComOQueChegou) {
    EsperaNumerada<int> r;
    std::mt19937 rng(2024);
    int entregues = 0, esgotados = 0;
    // Uma thread nova por volta: numa máquina cheia cada uma custa milissegundos, e as 20000 voltas
    // passavam do prazo do ctest. Passado o tempo, para na volta em que estiver (mil no mínimo).
    const auto fim_das_voltas = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 20000 && (i < 1000 || std::chrono::steady_clock::now() < fim_das_voltas); ++i) {
        auto [n, vaga] = r.registrar();
        auto prazo = std::chrono::microseconds(rng() % 40);
        auto atraso = std::chrono::microseconds(rng() % 120);
        std::optional<int> recebido;
        std::atomic<bool> largou{false};
        std::thread espera([&, n = n, vaga = vaga] {
            largou = true;
            recebido = r.esperar(n, vaga, prazo);
        });
        // Cede a vez enquanto espera: com a máquina cheia, girar em seco tira a CPU da thread que
        // precisa largar, e as 20000 voltas passavam do prazo do ctest.
        while (!largou) std::this_thread::yield();
        auto ate = std::chrono::steady_clock::now() + atraso;
        while (std::chrono::steady_clock::now() < ate) {
        }
        bool ok = r.entregar(n, i);
        espera.join();
        if (ok) {
            ++entregues;
            ASSERT_EQ(recebido, i) << "iteração " << i;
        } else {
            ++esgotados;
            ASSERT_EQ(recebido, std::nullopt) << "iteração " << i;
        }
    }
    EXPECT_EQ(r.esperando(), 0u);
    RecordProperty("entregues", entregues);
    RecordProperty("esgotados", esgotados);
}
