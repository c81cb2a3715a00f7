// A conversa retomada pelo Histórico na janela de verdade (Xvfb + WebKitWebDriver), com um claude
// que demora a abrir: o falso, que só começa quando o teste o solta, e o Claude Code de verdade
// segurado por um hook SessionStart da conta. A conversa já está na tela com o claude ainda
// abrindo, e a caixa da mensagem diz isso; o que a pessoa escreve nesse meio tempo espera e vai
// quando ele abre; depois, a mesma conversa, cada vez uma vez só, com a resposta nova no fim. Um
// transcript de 5 MiB entra aos poucos, sem a página montar tudo de uma vez.
#include <gtest/gtest.h>

#include <fstream>

#include "apoio/agente_real.hpp"
#include "apoio/janela_real.hpp"
#include "apoio/pagina.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kSessao = "0c0ffee0-1234-4abc-8def-00000000a001";
constexpr int kVezes = 90;

// Um transcript como o Claude Code o escreve na pasta da conta: `vezes` vezes de pedido, resposta,
// uma ferramenta Bash e o resultado dela; com 90 vezes, uns 280 KB (mais que a primeira janela lida
// do fim: o começo vem depois, de trás). `marca` vai na frente de cada pedido e de cada resposta,
// para distinguir as conversas. Devolve o caminho.
fs::path gravar_transcript(const fs::path& claude, const fs::path& pasta, int vezes = kVezes,
                           const std::string& sessao = kSessao, const std::string& marca = "") {
    std::string projeto = pasta.string();
    for (auto& c : projeto)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    const fs::path p = claude / "projects" / projeto / (sessao + ".jsonl");
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    const std::string cwd = texto_js(pasta.string());
    const std::string enchimento(2600, 'z');
    std::string pai = "null";
    for (int n = 1; n <= vezes; ++n) {
        const std::string k = std::to_string(n);
        const std::string hora = "\"2025-03-01T10:" + std::string(n % 60 < 10 ? "0" : "") + std::to_string(n % 60) + ":00.000Z\"";
        f << R"({"parentUuid":)" << pai << R"(,"isSidechain":false,"userType":"external","cwd":)" << cwd << R"(,"sessionId":")" << sessao
          << R"(","version":"2.0.0","gitBranch":"main","type":"user","message":{"role":"user","content":")" << marca << "pedido " << k
          << R"("},"uuid":"u-)" << k << R"(","timestamp":)" << hora << "}\n";
        f << R"({"parentUuid":"u-)" << k << R"(","isSidechain":false,"cwd":)" << cwd << R"(,"sessionId":")" << sessao
          << R"(","type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")" << marca << "resposta " << k
          << R"("},{"type":"tool_use","id":"t-)" << k << R"(","name":"Bash","input":{"command":"ls )" << k
          << R"(","description":"lista )" << k << R"("}}]},"uuid":"a-)" << k << R"(","timestamp":)" << hora << "}\n";
        f << R"({"parentUuid":"a-)" << k << R"(","isSidechain":false,"cwd":)" << cwd << R"(,"sessionId":")" << sessao
          << R"(","type":"user","message":{"role":"user","content":[{"tool_use_id":"t-)" << k
          << R"(","type":"tool_result","content":")" << enchimento << R"(","is_error":false}]},"uuid":"r-)" << k
          << R"(","timestamp":)" << hora << "}\n";
        pai = "\"r-" + k + "\"";
    }
    return p;
}

// Os pedidos e as respostas na ordem em que estão na área da conversa (sem a hora da frente).
const std::string kTextos =
    "[...document.querySelectorAll('#conversa .msg-pedido-texto, #conversa [data-passo=\"texto\"]')]"
    ".map((e) => e.textContent.replace(/^\\d\\d:\\d\\d/, '').trim())";

// A janela com o falso claude segurado: ele só começa quando o arquivo `segurar` sai.
JanelaReal* janela_com_o_claude_segurado(const CasaTemporaria& casa, const fs::path& segurar) {
    gravar(segurar, "");
    OpcoesDaJanela opcoes;
    opcoes.programa = programa;
    opcoes.casa = &casa;
    opcoes.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()}, {"FALSO_CLAUDE_SEGURAR", segurar.string()}};
    return abrir_janela_pronta(opcoes);
}

// A casa com o projeto confiável, o transcript gerado e a janela com o falso claude segurado: ele
// só começa quando `soltar()` apaga o arquivo que o segura.
struct Retomada {
    CasaTemporaria casa;
    fs::path pasta = projeto_do_falso_claude(casa, 0);
    fs::path transcript;
    fs::path segurar = casa.raiz() / "claude-segurado";
    std::unique_ptr<JanelaReal> janela;

    explicit Retomada(int vezes = kVezes) : transcript(gravar_transcript(casa.casa() / ".claude", pasta, vezes)) {
        janela.reset(janela_com_o_claude_segurado(casa, segurar));
    }
    ~Retomada() {
        if (janela && ::testing::Test::HasFailure()) std::cerr << "registro do programa:\n" << janela->registro();
    }
    JanelaReal& j() { return *janela; }
    void soltar() { fs::remove(segurar); }
};

// Os textos da conversa à vista depois de subir até o começo dela (o de trás entra conforme chega perto).
Json textos_subindo_ate_o_comeco(JanelaReal& j) {
    return j.executar_assincrono(kApoio + R"(
      const cb = arguments[arguments.length - 1];
      (async () => {
        const area = document.getElementById('conversa');
        const quadro = () => new Promise((ok) => requestAnimationFrame(() => ok()));
        T.seguir.seguir_o_fim(false);
        for (let i = 0; i < 3000 && (area.scrollTop > 0 || area.querySelector('.turno-vazio')); i++) {
          area.scrollTop -= area.clientHeight;
          await quadro();
          await quadro();
        }
        cb()" + kTextos + R"();
      })();)");
}

// Uma conversa longa quieta: a leitura do fim e a de trás acabaram, e nada mais espera para ser montado.
const std::string kQuieta =
    "const c = tela.selecionada?.conversa;"
    "return !!c && c.fim !== null && !c.lendo && !!c.el.querySelector('.conversa-cortada') &&"
    " (!c.tras || (!c.tras.fila.length && !c.tras.correndo));";
// O que está montado: os números dos pedidos e das respostas, na ordem; os lugares vazios; o
// aviso do corte.
const std::string kMontado =
    "const nums = " + kTextos + ".map((t) => /^(pedido|resposta) (\\d+)$/.exec(t)).filter(Boolean).map((m) => [m[1], +m[2]]);"
    "return { nums, vazios: document.querySelectorAll('#conversa .turno-vazio').length,"
    " cortes: document.querySelectorAll('#conversa .conversa-cortada').length };";

// O montado quando a conversa assentou: quieta, e o observador dos lugares vazios já disse o que
// está perto da parte vista. Ele fala depois do quadro, e numa máquina cheia o quadro atrasa: vale
// o montado que não muda de um par de quadros para o outro. Null se não assentou.
Json montado_assentado(JanelaReal& j) {
    for (int vez = 0; vez < 100; ++vez) {
        if (esperar_na_pagina(j, kQuieta) != true) return nullptr;
        const Json antes = na_pagina(j, kMontado);
        if (j.executar_assincrono("const cb = arguments[arguments.length - 1];"
                                  "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => cb(true), 0)));") != Json(true))
            return nullptr;
        if (na_pagina(j, kQuieta) == true && na_pagina(j, kMontado) == antes) return antes;
    }
    return nullptr;
}

// O montado de uma conversa de `vezes` vezes que passa da janela lida: o fim e só o que está perto
// da parte vista.
void conferir_montado(const Json& m, int vezes) {
    const auto& nums = m["nums"];
    ASSERT_GT(nums.size(), 2u) << m.dump();
    // Os pedidos em ordem crescente, sem repetir; cada resposta logo depois do seu pedido (uma vez
    // montada só com o pedido, o resto num lugar vazio, também vale).
    for (std::size_t i = 1; i < nums.size(); ++i) {
        const int antes = nums[i - 1][1].get<int>(), agora = nums[i][1].get<int>();
        if (nums[i][0] == "pedido") ASSERT_GT(agora, antes) << "item " << i << " de " << m.dump();
        else ASSERT_EQ(nums[i - 1], Json::array({"pedido", agora})) << "item " << i << " de " << m.dump();
    }
    EXPECT_EQ(nums.back(), Json::array({"resposta", vezes}));
    // Montado só perto da parte vista: os 4 MB lidos têm umas 1.400 vezes (2.800 textos).
    EXPECT_LT(nums.size(), 400u);
    EXPECT_GT(m["vazios"].get<int>(), 0);
    EXPECT_EQ(m["cortes"], 1);
}

// As sessões da última vez, gravadas para o começo as reabrir: uma por item de `vezes`, cada uma
// com a sua conversa de tantas vezes na mesma pasta confiável (com mais de uma, os textos de cada
// uma levam a marca "A ", "B ", …), e a janela aberta com o falso claude segurado.
struct Reabertas {
    CasaTemporaria casa;
    fs::path pasta = projeto_do_falso_claude(casa, 0);
    fs::path segurar = casa.raiz() / "claude-segurado";
    std::vector<std::string> ids, marcas;
    std::vector<fs::path> transcripts;
    std::unique_ptr<JanelaReal> janela;

    // `mostrada`: a posição que a lista marca como a que estava à mostra (nenhuma quando fora dela);
    // `nomes`: o nome de cada aba na lista (nenhum quando vazio).
    explicit Reabertas(const std::vector<int>& vezes, std::size_t mostrada = SIZE_MAX, const std::vector<std::string>& nomes = {}) {
        Json sessoes = Json::array();
        for (std::size_t i = 0; i < vezes.size(); ++i) {
            ids.push_back("0c0ffee0-1234-4abc-8def-00000000b00" + std::to_string(i + 1));
            marcas.push_back(vezes.size() > 1 ? std::string(1, static_cast<char>('A' + i)) + " " : "");
            transcripts.push_back(gravar_transcript(casa.casa() / ".claude", pasta, vezes[i], ids[i], marcas[i]));
            sessoes.push_back({{"conta", "principal"}, {"pasta", pasta.string()}, {"sessao", ids[i]}, {"effort", nullptr},
                               {"modo", nullptr}, {"remoto", false}, {"modelo", nullptr}});
            if (i < nomes.size()) sessoes.back()["nome"] = nomes[i];
            if (i == mostrada) sessoes.back()["mostrada"] = true;
        }
        gravar(casa.dados_uvo() / "retomar.json", escrever_bonito(Json{{"gravadaEmMs", 1}, {"sessoes", sessoes}}));
        janela.reset(janela_com_o_claude_segurado(casa, segurar));
    }
    ~Reabertas() {
        if (janela && ::testing::Test::HasFailure()) std::cerr << "registro do programa:\n" << janela->registro();
    }
    JanelaReal& j() { return *janela; }
    void soltar() { fs::remove(segurar); }
};

// Os pedidos e as respostas de uma conversa inteira de `vezes` vezes com a marca dada.
Json textos_da_conversa(const std::string& marca, int vezes) {
    Json textos = Json::array();
    for (int n = 1; n <= vezes; ++n) {
        textos.push_back(marca + "pedido " + std::to_string(n));
        textos.push_back(marca + "resposta " + std::to_string(n));
    }
    return textos;
}

// Abre o Histórico e clica na única conversa dele, como a pessoa. Vazio quando deu certo.
std::string retomar_pelo_historico(JanelaReal& j) {
    if (auto erro = clicar_contado(j, "#abrir-historico"); !erro.empty()) return erro;
    if (esperar_na_pagina(j, "return document.querySelectorAll('#historico .conversa').length === 1;") != true)
        return "o Histórico não mostrou a conversa: " + na_pagina(j, "return document.getElementById('historico')?.innerText;").dump();
    return clicar_contado(j, "#historico .conversa");
}

// Clica, como a pessoa, no botão da lateral da sessão `i` (na ordem das abas) e espera a conversa
// dela à vista com o texto dado. Vazio quando deu certo.
std::string mostrar_pela_lateral(JanelaReal& j, int i, const std::string& texto) {
    const std::string s = "tela.sessoes[" + std::to_string(i) + "]";
    na_pagina(j, s + ".linha.dataset.teste = 'clicada'; return true;");
    if (auto erro = clicar_contado(j, "#sessoes button.sessao[data-teste='clicada']"); !erro.empty()) return erro;
    na_pagina(j, "delete " + s + ".linha.dataset.teste; return true;");
    auto v = esperar_na_pagina(j, "return tela.selecionada === " + s + " && document.getElementById('conversa')?.innerText.includes(" +
                                      texto_js(texto) + ");");
    if (v == true) return "";
    return "a conversa não apareceu: " + na_pagina(j, "return document.getElementById('conversa')?.innerText.slice(-300);").dump();
}

}  // namespace

// Um clique na conversa do Histórico: antes de o claude abrir, a conversa (o fim dela) está na
// tela e a caixa diz que ele ainda abre; a mensagem escrita nesse meio tempo espera. Quando ele
// abre, a conversa continua a mesma, nada duas vezes, o começo inteiro entra, e a mensagem vai com
// a resposta no fim.
TEST(RetomadaNaJanela, AConversaApareceAntesDeOClaudeAbrirENadaSeRepeteDepois) {
    Retomada r;
    JanelaReal& j = r.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    ASSERT_GT(fs::file_size(r.transcript), 262144u);
    ASSERT_EQ(retomar_pelo_historico(j), "");

    // O claude continua segurado: a conversa vem do transcript da linha.
    const std::string ultima = "resposta " + std::to_string(kVezes);
    auto v = esperar_na_pagina(j, "return document.getElementById('conversa').innerText.includes(" + texto_js(ultima) + ");");
    ASSERT_EQ(v, true) << na_pagina(j, "return document.getElementById('conversa').innerText.slice(0, 400);").dump();
    ASSERT_TRUE(fs::exists(r.segurar));
    v = na_pagina(j, "const s = tela.selecionada; return [s.estado, !!(s.canal && s.canal.pronto), s.transcript,"
                     " document.getElementById('capa-status').textContent];");
    EXPECT_EQ(v, Json::array({"abrindo", false, "", "Abrindo a sessão… pode escrever"}));
    EXPECT_EQ(na_pagina(j, "return " + kTextos + ".includes('pedido " + std::to_string(kVezes) + "');"), true);

    // Escrita com o claude ainda abrindo: espera, e a caixa diz por quê.
    ASSERT_EQ(teclar(j, "#capa-campo", std::string("e agora?") + kEnter), "");
    v = esperar_na_pagina(j, "return document.getElementById('capa-status').textContent === "
                             "'Enviando assim que a sessão terminar de abrir…';");
    EXPECT_EQ(v, true) << na_pagina(j, "return document.getElementById('capa-status').textContent;").dump();

    // O claude abre: a mensagem vai, e a resposta entra no fim da mesma conversa.
    r.soltar();
    v = esperar_na_pagina(j, "return document.getElementById('conversa').innerText.includes('Resposta do falso-claude: e agora?');");
    ASSERT_EQ(v, true) << na_pagina(j, "const s = tela.selecionada; return [s.estado, s.transcript, " + kTextos + ".slice(-4)];").dump();
    EXPECT_EQ(na_pagina(j, "return tela.selecionada.transcript;"), r.transcript.string());

    // Subindo até o começo (o de trás entra conforme chega perto), cada vez está lá uma vez só.
    v = textos_subindo_ate_o_comeco(j);
    Json esperado = Json::array();
    for (int n = 1; n <= kVezes; ++n) {
        esperado.push_back("pedido " + std::to_string(n));
        esperado.push_back("resposta " + std::to_string(n));
    }
    esperado.push_back("e agora?");
    esperado.push_back("Resposta do falso-claude: e agora?");
    EXPECT_EQ(v, esperado);
}


// Um transcript de 5 MiB pelo Histórico, o claude segurado: o fim aparece e o que vem antes (os
// últimos 4 MB, com o aviso do corte) entra como lugares que só são montados perto da parte vista,
// então a página nunca monta a conversa inteira de uma vez; quando o claude abre, o que está
// montado continua igual, cada vez uma vez só e em ordem. A maior parada da página (um
// setTimeout(0) que anota a maior distância entre duas voltas, do clique até tudo quieto) fica
// anotada no resultado do teste: numa máquina cheia ela mede a máquina, não a página.
TEST(RetomadaNaJanela, UmaConversaDe5MiBEntraAosPoucosEContinuaAMesmaQuandoOClaudeAbre) {
    constexpr int kMuitas = 1800;
    Retomada r(kMuitas);
    JanelaReal& j = r.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    ASSERT_GT(fs::file_size(r.transcript), 5u << 20);
    ASSERT_EQ(clicar_contado(j, "#abrir-historico"), "");
    ASSERT_EQ(esperar_na_pagina(j, "return document.querySelectorAll('#historico .conversa').length === 1;"), true);
    na_pagina(j, R"(
      const r = globalThis.__relogio = { maior: 0, ultima: 0, ligado: false };
      document.addEventListener('mousedown', () => {
        if (r.ligado) return;
        r.ligado = true;
        r.ultima = performance.now();
        const volta = () => {
          const agora = performance.now();
          r.maior = Math.max(r.maior, agora - r.ultima);
          r.ultima = agora;
          if (r.ligado) setTimeout(volta, 0);
        };
        setTimeout(volta, 0);
      }, true);
      return true;)");
    ASSERT_EQ(clicar_contado(j, "#historico .conversa"), "");
    const Json antes = montado_assentado(j);
    ASSERT_FALSE(antes.is_null());
    ASSERT_TRUE(fs::exists(r.segurar));
    EXPECT_EQ(na_pagina(j, "return [tela.selecionada.estado, document.getElementById('capa-status').textContent];"),
              Json::array({"abrindo", "Abrindo a sessão… pode escrever"}));
    conferir_montado(antes, kMuitas);

    r.soltar();
    auto v = esperar_na_pagina(j, "const s = tela.selecionada; return s.estado === 'pronta' && s.canal.pronto && !!s.transcript;");
    ASSERT_EQ(v, true) << na_pagina(j, "const s = tela.selecionada; return [s.estado, s.transcript];").dump();
    // A releitura de quando ele abre (o SessionStart, o initialize) já passou.
    ASSERT_TRUE(esperar_no_registro(j, "no stream-json"));
    const Json depois = montado_assentado(j);
    ASSERT_FALSE(depois.is_null());
    conferir_montado(depois, kMuitas);
    EXPECT_EQ(depois, antes);
    RecordProperty("maior_parada_ms", std::to_string(na_pagina(j, "__relogio.ligado = false; return Math.round(__relogio.maior);").get<int>()));
}


// As sessões da última vez no começo do programa, com o claude de cada uma ainda segurado: as três
// abas aparecem na ordem da lista (a seguinte não espera o claude da anterior), a mostrada já tem a
// sua conversa e a caixa diz que o claude ainda abre. Um clique na primeira aba da lateral mostra a
// conversa dela, também antes do claude. Soltos, cada um continua a conversa que tinha: o mesmo
// transcript, cada vez uma vez só.
TEST(RetomadaNaJanela, AsSessoesDaUltimaVezMostramAConversaAntesDeOClaudeAbrir) {
    constexpr int kCurtas = 20;
    Reabertas r({kCurtas, kCurtas, kCurtas});
    JanelaReal& j = r.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    const std::string ids = Json(r.ids).dump();
    const std::string marcas = Json(r.marcas).dump();
    // A mostrada já tem o fim da sua conversa, com o claude de todas ainda abrindo.
    const std::string mostrada_com_a_conversa =
        "const ids = " + ids + ", marcas = " + marcas + "; const s = tela.selecionada;"
        "if (tela.sessoes.length !== 3 || !s || !tela.sessoes.every((x) => x.id > 0)) return false;"
        "const m = marcas[ids.indexOf(s.sessao)];"
        "return m !== undefined && document.getElementById('conversa')?.innerText.includes(m + 'resposta " +
        std::to_string(kCurtas) + "');";
    auto v = esperar_na_pagina(j, mostrada_com_a_conversa);
    ASSERT_EQ(v, true) << na_pagina(j, "return [tela.sessoes.map((s) => [s.sessao, s.estado, s.id]),"
                                       " document.getElementById('conversa')?.innerText.slice(-300)];").dump();
    ASSERT_TRUE(fs::exists(r.segurar));
    v = na_pagina(j, "return tela.sessoes.map((s) => [s.sessao, s.estado, !!(s.canal && s.canal.pronto), s.transcript]);");
    Json esperado = Json::array();
    for (const auto& id : r.ids) esperado.push_back(Json::array({id, "abrindo", false, ""}));
    EXPECT_EQ(v, esperado);
    EXPECT_EQ(na_pagina(j, "return document.getElementById('capa-status').textContent;"), "Abrindo a sessão… pode escrever");
    const std::string marca_mostrada =
        na_pagina(j, "const ids = " + ids + ", marcas = " + marcas + "; return marcas[ids.indexOf(tela.selecionada.sessao)];");
    EXPECT_EQ(textos_subindo_ate_o_comeco(j), textos_da_conversa(marca_mostrada, kCurtas));

    // A primeira aba, pela lateral, como a pessoa.
    ASSERT_EQ(mostrar_pela_lateral(j, 0, "A resposta " + std::to_string(kCurtas)), "");
    ASSERT_TRUE(fs::exists(r.segurar));
    EXPECT_EQ(na_pagina(j, "return [tela.selecionada.estado, document.getElementById('capa-status').textContent];"),
              Json::array({"abrindo", "Abrindo a sessão… pode escrever"}));
    EXPECT_EQ(textos_subindo_ate_o_comeco(j), textos_da_conversa("A ", kCurtas));

    // Soltos: cada um continua no transcript que tinha, e a conversa à vista não repete nada.
    r.soltar();
    v = esperar_na_pagina(j, "return tela.sessoes.every((s) => s.estado === 'pronta' && s.canal.pronto && !!s.transcript);");
    ASSERT_EQ(v, true) << na_pagina(j, "return tela.sessoes.map((s) => [s.estado, s.transcript]);").dump();
    Json caminhos = Json::array();
    for (const auto& t : r.transcripts) caminhos.push_back(t.string());
    EXPECT_EQ(na_pagina(j, "return tela.sessoes.map((s) => s.transcript);"), caminhos);
    ASSERT_TRUE(esperar_no_registro(j, "no stream-json"));
    v = esperar_na_pagina(j, "const c = tela.selecionada.conversa; return !!c && !c.lendo;");
    ASSERT_EQ(v, true);
    EXPECT_EQ(textos_subindo_ate_o_comeco(j), textos_da_conversa(r.marcas[0], kCurtas));
}

// Uma sessão da última vez com um transcript de 5 MiB, o claude segurado: no começo, o fim aparece
// e o que vem antes entra como lugares montados só perto da parte vista, como pela retomada do
// Histórico; quando o claude abre, o que está montado continua igual.
TEST(RetomadaNaJanela, UmaSessaoDaUltimaVezDe5MiBEntraAosPoucosAntesDeOClaudeAbrir) {
    constexpr int kMuitas = 1800;
    Reabertas r({kMuitas});
    JanelaReal& j = r.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    ASSERT_GT(fs::file_size(r.transcripts[0]), 5u << 20);
    const Json antes = montado_assentado(j);
    ASSERT_FALSE(antes.is_null()) << na_pagina(j, "return tela.sessoes.map((s) => [s.sessao, s.estado, s.transcriptRetomado]);").dump();
    ASSERT_TRUE(fs::exists(r.segurar));
    EXPECT_EQ(na_pagina(j, "return [tela.sessoes.length, tela.selecionada.estado, tela.selecionada.transcript,"
                           " document.getElementById('capa-status').textContent];"),
              Json::array({1, "abrindo", "", "Abrindo a sessão… pode escrever"}));
    conferir_montado(antes, kMuitas);

    r.soltar();
    auto v = esperar_na_pagina(j, "const s = tela.selecionada; return s.estado === 'pronta' && s.canal.pronto && !!s.transcript;");
    ASSERT_EQ(v, true) << na_pagina(j, "const s = tela.selecionada; return [s.estado, s.transcript];").dump();
    EXPECT_EQ(na_pagina(j, "return tela.selecionada.transcript;"), r.transcripts[0].string());
    ASSERT_TRUE(esperar_no_registro(j, "no stream-json"));
    const Json depois = montado_assentado(j);
    ASSERT_FALSE(depois.is_null());
    conferir_montado(depois, kMuitas);
    EXPECT_EQ(depois, antes);
}

// Os ids das sessões na ordem dos botões da lateral.
const std::string kOrdemDaLateral =
    "return [...document.querySelectorAll('#sessoes button.sessao')].map((b) => tela.sessoes.find((s) => s.linha === b)?.sessao ?? null);";

// As sessões cuja conversa passou pela vista (a área à vista, ou a guardada com a largura presa de
// quando saiu dela) e as que tiveram o transcript lido.
const std::string kPassaramPelaVista =
    "const area = (x) => x.conversa?.rolo;"
    "return { vistas: tela.sessoes.filter((x) => area(x) && (area(x).id === 'conversa' || area(x).style.width !== '')).map((x) => x.sessao),"
    " lidas: tela.sessoes.filter((x) => Number.isInteger(x.conversa?.fim)).map((x) => x.sessao) };";

// A lista gravada de novo depois do começo: as sessões na mesma ordem, com os nomes, e a marca só
// na que está à mostra.
bool lista_gravada_marca(const fs::path& arquivo, const std::vector<std::string>& ids, const std::vector<std::string>& nomes,
                         std::size_t mostrada) {
    auto v = ler_json(ler_tudo(arquivo));
    if (!v || !v->contains("sessoes") || (*v)["sessoes"].size() != ids.size()) return false;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const Json& e = (*v)["sessoes"][i];
        if (e.value("sessao", "") != ids[i] || e.value("nome", "") != nomes[i] || e.value("mostrada", false) != (i == mostrada)) return false;
    }
    return true;
}

// As sessões da última vez, duas delas com transcripts longos (uns 3.000 itens cada), e a lista
// marcando a terceira como a que estava à mostra: o começo do programa mostra só ela, com a sua
// conversa, e as outras abrem por trás, sem passar pela vista e sem o transcript delas ser lido;
// a lateral tem a ordem e os nomes da lista. Só depois de tudo aberto a lista é gravada de novo, e
// marca a mesma. Um clique numa das longas mostra a conversa dela na hora, e a marca passa a ela.
TEST(RetomadaNaJanela, NoComecoSoASessaoQueEstavaAMostraApareceEAsOutrasAbremPorTras) {
    constexpr int kCurtas = 20, kLongas = 1000;
    const std::vector<std::string> nomes = {"loja", "loja · 2", "loja · 3", "loja · 4"};
    constexpr std::size_t kMostrada = 2;
    Reabertas r({kCurtas, kLongas, kCurtas, kLongas}, kMostrada, nomes);
    JanelaReal& j = r.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    ASSERT_GT(fs::file_size(r.transcripts[1]), 2u << 20);
    const fs::path arquivo = r.casa.dados_uvo() / "retomar.json";
    const std::string gravada_antes = ler_tudo(arquivo);

    // O começo acabou: as quatro abertas (o claude de cada uma ainda segurado) e a gravação ligada.
    auto v = esperar_na_pagina(j, "return tela.sessoes.length === 4 && tela.sessoes.every((s) => s.id > 0) &&"
                                  " T.abertura.reabrir.habilitado && !!tela.selecionada?.conversa?.fim;");
    ASSERT_EQ(v, true) << na_pagina(j, "return [tela.sessoes.map((s) => [s.sessao, s.estado, s.id]), T.abertura.reabrir.habilitado];").dump();
    ASSERT_TRUE(fs::exists(r.segurar));
    EXPECT_EQ(na_pagina(j, "return tela.selecionada.sessao;"), r.ids[kMostrada]);
    EXPECT_EQ(na_pagina(j, "return document.getElementById('conversa').innerText.includes('C resposta " + std::to_string(kCurtas) + "');"), true);
    const Json so_a_mostrada = Json::array({r.ids[kMostrada]});
    EXPECT_EQ(na_pagina(j, kPassaramPelaVista), (Json{{"vistas", so_a_mostrada}, {"lidas", so_a_mostrada}}));
    // As abas na ordem da lista; na lateral, o grupo "Abrindo" põe a mais recente em cima.
    const Json na_lateral = std::vector<std::string>(r.ids.rbegin(), r.ids.rend());
    EXPECT_EQ(na_pagina(j, "return tela.sessoes.map((s) => s.sessao);"), Json(r.ids));
    EXPECT_EQ(na_pagina(j, kOrdemDaLateral), na_lateral);
    EXPECT_EQ(na_pagina(j, "return tela.sessoes.map((s) => s.nome);"), Json(nomes));
    EXPECT_EQ(textos_subindo_ate_o_comeco(j), textos_da_conversa("C ", kCurtas));

    // Gravada de novo só depois de tudo aberto, com a mesma marca.
    ASSERT_TRUE(esperar_que([&] { return lista_gravada_marca(arquivo, r.ids, nomes, kMostrada); })) << ler_tudo(arquivo);
    EXPECT_NE(ler_tudo(arquivo), gravada_antes);

    // A quarta, longa, pela lateral: a conversa dela aparece com o claude ainda segurado.
    ASSERT_EQ(mostrar_pela_lateral(j, 3, "D resposta " + std::to_string(kLongas)), "");
    ASSERT_TRUE(fs::exists(r.segurar));
    EXPECT_EQ(na_pagina(j, kOrdemDaLateral), na_lateral);
    ASSERT_TRUE(esperar_que([&] { return lista_gravada_marca(arquivo, r.ids, nomes, 3); })) << ler_tudo(arquivo);
}

// Com o Claude Code de verdade (contra a API roteirizada): uma conversa feita na janela, a sessão
// fechada, e a conversa retomada pelo Histórico. Um hook SessionStart da conta segura o claude
// (ele só responde o initialize quando o hook acaba, e o hook do programa chega antes): a conversa
// está na tela e a caixa diz que ele ainda abre, também depois de o SessionStart dizer o
// transcript; a mensagem escrita nesse meio tempo espera. Solto, ela vai, e a conversa tem cada
// pedido e cada resposta uma vez só.
TEST(RetomadaNaJanela, ComOClaudeCodeDeVerdadeSeguradoPorUmHook) {
    AgenteNaCasa agente;
    ASSERT_EQ(agente.erro(), "");
    auto& [claude, casa, pedidos, api] = agente;
    const fs::path projeto = preparar_casa_do_agente(casa, api.porta());
    const fs::path segurar = casa.raiz() / "claude-segurado";
    Json configuracao = configuracao_da_api(api.porta());
    const Json hook = {{"type", "command"}, {"command", "while [ -e '" + segurar.string() + "' ]; do sleep 0.05; done"}};
    configuracao["hooks"] = {{"SessionStart", Json::array({Json{{"hooks", Json::array({hook})}}})}};
    gravar(casa.casa() / ".claude" / "settings.json", escrever_bonito(configuracao));
    OpcoesDaJanela op;
    op.programa = programa;
    op.casa = &casa;
    op.ambiente = {{"UVO_P3_CLAUDE", claude->string()}};
    JanelaReal j(op);
    ASSERT_TRUE(j.pronta()) << j.erro();
    struct Registro {
        JanelaReal& j;
        ~Registro() {
            if (::testing::Test::HasFailure()) std::cerr << "registro do programa:\n" << j.registro();
        }
    } registro{j};
    ASSERT_TRUE(esperar_que([&] { return j.registro().find(" tela pronta · ") != std::string::npos; }));

    // A conversa de antes, numa sessão que depois fecha.
    const std::uint32_t id = abrir(j, "'claude', 'principal', " + texto_js(projeto.string()));
    ASSERT_NE(id, 0u);
    const std::string s = "porId(" + std::to_string(id) + ")";
    ASSERT_EQ(esperar_na_pagina(j, "return " + s + ".estado === 'pronta' && " + s + ".canal.pronto;", 120s), true);
    ASSERT_EQ(teclar(j, "#capa-campo", std::string("diga olá do teste") + kEnter), "");
    auto v = esperar_na_pagina(j, "return document.getElementById('conversa').innerText.includes('Resposta do modelo: olá do teste') && " +
                                      s + ".estado === 'pronta';", 120s);
    ASSERT_EQ(v, true);
    na_pagina(j, "T.abertura.fechar_sessao(" + s + "); return true;");
    ASSERT_EQ(esperar_na_pagina(j, "return tela.sessoes.length === 0;"), true);

    gravar(segurar, "");
    ASSERT_EQ(retomar_pelo_historico(j), "");
    v = esperar_na_pagina(j, "return document.getElementById('conversa').innerText.includes('Resposta do modelo: olá do teste');");
    ASSERT_EQ(v, true);
    // O SessionStart do programa chegou (o transcript é sabido), o initialize ainda não foi respondido.
    v = esperar_na_pagina(j, "const s = tela.selecionada; return !!s.transcript;", 120s);
    ASSERT_EQ(v, true);
    ASSERT_TRUE(fs::exists(segurar));
    v = na_pagina(j, "const s = tela.selecionada; return [s.canal.pronto, document.getElementById('capa-status').textContent];");
    EXPECT_EQ(v, Json::array({false, "Abrindo a sessão… pode escrever"}));
    ASSERT_EQ(teclar(j, "#capa-campo", std::string("diga de novo") + kEnter), "");
    v = esperar_na_pagina(j, "return document.getElementById('capa-status').textContent === "
                             "'Enviando assim que a sessão terminar de abrir…';");
    EXPECT_EQ(v, true) << na_pagina(j, "return document.getElementById('capa-status').textContent;").dump();

    fs::remove(segurar);
    v = esperar_na_pagina(j, "return document.getElementById('conversa').innerText.includes('Resposta do modelo: de novo') && "
                             "tela.selecionada.estado === 'pronta';", 120s);
    ASSERT_EQ(v, true) << na_pagina(j, "return document.getElementById('conversa').innerText;").dump();
    EXPECT_EQ(na_pagina(j, "return " + kTextos + ";"),
              Json::array({"diga olá do teste", "Resposta do modelo: olá do teste", "diga de novo", "Resposta do modelo: de novo"}));
}
