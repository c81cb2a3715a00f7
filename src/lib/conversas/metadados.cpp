// Título, último pedido, pasta e ramo de uma conversa, lidos de no máximo três janelas do
// arquivo: os primeiros 64 KiB, os últimos 256 KiB e, só quando falta algo, os primeiros 256 KiB.
#include "agenda/agenda.hpp"
#include "comum/texto.hpp"
#include "lib/conversas/interno.hpp"

namespace uvo::conversas {

namespace {

constexpr std::uint64_t kPrimeiras = 65536;
constexpr std::uint64_t kJanela = 262144;
constexpr std::string_view kMarcaDaPasta = "\"cwd\":\"";

bool linha_de_titulo(std::string_view linha, std::string_view tipo) {
    constexpr std::string_view kInicio = "{\"type\":\"";
    return linha.size() > kInicio.size() + tipo.size() && linha.starts_with(kInicio) &&
           linha.substr(kInicio.size(), tipo.size()) == tipo && linha[kInicio.size() + tipo.size()] == '"';
}

std::optional<std::string> texto_aparado(const std::optional<Elemento>& v) {
    auto s = como_texto(v);
    if (!s) return std::nullopt;
    std::string_view a = aparar_tudo(*s);
    if (a.empty()) return std::nullopt;
    return std::string(a);
}

// O pedido que a pessoa digitou nessa linha, limpo; nada quando não é um.
std::optional<std::string> pedido_da_linha(Elemento linha) {
    auto tipo = como_texto(membro(linha, "type"));
    if (!tipo || *tipo != "user") return std::nullopt;
    for (auto chave : {"isMeta", "isSidechain", "isCompactSummary", "isVisibleInTranscriptOnly"})
        if (eh_verdadeiro(membro(linha, chave))) return std::nullopt;
    auto conteudo = membro(membro(linha, "message"), "content");
    std::optional<std::string_view> texto = como_texto(conteudo);
    if (!texto && eh_arranjo(conteudo)) {
        for (Elemento bloco : simdjson::dom::array(*conteudo)) {
            auto t = como_texto(membro(bloco, "type"));
            auto s = como_texto(membro(bloco, "text"));
            if (t && *t == "text" && s) {
                texto = s;
                break;
            }
        }
    }
    if (!texto || e_marca_do_sistema(*texto)) return std::nullopt;
    std::string limpo = limpar_texto_do_pedido(*texto);
    if (limpo.empty()) return std::nullopt;
    return limpo;
}

// As janelas são lidas com os bytes como estão e só as linhas analisadas passam pela troca do
// UTF-8 inválido por U+FFFD: o resultado é o mesmo da troca na janela inteira (uma quebra de
// linha nunca entra num caractere inválido, e as marcas procuradas nas linhas são ASCII), sem
// conferir centenas de KiB que nenhuma análise usa.
std::optional<Elemento> ler_linha(LeitorDeLinha& leitor, std::string_view linha) {
    if (utf8_ok(linha)) return leitor.ler(linha);
    return leitor.ler(utf8_com_perdas(linha));
}

struct Varredura {
    MetadadosDaConversa m;
    std::optional<std::string> pasta;  // a pasta achada pelas linhas examinadas
    LeitorDeLinha& leitor;

    std::optional<Elemento> ler(std::string_view linha) { return ler_linha(leitor, linha); }

    void examinar(std::string_view linha) {
        if (!m.titulo_proprio && linha_de_titulo(linha, "custom-title")) {
            if (auto v = ler(linha)) m.titulo_proprio = texto_aparado(membro(*v, "customTitle"));
            return;
        }
        if (!m.titulo_ia && linha_de_titulo(linha, "ai-title")) {
            if (auto v = ler(linha)) m.titulo_ia = texto_aparado(membro(*v, "aiTitle"));
            return;
        }
        if (!m.resumo && linha_de_titulo(linha, "summary")) {
            if (auto v = ler(linha)) m.resumo = texto_aparado(membro(*v, "summary"));
            return;
        }
        if (!m.ultimo_pedido && linha_de_titulo(linha, "last-prompt") &&
            linha.find("\"lastPrompt\"") != std::string_view::npos) {
            if (auto v = ler(linha)) {
                if (auto p = texto_aparado(membro(*v, "lastPrompt"))) {
                    std::string limpo = limpar_texto_do_pedido(*p);
                    if (!limpo.empty()) m.ultimo_pedido = std::move(limpo);
                }
            }
            return;
        }
        if ((!pasta || !m.pedido_encontrado) && linha.find(kMarcaDaPasta) != std::string_view::npos) {
            auto v = ler(linha);
            if (!v) return;
            if (!pasta) {
                pasta = texto_aparado(membro(*v, "cwd"));
                auto ramo = texto_aparado(membro(*v, "gitBranch"));
                m.ramo = ramo && *ramo != "HEAD" ? ramo : std::nullopt;
            }
            if (!m.pedido_encontrado) m.pedido_encontrado = pedido_da_linha(*v);
        }
    }
};

}  // namespace

std::string limpar_texto_do_pedido(std::string_view texto) {
    return tirar_conteudo_colado(agenda::tirar_cabecalho_da_rotina(texto));
}

std::optional<MetadadosDaConversa> ler_metadados_da_conversa(const fs::path& caminho, std::uint64_t L) {
    EspacoDosMetadados espaco;
    return ler_metadados_da_conversa(caminho, L, espaco);
}

std::optional<MetadadosDaConversa> ler_metadados_da_conversa(const fs::path& caminho, std::uint64_t L,
                                                             EspacoDosMetadados& espaco) {
    auto arquivo = plataforma::ArquivoLido::abrir(caminho);
    if (!arquivo) return std::nullopt;
    Varredura v{{}, std::nullopt, espaco.leitor};

    const std::uint64_t de = L > kJanela ? L - kJanela : 0;
    if (!ler_bytes_do_arquivo(*arquivo, de, kJanela, espaco.fim)) return std::nullopt;
    {
        auto linhas = partir_linhas(espaco.fim);
        if (L > kJanela && !linhas.empty()) linhas.erase(linhas.begin());
        for (auto it = linhas.rbegin(); it != linhas.rend(); ++it) v.examinar(*it);
    }

    // O começo: os primeiros 256 KiB quando ainda falta algo, senão só os primeiros 64 KiB, de
    // onde sai a pasta das primeiras linhas (os 64 KiB são o começo dos 256 KiB: uma leitura só).
    const bool falta = (!v.m.titulo_proprio && !v.m.titulo_ia) || !v.m.ultimo_pedido || !v.pasta;
    const bool ler_comeco = L > kJanela && falta;
    if (!ler_bytes_do_arquivo(*arquivo, 0, ler_comeco ? kJanela : kPrimeiras, espaco.comeco)) {
        if (ler_comeco) return std::nullopt;
        espaco.comeco.clear();
    }
    const std::string_view comeco = espaco.comeco;

    // A pasta das primeiras linhas: só a primeira linha que tem a marca é tentada.
    std::optional<std::string> pasta_inicial;
    {
        auto linhas = partir_linhas(comeco.substr(0, kPrimeiras));
        if (L > kPrimeiras && !linhas.empty()) linhas.pop_back();
        for (auto linha : linhas) {
            if (linha.find(kMarcaDaPasta) == std::string_view::npos) continue;
            if (auto e = v.ler(linha))
                if (auto cwd = como_texto(membro(*e, "cwd"))) pasta_inicial = std::string(*cwd);
            break;
        }
    }

    if (ler_comeco) {
        auto linhas = partir_linhas(comeco);
        if (!linhas.empty()) linhas.pop_back();
        for (auto linha : linhas) v.examinar(linha);
    }

    v.m.pasta = pasta_inicial ? pasta_inicial : v.pasta;
    return std::move(v.m);
}

std::optional<std::string> titulo_da_conversa(std::string_view transcript) {
    try {
        auto canonico = conferir_transcript(transcript);
        if (!canonico) return std::nullopt;
        auto dados = plataforma::dados_do_arquivo(*canonico);
        if (!dados) return std::nullopt;
        auto m = ler_metadados_da_conversa(*canonico, dados->tamanho);
        if (!m) return std::nullopt;
        if (m->titulo_proprio) return m->titulo_proprio;
        if (m->titulo_ia) return m->titulo_ia;
        return m->resumo;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace uvo::conversas
