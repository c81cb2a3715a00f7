// Controle remoto de uma sessão (o app do Claude e a página de código da web) e o pedido ao
// sistema para não suspender enquanto alguma sessão o tem ligado.
import { pedido_de_controle } from './canal.js';
import { tela } from '../nucleo/estado.js';
import { invocar } from '../nucleo/nativo.js';
import { ler_json, mudar_json, nome_da_conta } from '../nucleo/preferencias.js';
import { registrar, registrar_erro, texto_do_erro } from '../nucleo/registro.js';
import { renderizar } from '../nucleo/render.js';
import { nome_visivel } from './sessoes.js';
import { prompt_do_claude_visivel, remoto_no_rodape, vistas_linhas } from './tela_do_claude.js';
import { pedir } from '../nucleo/sinais.js';

const { avisar_na_barra, perguntar_na_barra } = pedir;

export const APP_WEB = 'claude.ai/code';
export const PRAZO_DO_CONTROLE_MS = 30000;
export const PERIODO_DO_RODAPE_MS = 4000;
export const CADUCA_PRIMEIRA_VEZ_MS = 20000;

const ENDERECO = /https:\/\/claude\.ai\/code\/session_[A-Za-z0-9]+/g;

// Contas em que a pessoa já respondeu a pergunta de primeira vez aqui: o claude não grava a
// resposta na conta quando o controle remoto é ligado pelo stream-json.
export const CHAVE_REMOTO_VISTO = 'uvo.remotoVisto';

// Por conta: se ela já passou pelo diálogo de primeira vez do controle remoto.
export const remoto_visto = new Map();

// O último número de sessões remotas contado ao lado nativo.
export const acordado = { contado: 0 };

function respondidas_de(v) {
  return Array.isArray(v) ? v.filter((c) => typeof c === 'string') : [];
}

function respondidas() {
  return respondidas_de(ler_json(CHAVE_REMOTO_VISTO));
}

// O que o claude guarda na conta (`contas_detalhe`): um "visto" daqui não volta a "não visto".
export function definir_remoto_visto(conta, visto) {
  if (visto) remoto_visto.set(conta, true);
  else if (!remoto_visto.has(conta)) remoto_visto.set(conta, false);
}

export function remoto_ja_visto(conta) {
  return remoto_visto.get(conta) === true || respondidas().includes(conta);
}

// A conta passou pela primeira vez: vale nesta página e nas próximas aberturas do programa.
export function lembrar_remoto_visto(conta) {
  remoto_visto.set(conta, true);
  mudar_json(CHAVE_REMOTO_VISTO, (v) => {
    const lista = respondidas_de(v);
    return lista.includes(conta) ? lista : [...lista, conta];
  });
}

export function nome_remoto(s) {
  const base = s.nome || (s.cwd ? s.cwd.split(/[\\/]/).filter(Boolean).pop() : '') || 'UVO';
  return Array.from(String(base).replace(/\s+/g, ' ').trim()).slice(0, 80).join('') || 'UVO';
}

export function ultimo_endereco(linhas) {
  let ultimo = '';
  for (const l of linhas) for (const m of String(l).matchAll(ENDERECO)) ultimo = m[0];
  return ultimo;
}

export function marcar_remoto(s, ligado, origem, endereco) {
  if (typeof endereco === 'string' && endereco) s.remotoUrl = endereco;
  if ((s.remoto === 'ligando' && !ligado) || (s.remoto === 'desligando' && ligado)) return;
  const novo = ligado ? 'ligado' : 'desligado';
  if (novo === s.remoto) return;
  s.remoto = novo;
  if (ligado) lembrar_remoto_visto(s.conta);
  let linha = `remoto: aba ${s.id} ${novo} (${origem})`;
  if (ligado && s.remotoUrl) linha += ` ${s.remotoUrl}`;
  registrar(linha);
  renderizar();
}

// O lado do pseudo console vem num pedaço à parte, na primeira vez que a pessoa usa o botão Remoto
// numa sessão dessas (ou uma abre com ele ligado).
const no_terminal = () => import('./remoto_no_terminal.js');

// Pseudo console: espera o rodapé do remoto depois do /remote-control (a abertura com ele ligado).
export async function esperar_remoto_na_tela(s, limiteMs) {
  return (await no_terminal()).esperar_remoto_na_tela(s, limiteMs);
}

export async function ligar_remoto(s) {
  if (!s.viva || s.remoto !== 'desligado') return;
  if (s.canal) {
    s.remoto = 'ligando';
    renderizar();
    // Antes do initialize, o condutor do stream chama de novo quando ele for respondido.
    if (!s.canal.pronto) return;
    try {
      const r = await pedido_de_controle(s, { subtype: 'remote_control', enabled: true, name: nome_remoto(s) },
        PRAZO_DO_CONTROLE_MS);
      s.remoto = 'desligado';
      marcar_remoto(s, true, 'controle', r && typeof r.session_url === 'string' ? r.session_url : undefined);
    } catch (e) {
      s.remoto = 'desligado';
      const msg = texto_do_erro(e);
      registrar(`remoto: aba ${s.id} não ligou: ${msg}`);
      if (s.viva) avisar_na_barra(s, `O claude de ${nome_visivel(s)} não ligou o controle remoto: ${msg}`);
    }
    renderizar();
    return;
  }
  await (await no_terminal()).ligar_no_terminal(s);
}

export async function desligar_remoto(s) {
  if (!s.viva || s.remoto !== 'ligado') return;
  if (s.canal) {
    s.remoto = 'desligando';
    renderizar();
    try {
      await pedido_de_controle(s, { subtype: 'remote_control', enabled: false }, PRAZO_DO_CONTROLE_MS);
      s.remoto = 'ligado';
      marcar_remoto(s, false, 'controle');
    } catch (e) {
      s.remoto = 'ligado';
      const msg = texto_do_erro(e);
      registrar(`remoto: aba ${s.id} não desligou: ${msg}`);
      if (s.viva) avisar_na_barra(s, `O claude de ${nome_visivel(s)} não desligou o controle remoto: ${msg}`);
    }
    renderizar();
    return;
  }
  await (await no_terminal()).desligar_no_terminal(s);
}

export function alternar_remoto(s) {
  if (!s || s.tipo !== 'claude' || !s.viva) return;
  if (s.remoto === 'ligado') {
    desligar_remoto(s).catch(registrar_erro);
    return;
  }
  if (s.remoto !== 'desligado') return;
  if (remoto_ja_visto(s.conta)) {
    ligar_remoto(s).catch(registrar_erro);
    return;
  }
  const texto = `Ligar o controle remoto em ${nome_visivel(s)}? A sessão passa a aparecer no app do Claude (aba Code) `
    + `e em ${APP_WEB}, na conta ${nome_da_conta(s.conta)}, para ver e responder de lá. O claude continua rodando neste `
    + 'computador, que não suspende enquanto houver sessão com controle remoto. O claude pede esta confirmação uma '
    + 'vez por conta; o UVO responde por você.';
  perguntar_na_barra(s, texto, {
    sim: 'Ligar',
    // Lembrada só quando o controle remoto liga de fato (marcar_remoto): uma primeira vez que
    // falhou pergunta de novo.
    aoSim: () => ligar_remoto(s).catch(registrar_erro),
    caducaMs: CADUCA_PRIMEIRA_VEZ_MS,
  });
}

// A cada 4 s, nas sessões do claude no pseudo console: o rodapé precisa mostrar a mesma mudança
// duas vezes seguidas para valer.
export function vigiar_rodape() {
  for (const s of tela.sessoes) {
    if (s.tipo !== 'claude' || s.canal || !s.viva || s.remoto === 'ligando' || s.remoto === 'desligando') continue;
    const linhas = vistas_linhas(s);
    if (!prompt_do_claude_visivel(linhas)) continue;
    const m = remoto_no_rodape(linhas);
    if (m === (s.remoto === 'ligado')) {
      s.remotoRodape = null;
    } else if (s.remotoRodape === m) {
      s.remotoRodape = null;
      marcar_remoto(s, m, 'rodapé', m ? ultimo_endereco(linhas) : undefined);
    } else {
      s.remotoRodape = m;
    }
  }
}

// Uma sessão encerrada não segura a máquina: o SessionEnd (ou o fim do processo, o que vier
// primeiro) já solta o pedido, seja qual for a ordem em que os dois chegam.
function conta_como_remota(s) {
  return s.viva && s.estado !== 'encerrada' && s.remoto !== 'desligado';
}

// Roda a cada pedido de desenho: conta as sessões remotas e avisa o lado nativo quando mudou.
export function pedir_acordado() {
  const n = tela.sessoes.filter(conta_como_remota).length;
  if (n === acordado.contado) return;
  acordado.contado = n;
  const motivo = n ? `UVO: controle remoto ligado em ${n} ${n === 1 ? 'sessão' : 'sessões'}` : null;
  invocar('manter_acordado', { motivo }).catch((e) => registrar_erro(`manter_acordado: ${texto_do_erro(e)}`));
}

// Só para os testes.
export function esquecer_remoto() {
  remoto_visto.clear();
  acordado.contado = 0;
}
