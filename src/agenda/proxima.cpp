// Próxima execução de uma rotina e quantas ainda cabem no prazo. Tudo em milissegundos; o relógio
// local é o UTC mais o deslocamento que a página manda. As contas correm em 128 bits: instantes
// enormes (fora do que um i64 guarda) nunca estouram, só deixam de ter próxima execução.
#include <limits>

#include "agenda/agenda.hpp"

namespace uvo::agenda {

namespace {

using Grande = __int128;

Grande dividir_para_baixo(Grande a, Grande b) {
    Grande q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) --q;
    return q;
}

Grande resto_positivo(Grande a, Grande b) {
    Grande r = a % b;
    return r < 0 ? r + b : r;
}

// O prazo com a data já lida: a contagem chama a conta até 20.001 vezes com o mesmo prazo.
struct Limite {
    std::optional<std::uint32_t> vezes;
    bool tem_data = false;
    std::optional<std::int64_t> dia;  // vazio com `tem_data`: a data não se lê
};

Limite limite_do_prazo(const Prazo& p) {
    Limite l;
    l.vezes = p.vezes;
    if (p.ate) {
        l.tem_data = true;
        l.dia = ler_data(*p.ate);
    }
    return l;
}

// `feitas` em 64 bits: na contagem, feitas + passos não pode dar a volta nos 32.
std::optional<std::uint64_t> proxima(const Quando& quando, const Limite& limite, std::uint64_t feitas,
                                     std::uint64_t depois_de, std::int32_t deslocamento_min) {
    if (limite.vezes && feitas >= *limite.vezes) return std::nullopt;
    const Grande d = static_cast<Grande>(deslocamento_min) * kMsPorMinuto;
    const Grande f = static_cast<Grande>(depois_de) + d;
    Grande r = 0;

    auto no_dia = [&](std::uint32_t hora, std::uint32_t minuto, bool so_uteis) {
        // Hora e minuto como vieram: 25:00 cai no dia seguinte, sem conferir.
        const Grande t = (static_cast<Grande>(hora) * 60 + minuto) * kMsPorMinuto;
        Grande dia = dividir_para_baixo(f, kMsPorDia);
        if (dia * kMsPorDia + t <= f) ++dia;
        // Dia 0 (1970-01-01) foi quinta: resto 2 é sábado, 3 é domingo.
        if (so_uteis)
            while (resto_positivo(dia, 7) == 2 || resto_positivo(dia, 7) == 3) ++dia;
        return dia * kMsPorDia + t;
    };

    if (auto* q = std::get_if<Diario>(&quando)) {
        r = no_dia(q->hora, q->minuto, false);
    } else if (auto* q = std::get_if<Uteis>(&quando)) {
        r = no_dia(q->hora, q->minuto, true);
    } else if (auto* q = std::get_if<Cada>(&quando)) {
        const std::uint32_t m = q->minutos == 0 ? 1 : q->minutos;
        r = f + static_cast<Grande>(m) * kMsPorMinuto;
    } else {
        const auto& u = std::get<UmaVez>(quando);
        if (feitas != 0 || u.em <= depois_de) return std::nullopt;
        r = static_cast<Grande>(u.em) + d;
    }

    if (limite.tem_data) {
        if (!limite.dia) return std::nullopt;
        // O dia do prazo vale inteiro, no relógio local.
        if (r >= (static_cast<Grande>(*limite.dia) + 1) * kMsPorDia) return std::nullopt;
    }
    const Grande utc = r - d;
    if (utc < 0 || utc > static_cast<Grande>(std::numeric_limits<std::uint64_t>::max())) return std::nullopt;
    return static_cast<std::uint64_t>(utc);
}

}  // namespace

std::optional<std::uint64_t> proxima_execucao(const Quando& quando, const Prazo& prazo, std::uint32_t feitas,
                                              std::uint64_t depois_de, std::int32_t deslocamento_min) {
    return proxima(quando, limite_do_prazo(prazo), feitas, depois_de, deslocamento_min);
}

Seguinte seguinte_e_restantes(const Quando& quando, const Prazo& prazo, std::uint32_t feitas,
                              std::uint64_t depois_de, std::int32_t deslocamento_min) {
    Seguinte s;
    const Limite limite = limite_do_prazo(prazo);
    s.proxima = proxima(quando, limite, feitas, depois_de, deslocamento_min);
    if (prazo.vezes && !prazo.ate && !std::holds_alternative<UmaVez>(quando)) {
        s.restantes = feitas >= *prazo.vezes ? 0u : *prazo.vezes - feitas;
        return s;
    }
    // Conta passo a passo: cada passo pede a execução depois da anterior, com uma feita a mais.
    std::uint64_t b = depois_de;
    for (std::uint32_t i = 0;; ++i) {
        auto q = proxima(quando, limite, static_cast<std::uint64_t>(feitas) + i, b, deslocamento_min);
        if (!q) {
            s.restantes = i;
            break;
        }
        b = *q;
        if (i + 1 == kMaximoContado + 1) {
            s.restantes = std::nullopt;
            break;
        }
    }
    return s;
}

std::string escrever_seguinte(const Seguinte& s) {
    JsonOrdenado o = JsonOrdenado::object();
    o["proxima"] = s.proxima ? JsonOrdenado(*s.proxima) : JsonOrdenado(nullptr);
    o["restantes"] = s.restantes ? JsonOrdenado(*s.restantes) : JsonOrdenado(nullptr);
    return escrever_compacto(o);
}

}  // namespace uvo::agenda
