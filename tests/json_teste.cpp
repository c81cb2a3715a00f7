// JSON estrito: leitura, textos de erro, inteiros, registros e escrita.
#include <gtest/gtest.h>

#include <cmath>

#include <string>

#include "comum/json.hpp"
#include "comum/json_selecionado.hpp"

using namespace uvo;

namespace {

// Turns a parse result into one comparable string. Success becomes "<ok>", so a text that should
// have been refused fails the comparison with a readable value and error() is read only when there
// is an error.
std::string erro_de(std::string_view texto, std::size_t prof = kProfundidadePadrao) {
    auto r = ler_json(texto, prof);
    return r ? std::string("<ok>") : r.error();
}

}  // namespace

TEST(Json, ErrosDeLeituraComPosicao) {
    struct Caso {
        std::string texto;
        std::string erro;
    };
    const Caso casos[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"1 x", "trailing characters at line 1 column 3"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nx", "expected ident at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e400", "number out of range at line 1 column 5"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
        {"{\"\xC3\":1}", "invalid unicode code point at line 1 column 4"},
        {"[\n  1,\n  x]", "expected value at line 3 column 3"},
        {"'a'", "expected value at line 1 column 1"},
    };
    for (const auto& c : casos) EXPECT_EQ(erro_de(c.texto), c.erro) << c.texto;
}

// A repeated key is refused as soon as its closing quote is read, before its value. In
// {"a":1,"a":1} the second key closes at column 10, which is the column reported.
TEST(Json, MembroRepetidoRecusadoEmQualquerNivel) {
    EXPECT_EQ(erro_de(R"({"a":1,"a":1})"), "duplicate field `a` at line 1 column 10");
    // The repeated key is neither adjacent to the first nor at the top level: "c" stands between
    // the two, inside an object within an array. The check therefore has to remember all the keys
    // of the current object, not just the last one.
    EXPECT_EQ(erro_de(R"({"x":[{"b":1,"c":2,"b":3}]})"), "duplicate field `b` at line 1 column 22");
    // Chave com escape: compara-se o texto já decodificado.
    EXPECT_EQ(erro_de(R"({"a":1,"\u0061":2})"), "duplicate field `a` at line 1 column 15");
    // A mesma chave em objetos diferentes não é repetição.
    auto r = ler_json(R"([{"a":1},{"a":2}])");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)[1]["a"], 2);
}

TEST(Json, LeValoresValidos) {
    auto r = ler_json(" \t\r\n{\"b\":[1,-2,3.5,true,false,null,\"x\\u00e9\\ud83d\\ude00\\n\"],\"a\":{}} \n");
    ASSERT_TRUE(r) << r.error();
    // The input has "b" before "a", but Json keeps object keys sorted, so the output starts with
    // "a". JsonOrdenado, used further down, keeps insertion order instead.
    EXPECT_EQ(escrever_compacto(*r), "{\"a\":{},\"b\":[1,-2,3.5,true,false,null,\"xé😀\\n\"]}");
    // Non-negative integers are stored as unsigned, which is what lets values up to UINT64_MAX
    // stay exact.
    EXPECT_TRUE((*r)["b"][0].is_number_unsigned());
    EXPECT_TRUE((*r)["b"][1].is_number_integer());
    // Inteiros que não cabem viram ponto flutuante; -0 também.
    EXPECT_TRUE(ler_json("18446744073709551616")->is_number_float());
    // One below INT64_MIN, so it no longer fits a signed integer. The next line checks that
    // INT64_MIN itself is still read as an integer.
    EXPECT_TRUE(ler_json("-9223372036854775809")->is_number_float());
    EXPECT_EQ(ler_json("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
    // An integer has no negative zero; only a floating point value keeps the sign.
    EXPECT_TRUE(ler_json("-0")->is_number_float());
    EXPECT_EQ(ler_json("1e-400")->get<double>(), 0.0);
}

TEST(Json, PequenoDemaisViraZeroDeQualquerJeitoQueSeEscreva) {
    // A grandeza decide, não a forma: com expoente, com zeros depois da vírgula, ou os dois.
    const std::string zeros(400, '0');
    // Each magnitude is far below the smallest double, about 4.9e-324. For example, "1" followed
    // by 400 zeros and e-900 is 10^400 * 10^-900 = 1e-500. The last entry has an exponent too long
    // for any built-in integer type, so the exponent itself must not overflow while being read.
    const std::vector<std::string> pequenos = {"1e-401",           "0." + zeros + "1",     "-0." + zeros + "1",
                                               "0." + zeros + "1e-5", "0." + zeros + "123e2", "1" + zeros + "e-900",
                                               "1e-99999999999999999999999"};
    for (const std::string& t : pequenos) {
        auto r = ler_json(t);
        ASSERT_TRUE(r) << t.substr(0, 40) << ": " << r.error();
        EXPECT_EQ(r->get<double>(), 0.0) << t.substr(0, 40);
        // -0.0 == 0.0 is true, so the comparison above can't see a lost sign; signbit can. Only
        // the entry that starts with a minus must give a negative zero.
        EXPECT_EQ(std::signbit(r->get<double>()), t.front() == '-') << t.substr(0, 40);
    }
    // Grande demais continua erro, também sem expoente e com expoente negativo que não basta.
    const std::vector<std::string> grandes = {"1e400", "1" + zeros + ".5", "1" + zeros + "0e-1", "0.1e99999999999999999999"};
    // Only the 19 characters of the message are compared, which leaves out the position. The entry
    // ending in "0e-1" is 10^401 * 10^-1 = 1e400, still above the largest double, about 1.8e308.
    for (const std::string& t : grandes)
        EXPECT_EQ(erro_de(t).substr(0, 19), "number out of range") << t.substr(0, 40);
}

TEST(Json, LimiteDeAninhamento) {
    // 127 open levels are the most the default limit accepts. With one more, the error falls on
    // the 128th bracket, when it opens, not at the end of the text.
    std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(ler_json(ok));
    std::string demais = std::string(128, '[') + std::string(128, ']');
    EXPECT_EQ(erro_de(demais), "recursion limit exceeded at line 1 column 128");
    // With a limit of 2, the objects opened at columns 1 and 6 pass and the array opened at column
    // 11 is the third level.
    EXPECT_EQ(erro_de("{\"a\":{\"b\":[1]}}", 2), "recursion limit exceeded at line 1 column 11");
    // Sem limite: um texto muito aninhado não derruba o leitor.
    std::string fundo = std::string(200000, '[') + std::string(200000, ']');
    // A limit of 0 turns the check off. The reader can't spend a call frame per level here, since
    // 200000 levels could exhaust the stack.
    auto r = ler_json(fundo, 0);
    EXPECT_TRUE(r);
    std::string aberto(200000, '[');
    EXPECT_EQ(erro_de(aberto, 0), "EOF while parsing a list at line 1 column 200000");
}

TEST(Json, InteirosEstritos) {
    struct Caso {
        const char* json;
        const char* u32;  // nullptr = aceito
        const char* i32;
    };
    // Two kinds of refusal are told apart. An integer outside the target's range is "invalid
    // value"; anything that isn't an integer is "invalid type". 1.0 and 1e3 belong to the second
    // kind although they are whole numbers, because the notation made them floating point when
    // they were read, and -0 does for the same reason.
    const Caso casos[] = {
        {"0", nullptr, nullptr},
        {"4294967295", nullptr, "invalid value: integer `4294967295`, expected i32"},
        {"4294967296", "invalid value: integer `4294967296`, expected u32", "invalid value: integer `4294967296`, expected i32"},
        {"-1", "invalid value: integer `-1`, expected u32", nullptr},
        {"-2147483649", "invalid value: integer `-2147483649`, expected u32", "invalid value: integer `-2147483649`, expected i32"},
        {"1.0", "invalid type: floating point `1.0`, expected u32", "invalid type: floating point `1.0`, expected i32"},
        {"1e3", "invalid type: floating point `1000.0`, expected u32", "invalid type: floating point `1000.0`, expected i32"},
        {"-0", "invalid type: floating point `-0.0`, expected u32", "invalid type: floating point `-0.0`, expected i32"},
        {"\"5\"", "invalid type: string \"5\", expected u32", "invalid type: string \"5\", expected i32"},
        {"true", "invalid type: boolean `true`, expected u32", "invalid type: boolean `true`, expected i32"},
        {"null", "invalid type: null, expected u32", "invalid type: null, expected i32"},
        {"[]", "invalid type: sequence, expected u32", "invalid type: sequence, expected i32"},
        {"{}", "invalid type: map, expected u32", "invalid type: map, expected i32"},
    };
    for (const auto& c : casos) {
        auto v = ler_json(c.json);
        ASSERT_TRUE(v) << c.json;
        auto a = ler_u32(*v);
        auto b = ler_i32(*v);
        // The gtest assertion macros are built to be used in an unbraced if/else, so each else
        // pairs with the if just above it.
        if (c.u32) EXPECT_EQ(a ? std::string("<ok>") : a.error(), c.u32) << c.json;
        else EXPECT_TRUE(a) << c.json;
        if (c.i32) EXPECT_EQ(b ? std::string("<ok>") : b.error(), c.i32) << c.json;
        else EXPECT_TRUE(b) << c.json;
    }
    EXPECT_EQ(*ler_u32(*ler_json("4294967295")), 4294967295u);
    EXPECT_EQ(*ler_u64(*ler_json("18446744073709551615")), UINT64_MAX);
    // 2^64 had already become floating point in ler_json, so the refusal is about the type and
    // shows the rounded value.
    EXPECT_EQ(ler_u64(*ler_json("18446744073709551616")).error(),
              "invalid type: floating point `1.8446744073709552e19`, expected u64");
    EXPECT_EQ(*ler_i64(*ler_json("-9223372036854775808")), INT64_MIN);
    // 2^63 still fits the unsigned storage, so here the value is an integer and the refusal is
    // about range, unlike the 2^64 case above.
    EXPECT_EQ(ler_i64(*ler_json("9223372036854775808")).error(),
              "invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_EQ(ler_u16(*ler_json("65536")).error(), "invalid value: integer `65536`, expected u16");
    EXPECT_EQ(ler_bool(*ler_json("1")).error(), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(ler_texto(*ler_json("null")).error(), "invalid type: null, expected a string");
    // Null is a successful read that yields an empty optional. A value of another type is still an
    // error, as the next line checks.
    EXPECT_FALSE(ler_texto_opcional(*ler_json("null"))->has_value());
    EXPECT_EQ(ler_texto_opcional(*ler_json("2")).error(), "invalid type: integer `2`, expected a string");
}

TEST(Json, DescricaoDeValores) {
    EXPECT_EQ(descrever_valor(Json("a\"b\\c\n\x01")), "string \"a\\\"b\\\\c\\n\\u{1}\"");
    EXPECT_EQ(descrever_valor(Json(1.5)), "floating point `1.5`");
    EXPECT_EQ(descrever_valor(Json(false)), "boolean `false`");
    EXPECT_EQ(descrever_valor(Json(-3)), "integer `-3`");
    struct Caso {
        double v;
        const char* texto;
    };
    // Whole values keep a ".0" so they can't be mistaken for integers. The cases fix where the
    // notation changes: 1e15 is written out in full and 1e16 uses an exponent; 0.000015 is written
    // out and 1e-7 isn't. The exponent form is normalised, so 123.456e20 becomes 1.23456e22.
    const Caso floats[] = {{1.0, "1.0"},        {1e3, "1000.0"},   {0.1, "0.1"},         {1e30, "1e30"},
                           {1e-7, "1e-7"},      {0.001, "0.001"},  {1.5e-5, "0.000015"}, {1e16, "1e16"},
                           {1e15, "1000000000000000.0"}, {-2.5, "-2.5"}, {123.456e20, "1.23456e22"}};
    for (const auto& c : floats) EXPECT_EQ(texto_de_float(c.v), c.texto) << c.v;
}

namespace {
// The order is part of the contract: when the record comes as an array, a field is found by its
// index here, so "cwd" is element 1 and "cols" element 2. Reordering would change what an array
// means.
constexpr std::string_view kCampos[] = {"tipo", "cwd", "cols"};
}

TEST(Json, RegistroDeObjetoOuArranjo) {
    {
        auto v = *ler_json(R"({"cols":80,"tipo":"shell","outro":[1,{"x":null}],"cwd":null})");
        auto r = Registro::de(v, "struct Pedido", kCampos);
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(r->eh_arranjo());
        EXPECT_EQ(r->obrigatorio("tipo")->get(), "shell");
        // opcional treats an explicit null as no value, while campo still returns a pointer to it.
        // That is how a caller tells a null member from an absent one.
        EXPECT_FALSE(r->opcional("cwd"));
        EXPECT_NE(r->campo("cwd"), nullptr);
        EXPECT_EQ(*ler_u32(r->obrigatorio("cols")->get()), 80u);
    }
    {
        auto v = *ler_json(R"(["shell","/tmp",80])");
        auto r = Registro::de(v, "struct Pedido", kCampos);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->eh_arranjo());
        EXPECT_EQ(r->obrigatorio("cwd")->get(), "/tmp");
        EXPECT_EQ(r->obrigatorio("cols")->get(), 80);
    }
    {
        // Nome com outra caixa não é o campo.
        auto v = *ler_json(R"({"Tipo":"shell","cols":1})");
        auto r = Registro::de(v, "struct Pedido", kCampos);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->obrigatorio("tipo").error(), "missing field `tipo`");
    }
    {
        auto v = *ler_json(R"(["shell"])");
        auto r = Registro::de(v, "struct Pedido", kCampos);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->campo("cwd"), nullptr);
        EXPECT_FALSE(r->opcional("cwd"));
        // The length in this message is the index of the field that was asked for, 2 for "cols",
        // and not the size of the array, which is 1.
        EXPECT_EQ(r->obrigatorio("cols").error(), "invalid length 2, expected struct Pedido with 3 elements");
    }
    {
        auto v = *ler_json(R"(["a","b",1,2])");
        // Surplus elements are refused when the record is built, whereas missing ones are noticed
        // only when a required field is read. Here the number is the array's real size.
        EXPECT_EQ(Registro::de(v, "struct Pedido", kCampos).error(), "invalid length 4, expected fewer elements in array");
    }
    for (const char* t : {"\"x\"", "3", "null", "true"}) {
        auto v = *ler_json(t);
        auto r = Registro::de(v, "struct Pedido", kCampos);
        ASSERT_FALSE(r) << t;
        EXPECT_EQ(r.error(), "invalid type: " + descrever_valor(v) + ", expected struct Pedido");
    }
}

TEST(Json, EscritaCompactaEBonita) {
    // nlohmann reads a braced list of pairs that start with a string as an object. The empty
    // members need Json::object() and Json::array(), because plain braces would give null.
    Json j = {{"b", 1}, {"a", Json::array({1, "x"})}, {"c", Json::object()}, {"d", Json::array()}};
    EXPECT_EQ(escrever_compacto(j), R"({"a":[1,"x"],"b":1,"c":{},"d":[]})");
    EXPECT_EQ(escrever_bonito(j), "{\n  \"a\": [\n    1,\n    \"x\"\n  ],\n  \"b\": 1,\n  \"c\": {},\n  \"d\": []\n}");
    JsonOrdenado o;
    // The slash must stay unescaped. It also ends the \x01 escape in the C++ literal, which would
    // otherwise swallow any hex digits that followed.
    o["z"] = "é\t\x01/";
    o["a"] = nullptr;
    EXPECT_EQ(escrever_compacto(o), "{\"z\":\"é\\t\\u0001/\",\"a\":null}");
    EXPECT_EQ(escrever_bonito(o), "{\n  \"z\": \"é\\t\\u0001/\",\n  \"a\": null\n}");
    // Texto que não é UTF-8 não derruba a escrita.
    EXPECT_EQ(escrever_compacto(Json(std::string("a\xFF"))), "\"a\xEF\xBF\xBD\"");
    // O que se escreve volta igual.
    auto volta = ler_json(escrever_bonito(j));
    ASSERT_TRUE(volta);
    EXPECT_EQ(*volta, j);
}

// O texto escrito à mão sai igual ao do nlohmann, também com controles e UTF-8 inválido.
TEST(Json, TextoEscritoAMaoIgualAoDoNlohmann) {
    // The cases mix short escapes, other control bytes, multibyte text, bytes that can't start a
    // sequence and a sequence cut short. The last one passes an explicit length because a plain
    // literal would stop at the embedded NUL.
    const std::string casos[] = {"",           "simples",       "aspas \" e \\ barra", "\b\f\n\r\t",
                                 "\x01\x1f\x7f", "olá ☃ 😀",     "inválido \xff\xfe fim", "meio \xe2\x82 cortado",
                                 std::string("nul \0 dentro", 13)};
    for (const auto& t : casos) {
        // Starting with a character already in the string shows that the function appends and
        // doesn't overwrite. That character is the 1 taken off when the size is compared below.
        std::string s = "x";
        anexar_texto_json(s, t);
        // The replace handler is needed because the default one throws on invalid UTF-8. It puts
        // U+FFFD in place of the bad bytes, and the hand-written output must match that exactly.
        EXPECT_EQ(s, "x" + JsonOrdenado(t).dump(-1, ' ', false, JsonOrdenado::error_handler_t::replace)) << t;
        // O tamanho contado sem escrever é o que a escrita acrescenta.
        EXPECT_EQ(tamanho_do_texto_json(t), s.size() - 1) << t;
    }
}

namespace {

// A seleção dos testes, na forma da do .claude.json: "a" inteiro, de "o" só "x", e de cada membro
// de "p" só "t" e "m" (e só quando é um objeto com algum deles).
const SelecaoJson& selecao_de_teste() {
    // The selections point to one another, so they are static to outlive every use and are
    // declared from the inside out. The final true is set only in membro, the one level where
    // recortar drops an entry that is not an object or has none of the chosen members.
    static const SelecaoJson o{{{"x"}}};
    static const SelecaoJson membro{{{"t"}, {"m"}}, false, nullptr, true};
    static const SelecaoJson p{{}, true, &membro};
    static const SelecaoJson raiz{{{"a"}, {"o", &o}, {"p", &p}}};
    return raiz;
}

// O mesmo recorte feito sobre a árvore inteira, escrito à parte para comparar.
Json recortar(const Json& v) {
    // Choosing by member name means nothing in an array, so an array found where an object was
    // expected becomes empty. A scalar in that place is kept whole. The same rule applies to "o"
    // and "p" below.
    if (v.is_array()) return Json::array();
    if (!v.is_object()) return v;
    Json r = Json::object();
    if (v.contains("a")) r["a"] = v["a"];
    if (v.contains("o")) {
        const Json& o = v["o"];
        if (o.is_array()) r["o"] = Json::array();
        else if (!o.is_object()) r["o"] = o;
        else {
            // "o" stays as an empty object when it has no "x", unlike the entries of "p", which
            // disappear when nothing in them was chosen.
            r["o"] = Json::object();
            if (o.contains("x")) r["o"]["x"] = o["x"];
        }
    }
    if (v.contains("p")) {
        const Json& p = v["p"];
        if (p.is_array()) r["p"] = Json::array();
        else if (!p.is_object()) r["p"] = p;
        else {
            r["p"] = Json::object();
            for (const auto& [k, m] : p.items()) {
                // With p = {"/um":{"t":true,"h":[]},"/dois":{"h":[]},"/tres":5}, "/tres" is
                // skipped here, "/dois" ends up empty and is dropped below, and only
                // "/um":{"t":true} remains.
                if (!m.is_object()) continue;
                Json fica = Json::object();
                for (const char* c : {"t", "m"})
                    if (m.contains(c)) fica[c] = m[c];
                if (!fica.empty()) r["p"][k] = fica;
            }
        }
    }
    return r;
}

std::string erro_selecionado(std::string_view texto, std::size_t prof = kProfundidadePadrao) {
    auto r = ler_json_selecionado(texto, selecao_de_teste(), prof);
    return r ? std::string("<ok>") : r.error();
}

}  // namespace

// O leitor com seleção recusa o mesmo que o leitor inteiro, com o mesmo texto de erro, também
// quando o defeito está no que ele joga fora (membro repetido, UTF-8 inválido, número fora da faixa,
// aninhamento demais, BOM, texto sobrando); e o que ele guarda é o recorte da árvore inteira.
TEST(Json, SelecaoConfereTudoEGuardaSoOPedido) {
    std::string muitas = R"({"fora":{)";
    // Each of the 1000 keys, k0 to k999, ends with a comma, so the text is left open for one last
    // member. The copy ending in k1000 has to be taken before muitas itself is completed with
    // k500, a repeat of a key seen hundreds of members earlier.
    for (int i = 0; i < 1000; ++i) muitas += "\"k" + std::to_string(i) + "\":0,";
    const std::string sem_repeticao = muitas + R"("k1000":0}})";
    muitas += R"("k500":1}})";
    // The outer object counts as a level: 1 + 130 goes over the default limit, while 1 + 126 in
    // the next text reaches exactly the 127 accepted.
    const std::string fundo_fora = R"({"fora":)" + std::string(130, '[') + std::string(130, ']') + "}";
    const std::string fundo_ok = R"({"fora":)" + std::string(126, '[') + std::string(126, ']') + "}";
    const std::string completo =
        R"({"a":{"z":[1,{"q":2}]},"o":{"x":"\u00e9","y":[1,2]},"p":{"/um":{"t":true,"h":[[],[]]},"/dois":{"h":[]},"/tres":5,"/quatro":{"m":{"s":{"url":"u"}}}},"fora":{"b":[1,2,{"c":"d"}]}})";
    // Some texts hold two defects, such as a repeated key followed by a trailing comma or by the
    // end of the text. Both readers must report the one that comes first, so the order of the
    // checks matters as well as their presence.
    const std::vector<std::string> textos = {
        // defeitos no que sai
        R"({"fora":{"b":1,"b":2}})",
        R"({"fora":[{"b":1,"c":[],"b":2}]})",
        R"({"fora":{"\u0062":1,"b":2}})",
        R"({"fora":{"b\"":1,"b\"":2}})",
        R"({"fora":{"b":1,"b":2,}})",
        R"({"fora":{"b":1,"b":2)",
        R"({"a":1,"fora":2,"a":3})",
        R"({"a":1,"\u0061":2})",
        R"({"p":{"k":{"t":true,"t":true}}})",
        R"({"p":{"k":{"z":1,"z":2}}})",
        R"({"p":{"k":1,"k":2}})",
        R"({"o":{"y":1,"y":1}})",
        "{\"fora\":\"caf\xFF\"}",
        "{\"fora\":\"caf\xC3\"}",
        "{\"fora\":\"\\u00e9\xE2\x82\"}",
        "{\"fora\":[\"ok\",\"\xED\xA0\x80\"]}",
        "{\"f\xFFora\":1}",
        "{\"fora\":\"a\x01\"}",
        R"({"fora":"\x"})",
        R"({"fora":"\ud800"})",
        R"({"fora":1e400})",
        R"({"fora":01})",
        R"({"fora":[1,]})",
        "\xEF\xBB\xBF{\"a\":1}",
        R"({"a":1} x)",
        R"({"a":1}{})",
        "{\"a\":1",
        "",
        fundo_fora,
        muitas,
        // válidos
        completo,
        R"({"o":[1],"p":[{"t":1}],"a":null})",
        R"({"o":3,"p":"x"})",
        R"([{"a":1},{"a":1}])",
        R"("texto")",
        R"({"fora":18446744073709551616,"a":-9223372036854775809})",
        "{\"a\":\"caf\xC3\xA9\",\"fora\":\"\xF0\x9F\x98\x80\"}",
        sem_repeticao,
        fundo_ok,
    };
    for (const auto& t : textos) {
        const auto inteiro = ler_json(t);
        const auto selecionado = ler_json_selecionado(t, selecao_de_teste());
        // This must stop the test on a mismatch: the comparison below uses the outcome of one
        // result to decide whether to read the value or the error of both.
        ASSERT_EQ(selecionado.has_value(), inteiro.has_value()) << t.substr(0, 120) << "\n"
                                                                << (inteiro ? std::string() : inteiro.error())
                                                                << (selecionado ? std::string() : selecionado.error());
        if (inteiro)
            EXPECT_EQ(*selecionado, recortar(*inteiro)) << t.substr(0, 120);
        else
            EXPECT_EQ(selecionado.error(), inteiro.error()) << t.substr(0, 120);
    }
    // O limite de aninhamento pedido vale igual.
    EXPECT_EQ(erro_selecionado(R"({"fora":{"b":[1]}})", 2), erro_de(R"({"fora":{"b":[1]}})", 2));
    // O recorte à mão de um caso.
    auto r = ler_json_selecionado(completo, selecao_de_teste());
    ASSERT_TRUE(r) << r.error();
    // This expected text is written out without recortar, so a mistake shared by the reader and
    // that helper would still show. "/quatro" comes before "/um" because the keys are sorted.
    EXPECT_EQ(escrever_compacto(*r),
              R"({"a":{"z":[1,{"q":2}]},"o":{"x":"é"},"p":{"/quatro":{"m":{"s":{"url":"u"}}},"/um":{"t":true}}})");
}
