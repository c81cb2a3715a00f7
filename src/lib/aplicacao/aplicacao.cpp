#include "lib/aplicacao/aplicacao.hpp"

namespace uvo::aplicacao {

void Aplicacao::ligar_casca(plataforma::Casca& c) {
    casca = &c;
    emissor = &c;
    canal_de_saida = [&c](std::string_view ref) { return c.canal_de_saida(ref); };
}

std::expected<void, std::string> Aplicacao::iniciar_saida_quadros() {
    // Uma segunda trocaria a primeira, que nunca para, e a troca ficaria esperando por ela.
    if (saida_quadros.thread.ativa()) return std::unexpected(std::string("a saida-quadros já roda"));
    auto t = plataforma::ThreadComDono::iniciar("saida-quadros", 0, [s = saida] { abas::rodar_saida_quadros(s); });
    if (!t) return std::unexpected(t.error());
    saida_quadros.saida = saida;
    saida_quadros.thread = std::move(*t);
    return {};
}

}  // namespace uvo::aplicacao
