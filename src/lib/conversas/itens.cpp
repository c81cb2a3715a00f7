// Os itens de exibição de uma linha de transcript e os blocos de diff dos resultados de edição.
#include <fmt/format.h>

#include "lib/conversas/interno.hpp"

namespace uvo::conversas {

namespace {

constexpr std::size_t kTextoLongo = 24576;
constexpr std::uint64_t kLinhasDeDiff = 400;

// Os membros de um registro que os itens usam, colhidos numa passada só (vale a última
// ocorrência de cada chave).
struct Campos {
    std::optional<Elemento> is_sidechain, is_compact_summary, is_visible_only, timestamp, type, is_meta, message,
        uuid, parent_uuid, tool_use_result, subtype, duration_ms, url, content, attachment;
};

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

Json aviso(std::string texto, const Json& hora) { return Json{{"tipo", "aviso"}, {"texto", std::move(texto)}, {"hora", hora}}; }

Json marcar_uuid_do_pedido(Json item, const Campos& registro) {
    if (auto u = como_texto(registro.uuid)) {
        item["uuid"] = std::string(*u);
        item["pai"] = para_json(registro.parent_uuid);
    }
    return item;
}

std::string cortar_texto(std::string_view s) {
    if (s.size() <= kTextoLongo) return std::string(s);
    return cortar_texto_longo(std::string(s));
}

void linha_do_usuario(const Campos& r, const Json& hora, Json& itens) {
    if (eh_verdadeiro(r.is_meta)) return;
    const auto conteudo = membro(r.message, "content");
    if (auto t = como_texto(conteudo)) {
        if (foi_interrompido(*t)) {
            itens.push_back(aviso("vez interrompida", hora));
            return;
        }
        if (e_marca_do_sistema(*t)) {
            if (auto item = itens_da_mensagem_de_sistema(*t, hora)) itens.push_back(std::move(*item));
            return;
        }
        if (aparar_tudo(*t).empty()) return;
        Json pedido{{"tipo", "pedido"}, {"texto", tirar_conteudo_colado(*t)}, {"imagens", 0}, {"hora", hora}};
        itens.push_back(marcar_uuid_do_pedido(std::move(pedido), r));
        return;
    }
    std::string p;
    std::uint64_t imagens = 0, documentos = 0;
    if (eh_arranjo(conteudo)) {
        for (Elemento bloco : simdjson::dom::array(*conteudo)) {
            auto tipo = como_texto(membro(bloco, "type"));
            if (!tipo) continue;
            if (*tipo == "text") {
                const std::string_view t = como_texto(membro(bloco, "text")).value_or(std::string_view());
                if (foi_interrompido(t)) {
                    itens.push_back(aviso("vez interrompida", hora));
                } else if (e_marca_do_sistema(t)) {
                    if (auto item = itens_da_mensagem_de_sistema(t, hora)) itens.push_back(std::move(*item));
                } else if (!t.starts_with("[Image: source:")) {
                    p += t;
                }
            } else if (*tipo == "image") {
                ++imagens;
            } else if (*tipo == "document") {
                ++documentos;
            } else if (*tipo == "tool_result") {
                Json resultado{{"tipo", "resultado"},
                               {"id", para_json(membro(bloco, "tool_use_id"))},
                               {"texto", cortar_texto_longo(texto_do_resultado(membro(bloco, "content")))}};
                bool erro = false;
                if (auto e = membro(bloco, "is_error"); e && e->is_bool()) erro = bool(*e);
                resultado["erro"] = erro;
                if (auto patch = membro(r.tool_use_result, "structuredPatch"); eh_objeto(r.tool_use_result) && eh_arranjo(patch)) {
                    std::uint64_t orcamento = kLinhasDeDiff;
                    resultado["diff"] = blocos_do_diff(*patch, orcamento);
                }
                itens.push_back(std::move(resultado));
            }
        }
    }
    if (!aparar_tudo(p).empty() || imagens > 0 || documentos > 0) {
        Json pedido{{"tipo", "pedido"}, {"texto", tirar_conteudo_colado(p)}, {"imagens", imagens}, {"hora", hora}};
        if (documentos > 0) pedido["documentos"] = documentos;
        itens.push_back(marcar_uuid_do_pedido(std::move(pedido), r));
    }
}

void linha_do_assistente(const Campos& r, const Json& hora, Json& itens) {
    const auto conteudo = membro(r.message, "content");
    if (!eh_arranjo(conteudo)) return;
    for (Elemento bloco : simdjson::dom::array(*conteudo)) {
        auto tipo = como_texto(membro(bloco, "type"));
        if (!tipo) continue;
        if (*tipo == "text") {
            auto t = como_texto(membro(bloco, "text"));
            if (t && !aparar_tudo(*t).empty()) itens.push_back(Json{{"tipo", "texto"}, {"texto", std::string(*t)}, {"hora", hora}});
        } else if (*tipo == "tool_use") {
            auto entrada = membro(bloco, "input");
            itens.push_back(Json{{"tipo", "ferramenta"},
                                 {"id", para_json(membro(bloco, "id"))},
                                 {"nome", para_json(membro(bloco, "name"))},
                                 {"entrada", entrada ? cortar_textos_da_entrada(*entrada) : Json(nullptr)},
                                 {"hora", hora}});
        } else if (*tipo == "thinking" || *tipo == "redacted_thinking") {
            itens.push_back(Json{{"tipo", "pensamento"}, {"hora", hora}});
        }
    }
}

void linha_do_sistema(const Campos& r, const Json& hora, Json& itens) {
    auto sub = como_texto(r.subtype);
    if (!sub) return;
    if (*sub == "compact_boundary") {
        Json a = aviso("conversa resumida (compact)", hora);
        a["compactou"] = true;
        itens.push_back(std::move(a));
    } else if (*sub == "turn_duration") {
        itens.push_back(Json{{"tipo", "duracao"}, {"ms", para_json(r.duration_ms)}, {"hora", hora}});
    } else if (*sub == "bridge_status") {
        itens.push_back(Json{{"tipo", "remoto"}, {"ligado", true}, {"url", para_json(r.url)}, {"hora", hora}});
    } else if (*sub == "local_command") {
        const std::string_view s = como_texto(r.content).value_or(std::string_view());
        if (s.find("Remote Control disconnected") != std::string_view::npos)
            itens.push_back(Json{{"tipo", "remoto"}, {"ligado", false}, {"hora", hora}});
        if (auto nome = conteudo_da_marca(s, "command-name")) {
            const std::string args = conteudo_da_marca(s, "command-args").value_or("");
            itens.push_back(aviso(std::string(aparar_tudo(*nome + " " + args)), hora));
        }
        for (auto [marca, erro] : {std::pair{std::string_view("local-command-stdout"), false},
                                   std::pair{std::string_view("local-command-stderr"), true}}) {
            auto dentro = conteudo_da_marca(s, marca);
            if (!dentro) continue;
            std::string limpo = saida_sem_ansi(std::move(*dentro));
            if (limpo.empty()) continue;
            itens.push_back(Json{{"tipo", "saida"}, {"texto", std::move(limpo)}, {"erro", erro}, {"hora", hora}});
        }
    }
}

void linha_de_anexo(const Campos& r, const Json& hora, Json& itens) {
    if (!r.attachment) return;
    auto tipo = como_texto(membro(r.attachment, "type"));
    if (!tipo || *tipo != "queued_command") return;
    if (!e_pedido_do_usuario(r.attachment)) return;
    auto [texto, imagens] = texto_do_conteudo(para_json(membro(r.attachment, "prompt")));
    if (texto.empty() && imagens == 0) return;
    itens.push_back(Json{{"tipo", "pedido"}, {"texto", std::move(texto)}, {"imagens", imagens}, {"hora", hora}, {"noMeio", true}});
}

}  // namespace

Json blocos_do_diff(Elemento hunks, std::uint64_t& orcamento) {
    Json blocos = Json::array();
    simdjson::dom::array a;
    if (hunks.get_array().get(a) != simdjson::SUCCESS) return blocos;
    blocos.get_ref<Json::array_t&>().reserve(a.size());
    for (Elemento hunk : a) {
        const bool objeto = hunk.is_object();
        auto linhas = objeto ? membro(hunk, "lines") : std::nullopt;
        Json tomadas = Json::array();
        if (orcamento > 0 && eh_arranjo(linhas)) {
            for (Elemento l : simdjson::dom::array(*linhas)) {
                if (orcamento == 0) break;
                tomadas.push_back(para_json(l));
                --orcamento;
            }
        }
        blocos.push_back(Json{{"inicio", objeto ? para_json(membro(hunk, "oldStart")) : Json(nullptr)},
                              {"novoInicio", objeto ? para_json(membro(hunk, "newStart")) : Json(nullptr)},
                              {"linhas", std::move(tomadas)}});
    }
    return blocos;
}

bool foi_interrompido(std::string_view texto) { return aparar_inicio(texto).starts_with("[Request interrupted by user"); }

Json cortar_textos_da_entrada(Elemento e) {
    using T = simdjson::dom::element_type;
    switch (e.type()) {
        case T::STRING:
            return Json(cortar_texto(std::string_view(e)));
        case T::ARRAY: {
            Json a = Json::array();
            for (Elemento x : simdjson::dom::array(e)) a.push_back(cortar_textos_da_entrada(x));
            return a;
        }
        case T::OBJECT: {
            Json o = Json::object();
            for (auto campo : simdjson::dom::object(e)) o[std::string(campo.key)] = cortar_textos_da_entrada(campo.value);
            return o;
        }
        default:
            return para_json(e);
    }
}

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
            if (auto s2 = como_texto(membro(x, "text"))) {
                t = *s2;
                break;
            }
        }
    }
    if (e_marca_do_sistema(t)) return false;
    auto origem = membro(anexo, "origin");
    if (origem && !origem->is_null()) {
        if (!origem->is_object()) return false;
        auto tipo = como_texto(membro(*origem, "kind"));
        return tipo && *tipo == "human";
    }
    auto modo = como_texto(membro(anexo, "commandMode"));
    return modo && *modo == "prompt";
}

void ler_linha_conversa(Elemento registro, Json& itens) {
    simdjson::dom::object o;
    if (registro.get_object().get(o) != simdjson::SUCCESS) return;
    const Campos r = colher_campos(o);
    if (eh_verdadeiro(r.is_sidechain) || eh_verdadeiro(r.is_compact_summary) || eh_verdadeiro(r.is_visible_only)) return;
    const Json hora = para_json(r.timestamp);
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
