/*
 * Turns event records into compact JSON and passes them to an Emissor under an event name. Each
 * text is built in full before the call, and the emitter's own result goes back to the caller
 * unchanged.
 */
#include "comum/eventos.hpp"

namespace uvo {

bool nome_de_evento_valido(std::string_view nome) {
    if (nome.empty()) return false;
    for (unsigned char c : nome) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string json_de_aba_fim(const AbaFim& fim) {
    JsonOrdenado j;
    j["id"] = fim.id;
    j["codigo"] = fim.codigo;
    j["erro"] = fim.erro;
    if (fim.sinal) j["sinal"] = *fim.sinal;
    if (fim.bytes) j["bytes"] = *fim.bytes;
    return escrever_compacto(j);
}

std::string json_de_evento_aba(const EventoAba& evento) {
    // O corpo vai como veio; só o registro de fora tem ordem fixa.
    std::string texto = "{\"id\":" + std::to_string(evento.id) + ",\"corpo\":";
    texto += escrever_compacto(evento.corpo);
    texto += '}';
    return texto;
}

std::expected<void, std::string> emitir_aba_fim(Emissor& emissor, AbaFim fim) {
    return emissor.emitir("aba-fim", json_de_aba_fim(fim));
}

std::expected<void, std::string> emitir_evento_aba(Emissor& emissor, std::string_view nome, EventoAba evento) {
    // Only this name comes from the caller, so it is checked before the body is serialised;
    // "aba-fim" above is a fixed literal that already fits the rule.
    if (!nome_de_evento_valido(nome)) return std::unexpected("nome de evento inválido: " + std::string(nome));
    return emissor.emitir(nome, json_de_evento_aba(evento));
}

}  // namespace uvo
