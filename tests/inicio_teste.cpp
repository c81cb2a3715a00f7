// Peças do início e da saída: a primeira linha do registro, a trava de instância, `encerrando`,
// o tratador de eventos de execução, o token do ponto local, o contexto gerado e as bibliotecas que
// o carregador abre antes do main.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "apoio/aba_de_teste.hpp"
#include "apoio/casa_temporaria.hpp"
#include "apoio/rodar_programa.hpp"
#include "lib/ponto_local/interno.hpp"
#include "lib/aplicacao/encerramento.hpp"
#include "lib/aplicacao/inicio.hpp"
#include "plataforma/trava_de_arquivo.hpp"

using namespace uvo;
using namespace uvo::aplicacao;

namespace {

// `encerrando` é do processo inteiro: cada teste que mexe nela começa e acaba com ela desligada.
class ComEncerrandoDesligado : public ::testing::Test {
protected:
    static void desligar() {
        GuardaEncerrando g;
        g.definir(false);
    }
    void SetUp() override { desligar(); }
    void TearDown() override { desligar(); }
};

// Roda `corpo` num processo filho (a trava de instância só se fixa uma vez por processo) e devolve
// o que ele escreveu: vazio quando tudo conferiu, senão a primeira falha.
std::string no_processo_filho(const std::function<std::string()>& corpo) {
    int cano[2];
    if (::pipe(cano) != 0) return "pipe falhou";
    pid_t pid = ::fork();
    if (pid < 0) return "fork falhou";
    if (pid == 0) {
        ::close(cano[0]);
        std::string r = corpo();
        (void)!::write(cano[1], r.data(), r.size());
        ::_exit(0);
    }
    ::close(cano[1]);
    std::string r;
    char buf[512];
    for (ssize_t n; (n = ::read(cano[0], buf, sizeof buf)) > 0;) r.append(buf, static_cast<std::size_t>(n));
    ::close(cano[0]);
    int estado = 0;
    ::waitpid(pid, &estado, 0);
    if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0) r += " (o filho não saiu com 0)";
    return r;
}

}  // namespace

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

// Bibliotecas que servem a caminhos raros e são abertas quando usadas: ligadas de novo, pesariam em
// cada começo. A libcurl (com o TLS, o LDAP e o SSH que traz) em nenhum dos dois; na ferramenta,
// que começa a cada linha de status, nem a libsecret do cofre nem o GTK. O carregador, com
// LD_TRACE_LOADED_OBJECTS, lista tudo o que abriria (também o que vem por outra biblioteca) e sai.
TEST(BibliotecasDoComeco, AsDeUsoRaroFicamDeFora) {
    struct Caso {
        const char* programa;
        std::vector<const char*> fora;
    };
    const std::filesystem::path pasta(UVO_BINARIOS);
    for (const auto& [programa, fora] : {Caso{"uvo-p3", {"libcurl"}},
                                         Caso{"uvo-p3-ferramenta", {"libcurl", "libsecret", "libgtk"}}}) {
        teste::OpcoesDeRodar op;
        op.ambiente = {{"LD_TRACE_LOADED_OBJECTS", "1"}};
        auto r = teste::rodar(pasta / programa, {}, op);
        ASSERT_EQ(r.codigo, 0) << programa << ": " << r.erro;
        ASSERT_NE(r.saida.find("libc.so.6"), std::string::npos) << programa << ": " << r.saida;
        for (const char* biblioteca : fora)
            EXPECT_EQ(r.saida.find(biblioteca), std::string::npos) << programa << " abre " << biblioteca << ":\n" << r.saida;
    }
}

TEST(TravaDeInstancia, SoQuemPodeTentaESoUmSegura) {
    teste::CasaTemporaria casa;
    auto arquivo = casa.raiz() / "trava" / "instancia.trava";
    std::filesystem::create_directories(arquivo.parent_path());

    auto falha = no_processo_filho([&]() -> std::string {
        // Quem não pode tentar não cria nada.
        for (int caso = 0; caso < 3; ++caso) {
            Config c;
            if (caso == 0) c.estresse = 1;
            if (caso == 1) c.abrir = {AbaInicial{"eco", "", ""}};
            if (caso == 2) c.semSessaoInicial = true;
            if (decidir_principal(c, arquivo) || janela_principal()) return "caso " + std::to_string(caso) + " virou principal";
            if (std::filesystem::exists(arquivo)) return "caso " + std::to_string(caso) + " criou a trava";
        }
        // Outro dono segura a trava: não é principal, e nada é escrito no arquivo.
        {
            auto outro = plataforma::trancar_arquivo(arquivo, std::chrono::milliseconds(0));
            if (!outro || !*outro) return "o outro dono não trancou";
            if (decidir_principal(Config{}, arquivo) || janela_principal()) return "principal com a trava de outro";
        }
        // Solto: este processo vira o principal e fica com a trava aberta.
        if (!decidir_principal(Config{}, arquivo) || !janela_principal()) return "não virou principal com a trava solta";
        if (std::filesystem::file_size(arquivo) != 0u) return "escreveu no arquivo da trava";
        auto de_novo = plataforma::trancar_arquivo(arquivo, std::chrono::milliseconds(0));
        if (!de_novo) return "trancar de novo deu erro: " + de_novo.error();
        if (de_novo->has_value()) return "a trava não ficou segura";
        // O lugar da trava só se enche uma vez por processo.
        auto segundo = casa.raiz() / "trava" / "outra.trava";
        if (decidir_principal(Config{}, segundo) || janela_principal()) return "segunda trava no mesmo processo";
        return {};
    });
    EXPECT_EQ(falha, "");
    // O filho acabou: a trava se soltou com ele.
    auto depois = plataforma::trancar_arquivo(arquivo, std::chrono::milliseconds(0));
    ASSERT_TRUE(depois);
    EXPECT_TRUE(depois->has_value());
}

TEST_F(ComEncerrandoDesligado, GravacaoEmCursoTerminaAntesDeMarcar) {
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

TEST_F(ComEncerrandoDesligado, SaidaEncerraAsAbasDeixaNaTabelaERegistraFim) {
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

    for (int i = 0; i < 3; ++i) teste::AbaDeTeste::inserir_em(*app.abas);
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
