#pragma once
// Escritores struct→JSON: um std::optional sai como o valor ou null, sem um "ou_nulo" em cada
// arquivo. Os registros com ordem de chaves fixa definem `to_json(JsonOrdenado&, const T&)` com
// as chaves na ordem do formato; Json (chaves ordenadas) não os aceita.
#include <optional>

#include "comum/json.hpp"

namespace nlohmann {
template <class T>
struct adl_serializer<std::optional<T>> {
    template <class BasicJson>
    static void to_json(BasicJson& j, const std::optional<T>& v) {
        if (v)
            j = *v;
        else
            j = nullptr;
    }
};
}  // namespace nlohmann
