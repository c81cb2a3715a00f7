// Registros da agenda: Quando, Prazo, Rotina e o conteúdo do arquivo, lidos de texto (com posição
// nos erros) e de JSON já lido, escritos e relidos; e o leitor posicionado contra o leitor comum.
#include <gtest/gtest.h>

#include "agenda/agenda.hpp"
#include "agenda/json_lido.hpp"

using namespace uvo;
using namespace uvo::agenda;

namespace {

// value() is taken with no check, so the text passed here has to be valid JSON; malformed input
// belongs in the tests that call the text readers directly.
Json j(std::string_view t) { return ler_json(t).value(); }

// Os mesmos casos lidos do texto e do Json já lido: o erro do texto é o do Json mais a posição.
template <class T, class DoTexto, class DoJson>
void mesmo_erro(DoTexto do_texto, DoJson do_json, std::string_view texto, const std::string& esperado) {
    // The text reader runs first because its message carries a position that the Json reader
    // cannot know. Both functions come in as parameters, so one table of cases drives the two
    // paths.
    auto a = do_texto(texto);
    // A fatal assertion inside a helper returns from the helper only. The loop in the calling test
    // goes on with its next case, so one run can list several bad cases.
    ASSERT_FALSE(a) << texto;
    // Only the message and the start of the suffix are compared, so the exact line and column need
    // their own checks. Including " at line " in the prefix also stops a longer message that
    // merely begins with the expected one from passing.
    EXPECT_TRUE(a.error().starts_with(esperado + " at line ")) << texto << " → " << a.error();
    auto b = do_json(j(texto));
    ASSERT_FALSE(b) << texto;
    // Full equality here proves that the Json path adds no position and no other suffix to the
    // message.
    EXPECT_EQ(b.error(), esperado) << texto;
}

// Rebuilds a plain Json from the positioned tree by recursion, dropping the offsets, so that the
// results of the two readers can be compared with ==.
Json para_json(const NoJson& n) {
    if (n.eh_arranjo()) {
        Json a = Json::array();
        for (const auto& i : n.itens) a.push_back(para_json(i));
        return a;
    }
    if (n.eh_objeto()) {
        Json o = Json::object();
        // Assignment through operator[] overwrites, so a key repeated in membros ends up with its
        // last value. The tree itself keeps both entries.
        for (const auto& m : n.membros) o[m.chave] = para_json(*m.valor);
        return o;
    }
    return n.escalar;
}

// Sets just the eight fields a routine must have and leaves the rest at their defaults. It has to
// describe the same routine as kMinima, since tests compare the two; change them together.
Rotina minima() {
    Rotina r;
    r.id = "r1";
    r.sessao = "0a1b";
    r.conta = "principal";
    r.pasta = "/home/u/p";
    r.pedido = "revise";
    r.quando = Cada{30};
    r.criadaPor = "pessoa";
    r.criadaEm = 1700000000000;
    return r;
}

// The adjacent literals join into one line with no line break inside. Tests rely on that when they
// work out an error column from the length of this string.
constexpr const char* kMinima =
    R"({"id":"r1","sessao":"0a1b","conta":"principal","pasta":"/home/u/p","pedido":"revise",)"
    R"("quando":{"tipo":"cada","minutos":30},"criadaPor":"pessoa","criadaEm":1700000000000})";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Leitor posicionado

TEST(JsonPosicionado, DizOMesmoQueOLeitorComum) {
    // The list mixes valid and invalid texts on purpose: byte order mark, trailing commas, cut-off
    // literals, bad escapes, numbers out of range and broken UTF-8. Nothing states the expected
    // result, as the common reader supplies it.
    const char* textos[] = {
        "", "   ", "1 x", "{} {}", "\xEF\xBB\xBF{}", "[1,]", "{\"a\":1,}", "[1 2]", "{\"a\":1 \"b\":2}", "{\"a\" 1}",
        "{1:2}", "[", "{", "\"abc", "nul", "nx", "01", "-", "1.", "1.x", "1e", "1ex", "-x", "[tru]", "[true,fals]",
        "{\"a\":[1,{\"b\":\"\\x\"}]}", "{\"a\":\"\\ud800\"}", "\"a\nb\"", "[1.5e999]", "[-0, 1e-999, 18446744073709551616]",
        "\n\n  {\"a\": [1, 2,\n 3], \"b\": {\"c\": null}}  \n", "{\"k\":\"\xC3\xA1\xE2\x82\xAC\"}", "\"\xC3\"",
        "[[[[[[[[[[]]]]]]]]]]", "{\"a\":1}\n\n x", "[\"\\u00e9\\uD83D\\uDE00\"]",
    };
    for (const char* t : textos) {
        auto comum = ler_json(t);
        auto meu = ler_json_posicionado(t);
        // Agreement on success has to be settled first, because the lines below dereference meu or
        // call error() on it according to what comum holds.
        ASSERT_EQ(comum.has_value(), meu.has_value()) << "«" << t << "»";
        // On success the values are compared without positions; on failure the whole message is,
        // including the line and column.
        if (comum) EXPECT_EQ(para_json(*meu), *comum) << "«" << t << "»";
        else EXPECT_EQ(meu.error(), comum.error()) << "«" << t << "»";
    }
    // Aninhamento: o mesmo limite.
    std::string fundo(200, '[');
    // The brackets are balanced, so depth is the one reason to refuse this text. 200 levels must
    // fail and 127 must pass; the exact limit between them is not fixed here, only that both
    // readers report the same error.
    fundo += std::string(200, ']');
    EXPECT_EQ(ler_json_posicionado(fundo).error(), ler_json(fundo).error());
    std::string raso(127, '[');
    raso += std::string(127, ']');
    EXPECT_TRUE(ler_json_posicionado(raso));
}

TEST(JsonPosicionado, GuardaRepetidasEPosicoes) {
    // Offsets count bytes from zero. On the second line the key spans 9 to 11, the colon is 12,
    // the array spans 13 to 15 and the closing brace is 16.
    auto n = ler_json_posicionado("{\"a\":1,\n \"a\":[2]}");
    ASSERT_TRUE(n) << n.error();
    ASSERT_EQ(n->membros.size(), 2u);
    // End offsets point one past the last byte: the second key's closing quote is at 11, so
    // fim_da_chave is 12. In the same way the array ends at 16 and the object at 17.
    EXPECT_EQ(n->membros[1].fim_da_chave, 12u);
    EXPECT_EQ(n->membros[1].valor->inicio, 13u);
    EXPECT_EQ(n->membros[1].valor->fim, 16u);
    EXPECT_EQ(n->fim, 17u);
    EXPECT_EQ(posicao_no_texto("{\"a\":1,\n \"a\":[2]}", 17), " at line 2 column 9");
}

// ---------------------------------------------------------------------------------------------
// Quando e Prazo

TEST(Quando, Leituras) {
    // Reading checks types and integer width, not meaning: hour 25 and minute 99 are accepted.
    // Keys that the chosen variant does not use are skipped whatever their type, so "em":"texto"
    // does no harm to a Cada. In the array form the tag comes first and the fields follow in
    // order.
    struct {
        const char* texto;
        Quando esperado;
    } casos[] = {
        {R"({"tipo":"diario","hora":9,"minuto":30})", Diario{9, 30}},
        {R"({"hora":9,"minuto":30,"tipo":"diario"})", Diario{9, 30}},
        {R"({"hora":9,"tipo":"uteis","minuto":30})", Uteis{9, 30}},
        {R"({"tipo":"diario","hora":25,"minuto":99})", Diario{25, 99}},
        {R"({"tipo":"cada","minutos":30,"hora":7})", Cada{30}},
        {R"({"tipo":"cada","minutos":4294967295})", Cada{4294967295u}},
        {R"({"tipo":"umaVez","em":0})", UmaVez{0}},
        {R"({"tipo":"umaVez","em":18446744073709551615})", UmaVez{18446744073709551615ull}},
        {R"({"tipo":"cada","minutos":5,"x":{"y":[1,2]},"em":"texto"})", Cada{5}},
        {R"(["diario",9,30])", Diario{9, 30}},
        {R"(["umaVez",12])", UmaVez{12}},
    };
    for (const auto& c : casos) {
        auto a = ler_quando(c.texto);
        ASSERT_TRUE(a) << c.texto << ": " << a.error();
        EXPECT_EQ(*a, c.esperado) << c.texto;
        // The same case goes through the Json path, which must give an equal value even when the
        // tag is not the first key.
        auto b = quando_do_conteudo(j(c.texto));
        ASSERT_TRUE(b) << c.texto << ": " << b.error();
        EXPECT_EQ(*b, c.esperado) << c.texto;
    }
    // Chave que não é campo pode repetir (só do texto: o Json já lido não guarda repetidas).
    EXPECT_EQ(ler_quando(R"({"tipo":"cada","x":1,"x":2,"minutos":5})"), Quando(Cada{5}));
}

TEST(Quando, Recusas) {
    // Integers must be written as integers: 30.0 and 1e3 are refused although their values are
    // whole. In the array form the reported length leaves out the tag, so ["diario",9] has length
    // 1 and ["cada",5,6] has length 2.
    struct {
        const char* texto;
        std::string esperado;
    } casos[] = {
        {R"({"tipo":"Diario","hora":9,"minuto":0})", "unknown variant `Diario`, expected one of `diario`, `uteis`, `cada`, `umaVez`"},
        {R"({"tipo":"uma-vez","em":1})", "unknown variant `uma-vez`, expected one of `diario`, `uteis`, `cada`, `umaVez`"},
        {R"({"tipo":5})", "invalid type: integer `5`, expected variant identifier"},
        {R"({"tipo":null,"minutos":5})", "invalid type: null, expected variant identifier"},
        {R"({"tipo":{}})", "invalid type: map, expected variant identifier"},
        {R"({"hora":9,"minuto":0})", "missing field `tipo`"},
        {R"({"tipo":"diario","hora":9})", "missing field `minuto`"},
        {R"({"tipo":"diario"})", "missing field `hora`"},
        {R"({"tipo":"cada","minutos":30.0})", "invalid type: floating point `30.0`, expected u32"},
        {R"({"tipo":"cada","minutos":-5})", "invalid value: integer `-5`, expected u32"},
        {R"({"tipo":"cada","minutos":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"tipo":"cada","minutos":"30"})", "invalid type: string \"30\", expected u32"},
        {R"({"tipo":"cada","minutos":null})", "invalid type: null, expected u32"},
        {R"({"tipo":"umaVez","em":1e3})", "invalid type: floating point `1000.0`, expected u64"},
        {R"({"tipo":"umaVez","em":-1})", "invalid value: integer `-1`, expected u64"},
        {"5", "invalid type: integer `5`, expected internally tagged enum Quando"},
        {"null", "invalid type: null, expected internally tagged enum Quando"},
        {R"("diario")", "invalid type: string \"diario\", expected internally tagged enum Quando"},
        {"[]", "missing field `tipo`"},
        {R"(["cada"])", "invalid length 0, expected struct variant Quando::Cada with 1 elements"},
        {R"(["diario",9])", "invalid length 1, expected struct variant Quando::Diario with 2 elements"},
        {R"(["cada",5,6])", "invalid length 2, expected 1 elements in sequence"},
    };
    // The type argument is written out because T appears in no parameter of the helper and cannot
    // be deduced.
    for (const auto& c : casos) mesmo_erro<Quando>(ler_quando, quando_do_conteudo, c.texto, c.esperado);
    // Repetidas só existem no texto.
    EXPECT_EQ(ler_quando(R"({"tipo":"cada","tipo":"cada","minutos":5})").error(), "duplicate field `tipo` at line 1 column 21");
    // Column 39 is the closing brace, not the second "minutos", which ends at column 36. A
    // repeated tag is different: it is reported at the end of the repeated key, column 21 in the
    // case above.
    EXPECT_EQ(ler_quando(R"({"tipo":"cada","minutos":5,"minutos":5})").error(), "duplicate field `minutos` at line 1 column 39");
    // Os erros dos campos saem no fim do objeto; o da etiqueta, logo depois dela.
    EXPECT_EQ(ler_quando("{\"tipo\":\"cada\",\n\"minutos\":-5\n}").error(), "invalid value: integer `-5`, expected u32 at line 3 column 1");
    // Column 14 of the second line is the closing quote of "Cada", well before the end of the
    // object.
    EXPECT_EQ(ler_quando("{\"x\":1,\n \"tipo\":\"Cada\", \"minutos\":5}").error(),
              "unknown variant `Cada`, expected one of `diario`, `uteis`, `cada`, `umaVez` at line 2 column 14");
}

TEST(Prazo, LeiturasERecusas) {
    // Both fields are optional, so an empty object, an empty array and explicit nulls all give an
    // empty Prazo. A zero in vezes stays distinct from an absent one, and ate is taken as free
    // text: "amanhã" is accepted without any date check.
    struct {
        const char* texto;
        Prazo esperado;
    } aceitos[] = {
        {"{}", Prazo{}},
        {R"({"ate":null,"vezes":null})", Prazo{}},
        {R"({"vezes":0})", Prazo{std::nullopt, 0}},
        {R"({"ate":"amanhã"})", Prazo{"amanhã", std::nullopt}},
        {R"({"vezes":3,"ate":"2025-01-01","outra":[1]})", Prazo{"2025-01-01", 3}},
        {"[]", Prazo{}},
        {R"(["2025-01-01"])", Prazo{"2025-01-01", std::nullopt}},
        {"[null,4294967295]", Prazo{std::nullopt, 4294967295u}},
    };
    for (const auto& c : aceitos) {
        // Comparing the result directly with the expected value also covers failure, since a
        // result holding an error is not equal to any value.
        EXPECT_EQ(ler_prazo(c.texto), c.esperado) << c.texto;
        EXPECT_EQ(prazo_do_conteudo(j(c.texto)), c.esperado) << c.texto;
    }
    // A null in place of the whole Prazo is refused, although null is fine for each of its fields.
    struct {
        const char* texto;
        std::string esperado;
    } recusas[] = {
        {"null", "invalid type: null, expected struct Prazo"},
        {"7", "invalid type: integer `7`, expected struct Prazo"},
        {R"({"ate":5})", "invalid type: integer `5`, expected a string"},
        {R"({"vezes":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"vezes":"3"})", "invalid type: string \"3\", expected u32"},
        {R"({"vezes":1.5})", "invalid type: floating point `1.5`, expected u32"},
        {R"([null,4294967296])", "invalid value: integer `4294967296`, expected u32"},
    };
    for (const auto& c : recusas) mesmo_erro<Prazo>(ler_prazo, prazo_do_conteudo, c.texto, c.esperado);
    // Here a repeated field is reported as soon as its key has been read: the second "ate" ends at
    // column 17. This differs from the fields of Quando, whose errors wait for the end of the
    // object.
    EXPECT_EQ(ler_prazo(R"({"ate":null,"ate":null})").error(), "duplicate field `ate` at line 1 column 17");
    EXPECT_EQ(ler_prazo(R"({"vezes":1, "vezes":1})").error(), "duplicate field `vezes` at line 1 column 19");
    // The extra element needs separate checks because the two paths word it differently, which
    // mesmo_erro does not allow. The text reader stops at the third element, column 12, while the
    // Json reader knows the full length, 3.
    EXPECT_EQ(ler_prazo("[null,null,3]").error(), "trailing characters at line 1 column 12");
    EXPECT_EQ(prazo_do_conteudo(j("[null,null,3]")).error(), "invalid length 3, expected fewer elements in array");
}

TEST(QuandoEPrazo, EscritaERetorno) {
    // The largest u32 and u64 values are included because a detour through a signed or floating
    // type would change them.
    struct {
        Quando q;
        const char* texto;
    } quandos[] = {
        {Diario{9, 5}, R"({"tipo":"diario","hora":9,"minuto":5})"},
        {Uteis{25, 99}, R"({"tipo":"uteis","hora":25,"minuto":99})"},
        {Cada{4294967295u}, R"({"tipo":"cada","minutos":4294967295})"},
        {UmaVez{18446744073709551615ull}, R"({"tipo":"umaVez","em":18446744073709551615})"},
    };
    for (const auto& c : quandos) {
        // Compact text is compared exactly, so the order of the keys is part of the contract: the
        // tag first, then the fields.
        EXPECT_EQ(escrever_compacto(quando_em_json(c.q)), c.texto);
        EXPECT_EQ(ler_quando(c.texto), c.q);
        // This round trip uses the indented form and the Json path, while the line before uses
        // compact text and the text path.
        EXPECT_EQ(quando_do_conteudo(j(escrever_bonito(quando_em_json(c.q)))), c.q);
    }
    struct {
        Prazo p;
        const char* texto;
    } prazos[] = {
        {Prazo{}, R"({"ate":null,"vezes":null})"},
        {Prazo{"2025-01-01", std::nullopt}, R"({"ate":"2025-01-01","vezes":null})"},
        {Prazo{std::nullopt, 0}, R"({"ate":null,"vezes":0})"},
        {Prazo{"x\"y", 7}, R"({"ate":"x\"y","vezes":7})"},
    };
    for (const auto& c : prazos) {
        EXPECT_EQ(escrever_compacto(prazo_em_json(c.p)), c.texto);
        EXPECT_EQ(ler_prazo(c.texto), c.p);
    }
    // Both writers add a member under their own key to an object the caller owns, and the members
    // appear in the order of the calls.
    JsonOrdenado o = JsonOrdenado::object();
    escrever_quando(o, Cada{5});
    escrever_prazo(o, Prazo{});
    EXPECT_EQ(escrever_compacto(o), R"({"quando":{"tipo":"cada","minutos":5},"prazo":{"ate":null,"vezes":null}})");
}

// ---------------------------------------------------------------------------------------------
// Rotina

TEST(Rotina, SoOsObrigatoriosTomamOsPadroes) {
    auto r = ler_rotina(kMinima);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, minima());
    EXPECT_EQ(r->nome, "");
    EXPECT_EQ(r->prazo, Prazo{});
    EXPECT_FALSE(r->proxima);
    // Defaults are written out in full: all 18 keys appear, and absent optional values become null
    // instead of being left out.
    EXPECT_EQ(escrever_compacto(rotina_em_json(*r)),
              R"({"id":"r1","sessao":"0a1b","conta":"principal","pasta":"/home/u/p","nome":"","effort":null,)"
              R"("modo":null,"modelo":null,"pedido":"revise","quando":{"tipo":"cada","minutos":30},)"
              R"("prazo":{"ate":null,"vezes":null},"criadaPor":"pessoa","criadaEm":1700000000000,"proxima":null,)"
              R"("ultima":null,"feitas":0,"puladas":0,"pausada":false})");
    EXPECT_EQ(rotina_do_conteudo(j(kMinima)), minima());
}

TEST(Rotina, ChavesEmQualquerOrdemEDesconhecidasPuladas) {
    // Besides the shuffled order, the text has nested unknown values that must be skipped whole,
    // an unknown key given twice, and "Id", which differs from a real field only by case.
    auto r = ler_rotina(
        R"({"pausada":true,"criadaEm":5,"criadaPor":"claude","quando":{"tipo":"uteis","hora":8,"minuto":0},)"
        R"("x":{"a":[1,{"b":null}]},"y":[[]],"pedido":"p","pasta":"/","conta":"c","sessao":"s","id":"r9",)"
        R"("proxima":null,"modelo":null,"ultima":7,"feitas":4294967295,"puladas":2,"effort":"high","modo":"plan",)"
        R"("prazo":{"vezes":3},"nome":"título","Id":"outro","y":0})");
    ASSERT_TRUE(r) << r.error();
    // "Id":"outro" comes later in the text and must not replace this value, since key names are
    // case-sensitive.
    EXPECT_EQ(r->id, "r9");
    EXPECT_TRUE(r->pausada);
    // An explicit null in an optional field reads the same as leaving the key out.
    EXPECT_FALSE(r->proxima);
    EXPECT_FALSE(r->modelo);
    EXPECT_EQ(r->ultima, std::optional<std::uint64_t>(7));
    EXPECT_EQ(r->feitas, 4294967295u);
    EXPECT_EQ(r->effort, std::optional<std::string>("high"));
    EXPECT_EQ(r->prazo, (Prazo{std::nullopt, 3}));
    EXPECT_EQ(r->quando, Quando(Uteis{8, 0}));
}

TEST(Rotina, Recusas) {
    // Replaces the first match only, so swapping "{" puts a new field at the start of the outer
    // object. The pattern must be present: with no match, find gives npos and replace throws.
    auto trocar = [](std::string base, const std::string& de, const std::string& para) {
        auto p = base.find(de);
        return base.replace(p, de.size(), para);
    };
    const std::string m = kMinima;
    // With several fields missing, the first in field order is named, so sessao wins over
    // criadaEm. Fields with defaults may be left out, yet nome, prazo and feitas refuse null. In
    // arrays the reported length is the index of the first missing element that has no default:
    // four elements give 8, the place of pedido, because indexes 4 to 7 can be filled in.
    struct {
        std::string texto;
        std::string esperado;
    } casos[] = {
        {trocar(m, "\"id\"", "\"Id\""), "missing field `id`"},
        {trocar(trocar(m, "\"sessao\"", "\"sessão\""), "\"criadaEm\"", "\"criada\""), "missing field `sessao`"},
        {trocar(m, "\"pedido\"", "\"prompt\""), "missing field `pedido`"},
        {trocar(m, "\"quando\"", "\"q\""), "missing field `quando`"},
        {trocar(m, "\"criadaEm\":1700000000000", "\"criadaEm\":-1"), "invalid value: integer `-1`, expected u64"},
        {trocar(m, "\"criadaEm\":1700000000000", "\"criadaEm\":1.5"), "invalid type: floating point `1.5`, expected u64"},
        {trocar(m, "{", "{\"nome\":null,"), "invalid type: null, expected a string"},
        {trocar(m, "{", "{\"prazo\":null,"), "invalid type: null, expected struct Prazo"},
        {trocar(m, "{", "{\"feitas\":null,"), "invalid type: null, expected u32"},
        {trocar(m, "{", "{\"feitas\":4294967296,"), "invalid value: integer `4294967296`, expected u32"},
        {trocar(m, "{", "{\"pausada\":1,"), "invalid type: integer `1`, expected a boolean"},
        {trocar(m, "{", "{\"effort\":3,"), "invalid type: integer `3`, expected a string"},
        {trocar(m, "{", "{\"ultima\":\"ontem\","), "invalid type: string \"ontem\", expected u64"},
        {trocar(m, "\"id\":\"r1\"", "\"id\":1"), "invalid type: integer `1`, expected a string"},
        {trocar(m, "\"minutos\":30", "\"minutos\":30.0"), "invalid type: floating point `30.0`, expected u32"},
        {"\"x\"", "invalid type: string \"x\", expected struct Rotina"},
        {"12", "invalid type: integer `12`, expected struct Rotina"},
        {"null", "invalid type: null, expected struct Rotina"},
        {"true", "invalid type: boolean `true`, expected struct Rotina"},
        {R"(["r1","s","c","/"])", "invalid length 8, expected struct Rotina with 18 elements"},
        {R"(["r1","s","c","/","",null,null,null,"p",["cada",5],[],"pessoa",1])",
         "invalid length 13, expected struct Rotina with 18 elements"},
        {R"(["r1","s","c","/",null])", "invalid type: null, expected a string"},
        {R"(["r1","s","c","/","",null,null,null,"p",["cada",5],null])", "invalid type: null, expected struct Prazo"},
    };
    for (const auto& c : casos) mesmo_erro<Rotina>(ler_rotina, rotina_do_conteudo, c.texto, c.esperado);

    // Repetidas: o campo repetido falha antes de ler o segundo valor, mesmo igual; a chave que não é
    // campo pode repetir.
    EXPECT_EQ(ler_rotina(R"({"id":"r1","id":"r1"})").error(), "duplicate field `id` at line 1 column 15");
    // Repeats are also accepted inside the value of an unknown key, as in the inner object with
    // "a" twice.
    auto ok = ler_rotina(trocar(m, "{", "{\"extra\":1,\"extra\":{\"a\":1,\"a\":2},"));
    EXPECT_TRUE(ok) << ok.error();
    // Do texto, a falta sai no "}" que fecha o objeto.
    EXPECT_EQ(ler_rotina("{\"id\":\"r1\",\n \"sessao\":\"s\"\n}").error(), "missing field `conta` at line 3 column 1");
}

TEST(Rotina, FormaPosicional) {
    // Fourteen elements are enough: everything after proxima takes its default. Proxima itself
    // must be present, even as null, since the same array cut to 13 elements is refused in the
    // case table above.
    auto r = ler_rotina(R"(["r1","0a1b","principal","/home/u/p","",null,null,null,"revise",["cada",30],[],"pessoa",1700000000000,null])");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, minima());
    // All 18 positions are filled with distinct small numbers, so a shift by one shows up: ultima
    // is the third number and puladas the fifth.
    auto cheia = ler_rotina(R"(["r1","s","c","/","n","e","m","o","p",["umaVez",9],["2025-01-01",null],"claude",1,2,3,4,5,true])");
    ASSERT_TRUE(cheia) << cheia.error();
    EXPECT_EQ(cheia->ultima, std::optional<std::uint64_t>(3));
    EXPECT_EQ(cheia->puladas, 5u);
    EXPECT_TRUE(cheia->pausada);
    // Nineteen elements, one too many. The text reader points at the extra 0, which sits at column
    // 79, and the Json reader gives the total length.
    auto longa = R"(["r1","s","c","/","n","e","m","o","p",["umaVez",9],[],"claude",1,2,3,4,5,true,0])";
    EXPECT_EQ(ler_rotina(longa).error(), "trailing characters at line 1 column 79");
    EXPECT_EQ(rotina_do_conteudo(j(longa)).error(), "invalid length 19, expected fewer elements in array");
}

TEST(Rotina, ListaInteiraOuNada) {
    EXPECT_EQ(ler_rotinas("[]"), std::vector<Rotina>{});
    // The two entries share the same id and both are kept; reading a list does not reject repeated
    // ids.
    EXPECT_EQ(ler_rotinas(std::string("[") + kMinima + "," + kMinima + "]")->size(), 2u);
    std::string sem_pedido = kMinima;
    // The replacement has the same length as the original, and the altered key counts as unknown,
    // so pedido is missing.
    sem_pedido.replace(sem_pedido.find("\"pedido\""), 8, "\"pedid0\"");
    const std::string lista = std::string("[\n") + kMinima + ",\n" + kMinima + ",\n" + sem_pedido + "\n]";
    auto r = ler_rotinas(lista);
    ASSERT_FALSE(r);
    // The missing field is noticed at the closing brace, the last byte of that line's object, so
    // the column equals the length of the object.
    EXPECT_EQ(r.error(), "missing field `pedido` at line 4 column " + std::to_string(sem_pedido.size()));
    EXPECT_EQ(rotinas_do_conteudo(j(lista)).error(), "missing field `pedido`");
    // A wrong container is reported at its end: column 2 is the closing brace of the empty object.
    EXPECT_EQ(ler_rotinas("{}").error(), "invalid type: map, expected a sequence at line 1 column 2");
    EXPECT_EQ(rotinas_do_conteudo(j("null")).error(), "invalid type: null, expected a sequence");
    EXPECT_EQ(ler_rotinas("[1]").error(), "invalid type: integer `1`, expected struct Rotina at line 1 column 2");
}

TEST(Rotina, EscritaERetorno) {
    // The values are picked to strain escaping and limits: quotes, a backslash, line breaks, a
    // tab, a raw control character, text beyond ASCII and the largest integers.
    Rotina r = minima();
    r.id = "r\"1\\";
    r.sessao = "linha\num\r\tdois";
    r.nome = "ação — 日本語 🎉";
    r.effort = "ultracode";
    r.modo = "acceptEdits";
    // An empty string in an optional field must come back as present and empty, not as null.
    r.modelo = "";
    r.pedido = "  faça \"isto\"\n\u0001";
    r.quando = UmaVez{18446744073709551615ull};
    // The date does not exist in the calendar, but it is kept as text and must return unchanged.
    // The zero beside it must not turn into an absent value.
    r.prazo = Prazo{"2025-02-30", 0};
    // Zero is a present value here; a writer that tested the number instead of the optional would
    // lose it.
    r.proxima = 0;
    r.ultima = 18446744073709551615ull;
    r.feitas = 4294967295u;
    r.puladas = 1;
    r.pausada = true;
    for (const Rotina& x : {r, minima()}) {
        const std::string compacto = escrever_compacto(rotina_em_json(x));
        const std::string bonito = escrever_bonito(rotina_em_json(x));
        EXPECT_EQ(ler_rotina(compacto), x) << compacto;
        EXPECT_EQ(ler_rotina(bonito), x) << bonito;
        EXPECT_EQ(rotina_do_conteudo(j(compacto)), x);
        // Caracteres além do ASCII saem como UTF-8, não como escapes.
        if (!x.nome.empty()) EXPECT_NE(compacto.find("ação — 日本語 🎉"), std::string::npos);
    }
    // The index returned is the field's place in the written order and in the array form, 0 to 17.
    // Inserting or moving a field shifts these numbers along with the positional reader.
    EXPECT_EQ(campo_da_rotina("id"), std::optional<std::size_t>(0));
    EXPECT_EQ(campo_da_rotina("pausada"), std::optional<std::size_t>(17));
    EXPECT_EQ(campo_da_rotina("Id"), std::nullopt);
    EXPECT_EQ(esperado_rotina(), "struct Rotina");
    EXPECT_EQ(esperado_arquivo(), "struct Arquivo");
}

// ---------------------------------------------------------------------------------------------
// Conteúdo do arquivo

TEST(ArquivoDeRotinas, TextoExato) {
    Rotina r = minima();
    r.nome = "ação";
    r.prazo = Prazo{"2025-01-01", std::nullopt};
    r.proxima = 1735722000000;
    // The whole file is compared byte by byte: two-space indentation, key order, accented letters
    // as they are and no line break at the end. Any new field in Rotina has to be added here.
    EXPECT_EQ(texto_do_arquivo_de_rotinas({1735700000000, {r}}),
              "{\n"
              "  \"gravadaEmMs\": 1735700000000,\n"
              "  \"rotinas\": [\n"
              "    {\n"
              "      \"id\": \"r1\",\n"
              "      \"sessao\": \"0a1b\",\n"
              "      \"conta\": \"principal\",\n"
              "      \"pasta\": \"/home/u/p\",\n"
              "      \"nome\": \"ação\",\n"
              "      \"effort\": null,\n"
              "      \"modo\": null,\n"
              "      \"modelo\": null,\n"
              "      \"pedido\": \"revise\",\n"
              "      \"quando\": {\n"
              "        \"tipo\": \"cada\",\n"
              "        \"minutos\": 30\n"
              "      },\n"
              "      \"prazo\": {\n"
              "        \"ate\": \"2025-01-01\",\n"
              "        \"vezes\": null\n"
              "      },\n"
              "      \"criadaPor\": \"pessoa\",\n"
              "      \"criadaEm\": 1700000000000,\n"
              "      \"proxima\": 1735722000000,\n"
              "      \"ultima\": null,\n"
              "      \"feitas\": 0,\n"
              "      \"puladas\": 0,\n"
              "      \"pausada\": false\n"
              "    }\n"
              "  ]\n"
              "}");
    // An empty list stays on one line as [], even in the indented form.
    EXPECT_EQ(texto_do_arquivo_de_rotinas({0, {}}), "{\n  \"gravadaEmMs\": 0,\n  \"rotinas\": []\n}");
    // Writing and reading back must keep the order of the list, and here too both routines have
    // the same id.
    auto lido = ler_arquivo_de_rotinas(texto_do_arquivo_de_rotinas({5, {r, minima()}}));
    ASSERT_TRUE(lido) << lido.error();
    EXPECT_EQ(lido->gravadaEmMs, 5u);
    EXPECT_EQ(lido->rotinas, (std::vector<Rotina>{r, minima()}));
}

TEST(ArquivoDeRotinas, Formas) {
    // Unlike the earlier tables, these errors include the exact position. Blank space around the
    // document is accepted, but a byte order mark is refused at column 1. Empty text gives column
    // 0 because no byte was consumed, and a list of bare routines fails as a positional Arquivo
    // whose first element should be a number.
    struct {
        std::string texto;
        std::optional<std::string> erro;  // nullopt: lê como lista vazia
    } casos[] = {
        {R"({"gravadaEmMs":1,"rotinas":[],"outra":{"x":[1]}})", std::nullopt},
        {R"({"rotinas":[],"gravadaEmMs":1,"outra":1,"outra":2})", std::nullopt},
        {" \t\r\n[5, []] \n", std::nullopt},
        {R"({"gravadaEmMs":1})", "missing field `rotinas` at line 1 column 17"},
        {R"({"rotinas":[]})", "missing field `gravadaEmMs` at line 1 column 14"},
        {R"({"gravadaEmMs":1,"rotinas":[],"rotinas":[]})", "duplicate field `rotinas` at line 1 column 39"},
        {R"({"gravadaEmMs":-1,"rotinas":[]})", "invalid value: integer `-1`, expected u64 at line 1 column 17"},
        {R"({"gravadaEmMs":1.5,"rotinas":[]})", "invalid type: floating point `1.5`, expected u64 at line 1 column 18"},
        {R"({"gravadaEmMs":1,"rotinas":null})", "invalid type: null, expected a sequence at line 1 column 31"},
        {std::string("[") + kMinima + "]", "invalid type: map, expected u64 at line 1 column " + std::to_string(std::string(kMinima).size() + 1)},
        {"[]", "invalid length 0, expected struct Arquivo with 2 elements at line 1 column 2"},
        {"[1]", "invalid length 1, expected struct Arquivo with 2 elements at line 1 column 3"},
        {"[1,[],2]", "trailing characters at line 1 column 7"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"\xEF\xBB\xBF{\"gravadaEmMs\":1,\"rotinas\":[]}", "expected value at line 1 column 1"},
        {"{\"gravadaEmMs\":1,\"rotinas\":[]}\nx", "trailing characters at line 2 column 1"},
        {"\"texto\"", "invalid type: string \"texto\", expected struct Arquivo at line 1 column 7"},
    };
    for (const auto& c : casos) {
        auto a = ler_arquivo_de_rotinas(c.texto);
        // Cases without an expected error must succeed with no routines; the others must match the
        // message in full.
        if (!c.erro) {
            ASSERT_TRUE(a) << c.texto << ": " << a.error();
            EXPECT_TRUE(a->rotinas.empty());
        } else {
            ASSERT_FALSE(a) << c.texto;
            EXPECT_EQ(a.error(), *c.erro) << c.texto;
        }
    }
}
