// A versão deste programa, sozinha num arquivo: cada executável liga a sua (a dos testes da
// atualização é a seguinte, com o resto igual).
#include "lib/aplicacao/aplicacao.hpp"

#ifndef UVO_VERSAO
#define UVO_VERSAO "0.0.0"
#endif

namespace uvo::aplicacao {

std::string versao_do_programa() { return UVO_VERSAO; }

}  // namespace uvo::aplicacao
