// Interruptores de ambiente, o registro Config e sua forma JSON; raízes de desenvolvimento.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "apoio/pasta_temporaria.hpp"
#include "lib/aplicacao/config.hpp"
#include "lib/vastel/vastel.hpp"

using namespace uvo;
namespace fs = std::filesystem;

namespace {
// An environment holding a single variable. Tests that need none or several call de_mapa
// themselves.
Ambiente com(std::string nome, std::string valor) { return Ambiente::de_mapa({{std::move(nome), std::move(valor)}}); }
}  // namespace

// The number rule: trim Unicode whitespace, accept one leading plus, then require ASCII decimal
// digits that fit in 32 bits. Whatever breaks the rule reads as 0, so a caller can't tell an
// invalid value from a real zero.
TEST(Config, RegraDoNumero) {
    struct Caso {
        const char* valor;
        std::uint32_t esperado;
    };
    // 4294967295 is the largest value kept. 4294967296 would also become 0 by plain wrapping, so
    // the twenty-digit case is the one that proves overflow is rejected: reduced modulo 2^32 it
    // would give 1661992959, and clamping would give 4294967295.
    const Caso casos[] = {
        {" 12 ", 12},       {"+7", 7},         {"-1", 0},          {"1e3", 0},         {"0x10", 0},
        {"", 0},            {"   ", 0},        {"+", 0},           {"-", 0},           {"++1", 0},
        {"-0", 0},          {"4294967295", 4294967295u},           {"4294967296", 0},  {"99999999999999999999", 0},
        {"007", 7},         {"1 2", 0},        {"1.0", 0},         {"\t\n42\xC2\xA0", 42}, {"\xE3\x80\x80" "5", 5},
        {"１", 0},           // dígito de largura total não é ASCII
        {"\xFF" "1", 0},    // não é UTF-8: ausente
    };
    for (const auto& c : casos) {
        EXPECT_EQ(numero_do_ambiente("UVO_P3_ESTRESSE", com("UVO_P3_ESTRESSE", c.valor)), c.esperado) << c.valor;
    }
    // An absent variable gives the same 0 as an invalid one.
    EXPECT_EQ(numero_do_ambiente("UVO_P3_ESTRESSE", Ambiente::de_mapa({})), 0u);
    // The same trimming and plus sign apply when the text is passed directly, without going
    // through a variable.
    EXPECT_EQ(ler_numero_u32(" +15\t"), 15u);
}

// Two opposite rules run over the same values. A key is on only for the exact text "1", untrimmed,
// while webgl stays on unless the trimmed text is exactly "0". So "1 " leaves a key off, " 0 "
// turns webgl off, and "00" keeps webgl on because text is compared, not a number.
TEST(Config, RegraDaChaveEWebgl) {
    struct Caso {
        const char* valor;
        bool chave;
        bool webgl;
    };
    const Caso casos[] = {
        {"1", true, true},    {"1 ", false, true},  {" 1", false, true},   {"true", false, true},
        {"yes", false, true}, {"0", false, false},  {" 0 ", false, false}, {"false", false, true},
        {"00", false, true},  {"no", false, true},  {"", false, true},     {"\xFF", false, true},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(chave_do_ambiente("UVO_P3_DIAGNOSTICO", com("UVO_P3_DIAGNOSTICO", c.valor)), c.chave) << c.valor;
        EXPECT_EQ(webgl_do_ambiente(com("UVO_P3_WEBGL", c.valor)), c.webgl) << c.valor;
        // The same value goes into several switches at once, to check that ler_config applies the
        // rules of the standalone functions and doesn't mix up the fields.
        auto cfg = ler_config(Ambiente::de_mapa({{"UVO_P3_SEM_SESSAO_INICIAL", c.valor}, {"UVO_P3_DIAGNOSTICO", c.valor},
                                                 {"UVO_P3_WEBGL", c.valor}, {"UVO_P3_EXPOR_GC", c.valor}}),
                              {});
        EXPECT_EQ(cfg.semSessaoInicial, c.chave) << c.valor;
        EXPECT_EQ(cfg.diagnostico, c.chave) << c.valor;
        EXPECT_EQ(cfg.webgl, c.webgl) << c.valor;
        EXPECT_EQ(expor_gc_do_ambiente(com("UVO_P3_EXPOR_GC", c.valor)), c.chave) << c.valor;
    }
    // With no variable at all, webgl keeps its default of on.
    EXPECT_TRUE(webgl_do_ambiente(Ambiente::de_mapa({})));
}

// Only the exact "eco" selects that type. Different case, surrounding spaces or an empty value
// fall back to "ruido" instead of raising an error.
TEST(Config, TipoDeEstresseMostrarECwd) {
    // The first element spells out std::pair so that the type of the list can be deduced; the
    // braced pairs after it convert to that type.
    for (auto [valor, tipo] : {std::pair{"eco", "eco"}, {"Eco", "ruido"}, {" eco", "ruido"}, {"eco ", "ruido"},
                               {"ruido", "ruido"}, {"", "ruido"}}) {
        EXPECT_EQ(ler_config(com("UVO_P3_TIPO_ESTRESSE", valor), {}).tipoEstresse, tipo) << valor;
    }
    EXPECT_EQ(ler_config(Ambiente::de_mapa({}), {}).tipoEstresse, "ruido");
    // This text is kept as it came, leading space included. One invalid UTF-8 byte discards the
    // whole value, so "a\xFF" gives "" and not "a".
    EXPECT_EQ(ler_config(com("UVO_P3_MOSTRAR", " seletor"), {}).mostrar, " seletor");
    EXPECT_EQ(ler_config(com("UVO_P3_MOSTRAR", "a\xFF"), {}).mostrar, "");

    // Presence decides, not content: a defined but empty UVO_P3_CWD still wins over HOME, and its
    // spaces are kept. HOME is used only when the variable is absent or unreadable.
    EXPECT_EQ(ler_config(Ambiente::de_mapa({{"UVO_P3_CWD", ""}, {"HOME", "/home/u"}}), {}).cwdPadrao, "");
    EXPECT_EQ(ler_config(Ambiente::de_mapa({{"UVO_P3_CWD", " /x "}, {"HOME", "/home/u"}}), {}).cwdPadrao, " /x ");
    EXPECT_EQ(ler_config(Ambiente::de_mapa({{"HOME", "/home/u"}}), {}).cwdPadrao, "/home/u");
    // Valor ilegível conta como ausente; HOME vira texto com U+FFFD no que não é UTF-8.
    EXPECT_EQ(ler_config(Ambiente::de_mapa({{"UVO_P3_CWD", "\xFF"}, {"HOME", "/h\xFF"}}), {}).cwdPadrao,
              "/h\xEF\xBF\xBD");
    EXPECT_EQ(ler_config(Ambiente::de_mapa({}), {}).cwdPadrao, "");
}

// Items are separated by semicolons, and each item is cut at its first two bars into tipo, conta
// and pasta, which are then trimmed. An item with fewer than two bars or an empty tipo is dropped,
// and its neighbours survive.
TEST(Config, ListaAbrir) {
    using V = std::vector<AbaInicial>;
    struct Caso {
        std::string texto;
        V esperado;
    };
    // In "a|b|c|d" the third field keeps the rest, "c|d", so a folder name may contain a bar.
    // "shell||" shows that conta and pasta may be empty as long as both bars are there.
    const Caso casos[] = {
        {"", {}},
        {";;", {}},
        {";", {}},
        {"claude", {}},
        {"claude|principal", {}},
        {"claude|principal|/tmp", {{"claude", "principal", "/tmp"}}},
        {" claude | principal | /tmp ", {{"claude", "principal", "/tmp"}}},
        {"shell||", {{"shell", "", ""}}},
        {"a|b|c|d", {{"a", "b", "c|d"}}},
        {"  |b|c", {}},
        {";shell|x|/a;;claude||/b;", {{"shell", "x", "/a"}, {"claude", "", "/b"}}},
        {"\xC2\xA0t\xE3\x80\x80|\xC2\x85 c|p\xC2\xA0", {{"t", "c", "p"}}},
    };
    for (const auto& c : casos) EXPECT_EQ(lista_abrir_do_ambiente(c.texto), c.esperado) << c.texto;
    // An empty list still serializes to a valid JSON array. Empty fields are written as "" and not
    // omitted, and quotes and backslashes in a folder are escaped.
    EXPECT_EQ(serializar_abrir({}), "[]");
    EXPECT_EQ(serializar_abrir({{"claude", "", "C:\\a \"b\""}, {"shell", "x", ""}}),
              R"([{"tipo":"claude","conta":"","pasta":"C:\\a \"b\""},{"tipo":"shell","conta":"x","pasta":""}])");
    // Ilegível: lista vazia.
    EXPECT_TRUE(ler_config(com("UVO_P3_ABRIR", "shell|x|\xFF"), {}).abrir.empty());
}

// The comparison is on the full text, so key order, spacing and escaping are all part of what is
// held fixed. Adding, renaming or moving a key in config_em_json breaks this test.
TEST(Config, FormaJsonExata) {
    // The values cross several reading rules in one pass: "+250" becomes 250, "abc" becomes 0, "
    // 0" turns webgl off, and "1 " leaves diagnostico false while the exact "1" sets
    // semSessaoInicial.
    auto amb = Ambiente::de_mapa({
        {"UVO_P3_ESTRESSE", " 3 "},
        {"UVO_P3_TIPO_ESTRESSE", "eco"},
        {"UVO_P3_WEBGL", " 0"},
        {"UVO_P3_CICLAR_MS", "+250"},
        {"UVO_P3_SAIR_APOS_S", "abc"},
        {"UVO_P3_SEM_SESSAO_INICIAL", "1"},
        {"UVO_P3_ABRIR", "claude|principal|/srv/a;shell||"},
        {"UVO_P3_DIAGNOSTICO", "1 "},
        {"UVO_P3_MOSTRAR", "config"},
        {"UVO_P3_CWD", "/home/u/\"q\"\\x"},
        {"HOME", "/home/u"},
    });
    FatosDoInicio fatos;
    // A path, unlike a text switch, isn't discarded for a bad byte: 0xFF comes out as U+FFFD. The
    // JSON text therefore can't be turned back into the original path.
    fatos.raizes = {"/home/u/dev", "/home/u/n\xFFo"};
    fatos.claude = fs::path("/usr/bin/claude");
    fatos.contas = {"principal", "trabalho"};
    fatos.registro = "/run/user/1000/uvo-p3/registro.log";
    const Config c = ler_config(amb, fatos);
    EXPECT_EQ(config_em_json(c),
              R"({"estresse":3,"tipoEstresse":"eco","webgl":false,"ciclarMs":250,"sairAposS":0,)"
              R"("semSessaoInicial":true,"abrir":[{"tipo":"claude","conta":"principal","pasta":"/srv/a"},)"
              R"({"tipo":"shell","conta":"","pasta":""}],"diagnostico":false,"mostrar":"config",)"
              R"("raizes":["/home/u/dev","/home/u/n�o"],"cwdPadrao":"/home/u/\"q\"\\x","claude":"/usr/bin/claude",)"
              R"("contas":["principal","trabalho"],"buildWindows":0,"registro":"/run/user/1000/uvo-p3/registro.log"})");

    // Nada definido e sem claude: os padrões, `claude` null.
    const Config vazio = ler_config(Ambiente::de_mapa({}), FatosDoInicio{});
    // A missing claude is null, which stays distinct from an empty path, whereas other missing
    // texts are "" and missing lists are [].
    EXPECT_EQ(config_em_json(vazio),
              R"({"estresse":0,"tipoEstresse":"ruido","webgl":true,"ciclarMs":0,"sairAposS":0,)"
              R"("semSessaoInicial":false,"abrir":[],"diagnostico":false,"mostrar":"","raizes":[],"cwdPadrao":"",)"
              R"("claude":null,"contas":[],"buildWindows":0,"registro":""})");
    // Caracteres de controle saem escapados.
    const Config ctl = ler_config(com("UVO_P3_MOSTRAR", "a\tb\x01"), {});
    EXPECT_NE(config_em_json(ctl).find(R"("mostrar":"a\tb\u0001")"), std::string::npos);
}

// These readers return an optional, so defined but empty is different from absent. The token is
// compared untrimmed, since its spaces may matter, and an unreadable one counts as absent.
TEST(Config, InterruptoresDaJanela) {
    EXPECT_EQ(token_do_ambiente(com("UVO_P3_TOKEN", "")), std::optional<std::string>(""));
    EXPECT_EQ(token_do_ambiente(com("UVO_P3_TOKEN", " t ")), std::optional<std::string>(" t "));
    EXPECT_EQ(token_do_ambiente(com("UVO_P3_TOKEN", "\xFF")), std::nullopt);
    EXPECT_EQ(token_do_ambiente(Ambiente::de_mapa({})), std::nullopt);
    // The port is trimmed but stays text: no range or digit check shows here, and an empty value
    // comes back as an empty string.
    EXPECT_EQ(porta_de_depuracao_do_ambiente(com("UVO_P3_DEPURAR_PORTA", " 9222 ")), std::optional<std::string>("9222"));
    EXPECT_EQ(porta_de_depuracao_do_ambiente(com("UVO_P3_DEPURAR_PORTA", "")), std::optional<std::string>(""));
    EXPECT_EQ(porta_de_depuracao_do_ambiente(Ambiente::de_mapa({})), std::nullopt);
}

// The build is the third dotted part of the version inside the first brackets: "10.0.19045.3930"
// splits into 10, 0, 19045 and 3930, giving 19045. The word before the version may be in another
// language or hold invalid bytes. Failure at any stage gives 0.
TEST(Config, NumeroDoBuild) {
    struct Caso {
        std::string saida;
        std::uint32_t build;
    };
    const Caso casos[] = {
        {"\r\nMicrosoft Windows [Version 10.0.19045.3930]\r\n", 19045},
        {"Microsoft Windows [versão 10.0.22631.4460]", 22631},
        {"[10.0.26100]", 26100},
        {"[Version 10.0.19045.3930", 19045},             // sem ']': tudo
        {"[Version 10.0.19045.3930 [x]", 19045},         // até o próximo '['
        {"Microsoft Windows Version 10.0.19045.3930", 0},  // sem '['
        {"[]", 0},
        {"[   ]", 0},
        {"[Version 10.0]", 0},
        {"[Version 10.0.+7.1]", 7},
        {"[Version 10.0.-7.1]", 0},
        {"[Version 10.0.x.1]", 0},
        {"[Version 10.0.4294967296.1]", 0},
        {"[Version 10.0..1]", 0},
        {"[Version\xC2\xA0" "10.0.123.4]", 123},           // NBSP separa palavras
        {"[Versão\xFF 10.0.55.1]", 55},
        {"", 0},
    };
    for (const auto& c : casos) EXPECT_EQ(numero_do_build(c.saida), c.build) << c.saida;
    // Unlike ler_numero_u32, decimal_u32 doesn't trim, and it returns nullopt on failure, so a
    // valid zero can be told from a bad text.
    EXPECT_EQ(decimal_u32(" 1"), std::nullopt);
    EXPECT_EQ(decimal_u32("+0"), std::optional<std::uint32_t>(0));
}

// Entries are split at semicolons and trimmed, and blank ones are dropped. Order and duplicates
// are kept, as "b;a;b" shows, and listed folders aren't required to exist.
TEST(Raizes, DoAmbiente) {
    using V = std::vector<fs::path>;
    EXPECT_EQ(vastel::raizes_de_desenvolvimento(com("UVO_P3_RAIZES", " /srv/src ; ;\t/nao/existe\xC2\xA0;")),
              (V{"/srv/src", "/nao/existe"}));
    EXPECT_EQ(vastel::raizes_de_desenvolvimento(com("UVO_P3_RAIZES", ";")), V{});
    EXPECT_EQ(vastel::raizes_de_desenvolvimento(com("UVO_P3_RAIZES", "  ")), V{});
    EXPECT_EQ(vastel::raizes_de_desenvolvimento(com("UVO_P3_RAIZES", "b;a;b")), (V{"b", "a", "b"}));
}

// Without the variable, the roots are those of a set of known names under HOME that exist as
// folders. The folder "alvo" exists too but isn't one of those names, so it must not appear.
TEST(Raizes, PadroesQueExistem) {
    teste::PastaTemporaria casa;
    fs::create_directories(casa / "repos");
    fs::create_directories(casa / "source" / "repos");
    fs::create_directories(casa / "alvo");
    fs::create_directory_symlink(casa / "alvo", casa / "code");  // link para pasta conta
    std::ofstream(casa / "dev") << "arquivo, não pasta";
    fs::create_directory_symlink(casa / "sumiu", casa / "Projects");  // link quebrado não conta
    using V = std::vector<fs::path>;
    const fs::path h = casa.caminho();
    auto amb = com("HOME", h.string());
    // The result follows neither creation order nor the alphabet: source/repos comes before code
    // and repos. Callers that take the first root depend on this order.
    EXPECT_EQ(vastel::raizes_de_desenvolvimento(amb), (V{h / "source" / "repos", h / "code", h / "repos"}));
    // UVO_P3_RAIZES ilegível: os padrões.
    auto amb2 = Ambiente::de_mapa({{"HOME", h.string()}, {"UVO_P3_RAIZES", "\xFF"}});
    EXPECT_EQ(vastel::raizes_de_desenvolvimento(amb2).size(), 3u);
    // The folder is created between two calls with the same environment, so the disk must be
    // looked at again each time. The new entry goes to the front.
    fs::create_directories(casa / "DESENVOLVIMENTO");
    EXPECT_EQ(vastel::raizes_de_desenvolvimento(amb).front(), h / "DESENVOLVIMENTO");
}
