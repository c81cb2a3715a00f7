import { test } from 'node:test';
import assert from 'node:assert/strict';
import { combinacoes_de_fonte } from '../src/vistas/fontes.js';

// As regras como o CSSOM as dá: um `font` com var() chega só no atalho, sem as partes.
test('as combinações de fonte saem das regras de estilo, com os pesos e o itálico que a herança pode pedir', () => {
  const lista = combinacoes_de_fonte([
    { fontSize: '12px' },
    { fontSize: '', font: '11px/1.4 var(--mono)' },
    { fontFamily: 'var(--mono, monospace)', fontSize: '0.95em' },
    { font: '12px/1.45 var(--mono)' },
    { fontWeight: '600' },
    { color: 'red' },
    { fontSize: 'calc(1em + 2px)' },
  ]);
  const chave = (f) => `${f.familia} ${f.tamanho} ${f.peso} ${f.estilo}`;
  const ui = lista.filter((f) => f.familia === 'var(--ui)');
  const mono = lista.filter((f) => f.familia === 'var(--mono)');
  assert.deepEqual([...new Set(ui.map((f) => f.tamanho))], [12, 13]);
  assert.deepEqual(ui.filter((f) => f.tamanho === 12).map(chave),
    ['var(--ui) 12 400 normal', 'var(--ui) 12 600 normal', 'var(--ui) 12 700 normal', 'var(--ui) 12 400 italic']);
  // O código dentro do texto (0,95 do tamanho em volta) e os tamanhos da monoespaçada, normal e negrito.
  assert.deepEqual([...new Set(mono.map((f) => f.tamanho))], [11, 11.4, 12, 12.35]);
  assert.deepEqual(mono.filter((f) => f.tamanho === 11).map((f) => f.peso), ['400', '700']);
  assert.equal(new Set(lista.map(chave)).size, lista.length, 'sem repetidas');
  assert.deepEqual(combinacoes_de_fonte([]).map(chave).slice(0, 1), ['var(--ui) 13 400 normal']);
});
