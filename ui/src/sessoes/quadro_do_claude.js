// Os diálogos do claude lidos da tela: numa sessão do claude no pseudo console a pessoa vê a
// conversa e o composer, não o terminal. Quando o claude para para perguntar (confiar na pasta,
// escolher uma opção, teclar Enter, colar o código do login), a tela é lida a cada 400 ms e o
// diálogo vai para a sessão (s.dialogo); vistas/quadro_do_claude.js o desenha na caixa
// `quadro-claude`, com as opções clicáveis e as teclas como botões.
import { mandar_teclas } from './escrita.js';
import { ambiente, tela } from '../nucleo/estado.js';
import { registrar } from '../nucleo/registro.js';
import { renderizar } from '../nucleo/render.js';
import { mudar_estado } from './sessoes.js';
import { MOTIVO_PERGUNTA_DO_CLAUDE, vistas_linhas } from './tela_do_claude.js';
import { pedir } from '../nucleo/sinais.js';

const { atualizar_capa, reler_se_mostrada } = pedir;

export const ESPERA_DO_CRU_MS = 10000;
export const FOLGA_DA_DECISAO_MS = 1500;
export const CEDO_MS = 500;

// A régua: a linha fina que o claude põe em volta do prompt e acima dos diálogos, ou a grossa de
// cima ("▔") com que ele emoldura o /login e o /model.
const RE_REGUA = /^\s*(─{8,}|▔{8,})\s*$/;
// As dicas de teclas: o claude de hoje as escreve em minúsculas ("enter to confirm · esc to cancel").
const RE_DICA = /\b(Enter|Esc|Space)\s+to\s|[↑↓←→](\/[↑↓←→])?\s+to\s|Press Enter/i;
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
export const TECLAS_DA_CAIXA = {
  Enter: '\r', Escape: '\x1b', ArrowUp: SETAS['↑'], ArrowDown: SETAS['↓'], ArrowRight: SETAS['→'], ArrowLeft: SETAS['←'],
  Backspace: '\x7f', Home: '\x1b[H', End: '\x1b[F', PageUp: '\x1b[5~', PageDown: '\x1b[6~',
};

const e_regua = (l) => RE_REGUA.test(l);
export const branca = (l) => String(l ?? '').trim() === '';
export const sem_cursor = (l) => String(l ?? '').replace(RE_CURSOR, '').trim();

// O diálogo sem o cursor: o mesmo enquanto a pessoa só anda pelas opções dele.
export function forma_do_quadro(q) {
  return `${q.linhas.map(sem_cursor).join('\n')}|${q.teclas.map((k) => k.rotulo).join(',')}|${q.codigo}|${q.cru}`;
}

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
    por({ rotulo, seq, dica: parte, principal: tecla.toLowerCase() === 'enter' });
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
