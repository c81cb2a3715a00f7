// O título de uma sessão do claude (lido do transcript, anunciado pelo stream ou dado pela pessoa)
// e a fila de pedidos que o claude guarda enquanto trabalha.
import { pedido_de_controle } from './canal.js';
import { ambiente, tela } from '../nucleo/estado.js';
import { invocar } from '../nucleo/nativo.js';
import { registrar, registrar_erro, texto_do_erro } from '../nucleo/registro.js';
import { renderizar } from '../nucleo/render.js';
import { pedir } from '../nucleo/sinais.js';
import { nome_visivel } from './sessoes.js';
import { digitar_comando } from './seletores.js';
import { livre_para_digitar } from './tela_do_claude.js';

const { reler_se_mostrada } = pedir;

export const MAX_TITULO = 100;
export const RELER_DEPOIS_DO_FLUXO_MS = 800;
export const RELER_DEPOIS_DO_TERMINAL_MS = 1500;
export const TENTAR_DE_NOVO_MS = 3000;
export const PAUSA_DO_RENAME_MS = 400;
export const PERIODO_DA_FILA_MS = 2000;

const leituras = new WeakMap(); // sessão → { relogio, lidoEm }

function leitura(s) {
  let l = leituras.get(s);
  if (!l) leituras.set(s, (l = { relogio: null, lidoEm: 0 }));
  return l;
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
    if (titulo !== s.tituloPedido) return;
    s.tituloPedido = '';
  }
  if (titulo !== s.titulo) {
    s.titulo = titulo;
    renderizar();
  }
}

// Transcript novo: sem título até o novo transcript dizer o seu; o título e a conversa são relidos.
export function definir_transcript(s, caminho) {
  const novo = String(caminho ?? '');
  if (novo === s.transcript) return;
  if (s.transcript) {
    s.titulo = '';
    s.tituloPedido = '';
  }
  s.transcript = novo;
  agendar_leitura_do_titulo(s, 0);
  reler_se_mostrada(s);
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
    setTimeout(() => mandar_titulo(s).catch(registrar_erro), TENTAR_DE_NOVO_MS);
    return;
  }
  tela.renomeando.add(s);
  try {
    await digitar_comando(s, `/rename ${t}`, PAUSA_DO_RENAME_MS);
  } finally {
    tela.renomeando.delete(s);
  }
  registrar(`aba ${s.id}: /rename digitado`);
  agendar_leitura_do_titulo(s, RELER_DEPOIS_DO_TERMINAL_MS);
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
