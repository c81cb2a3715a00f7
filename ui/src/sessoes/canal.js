// O canal do stream-json de uma sessão, do lado de baixo: o registro do canal, os pedidos de
// controle com os seus prazos e o casamento das respostas pelo id, e a mensagem do usuário. Quem
// lê a saída, despacha as mensagens e abre a conversa é canal_fluxo.js; quem só pede ao claude
// (seletores, título, remoto, mensagens) importa daqui.
import { mandar_linha } from './escrita.js';
import { objeto } from '../nucleo/valores.js';

export const PRAZO_PADRAO_MS = 30000;
export const PRAZO_INITIALIZE_MS = 1800000;
export const DEMORA_INITIALIZE_MS = 90000;
export const MOTIVO_DEMORA = 'o claude está demorando para abrir a conversa';
export const MOTIVO_NAO_ABRIU = 'o claude não abriu a conversa';
export const MAX_ENVIADAS = 30;

export function novo_canal(modeloId = '') {
  return {
    decodificador: new TextDecoder('utf-8'),
    resto: '',
    proximo: 0,
    esperando: new Map(),
    pronto: false,
    modelos: [],
    comandos: [],
    versao: '',
    modeloId: String(modeloId ?? ''),
    usoDaResposta: null,
    janela: 0,
    aoVivo: '',
    aoVivoPronto: false, // a resposta ao vivo já chegou inteira; sai quando o transcript a trouxer
    tiposVistos: new Set(),
    ocupado: false,
    pediu: false,
    interrompendo: false,
    compactando: '',
    enviadas: [],
  };
}

// Pedido de controle ao claude. A promessa dá o `response` da resposta, ou falha com um texto.
export function pedido_de_controle(s, pedido, limiteMs = PRAZO_PADRAO_MS) {
  const canal = s.canal;
  if (!canal || !s.viva) return Promise.reject('a sessão não está aberta');
  canal.proximo += 1;
  const id = `uvo-${canal.proximo}`;
  const subtipo = pedido && pedido.subtype;
  return new Promise((ok, falha) => {
    const prazo = setTimeout(() => {
      const p = canal.esperando.get(id);
      if (!p || p.prazo !== prazo) return;
      canal.esperando.delete(id);
      falha(`o claude não respondeu ao ${subtipo} em ${Math.round(limiteMs / 1000)} s`);
    }, limiteMs);
    canal.esperando.set(id, { ok, falha, prazo });
    mandar_linha(s, { type: 'control_request', request_id: id, request: pedido });
  });
}

// control_response: casa pelo id; uma resposta que chega depois do prazo não acha ninguém.
export function responder_controle(canal, mensagem) {
  const resposta = objeto(mensagem && mensagem.response);
  const id = resposta.request_id === undefined || resposta.request_id === null ? '' : String(resposta.request_id);
  const p = canal.esperando.get(id);
  if (!p) return;
  canal.esperando.delete(id);
  clearTimeout(p.prazo);
  if (resposta.subtype === 'success') {
    p.ok(objeto(resposta.response));
  } else {
    const erro = resposta.error;
    const texto = erro === undefined || erro === null || erro === '' ? '' : (typeof erro === 'string' ? erro : JSON.stringify(erro));
    p.falha(texto || 'o claude recusou o pedido');
  }
}

export function falhar_pendentes(canal, texto) {
  const pendentes = [...canal.esperando.values()];
  canal.esperando.clear();
  for (const p of pendentes) {
    clearTimeout(p.prazo);
    p.falha(texto);
  }
}

// Uma mensagem do usuário. Um comando de barra não começa uma vez sozinho: não ocupa a sessão.
export function enviar_mensagem(s, blocos) {
  const lista = Array.isArray(blocos) ? blocos : [];
  const canal = s.canal;
  if (canal) {
    const texto = lista.filter((b) => b && b.type === 'text').map((b) => String(b.text ?? '')).join('\n').trim();
    if (!texto.startsWith('/')) canal.ocupado = true;
    canal.enviadas.push({ texto, imagens: lista.filter((b) => b && b.type === 'image').length });
    while (canal.enviadas.length > MAX_ENVIADAS) canal.enviadas.shift();
  }
  mandar_linha(s, {
    type: 'user',
    uuid: crypto.randomUUID(),
    parent_tool_use_id: null,
    message: { role: 'user', content: lista },
  });
}
