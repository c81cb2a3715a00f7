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

// Corpo do vigia: espera `espera` (por omissão os `segundos`), registra a linha e encerra com 0 na
// hora, mesmo que a thread principal esteja presa escrevendo na saída. Volta sem nada quando o
// vigia é parado antes do prazo.
void vigia_de_prazo(std::uint64_t segundos, std::vector<std::string> argumentos, std::chrono::milliseconds espera);
// Corpo do vigia do agendar: depois de `espera` (40 s), a mensagem no erro padrão e código 1.
// Volta sem nada quando parado antes.
void vigia_do_agendar(std::chrono::milliseconds espera = std::chrono::seconds(40));

// Liga o vigia numa thread com dono. Falha ao criar a thread: relatório no erro padrão e código 1.
void iniciar_vigia_de_prazo(std::uint64_t segundos, const std::vector<std::string>& argumentos);
// O vigia da linha de status, sem thread: ela roda a cada atualização de cada sessão e criar a
// thread pesava no começo do processo. Um alarme do sistema que, vencido, registra a mesma linha
// do vigia_de_prazo e encerra com 0 na hora, esteja a thread principal onde estiver.
void armar_alarme_de_prazo(std::uint64_t segundos, std::span<const std::string> argumentos);
// Para o vigia ligado e o junta (nada quando não há, ou quando chamado do próprio vigia). Todo fim
// da ferramenta passa por aqui antes de sair.
void parar_vigia();

[[noreturn]] void statusline(std::uint16_t porta, std::uint32_t aba);
[[noreturn]] void contexto(std::uint16_t porta, std::uint32_t aba);
[[noreturn]] void cabecalho_mcp(const std::string& conta);
[[noreturn]] void agendar(std::span<const std::string> argumentos);
[[noreturn]] void eco();
[[noreturn]] void ruido(std::uint64_t linhas_por_s);

}  // namespace uvo::ferramenta
