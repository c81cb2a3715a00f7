// Ganchos e linhas de status: efeito de cada evento, rótulos, pergunta final, tarefas, falhas,
// leituras de números, datas e janelas de uso, e a contagem do cache.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { ESPERA_DO_TERMINAL_MS } from '../src/vistas/caixa_de_decisao.js';
import { contagem_do_cache, explicacao_do_cache } from '../src/nucleo/cache.js';
import { tela } from '../src/nucleo/estado.js';
import {
  aplicar_hook, aplicar_status, causa_da_falha, janela_de_uso, ler_data, ler_numero, motivo_da_falha,
  passo_do_workflow, pergunta_final, rotulo_da_ferramenta, texto_das_tarefas,
} from '../src/sessoes/ganchos.js';
import { agentes_rodando } from '../src/sessoes/textos.js';
import { painel } from '../src/vistas/paineis/painel_lateral.js';
import { carregar_painel } from '../src/vistas/paineis/sob_demanda.js';
import { esquecer_troca } from '../src/vistas/paineis/troca_de_conta.js';
import { esquecer_artefatos, lista } from '../src/vistas/paineis/artefatos.js';
import { barra_falsa } from './apoio/barra_falsa.js';
import {
  INICIO, andar, escritas, passar, preparar, registros, sessao_fluxo, sessao_terminal, terminar,
} from './apoio/fluxo.js';

afterEach(() => {
  esquecer_artefatos();
  terminar();
});

// A lista de artefatos aberta com o registro desta sessão (só assim a releitura acontece); o painel
// vem sob demanda, e só o que chegou relê.
async function lista_aberta_de(s) {
  await carregar_painel('artefatos');
  esquecer_artefatos();
  lista.aberta = true;
  lista.estado = { aba: s, transcript: s.transcript, conversa: [], projeto: null, semProjeto: '', doProjeto: null,
    todos: [], erro: '', arquivos: [] };
}

// Os transcripts cujo título a página pediu ao lado nativo, na ordem.
const titulos_lidos = (ponte) => ponte.chamadasDe('titulo_da_conversa').map((c) => c.args.transcript);

test('rótulo da ferramenta', () => {
  const longo = 'npm run test -- --grep "um nome de teste bem comprido que passa dos oitenta caracteres de largura"';
  // [nome, entrada, rótulo]
  const casos = [
    ['Bash', { command: 'npm test' }, 'Bash: npm test'],
    ['Bash', { command: 'ls\n  -la' }, 'Bash: ls -la'],
    ['Bash', { command: longo }, `Bash: ${longo.slice(0, 79)}…`],
    ['Read', { file_path: 'C:\\Users\\ana\\proj\\src\\main.rs' }, 'Read: main.rs'],
    ['Edit', { file_path: '/home/ana/proj/README.md', command: '' }, 'Edit: README.md'],
    ['Grep', { pattern: 'TODO', path: '/x' }, 'Grep: TODO'],
    ['WebFetch', { url: 'https://exemplo.com' }, 'WebFetch: https://exemplo.com'],
    ['mcp__vastel__artifact_publish', { titulo: 'x' }, 'artifact_publish'],
    ['mcp__teciro__workflow__next', {}, 'workflow__next'],
    ['TodoWrite', { todos: [] }, 'TodoWrite'],
    ['Task', null, 'Task'],
    ['Bash', { command: 42, file_path: '/a/b' }, 'Bash: b'],
  ];
  for (const [nome, entrada, rotulo] of casos) assert.equal(rotulo_da_ferramenta(nome, entrada), rotulo, nome);
});

test('efeito de cada gancho no estado', () => {
  // [nome do caso, estado antes, preparo, gancho, estado depois, motivo depois]
  const casos = [
    ['SessionStart abrindo', 'abrindo', null, { hook_event_name: 'SessionStart', source: 'startup' }, 'pronta', ''],
    ['SessionStart esperando confiança', 'esperando', (s) => { s.motivo = 'confiar na pasta'; },
      { hook_event_name: 'SessionStart' }, 'pronta', ''],
    ['SessionStart esperando pergunta', 'esperando', (s) => { s.motivo = 'pergunta do claude'; },
      { hook_event_name: 'SessionStart' }, 'pronta', ''],
    ['SessionStart esperando permissão', 'esperando', (s) => { s.motivo = 'permissão · Bash'; },
      { hook_event_name: 'SessionStart' }, 'esperando', 'permissão · Bash'],
    ['SessionStart trabalhando', 'trabalhando', null, { hook_event_name: 'SessionStart' }, 'trabalhando', ''],
    ['UserPromptSubmit', 'pronta', null, { hook_event_name: 'UserPromptSubmit', prompt: 'oi' }, 'trabalhando', ''],
    ['UserPromptSubmit com decisão', 'esperando', (s) => { s.motivo = 'pergunta'; s.decisoes.push(dec(1)); },
      { hook_event_name: 'UserPromptSubmit', prompt: 'oi' }, 'esperando', 'pergunta'],
    ['PermissionRequest', 'trabalhando', null,
      { hook_event_name: 'PermissionRequest', tool_name: 'Bash', tool_input: { command: 'npm test' }, uvo_pedido: 9 },
      'esperando', 'permissão · Bash: npm test'],
    ['PermissionRequest sem número', 'trabalhando', null,
      { hook_event_name: 'PermissionRequest', tool_name: 'ExitPlanMode', tool_input: {} }, 'esperando', 'plano para aprovar'],
    ['Notification permissão', 'trabalhando', null,
      { hook_event_name: 'Notification', notification_type: 'permission_prompt', message: 'Claude needs your permission to use Bash' },
      'esperando', 'Claude needs your permission to use Bash'],
    ['Notification permissão sem texto', 'trabalhando', null,
      { hook_event_name: 'Notification', notification_type: 'permission_prompt' }, 'esperando', 'permissão'],
    ['Notification pergunta', 'trabalhando', null,
      { hook_event_name: 'Notification', notification_type: 'elicitation_dialog', message: 'x' }, 'esperando', 'pergunta'],
    ['Notification ociosa', 'trabalhando', null,
      { hook_event_name: 'Notification', notification_type: 'idle_prompt', message: 'x' }, 'trabalhando', ''],
    ['Stop', 'trabalhando', null, { hook_event_name: 'Stop', last_assistant_message: 'Feito.' }, 'terminou', ''],
    ['Stop com pergunta', 'trabalhando', null,
      { hook_event_name: 'Stop', last_assistant_message: 'Mudei o arquivo. Quer que eu rode os testes?' },
      'esperando', 'Quer que eu rode os testes?'],
    ['Stop com tarefas', 'trabalhando', null,
      { hook_event_name: 'Stop', last_assistant_message: 'Rodando.', background_tasks: [{ description: 'npm run dev' }] },
      'aguardando', 'npm run dev'],
    ['Stop com decisão de subagente', 'trabalhando', (s) => s.decisoes.push(dec(3, 'ag1', 'Write', { file_path: '/a/b.txt' })),
      { hook_event_name: 'Stop', last_assistant_message: 'Quer mais?' }, 'esperando', 'permissão · Write: b.txt'],
    ['StopFailure', 'trabalhando', null, { hook_event_name: 'StopFailure', error: 'rate_limit' }, 'erro', 'limite da conta'],
    ['SessionEnd', 'pronta', null, { hook_event_name: 'SessionEnd', reason: 'prompt_input_exit' }, 'encerrada', ''],
    ['SessionEnd clear', 'pronta', null, { hook_event_name: 'SessionEnd', reason: 'clear' }, 'pronta', ''],
    ['SessionEnd resume', 'trabalhando', null, { hook_event_name: 'SessionEnd', reason: 'resume' }, 'trabalhando', ''],
    ['encerrada é final', 'encerrada', null, { hook_event_name: 'SessionStart' }, 'encerrada', ''],
    ['evento desconhecido', 'pronta', null, { hook_event_name: 'Futuro', session_id: 's' }, 'pronta', ''],
  ];
  for (const [nome, antes, preparo, gancho, depois, motivo] of casos) {
    preparar();
    const s = sessao_terminal();
    s.estado = antes;
    if (preparo) preparo(s);
    aplicar_hook(s, gancho);
    assert.deepEqual([s.estado, s.motivo], [depois, motivo], nome);
  }
});

function dec(pedido, agente = '', ferramenta = 'Bash', entrada = { command: 'ls' }, chamada = '') {
  return { pedido, agente, ferramenta, entrada, sugestoes: [], chegou: 0, chamada };
}

test('passos comuns: id da sessão, transcript e modo (não de subagente nem durante troca)', () => {
  preparar();
  const s = sessao_terminal({ modo: 'default' });
  aplicar_hook(s, { hook_event_name: 'Futuro', session_id: 'sess-1', transcript_path: '/t1.jsonl', permission_mode: 'plan' });
  assert.deepEqual([s.sessao, s.transcript, s.modo, s.modoAntesDoPlano], ['sess-1', '/t1.jsonl', 'plan', 'default']);
  aplicar_hook(s, { hook_event_name: 'Futuro', agent_id: 'ag', session_id: 'sess-2', transcript_path: '/sub.jsonl', permission_mode: 'auto' });
  assert.deepEqual([s.sessao, s.transcript, s.modo], ['sess-2', '/t1.jsonl', 'plan'], 'de subagente: só o id');
  s.trocandoModo = true;
  aplicar_hook(s, { hook_event_name: 'Futuro', session_id: '', transcript_path: '', permission_mode: 'auto' });
  assert.deepEqual([s.sessao, s.transcript, s.modo], ['sess-2', '/t1.jsonl', 'plan']);
});

test('transcript novo: título limpo e relido', async () => {
  const ponte = preparar();
  const s = sessao_terminal({ titulo: 'antigo', tituloPedido: 'pedido' });
  aplicar_hook(s, { hook_event_name: 'Futuro', transcript_path: '/a.jsonl' });
  assert.deepEqual([s.transcript, s.titulo, s.tituloPedido], ['/a.jsonl', 'antigo', 'pedido'], 'o primeiro caminho não limpa');
  await passar(0);
  assert.deepEqual(titulos_lidos(ponte), ['/a.jsonl']);
  aplicar_hook(s, { hook_event_name: 'Futuro', transcript_path: '/a.jsonl' });
  await passar(0);
  assert.deepEqual(titulos_lidos(ponte), ['/a.jsonl'], 'mesmo caminho: nada');
  aplicar_hook(s, { hook_event_name: 'Futuro', transcript_path: '/b.jsonl' });
  assert.deepEqual([s.transcript, s.titulo, s.tituloPedido], ['/b.jsonl', 'pedido', 'pedido'],
    'o título pedido que o claude ainda não gravou continua');
  await passar(0);
  assert.deepEqual(titulos_lidos(ponte), ['/a.jsonl', '/b.jsonl']);
  s.tituloPedido = '';
  aplicar_hook(s, { hook_event_name: 'Futuro', transcript_path: '/c.jsonl' });
  assert.deepEqual([s.transcript, s.titulo, s.tituloPedido], ['/c.jsonl', '', ''], 'sem título pedido, o título some');
});

// A bifurcação pede o seu título antes de ter transcript; o claude só copia a conversa de origem
// (com o título dela) no primeiro pedido. O título pedido fica à mostra até o transcript o mostrar
// depois de uma vez acabada, e vai de novo ao claude depois dela.
test('título de uma bifurcação: continua pedido até o transcript o mostrar depois da primeira vez', async () => {
  let noTranscript = 'api · bifurcada';
  const ponte = preparar({ titulo_da_conversa: () => noTranscript, ler_conversa: { itens: [], fim: 0 } });
  const s = sessao_fluxo({ titulo: 'api · bifurcada', tituloPedido: 'api · bifurcada', capa: false });
  s.canal.pronto = true;
  aplicar_hook(s, { hook_event_name: 'SessionStart', transcript_path: '/fork.jsonl' });
  await passar(0);
  assert.deepEqual([s.titulo, s.tituloPedido], ['api · bifurcada', 'api · bifurcada'], 'antes da primeira vez nada confirma');
  noTranscript = 'Título da de origem';
  aplicar_hook(s, { hook_event_name: 'Stop', last_assistant_message: 'ok' });
  await passar(0);
  assert.deepEqual([s.titulo, s.tituloPedido], ['api · bifurcada', 'api · bifurcada'], 'a cópia trouxe o título de origem');
  await passar(800);
  const renomear = escritas(ponte).filter((l) => l.request?.subtype === 'rename_session').map((l) => l.request.title);
  assert.deepEqual(renomear, ['api · bifurcada'], 'o título vai de novo ao claude');
  noTranscript = 'api · bifurcada';
  aplicar_hook(s, { hook_event_name: 'Stop', last_assistant_message: 'ok' });
  await passar(0);
  assert.deepEqual([s.titulo, s.tituloPedido], ['api · bifurcada', ''], 'agora o transcript o tem');
});

test('retomada e bifurcação: a linha mostra o último pedido da conversa que a sessão carrega', async () => {
  const pedido = (texto, uuid) => ({ tipo: 'pedido', texto, uuid });
  const conversas = {
    '/velha.jsonl': { itens: [pedido('primeiro', 'u1'), { tipo: 'texto', texto: 'r' }, pedido('monte o  relatório\n do trimestre', 'u2')], fim: 90 },
    '/origem.jsonl': { itens: [pedido('um', 'a1'), pedido('dois', 'a2'), pedido('três', 'a3')], fim: 50 },
  };
  const ponte = preparar({ ler_conversa: (a) => conversas[a.transcript] ?? { ausente: true, itens: [] } });
  const { ler_ultimo_pedido } = await import('../src/sessoes/titulo.js');
  const retomada = sessao_fluxo({ capa: false });
  aplicar_hook(retomada, { hook_event_name: 'SessionStart', transcript_path: '/velha.jsonl' });
  await andar();
  assert.equal(retomada.ultimoPedido, 'monte o relatório do trimestre');
  assert.deepEqual(ponte.chamadasDe('ler_conversa').at(-1).args, { transcript: '/velha.jsonl', desde: null, janela: 262144 });

  const nova = sessao_fluxo();
  aplicar_hook(nova, { hook_event_name: 'SessionStart', transcript_path: '/velha.jsonl' });
  await andar();
  assert.equal(nova.ultimoPedido, '', 'uma conversa nova não lê nada');

  const bifurcada = sessao_fluxo({ capa: false });
  await ler_ultimo_pedido(bifurcada, '/origem.jsonl', 'a3');
  assert.equal(bifurcada.ultimoPedido, 'dois', 'até antes do pedido de onde ela saiu');

  const comPedido = sessao_fluxo({ capa: false });
  const lendo = ler_ultimo_pedido(comPedido, '/origem.jsonl');
  comPedido.ultimoPedido = 'digitado agora';
  await lendo;
  assert.equal(comPedido.ultimoPedido, 'digitado agora', 'o pedido feito enquanto lia vale mais');
});

test('subagentes: chamada Agent/Task, início que casa pelo tipo ou pega a primeira, fim e decisões', async () => {
  const ponte = preparar();
  const s = sessao_terminal();
  s.estado = 'trabalhando';
  aplicar_hook(s, { hook_event_name: 'PreToolUse', tool_name: 'Agent',
    tool_input: { subagent_type: 'Explore', description: 'procurar usos', run_in_background: true } });
  aplicar_hook(s, { hook_event_name: 'PreToolUse', tool_name: 'Task', tool_input: { subagent_type: '', description: 7 } });
  aplicar_hook(s, { hook_event_name: 'PreToolUse', tool_name: 'Bash', tool_input: { command: 'ls' } });
  assert.deepEqual(s.chamadasAgente, [
    { pai: '', tipo: 'Explore', descricao: 'procurar usos', segundoPlano: true, chamada: '' },
    { pai: '', tipo: 'general-purpose', descricao: '', segundoPlano: false, chamada: '' },
  ]);
  await passar(5);
  aplicar_hook(s, { hook_event_name: 'SubagentStart', agent_id: 'a2', agent_type: 'general-purpose' });
  aplicar_hook(s, { hook_event_name: 'SubagentStart', agent_id: 'a2', agent_type: 'general-purpose' });
  assert.equal(s.agentes.length, 1, 'o mesmo id não entra duas vezes');
  aplicar_hook(s, { hook_event_name: 'PreToolUse', agent_id: 'a2', tool_name: 'Agent', tool_input: { subagent_type: 'Plan', description: 'neto' } });
  aplicar_hook(s, { hook_event_name: 'SubagentStart', agent_id: 'a1', agent_type: 'revisor' });
  aplicar_hook(s, { hook_event_name: 'SubagentStart', agent_id: 'a3' });
  aplicar_hook(s, { hook_event_name: 'SubagentStart', agent_id: 'a4' });
  const campos = (a) => [a.id, a.tipo, a.descricao, a.pai, a.estado, a.segundoPlano, a.inicio];
  assert.deepEqual(s.agentes.map(campos), [
    ['a2', 'general-purpose', '', '', 'rodando', false, INICIO + 5],
    ['a1', 'revisor', 'procurar usos', '', 'rodando', true, INICIO + 5],
    ['a3', 'Plan', 'neto', 'a2', 'rodando', false, INICIO + 5],
    ['a4', 'agente', '', '', 'rodando', false, INICIO + 5],
  ]);
  assert.equal(s.chamadasAgente.length, 0);
  assert.equal(agentes_rodando(s), 4);

  aplicar_hook(s, { hook_event_name: 'PermissionRequest', agent_id: 'a1', tool_name: 'Write', tool_input: { file_path: '/x/y.md' }, uvo_pedido: 41 });
  aplicar_hook(s, { hook_event_name: 'PermissionRequest', tool_name: 'Bash', tool_input: { command: 'make' }, uvo_pedido: 42 });
  assert.deepEqual(s.decisoes.map((d) => [d.pedido, d.agente]), [[41, 'a1'], [42, '']]);
  aplicar_hook(s, { hook_event_name: 'PostToolUse', agent_id: 'a1', tool_name: 'Grep', tool_input: { pattern: 'foo' } });
  assert.equal(s.agentes[1].ultimaFerramenta, 'Grep: foo');
  await passar(1000);
  aplicar_hook(s, { hook_event_name: 'SubagentStop', agent_id: 'a1', last_assistant_message: 'Achei três usos.\n\nEm a.js, b.js e c.js.' });
  assert.deepEqual([s.agentes[1].estado, s.agentes[1].fim, s.agentes[1].resumo],
    ['terminou', INICIO + 1005, 'Achei três usos. Em a.js, b.js e c.js.']);
  assert.deepEqual(s.decisoes.map((d) => d.pedido), [42], 'a decisão do subagente saiu');
  await andar();
  assert.deepEqual(ponte.chamadasDe('decidir').map((c) => c.args), [{ pedido: 41, decisao: null }]);

  s.agentes[2].estado = 'parou';
  aplicar_hook(s, { hook_event_name: 'SubagentStop', agent_id: 'a3', last_assistant_message: 'x' });
  assert.equal(s.agentes[2].estado, 'parou', 'parou é final');

  aplicar_hook(s, { hook_event_name: 'PreToolUse', tool_name: 'Agent', tool_input: {} });
  aplicar_hook(s, { hook_event_name: 'SessionEnd', reason: 'other' });
  assert.deepEqual(s.agentes.map((a) => a.estado), ['parou', 'terminou', 'parou', 'parou']);
  assert.deepEqual([s.chamadasAgente, s.decisoes], [[], []]);
  assert.equal(s.estado, 'encerrada');
});

test('Stop e StopFailure com tarefas: lista vazia para os subagentes, lista cheia não', () => {
  // [evento, background_tasks, rodando depois]
  const casos = [
    ['Stop', [], 0],
    ['Stop', undefined, 1],
    ['Stop', [{ type: 'bash' }], 1],
    ['StopFailure', [], 0],
    ['StopFailure', null, 1],
  ];
  for (const [evento, tarefas, rodando] of casos) {
    preparar();
    const s = sessao_terminal();
    s.estado = 'trabalhando';
    s.agentes.push({ id: 'a', estado: 'rodando', fim: 0 });
    s.chamadasAgente.push({ pai: '', tipo: 'x', descricao: '', segundoPlano: false });
    aplicar_hook(s, { hook_event_name: evento, background_tasks: tarefas, last_assistant_message: 'ok' });
    assert.equal(agentes_rodando(s), rodando, `${evento} ${JSON.stringify(tarefas)}`);
    assert.equal(s.chamadasAgente.length, 0);
  }
});

test('texto das tarefas em segundo plano', () => {
  // [tarefas, texto]
  const casos = [
    [[{ description: 'servidor de testes' }], 'servidor de testes'],
    [[{ description: '  ', summary: 'resumo' }], 'resumo'],
    [[{ label: 'rótulo', command: 'cmd' }], 'rótulo'],
    [[{ command: 'npm run dev', prompt: 'p' }], 'npm run dev'],
    [[{ prompt: 'vigiar o log' }], 'vigiar o log'],
    [[{ type: 'bash' }], 'bash'],
    [[{ description: 3 }], 'tarefa em segundo plano'],
    [['texto solto'], 'tarefa em segundo plano'],
    [[{ description: 'compilar' }, { description: 'outra' }], '2 tarefas: compilar'],
    [[{}, {}, {}], '3 tarefas: tarefa em segundo plano'],
    [[{ description: 'x'.repeat(100) }], 'x'.repeat(79) + '…'],
  ];
  for (const [tarefas, texto] of casos) assert.equal(texto_das_tarefas(tarefas), texto, JSON.stringify(tarefas).slice(0, 60));
});

test('pergunta com que a resposta termina', () => {
  // [mensagem, pergunta]
  const casos = [
    ['Pronto. Quer que eu rode os testes?', 'Quer que eu rode os testes?'],
    ['Feito.\n\nPosso seguir com a parte 2?', 'Posso seguir com a parte 2?'],
    ['Qual prefere?\n\n- Opção A\n- Opção B', ''],
    ['Qual prefere? Diga e eu sigo.', 'Qual prefere?'],
    ['Isso resolve? Acho que sim. Vou seguir.', ''],
    ['Ele perguntou "e agora?" e saiu.', ''],
    ['Você disse "posso apagar?"', 'Você disse "posso apagar?"'],
    ['Confere o resultado (está no log?)', 'Confere o resultado (está no log?)'],
    ['Tudo certo.\n\n**Quer que eu faça o commit?**', 'Quer que eu faça o commit?'],
    ['Resumo:\n\n1. Feito\n2. Quer que eu continue?', 'Quer que eu continue?'],
    ['> É isso mesmo que você quer?', 'É isso mesmo que você quer?'],
    ['Quer `npm test`?', 'Quer npm test?'],
    ['Terminei. É isso?» ', 'É isso?»'],
    ['Terminei.\n\n   \n\n', ''],
    ['', ''],
    ['O que acha? Ou prefere outra? Me diga.', 'Ou prefere outra?'],
  ];
  for (const [mensagem, pergunta] of casos) assert.equal(pergunta_final(mensagem), pergunta, JSON.stringify(mensagem));
});

test('Stop guarda a resposta, relê o título, reenvia o título pedido 800 ms depois e relê a lista de arquivos', async () => {
  const ponte = preparar();
  const s = sessao_fluxo({ tituloPedido: 'Meu título', transcript: '/t.jsonl' });
  s.canal.pronto = true;
  await lista_aberta_de(s);
  s.estado = 'trabalhando';
  const longa = 'Feito. ' + 'a'.repeat(200);
  aplicar_hook(s, { hook_event_name: 'Stop', last_assistant_message: longa });
  assert.equal(s.ultimaResposta, ('Feito. ' + 'a'.repeat(200)).slice(0, 139) + '…');
  const renomear = () => escritas(ponte).filter((l) => l.request?.subtype === 'rename_session').map((l) => l.request.title);
  await passar(0);
  assert.deepEqual(titulos_lidos(ponte), ['/t.jsonl']);
  await passar(799);
  assert.deepEqual(renomear(), []);
  await passar(1);
  assert.deepEqual(renomear(), ['Meu título']);
  await passar(700);
  assert.deepEqual(ponte.chamadasDe('arquivos_da_conversa').map((c) => c.args), [{ transcript: '/t.jsonl' }],
    'a lista aberta desta sessão é relida 1,5 s depois');
});

test('Stop larga as decisões do principal e solta os pedidos segurados', async () => {
  const ponte = preparar();
  const s = sessao_terminal();
  s.decisoes.push(dec(5), dec('r-fluxo'), dec(6, 'ag'));
  aplicar_hook(s, { hook_event_name: 'Stop', last_assistant_message: 'ok' });
  await andar();
  assert.deepEqual(s.decisoes.map((d) => d.pedido), [6]);
  assert.deepEqual(ponte.chamadasDe('decidir').map((c) => c.args), [{ pedido: 5, decisao: null }]);
  assert.deepEqual([s.estado, s.motivo], ['esperando', 'permissão · Bash: ls']);
});

test('StopFailure: motivo pela causa, decisões largadas e a oferta de mudar de conta no limite', async () => {
  // [gancho, motivo]
  const casos = [
    [{ error: 'rate_limit' }, 'limite da conta'],
    [{ error: 'RATE-LIMIT exceeded' }, 'limite da conta'],
    [{ error: 'ratelimit' }, 'limite da conta'],
    [{ reason: 'Rate  limit' }, 'Rate limit'],
    [{ error: 'authentication_failed' }, 'a conta precisa de login'],
    [{ stop_reason: 'OAuth token expired' }, 'a conta precisa de login'],
    [{ error: '', reason: 'server_error' }, 'server_error'],
    [{ error: { type: 'overloaded_error' } }, '{"type":"overloaded_error"}'],
    [{}, 'falhou'],
    [{ error: 'x'.repeat(80) }, 'x'.repeat(59) + '…'],
  ];
  for (const [gancho, motivo] of casos) {
    const ponte = preparar();
    esquecer_troca();
    const barra = barra_falsa();
    tela.contas = ['principal', 'trabalho'];
    const s = sessao_terminal({ conta: 'trabalho' });
    s.estado = 'trabalhando';
    s.decisoes.push(dec(8, 'ag'));
    aplicar_hook(s, { hook_event_name: 'StopFailure', ...gancho });
    await andar();
    assert.deepEqual([s.estado, s.motivo], ['erro', motivo], JSON.stringify(gancho));
    assert.equal(s.decisoes.length, 0);
    assert.equal(ponte.chamadasDe('decidir').length, 1);
    barra.tirar();
    assert.deepEqual(barra.mostradas.map(({ texto }) => texto.split('?')[0]),
      motivo === 'limite da conta'
        ? ['A conta trabalho chegou ao limite. Levar a sessão da conta trabalho para a conta escolhida'] : []);
  }
  assert.equal(causa_da_falha({ error: null, reason: 'r' }), 'r');
  assert.equal(motivo_da_falha(''), 'falhou');
});

test('UserPromptSubmit: pedido limpo, resposta apagada, ferramenta, título em 8 s', async () => {
  // [prompt, ultimoPedido esperado ('=' mantém o anterior)]
  const casos = [
    ['  Rode os testes\n e me diga', 'Rode os testes e me diga'],
    ['[Rotina agendada no UVO · toda manhã] Veja os PRs abertos', 'Veja os PRs abertos'],
    ['Analise <pasted_content id="1">log enorme</pasted_content> por favor', 'Analise log enorme por favor'],
    ['<task-notification>\n<task-id>x</task-id>', '='],
    ['  <system-reminder>lembrete</system-reminder>', '='],
    ['<command-name>/model</command-name>', '='],
    ['<bash-input>ls', '='],
    ['<ide_selection/>', '='],
    ['<tarefa> minha, não do sistema', '<tarefa> minha, não do sistema'],
    ['<task-notificationx>', '<task-notificationx>'],
    ['x'.repeat(200), 'x'.repeat(139) + '…'],
  ];
  for (const [prompt, esperado] of casos) {
    const ponte = preparar();
    const s = sessao_terminal({ ultimoPedido: 'anterior', ultimaResposta: 'resposta', ultimaFerramenta: 'Bash: ls', capa: true,
      transcript: '/t.jsonl' });
    s.estado = 'pronta';
    aplicar_hook(s, { hook_event_name: 'UserPromptSubmit', prompt });
    assert.equal(s.ultimoPedido, esperado === '=' ? 'anterior' : esperado, JSON.stringify(prompt));
    assert.deepEqual([s.capa, s.ultimaResposta, s.ultimaFerramenta, s.estado], [false, '', '', 'trabalhando']);
    await passar(7999);
    assert.deepEqual(titulos_lidos(ponte), []);
    await passar(1);
    assert.deepEqual(titulos_lidos(ponte), ['/t.jsonl']);
  }
  preparar();
  const s = sessao_terminal({ ultimaFerramenta: 'Bash: ls' });
  s.estado = 'trabalhando';
  aplicar_hook(s, { hook_event_name: 'UserPromptSubmit', prompt: 'mais' });
  assert.equal(s.ultimaFerramenta, 'Bash: ls', 'trabalhando: a ferramenta fica');
});

test('UserPromptSubmit com decisões do principal abertas confere o terminal só sem stream-json', async () => {
  const ponte = preparar();
  const terminal = sessao_terminal();
  const fluxo = sessao_fluxo();
  const soSubagente = sessao_terminal();
  terminal.decisoes.push(dec(1));
  fluxo.decisoes.push(dec('r'));
  soSubagente.decisoes.push(dec(2, 'ag'));
  for (const s of [terminal, fluxo, soSubagente]) aplicar_hook(s, { hook_event_name: 'UserPromptSubmit', prompt: 'oi' });
  // Sem diálogo na tela do terminal até o prazo: as decisões dele são largadas.
  await passar(ESPERA_DO_TERMINAL_MS);
  assert.deepEqual(registros(ponte).filter((l) => l.includes('decisões largadas')),
    [`aba ${terminal.id}: pedido novo sem diálogo no terminal, decisões largadas`]);
  assert.deepEqual([terminal.decisoes, fluxo.decisoes.length, soSubagente.decisoes.length], [[], 1, 1]);
});

test('PostToolUse: a decisão da chamada sai, a ferramenta é guardada e a sessão volta a trabalhar', async () => {
  // [nome, preparo, gancho, decisões que ficam, estado depois]
  const casos = [
    ['mesmo tool_use_id', (s) => s.decisoes.push(dec(1, '', 'Bash', { command: 'ls' }, 'tu1'), dec(2, '', 'Bash', { command: 'ls' }, 'tu2')),
      { tool_name: 'Bash', tool_input: { command: 'ls' }, tool_use_id: 'tu2' }, [1], 'esperando'],
    ['mesmo nome e entrada, sem respostas', (s) => s.decisoes.push(dec(1, '', 'AskUserQuestion', { questions: [{ q: 1 }], answers: {} })),
      { tool_name: 'AskUserQuestion', tool_input: { answers: { q: 'sim' }, questions: [{ q: 1 }] } }, [], 'trabalhando'],
    ['entrada com chaves em outra ordem', (s) => s.decisoes.push(dec(1, '', 'Edit', { a: 1, b: 2 })),
      { tool_name: 'Edit', tool_input: { b: 2, a: 1 } }, [], 'trabalhando'],
    ['entrada diferente', (s) => s.decisoes.push(dec(1, '', 'Edit', { a: 1 })),
      { tool_name: 'Edit', tool_input: { a: 2 } }, [1], 'esperando'],
    ['outro agente', (s) => s.decisoes.push(dec(1, 'ag', 'Bash', { command: 'ls' })),
      { tool_name: 'Bash', tool_input: { command: 'ls' } }, [1], 'esperando'],
    ['subagente que larga a sua', (s) => s.decisoes.push(dec(1, 'ag', 'Bash', { command: 'ls' })),
      { agent_id: 'ag', tool_name: 'Bash', tool_input: { command: 'ls' } }, [], 'trabalhando'],
    ['subagente sem decisão não move', null, { agent_id: 'ag', tool_name: 'Read', tool_input: {} }, [], 'esperando'],
    ['principal sem decisão move', null, { tool_name: 'Read', tool_input: {} }, [], 'trabalhando'],
    ['diálogo na tela não move', (s) => { s.dialogo = {}; }, { tool_name: 'Read', tool_input: {} }, [], 'esperando'],
  ];
  for (const [nome, preparo, gancho, ficam, estado] of casos) {
    const ponte = preparar();
    const s = sessao_terminal();
    s.estado = 'esperando';
    if (preparo) preparo(s);
    const antes = s.decisoes.length;
    aplicar_hook(s, { hook_event_name: 'PostToolUse', ...gancho });
    assert.deepEqual(s.decisoes.map((d) => d.pedido), ficam, nome);
    assert.equal(s.estado, estado, nome);
    await andar();
    assert.equal(ponte.chamadasDe('decidir').length, antes - ficam.length, `${nome}: pedidos soltos`);
  }
  // PostToolUseFailure larga do mesmo jeito, sem mexer no estado.
  preparar();
  const s = sessao_terminal();
  s.estado = 'esperando';
  s.decisoes.push(dec(1, '', 'Bash', { command: 'ls' }, 'tu'));
  aplicar_hook(s, { hook_event_name: 'PostToolUseFailure', tool_name: 'Bash', tool_input: {}, tool_use_id: 'tu' });
  assert.deepEqual([s.decisoes.length, s.estado], [0, 'esperando']);
});

test('PostToolUse de sessão de stream-json só move quando o canal está ocupado', () => {
  for (const [ocupado, estado] of [[true, 'trabalhando'], [false, 'pronta']]) {
    preparar();
    const s = sessao_fluxo();
    s.estado = 'pronta';
    s.canal.ocupado = ocupado;
    aplicar_hook(s, { hook_event_name: 'PostToolUse', tool_name: 'Bash', tool_input: { command: 'ls' } });
    assert.equal(s.estado, estado);
    assert.equal(s.ultimaFerramenta, 'Bash: ls');
  }
});

test('PostToolUse: passo do workflow, artefatos e arquivos abertos', async () => {
  const ponte = preparar();
  // O arquivo mostrado no visualizador (deste sistema, o nome com outra caixa é outro arquivo); um
  // arquivo só aparece depois de o visualizador, que vem sob demanda, ter chegado.
  await carregar_painel('visor_de_arquivo');
  painel.arquivo = { caminho: '/p/B.txt', dados: { tipo: 'texto' }, pasta: '/p', escolhido: false, linha: 0, modo: 'codigo', planilha: 0 };
  const s = sessao_terminal({ transcript: '/t.jsonl' });
  await lista_aberta_de(s);
  s.estado = 'trabalhando';
  const h = (tool_name, extra = {}) => aplicar_hook(s, { hook_event_name: 'PostToolUse', tool_name, ...extra });
  h('mcp__teciro__workflow_next', { tool_response: [{ type: 'text', text: '{"instructions":"## Step 2.1: Revisar o plano\\nfaça"}' }] });
  assert.equal(s.passo, 'Revisar o plano');
  h('mcp__teciro__workflow_next', { tool_response: 'sem passo nenhum' });
  assert.equal(s.passo, 'Revisar o plano', 'sem nome: o passo fica');
  h('mcp__vastel__artifact_publish', { tool_input: { title: 'x', html: '<p>x</p>' },
    tool_response: [{ type: 'text', text: '{"slug":"plano","version":2}' }] });
  h('mcp__vastel__artifact_read');
  h('Read', { tool_input: { file_path: '/p/a.txt' } });
  h('Write', { tool_input: { file_path: '/p/b.txt' } });
  h('Write', { tool_input: { file_path: '/p/B.txt' } });
  h('NotebookEdit', { tool_input: { notebook_path: '/p/c.ipynb' } });
  h('Bash', { tool_input: { command: 'ls' } });
  // A sessão não está na frente: o painel não abre; a lista relê depois de cada uma das seis.
  assert.ok(registros(ponte).includes(`artefato: plano publicado na aba ${s.id}, que não está na frente: o painel não abre`));
  await passar(1500);
  assert.equal(ponte.chamadasDe('arquivos_da_conversa').length, 6);
  // Só o Write do arquivo mostrado o lê de novo.
  assert.deepEqual(ponte.chamadasDe('ver_arquivo').map((c) => c.args.caminho), ['/p/B.txt']);
  painel.arquivo = null;
  assert.equal(s.ultimaFerramenta, 'Bash: ls');
});

test('nome do passo do workflow', () => {
  // [resposta da ferramenta, passo]
  const casos = [
    ['{"instructions":"## Step 3: Escrever os testes\\n..."}', 'Escrever os testes'],
    ['{"instructions":"##Step1.2.3:Título colado  \\n","node":"n1"}', 'Título colado'],
    ['{"instructions":"sem cabeçalho","node":"revisao"}', 'revisao'],
    ['{"node":""}', ''],
    [{ content: [{ type: 'text', text: '{"node":"pelo content"}' }] }, 'pelo content'],
    [{ node: 'objeto direto' }, 'objeto direto'],
    ['texto livre\n## Step 4: No texto\nmais', 'No texto'],
    ['## Passo 4: não é Step', ''],
    [[{ text: '## Step 9: ' }, { text: 'Linha seguinte' }], ''],
    [null, ''],
  ];
  for (const [resposta, passo] of casos) assert.equal(passo_do_workflow(resposta), passo, JSON.stringify(resposta));
});

test('SessionStart: começo, mensagem pendente 400 ms depois, compactação relida', async () => {
  const ponte = preparar();
  const mensagens = () => escritas(ponte).filter((l) => l.type === 'user').map((l) => l.message.content[0].text);
  const s = sessao_fluxo({ envioPendente: 'oi' });
  s.canal.pronto = true;
  await passar(7);
  aplicar_hook(s, { hook_event_name: 'SessionStart', source: 'compact' });
  assert.equal(s.comecouEm, INICIO + 7);
  await passar(399);
  assert.deepEqual(mensagens(), []);
  await passar(1);
  assert.deepEqual(mensagens(), ['oi']);
  const t = sessao_fluxo();
  t.canal.pronto = true;
  aplicar_hook(t, { hook_event_name: 'SessionStart', source: 'startup' });
  await passar(1000);
  assert.deepEqual(mensagens(), ['oi'], 'sem mensagem pendente, nada');
});

test('PermissionRequest lê a janela do cache; só registra decisão com número', async () => {
  const ponte = preparar({ cache_da_sessao: { desdeMs: INICIO, ttlS: 300 } });
  const s = sessao_terminal({ transcript: '/t.jsonl' });
  aplicar_hook(s, { hook_event_name: 'PermissionRequest', tool_name: 'Bash', tool_input: { command: 'rm -rf build' },
    permission_suggestions: [{ type: 'setMode', mode: 'acceptEdits' }], tool_use_id: 'tu9', uvo_pedido: 12 });
  aplicar_hook(s, { hook_event_name: 'PermissionRequest', tool_name: 'Bash', uvo_pedido: '13' });
  await andar();
  assert.deepEqual(s.decisoes, [{ pedido: 12, agente: '', ferramenta: 'Bash', entrada: { command: 'rm -rf build' },
    sugestoes: [{ type: 'setMode', mode: 'acceptEdits' }], chegou: INICIO, chamada: 'tu9' }]);
  assert.equal(ponte.chamadasDe('cache_da_sessao').length, 2);
  assert.deepEqual(ponte.chamadasDe('cache_da_sessao')[0].args, { transcript: '/t.jsonl' });
  // O corpo encurtado pelo ponto local marca a decisão: a entrada dela não é a inteira.
  aplicar_hook(s, { hook_event_name: 'PermissionRequest', tool_name: 'Write', tool_input: { file_path: '/x' },
    uvo_pedido: 14, uvo_cortado: true });
  assert.equal(s.decisoes.at(-1).cortada, true);
  assert.deepEqual(s.cache, { expira: INICIO + 300000, ttlS: 300 });
});

test('janela do cache: só claude com transcript; falha ou resposta vazia deixa a anterior', async () => {
  // [tipo, transcript, resposta, cache esperado]
  const anterior = { expira: 5, ttlS: 300 };
  const casos = [
    ['claude', '/t.jsonl', { desdeMs: INICIO, ttlS: 3600 }, { expira: INICIO + 3600000, ttlS: 3600 }],
    ['claude', '/t.jsonl', null, anterior],
    ['claude', '/t.jsonl', 'falha', anterior],
    ['claude', '/t.jsonl', { desdeMs: 'x' }, anterior],
    ['claude', '', { desdeMs: INICIO, ttlS: 300 }, anterior],
    ['shell', '/t.jsonl', { desdeMs: INICIO, ttlS: 300 }, anterior],
  ];
  for (const [tipo, transcript, resposta, esperado] of casos) {
    const ponte = preparar({ cache_da_sessao: resposta === 'falha' ? () => { throw 'não deu'; } : resposta });
    const s = sessao_terminal({ tipo, transcript, cache: anterior });
    aplicar_hook(s, { hook_event_name: 'Notification', notification_type: 'idle_prompt' });
    await andar();
    assert.deepEqual(s.cache, esperado, `${tipo} ${transcript} ${JSON.stringify(resposta)}`);
    const leu = tipo === 'claude' && !!transcript;
    assert.equal(ponte.chamadasDe('cache_da_sessao').length, leu ? 1 : 0);
    assert.equal(s.cacheLidoEm, leu ? INICIO : 0);
  }
});

test('contagem do cache: longa no cabeçalho, curta na lateral', () => {
  const s = { cache: { expira: INICIO, ttlS: 300 }, viva: true, estado: 'pronta' };
  // [segundos que faltam, longa, curta]
  const casos = [
    [90, '1:30', '2 min'],
    [30, '30 s', '30 s'],
    [59.6, '1:00', '1 min'],
    [600, '10 min', '10 min'],
    [599, '9:59', '10 min'],
    [0.4, 'expirou', 'expirou'],
    [-10, 'expirou', 'expirou'],
  ];
  for (const [seg, longa, curta] of casos) {
    const agora = INICIO - seg * 1000;
    assert.deepEqual([contagem_do_cache(s, true, agora), contagem_do_cache(s, false, agora)], [longa, curta], String(seg));
  }
  for (const outra of [{ ...s, estado: 'trabalhando' }, { ...s, estado: 'abrindo' }, { ...s, viva: false }, { ...s, cache: null }]) {
    assert.equal(contagem_do_cache(outra, true, INICIO - 90000), '');
  }
  assert.match(explicacao_do_cache({ cache: { expira: INICIO, ttlS: 3600 } }),
    /^O cache da conversa \(1 h\) expira às \d\d:\d\d\. Depois disso, a próxima mensagem relê o contexto inteiro, mais lenta e gastando mais da conta\.$/);
  assert.match(explicacao_do_cache({ cache: { expira: INICIO, ttlS: 300 } }), /^O cache da conversa \(5 min\) expira às /);
  assert.equal(explicacao_do_cache({ cache: null }), '');
});

test('leitura de números e datas', () => {
  // [valor, número]
  const numeros = [[3, 3], [-2.5, -2.5], ['12.5', 12.5], [' 7 ', 7], ['', null], ['  ', null], ['abc', null],
    [Infinity, null], [NaN, null], ['1e400', null], [null, null], [true, null], [[1], null]];
  for (const [v, n] of numeros) assert.equal(ler_numero(v), n, JSON.stringify(v));
  const ms = Date.UTC(2025, 5, 1, 12, 0, 0);
  // [valor, ms]
  const datas = [
    [ms / 1000, ms],
    [ms, ms],
    [String(ms / 1000), ms],
    ['2025-06-01T12:00:00Z', ms],
    ['2025-06-01T09:00:00-03:00', ms],
    [999999999999, 999999999999000],
    [1e12, 1e12],
    ['amanhã', null],
    ['', null],
    [NaN, null],
    [null, null],
    [{}, null],
  ];
  for (const [v, esperado] of datas) assert.equal(ler_data(v), esperado, JSON.stringify(v));
});

test('janela de uso: porcentagem e renovação pelas chaves alternativas', () => {
  const s = 1760000000;
  // [objeto, janela]
  const casos = [
    [{ used_percentage: 42, resets_at: s }, { pct: 42, renova: s * 1000 }],
    [{ used_percentage: 42, resets_at: s * 1000 }, { pct: 42, renova: s * 1000 }],
    [{ utilization: '17.5', reset_at: String(s) }, { pct: 17.5, renova: s * 1000 }],
    [{ percent_used: 99, resetsAt: '2025-10-09T08:53:20Z' }, { pct: 99, renova: Date.parse('2025-10-09T08:53:20Z') }],
    [{ used_percentage: 'x', utilization: 5 }, { pct: 5, renova: null }],
    [{ used_percentage: 1, resets_at: 'nunca', reset_at: s }, { pct: 1, renova: s * 1000 }],
    [{ resets_at: s }, null],
    [null, null],
    ['50', null],
  ];
  for (const [o, janela] of casos) assert.deepEqual(janela_de_uso(o), janela, JSON.stringify(o));
});

test('linha de status: modelo, effort, custo, contexto, tokens e limites', () => {
  // [linha de status, campos esperados da sessão]
  const antes = { modelo: 'Opus 5.5', effort: 'high', custo: 1, contextoPct: 10, tokens: 100 };
  const casos = [
    [{}, { modelo: 'Opus 5.5', effort: '', custo: 1, contextoPct: 10, tokens: 100 }],
    [{ model: { display_name: 'Sonnet 5.5' }, effort: { level: 'low' }, cost: { total_cost_usd: 0.5 } },
      { modelo: 'Sonnet 5.5', effort: 'low', custo: 0.5, contextoPct: 10, tokens: 100 }],
    [{ model: { id: 'x' }, effort: { level: 3 }, cost: { total_cost_usd: '2' } },
      { modelo: 'Opus 5.5', effort: '', custo: 1, contextoPct: 10, tokens: 100 }],
    [{ context_window: { used_percentage: 37.5, total_input_tokens: 5000 } },
      { modelo: 'Opus 5.5', effort: '', custo: 1, contextoPct: 37.5, tokens: 5000 }],
    [{ context_window: { current_usage: { input_tokens: 1000, cache_creation_input_tokens: 500, cache_read_input_tokens: 8500 },
      context_window_size: 200000, total_input_tokens: 10, total_output_tokens: 20 } },
    { modelo: 'Opus 5.5', effort: '', custo: 1, contextoPct: 5, tokens: 30 }],
    [{ context_window: { current_usage: { input_tokens: 1000 }, context_window_size: 0, total_output_tokens: 7 } },
      { modelo: 'Opus 5.5', effort: '', custo: 1, contextoPct: 10, tokens: 7 }],
  ];
  for (const [status, esperado] of casos) {
    preparar();
    const s = sessao_terminal(antes);
    aplicar_status(s, status);
    const lido = Object.fromEntries(Object.keys(esperado).map((k) => [k, s[k]]));
    assert.deepEqual(lido, esperado, JSON.stringify(status));
  }
});

test('linha de status: limites da conta, cada janela mantém a anterior quando não lê', () => {
  preparar();
  const s = sessao_terminal({ conta: 'trabalho' });
  tela.uso.set('trabalho', { cincoH: { pct: 1, renova: null }, seteD: { pct: 2, renova: null }, semLeitura: 'sem login' });
  aplicar_status(s, { rate_limits: { five_hour: { used_percentage: 30, resets_at: 1760000000 }, seven_day: { nada: 1 } } });
  assert.deepEqual(tela.uso.get('trabalho'), { cincoH: { pct: 30, renova: 1760000000000 }, seteD: { pct: 2, renova: null }, lidoEm: INICIO });
  aplicar_status(s, { rateLimits: { fiveHour: { utilization: 31 }, sevenDay: { percent_used: 60, resetsAt: 1760000000000 } } });
  assert.deepEqual(tela.uso.get('trabalho'), { cincoH: { pct: 31, renova: null }, seteD: { pct: 60, renova: 1760000000000 }, lidoEm: INICIO });
  const u = sessao_terminal({ conta: 'nova' });
  aplicar_status(u, { rate_limits: {} });
  assert.deepEqual(tela.uso.get('nova'), { lidoEm: INICIO });
});

test('linha de status: remoto, título e cache relidos pelo tempo', async () => {
  const ponte = preparar({ cache_da_sessao: null });
  const lidos = () => titulos_lidos(ponte).length;
  const s = sessao_terminal({ transcript: '/t.jsonl' });
  aplicar_status(s, { remote: { session_url: 'https://claude.ai/code/x' } });
  assert.deepEqual([s.remotoNaStatus, s.remoto], [true, 'ligado']);
  await passar(0);
  assert.equal(lidos(), 1);
  assert.equal(ponte.chamadasDe('cache_da_sessao').length, 1);
  await passar(15000);
  aplicar_status(s, { remote: null });
  assert.deepEqual([s.remotoNaStatus, s.remoto], [false, 'desligado']);
  await passar(0);
  assert.equal(lidos(), 1, '15 s depois: o título não');
  assert.equal(ponte.chamadasDe('cache_da_sessao').length, 1, 'nem o cache (15 s não é mais que 15 s)');
  await passar(15001);
  aplicar_status(s, {});
  await passar(0);
  assert.equal(lidos(), 2);
  assert.equal(ponte.chamadasDe('cache_da_sessao').length, 2);
  assert.deepEqual(registros(ponte), [`remoto: aba ${s.id} ligado (statusLine)`, `remoto: aba ${s.id} desligado (statusLine)`]);
  aplicar_status(s, { session_id: 'sid', transcript_path: '/novo.jsonl' });
  assert.deepEqual([s.sessao, s.transcript], ['sid', '/novo.jsonl']);
});
