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
import { escapar_html } from '../../markdown.js';
import { LIMITE_DO_REALCE } from './linguagens.js';

export { LIMITE_DO_REALCE, linguagem_do_arquivo, linguagens_por_extensao } from './linguagens.js';


const LINGUAGENS = { bash, c, cpp, csharp, css, dart, diff, dockerfile, dos, go, graphql, groovy, ini, java, javascript, json, kotlin, makefile, markdown, php, powershell, properties, python, ruby, rust, scss, sql, swift, typescript, xml, yaml };
for (const [nome, def] of Object.entries(LINGUAGENS)) hljs.registerLanguage(nome, def);

export function linguagens_registradas() {
  return hljs.listLanguages().slice().sort();
}

// Parte o HTML realçado em linhas: cada quebra fecha os spans abertos e a linha seguinte os reabre.
export function linhas_do_html(html, abertos_no_comeco = null) {
  const linhas = [];
  const abertos = [];
  let atual = '';
  const fechar = () => atual + '</span>'.repeat(abertos.length);
  abertos_no_comeco?.push(0);
  const re = /<span\b[^>]*>|<\/span>|\n|[^<\n]+|</g;
  let m;
  while ((m = re.exec(html)) !== null) {
    const t = m[0];
    if (t === '\n') {
      linhas.push(fechar());
      abertos_no_comeco?.push(abertos.length);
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

// O highlight.js gasta tempo quadrático numa palavra muito longa (32.000 letras num .js: 1,6 s) e
// muito tempo numa linha enorme (código minificado): essas linhas ficam sem cor, e o realce em volta
// recomeça do estado de fora de qualquer comentário ou cadeia.
export const MAX_LINHA_COLORIDA = 4000;
const PALAVRA_LONGA = /[\w$]{1000}/;
export function linha_sem_cor(linha) {
  return linha.length > MAX_LINHA_COLORIDA || PALAVRA_LONGA.test(linha);
}

// Caracteres de um trecho colorido de uma vez: uns poucos ms por trecho, para o realce andar em
// fatias curtas entre os quadros da página.
export const CARACTERES_POR_TRECHO = 3000;
// Um trecho que termina dentro de um comentário ou cadeia recomeça na linha em que ela abriu e
// cresce (dobrando, um pedaço por chamada) até fechá-la ou chegar a este tamanho; passando dele, a
// linha seguinte recomeça de fora.
export const MAX_TRECHO = 48000;

// Colore as linhas a partir de `de` (o texto já partido em linhas), um trecho que começa fora de
// qualquer comentário ou cadeia, com até `limite` caracteres. Devolve { ate, html }: as linhas
// coloridas [de, ate), cada uma um HTML que vale sozinho (uma linha sem cor vem escapada); ou
// { ate: de, html: [], limite } quando o trecho todo está dentro de um comentário ou cadeia que não
// fechou: chamar de novo com o limite maior.
export function colorir_trecho(linhas, de, linguagem, limite = CARACTERES_POR_TRECHO) {
  if (linha_sem_cor(linhas[de])) return { ate: de + 1, html: [escapar_html(linhas[de])] };
  let ate = de;
  let tamanho = 0;
  while (ate < linhas.length && tamanho < limite && !linha_sem_cor(linhas[ate])) tamanho += linhas[ate++].length + 1;
  let r;
  try {
    r = hljs.highlight(linhas.slice(de, ate).join('\n'), { language: linguagem, ignoreIllegals: true });
  } catch {
    return { ate, html: linhas.slice(de, ate).map(escapar_html) };
  }
  const abertos = [];
  const html = linhas_do_html(r.value, abertos);
  if (r._top === hljs.getLanguage(linguagem) || ate >= linhas.length || linha_sem_cor(linhas[ate]) || limite >= MAX_TRECHO) {
    return { ate, html };
  }
  // Terminou dentro de algo aberto: valem as linhas até a última que começa fora de tudo.
  let k = abertos.length - 1;
  while (k > 0 && abertos[k] > 0) k--;
  if (k > 0) return { ate: de + k, html: html.slice(0, k) };
  return { ate: de, html: [], limite: Math.min(MAX_TRECHO, limite * 2) };
}
