/*
 * Parses version text into its numeric, pre-release and build parts, and orders two parsed
 * versions. Parsing peels the text from the right, build first, then pre-release, and what remains
 * must be exactly three numbers. Malformed text gives an empty result, never a partly filled
 * version. The comparison relies on the parser having refused leading zeros, and it ignores the
 * build.
 */
#include "comum/versao.hpp"

#include <algorithm>
#include <charconv>

namespace uvo {

namespace {

std::optional<std::uint64_t> numero(std::string_view t) {
    // "0" passes but "01" doesn't, so each number has a single spelling.
    if (t.empty() || (t.size() > 1 && t[0] == '0')) return std::nullopt;
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // from_chars stops at the first non-digit, so "1x" is caught by the end check; a value above
    // 64 bits is caught by ec.
    if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    return n;
}

bool identificador_valido(std::string_view t) {
    if (t.empty()) return false;
    return std::all_of(t.begin(), t.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

bool so_digitos(std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string_view> partes(std::string_view t, char sep) {
    std::vector<std::string_view> r;
    while (true) {
        auto p = t.find(sep);
        // Empty pieces are kept: "a..b" gives "a", "" and "b", which lets the callers refuse the
        // doubled dot.
        r.push_back(t.substr(0, p));
        if (p == std::string_view::npos) return r;
        t.remove_prefix(p + 1);
    }
}

}  // namespace

std::optional<Versao> ler_versao(std::string_view t) {
    Versao v;
    // The build goes first because it may contain '-': in "1.0.0+a-b" there is no pre-release.
    if (auto p = t.find('+'); p != std::string_view::npos) {
        v.build = std::string(t.substr(p + 1));
        for (auto id : partes(v.build, '.'))
            if (!identificador_valido(id)) return std::nullopt;
        t = t.substr(0, p);
    }
    // Only the first '-' separates; "1.0.0-x-y" has the single identifier "x-y".
    if (auto p = t.find('-'); p != std::string_view::npos) {
        for (auto id : partes(t.substr(p + 1), '.')) {
            if (!identificador_valido(id) || (so_digitos(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
            v.pre.emplace_back(id);
        }
        t = t.substr(0, p);
    }
    auto ns = partes(t, '.');
    if (ns.size() != 3) return std::nullopt;
    auto a = numero(ns[0]), b = numero(ns[1]), c = numero(ns[2]);
    if (!a || !b || !c) return std::nullopt;
    v.maior = *a;
    v.menor = *b;
    v.correcao = *c;
    return v;
}

int comparar_versoes(const Versao& a, const Versao& b) {
    if (a.maior != b.maior) return a.maior < b.maior ? -1 : 1;
    if (a.menor != b.menor) return a.menor < b.menor ? -1 : 1;
    if (a.correcao != b.correcao) return a.correcao < b.correcao ? -1 : 1;
    // Sem pré-versão vem depois de qualquer pré-versão.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        const auto &x = a.pre[i], &y = b.pre[i];
        bool nx = so_digitos(x), ny = so_digitos(y);
        if (nx && ny) {
            auto vx = numero(x), vy = numero(y);
            if (vx && vy && *vx != *vy) return *vx < *vy ? -1 : 1;
            if (!vx || !vy) {  // longos demais para 64 bits: compara pelo tamanho e depois pelo texto
                // Without leading zeros, more digits means a larger number, and at equal length
                // text order is numeric order.
                if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
                if (x != y) return x < y ? -1 : 1;
            }
        } else if (nx != ny) {
            return nx ? -1 : 1;  // numérico vem antes
        } else if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // With a common prefix equal, the shorter list comes first: "1.0.0-alpha" before
    // "1.0.0-alpha.1".
    if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
    return 0;
}

}  // namespace uvo
