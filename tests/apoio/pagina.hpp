#pragma once
// Passos na página da janela de verdade (pelo WebKitWebDriver), comuns às suítes de ponta a ponta:
// scripts com as alavancas da interface à mão, esperas por uma condição da página, teclas de
// verdade, a abertura de sessões pela mesma função do seletor de sessão nova, os processos que
// herdaram a marca do teste, o pid do programa e o de uma aba no registro e os despejos do falso
// claude.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apoio/janela_real.hpp"

namespace uvo::teste {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Esperas longas: a máquina do CI pode estar carregada. Nenhuma conta tempo; todas olham uma condição.
inline constexpr auto kPrazo = 60s;

// Os programas construídos que as suítes da janela rodam.
inline const fs::path programa = fs::path(UVO_BINARIOS) / "uvo-p3";
inline const fs::path ferramenta = fs::path(UVO_BINARIOS) / "uvo-p3-ferramenta";
inline const fs::path falso_claude = fs::path(UVO_BINARIOS) / "tests" / "falso-claude";

inline const char* const kEnter = "\xee\x80\x87";  // U+E007, o Enter do WebDriver

// O que todo script da página tem à mão: as alavancas da interface, a sessão pelo id e o texto de
// um terminal (as linhas do buffer, sem os brancos do fim).
inline const std::string kApoio = R"(
  const T = globalThis.__uvoTeste, tela = T.tela;
  const porId = (id) => tela.sessoes.find((s) => s.id === id);
  const linhas = (term) => {
    if (!term) return [];
    const b = term.buffer.active, r = [];
    for (let i = 0; i < b.length; i++) r.push(b.getLine(i).translateToString(true));
    return r;
  };
)";

inline std::string texto_js(const std::string& t) { return escrever_compacto(Json(t)); }

inline std::string marca_nova() {
    std::random_device rd;
    std::string r;
    for (int i = 0; i < 4; ++i) r += std::to_string(rd());
    return r;
}

inline std::string linha_de_comando(int pid) {
    std::string c = ler_tudo("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(c.begin(), c.end(), '\0', ' ');
    return c;
}

// Vivo e não zumbi.
inline bool vivo(int pid) {
    if (::kill(pid, 0) != 0) return false;
    std::string stat = ler_tudo("/proc/" + std::to_string(pid) + "/stat");
    auto p = stat.rfind(')');
    return p == std::string::npos || p + 2 >= stat.size() || stat[p + 2] != 'Z';
}

// Sem barramento de sessão, a GLib (o WebKit da janela) lança o D-Bus da tela X por `dbus-launch
// --autolaunch`, e a acessibilidade sobe por ele (at-spi). São serviços da tela virtual, não do
// programa: ficam com ela, como numa sessão de mesa de verdade.
inline bool dbus_da_tela(const std::string& linha) {
    for (const char* p : {"dbus-launch ", "/usr/bin/dbus-daemon ", "/usr/libexec/at-spi-bus-launcher",
                          "/usr/libexec/at-spi2-registryd"})
        if (linha.starts_with(p)) return true;
    return false;
}

// Os processos que herdaram a marca deste teste: o programa, os do WebKit e tudo o que as abas
// começaram (shells, claude, a ferramenta de console). Fora o driver e o D-Bus da tela.
// Com `so_das_abas`, só os que têm também a marca de uma aba (UVO_P3_ARVORE): a árvore das abas.
inline std::vector<std::string> processos_com_a_marca(const std::string& marca, std::optional<int> driver,
                                                      bool so_das_abas = false) {
    std::vector<std::string> r;
    const std::string procurada = "UVO_TESTE_MARCA=" + marca;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string nome = e.path().filename().string();
        if (nome.empty() || !std::all_of(nome.begin(), nome.end(), ::isdigit)) continue;
        const int pid = std::stoi(nome);
        if (pid == ::getpid() || (driver && pid == *driver) || !vivo(pid)) continue;
        std::string amb = ler_tudo(e.path() / "environ");
        bool tem = false, da_aba = false;
        for (std::size_t i = 0; i < amb.size();) {
            auto f = amb.find('\0', i);
            if (f == std::string::npos) f = amb.size();
            const auto entrada = std::string_view(amb).substr(i, f - i);
            if (entrada == procurada) tem = true;
            if (entrada.starts_with("UVO_P3_ARVORE=")) da_aba = true;
            i = f + 1;
        }
        if (!tem || (so_das_abas && !da_aba)) continue;
        const std::string linha = linha_de_comando(pid);
        if (dbus_da_tela(linha)) continue;
        r.push_back(nome + " " + linha);
    }
    return r;
}

inline std::string juntar(const std::vector<std::string>& v) {
    std::string r;
    for (const auto& x : v) r += x + "\n";
    return r;
}

// O valor de um script (com o apoio) na página.
inline Json na_pagina(JanelaReal& j, const std::string& corpo) { return j.executar(kApoio + corpo); }

inline bool verdadeiro(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_object() && v.contains("erro")) return false;
    return true;
}

// Repete o script até o valor valer (nem null, nem false, nem {"erro"}); devolve o último valor.
inline Json esperar_na_pagina(JanelaReal& j, const std::string& corpo, std::chrono::seconds prazo = kPrazo) {
    const auto limite = std::chrono::steady_clock::now() + prazo;
    Json v;
    for (;;) {
        v = na_pagina(j, corpo);
        if (verdadeiro(v) || std::chrono::steady_clock::now() > limite) return v;
        std::this_thread::sleep_for(100ms);
    }
}

// Repete até `cond` valer.
template <typename F>
inline bool esperar_que(F cond, std::chrono::seconds prazo = kPrazo) {
    const auto limite = std::chrono::steady_clock::now() + prazo;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > limite) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// Espera o trecho no registro do programa. A linha que a página registra vai pela ponte e chega ao
// arquivo depois do que a página já mostra.
inline bool esperar_no_registro(JanelaReal& j, const std::string& trecho, std::chrono::seconds prazo = kPrazo) {
    return esperar_que([&] { return j.registro().find(trecho) != std::string::npos; }, prazo);
}

// Quando um clique ou uma tecla não chega ao elemento: a caixa dele e a de cada ancestral, com o que
// os esconde, e a página aberta; é o que se precisa para saber qual camada não foi desenhada.
inline std::string por_que_nao_se_ve(JanelaReal& j, const std::string& css) {
    const Json v = na_pagina(j, "const e = document.querySelector(" + texto_js(css) + ");"
        "if (!e) return 'nenhum elemento casa';"
        "const r = [];"
        "for (let x = e; x && x.nodeType === 1; x = x.parentElement) {"
        "  const c = getComputedStyle(x), b = x.getBoundingClientRect();"
        "  r.push(x.tagName.toLowerCase() + (x.id ? '#' + x.id : '') + (x.hidden ? ' [hidden]' : '') +"
        "    ' display=' + c.display + ' visibility=' + c.visibility +"
        "    ' caixa=' + Math.round(b.x) + ',' + Math.round(b.y) + ' ' + Math.round(b.width) + 'x' + Math.round(b.height));"
        "}"
        "return r.join('\\n') + '\\njanela ' + innerWidth + 'x' + innerHeight + ' ' + document.visibilityState +"
        "  ' foco=' + document.hasFocus() + ' painelLateral=' + tela.painelLateral +"
        "  ' ativo=' + (document.activeElement ? document.activeElement.tagName + '#' + document.activeElement.id : '');");
    return v.is_string() ? v.get<std::string>() : v.dump();
}

// Teclas de verdade num elemento; enquanto o elemento ainda não pode ter o foco (a página acabou de
// mostrá-lo), tenta de novo. Vazio quando deu certo.
inline std::string teclar(JanelaReal& j, const std::string& css, const std::string& texto) {
    std::string erro;
    esperar_que([&] {
        erro = j.teclar(css, texto);
        return erro.empty() || (erro.find("not interactable") == std::string::npos &&
                                erro.find("nenhum elemento") == std::string::npos &&
                                erro.find("stale element reference") == std::string::npos);
    });
    if (!erro.empty()) erro += "\n" + por_que_nao_se_ve(j, css);
    return erro;
}

// Element Click de verdade; enquanto o elemento ainda não aparece, tenta de novo. Também tenta de
// novo quando a página trocou o elemento entre o driver achá-lo e clicar ("stale element
// reference": o clique não chegou a acontecer; a lista de artefatos, por exemplo, se redesenha a
// cada minuto): a pessoa clicaria no novo, no mesmo lugar. Um elemento coberto por outro faz o
// clique falhar (o driver diz quem o cobre): isso não se repete.
inline std::string clicar(JanelaReal& j, const std::string& css) {
    std::string erro;
    esperar_que([&] {
        erro = j.clicar(css);
        return erro.empty() || (erro.find("not interactable") == std::string::npos &&
                                erro.find("nenhum elemento") == std::string::npos &&
                                erro.find("stale element reference") == std::string::npos);
    });
    if (!erro.empty()) erro += "\n" + por_que_nao_se_ve(j, css);
    return erro;
}

// Element Click cujo evento a página conta no próprio elemento. Numa máquina muito ocupada o driver
// às vezes diz que clicou e nenhum evento chega ao documento (visto com vinte abas de ruído
// abertas), ou o "click" cai noutro elemento: a linha se rearrumou entre o driver medir o lugar e
// clicar (o cabeçalho muda quando a vez começa), ou a lista foi redesenhada entre o mousedown e o
// mouseup e o "click" foi ao ancestral comum. Nesses casos clica de novo, como a pessoa faria. Um
// clique que chegou ao elemento e não fez efeito não se repete; isso é defeito da página.
// `evento` é o que o elemento trata: "mousedown" nos itens do seletor, que agem nele.
inline std::string clicar_contado(JanelaReal& j, const std::string& css, const std::string& evento = "click") {
    // O alvo é conferido na hora do evento (fase de captura): depois dele o elemento pode já ter saído.
    na_pagina(j, "if (globalThis.__cliques === undefined) { globalThis.__cliques = [];"
                 "  const anotar = (e) => {"
                 "    if (!e.isTrusted) return;"
                 "    const t = e.target;"
                 "    const ok = t instanceof Element && !!t.closest(__seletorDoClique);"
                 "    __cliques.push({tipo: e.type, ok, onde: ok ? '' : t instanceof Element ? t.tagName.toLowerCase()"
                 "      + (t.id ? '#' + t.id : '')"
                 "      + (typeof t.className === 'string' && t.className.trim() ? '.' + t.className.trim().split(/\\s+/).join('.') : '')"
                 "      : String(t)});"
                 "  };"
                 "  document.addEventListener('mousedown', anotar, true);"
                 "  document.addEventListener('click', anotar, true); }"
                 "return true;");
    std::string onde;
    for (int tentativa = 0; tentativa < 3; ++tentativa) {
        const Json antes = na_pagina(j, "globalThis.__seletorDoClique = " + texto_js(css) + "; return __cliques.length;");
        if (auto erro = clicar(j, css); !erro.empty()) return erro;
        Json v;
        esperar_que([&] {
            v = na_pagina(j, "const novos = __cliques.slice(" + antes.dump() + ").filter((c) => c.tipo === " + texto_js(evento) + ");"
                             "return !novos.length ? null : novos.some((c) => c.ok) ? true : novos.map((c) => c.onde).join(', ');");
            return !v.is_null();
        }, std::chrono::seconds(10));
        if (v == true) return "";
        if (v.is_string()) onde = v.get<std::string>();
    }
    return "o " + evento + " em " + css + (onde.empty() ? " não chegou à página" : " caiu em " + onde);
}

// O cabeçalho mostra a sessão escolhida há mais de meio segundo: antes disso um clique no Encerrar
// é tomado pelo segundo de um duplo clique e não vale. Quem clica nele espera isso, como a pessoa
// que lê o cabeçalho novo antes de clicar.
inline Json esperar_cabecalho_assentado(JanelaReal& j) {
    return esperar_na_pagina(j, "const s = tela.selecionada; return !!s && !s.fechando && !document.getElementById('cabeca').hidden && "
                                "document.getElementById('cab-nome').textContent === T.sessoes.nome_visivel(s) && "
                                "Date.now() - tela.cabecalhoDesde > 550;");
}

// A janela com o tamanho dado, e a página já com ele. Vazio quando deu certo.
inline std::string mudar_a_janela(JanelaReal& j, int largura, int altura) {
    if (auto e = j.redimensionar(largura, altura); !e.empty()) return e;
    const Json v = esperar_na_pagina(j, "return innerWidth === " + std::to_string(largura) + " && innerHeight === " +
                                            std::to_string(altura) + ";");
    return v == true ? "" : "a página não chegou a " + std::to_string(largura) + "x" + std::to_string(altura) + ": " +
                                na_pagina(j, "return [innerWidth, innerHeight];").dump();
}

// Abre uma sessão pela mesma função que o seletor de sessão nova chama; devolve o id da aba.
inline std::uint32_t abrir(JanelaReal& j, const std::string& argumentos) {
    auto v = j.executar_assincrono(kApoio + "const cb = arguments[arguments.length - 1];"
                                            "T.abertura.abrir_sessao(" + argumentos + ")"
                                            ".then((s) => cb(s.id ? s.id : {erro: s.estado + ': ' + s.motivo}),"
                                            "      (e) => cb({erro: String(e)}));");
    if (!v.is_number_unsigned()) {
        ADD_FAILURE() << "abrir_sessao(" << argumentos << "): " << v.dump();
        return 0;
    }
    return v.get<std::uint32_t>();
}

// O pid que o programa registrou ao abrir a aba.
inline std::optional<int> pid_da_aba(const std::string& registro, std::uint32_t id) {
    std::smatch m;
    std::regex re(" (?:aba|terminal) " + std::to_string(id) + " aberta?: [^\n]* pid=([0-9]+)");
    if (!std::regex_search(registro, m, re)) return std::nullopt;
    return std::stoi(m[1]);
}

inline std::vector<Json> despejos(const fs::path& arquivo) {
    std::vector<Json> r;
    std::istringstream f(ler_tudo(arquivo));
    std::string l;
    while (std::getline(f, l))
        if (auto v = ler_json(l)) r.push_back(std::move(*v));
    return r;
}

inline bool tem_par(const Json& args, const std::string& a, const std::string& b) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == a && args[i + 1] == b) return true;
    return false;
}

// O pid do programa: o filho do driver chamado `nome` (pelo nome do processo, não pelo caminho do
// executável, que some quando o programa é refeito).
inline std::optional<int> pid_do_programa(const JanelaReal& j, const std::string& nome_do_programa = "uvo-p3") {
    const auto driver = j.pid_do_driver();
    if (!driver) return std::nullopt;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string nome = e.path().filename().string();
        if (nome.empty() || !std::all_of(nome.begin(), nome.end(), ::isdigit)) continue;
        std::string stat = ler_tudo(e.path() / "stat");
        auto p = stat.rfind(')');
        if (p == std::string::npos) continue;
        int ppid = 0;
        char estado = 0;
        if (std::sscanf(stat.c_str() + p + 1, " %c %d", &estado, &ppid) != 2 || ppid != *driver) continue;
        if (ler_tudo(e.path() / "comm") == nome_do_programa + "\n") return std::stoi(nome);
    }
    return std::nullopt;
}

// A Nova sessão pelo atalho (Ctrl+Shift+N na janela do programa, com o foco) e o caminho digitado no
// filtro (Send Keys), até o seletor oferecer abri-lo. Vazio quando deu certo; senão o que faltou.
inline std::string digitar_na_nova_sessao(JanelaReal& j, const std::string& caminho) {
    if (auto e = j.xdotool({"search", "--sync", "--onlyvisible", "--name", "^UVO$", "windowfocus", "--sync"}); !e.empty()) return e;
    if (auto e = j.xdotool({"key", "ctrl+shift+n"}); !e.empty()) return e;
    if (esperar_na_pagina(j, "return !document.getElementById('qp').hidden && "
                             "document.activeElement === document.getElementById('qp-filtro');") != true)
        return "a Nova sessão não abriu com o foco no filtro";
    if (auto e = teclar(j, "#qp-filtro", caminho); !e.empty()) return e;
    if (esperar_na_pagina(j, "return document.getElementById('qp-filtro').value === " + texto_js(caminho) + " && "
                             "document.querySelector('#qp-lista .qp-item')?.textContent.startsWith('Abrir a pasta');") != true)
        return "o caminho não chegou ao filtro: " + na_pagina(j, "return document.getElementById('qp-filtro').value;").dump();
    return "";
}

// Abre a janela de uma suíte e espera a página terminar o começo (canal, ouvintes, `config`).
inline JanelaReal* abrir_janela_pronta(OpcoesDaJanela opcoes) {
    auto* j = new JanelaReal(std::move(opcoes));
    if (j->pronta()) esperar_que([j] { return j->registro().find(" tela pronta · ") != std::string::npos; });
    return j;
}

// Fecha a janela e espera o programa acabar e nenhum processo com a marca sobrar.
inline void fechar_e_conferir(JanelaReal& j, const std::string& marca) {
    const auto driver = j.pid_do_driver();
    j.fechar();
    EXPECT_TRUE(esperar_que([&] { return j.registro().ends_with(" fim\n"); })) << j.registro();
    std::vector<std::string> sobra;
    EXPECT_TRUE(esperar_que([&] {
        sobra = processos_com_a_marca(marca, driver);
        return sobra.empty();
    })) << "processos que sobraram:\n"
        << juntar(sobra);
    // Numa falha, o registro inteiro do programa ajuda a ver o que houve.
    if (::testing::Test::HasFailure()) std::cerr << "registro do programa:\n" << j.registro();
}

}  // namespace uvo::teste
