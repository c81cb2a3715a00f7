// Os diálogos do claude lidos da tela: numa sessão do claude no pseudo console a pessoa vê a
// conversa e o composer, não o terminal. Quando o claude para para perguntar (confiar na pasta,
// escolher uma opção, teclar Enter, colar o código do login), a tela é lida a cada 400 ms e o
// diálogo aparece na caixa `quadro-claude`, com as opções clicáveis e as teclas como botões.
import { MOTIVO_PERGUNTA_DO_CLAUDE } from './abertura.js';
import { atualizar_capa } from '../vistas/composer.js';
import { $, el, esconder } from '../vistas/dom.js';
import { mandar_teclas } from './escrita.js';
import { ambiente, tela } from '../nucleo/estado.js';
import { invocar } from '../nucleo/nativo.js';
import { registrar, registrar_erro, texto_do_erro } from '../nucleo/registro.js';
import { renderizar } from '../nucleo/render.js';
import { mudar_estado } from './sessoes.js';
import { login_no_terminal, vistas_linhas } from './tela_do_claude.js';
import { reler_se_mostrada } from '../vistas/conversa.js';

export const ESPERA_DO_CRU_MS = 10000;
export const FOLGA_DA_DECISAO_MS = 1500;
export const CEDO_MS = 500;

const RE_REGUA = /^\s*─{8,}\s*$/;
const RE_DICA = /\b(Enter|Esc|Space)\s+to\s|[↑↓←→](\/[↑↓←→])?\s+to\s|Press Enter/;
const RE_RODAPE = /shift\+tab|esc to interrupt|⏵⏵|⏸/i;
const RE_PROMPT = /^\s*(❯(?!\s*\d+\.)|!)(\s|$)/;
const RE_CODIGO = /Paste code here/i;
const RE_CURSOR = /^\s*❯\s?/;
const RE_OPCAO = /^\s*(?:❯\s*)?(\d+)\.\s/;

export const SETAS = { '↑': '\x1b[A', '↓': '\x1b[B', '→': '\x1b[C', '←': '\x1b[D' };
const TECLAS_NOMEADAS = { enter: '\r', esc: '\x1b', space: ' ' };
const ROTULOS = {
  confirm: 'Confirmar', select: 'Escolher', save: 'Salvar', view: 'Ver', continue: 'Continuar', submit: 'Enviar',
  cancel: 'Cancelar', close: 'Fechar', exit: 'Sair', 'go back': 'Voltar', back: 'Voltar', toggle: 'Marcar/desmarcar',
  search: 'Buscar', retry: 'Tentar de novo',
};
const TECLAS_DA_CAIXA = {
  Enter: '\r', Escape: '\x1b', ArrowUp: SETAS['↑'], ArrowDown: SETAS['↓'], ArrowRight: SETAS['→'], ArrowLeft: SETAS['←'],
  Backspace: '\x7f', Home: '\x1b[H', End: '\x1b[F', PageUp: '\x1b[5~', PageDown: '\x1b[6~',
};

const e_regua = (l) => RE_REGUA.test(l);
const branca = (l) => String(l ?? '').trim() === '';
const sem_cursor = (l) => String(l ?? '').replace(RE_CURSOR, '').trim();

// ---- leitura pura da tela ----

export function prompt_na_tela(linhas) {
  const reguas = [];
  linhas.forEach((l, i) => { if (e_regua(l)) reguas.push(i); });
  if (reguas.length < 2) return false;
  const t = reguas[reguas.length - 1];
  const n = reguas[reguas.length - 2];
  return t - n > 1 && RE_PROMPT.test(linhas[n + 1]);
}

function aparar(linhas) {
  let a = 0;
  let b = linhas.length;
  while (a < b && branca(linhas[a])) a++;
  while (b > a && branca(linhas[b - 1])) b--;
  return linhas.slice(a, b);
}

export function sem_recuo(linhas) {
  const recuos = linhas.filter((l) => !branca(l)).map((l) => /^ */.exec(l)[0].length);
  const r = recuos.length ? Math.min(...recuos) : 0;
  return linhas.map((l) => (branca(l) ? '' : l.slice(r)));
}

export function ultimas_linhas_da_tela(linhas, n) {
  return sem_recuo(aparar(linhas.filter((l) => !e_regua(l))).slice(-n));
}

export function teclas_da_dica(linha) {
  const teclas = [];
  const por = (k) => {
    if (!teclas.some((x) => x.seq === k.seq)) teclas.push(k);
  };
  for (const parte of String(linha).split('·').map((p) => p.trim()).filter(Boolean)) {
    let m = /^([↑↓←→])(?:\/([↑↓←→]))?\s/.exec(parte);
    if (m) {
      for (const seta of [m[1], m[2]].filter(Boolean)) por({ rotulo: seta, seq: SETAS[seta], dica: parte, principal: false });
      continue;
    }
    if (/press enter/i.test(parte)) {
      por({ rotulo: 'Continuar', seq: '\r', dica: parte, principal: true });
      continue;
    }
    m = /^(Enter|Esc|Space|\/|[A-Za-z0-9])\s+to\s+(.+)$/i.exec(parte);
    if (!m) continue;
    const tecla = m[1];
    const acao = m[2].trim();
    const nomeada = TECLAS_NOMEADAS[tecla.toLowerCase()];
    const seq = tecla.length > 1 ? nomeada : tecla;
    const rotulo = ROTULOS[acao.toLowerCase()]
      ?? (tecla.length === 1 ? `${tecla} · ${acao}` : acao.charAt(0).toUpperCase() + acao.slice(1));
    por({ rotulo, seq, dica: parte, principal: tecla === 'Enter' });
  }
  return teclas;
}

function quadro(linhas, teclas, codigo, cru) {
  const l = sem_recuo(linhas);
  const cursor = l.findIndex((x) => /^\s*❯/.test(x));
  return {
    linhas: l,
    cursor,
    teclas,
    codigo,
    cru,
    chave: `${l.join('\n')}|${teclas.map((k) => k.rotulo).join(',')}|${codigo}|${cru}`,
  };
}

function numero_da_opcao(l) {
  const m = RE_OPCAO.exec(l ?? '');
  return m ? Number(m[1]) : null;
}

export function ler_quadro_das_linhas(linhas, cruPermitido = false) {
  if (prompt_na_tela(linhas)) return null;
  const reguas = [];
  linhas.forEach((l, i) => { if (e_regua(l)) reguas.push(i); });
  let r = reguas.length ? reguas[reguas.length - 1] : -1;
  if (r >= 0) {
    const depois = linhas.slice(r + 1).find((l) => !branca(l));
    const n = numero_da_opcao(depois);
    if (n !== null) {
      const antes = reguas.length > 1 ? reguas[reguas.length - 2] : -1;
      const numeros = linhas.slice(antes + 1, r).map(numero_da_opcao).filter((x) => x !== null);
      if (numeros.length && numeros[numeros.length - 1] === n - 1) r = antes;
    }
  }
  const resto = aparar(linhas.slice(r + 1).filter((l) => !e_regua(l)));
  const codigo = resto.some((l) => RE_CODIGO.test(l));
  if (resto.length) {
    const ultima = resto[resto.length - 1];
    if (RE_DICA.test(ultima) && !RE_RODAPE.test(ultima)) return quadro(resto.slice(0, -1), teclas_da_dica(ultima), codigo, false);
  }
  if (codigo) return quadro(resto, [{ rotulo: 'Cancelar', seq: '\x1b', dica: 'Esc', principal: false }], true, false);
  if (!cruPermitido) return null;
  if (linhas.some((l, i) => e_regua(l) && i + 1 < linhas.length && RE_CURSOR.test(linhas[i + 1]) && /❯/.test(linhas[i + 1]))) return null;
  const ultimas = ultimas_linhas_da_tela(linhas, 16);
  if (!ultimas.length) return null;
  return quadro(ultimas, [
    { rotulo: 'Enter', seq: '\r', dica: 'Enter', principal: true },
    { rotulo: 'Esc', seq: '\x1b', dica: 'Esc', principal: false },
  ], false, true);
}

export function ler_quadro(s, cruPermitido = false) {
  return ler_quadro_das_linhas(vistas_linhas(s), cruPermitido);
}

export function ultimas_linhas(s, n) {
  return ultimas_linhas_da_tela(vistas_linhas(s), n);
}

// O diálogo de confiar na pasta: uma linha com "trust this folder" e outra que começa com "No" e fala em "exit".
export function confianca_do_quadro(q) {
  const limpas = q.linhas.map(sem_cursor);
  const sim = limpas.find((l) => /trust this folder/i.test(l));
  const nao = limpas.find((l) => /^(\d+\.\s*)?no\b/i.test(l) && /exit/i.test(l));
  return sim && nao ? { sim, nao } : null;
}

// ---- teclas e escolhas ----

const esperar = (ms) => new Promise((ok) => setTimeout(ok, ms));
let escolhendo = false;

export function vigiar_logo(s) {
  setTimeout(() => vigiar_uma(s), 120);
  setTimeout(() => vigiar_uma(s), 240);
}

export function mandar_tecla(s, bytes) {
  if (!s.viva) return;
  mandar_teclas(s, bytes);
  vigiar_logo(s);
}

export async function escolher_opcao(s, texto) {
  if (escolhendo) return;
  escolhendo = true;
  try {
    let direcaoAntes = 0;
    for (let i = 0; i < 40 && s.viva; i++) {
      const q = ler_quadro(s, false);
      if (!q) break;
      const alvo = q.linhas.findIndex((l) => sem_cursor(l) === texto);
      if (alvo < 0) break;
      if (alvo === q.cursor) {
        mandar_teclas(s, '\r');
        registrar(`aba ${s.id}: quadro do claude escolheu "${Array.from(texto).slice(0, 60).join('')}"`);
        break;
      }
      if (q.cursor < 0) break;
      const direcao = q.cursor > alvo ? -1 : 1;
      if (direcaoAntes && direcao !== direcaoAntes) break;
      direcaoAntes = direcao;
      mandar_teclas(s, direcao < 0 ? SETAS['↑'] : SETAS['↓']);
      let mudou = false;
      for (let k = 0; k < 25 && !mudou; k++) {
        await esperar(30);
        const agora = ler_quadro(s, false);
        mudou = !agora || agora.chave !== q.chave;
      }
      if (!mudou) break;
    }
  } finally {
    escolhendo = false;
    vigiar_logo(s);
  }
}

// ---- a leitura periódica ----

function cru_permitido(s) {
  return s.estado === 'esperando' && s.motivo === MOTIVO_PERGUNTA_DO_CLAUDE && !s.comecouEm
    && ambiente.agora() - (s.estadoDesde ?? 0) > ESPERA_DO_CRU_MS;
}

function do_remoto(q) {
  return q.linhas.some((l) => /remote control|disconnect this session/i.test(l));
}

export function vigiar_uma(s) {
  if (s.tipo !== 'claude' || s.canal) return;
  const antes = s.dialogo;
  let q = null;
  if (s.viva && !s.decisoes.length && ambiente.agora() - (s.decididaEm || 0) > FOLGA_DA_DECISAO_MS) {
    q = ler_quadro(s, cru_permitido(s));
    if (q && (s.remoto === 'ligando' || s.remoto === 'desligando') && do_remoto(q)) q = null;
  }
  s.dialogoVisto = q ? s.dialogoVisto + 1 : 0;
  s.dialogo = q && s.dialogoVisto >= 2 ? q : null;
  if (s.dialogo && !antes) {
    const primeira = s.dialogo.cru ? 'tela sem diálogo reconhecido' : Array.from(String(s.dialogo.linhas[0] ?? '').trim()).slice(0, 60).join('');
    registrar(`aba ${s.id}: quadro do claude: ${primeira}`);
    if (s.estado !== 'esperando') {
      s.antesDoDialogo = { estado: s.estado, motivo: s.motivo };
      mudar_estado(s, 'esperando', MOTIVO_PERGUNTA_DO_CLAUDE);
    }
  } else if (!s.dialogo && antes) {
    const a = s.antesDoDialogo;
    if (a && s.estado === 'esperando' && s.motivo === MOTIVO_PERGUNTA_DO_CLAUDE) mudar_estado(s, a.estado, a.motivo);
    s.antesDoDialogo = null;
    for (const ms of [400, 1500, 4000]) setTimeout(() => reler_se_mostrada(s), ms);
  }
  if (tela.selecionada === s && ((!!antes) !== (!!s.dialogo) || (antes && s.dialogo && antes.chave !== s.dialogo.chave))) {
    renderizar();
    if ((!!antes) !== (!!s.dialogo)) atualizar_capa();
  }
}

// ---- a caixa ----

const caixa = { id: null, chave: '', desenhadaEm: 0 };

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
  area.appendChild(el('p', 'quadro-texto', 'O claude vai poder ler, editar e executar arquivos nela. Se a pasta não é sua nem de alguém de confiança, veja o que tem nela antes. "Não" fecha o claude sem marcar a pasta.'));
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
  caixa.id = s.id;
  caixa.chave = q.chave;
  caixa.desenhadaEm = ambiente.agora();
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
