// Os motivos que a pessoa lê na janela de verdade (Xvfb + WebKitWebDriver) quando uma sessão não
// abriria, ditos antes de qualquer pergunta: o caminho de um arquivo e a pasta em que ela não entra,
// digitados na Nova sessão; e a rotina cuja conta sumiu, que o programa dispara sozinho e pausa.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "apoio/janela_real.hpp"
#include "apoio/pagina.hpp"
#include "apoio/sem_privilegio.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kPergunta = "o UVO pergunta antes de abrir";

// A janela do `prog` na casa, com o falso claude.
std::unique_ptr<JanelaReal> abrir_na_casa(const CasaTemporaria& casa, const fs::path& prog) {
    OpcoesDaJanela o;
    o.programa = prog;
    o.casa = &casa;
    o.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()}};
    return std::unique_ptr<JanelaReal>(abrir_janela_pronta(o));
}

}  // namespace

// Um arquivo e uma pasta em que a pessoa não entra (000, com as permissões valendo para o programa
// como para uma pessoa comum), digitados na Nova sessão: o seletor volta com o motivo, sem sessão,
// sem perguntar se ela confia e sem marcar nada. O arquivo pelos cliques nos itens; a pasta fechada
// pelo Enter nos dois passos.
TEST(MotivosNaJanela, OSeletorDizPorQueASessaoNaoAbre) {
    CasaTemporaria casa;
    std::string por_que;
    const fs::path prog = programa_sem_passar_por_cima(casa.raiz(), programa, por_que);
    if (prog.empty()) GTEST_SKIP() << por_que;
    const fs::path arquivo = casa.casa() / "notas do projeto.txt";
    gravar(arquivo, "x");
    const fs::path fechada = casa.casa() / "fechada";
    fs::create_directories(fechada / "dentro");
    fs::permissions(fechada, fs::perms::none);
    auto janela = abrir_na_casa(casa, prog);
    auto& j = *janela;
    ASSERT_TRUE(j.pronta()) << j.erro();

    struct Caso {
        fs::path caminho;
        std::string motivo;
        bool por_clique;
    };
    const Caso casos[] = {
        {arquivo, "não é uma pasta: " + arquivo.string(), true},
        {fechada, "não dá para entrar na pasta " + fechada.string() + ": permissão negada (os error 13)", false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caminho.string());
        ASSERT_EQ(digitar_na_nova_sessao(j, c.caminho.string()), "");
        if (c.por_clique) ASSERT_EQ(clicar_contado(j, "#qp-lista .qp-item", "mousedown"), "");
        else ASSERT_EQ(j.xdotool({"key", "Return"}), "");
        ASSERT_EQ(esperar_na_pagina(j, "return document.getElementById('qp-passo').textContent === '2/2' && "
                                       "!!document.querySelector('#qp-lista .qp-item');"),
                  true);
        if (c.por_clique) ASSERT_EQ(clicar_contado(j, "#qp-lista .qp-item", "mousedown"), "");
        else ASSERT_EQ(j.xdotool({"key", "Return"}), "");
        const std::string frase = "Não abriu: " + c.motivo;
        auto v = esperar_na_pagina(j, "const qp = document.getElementById('qp'), pe = document.getElementById('qp-rodape');"
                                      "return !qp.hidden && pe.checkVisibility() && pe.innerText === " + texto_js(frase) + " && "
                                      "document.getElementById('qp-passo').textContent === '1/2';");
        EXPECT_EQ(v, true) << na_pagina(j, "return [document.getElementById('qp-rodape').innerText, "
                                           "tela.sessoes.map((s) => [s.estado, s.motivo])];").dump();
        EXPECT_EQ(na_pagina(j, "return tela.sessoes.length;"), 0);
        ASSERT_EQ(j.xdotool({"key", "Escape"}), "");
        ASSERT_EQ(esperar_na_pagina(j, "return document.getElementById('qp').hidden;"), true);
    }
    EXPECT_EQ(j.registro().find(kPergunta), std::string::npos) << j.registro();
    EXPECT_FALSE(fs::exists(casa.dados_uvo() / "confiaveis.json"));
    if (::testing::Test::HasFailure()) std::cerr << "registro do programa:\n" << j.registro();
}

// Uma rotina de uma conta cuja pasta foi apagada, já na hora quando o programa abre: o programa a
// dispara, a reabertura falha na hora com o motivo da conta (sem perguntar se a pessoa confia na
// pasta para uma conta que não há), o registro diz por que não reabriu, e no passo seguinte do
// relógio a rotina fica pausada, no arquivo e na lateral.
TEST(MotivosNaJanela, RotinaDeContaQueSumiuPausaSemPerguntar) {
    CasaTemporaria casa;
    const fs::path projeto = casa.casa() / "loja";
    fs::create_directories(projeto);
    // A conta existia quando a rotina foi criada.
    fs::create_directories(casa.casa() / ".claude-contas" / "trabalho");
    fs::remove_all(casa.casa() / ".claude-contas" / "trabalho");
    const auto agora = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const Json rotina = {
        {"id", "r1"}, {"sessao", "0f6c3c2e-3d2a-4c55-9a7e-5b1f2a9d8e71"}, {"conta", "trabalho"}, {"pasta", projeto.string()},
        {"nome", "loja"}, {"effort", nullptr}, {"modo", nullptr}, {"modelo", nullptr}, {"pedido", "rode os testes"},
        {"quando", {{"tipo", "cada"}, {"minutos", 60}}}, {"prazo", {{"ate", nullptr}, {"vezes", 5}}}, {"criadaPor", "pessoa"},
        {"criadaEm", agora - 7200000}, {"proxima", agora - 60000}, {"ultima", nullptr}, {"feitas", 0}, {"puladas", 0},
        {"pausada", false}};
    const fs::path arquivo = casa.dados_uvo() / "agendamentos.json";
    gravar(arquivo, escrever_compacto(Json{{"gravadaEmMs", agora - 7200000}, {"rotinas", Json::array({rotina})}}));

    auto janela = abrir_na_casa(casa, programa);
    auto& j = *janela;
    ASSERT_TRUE(j.pronta()) << j.erro();

    const std::string motivo = "a conta trabalho não existe";
    EXPECT_TRUE(esperar_no_registro(j, "rotina r1: hora da execução 1")) << j.registro();
    EXPECT_TRUE(esperar_no_registro(j, "erro: rotina r1: reabrir a conversa: " + motivo)) << j.registro();
    // A sessão da reabertura diz o motivo; nenhuma pergunta de confiança.
    auto v = esperar_na_pagina(j, "const s = tela.sessoes[0];"
                                  "return tela.sessoes.length === 1 && s.estado === 'erro' && !s.viva && !s.perguntaConfianca && "
                                  "s.motivo === " + texto_js(motivo) + ";");
    EXPECT_EQ(v, true) << na_pagina(j, "return tela.sessoes.map((s) => [s.estado, s.motivo, s.perguntaConfianca]);").dump();
    EXPECT_EQ(na_pagina(j, "return document.getElementById('quadro-claude')?.innerText.includes('Confiar nesta pasta?') ?? false;"),
              false);
    // O passo seguinte do relógio (a cada 15 s) pausa a rotina e diz por quê.
    EXPECT_TRUE(esperar_no_registro(j, "erro: rotina r1: a conversa " + rotina["sessao"].get<std::string>() +
                                           " não reabriu; rotina pausada", 90s))
        << j.registro();
    v = esperar_na_pagina(j, "const r = T.rotinas.motor.lista[0];"
                             "const item = document.querySelector('#sessoes .rotina-item');"
                             "return !!r && r.pausada && T.rotinas.andamento(r).aviso === "
                             + texto_js("A conversa não reabriu na hora marcada, e a rotina ficou pausada. Abra a conversa e "
                                        "retome, ou cancele.") + " && !!item && item.classList.contains('rotina-pausada') && "
                             "item.innerText.includes('pausada');");
    EXPECT_EQ(v, true) << na_pagina(j, "const r = T.rotinas.motor.lista[0]; return [r?.pausada, r && T.rotinas.andamento(r).aviso, "
                                       "document.querySelector('#sessoes')?.innerText];").dump();
    EXPECT_TRUE(esperar_que([&] {
        auto lido = ler_json(ler_tudo(arquivo));
        return lido && (*lido)["rotinas"].size() == 1 && (*lido)["rotinas"][0]["pausada"] == true;
    })) << ler_tudo(arquivo);
    EXPECT_EQ(j.registro().find(kPergunta), std::string::npos) << j.registro();
    EXPECT_FALSE(fs::exists(casa.dados_uvo() / "confiaveis.json"));
    if (::testing::Test::HasFailure()) std::cerr << "registro do programa:\n" << j.registro();
}
