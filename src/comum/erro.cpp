#include "comum/erro.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace uvo {

std::string texto_do_erro(int numero) {
    char buf[256];
    // strerror_r do GNU devolve o texto (às vezes estático, às vezes em buf).
    const char* s = strerror_r(numero, buf, sizeof buf);
    return fmt::format("{} (os error {})", s, numero);
}

std::string ultimo_erro() { return texto_do_erro(errno); }

namespace {

using Par = std::pair<std::string_view, std::string_view>;

// A tabela única dos motivos conhecidos: o texto inteiro (ou o começo dele, seguido de ": " e de um
// detalhe, ou de " (os error N)").
constexpr auto kMotivos = std::to_array<Par>({
    // Descrições do sistema (glibc) que aparecem ao abrir e ler arquivos.
    {"No such file or directory", "arquivo ou pasta não existe"},
    {"Permission denied", "permissão negada"},
    {"Operation not permitted", "operação não permitida"},
    {"Is a directory", "é uma pasta"},
    {"Not a directory", "não é uma pasta"},
    {"No space left on device", "não há espaço no disco"},
    {"Invalid argument", "argumento inválido"},
    {"Input/output error", "erro de entrada e saída"},
    {"Too many levels of symbolic links", "links simbólicos demais em sequência"},
    {"File name too long", "nome de arquivo longo demais"},
    {"Too many open files", "arquivos abertos demais"},
    {"Read-only file system", "sistema de arquivos só de leitura"},
    {"Device or resource busy", "dispositivo ou recurso ocupado"},
    {"Cannot allocate memory", "falta memória"},
    {"File exists", "o arquivo já existe"},
    {"Resource temporarily unavailable", "recurso indisponível no momento"},
    {"No such device or address", "dispositivo ou endereço não existe"},
    {"Stale file handle", "o arquivo sumiu do sistema de arquivos remoto"},
    {"Text file busy", "arquivo executável em uso"},
    // libzip.
    {"Not a zip archive", "não é um arquivo zip"},
    {"Zip archive inconsistent", "o zip está inconsistente"},
    {"Read error", "erro de leitura"},
    {"Seek error", "erro ao posicionar a leitura"},
    {"CRC error", "erro de CRC (dados corrompidos)"},
    {"Zlib error", "erro ao descompactar"},
    {"Compressed data invalid", "os dados compactados são inválidos"},
    {"Compression method not supported", "método de compactação não suportado"},
    {"Encryption method not supported", "criptografia não suportada"},
    {"No password provided", "o zip pede senha"},
    {"Wrong password provided", "senha errada"},
    {"Premature end of file", "o arquivo acaba antes do fim do zip"},
    {"Multi-disk zip archives not supported", "zip em vários discos não é suportado"},
    {"Malloc failure", "falta memória"},
    {"No such file", "o arquivo não existe"},
    {"Can't open file", "não deu para abrir o arquivo"},
    {"Internal error", "erro interno"},
    // Os leitores de planilha.
    {"Cannot detect file format", "formato de arquivo não reconhecido"},
    {"not an OLE2 compound document", "não é um documento composto OLE2 (formato do Excel antigo)"},
    {"no Workbook stream in the compound document", "o documento composto não tem o livro do Excel"},
    {"unsupported BIFF version (only BIFF8)", "versão do Excel antigo não suportada (só a do Excel 97 em diante)"},
    {"not an OpenDocument spreadsheet", "não é uma planilha OpenDocument"},
    {"not a binary workbook", "não é um livro binário do Excel"},
    {"not a worksheet", "não é uma folha de dados"},
    {"truncated sheet", "a folha está cortada"},
    {"truncated workbook globals", "o começo do livro está cortado"},
    {"truncated workbook.bin", "o workbook.bin está cortado"},
    {"truncated OLE2 stream", "um fluxo do documento composto está cortado"},
    {"missing BOF record", "falta o registro de início do livro"},
    {"missing sheet BOF", "falta o registro de início da folha"},
    {"missing sheet part", "falta a parte da folha"},
    {"out of memory", "falta memória"},
    // Texto que não é UTF-8.
    {"stream did not contain valid UTF-8", "o conteúdo não é UTF-8 válido"},
});

// Começos seguidos de um nome (de parte, de tipo): o nome fica como está.
constexpr auto kComecos = std::to_array<Par>({
    {"missing part ", "falta a parte "},
    {"damaged part ", "parte danificada: "},
    {"invalid XML in ", "XML inválido em "},
    {"invalid OLE2 ", "documento composto OLE2 inválido: "},
    {"OLE2 sector outside the file", "documento composto OLE2 com setor fora do arquivo"},
});

}  // namespace

std::string motivo_em_portugues(std::string_view m) {
    for (auto [ingles, portugues] : kMotivos) {
        if (!m.starts_with(ingles)) continue;
        std::string_view resto = m.substr(ingles.size());
        if (resto.empty() || resto.starts_with(" (os error ")) return std::string(portugues) + std::string(resto);
        if (resto.starts_with(": ")) return std::string(portugues) + ": " + motivo_em_portugues(resto.substr(2));
    }
    for (auto [ingles, portugues] : kComecos)
        if (m.starts_with(ingles)) return std::string(portugues) + std::string(m.substr(ingles.size()));
    return std::string(m);
}

}  // namespace uvo
