// Os itens de exibição de uma linha de transcript e os blocos de diff dos resultados de edição.
#include <fmt/format.h>

#include "lib/conversas/interno.hpp"

namespace uvo::conversas {

namespace {

// Budget of diff lines for one tool result, shared by the hunks of its patch and not granted to
// each hunk.
constexpr std::uint64_t kLinhasDeDiff = 400;

// Os membros de um registro que os itens usam, colhidos numa passada só (vale a última
// ocorrência de cada chave).
struct Campos {
    // An absent key stays empty, while a key holding JSON null is a present element. These
    // elements live in the parser's document, so a Campos must not outlive the next line read.
    std::optional<Elemento> is_sidechain, is_compact_summary, is_visible_only, timestamp, type, is_meta, message,
        uuid, parent_uuid, tool_use_result, subtype, duration_ms, url, content, attachment;
};

// The walk goes on to the last member even when the known keys have been found: stopping early
// would let an earlier duplicate win.
Campos colher_campos(simdjson::dom::object o) {
    Campos c;
    for (auto campo : o) {
        const std::string_view k = campo.key;
        const Elemento v = campo.value;
        if (k == "type") c.type = v;
        else if (k == "timestamp") c.timestamp = v;
        else if (k == "message") c.message = v;
        else if (k == "uuid") c.uuid = v;
        else if (k == "parentUuid") c.parent_uuid = v;
        else if (k == "isSidechain") c.is_sidechain = v;
        else if (k == "isMeta") c.is_meta = v;
        else if (k == "toolUseResult") c.tool_use_result = v;
        else if (k == "subtype") c.subtype = v;
        else if (k == "content") c.content = v;
        else if (k == "attachment") c.attachment = v;
        else if (k == "durationMs") c.duration_ms = v;
        else if (k == "url") c.url = v;
        else if (k == "isCompactSummary") c.is_compact_summary = v;
        else if (k == "isVisibleInTranscriptOnly") c.is_visible_only = v;
    }
    return c;
}

using Hora = std::optional<Elemento>;

// The text is moved into the item, which owns it, but the hour stays borrowed from the parsed
// line. A missing hour is written as null.
Item aviso(std::string texto, const Hora& hora) {
    Item i("aviso");
    i.texto("texto", std::move(texto)).valor("hora", hora);
    return i;
}

// The two fields go together: without a textual uuid neither is added, and with a uuid but no
// parent "pai" comes out as null.
void marcar_uuid_do_pedido(Item& item, const Campos& registro) {
    if (auto u = como_texto(registro.uuid)) item.texto("uuid", *u).valor("pai", registro.parent_uuid);
}

// Textual content gives at most one item. With an array, notices and results come out as their
// blocks are met, while texts, images and documents are gathered into a single "pedido" written
// last.
void linha_do_usuario(const Campos& r, const Hora& hora, ItensEscritos& itens) {
    if (eh_verdadeiro(r.is_meta)) return;
    const auto conteudo = membro(r.message, "content");
    if (auto t = como_texto(conteudo)) {
        if (foi_interrompido(*t)) {
            itens.acrescentar(aviso("vez interrompida", hora));
            return;
        }
        // A text taken as a system mark ends here even when it yields no item, so it never shows
        // up as something the user asked.
        if (e_marca_do_sistema(*t)) {
            if (auto item = itens_da_mensagem_de_sistema(*t, hora)) itens.acrescentar(*item);
            return;
        }
        // The emptiness test looks at the raw text, before tirar_conteudo_colado, so a request is
        // still written if that call leaves nothing.
        if (aparar_tudo(*t).empty()) return;
        Item pedido("pedido");
        pedido.texto("texto", tirar_conteudo_colado(*t)).numero("imagens", 0).valor("hora", hora);
        marcar_uuid_do_pedido(pedido, r);
        itens.acrescentar(pedido);
        return;
    }
    // Text blocks are joined with no separator: "abc" followed by "def" becomes "abcdef".
    std::string p;
    std::uint64_t imagens = 0, documentos = 0;
    if (eh_arranjo(conteudo)) {
        for (Elemento bloco : simdjson::dom::array(*conteudo)) {
            // A block that is not an object has no "type" either, so stray values in the array are
            // skipped here.
            auto tipo = como_texto(membro(bloco, "type"));
            if (!tipo) continue;
            if (*tipo == "text") {
                const std::string_view t = como_texto(membro(bloco, "text")).value_or(std::string_view());
                if (foi_interrompido(t)) {
                    // Unlike the textual branch, the loop continues: the other blocks of the same
                    // message still count.
                    itens.acrescentar(aviso("vez interrompida", hora));
                } else if (e_marca_do_sistema(t)) {
                    if (auto item = itens_da_mensagem_de_sistema(t, hora)) itens.acrescentar(*item);
                } else if (!t.starts_with("[Image: source:")) {
                    // A text with the image source prefix is dropped from the request and does not
                    // add to the image count, which comes only from "image" blocks.
                    p += t;
                }
            } else if (*tipo == "image") {
                ++imagens;
            } else if (*tipo == "document") {
                ++documentos;
            } else if (*tipo == "tool_result") {
                Item resultado("resultado");
                resultado.valor("id", membro(bloco, "tool_use_id"))
                    .texto("texto", cortar_texto_longo(texto_do_resultado(membro(bloco, "content"))));
                bool erro = false;
                // Only a real JSON boolean counts; a missing field, a number or the text "true"
                // leaves the result as not an error.
                if (auto e = membro(bloco, "is_error"); e && e->is_bool()) erro = bool(*e);
                resultado.logico("erro", erro);
                // The patch belongs to the record and not to the block, so each tool_result of the
                // line carries the same diff, with a fresh budget every time.
                if (auto patch = membro(r.tool_use_result, "structuredPatch"); eh_objeto(r.tool_use_result) && eh_arranjo(patch)) {
                    std::uint64_t orcamento = kLinhasDeDiff;
                    std::string diff;
                    blocos_do_diff(*patch, orcamento, diff);
                    // The diff is already JSON and goes in through escrito; texto would quote and
                    // escape it as a string.
                    resultado.escrito("diff", std::move(diff));
                }
                itens.acrescentar(resultado);
            }
        }
    }
    // An image or a document alone is enough for a request with empty text, while a line holding
    // only tool results creates none.
    if (!aparar_tudo(p).empty() || imagens > 0 || documentos > 0) {
        Item pedido("pedido");
        pedido.texto("texto", tirar_conteudo_colado(p)).numero("imagens", imagens).valor("hora", hora);
        // "imagens" is written even when zero, but "documentos" appears only when there is one.
        if (documentos > 0) pedido.numero("documentos", documentos);
        marcar_uuid_do_pedido(pedido, r);
        itens.acrescentar(pedido);
    }
}

void linha_do_assistente(const Campos& r, const Hora& hora, ItensEscritos& itens) {
    const auto conteudo = membro(r.message, "content");
    if (!eh_arranjo(conteudo)) return;
    for (Elemento bloco : simdjson::dom::array(*conteudo)) {
        auto tipo = como_texto(membro(bloco, "type"));
        if (!tipo) continue;
        if (*tipo == "text") {
            auto t = como_texto(membro(bloco, "text"));
            // Trimming only decides whether the block counts; the text goes out with its original
            // spaces.
            if (t && !aparar_tudo(*t).empty()) {
                Item texto("texto");
                texto.texto("texto", *t).valor("hora", hora);
                itens.acrescentar(texto);
            }
        } else if (*tipo == "tool_use") {
            Item ferramenta("ferramenta");
            // Missing members become null. The cut reaches strings at any depth of the input, but
            // not its keys.
            ferramenta.valor("id", membro(bloco, "id"))
                .valor("nome", membro(bloco, "name"))
                .valor_cortado("entrada", membro(bloco, "input"))
                .valor("hora", hora);
            itens.acrescentar(ferramenta);
        } else if (*tipo == "thinking" || *tipo == "redacted_thinking") {
            // Only the hour is kept; the content of the block is not read.
            Item pensamento("pensamento");
            pensamento.valor("hora", hora);
            itens.acrescentar(pensamento);
        }
    }
}

void linha_do_sistema(const Campos& r, const Hora& hora, ItensEscritos& itens) {
    auto sub = como_texto(r.subtype);
    if (!sub) return;
    if (*sub == "compact_boundary") {
        Item a = aviso("conversa resumida (compact)", hora);
        // This field tells the compaction notice apart from the other notices, which do not carry
        // it.
        a.logico("compactou", true);
        itens.acrescentar(a);
    } else if (*sub == "turn_duration") {
        Item duracao("duracao");
        duracao.valor("ms", r.duration_ms).valor("hora", hora);
        itens.acrescentar(duracao);
    } else if (*sub == "bridge_status") {
        Item remoto("remoto");
        remoto.logico("ligado", true).valor("url", r.url).valor("hora", hora);
        itens.acrescentar(remoto);
    } else if (*sub == "local_command") {
        // The checks below do not exclude one another: one command can yield a remote status, a
        // notice with its name, and both outputs.
        const std::string_view s = como_texto(r.content).value_or(std::string_view());
        if (s.find("Remote Control disconnected") != std::string_view::npos) {
            Item remoto("remoto");
            remoto.logico("ligado", false).valor("hora", hora);
            itens.acrescentar(remoto);
        }
        if (auto nome = conteudo_da_marca(s, "command-name")) {
            const std::string args = conteudo_da_marca(s, "command-args").value_or("");
            // aparar_tudo returns a view of the temporary concatenation, so it must be copied
            // within this same expression. With no arguments, the trim also removes the joining
            // space: "/x " becomes "/x".
            itens.acrescentar(aviso(std::string(aparar_tudo(*nome + " " + args)), hora));
        }
        // Standard output comes before the error output, whatever their order in the text.
        for (auto [marca, erro] : {std::pair{std::string_view("local-command-stdout"), false},
                                   std::pair{std::string_view("local-command-stderr"), true}}) {
            auto dentro = conteudo_da_marca(s, marca);
            if (!dentro) continue;
            std::string limpo = saida_sem_ansi(std::move(*dentro));
            if (limpo.empty()) continue;
            Item saida("saida");
            saida.texto("texto", std::move(limpo)).logico("erro", erro).valor("hora", hora);
            itens.acrescentar(saida);
        }
    }
}

void linha_de_anexo(const Campos& r, const Hora& hora, ItensEscritos& itens) {
    if (!r.attachment) return;
    auto tipo = como_texto(membro(r.attachment, "type"));
    if (!tipo || *tipo != "queued_command") return;
    if (!e_pedido_do_usuario(r.attachment)) return;
    // texto_do_conteudo takes a Json, hence the deep copy; a missing prompt becomes null.
    auto [texto, imagens] = texto_do_conteudo(para_json(membro(r.attachment, "prompt")));
    if (texto.empty() && imagens == 0) return;
    Item pedido("pedido");
    pedido.texto("texto", std::move(texto)).numero("imagens", imagens).valor("hora", hora).logico("noMeio", true);
    itens.acrescentar(pedido);
}

}  // namespace

// Appends to the output and lowers the caller's budget. Input that is not an array still writes
// "[]", so the field that receives it stays valid JSON.
void blocos_do_diff(Elemento hunks, std::uint64_t& orcamento, std::string& saida) {
    simdjson::dom::array a;
    if (hunks.get_array().get(a) != simdjson::SUCCESS) {
        saida += "[]";
        return;
    }
    auto valor_ou_nulo = [&](const std::optional<Elemento>& v) {
        if (v) escrever_elemento(*v, saida);
        else saida += "null";
    };
    saida += '[';
    bool primeiro = true;
    for (Elemento hunk : a) {
        if (!primeiro) saida += ',';
        primeiro = false;
        // A hunk that is not an object still takes its place in the array, with null positions and
        // no lines.
        const bool objeto = hunk.is_object();
        // Chaves em ordem de bytes: inicio, linhas, novoInicio.
        saida += "{\"inicio\":";
        valor_ou_nulo(objeto ? membro(hunk, "oldStart") : std::nullopt);
        saida += ",\"linhas\":[";
        auto linhas = objeto ? membro(hunk, "lines") : std::nullopt;
        // Once the budget is spent, later hunks keep their positions but have no lines. Starting
        // from 400, hunks of 300, 200 and 50 lines keep 300, 100 and 0.
        if (orcamento > 0 && eh_arranjo(linhas)) {
            bool primeira = true;
            for (Elemento l : simdjson::dom::array(*linhas)) {
                if (orcamento == 0) break;
                if (!primeira) saida += ',';
                primeira = false;
                escrever_elemento(l, saida);
                --orcamento;
            }
        }
        saida += "],\"novoInicio\":";
        valor_ou_nulo(objeto ? membro(hunk, "newStart") : std::nullopt);
        saida += '}';
    }
    saida += ']';
}

// Leading space is ignored and only the prefix is compared, so the sentence may end in different
// ways.
bool foi_interrompido(std::string_view texto) { return aparar_inicio(texto).starts_with("[Request interrupted by user"); }

// Decides whether a queued attachment came from the user: meta attachments and system marks are
// refused first, then the origin decides, and the command mode only when there is no origin.
bool e_pedido_do_usuario(const std::optional<Elemento>& anexo) {
    if (!eh_objeto(anexo)) return false;
    if (eh_verdadeiro(membro(anexo, "isMeta"))) return false;
    std::string_view t;
    auto prompt = membro(anexo, "prompt");
    if (auto s = como_texto(prompt)) {
        t = *s;
    } else if (eh_arranjo(prompt)) {
        for (Elemento x : simdjson::dom::array(*prompt)) {
            if (!x.is_object()) continue;
            // The first block with a textual "text" settles it, even if that text is empty; later
            // blocks are not looked at.
            if (auto s2 = como_texto(membro(x, "text"))) {
                t = *s2;
                break;
            }
        }
    }
    if (e_marca_do_sistema(t)) return false;
    auto origem = membro(anexo, "origin");
    // A null origin is the same as none. Any other origin gives the final answer: without the kind
    // "human" it is refused, even if commandMode is "prompt".
    if (origem && !origem->is_null()) {
        if (!origem->is_object()) return false;
        auto tipo = como_texto(membro(*origem, "kind"));
        return tipo && *tipo == "human";
    }
    auto modo = como_texto(membro(anexo, "commandMode"));
    return modo && *modo == "prompt";
}

// Turns one parsed record into zero or more items. A record that is not an object, carries one of
// the three exclusion flags, or has an unknown type adds nothing.
void ler_linha_conversa(Elemento registro, ItensEscritos& itens) {
    simdjson::dom::object o;
    if (registro.get_object().get(o) != simdjson::SUCCESS) return;
    const Campos r = colher_campos(o);
    if (eh_verdadeiro(r.is_sidechain) || eh_verdadeiro(r.is_compact_summary) || eh_verdadeiro(r.is_visible_only)) return;
    const Hora& hora = r.timestamp;
    auto tipo = como_texto(r.type);
    if (!tipo) return;
    if (*tipo == "user")
        linha_do_usuario(r, hora, itens);
    else if (*tipo == "assistant")
        linha_do_assistente(r, hora, itens);
    else if (*tipo == "system")
        linha_do_sistema(r, hora, itens);
    else if (*tipo == "attachment")
        linha_de_anexo(r, hora, itens);
}

}  // namespace uvo::conversas
