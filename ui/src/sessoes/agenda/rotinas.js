// O motor das rotinas: a lista em memória (o arquivo é só o espelho), o andamento de cada uma, a
// ligação com a sessão que tem a conversa, o relógio de 15 s que acha as execuções da hora, a
// entrega como mensagem marcada (reabrindo a conversa quando está fechada), pular, pausar,
// retomar, estender, cancelar e guardar.
import { abrir_sessao, em_mudanca, mostrar_sessao } from '../abertura.js';
import { enviar_mensagem } from '../canal.js';
import { ambiente, tela } from '../../nucleo/estado.js';
import { invocar } from '../../nucleo/nativo.js';
import { registrar, registrar_erro, texto_do_erro } from '../../nucleo/registro.js';
import { renderizar } from '../../nucleo/render.js';
import { nome_visivel, tem_envio_pendente, tem_pergunta_aberta } from '../sessoes.js';
import { cli_do_modo } from '../../nucleo/tabelas.js';
import * as T from './textos.js';
import { pedir } from '../../nucleo/sinais.js';
import { avisar } from '../../nucleo/avisos.js';

const { fechar_paineis } = pedir;

import {
  andamento, andamento_em_texto, descrever_quando, descrever_rotina, motor, ordenar, proxima_rotina_da_sessao, quando_relativo, rotinas_da_sessao, rotinas_sem_sessao_viva,
  sessao_agendada,
} from './motor.js';

export {
  andamento, andamento_em_texto, descrever_quando, descrever_rotina, motor, ordenar, proxima_rotina_da_sessao, quando_relativo, rotinas_da_sessao, rotinas_sem_sessao_viva,
  sessao_agendada,
};

const agora = () => ambiente.agora();
const deslocamento = () => -new Date(agora()).getTimezoneOffset();
const listada_rotina = (r) => motor.lista.includes(r);
const listada = (s) => !!s && tela.sessoes.includes(s);
const viva_e_listada = (s) => !!s && s.viva && listada(s);

// Sessão de claude com canal que tem a conversa dada (viva ou, com `qualquer`, também encerrada).
function sessao_da_conversa(sessao, qualquer = false) {
  if (!sessao) return null;
  const doClaude = tela.sessoes.filter((s) => s.tipo === 'claude' && s.sessao === sessao);
  return doClaude.find((s) => s.viva) ?? (qualquer ? doClaude[0] ?? null : null);
}


export const PERIODO_MS = 15000;
export const AVISO_NAO_REABRIU = 'A conversa não reabriu na hora marcada, e a rotina ficou pausada. Abra a conversa e retome, ou cancele.';
export const AVISO_PRAZO_VENCEU = 'O prazo venceu enquanto a rotina estava pausada: estenda o prazo ou cancele.';
export const SO_NA_PRIMEIRA = 'as rotinas ficam na primeira janela do UVO: agende por lá';

// ---- ligação com as sessões ----

function copiar_da_sessao(r, s) {
  if (s.sessao) r.sessao = s.sessao;
  r.conta = s.conta;
  r.pasta = s.cwd;
  r.nome = nome_visivel(s);
  if (s.viva) {
    r.effort = s.ultracode ? 'ultracode' : (s.effort || null);
    r.modo = cli_do_modo(s.modo) || null;
    r.modelo = s.modeloEscolhido || null;
  }
}

export function ligar_rotinas_as_sessoes() {
  if (!motor.lista.length) return;
  for (const r of motor.lista) {
    const a = andamento(r);
    if (a.aba && em_mudanca.has(a.aba)) continue;
    if (a.aba && !listada(a.aba)) a.aba = null;
    if (!a.aba || !a.aba.viva) a.aba = sessao_da_conversa(r.sessao) ?? a.aba;
    if (!a.aba) a.aba = sessao_da_conversa(r.sessao, true);
    if (a.aba) copiar_da_sessao(r, a.aba);
  }
  guardar_agenda();
}

// Uma sessão levada a outra conta leva as rotinas junto.
export function passar_rotinas(velha, nova) {
  for (const r of motor.lista) {
    const a = andamento(r);
    if (a.aba === velha) a.aba = nova;
  }
}

// ---- guardar e contar ----

export function guardar_agenda() {
  if (!motor.ativa) return;
  const texto = JSON.stringify(motor.lista);
  if (texto === motor.ultimoGuardado) return;
  motor.ultimoGuardado = texto;
  invocar('guardar_rotinas', { rotinas: motor.lista }).catch((e) => {
    registrar_erro(`agenda: ${texto_do_erro(e)}`);
    avisar(`Não deu para gravar as rotinas (${texto_do_erro(e)}). Elas seguem nesta janela; a próxima mudança tenta gravar de novo.`);
  });
}

export function pedir_seguinte(r, feitas, depoisDe) {
  return invocar('rotina_seguinte', {
    quando: r.quando, prazo: r.prazo ?? { ate: null, vezes: null }, feitas, depoisDe, deslocamentoMin: deslocamento(),
  });
}

export function montar(quando, quandoTexto, prazo) {
  return invocar('rotina_montar', { quando, quandoTexto, prazo, deslocamentoMin: deslocamento() });
}

export async function contar_restantes(r) {
  if (r.proxima === null || r.proxima === undefined) return;
  const s = await pedir_seguinte(r, (Number(r.feitas) || 0) + 1, Math.max(agora(), Number(r.proxima)));
  andamento(r).restantes = typeof s?.restantes === 'number' ? s.restantes + 1 : null;
}

function numero_do_id(id) {
  const m = /^r(\d+)$/.exec(String(id ?? ''));
  return m ? Number(m[1]) : 0;
}

// ---- carregar ----

export async function carregar_rotinas() {
  let lidas = null;
  try {
    lidas = await invocar('rotinas_guardadas', {});
  } catch (e) {
    registrar_erro(`agenda: ${texto_do_erro(e)}`);
  }
  if (!Array.isArray(lidas)) return;
  motor.ativa = true;
  motor.ultimoGuardado = JSON.stringify(lidas);
  for (const r of lidas) {
    if (!r || typeof r !== 'object' || r.proxima === null || r.proxima === undefined) continue;
    motor.lista.push(r);
    motor.contador = Math.max(motor.contador, numero_do_id(r.id));
  }
  ligar_rotinas_as_sessoes();
  await Promise.all(motor.lista.map((r) => contar_restantes(r).catch((e) => registrar_erro(`agenda: ${texto_do_erro(e)}`))));
  if (!motor.relogio) motor.relogio = setInterval(() => rodar_agenda(), PERIODO_MS);
  rodar_agenda();
  renderizar();
}

// ---- criar e cancelar ----

export async function criar_rotina(s, pedido, { quando = null, quandoTexto = null, prazo = null }, criadaPor) {
  if (!motor.ativa) throw new Error(SO_NA_PRIMEIRA);
  if (!s || s.tipo !== 'claude' || !s.canal) throw new Error('esta sessão não recebe rotinas');
  if (!s.sessao) throw new Error('a sessão ainda não tem conversa: mande o primeiro pedido antes de agendar');
  const texto = String(pedido ?? '').trim();
  if (!texto) throw new Error('faltou o pedido da rotina');
  let montada;
  try {
    montada = await montar(quando, quandoTexto, prazo);
  } catch (e) {
    throw new Error(texto_do_erro(e), { cause: e });
  }
  if (!listada(s)) throw new Error('a sessão fechou antes de a rotina ser criada');
  motor.contador += 1;
  const r = {
    id: `r${motor.contador}`,
    sessao: s.sessao,
    conta: s.conta,
    pasta: s.cwd,
    nome: nome_visivel(s),
    effort: s.ultracode ? 'ultracode' : (s.effort || null),
    modo: cli_do_modo(s.modo) || null,
    modelo: s.modeloEscolhido || null,
    pedido: texto,
    quando: montada.quando,
    prazo: montada.prazo,
    criadaPor,
    criadaEm: agora(),
    proxima: montada.proxima,
    ultima: null,
    feitas: 0,
    puladas: 0,
    pausada: false,
  };
  motor.lista.push(r);
  const a = andamento(r);
  a.aba = s;
  a.restantes = typeof montada.execucoes === 'number' ? montada.execucoes : null;
  registrar(`rotina ${r.id} criada pelo ${criadaPor === 'claude' ? 'claude' : 'painel'} na aba ${s.id}: ${descrever_quando(r.quando)}`);
  guardar_agenda();
  renderizar();
  return r;
}

export function cancelar_rotinas(rotinas, motivo) {
  for (const r of rotinas) {
    const i = motor.lista.indexOf(r);
    if (i < 0) continue;
    motor.lista.splice(i, 1);
    registrar(`rotina ${r.id} cancelada: ${motivo}`);
  }
  guardar_agenda();
  renderizar();
}

// ---- o passo do relógio ----

export function execucao_terminou(r) {
  const s = andamento(r).aba;
  if (!s || !s.viva || !listada(s)) return true;
  return !(s.canal && s.canal.ocupado) && !(s.naFila && s.naFila.length) && !tem_pergunta_aberta(s)
    && !['trabalhando', 'aguardando', 'abrindo'].includes(s.estado);
}

export function pode_receber_rotina(s) {
  return !!s && s.viva && !s.fechando && !!s.canal && !!s.canal.pronto && !tem_pergunta_aberta(s)
    && !tela.enviando.has(s) && !tem_envio_pendente(s) && !s.trocandoModo;
}

// A sessão tem uma rotina com execução esperando.
export function rotina_pendente(s) {
  return motor.lista.some((r) => {
    const a = andamento(r);
    return a.pendente && (a.aba === s || (!viva_e_listada(a.aba) && r.sessao && r.sessao === s.sessao));
  });
}

async function pular_execucao(r) {
  const seg = await pedir_seguinte(r, Number(r.feitas) || 0, agora());
  if (!listada_rotina(r)) return;
  const a = andamento(r);
  r.puladas = (Number(r.puladas) || 0) + 1;
  r.proxima = seg?.proxima ?? null;
  a.restantes = typeof seg?.restantes === 'number' ? seg.restantes : null;
  const fim = r.proxima === null;
  registrar(`rotina ${r.id}: execução pulada (a anterior ainda não terminou)${fim ? '; o prazo acabou' : ''}`);
  if (fim) motor.lista.splice(motor.lista.indexOf(r), 1);
  guardar_agenda();
}

async function uma_passada() {
  let mudou = false;
  const t = agora();
  for (const r of motor.lista.slice()) {
    const a = andamento(r);
    if (a.rodando && execucao_terminou(r)) a.rodando = false;
    const devida = !r.pausada && r.proxima !== null && r.proxima !== undefined && Number(r.proxima) <= t && !a.pendente;
    if (!devida) continue;
    mudou = true;
    if (a.rodando) {
      await pular_execucao(r);
    } else {
      a.pendente = { marcada: Number(r.proxima), manual: false, reabriu: false };
      registrar(`rotina ${r.id}: hora da execução ${(Number(r.feitas) || 0) + 1} (marcada para ${T.data_curta(r.proxima)})`);
    }
  }
  for (const r of motor.lista.slice()) {
    if (!andamento(r).pendente) continue;
    if (await mandar_rotina(r)) mudou = true;
  }
  return mudou;
}

export async function rodar_agenda() {
  if (!motor.ativa || !motor.lista.length) return;
  const p = motor.passo;
  if (p.rodando) {
    p.deNovo = true;
    return;
  }
  p.rodando = true;
  let mudou = false;
  try {
    do {
      p.deNovo = false;
      if (await uma_passada()) mudou = true;
    } while (p.deNovo);
  } catch (e) {
    registrar_erro(`agenda: ${texto_do_erro(e)}`);
  } finally {
    p.rodando = false;
    p.deNovo = false;
  }
  if (mudou) renderizar();
}

// ---- entregar ----

export async function mandar_rotina(r) {
  const a = andamento(r);
  const pendente = a.pendente;
  if (!pendente || (a.aba && em_mudanca.has(a.aba))) return false;
  const alvo = viva_e_listada(a.aba) ? a.aba : sessao_da_conversa(r.sessao);
  if (!alvo) {
    if (a.reabrindo) return false;
    if (pendente.reabriu) {
      a.pendente = null;
      r.pausada = true;
      a.aviso = AVISO_NAO_REABRIU;
      registrar_erro(`rotina ${r.id}: a conversa ${r.sessao} não reabriu; rotina pausada`);
      guardar_agenda();
      return true;
    }
    pendente.reabriu = true;
    reabrir_conversa_da_rotina(r, true)
      .catch((e) => registrar_erro(`rotina ${r.id}: reabrir a conversa: ${texto_do_erro(e)}`));
    return false;
  }
  a.aba = alvo;
  if (!pode_receber_rotina(alvo)) return false;
  const t = agora();
  const n = (Number(r.feitas) || 0) + 1;
  const seg = await pedir_seguinte(r, n, t);
  if (!listada_rotina(r) || a.pendente !== pendente || !pode_receber_rotina(alvo)) return false;
  enviar_mensagem(alvo, [{ type: 'text', text: T.cabecalho_da_execucao(r, n, seg, pendente, t) }]);
  alvo.capa = false;
  r.feitas = n;
  r.ultima = t;
  r.proxima = seg?.proxima ?? null;
  a.restantes = typeof seg?.restantes === 'number' ? seg.restantes : null;
  a.pendente = null;
  a.rodando = true;
  a.aviso = '';
  const fim = r.proxima === null;
  registrar(`rotina ${r.id}: execução ${n} mandada à aba ${alvo.id} (${alvo.estado})${pendente.manual ? ', a pedido' : ''}`
    + `${fim ? '; foi a última' : ''}`);
  if (fim) motor.lista.splice(motor.lista.indexOf(r), 1);
  guardar_agenda();
  return true;
}

export async function reabrir_conversa_da_rotina(r, emSegundoPlano = false) {
  const a = andamento(r);
  const viva = sessao_da_conversa(r.sessao);
  if (viva) {
    a.aba = viva;
    if (!emSegundoPlano) {
      fechar_paineis();
      mostrar_sessao(viva);
    }
    return viva;
  }
  if (a.reabrindo) return null;
  a.reabrindo = true;
  registrar(`rotina ${r.id}: reabrindo a conversa ${r.sessao} em ${r.pasta} (${r.conta})`);
  try {
    const retomada = { sessao: r.sessao, effort: r.effort ?? null, modo: r.modo ?? null, modelo: r.modelo ?? null };
    const fundo = emSegundoPlano && !!tela.selecionada;
    const s = await abrir_sessao('claude', r.conta, r.pasta, true, retomada, false, null, fundo);
    if (s && listada_rotina(r)) a.aba = s;
    // abrir_sessao não rejeita: a falha fica na sessão, e quem pediu a reabertura registra o motivo.
    if (s?.estado === 'erro') throw new Error(s.motivo);
    return s ?? null;
  } finally {
    a.reabrindo = false;
    renderizar();
  }
}

// ---- ações do cartão ----

export function rodar_agora(r) {
  const a = andamento(r);
  if (a.pendente) return;
  a.pendente = { marcada: agora(), manual: true, reabriu: false };
  registrar(`rotina ${r.id}: rodar agora`);
  rodar_agenda();
  renderizar();
}

export async function pausar_ou_retomar(r) {
  const a = andamento(r);
  if (!r.pausada) {
    r.pausada = true;
    a.pendente = null;
  } else {
    const seg = await pedir_seguinte(r, Number(r.feitas) || 0, agora());
    if (!listada_rotina(r)) return;
    if (seg?.proxima === null || seg?.proxima === undefined) {
      a.aviso = AVISO_PRAZO_VENCEU;
    } else {
      r.pausada = false;
      r.proxima = seg.proxima;
      a.restantes = typeof seg.restantes === 'number' ? seg.restantes : null;
      a.aviso = '';
    }
  }
  registrar(`rotina ${r.id}: ${r.pausada ? 'pausada' : 'retomada'}`);
  guardar_agenda();
  renderizar();
}

export function extensao_do_prazo(r) {
  return T.extensao_do_prazo(r, agora());
}

export async function estender_prazo(r) {
  const ext = extensao_do_prazo(r);
  if (!ext) return;
  r.prazo = ext.prazo;
  const a = andamento(r);
  if (a.aviso.startsWith('O prazo venceu')) a.aviso = '';
  try {
    await contar_restantes(r);
  } catch (e) {
    registrar_erro(`agenda: ${texto_do_erro(e)}`);
  }
  registrar(`rotina ${r.id}: prazo estendido (${ext.prazo.ate ?? `${ext.prazo.vezes} execuções`})`);
  guardar_agenda();
  renderizar();
}

// Os testes começam de uma agenda vazia e desligada.
export function esquecer_rotinas() {
  if (motor.relogio) clearInterval(motor.relogio);
  motor.lista = [];
  motor.ativa = false;
  motor.contador = 0;
  motor.ultimoGuardado = '';
  motor.relogio = null;
  motor.passo = { rodando: false, deNovo: false };
}
