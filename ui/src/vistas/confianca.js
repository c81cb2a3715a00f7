// A caixa da pergunta de confiança na pasta, na área de diálogos do palco. A pergunta e a resposta
// são do modelo (sessoes/confianca.js).
import { desenhar_quadro } from './confianca/quadro_do_claude.js';
import { $, el, esconder } from './dom.js';
import { ambiente, tela } from '../nucleo/estado.js';
import { esquecer_pendentes, responder } from '../sessoes/confianca.js';

export {
  MOTIVO_CONFIANCA, TELA_RECUSADA, esperando_resposta, perguntar, recusar, responder,
} from '../sessoes/confianca.js';

// Teclas e cliques antes disto, depois de a caixa aparecer, não respondem.
export const GUARDA_MS = 500;

const seriais = new WeakMap();
let proximoSerial = 1;

// Quando a caixa foi desenhada pela última vez (a guarda de 500 ms conta daqui).
export const caixa = { desenhadaEm: 0 };

function serial(s) {
  let n = seriais.get(s);
  if (!n) {
    n = proximoSerial++;
    seriais.set(s, n);
  }
  return n;
}

export function chave_da_caixa(s) {
  return `confianca|${serial(s)}|${s.cwd}`;
}

function campo_de_digitar(e) {
  if (!e) return false;
  const tag = e.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT';
}

// A pessoa está digitando em outro lugar: o foco não é roubado dela.
function digitando_em_outro_lugar(caixaEl) {
  const qp = $('qp');
  if (qp && !qp.hidden) return true;
  const foco = document.activeElement;
  if (!campo_de_digitar(foco)) return false;
  if (caixaEl.contains(foco)) return false;
  if (foco.classList.contains('xterm-helper-textarea')) return false;
  if (foco.id === 'capa-campo' && foco.value === '') return false;
  return true;
}

function foco_no_painel() {
  const painel = $('terminal');
  const foco = document.activeElement;
  return !!(painel && foco && painel.contains(foco));
}

function botao(texto, classes, acao) {
  const b = el('button', classes, texto);
  b.type = 'button';
  b.addEventListener('click', acao);
  return b;
}

// Desenha a pergunta na área de diálogos do palco (a mesma dos diálogos do claude).
export function desenhar(s, area = $('quadro-claude')) {
  esconder(area, false);
  const chave = chave_da_caixa(s);
  if (area.dataset.chave === chave && area.firstElementChild) return;

  const c = el('div', 'decisao-caixa quadro-claude');
  c.tabIndex = -1;
  c.appendChild(el('div', 'decisao-titulo', 'Confiar nesta pasta?'));
  c.appendChild(el('p', 'decisao-texto quadro-pasta', s.cwd));
  c.appendChild(el('p', 'decisao-texto decisao-rola', 'O claude vai poder ler, editar e executar arquivos nela, e os hooks e '
    + 'servidores MCP da pasta rodam assim que a sessão abrir. Se a pasta não é sua nem de alguém de confiança, veja o '
    + 'que tem nela antes. "Sim" vale para esta conta no UVO; "Não" não abre a sessão.'));
  const acoes = el('div', 'decisao-acoes');
  acoes.appendChild(botao('Sim, confio nesta pasta', 'botao primario', () => responder(s, true)));
  acoes.appendChild(botao('Não, fechar', 'botao', () => responder(s, false)));
  c.appendChild(acoes);

  area.replaceChildren(c);
  area.dataset.chave = chave;
  caixa.desenhadaEm = ambiente.agora();

  if (!foco_no_painel() && !digitando_em_outro_lugar(c)) c.focus({ preventScroll: true });
}

function pergunta_na_tela() {
  const s = tela.selecionada;
  return !!(s && s.perguntaConfianca);
}

function cedo() {
  return ambiente.agora() - caixa.desenhadaEm < GUARDA_MS;
}

function engolir(ev) {
  ev.preventDefault();
  ev.stopPropagation();
  ev.stopImmediatePropagation();
}

// Guarda das teclas e cliques na área de diálogos: uma tecla segurada, ou apertada para outra
// coisa logo antes de a caixa aparecer, não responde a pergunta.
export function instalar_guarda(area = $('quadro-claude')) {
  let espacoAceito = false;
  area.addEventListener('keydown', (ev) => {
    if (!pergunta_na_tela()) return;
    if (ev.key !== ' ' && ev.key !== 'Enter') return;
    if (ev.repeat || cedo()) {
      if (ev.key === ' ') espacoAceito = false;
      engolir(ev);
      return;
    }
    if (ev.key === ' ') espacoAceito = true;
  }, true);
  // O espaço aperta o botão ao soltar: um espaço que repetiu, ou cujo keydown não foi aceito aqui,
  // também tem o soltar engolido.
  area.addEventListener('keyup', (ev) => {
    if (ev.key !== ' ') return;
    const aceito = espacoAceito;
    espacoAceito = false;
    if (pergunta_na_tela() && !aceito) engolir(ev);
  }, true);
  area.addEventListener('click', (ev) => {
    if (!pergunta_na_tela()) return;
    const alvo = ev.target instanceof Element ? ev.target.closest('button') : null;
    if (alvo && area.contains(alvo) && cedo()) engolir(ev);
  }, true);
}

// O passo de desenho da área de diálogos: a pergunta de confiança da sessão mostrada toma o lugar
// de qualquer outro diálogo; sem ela, quem lê os diálogos da tela desenha (ou a área some).
export function desenhar_area_de_dialogo() {
  const area = $('quadro-claude');
  if (!area) return;
  const s = tela.selecionada;
  if (s && s.perguntaConfianca && !tela.painelLateral) {
    desenhar(s, area);
    return;
  }
  if (area.dataset.chave && area.dataset.chave.startsWith('confianca|')) {
    area.replaceChildren();
    delete area.dataset.chave;
  }
  desenhar_quadro(s, area);
}

// Só para os testes.
export function esquecer_perguntas() {
  esquecer_pendentes();
  caixa.desenhadaEm = 0;
}
