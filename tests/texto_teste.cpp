// Textos UTF-8: decodificação com perdas, espaço Unicode, cortes e caixa.
#include <gtest/gtest.h>

#include <string>

#include "comum/texto.hpp"

using namespace uvo;

namespace {
const std::string R = "\xEF\xBF\xBD";  // U+FFFD
}

TEST(Texto, Utf8ComPerdasUmSubstitutoPorPedacoInvalido) {
    struct Caso {
        std::string entrada;
        std::string saida;
    };
    const Caso casos[] = {
        {"", ""},
        {"abc é 😀", "abc é 😀"},
        {"Hello \xF0\x90\x80World", "Hello " + R + "World"},  // 4 bytes truncado no meio: um só
        {"\xF0\x80\x80", R + R + R},                          // F0 80 não começa nada válido
        {"\xED\xA0\x80", R + R + R},                          // surrogate codificado
        {"\xC0\xAF", R + R},                                  // forma longa
        {"\xF4\x90\x80\x80", R + R + R + R},                  // acima de U+10FFFF
        {"\xF5\x80", R + R},
        {"\xFF", R},
        {"a\xE2\x82" "b", "a" + R + "b"},
        {"a\xE2\x82", "a" + R},                                // fim no meio de um caractere
        {"\xE0\xA0", R},
        {"\xF0\x9F\x98x", R + "x"},
        {"\x80\x80", R + R},
        {"\xC3\xA9\xC3", "é" + R},
        {"\xE0\x9F\x80", R + R + R},                          // E0 exige A0..BF
    };
    for (const auto& c : casos) {
        EXPECT_EQ(utf8_com_perdas(c.entrada), c.saida) << c.entrada;
        EXPECT_EQ(utf8_valido(c.entrada), c.entrada == c.saida) << c.entrada;
    }
}

TEST(Texto, AparaEspacoUnicode) {
    EXPECT_EQ(aparar(" \t\r\n\v\f x y \t"), "x y");
    EXPECT_EQ(aparar("\xC2\xA0" "a" "\xE3\x80\x80"), "a");           // U+00A0, U+3000
    EXPECT_EQ(aparar("\xC2\x85" "a" "\xC2\x85"), "a");               // U+0085
    EXPECT_EQ(aparar("\xE2\x80\x83" "a" "\xE2\x80\xA8\xE2\x80\xA9"), "a");  // U+2003, U+2028, U+2029
    EXPECT_EQ(aparar("\xE1\x9A\x80" "a" "\xE2\x81\x9F\xE2\x80\xAF"), "a");  // U+1680, U+205F, U+202F
    // Sem a propriedade White_Space: espaço de largura zero, U+180E, BOM.
    EXPECT_EQ(aparar("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");
    EXPECT_EQ(aparar("a\xE1\xA0\x8E"), "a\xE1\xA0\x8E");
    EXPECT_EQ(aparar("\xEF\xBB\xBF" "a"), "\xEF\xBB\xBF" "a");
    EXPECT_EQ(aparar("   "), "");
    EXPECT_EQ(aparar(""), "");
    // Bytes inválidos nas pontas ficam (não são espaço).
    EXPECT_EQ(aparar(" \xFF "), "\xFF");
    EXPECT_EQ(aparar(" \x80\x80 "), "\x80\x80");
    for (char32_t c : {U'\u0009', U'\u000D', U'\u0020', U'\u0085', U'\u00A0', U'\u2000', U'\u200A', U'\u3000'})
        EXPECT_TRUE(eh_espaco_unicode(c)) << static_cast<unsigned>(c);
    for (char32_t c : {U'\u200B', U'\u180E', U'\uFEFF', U'\u0008', U'a'})
        EXPECT_FALSE(eh_espaco_unicode(c)) << static_cast<unsigned>(c);
}

TEST(Texto, CortaPorCaractere) {
    const std::string t = "aé€😀b";
    EXPECT_EQ(contar_caracteres(t), 5u);
    EXPECT_EQ(primeiros_caracteres(t, 0), "");
    EXPECT_EQ(primeiros_caracteres(t, 3), "aé€");
    EXPECT_EQ(primeiros_caracteres(t, 4), "aé€😀");
    EXPECT_EQ(primeiros_caracteres(t, 50), t);
}

TEST(Texto, MinusculasCompletas) {
    EXPECT_EQ(minusculas("\xE2\x84\xAA"), "k");              // KELVIN SIGN
    EXPECT_EQ(minusculas("ABC Ção"), "abc ção");
    EXPECT_EQ(minusculas("\xC4\xB0"), "i\xCC\x87");          // İ → i + ponto combinante
    EXPECT_EQ(minusculas("ΟΔΟΣ ΟΔΟΣ"), "οδος οδος");         // sigma final
    EXPECT_EQ(minusculas("\xE2\x84\xA6"), "ω");               // OHM SIGN
    EXPECT_EQ(minusculas(""), "");
    EXPECT_EQ(minusculas("A\xFF"), "a" + R);
}
