// Confiança em pastas: a lista do programa (confiaveis.json) e os registros do próprio Claude Code.
#include <fmt/format.h>

#include <mutex>

#include "comum/arquivo.hpp"
#include "comum/estado_lido.hpp"
#include "comum/erro.hpp"
#include "comum/formas_de_caminho.hpp"
#include "comum/pastas.hpp"
#include "comum/registro.hpp"
#include "comum/tempo.hpp"
#include "comum/texto.hpp"
#include "lib/contas/contas.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/trava_de_arquivo.hpp"

namespace uvo::contas {

namespace fs = std::filesystem;

namespace {

// Forma Windows (unidade "X:" ou "\\" no começo): segue as regras de lá e a caixa não conta.
// Caminhos POSIX (todo caminho que começa com '/') comparam com a caixa como está, porque aqui
// /p/Proj e /p/proj são pastas diferentes.
bool forma_windows(std::string_view s) {
    // Tested first so that "//x" stays POSIX. A relative path with no drive also counts as POSIX.
    if (s.starts_with('/')) return false;
    if (s.size() >= 2 && s[1] == ':' && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return true;
    return s.starts_with("\\\\");
}

// This helper and the next two pick the rules from the form of each path, so one list may mix
// Windows and POSIX paths.
std::string com_barras(std::string_view s) {
    return forma_windows(s) ? caminho_com_barras_windows(s) : caminho_com_barras(s);
}
std::string normalizada(std::string_view s) {
    return forma_windows(s) ? normalizar_caminho_windows(s) : normalizar_caminho(s);
}
// Rewrites the case of the drive letter, for comparing with keys that keep their case.
std::string com_caixa_da_unidade(std::string_view s, bool maiuscula) {
    return forma_windows(s) ? caixa_da_unidade_windows(s, maiuscula) : caixa_da_unidade(s, maiuscula);
}

// O caminho e seus prefixos que terminam logo antes de uma '/', nunca com menos de 3 bytes.
template <typename Contem>
bool caminhada(std::string q, Contem&& contem) {
    // "/p/proj/src" tries itself and then "/p/proj"; the next '/' is at index 2, so "/p" is never
    // tried. In the same way "C:/a/b" stops at "C:/a". Cutting only at '/' keeps "/p/proj" from
    // covering "/p/project". The full path is tried even when it is short.
    for (;;) {
        if (contem(q)) return true;
        auto i = q.rfind('/');
        if (i == std::string::npos || i < 3) return false;
        q.resize(i);
    }
}

// Absent, empty and "principal" must share one key, or the same account would have separate lists.
std::string chave_da_conta(const std::optional<std::string>& conta) {
    return conta && !conta->empty() ? *conta : std::string("principal");
}

// Three outcomes: a missing file leaves both fields empty, a good one fills mapa, and a bad one
// leaves mapa empty and fills ilegivel. Writers must look at ilegivel before using the empty map.
struct Leitura {
    MapaConfiaveis mapa;
    // Preenchido quando o arquivo existe mas não se lê: o motivo.
    std::optional<std::string> ilegivel;
};

// All or nothing: one entry of the wrong type rejects the whole text. A partial map would be
// written back later and lose the entries that were skipped.
std::expected<MapaConfiaveis, std::string> interpretar(std::string_view texto) {
    auto v = ler_json(texto);
    if (!v) return std::unexpected(v.error());
    if (!v->is_object()) return std::unexpected(erro_tipo(*v, "a map"));
    MapaConfiaveis mapa;
    for (auto& [conta, lista] : v->items()) {
        if (!lista.is_array()) return std::unexpected(erro_tipo(lista, "a sequence"));
        std::vector<std::string> pastas;
        for (auto& p : lista) {
            if (!p.is_string()) return std::unexpected(erro_tipo(p, "a string"));
            pastas.push_back(p.get<std::string>());
        }
        mapa.emplace(conta, std::move(pastas));
    }
    return mapa;
}

Leitura ler_com_estado(const fs::path& caminho) {
    Leitura l;
    auto texto = ler_estado(caminho, kTetoDosConfiaveis);
    if (!texto) {
        // A missing file is the normal first use, not a failure.
        if (!texto.error().nao_existe) l.ilegivel = texto.error().texto;
        return l;
    }
    auto mapa = interpretar(*texto);
    if (!mapa) l.ilegivel = mapa.error();
    else l.mapa = std::move(*mapa);
    return l;
}

// Guarda o arquivo que não se lê ao lado (confiaveis.ilegivel) antes de ser regravado, para que
// nenhuma pasta confirmada suma sem rastro. Uma cópia anterior não é apagada.
std::expected<void, std::string> guardar_ilegivel(const fs::path& caminho, const std::string& motivo) {
    fs::path copia = caminho;
    copia.replace_extension("ilegivel");
    // The messages below use the path returned here, not the one requested. On failure the caller
    // gives up before writing, so the unreadable file is not replaced.
    auto lado = por_de_lado(caminho, copia);
    if (!lado) return std::unexpected(fmt::format("{} não se lê ({}) e não deu para guardar uma cópia: {}",
                                                  caminho_como_texto(caminho), motivo, lado.error()));
    (void)escrever_registro(fmt::format("confiança: {} não se lê ({}); cópia em {}", caminho_como_texto(caminho), motivo,
                                        caminho_como_texto(*lado)));
    avisar_estado({caminho_como_texto(caminho), motivo, caminho_como_texto(*lado)});
    return {};
}

// One mutex for the whole process, created on first use. It orders the threads here; the file lock
// in confiar_na_pasta orders the processes.
std::mutex& trava_da_confianca() {
    static std::mutex m;
    return m;
}

}  // namespace

// The lock, the temporary file and the unreadable copy all take their names from this path by
// changing the extension.
std::expected<fs::path, std::string> caminho_confiaveis() {
    fs::path dados = pasta_de_dados();
    if (dados.empty()) return std::unexpected(std::string("não deu para achar a pasta de dados do programa"));
    return dados / "confiaveis.json";
}

MapaConfiaveis ler_confiaveis() {
    auto caminho = caminho_confiaveis();
    // Without a data folder the answer is an empty map, the same as for an unreadable file: in
    // doubt, no folder is trusted.
    if (!caminho) return {};
    Leitura l = ler_com_estado(*caminho);
    // Só quem grava (confiar_na_pasta) põe o arquivo de lado; aqui ele fica como está.
    if (l.ilegivel) avisar_estado({caminho_como_texto(*caminho), *l.ilegivel, ""});
    return std::move(l.mapa);
}

std::string escrever_confiaveis(const MapaConfiaveis& mapa) {
    Json v = Json::object();
    for (const auto& [conta, pastas] : mapa) v[conta] = pastas;
    return escrever_bonito(v);
}

bool pasta_coberta(const std::vector<std::string>& lista, std::string_view pasta) {
    // The form of the requested folder decides the case rule for the whole list. Asking for
    // "C:/proj/Src" with "c:/Proj" listed compares "c:/proj/src" and then "c:/proj", which
    // matches.
    const bool sem_caixa = forma_windows(pasta);
    std::string q = com_barras(pasta);
    if (sem_caixa) q = minusculas(q);
    std::set<std::string> chaves;
    for (const auto& item : lista) {
        std::string c = com_barras(item);
        chaves.insert(sem_caixa ? minusculas(c) : c);
    }
    return caminhada(std::move(q), [&](const std::string& s) { return chaves.contains(s); });
}

bool confiada_na_lista(const std::optional<std::string>& conta, std::string_view pasta) {
    auto mapa = ler_confiaveis();
    // Trust belongs to one account: a folder confirmed in another account does not count here.
    auto it = mapa.find(chave_da_conta(conta));
    if (it == mapa.end()) return false;
    return pasta_coberta(it->second, pasta);
}

std::set<std::string> projetos_confiados_no_claude(const std::optional<std::string>& conta) {
    std::set<std::string> conjunto;
    const Json v = ler_estado_do_claude(chave_da_conta(conta));
    // A missing or unreadable state file arrives as null and gives an empty set, so it grants no
    // trust.
    if (!v.is_object()) return conjunto;
    auto projetos = v.find("projects");
    if (projetos == v.end() || !projetos->is_object()) return conjunto;
    for (auto& [chave, valor] : projetos->items()) {
        // An odd entry is skipped alone, unlike in interpretar, since this content is only read
        // and never written back.
        if (!valor.is_object()) continue;
        auto aceito = valor.find("hasTrustDialogAccepted");
        // Só o booleano true: "true" em texto, 1 e afins não são confiança.
        if (aceito != valor.end() && aceito->is_boolean() && aceito->get<bool>()) conjunto.insert(com_barras(chave));
    }
    return conjunto;
}

// Compares with the case as it stands, even for Windows forms. The caller must try both cases of
// the drive letter.
bool caminho_no_conjunto(const std::set<std::string>& conjunto, std::string_view pasta) {
    return caminhada(com_barras(pasta), [&](const std::string& s) { return conjunto.contains(s); });
}

std::expected<void, std::string> conferir_pasta(const std::string& pasta, bool arquivo_como_ausente) {
    auto r = plataforma::conferir_pasta_de_trabalho(fs::path(pasta));
    if (r) return {};
    switch (r.error().motivo) {
        case plataforma::PastaImpedida::sem_acesso:
            return std::unexpected(fmt::format("não dá para entrar na pasta {}: {}", pasta, texto_do_erro(r.error().erro)));
        case plataforma::PastaImpedida::nao_e_pasta:
            // Leaving the switch here reaches the same "não existe" message used for a missing
            // folder.
            if (!arquivo_como_ausente) return std::unexpected(fmt::format("não é uma pasta: {}", pasta));
            break;
        case plataforma::PastaImpedida::nao_existe:
            break;
    }
    return std::unexpected(fmt::format("a pasta não existe: {}", pasta));
}

std::expected<void, std::string> pode_abrir_na_pasta(const std::optional<std::string>& conta, std::string_view cwd) {
    if (auto r = conferir_conta(conta); !r) return r;
    // Passing false makes a plain file report its own reason instead of looking absent.
    return conferir_pasta(normalizada(cwd), false);
}

bool confianca_da_pasta(const std::optional<std::string>& conta, std::string_view cwd) {
    if (!conferir_conta(conta)) return false;
    const std::string pasta = normalizada(cwd);
    // Read once and used for both comparisons below, so the state file is not loaded twice.
    const auto conjunto = projetos_confiados_no_claude(conta);
    // The keys keep their case, so "c:/proj" and "C:/proj" are different entries and both are
    // tried. The program's own list needs one lookup only, because it ignores case for Windows
    // forms.
    if (caminho_no_conjunto(conjunto, com_caixa_da_unidade(pasta, false))) return true;
    if (caminho_no_conjunto(conjunto, com_caixa_da_unidade(pasta, true))) return true;
    return confiada_na_lista(conta, pasta);
}

// Adds the folder by a read, change and write done entirely under two locks. The account and the
// folder are checked before either lock is taken, so a refused request makes nobody wait.
std::expected<void, std::string> confiar_na_pasta(const std::optional<std::string>& conta, std::string_view cwd,
                                                  std::chrono::milliseconds espera_da_trava) {
    if (auto r = conferir_conta(conta); !r) return r;
    const std::string pasta = normalizada(cwd);
    // Uma pasta em que o claude não entraria não fica marcada.
    if (auto r = conferir_pasta(pasta, true); !r) return r;

    std::error_code ec;
    // Taken before the file lock, so only one thread of this process competes for the file at a
    // time. Time spent waiting here is not counted in espera_da_trava.
    std::lock_guard trava(trava_da_confianca());
    auto caminho = caminho_confiaveis();
    if (!caminho) return std::unexpected(caminho.error());
    // The lock file and the temporary file live in this folder, so it must exist first. An
    // existing folder is not an error, which is why ec is tested and not the return value.
    fs::create_directories(caminho->parent_path(), ec);
    if (ec) return std::unexpected(texto_do_erro(ec.value()));

    // Outra janela do programa pode estar no mesmo ler-mudar-gravar: a trava do arquivo a espera.
    fs::path arquivo_da_trava = *caminho;
    // The lock is a separate file, confiaveis.trava, because the list itself may be set aside or
    // rewritten while the lock is held.
    arquivo_da_trava.replace_extension("trava");
    // An error means the lock could not be attempted properly; an empty value means another window
    // still held it after the wait. The variable must stay alive until the function returns, so
    // that the write is covered too.
    auto entre_processos = plataforma::trancar_arquivo(arquivo_da_trava, espera_da_trava);
    if (!entre_processos) return std::unexpected(entre_processos.error());
    if (!*entre_processos)
        return std::unexpected(std::string("outra janela do UVO está gravando as pastas confiáveis; tente de novo"));

    // The read must come after both locks: a list read earlier could miss a folder another window
    // has just added, and the write would erase it.
    Leitura l = ler_com_estado(*caminho);
    // An unreadable file gave an empty map, so the write below would leave only the new folder.
    // The old content is therefore kept aside first.
    if (l.ilegivel) {
        if (auto r = guardar_ilegivel(*caminho, *l.ilegivel); !r) return r;
    }
    // Creates an empty list for an account that has none yet.
    auto& lista = l.mapa[chave_da_conta(conta)];
    // A folder already covered by itself or by an ancestor is not repeated; the file is still
    // written again.
    if (!pasta_coberta(lista, pasta)) lista.push_back(com_barras(pasta));

    // The name is fixed, confiaveis.json.tmp, so the locks also keep two writers from sharing it.
    fs::path tmp = *caminho;
    tmp.replace_extension("json.tmp");
    if (auto r = gravar_atomico(*caminho, escrever_confiaveis(l.mapa), tmp); !r) return std::unexpected(r.error());
    return {};
}

}  // namespace uvo::contas
