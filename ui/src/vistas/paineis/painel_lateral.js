// O painel `artefato`, à direita do palco: mostra um artefato do Vastel ou um arquivo do
// computador (o visualizador). Aqui ficam as peças que os dois usam: o contador das aberturas (uma
// resposta que chega depois de outra abertura é descartada), a largura, o cabeçalho, a linha de
// aviso, mostrar, fechar e esquecer o arquivo mostrado.
import { ultimo_componente } from '../../nucleo/ajudas.js';
import { $, el, esconder } from '../dom.js';
import { ler_texto, gravar_texto } from '../../nucleo/preferencias.js';
import { renderizar } from '../../nucleo/render.js';

export const CHAVE_DA_LARGURA = 'uvo.artefato.largura';
export const LARGURA_MINIMA = 280;
export const FOLGA_DA_AREA = 320;
export const PASSO_DO_TECLADO = 32;

// `artefato`: {slug, versao, titulo, url} ou null; `arquivo`: ArquivoNoPainel ou null (nunca os dois).
// `mostrado` conta as vezes que um conteúdo foi posto no painel (a repartição da área o traz à vista).
export const painel = { geracao: 0, artefato: null, arquivo: null, url: '', mostrado: 0 };

export function avancar_geracao() {
  painel.geracao += 1;
  return painel.geracao;
}

export function geracao_do_painel() {
  return painel.geracao;
}

function largura_da_area() {
  const area = $('area');
  return area ? area.getBoundingClientRect().width : 0;
}

export function largura_do_painel(w, area = largura_da_area()) {
  const maximo = Math.max(FOLGA_DA_AREA, area - FOLGA_DA_AREA);
  return Math.min(maximo, Math.max(LARGURA_MINIMA, Math.round(w)));
}

function aplicar_largura(w) {
  const p = $('artefato');
  if (p) p.style.width = `${w}px`;
}

function gravar_largura() {
  const p = $('artefato');
  if (p) gravar_texto(CHAVE_DA_LARGURA, String(Math.round(p.getBoundingClientRect().width)));
}

export function painel_visivel() {
  const p = $('artefato');
  return !!p && !p.hidden;
}

export function mostrar_painel() {
  const p = $('artefato');
  if (!p) return;
  painel.mostrado += 1;
  if (p.hidden) {
    const guardada = Number(ler_texto(CHAVE_DA_LARGURA));
    const inicial = Number.isFinite(guardada) && guardada > 0 ? guardada : largura_da_area() * 0.45;
    aplicar_largura(largura_do_painel(inicial));
    esconder(p, false);
    esconder($('artefato-divisoria'), false);
  }
}

// A linha de aviso: o texto e, para cada botão {rotulo, acao}, um branco e um botão com cara de link.
export function aviso_do_painel(texto, ...botoes) {
  const a = $('artefato-aviso');
  if (!a) return;
  a.replaceChildren(document.createTextNode(String(texto ?? '')));
  for (const { rotulo, acao } of botoes) {
    const b = el('button', 'botao-link', rotulo);
    b.type = 'button';
    b.addEventListener('click', acao);
    a.append(' ', b);
  }
  esconder(a, false);
}

export function esconder_aviso() {
  const a = $('artefato-aviso');
  if (!a) return;
  a.replaceChildren();
  esconder(a, true);
}

export function cabecalho_do_painel() {
  const titulo = $('artefato-titulo');
  const versao = $('artefato-versao');
  const { artefato, arquivo } = painel;
  let t = '';
  let dica = '';
  if (artefato) {
    t = artefato.titulo || artefato.slug;
    dica = `${t} (${artefato.slug})`;
  } else if (arquivo) {
    t = ultimo_componente(arquivo.caminho);
    dica = arquivo.caminho;
  }
  if (titulo) {
    titulo.textContent = t;
    titulo.title = dica;
  }
  if (versao) versao.textContent = artefato && artefato.versao ? `v${artefato.versao}` : '';
  esconder($('artefato-navegador'), !artefato);
  const carregado = !!(arquivo && arquivo.dados);
  esconder($('arquivo-acoes'), !carregado);
  if (!carregado) {
    esconder($('arquivo-info'), true);
    esconder($('arquivo-abas'), true);
  }
}

// Esquece o arquivo mostrado: a URL dos bytes some, o corpo fica vazio e escondido.
export function limpar_arquivo() {
  if (painel.url) {
    URL.revokeObjectURL(painel.url);
    painel.url = '';
  }
  painel.arquivo = null;
  const corpo = $('arquivo-corpo');
  if (corpo) {
    corpo.replaceChildren();
    corpo.classList.remove('com-pdf');
    esconder(corpo, true);
  }
  esconder($('arquivo-abas'), true);
  esconder($('arquivo-info'), true);
  esconder($('arquivo-acoes'), true);
}

// Sem artefato: a moldura fica vazia (os scripts do artefato param) e escondida.
export function esquecer_artefato() {
  painel.artefato = null;
  const m = $('artefato-moldura');
  if (m) {
    if (m.getAttribute('src') && m.getAttribute('src') !== 'about:blank') m.setAttribute('src', 'about:blank');
    esconder(m, true);
  }
}

export function fechar_painel() {
  avancar_geracao();
  limpar_arquivo();
  esquecer_artefato();
  esconder_aviso();
  esconder($('artefato'), true);
  esconder($('artefato-divisoria'), true);
  renderizar();
}

// Um ponto da janela (em pixels físicos) dentro do painel ou da lista de artefatos visíveis.
export function ponto_nos_paineis(x, y, razao = globalThis.devicePixelRatio || 1) {
  const px = x / razao;
  const py = y / razao;
  for (const id of ['artefato', 'artefatos']) {
    const e = $(id);
    if (!e || e.hidden) continue;
    const r = e.getBoundingClientRect();
    if (px >= r.left && px <= r.right && py >= r.top && py <= r.bottom) return true;
  }
  return false;
}

function instalar_divisoria() {
  const d = $('artefato-divisoria');
  const p = $('artefato');
  const area = $('area');
  if (!d || !p) return;
  d.addEventListener('pointerdown', (ev) => {
    if (ev.button !== 0) return;
    ev.preventDefault();
    const x0 = ev.clientX;
    const w0 = p.getBoundingClientRect().width;
    d.setPointerCapture?.(ev.pointerId);
    area?.classList.add('arrastando');
    const mover = (e) => aplicar_largura(largura_do_painel(w0 + (x0 - e.clientX)));
    const soltar = () => {
      d.removeEventListener('pointermove', mover);
      d.removeEventListener('pointerup', soltar);
      d.removeEventListener('pointercancel', soltar);
      area?.classList.remove('arrastando');
      gravar_largura();
    };
    d.addEventListener('pointermove', mover);
    d.addEventListener('pointerup', soltar);
    d.addEventListener('pointercancel', soltar);
  });
  d.addEventListener('keydown', (ev) => {
    const passo = { ArrowLeft: PASSO_DO_TECLADO, ArrowRight: -PASSO_DO_TECLADO }[ev.key];
    if (!passo) return;
    ev.preventDefault();
    aplicar_largura(largura_do_painel(p.getBoundingClientRect().width + passo));
    gravar_largura();
  });
}

export function instalar_painel_lateral() {
  $('artefato-fechar')?.addEventListener('click', fechar_painel);
  instalar_divisoria();
}
