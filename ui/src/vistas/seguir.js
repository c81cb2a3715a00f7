// A conversa acompanha o fim enquanto a pessoa não rola para cima. Só rolagens feitas pela
// pessoa (roda, toque, tecla, ponteiro) mudam o acompanhamento; conteúdo novo nunca muda.
import { el } from './dom.js';
import { ambiente, tela } from '../nucleo/estado.js';

export const PERTO_DO_FIM = 60; // px
export const JANELA_DO_GESTO = 800; // ms

export const seguimento = { seguindo: true, gestoEm: 0, segurando: false };

// Cada sessão tem a sua área de conversa, todas numa pilha; a mostrada é a que tem o id `conversa`.
let pilha = null;
let irAoFim = null;
let tamanhos = null;
export let conversa_trabalhando = null;

function area_mostrada() {
  return pilha ? pilha.ownerDocument.getElementById('conversa') : null;
}

export function esta_no_fim(e = area_mostrada()) {
  if (!e) return true;
  return e.scrollHeight - e.scrollTop - e.clientHeight < PERTO_DO_FIM;
}

export function ir_ao_fim() {
  const area = area_mostrada();
  if (area) area.scrollTop = area.scrollHeight;
}

export function seguir_o_fim(ligado) {
  seguimento.seguindo = !!ligado;
  if (irAoFim) irAoFim.hidden = seguimento.seguindo;
  if (seguimento.seguindo) ir_ao_fim();
}

function gesto() {
  seguimento.gestoEm = ambiente.agora();
}

// Liga o acompanhamento à pilha das conversas: os gestos e a rolagem valem na área mostrada; cria o
// botão "ir ao fim" logo depois da pilha e o elemento `conversa-trabalhando`, que a vista da
// conversa preenche e mantém no fim da lista mostrada.
export function instalar_seguimento(elemento) {
  pilha = elemento;
  const na_mostrada = (e) => {
    const area = area_mostrada();
    return !!area && area.contains(e.target);
  };
  for (const tipo of ['wheel', 'touchmove', 'keydown']) {
    pilha.addEventListener(tipo, (e) => {
      if (na_mostrada(e)) gesto();
    }, { passive: true });
  }
  pilha.addEventListener('pointerdown', (e) => {
    if (!na_mostrada(e)) return;
    seguimento.segurando = true;
    gesto();
  });
  window.addEventListener('pointerup', () => {
    if (!seguimento.segurando) return;
    seguimento.segurando = false;
    gesto();
  });
  // A rolagem não sobe na árvore: ouvida na captura, e só a da própria área mostrada. Só quem sobe
  // deixa de acompanhar: a rolagem do próprio ir_ao_fim desce, e o evento dela pode chegar depois de
  // o conteúdo crescer de novo, já longe do fim.
  const ultimaRolagem = new WeakMap();
  pilha.addEventListener('scroll', (e) => {
    const area = e.target;
    const antes = ultimaRolagem.get(area);
    if (area.parentNode === pilha) ultimaRolagem.set(area, area.scrollTop);
    if (area !== area_mostrada()) return;
    if (!seguimento.segurando && ambiente.agora() - seguimento.gestoEm >= JANELA_DO_GESTO) return;
    const noFim = esta_no_fim();
    if (!noFim && antes !== undefined && area.scrollTop > antes) return;
    if (noFim !== seguimento.seguindo) {
      seguimento.seguindo = noFim;
      irAoFim.hidden = noFim;
    }
  }, { passive: true, capture: true });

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
  pilha.after(irAoFim);

  conversa_trabalhando = el('div', 'conversa-trabalhando');
  conversa_trabalhando.hidden = true;

  // Qualquer mudança de tamanho do que está na conversa mostrada leva ao fim, enquanto acompanha.
  if (typeof ResizeObserver === 'function') {
    tamanhos = new ResizeObserver((entradas) => {
      const area = area_mostrada();
      if (seguimento.seguindo && tela.conversaMostrada && area && entradas.some((e) => area.contains(e.target))) ir_ao_fim();
    });
  }
  for (const area of pilha.children) vigiar_area(area);
  area_mostrada()?.appendChild(conversa_trabalhando);
}

// Uma área nova na pilha: o tamanho dela e de cada filho passa a ser vigiado.
export function vigiar_area(area) {
  if (!tamanhos) return;
  tamanhos.observe(area);
  for (const filho of area.children) tamanhos.observe(filho);
  new MutationObserver((mudancas) => {
    for (const m of mudancas) {
      for (const n of m.addedNodes) if (n.nodeType === 1) tamanhos.observe(n);
      // O texto ao vivo e a linha de trabalho passam de uma área à outra: o observador é um só, e
      // o que só mudou de área continua vigiado.
      for (const n of m.removedNodes) if (n.nodeType === 1 && !n.isConnected) tamanhos.unobserve(n);
    }
    if (seguimento.seguindo && tela.conversaMostrada && area === area_mostrada()) ir_ao_fim();
  }).observe(area, { childList: true });
}

// A área de uma sessão que fechou sai da pilha e deixa de ser vigiada.
export function largar_area(area) {
  if (tamanhos) {
    tamanhos.unobserve(area);
    for (const filho of area.children) tamanhos.unobserve(filho);
  }
  area.remove();
}
