// Teclas próprias das vistas de terminal: o xterm vê cada evento de teclado depois deste filtro,
// que decide se o terminal trata o evento, se ele fica com o navegador (a colagem) ou se a página
// faz outra coisa (Shift+Enter numa sessão, Ctrl+C com seleção copia).
import { mandar_teclas } from '../sessoes/escrita.js';
import { registrar_erro, texto_do_erro } from '../nucleo/registro.js';
import { fabrica } from '../sessoes/emulador.js';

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
