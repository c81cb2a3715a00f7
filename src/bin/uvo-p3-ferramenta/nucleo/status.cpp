#include "status.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace uvo::ferramenta {

std::string porcentagem_inteira(double p) {
    // Ao mais próximo, empate para o par, e o sinal de -0 fica (como o nearbyint no modo padrão e o
    // "%.0f"), à mão: a linha de status roda a cada atualização e assim não carrega a libm nem a
    // escrita de ponto flutuante do printf.
    const double a = std::fabs(p);
    if (!(a < 4503599627370496.0)) {  // 2^52 ou mais (já inteiro), ou não finito: o printf escreve
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.0f", p);
        return buf;
    }
    auto inteira = static_cast<std::uint64_t>(a);
    const double resto = a - static_cast<double>(inteira);  // exato abaixo de 2^52
    if (resto > 0.5 || (resto == 0.5 && (inteira & 1) != 0)) ++inteira;
    char buf[24];
    char* fim = buf;
    if (std::signbit(p)) *fim++ = '-';
    fim = std::to_chars(fim, buf + sizeof buf, inteira).ptr;
    return std::string(buf, fim);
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
