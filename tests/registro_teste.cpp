// Registro do programa: formato da linha, escrita inteira, pastas e erros.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "apoio/linhas_dobradas.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "comum/pastas.hpp"
#include "comum/registro.hpp"
#include "comum/tempo.hpp"

using namespace uvo;
namespace fs = std::filesystem;

namespace {

std::string ler(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Separa "<ms> <texto>\n" conferindo a marca de tempo.
std::string texto_da_linha(const std::string& conteudo, std::uint64_t antes, std::uint64_t depois) {
    auto esp = conteudo.find(' ');
    EXPECT_NE(esp, std::string::npos);
    std::string ms = conteudo.substr(0, esp);
    EXPECT_TRUE(std::regex_match(ms, std::regex("[1-9][0-9]*"))) << ms;
    std::uint64_t v = std::stoull(ms);
    EXPECT_GE(v, antes);
    EXPECT_LE(v, depois);
    EXPECT_EQ(conteudo.back(), '\n');
    return conteudo.substr(esp + 1, conteudo.size() - esp - 2);
}

}  // namespace

TEST(Registro, CaminhoPeloAmbiente) {
    EXPECT_EQ(caminho_do_registro(Ambiente::de_mapa({{"UVO_P3_REGISTRO", ""}})), fs::path(""));
    EXPECT_EQ(caminho_do_registro(Ambiente::de_mapa({{"UVO_P3_REGISTRO", " rel/x.log "}})), fs::path(" rel/x.log "));
    auto amb = Ambiente::de_mapa({{"XDG_RUNTIME_DIR", "/run/user/77"}});
    EXPECT_EQ(caminho_do_registro(amb), fs::path("/run/user/77/uvo-p3/registro.log"));
}

TEST(Registro, LinhaComTextoExatoVazioEQuebraDeLinha) {
    teste::PastaTemporaria tmp;
    const fs::path arq = tmp / "r.log";
    for (std::string texto : {std::string("energia: o sistema volta a suspender normalmente"), std::string(""),
                              std::string("a\nb"), std::string("  com espaços  \t"), std::string("bytes \xFF crus")}) {
        fs::remove(arq);
        auto antes = agora_ms();
        auto r = acrescentar_linha_de_registro(arq, texto);
        auto depois = agora_ms();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(texto_da_linha(ler(arq), antes, depois), texto);
    }
    struct stat st {};
    ASSERT_EQ(stat(arq.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Registro, OitoThreadsSoLinhasInteiras) {
    teste::PastaTemporaria tmp;
    const fs::path arq = tmp / "concorrente.log";
    const int threads = 8, linhas = 1000;
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t)
        ts.emplace_back([&, t] {
            for (int n = 0; n < linhas; ++n) {
                // Linhas longas o bastante para que misturas apareçam se a escrita não for inteira.
                auto r = acrescentar_linha_de_registro(arq, "teste: t" + std::to_string(t) + " n" + std::to_string(n) +
                                                                " " + std::string(200, static_cast<char>('a' + t)));
                EXPECT_TRUE(r);
            }
        });
    for (auto& t : ts) t.join();
    std::istringstream in(ler(arq));
    std::string linha;
    std::set<std::pair<int, int>> vistas;
    const std::regex forma("[1-9][0-9]* teste: t([0-7]) n([0-9]+) ([a-h]{200})");
    int total = 0;
    while (std::getline(in, linha)) {
        ++total;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(linha, m, forma)) << linha.substr(0, 80);
        int t = std::stoi(m[1]);
        EXPECT_EQ(m[3].str(), std::string(200, static_cast<char>('a' + t)));
        EXPECT_TRUE(vistas.insert({t, std::stoi(m[2])}).second);
    }
    EXPECT_EQ(total, threads * linhas);
    EXPECT_EQ(vistas.size(), static_cast<std::size_t>(threads * linhas));
}

TEST(Registro, CriaPastasQueFaltam) {
    teste::PastaTemporaria tmp;
    const fs::path arq = tmp / "a" / "b" / "c" / "r.log";
    auto amb = Ambiente::de_mapa({{"UVO_P3_REGISTRO", arq.string()}});
    ASSERT_TRUE(escrever_registro(amb, "primeira"));
    EXPECT_NE(ler(arq).find(" primeira\n"), std::string::npos);
    // Caminho relativo sem pasta: nada a criar.
    auto cwd = fs::current_path();
    fs::current_path(tmp.caminho());
    EXPECT_TRUE(acrescentar_linha_de_registro("solto.log", "x"));
    fs::current_path(cwd);
    EXPECT_TRUE(fs::exists(tmp / "solto.log"));
}

TEST(Registro, ErrosComTextoDoSistema) {
    // Vazio: nada se cria nem abre.
    auto r = escrever_registro(Ambiente::de_mapa({{"UVO_P3_REGISTRO", ""}}), "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "arquivo ou pasta não existe (os error 2)");
    teste::PastaTemporaria tmp;
    // Um arquivo no lugar de uma pasta da cadeia.
    std::ofstream(tmp / "arquivo") << "x";
    r = acrescentar_linha_de_registro(tmp / "arquivo" / "sub" / "r.log", "x");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
    // Uma pasta no lugar do arquivo.
    fs::create_directory(tmp / "pasta.log");
    r = acrescentar_linha_de_registro(tmp / "pasta.log", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "é uma pasta (os error 21)");
    // Disco cheio na escrita.
    if (fs::exists("/dev/full")) {
        r = acrescentar_linha_de_registro("/dev/full", "x");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "não há espaço no disco (os error 28)");
    }
}

TEST(Registro, ArquivoApagadoVoltaSoComALinhaNova) {
    teste::PastaTemporaria tmp;
    const fs::path arq = tmp / "r.log";
    ASSERT_TRUE(acrescentar_linha_de_registro(arq, "um"));
    ASSERT_TRUE(acrescentar_linha_de_registro(arq, "dois"));
    fs::remove(arq);
    ASSERT_TRUE(acrescentar_linha_de_registro(arq, "três"));
    std::string c = ler(arq);
    EXPECT_EQ(c.substr(c.find(' ')), " três\n");
}

TEST(Registro, PrimeiraLinhaCriaAPastaDeTrabalhoPrivada) {
    teste::PastaTemporaria tmp;
    auto amb = Ambiente::de_mapa({{"XDG_RUNTIME_DIR", tmp.caminho().string()}});
    ASSERT_TRUE(escrever_registro(amb, "início"));
    struct stat st {};
    ASSERT_EQ(stat((tmp / "uvo-p3").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(ler(tmp / "uvo-p3" / "registro.log").find(" início\n"), std::string::npos);
    // Pasta de trabalho aberta a outros: o registro recusa escrever ali.
    fs::permissions(tmp / "uvo-p3", fs::perms(0755));
    auto r = escrever_registro(amb, "x");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("aberta a outros"), std::string::npos) << r.error();
}

TEST(Tempo, MarcaDeTempo) {
    EXPECT_EQ(ms_desde_1970(-1, 999999999), 0u);
    EXPECT_EQ(ms_desde_1970(0, -5), 0u);
    EXPECT_EQ(ms_desde_1970(0, 0), 0u);
    EXPECT_EQ(ms_desde_1970(1700000000, 123999999), 1700000000123u);
    auto a = agora_ms();
    EXPECT_GT(a, 1600000000000u);
}

namespace {

// O número depois de "linha " numa linha "<ms> linha N …".
long numero_da_linha(const std::string& l) {
    static const std::regex forma("[1-9][0-9]* linha ([0-9]+) x+");
    std::smatch m;
    if (!std::regex_match(l, m, forma)) return -1;
    return std::stol(m[1]);
}

// Os dois arquivos do registro, cada um com as linhas inteiras e em sequência, e nada mais na
// pasta: o anterior cheio (passaria do teto com mais uma linha) e o de agora até o teto (mais
// `a_mais` linhas de quem escrevia junto).
void conferir_os_dois(const fs::path& arq, std::size_t linha, std::size_t a_mais) {
    const auto anterior = caminho_do_registro_anterior(arq);
    EXPECT_EQ(anterior.filename(), "r.log.1");
    EXPECT_LE(fs::file_size(arq), kTetoDoArquivoDeRegistro + a_mais * linha);
    EXPECT_LE(fs::file_size(anterior), kTetoDoArquivoDeRegistro + a_mais * linha);
    EXPECT_GT(fs::file_size(anterior) + linha, kTetoDoArquivoDeRegistro);
    std::size_t arquivos = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(arq.parent_path())) ++arquivos;
    EXPECT_EQ(arquivos, 2u);
}

}  // namespace

// Uma enxurrada de linhas: o arquivo que passaria do teto vira o anterior (no lugar do anterior a
// ele), e as linhas seguem no novo sem faltar nenhuma entre os dois; a última escrita está no fim
// do de agora.
TEST(Registro, PassandoDoTetoOCheioViraOAnterior) {
    teste::PastaTemporaria tmp;
    const fs::path arq = tmp / "r.log";
    const auto amb = Ambiente::de_mapa({{"UVO_P3_REGISTRO", arq.string()}});
    const std::string enchimento(1000, 'x');
    const std::size_t linha = 1030;
    long n = 0;
    for (std::uint64_t escrito = 0; escrito < kTetoDoArquivoDeRegistro * 5 / 2; escrito += enchimento.size() + 20, ++n)
        ASSERT_TRUE(escrever_registro(amb, "linha " + std::to_string(n) + " " + enchimento));
    conferir_os_dois(arq, linha, 0);
    auto todas = teste::linhas_do_registro(ler(caminho_do_registro_anterior(arq)));
    const std::size_t no_anterior = todas.size();
    for (auto& l : teste::linhas_do_registro(ler(arq))) todas.push_back(std::move(l));
    ASSERT_GT(no_anterior, 0u);
    long esperado = numero_da_linha(todas.front());
    EXPECT_GT(esperado, 0);  // o anterior ao anterior se foi
    for (const auto& l : todas) EXPECT_EQ(numero_da_linha(l), esperado++) << l.substr(0, 40);
    EXPECT_EQ(esperado, n);
}

// Oito escritores ao mesmo tempo (como os processos da ferramenta num mesmo arquivo) passam do
// teto juntos: a troca é uma só de cada vez, o anterior é sempre um arquivo cheio (nunca o novo
// quase vazio trocado de novo) e as linhas continuam inteiras.
TEST(Registro, EscritoresJuntosTrocamUmaVezSo) {
    teste::PastaTemporaria tmp;
    const fs::path arq = tmp / "r.log";
    const int threads = 8;
    const std::string enchimento(2000, 'y');
    const std::size_t linha = 2040;
    const std::size_t por_thread = kTetoDoArquivoDeRegistro * 3 / linha / threads;
    std::vector<std::thread> ts;
    std::atomic<std::size_t> falhas{0};
    for (int t = 0; t < threads; ++t)
        ts.emplace_back([&, t] {
            for (std::size_t n = 0; n < por_thread; ++n)
                if (!acrescentar_linha_de_registro(arq, "t" + std::to_string(t) + " n" + std::to_string(n) + " " + enchimento))
                    ++falhas;
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(falhas.load(), 0u);
    conferir_os_dois(arq, linha, threads - 1);
    // As linhas inteiras (um escritor que acabou cedo pode ter ficado todo no anterior ao anterior),
    // e a linha escrita depois de todos é a última do arquivo de agora.
    const std::regex forma("[1-9][0-9]* t([0-7]) n([0-9]+) y{2000}");
    std::size_t inteiras = 0;
    for (const auto& p : {caminho_do_registro_anterior(arq), arq})
        for (const auto& l : teste::linhas_do_registro(ler(p))) {
            ASSERT_TRUE(std::regex_match(l, forma)) << l.substr(0, 60);
            ++inteiras;
        }
    EXPECT_GT(inteiras * linha, kTetoDoArquivoDeRegistro);
    ASSERT_TRUE(acrescentar_linha_de_registro(arq, "depois de todos"));
    EXPECT_TRUE(ler(arq).ends_with(" depois de todos\n"));
}

// A dobra: no máximo N linhas por segundo (contado da primeira); as que passam ficam sem linha e a
// contagem vai na primeira do segundo seguinte, ou num resumo quando ele passa sem nova linha.
TEST(Registro, DobraContaAsQueFicamSemLinha) {
    using namespace std::chrono_literals;
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    Dobra d(3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d.passar(t0 + std::chrono::milliseconds(i)), std::optional<std::uint64_t>(0));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d.passar(t0 + 500ms), std::nullopt);
    EXPECT_EQ(d.resumir(t0 + 999ms), 0u);
    EXPECT_FALSE(d.quieta(t0 + 5s));  // há contagem pendente
    EXPECT_EQ(d.passar(t0 + 1s), std::optional<std::uint64_t>(4));
    EXPECT_EQ(d.passar(t0 + 1s), std::optional<std::uint64_t>(0));
    EXPECT_EQ(d.passar(t0 + 1s), std::optional<std::uint64_t>(0));
    EXPECT_EQ(d.passar(t0 + 1100ms), std::nullopt);
    EXPECT_EQ(d.resumir(t0 + 1500ms), 0u);
    EXPECT_EQ(d.resumir(t0 + 2s), 1u);
    EXPECT_EQ(d.resumir(t0 + 4s), 0u);
    // O resumo abre o segundo seguinte como uma linha dele.
    Dobra r(2);
    EXPECT_TRUE(r.passar(t0));
    EXPECT_TRUE(r.passar(t0));
    EXPECT_FALSE(r.passar(t0));
    EXPECT_EQ(r.resumir(t0 + 1s), 1u);
    EXPECT_EQ(r.passar(t0 + 1200ms), std::optional<std::uint64_t>(0));
    EXPECT_FALSE(r.passar(t0 + 1300ms));
    EXPECT_FALSE(r.quieta(t0 + 1999ms));
    EXPECT_EQ(r.tomar_caladas(), 1u);
    EXPECT_FALSE(r.quieta(t0 + 1999ms));
    EXPECT_TRUE(r.quieta(t0 + 2s));
}

TEST(Registro, FormaDaLinhaTrocaOsNumeros) {
    struct Caso {
        std::string linha, forma;
    };
    const std::vector<Caso> casos = {
        {"saída: eventos da aba 4294967295 descartados", "saída: eventos da aba # descartados"},
        {"hook aba=12 Stop chaves=[\"a1\"]", "hook aba=# Stop chaves=[\"a#\"]"},
        {"12#34 5", "### #"},
        {"", ""},
        {std::string(100, 'a'), std::string(80, 'a')},
        // Cortada no meio do "é": o caractere inteiro sai.
        {std::string(79, 'a') + "é", std::string(79, 'a')},
    };
    for (const auto& c : casos) EXPECT_EQ(forma_da_linha(c.linha), c.forma) << c.linha;
}

namespace {

// O registro do processo (o de `escrever_registro_dobrado`) num arquivo do teste, com a hora do
// começo; no fim, os resumos pendentes saem nele.
class RegistroDobrado : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* v = std::getenv("UVO_P3_REGISTRO")) antes_ = v;
        ::setenv("UVO_P3_REGISTRO", arq.c_str(), 1);
    }
    void TearDown() override {
        resumir_registro_dobrado();
        if (antes_) ::setenv("UVO_P3_REGISTRO", antes_->c_str(), 1);
        else ::unsetenv("UVO_P3_REGISTRO");
    }
    // Os segundos (começados) desde o começo do teste.
    std::uint64_t segundos() const {
        return static_cast<std::uint64_t>(
                   std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - inicio).count()) + 1;
    }
    teste::PastaTemporaria tmp;
    const fs::path arq = tmp / "r.log";
    const std::chrono::steady_clock::time_point inicio = std::chrono::steady_clock::now();

private:
    std::optional<std::string> antes_;
};

}  // namespace

// Uma enxurrada de linhas da mesma forma por 2,5 s (ids diferentes, como as da página para abas que
// não existem): no máximo 20 por segundo vão ao registro, cada linha que passa conta as que ficaram
// sem linha antes dela, o resumo do fim conta as do último segundo, e nada se perde da conta. Uma
// linha de outra forma no meio da enxurrada entra.
TEST_F(RegistroDobrado, EnxurradaDaMesmaFormaDobrada) {
    std::uint64_t n = 0;
    while (std::chrono::steady_clock::now() - inicio < std::chrono::milliseconds(2500)) {
        ASSERT_TRUE(escrever_registro_dobrado("saída: eventos da aba " + std::to_string(n) + " descartados"));
        if (++n == 1000) ASSERT_TRUE(escrever_registro_dobrado("aba 7: modo plan"));
    }
    const auto ate_aqui = segundos();
    resumir_registro_dobrado();
    ASSERT_GT(n, 2000u) << "a enxurrada foi pequena demais para dobrar";
    const auto linhas = teste::linhas_do_registro(ler(arq));
    std::vector<std::string> da_enxurrada;
    std::size_t outras = 0;
    for (const auto& l : linhas) {
        if (l.find(" aba 7: modo plan") != std::string::npos) ++outras;
        else da_enxurrada.push_back(l);
    }
    EXPECT_EQ(outras, 1u);
    const auto c = teste::contar_dobradas(da_enxurrada);
    EXPECT_EQ(c.representadas, n);
    EXPECT_LE(c.escritas, kLinhasDobradasPorSegundo * ate_aqui);
    EXPECT_GE(c.escritas, static_cast<std::size_t>(kLinhasDobradasPorSegundo));
    EXPECT_EQ(c.resumos, 1u);
    EXPECT_NE(linhas.back().find("registro: mais "), std::string::npos) << linhas.back();
    // Uma linha de mais de 4 KiB leva a contagem inteira no fim.
    resumir_registro_dobrado();
    const std::string longa(6000, 'z');
    for (std::uint32_t i = 0; i <= kLinhasDobradasPorSegundo; ++i) ASSERT_TRUE(escrever_registro_dobrado(longa));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // o segundo da dobra tem de passar
    ASSERT_TRUE(escrever_registro_dobrado(longa));
    const auto depois = teste::linhas_do_registro(ler(arq));
    ASSERT_FALSE(depois.empty());
    EXPECT_TRUE(depois.back().ends_with("z… (e mais 1 sem registro desde a linha anterior)")) << depois.back().substr(4000);
}

// Formas diferentes sem fim (um texto de fora em cada linha): a tabela das formas tem teto, as que
// não cabem dividem uma dobra só, e a conta continua certa.
TEST_F(RegistroDobrado, FormasSemFimDividemUmaDobra) {
    std::uint64_t n = 0;
    std::string nome = "a";
    for (; n < 5000; ++n) {
        // Sem algarismos: cada nome é uma forma nova.
        for (std::size_t i = 0; i < nome.size(); ++i) {
            if (nome[i] < 'z') {
                ++nome[i];
                break;
            }
            nome[i] = 'a';
            if (i + 1 == nome.size()) nome.push_back('a');
        }
        ASSERT_TRUE(escrever_registro_dobrado("hook aba=1 " + nome + " chaves=[]"));
    }
    const auto ate_aqui = segundos();
    resumir_registro_dobrado();
    const auto c = teste::contar_dobradas(teste::linhas_do_registro(ler(arq)));
    EXPECT_EQ(c.representadas, n);
    // A cada segundo cabem 256 formas (a forma que ficou quieta um segundo sai da tabela) e a dobra
    // das que sobram.
    EXPECT_LE(c.escritas, (256u + kLinhasDobradasPorSegundo) * ate_aqui);
    EXPECT_GE(c.resumos, 1u);
}
