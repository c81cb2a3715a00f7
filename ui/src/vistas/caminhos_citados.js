// Caminhos citados: o que o claude menciona como arquivo (link Markdown, código em linha ou um
// caminho solto no texto, muitas vezes com a linha) vira um link que abre o arquivo no
// visualizador, na linha citada. O lado nativo acha o arquivo pelo texto (`achar_arquivo`).
import { chave_do_caminho, pasta_do_arquivo, ultimo_componente } from '../nucleo/ajudas.js';
import { $, el } from './dom.js';
import { tela } from '../nucleo/estado.js';
import { invocar } from '../nucleo/nativo.js';
import { registrar, texto_do_erro } from '../nucleo/registro.js';
import { renderizar } from '../nucleo/render.js';
import {
  avancar_geracao, aviso_do_painel, cabecalho_do_painel, esquecer_artefato, geracao_do_painel, limpar_arquivo,
  mostrar_painel, painel,
} from './paineis/painel_lateral.js';
import { com_painel } from './paineis/sob_demanda.js';

// O visualizador vem sob demanda: abrir um arquivo carrega o pedaço dele na primeira vez.
async function abrir_arquivo(...args) {
  return com_painel('visor_de_arquivo', (m) => m.abrir_arquivo(...args));
}

export const extensoes_citaveis = ['sql', 'csv', 'tsv', 'xlsx', 'xlsm', 'xlsb', 'xls', 'ods', 'pdf', 'png', 'jpg', 'jpeg',
  'gif', 'webp', 'svg', 'bmp', 'ico', 'md', 'markdown', 'mdx', 'txt', 'log', 'json', 'jsonc', 'jsonl', 'yml', 'yaml',
  'toml', 'ini', 'cfg', 'conf', 'xml', 'htm', 'html', 'css', 'scss', 'less', 'js', 'mjs', 'cjs', 'jsx', 'ts', 'mts',
  'cts', 'tsx', 'vue', 'svelte', 'rs', 'py', 'go', 'java', 'kt', 'kts', 'dart', 'cs', 'csproj', 'sln', 'cpp', 'cc', 'c',
  'h', 'hpp', 'php', 'rb', 'swift', 'sh', 'bash', 'ps1', 'psm1', 'psd1', 'bat', 'cmd', 'lock', 'gradle', 'properties',
  'proto', 'graphql', 'gql', 'tf', 'nsh', 'nsi', 'ipynb', 'env', 'diff', 'patch'];

// As mais longas primeiro: "tsx" antes de "ts", "json" antes de "js".
const EXT = extensoes_citaveis.slice().sort((a, b) => b.length - a.length).join('|');
const LINHA = '(?::\\d+(?::\\d+)?)';

// Fora da letra de unidade, ':' vale dentro de um nome ("proj/b:c.txt"): aqui não é fluxo
// alternativo, é parte do nome.
export const CAMINHO_INTEIRO = new RegExp(`^(?:[A-Za-z]:)?[A-Za-z0-9_.\\-@()\\[\\]~\\\\/ :]*\\.(?:${EXT})${LINHA}?$`, 'i');

const NOME = '[A-Za-z0-9_.\\-@][A-Za-z0-9_.\\-@:]*';
const PASTA = `${NOME}[\\\\/]`;
// Um "/" sozinho no começo é a raiz (caminho absoluto no Linux).
const COMECO = '(?:[A-Za-z]:[\\\\/]|~[\\\\/]|\\.{1,2}[\\\\/]|/)?';
// O caminho começa numa fronteira: não no meio de um nome nem logo depois de "/" ou ":" (senão o
// fim de um endereço, "https://x.com/a/b.js", viraria "/x.com/a/b.js" ou "x.com/a/b.js"). Depois de
// "file://" vale o caminho absoluto que vem em seguida.
const ANTES = '(?:(?<![A-Za-z0-9_.\\-@:/])|(?<=file://)(?=/))';
const FIM_DA_EXT = `(?:${EXT})(?![A-Za-z0-9_\\-])`;
export const CAMINHO_NO_TEXTO = new RegExp(
  `${ANTES}${COMECO}(?:${PASTA})+${NOME}\\.${FIM_DA_EXT}${LINHA}?`
  + `|(?<![A-Za-z0-9_.\\\\/\\-])[A-Za-z0-9_\\-@]+(?:\\.[A-Za-z0-9_\\-@]+)*\\.${FIM_DA_EXT}${LINHA}`,
  'gi',
);

export function caminhos_no_texto(texto) {
  return [...String(texto ?? '').matchAll(CAMINHO_NO_TEXTO)].map((m) => ({ inicio: m.index, texto: m[0] }));
}

export function separar_linha(texto) {
  let t = String(texto ?? '').trim();
  let linha = 0;
  let m = /#L(\d+)(?:-L?\d+)?$/.exec(t);
  if (m) {
    linha = Number(m[1]);
    t = t.slice(0, m.index);
  } else if ((m = /^([^#]*\.[A-Za-z0-9]{1,8})#[^\\/]*$/.exec(t))) {
    t = m[1];
  }
  m = /^(.+?):(\d+)(?::(\d+))?$/.exec(t);
  if (m && !/^[A-Za-z]$/.test(m[1])) {
    if (!linha) linha = Number(m[2]);
    t = m[1];
  }
  return { caminho: t, linha };
}

export function marcar_caminho(e, texto) {
  e.setAttribute('data-caminho', texto);
  e.classList.add('caminho-citado');
  e.title = `${texto}\nClique para ver o arquivo`;
  if (e.tagName !== 'A') {
    e.setAttribute('role', 'link');
    e.tabIndex = 0;
  }
}

function dentro(n, seletor) {
  const p = n.nodeType === 1 ? n : n.parentElement;
  return !!(p && p.closest(seletor));
}

export function marcar_caminhos_citados(raiz) {
  if (!raiz) return;
  for (const a of raiz.querySelectorAll('a[href]')) {
    const href = a.getAttribute('href') ?? '';
    if (!href || href.startsWith('#') || /^[A-Za-z][A-Za-z0-9_+.-]*:\/\//.test(href) || /^mailto:/i.test(href)) continue;
    let caminho = href;
    try {
      caminho = decodeURI(href);
    } catch {
      // fica o href cru
    }
    marcar_caminho(a, caminho);
  }
  for (const c of raiz.querySelectorAll('code')) {
    if (c.closest('pre') || c.closest('a')) continue;
    const t = c.textContent.trim();
    if (t.length <= 300 && !t.includes('://') && CAMINHO_INTEIRO.test(t)) marcar_caminho(c, t);
  }
  const doc = raiz.ownerDocument;
  const andador = doc.createTreeWalker(raiz, 4 /* NodeFilter.SHOW_TEXT */);
  const nos = [];
  for (let n = andador.nextNode(); n; n = andador.nextNode()) if (!dentro(n, 'a, code, pre')) nos.push(n);
  for (const n of nos) {
    const achados = caminhos_no_texto(n.nodeValue);
    if (!achados.length) continue;
    const frag = doc.createDocumentFragment();
    let pos = 0;
    for (const { inicio, texto } of achados) {
      if (inicio > pos) frag.appendChild(doc.createTextNode(n.nodeValue.slice(pos, inicio)));
      const s = doc.createElement('span');
      s.textContent = texto;
      marcar_caminho(s, texto);
      frag.appendChild(s);
      pos = inicio + texto.length;
    }
    if (pos < n.nodeValue.length) frag.appendChild(doc.createTextNode(n.nodeValue.slice(pos)));
    n.replaceWith(frag);
  }
}

// O rótulo de um achado: relativo à pasta quando está nela (sem caixa só na forma Windows), senão o
// caminho inteiro.
export function rotulo_do_achado(caminho, pasta) {
  const p = String(pasta ?? '');
  if (p && chave_do_caminho(caminho.slice(0, p.length)) === chave_do_caminho(p)) {
    const resto = caminho.slice(p.length).replace(/^[\\/]/, '');
    if (resto) return resto;
  }
  return caminho;
}

// O caminho citado como o lado nativo o junta à pasta (absoluto fica como está); vazio para as
// formas que só a busca entende (~/, file:///).
export function caminho_junto(caminho, pasta) {
  const t = String(caminho ?? '').trim().replace(/\\/g, '/');
  if (!t || t.startsWith('~') || /^[A-Za-z][A-Za-z0-9+.-]*:/.test(t)) return '';
  if (t.startsWith('/')) return t;
  if (!pasta) return '';
  return `${String(pasta).replace(/\/+$/, '')}/${t.replace(/^(?:\.\/)+/, '')}`;
}

// O texto "{caminho} não é um arquivo" quando o citado é uma pasta (ou outra coisa que não um
// arquivo); null quando não existe ou não deu para saber.
async function e_pasta(caminho, pasta) {
  const junto = caminho_junto(caminho, pasta);
  if (!junto) return null;
  try {
    await invocar('ver_arquivo', { caminho: junto, pasta: pasta || null, escolhido: false });
    return null;
  } catch (e) {
    const msg = texto_do_erro(e);
    return msg.endsWith(' não é um arquivo') ? msg : null;
  }
}

export async function abrir_caminho_citado(texto, pasta, origem) {
  const { caminho, linha } = separar_linha(texto);
  const g = avancar_geracao();
  let achados = [];
  try {
    const r = await invocar('achar_arquivo', { texto: caminho, pasta: pasta || null });
    if (Array.isArray(r)) achados = r.filter((c) => typeof c === 'string' && c);
  } catch {
    achados = [];
  }
  if (g !== geracao_do_painel()) return;
  if (achados.length === 1) {
    await abrir_arquivo(achados[0], origem, linha, { pasta });
    return;
  }
  limpar_arquivo();
  esquecer_artefato();
  cabecalho_do_painel();
  const titulo = $('artefato-titulo');
  if (titulo) titulo.textContent = ultimo_componente(caminho);
  mostrar_painel();
  renderizar();
  if (!achados.length) {
    // A busca só acha arquivos: uma pasta citada pelo nome (uma pasta chamada dados.csv) não é "não
    // achada", e o lado nativo diz que ela não é um arquivo.
    const pasta_citada = await e_pasta(caminho, pasta);
    if (g !== geracao_do_painel()) return;
    if (pasta_citada) {
      registrar(`arquivo: ${caminho} é uma pasta (${origem})`);
      aviso_do_painel(`Não deu para abrir: ${pasta_citada}`);
      return;
    }
    registrar(`arquivo: ${caminho} não achado (${origem}, pasta ${pasta || '-'})`);
    aviso_do_painel(pasta ? `Não achei ${caminho} em ${pasta}.` : `Não achei ${caminho}.`);
    return;
  }
  const mais = achados.length >= 10 ? ' (mostrando os 10 primeiros)' : '';
  aviso_do_painel(`Há ${achados.length} arquivos que terminam em ${caminho}${mais}:`);
  const lista = el('div', 'arquivo-candidatos');
  for (const c of achados) {
    const b = el('button', 'botao-link', rotulo_do_achado(c, pasta));
    b.type = 'button';
    b.title = c;
    b.addEventListener('click', () => abrir_arquivo(c, origem, linha, { pasta }));
    lista.appendChild(b);
  }
  $('artefato-aviso')?.appendChild(lista);
}

export function clique_em_caminho(e) {
  const corpo = $('arquivo-corpo');
  let pasta;
  let origem;
  if (corpo && corpo.contains(e) && painel.arquivo) {
    pasta = pasta_do_arquivo(painel.arquivo.caminho);
    origem = 'link do arquivo';
  } else {
    pasta = tela.selecionada?.cwd ?? '';
    origem = 'caminho na conversa';
  }
  return abrir_caminho_citado(e.getAttribute('data-caminho') ?? '', pasta, origem);
}

export function instalar_caminhos_citados(doc = document) {
  doc.addEventListener('click', (ev) => {
    if (ev.button !== 0) return;
    const alvo = ev.target instanceof Element ? ev.target.closest('[data-caminho]') : null;
    if (!alvo) return;
    ev.preventDefault();
    ev.stopPropagation();
    clique_em_caminho(alvo);
  }, true);
  doc.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter') return;
    const alvo = ev.target instanceof Element ? ev.target : null;
    if (!alvo || alvo.tagName === 'A' || !alvo.hasAttribute('data-caminho')) return;
    ev.preventDefault();
    ev.stopPropagation();
    clique_em_caminho(alvo);
  }, true);
}
