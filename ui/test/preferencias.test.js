// As preferências no arquivo do programa: lidas no começo (ou trazidas do navegador quando o
// arquivo ainda não existe), cada mudança gravada inteira, uma gravação de cada vez, e o aviso de
// um arquivo que não pôde ser lido.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { definirPonte } from '../src/nucleo/nativo.js';
import { carregar_preferencias, definir_armazenamento, gravar_json, gravar_texto, ler_objeto, ler_texto }
  from '../src/nucleo/preferencias.js';
import { criarPonteFalsa, falha } from './apoio/ponte_falsa.js';

// Um armazenamento do navegador em memória, com as chaves enumeráveis.
function navegador(inicial = {}) {
  const m = new Map(Object.entries(inicial));
  return {
    mapa: m,
    get length() { return m.size; },
    key: (i) => [...m.keys()][i] ?? null,
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => m.set(k, String(v)),
    removeItem: (k) => m.delete(k),
  };
}

const esperar = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => definir_armazenamento(null));

test('o arquivo manda: o navegador vira cópia dele, e cada mudança vai ao arquivo', async () => {
  const nav = navegador({ 'uvo.nomesContas': '{"a":"velho"}', 'uvo.larguras': '{}', 'outra.coisa': 'x' });
  definir_armazenamento(nav);
  const ponte = criarPonteFalsa({
    preferencias: { valores: { 'uvo.nomesContas': '{"a":"Ana"}', 'uvo.arquivadas': '["s1"]' }, existia: true, aviso: null },
    guardar_preferencias: null,
  });
  definirPonte(ponte);
  assert.deepEqual(await carregar_preferencias(), { aviso: null, erro: null });
  assert.deepEqual(ler_objeto('uvo.nomesContas'), { a: 'Ana' });
  assert.equal(ler_texto('uvo.larguras'), null);
  assert.deepEqual(Object.fromEntries(nav.mapa),
    { 'uvo.nomesContas': '{"a":"Ana"}', 'uvo.arquivadas': '["s1"]', 'outra.coisa': 'x' });
  assert.deepEqual(ponte.chamadasDe('guardar_preferencias'), []);

  gravar_json('uvo.nomesContas', { a: 'Ana', b: 'Bia' });
  gravar_texto('uvo.arquivadas', null);
  // A mesma coisa de novo não grava.
  gravar_json('uvo.nomesContas', { a: 'Ana', b: 'Bia' });
  await esperar();
  await esperar();
  // A segunda mudança chegou durante a primeira gravação: vai na seguinte, com tudo.
  assert.deepEqual(ponte.chamadasDe('guardar_preferencias').map((c) => c.args), [
    { valores: { 'uvo.nomesContas': '{"a":"Ana","b":"Bia"}', 'uvo.arquivadas': '["s1"]' } },
    { valores: { 'uvo.nomesContas': '{"a":"Ana","b":"Bia"}' } },
  ]);
});

test('sem arquivo ainda, as preferências do navegador vão para ele', async () => {
  definir_armazenamento(navegador({ 'uvo.principalOculta': '1', 'uvo.pastasRecentes': '["/a"]', 'x.y': 'z' }));
  const ponte = criarPonteFalsa({ preferencias: { valores: {}, existia: false, aviso: null }, guardar_preferencias: null });
  definirPonte(ponte);
  await carregar_preferencias();
  await esperar();
  assert.deepEqual(ponte.chamadasDe('guardar_preferencias').map((c) => c.args),
    [{ valores: { 'uvo.principalOculta': '1', 'uvo.pastasRecentes': '["/a"]' } }]);
  assert.equal(ler_texto('uvo.principalOculta'), '1');
});

test('arquivo ilegível: o aviso vem para a página; gravação que falha é dita; leitura que falha segue o navegador', async () => {
  definir_armazenamento(navegador({ 'uvo.contasFechadas': '1' }));
  const aviso = 'As preferências em /d/preferencias.json não puderam ser lidas (x).';
  let ponte = criarPonteFalsa({ preferencias: { valores: {}, existia: false, aviso },
    guardar_preferencias: falha('No space left on device (os error 28)') });
  definirPonte(ponte);
  const falhas = [];
  assert.deepEqual(await carregar_preferencias({ falha: (e) => falhas.push(e) }), { aviso, erro: null });
  await esperar();
  await esperar();
  assert.deepEqual(falhas.map(String), ['No space left on device (os error 28)']);

  definir_armazenamento(navegador({ 'uvo.contasFechadas': '0' }));
  ponte = criarPonteFalsa({ preferencias: falha('comando desconhecido') });
  definirPonte(ponte);
  const r = await carregar_preferencias();
  assert.equal(String(r.erro), 'comando desconhecido');
  assert.equal(ler_texto('uvo.contasFechadas'), '0');
  gravar_texto('uvo.contasFechadas', '1');
  await esperar();
  assert.deepEqual(ponte.chamadasDe('guardar_preferencias'), []);
});
