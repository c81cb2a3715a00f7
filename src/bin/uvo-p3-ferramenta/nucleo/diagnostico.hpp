#pragma once
// Os diagnósticos de terminal: eco (o que cada leitura entregou) e ruido (enxurrada colorida).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace uvo::ferramenta {

// Forma visível de um caractere: ESC → "␛", DEL → "^?", outros controles C0 → "^" + (código + 64).
std::string mostrar_caractere(char32_t c);

// As três linhas do cabeçalho do eco.
std::string cabecalho_do_eco();

// A linha de uma leitura (texto já decodificado, UTF-8 válido): visível com espaços até 20
// caracteres, " │ ", bytes em hexadecimal minúsculo separados por espaço, "\r\n".
std::string linha_do_eco(std::string_view texto);

// Separa, do fim de um bloco lido, uma sequência UTF-8 incompleta (que a próxima leitura completa).
// Devolve quantos bytes do fim ficam para depois (0 a 3).
std::size_t resto_utf8_incompleto(std::string_view bytes);

// Linha n do ruido (n ≥ 1) e o redesenho que vem depois das linhas múltiplas de 40.
std::string linha_do_ruido(std::uint64_t n);
std::string redesenho_do_ruido(std::uint64_t n);

// Pausa entre linhas: 1 / linhas_por_s segundos arredondado ao nanossegundo; nada para 0.
std::optional<std::chrono::nanoseconds> pausa_do_ruido(std::uint64_t linhas_por_s);

}  // namespace uvo::ferramenta
