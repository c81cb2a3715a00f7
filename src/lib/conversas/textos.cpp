// Os textos das mensagens: marcas que o Claude Code injeta, conteúdo colado, resultados de
// ferramentas e sequências de escape.
#include <array>

#include <fmt/format.h>

#include "comum/texto.hpp"
#include "lib/conversas/interno.hpp"

namespace uvo::conversas {

namespace {

// Turns the raw text of conversation messages into what can be shown: it recognises injected tags,
// reduces system messages to a notice or an output item, joins content blocks, and strips terminal
// sequences and paste markers. Recognition compares a leading tag name with the table below, by
// exact match. The conversion to items looks for specific tags instead, pulls their contents out
// with `conteudo_da_marca` and passes command output through `tirar_ansi`. No function here keeps
// state between calls, and most of the cleaners trim the blanks at both ends of their result.
constexpr std::array<std::string_view, 20> kMarcasDoSistema = {
    "bash-input",           "bash-stdout",          "bash-stderr",           "command-name",
    "command-args",         "command-message",      "command-contents",      "local-command-stdout",
    "local-command-stderr", "local-command-caveat", "system-reminder",       "user-prompt-submit-hook",
    "user-memory-input",    "task-notification",    "agent-message",         "teammate-message",
    "cross-session-message", "ide_selection",       "ide_diagnostics",       "ide_opened_file",
};

// Tamanho em bytes do caractere UTF-8 que começa em `b`.
std::size_t tamanho_do_caractere(unsigned char b) {
    // A stray continuation byte (0x80 to 0xBF) falls through to 1, so a scan over invalid UTF-8
    // still advances. The size comes from the first byte alone and can reach past the end of a
    // truncated text; callers must check the bound.
    if (b >= 0xF0) return 4;
    if (b >= 0xE0) return 3;
    if (b >= 0xC0) return 2;
    return 1;
}

Item item_aviso(std::string texto, const std::optional<Elemento>& hora) {
    Item i("aviso");
    i.texto("texto", std::move(texto)).valor("hora", hora);
    return i;
}

Item item_saida(std::string texto, bool erro, const std::optional<Elemento>& hora) {
    Item i("saida");
    i.texto("texto", std::move(texto)).logico("erro", erro).valor("hora", hora);
    return i;
}

std::string abre(std::string_view nome) { return "<" + std::string(nome) + ">"; }

}  // namespace

// Only an opening tag at the start counts, after leading blanks. For "<system-reminder>" the scan
// stops at index 16 and the name is the 15 bytes before it. "</system-reminder>" stops at index 1
// with an empty name, and a name followed directly by '/' is refused too.
bool e_marca_do_sistema(std::string_view texto) {
    const std::string_view t = aparar_inicio(texto);
    if (t.empty() || t.front() != '<') return false;
    std::size_t i = 1;
    while (i < t.size()) {
        const char c = t[i];
        if (c == '/' || c == '>') break;
        if (espaco_no_comeco(t.substr(i)) > 0) break;
        i += tamanho_do_caractere(static_cast<unsigned char>(c));
    }
    if (i >= t.size()) return false;  // o texto acaba dentro do nome
    const std::string_view nome = t.substr(1, i - 1);
    if (nome.empty() || t[i] == '/') return false;
    for (auto m : kMarcasDoSistema)
        if (m == nome) return true;
    return false;
}

// The order of the tests matters: `command-name` is accepted anywhere in the text, the others only
// at its start. Nothing is returned when no case applies, or when a local output is unclosed or
// blank.
std::optional<Item> itens_da_mensagem_de_sistema(std::string_view texto, const std::optional<Elemento>& hora) {
    const std::string_view t = aparar_inicio(texto);
    if (auto nome = conteudo_da_marca(t, "command-name")) {
        const std::string args = conteudo_da_marca(t, "command-args").value_or("");
        // Name "/model" with arguments "opus" gives "/model opus"; without arguments, the trim
        // removes the space left over.
        return item_aviso(std::string(aparar_tudo(*nome + " " + args)), hora);
    }
    for (auto [marca, erro] : {std::pair{std::string_view("local-command-stdout"), false},
                               std::pair{std::string_view("local-command-stderr"), true}}) {
        if (!t.starts_with(abre(marca))) continue;
        auto dentro = conteudo_da_marca(t, marca);
        if (!dentro) return std::nullopt;
        std::string limpo = tirar_ansi(*dentro);
        // `tirar_ansi` also trims, so output made only of colours and blanks ends here as well.
        if (limpo.empty()) return std::nullopt;
        return item_saida(std::move(limpo), erro, hora);
    }
    // The prefix has no '>', so a tag with attributes also matches, unlike the exact tags tested
    // above.
    if (t.starts_with("<task-notification")) {
        auto resumo = conteudo_da_marca(t, "summary");
        return item_aviso(resumo ? std::move(*resumo) : std::string("tarefa em segundo plano terminou"), hora);
    }
    if (t.starts_with("<agent-message")) return item_aviso("devolução de um agente em segundo plano", hora);
    return std::nullopt;
}

// Returns the text and the number of image blocks. Malformed or unknown blocks are skipped, and
// text blocks are joined with no separator.
std::pair<std::string, std::uint64_t> texto_do_conteudo(const Json& conteudo) {
    if (conteudo.is_string()) return {tirar_conteudo_colado(conteudo.get_ref<const std::string&>()), 0};
    if (!conteudo.is_array()) return {std::string(), 0};
    std::string junto;
    std::uint64_t imagens = 0;
    for (const auto& bloco : conteudo) {
        if (!bloco.is_object()) continue;
        auto tipo = bloco.find("type");
        if (tipo == bloco.end() || !tipo->is_string()) continue;
        const auto& t = tipo->get_ref<const std::string&>();
        if (t == "text") {
            auto texto = bloco.find("text");
            if (texto == bloco.end() || !texto->is_string()) continue;
            const auto& s = texto->get_ref<const std::string&>();
            // These text blocks are left out and do not add to the count, which comes only from
            // blocks of type "image".
            if (s.starts_with("[Image: source:")) continue;
            junto += s;
        } else if (t == "image") {
            ++imagens;
        }
    }
    // Cleaning happens after the join, so a paste marker split between two blocks is still
    // removed.
    return {tirar_conteudo_colado(junto), imagens};
}

std::string texto_do_resultado(const std::optional<Elemento>& conteudo) {
    if (auto s = como_texto(conteudo)) return std::string(*s);
    if (!eh_arranjo(conteudo)) return {};
    std::string r;
    bool primeiro = true;
    for (Elemento bloco : simdjson::dom::array(*conteudo)) {
        // The line break depends on position, not on content: text "a", an image and text "b" give
        // "a\n[imagem]\nb", and a block of another type leaves an empty line.
        if (!primeiro) r += '\n';
        primeiro = false;
        auto tipo = como_texto(membro(bloco, "type"));
        if (!tipo) continue;
        if (*tipo == "text") {
            if (auto s = como_texto(membro(bloco, "text"))) r += *s;
        } else if (*tipo == "image") {
            r += "[imagem]";
        }
    }
    return r;
}

std::string cortar_texto_longo(std::string texto) {
    if (texto.size() <= kTextoLongo) return texto;
    std::size_t corte = kTextoLongo;
    // Volta até a fronteira de um caractere.
    while (corte > 0 && (static_cast<unsigned char>(texto[corte]) & 0xC0) == 0x80) --corte;
    // Must be computed before the resize, while the full size is still known. The division below
    // rounds down: 2500 bytes left out are shown as 2 KB.
    const std::size_t fora = texto.size() - corte;
    texto.resize(corte);
    texto += '\n';
    texto += fmt::format("\xE2\x80\xA6 ({} KB a mais, não mostrados)", fora / 1024);
    return texto;
}

// Does not look at the block type: whatever has a "text" string is joined, with nothing in
// between, so JSON spread over several blocks stays parseable. A value that is not an array gives
// an empty string.
std::string juntar_blocos_de_texto(Elemento blocos) {
    std::string r;
    simdjson::dom::array a;
    if (blocos.get_array().get(a) != simdjson::SUCCESS) return r;
    for (Elemento bloco : a)
        if (auto s = como_texto(membro(bloco, "text"))) r += *s;
    return r;
}

std::string tirar_ansi(std::string_view t) {
    constexpr char ESC = '\x1b';
    std::string r;
    r.reserve(t.size());
    std::size_t i = 0;
    const std::size_t n = t.size();
    while (i < n) {
        const char c = t[i];
        if (c != ESC) {
            r += c;
            ++i;
            continue;
        }
        if (i + 1 >= n) break;  // ESC no fim some
        const char d = t[i + 1];
        if (d == '[') {
            // Starts after the '[', which itself lies in the range of final bytes and would end
            // the sequence at once. In "\x1b[31mok" the scan skips "31", stops at 'm' and resumes
            // at "ok"; an unfinished sequence drops the rest of the text.
            std::size_t k = i + 2;
            while (k < n && !(t[k] >= 0x40 && t[k] <= 0x7E)) ++k;
            i = k < n ? k + 1 : n;
        } else if (d == ']') {
            // This kind of sequence runs until BEL or ESC, and its whole body is dropped; without
            // a terminator, that means everything to the end.
            std::size_t k = i + 2;
            bool fim = false;
            while (k < n && !fim) {
                if (t[k] == '\x07') {
                    ++k;
                    fim = true;
                } else if (t[k] == ESC) {
                    // ESC "\" fecha e some; ESC e outro caractere fecha, e o outro é lido de novo.
                    if (k + 1 < n && t[k + 1] == '\\')
                        k += 2;
                    else
                        k += 1;
                    fim = true;
                } else {
                    ++k;
                }
            }
            i = k;
        } else {
            // ESC e o caractere seguinte (inteiro, mesmo de vários bytes).
            i += 1 + tamanho_do_caractere(static_cast<unsigned char>(d));
            if (i > n) i = n;
        }
    }
    return std::string(aparar_tudo(r));
}

std::string saida_sem_ansi(std::string&& texto) {
    // Takes over the caller's buffer, so the raw output is released when this function returns.
    std::string tomado = std::move(texto);
    return tirar_ansi(tomado);
}

// Removes only the markers and keeps what is between them: `a<pasted_content
// id="1">b</pasted_content>c` becomes "abc".
std::string tirar_conteudo_colado(std::string_view texto) {
    constexpr std::string_view kAbre = "<pasted_content";
    constexpr std::string_view kFecha = "</pasted_content";
    std::string r;
    r.reserve(texto.size());
    std::string_view resto = texto;
    while (true) {
        const std::size_t a = resto.find(kAbre);
        const std::size_t f = resto.find(kFecha);
        if (a == std::string_view::npos && f == std::string_view::npos) {
            r.append(resto);
            break;
        }
        // `npos` is the largest value, so the minimum picks the marker that exists when the other
        // is absent.
        const std::size_t marca = std::min(a, f);
        r.append(resto.substr(0, marca));
        const std::size_t fim = resto.find('>', marca);
        // A marker with no '>' is cut off together with all that follows it.
        if (fim == std::string_view::npos) break;
        resto = resto.substr(fim + 1);
    }
    return std::string(aparar_tudo(r));
}

// Matches the tag without attributes, from its first opening to the first closing after it. A
// missing end gives nothing, while an empty tag gives an empty string.
std::optional<std::string> conteudo_da_marca(std::string_view texto, std::string_view marca) {
    const std::string abertura = abre(marca);
    const std::size_t a = texto.find(abertura);
    if (a == std::string_view::npos) return std::nullopt;
    const std::size_t ini = a + abertura.size();
    const std::string fechamento = "</" + std::string(marca) + ">";
    const std::size_t f = texto.find(fechamento, ini);
    if (f == std::string_view::npos) return std::nullopt;
    return std::string(aparar_tudo(texto.substr(ini, f - ini)));
}

}  // namespace uvo::conversas
