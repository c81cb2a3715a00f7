// Sessões abertas e fechadas em ciclos pelas teclas de uma pessoa (chromium sem cabeça, xterm.js de
// verdade, ponte falsa fazendo o papel do claude e dos shells): Ctrl+Shift+N, a pasta e dois Enter;
// Ctrl+Shift+' abre um shell no painel; Ctrl+Shift+W fecha a sessão com o shell dela. Depois do
// primeiro ciclo, a página volta ao mesmo tamanho: os ouvintes de eventos vivos, os nós do documento
// e a memória do JavaScript (medidos pelo próprio chromium depois de uma coleta completa) não crescem
// com as sessões fechadas, e os mapas da página ficam vazios.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { abrir_chromium, abrir_pagina, construir, servir, RESPOSTAS_COMUNS } from './apoio/navegador.js';

const PASTA = '/home/ana/projeto';
const POR_CICLO = 4;
const CICLOS = 5;

const ROTEIRO = {
  ...RESPOSTAS_COMUNS,
  config: { contas: ['principal'], claude: '/usr/bin/claude', cwdPadrao: '/home/ana', webgl: true, buildWindows: 0,
    semSessaoInicial: true, abrir: [], estresse: 0, diagnostico: false },
  perfis_de_terminal: [{ id: 'bash', nome: 'Bash', rotulo: 'bash' }],
  confiar_na_pasta: true,
  confianca_da_pasta: true,
  catalogo: [],
};

// Na página: `abrir` dá ids novos, `fechar` acaba a aba logo depois, e o claude de mentira responde
// ao initialize (e a qualquer outro pedido de controle) pelo canal de saída, como o de verdade.
function preparar_pagina() {
  const P = globalThis.__uvoPonteTeste;
  let proximo = 1;
  P.responder('abrir', ({ pedido }) => ({ id: proximo++, pid: 1000 + proximo, cwd: pedido.cwd, confiavel: true }));
  P.responder('fechar', ({ id }) => {
    setTimeout(() => P.emitir('aba-fim', { id, codigo: 0, erro: '' }), 5);
    return true;
  });
  const mandar = (id, ...msgs) => setTimeout(() => {
    P.empurrarSaida([{ id, dados: msgs.map((m) => JSON.stringify(m) + '\n').join('') }]);
  }, 5);
  P.responder('escrever', ({ id, dados }) => {
    for (const l of String(dados).split('\n').filter(Boolean)) {
      let m;
      try {
        m = JSON.parse(l);
      } catch {
        continue; // teclas de um shell
      }
      if (m.type !== 'control_request') continue;
      const resposta = m.request.subtype === 'initialize' ? {
        models: [{ value: 'default', resolvedModel: 'claude-sonnet-5-5', displayName: 'Padrão' }],
        commands: [{ name: 'compact' }], claude_code_version: '3.1.4', current_permission_mode: 'default',
      } : {};
      mandar(id, { type: 'control_response', response: { subtype: 'success', request_id: m.request_id, response: resposta } });
    }
    return true;
  });
}

describe('sessões fechadas não deixam nada na página', { timeout: 600000 }, () => {
  let pasta;
  let servidor;
  let base;
  let navegador;

  before(async () => {
    pasta = await construir();
    ({ servidor, base } = await servir(pasta));
    navegador = await abrir_chromium();
  });

  after(async () => {
    await navegador?.fechar();
    servidor?.close();
    if (pasta) rmSync(pasta, { recursive: true, force: true });
  });

  test(`${CICLOS} ciclos de ${POR_CICLO} sessões com um shell cada: depois do primeiro, a página não cresce`, async (t) => {
    const p = await abrir_pagina(navegador.contexto, base, { roteiro: ROTEIRO });
    await p.waitForFunction(() => globalThis.__uvoPonteTeste.chamadasDe('config').length === 1);
    await p.evaluate(preparar_pagina);
    const cdp = await p.context().newCDPSession(p);

    // Coleta completa, e a página ociosa até o que ela deixou para depois (o aquecimento dos atlas de
    // glifos do xterm.js roda nos intervalos ociosos) acabar: o que sobra está preso de fato.
    const medir = async () => {
      await p.evaluate(() => new Promise((ok) => requestIdleCallback(ok, { timeout: 2000 })));
      await p.waitForTimeout(1500);
      for (let i = 0; i < 3; i++) await cdp.send('HeapProfiler.collectGarbage');
      const { usedSize } = await cdp.send('Runtime.getHeapUsage');
      const { nodes, jsEventListeners } = await cdp.send('Memory.getDOMCounters');
      const mapas = await p.evaluate(() => {
        const T = globalThis.__uvoTeste;
        const g = T.saida.ids_com_fim_guardado().length;
        return [T.tela.sessoes.length, T.tela.porId.size, T.saida.terminais_por_id.size, T.saida.ids_fechados.size,
          T.saida.esperas_de_fechamento.size, g, document.querySelectorAll('#palco .term, #tp-telas .tp-tela').length];
      });
      return { heap: usedSize, nodes, ouvintes: jsEventListeners, mapas };
    };

    const medidas = [];
    for (let c = 0; c < CICLOS; c++) {
      for (let k = 1; k <= POR_CICLO; k++) {
        await p.keyboard.press('Control+Shift+N');
        await p.waitForFunction(() => !document.getElementById('qp').hidden
          && document.activeElement === document.getElementById('qp-filtro'));
        await p.keyboard.type(PASTA);
        await p.keyboard.press('Enter');
        await p.waitForFunction(() => document.getElementById('qp-passo').textContent === '2/2');
        await p.keyboard.press('Enter');
        await p.waitForFunction((n) => {
          const T = globalThis.__uvoTeste;
          const s = T.tela.selecionada;
          return T.tela.sessoes.length === n && s?.estado === 'pronta' && s.canal?.pronto;
        }, k);
        await p.keyboard.press("Control+Shift+'");
        await p.waitForFunction(() => {
          const s = globalThis.__uvoTeste.tela.selecionada;
          return s.terminais.length === 1 && s.terminais[0].id > 0;
        });
      }
      for (let k = POR_CICLO - 1; k >= 0; k--) {
        await p.keyboard.press('Control+Shift+W');
        await p.waitForFunction((n) => globalThis.__uvoTeste.tela.sessoes.length === n, k);
      }
      // A ponte falsa guarda cada chamada; o programa não.
      await p.evaluate(() => globalThis.__uvoPonteTeste.limpar());
      medidas.push(await medir());
    }

    const MB = 1024 * 1024;
    t.diagnostic(`memória do JavaScript (MB): ${medidas.map((m) => (m.heap / MB).toFixed(3)).join(" ")}; nós: ${medidas.map((m) => m.nodes).join(" ")}; ouvintes: ${medidas.map((m) => m.ouvintes).join(" ")}`);
    const primeira = medidas[0];
    for (const [i, m] of medidas.entries()) {
      assert.deepEqual(m.mapas, [0, 0, 0, 0, 0, 0, 0], `ciclo ${i + 1}: sessões, mapas e vistas que ficaram`);
      assert.equal(m.ouvintes, primeira.ouvintes, `ciclo ${i + 1}: ouvintes de eventos vivos (${JSON.stringify(medidas)})`);
    }
    const ultima = medidas[medidas.length - 1];
    // O segundo ciclo ainda aquece a página (código compilado, caches dos atlas): a conta da memória
    // parte dele.
    const segunda = medidas[1];
    // O histórico de desfazer do navegador guarda o nó de texto de cada pasta digitada no seletor (um
    // por sessão); uma sessão presa deixaria dezenas de nós (o terminal, a linha da lateral).
    const porSessao = (ultima.nodes - primeira.nodes) / ((CICLOS - 1) * POR_CICLO);
    assert.ok(porSessao <= 2, `nós do documento: ${JSON.stringify(medidas.map((m) => m.nodes))}`);
    // Menos de 100 KB por ciclo (quatro sessões presas custam bem mais que isso).
    const porCiclo = (ultima.heap - segunda.heap) / (CICLOS - 2);
    assert.ok(porCiclo < 100 * 1024,
      `memória do JavaScript cresce ${(porCiclo / MB).toFixed(3)} MB por ciclo: ${medidas.map((m) => (m.heap / MB).toFixed(2))}`);
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });
});
