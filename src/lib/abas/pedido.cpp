// Leitura do `PedidoAba` e a forma JSON de `AbaAberta`.
#include <array>

#include "lib/abas/abas.hpp"

namespace uvo::abas {

namespace {

// The size is written out, so a new field means changing it here, adding the name, and reading the
// value in ler_pedido_aba.
constexpr std::array<std::string_view, 14> kCampos = {
    "tipo",   "cwd",     "conta",    "cols",     "rows",   "effort", "effortSubagentes",
    "modo",   "modelo",  "retomar",  "bifurcarEm", "remoto", "perfil", "fluxo"};

}  // namespace

// Checks the form of the values, not their meaning: an unknown tipo or a modelo with odd
// characters passes here and is dealt with when the command is built. The first error ends the
// reading.
std::expected<PedidoAba, std::string> ler_pedido_aba(const Json& v) {
    // Um arranjo maior que os 14 campos também é recusado, pelo próprio leitor de registros.
    auto reg = Registro::de(v, "struct PedidoAba", std::span<const std::string_view>(kCampos));
    if (!reg) return std::unexpected(reg.error());
    PedidoAba p;

    // No arranjo todos os 14 valores têm de estar lá (null onde não há valor).
    auto campo = [&](std::string_view nome) -> std::expected<const Json*, std::string> {
        // In an object, a missing field gives a null pointer, which is not an error, so
        // {"tipo":"shell","cols":80,"rows":24} is a complete request. The same request as an array
        // needs its 14 positions.
        if (!reg->eh_arranjo()) return reg->campo(nome);
        auto c = reg->obrigatorio(nome);
        if (!c) return std::unexpected(c.error());
        return &c->get();
    };
    auto texto = [&](std::string_view nome, std::optional<std::string>& destino) -> std::expected<void, std::string> {
        auto cp = campo(nome);
        if (!cp) return std::unexpected(cp.error());
        const Json* c = *cp;
        // A missing field leaves the destination untouched, that is, without a value.
        if (!c) return {};
        auto t = ler_texto_opcional(*c);
        if (!t) return std::unexpected(t.error());
        destino = std::move(*t);
        return {};
    };

    // Obrigatórios na ordem da declaração: o primeiro que falta é o nomeado.
    auto tipo = reg->obrigatorio("tipo");
    if (!tipo) return std::unexpected(tipo.error());
    auto t = ler_texto(tipo->get());
    if (!t) return std::unexpected(t.error());
    p.tipo = std::move(*t);

    if (auto r = texto("cwd", p.cwd); !r) return std::unexpected(r.error());
    if (auto r = texto("conta", p.conta); !r) return std::unexpected(r.error());

    // cols and rows have no default: they are required even for a piped claude tab, which has no
    // terminal.
    auto cols = reg->obrigatorio("cols");
    if (!cols) return std::unexpected(cols.error());
    auto c = ler_u16(cols->get());
    if (!c) return std::unexpected(c.error());
    p.cols = *c;

    auto rows = reg->obrigatorio("rows");
    if (!rows) return std::unexpected(rows.error());
    auto r = ler_u16(rows->get());
    if (!r) return std::unexpected(r.error());
    p.rows = *r;

    // From here on the texts are optional, but one of the wrong type still refuses the whole
    // request instead of being ignored.
    if (auto e = texto("effort", p.effort); !e) return std::unexpected(e.error());
    if (auto e = texto("effortSubagentes", p.effortSubagentes); !e) return std::unexpected(e.error());
    if (auto e = texto("modo", p.modo); !e) return std::unexpected(e.error());
    if (auto e = texto("modelo", p.modelo); !e) return std::unexpected(e.error());
    if (auto e = texto("retomar", p.retomar); !e) return std::unexpected(e.error());
    if (auto e = texto("bifurcarEm", p.bifurcarEm); !e) return std::unexpected(e.error());
    if (auto e = texto("remoto", p.remoto); !e) return std::unexpected(e.error());
    if (auto e = texto("perfil", p.perfil); !e) return std::unexpected(e.error());

    auto fluxo = campo("fluxo");
    if (!fluxo) return std::unexpected(fluxo.error());
    // Null is set apart before ler_bool, which reads a plain boolean; null and a missing field
    // both leave the default of PedidoAba.
    if (const Json* f = *fluxo; f && !f->is_null()) {
        auto b = ler_bool(*f);
        if (!b) return std::unexpected(b.error());
        p.fluxo = *b;
    }
    return p;
}

JsonOrdenado para_json(const AbaAberta& a) {
    JsonOrdenado j;
    j["id"] = a.id;
    // The key is written even without a process number, as null, so the page finds the same four
    // keys in every answer.
    if (a.pid) j["pid"] = *a.pid;
    else j["pid"] = nullptr;
    j["cwd"] = a.cwd;
    j["confiavel"] = a.confiavel;
    return j;
}

}  // namespace uvo::abas
