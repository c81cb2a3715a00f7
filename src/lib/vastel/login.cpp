// Login deste computador no Vastel: a sessão do login só serve para criar o token do computador,
// que fica no cofre; quem entrou fica no arquivo de identidade. A saída revoga e apaga os dois.
#include <fmt/format.h>

#include "comum/arquivo.hpp"
#include "comum/estado_lido.hpp"
#include "comum/pastas.hpp"
#include "comum/registro.hpp"
#include "comum/texto.hpp"
#include "lib/vastel/interno.hpp"
#include "segredo/cofre.hpp"

namespace uvo::vastel {

namespace {

// Status 0, meaning no HTTP status was found, falls into the default case, which keeps the
// description from the client.
std::string erro_do_login(const std::string& descricao, long status) {
    switch (status) {
        case 401: return "E-mail ou senha incorretos.";
        case 403:
            return "O Vastel recusou o acesso: de fora da rede, configure o acesso pelo Cloudflare na aba Conectores.";
        case 429: return "Muitas tentativas: espere um minuto e tente de novo.";
        default: return "não deu para falar com o Vastel: " + descricao;
    }
}

// O status de um texto "http status: N" da troca no modo falha; 0 para outras falhas.
long status_da_falha(const std::string& descricao) {
    constexpr std::string_view prefixo = "http status: ";
    if (!descricao.starts_with(prefixo)) return 0;
    try {
        // stol reads the leading digits, so "http status: 401" gives 401. It throws when there are
        // none or the number is too large, and both cases become 0. The prefix must stay equal to
        // the text that enviar produces in failure mode.
        return std::stol(descricao.substr(prefixo.size()));
    } catch (...) {
        return 0;
    }
}

std::optional<IdentidadeVastel> identidade_de_objeto(const Json& v) {
    IdentidadeVastel id;
    struct Campo {
        std::string_view nome;
        std::string* destino;
    };
    // Pairs each key with the field it fills. All four must be present as text; one missing or of
    // another type rejects the whole identity instead of returning it half filled.
    for (auto [nome, destino] : {Campo{"nome", &id.nome}, Campo{"email", &id.email}, Campo{"papel", &id.papel},
                                 Campo{"tokenUuid", &id.tokenUuid}}) {
        auto it = v.find(nome);
        if (it == v.end() || !it->is_string()) return std::nullopt;
        *destino = it->get<std::string>();
    }
    // Expiry may be absent or null, both meaning none. Any other type that is not text rejects the
    // identity.
    if (auto it = v.find("expiraEm"); it != v.end()) {
        if (it->is_string()) id.expiraEm = it->get<std::string>();
        else if (!it->is_null()) return std::nullopt;
    }
    return id;
}

// The same identity by position: nome, email, papel, tokenUuid, expiraEm. The length must be
// exactly five, so a missing expiry has to be written as null here, unlike in the object form.
std::optional<IdentidadeVastel> identidade_de_arranjo(const Json& v) {
    if (v.size() != 5) return std::nullopt;
    for (int i = 0; i < 4; ++i)
        if (!v[i].is_string()) return std::nullopt;
    if (!v[4].is_string() && !v[4].is_null()) return std::nullopt;
    IdentidadeVastel id{v[0].get<std::string>(), v[1].get<std::string>(), v[2].get<std::string>(),
                        v[3].get<std::string>(), std::nullopt};
    if (v[4].is_string()) id.expiraEm = v[4].get<std::string>();
    return id;
}

// A missing member becomes empty text and not null, so the saved identity still has the four texts
// that identidade_de_objeto requires when it is read back.
Json texto_ou_vazio(const Json& v, std::string_view chave) { return interno::texto_do_membro(v, chave).value_or(""); }

}  // namespace

std::filesystem::path caminho_da_identidade() { return pasta_de_configuracao() / "vastel-host.json"; }

// As cinco chaves na ordem dos campos; sem expiração, null.
static JsonOrdenado identidade_ordenada(const IdentidadeVastel& id) {
    JsonOrdenado o = JsonOrdenado::object();
    o["nome"] = id.nome;
    o["email"] = id.email;
    o["papel"] = id.papel;
    o["tokenUuid"] = id.tokenUuid;
    o["expiraEm"] = id.expiraEm ? JsonOrdenado(*id.expiraEm) : JsonOrdenado(nullptr);
    return o;
}

std::string identidade_em_json(const IdentidadeVastel& id) { return escrever_bonito(identidade_ordenada(id)); }

std::optional<IdentidadeVastel> identidade_do_texto(std::string_view texto) {
    // Só espaço, tab, CR e LF em volta; BOM, membro repetido e texto depois do valor recusados.
    auto v = ler_json(texto);
    if (!v) return std::nullopt;
    // Both forms are accepted on reading, while identidade_em_json writes only the object form.
    if (v->is_object()) return identidade_de_objeto(*v);
    if (v->is_array()) return identidade_de_arranjo(*v);
    return std::nullopt;
}

std::optional<IdentidadeVastel> ler_identidade() {
    const auto caminho = caminho_da_identidade();
    auto texto = ler_estado(caminho, kTetoDaIdentidade);
    std::string motivo;
    if (!texto) {
        // No file is the normal state before the first login, so nothing is reported.
        if (texto.error().nao_existe) return std::nullopt;
        motivo = texto.error().texto;
    } else if (auto id = identidade_do_texto(*texto)) {
        return id;
    } else {
        // A blank file also counts as no login and raises no warning, since it holds nothing worth
        // preserving.
        if (aparar(*texto).empty()) return std::nullopt;
        motivo = "não é a identidade do Vastel em JSON";
    }
    // Fica como está; um login seguinte o põe de lado antes de gravar a identidade nova.
    proteger_estado(caminho, motivo);
    avisar_estado({caminho_como_texto(caminho), motivo, ""});
    return std::nullopt;
}

std::expected<Json, std::string> pedir_sessao(const Ajustes& aj, std::string_view email, std::string_view senha) {
    Json corpo = Json::object();
    // The e-mail is trimmed, but the password goes exactly as typed, because spaces may be part of
    // it.
    corpo["email"] = std::string(aparar(email));
    corpo["password"] = std::string(senha);
    corpo["rememberDevice"] = true;
    auto p = interno::pedido_para("POST", url_da_api() + "/v1/auth/login", std::nullopt);
    interno::com_corpo_json(p, corpo);
    // In failure mode a 401, 403 or 429 arrives as an error text, from which status_da_falha
    // recovers the number so that erro_do_login can choose the message.
    p.modo_falha = true;
    auto r = interno::enviar(aj, p);
    if (!r) return std::unexpected(erro_do_login(r.error(), status_da_falha(r.error())));
    return interno::json_da_resposta(*r);
}

std::expected<IdentidadeVastel, std::string> entrar_e_criar_token(const Ajustes& aj, std::string_view email,
                                                                  std::string_view senha) {
    // The session token obtained here lives only in this function: it authorises the creation of
    // the computer's token and is not saved.
    auto login = pedir_sessao(aj, email, senha);
    if (!login) return std::unexpected(login.error());
    auto sessao = interno::texto_do_membro(*login, "token");
    if (!sessao) return std::unexpected(std::string("o Vastel não devolveu a sessão"));

    const std::string computador = interno::nome_do_computador();
    // Only the scopes vary between attempts; the name, the 90 days and the read permission stay
    // the same on the retry.
    auto criar = [&](Json escopos) {
        Json corpo = Json::object();
        corpo["expiresInDays"] = 90;
        corpo["name"] = "UVO \xC2\xB7 " + computador;
        corpo["permission"] = "read";
        corpo["scopes"] = std::move(escopos);
        auto p = interno::pedido_para("POST", url_da_api() + "/v1/tokens", std::string_view(*sessao));
        interno::com_corpo_json(p, corpo);
        p.modo_falha = true;
        return interno::enviar(aj, p);
    };
    auto criado = criar(Json::array({"projects", "artifacts"}));
    if (!criado) {
        // Escopos recusados: mais uma vez, só com "projects".
        auto s = status_da_falha(criado.error());
        // Only a 400 or 403 is worth another attempt with fewer scopes. A 500, or no response at
        // all (status 0), goes straight to the error below.
        if (s == 400 || s == 403) criado = criar(Json::array({"projects"}));
    }
    if (!criado) return std::unexpected("não deu para criar o token deste computador: " + criado.error());
    auto resposta = interno::json_da_resposta(*criado);
    if (!resposta) return std::unexpected(resposta.error());
    auto token = interno::texto_do_membro(*resposta, "token");
    if (!token) return std::unexpected(std::string("o Vastel não devolveu o token"));

    // The user field is a fixed label here, because the uuid of this token is kept in the identity
    // file. The connector entries do the opposite and carry the uuid in that field.
    if (auto g = segredo::guardar_no_cofre(segredo::alvo_do_login, "uvo", *token); !g) return std::unexpected(g.error());

    IdentidadeVastel id;
    id.nome = texto_ou_vazio(*login, "name");
    id.email = texto_ou_vazio(*login, "email");
    id.papel = texto_ou_vazio(*login, "role");
    id.tokenUuid = texto_ou_vazio(*resposta, "uuid");
    id.expiraEm = interno::texto_do_membro(*resposta, "expiresAt");

    const auto caminho = caminho_da_identidade();
    if (auto p = criar_pastas(caminho.parent_path()); !p) return std::unexpected(p.error());
    // Lida antes: o que está lá e não se lê vai para o lado em vez de sumir na troca.
    (void)ler_identidade();
    // Has to run after ler_identidade, which marks an unreadable file through proteger_estado, and
    // before the write that replaces it. If the old file cannot be set aside, the new identity is
    // not written.
    if (auto r = preparar_gravacao(caminho, pasta_de_configuracao() / "vastel-host.ilegivel"); !r)
        return std::unexpected(r.error());
    // Gravado ao lado e trocado de uma vez: quem lê nunca vê o arquivo pela metade.
    if (auto g = gravar_atomico(caminho, identidade_em_json(id)); !g) return std::unexpected(g.error());
    (void)escrever_registro(fmt::format("Vastel: login ({}), token {}", id.papel, id.tokenUuid));
    return id;
}

// A login counts only when both halves exist: a readable identity and a token in the vault. With
// either one missing, the answer is the same "nenhuma" with no identity.
EstadoVastel estado_do_vastel() {
    EstadoVastel e{std::nullopt, "nenhuma"};
    auto id = ler_identidade();
    if (!id) return e;
    if (!segredo::ler_do_cofre(segredo::alvo_do_login)) return e;
    e.identidade = std::move(id);
    e.fonte = "login";
    return e;
}

std::string estado_do_vastel_em_json(const EstadoVastel& e) {
    JsonOrdenado o = JsonOrdenado::object();
    o["identidade"] = e.identidade ? identidade_ordenada(*e.identidade) : JsonOrdenado(nullptr);
    o["fonte"] = e.fonte;
    return escrever_compacto(o);
}

bool revogar_token(const Ajustes& aj, std::string_view uuid, std::string_view token) {
    // Without a uuid the URL would end at "/v1/tokens/" and name no token, so no request is sent.
    if (uuid.empty()) return false;
    // The token being revoked is also the one that authorises the request, so the caller needs it
    // as well as its uuid.
    auto p = interno::pedido_para("DELETE", url_da_api() + "/v1/tokens/" + interno::codificar_no_caminho(uuid), token);
    p.modo_falha = true;
    auto r = interno::enviar(aj, p);
    // A missing response and a refused request both give false: 204 is true, 404 is false. Callers
    // use this only to choose the message, not to stop their local cleanup.
    return r && r->status < 400;
}

std::string tarefa_vastel_sair(const Ajustes& aj) {
    // The identity and the vault entry are both read before anything is deleted, because the
    // revocation takes the uuid from one and the token from the other.
    auto id = ler_identidade();
    auto login = segredo::ler_do_cofre(segredo::alvo_do_login);
    bool revogado = false;
    if (id && login && !id->tokenUuid.empty()) revogado = revogar_token(aj, id->tokenUuid, login->segredo);
    // The local cleanup does not depend on the revocation, so the user can leave while offline.
    segredo::apagar_do_cofre(segredo::alvo_do_login);
    std::error_code ec;
    // The error_code overload keeps a removal failure from throwing, and a file that is already
    // gone is not an error.
    std::filesystem::remove(caminho_da_identidade(), ec);
    (void)escrever_registro(fmt::format("Vastel: saiu (token revogado: {})", revogado ? "true" : "false"));
    if (revogado) return "Você saiu e o token deste computador foi revogado.";
    return "Você saiu. O token deste computador segue válido até expirar; dá para revogá-lo na página de tokens do "
           "Vastel.";
}

}  // namespace uvo::vastel
