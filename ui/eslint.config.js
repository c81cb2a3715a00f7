// O ESLint da interface: as regras recomendadas, com no-undef (um nome sem import só quebra na
// hora em que a linha roda, na janela). O código da página vê os nomes do navegador; os testes e o
// build.mjs, os do Node.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['dist/', 'node_modules/', 'test/saida/'] },
  js.configs.recommended,
  {
    // O resto de um objeto sem algumas chaves dá nome às chaves deixadas de fora.
    rules: { 'no-unused-vars': ['error', { ignoreRestSiblings: true }] },
  },
  {
    files: ['src/**/*.js'],
    languageOptions: { globals: { ...globals.browser } },
  },
  {
    files: ['test/**/*.js', '*.mjs', '*.js'],
    languageOptions: { globals: { ...globals.node } },
  },
  // Os testes no navegador mandam funções para rodar dentro da página (page.evaluate).
  {
    files: ['test/navegador*.test.js', 'test/apoio/navegador.js'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];
