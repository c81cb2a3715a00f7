// Comandos do conector do Vastel: decodificam os argumentos e chamam o subsistema.
#include "lib/aplicacao/comandos_vastel.hpp"

#include "lib/aplicacao/argumentos.hpp"
#include "lib/vastel/vastel.hpp"

namespace uvo::aplicacao {

using plataforma::Chamada;
using plataforma::Resposta;

namespace {

// Os ajustes do conector, com a ferramenta das abas quando o conector não tem uma própria.
vastel::Ajustes ajustes(const Aplicacao& app) {
    // Works on a copy, so the fallback tool never ends up in app's own settings and is chosen
    // again on each call.
    vastel::Ajustes aj = app.ajustes_do_vastel;
    if (!aj.ferramenta) aj.ferramenta = app.ajustes_das_abas.ferramenta;
    return aj;
}

// The pointer is borrowed: app.cache_catalogo keeps ownership. An unset cache becomes an error
// text that callers return, instead of a null dereference.
std::expected<vastel::CacheCatalogo*, std::string> cache(Aplicacao& app) {
    if (!app.cache_catalogo) return std::unexpected(std::string("estado não gerido: CacheCatalogo"));
    return app.cache_catalogo.get();
}

// Gives the commands that change outside access one reply form: the state their call returned, or
// its error.
Resultado estado_acesso(const std::expected<vastel::EstadoAcessoDeFora, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    return valor(vastel::estado_acesso_em_json(*r));
}

// Reads the state at the moment of the call, so a command that has just changed it must call this
// last. The converted state goes straight to de_json, without the compact writer used by valor.
Resultado estado_vastel() { return Resposta::de_json(vastel::estado_do_vastel_em_json(vastel::estado_do_vastel())); }

}  // namespace

Resultado cmd_catalogo(Aplicacao& app, const Chamada& c) {
    auto recarregar = Argumentos(c).booleano("recarregar");
    if (!recarregar) return std::unexpected(recarregar.error());
    auto cc = cache(app);
    if (!cc) return std::unexpected(cc.error());
    // The first * unwraps the expected, the second follows the cache pointer. There is no error
    // branch: whatever tarefa_catalogo returns is turned into the reply.
    return valor(vastel::catalogo_em_json(vastel::tarefa_catalogo(ajustes(app), **cc, *recarregar)));
}

Resultado cmd_artefato(Aplicacao& app, const Chamada& c) {
    auto slug = Argumentos(c).texto("slug");
    if (!slug) return std::unexpected(slug.error());
    auto r = vastel::tarefa_artefato(ajustes(app), *slug);
    if (!r) return std::unexpected(r.error());
    return valor(*r);
}

Resultado cmd_artefatos_do_vastel(Aplicacao& app, const Chamada& c) {
    // The check below rejects only a failed read; the optional value itself is passed on as read,
    // so tarefa_artefatos_do_vastel deals with a missing project.
    auto projeto = Argumentos(c).texto_opcional("projeto");
    if (!projeto) return std::unexpected(projeto.error());
    auto r = vastel::tarefa_artefatos_do_vastel(ajustes(app), *projeto);
    if (!r) return std::unexpected(r.error());
    return valor(*r);
}

Resultado cmd_vastel_entrar(Aplicacao& app, const Chamada& c) {
    Argumentos a(c);
    auto email = a.texto("email");
    if (!email) return std::unexpected(email.error());
    auto senha = a.texto("senha");
    if (!senha) return std::unexpected(senha.error());
    // The cache is fetched before the login so that an unset cache ends the command before any
    // token is created.
    auto cc = cache(app);
    if (!cc) return std::unexpected(cc.error());
    auto r = vastel::entrar_e_criar_token(ajustes(app), *email, *senha);
    // A failed login returns here and leaves the cached catalogue untouched.
    if (!r) return std::unexpected(r.error());
    // Com login, o próximo catálogo já vem do registro.
    (*cc)->esvaziar();
    // The reply is the state read after the login, in the same form as cmd_vastel_estado.
    return estado_vastel();
}

Resultado cmd_vastel_sair(Aplicacao& app, const Chamada&) {
    // Checked before leaving, as in cmd_vastel_entrar: an unset cache returns an error with the
    // logout not yet started.
    auto cc = cache(app);
    if (!cc) return std::unexpected(cc.error());
    // The result is a message for the page, not a success or failure, so the cache is emptied
    // whatever the message says.
    auto mensagem = vastel::tarefa_vastel_sair(ajustes(app));
    (*cc)->esvaziar();
    return valor(Json(mensagem));
}

Resultado cmd_vastel_estado(Aplicacao&, const Chamada&) { return estado_vastel(); }

Resultado cmd_conectores(Aplicacao&, const Chamada& c) {
    auto conta = Argumentos(c).texto("conta");
    if (!conta) return std::unexpected(conta.error());
    auto r = vastel::conectores_da_conta(*conta);
    if (!r) return std::unexpected(r.error());
    return valor(vastel::conectores_em_json(*r));
}

Resultado cmd_conector_vastel_ligar(Aplicacao& app, const Chamada& c) {
    Argumentos a(c);
    auto conta = a.texto("conta");
    if (!conta) return std::unexpected(conta.error());
    auto email = a.texto("email");
    if (!email) return std::unexpected(email.error());
    auto senha = a.texto("senha");
    if (!senha) return std::unexpected(senha.error());
    auto trocar = a.booleano("trocar");
    if (!trocar) return std::unexpected(trocar.error());
    // Nothing from a successful installation is used for the reply; the test only separates
    // success from an error text.
    if (auto r = vastel::instalar_conector(ajustes(app), *conta, *email, *senha, *trocar); !r)
        return std::unexpected(r.error());
    // The account is read again so that the reply shows the connectors after the installation. An
    // error from this read concerns the listing alone, since the installation has already
    // succeeded.
    auto vista = vastel::conectores_da_conta(*conta);
    if (!vista) return std::unexpected(vista.error());
    return valor(vastel::conectores_em_json(*vista));
}

Resultado cmd_conector_vastel_desligar(Aplicacao& app, const Chamada& c) {
    auto conta = Argumentos(c).texto("conta");
    if (!conta) return std::unexpected(conta.error());
    auto r = vastel::remover_conector(ajustes(app), *conta);
    if (!r) return std::unexpected(r.error());
    // Replies with the value returned by the removal, not with a fresh connector list as
    // cmd_conector_vastel_ligar does.
    return valor(Json(*r));
}

Resultado cmd_conectores_terceiros(Aplicacao& app, const Chamada& c) {
    auto conta = Argumentos(c).texto("conta");
    if (!conta) return std::unexpected(conta.error());
    // Unlike cmd_conectores, this query needs the connector settings, including the fallback tool,
    // and its result goes to valor without a converter.
    auto r = vastel::conectores_terceiros_da_conta(ajustes(app), *conta);
    if (!r) return std::unexpected(r.error());
    return valor(*r);
}

// This read returns a plain state with no error to unwrap, so it skips estado_acesso.
Resultado cmd_acesso_de_fora(Aplicacao&, const Chamada&) { return valor(vastel::estado_acesso_em_json(vastel::estado_acesso_de_fora())); }

Resultado cmd_acesso_de_fora_apagar(Aplicacao&, const Chamada&) { return estado_acesso(vastel::acesso_de_fora_apagar()); }

Resultado cmd_acesso_de_fora_gravar(Aplicacao&, const Chamada& c) {
    Argumentos a(c);
    auto id = a.texto("id");
    if (!id) return std::unexpected(id.error());
    auto segredo = a.texto("segredo");
    if (!segredo) return std::unexpected(segredo.error());
    // Both texts were read successfully by now; the stored state or the error comes back through
    // estado_acesso.
    return estado_acesso(vastel::acesso_de_fora_gravar(*id, *segredo));
}

}  // namespace uvo::aplicacao
