// A conversa de uma sessão do claude, lida aos pedaços do transcript (`ler_conversa`): um
// elemento por item, pedidos abrindo as vezes, ferramentas em caixas que passam de rodando a
// feitas ou falhas quando o resultado chega, e o fim acompanhado enquanto a pessoa não rola para
// cima. Por cima do transcript: o texto ao vivo, a linha do que a sessão está fazendo e, depois
// que a sessão acabou, o que o claude disse por último.
import { formatar_hora, ultimo_componente, formatador } from '../nucleo/ajudas.js';
import { ler_cabecalho_da_rotina, nota_da_rotina } from '../sessoes/agenda/textos.js';
import { marcar_caminho } from './caminhos_citados.js';
import { acoes_do_pedido } from './conversa/voltar.js';
import { $, el, esconder } from './dom.js';
import { ambiente, tela } from '../nucleo/estado.js';
import { icone_estado } from './icones.js';
import { botao_copiar, renderizar_markdown } from './markdown.js';
import { invocar } from '../nucleo/nativo.js';
import { registrar_erro, texto_do_erro } from '../nucleo/registro.js';
import {
  conversa_trabalhando, ir_ao_fim, largar_area, passa_entre_areas, saindo_no_fim, seguimento, seguir_o_fim, vigiar_area,
  volta_no_fim,
} from './seguir.js';
import { objeto } from '../nucleo/valores.js';
import { marcar_remoto } from '../sessoes/remoto.js';

export const RELER_DE_NOVO_MS = 900;
export const RELER_EM_SEGUIDA_MS = [400, 1500, 4000];
export const PERIODO_DA_RELEITURA_MS = 1500;
export const MAX_SEGUIDAS = 64;
export const TEXTO_CORTADA = 'O começo desta conversa ficou de fora: aqui estão os últimos 4 MB.';
// A primeira leitura traz só o fim (a primeira tela sai logo) e a seguinte, o resto dos 4 MB
// logo antes dele, desenhado por cima.
export const JANELA_DO_FIM_PRIMEIRO = 262144;
export const JANELA_DE_TRAS = 4194304 - JANELA_DO_FIM_PRIMEIRO;
export const PEDACO_DE_TRAS = 524288;
// O que vem de trás entra em fatias: itens montados até passar deste tempo, e a página respira
// (desenha, atende cliques) antes da fatia seguinte.
export const FATIA_MS = 12;
// Uma primeira leitura que pesa mais que isto (ver `peso_do_item`) entra como a de trás: só o que
// está à vista é montado.
export const MUITOS_DE_UMA_VEZ = 40;
export const VEZES_POR_LUGAR = 8;
// O peso de um lugar vazio: montá-lo é uma tarefa de poucos milissegundos.
export const PESO_POR_LUGAR = 16;
export const MAX_LINHAS_DO_WRITE = 60;
export const SAIDA_CURTA = 160;

// ---- regras puras ----

function texto(v) {
  return typeof v === 'string' ? v : '';
}

// Duração em pt-BR: "42 s", "1 min 15 s", "1 h 2 min".
export function duracao_texto(ms) {
  const s = Math.floor(Math.max(0, Number(ms) || 0) / 1000 + 0.5);
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min ${s % 60} s`;
  return `${Math.floor(s / 3600)} h ${Math.floor((s % 3600) / 60)} min`;
}

export function texto_pensou(desdeMs, ateMs) {
  const gap = desdeMs !== null && ateMs !== null ? ateMs - desdeMs : 0;
  return gap >= 1000 ? `pensou por ${duracao_texto(gap)}` : 'pensou';
}

// A hora de um item em ms, ou null quando não é uma data válida.
export function ler_hora(v) {
  if (typeof v !== 'string' || v === '') return null;
  const t = Date.parse(v);
  return Number.isFinite(t) ? t : null;
}

// A dica "(ctrl+o to …)" do terminal do claude não vale aqui.
export function sem_dica_do_terminal(t) {
  return String(t ?? '').replace(/\s*\(ctrl\+o to\b[^)]*\)/i, '');
}

// Linhas de um texto para um trecho: uma quebra final sai; um texto vazio ou que não é texto não
// tem linhas.
export function linhas_do_texto(v) {
  if (typeof v !== 'string' || v === '') return [];
  return v.replace(/\r?\n$/, '').split(/\r?\n/);
}

function curto(t, limite) {
  const letras = Array.from(String(t).replace(/\s+/g, ' ').trim());
  return letras.length <= limite ? letras.join('') : letras.slice(0, limite - 1).join('') + '…';
}

const EDICOES = new Set(['Edit', 'MultiEdit', 'Write', 'NotebookEdit']);

// Título, alvo e se a caixa começa aberta, pelo nome da ferramenta e a entrada.
export function titulo_da_ferramenta(nome, entradaBruta) {
  const e = objeto(entradaBruta);
  const ultima = () => ultimo_componente(texto(e.file_path) || texto(e.notebook_path) || texto(e.path));
  if (nome === 'Bash') {
    if (texto(e.description)) return { titulo: 'Bash', alvo: e.description, aberta: true, codigo: false };
    return { titulo: 'Bash', alvo: texto(e.command) ? curto(e.command, 120) : '', aberta: true, codigo: true };
  }
  if (EDICOES.has(nome)) return { titulo: nome, alvo: ultima(), aberta: true, codigo: false };
  if (nome === 'Read') return { titulo: 'Read', alvo: ultima(), aberta: false, codigo: false };
  if (nome === 'Grep') {
    let alvo = texto(e.pattern) ? `"${e.pattern}"` : '';
    if (texto(e.path)) alvo += ` em ${ultimo_componente(e.path)}`;
    return { titulo: 'Grep', alvo, aberta: false, codigo: false };
  }
  if (nome === 'Glob') return { titulo: 'Glob', alvo: texto(e.pattern), aberta: false, codigo: false };
  if (nome === 'Agent' || nome === 'Task') {
    const alvo = [texto(e.subagent_type), texto(e.description)].filter(Boolean).join(': ');
    return { titulo: 'Agent', alvo, aberta: false, codigo: false };
  }
  if (nome === 'WebFetch') return { titulo: 'WebFetch', alvo: texto(e.url), aberta: false, codigo: false };
  if (nome === 'WebSearch') return { titulo: 'WebSearch', alvo: texto(e.query), aberta: false, codigo: false };
  if (nome === 'TodoWrite') return { titulo: 'Tarefas', alvo: '', aberta: true, codigo: false };
  if (nome === 'ExitPlanMode') return { titulo: 'Plano', alvo: '', aberta: true, codigo: false };
  if (nome === 'AskUserQuestion') return { titulo: 'Pergunta', alvo: '', aberta: true, codigo: false };
  if (nome.startsWith('mcp__')) {
    const partes = nome.split('__');
    const titulo = partes.length > 2 ? partes.slice(2).join('__') : nome;
    return { titulo, alvo: partes[1] ?? '', aberta: false, codigo: false };
  }
  const alvo = [e.query, e.prompt, e.url].find((v) => texto(v) !== '') ?? '';
  return { titulo: nome, alvo, aberta: false, codigo: false };
}

// O caminho que o alvo de uma caixa abre, ou '' quando não abre nada.
export function caminho_da_ferramenta(nome, entradaBruta) {
  if (!['Read', ...EDICOES].includes(nome)) return '';
  const e = objeto(entradaBruta);
  const caminho = texto(e.file_path) || texto(e.notebook_path);
  if (!caminho) return '';
  if (nome === 'Read' && typeof e.offset === 'number' && e.offset > 1) return `${caminho}:${e.offset}`;
  return caminho;
}

// O Markdown das perguntas de AskUserQuestion.
export function markdown_das_perguntas(entradaBruta) {
  const perguntas = Array.isArray(objeto(entradaBruta).questions) ? objeto(entradaBruta).questions : [];
  return perguntas.map((p) => {
    const q = objeto(p);
    const linhas = [`**${texto(q.question)}**`];
    for (const o of Array.isArray(q.options) ? q.options : []) linhas.push(`- ${texto(objeto(o).label)}`);
    return linhas.join('\n');
  }).join('\n\n');
}

export function marca_da_tarefa(status) {
  if (status === 'completed') return '☑';
  if (status === 'in_progress') return '◐';
  return '☐';
}

// Linhas de um diff, com os números que cada uma mostra (null quando o trecho não tem início).
export function linhas_do_diff(trechos) {
  const saida = [];
  (Array.isArray(trechos) ? trechos : []).forEach((t, i) => {
    const trecho = objeto(t);
    if (i > 0) saida.push({ separador: true });
    const comNumero = typeof trecho.inicio === 'number';
    let velho = Number(trecho.inicio) || 0;
    let novo = Number(trecho.novoInicio) || 0;
    for (const bruta of Array.isArray(trecho.linhas) ? trecho.linhas : []) {
      const l = String(bruta ?? '');
      if (l.startsWith('\\')) continue;
      let numero;
      let tipo;
      if (l.startsWith('-')) {
        numero = velho++;
        tipo = 'sai';
      } else if (l.startsWith('+')) {
        numero = novo++;
        tipo = 'entra';
      } else {
        numero = novo;
        velho++;
        novo++;
        tipo = '';
      }
      saida.push({ tipo, numero: comNumero ? numero : null, sinal: tipo ? l[0] : ' ', texto: l.slice(1) });
    }
  });
  return saida;
}

// ---- estado ----

export function nova_conversa() {
  return {
    el: null,
    transcript: '',
    fim: null,
    lendo: false,
    deNovo: false,
    erroAvisado: false,
    rolagem: null,
    ancora: null, // {el, desvio}: o item que estava no alto quando a conversa saiu da vista
    rolo: null, // a área (a rolagem) desta conversa na pilha
    ferramentas: new Map(),
    orfaos: new Map(), // id → resultado lido antes da sua ferramenta (o fim veio primeiro)
    guardandoOrfaos: false,
    compactou: false,
    turno: null,
    turnos: [],
    ultimaHora: null,
    seguidas: 0,
    fechamento: null,
    previa: null, // bifurcação ou retomada: a conversa de origem mostrada até o transcript novo ter itens
    tras: null, // o desenho em fatias do que vem antes do fim, enquanto dura
  };
}

// O registro da conversa de uma sessão; a lista é criada na primeira vez que a página a usa.
export function conversa_de(s) {
  if (!s.conversa || !(s.conversa.ferramentas instanceof Map)) s.conversa = nova_conversa();
  const c = s.conversa;
  if (!c.el) c.el = el('div', 'conversa-lista');
  // A área nasce com a conversa de uma sessão aberta: o que chega em segundo plano já é desenhado
  // nela, e a primeira vez que ela é mostrada não monta nada.
  if (!c.rolo && typeof document !== 'undefined' && tela.sessoes.includes(s)) {
    const pilha = $('conversas');
    if (pilha) area_da_conversa(c, pilha);
  }
  return c;
}

const dadosDaCaixa = new WeakMap(); // caixa de ferramenta → {nome, entrada}

// ---- elementos ----

const fmtCompleto = formatador(Intl.DateTimeFormat, { dateStyle: 'full', timeStyle: 'medium' });

function rotulo_de_hora(t) {
  const r = el('span', 'passo-hora', formatar_hora(t));
  r.title = fmtCompleto().format(new Date(t));
  return r;
}

function passo(e, tipo, hora) {
  e.classList.add('passo');
  e.dataset.passo = tipo;
  if (hora !== null) {
    if (tipo === 'ferramenta') e.querySelector(':scope > summary').appendChild(rotulo_de_hora(hora));
    else e.prepend(rotulo_de_hora(hora));
  }
  return e;
}

function secao(rotulo, conteudo, saida = false) {
  const s = el('div', saida ? 'ferr-es ferr-saida' : 'ferr-es');
  s.appendChild(el('span', 'ferr-rotulo', rotulo));
  const pre = el('pre', 'ferr-texto', conteudo);
  s.appendChild(pre);
  s.appendChild(botao_copiar(() => conteudo));
  vigiar_corte(pre);
  return s;
}

function diff_de(trechos) {
  const d = el('div', 'diff');
  for (const l of linhas_do_diff(trechos)) {
    if (l.separador) {
      d.appendChild(el('div', 'diff-sep', '⋯'));
      continue;
    }
    const linha = el('div', l.tipo ? `diff-linha ${l.tipo}` : 'diff-linha');
    if (l.numero !== null) linha.appendChild(el('span', 'diff-num', String(l.numero)));
    linha.appendChild(el('span', 'diff-sinal', l.sinal));
    linha.appendChild(el('span', 'diff-texto', l.texto));
    d.appendChild(linha);
  }
  return d;
}

function trecho_da_edicao(velho, novo) {
  return { linhas: [...linhas_do_texto(velho).map((l) => `-${l}`), ...linhas_do_texto(novo).map((l) => `+${l}`)] };
}

function corpo_da_ferramenta(nome, e) {
  const corpo = el('div', 'ferr-corpo');
  if (nome === 'Bash') {
    if (texto(e.command)) corpo.appendChild(secao('IN', e.command));
  } else if (nome === 'Edit') {
    corpo.appendChild(diff_de([trecho_da_edicao(e.old_string, e.new_string)]));
  } else if (nome === 'MultiEdit') {
    const edicoes = Array.isArray(e.edits) ? e.edits : [];
    if (edicoes.length) {
      corpo.appendChild(diff_de(edicoes.map((x) => trecho_da_edicao(objeto(x).old_string, objeto(x).new_string))));
    }
  } else if (nome === 'Write') {
    const linhas = linhas_do_texto(e.content).slice(0, MAX_LINHAS_DO_WRITE).map((l) => `+${l}`);
    if (linhas.length) corpo.appendChild(diff_de([{ inicio: 1, novoInicio: 1, linhas }]));
  } else if (nome === 'TodoWrite') {
    const lista = el('ul', 'ferr-tarefas');
    for (const t of Array.isArray(e.todos) ? e.todos : []) {
      lista.appendChild(el('li', null, `${marca_da_tarefa(objeto(t).status)} ${texto(objeto(t).content)}`));
    }
    if (lista.childElementCount) corpo.appendChild(lista);
  } else if (nome === 'ExitPlanMode') {
    if (texto(e.plan)) corpo.appendChild(renderizar_markdown(e.plan));
  } else if (nome === 'AskUserQuestion') {
    const md = markdown_das_perguntas(e);
    if (md) corpo.appendChild(renderizar_markdown(md));
  } else if (nome !== 'Agent' && nome !== 'Task') {
    if (Object.keys(e).length) corpo.appendChild(secao('IN', JSON.stringify(e, null, 2)));
  }
  // Um diff sem linhas também não conta.
  for (const d of corpo.querySelectorAll('.diff')) if (!d.childElementCount) d.remove();
  return corpo.childElementCount ? corpo : null;
}

function caixa_de_ferramenta(item) {
  const nome = String(item.nome ?? '');
  const entrada = objeto(item.entrada);
  const info = titulo_da_ferramenta(nome, entrada);
  const caixa = document.createElement('details');
  caixa.className = 'ferr';
  caixa.dataset.estado = 'rodando';
  caixa.dataset.ferramenta = nome;
  caixa.open = info.aberta;
  const resumo = el('summary', 'ferr-resumo');
  resumo.appendChild(el('span', 'ferr-nome', info.titulo));
  if (info.alvo) {
    const alvo = el(info.codigo ? 'code' : 'span', 'ferr-alvo', info.alvo);
    alvo.title = texto(entrada.file_path) || info.alvo;
    const caminho = caminho_da_ferramenta(nome, entrada);
    if (caminho) {
      try {
        marcar_caminho(alvo, caminho);
      } catch (err) {
        registrar_erro(err);
      }
    }
    resumo.appendChild(alvo);
  }
  caixa.appendChild(resumo);
  const corpo = corpo_da_ferramenta(nome, entrada);
  if (corpo) caixa.appendChild(corpo);
  dadosDaCaixa.set(caixa, { nome, entrada });
  return caixa;
}

const SEM_SAIDA = new Set(['Edit', 'MultiEdit', 'Write', 'TodoWrite', 'ExitPlanMode', 'AskUserQuestion']);

export function resultado_na_caixa(caixa, item) {
  const { nome } = dadosDaCaixa.get(caixa) ?? { nome: caixa.dataset.ferramenta ?? '' };
  const erro = item.erro === true;
  caixa.dataset.estado = erro ? 'erro' : 'ok';
  const r = String(item.texto ?? '').replace(/\s+$/, '');
  let corpo = caixa.querySelector(':scope > .ferr-corpo');
  if (!corpo) corpo = el('div', 'ferr-corpo');
  if (Array.isArray(item.diff) && item.diff.length) {
    corpo.replaceChildren(diff_de(item.diff));
    if (erro && r) corpo.appendChild(secao('ERRO', r, true));
  } else if (nome === 'Bash') {
    corpo.appendChild(secao('OUT', r || '(sem saída)', true));
  } else if (nome === 'Agent' || nome === 'Task') {
    if (r) corpo.appendChild(renderizar_markdown(r));
  } else if (erro || !SEM_SAIDA.has(nome)) {
    if (r) corpo.appendChild(secao(erro ? 'ERRO' : 'OUT', r, true));
    if (erro) caixa.open = true;
  }
  if (!corpo.childElementCount) corpo.remove();
  else if (!corpo.parentElement) caixa.appendChild(corpo);
}

// ---- seções que recolhem ----

let observadorDeCorte = null;

// Todas as medidas primeiro, depois as classes: medir depois de mudar uma classe refaria o layout
// a cada seção (com uma conversa longa entrando, milhares de vezes num quadro).
function conferir_cortes(pres) {
  const medidas = [];
  for (const pre of pres) {
    const corpo = pre.closest('.ferr-corpo');
    if (corpo && !corpo.classList.contains('aberto')) medidas.push([pre, corpo, pre.scrollHeight - pre.clientHeight > 2]);
  }
  const corpos = new Set();
  for (const [pre, corpo, corta] of medidas) {
    pre.classList.toggle('corta', corta);
    corpos.add(corpo);
  }
  for (const corpo of corpos) {
    const recolhivel = !!corpo.querySelector('.ferr-es pre.corta');
    corpo.classList.toggle('recolhivel', recolhivel);
    if (recolhivel) corpo.title = 'Clique para ver tudo';
    else corpo.removeAttribute('title');
  }
}

function vigiar_corte(pre) {
  if (typeof ResizeObserver !== 'function') return;
  observadorDeCorte ??= new ResizeObserver((entradas) => conferir_cortes(entradas.map((e) => e.target)));
  observadorDeCorte.observe(pre);
}

function clique_na_secao(ev) {
  const alvo = ev.target instanceof Element ? ev.target : null;
  if (!alvo || alvo.closest('.botao-copiar')) return;
  const sec = alvo.closest('.ferr-es');
  const corpo = sec ? sec.closest('.ferr-corpo') : null;
  if (!corpo || !corpo.classList.contains('recolhivel')) return;
  const selecao = typeof getSelection === 'function' ? getSelection() : null;
  if (selecao && !selecao.isCollapsed && selecao.toString() !== '' && corpo.contains(selecao.anchorNode)) return;
  const abrir = !corpo.classList.contains('aberto');
  corpo.classList.toggle('aberto', abrir);
  corpo.title = abrir ? 'Clique para recolher' : 'Clique para ver tudo';
  if (!abrir) for (const pre of corpo.querySelectorAll('.ferr-es pre')) pre.scrollTop = 0;
}

// ---- itens ----

function caixa_do_pedido(s, item, hora, comAcoes) {
  const caixa = el('div', 'msg-pedido');
  let t = String(item.texto ?? '');
  const cabecalho = ler_cabecalho_da_rotina(t);
  if (cabecalho) t = cabecalho.texto;
  caixa.appendChild(el('div', 'msg-pedido-texto', t));
  if (hora !== null) {
    const h = el('span', 'msg-hora', formatar_hora(hora));
    h.title = fmtCompleto().format(new Date(hora));
    caixa.appendChild(h);
  }
  if (cabecalho) {
    const nota = el('div', 'msg-no-meio', nota_da_rotina(cabecalho.nota));
    nota.title = `Rotina agendada no UVO · ${cabecalho.nota}`;
    caixa.appendChild(nota);
  }
  const imagens = Number(item.imagens) || 0;
  if (imagens > 0) caixa.appendChild(el('div', 'msg-anexo', imagens === 1 ? '1 imagem anexada' : `${imagens} imagens anexadas`));
  const documentos = Number(item.documentos) || 0;
  if (documentos > 0) caixa.appendChild(el('div', 'msg-anexo', documentos === 1 ? '1 PDF anexado' : `${documentos} PDFs anexados`));
  if (item.noMeio === true) caixa.appendChild(el('div', 'msg-no-meio', 'mandado com o claude trabalhando'));
  if (comAcoes && s.tipo === 'claude' && item.uuid && item.noMeio !== true) {
    try {
      const acoes = acoes_do_pedido(s, cabecalho ? { ...item, texto: t } : item);
      if (acoes) caixa.appendChild(acoes);
    } catch (e) {
      registrar_erro(e);
    }
  }

  const turno = el('section', 'conversa-turno');
  turno.appendChild(caixa);
  const eco = el('div', 'pedido-eco');
  const botao = el('button', 'pedido-eco-botao');
  botao.type = 'button';
  botao.title = 'Voltar ao pedido';
  botao.tabIndex = -1;
  botao.appendChild(el('span', 'pedido-eco-texto', t));
  if (hora !== null) botao.appendChild(el('span', 'msg-hora', formatar_hora(hora)));
  botao.addEventListener('click', () => {
    const area = $('conversa');
    if (!area) return;
    area.scrollTop += caixa.getBoundingClientRect().top - area.getBoundingClientRect().top;
  });
  eco.appendChild(botao);
  turno.appendChild(eco);
  return turno;
}

function saida_do_comando(s, c, item, hora) {
  const t = sem_dica_do_terminal(String(item.texto ?? ''));
  const erro = item.erro === true;
  let e;
  if (!/[\r\n]/.test(t) && Array.from(t).length <= SAIDA_CURTA) {
    e = el('div', erro ? 'msg-saida erro' : 'msg-saida', t);
  } else {
    e = el('div', 'ferr-corpo msg-saida-bloco');
    e.appendChild(secao(erro ? 'ERRO' : 'OUT', t, true));
  }
  let ultimo;
  if (c.turno) ultimo = c.turno.lastElementChild;
  else if (c.antesDe !== undefined) ultimo = c.ultimoSolto;
  else ultimo = c.el.lastElementChild;
  if (ultimo && ultimo === c.fechamento) ultimo = ultimo.previousElementSibling;
  if (ultimo && ultimo.dataset.passo === 'aviso' && !ultimo.dataset.comSaida) {
    ultimo.appendChild(e);
    ultimo.dataset.comSaida = '1';
    return null;
  }
  const p = passo(e, 'aviso', hora);
  p.dataset.comSaida = '1';
  return p;
}

function aviso_do_remoto(s, item, hora) {
  if (hora !== null && hora >= s.abertaEm - 2000) {
    marcar_remoto(s, item.ligado === true, 'transcript', texto(item.url) || undefined);
  }
  const e = el('div', 'msg-aviso');
  if (item.ligado === true && texto(item.url)) {
    e.append('controle remoto ligado · ');
    const a = el('a', null, item.url.replace(/^https:\/\//, ''));
    a.href = item.url;
    a.rel = 'noreferrer';
    e.appendChild(a);
  } else {
    e.textContent = item.ligado === true ? 'controle remoto ligado' : 'controle remoto desligado';
  }
  return passo(e, 'aviso', hora);
}

// O elemento de um item, ou null quando o item não faz elemento.
function elemento_do_item(s, c, item, hora) {
  switch (item.tipo) {
    case 'pedido':
      return caixa_do_pedido(s, item, hora, c.antesDe === undefined || c.comAcoes(item));
    case 'texto':
      return passo(renderizar_markdown(String(item.texto ?? '')), 'texto', hora);
    case 'pensamento':
      return passo(el('div', 'msg-pensou', texto_pensou(c.ultimaHora, hora)), 'pensamento', hora);
    case 'ferramenta': {
      const caixa = caixa_de_ferramenta(item);
      // Chamada antes de este registro existir: é de um claude anterior (a conversa retomada ou
      // reaberta), que não a acaba mais. Sem resultado, fica interrompida.
      if (hora !== null && Number.isFinite(s?.abertaEm) && hora < s.abertaEm) caixa.dataset.estado = 'interrompida';
      if (item.id !== undefined && item.id !== null && item.id !== '') {
        const id = String(item.id);
        if (!c.ferramentas.has(id) || c.antesDe === undefined) c.ferramentas.set(id, caixa);
        // O resultado que chegou antes (o fim foi desenhado primeiro) entra agora.
        const orfao = c.orfaos.get(id);
        if (orfao) {
          c.orfaos.delete(id);
          resultado_na_caixa(caixa, orfao);
        }
      }
      return passo(caixa, 'ferramenta', hora);
    }
    case 'resultado': {
      const caixa = c.ferramentas.get(String(item.id ?? ''));
      if (caixa) resultado_na_caixa(caixa, item);
      else if (c.guardandoOrfaos) c.orfaos.set(String(item.id ?? ''), item);
      return null;
    }
    case 'aviso':
      // De trás, quem tem ações já foi decidido antes de desenhar (comAcoes).
      if (item.compactou === true && c.antesDe === undefined) {
        c.compactou = true;
        c.compactacoes = (c.compactacoes ?? 0) + 1;
        for (const x of c.el.querySelectorAll('.pedido-acoes, .pedido-voltar')) x.remove();
      }
      return passo(el('div', 'msg-aviso', String(item.texto ?? '')), 'aviso', hora);
    case 'saida':
      return saida_do_comando(s, c, item, hora);
    case 'duracao':
      return el('div', 'msg-duracao', `trabalhou por ${duracao_texto(item.ms)}`);
    case 'remoto':
      return aviso_do_remoto(s, item, hora);
    default:
      return null;
  }
}

function acrescentar(c, item, e) {
  if (c.antesDe !== undefined) {
    // De trás: a vez nova e os itens soltos entram antes do que já está na lista.
    if (item.tipo === 'pedido' || !c.turno) {
      c.lista.insertBefore(e, c.antesDe);
      c.primeiro ??= e;
      if (item.tipo === 'pedido') c.turno = e;
      else c.ultimoSolto = e;
    } else {
      c.turno.appendChild(e);
    }
    return;
  }
  if (item.tipo === 'pedido') {
    c.el.appendChild(e);
    c.turno = e;
    c.turnos.push(e);
  } else {
    (c.turno ?? c.el).appendChild(e);
  }
}

function esvaziar(c) {
  c.fim = null;
  c.ferramentas.clear();
  c.orfaos = new Map();
  c.compactou = false;
  c.turno = null;
  c.turnos = [];
  c.ultimaHora = null;
  c.fechamento = null;
  c.tras?.observador?.disconnect();
  c.tras = null;
  c.el.replaceChildren();
}

// ---- aviso de fechamento ----

// A sessão acabou: as ferramentas que ainda rodavam não vão ter resultado. Só olha de novo quando a
// lista de ferramentas cresceu (o resto do transcript lido depois do fim).
function interromper_ferramentas(c) {
  if (c.interrompidasAte === c.ferramentas.size) return;
  c.interrompidasAte = c.ferramentas.size;
  for (const caixa of c.ferramentas.values()) if (caixa.dataset.estado === 'rodando') caixa.dataset.estado = 'interrompida';
}

export function aviso_de_fechamento(s) {
  const c = conversa_de(s);
  if (!s.viva) interromper_ferramentas(c);
  const linhas = Array.isArray(s.telaFinal) ? s.telaFinal : [];
  if (s.viva || linhas.length === 0) return;
  if (!c.fechamento) {
    const b = el('div', 'conversa-fechou');
    b.appendChild(el('p', null, s.transcript
      ? 'O claude desta sessão saiu com erro. O que ele disse por último:'
      : 'O claude fechou antes de abrir a conversa. O que ele mostrou por último:'));
    b.appendChild(el('pre', null, linhas.join('\n')));
    c.fechamento = b;
  }
  if (c.el.lastElementChild !== c.fechamento) c.el.appendChild(c.fechamento);
}

// ---- leitura ----

// Desenha os itens de uma leitura em `c` (o registro da conversa ou o de uma parte de antes).
function desenhar_itens(s, c, itens) {
  for (const bruto of itens) desenhar_um(s, c, objeto(bruto));
}

// `inicio` de uma leitura do fim que deixou o começo de fora: onde a leitura de trás para.
function inicio_para_tras(r) {
  return r.cortada === true && Number.isSafeInteger(r.inicio) && r.inicio > 0 ? r.inicio : null;
}

function aplicar_leitura(s, c, resposta) {
  const r = objeto(resposta);
  if (r.recomecou === true) esvaziar(c);
  // Com o resto ainda por vir de trás, o aviso do corte espera a leitura de trás.
  const paraTras = c.fim === null && inicio_para_tras(r) !== null;
  const itens = Array.isArray(r.itens) ? r.itens : [];
  if (c.fim === null && !c.el.firstChild && peso_de(itens.map(objeto), 0, itens.length) > MUITOS_DE_UMA_VEZ) {
    desenhar_por_cima(s, c, itens, { cortada: r.cortada === true && !paraTras, doFim: true });
  } else {
    if (c.fim === null && r.cortada === true && !paraTras) c.el.appendChild(el('p', 'conversa-cortada', TEXTO_CORTADA));
    // Enquanto o que vem de trás entra, um resultado de uma ferramenta de lá espera por ela.
    c.guardandoOrfaos = paraTras || !!c.tras;
    desenhar_itens(s, c, itens);
    c.guardandoOrfaos = !!c.tras;
  }
  const antes = c.fim;
  const fim = Number.isSafeInteger(r.fim) && r.fim >= 0 ? r.fim : null;
  if (r.ausente !== true && fim !== null) c.fim = fim;
  if (r.mais === true && fim !== null && (antes === null || fim > antes) && c.seguidas < MAX_SEGUIDAS) {
    c.seguidas += 1;
    c.deNovo = true;
  } else {
    c.seguidas = 0;
  }
  if (s.canal && s.canal.aoVivoPronto && itens.length) {
    s.canal.aoVivo = '';
    s.canal.aoVivoPronto = false;
    desenhar_ao_vivo(s);
  }
  aviso_de_fechamento(s);
  if (tela.conversaMostrada === s && seguimento.seguindo && itens.length) ir_ao_fim();
  if (tela.conversaMostrada === s) pedir_ecos();
}

// O transcript que a conversa lê: o da sessão; antes de o claude dizer qual é, o da conversa
// retomada (a prévia, que aparece na hora em vez de um quadro vazio).
function caminho_da_leitura(s, c) {
  if (s.transcript) return s.transcript;
  const retomado = typeof s.transcriptRetomado === 'string' ? s.transcriptRetomado : '';
  if (!retomado) return '';
  if (!c.previa && c.fim === null && !c.transcript) c.previa = { transcript: retomado, retomada: true };
  return c.previa && c.previa.transcript === retomado ? retomado : '';
}

// Lê o que há de novo no transcript da sessão e acrescenta à lista dela.
export async function atualizar_conversa(s) {
  if (!s || s.tipo !== 'claude' || (!s.transcript && !s.transcriptRetomado)) return;
  const c = conversa_de(s);
  const caminho = caminho_da_leitura(s, c);
  if (!caminho) return;
  if (c.lendo) {
    c.deNovo = true;
    return;
  }
  // A retomada seguiu no mesmo transcript: a prévia já é a conversa, e continua de onde parou.
  if (c.previa && c.previa.retomada && s.transcript === c.previa.transcript) c.previa = null;
  if (c.transcript !== caminho) {
    c.transcript = caminho;
    c.rolagem = null;
    c.ancora = null;
    if (!c.previa) esvaziar(c);
    else c.fim = null;
  }
  c.lendo = true;
  try {
    const primeira = c.fim === null;
    const args = { transcript: caminho, desde: c.fim };
    if (primeira) args.janela = JANELA_DO_FIM_PRIMEIRO;
    const r = await invocar('ler_conversa', args);
    if (c.transcript === caminho && caminho_da_leitura(s, c) === caminho) {
      // A prévia fica até o transcript novo ter o que mostrar; então sai na mesma vez em que ele
      // entra, sem um quadro vazio no meio.
      if (c.previa && c.previa.transcript !== caminho) {
        const itens = objeto(r).itens;
        if (!Array.isArray(itens) || itens.length === 0) return;
        c.previa = null;
        esvaziar(c);
      }
      aplicar_leitura(s, c, r);
      const ate = primeira ? inicio_para_tras(objeto(r)) : null;
      if (ate !== null) await ler_para_tras(s, c, caminho, ate);
    }
  } catch (e) {
    if (!c.erroAvisado) {
      c.erroAvisado = true;
      registrar_erro(`conversa da aba ${s.id}: ${texto_do_erro(e)}`);
    }
  } finally {
    c.lendo = false;
    if (c.deNovo) {
      c.deNovo = false;
      atualizar_conversa(s);
    }
  }
}

// O que vem antes do fim já desenhado: lido em pedaços de PEDACO_DE_TRAS, do mais perto do fim
// para trás (cada resposta chega e é lida pela página de uma vez; pedaços menores, paradas
// menores), cada um posto por cima do anterior (ver `desenhar_por_cima`), sem segurar as leituras
// do que é novo.
async function ler_para_tras(s, c, caminho, ate) {
  let falta = JANELA_DE_TRAS;
  let limite = ate;
  // Uma compactação num pedaço mais novo também vale para os pedidos dos mais velhos.
  let semAcoes = c.compactou;
  while (falta > 0) {
    const janela = Math.min(PEDACO_DE_TRAS, falta);
    let r;
    try {
      r = objeto(await invocar('ler_conversa', { transcript: caminho, desde: null, janela, ate: limite }));
    } catch (e) {
      r = { cortada: true, itens: [] };
      falta = 0;
      registrar_erro(`conversa da aba ${s.id}: ${texto_do_erro(e)}`);
    }
    if (c.transcript !== caminho || caminho_da_leitura(s, c) !== caminho) return;
    falta -= janela;
    const inicio = inicio_para_tras(r);
    const segue = falta > 0 && inicio !== null && inicio < limite;
    if (desenhar_por_cima(s, c, Array.isArray(r.itens) ? r.itens : [], { semAcoes, cortada: r.cortada === true && !segue })) semAcoes = true;
    if (!segue) return;
    limite = inicio;
  }
}

// O que vem antes do fim entra de uma vez, mas como lugares vazios com a altura estimada: um para
// até VEZES_POR_LUGAR vezes seguidas (um pedido e o que o segue) que somem até PESO_POR_LUGAR, e uma
// vez maior que isso (uma vez longa do claude trabalhando sozinho) é aberta já, só com o pedido, e
// o resto dela vira lugares dentro dela, cada um com até PESO_POR_LUGAR. O conteúdo de um lugar é
// montado quando ele chega perto da parte vista da área (um observador de interseção com uma tela
// de folga), em fatias de FATIA_MS. Assim uma conversa de milhares de itens custa à página o que
// está à vista, e nenhuma montagem passa do peso de um lugar: elementos fora da tela não existem, e
// o layout de cada mudança não passa por eles. Da última vez, o pedido é montado já (o que vinha
// solto depois dela entra nela), e, no fim da conversa, também o último pedaço. Quem lê mais acima
// não perde o lugar (a rolagem anda o que entrou por cima) e quem acompanha continua no fim.
// Resultados de ferramentas ainda não montadas esperam por elas; uma compactação tira as ações dos
// pedidos anteriores a ela, decidido antes de montar.
// Devolve se os itens tinham uma compactação.
function desenhar_por_cima(s, c, itens, { semAcoes = false, cortada = false, doFim = false, ultimoJa = doFim } = {}) {
  const lista = c.el;
  // Onde cada vez começa, a hora válida antes de cada item e o último aviso de compactação.
  const inicios = [];
  const horaAntes = new Array(itens.length);
  let hora = null;
  let ultimaCompactacao = -1;
  const vistos = itens.map((bruto, i) => {
    const item = objeto(bruto);
    if (item.tipo === 'pedido' || i === 0) inicios.push(i);
    horaAntes[i] = hora;
    if (item.tipo === 'aviso' && item.compactou === true) ultimaCompactacao = i;
    const h = ler_hora(item.hora);
    if (h !== null) hora = h;
    return item;
  });
  if (!vistos.length && !cortada) return false;
  const indice = new Map(vistos.map((item, i) => [item, i]));
  // Uma compactação que chegar depois (ao vivo) também tira as ações das vezes ainda não montadas.
  const compactacoes = c.compactacoes ?? 0;
  const comAcoes = (item) => !semAcoes && (c.compactacoes ?? 0) === compactacoes && (indice.get(item) ?? 0) > ultimaCompactacao;
  if (doFim) {
    // O fim lido assim: a hora e a compactação dele valem para o que vier depois e para o de trás.
    c.ultimaHora = hora;
    if (ultimaCompactacao >= 0) c.compactou = true;
  }
  const tras = c.tras ?? { pendentes: new Map(), fila: [], observador: null, correndo: false };
  c.tras = tras;
  c.guardandoOrfaos = true;
  const topo = lista.firstChild;
  const lugar = segurar_lugar(s, topo);
  antes_da_fatia(lugar);
  const trecho = (de, ate) => ({ s, c, itens: vistos, de, ate, horaAntes: horaAntes[de], comAcoes });
  const novos = document.createDocumentFragment();
  if (cortada) novos.appendChild(el('p', 'conversa-cortada', TEXTO_CORTADA));
  const vazios = [];
  const abertas = []; // as vezes abertas já (o pedido de uma vez grande), para c.turnos
  const novo_lugar = (pai, parcial) => {
    const bloco = { grupos: [], peso: 0, altura: 0, vazio: el('div', parcial ? 'turno-vazio vazio-parcial' : 'turno-vazio') };
    vazios.push(bloco.vazio);
    tras.pendentes.set(bloco.vazio, bloco);
    pai.appendChild(bloco.vazio);
    return bloco;
  };
  const por_no_lugar = (bloco, de, ate, peso) => {
    bloco.grupos.push(trecho(de, ate));
    bloco.peso += peso;
    bloco.altura += altura_estimada(vistos, de, ate);
    bloco.vazio.style.height = `${bloco.altura}px`;
  };
  // Os itens [de, ate) em lugares de até PESO_POR_LUGAR dentro de `pai`, na ordem; `ultimo`: o
  // último pedaço (o de baixo, cheio) é montado já, depois de tudo no lugar.
  const montarJa = [];
  const partir = (pai, de, ate, ultimo) => {
    const cortes = [];
    let fim = ate;
    while (fim > de) {
      let ini = fim;
      let p = 0;
      while (ini > de && (ini === fim || p + peso_do_item(vistos[ini - 1]) <= PESO_POR_LUGAR)) p += peso_do_item(vistos[--ini]);
      // Uma saída fica no pedaço do aviso que a recebe.
      while (ini > de && vistos[ini].tipo === 'saida') p += peso_do_item(vistos[--ini]);
      cortes.unshift([ini, fim, p]);
      fim = ini;
    }
    const ja = ultimo ? cortes.pop() : undefined;
    for (const [a, b, p] of cortes) por_no_lugar(novo_lugar(pai, true), a, b, p);
    if (ja) {
      const ancora = el('div', 'turno-vazio vazio-parcial');
      montarJa.push({ gr: trecho(ja[0], ja[1]), ancora });
      pai.appendChild(ancora);
    }
  };
  // Abre a vez que começa em `inicio` só com o pedido, no fim de `pai` (null se o pedido não deu
  // elemento: o resto dela entra solto, como entraria montada de uma vez).
  const abrir = (inicio, pai) => {
    const ctx = contexto(trecho(inicio, inicio + 1), null, pai);
    desenhar_um(s, ctx, vistos[inicio]);
    if (ctx.turno) abertas.push(ctx.turno);
    return ctx.turno ?? null;
  };
  let bloco = null;
  const ultima = inicios.length - 1;
  let turnoDoFim = null;
  inicios.forEach((inicio, g) => {
    const ate = g < ultima ? inicios[g + 1] : vistos.length;
    const ehVez = vistos[inicio].tipo === 'pedido';
    const peso = peso_de(vistos, inicio, ate);
    if (g === ultima || !ehVez || peso > PESO_POR_LUGAR) {
      // A última vez, os soltos do começo (de uma vez cortada) ou uma vez grande: o pedido já, e o
      // resto em pedaços. O último pedaço da última vez entra já se é o fim do que se mostra
      // (`ultimoJa`); de trás, ele espera chegar perto como os outros.
      bloco = null;
      const turno = ehVez ? abrir(inicio, novos) : null;
      if (g === ultima && turno) turnoDoFim = turno;
      partir(turno ?? novos, ehVez ? inicio + 1 : inicio, ate, g === ultima && ultimoJa);
      return;
    }
    if (!bloco || bloco.grupos.length >= VEZES_POR_LUGAR || bloco.peso + peso > PESO_POR_LUGAR) bloco = novo_lugar(novos, false);
    por_no_lugar(bloco, inicio, ate, peso);
  });
  lista.insertBefore(novos, topo);
  if (abertas.length) por_na_ordem(c, abertas);
  // O que é montado já: os itens entram antes da âncora, que sai.
  for (const { gr, ancora } of montarJa) {
    montar_grupo(gr, ancora);
    ancora.remove();
  }
  if (turnoDoFim) juntar_soltos_do_fim(c, turnoDoFim, topo);
  fatia_feita(lugar);
  if (!tras.pendentes.size) terminar_tras(c);
  else vigiar_vazios(c, tras, vazios);
  return ultimaCompactacao >= 0;
}

// O custo de montar um item, em itens simples: um texto longo (Markdown, saída, diff) pesa mais.
function peso_do_item(item) {
  const t = typeof item.texto === 'string' ? item.texto.length : 0;
  return 1 + Math.min(PESO_POR_LUGAR, Math.floor(t / 4000));
}

function peso_de(itens, de, ate) {
  let p = 0;
  for (let i = de; i < ate; i++) p += peso_do_item(itens[i]);
  return p;
}

// A altura de itens ainda não montados: um palpite pelo número de itens e o tamanho dos textos.
function altura_estimada(itens, de, ate) {
  let px = 0;
  for (let i = de; i < ate; i++) {
    const item = itens[i];
    if (item.tipo === 'resultado') continue;
    const t = typeof item.texto === 'string' ? item.texto.length : 0;
    px += 34 + Math.min(12, Math.ceil(t / 110)) * 20;
  }
  return Math.max(60, px);
}

// O contexto de montagem de um trecho: os itens entram em `pai` antes de `antesDe` (um pedido abre
// a vez, e o que vem depois dele no trecho entra nela).
function contexto(gr, antesDe, pai) {
  const { c } = gr;
  return {
    ...nova_conversa(), el: c.el, lista: pai, antesDe, primeiro: null, ultimoSolto: null, comAcoes: gr.comAcoes,
    ferramentas: c.ferramentas, orfaos: c.orfaos, guardandoOrfaos: true, ultimaHora: gr.horaAntes,
  };
}

// Monta os itens de um trecho antes de `antesDe`, no pai dele. Devolve a vez aberta no trecho (ou
// true quando o trecho não abriu vez).
function montar_grupo(gr, antesDe) {
  const ctx = contexto(gr, antesDe, antesDe.parentNode);
  for (let i = gr.de; i < gr.ate; i++) desenhar_um(gr.s, ctx, gr.itens[i]);
  return ctx.turno ?? true;
}

// Um lugar vazio vira os seus itens, postos no lugar dele (as vezes abertas nele vão para a lista
// das vezes, em ordem).
function montar_bloco(bloco) {
  const turnos = [];
  for (const gr of bloco.grupos) {
    const t = montar_grupo(gr, bloco.vazio);
    if (t !== true) turnos.push(t);
  }
  bloco.vazio.remove();
  const { s, c } = bloco.grupos[0];
  if (turnos.length) por_na_ordem(c, turnos);
  // Montadas depois do fim da sessão: as ferramentas sem resultado também ficam interrompidas.
  if (!s.viva) interromper_ferramentas(c);
}

// As vezes novas (seguidas, em ordem) entram em `c.turnos` no lugar que têm na lista.
function por_na_ordem(c, turnos) {
  let baixo = 0;
  let alto = c.turnos.length;
  while (baixo < alto) {
    const meio = (baixo + alto) >> 1;
    if (turnos[0].compareDocumentPosition(c.turnos[meio]) & Node.DOCUMENT_POSITION_FOLLOWING) alto = meio;
    else baixo = meio + 1;
  }
  c.turnos.splice(baixo, 0, ...turnos);
}

// As vezes vazias são montadas quando chegam a uma tela da parte vista da área.
function vigiar_vazios(c, tras, vazios) {
  const area = c.rolo;
  if (typeof IntersectionObserver !== 'function' || !area) {
    tras.fila.push(...vazios.reverse());
    correr_fila(c, tras);
    return;
  }
  tras.observador ??= new IntersectionObserver((entradas) => {
    // As de baixo primeiro: perto do fim é onde a pessoa está.
    const chegando = entradas.filter((e) => e.isIntersecting).map((e) => e.target).reverse();
    for (const v of chegando) tras.observador.unobserve(v);
    tras.fila.push(...chegando);
    correr_fila(c, tras);
  }, { root: area, rootMargin: '100% 0px' });
  for (const v of vazios) tras.observador.observe(v);
}

// Monta as vezes da fila em fatias de FATIA_MS, a página respirando entre uma e outra.
async function correr_fila(c, tras) {
  if (tras.correndo) return;
  tras.correndo = true;
  try {
    while (tras.fila.length && c.tras === tras) {
      const t0 = performance.now();
      while (tras.fila.length && performance.now() - t0 < FATIA_MS) {
        const vazio = tras.fila.shift();
        const bloco = tras.pendentes.get(vazio);
        if (!bloco || !vazio.isConnected) continue;
        tras.pendentes.delete(vazio);
        const lugar = ancorar_abaixo(bloco.grupos[0].s, vazio);
        montar_bloco(bloco);
        fatia_feita(lugar);
      }
      if (!tras.pendentes.size) terminar_tras(c);
      if (tras.fila.length) await ceder();
    }
  } finally {
    tras.correndo = false;
  }
}

// Antes de montar uma vez: quem fica no lugar é o que está logo abaixo dela, se ela começa acima
// do alto da área (crescer empurraria o que a pessoa vê); abaixo do alto, ela cresce para baixo
// como qualquer conteúdo.
function ancorar_abaixo(s, vazio) {
  const area = tela.conversaMostrada === s ? $('conversa') : null;
  const acima = area && vazio.getBoundingClientRect().top < area.getBoundingClientRect().top;
  const lugar = segurar_lugar(s, acima ? seguinte(vazio, s.conversa?.el) : null);
  antes_da_fatia(lugar);
  return lugar;
}

// O elemento logo depois de `e` na ordem do documento, sem entrar nele nem sair de `raiz` (um lugar
// dentro de uma vez pode ser o último dela).
function seguinte(e, raiz) {
  for (let x = e; x && x !== raiz; x = x.parentElement) if (x.nextElementSibling) return x.nextElementSibling;
  return null;
}

function terminar_tras(c) {
  const tras = c.tras;
  if (!tras) return;
  tras.observador?.disconnect();
  c.tras = null;
  c.guardandoOrfaos = false;
}

const ceder = () => new Promise((ok) => setTimeout(ok, 0));

// A vez de trás desenhada primeiro (a última) recebe o que estava solto no começo do fim (até a
// primeira vez do fim), e passa a ser a vez de agora quando o fim não abriu nenhuma.
function juntar_soltos_do_fim(c, turno, topo) {
  const soltos = [];
  // Os pedaços vazios soltos (de uma vez que começou antes) vão junto.
  const vez = (e) => e.classList && (e.classList.contains('conversa-turno')
    || (e.classList.contains('turno-vazio') && !e.classList.contains('vazio-parcial')));
  for (let e = topo; e && !vez(e) && e !== c.fechamento; e = e.nextSibling) soltos.push(e);
  turno.append(...soltos);
  if (!c.turno) c.turno = turno;
}

function desenhar_um(s, c, item) {
  const hora = ler_hora(item.hora);
  try {
    const e = elemento_do_item(s, c, item, hora);
    if (e) acrescentar(c, item, e);
  } catch (e) {
    registrar_erro(e);
  }
  if (hora !== null) c.ultimaHora = hora;
}

// Quem lê mais acima continua vendo o mesmo ponto quando algo entra por cima: um elemento do que já
// estava desenhado fica na mesma altura da área (onde o navegador já segurou a rolagem sozinho,
// ela não anda). Quem acompanha fica no fim.
function segurar_lugar(s, ancora) {
  return { s, ancora: ancora && ancora.nodeType === 1 ? ancora : null, area: null, alvo: 0 };
}

function antes_da_fatia(lugar) {
  const area = tela.conversaMostrada === lugar.s ? $('conversa') : null;
  lugar.area = area && lugar.ancora && lugar.ancora.isConnected ? area : null;
  if (lugar.area) lugar.alvo = lugar.ancora.getBoundingClientRect().top;
}

function fatia_feita(lugar) {
  const area = tela.conversaMostrada === lugar.s ? $('conversa') : null;
  if (!area) return;
  if (seguimento.seguindo) ir_ao_fim();
  else if (lugar.area === area && lugar.ancora.isConnected) {
    area.scrollTop += lugar.ancora.getBoundingClientRect().top - lugar.alvo;
  }
  pedir_ecos();
}

// Bifurcação: o claude só grava o transcript novo no próximo pedido. Até lá a conversa mostra a de
// origem até antes do pedido de onde saiu, sem as ações dos pedidos (elas valem para a origem).
export async function mostrar_previa(s, origem, antesDe) {
  if (!s || s.tipo !== 'claude' || !origem) return;
  const c = conversa_de(s);
  if (c.fim !== null || c.previa) return;
  const previa = { transcript: origem };
  c.previa = previa;
  const itens = [];
  try {
    let desde = 0;
    let achou = false;
    for (let i = 0; i < MAX_SEGUIDAS && !achou; i++) {
      const r = objeto(await invocar('ler_conversa', { transcript: origem, desde }));
      if (c.previa !== previa) return;
      for (const bruto of Array.isArray(r.itens) ? r.itens : []) {
        const item = objeto(bruto);
        if (item.tipo === 'pedido' && item.uuid === antesDe) {
          achou = true;
          break;
        }
        itens.push(bruto);
      }
      const fim = Number.isSafeInteger(r.fim) ? r.fim : null;
      if (r.mais !== true || fim === null || fim <= desde) break;
      desde = fim;
    }
  } catch (e) {
    registrar_erro(`conversa da aba ${s.id}: ler a de origem: ${texto_do_erro(e)}`);
    if (c.previa === previa) c.previa = null;
    return;
  }
  if (c.previa !== previa) return;
  desenhar_por_cima(s, c, itens, { semAcoes: true, ultimoJa: true });
  if (tela.conversaMostrada === s && seguimento.seguindo) ir_ao_fim();
}

export function reler_se_mostrada(s) {
  if (!s || tela.conversaMostrada !== s) return;
  atualizar_conversa(s);
  setTimeout(() => {
    if (tela.conversaMostrada === s) atualizar_conversa(s);
  }, RELER_DE_NOVO_MS);
}

export function reler_em_seguida(s) {
  for (const ms of RELER_EM_SEGUIDA_MS) {
    setTimeout(() => {
      if (s.viva) atualizar_conversa(s);
    }, ms);
  }
}

// ---- vista ----

let chaveDoTrabalho = '';

function texto_do_trabalho(s) {
  if (s.estado === 'aguardando') return `Aguardando: ${s.motivo}`;
  if (s.canal && s.canal.interrompendo) return 'Interrompendo…';
  if (s.relendo) return `Relendo a conversa inteira, sem cache (o ${s.relendo} mudou): esta resposta demora mais que o normal…`;
  return s.ultimaFerramenta || 'Trabalhando…';
}

function desenhar_trabalho(s) {
  const linha = conversa_trabalhando;
  if (!linha) return;
  const mostra = s.viva && (s.estado === 'trabalhando' || s.estado === 'aguardando');
  esconder(linha, !mostra);
  if (!mostra) return;
  const t = texto_do_trabalho(s);
  const chave = `${s.estado}|${t}`;
  if (chave === chaveDoTrabalho && linha.firstChild) return;
  chaveDoTrabalho = chave;
  linha.replaceChildren(icone_estado(s.estado), el('span', 'conversa-trabalhando-texto', t));
}

// Cada conversa tem a sua área (a rolagem), e as áreas ficam todas na pilha, com o estilo e o layout
// feitos: a que sai só é posta fora da vista. Tirar a lista da página, escondê-la com `visibility`,
// `inert`, `display` ou `content-visibility` refazia o estilo de cada elemento dela ao voltar (numa
// lista de 1.500 itens, mais de 60 ms); mover a área não toca no estilo do que está dentro, e a
// rolagem de cada uma fica com ela. A busca da página pula as que estão fora da vista
// (conversa/busca_na_pagina.js).
function area_da_conversa(c, pilha) {
  if (c.rolo && c.rolo.parentNode === pilha) return c.rolo;
  const area = el('div', 'conversa guardada');
  area.setAttribute('role', 'log');
  area.setAttribute('aria-label', 'Conversa da sessão');
  area.setAttribute('aria-hidden', 'true');
  area.addEventListener('scroll', pedir_ecos, { passive: true });
  area.addEventListener('click', clique_na_secao);
  area.appendChild(c.el);
  pilha.appendChild(area);
  vigiar_area(area);
  c.rolo = area;
  return area;
}

const FOCAVEIS = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), summary, [tabindex]:not([tabindex="-1"])';

// Fora da vista sem sair da ordem do Tab (sair dela refazia o estilo da lista inteira): as conversas
// guardadas, e a capa escondida e a área escondida atrás de uma página, postas à esquerda da janela.
function fora_da_vista(e) {
  if (e.closest('.conversa.guardada')) return true;
  const escondida = e.closest('#capa[hidden], #area[hidden]');
  return !!escondida && escondida.getBoundingClientRect().right <= 0;
}

// O Tab que cai em algo fora da vista segue no mesmo sentido até o primeiro elemento à vista.
function saltar_guardadas(ev) {
  const alvo = ev.target;
  if (!(alvo instanceof Element) || !fora_da_vista(alvo)) return;
  const veio = ev.relatedTarget instanceof Element ? ev.relatedTarget : null;
  const paraTras = !!veio && !!(veio.compareDocumentPosition(alvo) & Node.DOCUMENT_POSITION_PRECEDING);
  const todos = [...document.querySelectorAll(FOCAVEIS)];
  const i = todos.indexOf(alvo);
  const ok = (e) => !fora_da_vista(e) && !e.closest('[hidden]') && e.getClientRects().length > 0;
  let destino = null;
  if (i >= 0) {
    if (paraTras) for (let k = i - 1; k >= 0 && !destino; k--) destino = ok(todos[k]) ? todos[k] : null;
    else for (let k = i + 1; k < todos.length && !destino; k++) destino = ok(todos[k]) ? todos[k] : null;
  }
  if (destino) destino.focus();
  else alvo.blur();
}

function guardar_area(area) {
  // A largura fica presa: a janela que muda de tamanho não refaz o layout das conversas fora da vista.
  if (!area.classList.contains('guardada')) area.style.width = `${area.getBoundingClientRect().width}px`;
  area.removeAttribute('id');
  area.classList.add('guardada');
  area.setAttribute('aria-hidden', 'true');
  // O foco não fica numa conversa fora da vista.
  if (area.contains(document.activeElement)) document.activeElement.blur();
}

function mostrar_area(area) {
  const antes = document.getElementById('conversa');
  if (antes && antes !== area) guardar_area(antes);
  area.id = 'conversa';
  area.style.width = '';
  area.classList.remove('guardada');
  area.removeAttribute('aria-hidden');
}

// A caixa de um elemento que ocupa lugar na lista; o eco preso (fora da ordem, na borda de cima) e
// o que não é desenhado não contam.
function caixa_na_lista(e) {
  if (e.hidden || e.classList.contains('pedido-eco')) return null;
  const r = e.getBoundingClientRect();
  return r.width || r.height ? r : null;
}

// O primeiro dos filhos (que seguem de cima para baixo) cuja caixa passa abaixo de `topo`, por busca
// binária: uma lista de milhares de itens custa umas dezenas de medidas.
function primeiro_abaixo(filhos, topo) {
  let baixo = 0;
  let alto = filhos.length;
  let achado = null;
  while (baixo < alto) {
    const meio = (baixo + alto) >> 1;
    let k = meio;
    let r = null;
    for (; k < alto && !r; k++) r = caixa_na_lista(filhos[k]);
    k -= 1;
    if (!r) alto = meio;
    else if (r.bottom > topo) {
      achado = filhos[k];
      alto = meio;
    } else baixo = k + 1;
  }
  return achado;
}

const NIVEIS_DA_ANCORA = 8;

// O item no alto da área e quanto dele já passou da borda: desce da lista ao menor elemento que
// cruza a borda de cima (a vez, o item, o parágrafo ou o item de uma lista da resposta).
function item_no_alto(area) {
  const topo = area.getBoundingClientRect().top + area.clientTop;
  let achado = null;
  for (let pai = area, nivel = 0; nivel < NIVEIS_DA_ANCORA; nivel++) {
    const e = primeiro_abaixo(pai.children, topo);
    if (!e) break;
    achado = e;
    if (e.getBoundingClientRect().top >= topo) break;
    pai = e;
  }
  return achado ? { el: achado, desvio: achado.getBoundingClientRect().top - topo } : null;
}

// A conversa que volta à vista põe no alto o item que estava lá. A área fora da vista guarda a
// rolagem em pixels, mas a janela pode ter mudado de largura enquanto isso: com as alturas novas, os
// mesmos pixels cairiam noutra parte da lista.
function voltar_ao_lugar(area, c) {
  if (area.scrollTop !== c.rolagem) area.scrollTop = c.rolagem;
  const a = c.ancora;
  const r = a && a.el.isConnected && area.contains(a.el) ? caixa_na_lista(a.el) : null;
  if (!r) return;
  const desvio = r.top - (area.getBoundingClientRect().top + area.clientTop) - a.desvio;
  if (Math.abs(desvio) >= 1) area.scrollTop += desvio;
}

// Guarda onde a conversa mostrada estava (null: acompanhando o fim; senão a rolagem e o item no alto)
// e a põe fora da vista; com `largar` (a sessão fechou), a área dela sai da página.
export function esquecer_conversa(s = tela.conversaMostrada, largar = false) {
  const mostrada = tela.conversaMostrada;
  if (largar && s && s !== mostrada) {
    if (s.conversa?.rolo) largar_area(s.conversa.rolo);
    if (s.conversa) s.conversa.rolo = null;
    return;
  }
  if (!mostrada || (s && s !== mostrada)) return;
  const c = mostrada.conversa;
  if (c && c.ferramentas instanceof Map) {
    const area = c.rolo;
    c.rolagem = seguimento.seguindo || !area ? null : area.scrollTop;
    c.ancora = c.rolagem === null || largar ? null : item_no_alto(area);
    if (area) {
      if (c.rolagem === null && !largar) saindo_no_fim(area);
      guardar_area(area);
      if (largar) {
        largar_area(area);
        c.rolo = null;
      }
    }
  }
  tela.conversaMostrada = null;
}

export function mostrar_conversa(s) {
  const pilha = $('conversas');
  if (!pilha) return;
  const c = conversa_de(s);
  if (tela.conversaMostrada !== s) {
    esquecer_conversa();
    tela.conversaMostrada = s;
    const area = area_da_conversa(c, pilha);
    mostrar_area(area);
    area.append(elemento_ao_vivo(), conversa_trabalhando);
    desenhar_ao_vivo(s);
    // A que volta no fim, sem nada mudado enquanto esteve fora, já está no fim: medir aqui forçava
    // um layout a mais na troca.
    seguir_o_fim(c.rolagem === null, { medir: !volta_no_fim(area) });
    if (c.rolagem !== null) voltar_ao_lugar(area, c);
    atualizar_conversa(s);
    pedir_ecos();
  }
  desenhar_trabalho(s);
  aviso_de_fechamento(s);
}

// ---- texto ao vivo ----

let elementoAoVivo = null;

// O elemento da resposta ao vivo, posto depois da lista da sessão mostrada.
function elemento_ao_vivo() {
  if (!elementoAoVivo && typeof document !== 'undefined') {
    elementoAoVivo = document.createElement('div');
    elementoAoVivo.className = 'conversa-lista conversa-ao-vivo';
    elementoAoVivo.setAttribute('aria-live', 'off');
    elementoAoVivo.hidden = true;
    passa_entre_areas(elementoAoVivo);
  }
  return elementoAoVivo;
}

export function desenhar_ao_vivo(s) {
  if (!s || tela.conversaMostrada !== s) return;
  const e = elemento_ao_vivo();
  if (!e) return;
  const texto = s.canal ? s.canal.aoVivo : '';
  if (!texto) {
    e.hidden = true;
    e.replaceChildren();
    return;
  }
  e.replaceChildren(item_ao_vivo(texto));
  e.hidden = false;
  if (seguimento.seguindo) ir_ao_fim();
}

// O texto ao vivo: um passo de texto em Markdown leve, com a marca que pulsa.
export function item_ao_vivo(t) {
  const e = passo(renderizar_markdown(t, true), 'texto', null);
  e.classList.add('passo-ao-vivo');
  e.prepend(el('span', 'ao-vivo marca-ao-vivo'));
  return e;
}

// ---- ecos dos pedidos ----

let ecoPreso = null;
let ecosPedidos = false;

function pedir_ecos() {
  if (ecosPedidos) return;
  ecosPedidos = true;
  ambiente.pedirQuadro(() => {
    ecosPedidos = false;
    atualizar_ecos();
  });
}

// O eco aparece enquanto o seu suporte está de fato preso na borda de cima da área (o pedido já
// saiu por cima) e o resto da vez ainda cobre a altura dele: antes de prender ele ficaria solto,
// com o fim do pedido à vista por cima; perto do fim da vez ele cobriria o pedido da seguinte.
function atualizar_ecos() {
  const s = tela.conversaMostrada;
  const area = $('conversa');
  let novo = null;
  if (s && area && s.conversa && Array.isArray(s.conversa.turnos) && s.conversa.turnos.length) {
    const turnos = s.conversa.turnos;
    const topo = area.getBoundingClientRect().top + area.clientTop;
    let baixo = 0;
    let alto = turnos.length - 1;
    let achado = -1;
    while (baixo <= alto) {
      const meio = (baixo + alto) >> 1;
      if (turnos[meio].getBoundingClientRect().top < topo) {
        achado = meio;
        baixo = meio + 1;
      } else {
        alto = meio - 1;
      }
    }
    if (achado >= 0) {
      const turno = turnos[achado];
      const eco = turno.querySelector(':scope > .pedido-eco');
      const altura = Math.max(24, eco?.firstElementChild?.offsetHeight ?? 0);
      if (eco && Math.abs(eco.getBoundingClientRect().top - topo) <= 1 && turno.getBoundingClientRect().bottom > topo + altura) {
        novo = eco;
      }
    }
  }
  if (novo === ecoPreso) return;
  ecoPreso?.classList.remove('preso');
  novo?.classList.add('preso');
  ecoPreso = novo;
}

// ---- aquecimento ----

// A primeira vez que a página desenha cada tipo de item (Markdown, caixa de ferramenta, diff,
// pedido) custa várias vezes a seguinte: as fontes em negrito, itálico e monoespaçada são achadas,
// o código esfria e as regras de estilo são casadas pela primeira vez. Sem isto, a primeira
// conversa aberta numa janela (uma retomada do Histórico) parava a página por mais de 100 ms.
// Logo que a página fica quieta, uma conversa de amostra é desenhada fora da tela, em passos
// pequenos, cada um posto, medido e tirado na mesma tarefa (ninguém mais chega a vê-la).
const AMOSTRA = [
  [
    { tipo: 'pedido', texto: 'Corrija o teste que falha', hora: '2025-01-01T10:00:00.000Z' },
    { tipo: 'pensamento', hora: '2025-01-01T10:00:02.000Z' },
    { tipo: 'texto', texto: 'Vou **ler** o _teste_ e `rodar`:\n\n- um\n- dois ✓\n\n```sh\nmake teste\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n',
      hora: '2025-01-01T10:00:03.000Z' },
  ],
  [
    { tipo: 'ferramenta', id: 'a1', nome: 'Bash', entrada: { command: 'make teste', description: 'roda' }, hora: '2025-01-01T10:00:04.000Z' },
    { tipo: 'resultado', id: 'a1', texto: 'ok\n1 falha → 0 falhas' },
    { tipo: 'ferramenta', id: 'a2', nome: 'Edit', entrada: { old_string: 'a = 1\nb', new_string: 'a = 2\nb' }, hora: '2025-01-01T10:00:05.000Z' },
    { tipo: 'resultado', id: 'a2', texto: 'feito', diff: [{ inicio: 1, novoInicio: 1, linhas: [' a', '-b', '+c'] }] },
    { tipo: 'aviso', texto: 'aviso', hora: '2025-01-01T10:00:06.000Z' },
    { tipo: 'saida', texto: 'saída\ncom duas linhas' },
    { tipo: 'duracao', ms: 65000 },
  ],
];
export const AQUECER_DEPOIS_MS = 300;

export function aquecer_conversa() {
  if (typeof document === 'undefined' || !document.body) return;
  const s = { tipo: 'claude', viva: false, id: 0 };
  const c = { ...nova_conversa(), el: el('div', 'conversa-lista') };
  const casca = el('div', 'conversa');
  casca.setAttribute('aria-hidden', 'true');
  casca.style.cssText = 'position:fixed;left:-20000px;top:0;width:720px;height:auto;visibility:hidden;pointer-events:none';
  casca.appendChild(c.el);
  const passo_da_amostra = (i) => {
    if (i >= AMOSTRA.length) return;
    try {
      for (const item of AMOSTRA[i]) desenhar_um(s, c, item);
      document.body.appendChild(casca);
      void casca.offsetHeight;
    } catch (e) {
      registrar_erro(e);
    } finally {
      casca.remove();
    }
    setTimeout(() => passo_da_amostra(i + 1), AQUECER_DEPOIS_MS / 3);
  };
  setTimeout(() => passo_da_amostra(0), AQUECER_DEPOIS_MS);
}

// ---- ligação com o resto da página ----

export function instalar_conversa() {
  const pilha = $('conversas');
  // A janela mudou de tamanho: as vezes mudam de altura sem a área rolar.
  if (pilha && typeof ResizeObserver === 'function') new ResizeObserver(pedir_ecos).observe(pilha);
  $('area')?.addEventListener('focusin', saltar_guardadas);
  setInterval(() => {
    const s = tela.conversaMostrada;
    if (s && tela.selecionada === s && s.tipo === 'claude' && s.viva && s.estado === 'trabalhando') atualizar_conversa(s);
  }, PERIODO_DA_RELEITURA_MS);
}
