// Carregado pela página de teste antes de app.js: põe a ponte falsa onde o app a procura.
// O roteiro inicial pode vir de um script de início do teste (globalThis.__uvoRoteiro).
import { criarPonteFalsa } from './ponte_falsa.js';

globalThis.__uvoPonteTeste = criarPonteFalsa(globalThis.__uvoRoteiro ?? {});
