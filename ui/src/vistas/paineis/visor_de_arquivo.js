// O visualizador de arquivos, dentro do painel `artefato`: código e texto com realce e números de
// linha, Markdown desenhado, tabelas e planilhas com abas, PDF na vista de PDF da própria página e
// imagens. O lado nativo lê e diz o tipo (`ver_arquivo`, `bytes_do_arquivo`); aqui se desenha o que
// volta, com limites que mantêm a página leve em arquivos grandes.
import { mesmo_arquivo, pasta_do_arquivo, tamanho_em_texto, ultimo_componente, formatador } from '../../nucleo/ajudas.js';
import { $, el, esconder } from '../dom.js';
import { tela } from '../../nucleo/estado.js';
import { escapar_html, renderizar_markdown } from '../markdown.js';
import { escolher_arquivos_no_sistema, invocar } from '../../nucleo/nativo.js';
import { gravar_texto, ler_texto } from '../../nucleo/preferencias.js';
import { LIMITE_DO_REALCE, linguagem_do_arquivo } from './visor_de_arquivo/linguagens.js';
import { registrar, registrar_erro, texto_do_erro } from '../../nucleo/registro.js';
import { renderizar } from '../../nucleo/render.js';
import {
  avancar_geracao, aviso_do_painel, cabecalho_do_painel, esconder_aviso, esquecer_artefato, geracao_do_painel,
  limpar_arquivo, mostrar_painel, painel,
} from './painel_lateral.js';

export const MAX_LINHAS = 50000;
export const MAX_COLUNAS = 200;
export const MAX_CELULAS = 200000;
export const CHAVE_DA_QUEBRA = 'uvo.arquivo.quebrar';

const fmt = formatador(Intl.NumberFormat, {});

// O realce (highlight.js e as 31 linguagens) vem num pedaço à parte, depois da primeira vista de um
// arquivo que tem o que colorir: a página começa sem ele, e um log ou uma planilha nunca o carregam.
let realce = null;
export async function carregar_realce() {
  realce ??= await import('./visor_de_arquivo/realce.js');
  return realce;
}
// A quebra de linha é lida a cada uso: o arquivo das preferências pode chegar depois de o painel abrir.
const visor = {
  get quebrar() {
    return ler_texto(CHAVE_DA_QUEBRA) === '1';
  },
};

// ---- regras puras ----

export { mesmo_arquivo, pasta_do_arquivo };

export function letra_da_coluna(n) {
  let k = Math.floor(Number(n) || 0);
  let s = '';
  while (k > 0) {
    s = String.fromCharCode(65 + ((k - 1) % 26)) + s;
    k = Math.floor((k - 1) / 26);
  }
  return s;
}

export function modo_inicial(v) {
  if (v.tipo === 'tabela') return 'tabela';
  if (v.tipo === 'texto' && ['md', 'markdown', 'mdx'].includes(v.extensao)) return 'visualizacao';
  return 'codigo';
}

export function parece_numero(t) {
  return /\d/.test(t) && /^[+-]?[\d.,]+%?$/.test(t);
}

// A conta das linhas e colunas de uma tabela: o que se mostra e as notas.
export function recorte_da_tabela(p, cabecalho) {
  const totalColunas = Math.max(0, Number(p.totalColunas) || 0);
  const c = Math.min(MAX_COLUNAS, Math.max(1, totalColunas));
  const linhas = Array.isArray(p.linhas) ? p.linhas : [];
  const dados = cabecalho ? linhas.slice(1) : linhas;
  const t = Math.max(0, (Number(p.totalLinhas) || 0) - (cabecalho ? 1 : 0));
  const mostradas = dados.slice(0, Math.max(1, Math.floor(MAX_CELULAS / c)));
  const notas = [];
  // O total só contado em parte (um arquivo que passa do que o lado nativo conta a tempo).
  const mais = p.totalLinhasAoMenos === true;
  if (mais) notas.push(`mostrando ${fmt().format(mostradas.length)} de mais de ${fmt().format(t)} linhas`);
  else if (mostradas.length < t) notas.push(`mostrando ${fmt().format(mostradas.length)} de ${fmt().format(t)} linhas`);
  else notas.push(`${fmt().format(t)} ${t === 1 ? 'linha' : 'linhas'}`);
  if (c < totalColunas) notas.push(`${c} de ${totalColunas} colunas`);
  // As linhas vindas param onde as células passam a usar textos que o lado nativo não leu (só
  // quando todas estão à vista: senão o corte é o desta vista).
  if (p.textosDeFora === true && mostradas.length === dados.length) {
    notas.push('as linhas seguintes usam textos que o visualizador não leu; abra no Excel');
  }
  return { c, mostradas, notas };
}

// ---- vistas ----

function sem_vista(texto) {
  const b = el('div', 'arquivo-vazio');
  b.appendChild(el('p', null, texto));
  const bt = el('button', 'botao-link', 'Mostrar na pasta');
  bt.type = 'button';
  bt.addEventListener('click', mostrar_arquivo_na_pasta);
  b.appendChild(bt);
  return b;
}

// As linhas de um texto: CR LF e CR sozinho viram LF, e a quebra no fim do arquivo fecha a última
// linha em vez de abrir uma vazia.
export function linhas_do_texto(texto) {
  const t = String(texto ?? '').replace(/\r\n?/g, '\n');
  const linhas = t.split('\n');
  if (linhas.length > 1 && linhas[linhas.length - 1] === '') linhas.pop();
  return linhas;
}

// A vista de código desenha só o que se vê: as linhas vão em blocos de LINHAS_POR_BLOCO, e só os
// blocos à vista (na hora) e a uma tela dela (na tarefa seguinte) têm linhas; os outros são caixas
// vazias da altura que teriam (a altura fixa da linha, ou a medida quando já foram desenhados com
// quebra). Um log de 50.000 linhas abre com umas dezenas de linhas na página, e a rolagem enche os
// blocos que chegam e esvazia os que ficam longe. (Blocos com `content-visibility: auto` e todas as
// linhas na página deixariam a cópia e a busca com o navegador, mas pagariam a montagem das 50.000
// linhas flexíveis, e a contenção de pintura cortaria as linhas longas sem quebra.)
export const LINHAS_POR_BLOCO = 50;
export const ALTURA_DA_LINHA = 18; // px, a mesma de `.codigo-arquivo` na folha de estilo
// Fatia de tempo do realce por tarefa: a página pinta e responde entre uma e outra.
export const MS_DO_REALCE = 8;

// A vista de código mostrada (uma por vez): o bloco, as linhas em texto e em HTML, os blocos.
let codigo = null;

function vista_viva() {
  return codigo && codigo.bloco.isConnected ? codigo : null;
}

function html_do_bloco(v, k) {
  const de = k * LINHAS_POR_BLOCO;
  const ate = Math.min(v.linhas.length, de + LINHAS_POR_BLOCO);
  const partes = [];
  for (let i = de; i < ate; i++) {
    const h = v.html[i] ?? (v.html[i] = escapar_html(v.linhas[i]));
    partes.push(`<div class="ln${i + 1 === v.alvo ? ' alvo' : ''}"><span class="ln-n">${i + 1}</span><span class="ln-c">${h}</span></div>`);
  }
  return partes.join('');
}

function encher(v, k, acima) {
  const parte = v.partes[k];
  if (v.cheios[k]) return;
  const antes = acima ? parte.offsetHeight : 0;
  parte.innerHTML = html_do_bloco(v, k);
  parte.style.height = '';
  v.cheios[k] = true;
  // Um bloco acima da área visível que cresceu (linhas quebradas) empurraria o que se lê.
  if (acima) {
    const corpo = v.bloco.parentElement;
    const d = parte.offsetHeight - antes;
    if (d && corpo) corpo.scrollTop += d;
  }
}

function esvaziar(v, k) {
  const parte = v.partes[k];
  if (!v.cheios[k]) return;
  parte.style.height = `${parte.offsetHeight}px`;
  parte.replaceChildren();
  v.cheios[k] = false;
}

// O primeiro bloco cujo fim passa de `y` (posição na tela), por busca binária.
function bloco_em(v, y) {
  let a = 0;
  let b = v.partes.length - 1;
  while (a < b) {
    const m = (a + b) >> 1;
    if (v.partes[m].getBoundingClientRect().bottom <= y) a = m + 1;
    else b = m;
  }
  return a;
}

function na_selecao(sel, e) {
  if (!sel.rangeCount) return false;
  return e.contains(sel.anchorNode) || e.contains(sel.focusNode) || sel.getRangeAt(0).intersectsNode(e);
}

// Enche os blocos à vista; os que estão a uma tela dela, na tarefa seguinte (a vista pinta antes);
// esvazia os que ficaram a mais de três telas (menos os que a seleção toca: a pessoa pode estar
// copiando deles).
export function atualizar_codigo() {
  const v = vista_viva();
  if (!v) return;
  const caixa = v.bloco.parentElement.getBoundingClientRect();
  if (!caixa.height) return;
  encher_entre(v, caixa, caixa.top, caixa.bottom);
  if (!v.margem) {
    v.margem = setTimeout(() => {
      v.margem = 0;
      if (vista_viva() !== v) return;
      const c = v.bloco.parentElement.getBoundingClientRect();
      if (!c.height) return;
      encher_entre(v, c, c.top - c.height, c.bottom + c.height);
      esvaziar_longe(v, c);
    }, 0);
  }
}

function encher_entre(v, caixa, de, ate) {
  const primeiro = bloco_em(v, de);
  const ultimo = bloco_em(v, ate);
  // De baixo para cima: o que cresce acima da vista é compensado na rolagem, bloco a bloco.
  for (let k = ultimo; k >= primeiro; k--) {
    if (!v.cheios[k]) encher(v, k, v.partes[k].getBoundingClientRect().bottom <= caixa.top);
  }
}

function esvaziar_longe(v, caixa) {
  const sel = getSelection();
  const h = caixa.height;
  for (let k = 0; k < v.partes.length; k++) {
    if (!v.cheios[k]) continue;
    const r = v.partes[k].getBoundingClientRect();
    if ((r.bottom < caixa.top - 3 * h || r.top > caixa.bottom + 3 * h) && !na_selecao(sel, v.partes[k])) esvaziar(v, k);
  }
}

// Leva a linha `n` (1 em diante) ao meio da vista.
function mostrar_linha(v, n) {
  const k = Math.floor((n - 1) / LINHAS_POR_BLOCO);
  if (!v.partes[k]) return;
  encher(v, k, false);
  v.partes[k].children[(n - 1) % LINHAS_POR_BLOCO]?.scrollIntoView({ block: 'center' });
  atualizar_codigo();
}

// O realce em fatias curtas, do começo ao fim: as linhas aparecem sem cor e ganham cor conforme ele
// passa; as já desenhadas trocam só o conteúdo.
function seguir_colorindo(v) {
  if (codigo !== v || !v.bloco.isConnected) return;
  colorir_fatia(v);
}

function colorir_fatia(v) {
  const inicio = performance.now();
  while (v.colorido < v.linhas.length && performance.now() - inicio < MS_DO_REALCE) {
    const de = v.colorido;
    const { ate, html, limite } = realce.colorir_trecho(v.linhas, de, v.linguagem, v.limite);
    v.limite = limite;
    for (let i = de; i < ate; i++) {
      v.html[i] = html[i - de];
      const k = Math.floor(i / LINHAS_POR_BLOCO);
      if (v.cheios[k]) {
        const c = v.partes[k].children[i % LINHAS_POR_BLOCO]?.lastElementChild;
        if (c) c.innerHTML = v.html[i];
      }
    }
    v.colorido = ate;
  }
  if (v.colorido < v.linhas.length) setTimeout(() => seguir_colorindo(v), 0);
  else v.bloco.dataset.realce = 'pronto';
}

// A nota das linhas da vista de texto: `mostradas` de `lidas` (as do texto que veio) e, do lado
// nativo, as do arquivo inteiro ({linhas, aoMenos}; sem elas, as lidas). O texto que veio é só o
// começo de um arquivo grande: o total é o do arquivo, ou "mais de" quando nem ele chegou ao fim.
export function nota_das_linhas(mostradas, lidas, doArquivo = null) {
  const contadas = Number(doArquivo?.linhas) || 0;
  const total = Math.max(lidas, contadas);
  if (contadas && doArquivo?.aoMenos === true) {
    return `mostrando ${fmt().format(mostradas)} de mais de ${fmt().format(total)} linhas`;
  }
  return mostradas < total ? `mostrando ${fmt().format(mostradas)} de ${fmt().format(total)} linhas` : null;
}

export function vista_de_codigo(texto, linguagem, alvo, notas, doArquivo = null) {
  let linhas = linhas_do_texto(texto);
  const n = linhas.length;
  if (n > MAX_LINHAS) linhas = linhas.slice(0, MAX_LINHAS);
  const nota = nota_das_linhas(linhas.length, n, doArquivo);
  if (nota) notas.push(nota);
  const bloco = el('div', `codigo-arquivo${visor.quebrar ? ' quebrar' : ''}`);
  bloco.style.setProperty('--digitos', String(String(n).length));
  // Sem quebra, a largura é a da linha mais longa, também quando ela não está desenhada.
  let larga = 0;
  for (const l of linhas) if (l.length > larga) larga = l.length;
  bloco.style.setProperty('--colunas', String(larga));
  const blocos = Math.ceil(linhas.length / LINHAS_POR_BLOCO);
  const partes = [];
  for (let k = 0; k < blocos; k++) {
    const q = Math.min(LINHAS_POR_BLOCO, linhas.length - k * LINHAS_POR_BLOCO);
    partes.push(`<div class="ln-bloco" style="height:${q * ALTURA_DA_LINHA}px"></div>`);
  }
  bloco.innerHTML = partes.join('');
  const v = {
    bloco, linhas, html: new Array(linhas.length), partes: [...bloco.children], cheios: new Array(blocos).fill(false),
    alvo, linguagem, colorido: 0,
  };
  codigo = v;
  if (linguagem && String(texto ?? '').length <= LIMITE_DO_REALCE) {
    bloco.dataset.realce = 'andando';
    // Com o realce já carregado (o mesmo arquivo lido de novo depois de uma edição), a primeira
    // fatia sai colorida já no primeiro desenho: um arquivo pequeno não pisca sem cor.
    if (realce) colorir_fatia(v);
    else carregar_realce().then(() => seguir_colorindo(v), (e) => {
      registrar_erro(e);
      delete bloco.dataset.realce;
    });
  }
  return bloco;
}

// Onde um ponto da seleção cai no texto da vista de código: {linha, coluna}.
function ponto_no_codigo(v, no, desvio, fim) {
  const ultima = { linha: v.linhas.length - 1, coluna: v.linhas[v.linhas.length - 1].length };
  if (!v.bloco.contains(no)) {
    return v.bloco.compareDocumentPosition(no) & Node.DOCUMENT_POSITION_FOLLOWING ? ultima : { linha: 0, coluna: 0 };
  }
  if (no === v.bloco) {
    if (desvio >= v.partes.length) return ultima;
    return { linha: desvio * LINHAS_POR_BLOCO, coluna: 0 };
  }
  const e = no.nodeType === 1 ? no : no.parentElement;
  const parte = e.closest('.ln-bloco');
  const k = v.partes.indexOf(parte);
  const de = k * LINHAS_POR_BLOCO;
  if (no === parte) {
    const i = Math.min(de + desvio, v.linhas.length);
    if (i >= de + parte.children.length || i >= v.linhas.length) {
      const l = Math.min(v.linhas.length, de + LINHAS_POR_BLOCO) - 1;
      return { linha: l, coluna: v.linhas[l].length };
    }
    return { linha: i, coluna: 0 };
  }
  const ln = e.closest('.ln');
  const linha = de + [...parte.children].indexOf(ln);
  const c = ln.lastElementChild;
  if (!c.contains(no)) {
    // Na coluna dos números, ou entre os dois: o começo da linha (ou o fim, depois do conteúdo).
    return { linha, coluna: no === ln && desvio >= ln.childNodes.length && fim ? v.linhas[linha].length : 0 };
  }
  const r = document.createRange();
  r.setStart(c, 0);
  r.setEnd(no, desvio);
  return { linha, coluna: r.toString().length };
}

// A cópia de dentro da vista de código sai do texto, não do que está desenhado: a seleção inteira
// (Ctrl+A) copia o arquivo todo mostrado, também as linhas que não estão na página.
function copiar_codigo(ev) {
  const v = vista_viva();
  const sel = getSelection();
  if (!v || !sel.rangeCount || sel.isCollapsed) return;
  const r = sel.getRangeAt(0);
  if (!r.intersectsNode(v.bloco)) return;
  const a = ponto_no_codigo(v, r.startContainer, r.startOffset, false);
  const b = ponto_no_codigo(v, r.endContainer, r.endOffset, true);
  let texto;
  if (a.linha === b.linha) texto = v.linhas[a.linha].slice(a.coluna, b.coluna);
  else {
    texto = [v.linhas[a.linha].slice(a.coluna), ...v.linhas.slice(a.linha + 1, b.linha), v.linhas[b.linha].slice(0, b.coluna)].join('\n');
  }
  ev.clipboardData.setData('text/plain', texto);
  ev.preventDefault();
}


// A vista de tabela também desenha só o que se vê: as linhas à vista e a uma tela de distância, e
// as colunas idem quando não cabem; o resto são espaços da altura e da largura que teriam. A altura
// da linha é fixa (as células não quebram: o texto longo fica cortado, com a dica do texto inteiro)
// e a largura de cada coluna sai de uma amostra das linhas, então a tabela não muda de forma ao rolar.
export const ALTURA_DA_FILA = 21; // px, a de `.tabela-arquivo tr` na folha de estilo
const PX_POR_LETRA = 8;
const AMOSTRA_DAS_LARGURAS = 200;

// A vista de tabela mostrada (uma por vez).
let grade = null;

function grade_viva() {
  return grade && grade.tabela.isConnected ? grade : null;
}

function celula(t) {
  const cls = parece_numero(t) ? ' class="num"' : '';
  const dica = t.length > 40 ? ` title="${escapar_html(t)}"` : '';
  return `<td${cls}${dica}>${escapar_html(t)}</td>`;
}

function larguras_das_colunas(mostradas, topo, c) {
  const letras = new Array(c).fill(3);
  const medir = (linha) => {
    if (!Array.isArray(linha)) return;
    for (let j = 0; j < c; j++) {
      const n = String(linha[j] ?? '').length;
      if (n > letras[j]) letras[j] = n;
    }
  };
  if (topo) medir(topo);
  // As primeiras linhas, as últimas e umas espalhadas entre elas: os números crescem tabela abaixo.
  const n = mostradas.length;
  const passo = Math.max(1, Math.floor(n / AMOSTRA_DAS_LARGURAS));
  for (let i = 0; i < Math.min(n, AMOSTRA_DAS_LARGURAS); i++) medir(mostradas[i]);
  for (let i = AMOSTRA_DAS_LARGURAS; i < n; i += passo) medir(mostradas[i]);
  for (let i = Math.max(AMOSTRA_DAS_LARGURAS, n - 50); i < n; i++) medir(mostradas[i]);
  return letras.map((k) => Math.min(40, k) * PX_POR_LETRA + 16);
}

// O HTML das linhas [de, ate) e das colunas [c0, c1), com os espaços das que ficam de fora.
function html_da_grade(g) {
  const { de, ate, c0, c1 } = g.janela;
  const esq = c0 > 0 ? `<th class="espaco" colspan="${c0}"></th>` : '';
  const dir = c1 < g.c ? `<th class="espaco" colspan="${g.c - c1}"></th>` : '';
  const cabeca = ['<tr><th class="canto"></th>', esq];
  for (let j = c0; j < c1; j++) cabeca.push(`<th>${escapar_html(g.topo ? g.topo[j] ?? '' : letra_da_coluna(g.primeiraColuna + j))}</th>`);
  cabeca.push(dir, '</tr>');
  const corpo = [];
  if (de > 0) corpo.push(`<tr class="espaco" style="height:${de * g.altura}px"><td colspan="${g.c + 1}"></td></tr>`);
  const tde = c0 > 0 ? `<td class="espaco" colspan="${c0}"></td>` : '';
  const tdd = c1 < g.c ? `<td class="espaco" colspan="${g.c - c1}"></td>` : '';
  for (let i = de; i < ate; i++) {
    const linha = g.mostradas[i];
    corpo.push(`<tr><th>${g.numero(i)}</th>`, tde);
    for (let j = c0; j < c1; j++) corpo.push(celula(String((Array.isArray(linha) ? linha[j] : '') ?? '')));
    corpo.push(tdd, '</tr>');
  }
  const resto = g.mostradas.length - ate;
  if (resto > 0) corpo.push(`<tr class="espaco" style="height:${resto * g.altura}px"><td colspan="${g.c + 1}"></td></tr>`);
  return { cabeca: cabeca.join(''), corpo: corpo.join('') };
}

// A janela de linhas e colunas que cobre a vista e uma tela em volta; redesenha só quando a vista
// sai da janela desenhada.
export function atualizar_tabela(forcar = false) {
  const g = grade_viva();
  if (!g) return;
  const corpo = g.tabela.parentElement;
  // A altura de verdade de uma linha desenhada (a da folha de estilo, salvo zoom ou fonte diferente).
  if (!g.medida) {
    const fila = g.tabela.tBodies[0].querySelector('tr:not(.espaco)');
    const alt = fila ? fila.getBoundingClientRect().height : 0;
    if (alt > 0) {
      g.medida = true;
      if (Math.abs(alt - g.altura) > 0.01) {
        g.altura = alt;
        forcar = true;
      }
    }
  }
  const caixa = corpo.getBoundingClientRect();
  const t = g.tabela.getBoundingClientRect();
  const cabeca = g.tabela.tHead.getBoundingClientRect().height;
  const h = caixa.height || 600;
  const w = caixa.width || 800;
  const topo = caixa.top - t.top - cabeca;
  const primeira = Math.max(0, Math.floor(topo / g.altura));
  const ultima = Math.min(g.mostradas.length, Math.ceil((topo + h) / g.altura));
  const x = caixa.left - t.left - g.larguraDoNumero;
  let v0 = 0;
  while (v0 < g.c - 1 && g.posicoes[v0 + 1] <= x) v0++;
  let v1 = v0;
  while (v1 < g.c && g.posicoes[v1] < x + w) v1++;
  const j = g.janela;
  if (!forcar && j && primeira >= j.de && ultima <= j.ate && v0 >= j.c0 && v1 <= j.c1) return;
  const folga = Math.ceil(h / g.altura);
  let c0 = v0;
  while (c0 > 0 && g.posicoes[c0] > x - w) c0--;
  let c1 = v1;
  while (c1 < g.c && g.posicoes[c1] < x + 2 * w) c1++;
  g.janela = {
    de: Math.max(0, primeira - folga), ate: Math.min(g.mostradas.length, Math.max(ultima + folga, primeira + 1)), c0, c1: Math.max(c1, c0 + 1),
  };
  const { cabeca: hc, corpo: hb } = html_da_grade(g);
  g.tabela.tHead.innerHTML = hc;
  g.tabela.tBodies[0].innerHTML = hb;
}

export function vista_de_tabela(p, cabecalho, notas, excel = false) {
  const { c, mostradas, notas: n } = recorte_da_tabela(p, cabecalho);
  notas.push(...n);
  const linhas = Array.isArray(p.linhas) ? p.linhas : [];
  const topo = cabecalho ? (linhas[0] ?? []) : null;
  const primeiraLinha = Number(p.primeiraLinha) || 1;
  const numero = (i) => (cabecalho ? i + 2 : primeiraLinha + i);
  const larguras = larguras_das_colunas(mostradas, topo, c);
  const larguraDoNumero = String(numero(Math.max(0, mostradas.length - 1))).length * PX_POR_LETRA + 14;
  const posicoes = [0];
  for (const l of larguras) posicoes.push(posicoes[posicoes.length - 1] + l);
  const tabela = el('table', `tabela-arquivo${excel ? ' excel' : ''}`);
  tabela.style.width = `${larguraDoNumero + posicoes[c]}px`;
  tabela.innerHTML = `<colgroup><col style="width:${larguraDoNumero}px">${larguras.map((l) => `<col style="width:${l}px">`).join('')}`
    + '</colgroup><thead></thead><tbody></tbody>';
  grade = {
    tabela, c, mostradas, topo, numero, posicoes, larguraDoNumero, altura: ALTURA_DA_FILA,
    primeiraColuna: Number(p.primeiraColuna) || 1, janela: null,
  };
  // Antes de entrar na página a janela cobre o começo; `desenhar_arquivo` a ajusta depois.
  grade.janela = { de: 0, ate: Math.min(mostradas.length, 60), c0: 0, c1: 0 };
  while (grade.janela.c1 < c && posicoes[grade.janela.c1] < 1600) grade.janela.c1++;
  const { cabeca: hc, corpo: hb } = html_da_grade(grade);
  tabela.tHead.innerHTML = hc;
  tabela.tBodies[0].innerHTML = hb;
  return tabela;
}

// A seleção que cobre a tabela inteira (Ctrl+A) copia todas as linhas mostradas, separadas por tab.
function copiar_tabela(ev) {
  const g = grade_viva();
  const sel = getSelection();
  if (!g || !sel.rangeCount || sel.isCollapsed) return;
  const r = sel.getRangeAt(0);
  if (r.comparePoint(g.tabela, 0) !== 0 || r.comparePoint(g.tabela, g.tabela.childNodes.length) !== 0) return;
  const fila = (l) => Array.from({ length: g.c }, (_, j) => String((Array.isArray(l) ? l[j] : '') ?? '')).join('\t');
  const titulos = Array.from({ length: g.c }, (_, j) => (g.topo ? String(g.topo[j] ?? '') : letra_da_coluna(g.primeiraColuna + j)));
  const texto = [['', ...titulos].join('\t'), ...g.mostradas.map((l, i) => `${g.numero(i)}\t${fila(l)}`)].join('\n');
  ev.clipboardData.setData('text/plain', texto);
  ev.preventDefault();
}

// As folhas que a leitura deixou de fora (grandes demais, ou com dados que não deu para ler): um
// aviso com o nome e o motivo de cada uma, acima da planilha mostrada.
export function planilhas_de_fora(v) {
  const lista = Array.isArray(v?.planilhasDeFora) ? v.planilhasDeFora : [];
  return lista.filter((f) => f && typeof f.nome === 'string')
    .map((f) => ({ nome: f.nome, motivo: typeof f.motivo === 'string' && f.motivo ? f.motivo : 'não deu para ler' }));
}

// As folhas que o arquivo lista além das que o visualizador lê (nem lidas nem listadas).
export function planilhas_alem(v) {
  const n = Number(v?.planilhasAlem);
  return Number.isSafeInteger(n) && n > 0 ? n : 0;
}

// Folhas de fora nomeadas uma a uma no aviso; as outras só contadas.
export const MAX_DE_FORA_NOMEADAS = 10;

// Os textos do aviso: cada folha de fora (até MAX_DE_FORA_NOMEADAS), quantas mais ficaram de
// fora, quantas o arquivo lista além das `lidas`, e se a leitura parou antes do fim do arquivo sem
// saber quantas mais ele tem (`incerto`).
export function textos_de_fora(fora, alem = 0, lidas = 0, incerto = false) {
  const t = fora.slice(0, MAX_DE_FORA_NOMEADAS).map((f) => `A planilha ${f.nome} ficou de fora: ${f.motivo}.`);
  const resto = fora.length - MAX_DE_FORA_NOMEADAS;
  if (resto > 0) t.push(resto === 1 ? 'Mais 1 planilha ficou de fora.' : `Mais ${fmt().format(resto)} planilhas ficaram de fora.`);
  if (alem > 0) {
    const quantas = alem === 1 ? 'Mais 1 planilha deste arquivo não foi lida' : `Mais ${fmt().format(alem)} planilhas deste arquivo não foram lidas`;
    t.push(`${quantas}: o visualizador lê as ${fmt().format(lidas)} primeiras; abra no Excel.`);
  }
  if (incerto) t.push('O resto deste arquivo passa do limite de leitura do visualizador e pode ter mais planilhas; abra no Excel.');
  return t;
}

export function aviso_de_fora(fora, alem = 0, lidas = 0, incerto = false) {
  const b = el('div', 'arquivo-de-fora');
  b.setAttribute('role', 'note');
  for (const t of textos_de_fora(fora, alem, lidas, incerto)) b.appendChild(el('p', null, t));
  return b;
}

// ---- abrir, ler, desenhar ----

async function ler_para_o_painel(caminho, geracao, pasta, escolhido) {
  const dados = await invocar('ver_arquivo', { caminho, pasta: pasta || null, escolhido });
  let url = '';
  if ((dados.tipo === 'pdf' || dados.tipo === 'imagem') && !dados.cortado) {
    const bytes = await invocar('bytes_do_arquivo', { caminho: dados.caminho, pasta: pasta || null, escolhido });
    url = URL.createObjectURL(new Blob([bytes], { type: dados.mime || 'application/octet-stream' }));
  }
  if (geracao !== geracao_do_painel()) {
    if (url) URL.revokeObjectURL(url);
    return null;
  }
  return { dados, url };
}

// Logo depois do próximo quadro (ou de 50 ms, se a janela não desenha quadros: escondida).
function depois_do_quadro() {
  return new Promise((ok) => {
    let feito = false;
    const seguir = () => {
      if (feito) return;
      feito = true;
      setTimeout(ok, 0);
    };
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(seguir);
    setTimeout(seguir, 50);
  });
}

export async function abrir_arquivo(caminho, origem, linha = 0, opcoes = {}) {
  const g = avancar_geracao();
  const pasta = opcoes.pasta ?? tela.selecionada?.cwd ?? '';
  const escolhido = opcoes.escolhido === true;
  limpar_arquivo();
  esquecer_artefato();
  painel.arquivo = { pasta, escolhido, caminho, dados: null, linha, modo: 'codigo', planilha: 0 };
  cabecalho_do_painel();
  aviso_do_painel('Lendo o arquivo…');
  mostrar_painel();
  renderizar();
  try {
    const r = await ler_para_o_painel(caminho, g, pasta, escolhido);
    if (!r) return;
    // A resposta chega no meio do que a página já fazia (um clique na lateral, por exemplo): o quadro
    // dela sai antes do desenho do arquivo.
    await depois_do_quadro();
    if (g !== geracao_do_painel()) {
      if (r.url) URL.revokeObjectURL(r.url);
      return;
    }
    painel.url = r.url;
    painel.arquivo = { pasta, escolhido, caminho: r.dados.caminho, dados: r.dados, linha, modo: modo_inicial(r.dados), planilha: 0 };
    esconder_aviso();
    registrar(`arquivo: ${r.dados.caminho} no painel (${origem}, ${r.dados.tipo}, ${tamanho_em_texto(r.dados.tamanho)})`);
    desenhar_arquivo();
    renderizar();
  } catch (e) {
    if (g !== geracao_do_painel()) return;
    const msg = texto_do_erro(e);
    registrar(`arquivo: ${caminho} não abriu (${origem}): ${msg}`);
    aviso_do_painel(`Não deu para abrir: ${msg}`);
  }
}

export async function reler_arquivo(origem) {
  const a = painel.arquivo;
  if (!a || !a.dados) return;
  const g = avancar_geracao();
  try {
    const r = await ler_para_o_painel(a.caminho, g, a.pasta, a.escolhido);
    if (!r) return;
    if (painel.arquivo !== a) {
      if (r.url) URL.revokeObjectURL(r.url);
      return;
    }
    if (painel.url) URL.revokeObjectURL(painel.url);
    painel.url = r.url;
    a.dados = r.dados;
    const n = Array.isArray(r.dados.planilhas) ? r.dados.planilhas.length : 0;
    a.planilha = Math.max(0, Math.min(a.planilha, n - 1));
    const tabela = r.dados.tipo === 'tabela';
    if ((tabela && a.modo === 'visualizacao') || (!tabela && a.modo === 'tabela')) a.modo = modo_inicial(r.dados);
    esconder_aviso();
    registrar(`arquivo: ${a.caminho} lido de novo (${origem})`);
    desenhar_arquivo(true);
  } catch (e) {
    if (g !== geracao_do_painel()) return;
    aviso_do_painel(`Não deu para ler de novo: ${texto_do_erro(e)}`);
  }
}

// O claude mudou um arquivo: se é o mostrado, lê de novo.
export function reler_arquivo_se_mostrado(_s, caminho, origem) {
  if (painel.arquivo && painel.arquivo.dados && mesmo_arquivo(painel.arquivo.caminho, caminho)) {
    reler_arquivo(origem).catch(registrar_erro);
  }
}

function botoes_de_modo(a) {
  const grupo = $('arquivo-modos');
  if (!grupo) return;
  const v = a.dados;
  let modos = [];
  if (v.tipo === 'tabela') modos = [['Tabela', 'tabela'], ['Texto', 'codigo']];
  else if (v.tipo === 'texto' && ['md', 'markdown', 'mdx'].includes(v.extensao)) modos = [['Visualização', 'visualizacao'], ['Código', 'codigo']];
  grupo.replaceChildren(...modos.map(([rotulo, modo]) => {
    const b = el('button', 'arquivo-modo', rotulo);
    b.type = 'button';
    b.setAttribute('aria-pressed', a.modo === modo ? 'true' : 'false');
    b.addEventListener('click', () => {
      a.modo = modo;
      desenhar_arquivo();
    });
    return b;
  }));
  esconder(grupo, modos.length === 0);
}

function abas_das_planilhas(a, planilhas) {
  const abas = $('arquivo-abas');
  if (!abas) return;
  if (planilhas.length <= 1) {
    abas.replaceChildren();
    esconder(abas, true);
    return;
  }
  abas.replaceChildren(...planilhas.map((p, i) => {
    const b = el('button', 'arquivo-aba', String(p.nome ?? ''));
    b.type = 'button';
    b.setAttribute('role', 'tab');
    b.setAttribute('aria-selected', i === a.planilha ? 'true' : 'false');
    b.addEventListener('click', () => {
      a.planilha = i;
      desenhar_arquivo();
    });
    return b;
  }));
  esconder(abas, false);
}

export function desenhar_arquivo(manter = false) {
  const a = painel.arquivo;
  const corpo = $('arquivo-corpo');
  if (!a || !a.dados || !corpo) return;
  const rolagem = manter ? { x: corpo.scrollLeft, y: corpo.scrollTop } : null;
  cabecalho_do_painel();
  botoes_de_modo(a);
  esconder($('arquivo-abas'), true);
  const v = a.dados;
  const notas = [];
  const nome = v.nome || ultimo_componente(v.caminho);
  const planilhas = Array.isArray(v.planilhas) ? v.planilhas : [];
  let conteudo;
  let aviso = null;
  let pdf = false;
  if (v.tipo === 'texto' || v.tipo === 'tabela') {
    if (a.modo === 'tabela' && planilhas.length) conteudo = vista_de_tabela(planilhas[0], true, notas);
    else if (a.modo === 'visualizacao') {
      conteudo = renderizar_markdown(String(v.texto ?? ''));
      conteudo.classList.add('arquivo-markdown');
    } else {
      const doArquivo = { linhas: v.linhasDoTexto, aoMenos: v.linhasDoTextoAoMenos === true };
      conteudo = vista_de_codigo(String(v.texto ?? ''), linguagem_do_arquivo(nome, v.extensao), a.linha, notas, doArquivo);
    }
    if (v.cortado) notas.push(`mostrando o começo: o arquivo tem ${tamanho_em_texto(v.tamanho)}`);
  } else if (v.tipo === 'planilha') {
    const p = planilhas[a.planilha] ?? planilhas[0];
    abas_das_planilhas(a, planilhas);
    const fora = planilhas_de_fora(v);
    const alem = planilhas_alem(v);
    const resto = v.restoNaoLido === true;
    if (fora.length || alem || resto) aviso = aviso_de_fora(fora, alem, planilhas.length + fora.length, resto);
    if (!p) conteudo = sem_vista(fora.length ? 'Nenhuma planilha deste arquivo deu para mostrar.' : 'O arquivo não tem planilhas.');
    else if (!Number(p.totalLinhas)) conteudo = sem_vista(`A planilha ${p.nome} está vazia.`);
    else conteudo = vista_de_tabela(p, false, notas, true);
  } else if (v.tipo === 'pdf') {
    if (painel.url) {
      conteudo = el('iframe', 'arquivo-pdf');
      conteudo.title = nome;
      conteudo.src = painel.url;
      pdf = true;
    } else conteudo = sem_vista(`PDF de ${tamanho_em_texto(v.tamanho)}: maior que 100 MB, abra no leitor de PDF.`);
  } else if (v.tipo === 'imagem') {
    if (painel.url) {
      conteudo = el('div', 'arquivo-imagem');
      const img = el('img');
      img.alt = nome;
      img.title = 'Clique para alternar entre caber no painel e o tamanho real';
      img.addEventListener('load', () => {
        const info = $('arquivo-info');
        if (info && painel.arquivo === a) info.appendChild(el('span', null, `${img.naturalWidth} × ${img.naturalHeight}`));
      });
      img.src = painel.url;
      conteudo.appendChild(img);
      conteudo.addEventListener('click', () => conteudo.classList.toggle('real'));
    } else conteudo = sem_vista(`Imagem de ${tamanho_em_texto(v.tamanho)}: maior que 100 MB.`);
  } else {
    conteudo = sem_vista(`Sem visualização para este tipo de arquivo (${v.extensao ? `.${v.extensao}` : 'sem extensão'}).`);
  }
  const de_codigo = conteudo.classList.contains('codigo-arquivo');
  const quebra = $('arquivo-quebrar');
  if (quebra) {
    esconder(quebra, !de_codigo);
    quebra.setAttribute('aria-pressed', visor.quebrar ? 'true' : 'false');
  }
  const info = $('arquivo-info');
  if (info) {
    const itens = [el('span', 'arquivo-caminho', v.caminho)];
    for (const t of [tamanho_em_texto(v.tamanho), v.codificacao, ...notas]) if (t) itens.push(el('span', null, t));
    info.replaceChildren(...itens);
    info.title = v.caminho;
    esconder(info, false);
  }
  corpo.classList.toggle('com-pdf', pdf);
  if (aviso) corpo.replaceChildren(aviso, conteudo);
  else corpo.replaceChildren(conteudo);
  esconder(corpo, false);
  esconder($('artefato-moldura'), true);
  if (!codigo || codigo.bloco !== conteudo) codigo = null;
  if (!grade || grade.tabela !== conteudo) grade = null;
  if (rolagem) {
    corpo.scrollLeft = rolagem.x;
    corpo.scrollTop = rolagem.y;
    atualizar_codigo();
    atualizar_tabela(true);
  } else {
    corpo.scrollLeft = 0;
    corpo.scrollTop = 0;
    if (codigo && a.linha > 0 && a.linha <= codigo.linhas.length) mostrar_linha(codigo, a.linha);
    else atualizar_codigo();
    atualizar_tabela(true);
  }
}

// A linha no alto da vista de código (0 em diante).
function linha_no_alto(v) {
  const topo = v.bloco.parentElement.getBoundingClientRect().top;
  const k = bloco_em(v, topo + 1);
  if (!v.cheios[k]) return k * LINHAS_POR_BLOCO;
  const filhos = v.partes[k].children;
  for (let i = 0; i < filhos.length; i++) if (filhos[i].getBoundingClientRect().bottom > topo + 1) return k * LINHAS_POR_BLOCO + i;
  return k * LINHAS_POR_BLOCO;
}

// Ligar ou desligar a quebra muda a altura de cada bloco: todos voltam à altura sem quebra, e a
// linha que estava no alto continua no alto.
function quebra_na_vista_de_codigo() {
  const v = vista_viva();
  if (!v) return;
  const linha = linha_no_alto(v);
  for (let k = 0; k < v.partes.length; k++) {
    v.partes[k].replaceChildren();
    v.cheios[k] = false;
    const q = Math.min(LINHAS_POR_BLOCO, v.linhas.length - k * LINHAS_POR_BLOCO);
    v.partes[k].style.height = `${q * ALTURA_DA_LINHA}px`;
  }
  v.bloco.classList.toggle('quebrar', visor.quebrar);
  const k = Math.floor(linha / LINHAS_POR_BLOCO);
  encher(v, k, false);
  const corpo = v.bloco.parentElement;
  const fila = v.partes[k].children[linha % LINHAS_POR_BLOCO];
  if (fila) corpo.scrollTop += fila.getBoundingClientRect().top - corpo.getBoundingClientRect().top;
  atualizar_codigo();
}

export function alternar_quebra() {
  gravar_texto(CHAVE_DA_QUEBRA, visor.quebrar ? '0' : '1');
  $('arquivo-quebrar')?.setAttribute('aria-pressed', visor.quebrar ? 'true' : 'false');
  if (vista_viva()) quebra_na_vista_de_codigo();
  else $('arquivo-corpo')?.querySelector('.codigo-arquivo')?.classList.toggle('quebrar', visor.quebrar);
}

export function mostrar_arquivo_na_pasta() {
  const a = painel.arquivo;
  if (!a) return;
  invocar('mostrar_na_pasta', { caminho: a.caminho }).catch((e) => aviso_do_painel(texto_do_erro(e)));
}

// O botão Abrir arquivo da lista de artefatos: o seletor do sistema, na pasta da sessão mostrada.
export async function abrir_pelo_dialogo() {
  let escolhidos;
  try {
    escolhidos = await escolher_arquivos_no_sistema({ titulo: 'Abrir um arquivo no painel', pasta: tela.selecionada?.cwd ?? '' });
  } catch (e) {
    registrar_erro(`arquivo: diálogo: ${texto_do_erro(e)}`);
    return;
  }
  if (escolhidos.length) await abrir_arquivo(escolhidos[0], 'Abrir arquivo', 0, { escolhido: true });
}

// Âncora de um título (o texto em minúsculas, só letras, dígitos, brancos e "-", brancos viram "-").
export function ancora_do_titulo(texto) {
  return String(texto ?? '').trim().toLowerCase().replace(/[^\p{L}\p{N}\s-]/gu, '').replace(/\s+/g, '-');
}

// Um link do arquivo mostrado: o endereço da web vai ao navegador, a âncora rola até o título.
function clique_no_corpo(ev) {
  const alvo = ev.target instanceof Element ? ev.target.closest('a') : null;
  if (!alvo || alvo.closest('[data-caminho]')) return;
  ev.preventDefault();
  const href = alvo.getAttribute('href') ?? '';
  if (/^https?:\/\//i.test(href)) {
    invocar('abrir_no_navegador', { url: href }).catch((e) => registrar_erro(`abrir no navegador: ${texto_do_erro(e)}`));
  } else if (href.startsWith('#')) {
    let nome = href.slice(1);
    try {
      nome = decodeURIComponent(nome);
    } catch {
      // fica como veio
    }
    nome = nome.toLowerCase();
    const corpo = $('arquivo-corpo');
    const h = [...corpo.querySelectorAll('h1,h2,h3,h4,h5,h6')].find((e) => ancora_do_titulo(e.textContent) === nome);
    h?.scrollIntoView({ block: 'start' });
  }
  // Os caminhos (links relativos e de pasta) já foram marcados como citados e abrem por lá; um
  // mailto: ou outro endereço não faz nada.
}

export function instalar_visor() {
  $('arquivo-quebrar')?.addEventListener('click', alternar_quebra);
  $('arquivo-recarregar')?.addEventListener('click', () => reler_arquivo('botão').catch(registrar_erro));
  $('arquivo-pasta')?.addEventListener('click', mostrar_arquivo_na_pasta);
  const corpo = $('arquivo-corpo');
  corpo?.setAttribute('tabindex', '0');
  corpo?.addEventListener('click', clique_no_corpo);
  // A vista de código enche os blocos que chegam à vista (rolagem, painel maior).
  const rolou = () => {
    atualizar_codigo();
    atualizar_tabela();
  };
  corpo?.addEventListener('scroll', rolou, { passive: true });
  if (corpo && typeof ResizeObserver === 'function') new ResizeObserver(rolou).observe(corpo);
  corpo?.ownerDocument.addEventListener('copy', (ev) => {
    copiar_codigo(ev);
    if (!ev.defaultPrevented) copiar_tabela(ev);
  });
  $('artefato')?.addEventListener('keydown', (ev) => {
    if (!painel.arquivo || !painel.arquivo.dados) return;
    if (ev.altKey && !ev.ctrlKey && (ev.key === 'z' || ev.key === 'Z')) {
      if ($('arquivo-quebrar')?.hidden === false) {
        ev.preventDefault();
        alternar_quebra();
      }
    } else if (ev.ctrlKey && !ev.altKey && (ev.key === 'a' || ev.key === 'A') && corpo?.contains(document.activeElement)) {
      // O conteúdo é o último filho (o aviso das planilhas de fora, quando há, vem antes dele).
      const alvo = corpo.lastElementChild;
      if (!alvo) return;
      ev.preventDefault();
      const faixa = document.createRange();
      faixa.selectNodeContents(alvo);
      const sel = getSelection();
      sel.removeAllRanges();
      sel.addRange(faixa);
    }
  });
}
