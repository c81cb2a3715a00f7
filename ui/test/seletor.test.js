// As regras do seletor de sessão nova sem página: as entradas das pastas (recentes, grupos do
// catálogo, clones e worktrees), o filtro sem acentos, o caminho colado e a conta sugerida.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { lembrar_pasta, pastas_recentes } from '../src/sessoes/abertura.js';
import { tela } from '../src/nucleo/estado.js';
import { definir_armazenamento } from '../src/nucleo/preferencias.js';
import { conta_sugerida, entradas_de_pasta, entradas_filtradas, sem_acentos, seletor } from '../src/vistas/seletor.js';

afterEach(() => {
  seletor.passo = 1;
  tela.contas = [];
  tela.uso = new Map();
});

const CATALOGO = {
  fonte: 'Vastel',
  erro: null,
  projetos: [{ slug: 'zeta', nome: 'Zeta' }, { slug: 'alfa', nome: 'Álfa' }],
  repos: [
    { slug: 'api', nome: 'api', projeto: 'zeta', stack: 'go', gitUrl: 'g:api',
      locais: [{ caminho: '/dev/api', worktree: false }, { caminho: '/dev/wt/api-a', worktree: true },
        { caminho: '/dev/wt/api-b', worktree: true }] },
    { slug: 'web-app', nome: 'Sessão Web', projeto: 'alfa', stack: 'ts', gitUrl: 'g:web', locais: [] },
    { slug: 'solto', nome: 'solto', projeto: null, stack: '', gitUrl: 'g:solto', locais: [{ caminho: '/dev/solto', worktree: false }] },
  ],
};

const rotulos = (lista) => lista.map((e) => (e.separador ? `# ${e.titulo}` : e.rotulo));

test('entradas do primeiro passo: abrir pasta, recentes, projetos pela ordem pt-BR, sem projeto no fim', () => {
  const e = entradas_de_pasta(false, { recentes: ['/home/x/proj'], cat: CATALOGO, pastaMostrada: '' });
  assert.deepEqual(rotulos(e), ['Abrir pasta do computador…', '# Recentes', 'proj', '# Álfa', 'Sessão Web', '# Zeta', 'api',
    '# Sem projeto', 'solto']);
  // O projeto da pasta mostrada vem primeiro: a pasta escrita como está (outra caixa é outra pasta).
  const atual = entradas_de_pasta(false, { recentes: [], cat: CATALOGO, pastaMostrada: '/dev/api' });
  assert.deepEqual(rotulos(atual).slice(0, 3), ['Abrir pasta do computador…', '# Zeta', 'api']);
  const outra = entradas_de_pasta(false, { recentes: [], cat: CATALOGO, pastaMostrada: '/DEV/API' });
  assert.deepEqual(rotulos(outra).slice(0, 3), ['Abrir pasta do computador…', '# Álfa', 'Sessão Web']);
});

test('projeto atual: entre clones que só diferem na caixa, o da pasta exata; na forma Windows a caixa não conta', () => {
  const cat = {
    fonte: 'Vastel', erro: null,
    projetos: [{ slug: 'a', nome: 'A' }, { slug: 'b', nome: 'B' }],
    repos: [
      { slug: 'x', nome: 'x', projeto: 'a', locais: [{ caminho: '/dev/proj', worktree: false }] },
      { slug: 'y', nome: 'y', projeto: 'b', locais: [{ caminho: '/dev/Proj', worktree: false }, { caminho: 'D:\\Win', worktree: false }] },
    ],
  };
  const primeiro = (pastaMostrada) => rotulos(entradas_de_pasta(false, { recentes: [], cat, pastaMostrada }))[1];
  assert.deepEqual(['/dev/proj', '/dev/Proj', '/dev/PROJ', 'd:\\win', 'd:/WIN'].map(primeiro), ['# A', '# B', '# A', '# B', '# B']);
});

test('um clone com duas worktrees: uma entrada que as conta; com filtro, as worktrees aparecem', () => {
  const sem = entradas_de_pasta(false, { recentes: [], cat: CATALOGO });
  const api = sem.find((x) => x.rotulo === 'api');
  assert.equal(api.descricao, 'go · 2 worktrees');
  assert.equal(api.detalhe, '/dev/api');
  assert.equal(sem.filter((x) => String(x.rotulo).startsWith('api')).length, 1);
  const com = entradas_filtradas('api', { passo: 1, recentes: [], cat: CATALOGO });
  assert.deepEqual(rotulos(com), ['# Zeta', 'api', 'api · api-a', 'api · api-b']);
  assert.equal(com[2].descricao, 'worktree');
});

test('repositório não clonado: achado pelo filtro, sem ação, com a dica de clonar', () => {
  const r = entradas_filtradas('web', { passo: 1, recentes: [], cat: CATALOGO });
  const e = r.find((x) => x.rotulo === 'Sessão Web');
  assert.ok(e);
  assert.equal(e.acao, undefined);
  assert.equal(e.detalhe, 'não clonado nesta máquina');
  assert.equal(e.desabilitado, 'Sessão Web não está clonado nesta máquina: clone g:web e recarregue a lista.');
});

test('filtro sem acentos e sem caixa; separador só antes de uma entrada que ficou', () => {
  assert.equal(sem_acentos('Sessão ÁGUA'), 'sessao agua');
  const r = entradas_filtradas('  SESSAO ', { passo: 1, recentes: ['/x/outra'], cat: CATALOGO });
  assert.deepEqual(rotulos(r), ['# Álfa', 'Sessão Web']);
  const nada = entradas_filtradas('zzz', { passo: 1, recentes: [], cat: CATALOGO });
  assert.deepEqual(nada, []);
});

test('um caminho colado, com ou sem aspas, vira a única entrada', () => {
  for (const [valor, texto] of [
    ['D:\\dev\\x', 'D:\\dev\\x'],
    ['"D:\\dev\\x"', 'D:\\dev\\x'],
    ['  "/srv/projetos/uvo"  ', '/srv/projetos/uvo'],
    ['\\\\servidor\\pasta', '\\\\servidor\\pasta'],
  ]) {
    const r = entradas_filtradas(valor, { passo: 1, recentes: [], cat: CATALOGO });
    assert.equal(r.length, 1, valor);
    assert.equal(r[0].rotulo, `Abrir a pasta ${texto}`);
    assert.equal(typeof r[0].acao, 'function');
  }
});

test('conta sugerida: a de mais folga; sem leitura fica depois das lidas', () => {
  const uso = new Map([['a', { cincoH: { pct: 80 } }], ['b', { cincoH: { pct: 20 } }]]);
  assert.equal(conta_sugerida(['a', 'b'], uso), 'b');
  assert.equal(conta_sugerida(['c', 'a'], uso), 'a');
  assert.equal(conta_sugerida(['c', 'd'], new Map()), 'c');
  const sete = new Map([['a', { cincoH: { pct: 10 }, seteD: { pct: 90 } }], ['b', { seteD: { pct: 50 } }]]);
  assert.equal(conta_sugerida(['a', 'b'], sete), 'b');
});

test('pastas recentes: na forma Windows a mesma pasta com outra caixa fica uma só, na forma nova e em primeiro', () => {
  const guardado = new Map();
  definir_armazenamento({
    getItem: (k) => (guardado.has(k) ? guardado.get(k) : null),
    setItem: (k, v) => guardado.set(k, String(v)),
    removeItem: (k) => guardado.delete(k),
  });
  try {
    lembrar_pasta('d:\\proj');
    lembrar_pasta('C:\\outra');
    lembrar_pasta('D:\\Proj');
    assert.deepEqual(pastas_recentes(), ['D:\\Proj', 'C:\\outra']);
    // Deste sistema, outra caixa é outra pasta: as duas ficam; a mesma escrita de novo sobe.
    lembrar_pasta('/home/ana/proj');
    lembrar_pasta('/home/ana/Proj');
    lembrar_pasta('/home/ana/proj');
    assert.deepEqual(pastas_recentes(), ['/home/ana/proj', '/home/ana/Proj', 'D:\\Proj', 'C:\\outra']);
  } finally {
    definir_armazenamento(null);
  }
});
