// Datas do calendário e horas do relógio: números de dia desde 1970 e leitura de "H:M" e
// "AAAA-MM-DD". Nada aqui aloca.
#include <limits>

#include "agenda/agenda.hpp"
#include "comum/texto.hpp"

namespace uvo::agenda {

namespace {

bool digito(char c) { return c >= '0' && c <= '9'; }

// Campo sem sinal de `ler_hora`: um "+" opcional e só dígitos ASCII, até 4294967295.
std::optional<std::uint32_t> campo_sem_sinal(std::string_view s) {
    if (s.empty() || s == "+" || s == "-") return std::nullopt;
    if (s.front() == '+') s.remove_prefix(1);
    std::uint64_t n = 0;
    for (char c : s) {
        if (!digito(c)) return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(n);
}

// Mês e dia da data: dois bytes, um "+" opcional na frente.
std::optional<std::int64_t> dois_bytes(std::string_view s) {
    if (s.size() != 2) return std::nullopt;
    if (s[0] == '+') return digito(s[1]) ? std::optional<std::int64_t>(s[1] - '0') : std::nullopt;
    if (!digito(s[0]) || !digito(s[1])) return std::nullopt;
    return (s[0] - '0') * 10 + (s[1] - '0');
}

std::optional<std::int64_t> ano_da_data(std::string_view s) {
    std::size_t ini = 0;
    if (s.size() != 4) return std::nullopt;
    if (s[0] == '+') ini = 1;
    std::int64_t n = 0;
    for (std::size_t k = ini; k < 4; ++k) {
        if (!digito(s[k])) return std::nullopt;
        n = n * 10 + (s[k] - '0');
    }
    return n;
}

bool bissexto(std::int64_t ano) { return (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0; }

std::int64_t dias_do_mes(std::int64_t ano, std::int64_t mes) {
    switch (mes) {
        case 4: case 6: case 9: case 11: return 30;
        case 2: return bissexto(ano) ? 29 : 28;
        default: return 31;
    }
}

}  // namespace

std::int64_t dias_desde_1970(std::int64_t ano, std::int64_t mes, std::int64_t dia) {
    // Anos contados a partir de março: o dia 29 de fevereiro fica no fim do ano contado.
    const std::int64_t y = mes < 3 ? ano - 1 : ano;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = mes >= 3 ? mes - 3 : mes + 9;
    return dia + (153 * mp + 2) / 5 + era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 - 719469;
}

std::optional<HoraDoDia> ler_hora(std::string_view texto) {
    texto = aparar(texto);
    auto p = texto.find(':');
    if (p == std::string_view::npos) return std::nullopt;
    auto h = campo_sem_sinal(aparar(texto.substr(0, p)));
    if (!h) return std::nullopt;
    auto m = campo_sem_sinal(aparar(texto.substr(p + 1)));
    if (!m) return std::nullopt;
    if (*h > 23 || *m > 59) return std::nullopt;
    return HoraDoDia{*h, *m};
}

std::optional<std::int64_t> ler_data(std::string_view texto) {
    texto = aparar(texto);
    if (texto.find('-') != 4) return std::nullopt;
    if (texto.find('-', 5) != 7) return std::nullopt;
    if (texto.size() != 10) return std::nullopt;
    auto ano = ano_da_data(texto.substr(0, 4));
    if (!ano) return std::nullopt;
    auto mes = dois_bytes(texto.substr(5, 2));
    if (!mes || *mes < 1 || *mes > 12) return std::nullopt;
    auto dia = dois_bytes(texto.substr(8, 2));
    if (!dia || *dia < 1 || *dia > dias_do_mes(*ano, *mes)) return std::nullopt;
    return dias_desde_1970(*ano, *mes, *dia);
}

}  // namespace uvo::agenda
