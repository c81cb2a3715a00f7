// Registro do programa: formato da linha, escrita inteira, pastas e erros.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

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
