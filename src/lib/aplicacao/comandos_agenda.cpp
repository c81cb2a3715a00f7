/*
 * Turns the page's routine commands into calls to the agenda code and its results into replies.
 * Each handler that takes arguments stops at the first one that fails to decode and returns that
 * error, so agenda is called only with a complete set. Building a routine and finding its next run
 * work from the arguments, while saving goes through guardar_rotinas, which holds the shutdown
 * guard and depends on this being the main window.
 */
#include "lib/aplicacao/comandos_agenda.hpp"

#include "comum/tempo.hpp"
#include "lib/aplicacao/argumentos.hpp"
#include "lib/aplicacao/encerramento.hpp"

namespace uvo::aplicacao {

using plataforma::Chamada;

std::expected<void, std::string> guardar_rotinas(const std::vector<agenda::Rotina>& rotinas, bool principal,
                                                 const Ambiente& amb) {
    // A gravação inteira sob a trava: quem marca `encerrando` espera ela acabar, e depois dela
    // nenhuma começa; o arquivo fica com a última lista gravada antes.
    GuardaEncerrando guarda;
    // The flag is read only after the guard is held; reading it earlier would let shutdown begin
    // between the test and the write. Both skips return success, so a caller cannot tell a skipped
    // save from a completed one.
    if (guarda.encerrando() || !principal) return {};
    return agenda::gravar_rotinas(rotinas, amb);
}

// A list that fails to decode returns here, before guardar_rotinas, so the stored routines stay as
// they were.
Resultado cmd_guardar_rotinas(Aplicacao&, const Chamada& c) {
    auto rotinas = Argumentos(c).lista<agenda::Rotina>("rotinas", agenda::rotina_do_conteudo);
    if (!rotinas) return std::unexpected(rotinas.error());
    if (auto r = guardar_rotinas(*rotinas, janela_principal()); !r) return std::unexpected(r.error());
    return nulo();
}

Resultado cmd_rotina_montar(Aplicacao&, const Chamada& c) {
    Argumentos a(c);
    // There are two layers: the outer result says whether decoding worked, the inner optional
    // whether the page sent a value. The test below catches only the first, so an absent `quando`
    // goes on to montar_rotina as an empty optional, as does an absent `quandoTexto`.
    auto quando = a.registro_opcional<agenda::Quando>("quando", agenda::quando_do_conteudo);
    if (!quando) return std::unexpected(quando.error());
    auto texto = a.texto_opcional("quandoTexto");
    if (!texto) return std::unexpected(texto.error());
    auto prazo = a.registro<agenda::Prazo>("prazo", agenda::prazo_do_conteudo);
    if (!prazo) return std::unexpected(prazo.error());
    auto deslocamento = a.i32("deslocamentoMin");
    if (!deslocamento) return std::unexpected(deslocamento.error());
    auto montada = agenda::montar_rotina(*quando, *texto, std::move(*prazo), *deslocamento, agora_ms());
    if (!montada) return std::unexpected(montada.error());
    return valor(agenda::rotina_montada_em_json(*montada));
}

// Unlike cmd_rotina_montar, `quando` is required here and the reference time is the page's
// `depoisDe`, not the current clock.
Resultado cmd_rotina_seguinte(Aplicacao&, const Chamada& c) {
    Argumentos a(c);
    auto quando = a.registro<agenda::Quando>("quando", agenda::quando_do_conteudo);
    if (!quando) return std::unexpected(quando.error());
    auto prazo = a.registro<agenda::Prazo>("prazo", agenda::prazo_do_conteudo);
    if (!prazo) return std::unexpected(prazo.error());
    auto feitas = a.u32("feitas");
    if (!feitas) return std::unexpected(feitas.error());
    auto depois_de = a.u64("depoisDe");
    if (!depois_de) return std::unexpected(depois_de.error());
    auto deslocamento = a.i32("deslocamentoMin");
    if (!deslocamento) return std::unexpected(deslocamento.error());
    auto s = agenda::seguinte_e_restantes(*quando, *prazo, *feitas, *depois_de, *deslocamento);
    return plataforma::Resposta::de_json(agenda::escrever_seguinte(s));
}

// Having no list gives null, while a list that exists, even an empty one, goes through
// rotinas_em_json; the page can tell the two apart.
Resultado cmd_rotinas_guardadas(Aplicacao&, const Chamada&) {
    auto lista = agenda::rotinas_guardadas(janela_principal());
    if (!lista) return nulo();
    return valor(agenda::rotinas_em_json(*lista));
}

}  // namespace uvo::aplicacao
