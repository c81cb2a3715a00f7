// O cabeçalho da sessão na janela de verdade (Xvfb + WebKitWebDriver) com o falso claude, pelos
// controles de uma pessoa: o nome e o estado inteiros ao lado de um motivo longo, que é o cortado,
// em janelas estreitas e largas; e os atalhos da janela, que não agem enquanto se digita o nome novo
// da sessão. As capturas ficam em <build>/capturas.
#include <gtest/gtest.h>

#include <fstream>

#include "apoio/janela_real.hpp"
#include "apoio/pagina.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path capturas = fs::path(UVO_BINARIOS) / "capturas";

// A janela com o falso claude e um projeto já confiável.
struct Ambiente {
    CasaTemporaria casa;
    fs::path projeto = projeto_do_falso_claude(casa, 0);
    std::unique_ptr<JanelaReal> janela;

    Ambiente() {
        OpcoesDaJanela o;
        o.programa = programa;
        o.casa = &casa;
        o.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()}};
        janela.reset(abrir_janela_pronta(o));
    }
    ~Ambiente() {
        if (janela && ::testing::Test::HasFailure()) std::cerr << "registro do programa:\n" << janela->registro();
    }
    JanelaReal& j() { return *janela; }
    fs::path sinal(const std::string& nome) const { return casa.raiz() / ("sinal-" + nome); }
};

// Uma sessão do falso claude na pasta, aberta pela função que o seletor de sessão nova chama (o
// seletor não é o que se testa aqui); devolve o id quando ela está pronta e mostrada.
std::uint32_t sessao_pronta(JanelaReal& j, const fs::path& pasta) {
    const auto id = abrir(j, "'claude', 'principal', " + texto_js(pasta.string()));
    if (!id) return 0;
    const std::string s = "porId(" + std::to_string(id) + ")";
    const auto v = esperar_na_pagina(j, "const s = " + s + "; return !!s && !!s.canal?.pronto && s.estado === 'pronta' && "
                                        "tela.selecionada === s;");
    EXPECT_EQ(v, true) << na_pagina(j, "return tela.sessoes.map((s) => [s.id, s.estado, s.motivo]);").dump();
    return v == true ? id : 0;
}

void guardar(JanelaReal& j, const std::string& nome) {
    fs::create_directories(capturas);
    std::ofstream(capturas / nome, std::ios::binary) << j.captura();
}

}  // namespace

TEST(CabecalhoNaJanela, NomeEEstadoInteirosComOMotivoAoLado) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    gravar(a.projeto / "notas.txt", "proposta de reorganizar as pastas\n");
    const auto id = sessao_pronta(j, a.projeto);
    ASSERT_NE(id, 0u);
    const std::string s = "porId(" + std::to_string(id) + ")";
    const std::string pedido = "leia notas.txt:1 e depois me conte com calma o que achou da proposta de reorganizar as pastas "
                               "do projeto, os testes que faltam e a ordem em que convém fazer cada parte";
    ASSERT_EQ(teclar(j, "#capa-campo", pedido + kEnter), "");
    ASSERT_EQ(esperar_na_pagina(j, "return " + s + ".estado === 'pronta' && document.getElementById('cab-motivo').textContent.startsWith(" +
                                       texto_js("· Resposta do falso-claude: leia notas.txt:1 e depois") + ");"),
              true)
        << na_pagina(j, "return [" + s + ".estado, document.getElementById('cab-motivo').textContent];").dump();
    // O visualizador de arquivo, pelo caminho citado na resposta.
    ASSERT_EQ(j.redimensionar(1600, 900), "");
    ASSERT_EQ(esperar_na_pagina(j, "return innerWidth === 1600 && innerHeight === 900;"), true);
    ASSERT_EQ(clicar(j, "#conversa .msg-texto [data-caminho=\"notas.txt:1\"]"), "");
    ASSERT_EQ(esperar_na_pagina(j, "return !document.getElementById('arquivo-corpo').hidden && "
                                   "document.getElementById('artefato-titulo').textContent === 'notas.txt';"),
              true);

    // Cada texto da linha: a largura dele inteiro (uma cópia sem limites, fora do fluxo, e o
    // retângulo do texto) e a da caixa em que ele está. A regra: com lugar para o nome e o estado
    // inteiros, os dois estão inteiros; sem, o motivo não tem lugar nenhum; e o estado está inteiro
    // enquanto cabe ao lado do nome no mínimo dele.
    const std::string medir = R"(
      const linha = document.querySelector('#cabeca .cab-linha1');
      const nome = document.getElementById('cab-nome'), estado = document.getElementById('cab-estado');
      const motivo = document.getElementById('cab-motivo');
      if (!motivo.textContent) return {erro: 'sem motivo'};
      const inteira = (e) => {
        const c = e.cloneNode(true);
        c.removeAttribute('id');
        c.style.cssText = 'position: absolute; visibility: hidden; left: 0; top: 0; width: auto; min-width: 0; max-width: none';
        linha.appendChild(c);
        const w = c.getBoundingClientRect().width;
        c.remove();
        const r = document.createRange();
        r.selectNodeContents(e);
        return Math.max(w, r.getBoundingClientRect().width);
      };
      const m = {};
      for (const [k, e] of [['nome', nome], ['estado', estado], ['motivo', motivo]])
        m[k] = {texto: e.textContent, caixa: e.getBoundingClientRect().width, inteira: inteira(e),
                rolagem: e.scrollWidth - e.clientWidth, direita: e.getBoundingClientRect().right};
      const visiveis = [...linha.children].filter((e) => !e.hidden && getComputedStyle(e).display !== 'none');
      const vao = parseFloat(getComputedStyle(linha).columnGap) * (visiveis.length - 1);
      const outros = visiveis.filter((e) => ![nome, estado, motivo].includes(e)).reduce((t, e) => t + e.getBoundingClientRect().width, 0);
      const largura = linha.getBoundingClientRect().width;
      const cabem = largura >= m.nome.inteira + m.estado.inteira + outros + vao;
      const cabeEstado = largura >= Math.min(m.nome.inteira, 48) + m.estado.inteira + outros + vao;
      const ok = (x) => x.caixa >= x.inteira - 0.005 && x.rolagem <= 0 && x.direita <= linha.getBoundingClientRect().right + 0.5;
      const ruins = [];
      if (m.motivo.inteira < m.motivo.caixa + 20) ruins.push('o motivo não chega a disputar o lugar');
      if (cabem && !ok(m.nome)) ruins.push('nome cortado');
      if (cabeEstado && !ok(m.estado)) ruins.push('estado cortado');
      if (!cabem && m.motivo.caixa >= 0.5) ruins.push('o motivo fica com lugar e o nome ou o estado não');
      return ruins.length ? {erro: ruins.join('; '), largura, cabem, m} : {largura, cabem, cabeEstado};
    )";
    // Duas larguras de 900 a 1100 além das pedidas: o que sobra na linha muda de fração em fração.
    const std::vector<std::pair<int, int>> tamanhos = {{1600, 900}, {900, 560}, {913, 600}, {1031, 640}, {1100, 700}};
    // Confere cada tamanho; devolve em quantos havia lugar para o nome e o estado inteiros.
    auto conferir = [&](const std::string& caso) {
        int com_lugar = 0;
        for (auto [l, h] : tamanhos) {
            const std::string tam = caso + " " + std::to_string(l) + "x" + std::to_string(h);
            EXPECT_EQ(j.redimensionar(l, h), "") << tam;
            EXPECT_EQ(esperar_na_pagina(j, "return innerWidth === " + std::to_string(l) + " && innerHeight === " + std::to_string(h) + ";"),
                      true)
                << tam;
            auto v = esperar_na_pagina(j, "const r = (() => {" + medir + "})(); return r.erro ? null : r;", 10s);
            EXPECT_TRUE(v.is_object()) << tam << ": " << na_pagina(j, medir).dump();
            if (v.is_object() && v["cabem"] == true) ++com_lugar;
            if (l == 900 || l == 1600) guardar(j, "cabecalho-motivo-" + caso + "-" + std::to_string(l) + ".png");
        }
        return com_lugar;
    };
    // O nome da pasta e o estado cabem em toda largura: é onde o estado perdia a fração.
    EXPECT_EQ(conferir("pronta"), int(tamanhos.size()));

    // Esperando você: um pedido de permissão com um comando longo. A caixa de decisão responde.
    const std::string comando = "find . -name '*.txt' -newer notas.txt -exec grep -l proposta {} + | sort | head -n 40";
    ASSERT_EQ(teclar(j, "#capa-campo", "permissao " + comando + kEnter), "");
    ASSERT_EQ(esperar_na_pagina(j, "return " + s + ".estado === 'esperando' && document.getElementById('cab-estado').textContent === "
                                   "'Esperando você' && !document.getElementById('decisao').hidden;"),
              true)
        << na_pagina(j, "return [" + s + ".estado, " + s + ".motivo];").dump();
    EXPECT_EQ(conferir("esperando"), int(tamanhos.size()));
    ASSERT_EQ(esperar_na_pagina(j, "const c = T.caixa_de_decisao; return T.ambiente.agora() - c.caixaEstado.desenhadaEm > c.GUARDA_MS;"),
              true);
    ASSERT_EQ(clicar(j, "#decisao button[data-numero='1']"), "");
    ASSERT_EQ(esperar_na_pagina(j, "return " + s + ".estado === 'pronta';"), true);

    // Um título longo pelo lápis, com a resposta longa de novo ao lado: o nome inteiro enquanto cabe
    // com o estado; sem lugar, ele encolhe antes do estado.
    ASSERT_EQ(teclar(j, "#capa-campo", pedido + kEnter), "");
    ASSERT_EQ(esperar_na_pagina(j, "return " + s + ".estado === 'pronta' && document.getElementById('cab-motivo').textContent.startsWith(" +
                                       texto_js("· Resposta do falso-claude: leia notas.txt:1 e depois") + ");"),
              true)
        << na_pagina(j, "return [" + s + ".estado, document.getElementById('cab-motivo').textContent, "
                        "document.getElementById('capa-campo').value, document.getElementById('conversa').innerText.slice(-600)];").dump();
    ASSERT_EQ(clicar_contado(j, "#cabeca .cab-renomear"), "");
    // Com o campo aberto na janela estreita, o estado ao lado dele fica inteiro.
    ASSERT_EQ(j.redimensionar(900, 560), "");
    ASSERT_EQ(esperar_na_pagina(j, "return innerWidth === 900;"), true);
    EXPECT_EQ(esperar_na_pagina(j, "const e = document.getElementById('cab-estado'), c = e.cloneNode(true);"
                                   "c.style.cssText = 'position: absolute; visibility: hidden; max-width: none';"
                                   "e.parentElement.appendChild(c); const w = c.getBoundingClientRect().width; c.remove();"
                                   "return !!document.querySelector('#cabeca .cab-nome-campo') && "
                                   "e.getBoundingClientRect().width >= w - 0.005;"),
              true)
        << na_pagina(j, "return [document.getElementById('cab-estado').getBoundingClientRect().width, "
                        "document.querySelector('#cabeca .cab-nome-campo')?.getBoundingClientRect().width];").dump();
    ASSERT_EQ(teclar(j, "#cabeca .cab-nome-campo", "\xee\x80\x89" "a"), "");
    const std::string titulo = "Revisão da proposta nova";
    ASSERT_EQ(teclar(j, "#cabeca .cab-nome-campo", titulo + kEnter), "");
    ASSERT_EQ(esperar_na_pagina(j, "return document.getElementById('cab-nome').textContent === " + texto_js(titulo) + " && " + s +
                                   ".tituloPedido === '' && !document.querySelector('.cab-nome-campo');"),
              true);
    // O título não cabe com o estado na janela estreita, e cabe na larga.
    const int titulo_com_lugar = conferir("titulo");
    EXPECT_GT(titulo_com_lugar, 0);
    EXPECT_LT(titulo_com_lugar, int(tamanhos.size()));
}

// Enquanto a pessoa digita o nome novo da sessão, os atalhos da janela não agem (teclas de verdade,
// pelo xdotool): Ctrl+Shift+W não encerra a sessão nem mata o claude dela, Ctrl+Shift+N não abre o
// seletor, Ctrl+Tab e F8 não trocam de sessão; o campo guarda o que foi digitado e o Enter
// renomeia. Fechado o campo, os atalhos voltam.
TEST(CabecalhoNaJanela, AtalhosNaoAgemNoCampoDoNome) {
    Ambiente a;
    auto& j = a.j();
    ASSERT_TRUE(j.pronta()) << j.erro();
    // A outra sessão termina a vez fora de vista: Ctrl+Tab e F8 teriam para onde ir.
    const auto outra = sessao_pronta(j, a.projeto);
    ASSERT_NE(outra, 0u);
    const fs::path fim = a.sinal("outra");
    ASSERT_EQ(teclar(j, "#capa-campo", "aguardar " + fim.string() + kEnter), "");
    ASSERT_EQ(esperar_na_pagina(j, "return porId(" + std::to_string(outra) + ").estado === 'trabalhando';"), true);
    const auto id = sessao_pronta(j, a.projeto);
    ASSERT_NE(id, 0u);
    gravar(fim, "");
    ASSERT_EQ(esperar_na_pagina(j, "return porId(" + std::to_string(outra) + ").estado === 'terminou';"), true);
    const std::string s = "porId(" + std::to_string(id) + ")";
    const auto pid = pid_da_aba(j.registro(), id);
    ASSERT_TRUE(pid) << j.registro();

    ASSERT_EQ(j.xdotool({"search", "--sync", "--onlyvisible", "--name", "^UVO$", "windowfocus", "--sync"}), "");
    ASSERT_EQ(j.xdotool({"key", "F2"}), "");
    const std::string campo = "const c = document.querySelector('#cabeca .cab-nome-campo');";
    ASSERT_EQ(esperar_na_pagina(j, campo + "return !!c && document.activeElement === c;"), true);
    ASSERT_EQ(teclar(j, "#cabeca .cab-nome-campo", "\xee\x80\x89" "a"), "");
    ASSERT_EQ(teclar(j, "#cabeca .cab-nome-campo", "Nome "), "");
    ASSERT_EQ(esperar_na_pagina(j, campo + "return c?.value === 'Nome ';"), true);
    // Cada atalho e, depois dele, uma letra: quando ela chega ao campo, o atalho já foi atendido.
    std::string digitado = "Nome ";
    const std::vector<std::pair<std::string, std::string>> passos = {
        {"ctrl+shift+w", "n"}, {"ctrl+shift+n", "o"}, {"ctrl+Tab", "v"}, {"F8", "o"}};
    for (const auto& [atalho, letra] : passos) {
        ASSERT_EQ(j.xdotool({"key", atalho, letra}), "") << atalho;
        digitado += letra;
        const auto v = esperar_na_pagina(j, campo + "return c?.value === " + texto_js(digitado) + ";");
        const auto estado = na_pagina(j, campo + "return {campo: c?.value ?? null, foco: document.activeElement === c, "
                                              "mostrada: tela.selecionada?.id, viva: !!" + s + "?.viva, "
                                              "seletor: !document.getElementById('qp').hidden, "
                                              "barra: !document.getElementById('confirmar').hidden};");
        EXPECT_EQ(v, true) << atalho << ": " << estado.dump();
        EXPECT_EQ(estado, (Json{{"campo", digitado}, {"foco", true}, {"mostrada", id}, {"viva", true}, {"seletor", false},
                                {"barra", false}}))
            << atalho;
        EXPECT_TRUE(vivo(*pid)) << atalho;
    }
    // O Enter é do campo: renomeia.
    ASSERT_EQ(j.xdotool({"key", "Return"}), "");
    EXPECT_EQ(esperar_na_pagina(j, "const s = " + s + "; return !document.querySelector('.cab-nome-campo') && s.titulo === 'Nome novo' && "
                                   "document.getElementById('cab-nome').textContent === 'Nome novo';"),
              true)
        << na_pagina(j, "const s = " + s + "; return [s.titulo, s.tituloPedido];").dump();
    EXPECT_TRUE(esperar_no_registro(j, " aba " + std::to_string(id) + ": renomeada\n")) << j.registro();
    EXPECT_TRUE(vivo(*pid));
    // Sem o campo, os atalhos voltam a agir.
    ASSERT_EQ(j.xdotool({"key", "ctrl+shift+n"}), "");
    EXPECT_EQ(esperar_na_pagina(j, "return !document.getElementById('qp').hidden;"), true);
    ASSERT_EQ(j.xdotool({"key", "Escape"}), "");
    EXPECT_EQ(esperar_na_pagina(j, "return document.getElementById('qp').hidden;"), true);
}
