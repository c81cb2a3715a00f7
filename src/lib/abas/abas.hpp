#pragma once
// As abas: a tabela das abas abertas (`Abas`), o registro de uma aba (`Aba`), o controle de fluxo
// da saída de cada aba (`BytesPendentes`), a entrada (`Entrada`) e o fim da árvore de processos de
// uma aba canalizada (`Encerrador`); e os comandos que agem sobre elas.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "comum/eventos.hpp"
#include "comum/json.hpp"
#include "lib/ponto_local/ponto_local.hpp"
#include "lib/abas/saida.hpp"

namespace uvo::plataforma {
class Pty;
class ArvoreDeProcessos;
class Descritor;
}  // namespace uvo::plataforma

namespace uvo::abas {

// Bytes de uma aba entregues à página e ainda não confirmados com `processado`.
class BytesPendentes {
public:
    static constexpr std::uint64_t marca_alta = 1048576;  // acima disso o leitor espera
    static constexpr std::uint64_t marca_baixa = 262144;  // uma confirmação que desce até aqui acorda

    void somar_pendente(std::uint64_t n);
    // Espera enquanto houver mais que a marca alta pendente e a aba estiver aberta. true: pode ler;
    // false: a aba fechou.
    bool esperar_vez();
    void liberar_pendente(std::uint64_t n);
    void fechar_fluxo();

    std::uint64_t pendente() const;
    // O maior `pendente` que a aba já teve (as medidas do controle de fluxo).
    std::uint64_t pico() const;
    bool fechado() const;
    // Quantos leitores estão parados em `esperar_vez` agora.
    std::size_t esperando() const;

private:
    mutable std::mutex trava_;
    std::condition_variable vez_;
    std::uint64_t pendente_ = 0;
    std::uint64_t pico_ = 0;
    bool fechado_ = false;
    std::size_t esperando_ = 0;
};

// A entrada de uma aba (o mestre do pty ou a entrada padrão do filho), atrás de uma trava própria.
class Entrada {
public:
    explicit Entrada(int fd);  // toma o descritor
    ~Entrada();
    Entrada(const Entrada&) = delete;
    Entrada& operator=(const Entrada&) = delete;

    // Escreve tudo (nenhuma quebra de linha acrescentada). Erro: o texto do sistema.
    std::expected<void, std::string> escrever(std::string_view dados);
    // Troca o escritor por um que aceita tudo e joga fora; o descritor fecha (o filho lê o fim).
    void descartar();

private:
    std::mutex trava_;
    int fd_;
};

// O fim de uma aba canalizada: o filho abriu uma sessão própria, que faz as vezes do job. Quando
// a última referência sai, o que sobrou da sessão é morto (como o fechamento do job).
class Encerrador {
public:
    explicit Encerrador(std::shared_ptr<plataforma::ArvoreDeProcessos> arvore);
    ~Encerrador();
    Encerrador(const Encerrador&) = delete;
    Encerrador& operator=(const Encerrador&) = delete;

    std::uint32_t pid() const;
    plataforma::ArvoreDeProcessos& arvore() { return *arvore_; }

    // Mata a árvore do filho; nada informa.
    void encerrar_processo();

private:
    std::shared_ptr<plataforma::ArvoreDeProcessos> arvore_;
};

// Uma aba aberta.
struct Aba {
    std::shared_ptr<Entrada> entrada;
    std::shared_ptr<BytesPendentes> fluxo = std::make_shared<BytesPendentes>();
    std::shared_ptr<plataforma::Pty> master;  // só nas abas de terminal
    // O fim: no terminal, o matador do filho; na canalizada, o `Encerrador`.
    std::shared_ptr<plataforma::ArvoreDeProcessos> filho_pty;
    std::shared_ptr<Encerrador> encerrador;

    // Acaba com a árvore de processos da aba (no terminal, o filho e o resto da sessão do pty, e o
    // código fica 1), antes de voltar. Nunca falha hoje; o erro fica para quem chama.
    std::expected<void, std::string> encerrar();
};

// A tabela das abas: o contador de números (nunca volta) e o mapa, atrás de uma trava segurada
// só para pôr, achar ou tirar, redimensionar um terminal ou matar o filho de um terminal.
class Abas {
public:
    // O próximo número de aba: 1, 2, 3… (gasto mesmo quando a abertura falha).
    std::uint32_t novo_id();

    void inserir(std::uint32_t id, std::shared_ptr<Aba> aba);
    std::shared_ptr<Aba> achar(std::uint32_t id) const;
    std::shared_ptr<Aba> tirar(std::uint32_t id);
    // Tira a tabela inteira (o contador continua).
    std::map<std::uint32_t, std::shared_ptr<Aba>> tirar_todas();
    std::size_t quantas() const;

    // Roda `f` com a trava do mapa segurada.
    void com_trava(const std::function<void(std::map<std::uint32_t, std::shared_ptr<Aba>>&)>& f);

private:
    std::atomic<std::uint32_t> ultimo_id_{0};
    mutable std::mutex trava_;
    std::map<std::uint32_t, std::shared_ptr<Aba>> mapa_;
};

// ---- Pedido e resposta de `abrir` ----

struct PedidoAba {
    std::string tipo;
    std::optional<std::string> cwd;
    std::optional<std::string> conta;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    std::optional<std::string> effort;
    std::optional<std::string> effortSubagentes;
    std::optional<std::string> modo;
    std::optional<std::string> modelo;
    std::optional<std::string> retomar;
    std::optional<std::string> bifurcarEm;
    std::optional<std::string> remoto;
    std::optional<std::string> perfil;
    bool fluxo = false;  // só com true explícito
};

// Lê o argumento `pedido`: objeto com as chaves dos campos ou arranjo dos 14 valores na ordem.
// Erro: o texto do leitor JSON ("missing field `tipo`", "invalid type: …", "invalid length …").
std::expected<PedidoAba, std::string> ler_pedido_aba(const Json& v);

struct AbaAberta {
    std::uint32_t id = 0;
    std::optional<std::uint32_t> pid;
    std::string cwd;
    bool confiavel = true;
};
JsonOrdenado para_json(const AbaAberta& a);

// ---- O que os comandos das abas usam ----

using AcharFerramenta = std::function<std::expected<std::filesystem::path, std::string>()>;

struct PrazosDasAbas {
    std::chrono::milliseconds matar_depois{4000};     // de `fechar` ao fim da árvore (canalizada)
    std::chrono::milliseconds espera_da_saida{3000};  // o vigia espera o leitor da saída
    std::chrono::milliseconds pausa_final{32};        // e mais isso antes de tirar a aba
};

// O que a aplicação pode trocar nas abas (os testes trocam): onde achar a ferramenta de console
// (vazio: ao lado do programa) e os prazos.
struct AjustesDasAbas {
    AcharFerramenta ferramenta;
    PrazosDasAbas prazos;
};

struct ContextoDasAbas {
    std::shared_ptr<Abas> abas;
    std::shared_ptr<Saida> saida;
    ponto_local::Receptor receptor;
    std::shared_ptr<Emissor> emissor;  // para o "aba-fim"; precisa viver enquanto houver aba
    std::string cwd_padrao;            // `cwdPadrao` do Config
    // Onde está a ferramenta de console (vazio: ao lado do programa).
    AcharFerramenta ferramenta;
    PrazosDasAbas prazos;
};

// ---- Comandos ----

// `abrir`: o pedido já lido. Resposta `AbaAberta` ou o texto do erro.
std::expected<AbaAberta, std::string> abrir(const ContextoDasAbas& ctx, const PedidoAba& pedido);

// `abrir_claude_em_fluxo`: a parte canalizada de `abrir` (o número já tirado, a pasta resolvida).
std::expected<AbaAberta, std::string> abrir_claude_em_fluxo(const ContextoDasAbas& ctx, std::uint32_t id,
                                                           const PedidoAba& pedido, std::string pasta);

// `escrever`: "aba não existe" ou o texto do erro da escrita.
std::expected<void, std::string> escrever(Abas& abas, std::uint32_t id, std::string_view dados);
// `redimensionar`: pelo menos 10 colunas e 2 linhas; aba canalizada fica como está.
std::expected<void, std::string> redimensionar(Abas& abas, std::uint32_t id, std::uint16_t cols, std::uint16_t rows);
// `processado`: nunca falha; aba desconhecida é ignorada.
void processado(Abas& abas, std::uint32_t id, std::uint64_t bytes);
// `fechar`: terminal morto na hora; canalizada com a entrada fechada e a árvore morta depois de
// `matar_depois`. Aba desconhecida: nada. Erro só da morte do filho de um terminal.
std::expected<void, std::string> fechar(Abas& abas, std::uint32_t id,
                                        std::chrono::milliseconds matar_depois = std::chrono::milliseconds(4000));

// Parte de `ligar_saida` quando já havia canal (a página recarregou): tira todas as abas, escreve
// "a página recarregou: {} processo(s) da página anterior encerrado(s)", acaba com cada uma e fecha
// seus fluxos. Devolve quantas eram.
std::size_t encerrar_abas_da_pagina_anterior(Abas& abas);

// Na saída do programa (e antes de instalar uma atualização): com a trava do mapa segurada, acaba
// com o processo de cada aba; as abas ficam na tabela e nenhum "aba-fim" sai daqui.
void encerrar_todas_as_abas(Abas& abas);

// Caminho do arquivo de configuração do Claude Code de uma aba:
// <pasta de trabalho>/sessoes/aba-{porta}-{id}.json. Não cria nada.
std::filesystem::path arquivo_da_sessao_da_aba(std::uint16_t porta, std::uint32_t id);

}  // namespace uvo::abas
