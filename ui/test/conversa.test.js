// Regras puras da vista da conversa: durações, "pensou", títulos e alvos das caixas de
// ferramenta, linhas dos diffs, a dica do terminal e a nota das rotinas.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { nota_da_rotina } from '../src/sessoes/agenda/textos.js';
import {
  caminho_da_ferramenta, duracao_texto, ler_hora, linhas_do_diff, linhas_do_texto, markdown_das_perguntas,
  marca_da_tarefa, sem_dica_do_terminal, texto_pensou, titulo_da_ferramenta,
} from '../src/vistas/conversa.js';

test('durações: segundos arredondados (meio para cima), minutos e horas', () => {
  const casos = [[0, '0 s'], [499, '0 s'], [500, '1 s'], [59499, '59 s'], [59500, '1 min 0 s'], [75000, '1 min 15 s'],
    [3599499, '59 min 59 s'], [3600000, '1 h 0 min'], [3725000, '1 h 2 min'], [90061000, '25 h 1 min'], [-5, '0 s']];
  for (const [ms, t] of casos) assert.equal(duracao_texto(ms), t, String(ms));
});

test('pensou: com a distância até o item anterior a partir de 1 s; sem as duas horas, só "pensou"', () => {
  const t0 = Date.parse('2025-03-01T10:00:00.000Z');
  const casos = [[t0, t0 + 800, 'pensou'], [t0, t0 + 1000, 'pensou por 1 s'], [t0, t0 + 75000, 'pensou por 1 min 15 s'],
    [t0, t0 + 3725000, 'pensou por 1 h 2 min'], [null, t0, 'pensou'], [t0, null, 'pensou'], [t0 + 5000, t0, 'pensou']];
  for (const [de, ate, t] of casos) assert.equal(texto_pensou(de, ate), t);
  assert.equal(ler_hora('2025-03-01T10:00:00.000Z'), t0);
  for (const ruim of ['', 'ontem', null, 5, undefined]) assert.equal(ler_hora(ruim), null);
});

test('caixas de ferramenta: título, alvo, aberta e alvo em código', () => {
  const longo = `npm   run ${'x'.repeat(200)}`;
  const casos = [
    ['Bash', { command: 'ls', description: 'Lista a pasta' }, ['Bash', 'Lista a pasta', true, false]],
    ['Bash', { command: 'git  status\n  -s' }, ['Bash', 'git status -s', true, true]],
    ['Bash', { command: longo }, ['Bash', `npm run ${'x'.repeat(111)}…`, true, true]],
    ['Edit', { file_path: 'C:\\proj\\src\\app.ts' }, ['Edit', 'app.ts', true, false]],
    ['Write', { file_path: '/home/ana/p/novo.md/' }, ['Write', 'novo.md', true, false]],
    ['NotebookEdit', { notebook_path: '/p/a.ipynb' }, ['NotebookEdit', 'a.ipynb', true, false]],
    ['MultiEdit', { path: '/p/b.rs' }, ['MultiEdit', 'b.rs', true, false]],
    ['Read', { file_path: '/p/leia.txt', offset: 40 }, ['Read', 'leia.txt', false, false]],
    ['Grep', { pattern: 'TODO', path: '/p/src' }, ['Grep', '"TODO" em src', false, false]],
    ['Grep', { pattern: 'TODO' }, ['Grep', '"TODO"', false, false]],
    ['Glob', { pattern: '**/*.js' }, ['Glob', '**/*.js', false, false]],
    ['Task', { subagent_type: 'revisor', description: 'Revisa o diff' }, ['Agent', 'revisor: Revisa o diff', false, false]],
    ['Agent', { description: 'Só a descrição' }, ['Agent', 'Só a descrição', false, false]],
    ['WebFetch', { url: 'https://a.example' }, ['WebFetch', 'https://a.example', false, false]],
    ['WebSearch', { query: 'tempo' }, ['WebSearch', 'tempo', false, false]],
    ['TodoWrite', { todos: [] }, ['Tarefas', '', true, false]],
    ['ExitPlanMode', { plan: 'x' }, ['Plano', '', true, false]],
    ['AskUserQuestion', {}, ['Pergunta', '', true, false]],
    ['mcp__vastel__artifact_publish', {}, ['artifact_publish', 'vastel', false, false]],
    ['mcp__srv__a__b', {}, ['a__b', 'srv', false, false]],
    ['mcp__sozinho', {}, ['mcp__sozinho', 'sozinho', false, false]],
    ['Outra', { prompt: 'faça', url: 'https://x' }, ['Outra', 'faça', false, false]],
    ['Outra', { query: '', url: 'https://x' }, ['Outra', 'https://x', false, false]],
    ['Edit', { file_path: 42 }, ['Edit', '', true, false]],
  ];
  for (const [nome, entrada, [titulo, alvo, aberta, codigo]] of casos) {
    assert.deepEqual(titulo_da_ferramenta(nome, entrada), { titulo, alvo, aberta, codigo }, `${nome} ${JSON.stringify(entrada)}`);
  }
});

test('o caminho que o alvo abre: Read com offset maior que 1 leva a linha', () => {
  const casos = [
    ['Read', { file_path: '/p/a.ts', offset: 40 }, '/p/a.ts:40'],
    ['Read', { file_path: '/p/a.ts', offset: 1 }, '/p/a.ts'],
    ['Read', { file_path: '/p/a.ts', offset: '40' }, '/p/a.ts'],
    ['Edit', { file_path: '/p/a.ts' }, '/p/a.ts'],
    ['NotebookEdit', { notebook_path: '/p/n.ipynb' }, '/p/n.ipynb'],
    ['MultiEdit', { path: '/p/b.rs' }, ''],
    ['Grep', { path: '/p' }, ''],
  ];
  for (const [nome, entrada, esperado] of casos) assert.equal(caminho_da_ferramenta(nome, entrada), esperado, nome);
});

test('linhas de um texto para um trecho: uma quebra final sai; CR LF conta como quebra', () => {
  const casos = [['a\nb\n', ['a', 'b']], ['a\r\nb\r\n', ['a', 'b']], ['a\n\n', ['a', '']], ['x', ['x']], ['', []],
    [undefined, []], [12, []]];
  for (const [t, linhas] of casos) assert.deepEqual(linhas_do_texto(t), linhas, JSON.stringify(t));
});

test('diff: números antigos e novos, contexto, "\\" pulado e o separador entre trechos', () => {
  const linhas = linhas_do_diff([
    { inicio: 10, novoInicio: 10, linhas: [' a', '-b', '+B', '+C', '\\ No newline at end of file', ' d'] },
    { inicio: 40, novoInicio: 41, linhas: ['-x'] },
    { linhas: ['-sem', '+numero'] },
  ]);
  assert.deepEqual(linhas, [
    { tipo: '', numero: 10, sinal: ' ', texto: 'a' },
    { tipo: 'sai', numero: 11, sinal: '-', texto: 'b' },
    { tipo: 'entra', numero: 11, sinal: '+', texto: 'B' },
    { tipo: 'entra', numero: 12, sinal: '+', texto: 'C' },
    { tipo: '', numero: 13, sinal: ' ', texto: 'd' },
    { separador: true },
    { tipo: 'sai', numero: 40, sinal: '-', texto: 'x' },
    { separador: true },
    { tipo: 'sai', numero: null, sinal: '-', texto: 'sem' },
    { tipo: 'entra', numero: null, sinal: '+', texto: 'numero' },
  ]);
  assert.deepEqual(linhas_do_diff('lixo'), []);
});

test('saída de comando: a primeira dica "(ctrl+o to …)" sai com os brancos antes dela', () => {
  const casos = [
    ['Compactado  (ctrl+o to see full summary)', 'Compactado'],
    ['a (Ctrl+O to expand) b (ctrl+o to x)', 'a b (ctrl+o to x)'],
    ['sem dica (ctrl+p to x)', 'sem dica (ctrl+p to x)'],
  ];
  for (const [t, esperado] of casos) assert.equal(sem_dica_do_terminal(t), esperado);
});

test('perguntas em Markdown e marcas das tarefas', () => {
  const md = markdown_das_perguntas({ questions: [
    { question: 'Qual banco?', options: [{ label: 'Postgres' }, { label: 'SQLite' }] },
    { question: 'Migrar já?', options: [] },
  ] });
  assert.equal(md, '**Qual banco?**\n- Postgres\n- SQLite\n\n**Migrar já?**');
  assert.equal(markdown_das_perguntas({}), '');
  assert.deepEqual(['completed', 'in_progress', 'pending', undefined].map(marca_da_tarefa), ['☑', '◐', '☐', '☐']);
});

test('nota da rotina debaixo do pedido', () => {
  const casos = [
    ['execução 3 de 10 · próxima: 13/12 09:00', 'agendado · 3 de 10'],
    ['execução 4 de 10 · atrasada 12 min · próxima: 13/12 09:00', 'agendado · 4 de 10 · atrasada'],
    ['execução 1 · rodada agora', 'agendado · 1 · rodada agora'],
    ['', 'agendado'],
  ];
  for (const [nota, t] of casos) assert.equal(nota_da_rotina(nota), t, nota);
});
