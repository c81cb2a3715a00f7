// A conversa na página de verdade (chromium sem cabeça, ponte falsa fazendo o papel do claude e
// do transcript): a pessoa escreve, a mensagem sai como a linha exata do stream-json, a resposta
// chega ao vivo e depois pelo transcript em Markdown desenhado, e um can_use_tool abre a caixa de
// decisão, cujo "Permitir" escreve a resposta de controle exata.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { abrir_chromium, abrir_pagina, construir, servir, RAIZ_UI, RESPOSTAS_COMUNS } from './apoio/navegador.js';

const doisQuadros = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
const SAIDA = join(RAIZ_UI, 'test', 'saida');
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

const ROTEIRO = {
  config: { contas: ['principal'], claude: '/usr/bin/claude', cwdPadrao: '/home/ana', webgl: false, buildWindows: 0,
    semSessaoInicial: false, abrir: [], estresse: 0, diagnostico: false },
  ...RESPOSTAS_COMUNS,
  confiar_na_pasta: true,
  confianca_da_pasta: true,
  catalogo: [],
  cache_da_sessao: null,
  titulo_da_conversa: null,
  abrir_no_navegador: null,
};

const RESPOSTA = [
  'Rodei os testes. **Dois falharam**, ambos em `src/app.ts`:\n\n',
  '| teste | arquivo | linha |\n|---|---|---|\n| soma | app.ts | 42 |\n| subtração | app.ts | 57 |\n\n',
  'A correção:\n\n```ts\nexport const soma = (a: number, b: number) => a + b;\n```\n\n',
  'Quer que eu rode de novo? Veja o [guia](https://exemplo.com/guia).',
];

// Na página: um claude de mentira que fala pelo canal de saída e escreve o transcript que
// `ler_conversa` lê.
function instalar_claude(resposta) {
  const P = globalThis.__uvoPonteTeste;
  const T = (globalThis.__transcript = []);
  globalThis.__recebidas = [];
  globalThis.__agora = Date.now();
  globalThis.__uvoTeste.configurar_ambiente({ agora: () => globalThis.__agora });
  const hora = () => new Date(globalThis.__agora).toISOString();
  const mandar = (id, ...msgs) => P.empurrarSaida([{ id, dados: msgs.map((m) => JSON.stringify(m) + '\n').join('') }]);
  const depois = (ms, fn) => new Promise((ok) => setTimeout(() => ok(fn()), ms));
  P.responder('abrir', ({ pedido }) => ({ id: 7, pid: 4242, cwd: pedido.cwd, confiavel: true }));
  P.responder('ler_conversa', ({ desde }) => {
    const de = desde ?? 0;
    return { itens: T.slice(de), fim: T.length, mais: false, recomecou: false, cortada: false, ausente: false };
  });
  P.responder('escrever', async ({ id, dados }) => {
    for (const l of dados.split('\n').filter(Boolean)) {
      const m = JSON.parse(l);
      globalThis.__recebidas.push(m);
      if (m.type === 'control_request' && m.request.subtype === 'initialize') {
        setTimeout(() => {
          mandar(id, { type: 'control_response', response: { subtype: 'success', request_id: m.request_id, response: {
            models: [], commands: [{ name: 'compact', description: 'Compacta a conversa', argumentHint: '[instruções]' },
              { name: 'cost', description: 'Mostra o custo da sessão' }, { name: 'review', description: 'Revisa o código' }],
            claude_code_version: '3.1.4', current_permission_mode: 'default',
          } } });
          P.emitir('aba-hook', { id, corpo: { hook_event_name: 'SessionStart', source: 'startup', session_id: 'sess-7',
            transcript_path: '/home/ana/.claude/projects/-home-ana-loja/sess-7.jsonl' } });
        }, 10);
      } else if (m.type === 'user') {
        const texto = m.message.content.map((b) => b.text).join('');
        (async () => {
          T.push({ tipo: 'pedido', texto, imagens: 0, hora: hora(), uuid: 'u-1', pai: null });
          P.emitir('aba-hook', { id, corpo: { hook_event_name: 'UserPromptSubmit', prompt: texto } });
          mandar(id, { type: 'system', subtype: 'status', status: 'requesting' },
            { type: 'stream_event', event: { type: 'message_start', message: {} } });
          for (const pedaco of resposta) {
            await depois(60, () => mandar(id, { type: 'stream_event', event: { type: 'content_block_delta',
              delta: { type: 'text_delta', text: pedaco } } }));
          }
          globalThis.__aoVivo = true;
          await new Promise((ok) => { globalThis.__seguir = ok; });
          const inteira = resposta.join('');
          mandar(id, { type: 'assistant', message: { model: 'claude-sonnet-5-5', content: [{ type: 'text', text: inteira }] } });
          T.push({ tipo: 'texto', texto: inteira, hora: hora() });
          await depois(30, () => mandar(id, { type: 'control_request', request_id: 'perm-1', request: {
            subtype: 'can_use_tool', tool_name: 'Bash', input: { command: 'npm test -- --watch=false', description: 'Roda os testes de novo' },
            tool_use_id: 'toolu_1', permission_suggestions: [{ type: 'addRules', behavior: 'allow', destination: 'localSettings',
              rules: [{ toolName: 'Bash', ruleContent: 'npm test:*' }] }],
          } }));
          T.push({ tipo: 'ferramenta', id: 'toolu_1', nome: 'Bash', entrada: { command: 'npm test -- --watch=false',
            description: 'Roda os testes de novo' }, hora: hora() });
        })();
      } else if (m.type === 'control_response' && m.response.request_id === 'perm-1') {
        setTimeout(() => {
          T.push({ id: 'toolu_1', tipo: 'resultado', texto: 'Tests: 12 passed, 12 total\n', erro: false });
          T.push({ tipo: 'texto', texto: 'Pronto: **todos os testes passaram**.', hora: hora() });
          mandar(id, { type: 'result', subtype: 'success', is_error: false, num_turns: 2, total_cost_usd: 0.05 });
        }, 20);
      }
    }
    return true;
  });
}

describe('conversa na página', { timeout: 600000 }, () => {
  let pasta;
  let servidor;
  let base;
  let navegador;

  before(async () => {
    pasta = await construir();
    ({ servidor, base } = await servir(pasta));
    navegador = await abrir_chromium();
    mkdirSync(SAIDA, { recursive: true });
  });

  after(async () => {
    await navegador?.fechar();
    servidor?.close();
    if (pasta) rmSync(pasta, { recursive: true, force: true });
  });

  // A página com o pedaço da conversa já chegado: os testes criam sessões do claude direto, e a
  // abertura só as cria depois dele.
  async function pagina(roteiro = ROTEIRO) {
    const p = await abrir_pagina(navegador.contexto, base, { roteiro });
    await p.waitForFunction(() => globalThis.__uvoPonteTeste.chamadasDe('config').length === 1);
    await p.evaluate(() => globalThis.__uvoTeste.sob_demanda.carregar_painel('conversa').then(() => {}));
    return p;
  }

  test('escrever, ver a resposta ao vivo e no transcript em Markdown, permitir pela caixa de decisão', async () => {
    const p = await pagina();
    await p.evaluate(instalar_claude, RESPOSTA);
    await p.evaluate(() => { globalThis.__abrindo = globalThis.__uvoTeste.abertura.abrir_sessao('claude', 'principal', '/home/ana/loja'); });
    await p.waitForFunction(() => document.getElementById('cab-estado').textContent === 'Pronta');
    await p.waitForFunction(() => globalThis.__uvoTeste.tela.sessoes[0].transcript !== '');

    // A capa da conversa nova e o campo com o foco.
    const capa = await p.evaluate(() => ({
      visivel: !document.getElementById('capa').hidden,
      contexto: document.getElementById('capa-contexto').textContent,
      dica: document.getElementById('capa-campo').placeholder,
      status: document.getElementById('capa-status').textContent,
      foco: document.activeElement?.id,
      enviar: document.getElementById('capa-enviar').disabled,
    }));
    assert.deepEqual(capa, { visivel: true, contexto: 'Nova conversa em loja · principal', dica: 'Descreva o que fazer em loja…',
      status: 'Enter envia · Shift+Enter quebra a linha · Ctrl+V cola imagem ou arquivo', foco: 'capa-campo', enviar: true });

    await p.keyboard.type('Rode os testes e');
    await p.keyboard.press('Shift+Enter');
    await p.keyboard.type('me diga o que falhou');
    assert.equal(await p.evaluate(() => document.getElementById('capa-enviar').disabled), false);
    await p.keyboard.press('Enter');

    // A linha exata que foi ao claude.
    await p.waitForFunction(() => globalThis.__recebidas.some((m) => m.type === 'user'));
    const linha = await p.evaluate(() => globalThis.__uvoPonteTeste.chamadasDe('escrever')
      .map((c) => c.args).find((a) => a.dados.includes('"type":"user"')));
    assert.equal(linha.id, 7);
    assert.match(linha.dados, /^\{"type":"user","uuid":"[0-9a-f-]{36}","parent_tool_use_id":null,"message":\{"role":"user","content":\[\{"type":"text","text":"Rode os testes e\\nme diga o que falhou"\}\]\}\}\n$/);
    assert.match(JSON.parse(linha.dados).uuid, UUID);
    assert.equal(await p.evaluate(() => document.getElementById('capa-campo').value), '');

    // Ao vivo: Markdown desenhado (negrito, tabela, código com botão de copiar, link), antes do transcript.
    await p.waitForFunction(() => globalThis.__aoVivo === true);
    await p.waitForFunction(() => document.querySelector('.conversa-ao-vivo .msg-texto a'));
    const aoVivo = await p.evaluate(() => {
      const v = document.querySelector('.conversa-ao-vivo');
      return {
        escondido: v.hidden,
        negrito: v.querySelector('strong')?.textContent,
        linhas: v.querySelectorAll('.tabela-rolagem table tbody tr').length,
        codigo: v.querySelector('.codigo pre code')?.textContent,
        copiar: !!v.querySelector('.codigo .botao-copiar'),
        link: v.querySelector('a')?.getAttribute('href'),
        marca: !!v.querySelector('.marca-ao-vivo.ao-vivo'),
        trabalhando: document.querySelector('.conversa-trabalhando').hidden,
        status: document.getElementById('capa-status').textContent,
        interromper: !document.getElementById('capa-interromper').hidden,
      };
    });
    assert.deepEqual(aoVivo, { escondido: false, negrito: 'Dois falharam', linhas: 2,
      codigo: 'export const soma = (a: number, b: number) => a + b;\n', copiar: true, link: 'https://exemplo.com/guia',
      marca: true, trabalhando: false, status: 'Trabalhando · Enter põe na fila · Esc interrompe', interromper: true });
    await p.evaluate(doisQuadros);
    await p.screenshot({ path: join(SAIDA, 'tela-conversa-ao-vivo.png') });

    // A mensagem inteira chega, o transcript a traz e o texto ao vivo sai; o pedido de permissão abre a caixa.
    await p.evaluate(() => globalThis.__seguir());
    await p.waitForSelector('#decisao:not([hidden]) .decisao-titulo');
    await p.waitForFunction(() => document.querySelectorAll('.conversa-lista .msg-texto').length === 1);
    await p.waitForFunction(() => document.querySelector('.conversa-ao-vivo').hidden);
    await p.waitForSelector('.conversa-lista .ferr');
    const lida = await p.evaluate(() => {
      const lista = document.querySelector('.conversa-lista');
      const turno = lista.querySelector('.conversa-turno');
      return {
        pedido: turno?.querySelector('.msg-pedido-texto')?.textContent,
        passos: [...turno.querySelectorAll('.passo')].map((e) => e.dataset.passo),
        negrito: turno.querySelector('.msg-texto strong')?.textContent,
        tabela: !!turno.querySelector('.msg-texto .tabela-rolagem > table'),
        ferramenta: [...turno.querySelectorAll('.ferr')].map((f) => [f.dataset.estado, f.querySelector('.ferr-nome').textContent,
          f.querySelector('.ferr-alvo').textContent, f.open]),
        aoVivo: document.querySelector('.conversa-ao-vivo').childElementCount,
      };
    });
    assert.deepEqual(lida, { pedido: 'Rode os testes e\nme diga o que falhou', passos: ['texto', 'ferramenta'],
      negrito: 'Dois falharam', tabela: true, ferramenta: [['rodando', 'Bash', 'Roda os testes de novo', true]], aoVivo: 0 });

    const caixa = await p.evaluate(() => {
      const d = document.getElementById('decisao');
      return {
        titulo: d.querySelector('.decisao-titulo').textContent,
        detalhes: [...d.querySelectorAll('.decisao-detalhes > *')].map((e) => [e.className, e.textContent]),
        botoes: [...d.querySelectorAll('.decisao-acoes .botao')].map((b) => [b.querySelector('.decisao-rotulo').textContent,
          b.dataset.numero, b.title]),
        campo: d.querySelector('.decisao-campo').placeholder,
        status: document.getElementById('capa-status').textContent,
        estado: document.getElementById('cab-estado').textContent,
        foco: document.activeElement?.querySelector?.('.decisao-rotulo')?.textContent ?? null,
      };
    });
    assert.deepEqual(caixa, {
      titulo: 'Permitir Bash?',
      detalhes: [['decisao-texto', 'Roda os testes de novo'], ['decisao-codigo', 'npm test -- --watch=false']],
      botoes: [['Permitir', '1', ''], ['Permitir sempre · Bash(npm test:*)', '2', 'Não pergunta de novo: Bash(npm test:*)'],
        ['Recusar', '3', '']],
      campo: 'Ou diga ao Claude o que fazer em vez disso, e recuse',
      status: 'Responda o pedido do claude acima para continuar.',
      estado: 'Esperando você',
      foco: 'Permitir',
    });
    await p.evaluate(doisQuadros);
    await p.screenshot({ path: join(SAIDA, 'tela-conversa-decisao.png') });

    // Um clique 200 ms depois de a caixa aparecer não vale; 600 ms depois, sim.
    await p.evaluate(() => { globalThis.__agora += 200; });
    await p.click('#decisao .botao.primario');
    await p.evaluate(doisQuadros);
    assert.equal(await p.evaluate(() => globalThis.__recebidas.filter((m) => m.type === 'control_response').length), 0);
    await p.evaluate(() => { globalThis.__agora += 400; });
    await p.click('#decisao .botao.primario');
    await p.waitForFunction(() => globalThis.__recebidas.some((m) => m.type === 'control_response'));
    const resposta = await p.evaluate(() => globalThis.__uvoPonteTeste.chamadasDe('escrever').map((c) => c.args.dados)
      .find((d) => d.includes('control_response')));
    assert.equal(resposta, '{"type":"control_response","response":{"subtype":"success","request_id":"perm-1","response":'
      + '{"behavior":"allow","updatedInput":{"command":"npm test -- --watch=false","description":"Roda os testes de novo"}}}}\n');
    await p.waitForFunction(() => document.getElementById('decisao').hidden);

    // O resultado da ferramenta chega à caixa dela; a resposta final aparece.
    await p.waitForFunction(() => document.querySelector('.ferr')?.dataset.estado === 'ok');
    await p.waitForFunction(() => document.querySelectorAll('.conversa-lista .msg-texto').length === 2);
    const fim = await p.evaluate(() => ({
      saida: [...document.querySelectorAll('.ferr .ferr-es')].map((e) => [e.querySelector('.ferr-rotulo').textContent,
        e.querySelector('pre').textContent]),
      final: [...document.querySelectorAll('.conversa-lista .msg-texto')].at(-1).querySelector('p').textContent,
      foco: document.activeElement?.id,
    }));
    assert.deepEqual(fim, { saida: [['IN', 'npm test -- --watch=false'], ['OUT', 'Tests: 12 passed, 12 total']],
      final: 'Pronto: todos os testes passaram.', foco: 'capa-campo' });
    await p.evaluate(doisQuadros);
    await p.screenshot({ path: join(SAIDA, 'tela-conversa.png') });
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });

  test('Markdown na página: nada perigoso passa, fórmulas pelo KaTeX, diagramas pelo Mermaid, links e menu', async () => {
    const p = await pagina();
    const r = await p.evaluate(async () => {
      const { markdown } = globalThis.__uvoTeste;
      const conversa = document.getElementById('conversa');
      document.getElementById('area').hidden = false;
      document.getElementById('capa').hidden = false;
      const caixa = document.createElement('div');
      caixa.className = 'conversa-lista';
      conversa.replaceChildren(caixa);
      const mal = markdown.renderizar_markdown([
        '<script>globalThis.__invadiu = 1</script>',
        '<img src=x onerror="globalThis.__invadiu = 2">',
        '[clique](javascript:globalThis.__invadiu=3) [de novo](&#106;avascript:globalThis.__invadiu=4)',
        '<a href="javascript:globalThis.__invadiu=5">html</a> ![foto](https://exemplo.com/f.png)',
        '<iframe srcdoc="<script>parent.__invadiu=6</script>"></iframe>',
      ].join('\n\n'));
      caixa.appendChild(mal);
      const bom = markdown.renderizar_markdown('Área: $\\pi r^2$ e $$\\int_0^1 x\\,dx$$ e ruim: $\\frac{1}{$ fim\n\n'
        + '\\[ \\sum_{i=1}^{n} i \\]\n\n```mermaid\ngraph TD\nA[Início] --> B[Fim]\n```\n\n'
        + '```mermaid\ngraph TD\nA --> B\nstyle A fill:url(http://mal.example/x)\n```\n\n'
        + '```mermaid\ngraph TD\nA -->\n```\n\n```js\nconst x = 1;\n```\n');
      caixa.appendChild(bom);
      const repetido = markdown.renderizar_markdown('```mermaid\ngraph TD\nA[Início] --> B[Fim]\n```\n\n'
        + '```mermaid\ngraph TD\nA --> B\nstyle A fill:url(http://mal.example/x)\n```');
      caixa.appendChild(repetido);
      const espera = async (fn) => {
        for (let i = 0; i < 200 && !fn(); i++) await new Promise((ok) => setTimeout(ok, 50));
        return fn();
      };
      // Tudo o que é assíncrono chegou: os dois desenhos e a falha do diagrama com erro de sintaxe.
      const registradas = () => globalThis.__uvoPonteTeste.chamadasDe('registrar').map((c) => c.args.linha);
      await espera(() => bom.querySelector('.diagrama svg') && repetido.querySelector('.diagrama svg')
        && bom.querySelectorAll('.formula[data-tex]').length === 1
        && registradas().some((l) => l.startsWith('diagrama não desenhado')));
      await document.fonts.ready;
      const linhas = registradas();
      return {
        perigosos: mal.querySelectorAll('script, img, iframe, [onerror], [onclick]').length,
        links: [...mal.querySelectorAll('a')].map((a) => a.getAttribute('href')),
        texto: mal.textContent.replace(/\s+/g, ' ').trim(),
        invadiu: globalThis.__invadiu ?? null,
        katex: [...bom.querySelectorAll('.formula')].map((f) => [f.tagName, f.classList.contains('formula-crua'),
          !!f.querySelector('.katex'), f.title]),
        bloco: !!bom.querySelector('div.formula .katex-display'),
        fonte: document.fonts.check('16px KaTeX_Main'),
        diagramas: [bom.querySelectorAll('.diagrama').length, repetido.querySelectorAll('.diagrama').length],
        rotulo: bom.querySelector('.diagrama')?.getAttribute('aria-label'),
        rotulosDoSvg: bom.querySelector('.diagrama svg')?.textContent.includes('Início'),
        codigos: [...bom.querySelectorAll('.codigo code')].map((c) => c.className),
        ids: [...document.querySelectorAll('.diagrama > svg')].map((e) => e.id),
        recusas: linhas.filter((l) => l.startsWith('diagrama com imagem')),
        falhas: linhas.filter((l) => l.startsWith('diagrama não desenhado')).length,
      };
    });
    assert.equal(r.perigosos, 0);
    assert.deepEqual(r.links, []);
    assert.equal(r.invadiu, null);
    assert.equal(r.texto, '<script>globalThis.__invadiu = 1</script> <img src=x onerror="globalThis.__invadiu = 2"> clique de novo '
      + '<a href="javascript:globalThis.__invadiu=5">html</a> [imagem: foto] <iframe srcdoc="<script>parent.__invadiu=6</script>"></iframe>');
    assert.deepEqual(r.katex, [
      ['SPAN', false, true, '\\pi r^2'],
      ['SPAN', false, true, '\\int_0^1 x\\,dx'],
      ['SPAN', true, false, ''],
      ['DIV', false, true, '\\sum_{i=1}^{n} i'],
    ]);
    assert.equal(r.bloco, true);
    assert.equal(r.fonte, true, 'a fonte do KaTeX carregou pela política da página');
    assert.deepEqual(r.diagramas, [1, 1]);
    assert.equal(r.rotulo, 'Diagrama: graph TD A[Início] --> B[Fim]');
    assert.equal(r.rotulosDoSvg, true);
    assert.deepEqual(r.codigos, ['language-mermaid', 'language-mermaid', 'language-js'], 'o recusado e o com erro ficam como código');
    assert.deepEqual(r.ids, ['uvo-diagrama-1', 'uvo-diagrama-1'], 'a mesma fonte é desenhada uma vez só');
    assert.deepEqual(r.recusas, ['diagrama com imagem ou endereço de fora: fica o código (graph TD A --> B style A fill:url(http://mal.example/x))']);
    assert.equal(r.falhas, 1, 'o erro de sintaxe é registrado uma vez e não é tentado de novo');
    await p.evaluate(doisQuadros);
    await p.screenshot({ path: join(SAIDA, 'tela-markdown.png') });

    // Links: a web vai para o navegador; o artefato para o painel, ou o navegador com Ctrl.
    const artefatos = await p.evaluate(() => {
      const vistos = globalThis.__uvoPonteTeste.chamadasDe('artefato').map((c) => c.args);
      const caixa = document.querySelector('#conversa .conversa-lista');
      caixa.appendChild(globalThis.__uvoTeste.markdown.renderizar_markdown(
        '[web](https://exemplo.com/a) [artefato](https://vastel.com.br/artifacts/plano-q3) [relativo](docs/guia.md)'));
      return vistos;
    });
    assert.deepEqual(artefatos, []);
    await p.click('a[href="https://exemplo.com/a"]');
    await p.click('a[href="https://vastel.com.br/artifacts/plano-q3"]', { modifiers: ['Control'] });
    await p.click('a[href="docs/guia.md"]');
    // O link relativo é um caminho citado: o arquivo é procurado para o visualizador, no painel.
    assert.deepEqual(await p.evaluate(() => globalThis.__uvoPonteTeste.chamadasDe('achar_arquivo').map((c) => c.args.texto)),
      ['docs/guia.md']);
    await p.waitForFunction(() => /^Não achei docs\/guia\.md/.test(document.getElementById('artefato-aviso').textContent));
    // Por último o artefato: o painel troca o arquivo por ele (a área desta página sem sessão, que o
    // desenho escondeu, volta à vista antes).
    await p.evaluate(() => {
      document.getElementById('area').hidden = false;
      document.getElementById('capa').hidden = false;
    });
    await p.click('a[href="https://vastel.com.br/artifacts/plano-q3"]');
    // O painel dos artefatos vem sob demanda: o pedido ao lado nativo sai quando o pedaço chega.
    await p.waitForFunction(() => globalThis.__uvoPonteTeste.chamadasDe('artefato').length > 0
      && !document.getElementById('artefato').hidden
      && document.getElementById('artefato-titulo').textContent === 'plano-q3', { timeout: 10000 }).catch(() => {});
    const depois = await p.evaluate(() => ({
      navegador: globalThis.__uvoPonteTeste.chamadasDe('abrir_no_navegador').map((c) => c.args.url),
      artefatos: globalThis.__uvoPonteTeste.chamadasDe('artefato').map((c) => c.args),
      titulo: document.getElementById('artefato').hidden ? null : document.getElementById('artefato-titulo').textContent,
      endereco: location.pathname,
    }));
    assert.deepEqual(depois, {
      navegador: ['https://exemplo.com/a', 'https://vastel.com.br/artifacts/plano-q3'],
      artefatos: [{ slug: 'plano-q3' }],
      titulo: 'plano-q3',
      endereco: '/',
    });
    await p.evaluate(doisQuadros);
    // O desenho que o painel pediu esconde a área desta página sem sessão: ela volta à vista.
    await p.evaluate(() => {
      document.getElementById('artefato').hidden = true;
      document.getElementById('area').hidden = false;
      document.getElementById('capa').hidden = false;
    });

    // Cópia de um bloco de código: o texto sem a quebra final, e o botão diz "Copiado".
    await p.evaluate(() => {
      globalThis.__copiados = [];
      globalThis.__uvoTeste.vistas.definir_fabrica({ copiar: (t) => { globalThis.__copiados.push(t); return Promise.resolve(); } });
    });
    await p.hover('.codigo:has(code.language-js)');
    await p.click('.codigo:has(code.language-js) .botao-copiar');
    // O rótulo volta a "Copiar" depois de um tempo: a classe, o título e o texto copiado são lidos
    // juntos, no mesmo instante em que a espera vê a classe.
    const copia = await p.waitForFunction(() => {
      const b = document.querySelector('.codigo:has(code.language-js) .botao-copiar');
      return b.classList.contains('copiado') && [globalThis.__copiados, b.title];
    });
    assert.deepEqual(await copia.jsonValue(), [['const x = 1;'], 'Copiado']);

    // Menu de contexto: só com texto selecionado (ou num campo).
    const menu = await p.evaluate(() => {
      const alvo = document.querySelector('#conversa .msg-texto p');
      const abrir = () => alvo.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
      const semSelecao = abrir();
      const r = document.createRange();
      r.selectNodeContents(alvo);
      getSelection().removeAllRanges();
      getSelection().addRange(r);
      const comSelecao = abrir();
      getSelection().removeAllRanges();
      const campo = document.getElementById('capa-campo').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
      return { semSelecao, comSelecao, campo };
    });
    assert.deepEqual(menu, { semSelecao: false, comSelecao: true, campo: true });
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });

  // Na página: sessões do claude já abertas, cada uma com o seu transcript, e `ler_conversa` que
  // responde uma fila de respostas (ou uma função) guardando o que foi pedido.
  function preparar_leituras() {
    const P = globalThis.__uvoPonteTeste;
    const { tela, sessoes, canal_fluxo, configurar_ambiente } = globalThis.__uvoTeste;
    globalThis.__agora = Date.parse('2025-03-01T12:00:00.000Z');
    configurar_ambiente({ agora: () => globalThis.__agora, temFoco: () => true });
    globalThis.__leituras = [];
    globalThis.__respostas = [];
    P.responder('ler_conversa', (args) => {
      globalThis.__leituras.push(args);
      const r = typeof globalThis.__respostas === 'function' ? globalThis.__respostas(args) : globalThis.__respostas.shift();
      return r ?? { itens: [], fim: args.desde ?? 0, mais: false };
    });
    globalThis.__criar = (id, nome) => {
      const s = sessoes.nova_sessao({ tipo: 'claude', conta: 'principal', cwd: `/home/ana/${nome}`, canal: canal_fluxo.novo_canal() });
      s.id = id;
      s.capa = false;
      s.estado = 'pronta';
      s.canal.pronto = true;
      s.transcript = `/home/ana/.claude/projects/${nome}/t.jsonl`;
      tela.sessoes.push(s);
      tela.porId.set(id, s);
      return s;
    };
  }

  const H = (s) => new Date(Date.parse('2025-03-01T11:00:00.000Z') + s * 1000).toISOString();

  test('o leitor de Markdown chega depois: o texto desenhado antes aparece cru e é lido de novo no mesmo lugar', async () => {
    // O pedaço do leitor fica preso até o teste soltar.
    const presos = [];
    const padrao = '**/pedacos/markdown_leitor-*.js';
    const prender = (rota) => { presos.push(rota); };
    await navegador.contexto.route(padrao, prender);
    let p;
    try {
      p = await pagina();
      for (let i = 0; i < 200 && !presos.length; i++) await new Promise((ok) => setTimeout(ok, 25));
      assert.equal(presos.length, 1, 'a página pede o leitor uma vez, logo depois da tela pronta');
      const antes = await p.evaluate(() => {
        const caixa = document.createElement('div');
        caixa.className = 'conversa-lista';
        document.getElementById('conversa').replaceChildren(caixa);
        const md = '**negrito** e `código`\n\n<img src=x onerror="globalThis.__invadiu = 1"> [ruim](javascript:globalThis.__invadiu=2)';
        globalThis.__cedo = globalThis.__uvoTeste.markdown.renderizar_markdown(md);
        globalThis.__cedoVivo = globalThis.__uvoTeste.markdown.renderizar_markdown('_ao vivo_', true);
        caixa.append(globalThis.__cedo, globalThis.__cedoVivo);
        const d = globalThis.__cedo;
        return { classe: d.className, elementos: d.querySelectorAll('*').length, texto: d.textContent };
      });
      assert.deepEqual(antes, { classe: 'msg-texto msg-texto-cru', elementos: 1,
        texto: '**negrito** e `código`\n\n<img src=x onerror="globalThis.__invadiu = 1"> [ruim](javascript:globalThis.__invadiu=2)' });
      await presos[0].continue();
      await p.waitForFunction(() => !globalThis.__cedo.classList.contains('msg-texto-cru')
        && !globalThis.__cedoVivo.classList.contains('msg-texto-cru'));
      const depois = await p.evaluate(() => ({
        noLugar: globalThis.__cedo.isConnected && globalThis.__cedoVivo.isConnected,
        negrito: globalThis.__cedo.querySelector('strong')?.textContent,
        codigo: globalThis.__cedo.querySelector('code')?.textContent,
        imagens: globalThis.__cedo.querySelectorAll('img').length,
        links: globalThis.__cedo.querySelectorAll('a[href]').length,
        vivo: globalThis.__cedoVivo.querySelector('em')?.textContent,
        invadiu: globalThis.__invadiu ?? null,
        // Depois do leitor, o texto sai lido na hora.
        agora: globalThis.__uvoTeste.markdown.renderizar_markdown('*já*').querySelector('em')?.textContent,
      }));
      assert.deepEqual(depois, { noLugar: true, negrito: 'negrito', codigo: 'código', imagens: 0, links: 0, vivo: 'ao vivo',
        invadiu: null, agora: 'já' });
      assert.deepEqual(await p.problemas(), []);
    } finally {
      await navegador.contexto.unroute(padrao, prender);
      for (const r of presos) await r.continue().catch(() => {});
      await p?.close();
    }
  });

  // A conversa e o composer vêm num pedaço pedido logo depois da tela pronta, sem esperar uma sessão.
  const PEDACO_DA_CONVERSA = '**/pedacos/pedaco_da_conversa-*.js';

  test('o pedaço da conversa não vem: a faixa diz, a sessão abre sem a capa, e mostrá-la de novo traz a conversa', async () => {
    let recusados = 0;
    const recusar = (rota) => {
      recusados++;
      return rota.abort();
    };
    await navegador.contexto.route(PEDACO_DA_CONVERSA, recusar);
    let p;
    try {
      p = await abrir_pagina(navegador.contexto, base, { roteiro: ROTEIRO });
      // Sem sessão nenhuma a página já pediu o pedaço; ele não veio, e a faixa explica.
      await p.waitForFunction(() => !document.getElementById('falha-de-pedaco').hidden);
      assert.equal(recusados, 1);
      assert.match(await p.textContent('#falha-de-pedaco span'),
        /^Não foi possível carregar a conversa \(.+\)\. Tente abrir de novo\.$/);
      assert.equal(await p.evaluate(() => globalThis.__uvoTeste.conversa), undefined);

      // A sessão do claude abre assim mesmo (o processo, a lateral, o cabeçalho), sem a capa.
      await p.evaluate(instalar_claude, RESPOSTA);
      await p.evaluate(() => globalThis.__uvoTeste.abertura.abrir_sessao('claude', 'principal', '/home/ana/loja'));
      await p.waitForFunction(() => document.getElementById('cab-estado').textContent === 'Pronta');
      const sem = await p.evaluate(() => ({
        capa: document.getElementById('capa').hidden,
        faixa: document.getElementById('falha-de-pedaco').hidden,
        linhas: document.querySelectorAll('#sessoes .sessao').length,
      }));
      assert.deepEqual(sem, { capa: true, faixa: false, linhas: 1 });
      assert.ok(recusados >= 2, 'a abertura pediu o pedaço de novo');

      // A rede voltou: a pessoa clica na sessão na lateral, e a capa aparece com o campo em foco.
      await navegador.contexto.unroute(PEDACO_DA_CONVERSA, recusar);
      await p.click('#sessoes .sessao');
      await p.waitForFunction(() => !document.getElementById('capa').hidden && document.activeElement?.id === 'capa-campo');
      const com = await p.evaluate(() => ({
        faixa: document.getElementById('falha-de-pedaco').hidden,
        contexto: document.getElementById('capa-contexto').textContent,
      }));
      assert.deepEqual(com, { faixa: true, contexto: 'Nova conversa em loja · principal' });
      // E ela funciona: o que a pessoa escreve sai pelo stream-json.
      await p.keyboard.type('oi');
      await p.keyboard.press('Enter');
      await p.waitForFunction(() => globalThis.__recebidas.some((m) => m.type === 'user'));
      const problemas = (await p.problemas()).filter((l) => !/pedaco_da_conversa-.*\.js|Failed to fetch dynamically imported module|net::ERR_FAILED/.test(l));
      assert.deepEqual(problemas, []);
    } finally {
      await navegador.contexto.unroute(PEDACO_DA_CONVERSA, recusar).catch(() => {});
      await p?.close();
    }
  });

  test('sessão reaberta no começo com o pedaço da conversa atrasado: ela só aparece quando a capa pode ser desenhada', async () => {
    const atrasar = async (rota) => {
      await new Promise((ok) => setTimeout(ok, 800));
      await rota.continue();
    };
    await navegador.contexto.route(PEDACO_DA_CONVERSA, atrasar);
    let p;
    try {
      p = await abrir_pagina(navegador.contexto, base, {
        roteiro: {
          ...ROTEIRO,
          sessoes_para_retomar: [{ conta: 'principal', pasta: '/home/ana/loja', sessao: 'sess-9' }],
          abrir: { id: 7, pid: 4242, cwd: '/home/ana/loja', confiavel: true },
        },
        // Em cada quadro: uma sessão na página antes do pedaço seria desenhada sem a capa.
        antes: () => {
          globalThis.__quadrosSemCapa = 0;
          const olhar = () => {
            const T = globalThis.__uvoTeste;
            if (T && T.tela.sessoes.length && !T.conversa) globalThis.__quadrosSemCapa++;
            requestAnimationFrame(olhar);
          };
          requestAnimationFrame(olhar);
        },
      });
      await p.waitForFunction(() => globalThis.__uvoPonteTeste.chamadasDe('abrir').length === 1);
      await p.waitForFunction(() => !document.getElementById('capa').hidden);
      const r = await p.evaluate(() => ({
        semCapa: globalThis.__quadrosSemCapa,
        retomada: globalThis.__uvoPonteTeste.chamadasDe('abrir')[0].args.pedido.retomar,
        dica: document.getElementById('capa-campo').placeholder,
        foco: document.activeElement?.id,
      }));
      assert.deepEqual(r, { semCapa: 0, retomada: 'sess-9', dica: 'Mensagem para o claude…', foco: 'capa-campo' });
      assert.deepEqual(await p.problemas(), []);
    } finally {
      await navegador.contexto.unroute(PEDACO_DA_CONVERSA, atrasar);
      await p?.close();
    }
  });

  test('leitura do transcript: itens de cada tipo, continuações com `mais`, recomeço e falha avisada uma vez', async () => {
    const p = await pagina();
    await p.evaluate(preparar_leituras);
    const primeira = { cortada: true, mais: true, fim: 1000, itens: [
      { tipo: 'pedido', texto: '[Rotina agendada no UVO · execução 3 de 10 · atrasada 2 min]\nConfira o backup', imagens: 2,
        documentos: 1, hora: H(0), uuid: 'u1', pai: null },
      { tipo: 'pensamento', hora: H(0.8) },
      { tipo: 'texto', texto: 'Vou ler o **log**.', hora: H(2) },
      { tipo: 'ferramenta', id: 'r1', nome: 'Read', entrada: { file_path: '/var/log/backup.log', offset: 40 }, hora: H(3) },
      { tipo: 'resultado', id: 'r1', texto: 'arquivo não existe\n', erro: true },
      { tipo: 'ferramenta', id: 'e1', nome: 'Edit', entrada: { file_path: '/p/conf.ini', old_string: 'a=1\nb=2\n', new_string: 'a=1\nb=3\n' }, hora: H(4) },
      { tipo: 'resultado', id: 'e1', texto: 'The file was edited', erro: false },
      { tipo: 'resultado', id: 'desconhecido', texto: 'x', erro: false },
      { tipo: 'aviso', texto: '/cost', hora: H(5) },
      { tipo: 'saida', texto: 'Total: US$ 0,42  (ctrl+o to expand)', erro: false, hora: H(5) },
      { tipo: 'saida', texto: 'outra saída', erro: true, hora: H(6) },
      { tipo: 'pensamento', hora: H(81) },
      { tipo: 'duracao', ms: 3725000, hora: H(82) },
      { tipo: 'inventado', texto: 'nada' },
    ] };
    await p.evaluate((r) => {
      globalThis.__respostas = [r, { itens: [{ tipo: 'pedido', texto: 'e agora?', imagens: 1, hora: 'sem hora', noMeio: true }],
        fim: 2000, mais: true }, { itens: [], fim: 2000, mais: true }];
      const s = globalThis.__criar(3, 'backup');
      globalThis.__uvoTeste.abertura.mostrar_sessao(s);
    }, primeira);
    // A terceira resposta aplicada e nenhuma leitura em curso ou pedida.
    await p.waitForFunction(() => {
      const c = globalThis.__uvoTeste.tela.sessoes[0]?.conversa;
      return globalThis.__leituras.length === 3 && !!c && !c.lendo && !c.deNovo;
    });
    const r = await p.evaluate(() => {
      const lista = document.querySelector('#conversa .conversa-lista');
      const [t1, t2] = lista.querySelectorAll(':scope > .conversa-turno');
      const caixa = (id) => [...lista.querySelectorAll('.ferr')].find((f) => f.querySelector('.ferr-nome').textContent === id);
      const read = caixa('Read');
      const edit = caixa('Edit');
      return {
        leituras: globalThis.__leituras.map((l) => l.desde),
        primeiro: lista.firstElementChild.className + ': ' + lista.firstElementChild.textContent,
        turnos: lista.querySelectorAll(':scope > .conversa-turno').length,
        pedido1: [...t1.querySelector('.msg-pedido').children].map((e) => [e.className, e.textContent]),
        rotinaDica: t1.querySelector('.msg-no-meio').title,
        passos: [...t1.querySelectorAll(':scope > .passo, :scope > .msg-duracao')].map((e) => [e.dataset.passo ?? e.className,
          e.querySelector('.ferr-nome') ? e.querySelector('.ferr-nome').textContent : e.textContent.replace(/^\d\d:\d\d/, '').trim()]),
        read: [read.dataset.estado, read.open, read.querySelector('.ferr-alvo').textContent, read.querySelector('.ferr-alvo').title,
          [...read.querySelectorAll('.ferr-es')].map((e) => [e.querySelector('.ferr-rotulo').textContent, e.querySelector('pre').textContent])],
        edit: [edit.dataset.estado, edit.open, [...edit.querySelectorAll('.diff-linha')].map((l) => l.className + '|' + l.textContent),
          edit.querySelectorAll('.ferr-es').length],
        horaDaCaixa: read.querySelector('summary .passo-hora').textContent,
        pedido2: [...t2.querySelector('.msg-pedido').children].map((e) => [e.className, e.textContent]),
      };
    });
    assert.deepEqual(r.leituras, [null, 1000, 2000], 'continua enquanto `fim` anda; para quando não anda');
    assert.equal(r.primeiro, 'conversa-cortada: O começo desta conversa ficou de fora: aqui estão os últimos 4 MB.');
    assert.equal(r.turnos, 2);
    const hora = new Intl.DateTimeFormat('pt-BR', { hour: '2-digit', minute: '2-digit' }).format(new Date(H(0)));
    assert.deepEqual(r.pedido1, [
      ['msg-pedido-texto', 'Confira o backup'],
      ['msg-hora', hora],
      ['msg-no-meio', 'agendado · 3 de 10 · atrasada'],
      ['msg-anexo', '2 imagens anexadas'],
      ['msg-anexo', '1 PDF anexado'],
      ['pedido-acoes', 'Voltar até aquiBifurcar daqui'],
    ]);
    assert.equal(r.rotinaDica, 'Rotina agendada no UVO · execução 3 de 10 · atrasada 2 min');
    assert.deepEqual(r.passos, [
      ['pensamento', 'pensou'],
      ['texto', 'Vou ler o log.'],
      ['ferramenta', 'Read'],
      ['ferramenta', 'Edit'],
      ['aviso', '/costTotal: US$ 0,42'],
      ['aviso', 'outra saída'],
      ['pensamento', 'pensou por 1 min 15 s'],
      ['msg-duracao', 'trabalhou por 1 h 2 min'],
    ]);
    assert.deepEqual(r.read, ['erro', true, 'backup.log', '/var/log/backup.log:40\nClique para ver o arquivo',
      [['IN', '{\n  "file_path": "/var/log/backup.log",\n  "offset": 40\n}'], ['ERRO', 'arquivo não existe']]]);
    assert.deepEqual(r.edit, ['ok', true, ['diff-linha sai|-a=1', 'diff-linha sai|-b=2', 'diff-linha entra|+a=1',
      'diff-linha entra|+b=3'], 0]);
    assert.equal(r.horaDaCaixa, new Intl.DateTimeFormat('pt-BR', { hour: '2-digit', minute: '2-digit' }).format(new Date(H(3))));
    assert.deepEqual(r.pedido2, [['msg-pedido-texto', 'e agora?'], ['msg-anexo', '1 imagem anexada'],
      ['msg-no-meio', 'mandado com o claude trabalhando']]);
    await p.evaluate(doisQuadros);
    await p.screenshot({ path: join(SAIDA, 'tela-conversa-itens.png') });
    // "Bifurcar daqui" leva o pedido sem o cabeçalho da rotina para o campo da sessão nova.
    await p.evaluate(() => globalThis.__uvoPonteTeste.responder('abrir', () => ({ id: 9, pid: 99, cwd: '/home/ana/backup', confiavel: true })));
    await p.hover('#conversa .msg-pedido >> nth=0');
    await p.click('#conversa .pedido-acoes >> nth=0 >> text=Bifurcar daqui');
    await p.waitForFunction(() => globalThis.__uvoTeste.tela.selecionada?.id === 9);
    assert.deepEqual(await p.evaluate(() => {
      const { tela, abertura } = globalThis.__uvoTeste;
      const nova = tela.selecionada;
      abertura.mostrar_sessao(tela.sessoes[0]);
      return [nova.titulo, nova.rascunho, nova.sessao];
    }), ['backup · bifurcada', 'Confira o backup', '']);

    // O transcript encolheu: a lista recomeça com os itens da mesma resposta.
    // A leitura que recebe o recomeço é a primeira depois desta; outras podem vir logo atrás dela.
    const leituraDoRecomeco = await p.evaluate(() => {
      globalThis.__respostas = [{ recomecou: true, cortada: true, fim: 80, itens: [{ tipo: 'pedido', texto: 'do zero', uuid: 'z' }] }];
      const n = globalThis.__leituras.length;
      globalThis.__uvoTeste.conversa.atualizar_conversa(globalThis.__uvoTeste.tela.sessoes[0]);
      return n;
    });
    await p.waitForFunction(() => document.querySelectorAll('#conversa .conversa-turno').length === 1);
    const recomeco = await p.evaluate((n) => ({
      classes: [...document.querySelector('#conversa .conversa-lista').children].map((e) => e.className),
      pedido: document.querySelector('#conversa .msg-pedido-texto').textContent,
      desde: globalThis.__leituras[n].desde,
      fim: globalThis.__uvoTeste.tela.sessoes[0].conversa.fim,
    }), leituraDoRecomeco);
    assert.deepEqual(recomeco, { classes: ['conversa-cortada', 'conversa-turno'], pedido: 'do zero', desde: 2000, fim: 80 });

    // Falhas: a lista fica, só a primeira vai ao registro; `ausente` não mexe no fim.
    await p.evaluate(async () => {
      const P = globalThis.__uvoPonteTeste;
      const s = globalThis.__uvoTeste.tela.sessoes[0];
      P.responder('ler_conversa', () => { throw 'transcript fora das pastas das contas'; });
      await globalThis.__uvoTeste.conversa.atualizar_conversa(s);
      await globalThis.__uvoTeste.conversa.atualizar_conversa(s);
      P.responder('ler_conversa', () => ({ ausente: true, itens: [], fim: 0, mais: false }));
      await globalThis.__uvoTeste.conversa.atualizar_conversa(s);
    });
    const falha = await p.evaluate(() => ({
      erros: globalThis.__uvoPonteTeste.chamadasDe('registrar').map((c) => c.args.linha).filter((l) => l.includes('conversa da aba')),
      turnos: document.querySelectorAll('#conversa .conversa-turno').length,
      fim: globalThis.__uvoTeste.tela.sessoes[0].conversa.fim,
    }));
    assert.deepEqual(falha, { erros: ['erro: conversa da aba 3: transcript fora das pastas das contas'], turnos: 1, fim: 80 });
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });

  test('o fim primeiro: a janela pequena aparece antes e o que vem antes dela entra por cima, com resultados, vez e aviso do corte', async () => {
    const p = await pagina();
    await p.evaluate(preparar_leituras);
    const fim = { cortada: true, inicio: 5000, fim: 9000, mais: false, itens: [
      { tipo: 'resultado', id: 'b1', texto: 'saída de trás', erro: false },
      { tipo: 'texto', texto: 'fim da vez de trás', hora: H(10) },
      { tipo: 'pedido', texto: 'pedido do fim', uuid: 'u2', hora: H(20) },
      { tipo: 'texto', texto: 'resposta do fim', hora: H(21) },
    ] };
    const tras = { cortada: true, fim: 5000, mais: false, itens: [
      { tipo: 'pedido', texto: 'pedido de trás', uuid: 'u1', hora: H(1) },
      { tipo: 'ferramenta', id: 'b1', nome: 'Bash', entrada: { command: 'ls' }, hora: H(2) },
    ] };
    await p.evaluate(([fim, tras]) => {
      globalThis.__soltar = null;
      const segura = new Promise((ok) => { globalThis.__soltar = ok; });
      globalThis.__respostas = (args) => {
        if (args.ate !== undefined) return segura.then(() => tras);
        return args.desde === null ? fim : { itens: [], fim: args.desde, mais: false };
      };
      globalThis.__uvoTeste.abertura.mostrar_sessao(globalThis.__criar(5, 'fim'));
    }, [fim, tras]);
    // O fim já está na tela enquanto a leitura de trás não respondeu.
    await p.waitForFunction(() => globalThis.__leituras.length === 2);
    const lista = () => [...document.querySelector('#conversa .conversa-lista').querySelectorAll('.conversa-cortada, .msg-pedido-texto, .msg-texto, .ferr-nome')]
      .map((e) => e.textContent.trim());
    const antes = await p.evaluate(lista);
    assert.deepEqual(antes.map((t) => t.replace(/^\d\d:\d\d/, '')), ['fim da vez de trás', 'pedido do fim', 'resposta do fim'],
      'o aviso do corte espera a leitura de trás');
    await p.evaluate(() => globalThis.__soltar());
    // O de trás é montado quando chega perto da parte vista (aqui, logo no quadro seguinte).
    await p.waitForFunction(() => document.querySelectorAll('#conversa .conversa-turno').length === 2
      && !document.querySelector('#conversa .turno-vazio'));
    const r = await p.evaluate(() => {
      const l = document.querySelector('#conversa .conversa-lista');
      const [t1, t2] = l.querySelectorAll(':scope > .conversa-turno');
      const bash = [...l.querySelectorAll('.ferr')].find((f) => f.querySelector('.ferr-nome').textContent === 'Bash');
      return {
        leituras: globalThis.__leituras.map(({ desde, janela, ate }) => ({ desde, janela, ate })),
        classes: [...l.children].map((e) => e.className),
        vez1: t1.textContent.includes('fim da vez de trás') && !t2.textContent.includes('fim da vez de trás'),
        bash: [bash.dataset.estado, [...bash.querySelectorAll('.ferr-es pre')].map((e) => e.textContent).at(-1)],
        conversa: (() => { const c = globalThis.__uvoTeste.tela.sessoes.at(-1).conversa; return { fim: c.fim, turnos: c.turnos.length, orfaos: c.orfaos.size }; })(),
      };
    });
    const { JANELA_DO_FIM_PRIMEIRO, PEDACO_DE_TRAS } = await p.evaluate(() => {
      const { JANELA_DO_FIM_PRIMEIRO, PEDACO_DE_TRAS } = globalThis.__uvoTeste.conversa;
      return { JANELA_DO_FIM_PRIMEIRO, PEDACO_DE_TRAS };
    });
    assert.deepEqual(r.leituras.slice(0, 2), [
      { desde: null, janela: JANELA_DO_FIM_PRIMEIRO, ate: undefined },
      { desde: null, janela: PEDACO_DE_TRAS, ate: 5000 },
    ]);
    assert.ok(r.leituras.slice(2).every((l) => l.desde === 9000 && l.janela === undefined), 'depois, só o que é novo');
    assert.deepEqual(r.classes, ['conversa-cortada', 'conversa-turno', 'conversa-turno']);
    assert.ok(r.vez1, 'o que abria o fim era da vez de trás');
    assert.deepEqual(r.bash, ['ok', 'saída de trás']);
    assert.deepEqual(r.conversa, { fim: 9000, turnos: 2, orfaos: 0 });
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });

  // O claude só grava o transcript de uma bifurcação no pedido seguinte: até lá a sessão mostra a
  // conversa de origem até antes do pedido escolhido (lida em pedaços do começo), e o transcript
  // novo, quando tem itens, toma o lugar dela de uma vez e sem repetir nada.
  test('bifurcação: a conversa de origem aparece na hora e o transcript novo toma o lugar dela', async () => {
    const p = await pagina();
    await p.evaluate(preparar_leituras);
    const r = await p.evaluate(async () => {
      const { conversa, abertura } = globalThis.__uvoTeste;
      const origem = '/home/ana/.claude/projects/loja/t.jsonl';
      const ped = (uuid, texto) => ({ tipo: 'pedido', texto, uuid, pai: null, imagens: 0 });
      const resp = (texto) => ({ tipo: 'texto', texto });
      let novo = { ausente: true, itens: [], fim: 0, mais: false };
      globalThis.__respostas = (args) => {
        if (args.transcript !== origem) return novo;
        return args.desde === 0 ? { itens: [ped('u1', 'primeiro pedido'), resp('resposta um')], fim: 300, mais: true }
          : { itens: [ped('u2', 'segundo pedido'), resp('resposta dois')], fim: 600, mais: false };
      };
      const s = globalThis.__criar(6, 'bifurcada');
      s.transcript = '';
      abertura.mostrar_sessao(s);
      await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
      const area = document.getElementById('conversa');
      const lista = () => [...area.querySelectorAll('.msg-pedido-texto, .msg-texto')].map((e) => e.textContent.trim());
      const acoes = () => area.querySelectorAll('.pedido-acoes').length;
      await conversa.mostrar_previa(s, origem, 'u2');
      const previa = { lista: lista(), acoes: acoes() };
      const el = s.conversa.el;
      // Sem o transcript novo, e depois com ele só com o título: a prévia fica.
      s.transcript = '/home/ana/.claude/projects/loja/nova.jsonl';
      await conversa.atualizar_conversa(s);
      novo = { itens: [], fim: 80, mais: false };
      await conversa.atualizar_conversa(s);
      const ainda = lista();
      novo = { itens: [ped('u1', 'primeiro pedido'), resp('resposta um'), ped('u9', 'terceiro')], fim: 900, mais: false };
      await conversa.atualizar_conversa(s);
      return {
        leituras: globalThis.__leituras.filter((l) => l.transcript === origem).map((l) => l.desde),
        previa, ainda, depois: lista(), acoes: acoes(), fim: s.conversa.fim, previaFora: s.conversa.previa === null,
        mesmaLista: area.querySelector('.conversa-lista') === el,
      };
    });
    assert.deepEqual(r.leituras, [0, 300]);
    assert.deepEqual(r.previa, { lista: ['primeiro pedido', 'resposta um'], acoes: 0 }, 'até antes do pedido, sem as ações da origem');
    assert.deepEqual(r.ainda, ['primeiro pedido', 'resposta um']);
    assert.deepEqual(r.depois, ['primeiro pedido', 'resposta um', 'terceiro']);
    assert.deepEqual([r.acoes, r.fim, r.previaFora, r.mesmaLista], [2, 900, true, true]);
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });

  test('continuações param em 64; compactação tira as ações dos pedidos; remoto; aviso de fechamento', async () => {
    const p = await pagina();
    await p.evaluate(preparar_leituras);
    const r = await p.evaluate(async () => {
      let fim = 0;
      globalThis.__respostas = () => ({ itens: [], fim: ++fim, mais: true });
      const { conversa, abertura } = globalThis.__uvoTeste;
      const s = globalThis.__criar(4, 'longa');
      abertura.mostrar_sessao(s);
      // Quieta: a última resposta não pediu outra leitura e nenhuma está em curso.
      const quieta = () => globalThis.__leituras.length >= 65 && !s.conversa.lendo && !s.conversa.deNovo;
      for (let i = 0; i < 3000 && !quieta(); i++) await new Promise((ok) => setTimeout(ok, 20));
      const leituras = globalThis.__leituras.length;
      const seguidas = s.conversa.seguidas;

      // Ligado antes da leitura: só o desligar depois da abertura muda o estado, e o ligar de antes
      // dela nem o endereço deixa.
      s.remoto = 'ligado';
      s.remotoUrl = '';
      const registros = globalThis.__uvoPonteTeste.chamadasDe('registrar').length;
      const antes = new Date(s.abertaEm - 5000).toISOString();
      const depois = new Date(s.abertaEm + 1000).toISOString();
      globalThis.__respostas = [{ fim: 5000, mais: false, itens: [
        { tipo: 'pedido', texto: 'um', uuid: 'a' },
        { tipo: 'remoto', ligado: true, url: 'https://claude.ai/code/sessao-1', hora: antes },
        { tipo: 'pedido', texto: 'dois', uuid: 'b' },
        { tipo: 'aviso', texto: 'conversa resumida (compact)', compactou: true },
        { tipo: 'pedido', texto: 'três', uuid: 'c' },
        { tipo: 'remoto', ligado: false, hora: depois },
      ] }];
      await conversa.atualizar_conversa(s);
      const lista = s.conversa.el;
      const resultado = {
        leituras,
        seguidas,
        acoes: [...lista.querySelectorAll('.msg-pedido')].map((e) => !!e.querySelector('.pedido-acoes')),
        remotos: globalThis.__uvoPonteTeste.chamadasDe('registrar').slice(registros).map((c) => c.args.linha)
          .filter((l) => l.startsWith('remoto:')),
        remoto: [s.remoto, s.remotoUrl],
        avisos: [...lista.querySelectorAll('.msg-aviso')].map((e) => [e.textContent.replace(/^\d\d:\d\d/, ''), e.querySelector('a')?.getAttribute('href') ?? null]),
      };
      // A sessão acaba com erro: as últimas linhas do claude no fim da lista, e continuam no fim depois de novos itens.
      s.viva = false;
      s.estado = 'encerrada';
      s.telaFinal = ['Error: API key inválida', '  at main'];
      globalThis.__uvoTeste.renderizar();
      await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
      globalThis.__respostas = [{ fim: 6000, mais: false, itens: [{ tipo: 'texto', texto: 'última' }] }];
      await conversa.atualizar_conversa(s);
      resultado.fechou = [lista.lastElementChild.className, lista.lastElementChild.textContent];
      resultado.quantos = lista.querySelectorAll('.conversa-fechou').length;
      resultado.status = document.getElementById('capa-status').textContent;
      resultado.campo = [document.getElementById('capa-campo').readOnly, document.getElementById('capa-campo').disabled];
      return resultado;
    });
    assert.equal(r.leituras, 65, 'uma leitura e 64 continuações');
    assert.equal(r.seguidas, 0);
    assert.deepEqual(r.acoes, [false, false, true], 'antes da compactação não se volta nem bifurca');
    assert.deepEqual(r.remotos, ['remoto: aba 4 desligado (transcript)'], 'o remoto anterior à abertura não muda o estado');
    assert.deepEqual(r.remoto, ['desligado', '']);
    assert.deepEqual(r.avisos, [['controle remoto ligado · claude.ai/code/sessao-1', 'https://claude.ai/code/sessao-1'],
      ['conversa resumida (compact)', null], ['controle remoto desligado', null]]);
    assert.deepEqual(r.fechou, ['conversa-fechou',
      'O claude desta sessão saiu com erro. O que ele disse por último:Error: API key inválida\n  at main']);
    assert.equal(r.quantos, 1);
    assert.equal(r.status, 'Sessão encerrada: a conversa fica aqui para ler.');
    assert.deepEqual(r.campo, [true, true]);
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });

  test('composer: menu de barra pelo teclado e pelo mouse, imagem colada, Esc interrompe, rascunho por sessão', async () => {
    const p = await pagina();
    await p.evaluate(preparar_leituras);
    await p.evaluate(() => {
      const { abertura } = globalThis.__uvoTeste;
      const a = globalThis.__criar(5, 'alfa');
      a.canal.comandos = [
        { name: 'review', description: 'Revisa o código do diff atual' },
        { name: 'compact', description: 'Compacta a conversa', argumentHint: '[instruções]' },
        { name: 'cost', description: 'Mostra o custo da sessão' },
        { name: 'login', description: 'Entra numa conta' },
        { name: 'context', description: 'Mostra o uso do contexto' },
      ];
      globalThis.__criar(6, 'beta');
      abertura.mostrar_sessao(a);
    });
    await p.waitForFunction(() => document.activeElement?.id === 'capa-campo');
    const menu = () => p.evaluate(() => {
      const m = document.getElementById('capa-comandos');
      const c = document.getElementById('capa-campo');
      return {
        aberto: !m.hidden,
        itens: [...m.querySelectorAll('.menu-comando')].map((e) => e.querySelector('.menu-comando-nome').textContent
          + (e.getAttribute('aria-selected') === 'true' ? '*' : '')),
        ativo: c.getAttribute('aria-activedescendant'),
        expandido: c.getAttribute('aria-expanded'),
        campo: c.value,
      };
    });
    await p.keyboard.type('/');
    assert.deepEqual(await menu(), { aberto: true, itens: ['/compact*', '/context', '/cost', '/review'], ativo: 'capa-comando-0',
      expandido: 'true', campo: '/' });
    await p.keyboard.type('co');
    assert.deepEqual((await menu()).itens, ['/compact*', '/context', '/cost', '/review'], 'review entra pela descrição ("código")');
    await p.keyboard.press('ArrowDown');
    await p.keyboard.press('ArrowDown');
    assert.deepEqual((await menu()).itens, ['/compact', '/context', '/cost*', '/review']);
    await p.keyboard.type('s');
    assert.deepEqual(await menu(), { aberto: true, itens: ['/cost*'], ativo: 'capa-comando-0', expandido: 'true', campo: '/cos' });
    await p.keyboard.press('Backspace');
    assert.deepEqual((await menu()).itens, ['/compact', '/context', '/cost*', '/review'], 'a escolha da seta fica enquanto é prefixo');
    await p.keyboard.press('ArrowUp');
    await p.keyboard.press('ArrowUp');
    await p.keyboard.press('ArrowUp');
    assert.deepEqual((await menu()).itens, ['/compact', '/context', '/cost', '/review*'], 'a seta dá a volta');
    await p.keyboard.press('Escape');
    assert.equal((await menu()).aberto, false);
    await p.keyboard.type('m');
    assert.deepEqual((await menu()).itens, ['/compact*']);
    // Tab completa sem mandar; o comando com argumentos ganha um branco e espera.
    await p.keyboard.press('Tab');
    assert.deepEqual(await menu(), { aberto: false, itens: [], ativo: null, expandido: 'false', campo: '/compact ' });
    assert.equal(await p.evaluate(() => globalThis.__uvoPonteTeste.chamadasDe('escrever').length), 0);
    // Enter num comando sem argumentos manda na hora; pelo mouse só completa.
    await p.fill('#capa-campo', '');
    await p.keyboard.type('/rev');
    await p.evaluate(() => document.querySelector('#capa-comandos .menu-comando').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true })));
    assert.equal((await menu()).campo, '/review ');
    await p.fill('#capa-campo', '');
    await p.keyboard.type('/cost');
    const lidas = await p.evaluate(() => globalThis.__leituras.length);
    await p.keyboard.press('Enter');
    await p.waitForFunction(() => globalThis.__uvoPonteTeste.chamadasDe('escrever').length === 1);
    const mandado = await p.evaluate(() => JSON.parse(globalThis.__uvoPonteTeste.chamadasDe('escrever')[0].args.dados).message.content);
    assert.deepEqual(mandado, [{ type: 'text', text: '/cost' }]);
    // Um comando de barra não ocupa a sessão, e a conversa é relida em seguida.
    await p.waitForFunction((n) => globalThis.__leituras.slice(n).some((a) => a.transcript.endsWith('/alfa/t.jsonl')), lidas);

    // Colar uma captura de tela: os bytes vão a salvar_imagem com o tipo; o anexo aparece como "imagem colada 1".
    await p.evaluate(() => {
      const P = globalThis.__uvoPonteTeste;
      let n = 0;
      P.responder('arquivos_copiados', []);
      P.responder('salvar_imagem', () => `/tmp/uvo-p3-1000/imagens/colada-17000${++n}.png`);
    });
    const colar = (tipos) => p.evaluate((tipos) => {
      const dt = new DataTransfer();
      for (const t of tipos) dt.items.add(new File([new Uint8Array([137, 80, 78, 71, 1, 2, 3])], 'captura', { type: t }));
      const ev = new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true });
      document.getElementById('capa-campo').dispatchEvent(ev);
      return ev.defaultPrevented;
    }, tipos);
    assert.equal(await colar(['image/png']), true);
    await p.waitForSelector('#capa-anexos:not([hidden]) .capa-anexo');
    assert.equal(await colar(['image/png']), true);
    await p.waitForFunction(() => document.querySelectorAll('#capa-anexos .capa-anexo').length === 2);
    const anexos = await p.evaluate(() => ({
      itens: [...document.querySelectorAll('#capa-anexos .capa-anexo')].map((e) => [e.querySelector('.capa-anexo-nome').textContent,
        e.title, e.querySelector('button').getAttribute('aria-label')]),
      bytes: globalThis.__uvoPonteTeste.chamadasDe('salvar_imagem').map((c) => [Array.from(c.bytes), c.cabecalhos]),
      enviar: document.getElementById('capa-enviar').disabled,
    }));
    assert.deepEqual(anexos, {
      itens: [['imagem colada 1', '/tmp/uvo-p3-1000/imagens/colada-170001.png', 'Tirar imagem colada 1'],
        ['imagem colada 2', '/tmp/uvo-p3-1000/imagens/colada-170002.png', 'Tirar imagem colada 2']],
      bytes: [[[137, 80, 78, 71, 1, 2, 3], { tipo: 'image/png' }], [[137, 80, 78, 71, 1, 2, 3], { tipo: 'image/png' }]],
      enviar: false,
    });
    await p.click('#capa-anexos .capa-anexo:first-child button');
    await p.waitForFunction(() => document.querySelectorAll('#capa-anexos .capa-anexo').length === 1);
    assert.equal(await p.evaluate(() => document.activeElement.id), 'capa-campo');
    // Um arquivo que não é imagem, sem nada copiado no gerenciador de arquivos: o aviso.
    assert.equal(await colar(['application/pdf']), true);
    await p.waitForFunction(() => document.getElementById('capa-status').textContent.startsWith('Não deu'));
    assert.equal(await p.evaluate(() => document.getElementById('capa-status').textContent),
      'Não deu para anexar: copie o arquivo no gerenciador de arquivos ou arraste-o para a janela.');
    await p.keyboard.type('x');
    await p.waitForFunction(() => !document.getElementById('capa-status').textContent.startsWith('Não deu')); // digitar tira o aviso
    // Como a WebKitGTK entrega: os arquivos copiados vêm como a lista de URIs em texto e uma imagem
    // copiada vem sem tipo nenhum; a lista do lado nativo vira anexos. Com texto junto, é colagem de texto.
    const colar_como_a_webkit = (dados) => p.evaluate((dados) => {
      const dt = new DataTransfer();
      for (const [tipo, valor] of Object.entries(dados)) dt.setData(tipo, valor);
      const ev = new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true });
      document.getElementById('capa-campo').dispatchEvent(ev);
      return ev.defaultPrevented;
    }, dados);
    await p.evaluate(() => {
      globalThis.__uvoPonteTeste.responder('arquivos_copiados', ['/home/ana/foto da tela.png', '/home/ana/notas.txt']);
      globalThis.__uvoTeste.tela.sessoes[0].anexos = [];
    });
    assert.equal(await colar_como_a_webkit({ 'text/uri-list': 'file:///home/ana/notas.txt', 'text/plain': 'notas.txt' }), false);
    assert.equal(await colar_como_a_webkit({ 'text/uri-list': 'file:///home/ana/foto%20da%20tela.png\r\nfile:///home/ana/notas.txt' }), true);
    await p.waitForFunction(() => document.querySelectorAll('#capa-anexos .capa-anexo').length === 2);
    assert.deepEqual(await p.evaluate(() => [...document.querySelectorAll('#capa-anexos .capa-anexo')].map((e) => e.title)),
      ['/home/ana/foto da tela.png', '/home/ana/notas.txt']);
    await p.evaluate(() => {
      globalThis.__uvoPonteTeste.responder('arquivos_copiados', []);
      globalThis.__uvoTeste.tela.sessoes[0].anexos = [];
    });
    const imagensAntes = await p.evaluate(() => globalThis.__uvoPonteTeste.chamadasDe('salvar_imagem').length);
    assert.equal(await colar_como_a_webkit({}), true);
    await p.waitForFunction(() => document.getElementById('capa-status').textContent.startsWith('Não deu'));
    assert.equal(await p.evaluate(() => globalThis.__uvoPonteTeste.chamadasDe('salvar_imagem').length), imagensAntes);
    // A imagem copiada vem da casca e vai a salvar_imagem como a colada.
    await p.evaluate(() => globalThis.__uvoPonteTeste.responder('__imagemCopiada', [137, 80, 78, 71, 9]));
    assert.equal(await colar_como_a_webkit({}), true);
    await p.waitForFunction(() => document.querySelectorAll('#capa-anexos .capa-anexo').length === 1);
    assert.deepEqual(await p.evaluate(() => ({
      bytes: globalThis.__uvoPonteTeste.chamadasDe('salvar_imagem').slice(-1).map((c) => [Array.from(c.bytes), c.cabecalhos]),
      anexo: document.querySelector('#capa-anexos .capa-anexo .capa-anexo-nome').textContent,
      status: document.getElementById('capa-status').textContent.startsWith('Não deu'),
    })), { bytes: [[[137, 80, 78, 71, 9], { tipo: 'image/png' }]], anexo: 'imagem colada 1', status: false });
    await p.evaluate(() => {
      globalThis.__uvoPonteTeste.responder('__imagemCopiada', null);
      globalThis.__uvoTeste.tela.sessoes[0].anexos = [];
    });
    await p.keyboard.type('y');
    await p.waitForFunction(() => !document.getElementById('capa-status').textContent.startsWith('Não deu'));

    // Rascunho por sessão; a outra sessão tem o seu.
    await p.fill('#capa-campo', 'rascunho da alfa');
    await p.evaluate(() => globalThis.__uvoTeste.abertura.mostrar_sessao(globalThis.__uvoTeste.tela.sessoes[1]));
    await p.waitForFunction(() => document.getElementById('capa-campo').value === '' && document.getElementById('capa-anexos').hidden);
    await p.evaluate(() => globalThis.__uvoTeste.abertura.mostrar_sessao(globalThis.__uvoTeste.tela.sessoes[0]));
    await p.waitForFunction(() => document.getElementById('capa-campo').value === 'rascunho da alfa');

    // Esc com o claude trabalhando interrompe; o botão e a situação dizem "Interrompendo…".
    await p.evaluate(() => {
      const s = globalThis.__uvoTeste.tela.sessoes[0];
      globalThis.__uvoTeste.sessoes.mudar_estado(s, 'trabalhando');
    });
    await p.waitForFunction(() => !document.getElementById('capa-interromper').hidden);
    await p.focus('#capa-campo');
    await p.keyboard.press('Escape');
    await p.waitForFunction(() => document.getElementById('capa-interromper').textContent === 'Interrompendo…');
    const parou = await p.evaluate(() => ({
      pedido: JSON.parse(globalThis.__uvoPonteTeste.chamadasDe('escrever').at(-1).args.dados).request,
      botao: document.getElementById('capa-interromper').disabled,
      status: document.getElementById('capa-status').textContent,
      linha: document.querySelector('.conversa-trabalhando').textContent,
    }));
    assert.deepEqual(parou, { pedido: { subtype: 'interrupt' }, botao: true, status: 'Interrompendo…', linha: 'Interrompendo…' });
    await p.evaluate(doisQuadros);
    await p.screenshot({ path: join(SAIDA, 'tela-composer.png') });
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });

  // Um foco pedido para a sessão (a abertura dela, uma decisão respondida) chega enquanto a pessoa
  // escreve o título no cabeçalho: o resto do que ela digita fica no título, e não vai ao composer
  // (onde o Enter mandaria o pedaço do título ao claude).
  test('renomear pelo cabeçalho: um foco pedido para a sessão no meio da digitação não leva o texto ao composer', async () => {
    const p = await pagina();
    await p.evaluate(preparar_leituras);
    await p.evaluate(() => globalThis.__uvoTeste.abertura.mostrar_sessao(globalThis.__criar(12, 'titulo')));
    await p.waitForFunction(() => document.activeElement?.id === 'capa-campo');
    await p.click('#cabeca .cab-renomear');
    await p.waitForFunction(() => document.activeElement?.classList.contains('cab-nome-campo'));
    await p.keyboard.press('Control+A');
    await p.keyboard.type('Ori');
    await p.evaluate(() => globalThis.__uvoTeste.abertura.mostrar_sessao(globalThis.__uvoTeste.tela.selecionada));
    await p.evaluate(doisQuadros);
    await p.keyboard.type('gem');
    await p.keyboard.press('Enter');
    await p.waitForFunction(() => globalThis.__uvoTeste.tela.selecionada.titulo !== '');
    const r = await p.evaluate(() => ({ titulo: globalThis.__uvoTeste.tela.selecionada.titulo,
      composer: document.getElementById('capa-campo').value }));
    assert.deepEqual(r, { titulo: 'Origem', composer: '' });
    // Com o campo do título fechado, o foco volta ao composer.
    await p.waitForFunction(() => document.activeElement?.id === 'capa-campo');
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });

  test('vista: rolagem guardada por sessão, eco do pedido preso no topo, botão de ir ao fim', async () => {
    const p = await pagina();
    await p.evaluate(preparar_leituras);
    const itens = [];
    for (let i = 0; i < 3; i++) {
      itens.push({ tipo: 'pedido', texto: `pedido número ${i}`, uuid: `u${i}`, hora: H(i * 100) });
      for (let k = 0; k < 25; k++) itens.push({ tipo: 'texto', texto: `parágrafo ${i}.${k} com algum texto para ocupar a linha`, hora: H(i * 100 + k) });
    }
    await p.evaluate((itens) => {
      globalThis.__respostas = (a) => (a.desde === null ? { itens, fim: 10, mais: false } : { itens: [], fim: 10, mais: false });
      globalThis.__criar(8, 'longa');
      globalThis.__criar(9, 'curta');
      globalThis.__uvoTeste.abertura.mostrar_sessao(globalThis.__uvoTeste.tela.sessoes[0]);
    }, itens);
    await p.waitForFunction(() => document.querySelectorAll('#conversa .conversa-turno').length === 3);
    await p.evaluate(doisQuadros);
    const estado = () => p.evaluate(() => {
      const c = document.getElementById('conversa');
      return {
        noFim: c.scrollHeight - c.scrollTop - c.clientHeight < 60,
        topo: Math.round(c.scrollTop),
        seguindo: globalThis.__uvoTeste.seguir.seguimento.seguindo,
        botao: !document.querySelector('.ir-ao-fim').hidden,
        preso: [...document.querySelectorAll('.pedido-eco')].map((e) => e.classList.contains('preso')),
      };
    });
    const e0 = await estado();
    assert.deepEqual([e0.noFim, e0.seguindo, e0.botao], [true, true, false]);
    assert.deepEqual(e0.preso, [false, false, true], 'no fim, lendo a última vez: o eco dela está preso');

    // A roda para cima deixa de acompanhar; no meio da primeira vez, o eco dela aparece.
    const caixa = await p.locator('#conversa').boundingBox();
    await p.mouse.move(caixa.x + caixa.width / 2, caixa.y + caixa.height / 2);
    await p.evaluate(() => { globalThis.__agora = Date.now(); globalThis.__uvoTeste.configurar_ambiente({ agora: () => Date.now() }); });
    await p.mouse.wheel(0, -100000);
    await p.waitForFunction(() => !globalThis.__uvoTeste.seguir.seguimento.seguindo);
    // As vezes longas entram em pedaços, montados quando chegam perto: o primeiro salto monta os
    // do começo, e o segundo cai no meio da primeira vez já com as alturas de verdade.
    for (let i = 0; i < 2; i++) {
      await p.evaluate(() => {
        const c = document.getElementById('conversa');
        const t = document.querySelectorAll('.conversa-turno')[0];
        c.scrollTop = t.offsetTop + 300;
      });
      await p.evaluate(doisQuadros);
      await p.evaluate(doisQuadros);
    }
    const e1 = await estado();
    assert.deepEqual([e1.seguindo, e1.botao, e1.preso], [false, true, [true, false, false]]);
    await p.evaluate(doisQuadros);
    await p.screenshot({ path: join(SAIDA, 'tela-conversa-eco.png') });
    // Clicar no eco leva o pedido ao topo.
    await p.click('.pedido-eco.preso .pedido-eco-botao');
    const topoDoPedido = await p.evaluate(() => Math.round(document.querySelector('.msg-pedido').getBoundingClientRect().top
      - document.getElementById('conversa').getBoundingClientRect().top));
    assert.ok(Math.abs(topoDoPedido) <= 1, `o pedido foi ao topo (${topoDoPedido})`);
    const guardado = (await estado()).topo;

    // Outra sessão e de volta: a posição volta; a outra segue o fim.
    await p.evaluate(() => globalThis.__uvoTeste.abertura.mostrar_sessao(globalThis.__uvoTeste.tela.sessoes[1]));
    await p.evaluate(doisQuadros);
    assert.equal((await estado()).seguindo, true);
    await p.evaluate(() => globalThis.__uvoTeste.abertura.mostrar_sessao(globalThis.__uvoTeste.tela.sessoes[0]));
    await p.evaluate(doisQuadros);
    const e2 = await estado();
    assert.deepEqual([e2.topo, e2.seguindo, e2.botao], [guardado, false, true]);
    await p.click('.ir-ao-fim-botao');
    await p.evaluate(doisQuadros);
    const e3 = await estado();
    assert.deepEqual([e3.noFim, e3.seguindo, e3.botao], [true, true, false]);
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });

  test('uma área por sessão: a que sai fica fora da vista e do Tab, guarda o lugar (o mesmo item no alto, noutra largura), e a da sessão que sai da lista deixa a página', async () => {
    const p = await pagina();
    await p.evaluate(preparar_leituras);
    await p.evaluate(() => {
      const H = (s) => new Date(Date.parse('2025-03-01T11:00:00.000Z') + s * 1000).toISOString();
      // Parágrafos que quebram em mais linhas quando a janela estreita.
      const corrido = ' um trecho de texto corrido que quebra em linhas conforme a largura,'.repeat(6);
      const itens = (nome, n) => [
        { tipo: 'pedido', texto: `pedido de ${nome}`, uuid: `u-${nome}`, hora: H(0) },
        ...Array.from({ length: n }, (_, k) => ({ tipo: 'texto', texto: `${nome} ${k}:${corrido} veja \`src/${nome}_${k}.ts\``, hora: H(k + 1) })),
      ];
      globalThis.__respostas = (a) => (a.desde === null
        ? { itens: itens(a.transcript.includes('/um/') ? 'um' : 'dois', 60), fim: 10, mais: false }
        : { itens: [], fim: 10, mais: false });
      const { abertura } = globalThis.__uvoTeste;
      const um = globalThis.__criar(21, 'um');
      const dois = globalThis.__criar(22, 'dois');
      abertura.mostrar_sessao(um);
      globalThis.__um = um;
      globalThis.__dois = dois;
    });
    await p.waitForFunction(() => document.getElementById('conversa')?.textContent.includes('um 59'));
    // A pessoa rola até o item 45 da conversa "um", 5 px dele acima da borda, e vai à "dois".
    await p.evaluate(() => {
      const c = document.getElementById('conversa');
      globalThis.__lugar = () => {
        const item = [...document.querySelectorAll('#conversa .msg-texto p')].find((e) => e.textContent.startsWith('um 45:'));
        return item.getBoundingClientRect().top - document.getElementById('conversa').getBoundingClientRect().top;
      };
      globalThis.__uvoTeste.seguir.seguir_o_fim(false);
      c.scrollTop += globalThis.__lugar() + 5;
    });
    // Os pedaços a uma tela da parte vista são montados no lugar das alturas estimadas: a rolagem é
    // medida com o que vem antes do item 45 já nas alturas de verdade.
    await p.waitForFunction(() => {
      const r = document.getElementById('conversa').getBoundingClientRect();
      return [...document.querySelectorAll('#conversa .turno-vazio')].every((v) => {
        const b = v.getBoundingClientRect();
        return b.bottom < r.top - r.height || b.top > r.bottom + r.height;
      });
    });
    await p.evaluate(() => {
      globalThis.__rolagem = [document.getElementById('conversa').scrollTop];
      globalThis.__uvoTeste.abertura.mostrar_sessao(globalThis.__dois);
    });
    await p.waitForFunction(() => document.getElementById('conversa')?.textContent.includes('dois 59'));
    await p.evaluate(doisQuadros);
    const vista = await p.evaluate(() => {
      const pilha = document.getElementById('conversas').getBoundingClientRect();
      const areas = [...document.querySelectorAll('#conversas > .conversa')].filter((a) => a.textContent.includes('pedido de'));
      return {
        mostrada: document.getElementById('conversa').textContent.includes('um 0'),
        areas: areas.map((a) => [a.id, a.getAttribute('aria-hidden'), a.getBoundingClientRect().right <= pilha.left]),
      };
    });
    assert.deepEqual(vista, { mostrada: false, areas: [['', 'true', true], ['conversa', null, false]] });

    // A janela estreita com a "dois" à vista; a "um" volta na largura nova.
    const largura = await p.evaluate(() => document.getElementById('conversas').getBoundingClientRect().width);
    const tamanho = p.viewportSize();
    await p.setViewportSize({ width: tamanho.width - 200, height: tamanho.height });
    await p.waitForFunction((antes) => document.getElementById('conversas').getBoundingClientRect().width < antes, largura);
    // De volta à "um": o item 45 está no mesmo ponto, com o que vem antes dele mais alto na largura
    // nova (os mesmos pixels de rolagem cairiam noutro item); a "dois", que vem depois na página,
    // fica fora do Shift+Tab que sai do campo de mensagem (o botão de ir ao fim, e então a "um").
    await p.evaluate(() => globalThis.__uvoTeste.abertura.mostrar_sessao(globalThis.__um));
    await p.evaluate(doisQuadros);
    assert.deepEqual(await p.evaluate(() => [document.getElementById('conversa').getBoundingClientRect().width,
      document.getElementById('conversas').getBoundingClientRect().width]).then(([a, b]) => a === b), true);
    const volta = await p.evaluate(() => {
      const c = document.getElementById('conversa');
      const [rolagem] = globalThis.__rolagem;
      return { lugar: Math.abs(globalThis.__lugar() + 5) <= 1 || globalThis.__lugar(), antes_mais_alto: c.scrollTop > rolagem || [c.scrollTop, rolagem] };
    });
    assert.deepEqual(volta, { lugar: true, antes_mais_alto: true });
    await p.click('#capa-campo');
    const focos = [];
    for (let i = 0; i < 3; i++) {
      await p.keyboard.press('Shift+Tab');
      focos.push(await p.evaluate(() => {
        const a = document.activeElement;
        if (a.closest('.conversa.guardada')) return 'guardada';
        return a.closest('.ir-ao-fim') ? 'ir ao fim' : a.closest('#conversa') ? a.textContent : a.id || a.tagName;
      }));
    }
    assert.deepEqual(focos, ['ir ao fim', 'src/um_59.ts', 'src/um_58.ts']);

    // De volta ao fim: o texto ao vivo, que passou pelas duas áreas nas trocas, ainda leva ao fim
    // quando cresce sozinho (uma imagem que termina de carregar). O foco andando pelos links do fim
    // pode já ter levado a conversa ao fim (a tecla conta como gesto, se a rolagem do foco chega
    // depois dela): a conversa volta ao alto antes, sem acompanhar, e o botão aparece.
    await p.evaluate(() => new Promise((ok) => {
      globalThis.__uvoTeste.seguir.seguir_o_fim(false);
      const c = document.getElementById('conversa');
      c.addEventListener('scroll', ok, { once: true });
      c.scrollTop = 0;
    }));
    // O texto cresce logo depois do clique, antes de chegar a rolagem que o botão pediu, e as teclas
    // de há pouco ainda contam como gesto: essa rolagem, que desce, não é a pessoa saindo do fim.
    await p.evaluate(() => {
      document.addEventListener('click', () => {
        const vivo = document.querySelector('#conversa .conversa-ao-vivo');
        vivo.hidden = false;
        const alto = document.createElement('div');
        alto.style.height = '900px';
        vivo.appendChild(alto);
      }, { once: true });
    });
    await p.click('.ir-ao-fim-botao');
    await p.waitForFunction(() => {
      const c = document.getElementById('conversa');
      return c.scrollHeight - c.scrollTop - c.clientHeight < 60;
    });

    // A sessão sai da lista: a área dela sai da página.
    await p.evaluate(() => globalThis.__uvoTeste.abertura.remover_da_lista(globalThis.__dois));
    await p.evaluate(doisQuadros);
    assert.equal(await p.evaluate(() => [...document.querySelectorAll('#conversas > .conversa')].filter((a) => a.textContent.includes('dois 0')).length), 0);
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });

  test('troca pela lateral: a conversa que acompanhava volta no fim, mude ou não algo nela enquanto está fora; o rascunho volta na sua altura', async () => {
    const p = await pagina();
    await p.evaluate(preparar_leituras);
    await p.evaluate(() => {
      const H = (s) => new Date(Date.parse('2025-03-01T11:00:00.000Z') + s * 1000).toISOString();
      const itens = (nome, n) => [
        { tipo: 'pedido', texto: `pedido de ${nome}`, uuid: `u-${nome}`, hora: H(0) },
        ...Array.from({ length: n }, (_, k) => ({ tipo: 'texto', texto: `${nome} ${k}: um parágrafo com texto que ocupa a linha`, hora: H(k + 1) })),
      ];
      globalThis.__respostas = (a) => (a.desde === null
        ? { itens: a.transcript.includes('/longa/') ? itens('longa', 80) : itens('curta', 3), fim: 10, mais: false }
        : { itens: [], fim: 10, mais: false });
      const longa = globalThis.__criar(41, 'longa');
      globalThis.__criar(42, 'curta');
      globalThis.__uvoTeste.abertura.mostrar_sessao(longa);
      globalThis.__longa = longa;
    });
    await p.waitForFunction(() => document.getElementById('conversa')?.textContent.includes('longa 79'));
    const ir_a = async (nome) => {
      await p.locator('#sessoes .sessao', { hasText: nome }).click();
      await p.waitForFunction((n) => document.getElementById('conversa')?.textContent.includes(`pedido de ${n}`), nome);
      await p.evaluate(doisQuadros);
    };
    const na_longa = () => p.evaluate(() => {
      const c = document.getElementById('conversa');
      return { fimExato: c.scrollHeight - c.scrollTop - c.clientHeight < 1, seguindo: globalThis.__uvoTeste.seguir.seguimento.seguindo };
    });
    const guardada_longa = 'document.querySelector(".conversa.guardada .conversa-lista")';
    // O que acontece com a "longa" enquanto a "curta" está à vista.
    const casos = [
      ['nada', async () => {}],
      ['a lista cresce (uma imagem que termina de carregar)', () => p.evaluate((q) => {
        const alto = document.createElement('div');
        alto.style.height = '700px';
        (0, eval)(q).appendChild(alto);
      }, guardada_longa)],
      ['a janela fica mais baixa', async () => {
        const t = p.viewportSize();
        await p.setViewportSize({ width: t.width, height: t.height - 150 });
        await p.waitForFunction((h) => innerHeight === h, t.height - 150);
      }],
      ['a longa passa a trabalhar', () => p.evaluate(() => globalThis.__uvoTeste.sessoes.mudar_estado(globalThis.__longa, 'trabalhando'))],
    ];
    assert.deepEqual(await na_longa(), { fimExato: true, seguindo: true });
    for (const [caso, fora] of casos) {
      await ir_a('curta');
      await fora();
      await p.evaluate(doisQuadros);
      await ir_a('longa');
      assert.deepEqual(await na_longa(), { fimExato: true, seguindo: true }, caso);
    }

    // O rascunho: o campo vazio tem a sua altura; o de várias linhas, a dele, na ida e na volta; e
    // a janela mais estreita refaz as quebras do rascunho e a altura acompanha.
    const altura = () => p.evaluate(() => document.getElementById('capa-campo').getBoundingClientRect().height);
    const antes = await altura();
    await p.click('#capa-campo');
    const linha = 'um rascunho que a pessoa escreve em várias linhas, longo o bastante para quebrar ';
    await p.keyboard.type(linha.repeat(4));
    await p.keyboard.press('Shift+Enter');
    await p.keyboard.type('fim');
    const cheio = await altura();
    assert.ok(cheio > antes + 20, `o rascunho aumenta o campo (${antes} → ${cheio})`);
    await ir_a('curta');
    const vazio = await altura();
    assert.deepEqual([await p.inputValue('#capa-campo'), Math.abs(vazio - antes) <= 2], ['', true]);
    await ir_a('longa');
    assert.deepEqual([await p.inputValue('#capa-campo'), await altura()], [`${linha.repeat(4)}\nfim`, cheio]);
    const t = p.viewportSize();
    await p.setViewportSize({ width: t.width - 500, height: t.height });
    await p.waitForFunction((h) => document.getElementById('capa-campo').getBoundingClientRect().height > h, cheio);
    await ir_a('curta');
    assert.equal(await altura(), vazio);
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });

  test('caixa de decisão: fila, perguntas, dígitos, plano com comentários, MCP e recusa', async () => {
    const p = await pagina();
    await p.evaluate(preparar_leituras);
    await p.evaluate(() => {
      const { abertura, decisoes } = globalThis.__uvoTeste;
      const s = globalThis.__criar(11, 'decide');
      s.estado = 'trabalhando';
      s.canal.ocupado = true;
      s.modoAntesDoPlano = 'acceptEdits';
      abertura.mostrar_sessao(s);
      const d = (pedido, ferramenta, entrada, extra = {}) => decisoes.adicionar_decisao(s, { pedido, agente: '', ferramenta, entrada,
        sugestoes: [], chegou: globalThis.__agora, chamada: '', ...extra });
      d('q1', 'AskUserQuestion', { questions: [{ question: 'Qual banco usar?', header: 'Banco', multiSelect: false,
        options: [{ label: 'Postgres', description: 'o de produção' }, { label: 'SQLite', description: 'arquivo local' }] }] });
      d('q2', 'AskUserQuestion', { questions: [
        { question: 'O que testar?', header: 'Testes', multiSelect: true, options: [{ label: 'API' }, { label: 'UI' }, { label: 'CLI' }] },
        { question: 'Quando?', header: 'Prazo', options: [{ label: 'Hoje' }, { label: 'Amanhã' }] },
      ] });
      d('p1', 'ExitPlanMode', { plan: '# Plano\n\n1. Criar a tabela `pedidos`\n2. Migrar os dados\n3. Apagar a tabela velha' });
      d('m1', 'mcp__vastel__artifact_publish', { slug: 'plano-q3', titulo: 'Plano' });
    });
    await p.waitForSelector('#decisao:not([hidden]) .pergunta');
    const agora = (ms) => p.evaluate((ms) => { globalThis.__agora += ms; }, ms);
    const respostas = () => p.evaluate(() => globalThis.__uvoPonteTeste.chamadasDe('escrever').map((c) => JSON.parse(c.args.dados))
      .filter((m) => m.type === 'control_response').map((m) => [m.response.request_id, m.response.response]));
    const ver = () => p.evaluate(() => {
      const d = document.getElementById('decisao');
      return {
        titulo: d.querySelector('.decisao-titulo')?.textContent,
        pe: d.querySelector('.decisao-pe')?.textContent,
        dicas: [...d.querySelectorAll('.pergunta-dica')].map((e) => e.textContent),
        opcoes: [...d.querySelectorAll('.opcao')].map((o) => `${o.getAttribute('role')}:${o.querySelector('.opcao-rotulo').textContent}`
          + `:${o.getAttribute('aria-checked')}`),
        botoes: [...d.querySelectorAll('.decisao-acoes .botao')].map((b) => b.querySelector('.decisao-rotulo').textContent
          + (b.disabled ? ' (desligado)' : '')),
        foco: document.activeElement?.querySelector?.('.opcao-rotulo, .decisao-rotulo')?.textContent ?? document.activeElement?.tagName,
      };
    });
    const v1 = await ver();
    assert.deepEqual(v1, { titulo: 'O Claude tem uma pergunta', pe: 'mais 3 na fila', dicas: ['Clique numa opção para responder.'],
      opcoes: ['radio:Postgres:false', 'radio:SQLite:false'], botoes: ['Enviar respostas (desligado)', 'Pular'], foco: 'Postgres' });
    await p.evaluate(doisQuadros);
    await p.screenshot({ path: join(SAIDA, 'tela-decisao-pergunta.png') });

    // O dígito 2 nos primeiros 500 ms não vale; depois escolhe a segunda opção, que responde na hora.
    await p.keyboard.press('2');
    assert.deepEqual(await respostas(), []);
    await agora(600);
    await p.keyboard.press('2');
    await p.waitForFunction(() => document.querySelector('#decisao .decisao-titulo')?.textContent === 'O Claude tem 2 perguntas');
    const q = { questions: [{ question: 'Qual banco usar?', header: 'Banco', multiSelect: false,
      options: [{ label: 'Postgres', description: 'o de produção' }, { label: 'SQLite', description: 'arquivo local' }] }] };
    assert.deepEqual(await respostas(), [['q1', { behavior: 'allow', updatedInput: { ...q, answers: { 'Qual banco usar?': 'SQLite' } } }]]);

    // Duas perguntas: marcar várias, a outra resposta soma; Enviar só com as duas respondidas.
    const v2 = await ver();
    assert.deepEqual([v2.pe, v2.dicas, v2.botoes], ['mais 2 na fila', ['Marque quantas quiser e envie.', 'Escolha uma.'],
      ['Enviar respostas (desligado)', 'Pular']]);
    await agora(600);
    await p.keyboard.press('3'); // CLI, na primeira pergunta (o foco está nela)
    await p.keyboard.press('1'); // API
    await p.locator('#decisao .pergunta').nth(0).locator('.decisao-campo').fill(' e a fila ');
    let v3 = await ver();
    assert.deepEqual(v3.opcoes, ['checkbox:API:true', 'checkbox:UI:false', 'checkbox:CLI:true', 'radio:Hoje:false', 'radio:Amanhã:false']);
    assert.equal(v3.botoes[0], 'Enviar respostas (desligado)');
    await p.locator('#decisao .pergunta').nth(1).locator('.opcao').nth(1).click();
    await p.locator('#decisao .pergunta').nth(1).locator('.decisao-campo').fill('sexta');
    v3 = await ver();
    assert.deepEqual(v3.opcoes.slice(3), ['radio:Hoje:false', 'radio:Amanhã:false'], 'outra resposta tira a escolha única');
    await p.locator('#decisao .pergunta').nth(1).locator('.decisao-campo').focus();
    await p.keyboard.press('Enter');
    await p.waitForFunction(() => document.querySelector('#decisao .decisao-titulo')?.textContent === 'Plano pronto para revisar');
    const [, segunda] = await respostas();
    assert.deepEqual(segunda[1].updatedInput.answers, { 'O que testar?': 'CLI, API, e a fila', 'Quando?': 'sexta' });

    // Plano entrado do modo acceptEdits: "Aprovar e voltar ao Aceitar edições", sem "Aprovar e aceitar edições".
    const v4 = await ver();
    assert.deepEqual(v4.botoes, ['Aprovar e voltar ao Aceitar edições', 'Continuar planejando']);
    await agora(600);
    // Comentar um trecho: seleciona, "Comentar o trecho", escreve; o terceiro botão vira "Mandar comentários".
    await p.evaluate(() => {
      const li = document.querySelector('#decisao .decisao-plano-texto li:nth-child(2)');
      const r = document.createRange();
      r.selectNodeContents(li);
      getSelection().removeAllRanges();
      getSelection().addRange(r);
      li.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    });
    await p.click('#decisao .decisao-comentar');
    assert.equal(await p.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Comentário sobre o trecho');
    await p.keyboard.type('faça em lotes de mil');
    assert.equal((await ver()).botoes[1], 'Mandar comentários');
    await p.fill('#decisao .decisao-geral', 'e me avise antes de apagar');
    await p.click('#decisao .decisao-acoes .botao:nth-child(2)');
    await p.waitForFunction(() => document.querySelector('#decisao .decisao-titulo')?.textContent === 'Permitir vastel · artifact_publish?');
    const [, , plano] = await respostas();
    assert.deepEqual(plano, ['p1', { behavior: 'deny', message: 'Comentários sobre o plano (refaça-o levando em conta cada um):\n\n'
      + '> Migrar os dados\n\nfaça em lotes de mil\n\ne me avise antes de apagar' }]);

    // MCP: detalhes em JSON; recusar sem texto interrompe e a sessão fica pronta.
    const v5 = await ver();
    assert.deepEqual([v5.pe, v5.botoes], ['', ['Permitir', 'Recusar']]);
    assert.equal(await p.evaluate(() => document.querySelector('#decisao .decisao-codigo').textContent),
      '{\n  "slug": "plano-q3",\n  "titulo": "Plano"\n}');
    await agora(600);
    await p.click('#decisao .botao.perigo');
    await p.waitForFunction(() => document.getElementById('decisao').hidden);
    const [, , , mcp] = await respostas();
    assert.deepEqual(mcp, ['m1', { behavior: 'deny', message: 'A pessoa recusou.', interrupt: true }]);
    assert.equal(await p.evaluate(() => globalThis.__uvoTeste.tela.sessoes[0].estado), 'pronta');
    assert.equal(await p.evaluate(() => document.activeElement.id), 'capa-campo', 'sem decisões, o foco volta ao campo');
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });

  test('caixa de decisão: edição com diff de dois lados; recusar com texto segue trabalhando; outra sessão guarda o que foi digitado', async () => {
    const p = await pagina();
    await p.evaluate(preparar_leituras);
    await p.evaluate(() => {
      const { abertura, decisoes } = globalThis.__uvoTeste;
      const a = globalThis.__criar(12, 'um');
      const b = globalThis.__criar(13, 'dois');
      abertura.mostrar_sessao(a);
      decisoes.adicionar_decisao(a, { pedido: 'e1', agente: '', ferramenta: 'Edit', sugestoes: [], chegou: globalThis.__agora,
        chamada: '', entrada: { file_path: '/p/src/app.ts', old_string: 'const a = 1;\nconst b = 2;', new_string: 'const a = 1;\nconst b = 3;' } });
      decisoes.adicionar_decisao(b, { pedido: 'w1', agente: '', ferramenta: 'Write', sugestoes: [], chegou: globalThis.__agora,
        chamada: '', entrada: { file_path: '/p/novo.txt', content: Array.from({ length: 45 }, (_, i) => `linha ${i + 1}`).join('\n') } });
    });
    await p.waitForSelector('#decisao:not([hidden]) .decisao-diff');
    const edit = await p.evaluate(() => ({
      titulo: document.querySelector('#decisao .decisao-titulo').textContent,
      detalhes: [...document.querySelectorAll('#decisao .decisao-detalhes > *')].map((e) => e.className),
      diff: [...document.querySelectorAll('#decisao .decisao-diff > div')].map((e) => `${e.className}|${e.textContent}`),
    }));
    assert.deepEqual(edit, { titulo: 'Permitir Edit?', detalhes: ['decisao-texto', 'decisao-codigo decisao-diff'],
      diff: ['sai|- const a = 1;', 'sai|- const b = 2;', 'entra|+ const a = 1;', 'entra|+ const b = 3;'] });
    await p.fill('#decisao .decisao-campo', 'use let');
    // Outra sessão e de volta: o que foi digitado continua lá.
    await p.evaluate(() => globalThis.__uvoTeste.abertura.mostrar_sessao(globalThis.__uvoTeste.tela.sessoes[1]));
    await p.waitForFunction(() => document.querySelector('#decisao .decisao-titulo')?.textContent === 'Permitir Write?');
    const write = await p.evaluate(() => document.querySelector('#decisao .decisao-codigo').textContent.split('\n'));
    assert.equal(write.length, 41);
    assert.equal(write.at(-1), '… mais 5 linhas');
    await p.evaluate(() => globalThis.__uvoTeste.abertura.mostrar_sessao(globalThis.__uvoTeste.tela.sessoes[0]));
    await p.waitForFunction(() => document.querySelector('#decisao .decisao-titulo')?.textContent === 'Permitir Edit?');
    assert.equal(await p.inputValue('#decisao .decisao-campo'), 'use let');
    await p.evaluate(() => { globalThis.__agora += 600; });
    await p.focus('#decisao .decisao-campo');
    await p.keyboard.press('Enter');
    await p.waitForFunction(() => globalThis.__uvoPonteTeste.chamadasDe('escrever').length === 1);
    const r = await p.evaluate(() => ({
      linha: globalThis.__uvoPonteTeste.chamadasDe('escrever')[0].args,
      estado: globalThis.__uvoTeste.tela.sessoes[0].estado,
    }));
    assert.deepEqual(r, { linha: { id: 12, dados: '{"type":"control_response","response":{"subtype":"success","request_id":"e1",'
      + '"response":{"behavior":"deny","message":"use let"}}}\n' }, estado: 'trabalhando' });
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });
});
