import { test } from 'node:test';
import assert from 'node:assert/strict';
import { COMANDOS, definirPonte, invocar, invocarBytes, ouvir, abrirSaida } from '../src/nucleo/nativo.js';
import { criarPonteFalsa, falha, montar_quadro } from './apoio/ponte_falsa.js';

test('só os 58 comandos do programa passam pela ponte', async () => {
  assert.equal(COMANDOS.size, 58);
  const ponte = criarPonteFalsa();
  definirPonte(ponte);
  await assert.rejects(invocar('apagar_tudo', {}), (e) => e === 'comando desconhecido: apagar_tudo');
  await assert.rejects(invocar('Config', {}), /comando desconhecido/, 'maiúsculas contam');
  await assert.rejects(invocarBytes('ler_memoria', new ArrayBuffer(1)), /comando desconhecido/);
  assert.equal(ponte.chamadas.length, 0, 'nada chegou à ponte');
  assert.equal(await invocar('config', {}), null);
  assert.equal(ponte.chamadas.length, 1);
});

test('sem ponte, a chamada falha como valor em vez de lançar', async () => {
  definirPonte(null);
  await assert.rejects(invocar('config'), (e) => e === 'ponte com o lado nativo não definida');
});

test('ponte falsa: roteiro, falhas, registro das chamadas e eventos', async () => {
  const ponte = criarPonteFalsa({
    config: { contas: ['principal'] },
    abrir: (args) => ({ id: 7, pid: 1, cwd: args.pedido.cwd, confiavel: true }),
    fechar: falha('a aba 9 não existe'),
    catalogo: { fonte: 'pastas', erro: null, projetos: [], repos: [] },
  });
  definirPonte(ponte);
  assert.deepEqual(await invocar('config'), { contas: ['principal'] });
  assert.deepEqual(await invocar('abrir', { pedido: { cwd: '/x' } }), { id: 7, pid: 1, cwd: '/x', confiavel: true });
  await assert.rejects(invocar('fechar', { id: 9 }), (e) => e === 'a aba 9 não existe');
  assert.equal((await invocar('catalogo', { recarregar: false })).erro, null, 'um campo "erro" não é falha');
  ponte.responder('fechar', null);
  assert.equal(await invocar('fechar', { id: 9 }), null);
  assert.deepEqual(ponte.chamadasDe('fechar').map((c) => c.args), [{ id: 9 }, { id: 9 }]);

  const vistos = [];
  const desfazer = ouvir('aba-fim', (v) => vistos.push(v));
  assert.equal(ponte.emitir('aba-fim', { id: 7, codigo: 0 }), 1);
  desfazer();
  assert.equal(ponte.emitir('aba-fim', { id: 7 }), 0);
  assert.deepEqual(vistos, [{ id: 7, codigo: 0 }]);

  const estrita = criarPonteFalsa({}, { estrita: true });
  await assert.rejects(estrita.invocar('historico', {}), /sem roteiro para historico/);
});

test('quadros de saída no formato do programa', async () => {
  const ponte = criarPonteFalsa();
  definirPonte(ponte);
  assert.equal(ponte.empurrarSaida([{ id: 1, dados: 'x' }]), false, 'sem canal o quadro se perde');
  const recebidos = [];
  assert.equal(await abrirSaida((q) => recebidos.push(q)), 'canal-falso');
  assert.equal(ponte.empurrarSaida([{ id: 1, dados: 'olá' }, { id: 0x01020304, dados: new Uint8Array([0, 255]) }]), true);
  const q = recebidos[0];
  const v = new DataView(q.buffer, q.byteOffset, q.byteLength);
  assert.equal(v.getUint32(0, true), 1);
  assert.equal(v.getUint32(4, true), 4);
  assert.equal(new TextDecoder().decode(q.subarray(8, 12)), 'olá');
  assert.equal(v.getUint32(12, true), 0x01020304);
  assert.equal(v.getUint32(16, true), 2);
  assert.deepEqual([...q.subarray(20)], [0, 255]);
  assert.equal(montar_quadro([]).length, 0);
});
