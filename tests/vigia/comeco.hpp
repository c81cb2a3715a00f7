#pragma once
// O vigia de cada processo de teste (tests/vigia/comeco.cpp): tudo o que o teste inicia herda
// a marca, e o que ainda a tiver quando o teste acabar, de qualquer jeito, é morto.
#include <string>
#include <string_view>

namespace uvo::teste {

inline constexpr std::string_view kVariavelDoDono = "UVO_TESTE_DONO";

// "UVO_TESTE_DONO=<valor>" deste processo; vazio quando o vigia não começou.
const std::string& marca_do_vigia();

}  // namespace uvo::teste
