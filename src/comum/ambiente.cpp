/*
 * Reads environment variables through a function held by `Ambiente`: one source asks the process
 * on each lookup, the other searches a map it owns, and `texto` filters either one for valid
 * UTF-8.
 */
#include "comum/ambiente.hpp"

#include <cstdlib>

#include "comum/texto.hpp"

namespace uvo {

Ambiente Ambiente::do_processo() {
    return Ambiente([](std::string_view nome) -> std::optional<std::string> {
        // `getenv` needs a terminator, which a string_view doesn't promise.
        const char* v = std::getenv(std::string(nome).c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    });
}

Ambiente Ambiente::de_mapa(std::map<std::string, std::string, std::less<>> variaveis) {
    return Ambiente([m = std::move(variaveis)](std::string_view nome) -> std::optional<std::string> {
        auto it = m.find(nome);
        if (it == m.end()) return std::nullopt;
        return it->second;
    });
}

std::optional<std::string> Ambiente::texto(std::string_view nome) const {
    auto v = bytes(nome);
    if (!v || !utf8_valido(*v)) return std::nullopt;
    return v;
}

}  // namespace uvo
