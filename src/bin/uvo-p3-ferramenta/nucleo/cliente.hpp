#pragma once
// Cliente do ponto local do UVO (127.0.0.1): um POST de JSON por conexão, com o token de UVO_TOKEN.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "comum/json.hpp"
#include "plataforma/conexao_local.hpp"

namespace uvo::ferramenta {

struct PrazosDoCliente {
    std::chrono::milliseconds conexao;
    std::chrono::milliseconds escrita;  // cada escrita
    std::chrono::milliseconds leitura;  // cada leitura
};

inline constexpr PrazosDoCliente prazos_do_cliente_local{std::chrono::milliseconds(2000),
                                                          std::chrono::milliseconds(5000),
                                                          std::chrono::milliseconds(30000)};
inline constexpr PrazosDoCliente prazos_do_post_rapido{std::chrono::milliseconds(300), std::chrono::milliseconds(500),
                                                       std::chrono::milliseconds(500)};

// A cabeça do pedido, byte a byte (o corpo vem logo depois dela).
std::string cabeca_do_pedido(std::string_view caminho, std::string_view token, std::size_t tamanho_do_corpo);

// O token de UVO_TOKEN, como está; vazio quando ausente ou não Unicode.
std::string token_do_ambiente();

// A maior resposta lida. A maior de verdade é a lista das rotinas de uma conversa (uma linha curta
// por rotina, o pedido cortado em 200 caracteres): 4 MiB são milhares de rotinas. Passou disso,
// não é o UVO respondendo, e a leitura para ali.
inline constexpr std::size_t kTetoDaResposta = 4u * 1024 * 1024;

struct FalhaDoCliente {
    std::string mensagem;
    bool prazo_esgotado = false;  // o UVO não respondeu a tempo (conexão, envio ou leitura)
};

// Um 503 com Retry-After quer dizer que o UVO não leu o pedido (estava cheio): mandar de novo
// depois da espera é seguro. A espera pedida, quando a resposta é essa; nada nos outros casos.
std::optional<std::chrono::seconds> espera_pedida(std::string_view resposta);

// Quantas vezes o `cliente_local` tenta de novo depois de um 503, e a espera somada que ele aceita
// (o vigia do agendar dá 40 s à ferramenta, e a resposta da interface pode levar 20).
inline constexpr int kTentativasDepoisDe503 = 5;
inline constexpr std::chrono::seconds kEsperaTotalDepoisDe503{10};

// Espera a resposta (no máximo `kTetoDaResposta` bytes) e devolve o corpo como JSON; erro com o texto.
// Um 503 com Retry-After é tentado de novo (veja acima); passado o limite, vale o 503.
std::expected<Json, FalhaDoCliente> cliente_local(std::uint16_t porta, std::string_view caminho, std::string_view corpo,
                                                  const PrazosDoCliente& prazos = prazos_do_cliente_local);

// Só entrega: prazos curtos, uma leitura do começo da resposta, que é ignorada. Porta 0: sucesso
// sem conexão nenhuma. Com `de_novo_ate`, um 503 cujo Retry-After não passa disso é mandado mais
// uma vez depois da espera (o SessionStart, que a página precisa; a linha de status não: a
// próxima vem logo).
std::expected<void, plataforma::ErroDeConexao> postar_rapido(std::uint16_t porta, std::string_view caminho,
                                                             std::string_view corpo,
                                                             const PrazosDoCliente& prazos = prazos_do_post_rapido,
                                                             std::chrono::seconds de_novo_ate = std::chrono::seconds(0));

// "ok", ou o erro com tipo, código do sistema e mensagem (para as linhas do ferramenta.log).
std::string descrever_resultado(const std::expected<void, plataforma::ErroDeConexao>& r);

// Cabeça e corpo em volta do primeiro "\r\n\r\n"; nada quando não há.
std::optional<std::pair<std::string_view, std::string_view>> achar_fim_do_cabecalho(std::string_view texto);

}  // namespace uvo::ferramenta
