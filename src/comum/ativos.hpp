#pragma once
// Tabela dos arquivos da interface embutidos no programa (gerada na compilação).
#include <optional>
#include <span>
#include <string_view>

namespace uvo::ativos {

struct Ativo {
    std::string_view caminho;  // relativo à raiz da interface, com '/', sem '/' inicial
    std::string_view dados;
};

std::span<const Ativo> tabela();
std::optional<std::string_view> achar(std::string_view caminho);

}  // namespace uvo::ativos
