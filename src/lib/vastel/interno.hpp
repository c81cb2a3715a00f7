#pragma once
// Peças do conector que só os arquivos daqui usam: o pedido HTTP montado pela regra única (agente
// novo, prazo total, cabeçalhos do acesso de fora primeiro, depois o portador) e a leitura das
// respostas.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comum/json.hpp"
#include "lib/vastel/vastel.hpp"

namespace uvo::vastel::interno {

inline constexpr std::size_t limite_json = 10485760;       // 10 MiB
inline constexpr std::size_t limite_do_get = 67108864;     // 64 MiB

struct Pedido {
    std::string metodo = "GET";
    std::string url;
    // Na ordem em que vão: os do acesso de fora primeiro (`pedido_para`).
    std::vector<std::pair<std::string, std::string>> cabecalhos;
    std::optional<std::string> corpo;
    // Modo falha: status 400 ou mais não volta como resposta; é a falha "http status: {}".
    bool modo_falha = false;
    std::size_t limite = limite_json;
};

struct Resposta {
    long status = 0;
    std::string tipo;  // Content-Type, como veio
    std::string corpo;
    // A resposta chegou mas o corpo não se leu inteiro (limite, conexão caída, prazo): a descrição.
    std::optional<std::string> erro_de_leitura;
};

// Um pedido novo para `url_da_api` + caminho (ou uma url inteira com `url_inteira`): método, os
// cabeçalhos do acesso de fora e, com token, "Authorization: Bearer …".
Pedido pedido_para(std::string metodo, std::string url_inteira, const std::optional<std::string_view>& token);
// Acrescenta o corpo JSON compacto (chaves em ordem de bytes) e o "Content-Type".
void com_corpo_json(Pedido& p, const Json& corpo);

// Envia com um agente novo e o prazo total dos ajustes. Falha da troca (sem resposta; no modo falha
// também o status de erro): a descrição do cliente HTTP.
std::expected<Resposta, std::string> enviar(const Ajustes& aj, const Pedido& p);

// O corpo como JSON: a falha de leitura como veio; UTF-8 inválido troca por U+FFFD só em "text/…";
// JSON inválido dá "resposta fora do formato: {}".
std::expected<Json, std::string> json_da_resposta(const Resposta& r);

struct FalhaDoVastel {
    std::uint16_t status = 0;
    std::string mensagem;
};
// GET autenticado de `url_da_api` + caminho, modo resposta, até 64 MiB.
std::expected<Json, FalhaDoVastel> pedir_ao_vastel(const Ajustes& aj, std::string_view caminho, std::string_view token);

// Pedaço de caminho de URL com tudo que não é não-reservado em %XX.
std::string codificar_no_caminho(std::string_view texto);

// O nome deste computador nos tokens: o nome do host (texto válido), senão "este computador".
std::string nome_do_computador();

// O texto tem algum caractere de espaço do Unicode.
bool tem_espaco_unicode(std::string_view s);

// Membro texto de um objeto, ou nada.
std::optional<std::string> texto_do_membro(const Json& v, std::string_view chave);

}  // namespace uvo::vastel::interno
