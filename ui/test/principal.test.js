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
  assert.deepEqual([PASSOS_DE_DESENHO.sincronos.length, PASSOS_DE_DESENHO.doQuadro.length], [3, 9]);
  assert.equal(new Set(todos).size, todos.length, 'nenhum passo repetido');
  assert.doesNotThrow(() => definir_passos(PASSOS_DE_DESENHO), 'um export renomeado numa área deixaria um buraco');
  definir_passos({});
});
