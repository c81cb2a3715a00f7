// O condutor do stream-json de cada sessão (CanalFluxo): corta a saída do claude em linhas JSON,
// entrega cada uma a mensagens.js e abre a conversa com o `initialize`. Os pedidos de controle e
// o registro do canal ficam em canal.js.
import { consumiu } from './escrita.js';
import { despachar } from './mensagens.js';
import { registrar, registrar_erro, texto_do_erro } from '../nucleo/registro.js';
import { renderizar } from '../nucleo/render.js';
import { mudar_estado } from './sessoes.js';
import { mudar_modo } from './seletores.js';
import { ligar_remoto } from './remoto.js';
import { mandar_titulo } from './titulo.js';
import { pedir } from '../nucleo/sinais.js';

const { tentar_envio_pendente } = pedir;

import {
  DEMORA_INITIALIZE_MS, MAX_ENVIADAS, MOTIVO_DEMORA, MOTIVO_NAO_ABRIU, PRAZO_INITIALIZE_MS, PRAZO_PADRAO_MS,
  enviar_mensagem, falhar_pendentes, novo_canal, pedido_de_controle, responder_controle,
} from './canal.js';

export {
  DEMORA_INITIALIZE_MS, MAX_ENVIADAS, MOTIVO_DEMORA, MOTIVO_NAO_ABRIU, PRAZO_INITIALIZE_MS, PRAZO_PADRAO_MS,
  enviar_mensagem, falhar_pendentes, novo_canal, pedido_de_controle, responder_controle,
};

// Uma linha parcial maior que isto (em caracteres) é jogada fora.
export const LIMITE_DA_LINHA = 67108864;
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
