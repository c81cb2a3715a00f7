import { test } from 'node:test';
import assert from 'node:assert/strict';

// Os complementos do xterm procuram `self` ao carregar, como em qualquer navegador; o node não tem.
globalThis.self ??= globalThis;

test('iniciar sem documento não falha nem liga nada; carregar o módulo não inicia', async () => {
  // Relógios e ouvintes são o primeiro efeito de iniciar: contados do carregamento em diante.
  const relogios = [];
  const original = globalThis.setInterval;
  globalThis.setInterval = (...a) => {
    relogios.push(a);
    return 0;
  };
  try {
    const { iniciar } = await import('../src/principal.js');
    assert.equal(typeof document, 'undefined');
    assert.deepEqual(relogios, [], 'carregar o módulo sem documento não inicia a interface');
    let r;
    assert.doesNotThrow(() => {
      r = iniciar();
    });
    assert.equal(r, false);
    assert.deepEqual(relogios, [], 'sem documento, iniciar não liga relógios');
  } finally {
    globalThis.setInterval = original;
  }
});

test('a tabela de desenho da página só tem funções das áreas, e o agendador a aceita', async () => {
  const { PASSOS_DE_DESENHO } = await import('../src/principal.js');
  const { definir_passos } = await import('../src/nucleo/render.js');
  const todos = [...PASSOS_DE_DESENHO.sincronos, ...PASSOS_DE_DESENHO.doQuadro];
  assert.deepEqual([PASSOS_DE_DESENHO.sincronos.length, PASSOS_DE_DESENHO.doQuadro.length], [3, 11]);
  assert.equal(new Set(todos).size, todos.length, 'nenhum passo repetido');
  assert.doesNotThrow(() => definir_passos(PASSOS_DE_DESENHO), 'um export renomeado numa área deixaria um buraco');
  definir_passos({});
});

test('cada pedido a uma vista tem quem o atenda na página, e um nome que não existe falha alto', async () => {
  const { ATENDENTES } = await import('../src/principal.js');
  const { NOMES_DOS_SINAIS, ligar_sinais, pedir } = await import('../src/nucleo/sinais.js');
  // Um pedido sem atendente seria engolido em silêncio na página (o valor neutro, sem erro).
  assert.deepEqual(Object.keys(ATENDENTES).sort(), [...NOMES_DOS_SINAIS].sort());
  assert.throws(() => pedir.focar_sessão, /pedido a uma vista que não existe: focar_sessão/);
  assert.throws(() => ligar_sinais({ ...ATENDENTES, reler_conversa: () => {} }), /não existe: reler_conversa/);
  assert.throws(() => ligar_sinais({ focar_sessao: 'composer' }), /não é atendido por uma função/);
  // Ligados, o pedido chega a quem atende com os argumentos e devolve o que ele devolve.
  const vistos = [];
  ligar_sinais({ painel_visivel: (...a) => vistos.push(a) && 'sim' });
  assert.equal(pedir.painel_visivel(1, 2), 'sim');
  assert.deepEqual(vistos, [[1, 2]]);
  // Sem atendente (a tabela inteira é trocada a cada ligação), o valor neutro de quem pergunta.
  assert.equal(pedir.terminal_maximizado(), false);
  assert.equal(pedir.focar_sessao(), undefined);
  ligar_sinais(ATENDENTES);
});
