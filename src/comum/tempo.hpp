#pragma once
#include <cstdint>

namespace uvo {

// Milissegundos inteiros desde 1970-01-01 UTC pelo relógio do sistema; 0 antes de 1970.
std::uint64_t agora_ms();

// A mesma conta para um instante dado (segundos e nanossegundos desde 1970, podendo ser negativo).
std::uint64_t ms_desde_1970(std::int64_t segundos, std::int64_t nanos);

// Minutos que a hora local está à frente de UTC no instante dado (o contrário do
// getTimezoneOffset do JavaScript); 0 quando o fuso não é conhecido.
std::int32_t deslocamento_local_min(std::uint64_t ms);

}  // namespace uvo
