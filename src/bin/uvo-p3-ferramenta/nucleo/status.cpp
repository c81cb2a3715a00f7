#include "status.hpp"

#include <cfenv>
#include <cmath>
#include <cstdio>

namespace uvo::ferramenta {

std::string porcentagem_inteira(double p) {
    // nearbyint no modo padrão (ao mais próximo, empate para o par); o sinal de -0 fica.
    double r = std::nearbyint(p);
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", r);
    return buf;
}

std::string texto_do_status(const Json& status) {
    std::string nome;
    std::optional<double> porcentagem;
    if (status.is_object()) {
        if (auto m = status.find("model"); m != status.end() && m->is_object())
            if (auto d = m->find("display_name"); d != m->end() && d->is_string()) nome = d->get<std::string>();
        if (auto c = status.find("context_window"); c != status.end() && c->is_object())
            if (auto u = c->find("used_percentage"); u != c->end() && u->is_number()) porcentagem = u->get<double>();
    }
    std::string r = nome;
    if (porcentagem) r += " \xC2\xB7 contexto " + porcentagem_inteira(*porcentagem) + "%";
    return r;
}

}  // namespace uvo::ferramenta
