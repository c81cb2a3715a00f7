// A busca da página (window.find) na página de verdade (chromium sem cabeça, ponte falsa): o texto
// dentro de um lugar fora da vista (hidden ou aria-hidden, como as conversas guardadas, a capa e a
// área atrás de uma página) é pulado, e a busca segue até o achado à vista, em cada sentido, com e
// sem a volta ao começo; só com achados fora da vista ela diz que não achou e deixa a seleção onde
// estava. As linhas do xterm, aria-hidden por natureza, continuam achadas.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { suite_de_navegador, RESPOSTAS_COMUNS } from './apoio/navegador.js';

const ROTEIRO = {
  config: { contas: ['principal'], claude: '/usr/bin/claude', cwdPadrao: '/p', webgl: false,
    buildWindows: 0, semSessaoInicial: true, abrir: [], estresse: 0, diagnostico: false, raizes: [] },
  ...RESPOSTAS_COMUNS,
  catalogo: null,
};

// Na página: blocos com o mesmo texto, na ordem dada; cada um [id, como está escondido].
function montar(blocos) {
  document.getElementById('fixture-busca')?.remove();
  const raiz = document.createElement('div');
  raiz.id = 'fixture-busca';
  for (const [id, modo] of blocos) {
    const fora = document.createElement('div');
    fora.id = id;
    if (modo === 'aria') fora.setAttribute('aria-hidden', 'true');
    if (modo === 'xterm') fora.className = 'xterm';
    // Disposto e fora da vista, como as conversas guardadas: o motor ainda o acharia.
    if (modo !== 'visivel') fora.style.cssText = 'position:fixed;left:-20000px;top:0;width:400px';
    // O xterm não deixa selecionar o texto dele; aqui sim, para a busca poder parar nele.
    if (modo === 'xterm') fora.style.userSelect = 'text';
    const dentro = document.createElement('p');
    if (modo === 'xterm') dentro.setAttribute('aria-hidden', 'true');
    dentro.innerHTML = `<span>antes</span> <b>palavra-rara-${'x'.repeat(3)}</b> depois`;
    fora.appendChild(dentro);
    raiz.appendChild(fora);
  }
  document.body.appendChild(raiz);
}

// Parte do começo do corpo (do fim, para trás) e busca `vezes` vezes: os ids dos blocos achados,
// ou false, e se a seleção voltou ao ponto de partida depois da última.
function buscar({ tras, volta, vezes }) {
  const sel = getSelection();
  const ponto = document.createRange();
  ponto.selectNodeContents(document.body);
  ponto.collapse(!tras);
  sel.removeAllRanges();
  sel.addRange(ponto);
  const achados = [];
  for (let i = 0; i < vezes; i++) {
    const achou = window.find('palavra-rara-xxx', false, tras, volta, false, false, false);
    const c = achou ? sel.getRangeAt(0).startContainer : null;
    const e = c && (c.nodeType === 1 ? c : c.parentElement);
    achados.push(achou ? (e.closest('#fixture-busca > div')?.id ?? `fora da fixture: ${e.outerHTML.slice(0, 80)}`) : false);
  }
  const a = sel.getRangeAt(0);
  return { achados, parada: a.collapsed && a.startContainer === ponto.startContainer && a.startOffset === ponto.startOffset };
}

describe('busca da página', { timeout: 300000 }, () => {
  const suite = suite_de_navegador({ antes: before, depois: after });

  test('pula o que está fora da vista, em cada sentido, com e sem a volta', async () => {
    const p = await suite.pagina(ROTEIRO);
    // A busca filtrada vem com o pedaço da conversa, pedido logo depois da primeira tela.
    await p.waitForFunction(() => window.find.uvoFiltrada === true);
    await p.evaluate(montar, [['a', 'aria'], ['b', 'visivel'], ['c', 'hidden-ok'], ['d', 'aria'], ['e', 'visivel'], ['f', 'aria']]);
    // "c" só está fora da vista pela posição: conta como à vista (é o caso de um item rolado para fora).
    const casos = [
      [{ tras: false, volta: false, vezes: 4 }, ['b', 'c', 'e', false]],
      [{ tras: true, volta: false, vezes: 4 }, ['e', 'c', 'b', false]],
      [{ tras: false, volta: true, vezes: 4 }, ['b', 'c', 'e', 'b']],
      [{ tras: true, volta: true, vezes: 4 }, ['e', 'c', 'b', 'e']],
    ];
    for (const [args, esperados] of casos) {
      assert.deepEqual((await p.evaluate(buscar, args)).achados, esperados, JSON.stringify(args));
    }

    // Só achados fora da vista: não acha, e a seleção fica onde estava.
    await p.evaluate(montar, [['a', 'aria'], ['b', 'aria']]);
    await p.evaluate(() => { document.getElementById('b').hidden = true; document.getElementById('b').removeAttribute('aria-hidden'); });
    for (const tras of [false, true]) {
      for (const volta of [false, true]) {
        assert.deepEqual(await p.evaluate(buscar, { tras, volta, vezes: 1 }), { achados: [false], parada: true }, `${tras} ${volta}`);
      }
    }

    // As linhas do terminal (aria-hidden dentro do .xterm) são achadas.
    await p.evaluate(montar, [['t', 'xterm']]);
    assert.deepEqual((await p.evaluate(buscar, { tras: false, volta: false, vezes: 1 })).achados, ['t']);
    assert.deepEqual(await p.problemas(), []);
  });
});
