// As camadas da interface: o dependency-cruiser, com as regras de .dependency-cruiser.mjs, roda
// sobre árvores pequenas montadas aqui (um import para cima, um ciclo, uma vista mexendo em outra)
// e sobre a própria src/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const UI = join(dirname(fileURLToPath(import.meta.url)), '..');
const DEPCRUISE = join(UI, 'node_modules', '.bin', 'depcruise');
const CONFIG = join(UI, '.dependency-cruiser.mjs');

// Roda o verificador na pasta; devolve o código de saída e os nomes das regras quebradas.
function verificar(pasta, extras = []) {
  return new Promise((resolve) => {
    // A saída de erros é a que a pessoa lê: "error <regra>: <de> → <para>" por violação.
    execFile(DEPCRUISE, ['src', '--config', CONFIG, '--output-type', 'err', ...extras], { cwd: pasta },
      (erro, saida) => {
        const regras = [...saida.matchAll(/^\s*error (\S+):/gm)].map((m) => m[1]);
        resolve({ codigo: erro ? erro.code : 0, regras: [...new Set(regras)].sort(), saida });
      });
  });
}

// Uma árvore src/ com os arquivos dados ({caminho: texto}).
function arvore(arquivos) {
  const pasta = mkdtempSync(join(tmpdir(), 'uvo-estrutura-'));
  for (const [caminho, texto] of Object.entries(arquivos)) {
    mkdirSync(dirname(join(pasta, 'src', caminho)), { recursive: true });
    writeFileSync(join(pasta, 'src', caminho), texto);
  }
  return pasta;
}

// Uma base em camadas, correta, que cada caso estraga com um arquivo.
const BASE = {
  'nucleo/estado.js': 'export const tela = {};\n',
  'nucleo/render.js': "import { tela } from './estado.js';\nexport const r = () => tela;\n",
  'sessoes/sessoes.js': "import { r } from '../nucleo/render.js';\nexport const s = () => r();\n",
  'vistas/dom.js': 'export const criar = () => null;\n',
  'vistas/conversa.js': "import { s } from '../sessoes/sessoes.js';\nimport { voltar } from './conversa/voltar.js';\nexport const c = () => [s(), voltar];\n",
  'vistas/conversa/voltar.js': "import { criar } from '../dom.js';\nexport const voltar = () => criar();\n",
  'vistas/paineis/painel_lateral.js': 'export const lado = 1;\n',
  'vistas/paineis/historico.js': "import { lado } from './painel_lateral.js';\nimport { s } from '../../sessoes/sessoes.js';\nexport const h = () => [lado, s];\n",
  // Um painel pedido só quando abre: import() não é aresta do grafo.
  'vistas/paineis/configuracoes.js': "import { s } from '../../sessoes/sessoes.js';\nexport const abrir = () => s();\n",
  'vistas/cabecalho.js': "export const abrir_config = () => import('./paineis/configuracoes.js');\n",
  'principal.js': "import { c } from './vistas/conversa.js';\nimport { h } from './vistas/paineis/historico.js';\nimport { abrir_config } from './vistas/cabecalho.js';\nc(); h(); abrir_config();\n",
};

test('o verificador aceita as camadas em uma direção e falha em cada import contra ela', async (t) => {
  const casos = [
    ['a base, correta', {}, []],
    ['o núcleo importa uma sessão', { 'nucleo/valores.js': "import { s } from '../sessoes/sessoes.js';\nexport const v = s;\n" },
      ['nucleo-para-cima']],
    ['o núcleo importa uma vista', { 'nucleo/valores.js': "import { criar } from '../vistas/dom.js';\nexport const v = criar;\n" },
      ['nucleo-para-cima']],
    ['o modelo importa uma vista', { 'sessoes/abertura.js': "import { c } from '../vistas/conversa.js';\nexport const a = c;\n" },
      ['sessoes-para-cima']],
    ['uma vista importa o topo', { 'vistas/lateral.js': "import '../principal.js';\n" }, ['vistas-para-cima']],
    ['um painel faz outro agir', { 'vistas/paineis/conectores.js': "import { abrir } from './configuracoes.js';\nexport const k = abrir;\n" },
      ['vista-faz-outra-agir']],
    ['o topo num ciclo com uma vista', {
      'vistas/lateral.js': "import '../principal.js';\n",
      'vistas/conversa/voltar.js': "import '../lateral.js';\nexport const voltar = 1;\n",
    }, ['sem-ciclo', 'vista-faz-outra-agir', 'vistas-para-cima']],
    ['dois módulos da mesma camada num ciclo', {
      'sessoes/a.js': "import { b } from './b.js';\nexport const a = () => b;\n",
      'sessoes/b.js': "import { a } from './a.js';\nexport const b = () => a;\n",
    }, ['sem-ciclo']],
    ['um ciclo fechado por import() dinâmico não conta', {
      'sessoes/a.js': "import { b } from './b.js';\nexport const a = () => b;\n",
      'sessoes/b.js': "export const b = () => import('./a.js');\n",
    }, []],
    ['um import sem arquivo', { 'sessoes/a.js': "import { x } from './nao_existe.js';\nexport const a = x;\n" }, ['sem-destino']],
  ];
  for (const [nome, extra, esperadas] of casos) {
    await t.test(nome, async () => {
      const pasta = arvore({ ...BASE, ...extra });
      try {
        const { codigo, regras, saida } = await verificar(pasta);
        assert.deepEqual(regras, esperadas, saida);
        assert.equal(codigo === 0, esperadas.length === 0, `código de saída ${codigo}`);
      } finally {
        rmSync(pasta, { recursive: true, force: true });
      }
    });
  }
});

test('a interface passa no verificador sem violação nenhuma', async () => {
  const { codigo, regras, saida } = await verificar(UI);
  assert.deepEqual(regras, [], saida);
  assert.equal(codigo, 0);
});
