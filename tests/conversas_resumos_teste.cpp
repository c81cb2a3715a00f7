// Metadados e títulos, histórico de todas as contas, fila de pedidos e janela do cache.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "apoio/casa_temporaria.hpp"
#include "lib/conversas/interno.hpp"

namespace fs = std::filesystem;
using namespace uvo;
using namespace uvo::conversas;

namespace {

constexpr std::uint64_t KiB = 1024;

std::string linhas(std::initializer_list<std::string> ls) {
    std::string s;
    for (const auto& l : ls) s += l + "\n";
    return s;
}

// Linha que só enche espaço (não tem pasta nem título) com exatamente `total` bytes.
std::string enchimento(std::size_t total) {
    const std::string inicio = R"({"type":"progress","data":")";
    const std::string fim = "\"}\n";
    return inicio + std::string(total - inicio.size() - fim.size(), 'x') + fim;
}

std::string linha_de_pasta(const std::string& pasta, const std::string& pedido, const std::string& ramo = "main") {
    return R"({"type":"user","cwd":")" + pasta + R"(","gitBranch":")" + ramo + R"(","message":{"content":")" + pedido + R"("}})";
}

void mudar_hora(const fs::path& p, std::int64_t ms) {
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms))));
}

class Resumos : public ::testing::Test {
protected:
    teste::CasaTemporaria casa;
    fs::path principal() const { return casa.casa() / ".claude/projects"; }
    fs::path conta(const std::string& nome) const { return casa.casa() / ".claude-contas" / nome / "projects"; }
    fs::path criar(const fs::path& p, const std::string& dados) {
        teste::gravar(p, dados);
        return p;
    }
    fs::path fixture(const std::string& nome, const fs::path& destino) {
        fs::create_directories(destino.parent_path());
        fs::copy_file(fs::path(UVO_FIXTURES) / "conversas" / nome, destino, fs::copy_options::overwrite_existing);
        return destino;
    }
    std::optional<MetadadosDaConversa> meta(const fs::path& p) { return ler_metadados_da_conversa(p, fs::file_size(p)); }
};

}  // namespace

TEST_F(Resumos, MetadadosDeUmTranscriptPequeno) {
    const fs::path t = fixture("titulos.jsonl", principal() / "p/s.jsonl");
    auto m = meta(t);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->titulo_proprio, "Título novo");  // o branco mais adiante é gasto sem efeito
    EXPECT_EQ(m->titulo_ia, "Título da IA");
    EXPECT_EQ(m->resumo, "Resumo");
    EXPECT_EQ(m->ultimo_pedido, "colado último");
    EXPECT_EQ(m->pedido_encontrado, "rode os testes");  // sem o cabeçalho da rotina
    EXPECT_EQ(m->pasta, "/home/ana/proj");             // a das primeiras linhas, como veio
    EXPECT_EQ(m->ramo, "main");
    EXPECT_EQ(titulo_da_conversa(t.string()), "Título novo");
}

TEST_F(Resumos, TitulosPorOrdemDePreferencia) {
    struct {
        std::string dados;
        std::optional<std::string> titulo;
    } casos[] = {
        {linhas({R"({"type":"ai-title","aiTitle":"ia"})", R"({"type":"summary","summary":"r"})"}), "ia"},
        {linhas({R"({"type":"summary","summary":"r"})"}), "r"},
        {linhas({linha_de_pasta("/p", "só pedido")}), std::nullopt},
        // Não começa pelo tipo: não é linha de título.
        {linhas({R"( {"type":"custom-title","customTitle":"x"})", R"({"sessionId":"s","type":"custom-title","customTitle":"y"})"}), std::nullopt},
        // Linha de título que não é JSON gasta a linha; a anterior ainda vale.
        {linhas({R"({"type":"custom-title","customTitle":"bom"})", R"({"type":"custom-title","customTitle":)"}), "bom"},
    };
    int i = 0;
    for (const auto& c : casos) {
        const fs::path t = criar(principal() / "p" / ("t" + std::to_string(i++) + ".jsonl"), c.dados);
        EXPECT_EQ(titulo_da_conversa(t.string()), c.titulo) << c.dados;
    }
    EXPECT_EQ(titulo_da_conversa((casa.raiz() / "fora.jsonl").string()), std::nullopt);
    EXPECT_EQ(titulo_da_conversa((principal() / "p/nada.jsonl").string()), std::nullopt);
}

TEST_F(Resumos, JanelasDoComecoEDoFim) {
    // Maior que 256 KiB: o fim tem título e último pedido, mas não pasta; o começo é lido.
    std::string dados = linhas({R"({"type":"custom-title","customTitle":"antigo"})", linha_de_pasta("/antiga", "primeiro pedido", "HEAD"),
                                linha_de_pasta("/outra", "segundo")});
    while (dados.size() < 300 * KiB) dados += enchimento(4 * KiB);
    dados += linhas({R"({"type":"custom-title","customTitle":"recente"})", R"({"type":"last-prompt","lastPrompt":"fim"})"});
    const fs::path t = criar(principal() / "p/grande.jsonl", dados);
    auto m = meta(t);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->titulo_proprio, "recente");
    EXPECT_EQ(m->ultimo_pedido, "fim");
    EXPECT_EQ(m->pasta, "/antiga");
    EXPECT_EQ(m->pedido_encontrado, "primeiro pedido");  // no começo, a primeira ocorrência
    EXPECT_EQ(m->ramo, std::nullopt);                    // HEAD não conta

    // Com título, último pedido e pasta no fim, o começo não é lido: o pedido do começo não aparece.
    dados = linhas({linha_de_pasta("/antiga", "primeiro pedido")});
    while (dados.size() < 300 * KiB) dados += enchimento(4 * KiB);
    dados += linhas({R"({"type":"custom-title","customTitle":"t"})", R"({"type":"last-prompt","lastPrompt":"u"})",
                     R"({"type":"user","cwd":"/nova","isMeta":true,"message":{"content":"meta"}})"});
    criar(t, dados);
    m = meta(t);
    EXPECT_EQ(m->pedido_encontrado, std::nullopt);
    EXPECT_EQ(m->pasta, "/antiga");  // a das primeiras linhas vence a do fim

    // A primeira linha com a marca da pasta não é JSON: sem pasta das primeiras linhas.
    dados = "{\"cwd\":\"/quebrada\",\n" + linhas({linha_de_pasta("/depois", "p")});
    criar(t, dados);
    EXPECT_EQ(meta(t)->pasta, "/depois");
    // Pasta vazia na primeira linha com a marca: vazia, mesmo com outra achada depois.
    criar(t, linhas({R"({"type":"user","cwd":"","message":{"content":"a"}})", linha_de_pasta("/depois", "p")}));
    EXPECT_EQ(meta(t)->pasta, "");

    // Exatamente 256 KiB: a janela do fim começa no zero e a primeira linha também é examinada.
    dados = linhas({R"({"type":"custom-title","customTitle":"primeira"})"});
    while (dados.size() + 4 * KiB < 256 * KiB) dados += enchimento(4 * KiB);
    dados += enchimento(256 * KiB - dados.size());
    ASSERT_EQ(dados.size(), 256 * KiB);
    criar(t, dados);
    EXPECT_EQ(meta(t)->titulo_proprio, "primeira");
}

// Bytes fora do UTF-8 nas linhas lidas viram U+FFFD; nas pontas das janelas, os caracteres
// cortados ficam nas linhas que a janela descarta.
TEST_F(Resumos, BytesForaDoUtf8NasJanelas) {
    const std::string ruim = "\xFF", cortado = "\xE2\x82", subst = "\xEF\xBF\xBD";
    const fs::path t = principal() / "p/u.jsonl";
    criar(t, linhas({R"({"type":"ai-title","aiTitle":"ia)" + ruim + R"("})", linha_de_pasta("/p" + cortado + "q", "pe" + ruim + "dido"),
                     R"({"type":"last-prompt","lastPrompt":"fim)" + ruim + R"("})"}));
    auto m = meta(t);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->titulo_ia, "ia" + subst);
    EXPECT_EQ(m->pasta, "/p" + subst + "q");
    EXPECT_EQ(m->pedido_encontrado, "pe" + subst + "dido");
    EXPECT_EQ(m->ultimo_pedido, "fim" + subst);

    // Maior que 256 KiB: os primeiros 64 KiB acabam no meio de um "€" e a janela do fim começa no
    // meio de outro; o título do começo (lido nos 256 KiB) tem um byte ruim.
    const std::string euro = "\xE2\x82\xAC";
    const std::string cabeca = linhas({R"({"type":"custom-title","customTitle":"t)" + ruim + R"("})", linha_de_pasta("/a", "x")});
    const std::string abre = R"({"type":"progress","data":")", fecha = "\"}\n";
    // Uma linha de "€" depois de `antes` 'y', de modo que o byte `alvo` do arquivo caia no meio de um.
    auto linha_de_euros = [&](std::size_t inicio_da_linha, std::size_t alvo, std::size_t total) {
        const std::size_t primeiro = inicio_da_linha + abre.size();
        const std::size_t antes = (alvo - 1 - primeiro) % 3;  // o "€" que começa em alvo - 1
        std::string meio(antes, 'y');
        while (meio.size() + 3 <= total - abre.size() - fecha.size()) meio += euro;
        return abre + meio + fecha;
    };
    std::string dados = cabeca;
    dados += linha_de_euros(dados.size(), 64 * KiB, 100 * KiB);
    const std::string cauda = linhas({R"({"type":"last-prompt","lastPrompt":"ultimo"})"});
    // O fim do arquivo fica em 500 KiB; a janela do fim começa em 500 - 256 KiB, dentro desta linha.
    const std::size_t tamanho = 500 * KiB;
    std::string enche = linha_de_euros(dados.size(), tamanho - 256 * KiB, tamanho - dados.size() - cauda.size());
    enche.insert(enche.size() - fecha.size(), tamanho - dados.size() - cauda.size() - enche.size(), 'z');
    dados += enche + cauda;
    ASSERT_EQ(dados.size(), tamanho);
    ASSERT_EQ(dados.substr(64 * KiB - 1, 3), euro);
    ASSERT_EQ(dados.substr(tamanho - 256 * KiB - 1, 3), euro);
    criar(t, dados);
    m = meta(t);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->titulo_proprio, "t" + subst);
    EXPECT_EQ(m->ultimo_pedido, "ultimo");
    EXPECT_EQ(m->pasta, "/a");
    EXPECT_EQ(m->pedido_encontrado, "x");
}

TEST_F(Resumos, PedidoDigitado) {
    struct {
        std::string linha;
        std::optional<std::string> pedido;
    } casos[] = {
        {R"({"type":"user","cwd":"/p","message":{"content":[{"type":"tool_result","content":"x"}]}})", std::nullopt},
        {R"({"type":"user","cwd":"/p","isSidechain":true,"message":{"content":"x"}})", std::nullopt},
        {R"({"type":"user","cwd":"/p","message":{"content":"<command-name>/x</command-name>"}})", std::nullopt},
        {R"({"type":"user","cwd":"/p","message":{"content":"[Rotina agendada no UVO · x]   "}})", std::nullopt},
        {R"({"type":"user","cwd":"/p","message":{"content":[{"type":"image"},{"type":"text","text":" oi "}]}})", "oi"},
        {R"({"type":"user","cwd":"/p","isMeta":"sim","message":{"content":"ok"}})", "ok"},
        {R"({"type":"assistant","cwd":"/p","message":{"content":"x"}})", std::nullopt},
    };
    for (const auto& c : casos) {
        const fs::path t = criar(principal() / "p/pedido.jsonl", c.linha + "\n");
        EXPECT_EQ(meta(t)->pedido_encontrado, c.pedido) << c.linha;
    }
}

TEST_F(Resumos, HistoricoDeTodasAsContas) {
    const std::string com_titulo = linhas({linha_de_pasta("/a", "pedido a"), R"({"type":"custom-title","customTitle":"Título A"})"});
    mudar_hora(criar(principal() / "proj/abc.def.jsonl", com_titulo), 3000);
    mudar_hora(criar(conta("trabalho") / "proj/b.jsonl", linhas({linha_de_pasta("/b", "pedido b")})), 3000);
    mudar_hora(criar(principal() / "proj/c.jsonl", linhas({linha_de_pasta("/c", "pedido c", " dev ")})), 5000);
    // Só o último pedido, sem título: título vazio.
    mudar_hora(criar(conta("trabalho") / "proj/d.jsonl",
                     linhas({R"({"type":"user","cwd":"/d","isMeta":true,"message":{"content":"m"}})", R"({"type":"last-prompt","lastPrompt":"último d"})"})),
               1000);
    // Antes de 1970: hora 0.
    mudar_hora(criar(principal() / "proj/e.jsonl", linhas({linha_de_pasta("/e", "pedido e")})), -5000);
    // Sem linha com pasta, sem pedido, nomes que não contam, subpastas: nenhuma linha.
    criar(principal() / "proj/sem-pasta.jsonl", linhas({R"({"type":"last-prompt","lastPrompt":"x"})", R"({"type":"custom-title","customTitle":"t"})"}));
    criar(principal() / "proj/sem-pedido.jsonl", linhas({R"({"type":"user","cwd":"/x","isMeta":true,"message":{"content":"m"}})"}));
    criar(principal() / "proj/x.JSONL", linhas({linha_de_pasta("/x", "x")}));
    criar(principal() / "proj/.jsonl", linhas({linha_de_pasta("/x", "x")}));
    criar(principal() / "proj/sub/f.jsonl", linhas({linha_de_pasta("/x", "x")}));
    criar(principal() / "solto.jsonl", linhas({linha_de_pasta("/x", "x")}));
    criar(casa.casa() / ".claude-contas/.removidas/velha/projects/p/g.jsonl", linhas({linha_de_pasta("/x", "x")}));

    const Historico h = historico();
    EXPECT_EQ(escrever_compacto(para_json(h)),
              R"({"conversas":[)"
              R"({"conta":"principal","sessao":"c","pasta":"/c","titulo":"pedido c","ultimoPedido":"pedido c","ramo":"dev","alteradaMs":5000,"tamanho":)" +
                  std::to_string(fs::file_size(principal() / "proj/c.jsonl")) + R"(,"transcript":)" + escrever_compacto(Json((principal() / "proj/c.jsonl").string())) +
                  R"(},{"conta":"principal","sessao":"abc.def","pasta":"/a","titulo":"Título A","ultimoPedido":"pedido a","ramo":"main","alteradaMs":3000,"tamanho":)" +
                  std::to_string(fs::file_size(principal() / "proj/abc.def.jsonl")) + R"(,"transcript":)" + escrever_compacto(Json((principal() / "proj/abc.def.jsonl").string())) +
                  R"(},{"conta":"trabalho","sessao":"b","pasta":"/b","titulo":"pedido b","ultimoPedido":"pedido b","ramo":"main","alteradaMs":3000,"tamanho":)" +
                  std::to_string(fs::file_size(conta("trabalho") / "proj/b.jsonl")) + R"(,"transcript":)" + escrever_compacto(Json((conta("trabalho") / "proj/b.jsonl").string())) +
                  R"(},{"conta":"trabalho","sessao":"d","pasta":"/d","titulo":"","ultimoPedido":"último d","ramo":"","alteradaMs":1000,"tamanho":)" +
                  std::to_string(fs::file_size(conta("trabalho") / "proj/d.jsonl")) + R"(,"transcript":)" + escrever_compacto(Json((conta("trabalho") / "proj/d.jsonl").string())) +
                  R"(},{"conta":"principal","sessao":"e","pasta":"/e","titulo":"pedido e","ultimoPedido":"pedido e","ramo":"main","alteradaMs":0,"tamanho":)" +
                  std::to_string(fs::file_size(principal() / "proj/e.jsonl")) + R"(,"transcript":)" + escrever_compacto(Json((principal() / "proj/e.jsonl").string())) + R"(}],"foraDoLimite":0})");
    EXPECT_NE(teste::ler_tudo(casa.registro()).find(" histórico: 5 conversas, 0 fora do limite\n"), std::string::npos);
}

TEST_F(Resumos, HistoricoLimitadoAQuatrocentas) {
    fs::create_directories(principal() / "p");
    for (int i = 0; i < 401; ++i) {
        // Os dez mais novos não têm pedido: somem sem que outros subam no lugar.
        const bool sem_linha = i >= 391;
        const fs::path p = criar(principal() / "p" / ("s" + std::to_string(i) + ".jsonl"),
                                 sem_linha ? "{}\n" : linhas({linha_de_pasta("/p", "n" + std::to_string(i))}));
        mudar_hora(p, 10000 + i * 1000);
    }
    Historico h = historico();
    EXPECT_EQ(h.fora_do_limite, 1u);
    ASSERT_EQ(h.conversas.size(), 390u);
    EXPECT_EQ(h.conversas.front().sessao, "s390");
    EXPECT_EQ(h.conversas.back().sessao, "s1");  // s0, o mais velho, ficou fora do limite
    // Todas na ordem da lista, do mais novo ao mais velho, cada uma com o seu pedido.
    for (std::size_t k = 0; k < h.conversas.size(); ++k) {
        EXPECT_EQ(h.conversas[k].sessao, "s" + std::to_string(390 - k));
        EXPECT_EQ(h.conversas[k].ultimo_pedido, "n" + std::to_string(390 - k));
    }
    fs::remove(principal() / "p/s0.jsonl");
    EXPECT_EQ(historico().fora_do_limite, 0u);
}

TEST_F(Resumos, HistoricoSemContasComProjects) {
    Historico h = historico();
    EXPECT_EQ(escrever_compacto(para_json(h)), R"({"conversas":[],"foraDoLimite":0})");
    EXPECT_NE(teste::ler_tudo(casa.registro()).find(" histórico: 0 conversas, 0 fora do limite\n"), std::string::npos);
}

TEST_F(Resumos, FilaDaConversa) {
    const fs::path t = fixture("fila.jsonl", principal() / "p/fila.jsonl");
    EXPECT_EQ(escrever_compacto(para_json(fila_da_conversa(t.string()))),
              R"([{"texto":"segundo","imagens":1,"hora":"2025-01-01T10:00:01Z"},{"texto":"","imagens":0,"hora":"2025-01-01T10:00:03Z"},)"
              R"({"texto":"terceiro","imagens":0,"hora":""}])");
    EXPECT_TRUE(fila_da_conversa((casa.raiz() / "fora.jsonl").string()).empty());
    EXPECT_TRUE(fila_da_conversa((principal() / "p/nada.jsonl").string()).empty());
}

TEST_F(Resumos, FilaOperacaoPorOperacao) {
    auto op = [](const std::string& operacao, const std::string& conteudo = "", const std::string& hora = "h") {
        return R"({"type":"queue-operation","operation":")" + operacao + R"(","timestamp":")" + hora + "\"" +
               (conteudo.empty() ? "" : ",\"content\":" + conteudo) + "}";
    };
    auto textos = [](const std::vector<PedidoNaFila>& f) {
        std::vector<std::string> r;
        for (const auto& p : f) r.push_back(p.texto);
        return r;
    };
    const std::string arranjo_x = R"([{"type":"text","text":"X"}])";
    struct {
        std::string dados;
        std::vector<std::string> textos;
    } casos[] = {
        {linhas({op("enqueue", "\"A\""), op("enqueue", "\"B\""), op("dequeue")}), {"B"}},
        {linhas({op("dequeue"), op("enqueue", "\"A\"")}), {"A"}},
        // O arranjo igual sai primeiro, mesmo com um texto igual antes dele.
        {linhas({op("enqueue", "\"X\""), op("enqueue", arranjo_x), op("remove", arranjo_x), op("enqueue", "\"fim\"")}), {"X", "fim"}},
        // Texto igual basta quando não há conteúdo igual.
        {linhas({op("enqueue", "\"X\""), op("remove", arranjo_x)}), {}},
        // Sem texto igual: sai a primeira entrada sem conteúdo.
        {linhas({op("enqueue"), op("enqueue", "\"X\""), op("remove", "\"Y\"")}), {"X"}},
        // Duas iguais: só a primeira sai.
        {linhas({op("enqueue", "\"X\"", "1"), op("enqueue", "\"X\"", "2"), op("remove", "\"X\"")}), {"X"}},
        {linhas({op("REMOVE", "\"A\""), op("enqueue", "\"A\""), op("Dequeue")}), {"A"}},
        {linhas({op("enqueue", "\"<system-reminder>x\""), op("enqueue", "[{\"type\":\"text\",\"text\":\"<system-reminder>y\"}]")}), {}},
        {linhas({op("enqueue", "[{\"type\":\"image\"}]")}), {""}},
        {linhas({op("enqueue", "\"   \""), op("enqueue", "\"<pasted_content></pasted_content>\""), op("enqueue", "5"), op("enqueue", "{\"a\":1}")}), {}},
    };
    int i = 0;
    for (const auto& c : casos) {
        const fs::path t = criar(principal() / "p" / ("f" + std::to_string(i++) + ".jsonl"), c.dados);
        EXPECT_EQ(textos(fila_da_conversa(t.string())), c.textos) << c.dados;
    }
    // Números só são iguais na mesma classe: o inteiro 1 não é o 1.0, e a ordem das chaves não conta.
    const fs::path t = criar(principal() / "p/numeros.jsonl",
                             linhas({op("enqueue", R"([{"type":"text","text":"z","v":1}])", "inteiro"),
                                     op("enqueue", R"([{"type":"text","text":"z","v":1.0}])", "fracionario"),
                                     op("remove", R"([{"v":1.0,"text":"z","type":"text"}])")}));
    auto f = fila_da_conversa(t.string());
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].hora, "inteiro");
}

TEST_F(Resumos, FilaSoOlhaOsUltimosDoisMiB) {
    std::string dados = linhas({R"({"type":"queue-operation","operation":"enqueue","timestamp":"h","content":"velho"})"});
    while (dados.size() < 3 * 1024 * KiB) dados += enchimento(64 * KiB);
    // A janela começa exatamente no começo desta linha: mesmo inteira, ela sai.
    const std::string primeira = R"({"type":"queue-operation","operation":"enqueue","timestamp":"h","content":"cortado"})" "\n";
    const std::string ultima = R"({"type":"queue-operation","operation":"enqueue","timestamp":"h","content":"novo"})" "\n";
    std::string fim = primeira;
    while (fim.size() + 64 * KiB < 2 * 1024 * KiB - ultima.size()) fim += enchimento(64 * KiB);
    fim += enchimento(2 * 1024 * KiB - ultima.size() - fim.size());
    fim += ultima;
    ASSERT_EQ(fim.size(), 2 * 1024 * KiB);
    const fs::path t = criar(principal() / "p/fila-grande.jsonl", dados + fim);
    auto f = fila_da_conversa(t.string());
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].texto, "novo");
}

TEST_F(Resumos, JanelaDoCache) {
    const fs::path t = fixture("cache.jsonl", principal() / "p/cache.jsonl");
    auto j = cache_da_sessao(t.string());
    ASSERT_TRUE(j.has_value());
    EXPECT_EQ(escrever_compacto(para_json(*j)), R"({"desdeMs":1735727400000,"ttlS":3600})");

    auto req = [](const std::string& origem, const std::string& hora) {
        return R"({"type":"api-request","querySource":")" + origem + R"(","timestamp":")" + hora + "\"}";
    };
    struct {
        std::string dados;
        std::optional<std::string> janela;
    } casos[] = {
        {linhas({R"({"promptCacheRequested":"1h"})"}), std::nullopt},
        {linhas({req("repl_main_thread", "2025-01-01T00:00:00Z")}), R"({"desdeMs":1735689600000,"ttlS":300})"},
        {linhas({req("repl_main_thread", "2025-01-01T00:00:00Z"), R"({"promptCacheRequested":"1h"})"}), R"({"desdeMs":1735689600000,"ttlS":3600})"},
        {linhas({R"({"promptCacheRequested":"5m"})", R"({"promptCacheRequested":"1h"})", req("repl_main_thread", "1970-01-01T00:00:01Z")}),
         R"({"desdeMs":1000,"ttlS":3600})"},
        {linhas({R"({"promptCacheRequested":"5m"})", req("sdk", "1970-01-01T00:00:01Z"), R"({"promptCacheRequested":"x"})"}),
         R"({"desdeMs":1000,"ttlS":300})"},
        {linhas({req("agent", "1970-01-01T00:00:01Z")}), std::nullopt},
        {linhas({R"({"type":"api-request","querySource":"repl_main_thread","promptCacheRequested":"1h","timestamp":"1970-01-01T00:00:02Z"})"}),
         R"({"desdeMs":2000,"ttlS":3600})"},
    };
    int i = 0;
    for (const auto& c : casos) {
        const fs::path p = criar(principal() / "p" / ("c" + std::to_string(i++) + ".jsonl"), c.dados);
        auto r = cache_da_sessao(p.string());
        EXPECT_EQ(r ? std::optional<std::string>(escrever_compacto(para_json(*r))) : std::nullopt, c.janela) << c.dados;
    }
    EXPECT_FALSE(cache_da_sessao((casa.raiz() / "fora.jsonl").string()).has_value());
}

TEST(LerHoraIso, Casos) {
    struct {
        const char* texto;
        std::optional<std::uint64_t> ms;
    } casos[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-02T00:00:01.5Z", 86401500},
        {"2025-01-01T00:00:00.123Z", 1735689600123},
        {"2025-01-01T00:00:00.123", 1735689600123},
        {"2025-01-01T00:00:00.123ZZZ", 1735689600123},
        {"2025-02-30T00:00:00Z", 1740873600000},  // = 2025-03-02
        {"2025-13-01T00:00:00Z", 1767225600000},  // = 2026-01-01
        {"2025-01-01T00:00:00.1234565Z", 1735689600123},
        {"+2025-01-01T00:00:00Z", 1735689600000},
        {"2025-01-01T-1:00:00Z", 1735686000000},
        {"2025-01-01T00:00:1e1Z", 1735689610000},
        {"2025-01-01t00:00:00Z", std::nullopt},
        {"2025-01-01T00:00:00z", std::nullopt},
        {"2025-01-01 00:00:00Z", std::nullopt},
        {"2025-01-01T00:00Z", std::nullopt},
        {"2025-01-01T00:00:00+00:00", std::nullopt},
        {"1969-12-31T23:59:59Z", std::nullopt},
        {"2025-01-01T00:00:nan", std::nullopt},
        {"2025-01-01T00:00:infZ", std::numeric_limits<std::uint64_t>::max()},
        {"2025-01T00:00:00Z", std::nullopt},
        {"2025- 01-01T00:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : casos) EXPECT_EQ(ler_hora_iso(c.texto), c.ms) << c.texto;
}

// Uma linha com um inteiro além de 64 bits (JSON válido) dá os itens dela como qualquer linha, em
// cada leitor de transcript: a conversa, a fila, os arquivos e artefatos, o título e o histórico.
// O número vira ponto flutuante; o texto "12345…" continua texto.
TEST_F(Resumos, InteiroAlemDe64BitsNaoDerrubaALinha) {
    const fs::path t = fixture("inteiros_grandes.jsonl", principal() / "-home-ana-grande/s.jsonl");

    auto l = ler_conversa(t.string(), std::nullopt);
    ASSERT_TRUE(l.has_value());
    auto itens = ler_json(l->itens);
    ASSERT_TRUE(itens.has_value()) << l->itens;
    std::vector<std::string> vistos;
    for (const auto& i : *itens) vistos.push_back(i["tipo"].get<std::string>() + ":" + (i.contains("texto") ? i["texto"].dump() : i.contains("nome") ? i["nome"].dump() : ""));
    EXPECT_EQ(vistos, (std::vector<std::string>{R"(pedido:"pedido com número grande")",
                                                R"(texto:"resposta em https://vastel.com.br/artifacts/grande-1")",
                                                R"(ferramenta:"Read")", R"(resultado:"ok")"}))
        << l->itens;
    // O valor grande que chega à tela sai como número.
    EXPECT_NE(l->itens.find("\"offset\":1.8446744073709552e+19"), std::string::npos) << l->itens;

    const auto fila = fila_da_conversa(t.string());
    ASSERT_EQ(fila.size(), 1u);
    EXPECT_EQ(escrever_compacto(para_json(fila)), R"([{"texto":"na fila","imagens":0,"hora":"2025-01-01T10:00:03Z"}])");

    EXPECT_EQ(escrever_compacto(para_json(arquivos_da_conversa(t.string()))),
              R"([{"caminho":"/home/ana/grande/a.txt","como":"lido","hora":"2025-01-01T10:00:02Z"}])");
    EXPECT_EQ(escrever_compacto(para_json(artefatos_da_conversa(t.string()))),
              R"([{"slug":"grande-1","titulo":"","versao":0,"como":"citado","hora":"2025-01-01T10:00:01Z"}])");

    EXPECT_EQ(titulo_da_conversa(t.string()), "Título grande");
    const auto m = meta(t);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->pasta, "/home/ana/grande");
    EXPECT_EQ(m->ramo, "main");
    EXPECT_EQ(m->pedido_encontrado, "pedido com número grande");
    EXPECT_EQ(m->ultimo_pedido, "último pedido grande");
    const Historico h = historico();
    ASSERT_EQ(h.conversas.size(), 1u);
    EXPECT_EQ(h.conversas[0].titulo, "Título grande");
    EXPECT_EQ(h.conversas[0].pasta, "/home/ana/grande");
    EXPECT_EQ(h.conversas[0].ultimo_pedido, "último pedido grande");
}
