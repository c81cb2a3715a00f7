// Os comandos do visualizador de arquivos chamados pelo nome, pelo despachante de verdade:
// `ver_arquivo`, `bytes_do_arquivo` (bytes crus) e `mostrar_na_pasta`.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "apoio/casa_temporaria.hpp"
#include "lib/aplicacao/despachante.hpp"
#include "apoio/chamar_comando.hpp"

namespace fs = std::filesystem;
using namespace uvo;
using namespace uvo::aplicacao;
using plataforma::Chamada;
using plataforma::Resposta;

namespace {

// Sends the file viewer's commands by name through the dispatcher and compares each reply with the
// kind and text expected. escrever puts a file in the temporary home, chamar passes the JSON
// arguments on, and the Resposta that comes back tells JSON, raw bytes and errors apart by tipo,
// with the payload in conteudo. GoogleTest builds a new fixture for each test, so files and the
// Aplicacao are not carried from one test to the next. casa is declared before app, so the home
// exists before the application is built and outlives it.
class ComandosArquivo : public ::testing::Test {
protected:
    teste::CasaTemporaria casa;
    Aplicacao app;

    Resposta chamar(const std::string& nome, Json args) { return teste::chamar_comando(app, nome, std::move(args)); }
    fs::path escrever(const std::string& nome, const std::string& conteudo) {
        fs::path p = casa.casa() / nome;
        // The stream is a temporary that dies at the end of this statement, so the content is
        // flushed and the file closed before a command reads it.
        std::ofstream(p, std::ios::binary) << conteudo;
        return p;
    }
};

}  // namespace

TEST_F(ComandosArquivo, VerArquivo) {
    fs::path p = escrever("dados.csv", "a;b\n1;2\n");
    auto r = chamar("ver_arquivo", Json{{"caminho", p.string()}, {"pasta", nullptr}, {"escolhido", nullptr}});
    ASSERT_EQ(r.tipo, Resposta::Tipo::json) << r.conteudo;
    auto j = Json::parse(r.conteudo);
    EXPECT_EQ(j["tipo"], "tabela");
    // The sheet is named after the separator found. "a;b\n1;2\n" gives two rows, the cells stay
    // strings ("1", not 1) and the final line break adds no empty row.
    EXPECT_EQ(j["planilhas"][0]["nome"], "separado por ;");
    EXPECT_EQ(j["planilhas"][0]["linhas"], Json::parse(R"([["a","b"],["1","2"]])"));
    // Comparing parsed values says nothing about key order, so the raw text is checked for
    // `caminho` coming first.
    EXPECT_TRUE(r.conteudo.starts_with(R"({"caminho":)"));

    // A path that starts with two backslashes names a network share. No `pasta` is sent, so
    // nothing places it inside the session's folder and it is refused.
    auto rede = chamar("ver_arquivo", Json{{"caminho", R"(\\srv\share\a.txt)"}});
    EXPECT_EQ(rede.tipo, Resposta::Tipo::erro);
    EXPECT_EQ(rede.conteudo, "caminho de rede fora da pasta da sessão: o UVO não abre sozinho");

    // A number and a missing key both come back as an error reply.
    auto tipo_errado = chamar("ver_arquivo", Json{{"caminho", 3}});
    EXPECT_EQ(tipo_errado.tipo, Resposta::Tipo::erro);
    auto sem = chamar("ver_arquivo", Json::object());
    EXPECT_EQ(sem.tipo, Resposta::Tipo::erro);
}

TEST_F(ComandosArquivo, BytesDoArquivoCrus) {
    // The length is given because the array holds a zero byte: without it the string would end
    // after "%PDF", 4 bytes instead of 7. Byte 0xFF is not valid UTF-8 either, so these bytes
    // could not travel as JSON text.
    std::string bytes("%PDF\0\xFF\n", 7);
    fs::path p = escrever("doc.pdf", bytes);
    auto r = chamar("bytes_do_arquivo", Json{{"caminho", p.string()}, {"escolhido", true}});
    ASSERT_EQ(r.tipo, Resposta::Tipo::bytes) << r.conteudo;
    EXPECT_EQ(r.conteudo, bytes);
    // This test never creates .netrc, so the refusal comes from the name and not from the content;
    // `escolhido` true does not lift it.
    auto tokens = chamar("bytes_do_arquivo", Json{{"caminho", (casa.casa() / ".netrc").string()}, {"escolhido", true}});
    EXPECT_EQ(tokens.tipo, Resposta::Tipo::erro);
    EXPECT_EQ(tokens.conteudo, "este arquivo guarda tokens: o UVO não mostra");
    auto errado = chamar("bytes_do_arquivo", Json{{"caminho", p.string()}, {"escolhido", "sim"}});
    EXPECT_EQ(errado.tipo, Resposta::Tipo::erro);
}

TEST_F(ComandosArquivo, MostrarNaPasta) {
    std::vector<std::string> revelados;
    // One function serves both outcomes: it notes the path first and then refuses names ending in
    // "b.txt", so a refused call is still recorded. It captures the local list by reference, so it
    // must not be called after the test body ends.
    app.revelador = [&](const std::string& c) -> std::expected<void, std::string> {
        revelados.push_back(c);
        if (c.ends_with("b.txt")) return std::unexpected(std::string("o gerenciador recusou"));
        return {};
    };
    fs::path p = escrever("a.txt", "x");
    auto r = chamar("mostrar_na_pasta", Json{{"caminho", p.string()}});
    EXPECT_EQ(r.tipo, Resposta::Tipo::json) << r.conteudo;
    EXPECT_EQ(r.conteudo, "null");
    // The home folder does exist, yet it gets the same answer as something that is gone: this
    // command shows files.
    auto pasta = chamar("mostrar_na_pasta", Json{{"caminho", casa.casa().string()}});
    EXPECT_EQ(pasta.tipo, Resposta::Tipo::erro);
    EXPECT_EQ(pasta.conteudo, casa.casa().string() + " não existe mais");
    // A falha do gerenciador chega à página como o texto dele.
    fs::path b = escrever("b.txt", "y");
    auto recusa = chamar("mostrar_na_pasta", Json{{"caminho", b.string()}});
    EXPECT_EQ(recusa.tipo, Resposta::Tipo::erro);
    EXPECT_EQ(recusa.conteudo, "o gerenciador recusou");
    // The folder is not in the list, so it was turned away before the revelador was called; b.txt
    // is, because its refusal came from the revelador itself.
    EXPECT_EQ(revelados, (std::vector<std::string>{p.string(), b.string()}));
}

TEST_F(ComandosArquivo, AcharArquivo) {
    fs::path p = escrever("nota.md", "x");
    // The backquotes around the name are dropped before the search, and the answer is a list of
    // full paths.
    auto r = chamar("achar_arquivo", Json{{"texto", "`nota.md`"}, {"pasta", casa.casa().string()}});
    ASSERT_EQ(r.tipo, Resposta::Tipo::json) << r.conteudo;
    EXPECT_EQ(Json::parse(r.conteudo), Json::array({p.string()}));
    // Finding nothing is an empty list, not an error.
    auto nada = chamar("achar_arquivo", Json{{"texto", "sumiu.md"}, {"pasta", nullptr}});
    EXPECT_EQ(nada.conteudo, "[]");
    auto errado = chamar("achar_arquivo", Json{{"texto", 1}});
    EXPECT_EQ(errado.tipo, Resposta::Tipo::erro);
}

// ':' é um caractere comum do nome neste sistema: o arquivo abre pelo comando do visualizador (e
// os bytes vêm), com caminho absoluto ou relativo à pasta do programa. Os arquivos de credenciais
// continuam recusados, também com ':' no caminho ou por um link com ':'; a regra dos fluxos de
// arquivo do Windows vale só para caminhos na forma do Windows.
TEST_F(ComandosArquivo, DoisPontosNoNomeDoArquivo) {
    const fs::path proj = casa.casa() / "proj";
    fs::create_directories(proj / "notas:2024");
    std::ofstream(proj / "b:c.txt") << "olá de b:c";
    std::ofstream(proj / "x:y.png", std::ios::binary) << std::string("\x89PNG\0", 5);
    std::ofstream(proj / "notas:2024" / ".git-credentials") << "https://u:segredo@h";
    std::ofstream(proj / ".netrc") << "machine h password segredo";
    // The link has a harmless name, so refusing it depends on looking at where it leads.
    fs::create_symlink(proj / ".netrc", proj / "a:b.txt");
    const std::string tokens = "este arquivo guarda tokens: o UVO não mostra";
    struct Caso {
        std::string comando, caminho;
        std::string erro;  // vazio: abre
    };
    // The last two rows have the Windows form and name nothing that this test created: they are
    // refused by their text alone, while "b:c.txt", also with a colon, opens.
    const Caso casos[] = {
        {"ver_arquivo", (proj / "b:c.txt").string(), ""},
        {"bytes_do_arquivo", (proj / "x:y.png").string(), ""},
        {"ver_arquivo", (proj / "notas:2024" / ".git-credentials").string(), tokens},
        {"ver_arquivo", (proj / "a:b.txt").string(), tokens},
        {"bytes_do_arquivo", (proj / "a:b.txt").string(), tokens},
        {"ver_arquivo", R"(D:\x\notes.txt:Zone.Identifier)", tokens},
        {"bytes_do_arquivo", R"(D:\x\.netrc::$DATA)", tokens},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.comando + " " + c.caminho);
        auto r = chamar(c.comando, Json{{"caminho", c.caminho}, {"pasta", proj.string()}, {"escolhido", nullptr}});
        if (!c.erro.empty()) {
            EXPECT_EQ(r.tipo, Resposta::Tipo::erro);
            EXPECT_EQ(r.conteudo, c.erro);
        } else if (c.comando == "ver_arquivo") {
            ASSERT_EQ(r.tipo, Resposta::Tipo::json) << r.conteudo;
            auto j = Json::parse(r.conteudo);
            // The name and text are fixed here because a single `ver_arquivo` row opens; another
            // such row would need its own expected values.
            EXPECT_EQ(j["tipo"], "texto");
            EXPECT_EQ(j["nome"], "b:c.txt");
            EXPECT_EQ(j["texto"], "olá de b:c");
        } else {
            ASSERT_EQ(r.tipo, Resposta::Tipo::bytes) << r.conteudo;
            EXPECT_EQ(r.conteudo, std::string("\x89PNG\0", 5));
        }
    }
    // Relativo à pasta do programa, como "proj/b:c.txt".
    const fs::path antes = fs::current_path();
    // The current folder belongs to the whole process. It is put back right after the call and
    // before the ASSERT, which would leave the test on failure and let later tests run in the
    // wrong folder.
    fs::current_path(casa.casa());
    auto r = chamar("ver_arquivo", Json{{"caminho", "proj/b:c.txt"}});
    fs::current_path(antes);
    ASSERT_EQ(r.tipo, Resposta::Tipo::json) << r.conteudo;
    EXPECT_EQ(Json::parse(r.conteudo)["texto"], "olá de b:c");
}
