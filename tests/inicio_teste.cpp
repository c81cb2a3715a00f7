// Peças do início e da saída: a primeira linha do registro, a trava de instância, `encerrando`,
// o tratador de eventos de execução, o token do ponto local e o contexto gerado.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "apoio/casa_temporaria.hpp"
#include "lib/ponto_local/interno.hpp"
#include "lib/aplicacao/encerramento.hpp"
#include "lib/aplicacao/inicio.hpp"
#include "plataforma/trava_de_arquivo.hpp"

using namespace uvo;
using namespace uvo::aplicacao;

TEST(LinhaDeInicio, FormaExataComClaudeNaFormaDeDepuracao) {
    Config c;
    c.estresse = 4;
    c.ciclarMs = 1500;
    c.sairAposS = 9;
    EXPECT_EQ(linha_de_inicio(c, false),
              "início · estresse=4 ciclar_ms=1500 sair_apos_s=9 claude=None build=0 principal=false");
    c.claude = "/home/a b/.local/bin/claude";
    EXPECT_EQ(linha_de_inicio(c, true),
              "início · estresse=4 ciclar_ms=1500 sair_apos_s=9 claude=Some(\"/home/a b/.local/bin/claude\") build=0 "
              "principal=true");
    EXPECT_EQ(forma_de_depuracao(std::string("C:\\x\\\"q\"")), "Some(\"C:\\\\x\\\\\\\"q\\\"\")");
    EXPECT_EQ(forma_de_depuracao(std::nullopt), "None");
}

TEST(Contexto, AInterfaceEmbutidaTemIndexHtml) { EXPECT_TRUE(montar_contexto().has_value()); }

TEST(TravaDeInstancia, SoQuemPodeTentaESoUmSegura) {
    teste::CasaTemporaria casa;
    auto arquivo = casa.raiz() / "trava" / "instancia.trava";
    std::filesystem::create_directories(arquivo.parent_path());

    // Quem não pode tentar não cria nada.
    for (int caso = 0; caso < 3; ++caso) {
        Config c;
        if (caso == 0) c.estresse = 1;
        if (caso == 1) c.abrir = {AbaInicial{"eco", "", ""}};
        if (caso == 2) c.semSessaoInicial = true;
        EXPECT_FALSE(decidir_principal(c, arquivo));
        EXPECT_FALSE(janela_principal());
        EXPECT_FALSE(std::filesystem::exists(arquivo));
    }

    // Outro dono segura a trava: não é principal, e nada é escrito no arquivo.
    {
        auto outro = plataforma::trancar_arquivo(arquivo, std::chrono::milliseconds(0));
        ASSERT_TRUE(outro && *outro);
        EXPECT_FALSE(decidir_principal(Config{}, arquivo));
        EXPECT_FALSE(janela_principal());
    }
    // Solto: este processo vira o principal e fica com a trava aberta.
    EXPECT_TRUE(decidir_principal(Config{}, arquivo));
    EXPECT_TRUE(janela_principal());
    EXPECT_EQ(std::filesystem::file_size(arquivo), 0u);
    auto de_novo = plataforma::trancar_arquivo(arquivo, std::chrono::milliseconds(0));
    ASSERT_TRUE(de_novo);
    EXPECT_FALSE(de_novo->has_value());
    // O lugar da trava só se enche uma vez por processo.
    auto segundo = casa.raiz() / "trava" / "outra.trava";
    EXPECT_FALSE(decidir_principal(Config{}, segundo));
    EXPECT_FALSE(janela_principal());
}

TEST(Encerrando, GravacaoEmCursoTerminaAntesDeMarcar) {
    // Quem grava segura a guarda; marcar espera a gravação acabar.
    std::promise<void> gravando;
    std::atomic<bool> gravou{false};
    std::thread gravador([&] {
        GuardaEncerrando g;
        EXPECT_FALSE(g.encerrando());
        gravando.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gravou = true;
    });
    gravando.get_future().wait();
    marcar_encerrando();
    EXPECT_TRUE(gravou.load());
    EXPECT_TRUE(encerrando());
    gravador.join();
    // A atualização que falhou desliga de novo.
    {
        GuardaEncerrando g;
        g.definir(false);
    }
    EXPECT_FALSE(encerrando());
}

TEST(AoTerminar, SaidaEncerraAsAbasDeixaNaTabelaERegistraFim) {
    teste::CasaTemporaria casa;
    Aplicacao app;
    {
        GuardaEncerrando g;
        g.definir(false);
    }
    ao_terminar(app, plataforma::EventoDeExecucao::pedido_de_fechar);
    EXPECT_TRUE(encerrando());
    {
        GuardaEncerrando g;
        g.definir(false);
    }
    ao_terminar(app, plataforma::EventoDeExecucao::pedido_de_sair);
    EXPECT_TRUE(encerrando());
    EXPECT_FALSE(std::filesystem::exists(casa.registro()));

    for (int i = 0; i < 3; ++i) app.abas->inserir(app.abas->novo_id(), std::make_shared<abas::Aba>());
    ao_terminar(app, plataforma::EventoDeExecucao::saida);
    EXPECT_EQ(app.abas->quantas(), 3u);
    auto reg = teste::ler_tudo(casa.registro());
    EXPECT_TRUE(std::regex_match(reg, std::regex("[0-9]+ fim\n"))) << reg;
}

TEST(TokenDoReceptor, DezesseisDigitosHexPorPecaENuncaIguais) {
    std::set<std::string> vistos;
    for (int i = 0; i < 200; ++i) {
        auto t = ponto_local::gerar_token_do_receptor(123456789, static_cast<std::uint64_t>(i % 2));
        EXPECT_TRUE(std::regex_match(t, std::regex("[0-9a-f]{16}"))) << t;
        vistos.insert(t);
    }
    // Mesmo tempo e mesma peça: as chaves andam a cada uso.
    EXPECT_EQ(vistos.size(), 200u);
    auto token = ponto_local::token_do_receptor(Ambiente::de_mapa({}));
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;
    EXPECT_NE(token, ponto_local::token_do_receptor(Ambiente::de_mapa({})));
    // UVO_P3_TOKEN como está, mesmo vazio ou com brancos.
    EXPECT_EQ(ponto_local::token_do_receptor(Ambiente::de_mapa({{"UVO_P3_TOKEN", ""}})), "");
    EXPECT_EQ(ponto_local::token_do_receptor(Ambiente::de_mapa({{"UVO_P3_TOKEN", " abc "}})), " abc ");
    // Valor que não é UTF-8 conta como ausente.
    EXPECT_EQ(ponto_local::token_do_receptor(Ambiente::de_mapa({{"UVO_P3_TOKEN", "\xff"}})).size(), 32u);
}

TEST(TokenDoReceptor, SipHashDependeDeChavesEMensagem) {
    auto h = ponto_local::siphash13(1, 2, 3);
    EXPECT_EQ(h, ponto_local::siphash13(1, 2, 3));
    EXPECT_NE(h, ponto_local::siphash13(2, 2, 3));
    EXPECT_NE(h, ponto_local::siphash13(1, 3, 3));
    EXPECT_NE(h, ponto_local::siphash13(1, 2, 4));
}
