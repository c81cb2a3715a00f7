// A barra de confirmação debaixo do cabeçalho: uma pergunta (ou um aviso) por vez, no lugar de
// janelas modais. Uma pergunta sem resposta caduca sem fazer nada.
import { ajustar_tela, fechar_sessao } from '../sessoes/abertura.js';
import { $, esconder, preencher_com_opcoes } from './dom.js';
import { cancelar_rotinas, proxima_rotina_da_sessao, quando_relativo, rotinas_da_sessao } from '../sessoes/agenda/rotinas.js';
import { nome_visivel } from '../sessoes/sessoes.js';
import { MOTIVO_CONFIANCA } from '../sessoes/confianca.js';
import { confianca_do_quadro } from '../sessoes/quadro_do_claude.js';
import { pedir } from '../nucleo/sinais.js';

const { focar_sessao } = pedir;

export const CADUCA_ENCERRAR_MS = 6000;
export const CADUCA_ROTINAS_MS = 20000;

// A sessão de que a barra fala, as ações do sim e do não, e o relógio da caducidade.
export const barra = { sessao: null, sim: null, nao: null, relogio: null };

const ESTADO_OCUPADO = {
  trabalhando: 'trabalhando',
  aguardando: 'aguardando uma tarefa em segundo plano',
  esperando: 'esperando você',
};

function elementos() {
  return {
    caixa: $('confirmar'),
    texto: $('confirmar-texto'),
    conta: $('confirmar-conta'),
    sim: $('confirmar-sim'),
    nao: $('confirmar-nao'),
  };
}

function refazer_ajuste() {
  ajustar_tela();
}

export function esconder_confirmacao() {
  const e = elementos();
  if (barra.relogio) clearTimeout(barra.relogio);
  barra.relogio = null;
  barra.sessao = null;
  barra.sim = null;
  barra.nao = null;
  if (!e.caixa) return;
  const mudou = !e.caixa.hidden;
  esconder(e.caixa, true);
  e.texto.textContent = '';
  e.sim.textContent = 'Encerrar';
  e.nao.textContent = 'Manter';
  esconder(e.conta, true);
  esconder(e.sim, false);
  if (mudou) refazer_ajuste();
}

function mostrar() {
  const e = elementos();
  esconder(e.caixa, false);
  refazer_ajuste();
}

// Uma pergunta: texto, rótulos, as ações e o prazo. Devolve os elementos (a troca de conta usa o
// seletor de conta).
export function perguntar_na_barra(s, texto, { sim = 'Encerrar', nao = 'Manter', aoSim = null, aoNao = null,
  caducaMs, conta = false } = {}) {
  esconder_confirmacao();
  const e = elementos();
  preencher_com_opcoes(e.texto, texto);
  e.sim.textContent = sim;
  e.nao.textContent = nao;
  esconder(e.conta, !conta);
  barra.sessao = s;
  barra.sim = aoSim;
  barra.nao = aoNao;
  mostrar();
  barra.relogio = setTimeout(esconder_confirmacao, caducaMs);
  return e;
}

export function avisar_na_barra(s, texto) {
  esconder_confirmacao();
  const e = elementos();
  if (!e.caixa) return;
  preencher_com_opcoes(e.texto, texto);
  esconder(e.sim, true);
  e.nao.textContent = 'Fechar';
  barra.sessao = s;
  mostrar();
}

// A pergunta se a pasta é de confiança ainda aberta (a do UVO, antes do processo, ou a do claude no
// terminal): nenhuma conversa começou e a pasta não foi marcada; não há conversa a retomar.
function perguntando_confianca(s) {
  if (s.perguntaConfianca) return true;
  return s.estado === 'esperando' && (s.motivo === MOTIVO_CONFIANCA || (!!s.dialogo && !!confianca_do_quadro(s.dialogo)));
}

export function sessao_ocupada(s) {
  return s.viva && Object.hasOwn(ESTADO_OCUPADO, s.estado);
}

export function texto_de_encerrar(s) {
  if (perguntando_confianca(s)) {
    return `${nome_visivel(s)} ainda pergunta se a pasta é de confiança. Encerrar fecha a sessão antes de qualquer `
      + 'conversa começar, e a pasta continua sem confiança. Ctrl+Shift+W de novo confirma.';
  }
  return `${nome_visivel(s)} está ${ESTADO_OCUPADO[s.estado]}. Encerrar mata o processo do claude; a conversa `
    + 'pode ser retomada depois com --resume. Ctrl+Shift+W de novo confirma.';
}

// A barra já pergunta se encerra esta sessão: fala dela, sem ação própria e com o sim à vista.
function ja_pergunta(s) {
  const sim = $('confirmar-sim');
  return barra.sessao === s && !barra.sim && !!sim && !sim.hidden && !$('confirmar').hidden;
}

export function texto_das_rotinas(s, rotinas, ocupada) {
  const n = rotinas.length;
  let t = `${nome_visivel(s)} tem ${n === 1 ? 'uma rotina agendada' : `${n} rotinas agendadas`}`;
  const proxima = proxima_rotina_da_sessao(s);
  if (proxima && !proxima.pausada) {
    const quando = quando_relativo(proxima.proxima);
    if (quando) t += ` (próxima ${quando})`;
  }
  if (ocupada) t += ' e está no meio de uma vez';
  return `${t}. Mantendo, o UVO reabre a conversa na hora marcada. Sem resposta, a sessão continua aberta.`;
}

export function pedir_encerrar(s) {
  if (!s) return;
  const ocupada = sessao_ocupada(s);
  const perguntando = ja_pergunta(s);
  const rotinas = rotinas_da_sessao(s) ?? [];
  if (rotinas.length && !perguntando) {
    const uma = rotinas.length === 1;
    perguntar_na_barra(s, texto_das_rotinas(s, rotinas, ocupada), {
      sim: uma ? 'Encerrar e cancelar a rotina' : 'Encerrar e cancelar as rotinas',
      nao: uma ? 'Encerrar e manter a rotina' : 'Encerrar e manter as rotinas',
      aoSim: () => {
        cancelar_rotinas(rotinas, 'a sessão foi encerrada');
        fechar_sessao(s);
      },
      aoNao: () => fechar_sessao(s),
      caducaMs: CADUCA_ROTINAS_MS,
    });
    return;
  }
  if (!ocupada || perguntando) {
    fechar_sessao(s);
    return;
  }
  perguntar_na_barra(s, texto_de_encerrar(s), { caducaMs: CADUCA_ENCERRAR_MS });
}

function ao_sim() {
  const acao = barra.sim;
  const s = barra.sessao;
  if (acao) {
    esconder_confirmacao();
    acao();
  } else if (s) {
    fechar_sessao(s);
  }
}

function ao_nao() {
  const acao = barra.nao;
  const s = barra.sessao;
  esconder_confirmacao();
  if (acao) acao();
  else focar_sessao(s);
}

export function instalar_confirmacao() {
  $('confirmar-sim')?.addEventListener('click', ao_sim);
  $('confirmar-nao')?.addEventListener('click', ao_nao);
}
