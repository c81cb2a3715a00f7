/*
 * Passes the page's answers on to the requests held by the local endpoint. Both handlers read
 * their arguments one at a time, return the first argument error before calling ponto_local, and
 * wrap what it returns as a JSON value.
 */
#include "lib/aplicacao/comandos_receptor.hpp"

#include "lib/ponto_local/ponto_local.hpp"
#include "lib/aplicacao/argumentos.hpp"

namespace uvo::aplicacao {

Resultado cmd_decidir(Aplicacao&, const plataforma::Chamada& c) {
    Argumentos a(c);
    auto pedido = a.u64("pedido");
    if (!pedido) return std::unexpected(pedido.error());
    auto decisao = a.json_opcional("decisao");
    // Only a failed read stops here; an absent value passes and becomes JSON null through value_or
    // below.
    if (!decisao) return std::unexpected(decisao.error());
    // Ausente ou null: solta o pedido sem decidir.
    return valor(Json(ponto_local::decidir(*pedido, decisao->value_or(Json(nullptr)))));
}

Resultado cmd_responder_agenda(Aplicacao&, const plataforma::Chamada& c) {
    Argumentos a(c);
    auto pedido = a.u64("pedido");
    if (!pedido) return std::unexpected(pedido.error());
    auto ok = a.booleano("ok");
    if (!ok) return std::unexpected(ok.error());
    auto texto = a.texto("texto");
    if (!texto) return std::unexpected(texto.error());
    return valor(Json(ponto_local::responder_agenda(*pedido, *ok, std::move(*texto))));
}

}  // namespace uvo::aplicacao
