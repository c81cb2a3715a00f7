#pragma once
// Conversas: os transcripts do Claude Code de todas as contas lidos em itens de exibição,
// títulos, histórico, fila de pedidos, janela do cache, arquivos e artefatos, e a cópia de uma
// conversa para outra conta (a única escrita do subsistema).
//
// Todo caminho de transcript que chega aqui passa por `conferir_transcript`: tem de ser um
// .jsonl que, depois de resolvidos os links, fica dentro da pasta `projects` de uma das contas.
// Nenhuma função daqui lança exceção.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comum/json.hpp"

namespace uvo::conversas {

inline constexpr std::string_view kForaDasContas = "transcript fora das pastas das contas";

// O caminho canônico (absoluto, links resolvidos) de um transcript aceito; nada quando recusado.
std::optional<std::filesystem::path> conferir_transcript(std::string_view caminho);

// ---- ler_conversa ----

struct LeituraDaConversa {
    std::uint64_t fim = 0;
    bool cortada = false;
    std::string itens = "[]";  // arranjo JSON de ItemDaConversa, chaves em ordem de bytes
    std::size_t quantos = 0;   // quantos itens há nele
    bool mais = false;
    bool recomecou = false;
    bool ausente = false;
    // Só nas leituras com a janela pedida: onde começa a primeira linha lida (a que vem depois da
    // linha cortada pela janela), para a leitura seguinte parar ali.
    std::optional<std::uint64_t> inicio;
};
// {"fim","cortada","itens","mais","recomecou","ausente"}, nessa ordem, compacto, e "inicio" por
// último quando há. Toma o texto dos itens (passe com std::move quando não precisar mais dele).
std::string para_json(LeituraDaConversa l);

// A janela do fim pedida pela página, para desenhar o fim primeiro: `bytes` (1 a 4 MiB) no lugar
// dos 4 MiB e, sem `desde`, `ate`: o arquivo é lido como se acabasse ali (o `inicio` de uma
// leitura anterior), para trazer o que vem antes do que já foi mostrado.
struct JanelaPedida {
    std::uint64_t bytes = 4ull << 20;
    std::optional<std::uint64_t> ate;
};

// Comando `ler_conversa`: arquivo ausente é `ausente`; fora das contas é kForaDasContas; o resto
// dos erros é o texto do erro de E/S. Com a janela pedida, a resposta leva `inicio`.
std::expected<LeituraDaConversa, std::string> ler_conversa(std::string_view transcript,
                                                           std::optional<std::uint64_t> desde,
                                                           std::optional<JanelaPedida> janela = std::nullopt);

// ---- titulo_da_conversa ----

// O título próprio, senão o da IA, senão o resumo; nada em qualquer falha.
std::optional<std::string> titulo_da_conversa(std::string_view transcript);

// ---- historico ----

struct ConversaDoHistorico {
    std::string conta;
    std::string sessao;
    std::string pasta;
    std::string titulo;
    std::string ultimo_pedido;
    std::string ramo;
    std::uint64_t alterada_ms = 0;
    std::uint64_t tamanho = 0;
    std::string transcript;  // o caminho do arquivo: a retomada mostra a conversa antes de o claude abrir
};
struct Historico {
    std::vector<ConversaDoHistorico> conversas;
    std::uint64_t fora_do_limite = 0;
};
JsonOrdenado para_json(const ConversaDoHistorico& c);
JsonOrdenado para_json(const Historico& h);

// Comando `historico`: as 400 conversas mais novas de todas as contas; nunca falha (uma falha
// geral dá a lista vazia).
Historico historico();

// ---- fila_da_conversa ----

struct PedidoNaFila {
    std::string texto;
    std::uint64_t imagens = 0;
    std::string hora;
};
JsonOrdenado para_json(const PedidoNaFila& p);
JsonOrdenado para_json(const std::vector<PedidoNaFila>& fila);
// Comando `fila_da_conversa`: os pedidos ainda na fila, o mais velho primeiro; vazio em falha.
std::vector<PedidoNaFila> fila_da_conversa(std::string_view transcript);

// ---- cache_da_sessao ----

struct JanelaDeCache {
    std::uint64_t desde_ms = 0;
    std::uint32_t ttl_s = 300;
};
JsonOrdenado para_json(const JanelaDeCache& j);
// Comando `cache_da_sessao`: a última requisição da linha principal e a duração do cache.
std::optional<JanelaDeCache> cache_da_sessao(std::string_view transcript);

// ---- arquivos_da_conversa e artefatos_da_conversa ----

struct ArquivoDaConversa {
    std::string caminho;
    std::string como;  // "lido" ou "editado"
    std::string hora;
};
struct ArtefatoDaConversa {
    std::string slug;
    std::string titulo;
    std::uint64_t versao = 0;
    std::string como;  // "citado", "lido" ou "publicado"
    std::string hora;
};
JsonOrdenado para_json(const ArquivoDaConversa& a);
JsonOrdenado para_json(const ArtefatoDaConversa& a);
JsonOrdenado para_json(const std::vector<ArquivoDaConversa>& lista);
JsonOrdenado para_json(const std::vector<ArtefatoDaConversa>& lista);
// Os dois comandos leem do mesmo cache do processo, que avança só pelas linhas novas.
std::vector<ArquivoDaConversa> arquivos_da_conversa(std::string_view transcript);
std::vector<ArtefatoDaConversa> artefatos_da_conversa(std::string_view transcript);

// ---- copiar_conversa ----

// Comando `copiar_conversa`: o caminho do transcript copiado na conta `conta`, ou o erro.
std::expected<std::string, std::string> copiar_conversa(std::string_view transcript, std::string_view conta);

}  // namespace uvo::conversas
