// Ponto local e as abas: só as abas que o programa abriu são atendidas (com uma graça depois do fim),
// e a parte de cada aba — pedidos segurados e bytes dos corpos em curso — fica com ela, o que quer
// que as outras façam. Peças puras com instantes dados; o resto por soquetes de verdade.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apoio/esperas.hpp"
#include "apoio/ponto_local_apoio.hpp"
#include "lib/ponto_local/interno.hpp"
#include "lib/ponto_local/ponto_local.hpp"

using namespace uvo;
using namespace uvo::teste;
using namespace std::chrono_literals;
using ponto_local::CorpoEmCurso;

namespace {

// O registro do programa vai para um arquivo só deste processo de teste.
const std::string kRegistro = registro_so_deste_teste("ponto-abas");

const std::string kToken = "0123456789abcdef0123456789abcdef";
const std::string k200 = resposta("200 OK", "{}");
const std::string k404 = resposta("404 Not Found", "{}");
const std::string k503 = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                         "Retry-After: 1\r\nConnection: close\r\n\r\n{}";
constexpr std::uint64_t MiB = 1u << 20;

std::vector<std::string> linhas_com(const std::string& pedaco) {
    std::vector<std::string> r;
    for (auto& l : linhas_do_registro(kRegistro))
        if (l.find(pedaco) != std::string::npos) r.push_back(std::move(l));
    return r;
}

// Quantas recusas as linhas dobradas contam: cada linha é uma, mais as "(e mais N …)" e os resumos "mais N …".
std::uint64_t recusas_contadas(const std::string& texto_da_linha, const std::string& texto_do_resumo) {
    std::uint64_t n = 0;
    for (const auto& l : linhas_do_registro(kRegistro)) {
        if (auto p = l.find("receptor: " + texto_da_linha + " em "); p != std::string::npos) {
            ++n;
            if (auto e = l.find(" (e mais "); e != std::string::npos) n += std::stoull(l.substr(e + 9));
        } else if (auto q = l.find("receptor: mais "); q != std::string::npos && l.find(texto_do_resumo) != std::string::npos) {
            n += std::stoull(l.substr(q + 15));
        }
    }
    return n;
}

bool da_aba(const EventoGravado& e, std::uint32_t aba) {
    auto v = ler_json(e.json);
    return v && v->is_object() && v->contains("id") && (*v)["id"] == aba;
}

std::size_t eventos_das_abas(Gravador& g, std::uint32_t de, std::uint32_t ate) {
    std::size_t n = 0;
    for (const auto& e : g.todos())
        for (std::uint32_t aba = de; aba < ate; ++aba) n += da_aba(e, aba) ? 1 : 0;
    return n;
}

}  // namespace

// ---------- peças puras ----------

TEST(AbasAtendidas, AbertaEmGracaOuDesconhecida) {
    using relogio = std::chrono::steady_clock;
    const auto t0 = relogio::now();
    ponto_local::AbasAtendidas a;
    a.abrir(1);
    a.abrir(2);
    a.abrir(3);
    a.encerrar(2, t0);
    a.encerrar(9, t0);  // nunca aberta: não ganha graça
    struct Caso {
        std::uint32_t aba;
        std::chrono::milliseconds depois;
        bool atende;
    } casos[] = {
        {1, 0ms, true},      {1, 1h, true},       // aberta: sempre
        {2, 0ms, true},      {2, 29999ms, true},  // acabou: durante a graça
        {2, 30000ms, false}, {2, 1h, false},      // além dela, não
        {9, 0ms, false},     {0, 0ms, false},    {4, 0ms, false},
    };
    for (const auto& c : casos) EXPECT_EQ(a.atende(c.aba, t0 + c.depois), c.atende) << c.aba << " +" << c.depois.count();
    // Reaberta depois do fim, volta a ser atendida sem prazo; a que passou da graça sai da tabela e
    // não volta por acabar de novo.
    a.abrir(2);
    EXPECT_TRUE(a.atende(2, t0 + 1h));
    a.encerrar(3, t0 + 1h);
    a.encerrar(3, t0 + 3h);
    EXPECT_FALSE(a.atende(3, t0 + 1h + 31s));
}

TEST(CotasDosCorpos, LivreParaUmNovoPorAba) {
    const std::uint64_t total = 256 * MiB;
    auto corpo = [](std::uint32_t aba, std::uint64_t tamanho_mib, std::uint64_t reservado_mib, bool provado) {
        return CorpoEmCurso{aba, tamanho_mib * MiB, reservado_mib * MiB, provado, false};
    };
    // Quatro corpos de 64 MiB da aba 1, lentos mas acima do piso, com 10 MiB cada já lidos.
    const std::vector<CorpoEmCurso> quatro_provados(4, corpo(1, 64, 10, true));
    const std::vector<CorpoEmCurso> quatro_novos(4, corpo(1, 64, 10, false));
    std::vector<CorpoEmCurso> duas_abas = quatro_provados;
    duas_abas.push_back(corpo(2, 64, 60, true));
    const std::uint64_t um_terco = total / 3;
    struct Caso {
        const char* nome;
        std::vector<CorpoEmCurso> corpos;
        std::uint32_t aba;
        std::uint64_t livre;
        std::uint64_t esperado;
    } casos[] = {
        {"nada em curso", {}, 1, 256 * MiB, 256 * MiB},
        {"os provados contam inteiros para a própria aba", quatro_provados, 1, 216 * MiB, 0},
        {"para outra aba, só até a parte da aba deles", quatro_provados, 2, 216 * MiB, 128 * MiB},
        {"os não provados contam só o que chegou", quatro_novos, 2, 216 * MiB, 216 * MiB},
        {"a aba com um corpo quase inteiro conta o resto dele e a parte da outra", duas_abas, 2, 156 * MiB,
         (156 - 88 - 4) * MiB},
        {"a aba que passa da parte não ganha mais", duas_abas, 1, 156 * MiB, 0},
        {"três abas: a parte é um terço", duas_abas, 3, 156 * MiB, 156 * MiB - (um_terco - 40 * MiB) - 4 * MiB},
        {"o livre de verdade manda", quatro_novos, 2, 2 * MiB, 2 * MiB},
    };
    for (const auto& c : casos)
        EXPECT_EQ(ponto_local::livre_para_um_novo(c.corpos, c.aba, c.livre, total), c.esperado) << c.nome;
}

TEST(CotasDosCorpos, QuemCedeOLugar) {
    const std::uint64_t total = 256 * MiB;
    auto corpo = [](std::uint32_t aba, std::uint64_t tamanho_mib, std::uint64_t reservado_mib, bool parado = false) {
        return CorpoEmCurso{aba, tamanho_mib * MiB, reservado_mib * MiB, true, parado};
    };
    struct Caso {
        const char* nome;
        std::vector<CorpoEmCurso> corpos;
        std::optional<std::size_t> cede;
    } casos[] = {
        {"nada em curso", {}, std::nullopt},
        {"uma aba: o mais antigo parado segue, o mais novo cede",
         {corpo(1, 64, 30, true), corpo(1, 64, 64), corpo(1, 64, 64), corpo(1, 64, 64), corpo(1, 64, 40)}, 4},
        {"uma aba: o mais antigo andando, ninguém cede",
         {corpo(1, 64, 30), corpo(1, 64, 64, true), corpo(1, 64, 64), corpo(1, 64, 64), corpo(1, 64, 40)}, std::nullopt},
        {"o parado caberia ao lado dos outros: espera",
         {corpo(1, 64, 10, true), corpo(1, 64, 64), corpo(1, 64, 64)}, std::nullopt},
        {"o hook de uma aba quieta parado: cede o mais novo da aba que passa da parte",
         {corpo(1, 64, 64), corpo(1, 64, 64), corpo(1, 64, 64), corpo(1, 64, 64), corpo(2, 3, 1, true)}, 3},
        {"o da aba que passa da parte parado: não tira o lugar da aba quieta, cede um dos seus",
         {corpo(1, 64, 40, true), corpo(1, 64, 64), corpo(1, 64, 64), corpo(1, 64, 64), corpo(2, 3, 3)}, 3},
        {"todas dentro da parte: ninguém cede",
         {corpo(1, 64, 60, true), corpo(1, 64, 64), corpo(2, 64, 64), corpo(2, 64, 64)}, std::nullopt},
        {"um corpo de 64 MiB da aba quieta parado: também cede o mais novo da que passa da parte",
         {corpo(1, 64, 64), corpo(1, 64, 64), corpo(1, 64, 64), corpo(1, 64, 64), corpo(2, 64, 1, true)}, 3},
    };
    for (const auto& c : casos) EXPECT_EQ(ponto_local::quem_cede(c.corpos, total), c.cede) << c.nome;
}

// ---------- por soquetes ----------

// Um número que o programa não entregou é recusado assim que a cabeça chega, sem ler o corpo e sem
// evento à página, em qualquer rota; as recusas vão ao registro numa linha por segundo, com a
// contagem. A aba aberta é atendida, e a que acabou ainda por um tempo (o que o claude dela manda ao sair).
TEST(PontoLocalAbas, NumeroQueNinguemAbriuRecusadoAntesDoCorpoSemEvento) {
    // O registro é o do arquivo inteiro: o que outros testes (em qualquer ordem) já recusaram fica de fora.
    auto s = iniciar_servidor(kToken, ponto_local::PrazosDoReceptor{30s, 5s, 20s, 60s});
    const auto antes = recusas_contadas("pedido de aba desconhecida", "pedido(s) de aba desconhecida");
    const auto linhas_antes = linhas_com("de aba desconhecida").size();
    constexpr std::uint32_t kInventada = 70001;
    // Declara 8 MiB e não manda nada do corpo: a recusa vem mesmo assim.
    {
        Cliente c(s.porta);
        ASSERT_TRUE(c.enviar("POST /hook/" + std::to_string(kInventada) + " HTTP/1.1\r\nAuthorization: Bearer " + kToken +
                             "\r\nContent-Length: " + std::to_string(8 * MiB) + "\r\n\r\n"));
        auto r = c.ler_ate_o_fim(30s);
        EXPECT_EQ(r.bytes, k404);
        EXPECT_TRUE(r.fechou);
    }
    // Uma enxurrada em vinte números inventados, em cada rota.
    const auto comeco = std::chrono::steady_clock::now();
    constexpr std::size_t kPedidos = 300;
    for (std::size_t i = 0; i < kPedidos; ++i) {
        const std::uint32_t aba = kInventada + 1 + static_cast<std::uint32_t>(i % 20);
        const char* rota = i % 3 == 0 ? "/status/" : i % 3 == 1 ? "/hook/" : "/agendar/";
        const std::string corpo = i % 2 ? R"({"hook_event_name":"PermissionRequest"})" : R"({"hook_event_name":"Stop"})";
        Cliente c(s.porta);
        ASSERT_TRUE(c.enviar(pedido("POST", rota + std::to_string(aba), kToken, corpo)));
        ASSERT_EQ(c.ler_ate_o_fim(30s).bytes, k404) << i;
    }
    const auto segundos = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - comeco).count();
    // Todas contadas (o resumo sai quando um segundo passa sem recusa nova), em poucas linhas.
    ASSERT_TRUE(esperar_ate([&] {
        return recusas_contadas("pedido de aba desconhecida", "pedido(s) de aba desconhecida") == antes + kPedidos + 1;
    })) << recusas_contadas("pedido de aba desconhecida", "pedido(s) de aba desconhecida") - antes;
    EXPECT_LE(linhas_com("de aba desconhecida").size() - linhas_antes, static_cast<std::size_t>(segundos) + 3);

    // A aba aberta passa; acabada, ainda passa durante a graça.
    constexpr std::uint32_t kAberta = 70500;
    ponto_local::atender_aba(kAberta);
    const std::string caminho = "/hook/" + std::to_string(kAberta);
    Cliente aberta(s.porta);
    ASSERT_TRUE(aberta.enviar(pedido("POST", caminho, kToken, R"({"hook_event_name":"SessionStart"})")));
    EXPECT_EQ(aberta.ler_ate_o_fim().bytes, k200);
    ponto_local::deixar_de_atender_aba(kAberta);
    Cliente ao_sair(s.porta);
    ASSERT_TRUE(ao_sair.enviar(pedido("POST", caminho, kToken, R"({"hook_event_name":"SessionEnd"})")));
    EXPECT_EQ(ao_sair.ler_ate_o_fim().bytes, k200);
    EXPECT_TRUE(s.gravador->esperar([&](const EventoGravado& e) {
        return e.nome == "aba-hook" && da_aba(e, kAberta) && e.json.find("SessionEnd") != std::string::npos;
    }));
    // Nenhum evento de um número inventado chegou à página.
    EXPECT_EQ(eventos_das_abas(*s.gravador, kInventada, kInventada + 21), 0u);
}

// Dezesseis números inventados com 32 pedidos de permissão cada (o que antes enchia o teto de todos
// os segurados) enquanto uma aba quieta pede as suas permissões: todas as dela chegam à página e
// esperam a decisão, nenhuma recebe 503, e cada decisão chega ao seu pedido.
TEST(PontoLocalAbas, InundacaoDeNumerosInventadosNaoTiraAsPermissoesDeUmaAbaQuieta) {
    auto s = iniciar_servidor(kToken, ponto_local::PrazosDoReceptor{30s, 5s, 20s, 600s});
    constexpr std::uint32_t kInventada = 71000;
    constexpr std::uint32_t kQuieta = 71100;
    constexpr std::size_t kDaQuieta = 24;
    ponto_local::atender_aba(kQuieta);
    const std::string permissao = R"({"hook_event_name":"PermissionRequest","tool_name":"Bash"})";

    std::atomic<bool> parar{false};
    std::atomic<std::size_t> recusados{0}, outras_respostas{0};
    std::jthread inundacao([&] {
        // Os pedidos ficam abertos, como um cliente que espera a decisão; vão de 16 × 32 em 16 × 32.
        while (!parar) {
            std::vector<std::unique_ptr<Cliente>> abertos;
            for (std::uint32_t aba = kInventada; aba < kInventada + 16 && !parar; ++aba)
                for (int k = 0; k < 32; ++k) {
                    abertos.push_back(std::make_unique<Cliente>(s.porta));
                    (void)abertos.back()->enviar(pedido("POST", "/hook/" + std::to_string(aba), kToken, permissao));
                }
            for (auto& c : abertos) {
                const auto r = c->ler_ate_o_fim(30s).bytes;
                ++(r == k404 ? recusados : outras_respostas);
            }
        }
    });
    // Depois da primeira leva inteira recusada, a aba quieta pede as suas, com a inundação seguindo.
    ASSERT_TRUE(esperar_ate([&] { return recusados.load() >= 16 * 32; }));
    std::vector<std::unique_ptr<Cliente>> da_quieta;
    for (std::size_t i = 0; i < kDaQuieta; ++i) {
        da_quieta.push_back(std::make_unique<Cliente>(s.porta));
        ASSERT_TRUE(da_quieta.back()->enviar(pedido("POST", "/hook/" + std::to_string(kQuieta), kToken, permissao)));
    }
    std::vector<std::uint64_t> numeros;
    ASSERT_TRUE(esperar_ate([&] {
        numeros.clear();
        for (const auto& e : s.gravador->todos())
            if (e.nome == "aba-hook" && da_aba(e, kQuieta))
                numeros.push_back(ler_json(e.json).value()["corpo"]["uvo_pedido"].get<std::uint64_t>());
        return numeros.size() == kDaQuieta;
    })) << numeros.size() << " de " << kDaQuieta << " seguros";
    for (std::size_t i = 0; i < kDaQuieta; ++i)
        EXPECT_FALSE(da_quieta[i]->tem_resposta()) << i << ": " << da_quieta[i]->ler_ate_o_fim(1s).bytes;
    parar = true;
    inundacao.join();
    for (auto n : numeros) EXPECT_TRUE(ponto_local::decidir(n, Json({{"behavior", "allow"}})));
    for (auto& c : da_quieta) EXPECT_NE(c->ler_ate_o_fim().bytes.find("\"allow\""), std::string::npos);
    EXPECT_EQ(outras_respostas.load(), 0u);
    EXPECT_EQ(eventos_das_abas(*s.gravador, kInventada, kInventada + 16), 0u);
}

// Quatro corpos de 64 MiB de uma aba, mandados devagar mas acima do piso, passam a contar pelo
// tamanho inteiro: um hook de 3 MiB da mesma aba já não cabe (503). Um hook de 3 MiB de outra aba,
// mandado de uma vez, entra mesmo assim: os corpos lentos de uma aba não tomam o orçamento todo.
TEST(PontoLocalAbas, CorposLentosDeUmaAbaNaoTomamOLugarDoHookGrandeDeOutra) {
    auto s = iniciar_servidor(kToken, ponto_local::PrazosDoReceptor{30s, 5s, 20s, 60s});
    constexpr std::uint32_t kLenta = 72000;
    constexpr std::uint32_t kQuieta = 72001;
    ponto_local::atender_aba(kLenta);
    ponto_local::atender_aba(kQuieta);
    const std::string letras(64u << 10, 'a');
    const std::string comeco = R"({"hook_event_name":"PostToolUse","tool_response":")";

    // Cada corpo lento manda 4 MiB/s (o piso é 1 MiB/s), até o teste acabar.
    std::atomic<bool> parar{false};
    std::vector<std::unique_ptr<Cliente>> lentos;
    std::vector<std::jthread> remetentes;
    for (int i = 0; i < 4; ++i) {
        lentos.push_back(std::make_unique<Cliente>(s.porta));
        ASSERT_TRUE(lentos.back()->enviar("POST /hook/" + std::to_string(kLenta) + " HTTP/1.1\r\nAuthorization: Bearer " +
                                          kToken + "\r\nContent-Length: " + std::to_string(ponto_local::kTetoDoCorpo) +
                                          "\r\n\r\n" + comeco));
        remetentes.emplace_back([&, c = lentos.back().get()] {
            const auto inicio = std::chrono::steady_clock::now();
            std::uint64_t enviado = comeco.size();
            while (!parar && enviado + 2 * letras.size() < ponto_local::kTetoDoCorpo) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
                if (enviado < static_cast<std::uint64_t>(ms.count()) * 4 * MiB / 1000) {
                    if (!c->enviar(letras)) return;
                    enviado += letras.size();
                } else {
                    std::this_thread::sleep_for(5ms);
                }
            }
        });
    }
    struct AoSair {
        std::atomic<bool>& parar;
        ~AoSair() { parar = true; }
    } ao_sair{parar};
    auto hook_de_3_mib = [&](std::uint32_t aba) {
        Cliente c(s.porta);
        EXPECT_TRUE(enviar_corpo_grande(c, "/hook/" + std::to_string(aba), kToken, 3 * MiB, comeco, letras, "\"}"));
        return c.ler_ate_o_fim(30s).bytes;
    };
    // Os lentos passam a contar inteiros quando já provaram que chegam: daí o da própria aba é adiado.
    std::size_t da_lenta = 0;
    ASSERT_TRUE(esperar_ate([&] {
        const auto r = hook_de_3_mib(kLenta);
        da_lenta += r == k200;
        return r == k503;
    })) << "o hook da aba lenta nunca foi adiado";
    for (auto& c : lentos) ASSERT_FALSE(c->tem_resposta()) << "um corpo lento acabou antes da hora";
    // O da aba quieta entra, e chega à página.
    EXPECT_EQ(hook_de_3_mib(kQuieta), k200);
    EXPECT_TRUE(s.gravador->esperar_da_aba("aba-hook", kQuieta));
    EXPECT_TRUE(esperar_ate([&] {
        return !linhas_com("pedido adiado (503) em /hook/" + std::to_string(kLenta)).empty();
    }));
    EXPECT_TRUE(linhas_com("pedido adiado (503) em /hook/" + std::to_string(kQuieta)).empty());
    RecordProperty("hooks_da_aba_lenta_antes_do_adiamento", std::to_string(da_lenta));
}
