#pragma once
// Pastas de trabalho grandes como o Excel e o Calc as gravam (xlsx e xlsb com textos
// compartilhados e a faixa declarada, xlsb com os textos na célula, xls de números, ods com os
// prefixos inteiros), geradas aos pedaços direto no zip: centenas de MB descompactados sem nunca
// estarem inteiros na memória do teste. Cada célula de texto diz de onde vem.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "apoio/bytes_xlsb.hpp"
#include "apoio/planilhas_hostis.hpp"
#include "apoio/zip_de_teste.hpp"

namespace uvo::teste::livros {

namespace fs = std::filesystem;
using Linhas = std::vector<std::vector<std::string>>;

struct Folha {
    std::string nome;
    std::uint32_t linhas, colunas;
    std::uint32_t largura = 20;  // caracteres de cada texto
    bool grande() const { return linhas > 3; }
};

// A pequena: três linhas de uma célula, sempre as mesmas.
inline const Linhas kPequena = {{"pequena 1"}, {"pequena 2"}, {"pequena 3"}};

// O texto da célula (l, c) de uma folha, a partir de 1: diz de onde vem, com a largura da folha.
inline std::string texto(const Folha& f, std::uint32_t l, std::uint32_t c) {
    if (!f.grande()) return kPequena[l - 1][c - 1];
    std::string t = f.nome.substr(0, 1) + std::to_string(l) + "C" + std::to_string(c) + "-";
    t.resize(std::max<std::size_t>(f.largura, t.size()), '.');
    return t;
}

inline std::string letras(std::uint32_t n) {
    std::string s;
    for (; n > 0; n = (n - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
    return s;
}

// As linhas de uma folha geradas em pedaços de 100 linhas: `linha(l, saida)` escreve a linha l.
inline Pedacos linhas_em_pedacos(std::string comeco, std::uint32_t total, std::function<void(std::uint32_t, std::string&)> linha,
                          std::string fim) {
    return [=](std::size_t n, std::string& s) {
        const std::size_t blocos = (total + 99) / 100;
        if (n == 0) s += comeco;
        if (n > blocos) return false;
        if (n == blocos) {
            s += fim;
            return true;
        }
        for (std::uint32_t l = static_cast<std::uint32_t>(n * 100 + 1); l <= std::min<std::uint64_t>(total, n * 100 + 100); ++l) linha(l, s);
        return true;
    };
}

// O índice do texto (l, c) na tabela de textos compartilhados: as folhas em ordem, linha a linha,
// como o Excel grava a tabela.
struct Indices {
    std::vector<std::uint32_t> base;
    explicit Indices(const std::vector<Folha>& folhas) {
        std::uint32_t b = 0;
        for (const auto& f : folhas) base.push_back(b), b += f.linhas * f.colunas;
    }
    std::uint32_t operator()(std::size_t folha, const Folha& f, std::uint32_t l, std::uint32_t c) const {
        return base[folha] + (l - 1) * f.colunas + (c - 1);
    }
};

// Todos os textos das folhas, na ordem dos índices.
inline Pedacos textos_em_pedacos(const std::vector<Folha>& folhas, std::string comeco, std::function<void(const std::string&, std::string&)> um,
                          std::string fim) {
    return [=](std::size_t n, std::string& s) {
        if (n == 0) {
            s += comeco;
            return true;
        }
        // Um pedaço por 100 linhas de cada folha, e o fim.
        std::size_t k = n - 1;
        for (const auto& f : folhas) {
            const std::size_t blocos = (f.linhas + 99) / 100;
            if (k >= blocos) {
                k -= blocos;
                continue;
            }
            for (std::uint32_t l = static_cast<std::uint32_t>(k * 100 + 1); l <= std::min<std::uint64_t>(f.linhas, k * 100 + 100); ++l)
                for (std::uint32_t c = 1; c <= f.colunas; ++c) um(texto(f, l, c), s);
            return true;
        }
        if (k == 0) {
            s += fim;
            return true;
        }
        return false;
    };
}

// --- xlsx com textos compartilhados e a faixa declarada, como o Excel grava ---

inline void montar_xlsx(const fs::path& caminho, const std::vector<Folha>& folhas) {
    std::string livro = R"(<workbook xmlns:r="r"><sheets>)", rels = "<Relationships>";
    std::vector<std::pair<std::string, Pedacos>> geradas;
    const Indices indice(folhas);
    for (std::size_t i = 0; i < folhas.size(); ++i) {
        const Folha f = folhas[i];
        const std::string id = "rId" + std::to_string(i + 1), parte = "worksheets/s" + std::to_string(i + 1) + ".xml";
        livro += "<sheet name=\"" + f.nome + "\" r:id=\"" + id + "\"/>";
        rels += "<Relationship Id=\"" + id + "\" Target=\"" + parte + "\"/>";
        const std::string comeco = "<worksheet><dimension ref=\"A1:" + letras(f.colunas) + std::to_string(f.linhas) + "\"/><sheetData>";
        geradas.emplace_back("xl/" + parte, linhas_em_pedacos(comeco, f.linhas,
                                                              [=](std::uint32_t l, std::string& s) {
                                                                  s += "<row r=\"" + std::to_string(l) + "\">";
                                                                  for (std::uint32_t c = 1; c <= f.colunas; ++c)
                                                                      s += "<c t=\"s\"><v>" + std::to_string(indice(i, f, l, c)) + "</v></c>";
                                                                  s += "</row>";
                                                              },
                                                              "</sheetData></worksheet>"));
    }
    geradas.emplace_back("xl/sharedStrings.xml", textos_em_pedacos(folhas, "<sst>",
                                                                   [](const std::string& t, std::string& s) { s += "<si><t>" + t + "</t></si>"; },
                                                                   "</sst>"));
    montar_zip_gerado(caminho, {{"xl/workbook.xml", livro + "</sheets></workbook>"}, {"xl/_rels/workbook.xml.rels", rels + "</Relationships>"}},
                      geradas);
}

// --- xlsb com textos compartilhados (BrtCellIsst) ou na própria célula (BrtCellSt) ---

inline void montar_xlsb(const fs::path& caminho, const std::vector<Folha>& folhas, bool compartilhados) {
    using namespace uvo::teste::xlsb;
    const std::string rels =
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.bin"/></Relationships>)";
    std::string livro = reg(131, "") + reg(143, ""), rels_livro = "<Relationships>";
    std::vector<std::pair<std::string, Pedacos>> geradas;
    const Indices indice(folhas);
    auto largo8 = [](const std::string& t) { return largo(std::u16string(t.begin(), t.end())); };
    for (std::size_t i = 0; i < folhas.size(); ++i) {
        const Folha f = folhas[i];
        const std::string id = "rId" + std::to_string(i + 1), parte = "worksheets/s" + std::to_string(i + 1) + ".bin";
        livro += reg(156, u32(0) + u32(static_cast<std::uint32_t>(i + 1)) + largo8(id) + largo8(f.nome));
        rels_livro += "<Relationship Id=\"" + id + "\" Target=\"" + parte + "\"/>";
        // BrtWsDim: primeira e última linha, primeira e última coluna.
        const std::string comeco = reg(129, "") + reg(148, u32(0) + u32(f.linhas - 1) + u32(0) + u32(f.colunas - 1)) + reg(145, "");
        geradas.emplace_back("xl/" + parte, linhas_em_pedacos(comeco, f.linhas,
                                                              [=](std::uint32_t l, std::string& s) {
                                                                  s += reg(0, u32(l - 1) + std::string(13, '\0'));
                                                                  for (std::uint32_t c = 1; c <= f.colunas; ++c)
                                                                      s += compartilhados ? reg(7, u32(c - 1) + u32(0) + u32(indice(i, f, l, c)))
                                                                                          : reg(6, u32(c - 1) + u32(0) + largo8(texto(f, l, c)));
                                                              },
                                                              reg(146, "") + reg(130, "")));
    }
    std::vector<std::pair<std::string, std::string>> prontas = {{"_rels/.rels", rels},
                                                                {"xl/workbook.bin", livro + reg(144, "") + reg(132, "")},
                                                                {"xl/_rels/workbook.bin.rels", rels_livro + "</Relationships>"}};
    if (compartilhados) {
        std::uint32_t total = 0;
        for (const auto& f : folhas) total += f.linhas * f.colunas;
        geradas.emplace_back("xl/sharedStrings.bin",
                             textos_em_pedacos(folhas, reg(159, u32(total) + u32(total)),
                                               [=](const std::string& t, std::string& s) { s += reg(19, std::string(1, '\0') + largo8(t)); },
                                               reg(160, "")));
    }
    montar_zip_gerado(caminho, prontas, geradas);
}

// --- xls: números nas grandes (um MULRK por linha), textos do SST na pequena ---

inline std::string numero_de(std::uint32_t l, std::uint32_t c) { return std::to_string(l * 1000 + c); }

inline void montar_xls(const fs::path& caminho, const std::vector<Folha>& folhas) {
    using uvo::teste::biff;
    auto u16 = [](std::uint32_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; };
    auto u32 = [&](std::uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); };
    std::vector<uvo::teste::FolhaXls> lista;
    for (const auto& f : folhas) {
        std::string celulas;
        if (f.grande()) {
            // DIMENSIONS: primeira linha, última + 1, primeira coluna, última + 1.
            celulas = biff(0x0200, u32(0) + u32(f.linhas) + u16(0) + u16(f.colunas) + u16(0));
            for (std::uint32_t l = 1; l <= f.linhas; ++l) {
                std::string d = u16(l - 1) + u16(0);
                for (std::uint32_t c = 1; c <= f.colunas; ++c) d += u16(0) + u32(((l * 1000 + c) << 2) | 2);
                celulas += biff(0x00BD, d + u16(f.colunas - 1));
            }
        } else {
            for (std::uint16_t l = 0; l < 3; ++l) celulas += uvo::teste::texto_xls(l, 0, l);
        }
        lista.push_back({f.nome, std::move(celulas)});
    }
    ASSERT_TRUE(uvo::teste::gravar_xls(caminho, uvo::teste::livro_xls(lista, {"pequena 1", "pequena 2", "pequena 3"})));
}

// --- ods como o Calc grava (prefixos inteiros, tipo do valor duas vezes) ---

inline void montar_ods(const fs::path& caminho, const std::vector<Folha>& folhas) {
    const std::string comeco =
        R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
        R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
        R"(xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0"><office:body><office:spreadsheet>)";
    const std::string fim = "</office:spreadsheet></office:body></office:document-content>";
    // Pedaço 0: o começo; depois, por folha, o começo da tabela, as linhas em blocos de 100 e o fim dela.
    Pedacos conteudo = [=](std::size_t n, std::string& s) {
        if (n == 0) {
            s += comeco;
            return true;
        }
        std::size_t k = n - 1;
        for (const auto& f : folhas) {
            const std::size_t blocos = (f.linhas + 99) / 100;
            if (k >= blocos + 2) {
                k -= blocos + 2;
                continue;
            }
            if (k == 0) s += "<table:table table:name=\"" + f.nome + "\" table:style-name=\"ta1\">";
            else if (k == blocos + 1) s += "</table:table>";
            else
                for (std::uint32_t l = static_cast<std::uint32_t>((k - 1) * 100 + 1); l <= std::min<std::uint64_t>(f.linhas, k * 100); ++l) {
                    s += "<table:table-row table:style-name=\"ro1\">";
                    for (std::uint32_t c = 1; c <= f.colunas; ++c)
                        s += R"(<table:table-cell office:value-type="string" calcext:value-type="string"><text:p>)" + texto(f, l, c) +
                             "</text:p></table:table-cell>";
                    s += "</table:table-row>";
                }
            return true;
        }
        if (k == 0) {
            s += fim;
            return true;
        }
        return false;
    };
    montar_zip_gerado(caminho, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}}, {{"content.xml", conteudo}});
}

}  // namespace uvo::teste::livros
