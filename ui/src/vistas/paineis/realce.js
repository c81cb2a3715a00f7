// Realce de sintaxe dos arquivos do visualizador: as 31 linguagens do highlight.js que a página
// registra, a linguagem de um arquivo pelo nome e pela extensão, e o HTML realçado partido em
// linhas que valem sozinhas (um comentário de várias linhas leva a cor em cada uma).
import hljs from 'highlight.js/lib/core';
import bash from 'highlight.js/lib/languages/bash';
import c from 'highlight.js/lib/languages/c';
import cpp from 'highlight.js/lib/languages/cpp';
import csharp from 'highlight.js/lib/languages/csharp';
import css from 'highlight.js/lib/languages/css';
import dart from 'highlight.js/lib/languages/dart';
import diff from 'highlight.js/lib/languages/diff';
import dockerfile from 'highlight.js/lib/languages/dockerfile';
import dos from 'highlight.js/lib/languages/dos';
import go from 'highlight.js/lib/languages/go';
import graphql from 'highlight.js/lib/languages/graphql';
import groovy from 'highlight.js/lib/languages/groovy';
import ini from 'highlight.js/lib/languages/ini';
import java from 'highlight.js/lib/languages/java';
import javascript from 'highlight.js/lib/languages/javascript';
import json from 'highlight.js/lib/languages/json';
import kotlin from 'highlight.js/lib/languages/kotlin';
import makefile from 'highlight.js/lib/languages/makefile';
import markdown from 'highlight.js/lib/languages/markdown';
import php from 'highlight.js/lib/languages/php';
import powershell from 'highlight.js/lib/languages/powershell';
import properties from 'highlight.js/lib/languages/properties';
import python from 'highlight.js/lib/languages/python';
import ruby from 'highlight.js/lib/languages/ruby';
import rust from 'highlight.js/lib/languages/rust';
import scss from 'highlight.js/lib/languages/scss';
import sql from 'highlight.js/lib/languages/sql';
import swift from 'highlight.js/lib/languages/swift';
import typescript from 'highlight.js/lib/languages/typescript';
import xml from 'highlight.js/lib/languages/xml';
import yaml from 'highlight.js/lib/languages/yaml';
import { escapar_html } from '../markdown.js';

export const LIMITE_DO_REALCE = 524288;

const LINGUAGENS = { bash, c, cpp, csharp, css, dart, diff, dockerfile, dos, go, graphql, groovy, ini, java, javascript, json, kotlin, makefile, markdown, php, powershell, properties, python, ruby, rust, scss, sql, swift, typescript, xml, yaml };
for (const [nome, def] of Object.entries(LINGUAGENS)) hljs.registerLanguage(nome, def);

export function linguagens_registradas() {
  return hljs.listLanguages().slice().sort();
}

const POR_EXTENSAO = {
  sql: ['sql'],
  json: ['json', 'jsonc', 'jsonl', 'ipynb'],
  javascript: ['js', 'mjs', 'cjs', 'jsx'],
  typescript: ['ts', 'mts', 'cts', 'tsx'],
  rust: ['rs'],
  python: ['py'],
  powershell: ['ps1', 'psm1', 'psd1'],
  bash: ['sh', 'bash', 'zsh'],
  dos: ['bat', 'cmd'],
  xml: ['html', 'htm', 'xml', 'svg', 'xaml', 'csproj', 'props', 'vue'],
  css: ['css'],
  scss: ['scss', 'less'],
  yaml: ['yml', 'yaml'],
  ini: ['toml', 'ini', 'cfg', 'conf', 'nsh', 'nsi'],
  properties: ['properties'],
  markdown: ['md', 'markdown', 'mdx'],
  dart: ['dart'],
  kotlin: ['kt', 'kts'],
  java: ['java'],
  groovy: ['gradle', 'groovy'],
  go: ['go'],
  csharp: ['cs'],
  c: ['c', 'h'],
  cpp: ['cpp', 'cc', 'hpp'],
  php: ['php'],
  ruby: ['rb'],
  swift: ['swift'],
  diff: ['diff', 'patch'],
  graphql: ['graphql', 'gql'],
};

export const linguagens_por_extensao = new Map();
for (const [ling, exts] of Object.entries(POR_EXTENSAO)) for (const e of exts) linguagens_por_extensao.set(e, ling);

export function linguagem_do_arquivo(nome, extensao) {
  const n = String(nome ?? '').toLowerCase();
  const e = String(extensao ?? '').toLowerCase();
  if (n === 'dockerfile' || n.startsWith('dockerfile.') || e === 'dockerfile') return 'dockerfile';
  if (n === 'makefile' || e === 'mk') return 'makefile';
  if (n.startsWith('.env')) return 'properties';
  return linguagens_por_extensao.get(e) ?? '';
}

// Parte o HTML realçado em linhas: cada quebra fecha os spans abertos e a linha seguinte os reabre.
export function linhas_do_html(html) {
  const linhas = [];
  const abertos = [];
  let atual = '';
  const fechar = () => atual + '</span>'.repeat(abertos.length);
  const re = /<span\b[^>]*>|<\/span>|\n|[^<\n]+|</g;
  let m;
  while ((m = re.exec(html)) !== null) {
    const t = m[0];
    if (t === '\n') {
      linhas.push(fechar());
      atual = abertos.join('');
    } else if (t.startsWith('<span')) {
      abertos.push(t);
      atual += t;
    } else if (t === '</span>') {
      abertos.pop();
      atual += t;
    } else {
      atual += t;
    }
  }
  linhas.push(fechar());
  return linhas;
}

export function linhas_coloridas(texto, linguagem) {
  const t = String(texto ?? '').replace(/\r\n?/g, '\n');
  const simples = () => t.split('\n').map(escapar_html);
  if (!linguagem || t.length > LIMITE_DO_REALCE || !hljs.getLanguage(linguagem)) return simples();
  try {
    return linhas_do_html(hljs.highlight(t, { language: linguagem, ignoreIllegals: true }).value);
  } catch {
    return simples();
  }
}
