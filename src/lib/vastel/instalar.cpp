// O conector MCP do Vastel numa conta: o token do conector fica no cofre, o servidor "teciro" é
// registrado pelo próprio `claude mcp` da conta e pede os cabeçalhos à ferramenta de console.
#include <fmt/format.h>
#include <poll.h>

#include <algorithm>

#include "comum/erro.hpp"
#include "comum/pastas.hpp"
#include "comum/registro.hpp"
#include "comum/texto.hpp"
#include "lib/localizador/localizador.hpp"
#include "lib/contas/contas.hpp"
#include "lib/vastel/interno.hpp"
#include "plataforma/processo.hpp"
#include "segredo/cofre.hpp"

namespace uvo::vastel {

namespace {

// Scopes requested for accounts that are not admin. criar_token_do_conector may drop some of them
// when the service refuses them by name.
const std::vector<std::string> areas_comuns = {"harness", "projects", "artifacts", "tests",   "mcp",       "servers",
                                               "docker",  "swarm",    "minio",     "sql",     "monitoring"};

// Lê a saída e o erro do filho ao mesmo tempo até os dois fecharem ou o prazo acabar.
std::expected<bool, std::string> ler_os_dois(plataforma::Descritor& saida, plataforma::Descritor& erro,
                                             std::string& texto_saida, std::string& texto_erro,
                                             std::chrono::steady_clock::time_point fim) {
    // Both pipes are drained together because a child blocked on a full pipe would never close the
    // other one. The result is true when both reach their end, false when the deadline passes, and
    // an error when poll or a read fails.
    char buf[8192];
    while (saida || erro) {
        // Only open descriptors enter the array, so position 0 may be either stream; that is why
        // the loop below identifies it by its descriptor number.
        pollfd fds[2];
        int n = 0;
        if (saida) fds[n++] = {saida.fd(), POLLIN, 0};
        if (erro) fds[n++] = {erro.fd(), POLLIN, 0};
        // Rounded up so that a remainder of 0.3 ms counts as 1 ms and not as an expired deadline.
        auto resta = std::chrono::ceil<std::chrono::milliseconds>(fim - std::chrono::steady_clock::now()).count();
        if (resta <= 0) return false;
        // Each wait lasts at most one second, which also keeps the value within an int. When poll
        // returns 0 the loop goes round and measures the deadline again.
        int r = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(resta, 1000)));
        if (r < 0) {
            // A signal interrupting the wait is not a failure; the remaining time is recomputed on
            // the next pass.
            if (errno == EINTR) continue;
            return std::unexpected(ultimo_erro());
        }
        for (int i = 0; i < n; ++i) {
            // A hang-up also leads to a read, because data may still be buffered in the pipe after
            // the child has closed its end.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            auto& d = fds[i].fd == saida.fd() ? saida : erro;
            auto& destino = fds[i].fd == saida.fd() ? texto_saida : texto_erro;
            auto lidos = plataforma::ler_alguns(d.fd(), buf, sizeof buf);
            if (!lidos) return std::unexpected(lidos.error());
            // Zero bytes means end of file. Closing the descriptor here is what eventually ends
            // the outer loop.
            if (*lidos == 0) d.fechar();
            else destino.append(buf, *lidos);
        }
    }
    return true;
}

// A primeira linha com algo além de espaço, aparada e cortada em 200 caracteres.
std::string primeira_linha(std::string_view texto) {
    while (!texto.empty()) {
        // Without a newline, fim is npos and substr takes all the remaining text, so a last line
        // with no line ending is also considered. "\n  \n erro x\nfim" gives "erro x".
        auto fim = texto.find('\n');
        auto linha = aparar(texto.substr(0, fim));
        if (!linha.empty()) return std::string(primeiros_caracteres(linha, 200));
        if (fim == std::string_view::npos) break;
        texto.remove_prefix(fim + 1);
    }
    return {};
}

// A área que um 400 do serviço diz recusar: o texto entre "a área '" e o próximo apóstrofo.
std::optional<std::string> area_recusada(std::string_view explicacao) {
    // The á is spelled as its UTF-8 bytes, so the match does not depend on the encoding of the
    // source. "a área 'sql'" gives "sql"; "a área ''" gives empty text, which the caller does not
    // accept as an area.
    constexpr std::string_view marca = "a \xC3\xA1rea '";
    auto i = explicacao.find(marca);
    if (i == std::string_view::npos) return std::nullopt;
    auto resto = explicacao.substr(i + marca.size());
    auto fim = resto.find('\'');
    if (fim == std::string_view::npos) return std::nullopt;
    return std::string(resto.substr(0, fim));
}

// The uuid is kept beside the token because revoking needs it in the URL.
struct TokenDoConector {
    std::string token;
    std::string uuid;
};

// The list of areas is taken by value because it shrinks between attempts: each time the service
// refuses an area by name, the request is repeated without it. The token may therefore cover fewer
// areas than were asked for.
std::expected<TokenDoConector, std::string> criar_token_do_conector(const Ajustes& aj, const std::string& sessao,
                                                                    std::string_view conta,
                                                                    std::vector<std::string> areas) {
    const std::string nome = fmt::format("UVO MCP \xC2\xB7 {} \xC2\xB7 {}", interno::nome_do_computador(), conta);
    int largadas = 0;
    for (;;) {
        Json corpo = Json::object();
        corpo["expiresInDays"] = 90;
        corpo["name"] = nome;
        corpo["permission"] = "write";
        corpo["scopes"] = areas;
        // modo_falha stays off here, so a 400 comes back as a response and its explanation can be
        // read. With it on, only the status would be left.
        auto p = interno::pedido_para("POST", url_da_api() + "/v1/tokens", std::string_view(sessao));
        interno::com_corpo_json(p, corpo);
        auto r = interno::enviar(aj, p);
        if (!r) return std::unexpected("não deu para falar com o Vastel: " + r.error());
        auto lido = interno::json_da_resposta(*r);
        // A body that is not JSON becomes null, so the status still decides the outcome and the
        // member lookups below simply find nothing.
        Json v = lido ? std::move(*lido) : Json(nullptr);
        if (r->status >= 200 && r->status <= 299) {
            auto token = interno::texto_do_membro(v, "token");
            if (!token) return std::unexpected(std::string("o Vastel não devolveu o token"));
            (void)escrever_registro(
                fmt::format("conector: token de {} com escopos {}", conta, lista_em_depuracao(areas)));
            // A missing uuid does not fail the creation. It is stored as empty text, and
            // revogar_token then returns false without sending a request.
            return TokenDoConector{std::move(*token), interno::texto_do_membro(v, "uuid").value_or("")};
        }
        const std::string explicacao = interno::texto_do_membro(v, "error").value_or("");
        auto area = area_recusada(explicacao);
        // Retries only if the refused area was really in the request and another one remains. Each
        // retry thus removes something, and an empty scope list is never sent. With {"sql",
        // "mcp"}, refusing 'sql' retries with {"mcp"}; refusing 'mcp' after that is a final error.
        // The admin list {"*"} has one item, so it is never reduced.
        if (r->status == 400 && area && !area->empty() && areas.size() >= 2 &&
            std::find(areas.begin(), areas.end(), *area) != areas.end()) {
            std::erase(areas, *area);
            if (++largadas >= 12) return std::unexpected(std::string("o Vastel recusou todas as áreas do conector"));
            continue;
        }
        return std::unexpected(fmt::format("o Vastel não criou o token do conector ({}): {}", r->status, explicacao));
    }
}

std::expected<std::filesystem::path, std::string> achar_ferramenta(const Ajustes& aj) {
    // The settings can supply their own way of finding the tool; the locator is used only when
    // they do not.
    if (aj.ferramenta) return aj.ferramenta();
    return localizador::caminho_da_ferramenta();
}

}  // namespace

std::expected<std::string, std::string> rodar_claude_mcp(const Ajustes& aj, std::string_view conta,
                                                         const std::vector<std::string>& argumentos) {
    auto claude = localizador::achar_claude();
    if (!claude) return std::unexpected(std::string("o Claude Code não está instalado nesta máquina"));
    // O `claude mcp` reescreve o .claude.json da conta: o que não se lê fica copiado antes.
    if (auto r = contas::resguardar_estado_do_claude(conta); !r) return std::unexpected(r.error());
    plataforma::Comando c;
    c.programa = *claude;
    c.argumentos = argumentos;
    auto ambiente = plataforma::AmbienteDoFilho::do_processo();
    // The inherited environment is filtered before CLAUDE_CONFIG_DIR is set, so the filter cannot
    // remove the value chosen for this account.
    ambiente.remover_se([](std::string_view nome) { return contas::variavel_filtrada(nome, false); });
    // The "principal" account gets no explicit folder; every other account is selected through
    // this variable alone.
    if (conta != "principal") ambiente.definir("CLAUDE_CONFIG_DIR", contas::pasta_da_conta(conta).string());
    c.ambiente = std::move(ambiente);
    if (auto t = pasta_de_trabalho()) c.pasta = *t;
    // With a null input, a question from the command meets end of file instead of waiting for an
    // answer nobody can give.
    c.entrada = plataforma::Fluxo::nulo;
    c.saida = plataforma::Fluxo::cano;
    c.erro = plataforma::Fluxo::cano;
    // The child gets its own session so that matar_grupo, on a timeout, can reach the processes it
    // started without touching UVO's own group.
    c.nova_sessao = true;
    auto processo = plataforma::Processo::iniciar(c);
    if (!processo) return std::unexpected(processo.error());

    auto saida = processo->tomar_saida();
    auto erro = processo->tomar_erro();
    std::string texto_saida, texto_erro;
    // The output is read before waiting for the exit; the other way round, a child with a full
    // pipe would never finish.
    auto lidos = ler_os_dois(saida, erro, texto_saida, texto_erro, std::chrono::steady_clock::now() + aj.prazo_do_claude);
    // A read error and a timeout both end the whole group, since a grandchild could be holding the
    // pipes open. Waiting afterwards collects the exit status, so no zombie is left behind.
    if (!lidos || !*lidos) {
        (void)processo->matar_grupo();
        (void)processo->esperar();
        if (!lidos) return std::unexpected(lidos.error());
        return std::unexpected(fmt::format("claude {}: não terminou em {} s", argumentos.empty() ? "" : argumentos[0],
                                           aj.prazo_do_claude.count() / 1000));
    }
    auto fim = processo->esperar();
    if (!fim) return std::unexpected(fim.error());
    // Standard output goes first, so on failure the quoted line comes from it if it has any text,
    // and from the error stream otherwise.
    std::string texto = utf8_com_perdas(texto_saida) + utf8_com_perdas(texto_erro);
    if (fim->sucesso()) return texto;
    return std::unexpected(fmt::format("claude {}: {}", argumentos.empty() ? "" : argumentos[0], primeira_linha(texto)));
}

std::vector<std::string> areas_do_conector(const Json& resposta_do_login) {
    // A login response without a role compares unequal to "admin" and so gets the limited list.
    if (interno::texto_do_membro(resposta_do_login, "role") == "admin") return {"*"};
    return areas_comuns;
}

std::expected<std::string, std::string> servidor_do_conector(const std::filesystem::path& ferramenta,
                                                             std::string_view conta) {
    // O Claude Code roda o comando por um shell: caminho e conta entre aspas simples.
    auto caminho = citar_para_o_shell(ferramenta);
    if (!caminho) return std::unexpected(caminho.error());
    // The account is wrapped in a path only because citar_para_o_shell takes one; no file of that
    // name is involved.
    auto nome = citar_para_o_shell(std::filesystem::path(std::string(conta)));
    if (!nome) return std::unexpected("o nome da conta não pode ir num comando do shell: " + std::string(conta));
    Json o = Json::object();
    // Produces text such as '/opt/u/tool' cabecalho-mcp 'principal'. classificar looks for this
    // subcommand to recognise the connector as UVO's own.
    o["headersHelper"] = *caminho + " cabecalho-mcp " + *nome;
    o["type"] = "http";
    // This is the same address that conectores_da_conta compares against, so the entry will be
    // found again on the next look.
    o["url"] = url_do_mcp();
    return escrever_compacto(o);
}

std::expected<void, std::string> instalar_conector(const Ajustes& aj, std::string_view conta, std::string_view email,
                                                   std::string_view senha, bool trocar) {
    auto vista = conectores_da_conta(conta);
    if (!vista) return std::unexpected(vista.error());
    // A connector set up by hand is replaced only when the caller asks for it; one installed by
    // UVO is renewed without asking.
    if (vista->vastel == "manual" && !trocar)
        return std::unexpected(
            std::string("esta conta já tem um conector do Vastel configurado à mão: use Trocar pelo do UVO"));
    auto ferramenta = achar_ferramenta(aj);
    if (!ferramenta) return std::unexpected(ferramenta.error());
    // O servidor montado antes de qualquer pedido: um nome que não se cita não chega a criar token.
    auto servidor = servidor_do_conector(*ferramenta, conta);
    if (!servidor) return std::unexpected(servidor.error());

    auto login = pedir_sessao(aj, email, senha);
    if (!login) return std::unexpected(login.error());
    auto sessao = interno::texto_do_membro(*login, "token");
    if (!sessao) return std::unexpected(std::string("o Vastel não devolveu a sessão"));
    auto criado = criar_token_do_conector(aj, *sessao, conta, areas_do_conector(*login));
    if (!criado) return std::unexpected(criado.error());

    const std::string alvo = segredo::alvo_do_conector(conta);
    // The old token is revoked only once the new one exists, so a failed login or creation leaves
    // the old one working. The result is ignored, because an unreachable old token must not block
    // the installation.
    if (auto antigo = segredo::ler_do_cofre(alvo)) (void)revogar_token(aj, antigo->usuario, antigo->segredo);
    // The uuid goes in the user field of the vault entry, where later revocations read it. Storing
    // comes before any `claude mcp` call, so a vault failure leaves the account's configuration
    // untouched.
    if (auto g = segredo::guardar_no_cofre(alvo, criado->uuid, criado->token); !g) return std::unexpected(g.error());

    // Removes the entry by the name it was found under, which may differ from "teciro", before the
    // new one is added.
    if (vista->vastelNome)
        if (auto r = rodar_claude_mcp(aj, conta, {"mcp", "remove", *vista->vastelNome, "--scope", "user"}); !r)
            return std::unexpected(r.error());
    if (auto r = rodar_claude_mcp(aj, conta, {"mcp", "add-json", "teciro", *servidor, "--scope", "user"}); !r)
        return std::unexpected(r.error());
    (void)escrever_registro(fmt::format("conector: Vastel ligado na conta {} (token {})", conta, criado->uuid));
    return {};
}

std::expected<std::string, std::string> remover_conector(const Ajustes& aj, std::string_view conta) {
    auto vista = conectores_da_conta(conta);
    if (!vista) return std::unexpected(vista.error());
    // The configuration is changed first. If that fails, the function returns with the token still
    // stored and valid, so the connector that remains configured keeps working.
    if (vista->vastelNome)
        if (auto r = rodar_claude_mcp(aj, conta, {"mcp", "remove", *vista->vastelNome, "--scope", "user"}); !r)
            return std::unexpected(r.error());
    std::string aviso;
    const std::string alvo = segredo::alvo_do_conector(conta);
    if (auto guardado = segredo::ler_do_cofre(alvo)) {
        // Revoking has to come before deleting, since the uuid and the token it needs are read
        // from the vault entry. The entry is deleted even when the revocation fails, and the
        // message tells the user so.
        bool revogado = revogar_token(aj, guardado->usuario, guardado->segredo);
        segredo::apagar_do_cofre(alvo);
        aviso = revogado ? "Conector desligado e token revogado."
                         : "Conector desligado. O token não foi revogado (sem resposta do Vastel): revogue na página de "
                           "tokens.";
    } else if (vista->vastel == "manual") {
        aviso = "Conector desligado. O token que estava em texto no .claude.json continua valendo: revogue na página "
                "de tokens do Vastel.";
    } else {
        aviso = "Conector desligado.";
    }
    (void)escrever_registro(fmt::format("conector: Vastel desligado na conta {}", conta));
    return aviso;
}

}  // namespace uvo::vastel
