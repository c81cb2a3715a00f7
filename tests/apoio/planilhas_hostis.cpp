/*
 * Builds workbooks with huge structure counts in memory and writes them to disk as xls, xlsb, xlsx
 * or ods. The xls path nests byte strings: cell records go into a sheet, sheets into a Workbook
 * stream with precomputed offsets, and the stream into a compound file. The other formats fill one
 * XML or binary part by repeating a tiny element, then hand all parts to libzip. A table at the
 * end pairs each generator with its file name and the sheet count it lists, so callers run
 * generators through function pointers. The generators share no mutable state, so they can run in
 * any order.
 */
#include "apoio/planilhas_hostis.hpp"
#include "apoio/bytes_xlsb.hpp"

#include <cstring>
#include <fstream>

#include <zip.h>

namespace uvo::teste {

namespace fs = std::filesystem;

using namespace xlsb;

// The length field has 16 bits and counts only the payload, not the 4 header bytes, so `dados`
// must stay under 65,536 bytes. An empty payload gives a 4-byte record, as the end records use.
std::string biff(std::uint16_t tipo, const std::string& dados) {
    return u16(tipo) + u16(static_cast<std::uint16_t>(dados.size())) + dados;
}

// Takes the stream by value because it pads it to whole sectors. Returns false when the stream
// needs too many FAT sectors, before the file is touched, or when opening or writing fails.
bool gravar_xls(const fs::path& caminho, std::string fluxo) {
    constexpr std::size_t setor = 4096;
    constexpr std::uint32_t fim = 0xFFFFFFFE, livre = 0xFFFFFFFF, de_fat = 0xFFFFFFFD;
    // Rounds up, so 4,097 bytes take 2 sectors.
    const std::size_t setores_do_fluxo = (fluxo.size() + setor - 1) / setor;
    // FAT nos primeiros setores, depois o diretório, depois o fluxo.
    std::size_t setores_de_fat = 1;
    while (setores_de_fat * (setor / 4) < setores_de_fat + 1 + setores_do_fluxo) ++setores_de_fat;
    // The FAT also has to describe its own sectors and the directory, hence the search above. With
    // 1,024 entries per sector, a stream of 4,761 sectors needs 5: four give 4,096 entries for
    // 4,766 sectors, five give 5,120 for 4,767. The header has room for 109 FAT sector numbers and
    // no extension chain is written, so anything larger is refused.
    if (setores_de_fat > 109) return false;
    // Sector 0 is the one right after the header. With 5 FAT sectors (0 to 4), the directory is
    // sector 5 and the stream starts at 6.
    const auto dir = static_cast<std::uint32_t>(setores_de_fat);
    const std::uint32_t inicio = dir + 1;
    std::string fat;
    // Entries must be appended in sector order, since an entry's position is the sector it
    // describes. FAT sectors carry their own mark instead of a next sector.
    for (std::size_t i = 0; i < setores_de_fat; ++i) fat += u32(de_fat);
    // The directory fits in one sector, so its chain ends at once.
    fat += u32(fim);
    for (std::size_t i = 0; i < setores_do_fluxo; ++i)
        fat += u32(i + 1 == setores_do_fluxo ? fim : static_cast<std::uint32_t>(inicio + i + 1));
    // Fills the unused entries with 0xFFFFFFFF, the same value as `livre`. The sizing loop
    // guarantees that this only grows the string.
    fat.resize(setores_de_fat * setor, '\xFF');

    // With 4,096-byte sectors the header fills a whole sector too; the zeros after its fields keep
    // sector 0 at offset 4,096.
    std::string cabeca(setor, '\0');
    const unsigned char assinatura[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(cabeca.data(), assinatura, 8);
    auto por = [&](std::size_t pos, const std::string& b) { cabeca.replace(pos, b.size(), b); };
    // The sector size is stored as a power of two: 12 means 4,096 and must agree with `setor`.
    por(0x18, u16(0x003E) + u16(0x0004) + u16(0xFFFE) + u16(12) + u16(6));
    // Both `fim` values with a zero count after them say that there is no mini FAT and no chain of
    // extra FAT sector numbers.
    por(0x28, u32(1) + u32(static_cast<std::uint32_t>(setores_de_fat)) + u32(dir) + u32(0) + u32(4096) + u32(fim) + u32(0) +
                  u32(fim) + u32(0));
    for (std::size_t i = 0; i < 109; ++i) por(0x4C + 4 * i, u32(i < setores_de_fat ? static_cast<std::uint32_t>(i) : livre));

    auto entrada = [&](std::u16string_view nome, unsigned char tipo, std::uint32_t filho, std::uint32_t comeco, std::uint64_t tamanho) {
        std::string e(128, '\0');
        for (std::size_t i = 0; i < nome.size(); ++i) e.replace(2 * i, 2, u16(static_cast<std::uint16_t>(nome[i])));
        // The name length is in bytes and includes the UTF-16 terminator: "Workbook" gives 2 * (8
        // + 1) = 18.
        e.replace(0x40, 2, u16(static_cast<std::uint16_t>(2 * (nome.size() + 1))));
        e[0x42] = static_cast<char>(tipo);
        e[0x43] = 1;
        e.replace(0x44, 12, u32(livre) + u32(livre) + u32(filho));
        e.replace(0x74, 12, u32(comeco) + u32(static_cast<std::uint32_t>(tamanho)) + u32(static_cast<std::uint32_t>(tamanho >> 32)));
        return e;
    };
    // The root is entry 0 and points to entry 1, the stream, as its child. This must run before
    // the padding below, so that the recorded size is the real one.
    std::string diretorio = entrada(u"Root Entry", 5, 1, fim, 0) + entrada(u"Workbook", 2, livre, inicio, fluxo.size());
    // A sector holds 32 entries of 128 bytes, so 30 empty ones follow. Their links are set to
    // `livre` because a zero would point to the root.
    while (diretorio.size() < setor) {
        std::string vazia(128, '\0');
        vazia.replace(0x44, 12, u32(livre) + u32(livre) + u32(livre));
        diretorio += vazia;
    }
    fluxo.resize(setores_do_fluxo * setor, '\0');
    std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
    // The write order has to match the sector numbers given out above.
    for (const std::string* b : {&cabeca, &fat, &diretorio, &fluxo}) f.write(b->data(), static_cast<std::streamsize>(b->size()));
    // Flushing here brings buffered write errors into the result; a failed open also ends up as
    // false.
    return static_cast<bool>(f.flush());
}


std::string livro_xls(const std::vector<FolhaXls>& folhas, const std::vector<std::string>& textos) {
    auto bof = [](std::uint16_t dt) { return biff(0x0809, u16(0x0600) + u16(dt) + std::string(12, '\0')); };
    // Textos compartilhados num SST só (cada texto em bytes de 8 bits; o registro cabe em 8.224 bytes).
    std::string sst = u32(static_cast<std::uint32_t>(textos.size())) + u32(static_cast<std::uint32_t>(textos.size()));
    // The zero byte marks the text as 8-bit characters, so the length counts both characters and
    // bytes.
    for (const auto& t : textos) sst += u16(static_cast<std::uint16_t>(t.size())) + std::string(1, '\0') + t;
    std::string fim_globais = biff(0x00FC, sst) + biff(0x000A, "");
    // Each BOUNDSHEET holds the absolute offset of its sheet, so the size of the globals must be
    // known before they are written. One sheet "F1" without texts gives 20 + 16 + (4 + 8 + 2) =
    // 50, exactly where its BOF lands.
    std::size_t posicao = bof(0x0005).size() + fim_globais.size();
    for (const auto& f : folhas) posicao += 4 + 8 + f.nome.size();
    std::string globais = bof(0x0005), corpos;
    for (const auto& f : folhas) {
        // `corpos` still holds only the earlier sheets here, so its size is this sheet's distance
        // from the first one. Appending the body before this line would shift the offset.
        globais += biff(0x0085, u32(static_cast<std::uint32_t>(posicao + corpos.size())) + std::string(2, '\0') +
                                    std::string(1, static_cast<char>(f.nome.size())) + std::string(1, '\0') + f.nome);
        corpos += bof(0x0010) + f.celulas + biff(0x000A, "");
    }
    return globais + fim_globais + corpos;
}

std::string numero_xls(std::uint16_t linha, std::uint16_t coluna, double valor) {
    return biff(0x0203, u16(linha) + u16(coluna) + u16(0) + f64(valor));
}

// `indice` counts from 0 in the order of the `textos` given to livro_xls; nothing here checks that
// it exists.
std::string texto_xls(std::uint16_t linha, std::uint16_t coluna, std::uint32_t indice) {
    return biff(0x00FD, u16(linha) + u16(coluna) + u16(0) + u32(indice));
}

// Row numbers in the records start at 0, so 5,000 rows put the second number in row 4,999.
// `linhas` must be at least 1.
bool xls_de_folhas_em_grade(const fs::path& caminho, std::uint32_t folhas, std::uint16_t linhas) {
    std::vector<FolhaXls> lista;
    lista.reserve(folhas);
    for (std::uint32_t i = 0; i < folhas; ++i)
        lista.push_back({"F" + std::to_string(i + 1), numero_xls(0, 0, 1) + numero_xls(static_cast<std::uint16_t>(linhas - 1), 0, 2)});
    return gravar_xls(caminho, livro_xls(lista, {}));
}

namespace {

// Um zip com as partes dadas (deflate, como os do Excel e do LibreOffice).
bool zip_com(const fs::path& caminho, const std::vector<std::pair<std::string, std::string>>& partes) {
    int erro = 0;
    zip_t* z = zip_open(caminho.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    if (!z) return false;
    for (const auto& [nome, dados] : partes) {
        // The final 0 leaves the buffer with the caller: libzip reads it only when closing, so
        // `partes` must stay alive and unchanged until then.
        zip_source_t* s = zip_source_buffer(z, dados.data(), dados.size(), 0);
        // A successful add hands the source over to the archive; after a failed one it still has
        // to be freed here.
        if (!s || zip_file_add(z, nome.c_str(), s, ZIP_FL_OVERWRITE) < 0) {
            if (s) zip_source_free(s);
            zip_discard(z);
            return false;
        }
    }
    // Compression and writing happen in this call, so a full disk shows up here and not in the
    // loop.
    return zip_close(z) == 0;
}

using namespace xlsb;

const std::string kRelsXlsb =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.bin"/></Relationships>)";

// Uma folha xlsb de uma linha: o texto compartilhado `texto` em A1 e o número 7 em B1.
std::string folha_xlsb(std::uint32_t texto) {
    // The number is packed into 32 bits: bit 1 says integer and the value sits above the two low
    // bits, so 7 becomes 7 * 4 + 2 = 30.
    return reg(129, "") + reg(145, "") + reg(0, u32(0) + std::string(13, '\0')) + reg(7, u32(0) + u32(0) + u32(texto)) +
           reg(2, u32(1) + u32(0) + u32((7u << 2) | 2)) + reg(146, "") + reg(130, "");
}

// ods: 2 milhões de tabelas vazias (58 MB de content.xml, uns 100 KB no arquivo).
bool ods_de_tabelas_vazias(const fs::path& caminho) {
    std::string c =
        R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
        R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" office:version="1.2"><office:body><office:spreadsheet>)";
    const std::string tabela = R"(<table:table table:name="T"/>)";
    // Reserving the 58 MB up front avoids repeated regrowth and copying while the loop appends.
    c.reserve(c.size() + 2'000'000 * tabela.size() + 64);
    for (int i = 0; i < 2'000'000; ++i) c += tabela;
    c += "</office:spreadsheet></office:body></office:document-content>";
    return zip_com(caminho, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", c}});
}

// xlsb: 9 milhões de textos compartilhados vazios (63 MB de sharedStrings.bin). A folha Dados usa o
// primeiro; a folha Fim usa o último.
bool xlsb_de_textos_vazios(const fs::path& caminho) {
    constexpr std::uint32_t n = 9'000'000;
    std::string textos = reg(159, u32(n) + u32(n));
    const std::string vazio = reg(19, std::string(1, '\0') + u32(0));
    textos.reserve(textos.size() + std::size_t{n} * vazio.size() + 8);
    for (std::uint32_t i = 0; i < n; ++i) textos += vazio;
    textos += reg(160, "");
    const std::string livro = reg(131, "") + reg(143, "") + reg(156, u32(0) + u32(1) + largo(u"rId1") + largo(u"Dados")) +
                              reg(156, u32(0) + u32(2) + largo(u"rId2") + largo(u"Fim")) + reg(144, "") + reg(132, "");
    const std::string rels =
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Target="worksheets/sheet1.bin"/><Relationship Id="rId2" Target="worksheets/sheet2.bin"/></Relationships>)";
    // Indices start at 0, so the last text is n - 1 = 8,999,999.
    return zip_com(caminho, {{"_rels/.rels", kRelsXlsb},
                             {"xl/workbook.bin", livro},
                             {"xl/_rels/workbook.bin.rels", rels},
                             {"xl/sharedStrings.bin", textos},
                             {"xl/worksheets/sheet1.bin", folha_xlsb(0)},
                             {"xl/worksheets/sheet2.bin", folha_xlsb(n - 1)}});
}

// Used by both package generators and by the table of classes, so the expected count follows any
// change made here.
constexpr std::uint32_t kFolhasDoPacote = 2'300'000;

// xlsx: 2,3 milhões de <sheet> (60 MB de workbook.xml), todas na mesma folha de uma célula.
bool xlsx_de_folhas(const fs::path& caminho) {
    std::string l = R"(<?xml version="1.0"?><workbook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)";
    // Every entry repeats the same relationship id, so the list grows without adding parts to the
    // zip.
    const std::string folha = R"(<sheet name="a" r:id="r"/>)";
    l.reserve(l.size() + std::size_t{kFolhasDoPacote} * folha.size() + 32);
    for (std::uint32_t i = 0; i < kFolhasDoPacote; ++i) l += folha;
    l += "</sheets></workbook>";
    return zip_com(caminho, {{"xl/workbook.xml", l},
                             {"xl/_rels/workbook.xml.rels", R"(<Relationships><Relationship Id="r" Target="worksheets/s.xml"/></Relationships>)"},
                             {"xl/worksheets/s.xml", R"(<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData></worksheet>)"}});
}

// xlsb: 2,3 milhões de BrtBundleSh (53 MB de workbook.bin), todas na mesma folha.
bool xlsb_de_folhas(const fs::path& caminho) {
    std::string l = reg(131, "") + reg(143, "");
    const std::string folha = reg(156, u32(0) + u32(1) + largo(u"r") + largo(u"a"));
    l.reserve(l.size() + std::size_t{kFolhasDoPacote} * folha.size() + 16);
    for (std::uint32_t i = 0; i < kFolhasDoPacote; ++i) l += folha;
    l += reg(144, "") + reg(132, "");
    return zip_com(caminho, {{"_rels/.rels", kRelsXlsb},
                             {"xl/workbook.bin", l},
                             {"xl/_rels/workbook.bin.rels", R"(<Relationships><Relationship Id="r" Target="worksheets/s.bin"/></Relationships>)"},
                             {"xl/worksheets/s.bin", folha_xlsb(0)}});
}

// xls: arquivo composto (setores de 4096 bytes) cujo fluxo Workbook tem 1,5 milhão de BOUNDSHEET
// (19,5 MB), todos apontando para a mesma folha vazia.
bool xls_de_boundsheets(const fs::path& caminho) {
    constexpr std::uint32_t n = 1'500'000;
    auto bof = [&](std::uint16_t dt) { return biff(0x0809, u16(0x0600) + u16(dt) + std::string(12, '\0')); };
    // BOF takes 20 bytes, each BOUNDSHEET 13 (4 of header, 8 fixed, 1 of name) and the end record
    // 4, so the sheet starts at 19,500,024.
    const std::size_t posicao_da_folha = 20 + std::size_t{n} * 13 + 4;
    std::string fluxo = bof(0x0005);
    // The zero bytes are built with a count because a "\0" literal would append nothing and
    // shorten the record.
    const std::string folha = biff(0x0085, u32(static_cast<std::uint32_t>(posicao_da_folha)) + std::string(2, '\0') + "\x01" + std::string(1, '\0') + "a");
    fluxo.reserve(posicao_da_folha + 64);
    for (std::uint32_t i = 0; i < n; ++i) fluxo += folha;
    fluxo += biff(0x000A, "");
    // Checks the arithmetic against the real bytes; a mismatch would leave every BOUNDSHEET
    // pointing away from the sheet's BOF.
    if (fluxo.size() != posicao_da_folha) return false;
    fluxo += bof(0x0010) + biff(0x000A, "");
    return gravar_xls(caminho, std::move(fluxo));
}

}  // namespace

const std::vector<PlanilhaHostil>& planilhas_hostis() {
    // Built once, on the first call, so the returned reference stays valid until the program ends.
    // The shared-text class lists just 2 sheets, as its bulk is in the strings.
    static const std::vector<PlanilhaHostil> classes = {
        {"tabelas-vazias.ods", "ods com 2 milhões de tabelas vazias", 2'000'000, ods_de_tabelas_vazias},
        {"textos-vazios.xlsb", "xlsb com 9 milhões de textos compartilhados vazios", 2, xlsb_de_textos_vazios},
        {"folhas.xlsx", "xlsx que lista 2,3 milhões de folhas", kFolhasDoPacote, xlsx_de_folhas},
        {"folhas.xlsb", "xlsb que lista 2,3 milhões de folhas", kFolhasDoPacote, xlsb_de_folhas},
        {"boundsheets.xls", "xls com 1,5 milhão de BOUNDSHEET", 1'500'000, xls_de_boundsheets},
        {"many_boundsheets_grid.xls", "xls com 3.000 folhas de 5.000 linhas vazias", 3000,
         [](const fs::path& c) { return xls_de_folhas_em_grade(c, 3000, 5000); }},
    };
    return classes;
}

}  // namespace uvo::teste
