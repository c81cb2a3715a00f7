// Leitura e escrita dos registros da agenda: `Quando`, `Prazo`, `Rotina` e o conteúdo do arquivo.
// Leitura tolerante à ordem e a chaves desconhecidas, estrita quanto a presença, repetição e
// largura dos inteiros. Lidos de texto, os erros levam a posição em que a leitura parou.
#include <array>
#include <span>

#include <fmt/format.h>

#include "agenda/agenda.hpp"
#include "agenda/json_lido.hpp"
#include "comum/erro.hpp"
#include "comum/escrita_json.hpp"

namespace uvo::agenda {

namespace {

template <class T>
using R = std::expected<T, std::string>;

// The position is the variant number throughout this code: `montar_variante` switches on it and
// `quando_em_json` indexes with `q.index()`. The order must therefore match the alternatives of
// `Quando`.
constexpr std::array<std::string_view, 4> kEtiquetas{"diario", "uteis", "cada", "umaVez"};
// Same order as `kEtiquetas`; used only in the message for an array that is too short.
constexpr std::array<std::string_view, 4> kNomesDasVariantes{"Diario", "Uteis", "Cada", "UmaVez"};

// Campos de cada variante, na ordem de leitura e de escrita.
std::span<const std::string_view> campos_da_variante(std::size_t v) {
    // Static because the returned span points into these arrays after the function ends.
    static constexpr std::array<std::string_view, 2> hora_minuto{"hora", "minuto"};
    static constexpr std::array<std::string_view, 1> minutos{"minutos"};
    static constexpr std::array<std::string_view, 1> em{"em"};
    switch (v) {
        case 0:
        case 1: return hora_minuto;
        case 2: return minutos;
        default: return em;
    }
}

// The index here is the field number: it selects the case in `ler_campo_da_rotina`, the slot in
// `vistos`, the place in the positional array and the entries of the two required lists below.
// Inserting or moving a name means changing all of them.
constexpr std::array<std::string_view, 18> kCamposDaRotina{
    "id",     "sessao", "conta",    "pasta",     "nome",     "effort", "modo",   "modelo",  "pedido",
    "quando", "prazo",  "criadaPor", "criadaEm", "proxima", "ultima", "feitas", "puladas", "pausada"};
// Obrigatórios no objeto, na ordem em que a falta é conferida.
constexpr std::array<std::size_t, 8> kObrigatoriosNoObjeto{0, 1, 2, 3, 8, 9, 11, 12};
// No arranjo, `proxima` também precisa ter lugar (null vale).
constexpr std::array<std::size_t, 9> kObrigatoriosNoArranjo{0, 1, 2, 3, 8, 9, 11, 12, 13};

template <class T, std::size_t N>
bool contem(const std::array<T, N>& a, T v) {
    for (const auto& x : a)
        if (x == v) return true;
    return false;
}

// Converte um valor com um leitor de comum/json; o erro ganha a posição `pos`.
template <class F>
auto converter(const NoJson& n, const Origem& o, std::size_t pos, F ler) -> decltype(ler(n.como_json())) {
    // `como_json` shows arrays and objects as empty ones, which is enough for the scalar readers
    // to refuse them by type.
    auto r = ler(n.como_json());
    if (!r) return std::unexpected(o.erro(r.error(), pos));
    return r;
}

std::string tipo_invalido(const NoJson& n, std::string_view esperado) { return erro_tipo(n.como_json(), esperado); }

// Arranjo posicional com mais elementos que campos.
std::string excesso(const NoJson& arr, std::size_t maximo, const Origem& o) {
    // `erro` expects a byte already consumed, so 1 is added to point at the first byte of the
    // first surplus element. The caller must have checked that `itens[maximo]` exists.
    if (o.tem_texto()) return o.erro("trailing characters", arr.itens[maximo].inicio + 1);
    return fmt::format("invalid length {}, expected fewer elements in array", arr.itens.size());
}

// ---- Quando ----

R<std::size_t> ler_etiqueta(const NoJson& v, const Origem& o) {
    // The type is tested before the text is borrowed, so null, numbers, arrays and objects get a
    // type error and not an unknown variant.
    if (v.tipo != NoJson::Tipo::escalar || !v.escalar.is_string())
        return std::unexpected(o.erro(tipo_invalido(v, "variant identifier"), v.fim));
    const auto& s = v.escalar.get_ref<const std::string&>();
    if (auto i = variante_de_quando(s)) return *i;
    return std::unexpected(
        o.erro(fmt::format("unknown variant `{}`, expected one of `diario`, `uteis`, `cada`, `umaVez`", s), v.fim));
}

// Monta a variante com os valores lidos (na ordem dos campos).
Quando montar_variante(std::size_t v, const std::array<std::uint64_t, 2>& c) {
    // The 32-bit casts lose nothing, because `ler_campo_da_variante` read those values with
    // `ler_u32`. For the one-field variants `c[1]` stays unused.
    switch (v) {
        case 0: return Diario{static_cast<std::uint32_t>(c[0]), static_cast<std::uint32_t>(c[1])};
        case 1: return Uteis{static_cast<std::uint32_t>(c[0]), static_cast<std::uint32_t>(c[1])};
        case 2: return Cada{static_cast<std::uint32_t>(c[0])};
        default: return UmaVez{c[0]};
    }
}

// Only variant 3 holds a 64-bit instant. The others are read with the 32-bit limit and then
// widened, so that one array type carries them all.
R<std::uint64_t> ler_campo_da_variante(std::size_t v, const NoJson& n, const Origem& o, std::size_t pos) {
    if (v == 3) return converter(n, o, pos, [](const Json& j) { return ler_u64(j); });
    auto r = converter(n, o, pos, [](const Json& j) { return ler_u32(j); });
    if (!r) return std::unexpected(r.error());
    return *r;
}

// Accepts an object with `tipo` in any place or an array that starts with the label. Both forms
// end in `montar_variante`.
R<Quando> ler_quando_no(const NoJson& n, const Origem& o) {
    if (n.eh_objeto()) {
        const MembroJson* tipo = nullptr;
        std::size_t variante = 0;
        std::vector<const MembroJson*> resto;
        for (const auto& m : n.membros) {
            if (m.chave != "tipo") {
                // `tipo` may come after the fields, so the other members wait here. The pointers
                // stay valid because `n` is constant and outlives the function's work.
                resto.push_back(&m);
                continue;
            }
            if (tipo) return std::unexpected(o.erro("duplicate field `tipo`", m.fim_da_chave));
            // A bad label is reported at once, ahead of any error in the waiting fields, even
            // those written before it.
            auto e = ler_etiqueta(*m.valor, o);
            if (!e) return std::unexpected(e.error());
            tipo = &m;
            variante = *e;
        }
        if (!tipo) return std::unexpected(o.erro("missing field `tipo`", n.fim));
        // Os campos só se leem com a variante conhecida: os erros deles saem no fim do objeto.
        auto campos = campos_da_variante(variante);
        // Two slots are enough, since no variant has more than two fields.
        std::array<std::uint64_t, 2> valores{};
        std::array<bool, 2> vistos{};
        for (const MembroJson* m : resto) {
            std::size_t k = 0;
            while (k < campos.size() && campos[k] != m->chave) ++k;
            // A key that is not a field of this variant is skipped, even when repeated: `minutos`
            // inside a "diario" has no effect.
            if (k == campos.size()) continue;
            // Reported at the end of the object, unlike a repeated `tipo`, which is reported right
            // after its key.
            if (vistos[k]) return std::unexpected(o.erro(fmt::format("duplicate field `{}`", m->chave), n.fim));
            auto c = ler_campo_da_variante(variante, *m->valor, o, n.fim);
            if (!c) return std::unexpected(c.error());
            valores[k] = *c;
            vistos[k] = true;
        }
        // Runs after the values are read, so an invalid value is reported before a missing field.
        // With several missing, the first in field order is named.
        for (std::size_t k = 0; k < campos.size(); ++k)
            if (!vistos[k]) return std::unexpected(o.erro(fmt::format("missing field `{}`", campos[k]), n.fim));
        return montar_variante(variante, valores);
    }
    if (n.eh_arranjo()) {
        // [etiqueta, campos…]
        if (n.itens.empty()) return std::unexpected(o.erro("missing field `tipo`", n.fim));
        auto e = ler_etiqueta(n.itens[0], o);
        if (!e) return std::unexpected(e.error());
        auto campos = campos_da_variante(*e);
        // The label does not count as data: ["diario", 8] has `dados` 1, reads the hour and then
        // fails at `k` = 1 with "invalid length 1 … Quando::Diario with 2 elements".
        const std::size_t dados = n.itens.size() - 1;
        std::array<std::uint64_t, 2> valores{};
        for (std::size_t k = 0; k < campos.size(); ++k) {
            if (k >= dados)
                return std::unexpected(o.erro(fmt::format("invalid length {}, expected struct variant Quando::{} with {} elements",
                                                          k, kNomesDasVariantes[*e], campos.size()),
                                              n.fim));
            // Element 0 is the label, so field `k` sits at `k + 1`.
            auto c = ler_campo_da_variante(*e, n.itens[k + 1], o, n.fim);
            if (!c) return std::unexpected(c.error());
            valores[k] = *c;
        }
        // Tested only after the expected fields were read. ["cada", 30, 5] reads 30 and then fails
        // with length 2 against 1 expected element.
        if (dados > campos.size())
            return std::unexpected(
                o.erro(fmt::format("invalid length {}, expected {} elements in sequence", dados, campos.size()), n.fim));
        return montar_variante(*e, valores);
    }
    return std::unexpected(o.erro(tipo_invalido(n, "internally tagged enum Quando"), n.fim));
}

// ---- Prazo ----

R<std::optional<std::string>> texto_opcional(const NoJson& v, const Origem& o) {
    return converter(v, o, v.fim, [](const Json& j) { return ler_texto_opcional(j); });
}

// Null means no limit on the number of runs; any other value must pass the 32-bit reader.
R<std::optional<std::uint32_t>> ler_vezes(const NoJson& v, const Origem& o) {
    if (v.eh_nulo()) return std::optional<std::uint32_t>();
    auto r = converter(v, o, v.fim, [](const Json& j) { return ler_u32(j); });
    if (!r) return std::unexpected(r.error());
    return std::optional<std::uint32_t>(*r);
}

// Neither field is required: {} and [] both give an empty deadline. Requiring one is up to
// `montar_rotina`, not to the reading of records.
R<Prazo> ler_prazo_no(const NoJson& n, const Origem& o) {
    Prazo p;
    if (n.eh_objeto()) {
        bool viu_ate = false, viu_vezes = false;
        for (const auto& m : n.membros) {
            if (m.chave == "ate") {
                if (viu_ate) return std::unexpected(o.erro("duplicate field `ate`", m.fim_da_chave));
                // A separate flag is needed because a null leaves `p.ate` empty; a second `ate`
                // after a null is still a repetition.
                viu_ate = true;
                auto a = texto_opcional(*m.valor, o);
                if (!a) return std::unexpected(a.error());
                p.ate = std::move(*a);
            } else if (m.chave == "vezes") {
                if (viu_vezes) return std::unexpected(o.erro("duplicate field `vezes`", m.fim_da_chave));
                viu_vezes = true;
                auto v = ler_vezes(*m.valor, o);
                if (!v) return std::unexpected(v.error());
                p.vezes = *v;
            }
        }
        return p;
    }
    if (n.eh_arranjo()) {
        // Here the surplus is refused before any element is read, so it wins over an invalid
        // value. The readers for `Rotina` and the file do it the other way round.
        if (n.itens.size() > 2) return std::unexpected(excesso(n, 2, o));
        if (n.itens.size() > 0) {
            auto a = texto_opcional(n.itens[0], o);
            if (!a) return std::unexpected(a.error());
            p.ate = std::move(*a);
        }
        if (n.itens.size() > 1) {
            auto v = ler_vezes(n.itens[1], o);
            if (!v) return std::unexpected(v.error());
            p.vezes = *v;
        }
        return p;
    }
    return std::unexpected(o.erro(tipo_invalido(n, "struct Prazo"), n.fim));
}

// ---- Rotina ----

R<std::string> texto(const NoJson& v, const Origem& o) {
    return converter(v, o, v.fim, [](const Json& j) { return ler_texto(j); });
}

// Null becomes an empty optional before the number reader sees it, since that reader handles only
// the number itself.
R<std::optional<std::uint64_t>> u64_opcional(const NoJson& v, const Origem& o) {
    if (v.eh_nulo()) return std::optional<std::uint64_t>();
    auto r = converter(v, o, v.fim, [](const Json& j) { return ler_u64(j); });
    if (!r) return std::unexpected(r.error());
    return std::optional<std::uint64_t>(*r);
}

// Joins reading and assigning, so each field takes one line in the callers. On an error `destino`
// keeps the value it had and the message passes through unchanged.
template <class T>
R<void> guardar_em(R<T> lido, T& destino) {
    if (!lido) return std::unexpected(std::move(lido.error()));
    destino = std::move(*lido);
    return {};
}

// `campo` is an index into `kCamposDaRotina`, from a key or from a position in the array. Both
// forms of the record share this switch, so their types and limits cannot diverge.
R<void> ler_campo_da_rotina(Rotina& r, std::size_t campo, const NoJson& v, const Origem& o) {
    switch (campo) {
        case 0: return guardar_em(texto(v, o), r.id);
        case 1: return guardar_em(texto(v, o), r.sessao);
        case 2: return guardar_em(texto(v, o), r.conta);
        case 3: return guardar_em(texto(v, o), r.pasta);
        case 4: return guardar_em(texto(v, o), r.nome);
        case 5: return guardar_em(texto_opcional(v, o), r.effort);
        case 6: return guardar_em(texto_opcional(v, o), r.modo);
        case 7: return guardar_em(texto_opcional(v, o), r.modelo);
        case 8: return guardar_em(texto(v, o), r.pedido);
        // The nested readers have already put the position in their messages, so nothing is added
        // here.
        case 9: return guardar_em(ler_quando_no(v, o), r.quando);
        case 10: return guardar_em(ler_prazo_no(v, o), r.prazo);
        case 11: return guardar_em(texto(v, o), r.criadaPor);
        case 12: return guardar_em(converter(v, o, v.fim, [](const Json& j) { return ler_u64(j); }), r.criadaEm);
        case 13: return guardar_em(u64_opcional(v, o), r.proxima);
        case 14: return guardar_em(u64_opcional(v, o), r.ultima);
        case 15: return guardar_em(converter(v, o, v.fim, [](const Json& j) { return ler_u32(j); }), r.feitas);
        case 16: return guardar_em(converter(v, o, v.fim, [](const Json& j) { return ler_u32(j); }), r.puladas);
        // Index 17. A new field needs its own case above, or it would be read as this boolean.
        default: return guardar_em(converter(v, o, v.fim, [](const Json& j) { return ler_bool(j); }), r.pausada);
    }
}

// Fields that do not appear and are not required keep the value a fresh `Rotina` has.
R<Rotina> ler_rotina_no(const NoJson& n, const Origem& o) {
    Rotina r;
    if (n.eh_objeto()) {
        std::array<bool, 18> vistos{};
        for (const auto& m : n.membros) {
            auto campo = campo_da_rotina(m.chave);
            if (!campo) continue;  // chave que não é campo: pulada, mesmo repetida
            // Tested before the value is read, so a repeated field fails right after its key even
            // when its second value is invalid.
            if (vistos[*campo]) return std::unexpected(o.erro(fmt::format("duplicate field `{}`", m.chave), m.fim_da_chave));
            vistos[*campo] = true;
            if (auto ok = ler_campo_da_rotina(r, *campo, *m.valor, o); !ok) return std::unexpected(ok.error());
        }
        // Absence is judged only after all members, and in list order: {} always complains about
        // `id`. `proxima` may be missing here, but not in the array form.
        for (std::size_t k : kObrigatoriosNoObjeto)
            if (!vistos[k])
                return std::unexpected(o.erro(fmt::format("missing field `{}`", kCamposDaRotina[k]), n.fim));
        return r;
    }
    if (n.eh_arranjo()) {
        for (std::size_t k = 0; k < kCamposDaRotina.size(); ++k) {
            // The array may end early once `proxima` has a place, so 14 elements are enough. With
            // only 5, positions 5 to 7 are optional and skipped, and the error comes at 8, for
            // `pedido`.
            if (k >= n.itens.size()) {
                if (contem(kObrigatoriosNoArranjo, k))
                    return std::unexpected(
                        o.erro(fmt::format("invalid length {}, expected struct Rotina with 18 elements", k), n.fim));
                // The loop goes on instead of stopping, because required positions may still
                // follow an optional one.
                continue;
            }
            if (auto ok = ler_campo_da_rotina(r, k, n.itens[k], o); !ok) return std::unexpected(ok.error());
        }
        // The 18 known positions are read first, so an invalid value among them is reported before
        // the surplus.
        if (n.itens.size() > kCamposDaRotina.size()) return std::unexpected(excesso(n, kCamposDaRotina.size(), o));
        return r;
    }
    return std::unexpected(o.erro(tipo_invalido(n, esperado_rotina()), n.fim));
}

// All or nothing: the first invalid routine ends the reading with its error, and the ones already
// read are discarded.
R<std::vector<Rotina>> ler_rotinas_no(const NoJson& n, const Origem& o) {
    if (!n.eh_arranjo()) return std::unexpected(o.erro(tipo_invalido(n, "a sequence"), n.fim));
    std::vector<Rotina> lista;
    lista.reserve(n.itens.size());
    for (const auto& item : n.itens) {
        auto r = ler_rotina_no(item, o);
        if (!r) return std::unexpected(r.error());
        lista.push_back(std::move(*r));
    }
    return lista;
}

// ---- Arquivo ----

R<std::uint64_t> ler_gravada(const NoJson& v, const Origem& o) {
    return converter(v, o, v.fim, [](const Json& j) { return ler_u64(j); });
}

// Both parts are required in either form, and unknown keys of the object are skipped. An error
// inside a single routine refuses the whole file.
R<ArquivoDeRotinas> ler_arquivo_no(const NoJson& n, const Origem& o) {
    ArquivoDeRotinas a;
    if (n.eh_objeto()) {
        bool viu_gravada = false, viu_rotinas = false;
        for (const auto& m : n.membros) {
            if (m.chave == "gravadaEmMs") {
                if (viu_gravada) return std::unexpected(o.erro("duplicate field `gravadaEmMs`", m.fim_da_chave));
                viu_gravada = true;
                if (auto ok = guardar_em(ler_gravada(*m.valor, o), a.gravadaEmMs); !ok) return std::unexpected(ok.error());
            } else if (m.chave == "rotinas") {
                if (viu_rotinas) return std::unexpected(o.erro("duplicate field `rotinas`", m.fim_da_chave));
                viu_rotinas = true;
                if (auto ok = guardar_em(ler_rotinas_no(*m.valor, o), a.rotinas); !ok) return std::unexpected(ok.error());
            }
        }
        // When both are missing, this one is reported, whatever the order in the document.
        if (!viu_gravada) return std::unexpected(o.erro("missing field `gravadaEmMs`", n.fim));
        if (!viu_rotinas) return std::unexpected(o.erro("missing field `rotinas`", n.fim));
        return a;
    }
    if (n.eh_arranjo()) {
        // `k` is the number of elements found, which is also the position of the first one
        // missing.
        auto curto = [&](std::size_t k) {
            return std::unexpected(o.erro(fmt::format("invalid length {}, expected struct Arquivo with 2 elements", k), n.fim));
        };
        if (n.itens.empty()) return curto(0);
        // Read before the length is tested again, so a lone element of the wrong type gives a type
        // error and not "invalid length 1".
        if (auto ok = guardar_em(ler_gravada(n.itens[0], o), a.gravadaEmMs); !ok) return std::unexpected(ok.error());
        if (n.itens.size() < 2) return curto(1);
        if (auto ok = guardar_em(ler_rotinas_no(n.itens[1], o), a.rotinas); !ok) return std::unexpected(ok.error());
        if (n.itens.size() > 2) return std::unexpected(excesso(n, 2, o));
        return a;
    }
    return std::unexpected(o.erro(tipo_invalido(n, esperado_arquivo()), n.fim));
}

// Lê o texto inteiro e aplica o leitor, com as posições do texto.
template <class T, class F>
R<T> do_texto(std::string_view texto, F ler) {
    // Syntax errors, including text left over after the value, end here before any record rule is
    // applied.
    auto no = ler_json_posicionado(texto);
    if (!no) return std::unexpected(no.error());
    // `Origem` keeps only a view of `texto`. That is enough, because the position is worked out
    // while the reader runs and the result owns its strings.
    return ler(*no, Origem(texto));
}

// Same readers as for text, but the empty `Origem` leaves the positions out of the messages.
template <class T, class F>
R<T> do_json(const Json& v, F ler) {
    try {
        // The conversion to nodes is inside the `try` too, so an exception from it or from the
        // reader becomes an error value.
        return ler(no_do_json(v), Origem());
    } catch (const std::exception& e) {
        return std::unexpected(motivo_em_portugues(e.what()));
    }
}

}  // namespace

// Exact comparison, with upper and lower case distinct: "umaVez" gives 3 and "umavez" gives
// nothing.
std::optional<std::size_t> variante_de_quando(std::string_view etiqueta) {
    for (std::size_t i = 0; i < kEtiquetas.size(); ++i)
        if (kEtiquetas[i] == etiqueta) return i;
    return std::nullopt;
}

// From here on the functions come in pairs, one for a `Json` already read and one for text. Each
// pair shares its node reader, so the same record is accepted or refused either way.
std::expected<Quando, std::string> quando_do_conteudo(const Json& v) { return do_json<Quando>(v, ler_quando_no); }
std::expected<Quando, std::string> ler_quando(std::string_view t) { return do_texto<Quando>(t, ler_quando_no); }
std::expected<Prazo, std::string> prazo_do_conteudo(const Json& v) { return do_json<Prazo>(v, ler_prazo_no); }
std::expected<Prazo, std::string> ler_prazo(std::string_view t) { return do_texto<Prazo>(t, ler_prazo_no); }
std::expected<Rotina, std::string> rotina_do_conteudo(const Json& v) { return do_json<Rotina>(v, ler_rotina_no); }
std::expected<Rotina, std::string> ler_rotina(std::string_view t) { return do_texto<Rotina>(t, ler_rotina_no); }
std::expected<std::vector<Rotina>, std::string> rotinas_do_conteudo(const Json& v) {
    return do_json<std::vector<Rotina>>(v, ler_rotinas_no);
}
std::expected<std::vector<Rotina>, std::string> ler_rotinas(std::string_view t) {
    return do_texto<std::vector<Rotina>>(t, ler_rotinas_no);
}
// The file is read from text only, so its errors can always carry a position.
std::expected<ArquivoDeRotinas, std::string> ler_arquivo_de_rotinas(std::string_view t) {
    return do_texto<ArquivoDeRotinas>(t, ler_arquivo_no);
}

// Always writes the object form with `tipo` first, using the field names that `campos_da_variante`
// gives for reading. A name changed in one place must change in the other.
JsonOrdenado quando_em_json(const Quando& q) {
    JsonOrdenado o = JsonOrdenado::object();
    o["tipo"] = kEtiquetas[q.index()];
    if (auto* d = std::get_if<Diario>(&q)) {
        o["hora"] = d->hora;
        o["minuto"] = d->minuto;
    } else if (auto* u = std::get_if<Uteis>(&q)) {
        o["hora"] = u->hora;
        o["minuto"] = u->minuto;
    } else if (auto* c = std::get_if<Cada>(&q)) {
        o["minutos"] = c->minutos;
    } else {
        // Only `UmaVez` is left at this point, so `std::get` does not throw.
        o["em"] = std::get<UmaVez>(q).em;
    }
    return o;
}

// Both keys are written even when one or both are empty; `ler_prazo_no` accepts them back as null.
JsonOrdenado prazo_em_json(const Prazo& p) { return {{"ate", p.ate}, {"vezes", p.vezes}}; }

// Adds the key to an object the caller already has, or replaces the value if the key is there.
void escrever_quando(JsonOrdenado& objeto, const Quando& q) { objeto["quando"] = quando_em_json(q); }
void escrever_prazo(JsonOrdenado& objeto, const Prazo& p) { objeto["prazo"] = prazo_em_json(p); }

// The number returned is the one `ler_campo_da_rotina` expects. The comparison is exact, so a key
// with different case counts as unknown.
std::optional<std::size_t> campo_da_rotina(std::string_view chave) {
    for (std::size_t i = 0; i < kCamposDaRotina.size(); ++i)
        if (kCamposDaRotina[i] == chave) return i;
    return std::nullopt;
}

// These names appear in the error when the value is neither an object nor an array.
std::string_view esperado_rotina() { return "struct Rotina"; }
std::string_view esperado_arquivo() { return "struct Arquivo"; }

// A ordem das chaves é a do arquivo de rotinas.
void to_json(JsonOrdenado& j, const Rotina& r) {
    // The order is also that of `kCamposDaRotina`, and each key must be spelled as there: a
    // misspelled optional one would be skipped on reading and its value lost without an error.
    j = {{"id", r.id},
         {"sessao", r.sessao},
         {"conta", r.conta},
         {"pasta", r.pasta},
         {"nome", r.nome},
         {"effort", r.effort},
         {"modo", r.modo},
         {"modelo", r.modelo},
         {"pedido", r.pedido},
         {"quando", quando_em_json(r.quando)},
         {"prazo", prazo_em_json(r.prazo)},
         {"criadaPor", r.criadaPor},
         {"criadaEm", r.criadaEm},
         {"proxima", r.proxima},
         {"ultima", r.ultima},
         {"feitas", r.feitas},
         {"puladas", r.puladas},
         {"pausada", r.pausada}};
}

// The implicit conversion goes through `to_json` above, as it does for each element of the list
// below.
JsonOrdenado rotina_em_json(const Rotina& r) { return r; }

JsonOrdenado rotinas_em_json(const std::vector<Rotina>& rotinas) { return rotinas; }

// Writes the two keys that `ler_arquivo_no` requires. An empty list still writes `rotinas`, since
// without the key the file would be refused on reading.
std::string texto_do_arquivo_de_rotinas(const ArquivoDeRotinas& a) {
    JsonOrdenado o = JsonOrdenado::object();
    o["gravadaEmMs"] = a.gravadaEmMs;
    o["rotinas"] = rotinas_em_json(a.rotinas);
    return escrever_bonito(o);
}

}  // namespace uvo::agenda
