/*
 * Holds a hook's HTTP request open until the interface answers it, the wait runs out or the
 * receiver stops. Each handler registers a numbered wait, emits an event carrying that number,
 * blocks, logs the outcome and writes the reply on the same connection. The answer comes in
 * through decidir or responder_agenda, which deliver it by number to the matching registry.
 * Permission and agenda requests wait in separate registries, so a number is only meaningful
 * together with its kind.
 */
#include "lib/ponto_local/relays.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "comum/registro.hpp"
#include "lib/ponto_local/espera_numerada.hpp"
#include "lib/ponto_local/interno.hpp"
#include "plataforma/soquete_servidor.hpp"

namespace uvo::ponto_local {

namespace {

// A decisão de um pedido de permissão: nullopt quando não houve decisão.
using Decisao = std::optional<Json>;

struct RespostaDeAgenda {
    bool ok = false;
    std::string texto;
};

// The registry is a function-local static, so the reference captured by the stop callback stays
// valid after the handler that registered it returns.
EsperaNumerada<Decisao>& pedidos_de_permissao() {
    static EsperaNumerada<Decisao> r;
    return r;
}

EsperaNumerada<RespostaDeAgenda>& pedidos_de_agenda() {
    static EsperaNumerada<RespostaDeAgenda> r;
    return r;
}

// Uma linha por pedido: dobrada, como as dos hooks.
void registrar_linha(std::string_view texto) { (void)escrever_registro_dobrado(texto); }

// Used for log text: a body that is not an object, a missing member and a non-string value all
// give "?" instead of throwing.
std::string texto_de(const Json& corpo, const char* membro) {
    if (corpo.is_object()) {
        auto it = corpo.find(membro);
        if (it != corpo.end() && it->is_string()) return it->get<std::string>();
    }
    return "?";
}

std::expected<void, std::string> responder(int conexao, std::string_view corpo, std::chrono::milliseconds prazo_de_envio) {
    // The send deadline is set before any byte is written; if that fails, the error goes back and
    // no reply is sent.
    if (auto r = plataforma::definir_prazo_de_envio(conexao, prazo_de_envio); !r) return std::unexpected(r.error());
    return responder_http(conexao, "200 OK", corpo);
}

// A espera de `n` no registro, que o receptor pode acordar ao parar.
template <class T>
auto esperar_ou_parar(EsperaNumerada<T>& registro, std::uint64_t n, const std::shared_ptr<typename EsperaNumerada<T>::Vaga>& vaga,
                      std::chrono::milliseconds espera, const AoParar& ao_parar) {
    // If ao_parar turns the callback down, the wait is given up here, so esperar does not sit out
    // the full deadline during a stop. An empty ao_parar means a plain timed wait.
    if (ao_parar && !ao_parar([&registro, n] { registro.desistir(n); })) registro.desistir(n);
    return registro.esperar(n, vaga, espera);
}

}  // namespace

std::expected<void, std::string> atender_pedido_de_permissao(int conexao, Emissor& emissor, std::uint32_t aba,
                                                             Json corpo, std::chrono::milliseconds espera,
                                                             std::chrono::milliseconds prazo_de_envio,
                                                             const AoParar& ao_parar) {
    auto& registro = pedidos_de_permissao();
    // Registered before the event goes out, so an answer that comes back at once already finds its
    // wait.
    auto [n, vaga] = registro.registrar();
    // Copied now because corpo is moved into the event below, while the name is needed again for
    // the decision line.
    const std::string ferramenta = texto_de(corpo, "tool_name");
    registrar_linha(fmt::format("hook aba={} PermissionRequest {} pedido={}", aba, ferramenta, n));
    if (corpo.is_object()) corpo["uvo_pedido"] = n;
    (void)emitir_evento_aba(emissor, "aba-hook", EventoAba{aba, std::move(corpo)});

    Decisao decisao;
    // Two levels of absence meet here: no answer at all, and an answer that decides nothing. Both
    // leave decisao empty.
    if (auto r = esperar_ou_parar(registro, n, vaga, espera, ao_parar)) decisao = std::move(*r);

    std::string comportamento = "nenhuma, fica com o terminal";
    if (decisao) comportamento = texto_de(*decisao, "behavior");
    registrar_linha(fmt::format("decisão aba={} pedido={} {}: {}", aba, n, ferramenta, comportamento));
    (void)emissor.emitir("aba-pedido-fim", escrever_compacto(Json{{"id", aba}, {"pedido", n}}));

    // Without a decision the reply is an empty object, which leaves the choice with the terminal.
    std::string resposta = "{}";
    if (decisao) {
        Json saida = Json::object();
        saida["hookSpecificOutput"] = Json{{"decision", std::move(*decisao)}, {"hookEventName", "PermissionRequest"}};
        resposta = escrever_compacto(saida);
    }
    return responder(conexao, resposta, prazo_de_envio);
}

std::expected<void, std::string> atender_agendar(int conexao, Emissor& emissor, std::uint32_t aba, Json corpo,
                                                 std::chrono::milliseconds espera,
                                                 std::chrono::milliseconds prazo_de_envio, const AoParar& ao_parar) {
    auto& registro = pedidos_de_agenda();
    auto [n, vaga] = registro.registrar();
    const std::string acao = texto_de(corpo, "acao");
    {
        Json evento = Json::object();
        evento["corpo"] = std::move(corpo);
        evento["id"] = aba;
        evento["pedido"] = n;
        (void)emissor.emitir("aba-agendar", escrever_compacto(evento));
    }

    // This refusal stands unless an answer arrives, so a timeout replies ok=false with the
    // explanatory text.
    RespostaDeAgenda resposta{false, kTextoAgendaSemResposta};
    if (auto r = esperar_ou_parar(registro, n, vaga, espera, ao_parar)) resposta = std::move(*r);

    registrar_linha(fmt::format("agenda aba={} {} pedido={}: {}", aba, acao, n, resposta.ok ? "feito" : "recusado"));
    JsonOrdenado corpo_da_resposta;
    corpo_da_resposta["ok"] = resposta.ok;
    corpo_da_resposta["texto"] = resposta.texto;
    return responder(conexao, escrever_compacto(corpo_da_resposta), prazo_de_envio);
}

// An object with behavior "allow" is passed on whole, along with its other members. One with "ask"
// is delivered as an empty decision, which still wakes the waiting request and makes it reply
// "{}".
bool decidir(std::uint64_t pedido, const Json& decisao) {
    Decisao d;
    if (decisao.is_object()) {
        auto it = decisao.find("behavior");
        if (it != decisao.end() && it->is_string()) {
            const auto& b = it->get_ref<const std::string&>();
            if (b == "allow" || b == "deny") d = decisao;
        }
    }
    return pedidos_de_permissao().entregar(pedido, std::move(d));
}

bool responder_agenda(std::uint64_t pedido, bool ok, std::string texto) {
    return pedidos_de_agenda().entregar(pedido, RespostaDeAgenda{ok, std::move(texto)});
}

}  // namespace uvo::ponto_local
