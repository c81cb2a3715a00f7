// O arquivo das preferências estragado de cada jeito (link para /dev/zero, FIFO, esparso de 10 GiB,
// maior que o teto, um byte que não é UTF-8) na janela de verdade: o começo não espera por ele, as
// sessões da última vez voltam, a faixa de avisos diz qual arquivo e onde ficou a cópia, o
// programa não enche a memória e a pessoa muda uma preferência e ela é gravada. E o temporário
// que uma gravação interrompida deixou sai no começo seguinte. E as mudanças feitas em duas janelas,
// ou com a trava do arquivo presa por outro processo ou trocada por uma pasta, passam do reinício,
// mesmo quando a janela acaba antes de a trava soltar; e uma janela mostra e usa o que a outra mudou.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>

#include "apoio/pagina.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/trava_de_arquivo.hpp"

using namespace uvo;
using namespace uvo::teste;

namespace {

std::uint64_t kib_do_processo(int pid, const std::string& chave) {
    std::istringstream f(ler_tudo("/proc/" + std::to_string(pid) + "/status"));
    std::string linha;
    while (std::getline(f, linha))
        if (linha.starts_with(chave + ":")) return std::strtoull(linha.c_str() + chave.size() + 1, nullptr, 10);
    return 0;
}

const std::string kAvisos = "const f = document.getElementById('avisos'); const t = f && !f.hidden ? f.innerText : '';";

// Duas sessões da última vez, em pastas confiáveis (voltam sem perguntar), e o falso claude.
std::vector<fs::path> duas_sessoes_guardadas(const CasaTemporaria& casa) {
    std::vector<fs::path> pastas = {casa.raiz() / "projeto-a", casa.raiz() / "projeto-b"};
    Json sessoes = Json::array();
    for (const auto& p : pastas) {
        fs::create_directories(p);
        sessoes.push_back({{"conta", "principal"}, {"pasta", p.string()}, {"sessao", ""}});
    }
    gravar(casa.dados_uvo() / "retomar.json", escrever_bonito(Json{{"gravadaEmMs", 1}, {"sessoes", sessoes}}));
    gravar(casa.dados_uvo() / "confiaveis.json",
           escrever_bonito(Json{{"principal", Json::array({pastas[0].string(), pastas[1].string()})}}));
    gravar(casa.casa() / ".claude" / "falso-claude.json", R"({"pausa_ms":0})");
    return pastas;
}

OpcoesDaJanela opcoes(const CasaTemporaria& casa) {
    OpcoesDaJanela o;
    o.programa = programa;
    o.casa = &casa;
    o.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()}};
    return o;
}

// Um jeito de o arquivo estar estragado: como fazê-lo, o motivo que a janela diz e como conferir
// que a cópia é o que a pessoa tinha.
struct Forma {
    const char* nome;
    std::function<void(const fs::path&)> fazer;
    const char* motivo;
    std::function<bool(const fs::path&)> copia_igual;
};

const std::string kComByteRuim = "{\n  \"uvo.nomesContas\": \"{\\\"principal\\\":\\\"Caf\xFF\\\"}\"\n}";

// Um JSON só de textos, válido, com 5 MiB: passa do teto.
std::string grande_e_valido() {
    return "{\"uvo.arquivadas\": \"[" + std::string(5u << 20, '1') + "]\"}";
}

std::vector<Forma> formas() {
    return {
        {"link para /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "não é um arquivo comum (é um dispositivo)", [](const fs::path& c) { return fs::read_symlink(c) == "/dev/zero"; }},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "não é um arquivo comum (é uma FIFO)",
         [](const fs::path& c) { return fs::symlink_status(c).type() == fs::file_type::fifo; }},
        {"esparso de 10 GiB",
         [](const fs::path& p) {
             gravar(p, "");
             ASSERT_EQ(::truncate(p.c_str(), 10ll << 30), 0);
         },
         "tem mais de 4 MiB, o limite deste arquivo", [](const fs::path& c) { return fs::file_size(c) == (10ull << 30); }},
        {"válido e maior que o teto", [](const fs::path& p) { gravar(p, grande_e_valido()); },
         "tem mais de 4 MiB, o limite deste arquivo", [](const fs::path& c) { return ler_tudo(c) == grande_e_valido(); }},
        {"um byte que não é UTF-8", [](const fs::path& p) { gravar(p, kComByteRuim); }, "o texto não é UTF-8",
         [](const fs::path& c) { return ler_tudo(c) == kComByteRuim; }},
    };
}

class PreferenciasNaJanela : public ::testing::TestWithParam<std::size_t> {};

}  // namespace

TEST_P(PreferenciasNaJanela, ArquivoQueNaoSeLeNaoSeguraOComecoEAFaixaDizOnde) {
    const Forma forma = formas()[GetParam()];
    SCOPED_TRACE(forma.nome);
    CasaTemporaria casa;
    duas_sessoes_guardadas(casa);
    const fs::path arquivo = casa.dados_uvo() / "preferencias.json";
    const fs::path copia = casa.dados_uvo() / "preferencias.json.ilegivel";
    forma.fazer(arquivo);

    const auto aberta = std::chrono::steady_clock::now();
    std::unique_ptr<JanelaReal> j(abrir_janela_pronta(opcoes(casa)));
    ASSERT_TRUE(j->pronta()) << j->erro();
    const auto pronta = std::chrono::steady_clock::now();
    ASSERT_NE(j->registro().find(" tela pronta · "), std::string::npos) << j->registro();

    // A página responde logo.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(j->executar("return 1 + 1"), 2);
    const auto resposta = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(resposta, std::chrono::seconds(5));

    // As duas sessões da última vez voltam (as abas, logo; depois o claude de cada uma, pronto).
    // O tempo fica no que o teste escreve: numa máquina cheia ele cresce sem culpa da página, e o
    // defeito que isto pega é elas nunca voltarem.
    auto v = esperar_na_pagina(*j, "return tela.sessoes.length === 2;");
    EXPECT_EQ(v, true) << na_pagina(*j, "return tela.sessoes.map((s) => [s.cwd, s.estado]);").dump() << "\n" << j->registro();
    const auto de_volta = std::chrono::steady_clock::now() - pronta;
    const auto desde_o_lancamento = std::chrono::steady_clock::now() - aberta;
    v = esperar_na_pagina(*j, "return tela.sessoes.length === 2 && tela.sessoes.every((s) => s.estado === 'pronta');");
    EXPECT_EQ(v, true) << na_pagina(*j, "return tela.sessoes.map((s) => [s.cwd, s.estado, s.motivo]);").dump();

    // A faixa diz qual arquivo, por quê e onde está o que havia nele; a cópia é o que a pessoa tinha.
    v = esperar_na_pagina(*j, kAvisos + "return t.includes(" + texto_js(arquivo.string() + " não se lê (") + ") ? t : null;");
    ASSERT_TRUE(v.is_string()) << v.dump() << "\n" << j->registro();
    const std::string texto = v.get<std::string>();
    EXPECT_NE(texto.find(arquivo.string() + " não se lê (" + forma.motivo + "). O que havia nele está guardado em " +
                         copia.string() + "."),
              std::string::npos)
        << texto;
    EXPECT_TRUE(forma.copia_igual(copia));

    // O programa ficou pequeno.
    const auto pid = pid_do_programa(*j);
    ASSERT_TRUE(pid);
    const auto pico = kib_do_processo(*pid, "VmHWM");
    EXPECT_LT(pico, 400u * 1024) << "pico de memória do programa";
    using std::chrono::duration_cast, std::chrono::milliseconds;
    std::printf("%s: página respondeu em %lld ms, sessões de volta %lld ms depois da tela pronta (%lld ms depois de "
                "lançar a janela), pico do programa %llu MiB\n",
                forma.nome, static_cast<long long>(duration_cast<milliseconds>(resposta).count()),
                static_cast<long long>(duration_cast<milliseconds>(de_volta).count()),
                static_cast<long long>(duration_cast<milliseconds>(desde_o_lancamento).count()),
                static_cast<unsigned long long>(pico / 1024));

    // A pessoa fecha a lista de contas: a gravação responde, num arquivo novo, e a cópia fica.
    ASSERT_EQ(esperar_na_pagina(*j, "return document.getElementById('contas-alternar').getAttribute('aria-expanded') === 'true';"),
              true);
    ASSERT_EQ(clicar_contado(*j, "#contas-alternar"), "");
    Json lido;
    EXPECT_TRUE(esperar_que([&] {
        if (!fs::is_regular_file(fs::symlink_status(arquivo))) return false;
        auto r = ler_json(ler_tudo(arquivo));
        if (!r) return false;
        lido = *r;
        return lido.is_object() && lido.value("uvo.contasFechadas", "") == "1";
    })) << lido.dump() << "\n" << j->registro();
    EXPECT_TRUE(forma.copia_igual(copia));
    EXPECT_EQ(na_pagina(*j, "return document.getElementById('contas-lista').hidden;"), true);
    if (::testing::Test::HasFailure()) std::cerr << "registro do programa:\n" << j->registro();
}

std::string nome_da_forma(const ::testing::TestParamInfo<std::size_t>& i) {
    static const char* const nomes[] = {"DevZero", "Fifo", "Esparso", "MaiorQueOTeto", "ByteRuim"};
    return nomes[i.param];
}

INSTANTIATE_TEST_SUITE_P(Formas, PreferenciasNaJanela, ::testing::Range<std::size_t>(0, 5), nome_da_forma);

// O programa morreu no meio de uma gravação e deixou o temporário: o começo seguinte o apaga, e as
// preferências da pessoa (a lista de contas fechada) valem como estavam no arquivo.
TEST(PreferenciasNaJanelaTemporario, TemporarioQueSobrouSaiNoComecoSeguinte) {
    CasaTemporaria casa;
    const fs::path arquivo = casa.dados_uvo() / "preferencias.json";
    const fs::path tmp = casa.dados_uvo() / "preferencias.json.tmp";
    const std::string guardado = "{\n  \"uvo.contasFechadas\": \"1\"\n}\n";
    gravar(arquivo, guardado);
    gravar(tmp, "{\n  \"uvo.contasFechadas\": \"0\",\n  \"uvo.nomes");
    gravar(casa.casa() / ".claude" / "falso-claude.json", R"({"pausa_ms":0})");

    std::unique_ptr<JanelaReal> j(abrir_janela_pronta(opcoes(casa)));
    ASSERT_TRUE(j->pronta()) << j->erro();
    EXPECT_TRUE(esperar_que([&] { return !fs::exists(fs::symlink_status(tmp)); })) << j->registro();
    EXPECT_TRUE(esperar_no_registro(*j, "preferências: apagado " + tmp.string() + ", que sobrou de uma gravação interrompida"))
        << j->registro();
    auto v = esperar_na_pagina(*j, "return document.getElementById('contas-alternar').getAttribute('aria-expanded') === 'false';");
    EXPECT_EQ(v, true);
    EXPECT_EQ(ler_tudo(arquivo), guardado);
    // Nenhum aviso: o arquivo da pessoa estava bom.
    EXPECT_EQ(na_pagina(*j, kAvisos + "return t;"), "");
}

// Uma segunda janela do programa (a mesma casa; a primeira segura a trava de janela única): a
// pessoa fecha a lista de contas nela, com um clique de verdade. A mudança vai para o arquivo,
// sem desfazer o que a primeira janela gravou, e depois de fechar as duas e abrir de novo a lista
// continua fechada.
TEST(PreferenciasNaSegundaJanela, MudancaNaSegundaJanelaSobreviveAoReinicio) {
    CasaTemporaria casa;
    const fs::path arquivo = casa.dados_uvo() / "preferencias.json";
    gravar(arquivo, "{\n  \"uvo.nomesContas\": \"{\\\"principal\\\":\\\"Casa\\\"}\"\n}\n");
    gravar(casa.casa() / ".claude" / "falso-claude.json", R"({"pausa_ms":0})");
    const std::string aberta = "return document.getElementById('contas-alternar')?.getAttribute('aria-expanded') === 'true';";

    std::unique_ptr<JanelaReal> primeira(abrir_janela_pronta(opcoes(casa)));
    ASSERT_TRUE(primeira->pronta()) << primeira->erro();
    ASSERT_EQ(esperar_na_pagina(*primeira, aberta), true) << primeira->registro();

    std::unique_ptr<JanelaReal> segunda(new JanelaReal(opcoes(casa)));
    ASSERT_TRUE(segunda->pronta()) << segunda->erro();
    // É mesmo a segunda janela: ela não cuida das rotinas.
    EXPECT_TRUE(esperar_que([&] {
        return segunda->registro().find("agenda: outra janela do UVO cuida das rotinas") != std::string::npos;
    })) << segunda->registro();
    ASSERT_EQ(esperar_na_pagina(*segunda, aberta), true) << segunda->registro();
    ASSERT_EQ(clicar_contado(*segunda, "#contas-alternar"), "");
    EXPECT_EQ(esperar_na_pagina(*segunda, "return document.getElementById('contas-lista').hidden;"), true);

    Json lido;
    EXPECT_TRUE(esperar_que([&] {
        auto r = ler_json(ler_tudo(arquivo));
        if (!r) return false;
        lido = *r;
        return lido.is_object() && lido.value("uvo.contasFechadas", "") == "1";
    })) << lido.dump() << "\n" << segunda->registro();
    // O que já estava no arquivo ficou.
    EXPECT_EQ(lido.value("uvo.nomesContas", ""), "{\"principal\":\"Casa\"}") << lido.dump();
    // Nenhum aviso de gravação que falhou.
    EXPECT_EQ(na_pagina(*segunda, kAvisos + "return t;"), "");

    segunda->fechar();
    primeira->fechar();
    segunda.reset();
    primeira.reset();
    lido = ler_json(ler_tudo(arquivo)).value_or(Json());
    EXPECT_EQ(lido.value("uvo.contasFechadas", ""), "1") << lido.dump();

    std::unique_ptr<JanelaReal> de_novo(abrir_janela_pronta(opcoes(casa)));
    ASSERT_TRUE(de_novo->pronta()) << de_novo->erro();
    EXPECT_EQ(esperar_na_pagina(*de_novo,
                                "return document.getElementById('contas-alternar')?.getAttribute('aria-expanded') === 'false' && "
                                "document.getElementById('contas-lista').hidden;"),
              true)
        << de_novo->registro();
    if (::testing::Test::HasFailure()) std::cerr << "registro do programa:\n" << de_novo->registro();
}

namespace {

const std::string kFechada = "return document.getElementById('contas-alternar')?.getAttribute('aria-expanded') === 'false';";

// O arquivo das preferências como está agora (objeto vazio quando não se lê).
Json preferencias_gravadas(const fs::path& arquivo) {
    auto r = ler_json(ler_tudo(arquivo));
    return r && r->is_object() ? *r : Json::object();
}

// Os padrões das sessões novas gravados no arquivo.
Json padroes_gravados(const fs::path& arquivo) {
    const Json p = preferencias_gravadas(arquivo);
    auto v = ler_json(p.value("uvo.sessoesNovas", "{}"));
    return v && v->is_object() ? *v : Json::object();
}

// Escolhe uma opção de um select das Configurações como a pessoa: abre a página pelo botão da
// barra (se ainda não está aberta), clica no select e na opção.
void escolher_nas_configuracoes(JanelaReal& j, const std::string& select, const std::string& valor) {
    if (na_pagina(j, "return document.getElementById('config').hidden;") == true) {
        ASSERT_EQ(clicar_contado(j, "#abrir-config"), "");
        ASSERT_EQ(esperar_na_pagina(j, "return !document.getElementById('config').hidden && !!document.getElementById('" + select +
                                           "')?.options.length;"),
                  true);
    }
    ASSERT_EQ(clicar(j, "#" + select), "");
    ASSERT_EQ(clicar(j, "#" + select + " option[value='" + valor + "']"), "");
    ASSERT_EQ(esperar_na_pagina(j, "return document.getElementById('" + select + "').value === " + texto_js(valor) + ";"), true);
}

// Escolhe o Effort das sessões novas nas Configurações e espera o arquivo o ter.
void escolher_effort_ate_o_arquivo(JanelaReal& j, const fs::path& arquivo, const std::string& effort) {
    escolher_nas_configuracoes(j, "config-effort", effort);
    Json p;
    ASSERT_TRUE(esperar_que([&] { return (p = padroes_gravados(arquivo)).value("effort", "") == effort; }))
        << p.dump() << "\n" << j.registro();
}

// Reabre o programa e confere, pelas Configurações, os padrões das sessões novas.
void conferir_depois_de_reabrir(const CasaTemporaria& casa, const std::string& effort, const std::string& modo) {
    std::unique_ptr<JanelaReal> j(abrir_janela_pronta(opcoes(casa)));
    ASSERT_TRUE(j->pronta()) << j->erro();
    ASSERT_EQ(esperar_na_pagina(*j, kFechada), true) << j->registro();
    ASSERT_EQ(clicar_contado(*j, "#abrir-config"), "");
    const std::string mostrado = "const e = document.getElementById('config-effort'), m = document.getElementById('config-modo');"
                                 "return [e?.value, m?.value];";
    auto v = esperar_na_pagina(*j, "const e = document.getElementById('config-effort'), m = document.getElementById('config-modo');"
                                   "return !document.getElementById('config').hidden && e?.value === " + texto_js(effort) +
                                       " && m?.value === " + texto_js(modo) + ";");
    EXPECT_EQ(v, true) << na_pagina(*j, mostrado).dump() << "\n" << j->registro();
}

// O flock do sistema segurando a trava das preferências enquanto o cat dele lê a entrada.
struct FlockNaTrava {
    plataforma::Descritor entrada;
    std::optional<plataforma::Processo> flock;
    explicit FlockNaTrava(const fs::path& trava) {
        plataforma::Comando c;
        c.programa = "/usr/bin/flock";
        c.argumentos = {"-x", trava.string(), "/bin/cat"};
        c.entrada = plataforma::Fluxo::cano;
        auto p = plataforma::Processo::iniciar(c);
        if (!p) return;
        entrada = p->tomar_entrada();
        flock.emplace(std::move(*p));
        esperar_que([&] {
            auto q = plataforma::quem_trava(trava);
            return q && q->pid == flock->pid();
        });
    }
    int pid() const { return flock ? flock->pid() : -1; }
    // Fechar a entrada faz o cat sair, e o flock solta.
    bool soltar() {
        entrada = plataforma::Descritor();
        auto fim = flock->esperar();
        return fim && fim->sucesso();
    }
};

}  // namespace

// Duas janelas do programa na mesma casa. Na segunda, Effort "medium" nas Configurações; depois, na
// primeira (que ainda tem a cópia de antes), Modo "Plan". A mudança da primeira não desfaz a da
// segunda: as duas estão no arquivo e, fechado e aberto de novo o programa, nas Configurações.
TEST(PreferenciasEmDuasJanelas, MudancasNasDuasJanelasSobrevivemAoReinicio) {
    CasaTemporaria casa;
    const fs::path arquivo = casa.dados_uvo() / "preferencias.json";
    // A lista de contas fechada no arquivo: a janela que a mostra fechada já leu o arquivo.
    gravar(arquivo, "{\n  \"uvo.contasFechadas\": \"1\"\n}\n");
    gravar(casa.casa() / ".claude" / "falso-claude.json", R"({"pausa_ms":0})");

    std::unique_ptr<JanelaReal> primeira(abrir_janela_pronta(opcoes(casa)));
    ASSERT_TRUE(primeira->pronta()) << primeira->erro();
    ASSERT_EQ(esperar_na_pagina(*primeira, kFechada), true) << primeira->registro();
    std::unique_ptr<JanelaReal> segunda(new JanelaReal(opcoes(casa)));
    ASSERT_TRUE(segunda->pronta()) << segunda->erro();
    ASSERT_EQ(esperar_na_pagina(*segunda, kFechada), true) << segunda->registro();

    escolher_effort_ate_o_arquivo(*segunda, arquivo, "medium");
    Json p;

    escolher_nas_configuracoes(*primeira, "config-modo", "plan");
    ASSERT_TRUE(esperar_que([&] { return (p = padroes_gravados(arquivo)).value("modo", "") == "plan"; }))
        << p.dump() << "\n" << primeira->registro();
    EXPECT_EQ(p.value("effort", ""), "medium") << p.dump();
    EXPECT_EQ(preferencias_gravadas(arquivo).value("uvo.contasFechadas", ""), "1");
    // Nenhum aviso de gravação que falhou.
    EXPECT_EQ(na_pagina(*primeira, kAvisos + "return t;"), "");
    EXPECT_EQ(na_pagina(*segunda, kAvisos + "return t;"), "");

    segunda->fechar();
    primeira->fechar();
    segunda.reset();
    primeira.reset();
    p = padroes_gravados(arquivo);
    EXPECT_EQ(p.value("effort", ""), "medium") << p.dump();
    EXPECT_EQ(p.value("modo", ""), "plan") << p.dump();
    conferir_depois_de_reabrir(casa, "medium", "plan");
}

// A trava das preferências presa por outro processo (o flock do sistema, que não é do programa):
// o Modo escolhido fica na janela, a faixa diz quem segura a trava, e quando ela solta a mudança é
// gravada sozinha. Depois, com uma pasta no caminho da trava, o Effort escolhido é gravado do
// mesmo jeito (o registro diz que as janelas se excluem pela pasta). Reaberto o programa, os dois
// valem.
TEST(PreferenciasComATravaPresa, MudancaEsperaATravaEPassaDoReinicio) {
    CasaTemporaria casa;
    const fs::path arquivo = casa.dados_uvo() / "preferencias.json";
    const fs::path trava = casa.dados_uvo() / "preferencias.json.trava";
    gravar(arquivo, "{\n  \"uvo.contasFechadas\": \"1\"\n}\n");
    gravar(casa.casa() / ".claude" / "falso-claude.json", R"({"pausa_ms":0})");
    std::unique_ptr<JanelaReal> j(abrir_janela_pronta(opcoes(casa)));
    ASSERT_TRUE(j->pronta()) << j->erro();
    ASSERT_EQ(esperar_na_pagina(*j, kFechada), true) << j->registro();

    FlockNaTrava flock(trava);
    ASSERT_GT(flock.pid(), 0);

    escolher_nas_configuracoes(*j, "config-modo", "plan");
    const std::string dito = "a trava das preferências (" + trava.string() + ") está presa pelo processo " +
                             std::to_string(flock.pid()) + " (flock)";
    auto v = esperar_na_pagina(*j, kAvisos + "return t.includes(" + texto_js(dito) + ") ? t : null;");
    ASSERT_TRUE(v.is_string()) << na_pagina(*j, kAvisos + "return t;").dump() << "\n" << j->registro();
    EXPECT_EQ(v.get<std::string>().find("janela do UVO"), std::string::npos) << v.dump();
    EXPECT_EQ(padroes_gravados(arquivo).value("modo", ""), "");

    // A trava solta: a mudança vai sem a pessoa fazer nada, e a faixa sai.
    ASSERT_TRUE(flock.soltar());
    Json p;
    EXPECT_TRUE(esperar_que([&] { return (p = padroes_gravados(arquivo)).value("modo", "") == "plan"; })) << p.dump() << "\n"
                                                                                                          << j->registro();
    EXPECT_TRUE(esperar_no_registro(*j, "preferências: gravadas depois da falha")) << j->registro();
    EXPECT_EQ(esperar_na_pagina(*j, kAvisos + "return !t.includes('As preferências ainda não foram gravadas');"), true)
        << na_pagina(*j, kAvisos + "return t;").dump();

    // Uma pasta no caminho da trava.
    fs::remove(trava);
    fs::create_directories(trava / "dentro");
    escolher_nas_configuracoes(*j, "config-effort", "high");
    EXPECT_TRUE(esperar_que([&] { return (p = padroes_gravados(arquivo)).value("effort", "") == "high"; })) << p.dump() << "\n"
                                                                                                             << j->registro();
    EXPECT_EQ(p.value("modo", ""), "plan") << p.dump();
    EXPECT_TRUE(esperar_no_registro(*j, "preferências: a trava " + trava.string() + " não serve (é uma pasta); as janelas se "
                                        "excluem pela pasta " + casa.dados_uvo().string()))
        << j->registro();

    j->fechar();
    j.reset();
    conferir_depois_de_reabrir(casa, "high", "plan");
    EXPECT_TRUE(fs::is_directory(trava / "dentro"));
}

// Duas janelas do programa na mesma casa, as duas com as Configurações abertas. Na segunda, a
// pessoa escolhe Effort "max"; a primeira, sem ninguém tocar nela, passa a mostrar "max" na sua
// página, e a sessão que a pessoa abre depois na primeira (pelo seletor de sessão nova) abre com
// --effort max e o cabeçalho diz "Effort max".
TEST(PreferenciasEmDuasJanelas, OutraJanelaMudaOEffortEAPrimeiraMostraEUsaSemNadaFeito) {
    CasaTemporaria casa;
    const fs::path arquivo = casa.dados_uvo() / "preferencias.json";
    gravar(arquivo, "{\n  \"uvo.contasFechadas\": \"1\",\n  \"uvo.sessoesNovas\": \"{\\\"effort\\\":\\\"low\\\"}\"\n}\n");
    const fs::path projeto = projeto_do_falso_claude(casa, 0);
    const fs::path despejo = casa.raiz() / "despejo.jsonl";
    OpcoesDaJanela o = opcoes(casa);
    o.ambiente.emplace_back("FALSO_CLAUDE_DESPEJO", despejo.string());
    // A página das Configurações aberta mostra o effort dado.
    const auto mostra = [](const std::string& effort) {
        return "return !document.getElementById('config').hidden && document.getElementById('config-effort')?.value === " +
               texto_js(effort) + ";";
    };
    const std::string mostrado = "return document.getElementById('config-effort')?.value;";

    std::unique_ptr<JanelaReal> primeira(abrir_janela_pronta(o));
    ASSERT_TRUE(primeira->pronta()) << primeira->erro();
    ASSERT_EQ(esperar_na_pagina(*primeira, kFechada), true) << primeira->registro();
    ASSERT_EQ(clicar_contado(*primeira, "#abrir-config"), "");
    ASSERT_EQ(esperar_na_pagina(*primeira, mostra("low")), true) << primeira->registro();

    std::unique_ptr<JanelaReal> segunda(new JanelaReal(o));
    ASSERT_TRUE(segunda->pronta()) << segunda->erro();
    ASSERT_EQ(esperar_na_pagina(*segunda, kFechada), true) << segunda->registro();
    escolher_effort_ate_o_arquivo(*segunda, arquivo, "max");

    // A primeira mostra o valor novo sozinha.
    auto v = esperar_na_pagina(*primeira, mostra("max"));
    EXPECT_EQ(v, true) << na_pagina(*primeira, mostrado).dump() << "\n" << primeira->registro();
    EXPECT_EQ(na_pagina(*primeira, kAvisos + "return t;"), "");

    // A sessão nova da primeira abre com o effort novo.
    ASSERT_EQ(clicar_contado(*primeira, "#nova-sessao"), "");
    ASSERT_EQ(esperar_na_pagina(*primeira, "return !document.getElementById('qp').hidden;"), true);
    ASSERT_EQ(teclar(*primeira, "#qp-filtro", projeto.string() + kEnter), "");
    ASSERT_EQ(esperar_na_pagina(*primeira, "return document.getElementById('qp-passo').textContent === '2/2';"), true);
    ASSERT_EQ(teclar(*primeira, "#qp-filtro", kEnter), "");
    v = esperar_na_pagina(*primeira, "const s = tela.selecionada; return !!s && s.cwd === " + texto_js(projeto.string()) +
                                         " && s.estado === 'pronta' && document.getElementById('cab-effort').options[0]?.textContent;");
    EXPECT_EQ(v, "Effort max") << na_pagina(*primeira, "return tela.sessoes.map((s) => [s.cwd, s.estado, s.effort]);").dump();
    std::vector<Json> ds;
    ASSERT_TRUE(esperar_que([&] { return !(ds = despejos(despejo)).empty(); })) << primeira->registro();
    EXPECT_TRUE(tem_par(ds.back()["args"], "--effort", "max")) << ds.back()["args"].dump();
    if (::testing::Test::HasFailure()) std::cerr << "registro do programa:\n" << primeira->registro();
}

namespace {

struct JeitoDeAcabar {
    const char* nome;
    bool matar;           // SIGKILL no programa; senão a janela é fechada
    bool outra_gravou;    // outro processo grava o mesmo padrão depois, com a trava
};

class MudancaPresaQuandoAJanelaAcaba : public ::testing::TestWithParam<JeitoDeAcabar> {};

}  // namespace

// A trava das preferências presa por outro processo: a pessoa escolhe Modo "Plan" e Effort "high"
// nas Configurações, e a faixa diz que a mudança fica guardada. A janela acaba (fechada ou morta)
// antes de a trava soltar. No começo seguinte, depois de a trava soltar, a mudança está lá. Quando
// outro processo gravou no meio o Modo "auto" (mais novo que o "Plan" desta janela), ele fica, e o
// Effort desta entra junto: a regra é a da mescla de pendências (o mais novo fica; o que só a janela
// que acabou mudou entra).
TEST_P(MudancaPresaQuandoAJanelaAcaba, PassaParaOComecoSeguinte) {
    const JeitoDeAcabar jeito = GetParam();
    CasaTemporaria casa;
    const fs::path arquivo = casa.dados_uvo() / "preferencias.json";
    const fs::path trava = casa.dados_uvo() / "preferencias.json.trava";
    gravar(arquivo, "{\n  \"uvo.contasFechadas\": \"1\",\n  \"uvo.sessoesNovas\": \"{\\\"effort\\\":\\\"low\\\",\\\"modo\\\":\\\"\\\"}\"\n}\n");
    gravar(casa.casa() / ".claude" / "falso-claude.json", R"({"pausa_ms":0})");
    FlockNaTrava flock(trava);
    ASSERT_GT(flock.pid(), 0);
    {
        std::unique_ptr<JanelaReal> j(abrir_janela_pronta(opcoes(casa)));
        ASSERT_TRUE(j->pronta()) << j->erro();
        ASSERT_EQ(esperar_na_pagina(*j, kFechada), true) << j->registro();
        escolher_nas_configuracoes(*j, "config-modo", "plan");
        escolher_nas_configuracoes(*j, "config-effort", "high");
        const std::string dito = "está presa pelo processo " + std::to_string(flock.pid()) +
                                 " (flock); a mudança fica guardada e é gravada quando ela soltar";
        auto v = esperar_na_pagina(*j, kAvisos + "return t.includes(" + texto_js(dito) + ") ? t : null;");
        ASSERT_TRUE(v.is_string()) << na_pagina(*j, kAvisos + "return t;").dump() << "\n" << j->registro();
        // As duas escolhas chegaram ao lado nativo (a segunda vai depois de a primeira falhar): as
        // pendências deste processo, ao lado das preferências, têm as duas (no arquivo já trocado,
        // não no temporário da gravação).
        const std::regex pendencias("preferencias\\.json\\.pendente-[0-9]+-[0-9]+");
        EXPECT_TRUE(esperar_que([&] {
            for (const auto& e : fs::directory_iterator(casa.dados_uvo())) {
                if (!std::regex_match(e.path().filename().string(), pendencias)) continue;
                const std::string texto = ler_tudo(e.path());
                if (texto.find("high") != std::string::npos && texto.find("plan") != std::string::npos) return true;
            }
            return false;
        })) << j->registro();
        if (jeito.matar) {
            const auto pid = pid_do_programa(*j);
            ASSERT_TRUE(pid);
            ASSERT_EQ(::kill(*pid, SIGKILL), 0);
            EXPECT_TRUE(esperar_que([&] { return !vivo(*pid); }));
        }
        j->fechar();
    }
    EXPECT_EQ(padroes_gravados(arquivo).value("modo", ""), "") << "nada gravado enquanto a trava está presa";
    std::string effort = "high", modo = "plan";
    if (jeito.outra_gravou) {
        // Outro processo, com a trava, grava depois o Modo "auto" (e deixa o effort como estava).
        gravar(arquivo, "{\n  \"uvo.contasFechadas\": \"1\",\n  \"uvo.sessoesNovas\": \"{\\\"effort\\\":\\\"low\\\",\\\"modo\\\":\\\"auto\\\"}\"\n}\n");
        modo = "auto";
    }
    ASSERT_TRUE(flock.soltar());
    conferir_depois_de_reabrir(casa, effort, modo);
    const Json p = padroes_gravados(arquivo);
    EXPECT_EQ(p.value("effort", ""), effort) << p.dump();
    EXPECT_EQ(p.value("modo", ""), modo) << p.dump();
}

INSTANTIATE_TEST_SUITE_P(Jeitos, MudancaPresaQuandoAJanelaAcaba,
                         ::testing::Values(JeitoDeAcabar{"Fechada", false, false}, JeitoDeAcabar{"Morta", true, false},
                                           JeitoDeAcabar{"MortaEOutraGravouDepois", true, true}),
                         [](const auto& i) { return std::string(i.param.nome); });
