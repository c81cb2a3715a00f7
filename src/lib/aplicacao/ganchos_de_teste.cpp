/*
 * Runs the test hook that a call names, then answers that call with null, with data or with an
 * error. The branches that emit events, queue tab output or push frames validate on the calling
 * thread and pass the work to `rodar`, whose thread gives the answer. The others answer before
 * returning. Work threads start through `app.ganchos` and share the call by `shared_ptr`, so it
 * outlives the handler. The hooks act on the live emitter, output queue, tabs and updater settings
 * in `Aplicacao`.
 */
#include "lib/aplicacao/ganchos_de_teste.hpp"

#include <charconv>
#include <functional>

#include "lib/aplicacao/argumentos.hpp"
#include "lib/aplicacao/atualizador.hpp"
#include "lib/aplicacao/despachante.hpp"

namespace uvo::aplicacao {

using plataforma::Resposta;

namespace {
// O trabalho de um gancho numa thread da aplicação (que as junta); sem thread, a chamada recebe o erro.
void rodar(Aplicacao& app, const std::shared_ptr<plataforma::Chamada>& chamada, std::function<void()> corpo) {
    // When the thread does not start, `corpo` never runs and cannot answer, so the error answer
    // has to come from here.
    if (auto r = app.ganchos.iniciar("gancho", 0, std::move(corpo)); !r)
        chamada->responder(Resposta::de_erro("gancho: " + r.error()));
}
}  // namespace

// Compares the name branch by branch, and each branch returns once it has answered or called
// `rodar`. A new hook must keep to that, or control falls through to the unknown-hook error at the
// end and the call is answered twice.
void tratar_gancho_de_teste(Aplicacao& app, std::shared_ptr<plataforma::Chamada> chamada) {
    const std::string& nome = chamada->nome();
    if (nome == "emitir") {
        Argumentos a(*chamada);
        auto evento = a.texto("nome");
        auto valor = a.json_opcional("valor");
        auto quantos = a.u64_opcional("quantos");
        // The outer test catches arguments that could not be read; an absent optional one passes
        // and gets its default in the capture below. The lambda takes copies because `a` and these
        // locals are gone by the time the thread runs.
        if (!evento || !valor || !quantos) {
            chamada->responder(Resposta::de_erro("gancho emitir: argumentos ruins"));
            return;
        }
        // Todos da mesma thread de trabalho, em ordem; com `quantos`, cada valor ganha "i".
        rodar(app, chamada, [&app, chamada, ev = *evento, base = valor->value_or(Json()), n = quantos->value_or(1)] {
            for (std::uint64_t i = 0; i < n; ++i) {
                Json v = base;
                // Only objects can carry the counter: `{"a":1}` with `quantos` 3 goes out with `i`
                // 0, 1 and 2, while a number or null is repeated unchanged.
                if (v.is_object()) v["i"] = i;
                auto r = app.emissor ? app.emissor->emitir(ev, escrever_compacto(v))
                                     : std::unexpected(std::string("sem emissor"));
                // The first failure ends the run with its error; events already emitted stay
                // emitted. With `quantos` 0 the loop is skipped and the answer is null.
                if (!r) {
                    chamada->responder(Resposta::de_erro(r.error()));
                    return;
                }
            }
            chamada->responder(nulo());
        });
        return;
    }
    if (nome == "saida") {
        auto aba = chamada->cabecalho("aba");
        std::uint32_t id = 0;
        // The id travels in a header because the body is the raw output itself. "7" gives 7; a
        // missing header, text without leading digits or a number beyond 32 bits gets the error.
        if (!aba || std::from_chars(aba->data(), aba->data() + aba->size(), id).ec != std::errc()) {
            chamada->responder(Resposta::de_erro("gancho saida: falta o cabeçalho `aba`"));
            return;
        }
        rodar(app, chamada, [&app, chamada, id] {
            app.saida->enfileirar_saida(id, chamada->bytes());
            chamada->responder(nulo());
        });
        return;
    }
    if (nome == "canal_massa") {
        Argumentos a(*chamada);
        auto ref = a.texto("saida");
        auto tamanho = a.u32("tamanho");
        auto quantos = a.u32("quantos");
        // `canal_de_saida` is tested along with the arguments because it is called just below, and
        // it may not be set.
        if (!ref || !tamanho || !quantos || !app.canal_de_saida) {
            chamada->responder(Resposta::de_erro("gancho canal_massa: argumentos ruins"));
            return;
        }
        // The channel is resolved before any thread exists, so a bad reference is answered at
        // once; the lambda then holds its own copy of the channel handle.
        auto canal = app.canal_de_saida(*ref);
        if (!canal) {
            chamada->responder(Resposta::de_erro(canal.error()));
            return;
        }
        rodar(app, chamada, [chamada, canal = *canal, tamanho = *tamanho, quantos = *quantos] {
            std::string quadro(tamanho, '\0');
            // The pattern counts 0 to 250 and restarts: byte 250 is 250, byte 251 is 0 and byte
            // 256 is 5. The frame is filled once and sent unchanged `quantos` times, so filling it
            // costs nothing per send.
            for (std::uint32_t i = 0; i < tamanho; ++i) quadro[i] = static_cast<char>(i % 251);
            for (std::uint32_t n = 0; n < quantos; ++n) {
                if (auto r = canal->enviar(quadro); !r) {
                    chamada->responder(Resposta::de_erro(r.error()));
                    return;
                }
            }
            chamada->responder(nulo());
        });
        return;
    }
    if (nome == "bytes") {
        Argumentos a(*chamada);
        auto tamanho = a.u32("tamanho");
        if (!tamanho) {
            chamada->responder(Resposta::de_erro(tamanho.error()));
            return;
        }
        // Built and answered on the calling thread, with the same byte pattern as `canal_massa`. A
        // size of 0 gives an empty body.
        std::string b(*tamanho, '\0');
        for (std::uint32_t i = 0; i < *tamanho; ++i) b[i] = static_cast<char>(i % 251);
        chamada->responder(Resposta::de_bytes(std::move(b)));
        return;
    }
    if (nome == "eco") {
        chamada->responder(nulo());
        return;
    }
    if (nome == "fluxo") {
        Json abas = Json::array();
        // The lock is held only while the numbers are copied into `abas`; the answer goes out
        // after it is released. The local `abas` does not hide the namespace in `abas::Aba`, since
        // lookup before `::` ignores variables.
        app.abas->com_trava([&](std::map<std::uint32_t, std::shared_ptr<abas::Aba>>& mapa) {
            for (const auto& [id, aba] : mapa)
                abas.push_back(Json{{"id", id}, {"pendente", aba->fluxo()->pendente()}, {"pico", aba->fluxo()->pico()}});
        });
        chamada->responder(valor(abas));
        return;
    }
    if (nome == "atualizador") {
        Argumentos a(*chamada);
        auto manifesto = a.texto("manifesto");
        auto chave = a.texto("chave");
        auto autoridades = a.texto("autoridades");
        if (!manifesto || !chave || !autoridades) {
            chamada->responder(Resposta::de_erro("gancho atualizador: argumentos ruins"));
            return;
        }
        // Starts from the program's defaults each time, so nothing from an earlier call to this
        // hook carries over. The object is complete before `store` publishes it, so a reader never
        // finds only some of the three fields changed.
        auto c = std::make_shared<ConfigDoAtualizador>(config_padrao_do_atualizador());
        c->manifesto = *manifesto;
        c->chave_publica = *chave;
        c->autoridades = *autoridades;
        app.atualizador.store(std::move(c));
        chamada->responder(nulo());
        return;
    }
    chamada->responder(Resposta::de_erro("gancho de teste desconhecido: " + nome));
}

}  // namespace uvo::aplicacao
