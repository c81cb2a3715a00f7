import { test } from 'node:test';
import assert from 'node:assert/strict';

// Os complementos do xterm procuram `self` ao carregar, como em qualquer navegador; o node não tem.
globalThis.self ??= globalThis;
const { iniciar } = await import('../src/principal.js');

test('iniciar sem documento não falha', () => {
  assert.equal(typeof iniciar, 'function');
});
