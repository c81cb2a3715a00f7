// Teclas próprias das vistas de terminal: o xterm vê cada evento de teclado depois deste filtro,
// que decide se o terminal trata o evento, se ele fica com o navegador (a colagem) ou se a página
// faz outra coisa (Shift+Enter numa sessão, Ctrl+C com seleção copia).
import { mandar_teclas } from '../sessoes/escrita.js';
import { registrar_erro, texto_do_erro } from '../nucleo/registro.js';
import { fabrica } from '../sessoes/emulador.js';
import { TECLAS_DA_CAIXA } from '../sessoes/quadro_do_claude.js';

// ESC CR: o claude entende como quebra de linha dentro do pedido, sem enviar.
export const SHIFT_ENTER = '\x1b\r';

function altgr(ev) {
  return typeof ev.getModifierState === 'function' && ev.getModifierState('AltGraph');
}

function letra(ev) {
  return typeof ev.key === 'string' ? ev.key.toLowerCase() : '';
}

// O que fazer com um evento de teclado de uma vista de terminal:
//   'terminal'     o terminal trata, como sempre;
//   'navegador'    o terminal ignora e a ação do navegador (a colagem) acontece;
//   'shift-enter'  só na sessão: manda ESC CR no keydown e o terminal não vê o evento;
//   'copiar'       a seleção vai para a área de transferência e o terminal não vê o evento.
export function acao_da_tecla(ev, { painel = false, temSelecao = false } = {}) {
  if (!painel && ev.key === 'Enter' && ev.shiftKey && !ev.ctrlKey && !ev.altKey) return 'shift-enter';
  if (ev.type !== 'keydown') return 'terminal';
  if (altgr(ev) || (ev.ctrlKey && ev.altKey)) return 'terminal';
  if (!ev.ctrlKey) return 'terminal';
  const k = letra(ev);
  if (k === 'c' && temSelecao) return 'copiar';
  if (k === 'v' && !ev.shiftKey) return 'navegador';
  if (k === 'v' && ev.shiftKey) return painel ? 'navegador' : 'terminal';
  return 'terminal';
}

function copiar_selecao(term) {
  const texto = term.getSelection();
  term.clearSelection();
  try {
    const p = fabrica.copiar(texto);
    if (p && typeof p.catch === 'function') p.catch((e) => registrar_erro(`copiar do terminal: ${texto_do_erro(e)}`));
  } catch (e) {
    registrar_erro(`copiar do terminal: ${texto_do_erro(e)}`);
  }
}

function filtro(r, painel) {
  return (ev) => {
    const term = r.term;
    const acao = acao_da_tecla(ev, { painel, temSelecao: !!term && term.hasSelection() });
    if (acao === 'terminal') return true;
    if (acao === 'navegador') return false;
    if (typeof ev.preventDefault === 'function') ev.preventDefault();
    if (acao === 'shift-enter') {
      if (ev.type === 'keydown') mandar_teclas(r, SHIFT_ENTER);
    } else if (acao === 'copiar') {
      copiar_selecao(term);
    }
    return false;
  };
}

// Instala o filtro de teclas no terminal de uma sessão.
export function teclas_da_sessao(s) {
  if (!s.term) return;
  s.term.attachCustomKeyEventHandler(filtro(s, false));
  fabrica.entrada(s.term);
}

// Instala o filtro de teclas num terminal do painel.
export function teclas_do_terminal(t) {
  if (!t.term) return;
  t.term.attachCustomKeyEventHandler(filtro(t, true));
  fabrica.entrada(t.term);
}

// ---- as teclas de antes do terminal ----

// O que a pessoa digita logo depois de pedir um terminal que ainda não existe (o pedaço do painel
// ou o emulador ainda a caminho): um campo escondido fica com o foco na hora e guarda as teclas como
// o terminal as mandaria ao shell. O terminal, quando existe, recebe tudo na ordem, antes da
// primeira tecla dele; sem o foco no campo, uma tecla cairia no botão clicado ou na caixa da
// mensagem. Os atalhos da janela veem as teclas antes do campo e continuam agindo.

let campo = null;
let guardadas = null; // o texto para o shell; null sem guarda

// As teclas sem texto, como o xterm as manda (cursor no modo normal): as mesmas da caixa dos
// diálogos do claude, e o Tab.
const ESPECIAIS = { ...TECLAS_DA_CAIXA, Tab: '\t' };

// Os bytes de uma tecla para o shell, ou null para a que não manda nada daqui (a tecla morta e a
// composição chegam pelo `input` do campo).
export function dados_da_tecla(ev) {
  const k = typeof ev.key === 'string' ? ev.key : '';
  if (ev.metaKey || !k) return null;
  const ctrl = ev.ctrlKey && !altgr(ev);
  const alt = ev.altKey && !altgr(ev);
  if (ctrl) {
    if (alt) return null;
    return /^[a-z]$/i.test(k) ? String.fromCharCode(k.toLowerCase().charCodeAt(0) - 96) : null;
  }
  if (k === 'Tab' && ev.shiftKey) return alt ? null : '\x1b[Z';
  if (Object.hasOwn(ESPECIAIS, k)) return (alt ? '\x1b' : '') + ESPECIAIS[k];
  if (Array.from(k).length !== 1) return null;
  return (alt ? '\x1b' : '') + k;
}

function o_campo() {
  if (campo) return campo;
  campo = document.createElement('textarea');
  campo.id = 'teclas-guardadas';
  campo.tabIndex = -1;
  campo.setAttribute('aria-hidden', 'true');
  // Um atalho que agiu (ouvinte da janela, na captura) já cancelou a tecla: ela não vai ao shell.
  campo.addEventListener('keydown', (ev) => {
    if (guardadas === null || ev.defaultPrevented || ev.isComposing) return;
    const dados = dados_da_tecla(ev);
    if (dados === null) return;
    ev.preventDefault();
    guardadas += dados;
  });
  campo.addEventListener('input', () => {
    if (guardadas !== null) guardadas += campo.value.replace(/\n/g, '\r');
    campo.value = '';
  });
  document.body.appendChild(campo);
  return campo;
}

// Começa a guardar (ou continua, com o que já guardou) e põe o foco no campo.
export function guardar_teclas() {
  if (typeof document === 'undefined' || !document.body) return;
  guardadas ??= '';
  o_campo().focus({ preventScroll: true });
}

// Acaba a guarda: o que foi guardado vai a `destino` (texto → nada), se houver.
export function entregar_teclas(destino) {
  const texto = guardadas;
  guardadas = null;
  if (campo) campo.value = '';
  if (texto && destino) destino(texto);
}

// Acaba a guarda sem terminal: o que foi guardado se perde com ele, e o foco que ainda estava no
// campo volta a quem o quiser (`devolver`).
export function largar_teclas(devolver) {
  if (guardadas === null) return;
  entregar_teclas(null);
  if (campo && document.activeElement === campo) {
    campo.blur();
    devolver?.();
  }
}

// Uma sessão de terminal aberta enquanto as teclas eram guardadas (o emulador ainda vinha): o foco
// que ainda está no campo passa ao terminal dela, e as teclas vão junto. Se a pessoa já foi a outro
// lugar, elas se perdem com a guarda, e não vão parar num terminal que ela deixou.
export function entregar_a_sessao(s) {
  if (guardadas === null) return;
  const alvo = s.term?.textarea;
  if (alvo && campo && document.activeElement === campo) {
    try {
      s.term.focus();
    } catch {
      // terminal já descartado
    }
  }
  if (alvo && document.activeElement === alvo) entregar_teclas((dados) => mandar_teclas(s, dados));
  else largar_teclas();
}
