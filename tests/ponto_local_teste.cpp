// Ponto local: leitura do pedido, token, tetos, prazos, rotas, respostas byte a byte, registro e
// eventos; pedidos de permissão e de agenda segurados até a resposta. Tudo por soquetes de verdade.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "apoio/memoria.hpp"
#include "apoio/esperas.hpp"
#include "apoio/ponto_local_apoio.hpp"
#include "lib/ponto_local/interno.hpp"
#include "lib/ponto_local/ponto_local.hpp"

using namespace uvo;
using namespace uvo::teste;
using namespace std::chrono_literals;

namespace {

// O registro do programa vai para um arquivo só deste processo de teste.
const std::string kRegistro = registro_so_deste_teste("ponto-local");

const std::string kToken = "0123456789abcdef0123456789abcdef";

bool tem_linha(const std::string& texto) {
    for (const auto& l : linhas_do_registro(kRegistro))
        if (l == texto) return true;
    return false;
}

bool esperar_linha(const std::string& texto, std::chrono::milliseconds prazo = 10s) {
    auto fim = std::chrono::steady_clock::now() + prazo;
    while (std::chrono::steady_clock::now() < fim) {
        if (tem_linha(texto)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return tem_linha(texto);
}

template <typename F>
bool esperar_que_registro(F cond, std::chrono::milliseconds prazo = 10s) {
    auto fim = std::chrono::steady_clock::now() + prazo;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= fim) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::size_t contar_linhas_com(const std::string& pedaco) {
    std::size_t n = 0;
    for (const auto& l : linhas_do_registro(kRegistro))
        if (l.find(pedaco) != std::string::npos) ++n;
    return n;
}

// Servidor comum dos testes (prazos folgados para não falhar numa máquina ocupada: com 5 s de
// recebimento, o corpo de 64 MiB às vezes parava mais que isso entre dois pedaços e a conexão caía).
ServidorDeTeste& servidor() {
    static ServidorDeTeste s = iniciar_servidor(kToken, ponto_local::PrazosDoReceptor{30s, 30s, 20s, 60s});
    return s;
}

// Servidor com prazos curtos, para os testes de prazo esgotado.
ServidorDeTeste& servidor_apressado() {
    static ServidorDeTeste s = iniciar_servidor(kToken, ponto_local::PrazosDoReceptor{300ms, 2s, 300ms, 300ms});
    return s;
}

// Manda um pedido inteiro e lê a resposta até o servidor fechar.
Cliente::Leitura trocar(std::uint16_t porta, const std::string& bytes) {
    Cliente c(porta);
    EXPECT_TRUE(c.conectado());
    EXPECT_TRUE(c.enviar(bytes));
    return c.ler_ate_o_fim();
}

const std::string k200 = resposta("200 OK", "{}");
const std::string k401 = resposta("401 Unauthorized", "{}");
const std::string k413 = resposta("413 Payload Too Large", "{}");
const std::string k400 = resposta("400 Bad Request", "{}");
const std::string k431 = resposta("431 Request Header Fields Too Large", "{}");

std::function<bool(const EventoGravado&)> evento(std::string nome, std::string json) {
    return [nome, json](const EventoGravado& e) { return e.nome == nome && e.json == json; };
}

}  // namespace

// ---------- peças puras ----------

TEST(PontoLocalPecas, RespostasComTamanhosExatos) {
    EXPECT_EQ(ponto_local::resposta_http("200 OK", "{}"), k200);
    EXPECT_EQ(k200.size(), 91u);
    EXPECT_EQ(ponto_local::resposta_http("401 Unauthorized", "{}").size(), 101u);
    EXPECT_EQ(ponto_local::resposta_http("413 Payload Too Large", "{}").size(), 106u);
    EXPECT_EQ(k200,
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    // Conta bytes, não caracteres.
    auto r = ponto_local::resposta_http("200 OK", "{\"texto\":\"ação\"}");
    EXPECT_NE(r.find("Content-Length: 18\r\n"), std::string::npos) << r;
}

TEST(PontoLocalPecas, RotaEAbaDoCaminho) {
    struct Caso {
        const char* caminho;
        const char* rota;
        std::uint32_t aba;
    } casos[] = {
        {"/hook/12", "hook", 12},         {"//status/3", "status", 3},  {"/hook", "hook", 0},
        {"/hook/12/x", "hook", 0},        {"//hook/12", "hook", 12},    {"/hook/4294967296", "hook", 0},
        {"/hook/4294967295", "hook", 4294967295u}, {"/hook/+7", "hook", 7}, {"/hook/-1", "hook", 0},
        {"/hook/", "hook", 0},            {"/hook/+", "hook", 0},       {"/hook/ 1", "hook", 0},
        {"", "", 0},                      {"///", "", 0},               {"/Hook/1", "Hook", 1},
        {"/agendar", "agendar", 0},       {"status/9", "status", 9},    {"/hook/007", "hook", 7},
    };
    for (const auto& c : casos) {
        auto r = ponto_local::rota_do_caminho(c.caminho);
        EXPECT_EQ(r.rota, c.rota) << c.caminho;
        EXPECT_EQ(r.aba, c.aba) << c.caminho;
    }
}

TEST(PontoLocalPecas, CabecaDoPedido) {
    const std::string a = "Bearer tok";
    struct Caso {
        std::string cabeca;
        std::string caminho;
        bool autorizado;
        std::uint64_t tamanho;
        bool tamanho_invalido = false;
    } casos[] = {
        {"POST /hook/1 HTTP/1.1\r\nAuthorization: Bearer tok\r\nContent-Length: 5\r\n\r\n", "/hook/1", true, 5},
        // Nome em minúsculas e brancos em volta do valor.
        {"GET /s HTTP/1.1\r\nauthorization:    Bearer tok   \r\n\r\n", "/s", true, 0},
        {"GET /s HTTP/1.1\r\nAUTHORIZATION\t: Bearer tok\r\n\r\n", "/s", true, 0},
        // Esquema em minúsculas, dois brancos, token a mais ou a menos: recusado.
        {"GET /s HTTP/1.1\r\nAuthorization: bearer tok\r\n\r\n", "/s", false, 0},
        {"GET /s HTTP/1.1\r\nAuthorization: Bearer  tok\r\n\r\n", "/s", false, 0},
        {"GET /s HTTP/1.1\r\nAuthorization: Bearer tokx\r\n\r\n", "/s", false, 0},
        {"GET /s HTTP/1.1\r\nAuthorization: Bearer to\r\n\r\n", "/s", false, 0},
        // Um Authorization errado recusa, venha antes ou depois de um certo.
        {"GET /s HTTP/1.1\r\nAuthorization: Bearer tok\r\nAuthorization: Bearer x\r\n\r\n", "/s", false, 0},
        {"GET /s HTTP/1.1\r\nAuthorization: Bearer x\r\nAuthorization: Bearer tok\r\n\r\n", "/s", false, 0},
        {"GET /s HTTP/1.1\r\nAuthorization: Bearer tok\r\nAuthorization: Bearer tok\r\n\r\n", "/s", true, 0},
        // Content-Length: só um decimal simples (brancos em volta à parte); repetido, só com o
        // mesmo valor. O resto deixa o tamanho desconhecido.
        {"P /x H\r\ncontent-length:  12 \r\n\r\n", "/x", false, 12},
        {"P /x H\r\nContent-Length: 007\r\n\r\n", "/x", false, 7},
        {"P /x H\r\nContent-Length: 7\r\nContent-Length: 7\r\n\r\n", "/x", false, 7},
        {"P /x H\r\nContent-Length: 18446744073709551615\r\n\r\n", "/x", false, 18446744073709551615ull},
        {"P /x H\r\nContent-Length: 7\r\nContent-Length: 9\r\n\r\n", "/x", false, 7, true},
        {"P /x H\r\nContent-Length: 7\r\nContent-Length: x\r\n\r\n", "/x", false, 7, true},
        {"P /x H\r\ncontent-length:  +12 \r\n\r\n", "/x", false, 0, true},
        {"P /x H\r\nContent-Length: -1\r\n\r\n", "/x", false, 0, true},
        {"P /x H\r\nContent-Length: 1 2\r\n\r\n", "/x", false, 0, true},
        {"P /x H\r\nContent-Length: 0x10\r\n\r\n", "/x", false, 0, true},
        {"P /x H\r\nContent-Length: 1e3\r\n\r\n", "/x", false, 0, true},
        {"P /x H\r\nContent-Length:\r\n\r\n", "/x", false, 0, true},
        {"P /x H\r\nContent-Length: 18446744073709551616\r\n\r\n", "/x", false, 0, true},
        // Linha sem dois-pontos e nome vazio são puladas.
        {"P /x H\r\nsem dois pontos\r\n: Bearer tok\r\n\r\n", "/x", false, 0},
        // LF sozinho não termina linha: tudo é a linha do pedido.
        {"GET /a HTTP/1.1\nAuthorization: Bearer tok\r\n\r\n", "/a", false, 0},
        // Palavras separadas por qualquer espaço Unicode; uma palavra só: caminho vazio.
        {"GET\t \t/tab HTTP/1.1\r\n\r\n", "/tab", false, 0},
        {"GET\xC2\xA0/nbsp HTTP/1.1\r\n\r\n", "/nbsp", false, 0},
        {"GET\r\n\r\n", "", false, 0},
        {"\r\n\r\n", "", false, 0},
        // Bytes inválidos viram U+FFFD, sem atrapalhar o resto.
        {"GET /\xFF HTTP/1.1\r\nAuthorization: Bearer tok\r\n\r\n", "/\xEF\xBF\xBD", true, 0},
    };
    for (const auto& c : casos) {
        auto r = ponto_local::ler_cabeca_do_pedido(c.cabeca, a);
        EXPECT_EQ(r.caminho, c.caminho) << c.cabeca;
        EXPECT_EQ(r.autorizado, c.autorizado) << c.cabeca;
        EXPECT_EQ(r.tamanho, c.tamanho) << c.cabeca;
        EXPECT_EQ(r.tamanho_invalido, c.tamanho_invalido) << c.cabeca;
    }
}

TEST(PontoLocalPecas, RegistroDeRecusasUmaLinhaPorSegundoComAContagem) {
    std::vector<std::string> linhas;
    ponto_local::RegistroDeRecusas r([&](std::string_view l) { linhas.emplace_back(l); });
    const auto t0 = std::chrono::steady_clock::time_point{} + 100h;
    struct Passo {
        int ms;
        const char* caminho;  // nullptr: só o resumo da volta do laço
        std::vector<std::string> novas;
    } passos[] = {
        {0, "/a", {"receptor: pedido sem token válido em /a"}},
        {100, "/b", {}},
        {900, nullptr, {}},
        {999, "/c", {}},
        {1000, nullptr, {"receptor: mais 2 pedido(s) sem token válido sem registro desde a linha anterior"}},
        {1500, "/d", {}},
        {1999, nullptr, {}},
        {2100, "/e", {"receptor: pedido sem token válido em /e (e mais 1 sem registro desde a linha anterior)"}},
        {5000, nullptr, {}},
        {5001, "", {"receptor: pedido sem token válido em "}},
    };
    for (const auto& p : passos) {
        const std::size_t antes = linhas.size();
        const auto agora = t0 + std::chrono::milliseconds(p.ms);
        if (p.caminho) r.recusado(p.caminho, agora);
        else r.resumir(agora);
        EXPECT_EQ(std::vector<std::string>(linhas.begin() + antes, linhas.end()), p.novas) << p.ms;
    }
    // O caminho: escapado, cortado em 200 bytes sem partir um caractere.
    EXPECT_EQ(ponto_local::caminho_para_registro("/a\r\n\x1b\"x"), "/a\\r\\n\\u{1b}\\\"x");
    EXPECT_EQ(ponto_local::caminho_para_registro(std::string(199, 'a') + "\xC3\xA9z"), std::string(199, 'a') + "…");
    EXPECT_EQ(ponto_local::caminho_para_registro(std::string(200, 'a')), std::string(200, 'a'));
}

TEST(PontoLocalPecas, ComparacaoEmTempoConstante) {
    struct Caso {
        std::string a, b;
        bool iguais;
    } casos[] = {{"", "", true},       {"a", "a", true},         {"a", "b", false},     {"ab", "a", false},
                 {"a", "ab", false},   {"", "x", false},         {"Bearer x", "Bearer x", true},
                 {std::string("a\0b", 3), std::string("a\0c", 3), false}, {std::string("a\0", 2), "a", false}};
    for (const auto& c : casos) EXPECT_EQ(ponto_local::iguais_em_tempo_constante(c.a, c.b), c.iguais) << c.a << "|" << c.b;
}

TEST(PontoLocalPecas, CorpoDoPedido) {
    EXPECT_EQ(ponto_local::corpo_do_pedido(" {\"a\":1} \n"), Json({{"a", 1}}));
    EXPECT_EQ(ponto_local::corpo_do_pedido("[1,2]"), Json::array({1, 2}));
    EXPECT_EQ(ponto_local::corpo_do_pedido("\"x\""), Json("x"));
    // Byte inválido dentro de um texto vira U+FFFD.
    EXPECT_EQ(ponto_local::corpo_do_pedido("{\"a\":\"x\xFFy\"}"), Json({{"a", "x\xEF\xBF\xBDy"}}));
    for (std::string ruim : {std::string(""), std::string("não é json"), std::string("{\"a\":1} x"),
                             std::string("{\"a\":1,\"a\":2}"), std::string("\xEF\xBB\xBF{}")})
        EXPECT_TRUE(ponto_local::corpo_do_pedido(ruim).is_null()) << ruim;
    // Sem copiar o corpo, dá o mesmo que trocar os bytes inválidos no texto inteiro e ler de novo:
    // dentro de textos e chaves, sequências cortadas, junto de escapes; fora de um texto, não JSON.
    for (std::string corpo : {std::string("[\"\xC3\"]"), std::string("{\"\xE2\x82\":\"\xF0\x9F\x98\"}"),
                              std::string("[\"\xC3\\u00e9\xA9\"]"), std::string("[\"\xED\xA0\x80\xC0\xAF\"]"),
                              std::string("{\"\xFF\":1,\"\xFE\":2}"), std::string("[1]\xFF"), std::string("\xFF"),
                              std::string("[\"ok\", \xFF]"), std::string(1000, '\xFF')}) {
        auto antes = ler_json(utf8_com_perdas(corpo));
        EXPECT_EQ(ponto_local::corpo_do_pedido(corpo), antes ? *antes : Json(nullptr)) << corpo;
    }
    // Aninhamento: dentro do teto é lido; muito além dele (nem recursão funda) é não JSON.
    auto aninhado = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_TRUE(ponto_local::corpo_do_pedido(aninhado(100)).is_array());
    EXPECT_TRUE(ponto_local::corpo_do_pedido(aninhado(200)).is_null());
    EXPECT_TRUE(ponto_local::corpo_do_pedido(aninhado(1000000)).is_null());
}

TEST(PontoLocalPecas, SegundoPlanoETextosEmDepuracao) {
    std::vector<Json> entradas{Json({{"status", "x"}, {"id", 1}}), Json("texto")};
    EXPECT_EQ(ponto_local::formatar_segundo_plano(entradas), " segundo_plano=2 [[\"id\", \"status\"], []]");
    EXPECT_EQ(ponto_local::formatar_segundo_plano({Json(3)}), " segundo_plano=1 [[]]");
    EXPECT_EQ(ponto_local::formatar_segundo_plano({Json::object()}), " segundo_plano=1 [[]]");
    struct Caso {
        std::string entrada, saida;
    } casos[] = {
        {"simples", "\"simples\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
        {std::string("z\0z", 3), "\"z\\0z\""},
        {"\x1b[0m", "\"\\u{1b}[0m\""},
        {"\x7f", "\"\\u{7f}\""},
        {"ação", "\"ação\""},
        {"'aspas simples'", "\"'aspas simples'\""},
        {"e\xCC\x81", "\"e\\u{301}\""},              // marca combinante
        {"a\xC2\xA0" "b", "\"a\\u{a0}b\""},          // espaço sem quebra
        {"a b", "\"a b\""},
        {"\xE2\x80\x8B", "\"\\u{200b}\""},           // formato (largura zero)
        {"\xE2\x80\xA8", "\"\\u{2028}\""},           // separador de linha
        {"\xEE\x80\x80", "\"\\u{e000}\""},           // uso privado
        {"日本", "\"日本\""},
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // emoji
    };
    for (const auto& c : casos) EXPECT_EQ(ponto_local::texto_em_depuracao(c.entrada), c.saida) << c.entrada;
    EXPECT_EQ(ponto_local::lista_em_depuracao({}), "[]");
    EXPECT_EQ(ponto_local::lista_em_depuracao({"a", "b\"c"}), "[\"a\", \"b\\\"c\"]");
}

TEST(PontoLocalPecas, PrimeiroStatusPorAba) {
    EXPECT_TRUE(ponto_local::primeiro_status_da_aba(900007));
    EXPECT_FALSE(ponto_local::primeiro_status_da_aba(900007));
    EXPECT_FALSE(ponto_local::primeiro_status_da_aba(900007));
    EXPECT_TRUE(ponto_local::primeiro_status_da_aba(900008));
    // A aba que acaba sai do conjunto: ele não cresce com as abas que já se foram.
    const std::size_t antes = ponto_local::abas_com_status_visto();
    ponto_local::esquecer_status_da_aba(900007);
    ponto_local::esquecer_status_da_aba(900008);
    EXPECT_EQ(ponto_local::abas_com_status_visto(), antes - 2);
    EXPECT_TRUE(ponto_local::primeiro_status_da_aba(900007));
    ponto_local::esquecer_status_da_aba(900007);
}

// O que segue para a página: de um hook e de uma linha de status, só os membros que ela lê; textos
// e coleções longos cortados, com a marca; o pedido de rotina inteiro; nada das outras rotas.
TEST(PontoLocalPecas, CorpoPodadoDoPedido) {
    const std::string longo(300 * 1024, 'x');
    std::string muitos = "[";
    for (int i = 0; i < 5000; ++i) muitos += std::to_string(i) + ",";
    muitos.back() = ']';
    struct Caso {
        const char* nome;
        std::string rota, corpo;
        Json esperado;
        std::vector<std::string> chaves;
    };
    const std::vector<Caso> casos = {
        {"hook: só as chaves da página", "hook",
         R"({"hook_event_name":"Stop","cwd":"/x","session_id":"s","extra":{"a":1}})",
         Json{{"hook_event_name", "Stop"}, {"session_id", "s"}},
         {"cwd", "extra", "hook_event_name", "session_id"}},
        {"hook: texto longo cortado", "hook", R"({"prompt":")" + longo + R"("})",
         Json{{"prompt", std::string(256 * 1024, 'x')}, {"uvo_cortado", true}}, {"prompt"}},
        {"hook: arranjo longo cortado", "hook", R"({"tool_response":)" + muitos + "}",
         [] {
             Json a = Json::array();
             for (int i = 0; i < 1000; ++i) a.push_back(i);
             return Json{{"tool_response", a}, {"uvo_cortado", true}};
         }(),
         {"tool_response"}},
        {"status: só as chaves da página", "status", R"({"model":{"display_name":"O"},"version":"2","cwd":"/"})",
         Json{{"model", {{"display_name", "O"}}}}, {"cwd", "model", "version"}},
        {"agendar: inteiro", "agendar", R"({"acao":"criar","pedido":")" + longo + R"("})",
         Json{{"acao", "criar"}, {"pedido", longo}}, {"acao", "pedido"}},
        {"outra rota: nada", "xyz", R"({"a":1})", Json(nullptr), {}},
        {"não JSON", "hook", "não é json", Json(nullptr), {}},
        {"repetida entre as que ficam", "hook", R"({"prompt":"a","prompt":"b"})", Json(nullptr), {}},
        {"não objeto", "hook", "[1,2]", Json::array({1, 2}), {}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        auto r = ponto_local::corpo_podado_do_pedido(c.corpo, c.rota);
        EXPECT_EQ(r.valor, c.esperado);
        EXPECT_EQ(r.chaves, c.chaves);
    }
    // Texto cortado numa fronteira de caractere: "é" são dois bytes.
    std::string acentos;
    while (acentos.size() < 300 * 1024) acentos += "é";
    auto r = ponto_local::corpo_podado_do_pedido(R"({"prompt":"x)" + acentos + R"("})", "hook");
    const std::string& p = r.valor["prompt"].get_ref<const std::string&>();
    EXPECT_EQ(p.size(), 256u * 1024 - 1);
    EXPECT_TRUE(utf8_valido(p));
}

// ---------- pelo soquete ----------

TEST(PontoLocal, StatusRespondeELevantaEventoEPrimeiraLinhaSoUmaVez) {
    auto& s = servidor();
    // Só o que a página lê de uma linha de status segue adiante (e vai ao registro).
    auto r = trocar(s.porta, pedido("POST", "/status/7", kToken,
                                    "{\"model\":{\"display_name\":\"x\"},\"cost\":[1,2],\"workspace\":{}}"));
    EXPECT_TRUE(r.fechou);
    EXPECT_EQ(r.bytes, k200);
    ASSERT_TRUE(s.gravador->esperar(
        evento("aba-status", "{\"id\":7,\"corpo\":{\"cost\":[1,2],\"model\":{\"display_name\":\"x\"}}}")));
    EXPECT_TRUE(esperar_linha("statusline aba=7 (primeira): {\"cost\":[1,2],\"model\":{\"display_name\":\"x\"}}"));

    auto r2 = trocar(s.porta, pedido("POST", "/status/7", kToken, "{\"session_id\":\"s2\"}"));
    EXPECT_EQ(r2.bytes, k200);
    ASSERT_TRUE(s.gravador->esperar(evento("aba-status", "{\"id\":7,\"corpo\":{\"session_id\":\"s2\"}}")));
    EXPECT_EQ(contar_linhas_com("statusline aba=7 "), 1u);
}

TEST(PontoLocal, QualquerMetodoEVersaoEDuasBarras) {
    auto& s = servidor();
    for (std::string metodo : {"GET", "PUT", "BREW"}) {
        std::string req = pedido(metodo, "//status/3", kToken, "{\"session_id\":\"" + metodo + "\"}");
        req.replace(req.find("HTTP/1.1"), 8, "HTTP/9.9");
        EXPECT_EQ(trocar(s.porta, req).bytes, k200) << metodo;
        EXPECT_TRUE(s.gravador->esperar(evento("aba-status", "{\"id\":3,\"corpo\":{\"session_id\":\"" + metodo + "\"}}")))
            << metodo;
    }
}

TEST(PontoLocal, SemTokenOuTokenErradoDa401MesmoComCorpoEnorme) {
    auto& s = servidor();
    struct Caso {
        std::string cabeca;
        std::string caminho;
    } casos[] = {
        {"POST /hook/401 HTTP/1.1\r\nContent-Length: 104857600\r\n\r\n", "/hook/401"},
        {"POST /status/402 HTTP/1.1\r\nAuthorization: Bearer errado\r\nContent-Length: 104857600\r\n\r\n",
         "/status/402"},
        {"POST /hook/403 HTTP/1.1\r\nAuthorization: bearer " + kToken + "\r\n\r\n{}", "/hook/403"},
        {"POST /hook/404 HTTP/1.1\r\nAuthorization: Bearer " + kToken + "\r\nAuthorization: Bearer x\r\n\r\n",
         "/hook/404"},
        {"POST\r\n\r\n", ""},
    };
    for (const auto& c : casos) {
        auto r = trocar(s.porta, c.cabeca);
        EXPECT_TRUE(r.fechou) << c.cabeca;
        EXPECT_EQ(r.bytes, k401) << c.cabeca;
    }
    // Um pedido certo depois: o único evento destas abas é o dele.
    EXPECT_EQ(trocar(s.porta, pedido("POST", "/hook/405", kToken, "{}")).bytes, k200);
    ASSERT_TRUE(s.gravador->esperar(evento("aba-hook", "{\"id\":405,\"corpo\":{}}")));
    for (const auto& e : s.gravador->todos())
        for (auto id : {"\"id\":401,", "\"id\":402,", "\"id\":403,", "\"id\":404,"})
            EXPECT_EQ(e.json.find(id), std::string::npos) << e.json;
}

TEST(PontoLocal, AuthorizationEmMinusculasComBrancosPassaEUmErradoRecusaNaHora) {
    auto& s = servidor();
    std::string req = "POST /hook/406 HTTP/1.1\r\nauthorization:   Bearer " + kToken + "   \r\nContent-Length: 2\r\n\r\n{}";
    EXPECT_EQ(trocar(s.porta, req).bytes, k200);
    EXPECT_TRUE(s.gravador->esperar(evento("aba-hook", "{\"id\":406,\"corpo\":{}}")));
    // O errado antes do certo: recusado, e sem esperar o resto da cabeça (que nunca vem).
    Cliente c(s.porta);
    ASSERT_TRUE(c.enviar("POST /hook/408 HTTP/1.1\r\nAuthorization: Bearer x\r\nAuthorization: Bearer "));
    auto r = c.ler_ate_o_fim(10s);
    EXPECT_TRUE(r.fechou);
    EXPECT_EQ(r.bytes, k401);
}

TEST(PontoLocal, TetoDoCorpoAceitaOLimiteERecusaUmByteAMais) {
    auto& s = servidor();
    // Um texto JSON de exatamente 67108864 bytes.
    std::string corpo(ponto_local::kTetoDoCorpo, 'a');
    corpo.front() = '"';
    corpo.back() = '"';
    // 64 MiB de ida e o evento do mesmo tamanho: numa máquina cheia passa dos 20 s do prazo comum.
    Cliente c(s.porta);
    ASSERT_TRUE(c.conectado());
    ASSERT_TRUE(c.enviar(pedido("POST", "/hook/64", kToken, corpo)));
    auto r = c.ler_ate_o_fim(120s);
    EXPECT_EQ(r.bytes, k200);
    auto ev = s.gravador->esperar([](const EventoGravado& e) { return e.json.starts_with("{\"id\":64,"); }, 120s);
    ASSERT_TRUE(ev);
    // À página vai o texto cortado (os bytes do corpo passam inteiros pelo ponto local).
    EXPECT_EQ(ev->json, "{\"id\":64,\"corpo\":\"" + std::string(256 * 1024, 'a') + "\"}");
    corpo.clear();
    corpo.shrink_to_fit();

    auto r2 = trocar(s.porta, "POST /hook/65 HTTP/1.1\r\nAuthorization: Bearer " + kToken +
                                  "\r\nContent-Length: 67108865\r\n\r\n");
    EXPECT_TRUE(r2.fechou);
    EXPECT_EQ(r2.bytes, k413);
    EXPECT_TRUE(esperar_linha("receptor: corpo de 67108865 bytes em /hook/65, acima do teto"));
}

// Um corpo de 64 MiB ocupa uma vez o seu tamanho enquanto o pedido dura e sai da memória quando ele
// acaba. Bytes inválidos em UTF-8 (a troca por U+FFFD triplicaria o corpo) e o envio aos
// pedaços, sem o cliente guardar o corpo, deixam só o servidor na conta do pico.
TEST(PontoLocal, CorpoGrandeOcupaUmaVezOSeuTamanhoESaiNoFim) {
    auto& s = servidor();
    constexpr std::uint64_t kCorpo = ponto_local::kTetoDoCorpo;
    const std::string bloco(65536, '\xFF');
    // O pico volta ao que o processo ocupa agora ("5" zera o VmHWM do processo).
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const std::uint64_t base = memoria_do_processo("VmRSS");
    ASSERT_LE(memoria_do_processo("VmHWM"), base + (4u << 20)) << "o pico não voltou ao presente";
    Cliente c(s.porta);
    ASSERT_TRUE(c.enviar("POST /hook/3530 HTTP/1.1\r\nAuthorization: Bearer " + kToken +
                         "\r\nContent-Length: " + std::to_string(kCorpo) + "\r\n\r\n"));
    for (std::uint64_t enviado = 0; enviado < kCorpo; enviado += bloco.size()) ASSERT_TRUE(c.enviar(bloco));
    EXPECT_EQ(c.ler_ate_o_fim(60s).bytes, k200);
    ASSERT_TRUE(s.gravador->esperar(evento("aba-hook", "{\"id\":3530,\"corpo\":null}"), 60s));
    const std::uint64_t pico = memoria_do_processo("VmHWM") - base;
    RecordProperty("pico_mib", std::to_string(pico >> 20));
    EXPECT_GE(pico, kCorpo / 2) << "o corpo nem passou pela memória?";
    EXPECT_LE(pico, kCorpo + (16u << 20)) << "pico de " << (pico >> 20) << " MiB para um corpo de 64 MiB";
    // Acabado o pedido, o corpo sai (a thread do pedido termina logo depois do evento).
    EXPECT_TRUE(esperar_que_registro([&] { return memoria_do_processo("VmRSS") <= base + (16u << 20); }))
        << "VmRSS ficou " << (memoria_do_processo("VmRSS") >> 20) << " MiB, a base era " << (base >> 20) << " MiB";
}

// Um hook de 64 MiB (o resultado de uma ferramenta que leu um arquivo enorme, ou um arranjo de
// milhões de números) custa ao programa o corpo cru e pouco mais; à página segue só o que ela lê,
// cortado, com a marca. Antes, o arranjo montado pedia mais de 1 GB aqui e 2,4 GB na página.
TEST(PontoLocal, HookDe64MiBCustaOCorpoEVaiCortadoAPagina) {
    auto& s = servidor();
    constexpr std::uint64_t kCorpo = ponto_local::kTetoDoCorpo;
    struct Caso {
        const char* nome;
        std::uint32_t aba;
        std::string comeco, bloco, fim;
    };
    std::string numeros;
    while (numeros.size() < 65536) numeros += "1,";
    const std::vector<Caso> casos = {
        {"arranjo de números", 3531, R"({"hook_event_name":"PostToolUse","tool_name":"Read","tool_response":[)",
         numeros, "1]}"},
        {"texto", 3532, R"({"hook_event_name":"PostToolUse","tool_name":"Read","tool_response":{"file":{"content":")",
         std::string(65536, 'a'), R"("}}})"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const std::uint64_t base = memoria_do_processo("VmRSS");
        Cliente cli(s.porta);
        ASSERT_TRUE(cli.enviar("POST /hook/" + std::to_string(c.aba) + " HTTP/1.1\r\nAuthorization: Bearer " + kToken +
                               "\r\nContent-Length: " + std::to_string(kCorpo) + "\r\n\r\n" + c.comeco));
        std::uint64_t enviado = c.comeco.size();
        while (enviado + c.fim.size() < kCorpo) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(c.bloco.size(), kCorpo - c.fim.size() - enviado));
            ASSERT_TRUE(cli.enviar(c.bloco.substr(0, n)));
            enviado += n;
        }
        ASSERT_TRUE(cli.enviar(c.fim));
        EXPECT_EQ(cli.ler_ate_o_fim(60s).bytes, k200);
        auto ev = s.gravador->esperar_da_aba("aba-hook", c.aba, 60s);
        ASSERT_TRUE(ev);
        const std::uint64_t pico = memoria_do_processo("VmHWM") - base;
        RecordProperty(std::string("pico_mib ") + c.nome, std::to_string(pico >> 20));
        EXPECT_LE(pico, kCorpo + (24u << 20)) << "pico de " << (pico >> 20) << " MiB para um corpo de 64 MiB";
        // O que vai à página: pouco, com a marca do corte e o evento do hook.
        EXPECT_LE(ev->json.size(), 1u << 20);
        auto v = ler_json(ev->json);
        ASSERT_TRUE(v);
        const Json& corpo = (*v)["corpo"];
        EXPECT_EQ(corpo.value("hook_event_name", ""), "PostToolUse");
        EXPECT_EQ(corpo.value("tool_name", ""), "Read");
        EXPECT_EQ(corpo.value("uvo_cortado", false), true);
        EXPECT_TRUE(esperar_linha("hook aba=" + std::to_string(c.aba) +
                                  " PostToolUse chaves=[\"hook_event_name\", \"tool_name\", \"tool_response\"]"));
    }
}

// O registro não cresce com o que chega: a primeira linha de status de uma aba com um corpo
// grande sai cortada em poucos KB, com quantos bytes ficaram de fora.
TEST(PontoLocal, LinhaDeStatusNoRegistroTemTeto) {
    auto& s = servidor();
    const std::string corpo = R"({"session_id":")" + std::string(200 * 1024, 's') + R"("})";
    EXPECT_EQ(trocar(s.porta, pedido("POST", "/status/3533", kToken, corpo)).bytes, k200);
    ASSERT_TRUE(s.gravador->esperar_da_aba("aba-status", 3533));
    std::string linha;
    ASSERT_TRUE(esperar_que_registro([&] {
        for (const auto& l : linhas_do_registro(kRegistro))
            if (l.starts_with("statusline aba=3533 ")) linha = l;
        return !linha.empty();
    }));
    EXPECT_LE(linha.size(), 4096u + 64);
    EXPECT_TRUE(linha.ends_with(" bytes cortados)")) << linha.substr(linha.size() - 80);
}

TEST(PontoLocal, CabecaEmVariosEnviosECorpoJuntoComOFimDaCabeca) {
    auto& s = servidor();
    Cliente c(s.porta);
    ASSERT_TRUE(c.conectado());
    std::string req = "POST /hook/21 HTTP/1.1\r\nAuthori";
    ASSERT_TRUE(c.enviar(req));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(c.enviar("zation: Bearer " + kToken + "\r\nContent-Length: 14\r"));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(c.enviar("\n\r"));
    std::this_thread::sleep_for(50ms);
    // Fim da cabeça, o corpo e bytes além dele no mesmo envio.
    ASSERT_TRUE(c.enviar("\n{\"source\":\"v\"}lixo depois do corpo"));
    auto r = c.ler_ate_o_fim();
    EXPECT_EQ(r.bytes, k200);
    EXPECT_TRUE(s.gravador->esperar(evento("aba-hook", "{\"id\":21,\"corpo\":{\"source\":\"v\"}}")));
}

TEST(PontoLocal, CorpoEmPedacosECorpoCurtoNoFimDoFluxo) {
    auto& s = servidor();
    {
        Cliente c(s.porta);
        ASSERT_TRUE(c.enviar("POST /hook/22 HTTP/1.1\r\nAuthorization: Bearer " + kToken +
                             "\r\nContent-Length: 15\r\n\r\n{\"error\""));
        std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(c.enviar(":[1,"));
        std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(c.enviar("2]}"));
        EXPECT_EQ(c.ler_ate_o_fim().bytes, k200);
        EXPECT_TRUE(s.gravador->esperar(evento("aba-hook", "{\"id\":22,\"corpo\":{\"error\":[1,2]}}")));
    }
    {
        // Declara 100 bytes, manda 7 e fecha a escrita: vale o que chegou.
        Cliente c(s.porta);
        ASSERT_TRUE(c.enviar("POST /hook/23 HTTP/1.1\r\nAuthorization: Bearer " + kToken +
                             "\r\nContent-Length: 100\r\n\r\n{\"error\":1}"));
        c.fechar_escrita();
        EXPECT_EQ(c.ler_ate_o_fim().bytes, k200);
        EXPECT_TRUE(s.gravador->esperar(evento("aba-hook", "{\"id\":23,\"corpo\":{\"error\":1}}")));
    }
    {
        // Sem Content-Length: corpo vazio, lido como null; o que vier depois da cabeça é ignorado.
        EXPECT_EQ(trocar(s.porta, "POST /hook/24 HTTP/1.1\r\nAuthorization: Bearer " + kToken + "\r\n\r\n{\"a\":1}")
                      .bytes,
                  k200);
        EXPECT_TRUE(s.gravador->esperar(evento("aba-hook", "{\"id\":24,\"corpo\":null}")));
    }
}

TEST(PontoLocal, ConexaoParadaFechaSemRespostaDepoisDoPrazo) {
    auto& s = servidor_apressado();
    struct Caso {
        std::string nome, bytes;
    } casos[] = {
        {"só a linha do pedido", "POST /hook/31 HTTP/1.1\r\n"},
        {"nada", ""},
        {"corpo pela metade", "POST /hook/32 HTTP/1.1\r\nAuthorization: Bearer " + kToken +
                                  "\r\nContent-Length: 50\r\n\r\n{\"a\":"},
    };
    for (const auto& c : casos) {
        Cliente cli(s.porta);
        ASSERT_TRUE(cli.conectado());
        if (!c.bytes.empty()) {
            ASSERT_TRUE(cli.enviar(c.bytes));
        }
        auto inicio = std::chrono::steady_clock::now();
        auto r = cli.ler_ate_o_fim(10s);
        EXPECT_TRUE(r.fechou) << c.nome;
        EXPECT_EQ(r.bytes, "") << c.nome;
        // O prazo do servidor (300 ms) fechou, não o limite do cliente.
        EXPECT_LT(std::chrono::steady_clock::now() - inicio, 9s) << c.nome;
    }
    // As conexões já fecharam: um evento delas teria sido emitido antes do fechamento.
    for (const auto& e : s.gravador->todos()) {
        EXPECT_EQ(e.json.find("\"id\":31,"), std::string::npos);
        EXPECT_EQ(e.json.find("\"id\":32,"), std::string::npos);
    }
    EXPECT_EQ(contar_linhas_com("aba=31 "), 0u);
    EXPECT_EQ(contar_linhas_com("aba=32 "), 0u);
}

TEST(PontoLocal, TetoDaCabecaExato) {
    auto& s = servidor();
    {
        Cliente c(s.porta);
        ASSERT_TRUE(c.enviar("POST /hook/33 HTTP/1.1\r\nX: " + std::string(70000, 'x')));
        auto r = c.ler_ate_o_fim();
        EXPECT_TRUE(r.fechou);
        EXPECT_EQ(r.bytes, k431);
    }
    // Uma cabeça de 65536 bytes com o terminador é lida; com um byte a mais, mesmo que o terminador
    // chegue no mesmo recebimento, é 431 e nenhum hook.
    const std::string fim = "\r\nContent-Length: 2\r\n\r\n";
    for (std::size_t tamanho : {std::size_t{65536}, std::size_t{65537}}) {
        std::string cabeca = std::string(tamanho == 65536 ? "POST /hook/34" : "POST /hook/3540") +
                             " HTTP/1.1\r\nAuthorization: Bearer " + kToken + "\r\nX: ";
        cabeca += std::string(tamanho - cabeca.size() - fim.size(), 'y') + fim;
        ASSERT_EQ(cabeca.size(), tamanho);
        Cliente c(s.porta);
        ASSERT_TRUE(c.enviar(cabeca.substr(0, 65000)));
        std::this_thread::sleep_for(100ms);
        (void)c.enviar(cabeca.substr(65000) + "{}");
        auto r = c.ler_ate_o_fim();
        EXPECT_EQ(r.bytes, tamanho == 65536 ? k200 : k431) << tamanho;
    }
    EXPECT_TRUE(s.gravador->esperar(evento("aba-hook", "{\"id\":34,\"corpo\":{}}")));
    for (const auto& e : s.gravador->todos()) EXPECT_EQ(e.json.find("\"id\":3540,"), std::string::npos) << e.json;
    EXPECT_EQ(contar_linhas_com("hook aba=3540 "), 0u);
}

TEST(PontoLocal, CabecaDeSetentaKBDa431ComOuSemTokenEOsOutrosSeguem) {
    auto& s = servidor();
    // A cabeça inteira chega de uma vez (70 KB, com o terminador no fim): o cliente lê o 431 sem
    // um RST no lugar, tenha ou não o token.
    for (bool com_token : {true, false}) {
        std::string cabeca = "POST /hook/3550 HTTP/1.1\r\n";
        if (com_token) cabeca += "Authorization: Bearer " + kToken + "\r\n";
        cabeca += "X-Grande: " + std::string(70000, 'g') + "\r\nContent-Length: 2\r\n\r\n{}";
        auto r = trocar(s.porta, cabeca);
        EXPECT_TRUE(r.fechou) << com_token;
        EXPECT_EQ(r.bytes, k431) << com_token;
    }
    // Muitas cabeças largas ao mesmo tempo não seguram um pedido certo.
    std::vector<std::unique_ptr<Cliente>> largos;
    for (int i = 0; i < 20; ++i) {
        largos.push_back(std::make_unique<Cliente>(s.porta));
        ASSERT_TRUE(largos.back()->enviar("GET /x HTTP/1.1\r\nX: " + std::string(66000, 'l')));
    }
    EXPECT_EQ(trocar(s.porta, pedido("POST", "/hook/3551", kToken, "{}")).bytes, k200);
    for (auto& c : largos) EXPECT_EQ(c->ler_ate_o_fim().bytes, k431);
    ASSERT_TRUE(s.gravador->esperar(evento("aba-hook", "{\"id\":3551,\"corpo\":{}}")));
    for (const auto& e : s.gravador->todos()) EXPECT_EQ(e.json.find("\"id\":3550,"), std::string::npos) << e.json;
}

TEST(PontoLocal, ContentLengthQueNaoEUmDecimalSimplesDa400ESemHook) {
    auto& s = servidor();
    struct Caso {
        std::uint32_t aba;
        std::string linhas;  // as linhas de Content-Length da cabeça
    } casos[] = {
        {3501, "Content-Length: 18446744073709551616\r\n"},
        {3502, "Content-Length: 99999999999999999999999999\r\n"},
        {3503, "Content-Length: -1\r\n"},
        {3504, "Content-Length: 0x10\r\n"},
        {3505, "Content-Length: 1e3\r\n"},
        {3506, "Content-Length:\r\n"},
        {3507, "Content-Length:    \r\n"},
        {3508, "Content-Length: +2\r\n"},
        {3509, "Content-Length: 1 0\r\n"},
        {3510, "Content-Length: 2,2\r\n"},
        {3511, "Content-Length: 2.0\r\n"},
        {3512, "Content-Length: 2\r\nContent-Length: 3\r\n"},
        {3513, "content-length: 3\r\nCONTENT-LENGTH: 2\r\n"},
        {3514, "Content-Length: 2\r\nContent-Length: x\r\n"},
    };
    for (const auto& c : casos) {
        const std::string caminho = "/hook/" + std::to_string(c.aba);
        auto r = trocar(s.porta, "POST " + caminho + " HTTP/1.1\r\nAuthorization: Bearer " + kToken + "\r\n" +
                                     c.linhas + "\r\n{}");
        EXPECT_TRUE(r.fechou) << c.linhas;
        EXPECT_EQ(r.bytes, k400) << c.linhas;
        EXPECT_TRUE(esperar_linha("receptor: Content-Length inválido em " + caminho)) << c.linhas;
    }
    // Sem token vale a recusa de sempre, sem dizer nada do tamanho.
    EXPECT_EQ(trocar(s.porta, "POST /hook/3520 HTTP/1.1\r\nContent-Length: -1\r\n\r\n").bytes, k401);
    // Repetido com o mesmo valor é o mesmo tamanho: serve, e é o evento que marca o fim.
    EXPECT_EQ(trocar(s.porta, "POST /hook/3521 HTTP/1.1\r\nAuthorization: Bearer " + kToken +
                                  "\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n{}")
                  .bytes,
              k200);
    ASSERT_TRUE(s.gravador->esperar(evento("aba-hook", "{\"id\":3521,\"corpo\":{}}")));
    for (const auto& e : s.gravador->todos())
        for (const auto& c : casos)
            EXPECT_EQ(e.json.find("\"id\":" + std::to_string(c.aba) + ","), std::string::npos) << e.json;
    for (const auto& c : casos) EXPECT_EQ(contar_linhas_com("hook aba=" + std::to_string(c.aba) + " "), 0u);
    EXPECT_EQ(contar_linhas_com("Content-Length inválido em /hook/3520"), 0u);
}

TEST(PontoLocal, CabecaQueChegaAosPoucosTemUmPrazoSo) {
    // Um byte a cada 100 ms renova o prazo de cada recebimento (300 ms), mas não o da cabeça.
    auto& s = servidor_apressado();
    Cliente c(s.porta);
    const std::string lento = "POST /hook/35 HTTP/1.1\r\nX-Lento: " + std::string(100, 'z');
    const auto inicio = std::chrono::steady_clock::now();
    bool fechou = false;
    for (char ch : lento) {
        if (!c.enviar(std::string(1, ch))) {
            fechou = true;
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    auto r = c.ler_ate_o_fim(10s);
    EXPECT_TRUE(fechou || r.fechou);
    EXPECT_EQ(r.bytes, "");
    // Fechou bem antes de o cliente acabar de mandar (100 bytes, 10 s).
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 9s);
}

TEST(PontoLocal, ConexoesLentasSemTokenNaoSeguramOsPedidosCertos) {
    // Mais conexões paradas no meio da cabeça do que a fila comporta: as mais antigas saem, e o
    // pedido certo que chega depois é servido.
    auto& s = servidor();
    std::vector<std::unique_ptr<Cliente>> lentos;
    for (std::size_t i = 0; i < ponto_local::kTetoDePendentes + 50; ++i) {
        lentos.push_back(std::make_unique<Cliente>(s.porta));
        ASSERT_TRUE(lentos.back()->conectado());
        ASSERT_TRUE(lentos.back()->enviar("P"));
    }
    EXPECT_EQ(trocar(s.porta, pedido("POST", "/hook/36", kToken, "{}")).bytes, k200);
    EXPECT_TRUE(s.gravador->esperar(evento("aba-hook", "{\"id\":36,\"corpo\":{}}")));
    // A primeira das lentas já foi fechada pelo servidor, sem resposta.
    auto r = lentos.front()->ler_ate_o_fim(10s);
    EXPECT_TRUE(r.fechou);
    EXPECT_EQ(r.bytes, "");
}

TEST(PontoLocal, RecusasNoRegistroCortadasEscapadasEUmaPorSegundo) {
    auto& s = servidor();
    const std::string marca = "/inundacao-" + std::to_string(::getpid());
    const std::string caminho = marca + "\x1b[31m\x07" + std::string(300, 'c');
    const auto inicio = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) EXPECT_EQ(trocar(s.porta, "GET " + caminho + " HTTP/1.1\r\n\r\n").bytes, k401);
    const auto segundos = std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - inicio).count();
    // No máximo uma linha com o caminho por segundo de recusas; o resto vira contagem.
    EXPECT_TRUE(esperar_que_registro([&] { return contar_linhas_com("sem token válido sem registro") > 0 ||
                                                  contar_linhas_com("sem registro desde a linha anterior") > 0; }));
    EXPECT_LE(contar_linhas_com(marca), static_cast<std::size_t>(1 + segundos));
    for (const auto& l : linhas_do_registro(kRegistro)) {
        if (l.find(marca) == std::string::npos) continue;
        EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;
        EXPECT_EQ(l.find('\x07'), std::string::npos) << l;
        EXPECT_NE(l.find("\\u{1b}[31m\\u{7}"), std::string::npos) << l;
        EXPECT_NE(l.find("…"), std::string::npos) << l;
        EXPECT_LT(l.size(), 400u) << l;
    }
}

TEST(PontoLocal, RotasDoCaminho) {
    auto& s = servidor();
    // Sem um número de aba (o que sobra depois dele o anula), nenhuma aba: recusado, sem evento.
    for (std::string caminho : {"/hook/12/x", "/hook", "/agendar", "/status/0", "/"}) {
        EXPECT_EQ(trocar(s.porta, pedido("POST", caminho, kToken, "{\"hook_event_name\":\"Rota0\",\"r\":36}")).bytes,
                  resposta("404 Not Found", "{}"))
            << caminho;
    }
    EXPECT_EQ(trocar(s.porta, pedido("POST", "//status/35", kToken, "{\"session_id\":\"35\"}")).bytes, k200);
    EXPECT_TRUE(s.gravador->esperar(evento("aba-status", "{\"id\":35,\"corpo\":{\"session_id\":\"35\"}}")));
    // Rota desconhecida ou em outra caixa: 200 e mais nada.
    for (std::string caminho : {"/nada/36", "/Hook/36", "/STATUS/36"}) {
        EXPECT_EQ(trocar(s.porta, pedido("POST", caminho, kToken, "{\"r\":36}")).bytes, k200) << caminho;
    }
    EXPECT_EQ(trocar(s.porta, pedido("POST", "/hook/37", kToken, "{}")).bytes, k200);
    ASSERT_TRUE(s.gravador->esperar(evento("aba-hook", "{\"id\":37,\"corpo\":{}}")));
    for (const auto& e : s.gravador->todos()) EXPECT_EQ(e.json.find("\"r\":36"), std::string::npos) << e.json;
}

TEST(PontoLocal, CorpoQueNaoEJsonViraNullEALinhaDoHook) {
    auto& s = servidor();
    EXPECT_EQ(trocar(s.porta, pedido("POST", "/hook/2", kToken, "isto não é json")).bytes, k200);
    EXPECT_TRUE(s.gravador->esperar(evento("aba-hook", "{\"id\":2,\"corpo\":null}")));
    EXPECT_TRUE(esperar_linha("hook aba=2 ? chaves=[]"));
    // Byte inválido dentro de um texto: lido com U+FFFD.
    EXPECT_EQ(trocar(s.porta, pedido("POST", "/hook/38", kToken, "{\"prompt\":\"a\xFF\"}")).bytes, k200);
    EXPECT_TRUE(s.gravador->esperar(evento("aba-hook", "{\"id\":38,\"corpo\":{\"prompt\":\"a\xEF\xBF\xBD\"}}")));
    // Aninhado demais: não JSON.
    EXPECT_EQ(trocar(s.porta, pedido("POST", "/hook/39", kToken, std::string(5000, '[') + std::string(5000, ']')))
                  .bytes,
              k200);
    EXPECT_TRUE(s.gravador->esperar(evento("aba-hook", "{\"id\":39,\"corpo\":null}")));
}

TEST(PontoLocal, LinhaDoHookComNomesEmOrdemDeBytesESegundoPlano) {
    auto& s = servidor();
    EXPECT_EQ(trocar(s.porta, pedido("POST", "/hook/4", kToken,
                                     "{\"session_id\":\"s\",\"hook_event_name\":\"Stop\",\"cwd\":\"/x\"}"))
                  .bytes,
              k200);
    EXPECT_TRUE(s.gravador->esperar_da_aba("aba-hook", 4));
    EXPECT_TRUE(esperar_linha("hook aba=4 Stop chaves=[\"cwd\", \"hook_event_name\", \"session_id\"]"));

    EXPECT_EQ(trocar(s.porta, pedido("POST", "/hook/40", kToken,
                                     "{\"hook_event_name\":7,\"Z\\\"q\":1,\"background_tasks\":[{\"status\":1,"
                                     "\"id\":2},\"t\",{}],\"a\\n\":0}"))
                  .bytes,
              k200);
    EXPECT_TRUE(esperar_linha(
        "hook aba=40 ? chaves=[\"Z\\\"q\", \"a\\n\", \"background_tasks\", \"hook_event_name\"] segundo_plano=3 "
        "[[\"id\", \"status\"], [], []]"));
    // Lista vazia de tarefas: nada de segundo plano.
    EXPECT_EQ(trocar(s.porta, pedido("POST", "/hook/41", kToken, "{\"background_tasks\":[]}")).bytes, k200);
    EXPECT_TRUE(esperar_linha("hook aba=41 ? chaves=[\"background_tasks\"]"));
}

TEST(PontoLocal, ThreadQueNaoIniciaDerrubaSoAquelaConexao) {
    std::atomic<int> chamadas{0};
    auto s = iniciar_servidor(kToken, ponto_local::PrazosDoReceptor{5s, 5s, 20s, 60s},
                              [&chamadas](plataforma::GrupoDeThreads& grupo,
                                          std::function<void()> corpo) -> std::expected<void, std::string> {
                                  if (chamadas.fetch_add(1) == 0)
                                      return std::unexpected(std::string("Resource temporarily unavailable (os error 11)"));
                                  return grupo.iniciar({}, 0, std::move(corpo));
                              });
    auto r1 = trocar(s.porta, pedido("POST", "/hook/50", kToken, "{}"));
    EXPECT_TRUE(r1.fechou);
    EXPECT_EQ(r1.bytes, "");
    auto r2 = trocar(s.porta, pedido("POST", "/hook/51", kToken, "{}"));
    EXPECT_EQ(r2.bytes, k200);
    EXPECT_TRUE(s.gravador->esperar(evento("aba-hook", "{\"id\":51,\"corpo\":{}}")));
    EXPECT_EQ(chamadas.load(), 2);
}

TEST(PontoLocal, TokenVazioAvisaNoRegistroENaoAbreAPorta) {
    auto s = iniciar_servidor("");
    EXPECT_TRUE(esperar_linha("receptor: aviso: token vazio; o ponto local recusa todo pedido"));
    // O valor é aparado, então "Bearer " nunca é igual a "Bearer" + nada: ninguém entra.
    for (std::string cab : {"Authorization: Bearer \r\n", "Authorization: Bearer\r\n", ""}) {
        auto r = trocar(s.porta, "POST /hook/52 HTTP/1.1\r\n" + cab + "Content-Length: 2\r\n\r\n{}");
        EXPECT_EQ(r.bytes, k401) << cab;
    }
}

// ---------- pedidos segurados ----------

TEST(PedidoDePermissao, DecidirAllowSoltaComCorpoExatoESegundoDecidirDaFalse) {
    auto& s = servidor();
    Cliente c(s.porta);
    ASSERT_TRUE(c.enviar(pedido("POST", "/hook/5", kToken,
                                "{\"hook_event_name\":\"PermissionRequest\",\"tool_name\":\"Bash\",\"tool_input\":{"
                                "\"command\":\"ls\"}}")));
    auto ev = s.gravador->esperar([](const EventoGravado& e) {
        return e.nome == "aba-hook" && e.json.starts_with("{\"id\":5,") && e.json.find("uvo_pedido") != std::string::npos;
    });
    ASSERT_TRUE(ev);
    auto j = ler_json(ev->json);
    ASSERT_TRUE(j);
    std::uint64_t n = (*j)["corpo"]["uvo_pedido"].get<std::uint64_t>();
    EXPECT_EQ((*j)["corpo"]["tool_name"], "Bash");
    EXPECT_TRUE(esperar_linha("hook aba=5 PermissionRequest Bash pedido=" + std::to_string(n)));
    // Segurado: nada chega enquanto ninguém decide.
    auto nada = c.ler_ate_o_fim(300ms);
    EXPECT_FALSE(nada.fechou);
    EXPECT_EQ(nada.bytes, "");

    auto decisao = ler_json("{\"updatedInput\":{\"z\":1,\"a\":{\"y\":2,\"b\":3}},\"behavior\":\"allow\"}").value();
    EXPECT_TRUE(ponto_local::decidir(n, decisao));
    EXPECT_FALSE(ponto_local::decidir(n, decisao));
    auto r = c.ler_ate_o_fim();
    EXPECT_TRUE(r.fechou);
    const std::string corpo =
        "{\"hookSpecificOutput\":{\"decision\":{\"behavior\":\"allow\",\"updatedInput\":{\"a\":{\"b\":3,\"y\":2},"
        "\"z\":1}},\"hookEventName\":\"PermissionRequest\"}}";
    EXPECT_EQ(r.bytes, resposta("200 OK", corpo));
    EXPECT_NE(r.bytes.find("Content-Length: " + std::to_string(corpo.size()) + "\r\n"), std::string::npos);
    EXPECT_TRUE(s.gravador->esperar(
        evento("aba-pedido-fim", "{\"id\":5,\"pedido\":" + std::to_string(n) + "}")));
    EXPECT_TRUE(esperar_linha("decisão aba=5 pedido=" + std::to_string(n) + " Bash: allow"));
    EXPECT_FALSE(ponto_local::decidir(n, Json(nullptr)));
}

TEST(PedidoDePermissao, SemDecisaoSoltaComObjetoVazio) {
    auto& s = servidor();
    struct Caso {
        std::uint32_t aba;
        Json decisao;
    } casos[] = {{160, Json({{"behavior", "ask"}})},      {161, Json(nullptr)},
                 {162, Json({{"behavior", "Allow"}})},    {163, Json({{"behavior", 1}})},
                 {164, Json::array({"allow"})},           {165, Json("allow")},
                 {166, Json({{"behavior", "deny"}, {"message", "não"}})}};
    for (auto& c : casos) {
        Cliente cli(s.porta);
        std::string caminho = "/hook/" + std::to_string(c.aba);
        ASSERT_TRUE(cli.enviar(pedido("POST", caminho, kToken, "{\"hook_event_name\":\"PermissionRequest\"}")));
        std::string prefixo = "{\"id\":" + std::to_string(c.aba) + ",";
        auto ev = s.gravador->esperar(
            [&](const EventoGravado& e) { return e.nome == "aba-hook" && e.json.starts_with(prefixo); });
        ASSERT_TRUE(ev);
        auto n = ler_json(ev->json).value()["corpo"]["uvo_pedido"].get<std::uint64_t>();
        EXPECT_TRUE(ponto_local::decidir(n, c.decisao));
        auto r = cli.ler_ate_o_fim();
        if (c.aba == 166) {
            EXPECT_EQ(corpo_da_resposta(r.bytes),
                      "{\"hookSpecificOutput\":{\"decision\":{\"behavior\":\"deny\",\"message\":\"não\"},"
                      "\"hookEventName\":\"PermissionRequest\"}}");
            EXPECT_TRUE(esperar_linha("decisão aba=166 pedido=" + std::to_string(n) + " ?: deny"));
        } else {
            EXPECT_EQ(r.bytes, k200) << c.decisao.dump();
            EXPECT_TRUE(esperar_linha("decisão aba=" + std::to_string(c.aba) + " pedido=" + std::to_string(n) +
                                      " ?: nenhuma, fica com o terminal"));
        }
    }
    EXPECT_FALSE(ponto_local::decidir(987654321, Json({{"behavior", "allow"}})));
}

TEST(PedidoDePermissao, SoNaRotaHookEComONomeExato) {
    auto& s = servidor();
    // Em /status é linha de status comum; em outra caixa é hook comum: ambos respondem na hora.
    EXPECT_EQ(trocar(s.porta, pedido("POST", "/status/67", kToken, "{\"hook_event_name\":\"PermissionRequest\"}")).bytes,
              k200);
    EXPECT_EQ(trocar(s.porta, pedido("POST", "/hook/68", kToken, "{\"hook_event_name\":\"permissionrequest\"}")).bytes,
              k200);
    EXPECT_TRUE(s.gravador->esperar(evento("aba-hook", "{\"id\":68,\"corpo\":{\"hook_event_name\":\"permissionrequest\"}}")));
}

TEST(PedidoDePermissao, PrazoEsgotadoRespondeVazioEDecidirTardioDaFalse) {
    auto& s = servidor_apressado();
    Cliente c(s.porta);
    ASSERT_TRUE(c.enviar(pedido("POST", "/hook/69", kToken,
                                "{\"hook_event_name\":\"PermissionRequest\",\"tool_name\":\"Edit\"}")));
    auto ev = s.gravador->esperar([](const EventoGravado& e) { return e.json.starts_with("{\"id\":69,"); });
    ASSERT_TRUE(ev);
    auto n = ler_json(ev->json).value()["corpo"]["uvo_pedido"].get<std::uint64_t>();
    auto r = c.ler_ate_o_fim();
    EXPECT_EQ(r.bytes, k200);
    EXPECT_FALSE(ponto_local::decidir(n, Json({{"behavior", "allow"}})));
    EXPECT_TRUE(s.gravador->esperar(evento("aba-pedido-fim", "{\"id\":69,\"pedido\":" + std::to_string(n) + "}")));
    EXPECT_TRUE(esperar_linha("decisão aba=69 pedido=" + std::to_string(n) + " Edit: nenhuma, fica com o terminal"));
}

TEST(PedidoDePermissao, NumeracaoUnicaEntreAbas) {
    auto& s = servidor();
    Cliente a(s.porta), b(s.porta);
    ASSERT_TRUE(a.enviar(pedido("POST", "/hook/70", kToken, "{\"hook_event_name\":\"PermissionRequest\"}")));
    auto ea = s.gravador->esperar([](const EventoGravado& e) { return e.json.starts_with("{\"id\":70,"); });
    ASSERT_TRUE(ea);
    ASSERT_TRUE(b.enviar(pedido("POST", "/hook/71", kToken, "{\"hook_event_name\":\"PermissionRequest\"}")));
    auto eb = s.gravador->esperar([](const EventoGravado& e) { return e.json.starts_with("{\"id\":71,"); });
    ASSERT_TRUE(eb);
    auto na = ler_json(ea->json).value()["corpo"]["uvo_pedido"].get<std::uint64_t>();
    auto nb = ler_json(eb->json).value()["corpo"]["uvo_pedido"].get<std::uint64_t>();
    EXPECT_EQ(nb, na + 1);
    // Respondidos fora de ordem, cada um recebe a sua.
    EXPECT_TRUE(ponto_local::decidir(nb, Json({{"behavior", "deny"}})));
    EXPECT_TRUE(ponto_local::decidir(na, Json({{"behavior", "allow"}})));
    EXPECT_NE(a.ler_ate_o_fim().bytes.find("\"behavior\":\"allow\""), std::string::npos);
    EXPECT_NE(b.ler_ate_o_fim().bytes.find("\"behavior\":\"deny\""), std::string::npos);
}

TEST(PedidoDeAgenda, RespostaChegaAFerramentaESegundaDaFalse) {
    auto& s = servidor();
    Cliente c(s.porta);
    ASSERT_TRUE(c.enviar(pedido("POST", "/agendar/9", kToken, "{\"acao\":\"criar\",\"quando\":\"todo dia 9h\"}")));
    auto ev = s.gravador->esperar_da_aba("aba-agendar", 9);
    ASSERT_TRUE(ev);
    auto j = ler_json(ev->json).value();
    auto n = j["pedido"].get<std::uint64_t>();
    EXPECT_EQ(ev->json, "{\"corpo\":{\"acao\":\"criar\",\"quando\":\"todo dia 9h\"},\"id\":9,\"pedido\":" +
                            std::to_string(n) + "}");
    EXPECT_TRUE(ponto_local::responder_agenda(n, true, "rotina criada: \"x\""));
    EXPECT_FALSE(ponto_local::responder_agenda(n, false, "de novo"));
    auto r = c.ler_ate_o_fim();
    EXPECT_EQ(r.bytes, resposta("200 OK", "{\"ok\":true,\"texto\":\"rotina criada: \\\"x\\\"\"}"));
    EXPECT_TRUE(esperar_linha("agenda aba=9 criar pedido=" + std::to_string(n) + ": feito"));
}

TEST(PedidoDeAgenda, PrazoEsgotadoComOTextoFixo) {
    auto& s = servidor_apressado();
    struct Caso {
        std::string caminho, corpo, aba, acao, corpo_no_evento;
    } casos[] = {
        {"/agendar/72", "{\"acao\":\"listar\"}", "72", "listar", "{\"acao\":\"listar\"}"},
        {"/agendar/74", "{\"acao\":3}", "74", "?", "{\"acao\":3}"},
        {"/agendar/73", "não json", "73", "?", "null"},
    };
    for (const auto& c : casos) {
        Cliente cli(s.porta);
        ASSERT_TRUE(cli.enviar(pedido("POST", c.caminho, kToken, c.corpo)));
        auto r = cli.ler_ate_o_fim();
        EXPECT_EQ(r.bytes, resposta("200 OK", "{\"ok\":false,\"texto\":\"o UVO não respondeu a tempo: nada foi "
                                              "agendado nem mudado\"}"))
            << c.caminho;
        auto ev = s.gravador->esperar([&](const EventoGravado& e) {
            return e.nome == "aba-agendar" && e.json.starts_with("{\"corpo\":" + c.corpo_no_evento + ",\"id\":" + c.aba + ",");
        });
        ASSERT_TRUE(ev) << c.caminho;
        auto n = ler_json(ev->json).value()["pedido"].get<std::uint64_t>();
        EXPECT_FALSE(ponto_local::responder_agenda(n, true, "tarde demais"));
        EXPECT_TRUE(esperar_linha("agenda aba=" + c.aba + " " + c.acao + " pedido=" + std::to_string(n) + ": recusado"));
    }
}

// Resposta perto do fim do prazo: quem ouviu true viu a resposta chegar; quem ouviu false, o
// texto do prazo esgotado. Nunca true com a ferramenta ouvindo que nada foi feito.
TEST(PedidoDeAgenda, RespostaNoLimiteDoPrazoNuncaMente) {
    auto s = iniciar_servidor(kToken, ponto_local::PrazosDoReceptor{5s, 5s, 30ms, 30ms});
    std::mt19937 rng(12345);
    int verdadeiros = 0, falsos = 0;
    for (int i = 0; i < 60; ++i) {
        Cliente cli(s.porta);
        const std::string aba = std::to_string(1000 + i);
        ASSERT_TRUE(cli.enviar(pedido("POST", "/agendar/" + aba, kToken, "{\"acao\":\"criar\"}")));
        auto ev = s.gravador->esperar([&](const EventoGravado& e) {
            return e.nome == "aba-agendar" && e.json.find("\"id\":" + aba + ",") != std::string::npos;
        });
        ASSERT_TRUE(ev);
        auto n = ler_json(ev->json).value()["pedido"].get<std::uint64_t>();
        std::this_thread::sleep_for(std::chrono::microseconds(20000 + rng() % 20000));
        bool entregue = ponto_local::responder_agenda(n, true, "feito " + aba);
        auto corpo = corpo_da_resposta(cli.ler_ate_o_fim().bytes);
        if (entregue) {
            ++verdadeiros;
            EXPECT_EQ(corpo, "{\"ok\":true,\"texto\":\"feito " + aba + "\"}");
        } else {
            ++falsos;
            EXPECT_EQ(corpo, "{\"ok\":false,\"texto\":\"o UVO não respondeu a tempo: nada foi agendado nem mudado\"}");
        }
    }
    // O mesmo vale para `decidir`.
    for (int i = 0; i < 40; ++i) {
        Cliente cli(s.porta);
        const std::string aba = std::to_string(2000 + i);
        ASSERT_TRUE(cli.enviar(pedido("POST", "/hook/" + aba, kToken, "{\"hook_event_name\":\"PermissionRequest\"}")));
        auto ev = s.gravador->esperar([&](const EventoGravado& e) { return e.json.starts_with("{\"id\":" + aba + ","); });
        ASSERT_TRUE(ev);
        auto n = ler_json(ev->json).value()["corpo"]["uvo_pedido"].get<std::uint64_t>();
        std::this_thread::sleep_for(std::chrono::microseconds(20000 + rng() % 20000));
        bool entregue = ponto_local::decidir(n, Json({{"behavior", "allow"}}));
        auto corpo = corpo_da_resposta(cli.ler_ate_o_fim().bytes);
        EXPECT_EQ(corpo != "{}", entregue) << corpo;
    }
    RecordProperty("entregues", verdadeiros);
    RecordProperty("esgotados", falsos);
}

// O cliente que manda o corpo com o token errado lê a 401, mesmo lendo só depois: a recusa não
// fecha com o corpo ainda por ler (o sistema mandaria RST, que apaga a resposta do lado do cliente).
TEST(PontoLocal, TokenErradoComCorpoGrandeAindaLeA401) {
    auto& s = servidor();
    {
        Cliente c(s.porta);
        // A cabeça e o corpo em dois envios, como a ferramenta faz: o corpo chega depois da recusa,
        // e mandá-lo não pode dar "Connection reset by peer" (a ferramenta desistiria sem ler a 401).
        ASSERT_TRUE(c.enviar("POST /agendar/409 HTTP/1.1\r\nAuthorization: Bearer errado\r\nContent-Length: 4\r\n\r\n"));
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(c.enviar("{}"));
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(c.enviar("  ")) << "a recusa derrubou a conexão com o corpo a caminho";
        auto r = c.ler_ate_o_fim();
        EXPECT_TRUE(r.fechou);
        EXPECT_EQ(r.bytes, k401);
    }
    for (int i = 0; i < 5; ++i) {
        Cliente c(s.porta);
        std::string corpo(1 << 20, 'x');
        bool tudo = c.enviar("POST /hook/407 HTTP/1.1\r\nAuthorization: Bearer errado\r\nContent-Length: " +
                             std::to_string(corpo.size()) + "\r\n\r\n" + corpo);
        auto r = c.ler_ate_o_fim();
        EXPECT_EQ(r.bytes, k401) << "enviou tudo: " << tudo << " volta " << i;
    }
}

TEST(PontoLocal, PararAcordaEJuntaAsThreadsDosPedidos) {
    // Prazos maiores que o do teste: nada acaba sozinho, só o parar acorda as threads dos pedidos
    // (uma permissão e uma agenda sem resposta da interface) e fecha o pedido cujo corpo não chega
    // inteiro (esse fica no laço, sem thread).
    // As threads dos pedidos deste servidor são contadas por quem as inicia: as de outros testes,
    // que ainda podem estar acabando, não mudam a conta.
    struct Pedidos {
        std::mutex trava;
        std::vector<pid_t> tids;
        std::atomic<int> vivas{0};
    };
    auto pedidos = std::make_shared<Pedidos>();
    auto s = iniciar_servidor(kToken, ponto_local::PrazosDoReceptor{600s, 600s, 600s, 600s},
                              [pedidos](plataforma::GrupoDeThreads& grupo,
                                        std::function<void()> corpo) -> std::expected<void, std::string> {
                                  return grupo.iniciar({}, 0, [pedidos, corpo = std::move(corpo)] {
                                      {
                                          std::lock_guard g(pedidos->trava);
                                          pedidos->tids.push_back(::gettid());
                                      }
                                      ++pedidos->vivas;
                                      corpo();
                                      --pedidos->vivas;
                                  });
                              });
    Cliente corpo(s.porta);
    ASSERT_TRUE(corpo.enviar("POST /hook/90 HTTP/1.1\r\nAuthorization: Bearer " + kToken +
                             "\r\nContent-Length: 10\r\n\r\n{\"a\""));
    Cliente permissao(s.porta);
    ASSERT_TRUE(permissao.enviar(pedido("POST", "/hook/91", kToken, "{\"hook_event_name\":\"PermissionRequest\"}")));
    Cliente agenda(s.porta);
    ASSERT_TRUE(agenda.enviar(pedido("POST", "/agendar/92", kToken, "{\"acao\":\"listar\"}")));
    ASSERT_TRUE(s.gravador->esperar_da_aba("aba-hook", 91));
    ASSERT_TRUE(s.gravador->esperar_da_aba("aba-agendar", 92));
    EXPECT_TRUE(esperar_que_registro([&] { return pedidos->vivas.load() == 2; })) << pedidos->vivas.load();

    s.parar();
    // As duas threads dos pedidos acabaram e foram juntadas (o parar só volta depois de juntá-las);
    // as conexões fecharam e o ouvinte também.
    EXPECT_EQ(pedidos->vivas.load(), 0);
    {
        std::lock_guard g(pedidos->trava);
        EXPECT_EQ(pedidos->tids.size(), 2u);
        // Acabada, a thread some de /proc/self/task.
        for (pid_t tid : pedidos->tids) EXPECT_FALSE(std::filesystem::exists("/proc/self/task/" + std::to_string(tid))) << tid;
    }
    for (Cliente* c : {&corpo, &permissao, &agenda}) EXPECT_TRUE(c->ler_ate_o_fim(20s).fechou);
    EXPECT_FALSE(Cliente(s.porta).conectado());
    // O corpo cortado pelo parar não virou evento.
    EXPECT_FALSE(s.gravador->esperar_da_aba("aba-hook", 90, 0ms));
}

TEST(PontoLocal, ThreadsDosPedidosReusadasComUmTetoDeOciosas) {
    // Quem inicia as threads conta quantas foram criadas e quantas ainda correm.
    struct Threads {
        std::atomic<int> criadas{0};
        std::atomic<int> vivas{0};
    };
    auto t = std::make_shared<Threads>();
    auto s = iniciar_servidor(kToken, ponto_local::PrazosDoReceptor{30s, 30s, 20s, 60s},
                              [t](plataforma::GrupoDeThreads& grupo,
                                  std::function<void()> corpo) -> std::expected<void, std::string> {
                                  ++t->criadas;
                                  ++t->vivas;
                                  auto r = grupo.iniciar({}, 0, [t, corpo = std::move(corpo)] {
                                      corpo();
                                      --t->vivas;
                                  });
                                  if (!r) --t->vivas;
                                  return r;
                              });
    // Pedidos um depois do outro: a thread que acabou serve o seguinte, em vez de uma por pedido.
    for (std::uint32_t aba = 300; aba < 310; ++aba) {
        ASSERT_EQ(trocar(s.porta, pedido("POST", "/hook/" + std::to_string(aba), kToken, "{}")).bytes, k200);
        ASSERT_TRUE(s.gravador->esperar_da_aba("aba-hook", aba));
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_LE(t->criadas.load(), 2);

    // Pedidos segurados ao mesmo tempo: cada um com a sua thread, e um hook ainda passa enquanto esperam.
    constexpr int kSegurados = static_cast<int>(ponto_local::kTetoDeOciosas) + 4;
    std::vector<std::unique_ptr<Cliente>> segurados;
    std::vector<std::uint64_t> numeros;
    for (int i = 0; i < kSegurados; ++i) {
        const std::uint32_t aba = 320 + static_cast<std::uint32_t>(i);
        segurados.push_back(std::make_unique<Cliente>(s.porta));
        ASSERT_TRUE(segurados.back()->enviar(
            pedido("POST", "/hook/" + std::to_string(aba), kToken, "{\"hook_event_name\":\"PermissionRequest\"}")));
        auto ev = s.gravador->esperar_da_aba("aba-hook", aba);
        ASSERT_TRUE(ev);
        numeros.push_back(ler_json(ev->json).value()["corpo"]["uvo_pedido"].get<std::uint64_t>());
    }
    EXPECT_EQ(trocar(s.porta, pedido("POST", "/hook/340", kToken, "{}")).bytes, k200);
    EXPECT_GE(t->vivas.load(), kSegurados);
    for (auto n : numeros) EXPECT_TRUE(ponto_local::decidir(n, Json({{"behavior", "allow"}})));
    for (auto& c : segurados) EXPECT_NE(c->ler_ate_o_fim().bytes.find("\"allow\""), std::string::npos);

    // Soltos todos, só o teto de ociosas fica esperando (bem antes do prazo delas), e a próxima
    // conexão vai para uma delas.
    EXPECT_TRUE(esperar_que_registro([&] { return t->vivas.load() <= static_cast<int>(ponto_local::kTetoDeOciosas); },
                                     5s))
        << t->vivas.load();
    const int criadas = t->criadas.load();
    EXPECT_EQ(trocar(s.porta, pedido("POST", "/hook/341", kToken, "{}")).bytes, k200);
    EXPECT_TRUE(s.gravador->esperar_da_aba("aba-hook", 341));
    EXPECT_EQ(t->criadas.load(), criadas);

    s.parar();
    EXPECT_EQ(t->vivas.load(), 0);
}

// ---------- orçamento dos corpos e vezes dos pedidos ----------

namespace {

const std::string k503 = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                         "Retry-After: 1\r\nConnection: close\r\n\r\n{}";

// Os blocos dos corpos grandes: um arranjo de números e um texto.
std::string bloco_de_numeros() {
    std::string b;
    while (b.size() < 65536) b += "1,";
    return b;
}

// Manda o pedido de novo depois de cada 503 (o Retry-After), como a ferramenta; a última resposta.
std::string trocar_ate_passar(std::uint16_t porta, const std::string& bytes) {
    for (;;) {
        auto r = trocar(porta, bytes);
        if (r.bytes != k503) return r.bytes;
        std::this_thread::sleep_for(std::chrono::seconds(ponto_local::kTenteDeNovoEmS));
    }
}

std::size_t eventos_da_aba(Gravador& g, const std::string& nome, std::uint32_t aba) {
    std::size_t n = 0;
    for (const auto& e : g.todos()) {
        if (e.nome != nome) continue;
        auto v = ler_json(e.json);
        if (v && (*v)["id"] == aba) ++n;
    }
    return n;
}

}  // namespace

// Vinte hooks de 64 MiB ao mesmo tempo: os que cabem no orçamento são lidos, os outros recebem 503
// com Retry-After e chegam na nova tentativa. Todos viram um evento só, e o programa não passa de
// 400 MB a mais no pico (antes, cada corpo reservava os seus 64 MiB: mais de 1,2 GB).
TEST(PontoLocal, VinteHooksDe64MiBAoMesmoTempoCabemNoOrcamento) {
    // Prazos largos: aqui se mede o orçamento, não a pressa de um cliente que a máquina carregada
    // atrasa (os prazos têm testes próprios).
    auto s = iniciar_servidor(kToken, ponto_local::PrazosDoReceptor{120s, 30s, 20s, 60s});
    constexpr std::uint64_t kCorpo = ponto_local::kTetoDoCorpo;
    constexpr int kHooks = 20;
    const std::string numeros = bloco_de_numeros();
    const std::string letras(65536, 'a');
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const std::uint64_t base = memoria_do_processo("VmRSS");
    std::atomic<int> adiados{0};
    std::vector<std::string> falhas(kHooks);
    {
        // Cada um tenta de novo depois do Retry-After até passar; o limite só pega um servidor parado.
        const auto limite = std::chrono::steady_clock::now() + 15min;
        std::vector<std::jthread> clientes;
        for (int i = 0; i < kHooks; ++i) {
            clientes.emplace_back([&, i] {
                const std::uint32_t aba = 3600 + static_cast<std::uint32_t>(i);
                const bool arranjo = i % 2 == 0;
                const std::string comeco = arranjo ? R"({"hook_event_name":"PostToolUse","tool_response":[)"
                                                   : R"({"hook_event_name":"PostToolUse","tool_response":")";
                while (std::chrono::steady_clock::now() < limite) {
                    Cliente c(s.porta);
                    const bool enviou = enviar_corpo_grande(c, "/hook/" + std::to_string(aba), kToken, kCorpo, comeco,
                                                            arranjo ? numeros : letras, arranjo ? "1]}" : "\"}");
                    // O 503 pode chegar com o corpo ainda saindo: o servidor fecha depois de um
                    // tempo jogando fora o resto, e o envio falha, mas a resposta está lá.
                    auto r = c.ler_ate_o_fim(60s);
                    if (enviou && r.bytes == k200) {
                        falhas[i].clear();
                        return;
                    }
                    falhas[i] = r.bytes.empty() ? (enviou ? "sem resposta" : "envio falhou sem resposta")
                                                : r.bytes.substr(0, 200);
                    if (r.bytes != k503) return;
                    ++adiados;
                    std::this_thread::sleep_for(1s);  // o Retry-After
                }
            });
        }
    }
    const std::uint64_t pico = memoria_do_processo("VmHWM") - base;
    RecordProperty("pico_mib", std::to_string(pico >> 20));
    RecordProperty("adiados", std::to_string(adiados.load()));
    for (int i = 0; i < kHooks; ++i) EXPECT_EQ(falhas[i], "") << "hook " << i;
    EXPECT_LT(pico, 400u << 20) << "pico de " << (pico >> 20) << " MiB";
    EXPECT_GT(adiados.load(), 0) << "nenhum esperou: o orçamento não pesou?";
    // Nada aceito se perdeu nem chegou duas vezes.
    for (int i = 0; i < kHooks; ++i) {
        const std::uint32_t aba = 3600 + static_cast<std::uint32_t>(i);
        ASSERT_TRUE(s.gravador->esperar_da_aba("aba-hook", aba, 30s)) << aba;
        EXPECT_EQ(eventos_da_aba(*s.gravador, "aba-hook", aba), 1u) << aba;
    }
}

// O orçamento conta os bytes que já chegaram. Com ele cheio de corpos quase inteiros, o corpo grande
// seguinte recebe o 503 antes de mandar o corpo, com a linha no registro; um hook pequeno passa
// mesmo assim; os aceitos acabam normalmente e o recusado passa quando tenta de novo.
TEST(PontoLocal, CorpoAlemDoOrcamentoRecebe503ENadaAceitoSePerde) {
    // Prazos largos: os quatro corpos vão um depois do outro, e numa máquina cheia o último acaba
    // minutos depois de o primeiro ter sido aceito.
    auto s = iniciar_servidor(kToken, ponto_local::PrazosDoReceptor{300s, 30s, 20s, 60s});
    constexpr std::uint64_t kCorpo = ponto_local::kTetoDoCorpo;
    constexpr std::size_t kCabem = ponto_local::kOrcamentoDosCorpos / kCorpo;
    const std::string comeco = R"({"hook_event_name":"Stop","x":")";
    const std::string letras(65536, 'a');
    auto caminho = [](std::size_t i) { return "/hook/" + std::to_string(3700 + i); };
    // Os que cabem mandam tudo menos o fim ("}), um depois do outro.
    std::vector<std::unique_ptr<Cliente>> cs;
    for (std::size_t i = 0; i < kCabem; ++i) {
        cs.push_back(std::make_unique<Cliente>(s.porta));
        ASSERT_TRUE(cs.back()->enviar("POST " + caminho(i) + " HTTP/1.1\r\nAuthorization: Bearer " + kToken +
                                      "\r\nContent-Length: " + std::to_string(kCorpo) + "\r\n\r\n" + comeco));
        std::uint64_t enviado = comeco.size();
        while (enviado + 2 < kCorpo) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(letras.size(), kCorpo - 2 - enviado));
            ASSERT_TRUE(cs.back()->enviar(std::string_view(letras).substr(0, n)));
            enviado += n;
        }
    }
    // O seguinte fica sem lugar (tenta até o laço ter lido os outros: o orçamento conta o que chegou).
    const std::size_t recusado = kCabem;
    Cliente::Leitura r;
    ASSERT_TRUE(esperar_ate([&] {
        Cliente c(s.porta);
        if (!c.enviar("POST " + caminho(recusado) + " HTTP/1.1\r\nAuthorization: Bearer " + kToken +
                      "\r\nContent-Length: " + std::to_string(kCorpo) + "\r\n\r\n" + comeco))
            return false;
        if (!esperar_ate([&] { return c.tem_resposta(); }, 500ms)) return false;  // entrou: não serve
        r = c.ler_ate_o_fim();
        return true;
    }, 60s));
    EXPECT_EQ(r.bytes, k503);
    EXPECT_TRUE(r.fechou);
    EXPECT_TRUE(esperar_que_registro([&] {
        // Pelo menos uma: numa máquina cheia, uma sonda pode receber o 503 depois de desistir de esperá-lo.
        return contar_linhas_com("receptor: pedido adiado (503) em " + caminho(recusado) + ": 67108864 bytes não cabem com ") >=
               1;
    }));
    for (auto& c : cs) EXPECT_FALSE(c->tem_resposta());
    // Um hook comum não espera pelos corpos enormes.
    EXPECT_EQ(trocar(s.porta, pedido("POST", "/hook/3790", kToken, R"({"hook_event_name":"Stop"})")).bytes, k200);
    // Os aceitos acabam de mandar: todos respondidos e levantados.
    for (std::size_t i = 0; i < cs.size(); ++i) {
        ASSERT_TRUE(cs[i]->enviar("\"}"));
        EXPECT_EQ(cs[i]->ler_ate_o_fim(60s).bytes, k200) << i;
        EXPECT_TRUE(s.gravador->esperar_da_aba("aba-hook", 3700 + static_cast<std::uint32_t>(i), 30s)) << i;
    }
    // O recusado, de novo, passa (o corpo inteiro; uma sonda que tenha entrado acima chega cortada).
    Cliente de_novo(s.porta);
    ASSERT_TRUE(enviar_corpo_grande(de_novo, caminho(recusado), kToken, kCorpo, comeco, letras, "\"}"));
    EXPECT_EQ(de_novo.ler_ate_o_fim(60s).bytes, k200);
    EXPECT_TRUE(s.gravador->esperar(
        [&](const EventoGravado& e) {
            auto v = ler_json(e.json);
            return e.nome == "aba-hook" && v && (*v)["id"] == 3700 + recusado && (*v)["corpo"].is_object() &&
                   (*v)["corpo"].value("hook_event_name", "") == "Stop";
        },
        30s));
}

// Pedidos de permissão segurados à espera da pessoa não prendem o orçamento (um de 64 MiB conta só
// o que ficou montado) nem as vezes de ativo: com mais seguros que as vezes e seis corpos enormes
// segurados, um hook de 64 MiB e um comum ainda passam, e cada decisão chega ao seu pedido.
TEST(PontoLocal, PermissoesSeguradasNaoPrendemOOrcamentoNemAsVezes) {
    auto s = iniciar_servidor(kToken, ponto_local::PrazosDoReceptor{30s, 30s, 20s, 600s});
    constexpr std::uint64_t kCorpo = ponto_local::kTetoDoCorpo;
    const std::string letras(65536, 'a');
    constexpr std::size_t kGrandes = ponto_local::kOrcamentoDosCorpos / kCorpo + 2;
    constexpr std::size_t kPequenos = ponto_local::kTetoDeAtivos + 8;
    std::vector<std::unique_ptr<Cliente>> segurados;
    std::vector<std::uint64_t> numeros;
    auto segurado = [&](std::uint32_t aba) {
        auto ev = s.gravador->esperar_da_aba("aba-hook", aba, 30s);
        if (!ev) return false;
        numeros.push_back(ler_json(ev->json).value()["corpo"]["uvo_pedido"].get<std::uint64_t>());
        return true;
    };
    for (std::size_t i = 0; i < kGrandes; ++i) {
        const auto aba = 3800 + static_cast<std::uint32_t>(i);
        segurados.push_back(std::make_unique<Cliente>(s.porta));
        ASSERT_TRUE(enviar_corpo_grande(*segurados.back(), "/hook/" + std::to_string(aba), kToken, kCorpo,
                                        R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":")",
                                        letras, "\"}}"));
        ASSERT_FALSE(segurados.back()->tem_resposta()) << "recusado: " << segurados.back()->ler_ate_o_fim(1s).bytes;
        ASSERT_TRUE(segurado(aba)) << aba;
    }
    for (std::size_t i = 0; i < kPequenos; ++i) {
        const auto aba = 3820 + static_cast<std::uint32_t>(i);
        segurados.push_back(std::make_unique<Cliente>(s.porta));
        ASSERT_TRUE(segurados.back()->enviar(
            pedido("POST", "/hook/" + std::to_string(aba), kToken, R"({"hook_event_name":"PermissionRequest"})")));
        ASSERT_TRUE(segurado(aba)) << aba;
    }
    Cliente grande(s.porta);
    ASSERT_TRUE(enviar_corpo_grande(grande, "/hook/3890", kToken, kCorpo, R"({"hook_event_name":"Stop","x":")", letras,
                                    "\"}"));
    EXPECT_EQ(grande.ler_ate_o_fim(60s).bytes, k200);
    EXPECT_EQ(trocar(s.porta, pedido("POST", "/hook/3891", kToken, "{}")).bytes, k200);
    EXPECT_TRUE(s.gravador->esperar_da_aba("aba-hook", 3891));
    for (auto n : numeros) EXPECT_TRUE(ponto_local::decidir(n, Json({{"behavior", "allow"}})));
    for (auto& c : segurados) EXPECT_NE(c->ler_ate_o_fim().bytes.find("\"allow\""), std::string::npos);
}

// As threads dos pedidos deste servidor só andam quando o teste deixa: as vezes de ativo ficam
// ocupadas por pedidos inteiros que ainda não rodaram. Só as `presas` primeiras threads esperam.
struct Portao {
    std::mutex trava;
    std::condition_variable sinal;
    int livres = 0;
    int presas = 0;

    void soltar(int n) {
        {
            std::lock_guard g(trava);
            livres += n;
        }
        sinal.notify_all();
    }
    ponto_local::IniciadorDeThread iniciador(int quantas) {
        presas = quantas;
        return [this](plataforma::GrupoDeThreads& grupo, std::function<void()> corpo) -> std::expected<void, std::string> {
            bool prende;
            {
                std::lock_guard g(trava);
                prende = presas > 0;
                if (prende) --presas;
            }
            return grupo.iniciar({}, 0, [this, prende, corpo = std::move(corpo)] {
                if (prende) {
                    std::unique_lock g(trava);
                    sinal.wait(g, [&] { return livres > 0; });
                    --livres;
                }
                corpo();
            });
        };
    }
    // Fim do teste, mesmo no meio: as presas andam, e o servidor pode juntá-las.
    struct AoSair {
        Portao& p;
        ~AoSair() { p.soltar(1 << 20); }
    };
};

// Cada aba tem só a sua parte das vezes: os pedidos que as ocupam todas vêm de várias abas.
std::uint32_t aba_ocupada(std::uint32_t primeira, std::size_t i) {
    return primeira + static_cast<std::uint32_t>(i / ponto_local::kAtivosPorAba);
}
std::size_t eventos_das_abas_ocupadas(Gravador& g, std::uint32_t primeira) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < ponto_local::kTetoDeAtivos; i += ponto_local::kAtivosPorAba)
        n += eventos_da_aba(g, "aba-hook", aba_ocupada(primeira, i));
    return n;
}

// Com todas as vezes de ativo ocupadas, o pedido seguinte espera na fila (sem resposta, nem 503) e
// é servido assim que uma vez se solta.
TEST(PontoLocal, AlemDasVezesOPedidoEsperaAVezEPassaQuandoUmaSolta) {
    Portao portao;  // declarado antes do servidor: as threads presas o usam até serem juntadas
    auto s = iniciar_servidor(kToken, ponto_local::PrazosDoReceptor{30s, 30s, 20s, 60s},
                              portao.iniciador(static_cast<int>(ponto_local::kTetoDeAtivos)));
    Portao::AoSair soltar_no_fim{portao};
    std::vector<std::unique_ptr<Cliente>> ocupados;
    for (std::size_t i = 0; i < ponto_local::kTetoDeAtivos; ++i) {
        ocupados.push_back(std::make_unique<Cliente>(s.porta));
        ASSERT_TRUE(ocupados.back()->enviar(pedido("POST", "/hook/" + std::to_string(aba_ocupada(3910, i)), kToken,
                                                   "{\"a\":1}")));
    }
    // Todas as vezes tomadas: as threads presas foram todas pedidas.
    ASSERT_TRUE(esperar_ate([&] {
        std::lock_guard g(portao.trava);
        return portao.presas == 0;
    }));
    Cliente ultimo(s.porta);
    ASSERT_TRUE(ultimo.enviar(pedido("POST", "/hook/3901", kToken, "{}")));
    auto antes = ultimo.ler_ate_o_fim(500ms);
    EXPECT_FALSE(antes.fechou);
    EXPECT_EQ(antes.bytes, "");
    EXPECT_FALSE(s.gravador->esperar_da_aba("aba-hook", 3901, 0ms));
    // Um ocupado anda: a vez dele vai para o que esperava.
    portao.soltar(1);
    auto depois = ultimo.ler_ate_o_fim();
    EXPECT_EQ(antes.bytes + depois.bytes, k200);
    EXPECT_TRUE(s.gravador->esperar_da_aba("aba-hook", 3901));
    EXPECT_EQ(eventos_das_abas_ocupadas(*s.gravador, 3910), 1u);
    portao.soltar(static_cast<int>(ocupados.size()));
    for (std::size_t i = 0; i < ocupados.size(); ++i) EXPECT_EQ(ocupados[i]->ler_ate_o_fim().bytes, k200) << i;
    EXPECT_TRUE(esperar_ate([&] { return eventos_das_abas_ocupadas(*s.gravador, 3910) == ocupados.size(); }));
}

// Com todas as vezes presas além do prazo, o pedido que espera a vez recebe o 503 com Retry-After e
// a linha no registro; os presos seguem e acabam respondidos, e o adiado passa quando tenta de novo.
TEST(PontoLocal, SemVezDentroDoPrazoOPedidoRecebe503ENadaAceitoSePerde) {
    Portao portao;
    auto s = iniciar_servidor(kToken, ponto_local::PrazosDoReceptor{1s, 30s, 20s, 60s},
                              portao.iniciador(static_cast<int>(ponto_local::kTetoDeAtivos)));
    Portao::AoSair soltar_no_fim{portao};
    std::vector<std::unique_ptr<Cliente>> ocupados;
    for (std::size_t i = 0; i < ponto_local::kTetoDeAtivos; ++i) {
        ocupados.push_back(std::make_unique<Cliente>(s.porta));
        ASSERT_TRUE(ocupados.back()->enviar(pedido("POST", "/hook/" + std::to_string(aba_ocupada(3960, i)), kToken,
                                                   "{\"a\":1}")));
    }
    ASSERT_TRUE(esperar_ate([&] {
        std::lock_guard g(portao.trava);
        return portao.presas == 0;
    }));
    Cliente ultimo(s.porta);
    ASSERT_TRUE(ultimo.enviar(pedido("POST", "/hook/3951", kToken, "{}")));
    EXPECT_EQ(ultimo.ler_ate_o_fim().bytes, k503);
    EXPECT_TRUE(esperar_que_registro(
        [&] { return contar_linhas_com("receptor: pedido adiado (503) em /hook/3951: sem vez a tempo") == 1; }));
    EXPECT_FALSE(s.gravador->esperar_da_aba("aba-hook", 3951, 0ms));
    // Os presos andam: todos respondidos.
    portao.soltar(static_cast<int>(ocupados.size()));
    for (std::size_t i = 0; i < ocupados.size(); ++i) EXPECT_EQ(ocupados[i]->ler_ate_o_fim().bytes, k200) << i;
    EXPECT_TRUE(esperar_ate([&] { return eventos_das_abas_ocupadas(*s.gravador, 3960) == ocupados.size(); }));
    // O adiado, de novo, passa.
    EXPECT_EQ(trocar(s.porta, pedido("POST", "/hook/3951", kToken, "{}")).bytes, k200);
    EXPECT_TRUE(s.gravador->esperar_da_aba("aba-hook", 3951));
}

// Uma aba só ocupa a sua parte das vezes de ativo: com a parte dela presa, o pedido seguinte dela
// espera a vez, e o de outra aba, que chegou depois, passa na frente; quando uma vez da aba se
// solta, o que esperava passa.
TEST(PontoLocal, UmaAbaSoOcupaASuaParteDasVezes) {
    Portao portao;
    auto s = iniciar_servidor(kToken, ponto_local::PrazosDoReceptor{30s, 30s, 20s, 60s},
                              portao.iniciador(static_cast<int>(ponto_local::kAtivosPorAba)));
    Portao::AoSair soltar_no_fim{portao};
    std::vector<std::unique_ptr<Cliente>> da_aba;
    for (std::size_t i = 0; i <= ponto_local::kAtivosPorAba; ++i) {
        da_aba.push_back(std::make_unique<Cliente>(s.porta));
        ASSERT_TRUE(da_aba.back()->enviar(pedido("POST", "/hook/4200", kToken, "{}")));
        // A parte da aba tomada: as threads presas foram todas pedidas.
        if (i + 1 == ponto_local::kAtivosPorAba) {
            ASSERT_TRUE(esperar_ate([&] {
                std::lock_guard g(portao.trava);
                return portao.presas == 0;
            }));
        }
    }
    auto& esperando = *da_aba.back();
    auto antes = esperando.ler_ate_o_fim(500ms);
    EXPECT_EQ(antes.bytes, "");
    EXPECT_FALSE(antes.fechou);
    // Outra aba: há vezes de sobra, e ela passa enquanto o da primeira ainda espera.
    EXPECT_EQ(trocar(s.porta, pedido("POST", "/hook/4201", kToken, "{}")).bytes, k200);
    EXPECT_TRUE(s.gravador->esperar_da_aba("aba-hook", 4201));
    EXPECT_EQ(trocar(s.porta, pedido("POST", "/status/4201", kToken, "{}")).bytes, k200);
    EXPECT_FALSE(esperando.tem_resposta());
    EXPECT_EQ(eventos_da_aba(*s.gravador, "aba-hook", 4200), 0u);
    // Uma vez da aba se solta: a dela passa.
    portao.soltar(1);
    EXPECT_EQ(antes.bytes + esperando.ler_ate_o_fim().bytes, k200);
    portao.soltar(static_cast<int>(da_aba.size()));
    for (std::size_t i = 0; i + 1 < da_aba.size(); ++i) EXPECT_EQ(da_aba[i]->ler_ate_o_fim().bytes, k200) << i;
    EXPECT_TRUE(esperar_ate([&] { return eventos_da_aba(*s.gravador, "aba-hook", 4200) == da_aba.size(); }));
}

// ---------- quem manda a conta-gotas e quem desiste do pedido ----------

namespace {

// Conexões com o token que declaram um corpo de `tamanho` bytes (60.000, ou 64 MiB) e mandam
// `pedaco` bytes de cada vez (um, ou 64 KiB), em todas a cada `passo`, numa thread própria, até o
// fim do objeto.
class ContaGotas {
public:
    ContaGotas(std::uint16_t porta, std::size_t quantas, std::uint32_t aba, std::chrono::milliseconds passo,
               std::uint64_t tamanho = 60000, std::size_t pedaco = 1) {
        for (std::size_t i = 0; i < quantas; ++i) {
            clientes_.push_back(std::make_unique<Cliente>(porta));
            EXPECT_TRUE(clientes_.back()->enviar("POST /hook/" + std::to_string(aba) +
                                                 " HTTP/1.1\r\nAuthorization: Bearer " + kToken +
                                                 "\r\nContent-Length: " + std::to_string(tamanho) + "\r\n\r\n{"));
        }
        t_ = std::thread([this, passo, pedaco] {
            const std::string gota(pedaco, '1');
            std::unique_lock g(trava_);
            while (!parar_) {
                for (auto& c : clientes_) (void)c->enviar(gota);
                sinal_.wait_for(g, passo, [&] { return parar_; });
            }
        });
    }
    ~ContaGotas() {
        {
            std::lock_guard g(trava_);
            parar_ = true;
        }
        sinal_.notify_all();
        t_.join();
    }
    // Nenhum recebeu nada nem foi fechado ainda.
    bool todos_abertos() {
        std::lock_guard g(trava_);
        for (auto& c : clientes_)
            if (c->tem_resposta()) return false;
        return true;
    }
    std::vector<std::unique_ptr<Cliente>>& clientes() { return clientes_; }

private:
    std::vector<std::unique_ptr<Cliente>> clientes_;
    std::mutex trava_;
    std::condition_variable sinal_;
    bool parar_ = false;
    std::thread t_;
};

}  // namespace

// Com o token, 32 corpos a conta-gotas (e mais alguns) não ocupam as vezes dos pedidos: um hook de
// verdade mandado enquanto eles seguem abertos é respondido 200 e vira evento.
TEST(PontoLocal, CorposAContaGotasComTokenNaoTrancamOsHooks) {
    auto s = iniciar_servidor(kToken, ponto_local::PrazosDoReceptor{120s, 30s, 20s, 60s});
    ContaGotas gotas(s.porta, ponto_local::kTetoDeAtivos + 8, 4000, 200ms);
    for (std::uint32_t aba = 4001; aba <= 4003; ++aba) {
        EXPECT_EQ(trocar(s.porta, pedido("POST", "/hook/" + std::to_string(aba), kToken,
                                         R"({"hook_event_name":"PreToolUse","tool_name":"Bash"})"))
                      .bytes,
                  k200)
            << aba;
        EXPECT_TRUE(s.gravador->esperar_da_aba("aba-hook", aba)) << aba;
        EXPECT_EQ(trocar(s.porta, pedido("POST", "/status/" + std::to_string(aba), kToken, "{}")).bytes, k200) << aba;
    }
    // Tudo isso durante o ataque: os conta-gotas ainda estão abertos, sem resposta.
    EXPECT_TRUE(gotas.todos_abertos());
    EXPECT_EQ(eventos_da_aba(*s.gravador, "aba-hook", 4000), 0u);
}

// Quatro conexões com o token declaram 64 MiB e mandam 64 KiB a cada 2 s: o orçamento conta o que
// chegou delas, não os 256 MiB declarados, então um hook de 3 MiB (um PostToolUse com uma saída
// grande) mandado enquanto elas seguem abertas é lido, respondido 200 e vira evento.
TEST(PontoLocal, HookGrandePassaComQuatroCorposDe64MiBAContaGotas) {
    auto s = iniciar_servidor(kToken, ponto_local::PrazosDoReceptor{120s, 30s, 20s, 60s});
    constexpr std::uint64_t kCorpo = ponto_local::kTetoDoCorpo;
    ContaGotas gotas(s.porta, ponto_local::kOrcamentoDosCorpos / kCorpo, 4020, 2s, kCorpo, 64u << 10);
    // As cabeças dos quatro chegaram ao laço antes desta (conexões aceitas e lidas em ordem).
    EXPECT_EQ(trocar(s.porta, pedido("POST", "/status/4021", kToken, "{}")).bytes, k200);
    const std::string letras(65536, 'a');
    for (std::uint32_t aba = 4022; aba <= 4023; ++aba) {
        Cliente c(s.porta);
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(enviar_corpo_grande(c, "/hook/" + std::to_string(aba), kToken, 3u << 20,
                                        R"({"hook_event_name":"PostToolUse","tool_name":"Bash","tool_response":")",
                                        letras, "\"}"));
        EXPECT_EQ(c.ler_ate_o_fim().bytes, k200) << aba;
        RecordProperty("ms_do_hook_" + std::to_string(aba),
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - t0)
                                          .count()));
        auto ev = s.gravador->esperar_da_aba("aba-hook", aba);
        ASSERT_TRUE(ev) << aba;
        EXPECT_EQ(ler_json(ev->json).value()["corpo"]["hook_event_name"], "PostToolUse");
    }
    // Tudo isso durante o ataque: os conta-gotas seguem abertos, sem resposta.
    EXPECT_TRUE(gotas.todos_abertos());
    EXPECT_EQ(eventos_da_aba(*s.gravador, "aba-hook", 4020), 0u);
}

// O prazo vale para o pedido inteiro, cabeça e corpo, e anda com os bytes que chegam: quem manda a
// conta-gotas (cada pedaço bem dentro do prazo) perde a conexão sem resposta nem evento, com uma
// linha no registro. Quem declara 64 MiB perde logo que cai abaixo do piso, não depois do tempo que
// os 64 MiB dariam (64 s).
TEST(PontoLocal, CorpoAContaGotasPerdeAConexaoNoPrazoDoPedidoInteiro) {
    struct Caso {
        std::uint32_t aba;
        std::chrono::milliseconds passo;
        std::uint64_t tamanho;
        std::size_t pedaco;
    };
    for (const Caso& caso : {Caso{4010, 100ms, 60000, 1}, Caso{4012, 2s, ponto_local::kTetoDoCorpo, 64u << 10}}) {
        // Um servidor por caso: as linhas de um não calam as do outro (uma por segundo).
        auto s = iniciar_servidor(kToken, ponto_local::PrazosDoReceptor{1s, 30s, 20s, 60s});
        ContaGotas gotas(s.porta, 4, caso.aba, caso.passo, caso.tamanho, caso.pedaco);
        for (auto& c : gotas.clientes()) {
            auto r = c->ler_ate_o_fim(30s);
            EXPECT_TRUE(r.fechou) << caso.aba;
            EXPECT_EQ(r.bytes, "") << caso.aba;
        }
        const std::string linha = "receptor: pedido fechado sem o corpo inteiro no prazo em /hook/" +
                                  std::to_string(caso.aba) + ": ";
        EXPECT_TRUE(esperar_que_registro([&] { return contar_linhas_com(linha) >= 1; })) << caso.aba;
        EXPECT_EQ(eventos_da_aba(*s.gravador, "aba-hook", caso.aba), 0u);
        // Um pedido inteiro, mandado de uma vez, segue passando.
        EXPECT_EQ(trocar(s.porta, pedido("POST", "/hook/" + std::to_string(caso.aba + 1), kToken, "{}")).bytes, k200);
        EXPECT_TRUE(s.gravador->esperar_da_aba("aba-hook", caso.aba + 1));
    }
}

// 520 pedidos de permissão numa aba, cada conexão fechada logo depois do envio: cada um que foi
// segurado é solto assim que o laço vê o cliente desligado ("aba-pedido-fim" para todos os
// segurados, sem esperar decisão nem prazo; os que chegaram com a parte da aba cheia foram recusados
// sem chegar à página), as threads voltam, e os hooks das outras abas seguem respondidos 200. Um
// pedido cujo cliente continua esperando fica segurado até a decisão.
TEST(PedidoDePermissao, ClienteQueDesligaSoltaOPedidoNaHora) {
    auto s = iniciar_servidor(kToken, ponto_local::PrazosDoReceptor{30s, 30s, 20s, 600s});
    Cliente vivo(s.porta);
    ASSERT_TRUE(vivo.enviar(pedido("POST", "/hook/4101", kToken,
                                   R"({"hook_event_name":"PermissionRequest","tool_name":"Bash"})")));
    auto ev = s.gravador->esperar_da_aba("aba-hook", 4101);
    ASSERT_TRUE(ev);
    const auto numero_vivo = ler_json(ev->json).value()["corpo"]["uvo_pedido"].get<std::uint64_t>();

    constexpr std::size_t kAbandonados = 520;
    const std::string abandonado =
        pedido("POST", "/hook/4100", kToken,
               R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"ls"}})");
    for (std::size_t i = 0; i < kAbandonados; ++i) {
        Cliente c(s.porta);
        ASSERT_TRUE(c.conectado()) << i;
        ASSERT_TRUE(c.enviar(abandonado)) << i;
    }  // cada um fecha aqui
    // Hooks de outras abas, durante e depois.
    for (std::uint32_t aba = 4102; aba <= 4104; ++aba) {
        EXPECT_EQ(trocar(s.porta, pedido("POST", "/hook/" + std::to_string(aba), kToken, "{}")).bytes, k200) << aba;
        EXPECT_TRUE(s.gravador->esperar_da_aba("aba-hook", aba)) << aba;
    }
    // Os 520 passaram todos: o último, da mesma conexão que os outros usaram, já foi visto (segurado e
    // solto, ou recusado) quando o hook seguinte da mesma aba, sem pedido, chega.
    EXPECT_EQ(trocar_ate_passar(s.porta, pedido("POST", "/hook/4100", kToken, R"({"hook_event_name":"Stop"})")), k200);
    EXPECT_TRUE(esperar_ate([&] {
        const auto soltos = eventos_da_aba(*s.gravador, "aba-pedido-fim", 4100);
        return soltos >= ponto_local::kSeguradosPorAba && soltos + 1 == eventos_da_aba(*s.gravador, "aba-hook", 4100);
    })) << eventos_da_aba(*s.gravador, "aba-pedido-fim", 4100) << " de " << eventos_da_aba(*s.gravador, "aba-hook", 4100);
    EXPECT_LE(eventos_da_aba(*s.gravador, "aba-hook", 4100), kAbandonados + 1);
    EXPECT_EQ(trocar(s.porta, pedido("POST", "/hook/4105", kToken, "{}")).bytes, k200);
    EXPECT_TRUE(s.gravador->esperar_da_aba("aba-hook", 4105));

    // O que continua esperando não foi solto: a decisão chega a ele.
    EXPECT_EQ(eventos_da_aba(*s.gravador, "aba-pedido-fim", 4101), 0u);
    EXPECT_FALSE(vivo.tem_resposta());
    EXPECT_TRUE(ponto_local::decidir(numero_vivo, Json({{"behavior", "allow"}})));
    EXPECT_NE(vivo.ler_ate_o_fim().bytes.find("\"allow\""), std::string::npos);
    EXPECT_TRUE(s.gravador->esperar_da_aba("aba-pedido-fim", 4101));
}

// 520 pedidos de permissão numa aba, todos esperando a resposta (como o claude): a aba segura só a
// parte dela, e os outros recebem 503 na hora, com a linha no registro. Enquanto os segurados seguem
// presos, os hooks e as linhas de status de outra aba são respondidos 200 e o pedido de permissão de
// outra aba é segurado; o processo não junta uma thread por pedido. Cada decisão chega ao seu pedido.
TEST(PedidoDePermissao, QuinhentosSeguradosNumaAbaNaoCalamAsOutras) {
    auto s = iniciar_servidor(kToken, ponto_local::PrazosDoReceptor{30s, 30s, 20s, 600s});
    const std::size_t threads_antes = threads_deste_processo();
    constexpr std::size_t kPedidos = 520;
    const std::string permissao =
        pedido("POST", "/hook/4300", kToken,
               R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"ls"}})");
    std::vector<std::unique_ptr<Cliente>> cs;
    for (std::size_t i = 0; i < kPedidos; ++i) {
        cs.push_back(std::make_unique<Cliente>(s.porta));
        ASSERT_TRUE(cs.back()->conectado()) << i;
        ASSERT_TRUE(cs.back()->enviar(permissao)) << i;
    }
    // Outra aba, com os da primeira ainda chegando ou presos: tudo passa.
    for (std::uint32_t aba = 4301; aba <= 4303; ++aba) {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(trocar(s.porta, pedido("POST", "/hook/" + std::to_string(aba), kToken,
                                         R"({"hook_event_name":"PreToolUse","tool_name":"Bash"})"))
                      .bytes,
                  k200)
            << aba;
        RecordProperty("ms_do_hook_" + std::to_string(aba),
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - t0)
                                          .count()));
        EXPECT_TRUE(s.gravador->esperar_da_aba("aba-hook", aba)) << aba;
        EXPECT_EQ(trocar(s.porta, pedido("POST", "/status/" + std::to_string(aba), kToken, "{}")).bytes, k200) << aba;
    }
    Cliente outra(s.porta);
    ASSERT_TRUE(outra.enviar(pedido("POST", "/hook/4304", kToken, R"({"hook_event_name":"PermissionRequest"})")));
    auto ev_outra = s.gravador->esperar_da_aba("aba-hook", 4304);
    ASSERT_TRUE(ev_outra);
    // Da primeira aba, exatamente a parte dela segurada (chegou à página); os outros, 503.
    const std::size_t recusados = kPedidos - ponto_local::kSeguradosPorAba;
    auto com_resposta = [&] {
        return static_cast<std::size_t>(std::count_if(cs.begin(), cs.end(), [](auto& c) { return c->tem_resposta(); }));
    };
    ASSERT_TRUE(esperar_ate([&] {
        return com_resposta() == recusados &&
               eventos_da_aba(*s.gravador, "aba-hook", 4300) == ponto_local::kSeguradosPorAba;
    })) << com_resposta() << " respondidos, " << eventos_da_aba(*s.gravador, "aba-hook", 4300) << " segurados";
    EXPECT_LT(threads_deste_processo(), threads_antes + ponto_local::kSeguradosPorAba + ponto_local::kTetoDeAtivos +
                                            ponto_local::kTetoDeOciosas + 16);
    std::vector<Cliente*> presos;
    for (auto& c : cs) {
        if (!c->tem_resposta()) {
            presos.push_back(c.get());
            continue;
        }
        EXPECT_EQ(c->ler_ate_o_fim().bytes, k503);
    }
    // A linha da recusa (uma por segundo: numa máquina cheia, a primeira pode ser a da fila da aba).
    EXPECT_TRUE(esperar_que_registro([&] {
        return contar_linhas_com("receptor: pedido adiado (503) em /hook/4300: a aba já ") >= 1;
    }));
    EXPECT_EQ(eventos_da_aba(*s.gravador, "aba-pedido-fim", 4300), 0u);
    // Cada decisão chega ao seu pedido, na ordem das conexões ou não.
    std::size_t decididos = 0;
    for (const auto& e : s.gravador->todos()) {
        auto v = ler_json(e.json);
        if (e.nome != "aba-hook" || !v || (*v)["id"] != 4300) continue;
        EXPECT_TRUE(ponto_local::decidir((*v)["corpo"]["uvo_pedido"].get<std::uint64_t>(),
                                         Json({{"behavior", "deny"}})));
        ++decididos;
    }
    EXPECT_EQ(decididos, ponto_local::kSeguradosPorAba);
    for (auto* c : presos) EXPECT_NE(c->ler_ate_o_fim().bytes.find("\"deny\""), std::string::npos);
    EXPECT_TRUE(ponto_local::decidir(ler_json(ev_outra->json).value()["corpo"]["uvo_pedido"].get<std::uint64_t>(),
                                     Json({{"behavior", "allow"}})));
    EXPECT_NE(outra.ler_ate_o_fim().bytes.find("\"allow\""), std::string::npos);
    // Soltos os segurados, a aba volta a ter a parte dela.
    Cliente de_novo(s.porta);
    ASSERT_TRUE(de_novo.enviar(permissao));
    EXPECT_TRUE(esperar_ate([&] { return eventos_da_aba(*s.gravador, "aba-hook", 4300) == ponto_local::kSeguradosPorAba + 1; }));
    EXPECT_FALSE(de_novo.tem_resposta());
}
