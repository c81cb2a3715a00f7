#pragma once
// Textos de erro do sistema: a descrição do sistema seguida de " (os error N)".
#include <string>

namespace uvo {

std::string texto_do_erro(int numero);
// O mesmo para o errno atual.
std::string ultimo_erro();

}  // namespace uvo
