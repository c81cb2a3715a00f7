#pragma once
#include <cstdint>

namespace uvo {

// Milissegundos inteiros desde 1970-01-01 UTC pelo relógio do sistema; 0 antes de 1970.
std::uint64_t agora_ms();

}  // namespace uvo
