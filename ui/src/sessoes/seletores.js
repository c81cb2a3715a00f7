// Modelo, effort e modo de permissão de uma sessão do claude: os seletores do cabeçalho e da capa
// de conversa nova, a troca na hora (pedido de controle ou comando de barra no stream-json; teclas
// no pseudo console), a escolha que espera a próxima mensagem, e os padrões das sessões novas.
import { pedido_de_controle, enviar_mensagem } from './canal_fluxo.js';
import { contagem_do_cache } from '../nucleo/cache.js';
import { definir_aviso_da_capa, focar_sessao } from '../vistas/composer.js';
import { $ } from '../vistas/dom.js';
import { ambiente, tela } from '../nucleo/estado.js';
import { mandar_teclas } from './escrita.js';
import { gravar_json } from '../nucleo/preferencias.js';
import { registrar, registrar_erro, texto_do_erro } from '../nucleo/registro.js';
import { renderizar } from '../nucleo/render.js';
import {
  EFFORTS, MODELOS, MODOS, MODOS_EXTRAS, nome_do_modelo, nome_do_modo, rotulo_do_effort, rotulo_do_modo,
} from '../nucleo/tabelas.js';
import { tem_pedido_aberto, vistas_linhas } from './tela_do_claude.js';
import { CHAVE_PADROES, padroes_de_sessao_nova } from './abertura.js';
import { reler_se_mostrada } from '../vistas/conversa.js';

export const PRAZO_DO_CONTROLE_MS = 30000;
export const PAUSA_DO_COMANDO_MS = 120;
export const PASSO_DAS_DECISOES_MS = 300;
export const MAX_SHIFT_TAB = 6;
export const LEITURAS_DO_RODAPE = 20;
export const PASSO_DO_RODAPE_MS = 50;
export const RELER_EM_MS = [400, 1500, 4000];

const esperar = (ms) => new Promise((ok) => setTimeout(ok, ms));

// ---- padrões das sessões novas ----

// Só a chave mudada entra; um valor guardado ilegível volta aos padrões vazios.
export function gravar_padroes(chave, valor) {
  const atual = padroes_de_sessao_nova();
  atual[chave] = String(valor ?? '');
  gravar_json(CHAVE_PADROES, atual);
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
export async function digitar_comando(s, texto, pausa = PAUSA_DO_COMANDO_MS) {
  mandar_teclas(s, texto);
  await esperar(pausa);
  while (s.viva && s.decisoes.length) await esperar(PASSO_DAS_DECISOES_MS);
  if (s.viva) mandar_teclas(s, '\r');
}

function nome_do_modelo_id(s, id) {
  return nome_do_modelo(id, s.canal?.modelos ?? []);
}

// ---- trocas na hora ----

export async function trocar_modelo(s, id) {
  registrar(`aba ${s.id}: /model ${id}`);
  if (!s.canal) {
    await digitar_comando(s, `/model ${id}`);
    return true;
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
      chaves.delete('cab-modelo');
    }
  }
  renderizar();
  return ok;
}

export async function trocar_effort(s, valor) {
  if (valor === 'ultracode') s.ultracode = true;
  else if (valor === 'ultracode off') s.ultracode = false;
  registrar(`aba ${s.id}: /effort ${valor}`);
  if (!s.canal) {
    await digitar_comando(s, `/effort ${valor}`);
    return;
  }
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

// ---- desenho dos seletores ----

const chaves = new Map(); // id do select → chave das opções desenhadas

// Primeira opção (valor vazio) com o estado atual, depois uma por item; a escolha pendente marcada.
// As opções só são refeitas quando a sessão, a primeira opção ou a pendente mudaram.
export function preencher_seletor(select, s, primeira, lista, pendente) {
  if (!select) return;
  const chave = JSON.stringify([s ? s.abertaEm : 0, s ? s.nome : '', primeira, pendente ?? '']);
  if (chaves.get(select.id) === chave && select.options.length === lista.length + 1) return;
  chaves.set(select.id, chave);
  const ops = [new Option(primeira, '')];
  for (const item of lista) ops.push(new Option(item.rotulo, item.valor));
  select.replaceChildren(...ops);
  select.value = pendente ?? '';
  if (select.value !== (pendente ?? '')) select.value = '';
}

const LISTA_MODELOS = MODELOS.map((m) => ({ valor: m.id, rotulo: m.rotulo }));
const LISTA_EFFORTS = EFFORTS.map((e) => ({ valor: e.valor, rotulo: e.rotulo }));
const LISTA_MODOS = MODOS.map((m) => ({ valor: m.id, rotulo: m.rotulo }));

export function desenhar_seletores_do_cabecalho(s) {
  preencher_seletor($('cab-modelo'), s, s.modelo || 'Modelo da conta', LISTA_MODELOS, s.modeloPedido);
  preencher_seletor($('cab-effort'), s, rotulo_do_effort(s), LISTA_EFFORTS, s.effortPedido);
  preencher_seletor($('cab-modo'), s, rotulo_do_modo(s), LISTA_MODOS, s.modoPedido);
}

export function desenhar_seletores_da_capa(s) {
  preencher_seletor($('capa-modelo'), s, s.modelo ? `${s.modelo} (atual)` : 'Modelo da conta', LISTA_MODELOS,
    s.modeloPedido);
  preencher_seletor($('capa-effort'), s, rotulo_do_effort(s), LISTA_EFFORTS, s.effortPedido);
  preencher_seletor($('capa-modo'), s, rotulo_do_modo(s), LISTA_MODOS, s.modoPedido);
}

// ---- mudanças nos selects ----

const CAMPO_PEDIDO = { modelo: 'modeloPedido', effort: 'effortPedido', modo: 'modoPedido' };

function na_capa(qual, valor) {
  const s = tela.selecionada;
  if (!s) return;
  s[CAMPO_PEDIDO[qual]] = valor;
  renderizar();
  focar_sessao(s);
}

// Modelo e effort do cabeçalho: esperam a próxima mensagem enquanto a sessão não pode trocar.
function no_cabecalho(qual, valor) {
  const s = tela.selecionada;
  if (!s) return;
  const campo = CAMPO_PEDIDO[qual];
  if (!valor) {
    s[campo] = '';
    renderizar();
    return;
  }
  const espera = s.tipo === 'claude' && ((s.canal && !s.canal.pronto) || !s.canal || s.estado === 'abrindo');
  if (espera) {
    s[campo] = valor;
    renderizar();
    return;
  }
  s[campo] = '';
  const troca = qual === 'modelo' ? trocar_modelo(s, valor) : trocar_effort(s, valor);
  Promise.resolve(troca).catch(registrar_erro);
  renderizar();
  focar_sessao(s);
}

function modo_no_cabecalho(valor) {
  const s = tela.selecionada;
  if (!s) return;
  if (!valor) {
    s.modoPedido = '';
    renderizar();
    return;
  }
  if (s.capa || s.estado === 'abrindo') {
    s.modoPedido = valor;
    renderizar();
    return;
  }
  s.modoPedido = '';
  renderizar();
  trocar_modo(s, valor).then(() => {
    if (tela.selecionada === s) focar_sessao(s);
  }, registrar_erro);
}

export function instalar_seletores() {
  const ligar = (id, fn) => {
    const e = $(id);
    if (e) e.addEventListener('change', () => fn(e.value));
  };
  ligar('capa-modelo', (v) => na_capa('modelo', v));
  ligar('capa-effort', (v) => na_capa('effort', v));
  ligar('capa-modo', (v) => na_capa('modo', v));
  ligar('cab-modelo', (v) => no_cabecalho('modelo', v));
  ligar('cab-effort', (v) => no_cabecalho('effort', v));
  ligar('cab-modo', modo_no_cabecalho);
}

// Só para os testes.
export function esquecer_seletores() {
  chaves.clear();
}
