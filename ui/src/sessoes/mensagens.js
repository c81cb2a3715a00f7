// As mensagens que o claude escreve no stream-json, cada uma pelo seu `type`: começo e fim das
// vezes, texto ao vivo da resposta, pedidos de permissão, custo, uso da conta e subagentes.
import { encurtar } from '../nucleo/ajudas.js';
import { pedido_de_controle, responder_controle } from './canal.js';
import { adicionar_decisao, responder_decisao } from './decisoes.js';
import { mandar_linha } from './escrita.js';
import { ambiente, tela } from '../nucleo/estado.js';
import { fim_antes_do_inicio, janela_de_uso, ler_cache, ler_data, ler_numero, uso_da_conta } from './ganchos.js';
import { registrar, texto_do_erro } from '../nucleo/registro.js';
import { renderizar } from '../nucleo/render.js';
import { esta_ocupada, mudar_estado, tem_pergunta_aberta } from './sessoes.js';
import { nome_do_modelo } from '../nucleo/tabelas.js';
import { objeto, como_texto, texto_nao_vazio } from '../nucleo/valores.js';
import { mudar_modo } from './seletores.js';
import { marcar_remoto } from './remoto.js';
import { agendar_leitura_do_titulo, titulo_lido_em } from './titulo.js';
import { pedir } from '../nucleo/sinais.js';

const { reler_em_seguida, reler_se_mostrada } = pedir;

export const RITMO_AO_VIVO_MS = 120;
export const RELER_DEPOIS_MS = 250;
export const INTERVALO_DO_USO_MS = 60000;
export const PRAZO_DO_USO_MS = 20000;
export const TITULO_VELHO_MS = 30000;
// Espera antes de dar a vez por terminada sem o Stop.
export const ESPERA_INTERROMPIDA_MS = 150;
export const ESPERA_FALHOU_MS = 400;
export const ESPERA_NORMAL_MS = 1000;

const SISTEMA_SEM_EFEITO = new Set(['hook_started', 'hook_progress', 'hook_response', 'thinking_tokens',
  'background_tasks_changed', 'task_started', 'task_progress', 'task_updated']);
const PARA_TRABALHANDO = new Set(['pronta', 'terminou', 'aguardando', 'erro', 'esperando']);
const REMOTO_CAIU = /disconnect|fail|error|closed|off/i;

// Do agente principal: sem `parent_tool_use_id`, ou com ele vazio.
function do_principal(m) {
  const p = m.parent_tool_use_id;
  return p === undefined || p === null || p === '';
}

export function viva_e_listada(s) {
  return s.viva && tela.sessoes.includes(s);
}

export function despachar(s, canal, valor) {
  const m = objeto(valor);
  const tipo = como_texto(m.type);
  switch (tipo) {
    case 'control_response':
      responder_controle(canal, m);
      return;
    case 'control_request':
      pedido_do_claude(s, canal, m);
      return;
    case 'control_cancel_request':
      cancelamento(s, m);
      return;
    case 'system':
      sistema(s, canal, m);
      return;
    case 'stream_event':
      if (do_principal(m)) texto_ao_vivo(s, canal, objeto(m.event));
      return;
    case 'assistant':
      assistente(s, canal, m);
      return;
    case 'user':
      agendar_releitura(s);
      return;
    case 'result':
      resultado(s, canal, m);
      return;
    case 'rate_limit_event':
      evento_de_limite(s, objeto(m.rate_limit_info));
      return;
    case 'command_lifecycle':
      return;
    default:
      nao_tratado(s, canal, tipo);
  }
}

function nao_tratado(s, canal, tipo) {
  if (canal.tiposVistos.has(tipo)) return;
  canal.tiposVistos.add(tipo);
  registrar(`aba ${s.id}: mensagem do claude que o UVO não trata: ${tipo}`);
}

// ---- pedidos do claude ----

function pedido_do_claude(s, canal, m) {
  const id = como_texto(m.request_id);
  const pedido = objeto(m.request);
  const subtipo = como_texto(pedido.subtype);
  if (subtipo === 'can_use_tool') {
    adicionar_decisao(s, {
      pedido: id,
      agente: typeof pedido.agent_id === 'string' ? pedido.agent_id : '',
      ferramenta: como_texto(pedido.tool_name),
      entrada: objeto(pedido.input),
      sugestoes: Array.isArray(pedido.permission_suggestions) ? pedido.permission_suggestions : [],
      chegou: ambiente.agora(),
      chamada: typeof pedido.tool_use_id === 'string' ? pedido.tool_use_id : '',
    });
    ler_cache(s);
    reler_se_mostrada(s);
    return;
  }
  registrar(`aba ${s.id}: pedido do claude que o UVO não trata: ${subtipo}`);
  mandar_linha(s, {
    type: 'control_response',
    response: { subtype: 'error', request_id: id, error: `o UVO não trata o pedido ${subtipo}` },
  });
}

function cancelamento(s, m) {
  const id = como_texto(m.request_id);
  const d = s.decisoes.find((x) => typeof x.pedido === 'string' && x.pedido === id);
  if (!d) return;
  registrar(`aba ${s.id}: o claude retirou o pedido ${d.ferramenta}`);
  responder_decisao(s, d, null);
  if (s.decisoes.length === 0 && s.estado === 'esperando') {
    mudar_estado(s, esta_ocupada(s) ? 'trabalhando' : 'pronta');
  } else {
    renderizar();
  }
}

// ---- mensagens de sistema ----

// Regra do trabalho: sem pergunta aberta, uma sessão parada volta a trabalhar.
function regra_do_trabalho(s) {
  if (!tem_pergunta_aberta(s) && PARA_TRABALHANDO.has(s.estado)) mudar_estado(s, 'trabalhando');
}

function fim_da_compactacao(s, canal) {
  canal.compactando = '';
  s.ultimaFerramenta = '';
}

function sistema(s, canal, m) {
  const subtipo = como_texto(m.subtype);
  switch (subtipo) {
    case 'init':
      if (texto_nao_vazio(m.session_id)) s.sessao = m.session_id;
      if (texto_nao_vazio(m.model)) {
        canal.modeloId = m.model;
        s.modelo = nome_do_modelo(m.model, canal.modelos);
      }
      if (texto_nao_vazio(m.permissionMode) && !s.trocandoModo) mudar_modo(s, m.permissionMode);
      renderizar();
      return;
    case 'status':
      status_do_sistema(s, canal, m);
      return;
    case 'session_title_changed': {
      const titulo = como_texto(m.title).replace(/\s+/g, ' ').trim();
      if (!titulo) return;
      // Um título pedido só sai de pedido quando o transcript o mostra (titulo.js): o anúncio de uma
      // bifurcação vem antes de o transcript dela existir.
      if (s.tituloPedido) return;
      s.titulo = titulo;
      renderizar();
      return;
    }
    case 'bridge_state': {
      const estado = como_texto(m.state);
      if (estado === 'connected') marcar_remoto(s, true, 'fluxo');
      else if (REMOTO_CAIU.test(estado)) marcar_remoto(s, false, `fluxo: ${estado}`);
      return;
    }
    case 'compact_boundary':
      reler_em_seguida(s);
      return;
    case 'task_notification': {
      const id = como_texto(m.task_id);
      const a = s.agentes.find((x) => x.id === id);
      if (a && a.estado === 'rodando' && m.status !== 'completed') {
        a.estado = 'parou';
        a.fim = ambiente.agora();
        renderizar();
      } else if (!a && id && m.status !== 'completed') {
        // O início do agente (um gancho) ainda não chegou.
        fim_antes_do_inicio(s, id, { estado: 'parou', fim: ambiente.agora(), resumo: '' });
      }
      return;
    }
    default:
      if (SISTEMA_SEM_EFEITO.has(subtipo)) return;
      nao_tratado(s, canal, `system/${subtipo}`);
  }
}

function status_do_sistema(s, canal, m) {
  const status = m.status;
  if (status === 'requesting') {
    canal.ocupado = true;
    canal.pediu = true;
    if (canal.compactando) fim_da_compactacao(s, canal);
    regra_do_trabalho(s);
  } else if (status === 'compacting') {
    if (!canal.compactando) {
      canal.compactando = canal.ocupado ? 'na vez' : 'parada';
      s.ultimaFerramenta = 'compactando a conversa';
      regra_do_trabalho(s);
      renderizar();
    }
  } else if (canal.compactando) {
    const parada = canal.compactando === 'parada';
    fim_da_compactacao(s, canal);
    if (parada && !canal.ocupado && s.estado === 'trabalhando') mudar_estado(s, 'terminou');
    else renderizar();
  }
  if (texto_nao_vazio(m.permissionMode) && !s.trocandoModo) {
    mudar_modo(s, m.permissionMode);
    renderizar();
  }
}

// ---- texto ao vivo ----

let relogioAoVivo = null;
let desenhosAoVivo = 0;

// Quantas vezes o texto ao vivo foi desenhado (diagnóstico e testes).
export function desenhos_ao_vivo() {
  return desenhosAoVivo;
}

// O texto ao vivo mudou: a vista da conversa o redesenha, se a sessão é a mostrada.
function desenhar_ao_vivo(s) {
  if (!s || tela.conversaMostrada !== s) return;
  desenhosAoVivo++;
  pedir.desenhar_ao_vivo(s);
}

export function limpar_ao_vivo(s) {
  if (!s.canal || !s.canal.aoVivo) return;
  s.canal.aoVivo = '';
  desenhar_ao_vivo(s);
}

function texto_ao_vivo(s, canal, evento) {
  if (evento.type === 'message_start') {
    canal.aoVivoPronto = false;
    limpar_ao_vivo(s);
    return;
  }
  if (evento.type !== 'content_block_delta') return;
  const delta = objeto(evento.delta);
  if (delta.type !== 'text_delta' || typeof delta.text !== 'string') return;
  canal.aoVivo += delta.text;
  if (tela.conversaMostrada === s && !relogioAoVivo) {
    relogioAoVivo = setTimeout(() => {
      relogioAoVivo = null;
      desenhar_ao_vivo(tela.conversaMostrada);
    }, RITMO_AO_VIVO_MS);
  }
}

// ---- conversa ----

const releituras = new Map(); // sessão → relógio da releitura pendente

function agendar_releitura(s) {
  if (tela.conversaMostrada !== s || releituras.has(s)) return;
  releituras.set(s, setTimeout(() => {
    releituras.delete(s);
    reler_se_mostrada(s);
  }, RELER_DEPOIS_MS));
}

function assistente(s, canal, m) {
  if (do_principal(m)) {
    const msg = objeto(m.message);
    if (msg.model !== '<synthetic>') {
      if (s.relendo) {
        s.relendo = '';
        renderizar();
      }
      if (msg.usage !== undefined && msg.usage !== null) canal.usoDaResposta = msg.usage;
    }
    if (Array.isArray(msg.content) && msg.content.some((b) => b && b.type === 'text')) canal.aoVivoPronto = true;
  }
  agendar_releitura(s);
}

// ---- fim da vez ----

function decisao_do_principal(s) {
  return s.decisoes.some((d) => !d.agente);
}

function resultado(s, canal, m) {
  const real = canal.pediu || m.num_turns !== 0 || m.terminal_reason !== undefined;
  canal.pediu = false;
  if (real) {
    canal.ocupado = false;
    const subtipo = como_texto(m.subtype);
    const falhou = subtipo !== 'success';
    const motivoFinal = m.terminal_reason;
    const interrompendo = canal.interrompendo || (typeof motivoFinal === 'string' && motivoFinal.startsWith('aborted'));
    const espera = interrompendo ? ESPERA_INTERROMPIDA_MS : falhou ? ESPERA_FALHOU_MS : ESPERA_NORMAL_MS;
    setTimeout(() => conferir_fim_da_vez(s, canal, m, subtipo, falhou, interrompendo), espera);
    s.relendo = '';
  }

  const custo = ler_numero(m.total_cost_usd);
  if (custo !== null) s.custo = custo;

  const uso = objeto(m.modelUsage);
  const chaves = Object.keys(uso);
  if (chaves.length) {
    const entrada = objeto(uso[canal.modeloId] ?? uso[chaves[0]]);
    const janela = Number(entrada.contextWindow);
    if (Number.isFinite(janela) && janela !== 0) canal.janela = janela;
    let soma = 0;
    for (const k of chaves) {
      const e = objeto(uso[k]);
      for (const campo of ['inputTokens', 'cacheReadInputTokens', 'cacheCreationInputTokens', 'outputTokens']) {
        const v = Number(e[campo]);
        if (Number.isFinite(v)) soma += v;
      }
    }
    s.tokens = soma;
  }

  if (canal.usoDaResposta && canal.janela) {
    const u = objeto(canal.usoDaResposta);
    const n = (k) => (Number.isFinite(Number(u[k])) ? Number(u[k]) : 0);
    s.contextoPct = (100 * (n('input_tokens') + n('cache_creation_input_tokens') + n('cache_read_input_tokens')))
      / canal.janela;
  }

  limpar_ao_vivo(s);

  if (ambiente.agora() - titulo_lido_em(s) > TITULO_VELHO_MS) agendar_leitura_do_titulo(s, 0);
  ler_cache(s);
  ler_uso_da_conta(s);
  reler_se_mostrada(s);
  renderizar();
}

function conferir_fim_da_vez(s, canal, m, subtipo, falhou, interrompendo) {
  let desenhar = false;
  if (interrompendo && canal.interrompendo) {
    canal.interrompendo = false;
    desenhar = true;
  }
  const semDecisoes = s.decisoes.length === 0;
  const parado = !viva_e_listada(s) || canal.ocupado || !!canal.compactando || decisao_do_principal(s)
    || !!s.dialogo || !!s.perguntaConfianca
    || !(s.estado === 'trabalhando' || (falhou && s.estado === 'esperando' && semDecisoes));
  if (parado) {
    if (desenhar) renderizar();
    return;
  }
  let linha = `aba ${s.id}: a vez terminou sem o Stop (${subtipo}`;
  if (m.terminal_reason !== undefined && m.terminal_reason !== null) linha += `, ${como_texto(m.terminal_reason)}`;
  registrar(linha + ')');
  if (falhou) mudar_estado(s, 'pronta');
  else if (m.is_error === true) mudar_estado(s, 'erro', encurtar(como_texto(m.result), 60) || 'falhou');
  else mudar_estado(s, 'terminou');
}

// ---- uso da conta ----

function evento_de_limite(s, info) {
  const janelas = objeto(info.unifiedWindows);
  const ler = (o) => {
    const j = objeto(o);
    if (typeof j.utilization !== 'number' || !Number.isFinite(j.utilization)) return null;
    return { pct: j.utilization * 100, renova: ler_data(j.resetsAt) };
  };
  const cinco = ler(janelas.five_hour);
  const sete = ler(janelas.seven_day);
  if (!cinco && !sete) return;
  const uso = uso_da_conta(s.conta);
  if (cinco) uso.cincoH = cinco;
  if (sete) uso.seteD = sete;
  uso.lidoEm = ambiente.agora();
  delete uso.semLeitura;
  renderizar();
}

const usoPedidoEm = new Map(); // conta → quando o último get_usage saiu (de qualquer sessão)

export function esquecer_pedidos_de_uso() {
  usoPedidoEm.clear();
}

export function ler_uso_da_conta(s) {
  if (!s.canal || !s.canal.pronto) return;
  const agora = ambiente.agora();
  const antes = usoPedidoEm.get(s.conta);
  if (antes !== undefined && agora - antes < INTERVALO_DO_USO_MS) return;
  usoPedidoEm.set(s.conta, agora);
  pedido_de_controle(s, { subtype: 'get_usage', skip_behaviors: true }, PRAZO_DO_USO_MS).then((r) => {
    if (r.rate_limits === undefined || r.rate_limits === null || r.rate_limits_available === false) return;
    const limites = objeto(r.rate_limits);
    const uso = uso_da_conta(s.conta);
    uso.cincoH = janela_de_uso(limites.five_hour);
    uso.seteD = janela_de_uso(limites.seven_day);
    uso.lidoEm = ambiente.agora();
    delete uso.semLeitura;
    renderizar();
  }, (e) => {
    registrar(`aba ${s.id}: uso da conta não lido pela sessão: ${texto_do_erro(e)}`);
  });
}
