#pragma once
// Pastas de trabalho hostis: arquivos pequenos (até 20 MB) com contagens enormes de estrutura,
// gerados na hora pelo teste ou pelo benchmark (nada grande fica no repositório).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace uvo::teste {

struct PlanilhaHostil {
    std::string arquivo;   // nome do arquivo, com a extensão que escolhe o leitor
    std::string descricao;  // o que ele tem de hostil
    std::uint64_t folhas;   // quantas folhas o livro lista
    // Grava o arquivo; falso quando a libzip ou a gravação falhou.
    bool (*gravar)(const std::filesystem::path& caminho);
};

// As classes: ods com milhões de tabelas vazias no content.xml; xlsb com milhões de textos
// compartilhados vazios; xlsx e xlsb que listam 2,3 milhões de folhas; xls com 1,5 milhão de
// registros BOUNDSHEET.
const std::vector<PlanilhaHostil>& planilhas_hostis();

}  // namespace uvo::teste
