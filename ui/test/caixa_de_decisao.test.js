// As respostas da caixa de decisão como vão para o claude: a linha control_response exata do
// stream-json e o `decidir` dos pedidos segurados pelo ponto local; e as decisões que o terminal
// respondeu sozinho.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  MENSAGEM_PULAR, MENSAGEM_SEM_PLANO, conferir_decisoes_no_terminal, conferir_decisoes_velhas, linhas_com_limite,
  mensagem_do_plano, nome_da_ferramenta, resposta_das_perguntas, resposta_de_mais_plano, resposta_do_plano,
  resposta_permitir, resposta_recusar, texto_das_sugestoes,
} from '../src/vistas/caixa_de_decisao.js';
import { adicionar_decisao, responder_decisao } from '../src/sessoes/decisoes.js';
import { INICIO, andar, passar, preparar, registros, sessao_fluxo, sessao_terminal, terminar } from './apoio/fluxo.js';

afterEach(terminar);

const SUGESTOES = [
  { type: 'addRules', rules: [{ toolName: 'Bash', ruleContent: 'npm test:*' }, { toolName: 'Read' }], behavior: 'allow',
    destination: 'localSettings' },
  { type: 'setMode', mode: 'acceptEdits', destination: 'session' },
  { type: 'addDirectories', directories: ['/srv/a', '/srv/b'], destination: 'session' },
  { type: 'outraCoisa' },
];

function decisao(extra = {}) {
  return { pedido: 'req-7', agente: '', ferramenta: 'Bash', entrada: { command: 'npm test', description: 'Testes' },
    sugestoes: SUGESTOES, chegou: INICIO, chamada: 'toolu_9', ...extra };
}

test('cada resposta da caixa vira a linha control_response exata do stream-json', () => {
  const perguntas = { questions: [
    { question: 'Qual banco?', header: 'Banco', options: [{ label: 'Postgres' }, { label: 'SQLite' }] },
    { question: 'O que testar?', multiSelect: true, options: [{ label: 'API' }, { label: 'UI' }, { label: 'CLI' }] },
  ] };
  const plano = { plan: '# Plano\n1. fazer' };
  const casos = [
    ['Permitir', decisao(), (d) => resposta_permitir(d),
      { behavior: 'allow', updatedInput: { command: 'npm test', description: 'Testes' } }],
    ['Permitir sempre', decisao(), (d) => resposta_permitir(d, true),
      { behavior: 'allow', updatedPermissions: SUGESTOES, updatedInput: { command: 'npm test', description: 'Testes' } }],
    ['Recusar sem texto', decisao(), () => resposta_recusar('  '),
      { behavior: 'deny', message: 'A pessoa recusou.', interrupt: true }],
    ['Recusar com texto', decisao(), () => resposta_recusar(' rode só o lint '),
      { behavior: 'deny', message: 'rode só o lint' }],
    ['Perguntas', decisao({ ferramenta: 'AskUserQuestion', entrada: perguntas }),
      () => resposta_das_perguntas(perguntas, [{ marcadas: ['SQLite'], outra: '' }, { marcadas: ['UI', 'API'], outra: ' e o CLI ' }]),
      { behavior: 'allow', updatedInput: { ...perguntas, answers: { 'Qual banco?': 'SQLite', 'O que testar?': 'UI, API, e o CLI' } } }],
    ['Pular', decisao({ ferramenta: 'AskUserQuestion', entrada: perguntas }), () => ({ behavior: 'deny', message: MENSAGEM_PULAR }),
      { behavior: 'deny', message: 'A pessoa preferiu não responder às perguntas. Siga com o seu melhor julgamento.' }],
    ['Aprovar e voltar ao modo', decisao({ ferramenta: 'ExitPlanMode', entrada: plano }), (d) => resposta_do_plano(d, 'default'),
      { behavior: 'allow', updatedInput: plano, updatedPermissions: [{ type: 'setMode', mode: 'default', destination: 'session' }] }],
    ['Aprovar', decisao({ ferramenta: 'ExitPlanMode', entrada: plano }), (d) => resposta_do_plano(d, ''),
      { behavior: 'allow', updatedInput: plano }],
    ['Continuar planejando', decisao({ ferramenta: 'ExitPlanMode', entrada: plano }), () => resposta_de_mais_plano(''),
      { behavior: 'deny', message: MENSAGEM_SEM_PLANO, interrupt: true }],
  ];
  for (const [nome, d, resposta, esperado] of casos) {
    const ponte = preparar();
    const s = sessao_fluxo();
    adicionar_decisao(s, d);
    assert.equal(s.estado, 'esperando');
    responder_decisao(s, d, resposta(d));
    const linhas = ponte.chamadasDe('escrever').map((c) => c.args.dados);
    assert.equal(linhas.length, 1, nome);
    assert.deepEqual(JSON.parse(linhas[0]), { type: 'control_response', response: { subtype: 'success', request_id: 'req-7',
      response: esperado } }, nome);
    assert.equal(s.estado, esperado.interrupt ? 'pronta' : 'trabalhando', nome);
    assert.ok(registros(ponte).includes(`aba ${s.id}: ${d.ferramenta} ${esperado.behavior} pela tela`), nome);
    terminar();
  }
});

test('pedido segurado pelo ponto local: decidir com o número e a resposta; atrasado fica no registro', async () => {
  const ponte = preparar({ decidir: ({ pedido }) => pedido === 41 });
  const s = sessao_terminal();
  const a = decisao({ pedido: 41 });
  const b = decisao({ pedido: 42 });
  adicionar_decisao(s, a);
  adicionar_decisao(s, b);
  responder_decisao(s, a, resposta_recusar('use o lint'));
  responder_decisao(s, b, resposta_permitir(b, true));
  await andar();
  assert.deepEqual(ponte.chamadasDe('decidir').map((c) => c.args), [
    { pedido: 41, decisao: { behavior: 'deny', message: 'use o lint' } },
    { pedido: 42, decisao: { behavior: 'allow', updatedPermissions: SUGESTOES } },
  ]);
  assert.deepEqual(ponte.chamadasDe('escrever'), []);
  const linhas = registros(ponte);
  assert.ok(linhas.includes(`aba ${s.id}: Bash deny pela tela`));
  assert.ok(linhas.includes(`aba ${s.id}: Bash allow pela tela (tarde: o claude já tinha seguido)`));
});

test('entrada encurtada pelo ponto local: resposta com a entrada refeita fica no terminal, o resto segue', async () => {
  const ponte = preparar({ decidir: () => true });
  const s = sessao_terminal();
  const plano = { plan: 'x'.repeat(10) };
  const refeita = decisao({ pedido: 51, ferramenta: 'ExitPlanMode', entrada: plano, cortada: true });
  const simples = decisao({ pedido: 52, cortada: true });
  const inteira = decisao({ pedido: 53, ferramenta: 'ExitPlanMode', entrada: plano });
  for (const d of [refeita, simples, inteira]) adicionar_decisao(s, d);
  responder_decisao(s, refeita, resposta_do_plano(refeita, ''));
  responder_decisao(s, simples, resposta_permitir(simples));
  responder_decisao(s, inteira, resposta_do_plano(inteira, ''));
  await andar();
  assert.deepEqual(ponte.chamadasDe('decidir').map((c) => c.args), [
    { pedido: 51, decisao: null },
    { pedido: 52, decisao: { behavior: 'allow' } },
    { pedido: 53, decisao: { behavior: 'allow', updatedInput: plano } },
  ]);
  const linhas = registros(ponte);
  assert.ok(linhas.includes(`aba ${s.id}: ExitPlanMode: a entrada veio encurtada, a decisão fica no terminal`));
  assert.equal(linhas.filter((l) => l === `aba ${s.id}: ExitPlanMode allow pela tela`).length, 1);
});

test('textos da caixa: nome da ferramenta MCP, sugestões e linhas com limite', () => {
  assert.equal(nome_da_ferramenta('mcp__vastel__artifact_publish'), 'vastel · artifact_publish');
  assert.equal(nome_da_ferramenta('Bash'), 'Bash');
  assert.equal(texto_das_sugestoes(SUGESTOES), 'Bash(npm test:*), Read · modo acceptEdits · pasta /srv/a, /srv/b · outraCoisa');
  assert.equal(texto_das_sugestoes(undefined), '');
  assert.deepEqual(linhas_com_limite('a\nb\nc\n', 3), ['a', 'b', 'c']);
  assert.deepEqual(linhas_com_limite('a\nb\nc\nd\ne', 3), ['a', 'b', 'c', '… mais 2 linhas']);
});

test('mensagem dos comentários do plano: citações, o pedido de refazer e o texto geral', () => {
  assert.equal(mensagem_do_plano([], '  só o geral '), 'só o geral');
  assert.equal(mensagem_do_plano([{ trecho: 'x', texto: '  ' }], ''), '');
  assert.equal(mensagem_do_plano([
    { trecho: '1. criar a tabela\n2. migrar', texto: 'use uma migração reversível' },
    { trecho: 'testes', texto: '' },
    { trecho: 'deploy', texto: 'sem deploy hoje' },
  ], 'e avise antes'), 'Comentários sobre o plano (refaça-o levando em conta cada um):\n\n'
    + '> 1. criar a tabela\n> 2. migrar\n\nuse uma migração reversível\n\n> deploy\n\nsem deploy hoje\n\ne avise antes');
  assert.deepEqual(resposta_de_mais_plano('refaça'), { behavior: 'deny', message: 'refaça' });
});

test('terminal: pedido novo sem diálogo larga as decisões da sessão 1500 ms depois', async () => {
  const ponte = preparar();
  const s = sessao_terminal();
  const minha = decisao({ pedido: 5 });
  const doAgente = decisao({ pedido: 6, agente: 'ag-1' });
  adicionar_decisao(s, minha);
  adicionar_decisao(s, doAgente);
  conferir_decisoes_no_terminal(s);
  await passar(1499);
  assert.equal(s.decisoes.length, 2);
  await passar(1);
  assert.deepEqual(s.decisoes, [doAgente]);
  assert.deepEqual(ponte.chamadasDe('decidir').map((c) => c.args), [{ pedido: 5, decisao: null }]);
  assert.ok(registros(ponte).includes(`aba ${s.id}: pedido novo sem diálogo no terminal, decisões largadas`));

  // Com um diálogo na tela, nada sai.
  const outra = decisao({ pedido: 7 });
  adicionar_decisao(s, outra);
  conferir_decisoes_no_terminal(s);
  s.dialogo = { titulo: 'Permitir?' };
  await passar(1500);
  assert.ok(s.decisoes.includes(outra));
});

test('terminal: o campo do claude de volta por 10 s com decisões velhas da sessão as larga', async () => {
  const ponte = preparar();
  const s = sessao_terminal();
  const d = decisao({ pedido: 8, chegou: INICIO });
  adicionar_decisao(s, d);
  await passar(10001);
  conferir_decisoes_velhas(s, true);
  assert.equal(s.promptComDecisaoDesde, INICIO + 10001);
  await passar(5000);
  conferir_decisoes_velhas(s, false);
  assert.equal(s.promptComDecisaoDesde, 0, 'o campo sumiu: a contagem recomeça');
  conferir_decisoes_velhas(s, true);
  await passar(9999);
  conferir_decisoes_velhas(s, true);
  assert.equal(s.decisoes.length, 1);
  await passar(1);
  conferir_decisoes_velhas(s, true);
  assert.equal(s.decisoes.length, 0);
  assert.equal(s.estado, 'pronta');
  assert.ok(registros(ponte).includes(`aba ${s.id}: o prompt do claude voltou com 1 pedido(s) da sessão aberto(s): largados`));
});
