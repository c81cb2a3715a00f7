// Uma sessão de stream-json conduzida na página de verdade (chromium sem cabeça), com a ponte
// falsa fazendo o papel do claude: abrindo → pronta → trabalhando → esperando a decisão → pronta.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { abrir_chromium, abrir_pagina, construir, servir, RAIZ_UI } from './apoio/navegador.js';

const doisQuadros = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));

// Instala na página um claude de mentira que responde pelo canal de saída ao que a página escreve.
function instalar_claude_falso() {
  const P = globalThis.__uvoPonteTeste;
  const recebidas = (globalThis.__recebidas = []);
  const mandar = (id, ...msgs) => setTimeout(() => {
    P.empurrarSaida([{ id, dados: msgs.map((m) => JSON.stringify(m) + '\n').join('') }]);
  }, 20);
  P.responder('escrever', ({ id, dados }) => {
    for (const l of dados.split('\n').filter(Boolean)) {
      const m = JSON.parse(l);
      recebidas.push(m);
      if (m.type === 'control_request' && m.request.subtype === 'initialize') {
        mandar(id, { type: 'control_response', response: { subtype: 'success', request_id: m.request_id, response: {
          models: [{ value: 'default', resolvedModel: 'claude-sonnet-5-5', displayName: 'Padrão' }],
          commands: [{ name: 'compact' }, { name: 'model' }],
          claude_code_version: '3.1.4',
          current_permission_mode: 'default',
        } } });
      } else if (m.type === 'control_request' && m.request.subtype === 'get_usage') {
        mandar(id, { type: 'control_response', response: { subtype: 'success', request_id: m.request_id, response: {
          rate_limits: { five_hour: { utilization: 12, resets_at: 1900000000 }, seven_day: { utilization: 55 } },
        } } });
      } else if (m.type === 'user') {
        mandar(id,
          { type: 'system', subtype: 'status', status: 'requesting' },
          { type: 'stream_event', event: { type: 'message_start', message: {} } },
          { type: 'stream_event', event: { type: 'content_block_delta', delta: { type: 'text_delta', text: 'Vou rodar os testes.' } } });
        // O pedido de permissão sai quando o teste já viu a sessão trabalhando: com um relógio, uma
        // página ocupada pulava direto para a espera.
        globalThis.__pedirPermissao = () => mandar(id, { type: 'control_request', request_id: 'perm-1', request: {
          subtype: 'can_use_tool', tool_name: 'Bash', input: { command: 'npm test' }, tool_use_id: 'toolu_1',
        } });
      } else if (m.type === 'control_response' && m.response.request_id === 'perm-1') {
        mandar(id,
          { type: 'assistant', message: { model: 'claude-sonnet-5-5', content: [], usage: { input_tokens: 30000, cache_read_input_tokens: 10000, cache_creation_input_tokens: 0 } } },
          { type: 'result', subtype: 'success', is_error: false, num_turns: 2, total_cost_usd: 0.0421,
            modelUsage: { 'claude-sonnet-5-5': { inputTokens: 30000, outputTokens: 500, contextWindow: 200000 } } });
      }
    }
    return true;
  });
}

// O que o cabeçalho e a lateral mostram da sessão.
function ler_tela() {
  const linha = document.querySelector('#sessoes .sessao');
  const grupo = linha ? linha.closest('section').dataset.grupo : null;
  return {
    estado: document.getElementById('cab-estado').textContent,
    motivo: document.getElementById('cab-motivo').textContent,
    meta: document.getElementById('cab-meta').textContent,
    grupo,
    nome: linha?.querySelector('.sessao-nome')?.textContent ?? null,
    linha2: linha?.querySelector('.sessao-linha2')?.textContent ?? null,
    resumo: document.getElementById('resumo').textContent,
  };
}

describe('sessão de stream-json na página', { timeout: 600000 }, () => {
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

  test('abrindo → pronta → trabalhando → esperando a decisão → pronta, com os textos no cabeçalho e na lateral', async () => {
    const p = await abrir_pagina(navegador.contexto, base, { roteiro: { config: { contas: ['principal'] } } });
    const espera = (fn, arg) => p.waitForFunction(fn, arg, { timeout: 10000 });

    await espera(() => globalThis.__uvoPonteTeste.chamadasDe('ligar_saida').length === 1);
    const ligar = await p.evaluate(() => globalThis.__uvoPonteTeste.chamadasDe('ligar_saida')[0].args);
    assert.deepEqual(ligar, { saida: 'canal-falso' });
    await p.evaluate(instalar_claude_falso);

    // A sessão aparece antes de a aba existir (como na abertura, com o pedaço da conversa já na
    // página); a aba fala antes de `abrir` responder.
    await p.evaluate(async () => {
      const { tela, sessoes, abertura, canal_fluxo, configurar_ambiente, renderizar, sob_demanda } = globalThis.__uvoTeste;
      await sob_demanda.carregar_painel('conversa');
      configurar_ambiente({ temFoco: () => true });
      const s = sessoes.nova_sessao({ tipo: 'claude', conta: 'principal', cwd: '/home/ana/projetos/loja', canal: canal_fluxo.novo_canal() });
      tela.sessoes.push(s);
      abertura.mostrar_sessao(s);
      renderizar();
      const P = globalThis.__uvoPonteTeste;
      P.empurrarSaida([{ id: 7, dados: '{"type":"system","subtype":"init","session_id":"sess-7","model":"claude-sonnet-5-5"}\n' }]);
      P.emitir('aba-status', { id: 7, corpo: { session_id: 'sess-7b' } });
    });
    await p.evaluate(doisQuadros);
    let tela = await p.evaluate(ler_tela);
    assert.deepEqual([tela.estado, tela.grupo, tela.nome, tela.linha2], ['Abrindo', 'prontas', 'loja', 'sem pedido ainda']);

    await p.evaluate(() => {
      const { tela: t, saida, canal_fluxo } = globalThis.__uvoTeste;
      const s = t.sessoes[0];
      s.id = 7;
      const fim = saida.reclamar(s);
      if (fim) throw new Error('não devia haver fim guardado');
      canal_fluxo.abrir_conversa(s);
    });
    await espera(() => document.getElementById('cab-estado').textContent === 'Pronta');
    tela = await p.evaluate(ler_tela);
    assert.deepEqual([tela.estado, tela.motivo, tela.grupo], ['Pronta', '', 'prontas']);
    const depois = await p.evaluate(() => {
      const s = globalThis.__uvoTeste.tela.sessoes[0];
      return { sessao: s.sessao, modelo: s.modelo, modo: s.modo, pronto: s.canal.pronto };
    });
    assert.deepEqual(depois, { sessao: 'sess-7b', modelo: 'Sonnet 5.5', modo: 'default', pronto: true },
      'a saída guardada e depois o status guardado, nessa ordem');
    assert.equal(await p.evaluate(() => document.getElementById('cab-modelo').options[0].textContent), 'Sonnet 5.5');

    // O pedido: a mensagem vai pelo stream e o gancho UserPromptSubmit chega pelo ponto local.
    await p.evaluate(() => {
      const { tela: t, canal_fluxo } = globalThis.__uvoTeste;
      canal_fluxo.enviar_mensagem(t.sessoes[0], [{ type: 'text', text: 'rode os testes e corrija o que falhar' }]);
      globalThis.__uvoPonteTeste.emitir('aba-hook', { id: 7, corpo: { hook_event_name: 'UserPromptSubmit', prompt: 'rode os testes e corrija o que falhar' } });
    });
    await espera(() => document.getElementById('cab-estado').textContent === 'Trabalhando');
    tela = await p.evaluate(ler_tela);
    assert.deepEqual([tela.grupo, tela.linha2, tela.resumo], ['trabalhando', 'rode os testes e corrija o que falhar', '1 trabalhando']);

    // O pedido de permissão: a sessão espera a pessoa, com a decisão pendente.
    await espera(() => typeof globalThis.__pedirPermissao === 'function');
    await p.evaluate(() => globalThis.__pedirPermissao());
    await espera(() => document.getElementById('cab-estado').textContent === 'Esperando você');
    tela = await p.evaluate(ler_tela);
    assert.deepEqual([tela.motivo, tela.grupo, tela.resumo], ['· permissão · Bash: npm test', 'atencao', '1 precisa de você']);
    assert.ok(tela.linha2.startsWith('permissão · Bash: npm test'));
    const pendente = await p.evaluate(() => {
      const s = globalThis.__uvoTeste.tela.sessoes[0];
      return { decisoes: s.decisoes.map((d) => [d.pedido, d.ferramenta, d.entrada, d.chamada]), f8: !!document.querySelector('[data-grupo="atencao"] kbd') };
    });
    assert.deepEqual(pendente, { decisoes: [['perm-1', 'Bash', { command: 'npm test' }, 'toolu_1']], f8: true });
    const pasta = join(RAIZ_UI, 'test', 'saida');
    mkdirSync(pasta, { recursive: true });
    await p.evaluate(doisQuadros);
    await p.screenshot({ path: join(pasta, 'tela-decisao-pendente.png') });

    // A pessoa permite; o claude termina a vez sem mandar o Stop.
    await p.evaluate(() => {
      const { tela: t, decisoes } = globalThis.__uvoTeste;
      const s = t.sessoes[0];
      decisoes.responder_decisao(s, s.decisoes[0], { behavior: 'allow' });
    });
    await espera(() => document.getElementById('cab-estado').textContent === 'Trabalhando');
    await espera(() => document.getElementById('cab-estado').textContent === 'Pronta');
    tela = await p.evaluate(ler_tela);
    assert.deepEqual([tela.grupo, tela.motivo], ['prontas', '']);
    assert.match(tela.meta, /contexto 20%/);
    assert.match(tela.meta, /US\$\s0,04/);
    const fim = await p.evaluate(() => {
      const P = globalThis.__uvoPonteTeste;
      const s = globalThis.__uvoTeste.tela.sessoes[0];
      return {
        resposta: globalThis.__recebidas.find((m) => m.type === 'control_response'),
        linhas: P.chamadasDe('registrar').map((c) => c.args.linha),
        uso: globalThis.__uvoTeste.tela.uso.get('principal'),
        ocupado: s.canal.ocupado,
      };
    });
    assert.deepEqual(fim.resposta, { type: 'control_response', response: { subtype: 'success', request_id: 'perm-1',
      response: { behavior: 'allow', updatedInput: { command: 'npm test' } } } });
    assert.ok(fim.linhas.includes('aba 7: claude 3.1.4 no stream-json (2 comandos, 1 modelos)'));
    assert.ok(fim.linhas.includes('aba 7: Bash allow pela tela'));
    assert.ok(fim.linhas.includes('aba 7: a vez terminou sem o Stop (success)'));
    assert.equal(fim.ocupado, false);
    await espera(() => globalThis.__uvoTeste.tela.uso.get('principal')?.cincoH?.pct === 12);

    // A aba termina: a sessão fica encerrada, com a conversa na tela (código 0, transcript conhecido).
    await p.evaluate(() => {
      globalThis.__uvoTeste.tela.sessoes[0].transcript = '/home/ana/.claude/projects/loja/sess-7b.jsonl';
      globalThis.__uvoPonteTeste.emitir('aba-fim', { id: 7, codigo: 0, erro: '' });
    });
    await espera(() => document.getElementById('cab-estado').textContent === 'Encerrada');
    tela = await p.evaluate(ler_tela);
    assert.deepEqual([tela.grupo, await p.evaluate(() => document.getElementById('cab-encerrar').textContent)], ['encerradas', 'Fechar']);
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });
});
