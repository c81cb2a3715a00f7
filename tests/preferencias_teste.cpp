// As preferências da página no arquivo do programa: gravadas inteiras, lidas de volta, e o arquivo
// que não se lê posto à parte como estava (ou deixado no lugar, sem nada gravado por cima), com a
// janela avisada de qual arquivo e onde ficou a cópia; o temporário de uma gravação interrompida
// apagado no começo seguinte; a mudança que esperava a trava gravada depois que a janela acabou.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "apoio/avisos_ouvidos.hpp"
#include "apoio/casa_temporaria.hpp"
#include "comum/estado_lido.hpp"
#include "lib/aplicacao/comandos_preferencias.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/processos_no_sistema.hpp"
#include "plataforma/trava_de_arquivo.hpp"

namespace fs = std::filesystem;
using namespace uvo;
using namespace uvo::aplicacao;
using uvo::teste::CasaTemporaria;
using uvo::teste::gravar;
using uvo::teste::ler_tudo;
using uvo::teste::Ouvidos;

namespace {

std::uint64_t kib_do_pico() {
    std::string s = ler_tudo("/proc/self/status");
    auto i = s.find("VmHWM:");
    return i == std::string::npos ? 0 : std::strtoull(s.c_str() + i + 6, nullptr, 10);
}

}  // namespace

TEST(Preferencias, GravadasInteirasELidasDeVolta) {
    CasaTemporaria casa;
    const fs::path caminho = caminho_das_preferencias();
    EXPECT_EQ(caminho, casa.dados_uvo() / "preferencias.json");
    auto nada = ler_preferencias(caminho);
    EXPECT_FALSE(nada.existia);
    EXPECT_EQ(nada.valores, Json::object());
    EXPECT_FALSE(nada.bloqueado);

    const Json valores = {{"uvo.nomesContas", R"({"a":"Ana"})"}, {"uvo.principalOculta", "1"}};
    ASSERT_TRUE(gravar_preferencias(caminho, valores));
    struct stat st {};
    ASSERT_EQ(::stat(caminho.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(temporario_das_preferencias(caminho)));
    auto lidas = ler_preferencias(caminho);
    EXPECT_TRUE(lidas.existia);
    EXPECT_EQ(lidas.valores, valores);
    EXPECT_FALSE(lidas.bloqueado);
    // Só textos: outro valor é recusado e o arquivo fica como estava.
    auto ruim = gravar_preferencias(caminho, Json{{"uvo.x", 1}});
    ASSERT_FALSE(ruim);
    EXPECT_EQ(ruim.error(), "as preferências recusadas: o valor de uvo.x não é um texto");
    EXPECT_EQ(ler_preferencias(caminho).valores, valores);

    // Só brancos (nada da pessoa): conta como ausente, sem aviso, e a gravação passa por cima.
    Ouvidos ouvidos;
    gravar(caminho, " \n");
    auto vazio = ler_preferencias(caminho);
    EXPECT_FALSE(vazio.existia);
    EXPECT_FALSE(vazio.bloqueado);
    EXPECT_TRUE(ouvidos.copia().empty());
    ASSERT_TRUE(gravar_preferencias(caminho, valores));
    EXPECT_EQ(ler_preferencias(caminho).valores, valores);
}

// Cada jeito de o arquivo não se ler: a leitura volta logo e sem encher a memória, o arquivo vai
// para o lado exatamente como estava (renomeado), a janela fica sabendo qual arquivo, por quê e
// onde está a cópia, e a gravação seguinte cria um arquivo novo sem tocar a cópia.
TEST(Preferencias, ArquivoQueNaoSeLeVaiParaOLadoComoEstava) {
    // O que estava no caminho, para conferir a cópia.
    enum class Forma { bytes, sem_leitura, link, fifo, esparso };
    struct Caso {
        const char* nome;
        Forma forma;
        std::string bytes;  // os bytes do arquivo, ou o alvo do link
        const char* porque;  // pedaço do motivo no aviso
    };
    // Um JSON válido, só de textos, maior que o teto.
    const std::string enorme =
        "{\"uvo.arquivadas\": \"" + std::string(static_cast<std::size_t>(kTetoDasPreferencias), 'a') + "\"}";
    const std::vector<Caso> casos = {
        {"UTF-8 inválido", Forma::bytes, "{\"uvo.a\":\"x\xFFy\"}", "o texto não é UTF-8"},
        {"não é JSON", Forma::bytes, "{\"uvo.a\":", "o JSON acaba antes de um valor na linha 1, coluna 9"},
        {"não é objeto", Forma::bytes, "[\"uvo.a\"]", "não é um objeto JSON"},
        {"valor que não é texto", Forma::bytes, "{\"uvo.a\":1}", "o valor de uvo.a não é um texto"},
        {"sem permissão de leitura", Forma::sem_leitura, "{\"uvo.a\":\"1\"}", "permissão negada"},
        {"maior que o teto", Forma::bytes, enorme, "tem mais de 4 MiB, o limite deste arquivo"},
        {"link para /dev/zero", Forma::link, "/dev/zero", "não é um arquivo comum (é um dispositivo)"},
        {"FIFO sem ninguém do outro lado", Forma::fifo, "", "não é um arquivo comum (é uma FIFO)"},
        {"esparso de 10 GiB", Forma::esparso, "", "tem mais de 4 MiB, o limite deste arquivo"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        if (c.forma == Forma::sem_leitura && ::geteuid() == 0) continue;  // o root lê mesmo sem permissão
        CasaTemporaria casa;
        Ouvidos ouvidos;
        const fs::path caminho = caminho_das_preferencias();
        fs::create_directories(caminho.parent_path());
        switch (c.forma) {
            case Forma::bytes: gravar(caminho, c.bytes); break;
            case Forma::sem_leitura:
                gravar(caminho, c.bytes);
                ::chmod(caminho.c_str(), 0);
                break;
            case Forma::link: fs::create_symlink(c.bytes, caminho); break;
            case Forma::fifo: ASSERT_EQ(::mkfifo(caminho.c_str(), 0600), 0); break;
            case Forma::esparso:
                gravar(caminho, "");
                ASSERT_EQ(::truncate(caminho.c_str(), 10ll << 30), 0);
                break;
        }
        const auto pico = kib_do_pico();
        const auto t0 = std::chrono::steady_clock::now();
        auto lidas = ler_preferencias(caminho);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        // O maior que o teto é escrito pelo próprio teste: o pico dele já está medido antes.
        EXPECT_LT(kib_do_pico() - pico, 64u * 1024) << "a leitura encheu a memória";
        // Posto de lado, o arquivo não existe mais: a página leva para um novo o que tem.
        EXPECT_FALSE(lidas.existia);
        EXPECT_FALSE(lidas.bloqueado);
        EXPECT_EQ(lidas.valores, Json::object());
        const fs::path aparte = copia_das_preferencias(caminho);
        EXPECT_EQ(aparte, casa.dados_uvo() / "preferencias.json.ilegivel");
        auto avisos = ouvidos.copia();
        ASSERT_EQ(avisos.size(), 1u);
        EXPECT_EQ(avisos[0].arquivo, caminho.string());
        EXPECT_NE(avisos[0].motivo.find(c.porque), std::string::npos) << avisos[0].motivo;
        EXPECT_EQ(avisos[0].copia, aparte.string());
        EXPECT_FALSE(fs::exists(fs::symlink_status(caminho)));
        switch (c.forma) {
            case Forma::bytes: EXPECT_TRUE(ler_tudo(aparte) == c.bytes); break;
            case Forma::sem_leitura:
                ::chmod(aparte.c_str(), 0600);
                EXPECT_EQ(ler_tudo(aparte), c.bytes);
                break;
            case Forma::link: EXPECT_EQ(fs::read_symlink(aparte), c.bytes); break;
            case Forma::fifo: EXPECT_EQ(fs::symlink_status(aparte).type(), fs::file_type::fifo); break;
            case Forma::esparso: EXPECT_EQ(fs::file_size(aparte), 10ull << 30); break;
        }
        // A gravação seguinte cria o arquivo novo; a cópia fica intacta. Uma segunda cópia não
        // apaga a primeira.
        ASSERT_TRUE(gravar_preferencias(caminho, Json{{"uvo.b", "2"}}));
        EXPECT_EQ(ler_preferencias(caminho).valores, (Json{{"uvo.b", "2"}}));
        gravar(caminho, "lixo");
        auto de_novo = ler_preferencias(caminho);
        EXPECT_FALSE(de_novo.existia);
        avisos = ouvidos.copia();
        ASSERT_EQ(avisos.size(), 2u);
        EXPECT_TRUE(avisos[1].copia.starts_with((casa.dados_uvo() / "preferencias.json-").string())) << avisos[1].copia;
        EXPECT_EQ(ler_tudo(avisos[1].copia), "lixo");
        if (c.forma == Forma::bytes) {
            EXPECT_TRUE(ler_tudo(aparte) == c.bytes);
        }
    }
}

// Sem poder pôr o arquivo à parte (a segunda janela, que não mexe nele, ou uma pasta que não deixa
// renomear), ele fica no lugar: a leitura diz por quê, a janela é avisada sem cópia, e nenhuma
// gravação passa por cima dele.
TEST(Preferencias, ArquivoQueNaoSeLeEFicaNoLugarNaoESobrescrito) {
    CasaTemporaria casa;
    Ouvidos ouvidos;
    const fs::path caminho = caminho_das_preferencias();
    gravar(caminho, "{quebrado");
    auto lidas = ler_preferencias(caminho, false);
    ASSERT_TRUE(lidas.bloqueado);
    EXPECT_TRUE(lidas.existia);
    EXPECT_EQ(*lidas.bloqueado, "key must be a string at line 1 column 2");
    auto avisos = ouvidos.copia();
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_EQ(avisos[0].copia, "");
    EXPECT_EQ(ler_tudo(caminho), "{quebrado");

    if (::geteuid() == 0) return;  // o root renomeia mesmo sem permissão na pasta
    // Gravar por cima tenta antes pôr o ilegível de lado; sem conseguir, nada é gravado.
    ::chmod(caminho.parent_path().c_str(), 0500);
    auto r = gravar_preferencias(caminho, Json{{"uvo.a", "1"}});
    ::chmod(caminho.parent_path().c_str(), 0700);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("nada foi gravado"), std::string::npos) << r.error();
    EXPECT_EQ(ler_tudo(caminho), "{quebrado");
}

// O temporário que uma gravação interrompida deixou sai no começo seguinte; o arquivo das
// preferências fica como estava, e o que não é arquivo nem link com esse nome não é tocado.
TEST(Preferencias, TemporarioQueSobrouEApagado) {
    CasaTemporaria casa;
    const fs::path caminho = caminho_das_preferencias();
    const fs::path tmp = temporario_das_preferencias(caminho);
    EXPECT_EQ(tmp, casa.dados_uvo() / "preferencias.json.tmp");
    ASSERT_TRUE(gravar_preferencias(caminho, Json{{"uvo.a", "1"}}));
    const std::string antes = ler_tudo(caminho);
    gravar(tmp, "{\n  \"uvo.a\": \"met");  // cortado no meio, como o programa morto deixa
    apagar_temporario_das_preferencias(caminho);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
    EXPECT_EQ(ler_tudo(caminho), antes);
    apagar_temporario_das_preferencias(caminho);  // sem temporário: nada a fazer

    fs::create_directories(tmp / "dentro");
    apagar_temporario_das_preferencias(caminho);
    EXPECT_TRUE(fs::is_directory(tmp / "dentro"));
}

// Cada janela grava só as chaves que mudou, sobre o que está no arquivo: a cópia velha que outra
// janela tem não desfaz nada; null tira a chave; sem arquivo (ou com o ilegível posto de lado), o
// que a página tem inteiro é a base.
TEST(Preferencias, MudancasMescladasPorChaveSobreOArquivo) {
    CasaTemporaria casa;
    Ouvidos ouvidos;
    const fs::path caminho = caminho_das_preferencias();
    // Sem arquivo: tudo o que a página tem, com as mudanças.
    ASSERT_TRUE(mesclar_preferencias(caminho, Json{{"uvo.a", "1"}, {"uvo.b", "1"}}, Json{{"uvo.b", "2"}}));
    EXPECT_EQ(ler_preferencias(caminho).valores, (Json{{"uvo.a", "1"}, {"uvo.b", "2"}}));
    // Outra janela, com a cópia de antes: só a sua chave muda.
    ASSERT_TRUE(mesclar_preferencias(caminho, Json{{"uvo.a", "velho"}}, Json{{"uvo.c", "3"}}));
    EXPECT_EQ(ler_preferencias(caminho).valores, (Json{{"uvo.a", "1"}, {"uvo.b", "2"}, {"uvo.c", "3"}}));
    ASSERT_TRUE(mesclar_preferencias(caminho, Json::object(), Json{{"uvo.a", nullptr}, {"uvo.z", nullptr}}));
    EXPECT_EQ(ler_preferencias(caminho).valores, (Json{{"uvo.b", "2"}, {"uvo.c", "3"}}));
    // Valores que não são texto são recusados; o arquivo fica.
    auto ruim = mesclar_preferencias(caminho, Json::object(), Json{{"uvo.x", 1}});
    ASSERT_FALSE(ruim);
    EXPECT_EQ(ruim.error(), "as preferências recusadas: o valor de uvo.x não é um texto");
    EXPECT_EQ(ler_preferencias(caminho).valores, (Json{{"uvo.b", "2"}, {"uvo.c", "3"}}));

    // O arquivo ilegível vai para o lado como estava; a base é o que a página tem.
    gravar(caminho, "{quebrado");
    ASSERT_TRUE(mesclar_preferencias(caminho, Json{{"uvo.a", "pagina"}}, Json{{"uvo.d", "4"}}));
    EXPECT_EQ(ler_preferencias(caminho).valores, (Json{{"uvo.a", "pagina"}, {"uvo.d", "4"}}));
    auto avisos = ouvidos.copia();
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_EQ(ler_tudo(avisos[0].copia), "{quebrado");
}

// Duas janelas (dois processos) gravando ao mesmo tempo, cada uma as suas chaves, muitas vezes:
// nenhuma mudança se perde, e a janela que espera além do prazo pela trava ouve quem a segura.
TEST(Preferencias, DuasJanelasGravandoAoMesmoTempoNaoPerdemNada) {
    CasaTemporaria casa;
    const fs::path caminho = caminho_das_preferencias();
    ASSERT_TRUE(gravar_preferencias(caminho, Json{{"uvo.base", "x"}}));
    constexpr int kVezes = 60;
    std::vector<pid_t> filhos;
    for (const char* janela : {"a", "b"}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < kVezes; ++i) {
                const std::string chave = std::string("uvo.") + janela + std::to_string(i);
                // A página da janela só conhece o que ela mesma gravou.
                ok = mesclar_preferencias(caminho, Json{{chave, "1"}}, Json{{chave, "1"}}, Json::object(), std::chrono::minutes(2))
                          .has_value() &&
                     ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        filhos.push_back(pid);
    }
    for (pid_t pid : filhos) {
        int st = 0;
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    const Json lidos = ler_preferencias(caminho).valores;
    EXPECT_EQ(lidos.size(), 1u + 2 * kVezes) << lidos.dump();
    EXPECT_EQ(lidos.value("uvo.base", ""), "x");
    EXPECT_FALSE(fs::exists(temporario_das_preferencias(caminho)));

    // A trava segura por outra janela além da espera: nada é gravado, e o porquê é dito.
    auto trava = plataforma::trancar_arquivo(trava_das_preferencias(caminho), std::chrono::seconds(1));
    ASSERT_TRUE(trava && *trava);
    auto r = mesclar_preferencias(caminho, Json::object(), Json{{"uvo.novo", "1"}}, Json::object(), std::chrono::milliseconds(50));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "a trava das preferências (" + trava_das_preferencias(caminho).string() + ") está presa pelo processo " +
                             std::to_string(::getpid()) + " (preferencias_te); a mudança fica guardada e é gravada quando ela soltar");
    EXPECT_FALSE(ler_preferencias(caminho).valores.contains("uvo.novo"));
}

namespace {

// A mudança feita sobre o valor que a página leu: recusada quando o arquivo já tem outro.
struct CasoAntes {
    const char* nome;
    const char* arquivo;  // o que está gravado (nullptr: sem arquivo)
    Json antes;
    bool gravado;
    const char* depois;  // o que o arquivo tem depois
};

// Uma "janela" noutro processo: lê o arquivo, soma o seu item à lista de uma chave só (a mesma
// nas duas) e grava com o valor em que se baseou; recusada, refaz sobre o que o arquivo devolve.
bool somar_itens(const fs::path& caminho, const std::string& janela, int vezes) {
    Json arquivo = ler_preferencias(caminho).valores;
    for (int i = 0; i < vezes; ++i) {
        for (int tentativa = 0;; ++tentativa) {
            if (tentativa > 1000) return false;
            const Json visto = arquivo.contains("uvo.lista") ? arquivo["uvo.lista"] : Json(nullptr);
            Json lista = visto.is_string() ? Json::parse(visto.get<std::string>()) : Json::array();
            lista.push_back(janela + std::to_string(i));
            auto r = mesclar_preferencias(caminho, Json::object(), Json{{"uvo.lista", lista.dump()}},
                                          Json{{"uvo.lista", visto}}, std::chrono::minutes(2));
            if (!r) return false;
            arquivo = r->valores;
            if (r->gravado) break;
        }
    }
    return true;
}

// Um processo à parte que segura a trava (flock) até o pai escrever no cano.
struct OutroProcessoComATrava {
    pid_t pid = -1;
    int cano[2] = {-1, -1};
    explicit OutroProcessoComATrava(const fs::path& trava) {
        int pronto[2];
        if (::pipe(cano) != 0 || ::pipe(pronto) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(cano[1]);
            auto t = plataforma::trancar_arquivo(trava, std::chrono::seconds(5));
            char c = (t && *t) ? '1' : '0';
            (void)!::write(pronto[1], &c, 1);
            (void)!::read(cano[0], &c, 1);
            ::_exit(0);
        }
        char c = 0;
        (void)!::read(pronto[0], &c, 1);
        ::close(pronto[0]);
        ::close(pronto[1]);
        if (c != '1') pid = -1;
    }
    void soltar() {
        if (cano[1] >= 0) {
            ::close(cano[1]);
            cano[1] = -1;
        }
        if (pid > 0) {
            int st = 0;
            ::waitpid(pid, &st, 0);
            pid = -1;
        }
    }
    ~OutroProcessoComATrava() {
        soltar();
        if (cano[0] >= 0) ::close(cano[0]);
    }
};

}  // namespace

// A mudança de uma chave leva o valor do arquivo em que a página a baseou: se outra janela já o
// trocou, nada é gravado e o que o arquivo tem volta para ela refazer a mudança. Sem arquivo, não
// há o que conferir.
TEST(Preferencias, MudancaSobreValorQueOutraJanelaTrocouERecusada) {
    const std::vector<CasoAntes> casos = {
        {"o mesmo valor", R"({"uvo.p":"{\"effort\":\"medium\"}"})", Json{{"uvo.p", R"({"effort":"medium"})"}}, true,
         R"({"uvo.p":"novo"})"},
        {"outro valor", R"({"uvo.p":"{\"effort\":\"medium\"}"})", Json{{"uvo.p", "{}"}}, false,
         R"({"uvo.p":"{\"effort\":\"medium\"}"})"},
        {"ausente e ausente", R"({"uvo.x":"1"})", Json{{"uvo.p", nullptr}}, true, R"({"uvo.p":"novo","uvo.x":"1"})"},
        {"visto ausente, agora presente", R"({"uvo.p":"de outra"})", Json{{"uvo.p", nullptr}}, false,
         R"({"uvo.p":"de outra"})"},
        {"visto presente, agora ausente", R"({})", Json{{"uvo.p", "velho"}}, false, R"({})"},
        {"sem arquivo", nullptr, Json{{"uvo.p", "velho"}}, true, R"({"uvo.p":"novo","uvo.y":"2"})"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        CasaTemporaria casa;
        const fs::path caminho = caminho_das_preferencias();
        fs::create_directories(caminho.parent_path());
        if (c.arquivo) gravar(caminho, c.arquivo);
        auto r = mesclar_preferencias(caminho, Json{{"uvo.y", "2"}}, Json{{"uvo.p", "novo"}}, c.antes);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->gravado, c.gravado);
        const Json depois = Json::parse(c.depois);
        EXPECT_EQ(r->valores, depois);
        EXPECT_EQ(ler_preferencias(caminho).valores, depois);
    }
}

// Duas janelas (dois processos) mudando a mesma chave, muitas vezes, cada uma a partir do que leu:
// nenhum item se perde. Também com uma pasta no caminho da trava (as janelas se excluem pela pasta
// das preferências, e o registro diz por quê).
TEST(Preferencias, DuasJanelasMudandoAMesmaChaveNaoPerdemNada) {
    for (bool pasta_na_trava : {false, true}) {
        SCOPED_TRACE(pasta_na_trava ? "pasta no caminho da trava" : "trava comum");
        CasaTemporaria casa;
        const fs::path caminho = caminho_das_preferencias();
        fs::create_directories(caminho.parent_path());
        if (pasta_na_trava) fs::create_directories(trava_das_preferencias(caminho));
        constexpr int kVezes = 40;
        std::vector<pid_t> filhos;
        for (const char* janela : {"a", "b"}) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) ::_exit(somar_itens(caminho, janela, kVezes) ? 0 : 1);
            filhos.push_back(pid);
        }
        for (pid_t pid : filhos) {
            int st = 0;
            ASSERT_EQ(::waitpid(pid, &st, 0), pid);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        }
        const Json lista = Json::parse(ler_preferencias(caminho).valores.value("uvo.lista", "[]"));
        ASSERT_EQ(lista.size(), 2u * kVezes) << lista.dump();
        std::set<std::string> itens;
        for (const auto& i : lista) itens.insert(i.get<std::string>());
        EXPECT_EQ(itens.size(), 2u * kVezes);
        const std::string registro = fs::exists(casa.registro()) ? ler_tudo(casa.registro()) : "";
        const std::string dito = "preferências: a trava " + trava_das_preferencias(caminho).string() +
                                 " não serve (é uma pasta); as janelas se excluem pela pasta " + caminho.parent_path().string();
        EXPECT_EQ(registro.find(dito) != std::string::npos, pasta_na_trava) << registro;
    }
}

// A trava segura por outro processo qualquer: a mudança espera por ela, e é gravada quando ela
// solta; passada a espera, o erro diz quem a segura (sem culpar uma janela do programa).
TEST(Preferencias, TravaPresaPorOutroProcessoEsperaEGravaQuandoSolta) {
    CasaTemporaria casa;
    const fs::path caminho = caminho_das_preferencias();
    ASSERT_TRUE(gravar_preferencias(caminho, Json{{"uvo.p", R"({"effort":"medium"})"}}));
    OutroProcessoComATrava outro(trava_das_preferencias(caminho));
    ASSERT_GT(outro.pid, 0);
    auto r = mesclar_preferencias(caminho, Json::object(), Json{{"uvo.m", "plan"}}, Json::object(),
                                  std::chrono::milliseconds(50));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "a trava das preferências (" + trava_das_preferencias(caminho).string() + ") está presa pelo processo " +
                             std::to_string(outro.pid) + " (preferencias_te); a mudança fica guardada e é gravada quando ela soltar");
    EXPECT_FALSE(ler_preferencias(caminho).valores.contains("uvo.m"));

    // Esperando: o outro processo solta, e a mudança vai.
    std::expected<PreferenciasGravadas, std::string> depois;
    {
        std::jthread gravando([&] {
            depois = mesclar_preferencias(caminho, Json::object(), Json{{"uvo.m", "plan"}}, Json::object(),
                                          std::chrono::minutes(2));
        });
        outro.soltar();
    }
    ASSERT_TRUE(depois) << depois.error();
    EXPECT_TRUE(depois->gravado);
    EXPECT_EQ(ler_preferencias(caminho).valores, (Json{{"uvo.m", "plan"}, {"uvo.p", R"({"effort":"medium"})"}}));
}

// O caminho da trava que não se abre para gravar (uma pasta, um link, um arquivo só de leitura ou
// imutável) nunca impede a gravação: a trava é aberta só para leitura, e quando nem assim serve,
// as janelas se excluem pela pasta das preferências, com o porquê no registro.
TEST(Preferencias, CaminhoDaTravaQueNaoSeGravaNaoImpedeAGravacao) {
    enum class Forma { pasta, link, so_leitura, imutavel };
    struct Caso {
        const char* nome;
        Forma forma;
        const char* porque;  // o que o registro diz; nullptr: a trava serve
    };
    const std::vector<Caso> casos = {
        {"pasta", Forma::pasta, "é uma pasta"},
        {"link", Forma::link, "é um link"},
        {"só de leitura", Forma::so_leitura, nullptr},
        {"imutável", Forma::imutavel, nullptr},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        CasaTemporaria casa;
        const fs::path caminho = caminho_das_preferencias();
        const fs::path trava = trava_das_preferencias(caminho);
        fs::create_directories(caminho.parent_path());
        switch (c.forma) {
            case Forma::pasta: fs::create_directories(trava / "dentro"); break;
            case Forma::link: fs::create_symlink(casa.raiz() / "outro", trava); break;
            case Forma::so_leitura:
                gravar(trava, "");
                ::chmod(trava.c_str(), 0400);
                break;
            case Forma::imutavel:
                gravar(trava, "");
                // Só o root marca imutável, e nem todo sistema de arquivos deixa.
                if (::geteuid() != 0 || std::system(("chattr +i '" + trava.string() + "' 2>/dev/null").c_str()) != 0) {
                    GTEST_LOG_(INFO) << "sem chattr +i aqui: caso pulado";
                    continue;
                }
                break;
        }
        auto r = mesclar_preferencias(caminho, Json::object(), Json{{"uvo.m", "plan"}});
        if (c.forma == Forma::imutavel) (void)std::system(("chattr -i '" + trava.string() + "'").c_str());
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->gravado);
        EXPECT_EQ(ler_preferencias(caminho).valores, (Json{{"uvo.m", "plan"}}));
        const std::string registro = fs::exists(casa.registro()) ? ler_tudo(casa.registro()) : "";
        if (c.porque) {
            EXPECT_NE(registro.find("a trava " + trava.string() + " não serve (" + c.porque + ")"), std::string::npos) << registro;
        } else {
            EXPECT_EQ(registro.find("não serve"), std::string::npos) << registro;
        }
        if (c.forma == Forma::link) {
            EXPECT_FALSE(fs::exists(casa.raiz() / "outro")) << "o link não é seguido";
        }
    }
}

// A mudança que uma janela não gravou, juntada ao que outra gravou depois dela: o que só um lado
// mudou vale; quando os dois mudaram, o mais novo fica, e só o que a pendente fez em partes que ele
// não tocou entra (as propriedades de um objeto, os itens de uma lista).
TEST(Preferencias, PendenciaJuntadaAoQueOutraJanelaGravouDepois) {
    using T = std::optional<std::string>;
    struct Caso {
        const char* nome;
        T base, minha, agora, esperado;
    };
    const T nada;
    const std::vector<Caso> casos = {
        {"só esta mudou", "0", "1", "0", "1"},
        {"só a outra mudou", "0", "0", "2", "2"},
        {"as duas, num texto: o mais novo fica", "0", "1", "2", "2"},
        {"as duas, no mesmo valor", "0", "1", "1", "1"},
        {"esta tirou a chave", "1", nada, "1", nada},
        {"a outra tirou a chave que esta mudou", R"({"a":1})", R"({"a":2})", nada, nada},
        {"chave nova nesta, ausente no arquivo", nada, "1", nada, "1"},
        {"objeto: cada uma numa propriedade", R"({"effort":"low","modo":""})", R"({"effort":"low","modo":"plan"})",
         R"({"effort":"max","modo":""})", R"({"effort":"max","modo":"plan"})"},
        {"objeto: as duas na mesma propriedade", R"({"effort":"low","modo":""})", R"({"effort":"low","modo":"plan"})",
         R"({"effort":"low", "modo":"auto"})", R"({"effort":"low", "modo":"auto"})"},
        {"objeto sem base", nada, R"({"a":"A"})", R"({"b":"B"})", R"({"b":"B","a":"A"})"},
        {"objeto: esta tirou uma propriedade", R"({"a":"A","b":"B"})", R"({"a":"A"})", R"({"a":"A","b":"B","c":"C"})",
         R"({"a":"A","c":"C"})"},
        {"objeto a fundo, com números", R"({"x":{"lateral":300}})", R"({"x":{"lateral":320}})",
         R"({"x":{"lateral":300,"historico":500}})", R"({"x":{"lateral":320,"historico":500}})"},
        {"lista: posta na frente", R"(["/a","/b"])", R"(["/c","/a","/b"])", R"(["/d","/a","/b"])", R"(["/c","/d","/a","/b"])"},
        {"lista: movida para a frente", R"(["/a","/b","/c"])", R"(["/c","/a","/b"])", R"(["/x","/a","/b","/c"])",
         R"(["/c","/x","/a","/b"])"},
        {"lista: a mais velha saiu pelo teto", R"(["/a","/b"])", R"(["/c","/a"])", R"(["/a","/b","/d"])", R"(["/c","/a","/d"])"},
        {"lista: posta no fim", R"(["s0"])", R"(["s0","s1"])", R"(["s0","s2"])", R"(["s0","s2","s1"])"},
        {"lista: posta no meio, junto do vizinho", R"(["a","c"])", R"(["a","b","c"])", R"(["z","a","c"])", R"(["z","a","b","c"])"},
        {"lista: tirada", R"(["s0","s1"])", R"(["s1"])", R"(["s0","s1","s2"])", R"(["s1","s2"])"},
        {"não é JSON: o de agora fica", "x", "y{", "z", "z"},
        {"tipos diferentes: o de agora fica", R"({})", R"({"a":1})", R"([1])", R"([1])"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(mesclar_pendencia(c.base, c.minha, c.agora), c.esperado);
    }
    // Uma lista grande (as conversas arquivadas) que as duas mudaram: uma tirada do meio aqui e uma
    // posta no fim lá, sem custo que se note.
    Json base = Json::array();
    for (int i = 0; i < 5000; ++i) base.push_back("s" + std::to_string(i));
    Json minha = base, agora = base;
    minha.erase(minha.begin() + 2500);
    agora.push_back("novo");
    Json esperado = minha;
    esperado.push_back("novo");
    const auto r = mesclar_pendencia(escrever_compacto(base), escrever_compacto(minha), escrever_compacto(agora));
    EXPECT_EQ(r, escrever_compacto(esperado));
}

namespace {

// O arquivo de pendências como o de uma janela que acabou: o mesmo pid, outro instante de início.
fs::path pendencias_de_uma_janela_que_acabou(const fs::path& caminho) {
    const std::string meu = pendencias_deste_processo(caminho).string();
    const std::string inicio = meu.substr(meu.rfind('-') + 1);
    return fs::path(meu.substr(0, meu.rfind('-') + 1) + std::to_string(std::stoull(inicio) + 1));
}

Json ler_pendencias(const fs::path& p) { return Json::parse(ler_tudo(p)); }

}  // namespace

// A trava presa por outro processo: a mudança vai para o arquivo de pendências deste processo
// (0600, com a base de cada chave) antes de esperar; a gravação que passa o apaga. A janela que
// acaba antes disso deixa o arquivo, e a próxima o grava quando a trava solta: o que outra janela
// gravou no meio não se desfaz. O de uma janela viva não é tocado; o que não se lê vai para o lado.
TEST(Preferencias, MudancaPresaSobreviveAJanelaEEGravadaPelaProxima) {
    CasaTemporaria casa;
    Ouvidos ouvidos;
    const fs::path caminho = caminho_das_preferencias();
    ASSERT_TRUE(gravar_preferencias(caminho, Json{{"uvo.p", R"({"effort":"low","modo":""})"}, {"uvo.c", "0"}, {"uvo.f", "a"}}));
    const Json bases = {{"uvo.p", R"({"effort":"low","modo":""})"}, {"uvo.c", "0"}, {"uvo.f", "a"}};
    const Json mudancas = {{"uvo.p", R"({"effort":"low","modo":"plan"})"}, {"uvo.c", "1"}, {"uvo.f", "b"}};
    const fs::path minhas = pendencias_deste_processo(caminho);
    {
        OutroProcessoComATrava outro(trava_das_preferencias(caminho));
        ASSERT_GT(outro.pid, 0);
        auto r = mesclar_preferencias(caminho, Json::object(), mudancas, Json::object(), std::chrono::milliseconds(50), &bases);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("está presa pelo processo " + std::to_string(outro.pid)), std::string::npos) << r.error();
        ASSERT_TRUE(fs::exists(minhas));
        struct stat st {};
        ASSERT_EQ(::stat(minhas.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(ler_pendencias(minhas), (Json{{"mudancas",
                                                 {{"uvo.p", {{"base", R"({"effort":"low","modo":""})"}, {"valor", R"({"effort":"low","modo":"plan"})"}}},
                                                  {"uvo.c", {{"base", "0"}, {"valor", "1"}}},
                                                  {"uvo.f", {{"base", "a"}, {"valor", "b"}}}}}}));

        // A janela acaba; a próxima começa com a trava ainda presa: ficam para depois.
        const fs::path deixadas = pendencias_de_uma_janela_que_acabou(caminho);
        fs::rename(minhas, deixadas);
        gravar(fs::path(deixadas.native() + ".tmp"), "{\"mudan");  // morta no meio de uma gravação
        EXPECT_TRUE(gravar_pendencias_orfas(caminho, std::chrono::milliseconds(50)));
        EXPECT_TRUE(fs::exists(deixadas));
        EXPECT_EQ(ler_preferencias(caminho).valores.value("uvo.c", ""), "0");
        outro.soltar();
        // Outra janela grava depois: o effort (a mesma chave que esta mudou, noutra propriedade) e o f.
        ASSERT_TRUE(gravar_preferencias(caminho, Json{{"uvo.p", R"({"effort":"max","modo":""})"}, {"uvo.c", "0"}, {"uvo.f", "z"}}));
        EXPECT_FALSE(gravar_pendencias_orfas(caminho, std::chrono::milliseconds(50)));
        EXPECT_EQ(ler_preferencias(caminho).valores,
                  (Json{{"uvo.p", R"({"effort":"max","modo":"plan"})"}, {"uvo.c", "1"}, {"uvo.f", "z"}}));
        EXPECT_FALSE(fs::exists(deixadas));
        EXPECT_FALSE(fs::exists(fs::path(deixadas.native() + ".tmp")));
        const std::string registro = ler_tudo(casa.registro());
        EXPECT_NE(registro.find("preferências: as mudanças que a janela " + std::to_string(::getpid()) +
                                " não gravou entraram no arquivo (uvo.c, uvo.p)"),
                  std::string::npos)
            << registro;
    }

    // As de uma janela viva ficam com ela.
    {
        plataforma::Comando c;
        c.programa = "/bin/sleep";
        c.argumentos = {"600"};
        auto dono = plataforma::Processo::iniciar(c);
        ASSERT_TRUE(dono) << dono.error();
        auto visto = plataforma::ler_processo(dono->pid());
        ASSERT_TRUE(visto);
        const fs::path dela = fs::path(caminho.native() + ".pendente-" + std::to_string(dono->pid()) + "-" + std::to_string(visto->inicio));
        gravar(dela, R"({"mudancas":{"uvo.c":{"base":"1","valor":"2"}}})");
        EXPECT_FALSE(gravar_pendencias_orfas(caminho, std::chrono::milliseconds(50)));
        EXPECT_TRUE(fs::exists(dela));
        EXPECT_EQ(ler_preferencias(caminho).valores.value("uvo.c", ""), "1");
        ASSERT_EQ(::kill(dono->pid(), SIGKILL), 0);
        ASSERT_TRUE(dono->esperar());
        EXPECT_FALSE(gravar_pendencias_orfas(caminho, std::chrono::milliseconds(50)));
        EXPECT_FALSE(fs::exists(dela));
        EXPECT_EQ(ler_preferencias(caminho).valores.value("uvo.c", ""), "2");
    }

    // O que não se lê vai para o lado como estava, e a janela é avisada.
    {
        const fs::path ruim = pendencias_de_uma_janela_que_acabou(caminho);
        gravar(ruim, "{\"mudancas\": 1}");
        const Json antes = ler_preferencias(caminho).valores;
        EXPECT_FALSE(gravar_pendencias_orfas(caminho, std::chrono::milliseconds(50)));
        EXPECT_EQ(ler_preferencias(caminho).valores, antes);
        EXPECT_FALSE(fs::exists(ruim));
        EXPECT_EQ(ler_tudo(fs::path(ruim.native() + ".ilegivel")), "{\"mudancas\": 1}");
        const auto avisos = ouvidos.de(ruim);
        ASSERT_EQ(avisos.size(), 1u);
        EXPECT_EQ(avisos[0].motivo, "não tem as mudanças");
    }

    // As deste processo (de uma página que recarregou) entram com a gravação seguinte dele.
    {
        OutroProcessoComATrava outro(trava_das_preferencias(caminho));
        const Json b = {{"uvo.f", "z"}};
        ASSERT_FALSE(mesclar_preferencias(caminho, Json::object(), Json{{"uvo.f", "y"}}, Json::object(),
                                          std::chrono::milliseconds(50), &b));
        ASSERT_TRUE(fs::exists(minhas));
        outro.soltar();
        const Json b2 = {{"uvo.n", nullptr}};
        auto r = mesclar_preferencias(caminho, Json::object(), Json{{"uvo.n", "1"}}, Json::object(),
                                      std::chrono::milliseconds(50), &b2);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->valores.value("uvo.f", ""), "y");
        EXPECT_EQ(r->valores.value("uvo.n", ""), "1");
        EXPECT_FALSE(fs::exists(minhas));
    }
}
