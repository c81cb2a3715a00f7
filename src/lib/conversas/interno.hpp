#pragma once
// As peças internas das conversas (e dos testes delas): leitura de linhas JSON com o simdjson,
// textos das mensagens, itens de exibição, metadados, cache da varredura.
#include <simdjson.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comum/json.hpp"
#include "lib/conversas/conversas.hpp"
#include "plataforma/arquivo_lido.hpp"

namespace uvo::conversas {

namespace fs = std::filesystem;
using Elemento = simdjson::dom::element;

// ---- JSON de uma linha ----

// Lê linhas de transcript com o simdjson (validação completa: uma linha que não é JSON inteira
// não serve). O elemento devolvido vale até a próxima leitura.
class LeitorDeLinha {
public:
    LeitorDeLinha();
    // Copia a linha para um espaço com a folga que o simdjson pede.
    std::optional<Elemento> ler(std::string_view linha);
    // Sem cópia: quem chama garante `kFolga` bytes legíveis depois do fim da linha.
    std::optional<Elemento> ler_com_folga(const char* inicio, std::size_t tamanho);

private:
    simdjson::dom::parser parser_;
    std::unique_ptr<char[]> copia_;
    std::size_t capacidade_ = 0;
    // A linha reescrita quando traz inteiros além de 64 bits (rara).
    std::unique_ptr<char[]> reescrita_;
    std::size_t capacidade_reescrita_ = 0;
};
inline constexpr std::size_t kFolga = simdjson::SIMDJSON_PADDING;

// A linha com ".0" depois de cada inteiro que não cabe em 64 bits (fora dos textos), em `destino`
// com `kFolga` bytes zerados depois do fim (crescendo `capacidade` se preciso): o tamanho, ou 0
// quando não há nenhum.
std::size_t com_inteiros_grandes_em_float(std::string_view linha, std::unique_ptr<char[]>& destino,
                                          std::size_t& capacidade);

// O membro de um objeto (a última ocorrência, como um mapa que guarda a última); nada quando o
// valor não é objeto ou não tem a chave.
std::optional<Elemento> membro(Elemento objeto, std::string_view chave);
std::optional<Elemento> membro(const std::optional<Elemento>& objeto, std::string_view chave);
// O texto de um valor que é texto.
std::optional<std::string_view> como_texto(const std::optional<Elemento>& v);
bool eh_verdadeiro(const std::optional<Elemento>& v);
bool eh_objeto(const std::optional<Elemento>& v);
bool eh_arranjo(const std::optional<Elemento>& v);
// Cópia profunda; nada vira null. Inteiros não negativos ficam sem sinal, negativos com sinal.
Json para_json(Elemento e);
Json para_json(const std::optional<Elemento>& e);

// Igualdade de valores JSON da fila: objetos sem ordem de chaves; números só iguais dentro da
// mesma classe (inteiro não negativo, inteiro negativo, ponto flutuante).
bool json_iguais(const Json& a, const Json& b);

// ---- Itens escritos ----

// Texto JSON de um valor do simdjson, compacto, com as chaves de cada objeto em ordem de bytes
// (numa chave repetida vale a última ocorrência), igual ao `escrever_compacto` da cópia em Json,
// mas sem decodificar caractere a caractere: os textos precisam ser UTF-8 válido (quem chama
// confere a saída inteira de uma vez). `cortar`: textos longos cortados como na tela.
void escrever_elemento(Elemento e, std::string& saida, bool cortar = false);
void escrever_texto_json(std::string_view texto, std::string& saida);
// O primeiro byte a partir de `i` que o texto JSON escapa (controle, aspas, barra invertida), ou `n`.
std::size_t proximo_escape(const char* t, std::size_t i, std::size_t n);

// Um item de exibição montado campo a campo e escrito direto como texto JSON, sem árvore: as
// chaves saem em ordem de bytes seja qual for a ordem em que os campos entraram. As chaves são
// nomes fixos do programa (saem sem escape). Textos
// emprestados (`string_view`) e elementos têm de valer até o item ser escrito.
class Item {
public:
    explicit Item(std::string_view tipo) { texto("tipo", tipo); }
    Item& texto(std::string_view chave, std::string_view v);
    Item& texto(std::string_view chave, std::string&& v);
    Item& numero(std::string_view chave, std::uint64_t v);
    Item& logico(std::string_view chave, bool v);
    // O valor como está no transcript; null quando não há.
    Item& valor(std::string_view chave, const std::optional<Elemento>& v);
    // Idem, com os textos longos cortados.
    Item& valor_cortado(std::string_view chave, const std::optional<Elemento>& v);
    // JSON já escrito.
    Item& escrito(std::string_view chave, std::string&& json);
    // Idem, emprestado; vazio é null.
    Item& escrito(std::string_view chave, std::string_view json);
    void escrever(std::string& saida) const;

private:
    enum class Tipo { emprestado, proprio, numero, logico, elemento, cortado, escrito, escrito_emprestado };
    struct Campo {
        std::string_view chave;
        Tipo tipo = Tipo::emprestado;
        std::string_view emprestado;
        std::string proprio;
        std::uint64_t numero = 0;
        std::optional<Elemento> elemento;
    };
    Campo& novo(std::string_view chave, Tipo tipo);
    static constexpr std::size_t kMaximo = 10;
    std::array<Campo, kMaximo> campos_;
    std::size_t n_ = 0;
};

// Os itens de uma leitura, já como o arranjo JSON.
class ItensEscritos {
public:
    void acrescentar(const Item& item);
    // Para um item escrito à mão por quem chama (um objeto JSON, chaves em ordem de bytes).
    std::string& novo_item() {
        if (quantos_++ > 0) texto_ += ',';
        return texto_;
    }
    std::size_t quantos() const { return quantos_; }
    // Reserva para `bytes` de itens, com folga para o que a resposta põe em volta.
    void reservar(std::size_t bytes);
    // O arranjo "[...]"; depois disso este objeto fica vazio.
    std::string tomar();

private:
    std::string texto_ = "[";
    std::size_t quantos_ = 0;
};

// Os itens de uma linha pelo simdjson sob demanda, sem montar a árvore da linha: lê só os campos
// que os itens usam, confere o resto da linha sem guardá-lo e copia os textos que já estão como o
// escritor do programa os escreveria. O que ele não sabe fazer igual ao leitor completo (texto
// com escape fora da forma do escritor, linha recusada, marcas do sistema, anexos, comandos
// locais, aninhamento fundo) ele recusa sem escrever nada, e a linha fica com o leitor completo.
class MontadorDeItens {
public:
    MontadorDeItens();
    ~MontadorDeItens();
    MontadorDeItens(const MontadorDeItens&) = delete;
    MontadorDeItens& operator=(const MontadorDeItens&) = delete;
    // `kFolga` bytes legíveis depois do fim da linha. true: os itens da linha (às vezes nenhum)
    // já estão em `itens`; false: nada foi escrito.
    bool montar(const char* linha, std::size_t tamanho, ItensEscritos& itens);

private:
    struct Estado;
    std::unique_ptr<Estado> e_;
};

// ---- Textos (espaço Unicode) ----

// UTF-8 válido? (com SIMD: passa por pedaços de 8 MiB)
inline bool utf8_ok(std::string_view bytes) { return simdjson::validate_utf8(bytes.data(), bytes.size()); }

std::string_view aparar_inicio(std::string_view texto);
std::string_view aparar_fim(std::string_view texto);
std::string_view aparar_tudo(std::string_view texto);
// Bytes do primeiro caractere quando ele é espaço Unicode; 0 quando não é.
std::size_t espaco_no_comeco(std::string_view texto);

// ---- Arquivos ----

// Até `maximo` bytes a partir de `inicio`, decodificados como UTF-8 com U+FFFD; nada quando a
// leitura falha.
std::optional<std::string> ler_trecho_do_arquivo(const plataforma::ArquivoLido& arquivo, std::uint64_t inicio,
                                                 std::uint64_t maximo);
// Idem, em `destino`, reaproveitando a memória que ele já tem; false quando a leitura falha.
bool ler_trecho_do_arquivo(const plataforma::ArquivoLido& arquivo, std::uint64_t inicio, std::uint64_t maximo,
                           std::string& destino);
// Os bytes como estão no arquivo, sem a troca por U+FFFD (quem usa troca o que for usar).
bool ler_bytes_do_arquivo(const plataforma::ArquivoLido& arquivo, std::uint64_t inicio, std::uint64_t maximo,
                          std::string& destino);
// O transcript (canônico) fica abaixo da raiz (resolvida agora)?
bool esta_dentro_da_raiz(const fs::path& transcript, const fs::path& raiz);
// As linhas de um texto: quebra em "\n", tira o "\r" antes dele; o pedaço vazio depois da última
// quebra não conta.
std::vector<std::string_view> partir_linhas(std::string_view texto);

// ---- Mensagens ----

bool e_marca_do_sistema(std::string_view texto);
std::optional<Item> itens_da_mensagem_de_sistema(std::string_view texto, const std::optional<Elemento>& hora);
std::pair<std::string, std::uint64_t> texto_do_conteudo(const Json& conteudo);
std::string texto_do_resultado(const std::optional<Elemento>& conteudo);
// Textos maiores que isto (em bytes) são cortados para a tela.
inline constexpr std::size_t kTextoLongo = 24576;
std::string cortar_texto_longo(std::string texto);
std::string juntar_blocos_de_texto(Elemento blocos);
std::string tirar_ansi(std::string_view texto);
std::string saida_sem_ansi(std::string&& texto);
std::string tirar_conteudo_colado(std::string_view texto);
std::optional<std::string> conteudo_da_marca(std::string_view texto, std::string_view marca);

// ---- Itens de exibição ----

// Os blocos do diff como arranjo JSON escrito em `saida`.
void blocos_do_diff(Elemento hunks, std::uint64_t& orcamento, std::string& saida);
void ler_linha_conversa(Elemento registro, ItensEscritos& itens);
bool e_pedido_do_usuario(const std::optional<Elemento>& anexo);
bool foi_interrompido(std::string_view texto);

// ---- Leitura incremental ----

inline constexpr std::uint64_t kJanelaDoFim = 4ull << 20;
inline constexpr std::uint64_t kLimiteDoPedaco = 8ull << 20;
inline constexpr std::uint64_t kBlocoDeBusca = 1ull << 20;

// `ate`: só sem `desde`, o arquivo lido como se acabasse ali.
std::expected<LeituraDaConversa, std::string> ler_trecho_da_conversa(const fs::path& canonico,
                                                                     std::optional<std::uint64_t> desde,
                                                                     std::uint64_t janela,
                                                                     std::optional<std::uint64_t> ate = std::nullopt);
std::optional<std::uint64_t> achar_fim_da_linha(const plataforma::ArquivoLido& arquivo, std::uint64_t desde);

// ---- Metadados ----

struct MetadadosDaConversa {
    std::optional<std::string> titulo_proprio;
    std::optional<std::string> titulo_ia;
    std::optional<std::string> resumo;
    std::optional<std::string> ultimo_pedido;
    std::optional<std::string> pedido_encontrado;
    std::optional<std::string> pasta;
    std::optional<std::string> ramo;
};
// O que a leitura dos metadados reaproveita de um transcript para o seguinte (o histórico lê
// centenas numa thread): as janelas lidas e o leitor de JSON, sem pedir e devolver memória ao
// sistema a cada arquivo.
struct EspacoDosMetadados {
    std::string fim, comeco;
    LeitorDeLinha leitor;
};
std::optional<MetadadosDaConversa> ler_metadados_da_conversa(const fs::path& caminho, std::uint64_t tamanho);
std::optional<MetadadosDaConversa> ler_metadados_da_conversa(const fs::path& caminho, std::uint64_t tamanho,
                                                             EspacoDosMetadados& espaco);
std::string limpar_texto_do_pedido(std::string_view texto);

// ---- Histórico ----

inline constexpr std::size_t kLimiteDoHistorico = 400;
inline constexpr std::size_t kThreadsDoHistorico = 8;
std::optional<ConversaDoHistorico> linha_do_historico(const std::string& conta, const fs::path& caminho,
                                                      std::uint64_t alterada_ms, std::uint64_t tamanho);
std::optional<ConversaDoHistorico> linha_do_historico(const std::string& conta, const fs::path& caminho,
                                                      std::uint64_t alterada_ms, std::uint64_t tamanho,
                                                      EspacoDosMetadados& espaco);

// ---- Janela do cache ----

std::optional<std::uint64_t> ler_hora_iso(std::string_view texto);

// ---- Arquivos e artefatos ----

inline constexpr std::string_view kEnderecoDosArtefatos = "https://vastel.com.br/artifacts/";

struct ArquivoPendente {
    std::string como;
    std::string caminho;
};
struct ArtefatoPendente {
    std::string titulo;
    std::string como;
    std::string slug;
};
struct VarreduraDaConversa {
    std::uint64_t posicao = 0;
    std::vector<ArtefatoDaConversa> artefatos_colhidos;
    std::vector<ArquivoDaConversa> arquivos_colhidos;
    std::map<std::string, ArtefatoPendente, std::less<>> artefatos_pendentes;
    std::map<std::string, ArquivoPendente, std::less<>> arquivos_pendentes;
};

// Uma linha longa demais para ser juntada inteira, reduzida aos pedaços ao que a colheita de
// arquivos e artefatos lê dela: um JSON que dá à colheita as mesmas respostas que a linha inteira
// daria, com cada texto guardado cortado em 64 KiB.
class RedutorDeLinha {
public:
    RedutorDeLinha();
    ~RedutorDeLinha();
    RedutorDeLinha(RedutorDeLinha&&) noexcept;
    RedutorDeLinha& operator=(RedutorDeLinha&&) noexcept;
    void passar(std::string_view pedaco);
    // Os bytes guardados até aqui: a memória que a linha toma.
    std::size_t guardados() const;
    // A linha reduzida; nada quando a linha não era JSON em UTF-8.
    std::optional<std::string> terminar();

private:
    class Analisador;
    std::unique_ptr<Analisador> a_;
};

// Texto de hora mais recente: bytes comparados, e quem tem o outro como prefixo é a mais nova.
bool hora_mais_nova(std::string_view a, std::string_view b);
// Os leitores de uma varredura, reaproveitados de linha em linha: o da linha e o do texto de um
// resultado de artefato (lido enquanto o da linha ainda está em uso).
struct LeitoresDaVarredura {
    LeitorDeLinha linha;
    LeitorDeLinha resultado;
};
// `com_folga`: há `kFolga` bytes legíveis depois do fim da linha (ela é lida sem cópia).
void colher_arquivos_e_artefatos(VarreduraDaConversa& e, std::string_view linha, LeitoresDaVarredura& leitores,
                                 bool com_folga = false);
void registrar_arquivo(VarreduraDaConversa& e, const std::string& caminho, const std::string& como, const std::string& hora);
void registrar_artefato(VarreduraDaConversa& e, const std::string& slug, const std::string& titulo, std::uint64_t versao,
                        const std::string& como, const std::string& hora);
void achar_links_de_artefato(VarreduraDaConversa& e, std::string_view texto, const std::string& hora);
// A chave com que dois caminhos de arquivo contam como o mesmo.
std::string chave_do_caminho(std::string_view caminho);

std::vector<ArtefatoDaConversa> listar_artefatos_da_conversa(const fs::path& canonico);
std::vector<ArquivoDaConversa> listar_arquivos_da_conversa(const fs::path& canonico);
// Esquece o cache inteiro (testes).
void esquecer_varreduras();

}  // namespace uvo::conversas
