#pragma once
#include <cstdint>

namespace uvo {

// Milissegundos inteiros desde 1970-01-01 UTC pelo relógio do sistema; 0 antes de 1970.
std::uint64_t agora_ms();

// A mesma conta para um instante dado (segundos e nanossegundos desde 1970, podendo ser negativo).
std::uint64_t ms_desde_1970(std::int64_t segundos, std::int64_t nanos);

}  // namespace uvo
