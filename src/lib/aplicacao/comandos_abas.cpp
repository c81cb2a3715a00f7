// Comandos das abas: decodificam os argumentos e chamam o subsistema das abas.
#include "lib/aplicacao/comandos_abas.hpp"

#include "lib/abas/abas.hpp"
#include "lib/aplicacao/argumentos.hpp"

namespace uvo::aplicacao {

using plataforma::Chamada;

// Fails before any field is filled when the receptor is absent, because its value is dereferenced
// further down. Of the handlers here, cmd_abrir is the one that calls this; writing, resizing,
// acknowledging and closing go straight to app.abas, so they do not depend on the receptor being
// present.
std::expected<abas::ContextoDasAbas, std::string> contexto_das_abas(Aplicacao& app) {
    if (!app.receptor) return std::unexpected(std::string("estado não registrado: Receptor"));
    abas::ContextoDasAbas ctx;
    ctx.abas = app.abas;
    ctx.saida = app.saida;
    ctx.receptor = *app.receptor;
    // O emissor é da casca, que vive até o fim do programa: referência sem dono.
    ctx.emissor = std::shared_ptr<Emissor>(std::shared_ptr<Emissor>(), app.emissor);
    // A missing config is not an error here: the default folder is then an empty string.
    ctx.cwd_padrao = app.config ? app.config->cwdPadrao : std::string();
    ctx.ferramenta = app.ajustes_das_abas.ferramenta;
    ctx.guardiao = app.ajustes_das_abas.guardiao;
    ctx.prazos = app.ajustes_das_abas.prazos;
    return ctx;
}

// The request is decoded before the context is built, so a malformed `pedido` is reported as such
// even when the receptor is also missing, and abas::abrir runs only once both have succeeded.
Resultado cmd_abrir(Aplicacao& app, const Chamada& c) {
    auto pedido = Argumentos(c).registro<abas::PedidoAba>("pedido", abas::ler_pedido_aba);
    if (!pedido) return std::unexpected(pedido.error());
    auto ctx = contexto_das_abas(app);
    if (!ctx) return std::unexpected(ctx.error());
    auto aberta = abas::abrir(*ctx, *pedido);
    if (!aberta) return std::unexpected(aberta.error());
    return valor(abas::para_json(*aberta));
}

Resultado cmd_escrever(Aplicacao& app, const Chamada& c) {
    Argumentos a(c);
    auto id = a.u32("id");
    if (!id) return std::unexpected(id.error());
    auto dados = a.texto("dados");
    if (!dados) return std::unexpected(dados.error());
    if (auto r = abas::escrever(*app.abas, *id, *dados); !r) return std::unexpected(r.error());
    return nulo();
}

// All three numbers must decode before the tab is touched, so a bad `rows` cannot leave a resize
// with only `cols` applied. The first one that fails, in the order id, cols, rows, is the error
// the page sees.
Resultado cmd_redimensionar(Aplicacao& app, const Chamada& c) {
    Argumentos a(c);
    auto id = a.u32("id");
    if (!id) return std::unexpected(id.error());
    auto cols = a.u16("cols");
    if (!cols) return std::unexpected(cols.error());
    auto rows = a.u16("rows");
    if (!rows) return std::unexpected(rows.error());
    if (auto r = abas::redimensionar(*app.abas, *id, *cols, *rows); !r) return std::unexpected(r.error());
    return nulo();
}

// Only argument errors reach the page. The call into abas yields nothing that is checked, so the
// reply is null whatever it does with the id.
Resultado cmd_processado(Aplicacao& app, const Chamada& c) {
    Argumentos a(c);
    auto id = a.u32("id");
    if (!id) return std::unexpected(id.error());
    auto bytes = a.u64("bytes");
    if (!bytes) return std::unexpected(bytes.error());
    abas::processado(*app.abas, *id, *bytes);
    return nulo();
}

Resultado cmd_fechar(Aplicacao& app, const Chamada& c) {
    auto id = Argumentos(c).u32("id");
    if (!id) return std::unexpected(id.error());
    // The deadline comes from the same ajustes_das_abas.prazos that contexto_das_abas copies for
    // opening, so a change to those settings affects both ends of a tab's life.
    if (auto r = abas::fechar(*app.abas, *id, app.ajustes_das_abas.prazos.matar_depois); !r)
        return std::unexpected(r.error());
    return nulo();
}

Resultado cmd_perfis_de_terminal(Aplicacao&, const Chamada&) { return valor(abas::perfis_de_terminal()); }

}  // namespace uvo::aplicacao
