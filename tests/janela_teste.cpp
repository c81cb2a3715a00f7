// O programa de verdade: a janela numa tela virtual, a ponte da página (comandos, eventos, canal
// de bytes), a guarda de navegação, o registro do início e da saída, a trava de instância.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "apoio/esperas.hpp"
#include "apoio/fila_do_processador.hpp"
#include "apoio/janela_real.hpp"
#include "apoio/linhas_dobradas.hpp"
#include "apoio/memoria.hpp"
#include "apoio/rodar_programa.hpp"
#include "comum/registro.hpp"
#include "lib/aplicacao/config.hpp"
#include "plataforma/processos_no_sistema.hpp"

using namespace uvo;
using namespace uvo::teste;

namespace {

const std::filesystem::path programa = std::filesystem::path(UVO_BINARIOS) / "uvo-p3";

OpcoesDaJanela opcoes(std::vector<std::pair<std::string, std::optional<std::string>>> amb = {}) {
    OpcoesDaJanela o;
    o.programa = programa;
    o.ambiente = std::move(amb);
    return o;
}

std::vector<std::string> linhas(const std::string& texto) {
    std::vector<std::string> r;
    std::size_t i = 0;
    while (i < texto.size()) {
        auto f = texto.find('\n', i);
        if (f == std::string::npos) f = texto.size();
        r.push_back(texto.substr(i, f - i));
        i = f + 1;
    }
    return r;
}

// O texto de uma linha do registro, sem o carimbo de tempo.
std::string sem_tempo(const std::string& linha) {
    auto p = linha.find(' ');
    return p == std::string::npos ? linha : linha.substr(p + 1);
}

// Chama um comando pela ponte real da página; {"ok": valor} ou {"erro": texto}.
std::string chamar_js(const std::string& comando, const std::string& args_js) {
    return "const cb = arguments[arguments.length - 1];"
           "window.__uvo.invocar('" + comando + "', " + args_js + ")"
           ".then(v => cb({ok: v === undefined ? null : v}), e => cb({erro: String(e)}));";
}

// Espera o trecho aparecer no registro do programa (limite folgado: a máquina pode estar ocupada).
bool esperar_no_registro(const std::function<std::string()>& ler, const std::string& trecho) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ler().find(trecho) == std::string::npos) {
        if (std::chrono::steady_clock::now() > limite) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}
bool esperar_no_registro(JanelaReal& j, const std::string& trecho) {
    return esperar_no_registro([&] { return j.registro(); }, trecho);
}

}  // namespace

class Janela : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        janela_ = new JanelaReal(opcoes());
        // A página terminou o começo (a ponte, os ouvintes, `config`) antes de qualquer teste, seja
        // qual for o primeiro.
        if (janela_->pronta()) esperar_no_registro(*janela_, " tela pronta · ");
    }
    static void TearDownTestSuite() {
        delete janela_;
        janela_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(janela_->pronta()) << janela_->erro(); }
    static JanelaReal* janela_;
};
JanelaReal* Janela::janela_ = nullptr;

TEST_F(Janela, AbreEmIndexHtmlCom1360Por860) {
    auto v = janela_->executar("return [innerWidth, innerHeight, location.href, document.title, "
                               "getComputedStyle(document.body).backgroundColor]");
    ASSERT_TRUE(v.is_array()) << v.dump();
    EXPECT_EQ(v[0], 1360);
    EXPECT_EQ(v[1], 860);
    EXPECT_EQ(v[2], "uvo://localhost/index.html");
    EXPECT_EQ(v[3], "UVO");
    // O estilo chegou (tipo MIME certo e a política da página deixa).
    EXPECT_EQ(v[4], "rgb(31, 31, 31)");
    auto png = janela_->captura();
    auto [l, a] = tamanho_do_png(png);
    EXPECT_EQ(l, 1360u);
    EXPECT_EQ(a, 860u);
    EXPECT_EQ(janela_->conferir_captura(png), "");
    std::filesystem::create_directories(std::filesystem::path(UVO_BINARIOS) / "capturas");
    std::ofstream(std::filesystem::path(UVO_BINARIOS) / "capturas" / "janela.png", std::ios::binary) << png;
}

// Rodando de onde foi compilado (nada instalado no tema): a janela leva o ícone embutido, que a
// barra de título e o alternador de janelas mostram (_NET_WM_ICON), em mais de um tamanho.
TEST_F(Janela, TemOIconeEmbutidoSemInstalar) {
    auto rodar_na_tela = [&](const std::string& prog, std::vector<std::string> args) {
        OpcoesDeRodar op;
        op.ambiente = {{"DISPLAY", janela_->display()}};
        op.limite = std::chrono::seconds(30);
        return rodar(prog, std::move(args), op);
    };
    const Rodada busca = rodar_na_tela("/usr/bin/xdotool", {"search", "--name", "^UVO$"});
    ASSERT_EQ(busca.codigo, 0) << busca.erro;
    std::set<std::pair<long, long>> lados;
    std::string vistos;
    for (const auto& id : linhas(busca.saida)) {
        if (id.empty()) continue;
        const Rodada p = rodar_na_tela("/usr/bin/xprop", {"-id", id, "-len", "4000000", "-notype", "_NET_WM_ICON"});
        vistos += p.saida.substr(0, 120) + "\n";
        // O xprop desenha cada imagem da lista depois de "Icon (largura x altura):".
        static const std::regex icone(R"(Icon \((\d+) x (\d+)\):)");
        for (std::sregex_iterator m(p.saida.begin(), p.saida.end(), icone), fim; m != fim; ++m)
            lados.insert({std::stol((*m)[1]), std::stol((*m)[2])});
    }
    EXPECT_TRUE(lados.count({16, 16}) && lados.count({256, 256})) << vistos;
}

TEST_F(Janela, ConfigPelaPonteRealDevolveORegistro) {
    auto v = janela_->executar_assincrono(chamar_js("config", "{}"));
    ASSERT_TRUE(v.contains("ok")) << v.dump();
    const Json& c = v["ok"];
    // As chaves na ordem do registro e os valores desta casa.
    std::vector<std::string> chaves;
    for (auto it = c.begin(); it != c.end(); ++it) chaves.push_back(it.key());
    EXPECT_EQ(c["cwdPadrao"], janela_->casa().casa().string());
    EXPECT_EQ(c["registro"], janela_->casa().registro().string());
    EXPECT_EQ(c["contas"], Json::array({"principal"}));
    EXPECT_EQ(c["claude"], nullptr);
    EXPECT_EQ(c["estresse"], 0);
    EXPECT_EQ(c["webgl"], true);
    EXPECT_EQ(c.size(), 15u);
}

TEST_F(Janela, ComandosRecusadosChegamComOTexto) {
    struct Caso {
        std::string comando, args, erro;
    };
    const std::vector<Caso> casos = {
        {"nao_existe", "{}", "comando desconhecido: nao_existe"},
        {"Config", "{}", "comando desconhecido: Config"},
        {"ler_conversa", "{}", "comando ler_conversa: falta o argumento `transcript`"},
        {"registrar", "{}", "comando registrar: falta o argumento `linha`"},
        {"registrar", "{linha: 3}",
         "comando registrar: argumento `linha` inválido: invalid type: integer `3`, expected a string"},
        {"salvar_imagem", "{}", "esperava os bytes da imagem"},
        {"ligar_saida", "{saida: 'nada'}",
         "comando ligar_saida: argumento `saida` inválido: não é uma referência de canal: \"nada\""},
    };
    for (const auto& c : casos) {
        auto v = janela_->executar_assincrono(chamar_js(c.comando, c.args));
        EXPECT_EQ(v.value("erro", "<sem erro>"), c.erro) << c.comando << " " << v.dump();
    }
    // `registrar` de verdade escreve no registro do programa.
    auto v = janela_->executar_assincrono(chamar_js("registrar", "{linha: 'interface: linha do teste'}"));
    EXPECT_EQ(v, Json({{"ok", nullptr}}));
    EXPECT_TRUE(esperar_no_registro(*janela_, " interface: linha do teste\n"));
}

// Os corpos grandes são lidos fora da thread principal e voltam a ela para o despacho: um corpo
// ilegível e um de 8 MiB chegam ao comando com as mesmas respostas de sempre, e pedidos pequenos
// que chegam atrás de um grande são respondidos depois dele (na ordem de chegada à casca).
TEST_F(Janela, CorposIlegiveisEGrandesChegamAoDespachoNaOrdem) {
    auto v = janela_->executar_assincrono(R"(
      const cb = arguments[arguments.length - 1];
      const post = async (caminho, corpo, rotulo) => {
        const cab = {'content-type': 'application/json'};
        if (rotulo) cab['x-uvo-medir'] = rotulo;
        const r = await fetch(caminho, {method: 'POST', headers: cab, body: corpo});
        return [r.status, await r.json()];
      };
      (async () => {
        const grande = JSON.stringify({linha: 3, enchimento: 'a'.repeat(8 * 1024 * 1024)});
        const respostas = [await post('/ipc/config', '{'), await post('/ipc/registrar', grande), await post('/ipc/config', '')];
        await post('/teste/marcas', '{}');
        const ordem = [];
        const rotulos = ['g', 'p1', 'p2', 'p3'];
        await Promise.all(rotulos.map((r) => post('/teste/eco', r === 'g' ? grande : '{}', r).then(() => ordem.push(r))));
        const chegada = (await post('/teste/marcas', '{}'))[1].map((m) => m[1]);
        cb({respostas, ordem, chegada});
      })().catch(e => cb({erro: String(e)}));
    )");
    ASSERT_TRUE(v.contains("respostas")) << v.dump();
    const Json& r = v["respostas"];
    EXPECT_EQ(r[0][0], 400);
    EXPECT_TRUE(r[0][1].get<std::string>().starts_with("comando config: corpo JSON ilegível: ")) << r[0][1];
    EXPECT_EQ(r[1], Json::array({400, "comando registrar: argumento `linha` inválido: invalid type: integer `3`, "
                                      "expected a string"}));
    EXPECT_EQ(r[2][0], 200);
    EXPECT_TRUE(r[2][1].contains("registro")) << r[2][1];
    EXPECT_EQ(v["chegada"].size(), 4u) << v.dump(-1, ' ', false, Json::error_handler_t::replace).substr(0, 400);
    EXPECT_EQ(v["ordem"], v["chegada"]);
}

TEST_F(Janela, EventosDeUmaThreadDeTrabalhoChegamEmOrdem) {
    auto v = janela_->executar_assincrono(R"(
        const cb = arguments[arguments.length - 1];
        const recebidos = [];
        const soltar = window.__uvo.ouvir('aba-teste', (valor) => {
          recebidos.push(valor);
          if (recebidos.length === 40) { soltar(); cb(recebidos); }
        });
        // Um ouvinte que falha não atrapalha os outros.
        const soltar2 = window.__uvo.ouvir('aba-teste', () => { throw new Error('ouvinte com defeito'); });
        fetch('/teste/emitir', {method: 'POST', headers: {'content-type': 'application/json'},
              body: JSON.stringify({nome: 'aba-teste', quantos: 40, valor: {texto: 'olá "aspas" \\ e\nlinha'}})})
          .then(r => { if (!r.ok) r.text().then(t => cb('falhou: ' + t)); });
        setTimeout(() => cb('tempo esgotado: ' + recebidos.length), 15000);
    )");
    ASSERT_TRUE(v.is_array()) << v.dump();
    ASSERT_EQ(v.size(), 40u);
    for (std::size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i]["i"], i);
        EXPECT_EQ(v[i]["texto"], "olá \"aspas\" \\ e\nlinha");
    }
}

TEST_F(Janela, QuadroDeEnfileirarSaidaChegaIntacto) {
    // Bytes de todo tipo, numa aba só, mais que uma mensagem do canal (1 MiB): o quadro chega em
    // pedaços e sai inteiro. A página gera os mesmos bytes com o mesmo gerador.
    std::string bytes(1200 * 1024, '\0');
    std::uint32_t x = 12345;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<char>(x >> 24);
    }
    const std::string js_bytes = "(() => { const b = new Uint8Array(" + std::to_string(bytes.size()) + "); let x = 12345;"
                                 " for (let i = 0; i < b.length; i++) { x = (Math.imul(x, 1103515245) + 12345) >>> 0; b[i] = x >>> 24; }"
                                 " return b; })()";
    auto v = janela_->executar_assincrono(R"(
        const cb = arguments[arguments.length - 1];
        const quadros = [];
        (async () => {
          // Os pedaços de um quadro saem assim que chegam; `resta` diz quando ele acabou.
          let partes = [];
          const ref = await window.__uvo.abrirSaida((p, resta) => {
            partes.push(Uint8Array.from(p));
            if (resta) return;
            const q = new Uint8Array(partes.reduce((n, x) => n + x.length, 0));
            let i = 0;
            for (const x of partes) { q.set(x, i); i += x.length; }
            partes = [];
            quadros.push(q);
          });
          await window.__uvo.invocar('ligar_saida', {saida: ref});
          const dados = )" + js_bytes + R"(;
          const r = await fetch('/teste/saida', {method: 'POST', headers: {aba: '7', 'content-type': 'application/octet-stream'},
                                                 body: dados.buffer});
          if (!r.ok) return cb('gancho: ' + await r.text());
          const inicio = Date.now();
          while (quadros.length === 0 && Date.now() - inicio < 10000) await new Promise(ok => setTimeout(ok, 10));
          const q = quadros[0];
          if (!q) return cb('nenhum quadro');
          const dv = new DataView(q.buffer, q.byteOffset, q.byteLength);
          const id = dv.getUint32(0, true), n = dv.getUint32(4, true);
          let s = '';
          for (let i = 8; i < q.length; i += 0x8000) s += String.fromCharCode.apply(null, q.subarray(i, Math.min(q.length, i + 0x8000)));
          cb({ref, quadros: quadros.length, tamanho: q.length, id, n, base64: btoa(s)});
        })().catch(e => cb('erro: ' + e));
    )");
    ASSERT_TRUE(v.is_object()) << v.dump().substr(0, 500);
    EXPECT_TRUE(v["ref"].get<std::string>().starts_with("uvo-canal:"));
    EXPECT_EQ(v["quadros"], 1);
    EXPECT_EQ(v["id"], 7);
    EXPECT_EQ(v["n"], bytes.size());
    EXPECT_EQ(v["tamanho"], bytes.size() + 8);
    EXPECT_TRUE(base64_para_bytes(v["base64"].get<std::string>()) == bytes);
    // A página já tinha ligado a saída ao abrir: esta é uma troca, e as abas de antes (nenhuma)
    // são encerradas.
    EXPECT_TRUE(esperar_no_registro(*janela_, "a página recarregou: 0 processo(s) da página anterior encerrado(s)"));
}

// O canal de saída por WebSocket em 127.0.0.1: o endereço só sai pelo esquema (o quadro interno
// não o recebe: QuadroInternoNaoAlcancaOsComandos), a conexão pede o segredo e a origem da página,
// e o segredo abre uma conexão só.
// Um aperto de mão recusado não gasta o segredo.
namespace {
// O status do aperto de mão de um cliente qualquer da máquina (0 quando não houve resposta).
int aperto_de_mao(const std::string& endereco, const std::string& origem) {
    std::smatch m;
    if (!std::regex_match(endereco, m, std::regex("ws://127\\.0\\.0\\.1:([0-9]+)(/.*)"))) return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in end{};
    end.sin_family = AF_INET;
    end.sin_port = htons(static_cast<std::uint16_t>(std::stoi(m[1])));
    end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&end), sizeof end) != 0) {
        ::close(fd);
        return -2;
    }
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string pedido = "GET " + m[2].str() + " HTTP/1.1\r\nHost: 127.0.0.1:" + m[1].str() +
                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                         "Sec-WebSocket-Version: 13\r\nOrigin: " + origem + "\r\n\r\n";
    ::send(fd, pedido.data(), pedido.size(), MSG_NOSIGNAL);
    std::string resposta;
    char b[256];
    while (resposta.find("\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0) break;
        resposta.append(b, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::smatch s;
    if (!std::regex_search(resposta, s, std::regex("^HTTP/1\\.1 ([0-9]{3})"))) return 0;
    return std::stoi(s[1]);
}
}  // namespace

TEST_F(Janela, CanalPorWebSocketPedeOSegredoDeUmaVezEAOrigemDaPagina) {
    auto pedir = [&](const std::string& id) {
        auto v = janela_->executar_assincrono(R"(
            const cb = arguments[arguments.length - 1];
            fetch('/saida-ws/)" + id + R"(', {method: 'POST'}).then(r => r.json()).then(cb, e => cb('erro: ' + e));
        )");
        return v.is_object() && v.contains("endereco") ? v["endereco"].get<std::string>() : v.dump();
    };
    auto abrir_na_pagina = [&](const std::string& endereco) {
        return janela_->executar_assincrono(R"(
            const cb = arguments[arguments.length - 1];
            const ws = new WebSocket()" + Json(endereco).dump() + R"();
            // Sem extensão: os bytes do terminal não são comprimidos no caminho (custaria CPU dos dois
            // lados e atrasaria cada quadro).
            ws.onopen = () => { const x = ws.extensions; ws.close(); cb(x ? 'aberta com ' + x : 'aberta'); };
            ws.onerror = () => cb('recusada');
        )");
    };
    std::string endereco = pedir("ws-teste-1");
    ASSERT_TRUE(endereco.starts_with("ws://127.0.0.1:")) << endereco;
    auto barra = endereco.rfind('/');
    std::string segredo = endereco.substr(barra + 1);
    EXPECT_EQ(segredo.size(), 64u);

    // Outra origem, um segredo errado e um canal que ninguém pediu: recusados antes da conexão.
    EXPECT_NE(aperto_de_mao(endereco, "http://example.com"), 101);
    EXPECT_EQ(aperto_de_mao(endereco.substr(0, barra + 1) + std::string(64, '0'), "uvo://localhost"), 403);
    EXPECT_EQ(aperto_de_mao(endereco.substr(0, endereco.rfind('/', barra - 1)) + "/outro/" + segredo, "uvo://localhost"), 403);
    // O segredo continua valendo: a página conecta; depois disso, ele não abre mais nada.
    EXPECT_EQ(abrir_na_pagina(endereco), "aberta");
    EXPECT_EQ(abrir_na_pagina(endereco), "recusada");
    EXPECT_EQ(aperto_de_mao(endereco, "uvo://localhost"), 403);
    // Um canal novo tem outro segredo, e só a origem da página passa por ele.
    std::string outro = pedir("ws-teste-2");
    ASSERT_TRUE(outro.starts_with("ws://127.0.0.1:")) << outro;
    EXPECT_NE(outro.substr(outro.rfind('/') + 1), segredo);
    EXPECT_EQ(aperto_de_mao(outro, "uvo://localhost"), 101);

}

TEST_F(Janela, BytesCrusComTipoChegamAoComandoDeBytes) {
    auto v = janela_->executar_assincrono(R"(
        const cb = arguments[arguments.length - 1];
        const png = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 0, 1, 2, 255]);
        Promise.all([
          window.__uvo.invocarBytes('salvar_imagem', png, {tipo: 'image/png'}),
          window.__uvo.invocarBytes('salvar_imagem', png.buffer, {tipo: 'image/bmp'}).catch(e => 'erro: ' + e),
          window.__uvo.invocarBytes('salvar_imagem', new Uint8Array(0), {tipo: 'image/png'}).catch(e => 'erro: ' + e),
          window.__uvo.invocarBytes('config', png, {}),
        ]).then(cb, e => cb('falhou: ' + e));
    )");
    ASSERT_TRUE(v.is_array()) << v.dump();
    std::string caminho = v[0].get<std::string>();
    auto pasta = janela_->casa().trabalho() / "imagens";
    EXPECT_TRUE(caminho.starts_with((pasta / "colada-").string())) << caminho;
    EXPECT_TRUE(caminho.ends_with(".png"));
    EXPECT_EQ(ler_tudo(caminho), std::string("\x89PNG\r\n\x1a\n\x00\x01\x02\xff", 12));
    EXPECT_EQ(v[1], "erro: o claude não aceita imagem image/bmp: use PNG, JPG, GIF ou WebP");
    EXPECT_EQ(v[2], "erro: imagem vazia ou maior que 20 MB");
    // Quem não lê chave nenhuma aceita bytes também.
    EXPECT_TRUE(v[3].is_object());
}

TEST_F(Janela, QuadroInternoNaoAlcancaOsComandos) {
    auto v = janela_->executar_assincrono(R"(
        const cb = arguments[arguments.length - 1];
        const f = document.createElement('iframe');
        f.srcdoc = '<p>artefato</p>';
        f.onload = () => {
          // Nem os comandos nem o endereço do canal de saída.
          const pedir = (c, corpo) => f.contentWindow.fetch(c, {method: 'POST', body: corpo})
            .then(async r => [r.status, await r.text()], e => ['falhou', String(e)]);
          Promise.all([pedir('/ipc/config', '{}'), pedir('/saida-ws/ws-quadro', '')])
            .then(v => { f.remove(); cb(v); });
        };
        document.body.append(f);
    )");
    ASSERT_TRUE(v.is_array() && v.size() == 2) << v.dump();
    for (const auto& r : v) {
        EXPECT_EQ(r[0], 403) << r.dump();
        EXPECT_EQ(r[1], "\"pedido recusado: pedido de um quadro interno\"");
    }
}

// O artefato entregue à casca carrega uma vez, numa moldura, com os scripts dele rodando; o mesmo
// endereço de novo não traz nada, e a janela inteira nunca vai para ele.
TEST_F(Janela, ArtefatoCarregaUmaVezSoNaMolduraENuncaNaJanela) {
    auto v = janela_->executar_assincrono(R"(
        const cb = arguments[arguments.length - 1];
        const entregar = async () => (await fetch('/artefato', {method: 'POST',
          body: '<p>artefato</p><script>parent.postMessage({own: document.querySelector("p").textContent}, "*")</script>'})).json();
        const carregar = (src) => new Promise((ok) => {
          const f = document.createElement('iframe');
          f.setAttribute('sandbox', 'allow-scripts');
          let msg = null;
          const ouvir = (ev) => { if (ev.source === f.contentWindow) msg = ev.data; };
          window.addEventListener('message', ouvir);
          // A mensagem do script pode chegar depois do load (numa máquina cheia): espera até 3 s.
          f.onload = () => {
            const ate = Date.now() + 3000;
            const ver = () => {
              if (msg === null && Date.now() < ate) return setTimeout(ver, 20);
              window.removeEventListener('message', ouvir);
              f.remove();
              ok(msg);
            };
            ver();
          };
          f.src = src;
          document.body.append(f);
        });
        (async () => {
          const endereco = await entregar();
          const primeira = await carregar(endereco);
          const segunda = await carregar(endereco);
          const outra = await entregar();
          cb({endereco, primeira, segunda, outra});
        })().catch((e) => cb('falhou: ' + e));
    )");
    ASSERT_TRUE(v.is_object()) << v.dump();
    const std::string endereco = v.value("endereco", "");
    EXPECT_TRUE(std::regex_match(endereco, std::regex("uvo-artefato://artefato/[0-9a-f]{32}"))) << endereco;
    EXPECT_EQ(v["primeira"], (Json{{"own", "artefato"}}));
    EXPECT_EQ(v["segunda"], Json(nullptr));
    EXPECT_NE(v.value("outra", ""), endereco);
    // A janela inteira não vai para o artefato: fica na página, que continua respondendo.
    janela_->executar("location.href = " + escrever_compacto(v["outra"]) + "; return 1;");
    EXPECT_TRUE(esperar_no_registro(*janela_, " navegação recusada: uvo-artefato://artefato\n")) << janela_->registro();
    EXPECT_EQ(janela_->endereco(), "uvo://localhost/index.html");
    auto c = janela_->executar_assincrono(chamar_js("config", "{}"));
    EXPECT_TRUE(c.contains("ok")) << c.dump();
}

TEST_F(Janela, NavegacaoParaOutraOrigemEhRecusadaERegistrada) {
    // Janela nova nunca abre (nem para a própria página).
    auto v = janela_->executar(R"(
        const a = window.open('https://example.com/', '_blank');
        const b = window.open('uvo://localhost/index.html');
        location.href = 'https://exemplo.invalid/caminho?x=1';
        return [a === null, b === null];
    )");
    EXPECT_EQ(v, Json::array({true, true}));
    // A decisão sobre a navegação vem com a linha do registro; depois dela, a página continua no lugar.
    EXPECT_TRUE(esperar_no_registro(*janela_, " navegação recusada: https://exemplo.invalid\n")) << janela_->registro();
    EXPECT_EQ(janela_->endereco(), "uvo://localhost/index.html");
    // about:blank só exato: com fragmento, não.
    janela_->executar("location.href = 'about:blank#x'; return 1;");
    EXPECT_TRUE(esperar_no_registro(*janela_, " navegação recusada: about://\n")) << janela_->registro();
    EXPECT_EQ(janela_->endereco(), "uvo://localhost/index.html");
    // A página continua respondendo.
    auto c = janela_->executar_assincrono(chamar_js("config", "{}"));
    EXPECT_TRUE(c.contains("ok")) << c.dump();
}

TEST_F(Janela, ReceptorEscutaEmLoopbackAntesDaJanela) {
    auto reg = janela_->registro();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(reg, m, std::regex(" receptor em 127\\.0\\.0\\.1:([0-9]+)\n"))) << reg;
    int porta = std::stoi(m[1]);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in end{};
    end.sin_family = AF_INET;
    end.sin_port = htons(static_cast<std::uint16_t>(porta));
    end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&end), sizeof end), 0);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string pedido = "POST /status/1 HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(fd, pedido.data(), pedido.size(), MSG_NOSIGNAL), static_cast<ssize_t>(pedido.size()));
    char c;
    // O ponto local responde algo ou fecha; nunca fica pendurado.
    ssize_t n = ::recv(fd, &c, 1, 0);
    EXPECT_GE(n, 0);
    ::close(fd);
    // O receptor veio antes de a página existir: a linha dele vem logo depois da do início, antes
    // de qualquer outra (a página ainda não tinha pedido nada).
    auto ls = linhas(reg);
    ASSERT_GE(ls.size(), 2u);
    EXPECT_TRUE(sem_tempo(ls[0]).starts_with("início · "));
    EXPECT_TRUE(sem_tempo(ls[1]).starts_with("receptor em 127.0.0.1:")) << reg;
}

// ---- Início e saída, com o programa rodando sozinho ----

TEST(Inicio, PrimeiraLinhaSaidaAutomaticaEFim) {
    CasaTemporaria casa;
    TelaVirtual tela;
    ASSERT_FALSE(tela.display().empty());
    OpcoesDeRodar op;
    op.ambiente = ambiente_do_programa(casa, tela.display(),
                                       {{"UVO_P3_SAIR_APOS_S", "2"}, {"UVO_P3_CLAUDE", "/opt/cl\"au\\de"},
                                        {"UVO_P3_CICLAR_MS", " 250 "}});
    op.limite = std::chrono::seconds(60);
    auto r = rodar(programa, {}, op);
    EXPECT_EQ(r.codigo, std::optional<int>(0)) << r.erro;
    EXPECT_GE(r.duracao, std::chrono::seconds(2));
    auto ls = linhas(ler_tudo(casa.registro()));
    ASSERT_GE(ls.size(), 4u);
    EXPECT_TRUE(std::regex_match(ls[0], std::regex("[0-9]{13} .*"))) << ls[0];
    EXPECT_EQ(sem_tempo(ls[0]),
              "início · estresse=0 ciclar_ms=250 sair_apos_s=2 claude=Some(\"/opt/cl\\\"au\\\\de\") build=0 principal=true");
    // "fim" é a última palavra do programa; a saída automática vem antes dela, mas linhas de
    // outras threads (a leitura de uso, por exemplo) podem cair entre as duas.
    EXPECT_EQ(sem_tempo(ls.back()), "fim");
    auto saida = std::find_if(ls.begin(), ls.end(), [](const std::string& l) { return sem_tempo(l) == "saída automática"; });
    EXPECT_NE(saida, ls.end()) << ler_tudo(casa.registro());
    EXPECT_EQ(std::count_if(ls.begin(), ls.end(), [](const std::string& l) { return sem_tempo(l) == "fim"; }), 1);
}

TEST(Inicio, SegundaInstanciaNaoEhPrincipalEEstresseNuncaTrava) {
    CasaTemporaria casa;
    TelaVirtual tela;
    ASSERT_FALSE(tela.display().empty());
    auto rodar_com = [&](std::vector<std::pair<std::string, std::optional<std::string>>> extras) {
        OpcoesDeRodar op;
        op.ambiente = ambiente_do_programa(casa, tela.display(), std::move(extras));
        op.limite = std::chrono::seconds(60);
        return rodar(programa, {}, op);
    };
    // Primeira instância segura a trava por 8 s; a segunda começa e acaba no meio.
    std::thread primeira([&] { rodar_com({{"UVO_P3_SAIR_APOS_S", "8"}}); });
    // A primeira linha sai depois de a trava ser decidida.
    EXPECT_TRUE(esperar_no_registro([&] { return ler_tudo(casa.registro()); }, "sair_apos_s=8"));
    auto segunda = rodar_com({{"UVO_P3_SAIR_APOS_S", "1"}});
    EXPECT_EQ(segunda.codigo, std::optional<int>(0));
    primeira.join();
    // Com estresse a trava nem é tentada; depois dela, uma normal volta a ser a principal.
    auto estresse = rodar_com({{"UVO_P3_SAIR_APOS_S", "1"}, {"UVO_P3_ESTRESSE", "2"}});
    EXPECT_EQ(estresse.codigo, std::optional<int>(0));
    auto terceira = rodar_com({{"UVO_P3_SAIR_APOS_S", "1"}});
    EXPECT_EQ(terceira.codigo, std::optional<int>(0));

    std::vector<std::string> inicios;
    for (const auto& l : linhas(ler_tudo(casa.registro())))
        if (sem_tempo(l).starts_with("início · ")) inicios.push_back(sem_tempo(l));
    ASSERT_EQ(inicios.size(), 4u);
    EXPECT_TRUE(inicios[0].starts_with("início · estresse=0 ciclar_ms=0 sair_apos_s=8 "));
    EXPECT_TRUE(inicios[0].ends_with(" principal=true"));
    EXPECT_TRUE(inicios[1].ends_with(" principal=false")) << inicios[1];
    EXPECT_TRUE(inicios[2].starts_with("início · estresse=2 "));
    EXPECT_TRUE(inicios[2].ends_with(" principal=false"));
    EXPECT_TRUE(inicios[3].ends_with(" principal=true"));
}

TEST(Inicio, FecharAJanelaAcabaComCodigoZeroEFim) {
    JanelaReal janela(opcoes());
    ASSERT_TRUE(janela.pronta()) << janela.erro();
    janela.fechar();
    EXPECT_TRUE(esperar_no_registro(janela, " fim\n")) << janela.registro();
    EXPECT_TRUE(janela.registro().ends_with(" fim\n")) << janela.registro();
}

// O registro quase no teto antes de abrir e uma página que desanda: o programa passa do teto (o
// cheio vira o anterior, e quem lê o registro inteiro ainda acha o começo do programa); uma
// enxurrada de linhas da página para abas que não existem (as de quando nenhuma aba pede os
// eventos guardados) entra dobrada, no máximo 20 por segundo, com a conta inteira; a contagem do
// último segundo vem antes do "fim", que continua a última linha.
TEST(Inicio, RegistroComTetoEEnxurradaDaPaginaDobrada) {
    CasaTemporaria casa;
    ASSERT_EQ(::mkdir(casa.trabalho().c_str(), 0700), 0);
    {
        std::ofstream f(casa.registro(), std::ios::binary);
        const std::string enchimento(200, 'e');
        for (std::uint64_t n = 0, escrito = 0; escrito + 2000 < kTetoDoArquivoDeRegistro; ++n) {
            const std::string l = "1 enchimento " + std::to_string(n) + " " + enchimento + "\n";
            f << l;
            escrito += l.size();
        }
    }
    auto o = opcoes();
    o.casa = &casa;
    JanelaReal j(o);
    ASSERT_TRUE(j.pronta()) << j.erro();
    ASSERT_TRUE(esperar_no_registro(j, " tela pronta · ")) << j.registro().substr(0, 2000);
    const std::string forma = "saída: eventos guardados da aba # descartados, nenhuma aba os pediu";
    auto v = j.executar_assincrono(R"(
      const cb = arguments[arguments.length - 1];
      (async () => {
        const comeco = performance.now(), ate = comeco + 2500;
        let n = 0;
        while (performance.now() < ate) {
          const lote = [];
          for (let i = 0; i < 100; i++, n++)
            lote.push(window.__uvo.invocar('registrar',
              {linha: `saída: eventos guardados da aba ${7000 + n} descartados, nenhuma aba os pediu`}));
          await Promise.all(lote);
        }
        await window.__uvo.invocar('registrar', {linha: 'interface: depois da enxurrada'});
        cb([n, Math.ceil(performance.now() - comeco)]);
      })().catch((e) => cb(String(e)));)");
    ASSERT_TRUE(v.is_array() && v[0].is_number_unsigned()) << v.dump();
    const auto n = v[0].get<std::uint64_t>();
    const auto segundos = v[1].get<std::uint64_t>() / 1000 + 1;
    j.fechar();
    ASSERT_TRUE(esperar_no_registro(j, " fim\n")) << j.registro().substr(0, 2000);

    const std::string agora = ler_tudo(casa.registro()), anterior = ler_tudo(casa.registro_anterior());
    EXPECT_TRUE(agora.ends_with(" fim\n")) << agora.substr(agora.size() > 2000 ? agora.size() - 2000 : 0);
    EXPECT_TRUE(anterior.starts_with("1 enchimento 0 "));
    EXPECT_LE(agora.size(), kTetoDoArquivoDeRegistro);
    EXPECT_LE(anterior.size(), kTetoDoArquivoDeRegistro);
    EXPECT_NE(j.registro().find(" tela pronta · "), std::string::npos);
    EXPECT_NE(agora.find(" interface: depois da enxurrada\n"), std::string::npos);
    std::vector<std::string> da_enxurrada;
    for (const auto& l : linhas_do_registro(anterior + agora))
        if (l.find(" saída: eventos guardados da aba ") != std::string::npos || l.find(forma) != std::string::npos)
            da_enxurrada.push_back(l);
    const auto c = contar_dobradas(da_enxurrada);
    EXPECT_EQ(c.representadas, n);
    // Um segundo da dobra começa no máximo a cada segundo da enxurrada.
    EXPECT_LE(c.escritas, segundos * kLinhasDobradasPorSegundo);
    EXPECT_GT(n, 2 * c.escritas) << "a enxurrada foi pequena demais para dobrar";
    EXPECT_GE(c.resumos, 1u);
}

TEST(Inicio, SinalDeTerminoFechaComoAJanela) {
    CasaTemporaria casa;
    TelaVirtual tela;
    ASSERT_FALSE(tela.display().empty());
    plataforma::Comando cmd;
    cmd.programa = programa;
    auto amb = plataforma::AmbienteDoFilho::do_processo();
    for (const auto& [nome, valor] : ambiente_do_programa(casa, tela.display())) {
        if (valor)
            amb.definir(nome, *valor);
        else
            amb.remover(nome);
    }
    cmd.ambiente = std::move(amb);
    // O motivo de uma saída antes da hora (o código 101 do início) vai para o stderr.
    cmd.erro = plataforma::Fluxo::herdar;
    auto p = plataforma::Processo::iniciar(cmd);
    ASSERT_TRUE(p.has_value()) << p.error();
    // A linha do receptor sai da preparação, que roda dentro do laço de eventos: os tratadores dos
    // sinais já estão postos. Se o programa acabar antes, o teste diz como, sem esperar o prazo; se
    // o prazo passar, diz onde cada thread dele estava.
    const auto limite = std::chrono::steady_clock::now() + kEsperaFolgada;
    while (ler_tudo(casa.registro()).find(" receptor em ") == std::string::npos) {
        auto acabou = p->esperar_por(std::chrono::milliseconds(50));
        ASSERT_TRUE(acabou.has_value()) << acabou.error();
        ASSERT_FALSE(acabou->has_value()) << "o programa acabou antes do receptor: código "
                                          << (*acabou)->codigo.value_or(-1) << ", sinal " << (*acabou)->sinal.value_or(0)
                                          << "\n" << ler_tudo(casa.registro());
        ASSERT_LT(std::chrono::steady_clock::now(), limite)
            << "sem a linha do receptor; threads do programa:\n" << retrato_das_threads(p->pid()) << ler_tudo(casa.registro());
    }
    ASSERT_TRUE(p->sinalizar(SIGTERM).has_value());
    auto fim = p->esperar_por(std::chrono::seconds(30));
    ASSERT_TRUE(fim && *fim);
    EXPECT_EQ((*fim)->codigo, std::optional<int>(0));
    EXPECT_TRUE(ler_tudo(casa.registro()).ends_with(" fim\n"));
}

TEST(Inicio, SemTelaParaComCodigo101DepoisDaPrimeiraLinha) {
    CasaTemporaria casa;
    OpcoesDeRodar op;
    op.ambiente = ambiente_do_programa(casa, "", {{"DISPLAY", std::nullopt}});
    op.limite = std::chrono::seconds(60);
    auto r = rodar(programa, {}, op);
    EXPECT_EQ(r.codigo, std::optional<int>(101));
    EXPECT_NE(r.erro.find("falha ao iniciar o protótipo: "), std::string::npos) << r.erro;
    auto ls = linhas(ler_tudo(casa.registro()));
    ASSERT_EQ(ls.size(), 1u);
    EXPECT_TRUE(sem_tempo(ls[0]).starts_with("início · "));
}

// ---- Um hook enorme chegando ao programa aberto ----

namespace {

// Os filhos de `pai` cujo nome de processo começa com `prefixo`.
std::vector<int> filhos_chamados(int pai, const std::string& prefixo) {
    std::vector<int> r;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string nome = e.path().filename().string();
        if (nome.empty() || !std::all_of(nome.begin(), nome.end(), ::isdigit)) continue;
        std::string stat = ler_tudo(e.path() / "stat");
        auto p = stat.rfind(')');
        int ppid = 0;
        char estado = 0;
        if (p == std::string::npos || std::sscanf(stat.c_str() + p + 1, " %c %d", &estado, &ppid) != 2 || ppid != pai)
            continue;
        if (ler_tudo(e.path() / "comm").starts_with(prefixo)) r.push_back(std::stoi(nome));
    }
    return r;
}

}  // namespace

// Um hook de 64 MiB (um arranjo de números no tool_response, com o token da sessão) custa ao
// programa e à página bem menos que 200 MB cada, e a página não fica parada mais de 500 ms de uma
// vez: o ponto local manda à página só o que ela lê, cortado. Antes: programa +1 GB, página +2,4 GB
// e 14 s parada.
TEST(JanelaComHookGrande, HookDe64MiBCustaPoucoAoProgramaEAPagina) {
    const std::string token = "00112233445566778899aabbccddeeff";
    // O hook vem de uma aba aberta (o ponto local só atende as abas do programa): uma sessão do falso
    // claude no terminal, aberta pela ponte (abrir a aba não é o que se testa aqui).
    CasaTemporaria casa;
    const auto projeto = projeto_do_falso_claude(casa, 0);
    auto o = opcoes({{"UVO_P3_TOKEN", token},
                     {"UVO_P3_CLAUDE", (std::filesystem::path(UVO_BINARIOS) / "tests" / "falso-claude").string()}});
    o.casa = &casa;
    auto j = std::make_unique<JanelaReal>(o);
    ASSERT_TRUE(j->pronta()) << j->erro();
    ASSERT_TRUE(esperar_no_registro(*j, " tela pronta · "));
    const Json aberta = j->executar_assincrono(chamar_js(
        "abrir", "{pedido: {tipo: 'claude', cwd: " + escrever_compacto(Json(projeto.string())) + ", cols: 80, rows: 24}}"));
    ASSERT_TRUE(aberta.contains("ok") && aberta["ok"].contains("id")) << aberta.dump();
    const std::uint32_t aba = aberta["ok"]["id"].get<std::uint32_t>();
    std::smatch m;
    const std::string reg = j->registro();
    ASSERT_TRUE(std::regex_search(reg, m, std::regex(" receptor em 127\\.0\\.0\\.1:([0-9]+)\n"))) << reg;
    const int porta = std::stoi(m[1]);
    const auto driver = j->pid_do_driver();
    ASSERT_TRUE(driver);
    const auto programas = filhos_chamados(*driver, "uvo-p3\n");
    ASSERT_EQ(programas.size(), 1u);
    const std::optional<int> programa_pid = programas[0];
    const auto paginas = filhos_chamados(*programa_pid, "WebKitWebProces");
    ASSERT_EQ(paginas.size(), 1u);
    // A página anota o hook quando ele chega (só observa: quem o trata é a própria página). O
    // relógio, instalado antes do envio, anota cada intervalo de mais de 30 ms entre duas tarefas
    // de 5 ms, até 300 ms depois da chegada (o que a página faz com o item também conta).
    ASSERT_EQ(j->executar("const r = { lacunas: [], ultimo: performance.now(), chegou: 0 };"
                          "window.__relogio = r;"
                          "window.__uvo.ouvir('aba-hook', (p) => { if (p && p.id === " + std::to_string(aba) +
                          " && p.corpo?.hook_event_name === 'PostToolUse') {"
                          "  window.__hookGrande = { bytes: JSON.stringify(p.corpo).length, cortado: p.corpo?.uvo_cortado, "
                          "    evento: p.corpo?.hook_event_name };"
                          "  r.chegou = performance.now(); } });"
                          "const passo = () => {"
                          "  const agora = performance.now();"
                          "  if (agora - r.ultimo > 30) r.lacunas.push([performance.timeOrigin + r.ultimo, performance.timeOrigin + agora]);"
                          "  r.ultimo = agora;"
                          "  if (!r.chegou || agora - r.chegou < 300) setTimeout(passo, 5); else r.fim = true;"
                          "};"
                          "setTimeout(passo, 5);"
                          "return true;"),
              true);
    EsperaNaFila fila(paginas[0]);

    // O corpo vai aos pedaços, sem o teste guardá-lo inteiro.
    constexpr std::uint64_t kCorpo = 64u << 20;
    const std::string comeco = R"({"hook_event_name":"PostToolUse","tool_name":"Read","tool_response":[)";
    const std::string fim = "1]}";
    std::string bloco;
    while (bloco.size() < 65536) bloco += "1,";
    std::map<int, std::uint64_t> antes;
    for (int pid : {*programa_pid, paginas[0]}) {
        std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
        antes[pid] = memoria_de(pid, "VmRSS");
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in end{};
    end.sin_family = AF_INET;
    end.sin_port = htons(static_cast<std::uint16_t>(porta));
    end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&end), sizeof end), 0);
    auto enviar = [&](std::string_view b) {
        while (!b.empty()) {
            ssize_t n = ::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            b.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    };
    ASSERT_TRUE(enviar("POST /hook/" + std::to_string(aba) + " HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\nContent-Length: " +
                       std::to_string(kCorpo) + "\r\n\r\n" + comeco));
    std::uint64_t enviado = comeco.size();
    while (enviado + fim.size() < kCorpo) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bloco.size(), kCorpo - fim.size() - enviado));
        ASSERT_TRUE(enviar(std::string_view(bloco).substr(0, n)));
        enviado += n;
    }
    ASSERT_TRUE(enviar(fim));
    timeval tv{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string resposta;
    char buf[256];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) resposta.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    EXPECT_TRUE(resposta.starts_with("HTTP/1.1 200 OK\r\n")) << resposta;

    Json chegou;
    for (int i = 0; i < 1200 && !chegou.is_object(); ++i) {
        chegou = j->executar("return window.__hookGrande ?? null;");
        if (!chegou.is_object()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(chegou.is_object()) << j->registro();
    // A página nunca parou mais de 500 ms enquanto o hook chegava e era tratado: de cada intervalo
    // sai o que a thread da página esperou na fila do processador (numa máquina cheia, sem culpa dela).
    Json relogio;
    for (int i = 0; i < 200 && !relogio.is_array(); ++i) {
        relogio = j->executar("return window.__relogio.fim ? window.__relogio.lacunas : null;");
        if (!relogio.is_array()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(relogio.is_array());
    double parada = 0, parada_bruta = 0;
    for (const auto& l : relogio) {
        const double de = l[0].get<double>(), ate = l[1].get<double>();
        parada_bruta = std::max(parada_bruta, ate - de);
        parada = std::max(parada, ate - de - fila.entre(de, ate));
    }
    std::printf("página parada no máximo %.0f ms (%.0f ms com a fila)\n", parada, parada_bruta);
    RecordProperty("parada_ms", std::to_string(static_cast<int>(parada)));
    EXPECT_LT(parada, 500);
    EXPECT_EQ(chegou.value("evento", ""), "PostToolUse");
    EXPECT_EQ(chegou.value("cortado", false), true);
    EXPECT_LE(chegou.value("bytes", 0), 1 << 20);
    for (int pid : {*programa_pid, paginas[0]}) {
        // O pico zerado pelo clear_refs só sobe de forma preguiçosa: se o processo encolheu desde a
        // leitura de antes, o VmHWM pode ficar abaixo dela.
        const std::uint64_t hwm = memoria_de(pid, "VmHWM");
        const std::uint64_t pico = hwm > antes[pid] ? hwm - antes[pid] : 0;
        const std::string quem = pid == *programa_pid ? "programa" : "página";
        RecordProperty("pico_mib " + quem, std::to_string(pico >> 20));
        EXPECT_LT(pico, 200u << 20) << quem << ": pico de " << (pico >> 20) << " MiB";
    }
    EXPECT_TRUE(esperar_no_registro(*j, "hook aba=" + std::to_string(aba) +
                                            " PostToolUse chaves=[\"hook_event_name\", \"tool_name\", \"tool_response\"]"));
}

// ---- Artefatos grandes na casca ----

// O programa da janela compartilhada (o filho do driver) e o processo da página dele.
std::pair<int, int> programa_e_pagina(JanelaReal& j) {
    const auto driver = j.pid_do_driver();
    if (!driver) return {0, 0};
    const auto programas = filhos_chamados(*driver, "uvo-p3\n");
    if (programas.size() != 1) return {0, 0};
    const auto paginas = filhos_chamados(programas[0], "WebKitWebProces");
    return {programas[0], paginas.size() == 1 ? paginas[0] : 0};
}

// Um artefato que declara mais que 64 MiB é recusado antes de a casca ler o corpo: o de 200 MB
// custa ao programa só as cópias que a WebKit faz para entregar o pedido (duas, uns 400 MiB: o
// que de fato protege é a página, que não manda um artefato grande demais).
TEST_F(Janela, ArtefatoQueDeclaraMaisQueOTetoNaoELido) {
    const auto [programa, pagina] = programa_e_pagina(*janela_);
    ASSERT_GT(programa, 0);
    constexpr std::uint64_t kCorpo = 200u << 20;
    // Entregar 200 MB pela WebKit leva bem mais que os 30 s de um script numa máquina cheia.
    ASSERT_TRUE(janela_->prazo_dos_scripts(std::chrono::seconds(240)));
    struct Volta {
        JanelaReal& j;
        ~Volta() { j.prazo_dos_scripts(std::chrono::seconds(30)); }
    } volta{*janela_};
    std::ofstream("/proc/" + std::to_string(programa) + "/clear_refs") << "5";
    const std::uint64_t antes = memoria_de(programa, "VmRSS");
    auto recusa = janela_->executar_assincrono(R"(
        const cb = arguments[arguments.length - 1];
        fetch('/artefato', {method: 'POST', headers: {tamanho: String(200 * 1024 * 1024)},
                            body: new ArrayBuffer(200 * 1024 * 1024)})
          .then(async (r) => cb([r.status, await r.json()]), (e) => cb('falhou: ' + e));
    )");
    const std::uint64_t hwm = memoria_de(programa, "VmHWM");
    const std::uint64_t pico = hwm > antes ? hwm - antes : 0;
    RecordProperty("pico_mib", std::to_string(pico >> 20));
    EXPECT_EQ(recusa, Json::array({413, "artefato grande demais: 200 MB (o limite é 64 MB)"}));
    EXPECT_LE(pico, 2 * kCorpo + (32u << 20)) << "pico de " << (pico >> 20) << " MiB";

    // Recusado pelo que declara, mesmo que o corpo seja pequeno: o corpo nem é olhado. Sem declarar,
    // a leitura para no teto.
    auto outras = janela_->executar_assincrono(R"(
        const cb = arguments[arguments.length - 1];
        const entregar = (headers, bytes) => fetch('/artefato', {method: 'POST', headers, body: new ArrayBuffer(bytes)})
          .then(async (r) => [r.status, await r.json()]);
        (async () => cb({
          declarado: await entregar({tamanho: String(64 * 1024 * 1024 + 1)}, 1024),
          sem_declarar: await entregar({}, 64 * 1024 * 1024 + 1),
        }))().catch((e) => cb('falhou: ' + e));
    )");
    EXPECT_EQ(outras["declarado"], Json::array({413, "artefato grande demais: 65 MB (o limite é 64 MB)"}));
    EXPECT_EQ(outras["sem_declarar"], Json::array({413, "artefato grande demais (o limite é 64 MB)"}));
}

// Dez artefatos de 60 MiB entregues e não abertos não ficam todos guardados (eram +270 MB no
// programa): o teto de bytes tira os mais velhos, e o mais novo ainda abre na moldura.
TEST_F(Janela, DezArtefatosDe60MiBNaoFicamTodosGuardados) {
    const auto [programa, pagina] = programa_e_pagina(*janela_);
    ASSERT_GT(programa, 0);
    ASSERT_TRUE(janela_->prazo_dos_scripts(std::chrono::seconds(240)));
    struct Volta {
        JanelaReal& j;
        ~Volta() { j.prazo_dos_scripts(std::chrono::seconds(30)); }
    } volta{*janela_};
    const std::uint64_t antes = memoria_de(programa, "VmRSS");
    auto dez = janela_->executar_assincrono(R"(
        const cb = arguments[arguments.length - 1];
        const grande = (n) => {
          const b = new Uint8Array(60 * 1024 * 1024).fill(32);
          b.set(new TextEncoder().encode('<script>parent.postMessage({own: "' + n + '"}, "*")</script>'));
          return b.buffer;
        };
        const entregar = async (corpo) => (await fetch('/artefato', {method: 'POST',
          headers: {tamanho: String(corpo.byteLength)}, body: corpo})).json();
        const carregar = (src) => new Promise((ok) => {
          const f = document.createElement('iframe');
          f.setAttribute('sandbox', 'allow-scripts');
          let msg = null;
          const ouvir = (ev) => { if (ev.source === f.contentWindow) msg = ev.data; };
          window.addEventListener('message', ouvir);
          // A mensagem do script pode chegar depois do load (numa máquina cheia): espera até 3 s.
          f.onload = () => {
            const ate = Date.now() + 3000;
            const ver = () => {
              if (msg === null && Date.now() < ate) return setTimeout(ver, 20);
              window.removeEventListener('message', ouvir);
              f.remove();
              ok(msg);
            };
            ver();
          };
          f.src = src;
          document.body.append(f);
        });
        (async () => {
          const enderecos = [];
          for (let n = 1; n <= 10; ++n) enderecos.push(await entregar(grande(n)));
          const pequeno = await entregar(new TextEncoder().encode(
            '<script>parent.postMessage({own: "pequeno"}, "*")</script>').buffer);
          cb({enderecos, primeiro: await carregar(enderecos[0]), pequeno: await carregar(pequeno)});
        })().catch((e) => cb('falhou: ' + e));
    )");
    const std::uint64_t depois = memoria_de(programa, "VmRSS");
    ASSERT_TRUE(dez.is_object() && dez.contains("enderecos")) << dez.dump();
    EXPECT_EQ(dez["enderecos"].size(), 10u);
    EXPECT_EQ(dez["primeiro"], Json(nullptr)) << "o mais velho devia ter saído";
    EXPECT_EQ(dez["pequeno"], (Json{{"own", "pequeno"}}));
    // Guardados: no máximo 128 MiB (dois dos grandes), não os quatro de antes (240 MiB).
    const std::uint64_t guardado = depois > antes ? depois - antes : 0;
    RecordProperty("guardado_mib", std::to_string(guardado >> 20));
    EXPECT_LT(guardado, 200u << 20) << "ficaram " << (guardado >> 20) << " MiB no programa";
}

// ---- As preferências no arquivo do programa ----

// A pessoa fecha a lista de contas; o programa cai (SIGKILL) logo depois de a mudança chegar ao
// disco, e o armazenamento do navegador se perde. Na volta, a lista continua fechada: a mudança
// está no arquivo do programa, gravado inteiro na hora.
// O modo de diagnóstico que expõe o coletor: `gc()` no documento da janela, que coleta de fato; nem
// a moldura de um artefato nem a janela sem o pedido o têm.
TEST(JanelaDiagnostico, ColetorExpostoSoComOPedidoESoNaJanela) {
    JanelaReal com(opcoes({{"UVO_P3_EXPOR_GC", "1"}}));
    ASSERT_TRUE(com.pronta()) << com.erro();
    ASSERT_TRUE(esperar_no_registro(com, " tela pronta · ")) << com.registro();
    const std::string reg = com.registro();
    EXPECT_NE(reg.find(" janela: coletor de lixo exposto à página (gc())\n"), std::string::npos) << reg;
    EXPECT_NE(reg.find(" sem equivalente no WebKitGTK: --enable-precise-memory-info\n"), std::string::npos) << reg;
    EXPECT_EQ(reg.find("--js-flags"), std::string::npos) << reg;
    EXPECT_EQ(com.executar("return typeof gc;"), Json("function"));
    // Objetos só ligados por referências fracas somem na coleta pedida (em tarefas separadas: a
    // referência lida numa tarefa segura o alvo até o fim dela).
    ASSERT_EQ(com.executar("globalThis.__fortes = Array.from({length: 100}, (_, i) => ({i, carga: new Array(1000).fill(i)}));"
                           "globalThis.__fracas = globalThis.__fortes.map((o) => new WeakRef(o)); return true;"),
              Json(true));
    ASSERT_EQ(com.executar("globalThis.__fortes = null; return true;"), Json(true));
    ASSERT_EQ(com.executar("gc(); return true;"), Json(true));
    EXPECT_EQ(com.executar("return globalThis.__fracas.filter((r) => r.deref() !== undefined).length;"), Json(0));
    // A moldura de um artefato não recebe a função.
    const Json na_moldura = com.executar_assincrono(R"(
        const cb = arguments[arguments.length - 1];
        (async () => {
          const endereco = await (await fetch('/artefato', {method: 'POST',
            body: '<script>parent.postMessage({gc: typeof gc}, "*")</script>'})).json();
          const f = document.createElement('iframe');
          f.setAttribute('sandbox', 'allow-scripts');
          window.addEventListener('message', (ev) => { if (ev.source === f.contentWindow) { f.remove(); cb(ev.data); } });
          f.src = endereco;
          document.body.append(f);
        })().catch((e) => cb('falhou: ' + e));
    )");
    EXPECT_EQ(na_moldura, (Json{{"gc", "undefined"}}));

    JanelaReal sem(opcoes());
    ASSERT_TRUE(sem.pronta()) << sem.erro();
    ASSERT_TRUE(esperar_no_registro(sem, " tela pronta · ")) << sem.registro();
    EXPECT_EQ(sem.executar("return typeof gc;"), Json("undefined"));
    EXPECT_EQ(sem.registro().find("coletor de lixo"), std::string::npos) << sem.registro();
}

TEST(JanelaPreferencias, MudancaSobreviveAQuedaEAoNavegadorZerado) {
    CasaTemporaria casa;
    OpcoesDaJanela o = opcoes();
    o.casa = &casa;
    const std::filesystem::path arquivo = casa.dados_uvo() / "preferencias.json";
    {
        JanelaReal j(o);
        ASSERT_TRUE(j.pronta()) << j.erro();
        ASSERT_TRUE(esperar_no_registro(j, " tela pronta · "));
        ASSERT_EQ(j.executar("return document.getElementById('contas-alternar').getAttribute('aria-expanded');"),
                  "true");
        // Numa máquina muito ocupada o driver às vezes diz que clicou e o clique não chega à página:
        // a pessoa, vendo a lista ainda aberta, clicaria de novo.
        bool fechou = false;
        for (int tentativa = 0; tentativa < 3 && !fechou; ++tentativa) {
            ASSERT_EQ(j.clicar("#contas-alternar"), "");
            for (int i = 0; i < 100 && !fechou; ++i) {
                fechou = j.executar("return document.getElementById('contas-alternar').getAttribute('aria-expanded');") ==
                         "false";
                if (!fechou) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        ASSERT_TRUE(fechou) << j.registro();
        // A mudança chega ao arquivo (a página manda, o programa grava); o teste espera o arquivo.
        bool gravada = false;
        for (int i = 0; i < 600 && !gravada; ++i) {
            auto v = ler_json(ler_tudo(arquivo));
            gravada = v && v->is_object() && v->value("uvo.contasFechadas", "") == "1";
            if (!gravada) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(gravada) << ler_tudo(arquivo) << j.registro();
        const auto driver = j.pid_do_driver();
        ASSERT_TRUE(driver);
        const auto programas = filhos_chamados(*driver, "uvo-p3\n");
        ASSERT_EQ(programas.size(), 1u);
        ASSERT_EQ(::kill(programas[0], SIGKILL), 0);
    }
    // O armazenamento do navegador some (como quando o arquivo dele estraga e ele se zera).
    std::size_t apagadas = 0;
    std::vector<std::filesystem::path> pastas;
    for (const auto& e : std::filesystem::recursive_directory_iterator(casa.raiz()))
        if (e.is_directory() && e.path().filename() == "localstorage") pastas.push_back(e.path());
    for (const auto& p : pastas) apagadas += std::filesystem::remove_all(p);
    EXPECT_GT(apagadas, 0u) << "o armazenamento do navegador não foi achado";

    JanelaReal j(o);
    ASSERT_TRUE(j.pronta()) << j.erro();
    ASSERT_TRUE(esperar_no_registro(j, " tela pronta · "));
    Json fechada;
    for (int i = 0; i < 200 && fechada != "false"; ++i) {
        fechada = j.executar("return document.getElementById('contas-alternar').getAttribute('aria-expanded');");
        if (fechada != "false") std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(fechada, "false") << j.registro();
    EXPECT_EQ(j.executar("return document.getElementById('contas-lista').hidden;"), true);
}

// O arquivo das preferências estragado: a janela diz qual arquivo, por quê e onde está a cópia, e a
// cópia tem os bytes de antes.
TEST(JanelaPreferencias, ArquivoEstragadoEDitoNaJanelaComACopia) {
    CasaTemporaria casa;
    const std::filesystem::path arquivo = casa.dados_uvo() / "preferencias.json";
    gravar(arquivo, "{\"uvo.nomesContas\":\"\xFF");
    OpcoesDaJanela o = opcoes();
    o.casa = &casa;
    JanelaReal j(o);
    ASSERT_TRUE(j.pronta()) << j.erro();
    ASSERT_TRUE(esperar_no_registro(j, " tela pronta · "));
    Json aviso;
    for (int i = 0; i < 200 && !aviso.is_string(); ++i) {
        aviso = j.executar("const a = document.getElementById('avisos'); return a && !a.hidden ? a.innerText : null;");
        if (!aviso.is_string()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(aviso.is_string()) << j.registro();
    const std::string texto = aviso.get<std::string>();
    EXPECT_NE(texto.find(arquivo.string() + " não se lê (o texto não é UTF-8). O que havia nele está guardado em " +
                         arquivo.string() + ".ilegivel."),
              std::string::npos)
        << texto;
    EXPECT_EQ(ler_tudo(std::filesystem::path(arquivo.string() + ".ilegivel")), "{\"uvo.nomesContas\":\"\xFF");
    // A pessoa dispensa o aviso.
    ASSERT_EQ(j.clicar("#avisos button"), "");
    Json escondido;
    for (int i = 0; i < 100 && escondido != true; ++i) {
        escondido = j.executar("return document.getElementById('avisos').hidden;");
        if (escondido != true) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(escondido, true);
}

// ---- Um teste de janela morto no meio ----

namespace {

constexpr const char* kEsperarAMorte = "UVO_TESTE_ESPERAR_A_MORTE";

// "pid nome" de um processo, para as mensagens.
std::string descrito(int pid) {
    std::string nome = ler_tudo("/proc/" + std::to_string(pid) + "/comm");
    if (!nome.empty() && nome.back() == '\n') nome.pop_back();
    return std::to_string(pid) + " " + nome;
}

// Os processos vivos que têm no ambiente a entrada `rastro` ("NOME=valor").
std::vector<plataforma::ProcessoNoSistema> com_o_rastro(const std::string& rastro) {
    std::vector<plataforma::ProcessoNoSistema> r;
    for (const auto& p : plataforma::listar_processos()) {
        if (!p.vivo() || p.pid == ::getpid()) continue;
        const std::string amb = ler_tudo("/proc/" + std::to_string(p.pid) + "/environ");
        for (std::size_t i = 0; i < amb.size();) {
            std::size_t f = amb.find('\0', i);
            if (f == std::string::npos) f = amb.size();
            if (amb.compare(i, f - i, rastro) == 0) {
                r.push_back(p);
                break;
            }
            i = f + 1;
        }
    }
    return r;
}

// Os descendentes vivos de `raiz` (ela fora).
std::vector<plataforma::ProcessoNoSistema> descendentes(int raiz) {
    const auto lista = plataforma::listar_processos();
    std::set<int> nossos{raiz};
    std::vector<plataforma::ProcessoNoSistema> r;
    for (bool mudou = true; mudou;) {
        mudou = false;
        for (const auto& p : lista)
            if (!nossos.contains(p.pid) && nossos.contains(p.ppid)) {
                nossos.insert(p.pid);
                if (p.vivo()) r.push_back(p);
                mudou = true;
            }
    }
    return r;
}

// Os da lista que ainda estão vivos (o mesmo pid e o mesmo instante de início), "pid nome" cada um.
std::string ainda_vivos(const std::vector<plataforma::ProcessoNoSistema>& vistos) {
    std::string r;
    for (const auto& v : vistos) {
        auto agora = plataforma::ler_processo(v.pid);
        if (agora && agora->inicio == v.inicio && agora->vivo()) r += descrito(v.pid) + "\n";
    }
    return r;
}

}  // namespace

// O corpo que `NadaDoQueComecouFica` roda num processo próprio e mata: a janela de verdade (tela
// virtual, driver, programa, WebKit) com uma aba de terminal aberta; avisa e espera a morte.
TEST(TesteMorto, JanelaQueEsperaAMorte) {
    if (!std::getenv(kEsperarAMorte)) GTEST_SKIP() << "só roda dentro de TesteMorto.NadaDoQueComecouFica";
    JanelaReal janela(opcoes());
    ASSERT_TRUE(janela.pronta()) << janela.erro();
    // A página terminou o começo (a ponte, `config`).
    ASSERT_TRUE(esperar_no_registro(janela, " tela pronta · ")) << janela.registro();
    auto aba = janela.executar_assincrono(chamar_js("abrir", "{pedido: {tipo: 'shell', perfil: 'sh', cols: 80, rows: 24}}"));
    ASSERT_TRUE(aba.contains("ok")) << aba.dump();
    std::printf("\njanela pronta\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
}

// O --timeout do ctest e o Ctrl+C matam o processo do teste sem que destrutor nenhum rode: o vigia
// do teste acaba com o que ele começou. Um teste de janela é morto com SIGKILL no meio; 5 s depois
// não resta vivo nenhum dos descendentes vistos antes nem processo nenhum com o rastro que ele deu
// a tudo o que começou.
TEST(TesteMorto, NadaDoQueComecouFica) {
    if (std::getenv(kEsperarAMorte)) GTEST_SKIP();
    std::random_device rd;
    const std::string valor = std::to_string(::getpid()) + "-" + std::to_string(rd());
    const std::string rastro = "UVO_TESTE_RASTRO=" + valor;
    auto este = plataforma::caminho_do_programa();
    ASSERT_TRUE(este) << este.error();
    plataforma::Comando c;
    c.programa = *este;
    c.argumentos = {"--gtest_filter=TesteMorto.JanelaQueEsperaAMorte"};
    auto amb = plataforma::AmbienteDoFilho::do_processo();
    amb.definir("UVO_TESTE_RASTRO", valor);
    amb.definir(kEsperarAMorte, "1");
    c.ambiente = std::move(amb);
    c.saida = plataforma::Fluxo::cano;
    c.erro = plataforma::Fluxo::herdar;
    c.nova_sessao = true;
    auto teste = plataforma::Processo::iniciar(c);
    ASSERT_TRUE(teste) << teste.error();
    // As esperas da janela têm limite: o teste de dentro avisa, ou acaba (e o cano chega ao fim).
    auto saida = teste->tomar_saida();
    std::string lido;
    char buf[4096];
    while (lido.find("\njanela pronta\n") == std::string::npos) {
        auto n = plataforma::ler_alguns(saida.fd(), buf, sizeof buf);
        if (!n || *n == 0) break;
        lido.append(buf, *n);
    }
    ASSERT_NE(lido.find("\njanela pronta\n"), std::string::npos) << lido;

    // O que ele começou, antes da morte: a árvore dele e o que tem o rastro (o vigia dele também).
    auto vistos = descendentes(teste->pid());
    for (const auto& p : com_o_rastro(rastro))
        if (p.pid != teste->pid() && std::none_of(vistos.begin(), vistos.end(), [&](const auto& v) { return v.pid == p.pid; }))
            vistos.push_back(p);
    std::set<std::string> nomes;
    std::string lista;
    for (const auto& v : vistos) {
        const std::string d = descrito(v.pid);
        nomes.insert(d.substr(d.find(' ') + 1));
        lista += d + "\n";
    }
    for (const char* nome : {"Xvfb", "WebKitWebDriver", "uvo-p3", "WebKitWebProces", "uvo-p3-guardiao", "sh",
                             "uvo-teste-vigia"})
        EXPECT_TRUE(nomes.contains(nome)) << nome << " não estava entre os processos do teste:\n" << lista;

    ASSERT_TRUE(teste->matar());
    ASSERT_TRUE(teste->esperar());
    const bool limpo = esperar_ate([&] { return ainda_vivos(vistos).empty() && com_o_rastro(rastro).empty(); },
                                   std::chrono::seconds(5));
    std::string restos = ainda_vivos(vistos);
    for (const auto& p : com_o_rastro(rastro)) restos += descrito(p.pid) + " (rastro)\n";
    EXPECT_TRUE(limpo) << "5 s depois da morte do teste, ainda vivos:\n" << restos;
    // Se falhou, não fica para o próximo.
    for (const auto& p : com_o_rastro(rastro)) (void)plataforma::matar_se_for_o_mesmo(p);
}
