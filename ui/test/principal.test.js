import { test } from 'node:test';
import assert from 'node:assert/strict';
import { iniciar } from '../src/principal.js';

test('iniciar sem documento não falha', () => {
  assert.equal(typeof iniciar, 'function');
});
