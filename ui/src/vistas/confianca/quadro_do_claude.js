// A caixa `quadro-claude`: o diálogo que o claude mostrou no terminal (lido por
// sessoes/quadro_do_claude.js), com as opções clicáveis e as teclas como botões. A área de diálogos
// do palco é uma vista só (vistas/confianca.js escolhe entre a pergunta de confiança e esta caixa).
import { $, el, esconder } from '../dom.js';
import { mandar_teclas } from '../../sessoes/escrita.js';
import { ambiente, tela } from '../../nucleo/estado.js';
import { invocar } from '../../nucleo/nativo.js';
import { registrar_erro, texto_do_erro } from '../../nucleo/registro.js';
import {
  CEDO_MS, SETAS, TECLAS_DA_CAIXA, branca, confianca_do_quadro, escolher_opcao, forma_do_quadro, mandar_tecla, sem_cursor,
} from '../../sessoes/quadro_do_claude.js';
import { login_no_terminal } from '../../sessoes/tela_do_claude.js';

// ---- a caixa ----

// `desenhadaEm`: quando o diálogo mostrado apareceu (não quando a caixa foi refeita pela última vez: o
// cursor que anda pelas opções refaz a caixa, e o Enter que vem logo depois vale).
const caixa = { id: null, chave: '', forma: '', desenhadaEm: 0 };

function linha_com_links(texto) {
  const e = el('div', 'quadro-linha');
  const partes = String(texto).split(/(https?:\/\/[^\s"'<>]+)/g);
  partes.forEach((p, i) => {
    if (i % 2 === 1) {
      const a = el('a', null, p);
      a.href = p;
      a.addEventListener('click', (ev) => {
        ev.preventDefault();
        invocar('abrir_no_navegador', { url: p }).catch((e) => registrar_erro(`abrir no navegador: ${texto_do_erro(e)}`));
      });
      e.appendChild(a);
    } else if (p) e.appendChild(document.createTextNode(p));
  });
  if (!texto) e.appendChild(document.createTextNode('\u00a0'));
  return e;
}

function recuo_da_opcao(l) {
  const m = /^(\s*)(❯ )?/.exec(l);
  return m[1].length + (m[2] ? 2 : 0);
}

function vista_geral(s, q, area) {
  const linhas = q.linhas.slice();
  let titulo = q.cru ? 'O claude está esperando' : 'Pergunta do claude';
  if (!q.cru && linhas.length && q.cursor !== 0) titulo = String(linhas.shift()).trim().replace(/:$/, '');
  const cursor = q.cursor < 0 ? -1 : q.cursor - (q.linhas.length - linhas.length);
  area.appendChild(el('div', 'quadro-titulo', titulo));
  if (q.cru) area.appendChild(el('p', 'quadro-texto', 'Ele mostrou isto e não seguiu. Responda com os botões ou o teclado.'));
  const bloco = el('div', 'quadro-tela');
  const recuo = cursor >= 0 ? recuo_da_opcao(linhas[cursor]) : -1;
  linhas.forEach((l, i) => {
    const e = linha_com_links(l);
    if (i === cursor) e.classList.add('cursor');
    if (recuo >= 0 && !branca(l) && recuo_da_opcao(l) === recuo) {
      e.classList.add('opcao-tela');
      e.title = 'Escolher';
      e.addEventListener('click', (ev) => {
        if (ev.target instanceof Element && ev.target.closest('a')) return;
        const sel = typeof getSelection === 'function' ? getSelection() : null;
        if (sel && !sel.isCollapsed && sel.toString()) return;
        escolher_opcao(s, sem_cursor(l)).catch(registrar_erro);
      });
    }
    bloco.appendChild(e);
  });
  area.appendChild(bloco);
  if (q.codigo) {
    const campo = el('input', 'quadro-codigo');
    campo.type = 'text';
    campo.placeholder = 'Cole aqui o código que o navegador mostrou e tecle Enter';
    campo.setAttribute('aria-label', 'Código do login');
    campo.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Enter' || ev.isComposing || campo.value.trim() === '') return;
      ev.preventDefault();
      mandar_teclas(s, campo.value.trim());
      campo.value = '';
      setTimeout(() => mandar_tecla(s, '\r'), 120);
    });
    area.appendChild(campo);
  }
  const botoes = el('div', 'quadro-botoes');
  const setas = q.teclas.filter((k) => SETAS[k.rotulo] === k.seq);
  const outras = q.teclas.filter((k) => !setas.includes(k));
  const ordem = [...outras.filter((k) => k.principal), ...outras.filter((k) => !k.principal && k.seq !== '\x1b'),
    ...outras.filter((k) => !k.principal && k.seq === '\x1b')];
  for (const k of ordem) {
    const b = el('button', k.principal ? 'botao primario' : 'botao', k.rotulo);
    b.type = 'button';
    b.title = k.dica;
    b.addEventListener('click', () => mandar_tecla(s, k.seq));
    botoes.appendChild(b);
  }
  if (setas.length) {
    const grupo = el('span', 'quadro-setas');
    for (const k of setas) {
      const b = el('button', 'botao-mini', k.rotulo);
      b.type = 'button';
      b.title = k.dica;
      b.setAttribute('aria-label', k.dica);
      b.addEventListener('click', () => mandar_tecla(s, k.seq));
      grupo.appendChild(b);
    }
    botoes.appendChild(grupo);
  }
  area.appendChild(botoes);
}

function vista_da_confianca(s, q, c, area) {
  area.appendChild(el('div', 'quadro-titulo', 'Confiar nesta pasta?'));
  const pasta = q.linhas.map((l) => sem_cursor(l)).find((l) => /^([A-Za-z]:\\|\/|~)/.test(l)) || s.cwd;
  area.appendChild(el('div', 'quadro-pasta', pasta));
  area.appendChild(el('p', 'quadro-texto decisao-rola', 'O claude vai poder ler, editar e executar arquivos nela. Se a pasta não é sua nem de alguém de confiança, veja o que tem nela antes. "Não" fecha o claude sem marcar a pasta.'));
  const botoes = el('div', 'quadro-botoes');
  const sim = el('button', 'botao primario', 'Sim, confio nesta pasta');
  sim.type = 'button';
  sim.addEventListener('click', () => escolher_opcao(s, c.sim).catch(registrar_erro));
  const nao = el('button', 'botao', 'Não, fechar');
  nao.type = 'button';
  nao.addEventListener('click', () => escolher_opcao(s, c.nao).catch(registrar_erro));
  botoes.append(sim, nao);
  area.appendChild(botoes);
}

export function desenhar_quadro(s, area) {
  if (!area) return;
  // No terminal do login à mostra o diálogo já está à vista, no próprio terminal.
  const q = s && !tela.painelLateral && !s.decisoes.length && !login_no_terminal(s) ? s.dialogo : null;
  if (!q) {
    if (caixa.id !== null) {
      area.replaceChildren();
      caixa.id = null;
      caixa.chave = '';
      caixa.forma = '';
    }
    esconder(area, true);
    return;
  }
  esconder(area, false);
  if (caixa.id === s.id && caixa.chave === q.chave) return;
  const vazia = caixa.id === null;
  const focoDentro = area.contains(document.activeElement);
  const rolagem = area.querySelector('.quadro-tela')?.scrollTop ?? 0;
  area.replaceChildren();
  const c = confianca_do_quadro(q);
  if (c) vista_da_confianca(s, q, c, area);
  else vista_geral(s, q, area);
  const forma = forma_do_quadro(q);
  if (caixa.id !== s.id || caixa.forma !== forma) caixa.desenhadaEm = ambiente.agora();
  caixa.id = s.id;
  caixa.chave = q.chave;
  caixa.forma = forma;
  area.dataset.chave = `claude|${q.chave}`;
  const tela_ = area.querySelector('.quadro-tela');
  if (tela_ && !vazia) tela_.scrollTop = rolagem;
  area.querySelector('.cursor')?.scrollIntoView?.({ block: 'nearest' });
  const campo = $('capa-campo');
  const foco = document.activeElement;
  const composerOcupado = campo && foco === campo && campo.value !== '';
  const noTerminal = $('terminal')?.contains(foco);
  if (focoDentro || (vazia && !composerOcupado && !noTerminal)) {
    const alvo = area.querySelector('.quadro-codigo') ?? area;
    if (alvo === area && !area.hasAttribute('tabindex')) area.tabIndex = -1;
    alvo.focus({ preventScroll: true });
  }
}

// Só logo depois que um diálogo aparece: um Enter, um espaço, um número ou um clique dado ao que havia
// antes não escolhe nele.
function cedo() {
  return ambiente.agora() - caixa.desenhadaEm < CEDO_MS;
}

export function instalar_quadro() {
  const area = $('quadro-claude');
  if (!area) return;
  area.addEventListener('keydown', (ev) => {
    const s = tela.selecionada;
    if (!s || !s.dialogo || caixa.id !== s.id || ev.isComposing) return;
    if (ev.ctrlKey || ev.altKey || ev.metaKey) return;
    const alvo = ev.target instanceof Element ? ev.target : null;
    if (alvo && (alvo.tagName === 'INPUT' || alvo.tagName === 'TEXTAREA')) return;
    if (alvo && alvo.tagName === 'BUTTON' && (ev.key === 'Enter' || ev.key === ' ')) {
      if (cedo()) {
        ev.preventDefault();
        ev.stopPropagation();
      }
      return;
    }
    const seq = TECLAS_DA_CAIXA[ev.key] ?? (ev.key.length === 1 ? ev.key : null);
    if (seq === null) return;
    ev.preventDefault();
    ev.stopPropagation();
    if (cedo() && (ev.key === 'Enter' || ev.key === ' ' || /^[1-9]$/.test(ev.key))) return;
    mandar_tecla(s, seq);
  }, true);
  area.addEventListener('click', (ev) => {
    if (!tela.selecionada?.dialogo || caixa.id === null) return;
    if (cedo()) {
      ev.preventDefault();
      ev.stopPropagation();
    }
  }, true);
}
