#include "arquivo/zip_xml.hpp"

#include <expat.h>

#include "arquivo/leitor_planilha.hpp"

namespace uvo::arquivo::leitor {

namespace {

std::string_view sem_prefixo(const char* nome) {
    std::string_view n(nome);
    auto p = n.rfind(':');
    return p == std::string_view::npos ? n : n.substr(p + 1);
}

struct Parser {
    XML_Parser p = XML_ParserCreate(nullptr);
    ~Parser() {
        if (p) XML_ParserFree(p);
    }
};

struct Arquivo {
    zip_file_t* f = nullptr;
    ~Arquivo() {
        if (f) zip_fclose(f);
    }
};

}  // namespace

const char* atributo(const char** a, std::string_view nome) {
    for (; a && a[0]; a += 2)
        if (sem_prefixo(a[0]) == nome) return a[1];
    return nullptr;
}

std::expected<ZipLido, std::string> ZipLido::abrir(std::string_view bytes) {
    zip_error_t erro;
    zip_error_init(&erro);
    zip_source_t* fonte = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &erro);
    if (!fonte) {
        std::string t = zip_error_strerror(&erro);
        zip_error_fini(&erro);
        return std::unexpected(t);
    }
    zip_t* z = zip_open_from_source(fonte, ZIP_RDONLY, &erro);
    if (!z) {
        zip_source_free(fonte);
        std::string t = zip_error_strerror(&erro);
        zip_error_fini(&erro);
        return std::unexpected(t);
    }
    zip_error_fini(&erro);
    return ZipLido(z);
}

ZipLido::~ZipLido() {
    if (z_) zip_discard(z_);
}

bool ZipLido::tem(const std::string& nome) const { return zip_name_locate(z_, nome.c_str(), 0) >= 0; }

std::expected<std::string, std::string> ZipLido::ler(const std::string& nome) const {
    Arquivo f{zip_fopen(z_, nome.c_str(), 0)};
    if (!f.f) return std::unexpected("missing part " + nome);
    std::string dados;
    char bloco[65536];
    zip_int64_t n;
    // O limite vale para o que sai do descompactador, não para o tamanho que o zip declara.
    while ((n = zip_fread(f.f, bloco, sizeof bloco)) > 0) {
        dados.append(bloco, static_cast<std::size_t>(n));
        if (dados.size() > LIMITE_PARTE) return std::unexpected(std::string(PARTE_GRANDE_DEMAIS) + nome);
    }
    if (n < 0) return std::unexpected("damaged part " + nome);
    return dados;
}

std::expected<void, std::string> ZipLido::passear(const std::string& nome, Xml& x, Orcamento* o) const {
    Arquivo f{zip_fopen(z_, nome.c_str(), 0)};
    if (!f.f) return std::unexpected("missing part " + nome);
    Parser p;
    if (!p.p) return std::unexpected(std::string("out of memory"));
    struct Estado {
        Xml* x;
        XML_Parser p;
    } estado{&x, p.p};
    XML_SetUserData(p.p, &estado);
    XML_SetElementHandler(
        p.p,
        [](void* u, const char* n, const char** a) {
            auto* e = static_cast<Estado*>(u);
            if (e->x->inicio && !e->x->parado) e->x->inicio(sem_prefixo(n), a);
            if (e->x->parado) XML_StopParser(e->p, XML_FALSE);
        },
        [](void* u, const char* n) {
            auto* e = static_cast<Estado*>(u);
            if (e->x->fim && !e->x->parado) e->x->fim(sem_prefixo(n));
            if (e->x->parado) XML_StopParser(e->p, XML_FALSE);
        });
    XML_SetCharacterDataHandler(p.p, [](void* u, const char* s, int len) {
        auto* e = static_cast<Estado*>(u);
        if (e->x->texto && !e->x->parado) e->x->texto(std::string_view(s, static_cast<std::size_t>(len)));
        if (e->x->parado) XML_StopParser(e->p, XML_FALSE);
    });
    char bloco[65536];
    zip_int64_t n;
    std::uint64_t total = 0;
    while ((n = zip_fread(f.f, bloco, sizeof bloco)) > 0) {
        total += static_cast<std::uint64_t>(n);
        if (total > LIMITE_PARTE) return std::unexpected(std::string(PARTE_GRANDE_DEMAIS) + nome);
        if (o && !o->gastar_bytes(static_cast<std::uint64_t>(n))) return std::unexpected(std::string(LIVRO_GRANDE_DEMAIS));
        if (XML_Parse(p.p, bloco, static_cast<int>(n), 0) != XML_STATUS_OK) {
            if (x.parado) return std::unexpected(std::string(LIVRO_GRANDE_DEMAIS));
            return std::unexpected("invalid XML in " + nome);
        }
    }
    if (n < 0) return std::unexpected("damaged part " + nome);
    if (XML_Parse(p.p, nullptr, 0, 1) != XML_STATUS_OK) {
        if (x.parado) return std::unexpected(std::string(LIVRO_GRANDE_DEMAIS));
        return std::unexpected("invalid XML in " + nome);
    }
    return {};
}

std::string documento_principal(const ZipLido& zip, std::string padrao) {
    if (!zip.tem("_rels/.rels")) return padrao;
    Xml r;
    r.inicio = [&](std::string_view n, const char** a) {
        const char* tipo = atributo(a, "Type");
        const char* alvo = atributo(a, "Target");
        if (n == "Relationship" && tipo && alvo && std::string_view(tipo).ends_with("/officeDocument"))
            padrao = parte_relativa("", alvo);
    };
    (void)zip.passear("_rels/.rels", r);
    return padrao;
}

std::map<std::string, std::string> relacoes_de(const ZipLido& zip, const std::string& parte) {
    std::map<std::string, std::string> alvos;
    auto barra = parte.rfind('/');
    std::string pasta = barra == std::string::npos ? std::string() : parte.substr(0, barra + 1);
    std::string rels = pasta + "_rels/" + parte.substr(barra == std::string::npos ? 0 : barra + 1) + ".rels";
    if (!zip.tem(rels)) return alvos;
    Xml x;
    x.inicio = [&](std::string_view n, const char** a) {
        const char* id = atributo(a, "Id");
        const char* alvo = atributo(a, "Target");
        if (n == "Relationship" && id && alvo) alvos[id] = parte_relativa(parte, alvo);
    };
    (void)zip.passear(rels, x);
    return alvos;
}

std::string parte_relativa(std::string_view origem, std::string_view alvo) {
    if (alvo.starts_with('/')) return std::string(alvo.substr(1));
    auto barra = origem.rfind('/');
    std::string base = barra == std::string_view::npos ? std::string() : std::string(origem.substr(0, barra + 1));
    // "../" sobe uma pasta (alvos como "../worksheets/sheet1.xml").
    while (alvo.starts_with("../")) {
        alvo.remove_prefix(3);
        if (!base.empty()) base.pop_back();
        auto b = base.rfind('/');
        base = b == std::string::npos ? std::string() : base.substr(0, b + 1);
    }
    return base + std::string(alvo);
}

}  // namespace uvo::arquivo::leitor
