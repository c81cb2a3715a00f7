// O título de uma sessão do claude (lido do transcript, anunciado pelo stream ou dado pela pessoa)
// e a fila de pedidos que o claude guarda enquanto trabalha.
import { encurtar, sem_colado } from '../nucleo/ajudas.js';
import { sem_cabecalho_da_rotina } from './agenda/textos.js';
import { pedido_de_controle } from './canal.js';
import { objeto } from '../nucleo/valores.js';
import { ambiente, tela } from '../nucleo/estado.js';
import { invocar } from '../nucleo/nativo.js';
import { registrar, registrar_erro, texto_do_erro } from '../nucleo/registro.js';
import { renderizar } from '../nucleo/render.js';
import { pedir } from '../nucleo/sinais.js';
import { nome_visivel } from './sessoes.js';
import { digitar_comando } from './seletores.js';
import { aviso_do_rascunho, livre_para_digitar, ocupada, rascunho_no_prompt } from './tela_do_claude.js';

const { avisar_na_barra, reler_se_mostrada } = pedir;

export const MAX_TITULO = 100;
export const RELER_DEPOIS_DO_FLUXO_MS = 800;
export const RELER_DEPOIS_DO_TERMINAL_MS = 1500;
export const TENTAR_DE_NOVO_MS = 3000;
export const PAUSA_DO_RENAME_MS = 400;
export const PERIODO_DA_FILA_MS = 2000;

// sessão → { relogio, lidoEm, depoisDaVez }; `depoisDaVez`: uma vez desta sessão já acabou (Stop).
const leituras = new WeakMap();

// sessão → o título pedido cujo /rename esperou por um texto no prompt do claude (avisado uma vez).
const avisados = new WeakMap();

function leitura(s) {
  let l = leituras.get(s);
  if (!l) leituras.set(s, (l = { relogio: null, lidoEm: 0, depoisDaVez: false }));
  return l;
}

// Uma vez da sessão acabou: daqui em diante o transcript tem a conversa que ela carrega.
export function vez_acabou(s) {
  leitura(s).depoisDaVez = true;
}

export function uma_linha(texto) {
  return String(texto ?? '').replace(/\s+/g, ' ').trim();
}

export function titulo_lido_em(s) {
  return leitura(s).lidoEm;
}

export async function ler_titulo(s) {
  const l = leitura(s);
  const caminho = s.transcript;
  l.lidoEm = ambiente.agora();
  let r;
  try {
    r = await invocar('titulo_da_conversa', { transcript: caminho });
  } catch {
    r = null;
  }
  if (s.transcript !== caminho) return;
  const titulo = uma_linha(typeof r === 'string' ? r : '');
  if (s.tituloPedido) {
    // Só o transcript confirma o título pedido, e só depois da primeira vez: antes dela o de uma
    // bifurcação ainda não tem a conversa copiada (que traz o título da de origem por cima).
    if (titulo !== s.tituloPedido || !l.depoisDaVez) return;
    s.tituloPedido = '';
  }
  if (titulo !== s.titulo) {
    s.titulo = titulo;
    renderizar();
  }
}

// Transcript novo: sem título até o novo transcript dizer o seu; o título e a conversa são relidos.
// Um título pedido que o claude ainda não gravou (o de uma bifurcação, um renomear) continua pedido
// e à mostra: ele vai de novo ao claude depois da próxima vez. A sessão retomada sem pedido ainda
// mostra o último da conversa que carrega.
export function definir_transcript(s, caminho) {
  const novo = String(caminho ?? '');
  if (novo === s.transcript) return;
  const primeiro = !s.transcript;
  if (!primeiro) s.titulo = s.tituloPedido;
  s.transcript = novo;
  agendar_leitura_do_titulo(s, 0);
  reler_se_mostrada(s);
  if (primeiro && !s.capa) ler_ultimo_pedido(s, novo).catch(registrar_erro);
}

export const JANELA_DO_ULTIMO_PEDIDO = 262144;
export const MAX_LEITURAS_DO_PEDIDO = 64;

// O pedido como a linha da sessão o mostra (o hook UserPromptSubmit faz o mesmo com o dele).
export function pedido_da_linha(texto) {
  return encurtar(sem_colado(sem_cabecalho_da_rotina(String(texto ?? ''))), 140);
}

// O último pedido da conversa que a sessão carrega, para a linha dela não dizer "sem pedido ainda":
// o fim do transcript (uma retomada), ou, com `antesDe`, a conversa de origem até antes do pedido de
// onde ela saiu (uma bifurcação). Um pedido feito enquanto isso vale mais.
export async function ler_ultimo_pedido(s, transcript, antesDe = null) {
  if (s.tipo !== 'claude' || !transcript || s.ultimoPedido) return;
  let ultimo = '';
  const olhar = (r) => {
    for (const bruto of Array.isArray(r?.itens) ? r.itens : []) {
      const item = objeto(bruto);
      if (item.tipo !== 'pedido') continue;
      if (antesDe && item.uuid === antesDe) return true;
      if (typeof item.texto === 'string' && item.texto.trim()) ultimo = item.texto;
    }
    return false;
  };
  try {
    if (!antesDe) {
      olhar(objeto(await invocar('ler_conversa', { transcript, desde: null, janela: JANELA_DO_ULTIMO_PEDIDO })));
    } else {
      let desde = 0;
      for (let i = 0; i < MAX_LEITURAS_DO_PEDIDO; i++) {
        const r = objeto(await invocar('ler_conversa', { transcript, desde }));
        if (olhar(r)) break;
        const fim = Number.isSafeInteger(r.fim) ? r.fim : null;
        if (r.mais !== true || fim === null || fim <= desde) break;
        desde = fim;
      }
    }
  } catch {
    return; // sem a conversa, a linha fica como estava
  }
  if (!ultimo || s.ultimoPedido) return;
  s.ultimoPedido = pedido_da_linha(ultimo);
  renderizar();
}

export function agendar_leitura_do_titulo(s, atrasoMs = 0) {
  if (s.tipo !== 'claude' || !s.transcript) return;
  const l = leitura(s);
  if (l.relogio) clearTimeout(l.relogio);
  l.relogio = setTimeout(() => {
    l.relogio = null;
    ler_titulo(s).catch(registrar_erro);
  }, atrasoMs);
}

function viva_e_listada(s) {
  return s.viva && tela.sessoes.includes(s);
}

export async function mandar_titulo(s) {
  const t = s.tituloPedido;
  if (s.canal) {
    if (!t || !viva_e_listada(s) || !s.canal.pronto) return;
    try {
      await pedido_de_controle(s, { subtype: 'rename_session', title: t, source: 'host' });
      registrar(`aba ${s.id}: renomeada`);
    } catch (e) {
      registrar(`aba ${s.id}: renomear: ${texto_do_erro(e)}`);
    }
    agendar_leitura_do_titulo(s, RELER_DEPOIS_DO_FLUXO_MS);
    return;
  }
  if (!t || !viva_e_listada(s) || s.estado === 'trabalhando' || s.estado === 'abrindo' || tela.renomeando.has(s)) return;
  if (tela.enviando.has(s) || s.envioPendente || !livre_para_digitar(s)) {
    if (!s.envioPendente && !ocupada(s) && rascunho_no_prompt(s)) avisar_do_rascunho(s, t);
    setTimeout(() => mandar_titulo(s).catch(registrar_erro), TENTAR_DE_NOVO_MS);
    return;
  }
  tela.renomeando.add(s);
  let digitado;
  try {
    digitado = await digitar_comando(s, `/rename ${t}`, PAUSA_DO_RENAME_MS);
  } finally {
    tela.renomeando.delete(s);
  }
  if (!digitado) {
    avisar_do_rascunho(s, t);
    setTimeout(() => mandar_titulo(s).catch(registrar_erro), TENTAR_DE_NOVO_MS);
    return;
  }
  registrar(`aba ${s.id}: /rename digitado`);
  agendar_leitura_do_titulo(s, RELER_DEPOIS_DO_TERMINAL_MS);
}

// O /rename espera o prompt vazio e vai sozinho depois: a pessoa é avisada uma vez por título.
function avisar_do_rascunho(s, t) {
  if (avisados.get(s) === t || !s.viva) return;
  avisados.set(s, t);
  avisar_na_barra(s, `${aviso_do_rascunho(s, '/rename')} O nome novo vai para o claude quando o prompt dele estiver vazio.`);
}

export function pedir_titulo(s, texto) {
  const t = Array.from(uma_linha(texto)).slice(0, MAX_TITULO).join('');
  if (!t || t === nome_visivel(s) || s.tipo !== 'claude' || !s.viva) return;
  s.tituloPedido = t;
  s.titulo = t;
  renderizar();
  mandar_titulo(s).catch(registrar_erro);
}

// ---- fila de pedidos ----

function pedido_na_fila(p) {
  return {
    texto: typeof p?.texto === 'string' ? p.texto : '',
    imagens: Number.isInteger(p?.imagens) ? p.imagens : 0,
    hora: p?.hora ?? null,
  };
}

// As entradas sem texto nem imagem são mensagens mandadas por aqui: casam, em ordem, com as últimas.
export function casar_com_enviadas(lista, enviadas) {
  const vazias = lista.filter((p) => !p.texto && !p.imagens).length;
  if (!vazias) return lista;
  const ultimas = enviadas.slice(-vazias);
  let pular = vazias - ultimas.length;
  let j = 0;
  const r = [];
  for (const p of lista) {
    if (p.texto || p.imagens) {
      r.push(p);
      continue;
    }
    if (pular > 0) {
      pular -= 1;
      continue;
    }
    const m = ultimas[j++];
    r.push({ ...p, texto: m.texto, imagens: m.imagens });
  }
  return r;
}

export async function ler_fila(s) {
  let lista = [];
  if (s.tipo === 'claude' && s.viva && s.transcript && ['trabalhando', 'aguardando', 'esperando'].includes(s.estado)) {
    try {
      const r = await invocar('fila_da_conversa', { transcript: s.transcript });
      lista = Array.isArray(r) ? r.map(pedido_na_fila) : [];
    } catch {
      lista = [];
    }
    if (s.canal) lista = casar_com_enviadas(lista, s.canal.enviadas ?? []);
  }
  if (JSON.stringify(lista) !== JSON.stringify(s.naFila)) {
    s.naFila = lista;
    renderizar();
  }
}

export function ler_todas_as_filas() {
  for (const s of tela.sessoes) ler_fila(s).catch(registrar_erro);
}
