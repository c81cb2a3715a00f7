// Artefatos no node: o projeto de uma sessão pelo catálogo (o clone mais de dentro ganha), onde o
// script de links entra no documento e o cache que divide um pedido e não guarda falha.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  SCRIPT_DO_ARTEFATO, artefatos_em_cache, esquecer_artefatos, ha_quanto, injetar_script, projeto_da_sessao,
} from '../src/vistas/paineis/artefatos.js';
import { falha } from './apoio/ponte_falsa.js';
import { andar, passar, preparar, terminar } from './apoio/fluxo.js';

afterEach(() => {
  esquecer_artefatos();
  terminar();
});

test('projeto da sessão pelo catálogo', () => {
  const cat = {
    fonte: 'Vastel',
    projetos: [{ slug: 'loja', nome: 'Loja' }],
    repos: [
      { slug: 'mono', nome: 'mono', projeto: 'loja', locais: [{ caminho: 'C:\\src\\mono\\' }] },
      { slug: 'pagamentos', nome: 'pagamentos', projeto: 'pag', locais: [{ caminho: 'C:\\src\\mono\\pagamentos' }] },
      { slug: 'solto', nome: 'solto', projeto: null, locais: [{ caminho: '/home/ana/solto' }] },
    ],
  };
  const casos = [
    ['c:\\SRC\\mono\\web', { projeto: { slug: 'loja', nome: 'Loja' }, motivo: '' }],
    ['C:\\src\\mono\\pagamentos\\api', { projeto: { slug: 'pag', nome: 'pag' }, motivo: '' }],
    ['C:\\src\\monolito', { projeto: null, motivo: 'A pasta desta sessão não é um repositório do Vastel.' }],
    ['/home/ana/solto/', { projeto: null, motivo: 'O repositório solto não está em nenhum projeto do Vastel.' }],
    // Deste sistema, outra caixa é outra pasta.
    ['/home/ana/Solto/x', { projeto: null, motivo: 'A pasta desta sessão não é um repositório do Vastel.' }],
  ];
  for (const [cwd, esperado] of casos) assert.deepEqual(projeto_da_sessao({ cwd }, cat), esperado, cwd);
  assert.equal(projeto_da_sessao({ cwd: '/x' }, { ...cat, fonte: 'pastas' }).motivo,
    'Entre no Vastel em Configurações para ver os artefatos do projeto.');
});

test('o script de links entra depois do head, do html, do doctype ou no começo', () => {
  const S = SCRIPT_DO_ARTEFATO;
  const casos = [
    ['<!doctype html><HTML lang="pt"><Head data-x="1"><title>t</title>', `<!doctype html><HTML lang="pt"><Head data-x="1">${S}<title>t</title>`],
    ['<html><body>oi</body></html>', `<html>${S}<body>oi</body></html>`],
    ['<!DOCTYPE html><p>oi', `<!DOCTYPE html>${S}<p>oi`],
    ['<p>oi <header>x</header>', `${S}<p>oi <header>x</header>`],
  ];
  for (const [html, esperado] of casos) assert.equal(injetar_script(html), esperado);
});

test('cache dos artefatos do Vastel: um pedido para leitores juntos, 60 s de validade, falha não fica', async () => {
  let respostas = [[{ slug: 'a' }], falha('sem token'), [{ slug: 'b' }]];
  const ponte = preparar({ artefatos_do_vastel: () => {
    const r = respostas.shift();
    if (r && r.texto) throw r.texto;
    return r;
  } });
  const [x, y] = await Promise.all([artefatos_em_cache('loja', false), artefatos_em_cache('loja', false)]);
  assert.deepEqual([x, y], [{ itens: [{ slug: 'a' }], erro: '' }, { itens: [{ slug: 'a' }], erro: '' }]);
  assert.equal(ponte.chamadasDe('artefatos_do_vastel').length, 1);
  await passar(59999);
  await artefatos_em_cache('loja', false);
  assert.equal(ponte.chamadasDe('artefatos_do_vastel').length, 1);
  assert.deepEqual(await artefatos_em_cache('loja', true), { itens: [], erro: 'sem token' });
  await andar();
  assert.deepEqual(await artefatos_em_cache('loja', false), { itens: [{ slug: 'b' }], erro: '' }, 'a falha não ficou guardada');
  assert.deepEqual(ponte.chamadasDe('artefatos_do_vastel').map((c) => c.args), [{ projeto: 'loja' }, { projeto: 'loja' }, { projeto: 'loja' }]);
  respostas = [];
});

test('há quanto', () => {
  const t = Date.parse('2026-12-12T10:00:00Z');
  const casos = [[t - 44000, 'agora'], [t - 90000, 'há 2 min'], ['2026-12-12T07:10:00Z', 'há 2 h'], [t - 3 * 86400000, 'há 3 d'],
    ['não é data', '']];
  for (const [hora, esperado] of casos) assert.equal(ha_quanto(hora, t), esperado);
});
