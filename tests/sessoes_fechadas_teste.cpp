// Sessões abertas e fechadas em ciclos na janela de verdade (Xvfb + WebKitWebDriver, o falso claude
// no lugar do Claude Code), pelas teclas de uma pessoa: Ctrl+Shift+N, a pasta, Enter, Enter; um shell
// no painel por Ctrl+Shift+'; Ctrl+Shift+W fecha cada sessão com o shell dela. Depois:
// - a página não guarda nada das fechadas: os mapas vazios, as sessões e os terminais (o da sessão e
//   o do painel) livres para o coletor, e os ouvintes da janela e das consultas de mídia de volta ao
//   número de antes (o xterm.js deixava dois por terminal fechado);
// - o contexto WebGL da sessão mostrada é perdido de propósito quando ela fecha;
// - nenhuma thread de aba sobra, e as threads do programa voltam, quando as piscinas ficam ociosas,
//   ao nível de depois do primeiro ciclo (o que o driver GL e o motor web começam no primeiro uso fica).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "apoio/janela_real.hpp"
#include "apoio/pagina.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// O primeiro ciclo é também o aquecimento do nível das threads (veja o teste).
constexpr int kCiclos = 4;
constexpr int kPorCiclo = 3;

// Os nomes das threads do programa agora.
std::vector<std::string> threads_do(int pid) {
    std::vector<std::string> r;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string n = ler_tudo(e.path() / "comm");
        if (!n.empty() && n.back() == '\n') n.pop_back();
        if (!n.empty()) r.push_back(n);
    }
    std::sort(r.begin(), r.end());
    return r;
}

std::size_t das_abas(const std::vector<std::string>& nomes) {
    return static_cast<std::size_t>(std::count_if(nomes.begin(), nomes.end(), [](const std::string& n) {
        return n.starts_with("claude-") || n.starts_with("pty-");
    }));
}

std::string juntar_nomes(const std::vector<std::string>& v) {
    std::string r;
    for (const auto& x : v) r += x + " ";
    return r;
}

// O que a página registra por cima dos ouvintes da janela e das consultas de mídia: quantos estão
// ligados agora (só observa; quem liga e desliga é a própria página).
const char* const kContarOuvintes = R"(
  if (!globalThis.__ouvintes) {
    const o = globalThis.__ouvintes = { janela: 0, midia: 0 };
    const add = EventTarget.prototype.addEventListener, rem = EventTarget.prototype.removeEventListener;
    const ligados = new WeakMap();  // alvo → funções ligadas
    const qual = (t) => t === window ? 'janela' : t instanceof MediaQueryList ? 'midia' : null;
    EventTarget.prototype.addEventListener = function (tipo, f, op) {
      const k = qual(this);
      if (k && f) {
        let m = ligados.get(this);
        if (!m) ligados.set(this, (m = new Set()));
        if (!m.has(f)) { m.add(f); o[k]++; }
      }
      return add.call(this, tipo, f, op);
    };
    EventTarget.prototype.removeEventListener = function (tipo, f, op) {
      const k = qual(this);
      const m = k ? ligados.get(this) : null;
      if (m && m.delete(f)) o[k]--;
      return rem.call(this, tipo, f, op);
    };
    // addListener e removeListener são, pela definição, o mesmo que os de "change".
    MediaQueryList.prototype.addListener = function (f) { return this.addEventListener('change', f); };
    MediaQueryList.prototype.removeListener = function (f) { return this.removeEventListener('change', f); };
  }
  return true;
)";

class SessoesFechadas : public ::testing::Test {
protected:
    void SetUp() override {
        marca = marca_nova();
        OpcoesDaJanela o;
        o.programa = programa;
        o.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()}, {"UVO_TESTE_MARCA", marca}};
        j = std::make_unique<JanelaReal>(o);
        ASSERT_TRUE(j->pronta()) << j->erro();
        pasta = j->casa().casa() / "projeto";
        fs::create_directories(pasta);
        gravar(j->casa().casa() / ".claude.json",
               escrever_compacto(Json{{"projects", {{pasta.string(), {{"hasTrustDialogAccepted", true}}}}}}));
        ASSERT_TRUE(esperar_que([&] { return j->registro().find(" tela pronta · ") != std::string::npos; })) << j->registro();
        j->prazo_dos_scripts(120s);
    }
    void TearDown() override {
        if (::testing::Test::HasFailure() && j) std::cerr << "registro do programa:\n" << j->registro();
    }

    // Uma sessão nova pelo seletor, só pelo teclado, e um shell no painel dela.
    void sessao_com_shell(int ja_abertas) {
        ASSERT_EQ(j->xdotool({"key", "ctrl+shift+n"}), "");
        ASSERT_EQ(esperar_na_pagina(*j, "return !document.getElementById('qp').hidden && "
                                        "document.activeElement === document.getElementById('qp-filtro');"),
                  true);
        // O texto pelo Send Keys no campo que já tem o foco; os atalhos e o Enter pelo xdotool.
        ASSERT_EQ(teclar(*j, "#qp-filtro", pasta.string()), "");
        ASSERT_EQ(esperar_na_pagina(*j, "return document.getElementById('qp-filtro').value === " + texto_js(pasta.string()) + ";"),
                  true);
        ASSERT_EQ(j->xdotool({"key", "Return"}), "");
        ASSERT_EQ(esperar_na_pagina(*j, "return document.getElementById('qp-passo').textContent === '2/2';"), true);
        ASSERT_EQ(j->xdotool({"key", "Return"}), "");
        ASSERT_EQ(esperar_na_pagina(*j, "const s = tela.selecionada; return tela.sessoes.length === " + std::to_string(ja_abertas + 1) +
                                        " && !!s && !!s.canal && s.canal.pronto && s.estado === 'pronta';"),
                  true)
            << na_pagina(*j, "return tela.sessoes.map((s) => [s.id, s.estado, s.motivo]);").dump();
        ASSERT_EQ(j->xdotool({"key", "ctrl+shift+apostrophe"}), "");
        ASSERT_EQ(esperar_na_pagina(*j, "const s = tela.selecionada; return s.terminais.length === 1 && s.terminais[0].id > 0 && "
                                        "s.terminais[0].viva;"),
                  true);
    }

    std::string marca;
    std::unique_ptr<JanelaReal> j;
    fs::path pasta;
};

TEST_F(SessoesFechadas, CiclosDeAbrirEFecharNaoDeixamNadaNaPaginaNemThreads) {
    const auto pid = pid_do_programa(*j);
    ASSERT_TRUE(pid);
    // O nível das threads: o menor número visto com o programa parado (as piscinas soltam as
    // ociosas depois de 10 s), tirado depois do primeiro ciclo. O driver GL, o motor web e a GLib
    // começam threads no primeiro uso e as mantêm (as do llvmpipe, a do cache de shaders, `disk$0`,
    // que aparece com o primeiro terminal WebGL quando a pasta de cache está vazia): não são do
    // programa e não voltam a aparecer nos ciclos seguintes.
    std::size_t nivel = 0;
    const auto tirar_o_nivel = [&] {
        nivel = threads_do(*pid).size();
        for (int i = 0; i < 150; ++i) {
            nivel = std::min(nivel, threads_do(*pid).size());
            std::this_thread::sleep_for(100ms);
        }
    };
    ASSERT_EQ(na_pagina(*j, kContarOuvintes), true);
    ASSERT_EQ(j->xdotool({"search", "--sync", "--onlyvisible", "--name", "^UVO$", "windowfocus", "--sync"}), "");

    Json antes;
    for (int c = 0; c < kCiclos; ++c) {
        for (int k = 0; k < kPorCiclo; ++k) ASSERT_NO_FATAL_FAILURE(sessao_com_shell(k));
        // O terminal das sessões do claude fica sob a conversa, sem WebGL; um shell à vista tem o
        // dele (quando a tela virtual dá WebGL), para ver o contexto solto ao fechar.
        ASSERT_EQ(na_pagina(*j, "globalThis.__shellAberto = false;"
                                "T.abertura.abrir_sessao('shell').then(() => { globalThis.__shellAberto = true; });"
                                "return tela.sessoes.filter((s) => s.tipo === 'claude').every((s) => !s.webgl);"),
                  true);
        ASSERT_EQ(esperar_na_pagina(*j, "const s = tela.selecionada; return globalThis.__shellAberto && !!s && s.tipo === 'shell' && "
                                        "s.id > 0 && s.viva && (!T.abertura.webgl.ligado || !!s.webgl);"),
                  true);
        // O que o teste observa: quando cada sessão e cada terminal deixa de existir para o coletor.
        ASSERT_EQ(na_pagina(*j, "if (!globalThis.__soltos) { globalThis.__soltos = new Set(); globalThis.__vigiados = 0;"
                                "  globalThis.__vigia = new FinalizationRegistry((x) => globalThis.__soltos.add(x)); }"
                                "for (const s of tela.sessoes) {"
                                "  for (const [x, nome] of [[s, 'sessão'], [s.term, 'terminal'], [s.terminais[0]?.term, 'painel']]) {"
                                "    if (x) { globalThis.__vigia.register(x, nome + ' ' + s.id); globalThis.__vigiados++; } } }"
                                // O contexto WebGL da sessão mostrada, para ver se ele é solto ao fechar.
                                "globalThis.__contextos = globalThis.__contextos || [];"
                                "const gl = tela.selecionada?.webgl?._renderer?._gl; if (gl) globalThis.__contextos.push(gl);"
                                "return true;"),
                  true);
        for (int k = kPorCiclo + 1; k > 0; --k) {
            ASSERT_EQ(esperar_cabecalho_assentado(*j), true);
            ASSERT_EQ(j->xdotool({"key", "ctrl+shift+w"}), "");
            ASSERT_EQ(esperar_na_pagina(*j, "return tela.sessoes.length === " + std::to_string(k - 1) + ";"), true)
                << na_pagina(*j, "return tela.sessoes.map((s) => [s.id, s.estado, s.fechando]);").dump();
        }
        // Os mapas da página e as vistas: nada das fechadas. O id de um terminal do painel largado
        // fica em `ids_fechados` até o fim dele chegar do lado nativo, um pouco depois.
        const std::string mapas = "return [tela.porId.size, T.saida.terminais_por_id.size, T.saida.ids_fechados.size,"
                                  " T.saida.esperas_de_fechamento.size, T.saida.ids_com_fim_guardado().length,"
                                  " document.querySelectorAll('#palco .term, #tp-telas .tp-tela').length];";
        EXPECT_EQ(esperar_na_pagina(*j, "const m = (() => { " + mapas + " })(); return m.every((n) => n === 0);"), true)
            << "ciclo " << c + 1 << ": " << na_pagina(*j, mapas).dump();
        // O contexto WebGL de uma sessão fechada é solto já, sem esperar o coletor levar a tela dele.
        EXPECT_EQ(na_pagina(*j, "return globalThis.__contextos.filter((gl) => !gl.isContextLost()).length;"), Json(0))
            << "ciclo " << c + 1;
        // Os ouvintes da janela e das consultas de mídia: o mesmo número em todo fim de ciclo.
        const Json ouvintes = na_pagina(*j, "return [globalThis.__ouvintes.janela, globalThis.__ouvintes.midia];");
        if (c == 0) antes = ouvintes;
        EXPECT_EQ(ouvintes, antes) << "ciclo " << c + 1;
        if (c == 0) {
            // Depois do aquecimento, a aba nenhuma: as threads delas já acabaram.
            std::vector<std::string> agora;
            EXPECT_TRUE(esperar_que([&] { return das_abas(agora = threads_do(*pid)) == 0; }, 60s)) << juntar_nomes(agora);
            tirar_o_nivel();
        }
    }

    // Lixo até o coletor passar por tudo o que foi vigiado (ou o prazo acabar com algo preso). O lixo
    // vive algumas voltas, para envelhecer e a coleta completa (a que varre os velhos) vir também numa
    // máquina ocupada.
    const Json presos = j->executar_assincrono(kApoio + R"(
      const cb = arguments[arguments.length - 1];
      (async () => {
        const anel = [];
        for (let volta = 0; volta < 120 && globalThis.__soltos.size < globalThis.__vigiados; volta++) {
          const bloco = [];
          for (let i = 0; i < 200000; i++) bloco.push({i, v: new Array(8)});
          anel.push(bloco);
          if (anel.length > 4) anel.shift();
          await new Promise((ok) => setTimeout(ok, 50));
        }
        anel.length = 0;
        cb({vigiados: globalThis.__vigiados, soltos: globalThis.__soltos.size});
      })();
    )");
    // Por ciclo: as sessões do claude (ela, o terminal e o do painel) e o shell (ele e o terminal).
    const int vigiados = (3 * kPorCiclo + 2) * kCiclos;
    EXPECT_EQ(presos, (Json{{"vigiados", vigiados}, {"soltos", vigiados}}));
    // Com WebGL (o padrão), cada ciclo deixou um contexto (o do shell) para conferir.
    EXPECT_EQ(na_pagina(*j, "return globalThis.__contextos.length;"), Json(kCiclos));

    // Nenhuma thread de aba, e o programa ocioso volta ao nível de antes.
    std::vector<std::string> agora;
    EXPECT_TRUE(esperar_que([&] {
        agora = threads_do(*pid);
        return das_abas(agora) == 0 && agora.size() <= nivel;
    }, 60s)) << "nível " << nivel << ", agora " << agora.size() << ": " << juntar_nomes(agora);
    fechar_e_conferir(*j, marca);
}

}  // namespace
