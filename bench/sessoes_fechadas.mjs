// Quanto a página guarda das sessões fechadas (chromium sem cabeça, xterm.js de verdade, ponte falsa
// no papel do claude e dos shells): ciclos de 10 sessões do claude, cada uma com um shell no painel,
// e 10 sessões de shell, abertas e fechadas. Depois de cada ciclo, coleta completa e a página ociosa,
// e então a memória do JavaScript, os nós do documento e os ouvintes de eventos vivos. A referência,
// na mesma página e na mesma execução: ciclos que abrem e fecham 30 divs com um ouvinte cada. Mostra
// o crescimento por ciclo depois do primeiro (inclinação dos mínimos quadrados) dos dois lados.
//   node bench/sessoes_fechadas.mjs [ciclos]
import { rmSync } from 'node:fs';
import { abrir_chromium, abrir_pagina, construir, servir, RESPOSTAS_COMUNS } from '../ui/test/apoio/navegador.js';

const CICLOS = Number(process.argv[2] ?? 20);
const POR = 10;

const ROTEIRO = {
  ...RESPOSTAS_COMUNS,
  config: { contas: ['principal'], claude: '/usr/bin/claude', cwdPadrao: '/home/ana', webgl: true, buildWindows: 0,
    semSessaoInicial: true, abrir: [], estresse: 0, diagnostico: false },
  perfis_de_terminal: [{ id: 'bash', nome: 'Bash', rotulo: 'bash' }],
  confiar_na_pasta: true,
  confianca_da_pasta: true,
  catalogo: [],
};

function preparar() {
  const P = globalThis.__uvoPonteTeste;
  let proximo = 1;
  P.responder('abrir', ({ pedido }) => ({ id: proximo++, pid: 1000 + proximo, cwd: pedido.cwd || '/home/ana', confiavel: true }));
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
        continue;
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

async function ciclo_de_sessoes(p, por) {
  await p.evaluate(async (n) => {
    const T = globalThis.__uvoTeste;
    for (let i = 0; i < n; i++) {
      await T.abertura.abrir_sessao('claude', 'principal', '/home/ana');
      await T.sob_demanda.com_painel('painel', (m) => m.novo_terminal());
    }
    for (let i = 0; i < n; i++) await T.abertura.abrir_sessao('shell', 'principal', '/home/ana');
  }, por);
  await p.waitForFunction(() => globalThis.__uvoTeste.tela.sessoes.every((s) => s.tipo !== 'claude' || s.estado === 'pronta'));
  await p.evaluate(async () => {
    const T = globalThis.__uvoTeste;
    await Promise.all(T.tela.sessoes.slice().map((s) => T.abertura.fechar_e_esperar(s)));
    globalThis.__uvoPonteTeste.limpar();
  });
}

async function ciclo_de_divs(p, por) {
  await p.evaluate((n) => {
    const palco = document.getElementById('palco');
    const divs = [];
    for (let i = 0; i < 3 * n; i++) {
      const d = document.createElement('div');
      d.textContent = `linha ${i}`;
      d.addEventListener('click', () => d.remove());
      palco.append(d);
      divs.push(d);
    }
    for (const d of divs) d.remove();
  }, por);
}

function inclinacao(ys) {
  const n = ys.length;
  const mx = (n - 1) / 2;
  const my = ys.reduce((a, b) => a + b, 0) / n;
  let num = 0;
  let den = 0;
  ys.forEach((y, x) => {
    num += (x - mx) * (y - my);
    den += (x - mx) ** 2;
  });
  return den ? num / den : 0;
}

const pasta = await construir();
const { servidor, base } = await servir(pasta);
const nav = await abrir_chromium();
try {
  const p = await abrir_pagina(nav.contexto, base, { roteiro: ROTEIRO });
  await p.waitForFunction(() => globalThis.__uvoPonteTeste.chamadasDe('config').length === 1);
  await p.evaluate(preparar);
  const cdp = await p.context().newCDPSession(p);
  const medir = async () => {
    await p.evaluate(() => new Promise((ok) => requestIdleCallback(ok, { timeout: 2000 })));
    await p.waitForTimeout(1500);
    for (let i = 0; i < 3; i++) await cdp.send('HeapProfiler.collectGarbage');
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    const { nodes, jsEventListeners } = await cdp.send('Memory.getDOMCounters');
    return { heap: usedSize / 1048576, nodes, ouvintes: jsEventListeners };
  };
  const lados = { divs: [], sessoes: [] };
  const inicio = await medir();
  for (let c = 0; c < CICLOS; c++) {
    await ciclo_de_divs(p, POR);
    lados.divs.push(await medir());
    await ciclo_de_sessoes(p, POR);
    lados.sessoes.push(await medir());
  }
  console.log(`${CICLOS} ciclos; por ciclo: ${POR} sessões do claude com um shell no painel cada e ${POR} sessões de shell`);
  for (const [nome, ms] of Object.entries(lados)) {
    const depois = ms.slice(1);
    const heap = inclinacao(depois.map((m) => m.heap)) * 1024;
    const nos = inclinacao(depois.map((m) => m.nodes));
    const ouvintes = inclinacao(depois.map((m) => m.ouvintes));
    console.log(`${nome.padEnd(8)} memória do JavaScript ${ms[0].heap.toFixed(2)} → ${ms[ms.length - 1].heap.toFixed(2)} MB, `
      + `${heap.toFixed(1)} KB por ciclo depois do primeiro; nós ${nos.toFixed(2)} por ciclo; ouvintes ${ouvintes.toFixed(2)} por ciclo`);
  }
  // O primeiro ciclo de sessões carrega o emulador, a conversa e o painel: a razão mostra quanto cada
  // ciclo seguinte ainda acrescenta perto dele.
  const primeiro = (lados.sessoes[0].heap - lados.divs[0].heap) * 1024;
  const h = inclinacao(lados.sessoes.slice(1).map((m) => m.heap)) * 1024;
  console.log(`primeiro ciclo de sessões: +${primeiro.toFixed(0)} KB (início ${inicio.heap.toFixed(2)} MB); `
    + `razão por ciclo depois dele ÷ primeiro: ${(h / primeiro).toFixed(4)}`);
} finally {
  await nav.fechar();
  servidor.close();
  rmSync(pasta, { recursive: true, force: true });
}
