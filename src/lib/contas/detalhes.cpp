// Detalhes das contas, lidos do que o Claude Code guarda; nada é gravado.
#include "comum/arquivo.hpp"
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
        Json estado = Json::object();
        if (auto texto = ler_arquivo(arquivo_de_estado(nome))) {
            if (auto v = ler_json(*texto); v && v->is_object()) estado = std::move(*v);
        }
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
    auto opcional = [](const std::optional<std::string>& s) { return s ? JsonOrdenado(*s) : JsonOrdenado(nullptr); };
    JsonOrdenado j = JsonOrdenado::object();
    j["nome"] = d.nome;
    j["pasta"] = d.pasta;
    j["logada"] = d.logada;
    j["email"] = opcional(d.email);
    j["organizacao"] = opcional(d.organizacao);
    j["plano"] = opcional(d.plano);
    j["removivel"] = d.removivel;
    j["remotoVisto"] = d.remoto_visto;
    return j;
}

}  // namespace uvo::contas
