// Despachante dos comandos: nomes, tipos, leitura dos argumentos, resposta única, abortos e a
// troca do canal de saída.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "apoio/aba_de_teste.hpp"
#include "apoio/casa_temporaria.hpp"
#include "apoio/coletores.hpp"
#include "apoio/esperas.hpp"
#include "lib/aplicacao/argumentos.hpp"
#include "lib/aplicacao/despachante.hpp"

using namespace uvo;
using namespace uvo::aplicacao;
using plataforma::Chamada;
using plataforma::Resposta;

namespace {

// Guarda as respostas de uma chamada (deveria haver uma só).
struct Respostas {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Resposta> lista;

    Chamada::Finalizador finalizador() {
        return [this](Resposta r) {
            std::lock_guard lk(m);
            lista.push_back(std::move(r));
            cv.notify_all();
        };
    }
    Resposta esperar() {
        std::unique_lock lk(m);
        bool veio = cv.wait_for(lk, std::chrono::seconds(10), [&] { return !lista.empty(); });
        if (!veio) return Resposta::de_erro("<sem resposta>");
        return lista.front();
    }
    std::size_t quantas() {
        std::lock_guard lk(m);
        return lista.size();
    }
};

Resposta chamar(Aplicacao& app, const std::string& nome, Json args) {
    Respostas r;
    bool ok = despachar_comando(app, Chamada::com_json(nome, std::move(args), {}, r.finalizador()));
    EXPECT_TRUE(ok) << nome;
    return r.esperar();
}

Resposta chamar_bytes(Aplicacao& app, const std::string& nome, std::string bytes, Chamada::Cabecalhos cab = {}) {
    Respostas r;
    bool ok = despachar_comando(app, Chamada::com_bytes(nome, std::move(bytes), std::move(cab), r.finalizador()));
    EXPECT_TRUE(ok) << nome;
    return r.esperar();
}

std::string erro_de(const Resposta& r) {
    EXPECT_EQ(r.tipo, Resposta::Tipo::erro) << r.conteudo;
    return r.conteudo;
}

// Canal que guarda os quadros enviados.
struct CanalGravador : CanalDeBytes {
    std::mutex m;
    std::vector<std::string> quadros;
    std::expected<void, std::string> enviar(std::string bytes) override {
        std::lock_guard lk(m);
        quadros.push_back(std::move(bytes));
        return {};
    }
};

}  // namespace

TEST(Despachante, TabelaTemOs58ComandosComSeusTipos) {
    auto t = tabela_de_comandos();
    ASSERT_EQ(t.size(), 58u);
    std::set<std::string_view> nomes;
    std::map<Tipo, int> por_tipo;
    for (const auto& c : t) {
        nomes.insert(c.nome);
        ++por_tipo[c.tipo];
        EXPECT_EQ(achar_comando(c.nome), &c) << c.nome;
        EXPECT_NE(c.corpo, nullptr);
    }
    EXPECT_EQ(nomes.size(), 58u);
    EXPECT_EQ(por_tipo[Tipo::em_linha], 6);
    EXPECT_EQ(por_tipo[Tipo::sincrono], 9);
    EXPECT_EQ(por_tipo[Tipo::tarefa], 8);
    EXPECT_EQ(por_tipo[Tipo::piscina], 33);
    EXPECT_EQ(por_tipo[Tipo::em_ordem], 2);
    // Alguns tipos que a página sente (síncrono responde antes de voltar).
    EXPECT_EQ(achar_comando("config")->tipo, Tipo::em_linha);
    EXPECT_EQ(achar_comando("salvar_imagem")->tipo, Tipo::sincrono);
    EXPECT_EQ(achar_comando("abrir")->tipo, Tipo::tarefa);
    EXPECT_EQ(achar_comando("historico")->tipo, Tipo::piscina);
    // Os que falam com o D-Bus nunca rodam na thread da janela; o pedido de energia, na ordem.
    EXPECT_EQ(achar_comando("mostrar_na_pasta")->tipo, Tipo::piscina);
    EXPECT_EQ(achar_comando("manter_acordado")->tipo, Tipo::em_ordem);
    // A lista das sessões a reabrir, gravada a cada troca, fora da thread da janela e na ordem pedida.
    EXPECT_EQ(achar_comando("guardar_sessoes")->tipo, Tipo::em_ordem);
}

// A página só chama os nomes da lista dela (ui/src/nucleo/nativo.js): cada nome da tabela tem de estar lá,
// e nada além deles. A comparação é nome a nome, para a falha dizer qual nome divergiu.
TEST(Despachante, ListaDaPaginaTemOsMesmosNomesDaTabela) {
    std::ifstream arq(std::string(UVO_FONTES) + "/ui/src/nucleo/nativo.js");
    ASSERT_TRUE(arq) << "ui/src/nucleo/nativo.js";
    std::stringstream lido;
    lido << arq.rdbuf();
    const std::string fonte = lido.str();
    auto inicio = fonte.find("export const COMANDOS = new Set([");
    ASSERT_NE(inicio, std::string::npos);
    auto fim = fonte.find("]);", inicio);
    ASSERT_NE(fim, std::string::npos);
    const std::string bloco = fonte.substr(inicio, fim - inicio);

    std::multiset<std::string> da_pagina;
    const std::regex nome_entre_aspas("'([^']*)'");
    for (auto it = std::sregex_iterator(bloco.begin(), bloco.end(), nome_entre_aspas); it != std::sregex_iterator(); ++it)
        da_pagina.insert((*it)[1].str());
    std::set<std::string> da_tabela;
    for (const auto& c : tabela_de_comandos()) da_tabela.emplace(c.nome);

    for (const auto& nome : da_tabela) EXPECT_EQ(da_pagina.count(nome), 1u) << "na tabela, não na página: " << nome;
    for (const auto& nome : da_pagina) EXPECT_TRUE(da_tabela.contains(nome)) << "na página, não na tabela: " << nome;
    EXPECT_EQ(da_pagina.size(), da_tabela.size());
}

TEST(Despachante, NomesQueNaoSaoComandosNaoSaoRespondidos) {
    Aplicacao app;
    for (std::string nome : std::vector<std::string>{"Abrir", "abrir ", " abrir", "abri", "", "ABRIR", "config\n",
                             "conector_vastel_desligarx", std::string(300, 'a'), std::string("conf\0g", 6)}) {
        Respostas r;
        auto ch = Chamada::com_json(nome, Json::object(), {}, r.finalizador());
        EXPECT_FALSE(despachar_comando(app, ch)) << nome;
        EXPECT_EQ(r.quantas(), 0u) << nome;  // quem responde é a casca
        EXPECT_EQ(ch.use_count(), 1);         // o despachante não guardou a chamada
        EXPECT_EQ(achar_comando(nome), nullptr);
    }
}

TEST(Despachante, TodosOsComandosTemCorpo) {
    // Um corpo nulo derrubaria o programa na primeira chamada do comando.
    for (const auto& c : tabela_de_comandos()) EXPECT_NE(c.corpo, nullptr) << c.nome;
}

TEST(Despachante, ConfigRespondeORegistroEmJson) {
    Aplicacao app;
    Config c;
    c.estresse = 3;
    c.claude = "/usr/bin/claude";
    c.contas = {"principal", "b"};
    app.config = std::make_shared<const Config>(c);
    // Argumentos a mais, ou bytes, não atrapalham quem não lê chave nenhuma.
    auto r = chamar(app, "config", Json{{"x", 1}});
    ASSERT_EQ(r.tipo, Resposta::Tipo::json);
    EXPECT_EQ(r.conteudo, config_em_json(c));
    auto rb = chamar_bytes(app, "config", "abc");
    EXPECT_EQ(rb.conteudo, config_em_json(c));
}

TEST(Despachante, RegistrarEscreveALinhaOuDizOErroDeLeitura) {
    teste::CasaTemporaria casa;
    Aplicacao app;
    auto r = chamar(app, "registrar", Json{{"linha", "interface: olá"}});
    ASSERT_EQ(r.tipo, Resposta::Tipo::json) << r.conteudo;
    EXPECT_EQ(r.conteudo, "null");
    EXPECT_NE(teste::ler_tudo(casa.registro()).find(" interface: olá\n"), std::string::npos);

    EXPECT_EQ(erro_de(chamar(app, "registrar", Json::object())), "comando registrar: falta o argumento `linha`");
    EXPECT_EQ(erro_de(chamar(app, "registrar", Json{{"linha", nullptr}})),
              "comando registrar: argumento `linha` inválido: invalid type: null, expected a string");
    EXPECT_EQ(erro_de(chamar(app, "registrar", Json{{"linha", 5}})),
              "comando registrar: argumento `linha` inválido: invalid type: integer `5`, expected a string");
    EXPECT_EQ(erro_de(chamar_bytes(app, "registrar", "xyz")),
              "comando registrar: esperava um valor para `linha`, mas a chamada trouxe bytes");
    EXPECT_EQ(erro_de(chamar(app, "registrar", Json::array({1}))),
              "comando registrar: argumento `linha` inválido: os argumentos não são um objeto JSON");
}

TEST(Argumentos, InteirosEstritosETiposOpcionais) {
    struct Caso {
        Json valor;
        bool u32_ok;
        bool u16_ok;
        bool i32_ok;
    };
    const std::vector<Caso> casos = {
        {Json(0), true, true, true},
        {Json(65535), true, true, true},
        {Json(65536), true, false, true},
        {Json(4294967295u), true, false, false},
        {Json(4294967296ull), false, false, false},
        {Json(-1), false, false, true},
        {Json(-2147483648ll), false, false, true},
        {Json(-2147483649ll), false, false, false},
        {Json(1.0), false, false, false},
        {Json("1"), false, false, false},
        {Json(true), false, false, false},
        {Json(nullptr), false, false, false},
    };
    for (const auto& c : casos) {
        auto ch = Chamada::com_json("escrever", Json{{"id", c.valor}}, {}, nullptr);
        Argumentos a(*ch);
        EXPECT_EQ(a.u32("id").has_value(), c.u32_ok) << c.valor.dump();
        EXPECT_EQ(a.u16("id").has_value(), c.u16_ok) << c.valor.dump();
        EXPECT_EQ(a.i32("id").has_value(), c.i32_ok) << c.valor.dump();
        if (!c.u32_ok) {
            EXPECT_TRUE(a.u32("id").error().starts_with("comando escrever: argumento `id` inválido: "));
        }
    }
    // Opcional: ausente e null são iguais; outro tipo é erro.
    auto sem = Chamada::com_json("achar_arquivo", Json{{"texto", "a"}}, {}, nullptr);
    auto nulo = Chamada::com_json("achar_arquivo", Json{{"texto", "a"}, {"pasta", nullptr}}, {}, nullptr);
    auto numero = Chamada::com_json("achar_arquivo", Json{{"texto", "a"}, {"pasta", 3}}, {}, nullptr);
    EXPECT_EQ(Argumentos(*sem).texto_opcional("pasta").value(), std::nullopt);
    EXPECT_EQ(Argumentos(*nulo).texto_opcional("pasta").value(), std::nullopt);
    EXPECT_FALSE(Argumentos(*numero).texto_opcional("pasta").has_value());
    // JSON qualquer como opcional; obrigatório não aceita null.
    auto dec = Chamada::com_json("decidir", Json{{"decisao", Json::array({1, "a"})}}, {}, nullptr);
    EXPECT_EQ(Argumentos(*dec).json_opcional("decisao").value(), Json::array({1, "a"}));
    EXPECT_FALSE(Argumentos(*nulo).json("pasta").has_value());
    // Lista de textos: um item ruim estraga a lista inteira.
    auto lista = Chamada::com_json("uso_contas", Json{{"contas", Json::array({"a", 2})}}, {}, nullptr);
    EXPECT_FALSE(Argumentos(*lista).textos_opcional("contas").has_value());
}

TEST(Despachante, CadaChamadaEhRespondidaUmaVezSoMesmoEmParalelo) {
    teste::CasaTemporaria casa;
    Aplicacao app;
    constexpr int n = 200;
    std::vector<std::unique_ptr<Respostas>> rs;
    std::vector<std::weak_ptr<Chamada>> chamadas;
    for (int i = 0; i < n; ++i) {
        rs.push_back(std::make_unique<Respostas>());
        Json args = (i % 3 == 0) ? Json::object() : Json{{"linha", "linha " + std::to_string(i)}};
        auto ch = Chamada::com_json("registrar", args, {}, rs.back()->finalizador());
        chamadas.push_back(ch);
        ASSERT_TRUE(despachar_comando(app, std::move(ch)));
    }
    for (int i = 0; i < n; ++i) {
        auto r = rs[i]->esperar();
        EXPECT_EQ(r.tipo, i % 3 == 0 ? Resposta::Tipo::erro : Resposta::Tipo::json) << i;
    }
    // Quando ninguém mais segura uma chamada, ela não pode ser respondida de novo: aí se contam.
    EXPECT_TRUE(teste::esperar_ate([&] {
        for (auto& c : chamadas)
            if (!c.expired()) return false;
        return true;
    }));
    for (auto& r : rs) EXPECT_EQ(r->quantas(), 1u);
    // Uma segunda resposta é descartada.
    Respostas r;
    auto ch = Chamada::com_json("x", Json::object(), {}, r.finalizador());
    EXPECT_TRUE(ch->responder(Resposta::nulo()));
    EXPECT_FALSE(ch->responder(Resposta::de_erro("de novo")));
    EXPECT_EQ(r.quantas(), 1u);
}

TEST(Despachante, ChamadaLargadaSemRespostaRespondeErro) {
    Respostas r;
    {
        auto ch = Chamada::com_json("historico", Json::object(), {}, r.finalizador());
    }
    ASSERT_EQ(r.quantas(), 1u);
    EXPECT_EQ(r.lista[0].tipo, Resposta::Tipo::erro);
    EXPECT_EQ(r.lista[0].conteudo, "comando historico terminou sem resposta");
}

namespace {
Resultado corpo_que_aborta(Aplicacao&, const Chamada&) { throw std::runtime_error("disco sumiu"); }
// Os corpos lentos esperam o portão que o teste abre depois de despachar todos; quem esperou o
// portão fechado até o limite conta em `lentos_sem_portao`.
std::shared_future<void> portao_dos_lentos;
std::atomic<int> lentos_sem_portao{0};
Resultado corpo_que_espera_o_portao(Aplicacao&, const Chamada&) {
    if (portao_dos_lentos.wait_for(std::chrono::seconds(60)) != std::future_status::ready) ++lentos_sem_portao;
    return nulo();
}
}  // namespace

TEST(Despachante, TrabalhoAbortadoAindaResponde) {
    Aplicacao app;
    // Tabela de casos: tipo, resposta vazia do comando, o que a página recebe.
    struct Caso {
        Tipo tipo;
        std::string_view vazio;
        Resposta::Tipo esperado;
        std::string conteudo;
    };
    const std::vector<Caso> casos = {
        {Tipo::piscina, "", Resposta::Tipo::erro, "o trabalho do comando teste abortou: disco sumiu"},
        {Tipo::piscina, "[]", Resposta::Tipo::json, "[]"},
        {Tipo::piscina, "null", Resposta::Tipo::json, "null"},
        {Tipo::tarefa, "", Resposta::Tipo::erro, "o trabalho do comando teste abortou: disco sumiu"},
        {Tipo::sincrono, "", Resposta::Tipo::erro, "o trabalho do comando teste abortou: disco sumiu"},
    };
    for (const auto& c : casos) {
        Comando cmd{"teste", c.tipo, corpo_que_aborta, c.vazio};
        Respostas r;
        executar_comando(cmd, app, Chamada::com_json("teste", Json::object(), {}, r.finalizador()));
        auto resp = r.esperar();
        EXPECT_EQ(resp.tipo, c.esperado);
        EXPECT_EQ(resp.conteudo, c.conteudo);
    }
    // A tabela diz a resposta vazia de quem nunca responde erro.
    EXPECT_EQ(achar_comando("uso_contas")->se_abortar, "[]");
    EXPECT_EQ(achar_comando("titulo_da_conversa")->se_abortar, "null");
    EXPECT_EQ(achar_comando("conta_sair")->se_abortar, "");
}

TEST(Despachante, AssincronosNaoSeguramQuemChama) {
    Aplicacao app;
    static const Comando lento{"lento", Tipo::piscina, corpo_que_espera_o_portao};
    std::promise<void> abrir;
    portao_dos_lentos = abrir.get_future().share();
    lentos_sem_portao = 0;
    std::vector<std::unique_ptr<Respostas>> rs;
    for (int i = 0; i < 10; ++i) {
        rs.push_back(std::make_unique<Respostas>());
        executar_comando(lento, app, Chamada::com_json("lento", Json::object(), {}, rs.back()->finalizador()));
    }
    // Os dez voltaram com o portão fechado: nenhum corpo rodou na thread de quem chamou.
    for (auto& r : rs) EXPECT_EQ(r->quantas(), 0u);
    abrir.set_value();
    for (auto& r : rs) EXPECT_EQ(r->esperar().conteudo, "null");
    EXPECT_EQ(lentos_sem_portao.load(), 0);
    EXPECT_GE(app.bloqueio->threads(), 2u);
}

namespace {
// O número de cada chamada, na ordem em que os corpos rodaram, e as threads onde rodaram.
std::mutex trava_da_ordem;
std::vector<std::uint32_t> ordem_dos_corpos;
std::set<std::thread::id> threads_dos_corpos;
Resultado corpo_que_anota_a_ordem(Aplicacao&, const Chamada& c) {
    if (portao_dos_lentos.wait_for(std::chrono::seconds(60)) != std::future_status::ready) ++lentos_sem_portao;
    auto n = Argumentos(c).u32("n");
    if (!n) return std::unexpected(n.error());
    std::lock_guard lk(trava_da_ordem);
    ordem_dos_corpos.push_back(*n);
    threads_dos_corpos.insert(std::this_thread::get_id());
    return nulo();
}
}  // namespace

// Em ordem: quem chama volta já (o corpo não roda na thread dele), e os corpos rodam um por vez, na
// ordem das chamadas, como a página pediu (ligar e soltar o pedido de energia não se invertem).
TEST(Despachante, EmOrdemNaoSeguraQuemChamaENaoInverteAOrdem) {
    Aplicacao app;
    static const Comando anotador{"anotador", Tipo::em_ordem, corpo_que_anota_a_ordem};
    std::promise<void> abrir;
    portao_dos_lentos = abrir.get_future().share();
    lentos_sem_portao = 0;
    ordem_dos_corpos.clear();
    threads_dos_corpos.clear();
    std::vector<std::unique_ptr<Respostas>> rs;
    std::vector<std::uint32_t> pedida;
    for (std::uint32_t i = 0; i < 40; ++i) {
        rs.push_back(std::make_unique<Respostas>());
        pedida.push_back(i);
        executar_comando(anotador, app, Chamada::com_json("anotador", Json{{"n", i}}, {}, rs.back()->finalizador()));
    }
    for (auto& r : rs) EXPECT_EQ(r->quantas(), 0u);
    abrir.set_value();
    for (auto& r : rs) EXPECT_EQ(r->esperar().conteudo, "null");
    EXPECT_EQ(lentos_sem_portao.load(), 0);
    std::lock_guard lk(trava_da_ordem);
    EXPECT_EQ(ordem_dos_corpos, pedida);
    EXPECT_FALSE(threads_dos_corpos.contains(std::this_thread::get_id()));
}

TEST(Piscina, CresceAteOMaximoEEnfileiraORestoSemPerderTrabalho) {
    Piscina p("teste", 3, std::chrono::milliseconds(100));
    std::atomic<int> rodando{0}, maximo{0}, feitos{0};
    std::promise<void> soltar;
    auto solto = soltar.get_future().share();
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(p.enviar([&, solto] {
            int agora = ++rodando;
            int m = maximo.load();
            while (agora > m && !maximo.compare_exchange_weak(m, agora)) {
            }
            solto.wait();
            --rodando;
            ++feitos;
        }));
    }
    // Três rodando, presos até soltar: a piscina chegou ao máximo e não passa dele.
    EXPECT_TRUE(teste::esperar_ate([&] { return rodando.load() == 3; })) << rodando.load();
    EXPECT_EQ(p.threads(), 3u);
    soltar.set_value();
    EXPECT_TRUE(teste::esperar_ate([&] { return feitos.load() == 12; })) << feitos.load();
    EXPECT_EQ(maximo.load(), 3);
    // Ociosas vão embora.
    EXPECT_TRUE(teste::esperar_ate([&] { return p.threads() == 0; })) << p.threads();
}

TEST(Piscina, DestruirJuntaAsOciosasEEsperaOsTrabalhos) {
    // Ociosas ficariam uma hora: destruir a piscina as acorda e junta; os trabalhos soltos logo
    // antes acabam antes de o destrutor voltar.
    // As threads da piscina são contadas pelo nome: as de outros testes que ainda acabam não contam.
    const std::string nome = "piscina-fim";
    ASSERT_EQ(teste::threads_com_nome(nome), 0u);
    std::atomic<int> feitos{0};
    {
        Piscina p(nome, 4, std::chrono::hours(1));
        std::promise<void> soltar;
        auto solto = soltar.get_future().share();
        for (int i = 0; i < 8; ++i) {
            ASSERT_TRUE(p.enviar([&feitos, solto] {
                solto.wait();
                ++feitos;
            }));
        }
        EXPECT_TRUE(teste::esperar_ate([&] { return teste::threads_com_nome(nome) == 4; }));
        soltar.set_value();
    }
    EXPECT_EQ(feitos.load(), 8);
    EXPECT_EQ(teste::threads_com_nome(nome), 0u);
}

TEST(Aplicacao, DestruidaComSaidaPendenteParaEJuntaASaidaQuadros) {
    // Um leitor de aba segue enfileirando enquanto a aplicação é destruída: o destrutor para a
    // "saida-quadros" mesmo com saída pendente e só volta com ela juntada, isto é, com a cópia da
    // `Saida` que ela levava já solta.
    auto canal = std::make_shared<teste::CanalColetor>();
    std::shared_ptr<abas::Saida> saida;
    std::atomic<bool> parar_leitor{false};
    std::thread leitor;
    {
        Aplicacao app;
        saida = app.saida;
        saida->ligar(canal);
        ASSERT_TRUE(app.iniciar_saida_quadros());
        EXPECT_FALSE(app.iniciar_saida_quadros());  // uma vez só
        // O nome, a thread dá a si mesma ao começar.
        EXPECT_TRUE(teste::esperar_ate([] { return teste::threads_com_nome("saida-quadros") == 1; }));
        leitor = std::thread([saida, &parar_leitor] {
            while (!parar_leitor) {
                saida->enfileirar_saida(1, "x");
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        EXPECT_TRUE(canal->esperar_total(1, 10, teste::kEsperaFolgada));  // os quadros chegam
    }
    EXPECT_EQ(saida.use_count(), 2);  // a do teste e a do leitor
    parar_leitor = true;
    leitor.join();
    EXPECT_TRUE(teste::esperar_ate([] { return teste::threads_com_nome("saida-quadros") == 0; }));
}

TEST(Despachante, LigarSaidaTrocaOCanalEEncerraAsAbasDaPaginaAnterior) {
    teste::CasaTemporaria casa;
    Aplicacao app;
    std::map<std::string, std::shared_ptr<CanalGravador>> canais = {
        {"c1", std::make_shared<CanalGravador>()}, {"c2", std::make_shared<CanalGravador>()}};
    app.canal_de_saida = [&](std::string_view ref) -> std::expected<std::shared_ptr<CanalDeBytes>, std::string> {
        auto it = canais.find(std::string(ref));
        if (it == canais.end()) return std::unexpected("não é um canal: \"" + std::string(ref) + "\"");
        return it->second;
    };
    // Valor que não é canal: erro que cita o valor, nada muda.
    EXPECT_EQ(erro_de(chamar(app, "ligar_saida", Json{{"saida", "xx"}})),
              "comando ligar_saida: argumento `saida` inválido: não é um canal: \"xx\"");
    EXPECT_FALSE(app.saida->tem_canal());

    // Primeira ligação: nada encerrado, nada no registro.
    std::vector<std::shared_ptr<abas::Aba>> criadas;
    for (int i = 0; i < 2; ++i) criadas.push_back(teste::AbaDeTeste::inserir_em(*app.abas));
    EXPECT_EQ(chamar(app, "ligar_saida", Json{{"saida", "c1"}}).conteudo, "null");
    EXPECT_EQ(app.abas->quantas(), 2u);
    for (auto& a : criadas) EXPECT_FALSE(a->fluxo()->fechado());
    EXPECT_FALSE(std::filesystem::exists(casa.registro()));

    // Página recarregada: as abas de antes acabam, o fluxo delas fecha, o registro conta.
    EXPECT_EQ(chamar(app, "ligar_saida", Json{{"saida", "c2"}}).conteudo, "null");
    EXPECT_EQ(app.abas->quantas(), 0u);
    for (auto& a : criadas) EXPECT_TRUE(a->fluxo()->fechado());
    EXPECT_NE(teste::ler_tudo(casa.registro()).find(" a página recarregou: 2 processo(s) da página anterior encerrado(s)\n"),
              std::string::npos);
    // Os números continuam.
    EXPECT_EQ(app.abas->novo_id(), 3u);
    // De novo sem abas: registra 0.
    EXPECT_EQ(chamar(app, "ligar_saida", Json{{"saida", "c1"}}).conteudo, "null");
    EXPECT_NE(teste::ler_tudo(casa.registro()).find(" a página recarregou: 0 processo(s)"), std::string::npos);

    // Os quadros vão para o canal ligado por último.
    app.saida->enfileirar_saida(7, "oi");
    ASSERT_TRUE(app.saida->juntar_uma_vez());
    EXPECT_EQ(canais["c1"]->quadros.size(), 1u);
    EXPECT_TRUE(canais["c2"]->quadros.empty());
}
