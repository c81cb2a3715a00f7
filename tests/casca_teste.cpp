// Peças da casca que não precisam de tela: tipos MIME, endereços, referências de canal, eventos,
// a chamada e a guarda de navegação com as opções da janela.
#include <gtest/gtest.h>

#include "apoio/casa_temporaria.hpp"
#include "comum/eventos.hpp"
#include "lib/aplicacao/janela.hpp"
#include "plataforma/casca.hpp"
#include "plataforma/casca_webkit.hpp"

using namespace uvo;
using namespace uvo::plataforma;

TEST(Mime, PelaExtensaoSemCaixa) {
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"index.html", "text/html; charset=utf-8"},
        {"app.js", "text/javascript; charset=utf-8"},
        {"pedacos/mermaid-AB12.js", "text/javascript; charset=utf-8"},
        {"estilo.css", "text/css; charset=utf-8"},
        {"icone.SVG", "image/svg+xml"},
        {"a.png", "image/png"},
        {"fontes/x-1.woff2", "font/woff2"},
        {"fontes/x.ttf", "font/ttf"},
        {"dados.json", "application/json"},
        {"m.wasm", "application/wasm"},
        {"sem_extensao", "application/octet-stream"},
        {"pasta.js/arquivo", "application/octet-stream"},
        {"x.desconhecida", "application/octet-stream"},
    };
    for (const auto& [caminho, tipo] : casos) EXPECT_EQ(tipo_mime(caminho), tipo) << caminho;
}

TEST(Endereco, EsquemaEHostEmMinusculas) {
    struct Caso {
        std::string texto;
        bool ok;
        std::string esquema, host;
    };
    const std::vector<Caso> casos = {
        {"uvo://localhost/index.html", true, "uvo", "localhost"},
        {"UVO://LocalHost/x", true, "uvo", "localhost"},
        {"https://user:senha@Exemplo.com:8443/a?b#c", true, "https", "exemplo.com"},
        {"http://[::1]:80/", true, "http", "[::1]"},
        {"about:blank", true, "about", ""},
        {"about:blank#x", true, "about", ""},
        {"file:///etc/passwd", true, "file", ""},
        {"data:text/html,oi", true, "data", ""},
        {"javascript:alert(1)", true, "javascript", ""},
        {"/relativo", false, "", ""},
        {"", false, "", ""},
        {"1abc://x", false, "", ""},
    };
    for (const auto& c : casos) {
        auto e = ler_endereco(c.texto);
        ASSERT_EQ(e.has_value(), c.ok) << c.texto;
        if (!e) continue;
        EXPECT_EQ(e->esquema, c.esquema) << c.texto;
        EXPECT_EQ(e->host, c.host) << c.texto;
        EXPECT_EQ(e->texto, c.texto);
    }
}

TEST(GuardaDeNavegacao, SoAsPaginasDoProgramaAboutBlankExatoEBlobsDaPagina) {
    teste::CasaTemporaria casa;
    struct Caso {
        std::string url;
        bool permitida;
        std::string linha;  // o que o registro ganha quando recusa
    };
    const std::vector<Caso> casos = {
        {"uvo://localhost/index.html", true, ""},
        {"uvo://localhost/outra.html#ancora", true, ""},
        {"about:blank", true, ""},
        {"about:blank#x", false, "navegação recusada: about://"},
        {"about:srcdoc", false, "navegação recusada: about://"},
        {"https://example.com/caminho", false, "navegação recusada: https://example.com"},
        {"http://localhost:8080/", false, "navegação recusada: http://localhost"},
        {"uvo://outro/", false, "navegação recusada: uvo://outro"},
        {"file:///etc/passwd", false, "navegação recusada: file://"},
        {"data:text/html,oi", false, "navegação recusada: data://"},
        // Um blob da própria página (o PDF do visualizador) abre; de outra origem, não.
        {"blob:uvo://localhost/5f0c6a1e-3a4b-4c2d-9e8f-0a1b2c3d4e5f", true, ""},
        {"blob:uvo://outro/5f0c6a1e", false, "navegação recusada: blob://"},
        {"blob:https://example.com/5f0c6a1e", false, "navegação recusada: blob://"},
    };
    for (const auto& c : casos) {
        std::filesystem::remove(casa.registro());
        EXPECT_EQ(aplicacao::navegacao_permitida(*ler_endereco(c.url)), c.permitida) << c.url;
        std::string reg = teste::ler_tudo(casa.registro());
        if (c.permitida)
            EXPECT_EQ(reg, "") << c.url;
        else
            EXPECT_TRUE(reg.ends_with(" " + c.linha + "\n")) << c.url << " → " << reg;
    }
}

TEST(OpcoesDaJanela, TamanhosFocoEArgumentosDeDiagnostico) {
    auto amb = [](std::map<std::string, std::string, std::less<>> m) { return Ambiente::de_mapa(std::move(m)); };
    aplicacao::ValoresDoInicio normal{0, 0, false};
    auto o = aplicacao::opcoes_da_janela(normal, amb({{"XDG_RUNTIME_DIR", "/run/u"}}));
    EXPECT_EQ(o.rotulo, "main");
    EXPECT_EQ(o.titulo, "UVO");
    EXPECT_EQ(o.pagina, "index.html");
    EXPECT_EQ(o.largura, 1360);
    EXPECT_EQ(o.altura, 860);
    EXPECT_EQ(o.largura_minima, 900);
    EXPECT_EQ(o.altura_minima, 560);
    EXPECT_TRUE(o.tema_escuro);
    EXPECT_TRUE(o.foco);
    EXPECT_FALSE(o.teclas_do_navegador);
    EXPECT_TRUE(o.argumentos_do_navegador.empty());
    EXPECT_TRUE(o.pasta_de_dados.empty());
    // Estresse ou sem sessão inicial: a janela não pega o foco.
    EXPECT_FALSE(aplicacao::opcoes_da_janela({3, 0, false}, amb({})).foco);
    EXPECT_FALSE(aplicacao::opcoes_da_janela({0, 0, true}, amb({})).foco);

    // A porta vem aparada; o coletor de lixo vem antes; vazio ainda conta.
    auto d = aplicacao::opcoes_da_janela(
        normal, amb({{"XDG_RUNTIME_DIR", "/run/u"}, {"UVO_P3_DEPURAR_PORTA", " 9222 "}, {"UVO_P3_EXPOR_GC", "1"}}));
    EXPECT_EQ(d.argumentos_do_navegador,
              (std::vector<std::string>{"--js-flags=--expose-gc --enable-precise-memory-info", "--remote-debugging-port=9222"}));
    EXPECT_EQ(d.pasta_de_dados, std::filesystem::path("/run/u/uvo-p3/webview-diagnostico"));
    EXPECT_EQ(aplicacao::argumentos_de_diagnostico(amb({{"UVO_P3_DEPURAR_PORTA", ""}})),
              (std::vector<std::string>{"--remote-debugging-port="}));
    EXPECT_TRUE(aplicacao::argumentos_de_diagnostico(amb({{"UVO_P3_EXPOR_GC", "1 "}})).empty());
}

TEST(ReferenciaDeCanal, FormaFixa) {
    EXPECT_TRUE(referencia_de_canal_valida("uvo-canal:abc-DEF_123"));
    EXPECT_TRUE(referencia_de_canal_valida("uvo-canal:" + std::string(64, 'a')));
    EXPECT_FALSE(referencia_de_canal_valida("uvo-canal:" + std::string(65, 'a')));
    EXPECT_FALSE(referencia_de_canal_valida("uvo-canal:"));
    EXPECT_FALSE(referencia_de_canal_valida("uvo-canal:a/b"));
    EXPECT_FALSE(referencia_de_canal_valida("uvo-canal:a b"));
    EXPECT_FALSE(referencia_de_canal_valida("__CHANNEL__:1"));
    EXPECT_FALSE(referencia_de_canal_valida(""));
}

TEST(Chamada, CabecalhosSemCaixaEBytes) {
    auto c = Chamada::com_bytes("salvar_imagem", std::string("\0\1", 2), {{"Tipo", "image/png"}, {"X", "1"}}, nullptr);
    EXPECT_TRUE(c->tem_bytes());
    EXPECT_EQ(c->bytes(), std::string("\0\1", 2));
    EXPECT_TRUE(c->argumentos().is_null());
    EXPECT_EQ(c->cabecalho("tipo"), std::optional<std::string_view>("image/png"));
    EXPECT_EQ(c->cabecalho("TIPO"), std::optional<std::string_view>("image/png"));
    EXPECT_EQ(c->cabecalho("outro"), std::nullopt);
    auto j = Chamada::com_json("config", Json{{"a", 1}}, {}, nullptr);
    EXPECT_FALSE(j->tem_bytes());
    EXPECT_EQ(j->bytes(), "");
}

namespace {
struct EmissorGravador : Emissor {
    std::vector<std::pair<std::string, std::string>> eventos;
    std::expected<void, std::string> emitir(std::string_view nome, std::string_view json) override {
        eventos.emplace_back(nome, json);
        return {};
    }
};
}  // namespace

TEST(Eventos, RegistrosCompactosNaOrdemDoRegistro) {
    EmissorGravador e;
    ASSERT_TRUE(emitir_aba_fim(e, AbaFim{7, 4294967295u, "linha \"um\"\nlinha\\dois"}));
    ASSERT_TRUE(emitir_aba_fim(e, AbaFim{8, 2147483648u, ""}));
    ASSERT_TRUE(emitir_evento_aba(e, "aba-hook", EventoAba{3, Json{{"z", 1}, {"a", Json::array({1, "x"})}}}));
    ASSERT_TRUE(emitir_evento_aba(e, "aba-status", EventoAba{4, Json("só texto")}));
    ASSERT_EQ(e.eventos.size(), 4u);
    EXPECT_EQ(e.eventos[0].first, "aba-fim");
    EXPECT_EQ(e.eventos[0].second, R"({"id":7,"codigo":4294967295,"erro":"linha \"um\"\nlinha\\dois"})");
    EXPECT_EQ(e.eventos[1].second, R"({"id":8,"codigo":2147483648,"erro":""})");
    EXPECT_EQ(e.eventos[2].first, "aba-hook");
    EXPECT_EQ(e.eventos[2].second, R"({"id":3,"corpo":{"a":[1,"x"],"z":1}})");
    EXPECT_EQ(e.eventos[3].second, R"({"id":4,"corpo":"só texto"})");
    // O sinal e a conta da saída vêm depois, só quando há.
    EmissorGravador f;
    ASSERT_TRUE(emitir_aba_fim(f, AbaFim{9, 1, "", 9, 5000000000u}));
    EXPECT_EQ(f.eventos[0].second, R"({"id":9,"codigo":1,"erro":"","sinal":9,"bytes":5000000000})");
    // O texto do erro volta igual quando lido.
    EXPECT_EQ(ler_json(e.eventos[0].second).value()["erro"], "linha \"um\"\nlinha\\dois");
    // Nome fora das regras: a casca nem vê.
    EXPECT_FALSE(emitir_evento_aba(e, "aba hook", EventoAba{1, Json()}));
    EXPECT_EQ(e.eventos.size(), 4u);
}

TEST(Eventos, NomesValidos) {
    for (const char* ok : {"aba-fim", "aba-pedido-fim", "atualizacao-progresso", "a/b:c_d", "X9"})
        EXPECT_TRUE(nome_de_evento_valido(ok)) << ok;
    for (const char* ruim : {"", "aba fim", "aba.fim", "evento\"", "ação", "a;b", "a(b)"})
        EXPECT_FALSE(nome_de_evento_valido(ruim)) << ruim;
}

TEST(Soltar, SoArquivosLocaisDaListaDeUris) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> casos = {
        {"file:///tmp/a.txt\r\nfile:///tmp/com%20branco.png\r\n", {"/tmp/a.txt", "/tmp/com branco.png"}},
        {"# comentário\r\nfile://localhost/etc/x.csv\r\n", {"/etc/x.csv"}},
        {"https://exemplo.com/a.png\r\nfile://outro/x\r\nfile:///ok", {"/ok"}},
        {"file:///%C3%A1rvore/%C3%A7.md\n\n", {"/árvore/ç.md"}},
        {"", {}},
        {"não é uri\r\n", {}},
    };
    for (const auto& [texto, esperado] : casos) EXPECT_EQ(caminhos_da_lista_de_uris(texto), esperado) << texto;
}

TEST(Soltar, EventoComChavesEmOrdemEPosicaoInteira) {
    EXPECT_EQ(json_de_soltar("drop", 20.4, 31.6, {"/tmp/a b.txt"}),
              R"({"paths":["/tmp/a b.txt"],"position":{"x":20,"y":32},"type":"drop"})");
    EXPECT_EQ(json_de_soltar("leave", 0, 0, {}), R"({"paths":[],"position":{"x":0,"y":0},"type":"leave"})");
    EXPECT_TRUE(nome_de_evento_valido(evento_de_soltar));
}
