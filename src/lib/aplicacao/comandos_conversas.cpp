// Comandos das conversas: decodificam os argumentos e chamam o subsistema. Os de leitura nunca
// respondem erro próprio: uma falha dá o resultado vazio de cada um.
#include "lib/aplicacao/comandos_conversas.hpp"

#include "lib/aplicacao/argumentos.hpp"
#include "lib/conversas/conversas.hpp"

namespace uvo::aplicacao {

using plataforma::Chamada;
using plataforma::Resposta;

// Unlike the other readings here, this one passes a failure of the conversation read on to the
// caller, not just argument errors.
Resultado cmd_ler_conversa(Aplicacao&, const Chamada& c) {
    Argumentos a(c);
    auto transcript = a.texto("transcript");
    if (!transcript) return std::unexpected(transcript.error());
    // Two layers: the outer result fails on a bad argument, the inner optional is empty when the
    // argument is absent, so an absent "desde" is no error and reaches ler_conversa as empty.
    auto desde = a.u64_opcional("desde");
    if (!desde) return std::unexpected(desde.error());
    // A janela do fim escolhida pela página (o fim primeiro, depois o que vem antes dele).
    auto janela = a.u64_opcional("janela");
    if (!janela) return std::unexpected(janela.error());
    auto ate = a.u64_opcional("ate");
    if (!ate) return std::unexpected(ate.error());
    std::optional<conversas::JanelaPedida> pedida;
    // Tests presence, not value: a "janela" of 0 still builds a request. With neither argument,
    // pedida stays empty. With only "ate" = 900, bytes keeps the default of JanelaPedida and ate
    // becomes 900.
    if (*janela || *ate) {
        pedida.emplace();
        if (*janela) pedida->bytes = **janela;
        pedida->ate = *ate;
    }
    auto r = conversas::ler_conversa(*transcript, *desde, pedida);
    if (!r) return std::unexpected(r.error());
    // The result is moved into the conversion, so r must not be used after this line.
    return Resposta::de_json(conversas::para_json(std::move(*r)));
}

// Having no title is a normal answer, sent as null; only a bad "transcript" gives an error.
Resultado cmd_titulo_da_conversa(Aplicacao&, const Chamada& c) {
    auto transcript = Argumentos(c).texto("transcript");
    if (!transcript) return std::unexpected(transcript.error());
    auto titulo = conversas::titulo_da_conversa(*transcript);
    return titulo ? valor(Json(*titulo)) : nulo();
}

Resultado cmd_historico(Aplicacao&, const Chamada&) { return valor(conversas::para_json(conversas::historico())); }

Resultado cmd_fila_da_conversa(Aplicacao&, const Chamada& c) {
    auto transcript = Argumentos(c).texto("transcript");
    if (!transcript) return std::unexpected(transcript.error());
    return valor(conversas::para_json(conversas::fila_da_conversa(*transcript)));
}

Resultado cmd_cache_da_sessao(Aplicacao&, const Chamada& c) {
    auto transcript = Argumentos(c).texto("transcript");
    if (!transcript) return std::unexpected(transcript.error());
    // An empty result becomes null, so the page can tell "no window" from a window with values.
    auto janela = conversas::cache_da_sessao(*transcript);
    return janela ? valor(conversas::para_json(*janela)) : nulo();
}

Resultado cmd_arquivos_da_conversa(Aplicacao&, const Chamada& c) {
    auto transcript = Argumentos(c).texto("transcript");
    if (!transcript) return std::unexpected(transcript.error());
    return valor(conversas::para_json(conversas::arquivos_da_conversa(*transcript)));
}

Resultado cmd_artefatos_da_conversa(Aplicacao&, const Chamada& c) {
    auto transcript = Argumentos(c).texto("transcript");
    if (!transcript) return std::unexpected(transcript.error());
    return valor(conversas::para_json(conversas::artefatos_da_conversa(*transcript)));
}

Resultado cmd_copiar_conversa(Aplicacao&, const Chamada& c) {
    Argumentos a(c);
    auto transcript = a.texto("transcript");
    if (!transcript) return std::unexpected(transcript.error());
    auto conta = a.texto("conta");
    if (!conta) return std::unexpected(conta.error());
    // Both arguments are checked before this call, so a missing "conta" fails with nothing copied.
    // The error of the copy itself goes back to the caller.
    auto r = conversas::copiar_conversa(*transcript, *conta);
    if (!r) return std::unexpected(r.error());
    return valor(Json(*r));
}

}  // namespace uvo::aplicacao
