#pragma once
// A árvore de processos de um filho iniciado numa sessão própria (pid = sessão = grupo): a
// espera pelo fim do filho sem colhê-lo, a colheita guardada e o fim da árvore inteira (o grupo,
// a sessão e os descendentes achados em /proc), sem nunca sinalizar um pid reaproveitado.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plataforma/processo.hpp"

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

// O argumento escondido que faz de um executável que liga esta biblioteca o guardião de uma aba.
namespace guardiao {
inline constexpr const char* kArgumentoDoGuardiao = "--uvo-p3-guardiao-de-aba";
}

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
    std::expected<void, std::string> esperar_termino();
    // Roda `colher` (que faz a colheita do filho) com a trava, e daí em diante não sinaliza mais
    // o pid do filho nem o seu grupo.
    void colher(const std::function<void()>& colher);
    bool colhido() const;

    // SIGKILL só no filho (nada depois de colhido; um filho que já se foi conta como sucesso).
    std::expected<void, std::string> matar_filho();

    // Mata a árvore: o escopo, se houver; com guardião, pede a ele o fim de tudo o que está
    // debaixo dele e espera ele sair. Sem guardião (ou com um que não sai a tempo): o grupo do filho
    // enquanto ele não foi colhido; em cada passada, os processos vivos da sessão e os que têm a
    // marca, e os descendentes deles (e do filho). Para quando uma passada não mata nada, ou depois
    // de `passadas`, com `pausa` entre elas.
    void encerrar(int passadas = 5, std::chrono::milliseconds pausa = std::chrono::milliseconds(40));

    // ---- Com guardião (`iniciar_guardado`) ----
    // O filho é neto do programa: o guardião o colhe e conta o fim dele pelo cano de notícias.
    void guardar(int guardiao, Descritor controle, Descritor noticias);
    bool guardada() const { return guardiao_ > 0; }
    int pid_do_guardiao() const { return guardiao_; }
    // Bloqueia até o fim do filho (uma vez; as chamadas seguintes devolvem o mesmo). Daí em diante
    // o pid do filho não é mais sinalizado.
    std::expected<Termino, std::string> fim_guardado();

private:
    bool pedir_ao_guardiao(char pedido);
    bool esperar_guardiao(std::chrono::milliseconds prazo) const;
    void matar_guardiao();

    // Uma passada; true quando matou alguém.
    bool passada();

    int pid_;
    const std::string marca_;
    mutable std::mutex trava_;
    bool colhido_ = false;
    std::string escopo_;

    int guardiao_ = 0;
    Descritor pidfd_do_guardiao_;
    Descritor controle_;   // pedidos: 'k' mata o filho, 'e' (ou o fim do cano) acaba com tudo
    std::mutex trava_fim_;
    Descritor noticias_;
    std::optional<Termino> termino_;
};

// Um filho de aba iniciado debaixo do seu guardião: `guardiao` é o filho direto do programa (os
// canos pedidos no comando são tomados dele); a árvore conhece o pid do filho de verdade.
struct Guardado {
    Processo guardiao;
    std::unique_ptr<ArvoreDeProcessos> arvore;
};
// Inicia o guardião, que inicia `comando` (com `terminal`: sessão nova e o pty como terminal de
// controle). Erro: o texto do sistema, o mesmo de um início direto.
std::expected<Guardado, std::string> iniciar_guardado(const Comando& comando, std::string marca);

}  // namespace uvo::plataforma
