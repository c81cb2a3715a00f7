#pragma once
// A árvore de processos de um filho iniciado numa sessão própria (pid = sessão = grupo): a
// espera pelo fim do filho sem colhê-lo, a colheita guardada e o fim da árvore inteira (o grupo,
// a sessão e os descendentes achados em /proc), sem nunca sinalizar um pid reaproveitado.
// Com o guardião da aba (plataforma/guardiao/guardiao.hpp) entre o programa e o filho, a espera,
// o sinal ao filho e o fim da árvore passam por ele.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "plataforma/processo.hpp"
#include "plataforma/processos_no_sistema.hpp"

namespace uvo::plataforma {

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

    // Mata a árvore. Com guardião: pede a ele o fim de tudo o que está debaixo dele e espera ele
    // sair (até `kEsperaDoGuardiao`); quando ele conta que nada ficou, é só isso. Sem guardião (ou
    // com um que não saiu a tempo ou morreu antes de acabar): o escopo, se houver; o grupo do filho
    // enquanto ele não foi colhido; em cada passada, os processos vivos da sessão e os que têm a
    // marca, e os descendentes deles (e do filho). Para quando uma passada não mata nada, ou depois
    // de `passadas`, com `pausa` entre elas.
    // Antes de tudo, os processos da árvore que têm janela na tela da pessoa (JanelasNaTela) ficam
    // poupados, com os descendentes deles: saem do escopo (para um escopo só deles), o guardião os
    // deixa de pé e as passadas não os tocam, nesta vez e nas seguintes.
    void encerrar(int passadas = 5, std::chrono::milliseconds pausa = std::chrono::milliseconds(40));

    // ---- Com guardião (`iniciar_guardado`) ----
    static constexpr std::chrono::milliseconds kEsperaDoGuardiao{10000};
    // O filho é neto do programa: o guardião o colhe e conta o fim dele pelo cano de notícias.
    void guardar(int guardiao, Descritor controle, Descritor noticias);
    bool guardada() const { return guardiao_ > 0; }
    int pid_do_guardiao() const { return guardiao_; }
    // Bloqueia até o fim do filho (uma vez; as chamadas seguintes devolvem o mesmo). Daí em diante
    // o pid do filho não é mais sinalizado.
    std::expected<Termino, std::string> fim_guardado();
    // A aba acabou: o pidfd do guardião fecha (quem ainda espera ou sinaliza com ele fica com a sua
    // cópia até acabar). Depois disso `encerrar` não fala mais com o guardião, só faz as passadas.
    void soltar_guardiao();

private:
    // Com a trava.
    bool pedir_ao_guardiao(char ordem, int valor = 0);
    bool esperar_guardiao(std::chrono::milliseconds prazo) const;
    void matar_guardiao();
    // O pidfd do guardião (com a trava); vazio depois de `soltar_guardiao`.
    std::shared_ptr<const Descritor> pidfd_do_guardiao() const;
    // Lê uma notícia (com a trava das notícias); false no fim do cano.
    bool ler_noticia();
    // O guardião saiu contando que nada ficou debaixo dele (lê as notícias até o fim do cano).
    bool guardiao_limpo();

    // Uma passada; true quando matou alguém.
    bool passada();
    // Os processos da aba na lista: o filho e o seu grupo enquanto `lider_nosso`, a sessão dele
    // quando ainda é nossa, os marcados, os que estão debaixo do guardião vivo, e os descendentes
    // de todos.
    std::set<int> da_aba(const std::vector<ProcessoNoSistema>& lista, bool lider_nosso, bool com_guardiao) const;
    // Acha os da aba que têm janela na tela e os junta aos poupados; devolve os novos.
    std::vector<ProcessoNoSistema> poupar_janelas();
    // `alvos` menos os poupados vivos e os descendentes deles.
    void tirar_poupados(std::set<int>& alvos, const std::vector<ProcessoNoSistema>& lista) const;

    int pid_;
    const std::string marca_;
    mutable std::mutex trava_;
    // Uma busca de janelas por vez: duas ao mesmo tempo (o fim e a saída do programa) registrariam
    // o mesmo processo duas vezes, porque a lista dos poupados só é atualizada no fim de cada uma.
    std::mutex trava_poupar_;
    bool colhido_ = false;
    std::string escopo_;
    std::vector<ProcessoNoSistema> poupados_;  // com `trava_`
    bool janela_no_escopo_ = false;            // um poupado que o gerenciador não tirou do escopo

    int guardiao_ = 0;
    std::shared_ptr<const Descritor> pidfd_do_guardiao_;  // com `trava_`
    Descritor controle_;  // ordens ao guardião (com `trava_`); fechado depois da de acabar
    std::mutex trava_noticias_;
    Descritor noticias_;
    bool noticias_acabaram_ = false;
    bool limpo_ = false;
    std::optional<Termino> termino_;
};

// Um filho de aba iniciado debaixo do seu guardião: `guardiao` é o filho direto do programa (os
// canos pedidos no comando são tomados dele); a árvore conhece o pid do filho de verdade.
struct Guardado {
    Processo guardiao;
    std::unique_ptr<ArvoreDeProcessos> arvore;
};
// Inicia o guardião `executavel`, que inicia `comando` numa sessão nova (com `terminal`: o pty como
// terminal de controle e 0–2). Erro: o texto do sistema, o mesmo de um início direto.
std::expected<Guardado, std::string> iniciar_guardado(const Comando& comando, std::string marca,
                                                      const std::filesystem::path& executavel);

// O guardião das abas na pasta de `programa`, ou o texto que diz que ele falta.
std::expected<std::filesystem::path, std::string> guardiao_ao_lado_de(const std::filesystem::path& programa);
// O mesmo ao lado do programa em execução.
std::expected<std::filesystem::path, std::string> caminho_do_guardiao();

}  // namespace uvo::plataforma
