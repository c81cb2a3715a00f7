// Abas: leitura do pedido, linha de comando e ambiente do claude, arquivo de configuração da
// sessão, perfis, controle de fluxo e as abas de verdade (pty com shells de verdade, `claude`
// canalizado com o falso-claude), sua saída em quadros, confirmações e fechamento.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <regex>
#include <thread>

#include "apoio/esperas.hpp"
#include "apoio/casa_temporaria.hpp"
#include "apoio/coletores.hpp"
#include "apoio/fugas.hpp"
#include "apoio/porta_reservada.hpp"
#include "apoio/sem_privilegio.hpp"
#include "comum/registro.hpp"
#include "lib/abas/abas.hpp"
#include "lib/abas/comando.hpp"
#include "lib/localizador/localizador.hpp"
#include "lib/contas/contas.hpp"
#include "plataforma/arvore.hpp"
#include "plataforma/processo.hpp"

using namespace std::chrono_literals;
using namespace uvo;
using namespace uvo::abas;
using teste::Fugas;
using teste::juntar_linhas;
using teste::sete_fugas;
using teste::sonos_vivos;
using teste::todos_vivos;
namespace fs = std::filesystem;

namespace {

const fs::path kFalsoClaude = fs::path(UVO_BINARIOS) / "tests" / "falso-claude";
// The space in the path matters: it makes the command tests and the reference files depend on
// correct quoting.
const fs::path kFerramentaFixa = "/opt/uvo teste/uvo-p3-ferramenta";

// Answers with the path without looking at the disk, so the command tests do not need the tool to
// be built.
AcharFerramenta ferramenta_fixa() {
    return [] { return std::expected<fs::path, std::string>(kFerramentaFixa); };
}

AcharFerramenta ferramenta_construida() {
    return [] { return localizador::ferramenta_ao_lado_de(fs::path(UVO_BINARIOS) / "uvo-p3"); };
}

// O guardião das abas construído ao lado do uvo-p3 (o teste roda noutra pasta).
AcharFerramenta guardiao_construido() {
    return [] { return plataforma::guardiao_ao_lado_de(fs::path(UVO_BINARIOS) / "uvo-p3"); };
}

// O pid do guardião de um filho de aba (o pai dele), conferido: o executável do guardião, filho
// deste processo; 0 quando não é.
int guardiao_de(int filho) {
    // Goes from the child to its parent and accepts it only as a direct child of the test with the
    // exact name. Linux keeps 15 characters in comm, and "uvo-p3-guardiao" has exactly 15; the
    // file adds the line break.
    auto f = plataforma::ler_processo(filho);
    if (!f) return 0;
    auto g = plataforma::ler_processo(f->ppid);
    if (!g || g->ppid != ::getpid() || teste::ler_tudo("/proc/" + std::to_string(f->ppid) + "/comm") != "uvo-p3-guardiao\n")
        return 0;
    return f->ppid;
}

// `pid` está debaixo de `guardiao` (algum ancestral é ele).
bool debaixo_de(int pid, int guardiao) {
    // Climbs by ppid. The limit of 64 steps and the stop at pid 1 guarantee an end even if
    // processes change during the climb, and a process that vanishes on the way gives false.
    for (int i = 0; i < 64 && pid > 1; ++i) {
        auto p = plataforma::ler_processo(pid);
        if (!p) return false;
        if (p->ppid == guardiao) return true;
        pid = p->ppid;
    }
    return false;
}

// The smallest useful request: 80 by 24, with the other fields at their defaults. An empty cwd is
// left unset, which is different from asking for an empty folder.
PedidoAba pedido(std::string tipo, std::string cwd = {}) {
    PedidoAba p;
    p.tipo = std::move(tipo);
    if (!cwd.empty()) p.cwd = cwd;
    p.cols = 80;
    p.rows = 24;
    return p;
}

// Variável de ambiente posta só durante o teste.
class Variavel {
public:
    // The old value is copied because a later setenv may invalidate the pointer from getenv. Only
    // the pointer to the name is kept, so the name has to outlive the object; the tests pass
    // literals.
    Variavel(const char* nome, const std::string& valor) : nome_(nome) {
        if (const char* v = std::getenv(nome)) antes_ = v;
        ::setenv(nome, valor.c_str(), 1);
    }
    // Restores the earlier value, or removes the variable if there was none. Several objects in
    // one scope are undone in reverse order, so nested changes to the same name also unwind
    // correctly.
    ~Variavel() {
        if (antes_) ::setenv(nome_, antes_->c_str(), 1);
        else ::unsetenv(nome_);
    }

private:
    const char* nome_;
    std::optional<std::string> antes_;
};

// ---- Leitura do pedido ----

TEST(PedidoAba, ObjetoComChavesEmQualquerOrdemEExtras) {
    // The keys are out of order, "extra" is unknown and must be ignored, and a null conta must
    // read the same as a missing one.
    auto v = ler_json(R"({"rows":50,"extra":1,"cols":200,"tipo":"claude","fluxo":true,"conta":null,"modelo":"opus"})");
    ASSERT_TRUE(v);
    auto p = ler_pedido_aba(*v);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->tipo, "claude");
    EXPECT_EQ(p->cols, 200);
    EXPECT_EQ(p->rows, 50);
    EXPECT_TRUE(p->fluxo);
    EXPECT_FALSE(p->conta);
    EXPECT_EQ(p->modelo, "opus");
}

TEST(PedidoAba, ArranjoDeCatorzeValores) {
    // In the array form the position names the field: cwd is the second value, perfil the
    // thirteenth and fluxo the last. All fourteen must be there, even when they are null.
    auto v = ler_json(R"(["shell","/tmp",null,10,2,null,null,null,null,null,null,null,"sh",false])");
    auto p = ler_pedido_aba(*v);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->tipo, "shell");
    EXPECT_EQ(p->cwd, "/tmp");
    EXPECT_EQ(p->perfil, "sh");
    EXPECT_FALSE(p->fluxo);
}

TEST(PedidoAba, ErrosDeLeitura) {
    struct Caso {
        const char* json;
        const char* erro;  // começo do texto esperado
    };
    // Numbers outside the range, such as 70000 (above 65535) and -1, are an "invalid value"; a
    // fraction, a text or a null is an "invalid type". The first case lacks both tipo and cols and
    // must name tipo, so the order of the checks is fixed too.
    const Caso casos[] = {
        {R"({"rows":1})", "missing field `tipo`"},
        {R"({"tipo":"shell","rows":1})", "missing field `cols`"},
        {R"({"tipo":"shell","cols":1})", "missing field `rows`"},
        {R"({"tipo":"shell","cols":70000,"rows":1})", "invalid value"},
        {R"({"tipo":"shell","cols":-1,"rows":1})", "invalid value"},
        {R"({"tipo":"shell","cols":1.5,"rows":1})", "invalid type"},
        {R"({"tipo":"shell","cols":"80","rows":1})", "invalid type"},
        {R"({"tipo":"shell","cols":null,"rows":1})", "invalid type"},
        {R"({"tipo":1,"cols":1,"rows":1})", "invalid type: integer `1`, expected a string"},
        {R"({"tipo":"shell","cols":1,"rows":1,"fluxo":"sim"})", "invalid type: string \"sim\", expected a boolean"},
        {R"({"tipo":"shell","cols":1,"rows":1,"cwd":3})", "invalid type: integer `3`, expected a string"},
        {R"(["shell",null,null,80,24])", "invalid length 5, expected struct PedidoAba with 14 elements"},
        {R"(["shell",null,null,80,24,null,null,null,null,null,null,null,null,null,1])", "invalid length 15"},
        {R"("shell")", "invalid type: string \"shell\", expected struct PedidoAba"},
    };
    for (const auto& c : casos) {
        auto v = ler_json(c.json);
        ASSERT_TRUE(v) << c.json;
        auto p = ler_pedido_aba(*v);
        ASSERT_FALSE(p) << c.json;
        // rfind with position 0 is a "starts with" test, so a case may give only the beginning of
        // the message.
        EXPECT_EQ(p.error().rfind(c.erro, 0), 0u) << c.json << " → " << p.error();
    }
}

TEST(AbaAberta, ChavesNaOrdemEPidNulo) {
    // Compared as text and not as parsed JSON, so a change in the key order fails. An absent pid
    // is written as null and is not left out.
    EXPECT_EQ(escrever_compacto(para_json(AbaAberta{3, 77, "/x", false})),
              R"({"id":3,"pid":77,"cwd":"/x","confiavel":false})");
    EXPECT_EQ(escrever_compacto(para_json(AbaAberta{4, std::nullopt, "/y", true})),
              R"({"id":4,"pid":null,"cwd":"/y","confiavel":true})");
}

// ---- Validações do comando do claude ----

TEST(ComandoDoClaude, SessaoValida) {
    struct Caso {
        std::optional<std::string> entrada;
        std::optional<std::string> saida;
    };
    // Spaces around the id are trimmed, including the wide U+3000. What remains must be
    // hexadecimal digits and hyphens, at most 64 of them, and must not start with a hyphen, which
    // a command line would read as an option.
    const Caso casos[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"  0aF3-bc  ", "0aF3-bc"},
        {"-abc", std::nullopt},
        {"abg", std::nullopt},
        {std::string(64, 'a'), std::string(64, 'a')},
        {std::string(65, 'a'), std::nullopt},
        {"a b", std::nullopt},
        {"\u3000abc\u3000", "abc"},
    };
    for (const auto& c : casos) EXPECT_EQ(sessao_valida(c.entrada), c.saida) << c.entrada.value_or("<nada>");
}

TEST(ComandoDoClaude, NomeRemoto) {
    struct Caso {
        std::optional<std::string> entrada;
        std::optional<std::string> saida;
    };
    // Control characters are removed, so the escape byte goes but its "[31m" stays as text. A
    // leading hyphen gets a prefix so that the name cannot pass for an option. The limit is 80
    // characters after cleaning, not bytes: 79 'n' plus "é" fits, although it takes 81 bytes.
    const Caso casos[] = {
        {std::nullopt, std::nullopt},
        {"\x01\x02  \t", std::nullopt},
        {"  meu pc  ", "meu pc"},
        {"-x", "UVO -x"},
        {"a\x1b[31mb\u0085c", "a[31mbc"},
        {std::string(100, 'n'), std::string(80, 'n')},
        {std::string(79, 'n') + "\x01" + "é" + "zz", std::string(79, 'n') + "é"},
    };
    for (const auto& c : casos) EXPECT_EQ(nome_remoto(c.entrada), c.saida) << c.entrada.value_or("<nada>");
}

class ComandoComCasa : public ::testing::Test {
protected:
    teste::CasaTemporaria casa;
    Variavel claude{"UVO_P3_CLAUDE", kFalsoClaude.string()};
    // The token and the port come back in UVO_TOKEN, UVO_PORTA and the name of the session file,
    // so the expected values in these tests depend on them.
    ponto_local::Receptor receptor{"tok", 5150};
};

TEST_F(ComandoComCasa, ArgumentosEAmbienteNaOrdem) {
    PedidoAba p = pedido("claude");
    p.conta = "trabalho";
    p.effort = " high ";
    p.effortSubagentes = "ultracode";  // aceito só como effort da sessão
    p.modo = "acceptEdits";
    p.modelo = "claude-opus-4[1m]";
    p.retomar = " ABCDEF01-23 ";
    p.bifurcarEm = "99aa";
    p.remoto = "-pc";
    // The fourth argument selects the piped mode. The request fills nearly all the options at
    // once, so the comparison below also fixes the order of the arguments.
    auto fluxo = montar_comando_do_claude(9, p, receptor, true, ferramenta_fixa());
    ASSERT_TRUE(fluxo) << fluxo.error();
    const std::string arquivo = arquivo_da_sessao_da_aba(5150, 9).string();
    EXPECT_EQ(fluxo->programa, kFalsoClaude);
    // The whole list is compared because each option has to be followed by its own value. The
    // spaces around effort and retomar are gone, and remoto adds nothing in piped mode.
    EXPECT_EQ(fluxo->argumentos,
              (std::vector<std::string>{"--output-format", "stream-json", "--verbose", "--input-format", "stream-json",
                                        "--permission-prompt-tool", "stdio", "--include-partial-messages", "--chrome",
                                        "--settings", arquivo, "--effort", "high", "--permission-mode", "acceptEdits",
                                        "--model", "claude-opus-4[1m]", "--resume", "ABCDEF01-23", "--fork-session",
                                        "--resume-session-at", "99aa"}));
    using Par = std::pair<std::string, std::string>;
    // The list ends at UVO_ABA: the subagent effort "ultracode" is not accepted there, so it adds
    // no variable.
    EXPECT_EQ(fluxo->ambiente,
              (std::vector<Par>{{"CLAUDE_CONFIG_DIR", (casa.casa() / ".claude-contas" / "trabalho").string()},
                                {"CLAUDE_CODE_ENABLE_SDK_FILE_CHECKPOINTING", "true"},
                                {"UVO_TOKEN", "tok"},
                                {"UVO_PORTA", "5150"},
                                {"UVO_ABA", "9"}}));

    // The same request again, now with a subagent effort that is accepted, and then for the
    // terminal. The stream options disappear, which puts --settings first, and the remote name
    // becomes the last pair.
    p.effortSubagentes = "medium";
    auto terminal = montar_comando_do_claude(10, p, receptor, false, ferramenta_fixa());
    ASSERT_TRUE(terminal);
    EXPECT_EQ(terminal->argumentos.front(), "--settings");
    EXPECT_EQ(std::vector<std::string>(terminal->argumentos.end() - 2, terminal->argumentos.end()),
              (std::vector<std::string>{"--remote-control", "UVO -pc"}));
    EXPECT_EQ(terminal->ambiente.back(), (Par{"CLAUDE_CODE_SUBAGENT_EFFORT", "medium"}));
    EXPECT_EQ(terminal->ambiente.front().first, "CLAUDE_CONFIG_DIR");
}

TEST_F(ComandoComCasa, ValoresForaDasRegrasFicamDeFora) {
    // Each case spoils one field of a plain request and names the option that must be missing. The
    // command is still built: a bad value is dropped and does not become an error.
    struct Caso {
        std::function<void(PedidoAba&)> mudar;
        std::string ausente;
    };
    // The cases sit next to accepted values: 81 characters against the 80 tested below, and
    // another letter case for words that are otherwise known. bifurcarEm alone has no effect,
    // since there is no session to resume, and a remoto of control bytes and spaces is empty once
    // cleaned.
    const Caso casos[] = {
        {[](PedidoAba& p) { p.effort = "HIGH"; }, "--effort"},
        {[](PedidoAba& p) { p.modo = "Plan"; }, "--permission-mode"},
        {[](PedidoAba& p) { p.modelo = std::string(81, 'm'); }, "--model"},
        {[](PedidoAba& p) { p.modelo = "-opus"; }, "--model"},
        {[](PedidoAba& p) { p.modelo = "opus 4"; }, "--model"},
        {[](PedidoAba& p) { p.modelo = "opús"; }, "--model"},
        {[](PedidoAba& p) { p.retomar = "-abc"; }, "--resume"},
        {[](PedidoAba& p) { p.bifurcarEm = "abc"; }, "--fork-session"},
        {[](PedidoAba& p) { p.remoto = "\x01 "; }, "--remote-control"},
    };
    for (const auto& c : casos) {
        PedidoAba p = pedido("claude");
        c.mudar(p);
        auto r = montar_comando_do_claude(1, p, receptor, false, ferramenta_fixa());
        ASSERT_TRUE(r);
        EXPECT_EQ(std::find(r->argumentos.begin(), r->argumentos.end(), c.ausente), r->argumentos.end()) << c.ausente;
    }
    // The other side of the limits: 80 characters are accepted. The account "principal" must not
    // set a configuration folder, and a valid remote name must still be left out in piped mode.
    PedidoAba p = pedido("claude");
    p.modelo = std::string(80, 'm');
    p.conta = "principal";
    p.effortSubagentes = "ultracode";
    p.remoto = "nome";
    auto r = montar_comando_do_claude(1, p, receptor, true, ferramenta_fixa());
    ASSERT_TRUE(r);
    EXPECT_NE(std::find(r->argumentos.begin(), r->argumentos.end(), std::string(80, 'm')), r->argumentos.end());
    EXPECT_EQ(std::find(r->argumentos.begin(), r->argumentos.end(), "--remote-control"), r->argumentos.end());
    for (const auto& [nome, valor] : r->ambiente) {
        EXPECT_NE(nome, "CLAUDE_CONFIG_DIR");
        EXPECT_NE(nome, "CLAUDE_CODE_SUBAGENT_EFFORT");
    }
}

TEST_F(ComandoComCasa, SemClaudeOuSemFerramenta) {
    {
        ::unsetenv("UVO_P3_CLAUDE");
        // Both ways of finding claude have to be closed. With only the override removed, a copy
        // installed on the machine could be found through PATH and the test would depend on where
        // it runs.
        Variavel path("PATH", (casa.raiz() / "vazio").string());
        auto r = montar_comando_do_claude(1, pedido("claude"), receptor, true, ferramenta_fixa());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "o Claude Code não está instalado nesta máquina (claude não encontrado)");
    }
    ::setenv("UVO_P3_CLAUDE", kFalsoClaude.c_str(), 1);
    // claude can be found again at this point, so the failure now comes from the tool. The message
    // has to name the path that was tried, and no session file may be left behind.
    auto falta = [] { return localizador::ferramenta_ao_lado_de("/nao/existe/uvo-p3"); };
    auto r = montar_comando_do_claude(2, pedido("claude"), receptor, true, falta);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("/nao/existe/uvo-p3-ferramenta não existe"), std::string::npos) << r.error();
    EXPECT_FALSE(fs::exists(arquivo_da_sessao_da_aba(5150, 2)));
}

TEST(AmbienteDoClaude, FiltraHerdadasEPoeAsDoComando) {
    plataforma::AmbienteDoFilho base;
    // The filter ignores letter case and works on prefixes that include the underscore, so
    // ANTHROPIC without one stays. From the OTEL group the resource attributes go and OTEL_OUTRA
    // stays.
    for (auto [n, v] : std::initializer_list<std::pair<const char*, const char*>>{
             {"claude_code_x", "1"}, {"CLAUDE_CONFIG_DIR", "velho"}, {"ANTHROPIC_API_KEY", "s"}, {"ANTHROPIC", "fica"},
             {"otel_resource_attributes", "a"}, {"OTEL_OUTRA", "fica"}, {"PATH", "/bin"}})
        base.definir(n, v);
    ComandoDoClaude c;
    // The command's variables are added after the filter, so its CLAUDE_CONFIG_DIR survives while
    // the inherited "velho" is gone. Filtering afterwards would remove both.
    c.ambiente = {{"CLAUDE_CONFIG_DIR", "/novo"}, {"UVO_ABA", "3"}};
    auto a = ambiente_do_claude(c, base);
    EXPECT_EQ(a.entradas(), (std::vector<std::string>{"ANTHROPIC=fica", "OTEL_OUTRA=fica", "PATH=/bin",
                                                      "CLAUDE_CONFIG_DIR=/novo", "UVO_ABA=3"}));
}

// ---- Arquivo de configuração da sessão ----

TEST(ConfiguracaoDaSessao, IgualAosArquivosDeReferencia) {
    for (bool fluxo : {false, true}) {
        // Port 43210 and tab 7 are written inside the reference files, and the test that writes to
        // disk uses the same pair. Changing either number means changing the references too.
        auto texto = texto_da_configuracao(kFerramentaFixa, 43210, 7, fluxo);
        ASSERT_TRUE(texto) << texto.error();
        auto esperado = teste::ler_tudo(fs::path(UVO_FIXTURES) / "abas" /
                                        (fluxo ? "configuracao-fluxo.json" : "configuracao-terminal.json"));
        ASSERT_FALSE(esperado.empty());
        EXPECT_EQ(*texto, esperado) << (fluxo ? "fluxo" : "terminal");
    }
}

TEST(ConfiguracaoDaSessao, CaminhoCitadoParaOShell) {
    // Inside single quotes the shell leaves '$', backticks and backslashes alone. A quote in the
    // path closes the quoting, adds an escaped quote and opens it again, so it's becomes
    // 'it'\''s'.
    EXPECT_EQ(citar_para_o_shell("/a b/ferramenta").value(), "'/a b/ferramenta'");
    EXPECT_EQ(citar_para_o_shell("/it's/$x`y`\\z").value(), "'/it'\\''s/$x`y`\\z'");
    // A line break, a tab, DEL and a byte that is not valid UTF-8: each one refuses the whole path
    // instead of being escaped.
    for (const char* ruim : {"/a\nb", "/a\tb", "/a\x7f", "/a\xff"}) {
        auto r = citar_para_o_shell(ruim);
        ASSERT_FALSE(r) << ruim;
        EXPECT_EQ(r.error().rfind("o caminho da ferramenta não pode ir num comando do shell: ", 0), 0u);
    }
    // Sem aspas seguras, nenhum arquivo é escrito.
    auto r = texto_da_configuracao("/a\nb", 1, 1, true);
    EXPECT_FALSE(r);
}

TEST_F(ComandoComCasa, GravaNaPastaDeTrabalhoSoParaODono) {
    // Goes through the real writing path, with the work folder inside the temporary home. The same
    // port and tab numbers as the reference files allow a byte-by-byte comparison.
    auto caminho = gravar_configuracao_da_sessao(7, 43210, false, ferramenta_fixa());
    ASSERT_TRUE(caminho) << caminho.error();
    EXPECT_EQ(*caminho, casa.trabalho() / "sessoes" / "aba-43210-7.json");
    EXPECT_EQ(*caminho, arquivo_da_sessao_da_aba(43210, 7));
    EXPECT_EQ(teste::ler_tudo(*caminho), teste::ler_tudo(fs::path(UVO_FIXTURES) / "abas" / "configuracao-terminal.json"));
    struct stat st {};
    ASSERT_EQ(::stat(caminho->c_str(), &st), 0);
    // The mask keeps only the permission bits, since st_mode also holds the file type. The folder
    // needs the execute bit to be entered, hence 0700 and not 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(caminho->parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Relançar a mesma aba na mesma porta sobrescreve.
    ASSERT_TRUE(gravar_configuracao_da_sessao(7, 43210, true, ferramenta_fixa()));
    EXPECT_EQ(teste::ler_tudo(*caminho), teste::ler_tudo(fs::path(UVO_FIXTURES) / "abas" / "configuracao-fluxo.json"));
}

// ---- Perfis ----

TEST(Perfis, OrdemEOrigem) {
    teste::CasaTemporaria casa;
    const fs::path bin = casa.raiz() / "bin";
    fs::create_directories(bin);
    // Creates a small executable file, because a login shell counts only if it exists; the last
    // case of the table checks the opposite.
    auto criar = [&](const char* nome) {
        teste::gravar(bin / nome, "#!/bin/sh\n");
        fs::permissions(bin / nome, fs::perms::owner_all);
        return bin / nome;
    };
    for (auto n : {"bash", "zsh", "fish", "pwsh", "sh", "nologin", "tcsh"}) criar(n);
    auto achar = [&](std::set<std::string> tem) {
        // Copies bin and the set into the lambda, which is stored in OndeProcurarShells and runs
        // after achar has returned. A reference to the parameter would dangle by then.
        return [bin, tem](std::string_view n) -> std::optional<fs::path> {
            if (tem.contains(std::string(n))) return bin / std::string(n);
            return std::nullopt;
        };
    };
    auto ids = [](const std::vector<PerfilTerminal>& l) {
        std::vector<std::string> r;
        for (const auto& p : l) r.push_back(p.id);
        return r;
    };
    using V = std::vector<std::string>;
    struct Caso {
        std::optional<fs::path> login;
        std::set<std::string> no_path;
        V esperado;
    };
    // The login shell comes first, then bash, zsh, fish, pwsh and sh, with no repeats and with sh
    // present in all the results. A login of nologin, tcsh or a missing file is skipped. With
    // login sh and bash in PATH the result is sh, bash: sh moves to the front and is not added
    // again.
    const Caso casos[] = {
        {bin / "zsh", {"bash", "zsh", "sh"}, V{"zsh", "bash", "sh"}},
        {bin / "bash", {"bash", "zsh", "fish", "pwsh", "sh"}, V{"bash", "zsh", "fish", "pwsh", "sh"}},
        {bin / "nologin", {"fish"}, V{"fish", "sh"}},
        {bin / "tcsh", {}, V{"sh"}},
        {bin / "sh", {"bash"}, V{"sh", "bash"}},
        {std::nullopt, {"pwsh"}, V{"pwsh", "sh"}},
        {casa.raiz() / "nao-existe" / "fish", {}, V{"sh"}},
    };
    for (const auto& c : casos) {
        // The login lambda captures c by reference, which is fine here because onde is used within
        // the same turn of the loop.
        OndeProcurarShells onde{[&] { return c.login; }, achar(c.no_path)};
        auto l = detectar_perfis(onde);
        EXPECT_EQ(ids(l), c.esperado) << (c.login ? c.login->string() : "<sem login>");
    }
    // Sem `sh` no PATH, o de sempre.
    OndeProcurarShells nada{[] { return std::nullopt; }, [](std::string_view) { return std::nullopt; }};
    // Nothing is found in this case, so the last profile has to bring its own path instead of one
    // from the search.
    EXPECT_EQ(detectar_perfis(nada).back().programa, fs::path("/bin/sh"));
    // O comando não mostra caminhos.
    OndeProcurarShells dois{[&] { return std::optional<fs::path>(bin / "bash"); }, achar({"sh"})};
    EXPECT_EQ(escrever_compacto(perfis_de_terminal(dois)),
              R"([{"id":"bash","nome":"Bash","rotulo":"bash"},{"id":"sh","nome":"Shell POSIX","rotulo":"sh"}])");
}

TEST_F(ComandoComCasa, ComandoDaAbaDeTerminal) {
    // Plays the part of a program started from inside another session: markers in both letter
    // cases, a poor TERM and a configuration folder. The checks below show which of these each
    // kind of tab lets through.
    Variavel a("CLAUDECODE", "1"), b("claude_code_entrypoint", "x"), c("CLAUDE_CODE_SSE_PORT", "9"),
        d("CLAUDE_CONFIG_DIR", "/fica"), e("TERM", "dumb"), f("UVO_P3_RUIDO_LPS", " 30 ");
    // Makes the result independent of the machine: the login shell is /bin/sh, and the search
    // finds only bash.
    OndeProcurarShells onde{[] { return std::optional<fs::path>("/bin/sh"); },
                            [](std::string_view n) -> std::optional<fs::path> {
                                if (n == "bash") return fs::path("/usr/bin/bash");
                                return std::nullopt;
                            }};
    auto shell = montar_comando_da_aba(1, pedido("shell"), "/pasta", receptor, ferramenta_fixa(), onde);
    ASSERT_TRUE(shell) << shell.error();
    EXPECT_EQ(shell->programa, fs::path("/bin/sh"));
    EXPECT_EQ(shell->pasta, fs::path("/pasta"));
    auto& amb = *shell->ambiente;
    EXPECT_FALSE(amb.valor("CLAUDECODE"));
    EXPECT_FALSE(amb.valor("claude_code_entrypoint"));
    EXPECT_FALSE(amb.valor("CLAUDE_CODE_SSE_PORT"));
    // A shell keeps the person's own configuration folder and loses only the session markers. The
    // claude tab further down does the reverse with this variable, because there the account
    // decides.
    EXPECT_EQ(amb.valor("CLAUDE_CONFIG_DIR"), "/fica");
    EXPECT_EQ(amb.valor("TERM"), "xterm-256color");
    EXPECT_EQ(amb.valor("COLORTERM"), "truecolor");

    PedidoAba comPerfil = pedido("shell");
    comPerfil.perfil = "bash";
    EXPECT_EQ(montar_comando_da_aba(1, comPerfil, "/p", receptor, ferramenta_fixa(), onde)->programa,
              fs::path("/usr/bin/bash"));
    // A profile that is not in the list is not an error: the tab opens with /bin/sh, the login
    // shell here.
    comPerfil.perfil = "gitbash";
    EXPECT_EQ(montar_comando_da_aba(1, comPerfil, "/p", receptor, ferramenta_fixa(), onde)->programa, fs::path("/bin/sh"));

    auto ruido = montar_comando_da_aba(1, pedido("ruido"), "/p", receptor, ferramenta_fixa(), onde);
    ASSERT_TRUE(ruido);
    EXPECT_EQ(ruido->programa, kFerramentaFixa);
    // The value reaches the tool exactly as it is in the environment, spaces included. Unlike the
    // shell, this tab keeps CLAUDECODE.
    EXPECT_EQ(ruido->argumentos, (std::vector<std::string>{"ruido", " 30 "}));
    EXPECT_EQ(ruido->ambiente->valor("CLAUDECODE"), "1");
    auto eco = montar_comando_da_aba(1, pedido("eco"), "/p", receptor, ferramenta_fixa(), onde);
    EXPECT_EQ(eco->argumentos, (std::vector<std::string>{"eco"}));
    EXPECT_EQ(eco->ambiente->valor("TERM"), "xterm-256color");

    // Building this command has a side effect: it writes the session file for tab 4, which the
    // last check of this group looks for.
    auto claude = montar_comando_da_aba(4, pedido("claude"), "/p", receptor, ferramenta_fixa(), onde);
    ASSERT_TRUE(claude) << claude.error();
    EXPECT_EQ(claude->programa, kFalsoClaude);
    EXPECT_FALSE(claude->ambiente->valor("CLAUDE_CONFIG_DIR"));
    EXPECT_EQ(claude->ambiente->valor("UVO_ABA"), "4");
    EXPECT_EQ(claude->ambiente->valor("COLORTERM"), "truecolor");
    EXPECT_TRUE(fs::exists(arquivo_da_sessao_da_aba(5150, 4)));

    // The type is compared with its letter case, so "Claude" is unknown and is not treated as
    // claude.
    auto outro = montar_comando_da_aba(1, pedido("Claude"), "/p", receptor, ferramenta_fixa(), onde);
    ASSERT_FALSE(outro);
    EXPECT_EQ(outro.error(), "tipo de aba desconhecido: Claude");
}

// ---- Controle de fluxo ----

TEST(BytesPendentes, MarcasEFechamento) {
    // Counts the bytes sent to the page and not yet confirmed. The reader stops above the high
    // mark and resumes only at the low one, so it does not start and stop at each small
    // confirmation.
    BytesPendentes f;
    f.somar_pendente(BytesPendentes::marca_alta);
    EXPECT_TRUE(f.esperar_vez());  // exatamente na marca alta ainda lê
    // Brings the total to 1100000 exactly, whatever the high mark is, so the numbers below can be
    // followed by hand.
    f.somar_pendente(1100000 - BytesPendentes::marca_alta);

    std::promise<bool> resposta;
    // The loop after this waits until the thread is counted as waiting. Without it the
    // confirmations could arrive first, and the test would pass without a reader ever being woken.
    std::thread leitor([&] { resposta.set_value(f.esperar_vez()); });
    auto futuro = resposta.get_future();
    while (f.esperando() == 0) std::this_thread::yield();
    f.liberar_pendente(600000);  // 500000: acima da marca baixa, ninguém acorda
    EXPECT_EQ(futuro.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(f.esperando(), 1u);
    f.liberar_pendente(237856);  // 262144: acorda
    EXPECT_TRUE(futuro.get());
    leitor.join();
    EXPECT_EQ(f.pendente(), 262144u);

    // Confirms more than is pending. The counter has to stop at zero; an unsigned subtraction
    // would wrap round to a huge number and block the reader.
    f.liberar_pendente(5000000);
    EXPECT_EQ(f.pendente(), 0u);
    // O pico fica com o maior pendente, mesmo depois das confirmações; só uma soma acima dele o muda.
    EXPECT_EQ(f.pico(), 1100000u);
    f.somar_pendente(1000);
    EXPECT_EQ(f.pico(), 1100000u);
    // 1000 were pending, so the sum is 1201000, and that total becomes the new peak, not the
    // 1200000 just added.
    f.somar_pendente(1200000);
    EXPECT_EQ(f.pico(), 1201000u);
    f.liberar_pendente(5000000);

    BytesPendentes g;
    g.somar_pendente(2000000);
    std::promise<bool> fim;
    std::thread parado([&] { fim.set_value(g.esperar_vez()); });
    auto f2 = fim.get_future();
    while (g.esperando() == 0) std::this_thread::yield();
    // Closing has to wake a reader that is already blocked, and the false tells it to stop.
    // Otherwise the thread of a closed tab would wait for confirmations that no longer come.
    g.fechar_fluxo();
    EXPECT_FALSE(f2.get());
    parado.join();
    g.liberar_pendente(2000000);
    EXPECT_FALSE(g.esperar_vez());  // fechado, mesmo com 0 pendente
}

// ---- Abas de verdade ----

class AbasReais : public ::testing::Test {
protected:
    // Connects the pieces a tab needs: the table of tabs, the output with its collector, the
    // events and the real tool and guardian from the build. The folder has to exist before a tab
    // opens in it.
    void SetUp() override {
        fs::create_directories(projeto);
        ctx.abas = std::make_shared<Abas>();
        ctx.saida = std::make_shared<Saida>();
        ctx.saida->ligar(canal);
        ctx.receptor = ponto_local::Receptor{"token-do-teste", porta_do_receptor.porta()};
        ctx.emissor = eventos;
        ctx.cwd_padrao = projeto.string();
        ctx.ferramenta = ferramenta_construida();
        ctx.guardiao = guardiao_construido();
        ctx.prazos.matar_depois = 4000ms;
        // This thread delivers the output frames while the tests run. It holds its own copy of the
        // shared pointer, so the output lives as long as the thread uses it.
        quadros = std::thread([s = ctx.saida] { s->juntar_saida(); });
    }

    void TearDown() override {
        // Nenhuma aba sobra para o teste seguinte: cada uma termina e avisa.
        for (auto id : abertas) {
            (void)fechar(*ctx.abas, id, 50ms);
            EXPECT_TRUE(eventos->esperar_fim(id, 20s)) << "aba " << id << " não terminou";
        }
        // parar has to come before join, since the thread works until it is told to stop. The tabs
        // are closed before that, so their last output still has someone to deliver it.
        ctx.saida->parar();
        quadros.join();
    }

    // Throws instead of using ASSERT, which cannot be used in a function that returns a value. The
    // id is recorded before returning, so TearDown closes the tab even when the test stops
    // halfway.
    AbaAberta abrir_ok(const PedidoAba& p) {
        auto r = abrir(ctx, p);
        EXPECT_TRUE(r) << (r ? "" : r.error());
        if (!r) throw std::runtime_error("abrir falhou");
        abertas.push_back(r->id);
        return *r;
    }

    // A failed ASSERT leaves only this helper, so the test goes on after it; the failure is still
    // recorded.
    void escrever_ok(std::uint32_t id, std::string_view dados) {
        auto r = escrever(*ctx.abas, id, dados);
        ASSERT_TRUE(r) << r.error();
    }

    // Returns shared ownership, so a test can go on reading the counter after the tab has left the
    // table. It is null when the tab no longer exists.
    std::shared_ptr<BytesPendentes> fluxo_da(std::uint32_t id) {
        auto aba = ctx.abas->achar(id);
        return aba ? aba->fluxo() : nullptr;
    }

    // Asks for the piped mode. The folder has to be marked as trusted first, or abrir refuses it,
    // so the tests that use this call confiar_na_pasta.
    PedidoAba pedido_claude() {
        PedidoAba p = pedido("claude", projeto.string());
        p.fluxo = true;
        return p;
    }

    teste::CasaTemporaria casa;
    // O falso claude posta nela de verdade: é do teste, e recusa as conexões.
    teste::PortaReservada porta_do_receptor;
    Variavel claude{"UVO_P3_CLAUDE", kFalsoClaude.string()};
    // Depends on casa being declared earlier: members are initialised in the order of declaration,
    // and this one reads the temporary folder.
    fs::path projeto = casa.raiz() / "projeto";
    std::shared_ptr<teste::ColetorDeEventos> eventos = std::make_shared<teste::ColetorDeEventos>();
    std::shared_ptr<teste::CanalColetor> canal = std::make_shared<teste::CanalColetor>();
    ContextoDasAbas ctx;
    std::thread quadros;
    std::vector<std::uint32_t> abertas;
};

TEST_F(AbasReais, ShellEcoaOQueSeDigitaESaiComOCodigo) {
    // The request has spaces around it and passes through "sub", which is never created. The
    // expected folder comes out only if the text is trimmed and ".." is resolved before the folder
    // is checked.
    PedidoAba p = pedido("shell", "  " + projeto.string() + "/sub/..  ");
    p.perfil = "sh";
    auto aba = abrir_ok(p);
    EXPECT_EQ(aba.id, 1u);
    EXPECT_EQ(aba.cwd, projeto.string());
    EXPECT_TRUE(aba.confiavel);
    ASSERT_TRUE(aba.pid);
    // The terminal echoes what is typed, so the expected text must not appear in the command
    // itself. The echo shows "$((40+2))", and only a shell that ran the line can print 42.
    escrever_ok(aba.id, "echo \"pasta=$(pwd) termo=$TERM cor=$COLORTERM soma=$((40+2))\"\n");
    EXPECT_TRUE(canal->esperar_texto(aba.id, "pasta=" + projeto.string() + " termo=xterm-256color cor=truecolor soma=42"))
        << canal->saida(aba.id);
    escrever_ok(aba.id, "exit 3\n");
    auto fim = eventos->esperar_fim(aba.id);
    ASSERT_TRUE(fim);
    // The code is the shell's own, and the tab has already left the table when the event arrives.
    EXPECT_EQ((*fim)["codigo"], 3);
    EXPECT_EQ((*fim)["erro"], "");
    EXPECT_EQ(ctx.abas->quantas(), 0u);
    // Depois do fim: escrever e redimensionar não acham a aba; processado e fechar não falham.
    EXPECT_EQ(escrever(*ctx.abas, aba.id, "x").error(), "aba não existe");
    EXPECT_EQ(redimensionar(*ctx.abas, aba.id, 80, 24).error(), "aba não existe");
    processado(*ctx.abas, aba.id, 10);
    EXPECT_TRUE(fechar(*ctx.abas, aba.id));
    EXPECT_FALSE(canal->quadro_ruim());
}

TEST_F(AbasReais, TerminalQueSaiComTrabalhoEmSegundoPlanoAcabaComATudo) {
    // Com a espera longa, só a morte do que sobrou na sessão solta o leitor a tempo.
    ctx.prazos.espera_da_saida = 60s;
    PedidoAba p = pedido("shell");
    p.perfil = "sh";
    auto aba = abrir_ok(p);
    // Writing nothing must succeed and must not disturb the command that follows.
    escrever_ok(aba.id, "");
    escrever_ok(aba.id, "sleep 1000 & echo fundo=$!=\n");
    // The echoed line contains "fundo=$!=", so a '$' after the mark means the answer has not come
    // yet. Waiting for the closing '=' makes sure the pid is complete and not cut between two
    // reads.
    ASSERT_TRUE(canal->esperar(aba.id, [](const std::string& s) {
        auto i = s.rfind("fundo=");
        return i != std::string::npos && s.find('=', i + 6) != std::string::npos && s[i + 6] != '$';
    }));
    std::string s = canal->saida(aba.id);
    // Skips the 6 characters of "fundo="; atoi stops at the '=' that follows the number.
    const int fundo = std::atoi(s.c_str() + s.rfind("fundo=") + 6);
    ASSERT_GT(fundo, 0);
    escrever_ok(aba.id, "echo ultima-$((2*21)); exit 0\n");
    // The 20 s allowed here are well below the 60 s set above, so passing shows that the tab did
    // not sit through that wait.
    auto fim = eventos->esperar_fim(aba.id, 20s);
    ASSERT_TRUE(fim);
    EXPECT_EQ((*fim)["codigo"], 0);
    auto q = plataforma::ler_processo(fundo);
    EXPECT_TRUE(!q || !q->vivo()) << "o trabalho em segundo plano sobreviveu";
    EXPECT_TRUE(canal->esperar_texto(aba.id, "ultima-42", 2s)) << canal->saida(aba.id);
    // O fim conta toda a saída mandada: com ela a página sabe quando a última chegou.
    ASSERT_TRUE(fim->contains("bytes")) << fim->dump();
    const auto bytes = (*fim)["bytes"].get<std::uint64_t>();
    EXPECT_TRUE(canal->esperar_total(aba.id, bytes));
    // The output can arrive after the event, so the test first waits for the total and then
    // demands equality: no byte missing and none extra.
    EXPECT_EQ(canal->total(aba.id), bytes);
}

TEST_F(AbasReais, FalhaAoIniciarNaoDeixaAbaNemArquivo) {
    ASSERT_TRUE(contas::confiar_na_pasta(std::nullopt, projeto.string()));
    // The path is given but does not exist, so the command is built and the session file written
    // before the start fails. That reaches the cleanup, which a claude that cannot be found would
    // not.
    Variavel nada("UVO_P3_CLAUDE", (casa.raiz() / "nao-existe" / "claude").string());
    auto canalizada = abrir(ctx, pedido_claude());
    ASSERT_FALSE(canalizada);
    EXPECT_EQ(canalizada.error(), "não deu para rodar o claude: arquivo ou pasta não existe (os error 2)");
    EXPECT_FALSE(fs::exists(arquivo_da_sessao_da_aba(porta_do_receptor.porta(), 1)));
    auto terminal = abrir(ctx, pedido("claude", projeto.string()));
    ASSERT_FALSE(terminal);
    // The two modes word the same failure differently: only the piped one adds what it was trying
    // to run.
    EXPECT_EQ(terminal.error(), "arquivo ou pasta não existe (os error 2)");
    EXPECT_FALSE(fs::exists(arquivo_da_sessao_da_aba(porta_do_receptor.porta(), 2)));
    EXPECT_EQ(ctx.abas->quantas(), 0u);
    // O arquivo da sessão foi escrito e apagado: a pasta existe, vazia.
    EXPECT_TRUE(fs::is_empty(casa.trabalho() / "sessoes"));
}

TEST_F(AbasReais, TamanhoPedidoERedimensionado) {
    PedidoAba p = pedido("shell");
    p.perfil = "sh";
    p.cols = 100;
    p.rows = 30;
    auto aba = abrir_ok(p);
    // Asks the terminal itself for its size and returns the text between the '=' signs. As in the
    // other tests, a '$' after the mark is the echo of the command and not the answer.
    auto tamanho = [&](const std::string& marca) {
        escrever_ok(aba.id, "echo " + marca + "=$(stty size)=\n");
        std::string esperado = marca + "=";
        EXPECT_TRUE(canal->esperar(aba.id, [&](const std::string& s) {
            auto i = s.rfind(esperado);
            return i != std::string::npos && s.find('=', i + esperado.size()) != std::string::npos &&
                   s[i + esperado.size()] != '$';
        })) << canal->saida(aba.id);
        std::string s = canal->saida(aba.id);
        auto i = s.rfind(esperado) + esperado.size();
        return s.substr(i, s.find('=', i) - i);
    };
    // stty prints rows before columns, so a request of 100 columns by 30 rows reads "30 100".
    EXPECT_EQ(tamanho("a"), "30 100");
    struct Caso {
        std::uint16_t cols, rows;
        const char* esperado;
    };
    // Sizes below 10 columns by 2 rows are raised to that minimum: 0 by 0 becomes "2 10". The case
    // of 11 by 3 shows that a size just above it is kept as asked.
    for (const auto& c : {Caso{120, 40, "40 120"}, Caso{0, 0, "2 10"}, Caso{11, 3, "3 11"}, Caso{10, 2, "2 10"}}) {
        ASSERT_TRUE(redimensionar(*ctx.abas, aba.id, c.cols, c.rows));
        // The column count makes a different mark for each case, so an answer from an earlier size
        // cannot be taken for the current one.
        EXPECT_EQ(tamanho(std::string("t") + std::to_string(c.cols)), c.esperado);
    }
    // The same minimum has to apply when the tab opens, not only when it is resized.
    PedidoAba minimo = pedido("shell");
    minimo.perfil = "sh";
    minimo.cols = 0;
    minimo.rows = 0;
    auto pequena = abrir_ok(minimo);
    escrever_ok(pequena.id, "echo m=$(stty size)=\n");
    EXPECT_TRUE(canal->esperar_texto(pequena.id, "m=2 10=")) << canal->saida(pequena.id);
}

TEST_F(AbasReais, FecharTerminalDaCodigoUm) {
    PedidoAba p = pedido("shell");
    p.perfil = "sh";
    auto aba = abrir_ok(p);
    escrever_ok(aba.id, "echo pronto\n");
    ASSERT_TRUE(canal->esperar_texto(aba.id, "pronto\r\n"));
    // The shell is idle and does not leave by itself, so the end comes from the close. It is
    // reported as code 1 with no error text.
    ASSERT_TRUE(fechar(*ctx.abas, aba.id));
    auto fim = eventos->esperar_fim(aba.id);
    ASSERT_TRUE(fim);
    EXPECT_EQ((*fim)["codigo"], 1);
    EXPECT_EQ((*fim)["erro"], "");
}

// Debaixo do guardião o terminal é o de sempre: o shell lidera a sessão do pty, que é o terminal
// de controle dele; o redimensionamento manda SIGWINCH e o Ctrl+C, SIGINT ao programa em primeiro
// plano; o código de saída é o do shell.
TEST_F(AbasReais, TerminalDebaixoDoGuardiaoRecebeRedimensionamentoCtrlCEDaOCodigo) {
    PedidoAba p = pedido("shell");
    p.perfil = "bash";
    auto aba = abrir_ok(p);
    const int pid = static_cast<int>(*aba.pid);
    ASSERT_GT(guardiao_de(pid), 0) << "o shell da aba não está debaixo do guardião";
    auto shell = plataforma::ler_processo(pid);
    ASSERT_TRUE(shell);
    // A session whose number equals the pid is led by that process. This fails if the guardian
    // kept the lead for itself.
    EXPECT_EQ(shell->sessao, pid);
    // Um programa em primeiro plano que escreve o tamanho novo a cada SIGWINCH.
    escrever_ok(aba.id, "echo tty=$(tty)=; sh -c 'trap \"echo winch-\\$(stty size)-\" WINCH; echo espera-; "
                        "while :; do sleep 0.05; done'\n");
    // In the echoed command "espera-" is followed by ';', so the line break right after it proves
    // that the program is running and its trap is set. Resizing earlier could lose the signal.
    ASSERT_TRUE(canal->esperar_texto(aba.id, "espera-\r\n")) << canal->saida(aba.id);
    EXPECT_NE(canal->saida(aba.id).find("tty=/dev/pts/"), std::string::npos) << canal->saida(aba.id);
    ASSERT_TRUE(redimensionar(*ctx.abas, aba.id, 101, 33));
    // The loop sleeps only 0.05 s at a time because a shell runs a trap after the current command
    // ends. The size is read inside the trap, so it is the new one: 33 rows, 101 columns.
    EXPECT_TRUE(canal->esperar_texto(aba.id, "winch-33 101-")) << canal->saida(aba.id);
    // O Ctrl+C joga fora o que estava digitado: a linha seguinte só depois do eco dele.
    escrever_ok(aba.id, "\x03");
    ASSERT_TRUE(canal->esperar_texto(aba.id, "^C")) << canal->saida(aba.id);
    // A shell reports a program ended by a signal as 128 plus its number, and SIGINT is 2, hence
    // 130.
    escrever_ok(aba.id, "echo depois-$?-\n");
    EXPECT_TRUE(canal->esperar_texto(aba.id, "depois-130-")) << canal->saida(aba.id);
    escrever_ok(aba.id, "exit 5\n");
    auto fim = eventos->esperar_fim(aba.id);
    ASSERT_TRUE(fim);
    EXPECT_EQ((*fim)["codigo"], 5);
}

// O processo do terminal que escreve o porquê e sai na hora: tudo o que ele escreveu chega à
// página (o leitor lê o pty até o fim antes de a aba acabar), mesmo que depois do "aba-fim" (o
// fim e a saída seguem por caminhos diferentes). Várias vezes: a perda dependeria de quem corre
// primeiro.
TEST_F(AbasReais, SaidaDeQuemSaiLogoNaoSePerde) {
    // The file is written inside its own braces so that the stream is closed, and the content on
    // disk, before the first tab starts.
    const fs::path modo = casa.raiz() / "modo-do-login";
    { std::ofstream(modo) << "sem_rede\n"; }
    Variavel login{"FALSO_CLAUDE_LOGIN", modo.string()};
    Variavel config{"CLAUDE_CONFIG_DIR", (casa.raiz() / "conta").string()};
    for (int i = 0; i < 5; ++i) {
        auto aba = abrir_ok(pedido("claude", projeto.string()));
        auto fim = eventos->esperar_fim(aba.id);
        ASSERT_TRUE(fim);
        EXPECT_EQ((*fim)["codigo"], 1);
        EXPECT_TRUE(canal->esperar_texto(aba.id, "Please check your internet connection and network settings."))
            << "volta " << i << ": " << canal->saida(aba.id);
    }
}

namespace {

// Os `sleep` vivos que herdaram `variavel`=`valor` (posta no ambiente do teste antes de abrir a aba).
std::vector<int> sonos_com(const std::string& variavel, const std::string& valor) {
    std::vector<int> r;
    // The search is for the whole entry, name and value, so another run with the same variable and
    // a different value is not counted.
    const std::string procurada = variavel + "=" + valor;
    for (const auto& p : plataforma::listar_processos()) {
        if (!p.vivo()) continue;
        const std::string base = "/proc/" + std::to_string(p.pid);
        // cmdline separates the arguments with zero bytes: 6 bytes for "sleep" and 5 for "1000",
        // each with its zero, make 11. The literal is split in two because "\0" followed by digits
        // would be read as a longer octal escape, and the length is given because the constructor
        // would stop at the first zero.
        if (teste::ler_tudo(base + "/cmdline") != std::string("sleep\0" "1000\0", 11)) continue;
        const std::string amb = teste::ler_tudo(base + "/environ");
        for (std::size_t i = 0; i < amb.size();) {
            // The last entry may come without its zero byte, and then it ends where the text ends.
            std::size_t f = amb.find('\0', i);
            if (f == std::string::npos) f = amb.size();
            if (amb.compare(i, f - i, procurada) == 0) r.push_back(p.pid);
            i = f + 1;
        }
    }
    return r;
}

}  // namespace

TEST_F(AbasReais, FecharTerminalAcabaComOsQueFugiramDaSessao) {
    // Os dois jeitos de fugir da sessão do pty: o trabalho que abre sessão própria, e o mesmo num
    // subshell que some (o fugido vai para outro pai antes de a aba acabar).
    for (std::string_view comando : {"setsid sleep 1000 &", "(setsid sleep 1000 &)"}) {
        SCOPED_TRACE(comando);
        // The test's pid separates parallel runs, and the number of tabs already opened separates
        // the two turns of the loop. The variable has to be set before the tab opens, since the
        // shell inherits it from there.
        const std::string valor = std::to_string(::getpid()) + "-" + std::to_string(abertas.size());
        Variavel fuga("UVO_TESTE_FUGA", valor);
        PedidoAba p = pedido("shell");
        p.perfil = "sh";
        auto aba = abrir_ok(p);
        escrever_ok(aba.id, std::string(comando) + "\n" + "echo fim-$((6*7))\n");
        ASSERT_TRUE(canal->esperar_texto(aba.id, "fim-42")) << canal->saida(aba.id);
        std::vector<int> fugidos;
        const auto limite = std::chrono::steady_clock::now() + 20s;
        // The escapee starts in the background and the shell prints its mark without waiting, so
        // "fim-42" may come before the sleep exists. The loop gives it time to appear.
        while ((fugidos = sonos_com("UVO_TESTE_FUGA", valor)).empty() && std::chrono::steady_clock::now() < limite)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(fugidos.size(), 1u);
        const auto fugido = plataforma::ler_processo(fugidos[0]);
        ASSERT_TRUE(fugido);
        // Confirms that it did escape: a process still in the shell's session would be reached by
        // ending the session, and the test would prove nothing new.
        EXPECT_NE(fugido->sessao, static_cast<int>(*aba.pid));
        ASSERT_TRUE(fechar(*ctx.abas, aba.id));
        ASSERT_TRUE(eventos->esperar_fim(aba.id));
        // O vigia acabou com a árvore antes do "aba-fim" (o SIGKILL só leva o tempo de ser entregue).
        const auto ate = std::chrono::steady_clock::now() + 10s;
        while (!sonos_com("UVO_TESTE_FUGA", valor).empty() && std::chrono::steady_clock::now() < ate)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(sonos_com("UVO_TESTE_FUGA", valor), std::vector<int>{});
    }
}

TEST_F(AbasReais, FecharTerminalNaoDeixaNenhumaDasSeteFugas) {
    const Fugas fugas = sete_fugas(1);
    PedidoAba p = pedido("shell");
    p.perfil = "bash";
    auto aba = abrir_ok(p);
    // Read while the shell is alive, because the link from child to parent is gone after the
    // close.
    const int guardiao = guardiao_de(static_cast<int>(*aba.pid));
    ASSERT_GT(guardiao, 0) << "o shell da aba não está debaixo do guardião";
    escrever_ok(aba.id, fugas.roteiro() + "echo fim-$((6*7))\n");
    ASSERT_TRUE(canal->esperar_texto(aba.id, "fim-42")) << canal->saida(aba.id);
    // Without this check a script that started nothing would pass the final test, since nobody
    // would be left alive.
    ASSERT_TRUE(todos_vivos(fugas)) << juntar_linhas(sonos_vivos(fugas.marcas)) << canal->saida(aba.id);
    // O do `env -i setsid` fugiu de verdade: sem a marca da aba, noutra sessão, longe do shell; mas
    // continua debaixo do guardião.
    for (const auto& v : sonos_vivos({fugas.marcas.back()})) {
        // Each line begins with the pid, which is where atoi reads it from.
        const int pid = std::atoi(v.c_str());
        const auto q = plataforma::ler_processo(pid);
        ASSERT_TRUE(q);
        EXPECT_NE(q->sessao, static_cast<int>(*aba.pid));
        EXPECT_NE(q->ppid, static_cast<int>(*aba.pid));
        // An empty environment is what makes this one hard to find: there is no mark to search
        // for, so only its place below the guardian gives it away.
        EXPECT_EQ(teste::ler_tudo("/proc/" + std::to_string(pid) + "/environ"), "");
        EXPECT_TRUE(debaixo_de(pid, guardiao));
    }
    ASSERT_TRUE(fechar(*ctx.abas, aba.id));
    auto fim = eventos->esperar_fim(aba.id);
    ASSERT_TRUE(fim);
    EXPECT_EQ((*fim)["codigo"], 1);
    // Antes do "aba-fim" o guardião já acabou com todos e os colheu: nem vivos nem zumbis.
    EXPECT_EQ(juntar_linhas(sonos_vivos(fugas.marcas)), "");
    EXPECT_FALSE(plataforma::ler_processo(guardiao) && plataforma::ler_processo(guardiao)->vivo());
}

TEST_F(AbasReais, SemOGuardiaoOTerminalRodaDiretoEAindaAcabaComAsFugasMarcadas) {
    // Uma instalação sem o executável do guardião: a aba abre mesmo assim, com o filho direto
    // debaixo do programa; no fim, o grupo, a sessão e a marca no ambiente acham as seis fugas que
    // guardam a marca (a do `env -i` só o guardião pega).
    ctx.guardiao = [] { return std::expected<fs::path, std::string>(std::unexpected(std::string("sem guardião"))); };
    Fugas fugas = sete_fugas(5);
    // The last escape is the one with the empty environment. Its mark and its script line go
    // together, so that the script and the later checks speak of the same six.
    fugas.marcas.pop_back();
    fugas.linhas.pop_back();
    PedidoAba p = pedido("shell");
    p.perfil = "bash";
    auto aba = abrir_ok(p);
    const auto filho = plataforma::ler_processo(static_cast<int>(*aba.pid));
    ASSERT_TRUE(filho);
    // Shows that the fallback was really taken: with the guardian in between, the parent would be
    // another process.
    EXPECT_EQ(filho->ppid, ::getpid());
    escrever_ok(aba.id, fugas.roteiro() + "echo fim-$((6*7))\n");
    ASSERT_TRUE(canal->esperar_texto(aba.id, "fim-42")) << canal->saida(aba.id);
    ASSERT_TRUE(todos_vivos(fugas)) << juntar_linhas(sonos_vivos(fugas.marcas)) << canal->saida(aba.id);
    ASSERT_TRUE(fechar(*ctx.abas, aba.id));
    auto fim = eventos->esperar_fim(aba.id);
    ASSERT_TRUE(fim);
    EXPECT_EQ((*fim)["codigo"], 1);
    // Os órfãos que foram para outro pai morrem antes do "aba-fim"; a colheita é de quem os adotou.
    std::vector<std::string> sobra;
    // The condition stores what it finds in sobra, so a failure can list the processes that were
    // left.
    EXPECT_TRUE(teste::esperar_ate([&] { return (sobra = sonos_vivos(fugas.marcas)).empty(); }, 10s))
        << juntar_linhas(sobra);
}

TEST_F(AbasReais, FecharCanalizadaNaoDeixaNenhumaDasSeteFugas) {
    ASSERT_TRUE(contas::confiar_na_pasta(std::nullopt, projeto.string()));
    const Fugas fugas = sete_fugas(2);
    // Como a ferramenta Bash do Claude Code: um bash que não é interativo, a saída num cano.
    teste::gravar(projeto / "fugas.sh", fugas.roteiro());
    auto aba = abrir_ok(pedido_claude());
    ASSERT_TRUE(canal->esperar_texto(aba.id, "init"));
    // The fake claude is told to run the script itself. Sending the output to /dev/null keeps the
    // sleeps from inheriting the tab's output pipe and holding it open.
    escrever_ok(aba.id, Json{{"falso", "sh"}, {"comando", "bash " + (projeto / "fugas.sh").string() + " >/dev/null 2>&1"}}.dump() + "\n");
    // The reply to the command shows that the script has ended, so all the escapes should have
    // been started by now.
    ASSERT_TRUE(canal->esperar_texto(aba.id, R"({"sh":"")")) << canal->saida(aba.id);
    ASSERT_TRUE(todos_vivos(fugas)) << juntar_linhas(sonos_vivos(fugas.marcas));
    ASSERT_TRUE(fechar(*ctx.abas, aba.id, 50ms));
    auto fim = eventos->esperar_fim(aba.id);
    ASSERT_TRUE(fim);
    // The code 0 says that claude left by itself when its input closed; a process that had to be
    // killed would give 1.
    EXPECT_EQ((*fim)["codigo"], 0);
    // O prazo do `fechar` vence logo depois do fim: a árvore inteira acaba com ele.
    std::vector<std::string> sobra;
    const auto limite = std::chrono::steady_clock::now() + 10s;
    while (!(sobra = sonos_vivos(fugas.marcas)).empty() && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(juntar_linhas(sobra), "");
}

TEST_F(AbasReais, EcoRodaAFerramentaDeConsole) {
    auto aba = abrir_ok(pedido("eco"));
    ASSERT_TRUE(canal->esperar_texto(aba.id, "cada linha é o que uma leitura entregou")) << canal->saida(aba.id);
    escrever_ok(aba.id, "abc");
    EXPECT_TRUE(canal->esperar_texto(aba.id, "abc")) << canal->saida(aba.id);
}

TEST_F(AbasReais, PastaInexistenteETipoDesconhecido) {
    // Here begins a series of failed openings that also shows the order of the checks: the account
    // comes first, then the folder, and the type last.
    auto r = abrir(ctx, pedido("shell", projeto.string() + "/nao-ha"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "a pasta não existe: " + projeto.string() + "/nao-ha");
    // Tipo desconhecido só é recusado depois da pasta.
    r = abrir(ctx, pedido("Shell", projeto.string() + "/nao-ha"));
    EXPECT_EQ(r.error(), "a pasta não existe: " + projeto.string() + "/nao-ha");
    r = abrir(ctx, pedido("Shell"));
    EXPECT_EQ(r.error(), "tipo de aba desconhecido: Shell");
    // Conta inexistente vem antes da pasta.
    PedidoAba c = pedido("claude", projeto.string() + "/nao-ha");
    c.conta = "fantasma";
    r = abrir(ctx, c);
    EXPECT_EQ(r.error(), "a conta fantasma não existe");
    // cwdPadrão vazio e cwd em branco.
    ctx.cwd_padrao = "";
    // A cwd made only of spaces counts as none and falls back to the default, which is empty here;
    // that is why the message ends right after the colon.
    r = abrir(ctx, pedido("shell", "   "));
    EXPECT_EQ(r.error(), "a pasta não existe: ");
    // Cada falha gastou um número.
    ctx.cwd_padrao = projeto.string();
    PedidoAba s = pedido("shell");
    s.perfil = "sh";
    // Five openings failed above, and each took a number, so the first that works is the sixth.
    EXPECT_EQ(abrir_ok(s).id, 6u);
}

// A pasta em que a pessoa não entra diz isso antes de haver processo (sem ela, o shell ou o claude
// falhava ao começar, com "permissão negada" sem dizer onde); o arquivo no lugar da pasta segue
// dizendo que a pasta não existe.
TEST_F(AbasReais, PastaEmQueNaoSeEntraDizIssoSemIniciarNada) {
    const fs::path fechada = projeto / "fechada";
    fs::create_directories(fechada);
    // Marked as trusted first, so that the refusal seen for the piped session is about entering
    // the folder and not about trust. It has to be done while the folder can still be entered.
    ASSERT_TRUE(contas::confiar_na_pasta(std::nullopt, fechada.string()));
    fs::permissions(fechada, fs::perms::none);
    teste::gravar(projeto / "arquivo.txt", "x");
    const std::string motivo = "não dá para entrar na pasta " + fechada.string() + ": permissão negada (os error 13)";
    // Root ignores a mode of 000, so the refusal can only be seen without that privilege. The
    // assertion stops the test if the privilege could not be put aside.
    teste::SemPassarPorCima sem;
    ASSERT_TRUE(sem.ok());
    PedidoAba canalizada = pedido_claude();
    canalizada.cwd = fechada.string();
    // The three ways of opening a tab have to give the same message: a shell, claude in the
    // terminal and claude piped.
    for (const auto& p : {pedido("shell", fechada.string()), pedido("claude", fechada.string()), canalizada}) {
        auto r = abrir(ctx, p);
        ASSERT_FALSE(r) << p.tipo;
        EXPECT_EQ(r.error(), motivo);
    }
    auto arquivo = abrir(ctx, pedido("shell", (projeto / "arquivo.txt").string()));
    ASSERT_FALSE(arquivo);
    EXPECT_EQ(arquivo.error(), "a pasta não existe: " + (projeto / "arquivo.txt").string());
    EXPECT_EQ(ctx.abas->quantas(), 0u);
    // The loop above used the numbers 1 to 3, and the claude tabs were 2 and 3, the ones that
    // could have left a session file.
    for (std::uint32_t id : {2u, 3u}) EXPECT_FALSE(fs::exists(arquivo_da_sessao_da_aba(porta_do_receptor.porta(), id))) << id;
}

TEST_F(AbasReais, PastaNaoConfiavelRecusaSessaoCanalizadaSemIniciarNada) {
    // The fake claude writes to this file when it runs, so its absence shows that no process was
    // started, not merely that none was left.
    const fs::path despejo = casa.raiz() / "despejo.jsonl";
    Variavel d("FALSO_CLAUDE_DESPEJO", despejo.string());
    auto r = abrir(ctx, pedido_claude());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "a pasta ainda não é confiável para esta conta: confirme no UVO antes de abrir");
    EXPECT_FALSE(fs::exists(despejo));
    EXPECT_FALSE(fs::exists(arquivo_da_sessao_da_aba(porta_do_receptor.porta(), 1)));
    EXPECT_EQ(ctx.abas->quantas(), 0u);
    // No terminal a mesma pasta abre, com confiavel false.
    PedidoAba t = pedido("claude", projeto.string());
    auto terminal = abrir_ok(t);
    // The refused opening took number 1, so this tab is the second.
    EXPECT_EQ(terminal.id, 2u);
    EXPECT_FALSE(terminal.confiavel);
    ASSERT_TRUE(canal->esperar_texto(terminal.id, "falso-claude no terminal"));
    EXPECT_TRUE(fs::exists(arquivo_da_sessao_da_aba(porta_do_receptor.porta(), 2)));
    escrever_ok(terminal.id, "sair\n");
    ASSERT_TRUE(eventos->esperar_fim(terminal.id));
    // The file exists while the tab lives and is removed by the time the end is announced.
    EXPECT_FALSE(fs::exists(arquivo_da_sessao_da_aba(porta_do_receptor.porta(), 2)));
}

TEST_F(AbasReais, ClaudeCanalizadoStderrCodigoEArquivoDaSessao) {
    ASSERT_TRUE(contas::confiar_na_pasta(std::nullopt, projeto.string()));
    const fs::path despejo = casa.raiz() / "despejo.jsonl";
    Variavel d("FALSO_CLAUDE_DESPEJO", despejo.string());
    // Set in the test's own environment, which the tab inherits. The checks at the end expect only
    // ANTHROPIC to get through, as in the test of the filter.
    Variavel h1("CLAUDE_HERDADA", "x"), h2("anthropic_base_url", "y"), h3("ANTHROPIC", "fica"),
        h4("OTEL_RESOURCE_ATTRIBUTES", "z");
    auto aba = abrir_ok(pedido_claude());
    EXPECT_TRUE(aba.confiavel);
    ASSERT_TRUE(canal->esperar_texto(aba.id, "\"subtype\":\"init\""));
    const fs::path arquivo = arquivo_da_sessao_da_aba(porta_do_receptor.porta(), aba.id);
    EXPECT_TRUE(fs::exists(arquivo));

    escrever_ok(aba.id, "{\"type\":\"user\",\"texto\":\"olá\"}\n");
    ASSERT_TRUE(canal->esperar_texto(aba.id, "{\"type\":\"user\",\"texto\":\"olá\"}\n"));
    // Three orders in a single write, one per line: 45 numbered lines on stderr, then 20200a0d0a,
    // which is a line of two spaces and an empty one, and then the exit with code 3.
    escrever_ok(aba.id, R"({"falso":"stderr","linhas":45,"prefixo":"erro"})" "\n"
                        R"({"falso":"stderr_hex","hex":"20200a0d0a"})" "\n"
                        R"({"falso":"sair","codigo":3})" "\n");
    auto fim = eventos->esperar_fim(aba.id);
    ASSERT_TRUE(fim);
    EXPECT_EQ((*fim)["codigo"], 3);
    std::string esperado;
    // The event keeps the last 20 lines with text, 26 to 45. If the two blank ones counted, the
    // list would begin at 28.
    for (int i = 26; i <= 45; ++i) esperado += (i > 26 ? "\n" : "") + std::string("erro ") + std::to_string(i);
    EXPECT_EQ((*fim)["erro"], esperado);
    EXPECT_FALSE(fs::exists(arquivo));
    EXPECT_EQ(ctx.abas->quantas(), 0u);

    // O registro tem só as 40 primeiras linhas do stderr.
    std::string registro = teste::ler_tudo(casa.registro());
    EXPECT_NE(registro.find(" aba " + std::to_string(aba.id) + " stderr: erro 1\n"), std::string::npos);
    EXPECT_NE(registro.find(" aba " + std::to_string(aba.id) + " stderr: erro 40\n"), std::string::npos);
    EXPECT_EQ(registro.find("stderr: erro 41"), std::string::npos);

    // Linha de comando e ambiente de verdade.
    auto linha = teste::ler_tudo(despejo);
    // Only the first line is read, because the file holds one JSON object per line.
    auto j = ler_json(linha.substr(0, linha.find('\n')));
    ASSERT_TRUE(j) << linha;
    const Json& amb = (*j)["ambiente"];
    EXPECT_EQ(amb.value("UVO_TOKEN", ""), "token-do-teste");
    EXPECT_EQ(amb.value("UVO_PORTA", ""), std::to_string(porta_do_receptor.porta()));
    EXPECT_EQ(amb.value("UVO_ABA", ""), std::to_string(aba.id));
    EXPECT_EQ(amb.value("CLAUDE_CODE_ENABLE_SDK_FILE_CHECKPOINTING", ""), "true");
    EXPECT_EQ(amb.value("ANTHROPIC", ""), "fica");
    EXPECT_FALSE(amb.contains("CLAUDE_HERDADA"));
    EXPECT_FALSE(amb.contains("anthropic_base_url"));
    EXPECT_FALSE(amb.contains("OTEL_RESOURCE_ATTRIBUTES"));
    EXPECT_FALSE(amb.contains("CLAUDE_CONFIG_DIR"));
    EXPECT_EQ((*j)["pasta"], projeto.string());
    EXPECT_EQ((*j)["entrada"], "cano");
    // Only the three standard descriptors may reach the child. Any other number here would be a
    // file, pipe or terminal of the program that leaked into it.
    EXPECT_EQ((*j)["fds"], Json::array({0, 1, 2}));
    // Nine arguments come before it in piped mode, from --output-format to --chrome, so the option
    // has index 9 and its path index 10.
    EXPECT_EQ((*j)["args"][9], "--settings");
    EXPECT_EQ((*j)["args"][10], arquivo.string());
}

// Um claude morto por um sinal (o OOM killer, um kill de fora): o "aba-fim" leva o código 1 e o
// sinal, para a página dizer qual; um que saiu sozinho não leva "sinal".
TEST_F(AbasReais, ClaudeMortoPorSinalDizOSinal) {
    ASSERT_TRUE(contas::confiar_na_pasta(std::nullopt, projeto.string()));
    for (int sinal : {SIGKILL, SIGTERM}) {
        auto aba = abrir_ok(pedido_claude());
        ASSERT_TRUE(canal->esperar_texto(aba.id, "\"subtype\":\"init\""));
        ASSERT_TRUE(aba.pid);
        ASSERT_EQ(::kill(static_cast<pid_t>(*aba.pid), sinal), 0);
        auto fim = eventos->esperar_fim(aba.id);
        ASSERT_TRUE(fim);
        EXPECT_EQ((*fim)["codigo"], 1) << fim->dump();
        // A missing key reads as 0, which is neither of the two signals, so leaving out "sinal"
        // fails the test.
        EXPECT_EQ((*fim).value("sinal", 0), sinal) << fim->dump();
    }
    auto aba = abrir_ok(pedido_claude());
    ASSERT_TRUE(canal->esperar_texto(aba.id, "\"subtype\":\"init\""));
    escrever_ok(aba.id, R"({"falso":"sair","codigo":0})" "\n");
    auto fim = eventos->esperar_fim(aba.id);
    ASSERT_TRUE(fim);
    EXPECT_EQ((*fim)["codigo"], 0);
    EXPECT_FALSE(fim->contains("sinal")) << fim->dump();
    // If "bytes" were missing, the default of 2 to the power 62 could not be reached, and the wait
    // would fail instead of passing by accident.
    ASSERT_TRUE(canal->esperar_total(aba.id, (*fim).value("bytes", std::uint64_t{1} << 62))) << fim->dump();
    EXPECT_EQ(canal->total(aba.id), (*fim)["bytes"].get<std::uint64_t>());
}

TEST_F(AbasReais, StderrLinhasLongasInvalidasEPelaMetade) {
    ASSERT_TRUE(contas::confiar_na_pasta(std::nullopt, projeto.string()));
    auto aba = abrir_ok(pedido_claude());
    // Written as hexadecimal text, because the order travels as JSON and could not carry an
    // invalid byte directly. Each "41" is one 'A'.
    std::string longa;
    for (int i = 0; i < 70000; ++i) longa += "41";
    longa += "0a";  // 70000 'A' e LF: dois pedaços, 65536 e 4464
    std::string crlf = "c3a9" + std::string("62") + "ff" + "0d0a";  // "éb", byte inválido, CR LF
    std::string quinhentos;
    for (int i = 0; i < 500; ++i) quinhentos += "7a";
    escrever_ok(aba.id, R"({"falso":"stderr_hex","hex":")" + longa + crlf + quinhentos + "0a" + R"(2020)" +
                            R"("})" "\n" R"({"falso":"sair","codigo":0})" "\n");
    auto fim = eventos->esperar_fim(aba.id);
    ASSERT_TRUE(fim);
    std::string erro = (*fim)["erro"];
    // The long line is cut into pieces of 65536 and 4464 bytes, and each becomes a line of its
    // own, limited to 400 characters. The invalid byte turns into U+FFFD, CR LF is removed whole,
    // and the 500 'z' are also cut to 400.
    std::string esperado = std::string(400, 'A') + "\n" + std::string(400, 'A') + "\n" + "éb\xef\xbf\xbd" + "\n" +
                           std::string(400, 'z');
    // "  " no fim do fluxo, sem LF: só espaço, cai fora.
    EXPECT_EQ(erro, esperado);
}

TEST_F(AbasReais, FluxoParaNaMarcaAltaEVoltaComConfirmacoes) {
    ASSERT_TRUE(contas::confiar_na_pasta(std::nullopt, projeto.string()));
    auto claude = abrir_ok(pedido_claude());
    PedidoAba s = pedido("shell");
    s.perfil = "sh";
    auto shell = abrir_ok(s);

    constexpr std::uint64_t kTotal = 8 * 1024 * 1024;
    // The reader may still read when it is exactly at the high mark, so the total can pass it by
    // one read; the 65536 bytes are that margin.
    constexpr std::uint64_t kLimite = BytesPendentes::marca_alta + 65536;
    ASSERT_TRUE(canal->esperar_texto(claude.id, "init"));
    // The first line, with its line break, is counted apart so that the final total can be
    // compared exactly.
    const std::uint64_t tam_init = canal->saida(claude.id).find('\n') + 1;
    escrever_ok(claude.id, R"({"falso":"escrever","bytes":8388608})" "\n");
    // O que se digita volta como eco; só a saída do comando tem "FIM-2".
    escrever_ok(shell.id, "head -c 8388608 /dev/zero | tr '\\0' x; echo; echo FIM-$((1+1))\n");

    for (auto id : {claude.id, shell.id}) {
        auto fluxo = fluxo_da(id);
        ASSERT_TRUE(fluxo);
        // Sem confirmação, a saída para perto da marca alta e fica parada.
        ASSERT_TRUE(canal->esperar_total(id, BytesPendentes::marca_alta));
        // Two equal readings 300 ms apart are taken as a stop. Comparing at once could catch the
        // output while it is still growing.
        std::uint64_t antes = 0, agora = canal->total(id);
        do {
            antes = agora;
            std::this_thread::sleep_for(300ms);
            agora = canal->total(id);
        } while (agora != antes);
        EXPECT_LE(fluxo->pendente(), kLimite) << "aba " << id;
        EXPECT_LE(agora, kLimite) << "aba " << id;
        // Both outputs are 8 MiB long, so staying below the total shows that they were held back
        // and did not simply finish.
        EXPECT_LT(agora, kTotal) << "aba " << id;
    }

    // Com confirmações do que chegou, tudo passa, e nunca mais que o limite fica sem confirmação.
    auto cauda_tem = [](const std::string& s, const char* t) {
        // Looks only at the last 300 bytes, which avoids going through megabytes of text at each
        // turn.
        return s.find(t, s.size() > 300 ? s.size() - 300 : 0) != std::string::npos;
    };
    auto terminou = [&](std::uint32_t id) {
        // claude's output has an exact size. The shell's also contains the prompt and the echo, so
        // its end is recognised by the mark and not by a count.
        if (id == claude.id) return canal->total(id) >= kTotal + tam_init;
        return canal->esperar(id, [&](const std::string& s) { return cauda_tem(s, "FIM-2"); }, 0ms);
    };
    for (auto id : {claude.id, shell.id}) {
        auto fluxo = fluxo_da(id);
        std::uint64_t confirmado = 0, pico = 0;
        const auto limite = std::chrono::steady_clock::now() + 60s;
        while (!terminou(id) && std::chrono::steady_clock::now() < limite) {
            std::uint64_t chegou = canal->total(id);
            // Measured before confirming, when the pending amount is at its highest for this turn.
            pico = std::max(pico, fluxo->pendente());
            if (chegou > confirmado) {
                // Confirms the difference and not the total: the counter subtracts what it
                // receives, so repeating old bytes would release too much.
                processado(*ctx.abas, id, chegou - confirmado);
                confirmado = chegou;
            }
            // Waits for at least one more byte, but no longer than 50 ms, so that the end of the
            // output is also noticed.
            canal->esperar_total(id, chegou + 1, 50ms);
        }
        EXPECT_TRUE(terminou(id)) << "aba " << id;
        EXPECT_GE(canal->total(id), kTotal) << "aba " << id;
        EXPECT_LE(pico, kLimite) << "aba " << id;
    }
    EXPECT_EQ(canal->total(claude.id), kTotal + tam_init);
}

TEST_F(AbasReais, FecharCanalizadaQueIgnoraOFimMataAArvoreSemZumbi) {
    ASSERT_TRUE(contas::confiar_na_pasta(std::nullopt, projeto.string()));
    auto aba = abrir_ok(pedido_claude());
    ASSERT_TRUE(aba.pid);
    const int filho = static_cast<int>(*aba.pid);
    // Builds the hardest case to close: a child that ignores the end of its input and two
    // grandchildren, one of which keeps the output open and would hold the reader even after the
    // child is dead.
    escrever_ok(aba.id, R"({"falso":"ignorar_eof"})" "\n" R"({"falso":"neto"})" "\n"
                        R"({"falso":"neto","segurar_saida":true})" "\n");
    ASSERT_TRUE(canal->esperar(aba.id, [](const std::string& s) {
        return s.find("{\"neto\":") != std::string::npos && s.find("{\"neto\":", s.find("{\"neto\":") + 1) != std::string::npos;
    }));
    std::vector<int> netos;
    std::string s = canal->saida(aba.id);
    // The mark is 8 characters long, so the pid starts at i + 8. The next search begins one
    // character further on, to avoid finding the same mark again.
    for (std::size_t i = s.find("{\"neto\":"); i != std::string::npos; i = s.find("{\"neto\":", i + 1))
        netos.push_back(std::atoi(s.c_str() + i + 8));
    ASSERT_EQ(netos.size(), 2u);
    auto vivo = [](int pid) {
        auto p = plataforma::ler_processo(pid);
        return p && p->vivo();
    };
    ASSERT_TRUE(vivo(filho));
    for (int n : netos) ASSERT_TRUE(vivo(n));

    // The deadline is long enough to look at the child before it is killed; with a very short one
    // the check that follows would depend on luck.
    ASSERT_TRUE(fechar(*ctx.abas, aba.id, 1500ms));
    // A entrada já fechou e o filho ignora: antes da carência ele segue vivo, e escrever não falha.
    EXPECT_TRUE(vivo(filho));
    EXPECT_TRUE(escrever(*ctx.abas, aba.id, "{\"ninguem\":\"le\"}\n"));
    auto fim = eventos->esperar_fim(aba.id);
    ASSERT_TRUE(fim);
    EXPECT_EQ((*fim)["codigo"], 1);
    EXPECT_EQ(ctx.abas->quantas(), 0u);
    // O filho foi colhido: nem vivo, nem zumbi.
    auto p = plataforma::ler_processo(filho);
    EXPECT_TRUE(!p || p->ppid != ::getpid()) << "o filho ficou zumbi";
    for (int n : netos) {
        EXPECT_FALSE(vivo(n)) << "neto " << n << " sobreviveu";
        auto q = plataforma::ler_processo(n);
        EXPECT_TRUE(!q || q->ppid != ::getpid());
    }
}

TEST_F(AbasReais, FecharCanalizadaQueSaiNoFimDaEntradaDaOProprioCodigo) {
    ASSERT_TRUE(contas::confiar_na_pasta(std::nullopt, projeto.string()));
    auto aba = abrir_ok(pedido_claude());
    ASSERT_TRUE(canal->esperar_texto(aba.id, "init"));
    // The deadline is 10 s but the end is expected within 5, so what finishes the tab is the
    // closed input and not the forced end.
    ASSERT_TRUE(fechar(*ctx.abas, aba.id, 10s));
    auto fim = eventos->esperar_fim(aba.id, 5s);
    ASSERT_TRUE(fim);
    EXPECT_EQ((*fim)["codigo"], 0);
    // Redimensionar uma canalizada não faz nada.
    auto outra = abrir_ok(pedido_claude());
    // Must succeed even with a size of zero, because a piped session has no terminal to resize.
    EXPECT_TRUE(redimensionar(*ctx.abas, outra.id, 0, 0));
}

TEST_F(AbasReais, EscritaPresaNaoSeguraConfirmacoesNemOutrasAbas) {
    ASSERT_TRUE(contas::confiar_na_pasta(std::nullopt, projeto.string()));
    auto presa = abrir_ok(pedido_claude());
    ASSERT_TRUE(canal->esperar_texto(presa.id, "init"));
    // O filho dorme sem ler a entrada: 4 MiB não cabem no cano.
    escrever_ok(presa.id, R"({"falso":"dormir","ms":600000})" "\n");
    // The kernel's thread number is needed to look the thread up, and std::thread does not give
    // it. It is atomic because one thread writes it while the other reads it.
    std::atomic<pid_t> tid{0};
    auto escrita = std::async(std::launch::async, [&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        return escrever(*ctx.abas, presa.id, std::string(4 << 20, 'a'));
    });
    // A escrita está presa no cano cheio antes de qualquer outra coisa (numa máquina ocupada a thread
    // pode nem ter começado quando a aba fecha, e a escrita descartada não falha).
    ASSERT_TRUE(teste::esperar_thread_parada(tid, teste::kEsperaFolgada, SYS_write));
    // Still not finished after 300 ms: the write is held by the full pipe and is not just slow.
    EXPECT_EQ(escrita.wait_for(300ms), std::future_status::timeout);
    PedidoAba s = pedido("shell");
    s.perfil = "sh";
    auto outra = abrir_ok(s);
    // Three calls that must not wait for the stuck write: a confirmation and a resize on the same
    // tab, and a write to another. They run in a thread of their own so that the time they take
    // can be measured.
    auto rapido = std::async(std::launch::async, [&] {
        processado(*ctx.abas, presa.id, 1);
        (void)redimensionar(*ctx.abas, presa.id, 10, 10);
        (void)escrever(*ctx.abas, outra.id, "echo livre\n");
        return true;
    });
    EXPECT_EQ(rapido.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(canal->esperar_texto(outra.id, "livre"));
    // Fechar solta a escrita presa quando a árvore morre.
    ASSERT_TRUE(fechar(*ctx.abas, presa.id, 200ms));
    ASSERT_EQ(escrita.wait_for(10s), std::future_status::ready);
    // The write that was released reports an error, since part of the data was not delivered.
    EXPECT_FALSE(escrita.get());
    EXPECT_TRUE(eventos->esperar_fim(presa.id));
}

TEST_F(AbasReais, RecargaDaPaginaEncerraAsAbasAnteriores) {
    ASSERT_TRUE(contas::confiar_na_pasta(std::nullopt, projeto.string()));
    PedidoAba s = pedido("shell");
    s.perfil = "sh";
    auto a = abrir_ok(s);
    auto b = abrir_ok(pedido_claude());
    ASSERT_TRUE(canal->esperar_texto(b.id, "init"));
    // Asks claude to ignore the end of its input, so that closing it gently would not be enough
    // and the reload has to end it by force.
    escrever_ok(b.id, R"({"falso":"ignorar_eof"})" "\n");
    EXPECT_EQ(encerrar_abas_da_pagina_anterior(*ctx.abas), 2u);
    EXPECT_EQ(ctx.abas->quantas(), 0u);
    EXPECT_TRUE(eventos->esperar_fim(a.id));
    EXPECT_TRUE(eventos->esperar_fim(b.id));
    // With nothing left to end, the call returns 0 but still writes its line in the log, which is
    // checked below.
    EXPECT_EQ(encerrar_abas_da_pagina_anterior(*ctx.abas), 0u);
    std::string registro = teste::ler_tudo(casa.registro());
    EXPECT_NE(registro.find(" a página recarregou: 2 processo(s) da página anterior encerrado(s)\n"), std::string::npos);
    EXPECT_NE(registro.find(" a página recarregou: 0 processo(s) da página anterior encerrado(s)\n"), std::string::npos);
    // Os números continuam contando.
    EXPECT_EQ(abrir_ok(s).id, b.id + 1);
}

TEST_F(AbasReais, SaidaDoProgramaMataTodasEJuntaAntesDeVoltar) {
    ASSERT_TRUE(contas::confiar_na_pasta(std::nullopt, projeto.string()));
    PedidoAba s = pedido("shell");
    s.perfil = "bash";
    auto a = abrir_ok(s);
    auto b = abrir_ok(pedido_claude());
    ASSERT_TRUE(canal->esperar_texto(b.id, "init"));
    // The path is computed now because the tab will be gone when the file is checked again.
    const fs::path arquivo = arquivo_da_sessao_da_aba(ctx.receptor.porta, b.id);
    ASSERT_TRUE(fs::exists(arquivo));
    // Um trabalho em segundo plano no terminal e uma canalizada que ignora o fim da entrada e
    // tem um `fechar` com prazo longo correndo: a saída não espera nenhum dos dois.
    // E as sete fugas no terminal, com o shell ainda de pé, e na canalizada.
    const Fugas fugas = sete_fugas(3), da_canalizada = sete_fugas(4);
    teste::gravar(projeto / "fugas.sh", da_canalizada.roteiro());
    escrever_ok(b.id, Json{{"falso", "sh"}, {"comando", "bash " + (projeto / "fugas.sh").string() + " >/dev/null 2>&1"}}.dump() + "\n");
    ASSERT_TRUE(canal->esperar_texto(b.id, R"({"sh":"")")) << canal->saida(b.id);
    escrever_ok(a.id, "sleep 1000 & echo fundo=$!=\n");
    escrever_ok(b.id, R"({"falso":"ignorar_eof"})" "\n");
    // Far longer than the test may take. If the exit waited for this deadline, it would be noticed
    // at once.
    ASSERT_TRUE(fechar(*ctx.abas, b.id, 600s));
    // The expression asks for digits between the two '=' signs, so the echo of the typed line,
    // with its "$!", does not match.
    ASSERT_TRUE(canal->esperar(a.id, [](const std::string& t) { return std::regex_search(t, std::regex("fundo=[0-9]+=")); }));
    std::smatch m;
    const std::string saida = canal->saida(a.id);
    ASSERT_TRUE(std::regex_search(saida, m, std::regex("fundo=([0-9]+)=")));
    const int fundo = std::stoi(m[1]);
    ASSERT_TRUE(plataforma::ler_processo(fundo) && plataforma::ler_processo(fundo)->vivo());
    escrever_ok(a.id, fugas.roteiro());
    ASSERT_TRUE(todos_vivos(fugas)) << juntar_linhas(sonos_vivos(fugas.marcas)) << canal->saida(a.id);
    ASSERT_TRUE(todos_vivos(da_canalizada)) << juntar_linhas(sonos_vivos(da_canalizada.marcas)) << canal->saida(b.id);
    // Has to do all its work before returning, because the program ends right after it and nobody
    // would be left to finish.
    encerrar_todas_as_abas(*ctx.abas);
    // Quando a função volta (vale o que o /proc e o disco dizem agora, sem esperar): tudo morto,
    // as vigias juntadas, as abas fora da tabela e o arquivo da sessão apagado.
    auto p = plataforma::ler_processo(fundo);
    EXPECT_TRUE(!p || !p->vivo()) << "sleep " << fundo << " ainda vivo";
    EXPECT_EQ(juntar_linhas(sonos_vivos(fugas.marcas)), "");
    EXPECT_EQ(juntar_linhas(sonos_vivos(da_canalizada.marcas)), "");
    EXPECT_EQ(ctx.abas->quantas(), 0u);
    // Checked apart from the number of tabs: a tab can leave the table while something still holds
    // it.
    EXPECT_EQ(ctx.abas->donas(), 0u);
    EXPECT_FALSE(fs::exists(arquivo));
    // A wait of zero only asks whether the event is already there; one that came later would fail.
    EXPECT_TRUE(eventos->esperar_fim(a.id, 0s));
    EXPECT_TRUE(eventos->esperar_fim(b.id, 0s));
    // These tabs are finished and checked, so TearDown has nothing to close.
    abertas.clear();
}

}  // namespace
