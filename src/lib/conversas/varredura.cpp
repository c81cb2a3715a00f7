// Arquivos e artefatos de uma conversa: um cache do processo guarda, por transcript, até onde já
// foi lido e o que foi colhido; cada chamada lê só as linhas inteiras novas.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "comum/escrita_json.hpp"
#include "comum/texto.hpp"
#include "lib/conversas/interno.hpp"
#include "plataforma/threads.hpp"

namespace uvo::conversas {

namespace {

// Leituras grandes: com 8 KiB por chamada ao sistema a varredura gastava mais nas chamadas que
// nas linhas. As linhas são analisadas no próprio buffer, que tem a folga do simdjson no fim.
constexpr std::size_t kBuffer = 1 << 20;
// Uma linha maior que isto não é juntada inteira (juntá-la tomaria memória sem fim): ela passa aos
// pedaços pelo RedutorDeLinha, que guarda só o que a colheita lê dela. O resultado de um Read de
// um arquivo grande, ou um Write dele, chega a uma linha assim.
constexpr std::size_t kMaiorLinha = 16u << 20;

// Uma linha que passou de kMaiorLinha: a redução dela e quantos bytes ela tem. Se nem a redução
// couber em kMaiorLinha, a linha é só contada.
class LinhaLonga {
public:
    // Começa com o que já foi juntado da linha (e o solta).
    void comecar(std::string& juntada) {
        *this = LinhaLonga{};
        ativa_ = true;
        acrescentar(juntada.data(), juntada.size());
        std::string().swap(juntada);
    }
    void acrescentar(const char* dados, std::size_t n) {
        bytes_ += n;
        if (desistiu_) return;
        redutor_.passar(std::string_view(dados, n));
        if (redutor_.guardados() <= kMaiorLinha) return;
        desistiu_ = true;
        redutor_ = RedutorDeLinha{};
    }
    bool ativa() const { return ativa_; }
    std::uint64_t bytes() const { return bytes_; }
    // A linha reduzida; nada quando ela não era JSON ou não coube.
    std::optional<std::string> terminar() {
        std::optional<std::string> r;
        if (!desistiu_) r = redutor_.terminar();
        *this = LinhaLonga{};
        return r;
    }

private:
    RedutorDeLinha redutor_;
    std::uint64_t bytes_ = 0;
    bool ativa_ = false;
    bool desistiu_ = false;
};

struct CacheDeVarredura {
    std::mutex trava;
    std::map<std::string, VarreduraDaConversa, std::less<>> entradas;
};

CacheDeVarredura& cache() {
    static CacheDeVarredura* c = new CacheDeVarredura();  // vive até o fim do processo
    return *c;
}

int posto(std::string_view como) {
    if (como == "publicado") return 3;
    if (como == "lido") return 2;
    return 1;
}

bool slug_valido(std::string_view slug) {
    if (slug.empty() || slug.size() > 120) return false;
    return std::all_of(slug.begin(), slug.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool forma_windows(std::string_view p) {
    if (p.find('\\') != std::string_view::npos) return true;
    return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// O teste rápido olha cada linha do transcript atrás de vários textos: com o `find` de
// string_view (memchr do primeiro caractere e comparação a cada aspas) ele custava mais que a
// leitura inteira.
bool contem(std::string_view linha, std::string_view agulha) {
    return ::memmem(linha.data(), linha.size(), agulha.data(), agulha.size()) != nullptr;
}

bool tem_pendente_na_linha(const VarreduraDaConversa& e, std::string_view linha) {
    if (e.arquivos_pendentes.empty() && e.artefatos_pendentes.empty()) return false;
    if (!contem(linha, "tool_result")) return false;
    for (const auto& [id, _] : e.arquivos_pendentes)
        if (contem(linha, id)) return true;
    for (const auto& [id, _] : e.artefatos_pendentes)
        if (contem(linha, id)) return true;
    return false;
}

void chamada_de_ferramenta(VarreduraDaConversa& e, Elemento bloco) {
    auto nome = como_texto(membro(bloco, "name"));
    if (!nome) return;
    std::string como;
    bool arquivo = false;
    if (*nome == "Read") {
        como = "lido";
        arquivo = true;
    } else if (*nome == "Edit" || *nome == "Write" || *nome == "MultiEdit" || *nome == "NotebookEdit") {
        como = "editado";
        arquivo = true;
    } else if (nome->ends_with("__artifact_publish")) {
        como = "publicado";
    } else if (nome->ends_with("__artifact_read")) {
        como = "lido";
    } else {
        return;
    }
    auto entrada = membro(bloco, "input");
    auto id = como_texto(membro(bloco, "id"));
    if (arquivo) {
        std::string_view caminho;
        if (auto fp = como_texto(membro(entrada, "file_path")))
            caminho = *fp;
        else if (auto np = como_texto(membro(entrada, "notebook_path")))
            caminho = *np;
        if (!id || caminho.empty()) return;
        e.arquivos_pendentes.insert_or_assign(std::string(*id), ArquivoPendente{como, std::string(caminho)});
        return;
    }
    if (!id) return;
    e.artefatos_pendentes.insert_or_assign(
        std::string(*id), ArtefatoPendente{std::string(como_texto(membro(entrada, "title")).value_or("")), como,
                                           std::string(como_texto(membro(entrada, "slug")).value_or(""))});
}

void resultado_de_ferramenta(VarreduraDaConversa& e, Elemento bloco, const std::string& hora, LeitorDeLinha& leitor) {
    auto id = como_texto(membro(bloco, "tool_use_id"));
    if (!id) return;
    const bool erro = eh_verdadeiro(membro(bloco, "is_error"));
    if (auto it = e.arquivos_pendentes.find(*id); it != e.arquivos_pendentes.end()) {
        ArquivoPendente p = std::move(it->second);
        e.arquivos_pendentes.erase(it);
        if (!erro) registrar_arquivo(e, p.caminho, p.como, hora);
        return;
    }
    auto it = e.artefatos_pendentes.find(*id);
    if (it == e.artefatos_pendentes.end()) return;
    ArtefatoPendente p = std::move(it->second);
    e.artefatos_pendentes.erase(it);
    if (erro) return;
    auto conteudo = membro(bloco, "content");
    std::string r;
    if (auto s = como_texto(conteudo))
        r = std::string(*s);
    else if (eh_arranjo(conteudo))
        r = juntar_blocos_de_texto(*conteudo);
    auto v = leitor.ler(r);
    std::string slug = p.slug, titulo = p.titulo;
    std::uint64_t versao = 0;
    if (v && v->is_object()) {
        if (auto erro_do_resultado = membro(*v, "error"); erro_do_resultado && !erro_do_resultado->is_null()) return;
        if (auto s = como_texto(membro(*v, "slug"))) slug = std::string(*s);
        if (auto t = como_texto(membro(*v, "title"))) titulo = std::string(*t);
        if (auto ver = membro(*v, "version")) {
            std::int64_t i = 0;
            std::uint64_t u = 0;
            if (ver->type() == simdjson::dom::element_type::UINT64 && ver->get_uint64().get(u) == simdjson::SUCCESS)
                versao = u;
            else if (ver->type() == simdjson::dom::element_type::INT64 && ver->get_int64().get(i) == simdjson::SUCCESS && i >= 0)
                versao = static_cast<std::uint64_t>(i);
        }
    }
    registrar_artefato(e, slug, titulo, versao, p.como, hora);
}

// Os pedaços do arquivo em ordem, a partir de `inicio`, com uma thread que lê o próximo enquanto
// as linhas deste são analisadas: a cópia do cache de páginas era um terço da varredura de um
// transcript grande e agora corre ao lado da análise. Os espaços de kBuffer (mais a folga do
// simdjson) circulam entre os dois lados; com vários, a thread segue adiante mesmo quando a
// análise demora a devolver um (numa máquina ocupada cada troca pode esperar a vez da outra
// thread). Sem a thread (ela não pôde ser criada), lê na hora.
class LeituraAdiantada {
public:
    LeituraAdiantada(const plataforma::ArquivoLido& arquivo, std::uint64_t inicio, bool adiantar)
        : arquivo_(arquivo), pos_(inicio) {
        espacos_[0].dados.reset(new char[kBuffer + kFolga]);
        if (!adiantar) return;
        for (std::size_t i = 1; i < kEspacos; ++i) espacos_[i].dados.reset(new char[kBuffer + kFolga]);
        auto t = plataforma::ThreadComDono::iniciar("varredura", 0, [this] { ler_adiante(); });
        if (t) thread_ = std::move(*t);
    }
    ~LeituraAdiantada() {
        {
            std::lock_guard g(trava_);
            parar_ = true;
        }
        sinal_.notify_all();
        thread_.juntar();
    }
    LeituraAdiantada(const LeituraAdiantada&) = delete;
    LeituraAdiantada& operator=(const LeituraAdiantada&) = delete;

    // O próximo pedaço (vale até a chamada seguinte); tamanho 0 no fim do arquivo ou num erro.
    std::pair<char*, std::size_t> proximo() {
        if (!thread_.ativa()) {
            auto r = arquivo_.ler_em(pos_, espacos_[0].dados.get(), kBuffer);
            const std::size_t n = r ? *r : 0;
            pos_ += n;
            return {espacos_[0].dados.get(), n};
        }
        std::unique_lock g(trava_);
        if (em_uso_) {
            // O pedaço anterior já foi analisado: o espaço dele volta para a thread.
            espacos_[(vez_ - 1) % kEspacos].cheio = false;
            sinal_.notify_all();
        }
        Espaco& e = espacos_[vez_ % kEspacos];
        sinal_.wait(g, [&] { return e.cheio; });
        ++vez_;
        em_uso_ = true;
        return {e.dados.get(), e.tamanho};
    }

private:
    struct Espaco {
        std::unique_ptr<char[]> dados;
        std::size_t tamanho = 0;
        bool cheio = false;
    };

    void ler_adiante() {
        for (std::size_t k = 0;; ++k) {
            Espaco& e = espacos_[k % kEspacos];
            {
                std::unique_lock g(trava_);
                sinal_.wait(g, [&] { return parar_ || !e.cheio; });
                if (parar_) return;
            }
            auto r = arquivo_.ler_em(pos_, e.dados.get(), kBuffer);
            const std::size_t n = r ? *r : 0;
            pos_ += n;
            {
                std::lock_guard g(trava_);
                e.tamanho = n;
                e.cheio = true;
            }
            sinal_.notify_all();
            if (n == 0) return;
        }
    }

    const plataforma::ArquivoLido& arquivo_;
    std::uint64_t pos_;  // só da thread, quando há thread
    static constexpr std::size_t kEspacos = 4;
    Espaco espacos_[kEspacos];
    std::mutex trava_;
    std::condition_variable sinal_;
    bool parar_ = false;
    std::uint64_t vez_ = 0;  // quantos pedaços já foram entregues
    bool em_uso_ = false;
    plataforma::ThreadComDono thread_;
};

template <class T>
std::vector<T> varrer(const fs::path& canonico, std::vector<T> VarreduraDaConversa::*lista) {
    auto& c = cache();
    std::lock_guard trava(c.trava);
    auto arquivo = plataforma::ArquivoLido::abrir(canonico);
    if (!arquivo) return {};
    const std::uint64_t tamanho = arquivo->tamanho().value_or(0);
    VarreduraDaConversa& e = c.entradas[canonico.native()];
    if (tamanho < e.posicao) e = VarreduraDaConversa{};
    LeitoresDaVarredura leitores;
    // A thread só vale para mais de um pedaço; as chamadas de costume leem umas poucas linhas novas.
    LeituraAdiantada leitura(*arquivo, e.posicao, tamanho > e.posicao + kBuffer);
    // Uma linha que atravessa o fim do buffer é juntada aqui; a última, sem "\n", não é consumida.
    std::string partida;
    // Passada de `kMaiorLinha`, da linha só se guarda o que a colheita lê.
    LinhaLonga longa;
    // Linhas fora do UTF-8 ficam de fora sem conferência à parte: só as que passam no teste
    // rápido são analisadas, e o simdjson recusa a linha inteira quando ela não é UTF-8.
    auto colher = [&](std::string_view linha, bool com_folga) {
        e.posicao += linha.size();
        colher_arquivos_e_artefatos(e, aparar_fim(linha), leitores, com_folga);
    };
    for (;;) {
        const auto [dados, n] = leitura.proximo();
        if (n == 0) break;
        char* const inicio = dados;
        std::size_t i = 0;
        while (i < n) {
            const char* q = static_cast<const char*>(std::memchr(inicio + i, '\n', n - i));
            if (!q) {
                if (!longa.ativa() && partida.size() + (n - i) > kMaiorLinha) longa.comecar(partida);
                if (longa.ativa()) longa.acrescentar(inicio + i, n - i);
                else partida.append(inicio + i, n - i);
                break;
            }
            const std::size_t ate = static_cast<std::size_t>(q - inicio) + 1;
            if (longa.ativa()) {
                longa.acrescentar(inicio + i, ate - i);
                e.posicao += longa.bytes();
                if (auto reduzida = longa.terminar()) colher_arquivos_e_artefatos(e, *reduzida, leitores, false);
            } else if (partida.empty()) {
                colher(std::string_view(inicio + i, ate - i), true);
            } else {
                partida.append(inicio + i, ate - i);
                colher(partida, false);
                partida.clear();
            }
            i = ate;
        }
    }
    return e.*lista;
}

template <class T>
std::vector<T> ordenar_por_hora(std::vector<T> v) {
    std::stable_sort(v.begin(), v.end(), [](const T& a, const T& b) { return hora_mais_nova(a.hora, b.hora); });
    return v;
}

}  // namespace

bool hora_mais_nova(std::string_view a, std::string_view b) { return a > b; }

std::string chave_do_caminho(std::string_view caminho) {
    // Caminhos deste sistema diferenciam maiúsculas: só a forma Windows junta caixa e barras.
    if (!forma_windows(caminho)) return std::string(caminho);
    std::string s(caminho);
    std::replace(s.begin(), s.end(), '/', '\\');
    return minusculas(s);
}

void registrar_arquivo(VarreduraDaConversa& e, const std::string& caminho, const std::string& como, const std::string& hora) {
    const std::string chave = chave_do_caminho(caminho);
    for (auto& a : e.arquivos_colhidos) {
        if (chave_do_caminho(a.caminho) != chave) continue;
        if (como == "editado") a.como = "editado";
        if (hora_mais_nova(hora, a.hora)) a.hora = hora;
        return;
    }
    e.arquivos_colhidos.push_back({caminho, como, hora});
}

void registrar_artefato(VarreduraDaConversa& e, const std::string& slug, const std::string& titulo, std::uint64_t versao,
                        const std::string& como, const std::string& hora) {
    if (!slug_valido(slug)) return;
    for (auto& a : e.artefatos_colhidos) {
        if (a.slug != slug) continue;
        if (posto(como) > posto(a.como)) a.como = como;
        if (!titulo.empty()) a.titulo = titulo;
        a.versao = std::max(a.versao, versao);
        if (hora_mais_nova(hora, a.hora)) a.hora = hora;
        return;
    }
    e.artefatos_colhidos.push_back({slug, titulo, versao, como, hora});
}

void achar_links_de_artefato(VarreduraDaConversa& e, std::string_view texto, const std::string& hora) {
    std::size_t i = 0;
    while ((i = texto.find(kEnderecoDosArtefatos, i)) != std::string_view::npos) {
        i += kEnderecoDosArtefatos.size();
        std::size_t f = i;
        while (f < texto.size() && ((texto[f] >= 'a' && texto[f] <= 'z') || (texto[f] >= '0' && texto[f] <= '9') || texto[f] == '-')) ++f;
        registrar_artefato(e, std::string(texto.substr(i, f - i)), "", 0, "citado", hora);
        i = f;
    }
}

void colher_arquivos_e_artefatos(VarreduraDaConversa& e, std::string_view linha, LeitoresDaVarredura& leitores,
                                 bool com_folga) {
    if (linha.starts_with("{\"type\":\"api-request")) return;
    // O resultado pendente primeiro: nas linhas de resultado (as maiores) o "tool_result" e o id
    // vêm logo no começo, e as outras buscas passariam pela linha inteira à toa.
    const bool candidata = tem_pendente_na_linha(e, linha) || contem(linha, "\"file_path\"") ||
                           contem(linha, "\"notebook_path\"") || contem(linha, "artifact");
    if (!candidata) return;
    auto v = com_folga ? leitores.linha.ler_com_folga(linha.data(), linha.size()) : leitores.linha.ler(linha);
    if (!v || !v->is_object()) return;
    const std::string hora(como_texto(membro(*v, "timestamp")).value_or(""));
    const auto mensagem = membro(*v, "message");
    const auto k = eh_objeto(mensagem) ? membro(mensagem, "content") : std::nullopt;
    auto tipo = como_texto(membro(*v, "type"));
    if (!tipo) return;
    if (*tipo == "assistant") {
        if (!eh_arranjo(k)) return;
        for (Elemento bloco : simdjson::dom::array(*k)) {
            auto t = como_texto(membro(bloco, "type"));
            if (!t) continue;
            if (*t == "text")
                achar_links_de_artefato(e, como_texto(membro(bloco, "text")).value_or(""), hora);
            else if (*t == "tool_use")
                chamada_de_ferramenta(e, bloco);
        }
    } else if (*tipo == "user") {
        if (auto s = como_texto(k)) {
            achar_links_de_artefato(e, *s, hora);
            return;
        }
        if (!eh_arranjo(k)) return;
        for (Elemento bloco : simdjson::dom::array(*k)) {
            auto t = como_texto(membro(bloco, "type"));
            if (!t) continue;
            if (*t == "text")
                achar_links_de_artefato(e, como_texto(membro(bloco, "text")).value_or(""), hora);
            else if (*t == "tool_result")
                resultado_de_ferramenta(e, bloco, hora, leitores.resultado);
        }
    }
}

std::vector<ArtefatoDaConversa> listar_artefatos_da_conversa(const fs::path& canonico) {
    return ordenar_por_hora(varrer(canonico, &VarreduraDaConversa::artefatos_colhidos));
}

std::vector<ArquivoDaConversa> listar_arquivos_da_conversa(const fs::path& canonico) {
    return ordenar_por_hora(varrer(canonico, &VarreduraDaConversa::arquivos_colhidos));
}

void esquecer_varreduras() {
    auto& c = cache();
    std::lock_guard trava(c.trava);
    c.entradas.clear();
}

std::vector<ArquivoDaConversa> arquivos_da_conversa(std::string_view transcript) {
    try {
        auto canonico = conferir_transcript(transcript);
        if (!canonico) return {};
        return listar_arquivos_da_conversa(*canonico);
    } catch (...) {
        return {};
    }
}

std::vector<ArtefatoDaConversa> artefatos_da_conversa(std::string_view transcript) {
    try {
        auto canonico = conferir_transcript(transcript);
        if (!canonico) return {};
        return listar_artefatos_da_conversa(*canonico);
    } catch (...) {
        return {};
    }
}

void to_json(JsonOrdenado& j, const ArquivoDaConversa& a) { j = {{"caminho", a.caminho}, {"como", a.como}, {"hora", a.hora}}; }

void to_json(JsonOrdenado& j, const ArtefatoDaConversa& a) {
    j = {{"slug", a.slug}, {"titulo", a.titulo}, {"versao", a.versao}, {"como", a.como}, {"hora", a.hora}};
}

JsonOrdenado para_json(const ArquivoDaConversa& a) { return a; }

JsonOrdenado para_json(const ArtefatoDaConversa& a) { return a; }

JsonOrdenado para_json(const std::vector<ArquivoDaConversa>& lista) { return lista; }

JsonOrdenado para_json(const std::vector<ArtefatoDaConversa>& lista) { return lista; }

}  // namespace uvo::conversas
