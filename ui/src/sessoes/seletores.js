// Modelo, effort e modo de permissão de uma sessão do claude: a troca na hora (pedido de controle ou comando de barra no stream-json; teclas
// no pseudo console), a escolha que espera a próxima mensagem, e os padrões das sessões novas.
import { pedido_de_controle, enviar_mensagem } from './canal.js';
import { contagem_do_cache } from '../nucleo/cache.js';
import { ambiente, tela } from '../nucleo/estado.js';
import { mandar_teclas } from './escrita.js';
import { mudar_json } from '../nucleo/preferencias.js';
import { registrar, registrar_erro, texto_do_erro } from '../nucleo/registro.js';
import { renderizar } from '../nucleo/render.js';
import { MODOS, MODOS_EXTRAS, nome_do_modelo, nome_do_modo } from '../nucleo/tabelas.js';
import { aviso_do_rascunho, rascunho_no_prompt, tem_pedido_aberto, vistas_linhas } from './tela_do_claude.js';
import { CHAVE_PADROES, padroes_de } from './sessoes.js';
import { pedir } from '../nucleo/sinais.js';

const { avisar_na_barra, definir_aviso_da_capa, refazer_seletor, reler_se_mostrada } = pedir;

export const PRAZO_DO_CONTROLE_MS = 30000;
export const PAUSA_DO_COMANDO_MS = 120;
export const FOLGA_DO_RASCUNHO_MS = 1000;
export const PASSO_DAS_DECISOES_MS = 300;
export const MAX_SHIFT_TAB = 6;
export const LEITURAS_DO_RODAPE = 20;
export const PASSO_DO_RODAPE_MS = 50;
export const RELER_EM_MS = [400, 1500, 4000];

const esperar = (ms) => new Promise((ok) => setTimeout(ok, ms));

// ---- padrões das sessões novas ----

// Só a chave mudada entra; um valor guardado ilegível volta aos padrões vazios.
export function gravar_padroes(chave, valor) {
  mudar_json(CHAVE_PADROES, (v) => ({ ...padroes_de(v), [chave]: String(valor ?? '') }));
}

// ---- leituras ----

// O modo que o rodapé do claude mostra nas últimas 4 linhas não brancas da tela.
export function modo_pelas_linhas(linhas) {
  const ultimas = [];
  for (let i = linhas.length - 1; i >= 0 && ultimas.length < 4; i--) {
    const l = String(linhas[i] ?? '').trim().toLowerCase();
    if (l) ultimas.push(l);
  }
  for (const m of [...MODOS, ...MODOS_EXTRAS]) {
    if (ultimas.some((l) => l.includes(m.rodape))) return m.id;
  }
  return 'default';
}

export function modo_na_tela(s) {
  return modo_pelas_linhas(vistas_linhas(s));
}

// Com a janela do cache conhecida e ainda aberta, a próxima resposta relê a conversa sem cache.
export function marcar_relendo(s, oque) {
  if (!s.cache) return;
  const c = contagem_do_cache({ ...s, estado: 'pronta' }, true, ambiente.agora());
  if (!c || c === 'expirou') return;
  s.relendo = oque;
}

export function mudar_modo(s, id) {
  const modo = String(id ?? '');
  if (modo === 'plan' && s.modo && s.modo !== 'plan') s.modoAntesDoPlano = s.modo;
  s.modo = modo;
}

// Pseudo console: digita o comando, espera as decisões abertas (o Enter seria delas) e tecla Enter.
// Só num prompt vazio: o texto que a pessoa deixou nele iria junto, como uma mensagem ao modelo. Um
// comando nosso que acabou de ir com Enter ainda pode estar na tela por um instante: o texto só conta
// se durar a folga. Diz se digitou.
export async function digitar_comando(s, texto, pausa = PAUSA_DO_COMANDO_MS) {
  const fim = Date.now() + FOLGA_DO_RASCUNHO_MS;
  while (s.viva && rascunho_no_prompt(s) && Date.now() < fim) await esperar(100);
  if (rascunho_no_prompt(s)) {
    registrar(`aba ${s.id}: ${texto.split(' ')[0]} não digitado: o prompt do claude tem texto não enviado`);
    return false;
  }
  mandar_teclas(s, texto);
  await esperar(pausa);
  while (s.viva && s.decisoes.length) await esperar(PASSO_DAS_DECISOES_MS);
  if (s.viva) mandar_teclas(s, '\r');
  return true;
}

// Um /model ou /effort que não foi digitado: a pessoa fica sabendo por quê.
function avisar_do_rascunho(s, comando) {
  if (s.viva) avisar_na_barra(s, `${aviso_do_rascunho(s, comando)} Envie ou apague esse texto e escolha de novo.`);
}

function nome_do_modelo_id(s, id) {
  return nome_do_modelo(id, s.canal?.modelos ?? []);
}

// ---- trocas na hora ----

export async function trocar_modelo(s, id) {
  registrar(`aba ${s.id}: /model ${id}`);
  if (!s.canal) {
    if (await digitar_comando(s, `/model ${id}`)) return true;
    avisar_do_rascunho(s, '/model');
    return false;
  }
  const antes = s.canal.modeloId;
  let ok = false;
  try {
    await pedido_de_controle(s, { subtype: 'set_model', model: id }, PRAZO_DO_CONTROLE_MS);
    s.canal.modeloId = id;
    s.modeloEscolhido = id;
    s.modelo = nome_do_modelo_id(s, id);
    if (antes && antes !== id) marcar_relendo(s, 'modelo');
    ok = true;
  } catch (e) {
    const msg = texto_do_erro(e);
    registrar_erro(`aba ${s.id}: modelo ${id}: ${msg}`);
    if (tela.selecionada === s) {
      definir_aviso_da_capa(`O claude não trocou para ${nome_do_modelo_id(s, id)}: ${msg}`);
      refazer_seletor('cab-modelo');
    }
  }
  renderizar();
  return ok;
}

export async function trocar_effort(s, valor) {
  registrar(`aba ${s.id}: /effort ${valor}`);
  if (!s.canal && !(await digitar_comando(s, `/effort ${valor}`))) {
    avisar_do_rascunho(s, '/effort');
    return false;
  }
  if (valor === 'ultracode') s.ultracode = true;
  else if (valor === 'ultracode off') s.ultracode = false;
  if (!s.canal) return true;
  enviar_mensagem(s, [{ type: 'text', text: `/effort ${valor}` }]);
  if (!String(valor).startsWith('ultracode')) {
    const novo = valor === 'auto' ? '' : String(valor);
    if (novo !== s.effort) marcar_relendo(s, 'effort');
    s.effort = novo;
  }
  for (const ms of RELER_EM_MS) {
    setTimeout(() => {
      if (s.viva) reler_se_mostrada(s);
    }, ms);
  }
  renderizar();
  return true;
}

async function trocar_modo_no_fluxo(s, id) {
  s.trocandoModo = true;
  renderizar();
  try {
    const r = await pedido_de_controle(s, { subtype: 'set_permission_mode', mode: id }, PRAZO_DO_CONTROLE_MS);
    const modo = r && typeof r.mode === 'string' && r.mode ? r.mode : id;
    mudar_modo(s, modo);
    registrar(`aba ${s.id}: modo ${modo}`);
  } catch (e) {
    const msg = texto_do_erro(e);
    registrar_erro(`aba ${s.id}: modo ${id}: ${msg}`);
    if (tela.selecionada === s) definir_aviso_da_capa(`O claude não aceitou o modo ${nome_do_modo(id)}: ${msg}`);
  } finally {
    s.trocandoModo = false;
    renderizar();
  }
}

async function ler_rodape_ate_mudar(s, de) {
  for (let i = 0; i < LEITURAS_DO_RODAPE; i++) {
    await esperar(PASSO_DO_RODAPE_MS);
    const m = modo_na_tela(s);
    if (m !== de) return m;
  }
  return de;
}

async function trocar_modo_no_terminal(s, id) {
  if (tem_pedido_aberto(s)) {
    registrar(`aba ${s.id}: modo ${id} não aplicado: pedido do claude aberto (o Shift+Tab seria dele)`);
    return;
  }
  s.trocandoModo = true;
  renderizar();
  try {
    const inicial = modo_na_tela(s);
    let atual = inicial;
    for (let i = 0; i < MAX_SHIFT_TAB && atual !== id && s.viva; i++) {
      mandar_teclas(s, '\x1b[Z');
      const lido = await ler_rodape_ate_mudar(s, atual);
      if (lido === atual) {
        registrar(`aba ${s.id}: modo ${id}: a barra do prompt não mudou com Shift+Tab (ficou em ${atual})`);
        break;
      }
      atual = lido;
      if (atual === inicial) {
        registrar(`aba ${s.id}: modo ${id} não está no ciclo desta conta (voltou a ${inicial})`);
        break;
      }
    }
    mudar_modo(s, atual);
    if (atual === id) registrar(`aba ${s.id}: modo ${id}`);
  } finally {
    s.trocandoModo = false;
    renderizar();
  }
}

export async function trocar_modo(s, id) {
  if (s.trocandoModo || !s.viva) return;
  if (s.canal) await trocar_modo_no_fluxo(s, id);
  else await trocar_modo_no_terminal(s, id);
}
