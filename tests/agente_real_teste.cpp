// O programa inteiro com o Claude Code de verdade (o pacote npm instalado em tests/agente) no lugar
// do falso: o agente roda sem rede, contra a API de modelo roteirizada dos testes em 127.0.0.1,
// apontada pelo bloco `env` do settings.json da conta (o programa tira as variáveis ANTHROPIC_* e
// CLAUDE* herdadas). Na janela de verdade: a sessão canalizada responde uma mensagem, um Bash
// pedido pelo modelo levanta a caixa de decisão e roda depois de aprovado, o SessionStart chega ao
// ponto local pela ferramenta de console, e no começo seguinte a sessão reabre com --resume.
//
// Um teste só, com os passos em ordem: cada um depende do anterior.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "apoio/agente_real.hpp"
#include "apoio/janela_real.hpp"
#include "apoio/pagina.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Algum pedido de mensagens levou `texto` na conversa (o histórico inteiro vai a cada pedido).
bool algum_pedido_levou(const fs::path& arquivo, const std::string& texto) {
    for (const auto& p : pedidos_feitos(arquivo))
        if (p.value("caminho", "") == "/v1/messages" && p.value("mensagens", Json::array()).dump().find(texto) != std::string::npos)
            return true;
    return false;
}

}  // namespace

TEST(AgenteReal, ConversaPermissaoHookEResumeComOClaudeCodeDeVerdade) {
    AgenteNaCasa agente;
    ASSERT_EQ(agente.erro(), "");
    auto& [claude, casa, pedidos, api] = agente;

    // A conta principal aponta o agente para a API roteirizada; a pasta do projeto já é confiável.
    const fs::path projeto = preparar_casa_do_agente(casa, api.porta());

    OpcoesDaJanela op;
    op.programa = programa;
    op.casa = &casa;
    op.ambiente = {{"UVO_P3_CLAUDE", claude->string()},
                   // Herdadas de quem roda o teste: o programa as tira do agente de qualquer jeito.
                   {"ANTHROPIC_BASE_URL", "http://127.0.0.1:9/nao-use"},
                   {"ANTHROPIC_API_KEY", "herdada"}};
    std::string sessao;
    {
        JanelaReal j(op);
        ASSERT_TRUE(j.pronta()) << j.erro();
        ASSERT_TRUE(esperar_que([&] { return j.registro().find(" tela pronta · ") != std::string::npos; })) << j.registro();

        // 1. A sessão canalizada fica pronta com o initialize do agente respondido.
        const std::uint32_t id = abrir(j, "'claude', 'principal', " + texto_js(projeto.string()));
        ASSERT_NE(id, 0u);
        const std::string s = "porId(" + std::to_string(id) + ")";
        auto v = esperar_na_pagina(j, "return " + s + ".estado === 'pronta' && " + s + ".canal.pronto;", 120s);
        ASSERT_EQ(v, true) << na_pagina(j, "return [" + s + ".estado, " + s + ".motivo];").dump() << j.registro();

        // 2. Uma mensagem pelo composer, com teclas de verdade: a resposta do modelo fica na conversa.
        ASSERT_EQ(teclar(j, "#capa-campo", std::string("diga olá do teste") + kEnter), "");
        v = esperar_na_pagina(j, "return document.getElementById('conversa').innerText.includes('Resposta do modelo: olá do teste') && " +
                                     s + ".estado === 'pronta';", 120s);
        ASSERT_EQ(v, true) << na_pagina(j, "return [" + s + ".estado, document.getElementById('conversa').innerText];").dump()
                           << j.registro();
        EXPECT_TRUE(algum_pedido_levou(pedidos, "diga olá do teste"));

        // 3. O modelo pede um Bash que muda a pasta: o agente pergunta, a caixa de decisão aparece e,
        // aprovado pela pessoa, o comando roda.
        ASSERT_EQ(teclar(j, "#capa-campo", std::string("rode touch feito-pelo-agente.txt") + kEnter), "");
        v = esperar_na_pagina(j, "const d = document.getElementById('decisao'), c = T.caixa_de_decisao;"
                                 "return " + s + ".estado === 'esperando' && " + s + ".decisoes.length === 1 && !d.hidden && "
                                 "d.innerText.includes('Permitir Bash?') && d.innerText.includes('touch feito-pelo-agente.txt') && "
                                 "T.ambiente.agora() - c.caixaEstado.desenhadaEm > c.GUARDA_MS;", 120s);
        ASSERT_EQ(v, true) << na_pagina(j, "return [" + s + ".estado, " + s + ".motivo, document.getElementById('decisao').innerText];").dump();
        EXPECT_FALSE(fs::exists(projeto / "feito-pelo-agente.txt"));
        ASSERT_EQ(j.clicar("#decisao button[data-numero='1']"), "");
        EXPECT_TRUE(esperar_que([&] { return fs::exists(projeto / "feito-pelo-agente.txt"); }, 120s));
        v = esperar_na_pagina(j, "return document.getElementById('conversa').innerText.includes('Resultado:') && " + s +
                                     ".decisoes.length === 0 && " + s + ".estado === 'pronta';", 120s);
        EXPECT_EQ(v, true) << na_pagina(j, "return [" + s + ".estado, document.getElementById('conversa').innerText];").dump();

        // 4. O SessionStart do agente rodou a ferramenta de console, que postou no ponto local.
        const auto reg = j.registro();
        EXPECT_NE(reg.find(" hook aba=" + std::to_string(id) + " SessionStart "), std::string::npos) << reg;
        const auto log_da_ferramenta = ler_tudo(casa.trabalho() / "ferramenta.log");
        EXPECT_TRUE(std::regex_search(log_da_ferramenta,
                                      std::regex(" contexto aba=" + std::to_string(id) + " porta=[0-9]+ post=ok source=startup ")))
            << log_da_ferramenta;
        // As variáveis herdadas não chegaram ao agente: os pedidos foram à API roteirizada.
        EXPECT_FALSE(pedidos_feitos(pedidos).empty());

        sessao = na_pagina(j, "return " + s + ".sessao;").get<std::string>();
        EXPECT_EQ(sessao.size(), 36u);
        j.fechar();
        EXPECT_TRUE(esperar_que([&] { return j.registro().ends_with(" fim\n"); })) << j.registro();
    }
    ASSERT_FALSE(sessao.empty());
    auto retomar = ler_json(ler_tudo(casa.dados_uvo() / "retomar.json"));
    ASSERT_TRUE(retomar);
    ASSERT_EQ((*retomar)["sessoes"].size(), 1u) << retomar->dump();
    EXPECT_EQ((*retomar)["sessoes"][0]["sessao"], sessao);

    // 5. O começo seguinte reabre a sessão com --resume: a conversa de antes aparece, e o agente
    // manda o histórico dela ao modelo na mensagem nova.
    JanelaReal j(op);
    ASSERT_TRUE(j.pronta()) << j.erro();
    auto v = esperar_na_pagina(j, "const s = tela.sessoes[0];"
                                  "return tela.sessoes.length === 1 && s.tipo === 'claude' && s.viva && s.estado === 'pronta' && "
                                  "s.canal.pronto && s.sessao === " + texto_js(sessao) + ";", 120s);
    ASSERT_EQ(v, true) << na_pagina(j, "return tela.sessoes.map((s) => [s.tipo, s.estado, s.motivo, s.sessao]);").dump()
                       << j.registro();
    EXPECT_TRUE(std::regex_search(j.registro(), std::regex(" reabrindo 1 sessões da última vez na versão "))) << j.registro();
    v = esperar_na_pagina(j, "return document.getElementById('conversa').innerText.includes('Resposta do modelo: olá do teste');", 120s);
    EXPECT_EQ(v, true) << na_pagina(j, "return document.getElementById('conversa').innerText;").dump();
    ASSERT_EQ(teclar(j, "#capa-campo", std::string("diga de novo") + kEnter), "");
    v = esperar_na_pagina(j, "return document.getElementById('conversa').innerText.includes('Resposta do modelo: de novo');", 120s);
    EXPECT_EQ(v, true) << na_pagina(j, "return document.getElementById('conversa').innerText;").dump();
    bool historico = false;
    for (const auto& p : pedidos_feitos(pedidos)) {
        const auto m = p.value("mensagens", Json::array());
        if (m.size() >= 3 && m.front() == "diga olá do teste" && m.back() == "diga de novo") historico = true;
    }
    EXPECT_TRUE(historico) << "nenhum pedido levou a conversa de antes junto com a mensagem nova:\n" << ler_tudo(pedidos);
    auto png = j.captura();
    EXPECT_EQ(j.conferir_captura(png), "");
    fs::create_directories(fs::path(UVO_BINARIOS) / "capturas");
    std::ofstream(fs::path(UVO_BINARIOS) / "capturas" / "agente-real-reaberta.png", std::ios::binary) << png;
    j.fechar();
    EXPECT_TRUE(esperar_que([&] { return j.registro().ends_with(" fim\n"); })) << j.registro();
}
