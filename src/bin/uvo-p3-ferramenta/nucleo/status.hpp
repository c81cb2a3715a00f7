#pragma once
// O texto da linha de status: "{nome} · contexto {p}%".
#include <string>

#include "comum/json.hpp"

namespace uvo::ferramenta {

// A porcentagem arredondada ao inteiro mais próximo, meio a meio para o par (42.5 → "42"), sem casas.
std::string porcentagem_inteira(double p);

// model.display_name (texto) e, quando context_window.used_percentage é número, " · contexto {p}%".
std::string texto_do_status(const Json& status);

}  // namespace uvo::ferramenta
