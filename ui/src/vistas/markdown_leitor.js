// O leitor de Markdown (marked) com as fórmulas e o DOMPurify: o pedaço pesado de markdown.js,
// carregado depois da primeira tela (markdown.js o pede com carregar_leitor).
import DOMPurify from 'dompurify';
import { Marked } from 'marked';
import { escapar_html, escapar_texto, link_seguro } from './markdown.js';
import { registrar_erro, texto_do_erro } from '../nucleo/registro.js';

export const purificar = (html, opcoes) => DOMPurify.sanitize(html, opcoes);

// Fórmula em destaque dentro de um parágrafo: um span (um div partiria o parágrafo), mostrado
// como bloco pela folha de estilo.
function formula_html(tex, fonte, bloco, emLinha = false) {
  const tag = bloco && !emLinha ? 'div' : 'span';
  const extra = bloco ? ' data-bloco="1"' : '';
  return `<${tag} class="formula" data-tex="${escapar_html(String(tex).trim())}"${extra}>${escapar_html(fonte)}</${tag}>`
    + (tag === 'div' ? '\n' : '');
}

const formulaEmBloco = {
  name: 'formulaEmBloco',
  level: 'block',
  start(src) {
    const m = /^(?:\$\$|\\\[)/m.exec(src);
    return m ? m.index : undefined;
  },
  tokenizer(src) {
    const m = /^(?:\$\$[ \t]*\n?([\s\S]+?)\n?[ \t]*\$\$|\\\[([\s\S]+?)\\\])[ \t]*(?:\n+|$)/.exec(src);
    if (!m) return undefined;
    return { type: 'formulaEmBloco', raw: m[0], tex: m[1] ?? m[2] };
  },
  renderer(token) {
    return formula_html(token.tex, token.raw.trim(), true);
  },
};

const FORMULA_DUPLA = /^\$\$((?:\\[\s\S]|[^\\$])+?)\$\$/;
const FORMULA_SIMPLES = /^\$(?!\s)((?:\\[\s\S]|[^\\$\n])+?)(?<!\s)\$(?!\d)/;
const FORMULA_PARENTESES = /^\\\(([^\n]+?)\\\)/;

const formula = {
  name: 'formula',
  level: 'inline',
  start(src) {
    const i = src.search(/\$|\\\(/);
    return i < 0 ? undefined : i;
  },
  tokenizer(src) {
    let m = FORMULA_DUPLA.exec(src);
    if (m) return { type: 'formula', raw: m[0], tex: m[1], bloco: true };
    m = FORMULA_SIMPLES.exec(src);
    if (m) return { type: 'formula', raw: m[0], tex: m[1], bloco: false };
    m = FORMULA_PARENTESES.exec(src);
    if (m) return { type: 'formula', raw: m[0], tex: m[1], bloco: false };
    return undefined;
  },
  renderer(token) {
    return formula_html(token.tex, token.raw, token.bloco, true);
  },
};

const leitor = new Marked({ gfm: true, async: false });
leitor.use({
  extensions: [formulaEmBloco, formula],
  renderer: {
    // HTML cru aparece como texto.
    html({ text }) {
      return escapar_html(text);
    },
    // Nada é carregado: a imagem vira o texto dela.
    image({ href, text }) {
      return escapar_html(`[imagem: ${text || href || ''}]`);
    },
    text(token) {
      if (token.tokens) return this.parser.parseInline(token.tokens);
      return escapar_texto(token.text);
    },
    link(token) {
      if (!link_seguro(token.href)) return this.parser.parseInline(token.tokens);
      return false;
    },
    // Item de tarefa: uma marca de texto no lugar da caixa de marcar (nenhum input na conversa).
    listitem(item) {
      const corpo = this.parser.parse(item.tokens, !!item.loose);
      if (!item.task) return `<li>${corpo}</li>\n`;
      return `<li class="tarefa"><span class="tarefa-marca">${item.checked ? '☑' : '☐'}</span> ${corpo}</li>\n`;
    },
  },
});

// O Markdown em HTML (antes de qualquer limpeza). Puro: serve no node.
export function markdown_para_html(texto) {
  try {
    return leitor.parse(String(texto ?? ''));
  } catch (e) {
    // Um texto que quebra o leitor aparece cru, escapado.
    registrar_erro(`markdown: ${texto_do_erro(e)}`);
    return `<p>${escapar_html(texto)}</p>`;
  }
}
