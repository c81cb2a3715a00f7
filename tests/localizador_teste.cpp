// Localizador de programas: a ordem de busca do claude, o PATH, a extensão do VS Code e a
// ferramenta de console ao lado do programa.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "apoio/casa_temporaria.hpp"
#include "lib/localizador/localizador.hpp"

namespace fs = std::filesystem;
using namespace uvo;
using namespace uvo::localizador;

namespace {

// Runs the locator against real files under a temporary root and checks which claude executable
// and companion tool it picks. The fixture empties PATH before each test, so a claude on the
// machine's own PATH cannot decide a result; each test then creates small fake executables and
// sets the environment it needs. The expected order is the environment override, the local bin
// folder, PATH, and last the VS Code extensions. Environment variables and the current folder
// belong to the whole process, so whatever a test changes beyond PATH it has to restore itself.
class Localizador : public ::testing::Test {
protected:
    teste::CasaTemporaria casa;
    // Empty when PATH was not set at all, which differs from set to an empty string; TearDown then
    // unsets it again.
    std::optional<std::string> path_antes;

    void SetUp() override {
        if (const char* p = std::getenv("PATH")) path_antes = p;
        ::setenv("PATH", "", 1);
    }
    void TearDown() override {
        if (path_antes) ::setenv("PATH", path_antes->c_str(), 1);
        else ::unsetenv("PATH");
    }

    std::string r(const std::string& rel) const { return (casa.raiz() / rel).string(); }
    fs::path executavel(const fs::path& rel) const {
        fs::path p = casa.raiz() / rel;
        teste::gravar(p, "#!/bin/sh\n");
        // Replaces the mode with owner read, write and execute. Without the execute bit the search
        // would skip the file, as it does b/claude below.
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }
    fs::path extensao(const std::string& nome) const {
        return executavel(fs::path("casa/.vscode/extensions") / nome / "resources/native-binary/claude");
    }
};

}  // namespace

TEST_F(Localizador, VariavelDoUvoVenceSemTeste) {
    // A usable local candidate exists, so the next check proves the variable wins even when its
    // path does not exist.
    executavel("casa/.local/bin/claude");
    ::setenv("UVO_P3_CLAUDE", "/nao/existe/claude", 1);
    EXPECT_EQ(achar_claude(), fs::path("/nao/existe/claude"));
    ::setenv("UVO_P3_CLAUDE", "", 1);
    // Set but empty still counts as set: the result is an empty path, not nullopt and not the
    // local executable.
    EXPECT_EQ(achar_claude(), fs::path(""));
    // Um caminho é bytes: o valor que não é UTF-8 vale como está.
    ::setenv("UVO_P3_CLAUDE", "/x/\xff", 1);
    EXPECT_EQ(achar_claude(), fs::path("/x/\xff"));
    ::unsetenv("UVO_P3_CLAUDE");
}

TEST_F(Localizador, OrdemLocalDepoisPathDepoisVscode) {
    EXPECT_EQ(achar_claude(), std::nullopt);
    auto vs = extensao("anthropic.claude-code-2.0.1-linux-x64");
    EXPECT_EQ(achar_claude(), vs);
    // Candidates are added from lowest to highest priority and the earlier ones stay in place.
    // This one changes nothing until bin2 is listed in PATH.
    auto no_path = executavel("bin2/claude");
    ::setenv("PATH", (casa.raiz() / "bin1").c_str(), 1);
    EXPECT_EQ(achar_claude(), vs);
    ::setenv("PATH", ((casa.raiz() / "bin1").string() + ":" + (casa.raiz() / "bin2").string()).c_str(), 1);
    EXPECT_EQ(achar_claude(), no_path);
    auto local = executavel("casa/.local/bin/claude");
    EXPECT_EQ(achar_claude(), local);
}

TEST_F(Localizador, PathPulaPastasENaoExecutaveis) {
    fs::create_directories(casa.raiz() / "a/claude");            // pasta com o nome: não serve
    teste::gravar(casa.raiz() / "b/claude", "sem bit de execução");
    auto bom = executavel("c/claude");
    executavel("d/claude");
    ::setenv("PATH", (r("a") + ":" + r("b") + "::" + r("c") + ":" + r("d")).c_str(), 1);
    // a/claude is a folder, b/claude lacks the execute bit and the empty entry means the current
    // folder, so c wins; d also qualifies but comes later.
    EXPECT_EQ(achar_no_path("claude"), bom);
    EXPECT_EQ(achar_no_path("outro"), std::nullopt);
    ::unsetenv("PATH");
    EXPECT_EQ(achar_no_path("claude"), std::nullopt);
}

TEST_F(Localizador, EntradaVaziaDoPathEhAPastaAtual) {
    executavel("atual/claude");
    const fs::path antes = fs::current_path();
    fs::current_path(casa.raiz() / "atual");
    ::setenv("PATH", (r("nada") + ":").c_str(), 1);
    auto achado = achar_no_path("claude");
    // Restored before the check because TearDown only puts PATH back. The expected result is the
    // bare relative name, since an empty entry adds no folder prefix.
    fs::current_path(antes);
    EXPECT_EQ(achado, fs::path("claude"));
}

TEST_F(Localizador, LinkParaExecutavelConta) {
    auto alvo = executavel("alvo/claude-real");
    fs::create_directories(casa.raiz() / "bin");
    fs::create_symlink(alvo, casa.raiz() / "bin/claude");
    fs::create_symlink(casa.raiz() / "sumiu", casa.raiz() / "bin/quebrado");
    ::setenv("PATH", r("bin").c_str(), 1);
    // The link's own path is returned, not its target's.
    EXPECT_EQ(achar_no_path("claude"), casa.raiz() / "bin/claude");
    EXPECT_EQ(achar_no_path("quebrado"), std::nullopt);
}

TEST_F(Localizador, VersoesDaExtensao) {
    struct Caso {
        std::vector<std::string> pastas;
        std::string vence;  // "" = nenhuma
    };
    // Parts compare as numbers, so 2.0.10 beats 2.0.9, and with an equal prefix the longer version
    // wins, 2.1.0 over 2.1. An empty or non-numeric part discards the folder, as does 4294967296,
    // one past the 32-bit unsigned maximum. A leading plus is accepted, and the prefix is
    // case-sensitive.
    const Caso casos[] = {
        {{"anthropic.claude-code-2.0.9-linux-x64", "anthropic.claude-code-2.0.10-linux-x64"}, "anthropic.claude-code-2.0.10-linux-x64"},
        {{"anthropic.claude-code-2.1", "anthropic.claude-code-2.1.0"}, "anthropic.claude-code-2.1.0"},
        {{"anthropic.claude-code-3.x.1", "anthropic.claude-code-1.0.0"}, "anthropic.claude-code-1.0.0"},
        {{"anthropic.claude-code-9..1", "anthropic.claude-code-9.", "anthropic.claude-code-"}, ""},
        {{"anthropic.claude-code-4294967296", "anthropic.claude-code-4294967295"}, "anthropic.claude-code-4294967295"},
        {{"anthropic.claude-code-+5.0", "anthropic.claude-code-4.9"}, "anthropic.claude-code-+5.0"},
        {{"Anthropic.claude-code-9.0", "outra.coisa-9.0", "anthropic.claude-code-0.1"}, "anthropic.claude-code-0.1"},
        // Mesma versão: vence o caminho que ordena por último.
        {{"anthropic.claude-code-2.0-a", "anthropic.claude-code-2.0-b"}, "anthropic.claude-code-2.0-b"},
    };
    for (const auto& c : casos) {
        // Clears the previous case's folders, which could otherwise win this one.
        fs::remove_all(casa.casa() / ".vscode");
        for (const auto& p : c.pastas) extensao(p);
        auto achado = achar_claude_no_vscode(casa.casa());
        if (c.vence.empty()) {
            EXPECT_EQ(achado, std::nullopt) << c.pastas[0];
        } else {
            EXPECT_EQ(achado, casa.casa() / ".vscode/extensions" / c.vence / "resources/native-binary/claude") << c.pastas[0];
        }
    }
    // Uma versão mais nova sem o binário é ignorada.
    fs::remove_all(casa.casa() / ".vscode");
    extensao("anthropic.claude-code-1.0.0");
    fs::create_directories(casa.casa() / ".vscode/extensions/anthropic.claude-code-9.0.0/resources");
    EXPECT_EQ(achar_claude_no_vscode(casa.casa()),
              casa.casa() / ".vscode/extensions/anthropic.claude-code-1.0.0/resources/native-binary/claude");
}

TEST_F(Localizador, FerramentaAoLadoDoPrograma) {
    const fs::path programa = casa.raiz() / "bin" / "uvo-p3";
    // The program file itself is never created; only its path matters.
    auto falta = ferramenta_ao_lado_de(programa);
    ASSERT_FALSE(falta);
    EXPECT_EQ(falta.error(), (casa.raiz() / "bin" / "uvo-p3-ferramenta").string() + " não existe: compile com `scripts/compilar`");
    auto f = executavel("bin/uvo-p3-ferramenta");
    EXPECT_EQ(ferramenta_ao_lado_de(programa), f);
    // Deste teste, a ferramenta não está ao lado: o erro nomeia o caminho esperado.
    auto daqui = caminho_da_ferramenta();
    ASSERT_FALSE(daqui);
    EXPECT_EQ(daqui.error(), (fs::path(UVO_BINARIOS) / "tests" / "uvo-p3-ferramenta").string() +
                                 " não existe: compile com `scripts/compilar`");
}
