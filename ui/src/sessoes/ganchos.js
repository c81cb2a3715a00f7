// Ganchos do Claude Code (aba-hook) e linhas de status (aba-status): cada evento move o estado da
// sessão, registra pedidos de permissão e subagentes e guarda o último pedido, resposta e
// ferramenta. Também as leituras que outras partes repartem: rótulo de ferramenta, números,
// datas, janelas de uso e a janela do cache de prompt.
import { encurtar, sem_markdown } from '../nucleo/ajudas.js';
import { rotulo_da_ferramenta } from './textos.js';
import { adicionar_decisao, conferir_decisoes_no_terminal, largar_decisoes } from './decisoes.js';
import { ambiente, tela } from '../nucleo/estado.js';
import { invocar } from '../nucleo/nativo.js';
import { renderizar } from '../nucleo/render.js';
import { motivo_da_decisao, mudar_estado } from './sessoes.js';
import { objeto, como_texto, texto_nao_vazio } from '../nucleo/valores.js';
import {
  agendar_leitura_do_titulo, definir_transcript, mandar_titulo, pedido_da_linha, titulo_lido_em, vez_acabou,
} from './titulo.js';
import { mudar_modo } from './seletores.js';
import { marcar_remoto } from './remoto.js';
import { pedir } from '../nucleo/sinais.js';

const {
  artefato_publicado, oferecer_no_limite, reler_arquivo_se_mostrado, reler_em_seguida, reler_lista_de_artefatos,
  reler_se_mostrada, tentar_envio_pendente,
} = pedir;

export { rotulo_da_ferramenta };

export const TITULO_VELHO_MS = 30000;
export const CACHE_VELHO_MS = 15000;
export const LER_TITULO_DEPOIS_DO_PEDIDO_MS = 8000;
export const MANDAR_TITULO_DEPOIS_DO_STOP_MS = 800;
export const ENVIO_DEPOIS_DO_INICIO_MS = 400;

// ---- leituras repartidas ----

// Número finito, ou texto cujo valor numérico é finito; senão null.
export function ler_numero(v) {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

// Data em ms desde 1970: número abaixo de 10^12 conta como segundos; texto só de dígitos também;
// outro texto é lido como data. O que não dá uma data válida dá null.
export function ler_data(v) {
  if (typeof v === 'number') {
    if (!Number.isFinite(v)) return null;
    return v < 1e12 ? v * 1000 : v;
  }
  if (typeof v === 'string') {
    const t = v.trim();
    if (/^\d+$/.test(t)) {
      const n = Number(t) * 1000;
      return Number.isFinite(n) ? n : null;
    }
    if (!t) return null;
    const ms = Date.parse(t);
    return Number.isFinite(ms) ? ms : null;
  }
  return null;
}

// Janela de uso {pct, renova} de um objeto de limites; null quando não há porcentagem.
export function janela_de_uso(o) {
  const j = objeto(o);
  const pct = ler_numero(j.used_percentage) ?? ler_numero(j.utilization) ?? ler_numero(j.percent_used);
  if (pct === null) return null;
  const renova = ler_data(j.resets_at) ?? ler_data(j.reset_at) ?? ler_data(j.resetsAt);
  return { pct, renova };
}

// O registro de uso de uma conta, criado na primeira escrita.
export function uso_da_conta(conta) {
  let uso = tela.uso.get(conta);
  if (!uso) {
    uso = {};
    tela.uso.set(conta, uso);
  }
  return uso;
}

export function motivo_da_ferramenta(nome, entrada) {
  return motivo_da_decisao(como_texto(nome), rotulo_da_ferramenta(nome, entrada));
}

// Pergunta com que a última resposta termina, ou '' quando não há.
export function pergunta_final(mensagem) {
  const paragrafos = como_texto(mensagem).trim().split(/\n\s*\n/);
  const ultimo = paragrafos[paragrafos.length - 1];
  const frases = ultimo
    .split(/\n|(?<=[.!?])\s+(?=[A-Z\u00C0-\u00DA0-9"'(*`])/)
    .map((f) => f.replace(/[*_`]/g, '').replace(/^\s*(?:[-•>]|\d+[.)])\s+/, '').trim())
    .filter((f) => f !== '');
  const ultimas = frases.slice(-2).reverse();
  return ultimas.find((f) => /\?["'”’)\]}»]*$/.test(f)) ?? '';
}

// Texto das tarefas em segundo plano.
export function texto_das_tarefas(tarefas) {
  const primeira = objeto(tarefas[0]);
  let texto = '';
  for (const k of ['description', 'summary', 'label', 'command', 'prompt', 'type']) {
    if (typeof primeira[k] === 'string' && primeira[k].trim() !== '') {
      texto = primeira[k];
      break;
    }
  }
  texto = encurtar(texto || 'tarefa em segundo plano', 80);
  return tarefas.length === 1 ? texto : `${tarefas.length} tarefas: ${texto}`;
}

const PASSO = /##[ \t]*Step[ \t]*[\d.]+[ \t]*:[ \t]*(.*)$/m;

function texto_da_resposta(r) {
  if (typeof r === 'string') return r;
  const itens = (lista) => lista.map((i) => como_texto(objeto(i).text)).join('\n');
  if (Array.isArray(r)) return itens(r);
  if (r !== null && typeof r === 'object' && Array.isArray(r.content)) return itens(r.content);
  return JSON.stringify(r) ?? '';
}

// Nome do passo de um workflow, pela resposta da ferramenta; '' quando não há.
export function passo_do_workflow(resposta) {
  const texto = texto_da_resposta(resposta);
  let valor;
  let json = true;
  try {
    valor = JSON.parse(texto);
  } catch {
    json = false;
  }
  if (!json) {
    const m = PASSO.exec(texto);
    return m ? m[1].trim() : '';
  }
  const o = objeto(valor);
  if (typeof o.instructions === 'string') {
    const m = PASSO.exec(o.instructions);
    if (m && m[1].trim()) return m[1].trim();
  }
  return texto_nao_vazio(o.node) ? o.node : '';
}

// ---- janela do cache de prompt ----

export function ler_cache(s) {
  if (s.tipo !== 'claude' || !s.transcript) return;
  s.cacheLidoEm = ambiente.agora();
  invocar('cache_da_sessao', { transcript: s.transcript }).then((r) => r, () => null).then((r) => {
    const desde = r ? ler_numero(r.desdeMs) : null;
    const ttl = r ? ler_numero(r.ttlS) : null;
    if (desde !== null && ttl !== null) s.cache = { expira: desde + ttl * 1000, ttlS: ttl };
    renderizar();
  });
}

// ---- ganchos ----

const ETIQUETAS_DO_SISTEMA = ['task-notification', 'agent-message', 'cross-session-message', 'teammate-message',
  'system-reminder', 'command-name', 'command-message', 'command-args', 'command-contents', 'local-command-stdout',
  'local-command-stderr', 'local-command-caveat', 'bash-input', 'bash-stdout', 'bash-stderr',
  'user-prompt-submit-hook', 'user-memory-input', 'ide_opened_file', 'ide_selection', 'ide_diagnostics'];
const ETIQUETA = new RegExp(`^<(?:${ETIQUETAS_DO_SISTEMA.join('|')})[ >/]`);

const RELER_DEPOIS = new Set(['UserPromptSubmit', 'PostToolUse', 'PostToolUseFailure', 'Stop', 'StopFailure',
  'PermissionRequest']);
const FERRAMENTAS_DE_ARQUIVO = new Set(['Read', 'Edit', 'MultiEdit', 'Write', 'NotebookEdit']);

function viva_e_listada(s) {
  return s.viva && tela.sessoes.includes(s);
}

// ---- ganchos fora de ordem ----
// O ponto local serve cada gancho numa linha: os de uma mesma chamada podem chegar em qualquer
// ordem, e cada ordem acaba no mesmo estado. Por sessão, na vez: os agentes e as chamadas Agent/Task
// ainda sem par, os fins de agentes que ainda não começaram, as falhas de chamadas que a página
// ainda não viu, se a vez do último pedido está aberta e a parada que chegou antes do pedido.
// Listas curtas (as mais velhas saem), limpas no fim da vez.
const MAX_PENDENTES = 16;
const ordens = new WeakMap();

function ordem(s) {
  let o = ordens.get(s);
  if (!o) ordens.set(s, (o = { agentes: [], chamadas: [], fins: new Map(), falhas: [], vezAberta: false, parada: null }));
  return o;
}

function guardar(lista, item) {
  lista.push(item);
  if (lista.length > MAX_PENDENTES) lista.shift();
}

function limpar_ordem_da_vez(s) {
  const o = ordem(s);
  o.agentes = [];
  o.chamadas = [];
  o.falhas = [];
  s.chamadasAgente = [];
}

// A parada que chega antes do pedido da vez dela vale por este tempo: o pedido que chega depois é
// o da vez que ela fechou.
export const PARADA_ANTES_DO_PEDIDO_MS = 5000;

function parar_agentes(s) {
  const agora = ambiente.agora();
  for (const a of s.agentes) {
    if (a.estado === 'rodando') {
      a.estado = 'parou';
      a.fim = agora;
    }
  }
}

// Passo das tarefas em segundo plano do Stop (e do StopFailure).
function tarefas_do_fim(s, h) {
  if (Array.isArray(h.background_tasks) && h.background_tasks.length === 0) parar_agentes(s);
  limpar_ordem_da_vez(s);
}

// O fim de uma vez (Stop ou StopFailure) fecha a vez do pedido; sem vez aberta, a parada chegou
// antes do pedido e fica lembrada para ele. A parada que segue a de um gancho Stop que mandou o
// claude continuar (stop_hook_active) não fecha vez nenhuma.
function fechar_vez(s, h) {
  if (h.stop_hook_active === true) return;
  const o = ordem(s);
  if (o.vezAberta) o.vezAberta = false;
  else o.parada = { em: ambiente.agora(), trabalhava: s.estado === 'trabalhando' };
}

export function aplicar_hook(s, h) {
  const evento = como_texto(h.hook_event_name);
  const agente = typeof h.agent_id === 'string' ? h.agent_id : '';

  if (texto_nao_vazio(h.session_id)) s.sessao = h.session_id;
  if (!agente && texto_nao_vazio(h.transcript_path)) definir_transcript(s, h.transcript_path);
  if (!agente && texto_nao_vazio(h.permission_mode) && !s.trocandoModo) mudar_modo(s, h.permission_mode);

  switch (evento) {
    case 'PreToolUse':
      pre_ferramenta(s, h, agente);
      break;
    case 'SubagentStart':
      inicio_de_agente(s, h);
      break;
    case 'SubagentStop':
      fim_de_agente(s, h, agente);
      break;
    case 'SessionStart':
      inicio_da_sessao(s, h);
      break;
    case 'UserPromptSubmit':
      pedido_do_usuario(s, h);
      break;
    case 'PostToolUseFailure':
      largar_decisoes(s, h);
      falha_de_chamada(s, h, agente);
      renderizar();
      break;
    case 'PostToolUse':
      pos_ferramenta(s, h, agente);
      break;
    case 'PermissionRequest':
      pedido_de_permissao(s, h, agente);
      break;
    case 'Notification':
      notificacao(s, h);
      break;
    case 'Stop':
      parada(s, h);
      break;
    case 'StopFailure':
      parada_com_falha(s, h);
      break;
    case 'SessionEnd':
      fim_da_sessao(s, h);
      break;
    default:
      renderizar();
  }
  if (RELER_DEPOIS.has(evento)) reler_se_mostrada(s);
}

function chamada_de_agente(h, agente) {
  if (h.tool_name !== 'Agent' && h.tool_name !== 'Task') return null;
  const e = objeto(h.tool_input);
  return {
    pai: agente,
    tipo: texto_nao_vazio(e.subagent_type) ? e.subagent_type : 'general-purpose',
    descricao: typeof e.description === 'string' ? e.description : '',
    segundoPlano: e.run_in_background === true,
    chamada: typeof h.tool_use_id === 'string' ? h.tool_use_id : '',
  };
}

// A mesma chamada: pelo tool_use_id quando as duas têm, senão pelo que a chamada pediu.
function mesma_chamada(a, b) {
  if (a.chamada && b.chamada) return a.chamada === b.chamada;
  return a.pai === b.pai && a.tipo === b.tipo && a.descricao === b.descricao && a.segundoPlano === b.segundoPlano;
}

// O agente {a, tipo: o agent_type do início} fica com o que a chamada pediu, e com o tipo dela
// quando o início não trouxe um; sem chamada, com nada.
function dar_chamada(s, x, c) {
  const { a } = x;
  a.tipo = x.tipo || c?.tipo || 'agente';
  a.descricao = c?.descricao ?? '';
  a.pai = c?.pai && c.pai !== a.id && s.agentes.some((y) => y.id === c.pai) ? c.pai : '';
  a.segundoPlano = c?.segundoPlano ?? false;
}

// Pares refeitos a cada chamada ou início, na ordem em que começaram e em que foram chamados: cada
// agente com a primeira chamada do tipo dele, e os que sobram com as que sobram, a mais antiga
// primeiro. O par do mesmo tipo não muda mais e sai das listas; os outros esperam o que vem.
function casar(s) {
  const o = ordem(s);
  const livres = o.chamadas.slice();
  const sobram = [];
  for (const x of o.agentes) {
    const i = livres.findIndex((c) => c.tipo === x.tipo);
    if (i >= 0) dar_chamada(s, x, livres.splice(i, 1)[0]);
    else sobram.push(x);
  }
  o.agentes = sobram;
  sobram.forEach((x, i) => dar_chamada(s, x, livres[i]));
  o.chamadas = o.chamadas.filter((c) => livres.includes(c));
  s.chamadasAgente = livres.slice(sobram.length);
}

function pre_ferramenta(s, h, agente) {
  const c = chamada_de_agente(h, agente);
  if (!c) return;
  const o = ordem(s);
  const falhou = o.falhas.findIndex((f) => mesma_chamada(f, c));
  if (falhou >= 0) {
    o.falhas.splice(falhou, 1);
    return;
  }
  guardar(o.chamadas, c);
  casar(s);
  renderizar();
}

// Uma chamada Agent/Task que falhou sem um agente que a tomasse: o agente dela não começa. Vista
// antes da chamada (com tool_use_id), a falha fica lembrada para a chamada que vem.
function falha_de_chamada(s, h, agente) {
  const c = chamada_de_agente(h, agente);
  if (!c) return;
  const o = ordem(s);
  const pendente = s.chamadasAgente.find((x) => mesma_chamada(x, c));
  if (pendente) {
    o.chamadas = o.chamadas.filter((x) => x !== pendente);
    casar(s);
  } else if (c.chamada) guardar(o.falhas, c);
}

function inicio_de_agente(s, h) {
  const id = h.agent_id;
  if (!texto_nao_vazio(id) || s.agentes.some((a) => a.id === id)) return;
  const o = ordem(s);
  const a = {
    id,
    tipo: '',
    descricao: '',
    pai: '',
    estado: 'rodando',
    inicio: ambiente.agora(),
    fim: 0,
    segundoPlano: false,
    ultimaFerramenta: '',
    resumo: '',
  };
  s.agentes.push(a);
  guardar(o.agentes, { a, tipo: texto_nao_vazio(h.agent_type) ? h.agent_type : '' });
  casar(s);
  // O fim que chegou antes do início.
  const fim = o.fins.get(id);
  if (fim) {
    o.fins.delete(id);
    Object.assign(a, fim, { inicio: Math.min(a.inicio, fim.fim) });
  }
  renderizar();
}

// O fim de um agente que a página ainda não viu começar: ele já nasce acabado. "parou" é final.
export function fim_antes_do_inicio(s, id, fim) {
  const { fins } = ordem(s);
  if (fins.get(id)?.estado === 'parou') return;
  fins.delete(id);
  fins.set(id, fim);
  if (fins.size > MAX_PENDENTES) fins.delete(fins.keys().next().value);
}

function fim_de_agente(s, h, agente) {
  const a = s.agentes.find((x) => x.id === agente);
  const fim = { estado: 'terminou', fim: ambiente.agora(), resumo: encurtar(como_texto(h.last_assistant_message), 140) };
  if (a && a.estado !== 'parou') Object.assign(a, fim);
  else if (!a && agente) fim_antes_do_inicio(s, agente, fim);
  renderizar();
  if (agente) largar_decisoes(s, h);
}

function inicio_da_sessao(s, h) {
  s.comecouEm = ambiente.agora();
  if (s.estado === 'abrindo'
    || (s.estado === 'esperando' && (s.motivo === 'confiar na pasta' || s.motivo === 'pergunta do claude'))) {
    mudar_estado(s, 'pronta');
  } else {
    renderizar();
  }
  if (s.envioPendente || s.anexosPendentes.length) {
    setTimeout(() => {
      if (viva_e_listada(s)) tentar_envio_pendente(s);
    }, ENVIO_DEPOIS_DO_INICIO_MS);
  }
  if (h.source === 'compact') reler_em_seguida(s);
}

function pedido_do_usuario(s, h) {
  if (!s.canal && s.decisoes.some((d) => !d.agente)) conferir_decisoes_no_terminal(s);
  s.capa = false;
  const prompt = como_texto(h.prompt);
  if (!ETIQUETA.test(prompt.replace(/^\s+/, ''))) {
    s.ultimoPedido = pedido_da_linha(prompt);
  }
  // A parada desta vez já chegou: a resposta e o estado que ela deixou ficam. A vez fica aberta
  // para a parada seguinte: se aquela não era desta vez (uma vez sem pedido), a desta fecha a vez
  // e não segura o pedido que vem depois.
  const o = ordem(s);
  const { parada } = o;
  o.parada = null;
  o.vezAberta = true;
  if (parada && ambiente.agora() - parada.em <= PARADA_ANTES_DO_PEDIDO_MS) {
    if (!parada.trabalhava) s.ultimaFerramenta = '';
    agendar_leitura_do_titulo(s, LER_TITULO_DEPOIS_DO_PEDIDO_MS);
    renderizar();
    return;
  }
  s.ultimaResposta = '';
  if (s.estado !== 'trabalhando') s.ultimaFerramenta = '';
  agendar_leitura_do_titulo(s, LER_TITULO_DEPOIS_DO_PEDIDO_MS);
  if (s.decisoes.length) renderizar();
  else mudar_estado(s, 'trabalhando');
}

function pos_ferramenta(s, h, agente) {
  const largadas = largar_decisoes(s, h);
  const nome = como_texto(h.tool_name);
  const rotulo = rotulo_da_ferramenta(nome, h.tool_input);
  s.ultimaFerramenta = rotulo;
  if (agente) {
    const a = s.agentes.find((x) => x.id === agente);
    if (a) a.ultimaFerramenta = rotulo;
  }
  if (nome === 'mcp__teciro__workflow_next') {
    const passo = passo_do_workflow(h.tool_response);
    if (passo) s.passo = passo;
  }
  const publicou = nome.endsWith('__artifact_publish');
  if (publicou) artefato_publicado(s, h);
  if (publicou || nome.endsWith('__artifact_read')) reler_lista_de_artefatos(s, publicou);
  if (FERRAMENTAS_DE_ARQUIVO.has(nome)) {
    reler_lista_de_artefatos(s);
    if (nome !== 'Read') {
      const e = objeto(h.tool_input);
      const caminho = texto_nao_vazio(e.file_path) ? e.file_path : (texto_nao_vazio(e.notebook_path) ? e.notebook_path : '');
      if (caminho) reler_arquivo_se_mostrado(s, caminho, `${nome} do claude`);
    }
  }
  const deSubagenteSemDecisao = agente !== '' && largadas === 0;
  if (s.estado !== 'trabalhando' && s.decisoes.length === 0 && !s.dialogo && !deSubagenteSemDecisao
    && (!s.canal || s.canal.ocupado)) {
    mudar_estado(s, 'trabalhando');
  } else {
    renderizar();
  }
}

function pedido_de_permissao(s, h, agente) {
  if (typeof h.uvo_pedido === 'number' && Number.isFinite(h.uvo_pedido)) {
    adicionar_decisao(s, {
      pedido: h.uvo_pedido,
      agente,
      ferramenta: como_texto(h.tool_name),
      entrada: objeto(h.tool_input),
      sugestoes: Array.isArray(h.permission_suggestions) ? h.permission_suggestions : [],
      chegou: ambiente.agora(),
      chamada: typeof h.tool_use_id === 'string' ? h.tool_use_id : '',
      // O ponto local encurtou o corpo (uvo_cortado): a entrada vista aqui não é a inteira.
      ...(h.uvo_cortado === true ? { cortada: true } : {}),
    });
  } else {
    // Sem número não há o que responder: só a espera.
    mudar_estado(s, 'esperando', motivo_da_ferramenta(h.tool_name, h.tool_input));
  }
  ler_cache(s);
}

function notificacao(s, h) {
  if (h.notification_type === 'permission_prompt') {
    mudar_estado(s, 'esperando', encurtar(como_texto(h.message), 140) || 'permissão');
  } else if (h.notification_type === 'elicitation_dialog') {
    mudar_estado(s, 'esperando', 'pergunta');
  } else {
    renderizar();
  }
  ler_cache(s);
}

function parada(s, h) {
  fechar_vez(s, h);
  largar_decisoes(s, h);
  const ultima = como_texto(h.last_assistant_message);
  // O resumo é uma linha de texto: as marcas do Markdown da resposta não aparecem nele.
  s.ultimaResposta = encurtar(sem_markdown(ultima), 140);
  vez_acabou(s);
  agendar_leitura_do_titulo(s, 0);
  tarefas_do_fim(s, h);
  if (s.tituloPedido) {
    setTimeout(() => {
      if (viva_e_listada(s) && s.tituloPedido) mandar_titulo(s);
    }, MANDAR_TITULO_DEPOIS_DO_STOP_MS);
  }
  reler_lista_de_artefatos(s);

  const pergunta = pergunta_final(ultima);
  if (s.decisoes.length) {
    const d = s.decisoes[0];
    mudar_estado(s, 'esperando', motivo_da_ferramenta(d.ferramenta, d.entrada));
  } else if (pergunta) {
    mudar_estado(s, 'esperando', encurtar(pergunta, 120));
  } else if (Array.isArray(h.background_tasks) && h.background_tasks.length) {
    mudar_estado(s, 'aguardando', texto_das_tarefas(h.background_tasks));
  } else {
    mudar_estado(s, 'terminou');
  }
  ler_cache(s);
}

// Causa de um StopFailure: `error`, senão `reason`, senão `stop_reason`, como texto.
export function causa_da_falha(h) {
  for (const k of ['error', 'reason', 'stop_reason']) {
    const v = h[k];
    if (v === undefined || v === null || v === '') continue;
    return typeof v === 'string' ? v : JSON.stringify(v);
  }
  return '';
}

export function motivo_da_falha(causa) {
  if (/rate.?limit/i.test(causa)) return 'limite da conta';
  if (/auth/i.test(causa)) return 'a conta precisa de login';
  return encurtar(causa, 60) || 'falhou';
}

function parada_com_falha(s, h) {
  fechar_vez(s, h);
  largar_decisoes(s);
  const motivo = motivo_da_falha(causa_da_falha(h));
  tarefas_do_fim(s, h);
  mudar_estado(s, 'erro', motivo);
  ler_cache(s);
  if (motivo === 'limite da conta') oferecer_no_limite(s.conta);
}

function fim_da_sessao(s, h) {
  largar_decisoes(s);
  parar_agentes(s);
  ordens.delete(s);
  s.chamadasAgente = [];
  if (h.reason === 'clear' || h.reason === 'resume') renderizar();
  else mudar_estado(s, 'encerrada');
}

// ---- linhas de status ----

export function aplicar_status(s, t) {
  const agora = ambiente.agora();
  if (texto_nao_vazio(t.session_id)) s.sessao = t.session_id;
  if (texto_nao_vazio(t.transcript_path)) definir_transcript(s, t.transcript_path);

  if (agora - titulo_lido_em(s) > TITULO_VELHO_MS) agendar_leitura_do_titulo(s, 0);

  if (t.remote !== null && typeof t.remote === 'object' && !Array.isArray(t.remote)) {
    s.remotoNaStatus = true;
    marcar_remoto(s, true, 'statusLine');
  } else if (s.remotoNaStatus) {
    s.remotoNaStatus = false;
    marcar_remoto(s, false, 'statusLine');
  }

  if (agora - s.cacheLidoEm > CACHE_VELHO_MS) ler_cache(s);

  const modelo = objeto(t.model).display_name;
  if (modelo !== undefined && modelo !== null) s.modelo = String(modelo);

  const nivel = objeto(t.effort).level;
  s.effort = typeof nivel === 'string' ? nivel : '';

  const custo = objeto(t.cost).total_cost_usd;
  if (typeof custo === 'number' && Number.isFinite(custo)) s.custo = custo;

  if (t.context_window !== null && typeof t.context_window === 'object') {
    const c = t.context_window;
    let parte = ler_numero(c.used_percentage);
    const tamanho = ler_numero(c.context_window_size);
    if (parte === null && c.current_usage !== null && typeof c.current_usage === 'object' && tamanho) {
      const u = c.current_usage;
      const n = (k) => ler_numero(u[k]) ?? 0;
      parte = (100 * (n('input_tokens') + n('cache_creation_input_tokens') + n('cache_read_input_tokens'))) / tamanho;
    }
    if (parte !== null) s.contextoPct = parte;
    const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
    const entrada = num(c.total_input_tokens);
    const saida = num(c.total_output_tokens);
    if (entrada !== null || saida !== null) s.tokens = (entrada ?? 0) + (saida ?? 0);
  }

  const limites = t.rate_limits ?? t.rateLimits;
  if (limites !== null && typeof limites === 'object' && !Array.isArray(limites)) {
    const uso = uso_da_conta(s.conta);
    const cinco = janela_de_uso(limites.five_hour ?? limites.fiveHour);
    const sete = janela_de_uso(limites.seven_day ?? limites.sevenDay);
    if (cinco) uso.cincoH = cinco;
    if (sete) uso.seteD = sete;
    uso.lidoEm = agora;
    delete uso.semLeitura;
  }
  renderizar();
}
