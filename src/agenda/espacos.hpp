#pragma once
// Espaço Unicode (White_Space) dentro de um texto UTF-8, para achar onde termina uma palavra e
// pular o começo em branco. Uso interno de src/agenda.
#include <cstddef>
#include <string_view>

namespace uvo::agenda {

// Posição (em bytes) do primeiro caractere de espaço e o tamanho dele; npos quando não há.
std::size_t primeiro_espaco(std::string_view s, std::size_t& tamanho);
// O texto sem os espaços do começo (um pedaço do mesmo texto).
std::string_view sem_espacos_no_inicio(std::string_view s);

}  // namespace uvo::agenda
