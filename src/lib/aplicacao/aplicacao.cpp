#include "lib/aplicacao/aplicacao.hpp"

namespace uvo::aplicacao {

void Aplicacao::ligar_casca(plataforma::Casca& c) {
    casca = &c;
    emissor = &c;
    canal_de_saida = [&c](std::string_view ref) { return c.canal_de_saida(ref); };
}

}  // namespace uvo::aplicacao
