// O condutor do stream-json de cada sessão (CanalFluxo): corta a saída do claude em linhas JSON,
// manda os pedidos de controle com os seus prazos e casa as respostas pelo id, e abre a conversa
// com o `initialize`. As demais mensagens que chegam são tratadas em mensagens.js.
import { mandar_linha, consumiu } from './escrita.js';
import { despachar } from './mensagens.js';
import { registrar, registrar_erro, texto_do_erro } from '../nucleo/registro.js';
import { renderizar } from '../nucleo/render.js';
import { mudar_estado } from './sessoes.js';
import { objeto } from '../nucleo/valores.js';
import { mudar_modo } from './seletores.js';
import { ligar_remoto } from './remoto.js';
import { mandar_titulo } from './titulo.js';
import { pedir } from '../nucleo/sinais.js';

const { tentar_envio_pendente } = pedir;

// Uma linha parcial maior que isto (em caracteres) é jogada fora.
export const LIMITE_DA_LINHA = 67108864;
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

// Primeiros n caracteres (por ponto de código: um emoji não sai pela metade no registro).
function comeco(texto, n) {
  return Array.from(texto.slice(0, 2 * n)).slice(0, n).join('');
}

function tratar_linha(s, canal, linha) {
  let valor;
  try {
    valor = JSON.parse(linha);
  } catch {
    registrar(`aba ${s.id}: o claude escreveu fora do JSON: ${comeco(linha, 200)}`);
    return;
  }
  try {
    despachar(s, canal, valor);
  } catch (e) {
    registrar_erro(e);
  }
}

// Bytes da saída do claude. O decodificador em modo contínuo junta um caractere partido entre
// dois quadros; só o texto depois do último "\n" fica guardado para o quadro seguinte.
export function ler_saida(s, canal, bytes) {
  const n = bytes.byteLength;
  s.bytesJanela += n;
  consumiu(s, n);
  const novo = canal.decodificador.decode(bytes, { stream: true });
  if (!novo) return;
  // Procura "\n" só no que chegou: a parte guardada já foi varrida.
  let busca = canal.resto.length;
  const texto = canal.resto + novo;
  let inicio = 0;
  let pos;
  while ((pos = texto.indexOf('\n', busca)) >= 0) {
    const linha = texto.slice(inicio, pos).trim();
    inicio = pos + 1;
    busca = inicio;
    if (linha) tratar_linha(s, canal, linha);
  }
  canal.resto = inicio ? texto.slice(inicio) : texto;
  if (canal.resto.length > LIMITE_DA_LINHA) {
    registrar(`aba ${s.id}: uma linha do claude com mais de 64 MB ficou de fora`);
    canal.resto = '';
  }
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

// Abre a conversa: `initialize`, e o que a resposta ensina sobre o claude.
export async function abrir_conversa(s) {
  const canal = s.canal;
  if (!canal) return;
  const demora = setTimeout(() => {
    if (s.viva && !canal.pronto) mudar_estado(s, 'erro', MOTIVO_DEMORA);
  }, DEMORA_INITIALIZE_MS);
  let r;
  try {
    r = await pedido_de_controle(s, { subtype: 'initialize', hooks: null }, PRAZO_INITIALIZE_MS);
  } catch (e) {
    clearTimeout(demora);
    registrar_erro(`aba ${s.id}: o claude não respondeu ao initialize: ${texto_do_erro(e)}`);
    if (s.remoto === 'ligando') s.remoto = 'desligado';
    if (s.viva) mudar_estado(s, 'erro', MOTIVO_NAO_ABRIU);
    else renderizar();
    return;
  }
  clearTimeout(demora);
  canal.pronto = true;
  canal.modelos = Array.isArray(r.models) ? r.models : [];
  canal.comandos = Array.isArray(r.commands) ? r.commands : [];
  const versao = r.claude_code_version;
  canal.versao = versao === undefined || versao === null ? '' : String(versao);
  const modo = r.current_permission_mode;
  if (typeof modo === 'string' && modo && !s.trocandoModo) mudar_modo(s, modo);
  registrar(`aba ${s.id}: claude ${canal.versao} no stream-json (${canal.comandos.length} comandos, `
    + `${canal.modelos.length} modelos)`);
  if (s.estado === 'abrindo' || (s.estado === 'erro' && s.motivo === MOTIVO_DEMORA)) mudar_estado(s, 'pronta');
  else renderizar();
  if (s.remoto === 'ligando') {
    s.remoto = 'desligado';
    ligar_remoto(s);
  }
  if (s.tituloPedido) mandar_titulo(s);
  tentar_envio_pendente(s);
}
