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
// registros BOUNDSHEET; xls com milhares de folhas de milhares de linhas vazias cada.
const std::vector<PlanilhaHostil>& planilhas_hostis();

// xls montado à mão: um registro BIFF8, o arquivo composto em volta do fluxo Workbook, e o fluxo
// de um livro com as folhas dadas (cada uma com os registros de célula dela) e um SST.
std::string biff(std::uint16_t tipo, const std::string& dados);
bool gravar_xls(const std::filesystem::path& caminho, std::string fluxo);
struct FolhaXls {
    std::string nome;     // até 255 caracteres ASCII
    std::string celulas;  // registros de célula (numero_xls, texto_xls)
};
std::string livro_xls(const std::vector<FolhaXls>& folhas, const std::vector<std::string>& textos);
std::string numero_xls(std::uint16_t linha, std::uint16_t coluna, double valor);
// A célula com o texto `indice` do SST.
std::string texto_xls(std::uint16_t linha, std::uint16_t coluna, std::uint32_t indice);

// Milhares de folhas com linhas vazias (como um livro de muitas folhas-grade): cada folha tem um
// número na primeira linha e outro na linha `linhas`, e nada entre eles.
bool xls_de_folhas_em_grade(const std::filesystem::path& caminho, std::uint32_t folhas, std::uint16_t linhas);

}  // namespace uvo::teste
