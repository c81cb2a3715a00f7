// A conversa a fundo na janela de verdade (Xvfb + WebKitWebDriver) com o falso claude, só pelos
// controles que uma pessoa usaria: a imagem anexada pelo seletor do sistema (teclas do xdotool)
// chega ao claude como bloco de imagem; um arquivo arrastado de outra janela (um arrasto X de
// verdade, pelo mouse do xdotool) vira anexo da sessão do stream-json e caminho no terminal do
// painel; o diálogo de confiança que o claude desenha no terminal vira a caixa, e a escolha chega a
// ele como teclas; "Bifurcar daqui" e "Voltar até aqui"; a edição aprovada com um dos dois trechos
// desmarcado; os caminhos citados numa resposta abertos no visualizador (texto, CSV, xlsx com uma folha
// que passa do limite de leitura e fica de fora com aviso, PNG e o PDF desenhado pela vista de PDF da
// WebKitGTK; um ods cuja primeira folha passa das células que o livro lê, com a folha seguinte na
// aba dela); pastas de trabalho hostis (milhões de tabelas, textos ou folhas) abertas pelo caminho
// citado em pouco tempo, com pouca memória e sem a página parar; e arquivos copiados e uma captura
// de tela colados com Ctrl+V; um caminho absoluto no texto corrido da resposta abre o arquivo; e
// o modo Texto de um arquivo grande diz as linhas do arquivo inteiro; o botão de copiar de uma
// caixa de ferramenta, pelo ponteiro e pelo Tab, também por cima de um bloco que rola ou corta.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <regex>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <thread>

#include "apoio/ajudante.hpp"
#include "apoio/fila_do_processador.hpp"
#include "apoio/janela_real.hpp"
#include "apoio/livros_grandes.hpp"
#include "apoio/pagina.hpp"
#include "apoio/planilhas_hostis.hpp"
#include "apoio/rodar_programa.hpp"
#include "apoio/troca_pela_lateral.hpp"
#include "apoio/zip_de_teste.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path arrastador = fs::path(UVO_BINARIOS) / "tests" / "falso-arrastador";
const fs::path area = fs::path(UVO_BINARIOS) / "tests" / "falso-area";

// Um PNG de 2×1 pixels, com as somas de conferência certas: um quebrado o GdkPixbuf (a área de
// transferência) recusa, e a página às vezes o dá por estragado ao pintar, depois de ler o tamanho.
const char* const kPng = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAADUlEQVR42mP4zwAE/wEHAAH/PX2MSQAAAABJRU5ErkJggg==";

struct Ambiente {
    CasaTemporaria casa;
    fs::path projeto = casa.casa() / "projeto";
    fs::path nova = casa.casa() / "pasta nova";
    fs::path voltas = casa.raiz() / "voltas.jsonl";
    fs::path despejo = casa.raiz() / "despejo.jsonl";
    std::unique_ptr<JanelaReal> janela;

    Ambiente() {
        fs::create_directories(projeto);
        fs::create_directories(nova);
        gravar(casa.casa() / ".claude.json",
               escrever_compacto(Json{{"projects", {{projeto.string(), {{"hasTrustDialogAccepted", true}}}}}}));
        // O claude no terminal desenha a confiança como o Claude Code.
        fs::create_directories(casa.casa() / ".claude");
        gravar(casa.casa() / ".claude" / "falso-claude.json", R"({"dialogo":"claude","pausa_ms":5})");
        OpcoesDaJanela o;
        o.programa = programa;
        o.casa = &casa;
        o.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()},
                      {"FALSO_CLAUDE_VOLTAS", voltas.string()},
                      {"FALSO_CLAUDE_DESPEJO", despejo.string()}};
        janela.reset(abrir_janela_pronta(std::move(o)));
    }
    JanelaReal& j() { return *janela; }
};

std::uint32_t sessao_no_projeto(Ambiente& a) {
    auto id = abrir(a.j(), "'claude', 'principal', " + texto_js(a.projeto.string()));
    auto v = esperar_na_pagina(a.j(), "const s = porId(" + std::to_string(id) + ");"
                                      "return s && s.canal && s.canal.pronto && s.estado === 'pronta' && tela.selecionada === s;");
    EXPECT_EQ(v, true) << a.j().registro();
    return id;
}

// Manda uma mensagem pelo campo e pelo Enviar e espera a resposta na conversa e o fim da vez (pronta,
// ou terminou quando a janela ficou sem o foco: sem gerenciador de janelas, o seletor do sistema que
// fechou não o devolve).
void mandar(JanelaReal& j, const std::string& texto, const std::string& resposta) {
    ASSERT_EQ(teclar(j, "#capa-campo", texto), "");
    ASSERT_EQ(clicar(j, "#capa-enviar"), "");
    auto v = esperar_na_pagina(j, "return document.getElementById('conversa').innerText.includes(" + texto_js(resposta) +
                                  ") && ['pronta', 'terminou'].includes(tela.selecionada.estado);");
    ASSERT_EQ(v, true) << na_pagina(j, "return [tela.selecionada.estado, tela.selecionada.motivo, "
                                       "document.getElementById('conversa').innerText];").dump();
}

Rodada xdotool(JanelaReal& j, std::vector<std::string> args) {
    OpcoesDeRodar op;
    op.ambiente = {{"DISPLAY", j.display()}};
    op.limite = 30000ms;
    return rodar("/usr/bin/xdotool", std::move(args), op);
}

// Posição e tamanho de uma janela da tela X pelo título: {x, y, largura, altura}.
std::array<int, 4> geometria(JanelaReal& j, const std::string& titulo) {
    auto g = xdotool(j, {"search", "--sync", "--onlyvisible", "--name", titulo, "getwindowgeometry", "--shell"});
    std::array<int, 4> r{0, 0, 0, 0};
    const char* chaves[] = {"X", "Y", "WIDTH", "HEIGHT"};
    for (int i = 0; i < 4; ++i) {
        std::smatch m;
        if (std::regex_search(g.saida, m, std::regex(std::string("\\b") + chaves[i] + "=(-?[0-9]+)"))) r[i] = std::stoi(m[1]);
    }
    return r;
}

// Um botão que só aparece com o ponteiro ou o foco está à vista: a cor dele (a do rótulo ou do
// ícone) deixou de ser a transparente.
std::string a_vista(const std::string& botao) { return "getComputedStyle(" + botao + ").color !== 'rgba(0, 0, 0, 0)'"; }

// Onde a janela do programa está na tela X (a página ocupa a janela toda; a razão é 1).
std::pair<int, int> origem(JanelaReal& j) {
    auto g = geometria(j, "^UVO$");
    return {g[0], g[1]};
}

// O centro de um elemento na tela X.
std::pair<int, int> centro(JanelaReal& j, const std::string& css) {
    auto v = na_pagina(j, "const r = document.querySelector(" + texto_js(css) +
                          ").getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
    auto [x0, y0] = origem(j);
    return {x0 + v[0].get<int>(), y0 + v[1].get<int>()};
}

// Um arrasto de verdade: pega o botão do arrastador e solta em (x, y), com passos pelo caminho.
void arrastar_para(JanelaReal& j, int x, int y) {
    auto [x0, y0, l, a] = geometria(j, "^arrastador$");
    const int sx = x0 + l / 2, sy = y0 + a / 2;
    std::vector<std::string> passos = {"mousemove", "--sync", std::to_string(sx), std::to_string(sy), "sleep", "0.2",
                                       "mousedown", "1", "sleep", "0.2"};
    for (int i = 1; i <= 12; ++i) {
        passos.insert(passos.end(), {"mousemove", std::to_string(sx + (x - sx) * i / 12), std::to_string(sy + (y - sy) * i / 12),
                                     "sleep", "0.1"});
    }
    passos.insert(passos.end(), {"sleep", "0.3", "mouseup", "1"});
    auto r = xdotool(j, passos);
    EXPECT_EQ(r.codigo, 0) << r.erro;
}

// Um programa de apoio na tela da janela (o dono da área de transferência, a origem do arrasto),
// já pronto quando o construtor volta: antes disso um Ctrl+V ou um arrasto achariam a tela sem ele.
class Apoio : public Ajudante {
public:
    Apoio(JanelaReal& j, const fs::path& programa, std::vector<std::string> args)
        : Ajudante(na_tela(j, programa), std::move(args)) {
        if (erro().empty()) {
            EXPECT_TRUE(esperar("pronto")) << programa << " não disse \"pronto\": " << historico();
        }
    }

private:
    static const fs::path& na_tela(JanelaReal& j, const fs::path& programa) {
        ::setenv("DISPLAY", j.display().c_str(), 1);
        return programa;
    }
};

// Um PDF de uma página com um retângulo preto, com a tabela de referências certa.
std::string pdf_pequeno() {
    const std::vector<std::string> objetos = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R >>",
        "<< /Length 27 >>\nstream\n0 0 0 rg 20 20 260 160 re f\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> posicoes;
    for (std::size_t i = 0; i < objetos.size(); ++i) {
        posicoes.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objetos[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objetos.size() + 1) + "\n0000000000 65535 f \n";
    for (auto p : posicoes) {
        char linha[32];
        std::snprintf(linha, sizeof linha, "%010zu 00000 n \n", p);
        pdf += linha;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objetos.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    return pdf;
}

// O PNG da mensagem `texto` como o transcript do falso a guardou (a mensagem chega como veio: um
// bloco de imagem e o texto); vazio se ela não está lá.
std::string png_da_mensagem(const std::string& transcript, const std::string& texto) {
    for (const auto& l : despejos(transcript)) {
        if (l.value("type", "") != "user") continue;
        const Json& c = l["message"]["content"];
        if (!c.is_array() || c.size() != 2 || c[1].value("text", "") != texto) continue;
        EXPECT_EQ(c[0].value("type", ""), "image");
        EXPECT_EQ(c[0]["source"].value("media_type", ""), "image/png");
        return base64_para_bytes(c[0]["source"].value("data", ""));
    }
    return "";
}

// Os filhos de `pai` cujo nome começa com `prefixo` (o comm do kernel corta em 15 letras).
std::vector<int> filhos_de(int pai, const std::string& prefixo) {
    std::vector<int> r;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string nome = e.path().filename().string();
        if (nome.empty() || !std::all_of(nome.begin(), nome.end(), ::isdigit)) continue;
        std::string stat = ler_tudo(e.path() / "stat");
        auto p = stat.rfind(')');
        int ppid = 0;
        char estado = 0;
        if (p == std::string::npos || std::sscanf(stat.c_str() + p + 1, " %c %d", &estado, &ppid) != 2 || ppid != pai) continue;
        if (ler_tudo(e.path() / "comm").starts_with(prefixo)) r.push_back(std::stoi(nome));
    }
    return r;
}

// Um campo em kB de /proc/<pid>/status (VmRSS, VmHWM).
std::uint64_t kib_do_processo(int pid, const std::string& chave) {
    std::istringstream f(ler_tudo("/proc/" + std::to_string(pid) + "/status"));
    std::string linha;
    while (std::getline(f, linha))
        if (linha.starts_with(chave + ":")) return std::strtoull(linha.c_str() + chave.size() + 1, nullptr, 10);
    return 0;
}

// Tempo de CPU (ms) de um /proc/.../stat: utime + stime.
double cpu_ms(const std::string& arquivo_stat) {
    std::string stat = ler_tudo(arquivo_stat);
    auto p = stat.rfind(')');
    if (p == std::string::npos) return 0;
    std::istringstream f(stat.substr(p + 2));
    std::string campo;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && (f >> campo); ++i) {
        if (i == 14) utime = std::stoull(campo);
        if (i == 15) stime = std::stoull(campo);
    }
    return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// O tempo de CPU (ms) de cada thread de um processo.
std::map<std::string, double> cpu_das_threads(int pid) {
    std::map<std::string, double> r;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        r[e.path().filename().string()] = cpu_ms((e.path() / "stat").string());
    return r;
}

// O que a thread que mais trabalhou entre as duas fotos gastou (ms).
double maior_trabalho(const std::map<std::string, double>& antes, const std::map<std::string, double>& depois) {
    double m = 0;
    for (const auto& [tid, ms] : depois) {
        auto a = antes.find(tid);
        m = std::max(m, ms - (a == antes.end() ? 0 : a->second));
    }
    return m;
}

}  // namespace

// A imagem pelo botão Anexar e o seletor do sistema; depois um arquivo arrastado para a conversa
// (anexo) e para o painel de terminal (caminho colado no shell).
TEST(ConversaAFundo, AnexoPeloSeletorEArquivoArrastado) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    const fs::path foto = a.projeto / "foto.png";
    gravar(foto, base64_para_bytes(kPng));
    const fs::path notas = a.nova / "notas da reunião.txt";
    gravar(notas, "notas\n");
    ASSERT_NE(sessao_no_projeto(a), 0u);

    ASSERT_EQ(clicar(j, "#capa-anexar"), "");
    ASSERT_EQ(xdotool(j, {"search", "--sync", "--onlyvisible", "--name", "^Anexar arquivos$", "windowfocus", "--sync"}).codigo, 0);
    ASSERT_EQ(j.xdotool({"key", "--delay", "60", "ctrl+l"}), "");
    ASSERT_EQ(j.xdotool({"type", "--delay", "20", foto.string()}), "");
    ASSERT_EQ(j.xdotool({"key", "--delay", "60", "Return"}), "");
    auto v = esperar_na_pagina(j, "return document.getElementById('capa-anexos').innerText.includes('foto.png');");
    ASSERT_EQ(v, true) << j.registro();
    // Sem "?" no fim: uma resposta que acaba em pergunta deixa a sessão esperando quando a janela está sem o foco.
    mandar(j, "descreva esta imagem", "Resposta do falso-claude: descreva esta imagem");
    // O transcript do falso guarda a mensagem como chegou: um bloco de imagem e o texto.
    const std::string transcript = na_pagina(j, "return tela.selecionada.transcript;").get<std::string>();
    EXPECT_EQ(png_da_mensagem(transcript, "descreva esta imagem"), base64_para_bytes(kPng)) << ler_tudo(transcript);

    // Um arrasto de outra janela, solto na conversa: vira anexo da sessão mostrada.
    Apoio origem_do_arrasto(j, arrastador, {notas.string()});
    ASSERT_EQ(origem_do_arrasto.erro(), "");
    auto [cx, cy] = centro(j, "#conversa");
    arrastar_para(j, cx, cy);
    v = esperar_na_pagina(j, "const s = tela.selecionada; return s.anexos.includes(" + texto_js(notas.string()) +
                             ") && document.getElementById('capa-anexos').innerText.includes('notas da reunião.txt');");
    ASSERT_EQ(v, true) << na_pagina(j, "return tela.selecionada.anexos;").dump() << j.registro();
    EXPECT_EQ(na_pagina(j, "return document.querySelectorAll('.soltando').length;"), 0);

    // No painel de terminal: o caminho vai colado no shell, entre aspas.
    ASSERT_EQ(clicar(j, "#cab-painel"), "");
    v = esperar_na_pagina(j, "const t = tela.selecionada.terminalAtivo; return !!t && t.viva && "
                             "!document.getElementById('terminal').hidden;");
    ASSERT_EQ(v, true) << j.registro();
    auto [tx, ty] = centro(j, "#tp-telas");
    arrastar_para(j, tx, ty);
    // A linha do shell pode quebrar no meio do caminho: compara sem os brancos.
    v = esperar_na_pagina(j, "const t = tela.selecionada.terminalAtivo; return linhas(t.term).join('').replace(/\\s/g, '').includes(" +
                             texto_js("'" + notas.string() + "'") + ".replace(/\\s/g, ''));");
    EXPECT_EQ(v, true) << na_pagina(j, "return linhas(tela.selecionada.terminalAtivo.term);").dump();
    // O segundo arrasto não virou outro anexo.
    EXPECT_EQ(na_pagina(j, "return tela.selecionada.anexos.length;"), 1);
}

// Arquivos copiados no gerenciador de arquivos (a área de transferência da tela tem a lista de URIs,
// como a do gerenciador) e colados com Ctrl+V no campo de uma sessão do claude no terminal: viram
// anexos e chegam ao claude digitados, a imagem com branco no nome entre aspas e sem o branco depois.
TEST(ConversaAFundo, ArquivosCopiadosColadosNoClaudeDoTerminal) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    const fs::path foto = a.projeto / "foto da tela.png";
    gravar(foto, base64_para_bytes(kPng));
    const fs::path notas = a.projeto / "notas.txt";
    gravar(notas, "notas\n");
    auto id = abrir(j, "'claude', 'principal', " + texto_js(a.projeto.string()) + ", false, null, true");
    ASSERT_NE(id, 0u);
    const std::string sessao = "porId(" + std::to_string(id) + ")";
    auto v = esperar_na_pagina(j, "const s = " + sessao + "; return !!s.comecouEm && linhas(s.term).join('\\n').includes('status: ');");
    ASSERT_EQ(v, true) << na_pagina(j, "return linhas(" + sessao + ".term);").dump() << j.registro();

    {
        Apoio dono(j, area, {"uris", "file://" + foto.string(), "file://" + notas.string()});
        ASSERT_EQ(dono.erro(), "");
        ASSERT_EQ(clicar(j, "#capa-campo"), "");
        // O Ctrl+V de uma pessoa, na janela com o foco, enquanto o dono da área de transferência responde.
        bool colou = esperar_que([&] {
            (void)xdotool(j, {"search", "--sync", "--onlyvisible", "--name", "^UVO$", "windowfocus", "--sync"});
            (void)j.xdotool({"key", "ctrl+v"});
            return esperar_que([&] { return na_pagina(j, "return " + sessao + ".anexos.length;") == 2; }, 5s);
        });
        ASSERT_TRUE(colou) << na_pagina(j, "return [" + sessao + ".anexos, document.getElementById('capa-status').textContent];").dump()
                           << j.registro();
    }
    v = esperar_na_pagina(j, "return JSON.stringify([...document.querySelectorAll('#capa-anexos .capa-anexo')].map((e) => e.title)) === " +
                             texto_js(escrever_compacto(Json::array({foto.string(), notas.string()}))) + ";");
    EXPECT_EQ(v, true) << na_pagina(j, "return document.getElementById('capa-anexos').innerHTML;").dump();
    EXPECT_EQ(na_pagina(j, "return document.getElementById('capa-campo').value;"), "");

    ASSERT_EQ(teclar(j, "#capa-campo", std::string("compare os dois") + kEnter), "");
    // O claude recebe a linha como foi digitada: o caminho da imagem entre aspas e colado no seguinte.
    const std::string linha = "\"" + foto.string() + "\"" + notas.string() + " compare os dois";
    v = esperar_na_pagina(j, "return linhas(" + sessao + ".term).join('').replace(/\\s/g, '').includes(" +
                             texto_js("eco: " + linha) + ".replace(/\\s/g, ''));");
    ASSERT_EQ(v, true) << na_pagina(j, "return linhas(" + sessao + ".term);").dump();
    const std::string transcript = na_pagina(j, "return " + sessao + ".transcript;").get<std::string>();
    std::vector<std::string> pedidos;
    for (const auto& l : despejos(transcript))
        if (l.value("type", "") == "user") pedidos.push_back(l["message"].value("content", ""));
    EXPECT_EQ(pedidos, std::vector<std::string>{linha}) << ler_tudo(transcript);
    EXPECT_EQ(na_pagina(j, "return " + sessao + ".anexos.length;"), 0);
}

// Uma captura de tela copiada (a área de transferência tem só a imagem) e colada com Ctrl+V no campo
// de uma sessão do stream-json: a colagem da WebKitGTK não traz os bytes, a casca os lê; a imagem
// vira "imagem colada 1" e chega ao claude como bloco de imagem PNG.
TEST(ConversaAFundo, CapturaDeTelaColadaNoCampo) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    const fs::path captura = a.casa.raiz() / "captura.png";
    gravar(captura, base64_para_bytes(kPng));
    ASSERT_NE(sessao_no_projeto(a), 0u);
    {
        Apoio dono(j, area, {"imagem", captura.string()});
        ASSERT_EQ(dono.erro(), "");
        ASSERT_EQ(clicar(j, "#capa-campo"), "");
        bool colou = esperar_que([&] {
            (void)xdotool(j, {"search", "--sync", "--onlyvisible", "--name", "^UVO$", "windowfocus", "--sync"});
            (void)j.xdotool({"key", "ctrl+v"});
            return esperar_que([&] { return na_pagina(j, "return tela.selecionada.anexos.length;") == 1; }, 5s);
        });
        ASSERT_TRUE(colou) << na_pagina(j, "return document.getElementById('capa-status').textContent;").dump() << j.registro();
    }
    auto v = esperar_na_pagina(j, "return document.querySelector('#capa-anexos .capa-anexo .capa-anexo-nome')?.textContent === 'imagem colada 1';");
    ASSERT_EQ(v, true) << na_pagina(j, "return [tela.selecionada.anexos, document.getElementById('capa-anexos').innerHTML];").dump();
    const std::string guardada = na_pagina(j, "return tela.selecionada.anexos[0];").get<std::string>();
    EXPECT_EQ(tamanho_do_png(ler_tudo(guardada)), (std::pair<std::uint32_t, std::uint32_t>{2, 1})) << guardada;

    mandar(j, "descreva a captura", "Resposta do falso-claude: descreva a captura");
    const std::string transcript = na_pagina(j, "return tela.selecionada.transcript;").get<std::string>();
    EXPECT_EQ(tamanho_do_png(png_da_mensagem(transcript, "descreva a captura")), (std::pair<std::uint32_t, std::uint32_t>{2, 1}))
        << ler_tudo(transcript);
}

// O diálogo de confiança que o claude desenha no terminal vira a caixa; "Sim, confio nesta pasta"
// chega a ele como teclas (a seta e o Enter) e a pasta fica confiável.
TEST(ConversaAFundo, DialogoDoClaudeNoTerminal) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    auto id = abrir(j, "'claude', 'principal', " + texto_js(a.nova.string()) + ", false, null, true");
    ASSERT_NE(id, 0u);
    auto v = esperar_na_pagina(j, "const q = document.getElementById('quadro-claude');"
                                  "return !q.hidden && q.innerText.includes('Confiar nesta pasta?') && "
                                  "q.innerText.includes(" + texto_js(a.nova.string()) + ");");
    ASSERT_EQ(v, true) << na_pagina(j, "return [document.getElementById('quadro-claude').innerText, linhas(porId(" +
                                           std::to_string(id) + ").term)];").dump();
    EXPECT_EQ(na_pagina(j, "return porId(" + std::to_string(id) + ").estado;"), "esperando");
    // A caixa ignora cliques nos primeiros 500 ms: repete até o claude seguir.
    const fs::path conta = a.casa.casa() / ".claude.json";
    const std::string botao = "#quadro-claude .botao.primario";
    bool confiou = esperar_que([&] {
        (void)j.clicar(botao);
        return esperar_que([&] { return ler_tudo(conta).find(a.nova.string()) != std::string::npos; }, 3s);
    });
    ASSERT_TRUE(confiou) << ler_tudo(conta) << j.registro();
    auto c = ler_json(ler_tudo(conta));
    ASSERT_TRUE(c);
    EXPECT_EQ((*c)["projects"][a.nova.string()].value("hasTrustDialogAccepted", false), true);
    v = esperar_na_pagina(j, "const s = porId(" + std::to_string(id) + "); return s.estado === 'pronta' && "
                             "document.getElementById('quadro-claude').hidden;");
    EXPECT_EQ(v, true) << na_pagina(j, "const s = porId(" + std::to_string(id) + "); return [s.estado, s.motivo];").dump();
    EXPECT_TRUE(esperar_no_registro(j, "aba " + std::to_string(id) + ": quadro do claude escolheu \"1. Yes, I trust this folder\""))
        << j.registro();
}

// As setas e o Enter de uma pessoa, um logo depois do outro, na caixa do diálogo do claude: cada seta
// move o cursor do claude e a caixa se redesenha, e o Enter que vem na hora escolhe (antes, cada
// redesenho abria meio segundo em que o Enter se perdia).
TEST(ConversaAFundo, SetaEEnterNaHoraEscolhemNoDialogoDoClaude) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    auto id = abrir(j, "'claude', 'principal', " + texto_js(a.nova.string()) + ", false, null, true");
    ASSERT_NE(id, 0u);
    const std::string caixa = "const q = document.getElementById('quadro-claude'); ";
    auto cursor_em = [&](const std::string& opcao) {
        return esperar_na_pagina(j, caixa + "return !q.hidden && q.dataset.chave.includes(" + texto_js("❯ " + opcao) + ");");
    };
    ASSERT_EQ(cursor_em("1. Yes, I trust this folder"), true)
        << na_pagina(j, "return [document.getElementById('quadro-claude').dataset.chave, linhas(porId(" + std::to_string(id) + ").term)];").dump();
    // O diálogo acabou de aparecer: o Enter só vale passado meio segundo (um Enter dado ao que havia
    // antes não escolhe nele); as teclas vão depois disso.
    std::this_thread::sleep_for(600ms);
    ASSERT_EQ(teclar(j, "#quadro-claude", "\xee\x80\x95"), "");  // ↓
    ASSERT_EQ(cursor_em("2. No, exit"), true);
    ASSERT_EQ(teclar(j, "#quadro-claude", "\xee\x80\x93"), "");  // ↑
    ASSERT_EQ(cursor_em("1. Yes, I trust this folder"), true);
    // A caixa acabou de se redesenhar com o cursor de volta: o Enter vai já.
    ASSERT_EQ(teclar(j, "#quadro-claude", kEnter), "");
    const fs::path conta = a.casa.casa() / ".claude.json";
    EXPECT_TRUE(esperar_que([&] { return ler_tudo(conta).find(a.nova.string()) != std::string::npos; }, 10s))
        << ler_tudo(conta) << j.registro();
    auto v = esperar_na_pagina(j, "const s = porId(" + std::to_string(id) + "); return s.estado === 'pronta' && "
                                  "document.getElementById('quadro-claude').hidden;");
    EXPECT_EQ(v, true) << na_pagina(j, "const s = porId(" + std::to_string(id) + "); return [s.estado, s.motivo];").dump();
}

// Um claude morto por um sinal (kill -9 de fora) no meio de uma ferramenta: a conversa diz o sinal
// e a caixa da ferramenta que rodava passa a interrompida.
TEST(ConversaAFundo, ClaudeMortoPorSinalDizOSinalEAFerramentaFicaInterrompida) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    auto id = sessao_no_projeto(a);
    ASSERT_NE(id, 0u);
    const fs::path nunca = a.casa.raiz() / "nunca-existe";
    ASSERT_EQ(teclar(j, "#capa-campo", "rodar " + nunca.string()), "");
    ASSERT_EQ(clicar(j, "#capa-enviar"), "");
    auto v = esperar_na_pagina(j, "return document.querySelectorAll('#conversa .ferr[data-estado=\"rodando\"]').length === 1;");
    ASSERT_EQ(v, true) << na_pagina(j, "return document.getElementById('conversa').innerHTML.slice(0, 3000);").dump();
    auto pid = pid_da_aba(j.registro(), id);
    ASSERT_TRUE(pid) << j.registro();
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    v = esperar_na_pagina(j, "const f = document.querySelector('#conversa .conversa-fechou'); return !!f && f.innerText.includes("
                             "'O claude terminou pelo sinal 9 (SIGKILL).') && tela.selecionada.estado === 'encerrada';");
    EXPECT_EQ(v, true) << na_pagina(j, "return [tela.selecionada.estado, document.getElementById('conversa').innerText];").dump();
    v = esperar_na_pagina(j, "const c = document.querySelectorAll('#conversa .ferr'); return c.length === 1 && "
                             "c[0].dataset.estado === 'interrompida' && getComputedStyle(c[0].querySelector('summary'), '::after').content;");
    EXPECT_EQ(v, "\"interrompida\"") << na_pagina(j, "return document.getElementById('conversa').innerHTML.slice(0, 3000);").dump();
    EXPECT_TRUE(esperar_no_registro(j, "aba " + std::to_string(id) + " terminou: código 1 (sinal 9 (SIGKILL))"))
        << j.registro();
}

// Edição aprovada com um dos dois trechos desmarcado; depois "Bifurcar daqui" no segundo pedido e
// "Voltar até aqui" nele, com o código e a conversa.
TEST(ConversaAFundo, EdicaoParcialBifurcarEVoltar) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    auto id = sessao_no_projeto(a);
    ASSERT_NE(id, 0u);
    mandar(j, "primeiro pedido", "Resposta do falso-claude: primeiro pedido");

    const std::string arquivo = (a.projeto / "dez.txt").string();
    ASSERT_EQ(teclar(j, "#capa-campo", "editar " + arquivo), "");
    ASSERT_EQ(clicar(j, "#capa-enviar"), "");
    auto v = esperar_na_pagina(j, "return document.querySelectorAll('#decisao .trecho-marca').length === 2;");
    ASSERT_EQ(v, true) << na_pagina(j, "return document.getElementById('decisao').innerText;").dump();
    ASSERT_EQ(clicar(j, "#decisao .trecho:nth-of-type(2) .trecho-marca"), "");
    v = esperar_na_pagina(j, "return document.querySelector('#decisao .botao.primario').innerText.startsWith('Permitir os marcados (1 de 2)');");
    ASSERT_EQ(v, true) << na_pagina(j, "return document.getElementById('decisao').innerText;").dump();
    // A caixa de decisão ignora cliques nos primeiros 500 ms: repete até a resposta chegar.
    ASSERT_TRUE(esperar_que([&] {
        (void)j.clicar("#decisao .botao.primario");
        return verdadeiro(esperar_na_pagina(j, "return document.getElementById('conversa').innerText.includes('edição: allow');", 3s));
    })) << j.registro();
    const std::string esperado = "edição: allow \"linha 1\\nNOVA 2\\nlinha 3\\nlinha 4\\nlinha 5\\nlinha 6\\nlinha 7\\nlinha 8\\nlinha 9\\nlinha 10\"";
    v = esperar_na_pagina(j, "return document.getElementById('conversa').innerText.includes(" + texto_js(esperado) + ");");
    EXPECT_EQ(v, true) << na_pagina(j, "return document.getElementById('conversa').innerText;").dump();
    EXPECT_TRUE(esperar_no_registro(j, "aba " + std::to_string(id) + ": Edit com 1 de 2 trechos")) << j.registro();

    // O segundo pedido lido do transcript, com as ações debaixo dele.
    const std::string pedido = "#conversa .msg-pedido:has(.pedido-acoes)";
    v = esperar_na_pagina(j, "return document.querySelectorAll(" + texto_js(pedido) + ").length === 2 && ['pronta', 'terminou'].includes(tela.selecionada.estado);");
    ASSERT_EQ(v, true) << na_pagina(j, "return document.getElementById('conversa').innerHTML.slice(0, 3000);").dump();
    // O ponteiro de verdade sobre o segundo pedido mostra as ações; o clique é o do mouse da tela X.
    auto pedir_acao = [&](const std::string& rotulo) {
        const std::string ultimo = "[...document.querySelectorAll(" + texto_js(pedido) + ")].pop()";
        na_pagina(j, ultimo + ".scrollIntoView({block: 'center'}); return true;");
        auto [x0, y0] = origem(j);
        auto fim = na_pagina(j, "const r = " + ultimo + ".querySelector('.msg-pedido-texto').getBoundingClientRect();"
                                "return [Math.round(r.left + 10), Math.round(r.top + r.height / 2)];");
        ASSERT_EQ(xdotool(j, {"mousemove", "--sync", std::to_string(x0 + fim[0].get<int>()), std::to_string(y0 + fim[1].get<int>())}).codigo, 0);
        auto v = esperar_na_pagina(j, "const b = " + ultimo + ".querySelectorAll('.pedido-acoes button')[" +
                                      (rotulo == "voltar" ? "0" : "1") + "]; const r = b.getBoundingClientRect();"
                                      "return getComputedStyle(b.parentElement).opacity === '1' ? "
                                      "[Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null;");
        ASSERT_TRUE(v.is_array()) << v.dump();
        ASSERT_EQ(xdotool(j, {"mousemove", "--sync", std::to_string(x0 + v[0].get<int>()), std::to_string(y0 + v[1].get<int>()), "click", "1"}).codigo, 0);
    };

    const int antes = na_pagina(j, "return tela.sessoes.length;").get<int>();
    pedir_acao("bifurcar");
    v = esperar_na_pagina(j, "return tela.sessoes.length === " + std::to_string(antes + 1) + " && tela.selecionada.canal && "
                             "tela.selecionada.canal.pronto;");
    ASSERT_EQ(v, true) << j.registro();
    v = esperar_na_pagina(j, "return tela.selecionada.titulo.endsWith(' · bifurcada') && "
                             "document.getElementById('capa-campo').value === " + texto_js("editar " + arquivo) + ";");
    EXPECT_EQ(v, true) << na_pagina(j, "return [tela.selecionada.titulo, document.getElementById('capa-campo').value];").dump();
    // O claude novo reabre a conversa bifurcada antes do pedido.
    const std::string sessao = fs::path(na_pagina(j, "return porId(" + std::to_string(id) + ").transcript;").get<std::string>()).stem();
    bool bifurcou = false;
    for (const auto& d : despejos(a.despejo))
        if (tem_par(d["args"], "--resume", sessao) && tem_par(d["args"], "--fork-session", "--resume-session-at")) bifurcou = true;
    EXPECT_TRUE(bifurcou) << ler_tudo(a.despejo);
    // A bifurcada é outra sessão: o transcript dela é outro, e a primeira fica como estava.
    v = esperar_na_pagina(j, "const t = tela.selecionada.transcript; return !!t && !t.includes(" + texto_js(sessao) + ");");
    EXPECT_EQ(v, true) << na_pagina(j, "return tela.selecionada.transcript;").dump();
    // O claude só grava o transcript dela no pedido seguinte: até lá ela mostra a conversa de origem
    // até antes do pedido escolhido.
    const std::string pedidos_na_tela = "[...document.querySelectorAll('#conversa .msg-pedido-texto')].map((e) => e.textContent)";
    const std::string so_o_primeiro = "const p = " + pedidos_na_tela + "; return p.length === 1 && p[0] === 'primeiro pedido' && "
                                      "document.getElementById('conversa').innerText.includes('Resposta do falso-claude: primeiro pedido');";
    v = esperar_na_pagina(j, so_o_primeiro);
    EXPECT_EQ(v, true) << na_pagina(j, "return document.getElementById('conversa').innerText;").dump();
    // O primeiro pedido da bifurcada: o transcript novo toma o lugar da conversa de origem, sem repetir nada.
    ASSERT_EQ(teclar(j, "#capa-campo", "\xee\x80\x89" "a" "\xee\x80\x80"), "");  // Ctrl+A: o rascunho sai com o que vier
    mandar(j, "pedido da bifurcada", "Resposta do falso-claude: pedido da bifurcada");
    v = esperar_na_pagina(j, "const p = " + pedidos_na_tela + "; return p.join('|') === 'primeiro pedido|pedido da bifurcada' && "
                             "document.querySelectorAll('#conversa .pedido-acoes').length === 2;");
    EXPECT_EQ(v, true) << na_pagina(j, "return document.getElementById('conversa').innerText;").dump();

    // De volta à primeira sessão: "Voltar até aqui" no segundo pedido, código e conversa.
    // A lista já desenhou a bifurcada como a mostrada: a outra linha é a da primeira sessão.
    const std::string outra = "#sessoes button.sessao[aria-current=\"false\"]";
    ASSERT_EQ(esperar_na_pagina(j, "const b = document.querySelectorAll(" + texto_js(outra) + ");"
                                   "return b.length === 1 && b[0] === porId(" + std::to_string(id) + ").linha;"),
              true);
    ASSERT_EQ(clicar(j, outra), "");
    ASSERT_EQ(esperar_na_pagina(j, "return tela.selecionada && tela.selecionada.id === " + std::to_string(id) + ";"), true);
    v = esperar_na_pagina(j, "return document.querySelectorAll(" + texto_js(pedido) + ").length === 2;");
    ASSERT_EQ(v, true);
    pedir_acao("voltar");
    v = esperar_na_pagina(j, "const b = [...document.querySelectorAll('.pedido-voltar button')].find((x) => x.textContent === 'Código e conversa');"
                             "return !!b && !b.disabled && document.querySelector('.pedido-voltar-info').textContent;");
    ASSERT_EQ(v, "O código volta em 2 arquivos (+3 \u22121): a.txt, b.txt.") << j.registro();
    ASSERT_EQ(clicar(j, ".pedido-voltar .botao.primario"), "");
    v = esperar_na_pagina(j, "const s = tela.selecionada; return s && s.id !== " + std::to_string(id) +
                             " && s.canal && s.canal.pronto && !porId(" + std::to_string(id) + ") && "
                             "document.getElementById('capa-campo').value === " + texto_js("editar " + arquivo) + ";");
    EXPECT_EQ(v, true) << j.registro();
    // A sessão reaberta mostra na hora a conversa de antes do pedido.
    v = esperar_na_pagina(j, so_o_primeiro);
    EXPECT_EQ(v, true) << na_pagina(j, "return document.getElementById('conversa').innerText;").dump();
    auto voltas = despejos(a.voltas);
    ASSERT_GE(voltas.size(), 2u) << ler_tudo(a.voltas);
    EXPECT_EQ(voltas.front().value("dry_run", false), true);
    EXPECT_FALSE(voltas.back().contains("dry_run"));
    EXPECT_EQ(voltas.back().value("user_message_id", ""), voltas.front().value("user_message_id", "x"));
    EXPECT_TRUE(esperar_no_registro(j, "aba " + std::to_string(id) + ": código de volta a antes do pedido "));
    int reaberturas = 0;
    for (const auto& d : despejos(a.despejo))
        if (tem_par(d["args"], "--resume", sessao) && tem_par(d["args"], "--fork-session", "--resume-session-at")) ++reaberturas;
    EXPECT_EQ(reaberturas, 2) << ler_tudo(a.despejo);
}

// Uma bifurcação de uma sessão com título: a aba nova se chama "{título} · bifurcada" e continua
// assim depois do primeiro pedido dela (o claude copia a conversa de origem, com o título de lá, só
// então), e a linha dela mostra o último pedido da conversa que carrega, não "sem pedido ainda".
TEST(ConversaAFundo, BifurcadaGuardaOTituloEMostraOUltimoPedido) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    auto id = sessao_no_projeto(a);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(clicar(j, "#cabeca .cab-renomear"), "");
    ASSERT_EQ(teclar(j, ".cab-nome-campo", std::string("Origem") + kEnter), "");
    ASSERT_EQ(esperar_na_pagina(j, "return tela.selecionada.titulo === 'Origem';"), true);
    mandar(j, "primeiro pedido", "Resposta do falso-claude: primeiro pedido");
    mandar(j, "segundo pedido", "Resposta do falso-claude: segundo pedido");

    // "Bifurcar daqui" no segundo pedido, pelo ponteiro de verdade.
    const std::string pedido = "#conversa .msg-pedido:has(.pedido-acoes)";
    ASSERT_EQ(esperar_na_pagina(j, "return document.querySelectorAll(" + texto_js(pedido) + ").length === 2;"), true);
    const std::string ultimo = "[...document.querySelectorAll(" + texto_js(pedido) + ")].pop()";
    na_pagina(j, ultimo + ".scrollIntoView({block: 'center'}); return true;");
    auto [x0, y0] = origem(j);
    auto texto = na_pagina(j, "const r = " + ultimo + ".querySelector('.msg-pedido-texto').getBoundingClientRect();"
                              "return [Math.round(r.left + 10), Math.round(r.top + r.height / 2)];");
    ASSERT_EQ(xdotool(j, {"mousemove", "--sync", std::to_string(x0 + texto[0].get<int>()), std::to_string(y0 + texto[1].get<int>())}).codigo, 0);
    auto botao = esperar_na_pagina(j, "const b = " + ultimo + ".querySelectorAll('.pedido-acoes button')[1]; const r = b.getBoundingClientRect();"
                                      "return getComputedStyle(b.parentElement).opacity === '1' ? "
                                      "[Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null;");
    ASSERT_TRUE(botao.is_array()) << botao.dump();
    ASSERT_EQ(xdotool(j, {"mousemove", "--sync", std::to_string(x0 + botao[0].get<int>()), std::to_string(y0 + botao[1].get<int>()), "click", "1"}).codigo, 0);
    auto v = esperar_na_pagina(j, "const s = tela.selecionada; return s.id !== " + std::to_string(id) + " && s.canal && s.canal.pronto;");
    ASSERT_EQ(v, true) << j.registro();
    const std::string linha = "tela.selecionada.linha";
    v = esperar_na_pagina(j, "const l = " + linha + "; return l.querySelector('.sessao-nome').textContent === 'Origem · bifurcada' && "
                             "l.querySelector('.sessao-pedido').textContent === 'primeiro pedido';");
    EXPECT_EQ(v, true) << na_pagina(j, "return " + linha + ".innerText;").dump();

    // O primeiro pedido da bifurcada: o título continua, até o transcript dela o confirmar.
    ASSERT_EQ(teclar(j, "#capa-campo", "\xee\x80\x89" "a" "\xee\x80\x80"), "");  // Ctrl+A: o rascunho sai com o que vier
    mandar(j, "pedido da bifurcada", "Resposta do falso-claude: pedido da bifurcada");
    v = esperar_na_pagina(j, "const s = tela.selecionada; return s.tituloPedido === '' && s.titulo === 'Origem · bifurcada' && "
                             + linha + ".querySelector('.sessao-nome').textContent === 'Origem · bifurcada';");
    EXPECT_EQ(v, true) << na_pagina(j, "const s = tela.selecionada; return [s.titulo, s.tituloPedido, s.transcript];").dump();
    const std::string transcript = na_pagina(j, "return tela.selecionada.transcript;").get<std::string>();
    std::string titulo_no_fim;
    for (const auto& l : despejos(transcript))
        if (l.value("type", "") == "custom-title") titulo_no_fim = l.value("customTitle", "");
    EXPECT_EQ(titulo_no_fim, "Origem · bifurcada") << ler_tudo(transcript) << j.registro();
    EXPECT_EQ(na_pagina(j, "return porId(" + std::to_string(id) + ").titulo;"), "Origem");
}

// O botão de copiar das seções de uma caixa de ferramenta: escondido até o ponteiro passar pela
// seção ou o Tab chegar nele, por cima do bloco no canto (o clique do mouse é dele, não do bloco), e
// o que ele copia sai no campo com o Ctrl+V de uma pessoa.
TEST(ConversaAFundo, BotaoDeCopiarDaCaixaApareceNoPonteiroENoTabECopia) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    ASSERT_NE(sessao_no_projeto(a), 0u);
    mandar(j, "saida 2", "saída de 2 linhas");
    const std::string secoes = "[...document.querySelectorAll('#conversa .ferr-es')]";
    const std::string entrada = secoes + "[0].querySelector('.botao-copiar')";
    const std::string saida = secoes + "[1].querySelector('.botao-copiar')";
    ASSERT_EQ(esperar_na_pagina(j, "return " + secoes + ".length === 2 && !" + a_vista(entrada) + " && !" + a_vista(saida) + ";"), true)
        << na_pagina(j, "return document.getElementById('conversa').innerHTML.slice(-3000);").dump();
    // Cada botão no canto de cima à direita do seu bloco, a 3 px das bordas, e o bloco na coluna
    // ao lado do rótulo.
    const Json lugares = na_pagina(j, "return " + secoes + ".map((s) => { const p = s.querySelector('pre').getBoundingClientRect(),"
                                      " b = s.querySelector('.botao-copiar').getBoundingClientRect(), r = s.querySelector('.ferr-rotulo').getBoundingClientRect();"
                                      " return [Math.round(p.right - b.right), Math.round(b.top - p.top), Math.round(p.top - r.top), p.left >= r.right]; });");
    EXPECT_EQ(lugares, Json::parse("[[3, 3, 0, true], [3, 3, 0, true]]"));
    const auto focar_a_janela = [&] {
        (void)xdotool(j, {"search", "--sync", "--onlyvisible", "--name", "^UVO$", "windowfocus", "--sync"});
    };
    // O campo vazio, o Ctrl+V e o que chegou nele (uma colagem perdida antes de a janela ter o foco
    // é tentada de novo).
    const auto colado = [&](const std::string& esperado) {
        EXPECT_EQ(clicar(j, "#capa-campo"), "");
        const std::string valor = "document.getElementById('capa-campo').value";
        const bool colou = esperar_que([&] {
            na_pagina(j, valor + " = ''; return true;");
            focar_a_janela();
            (void)j.xdotool({"key", "ctrl+v"});
            return esperar_que([&] { return na_pagina(j, "return " + valor + ";") == esperado; }, 5s);
        });
        EXPECT_TRUE(colou) << na_pagina(j, "return " + valor + ";").dump();
    };

    // O ponteiro sobre a saída mostra o botão dela, e o clique de verdade no meio dele copia.
    na_pagina(j, secoes + "[1].scrollIntoView({block: 'center'}); return true;");
    auto [x0, y0] = origem(j);
    const Json bloco = na_pagina(j, "const r = " + secoes + "[1].querySelector('pre').getBoundingClientRect();"
                                    "return [Math.round(r.left + 20), Math.round(r.top + r.height / 2)];");
    ASSERT_EQ(xdotool(j, {"mousemove", "--sync", std::to_string(x0 + bloco[0].get<int>()), std::to_string(y0 + bloco[1].get<int>())}).codigo, 0);
    const Json botao = esperar_na_pagina(j, "const b = " + saida + ", r = b.getBoundingClientRect();"
                                            "const x = r.left + r.width / 2, y = r.top + r.height / 2;"
                                            "return " + a_vista("b") + " && b.contains(document.elementFromPoint(x, y)) ? [Math.round(x), Math.round(y)] : null;");
    ASSERT_TRUE(botao.is_array()) << botao.dump()
                                  << na_pagina(j, "const b = " + saida + ", r = b.getBoundingClientRect(); const e = document.elementFromPoint("
                                                  "r.left + r.width / 2, r.top + r.height / 2); return [getComputedStyle(b).color, e && e.outerHTML.slice(0, 200)];").dump();
    EXPECT_FALSE(verdadeiro(na_pagina(j, "return " + a_vista(entrada) + ";"))) << "o ponteiro na saída mostra só o botão dela";
    ASSERT_EQ(xdotool(j, {"mousemove", "--sync", std::to_string(x0 + botao[0].get<int>()), std::to_string(y0 + botao[1].get<int>()), "click", "1"}).codigo, 0);
    EXPECT_EQ(esperar_na_pagina(j, "const b = " + saida + "; return b.classList.contains('copiado') && b.title === 'Copiado';"), true);
    colado("linha 1 da saída do comando\nlinha 2 da saída do comando");

    // Pelo teclado, com o ponteiro longe: o Tab que sai do título da caixa chega ao botão da entrada,
    // que aparece com o foco, e o Enter copia o comando.
    ASSERT_EQ(xdotool(j, {"mousemove", "--sync", std::to_string(x0 + 2), std::to_string(y0 + 2)}).codigo, 0);
    ASSERT_EQ(na_pagina(j, "document.querySelector('#conversa .ferr > summary').focus(); return !" + a_vista(entrada) + ";"), true);
    focar_a_janela();
    ASSERT_EQ(j.xdotool({"key", "Tab"}), "");
    ASSERT_EQ(esperar_na_pagina(j, "const b = " + entrada + "; return document.activeElement === b && " + a_vista("b") + ";"), true)
        << na_pagina(j, "const a = document.activeElement; return [a && a.outerHTML.slice(0, 200), getComputedStyle(" + entrada + ").color];").dump();
    ASSERT_EQ(j.xdotool({"key", "Return"}), "");
    EXPECT_EQ(esperar_na_pagina(j, "const b = " + entrada + "; return b.classList.contains('copiado') && b.title === 'Copiado';"), true);
    colado("seq 2");
}

// O botão de copiar por cima de um bloco que rola (código da resposta mais alto que 480 px) ou
// corta (saída de ferramenta de mais de 4 linhas): o clique de verdade no meio dele copia e não cai
// no bloco (que abriria a seção).
TEST(ConversaAFundo, BotaoDeCopiarPorCimaDoBlocoQueRolaOuCorta) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    ASSERT_NE(sessao_no_projeto(a), 0u);
    mandar(j, "saida 12", "saída de 12 linhas");
    // O falso claude devolve o pedido: um bloco de código de 60 linhas largas, que rola nos dois sentidos.
    std::string codigo = "veja\n\n```\n";
    for (int i = 0; i < 60; ++i) codigo += "linha " + std::to_string(i) + " " + std::string(150, 'x') + "\n";
    codigo += "```\n";
    ASSERT_EQ(na_pagina(j, "const c = document.getElementById('capa-campo'); c.value = " + texto_js(codigo) +
                              "; c.dispatchEvent(new Event('input')); return true;"), true);
    ASSERT_EQ(clicar(j, "#capa-enviar"), "");
    const std::string saida = "document.querySelector('#conversa .ferr-saida')";
    const std::string bloco_de_codigo = "document.querySelector('#conversa .msg-texto .codigo')";
    ASSERT_EQ(esperar_na_pagina(j, "const p = " + bloco_de_codigo + "?.querySelector('pre'), s = " + saida + "?.querySelector('pre');"
                                   "return !!p && p.scrollHeight > p.clientHeight && p.scrollWidth > p.clientWidth && s.classList.contains('corta')"
                                   " && ['pronta', 'terminou'].includes(tela.selecionada.estado);"), true);
    // A pessoa sobe com a roda: a conversa deixa de acompanhar o fim, e o que ainda chegar da resposta
    // não a leva de volta para baixo enquanto o ponteiro procura o botão.
    auto [x0, y0] = origem(j);
    const Json meio = na_pagina(j, "const r = document.getElementById('conversa').getBoundingClientRect();"
                                   "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
    ASSERT_EQ(xdotool(j, {"mousemove", "--sync", std::to_string(x0 + meio[0].get<int>()), std::to_string(y0 + meio[1].get<int>())}).codigo, 0);
    bool subiu = false;
    for (int vez = 0; vez < 50 && !subiu; ++vez) {
        ASSERT_EQ(xdotool(j, {"click", "--repeat", "5", "4"}).codigo, 0);
        subiu = na_pagina(j, "return !document.querySelector('.ir-ao-fim').hidden;") == true;
    }
    ASSERT_TRUE(subiu) << "a roda não tirou a conversa do fim";
    for (const std::string& caixa : {saida, bloco_de_codigo}) {
        SCOPED_TRACE(caixa);
        const std::string pre = caixa + ".querySelector('pre')", botao = caixa + ".querySelector('.botao-copiar')";
        na_pagina(j, pre + ".scrollIntoView({block: 'center'}); return true;");
        const Json dentro = na_pagina(j, "const r = " + pre + ".getBoundingClientRect(); return [Math.round(r.left + 20), Math.round(r.top + 20)];");
        ASSERT_EQ(xdotool(j, {"mousemove", "--sync", std::to_string(x0 + dentro[0].get<int>()), std::to_string(y0 + dentro[1].get<int>())}).codigo, 0);
        const Json centro = esperar_na_pagina(j, "const b = " + botao + ", r = b.getBoundingClientRect();"
                                                 "const x = r.left + r.width / 2, y = r.top + r.height / 2;"
                                                 "return " + a_vista("b") + " && b.contains(document.elementFromPoint(x, y)) ? [Math.round(x), Math.round(y)] : null;");
        ASSERT_TRUE(centro.is_array()) << na_pagina(j, "const r = " + botao + ".getBoundingClientRect(); const e = document.elementFromPoint("
                                                       "r.left + r.width / 2, r.top + r.height / 2); return [e && e.outerHTML.slice(0, 120), r.top, innerHeight, getComputedStyle(" + botao + ").color];").dump();
        ASSERT_EQ(xdotool(j, {"mousemove", "--sync", std::to_string(x0 + centro[0].get<int>()), std::to_string(y0 + centro[1].get<int>()), "click", "1"}).codigo, 0);
        EXPECT_EQ(esperar_na_pagina(j, "return " + botao + ".classList.contains('copiado');"), true);
    }
    EXPECT_EQ(na_pagina(j, "return " + saida + ".closest('.ferr-corpo').classList.contains('aberto');"), false) << "o clique abriu a seção";

    // Pelo teclado, com o ponteiro longe: o Tab chega ao botão da saída cortada, que aparece por
    // cima dela (é ele no meio de si mesmo), e o Enter copia.
    const std::string botao_da_saida = saida + ".querySelector('.botao-copiar')";
    ASSERT_EQ(xdotool(j, {"mousemove", "--sync", std::to_string(x0 + 2), std::to_string(y0 + 2)}).codigo, 0);
    ASSERT_EQ(na_pagina(j, "const b = " + botao_da_saida + "; b.classList.remove('copiado'); b.closest('.ferr').querySelector('summary').focus();"
                           " return document.activeElement !== b;"), true);
    (void)xdotool(j, {"search", "--sync", "--onlyvisible", "--name", "^UVO$", "windowfocus", "--sync"});
    bool chegou = false;
    for (int tab = 0; tab < 4 && !chegou; ++tab) {
        na_pagina(j, "globalThis.__antes = document.activeElement; return true;");
        ASSERT_EQ(j.xdotool({"key", "Tab"}), "");
        const Json foco = esperar_na_pagina(j, "const a = document.activeElement; return a !== __antes ? (a === " + botao_da_saida + " ? 'nele' : 'antes') : null;");
        ASSERT_TRUE(foco.is_string()) << "o Tab não mudou o foco";
        chegou = foco == "nele";
    }
    ASSERT_TRUE(chegou) << na_pagina(j, "const a = document.activeElement; return a && a.outerHTML.slice(0, 200);").dump();
    EXPECT_EQ(esperar_na_pagina(j, "const b = " + botao_da_saida + ", r = b.getBoundingClientRect();"
                                   "return " + a_vista("b") + " && b.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));"),
              true);
    ASSERT_EQ(j.xdotool({"key", "Return"}), "");
    EXPECT_EQ(esperar_na_pagina(j, "return " + botao_da_saida + ".classList.contains('copiado');"), true);
    EXPECT_EQ(na_pagina(j, "return " + saida + ".closest('.ferr-corpo').classList.contains('aberto');"), false);
}

// Caminhos citados numa resposta abrem no visualizador: texto na linha, tabela CSV, planilha xlsx e PNG.
TEST(ConversaAFundo, CaminhosCitadosAbremNoVisualizador) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    fs::create_directories(a.projeto / "src");
    gravar(a.projeto / "src" / "app.ts", "const a = 1;\nconst b = 2;\nconst c = 3;\n");
    gravar(a.projeto / "dados.csv", "nome;valor\nana;10\nbia;20\n");
    gravar(a.projeto / "foto.png", base64_para_bytes(kPng));
    gravar(a.projeto / "relatorio.pdf", pdf_pequeno());
    montar_zip(a.projeto / "livro.xlsx",
               {{"xl/workbook.xml", R"(<?xml version="1.0"?><workbook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Enorme" sheetId="3" r:id="rId3"/><sheet name="Vendas" sheetId="1" r:id="rId1"/><sheet name="Resumo" sheetId="2" r:id="rId2"/></sheets></workbook>)"},
                {"xl/_rels/workbook.xml.rels", R"(<?xml version="1.0"?><Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Target="worksheets/sheet2.xml"/><Relationship Id="rId3" Target="worksheets/enorme.xml"/></Relationships>)"},
                // Mais de 64 MiB descompactados (uns 64 KB no arquivo): passa do limite de leitura.
                {"xl/worksheets/enorme.xml", "<worksheet><sheetData>" + std::string(65u * 1024 * 1024, ' ') + "</sheetData></worksheet>"},
                {"xl/worksheets/sheet1.xml", R"(<worksheet><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>produto</t></is></c><c r="B1"><v>42</v></c></row></sheetData></worksheet>)"},
                {"xl/worksheets/sheet2.xml", R"(<worksheet><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>total</t></is></c></row></sheetData></worksheet>)"}});
    // A primeira folha passa da memória de uma folha (10.000 × 200 textos de 20 caracteres), a
    // segunda é pequena: as duas aparecem, a grande com as primeiras linhas.
    {
        std::string enorme = "<worksheet><sheetData>";
        std::string linha;
        for (int c = 0; c < 200; ++c) linha += R"(<c t="s"><v>0</v></c>)";
        enorme.reserve(10000 * (linha.size() + 24) + 64);
        for (int r = 1; r <= 10000; ++r) enorme += "<row r=\"" + std::to_string(r) + "\">" + linha + "</row>";
        enorme += "</sheetData></worksheet>";
        montar_zip(a.projeto / "grande.xlsx",
                   {{"xl/workbook.xml", R"(<workbook xmlns:r="r"><sheets><sheet name="Enorme" r:id="rId1"/><sheet name="Pequena" r:id="rId2"/></sheets></workbook>)"},
                    {"xl/_rels/workbook.xml.rels", R"(<Relationships><Relationship Id="rId1" Target="worksheets/enorme.xml"/><Relationship Id="rId2" Target="worksheets/pequena.xml"/></Relationships>)"},
                    {"xl/sharedStrings.xml", "<sst><si><t>texto de vinte letras</t></si></sst>"},
                    {"xl/worksheets/enorme.xml", enorme},
                    {"xl/worksheets/pequena.xml", R"(<worksheet><sheetData><row r="1"><c t="inlineStr"><is><t>pequena 1</t></is></c></row>)"
                                                  R"(<row r="2"><c t="inlineStr"><is><t>pequena 2</t></is></c></row>)"
                                                  R"(<row r="3"><c t="inlineStr"><is><t>pequena 3</t></is></c></row></sheetData></worksheet>)"}});
    }
    ASSERT_NE(sessao_no_projeto(a), 0u);
    mandar(j, "veja src/app.ts:2, dados.csv:1, livro.xlsx:1, grande.xlsx:1, foto.png:1 e relatorio.pdf:1",
           "Resposta do falso-claude: veja src/app.ts:2, dados.csv:1, livro.xlsx:1, grande.xlsx:1, foto.png:1 e relatorio.pdf:1");
    const std::string resposta = "#conversa .msg-texto ";

    ASSERT_EQ(clicar(j, resposta + "[data-caminho=\"src/app.ts:2\"]"), "");
    auto v = esperar_na_pagina(j, "const c = document.getElementById('arquivo-corpo');"
                                  "return !c.hidden && document.getElementById('artefato-titulo').textContent === 'app.ts' && "
                                  "c.querySelector('.ln.alvo .ln-n')?.textContent === '2' && c.innerText.includes('const b = 2;');");
    ASSERT_EQ(v, true) << na_pagina(j, "return [document.getElementById('artefato-aviso').innerText, document.getElementById('arquivo-corpo').innerText];").dump()
                       << j.registro();

    ASSERT_EQ(clicar(j, resposta + "[data-caminho=\"dados.csv:1\"]"), "");
    v = esperar_na_pagina(j, "const t = document.querySelector('#arquivo-corpo table.tabela-arquivo');"
                             "return !!t && [...t.querySelectorAll('thead th')].map((e) => e.textContent).join('|') === '|nome|valor' && "
                             "t.querySelector('tbody tr:nth-child(2) td.num')?.textContent === '20';");
    ASSERT_EQ(v, true) << na_pagina(j, "return document.getElementById('arquivo-corpo').innerHTML.slice(0, 600);").dump();
    // "Texto" mostra o mesmo arquivo numerado.
    ASSERT_EQ(clicar(j, "#arquivo-modos .arquivo-modo:nth-child(2)"), "");
    v = esperar_na_pagina(j, "return !!document.querySelector('#arquivo-corpo .codigo-arquivo');");
    EXPECT_EQ(v, true);

    ASSERT_EQ(clicar(j, resposta + "[data-caminho=\"livro.xlsx:1\"]"), "");
    v = esperar_na_pagina(j, "const t = document.querySelector('#arquivo-corpo table.tabela-arquivo.excel');"
                             "return !!t && t.querySelector('tbody td')?.textContent === 'produto' && "
                             "document.querySelectorAll('#arquivo-abas .arquivo-aba').length === 2;");
    ASSERT_EQ(v, true) << na_pagina(j, "return document.getElementById('arquivo-corpo').innerHTML.slice(0, 600);").dump() << j.registro();
    // A folha que passa do limite de leitura não vem, mas a pessoa sabe qual e por quê.
    // Um parágrafo por planilha de fora (o innerText do bloco traz ou não a quebra final conforme o desenho).
    const std::string de_fora = "const b = document.querySelector('#arquivo-corpo .arquivo-de-fora');"
                                "return b ? [...b.querySelectorAll('p')].map((p) => p.textContent).join('\\n') : null;";
    EXPECT_EQ(na_pagina(j, de_fora),
              Json("A planilha Enorme ficou de fora: passa do limite de leitura do visualizador; abra no Excel."));
    ASSERT_EQ(clicar(j, "#arquivo-abas .arquivo-aba:nth-child(2)"), "");
    v = esperar_na_pagina(j, "return document.querySelector('#arquivo-corpo tbody td')?.textContent === 'total';");
    EXPECT_EQ(v, true);
    EXPECT_EQ(na_pagina(j, de_fora),
              Json("A planilha Enorme ficou de fora: passa do limite de leitura do visualizador; abra no Excel."));
    {
        auto png = j.captura();
        fs::create_directories(fs::path(UVO_BINARIOS) / "capturas");
        std::ofstream(fs::path(UVO_BINARIOS) / "capturas" / "visor-planilha-de-fora.png", std::ios::binary) << png;
    }

    // A folha grande primeiro já não esconde as outras: ela aparece com as primeiras linhas e a
    // nota de quantas são, e a pequena vem inteira na aba dela.
    ASSERT_EQ(clicar(j, resposta + "[data-caminho=\"grande.xlsx:1\"]"), "");
    v = esperar_na_pagina(j, "const t = document.querySelector('#arquivo-corpo table.tabela-arquivo.excel');"
                             "return !!t && document.getElementById('artefato-titulo').textContent === 'grande.xlsx' && "
                             "t.querySelector('tbody td')?.textContent === 'texto de vinte letras' && "
                             "[...document.querySelectorAll('#arquivo-abas .arquivo-aba')].map((a) => a.textContent).join('|') === 'Enorme|Pequena';");
    ASSERT_EQ(v, true) << na_pagina(j, "return [document.getElementById('artefato-aviso').innerText, "
                                       "document.getElementById('arquivo-corpo').innerText.slice(0, 400)];").dump()
                       << j.registro();
    EXPECT_NE(na_pagina(j, "return document.getElementById('arquivo-info').innerText;").get<std::string>().find("mostrando 1.000 de 10.000 linhas"),
              std::string::npos)
        << na_pagina(j, "return document.getElementById('arquivo-info').innerText;").dump();
    EXPECT_EQ(na_pagina(j, "return !!document.querySelector('#arquivo-corpo .arquivo-de-fora');"), Json(false));
    ASSERT_EQ(clicar(j, "#arquivo-abas .arquivo-aba:nth-child(2)"), "")
        << na_pagina(j, "const r = (e) => { const b = e.getBoundingClientRect(); return [b.left, b.top, b.width, b.height]; };"
                        "const a = document.querySelector('#arquivo-abas .arquivo-aba:nth-child(2)');"
                        "return { aba: r(a), abas: r(a.parentElement), janela: [innerWidth, innerHeight, scrollX, scrollY], "
                        "corpo: r(document.getElementById('arquivo-corpo')), painel: r(document.getElementById('artefato')), "
                        "doc: [document.documentElement.scrollWidth, document.documentElement.scrollHeight] };").dump();
    v = esperar_na_pagina(j, "return [...document.querySelectorAll('#arquivo-corpo tbody td')].map((t) => t.textContent).join('|') === "
                             "'pequena 1|pequena 2|pequena 3' && document.getElementById('arquivo-info').innerText.includes('3 linhas');");
    EXPECT_EQ(v, true) << na_pagina(j, "return [document.getElementById('arquivo-corpo').innerText.slice(0, 400), "
                                       "document.getElementById('arquivo-info').innerText];").dump();

    ASSERT_EQ(clicar(j, resposta + "[data-caminho=\"foto.png:1\"]"), "");
    v = esperar_na_pagina(j, "const i = document.querySelector('#arquivo-corpo .arquivo-imagem img');"
                             "return !!i && i.complete && i.naturalWidth === 2 && i.naturalHeight === 1 && "
                             "document.getElementById('arquivo-info').innerText.includes('2 × 1');");
    EXPECT_EQ(v, true) << j.registro();
    EXPECT_TRUE(esperar_no_registro(j, "arquivo: " + (a.projeto / "foto.png").string() + " no painel (caminho na conversa, imagem, 1 KB)"))
        << j.registro();

    // O PDF vai à moldura da vista de PDF da própria página, com os bytes lidos.
    ASSERT_EQ(clicar(j, resposta + "[data-caminho=\"relatorio.pdf:1\"]"), "");
    v = esperar_na_pagina(j, "const f = document.querySelector('#arquivo-corpo iframe.arquivo-pdf');"
                             "return !!f && f.src.startsWith('blob:') && document.getElementById('arquivo-corpo').classList.contains('com-pdf');");
    ASSERT_EQ(v, true) << j.registro();
    // A WebKitGTK mostra o PDF na própria vista de PDF (PDF.js): a página branca com o retângulo
    // preto aparece desenhada dentro da moldura.
    // A moldura é medida a cada volta: o painel pode ainda estar se acomodando na primeira.
    std::pair<int, int> pretos_e_brancos{0, 0};
    Json moldura;
    bool desenhou = esperar_que([&] {
        moldura = na_pagina(j, "const b = document.querySelector('#arquivo-corpo iframe.arquivo-pdf').getBoundingClientRect();"
                               "return [Math.round(b.left), Math.round(b.top), Math.round(b.width), Math.round(b.height)];");
        if (!moldura.is_array() || moldura.size() != 4) return false;
        auto img = ler_png(j.captura());
        if (!img) return false;
        const int x0 = moldura[0].get<int>(), y0 = moldura[1].get<int>();
        const int x1 = std::min<int>(x0 + moldura[2].get<int>(), static_cast<int>(img->largura));
        const int y1 = std::min<int>(y0 + moldura[3].get<int>(), static_cast<int>(img->altura));
        pretos_e_brancos = {0, 0};
        for (int y = std::max(y0, 0); y < y1; ++y) {
            for (int x = std::max(x0, 0); x < x1; ++x) {
                const std::uint8_t* p = &img->rgb[(static_cast<std::size_t>(y) * img->largura + x) * 3];
                if (p[0] < 16 && p[1] < 16 && p[2] < 16) ++pretos_e_brancos.first;
                if (p[0] > 240 && p[1] > 240 && p[2] > 240) ++pretos_e_brancos.second;
            }
        }
        return pretos_e_brancos.first > 5000 && pretos_e_brancos.second > 2000;
    });
    EXPECT_TRUE(desenhou) << pretos_e_brancos.first << " pretos, " << pretos_e_brancos.second << " brancos na moldura "
                          << moldura.dump() << "; "
                          << na_pagina(j, "const d = document.querySelector('#arquivo-corpo iframe.arquivo-pdf').contentDocument;"
                                          "return d ? d.contentType : null;").dump()
                          << j.registro();
    EXPECT_EQ(j.registro().find("navegação recusada"), std::string::npos) << j.registro();
}


namespace {

// Cita `nome`:1 numa sessão no projeto, clica no caminho e confere a planilha grande mostrada: as
// abas Enorme e Pequena, a primeira célula, a nota de quantas linhas a folha tem, as duas primeiras
// células da segunda linha e, com a aba da pequena clicada, as linhas dela.
void conferir_planilha_grande_citada(Ambiente& a, const std::string& nome, const std::string& primeira_celula,
                                     const std::string& nota, const Json& segunda_linha) {
    auto& j = a.j();
    ASSERT_NE(sessao_no_projeto(a), 0u);
    mandar(j, "veja " + nome + ":1", "Resposta do falso-claude: veja " + nome + ":1");
    ASSERT_EQ(clicar(j, "#conversa .msg-texto [data-caminho=\"" + nome + ":1\"]"), "");
    auto v = esperar_na_pagina(j, "const t = document.querySelector('#arquivo-corpo table.tabela-arquivo.excel');"
                                  "return !!t && document.getElementById('artefato-titulo').textContent === " + texto_js(nome) + " && "
                                  "[...document.querySelectorAll('#arquivo-abas .arquivo-aba')].map((a) => a.textContent).join('|') === 'Enorme|Pequena' && "
                                  "t.querySelector('tbody tr td')?.textContent === " + texto_js(primeira_celula) + ";");
    ASSERT_EQ(v, true) << na_pagina(j, "return [document.getElementById('artefato-aviso').innerText, "
                                       "document.getElementById('arquivo-corpo').innerText.slice(0, 400)];").dump()
                       << j.registro();
    // A pessoa vê as primeiras linhas (a página desenha 1.000 de 200 colunas) e quantas a folha tem.
    const std::string info = na_pagina(j, "return document.getElementById('arquivo-info').innerText;").get<std::string>();
    EXPECT_NE(info.find(nota), std::string::npos) << info;
    EXPECT_EQ(na_pagina(j, "return [...document.querySelectorAll('#arquivo-corpo tbody tr:nth-child(2) td')].slice(0, 2).map((t) => t.textContent);"),
              segunda_linha);
    EXPECT_EQ(na_pagina(j, "return !!document.querySelector('#arquivo-corpo .arquivo-de-fora');"), Json(false));
    ASSERT_EQ(clicar(j, "#arquivo-abas .arquivo-aba:nth-child(2)"), "");
    v = esperar_na_pagina(j, "return [...document.querySelectorAll('#arquivo-corpo tbody td')].map((t) => t.textContent).join('|') === "
                             "'pequena 1|pequena 2|pequena 3' && document.getElementById('arquivo-info').innerText.includes('3 linhas');");
    EXPECT_EQ(v, true) << na_pagina(j, "return [document.getElementById('arquivo-corpo').innerText.slice(0, 400), "
                                       "document.getElementById('arquivo-info').innerText];").dump();
}

}  // namespace

// Um ods cuja primeira folha passa das células que o livro lê (5.000 linhas e depois 17 grupos de
// 5.000 linhas repetidas, 200 colunas: 18 milhões de células em 1,1 MB de content.xml) e
// uma folha pequena depois dela, no mesmo content.xml: a grande aparece com as primeiras linhas e
// a nota de quantas são, e a aba da pequena, clicada, mostra as linhas dela.
TEST(ConversaAFundo, OdsComAPrimeiraFolhaGrandeMostraAsSeguintes) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    {
        auto linha = [](const std::string& primeira) {
            return "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>" + primeira +
                   "</text:p></table:table-cell><table:table-cell table:number-columns-repeated=\"199\" "
                   "office:value-type=\"float\" office:value=\"7\"/></table:table-row>";
        };
        std::string c = R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
                        R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0">)"
                        R"(<office:body><office:spreadsheet><table:table table:name="Enorme">)";
        for (int l = 1; l <= 5000; ++l) c += linha("linha " + std::to_string(l));
        std::string repetidas = linha("repetida");
        repetidas.insert(std::string_view("<table:table-row").size(), " table:number-rows-repeated=\"5000\"");
        for (int b = 0; b < 17; ++b) c += repetidas;
        c += R"(</table:table><table:table table:name="Pequena">)";
        for (int l = 1; l <= 3; ++l)
            c += "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>pequena " + std::to_string(l) +
                 "</text:p></table:table-cell></table:table-row>";
        c += "</table:table></office:spreadsheet></office:body></office:document-content>";
        montar_zip(a.projeto / "grande.ods", {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", c}});
    }
    conferir_planilha_grande_citada(a, "grande.ods", "linha 1", "mostrando 1.000 de 90.000 linhas",
                                    Json::parse(R"(["linha 2", "7"])"));
}


// Um xlsb como o Excel grava: a primeira folha com 10.000 × 200 textos compartilhados (a tabela de
// textos, 94 MB descompactada, passa do que o livro lê) e uma pequena depois, com os textos dela no
// fim da tabela. A grande aparece com as primeiras linhas e os textos delas, a nota de quantas
// são, e a aba da pequena, clicada, mostra as linhas dela.
TEST(ConversaAFundo, XlsbComTextosCompartilhadosGrandesMostraAsPrimeirasLinhas) {
    namespace livros = uvo::teste::livros;
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    const livros::Folha enorme{"Enorme", 10000, 200};
    livros::montar_xlsb(a.projeto / "grande.xlsb", {enorme, {"Pequena", 3, 1}}, true);
    conferir_planilha_grande_citada(a, "grande.xlsb", livros::texto(enorme, 1, 1), "mostrando 1.000 de 10.000 linhas",
                                    Json::array({livros::texto(enorme, 2, 1), livros::texto(enorme, 2, 2)}));
}


// Pastas de trabalho hostis (pequenas no disco, com milhões de tabelas, textos compartilhados ou
// folhas) abertas pelo caminho citado numa resposta: cada uma aparece com o aviso em até 2 s de
// trabalho do programa e da página, o programa e o processo da página crescem no máximo 200 MB, e
// a página nunca fica parada mais de 100 ms de uma vez. O relógio da página é instalado antes do
// clique (uma tarefa a cada 5 ms anota cada intervalo longo entre duas); do intervalo sai o que a
// thread da página esperou na fila do processador, que numa máquina ocupada não é culpa dela.
TEST(ConversaAFundo, PlanilhasHostisAbremPeloCaminhoCitado) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    struct Caso {
        const uvo::teste::PlanilhaHostil* classe;
        std::string aviso;  // o último parágrafo do aviso acima da planilha; vazio: sem aviso, a tabela à vista
        std::size_t abas;
    };
    std::vector<Caso> casos;
    const auto alem = [](const char* n) {
        return std::string("Mais ") + n + " planilhas deste arquivo não foram lidas: o visualizador lê as 300 primeiras; abra no Excel.";
    };
    for (const auto& c : uvo::teste::planilhas_hostis()) {
        ASSERT_TRUE(c.gravar(a.projeto / c.arquivo)) << c.descricao;
        if (c.arquivo == "tabelas-vazias.ods") casos.push_back({&c, alem("1.999.700"), 300});
        // A folha Fim usa o último texto, além da tabela guardada: ele é buscado só para ela, e as
        // duas folhas aparecem.
        else if (c.arquivo == "textos-vazios.xlsb") casos.push_back({&c, "", 2});
        else if (c.arquivo == "boundsheets.xls") casos.push_back({&c, alem("1.499.700"), 300});
        else if (c.arquivo == "many_boundsheets_grid.xls") casos.push_back({&c, alem("2.700"), 300});
        else casos.push_back({&c, alem("2.299.700"), 300});
    }
    ASSERT_EQ(casos.size(), 6u);
    ASSERT_NE(sessao_no_projeto(a), 0u);
    std::string citacao = "veja";
    for (const auto& c : casos) citacao += " " + c.classe->arquivo + ":1";
    mandar(j, citacao, "Resposta do falso-claude: " + citacao);
    const std::string resposta = "#conversa .msg-texto ";

    const auto programa_pid = pid_do_programa(j);
    ASSERT_TRUE(programa_pid);
    const auto paginas = filhos_de(*programa_pid, "WebKitWebProces");
    ASSERT_EQ(paginas.size(), 1u);
    const int pagina = paginas[0];
    const std::vector<int> medidos = {*programa_pid, pagina};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.classe->descricao);
        // O clique anota a sua hora (só lendo, na fase de captura); o relógio anota os intervalos
        // longos entre suas tarefas e a hora em que o aviso deste arquivo apareceu.
        na_pagina(j, "globalThis.__relogio?.parar?.();"
                     "const r = { lacunas: [], ultimo: performance.now(), clique: 0, aviso: 0, ativo: true,"
                     "  esperado: " + texto_js(c.aviso) + ", titulo: " + texto_js(c.classe->arquivo) + " };"
                     "globalThis.__relogio = r;"
                     "const anotar = (e) => { if (!r.clique && e.isTrusted) r.clique = performance.now(); };"
                     "document.addEventListener('click', anotar, true);"
                     "r.parar = () => { r.ativo = false; document.removeEventListener('click', anotar, true); };"
                     "const passo = () => {"
                     "  if (!r.ativo) return;"
                     "  const agora = performance.now();"
                     "  if (agora - r.ultimo > 30) r.lacunas.push([performance.timeOrigin + r.ultimo, performance.timeOrigin + agora]);"
                     "  r.ultimo = agora;"
                     "  if (!r.aviso && r.clique && document.getElementById('artefato-titulo')?.textContent === r.titulo) {"
                     "    const ps = [...document.querySelectorAll('#arquivo-corpo .arquivo-de-fora p')];"
                     "    if (r.esperado ? ps.length && ps[ps.length - 1].textContent === r.esperado"
                     "        : !ps.length && !!document.querySelector('#arquivo-corpo table.tabela-arquivo')) r.aviso = agora;"
                     "  }"
                     "  setTimeout(passo, 5);"
                     "};"
                     "setTimeout(passo, 5);"
                     "return true;");
        EsperaNaFila fila(pagina);
        // O pico de memória de cada processo recomeça do que ele tem agora.
        std::uint64_t antes = 0;
        for (int pid : medidos) {
            std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
            antes += kib_do_processo(pid, "VmRSS");
        }
        // O trabalho da abertura: a thread do programa que leu o arquivo (a que mais trabalhou) e a
        // thread da página; as outras threads seguem com o seu trabalho de fundo.
        const auto threads_antes = cpu_das_threads(*programa_pid);
        const std::string stat_da_pagina = "/proc/" + std::to_string(pagina) + "/task/" + std::to_string(pagina) + "/stat";
        const double pagina_antes = cpu_ms(stat_da_pagina);
        double carga = 0;
        if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
            if (std::fscanf(f, "%lf", &carga) != 1) carga = 0;
            std::fclose(f);
        }
        ASSERT_EQ(clicar(j, resposta + "[data-caminho=\"" + c.classe->arquivo + ":1\"]"), "");
        auto v = esperar_na_pagina(j, "return globalThis.__relogio.aviso > 0;");
        ASSERT_EQ(v, true) << na_pagina(j, "return [document.getElementById('artefato-aviso').innerText, "
                                           "document.getElementById('arquivo-corpo').innerText.slice(0, 800)];").dump()
                           << j.registro();
        std::uint64_t pico = 0;
        for (int pid : medidos) pico += kib_do_processo(pid, "VmHWM");
        const double cpu = maior_trabalho(threads_antes, cpu_das_threads(*programa_pid)) + cpu_ms(stat_da_pagina) - pagina_antes;
        // A página segue viva um pouco depois do aviso (o desenho que vem depois também conta).
        std::this_thread::sleep_for(300ms);
        const Json r = na_pagina(j, "const r = globalThis.__relogio; r.parar();"
                                    "return { tempo: r.aviso - r.clique, lacunas: r.lacunas, "
                                    "abas: document.querySelectorAll('#arquivo-abas .arquivo-aba').length };");
        double maior = 0, maior_bruta = 0;
        for (const auto& l : r.value("lacunas", Json::array())) {
            const double de = l[0].get<double>(), ate = l[1].get<double>();
            maior_bruta = std::max(maior_bruta, ate - de);
            maior = std::max(maior, ate - de - fila.entre(de, ate));
        }
        const double tempo = r.value("tempo", 1e9);
        const double mib = (static_cast<double>(pico) - static_cast<double>(antes)) / 1024.0;
        // Os números medidos ficam impressos (a meta é abrir em até 2 s, com a página parada no
        // máximo ~100 ms e até 200 MiB a mais; quem mede a meta é o benchmark das planilhas). O teste
        // só pega o defeito, com folga para a máquina cheia: antes, a mesma abertura levava de 60 s a
        // 259 s, parava a página 40 s e pedia mais de 800 MiB.
        std::printf("%-50s %6.0f ms até o aviso (%5.0f ms de CPU, carga %.0f), página parada no máximo %4.0f ms "
                    "(%4.0f ms com a fila), %+6.1f MiB\n",
                    c.classe->descricao.c_str(), tempo, cpu, carga, maior, maior_bruta, mib);
        EXPECT_LE(tempo, 20000);
        EXPECT_LE(maior, 2000);
        EXPECT_LE(mib, 400);
        EXPECT_EQ(r.value("abas", -1), static_cast<int>(c.abas));
    }
}

// Um log de 50.000 linhas aberto pelo caminho citado numa resposta não prende a janela: logo depois
// do clique no caminho, enquanto o arquivo chega e é desenhado, um clique na outra sessão da lateral
// a torna a sessão mostrada, a resposta do log é lida fora da página, e do clique no caminho até a
// troca a página nunca fica parada mais de 2 s de uma vez (sem o que a thread dela esperou na fila
// do processador). Os 2 s são um limite contra o travamento, com folga para uma máquina de dois
// núcleos cheia (lá os quadros levam de 40 a 120 ms): antes, o mesmo log parava a página de 10 a
// 40 s. Quanto a troca leva, ao lado da troca com a página ociosa, mede-se no benchmark
// lateral_com_log_bench.
TEST(ConversaAFundo, LogGrandeCitadoNaoPrendeALateral) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    std::string log;
    for (int i = 1; i <= 50000; ++i) log += "10:00:00 INFO pedido " + std::to_string(i) + " atendido\n";
    gravar(a.projeto / "grande.log", log);
    const auto outra = sessao_no_projeto(a);
    ASSERT_NE(outra, 0u);
    const auto esta = sessao_no_projeto(a);
    ASSERT_NE(esta, 0u);
    mandar(j, "veja grande.log:25000", "Resposta do falso-claude: veja grande.log:25000");
    ASSERT_EQ(na_pagina(j, "return tela.selecionada.id;"), esta);

    const auto programa_pid = pid_do_programa(j);
    ASSERT_TRUE(programa_pid);
    const auto paginas = filhos_de(*programa_pid, "WebKitWebProces");
    ASSERT_EQ(paginas.size(), 1u);
    EsperaNaFila fila(paginas[0]);

    // O clique no caminho citado e logo depois o da lateral.
    const TrocaPelaLateral m = trocar_pela_lateral(j, fila, outra, [&] {
        EXPECT_EQ(clicar(j, "#conversa .msg-texto [data-caminho=\"grande.log:25000\"]"), "");
    });
    ASSERT_EQ(m.erro, "") << j.registro();
    EXPECT_EQ(m.atual, outra);
    // O log abriu de fato (no painel, da sessão onde foi citado).
    EXPECT_TRUE(esperar_que([&] {
        return j.registro().find("arquivo: " + (a.projeto / "grande.log").string() + " no painel (caminho na conversa, texto") !=
               std::string::npos;
    })) << j.registro();
    // A resposta do log (1,8 MB) foi lida pelo trabalhador, fora da página, na WebKitGTK também.
    const Json lidos = j.executar_assincrono("const cb = arguments[arguments.length - 1];"
                                             "globalThis.__uvoTeste.json_grande().then((m) => cb(m.lidos_fora_da_pagina()),"
                                             "  (e) => cb(String(e)));");
    EXPECT_TRUE(lidos.is_number() && lidos.get<int>() >= 1) << lidos.dump();
    std::printf("clique na lateral com o log chegando respondido em %.0f ms na página (%.0f ms desde o pedido ao driver; "
                "o log %s desenhado quando o clique chegou); página parada no máximo %.0f ms\n",
                m.na_pagina, m.desde_o_pedido, m.arquivo_no_clique ? "já estava" : "ainda não estava", m.parada);
    EXPECT_LE(m.parada, 2000);
}

// Um ':' no meio do nome (comum no Linux): o caminho citado em código e no texto solto vira link e
// abre o arquivo, na linha citada.
TEST(ConversaAFundo, CaminhoComDoisPontosCitadoAbre) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    fs::create_directories(a.projeto / "proj");
    gravar(a.projeto / "proj" / "b:c.txt", "linha um\nlinha dois de b:c\n");
    ASSERT_NE(sessao_no_projeto(a), 0u);
    mandar(j, "leia `proj/b:c.txt` e depois proj/b:c.txt:2", "Resposta do falso-claude: leia");
    const std::string resposta = "#conversa .msg-texto ";
    // O segundo abre o mesmo arquivo já mostrado: a espera é pela linha citada marcada, o efeito dele.
    for (const auto& [caminho, linha] : {std::pair<std::string, std::string>{"proj/b:c.txt", ""}, {"proj/b:c.txt:2", "2"}}) {
        ASSERT_EQ(clicar(j, resposta + "[data-caminho=\"" + caminho + "\"]"), "") << caminho;
        const std::string na_linha =
            linha.empty() ? "" : " && document.querySelector('#arquivo-corpo .ln.alvo .ln-n')?.textContent === " + texto_js(linha);
        auto v = esperar_na_pagina(j, "const c = document.getElementById('arquivo-corpo');"
                                      "return !c.hidden && document.getElementById('artefato-titulo').textContent === 'b:c.txt' && "
                                      "c.innerText.includes('linha dois de b:c')" + na_linha + ";");
        ASSERT_EQ(v, true) << caminho << na_pagina(j, "return document.getElementById('artefato-aviso').innerText;").dump()
                           << j.registro();
    }
    EXPECT_EQ(na_pagina(j, "return document.querySelector('#arquivo-corpo .ln.alvo .ln-n')?.textContent ?? null;"), "2");
}

// Um caminho absoluto no texto corrido da resposta vira link inteiro, com a barra do começo, e o
// clique abre aquele arquivo (fora da pasta da sessão), na linha citada quando há uma; o endereço
// da web na mesma frase continua endereço.
TEST(ConversaAFundo, CaminhoAbsolutoNoTextoAbre) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    const fs::path fora = a.casa.raiz() / "x";
    fs::create_directories(fora);
    montar_zip(fora / "b.xlsx",
               {{"xl/workbook.xml", R"(<workbook xmlns:r="r"><sheets><sheet name="Contas" r:id="rId1"/></sheets></workbook>)"},
                {"xl/_rels/workbook.xml.rels", R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>)"},
                {"xl/worksheets/sheet1.xml", R"(<worksheet><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>absoluto</t></is></c></row></sheetData></worksheet>)"}});
    gravar(fora / "notas.md", "# notas\nlinha dois das notas\n");
    const std::string xlsx = (fora / "b.xlsx").string();
    const std::string notas = (fora / "notas.md").string() + ":2";
    ASSERT_NE(sessao_no_projeto(a), 0u);
    mandar(j, "veja " + xlsx + " (ou " + notas + "), e https://x.com/a/b.js.", "Resposta do falso-claude: veja");
    const std::string resposta = "#conversa .msg-texto ";
    // O endereço da web é link da web, e nenhum pedaço dele virou caminho.
    EXPECT_EQ(na_pagina(j, "const m = [...document.querySelectorAll('#conversa .msg-texto')].pop();"
                           "const a = m.querySelector('a[href=\"https://x.com/a/b.js\"]');"
                           "return [!!a && !a.hasAttribute('data-caminho'),"
                           "  [...m.querySelectorAll('[data-caminho]')].map((e) => e.getAttribute('data-caminho'))];"),
              Json::array({true, Json::array({xlsx, notas})}));

    ASSERT_EQ(clicar(j, resposta + "[data-caminho=" + texto_js(xlsx) + "]"), "");
    auto v = esperar_na_pagina(j, "const t = document.querySelector('#arquivo-corpo table.tabela-arquivo.excel');"
                                  "return !!t && document.getElementById('artefato-titulo').textContent === 'b.xlsx' && "
                                  "t.querySelector('tbody td')?.textContent === 'absoluto';");
    ASSERT_EQ(v, true) << na_pagina(j, "return [document.getElementById('artefato-aviso').innerText,"
                                       "  document.getElementById('arquivo-corpo').innerText.slice(0, 300)];").dump()
                       << j.registro();
    EXPECT_EQ(na_pagina(j, "return document.querySelector('#arquivo-info .arquivo-caminho')?.textContent;"), Json(xlsx));

    ASSERT_EQ(clicar(j, resposta + "[data-caminho=" + texto_js(notas) + "]"), "");
    v = esperar_na_pagina(j, "const c = document.getElementById('arquivo-corpo');"
                             "return document.getElementById('artefato-titulo').textContent === 'notas.md' && "
                             "c.innerText.includes('linha dois das notas');");
    ASSERT_EQ(v, true) << na_pagina(j, "return document.getElementById('artefato-aviso').innerText;").dump() << j.registro();
}

// Um CSV de 1.000.001 linhas (uns 22 MB; a página recebe os 2 MiB do começo) no modo Texto diz
// quantas linhas o arquivo tem, não as do começo que veio para a página; um log grande também.
TEST(ConversaAFundo, TextoDeArquivoGrandeDizAsLinhasDoArquivo) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    {
        std::string csv = "id;nome;valor\n";
        csv.reserve(24u * 1024 * 1024);
        for (int i = 1; i <= 1'000'000; ++i) {
            const std::string n = std::to_string(i);
            csv += n + ";nome " + n + ";" + std::to_string(i * 7) + "\n";
        }
        ASSERT_GT(csv.size(), 20u * 1024 * 1024);
        gravar(a.projeto / "milhao.csv", csv);
        std::string log;
        for (int i = 1; i <= 300'000; ++i) log += "registro " + std::to_string(i) + " do log\n";
        gravar(a.projeto / "grande.log", log);
    }
    ASSERT_NE(sessao_no_projeto(a), 0u);
    mandar(j, "veja milhao.csv:1 e grande.log:1", "Resposta do falso-claude: veja milhao.csv:1 e grande.log:1");
    const std::string resposta = "#conversa .msg-texto ";
    const std::string info = "return document.getElementById('arquivo-info').innerText;";

    ASSERT_EQ(clicar(j, resposta + "[data-caminho=\"milhao.csv:1\"]"), "");
    ASSERT_EQ(esperar_na_pagina(j, "return !!document.querySelector('#arquivo-corpo table.tabela-arquivo') && "
                                   "document.getElementById('artefato-titulo').textContent === 'milhao.csv';"),
              true)
        << j.registro();
    EXPECT_NE(na_pagina(j, info).get<std::string>().find("de 1.000.000 linhas"), std::string::npos) << na_pagina(j, info).dump();
    // "Texto" pelo botão.
    EXPECT_EQ(na_pagina(j, "return document.querySelector('#arquivo-modos .arquivo-modo:nth-child(2)').textContent;"), "Texto");
    ASSERT_EQ(clicar(j, "#arquivo-modos .arquivo-modo:nth-child(2)"), "");
    auto v = esperar_na_pagina(j, "return !!document.querySelector('#arquivo-corpo .codigo-arquivo') && "
                                  "document.getElementById('arquivo-info').innerText.includes('mostrando 50.000 de 1.000.001 linhas');");
    EXPECT_EQ(v, true) << na_pagina(j, info).dump();

    ASSERT_EQ(clicar(j, resposta + "[data-caminho=\"grande.log:1\"]"), "");
    v = esperar_na_pagina(j, "return !!document.querySelector('#arquivo-corpo .codigo-arquivo') && "
                             "document.getElementById('artefato-titulo').textContent === 'grande.log' && "
                             "document.getElementById('arquivo-info').innerText.includes('mostrando 50.000 de 300.000 linhas');");
    EXPECT_EQ(v, true) << na_pagina(j, info).dump();
}
