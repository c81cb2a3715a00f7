#pragma once
// O servidor do ponto local por dentro: um pedido por conexão; só entra quem traz o token de
// portador. E o token, a partir das chaves da thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "comum/eventos.hpp"
#include "comum/json.hpp"
#include "lib/ponto_local/ponto_local.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/rede.hpp"

namespace uvo::ponto_local {

inline constexpr std::size_t kBytesPorRecebimento = 8192;
inline constexpr std::size_t kTetoDaCabeca = 65536;
inline constexpr std::uint64_t kTetoDoCorpo = 67108864;  // 64 MiB; um byte a mais é recusado

// Os bytes de uma resposta: "HTTP/1.1 {status}", Content-Type JSON, Content-Length, Connection: close.
std::string resposta_http(std::string_view status, std::string_view corpo);
// Escreve a resposta inteira na conexão; não fecha. Erro: o texto do sistema.
std::expected<void, std::string> responder_http(int conexao, std::string_view status, std::string_view corpo);

// true na primeira vez que a aba manda uma linha de status nesta execução.
bool primeiro_status_da_aba(std::uint32_t aba);

// " segundo_plano={n} [[…], …]": por entrada, os nomes dos membros em ordem de bytes.
std::string formatar_segundo_plano(const std::vector<Json>& entradas);
// Um texto entre aspas, com escapes (\" \\ \t \r \n \0 e \u{hex} para o que não se imprime).
std::string texto_em_depuracao(std::string_view texto);
// "[" + os textos em depuração separados por ", " + "]".
std::string lista_em_depuracao(const std::vector<std::string>& textos);

// Comparação que não para no primeiro byte diferente (o tempo não revela o token).
bool iguais_em_tempo_constante(std::string_view a, std::string_view b);

// O que importa da cabeça de um pedido.
struct CabecaDoPedido {
    std::string caminho;       // segunda palavra da linha do pedido ("" sem ela)
    bool autorizado = false;   // o último Authorization foi "Bearer " + token
    std::uint64_t tamanho = 0;  // o último Content-Length (0 quando não é número)
};
// `cabeca` são os bytes até o CR LF CR LF inclusive; `autorizacao` é "Bearer " + token.
CabecaDoPedido ler_cabeca_do_pedido(std::string_view cabeca, std::string_view autorizacao);

struct RotaDoPedido {
    std::string rota;
    std::uint32_t aba = 0;  // 0 quando falta ou não é número de 32 bits
};
RotaDoPedido rota_do_caminho(std::string_view caminho);

// O corpo como JSON; de novo com UTF-8 inválido trocado por U+FFFD; senão null. Um aninhamento
// além do teto do leitor conta como não JSON.
Json corpo_do_pedido(std::string_view bytes);

// Serve uma conexão aceita até fechá-la (ela mesma ou o tratador a quem a passou).
void atender_conexao(plataforma::Descritor conexao, Emissor& emissor, std::string_view token,
                     const PrazosDoReceptor& prazos = {});

// Inicia uma thread solta com o corpo dado; erro quando o sistema recusa (o corpo então não roda).
using IniciadorDeThread = std::function<std::expected<void, std::string>(std::function<void()>)>;

// Laço de aceitação do ponto local: cada conexão numa thread sem nome. Uma thread que não
// inicia derruba só aquela conexão. `emissor` tem de viver enquanto houver conexões.
// Nunca volta.
[[noreturn]] void escutar_receptor(plataforma::Ouvinte ouvinte, Emissor& emissor, std::string token,
                                   PrazosDoReceptor prazos, IniciadorDeThread iniciar = {});

// 16 dígitos hexadecimais minúsculos: SipHash-1-3, sob chaves aleatórias da thread (contadas uma
// a mais a cada uso), do tempo, com a peça e o pid do processo por ou-exclusivo.
std::string gerar_token_do_receptor(std::uint64_t tempo_ns, std::uint64_t peca);

// SipHash-1-3 de 8 bytes (little-endian) sob as chaves dadas.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::uint64_t mensagem);

}  // namespace uvo::ponto_local
