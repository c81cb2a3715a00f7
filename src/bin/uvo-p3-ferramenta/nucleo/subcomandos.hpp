#pragma once
// Entrada da ferramenta: escolhe o subcomando, liga o vigia e termina o processo com o código de saída.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace uvo::ferramenta {

// O texto de uso, com a quebra de linha (140 bytes).
extern const std::string_view texto_de_uso;

// Ponto de entrada: nunca volta; todo caminho termina o processo com 0, 1 ou 2.
[[noreturn]] void despachar_subcomando(int argc, char** argv);

// A linha do vigia: "prazo de {segundos} s estourado: {até três argumentos depois do programa}".
std::string linha_do_vigia(std::uint64_t segundos, std::span<const std::string> argumentos);

// Corpo do vigia: dorme `espera` (por omissão os `segundos`), registra a linha e encerra com 0 na
// hora, mesmo que a thread principal esteja presa escrevendo na saída.
[[noreturn]] void vigia_de_prazo(std::uint64_t segundos, std::vector<std::string> argumentos,
                                 std::chrono::milliseconds espera);
// Corpo do vigia do agendar: depois de `espera` (40 s), a mensagem no erro padrão e código 1.
[[noreturn]] void vigia_do_agendar(std::chrono::milliseconds espera = std::chrono::seconds(40));

// Liga um vigia numa thread solta. Falha ao criar a thread: relatório no erro padrão e código 1.
void iniciar_vigia_de_prazo(std::uint64_t segundos, const std::vector<std::string>& argumentos);

[[noreturn]] void statusline(std::uint16_t porta, std::uint32_t aba);
[[noreturn]] void contexto(std::uint16_t porta, std::uint32_t aba);
[[noreturn]] void cabecalho_mcp(const std::string& conta);
[[noreturn]] void agendar(std::span<const std::string> argumentos);
[[noreturn]] void eco();
[[noreturn]] void ruido(std::uint64_t linhas_por_s);

}  // namespace uvo::ferramenta
