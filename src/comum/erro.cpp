/*
 * Turns error texts from the system and from libraries into Portuguese for the person using the
 * program. Errno numbers become text in `texto_do_erro`, which passes the description to
 * `motivo_em_portugues`. That function peels off a JSON position, then tries in order the fixed
 * reasons, the known beginnings followed by a name, and the templates with variable parts. It
 * calls itself, directly or through `pelo_modelo`, on pieces that may hold another known reason.
 * The tables are constants, so nothing is kept between calls. A message that none of them
 * recognizes comes back unchanged.
 */
#include "comum/erro.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace uvo {

// A number the system doesn't know needs no special case: glibc answers with a text such as
// "Unknown error 999", which no table holds, so it passes through as it came.
std::string texto_do_erro(int numero) {
    char buf[256];
    // strerror_r do GNU devolve o texto (às vezes estático, às vezes em buf). A descrição chega à
    // pessoa dentro de frases em português: passa pela tabela aqui, uma vez para todos os chamadores.
    const char* s = strerror_r(numero, buf, sizeof buf);
    // ENOENT, number 2, gives "arquivo ou pasta não existe (os error 2)". The number is added
    // after the translation, in the same form that `motivo_em_portugues` and `pelo_modelo` accept
    // as an ending, so a change of wording here has to be made there too.
    return fmt::format("{} (os error {})", motivo_em_portugues(s), numero);
}

// Reads errno as it stands now: call it right after the function that failed, before `close`,
// `unlink` or anything else that may overwrite the value.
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
    // Descrições do sistema de processos, pty, soquetes e trocas de pasta.
    {"Too many open files in system", "arquivos abertos demais no sistema"},
    {"Directory not empty", "a pasta não está vazia"},
    {"Invalid cross-device link", "não dá para mover entre sistemas de arquivos diferentes"},
    {"Disk quota exceeded", "a cota de disco acabou"},
    {"Bad file descriptor", "descritor de arquivo inválido"},
    {"Exec format error", "formato de executável inválido"},
    {"Argument list too long", "lista de argumentos longa demais"},
    {"No such process", "o processo não existe"},
    {"No child processes", "não há processo filho"},
    {"Interrupted system call", "chamada interrompida"},
    {"Inappropriate ioctl for device", "operação imprópria para o dispositivo"},
    {"No such device", "dispositivo não existe"},
    {"Function not implemented", "função não implementada no sistema"},
    {"Operation not supported", "operação não suportada"},
    {"Value too large for defined data type", "valor grande demais para o tipo de dado"},
    {"Broken pipe", "o outro lado fechou o cano"},
    {"Connection refused", "conexão recusada"},
    {"Connection reset by peer", "a conexão foi desfeita pelo outro lado"},
    {"Connection timed out", "a conexão esgotou o prazo"},
    {"Software caused connection abort", "a conexão foi abortada"},
    {"Address already in use", "o endereço já está em uso"},
    {"Cannot assign requested address", "o endereço não está disponível nesta máquina"},
    {"Network is unreachable", "a rede está inalcançável"},
    {"No route to host", "sem rota até a máquina"},
    {"Host is unreachable", "a máquina está inalcançável"},
    {"Transport endpoint is not connected", "o soquete não está conectado"},
    {"No buffer space available", "sem espaço de buffer"},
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
    {"invalid OLE2 sector size", "o tamanho de setor do documento composto é inválido"},
    {"invalid OLE2 FAT size", "a tabela de setores do documento composto tem tamanho inválido"},
    {"invalid OLE2 DIFAT chain", "a lista das tabelas de setores do documento composto está quebrada"},
    {"invalid OLE2 FAT sector", "um setor da tabela de setores do documento composto é inválido"},
    {"invalid OLE2 directory", "o diretório do documento composto é inválido"},
    {"invalid OLE2 sector chain", "a cadeia de setores de um fluxo do documento composto está quebrada"},
    {"invalid OLE2 mini stream", "o fluxo de setores pequenos do documento composto é inválido"},
    {"OLE2 sector outside the file", "um setor do documento composto fica fora do arquivo"},
    {"missing BOF record", "falta o registro de início do livro"},
    {"missing sheet BOF", "falta o registro de início da folha"},
    {"missing sheet part", "falta a parte da folha"},
    {"out of memory", "falta memória"},
    // Texto que não é UTF-8.
    {"stream did not contain valid UTF-8", "o conteúdo não é UTF-8 válido"},
    // O leitor JSON (a posição " at line L column C" que vem depois é traduzida à parte).
    {"EOF while parsing a list", "o JSON acaba no meio de uma lista"},
    {"EOF while parsing an object", "o JSON acaba no meio de um objeto"},
    {"EOF while parsing a string", "o JSON acaba no meio de um texto"},
    {"EOF while parsing a value", "o JSON acaba antes de um valor"},
    {"expected `:`", "esperava `:`"},
    {"expected `,` or `]`", "esperava `,` ou `]`"},
    {"expected `,` or `}`", "esperava `,` ou `}`"},
    {"expected ident", "esperava true, false ou null"},
    {"expected value", "esperava um valor JSON"},
    {"invalid escape", "sequência de escape inválida num texto"},
    {"invalid number", "número inválido"},
    {"number out of range", "número fora da faixa"},
    {"invalid unicode code point", "caractere Unicode inválido"},
    {"control character (\\u0000-\\u001F) found while parsing a string", "caractere de controle (\\u0000-\\u001F) dentro de um texto"},
    {"key must be a string", "a chave precisa ser um texto"},
    {"lone leading surrogate in hex escape", "metade de um par UTF-16 sozinha num escape \\u"},
    {"unexpected end of hex escape", "escape \\u incompleto"},
    {"trailing comma", "vírgula sobrando"},
    {"trailing characters", "há texto depois do fim do JSON"},
    {"recursion limit exceeded", "aninhamento fundo demais"},
    {"invalid JSON", "JSON inválido"},
    // libcurl: os textos de curl_easy_strerror e os começos do que ela põe no buffer de erro.
    {"Couldn't resolve host name", "o endereço do servidor não foi encontrado"},
    {"Couldn't resolve proxy name", "o endereço do proxy não foi encontrado"},
    {"Couldn't connect to server", "o servidor não aceitou a conexão"},
    {"Could not resolve host", "o endereço do servidor não foi encontrado"},
    {"Could not resolve proxy", "o endereço do proxy não foi encontrado"},
    {"Timeout was reached", "o prazo acabou"},
    {"SSL connect error", "erro ao abrir a conexão TLS"},
    {"SSL peer certificate or SSH remote key was not OK", "o certificado do servidor não foi aceito"},
    {"Problem with the SSL CA cert (path? access rights?)", "problema no arquivo das autoridades de certificação"},
    {"SSL certificate problem", "problema no certificado TLS"},
    {"self-signed certificate", "certificado autoassinado"},
    {"self signed certificate", "certificado autoassinado"},
    {"self-signed certificate in certificate chain", "certificado autoassinado na cadeia"},
    {"self signed certificate in certificate chain", "certificado autoassinado na cadeia"},
    {"unable to get local issuer certificate", "o emissor do certificado não está entre as autoridades confiáveis"},
    {"certificate has expired", "o certificado venceu"},
    {"Server returned nothing (no headers, no data)", "o servidor não devolveu nada"},
    {"Empty reply from server", "o servidor não devolveu nada"},
    {"Failure when receiving data from the peer", "falha ao receber dados do servidor"},
    {"Failed sending data to the peer", "falha ao enviar dados ao servidor"},
    {"Recv failure", "falha ao receber"},
    {"Send failure", "falha ao enviar"},
    {"Transferred a partial file", "a transferência veio pela metade"},
    {"URL using bad/illegal format or missing URL", "endereço malformado ou ausente"},
    {"URL rejected", "endereço recusado"},
    {"Malformed input to a URL function", "o endereço está malformado"},
    {"Failed initialization", "a libcurl não iniciou"},
    {"Out of memory", "falta memória"},
    // GLib, D-Bus e o Cofre do sistema (libsecret).
    {"Could not connect", "a conexão falhou"},
    {"Error receiving data", "erro ao receber dados"},
    {"Error sending data", "erro ao enviar dados"},
    {"Operation was cancelled", "a operação foi cancelada"},
    {"Interactive authentication required.", "o sistema pede uma autenticação que aqui não há como dar"},
    {"Cannot autolaunch D-Bus without X11 $DISPLAY", "não dá para iniciar o D-Bus sem uma tela X11"},
    {"Cannot create an item in a locked collection", "a coleção do Cofre está trancada"},
    {"Couldn’t communicate with the secret storage", "o Cofre do sistema não respondeu"},
    {"Couldn't communicate with the secret storage", "o Cofre do sistema não respondeu"},
    {"No such secret collection at path", "o Cofre não tem a coleção"},
    {"Received invalid secret from the secret storage", "o Cofre devolveu um segredo inválido"},
    // O que sobe como exceção da biblioteca padrão.
    {"std::bad_alloc", "falta memória"},
});

// Começos seguidos de um nome (de parte, de tipo): o nome fica como está.
constexpr auto kComecos = std::to_array<Par>({
    {"missing part ", "falta a parte "},
    {"damaged part ", "parte danificada: "},
    {"invalid XML in ", "XML inválido em "},
});

// Modelos com partes que variam ("{}": nome de máquina, porta, números), mantidas como vieram; a
// última parte, quando o modelo acaba nela, é um motivo também dito em português se conhecido.
constexpr auto kModelos = std::to_array<Par>({
    {"Failed to connect to {} port {} after {} ms: {}", "a conexão com {} na porta {} falhou depois de {} ms: {}"},
    {"Connection timed out after {} milliseconds", "a conexão esgotou o prazo depois de {} ms"},
    {"Operation timed out after {} milliseconds with {} out of {} bytes received",
     "o prazo acabou depois de {} ms, com {} de {} bytes recebidos"},
    {"Operation timed out after {} milliseconds with {} bytes received",
     "o prazo acabou depois de {} ms, com {} bytes recebidos"},
    {"Operation too slow. Less than {} bytes/sec transferred the last {} seconds",
     "transferência lenta demais: menos de {} bytes/s nos últimos {} segundos"},
    {"transfer closed with {} bytes remaining to read", "a transferência fechou faltando {} bytes"},
    {"SSL: no alternative certificate subject name matches target host name {}",
     "o certificado TLS não vale para o nome {}"},
    {"The name {} was not provided by any .service files", "nenhum serviço do D-Bus atende pelo nome {}"},
    // Os registros lidos de JSON (os nomes e as descrições de valores ficam como vieram).
    {"missing field `{}`", "falta o campo `{}`"},
    {"duplicate field `{}`", "o campo `{}` aparece duas vezes"},
    {"invalid type: {}, expected {}", "tipo errado: {}, esperava {}"},
    {"invalid value: {}, expected {}", "valor inválido: {}, esperava {}"},
    {"invalid length {}, expected {}", "tamanho inválido {}, esperava {}"},
    {"unknown variant `{}`, expected {}", "variante desconhecida `{}`, esperava {}"},
    // O carregador de bibliotecas (dlopen, dlsym).
    {"{}: cannot open shared object file: {}", "{}: a biblioteca não abre: {}"},
    {"{}: undefined symbol: {}", "{}: falta a função {}"},
});

// Casa `m` com um modelo: as partes fixas em ordem, cada "{}" pegando o que há até a próxima parte
// fixa. Sem casar, nullopt.
std::optional<std::string> pelo_modelo(std::string_view m, std::string_view ingles, std::string_view portugues) {
    // Taken now because the loop below eats `ingles` as it advances. It marks templates whose last
    // part runs to the end of the message, the one part that may itself be a known reason.
    const bool aberto_no_fim = ingles.ends_with("{}");
    std::vector<std::string_view> partes;
    // Take "libx.so: cannot open shared object file: No such file or directory". The first fixed
    // text is empty and matches; the next one is found at 7, so the first part is "libx.so". That
    // fixed text is then removed, and since nothing follows the second "{}", the rest becomes the
    // last part. The result is "libx.so: a biblioteca não abre: arquivo ou pasta não existe".
    for (;;) {
        const auto p = ingles.find("{}");
        const std::string_view fixa = ingles.substr(0, p);
        // This test decides the match for the first fixed text, which has to open the message. The
        // later ones already sit at the start of `m`, because the part before them has just been
        // cut off.
        if (!m.starts_with(fixa)) return std::nullopt;
        m.remove_prefix(fixa.size());
        if (p == std::string_view::npos) break;
        ingles.remove_prefix(p + 2);
        const auto proxima = ingles.substr(0, ingles.find("{}"));
        // Empty when the template ends at this "{}". Two "{}" side by side would also land here,
        // take the whole message and then fail for lack of text, so a template needs fixed text
        // between its gaps.
        if (proxima.empty()) {
            // A última parte vai até o fim.
            if (m.empty()) return std::nullopt;
            partes.push_back(m);
            m = {};
            continue;
        }
        const auto q = m.find(proxima);
        // The leftmost occurrence ends the part, so a part can't contain the fixed text that
        // follows it. Position 0 would mean an empty part, as in "missing field ``", and counts as
        // no match.
        if (q == 0 || q == std::string_view::npos) return std::nullopt;
        partes.push_back(m.substr(0, q));
        m.remove_prefix(q);
    }
    // After the whole template only the system number may be left, and it is put back at the end:
    // "Connection timed out after 5000 milliseconds (os error 110)" matches and keeps its number.
    // Any other tail means a different message.
    if (!m.empty() && !m.starts_with(" (os error ")) return std::nullopt;
    std::string r;
    std::size_t i = 0;
    // Fills the Portuguese text with the parts in the order they were found. The two sides of a
    // pair therefore need the same number of "{}" standing for the same things in the same order;
    // a translation can't swap them.
    for (;;) {
        const auto p = portugues.find("{}");
        r += portugues.substr(0, p);
        if (p == std::string_view::npos) break;
        portugues.remove_prefix(p + 2);
        // A translation with more gaps than the English side found gives up here instead of
        // reading past the end of `partes`.
        if (i == partes.size()) return std::nullopt;
        const bool ultima = aberto_no_fim && i + 1 == partes.size();
        r += ultima ? motivo_em_portugues(partes[i]) : std::string(partes[i]);
        ++i;
    }
    return r + std::string(m);
}

// A posição que o leitor JSON acrescenta ao erro: " at line L column C" no fim do texto. Devolve
// onde ela começa, ou npos.
std::size_t inicio_da_posicao(std::string_view m, std::string_view& linha, std::string_view& coluna) {
    // Searches from the end because the position is the last thing added: an earlier " at line "
    // quoted inside the message is passed over.
    const auto p = m.rfind(" at line ");
    if (p == std::string_view::npos) return p;
    // 9 is the length of " at line ", as the 8 further down is that of " column "; the numbers and
    // the texts have to change together.
    std::string_view resto = m.substr(p + 9);
    // Cuts the leading ASCII digits off `t` and returns them, or returns an empty view and leaves
    // `t` alone when there are none. `t` is a reference so that the next check goes on where this
    // one stopped.
    auto numero = [](std::string_view& t) {
        std::size_t n = 0;
        while (n < t.size() && t[n] >= '0' && t[n] <= '9') ++n;
        std::string_view d = t.substr(0, n);
        t.remove_prefix(n);
        return d;
    };
    // `linha` and `coluna` are views into the caller's text, not copies, and may be filled even
    // when the answer turns out to be npos: use them only after checking the returned value and
    // while that text lives.
    linha = numero(resto);
    if (linha.empty() || !resto.starts_with(" column ")) return std::string_view::npos;
    resto.remove_prefix(8);
    coluna = numero(resto);
    if (coluna.empty() || !resto.empty()) return std::string_view::npos;
    return p;
}

}  // namespace

// Each call to itself gets a shorter piece: the text before the position, the detail after ": ",
// or the open last part of a template. That is what ends the recursion. An empty text matches
// nothing and comes back empty.
std::string motivo_em_portugues(std::string_view m) {
    // O erro do leitor JSON com a posição: o motivo conhecido e a posição, ditos em português; um
    // motivo desconhecido fica como veio, com a posição.
    std::string_view linha, coluna;
    if (auto p = inicio_da_posicao(m, linha, coluna); p != std::string_view::npos) {
        const std::string_view cabeca = m.substr(0, p);
        std::string dito = motivo_em_portugues(cabeca);
        // A head that comes back equal is an unknown reason. Returning the original text whole
        // avoids a sentence that starts in English and ends in Portuguese.
        if (dito == cabeca) return std::string(m);
        return fmt::format("{} na linha {}, coluna {}", dito, linha, coluna);
    }
    // A matching beginning isn't enough; what follows must be an accepted ending. "self-signed
    // certificate in certificate chain" also starts with the shorter "self-signed certificate",
    // but " in certificate chain" is no such ending, so the search goes on to the longer entry.
    // This lets one entry be the beginning of another, in either order.
    for (auto [ingles, portugues] : kMotivos) {
        if (!m.starts_with(ingles)) continue;
        std::string_view resto = m.substr(ingles.size());
        if (resto.empty() || resto.starts_with(" (os error ")) return std::string(portugues) + std::string(resto);
        // The detail may be a known reason too: "SSL certificate problem: self-signed certificate"
        // becomes "problema no certificado TLS: certificado autoassinado". A detail that isn't
        // known, such as a host name after "Could not resolve host", stays as it came.
        if (resto.starts_with(": ")) return std::string(portugues) + ": " + motivo_em_portugues(resto.substr(2));
    }
    // Here the rest needs no accepted ending and isn't looked up again: "missing part
    // xl/workbook.xml" gives "falta a parte xl/workbook.xml". The space that closes each beginning
    // in the table is what separates it from the name.
    for (auto [ingles, portugues] : kComecos)
        if (m.starts_with(ingles)) return std::string(portugues) + std::string(m.substr(ingles.size()));
    // The first template that matches wins, so a more specific one must come before a looser one.
    // "Operation timed out after 30000 milliseconds with 10 out of 20 bytes received" also fits
    // the template without "out of", which would take "10 out of 20" as a single part and leave it
    // in English.
    for (auto [ingles, portugues] : kModelos)
        if (auto r = pelo_modelo(m, ingles, portugues)) return std::move(*r);
    return std::string(m);
}

}  // namespace uvo
