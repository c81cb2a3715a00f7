#pragma once
// As abas, o único cabeçalho público do subsistema: a tabela das abas abertas (`Abas`), a
// interface de uma aba (`Aba`, com um terminal num pty e um `claude` canalizado por trás), o
// controle de fluxo da saída de cada aba (`BytesPendentes`) e os comandos que agem sobre elas; a
// saída das abas até a página (`Saida`), as sessões a reabrir, as imagens coladas e os perfis de
// terminal.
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
#include <vector>

#include "comum/eventos.hpp"
#include "comum/json.hpp"
#include "lib/ponto_local/ponto_local.hpp"
#include "plataforma/threads.hpp"

namespace uvo::abas {

class Saida;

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
    // Todos os bytes já entregues à fila da página: vai no fim da aba, para a página saber quando a
    // última saída chegou (ela e o fim vêm por caminhos diferentes).
    std::uint64_t total() const;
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
    std::uint64_t total_ = 0;
    bool fechado_ = false;
    std::size_t esperando_ = 0;
};

// Por onde uma aba passa, só para a frente: abrindo (as threads ainda nascendo) → viva → terminando
// (o fim foi pedido ou o processo acabou) → terminada (a vigia deu o último passo; nada mais da aba
// roda, e juntar volta na hora).
enum class EstadoDaAba { abrindo, viva, terminando, terminada };

class Abas;

// Uma aba aberta: um processo num pty ou um `claude` canalizado. A aba é dona das suas threads
// (leitores e vigia): a vigia espera o processo, tira a aba da tabela, avisa a página e junta as
// outras; quem junta a vigia é a tabela (`Abas`), nunca uma thread da própria aba.
class Aba {
public:
    virtual ~Aba();
    Aba(const Aba&) = delete;
    Aba& operator=(const Aba&) = delete;

    std::uint32_t id() const { return id_; }
    EstadoDaAba estado() const;
    const std::shared_ptr<BytesPendentes>& fluxo() const { return fluxo_; }

    // Escreve na entrada da aba (nenhuma quebra de linha acrescentada); depois de `terminar` numa
    // canalizada, aceita e joga fora. Erro: o texto do sistema.
    virtual std::expected<void, std::string> escrever(std::string_view dados) = 0;
    // Só o terminal muda de tamanho (pelo menos 10 colunas e 2 linhas); a canalizada fica como está.
    virtual std::expected<void, std::string> redimensionar(std::uint16_t cols, std::uint16_t rows) = 0;
    // `processado`: bytes que a página já mostrou.
    void confirmar(std::uint64_t bytes) { fluxo_->liberar_pendente(bytes); }
    // `fechar`: o terminal morre na hora (erro só dessa morte); a canalizada lê o fim da entrada e
    // tem a árvore morta `matar_depois` depois.
    virtual std::expected<void, std::string> terminar(std::chrono::milliseconds matar_depois) = 0;
    // Acaba com a árvore de processos da aba agora (recarga da página, saída, instalação).
    virtual void encerrar() = 0;
    // Na saída: os leitores param sem esperar o fim dos seus fluxos e os prazos pendentes vencem já.
    virtual void parar() {}
    // Espera a vigia (que antes juntou as outras threads da aba). Nunca de uma thread da aba.
    void juntar();

protected:
    Aba(std::uint32_t id, Abas* dona);
    // Só anda para a frente: um estado anterior ao atual é ignorado.
    void avancar(EstadoDaAba novo);
    // Tira a aba da tabela (se ainda estiver lá) e fecha o fluxo. true: estava lá.
    bool retirar();

    const std::uint32_t id_;
    Abas* const dona_;
    std::shared_ptr<BytesPendentes> fluxo_ = std::make_shared<BytesPendentes>();
    plataforma::ThreadComDono vigia_;

private:
    mutable std::mutex trava_estado_;
    EstadoDaAba estado_ = EstadoDaAba::abrindo;
};

// A tabela das abas: o contador de números (nunca volta), o mapa das abas à vista da página, atrás
// de uma trava segurada só para pôr, achar ou tirar, redimensionar um terminal ou matar o filho de
// um terminal; e as donas: toda aba aberta fica aqui até a sua vigia ser juntada (inclusive as que a
// recarga da página já tirou do mapa).
class Abas {
public:
    Abas() = default;
    // Nenhuma thread de aba sobrevive à tabela: encerra e junta as que ainda tem.
    ~Abas();
    Abas(const Abas&) = delete;
    Abas& operator=(const Abas&) = delete;

    // O próximo número de aba: 1, 2, 3… (gasto mesmo quando a abertura falha).
    std::uint32_t novo_id();

    // Põe a aba no mapa (pelo seu número) e entre as donas; junta antes as que já terminaram.
    void inserir(std::shared_ptr<Aba> aba);
    std::shared_ptr<Aba> achar(std::uint32_t id) const;
    std::shared_ptr<Aba> tirar(std::uint32_t id);
    // Tira do mapa só se o lugar ainda é desta aba. true: era.
    bool tirar_se(std::uint32_t id, const Aba* aba);
    // Tira a tabela inteira (o contador continua; as donas ficam até serem juntadas).
    std::map<std::uint32_t, std::shared_ptr<Aba>> tirar_todas();
    std::size_t quantas() const;
    // Abas abertas ainda não juntadas.
    std::size_t donas() const;
    // Uma aba que não chegou a abrir: sai do mapa e das donas (já juntada por quem abriu).
    void esquecer(const std::shared_ptr<Aba>& aba);

    // Roda `f` com a trava do mapa segurada.
    void com_trava(const std::function<void(std::map<std::uint32_t, std::shared_ptr<Aba>>&)>& f);

    // Saída e instalação, em dois passos. Primeiro, com a trava do mapa, acaba com a árvore de cada
    // aba do mapa; depois, sem ela, com a das donas que a recarga da página já tirou dele.
    void encerrar_todas();
    // Depois: para todas as donas e junta todas. Quando volta, nenhuma thread de aba roda e os
    // arquivos de configuração das abas se foram.
    void parar_e_juntar_todas();
    // Tira das donas as terminadas (a vigia no último passo) e as junta, fora das travas. Quem abre
    // e a vigia de cada aba que acaba, antes de se dar por terminada (nunca juntam a si mesmas).
    void recolher_terminadas();

private:
    std::atomic<std::uint32_t> ultimo_id_{0};
    mutable std::mutex trava_;
    std::map<std::uint32_t, std::shared_ptr<Aba>> mapa_;
    mutable std::mutex trava_donas_;
    std::vector<std::shared_ptr<Aba>> donas_;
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

// O que a aplicação pode trocar nas abas (os testes trocam): onde achar a ferramenta de console e
// o guardião das abas (vazios: ao lado do programa) e os prazos.
struct AjustesDasAbas {
    AcharFerramenta ferramenta;
    AcharFerramenta guardiao;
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
    // Onde está o guardião das abas (vazio: ao lado do programa). Sem ele as abas rodam direto,
    // contidas só pela marca, pelo escopo e pelo programa colhedor de órfãos.
    AcharFerramenta guardiao;
    PrazosDasAbas prazos;
};

// ---- Comandos ----

// `abrir`: o pedido já lido. Resposta `AbaAberta` ou o texto do erro.
std::expected<AbaAberta, std::string> abrir(const ContextoDasAbas& ctx, const PedidoAba& pedido);

// `escrever`: "aba não existe" ou o texto do erro da escrita.
std::expected<void, std::string> escrever(Abas& abas, std::uint32_t id, std::string_view dados);
// `redimensionar`: pelo menos 10 colunas e 2 linhas; aba canalizada fica como está.
std::expected<void, std::string> redimensionar(Abas& abas, std::uint32_t id, std::uint16_t cols, std::uint16_t rows);
// `processado`: nunca falha; aba desconhecida é ignorada.
void processado(Abas& abas, std::uint32_t id, std::uint64_t bytes);
// `fechar`: terminal morto na hora; canalizada com a entrada fechada e a árvore morta depois de
// `matar_depois`. Aba desconhecida: nada. Erro só da morte do filho de um terminal (ou da thread
// do prazo que não nasceu).
std::expected<void, std::string> fechar(Abas& abas, std::uint32_t id,
                                        std::chrono::milliseconds matar_depois = std::chrono::milliseconds(4000));

// Parte de `ligar_saida` quando já havia canal (a página recarregou): tira todas as abas, escreve
// "a página recarregou: {} processo(s) da página anterior encerrado(s)", acaba com cada uma e fecha
// seus fluxos. Devolve quantas eram.
std::size_t encerrar_abas_da_pagina_anterior(Abas& abas);

// Na saída do programa (e antes de instalar uma atualização): acaba com o processo de cada aba e
// com os órfãos que fugiram delas, e junta as threads de todas (`Abas::encerrar_todas` e `Abas::parar_e_juntar_todas`).
void encerrar_todas_as_abas(Abas& abas);

// Caminho do arquivo de configuração do Claude Code de uma aba:
// <pasta de trabalho>/sessoes/aba-{porta}-{id}.json. Não cria nada.
std::filesystem::path arquivo_da_sessao_da_aba(std::uint16_t porta, std::uint32_t id);

// ---- Saída das abas até a página ----

// A saída dos processos das abas até a página: cada leitor de aba põe seus bytes em `Saida` e a
// thread "saida-quadros" junta tudo o que chegou em 8 ms num quadro só, de entradas
// [u32 LE aba][u32 LE tamanho][bytes], enviado pelo canal que a página ligou com `ligar_saida`.
// Sem canal, o quadro é descartado.

// As entradas de um quadro, na ordem do mapa. Um buffer maior que cabe em 32 bits leva só o que
// cabe; o resto fica em `pendentes` para o quadro seguinte.
std::string montar_quadro(std::map<std::uint32_t, std::string>& pendentes);

class Saida {
public:
    explicit Saida(std::chrono::milliseconds pausa = std::chrono::milliseconds(8));

    // Põe o canal novo e devolve true quando já havia um (a página recarregou).
    bool ligar(std::shared_ptr<CanalDeBytes> canal);
    bool tem_canal() const;

    // Acrescenta bytes da aba e acorda "saida-quadros". Nunca falha.
    void enfileirar_saida(std::uint32_t id, std::string_view bytes);

    // O laço de "saida-quadros": não volta (só com `parar`, nos testes).
    void juntar_saida();
    // Um ciclo do laço: espera haver saída, dorme a pausa, monta e envia. false depois de `parar`.
    bool juntar_uma_vez();
    void parar();

private:
    std::chrono::milliseconds pausa_;
    mutable std::mutex trava_canal_;
    std::shared_ptr<CanalDeBytes> canal_;
    std::mutex trava_pendentes_;
    std::condition_variable acordar_;
    std::map<std::uint32_t, std::string> pendentes_;
    bool parar_ = false;
};

// Corpo da thread "saida-quadros".
void rodar_saida_quadros(std::shared_ptr<Saida> saida);

// ---- Sessões a reabrir ----

// Sessões a reabrir: o arquivo retomar.json (quem pode ler, onde fica, como se lê e se grava) e a
// lista `ultimas_sessoes` que a janela principal entregou por último. Quem decide se grava
// (janela principal, `encerrando`) é o subsistema 1; aqui só o formato, o caminho e o disco.

// Uma sessão a reabrir, campos na ordem do arquivo.
struct SessaoRetomar {
    std::string conta;
    std::string pasta;
    std::string sessao;
    std::optional<std::string> effort;
    std::optional<std::string> modo;
    bool remoto = false;
    std::optional<std::string> modelo;
    // O nome da aba ("proj · 3"), para ela voltar com o mesmo depois de reabrir. Só na forma de
    // objeto e só gravado quando há: os arquivos sem ele continuam valendo, e são escritos iguais.
    std::optional<std::string> nome;
    // O título pedido (um renomear, " · bifurcada") que o claude ainda não gravou no transcript: a
    // aba reaberta o pede de novo. Como o nome, só gravado quando há.
    std::optional<std::string> titulo;
    // A sessão que estava à mostra: no começo seguinte só ela aparece, as outras abrem por trás.
    // Como o nome, só na forma de objeto e só gravada quando é.
    bool mostrada = false;

    bool operator==(const SessaoRetomar&) const = default;
};

// O conteúdo de retomar.json.
struct Retomada {
    std::uint64_t gravadaEmMs = 0;
    std::vector<SessaoRetomar> sessoes;
};

// Uma sessão de um valor JSON: objeto (membros pelo nome exato, repetido é erro) ou arranjo
// [conta, pasta, sessao, effort, modo, remoto?, modelo?] de 5 a 7 valores. Erro: o texto do leitor.
std::expected<SessaoRetomar, std::string> ler_sessao_retomar(const Json& v);
// O arquivo inteiro: {gravadaEmMs, sessoes} ou [gravadaEmMs, sessoes]; só espaço depois do valor.
std::expected<Retomada, std::string> ler_retomada(std::string_view texto);

// Os sete membros, na ordem, textos ausentes como null.
JsonOrdenado para_json(const SessaoRetomar& s);
JsonOrdenado para_json(const std::vector<SessaoRetomar>& sessoes);
// O texto exato do arquivo: recuo de dois espaços, sem quebra de linha no fim.
std::string texto_da_retomada(const Retomada& r);

// UVO_P3_RETOMAR quando definida e não vazia; senão retomar.json na pasta de dados do programa.
// Erro quando a pasta de dados não se acha.
std::expected<std::filesystem::path, std::string> caminho_do_retomar();
// O arquivo temporário ao lado: a extensão trocada por "json.tmp" (retomar.json → retomar.json.tmp).
std::filesystem::path temporario_do_retomar(const std::filesystem::path& caminho);

// Grava a lista no caminho de `caminho_do_retomar` (pasta criada quando falta; temporário ao
// lado, fsync, rename). Não trava nada: quem chama segura a trava de `encerrando`.
std::expected<void, std::string> gravar_retomar(const std::vector<SessaoRetomar>& sessoes);

// A lista que foi entregue por último (por `guardar_sessoes` ou pela atualização), atrás da sua
// própria trava; só em memória. Quem segura também a trava de `encerrando` a pega antes.
class UltimasSessoes {
public:
    void substituir(std::vector<SessaoRetomar> sessoes);
    std::vector<SessaoRetomar> copiar() const;

private:
    mutable std::mutex trava_;
    std::vector<SessaoRetomar> lista_;
};
UltimasSessoes& ultimas_sessoes();

// O arquivo "{id}.jsonl" da primeira subpasta de `projects` que o tem (links seguidos); nada
// quando nenhuma tem.
std::optional<std::filesystem::path> achar_transcript_da_sessao(std::string_view id, const std::filesystem::path& projects);

// Uma sessão a reabrir como a página a recebe: com o transcript achado aqui (nunca um caminho
// tirado do arquivo), que ela lê para mostrar a conversa antes de o claude abrir. Vazio quando a
// sessão reabre em branco.
struct SessaoAReabrir {
    SessaoRetomar sessao;
    std::filesystem::path transcript;
};

// Comando `sessoes_para_retomar`: nunca falha. Fora da janela principal, lista vazia e a linha
// de registro; arquivo ausente ou ilegível, lista vazia. Uma sessão cuja conversa sumiu do disco
// volta com `sessao` vazio (e uma linha no registro).
std::vector<SessaoAReabrir> sessoes_a_reabrir(bool principal);
// O mesmo, sem os transcripts.
std::vector<SessaoRetomar> sessoes_para_retomar(bool principal);
// Os membros de cada sessão e, quando achado, "transcript" com o caminho.
JsonOrdenado para_json(const std::vector<SessaoAReabrir>& sessoes);

// ---- Imagens coladas ----

// Imagens coladas na caixa de mensagem: guardadas em <pasta de trabalho>/imagens para o Claude Code
// recebê-las pelo caminho; as com mais de 7 dias são apagadas uma vez por início.

std::filesystem::path pasta_de_imagens();

inline constexpr std::size_t maximo_da_imagem = 20971520;

// Comando `salvar_imagem`: `veio_json` quando a chamada trouxe um objeto JSON em vez dos bytes;
// `tipo` é o cabeçalho do pedido. Resposta: o caminho completo do arquivo novo, ou o erro.
// Duas imagens no mesmo milissegundo nunca se sobrescrevem: a segunda ganha "-2", "-3"…
std::expected<std::string, std::string> salvar_imagem(bool veio_json, std::string_view bytes,
                                                      std::optional<std::string_view> tipo,
                                                      const std::filesystem::path& pasta = pasta_de_imagens());

// Apaga de `pasta` os arquivos (não as subpastas) modificados há mais que `idade`; tudo em
// silêncio. Corpo da thread de limpeza do início.
void limpar_imagens(const std::filesystem::path& pasta = pasta_de_imagens(),
                    std::chrono::seconds idade = std::chrono::seconds(604800));

// ---- Perfis de terminal ----

struct PerfilTerminal {
    std::filesystem::path programa;
    std::string id;
    std::string nome;
    std::string rotulo;
};

// O que a detecção consulta; os testes trocam.
struct OndeProcurarShells {
    std::function<std::optional<std::filesystem::path>()> shell_de_login;
    std::function<std::optional<std::filesystem::path>(std::string_view)> achar_no_path;
};
OndeProcurarShells procurar_shells_no_sistema();

// O shell de login primeiro, depois bash, zsh, fish e pwsh quando achados, e `sh` sempre. Nunca
// vazio, nunca falha; nada fica guardado.
std::vector<PerfilTerminal> detectar_perfis(const OndeProcurarShells& onde = procurar_shells_no_sistema());
// Comando `perfis_de_terminal`: [{id, nome, rotulo}] na ordem detectada.
JsonOrdenado perfis_de_terminal(const OndeProcurarShells& onde = procurar_shells_no_sistema());

}  // namespace uvo::abas
