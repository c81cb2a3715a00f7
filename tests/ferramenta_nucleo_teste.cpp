// Funções da ferramenta de console: números, cliente do ponto local, primeiro JSON, status,
// contexto, opções do agendar e os diagnósticos de terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "apoio/gravador_http.hpp"
#include "bin/uvo-p3-ferramenta/nucleo/agendar.hpp"
#include "bin/uvo-p3-ferramenta/nucleo/cliente.hpp"
#include "bin/uvo-p3-ferramenta/nucleo/contexto.hpp"
#include "bin/uvo-p3-ferramenta/nucleo/diagnostico.hpp"
#include "bin/uvo-p3-ferramenta/nucleo/entrada.hpp"
#include "bin/uvo-p3-ferramenta/nucleo/numeros.hpp"
#include "bin/uvo-p3-ferramenta/nucleo/registro.hpp"
#include "bin/uvo-p3-ferramenta/nucleo/status.hpp"
#include "comum/json.hpp"

using namespace uvo::ferramenta;
using uvo::Json;
using uvo::teste::GravadorHttp;
using namespace std::chrono_literals;

namespace {
const std::string M = "\xE2\x80\xA6";
}

TEST(Numeros, RegraDosDecimais) {
    struct Caso {
        std::string texto;
        std::uint64_t maximo;
        std::optional<std::uint64_t> esperado;
    };
    std::vector<Caso> casos = {
        {"80", 65535, 80},      {"+80", 65535, 80},     {" 80", 65535, std::nullopt},
        {"70000", 65535, std::nullopt}, {"65535", 65535, 65535}, {"", 65535, std::nullopt},
        {"+", 65535, std::nullopt},     {"-", 65535, std::nullopt}, {"-5", 65535, std::nullopt},
        {"++1", 65535, std::nullopt},   {"1a", 65535, std::nullopt}, {"4294967295", 4294967295u, 4294967295u},
        {"4294967296", 4294967295u, std::nullopt},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX}, {"18446744073709551616", UINT64_MAX, std::nullopt},
        {"0007", 65535, 7},
    };
    for (const auto& c : casos) EXPECT_EQ(ler_decimal(c.texto, c.maximo), c.esperado) << "[" << c.texto << "]";
}

TEST(Numeros, PortaEAbaENumeroDoAmbiente) {
    auto pa = [](std::vector<std::string> a) { return porta_e_aba(a); };
    EXPECT_EQ(pa({"f", "statusline"}).porta, 0);
    EXPECT_EQ(pa({"f", "statusline"}).aba, 0u);
    EXPECT_EQ(pa({"f", "statusline", "70000", "3"}).porta, 0);
    EXPECT_EQ(pa({"f", "statusline", "70000", "3"}).aba, 3u);
    EXPECT_EQ(pa({"f", "statusline", "+80", "3"}).porta, 80);
    EXPECT_EQ(pa({"f", "statusline", " 80", "3"}).porta, 0);

    struct Caso {
        std::optional<std::string> valor;
        std::optional<std::uint32_t> esperado;
    };
    for (const auto& c : {Caso{" 7 ", 7u}, Caso{"\t7\n", 7u}, Caso{"", std::nullopt}, Caso{"7a", std::nullopt},
                          Caso{"-7", std::nullopt}, Caso{"4294967296", std::nullopt}, Caso{std::nullopt, std::nullopt},
                          Caso{"\xff", std::nullopt}}) {
        std::map<std::string, std::string, std::less<>> m;
        if (c.valor) m["UVO_ABA"] = *c.valor;
        EXPECT_EQ(ler_numero_do_ambiente("UVO_ABA", uvo::Ambiente::de_mapa(m)), c.esperado) << c.valor.value_or("(sem)");
    }
}

TEST(Cliente, CabecaDoPedidoByteAByte) {
    EXPECT_EQ(cabeca_do_pedido("/agendar/7", " tok ", 12),
              "POST /agendar/7 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer  tok \r\n"
              "Content-Type: application/json\r\nContent-Length: 12\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(cabeca_do_pedido("/status/0", "", 0),
              "POST /status/0 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer \r\n"
              "Content-Type: application/json\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    auto p = achar_fim_do_cabecalho("a\r\nb\r\n\r\ncorpo\r\n\r\nx");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->first, "a\r\nb");
    EXPECT_EQ(p->second, "corpo\r\n\r\nx");
    EXPECT_FALSE(achar_fim_do_cabecalho("sem linha em branco\r\n"));
}

TEST(Cliente, RespostasDoClienteLocal) {
    struct Caso {
        std::string resposta;
        bool ok;
        std::string esperado;  // JSON compacto ou a mensagem de erro
    };
    std::vector<Caso> casos = {
        {GravadorHttp::resposta_json("{}"), true, "{}"},
        {GravadorHttp::resposta_json(" {\"ok\":true} "), true, "{\"ok\":true}"},
        {"HTTP/1.1 2000 X\r\n\r\n[1]", true, "[1]"},
        {"HTTP/1.1 200 OK\r\n\r\n\"\xff\"", true, "\"\xEF\xBF\xBD\""},
        {"HTTP/1.0 200 OK\r\n\r\n{}", false, "HTTP/1.0 200 OK"},
        {"HTTP/1.1 201 Created\r\nX: y\r\n\r\n{}", false, "HTTP/1.1 201 Created"},
        {GravadorHttp::resposta_json("{}", "401 Unauthorized"), false, "HTTP/1.1 401 Unauthorized"},
        {"\r\n\r\n{}", false, "resposta estranha"},
        {"\r\nX\r\n\r\n{}", false, ""},
        {"HTTP/1.1 200 OK\r\n", false, "resposta sem corpo"},
        {"", false, "resposta sem corpo"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.resposta);
        GravadorHttp srv(c.resposta);
        auto r = cliente_local(srv.porta(), "/agendar/1", "{}");
        ASSERT_EQ(r.has_value(), c.ok) << (r ? uvo::escrever_compacto(*r) : r.error().mensagem);
        if (c.ok) {
            EXPECT_EQ(uvo::escrever_compacto(*r), c.esperado);
        } else {
            EXPECT_EQ(r.error().mensagem, c.esperado);
            EXPECT_FALSE(r.error().prazo_esgotado);
        }
    }
    // Corpo que não é JSON: a mensagem do leitor.
    GravadorHttp vazio("HTTP/1.1 200 OK\r\n\r\n");
    auto r = cliente_local(vazio.porta(), "/x", "");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().mensagem.find("line 1"), std::string::npos) << r.error().mensagem;
}

TEST(Cliente, RespostaAteOTetoELeituraQueParaNele) {
    // Exatamente o teto é lido; um byte a mais, não.
    const std::string cabeca = "HTTP/1.1 200 OK\r\n\r\n";
    for (std::size_t total : {kTetoDaResposta, kTetoDaResposta + 1}) {
        std::string texto(total - cabeca.size() - 2, 'a');
        GravadorHttp srv(cabeca + "\"" + texto + "\"");
        auto r = cliente_local(srv.porta(), "/agendar/1", "{}");
        if (total == kTetoDaResposta) {
            ASSERT_TRUE(r) << r.error().mensagem;
            EXPECT_EQ(r->get_ref<const std::string&>().size(), texto.size());
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().mensagem, "a resposta passou de 4 MiB");
        }
    }
    // Uma resposta sem fim: a leitura para no teto, sem esperar o resto.
    GravadorHttp inundando("HTTP/1.1 200 OK\r\n\r\n", GravadorHttp::Modo::inundar);
    auto r = cliente_local(inundando.porta(), "/agendar/1", "{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensagem, "a resposta passou de 4 MiB");
    EXPECT_FALSE(r.error().prazo_esgotado);
}

TEST(Cliente, PrazosETokenDoAmbiente) {
    ::setenv("UVO_TOKEN", " segredo-de-teste ", 1);
    {
        GravadorHttp srv;
        auto r = cliente_local(srv.porta(), "/agendar/9", "{\"acao\":\"listar\"}");
        ASSERT_TRUE(r);
        auto pedidos = srv.esperar_pedidos(1);
        ASSERT_EQ(pedidos.size(), 1u);
        EXPECT_EQ(pedidos[0], cabeca_do_pedido("/agendar/9", " segredo-de-teste ", 17) + "{\"acao\":\"listar\"}");
    }
    ::unsetenv("UVO_TOKEN");
    // Responde e não fecha: o cliente que espera o fim cai no prazo de leitura (aqui curto).
    PrazosDoCliente curtos{500ms, 500ms, 300ms};
    {
        GravadorHttp srv(GravadorHttp::resposta_json("{}"), GravadorHttp::Modo::responder_e_segurar);
        auto r = cliente_local(srv.porta(), "/agendar/1", "{}", curtos);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().mensagem.find("(os error 11)"), std::string::npos) << r.error().mensagem;
        EXPECT_TRUE(r.error().prazo_esgotado);
        // O post rápido faz uma leitura só e sai com sucesso.
        EXPECT_TRUE(postar_rapido(srv.porta(), "/status/1", "{}", curtos));
    }
    {
        GravadorHttp srv(GravadorHttp::resposta_json("{}"), GravadorHttp::Modo::calar);
        EXPECT_TRUE(postar_rapido(srv.porta(), "/status/1", "{}", curtos));
        EXPECT_EQ(srv.esperar_pedidos(1)[0], cabeca_do_pedido("/status/1", "", 2) + "{}");
    }
}

TEST(Cliente, PortaZeroEPortaFechada) {
    EXPECT_TRUE(postar_rapido(0, "/status/1", "{}"));
    // Uma porta que acabou de ser liberada: ninguém escuta.
    std::uint16_t fechada;
    {
        GravadorHttp srv;
        fechada = srv.porta();
    }
    auto r = postar_rapido(fechada, "/status/1", "{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tipo, "conexao_recusada");
    EXPECT_EQ(r.error().codigo, 111);
    auto texto = descrever_resultado(r);
    EXPECT_NE(texto.find("conexao_recusada"), std::string::npos);
    EXPECT_NE(texto.find("111"), std::string::npos);
    EXPECT_EQ(descrever_resultado({}), "ok");
    auto c = cliente_local(fechada, "/agendar/1", "{}");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().mensagem, "conexão recusada (os error 111)");
    EXPECT_FALSE(c.error().prazo_esgotado);
    ASSERT_FALSE(cliente_local(0, "/agendar/1", "{}"));
}

TEST(PrimeiroJson, SoOPrimeiroValorEoQueNaoEJson) {
    struct Caso {
        std::string entrada;
        std::optional<std::string> esperado;
    };
    std::string fundo(200, '[');
    std::vector<Caso> casos = {
        {"{\"b\":1,\"a\":[1,2.5,\"x\"]}", "{\"a\":[1,2.5,\"x\"],\"b\":1}"},
        {"  \n{\"a\":1} {\"b\":2}", "{\"a\":1}"},
        {"{\"a\":1}lixo", "{\"a\":1}"},
        {"null", "null"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"não é json", std::nullopt},
        {"\xEF\xBB\xBF{}", std::nullopt},
        {"{\"a\":1,\"a\":2}", std::nullopt},
        {"{\"a\":\"\xff\"}", std::nullopt},
        {fundo, std::nullopt},
        {"42", "42"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.entrada);
        auto v = primeiro_json_do_texto(c.entrada);
        ASSERT_EQ(v.has_value(), c.esperado.has_value());
        if (v) {
            EXPECT_EQ(uvo::escrever_compacto(*v), *c.esperado);
        }
    }
}

TEST(Status, TextoEArredondamento) {
    EXPECT_EQ(porcentagem_inteira(42.5), "42");
    EXPECT_EQ(porcentagem_inteira(43.5), "44");
    EXPECT_EQ(porcentagem_inteira(99.6), "100");
    EXPECT_EQ(porcentagem_inteira(7), "7");
    EXPECT_EQ(porcentagem_inteira(-3.2), "-3");
    EXPECT_EQ(porcentagem_inteira(0.5), "0");
    // O arredondamento à mão igual ao nearbyint da libm escrito com "%.0f", em toda faixa: empates,
    // -0, quase-meios, a borda de 2^52 (daí para cima o valor já é inteiro) e valores enormes.
    auto referencia = [](double p) {
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.0f", std::nearbyint(p));
        return std::string(buf);
    };
    std::vector<double> valores = {0.0, -0.0, 0.3, -0.3, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994,
                                   -0.49999999999999994, 100.5, 101.5, 1e15 + 0.5, 4503599627370495.5,
                                   -4503599627370495.5, 4503599627370496.0, 9007199254740993.0, 1e19, -1e20,
                                   1.8446744073709552e19, 1e300, -1e300, 5e-324, -5e-324};
    std::mt19937_64 gerador(37);
    std::uniform_real_distribution<double> faixa(-300.0, 300.0);
    for (int i = 0; i < 20000; ++i) {
        double v = faixa(gerador);
        valores.push_back(v);
        valores.push_back(std::round(v * 2) / 2);  // empates exatos
    }
    for (double v : valores) EXPECT_EQ(porcentagem_inteira(v), referencia(v)) << v;
    struct Caso {
        std::string json, esperado;
    };
    for (const auto& c : std::vector<Caso>{
             {R"({"model":{"display_name":"Opus"},"context_window":{"used_percentage":42.5}})", "Opus · contexto 42%"},
             {R"({"context_window":{"used_percentage":7}})", " · contexto 7%"},
             {R"({"model":{"display_name":"Opus"}})", "Opus"},
             {R"({})", ""},
             {R"({"model":{"display_name":5},"context_window":{"used_percentage":"9"}})", ""},
             {R"([1])", ""},
             {R"(null)", ""},
         }) {
        EXPECT_EQ(texto_do_status(Json::parse(c.json)), c.esperado) << c.json;
    }
}

TEST(Contexto, SlugDoRemoto) {
    struct Caso {
        std::string remoto, slug;
    };
    for (const auto& c : std::vector<Caso>{
             {"https://github.com/dono/repo.git", "repo"},
             {"git@github.com:dono/repo.git", "repo"},
             {"https://eu@github.com/dono/repo.git/", "repo"},
             {"ssh://git@host:22/dono/repo.git", "repo"},
             {"https://h/dono/repo.git.git", "repo"},
             {"https://h/dono/repo/.git", ""},
             {"C:\\repos\\proj.git", "\\repos\\proj"},
             {"host:", ""},
             {"repo", "repo"},
             {"https://h/dono/repo///", "repo"},
         }) {
        EXPECT_EQ(slug_do_remoto(c.remoto), c.slug) << c.remoto;
    }
}

TEST(Contexto, SlugSeguroNaoLevaSegredo) {
    std::string tok = std::string("gh") + "p_" + std::string(36, 'Q');
    struct Caso {
        std::string remoto, slug;
    };
    for (const auto& c : std::vector<Caso>{
             {"https://github.com/dono/repo.git", "repo"},
             {"https://h/dono/repo.git?chave=" + tok, "repo"},
             {"https://h/dono/repo.git#" + tok, "repo"},
             {"https://u:senha123@host", "host"},
             {"https://u:senha123@host:8443", "8443"},
             {"https://h/dono/" + tok, ""},
             {"https://h/dono/" + tok + ".git/", ""},
             {"git@github.com:dono/repo.git", "repo"},
             {"ssh://git@host:22/dono/repo.git", "repo"},
         }) {
        EXPECT_EQ(slug_seguro_do_remoto(c.remoto), c.slug) << c.remoto;
    }
}

TEST(Contexto, RemotoParaMostrar) {
    std::string tok = std::string("gh") + "p_" + std::string(36, 'Q');
    struct Caso {
        std::string remoto, mostrado;
    };
    for (const auto& c : std::vector<Caso>{
             {"https://github.com/dono/repo.git", "https://github.com/dono/repo.git"},
             {"git@github.com:dono/repo.git", "git@github.com:dono/repo.git"},
             {"https://eu:senha@github.com/dono/repo.git/", "https://github.com/dono/repo.git/"},
             {"https://a@b@host/x", "https://host/x"},
             {"ssh://git@host:22/dono/repo.git", "ssh://host:22/dono/repo.git"},
             {"https://h/dono/repo.git.git", "https://h/dono/repo.git.git"},
             {"https://h/r?a=1&x", "https://h/r?a=" + M + "&x"},
             {"https://h/r?x=", "https://h/r?x=" + M},
             {"https://h/r?", "https://h/r?"},
             {"https://h/" + tok + "//repo", "https://h/" + M + "//repo"},
             {"https://x-access-token:" + tok + "@github.com/dono/repo.git", "https://github.com/dono/repo.git"},
             {tok + "@github.com:dono/repo.git", M + "@github.com:dono/repo.git"},
             {"C:\\repos\\proj.git", "C:\\repos\\proj.git"},
         }) {
        EXPECT_EQ(remoto_para_mostrar(c.remoto), c.mostrado) << c.remoto;
    }
}

TEST(Contexto, SlugDaPastaECitacao) {
    struct Caso {
        std::string pasta, slug;
    };
    for (const auto& c : std::vector<Caso>{{"/home/eu/proj/", "proj"},
                                           {"/home/eu/proj/.", "proj"},
                                           {".", ""},
                                           {"", ""},
                                           {"/", ""},
                                           {"/a/..", ""},
                                           {"rel/x", "x"},
                                           {"/a/./b//", "b"}}) {
        EXPECT_EQ(slug_da_pasta(c.pasta), c.slug) << c.pasta;
    }
    EXPECT_EQ(citar_para_shell("/opt/uvo/uvo-p3-ferramenta"), "'/opt/uvo/uvo-p3-ferramenta'");
    EXPECT_EQ(citar_para_shell("/a b/it's $HOME"), "'/a b/it'\\''s $HOME'");
    EXPECT_FALSE(citar_para_shell("/a\nb"));
    EXPECT_FALSE(citar_para_shell("/a\x7f"));
    EXPECT_FALSE(citar_para_shell("/a\xff"));
    EXPECT_FALSE(citar_para_shell(""));
    EXPECT_EQ(texto_das_rotinas(std::nullopt), "");
    auto rotinas = texto_das_rotinas("'/x/f'");
    EXPECT_TRUE(rotinas.starts_with("\n\nRotinas agendadas:"));
    EXPECT_NE(rotinas.find("`'/x/f' agendar --quando \"diario 08:57\" --ate AAAA-MM-DD"), std::string::npos);
}

TEST(Contexto, SaidaEmUmaLinhaComAsChavesEmOrdem) {
    auto s = saida_do_contexto(texto_do_contexto("repo", origem_da_pasta(), "\n\nX"));
    EXPECT_TRUE(s.starts_with("{\"hookSpecificOutput\":{\"additionalContext\":\"Contexto entregue pelo UVO"));
    EXPECT_TRUE(s.ends_with("\\n\\nX\",\"hookEventName\":\"SessionStart\"}}\n"));
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 1);
}

TEST(Agendar, OpcoesViramOPedido) {
    struct Caso {
        std::vector<std::string> args;
        std::optional<std::string> entrada;
        std::string esperado;  // corpo compacto, ou "erro:<mensagem>"
    };
    std::vector<Caso> casos = {
        {{"--quando", "diario 08:57", "--ate", "2026-12-31", "--pedido", "conferir"}, std::nullopt,
         R"({"acao":"criar","ate":"2026-12-31","pedido":"conferir","quando":"diario 08:57"})"},
        {{"--listar"}, std::nullopt, R"({"acao":"listar"})"},
        {{"--cancelar", "r3"}, std::nullopt, R"({"acao":"cancelar","rotina":"r3"})"},
        {{"--cancelar", "r3", "--listar"}, std::nullopt, R"({"acao":"listar","rotina":"r3"})"},
        {{"--listar", "--cancelar", "r3"}, std::nullopt, R"({"acao":"cancelar","rotina":"r3"})"},
        {{"--quando", "x", "--até", "2026-01-01", "--vezes", "+7", "--pedido", "p"}, std::nullopt,
         R"({"acao":"criar","ate":"2026-01-01","pedido":"p","quando":"x","vezes":7})"},
        {{"--quando", "x", "--vezes", "0", "--pedido", " p "}, std::nullopt,
         R"({"acao":"criar","pedido":"p","quando":"x","vezes":0})"},
        {{"--quando", "--listar", "--pedido", "p"}, std::nullopt, R"({"acao":"criar","pedido":"p","quando":"--listar"})"},
        {{"--quando", "a", "--quando", "b", "--pedido", "p"}, std::nullopt, R"({"acao":"criar","pedido":"p","quando":"b"})"},
        {{"--quando", "x"}, "\n\n  pedido da entrada \n\n", R"({"acao":"criar","pedido":"pedido da entrada","quando":"x"})"},
        {{"--quando", "x"}, "a\xff", R"({"acao":"criar","pedido":"a�","quando":"x"})"},
        {{}, std::nullopt, "erro:faltou o --quando"},
        {{"--foo"}, std::nullopt, "erro:não conheço `--foo`"},
        {{"--listar", "--foo", "--cancelar"}, std::nullopt, "erro:não conheço `--foo`"},
        {{"--cancelar"}, std::nullopt, "erro:faltou o valor de --cancelar"},
        {{"--quando", "x", "--até"}, std::nullopt, "erro:faltou o valor de --até"},
        {{"--vezes", " 7"}, std::nullopt, "erro:--vezes pede um número"},
        {{"--vezes", "-1"}, std::nullopt, "erro:--vezes pede um número"},
        {{"--vezes", "4294967296"}, std::nullopt, "erro:--vezes pede um número"},
        {{"--quando", "x", "--pedido", "   "}, "texto na entrada", "erro:faltou o pedido da rotina (--pedido, ou o texto pela entrada padrão)"},
        {{"--quando", "x"}, " \n ", "erro:faltou o pedido da rotina (--pedido, ou o texto pela entrada padrão)"},
        {{"Listar"}, std::nullopt, "erro:não conheço `Listar`"},
        {{"--quando", "x"}, std::string(limite_do_pedido + 1, 'a'), "erro:o pedido da rotina passa de 64 MiB"},
    };
    for (const auto& c : casos) {
        std::string nome;
        for (auto& a : c.args) nome += "[" + a + "]";
        SCOPED_TRACE(nome);
        auto o = ler_opcoes_do_agendar(c.args);
        std::string obtido;
        if (!o) obtido = "erro:" + o.error();
        else {
            auto p = completar_criacao(std::move(*o), c.entrada);
            obtido = p ? uvo::escrever_compacto(*p) : "erro:" + p.error();
        }
        EXPECT_EQ(obtido, c.esperado);
    }
}

TEST(Agendar, RespostaDoUvo) {
    struct Caso {
        std::string json;
        bool ok;
        std::string texto;
    };
    for (const auto& c : std::vector<Caso>{
             {R"({"ok":true,"texto":"feito"})", true, "feito"},
             {R"({"ok":true})", true, "o UVO respondeu sem dizer o que fez"},
             {R"({"ok":"true","texto":"t"})", false, "t"},
             {R"({"ok":false,"texto":"não"})", false, "não"},
             {R"({"texto":5})", false, "o UVO respondeu sem dizer o que fez"},
             {R"([true])", false, "o UVO respondeu sem dizer o que fez"},
         }) {
        auto r = ler_resposta_do_agendar(Json::parse(c.json));
        EXPECT_EQ(r.ok, c.ok) << c.json;
        EXPECT_EQ(r.texto, c.texto) << c.json;
    }
    EXPECT_EQ(std::count(texto_de_uso_do_agendar.begin(), texto_de_uso_do_agendar.end(), '\n'), 5);
    EXPECT_FALSE(texto_de_uso_do_agendar.ends_with('\n'));
}

TEST(Eco, CaracteresVisiveisELinhas) {
    struct Caso {
        char32_t c;
        std::string visivel;
    };
    for (const auto& c : std::vector<Caso>{{0x1B, "\xE2\x90\x9B"}, {0x7F, "^?"}, {0x03, "^C"}, {0x09, "^I"},
                                            {0x0A, "^J"}, {0x0D, "^M"}, {0x1F, "^_"}, {0x00, "^@"},
                                            {U'a', "a"}, {0x85, "\xC2\x85"}, {U'á', "á"}}) {
        EXPECT_EQ(mostrar_caractere(c.c), c.visivel) << static_cast<unsigned>(c.c);
    }
    EXPECT_EQ(linha_do_eco("\x03"), "^C" + std::string(18, ' ') + " │ 03\r\n");
    EXPECT_EQ(linha_do_eco("\x1b[A"), "␛[A" + std::string(17, ' ') + " │ 1b 5b 41\r\n");
    EXPECT_EQ(linha_do_eco("á"), "á" + std::string(19, ' ') + " │ c3 a1\r\n");
    EXPECT_EQ(linha_do_eco("🙂"), "🙂" + std::string(19, ' ') + " │ f0 9f 99 82\r\n");
    std::string longo(25, 'x');
    EXPECT_EQ(linha_do_eco(longo), longo + " │ " + [&] {
                  std::string h;
                  for (int i = 0; i < 25; ++i) h += i ? " 78" : "78";
                  return h;
              }() + "\r\n");
    EXPECT_EQ(resto_utf8_incompleto("ab"), 0u);
    EXPECT_EQ(resto_utf8_incompleto("a\xC3"), 1u);
    EXPECT_EQ(resto_utf8_incompleto("a\xF0\x9F\x99"), 3u);
    EXPECT_EQ(resto_utf8_incompleto("a\xF0\x9F\x99\x82"), 0u);
    EXPECT_EQ(resto_utf8_incompleto("\xff"), 0u);
}

TEST(Ruido, LinhasRedesenhoEPausa) {
    EXPECT_EQ(linha_do_ruido(1), "\x1b[32m        1\x1b[0m \x1b[1m漢字とかな\x1b[0m "
                                 "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789\r\n");
    EXPECT_TRUE(linha_do_ruido(5).starts_with("\x1b[36m        5\x1b[0m \x1b[1mação, coração, pão, não\x1b[0m "));
    EXPECT_TRUE(linha_do_ruido(7).starts_with("\x1b[31m"));
    EXPECT_TRUE(linha_do_ruido(123456789012).starts_with("\x1b[" + std::to_string(31 + 123456789012ull % 7) +
                                                        "m123456789012\x1b[0m"));
    EXPECT_EQ(redesenho_do_ruido(40), "\x1b[3A\x1b[2K\x1b[38;2;255;176;32m⠋ redesenho 40\x1b[0m\x1b[3B\r");
    EXPECT_FALSE(pausa_do_ruido(0));
    EXPECT_EQ(*pausa_do_ruido(1), 1s);
    EXPECT_EQ(pausa_do_ruido(3)->count(), 333333333);
    EXPECT_EQ(*pausa_do_ruido(2), 500ms);
}

TEST(Registro, ControlesNaoForjamLinhas) {
    EXPECT_EQ(texto_para_o_log("a\nb\rc\x01 ç"), "a\\nb\\rc\\x01 ç");
}
