// O arquivo agendamentos.json no disco: gravar e reler, o caminho por UVO_P3_AGENDA a cada uso,
// o arquivo ilegível copiado ao lado, a janela secundária, `encerrando` e as falhas de disco.
// Este processo não segura a trava de instância: pelo despachante ele é uma janela secundária.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "agenda/agenda.hpp"
#include "apoio/casa_temporaria.hpp"
#include "apoio/chamar_comando.hpp"
#include "apoio/esperas.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "comum/tempo.hpp"
#include "lib/aplicacao/comandos_agenda.hpp"
#include "lib/aplicacao/despachante.hpp"
#include "lib/aplicacao/encerramento.hpp"

using namespace uvo;
using namespace uvo::agenda;
using namespace uvo::teste;
namespace fs = std::filesystem;

namespace {

Rotina rotina(std::string id, Quando q = Cada{30}) {
    Rotina r;
    r.id = std::move(id);
    r.sessao = "0a1b";
    r.conta = "principal";
    r.pasta = "/home/u/p";
    r.nome = "título";
    r.pedido = "revise os PRs";
    r.quando = q;
    r.prazo = Prazo{std::nullopt, 5};
    r.criadaPor = "claude";
    r.criadaEm = 1700000000000;
    r.proxima = 1700000600000;
    return r;
}

// Um ambiente só do teste: a pasta de dados, o registro e, se dado, UVO_P3_AGENDA.
struct Cenario {
    PastaTemporaria pasta;
    std::map<std::string, std::string, std::less<>> vars;

    Cenario() {
        vars["XDG_DATA_HOME"] = (pasta / "dados").string();
        vars["HOME"] = (pasta / "casa").string();
        vars["UVO_P3_REGISTRO"] = (pasta / "registro.log").string();
    }
    Ambiente amb() const { return Ambiente::de_mapa(vars); }
    fs::path padrao() const { return pasta / "dados" / "uvo-p3" / "agendamentos.json"; }
    fs::path copia() const { return pasta / "dados" / "uvo-p3" / "agendamentos.ilegivel"; }

    // As linhas do registro sem a marca de tempo.
    std::vector<std::string> linhas() const {
        std::vector<std::string> r;
        std::string tudo = ler_tudo(pasta / "registro.log");
        std::size_t i = 0;
        while (i < tudo.size()) {
            auto f = tudo.find('\n', i);
            std::string linha = tudo.substr(i, f - i);
            auto e = linha.find(' ');
            EXPECT_NE(e, std::string::npos) << linha;
            r.push_back(linha.substr(e + 1));
            if (f == std::string::npos) break;
            i = f + 1;
        }
        return r;
    }
    void limpar_registro() const { fs::remove(pasta / "registro.log"); }
};

using Linhas = std::vector<std::string>;

Json em_json(const Rotina& r) { return ler_json(escrever_compacto(rotina_em_json(r))).value(); }

}  // namespace

TEST(ArquivoDasRotinas, GravaELeDeVoltaNaMesmaOrdem) {
    Cenario c;
    std::vector<Rotina> lista{rotina("r2", Diario{9, 0}), rotina("r1", UmaVez{5}), rotina("r10", Uteis{18, 30})};
    lista[1].prazo = Prazo{};
    lista[2].prazo = Prazo{"2025-12-31", std::nullopt};
    lista[2].pausada = true;
    const auto antes = agora_ms();
    ASSERT_TRUE(gravar_rotinas(lista, c.amb()));
    const auto depois = agora_ms();

    const std::string texto = ler_tudo(c.padrao());
    EXPECT_TRUE(texto.starts_with("{\n  \"gravadaEmMs\": "));
    EXPECT_TRUE(texto.ends_with("\n}"));  // "}" sem quebra de linha depois
    auto lido = ler_arquivo_de_rotinas(texto);
    ASSERT_TRUE(lido) << lido.error();
    EXPECT_GE(lido->gravadaEmMs, antes);
    EXPECT_LE(lido->gravadaEmMs, depois);
    struct stat st {};
    ASSERT_EQ(::stat(c.padrao().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(temporario_das_rotinas(c.padrao())));

    auto r = rotinas_guardadas(true, c.amb());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, lista);
    EXPECT_EQ(c.linhas(), Linhas{"agenda: 3 rotinas"});
}

TEST(ArquivoDasRotinas, ListaVaziaESemArquivo) {
    Cenario c;
    auto r = rotinas_guardadas(true, c.amb());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(c.linhas(), Linhas{"agenda: 0 rotinas"});
    EXPECT_FALSE(fs::exists(c.padrao()));
    EXPECT_FALSE(fs::exists(c.padrao().parent_path()));  // ler não cria nada

    ASSERT_TRUE(gravar_rotinas({}, c.amb()));
    const std::string texto = ler_tudo(c.padrao());
    EXPECT_NE(texto.find("\"rotinas\": []\n}"), std::string::npos) << texto;
    c.limpar_registro();
    EXPECT_EQ(rotinas_guardadas(true, c.amb()), std::vector<Rotina>{});
    EXPECT_EQ(c.linhas(), Linhas{"agenda: 0 rotinas"});
}

TEST(ArquivoDasRotinas, IlegivelFicaCopiadoAoLado) {
    const std::string uma = escrever_compacto(rotina_em_json(rotina("r1")));
    std::string sem_pedido = uma;
    sem_pedido.replace(sem_pedido.find("\"pedido\""), 8, "\"pedid0\"");
    struct {
        const char* nome;
        std::string conteudo;
        std::string erro;
    } casos[] = {
        {"arranjo solto de rotinas", "[" + uma + "]", "invalid type: map, expected u64 at line 1 column " + std::to_string(uma.size() + 1)},
        {"vazio", "", "EOF while parsing a value at line 1 column 0"},
        {"só brancos", " \n\t ", "EOF while parsing a value at line 2 column 2"},
        {"BOM no começo", "\xEF\xBB\xBF{\"gravadaEmMs\":1,\"rotinas\":[]}", "expected value at line 1 column 1"},
        {"texto depois", "{\"gravadaEmMs\":1,\"rotinas\":[]} x", "trailing characters at line 1 column 32"},
        {"sem rotinas", "{\"gravadaEmMs\":1}", "missing field `rotinas` at line 1 column 17"},
        {"rotinas duas vezes", "{\"gravadaEmMs\":1,\"rotinas\":[],\"rotinas\":[]}", "duplicate field `rotinas` at line 1 column 39"},
        {"gravadaEmMs negativo", "{\"gravadaEmMs\":-1,\"rotinas\":[]}", "invalid value: integer `-1`, expected u64 at line 1 column 17"},
        {"gravadaEmMs fracionário", "{\"gravadaEmMs\":1.5,\"rotinas\":[]}", "invalid type: floating point `1.5`, expected u64 at line 1 column 18"},
        {"uma rotina sem pedido", "{\"gravadaEmMs\":1,\"rotinas\":[" + uma + "," + sem_pedido + "]}",
         "missing field `pedido` at line 1 column " + std::to_string(28 + uma.size() + 1 + sem_pedido.size())},
    };
    for (const auto& caso : casos) {
        Cenario c;
        gravar(c.padrao(), caso.conteudo);
        auto r = rotinas_guardadas(true, c.amb());
        ASSERT_TRUE(r) << caso.nome;
        EXPECT_TRUE(r->empty()) << caso.nome;
        EXPECT_EQ(c.linhas(), (Linhas{"agenda: " + c.padrao().string() + " não se lê (" + caso.erro + "); cópia em " +
                                          c.copia().string(),
                                      "agenda: 0 rotinas"}))
            << caso.nome;
        EXPECT_EQ(ler_tudo(c.copia()), caso.conteudo) << caso.nome;
        EXPECT_EQ(ler_tudo(c.padrao()), caso.conteudo) << caso.nome;  // o arquivo fica onde estava
    }
    // Um segundo ilegível troca a cópia anterior.
    Cenario c;
    gravar(c.padrao(), "primeiro");
    (void)rotinas_guardadas(true, c.amb());
    gravar(c.padrao(), "[]");
    (void)rotinas_guardadas(true, c.amb());
    EXPECT_EQ(ler_tudo(c.copia()), "[]");
    // E a próxima gravação passa por cima do ilegível, mas a cópia fica.
    ASSERT_TRUE(gravar_rotinas({rotina("r1")}, c.amb()));
    EXPECT_EQ(rotinas_guardadas(true, c.amb()), std::vector<Rotina>{rotina("r1")});
    EXPECT_EQ(ler_tudo(c.copia()), "[]");
}

TEST(ArquivoDasRotinas, OutrasFalhasDeLeitura) {
    Cenario c;
    // Uma pasta no lugar do arquivo: vai inteira para o lado, e a próxima gravação não a encontra.
    fs::create_directories(c.padrao());
    gravar(c.padrao() / "da-pessoa", "x");
    EXPECT_EQ(rotinas_guardadas(true, c.amb()), std::vector<Rotina>{});
    EXPECT_EQ(c.linhas(), (Linhas{"agenda: não deu para ler " + c.padrao().string() + ": é uma pasta (os error 21)",
                                  "agenda: " + c.padrao().string() + " posto de lado em " + c.copia().string(),
                                  "agenda: 0 rotinas"}));
    EXPECT_EQ(ler_tudo(c.copia() / "da-pessoa"), "x");
    EXPECT_FALSE(fs::exists(c.padrao()));
    fs::remove_all(c.copia());
    c.limpar_registro();

    // Bytes que não são UTF-8: não se lê, como um JSON ruim, e os bytes vão iguais para a cópia.
    const std::string bytes = "{\"gravadaEmMs\":1,\"rotinas\":[],\"x\":\"\xFF\"}";
    gravar(c.padrao(), bytes);
    EXPECT_EQ(rotinas_guardadas(true, c.amb()), std::vector<Rotina>{});
    EXPECT_EQ(c.linhas(), (Linhas{"agenda: " + c.padrao().string() + " não se lê (o conteúdo não é UTF-8 válido); cópia em " +
                                      c.copia().string(),
                                  "agenda: 0 rotinas"}));
    EXPECT_EQ(ler_tudo(c.copia()), bytes);
}

TEST(ArquivoDasRotinas, CaminhoPelaVariavelACadaUso) {
    Cenario c;
    EXPECT_EQ(caminho_das_rotinas(c.amb()), c.padrao());
    c.vars["UVO_P3_AGENDA"] = "";
    EXPECT_EQ(caminho_das_rotinas(c.amb()), c.padrao());  // vazia: o padrão

    // Em pastas que não existem: ler dá lista vazia sem erro; gravar cria as pastas.
    const fs::path fundo = c.pasta / "a" / "b" / "rotinas.json";
    c.vars["UVO_P3_AGENDA"] = fundo.string();
    EXPECT_EQ(rotinas_guardadas(true, c.amb()), std::vector<Rotina>{});
    EXPECT_EQ(c.linhas(), Linhas{"agenda: 0 rotinas"});
    ASSERT_TRUE(gravar_rotinas({rotina("r1")}, c.amb()));
    EXPECT_EQ(rotinas_guardadas(true, c.amb()), std::vector<Rotina>{rotina("r1")});
    EXPECT_FALSE(fs::exists(c.padrao()));

    // Nomes derivados: a extensão trocada, ou acrescentada quando não há.
    struct {
        const char* caminho;
        const char* tmp;
        const char* copia;
    } nomes[] = {
        {"/x/agendamentos.json", "/x/agendamentos.json.tmp", "/x/agendamentos.ilegivel"},
        {"/x/agenda", "/x/agenda.json.tmp", "/x/agenda.ilegivel"},
        {"/x/a.b.txt", "/x/a.b.json.tmp", "/x/a.b.ilegivel"},
        {"/x.d/.oculto", "/x.d/.oculto.json.tmp", "/x.d/.oculto.ilegivel"},
        {"rel.json", "rel.json.tmp", "rel.ilegivel"},
    };
    for (const auto& n : nomes) {
        EXPECT_EQ(temporario_das_rotinas(n.caminho), fs::path(n.tmp));
        EXPECT_EQ(copia_das_rotinas(n.caminho), fs::path(n.copia));
    }

    // Sem extensão: o ilegível vai para "agenda.ilegivel" ao lado.
    const fs::path sem = c.pasta / "agenda";
    c.vars["UVO_P3_AGENDA"] = sem.string();
    gravar(sem, "x");
    EXPECT_EQ(rotinas_guardadas(true, c.amb()), std::vector<Rotina>{});
    EXPECT_EQ(ler_tudo(c.pasta / "agenda.ilegivel"), "x");
}

TEST(ArquivoDasRotinas, FalhasDeGravacaoNaoMexemNoArquivo) {
    Cenario c;
    // Um arquivo no lugar da pasta: não dá para criar a pasta.
    gravar(c.pasta / "bloqueio", "x");
    c.vars["UVO_P3_AGENDA"] = (c.pasta / "bloqueio" / "sub" / "agendamentos.json").string();
    auto r = gravar_rotinas({rotina("r1")}, c.amb());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "não é uma pasta (os error 20)");

    // Uma pasta não vazia no lugar do arquivo: vai para o lado como estava, e a gravação segue.
    const fs::path alvo = c.pasta / "alvo.json";
    fs::create_directories(alvo / "dentro");
    c.vars["UVO_P3_AGENDA"] = alvo.string();
    r = gravar_rotinas({rotina("r1")}, c.amb());
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(fs::is_directory(c.pasta / "alvo.ilegivel" / "dentro"));
    EXPECT_EQ(rotinas_guardadas(true, c.amb()), std::vector<Rotina>{rotina("r1")});
}

TEST(ArquivoDasRotinas, JanelaSecundariaNaoLeNemGrava) {
    Cenario c;
    gravar(c.padrao(), "{\"gravadaEmMs\":1,\"rotinas\":[]}");
    EXPECT_EQ(rotinas_guardadas(false, c.amb()), std::nullopt);
    EXPECT_EQ(c.linhas(), Linhas{"agenda: outra janela do UVO cuida das rotinas; esta não agenda nem dispara"});

    Cenario vazio;
    ASSERT_TRUE(aplicacao::guardar_rotinas({rotina("r1")}, false, vazio.amb()));
    EXPECT_FALSE(fs::exists(vazio.pasta / "dados"));  // nem a pasta, nem o temporário, nem o arquivo
    EXPECT_FALSE(fs::exists(vazio.pasta / "registro.log"));
}

TEST(ArquivoDasRotinas, NadaSeGravaDepoisDeEncerrando) {
    Cenario c;
    ASSERT_TRUE(aplicacao::guardar_rotinas({rotina("r1")}, true, c.amb()));
    const std::string antes = ler_tudo(c.padrao());
    {
        aplicacao::GuardaEncerrando g;
        g.definir(true);
    }
    EXPECT_TRUE(aplicacao::guardar_rotinas({rotina("r2"), rotina("r3")}, true, c.amb()));
    EXPECT_EQ(ler_tudo(c.padrao()), antes);
    EXPECT_FALSE(fs::exists(temporario_das_rotinas(c.padrao())));
    {
        aplicacao::GuardaEncerrando g;
        g.definir(false);
    }
    EXPECT_TRUE(aplicacao::guardar_rotinas({rotina("r2")}, true, c.amb()));
    EXPECT_EQ(rotinas_guardadas(true, c.amb()), std::vector<Rotina>{rotina("r2")});
}

TEST(ArquivoDasRotinas, GravacaoEsperaATravaDeEncerrando) {
    Cenario c;
    // Quem segura a trava (como `marcar_encerrando` faria) segura também a gravação.
    auto guarda = std::make_unique<aplicacao::GuardaEncerrando>();
    std::atomic<bool> gravou{false};
    std::atomic<pid_t> tid{0};
    std::thread t([&] {
        tid = ::gettid();
        EXPECT_TRUE(aplicacao::guardar_rotinas({rotina("r1")}, true, c.amb()));
        gravou = true;
    });
    // A gravação parou na trava que o teste segura.
    EXPECT_TRUE(teste::esperar_thread_parada(tid));
    EXPECT_FALSE(gravou.load());
    EXPECT_FALSE(fs::exists(c.padrao()));
    // Marca `encerrando` antes de soltar: a gravação que esperava não grava mais.
    guarda->definir(true);
    guarda.reset();
    t.join();
    EXPECT_FALSE(fs::exists(c.padrao()));
    aplicacao::GuardaEncerrando().definir(false);
}

TEST(ArquivoDasRotinas, PeloDespachanteNestaJanelaSecundaria) {
    CasaTemporaria casa;
    ASSERT_FALSE(aplicacao::janela_principal());
    aplicacao::Aplicacao app;
    // A leitura roda na piscina (fora da thread da janela); a gravação é síncrona.
    auto chamar = [&](const std::string& nome, Json args) { return teste::chamar_comando(app, nome, std::move(args)); };
    auto r = chamar("rotinas_guardadas", Json::object());
    EXPECT_EQ(r.tipo, plataforma::Resposta::Tipo::json);
    EXPECT_EQ(r.conteudo, "null");
    EXPECT_NE(ler_tudo(casa.registro()).find("agenda: outra janela do UVO cuida das rotinas; esta não agenda nem dispara"),
              std::string::npos);

    r = chamar("guardar_rotinas", Json{{"rotinas", Json::array({em_json(rotina("r1"))})}});
    EXPECT_EQ(r.tipo, plataforma::Resposta::Tipo::json) << r.conteudo;
    EXPECT_EQ(r.conteudo, "null");
    EXPECT_FALSE(fs::exists(casa.dados_uvo() / "agendamentos.json"));

    // Uma rotina malformada recusa a lista inteira, antes de olhar a janela.
    Json ruim = em_json(rotina("r2"));
    ruim.erase("pedido");
    r = chamar("guardar_rotinas", Json{{"rotinas", Json::array({em_json(rotina("r1")), ruim})}});
    EXPECT_EQ(r.tipo, plataforma::Resposta::Tipo::erro);
    EXPECT_NE(r.conteudo.find("`rotinas`"), std::string::npos) << r.conteudo;
    EXPECT_TRUE(r.conteudo.ends_with("missing field `pedido`")) << r.conteudo;
    r = chamar("guardar_rotinas", Json::object());
    EXPECT_EQ(r.tipo, plataforma::Resposta::Tipo::erro);
    EXPECT_NE(r.conteudo.find("`rotinas`"), std::string::npos) << r.conteudo;
    r = chamar("guardar_rotinas", Json{{"rotinas", nullptr}});
    EXPECT_EQ(r.tipo, plataforma::Resposta::Tipo::erro);
}
