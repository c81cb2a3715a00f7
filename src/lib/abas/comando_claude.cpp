// A linha de comando do `claude` e o arquivo de configuração do Claude Code de cada aba.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "comum/arquivo.hpp"
#include "comum/pastas.hpp"
#include "comum/texto.hpp"
#include "lib/abas/comando.hpp"
#include "lib/localizador/localizador.hpp"
#include "lib/contas/contas.hpp"

namespace uvo::abas {

namespace fs = std::filesystem;

namespace {

bool eh_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// O valor aparado quando está na lista.
std::optional<std::string> da_lista(const std::optional<std::string>& valor,
                                    std::initializer_list<std::string_view> aceitos) {
    // A missing value and one outside the list give the same result, nothing, and the caller then
    // leaves the option out instead of failing the tab. The comparison is exact after trimming: "
    // high " comes back as "high", while "High" is dropped.
    if (!valor) return std::nullopt;
    std::string_view v = aparar(*valor);
    for (auto a : aceitos)
        if (v == a) return std::string(v);
    return std::nullopt;
}

// A refused model is not an error: the command goes out without --model. The leading '-' is
// refused so that the value can't be read as another option, and the limit of 80 is in bytes,
// counted after trimming. One character outside the set, such as a space or a slash, drops the
// whole value instead of being cut out of it.
std::optional<std::string> modelo_valido(const std::optional<std::string>& modelo) {
    if (!modelo) return std::nullopt;
    std::string_view v = aparar(*modelo);
    if (v.empty() || v.size() > 80 || v.front() == '-') return std::nullopt;
    for (char c : v) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '.' || c == '_' || c == '[' || c == ']';
        if (!ok) return std::nullopt;
    }
    return std::string(v);
}

// Um caractere UTF-8 a partir de `i` (o texto veio de JSON, então é válido): o ponto de código e
// o tamanho em bytes.
std::pair<char32_t, std::size_t> proximo_caractere(std::string_view s, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return {c, 1};
    // The first byte alone gives the length: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4.
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    // A sequence cut off at the end of the text becomes U+FFFD with just the bytes that are left,
    // so the loop below doesn't read past the end and the caller's index stops exactly at the end.
    if (i + n > s.size()) return {0xFFFD, s.size() - i};
    // The mask removes the length bits of the first byte, and each following byte adds 6 bits. For
    // C3 A9: 0xC3 & 0x1F is 3, shifted by 6 it is 0xC0, and with 0x29 it becomes 0xE9, "é".
    char32_t cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {cp, n};
}

// These events share one form in texto_da_configuracao: an HTTP hook with a timeout of 5 and no
// matcher. An event that needs another timeout, a matcher or a command is put together there by
// hand.
constexpr std::array<std::string_view, 9> kEventosComuns = {
    "UserPromptSubmit", "PostToolUse", "PostToolUseFailure", "Notification", "Stop",
    "StopFailure",      "SessionEnd",  "SubagentStart",      "SubagentStop"};

}  // namespace

std::optional<std::string> sessao_valida(const std::optional<std::string>& texto) {
    if (!texto) return std::nullopt;
    std::string_view v = aparar(*texto);
    // Checks the shape alone: "a" passes as well as a full UUID, and whether such a session exists
    // is not looked up here.
    if (v.empty() || v.size() > 64 || !eh_hex(v.front())) return std::nullopt;
    for (char c : v)
        if (!eh_hex(c) && c != '-') return std::nullopt;
    return std::string(v);
}

std::optional<std::string> nome_remoto(const std::optional<std::string>& remoto) {
    if (!remoto) return std::nullopt;
    std::string_view s = *remoto;
    std::string guardado;
    std::size_t guardados = 0;
    // The limit counts characters kept, not bytes: a control character is skipped without using up
    // one of the 80, and a kept one can take up to 4 bytes.
    for (std::size_t i = 0; i < s.size() && guardados < 80;) {
        auto [cp, n] = proximo_caractere(s, i);
        // Tested on the code point, not on the byte, because the controls from U+0080 to U+009F
        // take two bytes in UTF-8: U+0085 is C2 85.
        bool controle = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
        if (!controle) {
            guardado.append(s.substr(i, n));
            ++guardados;
        }
        i += n;
    }
    // Trimmed after the filter, so that a space that was behind a control character goes too. A
    // text made of controls and spaces ends up empty here.
    std::string nome(aparar(guardado));
    if (nome.empty()) return std::nullopt;
    // Without the prefix, a name such as "-x" would look like an option after --remote-control. It
    // is added after the cut, so the result can have 84 characters.
    if (nome.front() == '-') nome = "UVO " + nome;
    return nome;
}

Json montar_hook_http(std::uint16_t porta, std::uint32_t aba, std::uint64_t timeout) {
    Json h = Json::object();
    // The file holds the variable's name, not the token: Claude Code fills in $UVO_TOKEN from its
    // own environment, and does so just for names listed here. montar_comando_do_claude sets that
    // variable, so the two names must stay equal.
    h["allowedEnvVars"] = Json::array({"UVO_TOKEN"});
    h["headers"] = Json{{"Authorization", "Bearer $UVO_TOKEN"}};
    h["timeout"] = timeout;
    h["type"] = "http";
    h["url"] = fmt::format("http://127.0.0.1:{}/hook/{}", porta, aba);
    return h;
}

std::expected<std::string, std::string> texto_da_configuracao(const fs::path& ferramenta, std::uint16_t porta,
                                                              std::uint32_t aba, bool fluxo) {
    // Both commands below are lines for a shell, so the path has to be quoted; a path that can't
    // be quoted ends the whole configuration with an error.
    auto citada = citar_para_o_shell(ferramenta);
    if (!citada) return std::unexpected(citada.error());

    auto grupo = [&](std::uint64_t timeout) { return Json::array({Json{{"hooks", Json::array({montar_hook_http(porta, aba, timeout)})}}}); };
    Json hooks = Json::object();
    for (auto e : kEventosComuns) hooks[std::string(e)] = grupo(5);
    // Hook timeouts are in seconds, so 604800 is 7 days: the request can stay open while a person
    // decides, where the 5 of the other events would end it.
    hooks["PermissionRequest"] = grupo(604800);
    Json pre = Json::object();
    pre["hooks"] = Json::array({montar_hook_http(porta, aba, 5)});
    // Limits the hook to the tools that start subagents; calls to other tools don't go through it.
    pre["matcher"] = "Agent|Task";
    hooks["PreToolUse"] = Json::array({pre});
    Json inicio = Json::object();
    // Unlike the other events, this one runs the tool as a command. With port 4100 and tab 3, the
    // line ends in "contexto 4100 3", which is how the tool learns where to connect and for which
    // tab.
    inicio["command"] = fmt::format("{} contexto {} {}", *citada, porta, aba);
    inicio["timeout"] = 15;
    inicio["type"] = "command";
    hooks["SessionStart"] = Json::array({Json{{"hooks", Json::array({inicio})}}});

    Json raiz = Json::object();
    Json status = Json::object();
    status["command"] = fmt::format("{} statusline {} {}", *citada, porta, aba);
    status["padding"] = 0;
    status["type"] = "command";
    raiz["statusLine"] = status;
    if (fluxo) {
        // Na sessão canalizada os pedidos de permissão vêm pelo fluxo, e não há linha de status.
        raiz.erase("statusLine");
        hooks.erase("PermissionRequest");
    }
    raiz["hooks"] = std::move(hooks);
    return escrever_bonito(raiz);
}

// Tab numbers can repeat between two running instances, but not the port each one listens on, so
// both go in the name: port 4100 and tab 3 give "aba-4100-3.json". This puts the path together
// without creating anything.
fs::path arquivo_da_sessao_da_aba(std::uint16_t porta, std::uint32_t id) {
    return caminho_da_pasta_de_trabalho() / "sessoes" / fmt::format("aba-{}-{}.json", porta, id);
}

std::expected<fs::path, std::string> gravar_configuracao_da_sessao(std::uint32_t aba, std::uint16_t porta, bool fluxo,
                                                                   const AcharFerramenta& ferramenta) {
    auto f = ferramenta ? ferramenta() : localizador::caminho_da_ferramenta();
    if (!f) return std::unexpected(f.error());
    auto texto = texto_da_configuracao(*f, porta, aba, fluxo);
    if (!texto) return std::unexpected(texto.error());
    // A pasta de trabalho é privada (0700, dona conferida); "sessoes" também nasce 0700.
    auto trabalho = pasta_de_trabalho();
    if (!trabalho) return std::unexpected(trabalho.error());
    fs::path caminho = arquivo_da_sessao_da_aba(porta, aba);
    // O número é atendido antes de ir para o arquivo: o primeiro hook pode chegar antes de a página
    // saber da aba, nunca antes do ponto local.
    ponto_local::atender_aba(aba);
    if (auto r = criar_pastas(caminho.parent_path()); !r) return std::unexpected(r.error());
    // The file must be complete before the path is returned, because the caller passes it to
    // claude in --settings.
    if (auto r = gravar_atomico(caminho, *texto); !r) return std::unexpected(r.error());
    return caminho;
}

// Choices that don't pass validation (effort, mode, model, ids, remote name) drop out silently;
// the errors come from a claude that isn't found or a session file that can't be written. It
// starts no process, but it does have effects: the tab number is already being answered and the
// file is on disk when it returns.
std::expected<ComandoDoClaude, std::string> montar_comando_do_claude(std::uint32_t aba, const PedidoAba& pedido,
                                                                    const ponto_local::Receptor& receptor, bool fluxo,
                                                                    const AcharFerramenta& ferramenta) {
    auto claude = localizador::achar_claude();
    if (!claude) return std::unexpected(std::string("o Claude Code não está instalado nesta máquina (claude não encontrado)"));
    ComandoDoClaude c;
    c.programa = *claude;
    if (auto dir = contas::config_dir_da_conta(pedido.conta)) c.ambiente.emplace_back("CLAUDE_CONFIG_DIR", dir->string());
    if (fluxo) {
        // With "stdio" as the permission tool, permission requests arrive through the stream. That
        // is why texto_da_configuracao takes out the PermissionRequest hook in this mode: the two
        // choices have to change together.
        for (const char* a : {"--output-format", "stream-json", "--verbose", "--input-format", "stream-json",
                              "--permission-prompt-tool", "stdio", "--include-partial-messages", "--chrome"})
            c.argumentos.emplace_back(a);
        c.ambiente.emplace_back("CLAUDE_CODE_ENABLE_SDK_FILE_CHECKPOINTING", "true");
    }
    c.argumentos.emplace_back("--settings");
    auto arquivo = gravar_configuracao_da_sessao(aba, receptor.porta, fluxo, ferramenta);
    if (!arquivo) return std::unexpected(arquivo.error());
    c.argumentos.push_back(arquivo->string());
    // Passed in the environment and not as an argument, since arguments show up in the system's
    // process list.
    c.ambiente.emplace_back("UVO_TOKEN", receptor.token);
    c.ambiente.emplace_back("UVO_PORTA", std::to_string(receptor.porta));
    c.ambiente.emplace_back("UVO_ABA", std::to_string(aba));
    if (auto e = da_lista(pedido.effort, {"low", "max", "high", "xhigh", "medium", "ultracode"})) {
        c.argumentos.emplace_back("--effort");
        c.argumentos.push_back(*e);
    }
    if (auto m = da_lista(pedido.modo, {"plan", "auto", "acceptEdits", "manual"})) {
        c.argumentos.emplace_back("--permission-mode");
        c.argumentos.push_back(*m);
    }
    if (auto m = modelo_valido(pedido.modelo)) {
        c.argumentos.emplace_back("--model");
        c.argumentos.push_back(*m);
    }
    // The list has no "ultracode", unlike the one for the main effort: asking for it here sets no
    // variable.
    if (auto e = da_lista(pedido.effortSubagentes, {"low", "max", "high", "xhigh", "medium"}))
        c.ambiente.emplace_back("CLAUDE_CODE_SUBAGENT_EFFORT", *e);
    // Os ids vão depois da opção, nunca sozinhos: por começarem com dígito hexadecimal, nunca
    // parecem uma opção.
    if (auto s = sessao_valida(pedido.retomar)) {
        c.argumentos.emplace_back("--resume");
        c.argumentos.push_back(*s);
        // The fork point counts just when there is a valid session to resume; alone, it is
        // ignored. With retomar "a1" and bifurcarEm "b2" the arguments are --resume a1
        // --fork-session --resume-session-at b2.
        if (auto b = sessao_valida(pedido.bifurcarEm)) {
            c.argumentos.emplace_back("--fork-session");
            c.argumentos.emplace_back("--resume-session-at");
            c.argumentos.push_back(*b);
        }
    }
    if (!fluxo) {
        if (auto n = nome_remoto(pedido.remoto)) {
            c.argumentos.emplace_back("--remote-control");
            c.argumentos.push_back(*n);
        }
    }
    return c;
}

plataforma::AmbienteDoFilho ambiente_do_claude(const ComandoDoClaude& comando, plataforma::AmbienteDoFilho base) {
    // Removal comes before the definitions: in the reverse order it would also take out the
    // CLAUDE… variables that the command has just set, such as CLAUDE_CONFIG_DIR.
    base.remover_se([](std::string_view nome) { return contas::variavel_filtrada(nome, true); });
    for (const auto& [nome, valor] : comando.ambiente) base.definir(nome, valor);
    return base;
}

}  // namespace uvo::abas
