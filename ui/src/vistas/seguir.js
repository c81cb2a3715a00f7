// A conversa acompanha o fim enquanto a pessoa não rola para cima. Só rolagens feitas pela
// pessoa (roda, toque, tecla, ponteiro) mudam o acompanhamento; conteúdo novo nunca muda.
import { el } from './dom.js';
import { ambiente, tela } from '../nucleo/estado.js';

export const PERTO_DO_FIM = 60; // px
export const JANELA_DO_GESTO = 800; // ms

export const seguimento = { seguindo: true, gestoEm: 0, segurando: false };

let conversa = null;
let irAoFim = null;
export let conversa_trabalhando = null;

export function esta_no_fim(e = conversa) {
  if (!e) return true;
  return e.scrollHeight - e.scrollTop - e.clientHeight < PERTO_DO_FIM;
}

export function ir_ao_fim() {
  if (conversa) conversa.scrollTop = conversa.scrollHeight;
}

export function seguir_o_fim(ligado) {
  seguimento.seguindo = !!ligado;
  if (irAoFim) irAoFim.hidden = seguimento.seguindo;
  if (seguimento.seguindo) ir_ao_fim();
}

function gesto() {
  seguimento.gestoEm = ambiente.agora();
}

// Liga o acompanhamento à conversa: cria o botão "ir ao fim" logo depois dela e o elemento
// `conversa-trabalhando`, que a vista da conversa preenche e mantém no fim da lista.
export function instalar_seguimento(elemento) {
  conversa = elemento;
  for (const tipo of ['wheel', 'touchmove', 'keydown']) conversa.addEventListener(tipo, gesto, { passive: true });
  conversa.addEventListener('pointerdown', () => {
    seguimento.segurando = true;
    gesto();
  });
  window.addEventListener('pointerup', () => {
    if (!seguimento.segurando) return;
    seguimento.segurando = false;
    gesto();
  });
  conversa.addEventListener('scroll', () => {
    if (!seguimento.segurando && ambiente.agora() - seguimento.gestoEm >= JANELA_DO_GESTO) return;
    const noFim = esta_no_fim();
    if (noFim !== seguimento.seguindo) {
      seguimento.seguindo = noFim;
      irAoFim.hidden = noFim;
    }
  }, { passive: true });

  irAoFim = el('div', 'ir-ao-fim');
  irAoFim.hidden = true;
  const botao = el('button', 'ir-ao-fim-botao botao');
  botao.type = 'button';
  botao.title = 'Ir ao fim da conversa e acompanhar';
  botao.setAttribute('aria-label', 'Ir ao fim da conversa e acompanhar');
  botao.innerHTML = '<svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true"><path d="M8 3v10M3.5 8.5L8 13l4.5-4.5" '
    + 'fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/></svg>';
  botao.addEventListener('click', () => seguir_o_fim(true));
  irAoFim.appendChild(botao);
  conversa.after(irAoFim);

  conversa_trabalhando = el('div', 'conversa-trabalhando');
  conversa_trabalhando.hidden = true;
  conversa.appendChild(conversa_trabalhando);

  // Qualquer mudança de tamanho do que está na conversa leva ao fim, enquanto acompanha.
  const aoMudar = () => {
    if (seguimento.seguindo && tela.conversaMostrada) ir_ao_fim();
  };
  if (typeof ResizeObserver === 'function') {
    const tamanhos = new ResizeObserver(aoMudar);
    tamanhos.observe(conversa);
    for (const filho of conversa.children) tamanhos.observe(filho);
    new MutationObserver((mudancas) => {
      for (const m of mudancas) {
        for (const n of m.addedNodes) if (n.nodeType === 1) tamanhos.observe(n);
        for (const n of m.removedNodes) if (n.nodeType === 1) tamanhos.unobserve(n);
      }
      aoMudar();
    }).observe(conversa, { childList: true });
  }
}
