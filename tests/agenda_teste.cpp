// Contas da agenda: datas e horas, próxima execução e quantas restam, textos de agenda, a rotina
// montada com os seus textos de recusa e o cabeçalho do pedido de uma rotina.
#include <gtest/gtest.h>

#include <limits>

#include "agenda/agenda.hpp"

using namespace uvo;
using namespace uvo::agenda;

namespace {

// Instante UTC (ms) de uma data e hora do relógio de parede UTC.
std::uint64_t utc(std::int64_t ano, std::int64_t mes, std::int64_t dia, std::int64_t hora = 0, std::int64_t minuto = 0) {
    // Minutes since 1970 are scaled to milliseconds, so utc(2025, 1, 1, 12) is (20089 * 1440 +
    // 720) * 60000 = 1735732800000. The sum is signed until the final cast: a date before 1970
    // would turn into a huge unsigned value, so pass only instants from 1970 on.
    return static_cast<std::uint64_t>((dias_desde_1970(ano, mes, dia) * 1440 + hora * 60 + minuto) * kMsPorMinuto);
}

// Unsigned 64-bit like the instants it is added to and subtracted from, so products such as 20001
// * kMinuto stay in the same type.
constexpr std::uint64_t kMinuto = 60'000;

// A limit by count only; the date stays empty. A default Prazo{} has neither limit, and cases that
// need both build the struct directly.
Prazo vezes(std::uint32_t n) { return Prazo{std::nullopt, n}; }
// The string goes in unchecked, which lets the cases pass text that is no date, such as
// "2025-02-30" or "31/12/2030".
Prazo ate(std::string d) { return Prazo{std::move(d), std::nullopt}; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Datas e horas

TEST(Calendario, DiasDesde1970) {
    // The rows fix absolute values on both sides of 1970 and around the leap rules. Year 0 exists
    // and is a leap year: -1-12-31 is -719529, so 0-01-01 is -719528, and 31 + 29 + 1 days later
    // 0-03-01 is -719468 only if February had 29 days.
    struct {
        std::int64_t a, m, d, esperado;
    } casos[] = {
        {1970, 1, 1, 0},         {1969, 12, 31, -1},      {2000, 2, 29, 11016},   {2000, 3, 1, 11017},
        {2024, 2, 29, 19782},    {2025, 1, 1, 20089},     {1, 1, 1, -719162},     {0, 3, 1, -719468},
        {1972, 2, 29, 789},      {2100, 3, 1, 47541},     {-1, 12, 31, -719529},
    };
    for (const auto& c : casos) EXPECT_EQ(dias_desde_1970(c.a, c.m, c.d), c.esperado) << c.a << "-" << c.m << "-" << c.d;
    // Dias seguidos sempre somam um, atravessando meses, anos bissextos e séculos.
    for (std::int64_t ano : {1899, 1900, 1999, 2000, 2023, 2024, 2100}) {
        // Seeding with the day before January 1 makes the first comparison of each year true by
        // construction. The loop therefore proves that days are consecutive, while the table above
        // anchors them to real values.
        std::int64_t antes = dias_desde_1970(ano, 1, 1) - 1;
        for (std::int64_t mes = 1; mes <= 12; ++mes) {
            // The month length is worked out here, apart from the function under test, with the
            // Gregorian rule: 1900 and 2100 give February 28 days, 2000 and 2024 give it 29.
            std::int64_t dias = mes == 2 ? ((ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0 ? 29 : 28)
                                         : (mes == 4 || mes == 6 || mes == 9 || mes == 11 ? 30 : 31);
            for (std::int64_t d = 1; d <= dias; ++d) {
                std::int64_t n = dias_desde_1970(ano, mes, d);
                // ASSERT stops at the first gap, so a single wrong month does not flood the output
                // with later failures.
                ASSERT_EQ(n, antes + 1) << ano << "-" << mes << "-" << d;
                antes = n;
            }
        }
    }
}

TEST(Calendario, LerHora) {
    // Blanks around each number, one leading plus and extra zeros are accepted; a minus is refused
    // even before zero, and so is a blank between digits. 4294967296 is 2^32, which would pass as
    // hour 0 if the value were cut to 32 bits, so the range check has to survive long numbers.
    struct {
        const char* texto;
        std::optional<HoraDoDia> esperado;
    } casos[] = {
        {"9:05", HoraDoDia{9, 5}},
        {" 09 : 05 ", HoraDoDia{9, 5}},
        {"+9:+5", HoraDoDia{9, 5}},
        {"0000000009:5", HoraDoDia{9, 5}},
        {"23:59", HoraDoDia{23, 59}},
        {"0:0", HoraDoDia{0, 0}},
        {"\xE3\x80\x80" "7:30\xC2\xA0", HoraDoDia{7, 30}},  // espaço ideográfico e sem quebra em volta
        {"24:00", std::nullopt},
        {"23:60", std::nullopt},
        {"9", std::nullopt},
        {"9:", std::nullopt},
        {":30", std::nullopt},
        {"-1:00", std::nullopt},
        {"9:-0", std::nullopt},
        {"10:30:00", std::nullopt},
        {"9h30", std::nullopt},
        {"4294967296:00", std::nullopt},
        {"+:00", std::nullopt},
        {"++9:00", std::nullopt},
        {"9 :0 0", std::nullopt},
        {"\xD9\xA9:00", std::nullopt},  // dígito árabe-índico
        {"", std::nullopt},
    };
    for (const auto& c : casos) EXPECT_EQ(ler_hora(c.texto), c.esperado) << "«" << c.texto << "»";
}

TEST(Calendario, LerData) {
    // Each part has a fixed width of 4, 2 and 2 characters, and a plus counts towards it: "+1" is
    // a valid month while "1" is not, and "+999" is the year 999. After the shape, the day must
    // exist in that month, so 2023-02-29 and 2100-02-29 are refused.
    struct {
        const char* texto;
        // The expected value is the day number counted from 1970, on the same scale as
        // dias_desde_1970; an empty optional means the text was refused.
        std::optional<std::int64_t> esperado;
    } casos[] = {
        {"2024-02-29", 19782},
        {" 2025-01-01 ", 20089},
        {"2025-+1-+5", dias_desde_1970(2025, 1, 5)},
        {"+999-01-01", -354650},
        {"2000-02-29", 11016},
        {"2025-12-31", dias_desde_1970(2025, 12, 31)},
        {"2023-02-29", std::nullopt},
        {"2100-02-29", std::nullopt},
        {"2025-00-10", std::nullopt},
        {"2025-13-01", std::nullopt},
        {"2025-04-31", std::nullopt},
        {"2025-01-00", std::nullopt},
        {"2025-1-01", std::nullopt},
        {"2025-01-1", std::nullopt},
        {"25-01-01", std::nullopt},
        {"2025/01/01", std::nullopt},
        {"2025-01-01T10:00", std::nullopt},
        {"", std::nullopt},
        {"2025-01-+0", std::nullopt},
        {"-025-01-01", std::nullopt},
        {"+-99-01-01", std::nullopt},
        {"2025-0a-01", std::nullopt},
    };
    for (const auto& c : casos) EXPECT_EQ(ler_data(c.texto), c.esperado) << "«" << c.texto << "»";
}

// ---------------------------------------------------------------------------------------------
// Próxima execução

TEST(ProximaExecucao, CasosDoCalendario) {
    // Daily and weekday rules are solved on the local clock and converted back to UTC. With offset
    // 600, Friday 14:00 UTC is already Saturday 00:00 locally, so the next weekday run is Monday
    // 09:00 local, which is Sunday 23:00 UTC.
    struct Caso {
        const char* nome;
        // Hours are not validated at this level: 25:00 counts from the start of a local day and
        // lands at 01:00 on the next one. The search begins on the local day of depois_de, so from
        // January 1 at 00:30 the answer is January 2 at 01:00.
        Quando quando;
        // A deadline date includes its whole local day. With offset -180, a 22:00 run on January 2
        // happens at 01:00 UTC on January 3 and still fits a deadline of 2025-01-02. A date that
        // does not exist yields no run at all.
        Prazo prazo;
        // Runs already made. It may exceed the limit, as in 5 of 3, and that must read as
        // exhausted; for a one-time schedule a single run made is enough to end it, even with no
        // limit set.
        std::uint32_t feitas;
        // An exclusive lower bound: a run that falls exactly on this instant is skipped. That lets
        // a caller pass the time of the last run and get the following one.
        std::uint64_t depois_de;
        // Minutes to add to UTC to get local time, so -180 puts 09:00 local at 12:00 UTC. Interval
        // and one-time schedules ignore it, since they work on absolute instants.
        std::int32_t deslocamento;
        std::optional<std::uint64_t> proxima;
    } casos[] = {
        {"execução exatamente em depoisDe não conta", Diario{9, 0}, vezes(5), 0, utc(2025, 1, 1, 12), -180,
         utc(2025, 1, 2, 12)},
        {"úteis: sexta depois da hora vai a segunda", Uteis{9, 0}, vezes(5), 0, utc(2025, 1, 3, 10), 0,
         utc(2025, 1, 6, 9)},
        {"úteis: sábado cedo vai a segunda", Uteis{9, 0}, vezes(5), 0, utc(2025, 1, 4, 5), 0, utc(2025, 1, 6, 9)},
        {"úteis: sexta antes da hora fica na sexta", Uteis{9, 0}, vezes(5), 0, utc(2025, 1, 3, 8), 0,
         utc(2025, 1, 3, 9)},
        {"úteis com UTC+10: sábado local já é sábado, mesmo sexta em UTC", Uteis{9, 0}, vezes(5), 0,
         utc(2025, 1, 3, 14), 600, utc(2025, 1, 5, 23)},
        {"úteis com UTC-5: domingo à noite local, segunda em UTC", Uteis{9, 0}, vezes(5), 0, utc(2025, 1, 6, 3), -300,
         utc(2025, 1, 6, 14)},
        {"virada do ano no relógio local", Diario{23, 30}, vezes(5), 0, utc(2024, 12, 31, 22), 60,
         utc(2024, 12, 31, 22, 30)},
        {"depois da virada, dia seguinte", Diario{23, 30}, vezes(5), 0, utc(2024, 12, 31, 22, 30), 60,
         utc(2025, 1, 1, 22, 30)},
        {"29 de fevereiro", Diario{9, 0}, vezes(5), 0, utc(2024, 2, 28, 10), 0, utc(2024, 2, 29, 9)},
        {"fim de mês de 30 dias", Diario{0, 15}, vezes(5), 0, utc(2025, 4, 30, 1), 0, utc(2025, 5, 1, 0, 15)},
        {"deslocamento que muda o dia local", Diario{1, 0}, vezes(5), 0, utc(2025, 6, 10, 23), 180,
         utc(2025, 6, 11, 22)},
        {"hora 25 cai no dia seguinte, sem conferir", Diario{25, 0}, vezes(5), 0, utc(2025, 1, 1, 0, 30), 0,
         utc(2025, 1, 2, 1)},
        {"cada 30", Cada{30}, vezes(5), 0, 1'000'000, 0, 1'000'000 + 1'800'000},
        {"cada 0 vale 1 minuto", Cada{0}, vezes(5), 0, 1'000'000, 0, 1'000'000 + kMinuto},
        {"cada não depende do deslocamento", Cada{10}, vezes(5), 0, 5'000'000, -720, 5'000'000 + 10 * kMinuto},
        {"uma vez, antes", UmaVez{utc(2030, 1, 1)}, Prazo{}, 0, utc(2030, 1, 1) - 1, 0, utc(2030, 1, 1)},
        {"uma vez, no instante", UmaVez{utc(2030, 1, 1)}, Prazo{}, 0, utc(2030, 1, 1), 0, std::nullopt},
        {"uma vez já feita", UmaVez{utc(2030, 1, 1)}, Prazo{}, 1, utc(2020, 1, 1), 0, std::nullopt},
        {"uma vez com deslocamento continua no mesmo instante", UmaVez{utc(2030, 1, 1)}, Prazo{}, 0, 0, 540,
         utc(2030, 1, 1)},
        {"prazo: no dia do prazo", Diario{9, 0}, ate("2025-01-02"), 0, utc(2025, 1, 2, 8), 0, utc(2025, 1, 2, 9)},
        {"prazo: a próxima cairia depois", Diario{9, 0}, ate("2025-01-02"), 0, utc(2025, 1, 2, 9), 0, std::nullopt},
        {"prazo local: 22h local do último dia", Diario{22, 0}, ate("2025-01-02"), 0, utc(2025, 1, 2, 20), -180,
         utc(2025, 1, 3, 1)},
        {"prazo que não é data", Diario{9, 0}, ate("2025-02-30"), 0, utc(2025, 1, 1), 0, std::nullopt},
        {"vezes esgotadas", Diario{9, 0}, vezes(3), 5, utc(2025, 1, 1), 0, std::nullopt},
        {"vezes zero", Diario{9, 0}, vezes(0), 0, utc(2025, 1, 1), 0, std::nullopt},
        {"vezes esgotadas vale também para uma vez", UmaVez{utc(2030, 1, 1)}, vezes(0), 0, 0, 0, std::nullopt},
    };
    for (const auto& c : casos)
        EXPECT_EQ(proxima_execucao(c.quando, c.prazo, c.feitas, c.depois_de, c.deslocamento), c.proxima) << c.nome;
}

TEST(ProximaExecucao, SeguinteERestantes) {
    // The remaining count includes the run returned as next. From January 1 at 10:00 with a
    // deadline of January 5, the 09:00 runs on days 2, 3, 4 and 5 give 4.
    struct Caso {
        const char* nome;
        Quando quando;
        // When date and count are both set, the tighter one wins: 3 allowed minus 1 made leaves 2,
        // although nine daily runs would fit by January 10. A one-time schedule never has more
        // than 1 left, even with a count of 4.
        Prazo prazo;
        std::uint32_t feitas;
        std::uint64_t depois_de;
        std::int32_t deslocamento;
        // With no next run the count is 0, not empty. An empty count has another meaning,
        // exercised by the ceiling test below.
        Seguinte esperado;
    } casos[] = {
        {"vezes sem data: sem passos", Diario{9, 0}, vezes(10), 3, utc(2025, 1, 1), 0, {utc(2025, 1, 1, 9), 7}},
        {"vezes esgotadas", Diario{9, 0}, vezes(3), 5, utc(2025, 1, 1), 0, {std::nullopt, 0}},
        {"vezes zero", Diario{9, 0}, vezes(0), 0, utc(2025, 1, 1), 0, {std::nullopt, 0}},
        {"data: conta até o último dia", Diario{9, 0}, ate("2025-01-05"), 0, utc(2025, 1, 1, 10), 0,
         {utc(2025, 1, 2, 9), 4}},
        {"data que não é data", Diario{9, 0}, ate("2025-02-30"), 0, utc(2025, 1, 1), 0, {std::nullopt, 0}},
        {"úteis até a outra sexta", Uteis{9, 0}, ate("2025-01-10"), 0, utc(2025, 1, 3, 10), 0,
         {utc(2025, 1, 6, 9), 5}},
        {"uma vez adiante", UmaVez{utc(2030, 1, 1)}, Prazo{}, 0, utc(2029, 1, 1), 0, {utc(2030, 1, 1), 1}},
        {"uma vez no instante", UmaVez{utc(2030, 1, 1)}, Prazo{}, 0, utc(2030, 1, 1), 0, {std::nullopt, 0}},
        {"uma vez feita", UmaVez{utc(2030, 1, 1)}, Prazo{}, 1, utc(2029, 1, 1), 0, {std::nullopt, 0}},
        {"uma vez com vezes conta por passos", UmaVez{utc(2030, 1, 1)}, vezes(4), 0, 0, 0, {utc(2030, 1, 1), 1}},
        {"uma vez depois do prazo", UmaVez{utc(2030, 1, 2, 12)}, ate("2030-01-01"), 0, 0, 0, {std::nullopt, 0}},
        {"data e vezes juntas: as duas contam", Diario{9, 0}, Prazo{"2025-01-10", 3}, 1, utc(2025, 1, 1, 10), 0,
         {utc(2025, 1, 2, 9), 2}},
    };
    for (const auto& c : casos)
        EXPECT_EQ(seguinte_e_restantes(c.quando, c.prazo, c.feitas, c.depois_de, c.deslocamento), c.esperado) << c.nome;
}

TEST(ProximaExecucao, ContagemParaEm20000) {
    // Midnight of January 15 is the first instant outside a deadline of January 14, so the last
    // run of a one-minute schedule is at fim minus one minute.
    const std::uint64_t fim = utc(2025, 1, 15);
    // Starting 20001 minutes before the end, the runs go from fim - 20000 to fim - 1 minutes,
    // exactly 20000 of them, the largest number still reported.
    auto s = seguinte_e_restantes(Cada{1}, ate("2025-01-14"), 0, fim - 20001 * kMinuto, 0);
    EXPECT_EQ(s.restantes, std::optional<std::uint32_t>(20000));
    EXPECT_EQ(s.proxima, fim - 20000 * kMinuto);
    // One minute earlier there are 20001 runs. The count becomes unknown, but the next run must
    // still be returned, because reaching the ceiling does not mean the schedule has ended.
    s = seguinte_e_restantes(Cada{1}, ate("2025-01-14"), 0, fim - 20002 * kMinuto, 0);
    EXPECT_EQ(s.restantes, std::nullopt);
    EXPECT_EQ(s.proxima, fim - 20001 * kMinuto);
    // Prazo de uma data sem fim à vista: a contagem para no teto em vez de rodar anos.
    s = seguinte_e_restantes(Cada{5}, ate("9999-12-31"), 0, utc(2025, 1, 1), 0);
    EXPECT_EQ(s.restantes, std::nullopt);
}

TEST(ProximaExecucao, InstantesEnormesNaoEstouram) {
    const auto maximo = std::numeric_limits<std::uint64_t>::max();
    // Adding five minutes to the largest 64-bit value would wrap to an instant near 1970. The
    // expected result is no next run, never a small number.
    EXPECT_EQ(proxima_execucao(Cada{5}, Prazo{}, 0, maximo, 0), std::nullopt);
    EXPECT_EQ(proxima_execucao(Diario{9, 0}, Prazo{}, 0, maximo - 1, 0), std::nullopt);
    // Here the interval itself is huge, about 2.6 * 10^14 ms, while only 1000 ms remain before the
    // maximum, so the addition has to be checked and not just the starting instant.
    EXPECT_EQ(proxima_execucao(Cada{std::numeric_limits<std::uint32_t>::max()}, Prazo{}, 0, maximo - 1000, 0), std::nullopt);
    // Além do que um i64 guarda, mas ainda dentro do u64: a conta sai certa.
    EXPECT_EQ(proxima_execucao(Cada{5}, Prazo{}, 0, maximo / 2 + 1000, 0), maximo / 2 + 1000 + 5 * kMinuto);
    // The instant must come back untouched even when both it and the offset are at their maximum;
    // shifting it to local time must not spoil the result.
    EXPECT_EQ(proxima_execucao(UmaVez{maximo}, Prazo{}, 0, 0, std::numeric_limits<std::int32_t>::max()), maximo);
    // Deslocamento de −2^31 minutos: o dia local fica milênios antes de 1970, e a meia-noite
    // local seguinte, de volta em UTC, cai no primeiro dia de 1970.
    auto longe = proxima_execucao(Diario{0, 0}, Prazo{}, 0, 0, std::numeric_limits<std::int32_t>::min());
    // ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(longe);
    // 2^31 minutes are 1491308 whole days plus 128 minutes, so the next local midnight falls 128
    // minutes after the start of 1970 in UTC. The check only requires it to be within the first
    // day.
    EXPECT_LE(*longe, static_cast<std::uint64_t>(kMsPorDia));
    // One run allowed against 4294967295 made: a plain 32-bit subtraction would wrap to 2 runs
    // left, so exhaustion has to be tested before subtracting.
    auto s = seguinte_e_restantes(Cada{5}, Prazo{std::nullopt, 1}, std::numeric_limits<std::uint32_t>::max(), maximo, 0);
    EXPECT_EQ(s, (Seguinte{std::nullopt, 0}));
    // Contagem por passos com feitas perto do teto de 32 bits não dá a volta.
    s = seguinte_e_restantes(Diario{9, 0}, Prazo{"2025-01-10", std::numeric_limits<std::uint32_t>::max()},
                             std::numeric_limits<std::uint32_t>::max() - 2, utc(2025, 1, 1), 0);
    // The date leaves room for ten runs, January 1 to 10, but only two remain under the count, so
    // the count decides.
    EXPECT_EQ(s, (Seguinte{utc(2025, 1, 1, 9), 2}));
}

TEST(ProximaExecucao, EscreverSeguinte) {
    // Pins the exact text, key order included. An empty optional is written as null and zero stays
    // 0, which keeps "none left" apart from "not counted". 1735722000000 is 2025-01-01 09:00 UTC.
    EXPECT_EQ(escrever_seguinte(Seguinte{1735722000000, 4}), R"({"proxima":1735722000000,"restantes":4})");
    EXPECT_EQ(escrever_seguinte(Seguinte{std::nullopt, 0}), R"({"proxima":null,"restantes":0})");
    EXPECT_EQ(escrever_seguinte(Seguinte{5, std::nullopt}), R"({"proxima":5,"restantes":null})");
}

// ---------------------------------------------------------------------------------------------
// Textos de agenda

TEST(TextoDeAgenda, Aceitos) {
    // Hours become minutes, and the product must fit in 32 bits: 71582788 * 60 = 4294967280 is the
    // last that does. Keywords match without regard to case or accent. "cada 0h" is accepted here,
    // since the five-minute minimum belongs to montar_rotina.
    struct {
        const char* texto;
        // Only one-time texts use it: the local time minus the offset gives UTC, so 10:00 at -180
        // is 13:00 UTC, and 01:00 at 120 is 23:00 of the previous day.
        std::int32_t deslocamento;
        Quando esperado;
    } casos[] = {
        {"cada 2h", 0, Cada{120}},
        {"Cada 90 Minutos", 0, Cada{90}},
        {"cada 30 m", 0, Cada{30}},
        {"cada 0005m", 0, Cada{5}},
        {"cada 71582788h", 0, Cada{4294967280u}},
        {"cada 4294967295m", 0, Cada{4294967295u}},
        {"cada 1 hora", 0, Cada{60}},
        {"cada 3 horas", 0, Cada{180}},
        {"cada 10min", 0, Cada{10}},
        {"cada 10 mins", 0, Cada{10}},
        {"cada 1 minuto", 0, Cada{1}},
        {"cada 4m", 0, Cada{4}},
        {"cada 0h", 0, Cada{0}},
        {"  cada\t2h  ", 0, Cada{120}},
        {"cada\xE2\x80\x83" "15m", 0, Cada{15}},  // EM SPACE separa a palavra
        {"Diário 9:00", 0, Diario{9, 0}},
        {"ÚTEIS 18:30", 0, Uteis{18, 30}},
        {"diario 07:05", 0, Diario{7, 5}},
        {"uteis   8:00", 0, Uteis{8, 0}},
        {"uma vez 2030-01-01 10:00", 0, UmaVez{utc(2030, 1, 1, 10)}},
        {"Uma Vez 2030-01-01T10:00", 0, UmaVez{utc(2030, 1, 1, 10)}},
        {"uma-vez 2030-01-01t10:00", 0, UmaVez{utc(2030, 1, 1, 10)}},
        {"uma-vez 2030-01-01T10:00", -180, UmaVez{utc(2030, 1, 1, 13)}},
        {"uma-vez 2030-01-01T01:00", 120, UmaVez{utc(2029, 12, 31, 23)}},
        {"uma-vez 1970-01-01T00:00", -180, UmaVez{10'800'000}},
        {"uma-vez 1970-01-01T00:00", 0, UmaVez{0}},
    };
    for (const auto& c : casos) {
        auto q = ler_quando_texto(c.texto, c.deslocamento);
        // ASSERT keeps the next line from dereferencing a failed result, and the message shows the
        // refusal that was returned.
        ASSERT_TRUE(q) << "«" << c.texto << "»: " << q.error();
        EXPECT_EQ(*q, c.esperado) << "«" << c.texto << "»";
    }
}

TEST(TextoDeAgenda, Recusados) {
    const std::string uso(kUsoDoTexto);
    // size() counts bytes, so accented letters weigh more than one. Rewording the usage text makes
    // this fail even though the messages below are built from the same constant.
    EXPECT_EQ(uso.size(), 86u);
    // The first word picks the message: once "cada", "diario" or "uma-vez" is recognised, the
    // refusal names the part that failed; otherwise the text was not understood. The quoted text
    // is the input as typed, outer blanks and tabs included. A well-formed date before 1970 gets
    // its own message, without the usage hint.
    struct {
        const char* texto;
        std::string esperado;
    } casos[] = {
        {"cada 30", "intervalo inválido em \"cada 30\": " + uso},
        {"cada m", "intervalo inválido em \"cada m\": " + uso},
        {"cada 2 hs", "intervalo inválido em \"cada 2 hs\": " + uso},
        {"cada 71582789h", "intervalo inválido em \"cada 71582789h\": " + uso},
        {"cada 4294967296m", "intervalo inválido em \"cada 4294967296m\": " + uso},
        {"cada", "intervalo inválido em \"cada\": " + uso},
        {"cada -5m", "intervalo inválido em \"cada -5m\": " + uso},
        {"cada30m", "não entendi \"cada30m\": " + uso},
        {"Diário", "hora inválida em \"Diário\": " + uso},
        {"diario 24:00", "hora inválida em \"diario 24:00\": " + uso},
        {" diario 9:00 hoje", "hora inválida em \" diario 9:00 hoje\": " + uso},
        {"uma  vez 2030-01-01 10:00", "não entendi \"uma  vez 2030-01-01 10:00\": " + uso},
        {"uma-vez 2030-01-01", "data e hora inválidas em \"uma-vez 2030-01-01\": " + uso},
        {"uma-vez 2030-01-01\t10:00", "data e hora inválidas em \"uma-vez 2030-01-01\t10:00\": " + uso},
        {"uma-vez 2030-02-30T10:00", "data e hora inválidas em \"uma-vez 2030-02-30T10:00\": " + uso},
        {"uma-vez 2030-01-01T25:00", "data e hora inválidas em \"uma-vez 2030-01-01T25:00\": " + uso},
        {"uma-vez 1969-12-31T23:59", "data inválida em \"uma-vez 1969-12-31T23:59\""},
        {"", "não entendi \"\": " + uso},
        {"   ", "não entendi \"   \": " + uso},
        {"semanal 9:00", "não entendi \"semanal 9:00\": " + uso},
        {"todo dia 9:00", "não entendi \"todo dia 9:00\": " + uso},
    };
    for (const auto& c : casos) {
        auto q = ler_quando_texto(c.texto, 0);
        // The error can only be read from a failed result, so an accepted text has to stop the
        // test here.
        ASSERT_FALSE(q) << "«" << c.texto << "»";
        EXPECT_EQ(q.error(), c.esperado);
    }
    // Antes de 1970 em UTC por causa do deslocamento: também data inválida.
    EXPECT_EQ(ler_quando_texto("uma-vez 1970-01-01T00:30", 60).error(),
              "data inválida em \"uma-vez 1970-01-01T00:30\"");
}

// ---------------------------------------------------------------------------------------------
// Rotina montada

TEST(MontarRotina, Recusas) {
    const std::uint64_t agora = utc(2025, 3, 10, 11);  // 08:00 no UTC-3
    const std::int32_t br = -180;
    // Several rows break more than one rule to fix the order of the checks: the interval is judged
    // before the missing deadline, and having two deadlines before a count of zero. With several
    // mistakes a person sees only the first, so reordering the checks changes the messages.
    struct Caso {
        const char* nome;
        // A one-time run must be strictly later than now. Midnight of 1970 at UTC-3 is 10800000
        // ms, a valid instant, so it is refused as past and not as an invalid date.
        std::optional<Quando> quando;
        std::optional<std::string> texto;
        // A valid deadline can still leave no room: at 08:00 local, a 07:00 daily run is next due
        // tomorrow, after a deadline of today.
        Prazo prazo;
        std::string esperado;
    } casos[] = {
        {"nada de quando", std::nullopt, std::nullopt, vezes(3), "faltou dizer quando a rotina roda"},
        {"texto ruim", std::nullopt, "semanal", vezes(3), "não entendi \"semanal\": " + std::string(kUsoDoTexto)},
        {"hora 24", Diario{24, 0}, std::nullopt, vezes(3), "a hora da rotina não existe"},
        {"minuto 60", Uteis{9, 60}, std::nullopt, vezes(3), "a hora da rotina não existe"},
        {"cada 4m", std::nullopt, "cada 4m", vezes(3), "o intervalo mínimo de uma rotina é de 5 minutos"},
        {"cada 0h", std::nullopt, "cada 0h", vezes(3), "o intervalo mínimo de uma rotina é de 5 minutos"},
        {"intervalo vem antes do prazo", Cada{4}, std::nullopt, Prazo{}, "o intervalo mínimo de uma rotina é de 5 minutos"},
        {"uma vez agora", UmaVez{agora}, std::nullopt, Prazo{}, "essa data e hora já passaram"},
        {"uma vez de 1970 no UTC-3", std::nullopt, "uma-vez 1970-01-01T00:00", Prazo{}, "essa data e hora já passaram"},
        {"sem prazo", Diario{9, 0}, std::nullopt, Prazo{}, "toda rotina tem prazo: diga até quando, com uma data (AAAA-MM-DD) ou um número de execuções"},
        {"zero vezes", Cada{30}, std::nullopt, vezes(0), "o número de execuções tem de ser pelo menos 1"},
        {"os dois prazos", Diario{9, 0}, std::nullopt, Prazo{"2025-12-31", 3}, "escolha um prazo só: a data ou o número de execuções"},
        {"os dois prazos, vezes 0", Diario{9, 0}, std::nullopt, Prazo{"2025-12-31", 0}, "escolha um prazo só: a data ou o número de execuções"},
        {"data ruim", Diario{9, 0}, std::nullopt, ate("31/12/2030"), "\"31/12/2030\" não é uma data: o prazo vai como AAAA-MM-DD"},
        {"data vazia", Diario{9, 0}, std::nullopt, ate(""), "\"\" não é uma data: o prazo vai como AAAA-MM-DD"},
        {"prazo de hoje já passado", Diario{7, 0}, std::nullopt, ate("2025-03-10"), "nenhuma execução cabe nesse prazo: a primeira já cairia depois dele"},
        {"prazo de ontem", Cada{5}, std::nullopt, ate("2025-03-09"), "nenhuma execução cabe nesse prazo: a primeira já cairia depois dele"},
    };
    for (const auto& c : casos) {
        // Every case shares the same clock and offset, passed in as arguments, so the results do
        // not depend on when or where the test runs.
        auto r = montar_rotina(c.quando, c.texto, c.prazo, br, agora);
        ASSERT_FALSE(r) << c.nome;
        EXPECT_EQ(r.error(), c.esperado) << c.nome;
    }
}

TEST(MontarRotina, Aceitas) {
    const std::uint64_t agora = utc(2025, 3, 10, 11);  // segunda, 08:00 no UTC-3
    const std::int32_t br = -180;
    // A schedule given directly wins, and the text is then not even parsed, so unreadable text
    // does no harm. For a one-time run the deadline is discarded without being checked:
    // Prazo{"xx", 0} comes back empty.
    struct Caso {
        const char* nome;
        std::optional<Quando> quando;
        std::optional<std::string> texto;
        Prazo prazo;
        // The last two values are the next run and how many remain. At 08:00 on March 10 with a
        // deadline of April 9, a 09:00 run still fits today: 22 days in March plus 9 in April make
        // 31, while a 07:00 run gets 30. Every five minutes for 70 days is over 20160 runs, beyond
        // the 20000 ceiling, so the count is empty.
        RotinaMontada esperado;
    } casos[] = {
        {"cada 5m", std::nullopt, "cada 5m", vezes(3), {Cada{5}, vezes(3), agora + 5 * kMinuto, 3}},
        {"diário às 9 com prazo hoje", Diario{9, 0}, std::nullopt, ate("2025-03-10"),
         {Diario{9, 0}, ate("2025-03-10"), utc(2025, 3, 10, 12), 1}},
        {"diário por 30 dias, hoje ainda cabe", Diario{9, 0}, std::nullopt, ate("2025-04-09"),
         {Diario{9, 0}, ate("2025-04-09"), utc(2025, 3, 10, 12), 31}},
        {"diário por 30 dias, hoje já passou", Diario{7, 0}, std::nullopt, ate("2025-04-09"),
         {Diario{7, 0}, ate("2025-04-09"), utc(2025, 3, 11, 10), 30}},
        {"cada 5 com prazo de 70 dias passa do teto", Cada{5}, std::nullopt, ate("2025-05-19"),
         {Cada{5}, ate("2025-05-19"), agora + 5 * kMinuto, std::nullopt}},
        {"uma vez perde o prazo, mesmo ruim", UmaVez{agora + 1}, std::nullopt, Prazo{"xx", 0},
         {UmaVez{agora + 1}, Prazo{}, agora + 1, 1}},
        {"quando dado ignora o texto", Cada{60}, "isso não é agenda", vezes(2), {Cada{60}, vezes(2), agora + 60 * kMinuto, 2}},
        {"texto de úteis numa segunda", std::nullopt, "uteis 9:00", vezes(1), {Uteis{9, 0}, vezes(1), utc(2025, 3, 10, 12), 1}},
        {"uma vez em texto local", std::nullopt, "uma vez 2025-03-10 08:01", Prazo{},
         {UmaVez{agora + kMinuto}, Prazo{}, agora + kMinuto, 1}},
    };
    for (const auto& c : casos) {
        auto r = montar_rotina(c.quando, c.texto, c.prazo, br, agora);
        // Streaming the error shows why a schedule was refused, and stopping here protects the
        // dereference that follows.
        ASSERT_TRUE(r) << c.nome << ": " << r.error();
        EXPECT_EQ(*r, c.esperado) << c.nome;
    }
}

TEST(MontarRotina, EmJson) {
    RotinaMontada r{Diario{9, 0}, ate("2025-04-09"), 1741608000000, 31};
    // The comparison is on compact text, so key names, their order and the explicit nulls are all
    // part of the contract. The remaining count leaves under the name "execucoes".
    EXPECT_EQ(escrever_compacto(rotina_montada_em_json(r)),
              R"({"quando":{"tipo":"diario","hora":9,"minuto":0},"prazo":{"ate":"2025-04-09","vezes":null},)"
              R"("proxima":1741608000000,"execucoes":31})");
    // A one-time schedule carries "em" in place of hour and minute, and both deadline keys are
    // still written, as null.
    r = RotinaMontada{UmaVez{7}, Prazo{}, 7, std::nullopt};
    EXPECT_EQ(escrever_compacto(rotina_montada_em_json(r)),
              R"({"quando":{"tipo":"umaVez","em":7},"prazo":{"ate":null,"vezes":null},"proxima":7,"execucoes":null})");
}

// ---------------------------------------------------------------------------------------------
// Cabeçalho do pedido de uma rotina

TEST(CabecalhoDaRotina, Casos) {
    const std::string p(kPrefixoDaRotina);
    // 27 bytes for 26 characters, because the middle dot takes two bytes in UTF-8. A length
    // counted in characters would cut the prefix short.
    EXPECT_EQ(p.size(), 27u);
    // Leading blanks, Unicode ones included, may come before the prefix; the header ends at the
    // first ] found before a line feed, and blanks after it are dropped too. If any part fails,
    // the input comes back whole, with its leading blanks. A carriage return does not end the
    // search, and an invalid byte is not a blank.
    struct {
        const char* nome;
        std::string entrada;
        std::string esperado;
    } casos[] = {
        {"como a página monta", p + "execução 3 de 10 · próxima 09:00]\nRevise os PRs abertos", "Revise os PRs abertos"},
        {"brancos antes do cabeçalho", "\n\n  " + p + "r1]\nfaça x", "faça x"},
        {"espaço Unicode antes", "\xE2\x80\xA8\xC2\xA0" + p + "r1]\nfaça x", "faça x"},
        {"só menciona o cabeçalho", "veja: " + p + "r1]\nfaça x", "veja: " + p + "r1]\nfaça x"},
        {"sem ]", "  " + p + "r1 sem fim\nfaça x", "  " + p + "r1 sem fim\nfaça x"},
        {"quebra antes do ]", p + "r1\n]\nfaça x", p + "r1\n]\nfaça x"},
        {"CR antes do ] não conta", p + "r1\r]\nfaça x", "faça x"},
        {"prefixo e ] e nada", p + "]", ""},
        {"o primeiro ] fecha", p + "a]b]\nfaça x", "b]\nfaça x"},
        {"outro ponto no lugar do ·", "[Rotina agendada no UVO . r1]\nfaça x", "[Rotina agendada no UVO . r1]\nfaça x"},
        {"sem o espaço depois do ·", "[Rotina agendada no UVO \xC2\xB7r1]\nfaça x", "[Rotina agendada no UVO \xC2\xB7r1]\nfaça x"},
        {"texto na mesma linha", p + "nota] palavra", "palavra"},
        {"curto demais", "[Rotina agendada", "[Rotina agendada"},
        {"vazio", "", ""},
        {"bytes inválidos antes", "\xFF" + p + "r1]\nx", "\xFF" + p + "r1]\nx"},
    };
    for (const auto& c : casos) EXPECT_EQ(tirar_cabecalho_da_rotina(c.entrada), c.esperado) << c.nome;
    // O resultado é um pedaço do próprio texto.
    std::string t = p + "r]\nabc";
    auto r = tirar_cabecalho_da_rotina(t);
    // EXPECT_EQ on char pointers compares addresses, not contents. "abc" is the last three bytes
    // of t, so the result must point there and not into a copy; it is valid only while the source
    // string lives and stays unchanged.
    EXPECT_EQ(r.data(), t.data() + t.size() - 3);
}
