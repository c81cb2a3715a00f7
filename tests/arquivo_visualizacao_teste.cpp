// A visualização de um arquivo sobre arquivos de verdade: tipos por extensão, limites de leitura e
// de texto, recusas (rede, credenciais, pasta, FIFO, dispositivo) e o JSON da resposta.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>

#include "arquivo/arquivo.hpp"
#include "comum/json.hpp"

namespace fs = std::filesystem;
using namespace uvo::arquivo;

namespace {

// Gives each test a real folder and short ways to put files in it, then runs them through
// tarefa_ver_arquivo. The folder is rebuilt before a test and removed after it, also when an
// ASSERT leaves the test early.
class VerArquivo : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep parallel runs and the tests of one run
        // from sharing files.
        pasta = fs::temp_directory_path() / ("uvo-ver-" + std::to_string(getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(pasta);
        fs::create_directories(pasta);
    }
    void TearDown() override { fs::remove_all(pasta); }

    // Writes the bytes exactly as given and returns the full path. The temporary stream closes at
    // the end of its statement, so the content is on disk before the path is used. Calling it
    // again with the same name replaces the content.
    std::string escrever(const std::string& nome, const std::string& conteudo) {
        fs::path p = pasta / nome;
        std::ofstream(p, std::ios::binary) << conteudo;
        return p.string();
    }
    // Makes a file of the wanted size without writing its content: resize_file extends it and the
    // new bytes read as zero. On file systems with sparse files this takes almost no space, which
    // makes the size limits cheap to test.
    std::string esparso(const std::string& nome, std::uint64_t tamanho) {
        fs::path p = pasta / nome;
        std::ofstream(p, std::ios::binary).close();
        fs::resize_file(p, tamanho);
        return p.string();
    }
    // Opens a file with no session folder and not chosen by the user, the strictest way to ask. A
    // failure is recorded with its message and an empty Visualizacao comes back, so the caller
    // still has a value to compare.
    Visualizacao ver(const std::string& caminho) {
        auto v = tarefa_ver_arquivo(caminho, std::nullopt, false);
        EXPECT_TRUE(v.has_value()) << (v ? "" : v.error());
        return v ? *v : Visualizacao{};
    }

    fs::path pasta;
};

}  // namespace

TEST_F(VerArquivo, TiposPorExtensao) {
    struct Caso {
        std::string nome;
        std::string conteudo;
        std::string extensao;
        std::string tipo;
        std::string mime;
    };
    // The extension is put in lower case, Ç included, and a name that only starts with a dot has
    // none. An unknown extension is still text if the content looks like text, while a zero byte
    // makes even a .csv binary. An svg counts as an image although its content is text. Literals
    // with zero bytes carry an explicit length, or they would be cut at the first one.
    const Caso casos[] = {
        {"notas.txt", "", "txt", "texto", ""},
        {"LEIAME", "oi", "", "texto", ""},
        {".gitignore", "build/\n", "", "texto", ""},
        {"a.b.TXT", "x", "txt", "texto", ""},
        {"DADOS.CSV", "a,b\n1,2\n", "csv", "tabela", ""},
        {"FOTO.JPG", std::string("\xFF\xD8\0\0", 4), "jpg", "imagem", "image/jpeg"},
        {"desenho.svg", "<svg/>", "svg", "imagem", "image/svg+xml"},
        {"doc.pdf", "%PDF-1.4", "pdf", "pdf", "application/pdf"},
        {"scan.tiff", std::string("II*\0\0\0", 6), "tiff", "binario", ""},
        {"nul.csv", std::string("a,b\0c", 5), "csv", "binario", ""},
        {"ÉTÉ.ÇSV", "x", "çsv", "texto", ""},
    };
    for (const auto& c : casos) {
        auto v = ver(escrever(c.nome, c.conteudo));
        EXPECT_EQ(v.nome, c.nome);
        EXPECT_EQ(v.extensao, c.extensao) << c.nome;
        EXPECT_EQ(v.tipo, c.tipo) << c.nome;
        EXPECT_EQ(v.mime, c.mime) << c.nome;
        EXPECT_EQ(v.tamanho, c.conteudo.size()) << c.nome;
        // Text and encoding come together: both are filled for texts and tables, and both are left
        // empty for images, PDFs and binaries.
        bool com_texto = c.tipo == "texto" || c.tipo == "tabela";
        EXPECT_EQ(v.texto.has_value(), com_texto) << c.nome;
        if (com_texto) {
            // A table also carries its raw text, next to the parsed rows.
            EXPECT_EQ(*v.texto, c.conteudo) << c.nome;
        }
        EXPECT_EQ(v.codificacao.empty(), !com_texto) << c.nome;
        if (c.tipo != "tabela") {
            EXPECT_TRUE(v.planilhas.empty()) << c.nome;
        }
        EXPECT_FALSE(v.cortado) << c.nome;
    }
}

TEST_F(VerArquivo, TabelasETextoUtf16) {
    // The .tsv extension fixes the separator as tab. The commas in the content aren't considered,
    // so each line is a single field.
    auto tsv = ver(escrever("a.tsv", "a,b\nc,d\n"));
    ASSERT_EQ(tsv.planilhas.size(), 1u);
    EXPECT_EQ(tsv.planilhas[0].nome, "separado por tab");
    EXPECT_EQ(tsv.planilhas[0].linhas, (std::vector<std::vector<std::string>>{{"a,b"}, {"c,d"}}));

    // For .csv the separator is found from the content, here a semicolon.
    auto csv = ver(escrever("b.csv", "x;y;z\n1;2;3\n"));
    ASSERT_EQ(csv.planilhas.size(), 1u);
    EXPECT_EQ(csv.planilhas[0].nome, "separado por ;");
    EXPECT_EQ(csv.planilhas[0].totalColunas, 3u);

    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("Olá")) {
        if (static_cast<unsigned char>(c) < 0x80) utf16 += std::string{c, '\0'};
    }
    // The mark and then O, l and á in two bytes each, low byte first: 0xE1 0x00 is á. The explicit
    // lengths keep the zero bytes.
    utf16 = std::string("\xFF\xFE", 2) + std::string("O\0l\0\xE1\0", 6);
    auto com_marca = ver(escrever("u16.txt", utf16));
    EXPECT_EQ(com_marca.tipo, "texto");
    EXPECT_EQ(com_marca.codificacao, "UTF-16 LE");
    EXPECT_EQ(*com_marca.texto, "Olá");
    // The same bytes without the mark contain zeros and nothing to say they are UTF-16, so the
    // file is taken as binary.
    EXPECT_EQ(ver(escrever("sem-marca.txt", utf16.substr(2))).tipo, "binario");

    // A file with just the mark is an empty text with a known encoding, and nothing was cut from
    // it.
    auto so_marca = ver(escrever("marca.txt", "\xFF\xFE"));
    EXPECT_EQ(*so_marca.texto, "");
    EXPECT_EQ(so_marca.codificacao, "UTF-16 LE");
    EXPECT_FALSE(so_marca.cortado);
}

TEST_F(VerArquivo, LimitesDoTexto) {
    const std::size_t limite = LIMITE_TEXTO_ENVIADO;
    struct Caso {
        std::size_t tamanho;
        std::size_t texto;
        bool cortado;
    };
    // A text of exactly the limit isn't cut; one byte more is. The cases reuse one file name, each
    // replacing the content of the one before.
    const Caso casos[] = {{limite, limite, false}, {limite + 1, limite, true}, {3 * 1024 * 1024, limite, true}};
    for (const auto& c : casos) {
        auto v = ver(escrever("ascii.txt", std::string(c.tamanho, 'a')));
        EXPECT_EQ(v.texto->size(), c.texto) << c.tamanho;
        EXPECT_EQ(v.cortado, c.cortado) << c.tamanho;
    }
    // Windows-1252 que cresce ao virar UTF-8: cortado numa fronteira de caractere.
    std::string w(1536 * 1024, '\xE9');
    // Both 0x81 and 0xE9 become two bytes in UTF-8, so 1.5 MiB of input grows to 3 MiB and passes
    // the limit only after decoding.
    w[0] = '\x81';
    auto v = ver(escrever("w.txt", w));
    EXPECT_EQ(v.codificacao, "Windows-1252");
    EXPECT_TRUE(v.cortado);
    EXPECT_LE(v.texto->size(), limite);
    // With two bytes per character, an odd size would mean the last character was cut in half.
    EXPECT_EQ(v.texto->size() % 2, 0u);
    // Um caractere de 3 bytes atravessando o limite fica de fora inteiro.
    std::string u(limite - 1, 'a');
    // The euro sign takes three bytes and begins at the last position that still fits. Keeping it
    // whole would pass the limit, so the text ends before it with limite - 1 bytes.
    u += "\xE2\x82\xAC";
    auto cortado = ver(escrever("euro.txt", u));
    EXPECT_EQ(cortado.texto->size(), limite - 1);
    EXPECT_TRUE(cortado.cortado);
    // UTF-16 de 3 MiB: lê só 2 MiB + 4, cabe no texto, mas o arquivo é maior que o lido.
    std::string u16 = std::string("\xFF\xFE", 2);
    // The mark plus 3 MiB / 2 - 1 units of two bytes give a file of exactly 3 MiB.
    for (std::size_t i = 0; i < 3 * 1024 * 1024 / 2 - 1; ++i) u16 += std::string("a\0", 2);
    auto grande = ver(escrever("u16.txt", u16));
    EXPECT_EQ(grande.codificacao, "UTF-16 LE");
    // Two bytes of the part read are the mark, and each remaining pair becomes one ASCII byte.
    // With a read limit of 2 MiB + 4 bytes that is 2,097,154 / 2 = 1,048,577 characters, far below
    // the sending limit, so the cut flag must come from the file size.
    EXPECT_EQ(grande.texto->size(), (LIMITE_LEITURA_TEXTO - 2) / 2);
    EXPECT_TRUE(grande.cortado);
}

TEST_F(VerArquivo, TabelaGrandeLidaAte32MiB) {
    // 40 MiB de linhas "x\n": a tabela guarda as linhas dos 32 MiB lidos, mas o total é o do
    // arquivo inteiro (o resto é contado sem guardar).
    std::string linha = "x\n";
    // Reserving the whole size first avoids repeated copying while the text grows two bytes at a
    // time.
    std::string tudo;
    tudo.reserve(40u * 1024 * 1024);
    while (tudo.size() < 40u * 1024 * 1024) tudo += linha;
    auto v = ver(escrever("grande.csv", tudo));
    EXPECT_EQ(v.tipo, "tabela");
    // Each line takes 2 bytes, so 40 MiB give 20,971,520 rows. Only the count for the unread 8 MiB
    // can bring the total up to that.
    EXPECT_EQ(v.planilhas[0].totalLinhas, 40u * 1024 * 1024 / 2);
    // The total is exact, so it isn't marked as a lower bound even though the rows were read only
    // in part.
    EXPECT_FALSE(v.planilhas[0].totalLinhasAoMenos);
    EXPECT_EQ(v.planilhas[0].linhas.size(), 5000u);
    EXPECT_EQ(v.texto->size(), LIMITE_TEXTO_ENVIADO);
    EXPECT_TRUE(v.cortado);
}

// Um csv de 1.000.001 linhas (o cabeçalho e um milhão de registros) que passa dos 32 MiB lidos:
// o total é o do arquivo, contado pelas mesmas regras da tabela (uma quebra dentro de aspas, depois
// dos 32 MiB, não conta linha; um CR LF conta uma). Em UTF-16 as quebras não são bytes sozinhos:
// o total fica "mais de" o que foi lido.
TEST_F(VerArquivo, TabelaDeUmMilhaoDeLinhasDizOTotalDoArquivo) {
    // The header is one more row on top of the million records, hence the expected 1,000,001.
    std::string tudo = "id;nome;valor\n";
    tudo.reserve(48u * 1024 * 1024);
    for (int i = 1; i <= 1'000'000; ++i) {
        const std::string n = std::to_string(i);
        // Ten of the million records take this form: a CR LF inside quotes, a separator and
        // doubled quotes in the same field, and a CR LF at the end. A counter that lost track of
        // the quotes at the edge between the part read and the rest would miscount from there on.
        if (i % 100'000 == 0) tudo += n + ";\"linha com\r\nquebra e ;\"\"aspas\"\"\";" + n + "\r\n";
        else tudo += n + ";registro de número " + n + ";" + std::to_string(i * 7) + "\n";
    }
    // Makes sure the file goes well past the read limit. Otherwise the count of the rest wouldn't
    // be exercised and the test would pass without proving it.
    ASSERT_GT(tudo.size(), LIMITE_LEITURA_TABELA + 4u * 1024 * 1024);
    auto v = ver(escrever("milhao.csv", tudo));
    ASSERT_EQ(v.tipo, "tabela");
    ASSERT_EQ(v.planilhas.size(), 1u);
    const auto& p = v.planilhas[0];
    EXPECT_EQ(p.nome, "separado por ;");
    EXPECT_EQ(p.totalLinhas, 1'000'001u);
    EXPECT_FALSE(p.totalLinhasAoMenos);
    EXPECT_EQ(p.linhas.size(), 5000u);
    EXPECT_EQ(p.linhas[0], (std::vector<std::string>{"id", "nome", "valor"}));
    EXPECT_TRUE(v.cortado);
    // The lower-bound mark is written to the JSON only when it is true, so its absence means an
    // exact total.
    EXPECT_EQ(visualizacao_em_json(v).find("totalLinhasAoMenos"), std::string::npos);
    // O modo texto mostra linhas, não registros: as dez quebras dentro de aspas contam uma a mais cada.
    EXPECT_EQ(v.linhasDoTexto, 1'000'011u);
    // The count of text lines is also exact: 1,000,001 rows plus the ten breaks inside quotes.
    EXPECT_FALSE(v.linhasDoTextoAoMenos);
    EXPECT_TRUE(visualizacao_em_json(v).ends_with(R"("planilhasAlem":0,"linhasDoTexto":1000011})")) << visualizacao_em_json(v).substr(visualizacao_em_json(v).size() - 80);

    // A última linha sem quebra no fim também conta.
    tudo.pop_back();
    // The last record is number 1,000,000, a multiple of 100,000, so it ends in CR LF and two
    // bytes have to go.
    tudo.pop_back();
    auto sem_fim = ver(escrever("sem-fim.csv", tudo));
    EXPECT_EQ(sem_fim.planilhas[0].totalLinhas, 1'000'001u);
    // Both counters include a last line that has no break after it, so neither total changes.
    EXPECT_EQ(sem_fim.linhasDoTexto, 1'000'011u);

    std::string u16 = "\xFF\xFE";
    u16.reserve(34u * 1024 * 1024);
    while (u16.size() < LIMITE_LEITURA_TABELA + 1024 * 1024) u16 += std::string("a\0;\0b\0\n\0", 8);
    // Each row is "a;b" and a break, four characters in 8 bytes of UTF-16.
    auto w = ver(escrever("largo.csv", u16));
    ASSERT_EQ(w.planilhas.size(), 1u);
    EXPECT_TRUE(w.planilhas[0].totalLinhasAoMenos);
    // As linhas dos 32 MiB lidos, a última cortada no meio também.
    EXPECT_EQ(w.planilhas[0].totalLinhas, (LIMITE_LEITURA_TABELA - 2) / 8 + 1);
    // For a table the mark is written inside the sheet's own object, after the first column.
    EXPECT_NE(visualizacao_em_json(w).find(R"("primeiraColuna":1,"totalLinhasAoMenos":true})"), std::string::npos);
    EXPECT_TRUE(w.linhasDoTextoAoMenos);
    // Of the 33,554,432 bytes read, 2 are the mark. The remaining 33,554,430 hold 4,194,303 full
    // rows of 8 bytes and 6 bytes more, which are "a;b" without its break and count as one more
    // line: 4,194,304.
    EXPECT_EQ(w.linhasDoTexto, (LIMITE_LEITURA_TABELA - 2) / 8 + 1);
    // The line count of the text has a mark of its own, separate from the one in the sheet, and it
    // closes the object.
    EXPECT_TRUE(visualizacao_em_json(w).ends_with(R"(,"linhasDoTextoAoMenos":true})"));
}

// Um texto que passa dos 2 MiB enviados diz as linhas do arquivo inteiro, com as quebras CR LF e CR
// sozinho contadas como a vista de texto as conta, também a que cai na borda do que foi lido. Um
// texto pequeno diz as suas.
TEST_F(VerArquivo, TextoGrandeDizAsLinhasDoArquivo) {
    std::string tudo;
    tudo.reserve(6u * 1024 * 1024);
    std::uint64_t n = 0;
    // n ends as the number of lines, because each line written ends in a break and a final break
    // opens no other line.
    while (tudo.size() < 6u * 1024 * 1024) {
        ++n;
        tudo += "linha " + std::to_string(n) + (n % 3 == 0 ? "\r\n" : n % 3 == 1 ? "\n" : "\r");
    }
    // Um CR LF partido na borda do que é lido (2 MiB + 4): o CR é o último byte lido.
    std::string borda(LIMITE_LEITURA_TEXTO - 1, 'x');
    // The CR is the last byte read and the LF is the first byte of the rest. The count has to
    // remember the CR across that edge: treating the LF as a new break would give 3 lines instead
    // of 2.
    borda += "\r\nfim\n";
    // The elements of the list must have one common type, which is why the 2 is written as
    // std::uint64_t to match n.
    for (const auto& [nome, texto, linhas] : {std::tuple{"grande.log", tudo, n}, std::tuple{"borda.txt", borda, std::uint64_t{2}}}) {
        auto v = ver(escrever(nome, texto));
        EXPECT_EQ(v.tipo, "texto") << nome;
        EXPECT_TRUE(v.cortado) << nome;
        EXPECT_EQ(v.linhasDoTexto, linhas) << nome;
        EXPECT_FALSE(v.linhasDoTextoAoMenos) << nome;
    }
    // One break of each kind in a text that fits whole, which gives 3 lines.
    auto pequeno = ver(escrever("pequeno.txt", "um\r\ndois\rtrês\n"));
    EXPECT_FALSE(pequeno.cortado);
    EXPECT_EQ(pequeno.linhasDoTexto, 3u);
    EXPECT_TRUE(visualizacao_em_json(pequeno).ends_with(R"("linhasDoTexto":3})"));
}

TEST_F(VerArquivo, PdfEImagemGrandesNaoSaoLidos) {
    // A file of exactly the limit is accepted and one byte more marks it as cut. The type still
    // comes from the extension, since the content is only zeros.
    EXPECT_FALSE(ver(esparso("a.pdf", LIMITE_PDF_IMAGEM)).cortado);
    EXPECT_TRUE(ver(esparso("b.pdf", LIMITE_PDF_IMAGEM + 1)).cortado);
    EXPECT_TRUE(ver(esparso("c.png", LIMITE_PDF_IMAGEM + 1)).cortado);
    // A workbook over its limit is an error and not a cut response. The content is zeros and not a
    // zip, yet the message speaks of the size, so the size is checked before the file is parsed.
    auto grande = tarefa_ver_arquivo(esparso("d.xlsx", LIMITE_PLANILHA + 1), std::nullopt, false);
    ASSERT_FALSE(grande);
    EXPECT_EQ(grande.error(), "planilha maior que 20 MB: abra no Excel");
}

TEST_F(VerArquivo, Recusas) {
    std::string credenciais = escrever(".credentials.json", "{\"token\":\"segredo\"}");
    // The link has a harmless name and leads to the credentials file, so checking only the given
    // name would let it through.
    fs::create_symlink(credenciais, pasta / "inocente.txt");
    // Opening a FIFO for reading blocks until someone writes to it. The refusal has to come from
    // the file type, without waiting for data.
    ASSERT_EQ(mkfifo((pasta / "fila.txt").c_str(), 0600), 0);
    struct Caso {
        std::string caminho;
        std::optional<std::string> pasta;
        bool escolhido;
        std::string erro;
    };
    const std::string p = pasta.string();
    // The order of the checks shows in the messages: the network rule comes before the file is
    // touched, and the credentials rule holds even when the user chose the file. A folder, a FIFO
    // and a device all get the same "não é um arquivo", and for /dev/zero that also avoids reading
    // without end.
    const Caso casos[] = {
        {R"(\\srv\share\a.txt)", std::nullopt, false, "caminho de rede fora da pasta da sessão: o UVO não abre sozinho"},
        {R"(\\?\GLOBALROOT\x)", p, false, "caminho de rede fora da pasta da sessão: o UVO não abre sozinho"},
        {credenciais, std::nullopt, true, "este arquivo guarda tokens: o UVO não mostra"},
        {p + "/inocente.txt", std::nullopt, true, "este arquivo guarda tokens: o UVO não mostra"},
        {p, std::nullopt, false, p + " não é um arquivo"},
        {p + "/fila.txt", std::nullopt, false, p + "/fila.txt não é um arquivo"},
        {"/dev/zero", std::nullopt, true, "/dev/zero não é um arquivo"},
        {p + "/nada.txt", std::nullopt, false, "não deu para abrir " + p + "/nada.txt: arquivo ou pasta não existe (os error 2)"},
    };
    for (const auto& c : casos) {
        auto v = tarefa_ver_arquivo(c.caminho, c.pasta, c.escolhido);
        ASSERT_FALSE(v) << c.caminho;
        EXPECT_EQ(v.error(), c.erro);
    }
    // O caminho de rede escolhido pelo usuário passa da primeira recusa (e aqui não existe).
    auto escolhido = tarefa_ver_arquivo(R"(\\srv\share\a.txt)", std::nullopt, true);
    ASSERT_FALSE(escolhido);
    // On Linux the backslashes are ordinary characters in a name that doesn't exist, so the
    // failure comes from opening the file. Only the start of the message is compared because the
    // rest depends on the system.
    EXPECT_TRUE(escolhido.error().starts_with("não deu para abrir"));
}

TEST_F(VerArquivo, JsonNaOrdemEModificadoAntesDe1970) {
    std::string c = escrever("velho.csv", "a,b\n");
    // Puts the modification time ten years before the Unix epoch, which gives a negative count
    // from 1970.
    fs::last_write_time(c, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::sys_days{std::chrono::year{1960} / 1 / 1}}));
    auto v = ver(c);
    // The field has no room for negative times, so dates before 1970 become 0 instead of wrapping
    // to a huge number.
    EXPECT_EQ(v.modificado, 0u);
    // The whole JSON is compared, so this pins the order of the fields as well as their values.
    // The path goes through uvo::Json to get the same escaping as in the response.
    std::string esperado = R"({"caminho":)" + uvo::Json(c).dump() +
                           R"(,"nome":"velho.csv","extensao":"csv","tamanho":4,"modificado":0,"tipo":"tabela","texto":"a,b\n",)"
                           R"("codificacao":"UTF-8","cortado":false,"planilhas":[{"nome":"separado por ,","linhas":[["a","b"]],)"
                           R"("totalLinhas":1,"totalColunas":2,"primeiraLinha":1,"primeiraColuna":1}],"mime":"","planilhasDeFora":[],"planilhasAlem":0,"linhasDoTexto":1})";
    EXPECT_EQ(visualizacao_em_json(v), esperado);
    auto agora = ver(escrever("novo.txt", "x"));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The time is in milliseconds since 1970. A margin of one minute allows for a slow run and
    // still catches a value in seconds.
    EXPECT_NEAR(static_cast<double>(agora.modificado), static_cast<double>(ms), 60000.0);
}

TEST_F(VerArquivo, BytesDoArquivo) {
    // The literal has six bytes and the length 7 also takes its final zero, so the content has a
    // zero in the middle and another at the end. Both must come back.
    std::string binario("\x89PNG\0\xFF", 7);
    std::string c = escrever("a.png", binario);
    fs::create_symlink(c, pasta / "link.png");
    // The target doesn't exist, so this link can be created but not followed.
    fs::create_symlink(pasta / "sumiu.png", pasta / "quebrado.png");
    ASSERT_EQ(mkfifo((pasta / "fila").c_str(), 0600), 0);
    const std::string p = pasta.string();
    const std::string grande = "arquivo maior que 100 MB: abra no programa dele";
    struct Caso {
        std::string caminho;
        bool escolhido;
        std::optional<std::string> bytes;
        std::string erro;
    };
    // An empty file is a success with an empty string, which is why bytes is optional: nullopt
    // stands for an expected error. The limit itself is accepted and one byte more is refused. The
    // .credentials.json here was never created, so the refusal comes from the name alone, and
    // choosing the file lifts only the network rule.
    const Caso casos[] = {
        {c, false, binario, ""},
        {p + "/link.png", false, binario, ""},
        {escrever("vazio.txt", ""), false, std::string(), ""},
        {esparso("limite.bin", LIMITE_BYTES_DO_ARQUIVO), false, std::string(LIMITE_BYTES_DO_ARQUIVO, '\0'), ""},
        {esparso("alem.bin", LIMITE_BYTES_DO_ARQUIVO + 1), false, std::nullopt, grande},
        {p, false, std::nullopt, grande},
        {p + "/quebrado.png", false, std::nullopt, "arquivo ou pasta não existe (os error 2)"},
        {p + "/fila", false, std::nullopt, "argumento inválido (os error 22)"},
        {"/dev/zero", true, std::nullopt, "argumento inválido (os error 22)"},
        {p + "/.credentials.json", true, std::nullopt, "este arquivo guarda tokens: o UVO não mostra"},
        {R"(\\srv\share\a.png)", false, std::nullopt, "caminho de rede fora da pasta da sessão: o UVO não abre sozinho"},
        {R"(\\srv\share\a.png)", true, std::nullopt, "arquivo ou pasta não existe (os error 2)"},
    };
    for (const auto& k : casos) {
        auto r = tarefa_bytes_do_arquivo(k.caminho, std::nullopt, k.escolhido);
        if (k.bytes) {
            ASSERT_TRUE(r) << k.caminho << ": " << r.error();
            // A comparison inside EXPECT_TRUE keeps a failure from printing both contents, which
            // reach the size limit in one of the cases.
            EXPECT_TRUE(*r == *k.bytes) << k.caminho;
        } else {
            ASSERT_FALSE(r) << k.caminho;
            EXPECT_EQ(r.error(), k.erro) << k.caminho;
        }
    }
}

TEST_F(VerArquivo, MostrarNaPastaSemGerenciador) {
    // O registro do programa vai para a pasta do teste, não para o de quem roda o teste.
    const fs::path registro = pasta / "registro.log";
    // Must be set before the first call to mostrar_na_pasta, since that is what writes to the log.
    setenv("UVO_P3_REGISTRO", registro.c_str(), 1);
    std::vector<std::string> revelados;
    // Stands in for the real file manager: it notes the path it was given and reports success, so
    // no window opens and the test can see which calls arrived.
    const Revelador anotar = [&](const std::string& c) -> std::expected<void, std::string> {
        revelados.push_back(c);
        return {};
    };
    std::string a = escrever("a.txt", "x");
    EXPECT_TRUE(mostrar_na_pasta(a, anotar));
    // The path reaches the file manager unchanged, and exactly once.
    EXPECT_EQ(revelados, std::vector<std::string>{a});
    std::ifstream f(registro);
    std::string conteudo((std::istreambuf_iterator<char>(f)), {});
    // The log line has to show the path between quotes and end in a break. What comes before this
    // piece isn't compared.
    EXPECT_NE(conteudo.find(" mostrar na pasta: o gerenciador de arquivos \"" + a + "\"\n"), std::string::npos) << conteudo;
    const std::string p = pasta.string();
    fs::create_symlink(pasta / "sumiu", pasta / "quebrado");
    // A folder, a name that doesn't exist, a broken link and a name with a quote in it. Each gets
    // the same message, with its path as given and without escaping the quote.
    for (const std::string& c : {p, p + "/nada.txt", p + "/quebrado", p + "/a\"b.txt"}) {
        auto r = mostrar_na_pasta(c, anotar);
        ASSERT_FALSE(r) << c;
        EXPECT_EQ(r.error(), c + " não existe mais");
    }
    // Pasta, arquivo que sumiu e link quebrado nem chegam ao revelador.
    EXPECT_EQ(revelados.size(), 1u);
    // The environment belongs to the whole process, so the variable is removed to keep later tests
    // from writing to a folder that TearDown deletes.
    unsetenv("UVO_P3_REGISTRO");
}
