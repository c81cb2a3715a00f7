// As camadas da interface, conferidas pelo dependency-cruiser (scripts/verificar-estrutura). De baixo
// para cima: nucleo/ (sem DOM: porta nativa, estado, agendador, textos, valores, preferências),
// sessoes/ (o modelo das sessões, que entrega dados às vistas), vistas/ (tudo o que desenha) e, no
// topo, principal.js e inicio.js, que ligam tudo. Um módulo importa das camadas de baixo e da sua;
// um import() dinâmico não conta como aresta (é o que deixa um painel ser carregado depois).
const TOPO = '^src/[^/]+\\.js$';
// Peças de desenho que qualquer vista usa (os seletores de modelo, effort e modo aparecem no
// cabeçalho e na capa; os caminhos citados, em todo texto desenhado; os links, no documento
// inteiro; as páginas inteiras dividem a área de trabalho uma de cada vez; sob_demanda carrega os
// painéis que vêm depois); fora delas, uma vista não importa outra para fazê-la agir: pede pelo
// nome (nucleo/sinais.js) ou muda o estado ou o modelo, e a outra se redesenha a partir dele.
const PECAS = '^src/vistas/(dom|icones|seguir|markdown|links|vistas|seletores|caminhos_citados|teclas_terminal|paineis/painel_lateral|paineis/barra|paineis/paginas|paineis/sob_demanda)\\.js$';

export default {
  forbidden: [
    {
      name: 'sem-ciclo',
      comment: 'Os imports estáticos formam um grafo sem ciclo.',
      severity: 'error',
      from: { path: '^src/' },
      to: { circular: true },
    },
    {
      name: 'nucleo-para-cima',
      comment: 'nucleo/ é a camada de baixo: não importa das sessões, das vistas nem do topo.',
      severity: 'error',
      from: { path: '^src/nucleo/' },
      to: { path: ['^src/sessoes/', '^src/vistas/', TOPO] },
    },
    {
      name: 'sessoes-para-cima',
      comment: 'O modelo das sessões não importa vistas nem o topo: entrega dados, não elementos.',
      severity: 'error',
      from: { path: '^src/sessoes/' },
      to: { path: ['^src/vistas/', TOPO] },
    },
    {
      name: 'vistas-para-cima',
      comment: 'As vistas não importam o topo (principal.js, inicio.js).',
      severity: 'error',
      from: { path: '^src/vistas/' },
      to: { path: TOPO },
    },
    {
      name: 'vista-faz-outra-agir',
      comment: 'Uma vista não importa outra para fazê-la agir (só as peças de desenho comuns).',
      severity: 'error',
      from: { path: '^src/vistas/((?:paineis/)?[^/.]+)' },
      // As partes de uma vista (conversa.js e conversa/*.js) são uma vista só.
      to: { path: '^src/vistas/', pathNot: [PECAS, '^src/vistas/$1(\\.js|/)'] },
    },
    {
      name: 'sem-destino',
      comment: 'Um import que não acha o arquivo quebra a página só quando é lido.',
      severity: 'error',
      from: {},
      to: { couldNotResolve: true },
    },
  ],
  options: {
    // Só os imports estáticos: um import() é carregado depois e não entra no ciclo.
    exclude: { path: '^node_modules', dynamic: true },
    doNotFollow: { path: '^node_modules' },
    moduleSystems: ['es6'],
  },
};
