// As preferências no arquivo do programa: lidas no começo (ou trazidas do navegador quando o
// arquivo ainda não existe), cada mudança gravada com as chaves mudadas (para o lado nativo mesclar
// com o que outra janela gravou), uma gravação de cada vez; o arquivo que chega tarde não é
// sobrescrito pelo que a página tinha, e o que a pessoa mudou antes dele vale sobre ele.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { definirPonte } from '../src/nucleo/nativo.js';
import { carregar_preferencias, definir_armazenamento, gravar_json, gravar_texto, ler_json, ler_objeto, ler_texto,
  mudar_json, versao_das_preferencias } from '../src/nucleo/preferencias.js';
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

// Uma resposta que o teste entrega quando quiser (o arquivo que demora a ser lido).
function adiada() {
  let entregar;
  const p = new Promise((r) => {
    entregar = r;
  });
  return { p, entregar };
}

afterEach(() => definir_armazenamento(null));

test('o arquivo manda: o navegador vira cópia dele, e cada mudança vai ao arquivo', async () => {
  const nav = navegador({ 'uvo.nomesContas': '{"a":"velho"}', 'uvo.larguras': '{}', 'outra.coisa': 'x' });
  definir_armazenamento(nav);
  const ponte = criarPonteFalsa({
    preferencias: { valores: { 'uvo.nomesContas': '{"a":"Ana"}', 'uvo.arquivadas': '["s1"]' }, existia: true },
    guardar_preferencias: null,
  });
  definirPonte(ponte);
  const versao = versao_das_preferencias();
  const r = await carregar_preferencias();
  assert.equal(r.erro, null);
  assert.deepEqual(r.mudadas.sort(), ['uvo.arquivadas', 'uvo.larguras', 'uvo.nomesContas']);
  assert.equal(versao_das_preferencias(), versao + 1);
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
  // A segunda mudança chegou durante a primeira gravação: vai na seguinte, com a sua chave.
  assert.deepEqual(ponte.chamadasDe('guardar_preferencias').map((c) => c.args), [
    { valores: { 'uvo.nomesContas': '{"a":"Ana","b":"Bia"}', 'uvo.arquivadas': '["s1"]' },
      mudancas: { 'uvo.nomesContas': '{"a":"Ana","b":"Bia"}' } },
    { valores: { 'uvo.nomesContas': '{"a":"Ana","b":"Bia"}' }, mudancas: { 'uvo.arquivadas': null } },
  ]);
});

test('sem arquivo ainda (ou o ilegível posto de lado), as preferências do navegador vão para ele', async () => {
  definir_armazenamento(navegador({ 'uvo.principalOculta': '1', 'uvo.pastasRecentes': '["/a"]', 'x.y': 'z' }));
  const ponte = criarPonteFalsa({ preferencias: { valores: {}, existia: false }, guardar_preferencias: null });
  definirPonte(ponte);
  const versao = versao_das_preferencias();
  assert.deepEqual(await carregar_preferencias(), { erro: null, mudadas: [] });
  await esperar();
  const todas = { 'uvo.principalOculta': '1', 'uvo.pastasRecentes': '["/a"]' };
  assert.deepEqual(ponte.chamadasDe('guardar_preferencias').map((c) => c.args), [{ valores: todas, mudancas: todas }]);
  assert.equal(ler_texto('uvo.principalOculta'), '1');
  assert.equal(versao_das_preferencias(), versao, 'nada mudou para quem já leu o navegador');
});

// O arquivo demora (um disco lento, uma leitura presa): a página segue com a cópia do navegador, e
// o que a pessoa muda nesse meio-tempo não vai ao arquivo antes de ele ser lido. Quando ele chega,
// as outras preferências dele valem e as mudanças da pessoa ficam por cima, gravadas.
test('mudança feita antes de o arquivo chegar não o cobre com o que a página tinha, e vale sobre ele', async () => {
  const nav = navegador({ 'uvo.contasFechadas': '0' });
  definir_armazenamento(nav);
  const lido = adiada();
  const ponte = criarPonteFalsa({ preferencias: () => lido.p, guardar_preferencias: null });
  definirPonte(ponte);
  const carga = carregar_preferencias();
  await esperar();
  // Antes do arquivo: a cópia do navegador serve, e a pessoa fecha a lista e apaga as pastas.
  assert.equal(ler_texto('uvo.contasFechadas'), '0');
  gravar_texto('uvo.contasFechadas', '1');
  gravar_texto('uvo.pastasRecentes', null);
  gravar_json('uvo.larguras', { lateral: 300 });
  gravar_json('uvo.larguras', { lateral: 320 });
  assert.equal(ler_texto('uvo.contasFechadas'), '1');
  await esperar();
  assert.deepEqual(ponte.chamadasDe('guardar_preferencias'), [], 'nada vai ao arquivo antes de ele ser lido');

  const versao = versao_das_preferencias();
  lido.entregar({ valores: {
    'uvo.contasFechadas': '0',
    'uvo.nomesContas': '{"a":"Ana"}',
    'uvo.pastasRecentes': '["/p"]',
    'uvo.arquivadas': '["s1","s2"]',
  }, existia: true });
  const r = await carga;
  assert.equal(r.erro, null);
  assert.deepEqual(r.mudadas.sort(), ['uvo.arquivadas', 'uvo.nomesContas']);
  assert.equal(versao_das_preferencias(), versao + 1);
  const esperado = {
    'uvo.contasFechadas': '1',
    'uvo.nomesContas': '{"a":"Ana"}',
    'uvo.arquivadas': '["s1","s2"]',
    'uvo.larguras': '{"lateral":320}',
  };
  await esperar();
  assert.deepEqual(ponte.chamadasDe('guardar_preferencias').map((c) => c.args), [{ valores: esperado, mudancas: {
    'uvo.contasFechadas': '1', 'uvo.pastasRecentes': null, 'uvo.larguras': '{"lateral":320}',
  } }]);
  assert.deepEqual(Object.fromEntries(nav.mapa), esperado);
  assert.deepEqual(ler_objeto('uvo.nomesContas'), { a: 'Ana' });
  assert.equal(ler_texto('uvo.pastasRecentes'), null);
});

// Uma lista ou objeto mudado antes de o arquivo chegar: a mudança é refeita sobre o valor do
// arquivo, não sobre a cópia velha do navegador ([A] no navegador, [B] no arquivo, a pasta C
// lembrada: [C, B], e não [C, A]). Um valor inteiro gravado antes vale, e o passo depois dele
// vale sobre ele.
test('mudança de uma lista antes do arquivo chegar é refeita sobre o valor do arquivo', async () => {
  const nav = navegador({ 'uvo.pastasRecentes': '["/a"]', 'uvo.nomesContas': '{"x":"X"}' });
  definir_armazenamento(nav);
  const lido = adiada();
  const ponte = criarPonteFalsa({ preferencias: () => lido.p, guardar_preferencias: null });
  definirPonte(ponte);
  const carga = carregar_preferencias();
  const lembrar = (pasta) => mudar_json('uvo.pastasRecentes', (v) => [pasta, ...(Array.isArray(v) ? v : [])
    .filter((p) => p !== pasta)].slice(0, 10));
  lembrar('/c');
  lembrar('/d');
  assert.deepEqual(ler_json('uvo.pastasRecentes'), ['/d', '/c', '/a'], 'antes do arquivo, sobre a cópia do navegador');
  gravar_json('uvo.nomesContas', { y: 'Y' });
  mudar_json('uvo.nomesContas', (v) => ({ ...v, z: 'Z' }));
  mudar_json('uvo.larguras', (v) => ({ ...(v ?? {}), lateral: 300 }));
  lido.entregar({ valores: {
    'uvo.pastasRecentes': '["/b","/c"]',
    'uvo.nomesContas': '{"w":"W"}',
    'uvo.larguras': '{"historico":500}',
  }, existia: true });
  await carga;
  await esperar();
  const esperado = {
    'uvo.pastasRecentes': '["/d","/c","/b"]',
    'uvo.nomesContas': '{"y":"Y","z":"Z"}',
    'uvo.larguras': '{"historico":500,"lateral":300}',
  };
  assert.deepEqual(ponte.chamadasDe('guardar_preferencias').map((c) => c.args), [{ valores: esperado, mudancas: esperado }]);
  assert.deepEqual(Object.fromEntries(nav.mapa), esperado);
});

test('mudança antes do arquivo igual ao que ele já tem não o regrava', async () => {
  definir_armazenamento(navegador({}));
  const lido = adiada();
  const ponte = criarPonteFalsa({ preferencias: () => lido.p, guardar_preferencias: null });
  definirPonte(ponte);
  const carga = carregar_preferencias();
  gravar_texto('uvo.contasFechadas', '1');
  lido.entregar({ valores: { 'uvo.contasFechadas': '1' }, existia: true });
  assert.deepEqual(await carga, { erro: null, mudadas: [] });
  await esperar();
  assert.deepEqual(ponte.chamadasDe('guardar_preferencias'), []);
});

test('gravação que falha é dita; leitura que falha segue o navegador e não grava o arquivo', async () => {
  definir_armazenamento(navegador({ 'uvo.contasFechadas': '1' }));
  let ponte = criarPonteFalsa({ preferencias: { valores: {}, existia: false },
    guardar_preferencias: falha('No space left on device (os error 28)') });
  definirPonte(ponte);
  const falhas = [];
  assert.deepEqual(await carregar_preferencias({ falha: (e) => falhas.push(e) }), { erro: null, mudadas: [] });
  await esperar();
  await esperar();
  assert.deepEqual(falhas.map(String), ['No space left on device (os error 28)']);
  // As chaves da gravação que falhou vão com a próxima mudança.
  gravar_texto('uvo.principalOculta', '1');
  await esperar();
  await esperar();
  assert.deepEqual(ponte.chamadasDe('guardar_preferencias').at(-1).args.mudancas,
    { 'uvo.contasFechadas': '1', 'uvo.principalOculta': '1' });

  // O arquivo ilegível que não saiu do lugar: o lado nativo recusa a leitura (e avisa a janela).
  definir_armazenamento(navegador({ 'uvo.contasFechadas': '0' }));
  ponte = criarPonteFalsa({ preferencias: falha('/d/preferencias.json não se lê (x) e ficou como está') });
  definirPonte(ponte);
  gravar_texto('uvo.principalOculta', '1');
  const r = await carregar_preferencias();
  assert.equal(String(r.erro), '/d/preferencias.json não se lê (x) e ficou como está');
  assert.equal(ler_texto('uvo.contasFechadas'), '0');
  assert.equal(ler_texto('uvo.principalOculta'), '1');
  gravar_texto('uvo.contasFechadas', '1');
  assert.equal(ler_texto('uvo.contasFechadas'), '1');
  await esperar();
  assert.deepEqual(ponte.chamadasDe('guardar_preferencias'), []);

  // Resposta sem valores: o mesmo.
  definir_armazenamento(navegador({}));
  ponte = criarPonteFalsa({ preferencias: { existia: true }, guardar_preferencias: null });
  definirPonte(ponte);
  assert.equal((await carregar_preferencias()).erro, 'resposta sem valores');
  gravar_texto('uvo.contasFechadas', '1');
  await esperar();
  assert.deepEqual(ponte.chamadasDe('guardar_preferencias'), []);
});
