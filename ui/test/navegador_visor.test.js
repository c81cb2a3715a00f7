// O visualizador de arquivos na página de verdade (chromium sem cabeça, ponte falsa): um log de
// 60.000 linhas aberto na linha 30.000 com só umas centenas de linhas na página, a cópia do arquivo
// inteiro com Ctrl+A e Ctrl+C e a de uma seleção que passa por linhas não desenhadas, a quebra com
// Alt+Z e a rolagem mantida ao ler de novo; o realce em fatias (um comentário de várias linhas
// colorido em todas, a linha de uma palavra enorme sem cor); a planilha de 1.000 × 200 desenhada
// pelo que se vê; e os links de um Markdown mostrado (mailto: não faz nada, uma pasta citada diz que
// não é um arquivo).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { suite_de_navegador, RESPOSTAS_COMUNS } from './apoio/navegador.js';

const ROTEIRO = {
  config: { contas: ['principal'], claude: '/usr/bin/claude', cwdPadrao: '/p', webgl: false,
    buildWindows: 0, semSessaoInicial: true, abrir: [], estresse: 0, diagnostico: false, raizes: [] },
  ...RESPOSTAS_COMUNS,
  catalogo: null,
  uso_contas: [],
  contas_detalhe: [],
  abrir_no_navegador: null,
};

// Na página: os arquivos que `ver_arquivo` responde, o painel à vista (sem sessão a área do palco
// fica escondida) e as cópias anotadas.
function preparar(arquivos) {
  const visao = (caminho, texto, extra = {}) => ({
    caminho, nome: caminho.split('/').pop(), extensao: caminho.split('.').pop(), tamanho: texto?.length ?? 0, modificado: 0,
    tipo: 'texto', texto, codificacao: 'UTF-8', cortado: false, planilhas: [], mime: '', ...extra,
  });
  const gerados = {
    log: () => `${Array.from({ length: 60000 }, (_, i) => `linha ${i + 1}`).join('\n')}\n`,
    js: () => {
      const l = Array.from({ length: 3000 }, (_, i) => `let v${i + 1} = ${i + 1};`);
      l[99] = '/* começo do comentário';
      for (let i = 100; i < 499; i++) l[i] = `   comentário ${i + 1} com const e let`;
      l[499] = '   fim */';
      l[599] = `const enorme = ${'a'.repeat(32000)};`;
      return l.join('\n');
    },
    planilha: () => Array.from({ length: 5000 }, (_, i) => Array.from({ length: 200 }, (_, j) => (j === 1 ? 'x'.repeat(50)
      : j % 2 ? `c${i + 1}-${j + 1}` : String(i * 200 + j)))),
  };
  const respostas = {};
  for (const [caminho, tipo] of Object.entries(arquivos)) {
    if (tipo === 'planilha') {
      // A planilha chega como o corpo JSON do programa, pelo caminho da ponte real (corpo grande:
      // lido fora da página e entregue em fatias).
      respostas[caminho] = globalThis.__uvoPonteTeste.corpoJson(new TextEncoder().encode(JSON.stringify(
        visao(caminho, null, { tipo: 'planilha', extensao: 'xlsx', texto: null, codificacao: '',
          planilhas: [{ nome: 'Folha1', linhas: gerados.planilha(), totalLinhas: 5000, totalColunas: 200, primeiraLinha: 1, primeiraColuna: 1 }] }))));
    } else if (tipo === 'pasta') {
      respostas[caminho] = null;
    } else {
      respostas[caminho] = visao(caminho, gerados[tipo] ? gerados[tipo]() : tipo);
    }
  }
  globalThis.__uvoPonteTeste.responder('ver_arquivo', ({ caminho }) => {
    if (respostas[caminho] === null) throw `${caminho} não é um arquivo`;
    if (!respostas[caminho]) throw `não deu para abrir ${caminho}: No such file or directory (os error 2)`;
    return respostas[caminho];
  });
  const estilo = document.createElement('style');
  estilo.textContent = '#area[hidden], #capa[hidden] { display: flex !important; position: relative; inset: auto; transform: none; }';
  document.head.appendChild(estilo);
  globalThis.__copias = [];
  window.addEventListener('copy', (ev) => globalThis.__copias.push(ev.clipboardData.getData('text/plain')));
  globalThis.__abrir = async (caminho, linha = 0) => {
    const m = await globalThis.__uvoTeste.sob_demanda.carregar_painel('visor_de_arquivo');
    await m.abrir_arquivo(caminho, 'teste', linha);
  };
}

// As linhas desenhadas e as que se veem de fato no corpo.
function vistas() {
  const corpo = document.getElementById('arquivo-corpo');
  const caixa = corpo.getBoundingClientRect();
  const linhas = [...corpo.querySelectorAll('.ln')];
  const a_vista = linhas.filter((l) => {
    const r = l.getBoundingClientRect();
    return r.bottom > caixa.top && r.top < caixa.bottom;
  }).map((l) => Number(l.firstElementChild.textContent));
  return { desenhadas: linhas.length, a_vista, info: document.getElementById('arquivo-info').innerText.replace(/\s+/g, ' ') };
}

describe('visualizador de arquivos', { timeout: 600000 }, () => {
  const suite = suite_de_navegador({ antes: before, depois: after });

  test('log de 60.000 linhas: a linha citada à vista, só o que se vê na página, cópia inteira, quebra e rolagem ao ler de novo', async () => {
    const p = await suite.pagina(ROTEIRO);
    await p.evaluate(preparar, { '/p/grande.log': 'log' });
    await p.evaluate(() => globalThis.__abrir('/p/grande.log', 30000));
    let v = await p.evaluate(vistas);
    assert.match(v.info, /mostrando 50\.000 de 60\.000 linhas/);
    assert.ok(v.desenhadas <= 1000, `${v.desenhadas} linhas na página`);
    assert.ok(v.a_vista.includes(30000), JSON.stringify(v.a_vista));
    assert.equal(await p.evaluate(() => document.querySelector('#arquivo-corpo .ln.alvo .ln-n').textContent), '30000');

    // Ctrl+A no corpo e Ctrl+C: o arquivo mostrado inteiro, sem os números.
    await p.click('#arquivo-corpo .ln.alvo .ln-c');
    await p.keyboard.press('Control+A');
    await p.keyboard.press('Control+C');
    const inteira = await p.evaluate(() => globalThis.__copias.at(-1));
    const esperada = Array.from({ length: 50000 }, (_, i) => `linha ${i + 1}`).join('\n');
    assert.equal(inteira.length, esperada.length);
    assert.ok(inteira === esperada, 'a cópia é o texto mostrado');

    // Uma seleção do meio da linha 10 até o meio da linha 40.000 (rolando entre o clique e o
    // Shift+clique): as linhas do meio, que não estão na página, vêm inteiras.
    await p.evaluate(() => {
      getSelection().removeAllRanges();
      document.getElementById('arquivo-corpo').scrollTop = 0;
    });
    await p.waitForFunction(() => !!document.querySelector('#arquivo-corpo .ln:nth-child(10)'), null, { timeout: 5000 }).catch(async (e) => {
      console.log(await p.evaluate(() => [document.getElementById('arquivo-corpo').scrollTop, [...document.querySelectorAll('#arquivo-corpo .ln-n')].map((n) => n.textContent).filter((t, i, a) => i === 0 || Number(t) !== Number(a[i - 1]) + 1)]), await p.problemas());
      throw e;
    });
    await p.click('#arquivo-corpo .ln-bloco:first-child .ln:nth-child(10) .ln-c', { position: { x: 20, y: 8 } });

    await p.evaluate(() => {
      const c = document.getElementById('arquivo-corpo');
      c.scrollTop = 39999 * 18 - 100;
    });
    await p.waitForFunction(() => [...document.querySelectorAll('#arquivo-corpo .ln-n')].some((n) => n.textContent === '40000'), null, { timeout: 5000 }).catch(async (e) => {
      console.log(await p.evaluate(() => [document.getElementById('arquivo-corpo').scrollTop, [...document.querySelectorAll('#arquivo-corpo .ln-n')].map((n) => n.textContent).filter((t, i, a) => i === 0 || Number(t) !== Number(a[i - 1]) + 1)]), await p.problemas());
      throw e;
    });
    const ln = await p.evaluateHandle(() => [...document.querySelectorAll('#arquivo-corpo .ln')]
      .find((l) => l.firstElementChild.textContent === '40000').lastElementChild);
    await ln.asElement().click({ modifiers: ['Shift'], position: { x: 20, y: 8 } });
    await p.keyboard.press('Control+C');
    const parte = (await p.evaluate(() => globalThis.__copias.at(-1))).split('\n');
    assert.equal(parte.length, 40000 - 10 + 1);
    assert.ok('linha 10'.endsWith(parte[0]) && parte[0].length > 0 && parte[0].length < 8, parte[0]);
    assert.equal(parte[1], 'linha 11');
    assert.equal(parte[20000], 'linha 20010');
    assert.equal(parte.at(-2), 'linha 39999');
    assert.ok('linha 40000'.startsWith(parte.at(-1)) && parte.at(-1).length > 0 && parte.at(-1).length < 11, parte.at(-1));

    // Alt+Z: a linha do alto continua no alto, com e sem quebra.
    await p.evaluate(() => getSelection().removeAllRanges());
    const alto = async () => (await p.evaluate(vistas)).a_vista[0];
    const antes = await alto();
    await p.keyboard.press('Alt+Z');
    assert.equal(await p.evaluate(() => document.querySelector('#arquivo-corpo .codigo-arquivo').classList.contains('quebrar')), true);
    assert.ok(Math.abs((await alto()) - antes) <= 1, `${antes} → ${await alto()}`);
    await p.keyboard.press('Alt+Z');
    assert.ok(Math.abs((await alto()) - antes) <= 1);

    // Ler de novo (o botão) mantém a rolagem e as linhas à vista.
    const rolagem = await p.evaluate(() => document.getElementById('arquivo-corpo').scrollTop);
    await p.click('#arquivo-recarregar');
    await p.waitForFunction(() => globalThis.__uvoPonteTeste.chamadasDe('ver_arquivo').length === 2);
    await p.waitForFunction((r) => document.getElementById('arquivo-corpo').scrollTop === r
      && document.querySelectorAll('#arquivo-corpo .ln').length > 0, rolagem);
    v = await p.evaluate(vistas);
    assert.ok(v.a_vista.length > 10 && Math.abs(v.a_vista[0] - antes) <= 1, JSON.stringify(v.a_vista.slice(0, 3)));
    assert.deepEqual(await p.problemas(), []);
  });

  test('realce em fatias: o comentário de várias linhas colorido em todas, a linha de uma palavra enorme sem cor', async () => {
    const p = await suite.pagina(ROTEIRO);
    await p.evaluate(preparar, { '/p/codigo.js': 'js' });
    await p.evaluate(() => globalThis.__abrir('/p/codigo.js', 450));
    await p.waitForFunction(() => document.querySelector('#arquivo-corpo .codigo-arquivo')?.dataset.realce === 'pronto');
    const linha = async (n) => {
      await p.evaluate((n) => {
        document.getElementById('arquivo-corpo').scrollTop = (n - 1) * 18;
      }, n);
      await p.waitForFunction((n) => [...document.querySelectorAll('#arquivo-corpo .ln-n')].some((e) => e.textContent === String(n)), n);
      return p.evaluate((n) => {
        const l = [...document.querySelectorAll('#arquivo-corpo .ln')].find((e) => e.firstElementChild.textContent === String(n));
        return l ? l.lastElementChild.innerHTML.slice(0, 200) : null;
      }, n);
    };
    for (const n of [100, 101, 300, 450, 499, 500]) assert.match(await linha(n), /^<span class="hljs-comment">/, `linha ${n}`);
    assert.match(await linha(501), /hljs-keyword/);
    await p.evaluate(() => globalThis.__abrir('/p/codigo.js', 600));
    await p.waitForFunction(() => document.querySelector('#arquivo-corpo .codigo-arquivo')?.dataset.realce === 'pronto');
    assert.equal(await linha(600), `const enorme = ${'a'.repeat(185)}`);
    assert.match(await linha(601), /^<span class="hljs-keyword">let<\/span>/);
    assert.deepEqual(await p.problemas(), []);
  });

  test('planilha de 5.000 × 200: só as células à vista na página, cabeçalho, números, dicas e a cópia inteira', async () => {
    const p = await suite.pagina(ROTEIRO);
    await p.evaluate(preparar, { '/p/livro.xlsx': 'planilha' });
    await p.evaluate(() => globalThis.__abrir('/p/livro.xlsx'));
    const estado = () => p.evaluate(() => {
      const t = document.querySelector('#arquivo-corpo table.tabela-arquivo.excel');
      const corpo = document.getElementById('arquivo-corpo');
      const caixa = corpo.getBoundingClientRect();
      const cabeca = [...t.tHead.querySelectorAll('th:not(.espaco)')];
      const visivel = (e, so_na_altura) => {
        const r = e.getBoundingClientRect();
        return (so_na_altura || (r.right > caixa.left && r.left < caixa.right)) && r.bottom > caixa.top && r.top < caixa.bottom;
      };
      return {
        celulas: t.querySelectorAll('td').length,
        letras: cabeca.filter(visivel).map((e) => e.textContent),
        numeros: [...t.tBodies[0].querySelectorAll('tr:not(.espaco) > th')].filter((e) => visivel(e, true)).map((e) => Number(e.textContent)),
        num: t.querySelector('tbody td.num')?.textContent,
        dica: t.querySelector('tbody td[title]')?.title.length,
        info: document.getElementById('arquivo-info').innerText.replace(/\s+/g, ' '),
      };
    });
    let e = await estado();
    assert.match(e.info, /mostrando 1\.000 de 5\.000 linhas/);
    assert.ok(e.celulas < 10000, `${e.celulas} células na página`);
    assert.deepEqual(e.letras.slice(0, 3), ['', 'A', 'B']);
    assert.equal(e.numeros[0], 1);
    assert.equal(e.num, '0');
    assert.equal(e.dica, 50);
    // A roda até o fim, para baixo e para a direita: a última linha mostrada e a coluna GR.
    await p.hover('#arquivo-corpo');
    for (let i = 0; i < 30; i++) await p.mouse.wheel(0, 5000);
    for (let i = 0; i < 40; i++) await p.mouse.wheel(5000, 0);
    await p.waitForFunction(() => {
      const c = document.getElementById('arquivo-corpo');
      return c.scrollTop + c.clientHeight >= c.scrollHeight - 1 && c.scrollLeft + c.clientWidth >= c.scrollWidth - 1
        && [...document.querySelectorAll('#arquivo-corpo thead th')].some((t) => t.textContent === 'GR');
    });
    await p.evaluate(() => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 50))));
    e = await estado();
    assert.ok(e.celulas < 10000, `${e.celulas} células na página`);
    assert.equal(e.numeros.at(-1), 1000);
    assert.equal(e.letras.at(-1), 'GR');
    // Ctrl+A e Ctrl+C: todas as linhas mostradas, separadas por tab.
    await p.click('#arquivo-corpo tbody tr:not(.espaco) td');
    await p.keyboard.press('Control+A');
    await p.keyboard.press('Control+C');
    const copia = (await p.evaluate(() => globalThis.__copias.at(-1))).split('\n');
    assert.equal(copia.length, 1001);
    assert.equal(copia[1].split('\t').length, 201);
    assert.deepEqual(copia[1].split('\t').slice(0, 3), ['1', '0', 'x'.repeat(50)]);
    assert.equal(copia[1000].split('\t')[200], 'c1000-200');
    assert.equal(await p.evaluate(async () => (await globalThis.__uvoTeste.json_grande()).lidos_fora_da_pagina()), 1);
    assert.deepEqual(await p.problemas(), []);
  });

  test('resposta grande lida fora da página chega igual à lida na página, para cada forma de corpo', async () => {
    const p = await suite.pagina(ROTEIRO);
    const r = await p.evaluate(async () => {
      const { ler_json, lidos_fora_da_pagina } = await globalThis.__uvoTeste.json_grande();
      const celula = (i, j) => [`c${i}-${j}`, i * j, -0.5 * j, null, true, 'aç"\\\n😀', '', { v: i }][j % 8];
      const linhas = (n, m) => Array.from({ length: n }, (_, i) => Array.from({ length: m }, (_, j) => celula(i, j)));
      const casos = {
        planilha: { caminho: '/p/a.xlsx', tipo: 'planilha', texto: null, planilhas: [
          { nome: 'Folha1', linhas: linhas(5000, 200), totalLinhas: 5000 },
          { nome: 'Folha2', linhas: linhas(3, 2), totalLinhas: 3 },
          { nome: 'Vazia', linhas: [], totalLinhas: 0 }] },
        lista_no_topo: linhas(60000, 3),
        texto: { tipo: 'texto', texto: 'linha ç\n'.repeat(300000), planilhas: [] },
        listas_aninhadas: { a: Array.from({ length: 3000 }, (_, i) => ({ i, b: Array.from({ length: 600 }, (_, k) => k) })) },
      };
      const saida = {};
      for (const [nome, valor] of Object.entries(casos)) {
        const texto = JSON.stringify(valor);
        const bytes = new TextEncoder().encode(texto);
        const antes = lidos_fora_da_pagina();
        const lido = await ler_json(bytes.buffer);
        saida[nome] = { igual: JSON.stringify(lido) === texto, fora: lidos_fora_da_pagina() - antes, mb: bytes.length > 1 << 20 };
      }
      // Pequeno fica na página; JSON quebrado rejeita como resposta.json().
      const antes = lidos_fora_da_pagina();
      saida.pequeno = { igual: JSON.stringify(await ler_json(new TextEncoder().encode('{"a":[1,2]}'))) === '{"a":[1,2]}',
        fora: lidos_fora_da_pagina() - antes, mb: false };
      const quebrado = new TextEncoder().encode(`[${'1,'.repeat(1 << 20)}`);
      saida.quebrado = await ler_json(quebrado).then(() => 'leu', (e) => e?.name);
      return saida;
    });
    assert.deepEqual(r, {
      planilha: { igual: true, fora: 1, mb: true },
      lista_no_topo: { igual: true, fora: 1, mb: true },
      texto: { igual: true, fora: 1, mb: true },
      listas_aninhadas: { igual: true, fora: 1, mb: true },
      pequeno: { igual: true, fora: 0, mb: false },
      quebrado: 'SyntaxError',
    });
    assert.deepEqual(await p.problemas(), []);
  });

  test('links do Markdown mostrado: mailto: não faz nada, uma pasta citada não é um arquivo', async () => {
    const p = await suite.pagina({ ...ROTEIRO, achar_arquivo: [] });
    await p.evaluate(preparar, { '/p/leia.md': '# Leia\n\n[escreva](mailto:ana@exemplo.com) e veja [os dados](pasta.csv).\n',
      '/p/pasta.csv': 'pasta' });
    await p.evaluate(() => globalThis.__abrir('/p/leia.md'));
    await p.click('#arquivo-corpo a[href^="mailto:"]');
    await p.evaluate(() => new Promise((ok) => setTimeout(ok, 200)));
    assert.deepEqual(await p.evaluate(() => ({
      achar: globalThis.__uvoPonteTeste.chamadasDe('achar_arquivo').length,
      titulo: document.getElementById('artefato-titulo').textContent,
      aviso: document.getElementById('artefato-aviso').hidden ? '' : document.getElementById('artefato-aviso').textContent,
      corpo: !!document.querySelector('#arquivo-corpo .arquivo-markdown'),
    })), { achar: 0, titulo: 'leia.md', aviso: '', corpo: true });
    await p.click('#arquivo-corpo a[href="pasta.csv"]');
    await p.waitForFunction(() => document.getElementById('artefato-aviso').textContent === 'Não deu para abrir: /p/pasta.csv não é um arquivo',
      null, { timeout: 5000 }).catch(() => {});
    assert.equal(await p.evaluate(() => document.getElementById('artefato-aviso').textContent),
      'Não deu para abrir: /p/pasta.csv não é um arquivo');
    assert.deepEqual(await p.problemas(), []);
  });
});
