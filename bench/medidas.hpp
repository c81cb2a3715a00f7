#pragma once
// Contas pequenas dos benchmarks de janela: o número dado pelo ambiente, a mediana e o máximo.
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace uvo::teste {

// Um número positivo de `nome` no ambiente; `padrao` quando falta ou não serve.
inline int numero_positivo(const char* nome, int padrao) {
    const char* n = std::getenv(nome);
    const int v = n ? std::atoi(n) : -1;
    return v > 0 ? v : padrao;
}

inline double mediana(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

inline double maximo(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

}  // namespace uvo::teste
