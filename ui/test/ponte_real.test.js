// A ponte real: a leitura dos quadros do canal de saída ([u32 LE tamanho][bytes], os de tamanho 0
// só abrem o fluxo), em pedaços cortados em qualquer lugar e entregues assim que chegam, e os
// eventos que o programa chama.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { criarPonteReal, lerQuadros, MAIOR_ARTEFATO } from '../src/nucleo/ponte_real.js';

function comTamanho(bytes) {
  const r = new Uint8Array(4 + bytes.length);
  new DataView(r.buffer).setUint32(0, bytes.length, true);
  r.set(bytes, 4);
  return r;
}

function juntar(partes) {
  const total = partes.reduce((n, p) => n + p.length, 0);
  const r = new Uint8Array(total);
  let i = 0;
  for (const p of partes) {
    r.set(p, i);
    i += p.length;
  }
  return r;
}

function leitor(pedacos) {
  let i = 0;
  return { read: async () => (i < pedacos.length ? { value: pedacos[i++], done: false } : { value: undefined, done: true }) };
}

function cortar(fluxo, tamanhos) {
  const r = [];
  let i = 0;
  let k = 0;
  while (i < fluxo.length) {
    const n = Math.max(1, tamanhos[k++ % tamanhos.length]);
    r.push(fluxo.subarray(i, i + n));
    i += n;
  }
  return r;
}

const quadros = [
  Uint8Array.from({ length: 70000 }, (_, i) => i % 251),
  Uint8Array.from([1, 0, 0, 0, 0, 0, 0, 0]),
  Uint8Array.from({ length: 3 }, (_, i) => 255 - i),
  Uint8Array.from({ length: 65536 }, (_, i) => (i * 7) % 256),
];
const fluxo = juntar([new Uint8Array(4), ...quadros.map(comTamanho)]);

for (const tamanhos of [[fluxo.length], [1], [3], [4], [5], [8192], [7, 8192, 1, 65540], [65536]]) {
  test(`quadros em ordem, em pedaços que saem sem esperar o resto, com pedaços de ${tamanhos.join(',')}`, async () => {
    const pedacos = cortar(fluxo, tamanhos);
    const maior = pedacos.reduce((m, p) => Math.max(m, p.length), 0);
    const recebidos = [];
    let atual = [];
    let feito = 0;
    await lerQuadros(leitor(pedacos), (p, resta) => {
      assert.ok(p.length > 0 && p.length <= maior, 'nunca mais que um pedaço do fluxo');
      atual.push(Uint8Array.from(p));
      feito += p.length;
      assert.equal(feito + resta, quadros[recebidos.length].length, 'resta: o que falta do mesmo quadro');
      if (resta === 0) {
        recebidos.push(juntar(atual));
        atual = [];
        feito = 0;
      }
    });
    assert.equal(atual.length, 0);
    assert.equal(recebidos.length, quadros.length);
    quadros.forEach((q, i) => assert.deepEqual(recebidos[i], q));
  });
}

test('eventos chegam aos ouvintes, mesmo com um ouvinte que falha', () => {
  const anteriores = { setTimeout: globalThis.setTimeout };
  const adiados = [];
  globalThis.setTimeout = (f) => adiados.push(f);
  try {
    const ponte = criarPonteReal();
    assert.equal(globalThis.__uvo, ponte);
    const vistos = [];
    ponte.ouvir('aba-fim', () => {
      throw new Error('defeito');
    });
    const soltar = ponte.ouvir('aba-fim', (v) => vistos.push(v));
    ponte.evento('aba-fim', { id: 1 });
    ponte.evento('aba-hook', { id: 2 });
    soltar();
    ponte.evento('aba-fim', { id: 3 });
    assert.deepEqual(vistos, [{ id: 1 }]);
    // O erro do ouvinte com defeito não some: vai para depois, fora da entrega.
    assert.equal(adiados.length, 2);
  } finally {
    globalThis.setTimeout = anteriores.setTimeout;
    delete globalThis.__uvo;
  }
});

test('versão do programa: o texto de /versao.txt, e vazio quando não há resposta boa', async () => {
  const anterior = globalThis.fetch;
  const pedidos = [];
  const casos = [
    [() => Promise.resolve(new Response('0.1.0\n', { status: 200 })), '0.1.0'],
    [() => Promise.resolve(new Response('não existe: versao.txt', { status: 404 })), ''],
    [() => Promise.reject(new TypeError('a página está saindo')), ''],
  ];
  try {
    for (const [responder, esperado] of casos) {
      globalThis.fetch = (url, opcoes) => {
        pedidos.push([url, opcoes?.method ?? 'GET']);
        return responder();
      };
      const ponte = criarPonteReal();
      assert.equal(await ponte.versao(), esperado);
    }
    assert.deepEqual(pedidos, Array(3).fill(['/versao.txt', 'GET']));
  } finally {
    globalThis.fetch = anterior;
    delete globalThis.__uvo;
  }
});

test('artefato: grande demais não sai da página; o que sai leva os bytes em UTF-8 e o tamanho declarado', async () => {
  const anterior = globalThis.fetch;
  const pedidos = [];
  globalThis.fetch = async (url, opcoes) => {
    pedidos.push({ url, opcoes });
    return new Response(JSON.stringify('uvo-artefato://artefato/' + '0'.repeat(32)), {
      status: 200,
      headers: { 'content-type': 'application/json' },
    });
  };
  const mb = 1024 * 1024;
  const casos = [
    // [nome, html, recusa esperada ou null]
    ['texto mais longo que o teto', 'a'.repeat(MAIOR_ARTEFATO + 1), 'artefato grande demais: 65 MB (o limite é 64 MB)'],
    ['curto em unidades, longo em UTF-8', 'é'.repeat(MAIOR_ARTEFATO / 2 + 1), 'artefato grande demais: 65 MB (o limite é 64 MB)'],
    ['200 MB', 'x'.repeat(200 * mb), 'artefato grande demais: 200 MB (o limite é 64 MB)'],
    ['no teto exato', 'a'.repeat(MAIOR_ARTEFATO), null],
    ['acentos contam em bytes', '<p>ação</p>', null],
  ];
  try {
    for (const [nome, html, recusa] of casos) {
      pedidos.length = 0;
      const ponte = criarPonteReal();
      if (recusa) {
        await assert.rejects(ponte.artefato(html), (e) => e === recusa, nome);
        assert.equal(pedidos.length, 0, `${nome}: nada foi enviado`);
        continue;
      }
      assert.match(await ponte.artefato(html), /^uvo-artefato:\/\/artefato\/0{32}$/, nome);
      assert.equal(pedidos.length, 1, nome);
      const { url, opcoes } = pedidos[0];
      const bytes = new TextEncoder().encode(html);
      assert.equal(url, '/artefato');
      assert.equal(opcoes.headers.tamanho, String(bytes.byteLength), nome);
      assert.ok(opcoes.body instanceof ArrayBuffer, `${nome}: o corpo é um ArrayBuffer`);
      assert.equal(opcoes.body.byteLength, bytes.byteLength, nome);
      assert.deepEqual(new Uint8Array(opcoes.body).subarray(0, 64), bytes.subarray(0, 64), nome);
    }
  } finally {
    globalThis.fetch = anterior;
    delete globalThis.__uvo;
  }
});

// Um WebSocket de mentira: abre ou falha conforme o endereço, e guarda o que a página manda.
function socketFalso(abre) {
  const criados = [];
  class SocketFalso {
    constructor(endereco) {
      this.endereco = endereco;
      this.readyState = 0;
      this.enviados = [];
      criados.push(this);
      queueMicrotask(() => {
        if (abre(endereco)) {
          this.readyState = 1;
          this.onopen?.();
        } else {
          this.readyState = 3;
          this.onerror?.();
        }
      });
    }
    send(dados) {
      this.enviados.push(dados);
    }
    close() {
      this.readyState = 3;
      this.onclose?.();
    }
  }
  return { SocketFalso, criados };
}

test('saída por WebSocket: quadros das mensagens, processado pela conexão; sem conexão, o fluxo e o esquema', async () => {
  const anteriores = { fetch: globalThis.fetch, WebSocket: globalThis.WebSocket };
  const pedidos = [];
  const fluxo = juntar([new Uint8Array(4), comTamanho(Uint8Array.from([9, 8, 7]))]);
  globalThis.fetch = async (url) => {
    pedidos.push(String(url));
    if (String(url).startsWith('/saida-ws/')) {
      return new Response(JSON.stringify({ endereco: 'ws://127.0.0.1:1/saida/x/' + (url.includes('falha') ? 'ruim' : 'bom') }), { status: 200 });
    }
    if (String(url).startsWith('/saida/')) return new Response(fluxo, { status: 200 });
    return new Response('null', { status: 200, headers: { 'content-type': 'application/json' } });
  };
  try {
    // A conexão abre: os quadros vêm das mensagens, cortadas em qualquer lugar.
    const { SocketFalso, criados } = socketFalso((e) => e.endsWith('/bom'));
    globalThis.WebSocket = SocketFalso;
    const ponte = criarPonteReal();
    const recebidos = [];
    const ref = await ponte.abrirSaida((p, resta) => recebidos.push([Array.from(p), resta]));
    assert.match(ref, /^uvo-canal:/);
    assert.equal(criados.length, 1);
    assert.equal(criados[0].binaryType, 'arraybuffer');
    const dados = juntar([comTamanho(Uint8Array.from([1, 2, 3, 4, 5])), comTamanho(new Uint8Array(0))]);
    criados[0].onmessage({ data: dados.slice(0, 6).buffer });
    criados[0].onmessage({ data: dados.slice(6).buffer });
    assert.deepEqual(recebidos, [[[1, 2], 3], [[3, 4, 5], 0]]);
    pedidos.length = 0;
    assert.equal(await ponte.invocar('processado', { id: 3, bytes: 131072 }), null);
    assert.deepEqual(criados[0].enviados, ['{"id":3,"bytes":131072}']);
    assert.deepEqual(pedidos, [], 'a confirmação não passa pelo esquema');
    // A conexão caiu: fica no registro, e a confirmação volta ao esquema.
    criados[0].close();
    await ponte.invocar('processado', { id: 3, bytes: 1 });
    assert.deepEqual(pedidos, ['/ipc/registrar', '/ipc/processado']);
    delete globalThis.__uvo;

    // A conexão não abre: o fluxo do esquema, e a confirmação pelo esquema.
    const falso2 = socketFalso(() => false);
    globalThis.WebSocket = falso2.SocketFalso;
    const ponte2 = criarPonteReal();
    pedidos.length = 0;
    const quadros = [];
    const ref2 = await ponte2.abrirSaida((p, resta) => quadros.push([Array.from(p), resta]));
    assert.match(ref2, /^uvo-canal:/);
    assert.equal(pedidos.length, 2);
    assert.match(pedidos[0], /^\/saida-ws\//);
    assert.match(pedidos[1], /^\/saida\//);
    for (let i = 0; i < 50 && quadros.length === 0; i++) await new Promise((ok) => setTimeout(ok, 1));
    assert.deepEqual(quadros, [[[9, 8, 7], 0]]);
    await ponte2.invocar('processado', { id: 1, bytes: 2 });
    assert.equal(pedidos[2], '/ipc/processado');
  } finally {
    globalThis.fetch = anteriores.fetch;
    globalThis.WebSocket = anteriores.WebSocket;
    delete globalThis.__uvo;
  }
});

test('a falha do transporte chega em português; um motivo desconhecido e a recusa do comando ficam como vieram', async () => {
  const antes = globalThis.fetch;
  const casos = [
    [() => Promise.reject(new TypeError('Load failed')), 'a ligação com o programa falhou'],
    [() => Promise.reject(new TypeError('Failed to fetch')), 'a ligação com o programa falhou'],
    [() => Promise.reject(new TypeError('outra coisa')), 'outra coisa'],
    [() => Promise.reject(new Error('Load failed')), 'Load failed'],
    [() => Promise.resolve(new Response('"Load failed"', { status: 400 })), 'Load failed'],
  ];
  try {
    for (const [fetchFalso, esperado] of casos) {
      globalThis.fetch = fetchFalso;
      const motivo = await criarPonteReal().invocar('config', {}).then(() => 'resolveu', (e) => e);
      assert.equal(motivo, esperado);
    }
  } finally {
    globalThis.fetch = antes;
  }
});
