/*
 * Reads parts of a zip held in memory: whole, in caller-sized chunks, or as an XML walk driven by
 * expat. ZipLido owns the archive, and the two chunked readers open their own part handle from it,
 * so keep it alive while they read. A walk reads a block, charges it to the part limit and the
 * optional Orcamento, then hands it to expat, whose handlers call the Xml callbacks; these can
 * stop or suspend the walk. The helpers at the end use such walks to turn package relationships
 * into part paths.
 */
#include "arquivo/zip_xml.hpp"

#include <expat.h>

#include "arquivo/leitor_planilha.hpp"

namespace uvo::arquivo::leitor {

namespace {

// The parser is created without namespace handling, so names arrive as written: "x:row" becomes
// "row", and a name with no colon is kept whole. The result is a view into `nome` and lives only
// as long as it.
std::string_view sem_prefixo(const char* nome) {
    std::string_view n(nome);
    auto p = n.rfind(':');
    return p == std::string_view::npos ? n : n.substr(p + 1);
}

struct Arquivo {
    zip_file_t* f = nullptr;
    ~Arquivo() {
        if (f) zip_fclose(f);
    }
};

}  // namespace

// Expat passes attributes as alternating names and values ending in a null name, hence the step of
// 2. Prefixes are dropped here too, so "r:id" matches "id", and the first match wins.
const char* atributo(const char** a, std::string_view nome) {
    for (; a && a[0]; a += 2)
        if (sem_prefixo(a[0]) == nome) return a[1];
    return nullptr;
}

std::expected<ZipLido, std::string> ZipLido::abrir(std::string_view bytes) {
    zip_error_t erro;
    zip_error_init(&erro);
    // The 0 tells libzip not to take ownership of the buffer; it reads from `bytes` directly, so
    // that memory must outlive the ZipLido.
    zip_source_t* fonte = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &erro);
    if (!fonte) {
        std::string t = zip_error_strerror(&erro);
        zip_error_fini(&erro);
        return std::unexpected(t);
    }
    zip_t* z = zip_open_from_source(fonte, ZIP_RDONLY, &erro);
    if (!z) {
        // A failed open leaves the source with the caller; after a successful one the archive owns
        // it and it must not be freed here.
        zip_source_free(fonte);
        std::string t = zip_error_strerror(&erro);
        zip_error_fini(&erro);
        return std::unexpected(t);
    }
    zip_error_fini(&erro);
    return ZipLido(z);
}

ZipLido::~ZipLido() {
    // `z_` is null in a moved-from object. Discarding closes the archive without trying to write
    // anything back.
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
        // Checked after each block is appended, so the string can pass the limit by at most one
        // block (65536 bytes) before the read fails. `Arquivo` closes the handle on every return.
        if (dados.size() > LIMITE_PARTE) return std::unexpected(std::string(PARTE_GRANDE_DEMAIS) + nome);
    }
    if (n < 0) return std::unexpected("damaged part " + nome);
    return dados;
}

std::expected<LeituraDeParte, std::string> LeituraDeParte::abrir(const ZipLido& zip, const std::string& nome, Orcamento* o,
                                                                 std::uint64_t limite) {
    LeituraDeParte l;
    l.limite_ = limite;
    l.f_ = zip_fopen(zip.z_, nome.c_str(), 0);
    if (!l.f_) return std::unexpected("missing part " + nome);
    l.o_ = o;
    l.nome_ = nome;
    return l;
}

LeituraDeParte::LeituraDeParte(LeituraDeParte&& outra) noexcept
    : f_(outra.f_), o_(outra.o_), nome_(std::move(outra.nome_)), total_(outra.total_), limite_(outra.limite_) {
    // Only one object may close the handle; without this the moved-from one would close it under
    // the new owner.
    outra.f_ = nullptr;
}

LeituraDeParte::~LeituraDeParte() {
    if (f_) zip_fclose(f_);
}

// A part of exactly `limite_` bytes passes; one byte more fails. `total_` is never reset, so once
// over the limit later calls fail as well.
std::expected<std::size_t, std::string> LeituraDeParte::ler(char* destino, std::size_t n) {
    zip_int64_t lidos = zip_fread(f_, destino, n);
    if (lidos < 0) return std::unexpected("damaged part " + nome_);
    // O limite vale para o que sai do descompactador, não para o tamanho que o zip declara.
    total_ += static_cast<std::uint64_t>(lidos);
    if (total_ > limite_) return std::unexpected(std::string(PARTE_GRANDE_DEMAIS) + nome_);
    if (o_ && !o_->gastar_bytes(static_cast<std::uint64_t>(lidos))) return std::unexpected(std::string(LIVRO_GRANDE_DEMAIS));
    return static_cast<std::size_t>(lidos);
}

// Lives on the heap because expat keeps its address as user data, which must not change during the
// walk. It owns the part handle and the parser, but only borrows `x` and `o`.
struct PasseioXml::Estado {
    zip_file_t* f = nullptr;
    XML_Parser p = nullptr;
    Xml* x = nullptr;
    Orcamento* o = nullptr;
    std::string nome;
    std::uint64_t total = 0, limite = LIMITE_PARTE;
    bool suspenso = false, acabou = false;
    std::string erro;  // o passeio acabou com este erro

    ~Estado() {
        if (p) XML_ParserFree(p);
        if (f) zip_fclose(f);
    }
    // Depois de cada aviso: parar aborta o passeio; pausar o suspende (uma vez por suspensão).
    void depois() {
        // A non-resumable stop makes the parse call return an error, and `falha` then sees
        // `parado` and reports the budget message instead of invalid XML.
        if (x->parado) {
            XML_StopParser(p, XML_FALSE);
            return;
        }
        if (!x->pausado) return;
        // Cleared before suspending, so that the next resume does not pause again at once. Expat
        // may still deliver an event after the suspension, and the status check avoids asking for
        // a second one.
        x->pausado = false;
        XML_ParsingStatus st;
        XML_GetParsingStatus(p, &st);
        if (st.parsing == XML_PARSING) XML_StopParser(p, XML_TRUE);
    }
};

std::expected<std::unique_ptr<PasseioXml>, std::string> PasseioXml::abrir(const ZipLido& zip, const std::string& nome, Xml& x,
                                                                          Orcamento* o, std::uint64_t limite) {
    // The constructor is private, so make_unique cannot reach it. From here on each early return
    // frees whatever was already opened, through the Estado destructor.
    std::unique_ptr<PasseioXml> passeio(new PasseioXml());
    passeio->e_ = std::make_unique<Estado>();
    Estado& e = *passeio->e_;
    e.f = zip_fopen(zip.z_, nome.c_str(), 0);
    if (!e.f) return std::unexpected("missing part " + nome);
    e.p = XML_ParserCreate(nullptr);
    if (!e.p) return std::unexpected(std::string("out of memory"));
    e.x = &x;
    e.o = o;
    e.nome = nome;
    e.limite = limite;
    XML_SetUserData(e.p, &e);
    // The three handlers work alike: skip the callback if it is unset or the walk was stopped,
    // since expat can still send events after a stop, then let `depois` act on the flags the
    // callback may have set.
    XML_SetElementHandler(
        e.p,
        [](void* u, const char* n, const char** a) {
            auto* e = static_cast<Estado*>(u);
            if (e->x->inicio && !e->x->parado) e->x->inicio(sem_prefixo(n), a);
            e->depois();
        },
        [](void* u, const char* n) {
            auto* e = static_cast<Estado*>(u);
            if (e->x->fim && !e->x->parado) e->x->fim(sem_prefixo(n));
            e->depois();
        });
    XML_SetCharacterDataHandler(e.p, [](void* u, const char* s, int len) {
        auto* e = static_cast<Estado*>(u);
        if (e->x->texto && !e->x->parado) e->x->texto(std::string_view(s, static_cast<std::size_t>(len)));
        e->depois();
    });
    return passeio;
}

PasseioXml::~PasseioXml() = default;

// Ends the walk for good and keeps the message, so that later calls to `continuar` repeat the same
// error without touching the parser again.
std::expected<bool, std::string> PasseioXml::falha() {
    Estado& e = *e_;
    e.acabou = true;
    e.erro = e.x->parado ? std::string(LIVRO_GRANDE_DEMAIS) : "invalid XML in " + e.nome;
    return std::unexpected(e.erro);
}

std::expected<bool, std::string> PasseioXml::continuar() {
    Estado& e = *e_;
    if (e.acabou) {
        if (!e.erro.empty()) return std::unexpected(e.erro);
        return false;
    }
    // The block in which the walk was suspended still has unparsed bytes inside expat. They must
    // be finished before asking for a new buffer, and they were already counted when read.
    if (e.suspenso) {
        e.suspenso = false;
        auto st = XML_ResumeParser(e.p);
        if (st == XML_STATUS_SUSPENDED) return e.suspenso = true;
        if (st != XML_STATUS_OK) return falha();
        XML_ParsingStatus ps;
        XML_GetParsingStatus(e.p, &ps);
        // The suspension happened in the final, empty block, so there is nothing left to read;
        // feeding expat again after it finished would be an error.
        if (ps.parsing == XML_FINISHED) {
            e.acabou = true;
            return false;
        }
    }
    constexpr int kBloco = 65536;
    for (;;) {
        void* bloco = XML_GetBuffer(e.p, kBloco);
        if (!bloco) return falha();
        zip_int64_t n = zip_fread(e.f, bloco, kBloco);
        auto fim_com = [&](std::string erro) -> std::expected<bool, std::string> {
            e.acabou = true;
            e.erro = std::move(erro);
            return std::unexpected(e.erro);
        };
        if (n < 0) return fim_com("damaged part " + e.nome);
        // O limite vale para o que sai do descompactador, não para o tamanho que o zip declara.
        e.total += static_cast<std::uint64_t>(n);
        if (e.total > e.limite) return fim_com(std::string(PARTE_GRANDE_DEMAIS) + e.nome);
        // If the budget refuses the block, `sem_bytes` may switch the caller to skipping mode, and
        // the same `n` bytes are then charged a second time. The walk goes on only if that second
        // charge is accepted.
        if (e.o && !e.o->gastar_bytes(static_cast<std::uint64_t>(n)) &&
            !(e.x->sem_bytes && e.x->sem_bytes() && e.o->gastar_bytes(static_cast<std::uint64_t>(n))))
            return fim_com(std::string(LIVRO_GRANDE_DEMAIS));
        // An empty read marks the end of the document, which lets expat reject a part cut off
        // before its root element closes.
        auto st = XML_ParseBuffer(e.p, static_cast<int>(n), n == 0);
        if (st == XML_STATUS_SUSPENDED) return e.suspenso = true;
        if (st != XML_STATUS_OK) return falha();
        if (n == 0) {
            e.acabou = true;
            return false;
        }
    }
}

// Pauses have no effect here beyond another turn of the loop: a true result simply resumes the
// walk until the part ends or fails.
std::expected<void, std::string> ZipLido::passear(const std::string& nome, Xml& x, Orcamento* o) const {
    auto passeio = PasseioXml::abrir(*this, nome, x, o);
    if (!passeio) return std::unexpected(passeio.error());
    for (;;) {
        auto r = (*passeio)->continuar();
        if (!r) return std::unexpected(r.error());
        if (!*r) return {};
    }
}

// Type is compared by its ending, so the start of the URI does not matter. If several
// relationships match, the last one wins. A failed walk is ignored, keeping whatever `padrao`
// holds by then.
std::string documento_principal(const ZipLido& zip, std::string padrao, Orcamento& o) {
    if (!zip.tem("_rels/.rels")) return padrao;
    Xml r;
    r.inicio = [&](std::string_view n, const char** a) {
        const char* tipo = atributo(a, "Type");
        const char* alvo = atributo(a, "Target");
        if (n == "Relationship" && tipo && alvo && std::string_view(tipo).ends_with("/officeDocument"))
            padrao = parte_relativa("", alvo);
    };
    (void)zip.passear("_rels/.rels", r, &o);
    return padrao;
}

// For "xl/workbook.xml" the folder is "xl/" and the relationships are read from
// "xl/_rels/workbook.xml.rels"; a part at the root uses "_rels/" directly. A repeated id keeps its
// last target, and a walk that fails midway still returns the targets found so far.
std::map<std::string, std::string> relacoes_de(const ZipLido& zip, const std::string& parte, const std::set<std::string>& ids,
                                               Orcamento& o) {
    std::map<std::string, std::string> alvos;
    auto barra = parte.rfind('/');
    std::string pasta = barra == std::string::npos ? std::string() : parte.substr(0, barra + 1);
    std::string rels = pasta + "_rels/" + parte.substr(barra == std::string::npos ? 0 : barra + 1) + ".rels";
    if (ids.empty() || !zip.tem(rels)) return alvos;
    Xml x;
    x.inicio = [&](std::string_view n, const char** a) {
        const char* id = atributo(a, "Id");
        const char* alvo = atributo(a, "Target");
        if (n == "Relationship" && id && alvo && ids.contains(id)) alvos[id] = parte_relativa(parte, alvo);
    };
    (void)zip.passear(rels, x, &o);
    return alvos;
}

// A leading slash means the package root, so `origem` is ignored. Otherwise "xl/worksheets/a.xml"
// with "../media/b.png" starts from "xl/worksheets/", climbs to "xl/" and gives "xl/media/b.png".
std::string parte_relativa(std::string_view origem, std::string_view alvo) {
    if (alvo.starts_with('/')) return std::string(alvo.substr(1));
    auto barra = origem.rfind('/');
    std::string base = barra == std::string_view::npos ? std::string() : std::string(origem.substr(0, barra + 1));
    // "../" sobe uma pasta (alvos como "../worksheets/sheet1.xml").
    while (alvo.starts_with("../")) {
        alvo.remove_prefix(3);
        // The trailing slash goes first, or the search below would find that same slash and not
        // climb. At the root, further "../" steps leave the base empty.
        if (!base.empty()) base.pop_back();
        auto b = base.rfind('/');
        base = b == std::string::npos ? std::string() : base.substr(0, b + 1);
    }
    return base + std::string(alvo);
}

}  // namespace uvo::arquivo::leitor
