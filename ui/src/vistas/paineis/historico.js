// Página do histórico (#historico): as conversas de todas as contas (`historico`), agrupadas por
// pasta, da mais nova para a mais velha; busca sem acentos, filtro por conta, arquivadas à parte,
// e um clique retoma a conversa. A lista pode ter milhares de linhas: o texto de busca de cada
// conversa é montado uma vez por leitura, e só as linhas à vista existem no documento.
import { abrir_sessao, mostrar_sessao } from '../../sessoes/abertura.js';
import { chave_da_pasta, encurtar, tamanho_em_texto, ultimo_componente, formatador } from '../../nucleo/ajudas.js';
import { sem_acentos } from '../../nucleo/ajudas.js';
import { $, el, repor_filhos } from '../dom.js';
import { ambiente, tela } from '../../nucleo/estado.js';
import { invocar } from '../../nucleo/nativo.js';
import { ler_json, mudar_json, nome_da_conta, versao_das_preferencias } from '../../nucleo/preferencias.js';
import { registrar, registrar_erro, texto_do_erro } from '../../nucleo/registro.js';
import { nome_visivel } from '../../sessoes/sessoes.js';
import { objeto } from '../../nucleo/valores.js';
import { abrir_pagina, fechar_pagina, pagina_aberta } from './paginas.js';
import { pedir } from '../../nucleo/sinais.js';

const { focar_sessao } = pedir;

export const CHAVE_ARQUIVADAS = 'uvo.arquivadas';
export const MAX_ARQUIVADAS = 5000;
// Alturas fixas (as mesmas da folha de estilo): com elas, a posição de cada linha é conta.
export const ALTURA_DA_PASTA = 44;
export const ALTURA_DA_LINHA = 66;
const FOLGA_PX = 400; // linhas montadas além da parte visível, em cima e embaixo

export const historico = {
  conversas: [], // a última resposta de `historico`, com o texto de busca de cada uma
  foraDoLimite: 0,
  arquivadas: null, // Set, lido na primeira vez (e de novo quando o arquivo das preferências chega)
  versaoDasArquivadas: 0,
  itens: [], // o que a lista mostra: {tipo: 'pasta' | 'linha', topo, ...}
  altura: 0,
  montados: '', // a faixa de itens no documento
  // Os elementos montados, pela conversa (conta e sessão: o transcript) e pela pasta: a releitura que
  // vem ao abrir redesenha a lista, e a linha debaixo do ponteiro tem de ser a mesma, ou o clique
  // começado nela se perde. Só os da faixa montada ficam.
  linhas: new Map(),
  pastas: new Map(),
};

const dadosDaLinha = new WeakMap(); // linha → {c, vista}

// ---- arquivadas ----

function arquivadas_de(v) {
  return new Set(Array.isArray(v) ? v.filter((x) => typeof x === 'string') : []);
}

// Lidas de novo quando o arquivo das preferências trouxe outras.
function arquivadas() {
  if (!historico.arquivadas || historico.versaoDasArquivadas !== versao_das_preferencias()) {
    historico.arquivadas = arquivadas_de(ler_json(CHAVE_ARQUIVADAS));
    historico.versaoDasArquivadas = versao_das_preferencias();
  }
  return historico.arquivadas;
}

// Arquivar (sim) vai para o fim: a ordem de gravação é a de quando foi arquivada. A mudança vale
// sobre a lista guardada de agora (a do arquivo, quando ele chega depois).
function gravar_arquivada(sessao, sim) {
  mudar_json(CHAVE_ARQUIVADAS, (v) => {
    const set = arquivadas_de(v);
    set.delete(sessao);
    if (sim) set.add(sessao);
    const lista = [...set].slice(-MAX_ARQUIVADAS);
    return lista.length ? lista : null;
  });
  historico.arquivadas = null;
}

// ---- textos de uma linha ----

const fmtHora = formatador(Intl.DateTimeFormat, { hour: '2-digit', minute: '2-digit' });
const fmtSemana = formatador(Intl.DateTimeFormat, { weekday: 'short', hour: '2-digit', minute: '2-digit' });
const fmtData = formatador(Intl.DateTimeFormat, { day: 'numeric', month: 'short', year: 'numeric' });

function meia_noite(ms) {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

export function quando_da_conversa(ms, agora = ambiente.agora()) {
  const d = new Date(ms);
  if (!Number.isFinite(d.getTime())) return '';
  const dias = Math.round((meia_noite(agora) - meia_noite(ms)) / 86400000);
  if (dias <= 0) return `hoje ${fmtHora().format(d)}`;
  if (dias === 1) return `ontem ${fmtHora().format(d)}`;
  if (dias <= 6) return fmtSemana().format(d).replace(/,/g, '');
  return fmtData().format(d);
}

export { tamanho_em_texto };

// A conversa lida, com o que a busca e o desenho usam prontos.
function preparar(c) {
  const o = objeto(c);
  const conversa = {
    conta: String(o.conta ?? ''),
    sessao: String(o.sessao ?? ''),
    pasta: String(o.pasta ?? ''),
    titulo: String(o.titulo ?? ''),
    ultimoPedido: String(o.ultimoPedido ?? ''),
    ramo: String(o.ramo ?? ''),
    tamanho: Number(o.tamanho) || 0,
    alteradaMs: Number(o.alteradaMs) || 0,
    transcript: String(o.transcript ?? ''),
  };
  conversa.busca = sem_acentos(`${conversa.titulo} ${conversa.ultimoPedido} ${conversa.pasta} ${conversa.ramo}`);
  conversa.chave = chave_da_pasta(conversa.pasta);
  return conversa;
}

export function definir_conversas(lista, foraDoLimite = 0) {
  historico.conversas = (Array.isArray(lista) ? lista : []).map(preparar);
  historico.foraDoLimite = Number(foraDoLimite) || 0;
}

// ---- filtro e grupos (sem DOM) ----

export function palavras_da_busca(texto) {
  return sem_acentos(String(texto ?? '').trim()).split(/\s+/).filter((p) => p !== '');
}

// O que a lista mostra para a busca, a conta e a vista dadas.
export function filtrar(conversas, { busca = '', conta = '', vista = '' } = {}, guardadas = arquivadas()) {
  const palavras = palavras_da_busca(busca);
  const daVista = vista === 'arquivadas';
  const candidatas = new Set();
  const vistas = new Set();
  const mostradas = [];
  for (const c of conversas) {
    if (guardadas.has(c.sessao) !== daVista) continue;
    candidatas.add(c.sessao);
    if (conta && c.conta !== conta) continue;
    if (vistas.has(c.sessao)) continue;
    let todas = true;
    for (const p of palavras) {
      if (!c.busca.includes(p)) {
        todas = false;
        break;
      }
    }
    if (!todas) continue;
    vistas.add(c.sessao);
    mostradas.push(c);
  }
  const grupos = new Map();
  for (const c of mostradas) {
    let g = grupos.get(c.chave);
    if (!g) {
      g = { pasta: c.pasta, conversas: [] };
      grupos.set(c.chave, g);
    }
    g.conversas.push(c);
  }
  return { distintas: candidatas.size, mostradas, grupos: [...grupos.values()] };
}

export function texto_do_status({ distintas, mostradas, grupos }, vista, foraDoLimite, nArquivadas) {
  let t;
  if (mostradas.length === distintas) {
    t = `${distintas} ${distintas === 1 ? 'conversa' : 'conversas'} em ${grupos.length} ${grupos.length === 1 ? 'pasta' : 'pastas'}`;
  } else {
    t = `${mostradas.length} de ${distintas} conversas`;
  }
  if (foraDoLimite > 0) t += ` · as ${foraDoLimite} mais antigas ficaram de fora`;
  if (vista === 'arquivadas') {
    t += nArquivadas > 0 ? '. Clique para retomar; "Desarquivar" a devolve ao Histórico.' : '. Nenhuma conversa arquivada.';
  } else {
    t += '. Clique para retomar a conversa na pasta e na conta dela.';
  }
  return t;
}

// ---- desenho ----

function sessao_aberta(sessao) {
  return tela.sessoes.find((s) => s.tipo === 'claude' && s.viva && s.sessao === sessao) ?? null;
}

function texto_em(e, texto) {
  if (e.textContent !== texto) e.textContent = texto;
}

function linha_da_conversa() {
  const linha = el('div', 'conversa-linha');
  const b = el('button', 'conversa');
  b.type = 'button';
  b.append(el('span', 'conversa-titulo'), el('span', 'conversa-quando'), el('span', 'conversa-pedido'), el('span', 'conversa-meta'));
  b.addEventListener('click', () => {
    const d = dadosDaLinha.get(linha);
    if (d) retomar_conversa(d.c);
  });
  const arq = el('button', 'botao-mini conversa-arquivar');
  arq.type = 'button';
  arq.addEventListener('click', () => {
    const d = dadosDaLinha.get(linha);
    if (d) arquivar(d.c, d.vista !== 'arquivadas');
  });
  linha.append(b, arq);
  return linha;
}

// Põe na linha (nova ou a de antes) o que a conversa mostra agora.
function preencher_linha(linha, c, vista, agora) {
  dadosDaLinha.set(linha, { c, vista });
  const [b, arq] = linha.children;
  const [titulo, quando, pedido, meta] = b.children;
  texto_em(titulo, c.titulo || encurtar(c.ultimoPedido, 90));
  texto_em(quando, quando_da_conversa(c.alteradaMs, agora));
  texto_em(pedido, encurtar(c.ultimoPedido, 200));
  const aberta = sessao_aberta(c.sessao);
  const resto = [nome_da_conta(c.conta), c.ramo, tamanho_em_texto(c.tamanho)].filter((t) => t).join(' · ');
  const chaveDaMeta = `${aberta ? 1 : 0}|${resto}`;
  if (meta.dataset.chave !== chaveDaMeta) {
    meta.dataset.chave = chaveDaMeta;
    meta.replaceChildren();
    if (aberta) meta.append(el('b', null, 'aberta no UVO'), ' · ');
    meta.append(resto);
  }
  const dica = aberta ? `Aberta no UVO: vai para ${nome_visivel(aberta)}` : `Retomar com claude --resume ${c.sessao}`;
  if (b.title !== dica) b.title = dica;
  const arquivada = vista === 'arquivadas';
  texto_em(arq, arquivada ? 'Desarquivar' : 'Arquivar');
  const dicaArq = arquivada ? 'Voltar a conversa para o Histórico' : 'Tirar a conversa do Histórico (ela fica em Arquivadas)';
  if (arq.title !== dicaArq) arq.title = dicaArq;
  return linha;
}

function cabeca_da_pasta(g) {
  const cab = el('div', 'historico-pasta');
  const h = el('h2', null, ultimo_componente(g.pasta));
  const caminho = el('span', 'caminho', g.pasta);
  caminho.title = g.pasta;
  cab.append(h, caminho, el('span', 'selo', String(g.conversas.length)));
  return cab;
}

function montar_itens(grupos) {
  const itens = [];
  let topo = 0;
  for (const g of grupos) {
    itens.push({ tipo: 'pasta', topo, grupo: g });
    topo += ALTURA_DA_PASTA;
    for (const c of g.conversas) {
      itens.push({ tipo: 'linha', topo, grupo: g, conversa: c });
      topo += ALTURA_DA_LINHA;
    }
  }
  historico.itens = itens;
  historico.altura = topo;
}

// Primeiro item cuja parte de baixo passa de y (busca binária: os topos crescem).
function primeiro_a_partir(y) {
  const itens = historico.itens;
  let lo = 0;
  let hi = itens.length;
  while (lo < hi) {
    const m = (lo + hi) >> 1;
    const alt = itens[m].tipo === 'pasta' ? ALTURA_DA_PASTA : ALTURA_DA_LINHA;
    if (itens[m].topo + alt <= y) lo = m + 1;
    else hi = m;
  }
  return lo;
}

// Só as linhas à vista (e uma folga) entram no documento, cada grupo na sua seção.
export function montar_visiveis(forcar = false) {
  const lista = $('historico-lista');
  if (!lista) return;
  const pista = lista.firstElementChild;
  if (!pista) return;
  const vista = $('historico-ver')?.value ?? '';
  const y0 = Math.max(0, lista.scrollTop - FOLGA_PX);
  const y1 = lista.scrollTop + (lista.clientHeight || 800) + FOLGA_PX;
  const i0 = primeiro_a_partir(y0);
  let i1 = i0;
  while (i1 < historico.itens.length && historico.itens[i1].topo < y1) i1++;
  const faixa = `${i0}:${i1}`;
  if (!forcar && faixa === historico.montados) return;
  historico.montados = faixa;
  const agora = ambiente.agora();
  const linhas = new Map();
  const pastas = new Map();
  const secoes = [];
  let grupo = null;
  let filhos = null;
  const fechar_secao = () => {
    if (filhos) repor_filhos(secoes[secoes.length - 1], filhos);
  };
  for (let i = i0; i < i1; i++) {
    const item = historico.itens[i];
    if (item.grupo !== grupo) {
      fechar_secao();
      grupo = item.grupo;
      const chave = chave_da_pasta(grupo.pasta);
      let p = historico.pastas.get(chave);
      // A seção e a cabeça valem enquanto a pasta e a contagem forem as mesmas.
      if (!p || p.n !== grupo.conversas.length || p.pasta !== grupo.pasta) {
        p = { secao: p?.secao ?? el('section', 'historico-grupo'), cabeca: cabeca_da_pasta(grupo), n: grupo.conversas.length, pasta: grupo.pasta };
      }
      pastas.set(chave, p);
      const topo = `${item.topo}px`;
      if (p.secao.style.top !== topo) p.secao.style.top = topo;
      secoes.push(p.secao);
      filhos = [];
    }
    if (item.tipo === 'pasta') {
      filhos.push(pastas.get(chave_da_pasta(grupo.pasta)).cabeca);
      continue;
    }
    const c = item.conversa;
    const chave = `${c.conta}\n${c.sessao}`;
    const linha = preencher_linha(historico.linhas.get(chave) ?? linha_da_conversa(), c, vista, agora);
    linhas.set(chave, linha);
    filhos.push(linha);
  }
  fechar_secao();
  historico.linhas = linhas;
  historico.pastas = pastas;
  repor_filhos(pista, secoes);
}

export function desenhar_historico() {
  const lista = $('historico-lista');
  if (!lista) return;
  const busca = $('historico-busca')?.value ?? '';
  const conta = $('historico-conta')?.value ?? '';
  const vista = $('historico-ver')?.value ?? '';
  const guardadas = arquivadas();
  const r = filtrar(historico.conversas, { busca, conta, vista }, guardadas);

  let nArquivadas = 0;
  const contadas = new Set();
  for (const c of historico.conversas) {
    if (guardadas.has(c.sessao) && !contadas.has(c.sessao)) {
      contadas.add(c.sessao);
      nArquivadas++;
    }
  }
  const opcao = $('historico-ver')?.querySelector('option[value="arquivadas"]');
  if (opcao) opcao.textContent = nArquivadas ? `Arquivadas (${nArquivadas})` : 'Arquivadas';

  montar_itens(r.grupos);
  let pista = lista.firstElementChild;
  if (!pista) {
    pista = el('div', 'historico-pista');
    lista.appendChild(pista);
  }
  pista.style.height = `${historico.altura}px`;
  if (lista.scrollTop > historico.altura) lista.scrollTop = 0;
  montar_visiveis(true);
  $('historico-status').textContent = texto_do_status(r, vista, historico.foraDoLimite, nArquivadas);
}

// ---- ações ----

export function arquivar(c, sim) {
  gravar_arquivada(c.sessao, sim);
  registrar(`histórico: ${c.sessao} ${sim ? 'arquivada' : 'desarquivada'}`);
  desenhar_historico();
  $('historico-busca')?.focus();
}

export async function retomar_conversa(c) {
  fechar_historico(false);
  const aberta = sessao_aberta(c.sessao);
  if (aberta) {
    mostrar_sessao(aberta);
    focar_sessao(aberta);
    return;
  }
  registrar(`histórico: retomando ${c.sessao} em ${c.pasta} (${c.conta})`);
  const s = await abrir_sessao('claude', c.conta, c.pasta, true,
    { conta: c.conta, pasta: c.pasta, sessao: c.sessao, effort: null, modo: null, transcript: c.transcript });
  if (tela.selecionada === s) focar_sessao(s);
}

function refazer_contas() {
  const select = $('historico-conta');
  const antes = select.value;
  const contas = [];
  for (const c of historico.conversas) if (!contas.includes(c.conta)) contas.push(c.conta);
  const todas = el('option', null, 'Todas as contas');
  todas.value = '';
  select.replaceChildren(todas, ...contas.map((c) => {
    const op = el('option', null, nome_da_conta(c));
    op.value = c;
    return op;
  }));
  select.value = contas.includes(antes) ? antes : '';
}

export async function abrir_historico() {
  abrir_pagina('historico');
  $('historico-busca')?.focus();
  const status = $('historico-status');
  status.textContent = 'Lendo as conversas das contas…';
  const inicio = ambiente.agora();
  let r;
  try {
    r = objeto(await invocar('historico', {}));
  } catch (e) {
    const texto = texto_do_erro(e);
    registrar_erro(`histórico: ${texto}`);
    status.textContent = `Não deu para ler o histórico: ${texto}`;
    return;
  }
  definir_conversas(r.conversas, r.foraDoLimite);
  registrar(`histórico: ${historico.conversas.length} conversas (${historico.foraDoLimite} fora do limite) em `
    + `${ambiente.agora() - inicio} ms`);
  if (!pagina_aberta('historico')) return;
  refazer_contas();
  desenhar_historico();
}

export function fechar_historico(focar = true) {
  fechar_pagina('historico', focar);
}

export function alternar_historico() {
  if (pagina_aberta('historico')) fechar_historico();
  else abrir_historico().catch(registrar_erro);
}

// Os controles da página, criados uma vez dentro da seção #historico.
function montar_pagina() {
  const pagina = $('historico');
  if (!pagina || $('historico-lista')) return;
  const fechar = pagina.querySelector('.config-fechar');
  if (fechar) fechar.id = 'historico-fechar';
  const corpo = pagina.querySelector('.config-corpo') ?? pagina;
  corpo.classList.add('historico-corpo');
  const filtros = el('div', 'historico-filtros');
  const busca = el('input', 'historico-busca');
  busca.id = 'historico-busca';
  busca.type = 'search';
  busca.placeholder = 'Buscar por título, pedido, pasta ou ramo';
  busca.setAttribute('aria-label', 'Buscar nas conversas');
  busca.spellcheck = false;
  busca.autocomplete = 'off';
  const conta = el('select', 'seletor-modelo');
  conta.id = 'historico-conta';
  conta.setAttribute('aria-label', 'Conta');
  const todas = el('option', null, 'Todas as contas');
  todas.value = '';
  conta.appendChild(todas);
  const ver = el('select', 'seletor-modelo');
  ver.id = 'historico-ver';
  ver.setAttribute('aria-label', 'Ver');
  const normal = el('option', null, 'Conversas');
  normal.value = '';
  const arq = el('option', null, 'Arquivadas');
  arq.value = 'arquivadas';
  ver.append(normal, arq);
  filtros.append(busca, conta, ver);
  const status = el('div', 'historico-status');
  status.id = 'historico-status';
  status.setAttribute('role', 'status');
  status.setAttribute('aria-live', 'polite');
  const lista = el('div', 'historico-lista');
  lista.id = 'historico-lista';
  lista.appendChild(el('div', 'historico-pista'));
  corpo.replaceChildren(filtros, status, lista);

  busca.addEventListener('input', desenhar_historico);
  conta.addEventListener('change', desenhar_historico);
  ver.addEventListener('change', () => {
    lista.scrollTop = 0;
    desenhar_historico();
  });
  lista.addEventListener('scroll', () => montar_visiveis(false), { passive: true });
  if (typeof ResizeObserver === 'function') new ResizeObserver(() => montar_visiveis(false)).observe(lista);
  if (fechar) fechar.addEventListener('click', () => fechar_historico());
  pagina.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') {
      ev.preventDefault();
      fechar_historico();
    }
  });
}

export function ao_fechar_historico() {
  historico.montados = '';
}

// Na primeira abertura (o painel vem sob demanda): o botão que abre é ligado por quem liga a página.
export function instalar_historico() {
  montar_pagina();
}

// Só para os testes.
export function esquecer_historico() {
  historico.conversas = [];
  historico.foraDoLimite = 0;
  historico.arquivadas = null;
  historico.itens = [];
  historico.altura = 0;
  historico.montados = '';
  historico.linhas = new Map();
  historico.pastas = new Map();
}
