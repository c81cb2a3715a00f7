#pragma once
// O que um programa de console precisa do sistema: encerrar na hora, modo cru do terminal,
// escrever com prazo.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace uvo::plataforma {

// Encerra o processo na hora, sem esvaziar buffers nem rodar destrutores (seguro mesmo com a
// saída padrão bloqueada por outra thread).
[[noreturn]] void encerrar_processo(int codigo);

// SIGPIPE ignorado: escrever num cano fechado vira o erro EPIPE.
void ignorar_sigpipe();

bool eh_terminal(int fd);

// Modo cru na entrada do terminal: tecla a tecla, sem eco, sem sinais (Ctrl+C chega como byte 03),
// sem tradução de CR. Erro: texto do sistema (ex.: a entrada não é um terminal).
std::expected<void, std::string> entrada_em_modo_cru(int fd);

// Escreve esperando no máximo `prazo` pela vez de escrever; desiste em silêncio. Serve a quem
// precisa encerrar o processo de qualquer jeito logo depois.
void escrever_com_prazo(int fd, std::string_view dados, std::chrono::milliseconds prazo);

}  // namespace uvo::plataforma
