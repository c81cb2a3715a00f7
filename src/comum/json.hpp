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
// `profundidade_maxima` limita o aninhamento (0 = sem limite).
std::expected<Json, std::string> ler_json(std::string_view texto, std::size_t profundidade_maxima = 0);

// Descrição de um valor encontrado, para "invalid type: {encontrado}, expected {esperado}":
// `string "abc"`, `integer `5``, `floating point `1.5``, `boolean `true``, `null`, `map`, `sequence`.
std::string descrever_valor(const Json& v);
std::string erro_tipo(const Json& encontrado, std::string_view esperado);

// Conversões estritas de um valor já lido; o erro é o texto no formato acima
// (ex.: "invalid type: floating point `1.0`, expected u32", "invalid value: integer `-1`, expected u32").
std::expected<std::uint64_t, std::string> ler_u64(const Json& v);
std::expected<std::uint32_t, std::string> ler_u32(const Json& v);
std::expected<std::uint16_t, std::string> ler_u16(const Json& v);
std::expected<std::int32_t, std::string> ler_i32(const Json& v);
std::expected<std::int64_t, std::string> ler_i64(const Json& v);
std::expected<bool, std::string> ler_bool(const Json& v);
std::expected<std::string, std::string> ler_texto(const Json& v);

// Registro lido de um objeto ou de um arranjo posicional.
class Registro {
public:
    // `nome` é o nome do registro nos textos de erro ("struct PedidoAba"); `campos` na ordem de declaração.
    static std::expected<Registro, std::string> de(const Json& v, std::string_view nome,
                                                   std::span<const std::string_view> campos);

    // O valor do campo: nullptr quando ausente (no arranjo, posição além do fim).
    const Json* campo(std::string_view nome) const;

    // Campo obrigatório: ausente → "missing field `x`" (arranjo curto → "invalid length N, expected …").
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
std::string escrever_compacto(const Json& v);
std::string escrever_compacto(const JsonOrdenado& v);
std::string escrever_bonito(const Json& v);
std::string escrever_bonito(const JsonOrdenado& v);

}  // namespace uvo
