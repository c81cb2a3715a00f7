// Transcripts no disco: a conferência de acesso (links, "..", contas removidas), a leitura de
// trechos e a leitura incremental de `ler_conversa`.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "apoio/casa_temporaria.hpp"
#include "comum/texto.hpp"
#include "lib/conversas/interno.hpp"

namespace fs = std::filesystem;
using namespace uvo;
using namespace uvo::conversas;

namespace {

constexpr std::uint64_t MiB = 1ull << 20;

// Uma linha de texto do assistente com exatamente `total` bytes (o "\n" incluído).
std::string linha_de(const std::string& hora, std::size_t total) {
    const std::string inicio = R"({"type":"assistant","timestamp":")" + hora + R"(","message":{"content":[{"type":"text","text":")";
    const std::string fim = "\"}]}}\n";
    return inicio + std::string(total - inicio.size() - fim.size(), 'a') + fim;
}

void acrescentar(const fs::path& p, const std::string& dados) {
    std::ofstream f(p, std::ios::binary | std::ios::app);
    f << dados;
}

// Os itens da resposta lidos de volta; o arranjo tem de ser JSON e ter `quantos` itens.
Json itens_de(const LeituraDaConversa& l) {
    auto v = ler_json(l.itens);
    EXPECT_TRUE(v.has_value() && v->is_array()) << l.itens;
    if (!v || !v->is_array()) return Json::array();
    EXPECT_EQ(v->size(), l.quantos);
    return *v;
}

std::vector<std::string> horas(const LeituraDaConversa& l) {
    std::vector<std::string> r;
    for (const auto& i : itens_de(l)) r.push_back(i["hora"].is_string() ? i["hora"].get<std::string>() : i["hora"].dump());
    return r;
}

class Transcripts : public ::testing::Test {
protected:
    teste::CasaTemporaria casa;
    fs::path principal() const { return casa.casa() / ".claude/projects"; }
    fs::path conta(const std::string& nome) const { return casa.casa() / ".claude-contas" / nome / "projects"; }

    fs::path criar(const fs::path& p, const std::string& dados = "{}\n") {
        teste::gravar(p, dados);
        return p;
    }
    std::string aceito(const fs::path& p) {
        auto c = conferir_transcript(p.string());
        return c ? c->string() : "<recusado>";
    }
};

}  // namespace

TEST_F(Transcripts, ConferenciaDeAcesso) {
    const fs::path t = criar(principal() / "-home-ana-proj/s1.jsonl");
    const fs::path real = fs::canonical(t);
    EXPECT_EQ(aceito(t), real.string());
    // "." e ".." dentro da raiz são resolvidos; o caminho volta na forma do disco.
    EXPECT_EQ(aceito(principal() / "-home-ana-proj/./../-home-ana-proj/s1.jsonl"), real.string());

    // Sair da raiz por ".." é recusado.
    criar(casa.casa() / ".claude/settings.jsonl");
    EXPECT_EQ(aceito(principal() / "../settings.jsonl"), "<recusado>");

    // Extensões: só jsonl, em qualquer caixa ASCII, no nome canônico.
    struct {
        const char* nome;
        bool aceito;
    } nomes[] = {{"a.JSONL", true}, {"a..jsonl", true}, {"b.JsonL", true}, {".jsonl", false},
                 {"a.jsonl.bak", false}, {"a.json", false}, {"semponto", false}};
    for (const auto& n : nomes) {
        const fs::path p = criar(principal() / "p" / n.nome);
        EXPECT_EQ(aceito(p) != "<recusado>", n.aceito) << n.nome;
    }
    // A caixa das pastas conta: ".Claude" é outra pasta (que não existe).
    EXPECT_EQ(aceito(casa.casa() / ".Claude/projects/-home-ana-proj/s1.jsonl"), "<recusado>");

    // Ausente, mesmo dentro da raiz; pasta com nome .jsonl passa.
    EXPECT_EQ(aceito(principal() / "p/nada.jsonl"), "<recusado>");
    fs::create_directories(principal() / "p/pasta.jsonl");
    EXPECT_NE(aceito(principal() / "p/pasta.jsonl"), "<recusado>");
    EXPECT_EQ(aceito(""), "<recusado>");
    EXPECT_EQ(aceito(std::string("a\0b.jsonl", 9)), "<recusado>");
}

TEST_F(Transcripts, LinksSaoJulgadosPeloDestino) {
    // Pasta de projeto que é link para fora de todas as raízes.
    const fs::path fora = casa.raiz() / "fora";
    criar(fora / "s.jsonl");
    fs::create_directories(principal());
    fs::create_directory_symlink(fora, principal() / "fuga");
    EXPECT_EQ(aceito(principal() / "fuga/s.jsonl"), "<recusado>");
    // Link de arquivo para fora também.
    fs::create_directories(principal() / "p");
    fs::create_symlink(fora / "s.jsonl", principal() / "p/link.jsonl");
    EXPECT_EQ(aceito(principal() / "p/link.jsonl"), "<recusado>");

    // Link que leva à raiz de outra conta: aceito, pelo caminho de lá.
    const fs::path la = criar(conta("trabalho") / "proj/t.jsonl");
    fs::create_directory_symlink(conta("trabalho") / "proj", principal() / "atalho");
    EXPECT_EQ(aceito(principal() / "atalho/t.jsonl"), fs::canonical(la).string());

    // O nome que conta é o do destino.
    const fs::path txt = criar(principal() / "p/y.txt");
    fs::create_symlink(txt, principal() / "p/x.jsonl");
    EXPECT_EQ(aceito(principal() / "p/x.jsonl"), "<recusado>");
    const fs::path jsonl = criar(principal() / "p/y.jsonl");
    fs::create_symlink(jsonl, principal() / "p/x.txt");
    EXPECT_EQ(aceito(principal() / "p/x.txt"), fs::canonical(jsonl).string());

    // Raiz que é link (~/.claude em outro lugar) vale pelo destino.
    const fs::path outro = casa.raiz() / "disco/.claude";
    criar(outro / "projects/q/r.jsonl");
    fs::remove_all(casa.casa() / ".claude");
    fs::create_directory_symlink(outro, casa.casa() / ".claude");
    EXPECT_EQ(aceito(casa.casa() / ".claude/projects/q/r.jsonl"), fs::canonical(outro / "projects/q/r.jsonl").string());
}

TEST_F(Transcripts, ContasRemovidasESemProjects) {
    fs::create_directories(casa.casa() / ".claude-contas/a-sem-projects");
    const fs::path t = criar(conta("b") / "p/s.jsonl");
    EXPECT_NE(aceito(t), "<recusado>");
    const fs::path removida = criar(casa.casa() / ".claude-contas/.removidas/c/projects/p/s.jsonl");
    EXPECT_EQ(aceito(removida), "<recusado>");
}

TEST_F(Transcripts, TrechoDoArquivo) {
    const fs::path p = criar(principal() / "p/s.jsonl", std::string("ab\xE2\x82\xAC" "cd\xFF" "e"));
    auto a = plataforma::ArquivoLido::abrir(p);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(ler_trecho_do_arquivo(*a, 0, 100), "ab\xE2\x82\xAC" "cd\xEF\xBF\xBD" "e");
    EXPECT_EQ(ler_trecho_do_arquivo(*a, 3, 3), "\xEF\xBF\xBD\xEF\xBF\xBD" "c");  // caractere cortado pelo início
    EXPECT_EQ(ler_trecho_do_arquivo(*a, 100, 10), "");
    EXPECT_EQ(ler_trecho_do_arquivo(*a, 0, 0), "");
}

// Toda janela, cortando caracteres de 2, 3 e 4 bytes nas pontas e com bytes ruins no meio ou
// perto delas, dá o mesmo texto que a troca por U+FFFD dos mesmos bytes.
TEST_F(Transcripts, TrechoDoArquivoCortadoEmQualquerPonto) {
    const std::string bytes = std::string("a\xC3\xA3" "b\xE2\x82\xAC" "c\xF0\x9F\x98\x80" "d\xC3") + "e\x80\x80" "f" +
                              "\xE2\x82" "g\xF0\x9F\x98" "h\xC3\xA3";
    const fs::path p = criar(principal() / "p/cortes.jsonl", bytes);
    auto a = plataforma::ArquivoLido::abrir(p);
    ASSERT_TRUE(a.has_value());
    for (std::size_t inicio = 0; inicio <= bytes.size(); ++inicio)
        for (std::size_t n = 0; inicio + n <= bytes.size(); ++n)
            EXPECT_EQ(ler_trecho_do_arquivo(*a, inicio, n), utf8_com_perdas(std::string_view(bytes).substr(inicio, n)))
                << inicio << "+" << n;
}

TEST_F(Transcripts, PrimeiraLeituraEContinuacao) {
    const fs::path t = principal() / "-home-ana-proj/s1.jsonl";
    fs::create_directories(t.parent_path());
    fs::copy_file(fs::path(UVO_FIXTURES) / "conversas/conversa.jsonl", t);
    const std::uint64_t S = fs::file_size(t);

    auto l = ler_conversa(t.string(), std::nullopt);
    ASSERT_TRUE(l.has_value()) << l.error();
    EXPECT_EQ(l->fim, S);
    EXPECT_FALSE(l->cortada || l->mais || l->recomecou || l->ausente);
    std::vector<std::string> tipos;
    for (const auto& i : itens_de(*l)) tipos.push_back(i["tipo"]);
    EXPECT_EQ(tipos, (std::vector<std::string>{"pedido", "pensamento", "texto", "ferramenta", "resultado", "duracao"}));
    EXPECT_EQ(escrever_compacto(itens_de(*l)[0]),
              R"({"hora":"2025-01-01T10:00:00.000Z","imagens":0,"pai":null,"texto":"conserte o build","tipo":"pedido","uuid":"u1"})");

    // Do fim: nada novo. Linha pela metade: fica para depois.
    l = ler_conversa(t.string(), S);
    EXPECT_EQ(para_json(*l), R"({"fim":)" + std::to_string(S) + R"(,"cortada":false,"itens":[],"mais":false,"recomecou":false,"ausente":false})");
    acrescentar(t, "{\"type\":\"assistant\",\"timestamp\":\"T9\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"fim\"}]}}\r\n\n");
    const std::uint64_t S2 = fs::file_size(t);
    acrescentar(t, "{\"type\":\"assistant\",\"timestamp\":\"T10\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"me");
    l = ler_conversa(t.string(), S);
    EXPECT_EQ(l->fim, S2);
    EXPECT_EQ(horas(*l), (std::vector<std::string>{"T9"}));
    acrescentar(t, "io\"}]}}\n");
    l = ler_conversa(t.string(), l->fim);
    EXPECT_EQ(horas(*l), (std::vector<std::string>{"T10"}));
    EXPECT_EQ(l->fim, fs::file_size(t));

    // Deslocamento além do fim: o arquivo encolheu, recomeça.
    l = ler_conversa(t.string(), fs::file_size(t) + 10);
    EXPECT_TRUE(l->recomecou);
    EXPECT_EQ(itens_de(*l).size(), 8u);
    EXPECT_EQ(l->fim, fs::file_size(t));
}

TEST_F(Transcripts, AusenteForaEArquivosQueNaoSaoComuns) {
    auto l = ler_conversa((principal() / "p/nada.jsonl").string(), 5);
    ASSERT_TRUE(l.has_value());
    EXPECT_EQ(para_json(*l), R"({"fim":0,"cortada":false,"itens":[],"mais":false,"recomecou":false,"ausente":true})");
    EXPECT_TRUE(ler_conversa((casa.raiz() / "nada.jsonl").string(), std::nullopt)->ausente);

    const fs::path fora = criar(casa.raiz() / "fora/s.jsonl");
    EXPECT_EQ(ler_conversa(fora.string(), std::nullopt).error(), "transcript fora das pastas das contas");

    fs::create_directories(principal() / "p/pasta.jsonl");
    EXPECT_EQ(ler_conversa((principal() / "p/pasta.jsonl").string(), std::nullopt).error(), "é uma pasta (os error 21)");

    // Uma FIFO com nome de transcript não trava a leitura.
    const fs::path fifo = principal() / "p/fifo.jsonl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto futuro = std::async(std::launch::async, [&] { return ler_conversa(fifo.string(), std::nullopt); });
    ASSERT_EQ(futuro.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(futuro.get().error(), "argumento inválido (os error 22)");
}

TEST_F(Transcripts, JanelaDoFim) {
    const fs::path t = principal() / "p/grande.jsonl";
    fs::create_directories(t.parent_path());
    // Exatamente 4 MiB: tudo, sem corte.
    std::string dados;
    for (int i = 0; i < 4; ++i) dados += linha_de("L" + std::to_string(i), MiB);
    teste::gravar(t, dados);
    auto l = ler_conversa(t.string(), std::nullopt);
    EXPECT_EQ(horas(*l), (std::vector<std::string>{"L0", "L1", "L2", "L3"}));
    EXPECT_FALSE(l->cortada);

    // 4 MiB + 1: a janela começa no byte 1 e a primeira linha sai, mesmo faltando um byte só.
    dados = linha_de("L0", MiB + 1);
    for (int i = 1; i < 4; ++i) dados += linha_de("L" + std::to_string(i), MiB);
    teste::gravar(t, dados);
    l = ler_conversa(t.string(), std::nullopt);
    EXPECT_EQ(horas(*l), (std::vector<std::string>{"L1", "L2", "L3"}));
    EXPECT_TRUE(l->cortada);
    EXPECT_EQ(l->fim, 4 * MiB + 1);
}

TEST_F(Transcripts, FimPrimeiroEDepoisOQueVemAntes) {
    const fs::path t = principal() / "p/fim.jsonl";
    fs::create_directories(t.parent_path());
    // 60 linhas de 100 KiB: mais que a janela de 4 MiB.
    const std::size_t L = 100 * 1024;
    std::string dados;
    for (int i = 0; i < 60; ++i) dados += linha_de("L" + std::to_string(i), L);
    teste::gravar(t, dados);
    const std::uint64_t S = dados.size();

    // Sem a janela pedida a resposta é a de sempre, sem `inicio`.
    auto inteira = ler_conversa(t.string(), std::nullopt);
    ASSERT_TRUE(inteira.has_value());
    EXPECT_FALSE(inteira->inicio.has_value());
    EXPECT_EQ(para_json(*inteira).find("inicio"), std::string::npos);

    // A janela pequena traz o fim; a segunda, parando no `inicio` dela, o que vem logo antes: as
    // duas juntas são linhas seguidas até a última, sem buraco nem repetição. Janelas que começam
    // no meio de uma linha, exatamente no começo de uma, de 0 byte e maiores que o permitido.
    for (std::uint64_t pequena : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{L}, std::uint64_t{2 * L},
                                  std::uint64_t{2 * L + 7}, std::uint64_t{256 * 1024}, std::uint64_t{64 * MiB}}) {
        SCOPED_TRACE(pequena);
        auto fim = ler_conversa(t.string(), std::nullopt, JanelaPedida{pequena, std::nullopt});
        ASSERT_TRUE(fim.has_value()) << fim.error();
        ASSERT_TRUE(fim->inicio.has_value());
        EXPECT_EQ(fim->fim, S);
        EXPECT_TRUE(fim->cortada);
        EXPECT_EQ(*fim->inicio % L, 0u) << "começa numa linha";
        EXPECT_TRUE(para_json(*fim).ends_with(R"(,"ausente":false,"inicio":)" + std::to_string(*fim->inicio) + "}"));
        auto antes = ler_conversa(t.string(), std::nullopt, JanelaPedida{4 * MiB - 256 * 1024, fim->inicio});
        ASSERT_TRUE(antes.has_value()) << antes.error();
        EXPECT_EQ(antes->fim, *fim->inicio) << "para onde a outra começou";
        EXPECT_FALSE(antes->mais);
        std::vector<std::string> todas = horas(*antes);
        for (const auto& h : horas(*fim)) todas.push_back(h);
        ASSERT_FALSE(todas.empty());
        EXPECT_EQ(todas.back(), "L59");
        const int primeira = std::stoi(todas.front().substr(1));
        for (std::size_t i = 0; i < todas.size(); ++i) EXPECT_EQ(todas[i], "L" + std::to_string(primeira + static_cast<int>(i)));
        EXPECT_GE(todas.size(), 38u) << "quase 4 MiB de linhas";
    }

    // `ate` além do fim vale o fim; com `desde`, `ate` não conta.
    auto alem = ler_conversa(t.string(), std::nullopt, JanelaPedida{2 * L + 7, S + 100});
    EXPECT_EQ(horas(*alem), (std::vector<std::string>{"L58", "L59"}));
    auto retomada = ler_conversa(t.string(), S - L, JanelaPedida{1, L});
    EXPECT_EQ(horas(*retomada), (std::vector<std::string>{"L59"}));
    EXPECT_FALSE(retomada->cortada);
    // Um arquivo menor que a janela: do começo, sem corte.
    auto tudo = ler_conversa(t.string(), std::nullopt, JanelaPedida{4 * MiB, 3 * L});
    EXPECT_EQ(horas(*tudo), (std::vector<std::string>{"L0", "L1", "L2"}));
    EXPECT_FALSE(tudo->cortada);
    EXPECT_EQ(tudo->inicio, 0u);
}

TEST_F(Transcripts, PedacosDeOitoMiBPercorremOArquivo) {
    const fs::path t = principal() / "p/vinte.jsonl";
    fs::create_directories(t.parent_path());
    std::string dados;
    for (int i = 0; i < 20; ++i) dados += linha_de("L" + std::to_string(i), MiB);
    teste::gravar(t, dados);
    std::vector<std::string> todas;
    std::uint64_t desde = 0;
    std::vector<bool> mais;
    for (int volta = 0; volta < 10; ++volta) {
        auto l = ler_conversa(t.string(), desde);
        ASSERT_TRUE(l.has_value());
        auto h = horas(*l);
        todas.insert(todas.end(), h.begin(), h.end());
        mais.push_back(l->mais);
        EXPECT_FALSE(l->cortada);
        desde = l->fim;
        if (!l->mais) break;
    }
    EXPECT_EQ(todas.size(), 20u);
    EXPECT_EQ(todas.back(), "L19");
    // 8 MiB cujo último byte é a quebra: `mais` mesmo quando nada segue.
    EXPECT_EQ(mais, (std::vector<bool>{true, true, false}));

    dados.resize(8 * MiB);
    teste::gravar(t, dados);
    auto l = ler_conversa(t.string(), 0);
    EXPECT_EQ(itens_de(*l).size(), 8u);
    EXPECT_TRUE(l->mais);
    l = ler_conversa(t.string(), l->fim);
    EXPECT_TRUE(itens_de(*l).empty());
    EXPECT_FALSE(l->mais);
}

TEST_F(Transcripts, LinhaGrandeDemais) {
    const fs::path t = principal() / "p/enorme.jsonl";
    fs::create_directories(t.parent_path());
    const std::string a = linha_de("A", 200);
    teste::gravar(t, a + linha_de("G", 12 * MiB + 1) + linha_de("B", 300));
    auto l = ler_conversa(t.string(), a.size());
    ASSERT_TRUE(l.has_value());
    EXPECT_EQ(escrever_compacto(itens_de(*l)),
              R"([{"hora":null,"texto":"um registro de 12 MB da conversa ficou de fora: grande demais para mostrar","tipo":"aviso"}])");
    EXPECT_EQ(l->fim, a.size() + 12 * MiB + 1);
    EXPECT_TRUE(l->mais);
    l = ler_conversa(t.string(), l->fim);
    EXPECT_EQ(horas(*l), (std::vector<std::string>{"B"}));

    // Primeira leitura com a janela inteira dentro da linha enorme: nada.
    teste::gravar(t, linha_de("G", 12 * MiB + 1));
    l = ler_conversa(t.string(), std::nullopt);
    EXPECT_TRUE(itens_de(*l).empty());
    EXPECT_TRUE(l->cortada);
    EXPECT_EQ(l->fim, 12 * MiB + 1);

    // Linha enorme ainda sendo escrita: nada é consumido.
    std::string parcial = linha_de("G", 9 * MiB);
    parcial.pop_back();
    teste::gravar(t, a + parcial);
    l = ler_conversa(t.string(), a.size());
    EXPECT_TRUE(itens_de(*l).empty());
    EXPECT_EQ(l->fim, a.size());
    EXPECT_FALSE(l->mais);
}

TEST_F(Transcripts, BytesForaDoUtf8ViramSubstitutos) {
    const fs::path t = criar(principal() / "p/u.jsonl",
                             std::string("{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"a\xFF" "b\"}]}}\n"));
    auto l = ler_conversa(t.string(), std::nullopt);
    ASSERT_EQ(itens_de(*l).size(), 1u);
    EXPECT_EQ(itens_de(*l)[0]["texto"], "a\xEF\xBF\xBD" "b");

    // Entre linhas válidas: cada linha com bytes ruins nos textos vira itens com U+FFFD; um byte
    // ruim fora de um texto continua não sendo JSON; as outras linhas não mudam.
    auto texto = [](const std::string& t) {
        return "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"" + t + "\"}]}}\n";
    };
    criar(t, texto("um") + texto("d\xC3" "ois\xE2\x82") + "{\"type\":\"assistant\"\xFF}\n" + texto("tr\xC3\xAAs") +
                 texto("\xF0\x9F\x98" "quatro\x80"));
    l = ler_conversa(t.string(), std::nullopt);
    std::vector<std::string> textos;
    for (const auto& i : itens_de(*l)) textos.push_back(i["texto"]);
    EXPECT_EQ(textos, (std::vector<std::string>{"um", "d\xEF\xBF\xBD" "ois\xEF\xBF\xBD", "tr\xC3\xAAs",
                                                "\xEF\xBF\xBD" "quatro\xEF\xBF\xBD"}));
}

TEST_F(Transcripts, LinhasQuebradasNoMeioNaoLevamAsBoas) {
    // Linhas boas de cada tipo entre linhas quebradas de vários jeitos (cortada no meio da
    // escrita, lixo, escape ruim, conteúdo depois do objeto, duas linhas grudadas, vírgula
    // sobrando, aninhamento sem fim): os itens são os das linhas boas, na ordem, os mesmos que
    // cada linha boa dá sozinha.
    const std::vector<std::string> boas = {
        R"({"type":"user","uuid":"u1","parentUuid":null,"timestamp":"T1","message":{"content":"pedido \"um\"\n"}})",
        R"({"type":"assistant","timestamp":"T2","message":{"content":[{"type":"thinking","thinking":"x"},{"type":"text","text":"resposta \u00e9 \/ boa"},{"type":"tool_use","id":"t1","name":"Edit","input":{"new_string":"b","file_path":"/a","old_string":"a"}}]}})",
        R"({"type":"user","toolUseResult":{"structuredPatch":[{"oldStart":1,"newStart":1,"lines":["-a","+b"]}]},"timestamp":"T3","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":"ok"}]}})",
        R"({"type":"user","timestamp":"T4","message":{"content":"<command-name>/model</command-name><command-args>opus</command-args>"}})",
        R"({"type":"system","subtype":"turn_duration","durationMs":1500,"timestamp":"T5"})",
    };
    const std::vector<std::string> quebradas = {
        R"({"type":"user","timestamp":"Q1","message":{"content":"cortada no meio da escr)",
        "lixo sem json nenhum",
        R"({"type":"user","timestamp":"Q2","message":{"content":"escape \q ruim"}})",
        R"({"type":"user","timestamp":"Q3","message":{"content":"oi"}} depois)",
        R"({"type":"user","timestamp":"Q4","message":{"content":"a"}}{"type":"user","timestamp":"Q5","message":{"content":"b"}})",
        R"({"type":"user","timestamp":"Q6","message":{"content":"oi"},"x":[1,],"y":tru})",
        R"({"type":"user","timestamp":"Q7","message":{"content":"oi"},"x":{"a":{"b":)",
    };
    std::string dados, esperado = "[";
    for (std::size_t i = 0; i < boas.size(); ++i) {
        dados += quebradas[i % quebradas.size()] + "\n" + boas[i] + "\n";
        LeitorDeLinha leitor;
        ItensEscritos itens;
        ler_linha_conversa(*leitor.ler(boas[i]), itens);
        const std::string sozinha = itens.tomar();
        if (sozinha.size() > 2) esperado += (esperado.size() > 1 ? "," : "") + sozinha.substr(1, sozinha.size() - 2);
    }
    for (std::size_t i = boas.size(); i < quebradas.size(); ++i) dados += quebradas[i] + "\n";
    esperado += "]";
    const fs::path t = criar(principal() / "p/quebradas.jsonl", dados);
    auto l = ler_conversa(t.string(), std::nullopt);
    ASSERT_TRUE(l.has_value());
    EXPECT_EQ(l->itens, esperado);
    EXPECT_EQ(itens_de(*l).size(), 7u);
    EXPECT_EQ(l->fim, dados.size());
    EXPECT_EQ(l->itens.find("\"Q"), std::string::npos) << l->itens;
}

TEST_F(Transcripts, LinhasDeTodoTamanhoNaJanela) {
    // Linhas curtas e linhas de dezenas a centenas de KiB (até maiores que 1 MiB), em ordem que
    // põe as quebras em todo tipo de posição: cada linha dá o seu item, na ordem, e a janela que
    // corta o começo pula só a linha cortada.
    std::vector<std::size_t> tamanhos;
    for (std::size_t t : {120, 131000, 131072, 131073, 140, 262144, 130, 1300000, 150, 500000, 65536, 200000})
        tamanhos.push_back(t);
    for (int i = 0; i < 300; ++i) tamanhos.push_back(120 + static_cast<std::size_t>(i) * 37);
    std::string dados;
    for (std::size_t i = 0; i < tamanhos.size(); ++i) dados += linha_de("H" + std::to_string(i), tamanhos[i]);
    const fs::path t = criar(principal() / "p/tamanhos.jsonl", dados);

    auto l = ler_conversa(t.string(), 0);
    ASSERT_TRUE(l.has_value());
    auto h = horas(*l);
    ASSERT_EQ(h.size(), tamanhos.size());
    for (std::size_t i = 0; i < h.size(); ++i) EXPECT_EQ(h[i], "H" + std::to_string(i));
    EXPECT_EQ(l->fim, dados.size());
    EXPECT_FALSE(l->mais);

    // A janela do fim (4 MiB) começa no meio de uma das linhas grandes do começo: ela fica de fora.
    ASSERT_GT(dados.size(), 4 * MiB);
    l = ler_conversa(t.string(), std::nullopt, JanelaPedida{4 * MiB, std::nullopt});
    ASSERT_TRUE(l.has_value());
    h = horas(*l);
    std::size_t primeira = 0, pos = 0;
    while (pos + tamanhos[primeira] <= dados.size() - 4 * MiB) pos += tamanhos[primeira++];
    ASSERT_EQ(h.size(), tamanhos.size() - primeira - 1);
    EXPECT_EQ(h.front(), "H" + std::to_string(primeira + 1));
    EXPECT_EQ(*l->inicio, pos + tamanhos[primeira]);
    EXPECT_TRUE(l->cortada);
}
