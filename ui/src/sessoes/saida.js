// O canal de saída (quadros de bytes de todas as abas) e os eventos do lado nativo sobre as abas.
// O lado nativo pode mandar a saída, os ganchos e até o fim de uma aba antes de `abrir` responder:
// o que chega para um id desconhecido fica guardado até a aba reclamá-lo, na ordem de chegada.
import { falhar_pendentes, ler_saida } from './canal_fluxo.js';
import { acabar_pedido, largar_decisoes } from './decisoes.js';
import { consumiu } from './escrita.js';
import { ambiente, tela } from '../nucleo/estado.js';
import { aplicar_hook, aplicar_status } from './ganchos.js';
import { limpar_ao_vivo } from './mensagens.js';
import { abrirSaida, invocar, ouvir } from '../nucleo/nativo.js';
import { registrar, registrar_erro } from '../nucleo/registro.js';
import { renderizar } from '../nucleo/render.js';
import { devolver_envio_pendente, mudar_estado } from './sessoes.js';
import { ultimas_linhas_da_tela } from './quadro_do_claude.js';
import { TelaSemVista } from './tela_sem_vista.js';
import { pedir } from '../nucleo/sinais.js';
import { texto_do_sinal } from '../nucleo/tabelas.js';
import { aviso_de_estado } from '../nucleo/avisos.js';

const { terminal_terminou } = pedir;

export const MAX_FINS_GUARDADOS = 32;
// Limites do que se guarda para ids que nenhuma aba reclamou (ex.: abas da página anterior).
export const MAX_IDS_GUARDADOS = 64;
export const MAX_EVENTOS_POR_ID = 1000;
export const LINHAS_DA_TELA_FINAL = 14;

// Quem tira da lista a sessão que fechou e escolhe a seguinte: abertura.js, que abre e fecha as
// sessões, se liga aqui ao ser carregada (ela usa o que este módulo guarda das abas).
let tirar_da_lista = () => {};
export function ao_tirar_da_lista(fn) {
  tirar_da_lista = fn;
}

export const terminais_por_id = new Map(); // id → terminal do painel
export const ids_fechados = new Set();
export const esperas_de_fechamento = new Map(); // id → função que fechar_e_esperar aguarda
const saidaGuardada = new Map(); // id → [bytes], na ordem de chegada
const eventosGuardados = new Map(); // id → [[tipo, corpo]]
const finsGuardados = new Map(); // id → carga do último aba-fim

// Contadores do diagnóstico, zerados a cada amostra.
const diagnostico = { quadros: 0, bytesTerminal: 0, bytesMostrada: 0 };

export function amostrar_saida() {
  const amostra = { ...diagnostico };
  diagnostico.quadros = 0;
  diagnostico.bytesTerminal = 0;
  diagnostico.bytesMostrada = 0;
  return amostra;
}

// Só para os testes: esquece tudo o que foi guardado.
export function esquecer_guardados() {
  saidaGuardada.clear();
  eventosGuardados.clear();
  finsGuardados.clear();
  ids_fechados.clear();
  terminais_por_id.clear();
  esperas_de_fechamento.clear();
  leitura.emQuadro = false;
  leitura.naCabeca = 0;
  leitura.falta = 0;
  clearTimeout(descartes.resumo);
  Object.assign(descartes, { ultima: -Infinity, calados: 0, resumo: null });
}

export function guardados_de(id) {
  return {
    saida: saidaGuardada.get(id) ?? [],
    eventos: eventosGuardados.get(id) ?? [],
    fim: finsGuardados.get(id) ?? null,
  };
}

export function ids_com_fim_guardado() {
  return [...finsGuardados.keys()];
}

function id_valido(id) {
  return Number.isInteger(id) && id > 0 && id <= 0xffffffff;
}

// Os descartes seguidos (uma enxurrada de ids que nenhuma aba pede) vão ao registro numa linha por
// segundo: a primeira com o id, as outras contadas na linha seguinte, ou num resumo quando o segundo passa.
const descartes = { ultima: -Infinity, calados: 0, resumo: null };

function registrar_descarte(oque, velho) {
  const agora = Date.now();
  if (agora - descartes.ultima < 1000) {
    descartes.calados++;
    descartes.resumo ??= setTimeout(resumir_descartes, 1000 - (agora - descartes.ultima));
    return;
  }
  const mais = descartes.calados ? ` (e mais ${descartes.calados} desde a linha anterior)` : '';
  registrar(`saída: ${oque} da aba ${velho} descartados, nenhuma aba os pediu${mais}`);
  descartes.calados = 0;
  descartes.ultima = agora;
}

function resumir_descartes() {
  descartes.resumo = null;
  if (!descartes.calados) return;
  registrar(`saída: mais ${descartes.calados} guardado(s) de abas que ninguém pediu descartado(s)`);
  descartes.calados = 0;
  descartes.ultima = Date.now();
}

// Abre espaço para mais um id guardado: o guardado há mais tempo sai primeiro.
function abrir_espaco(mapa, id, oque) {
  if (mapa.has(id)) return;
  while (mapa.size >= MAX_IDS_GUARDADOS) {
    const velho = mapa.keys().next().value;
    mapa.delete(velho);
    registrar_descarte(oque, velho);
  }
}

function guardar_saida(id, bytes) {
  abrir_espaco(saidaGuardada, id, 'bytes guardados');
  let lista = saidaGuardada.get(id);
  if (!lista) saidaGuardada.set(id, (lista = []));
  // Cópia: o que fica guardado não prende o quadro inteiro.
  lista.push(bytes.slice());
}

function guardar_evento(id, tipo, corpo) {
  abrir_espaco(eventosGuardados, id, 'eventos guardados');
  let lista = eventosGuardados.get(id);
  if (!lista) eventosGuardados.set(id, (lista = []));
  lista.push([tipo, corpo]);
  if (lista.length > MAX_EVENTOS_POR_ID && !largar_pedido_acabado(lista)) lista.shift();
}

// Cheia a lista, sai primeiro um pedido de permissão que já acabou (o gancho e o fim dele juntos):
// uma avalanche de pedidos encerrados não empurra para fora os eventos que importam (o SessionStart).
function largar_pedido_acabado(lista) {
  const acabados = new Set();
  for (const [t, c] of lista) if (t === 'pedido-fim') acabados.add(c.pedido);
  const i = lista.findIndex(([t, c]) => t === 'hook' && acabados.has(c.uvo_pedido));
  if (i < 0) return false;
  const pedido = lista[i][1].uvo_pedido;
  lista.splice(i, 1);
  lista.splice(lista.findIndex(([t, c]) => t === 'pedido-fim' && c.pedido === pedido), 1);
  return true;
}

// ---- quadros de bytes ----

function como_bytes(mensagem) {
  if (mensagem instanceof Uint8Array) return mensagem;
  if (mensagem instanceof ArrayBuffer) return new Uint8Array(mensagem);
  if (ArrayBuffer.isView(mensagem)) return new Uint8Array(mensagem.buffer, mensagem.byteOffset, mensagem.byteLength);
  return new Uint8Array(0);
}

// O quadro em leitura. Os pedaços de um quadro chegam em ordem e uma entrada pode começar num
// pedaço e acabar noutro: os bytes dela saem para a aba à medida que chegam.
const leitura = { emQuadro: false, cabeca: new Uint8Array(8), naCabeca: 0, id: 0, falta: 0, descartar: false };

// Um quadro, inteiro ou em pedaços (`resta`: quanto dele ainda vem depois deste pedaço): entradas
// [u32 id][u32 tamanho][bytes], little-endian, até acabar.
export function receber_quadro(mensagem, resta = 0) {
  const q = como_bytes(mensagem);
  const depois = Number.isInteger(resta) && resta > 0 ? resta : 0;
  if (!leitura.emQuadro) {
    diagnostico.quadros++;
    leitura.emQuadro = true;
  }
  let pos = 0;
  while (pos < q.byteLength) {
    if (leitura.falta > 0) {
      const n = Math.min(leitura.falta, q.byteLength - pos);
      if (!leitura.descartar) entregar(leitura.id, q.subarray(pos, pos + n));
      leitura.falta -= n;
      pos += n;
      continue;
    }
    const pega = Math.min(8 - leitura.naCabeca, q.byteLength - pos);
    leitura.cabeca.set(q.subarray(pos, pos + pega), leitura.naCabeca);
    leitura.naCabeca += pega;
    pos += pega;
    if (leitura.naCabeca < 8) break;
    leitura.naCabeca = 0;
    const vista = new DataView(leitura.cabeca.buffer);
    const id = vista.getUint32(0, true);
    const n = vista.getUint32(4, true);
    const noQuadro = q.byteLength - pos + depois;
    leitura.id = id;
    leitura.descartar = n > noQuadro;
    if (leitura.descartar) {
      // O resto do quadro não é de confiança: sai do quadro sem entregar nada.
      registrar(`saída: quadro cortado, a aba ${id} anuncia ${n} bytes e o quadro só tem ${noQuadro}`);
      leitura.falta = noQuadro;
      continue;
    }
    leitura.falta = n;
    if (n === 0) entregar(id, q.subarray(pos, pos));
  }
  if (depois === 0) {
    // Fim do quadro: menos de 8 bytes sobrando não formam entrada.
    leitura.emQuadro = false;
    leitura.naCabeca = 0;
    leitura.falta = 0;
    leitura.descartar = false;
  }
}

function entregar(id, bytes) {
  const registro = tela.porId.get(id) ?? terminais_por_id.get(id);
  if (registro) {
    rotear_bytes(registro, bytes);
    return;
  }
  if (ids_fechados.has(id)) return;
  guardar_saida(id, bytes);
}

// Bytes de uma aba: para o leitor do stream-json, ou para a vista do terminal.
export function rotear_bytes(registro, bytes) {
  registro.bytesRecebidos = (registro.bytesRecebidos ?? 0) + bytes.byteLength;
  try {
    if (registro.canal) ler_saida(registro, registro.canal, bytes);
    else escrever_no_terminal(registro, bytes);
  } catch (e) {
    registrar_erro(e);
  }
  const espera = registro.esperaDaSaida;
  if (espera && registro.bytesRecebidos >= espera.total) cumprir_espera(registro);
}

// Um `write` do terminal leva no máximo isto: o xterm.js processa cada `write` inteiro sem soltar a
// página, e cada parte é confirmada assim que ele a processa (a confirmação anda junto do desenho).
export const MAIOR_WRITE = 65536;

function processado_no_terminal(r, n) {
  diagnostico.bytesTerminal += n;
  if (tela.selecionada === r) diagnostico.bytesMostrada += n;
  consumiu(r, n);
}

// O consumo só conta depois que o terminal processou os bytes: o controle de fluxo do lado
// nativo acompanha o desenho.
function escrever_no_terminal(r, bytes) {
  const n = bytes.byteLength;
  r.bytesJanela += n;
  acompanhar_sem_vista(r, bytes);
  if (!r.term || typeof r.term.write !== 'function') {
    processado_no_terminal(r, n); // sem vista ainda: não há desenho para esperar
    return;
  }
  let pos = 0;
  do {
    const parte = n - pos > MAIOR_WRITE ? bytes.subarray(pos, pos + MAIOR_WRITE) : (pos ? bytes.subarray(pos) : bytes);
    const k = parte.byteLength;
    r.term.write(parte, () => processado_no_terminal(r, k));
    pos += k;
  } while (pos < n);
}

// O claude no pseudo console antes de ter conversa (o login, a confiança na pasta): a saída passa
// também pelo emulador sem vista, de onde sai a tela final em texto se ele fechar antes.
function acompanhar_sem_vista(r, bytes) {
  if (r.tipo !== 'claude' || r.canal) return;
  if (r.transcript || (!r.viva && !r.esperandoTelaFinal)) {
    largar_tela_sem_vista(r);
    return;
  }
  r.telaSemVista ??= new TelaSemVista(r.term?.cols, r.term?.rows);
  r.telaSemVista.escrever(bytes);
}

export function largar_tela_sem_vista(r) {
  r.telaSemVista?.descartar();
  if (r.telaSemVista) r.telaSemVista = null;
}

// ---- eventos ----

function objeto_ou_nada(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? v : null;
}

export function aplicar_evento(s, tipo, corpo) {
  try {
    if (tipo === 'hook') aplicar_hook(s, corpo);
    else if (tipo === 'status') aplicar_status(s, corpo);
    else if (tipo === 'pedido-fim') acabar_pedido(s, corpo.pedido);
  } catch (e) {
    registrar_erro(e);
  }
}

// Um evento da aba vai à sessão dela; para uma aba que a página ainda não conhece, fica guardado
// junto com os outros, na ordem de chegada.
function para_a_aba(id, tipo, corpo) {
  const s = tela.porId.get(id);
  if (s) {
    aplicar_evento(s, tipo, corpo);
    return;
  }
  if (ids_fechados.has(id)) return;
  guardar_evento(id, tipo, corpo);
}

export function evento_da_aba(tipo, carga) {
  const p = objeto_ou_nada(carga);
  if (!p || !id_valido(p.id)) return;
  const corpo = objeto_ou_nada(p.corpo);
  if (!corpo) return;
  para_a_aba(p.id, tipo, corpo);
}

// O ponto local desistiu de um pedido de permissão (prazo, ou o claude desligou o pedido). O fim
// pode chegar antes de a página conhecer a aba (um claude que morre ao abrir): ele fica guardado
// depois do gancho do pedido, e os dois são aplicados nessa ordem quando a aba é reclamada.
export function pedido_fim(carga) {
  const p = objeto_ou_nada(carga);
  if (!p || !id_valido(p.id)) return;
  para_a_aba(p.id, 'pedido-fim', { pedido: p.pedido });
}

export function fim(carga) {
  const p = objeto_ou_nada(carga);
  if (!p || !id_valido(p.id)) return;
  const id = p.id;
  const fechado = ids_fechados.delete(id);
  const t = terminais_por_id.get(id);
  if (t) {
    terminal_terminou(t, p.codigo, p.sinal, p.bytes);
    return;
  }
  const s = tela.porId.get(id);
  if (s) {
    fim_da_aba(s, p);
    return;
  }
  if (fechado) return;
  if (!finsGuardados.has(id)) {
    while (finsGuardados.size >= MAX_FINS_GUARDADOS) finsGuardados.delete(finsGuardados.keys().next().value);
  }
  finsGuardados.set(id, p);
}

// A saída e o "aba-fim" vêm por caminhos diferentes (o canal de bytes e os eventos): o que o
// claude escreveu logo antes de sair chega muitas vezes depois do fim. O fim diz quantos bytes a aba
// mandou ao todo (`bytes`); a tela final espera até todos terem chegado e só então lê o emulador sem
// vista. O prazo cobre bytes que nunca vêm (jogados fora enquanto a aba não era conhecida).
export const PRAZO_DA_ULTIMA_SAIDA_MS = 10000;

function cumprir_espera(r) {
  const espera = r.esperaDaSaida;
  r.esperaDaSaida = null;
  clearTimeout(espera.prazo);
  try {
    espera.feito();
  } catch (e) {
    registrar_erro(e);
  }
}

// `feito` roda quando a saída da aba (sessão ou terminal do painel) chegou toda: `total`, a conta
// do fim (sem ela, nada a esperar).
export function depois_da_ultima_saida(r, feito, total) {
  if (r.esperaDaSaida) cumprir_espera(r);
  if (!(total > (r.bytesRecebidos ?? 0))) {
    feito();
    return;
  }
  r.esperaDaSaida = { total, feito, prazo: setTimeout(() => r.esperaDaSaida && cumprir_espera(r), PRAZO_DA_ULTIMA_SAIDA_MS) };
}

function esperar_a_ultima_saida(s, p) {
  s.esperandoTelaFinal = true;
  const pegar = (linhas) => {
    const texto = ultimas_linhas_da_tela(linhas, LINHAS_DA_TELA_FINAL);
    s.telaFinal = texto.length ? com_o_sinal(texto, p) : [sem_dizer_por_que(p)];
    renderizar();
  };
  depois_da_ultima_saida(s, () => {
    s.esperandoTelaFinal = false;
    // A tela final é a do emulador sem vista, depois que ele processou tudo o que recebeu.
    const sem = s.telaSemVista;
    s.telaSemVista = null;
    if (s.transcript) {
      sem?.descartar();
      return;
    }
    if (!sem) {
      pegar([]);
      return;
    }
    sem.linhas().then(pegar, (e) => {
      registrar_erro(e);
      pegar([]);
    }).finally(() => sem.descartar());
  }, p.bytes);
}

// Como o processo acabou, no fim da frase "O claude …": o sinal que o matou (o código é 1 então), ou
// o código de saída.
export function como_acabou(p) {
  return Number.isInteger(p?.sinal) ? `terminou pelo ${texto_do_sinal(p.sinal)}` : `saiu com o código ${p?.codigo}`;
}

export function sem_dizer_por_que(p) {
  return Number.isInteger(p?.sinal)
    ? `O claude terminou pelo ${texto_do_sinal(p.sinal)} sem dizer por quê.`
    : `O claude saiu (código ${p?.codigo}) sem dizer por quê.`;
}

// As últimas linhas que o claude escreveu não dizem que ele foi morto: o sinal vem depois delas.
function com_o_sinal(linhas, p) {
  return Number.isInteger(p?.sinal) ? [...linhas, `O claude ${como_acabou(p)}.`] : linhas;
}

function linhas_do_erro(erro) {
  return String(erro ?? '').split(/\r?\n/).filter((l) => l.trim() !== '');
}

// Fim do processo de uma aba.
export function fim_da_aba(s, p) {
  const id = s.id || p.id;
  const codigo = p.codigo;
  s.viva = false;
  s.remoto = 'desligado';
  s.remotoNaStatus = false;
  largar_decisoes(s);
  const agora = ambiente.agora();
  for (const a of s.agentes) {
    if (a.estado === 'rodando') {
      a.estado = 'parou';
      a.fim = agora;
    }
  }
  s.chamadasAgente = [];
  if (s.canal) {
    falhar_pendentes(s.canal, 'a sessão terminou');
    s.canal.pronto = false;
    limpar_ao_vivo(s);
  }
  registrar(`aba ${id} terminou: código ${codigo}${Number.isInteger(p.sinal) ? ` (${texto_do_sinal(p.sinal)})` : ''}`);

  if (s.fechando) {
    tirar_da_lista(s);
    const espera = esperas_de_fechamento.get(id);
    esperas_de_fechamento.delete(id);
    if (espera) {
      try {
        espera();
      } catch (e) {
        registrar_erro(e);
      }
    }
    return;
  }

  devolver_envio_pendente(s);

  if (s.tipo === 'claude') {
    if (s.canal) {
      const linhas = linhas_do_erro(p.erro).slice(-LINHAS_DA_TELA_FINAL);
      if (s.transcript) {
        if (codigo !== 0) s.telaFinal = linhas.length ? com_o_sinal(linhas, p) : [`O claude ${como_acabou(p)}.`];
      } else {
        s.telaFinal = linhas.length ? com_o_sinal(linhas, p) : [sem_dizer_por_que(p)];
      }
    } else if (!s.transcript) {
      esperar_a_ultima_saida(s, p);
    } else {
      largar_tela_sem_vista(s);
    }
  } else {
    largar_tela_sem_vista(s);
  }

  if (s.term && typeof s.term.write === 'function') {
    const fim = Number.isInteger(p.sinal) ? texto_do_sinal(p.sinal) : `código ${codigo}`;
    s.term.write(`\r\n\x1b[90m[processo terminou · ${fim}]\x1b[0m\r\n`);
  }
  // O SessionEnd pode já ter deixado a sessão encerrada, e então mudar_estado não desenha: o que o
  // fim mudou (viva, remoto, a tela final) precisa do desenho assim mesmo, com os passos que rodam
  // a cada um (o pedido de manter acordado entre eles).
  if (s.estado === 'encerrada') renderizar();
  else mudar_estado(s, 'encerrada');
}

// ---- reclamar o que foi guardado ----

// A aba que `abrir` acabou de devolver entra no seu mapa; a saída guardada é entregue e, numa
// sessão, os eventos guardados aplicados, tudo na ordem de chegada. O fim guardado (ou null) é
// devolvido: quem abriu o aplica depois da linha de abertura (fim_da_aba ou terminal_terminou).
export function reclamar(registro, { painel = false } = {}) {
  const id = registro.id;
  (painel ? terminais_por_id : tela.porId).set(id, registro);
  const saida = saidaGuardada.get(id) ?? [];
  saidaGuardada.delete(id);
  for (const b of saida) rotear_bytes(registro, b);
  const eventos = eventosGuardados.get(id) ?? [];
  eventosGuardados.delete(id);
  if (!painel) for (const [tipo, corpo] of eventos) aplicar_evento(registro, tipo, corpo);
  const f = finsGuardados.get(id) ?? null;
  finsGuardados.delete(id);
  return f;
}

// Uma aba que a página largou enquanto abria: o que ela mandar daqui em diante é ignorado.
export function largar_aba(id) {
  ids_fechados.add(id);
  saidaGuardada.delete(id);
  eventosGuardados.delete(id);
}

// ---- ligação com o lado nativo ----

let ouvindo = false;

export function ouvir_eventos() {
  if (ouvindo) return;
  ouvindo = true;
  ouvir('aba-hook', (p) => evento_da_aba('hook', p));
  ouvir('aba-status', (p) => evento_da_aba('status', p));
  ouvir('aba-pedido-fim', pedido_fim);
  ouvir('aba-fim', fim);
  ouvir('estado-ilegivel', aviso_de_estado);
}

// Cria o canal de saída, instala quem lê os quadros e o entrega ao lado nativo.
export async function ligar_canal_de_saida() {
  const canal = await abrirSaida(receber_quadro);
  await invocar('ligar_saida', { saida: canal });
}
