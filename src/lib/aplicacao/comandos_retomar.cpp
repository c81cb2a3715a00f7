/*
 * Saves the list of sessions to reopen and gives it back to the page. Saving parses the whole list
 * first, then updates the copy in memory and the file under the shutdown lock; reading lets abas
 * choose the list for this window.
 */
#include "lib/aplicacao/comandos_retomar.hpp"

#include "lib/aplicacao/argumentos.hpp"
#include "lib/aplicacao/encerramento.hpp"

namespace uvo::aplicacao {

using plataforma::Chamada;

std::expected<std::vector<abas::SessaoRetomar>, std::string> ler_sessoes_do_pedido(const Chamada& c) {
    return Argumentos(c).lista<abas::SessaoRetomar>("sessoes", abas::ler_sessao_retomar);
}

std::expected<void, std::string> guardar_sessoes(const std::vector<abas::SessaoRetomar>& sessoes, bool principal) {
    // A gravação inteira sob a trava: quem marca `encerrando` espera ela acabar.
    GuardaEncerrando guarda;
    // Skipping counts as success, so the page gets a null reply and no error.
    if (guarda.encerrando() || !principal) return {};
    // Memory changes before the file: if the write fails, its error is returned with the new list
    // already in memory.
    abas::ultimas_sessoes().substituir(sessoes);
    return abas::gravar_retomar(sessoes);
}

Resultado cmd_guardar_sessoes(Aplicacao&, const Chamada& c) {
    auto sessoes = ler_sessoes_do_pedido(c);
    if (!sessoes) return std::unexpected(sessoes.error());
    if (auto r = guardar_sessoes(*sessoes, janela_principal()); !r) return std::unexpected(r.error());
    return nulo();
}

Resultado cmd_sessoes_para_retomar(Aplicacao&, const Chamada&) {
    return valor(abas::para_json(abas::sessoes_a_reabrir(janela_principal())));
}

}  // namespace uvo::aplicacao
