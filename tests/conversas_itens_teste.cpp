// Itens de exibição de uma linha de transcript, textos das mensagens e blocos de diff.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "comum/json.hpp"
#include "comum/texto.hpp"
#include "lib/conversas/interno.hpp"

using namespace uvo;
using namespace uvo::conversas;

namespace {

// One fixture case. nome is the header text after "#", linha the raw transcript line and esperado
// the expected items as JSON text. The last two stay empty when the file ends, or another header
// comes, before they are filled.
struct Caso {
    std::string nome;
    std::string linha;
    std::string esperado;
};

// The first line after a "#" header is the input, the second the expected result, and further
// lines are ignored. An input therefore cannot itself begin with "#". A file that cannot be opened
// gives an empty vector and no error, so callers must check the size if they depend on the cases.
std::vector<Caso> ler_casos(const std::string& arquivo) {
    std::ifstream f(std::string(UVO_FIXTURES) + "/conversas/" + arquivo);
    std::vector<Caso> casos;
    std::string l;
    std::vector<std::string> bloco;
    while (std::getline(f, l)) {
        if (l.starts_with("#")) {
            casos.push_back({l.substr(1), "", ""});
            bloco.clear();
            continue;
        }
        // Text above the first header belongs to no case, and without this test casos.back() would
        // be called on an empty vector.
        if (casos.empty()) continue;
        bloco.push_back(l);
        // The size of bloco gives the position since the header, and blank lines count too. A
        // blank line right after a header is therefore taken as an empty linha, and the real input
        // would slide into esperado.
        if (bloco.size() == 1) casos.back().linha = l;
        if (bloco.size() == 2) casos.back().esperado = l;
    }
    // O primeiro "caso" é o comentário do formato.
    if (!casos.empty() && casos.front().linha.empty()) casos.erase(casos.begin());
    return casos;
}

// Os itens de uma linha como o texto que vai para a página.
std::string itens_de(std::string_view linha) {
    LeitorDeLinha leitor;
    ItensEscritos itens;
    // A line that ler refuses leaves itens untouched, so the result is the same text as for a
    // valid line that produces no items.
    if (auto r = leitor.ler(linha)) ler_linha_conversa(*r, itens);
    return itens.tomar();
}

// Os mesmos itens lidos de volta, para olhar campo a campo.
Json itens_json(std::string_view linha) {
    auto v = ler_json(itens_de(linha));
    // EXPECT is used here because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns Json. After a failure the caller receives an empty array,
    // and the size assertions then stop the test before it indexes into it.
    EXPECT_TRUE(v.has_value());
    return v ? *v : Json::array();
}

// orcamento goes by reference because blocos_do_diff takes the lines it writes out of it, and the
// caller checks what remains. hunks must be valid JSON, since the result of ler is dereferenced
// without a check.
Json diff_json(LeitorDeLinha& leitor, std::string_view hunks, std::uint64_t& orcamento) {
    std::string saida;
    blocos_do_diff(*leitor.ler(hunks), orcamento, saida);
    auto v = ler_json(saida);
    EXPECT_TRUE(v.has_value()) << saida;
    return v ? *v : Json();
}

std::string escrito(const Item& item) {
    std::string s;
    item.escrever(s);
    return s;
}

// Só o fim de um texto longo, para a mensagem de falha não encher a tela.
std::string fim_de(const Json& v) {
    // Values that are not strings are dumped so that any Json can be shown. The start is clamped
    // to 0 for short texts because size() is unsigned and size() - 80 would wrap. With 24610 bytes
    // the tail starts at 24530.
    const std::string s = v.is_string() ? v.get<std::string>() : v.dump();
    return std::to_string(s.size()) + " bytes, fim: " + s.substr(s.size() > 80 ? s.size() - 80 : 0);
}

using Par = std::pair<std::string, std::uint64_t>;

// Returns a Json copy of the element, the form in which the tests hand data to texto_do_conteudo;
// texto_do_resultado is given the reader's element itself. Invalid text is reported here and
// becomes a null Json.
Json elemento_json(LeitorDeLinha& leitor, std::string_view texto) {
    auto e = leitor.ler(texto);
    EXPECT_TRUE(e.has_value()) << texto;
    return e ? para_json(*e) : Json();
}

}  // namespace

TEST(ItensDaLinha, CadaTipoDeRegistro) {
    auto casos = ler_casos("itens.casos");
    // Without this floor, a fixture file that is absent or cut short would let the loop run over
    // few or no cases and the test would pass having checked almost nothing.
    ASSERT_GT(casos.size(), 40u);
    for (const auto& c : casos) {
        auto esperado = ler_json(c.esperado);
        ASSERT_TRUE(esperado.has_value()) << c.nome << ": " << esperado.error();
        // The expected text is parsed and written again compactly, so spacing in the fixture does
        // not matter. The output of itens_de is compared as it comes, which pins its exact bytes,
        // key order included.
        EXPECT_EQ(itens_de(c.linha), escrever_compacto(*esperado)) << c.nome;
    }
}

TEST(ItensDaLinha, ChavesEmOrdemDeBytes) {
    // The record gives type, timestamp, uuid and parentUuid in that order, yet the item comes out
    // sorted from documentos to uuid. The document block raises documentos and adds nothing to
    // texto.
    EXPECT_EQ(itens_de(R"({"type":"user","timestamp":"T","uuid":"u","parentUuid":"p","message":{"content":[{"type":"document"},{"type":"text","text":"x"}]}})"),
              R"([{"documentos":1,"hora":"T","imagens":0,"pai":"p","texto":"x","tipo":"pedido","uuid":"u"}])");
}

// Both results of the message take their diff from the same toolUseResult, and each must get a
// budget of its own. If the 400 lines were shared, item "a" would use them all and item "b" would
// have none. Checking index 399 shows that the first lines are the ones kept.
TEST(ItensDaLinha, DiffDeQuinhentasLinhasDaQuatrocentasACadaResultado) {
    Json linhas = Json::array();
    for (int i = 0; i < 500; ++i) linhas.push_back("+l" + std::to_string(i));
    Json registro = {{"type", "user"},
                     {"toolUseResult", {{"structuredPatch", Json::array({{{"oldStart", 1}, {"newStart", 1}, {"lines", linhas}}})}}},
                     {"message", {{"content", Json::array({{{"type", "tool_result"}, {"tool_use_id", "a"}},
                                                           {{"type", "tool_result"}, {"tool_use_id", "b"}}})}}}};
    Json itens = itens_json(escrever_compacto(registro));
    ASSERT_EQ(itens.size(), 2u);
    for (const auto& item : itens) {
        ASSERT_EQ(item["diff"].size(), 1u);
        EXPECT_EQ(item["diff"][0]["linhas"].size(), 400u);
        EXPECT_EQ(item["diff"][0]["linhas"][399], "+l399");
    }
}

TEST(ItensDaLinha, EntradaComTextoLongoCortado) {
    // The limit applies to a string inside the tool input, while the number beside it passes
    // unchanged. Of the 30000 bytes, 24576 stay and 5424 are dropped, and 5424 / 1024 rounds down
    // to the 5 KB in the note.
    Json registro = {{"type", "assistant"},
                     {"message", {{"content", Json::array({{{"type", "tool_use"},
                                                            {"id", "t"},
                                                            {"name", "Write"},
                                                            {"input", {{"content", std::string(30000, 'a')}, {"n", 1}}}}})}}}};
    Json itens = itens_json(escrever_compacto(registro));
    ASSERT_EQ(itens.size(), 1u);
    // EXPECT_TRUE over == is used instead of EXPECT_EQ so that a failure does not print both 24 KB
    // strings; fim_de shows the size and the tail, where the cut is.
    EXPECT_TRUE(itens[0]["entrada"]["content"] == std::string(24576, 'a') + "\n\xE2\x80\xA6 (5 KB a mais, não mostrados)")
        << fim_de(itens[0]["entrada"]["content"]);
    EXPECT_EQ(itens[0]["entrada"]["n"], 1);

    // O resultado também é cortado, e o corte nunca cai no meio de um caractere.
    std::string texto = std::string(24575, 'x') + "\xE2\x82\xAC" + std::string(2000, 'y');
    // The three bytes of the euro sign take positions 24575 to 24577, so a cut at 24576 would keep
    // only its first byte. The cut steps back to 24575, which leaves out 2003 bytes, written as 1
    // KB.
    Json r2 = {{"type", "user"}, {"message", {{"content", Json::array({{{"type", "tool_result"}, {"content", texto}}})}}}};
    itens = itens_json(escrever_compacto(r2));
    EXPECT_TRUE(itens[0]["texto"] == std::string(24575, 'x') + "\n\xE2\x80\xA6 (1 KB a mais, não mostrados)") << fim_de(itens[0]["texto"]);
}

// A mark may have whitespace before it, Unicode spaces included, but no other text. After "<" the
// whole name must match, case included, and must be followed by ">" or whitespace. So
// "<system-reminder/>", the plural and a text that stops inside the tag are all ordinary text.
TEST(TextosDasMensagens, MarcaDoSistema) {
    struct {
        const char* texto;
        bool marca;
    } casos[] = {
        {"  <system-reminder>x", true},
        {"<task-notification\nx", true},
        {"<command-name>/x</command-name>", true},
        {"<ide_opened_file>", true},
        {"\xE3\x80\x80<bash-input>ls", true},         // espaço ideográfico antes
        {"<system-reminder\xC2\xA0x>", true},          // nome acaba num espaço Unicode
        {"<system-reminder", false},                   // acaba dentro do nome
        {"<system-reminder/>", false},
        {"<System-Reminder>", false},
        {"<system-reminders>", false},
        {"< system-reminder>", false},
        {"<>", false},
        {"", false},
        {"texto <system-reminder>", false},
    };
    for (const auto& c : casos) EXPECT_EQ(e_marca_do_sistema(c.texto), c.marca) << c.texto;
}

// The command name comes first and its arguments follow after a space, whatever the order of the
// tags, and command-message is not shown. An empty command name still gives an item, while empty
// or unclosed local output gives none. A notification without a summary falls back to a fixed
// sentence.
TEST(TextosDasMensagens, MensagemDeSistemaDaUmItemOuNenhum) {
    LeitorDeLinha leitor;
    // The time is passed as a JSON element and not as a C++ string, hence the quotes inside the
    // literal.
    const auto hora = leitor.ler("\"H\"");
    struct {
        const char* texto;
        const char* item;  // nullptr: nenhum
    } casos[] = {
        {"<command-message>m</command-message><command-name>/model</command-name><command-args>opus</command-args>",
         R"({"hora":"H","texto":"/model opus","tipo":"aviso"})"},
        {"<command-name>/model</command-name>", R"({"hora":"H","texto":"/model","tipo":"aviso"})"},
        {"<command-name></command-name>", R"({"hora":"H","texto":"","tipo":"aviso"})"},
        {"<local-command-stderr>\x1b[31mruim\x1b[0m</local-command-stderr>", R"({"erro":true,"hora":"H","texto":"ruim","tipo":"saida"})"},
        {" <local-command-stdout>ok</local-command-stdout>", R"({"erro":false,"hora":"H","texto":"ok","tipo":"saida"})"},
        {"<local-command-stdout></local-command-stdout>", nullptr},
        {"<local-command-stdout>sem fim", nullptr},
        {"<task-notification><summary> s </summary>", R"({"hora":"H","texto":"s","tipo":"aviso"})"},
        {"<task-notification>", R"({"hora":"H","texto":"tarefa em segundo plano terminou","tipo":"aviso"})"},
        {"<agent-message>", R"({"hora":"H","texto":"devolução de um agente em segundo plano","tipo":"aviso"})"},
        {"<system-reminder>x</system-reminder>", nullptr},
        {"<bash-stdout>x</bash-stdout>", nullptr},
    };
    for (const auto& c : casos) {
        auto item = itens_da_mensagem_de_sistema(c.texto, hora);
        // The two outcomes are checked apart because c.item may be a null pointer, which cannot be
        // compared as text. In the other branch "<nenhum>" takes the place of an absent item, so
        // the comparison fails with a readable message and never dereferences an empty optional.
        if (!c.item)
            EXPECT_FALSE(item.has_value()) << c.texto;
        else
            EXPECT_EQ(item ? escrito(*item) : "<nenhum>", c.item) << c.texto;
    }
}

// A command opened by ESC ] runs until BEL or the next ESC; a backslash after that ESC goes with
// it, while any other character stays. Unfinished sequences are removed up to the end of the text.
// ESC before a two-byte character drops both bytes, so no half character remains. Lone control
// characters and U+009B are not treated as sequences.
TEST(TextosDasMensagens, TirarAnsi) {
    // Some literals below are split in two because a C++ hex escape takes every hex digit that
    // follows: "\x1bab" would be read as one oversized character instead of ESC, a, b.
    struct {
        std::string entrada, saida;
    } casos[] = {
        {"\x1b]0;título\x07texto", "texto"},
        {"\x1b]8;;https://x\x1b\\link\x1b]8;;\x1b\\", "link"},
        {"a\x1b[31", "a"},
        {"a\x1b", "a"},
        {"  \x1b[1;32mverde\x1b[0m  ", "verde"},
        {"\x1b(Bx", "Bx"},
        {"\x1b]título\x1b" "ab", "ab"},            // ESC e outro caractere fecha o comando
        {"\x1b]t\x1b\x1b[31mz", "z"},               // o ESC que fecha recomeça outra sequência
        {"a\x1b\xC3\xA9" "b", "ab"},                // ESC e um caractere de dois bytes
        {"r\rb\x07\x08", "r\rb\x07\x08"},
        {"\xC2\x9B" "31m", "\xC2\x9B" "31m"},
        {"\x1b]sem fim", ""},
    };
    for (const auto& c : casos) EXPECT_EQ(tirar_ansi(c.entrada), c.saida) << c.entrada;
    // The blank comes after the escape sequence, so trimming has to happen once the sequence is
    // gone; trimming first would leave " ok".
    EXPECT_EQ(saida_sem_ansi(std::string("\x1b[0m ok ")), "ok");
}

// Only the tags go and the pasted text between them stays. An opening tag that never closes is
// removed to the end of the text, a stray closing tag is removed by itself, and the ends are
// trimmed afterwards.
TEST(TextosDasMensagens, ConteudoColadoEMarcas) {
    EXPECT_EQ(tirar_conteudo_colado("a <pasted_content id=\"1\">colado</pasted_content> b"), "a colado b");
    EXPECT_EQ(tirar_conteudo_colado("texto <pasted_content"), "texto");
    EXPECT_EQ(tirar_conteudo_colado("</pasted_content>x"), "x");
    EXPECT_EQ(tirar_conteudo_colado("  x  "), "x");
    // The first complete pair wins, and a closing tag counts only after its opening tag. The tag
    // must match exactly, so one with attributes is not found. An empty pair gives "" and a
    // missing one gives nullopt, and callers can tell the two apart.
    EXPECT_EQ(conteudo_da_marca("<a>1</a><a>2</a>", "a"), "1");
    EXPECT_EQ(conteudo_da_marca("</a><a>x", "a"), std::nullopt);
    EXPECT_EQ(conteudo_da_marca("<a>  x  </a>", "a"), "x");
    EXPECT_EQ(conteudo_da_marca("<a></a>", "a"), "");
    EXPECT_EQ(conteudo_da_marca("<a b=\"1\">x</a>", "a"), std::nullopt);
}

TEST(TextosDasMensagens, ConteudoResultadoEBlocos) {
    LeitorDeLinha leitor;
    auto conteudo = [&](const char* j) { return elemento_json(leitor, j); };
    // The pair holds the joined text and the number of images. Text blocks are joined with no
    // separator, and one that starts with "[Image: source:" is left out without counting as an
    // image, since only image blocks raise the number. Blocks with no type and scalar contents
    // give nothing.
    EXPECT_EQ(texto_do_conteudo(conteudo(R"([{"type":"text","text":"a"},{"type":"text","text":"b"}])")), (Par{"ab", 0}));
    EXPECT_EQ(texto_do_conteudo(conteudo(R"([{"type":"text","text":"[Image: source: x"},{"type":"image"}])")), (Par{"", 1}));
    EXPECT_EQ(texto_do_conteudo(conteudo(R"([{"type":"text","text":"[Image: source:"}])")).first, "");
    EXPECT_EQ(texto_do_conteudo(conteudo(R"([{"type":"text","text":"[Image: sourc"}])")).first, "[Image: sourc");
    EXPECT_EQ(texto_do_conteudo(conteudo(R"([{"type":"document"},{"text":"x"},3])")), (Par{"", 0}));
    EXPECT_EQ(texto_do_conteudo(conteudo(R"(" <pasted_content>x</pasted_content> ")")).first, "x");
    EXPECT_EQ(texto_do_conteudo(conteudo("5")), (Par{"", 0}));

    // This lambda returns the optional from ler as it is, because texto_do_resultado also accepts
    // nullopt for a result that has no content.
    auto elemento = [&](const char* j) { return leitor.ler(j); };
    // Unlike texto_do_conteudo, this one puts a newline between blocks, leaves a visible
    // placeholder for an image and does not trim a plain string. juntar_blocos_de_texto joins with
    // nothing between and skips all that is not a text block.
    EXPECT_EQ(texto_do_resultado(elemento(R"([{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}])")), "a\n[imagem]\nb");
    EXPECT_EQ(texto_do_resultado(elemento(R"("  s  ")")), "  s  ");
    EXPECT_EQ(texto_do_resultado(elemento("null")), "");
    EXPECT_EQ(texto_do_resultado(std::nullopt), "");
    EXPECT_EQ(juntar_blocos_de_texto(*elemento(R"([{"type":"text","text":"a"},{"type":"x","text":"b"},{"text":1},"c"])")), "ab");
}

// The limit is inclusive: 24576 bytes pass whole and 24577 are cut. The note counts whole KB
// rounded down, so one byte too many reads as 0 KB. In the last case the euro sign does not fit,
// and its three bytes are dropped together.
TEST(TextosDasMensagens, CortarTextoLongo) {
    struct {
        std::string entrada, saida;
    } casos[] = {
        {std::string(24576, 'a'), std::string(24576, 'a')},
        {std::string(24577, 'a'), std::string(24576, 'a') + "\n\xE2\x80\xA6 (0 KB a mais, não mostrados)"},
        {std::string(30000, 'a'), std::string(24576, 'a') + "\n\xE2\x80\xA6 (5 KB a mais, não mostrados)"},
        {std::string(24575, 'a') + "\xE2\x82\xAC", std::string(24575, 'a') + "\n\xE2\x80\xA6 (0 KB a mais, não mostrados)"},
    };
    for (const auto& c : casos) {
        const std::string r = cortar_texto_longo(c.entrada);
        EXPECT_TRUE(r == c.saida) << fim_de(Json(r));
    }
}

TEST(BlocosDoDiff, OrcamentoDeLinhas) {
    // The new start is one more than the old one so that swapping inicio and novoInicio in the
    // output would be noticed.
    auto hunk = [](int linhas, int inicio) {
        Json l = Json::array();
        for (int i = 0; i < linhas; ++i) l.push_back(" " + std::to_string(i));
        return Json{{"oldStart", inicio}, {"newStart", inicio + 1}, {"lines", l}};
    };
    LeitorDeLinha leitor;
    // The hunks of one call share the budget in order. The first takes 300 of the 400 lines, the
    // second gets the 100 that are left and the third gets none. A hunk that finds the budget
    // empty still appears with its start positions and an empty list.
    std::uint64_t orcamento = 400;
    Json blocos = diff_json(leitor, escrever_compacto(Json::array({hunk(300, 1), hunk(300, 50), hunk(5, 90)})), orcamento);
    ASSERT_EQ(blocos.size(), 3u);
    EXPECT_EQ(blocos[0]["linhas"].size(), 300u);
    EXPECT_EQ(blocos[1]["linhas"].size(), 100u);
    EXPECT_EQ(blocos[2]["linhas"], Json::array());
    EXPECT_EQ(blocos[2]["inicio"], 90);
    EXPECT_EQ(blocos[2]["novoInicio"], 91);
    EXPECT_EQ(orcamento, 0u);

    // The previous call left the budget at 0 through the reference, so it has to be filled again
    // before each independent check.
    orcamento = 400;
    blocos = diff_json(leitor, escrever_compacto(Json::array({hunk(1000, 1)})), orcamento);
    EXPECT_EQ(blocos[0]["linhas"].size(), 400u);

    orcamento = 400;
    std::string texto;
    // Each element yields a block even when it is not an object, so positions match the input.
    // Missing starts become null, a start given as a string is copied as a string, and lines that
    // are not an array count as none, which leaves the budget at 400.
    blocos_do_diff(*leitor.ler(R"([{"oldStart":"3"},{"lines":5},"x",[]])"), orcamento, texto);
    EXPECT_EQ(texto,
              R"([{"inicio":"3","linhas":[],"novoInicio":null},{"inicio":null,"linhas":[],"novoInicio":null},)"
              R"({"inicio":null,"linhas":[],"novoInicio":null},{"inicio":null,"linhas":[],"novoInicio":null}])");
    EXPECT_EQ(orcamento, 400u);
    texto.clear();
    blocos_do_diff(*leitor.ler("[]"), orcamento, texto);
    EXPECT_EQ(texto, "[]");
}

TEST(TextosDasMensagens, LinhasQueNaoSaoJsonInteiroNaoServem) {
    LeitorDeLinha leitor;
    // These are an empty line, a blank one, an object cut short, text after the object, a broken
    // literal and an invalid escape. A line has to be one complete JSON value, so a partly written
    // one is refused rather than read halfway.
    for (const char* ruim : {"", "   ", "{\"type\":\"user\"", "{\"a\":1} x", "{\"a\":tru}", "{\"a\":\"\\x\"}"})
        EXPECT_FALSE(leitor.ler(ruim).has_value()) << ruim;
    // Whitespace around the value is allowed. The trailing "\r" matters because splitting a CRLF
    // file at "\n" leaves it on the line.
    EXPECT_TRUE(leitor.ler(" {\"a\":1}\r").has_value());
    // Números: inteiros não negativos sem sinal, negativos com sinal, frações em ponto flutuante.
    EXPECT_EQ(escrever_compacto(para_json(*leitor.ler(R"([0,-3,18446744073709551615,1.5])"))), "[0,-3,18446744073709551615,1.5]");
}

TEST(EscritaDosItens, IgualAoEscritorDoPrograma) {
    LeitorDeLinha leitor;
    // Chaves fora de ordem e repetidas (vale a última, como num mapa), muitas chaves num objeto.
    std::string muitas = "{";
    // The 40 entries fall on 23 keys, so k1 to k17 appear twice. k17, for example, gets 40 first
    // and 17 later, and 17 must remain. The entry for i = 1 closes the object instead of adding a
    // comma.
    for (int i = 40; i > 0; --i) muitas += "\"k" + std::to_string(i % 23) + "\":" + std::to_string(i) + (i > 1 ? "," : "}");
    const std::string valores[] = {
        R"({"b":[1,-2,18446744073709551615,-9223372036854775808,0.1,1e300,-0.0,2.5e-8],"a":{"x":null,"y":true,"z":false}})",
        R"(["aspas \" barra \\ / controle \u0001\u001f\b\f\n\r\t del \u007f", "ãé€😀", "", "\u2028"])",
        R"({"":"","chave \"com\" aspas":"\\"})",
        R"({"z":1,"a":2,"z":3,"é":4,"E":5,"":{"y":[{"b":1,"a":2}],"x":0}})",
        muitas,
    };
    for (const auto& v : valores) {
        auto e = leitor.ler(v);
        ASSERT_TRUE(e.has_value()) << v;
        std::string saida;
        // escrever_elemento writes straight from the reader's element, while the other side goes
        // through a Json. Equal bytes mean both agree on key order, repeated keys, escapes and
        // number format.
        escrever_elemento(*e, saida);
        EXPECT_EQ(saida, escrever_compacto(para_json(*e))) << v;
    }
    // Texto fora do UTF-8 num item feito à mão: a resposta sai com U+FFFD, como no escritor do programa.
    LeituraDaConversa l;
    // itens holds text already written as JSON, so it enters the reply without being quoted again.
    // The byte FF can never occur in valid UTF-8.
    l.itens = "[{\"texto\":\"a\xFF\"}]";
    EXPECT_EQ(para_json(l), "{\"fim\":0,\"cortada\":false,\"itens\":[{\"texto\":\"a\xEF\xBF\xBD\"}],\"mais\":false,\"recomecou\":false,\"ausente\":false}");
}

namespace {

// Os itens de uma linha pelo leitor completo (com a troca dos bytes fora do UTF-8, como na leitura).
std::string itens_completos(std::string_view linha) {
    LeitorDeLinha leitor;
    ItensEscritos itens;
    if (auto r = leitor.ler(linha)) {
        ler_linha_conversa(*r, itens);
    } else if (!utf8_ok(linha)) {
        // The second attempt is made only for lines with invalid UTF-8. A line refused with its
        // bytes in order is simply not valid JSON, and it gives no items.
        if (auto t = leitor.ler(utf8_com_perdas(linha))) ler_linha_conversa(*t, itens);
    }
    return itens.tomar();
}

// Pelo leitor sob demanda, com a linha num espaço com a folga e o byte seguinte "\n", como dentro
// do pedaço lido; nada quando ele recusa a linha.
std::optional<std::string> itens_sob_demanda(MontadorDeItens& m, std::string_view linha) {
    // The copy must be complete before data() is taken, since a later append could move the
    // buffer. The size given to montar is that of linha alone, so the newline and the kFolga
    // filler bytes may be read but are not part of the record.
    std::string espaco(linha);
    espaco += '\n';
    espaco.append(kFolga, 'x');
    ItensEscritos itens;
    if (!m.montar(espaco.data(), linha.size(), itens)) {
        // Recusar é não escrever nada.
        EXPECT_EQ(itens.tomar(), "[]") << linha;
        return std::nullopt;
    }
    return itens.tomar();
}

// Like ler_casos, a file that cannot be opened gives an empty vector and no error.
std::vector<std::string> linhas_do_arquivo(const std::string& nome) {
    std::ifstream f(std::string(UVO_FIXTURES) + "/conversas/" + nome);
    std::vector<std::string> r;
    for (std::string l; std::getline(f, l);) r.push_back(l);
    return r;
}

}  // namespace

// O leitor sob demanda dá os mesmos itens do leitor completo, linha a linha: nas linhas dos
// transcripts das fixtures e nas difíceis. Onde ele recusa, a leitura usa o completo.
TEST(ItensSobDemanda, IguaisAoLeitorCompleto) {
    const std::string grande(30000, 'g');
    // Six bytes short of the 24576 limit, so that the escapes added after it straddle the cut.
    // Eight \n escapes decode to 24578 bytes, and the cut falls after the sixth.
    const std::string quase(24570, 'q');
    // The flag says only whether montar accepts the line, not whether the line is valid or has
    // items. An escaped key or a system mark is good JSON and is still refused. A durationMs of
    // 18446744073709551615, the largest unsigned 64-bit value, is accepted and one more is
    // refused.
    struct {
        std::string linha;
        bool sob_demanda;  // feita por ele (e não recusada)
    } casos[] = {
        // Escapes na forma do escritor vão como estão; os outros passam pelo desescape.
        {R"({"type":"assistant","timestamp":"T","message":{"content":[{"type":"text","text":"a\"b\\c\n\t\r\b\f\u0001\u001f fim"}]}})", true},
        {R"({"type":"assistant","message":{"content":[{"type":"text","text":"barra \/ e \u0041 e \u00e9 e \u001F e \u000a"}]}})", true},
        {R"({"type":"assistant","message":{"content":[{"type":"text","text":"par \ud83d\ude00 e \u2028"}]}})", true},
        {R"({"type":"assistant","message":{"content":[{"type":"text","text":"sozinho \ud83d fim"}]}})", false},
        {R"({"type":"assistant","message":{"content":[{"type":"text","text":"escape ruim \x"}]}})", false},
        {"{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"controle \x01 cru\"}]}}", false},
        {"{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"ãé€😀 \x7f\"}]}}", true},
        {"{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"bytes \xff ruins\"}]}}", false},
        {"{\"type\":\"assistant\",\"timestamp\":\"\xc3\",\"message\":{}}", false},
        // Números: grandes, negativos, frações, expoentes, em chaves que os itens copiam.
        {R"({"type":"system","subtype":"turn_duration","durationMs":18446744073709551615,"timestamp":-9223372036854775808})", true},
        {R"({"type":"system","subtype":"turn_duration","durationMs":18446744073709551616,"timestamp":-0})", false},
        {R"({"type":"system","subtype":"turn_duration","durationMs":9223372036854775808,"timestamp":-0})", true},
        {R"({"type":"system","subtype":"turn_duration","durationMs":1.5e300,"timestamp":[0.1,-2.5E-8,1E2,-0.0]})", true},
        {R"({"type":"system","subtype":"turn_duration","durationMs":1e400})", false},
        {R"({"type":"system","subtype":"turn_duration","durationMs":01})", false},
        {R"({"type":"system","subtype":"turn_duration","durationMs":1.})", false},
        // Chaves ausentes, de outro tipo ou repetidas (vale a última).
        {R"({"type":"system","subtype":"turn_duration"})", true},
        {R"({"type":"system","subtype":"bridge_status","url":{"b":1,"a":[true,false,null]}})", true},
        {R"({"type":"system","subtype":"compact_boundary","timestamp":"T"})", true},
        {R"({"type":"system","subtype":5})", true},
        {R"({"type":"user","type":"assistant","message":{"content":"x"},"message":{"content":[{"type":"text","text":"y","text":"z"}]}})", true},
        {R"({"type":"user","uuid":"u","uuid":7,"parentUuid":"p","message":{"content":"oi"}})", true},
        {R"({"type":"user","uuid":7,"uuid":"u","message":{"content":"oi"},"isMeta":true,"isMeta":false})", true},
        {R"({"type":"user","isSidechain":true,"isSidechain":"sim","message":{"content":"oi"}})", true},
        {R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t","name":"Edit","input":{"z":1,"a":{"y":2,"x":[{"b":1,"a":2}]},"z":3,"":0,"é":1,"E":2}}]}})", true},
        {R"({"type":"assistant","message":{"content":[{"type":"tool_use"},{"type":"thinking"},{"type":"redacted_thinking"},{"type":7},3,"x"]}})", true},
        {R"({"type":"assistant","message":{"content":[{"type":"tool_use","input":{"content":")" + grande + R"(","n":1}}]}})", true},
        {R"({"type":"assistant","message":{"content":[{"type":"tool_use","input":{"content":")" + quase + R"(\n\n\n\n\n\n\n\n"}}]}})", true},
        {R"({"typ\u0065":"assistant","message":{"content":[{"type":"text","text":"chave com escape"}]}})", false},
        {R"({"type":"assistant","message":{"content":[{"type":"tool_use","input":{"a\"b":1,"\u00e9":2}}]}})", false},
        {"{\"type\":\"assistant\",\"x\x01\":1,\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"a\"}]}}", false},
        // Resultados: texto, blocos, longo, com escapes, erro, e o diff do toolUseResult.
        {R"({"type":"user","toolUseResult":{"structuredPatch":[{"oldStart":1,"newStart":2,"lines":["-a","+b"]},{"lines":5},"x",{"oldStart":"3","lines":[1],"lines":["+c"]}]},"message":{"content":[{"type":"tool_result","tool_use_id":"a","content":"ok","is_error":true},{"type":"tool_result","content":[{"type":"text","text":"a"},{"type":"image"},7,{"text":"b","type":"text"}]}]}})", true},
        {R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"a","content":")" + grande + R"(","is_error":"sim"},{"type":"tool_result","content":{"x":1}}]},"toolUseResult":"texto"})", true},
        {R"({"type":"user","message":{"content":[{"type":"tool_result","content":")" + quase + R"(\u00e9\u00e9\u00e9\u00e9"}]}})", true},
        {R"({"type":"user","toolUseResult":{"structuredPatch":[{"lines":[1,2]}]},"toolUseResult":{"x":1},"message":{"content":[{"type":"tool_result"}]}})", true},
        // Pedidos: blocos de texto, imagens, documentos, interrupção, conteúdo colado.
        {R"({"type":"user","uuid":"u","timestamp":"T","message":{"content":[{"type":"text","text":" a <pasted_content id=\"1\">b</pasted_content> "},{"type":"image"},{"type":"document"},{"type":"text","text":"[Image: source: x]"},{"type":"text"}]}})", true},
        {R"({"type":"user","message":{"content":[{"type":"text","text":"[Request interrupted by user]"},{"type":"text","text":"depois"}]}})", true},
        {R"({"type":"user","message":{"content":"\u3000 \n "}})", true},
        // Pedidos em texto que saem como estão e os que não (brancos nas pontas, escape no fim,
        // conteúdo colado, colchete e marca no começo).
        {R"({"type":"user","uuid":"u","message":{"content":"a b"}})", true},
        {R"({"type":"user","message":{"content":" a"}})", true},
        {R"({"type":"user","message":{"content":"a\n"}})", true},
        {R"({"type":"user","message":{"content":"a\\"}})", true},
        {R"({"type":"user","message":{"content":"a\\n"}})", true},
        {R"({"type":"user","message":{"content":"a\u00a0"}})", true},
        {"{\"type\":\"user\",\"message\":{\"content\":\"a\xC2\xA0\"}}", true},
        {R"({"type":"user","message":{"content":"x <pasted_content>y</pasted_content> z"}})", true},
        {R"({"type":"user","message":{"content":"x </pasted_content"}})", true},
        {R"({"type":"user","message":{"content":"[x]"}})", true},
        {R"({"type":"user","message":{"content":"<b>x"}})", true},
        // Marcas do sistema, comandos locais e anexos ficam com o leitor completo.
        {R"({"type":"user","message":{"content":"<command-name>/model</command-name>"}})", false},
        {R"({"type":"user","message":{"content":[{"type":"text","text":"a"},{"type":"text","text":"<system-reminder>x</system-reminder>"}]}})", false},
        {R"({"type":"system","subtype":"local_command","content":"<local-command-stdout>ok</local-command-stdout>"})", false},
        {R"({"type":"attachment","attachment":{"type":"queued_command","prompt":"oi","commandMode":"prompt"}})", false},
        {R"({"type":"attachment","isSidechain":true,"attachment":{"type":"queued_command","prompt":"oi","commandMode":"prompt"}})", true},
        // Linhas que não são JSON inteiro: nenhum item, seja quem for que as julgue.
        {"", false},
        {"   ", false},
        {"{\"type\":\"user\",\"message\":{\"content\":\"oi\"}", false},
        {R"({"type":"user","message":{"content":"oi"}} x)", false},
        {R"({"type":"user","message":{"content":"oi"}}{"type":"user"})", false},
        {R"({"type":"user","message":{"content":"oi"},"x":tru})", false},
        {R"({"type":"user","message":{"content":"oi"},"x":nul})", false},
        {R"({"type":"user","message":{"content":"oi"},"x":[1,]})", false},
        {R"({"type":"user","message":{"content":"oi"},"x":{"a":1,}})", false},
        {R"({"type":"user","message":{"content":"oi"},"x":{"a" 1}})", false},
        {R"({"type":"user","message":{"content":"oi"},"x":[1 2]})", false},
        {R"({"type":"user","message":{"content":"oi"},"x":"\q"})", false},
        {R"({"type":"user","message":{"content":"oi","role":}})", false},
        {R"({"type":"user","message":{"content":"oi"},"x":{"a":{"b":[1]})", false},
        {R"({"type":"user","message":{"content":"oi"},"x":"a"b})", false},
        {R"({"type":"user","message":{"content":"oi"},1:2})", false},
        {R"([{"type":"user","message":{"content":"oi"}}])", false},
        {" {\"type\":\"user\",\"message\":{\"content\":\"oi\"}}\r", true},
        {std::string(200, '[') + std::string(200, ']'), false},
        {R"({"type":"user","message":{"content":"oi"},"x":)" + std::string(100, '[') + std::string(100, ']') + "}", false},
        {R"({"type":"user","message":{"content":"oi"},"x":)" + std::string(200, '[') + std::string(200, ']') + "}", false},
    };
    // Textos longos cortados direto do cru: o corte cai antes, dentro e depois de escapes, e no
    // meio de caracteres de vários bytes.
    std::vector<std::string> longos = {
        std::string(24570, 'a') + R"(\n\n\n\n\n\n\n\n)" + std::string(100, 'b'),
        std::string(24575, 'x') + "\xE2\x82\xAC" + std::string(2000, 'y'),
        std::string(24574, 'x') + R"(\u0001)" + std::string(3000, 'z'),
        std::string(24573, 'x') + "\xC3\xA9\xC3\xA9" + std::string(3000, 'z'),
        std::string(24575, 'x') + R"(\"\\)" + std::string(3000, 'z'),
    };
    // This adds 13000 decoded bytes in pieces of four and five, for 37678 in all. With 24576 kept,
    // 13102 are left and the note must say 12 KB. Counting the raw escapes would give 25, so the
    // remainder has to be measured in decoded bytes.
    for (int i = 0; i < 3000; ++i) longos[0] += i % 3 ? "ab\\n\\u001f" : "\xF0\x9F\x98\x80\\t";
    std::string texto_com_escapes;
    // Each piece is five raw bytes and three decoded ones, so the text has 45000 raw bytes but
    // 27000 decoded. The cut falls exactly between two pieces, after 8192 of them.
    for (int i = 0; i < 9000; ++i) texto_com_escapes += "c\\\"\\n";
    longos.push_back(texto_com_escapes);
    std::vector<std::pair<std::string, bool>> com_longos;
    for (const auto& l : longos) {
        // Each long text is tried as a tool result and, in the next line, as a tool input and an
        // assistant text, so the same escapes pass through different kinds of item.
        com_longos.push_back({R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"a","content":")" + l + R"("}]}})", true});
        com_longos.push_back({R"({"type":"assistant","message":{"content":[{"type":"tool_use","input":{"x":")" + l + R"("}},{"type":"text","text":")" + l + R"("}]}})", true});
    }
    // One instance handles all the lines below, accepted and refused alike, so anything it kept
    // from an earlier line would show up as a difference in a later one.
    MontadorDeItens m;
    for (const auto& [linha, sob_demanda] : com_longos) {
        const auto novo = itens_sob_demanda(m, linha);
        // The window around byte 24000 shows the area of the cut. substr throws if the line is
        // shorter than its start, which cannot happen here because each long text alone has more
        // than 24000 bytes.
        EXPECT_EQ(novo.has_value(), sob_demanda) << linha.substr(24000, 700);
        if (novo) {
            EXPECT_TRUE(*novo == itens_completos(linha)) << linha.substr(24000, 700);
        }
    }
    for (const auto& c : casos) {
        const auto novo = itens_sob_demanda(m, c.linha);
        // The flag is checked in both directions: accepting a line marked false fails just as
        // refusing one marked true does. For refused lines there is nothing to compare, and
        // itens_sob_demanda has already checked that nothing was written.
        EXPECT_EQ(novo.has_value(), c.sob_demanda) << c.linha.substr(0, 300);
        if (novo) {
            EXPECT_EQ(*novo, itens_completos(c.linha)) << c.linha.substr(0, 300);
        }
    }

    // As linhas das fixtures: onde ele não recusa, os mesmos itens.
    std::vector<std::string> linhas;
    // Only the input lines are reused. The expected text of each case is ignored because here the
    // full reader is the reference.
    for (const auto& c : ler_casos("itens.casos")) linhas.push_back(c.linha);
    for (auto nome : {"conversa.jsonl", "arquivos.jsonl", "fila.jsonl", "titulos.jsonl", "cache.jsonl"})
        for (auto& l : linhas_do_arquivo(nome)) linhas.push_back(l);
    // Refused lines are skipped in the loop, so it would pass even if montar refused everything.
    // This count prevents that: it must exceed three quarters of the lines, rounded down. With no
    // fixture lines at all, 0 > 0 also fails.
    std::size_t feitas = 0;
    for (const auto& l : linhas) {
        const auto novo = itens_sob_demanda(m, l);
        if (!novo) continue;
        ++feitas;
        EXPECT_EQ(*novo, itens_completos(l)) << l;
    }
    // A maior parte das linhas comuns não passa pelo leitor completo.
    EXPECT_GT(feitas, linhas.size() * 3 / 4) << feitas << " de " << linhas.size();
}
