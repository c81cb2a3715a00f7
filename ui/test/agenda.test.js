// As rotinas no node: os pedidos da ferramenta de console (a sessão conhecida sempre tem resposta),
// o relógio que marca, espera, atrasa, pula e entrega, e os textos no horário local.
process.env.TZ = 'America/Sao_Paulo';
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { atender_pedido_de_agenda, SEM_SESSAO } from '../src/sessoes/agenda/pedidos.js';
import {
  andamento, andamento_em_texto, carregar_rotinas, esquecer_rotinas, motor, pausar_ou_retomar, rodar_agenda,
} from '../src/sessoes/agenda/rotinas.js';
import * as T from '../src/sessoes/agenda/textos.js';
import { falha } from './apoio/ponte_falsa.js';
import { preparar_abertura } from './apoio/abertura.js';
import { andar, escritas, passar, preparar, registros, sessao_fluxo, sessao_terminal, terminar } from './apoio/fluxo.js';

afterEach(() => {
  esquecer_rotinas();
  terminar();
});

// 2023-11-14 19:13:20 em São Paulo (UTC-3).
const MIN = 60000;

// Um lado nativo pequeno das rotinas: "cada N" com prazo por vezes, e "umaVez".
function seguinte({ quando, prazo, feitas, depoisDe }) {
  if (quando.tipo === 'umaVez') {
    return { proxima: feitas > 0 || depoisDe >= quando.em ? null : quando.em, restantes: feitas > 0 ? 0 : 1 };
  }
  const vezes = prazo?.vezes;
  if (typeof vezes === 'number' && feitas >= vezes) return { proxima: null, restantes: 0 };
  return { proxima: depoisDe + quando.minutos * MIN, restantes: typeof vezes === 'number' ? vezes - feitas : null };
}

function montar({ quando, quandoTexto, prazo }) {
  let q = quando;
  if (!q) {
    const m = /^cada (\d+)m$/.exec(String(quandoTexto ?? '').trim());
    if (!m) throw `não entendi "${quandoTexto}"`;
    q = { tipo: 'cada', minutos: Number(m[1]) };
  }
  if (q.tipo === 'cada' && q.minutos < 5) throw 'o intervalo mínimo de uma rotina é de 5 minutos';
  if (q.tipo !== 'umaVez' && (!prazo || (prazo.ate === null && prazo.vezes === null))) {
    throw 'toda rotina tem prazo: diga até quando, com uma data (AAAA-MM-DD) ou um número de execuções';
  }
  const proxima = q.tipo === 'umaVez' ? q.em : Date.now() + q.minutos * MIN;
  return { quando: q, prazo: q.tipo === 'umaVez' ? { ate: null, vezes: null } : prazo, proxima, execucoes: prazo?.vezes ?? null };
}

function preparar_agenda(roteiro = {}, abrindo = false) {
  const respostas = [];
  const { ponte } = (abrindo ? preparar_abertura : (r) => ({ ponte: preparar(r) }))({
    rotinas_guardadas: [],
    guardar_rotinas: null,
    rotina_montar: montar,
    rotina_seguinte: seguinte,
    responder_agenda: (a) => {
      respostas.push(a);
      return true;
    },
    ...roteiro,
  });
  return { ponte, respostas };
}

async function pedir(id, pedido, corpo) {
  await atender_pedido_de_agenda(id, pedido, corpo);
  await andar();
}

const pronta = (extra = {}) => {
  const s = sessao_fluxo({ sessao: 'conv-1', estado: 'pronta', ...extra });
  s.canal.pronto = true;
  return s;
};

test('pedido de uma sessão conhecida sempre tem resposta, mesmo com as rotinas desligadas', async () => {
  const { respostas } = preparar_agenda({ rotinas_guardadas: null });
  const s = pronta();
  await carregar_rotinas(); // outra janela: `rotinas_guardadas` responde null
  const casos = [
    [s.id, { acao: 'listar' }, false, 'as rotinas ficam na primeira janela do UVO: agende por lá'],
    [s.id, { acao: 'criar', pedido: 'x', quando: 'cada 30m', vezes: 4 }, false, 'as rotinas ficam na primeira janela do UVO: agende por lá'],
    [999, { acao: 'listar' }, false, SEM_SESSAO],
  ];
  for (const [i, [id, corpo]] of casos.entries()) await pedir(id, 10 + i, corpo);
  // Listar não depende do motor ligado: a sessão não tem rotinas.
  assert.deepEqual(respostas, [
    { pedido: 10, ok: true, texto: 'Nenhuma rotina agendada nesta conversa.' },
    { pedido: 11, ok: false, texto: casos[1][3] },
    { pedido: 12, ok: false, texto: SEM_SESSAO },
  ]);
});

test('criar, listar e cancelar pela ferramenta; erros com o texto certo', async () => {
  const { ponte, respostas } = preparar_agenda();
  const s = pronta();
  const outra = pronta({ sessao: 'conv-2' });
  const term = sessao_terminal({ sessao: 'conv-3' });
  const nova = sessao_fluxo({ sessao: '' });
  await carregar_rotinas();
  const casos = [
    [s.id, { acao: 'criar', pedido: ' rodar os testes ', quando: 'cada 30m', vezes: 4 }, true,
      'Agendado (r1): a cada 30 min; próxima execução hoje 19:43; 4 execuções ao todo. A rotina aparece para a pessoa na seção "Agendado" do UVO, e ela pode pausar ou cancelar por lá.'],
    [s.id, { acao: 'listar' }, true,
      'r1: a cada 30 min; próxima execução hoje 19:43; 4 execuções ao todo; feitas: 0. Pedido: rodar os testes'],
    [outra.id, { acao: 'cancelar', rotina: 'r1' }, false, 'não há rotina r1 nesta conversa: veja as daqui com --listar'],
    [outra.id, { acao: 'cancelar' }, false, 'não há rotina sem id nesta conversa: veja as daqui com --listar'],
    [term.id, { acao: 'criar', pedido: 'x', quando: 'cada 30m', vezes: 1 }, false, 'esta sessão não recebe rotinas'],
    [nova.id, { acao: 'criar', pedido: 'x', quando: 'cada 30m', vezes: 1 }, false,
      'a sessão ainda não tem conversa: mande o primeiro pedido antes de agendar'],
    [s.id, { acao: 'criar', pedido: '  ', quando: 'cada 30m', vezes: 1 }, false, 'faltou o pedido da rotina'],
    [s.id, { acao: 'criar', pedido: 'x', quando: 'cada 3m', vezes: 1 }, false, 'o intervalo mínimo de uma rotina é de 5 minutos'],
    [s.id, { acao: 'criar', pedido: 'x', quando: 'cada 30m', vezes: '4' }, false,
      'toda rotina tem prazo: diga até quando, com uma data (AAAA-MM-DD) ou um número de execuções'],
    [s.id, { acao: 'apagar' }, false, 'pedido de agenda desconhecido'],
    [s.id, {}, false, 'pedido de agenda desconhecido'],
    [s.id, { acao: 'cancelar', rotina: ' r1 ' }, true, 'Rotina r1 cancelada.'],
    [s.id, { acao: 'listar' }, true, 'Nenhuma rotina agendada nesta conversa.'],
  ];
  for (const [i, [id, corpo]] of casos.entries()) await pedir(id, i + 1, corpo);
  assert.deepEqual(respostas, casos.map(([, , ok, texto], i) => ({ pedido: i + 1, ok, texto })));
  const guardadas = ponte.chamadasDe('guardar_rotinas').map((c) => c.args.rotinas.map((r) => r.id));
  assert.deepEqual(guardadas, [['r1'], []], 'o arquivo acompanha a criação e o cancelamento');
  assert.equal(ponte.chamadasDe('guardar_rotinas')[0].args.rotinas[0].criadaPor, 'claude');
  assert.ok(registros(ponte).includes('rotina r1 cancelada: pelo claude, na aba ' + s.id));
});

test('criada sem que a ferramenta ouvisse a resposta: a rotina é desfeita', async () => {
  const { ponte } = preparar_agenda({ responder_agenda: false });
  const s = pronta();
  await carregar_rotinas();
  await pedir(s.id, 7, { acao: 'criar', pedido: 'x', quando: 'cada 30m', vezes: 2 });
  assert.deepEqual(motor.lista, []);
  assert.ok(registros(ponte).includes('rotina r1 cancelada: a ferramenta não esperou a resposta'));
  // Uma falha do próprio comando conta como não entregue.
  ponte.responder('responder_agenda', falha('quebrou'));
  await pedir(s.id, 8, { acao: 'criar', pedido: 'y', quando: 'cada 30m', vezes: 2 });
  assert.deepEqual(motor.lista, []);
});

test('relógio: espera a decisão, entrega atrasada, pula a que encontra a anterior rodando e some no fim', async () => {
  const { ponte } = preparar_agenda({
    rotinas_guardadas: () => [{
      id: 'r7', sessao: 'conv-1', conta: 'principal', pasta: '/p', nome: '', effort: null, modo: null, modelo: null,
      pedido: 'revisar', quando: { tipo: 'cada', minutos: 10 }, prazo: { ate: null, vezes: 3 }, criadaPor: 'pessoa',
      criadaEm: 0, proxima: Date.now() + 10 * MIN, ultima: null, feitas: 0, puladas: 0, pausada: false,
    }, {
      id: 'r9', sessao: 'conv-1', conta: 'principal', pasta: '/p', pedido: 'sem próxima', quando: { tipo: 'cada', minutos: 10 },
      criadaPor: 'pessoa', criadaEm: 0, proxima: null,
    }],
  });
  const s = pronta();
  s.decisoes.push({ id: 'd1' });
  await carregar_rotinas();
  assert.deepEqual(motor.lista.map((r) => r.id), ['r7'], 'sem próxima execução não carrega');
  assert.equal(motor.contador, 7, "o contador vem das que ficaram");
  const r = motor.lista[0];
  assert.equal(andamento(r).aba, s);
  assert.equal(andamento(r).restantes, 3);

  await passar(10 * MIN);
  assert.ok(andamento(r).pendente, 'na hora, com a decisão aberta, fica esperando');
  assert.match(andamento_em_texto(r), /^na hora: espera a sessão poder receber · 0 de 3$/);
  await passar(6 * MIN); // a decisão sai depois de 5 min
  s.decisoes = [];
  await rodar_agenda();
  await andar();
  const [msg] = escritas(ponte, s.id);
  assert.equal(msg.message.content[0].text,
    '[Rotina agendada no UVO · execução 1 de 3 · atrasada: era para 14/11 19:23 · próxima: 14/11 19:39]\nrevisar');
  assert.equal(r.feitas, 1);
  assert.equal(s.canal.ocupado, true);

  // A próxima chega com a anterior rodando: pulada, e o total continua 3.
  s.estado = 'trabalhando';
  await passar(10 * MIN);
  await rodar_agenda();
  assert.deepEqual([r.feitas, r.puladas], [1, 1]);
  assert.match(andamento_em_texto(r), / · 1 de 3 · 1 pulada$/);
  assert.ok(registros(ponte).includes('rotina r7: execução pulada (a anterior ainda não terminou)'));

  // Terminada a vez, as duas que faltam vão; a última diz isso e a rotina sai da lista.
  s.estado = 'pronta';
  s.canal.ocupado = false;
  await passar(10 * MIN);
  await rodar_agenda();
  s.canal.ocupado = false;
  await passar(10 * MIN);
  await rodar_agenda();
  const textos = escritas(ponte, s.id).map((m) => m.message.content[0].text.split('\n')[0]);
  assert.equal(textos.length, 3);
  assert.match(textos[2], /execução 3 de 3 · última execução\]$/);
  assert.deepEqual(motor.lista, []);
  assert.deepEqual(ponte.chamadasDe('guardar_rotinas').at(-1).args.rotinas, []);
});

test('conversa fechada: reabre em segundo plano; sem sessão na tentativa seguinte, pausa com o aviso', async () => {
  const { ponte } = preparar_agenda({
    rotinas_guardadas: () => [{
      id: 'r1', sessao: 'conv-x', conta: 'trabalho', pasta: '/p', pedido: 'oi', quando: { tipo: 'cada', minutos: 5 },
      prazo: { ate: null, vezes: 2 }, criadaPor: 'pessoa', criadaEm: 0, proxima: Date.now() + 1000,
    }],
    abrir: falha('não abriu'),
  }, true);
  await carregar_rotinas();
  await passar(15000);
  await andar();
  const r = motor.lista[0];
  assert.equal(andamento(r).pendente.reabriu, true);
  assert.equal(ponte.chamadasDe('abrir').length, 1, 'uma reabertura');
  assert.ok(registros(ponte).includes('rotina r1: reabrindo a conversa conv-x em /p (trabalho)'));
  // A falha da reabertura sai na linha da aba e na da rotina, com a mesma mensagem.
  assert.ok(registros(ponte).includes('erro: aba: não abriu claude em /p: não abriu'), registros(ponte).join('\n'));
  assert.ok(registros(ponte).includes('erro: rotina r1: reabrir a conversa: não abriu'), registros(ponte).join('\n'));
  const pedido = ponte.chamadasDe('abrir')[0].args.pedido;
  assert.deepEqual([pedido.conta, pedido.cwd], ['trabalho', '/p']);
  assert.ok(JSON.stringify(pedido).includes('conv-x'), 'retomando a conversa da rotina');
  await passar(15000);
  assert.equal(r.pausada, true);
  assert.equal(andamento(r).aviso, 'A conversa não reabriu na hora marcada, e a rotina ficou pausada. Abra a conversa e retome, ou cancele.');
  assert.ok(registros(ponte).includes('erro: rotina r1: a conversa conv-x não reabriu; rotina pausada'));
  // Retomar com o prazo vencido deixa pausada e diz por quê.
  ponte.responder('rotina_seguinte', { proxima: null, restantes: 0 });
  await pausar_ou_retomar(r);
  assert.deepEqual([r.pausada, andamento(r).aviso], [true, 'O prazo venceu enquanto a rotina estava pausada: estenda o prazo ou cancele.']);
});

test('textos no horário local', () => {
  const agora = new Date(2026, 11, 12, 10, 0).getTime(); // sábado, 12/12/2026 10:00
  const em = (d, h, m = 0) => new Date(2026, 11, d, h, m).getTime();
  const casos = [
    [T.quando_relativo(em(12, 10, 30), agora), 'hoje 10:30'],
    [T.quando_relativo(em(13, 9), agora), 'amanhã 09:00'],
    [T.quando_relativo(em(11, 9), agora), 'ontem 09:00'],
    [T.quando_relativo(em(15, 9), agora), 'ter. 09:00'],
    [T.quando_relativo(em(25, 9), agora), '25/12 09:00'],
    [T.quando_relativo(null, agora), 'acabou'],
    [T.data_curta(em(13, 9)), '13/12 09:00'],
    [T.dia_e_mes('2026-12-20'), '20/12'],
    [T.descrever_quando({ tipo: 'diario', hora: 9, minuto: 5 }), 'todo dia às 09:05'],
    [T.descrever_quando({ tipo: 'uteis', hora: 18, minuto: 0 }), 'de segunda a sexta às 18:00'],
    [T.descrever_quando({ tipo: 'cada', minutos: 120 }), 'a cada 2 h'],
    [T.descrever_quando({ tipo: 'cada', minutos: 90 }), 'a cada 90 min'],
    [T.descrever_quando({ tipo: 'umaVez', em: em(13, 9) }, agora), 'uma vez, amanhã 09:00'],
    [T.cabecalho_da_execucao({ pedido: 'p', quando: { tipo: 'diario', hora: 9, minuto: 0 }, prazo: { ate: null, vezes: 10 } }, 3,
      { proxima: em(13, 9), restantes: 7 }, { marcada: em(12, 9, 58), manual: false }, agora),
    '[Rotina agendada no UVO · execução 3 de 10 · próxima: 13/12 09:00]\np'],
    [T.cabecalho_da_execucao({ pedido: 'p', quando: { tipo: 'umaVez', em: agora }, prazo: {} }, 1,
      { proxima: null, restantes: 0 }, { marcada: agora, manual: true }, agora),
    '[Rotina agendada no UVO · execução 1 · rodada agora a pedido da pessoa · execução única]\np'],
    [T.cabecalho_da_execucao({ pedido: 'p', quando: { tipo: 'diario', hora: 9, minuto: 0 }, prazo: { ate: '2026-12-20', vezes: null } },
      2, { proxima: em(13, 9), restantes: null }, { marcada: agora }, agora),
    '[Rotina agendada no UVO · execução 2 · próxima: 13/12 09:00 · termina em 20/12]\np'],
    [T.andamento_em_texto({ quando: { tipo: 'diario' }, prazo: { ate: '2026-12-20', vezes: null }, proxima: em(13, 9), feitas: 1, puladas: 2 },
      { restantes: 1 }, agora), 'próxima amanhã 09:00 · até 20/12 · 1 de 2 · 2 puladas'],
    [T.andamento_em_texto({ quando: { tipo: 'cada' }, prazo: { ate: '2026-12-20' }, pausada: true, feitas: 1 }, {}, agora),
      'pausada · até 20/12 · 1 feita'],
    [T.descrever_rotina({ quando: { tipo: 'diario', hora: 9, minuto: 0 }, prazo: { ate: '2026-12-20', vezes: null }, proxima: em(13, 9) }, 1, agora),
      'todo dia às 09:00; próxima execução amanhã 09:00; termina em 20/12, 1 execução'],
    [T.descrever_rotina({ quando: { tipo: 'cada', minutos: 30 }, prazo: { ate: null, vezes: 1 }, proxima: em(12, 10, 30) }, 1, agora),
      'a cada 30 min; próxima execução hoje 10:30; 1 execução ao todo'],
    [T.extensao_do_prazo({ prazo: { ate: '2026-12-01', vezes: null } }, agora)?.rotulo, 'Estender até 19/12'],
    [T.extensao_do_prazo({ prazo: { ate: '2026-12-20', vezes: null } }, agora)?.rotulo, 'Estender até 27/12'],
    [T.extensao_do_prazo({ prazo: { ate: null, vezes: 4 } }, agora)?.prazo.vezes, 9],
    [T.extensao_do_prazo({ quando: { tipo: 'umaVez' }, prazo: { ate: null, vezes: null } }, agora), null],
  ];
  for (const [obtido, esperado] of casos) assert.equal(obtido, esperado);
});
