// Os seletores de modelo, effort e modo do cabeçalho e da capa de conversa nova: desenhados por
// quem os mostra (peça comum do cabeçalho e do composer) e, ao mudar, a troca pedida ao modelo
// (sessoes/seletores.js).
import { $ } from './dom.js';
import { tela } from '../nucleo/estado.js';
import { registrar_erro } from '../nucleo/registro.js';
import { renderizar } from '../nucleo/render.js';
import { pedir } from '../nucleo/sinais.js';
import { EFFORTS, MODELOS, MODOS, rotulo_do_effort, rotulo_do_modo } from '../nucleo/tabelas.js';
import { trocar_effort, trocar_modelo, trocar_modo } from '../sessoes/seletores.js';

const { focar_sessao } = pedir;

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

// A troca falhou: o select volta a mostrar o estado da sessão no próximo desenho.
export function refazer_seletor(id) {
  chaves.delete(id);
}

// Só para os testes.
export function esquecer_seletores() {
  chaves.clear();
}
