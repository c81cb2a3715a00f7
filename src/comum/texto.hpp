#pragma once
// Textos UTF-8: decodificação com perdas, espaço Unicode, cortes por caractere, caixa.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace uvo {

// Troca cada sequência UTF-8 inválida por U+FFFD (as mesmas regras do "from_utf8_lossy").
std::string utf8_com_perdas(std::string_view bytes);
bool utf8_valido(std::string_view bytes);

// Tira dos dois lados os caracteres com a propriedade White_Space do Unicode.
std::string_view aparar(std::string_view texto);
bool eh_espaco_unicode(char32_t c);

// Quantidade de caracteres (pontos de código) de um UTF-8 válido.
std::size_t contar_caracteres(std::string_view texto);
// Os primeiros n caracteres (nunca corta um caractere ao meio).
std::string_view primeiros_caracteres(std::string_view texto, std::size_t n);

// Minúsculas completas do Unicode (ICU), independentes de idioma.
std::string minusculas(std::string_view texto);

// Próximo ponto de código de um UTF-8 a partir de `i` (avança `i`); sequência inválida vira U+FFFD.
char32_t proximo_codigo(std::string_view s, std::size_t& i);
// Palavras separadas por espaço do Unicode (corridas de espaço separam uma vez; vazias não contam).
std::vector<std::string_view> palavras(std::string_view s);
// Um texto entre aspas, com escapes (\" \\ \t \r \n \0 e \u{hex} para o que não se imprime).
std::string texto_em_depuracao(std::string_view texto);
// "[" + os textos em depuração separados por ", " + "]".
std::string lista_em_depuracao(const std::vector<std::string>& textos);

// Comparação que não para no primeiro byte diferente (o tempo não revela segredos nem tokens).
bool iguais_em_tempo_constante(std::string_view a, std::string_view b);

}  // namespace uvo
