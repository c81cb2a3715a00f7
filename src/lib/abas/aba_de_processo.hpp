#pragma once
// O que as duas abas de processo têm em comum (o filho, a árvore, a entrada, o fim com "aba-fim"),
// a entrada de uma aba e as duas aberturas: o terminal num pty e o `claude` canalizado.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "comum/eventos.hpp"
#include "lib/abas/abas.hpp"
#include "plataforma/arvore.hpp"
#include "plataforma/processo.hpp"

namespace uvo::plataforma {
class Pty;
}

namespace uvo::abas {

// A entrada de uma aba (o mestre do pty ou a entrada padrão do filho), atrás de uma trava própria.
class Entrada {
public:
    explicit Entrada(plataforma::Descritor fd) : fd_(std::move(fd)) {}
    Entrada(const Entrada&) = delete;
    Entrada& operator=(const Entrada&) = delete;

    // Escreve tudo (nenhuma quebra de linha acrescentada); descartada, aceita e joga fora. Erro: o
    // texto do sistema.
    std::expected<void, std::string> escrever(std::string_view dados);
    // Daqui em diante a entrada aceita tudo e joga fora, e o descritor fecha (o filho lê o fim).
    // Não espera uma escrita presa: quem escreve fecha o descritor quando ela acabar.
    void descartar();

private:
    void fechar_se_descartada();

    std::mutex trava_;
    std::atomic<bool> descartada_{false};
    plataforma::Descritor fd_;
};

// O leitor da saída avisa a vigia quando termina (um sinal de mão única que só se fecha).
class FimDaLeitura {
public:
    void fechar();
    void esperar(std::chrono::milliseconds prazo);
    void esperar_ate(std::chrono::steady_clock::time_point limite);

private:
    std::mutex trava_;
    std::condition_variable cv_;
    bool fechado_ = false;
};

// O que uma aba usa do contexto (a tabela, sem tomar parte dela: a tabela é dona da aba).
struct LigacoesDaAba {
    Abas* dona = nullptr;
    std::shared_ptr<Saida> saida;
    std::shared_ptr<Emissor> emissor;
    std::uint16_t porta = 0;
    PrazosDasAbas prazos;

    static LigacoesDaAba de(const ContextoDasAbas& ctx) {
        return {ctx.abas.get(), ctx.saida, ctx.emissor, ctx.receptor.porta, ctx.prazos};
    }
};

// O que uma aba de processo recebe de quem abre.
struct PartesDaAba {
    LigacoesDaAba contexto;
    plataforma::Processo filho;  // o guardião, se houver; o filho de verdade é o da árvore
    std::unique_ptr<plataforma::ArvoreDeProcessos> arvore;
    plataforma::Descritor entrada;
};

// Como o filho acabou: o código de saída; morto por sinal, código 1 (o que a morte do
// processo dá no Windows) e o sinal, que a página diz; sem espera possível, 4294967295.
struct FimDoFilho {
    std::uint32_t codigo = 0;
    std::optional<int> sinal;
};

class AbaDeProcesso : public Aba {
public:
    int pid() const { return pid_; }

    std::expected<void, std::string> escrever(std::string_view dados) override { return entrada_.escrever(dados); }
    void encerrar() override;

    // Inicia as threads da aba (a vigia por último). Erro: o texto do sistema; o que nasceu
    // continua de pé até `desfazer`.
    virtual std::expected<void, std::string> iniciar() = 0;
    // A abertura falhou (sem vigia): tira a aba da tabela, mata a árvore, para e junta os leitores,
    // colhe o filho e apaga o arquivo de configuração.
    void desfazer();

protected:
    AbaDeProcesso(std::uint32_t id, PartesDaAba partes);

    // Espera o filho terminar e o colhe com a guarda da árvore.
    FimDoFilho esperar_filho();
    void apagar_configuracao() const;
    void emitir_fim(const FimDoFilho& fim, std::string erro) const;
    // O fim da vigia, depois do fim da árvore: o guardião é colhido (ou, se ainda não saiu, fica com
    // o colhedor, que o colhe quando sair) e o pidfd dele fecha, e as abas que acabaram antes desta
    // são juntadas. Nada da aba espera outra aba abrir para ser solto.
    void soltar_processos();
    // Inicia a vigia, que roda `vigiar`.
    std::expected<void, std::string> iniciar_vigia(std::string nome);
    virtual void vigiar() = 0;
    virtual void juntar_leitores() = 0;

    const LigacoesDaAba contexto_;
    plataforma::Processo filho_;
    const int pid_;
    const std::unique_ptr<plataforma::ArvoreDeProcessos> arvore_;
    Entrada entrada_;
};

// Cada aba nova nasce debaixo de um guardião (colhedor da árvore dela), ganha uma marca no
// ambiente (acha quem fugir, se o guardião morrer antes) e, quando o systemd do usuário responde,
// um escopo (cgroup) só dela, morto inteiro no fim.
std::string nova_marca(std::uint32_t id);
void marcar_comando(plataforma::Comando& c, const std::string& marca);
// Inicia o filho da aba `c` (com `pty`: no terminal), marcado, debaixo do guardião (direto, sem
// ele) e no escopo quando há um. Erro: o texto do início.
std::expected<plataforma::Guardado, std::string> iniciar_filho_da_aba(const ContextoDasAbas& ctx, std::uint32_t id,
                                                                      plataforma::Comando c, plataforma::Pty* pty);

void apagar_configuracao(std::uint16_t porta, std::uint32_t id);
// Um filho que não chegou a ter aba (nem vigia): a árvore morre e o filho é colhido aqui.
void desfazer_filho(PartesDaAba& partes);

// O terminal: o pedido já lido e a pasta resolvida. A aba volta ainda sem threads.
std::expected<std::shared_ptr<AbaDeProcesso>, std::string> abrir_no_pty(const ContextoDasAbas& ctx, std::uint32_t id,
                                                                        const PedidoAba& pedido, const std::string& pasta);
// O `claude` canalizado (stream-json), idem.
std::expected<std::shared_ptr<AbaDeProcesso>, std::string> abrir_canalizada(const ContextoDasAbas& ctx, std::uint32_t id,
                                                                           const PedidoAba& pedido,
                                                                           const std::string& pasta);

}  // namespace uvo::abas
