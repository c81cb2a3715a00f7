// Integração com a mesa: o pedido de energia pelo D-Bus de verdade (um barramento de teste com um
// falso logind), links abertos pelo abridor sem shell, o arquivo mostrado no gerenciador de
// arquivos (um falso gerenciador no barramento de teste, ou a pasta pelo xdg-open), e os arquivos copiados (interruptor e
// área de transferência de uma tela virtual).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "apoio/ajudante.hpp"
#include "apoio/barramento.hpp"
#include "apoio/casa_temporaria.hpp"
#include "apoio/janela_real.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "lib/aplicacao/despachante.hpp"
#include "lib/aplicacao/mesa.hpp"
#include "plataforma/area_de_transferencia.hpp"
#include "plataforma/casca_webkit.hpp"
#include "plataforma/energia.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/revelar.hpp"

using namespace uvo;
using namespace uvo::aplicacao;
using uvo::teste::Ajudante;
using uvo::teste::Barramento;
using uvo::teste::CasaTemporaria;
using uvo::teste::ler_tudo;
using uvo::teste::PastaTemporaria;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path binarios = UVO_BINARIOS;

ManterAcordado energia_no(const std::string& endereco) {
    return ManterAcordado([endereco](std::string_view motivo) { return plataforma::inibir_suspensao(motivo, endereco, 5s); });
}

std::string ler_linhas_do_abridor(const fs::path& arquivo, std::size_t quantas) {
    auto limite = std::chrono::steady_clock::now() + 10s;
    std::string t;
    while (std::chrono::steady_clock::now() < limite) {
        t = ler_tudo(arquivo);
        if (static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n')) >= quantas) break;
        std::this_thread::sleep_for(20ms);
    }
    return t;
}

}  // namespace

TEST(Energia, DoisMotivosDeixamUmInibidorENuloSolta) {
    CasaTemporaria casa;
    Barramento bus;
    ASSERT_FALSE(bus.endereco().empty()) << "dbus-daemon não subiu";
    Ajudante logind(binarios / "tests" / "falso-logind", {bus.endereco()});
    ASSERT_TRUE(logind.esperar("pronto")) << logind.historico();

    auto m = energia_no(bus.endereco());
    ASSERT_TRUE(m.pedir("sessão remota"));
    EXPECT_TRUE(logind.esperar("ativos=1 idle:sleep UVO sessão remota block")) << logind.historico();
    EXPECT_TRUE(m.ativo());
    ASSERT_TRUE(m.pedir("outra"));
    // O primeiro sai antes de o segundo entrar: no fim fica um só, o segundo.
    EXPECT_TRUE(logind.esperar("ativos=1 idle:sleep UVO outra block")) << logind.historico();
    ASSERT_TRUE(m.pedir(std::nullopt));
    EXPECT_TRUE(logind.esperar("ativos=0 ")) << logind.historico();
    EXPECT_FALSE(m.ativo());
    // Motivo vazio também é um pedido.
    ASSERT_TRUE(m.pedir(std::string()));
    EXPECT_TRUE(logind.esperar("ativos=1 idle:sleep UVO  block")) << logind.historico();

    std::string reg = ler_tudo(casa.registro());
    EXPECT_NE(reg.find(" energia: o sistema não suspende (sessão remota)\n"), std::string::npos) << reg;
    EXPECT_NE(reg.find(" energia: o sistema não suspende (outra)\n"), std::string::npos) << reg;
    EXPECT_NE(reg.find(" energia: o sistema volta a suspender normalmente\n"), std::string::npos) << reg;
    EXPECT_NE(reg.find(" energia: o sistema não suspende ()\n"), std::string::npos) << reg;
}

TEST(Energia, DescritorDoInibidorNaoVazaParaFilhos) {
    Barramento bus;
    ASSERT_FALSE(bus.endereco().empty());
    Ajudante logind(binarios / "tests" / "falso-logind", {bus.endereco()});
    ASSERT_TRUE(logind.esperar("pronto")) << logind.historico();
    auto fd = plataforma::inibir_suspensao("x", bus.endereco(), 5s);
    ASSERT_TRUE(fd) << fd.error();
    EXPECT_TRUE(::fcntl(fd->fd(), F_GETFD) & FD_CLOEXEC);
    fd->fechar();
    EXPECT_TRUE(logind.esperar("ativos=0 ")) << logind.historico();
}

TEST(Energia, RecusaEFaltaDeLogindDaoAMensagem) {
    CasaTemporaria casa;
    Barramento bus;
    ASSERT_FALSE(bus.endereco().empty());
    {
        Ajudante logind(binarios / "tests" / "falso-logind", {bus.endereco(), "--recusar"});
        ASSERT_TRUE(logind.esperar("pronto")) << logind.historico();
        auto m = energia_no(bus.endereco());
        auto r = m.pedir("x");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "o sistema recusou o pedido de energia: permissão negada");
        EXPECT_FALSE(m.ativo());
        EXPECT_NE(ler_tudo(casa.registro()).find(" energia: o sistema recusou o pedido de energia: permissão negada\n"),
                  std::string::npos);
    }
    // Barramento sem ninguém com o nome do logind, e nenhum barramento: mensagens claras, sem pedido.
    for (const std::string& endereco : {bus.endereco(), std::string("unix:path=/nao/existe/bus")}) {
        auto m = energia_no(endereco);
        auto r = m.pedir("x");
        ASSERT_FALSE(r) << endereco;
        EXPECT_TRUE(r.error().starts_with("o sistema recusou o pedido de energia: ")) << r.error();
        EXPECT_GT(r.error().size(), std::string("o sistema recusou o pedido de energia: ").size());
        EXPECT_FALSE(m.ativo());
        // Nulo depois de uma falha só registra.
        EXPECT_TRUE(m.pedir(std::nullopt));
    }
}

TEST(Navegador, SoLinksHttpEHttpsVaoParaOAbridor) {
    PastaTemporaria tmp;
    fs::path arquivo = tmp / "chamadas";
    ::setenv("FALSO_ABRIDOR_ARQUIVO", arquivo.c_str(), 1);
    const fs::path abridor = binarios / "tests" / "falso-abridor";
    struct Caso {
        std::string url;
        std::string aberto;  // vazio: recusado
    };
    const std::vector<Caso> casos = {
        {"  https://exemplo.com/a?b=c#d \n", "https://exemplo.com/a?b=c#d"},
        {"http://", "http://"},
        {"\u3000http://x.y/ação\u00a0", "http://x.y/ação"},
        {"HTTPS://exemplo.com", ""},
        {"Http://exemplo.com", ""},
        {"ftp://exemplo.com", ""},
        {"file:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"https://exemplo.com/a b", ""},
        {"https://exemplo.com/a\tb", ""},
        {"https://exemplo.com/\u2003x", ""},
        {"https://exemplo.com/\"x", ""},
        {"https://exemplo.com/\x01", ""},
        {"https://exemplo.com/\u0085x", ""},
        {"", ""},
    };
    std::size_t abertos = 0;
    for (const auto& c : casos) {
        auto r = abrir_no_navegador(c.url, abridor);
        if (c.aberto.empty()) {
            ASSERT_FALSE(r) << c.url;
            EXPECT_EQ(r.error(), "só links http e https abrem no navegador");
        } else {
            ASSERT_TRUE(r) << c.url << ": " << r.error();
            ++abertos;
            // Um de cada vez: a ordem no arquivo é a das chamadas.
            ler_linhas_do_abridor(arquivo, abertos);
        }
    }
    std::string linhas = ler_linhas_do_abridor(arquivo, abertos);
    EXPECT_EQ(linhas,
              "[\"https://exemplo.com/a?b=c#d\"]\n"
              "[\"http://\"]\n"
              "[\"http://x.y/ação\"]\n");
    ::unsetenv("FALSO_ABRIDOR_ARQUIVO");

    auto sem = abrir_no_navegador("https://x", tmp / "nao-existe");
    ASSERT_FALSE(sem);
    EXPECT_EQ(sem.error(), "arquivo ou pasta não existe (os error 2)");
}

TEST(Navegador, ArgumentoDoComando) {
    Aplicacao app;
    std::optional<plataforma::Resposta> resp;
    auto c = plataforma::Chamada::com_json("abrir_no_navegador", Json::parse(R"({"url": 3})"), {},
                                           [&](plataforma::Resposta r) { resp = std::move(r); });
    ASSERT_TRUE(despachar_comando(app, c));
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->tipo, plataforma::Resposta::Tipo::erro);
    EXPECT_EQ(resp->conteudo, "comando abrir_no_navegador: argumento `url` inválido: invalid type: integer `3`, expected a string");
}

TEST(ArquivosCopiados, ListaDoAmbiente) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> casos = {
        {"", {}},
        {";;  ;", {}},
        {"  /a/b.txt ;; \u00a0/c d/e.png\t;", {"/a/b.txt", "/c d/e.png"}},
        {"um", {"um"}},
        {"a;b;c", {"a", "b", "c"}},
    };
    for (const auto& [texto, esperado] : casos) EXPECT_EQ(lista_do_ambiente(texto), esperado) << texto;

    ::setenv("UVO_P3_ARQUIVOS_COPIADOS", " /x/1.txt ; ; /y/2.txt ", 1);
    EXPECT_EQ(arquivos_copiados(), (std::vector<std::string>{"/x/1.txt", "/y/2.txt"}));
    ::setenv("UVO_P3_ARQUIVOS_COPIADOS", "", 1);
    EXPECT_TRUE(arquivos_copiados().empty());
    // Valor que não é UTF-8 conta como ausente: sem tela, a área de transferência dá nada.
    ::setenv("UVO_P3_ARQUIVOS_COPIADOS", "/a\xff", 1);
    EXPECT_TRUE(arquivos_copiados().empty());
    ::unsetenv("UVO_P3_ARQUIVOS_COPIADOS");
}

TEST(MostrarNaPasta, GerenciadorDeArquivosPeloDBusComOArquivoSelecionado) {
    Barramento bus;
    ASSERT_FALSE(bus.endereco().empty()) << "dbus-daemon não subiu";
    Ajudante gerenciador(binarios / "tests" / "falso-gerenciador", {bus.endereco()});
    ASSERT_TRUE(gerenciador.esperar("pronto")) << gerenciador.historico();
    PastaTemporaria tmp;
    const fs::path arquivo = tmp / "relatório final.txt";
    std::ofstream(arquivo) << "x";
    ASSERT_TRUE(plataforma::revelar_arquivo(arquivo, bus.endereco()));
    // O caminho vai como URI de arquivo (espaço e acento escapados), sem id de início.
    const std::string uri = "file://" + tmp.caminho().string() + "/relat%C3%B3rio%20final.txt";
    EXPECT_TRUE(gerenciador.esperar("ShowItems " + uri + " startup=")) << gerenciador.historico();
}

TEST(MostrarNaPasta, SemGerenciadorNoBarramentoAbreAPastaPeloXdgOpen) {
    Barramento bus;
    ASSERT_FALSE(bus.endereco().empty()) << "dbus-daemon não subiu";
    PastaTemporaria tmp;
    // O xdg-open do PATH é o falso abridor, que anota os argumentos.
    fs::create_directories(tmp / "bin");
    fs::create_symlink(binarios / "tests" / "falso-abridor", tmp / "bin" / "xdg-open");
    const fs::path chamadas = tmp / "chamadas";
    const std::string path_antes = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((tmp / "bin").string() + ":" + path_antes).c_str(), 1);
    ::setenv("FALSO_ABRIDOR_ARQUIVO", chamadas.c_str(), 1);
    fs::create_directories(tmp / "pasta do arquivo");
    const fs::path arquivo = tmp / "pasta do arquivo" / "a.txt";
    std::ofstream(arquivo) << "x";
    auto r = plataforma::revelar_arquivo(arquivo, bus.endereco());
    ::setenv("PATH", path_antes.c_str(), 1);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(ler_linhas_do_abridor(chamadas, 1), "[" + escrever_compacto(Json((tmp / "pasta do arquivo").string())) + "]\n");
    ::unsetenv("FALSO_ABRIDOR_ARQUIVO");
}

// Abre o GTK do processo numa tela virtual. A tela fica até o fim do processo: o GTK não fecha
// a conexão, e uma tela que some derruba o processo no próximo evento, no teste que vier depois.
TEST(ArquivosCopiados, AreaDeTransferenciaDeOutroPrograma) {
    static teste::TelaVirtual tela;
    ASSERT_FALSE(tela.display().empty()) << "Xvfb não subiu";
    ::setenv("DISPLAY", tela.display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("UVO_P3_ARQUIVOS_COPIADOS");
    EXPECT_TRUE(plataforma::arquivos_na_area_de_transferencia().empty());  // GTK ainda fechado
    plataforma::CascaWebKit casca(plataforma::OpcoesCasca{});
    ASSERT_TRUE(casca.construir());

    EXPECT_TRUE(plataforma::arquivos_na_area_de_transferencia().empty());  // área vazia
    {
        Ajudante dono(binarios / "tests" / "falso-area", {"texto", "/so/texto.txt"});
        ASSERT_TRUE(dono.esperar("pronto")) << dono.historico();
        EXPECT_TRUE(plataforma::arquivos_na_area_de_transferencia().empty());
    }
    {
        Ajudante dono(binarios / "tests" / "falso-area",
                      {"uris", "file:///tmp/um%20arquivo.txt", "https://exemplo.com/x", "file:///home/u/a%C3%A7%C3%A3o.png",
                       "file:///nao%FFutf8"});
        ASSERT_TRUE(dono.esperar("pronto")) << dono.historico();
        EXPECT_EQ(plataforma::arquivos_na_area_de_transferencia(),
                  (std::vector<std::string>{"/tmp/um arquivo.txt", "/home/u/ação.png", "/nao\uFFFDutf8"}));
        // O comando lê o interruptor primeiro: vazio, nem olha a área de transferência.
        ::setenv("UVO_P3_ARQUIVOS_COPIADOS", "", 1);
        EXPECT_TRUE(arquivos_copiados().empty());
        ::unsetenv("UVO_P3_ARQUIVOS_COPIADOS");
        EXPECT_EQ(arquivos_copiados().size(), 3u);
        EXPECT_EQ(plataforma::imagem_na_area_de_transferencia(), "");  // lista de arquivos não é imagem
    }
    {
        // Uma captura de tela: a imagem sai em PNG, do tamanho que tinha; não é lista de arquivos.
        PastaTemporaria tmp;
        const auto png = tmp.caminho() / "captura.png";
        std::ofstream(png, std::ios::binary) << teste::base64_para_bytes(
            "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAADUlEQVR42mP4zwAE/wEHAAH/PX2MSQAAAABJRU5ErkJggg==");
        Ajudante dono(binarios / "tests" / "falso-area", {"imagem", png.string()});
        ASSERT_TRUE(dono.esperar("pronto")) << dono.historico();
        const std::string lida = plataforma::imagem_na_area_de_transferencia();
        EXPECT_EQ(teste::tamanho_do_png(lida), (std::pair<std::uint32_t, std::uint32_t>{2, 1}));
        EXPECT_TRUE(plataforma::arquivos_na_area_de_transferencia().empty());
    }
    {
        Ajudante dono(binarios / "tests" / "falso-area", {"texto", "só texto"});
        ASSERT_TRUE(dono.esperar("pronto")) << dono.historico();
        EXPECT_EQ(plataforma::imagem_na_area_de_transferencia(), "");
    }
}
