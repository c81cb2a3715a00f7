/*
 * Reads the system clock as milliseconds since 1970 and finds the local offset from UTC at a given
 * instant, returning 0 on failure.
 */
#include "comum/tempo.hpp"

#include <ctime>

namespace uvo {

std::uint64_t ms_desde_1970(std::int64_t segundos, std::int64_t nanos) {
    // Relógio antes de 1970: a marca é 0, nunca um número com sinal.
    if (segundos < 0 || (segundos == 0 && nanos < 0)) return 0;
    // Nanoseconds are truncated: 2 s and 1,500,000 ns give 2001.
    return static_cast<std::uint64_t>(segundos) * 1000u + static_cast<std::uint64_t>(nanos) / 1000000u;
}

std::uint64_t agora_ms() {
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
    return ms_desde_1970(ts.tv_sec, ts.tv_nsec);
}

std::int32_t deslocamento_local_min(std::uint64_t ms) {
    const std::time_t t = static_cast<std::time_t>(ms / 1000u);
    std::tm local{};
    if (!localtime_r(&t, &local)) return 0;
    // tm_gmtoff is in seconds, so -10800 gives -180.
    return static_cast<std::int32_t>(local.tm_gmtoff / 60);
}

}  // namespace uvo
