// A casca de verdade (GTK e WebKitGTK numa tela virtual) montada como o programa a monta sem o
// argumento de teste: a página não alcança nada em /teste/*, nem com o tratador de teste posto
// (o programa sempre o põe), enquanto os comandos em /ipc/* seguem respondendo.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "apoio/casa_temporaria.hpp"
#include "apoio/janela_real.hpp"
#include "plataforma/casca_webkit.hpp"

using namespace uvo;
using namespace uvo::plataforma;

namespace {

// A página do teste: pede três caminhos de teste e um comando, e manda os status pelo comando
// "resultado". O script vem de arquivo: a política da página não deixa script embutido.
constexpr std::string_view kIndex =
    "<!doctype html><meta charset=utf-8><title>t</title><script src=\"t.js\"></script>";
constexpr std::string_view kScript = R"(
const post = (caminho, corpo) => fetch(caminho, {method: 'POST', headers: {'content-type': 'application/json'},
                                                  body: JSON.stringify(corpo)});
(async () => {
  const r = {};
  for (const nome of ['emitir', 'saida', 'marcas']) {
    try { const resp = await post('/teste/' + nome, {}); r[nome] = [resp.status, await resp.text()]; }
    catch (e) { r[nome] = String(e); }
  }
  const eco = await post('/ipc/eco', {x: 1});
  r.eco = [eco.status, await eco.text()];
  await post('/ipc/resultado', r);
})();
)";

}  // namespace

TEST(CascaSemAutomacao, CaminhosDeTesteRespondem404EOsComandosSeguem) {
    // A tela fica até o fim do processo: o GTK não solta a conexão com ela.
    static teste::TelaVirtual tela;
    ASSERT_FALSE(tela.display().empty()) << "Xvfb não subiu";
    teste::CasaTemporaria casa;
    ::setenv("DISPLAY", tela.display().c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::unsetenv("WAYLAND_DISPLAY");

    OpcoesCasca op;
    op.automacao = false;
    op.pasta_de_dados = casa.raiz() / "dados-da-pagina";
    op.ativo = [](std::string_view caminho) -> std::optional<std::string_view> {
        if (caminho == "index.html") return kIndex;
        if (caminho == "t.js") return kScript;
        return std::nullopt;
    };
    CascaWebKit casca(op);
    ASSERT_TRUE(casca.construir());

    std::mutex m;
    std::condition_variable cv;
    std::optional<Json> resultado;
    bool teste_chamado = false;
    casca.definir_tratador_de_teste([&](std::shared_ptr<Chamada> c) {
        {
            std::lock_guard g(m);
            teste_chamado = true;
        }
        c->responder(Resposta::nulo());
    });
    casca.definir_tratador([&](std::shared_ptr<Chamada> c) {
        if (c->nome() == "eco") {
            c->responder(Resposta::de_json(escrever_compacto(c->argumentos())));
            return true;
        }
        if (c->nome() != "resultado") return false;
        c->responder(Resposta::nulo());
        {
            std::lock_guard g(m);
            resultado = c->argumentos();
        }
        cv.notify_all();
        casca.sair(0);
        return true;
    });
    // Guarda do teste: sem resultado num prazo folgado, o laço acaba do mesmo jeito.
    bool acabou = false;
    std::thread guarda([&] {
        std::unique_lock g(m);
        if (!cv.wait_for(g, std::chrono::seconds(240), [&] { return resultado.has_value() || acabou; })) casca.sair(3);
    });
    int codigo = casca.rodar(
        [&]() -> std::expected<void, std::string> {
            OpcoesJanela j;
            j.titulo = "t";
            return casca.criar_janela(j);
        },
        {});
    {
        std::lock_guard g(m);
        acabou = true;
    }
    cv.notify_all();
    guarda.join();

    EXPECT_EQ(codigo, 0);
    ASSERT_TRUE(resultado);
    for (const char* nome : {"emitir", "saida", "marcas"}) {
        ASSERT_TRUE((*resultado)[nome].is_array()) << nome << ": " << resultado->dump();
        EXPECT_EQ((*resultado)[nome][0], 404) << nome;
        // O corpo é o texto do erro em JSON.
        EXPECT_EQ((*resultado)[nome][1], escrever_compacto(Json(std::string("não existe: /teste/") + nome))) << nome;
    }
    EXPECT_EQ((*resultado)["eco"], Json::array({200, "{\"x\":1}"}));
    EXPECT_FALSE(teste_chamado);
}
