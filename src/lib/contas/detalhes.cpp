// Detalhes das contas, lidos do que o Claude Code guarda; nada é gravado.
#include "comum/escrita_json.hpp"
#include "comum/pastas.hpp"
#include "lib/contas/contas.hpp"

namespace uvo::contas {

namespace {

std::optional<std::string> texto_do_membro(const Json& obj, const char* nome) {
    auto it = obj.find(nome);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::vector<ContaDetalhe> contas_detalhe() {
    std::vector<ContaDetalhe> detalhes;
    for (const auto& nome : listar_contas()) {
        ContaDetalhe d;
        d.nome = nome;
        d.pasta = caminho_como_texto(pasta_da_conta(nome));
        // Um arquivo ausente, truncado no meio de uma gravação ou ruim vale por um objeto vazio.
        Json estado = ler_estado_do_claude(nome);
        if (!estado.is_object()) estado = Json::object();
        if (auto oauth = estado.find("oauthAccount"); oauth != estado.end() && oauth->is_object()) {
            d.email = texto_do_membro(*oauth, "emailAddress");
            d.organizacao = texto_do_membro(*oauth, "organizationName");
            d.plano = texto_do_membro(*oauth, "planDisplayName");
        }
        if (auto r = estado.find("remoteDialogSeen"); r != estado.end() && r->is_boolean()) d.remoto_visto = r->get<bool>();
        d.logada = conta_logada(nome);
        d.removivel = nome != "principal";
        detalhes.push_back(std::move(d));
    }
    return detalhes;
}

JsonOrdenado para_json(const ContaDetalhe& d) {
    return {{"nome", d.nome},   {"pasta", d.pasta},         {"logada", d.logada},
            {"email", d.email}, {"organizacao", d.organizacao}, {"plano", d.plano},
            {"removivel", d.removivel}, {"remotoVisto", d.remoto_visto}};
}

}  // namespace uvo::contas
