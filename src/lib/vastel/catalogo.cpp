// Catálogo de projetos e repositórios para o seletor de sessão nova: o registro do Vastel com os
// clones locais pendurados, ou só os clones quando não há login ou o registro falha.
#include <fmt/format.h>

#include <algorithm>

#include "comum/registro.hpp"
#include "comum/texto.hpp"
#include "lib/vastel/interno.hpp"
#include "segredo/cofre.hpp"

namespace uvo::vastel {

namespace {

// Builds the catalogue from several registry calls and keeps the last one in a mutex-guarded
// cache. Without a login, or when the first call fails, the local clones alone make up the list.
// Otherwise projects are read first, then asked one by one for their repositories, and finally the
// repositories are merged by normalized git address and matched to clones. That normalized address
// is the shared key, so the registry and the disk must go through the same normalizar_url_git.
std::optional<ProjetoDoCatalogo> projeto_do_registro(const Json& e) {
    if (!e.is_object()) return std::nullopt;
    // Just an explicit false disables a project: a missing "enabled", or one that is not a
    // boolean, leaves it in.
    if (auto h = e.find("enabled"); h != e.end() && h->is_boolean() && !h->get<bool>()) return std::nullopt;
    auto slug = interno::texto_do_membro(e, "slug");
    if (!slug) return std::nullopt;
    auto nome = interno::texto_do_membro(e, "name");
    if (!nome) return std::nullopt;
    return ProjetoDoCatalogo{std::move(*slug), std::move(*nome)};
}

const Json* arranjo(const Json& v, std::string_view chave) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(chave);
    return it != v.end() && it->is_array() ? &*it : nullptr;
}

// Gives a readable name to a clone known only by its key: "github.com/org/app" becomes "app", and
// a key without a slash is returned whole.
std::string ultimo_pedaco(const std::string& chave) {
    auto barra = chave.rfind('/');
    return barra == std::string::npos ? chave : chave.substr(barra + 1);
}

JsonOrdenado copias_em_json(const std::vector<CopiaLocal>& locais) {
    JsonOrdenado a = JsonOrdenado::array();
    for (const auto& l : locais) {
        JsonOrdenado o = JsonOrdenado::object();
        o["caminho"] = l.caminho;
        o["worktree"] = l.worktree;
        a.push_back(std::move(o));
    }
    return a;
}

}  // namespace

// The error is optional because having no login is a normal case: it passes nullopt, while a
// failed registry call passes its message to be shown beside the list.
Catalogo catalogo_so_das_pastas(std::optional<std::string> erro, ClonesLocais clones) {
    Catalogo c{"pastas", std::move(erro), {}, {}};
    for (auto& [chave, locais] : clones) {
        auto nome = ultimo_pedaco(chave);
        // The last piece of the key serves as both slug and name, and the key itself stands in for
        // the git address, since there is no registry entry to supply them. Two clones of
        // different owners may therefore share a slug but not a gitUrl.
        c.repos.push_back(RepoDoCatalogo{nome, nome, "", chave, std::nullopt, std::move(locais)});
    }
    // A ordem do mapa não é definida: em ordem da chave, para a lista não mudar de uma vez para outra.
    std::sort(c.repos.begin(), c.repos.end(), [](const auto& a, const auto& b) { return a.gitUrl < b.gitUrl; });
    return c;
}

Catalogo catalogo_do_registro(const Ajustes& aj) {
    auto clones = clones_locais();
    auto login = segredo::ler_do_cofre(segredo::alvo_do_login);
    if (!login) return catalogo_so_das_pastas(std::nullopt, std::move(clones));
    const std::string& token = login->segredo;
    auto tudo = chamar_ferramenta_mcp(aj, token, "repo_registry", Json::object());
    if (!tudo) return catalogo_so_das_pastas(tudo.error(), std::move(clones));

    Catalogo c{"Vastel", std::nullopt, {}, {}};
    if (auto p = arranjo(*tudo, "projects"))
        for (const auto& e : *p)
            if (auto projeto = projeto_do_registro(e)) c.projetos.push_back(std::move(*projeto));

    // Maps a repository slug to its project. It costs one more call per project, so 5 projects
    // mean 6 calls in total. A project whose call fails is skipped, and its repositories stay
    // listed without an owner unless another project claims them.
    std::unordered_map<std::string, std::string> dono;
    for (const auto& projeto : c.projetos) {
        auto r = chamar_ferramenta_mcp(aj, token, "repo_registry", Json{{"project", projeto.slug}});
        if (!r) continue;
        if (auto repos = arranjo(*r, "repositories"))
            for (const auto& e : *repos)
                if (auto slug = interno::texto_do_membro(e, "slug")) dono.try_emplace(*slug, projeto.slug);
    }

    // Maps the normalized address to an index in c.repos, so https and ssh forms of one repository
    // share a single entry. Indices stay valid while the vector grows, which pointers would not.
    std::unordered_map<std::string, std::size_t> posicao;
    if (auto repos = arranjo(*tudo, "repositories")) {
        for (const auto& e : *repos) {
            auto slug = interno::texto_do_membro(e, "slug");
            if (!slug) continue;
            auto git = interno::texto_do_membro(e, "gitUrl");
            if (!git || git->empty()) continue;
            if (auto h = e.find("enabled"); h != e.end() && h->is_boolean() && !h->get<bool>()) continue;
            auto chave = normalizar_url_git(*git);
            RepoDoCatalogo repo;
            repo.nome = interno::texto_do_membro(e, "name").value_or(*slug);
            repo.stack = interno::texto_do_membro(e, "stack").value_or("");
            repo.gitUrl = *git;
            if (auto d = dono.find(*slug); d != dono.end()) repo.projeto = d->second;
            // Moved last because the name fallback and the owner lookup above still read the slug.
            repo.slug = std::move(*slug);
            // The index offered is the one the push_back below will fill. If the key already
            // exists, the repo has not been moved and can still replace the old entry: "compose"
            // at index 0 followed by "node" for the same address leaves "node" at index 0. Between
            // two others the first stays.
            auto [it, novo] = posicao.try_emplace(chave, c.repos.size());
            if (novo) c.repos.push_back(std::move(repo));
            // Do mesmo repositório, o de "compose" cede o lugar a outro.
            else if (c.repos[it->second].stack == "compose" && repo.stack != "compose") c.repos[it->second] = std::move(repo);
        }
    }
    for (auto& repo : c.repos)
        if (auto it = clones.find(normalizar_url_git(repo.gitUrl)); it != clones.end()) {
            // Moves the copies out and then drops the emptied group. Clones that match no registry
            // entry remain in the map and do not reach this catalogue.
            repo.locais = std::move(it->second);
            clones.erase(it);
        }
    return c;
}

JsonOrdenado catalogo_em_json(const Catalogo& c) {
    JsonOrdenado o = JsonOrdenado::object();
    o["fonte"] = c.fonte;
    o["erro"] = c.erro ? JsonOrdenado(*c.erro) : JsonOrdenado(nullptr);
    JsonOrdenado projetos = JsonOrdenado::array();
    for (const auto& p : c.projetos) {
        JsonOrdenado j = JsonOrdenado::object();
        j["slug"] = p.slug;
        j["nome"] = p.nome;
        projetos.push_back(std::move(j));
    }
    o["projetos"] = std::move(projetos);
    JsonOrdenado repos = JsonOrdenado::array();
    for (const auto& r : c.repos) {
        JsonOrdenado j = JsonOrdenado::object();
        j["slug"] = r.slug;
        j["nome"] = r.nome;
        j["stack"] = r.stack;
        j["gitUrl"] = r.gitUrl;
        // An absent owner is written as null, so the key is present in each entry.
        j["projeto"] = r.projeto ? JsonOrdenado(*r.projeto) : JsonOrdenado(nullptr);
        j["locais"] = copias_em_json(r.locais);
        repos.push_back(std::move(j));
    }
    o["repos"] = std::move(repos);
    return o;
}

std::string linha_do_catalogo(const Catalogo& c) {
    auto clonados = std::count_if(c.repos.begin(), c.repos.end(), [](const auto& r) { return !r.locais.empty(); });
    return fmt::format("catálogo: fonte={} projetos={} repos={} clonados={} erro={}", c.fonte, c.projetos.size(),
                       c.repos.size(), clonados,
                       c.erro ? "Some(" + texto_em_depuracao(*c.erro) + ")" : std::string("None"));
}

// Returns a copy made under the lock, so the caller can use it while another thread replaces or
// empties the cache.
std::optional<Catalogo> CacheCatalogo::ver() const {
    std::lock_guard l(m_);
    return catalogo_;
}

void CacheCatalogo::guardar(Catalogo c) {
    std::lock_guard l(m_);
    catalogo_ = std::move(c);
}

void CacheCatalogo::esvaziar() {
    std::optional<Catalogo> velho;
    {
        std::lock_guard l(m_);
        // Swapping with an empty optional leaves the cache empty, and the next tarefa_catalogo has
        // to build again.
        velho.swap(catalogo_);
    }
    // O catálogo velho é solto fora da trava.
}

// The lock is not held while the catalogue is built, so slow calls do not block readers; two
// simultaneous calls may both build, and the later guardar stays. A clones-only fallback is cached
// too, and remains until a reload or esvaziar.
Catalogo tarefa_catalogo(const Ajustes& aj, CacheCatalogo& cache, bool recarregar) {
    if (!recarregar)
        if (auto guardado = cache.ver()) return std::move(*guardado);
    auto c = catalogo_do_registro(aj);
    (void)escrever_registro(linha_do_catalogo(c));
    cache.guardar(c);
    return c;
}

}  // namespace uvo::vastel
