// O seletor de sessão nova, em dois passos sobre a janela: a pasta (um repositório do catálogo,
// uma pasta recente, qualquer pasta pelo diálogo do sistema ou um caminho colado) e a conta.
import { abrir_sessao, pastas_recentes, remover_da_lista } from '../sessoes/abertura.js';
import { caminho_curto, chave_do_caminho, contagem, ultimo_componente, formatador } from '../nucleo/ajudas.js';
import { $, el } from './dom.js';
import { tela } from '../nucleo/estado.js';
import { escolher_pasta_no_sistema } from '../nucleo/nativo.js';
import { nome_da_conta } from '../nucleo/preferencias.js';
import { registrar, registrar_erro, texto_do_erro } from '../nucleo/registro.js';
import { carregar_catalogo, catalogo, esquecer_catalogo } from '../sessoes/catalogo.js';
import { pedir } from '../nucleo/sinais.js';

const { focar_sessao } = pedir;

// O catálogo mora no modelo; os testes e quem já o lia daqui continuam achando.
export { carregar_catalogo, catalogo, esquecer_catalogo };

const colacao = formatador(Intl.Collator, {});

export const seletor = {
  aberto: false,
  passo: 1,
  pasta: '',
  rotuloDaPasta: '',
  entradas: [],
  destaque: null,
  erro: '',
  sugerida: null,
};

// Minúsculas, NFD sem diacríticos: "Sessão" e "sessao" se acham.
export function sem_acentos(texto) {
  return String(texto ?? '').normalize('NFD').replace(/\p{Diacritic}/gu, '').toLowerCase();
}

function objeto(v) {
  return v && typeof v === 'object' && !Array.isArray(v) ? v : null;
}

// A conta com mais folga: a maior das duas porcentagens conhecidas; sem leitura, 101.
export function conta_sugerida(contas = tela.contas, uso = tela.uso) {
  let melhor = null;
  let chave = Infinity;
  for (const c of contas) {
    const u = uso.get(c) ?? {};
    const pcts = [u.cincoH?.pct, u.seteD?.pct].filter((p) => Number.isFinite(p));
    const k = pcts.length ? Math.max(...pcts) : 101;
    if (k < chave) {
      chave = k;
      melhor = c;
    }
  }
  return melhor;
}

// ---- entradas ----

function separador(titulo) {
  return { separador: true, titulo };
}

function descricao_base(r) {
  const partes = [];
  if (r.slug && r.slug !== r.nome) partes.push(r.slug);
  if (r.stack) partes.push(r.stack);
  return partes.join(' · ');
}

function entradas_do_repo(r, titulo, filtrando) {
  const locais = Array.isArray(r.locais) ? r.locais.filter((l) => l && typeof l.caminho === 'string') : [];
  const nome = String(r.nome ?? r.slug ?? '');
  const base = descricao_base(r);
  if (!locais.length) {
    return [{
      rotulo: nome,
      descricao: base,
      detalhe: 'não clonado nesta máquina',
      busca: `${titulo} ${r.slug ?? ''}`,
      desabilitado: `${nome} não está clonado nesta máquina: clone ${r.gitUrl ?? ''} e recarregue a lista.`,
    }];
  }
  const principais = locais.filter((l) => !l.worktree);
  const worktrees = locais.filter((l) => l.worktree);
  const mostrar = principais.concat(filtrando || !principais.length ? worktrees : []);
  return mostrar.map((l) => {
    let descricao;
    let rotulo = nome;
    if (l.worktree) {
      rotulo = `${nome} · ${ultimo_componente(l.caminho)}`;
      descricao = 'worktree';
    } else {
      const partes = base ? [base] : [];
      if (worktrees.length) partes.push(`${worktrees.length} worktree${worktrees.length > 1 ? 's' : ''}`);
      descricao = partes.join(' · ');
    }
    return {
      rotulo,
      descricao,
      detalhe: caminho_curto(l.caminho),
      busca: `${titulo} ${r.slug ?? ''} ${l.caminho}`,
      acao: () => escolher_pasta(l.caminho, rotulo),
    };
  });
}

export function entradas_de_pasta(filtrando, { recentes = pastas_recentes(), cat = catalogo.valor,
  pastaMostrada = tela.selecionada?.cwd ?? '' } = {}) {
  const r = [{
    rotulo: 'Abrir pasta do computador…',
    descricao: 'qualquer pasta, mesmo fora do Vastel',
    detalhe: '',
    busca: 'abrir pasta computador pc',
    acao: () => abrir_pasta_do_computador(),
  }];
  if (recentes.length) {
    r.push(separador('Recentes'));
    for (const p of recentes) {
      r.push({ rotulo: ultimo_componente(p), descricao: '', detalhe: caminho_curto(p), busca: p,
        acao: () => escolher_pasta(p, ultimo_componente(p)) });
    }
  }
  if (!cat) return r;
  const repos = Array.isArray(cat.repos) ? cat.repos.filter(objeto) : [];
  const projetos = Array.isArray(cat.projetos) ? cat.projetos.filter(objeto) : [];
  const mostrada = chave_do_caminho(pastaMostrada);
  const atual = mostrada
    ? repos.find((x) => (x.locais ?? []).some((l) => chave_do_caminho(l?.caminho) === mostrada))?.projeto ?? null
    : null;
  const ordenados = projetos.slice().sort((a, b) => {
    if (a.slug === atual && b.slug !== atual) return -1;
    if (b.slug === atual && a.slug !== atual) return 1;
    return colacao().compare(String(a.nome ?? ''), String(b.nome ?? ''));
  });
  const slugs = new Set(projetos.map((p) => p.slug));
  const grupos = ordenados.map((p) => ({ titulo: String(p.nome ?? p.slug), repos: repos.filter((x) => x.projeto === p.slug) }));
  grupos.push({
    titulo: cat.fonte === 'pastas' ? 'Clones nesta máquina' : 'Sem projeto',
    repos: repos.filter((x) => !x.projeto || !slugs.has(x.projeto)),
  });
  for (const g of grupos) {
    if (!g.repos.length) continue;
    r.push(separador(g.titulo));
    const tem = (x) => (Array.isArray(x.locais) && x.locais.length ? 0 : 1);
    const lista = g.repos.slice().sort((a, b) => tem(a) - tem(b) || colacao().compare(String(a.nome ?? ''), String(b.nome ?? '')));
    for (const x of lista) r.push(...entradas_do_repo(x, g.titulo, filtrando));
  }
  return r;
}

function descricao_da_conta(c) {
  const u = tela.uso.get(c) ?? {};
  const partes = [];
  if (Number.isFinite(u.cincoH?.pct)) partes.push(`5 h ${Math.round(u.cincoH.pct)}%`);
  if (Number.isFinite(u.seteD?.pct)) partes.push(`7 d ${Math.round(u.seteD.pct)}%`);
  const n = tela.sessoes.filter((s) => s.tipo === 'claude' && s.conta === c && s.estado !== 'encerrada').length;
  return `${partes.length ? partes.join(' · ') : 'sem leitura de limite'} · ${n === 1 ? '1 sessão' : `${n} sessões`}`;
}

export function entradas_de_conta() {
  const sugerida = seletor.sugerida ?? conta_sugerida();
  const r = tela.contas.map((c) => ({
    rotulo: nome_da_conta(c),
    descricao: descricao_da_conta(c),
    detalhe: c === sugerida ? 'sugerida' : '',
    busca: `${nome_da_conta(c)} ${c}`,
    acao: () => escolher_conta(c),
    conta: c,
  }));
  const i = r.findIndex((e) => e.conta === sugerida);
  if (i > 0) r.unshift(...r.splice(i, 1));
  return r;
}

// Um caminho colado: letra de unidade e barra, duas barras invertidas, ou um caminho absoluto deste sistema.
export const PARECE_CAMINHO = /^(?:[A-Za-z]:[\\/]|\\\\|\/)/;

export function texto_do_filtro(valor) {
  let t = String(valor ?? '').trim();
  if (t.length >= 2 && t.startsWith('"') && t.endsWith('"')) t = t.slice(1, -1);
  return t.trim();
}

export function entradas_filtradas(valor, opcoes = {}) {
  const t = texto_do_filtro(valor);
  const passo = opcoes.passo ?? seletor.passo;
  if (passo === 1 && PARECE_CAMINHO.test(t)) {
    return [{ rotulo: `Abrir a pasta ${t}`, descricao: '', detalhe: '', busca: t,
      acao: () => escolher_pasta(t, ultimo_componente(t)) }];
  }
  const palavras = sem_acentos(t).split(/\s+/).filter(Boolean);
  const todas = passo === 1 ? entradas_de_pasta(palavras.length > 0, opcoes) : entradas_de_conta();
  if (!palavras.length) return todas;
  const r = [];
  let sep = null;
  for (const e of todas) {
    if (e.separador) {
      sep = e;
      continue;
    }
    const alvo = sem_acentos([e.rotulo, e.descricao, e.detalhe, e.busca].join(' '));
    if (!palavras.every((p) => alvo.includes(p))) continue;
    if (sep) {
      r.push(sep);
      sep = null;
    }
    r.push(e);
  }
  return r;
}

// ---- desenho ----

function escolhivel(e) {
  return !!(e && !e.separador && e.acao && !e.desabilitado);
}

function texto_do_rodape() {
  if (seletor.passo === 2) return 'Enter abre a sessão · Esc volta aos repositórios';
  const c = catalogo.valor;
  if (!c) return 'Carregando os repositórios do Vastel…';
  if (c.erro) return `Registro do Vastel indisponível (${c.erro}). Mostrando os clones desta máquina.`;
  if (c.fonte === 'Vastel') {
    const repos = Array.isArray(c.repos) ? c.repos : [];
    const projetos = Array.isArray(c.projetos) ? c.projetos : [];
    const clonados = repos.filter((r) => Array.isArray(r?.locais) && r.locais.length).length;
    return `${contagem(repos.length, 'repositório', 'repositórios')} em ${contagem(projetos.length, 'projeto', 'projetos')} `
      + `do Vastel · ${contagem(clonados, 'clonado', 'clonados')} nesta máquina`;
  }
  return 'Clones desta máquina. Para ver os projetos do Vastel, entre em Configurações (Ctrl+,).';
}

function desenhar_rodape() {
  const pe = $('qp-rodape');
  pe.replaceChildren();
  pe.classList.toggle('erro', !!seletor.erro);
  if (seletor.erro) {
    pe.textContent = seletor.erro;
    return;
  }
  pe.appendChild(el('span', 'qp-rodape-texto', texto_do_rodape()));
  if (seletor.passo !== 1) return;
  const recarregar = el('button', 'botao-link qp-recarregar', 'Recarregar');
  recarregar.type = 'button';
  recarregar.addEventListener('mousedown', (ev) => {
    ev.preventDefault();
    esquecer_catalogo();
    desenhar_seletor();
    carregar_catalogo(true).then(() => {
      if (seletor.aberto) desenhar_seletor();
    });
  });
  pe.appendChild(recarregar);
}

export function desenhar_seletor() {
  const filtro = $('qp-filtro');
  const lista = $('qp-lista');
  seletor.entradas = entradas_filtradas(filtro.value);
  const escolhiveis = seletor.entradas.map((e, i) => (escolhivel(e) ? i : -1)).filter((i) => i >= 0);
  if (seletor.destaque === null || !escolhiveis.includes(seletor.destaque)) seletor.destaque = escolhiveis[0] ?? null;

  const nos = [];
  seletor.entradas.forEach((e, i) => {
    if (e.separador) {
      nos.push(el('div', 'qp-separador', e.titulo));
      return;
    }
    const item = el('div', 'qp-item');
    item.id = `qp-op-${i}`;
    item.setAttribute('role', 'option');
    item.appendChild(el('span', 'qp-rotulo', e.rotulo));
    item.appendChild(el('span', 'qp-descricao', e.descricao));
    item.appendChild(el('span', 'qp-detalhe', e.detalhe));
    if (e.desabilitado) item.setAttribute('aria-disabled', 'true');
    item.addEventListener('mousedown', (ev) => {
      ev.preventDefault();
      if (e.desabilitado) {
        seletor.erro = e.desabilitado;
        desenhar_rodape();
        return;
      }
      if (e.acao) e.acao();
    });
    item.addEventListener('mousemove', () => {
      if (!escolhivel(e) || seletor.destaque === i) return;
      seletor.destaque = i;
      marcar_destaque();
    });
    nos.push(item);
  });
  if (!seletor.entradas.length) {
    nos.push(el('div', 'qp-vazio', seletor.passo === 1
      ? 'Nenhum repositório com esse nome. Cole o caminho de uma pasta para abrir fora do registro.'
      : 'Nenhuma conta com esse nome.'));
  }
  lista.replaceChildren(...nos);
  marcar_destaque();
  desenhar_rodape();
}

function marcar_destaque() {
  const filtro = $('qp-filtro');
  for (const item of $('qp-lista').querySelectorAll('.qp-item')) {
    const sim = item.id === `qp-op-${seletor.destaque}`;
    item.setAttribute('aria-selected', sim ? 'true' : 'false');
    if (sim) item.scrollIntoView({ block: 'nearest' });
  }
  if (seletor.destaque === null) filtro.removeAttribute('aria-activedescendant');
  else filtro.setAttribute('aria-activedescendant', `qp-op-${seletor.destaque}`);
}

// ---- abrir, passos, fechar ----

function marcar_botao(aberto) {
  $('nova-sessao')?.setAttribute('aria-expanded', aberto ? 'true' : 'false');
}

function ir_ao_passo(passo, titulo, dica) {
  seletor.passo = passo;
  seletor.erro = '';
  seletor.destaque = null;
  const filtro = $('qp-filtro');
  filtro.value = '';
  filtro.placeholder = dica;
  $('qp-titulo').textContent = titulo;
  $('qp-passo').textContent = `${passo}/2`;
  desenhar_seletor();
  filtro.focus();
}

export function abrir_seletor({ sugerida = null } = {}) {
  if (sugerida) seletor.sugerida = sugerida;
  seletor.aberto = true;
  seletor.pasta = '';
  $('qp').hidden = false;
  marcar_botao(true);
  ir_ao_passo(1, 'Nova sessão', 'Escolha o repositório ou cole o caminho de uma pasta');
  if (!catalogo.valor) {
    carregar_catalogo(false).then(() => {
      if (seletor.aberto && seletor.passo === 1) desenhar_seletor();
    });
  }
}

export function fechar_seletor() {
  if (!seletor.aberto) return;
  seletor.aberto = false;
  seletor.sugerida = null;
  $('qp').hidden = true;
  marcar_botao(false);
  if (tela.selecionada) focar_sessao(tela.selecionada);
}

export function escolher_pasta(caminho, rotulo) {
  seletor.pasta = caminho;
  seletor.rotuloDaPasta = rotulo;
  ir_ao_passo(2, `Nova sessão em ${rotulo}`, 'Escolha a conta');
}

export async function escolher_conta(conta) {
  seletor.sugerida = null;
  const pasta = seletor.pasta;
  fechar_seletor();
  const s = await abrir_sessao('claude', conta, pasta, false);
  if (s && s.estado === 'erro' && !s.viva) {
    const motivo = s.motivo;
    remover_da_lista(s);
    abrir_seletor();
    seletor.erro = `Não abriu: ${motivo}`;
    desenhar_rodape();
  }
}

export async function abrir_pasta_do_computador() {
  const recentes = pastas_recentes();
  const inicio = recentes[0] || tela.config?.cwdPadrao || '';
  let escolhida = null;
  try {
    escolhida = await escolher_pasta_no_sistema({ titulo: 'Abrir pasta de projeto', pasta: inicio });
  } catch (e) {
    registrar_erro(`diálogo de pasta: ${texto_do_erro(e)}`);
  }
  if (!seletor.aberto) return;
  if (typeof escolhida === 'string' && escolhida) {
    registrar(`seletor: pasta escolhida no diálogo: ${escolhida}`);
    escolher_pasta(escolhida, ultimo_componente(escolhida));
  } else {
    $('qp-filtro').focus();
  }
}

function mover(passo) {
  const escolhiveis = seletor.entradas.map((e, i) => (escolhivel(e) ? i : -1)).filter((i) => i >= 0);
  if (!escolhiveis.length) return;
  const atual = escolhiveis.indexOf(seletor.destaque);
  const n = escolhiveis.length;
  seletor.destaque = escolhiveis[atual < 0 ? 0 : (((atual + passo) % n) + n) % n];
  marcar_destaque();
}

function tecla_no_filtro(ev) {
  if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
    ev.preventDefault();
    mover(ev.key === 'ArrowDown' ? 1 : -1);
  } else if (ev.key === 'Enter') {
    ev.preventDefault();
    const e = seletor.entradas[seletor.destaque];
    if (escolhivel(e)) e.acao();
  } else if (ev.key === 'Escape') {
    ev.preventDefault();
    if (seletor.passo === 2) ir_ao_passo(1, 'Nova sessão', 'Escolha o repositório ou cole o caminho de uma pasta');
    else fechar_seletor();
  }
}

export function instalar_seletor() {
  const filtro = $('qp-filtro');
  filtro.addEventListener('keydown', tecla_no_filtro);
  filtro.addEventListener('input', () => {
    seletor.destaque = null;
    seletor.erro = '';
    desenhar_seletor();
  });
  $('qp').addEventListener('mousedown', (ev) => {
    if (ev.target === $('qp')) fechar_seletor();
  });
}

// O botão "Nova sessão" da lateral: abre ou fecha.
export function alternar_seletor() {
  if (seletor.aberto) fechar_seletor();
  else abrir_seletor();
}

// Só para os testes.
export function esquecer_seletor() {
  Object.assign(seletor, { aberto: false, passo: 1, pasta: '', rotuloDaPasta: '', entradas: [], destaque: null,
    erro: '', sugerida: null });
  esquecer_catalogo();
}
