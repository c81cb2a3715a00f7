// As preferências no arquivo do programa: lidas no começo (ou trazidas do navegador quando o
// arquivo ainda não existe), cada mudança gravada com as chaves mudadas (para o lado nativo mesclar
// com o que outra janela gravou), uma gravação de cada vez; o arquivo que chega tarde não é
// sobrescrito pelo que a página tinha, e o que a pessoa mudou antes dele vale sobre ele.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { definirPonte } from '../src/nucleo/nativo.js';
import { carregar_preferencias, definir_armazenamento, gravar_json, gravar_texto, ler_json, ler_objeto, ler_texto,
  mudar_json, ouvir_preferencias, versao_das_preferencias } from '../src/nucleo/preferencias.js';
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
      mudancas: { 'uvo.nomesContas': '{"a":"Ana","b":"Bia"}' }, bases: { 'uvo.nomesContas': '{"a":"Ana"}' } },
    { valores: { 'uvo.nomesContas': '{"a":"Ana","b":"Bia"}' }, mudancas: { 'uvo.arquivadas': null },
      bases: { 'uvo.arquivadas': '["s1"]' } },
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
  assert.deepEqual(ponte.chamadasDe('guardar_preferencias').map((c) => c.args), [{ valores: todas, mudancas: todas,
    bases: { 'uvo.principalOculta': null, 'uvo.pastasRecentes': null } }]);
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
  }, bases: { 'uvo.contasFechadas': '0', 'uvo.pastasRecentes': '["/p"]', 'uvo.larguras': null } }]);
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
  // As mudadas por passo levam o valor do arquivo sobre o qual o passo foi refeito; todas, a base.
  assert.deepEqual(ponte.chamadasDe('guardar_preferencias').map((c) => c.args), [{ valores: esperado, mudancas: esperado,
    antes: { 'uvo.pastasRecentes': '["/b","/c"]', 'uvo.larguras': '{"historico":500}' },
    bases: { 'uvo.pastasRecentes': '["/b","/c"]', 'uvo.nomesContas': '{"w":"W"}', 'uvo.larguras': '{"historico":500}' } }]);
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

// O lado nativo com o arquivo em memória, como o de verdade sob a trava: grava por chave sobre o
// que o arquivo tem, recusa a mudança feita sobre um valor que outra janela já trocou e devolve
// sempre o que o arquivo tem. `presa`: o erro da trava segura por outro processo.
function arquivo_em_memoria(inicial = {}) {
  const arq = { valores: { ...inicial }, presa: null, guardar: 0, recusadas: 0 };
  arq.roteiro = {
    preferencias: () => ({ valores: { ...arq.valores }, existia: true }),
    guardar_preferencias: ({ mudancas, antes = {} }) => {
      arq.guardar += 1;
      if (arq.presa) return falha(arq.presa);
      for (const [chave, v] of Object.entries(antes)) {
        if ((arq.valores[chave] ?? null) !== v) {
          arq.recusadas += 1;
          return { gravado: false, valores: { ...arq.valores } };
        }
      }
      for (const [chave, v] of Object.entries(mudancas)) {
        if (v === null) delete arq.valores[chave];
        else arq.valores[chave] = v;
      }
      return { gravado: true, valores: { ...arq.valores } };
    },
  };
  return arq;
}

// Espera as promessas da página assentarem (cada gravação são poucas voltas; setImmediate não é
// trocado pelos temporizadores de mentira).
async function assentar() {
  for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
}

// Duas janelas do programa na mesma casa, cada uma com a sua página (o módulo carregado duas
// vezes) e a sua cópia: a segunda muda uma chave, e a primeira, com a cópia velha, muda a mesma
// chave depois. A mudança da primeira é refeita sobre o valor da segunda, e nenhuma se perde: o
// padrão das sessões novas (effort numa, modo na outra), as pastas recentes (W1, W2, W3 lembradas
// uma janela de cada vez), os nomes das contas e as conversas arquivadas. A primeira fica sabendo
// também das chaves que só a outra mudou.
test('duas janelas mudando as mesmas preferências, uma depois da outra: nada se perde', async () => {
  const arq = arquivo_em_memoria({ 'uvo.arquivadas': '["s0"]' });
  definirPonte(criarPonteFalsa(arq.roteiro));
  const j1 = await import('../src/nucleo/preferencias.js?janela=1');
  const j2 = await import('../src/nucleo/preferencias.js?janela=2');
  j1.definir_armazenamento(navegador());
  j2.definir_armazenamento(navegador());
  await j1.carregar_preferencias();
  await j2.carregar_preferencias();
  const recentes = (pasta) => (v) => [pasta, ...(Array.isArray(v) ? v : []).filter((p) => p.toLowerCase() !== pasta.toLowerCase())]
    .slice(0, 10);
  const arquivar = (id) => (v) => [...(Array.isArray(v) ? v : []).filter((x) => x !== id), id];
  const nomear = (conta, nome) => (v) => ({ ...(v ?? {}), [conta]: nome });
  const padrao = (chave, valor) => (v) => ({ effort: '', effortSubagentes: '', modo: '', remoto: '', ...(v ?? {}), [chave]: valor });
  const passos = [
    [j2, 'uvo.sessoesNovas', padrao('effort', 'medium')],
    [j1, 'uvo.sessoesNovas', padrao('modo', 'plan')],
    [j1, 'uvo.pastasRecentes', recentes('/W1')],
    [j2, 'uvo.pastasRecentes', recentes('/W2')],
    [j1, 'uvo.pastasRecentes', recentes('/W3')],
    [j2, 'uvo.nomesContas', nomear('a', 'Ana')],
    [j1, 'uvo.nomesContas', nomear('b', 'Bia')],
    [j1, 'uvo.arquivadas', arquivar('s1')],
    [j2, 'uvo.arquivadas', arquivar('s2')],
    [j2, 'uvo.larguras', () => ({ lateral: 300 })],
  ];
  for (const [janela, chave, mudar] of passos) {
    janela.mudar_json(chave, mudar);
    await assentar();
  }
  const esperado = {
    'uvo.sessoesNovas': { effort: 'medium', effortSubagentes: '', modo: 'plan', remoto: '' },
    'uvo.pastasRecentes': ['/W3', '/W2', '/W1'],
    'uvo.nomesContas': { a: 'Ana', b: 'Bia' },
    'uvo.arquivadas': ['s0', 's1', 's2'],
    'uvo.larguras': { lateral: 300 },
  };
  const noArquivo = Object.fromEntries(Object.entries(arq.valores).map(([c, v]) => [c, JSON.parse(v)]));
  assert.deepEqual(noArquivo, esperado);
  // As cinco feitas sobre a cópia velha (modo, W2, W3, Bia, s2) foram recusadas e refeitas.
  assert.equal(arq.recusadas, 5);
  // A primeira janela, que gravou depois de cada mudança da outra, tem tudo (a última, das
  // larguras, chega com a próxima gravação dela).
  const versao = j1.versao_das_preferencias();
  j1.gravar_texto('uvo.contasFechadas', '1');
  await assentar();
  assert.equal(j1.versao_das_preferencias(), versao + 1, 'a página fica sabendo do que a outra janela mudou');
  for (const [chave, valor] of Object.entries(esperado)) assert.deepEqual(j1.ler_json(chave), valor, chave);
  j1.definir_armazenamento(null);
  j2.definir_armazenamento(null);
});

// A trava presa por outro processo (ou um disco cheio): a mudança fica na página e é tentada de
// novo, cada vez mais espaçada, até a gravação passar; o erro é dito uma vez, e a volta também.
// Escolher de novo a mesma coisa manda já a mudança que esperava.
test('gravação que falha fica e é tentada de novo até passar', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const arq = arquivo_em_memoria({ 'uvo.sessoesNovas': '{"effort":"high"}' });
  arq.presa = 'a trava das preferências (/d/preferencias.json.trava) está presa pelo processo 7 (flock)';
  const ponte = criarPonteFalsa(arq.roteiro);
  definirPonte(ponte);
  definir_armazenamento(navegador());
  const falhas = [];
  let gravadas = 0;
  await carregar_preferencias({ falha: (e) => falhas.push(String(e)), gravada: () => (gravadas += 1) });
  mudar_json('uvo.sessoesNovas', (v) => ({ ...(v ?? {}), modo: 'plan' }));
  await assentar();
  assert.equal(arq.guardar, 1);
  assert.deepEqual(falhas, [arq.presa]);
  assert.deepEqual(ler_json('uvo.sessoesNovas'), { effort: 'high', modo: 'plan' }, 'a página fica com a mudança');
  // Cada vez mais espaçadas: 1 s, 2 s, 4 s.
  for (const [passo, vezes] of [[999, 1], [1, 2], [1999, 2], [1, 3], [4000, 4]]) {
    t.mock.timers.tick(passo);
    await assentar();
    assert.equal(arq.guardar, vezes, `depois de mais ${passo} ms`);
  }
  assert.deepEqual(falhas, [arq.presa], 'o mesmo erro é dito uma vez');
  // A pessoa escolhe de novo o mesmo: vai já, sem esperar a vez.
  mudar_json('uvo.sessoesNovas', (v) => ({ ...(v ?? {}), modo: 'plan' }));
  await assentar();
  assert.equal(arq.guardar, 5);
  // Outra janela mudou o effort enquanto a trava estava presa; a trava solta.
  arq.valores['uvo.sessoesNovas'] = '{"effort":"low"}';
  arq.presa = null;
  t.mock.timers.tick(15000);
  await assentar();
  assert.deepEqual(JSON.parse(arq.valores['uvo.sessoesNovas']), { effort: 'low', modo: 'plan' });
  assert.deepEqual(ler_json('uvo.sessoesNovas'), { effort: 'low', modo: 'plan' });
  assert.equal(gravadas, 1);
  // Depois de passar, nada mais é tentado.
  const vezes = arq.guardar;
  t.mock.timers.tick(60000);
  await assentar();
  assert.equal(arq.guardar, vezes);
});

// Outra janela grava enquanto esta tem uma mudança presa (a trava de um terceiro): o vigia avisa, a
// página relê o arquivo e refaz a sua mudança sobre o que ele tem (o effort da outra janela fica, o
// modo desta também), e quem mostra preferências fica sabendo das chaves que mudaram. A outra
// janela soltou a trava ao gravar: a mudança desta vai já, sem esperar a vez da nova tentativa, e a
// volta da gravação é dita (a faixa sai).
test('outra janela grava: a página relê, mantém por cima o que ainda não gravou e grava logo', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const arq = arquivo_em_memoria({ 'uvo.sessoesNovas': '{"effort":"low"}', 'uvo.contasFechadas': '0' });
  const ponte = criarPonteFalsa(arq.roteiro);
  definirPonte(ponte);
  definir_armazenamento(navegador());
  const mudadas = [];
  ouvir_preferencias((m) => mudadas.push(...m));
  assert.equal(ponte.ouvindo('preferencias-mudaram'), 1);
  let gravadas = 0;
  await carregar_preferencias({ gravada: () => (gravadas += 1) });
  assert.deepEqual(mudadas, []);

  arq.presa = 'a trava das preferências está presa pelo processo 7 (flock)';
  mudar_json('uvo.sessoesNovas', (v) => ({ ...(v ?? {}), modo: 'plan' }));
  await assentar();
  assert.equal(arq.guardar, 1);
  const pedido = ponte.chamadasDe('guardar_preferencias')[0].args;
  assert.deepEqual(pedido.bases, { 'uvo.sessoesNovas': '{"effort":"low"}' }, 'a base de cada chave vai junto');

  // Outra janela, com a trava, muda o effort e o nome de uma conta.
  arq.presa = null;
  arq.valores['uvo.sessoesNovas'] = '{"effort":"max"}';
  arq.valores['uvo.nomesContas'] = '{"a":"Ana"}';
  const versao = versao_das_preferencias();
  assert.equal(ponte.emitir('preferencias-mudaram', null), 1);
  await assentar();
  assert.deepEqual(mudadas.sort(), ['uvo.nomesContas', 'uvo.sessoesNovas']);
  assert.equal(versao_das_preferencias(), versao + 1);
  assert.deepEqual(ler_objeto('uvo.nomesContas'), { a: 'Ana' });
  assert.deepEqual(ler_json('uvo.sessoesNovas'), { effort: 'max', modo: 'plan' });
  // Gravada já (sem avançar o relógio), refeita sobre o effort da outra janela.
  assert.deepEqual(JSON.parse(arq.valores['uvo.sessoesNovas']), { effort: 'max', modo: 'plan' });
  assert.equal(gravadas, 1);
  assert.equal(ler_texto('uvo.contasFechadas'), '0');
});

// O aviso da própria gravação (ou de outra que não mudou nada para esta página) lê o arquivo e
// não mexe em nada: nenhuma chave dita como mudada, a versão fica, nada é gravado de novo.
test('aviso sem nada novo não redesenha nem grava', async () => {
  const arq = arquivo_em_memoria({ 'uvo.contasFechadas': '0' });
  const ponte = criarPonteFalsa(arq.roteiro);
  definirPonte(ponte);
  definir_armazenamento(navegador());
  const mudadas = [];
  ouvir_preferencias((m) => mudadas.push(...m));
  await carregar_preferencias();
  gravar_texto('uvo.contasFechadas', '1');
  await assentar();
  assert.equal(arq.guardar, 1);
  const versao = versao_das_preferencias();
  for (let i = 0; i < 3; i++) ponte.emitir('preferencias-mudaram', null);
  await assentar();
  assert.deepEqual(mudadas, []);
  assert.equal(versao_das_preferencias(), versao);
  assert.equal(arq.guardar, 1);
  // Três avisos juntos: uma leitura, e outra depois dela (o do meio vale por todos).
  assert.equal(ponte.chamadasDe('preferencias').length, 3);
});

// A leitura pedida pelo aviso demora, e no meio dela uma gravação desta janela devolve o arquivo:
// a leitura, mais velha, não desfaz o que a gravação trouxe. E o arquivo que sumiu (apagado por
// alguém) não apaga nada na página: a gravação seguinte leva tudo o que ela tem para um novo.
test('leitura mais velha que a gravação não vale; arquivo que sumiu não apaga o que a página tem', async () => {
  const arq = arquivo_em_memoria({ 'uvo.contasFechadas': '0', 'uvo.larguras': '{"lateral":300}' });
  let lido = null;
  let existe = true;
  const ponte = criarPonteFalsa({
    preferencias: () => (lido ? lido.p : { valores: { ...arq.valores }, existia: existe }),
    // Sem arquivo, o lado nativo parte do que a página tem (`valores`).
    guardar_preferencias: (args) => {
      if (!existe) arq.valores = { ...args.valores };
      existe = true;
      return arq.roteiro.guardar_preferencias(args);
    },
  });
  definirPonte(ponte);
  definir_armazenamento(navegador());
  const mudadas = [];
  ouvir_preferencias((m) => mudadas.push(...m));
  await carregar_preferencias();
  lido = adiada();
  ponte.emitir('preferencias-mudaram', null);
  await assentar();
  gravar_texto('uvo.contasFechadas', '1');
  await assentar();
  assert.equal(arq.valores['uvo.contasFechadas'], '1');
  lido.entregar({ valores: { 'uvo.contasFechadas': '0', 'uvo.larguras': '{"lateral":300}' }, existia: true });
  await assentar();
  assert.equal(ler_texto('uvo.contasFechadas'), '1');
  assert.deepEqual(mudadas, []);

  // O arquivo sumiu: a página fica com o que tem, e a próxima mudança leva tudo.
  lido = null;
  existe = false;
  arq.valores = {};
  ponte.emitir('preferencias-mudaram', null);
  await assentar();
  assert.equal(ler_texto('uvo.larguras'), '{"lateral":300}');
  assert.deepEqual(mudadas, []);
  gravar_texto('uvo.principalOculta', '1');
  await assentar();
  assert.deepEqual(arq.valores, { 'uvo.contasFechadas': '1', 'uvo.larguras': '{"lateral":300}', 'uvo.principalOculta': '1' });
});

// Pendências de uma janela que acabou esperam a trava (o lado nativo diz `adiadas`): a página lê
// de novo, cada vez mais espaçado, até elas entrarem no arquivo; então mostra o que elas mudaram.
test('pendências adiadas de outra janela: a página relê até elas entrarem', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const valores = { 'uvo.sessoesNovas': '{"modo":""}' };
  let adiadas = true;
  const ponte = criarPonteFalsa({
    preferencias: () => ({ valores: { ...valores }, existia: true, adiadas }),
    guardar_preferencias: null,
  });
  definirPonte(ponte);
  definir_armazenamento(navegador());
  const mudadas = [];
  ouvir_preferencias((m) => mudadas.push(...m));
  await carregar_preferencias();
  const leituras = () => ponte.chamadasDe('preferencias').length;
  for (const [passo, vezes] of [[999, 1], [1, 2], [1999, 2], [1, 3]]) {
    t.mock.timers.tick(passo);
    await assentar();
    assert.equal(leituras(), vezes, `depois de mais ${passo} ms`);
  }
  adiadas = false;
  valores['uvo.sessoesNovas'] = '{"modo":"plan"}';
  t.mock.timers.tick(4000);
  await assentar();
  assert.equal(leituras(), 4);
  assert.deepEqual(mudadas, ['uvo.sessoesNovas']);
  assert.deepEqual(ler_json('uvo.sessoesNovas'), { modo: 'plan' });
  t.mock.timers.tick(60000);
  await assentar();
  assert.equal(leituras(), 4, 'entradas as pendências, nada mais é lido');
});

// A mudança que esperava a trava é desfeita pela pessoa (escolhe de novo o que o arquivo tem): não
// há mais o que gravar, e a falha dita deixa de valer (a faixa sai).
test('mudança presa que a pessoa desfaz deixa de ser dita como não gravada', async () => {
  const arq = arquivo_em_memoria({ 'uvo.contasFechadas': '0' });
  arq.presa = 'presa';
  definirPonte(criarPonteFalsa(arq.roteiro));
  definir_armazenamento(navegador());
  const falhas = [];
  let gravadas = 0;
  await carregar_preferencias({ falha: (e) => falhas.push(String(e)), gravada: () => (gravadas += 1) });
  gravar_texto('uvo.contasFechadas', '1');
  await assentar();
  assert.deepEqual(falhas, ['presa']);
  gravar_texto('uvo.contasFechadas', '0');
  await assentar();
  assert.equal(gravadas, 1);
  assert.equal(arq.guardar, 1);
});
