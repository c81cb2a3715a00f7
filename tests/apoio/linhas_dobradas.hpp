#pragma once
// A conta das linhas do registro dobradas: quantas linhas o registro representa, as escritas mais
// as contagens das que ficaram sem linha (no fim de uma linha ou nos resumos).
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace uvo::teste {

inline std::vector<std::string> linhas_do_registro(const std::string& conteudo) {
    std::vector<std::string> r;
    std::istringstream in(conteudo);
    for (std::string l; std::getline(in, l);) r.push_back(l);
    return r;
}

struct ContagemDobrada {
    std::size_t escritas = 0;
    std::uint64_t representadas = 0;
    std::size_t resumos = 0;
};

// `linhas` "<ms> <texto>": as de uma forma só, com os resumos dela.
inline ContagemDobrada contar_dobradas(const std::vector<std::string>& linhas) {
    static const std::regex fim(R"( \(e mais ([0-9]+) sem registro desde a linha anterior\)$)");
    static const std::regex resumo(R"(^[0-9]+ registro: mais ([0-9]+) linha\(s\) como ".*" sem registro desde a linha anterior$)");
    ContagemDobrada c;
    for (const auto& l : linhas) {
        std::smatch m;
        if (std::regex_match(l, m, resumo)) {
            ++c.resumos;
            c.representadas += std::stoull(m[1]);
            continue;
        }
        ++c.escritas;
        ++c.representadas;
        if (std::regex_search(l, m, fim)) c.representadas += std::stoull(m[1]);
    }
    return c;
}

}  // namespace uvo::teste
