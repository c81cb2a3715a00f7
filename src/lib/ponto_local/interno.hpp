#pragma once
// O servidor do ponto local por dentro: um pedido por conexão; só entra quem traz o token de
// portador. E o token, a partir das chaves da thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <optional>
#include <vector>

#include "comum/eventos.hpp"
#include "comum/json.hpp"
#include "comum/registro.hpp"
#include "comum/texto.hpp"
#include "lib/ponto_local/cotas.hpp"
#include "lib/ponto_local/ponto_local.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/rede.hpp"
#include "plataforma/threads.hpp"

namespace uvo::ponto_local {

inline constexpr std::size_t kBytesPorRecebimento = 8192;
inline constexpr std::size_t kTetoDaCabeca = 65536;
inline constexpr std::uint64_t kTetoDoCorpo = 67108864;  // 64 MiB; um byte a mais é recusado

// Os bytes de uma resposta: "HTTP/1.1 {status}", Content-Type JSON, Content-Length, Connection: close.
// `extra` (linhas inteiras, cada uma com o seu CR LF) entra antes do Connection.
std::string resposta_http(std::string_view status, std::string_view corpo, std::string_view extra = {});
// Escreve a resposta inteira na conexão; não fecha. Erro: o texto do sistema.
std::expected<void, std::string> responder_http(int conexao, std::string_view status, std::string_view corpo);

// true na primeira vez que a aba manda uma linha de status nesta execução.
bool primeiro_status_da_aba(std::uint32_t aba);
// Quantas abas estão no conjunto (para os testes).
std::size_t abas_com_status_visto();

// " segundo_plano={n} [[…], …]": por entrada, os nomes dos membros em ordem de bytes.
std::string formatar_segundo_plano(const std::vector<Json>& entradas);
using ::uvo::lista_em_depuracao;
using ::uvo::texto_em_depuracao;
using ::uvo::iguais_em_tempo_constante;

// O que importa da cabeça de um pedido.
struct CabecaDoPedido {
    std::string caminho;       // segunda palavra da linha do pedido ("" sem ela)
    bool autorizado = false;   // houve Authorization e todos foram "Bearer " + token
    std::uint64_t tamanho = 0;  // o Content-Length (0 sem ele)
    // Um Content-Length que não é um decimal simples, estoura 64 bits ou discorda de outro: o
    // tamanho do corpo é desconhecido e o pedido é recusado.
    bool tamanho_invalido = false;
};
// `cabeca` são os bytes até o CR LF CR LF inclusive; `autorizacao` é "Bearer " + token.
CabecaDoPedido ler_cabeca_do_pedido(std::string_view cabeca, std::string_view autorizacao);

// Lê a cabeça de um pedido aos poucos, no máximo `kTetoDaCabeca` bytes (terminador incluído),
// conferindo cada linha assim que ela chega inteira: um Authorization errado recusa o pedido na
// hora, sem esperar o resto.
class LeitorDeCabeca {
public:
    enum class Estado { lendo, completa, recusada, grande_demais };
    explicit LeitorDeCabeca(std::string autorizacao) : autorizacao_(std::move(autorizacao)) {}

    // Junta o que chegou (só o que ainda cabe) e diz como ficou.
    Estado alimentar(std::string_view bytes);
    std::size_t quanto_cabe() const { return kTetoDaCabeca - buf_.size(); }
    const CabecaDoPedido& cabeca() const { return cabeca_; }
    // Depois de `completa`: onde acaba a cabeça em `bytes()` (o que vem depois é do corpo).
    std::size_t fim_da_cabeca() const { return fim_da_cabeca_; }
    std::string& bytes() { return buf_; }

private:
    void aplicar_linha(std::string_view bruta);

    std::string autorizacao_;
    std::string buf_;
    std::size_t lido_ = 0;
    std::size_t fim_da_cabeca_ = 0;
    bool primeira_ = true;
    bool certo_ = false;
    bool errado_ = false;
    bool viu_tamanho_ = false;
    CabecaDoPedido cabeca_;
};

// O caminho de um pedido como entra no registro: no máximo 200 bytes (e "…" quando cortado), os
// caracteres de controle escapados.
std::string caminho_para_registro(std::string_view caminho);

// As linhas das recusas sem token: no máximo uma por segundo, com a contagem das que ficaram sem
// linha (na próxima linha, ou num resumo quando o segundo passa sem nova recusa), pela `Dobra` do
// registro.
// `linha` e `resumo` mudam o texto (os pedidos adiados por falta de lugar usam outro).
class RegistroDeRecusas {
public:
    explicit RegistroDeRecusas(std::function<void(std::string_view)> escrever,
                               std::string linha = "pedido sem token válido",
                               std::string resumo = "pedido(s) sem token válido")
        : escrever_(std::move(escrever)), linha_(std::move(linha)), resumo_(std::move(resumo)) {}
    // `detalhe`, quando há, vai no fim da linha depois de ": ".
    void recusado(std::string_view caminho, std::chrono::steady_clock::time_point agora, std::string_view detalhe = {});
    void resumir(std::chrono::steady_clock::time_point agora);

private:
    std::function<void(std::string_view)> escrever_;
    std::string linha_;
    std::string resumo_;
    Dobra dobra_{1};
};

// Conexões com a cabeça ainda chegando (a mais antiga sai quando uma nova entra e não cabe). As
// threads de pedidos ao mesmo tempo têm o teto em cotas.hpp.
inline constexpr std::size_t kTetoDePendentes = 256;
// Pedidos autorizados com o corpo ainda chegando, lidos pelo laço (nenhum ocupa thread nem vez).
// Cheio, o mais antigo recebe 503 para o novo entrar: quem manda aos poucos não tranca os outros.
inline constexpr std::size_t kTetoDeCorpos = 256;
// Prazo de um pedido, da conexão aceita ao corpo inteiro: o prazo de recebimento, mais o tempo do
// que já chegou do corpo a este piso de bytes por segundo. O prazo anda com os bytes: quem cai
// abaixo do piso em qualquer ponto (a conta-gotas, por mais que cada pedaço chegue a tempo) perde a
// conexão logo, não no fim do tempo que o tamanho declarado daria.
inline constexpr std::uint64_t kPisoDoCorpoPorSegundo = 1u << 20;
// Quanto o laço lê de um corpo numa volta (e em cada recebimento): um corpo grande e rápido não
// prende as outras conexões.
inline constexpr std::size_t kBytesDoCorpoPorVolta = 1u << 20;
inline constexpr std::size_t kBytesDoCorpoPorRecebimento = 256u << 10;
// O Retry-After dos 503, em segundos: os corpos em curso saem em bem menos que isso.
inline constexpr int kTenteDeNovoEmS = 1;
// Criar uma thread custa mais que servir um hook inteiro: a thread que acaba um pedido espera o
// próximo por `kEsperaDaOciosa`. Cada pedido segue com uma thread só dele enquanto é servido (um
// pedido segurado não prende os outros); além de `kTetoDeOciosas` esperando, a que acaba sai.
inline constexpr std::size_t kTetoDeOciosas = 8;
inline constexpr std::chrono::seconds kEsperaDaOciosa{10};

struct RotaDoPedido {
    std::string rota;
    std::uint32_t aba = 0;  // 0 quando falta ou não é número de 32 bits
};
RotaDoPedido rota_do_caminho(std::string_view caminho);

// O corpo de um pedido como segue adiante: só os membros que a página lê de um hook ou de uma linha
// de status (textos até 256 KiB, coleções até 1000 itens, 1 MiB ao todo), o pedido de rotina
// inteiro (coleções até 1000 itens), nada nas outras rotas. Quando algo saiu, o objeto leva
// `kMarcaDeCorte` = true. Não JSON: null.
inline constexpr std::string_view kMarcaDeCorte = "uvo_cortado";
struct CorpoDoPedido {
    Json valor;
    std::vector<std::string> chaves;  // os nomes dos membros do topo que vieram (para o registro)
};
CorpoDoPedido corpo_podado_do_pedido(std::string_view bytes, std::string_view rota);

// O corpo como JSON, com o UTF-8 inválido dos textos trocado por U+FFFD; senão null. Um aninhamento
// além do teto do leitor conta como não JSON.
Json corpo_do_pedido(std::string_view bytes);

// Inicia no grupo do receptor uma thread com o corpo dado; erro quando o sistema recusa (o corpo
// então não roda). Os testes trocam para simular a recusa.
using IniciadorDeThread =
    std::function<std::expected<void, std::string>(plataforma::GrupoDeThreads&, std::function<void()>)>;

// Laço do ponto local: aceita e lê as cabeças e os corpos de todas as conexões nesta thread (cada
// pedido com um prazo total, ver `kPisoDoCorpoPorSegundo`), recusa aqui o que não tem token, e
// serve cada pedido autorizado e inteiro numa thread sem nome: uma que espera pedido, ou uma nova
// (`iniciar`), que o laço guarda (as que acabaram são juntadas a cada volta). Uma thread que não
// inicia derruba só aquela conexão. Enquanto um pedido de permissão espera a interface, o laço vigia
// a conexão dele: o cliente que desliga solta o pedido na hora. Com `parada` (o descritor de uma `Parada`)
// sinalizada, fecha o ouvinte, acorda as threads dos pedidos (desliga as conexões, acaba as
// esperas de resposta da interface), junta todas e volta; sem `parada`, nunca volta. `emissor`
// tem de viver até o laço voltar.
void escutar_receptor(plataforma::Ouvinte ouvinte, Emissor& emissor, std::string token, PrazosDoReceptor prazos,
                      IniciadorDeThread iniciar = {}, int parada = -1);

// 16 dígitos hexadecimais minúsculos: SipHash-1-3, sob chaves aleatórias da thread (contadas uma
// a mais a cada uso), do tempo, com a peça e o pid do processo por ou-exclusivo.
std::string gerar_token_do_receptor(std::uint64_t tempo_ns, std::uint64_t peca);

// SipHash-1-3 de 8 bytes (little-endian) sob as chaves dadas.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::uint64_t mensagem);

}  // namespace uvo::ponto_local
