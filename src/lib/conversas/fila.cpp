// A fila de pedidos de uma conversa, refeita das linhas "queue-operation" dos últimos 2 MiB.
#include <list>

#include "comum/escrita_json.hpp"
#include "lib/conversas/interno.hpp"

namespace uvo::conversas {

namespace {

// Rebuilds the requests still waiting by replaying queue operations from the tail of a transcript,
// oldest line first. tarefa_fila_da_conversa appends on "enqueue", drops the front on "dequeue"
// and lets tirar choose the entry on "remove"; what remains is filtered and turned into
// PedidoNaFila. fila_da_conversa answers an empty list when anything throws.
constexpr std::uint64_t kJanelaDaFila = 2ull << 20;

struct EntradaDaFila {
    Json conteudo;
    std::string hora;
};

// O texto do teste de marca do sistema: o conteúdo como veio, ou o primeiro bloco com texto.
std::string_view texto_de_sonda(const Json& conteudo) {
    if (conteudo.is_string()) return conteudo.get_ref<const std::string&>();
    if (conteudo.is_array()) {
        for (const auto& x : conteudo) {
            if (!x.is_object()) continue;
            // Blocks without a string "text" are passed over, so an image placed before the text
            // does not hide it.
            auto t = x.find("text");
            if (t != x.end() && t->is_string()) return t->get_ref<const std::string&>();
        }
    }
    return {};
}

// Takes out at most one entry, the oldest match, trying the strictest test first: equal JSON, then
// equal text, then an entry whose content is null. With no match the queue stays as it is.
void tirar(std::list<EntradaDaFila>& fila, const Json& conteudo) {
    for (auto it = fila.begin(); it != fila.end(); ++it)
        if (json_iguais(it->conteudo, conteudo)) {
            fila.erase(it);
            return;
        }
    const std::string texto = texto_do_conteudo(conteudo).first;
    for (auto it = fila.begin(); it != fila.end(); ++it)
        if (!it->conteudo.is_null() && texto_do_conteudo(it->conteudo).first == texto) {
            fila.erase(it);
            return;
        }
    for (auto it = fila.begin(); it != fila.end(); ++it)
        if (it->conteudo.is_null()) {
            fila.erase(it);
            return;
        }
}

std::vector<PedidoNaFila> tarefa_fila_da_conversa(std::string_view transcript) {
    auto canonico = conferir_transcript(transcript);
    if (!canonico) return {};
    std::optional<std::string> texto;
    std::uint64_t inicio = 0;
    {
        auto arquivo = plataforma::ArquivoLido::abrir(*canonico);
        if (!arquivo) return {};
        if (auto t = arquivo->tamanho(); t && *t >= kJanelaDaFila) inicio = *t - kJanelaDaFila;
        texto = ler_trecho_do_arquivo(*arquivo, inicio, kJanelaDaFila);
    }
    if (!texto) return {};
    auto linhas = partir_linhas(*texto);
    // A window that starts past the beginning usually starts inside a line, so the first piece is
    // dropped.
    if (inicio > 0 && !linhas.empty()) linhas.erase(linhas.begin());

    std::list<EntradaDaFila> fila;
    LeitorDeLinha leitor;
    for (auto linha : linhas) {
        if (linha.find("\"queue-operation\"") == std::string_view::npos) continue;
        auto v = leitor.ler(linha);
        if (!v || !v->is_object()) continue;
        auto tipo = como_texto(membro(*v, "type"));
        // The search above also hits lines that merely quote the marker, so the type itself is
        // checked.
        if (!tipo || *tipo != "queue-operation") continue;
        auto op = como_texto(membro(*v, "operation"));
        if (!op) continue;
        if (*op == "enqueue") {
            fila.push_back({para_json(membro(*v, "content")), std::string(como_texto(membro(*v, "timestamp")).value_or(""))});
        } else if (*op == "dequeue") {
            // The matching "enqueue" may lie before the window, so an empty queue is normal here.
            if (!fila.empty()) fila.pop_front();
        } else if (*op == "remove") {
            tirar(fila, para_json(membro(*v, "content")));
        }
    }

    std::vector<PedidoNaFila> r;
    for (auto& e : fila) {
        // System marks are dropped only now: during the replay they had to hold their place, or a
        // "dequeue" would have removed the wrong entry.
        if (e_marca_do_sistema(texto_de_sonda(e.conteudo))) continue;
        // Null content still counts as a waiting request, shown with empty text and its time.
        if (e.conteudo.is_null()) {
            r.push_back({"", 0, std::move(e.hora)});
            continue;
        }
        auto [t, imagens] = texto_do_conteudo(e.conteudo);
        if (t.empty() && imagens == 0) continue;
        r.push_back({std::move(t), imagens, std::move(e.hora)});
    }
    return r;
}

}  // namespace

std::vector<PedidoNaFila> fila_da_conversa(std::string_view transcript) {
    try {
        return tarefa_fila_da_conversa(transcript);
    } catch (...) {
        return {};
    }
}

// The JSON library finds this by argument lookup; both para_json functions below depend on it for
// their implicit conversions, the vector one element by element.
void to_json(JsonOrdenado& j, const PedidoNaFila& p) { j = {{"texto", p.texto}, {"imagens", p.imagens}, {"hora", p.hora}}; }

JsonOrdenado para_json(const PedidoNaFila& p) { return p; }

JsonOrdenado para_json(const std::vector<PedidoNaFila>& fila) { return fila; }

}  // namespace uvo::conversas
