#pragma once
// A árvore de processos de um filho iniciado numa sessão própria (pid = sessão = grupo): a
// espera pelo fim do filho sem colhê-lo, a colheita guardada e o fim da árvore inteira (o grupo,
// a sessão e os descendentes achados em /proc), sem nunca sinalizar um pid reaproveitado.
#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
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

class ArvoreDeProcessos {
public:
    // `pid`: filho ainda não colhido, iniciado com sessão própria.
    explicit ArvoreDeProcessos(int pid) : pid_(pid) {}
    ArvoreDeProcessos(const ArvoreDeProcessos&) = delete;
    ArvoreDeProcessos& operator=(const ArvoreDeProcessos&) = delete;

    int pid() const { return pid_; }

    // Bloqueia até o filho terminar, sem colhê-lo. Erro: o texto do sistema.
    std::expected<void, std::string> esperar_termino() const;
    // Roda `colher` (que faz a colheita do filho) com a trava, e daí em diante não sinaliza mais
    // o pid do filho nem o seu grupo.
    void colher(const std::function<void()>& colher);
    bool colhido() const;

    // SIGKILL só no filho (nada depois de colhido; um filho que já se foi conta como sucesso).
    std::expected<void, std::string> matar_filho();

    // Mata a árvore: o grupo do filho enquanto ele não foi colhido; em cada passada, os processos
    // vivos da sessão e os descendentes deles (e do filho). Para quando uma passada não mata
    // nada, ou depois de `passadas`, com `pausa` entre elas.
    void encerrar(int passadas = 5, std::chrono::milliseconds pausa = std::chrono::milliseconds(40));

private:
    // Uma passada; true quando matou alguém.
    bool passada();

    int pid_;
    mutable std::mutex trava_;
    bool colhido_ = false;
};

}  // namespace uvo::plataforma
