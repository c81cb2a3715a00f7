// A janela do cache de prompts: a última requisição da linha principal e a duração pedida.
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include "comum/escrita_json.hpp"
#include "comum/texto.hpp"
#include "lib/conversas/interno.hpp"

namespace uvo::conversas {

namespace {

// Finds, in the tail of a transcript, when the last main-line request was made and how long its
// cache was asked to last. cache_da_sessao turns exceptions into an empty result around
// tarefa_cache_da_sessao, which checks the path, reads the last 2 MiB and scans the lines
// backwards until it holds both values. The timestamp goes through ler_hora_iso, which cuts the
// text with partir, reads the pieces with ler_inteiro and ler_segundos, and builds milliseconds
// since 1970 with wrapping 64-bit arithmetic.
constexpr std::uint64_t kJanelaDoCache = 2ull << 20;

// Inteiro decimal com sinal opcional ("+" sempre; "-" só quando `negativo`), sem espaços.
std::optional<std::int64_t> ler_inteiro(std::string_view s, bool negativo) {
    bool menos = false;
    if (!s.empty() && (s.front() == '+' || (negativo && s.front() == '-'))) {
        menos = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        // The limit is the largest v for which v * 10 + 9 still fits in 64 bits, so the next step
        // cannot wrap whichever digit comes.
        if (v > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (menos) {
        // The negative side holds one value more: -9223372036854775808 passes, and the unsigned 0
        // - v negates it without signed overflow.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) return std::nullopt;
        return static_cast<std::int64_t>(0 - v);
    }
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

// Only `a` is lowered, so `b` must already be in lower case.
bool igual_sem_caixa(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// Número decimal de ponto flutuante: sinal, dígitos com ponto e fração, expoente; ou inf,
// infinity e nan em qualquer caixa.
std::optional<double> ler_segundos(std::string_view s) {
    bool menos = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        menos = s.front() == '-';
        s.remove_prefix(1);
    }
    if (igual_sem_caixa(s, "inf") || igual_sem_caixa(s, "infinity"))
        return menos ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (igual_sem_caixa(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
    std::size_t i = 0, digitos = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digitos;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digitos;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
    if (digitos == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
        if (exp == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    double v = 0;
    // from_chars refuses a leading plus, so the sign was taken off first and is put back at the
    // return.
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
        // Expoente grande demais ou pequeno demais: infinito ou zero, como o leitor padrão.
        const std::size_t e = s.find_first_of("eE");
        // Out of range leaves v unset, so the sign of the exponent decides: "1e400" becomes
        // infinity, "1e-400" becomes zero.
        const bool exp_negativo = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
        v = exp_negativo ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    return menos ? -v : v;
}

// Aritmética de 64 bits com volta (sem comportamento indefinido).
std::int64_t som(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t mul(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
std::int64_t dif(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t divisao_para_baixo(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // C++ division truncates towards zero; this moves it down when the signs differ and there is a
    // remainder, so -1 / 400 gives -1, not 0.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::vector<std::string_view> partir(std::string_view s, char sep) {
    std::vector<std::string_view> pedacos;
    std::size_t i = 0;
    while (true) {
        // Empty pieces are kept and there is at least one, so "a--b" gives "a", "" and "b". The
        // views point into the caller's text, which must outlive them.
        std::size_t q = s.find(sep, i);
        pedacos.push_back(s.substr(i, q == std::string_view::npos ? std::string_view::npos : q - i));
        if (q == std::string_view::npos) break;
        i = q + 1;
    }
    return pedacos;
}

std::optional<JanelaDeCache> tarefa_cache_da_sessao(std::string_view transcript) {
    auto canonico = conferir_transcript(transcript);
    if (!canonico) return std::nullopt;
    std::string texto;
    {
        auto arquivo = plataforma::ArquivoLido::abrir(*canonico);
        if (!arquivo) return std::nullopt;
        auto tamanho = arquivo->tamanho();
        if (!tamanho) return std::nullopt;
        std::uint64_t pos = *tamanho >= kJanelaDoCache ? *tamanho - kJanelaDoCache : 0;
        // Até o fim de agora, sem teto: um arquivo que cresceu é lido até o fim novo.
        std::string bytes;
        std::unique_ptr<char[]> bloco(new char[1 << 20]);
        while (true) {
            auto r = arquivo->ler_em(pos, bloco.get(), 1 << 20);
            if (!r) return std::nullopt;
            if (*r == 0) break;
            bytes.append(bloco.get(), *r);
            pos += *r;
        }
        texto = utf8_ok(bytes) ? std::move(bytes) : utf8_com_perdas(bytes);
    }
    const auto linhas = partir_linhas(texto);
    std::optional<std::uint64_t> desde;
    std::optional<std::uint32_t> ttl;
    LeitorDeLinha leitor;
    // Going backwards, the first usable match is the newest. The two values are sought separately
    // and may come from different lines.
    for (auto it = linhas.rbegin(); it != linhas.rend() && !(desde && ttl); ++it) {
        const std::string_view linha = *it;
        if (!desde && linha.find("\"api-request\"") != std::string_view::npos &&
            (linha.find("repl_main_thread") != std::string_view::npos ||
             linha.find("\"querySource\":\"sdk\"") != std::string_view::npos)) {
            // A line that does not parse, or whose timestamp ler_hora_iso refuses, leaves `desde`
            // empty, and the search goes on to older lines.
            if (auto v = leitor.ler(linha))
                if (auto ts = como_texto(membro(*v, "timestamp"))) desde = ler_hora_iso(*ts);
        }
        if (!ttl && linha.find("\"promptCacheRequested\"") != std::string_view::npos) {
            if (auto v = leitor.ler(linha)) {
                auto pedido = como_texto(membro(*v, "promptCacheRequested"));
                // A duration other than "1h" or "5m" is ignored and an older line may still supply
                // it; with none found, 300 seconds is used at the end.
                if (pedido && *pedido == "1h") ttl = 3600;
                else if (pedido && *pedido == "5m") ttl = 300;
            }
        }
    }
    if (!desde) return std::nullopt;
    return JanelaDeCache{*desde, ttl.value_or(300)};
}

}  // namespace

std::optional<std::uint64_t> ler_hora_iso(std::string_view texto) {
    while (!texto.empty() && texto.back() == 'Z') texto.remove_suffix(1);
    const std::size_t t = texto.find('T');
    if (t == std::string_view::npos) return std::nullopt;
    const auto data = partir(texto.substr(0, t), '-');
    // A zone offset is not supported: "12:00:00+03:00" leaves "00+03" as the seconds, which
    // ler_segundos refuses, so the result is empty rather than shifted.
    const auto hora = partir(texto.substr(t + 1), ':');
    if (data.size() < 3 || hora.size() < 3) return std::nullopt;
    auto ano = ler_inteiro(data[0], false);
    auto mes = ler_inteiro(data[1], false);
    auto dia = ler_inteiro(data[2], false);
    if (!ano || !mes || !dia) return std::nullopt;
    auto h = ler_inteiro(hora[0], true);
    auto m = ler_inteiro(hora[1], true);
    auto s = ler_segundos(hora[2]);
    if (!h || !m || !s) return std::nullopt;

    // Dias desde 1970-01-01 no calendário gregoriano proléptico, sem conferir as faixas.
    const bool cedo = *mes < 3;
    // The year is counted from March, which puts the leap day last: January 2024 becomes month 10
    // of 2023, and March 2024 month 0 of 2024.
    const std::int64_t y = cedo ? dif(*ano, 1) : *ano;
    const std::int64_t mm = cedo ? som(*mes, 9) : dif(*mes, 3);
    // Rounding down keeps yoe between 0 and 399 even for y = -1 (January of year 0): era is -1 and
    // yoe is 399.
    const std::int64_t era = divisao_para_baixo(y, 400);
    const std::int64_t yoe = dif(y, mul(400, era));
    std::int64_t dias = mul(146097, era);
    dias = som(dias, mul(365, yoe));
    dias = som(dias, yoe / 4);
    dias = dif(dias, yoe / 100);
    // Days before the month, counted from March: 0 for March, 155 / 5 = 31 for April, 308 / 5 = 61
    // for May.
    dias = som(dias, som(mul(153, mm), 2) / 5);
    dias = som(dias, *dia);
    // Moves the zero to 1970-01-01. For 2024-03-01, era 5 gives 730485, yoe 24 adds 8760 and 6,
    // and the day adds 1: 739252 - 719469 = 19783.
    dias = dif(dias, 719469);
    std::int64_t inteiros = mul(86400, dias);
    inteiros = som(inteiros, mul(3600, *h));
    inteiros = som(inteiros, mul(60, *m));
    const double ms = (static_cast<double>(inteiros) + *s) * 1000.0;
    // "nan" seconds and moments before 1970 end here, since the result is unsigned.
    if (std::isnan(ms) || ms < 0) return std::nullopt;
    const double arredondado = std::round(ms);
    // Converting a double of 2^64 or more to uint64_t is undefined, so such values, infinity
    // included, stop at the maximum.
    if (arredondado >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(arredondado);
}

std::optional<JanelaDeCache> cache_da_sessao(std::string_view transcript) {
    try {
        return tarefa_cache_da_sessao(transcript);
    } catch (...) {
        return std::nullopt;
    }
}

JsonOrdenado para_json(const JanelaDeCache& j) { return {{"desdeMs", j.desde_ms}, {"ttlS", j.ttl_s}}; }

}  // namespace uvo::conversas
