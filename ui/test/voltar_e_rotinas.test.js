// Voltar e bifurcar numa conversa com rotina, no node (abertura, ponte e relógio falsos): a rotina
// fica com a conversa de onde saiu quando se bifurca, e segue a conversa nova quando se volta.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { andamento, carregar_rotinas, esquecer_rotinas, ligar_rotinas_as_sessoes, motor } from '../src/sessoes/agenda/rotinas.js';
import { bifurcar, voltar_ate } from '../src/vistas/conversa/voltar.js';
import { tela } from '../src/nucleo/estado.js';
import { preparar_abertura } from './apoio/abertura.js';
import { INICIO, andar, passar, sessao_fluxo, terminar } from './apoio/fluxo.js';

afterEach(() => {
  esquecer_rotinas();
  terminar();
});

const HORA = 3600000;
const PEDIDO = { uuid: 'u2', pai: 'u1', texto: 'segundo pedido' };

// Uma sessão com a conversa conv-1 e uma rotina dela, guardada da vez anterior.
async function sessao_com_rotina() {
  preparar_abertura({
    rotinas_guardadas: [{
      id: 'r1', sessao: 'conv-1', conta: 'principal', pasta: '/home/ana/loja', nome: 'loja', effort: null, modo: null,
      modelo: null, pedido: 'rode os testes', quando: { tipo: 'cada', minutos: 60 }, prazo: { ate: null, vezes: 5 },
      criadaPor: 'pessoa', criadaEm: INICIO, proxima: INICIO + HORA, ultima: null, feitas: 0, puladas: 0, pausada: false,
    }],
    guardar_rotinas: null,
    rotina_seguinte: () => ({ proxima: INICIO + 2 * HORA, restantes: 4 }),
  });
  const s = sessao_fluxo({ id: 7, cwd: '/home/ana/loja', sessao: 'conv-1', capa: false, estado: 'pronta',
    transcript: '/home/ana/.claude/projects/-home-ana-loja/conv-1.jsonl' });
  s.canal.pronto = true;
  await carregar_rotinas();
  const r = motor.lista[0];
  assert.equal(andamento(r).aba, s);
  return { s, r };
}

test('bifurcar: a rotina fica com a conversa de onde saiu, mesmo depois que a sessão dela fecha', async () => {
  const { s, r } = await sessao_com_rotina();
  await bifurcar(s, PEDIDO);
  await andar();
  const nova = tela.sessoes.find((x) => x !== s);
  // A bifurcada ainda não tem o id da conversa nova: não é a dona de conv-1.
  assert.deepEqual([nova.sessao, nova.viva], ['', true]);
  ligar_rotinas_as_sessoes();
  assert.equal(andamento(r).aba, s);
  // A sessão de origem acaba: a rotina não passa para a bifurcada, espera reabrir conv-1.
  s.viva = false;
  ligar_rotinas_as_sessoes();
  assert.deepEqual([andamento(r).aba, r.sessao], [s, 'conv-1']);
  nova.sessao = 'conv-2'; // o claude disse o id da bifurcada
  ligar_rotinas_as_sessoes();
  assert.deepEqual([andamento(r).aba, r.sessao], [s, 'conv-1']);
});

test('voltar a conversa: a rotina passa para a sessão reaberta e segue o id da conversa nova', async () => {
  const { s, r } = await sessao_com_rotina();
  const indo = voltar_ate(s, PEDIDO, true, false);
  await passar(8000); // o fim da aba não chega: o fechamento espera no máximo 8 s
  await indo;
  await andar();
  const nova = tela.sessoes.find((x) => x !== s);
  assert.equal(andamento(r).aba, nova);
  ligar_rotinas_as_sessoes();
  assert.deepEqual([andamento(r).aba, r.sessao, nova.rascunho], [nova, 'conv-1', 'segundo pedido']);
  nova.sessao = 'conv-2';
  ligar_rotinas_as_sessoes();
  assert.deepEqual([andamento(r).aba, r.sessao], [nova, 'conv-2']);
});
