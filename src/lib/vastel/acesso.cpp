// Acesso de fora: o token de serviço do Cloudflare Access nas variáveis do usuário, mostrado sem
// nunca mostrar o segredo.
#include "comum/registro.hpp"
#include "comum/texto.hpp"
#include "lib/vastel/interno.hpp"
#include "segredo/ambiente.hpp"
#include "segredo/redacao.hpp"

namespace uvo::vastel {

// Reports, stores and removes the service token, with the user's environment variables as the one
// place it lives. Writing and erasing both send the id and the secret as a pair, log the event
// without either value, and then return through the state function, so the caller gets what was
// read back and not what it sent.
EstadoAcessoDeFora estado_acesso_de_fora() {
    auto token = segredo::ler_token_de_fora();
    if (!token) return {};
    // Cuts by characters after repairing the UTF-8: an id "abcdef1234.access" is shown as
    // "abcdef12" plus the mask. The secret half of the pair is left out of the result.
    return {true, std::string(primeiros_caracteres(utf8_com_perdas(token->first), 8)) + std::string(segredo::mascara)};
}

JsonOrdenado estado_acesso_em_json(const EstadoAcessoDeFora& e) {
    JsonOrdenado o = JsonOrdenado::object();
    o["configurado"] = e.configurado;
    o["id"] = e.id ? JsonOrdenado(*e.id) : JsonOrdenado(nullptr);
    return o;
}

std::expected<EstadoAcessoDeFora, std::string> acesso_de_fora_gravar(std::string_view id_sv, std::string_view segredo_sv) {
    auto id = aparar(id_sv);
    auto segredo = aparar(segredo_sv);
    // Runs on the trimmed values, so blanks around a pasted token are accepted while blanks inside
    // it are refused before anything is written.
    if (id.empty() || interno::tem_espaco_unicode(id) || segredo.empty() || interno::tem_espaco_unicode(segredo))
        return std::unexpected(std::string("cole o Client ID e o Client Secret do token de serviço, sem espaços"));
    // O par numa gravação só: o id novo nunca fica ao lado do segredo antigo.
    const segredo::VariavelDoUsuario par[] = {{"KOB_CF_ACCESS_ID", std::string(id)},
                                              {"KOB_CF_ACCESS_SECRET", std::string(segredo)}};
    if (auto r = segredo::gravar_variaveis_do_usuario(par); !r) return std::unexpected(r.error());
    (void)escrever_registro("acesso de fora: token de serviço do Cloudflare gravado");
    return estado_acesso_de_fora();
}

std::expected<EstadoAcessoDeFora, std::string> acesso_de_fora_apagar() {
    // A variable with nullopt as its value stands for removal.
    const segredo::VariavelDoUsuario par[] = {{"KOB_CF_ACCESS_ID", std::nullopt},
                                              {"KOB_CF_ACCESS_SECRET", std::nullopt}};
    if (auto r = segredo::gravar_variaveis_do_usuario(par); !r) return std::unexpected(r.error());
    (void)escrever_registro("acesso de fora: token de serviço do Cloudflare apagado");
    return estado_acesso_de_fora();
}

}  // namespace uvo::vastel
