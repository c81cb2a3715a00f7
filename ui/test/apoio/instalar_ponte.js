// Carregado pela página de teste antes de app.js: põe a ponte falsa onde o app a procura.
// O roteiro inicial pode vir de um script de início do teste (globalThis.__uvoRoteiro).
import { criarPonteFalsa } from './ponte_falsa.js';

globalThis.__uvoPonteTeste = criarPonteFalsa(globalThis.__uvoRoteiro ?? {});

// O artefato vai ao servidor de teste, que o serve com a política do programa.
if (!('__artefato' in (globalThis.__uvoRoteiro ?? {}))) {
  globalThis.__uvoPonteTeste.responder('__artefato', async ({ html }) => {
    const r = await fetch('/__artefato', { method: 'POST', body: html });
    return r.json();
  });
}
