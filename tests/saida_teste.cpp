// A saída das abas até a página: o formato dos quadros e a junção de 8 ms de "saida-quadros".
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "apoio/esperas.hpp"
#include "lib/abas/abas.hpp"

using namespace uvo;
using namespace uvo::abas;

namespace {

// Canal que guarda os quadros e avisa a cada um.
struct CanalGravador : CanalDeBytes {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> quadros;
    bool falhar = false;
    std::expected<void, std::string> enviar(std::string bytes) override {
        std::lock_guard lk(m);
        quadros.push_back(std::move(bytes));
        cv.notify_all();
        if (falhar) return std::unexpected("o canal recusou");
        return {};
    }
    std::size_t quantos() {
        std::lock_guard lk(m);
        return quadros.size();
    }
};

struct Entrada {
    std::uint32_t id;
    std::string bytes;
    bool operator==(const Entrada&) const = default;
};

// Lê um quadro como a página: entrada a entrada enquanto houver 8 bytes.
std::vector<Entrada> ler_quadro(const std::string& q) {
    auto u32 = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(q[i])) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(q[i + 1])) << 8) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(q[i + 2])) << 16) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(q[i + 3])) << 24);
    };
    std::vector<Entrada> r;
    std::size_t i = 0;
    while (q.size() - i >= 8) {
        std::uint32_t id = u32(i), n = u32(i + 4);
        r.push_back({id, q.substr(i + 8, n)});
        i += 8 + n;
    }
    EXPECT_EQ(i, q.size()) << "sobra no fim do quadro";
    return r;
}

}  // namespace

TEST(Quadro, EntradasLittleEndianSemNadaEntreElas) {
    std::map<std::uint32_t, std::string> p = {{1, "ab"}, {0x01020304, std::string("\0\xff", 2)}, {9, ""}};
    std::string q = montar_quadro(p);
    EXPECT_TRUE(p.empty());
    const std::string esperado = std::string("\x01\0\0\0\x02\0\0\0ab", 10) +  // aba 1, 2 bytes
                                 std::string("\x09\0\0\0\0\0\0\0", 8) +       // aba 9, vazia
                                 std::string("\x04\x03\x02\x01\x02\0\0\0\0\xff", 10);
    EXPECT_EQ(q, esperado);
    // Um quadro só com uma entrada vazia tem 8 bytes e é válido.
    std::map<std::uint32_t, std::string> vazio = {{5, ""}};
    EXPECT_EQ(montar_quadro(vazio).size(), 8u);
}

TEST(Saida, JuntaOQueChegaNaPausaNumQuadroSoEmOrdem) {
    auto canal = std::make_shared<CanalGravador>();
    Saida s(std::chrono::milliseconds(30));
    EXPECT_FALSE(s.ligar(canal));
    // Três leituras da aba 1 e duas da aba 2 pendentes quando o laço começa: vão num quadro só.
    s.enfileirar_saida(1, "um ");
    s.enfileirar_saida(2, "x");
    s.enfileirar_saida(1, "dois ");
    s.enfileirar_saida(2, "y");
    s.enfileirar_saida(1, "três");
    std::atomic<pid_t> tid{0};
    std::thread t([&] {
        tid = ::gettid();
        s.juntar_saida();
    });
    // Mandado o quadro, o laço volta a esperar saída (a espera da variável de condição).
    {
        std::unique_lock lk(canal->m);
        ASSERT_TRUE(canal->cv.wait_for(lk, teste::kEsperaFolgada, [&] { return !canal->quadros.empty(); }));
    }
    EXPECT_TRUE(teste::esperar_thread_parada(tid));
    ASSERT_EQ(canal->quantos(), 1u);
    auto entradas = ler_quadro(canal->quadros[0]);
    std::sort(entradas.begin(), entradas.end(), [](auto& a, auto& b) { return a.id < b.id; });
    EXPECT_EQ(entradas, (std::vector<Entrada>{{1, "um dois três"}, {2, "xy"}}));

    // O que chega depois vai no quadro seguinte, depois do que já foi.
    s.enfileirar_saida(1, "quatro");
    {
        std::unique_lock lk(canal->m);
        ASSERT_TRUE(canal->cv.wait_for(lk, teste::kEsperaFolgada, [&] { return canal->quadros.size() >= 2; }));
    }
    ASSERT_EQ(canal->quantos(), 2u);
    EXPECT_EQ(ler_quadro(canal->quadros[1]), (std::vector<Entrada>{{1, "quatro"}}));
    // Sem saída, nenhum quadro: o laço fica parado na espera, sem tique.
    EXPECT_TRUE(teste::esperar_thread_parada(tid));
    EXPECT_EQ(canal->quantos(), 2u);
    s.parar();
    t.join();
}

TEST(Saida, SemCanalOQuadroEhDescartadoEDepoisDeLigarChega) {
    Saida s(std::chrono::milliseconds(1));
    s.enfileirar_saida(3, "perdido");
    ASSERT_TRUE(s.juntar_uma_vez());  // sem canal: jogado fora
    auto canal = std::make_shared<CanalGravador>();
    EXPECT_FALSE(s.ligar(canal));
    s.enfileirar_saida(3, "chega");
    ASSERT_TRUE(s.juntar_uma_vez());
    ASSERT_EQ(canal->quantos(), 1u);
    EXPECT_EQ(ler_quadro(canal->quadros[0]), (std::vector<Entrada>{{3, "chega"}}));
    // Um canal que recusa não para o laço: o quadro se perde e o seguinte vai.
    canal->falhar = true;
    s.enfileirar_saida(3, "a");
    ASSERT_TRUE(s.juntar_uma_vez());
    canal->falhar = false;
    s.enfileirar_saida(3, "b");
    ASSERT_TRUE(s.juntar_uma_vez());
    EXPECT_EQ(ler_quadro(canal->quadros.back()), (std::vector<Entrada>{{3, "b"}}));
    // Trocar o canal avisa que já havia um.
    auto outro = std::make_shared<CanalGravador>();
    EXPECT_TRUE(s.ligar(outro));
    s.enfileirar_saida(4, "c");
    ASSERT_TRUE(s.juntar_uma_vez());
    EXPECT_EQ(outro->quantos(), 1u);
    EXPECT_EQ(canal->quantos(), 3u);
}

TEST(Saida, MuitasThreadsNaoPerdemNemTrocamAOrdemDeUmaAba) {
    auto canal = std::make_shared<CanalGravador>();
    Saida s(std::chrono::milliseconds(2));
    s.ligar(canal);
    std::thread laco([&] { s.juntar_saida(); });
    constexpr int abas = 8, pedacos = 500;
    std::vector<std::thread> leitores;
    for (int a = 0; a < abas; ++a) {
        leitores.emplace_back([&, a] {
            for (int i = 0; i < pedacos; ++i) s.enfileirar_saida(static_cast<std::uint32_t>(a), std::to_string(i) + ";");
        });
    }
    for (auto& t : leitores) t.join();
    std::map<std::uint32_t, std::string> juntado;
    std::string esperado;
    for (int i = 0; i < pedacos; ++i) esperado += std::to_string(i) + ";";
    teste::esperar_ate([&] {
        juntado.clear();
        std::lock_guard lk(canal->m);
        for (const auto& q : canal->quadros)
            for (auto& e : ler_quadro(q)) juntado[e.id] += e.bytes;
        bool completo = true;
        for (int a = 0; a < abas; ++a) completo = completo && juntado[static_cast<std::uint32_t>(a)].size() == esperado.size();
        return completo;
    });
    for (int a = 0; a < abas; ++a) EXPECT_EQ(juntado[static_cast<std::uint32_t>(a)], esperado) << a;
    // Uma aba aparece no máximo uma vez por quadro.
    for (const auto& q : canal->quadros) {
        std::set<std::uint32_t> vistas;
        for (auto& e : ler_quadro(q)) EXPECT_TRUE(vistas.insert(e.id).second);
    }
    s.parar();
    laco.join();
}
