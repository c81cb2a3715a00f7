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

// Espera a resposta (no máximo `kTetoDaResposta` bytes) e devolve o corpo como JSON; erro com o texto.
std::expected<Json, FalhaDoCliente> cliente_local(std::uint16_t porta, std::string_view caminho, std::string_view corpo,
                                                  const PrazosDoCliente& prazos = prazos_do_cliente_local);

// Só entrega: prazos curtos, uma leitura do começo da resposta, que é ignorada. Porta 0: sucesso
// sem conexão nenhuma.
std::expected<void, plataforma::ErroDeConexao> postar_rapido(std::uint16_t porta, std::string_view caminho,
                                                             std::string_view corpo,
                                                             const PrazosDoCliente& prazos = prazos_do_post_rapido);

// "ok", ou o erro com tipo, código do sistema e mensagem (para as linhas do ferramenta.log).
std::string descrever_resultado(const std::expected<void, plataforma::ErroDeConexao>& r);

// Cabeça e corpo em volta do primeiro "\r\n\r\n"; nada quando não há.
std::optional<std::pair<std::string_view, std::string_view>> achar_fim_do_cabecalho(std::string_view texto);

}  // namespace uvo::ferramenta
