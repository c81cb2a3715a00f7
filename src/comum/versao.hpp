#pragma once
// Versões no formato maior.menor.correção[-pré][+build], comparadas pela precedência do SemVer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uvo {

struct Versao {
    std::uint64_t maior = 0, menor = 0, correcao = 0;
    std::vector<std::string> pre;  // identificadores da pré-versão
    std::string build;
};
std::optional<Versao> ler_versao(std::string_view texto);
// <0, 0 ou >0 pela precedência das versões (o build não conta).
int comparar_versoes(const Versao& a, const Versao& b);

}  // namespace uvo
