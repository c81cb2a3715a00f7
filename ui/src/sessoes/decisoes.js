// Decisões pendentes de uma sessão (pedidos de permissão): chegam pelo stream-json (can_use_tool)
// ou pelo gancho PermissionRequest que o ponto local segura; são respondidas ou largadas aqui.
// A caixa que pergunta à pessoa chama responder_decisao com a resposta.
import { mandar_linha } from './escrita.js';
import { ambiente, tela } from '../nucleo/estado.js';
import { rotulo_da_ferramenta } from './textos.js';
import { invocar } from '../nucleo/nativo.js';
import { registrar, registrar_erro, texto_do_erro } from '../nucleo/registro.js';
import { renderizar } from '../nucleo/render.js';
import { motivo_da_decisao, mudar_estado } from './sessoes.js';
import { pedir } from '../nucleo/sinais.js';

const { focar_sessao } = pedir;

// Sessões de pseudo console: quanto esperar o diálogo aparecer no terminal depois de um pedido novo,
// e a idade a partir da qual uma decisão com o campo do claude de volta já foi respondida lá.
export const ESPERA_DO_TERMINAL_MS = 1500;
export const VELHA_MS = 10000;

// Fins que chegaram antes do pedido que encerram (o ponto local serve cada gancho numa linha, e a
// página pode ver o fim primeiro): os números de pedido que o ponto local já deu por acabados e as
// chamadas de ferramenta (agente e tool_use_id) cujo resultado não casou com decisão nenhuma.
// Poucos por sessão: os mais velhos saem.
const MAX_FINS = 32;
const fins = new WeakMap();

function fins_de(s) {
  let f = fins.get(s);
  if (!f) fins.set(s, (f = { pedidos: [], chamadas: [] }));
  return f;
}

function lembrar(lista, valor) {
  lista.push(valor);
  if (lista.length > MAX_FINS) lista.shift();
}

// Só os pedidos segurados pelo ponto local (os do stream-json vêm antes da ferramenta, no mesmo canal).
function ja_acabou(s, d) {
  const f = fins.get(s);
  if (!f || typeof d.pedido !== 'number') return false;
  if (f.pedidos.includes(d.pedido)) return true;
  return d.chamada !== '' && f.chamadas.some((c) => c.agente === d.agente && c.chamada === d.chamada);
}

// Registra a decisão e põe a sessão esperando a pessoa, com o motivo da ferramenta. Uma decisão
// cujo fim já chegou não entra: o pedido é solto e a sessão fica como ficaria com o fim depois.
export function adicionar_decisao(s, d) {
  if (ja_acabou(s, d)) {
    invocar('decidir', { pedido: d.pedido, decisao: null }).catch((e) => registrar_erro(`aba ${s.id}: decidir: ${texto_do_erro(e)}`));
    if (!s.decisoes.length) mudar_estado(s, 'trabalhando');
    else renderizar();
    return;
  }
  s.decisoes.push(d);
  mudar_estado(s, 'esperando', motivo_da_decisao(d.ferramenta, rotulo_da_ferramenta(d.ferramenta, d.entrada)));
}

// Responde (resposta = objeto {behavior, ...}) ou larga (resposta = null) uma decisão ainda na lista.
export function responder_decisao(s, d, resposta = null) {
  const i = s.decisoes.indexOf(d);
  if (i < 0) return;
  s.decisoes.splice(i, 1);
  const comResposta = resposta !== null && resposta !== undefined;
  if (typeof d.pedido === 'string') {
    if (comResposta && s.viva) {
      let r = resposta;
      if (r.behavior === 'allow' && r.updatedInput === undefined) r = { ...r, updatedInput: d.entrada };
      mandar_linha(s, { type: 'control_response', response: { subtype: 'success', request_id: d.pedido, response: r } });
      registrar(`aba ${s.id}: ${d.ferramenta} ${r.behavior} pela tela`);
    }
  } else {
    // Uma entrada encurtada pelo ponto local não pode voltar como a entrada da ferramenta: o pedido
    // é solto sem decisão e o claude pergunta no próprio terminal, com a entrada inteira.
    const refeita = comResposta && d.cortada && resposta.updatedInput !== undefined;
    if (refeita) registrar(`aba ${s.id}: ${d.ferramenta}: a entrada veio encurtada, a decisão fica no terminal`);
    // Sem decisão, o pedido segurado no ponto local é solto (o claude segue sem ela).
    invocar('decidir', { pedido: d.pedido, decisao: comResposta && !refeita ? resposta : null }).then((esperava) => {
      if (!comResposta || refeita) return;
      registrar(`aba ${s.id}: ${d.ferramenta} ${resposta.behavior} pela tela`
        + (esperava === false ? ' (tarde: o claude já tinha seguido)' : ''));
    }, (e) => registrar_erro(`aba ${s.id}: decidir: ${texto_do_erro(e)}`));
  }
  if (!comResposta) return;
  if (s.decisoes.length === 0 && s.estado === 'esperando') mudar_estado(s, resposta.interrupt ? 'pronta' : 'trabalhando');
  else renderizar();
  s.decididaEm = ambiente.agora();
  if (tela.selecionada === s && s.decisoes.length === 0) focar_sessao(s);
}

// JSON com as chaves em ordem, para comparar entradas sem depender da ordem em que vieram.
function json_estavel(v) {
  if (Array.isArray(v)) return `[${v.map(json_estavel).join(',')}]`;
  if (v !== null && typeof v === 'object') {
    return `{${Object.keys(v).sort().map((k) => `${JSON.stringify(k)}:${json_estavel(v[k])}`).join(',')}}`;
  }
  return JSON.stringify(v) ?? 'null';
}

function entrada_sem_respostas(entrada) {
  if (entrada === null || typeof entrada !== 'object' || Array.isArray(entrada)) return json_estavel(entrada ?? {});
  const { answers: _respostas, ...resto } = entrada;
  return json_estavel(resto);
}

// A decisão que esta chamada de ferramenta respondeu: mesmo agente, e mesmo tool_use_id quando os
// dois têm, senão mesmo nome e mesma entrada (sem as respostas de AskUserQuestion).
export function decisao_da_chamada(s, gancho) {
  const agente = typeof gancho.agent_id === 'string' ? gancho.agent_id : '';
  const chamada = typeof gancho.tool_use_id === 'string' ? gancho.tool_use_id : '';
  const nome = typeof gancho.tool_name === 'string' ? gancho.tool_name : String(gancho.tool_name ?? '');
  let entrada = null;
  return s.decisoes.find((d) => {
    if (d.agente !== agente) return false;
    if (chamada && d.chamada) return chamada === d.chamada;
    if (d.ferramenta !== nome) return false;
    entrada ??= entrada_sem_respostas(gancho.tool_input ?? {});
    return entrada_sem_respostas(d.entrada) === entrada;
  }) ?? null;
}

// Larga decisões sem resposta. Com um gancho, só as que ele encerra; sem gancho, todas.
// Devolve quantas saíram.
export function largar_decisoes(s, gancho = null) {
  let alvo;
  const evento = gancho ? String(gancho.hook_event_name ?? '') : '';
  if (evento === 'PostToolUse' || evento === 'PostToolUseFailure') {
    const d = decisao_da_chamada(s, gancho);
    alvo = d ? [d] : [];
    if (!d && typeof gancho.tool_use_id === 'string' && gancho.tool_use_id !== '') {
      const agente = typeof gancho.agent_id === 'string' ? gancho.agent_id : '';
      lembrar(fins_de(s).chamadas, { agente, chamada: gancho.tool_use_id });
    }
  } else if (evento === 'Stop') {
    alvo = s.decisoes.filter((d) => !d.agente);
  } else if (evento === 'SubagentStop') {
    const agente = typeof gancho.agent_id === 'string' ? gancho.agent_id : '';
    alvo = agente ? s.decisoes.filter((d) => d.agente === agente) : [];
  } else {
    alvo = s.decisoes.slice();
  }
  for (const d of alvo) responder_decisao(s, d, null);
  if (alvo.length) renderizar();
  return alvo.length;
}

// O ponto local desistiu do pedido (prazo, ou o claude desligou o pedido): a decisão sai sem
// resposta e, sem outra na fila, a sessão deixa de esperar a pessoa, como quando o claude responde
// no próprio terminal. O fim de um pedido que a página ainda não viu fica lembrado.
export function acabar_pedido(s, pedido) {
  const antes = s.decisoes.length;
  s.decisoes = s.decisoes.filter((d) => d.pedido !== pedido);
  if (s.decisoes.length === antes) {
    if (typeof pedido === 'number') lembrar(fins_de(s).pedidos, pedido);
    return;
  }
  if (!s.decisoes.length && s.estado === 'esperando') mudar_estado(s, 'trabalhando');
  else renderizar();
}

// ---- decisões que o terminal respondeu (sessões de pseudo console) ----

// Depois de um pedido novo: as decisões da sessão que ficaram sem diálogo na tela são largadas.
export function conferir_decisoes_no_terminal(s, esperaMs = ESPERA_DO_TERMINAL_MS) {
  const lembradas = s.decisoes.filter((d) => !d.agente);
  if (!lembradas.length) return;
  setTimeout(() => {
    if (!s.viva || s.dialogo) return;
    const ainda = lembradas.filter((d) => s.decisoes.includes(d));
    if (!ainda.length) return;
    for (const d of ainda) responder_decisao(s, d, null);
    registrar(`aba ${s.id}: pedido novo sem diálogo no terminal, decisões largadas`);
    if (!s.decisoes.length && s.estado === 'esperando') mudar_estado(s, 'trabalhando');
    else renderizar();
  }, esperaMs);
}

// Em cada leitura da tela: com o campo do claude de volta há 10 s e decisões da sessão com mais de
// 10 s, elas já foram respondidas no terminal.
export function conferir_decisoes_velhas(s, promptNaTela) {
  const agora = ambiente.agora();
  const velhas = s.decisoes.filter((d) => !d.agente && agora - d.chegou > VELHA_MS);
  if (!s.viva || !velhas.length || !promptNaTela) {
    s.promptComDecisaoDesde = 0;
    return;
  }
  if (!s.promptComDecisaoDesde) {
    s.promptComDecisaoDesde = agora;
    return;
  }
  if (agora - s.promptComDecisaoDesde < VELHA_MS) return;
  s.promptComDecisaoDesde = 0;
  for (const d of velhas) responder_decisao(s, d, null);
  registrar(`aba ${s.id}: o prompt do claude voltou com ${velhas.length} pedido(s) da sessão aberto(s): largados`);
  if (!s.decisoes.length && s.estado === 'esperando') mudar_estado(s, 'pronta');
  else renderizar();
}
