/*
 * Loads and saves the JSON list of sessions to reopen, and finds which of them still have a
 * conversation file on disk. Loading goes from caminho_do_retomar through ler_estado, ler_retomada
 * and ler_sessao_retomar. The first error in a required or typed field rejects the whole list; the
 * file is then put aside and the caller gets an empty list. Saving returns its errors instead, and
 * clears an unreadable old file out of the way before writing. The last list handed over lives in
 * UltimasSessoes, under its own lock, and no function here copies it to or from the file.
 */
#include "lib/abas/abas.hpp"

#include <system_error>

#include <fmt/format.h>

#include <set>

#include "comum/arquivo.hpp"
#include "comum/escrita_json.hpp"
#include "comum/estado_lido.hpp"
#include "comum/pastas.hpp"
#include "comum/registro.hpp"
#include "comum/tempo.hpp"
#include "comum/texto.hpp"
#include "lib/abas/comando.hpp"
#include "lib/contas/contas.hpp"

namespace uvo::abas {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view nome_da_sessao = "struct SessaoRetomar";

// Fails at two points, the field being absent or its value not being text, and passes on the
// reader's own message for either.
std::expected<std::string, std::string> texto_obrigatorio(const Registro& r, std::string_view nome) {
    auto v = r.obrigatorio(nome);
    if (!v) return std::unexpected(v.error());
    return ler_texto(v->get());
}

// A key missing from an object gives an empty optional, while a value of the wrong type is an
// error in both shapes.
std::expected<std::optional<std::string>, std::string> texto_opcional(const Registro& r, std::string_view nome) {
    // No arranjo, effort e modo ocupam lugar fixo: faltar um deles é arranjo curto demais.
    if (r.eh_arranjo()) {
        auto v = r.obrigatorio(nome);
        if (!v) return std::unexpected(v.error());
        return ler_texto_opcional(v->get());
    }
    const Json* p = r.campo(nome);
    if (!p) return std::optional<std::string>();
    return ler_texto_opcional(*p);
}

// One bad item fails the whole list, so a caller never gets part of it. An empty array gives an
// empty list.
std::expected<std::vector<SessaoRetomar>, std::string> ler_lista(const Json& v) {
    if (!v.is_array()) return std::unexpected(erro_tipo(v, "a sequence"));
    std::vector<SessaoRetomar> lista;
    lista.reserve(v.size());
    for (const auto& item : v) {
        auto s = ler_sessao_retomar(item);
        if (!s) return std::unexpected(s.error());
        lista.push_back(std::move(*s));
    }
    return lista;
}


// Nome de conta que não é um nome de pasta simples não tem pasta de conta.
bool conta_com_nome_de_pasta(std::string_view conta) {
    // Refuses names that would lead to another folder once joined to a path, such as ".." or
    // "a/b", and names with a NUL, which would end the path early in a system call. An empty name
    // passes, so both callers turn it into "principal" first.
    return conta != "." && conta != ".." && conta.find('/') == std::string_view::npos &&
           conta.find('\0') == std::string_view::npos;
}

}  // namespace

// The order of the names given to Registro::de is also the order of places in the array form, so
// moving one changes the meaning of arrays already written. For example ["a","/p","s","x","y"]
// gives conta "a", pasta "/p", sessao "s", effort "x" and modo "y", with remoto left false and
// modelo empty.
std::expected<SessaoRetomar, std::string> ler_sessao_retomar(const Json& v) {
    auto r = Registro::de(v, nome_da_sessao, {"conta", "pasta", "sessao", "effort", "modo", "remoto", "modelo"});
    if (!r) return std::unexpected(r.error());
    SessaoRetomar s;
    auto conta = texto_obrigatorio(*r, "conta");
    if (!conta) return std::unexpected(conta.error());
    s.conta = std::move(*conta);
    auto pasta = texto_obrigatorio(*r, "pasta");
    if (!pasta) return std::unexpected(pasta.error());
    s.pasta = std::move(*pasta);
    auto sessao = texto_obrigatorio(*r, "sessao");
    if (!sessao) return std::unexpected(sessao.error());
    s.sessao = std::move(*sessao);
    auto effort = texto_opcional(*r, "effort");
    if (!effort) return std::unexpected(effort.error());
    s.effort = std::move(*effort);
    auto modo = texto_opcional(*r, "modo");
    if (!modo) return std::unexpected(modo.error());
    s.modo = std::move(*modo);
    // From here on a field may be missing in either shape and keeps its default. A value of the
    // wrong type in remoto or modelo still fails the session, unlike the keys read further down.
    if (const Json* p = r->campo("remoto")) {
        auto b = ler_bool(*p);
        if (!b) return std::unexpected(b.error());
        s.remoto = *b;
    }
    if (const Json* p = r->campo("modelo")) {
        auto m = ler_texto_opcional(*p);
        if (!m) return std::unexpected(m.error());
        s.modelo = std::move(*m);
    }
    // Chaves que o programa acrescentou: de outro tipo, valem como uma chave desconhecida (ignoradas),
    // para uma delas não tornar a lista inteira ilegível.
    for (auto [chave, campo] : {std::pair{"nome", &SessaoRetomar::nome}, std::pair{"titulo", &SessaoRetomar::titulo}}) {
        const Json* p = r->campo(chave);
        if (!p || !p->is_string()) continue;
        // An empty text counts as absent, so the field stays unset and to_json leaves its key out.
        // The field is a pointer to member, which lets one loop body fill both nome and titulo.
        if (std::string n = p->get<std::string>(); !n.empty()) s.*campo = std::move(n);
    }
    if (const Json* p = r->campo("mostrada"); p && p->is_boolean()) s.mostrada = p->get<bool>();
    return s;
}

// Both keys are required, and the first failure ends the reading. Its message becomes the reason
// that sessoes_a_reabrir logs and shows when it puts the file aside.
std::expected<Retomada, std::string> ler_retomada(std::string_view texto) {
    auto v = ler_json(texto);
    if (!v) return std::unexpected(v.error());
    auto r = Registro::de(*v, "struct Retomada", {"gravadaEmMs", "sessoes"});
    if (!r) return std::unexpected(r.error());
    Retomada ret;
    auto quando = r->obrigatorio("gravadaEmMs");
    if (!quando) return std::unexpected(quando.error());
    auto ms = ler_u64(quando->get());
    if (!ms) return std::unexpected(ms.error());
    ret.gravadaEmMs = *ms;
    auto sessoes = r->obrigatorio("sessoes");
    if (!sessoes) return std::unexpected(sessoes.error());
    auto lista = ler_lista(sessoes->get());
    if (!lista) return std::unexpected(lista.error());
    ret.sessoes = std::move(*lista);
    return ret;
}

// The JSON library finds this function by argument-dependent lookup, and that is what lets the
// para_json functions and texto_da_retomada convert a session, or a vector of them, by plain
// assignment. The first seven keys are written whatever their values, in the same order that
// ler_sessao_retomar uses.
void to_json(JsonOrdenado& j, const SessaoRetomar& s) {
    j = {{"conta", s.conta},   {"pasta", s.pasta},   {"sessao", s.sessao}, {"effort", s.effort},
         {"modo", s.modo},     {"remoto", s.remoto}, {"modelo", s.modelo}};
    // The extra keys appear only when they carry something, so a session without them is written
    // with just the seven keys above. A false mostrada is left out as well.
    if (s.nome) j["nome"] = *s.nome;
    if (s.titulo) j["titulo"] = *s.titulo;
    if (s.mostrada) j["mostrada"] = true;
}

JsonOrdenado para_json(const SessaoRetomar& s) { return s; }

JsonOrdenado para_json(const std::vector<SessaoRetomar>& sessoes) { return sessoes; }

std::string texto_da_retomada(const Retomada& r) {
    return escrever_bonito(JsonOrdenado{{"gravadaEmMs", r.gravadaEmMs}, {"sessoes", r.sessoes}});
}

std::expected<fs::path, std::string> caminho_do_retomar() {
    if (auto v = texto_do_ambiente("UVO_P3_RETOMAR"); v && !v->empty()) return fs::path(*v);
    fs::path dados = pasta_de_dados();
    // Without this check, joining an empty folder to the file name would give a relative path, and
    // the list would land in whatever the working directory is.
    if (dados.empty()) return std::unexpected(std::string("não deu para achar a pasta de dados do programa"));
    return dados / "retomar.json";
}

// Only the last extension is replaced, so "lista.dat" gives "lista.json.tmp". The result stays in
// the folder of the target, which keeps the final rename within one file system.
fs::path temporario_do_retomar(const fs::path& caminho) {
    fs::path t = caminho;
    t.replace_extension("json.tmp");
    return t;
}

// Appends to the full name instead of replacing the extension: retomar.json becomes
// retomar.json.ilegivel.
fs::path copia_do_retomar(const fs::path& caminho) { return fs::path(caminho.native() + ".ilegivel"); }

namespace {

// O arquivo que não se lê sai do caminho como está (renomeado, sem ler de novo) e a janela diz
// onde ficou; sem isso, a próxima gravação passaria por cima dele.
void por_de_lado_o_retomar(const fs::path& caminho, const std::string& motivo) {
    auto lado = por_de_lado(caminho, copia_do_retomar(caminho));
    // The log and the notice name the path that por_de_lado returned, not the one it was asked
    // for.
    if (lado) {
        (void)escrever_registro(fmt::format("sessões a reabrir: {} não se lê ({}); guardado em {}",
                                            caminho_como_texto(caminho), motivo, caminho_como_texto(*lado)));
        avisar_estado({caminho_como_texto(caminho), motivo, caminho_como_texto(*lado)});
    } else {
        (void)escrever_registro(fmt::format("sessões a reabrir: {} não se lê ({}) e não deu para guardá-lo ao lado: {}",
                                            caminho_como_texto(caminho), motivo, lado.error()));
        // The unread file is still in its place here, so its path is handed to proteger_estado
        // before the window is told. The last field of the notice is empty because there is no
        // copy to point to.
        proteger_estado(caminho, motivo);
        avisar_estado({caminho_como_texto(caminho), motivo, ""});
    }
}

}  // namespace

// The order matters: the folder must exist before the temporary file can be created in it, and the
// old file must be dealt with before the new one takes its name. If preparar_gravacao fails, the
// function returns at once and the new list is not written.
std::expected<void, std::string> gravar_retomar(const std::vector<SessaoRetomar>& sessoes) {
    auto caminho = caminho_do_retomar();
    if (!caminho) return std::unexpected(caminho.error());
    if (auto r = criar_pastas(caminho->parent_path()); !r) return std::unexpected(r.error());
    Retomada ret{agora_ms(), sessoes};
    // O que estava lá e não se leu sai do caminho antes da troca, nunca é coberto.
    if (auto r = preparar_gravacao(*caminho, copia_do_retomar(*caminho)); !r) return r;
    return gravar_atomico(*caminho, texto_da_retomada(ret), temporario_do_retomar(*caminho));
}

// Replaces the whole list and merges nothing. The argument is taken by value, so any copy is made
// before the lock is taken and only a move happens under it.
void UltimasSessoes::substituir(std::vector<SessaoRetomar> sessoes) {
    std::lock_guard lk(trava_);
    lista_ = std::move(sessoes);
}

// The copy is complete before the lock is released, so the caller can go through it while another
// thread replaces the list.
std::vector<SessaoRetomar> UltimasSessoes::copiar() const {
    std::lock_guard lk(trava_);
    return lista_;
}

// One instance for the whole process, built at the first call; the language makes that safe even
// when threads race to it.
UltimasSessoes& ultimas_sessoes() {
    static UltimasSessoes u;
    return u;
}

// Looks one level down, for {projects}/{subfolder}/{id}.jsonl, without knowing the subfolder's
// name. With several matches the first in directory order wins, and that order is unspecified. The
// id goes into the path as given, so the caller must check it first, as sessoes_a_reabrir does
// with sessao_valida.
std::optional<fs::path> achar_transcript_da_sessao(std::string_view id, const fs::path& projects) {
    std::error_code ec;
    fs::directory_iterator it(projects, ec);
    if (ec) return std::nullopt;
    const std::string nome = std::string(id) + ".jsonl";
    // Advances with increment(ec) because the plain ++ of a directory iterator throws on a read
    // error.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        // A separate error code, so an entry that can't be examined is skipped and does not end
        // the search.
        std::error_code e2;
        fs::path caminho = it->path() / nome;
        if (fs::is_regular_file(caminho, e2)) return caminho;
    }
    return std::nullopt;
}

// Returns one entry per stored session, in file order. A session whose conversation can't be found
// is kept with an empty id, so its tab still reopens with its account and folder.
std::vector<SessaoAReabrir> sessoes_a_reabrir(bool principal) {
    if (!principal) {
        (void)escrever_registro("outra janela do UVO já está aberta: esta não reabre nem grava as sessões");
        return {};
    }
    auto caminho = caminho_do_retomar();
    if (!caminho) return {};
    auto texto = ler_estado(*caminho, kTetoDoRetomar);
    if (!texto) {
        // A file that does not exist is an ordinary empty start and is not put aside; any other
        // read error is.
        if (!texto.error().nao_existe) por_de_lado_o_retomar(*caminho, texto.error().texto);
        return {};
    }
    auto retomada = ler_retomada(*texto);
    if (!retomada) {
        // Só espaços não guardam nada da pessoa: a próxima gravação pode passar por cima.
        if (!aparar(*texto).empty()) por_de_lado_o_retomar(*caminho, retomada.error());
        return {};
    }
    // Cada claude reaberto reescreve o .claude.json da conta: o que não se lê fica copiado antes
    // (a janela é avisada de onde), uma vez por conta.
    std::set<std::string> resguardadas;
    for (const auto& s : retomada->sessoes) {
        std::string conta = s.conta.empty() ? std::string("principal") : s.conta;
        // insert reports false for a name already seen, which gives the once per account. Sessions
        // with conta "", "principal" and "b" lead to two calls, since the empty name means
        // "principal".
        if (conta_com_nome_de_pasta(conta) && resguardadas.insert(conta).second)
            (void)contas::resguardar_estado_do_claude(conta);
    }
    std::vector<SessaoAReabrir> lista;
    lista.reserve(retomada->sessoes.size());
    for (auto& s : retomada->sessoes) {
        // The session is moved out of retomada here, so the loop above, which reads conta, has to
        // come first. From this point only r may be used.
        SessaoAReabrir& r = lista.emplace_back(SessaoAReabrir{std::move(s), {}});
        if (r.sessao.sessao.empty()) continue;
        // The id is checked before it becomes part of a path. An invalid id, an account name that
        // is no folder name and a missing file all fall through to the same log line and blank
        // session.
        if (auto id = sessao_valida(r.sessao.sessao)) {
            std::string conta = r.sessao.conta.empty() ? std::string("principal") : r.sessao.conta;
            if (conta_com_nome_de_pasta(conta)) {
                if (auto achado = achar_transcript_da_sessao(*id, contas::pasta_da_conta(conta) / "projects")) {
                    r.transcript = std::move(*achado);
                    continue;
                }
            }
        }
        (void)escrever_registro("sessão gravada sem conversa em disco (" + r.sessao.sessao + "): reabre em branco");
        // Cleared only after the log line, which still needs the id.
        r.sessao.sessao.clear();
    }
    return lista;
}

// Does all the work of sessoes_a_reabrir, including its log lines and putting a bad file aside,
// and then drops the transcript paths.
std::vector<SessaoRetomar> sessoes_para_retomar(bool principal) {
    std::vector<SessaoRetomar> lista;
    for (auto& r : sessoes_a_reabrir(principal)) lista.push_back(std::move(r.sessao));
    return lista;
}

JsonOrdenado para_json(const std::vector<SessaoAReabrir>& sessoes) {
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    JsonOrdenado lista = JsonOrdenado::array();
    for (const auto& r : sessoes) {
        JsonOrdenado j = r.sessao;
        if (!r.transcript.empty()) j["transcript"] = caminho_como_texto(r.transcript);
        lista.push_back(std::move(j));
    }
    return lista;
}

}  // namespace uvo::abas
