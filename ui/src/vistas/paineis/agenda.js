// O painel das rotinas ao lado da conversa (#agenda), carregado na primeira vez que abre: os
// cartões das rotinas da sessão mostrada e o formulário que cria ou edita uma rotina com a frase de
// prévia calculada pelo lado nativo. O botão do cabeçalho e o item da lateral de uma rotina de
// conversa fechada são desenhados pelo cabeçalho e pela lateral.
import {
  andamento, andamento_em_texto, cancelar_rotinas, criar_rotina, descrever_quando, estender_prazo,
  extensao_do_prazo, guardar_agenda, montar, motor, ordenar, pausar_ou_retomar, pedir_seguinte,
  quando_relativo, rodar_agora, rotinas_da_sessao,
} from '../../sessoes/agenda/rotinas.js';
import { contagem, data_hora_local, data_local, dia_e_mes } from '../../sessoes/agenda/textos.js';
import { $, el, esconder } from '../dom.js';
import { ambiente, tela } from '../../nucleo/estado.js';
import { registrar, registrar_erro, texto_do_erro } from '../../nucleo/registro.js';
import { renderizar } from '../../nucleo/render.js';

export const NOTA_OUTRA_JANELA = 'As rotinas ficam na primeira janela do UVO: agende por lá.';
export const NOTA_SEM_CONVERSA = 'A sessão ainda não tem conversa: mande o primeiro pedido e agende depois.';
export const SEM_ROTINAS = 'Nenhuma rotina nesta conversa. Uma rotina é um pedido que o UVO manda a esta conversa nos '
  + 'horários marcados, até um prazo; o claude também pode agendar, se você pedir.';

// Aberto ou não fica no estado da página (tela.agendaAberta): o cabeçalho o mostra no botão.
export const painel = { assinatura: '' };
export const form = { editando: null, geracao: 0 };

const agora = () => ambiente.agora();

// ---- o painel ----

function mostra_o_painel(s) {
  return !!s && s.tipo === 'claude' && !!s.canal && tela.agendaAberta && !tela.painelLateral;
}

function nota_da_sessao(s) {
  if (!motor.ativa) return NOTA_OUTRA_JANELA;
  if (!s.sessao) return NOTA_SEM_CONVERSA;
  return '';
}

function botao_mini(rotulo, fn, { dica = '', classe = '' } = {}) {
  const b = el('button', `botao-mini${classe ? ` ${classe}` : ''}`, rotulo);
  b.type = 'button';
  if (dica) b.title = dica;
  b.addEventListener('click', fn);
  return b;
}

const falha_no_registro = (p) => Promise.resolve(p).catch((e) => registrar_erro(`agenda: ${texto_do_erro(e)}`));

export function cartao_da_rotina(r) {
  const a = andamento(r);
  const caixa = el('div', r.pausada ? 'rotina rotina-pausada' : 'rotina');
  caixa.dataset.rotina = r.id;
  const topo = el('div', 'rotina-topo');
  topo.append(el('span', 'rotina-cadencia', descrever_quando(r.quando)), ' ',
    el('span', 'rotina-id', r.criadaPor === 'claude' ? `${r.id} · criada pelo claude` : r.id));
  const pedido = el('div', 'rotina-pedido', r.pedido);
  pedido.title = r.pedido;
  caixa.append(topo, pedido, el('div', 'rotina-andamento', andamento_em_texto(r)));
  if (a.aviso) caixa.append(el('div', 'rotina-aviso', a.aviso));
  const acoes = el('div', 'rotina-acoes');
  const rodar = botao_mini('Rodar agora', () => rodar_agora(r), { dica: 'Manda o pedido agora; conta como uma execução' });
  rodar.disabled = !!a.pendente;
  acoes.append(rodar,
    r.pausada
      ? botao_mini('Retomar', () => falha_no_registro(pausar_ou_retomar(r)), { dica: 'Volta a rodar, a partir do horário seguinte' })
      : botao_mini('Pausar', () => falha_no_registro(pausar_ou_retomar(r)), { dica: 'Fica na lista e não roda até ser retomada' }),
    botao_mini('Editar', () => editar_rotina(r)));
  const ext = extensao_do_prazo(r);
  if (ext) acoes.append(botao_mini(ext.rotulo, () => falha_no_registro(estender_prazo(r))));
  acoes.append(botao_mini('Cancelar', () => cancelar_rotinas([r], 'pela pessoa, no painel'), { classe: 'rotina-cancelar' }));
  caixa.append(acoes);
  return caixa;
}

export function desenhar_agenda() {
  const caixa = $('agenda');
  const s = tela.selecionada;
  if (!mostra_o_painel(s)) {
    esconder(caixa, true);
    return;
  }
  esconder(caixa, false);
  garantir_formulario();
  if (form.editando && (!motor.lista.includes(form.editando) || andamento(form.editando).aba !== s)) limpar_formulario();
  const rotinas = ordenar(rotinas_da_sessao(s));
  const nota = nota_da_sessao(s);
  const assinatura = JSON.stringify([s.id, nota, rotinas.map((r) => [r.id, r.pedido, r.criadaPor,
    descrever_quando(r.quando), andamento_em_texto(r), extensao_do_prazo(r)?.rotulo ?? '', andamento(r).aviso,
    !!andamento(r).pendente, !!r.pausada])]);
  if (assinatura === painel.assinatura) return;
  painel.assinatura = assinatura;
  const lista = $('agenda-lista');
  const filhos = rotinas.map(cartao_da_rotina);
  if (rotinas.length && nota) filhos.push(el('p', 'agentes-vazio', nota));
  if (!rotinas.length) filhos.push(el('p', 'agentes-vazio', nota || SEM_ROTINAS));
  lista.replaceChildren(...filhos);
  esconder($('agenda-form'), !!nota);
}

export function alternar_agenda() {
  tela.agendaAberta = !tela.agendaAberta;
  painel.assinatura = '';
  renderizar();
  if (tela.agendaAberta) {
    // A prévia diz "hoje", "amanhã": ao abrir o painel ela é calculada de novo (o formulário
    // montado agora já a calcula).
    if (!garantir_formulario()) atualizar_formulario().catch(registrar_erro);
    ambiente.pedirQuadro(() => {
      const f = $('agenda-form');
      if (f && !f.hidden && !$('agenda').hidden) $('agenda-pedido')?.focus();
    });
  }
}

// ---- o formulário ----

const CAMPOS = {}; // id → elemento

function campo(id, tag, extra = {}) {
  const e = document.createElement(tag);
  e.id = id;
  Object.assign(e, extra);
  CAMPOS[id] = e;
  return e;
}

function opcoes(sel, pares) {
  sel.append(...pares.map(([v, t]) => {
    const o = document.createElement('option');
    o.value = v;
    o.textContent = t;
    return o;
  }));
  return sel;
}

function rotulado(texto, ...filhos) {
  const l = el('label', 'agenda-rotulo');
  l.append(el('span', null, texto), ...filhos);
  return l;
}

function montar_formulario(f) {
  const titulo = el('h3', 'agenda-form-titulo', 'Nova rotina');
  titulo.id = 'agenda-form-titulo';
  CAMPOS['agenda-form-titulo'] = titulo;
  const pedido = campo('agenda-pedido', 'textarea', { rows: 3, className: 'agenda-campo agenda-pedido' });
  const quando = opcoes(campo('agenda-quando', 'select', { className: 'agenda-campo' }),
    [['diario', 'Todo dia'], ['uteis', 'De segunda a sexta'], ['cada', 'A cada'], ['umaVez', 'Uma vez']]);
  const hora = campo('agenda-hora', 'input', { type: 'time', className: 'agenda-campo' });
  hora.setAttribute('aria-label', 'Hora');
  const intervalo = campo('agenda-intervalo', 'input', { type: 'number', min: '1', step: '1', className: 'agenda-numero' });
  intervalo.setAttribute('aria-label', 'Intervalo');
  const unidade = opcoes(campo('agenda-unidade', 'select', { className: 'agenda-campo' }), [['min', 'minutos'], ['h', 'horas']]);
  unidade.setAttribute('aria-label', 'Unidade do intervalo');
  const dataHora = campo('agenda-data-hora', 'input', { type: 'datetime-local', className: 'agenda-campo' });
  dataHora.setAttribute('aria-label', 'Data e hora');
  const bloco = campo('agenda-prazo-bloco', 'div', { className: 'agenda-prazo-bloco' });
  const prazo = opcoes(campo('agenda-prazo', 'select', { className: 'agenda-campo' }), [['ate', 'Até o dia'], ['vezes', 'Por']]);
  const ate = campo('agenda-ate', 'input', { type: 'date', className: 'agenda-campo' });
  ate.setAttribute('aria-label', 'Último dia');
  const vezes = campo('agenda-vezes', 'input', { type: 'number', min: '1', step: '1', className: 'agenda-numero' });
  vezes.setAttribute('aria-label', 'Número de execuções');
  const vezesRotulo = el('span', 'agenda-vezes-rotulo', 'execuções');
  vezesRotulo.id = 'agenda-vezes-rotulo';
  CAMPOS['agenda-vezes-rotulo'] = vezesRotulo;
  bloco.append(rotulado('Até quando', prazo, ate, vezes, vezesRotulo));
  const frase = campo('agenda-frase', 'p', { className: 'agenda-frase' });
  frase.setAttribute('aria-live', 'polite');
  const salvar = campo('agenda-salvar', 'button', { type: 'submit', className: 'botao primario', textContent: 'Agendar' });
  const desistir = campo('agenda-desistir', 'button', { type: 'button', className: 'botao', textContent: 'Cancelar edição' });
  desistir.addEventListener('click', () => {
    limpar_formulario();
    renderizar();
  });
  const botoes = el('div', 'agenda-botoes');
  botoes.append(salvar, desistir);
  f.replaceChildren(titulo, rotulado('O que pedir em cada execução', pedido),
    rotulado('Quando', quando, hora, intervalo, unidade, dataHora), bloco, frase, botoes);
  for (const c of [pedido, quando, hora, intervalo, unidade, dataHora, prazo, ate, vezes]) {
    c.addEventListener('input', () => atualizar_formulario());
    if (c.tagName === 'SELECT') c.addEventListener('change', () => atualizar_formulario());
  }
  f.addEventListener('submit', (ev) => {
    ev.preventDefault();
    salvar_formulario().catch(registrar_erro);
  });
}

const dois = (n) => String(n).padStart(2, '0');

export function limpar_formulario() {
  form.editando = null;
  if (!CAMPOS['agenda-pedido']) return;
  const t = agora();
  CAMPOS['agenda-pedido'].value = '';
  CAMPOS['agenda-quando'].value = 'diario';
  CAMPOS['agenda-hora'].value = '09:00';
  CAMPOS['agenda-intervalo'].value = '30';
  CAMPOS['agenda-unidade'].value = 'min';
  CAMPOS['agenda-data-hora'].value = data_hora_local(t + 3600000);
  CAMPOS['agenda-prazo'].value = 'ate';
  const d = new Date(t);
  CAMPOS['agenda-ate'].value = data_local(new Date(d.getFullYear(), d.getMonth(), d.getDate() + 7).getTime());
  CAMPOS['agenda-vezes'].value = '7';
  atualizar_formulario();
}

export function editar_rotina(r) {
  garantir_formulario();
  form.editando = r;
  const q = r.quando ?? {};
  CAMPOS['agenda-pedido'].value = r.pedido;
  CAMPOS['agenda-quando'].value = q.tipo;
  if (q.tipo === 'diario' || q.tipo === 'uteis') CAMPOS['agenda-hora'].value = `${dois(q.hora)}:${dois(q.minuto)}`;
  if (q.tipo === 'cada') {
    const m = Number(q.minutos) || 0;
    const horas = m > 0 && m % 60 === 0;
    CAMPOS['agenda-intervalo'].value = String(horas ? m / 60 : m);
    CAMPOS['agenda-unidade'].value = horas ? 'h' : 'min';
  }
  if (q.tipo === 'umaVez') CAMPOS['agenda-data-hora'].value = data_hora_local(q.em);
  else if (r.prazo && typeof r.prazo.ate === 'string') {
    CAMPOS['agenda-prazo'].value = 'ate';
    CAMPOS['agenda-ate'].value = r.prazo.ate;
  } else if (r.prazo && typeof r.prazo.vezes === 'number') {
    CAMPOS['agenda-prazo'].value = 'vezes';
    CAMPOS['agenda-vezes'].value = String(r.prazo.vezes);
  }
  atualizar_formulario();
  renderizar();
  CAMPOS['agenda-pedido'].focus();
}

// Os campos lidos: {quando, prazo} ou {mensagem}.
export function ler_formulario_da_rotina(v) {
  const tipo = v.quando;
  let quando;
  if (tipo === 'diario' || tipo === 'uteis') {
    const [h, m] = String(v.hora ?? '').split(':');
    const hora = h === undefined || h.trim() === '' ? NaN : Number(h);
    const minuto = m === undefined || m.trim() === '' ? NaN : Number(m);
    if (!v.hora || !Number.isFinite(hora) || !Number.isFinite(minuto)) return { mensagem: 'Escolha a hora.' };
    quando = { tipo, hora, minuto };
  } else if (tipo === 'cada') {
    const n = Math.floor(Number(v.intervalo));
    if (!(n >= 1)) return { mensagem: 'Diga de quanto em quanto tempo.' };
    quando = { tipo: 'cada', minutos: v.unidade === 'h' ? n * 60 : n };
  } else {
    const em = v.dataHora ? new Date(v.dataHora).getTime() : NaN;
    if (!Number.isFinite(em)) return { mensagem: 'Escolha a data e a hora.' };
    return { quando: { tipo: 'umaVez', em }, prazo: { ate: null, vezes: null } };
  }
  if (v.prazo === 'ate') {
    if (!v.ate) return { mensagem: 'Escolha até que dia a rotina roda.' };
    return { quando, prazo: { ate: v.ate, vezes: null } };
  }
  const vezes = Math.floor(Number(v.vezes));
  if (!(vezes >= 1)) return { mensagem: 'Diga quantas execuções.' };
  return { quando, prazo: { ate: null, vezes } };
}

function valores() {
  return {
    quando: CAMPOS['agenda-quando'].value,
    hora: CAMPOS['agenda-hora'].value,
    intervalo: CAMPOS['agenda-intervalo'].value,
    unidade: CAMPOS['agenda-unidade'].value,
    dataHora: CAMPOS['agenda-data-hora'].value,
    prazo: CAMPOS['agenda-prazo'].value,
    ate: CAMPOS['agenda-ate'].value,
    vezes: CAMPOS['agenda-vezes'].value,
  };
}

function frase(texto, erro) {
  const f = CAMPOS['agenda-frase'];
  f.textContent = texto;
  f.classList.toggle('erro', !!erro);
}

// A frase da prévia a partir da resposta de `rotina_montar`.
export function frase_da_previa(montada, prazo, editando) {
  const q = montada.quando;
  if (q.tipo === 'umaVez') return `Roda uma vez, ${quando_relativo(q.em)}.`;
  let vezes = montada.execucoes === null || montada.execucoes === undefined
    ? 'muitas execuções' : contagem(montada.execucoes, 'execução', 'execuções');
  const feitas = editando ? Number(editando.feitas) || 0 : 0;
  if (feitas > 0) {
    if (typeof prazo.vezes === 'number') vezes += ' ao todo';
    vezes += `, ${feitas} ${feitas === 1 ? 'já feita' : 'já feitas'}`;
  }
  let t = `Roda ${descrever_quando(q)}, a partir de ${quando_relativo(montada.proxima)}`;
  if (typeof prazo.ate === 'string' && prazo.ate) t += ` e até ${dia_e_mes(prazo.ate)}`;
  return `${t}: ${vezes}.`;
}

export function atualizar_formulario() {
  if (!CAMPOS['agenda-pedido']) return Promise.resolve();
  const v = valores();
  const tipo = v.quando;
  const diaria = tipo === 'diario' || tipo === 'uteis';
  esconder(CAMPOS['agenda-hora'], !diaria);
  esconder(CAMPOS['agenda-intervalo'], tipo !== 'cada');
  esconder(CAMPOS['agenda-unidade'], tipo !== 'cada');
  esconder(CAMPOS['agenda-data-hora'], tipo !== 'umaVez');
  esconder(CAMPOS['agenda-prazo-bloco'], tipo === 'umaVez');
  esconder(CAMPOS['agenda-ate'], v.prazo !== 'ate');
  esconder(CAMPOS['agenda-vezes'], v.prazo !== 'vezes');
  esconder(CAMPOS['agenda-vezes-rotulo'], v.prazo !== 'vezes');
  const ed = form.editando;
  CAMPOS['agenda-form-titulo'].textContent = ed ? `Editar a rotina ${ed.id}` : 'Nova rotina';
  CAMPOS['agenda-salvar'].textContent = ed ? 'Guardar' : 'Agendar';
  esconder(CAMPOS['agenda-desistir'], !ed);
  const lido = ler_formulario_da_rotina(v);
  const geracao = ++form.geracao;
  const salvar = CAMPOS['agenda-salvar'];
  salvar.disabled = true;
  if (lido.mensagem) {
    frase(lido.mensagem, true);
    return Promise.resolve();
  }
  return montar(lido.quando, null, lido.prazo).then((m) => {
    if (geracao !== form.geracao || !m || typeof m !== 'object' || !m.quando) return;
    frase(frase_da_previa(m, lido.prazo, form.editando), false);
    salvar.disabled = CAMPOS['agenda-pedido'].value.trim() === '';
  }, (e) => {
    if (geracao !== form.geracao) return;
    frase(`Não dá para agendar assim: ${texto_do_erro(e)}.`, true);
  });
}

export async function salvar_formulario() {
  const s = tela.selecionada;
  const lido = ler_formulario_da_rotina(valores());
  const pedido = CAMPOS['agenda-pedido'].value;
  if (!s || lido.mensagem || !pedido.trim()) return;
  const salvar = CAMPOS['agenda-salvar'];
  salvar.disabled = true;
  const r = form.editando;
  try {
    if (!r) {
      await criar_rotina(s, pedido, { quando: lido.quando, prazo: lido.prazo }, 'pessoa');
    } else {
      const m = await montar(lido.quando, null, lido.prazo);
      const seg = await pedir_seguinte({ quando: m.quando, prazo: m.prazo }, Number(r.feitas) || 0, agora());
      if (seg?.proxima === null || seg?.proxima === undefined) {
        const n = Number(r.feitas) || 0;
        throw new Error(`a rotina já rodou ${contagem(n, 'vez', 'vezes')}: com esse prazo não sobra execução`);
      }
      if (!motor.lista.includes(r)) throw new Error('a rotina foi cancelada enquanto era editada');
      r.pedido = pedido.trim();
      r.quando = m.quando;
      r.prazo = m.prazo;
      r.proxima = seg.proxima;
      const a = andamento(r);
      a.restantes = typeof seg.restantes === 'number' ? seg.restantes : null;
      a.pendente = null;
      a.aviso = '';
      registrar(`rotina ${r.id} editada: ${descrever_quando(r.quando)}`);
      guardar_agenda();
    }
  } catch (e) {
    frase(`Não deu para ${r ? 'guardar' : 'agendar'}: ${texto_do_erro(e)}.`, true);
    salvar.disabled = false;
    return;
  }
  limpar_formulario();
  renderizar();
}

// O formulário é montado quando o painel aparece pela primeira vez: a primeira tela não o mostra, e
// montá-lo (os campos de data e hora e a prévia pedida ao lado nativo) pesava no começo da página.
// true quando acabou de montar (a prévia já foi pedida).
function garantir_formulario() {
  if (CAMPOS['agenda-pedido']) return false;
  const f = $('agenda-form');
  if (!f) return false;
  montar_formulario(f);
  limpar_formulario();
  return true;
}

export function esquecer_agenda() {
  painel.ligado = false;
  painel.assinatura = '';
  form.editando = null;
  form.geracao = 0;
}
