// A conversa na página de verdade (chromium sem cabeça, ponte falsa fazendo o papel do claude e
// do transcript): a pessoa escreve, a mensagem sai como a linha exata do stream-json, a resposta
// chega ao vivo e depois pelo transcript em Markdown desenhado, e um can_use_tool abre a caixa de
// decisão, cujo "Permitir" escreve a resposta de controle exata.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { abrir_chromium, abrir_pagina, construir, servir, RAIZ_UI } from './apoio/navegador.js';

const doisQuadros = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
const SAIDA = join(RAIZ_UI, 'test', 'saida');
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const TRANSCRIPT = '/home/ana/.claude/projects/-home-ana-loja/sess-7.jsonl';

const ROTEIRO = {
  config: { contas: ['principal'], claude: '/usr/bin/claude', cwdPadrao: '/home/ana', webgl: false, buildWindows: 0,
    semSessaoInicial: false, abrir: [], estresse: 0, diagnostico: false },
  sessoes_para_retomar: [],
  perfis_de_terminal: [],
  escrever: true,
  processado: true,
  registrar: true,
  redimensionar: true,
  fechar: true,
  guardar_sessoes: true,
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

describe('conversa na página', { timeout: 180000 }, () => {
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

  async function pagina(roteiro = ROTEIRO) {
    const p = await abrir_pagina(navegador.contexto, base, { roteiro });
    await p.waitForFunction(() => globalThis.__uvoPonteTeste.chamadasDe('config').length === 1);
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
});
