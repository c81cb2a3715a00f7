// Arquivos e artefatos de uma conversa (o cache que avança pelas linhas novas) e a cópia de uma
// conversa para outra conta.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "apoio/memoria.hpp"
#include "apoio/casa_temporaria.hpp"
#include "comum/tempo.hpp"
#include "lib/conversas/interno.hpp"

namespace fs = std::filesystem;
using namespace uvo;
using namespace uvo::conversas;

namespace {

std::string linhas(std::initializer_list<std::string> ls) {
    std::string s;
    for (const auto& l : ls) s += l + "\n";
    return s;
}

void acrescentar(const fs::path& p, const std::string& dados) {
    std::ofstream f(p, std::ios::binary | std::ios::app);
    f << dados;
}

std::string chamada(const std::string& hora, const std::string& id, const std::string& nome, const std::string& entrada) {
    return R"({"type":"assistant","timestamp":")" + hora + R"(","message":{"content":[{"type":"tool_use","id":")" + id +
           R"(","name":")" + nome + R"(","input":)" + entrada + "}]}}";
}

std::string resultado(const std::string& hora, const std::string& id, const std::string& conteudo, bool erro = false) {
    return R"({"type":"user","timestamp":")" + hora + R"(","message":{"content":[{"type":"tool_result","tool_use_id":")" + id +
           R"(","is_error":)" + (erro ? "true" : "false") + R"(,"content":)" + conteudo + "}]}}";
}

std::string texto_do_usuario(const std::string& hora, const std::string& texto) {
    return R"({"type":"user","timestamp":")" + hora + R"(","message":{"content":")" + texto + "\"}}";
}

class Varredura : public ::testing::Test {
protected:
    teste::CasaTemporaria casa;
    void SetUp() override { esquecer_varreduras(); }
    fs::path principal() const { return casa.casa() / ".claude/projects"; }
    fs::path conta(const std::string& nome) const { return casa.casa() / ".claude-contas" / nome / "projects"; }
    fs::path criar(const fs::path& p, const std::string& dados) {
        teste::gravar(p, dados);
        return p;
    }
    std::string arquivos(const fs::path& t) { return escrever_compacto(para_json(arquivos_da_conversa(t.string()))); }
    std::string artefatos(const fs::path& t) { return escrever_compacto(para_json(artefatos_da_conversa(t.string()))); }
};

}  // namespace

TEST_F(Varredura, ArquivosEArtefatosDeUmaConversa) {
    const fs::path t = principal() / "p/s.jsonl";
    fs::create_directories(t.parent_path());
    fs::copy_file(fs::path(UVO_FIXTURES) / "conversas/arquivos.jsonl", t);
    EXPECT_EQ(arquivos(t),
              R"([{"caminho":"/home/ana/proj/src/main.cpp","como":"editado","hora":"2025-01-01T10:00:04Z"},)"
              R"({"caminho":"/home/ana/proj/a.ipynb","como":"editado","hora":"2025-01-01T10:00:04Z"}])");
    EXPECT_EQ(artefatos(t),
              R"([{"slug":"relatorio-q3","titulo":"Relatório Q3","versao":1,"como":"lido","hora":"2025-01-01T10:00:08Z"},)"
              R"({"slug":"painel","titulo":"Painel de vendas","versao":3,"como":"publicado","hora":"2025-01-01T10:00:08Z"}])");
    EXPECT_EQ(arquivos((casa.raiz() / "fora.jsonl").string()), "[]");
    EXPECT_EQ(artefatos(principal() / "p/nada.jsonl"), "[]");
}

TEST_F(Varredura, MesmoArquivoEscritoDeOutroJeito) {
    const fs::path t = criar(principal() / "p/s.jsonl",
                             linhas({chamada("1", "a", "Read", R"({"file_path":"C:/Users/Ana/Doc.txt"})"), resultado("1", "a", "\"ok\""),
                                     chamada("2", "b", "Edit", R"({"file_path":"c:\\users\\ana\\DOC.TXT"})"), resultado("2", "b", "\"ok\""),
                                     // Caminhos deste sistema diferenciam maiúsculas: são dois arquivos.
                                     chamada("3", "c", "Read", R"({"file_path":"/home/Ana/x"})"), resultado("3", "c", "\"ok\""),
                                     chamada("4", "d", "Read", R"({"file_path":"/home/ana/x"})"), resultado("4", "d", "\"ok\""),
                                     // Editado e depois lido: continua editado, com a hora da leitura.
                                     chamada("5", "e", "Edit", R"({"file_path":"/e"})"), resultado("5", "e", "\"ok\""),
                                     chamada("6", "f", "Read", R"({"file_path":"/e"})"), resultado("6", "f", "\"ok\""),
                                     // Sem id texto, ou nome de outra ferramenta: nada.
                                     R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":7,"name":"Read","input":{"file_path":"/sem-id"}}]}})",
                                     chamada("8", "g", "Bash", R"({"file_path":"/bash"})"), resultado("8", "g", "\"ok\"")}));
    EXPECT_EQ(arquivos(t), R"([{"caminho":"/e","como":"editado","hora":"6"},{"caminho":"/home/ana/x","como":"lido","hora":"4"},)"
                           R"({"caminho":"/home/Ana/x","como":"lido","hora":"3"},{"caminho":"C:/Users/Ana/Doc.txt","como":"editado","hora":"2"}])");
}

TEST_F(Varredura, SoAsLinhasNovasSaoLidas) {
    const fs::path t = criar(principal() / "p/s.jsonl", linhas({chamada("1", "a", "Write", R"({"file_path":"/novo"})")}));
    EXPECT_EQ(arquivos(t), "[]");  // o resultado ainda não veio
    // Linha do resultado pela metade: só conta quando ganha o "\n".
    const std::string r = resultado("2", "a", "\"ok\"");
    acrescentar(t, r.substr(0, 20));
    EXPECT_EQ(arquivos(t), "[]");
    acrescentar(t, r.substr(20) + "\n");
    EXPECT_EQ(arquivos(t), R"([{"caminho":"/novo","como":"editado","hora":"2"}])");
    // Os artefatos avançaram junto: uma chamada de arquivos também consome para eles.
    acrescentar(t, linhas({texto_do_usuario("3", "https://vastel.com.br/artifacts/a-b-1")}));
    EXPECT_EQ(artefatos(t), R"([{"slug":"a-b-1","titulo":"","versao":0,"como":"citado","hora":"3"}])");

    // O arquivo encolheu: tudo é lido de novo desde o começo.
    criar(t, linhas({texto_do_usuario("9", "https://vastel.com.br/artifacts/outro")}));
    EXPECT_EQ(arquivos(t), "[]");
    EXPECT_EQ(artefatos(t), R"([{"slug":"outro","titulo":"","versao":0,"como":"citado","hora":"9"}])");

    // Um caminho escrito de outro jeito acha a mesma entrada do cache.
    EXPECT_EQ(artefatos(principal() / "p/../p/s.jsonl"), R"([{"slug":"outro","titulo":"","versao":0,"como":"citado","hora":"9"}])");
}

// Uma linha enorme (um Write de 64 MiB numa linha só) é consumida sem ser juntada inteira na
// memória (dela fica só o que a colheita lê): o caminho escrito conta, e as linhas
// antes e depois dela também, quando ela chega aos poucos. Antes, 300 MB custavam mais de 900 MB.
TEST_F(Varredura, LinhaEnormePassaSemOcuparAMemoria) {
    const fs::path t = criar(principal() / "p/s.jsonl", linhas({chamada("1", "a", "Read", R"({"file_path":"/antes"})"),
                                                              resultado("1", "a", "\"ok\"")}));
    // A linha enorme, com um caminho que só a análise dela acha.
    const std::string comeco = chamada("2", "b", "Write", R"({"file_path":"/dentro","content":")");
    {
        std::ofstream f(t, std::ios::binary | std::ios::app);
        f << comeco;
        const std::string bloco(1u << 20, 'x');
        for (int i = 0; i < 64; ++i) f << bloco;
    }
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const std::uint64_t base = teste::memoria_do_processo("VmRSS");
    // Ainda sem o fim da linha: nada dela conta, e ela é lida de novo quando acabar.
    EXPECT_EQ(arquivos(t), R"([{"caminho":"/antes","como":"lido","hora":"1"}])");
    acrescentar(t, R"("}}]}})" "\n" + resultado("2", "b", "\"ok\"") + "\n" +
                       linhas({chamada("3", "c", "Edit", R"({"file_path":"/depois"})"), resultado("3", "c", "\"ok\"")}));
    EXPECT_EQ(arquivos(t), R"([{"caminho":"/depois","como":"editado","hora":"3"},{"caminho":"/dentro","como":"editado","hora":"2"},)"
                           R"({"caminho":"/antes","como":"lido","hora":"1"}])");
    const std::uint64_t pico = teste::memoria_do_processo("VmHWM") - base;
    RecordProperty("pico_mib", std::to_string(pico >> 20));
    EXPECT_LE(pico, 48u << 20) << "pico de " << (pico >> 20) << " MiB para uma linha de 64 MiB";
}

namespace {

// Um texto JSON (já com escapes) de pelo menos `mib` MiB, que passa por caracteres de dois e de
// quatro bytes, escapes simples, \u e pares de surrogates: o corte de um texto longo cai em algum
// deles.
std::string texto_grande_pedaco() {
    std::string p;
    while (p.size() < (1u << 20)) p += R"(linha é 😀 \n \" \\ \u00e9 \ud83d\ude00 fim)";
    return p;
}

// Textos cujo começo de 64 KiB (o que fica de um texto longo) termina em cada posição de cada
// sequência que não pode ser cortada ao meio.
std::string blocos_de_corte() {
    std::string r;
    constexpr std::size_t kTrecho = 64u << 10;
    for (const char* seq : {"é", "😀", R"(\n)", R"(\u00e9)", R"(\ud83d\ude00)", R"(\\)", R"(\")"}) {
        for (std::size_t k = 0; k <= 13; ++k) {
            std::string t(kTrecho - k, 'a');
            for (int i = 0; i < 3; ++i) t += seq;
            r += R"({"type":"text","text":")" + t + R"(fim"},)";
        }
    }
    return r;
}

}  // namespace

// O resultado de um Read ou Write numa linha de mais de 16 MiB (na ordem do Claude Code: o conteúdo
// antes da hora e do toolUseResult, que o repete) ainda casa com a chamada pelo id: o arquivo entra
// na lista com a hora da linha, a chamada deixa de esperar, e a memória não cresce com a linha. Um
// resultado com erro depois do conteúdo enorme não conta. Os textos cortados ao meio de cada
// sequência de escape ou de UTF-8 deixam a linha JSON (senão nada dela contaria).
TEST_F(Varredura, ResultadoEmLinhaEnormeCasaComAChamada) {
    const fs::path t = criar(principal() / "p/s.jsonl", linhas({chamada("1", "a", "Read", R"({"file_path":"/lido"})")}));
    const std::string pedaco = texto_grande_pedaco(), cortes = blocos_de_corte();
    // Cada linha enorme é escrita aos pedaços; `conteudo(f)` escreve o valor de "content".
    auto linha_enorme = [&](std::ofstream& f, const std::string& id, const std::string& hora, const std::string& caminho,
                            const std::function<void(std::ofstream&)>& conteudo, const std::string& depois_do_conteudo,
                            int mib = 20) {
        f << R"({"parentUuid":"p","isSidechain":false,"type":"user","message":{"role":"user","content":[{"tool_use_id":")" << id
          << R"(","type":"tool_result","content":)";
        conteudo(f);
        f << depois_do_conteudo << R"(}]},"uuid":"u","timestamp":")" << hora
          << R"(","toolUseResult":{"type":"text","file":{"filePath":")" << caminho << R"(","content":")";
        for (int i = 0; i < mib; ++i) f << pedaco;
        f << R"("}}})" << "\n";
    };
    auto texto_enorme = [&](std::ofstream& f) {
        f << '"';
        for (int i = 0; i < 20; ++i) f << pedaco;
        f << '"';
    };
    auto texto_de_40_mib = [&](std::ofstream& f) {
        f << '"';
        for (int i = 0; i < 40; ++i) f << pedaco;
        f << '"';
    };
    auto blocos_enormes = [&](std::ofstream& f) {
        f << '[' << cortes;
        f << R"({"type":"text","text":")";
        for (int i = 0; i < 17; ++i) f << pedaco;
        f << R"("},)" << cortes << R"({"type":"text","text":"fim"}])";
    };
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const std::uint64_t base = teste::memoria_do_processo("VmRSS");

    // O resultado do Read chega pela metade: nada conta e a chamada segue esperando.
    const fs::path resto = casa.raiz() / "resto";
    {
        std::ofstream tudo(resto, std::ios::binary);
        linha_enorme(tudo, "a", "2", "/lido", texto_de_40_mib, "", 40);
    }
    const std::uintmax_t metade = fs::file_size(resto) / 2;
    {
        std::ifstream r(resto, std::ios::binary);
        std::ofstream f(t, std::ios::binary | std::ios::app);
        std::string buf(1u << 20, '\0');
        for (std::uintmax_t lidos = 0; r; ) {
            r.read(buf.data(), static_cast<std::streamsize>(std::min<std::uintmax_t>(buf.size(), metade - lidos)));
            f.write(buf.data(), r.gcount());
            lidos += static_cast<std::uintmax_t>(r.gcount());
            if (lidos >= metade) break;
        }
    }
    EXPECT_EQ(arquivos(t), "[]");
    {
        std::ifstream r(resto, std::ios::binary);
        r.seekg(static_cast<std::streamoff>(metade));
        std::ofstream f(t, std::ios::binary | std::ios::app);
        f << r.rdbuf();
    }
    fs::remove(resto);
    EXPECT_EQ(arquivos(t), R"([{"caminho":"/lido","como":"lido","hora":"2"}])");
    const std::uint64_t pico = teste::memoria_do_processo("VmHWM") - base;
    RecordProperty("pico_mib", std::to_string(pico >> 20));
    // O mesmo teto da linha enorme sem chamada: a linha de 16 MiB, a forma guardada e o que o
    // processo ganha de heap quando o teste roda primeiro.
    EXPECT_LE(pico, 48u << 20) << "pico de " << (pico >> 20) << " MiB para uma linha de 80 MiB";

    {
        std::ofstream f(t, std::ios::binary | std::ios::app);
        f << chamada("3", "b", "Write", R"({"file_path":"/escrito"})") << "\n";
        linha_enorme(f, "b", "4", "/escrito", blocos_enormes, R"(,"is_error":false)");
        f << chamada("5", "c", "Edit", R"({"file_path":"/falhou"})") << "\n";
        linha_enorme(f, "c", "6", "/falhou", texto_enorme, R"(,"is_error":true)");
        // Um resultado repetido de uma chamada que já casou não muda nada.
        f << resultado("7", "a", "\"ok\"") << "\n" << resultado("7", "c", "\"ok\"") << "\n";
        f << chamada("8", "d", "Read", R"({"file_path":"/depois"})") << "\n" << resultado("9", "d", "\"ok\"") << "\n";
    }
    EXPECT_EQ(arquivos(t), R"([{"caminho":"/depois","como":"lido","hora":"9"},{"caminho":"/escrito","como":"editado","hora":"4"},)"
                           R"({"caminho":"/lido","como":"lido","hora":"2"}])");
    // Lido de novo do começo, de uma vez: o mesmo.
    esquecer_varreduras();
    EXPECT_EQ(arquivos(t), R"([{"caminho":"/depois","como":"lido","hora":"9"},{"caminho":"/escrito","como":"editado","hora":"4"},)"
                           R"({"caminho":"/lido","como":"lido","hora":"2"}])");
}

// Um transcript de vários pedaços de leitura (lido com a thread adiantada) dá o mesmo que o mesmo
// transcript crescendo aos poucos (cada chamada lê só o que chegou, sem a thread): linhas de todo
// tamanho, de ~100 bytes a mais de um pedaço inteiro, cortadas em toda posição entre pedaços.
TEST_F(Varredura, TranscriptGrandeLidoAdiantadoIgualAoLidoAosPoucos) {
    std::mt19937 g(37);
    std::vector<std::string> ls;
    std::size_t total = 0;
    for (int n = 0; total < (7u << 20); ++n) {
        const std::string id = "t" + std::to_string(n), hora = "2025-01-01T10:" + std::to_string(10 + n % 50);
        std::size_t tamanho = std::uniform_int_distribution<std::size_t>(0, 4000)(g);
        if (n % 97 == 0) tamanho = (1u << 20) + 77;  // maior que um pedaço
        ls.push_back(chamada(hora, id, n % 3 ? "Edit" : "Read",
                             R"({"file_path":"/p/a)" + std::to_string(n % 300) + R"(.cpp","old_string":")" +
                                 std::string(tamanho, 'x') + R"("})"));
        ls.push_back(resultado(hora, id, "\"" + std::string(tamanho / 2, 'y') + "\"", n % 11 == 0));
        if (n % 13 == 0) ls.push_back(texto_do_usuario(hora, "https://vastel.com.br/artifacts/s" + std::to_string(n % 50)));
        total += ls[ls.size() - 2].size() + ls.back().size();
    }
    const fs::path inteiro = criar(principal() / "p/inteiro.jsonl", linhas({}));
    const fs::path aos_poucos = criar(principal() / "p/aos-poucos.jsonl", linhas({}));
    std::string tudo;
    for (const auto& l : ls) tudo += l + "\n";
    acrescentar(inteiro, tudo);
    for (std::size_t i = 0; i < tudo.size();) {
        const std::size_t passo = std::uniform_int_distribution<std::size_t>(1, 600000)(g);
        acrescentar(aos_poucos, tudo.substr(i, passo));
        i += passo;
        (void)arquivos_da_conversa(aos_poucos.string());
    }
    const std::string esperado_arquivos = arquivos(aos_poucos), esperado_artefatos = artefatos(aos_poucos);
    EXPECT_NE(esperado_arquivos, "[]");
    EXPECT_NE(esperado_artefatos, "[]");
    EXPECT_EQ(arquivos(inteiro), esperado_arquivos);
    EXPECT_EQ(artefatos(inteiro), esperado_artefatos);
    // De novo do zero, agora que o cache sumiu: a mesma coisa.
    esquecer_varreduras();
    EXPECT_EQ(arquivos(inteiro), esperado_arquivos);
}

TEST_F(Varredura, ResultadosDeArtefatos) {
    auto publicar = [](const std::string& id, const std::string& conteudo) {
        return linhas({chamada("1", id, "mcp__teciro__artifact_publish", R"({"slug":"s","title":"T"})"), resultado("2", id, conteudo)});
    };
    struct {
        std::string dados;
        std::string esperado;
    } casos[] = {
        {publicar("a", "\"não é JSON\""), R"([{"slug":"s","titulo":"T","versao":0,"como":"publicado","hora":"2"}])"},
        {publicar("a", R"("{\"slug\":\"outro\",\"version\":3}")"), R"([{"slug":"outro","titulo":"T","versao":3,"como":"publicado","hora":"2"}])"},
        {publicar("a", R"("{\"error\":\"falhou\"}")"), "[]"},
        {publicar("a", R"("{\"error\":false}")"), "[]"},
        {publicar("a", R"("{\"error\":null,\"version\":1.5}")"), R"([{"slug":"s","titulo":"T","versao":0,"como":"publicado","hora":"2"}])"},
        {publicar("a", R"("{\"version\":-1,\"title\":\"\"}")"), R"([{"slug":"s","titulo":"","versao":0,"como":"publicado","hora":"2"}])"},
        {linhas({chamada("1", "a", "mcp__x__artifact_publish", R"({"slug":"s"})"), resultado("2", "a", "\"{}\"", true)}), "[]"},
        // Publicado na versão 3 e lido depois na 2: fica publicado, versão 3, hora da leitura.
        {publicar("a", R"("{\"version\":3}")") +
             linhas({chamada("3", "b", "x__artifact_read", R"({"slug":"s"})"), resultado("4", "b", R"("{\"version\":2}")")}),
         R"([{"slug":"s","titulo":"T","versao":3,"como":"publicado","hora":"4"}])"},
        // Link e depois leitura: um artefato só, lido, com o título da leitura.
        {linhas({texto_do_usuario("1", "veja https://vastel.com.br/artifacts/s"),
                 chamada("2", "b", "mcp__y__artifact_read", R"({"slug":"s","title":"Da entrada"})"), resultado("3", "b", "\"{}\"")}),
         R"([{"slug":"s","titulo":"Da entrada","versao":0,"como":"lido","hora":"3"}])"},
        // Links que não contam: fim do texto, "?", slug longo demais, dentro de resultado ou de entrada.
        {linhas({texto_do_usuario("1", "https://vastel.com.br/artifacts/"), texto_do_usuario("1", "https://vastel.com.br/artifacts/?x"),
                 texto_do_usuario("1", "https://vastel.com.br/artifacts/" + std::string(121, 'a')),
                 texto_do_usuario("1", "http://vastel.com.br/artifacts/http"),
                 chamada("1", "c", "Bash", R"({"command":"curl https://vastel.com.br/artifacts/entrada"})"),
                 resultado("1", "c", R"("https://vastel.com.br/artifacts/resultado")")}),
         "[]"},
        {linhas({texto_do_usuario("1", "https://vastel.com.br/artifacts/" + std::string(120, 'a') + "B")}),
         R"([{"slug":")" + std::string(120, 'a') + R"(","titulo":"","versao":0,"como":"citado","hora":"1"}])"},
        // Hora igual: ordem do primeiro registro; hora vazia por último.
        {linhas({R"({"type":"user","message":{"content":"https://vastel.com.br/artifacts/sem-hora"}})", texto_do_usuario("5", "https://vastel.com.br/artifacts/b"),
                 texto_do_usuario("5", "https://vastel.com.br/artifacts/a"), texto_do_usuario("50", "https://vastel.com.br/artifacts/c")}),
         R"([{"slug":"c","titulo":"","versao":0,"como":"citado","hora":"50"},{"slug":"b","titulo":"","versao":0,"como":"citado","hora":"5"},)"
         R"({"slug":"a","titulo":"","versao":0,"como":"citado","hora":"5"},{"slug":"sem-hora","titulo":"","versao":0,"como":"citado","hora":""}])"},
    };
    int i = 0;
    for (const auto& c : casos) {
        const fs::path t = criar(principal() / "p" / ("a" + std::to_string(i++) + ".jsonl"), c.dados);
        EXPECT_EQ(artefatos(t), c.esperado) << c.dados;
    }
}

namespace {

// O que a colheita guardou de uma sequência de linhas, para comparar duas colheitas.
std::string colhido(const VarreduraDaConversa& e) {
    std::string r = escrever_compacto(para_json(e.arquivos_colhidos)) + escrever_compacto(para_json(e.artefatos_colhidos));
    for (const auto& [id, _] : e.arquivos_pendentes) r += " arquivo:" + id;
    for (const auto& [id, _] : e.artefatos_pendentes) r += " artefato:" + id;
    return r;
}

// Linhas pequenas de toda forma que a colheita conhece ou recusa: cada uma, reduzida como uma linha
// longa, tem de dar o mesmo que inteira.
std::vector<std::string> linhas_de_toda_forma() {
    std::vector<std::string> ls;
    std::ifstream f(fs::path(UVO_FIXTURES) / "conversas/arquivos.jsonl");
    for (std::string l; std::getline(f, l);) ls.push_back(l);
    const std::string ender = "https://vastel.com.br/artifacts/";
    auto pub = [&](const std::string& id, const std::string& conteudo) {
        ls.push_back(chamada("1", id, "mcp__v__artifact_publish", R"({"slug":"s-)" + id + R"(","title":"Da chamada"})"));
        ls.push_back(resultado("2", id, conteudo));
    };
    for (const char* c :
         {R"("{\"slug\":\"outro\",\"title\":\"Título \\u00e9 \\ud83d\\ude00\",\"version\":3}")", R"("{\"error\":\"x\"}")",
          R"("{\"error\":false}")", R"("{\"error\":{\"a\":[1]}}")", R"("{\"error\":null,\"version\":1.5}")",
          R"("{\"version\":-1,\"title\":\"\"}")", R"("{\"version\":\"3\"}")", R"("{\"version\":1e2}")", R"("{\"version\":7.0}")",
          R"("{\"version\":18446744073709551615}")", R"("{\"version\":0,\"title\":\"A\",\"title\":\"B\",\"version\":4}")",
          R"("{\"version\":2} lixo")", R"("{\"version\":2,}")", R"("{\"version\":02}")", R"("{\"version\":-}")", R"("{\"version\":1.e3}")", R"("{\"version\":3 4}")",
          R"("{\"version\":tru}")", R"("{\"version\":true,\"error\":nul}")", R"("{\"version\":10E+1}")", R"("[{\"version\":2}]")", R"("  {\"version\":5}  ")",
          R"("{\"slug\":\"s\\\"x\",\"version\":1}")", R"("{\"version\":9,\"content\":\"https://vastel.com.br/artifacts/de-dentro\"}")",
          R"([{"type":"text","text":"{\"title\":\"Em "},{"type":"image","text":"pe"},{"type":"text","text":"daços\",\"version\":6}"}])",
          R"([{"type":"text","text":"{\"version\":"},"solto",{"text":7},{"type":"text","text":"8}"}])", R"([])", R"(5)", R"({"text":"{}"})",
          R"("não é JSON")", R"("")", R"("{\"version\":\ud800}")",
          R"("{\"title\":\"\\ud800\",\"version\":3}")", R"("{\"title\":\"\\udc00\\ud800x\",\"version\":3}")"}) {
        pub("a" + std::to_string(ls.size()), c);
    }
    for (const std::string& t : std::vector<std::string>{
             "a " + ender + "x-1 b " + ender + " " + ender + "abc" + ender + "def " + ender + "Maiuscula " + ender + "ok?q",
          R"(https:\/\/vastel.com.br\/artifacts\/esc\u0061pe e https://vastel.com.br/artifacts/https://vastel.com.br/artifacts/x)",
          "hhttps://vastel.com.br/artifacts/duplo-h " + ender + std::string(120, 'a') + " " + ender + std::string(121, 'b'),
          ender + "fim"}) {
        ls.push_back(texto_do_usuario("3", t));
        ls.push_back(R"({"type":"assistant","timestamp":"4","message":{"content":[{"type":"text","text":")" + t +
                     R"("},{"type":"thinking","thinking":")" + ender + R"(pensado"}]}})");
    }
    for (const char* entrada :
         {R"({"notebook_path":"/nb.ipynb"})", R"({"file_path":"","notebook_path":"/nb2"})", R"({"file_path":3,"notebook_path":"/nb3"})",
          R"([1])", R"({"file_path":"/c/\u00e9\"x"})", R"({"file_path":"/dois","file_path":"/dois-b"})"}) {
        const std::string id = "f" + std::to_string(ls.size());
        ls.push_back(chamada("5", id, "Edit", entrada));
        ls.push_back(resultado("6", id, "\"ok\""));
    }
    ls.push_back(chamada("7", "e1", "Write", R"({"file_path":"/erro"})"));
    ls.push_back(R"({"type":"user","timestamp":"8","message":{"content":[{"type":"tool_result","tool_use_id":"e1","is_error":"true","content":"x"}]}})");
    ls.push_back(chamada("7", "e2", "Write", R"({"file_path":"/erro2"})"));
    ls.push_back(R"({"type":"user","timestamp":"8","message":{"content":[{"type":"tool_result","tool_use_id":"e2","is_error":true}]}})");
    ls.push_back(chamada("7", "e3", "Read", R"({"file_path":"/pendente"})"));
    // Linhas que não contam: pedido de API, JSON inválido, UTF-8 inválido, tipos de outra forma.
    ls.push_back(R"({"type":"api-request","file_path":"/api"})");
    ls.push_back(chamada("9", "x1", "Read", R"({"file_path":"/x1"})"));
    ls.push_back(resultado("9a", "x1", "\"ok\"") + " lixo");
    ls.push_back(resultado("9b", "x1", "\"ok\xff\""));
    ls.push_back(resultado("9c", "x1", "01"));
    ls.push_back(resultado("9d", "x1", "\"a\x01\""));
    ls.push_back(R"({"toolUseResult":"fora é )" "\xe2\x82" R"(",)" + resultado("9e", "x1", "\"ok\"").substr(1));
    ls.push_back(R"({"type":"user","message":{"content":{"text":"https://vastel.com.br/artifacts/obj"}}})");
    ls.push_back(R"({"type":["user"],"message":{"content":"https://vastel.com.br/artifacts/tipo"}})");
    ls.push_back(R"({"type":"user","message":"https://vastel.com.br/artifacts/msg"})");
    ls.push_back(R"({"type":"user","timestamp":10,"message":{"content":["https://vastel.com.br/artifacts/solto",{"type":"text","text":5}]}})");
    ls.push_back(resultado("9", "x1", "\"ok\""));
    return ls;
}

}  // namespace

// A redução de uma linha longa guarda o que cada leitor dela usa: linhas de toda forma, reduzidas e
// passadas aos pedaços de vários tamanhos (os cortes caem no meio de escapes, de UTF-8 e do
// endereço de um link), colhem o mesmo que inteiras.
TEST(RedutorDeLinha, ColheOMesmoQueALinhaInteira) {
    const auto ls = linhas_de_toda_forma();
    VarreduraDaConversa inteira;
    LeitoresDaVarredura leitores;
    for (const auto& l : ls) colher_arquivos_e_artefatos(inteira, l, leitores);
    const std::string esperado = colhido(inteira);
    // Confere que a tabela exercita o que importa.
    for (const char* t : {"/nb.ipynb", "/x1", "\"outro\"", "Em pedaços", "\"versao\":8", "escape", "\"abchttps\"", "arquivo:e3"})
        EXPECT_NE(esperado.find(t), std::string::npos) << t << " em " << esperado;
    for (const std::size_t pedaco : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{64}, std::size_t{1} << 20}) {
        VarreduraDaConversa reduzida;
        for (const auto& l : ls) {
            RedutorDeLinha r;
            for (std::size_t i = 0; i < l.size(); i += pedaco) r.passar(std::string_view(l).substr(i, pedaco));
            r.passar("\n");
            if (auto linha = r.terminar()) colher_arquivos_e_artefatos(reduzida, *linha, leitores);
        }
        EXPECT_EQ(colhido(reduzida), esperado) << "pedaços de " << pedaco;
    }
}

// As três linhas de mais de 16 MiB que antes perdiam o que a colheita precisava, e as mesmas com
// 1 MiB (lidas inteiras): um resultado de leitura de artefato com título e versão antes de um
// conteúdo enorme (em texto e em 350 mil blocos pequenos), um link no fim de um pedido enorme e o
// resultado de um Read feito de 350 mil blocos pequenos. Os dois tamanhos dão o mesmo, e a linha
// enorme não ocupa a memória.
TEST_F(Varredura, LinhasEnormesColhemOMesmoQueAsPequenas) {
    // O conteúdo do artefato, escrito duas vezes como texto JSON (dentro do JSON do resultado),
    // com um link que não conta por estar num resultado; o texto do pedido; os blocos de um Read.
    std::string enchimento, prosa, blocos;
    while (enchimento.size() < (1u << 20))
        enchimento += R"(Relatório é \\\"citado\\\" \\n 😀 https://vastel.com.br/artifacts/de-dentro )";
    while (prosa.size() < (1u << 20)) prosa += R"(Relatório é \"citado\" \n 😀 \ud83d\ude00 )";
    while (blocos.size() < (1u << 20)) blocos += R"({"type":"text","text":"linha de um arquivo lido\n"},)";
    const std::string esperado_arquivos = R"([{"caminho":"/blocos","como":"lido","hora":"7"}])";
    const std::string esperado_artefatos =
        R"([{"slug":"relatorio-final","titulo":"","versao":0,"como":"citado","hora":"6"},)"
        R"({"slug":"grafico","titulo":"Gráfico real","versao":12,"como":"lido","hora":"5"},)"
        R"({"slug":"painel","titulo":"Painel é \"real\"","versao":7,"como":"lido","hora":"4"}])";
    for (const int mib : {1, 20}) {
        const fs::path t = criar(principal() / ("p/" + std::to_string(mib) + ".jsonl"),
                                 linhas({chamada("1", "r", "Read", R"({"file_path":"/blocos"})"),
                                         chamada("1", "a", "mcp__vastel__artifact_read", R"({"slug":"painel","title":"Da chamada"})"),
                                         chamada("1", "b", "mcp__vastel__artifact_read", R"({"slug":"grafico","title":"Da chamada"})")}));
        {
            std::ofstream f(t, std::ios::binary | std::ios::app);
            // Na ordem do Claude Code: o conteúdo antes da hora e do toolUseResult.
            auto comeco_do_resultado = [&](const std::string& id) {
                f << R"({"parentUuid":"p","isSidechain":false,"type":"user","message":{"role":"user","content":[{"tool_use_id":")" << id
                  << R"(","type":"tool_result","content":)";
            };
            auto fim_do_resultado = [&](const std::string& hora) {
                f << R"(}]},"uuid":"u","timestamp":")" << hora << R"(","toolUseResult":{"type":"text"}})" << "\n";
            };
            comeco_do_resultado("a");
            f << R"("{\"slug\":\"painel\",\"title\":\"Painel \\u00e9 \\\"real\\\"\",\"version\":7,\"content\":\")";
            for (int i = 0; i < mib; ++i) f << enchimento;
            f << R"(\"}")";
            fim_do_resultado("4");
            // O JSON do resultado em pedaços de 40 bytes, cada um num bloco de texto.
            comeco_do_resultado("b");
            std::string json = R"({"slug":"grafico","title":"Gr\u00e1fico real","version":12,"content":")";
            while (json.size() < (static_cast<std::size_t>(mib) << 20)) json += "linha de um artefato ";
            json += "\"}";
            f << '[';
            for (std::size_t i = 0; i < json.size(); i += 40) {
                f << (i ? "," : "") << R"({"type":"text","text":")";
                for (const char c : json.substr(i, 40)) f << (c == '"' || c == '\\' ? "\\" : "") << c;
                f << "\"}";
            }
            f << ']';
            fim_do_resultado("5");
            f << R"({"type":"user","message":{"role":"user","content":")";
            for (int i = 0; i < mib; ++i) f << prosa;
            f << R"( veja https://vastel.com.br/artifacts/relatorio-final."},"timestamp":"6"})" << "\n";
            comeco_do_resultado("r");
            f << '[';
            for (int i = 0; i < mib; ++i) f << blocos;
            f << R"({"type":"text","text":"fim"}])";
            fim_do_resultado("7");
        }
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const std::uint64_t base = teste::memoria_do_processo("VmRSS");
        EXPECT_EQ(arquivos(t), esperado_arquivos) << mib << " MiB";
        EXPECT_EQ(artefatos(t), esperado_artefatos) << mib << " MiB";
        const std::uint64_t pico = teste::memoria_do_processo("VmHWM") - base;
        RecordProperty("pico_mib_" + std::to_string(mib), std::to_string(pico >> 20));
        EXPECT_LE(pico, 48u << 20) << "pico de " << (pico >> 20) << " MiB com linhas de " << mib << " MiB";
    }
}

// ---- Cópia para outra conta ----

class Copia : public Varredura {};

TEST_F(Copia, LevaOTranscriptEAPastaDaSessao) {
    const fs::path origem = criar(principal() / "-home-ana-proj/s1.jsonl", "{\"a\":1}\n");
    fs::last_write_time(origem, fs::file_time_type::clock::now() - std::chrono::hours(48));
    const fs::path sessao = principal() / "-home-ana-proj/s1";
    criar(sessao / "tool-results/r1.txt", "resultado");
    criar(sessao / "notas.md", "notas");
    criar(casa.raiz() / "fora/alvo.txt", "de fora");
    fs::create_directories(casa.raiz() / "fora/pasta");
    fs::create_directory_symlink(casa.raiz() / "fora/pasta", sessao / "link-pasta");
    fs::create_symlink(casa.raiz() / "fora/alvo.txt", sessao / "link-arquivo");
    ASSERT_EQ(::mkfifo((sessao / "fifo").c_str(), 0600), 0);
    fs::create_directories(conta("trabalho").parent_path());
    // Arquivo que já existia no destino da pasta da sessão fica.
    criar(conta("trabalho") / "-home-ana-proj/s1/so-no-destino", "x");

    const std::uint64_t antes = agora_ms();
    auto r = copiar_conversa(origem.string(), "trabalho");
    ASSERT_TRUE(r.has_value()) << r.error();
    const fs::path destino = conta("trabalho") / "-home-ana-proj/s1.jsonl";
    EXPECT_EQ(*r, destino.string());
    EXPECT_EQ(teste::ler_tudo(destino), "{\"a\":1}\n");
    EXPECT_GE(plataforma::dados_do_arquivo(destino)->alterado_ms + 2000, antes);
    const fs::path ds = conta("trabalho") / "-home-ana-proj/s1";
    EXPECT_EQ(teste::ler_tudo(ds / "tool-results/r1.txt"), "resultado");
    EXPECT_EQ(teste::ler_tudo(ds / "notas.md"), "notas");
    EXPECT_EQ(teste::ler_tudo(ds / "link-arquivo"), "de fora");
    EXPECT_FALSE(fs::is_symlink(ds / "link-arquivo"));
    EXPECT_TRUE(fs::is_symlink(ds / "link-pasta"));
    EXPECT_EQ(fs::read_symlink(ds / "link-pasta"), casa.raiz() / "fora/pasta");
    EXPECT_FALSE(fs::exists(fs::symlink_status(ds / "fifo")));
    EXPECT_TRUE(fs::exists(ds / "so-no-destino"));
    // A origem fica onde estava; nada de arquivo temporário ao lado.
    EXPECT_TRUE(fs::exists(origem));
    int entradas = 0;
    for (auto& e : fs::directory_iterator(destino.parent_path())) entradas += e.path().filename().string().starts_with(".") ? 100 : 1;
    EXPECT_EQ(entradas, 2);
    EXPECT_NE(teste::ler_tudo(casa.registro()).find(" conversa " + fs::canonical(origem).string() + " levada para a conta trabalho\n"),
              std::string::npos);

    // De novo, com a origem mudada: o destino é substituído.
    criar(origem, "{\"a\":2}\n");
    ASSERT_TRUE(copiar_conversa(origem.string(), "trabalho").has_value());
    EXPECT_EQ(teste::ler_tudo(destino), "{\"a\":2}\n");
}

TEST_F(Copia, MesmaContaERecusas) {
    const fs::path origem = criar(conta("trabalho") / "proj/s.jsonl", "{}\n");
    fs::create_directories(principal());
    auto r = copiar_conversa(origem.string(), "trabalho");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, origem.string());
    EXPECT_EQ(teste::ler_tudo(origem), "{}\n");
    EXPECT_NE(teste::ler_tudo(casa.registro()).find("levada para a conta trabalho"), std::string::npos);

    EXPECT_EQ(copiar_conversa(origem.string(), "").error(), "a conta  não existe");
    EXPECT_EQ(copiar_conversa(origem.string(), "fantasma").error(), "a conta fantasma não existe");
    EXPECT_EQ(copiar_conversa(origem.string(), "Trabalho").error(), "a conta Trabalho não existe");
    const fs::path fora = criar(casa.raiz() / "fora/s.jsonl", "{}\n");
    EXPECT_EQ(copiar_conversa(fora.string(), "principal").error(), "transcript fora das pastas das contas");
    EXPECT_FALSE(fs::exists(principal() / "proj"));

    // Para a principal: ~/.claude/projects; sem pasta da sessão, só o transcript.
    r = copiar_conversa(origem.string(), "principal");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, (principal() / "proj/s.jsonl").string());
    EXPECT_FALSE(fs::exists(principal() / "proj/s"));
}

TEST_F(Copia, NomeDaPastaDoProjeto) {
    // Direto em projects: a pasta do projeto se chama projects.
    const fs::path solto = criar(principal() / "solto.jsonl", "{}\n");
    auto r = copiar_conversa(solto.string(), "b");
    EXPECT_EQ(r.error(), "a conta b não existe");
    fs::create_directories(conta("b"));
    r = copiar_conversa(solto.string(), "b");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, (conta("b") / "projects/solto.jsonl").string());
    // Mais fundo (dentro da pasta de uma sessão): o nome da pasta que o contém.
    const fs::path fundo = criar(principal() / "p/s1/subagents/agente.jsonl", "{}\n");
    r = copiar_conversa(fundo.string(), "b");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, (conta("b") / "subagents/agente.jsonl").string());
    EXPECT_TRUE(fs::exists(conta("b") / "subagents/agente.jsonl"));
}

TEST_F(Copia, FalhaDepoisDaPastaCriada) {
    const fs::path origem = criar(principal() / "p/s.jsonl", "{}\n");
    fs::create_directories(conta("b") / "p");
    // O destino é uma pasta: a troca falha com o erro do sistema dentro da mensagem da cópia.
    fs::create_directories(conta("b") / "p/s.jsonl/dentro");
    auto r = copiar_conversa(origem.string(), "b");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("não deu para levar a conversa para a conta b: ")) << r.error();
    EXPECT_TRUE(r.error().ends_with(" (os error 21)") || r.error().ends_with(" (os error 39)")) << r.error();
}
