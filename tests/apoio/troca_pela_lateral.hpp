#pragma once
// A troca da sessão mostrada por um clique de verdade na linha dela na lateral, vista da página: a
// página anota o botão apertado e o clique que recebeu, o primeiro quadro em que a linha aparece
// como a atual, o quadro seguinte e, do clique armado até esse quadro, cada intervalo de mais de
// 30 ms em que um relógio de tarefas de 5 ms não rodou (a página parada). De cada intervalo sai o
// que a thread da página esperou na fila do processador. Usada pelo teste (a troca acontece e a
// página não trava) e pelos benchmarks (quanto ela leva, ao lado de uma troca de referência).
#include <functional>
#include <string>

#include "apoio/fila_do_processador.hpp"
#include "apoio/pagina.hpp"

namespace uvo::teste {

struct TrocaPelaLateral {
    std::string erro;       // vazio quando o clique chegou e a página respondeu
    std::uint32_t atual = 0;  // a sessão mostrada depois
    double na_pagina = 0;     // ms do clique recebido ao quadro com a troca, sem a fila
    double desde_o_pedido = 0;  // ms do pedido ao driver ao mesmo quadro, sem a fila
    // ms do botão apertado na linha ao segundo quadro depois da troca (quando o quadro com a troca
    // já foi desenhado: estilo, layout e pintura da sessão nova contam), sem a fila
    double do_aperto = 0;
    double parada = 0;        // o maior intervalo (ms) em que a página ficou parada, sem a fila
    bool arquivo_no_clique = false;  // o visualizador já mostrava linhas de código quando o clique chegou
};

// Clica na linha da sessão `id`; `antes` roda depois de armar a anotação e logo antes do clique.
inline TrocaPelaLateral trocar_pela_lateral(JanelaReal& j, EsperaNaFila& fila, std::uint32_t id,
                                            const std::function<void()>& antes = {}) {
    TrocaPelaLateral m;
    const std::string n = std::to_string(id);
    // A lista da lateral se reordena e muda de altura quando os estados e os títulos mudam: o
    // clique vai à linha daquela sessão (marcada aqui) e espera ela ficar no lugar por 300 ms, para
    // não cair na linha que acabou de tomar o lugar dela.
    esperar_cabecalho_assentado(j);
    const std::string linha = "#lateral button.sessao[data-teste='s" + n + "']";
    na_pagina(j, "porId(" + n + ").linha.dataset.teste = 's" + n + "'; return true;");
    const std::string onde = "const r = document.querySelector(" + texto_js(linha) + ")?.getBoundingClientRect();"
                             "return r ? [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)] : null;";
    Json antes_ = na_pagina(j, onde);
    if (!esperar_que([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            Json agora = na_pagina(j, onde);
            const bool parada = agora == antes_ && agora.is_array();
            antes_ = agora;
            return parada;
        })) {
        m.erro = "a linha da sessão " + n + " não parou no lugar: " + antes_.dump();
        return m;
    }
    const Json armado = na_pagina(j, "const alvo = porId(" + n + ");"
                                     "const r = globalThis.__resposta = { aperto: 0, clique: 0, respondeu: 0, segundo: 0, arquivoNoClique: null };"
                                     "const apertar = (e) => {"
                                     "  if (!e.isTrusted || r.aperto || !alvo.linha || !alvo.linha.contains(e.target)) return;"
                                     "  r.aperto = performance.now();"
                                     "};"
                                     "for (const t of ['pointerdown', 'mousedown']) document.addEventListener(t, apertar, { capture: true });"
                                     "const anotar = (e) => {"
                                     "  if (!e.isTrusted || r.clique || !alvo.linha || !alvo.linha.contains(e.target)) return;"
                                     "  r.clique = performance.now();"
                                     "  r.arquivoNoClique = !!document.querySelector('#arquivo-corpo .codigo-arquivo .ln');"
                                     "  document.removeEventListener('click', anotar, true);"
                                     "};"
                                     "document.addEventListener('click', anotar, true);"
                                     "const ver = () => {"
                                     "  if (r.clique && tela.selecionada === alvo && alvo.linha.getAttribute('aria-current') === 'true') {"
                                     "    r.respondeu = performance.now();"
                                     "    requestAnimationFrame(() => { r.segundo = performance.now(); });"
                                     "    return; }"
                                     "  requestAnimationFrame(ver);"
                                     "};"
                                     "requestAnimationFrame(ver);"
                                     "r.lacunas = []; let ultimo = performance.now();"
                                     "const passo = () => {"
                                     "  const agora = performance.now();"
                                     "  if (agora - ultimo > 30) r.lacunas.push([performance.timeOrigin + ultimo, performance.timeOrigin + agora]);"
                                     "  ultimo = agora;"
                                     "  if (!r.segundo) setTimeout(passo, 5);"
                                     "};"
                                     "setTimeout(passo, 5);"
                                     "return true;");
    if (armado != true) {
        m.erro = "a anotação do clique não foi armada: " + armado.dump();
        return m;
    }
    if (antes) antes();
    const double pedido = agora_ms_epoca();
    // Numa máquina cheia a lateral às vezes se redesenha entre o mousedown e o mouseup e o clique
    // não chega à linha: o apoio clica de novo, como a pessoa faria.
    if (auto e = clicar_contado(j, linha); !e.empty()) {
        m.erro = e;
        return m;
    }
    if (!verdadeiro(esperar_na_pagina(j, "return globalThis.__resposta.segundo > 0;"))) {
        m.erro = "a troca não apareceu: " + na_pagina(j, "return globalThis.__resposta;").dump();
        return m;
    }
    const Json r = na_pagina(j, "const r = globalThis.__resposta;"
                                "return { clique: performance.timeOrigin + r.clique, respondeu: performance.timeOrigin + r.respondeu,"
                                "  aperto: performance.timeOrigin + (r.aperto || r.clique), segundo: performance.timeOrigin + r.segundo,"
                                "  arquivoNoClique: r.arquivoNoClique, atual: tela.selecionada.id, lacunas: r.lacunas };");
    if (!r.is_object()) {
        m.erro = "sem a anotação: " + r.dump();
        return m;
    }
    m.atual = r.value("atual", 0u);
    const double clique = r.value("clique", 0.0), respondeu = r.value("respondeu", 0.0);
    m.na_pagina = respondeu - clique - fila.entre(clique, respondeu);
    m.desde_o_pedido = respondeu - pedido - fila.entre(pedido, respondeu);
    const double aperto = r.value("aperto", 0.0), segundo = r.value("segundo", 0.0);
    m.do_aperto = segundo - aperto - fila.entre(aperto, segundo);
    m.arquivo_no_clique = r["arquivoNoClique"].is_boolean() && r["arquivoNoClique"].get<bool>();
    for (const auto& l : r.value("lacunas", Json::array())) {
        const double de = l[0].get<double>(), ate = l[1].get<double>();
        m.parada = std::max(m.parada, ate - de - fila.entre(de, ate));
    }
    return m;
}

}  // namespace uvo::teste
