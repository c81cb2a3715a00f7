// Gravação atômica, leitura, pastas do programa e textos de erro do sistema.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>

#include "apoio/pasta_temporaria.hpp"
#include "comum/arquivo.hpp"
#include "comum/erro.hpp"
#include "comum/pastas.hpp"

using namespace uvo;
namespace fs = std::filesystem;

namespace {
unsigned modo(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}
}  // namespace

TEST(Erro, TextoDoSistema) {
    EXPECT_EQ(texto_do_erro(2), "No such file or directory (os error 2)");
    EXPECT_EQ(texto_do_erro(13), "Permission denied (os error 13)");
    errno = 17;
    EXPECT_EQ(ultimo_erro(), "File exists (os error 17)");
    EXPECT_EQ(texto_do_erro(99999), "Unknown error 99999 (os error 99999)");
}

// Os motivos que o sistema e as bibliotecas dão em inglês, ditos em português numa frase em
// português: os conhecidos traduzidos (com o " (os error N)" e o detalhe depois de ": " mantidos),
// o desconhecido como veio.
TEST(Erro, MotivoEmPortugues) {
    const std::pair<std::string, std::string> casos[] = {
        {"stream did not contain valid UTF-8", "o conteúdo não é UTF-8 válido"},
        {"Not a zip archive", "não é um arquivo zip"},
        {"Cannot detect file format", "formato de arquivo não reconhecido"},
        {texto_do_erro(2), "arquivo ou pasta não existe (os error 2)"},
        {texto_do_erro(13), "permissão negada (os error 13)"},
        {texto_do_erro(21), "é uma pasta (os error 21)"},
        {texto_do_erro(22), "argumento inválido (os error 22)"},
        {"Read error: " + texto_do_erro(5), "erro de leitura: erro de entrada e saída (os error 5)"},
        {"Zip archive inconsistent", "o zip está inconsistente"},
        {"No such file", "o arquivo não existe"},
        {"missing part xl/workbook.xml", "falta a parte xl/workbook.xml"},
        {"invalid XML in xl/worksheets/a.xml", "XML inválido em xl/worksheets/a.xml"},
        // Desconhecidos: como vieram, também os que só começam como um conhecido.
        {texto_do_erro(99999), "Unknown error 99999 (os error 99999)"},
        {"Something new happened", "Something new happened"},
        {"Not a zip archiveX", "Not a zip archiveX"},
        {"", ""},
    };
    for (const auto& [ingles, portugues] : casos) EXPECT_EQ(motivo_em_portugues(ingles), portugues) << ingles;
}

TEST(Arquivo, GravacaoAtomicaSemSobraEModo0600) {
    teste::PastaTemporaria tmp;
    const fs::path arq = tmp / "agendamentos.json";
    const mode_t antigo = umask(0);
    // Um arquivo já existente e aberto a todos passa a 0600; um .tmp que sobrou é substituído.
    std::ofstream(arq) << "velho";
    fs::permissions(arq, fs::perms(0666));
    std::ofstream(tmp / "agendamentos.json.tmp") << "sobra de outra vez, bem mais longa";
    fs::permissions(tmp / "agendamentos.json.tmp", fs::perms(0666));
    auto r = gravar_atomico(arq, "{\n  \"a\": 1\n}");
    umask(antigo);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*ler_arquivo(arq), "{\n  \"a\": 1\n}");
    EXPECT_EQ(modo(arq), 0600u);
    EXPECT_FALSE(fs::exists(tmp / "agendamentos.json.tmp"));
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(tmp.caminho())) ++n;
    EXPECT_EQ(n, 1u);
    // Tmp dado por quem chama.
    ASSERT_TRUE(gravar_atomico(arq, "", tmp / "outro.tmp"));
    EXPECT_EQ(*ler_arquivo(arq), "");
    EXPECT_FALSE(fs::exists(tmp / "outro.tmp"));
}

TEST(Arquivo, ErrosDeGravacaoELeitura) {
    teste::PastaTemporaria tmp;
    auto r = gravar_atomico(tmp / "falta" / "x.json", "1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    // Destino é uma pasta cheia: rename falha e o tmp não fica.
    fs::create_directories(tmp / "ocupado" / "dentro");
    r = gravar_atomico(tmp / "ocupado", "1");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("(os error "), std::string::npos);
    EXPECT_FALSE(fs::exists(tmp / "ocupado.tmp"));
    // Um link no lugar do tmp não é seguido.
    std::ofstream(tmp / "alvo") << "intocado";
    fs::create_symlink(tmp / "alvo", tmp / "y.json.tmp");
    r = gravar_atomico(tmp / "y.json", "novo");
    ASSERT_FALSE(r);
    EXPECT_EQ(*ler_arquivo(tmp / "alvo"), "intocado");
    auto l = ler_arquivo(tmp / "nada");
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error(), "No such file or directory (os error 2)");
    std::string grande(300000, 'z');
    ASSERT_TRUE(gravar_atomico(tmp / "g", grande));
    EXPECT_EQ(*ler_arquivo(tmp / "g"), grande);
}

TEST(Arquivo, CriarPastas) {
    teste::PastaTemporaria tmp;
    ASSERT_TRUE(criar_pastas(tmp / "a" / "b" / "c"));
    EXPECT_TRUE(fs::is_directory(tmp / "a" / "b" / "c"));
    EXPECT_TRUE(criar_pastas(tmp / "a" / "b"));
    EXPECT_TRUE(criar_pastas(""));
    std::ofstream(tmp / "f") << "x";
    EXPECT_EQ(criar_pastas(tmp / "f").error(), "File exists (os error 17)");
    EXPECT_EQ(criar_pastas(tmp / "f" / "g").error(), "Not a directory (os error 20)");
}

TEST(Pastas, PastaDeTrabalhoPrivada) {
    teste::PastaTemporaria tmp;
    auto amb = Ambiente::de_mapa({{"XDG_RUNTIME_DIR", tmp.caminho().string()}});
    EXPECT_EQ(caminho_da_pasta_de_trabalho(amb), tmp / "uvo-p3");
    const mode_t antigo = umask(0);
    auto p = pasta_de_trabalho(amb);
    umask(antigo);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(*p, tmp / "uvo-p3");
    EXPECT_EQ(modo(*p), 0700u);
    EXPECT_TRUE(pasta_de_trabalho(amb));  // já existe: ok

    // Aberta a outros (grupo ou todos): recusada, e não é "consertada" por baixo.
    for (unsigned m : {0750u, 0701u, 0770u}) {
        fs::permissions(*p, fs::perms(m));
        auto r = pasta_de_trabalho(amb);
        ASSERT_FALSE(r) << m;
        EXPECT_NE(r.error().find("aberta a outros usuários"), std::string::npos) << r.error();
        EXPECT_EQ(modo(*p), m);
    }
    fs::permissions(*p, fs::perms(0700));

    // Um link no lugar da pasta, mesmo para uma pasta nossa 0700: recusado.
    teste::PastaTemporaria outra;
    fs::create_directory(outra / "alvo");
    fs::permissions(outra / "alvo", fs::perms(0700));
    fs::create_directory_symlink(outra / "alvo", outra / "uvo-p3");
    auto amb2 = Ambiente::de_mapa({{"XDG_RUNTIME_DIR", outra.caminho().string()}});
    auto r = pasta_de_trabalho(amb2);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("não é uma pasta de verdade"), std::string::npos) << r.error();
    // Um arquivo no lugar.
    teste::PastaTemporaria terceira;
    std::ofstream(terceira / "uvo-p3") << "x";
    r = pasta_de_trabalho(Ambiente::de_mapa({{"XDG_RUNTIME_DIR", terceira.caminho().string()}}));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("não é uma pasta de verdade"), std::string::npos) << r.error();
    // Pasta de outro dono: só dá para montar como root (chown).
    if (geteuid() == 0) {
        teste::PastaTemporaria quarta;
        fs::create_directory(quarta / "uvo-p3");
        fs::permissions(quarta / "uvo-p3", fs::perms(0700));
        ASSERT_EQ(chown((quarta / "uvo-p3").c_str(), 12345, 12345), 0);
        r = pasta_de_trabalho(Ambiente::de_mapa({{"XDG_RUNTIME_DIR", quarta.caminho().string()}}));
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("pertence a outro usuário"), std::string::npos) << r.error();
    }
}

TEST(Pastas, CaminhosPeloAmbiente) {
    const std::string uid = std::to_string(getuid());
    EXPECT_EQ(caminho_da_pasta_de_trabalho(Ambiente::de_mapa({{"TMPDIR", "/var/tmp"}})),
              fs::path("/var/tmp/uvo-p3-" + uid));
    EXPECT_EQ(caminho_da_pasta_de_trabalho(Ambiente::de_mapa({})), fs::path("/tmp/uvo-p3-" + uid));
    // Relativos e vazios não valem.
    EXPECT_EQ(caminho_da_pasta_de_trabalho(Ambiente::de_mapa({{"XDG_RUNTIME_DIR", "rel"}, {"TMPDIR", ""}})),
              fs::path("/tmp/uvo-p3-" + uid));

    // A forma em texto, base do caminho: a barra só entra quando a base não termina nela (como o
    // operador / de path), relativos e vazios caem para a seguinte.
    struct Caso {
        std::optional<std::string_view> run, tmp;
        std::string esperado;
    };
    for (const auto& c : std::vector<Caso>{
             {"/run/user/7", std::nullopt, "/run/user/7/uvo-p3"},
             {"/run/user/7/", "/var/tmp", "/run/user/7/uvo-p3"},
             {"/", std::nullopt, "/uvo-p3"},
             {"//", std::nullopt, "//uvo-p3"},
             {"/r/.", std::nullopt, "/r/./uvo-p3"},
             {"rel", "/var/tmp/", "/var/tmp/uvo-p3-" + uid},
             {"", "", "/tmp/uvo-p3-" + uid},
             {std::nullopt, "t", "/tmp/uvo-p3-" + uid},
             {std::nullopt, std::nullopt, "/tmp/uvo-p3-" + uid},
         }) {
        SCOPED_TRACE(c.esperado);
        EXPECT_EQ(texto_da_pasta_de_trabalho(c.run, c.tmp), c.esperado);
        std::map<std::string, std::string, std::less<>> m;
        if (c.run) m["XDG_RUNTIME_DIR"] = *c.run;
        if (c.tmp) m["TMPDIR"] = *c.tmp;
        EXPECT_EQ(caminho_da_pasta_de_trabalho(Ambiente::de_mapa(m)).native(), c.esperado);
        EXPECT_EQ(caminho_da_pasta_de_trabalho(Ambiente::de_mapa(m)), fs::path(c.esperado));
    }

    auto amb = Ambiente::de_mapa({{"HOME", "/home/u"}});
    EXPECT_EQ(pasta_pessoal(amb), fs::path("/home/u"));
    EXPECT_EQ(pasta_de_dados(amb), fs::path("/home/u/.local/share/uvo-p3"));
    EXPECT_EQ(pasta_de_configuracao(amb), fs::path("/home/u/.config/uvo-p3"));
    auto xdg = Ambiente::de_mapa({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}});
    EXPECT_EQ(pasta_de_dados(xdg), fs::path("/d/uvo-p3"));
    EXPECT_EQ(pasta_de_configuracao(xdg), fs::path("/c/uvo-p3"));
    // Sem HOME: a pasta do usuário no passwd.
    EXPECT_FALSE(pasta_pessoal(Ambiente::de_mapa({})).empty());

    EXPECT_EQ(caminho_como_texto("/a/\xFF" "b"), "/a/\xEF\xBF\xBD" "b");
    auto amb3 = Ambiente::de_mapa({{"A", "ok"}, {"B", "\xC3"}});
    EXPECT_EQ(amb3.texto("A"), std::optional<std::string>("ok"));
    EXPECT_EQ(amb3.texto("B"), std::nullopt);
    EXPECT_EQ(amb3.bytes("B"), std::optional<std::string>("\xC3"));
    EXPECT_EQ(amb3.bytes("C"), std::nullopt);
}
