#pragma once
// Camada JSON estrita sobre nlohmann::json.
//
// - `Json` guarda objetos com as chaves em ordem crescente de bytes (e as escreve nessa ordem);
//   `JsonOrdenado` mantém a ordem declarada, para registros cuja ordem de chaves é fixa.
// - `ler_json` recusa: BOM no início, membro repetido num objeto, texto depois do valor, UTF-8
//   inválido. Os textos de erro seguem a forma "… at line L column C".
// - Leitura de registros (`Registro`): objeto com membros pelo nome exato, ou arranjo posicional
//   na ordem de declaração; textos de erro "missing field `x`", "invalid type: …, expected …",
//   "invalid length N, expected …", "duplicate field `x`".
// - Inteiros estritos: 1.0, 1e3, negativos e valores fora da faixa são recusados.
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace uvo {

using Json = nlohmann::json;
using JsonOrdenado = nlohmann::ordered_json;

// Lê um valor JSON inteiro (só espaço em branco depois dele).
// `profundidade_maxima` limita o aninhamento de arranjos e objetos: por omissão 127 níveis (o
// 128º é "recursion limit exceeded"); 0 = sem limite (o leitor não usa a pilha de chamadas, mas
// copiar ou escrever um valor muito aninhado ainda é recursivo).
inline constexpr std::size_t kProfundidadePadrao = 127;
std::expected<Json, std::string> ler_json(std::string_view texto, std::size_t profundidade_maxima = kProfundidadePadrao);

// Descrição de um valor encontrado, para "invalid type: {encontrado}, expected {esperado}":
// `string "abc"`, `integer `5``, `floating point `1.5``, `boolean `true``, `null`, `map`, `sequence`.
std::string descrever_valor(const Json& v);
std::string descrever_valor(const JsonOrdenado& v);
std::string erro_tipo(const Json& encontrado, std::string_view esperado);
// Acrescenta `texto` como texto JSON, como o nlohmann o escreveria (UTF-8 cru; aspas, barra e
// controles escapados; UTF-8 inválido trocado por U+FFFD). Para respostas grandes escritas direto,
// sem montar um valor JSON para cada texto.
void anexar_texto_json(std::string& saida, std::string_view texto);
// Quantos bytes anexar_texto_json acrescentaria (as aspas incluídas), sem escrever.
std::size_t tamanho_do_texto_json(std::string_view texto);
// Número de ponto flutuante no texto mais curto que volta ao mesmo valor ("1.0", "1e30", "0.001").
std::string texto_de_float(double v);

// Conversões estritas de um valor já lido; o erro é o texto no formato acima
// (ex.: "invalid type: floating point `1.0`, expected u32", "invalid value: integer `-1`, expected u32").
std::expected<std::uint64_t, std::string> ler_u64(const Json& v);
std::expected<std::uint32_t, std::string> ler_u32(const Json& v);
std::expected<std::uint16_t, std::string> ler_u16(const Json& v);
std::expected<std::uint8_t, std::string> ler_u8(const Json& v);
std::expected<std::int32_t, std::string> ler_i32(const Json& v);
std::expected<std::int64_t, std::string> ler_i64(const Json& v);
std::expected<double, std::string> ler_f64(const Json& v);  // inteiros também servem
std::expected<bool, std::string> ler_bool(const Json& v);    // "…, expected a boolean"
std::expected<std::string, std::string> ler_texto(const Json& v);  // "…, expected a string"
// null → nullopt; texto → o texto; outro tipo → "invalid type: …, expected a string".
std::expected<std::optional<std::string>, std::string> ler_texto_opcional(const Json& v);

// Registro lido de um objeto ou de um arranjo posicional.
// O Registro aponta para `v` e para os nomes de `campos` (use literais): não pode viver mais que eles.
// Membros repetidos já são recusados por `ler_json` ("duplicate field `x` at line L column C").
class Registro {
public:
    // `nome` é o nome do registro nos textos de erro ("struct PedidoAba"); `campos` na ordem de declaração.
    // Nem objeto nem arranjo → "invalid type: …, expected struct PedidoAba"; arranjo maior que a
    // lista de campos → "invalid length N, expected fewer elements in array".
    static std::expected<Registro, std::string> de(const Json& v, std::string_view nome,
                                                   std::span<const std::string_view> campos);
    static std::expected<Registro, std::string> de(const Json& v, std::string_view nome,
                                                   std::initializer_list<std::string_view> campos);

    // O valor do campo: nullptr quando ausente (no arranjo, posição além do fim).
    const Json* campo(std::string_view nome) const;

    // Campo obrigatório: ausente → "missing field `x`" (arranjo curto → "invalid length N, expected
    // struct X with M elements", N a posição do campo). Leia os obrigatórios na ordem de declaração.
    std::expected<std::reference_wrapper<const Json>, std::string> obrigatorio(std::string_view nome) const;
    // Campo opcional: ausente ou null → nullopt.
    std::optional<std::reference_wrapper<const Json>> opcional(std::string_view nome) const;

    bool eh_arranjo() const { return arranjo_; }

private:
    const Json* valor_ = nullptr;
    std::string nome_;
    std::vector<std::string_view> campos_;
    bool arranjo_ = false;
};

// Escrita: compacta (sem espaços) ou bonita (recuo de dois espaços), sem quebra de linha no fim.
// Caracteres além do ASCII saem em UTF-8; texto inválido em UTF-8 sai com U+FFFD (nunca exceção).
std::string escrever_compacto(const Json& v);
std::string escrever_compacto(const JsonOrdenado& v);
std::string escrever_bonito(const Json& v);
std::string escrever_bonito(const JsonOrdenado& v);

}  // namespace uvo
