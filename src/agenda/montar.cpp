// A rotina montada antes de criar ou mudar uma rotina: o Quando (do formulário ou de um texto de
// agenda escrito pelo agente), a conferência do horário e do prazo, a primeira execução e quantas
// o prazo deixa.
#include <limits>

#include <fmt/format.h>

#include "agenda/agenda.hpp"
#include "agenda/espacos.hpp"
#include "comum/escrita_json.hpp"
#include "comum/texto.hpp"

namespace uvo::agenda {

namespace {

// Copies everything up to each match, then the replacement, and resumes after the match, so
// replaced text is never searched again. `de` must not be empty: `i` would then stop advancing.
std::string trocar_tudo(std::string s, std::string_view de, std::string_view para) {
    std::string r;
    r.reserve(s.size());
    std::size_t i = 0;
    for (;;) {
        auto p = s.find(de, i);
        if (p == std::string::npos) break;
        r.append(s, i, p - i);
        r.append(para);
        i = p + de.size();
    }
    // The tail after the last match; with no match `i` is still 0 and the whole string is copied.
    r.append(s, i, std::string::npos);
    return r;
}

std::string nao_entendi(std::string_view texto) { return fmt::format("não entendi \"{}\": {}", texto, kUsoDoTexto); }
std::string intervalo_invalido(std::string_view texto) {
    return fmt::format("intervalo inválido em \"{}\": {}", texto, kUsoDoTexto);
}
std::string data_e_hora_invalidas(std::string_view texto) {
    return fmt::format("data e hora inválidas em \"{}\": {}", texto, kUsoDoTexto);
}

// `resto` is what follows "cada", already lower-cased and trimmed; `texto` is the user's original,
// used only in the messages.
std::expected<Quando, std::string> ler_cada(std::string_view resto, std::string_view texto) {
    std::size_t n = 0;
    while (n < resto.size() && resto[n] >= '0' && resto[n] <= '9') ++n;
    // A sign or a missing number ends here: "-5 min" and "min" both have no leading digit.
    if (n == 0) return std::unexpected(intervalo_invalido(texto));
    // Trimming lets "30min" and "30 min" give the same unit.
    const std::string_view unidade = aparar(resto.substr(n));
    std::uint64_t numero = 0;
    for (char c : resto.substr(0, n)) {
        numero = numero * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested at every digit, so `numero` is at most 32 bits wide before the next
        // multiplication and the 64-bit sum cannot wrap, however many digits arrive.
        if (numero > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(intervalo_invalido(texto));
    }
    // Zero gets through here; the minimum interval is enforced in `montar_rotina`, which also
    // covers the form.
    if (unidade == "m" || unidade == "min" || unidade == "mins" || unidade == "minuto" || unidade == "minutos")
        return Cada{static_cast<std::uint32_t>(numero)};
    if (unidade == "h" || unidade == "hora" || unidade == "horas") {
        // The hours fit 32 bits but the minutes may not: 71582788 hours give 4294967280 and pass,
        // while 71582789 give 4294967340 and are refused.
        if (numero * 60 > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(intervalo_invalido(texto));
        return Cada{static_cast<std::uint32_t>(numero * 60)};
    }
    return std::unexpected(intervalo_invalido(texto));
}

// Subtracting the offset turns local time into UTC: with -180, 10:00 becomes 600 + 180 = 780
// minutes, that is 13:00 UTC.
std::expected<Quando, std::string> ler_uma_vez(std::string_view resto, std::string_view texto,
                                               std::int32_t deslocamento_min) {
    // Só "t" (o "T" já virou minúscula) ou o espaço separam a data da hora.
    auto p = resto.find_first_of("t ");
    if (p == std::string_view::npos) return std::unexpected(data_e_hora_invalidas(texto));
    auto dia = ler_data(resto.substr(0, p));
    auto hora = ler_hora(resto.substr(p + 1));
    if (!dia || !hora) return std::unexpected(data_e_hora_invalidas(texto));
    // Data e hora locais viram UTC.
    const std::int64_t em = *dia * kMsPorDia +
                            (static_cast<std::int64_t>(hora->hora) * 60 + hora->minuto - deslocamento_min) * kMsPorMinuto;
    // Must come before the unsigned cast. 1970-01-01 01:00 with an offset of 120 gives -60
    // minutes, an instant before the epoch that would turn into a huge number.
    if (em < 0) return std::unexpected(fmt::format("data inválida em \"{}\"", texto));
    return UmaVez{static_cast<std::uint64_t>(em)};
}

}  // namespace

// Normalizes the text, splits off the first word and lets it choose the reader. The errors quote
// `texto` as it came, not the normalized copy.
std::expected<Quando, std::string> ler_quando_texto(std::string_view texto, std::int32_t deslocamento_min) {
    std::string t = minusculas(aparar(texto));
    // Only the lower-case accented letters are looked for, which is why lower-casing comes first.
    t = trocar_tudo(std::move(t), "\xC3\xA1", "a");  // á
    t = trocar_tudo(std::move(t), "\xC3\xBA", "u");  // ú
    // Joined before the split at the first space; otherwise the word would be just "uma" and "vez"
    // would land in the rest.
    t = trocar_tudo(std::move(t), "uma vez", "uma-vez");
    if (t.empty()) return std::unexpected(nao_entendi(texto));

    // A palavra vai até o primeiro espaço Unicode; o resto é aparado.
    std::string_view s = t;
    // Both are views into `t`, so `t` must not change from here on. Without a space the whole text
    // is the word and `resto` stays empty.
    std::string_view palavra = s, resto;
    std::size_t tamanho = 0;
    if (auto i = primeiro_espaco(s, tamanho); i != std::string_view::npos) {
        palavra = s.substr(0, i);
        // `tamanho` is the size in bytes of the space found, since a Unicode space may take more
        // than one.
        resto = aparar(s.substr(i + tamanho));
    }

    if (palavra == "diario" || palavra == "uteis") {
        auto h = ler_hora(resto);
        if (!h) return std::unexpected(fmt::format("hora inválida em \"{}\": {}", texto, kUsoDoTexto));
        if (palavra == "diario") return Diario{h->hora, h->minuto};
        return Uteis{h->hora, h->minuto};
    }
    if (palavra == "cada") return ler_cada(resto, texto);
    if (palavra == "uma-vez") return ler_uma_vez(resto, texto, deslocamento_min);
    return std::unexpected(nao_entendi(texto));
}

// Refusals come in a fixed order: schedule, then deadline, then whether a first run fits. Past the
// deadline checks a repeating routine has exactly one of `ate` and `vezes`.
std::expected<RotinaMontada, std::string> montar_rotina(const std::optional<Quando>& quando,
                                                        const std::optional<std::string>& quando_texto, Prazo prazo,
                                                        std::int32_t deslocamento_min, std::uint64_t agora) {
    // O Quando do formulário vale mais que o texto, que então nem é lido.
    Quando q;
    if (quando) {
        q = *quando;
    } else if (quando_texto) {
        auto lido = ler_quando_texto(*quando_texto, deslocamento_min);
        if (!lido) return std::unexpected(lido.error());
        q = *lido;
    } else {
        return std::unexpected(std::string("faltou dizer quando a rotina roda"));
    }

    // Needed because a form schedule never goes through `ler_hora`, and the next-run calculation
    // would accept 25:00 and roll it into the following day.
    auto hora_existe = [](std::uint32_t h, std::uint32_t m) { return h <= 23 && m <= 59; };
    if (auto* d = std::get_if<Diario>(&q); d && !hora_existe(d->hora, d->minuto))
        return std::unexpected(std::string("a hora da rotina não existe"));
    if (auto* u = std::get_if<Uteis>(&q); u && !hora_existe(u->hora, u->minuto))
        return std::unexpected(std::string("a hora da rotina não existe"));
    if (auto* c = std::get_if<Cada>(&q); c && c->minutos < kIntervaloMinimo)
        return std::unexpected(fmt::format("o intervalo mínimo de uma rotina é de {} minutos", kIntervaloMinimo));

    if (auto* u = std::get_if<UmaVez>(&q)) {
        // Um instante no milissegundo presente já passou.
        if (u->em <= agora) return std::unexpected(std::string("essa data e hora já passaram"));
        // A single run needs no deadline, so whatever came is dropped without being checked.
        prazo = Prazo{};
    } else {
        if (!prazo.ate && !prazo.vezes)
            return std::unexpected(std::string(
                "toda rotina tem prazo: diga até quando, com uma data (AAAA-MM-DD) ou um número de execuções"));
        // With a date also present, a zero count goes on to the next check, which refuses the
        // pair.
        if (!prazo.ate && *prazo.vezes == 0)
            return std::unexpected(std::string("o número de execuções tem de ser pelo menos 1"));
        if (prazo.ate && prazo.vezes)
            return std::unexpected(std::string("escolha um prazo só: a data ou o número de execuções"));
        // Read here only to validate it; the next-run functions receive the text and read it
        // again.
        if (prazo.ate && !ler_data(*prazo.ate))
            return std::unexpected(fmt::format("\"{}\" não é uma data: o prazo vai como AAAA-MM-DD", *prazo.ate));
    }

    // The search is strictly after `agora`. A daily 08:00 routine created at 09:00 with today as
    // its last day has no first run.
    auto primeira = proxima_execucao(q, prazo, 0, agora, deslocamento_min);
    if (!primeira)
        return std::unexpected(std::string("nenhuma execução cabe nesse prazo: a primeira já cairia depois dele"));
    // Zero runs done, so the count includes `primeira`: a deadline of 5 runs gives 5. It is empty
    // when the step-by-step count exceeds `kMaximoContado`. Both calls need `prazo` before it is
    // moved below.
    auto contagem = seguinte_e_restantes(q, prazo, 0, agora, deslocamento_min);
    return RotinaMontada{q, std::move(prazo), *primeira, contagem.restantes};
}

JsonOrdenado rotina_montada_em_json(const RotinaMontada& r) {
    return {{"quando", quando_em_json(r.quando)},
            {"prazo", prazo_em_json(r.prazo)},
            {"proxima", r.proxima},
            {"execucoes", r.execucoes}};
}

}  // namespace uvo::agenda
