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
// SIGKILL em `visto` se o processo com esse pid ainda é ele (pidfd aberto, depois o mesmo instante
// de início e vivo): um pid reaproveitado nunca é sinalizado. true quando o sinal foi dado.
bool matar_se_for_o_mesmo(const ProcessoNoSistema& visto);

class ArvoreDeProcessos {
public:
    // `pid`: filho ainda não colhido, iniciado com sessão própria. `marca`: o valor de
    // `kVariavelDaMarca` no ambiente da árvore (vazio: sem marca), que acha os que fugiram da
    // sessão e da linhagem.
    explicit ArvoreDeProcessos(int pid, std::string marca = {}) : pid_(pid), marca_(std::move(marca)) {}
    ArvoreDeProcessos(const ArvoreDeProcessos&) = delete;
    ArvoreDeProcessos& operator=(const ArvoreDeProcessos&) = delete;

    int pid() const { return pid_; }
    const std::string& marca() const { return marca_; }
    // O escopo transitório (unidade do systemd do usuário) onde o filho foi posto: morto inteiro
    // antes das passadas.
    void definir_escopo(std::string unidade);

    // Bloqueia até o filho terminar, sem colhê-lo. Erro: o texto do sistema.
    std::expected<void, std::string> esperar_termino() const;
    // Roda `colher` (que faz a colheita do filho) com a trava, e daí em diante não sinaliza mais
    // o pid do filho nem o seu grupo.
    void colher(const std::function<void()>& colher);
    bool colhido() const;

    // SIGKILL só no filho (nada depois de colhido; um filho que já se foi conta como sucesso).
    std::expected<void, std::string> matar_filho();

    // Mata a árvore: o escopo, se houver; o grupo do filho enquanto ele não foi colhido; em cada
    // passada, os processos vivos da sessão e os que têm a marca, e os descendentes deles (e do
    // filho). Para quando uma passada não mata nada, ou depois de `passadas`, com `pausa` entre elas.
    void encerrar(int passadas = 5, std::chrono::milliseconds pausa = std::chrono::milliseconds(40));

private:
    // Uma passada; true quando matou alguém.
    bool passada();

    int pid_;
    const std::string marca_;
    mutable std::mutex trava_;
    bool colhido_ = false;
    std::string escopo_;
};

}  // namespace uvo::plataforma
