#pragma once
// Os processos como o /proc os mostra, e o sinal que nunca acerta um pid reaproveitado. Só a libc:
// o guardião das abas (executável próprio, sem as bibliotecas do programa) usa o mesmo.
#include <optional>
#include <vector>

namespace uvo::plataforma {

// Um processo como /proc/<pid>/stat o descreve.
struct ProcessoNoSistema {
    int pid = 0;
    int ppid = 0;
    int grupo = 0;
    int sessao = 0;
    char estado = '?';                 // 'Z' zumbi, 'X' morto
    unsigned long long inicio = 0;     // instante de início, em tiques desde o boot
    bool vivo() const { return estado != 'Z' && estado != 'X'; }
};

std::optional<ProcessoNoSistema> ler_processo(int pid);
std::vector<ProcessoNoSistema> listar_processos();
// SIGKILL em `visto` se o processo com esse pid ainda é ele (pidfd aberto, depois o mesmo instante
// de início e vivo): um pid reaproveitado nunca é sinalizado. true quando o sinal foi dado.
bool matar_se_for_o_mesmo(const ProcessoNoSistema& visto);
// O mesmo com outro sinal.
bool sinalizar_se_for_o_mesmo(const ProcessoNoSistema& visto, int sinal);
// Um pidfd de `pid` (-1 com errno quando não dá).
int abrir_pidfd(int pid);

}  // namespace uvo::plataforma
