/*
 * Finds a command by name, runs it where its type says and turns its result or exception into the
 * reply. despachar_comando looks it up, executar_comando picks the calling thread or one of three
 * pools, and rodar calls the body and answers.
 */
#include "lib/aplicacao/despachante.hpp"

#include "comum/erro.hpp"

#include <exception>

namespace uvo::aplicacao {

using plataforma::Chamada;
using plataforma::Resposta;

plataforma::Resposta valor(const Json& v) { return Resposta::de_json(escrever_compacto(v)); }
plataforma::Resposta valor(const JsonOrdenado& v) { return Resposta::de_json(escrever_compacto(v)); }
plataforma::Resposta nulo() { return Resposta::nulo(); }

std::string texto_do_aborto(std::string_view nome, std::string_view motivo) {
    return "o trabalho do comando " + std::string(nome) + " abortou: " + std::string(motivo);
}

namespace {

// Roda o corpo e responde. Uma exceção conta como o trabalho abortado.
void rodar(const Comando& cmd, Aplicacao& app, Chamada& chamada) {
    std::string motivo;
    try {
        Resultado r = cmd.corpo(app, chamada);
        chamada.responder(r ? std::move(*r) : Resposta::de_erro(std::move(r.error())));
        return;
    } catch (const std::exception& e) {
        motivo = motivo_em_portugues(e.what());
    } catch (...) {
        motivo = "exceção desconhecida";
    }
    // A non-empty se_abortar is sent as a normal JSON reply and the reason is dropped: with "[]"
    // the page sees an empty list, not an error.
    if (!cmd.se_abortar.empty())
        chamada.responder(Resposta::de_json(std::string(cmd.se_abortar)));
    else
        chamada.responder(Resposta::de_erro(texto_do_aborto(cmd.nome, motivo)));
}

}  // namespace

void executar_comando(const Comando& cmd, Aplicacao& app, std::shared_ptr<Chamada> chamada) {
    switch (cmd.tipo) {
        case Tipo::em_linha:
        case Tipo::sincrono:
            rodar(cmd, app, *chamada);
            return;
        case Tipo::tarefa:
        case Tipo::piscina:
        case Tipo::em_ordem: {
            // The chosen pool is dereferenced directly, so app must have all three set before such
            // commands arrive.
            Piscina& piscina = cmd.tipo == Tipo::tarefa    ? *app.tarefas
                               : cmd.tipo == Tipo::piscina ? *app.bloqueio
                                                           : *app.em_ordem;
            // cmd and app are captured by reference and must outlive the queued work; the shared
            // pointer is copied, which keeps the call alive until it runs.
            auto enviado = piscina.enviar([&cmd, &app, chamada] { rodar(cmd, app, *chamada); });
            // Work that was refused never reaches rodar, so the reply is sent here, through the
            // pointer this function still holds.
            if (!enviado) chamada->responder(Resposta::de_erro(texto_do_aborto(cmd.nome, enviado.error())));
            return;
        }
    }
}

bool despachar_comando(Aplicacao& app, std::shared_ptr<Chamada> chamada) {
    const Comando* cmd = achar_comando(chamada->nome());
    if (!cmd) return false;
    // The pointer is given away last, after its name has served the lookup.
    executar_comando(*cmd, app, std::move(chamada));
    return true;
}

}  // namespace uvo::aplicacao
