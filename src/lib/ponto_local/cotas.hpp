#pragma once
// O que cada aba pode ter no ponto local: se ela é atendida (os números que o ponto local entregou),
// as vezes de ativo, os pedidos segurados à espera da interface e os bytes dos corpos em curso. Uma
// sessão com defeito que inunda o ponto local não cala as outras: cada aba aberta tem a sua parte,
// o que quer que as outras façam.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

namespace uvo::ponto_local {

// ---- As abas atendidas ----

// Quanto uma aba que acabou ainda é atendida: a árvore dela dura até 4 s depois do claude (o prazo
// do fechar), e um pedido já na fila do ouvinte tem a cabeça lida em até 5 s (o prazo de
// recebimento); 30 s cobrem os dois com folga numa máquina cheia, e uma aba que acabou só custa uma
// entrada na tabela até lá.
inline constexpr std::chrono::seconds kGracaDaAbaEncerrada{30};

// Os números de aba que o ponto local atende: os das abas abertas (cada um entregue antes de o
// processo dela começar, então o primeiro pedido nunca chega antes dele) e, por
// `kGracaDaAbaEncerrada`, os das que acabaram. Qualquer outro número é recusado antes de o corpo
// ser lido.
class AbasAtendidas {
public:
    using Instante = std::chrono::steady_clock::time_point;
    void abrir(std::uint32_t aba);
    // Só uma aba aberta passa à graça; as que já passaram dela saem da tabela.
    void encerrar(std::uint32_t aba, Instante agora);
    bool atende(std::uint32_t aba, Instante agora) const;

private:
    mutable std::mutex trava_;
    // nullopt: aberta; senão, quando acabou.
    std::unordered_map<std::uint32_t, std::optional<Instante>> abas_;
};
// As do programa (as abas chamam `atender_aba` e `deixar_de_atender_aba`).
AbasAtendidas& abas_atendidas();

// ---- Vezes de ativo e pedidos segurados ----

// Pedidos montando o corpo e respondendo ao mesmo tempo (um pedido segurado à espera da interface
// já não conta); os outros, já com o corpo inteiro, esperam a vez na fila do laço, até
// `kTetoDaFila` deles e por no máximo o prazo de recebimento.
inline constexpr std::size_t kTetoDeAtivos = 32;
inline constexpr std::size_t kTetoDaFila = 256;
inline constexpr std::size_t kTetoDeTratadores = 512;
// Uma aba tem no máximo `kAtivosPorAba` vezes de ativo e `kFilaPorAba` pedidos na fila (os dela além
// disso recebem 503), e segura à espera da interface no máximo `kSeguradosPorAba` pedidos
// (permissão e agenda; o seguinte recebe 503, e o claude cai no diálogo do terminal). Os segurados
// de todas as abas somam no máximo `kTetoDeSegurados`, que deixa uma thread para cada vez de ativo.
// Só uma aba atendida segura pedidos: números inventados não chegam a tomar a parte de ninguém.
inline constexpr std::size_t kAtivosPorAba = kTetoDeAtivos / 4;
inline constexpr std::size_t kFilaPorAba = kTetoDaFila / 4;
inline constexpr std::size_t kSeguradosPorAba = 32;
inline constexpr std::size_t kTetoDeSegurados = kTetoDeTratadores - kTetoDeAtivos;

// As vezes de ativo e os pedidos segurados, no todo e por aba: o laço pega as vezes, as threads dos
// pedidos as soltam e seguram os pedidos que esperam a interface.
class PartesDasAbas {
public:
    bool vezes_esgotadas() const;
    // false quando acabaram as vezes, ou as da aba.
    bool pegar_vez(std::uint32_t aba);
    void soltar_vez(std::uint32_t aba);
    // O pedido passa a esperar a interface; senão, o motivo da recusa.
    std::optional<std::string> segurar(std::uint32_t aba);
    void soltar_segurado(std::uint32_t aba);

private:
    struct Parte {
        std::size_t ativos = 0;
        std::size_t segurados = 0;
    };
    using Mapa = std::unordered_map<std::uint32_t, Parte>;
    void soltar(std::uint32_t aba, std::size_t Parte::*da_aba, std::size_t& no_todo);
    // Só as abas com algo em curso ficam no mapa: uma aba que acabou não deixa rastro.
    void esquecer_se_vazia(Mapa::iterator it);
    mutable std::mutex trava_;
    Mapa abas_;
    std::size_t ativos_ = 0;
    std::size_t segurados_ = 0;
};

// Os lugares na fila dos pedidos inteiros à espera da vez, no todo e por aba (só o laço os usa).
class LugaresNaFila {
public:
    // Um lugar para um pedido da aba; senão, o motivo da recusa (503).
    std::optional<std::string> entrar(std::uint32_t aba);
    void sair(std::uint32_t aba);
    void esvaziar();

private:
    std::size_t total_ = 0;
    std::unordered_map<std::uint32_t, std::size_t> abas_;  // só as abas com pedidos na fila
};

// ---- Os bytes dos corpos em curso ----

// Os bytes dos corpos grandes em curso: quatro no teto de 64 MiB. Um corpo chegando conta o que já
// chegou (e o pedaço que o laço vai ler), não o tamanho declarado, então quem declara 64 MiB e manda
// a conta-gotas quase não pesa; um corpo inteiro (montado agora) conta o tamanho. Um corpo novo entra
// só se o tamanho dele cabe no que sobra para a aba dele (`livre_para_um_novo`); senão não é lido: o
// pedido recebe 503 com Retry-After, e o cliente tenta de novo. Os que chegaram juntos e já não cabem
// todos cedem o lugar um por volta (`quem_cede`). Corpos de até `kCorpoPequeno` ficam fora da conta
// (o teto de ativos e da fila já os limita), então um hook comum ou uma linha de status nunca
// esperam por um corpo enorme.
inline constexpr std::uint64_t kOrcamentoDosCorpos = 256u << 20;
inline constexpr std::uint64_t kCorpoPequeno = 64u << 10;
// Um corpo que já recebeu isto, sem nunca cair abaixo do piso desde a conexão, conta para os novos
// da aba dele pelo tamanho inteiro: ele vai acabar, e o novo que entrasse ao lado dele só cederia o
// lugar depois. Para as outras abas ele conta só até a parte da aba dele.
inline constexpr std::uint64_t kCorpoProvado = 4u << 20;
// O que um pedido segurado (permissão) ainda conta do orçamento: o corpo cru já saiu e o que fica
// montado passou pela poda (textos até 256 KiB, 1 MiB ao todo).
inline constexpr std::uint64_t kCustoDoSegurado = 2u << 20;

// Um corpo grande em curso, como as partes o veem.
struct CorpoEmCurso {
    std::uint32_t aba = 0;
    std::uint64_t tamanho = 0;    // o declarado
    std::uint64_t reservado = 0;  // o que a reserva dele tem agora
    bool provado = false;         // ver `kCorpoProvado`
    bool parado = false;          // parou sem lugar no orçamento
};

// O que sobra para um corpo novo da aba `aba`, dos `livre` bytes livres do orçamento agora. A parte de
// cada aba é o orçamento dividido entre as abas com corpos grandes em curso (a do novo incluída). O que
// falta chegar dos corpos provados sai do que sobra: os da própria aba inteiros, os de outra aba só
// até a parte dela. Assim os corpos lentos de uma aba nunca tomam o lugar de todos os hooks grandes
// das outras.
std::uint64_t livre_para_um_novo(std::span<const CorpoEmCurso> corpos, std::uint32_t aba, std::uint64_t livre,
                                 std::uint64_t total = kOrcamentoDosCorpos);

// Dos corpos grandes em curso (na ordem de chegada), qual cede o lugar (503) nesta volta, se algum.
// O parado em questão é o mais antigo de todos, quando parou sem lugar, ou o mais antigo parado de uma
// aba cujos corpos cabem inteiros na parte dela; ele só passa a ter quem ceda quando nem ao lado só
// dos outros corpos caberia. Uma aba dentro da parte só perde para as outras: cede o corpo mais novo
// das que passam da parte. Senão, cede o mais novo depois do parado de uma aba que passa da parte
// (com uma aba só, o mais novo: o mais antigo segue). nullopt: ninguém cede, e o parado espera os
// outros (todos dentro da parte) acabarem.
std::optional<std::size_t> quem_cede(std::span<const CorpoEmCurso> corpos, std::uint64_t total = kOrcamentoDosCorpos);

// O orçamento dos corpos em curso, dividido entre as threads dos pedidos e o laço.
class OrcamentoDeCorpos {
public:
    explicit OrcamentoDeCorpos(std::uint64_t total) : total_(total) {}
    // Reserva `n` bytes; false quando não cabem (nada muda).
    bool reservar(std::uint64_t n);
    void devolver(std::uint64_t n);
    std::uint64_t em_uso() const;
    std::uint64_t livre() const;
    std::uint64_t total() const { return total_; }

private:
    const std::uint64_t total_;
    mutable std::mutex trava_;
    std::uint64_t em_uso_ = 0;
};

// Uma parte reservada do orçamento, devolvida quando sai de cena.
class Reserva {
public:
    Reserva() = default;
    Reserva(std::shared_ptr<OrcamentoDeCorpos> o, std::uint64_t n) : orcamento_(std::move(o)), n_(n) {}
    Reserva(Reserva&& o) noexcept : orcamento_(std::move(o.orcamento_)), n_(std::exchange(o.n_, 0)) {}
    Reserva& operator=(Reserva&& o) noexcept {
        if (this != &o) {
            soltar();
            orcamento_ = std::move(o.orcamento_);
            n_ = std::exchange(o.n_, 0);
        }
        return *this;
    }
    ~Reserva() { soltar(); }
    // Passa a ter pelo menos `m` bytes; false quando a diferença não cabe (nada muda). Só para uma
    // reserva já ligada a um orçamento.
    bool crescer_para(std::uint64_t m) {
        if (!orcamento_ || m <= n_) return true;
        if (!orcamento_->reservar(m - n_)) return false;
        n_ = m;
        return true;
    }
    // Fica com no máximo `m` bytes (o resto volta ao orçamento).
    void reduzir_para(std::uint64_t m) {
        if (orcamento_ && n_ > m) {
            orcamento_->devolver(n_ - m);
            n_ = m;
        }
    }
    std::uint64_t bytes() const { return n_; }

private:
    void soltar() {
        if (orcamento_ && n_) orcamento_->devolver(n_);
        n_ = 0;
    }
    std::shared_ptr<OrcamentoDeCorpos> orcamento_;
    std::uint64_t n_ = 0;
};

}  // namespace uvo::ponto_local
