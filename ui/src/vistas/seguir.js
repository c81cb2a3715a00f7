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

// Os elementos que passam de uma área à outra na troca (a linha de trabalho, o texto ao vivo):
// escondidos, entrar ou sair deles não muda a altura de nada.
const errantes = new Set();
// Áreas fora da vista que saíram no fim, acompanhando, e as que mudaram (conteúdo ou tamanho) desde
// que saíram: a que volta no fim sem mudança nenhuma não precisa ser medida de novo.
const saiuNoFim = new WeakSet();
const mudouFora = new WeakSet();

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

export function seguir_o_fim(ligado, { medir = true } = {}) {
  seguimento.seguindo = !!ligado;
  if (irAoFim) irAoFim.hidden = seguimento.seguindo;
  if (seguimento.seguindo && medir) ir_ao_fim();
}

export function passa_entre_areas(e) {
  errantes.add(e);
}

const ocupa_lugar = (n) => !(n.nodeType === 1 && errantes.has(n) && n.hidden);

function errantes_escondidos(area) {
  for (const e of errantes) if (e.parentNode === area && !e.hidden) return false;
  return true;
}

// A área que sai da vista acompanhando o fim. A medida vem junto da largura que a área guarda ao
// sair: um layout só.
export function saindo_no_fim(area) {
  mudouFora.delete(area);
  if (errantes_escondidos(area) && area.scrollHeight - area.scrollTop - area.clientHeight < 1) saiuNoFim.add(area);
  else saiuNoFim.delete(area);
}

// A área que volta à vista continua no fim? (saiu no fim e nada nela mudou desde então)
export function volta_no_fim(area) {
  const sim = saiuNoFim.has(area) && !mudouFora.has(area) && errantes_escondidos(area);
  saiuNoFim.delete(area);
  mudouFora.delete(area);
  return sim;
}

// A área da pilha onde está um elemento vigiado (a própria área ou um filho dela).
function area_de(e) {
  if (!pilha) return null;
  if (e.parentNode === pilha) return e;
  return e.parentNode && e.parentNode.parentNode === pilha ? e.parentNode : null;
}

function mudou(area) {
  if (area !== area_mostrada()) mudouFora.add(area);
  else if (seguimento.seguindo && tela.conversaMostrada) ir_ao_fim();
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
  passa_entre_areas(conversa_trabalhando);

  // Qualquer mudança de tamanho do que está na conversa mostrada leva ao fim, enquanto acompanha; a
  // de uma área fora da vista fica anotada para quando ela voltar.
  if (typeof ResizeObserver === 'function') {
    tamanhos = new ResizeObserver((entradas) => {
      for (const area of new Set(entradas.map((e) => area_de(e.target)))) if (area) mudou(area);
    });
  }
  for (const area of pilha.children) vigiar_area(area);
  area_mostrada()?.appendChild(conversa_trabalhando);
}

// Uma área nova na pilha: o tamanho dela e de cada filho passa a ser vigiado.
export function vigiar_area(area) {
  if (!tamanhos) return;
  // A caixa de fora: a barra de rolagem, que some na área guardada, não conta como mudança.
  tamanhos.observe(area, { box: 'border-box' });
  for (const filho of area.children) tamanhos.observe(filho);
  new MutationObserver((mudancas) => {
    let algo = false;
    for (const m of mudancas) {
      for (const n of m.addedNodes) {
        if (n.nodeType === 1) tamanhos.observe(n);
        algo ||= ocupa_lugar(n);
      }
      // O texto ao vivo e a linha de trabalho passam de uma área à outra: o observador é um só, e
      // o que só mudou de área continua vigiado.
      for (const n of m.removedNodes) {
        if (n.nodeType === 1 && !n.isConnected) tamanhos.unobserve(n);
        algo ||= ocupa_lugar(n);
      }
    }
    if (algo) mudou(area);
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
