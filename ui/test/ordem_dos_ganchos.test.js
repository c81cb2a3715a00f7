// Ganchos de uma mesma chamada (ou da mesma vez) chegam em qualquer ordem: o ponto local serve
// cada um numa linha. Cada ordem acaba no mesmo estado que a ordem em que o claude os mandou.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { aplicar_hook, PARADA_ANTES_DO_PEDIDO_MS } from '../src/sessoes/ganchos.js';
import { aplicar_evento } from '../src/sessoes/saida.js';
import { andar, linha, passar, preparar, sessao_fluxo, sessao_terminal, terminar } from './apoio/fluxo.js';

afterEach(terminar);

const gancho = (hook_event_name, campos = {}) => ['hook', { hook_event_name, ...campos }];
const agente_chamado = (tool_name, tool_input, campos = {}) => ({ tool_name, tool_input, ...campos });

const EXPLORE = agente_chamado('Agent', { subagent_type: 'Explore', description: 'procurar usos' }, { tool_use_id: 'tu1' });
const PLANO = agente_chamado('Agent', { subagent_type: 'Plan', description: 'planejar' }, { tool_use_id: 'tu2' });
// Sem tipo e sem tool_use_id, em segundo plano: casa só pelo que pede.
const FUNDO = agente_chamado('Task', { description: 'rodar a suíte', run_in_background: true });
const NETO = agente_chamado('Task', { subagent_type: 'revisor', description: 'revisar' }, { agent_id: 'pai', tool_use_id: 'tu3' });
const BASH = agente_chamado('Bash', { command: 'npm test' }, { tool_use_id: 'tu8' });

function agente_pai(s) {
  s.agentes.push({ id: 'pai', tipo: 'Plan', descricao: '', pai: '', estado: 'rodando', inicio: 0, fim: 0,
    segundoPlano: false, ultimaFerramenta: '', resumo: '' });
}

// O que a página mostra da sessão depois dos eventos. Irmãos no mapa ficam na ordem em que começaram:
// os agentes vão pelo id.
function retrato(s) {
  return {
    agentes: s.agentes.map((a) => ({ ...a })).sort((a, b) => a.id.localeCompare(b.id)),
    chamadas: s.chamadasAgente.map((c) => ({ ...c })),
    decisoes: s.decisoes.map((d) => [d.pedido, d.agente, d.ferramenta]),
    estado: [s.estado, s.motivo],
    pedido: s.ultimoPedido,
    resposta: s.ultimaResposta,
    ferramenta: s.ultimaFerramenta,
  };
}

// Todas as ordens de uma lista.
function ordens(lista) {
  if (lista.length <= 1) return [lista];
  return lista.flatMap((x, i) => ordens([...lista.slice(0, i), ...lista.slice(i + 1)]).map((r) => [x, ...r]));
}

// [nome, preparo, eventos na ordem em que o claude os manda, eventos depois (a mesma vez), conferência
// do estado final na ordem do claude]
const CASOS = [
  ['subagente em primeiro plano', null,
    [gancho('PreToolUse', EXPLORE), gancho('SubagentStart', { agent_id: 'a1', agent_type: 'Explore' }),
      gancho('SubagentStop', { agent_id: 'a1', last_assistant_message: 'achei três' }), gancho('PostToolUse', EXPLORE)],
    [], (r) => {
      assert.deepEqual(r.agentes.map((a) => [a.id, a.tipo, a.descricao, a.pai, a.estado, a.resumo]),
        [['a1', 'Explore', 'procurar usos', '', 'terminou', 'achei três']]);
      assert.deepEqual(r.chamadas, []);
    }],
  ['subagente em segundo plano, início sem tipo', null,
    [gancho('PreToolUse', FUNDO), gancho('PostToolUse', FUNDO), gancho('SubagentStart', { agent_id: 'a2' }),
      gancho('SubagentStop', { agent_id: 'a2', last_assistant_message: 'suíte verde' })],
    [], (r) => {
      assert.deepEqual(r.agentes.map((a) => [a.tipo, a.descricao, a.segundoPlano, a.estado]),
        [['general-purpose', 'rodar a suíte', true, 'terminou']]);
      assert.deepEqual(r.chamadas, []);
    }],
  ['subagente chamado por outro', agente_pai,
    [gancho('PreToolUse', NETO), gancho('SubagentStart', { agent_id: 'neto', agent_type: 'revisor' }),
      gancho('SubagentStop', { agent_id: 'neto', last_assistant_message: 'ok' }), gancho('PostToolUse', NETO)],
    [], (r) => {
      assert.deepEqual(r.agentes.map((a) => [a.id, a.pai, a.descricao, a.ultimaFerramenta]),
        [['neto', 'pai', 'revisar', ''], ['pai', '', '', 'Task']]);
    }],
  ['duas chamadas de tipos diferentes', null,
    [gancho('PreToolUse', EXPLORE), gancho('PreToolUse', PLANO), gancho('SubagentStart', { agent_id: 'x', agent_type: 'Explore' }),
      gancho('SubagentStart', { agent_id: 'y', agent_type: 'Plan' })],
    [], (r) => {
      const por_id = Object.fromEntries(r.agentes.map((a) => [a.id, a.descricao]));
      assert.deepEqual(por_id, { x: 'procurar usos', y: 'planejar' });
      assert.deepEqual(r.chamadas, []);
    }],
  // A chamada que falha não deixa resto: o próximo agente do mesmo tipo não fica com a descrição dela.
  ['chamada cujo agente não começa', null,
    [gancho('PreToolUse', EXPLORE), gancho('PostToolUseFailure', EXPLORE)],
    [gancho('SubagentStart', { agent_id: 'outro', agent_type: 'Explore' })], (r) => {
      assert.deepEqual(r.chamadas, []);
      assert.deepEqual(r.agentes.map((a) => [a.id, a.descricao]), [['outro', '']]);
    }],
  // A parada pelo mapa volta pelo stream-json, noutro canal que o início do agente.
  ['subagente parado antes de a página ver o início', null,
    [gancho('PreToolUse', EXPLORE), gancho('SubagentStart', { agent_id: 'a5', agent_type: 'Explore' }),
      ['linha', { type: 'system', subtype: 'task_notification', task_id: 'a5', status: 'stopped' }]],
    [], (r) => {
      assert.deepEqual(r.agentes.map((a) => [a.id, a.descricao, a.estado, a.resumo]), [['a5', 'procurar usos', 'parou', '']]);
    }],
  ['pedido de permissão e o fim dele no ponto local', null,
    [gancho('PermissionRequest', { ...BASH, uvo_pedido: 7 }), ['pedido-fim', { pedido: 7 }]],
    [], (r) => {
      assert.deepEqual([r.decisoes, r.estado], [[], ['trabalhando', '']]);
    }],
  ['pedido de permissão e o resultado da ferramenta', null,
    [gancho('PermissionRequest', { ...BASH, uvo_pedido: 8 }), gancho('PostToolUse', BASH)],
    [], (r) => {
      assert.deepEqual([r.decisoes, r.estado, r.ferramenta], [[], ['trabalhando', ''], 'Bash: npm test']);
    }],
  ['pedido da vez e a parada dela', (s) => { s.estado = 'pronta'; },
    [gancho('UserPromptSubmit', { prompt: 'rode os testes' }), gancho('Stop', { last_assistant_message: 'Tudo verde.' })],
    [], (r) => {
      assert.deepEqual([r.estado, r.pedido, r.resposta], [['terminou', ''], 'rode os testes', 'Tudo verde.']);
    }],
  ['pedido da vez e a parada com pergunta', (s) => { s.estado = 'pronta'; s.ultimaFerramenta = 'Read: a.js'; },
    [gancho('UserPromptSubmit', { prompt: 'e agora' }), gancho('Stop', { last_assistant_message: 'Sigo?' })],
    [], (r) => {
      assert.deepEqual([r.estado, r.resposta, r.ferramenta], [['esperando', 'Sigo?'], 'Sigo?', '']);
    }],
  ['pedido da vez e a parada com falha', (s) => { s.estado = 'pronta'; },
    [gancho('UserPromptSubmit', { prompt: 'oi' }), gancho('StopFailure', { error: 'server_error' })],
    [], (r) => {
      assert.deepEqual(r.estado, ['erro', 'server_error']);
    }],
];

test('cada ordem dos ganchos acaba no mesmo estado que a ordem do claude', async () => {
  for (const [nome, preparo, eventos, depois, conferir] of CASOS) {
    let esperado = null;
    let soltosEsperados = null;
    for (const ordem of ordens(eventos.map((e, i) => [i, e]))) {
      const ponte = preparar();
      // Com uma linha do stream-json, a sessão é de stream-json.
      const s = eventos.some(([tipo]) => tipo === 'linha') ? sessao_fluxo() : sessao_terminal();
      s.estado = 'trabalhando';
      if (preparo) preparo(s);
      for (const [, [tipo, corpo]] of [...ordem, ...depois.map((e) => [-1, e])]) {
        if (tipo === 'linha') linha(s, corpo);
        else aplicar_evento(s, tipo, corpo);
      }
      await andar();
      const r = retrato(s);
      // Os pedidos segurados que a página soltou (os que o ponto local ainda segurava).
      const soltos = ponte.chamadasDe('decidir').map((c) => c.args.pedido).filter((p) => p !== 7);
      const rotulo = `${nome}: ordem ${ordem.map(([i]) => i).join('')}`;
      if (esperado === null) {
        conferir(r);
        esperado = r;
        soltosEsperados = soltos;
      } else {
        assert.deepEqual(r, esperado, rotulo);
        assert.deepEqual(soltos, soltosEsperados, `${rotulo}: pedidos soltos`);
      }
    }
  }
});

test('a parada que chega antes do pedido vale só para ele', async () => {
  // [nome, eventos, espera antes do pedido seguinte (ms), estado depois do pedido seguinte]
  const casos = [
    ['parada e pedido trocados', [gancho('Stop', { last_assistant_message: 'feito' }), gancho('UserPromptSubmit', { prompt: 'a' })],
      0, 'trabalhando'],
    // A segunda parada, de um gancho Stop que mandou continuar, não é de uma vez nova.
    ['parada depois de gancho que mandou continuar', [gancho('UserPromptSubmit', { prompt: 'a' }), gancho('Stop', {}),
      gancho('Stop', { stop_hook_active: true, last_assistant_message: 'feito' })], 0, 'trabalhando'],
    // Uma parada sem pedido (uma vez que o claude abriu sozinho) não segura o pedido que vem bem depois.
    ['parada sem pedido, pedido depois do prazo', [gancho('Stop', { last_assistant_message: 'feito' })],
      PARADA_ANTES_DO_PEDIDO_MS + 1, 'trabalhando'],
    ['parada sem pedido, pedido dentro do prazo', [gancho('Stop', { last_assistant_message: 'feito' })],
      10, 'terminou'],
    // O pedido que tomou a parada de uma vez sem pedido: a parada dele fecha a vez e não segura o seguinte.
    ['parada sem pedido, pedido e a parada dele', [gancho('Stop', {}), gancho('UserPromptSubmit', { prompt: 'a' }),
      gancho('Stop', { last_assistant_message: 'feito' })], 10, 'trabalhando'],
  ];
  for (const [nome, eventos, espera, estado] of casos) {
    preparar();
    const s = sessao_terminal();
    s.estado = 'pronta';
    for (const [tipo, corpo] of eventos) aplicar_evento(s, tipo, corpo);
    assert.equal(s.estado, 'terminou', nome);
    await passar(espera);
    aplicar_hook(s, { hook_event_name: 'UserPromptSubmit', prompt: 'seguinte' });
    assert.deepEqual([s.estado, s.ultimoPedido], [estado, 'seguinte'], nome);
  }
});

test('chamadas e agentes sem par não ficam: poucos, e só até o fim da vez', () => {
  preparar();
  const s = sessao_terminal();
  s.estado = 'trabalhando';
  for (let i = 0; i < 20; i++) {
    aplicar_hook(s, { hook_event_name: 'PreToolUse', tool_name: 'Agent', tool_input: { subagent_type: 'Explore', description: `c${i}` } });
  }
  assert.deepEqual(s.chamadasAgente.map((c) => c.descricao), Array.from({ length: 16 }, (_, i) => `c${i + 4}`),
    'as mais velhas saem');
  aplicar_hook(s, { hook_event_name: 'SubagentStart', agent_id: 'cedo', agent_type: 'Plan' });
  assert.equal(s.agentes[0].descricao, 'c4', 'sem chamada do tipo dele, fica por enquanto com a mais antiga');
  aplicar_hook(s, { hook_event_name: 'Stop', last_assistant_message: 'ok' });
  assert.deepEqual(s.chamadasAgente, []);
  // Da vez seguinte: o agente da vez que acabou não toma mais a chamada do tipo dele.
  aplicar_hook(s, { hook_event_name: 'PreToolUse', tool_name: 'Agent', tool_input: { subagent_type: 'Plan', description: 'nova' } });
  assert.deepEqual([s.agentes[0].descricao, s.chamadasAgente.map((c) => c.descricao)], ['c4', ['nova']]);
});
