// Quarenta abas de uma vez na janela de verdade (Xvfb + WebKitWebDriver), com o falso claude no
// lugar do Claude Code: 20 terminais com `sleep 1000 &` rodando e 20 sessões canalizadas. O SIGTERM
// no programa e o fechamento de cada aba pelo botão de encerrar não deixam processo das árvores das
// abas nem arquivo de configuração de sessão; no SIGTERM, já quando o programa acabou (ele junta as
// abas antes de sair).
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>

#include "apoio/janela_real.hpp"
#include "apoio/pagina.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string estado_js(std::uint32_t id) { return "porId(" + std::to_string(id) + ")"; }

class QuarentaAbas : public ::testing::Test {
protected:
    // Uma janela com casa e marca próprias, e uma pasta confiável para as sessões canalizadas.
    void SetUp() override {
        marca = marca_nova();
        OpcoesDaJanela o;
        o.programa = programa;
        o.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()}, {"UVO_TESTE_MARCA", marca}};
        j = std::make_unique<JanelaReal>(o);
        ASSERT_TRUE(j->pronta()) << j->erro();
        pasta = j->casa().casa() / "projeto";
        fs::create_directories(pasta);
        gravar(j->casa().casa() / ".claude.json",
               escrever_compacto(Json{{"projects", {{pasta.string(), {{"hasTrustDialogAccepted", true}}}}}}));
        ASSERT_TRUE(esperar_que([&] { return j->registro().find(" tela pronta · ") != std::string::npos; })) << j->registro();
    }
    void TearDown() override {
        if (::testing::Test::HasFailure() && j) std::cerr << "registro do programa:\n" << j->registro();
    }

    std::vector<std::string> das_abas() { return processos_com_a_marca(marca, j->pid_do_driver(), true); }
    std::size_t quantos(const std::string& pedaco) {
        std::size_t n = 0;
        for (const auto& l : das_abas()) n += l.find(pedaco) != std::string::npos;
        return n;
    }
    // Os arquivos de configuração das sessões das abas que ainda estão no disco.
    std::vector<std::string> configuracoes() {
        std::vector<std::string> r;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(j->casa().trabalho() / "sessoes", ec))
            if (e.path().filename().string().starts_with("aba-")) r.push_back(e.path().filename().string());
        return r;
    }

    // Abre `n` sessões do tipo de uma vez, pela função que o seletor de sessão nova chama; os ids.
    std::vector<std::uint32_t> abrir_varias(const std::string& tipo, int n) {
        // As aberturas correm juntas; o resultado fica na página até todas acabarem.
        const std::string guardado = "globalThis.__abertas_" + tipo;
        na_pagina(*j, guardado + " = null; Promise.all(Array.from({length: " + std::to_string(n) + "}, () => "
                      "T.abertura.abrir_sessao(" + texto_js(tipo) + ", 'principal', " + texto_js(pasta.string()) + ")))"
                      ".then((ss) => { " + guardado + " = ss.map((s) => s.id ? s.id : s.estado + ': ' + s.motivo); },"
                      "      (e) => { " + guardado + " = {erro: String(e)}; }); return true;");
        auto v = esperar_na_pagina(*j, "return " + guardado + ";", std::chrono::seconds(180));
        std::vector<std::uint32_t> ids;
        if (v.is_array())
            for (const auto& x : v)
                if (x.is_number_unsigned()) ids.push_back(x.get<std::uint32_t>());
        EXPECT_EQ(ids.size(), static_cast<std::size_t>(n)) << v.dump();
        return ids;
    }

    // 20 terminais, cada um com `sleep 1000 &` rodando, e 20 sessões canalizadas prontas.
    void abrir_as_quarenta() {
        const auto shells = abrir_varias("shell", 20);
        ASSERT_EQ(shells.size(), 20u);
        for (auto id : shells) {
            auto v = na_pagina(*j, "T.escrita.mandar_teclas(" + estado_js(id) + ", 'sleep 1000 &\\r'); return true;");
            ASSERT_EQ(v, true) << v.dump();
        }
        const auto claudes_abertos = abrir_varias("claude", 20);
        ASSERT_EQ(claudes_abertos.size(), 20u);
        auto v = esperar_na_pagina(*j, "return tela.sessoes.filter((s) => s.tipo === 'claude' && s.estado === 'pronta').length === 20;");
        ASSERT_EQ(v, true) << na_pagina(*j, "return tela.sessoes.map((s) => [s.id, s.tipo, s.estado, s.motivo]);").dump();
        std::size_t sonos = 0, claudes = 0;
        EXPECT_TRUE(esperar_que([&] { return (sonos = quantos(" sleep 1000 ")) == 20; })) << sonos;
        EXPECT_TRUE(esperar_que([&] { return (claudes = quantos("falso-claude")) == 20; })) << claudes;
        EXPECT_EQ(configuracoes().size(), 20u);
    }

    std::string marca;
    std::unique_ptr<JanelaReal> j;
    fs::path pasta;
};

TEST_F(QuarentaAbas, SigtermNoProgramaNaoDeixaProcessoNemConfiguracao) {
    ASSERT_NO_FATAL_FAILURE(abrir_as_quarenta());
    const auto pid = pid_do_programa(*j);
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(*pid, SIGTERM), 0);
    ASSERT_TRUE(esperar_que([&] { return !vivo(*pid); })) << j->registro();
    EXPECT_TRUE(j->registro().ends_with(" fim\n")) << j->registro();
    // O programa só saiu depois de juntar as abas: nada delas sobra, já agora.
    EXPECT_EQ(juntar(das_abas()), "");
    EXPECT_EQ(configuracoes(), std::vector<std::string>{});
    std::vector<std::string> sobra;
    EXPECT_TRUE(esperar_que([&] { return (sobra = processos_com_a_marca(marca, j->pid_do_driver())).empty(); }))
        << "processos que sobraram:\n"
        << juntar(sobra);
}

TEST_F(QuarentaAbas, FecharCadaAbaPelaPaginaNaoDeixaProcessoNemConfiguracao) {
    ASSERT_NO_FATAL_FAILURE(abrir_as_quarenta());
    // O botão de encerrar do cabeçalho, clicado de verdade, fecha a sessão à vista; a seguinte fica à vista.
    for (int k = 40; k > 0; --k) {
        // O cabeçalho já é o da sessão seguinte (há meio segundo); o clique é contado na página e
        // repetido só quando o do driver não chegou a ela (visto numa máquina muito ocupada).
        ASSERT_EQ(esperar_cabecalho_assentado(*j), true) << k;
        ASSERT_EQ(clicar_contado(*j, "#cab-encerrar"), "") << k;
        auto v = esperar_na_pagina(*j, "return tela.sessoes.length === " + std::to_string(k - 1) + ";");
        ASSERT_EQ(v, true) << na_pagina(*j, "return tela.sessoes.map((s) => [s.id, s.estado, s.fechando]);").dump();
    }
    std::vector<std::string> sobra;
    EXPECT_TRUE(esperar_que([&] { return (sobra = das_abas()).empty(); })) << "processos que sobraram:\n" << juntar(sobra);
    std::vector<std::string> arquivos;
    EXPECT_TRUE(esperar_que([&] { return (arquivos = configuracoes()).empty(); })) << arquivos.size();
    const auto driver = j->pid_do_driver();
    j->fechar();
    EXPECT_TRUE(esperar_que([&] { return j->registro().ends_with(" fim\n"); })) << j->registro();
    EXPECT_TRUE(esperar_que([&] { return (sobra = processos_com_a_marca(marca, driver)).empty(); }))
        << "processos que sobraram:\n"
        << juntar(sobra);
}

}  // namespace
