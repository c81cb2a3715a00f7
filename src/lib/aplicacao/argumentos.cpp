/*
 * Takes typed arguments out of a command call and turns each failure into a message that names the
 * command and the key. The typed getters go through converter or converter_opcional, which fetch
 * the raw value with obrigatorio or opcional and then run a reader on it. Nothing is stored
 * between calls, so keys can be asked for in any order.
 */
#include "lib/aplicacao/argumentos.hpp"

namespace uvo::aplicacao {

namespace {

// Gives a pointer into the object and not a copy, so it is valid only while that object lives
// unchanged.
const Json* achar(const Json& obj, std::string_view chave) {
    auto it = obj.find(chave);
    return it == obj.end() ? nullptr : &*it;
}

// An error from obrigatorio already names the command and key and passes through untouched; only
// the reader's message is wrapped by invalido. In **v the first star opens the expected and the
// second follows the pointer.
template <class T, class F>
std::expected<T, std::string> converter(const Argumentos& a, std::string_view chave, F ler) {
    auto v = a.obrigatorio(chave);
    if (!v) return std::unexpected(v.error());
    auto r = ler(**v);
    if (!r) return std::unexpected(a.invalido(chave, r.error()));
    return *r;
}

template <class T, class F>
std::expected<std::optional<T>, std::string> converter_opcional(const Argumentos& a, std::string_view chave, F ler) {
    auto v = a.opcional(chave);
    if (!v) return std::unexpected(v.error());
    // A missing key or a null arrives here as a null pointer and gives an empty optional, without
    // running the reader. A value that is present but of the wrong type is still an error.
    if (!*v) return std::optional<T>();
    auto r = ler(**v);
    if (!r) return std::unexpected(a.invalido(chave, r.error()));
    return std::optional<T>(std::move(*r));
}

// The first item that isn't text fails the whole argument, and its position is not added to the
// message. An empty array is valid and gives an empty vector.
std::expected<std::vector<std::string>, std::string> ler_textos(const Json& v) {
    if (!v.is_array()) return std::unexpected(erro_tipo(v, "a sequence"));
    std::vector<std::string> r;
    r.reserve(v.size());
    for (const auto& item : v) {
        auto t = ler_texto(item);
        if (!t) return std::unexpected(t.error());
        r.push_back(std::move(*t));
    }
    return r;
}

}  // namespace

// For command "abrir" and key "porta" this gives: comando abrir: falta o argumento `porta`.
std::string Argumentos::falta(std::string_view chave) const {
    return "comando " + chamada_.nome() + ": falta o argumento `" + std::string(chave) + "`";
}

std::string Argumentos::invalido(std::string_view chave, std::string_view motivo) const {
    return "comando " + chamada_.nome() + ": argumento `" + std::string(chave) + "` inválido: " + std::string(motivo);
}

std::string Argumentos::bytes_no_lugar(std::string_view chave) const {
    return "comando " + chamada_.nome() + ": esperava um valor para `" + std::string(chave) +
           "`, mas a chamada trouxe bytes";
}

// The checks run from the call as a whole down to the key: bytes instead of values, then arguments
// that are not an object, then the missing key. The object check must precede achar, which
// searches by key.
Argumentos::R<const Json*> Argumentos::obrigatorio(std::string_view chave) const {
    if (chamada_.tem_bytes()) return std::unexpected(bytes_no_lugar(chave));
    const Json& args = chamada_.argumentos();
    if (!args.is_object()) return std::unexpected(invalido(chave, "os argumentos não são um objeto JSON"));
    const Json* v = achar(args, chave);
    if (!v) return std::unexpected(falta(chave));
    // null numa chave obrigatória cai no erro de tipo do conversor ("invalid type: null, …").
    return v;
}

// Bytes or arguments that are not an object are errors here too, even though the key itself may be
// missing.
Argumentos::R<const Json*> Argumentos::opcional(std::string_view chave) const {
    if (chamada_.tem_bytes()) return std::unexpected(bytes_no_lugar(chave));
    const Json& args = chamada_.argumentos();
    if (!args.is_object()) return std::unexpected(invalido(chave, "os argumentos não são um objeto JSON"));
    const Json* v = achar(args, chave);
    if (!v || v->is_null()) return static_cast<const Json*>(nullptr);
    return v;
}

Argumentos::R<std::string> Argumentos::texto(std::string_view chave) const {
    return converter<std::string>(*this, chave, ler_texto);
}
Argumentos::R<std::optional<std::string>> Argumentos::texto_opcional(std::string_view chave) const {
    return converter_opcional<std::string>(*this, chave, ler_texto);
}
Argumentos::R<bool> Argumentos::booleano(std::string_view chave) const {
    return converter<bool>(*this, chave, ler_bool);
}
Argumentos::R<std::optional<bool>> Argumentos::booleano_opcional(std::string_view chave) const {
    return converter_opcional<bool>(*this, chave, ler_bool);
}
Argumentos::R<std::uint16_t> Argumentos::u16(std::string_view chave) const {
    return converter<std::uint16_t>(*this, chave, ler_u16);
}
Argumentos::R<std::uint32_t> Argumentos::u32(std::string_view chave) const {
    return converter<std::uint32_t>(*this, chave, ler_u32);
}
Argumentos::R<std::uint64_t> Argumentos::u64(std::string_view chave) const {
    return converter<std::uint64_t>(*this, chave, ler_u64);
}
Argumentos::R<std::optional<std::uint64_t>> Argumentos::u64_opcional(std::string_view chave) const {
    return converter_opcional<std::uint64_t>(*this, chave, ler_u64);
}
Argumentos::R<std::int32_t> Argumentos::i32(std::string_view chave) const {
    return converter<std::int32_t>(*this, chave, ler_i32);
}
// Any type is accepted except null, which is refused here because obrigatorio lets it through and
// no typed reader follows to reject it. The value is copied out, so the result does not depend on
// the call's lifetime.
Argumentos::R<Json> Argumentos::json(std::string_view chave) const {
    return converter<Json>(*this, chave, [](const Json& v) -> std::expected<Json, std::string> {
        if (v.is_null()) return std::unexpected(erro_tipo(v, "any value"));
        return v;
    });
}
// The reader can accept everything, since opcional has already turned null into an absent value.
Argumentos::R<std::optional<Json>> Argumentos::json_opcional(std::string_view chave) const {
    return converter_opcional<Json>(*this, chave, [](const Json& v) -> std::expected<Json, std::string> { return v; });
}
Argumentos::R<std::vector<std::string>> Argumentos::textos(std::string_view chave) const {
    return converter<std::vector<std::string>>(*this, chave, ler_textos);
}
Argumentos::R<std::optional<std::vector<std::string>>> Argumentos::textos_opcional(std::string_view chave) const {
    return converter_opcional<std::vector<std::string>>(*this, chave, ler_textos);
}

}  // namespace uvo::aplicacao
