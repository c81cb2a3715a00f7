// Medida do visualizador de arquivos na página de verdade (chromium sem cabeça, ponte falsa): abre
// logs e arquivos .js de 2.000, 10.000 e 50.000 linhas e uma planilha de 5.000 × 200, e mede o tempo
// até a primeira vista pintada e o maior intervalo em que a página ficou parada (tarefas longas)
// abrindo, colorindo e rolando o arquivo de ponta a ponta. A referência, na mesma página e na mesma
// execução, é o mesmo conteúdo em `div`s simples (uma por linha) ou numa tabela simples, num bloco
// do mesmo tamanho do corpo do visualizador.
//   node bench/visor_arquivo.mjs
import { rmSync } from 'node:fs';
import { abrir_chromium, abrir_pagina, construir, servir } from '../ui/test/apoio/navegador.js';

const pasta = await construir();
const { servidor, base } = await servir(pasta);
const navegador = await abrir_chromium();
try {
  const p = await abrir_pagina(navegador.contexto, base, { roteiro: {
    config: { contas: ['principal'], claude: '/usr/bin/claude', cwdPadrao: '/home/ana', webgl: false,
      semSessaoInicial: true, abrir: [], estresse: 0, raizes: [] },
    sessoes_para_retomar: [], registrar: true, uso_contas: [], contas_detalhe: [], catalogo: null,
  } });
  await p.waitForFunction(() => globalThis.__uvoPonteTeste.chamadasDe('config').length === 1);
  const casos = [
    ['log', 2000], ['log', 10000], ['log', 50000], ['js', 2000], ['js', 10000], ['js', 50000], ['planilha', 5000],
  ];
  const linhas = [];
  for (const [tipo, n] of casos) {
    const r = await p.evaluate(async ({ tipo, n }) => {
      const ponte = globalThis.__uvoPonteTeste;
      const quadro = () => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
      const longas = [];
      const obs = new PerformanceObserver((l) => longas.push(...l.getEntries()));
      obs.observe({ type: 'longtask' });
      // A maior tarefa longa que toca o intervalo; com `depois`, só as que começam nele.
      const maior_longa = (de, ate, depois = false) => Math.max(0, ...longas
        .filter((e) => (depois ? e.startTime >= de : e.startTime + e.duration >= de) && e.startTime <= ate)
        .map((e) => e.duration));

      // O conteúdo: linhas de log, ou código JavaScript com comentários de várias linhas e cadeias.
      const linha_de_log = (i) => `2026-12-15T10:${String(i % 60).padStart(2, '0')}:00.${String(i % 1000).padStart(3, '0')}Z INFO `
        + `[trabalho-${i % 17}] pedido ${i} atendido em ${(i * 7) % 997} ms <ok> & "feito"`;
      const linha_de_js = (i) => (i % 50 === 0 ? '/* bloco de comentário'
        : i % 50 === 1 ? '   que segue na linha seguinte */'
          : `  let v${i} = f(${i}, "t") + ${i % 13}; // n`);
      const caminho = `/home/ana/bench/arquivo-${n}.${tipo === 'planilha' ? 'xlsx' : tipo}`;
      let visao;
      let celulas = null;
      if (tipo === 'planilha') {
        celulas = Array.from({ length: n }, (_, i) => Array.from({ length: 200 }, (_, j) => (j % 3 ? `c${i}-${j}` : String(i * j))));
        visao = { caminho, nome: caminho.split('/').pop(), extensao: 'xlsx', tamanho: 9e6, modificado: 0, tipo: 'planilha', texto: null,
          codificacao: '', cortado: false, mime: '',
          planilhas: [{ nome: 'Folha1', linhas: celulas, totalLinhas: n, totalColunas: 200, primeiraLinha: 1, primeiraColuna: 1 }] };
      } else {
        const f = tipo === 'log' ? linha_de_log : linha_de_js;
        const texto = `${Array.from({ length: n }, (_, i) => f(i)).join('\n')}\n`;
        visao = { caminho, nome: caminho.split('/').pop(), extensao: tipo, tamanho: texto.length, modificado: 0, tipo: 'texto',
          texto, codificacao: 'UTF-8', cortado: false, planilhas: [], mime: '' };
      }
      const m = await globalThis.__uvoTeste.sob_demanda.carregar_painel('visor_de_arquivo');
      // Sem sessão a área do palco fica escondida: o painel volta à vista como numa janela com sessão.
      if (!document.getElementById('bench-area')) {
        const estilo = document.createElement('style');
        estilo.id = 'bench-area';
        estilo.textContent = '#area[hidden], #capa[hidden] { display: flex !important; position: relative; inset: auto; transform: none; }';
        document.head.appendChild(estilo);
      }
      // Aquece o pedaço do visualizador e o do realce com um arquivo pequeno.
      // A resposta vai como o corpo JSON que o programa mandaria, lido pelo caminho da ponte real
      // (corpos grandes fora da página); os bytes ficam prontos antes da medida.
      const corpo_json = new TextEncoder().encode(JSON.stringify(visao));
      ponte.responder('ver_arquivo', (a) => (a.caminho === caminho ? ponte.corpoJson(corpo_json)
        : { ...visao, caminho: a.caminho, texto: 'a\n', tipo: 'texto', extensao: 'js', planilhas: [] }));
      await m.abrir_arquivo('/home/ana/aquece.js', 'bench');
      await quadro();
      const corpo = document.getElementById('arquivo-corpo');
      const caixa = corpo.getBoundingClientRect();
      if (caixa.width < 200 || caixa.height < 200) throw new Error(`corpo do visualizador sem tamanho: ${caixa.width} × ${caixa.height}`);

      // O visualizador: da abertura à primeira vista pintada; depois o realce até o fim e a rolagem
      // de ponta a ponta, em 40 passos, um quadro cada.
      // A leitura da resposta (o corpo JSON, como pela ponte real) entra na parada; a parada também
      // sai contada só com as tarefas que começam depois da resposta pronta (o desenho).
      let resposta = 0;
      const invocar = ponte.invocar;
      ponte.invocar = (c, a) => {
        const r = invocar(c, a);
        if (c === 'ver_arquivo') r.then(() => { resposta = performance.now(); }, () => {});
        return r;
      };
      const t0 = performance.now();
      await m.abrir_arquivo(caminho, 'bench');
      ponte.invocar = invocar;
      await quadro();
      const t1 = performance.now();
      const ate = performance.now() + 120000;
      while (corpo.querySelector('[data-realce="andando"]') && performance.now() < ate) await quadro();
      const t2 = performance.now();
      for (let k = 1; k <= 40; k++) {
        corpo.scrollTop = (corpo.scrollHeight - corpo.clientHeight) * k / 40;
        await quadro();
      }
      for (let k = 1; k <= 10; k++) {
        corpo.scrollLeft = (corpo.scrollWidth - corpo.clientWidth) * k / 10;
        await quadro();
      }
      const t3 = performance.now();
      const vista = { pintura: t1 - t0, realce: t2 - t1, parada: maior_longa(t0, t3), depois: maior_longa(resposta, t3, true),
        leitura: maior_longa(t0, resposta),
        ponte: resposta - t0 };
      const notas = document.getElementById('arquivo-info').innerText.replace(/\s+/g, ' ');

      // A referência: o mesmo conteúdo em elementos simples num bloco do mesmo tamanho.
      const r = corpo.getBoundingClientRect();
      const bloco = document.createElement('div');
      bloco.style.cssText = `position:fixed;left:${r.left}px;top:${r.top}px;width:${r.width}px;height:${r.height}px;`
        + 'overflow:auto;background:#fff;z-index:9999;font:12px monospace;white-space:pre';
      document.body.appendChild(bloco);
      const esc = (t) => String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
      let html;
      if (celulas) {
        const mostradas = celulas.slice(0, Math.floor(200000 / 200));
        html = `<table><tbody>${mostradas.map((l) => `<tr>${l.map((c) => `<td>${esc(c)}</td>`).join('')}</tr>`).join('')}</tbody></table>`;
      } else {
        html = visao.texto.split('\n').slice(0, 50000).map((l) => `<div>${esc(l)}</div>`).join('');
      }
      await quadro();
      const b0 = performance.now();
      bloco.innerHTML = html;
      await quadro();
      const b1 = performance.now();
      for (let k = 1; k <= 40; k++) {
        bloco.scrollTop = (bloco.scrollHeight - bloco.clientHeight) * k / 40;
        await quadro();
      }
      const b2 = performance.now();
      const referencia = { pintura: b1 - b0, parada: maior_longa(b0, b2) };
      bloco.remove();
      obs.disconnect();
      return { vista, referencia, notas };
    }, { tipo, n });
    const nome = tipo === 'planilha' ? `planilha ${n} × 200` : `${tipo} de ${n} linhas`;
    linhas.push({ nome, ...r });
    const f = (x) => `${x.toFixed(0).padStart(6)} ms`;
    console.log(`${nome.padEnd(22)} vista: pintura ${f(r.vista.pintura)} (resposta ${f(r.vista.ponte)}), realce ${f(r.vista.realce)}, parada máx ${f(r.vista.parada)} (até a resposta ${f(r.vista.leitura)}, depois dela ${f(r.vista.depois)}) | `
      + `referência: pintura ${f(r.referencia.pintura)}, parada máx ${f(r.referencia.parada)} | `
      + `razão da pintura ${(r.vista.pintura / r.referencia.pintura).toFixed(3)}`);
  }
} finally {
  await navegador.fechar();
  servidor.close();
  rmSync(pasta, { recursive: true, force: true });
}
