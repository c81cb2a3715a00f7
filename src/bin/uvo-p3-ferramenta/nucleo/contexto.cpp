/*
 * Works out which repository a folder belongs to and builds the JSON text a session start hook
 * prints. remoto_do_git runs git and returns the raw remote, which may carry a user and password;
 * slug_seguro_do_remoto and remoto_para_mostrar each take that raw text and give a form fit for
 * the message. slug_da_pasta gives a name from the folder alone. The slug, its origin and the
 * routines paragraph then meet in texto_do_contexto, and saida_do_contexto wraps the result. The
 * functions share no state.
 */
#include "contexto.hpp"

#include "comum/json.hpp"
#include "comum/pastas.hpp"
#include "comum/texto.hpp"
#include "plataforma/processo.hpp"
#include "segredo/redacao.hpp"

namespace uvo::ferramenta {

namespace fs = std::filesystem;

std::string slug_do_remoto(std::string_view r) {
    while (r.ends_with('/')) r.remove_suffix(1);
    while (r.ends_with(".git")) r.remove_suffix(4);
    // Either separator ends the search, so "host:app" and "host:time/app.git/" both give "app".
    auto p = r.find_last_of("/:");
    return std::string(p == std::string_view::npos ? r : r.substr(p + 1));
}

std::string slug_seguro_do_remoto(std::string_view remoto) {
    std::string base(remoto);
    if (auto esquema = remoto.find("://"); esquema != std::string_view::npos) {
        auto resto = remoto.substr(esquema + 3);
        auto fim_autoridade = resto.find_first_of("/?#");
        // The authority ends at the first '/', '?' or '#', so an '@' later in the path is not
        // taken for the end of the user part.
        auto autoridade = resto.substr(0, std::min(fim_autoridade, resto.size()));
        // The check is needed because substr throws when its start is past the end, as npos would
        // be.
        auto cauda = fim_autoridade == std::string_view::npos ? std::string_view{} : resto.substr(fim_autoridade);
        // The last '@' is used, so a password that contains one is still dropped whole. From
        // "u:p@x@host" only "host" stays.
        auto arroba = autoridade.rfind('@');
        auto servidor = arroba == std::string_view::npos ? autoridade : autoridade.substr(arroba + 1);
        auto caminho = cauda.substr(0, std::min(cauda.find_first_of("?#"), cauda.size()));
        base = std::string(remoto.substr(0, esquema + 3)) + std::string(servidor) + std::string(caminho);
    }
    auto slug = slug_do_remoto(base);
    // Tested on the final slug, since a token can also sit in the path, where dropping the user
    // part does not reach it.
    if (segredo::parece_token(slug)) return {};
    return slug;
}

std::string remoto_para_mostrar(std::string_view remoto) {
    if (remoto.find("://") != std::string_view::npos) return segredo::redigir_url(remoto);
    // Forma usuário@servidor:caminho ou caminho local: fica como está, menos pedaços com cara de token.
    std::string r;
    std::size_t inicio = 0;
    // Running one step past the end flushes the last piece. The size test comes first, so that
    // extra step does not index the text. Separators are copied unchanged, so "git@host:app" comes
    // out the same unless a piece looks like a token.
    for (std::size_t i = 0; i <= remoto.size(); ++i) {
        if (i == remoto.size() || remoto[i] == '/' || remoto[i] == ':' || remoto[i] == '@') {
            auto pedaco = remoto.substr(inicio, i - inicio);
            r += segredo::parece_token(pedaco) ? std::string(segredo::mascara) : std::string(pedaco);
            if (i < remoto.size()) r += remoto[i];
            inicio = i + 1;
        }
    }
    return r;
}

// Keeps the last component that counts: "/a/b/./" gives "b" and "/" gives nothing. For "/a/.." the
// name would need the path resolved, so the result is empty.
std::string slug_da_pasta(std::string_view pasta) {
    std::string_view ultimo;
    std::size_t inicio = 0;
    for (std::size_t i = 0; i <= pasta.size(); ++i) {
        if (i == pasta.size() || pasta[i] == '/') {
            auto c = pasta.substr(inicio, i - inicio);
            if (!c.empty() && c != ".") ultimo = c;
            inicio = i + 1;
        }
    }
    if (ultimo == "..") return {};
    return std::string(ultimo);
}

std::optional<std::string> citar_para_shell(std::string_view texto) {
    if (texto.empty() || !utf8_valido(texto)) return std::nullopt;
    for (char c : texto) {
        // Without the cast, bytes from 0x80 up could be negative where char is signed, and
        // accented letters would be refused as control characters.
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return std::nullopt;
    }
    std::string r = "'";
    for (char c : texto) {
        // A single quote cannot be escaped inside single quotes, so the string is closed, an
        // escaped quote added and the string opened again.
        if (c == '\'') r += "'\\''";
        else r += c;
    }
    r += '\'';
    return r;
}

std::string origem_do_remoto(std::string_view remoto_mostrado) {
    return "do remoto git `" + std::string(remoto_mostrado) + "`";
}

std::string origem_da_pasta() { return "do nome da pasta: ela não tem remoto git"; }

// The path goes in as given, so it must already be quoted. The leading blank line lets
// texto_do_contexto append this without a separator, and an empty result leaves that text
// unchanged.
std::string texto_das_rotinas(const std::optional<std::string>& caminho) {
    if (!caminho) return {};
    return "\n\nRotinas agendadas: para repetir um pedido nesta conversa em horários marcados (conferir algo todo "
           "dia, acompanhar por uns dias, voltar a um assunto mais tarde), agende pelo UVO com o comando `" +
           *caminho +
           " agendar --quando \"diario 08:57\" --ate AAAA-MM-DD --pedido \"o que fazer em cada execução\"` (no "
           "PowerShell, com `&` na frente). Formas do `--quando`, na hora local: `diario HH:MM`, `uteis HH:MM` "
           "(segunda a sexta), `cada 30m`, `cada 2h`, `uma-vez AAAA-MM-DDTHH:MM`. Toda rotina tem prazo: `--ate "
           "AAAA-MM-DD` (o último dia) ou `--vezes N`; a `uma-vez` dispensa. `agendar --listar` mostra as rotinas "
           "desta conversa e `agendar --cancelar <id>` cancela uma. Na hora marcada o UVO manda o pedido a esta "
           "conversa, com uma linha de cabeçalho dizendo que é a rotina, e a pessoa vê a rotina na seção "
           "\"Agendado\" da tela. Não use `CronCreate`, `ScheduleWakeup` nem `/loop` para isso: eles vivem na "
           "memória deste processo, que o UVO fecha e reabre, e a pessoa não os vê. Só agende o que a pessoa pediu "
           "ou aceitou, e diga a ela o que ficou agendado.";
}

std::string texto_do_contexto(std::string_view slug, std::string_view origem, std::string_view rotinas) {
    std::string s(slug);
    return "Contexto entregue pelo UVO (substitui o CLAUDE.md do repo). O repositório desta sessão é `" + s +
           "` no registro da vastel-api (" + std::string(origem) +
           "). Antes de responder qualquer coisa, chame a ferramenta MCP `harness_context` (servidor teciro) com "
           "repo: \"" +
           s +
           "\". Ela devolve as regras de ouro, o workflow do agente, o guia do repo, as skills de stack e o índice "
           "da memória de time, e é o workflow devolvido ali que diz como usar cada uma dessas coisas. Se o slug "
           "não existir no registro, ache o certo com `repo_registry`. Se a chamada falhar, diga isso ao usuário e "
           "não commite, pushe, apague nem altere produção até ele decidir." +
           std::string(rotinas);
}

// JSON escaping turns line breaks and quotes in the text into escapes, so the text cannot break
// the JSON around it. The nested pairs with a string first are read as objects, not arrays.
std::string saida_do_contexto(std::string_view texto) {
    Json saida = {{"hookSpecificOutput", {{"additionalContext", std::string(texto)}, {"hookEventName", "SessionStart"}}}};
    return escrever_compacto(saida) + "\n";
}

std::optional<std::string> caminho_da_ferramenta_citado() {
    auto caminho = plataforma::caminho_do_programa();
    if (!caminho) return std::nullopt;
    // Um caminho que não é UTF-8 válido não seria o mesmo depois da troca por U+FFFD: fica de fora.
    return citar_para_shell(caminho->native());
}

std::optional<fs::path> achar_no_path(std::string_view nome) {
    auto path = bytes_do_ambiente("PATH");
    if (!path) return std::nullopt;
    std::string_view resto = *path;
    for (;;) {
        auto p = resto.find(':');
        auto pasta = resto.substr(0, p);
        // Shells read an empty PATH entry as the current folder; here it is skipped, so
        // "/bin::/usr/bin" searches just two folders.
        if (!pasta.empty()) {
            fs::path candidato = fs::path(std::string(pasta)) / std::string(nome);
            std::error_code ec;
            // This form reports a missing entry through ec instead of throwing, and it follows
            // symbolic links, so a link to an executable counts.
            auto st = fs::status(candidato, ec);
            // One execute bit for owner, group or others is enough; whether this user may run the
            // file is not tested.
            if (!ec && fs::is_regular_file(st) &&
                (st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
                    fs::perms::none)
                return candidato;
        }
        if (p == std::string_view::npos) break;
        resto.remove_prefix(p + 1);
    }
    return std::nullopt;
}

// The folder travels as a separate argument, so spaces and quotes in it need no escaping. Without
// a usable answer the result is nothing, whether git is absent, fails or prints only blanks.
std::optional<std::string> remoto_do_git(std::string_view pasta) {
    auto git = achar_no_path("git");
    if (!git) return std::nullopt;
    plataforma::Comando cmd;
    cmd.programa = *git;
    cmd.argv0 = "git";
    cmd.argumentos = {"-C", std::string(pasta), "remote", "get-url", "origin"};
    cmd.entrada = plataforma::Fluxo::nulo;
    cmd.saida = plataforma::Fluxo::cano;
    cmd.erro = plataforma::Fluxo::nulo;
    auto proc = plataforma::Processo::iniciar(cmd);
    if (!proc) return std::nullopt;
    auto saida = proc->tomar_saida();
    std::string bruto;
    char buf[4096];
    // The pipe is drained before waiting for the process; the other way round, git could block on
    // a full pipe while this side waits for it to exit.
    for (;;) {
        auto n = plataforma::ler_alguns(saida.fd(), buf, sizeof buf);
        if (!n || *n == 0) break;
        bruto.append(buf, *n);
    }
    saida.fechar();
    auto fim = proc->esperar();
    // Checked after reading, so text printed by a run that failed is thrown away.
    if (!fim || !fim->sucesso()) return std::nullopt;
    auto texto = std::string(aparar(utf8_com_perdas(bruto)));
    if (texto.empty()) return std::nullopt;
    return texto;
}

}  // namespace uvo::ferramenta
