// Texto em Markdown do claude (respostas, planos, perguntas, resultados de subagentes) virando um
// bloco seguro da página: HTML cru e imagens nunca entram, só links inofensivos ficam, fórmulas
// passam pelo KaTeX e diagramas pelo Mermaid (os dois carregados só quando um texto precisa),
// blocos de código ganham o botão de copiar e tabelas largas rolam de lado. O HTML montado ainda
// passa pelo DOMPurify antes de chegar à página. O leitor (marked e DOMPurify) vem num pedaço à
// parte: a primeira tela não tem texto do claude. O clique em links e o menu de contexto do
// documento inteiro ficam em links.js, ligados desde o começo.
import { marcar_caminhos_citados } from './caminhos_citados.js';
import { HOST_DOS_ARTEFATOS, slug_do_artefato } from './links.js';
import { registrar, registrar_erro, texto_do_erro } from '../nucleo/registro.js';
import { fabrica } from '../sessoes/emulador.js';

export const MAX_DIAGRAMAS = 100;
export const MAX_RECUSADOS = 200;
export const COPIADO_MS = 1500;

export { HOST_DOS_ARTEFATOS, slug_do_artefato };

// ---- regras puras (sem DOM) ----

export function escapar_html(texto) {
  return String(texto ?? '').replace(/[&<>"']/g, (c) => ({
    '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
  })[c]);
}

// Texto comum: o "&" que já começa uma entidade fica como está.
export function escapar_texto(texto) {
  return String(texto ?? '')
    .replace(/&(?!#\d{1,7};|#[xX][0-9a-fA-F]{1,6};|[A-Za-z0-9_]+;)/g, '&amp;')
    .replace(/[<>"']/g, (c) => ({ '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

// Entidades com nome que podem esconder um esquema; as numéricas são todas lidas.
const ENTIDADES = {
  amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", colon: ':', tab: '\t', newline: '\n', nbsp: '\u00a0',
  sol: '/', bsol: '\\', period: '.', lpar: '(', rpar: ')', excl: '!', num: '#', plus: '+', hyphen: '-',
  dash: '-', commat: '@', semi: ';', comma: ',', equals: '=', quest: '?', percnt: '%', lowbar: '_',
};

export function decodificar_entidades(texto) {
  return String(texto ?? '').replace(/&(?:#[xX]([0-9a-fA-F]+)|#(\d+)|([A-Za-z][A-Za-z0-9]*));?/g, (todo, hex, dec, nome) => {
    if (hex !== undefined || dec !== undefined) {
      const n = hex !== undefined ? parseInt(hex, 16) : parseInt(dec, 10);
      if (!Number.isFinite(n) || n > 0x10ffff) return '\ufffd';
      return String.fromCodePoint(n);
    }
    const v = ENTIDADES[nome.toLowerCase()];
    return v === undefined ? todo : v;
  });
}

// Seguro: sem esquema, esquema de uma letra (a unidade de um caminho do outro sistema), http,
// https ou mailto.
export function link_seguro(alvo) {
  // Os caracteres de controle e o espaço somem do endereço, como o navegador faz ao lê-lo.
  // eslint-disable-next-line no-control-regex
  const limpo = decodificar_entidades(alvo).replace(/[\u0000-\u0020]/g, '');
  const m = /^([a-z][a-z0-9+.-]*):/i.exec(limpo);
  if (!m) return true;
  const esquema = m[1].toLowerCase();
  return esquema.length === 1 || esquema === 'http' || esquema === 'https' || esquema === 'mailto';
}

// O DOMPurify confere os endereços de novo, com a mesma regra (a unidade de uma letra inclusa).
const ENDERECO_PERMITIDO = /^(?:(?:https?|mailto):|[a-z]:|[^a-z]|[a-z+.-]+(?:[^a-z+.:-]|$))/i;

function decodificar_css(texto) {
  return texto.replace(/\\([0-9a-fA-F]{1,6})[ \t\n\r\f]?|\\([\s\S])/g, (_t, hex, outro) => {
    if (hex === undefined) return outro;
    const n = Math.min(parseInt(hex, 16), 0x10ffff);
    try {
      return String.fromCodePoint(n);
    } catch {
      return '\ufffd';
    }
  });
}

const RECUSAS_DO_DIAGRAMA = [
  /url\s*\(/i,
  /image-set\s*\(/i,
  /@import/i,
  /<\s*(?:img|image|iframe|object|embed|video|audio|source|picture|link|style|script|svg|use|base|meta|form|input)\b/i,
  /@\{[^}]*\bimg\s*:/i,
  /\b(?:src|srcset|background|poster)\s*=\s*["']?\s*(?:[a-z][a-z0-9+.-]*:|\/\/)/i,
];

// Um diagrama só é desenhado quando não aponta para nada fora do texto.
export function diagrama_seguro(fonte) {
  const texto = String(fonte ?? '');
  const decodificado = decodificar_css(texto);
  return !RECUSAS_DO_DIAGRAMA.some((r) => r.test(texto) || r.test(decodificado));
}

function alvo_interno(alvo) {
  const t = alvo.trim().replace(/^["']/, '').trim();
  return t.startsWith('#') || /^data:image\//i.test(t);
}

export function limpar_css(texto) {
  return String(texto ?? '')
    .replace(/\\/g, '')
    .replace(/@import[^;]*(?:;|$)/gi, '')
    .replace(/image-set\s*\(/gi, 'none(')
    .replace(/url\s*\(([^)]*)\)/gi, (todo, alvo) => (alvo_interno(alvo) ? todo : 'none'));
}

// O começo da fonte de um diagrama numa linha, para o registro.
export function fonte_curta(fonte, n = 60) {
  const letras = Array.from(String(fonte ?? '').replace(/\s+/g, ' ').trim());
  return letras.length <= n ? letras.join('') : letras.slice(0, n - 1).join('') + '…';
}

// ---- limpeza do DOM ----

const PURIFICAR_TEXTO = {
  ALLOWED_URI_REGEXP: ENDERECO_PERMITIDO,
  FORBID_TAGS: ['style', 'img', 'input', 'form', 'button', 'textarea', 'select', 'iframe', 'svg', 'math'],
  FORBID_ATTR: ['style', 'id', 'name'],
  RETURN_DOM_FRAGMENT: true,
};

const PURIFICAR_FORMULA = {
  USE_PROFILES: { html: true, mathMl: true },
  FORBID_TAGS: ['img', 'a', 'input', 'form', 'button', 'iframe'],
  RETURN_DOM_FRAGMENT: true,
};

// Os rótulos do Mermaid são HTML dentro de foreignObject: o DOMPurify os limpa como HTML comum.
const PURIFICAR_SVG = {
  USE_PROFILES: { html: true, svg: true, svgFilters: true },
  ADD_TAGS: ['foreignObject'],
  HTML_INTEGRATION_POINTS: { foreignobject: true, 'annotation-xml': true },
  ALLOWED_URI_REGEXP: ENDERECO_PERMITIDO,
};

const PROIBIDOS_NO_SVG = new Set(['script', 'iframe', 'object', 'embed', 'link', 'meta', 'base', 'audio', 'video',
  'source', 'picture', 'form', 'input', 'textarea', 'select', 'button', 'set', 'animate', 'animatetransform',
  'animatemotion']);
const ENDERECOS_DO_SVG = new Set(['src', 'srcset', 'href', 'xlink:href', 'background', 'poster']);
const CSS_PERIGOSO = /url\s*\(|@import|image-set|\\/i;

// O SVG do Mermaid, limpo elemento por elemento (depois do DOMPurify).
export function limpar_svg(texto) {
  const modelo = document.createElement('template');
  modelo.innerHTML = String(texto ?? '');
  const conteudo = modelo.content;
  for (const e of [...conteudo.querySelectorAll('*')]) {
    const nome = e.localName.toLowerCase();
    if (PROIBIDOS_NO_SVG.has(nome)) {
      e.remove();
      continue;
    }
    for (const a of [...e.attributes]) {
      const n = a.name.toLowerCase();
      if (n.startsWith('on')) {
        e.removeAttribute(a.name);
      } else if (ENDERECOS_DO_SVG.has(n)) {
        const v = a.value.trim();
        if (nome !== 'a' && !v.startsWith('#') && !/^data:image\//i.test(v)) e.removeAttribute(a.name);
      } else if (CSS_PERIGOSO.test(a.value)) {
        e.setAttribute(a.name, limpar_css(a.value));
      }
    }
    if (nome === 'style' && CSS_PERIGOSO.test(e.textContent)) e.textContent = limpar_css(e.textContent);
  }
  return conteudo;
}

// ---- botão de copiar ----

const ICONE_COPIAR = '<svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true"><rect x="5.25" y="5.25" width="8" '
  + 'height="8.5" rx="1.25" fill="none" stroke="currentColor" stroke-width="1.3"/><path d="M10.75 3.25v-.5a1 1 0 0 0-1-1h-6a1 '
  + '1 0 0 0-1 1v7a1 1 0 0 0 1 1h.5" fill="none" stroke="currentColor" stroke-width="1.3" stroke-linecap="round"/></svg>';
const ICONE_COPIADO = '<svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true"><path d="M3.5 8.5l3 3 6-7" '
  + 'fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/></svg>';

function rotular_copia(b, copiado) {
  b.classList.toggle('copiado', copiado);
  b.innerHTML = copiado ? ICONE_COPIADO : ICONE_COPIAR;
  b.title = copiado ? 'Copiado' : 'Copiar';
  b.setAttribute('aria-label', b.title);
}

export function botao_copiar(texto_de) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'botao-copiar';
  rotular_copia(b, false);
  let relogio = null;
  b.addEventListener('click', (ev) => {
    ev.preventDefault();
    ev.stopPropagation();
    let texto;
    try {
      texto = String(texto_de() ?? '');
    } catch (e) {
      registrar_erro(e);
      return;
    }
    Promise.resolve().then(() => fabrica.copiar(texto)).then(() => {
      rotular_copia(b, true);
      clearTimeout(relogio);
      relogio = setTimeout(() => rotular_copia(b, false), COPIADO_MS);
    }, (e) => registrar_erro(`copiar: ${texto_do_erro(e)}`));
  });
  return b;
}

// ---- KaTeX ----

let katexPromessa = null;

export function carregar_katex() {
  if (!katexPromessa) {
    katexPromessa = import('katex').then((m) => {
      if (typeof document !== 'undefined' && !document.querySelector('link[data-katex]')) {
        const folha = document.createElement('link');
        folha.rel = 'stylesheet';
        folha.href = 'katex/katex.min.css';
        folha.dataset.katex = '1';
        document.head.appendChild(folha);
      }
      return m.default ?? m;
    });
  }
  return katexPromessa;
}

export async function desenhar_formulas(raiz) {
  const formulas = [...raiz.querySelectorAll('.formula[data-tex]')];
  if (!formulas.length) return;
  let katex, purificar;
  try {
    [katex, { purificar }] = await Promise.all([carregar_katex(), carregar_leitor()]);
  } catch (e) {
    registrar_erro(`fórmulas: ${texto_do_erro(e)}`);
    return;
  }
  for (const f of formulas) {
    const tex = f.dataset.tex ?? '';
    try {
      const html = katex.renderToString(tex, {
        displayMode: f.dataset.bloco === '1',
        throwOnError: true,
        output: 'htmlAndMathml',
        trust: false,
        strict: 'ignore',
        maxSize: 50,
        maxExpand: 500,
      });
      f.replaceChildren(purificar(html, PURIFICAR_FORMULA));
      f.title = tex;
      f.removeAttribute('data-tex');
    } catch {
      f.classList.add('formula-crua');
    }
  }
}

// ---- Mermaid ----

let mermaidPromessa = null;
let contadorDeDiagramas = 0;
const diagramas = new Map(); // fonte → promessa do SVG
const recusados = new Set();

export function carregar_mermaid() {
  if (!mermaidPromessa) {
    mermaidPromessa = import('mermaid').then((m) => {
      const mermaid = m.default ?? m;
      mermaid.initialize({
        startOnLoad: false,
        securityLevel: 'strict',
        theme: 'dark',
        fontFamily: getComputedStyle(document.body).fontFamily,
        suppressErrorRendering: true,
        secure: ['secure', 'securityLevel', 'startOnLoad', 'maxTextSize', 'suppressErrorRendering', 'maxEdges', 'themeCSS',
          'fontFamily', 'altFontFamily'],
      });
      return mermaid;
    });
  }
  return mermaidPromessa;
}

export function desenhar_diagrama(fonte) {
  const guardado = diagramas.get(fonte);
  if (guardado) return guardado;
  const promessa = (async () => {
    const mermaid = await carregar_mermaid();
    const caixa = document.createElement('div');
    caixa.setAttribute('aria-hidden', 'true');
    caixa.style.cssText = 'position:fixed;left:-20000px;top:0;width:1200px;visibility:hidden;pointer-events:none';
    document.body.appendChild(caixa);
    try {
      contadorDeDiagramas += 1;
      const { svg } = await mermaid.render(`uvo-diagrama-${contadorDeDiagramas}`, fonte, caixa);
      return svg;
    } finally {
      caixa.remove();
    }
  })();
  if (diagramas.size >= MAX_DIAGRAMAS) diagramas.delete(diagramas.keys().next().value);
  diagramas.set(fonte, promessa);
  promessa.catch(() => {}); // a falha fica guardada; quem espera a trata
  return promessa;
}

function avisar_recusa(fonte) {
  if (recusados.has(fonte)) return;
  if (recusados.size < MAX_RECUSADOS) recusados.add(fonte);
  registrar(`diagrama com imagem ou endereço de fora: fica o código (${fonte_curta(fonte)})`);
}

function trocar_diagramas(raiz) {
  const codigos = [...raiz.querySelectorAll('pre > code.language-mermaid')];
  for (const code of codigos) {
    const fonte = code.textContent.trim();
    if (!fonte) continue;
    if (!diagrama_seguro(fonte)) {
      avisar_recusa(fonte);
      continue;
    }
    desenhar_diagrama(fonte).then((svg) => {
      const pre = code.parentElement;
      if (!pre) return;
      const alvo = pre.parentElement?.classList.contains('codigo') ? pre.parentElement : pre;
      const d = document.createElement('div');
      d.className = 'diagrama';
      d.setAttribute('role', 'img');
      d.setAttribute('aria-label', `Diagrama: ${fonte_curta(fonte)}`);
      d.appendChild(limpar_svg(leitor.purificar(svg, PURIFICAR_SVG)));
      d.appendChild(botao_copiar(() => fonte));
      alvo.replaceWith(d);
    }, (e) => {
      registrar(`diagrama não desenhado (fica o código): ${Array.from(texto_do_erro(e)).slice(0, 200).join('')}`);
    });
  }
}

// ---- o texto inteiro ----

// O leitor, quando já chegou; antes dele, o texto aparece cru e é lido de novo quando ele chega.
let leitor = null;
let leitorPromessa = null;
const esperando_o_leitor = new Map(); // div → [texto, ao_vivo]

export function carregar_leitor() {
  if (!leitorPromessa) {
    leitorPromessa = import('./markdown_leitor.js').then((m) => {
      leitor = m;
      const pendentes = [...esperando_o_leitor];
      esperando_o_leitor.clear();
      for (const [div, [texto, ao_vivo]] of pendentes) {
        try {
          div.replaceChildren(...desenhar_markdown(texto, ao_vivo).childNodes);
          div.classList.remove('msg-texto-cru');
        } catch (e) {
          registrar_erro(e);
        }
      }
      return m;
    });
    // Uma falha ao carregar pode ser tentada de novo no próximo texto.
    leitorPromessa.catch((e) => {
      leitorPromessa = null;
      registrar_erro(`markdown: ${texto_do_erro(e)}`);
    });
  }
  return leitorPromessa;
}

function desenhar_markdown(texto, ao_vivo) {
  const div = document.createElement('div');
  div.className = 'msg-texto';
  div.appendChild(leitor.purificar(leitor.markdown_para_html(texto), PURIFICAR_TEXTO));
  for (const a of div.querySelectorAll('a[href]')) a.rel = 'noreferrer';
  if (!ao_vivo) {
    trocar_diagramas(div);
    desenhar_formulas(div).catch(registrar_erro);
  }
  for (const pre of div.querySelectorAll('pre')) {
    const caixa = document.createElement('div');
    caixa.className = 'codigo';
    pre.replaceWith(caixa);
    caixa.appendChild(pre);
    caixa.appendChild(botao_copiar(() => pre.textContent.replace(/\n$/, '')));
  }
  for (const t of div.querySelectorAll('table')) {
    const rolagem = document.createElement('div');
    rolagem.className = 'tabela-rolagem';
    t.replaceWith(rolagem);
    rolagem.appendChild(t);
  }
  try {
    marcar_caminhos_citados(div);
  } catch (e) {
    registrar_erro(e);
  }
  return div;
}

export function renderizar_markdown(texto, ao_vivo = false) {
  if (leitor) return desenhar_markdown(texto, ao_vivo);
  // Antes do leitor: o texto como está (textContent, nada vira HTML), no mesmo div que ele preenche.
  const div = document.createElement('div');
  div.className = 'msg-texto msg-texto-cru';
  const p = document.createElement('p');
  p.textContent = String(texto ?? '');
  div.appendChild(p);
  esperando_o_leitor.set(div, [texto, ao_vivo]);
  carregar_leitor().catch(() => {});
  return div;
}

// Só para os testes.
export function esquecer_diagramas() {
  diagramas.clear();
  recusados.clear();
}
