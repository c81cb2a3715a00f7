// O visualizador de arquivos, dentro do painel `artefato`: código e texto com realce e números de
// linha, Markdown desenhado, tabelas e planilhas com abas, PDF na vista de PDF da própria página e
// imagens. O lado nativo lê e diz o tipo (`ver_arquivo`, `bytes_do_arquivo`); aqui se desenha o que
// volta, com limites que mantêm a página leve em arquivos grandes.
import { mesmo_arquivo, pasta_do_arquivo, tamanho_em_texto, ultimo_componente, formatador } from '../../nucleo/ajudas.js';
import { abrir_caminho_citado } from '../caminhos_citados.js';
import { $, el, esconder } from '../dom.js';
import { tela } from '../../nucleo/estado.js';
import { escapar_html, renderizar_markdown } from '../markdown.js';
import { escolher_arquivos_no_sistema, invocar } from '../../nucleo/nativo.js';
import { gravar_texto, ler_texto } from '../../nucleo/preferencias.js';
import { registrar, registrar_erro, texto_do_erro } from '../../nucleo/registro.js';
import { renderizar } from '../../nucleo/render.js';
import {
  avancar_geracao, aviso_do_painel, cabecalho_do_painel, esconder_aviso, esquecer_artefato, geracao_do_painel,
  limpar_arquivo, mostrar_painel, painel,
} from './painel_lateral.js';

export const MAX_LINHAS = 50000;
export const MAX_COLUNAS = 200;
export const MAX_CELULAS = 200000;
export const CHAVE_DA_QUEBRA = 'uvo.arquivo.quebrar';

const fmt = formatador(Intl.NumberFormat, {});

// O realce (highlight.js e as 31 linguagens) vem num pedaço à parte, na primeira leitura de arquivo:
// a página começa sem ele.
let realce = null;
export async function carregar_realce() {
  realce ??= await import('./realce.js');
  return realce;
}
const visor = { quebrar: ler_texto(CHAVE_DA_QUEBRA) === '1' };

// ---- regras puras ----

export { mesmo_arquivo, pasta_do_arquivo };

export function letra_da_coluna(n) {
  let k = Math.floor(Number(n) || 0);
  let s = '';
  while (k > 0) {
    s = String.fromCharCode(65 + ((k - 1) % 26)) + s;
    k = Math.floor((k - 1) / 26);
  }
  return s;
}

export function modo_inicial(v) {
  if (v.tipo === 'tabela') return 'tabela';
  if (v.tipo === 'texto' && ['md', 'markdown', 'mdx'].includes(v.extensao)) return 'visualizacao';
  return 'codigo';
}

export function parece_numero(t) {
  return /\d/.test(t) && /^[+-]?[\d.,]+%?$/.test(t);
}

// A conta das linhas e colunas de uma tabela: o que se mostra e as notas.
export function recorte_da_tabela(p, cabecalho) {
  const totalColunas = Math.max(0, Number(p.totalColunas) || 0);
  const c = Math.min(MAX_COLUNAS, Math.max(1, totalColunas));
  const linhas = Array.isArray(p.linhas) ? p.linhas : [];
  const dados = cabecalho ? linhas.slice(1) : linhas;
  const t = Math.max(0, (Number(p.totalLinhas) || 0) - (cabecalho ? 1 : 0));
  const mostradas = dados.slice(0, Math.max(1, Math.floor(MAX_CELULAS / c)));
  const notas = [];
  if (mostradas.length < t) notas.push(`mostrando ${fmt().format(mostradas.length)} de ${fmt().format(t)} linhas`);
  else notas.push(`${fmt().format(t)} ${t === 1 ? 'linha' : 'linhas'}`);
  if (c < totalColunas) notas.push(`${c} de ${totalColunas} colunas`);
  return { c, mostradas, notas };
}

// ---- vistas ----

function sem_vista(texto) {
  const b = el('div', 'arquivo-vazio');
  b.appendChild(el('p', null, texto));
  const bt = el('button', 'botao-link', 'Mostrar na pasta');
  bt.type = 'button';
  bt.addEventListener('click', mostrar_arquivo_na_pasta);
  b.appendChild(bt);
  return b;
}

export function vista_de_codigo(texto, linguagem, alvo, notas) {
  let linhas = realce ? realce.linhas_coloridas(texto, linguagem) : String(texto ?? '').replace(/\r\n?/g, '\n').split('\n').map(escapar_html);
  const n = linhas.length;
  if (n > MAX_LINHAS) {
    notas.push(`mostrando ${fmt().format(MAX_LINHAS)} de ${fmt().format(n)} linhas`);
    linhas = linhas.slice(0, MAX_LINHAS);
  }
  const bloco = el('div', `codigo-arquivo${visor.quebrar ? ' quebrar' : ''}`);
  bloco.style.setProperty('--digitos', String(String(n).length));
  bloco.innerHTML = linhas.map((h, i) => `<div class="ln${i + 1 === alvo ? ' alvo' : ''}"><span class="ln-n">${i + 1}</span><span class="ln-c">${h}</span></div>`).join('');
  return bloco;
}


// As linhas de uma tabela em HTML, da linha `de` até antes de `ate`.
function linhas_em_html(mostradas, de, ate, c, numero_da_linha) {
  const partes = [];
  for (let i = de; i < ate; i++) {
    const linha = mostradas[i];
    partes.push(`<tr><th>${numero_da_linha(i)}</th>`);
    for (let j = 0; j < c; j++) {
      const t = String((Array.isArray(linha) ? linha[j] : '') ?? '');
      const cls = parece_numero(t) ? ' class="num"' : '';
      const dica = t.length > 40 ? ` title="${escapar_html(t)}"` : '';
      partes.push(`<td${cls}${dica}>${escapar_html(t)}</td>`);
    }
    partes.push('</tr>');
  }
  return partes.join('');
}

// Células desenhadas de uma vez: o resto da tabela entra aos pedaços, em tarefas curtas, para a
// página nunca ficar parada desenhando uma planilha grande.
export const CELULAS_POR_PEDACO = 4000;
export const MS_POR_PEDACO = 12;

// O desenho aos pedaços em andamento; um desenho novo do painel o cancela.
let pedacos = null;

function seguir_desenhando(estado) {
  if (pedacos !== estado || !estado.tbody.isConnected) return;
  const inicio = performance.now();
  const passo = Math.max(1, Math.floor(CELULAS_POR_PEDACO / 4 / estado.c));
  while (estado.feitas < estado.mostradas.length && performance.now() - inicio < MS_POR_PEDACO) {
    const ate = Math.min(estado.mostradas.length, estado.feitas + passo);
    estado.tbody.insertAdjacentHTML('beforeend', linhas_em_html(estado.mostradas, estado.feitas, ate, estado.c, estado.numero));
    estado.feitas = ate;
  }
  if (estado.feitas < estado.mostradas.length) setTimeout(() => seguir_desenhando(estado), 0);
  else {
    pedacos = null;
    estado.tabela.dataset.desenhada = 'sim';
  }
}

export function vista_de_tabela(p, cabecalho, notas, excel = false) {
  const { c, mostradas, notas: n } = recorte_da_tabela(p, cabecalho);
  notas.push(...n);
  const linhas = Array.isArray(p.linhas) ? p.linhas : [];
  const topo = cabecalho ? (linhas[0] ?? []) : null;
  const primeiraColuna = Number(p.primeiraColuna) || 1;
  const primeiraLinha = Number(p.primeiraLinha) || 1;
  const numero = (i) => (cabecalho ? i + 2 : primeiraLinha + i);
  const partes = ['<thead><tr><th class="canto"></th>'];
  for (let j = 0; j < c; j++) partes.push(`<th>${escapar_html(topo ? topo[j] ?? '' : letra_da_coluna(primeiraColuna + j))}</th>`);
  const primeiras = Math.min(mostradas.length, Math.max(1, Math.floor(CELULAS_POR_PEDACO / c)));
  partes.push(`</tr></thead><tbody>${linhas_em_html(mostradas, 0, primeiras, c, numero)}</tbody>`);
  const tabela = el('table', `tabela-arquivo${excel ? ' excel' : ''}`);
  tabela.innerHTML = partes.join('');
  pedacos = null;
  if (primeiras < mostradas.length) {
    const estado = { tabela, tbody: tabela.tBodies[0], mostradas, c, numero, feitas: primeiras };
    pedacos = estado;
    setTimeout(() => seguir_desenhando(estado), 0);
  } else tabela.dataset.desenhada = 'sim';
  return tabela;
}

// As folhas que a leitura deixou de fora (grandes demais, ou com dados que não deu para ler): um
// aviso com o nome e o motivo de cada uma, acima da planilha mostrada.
export function planilhas_de_fora(v) {
  const lista = Array.isArray(v?.planilhasDeFora) ? v.planilhasDeFora : [];
  return lista.filter((f) => f && typeof f.nome === 'string')
    .map((f) => ({ nome: f.nome, motivo: typeof f.motivo === 'string' && f.motivo ? f.motivo : 'não deu para ler' }));
}

// As folhas que o arquivo lista além das que o visualizador lê (nem lidas nem listadas).
export function planilhas_alem(v) {
  const n = Number(v?.planilhasAlem);
  return Number.isSafeInteger(n) && n > 0 ? n : 0;
}

// Folhas de fora nomeadas uma a uma no aviso; as outras só contadas.
export const MAX_DE_FORA_NOMEADAS = 10;

// Os textos do aviso: cada folha de fora (até MAX_DE_FORA_NOMEADAS), quantas mais ficaram de
// fora, e quantas o arquivo lista além das `lidas`.
export function textos_de_fora(fora, alem = 0, lidas = 0) {
  const t = fora.slice(0, MAX_DE_FORA_NOMEADAS).map((f) => `A planilha ${f.nome} ficou de fora: ${f.motivo}.`);
  const resto = fora.length - MAX_DE_FORA_NOMEADAS;
  if (resto > 0) t.push(resto === 1 ? 'Mais 1 planilha ficou de fora.' : `Mais ${fmt().format(resto)} planilhas ficaram de fora.`);
  if (alem > 0) {
    const quantas = alem === 1 ? 'Mais 1 planilha deste arquivo não foi lida' : `Mais ${fmt().format(alem)} planilhas deste arquivo não foram lidas`;
    t.push(`${quantas}: o visualizador lê as ${fmt().format(lidas)} primeiras; abra no Excel.`);
  }
  return t;
}

export function aviso_de_fora(fora, alem = 0, lidas = 0) {
  const b = el('div', 'arquivo-de-fora');
  b.setAttribute('role', 'note');
  for (const t of textos_de_fora(fora, alem, lidas)) b.appendChild(el('p', null, t));
  return b;
}

// ---- abrir, ler, desenhar ----

async function ler_para_o_painel(caminho, geracao, pasta, escolhido) {
  const dados = await invocar('ver_arquivo', { caminho, pasta: pasta || null, escolhido });
  // O realce (um pedaço grande de avaliar) só vem quando o arquivo tem texto para colorir: uma
  // planilha abre sem a página parar para ele.
  if (dados.tipo === 'texto' || dados.tipo === 'tabela') await carregar_realce().catch(registrar_erro);
  let url = '';
  if ((dados.tipo === 'pdf' || dados.tipo === 'imagem') && !dados.cortado) {
    const bytes = await invocar('bytes_do_arquivo', { caminho: dados.caminho, pasta: pasta || null, escolhido });
    url = URL.createObjectURL(new Blob([bytes], { type: dados.mime || 'application/octet-stream' }));
  }
  if (geracao !== geracao_do_painel()) {
    if (url) URL.revokeObjectURL(url);
    return null;
  }
  return { dados, url };
}

export async function abrir_arquivo(caminho, origem, linha = 0, opcoes = {}) {
  const g = avancar_geracao();
  const pasta = opcoes.pasta ?? tela.selecionada?.cwd ?? '';
  const escolhido = opcoes.escolhido === true;
  limpar_arquivo();
  esquecer_artefato();
  painel.arquivo = { pasta, escolhido, caminho, dados: null, linha, modo: 'codigo', planilha: 0 };
  cabecalho_do_painel();
  aviso_do_painel('Lendo o arquivo…');
  mostrar_painel();
  renderizar();
  try {
    const r = await ler_para_o_painel(caminho, g, pasta, escolhido);
    if (!r) return;
    painel.url = r.url;
    painel.arquivo = { pasta, escolhido, caminho: r.dados.caminho, dados: r.dados, linha, modo: modo_inicial(r.dados), planilha: 0 };
    esconder_aviso();
    registrar(`arquivo: ${r.dados.caminho} no painel (${origem}, ${r.dados.tipo}, ${tamanho_em_texto(r.dados.tamanho)})`);
    desenhar_arquivo();
    renderizar();
  } catch (e) {
    if (g !== geracao_do_painel()) return;
    const msg = texto_do_erro(e);
    registrar(`arquivo: ${caminho} não abriu (${origem}): ${msg}`);
    aviso_do_painel(`Não deu para abrir: ${msg}`);
  }
}

export async function reler_arquivo(origem) {
  const a = painel.arquivo;
  if (!a || !a.dados) return;
  const g = avancar_geracao();
  try {
    const r = await ler_para_o_painel(a.caminho, g, a.pasta, a.escolhido);
    if (!r) return;
    if (painel.arquivo !== a) {
      if (r.url) URL.revokeObjectURL(r.url);
      return;
    }
    if (painel.url) URL.revokeObjectURL(painel.url);
    painel.url = r.url;
    a.dados = r.dados;
    const n = Array.isArray(r.dados.planilhas) ? r.dados.planilhas.length : 0;
    a.planilha = Math.max(0, Math.min(a.planilha, n - 1));
    const tabela = r.dados.tipo === 'tabela';
    if ((tabela && a.modo === 'visualizacao') || (!tabela && a.modo === 'tabela')) a.modo = modo_inicial(r.dados);
    esconder_aviso();
    registrar(`arquivo: ${a.caminho} lido de novo (${origem})`);
    desenhar_arquivo(true);
  } catch (e) {
    if (g !== geracao_do_painel()) return;
    aviso_do_painel(`Não deu para ler de novo: ${texto_do_erro(e)}`);
  }
}

// O claude mudou um arquivo: se é o mostrado, lê de novo.
export function reler_arquivo_se_mostrado(_s, caminho, origem) {
  if (painel.arquivo && painel.arquivo.dados && mesmo_arquivo(painel.arquivo.caminho, caminho)) {
    reler_arquivo(origem).catch(registrar_erro);
  }
}

function botoes_de_modo(a) {
  const grupo = $('arquivo-modos');
  if (!grupo) return;
  const v = a.dados;
  let modos = [];
  if (v.tipo === 'tabela') modos = [['Tabela', 'tabela'], ['Texto', 'codigo']];
  else if (v.tipo === 'texto' && ['md', 'markdown', 'mdx'].includes(v.extensao)) modos = [['Visualização', 'visualizacao'], ['Código', 'codigo']];
  grupo.replaceChildren(...modos.map(([rotulo, modo]) => {
    const b = el('button', 'arquivo-modo', rotulo);
    b.type = 'button';
    b.setAttribute('aria-pressed', a.modo === modo ? 'true' : 'false');
    b.addEventListener('click', () => {
      a.modo = modo;
      desenhar_arquivo();
    });
    return b;
  }));
  esconder(grupo, modos.length === 0);
}

function abas_das_planilhas(a, planilhas) {
  const abas = $('arquivo-abas');
  if (!abas) return;
  if (planilhas.length <= 1) {
    abas.replaceChildren();
    esconder(abas, true);
    return;
  }
  abas.replaceChildren(...planilhas.map((p, i) => {
    const b = el('button', 'arquivo-aba', String(p.nome ?? ''));
    b.type = 'button';
    b.setAttribute('role', 'tab');
    b.setAttribute('aria-selected', i === a.planilha ? 'true' : 'false');
    b.addEventListener('click', () => {
      a.planilha = i;
      desenhar_arquivo();
    });
    return b;
  }));
  esconder(abas, false);
}

export function desenhar_arquivo(manter = false) {
  const a = painel.arquivo;
  const corpo = $('arquivo-corpo');
  if (!a || !a.dados || !corpo) return;
  const rolagem = manter ? { x: corpo.scrollLeft, y: corpo.scrollTop } : null;
  cabecalho_do_painel();
  botoes_de_modo(a);
  esconder($('arquivo-abas'), true);
  const v = a.dados;
  const notas = [];
  const nome = v.nome || ultimo_componente(v.caminho);
  const planilhas = Array.isArray(v.planilhas) ? v.planilhas : [];
  let conteudo;
  let aviso = null;
  let pdf = false;
  if (v.tipo === 'texto' || v.tipo === 'tabela') {
    if (a.modo === 'tabela' && planilhas.length) conteudo = vista_de_tabela(planilhas[0], true, notas);
    else if (a.modo === 'visualizacao') {
      conteudo = renderizar_markdown(String(v.texto ?? ''));
      conteudo.classList.add('arquivo-markdown');
    } else conteudo = vista_de_codigo(String(v.texto ?? ''), realce ? realce.linguagem_do_arquivo(nome, v.extensao) : '', a.linha, notas);
    if (v.cortado) notas.push(`mostrando o começo: o arquivo tem ${tamanho_em_texto(v.tamanho)}`);
  } else if (v.tipo === 'planilha') {
    const p = planilhas[a.planilha] ?? planilhas[0];
    abas_das_planilhas(a, planilhas);
    const fora = planilhas_de_fora(v);
    const alem = planilhas_alem(v);
    if (fora.length || alem) aviso = aviso_de_fora(fora, alem, planilhas.length + fora.length);
    if (!p) conteudo = sem_vista(fora.length ? 'Nenhuma planilha deste arquivo deu para mostrar.' : 'O arquivo não tem planilhas.');
    else if (!Number(p.totalLinhas)) conteudo = sem_vista(`A planilha ${p.nome} está vazia.`);
    else conteudo = vista_de_tabela(p, false, notas, true);
  } else if (v.tipo === 'pdf') {
    if (painel.url) {
      conteudo = el('iframe', 'arquivo-pdf');
      conteudo.title = nome;
      conteudo.src = painel.url;
      pdf = true;
    } else conteudo = sem_vista(`PDF de ${tamanho_em_texto(v.tamanho)}: maior que 100 MB, abra no leitor de PDF.`);
  } else if (v.tipo === 'imagem') {
    if (painel.url) {
      conteudo = el('div', 'arquivo-imagem');
      const img = el('img');
      img.alt = nome;
      img.title = 'Clique para alternar entre caber no painel e o tamanho real';
      img.addEventListener('load', () => {
        const info = $('arquivo-info');
        if (info && painel.arquivo === a) info.appendChild(el('span', null, `${img.naturalWidth} × ${img.naturalHeight}`));
      });
      img.src = painel.url;
      conteudo.appendChild(img);
      conteudo.addEventListener('click', () => conteudo.classList.toggle('real'));
    } else conteudo = sem_vista(`Imagem de ${tamanho_em_texto(v.tamanho)}: maior que 100 MB.`);
  } else {
    conteudo = sem_vista(`Sem visualização para este tipo de arquivo (${v.extensao ? `.${v.extensao}` : 'sem extensão'}).`);
  }
  const codigo = conteudo.classList.contains('codigo-arquivo');
  const quebra = $('arquivo-quebrar');
  if (quebra) {
    esconder(quebra, !codigo);
    quebra.setAttribute('aria-pressed', visor.quebrar ? 'true' : 'false');
  }
  const info = $('arquivo-info');
  if (info) {
    const itens = [el('span', 'arquivo-caminho', v.caminho)];
    for (const t of [tamanho_em_texto(v.tamanho), v.codificacao, ...notas]) if (t) itens.push(el('span', null, t));
    info.replaceChildren(...itens);
    info.title = v.caminho;
    esconder(info, false);
  }
  corpo.classList.toggle('com-pdf', pdf);
  if (aviso) corpo.replaceChildren(aviso, conteudo);
  else corpo.replaceChildren(conteudo);
  esconder(corpo, false);
  esconder($('artefato-moldura'), true);
  if (rolagem) {
    corpo.scrollLeft = rolagem.x;
    corpo.scrollTop = rolagem.y;
  } else {
    corpo.scrollLeft = 0;
    corpo.scrollTop = 0;
    const alvo = corpo.querySelector('.ln.alvo');
    if (alvo) alvo.scrollIntoView({ block: 'center' });
  }
}

export function alternar_quebra() {
  visor.quebrar = !visor.quebrar;
  gravar_texto(CHAVE_DA_QUEBRA, visor.quebrar ? '1' : '0');
  $('arquivo-quebrar')?.setAttribute('aria-pressed', visor.quebrar ? 'true' : 'false');
  $('arquivo-corpo')?.querySelector('.codigo-arquivo')?.classList.toggle('quebrar', visor.quebrar);
}

export function mostrar_arquivo_na_pasta() {
  const a = painel.arquivo;
  if (!a) return;
  invocar('mostrar_na_pasta', { caminho: a.caminho }).catch((e) => aviso_do_painel(texto_do_erro(e)));
}

// O botão Abrir arquivo da lista de artefatos: o seletor do sistema, na pasta da sessão mostrada.
export async function abrir_pelo_dialogo() {
  let escolhidos;
  try {
    escolhidos = await escolher_arquivos_no_sistema({ titulo: 'Abrir um arquivo no painel', pasta: tela.selecionada?.cwd ?? '' });
  } catch (e) {
    registrar_erro(`arquivo: diálogo: ${texto_do_erro(e)}`);
    return;
  }
  if (escolhidos.length) await abrir_arquivo(escolhidos[0], 'Abrir arquivo', 0, { escolhido: true });
}

// Âncora de um título (o texto em minúsculas, só letras, dígitos, brancos e "-", brancos viram "-").
export function ancora_do_titulo(texto) {
  return String(texto ?? '').trim().toLowerCase().replace(/[^\p{L}\p{N}\s-]/gu, '').replace(/\s+/g, '-');
}

// Um link do arquivo mostrado: o endereço da web vai ao navegador, a âncora rola até o título, e o
// caminho abre como os citados na conversa, relativo à pasta do arquivo.
function clique_no_corpo(ev) {
  const alvo = ev.target instanceof Element ? ev.target.closest('a') : null;
  if (!alvo || alvo.closest('[data-caminho]')) return;
  ev.preventDefault();
  const href = alvo.getAttribute('href') ?? '';
  if (/^https?:\/\//i.test(href)) {
    invocar('abrir_no_navegador', { url: href }).catch((e) => registrar_erro(`abrir no navegador: ${texto_do_erro(e)}`));
  } else if (href.startsWith('#')) {
    let nome = href.slice(1);
    try {
      nome = decodeURIComponent(nome);
    } catch {
      // fica como veio
    }
    nome = nome.toLowerCase();
    const corpo = $('arquivo-corpo');
    const h = [...corpo.querySelectorAll('h1,h2,h3,h4,h5,h6')].find((e) => ancora_do_titulo(e.textContent) === nome);
    h?.scrollIntoView({ block: 'start' });
  } else if (href) {
    abrir_caminho_citado(href, pasta_do_arquivo(painel.arquivo?.caminho ?? ''), 'link do arquivo');
  }
}

export function instalar_visor() {
  $('arquivo-quebrar')?.addEventListener('click', alternar_quebra);
  $('arquivo-recarregar')?.addEventListener('click', () => reler_arquivo('botão').catch(registrar_erro));
  $('arquivo-pasta')?.addEventListener('click', mostrar_arquivo_na_pasta);
  const corpo = $('arquivo-corpo');
  corpo?.setAttribute('tabindex', '0');
  corpo?.addEventListener('click', clique_no_corpo);
  $('artefato')?.addEventListener('keydown', (ev) => {
    if (!painel.arquivo || !painel.arquivo.dados) return;
    if (ev.altKey && !ev.ctrlKey && (ev.key === 'z' || ev.key === 'Z')) {
      if ($('arquivo-quebrar')?.hidden === false) {
        ev.preventDefault();
        alternar_quebra();
      }
    } else if (ev.ctrlKey && !ev.altKey && (ev.key === 'a' || ev.key === 'A') && corpo?.contains(document.activeElement)) {
      // O conteúdo é o último filho (o aviso das planilhas de fora, quando há, vem antes dele).
      const alvo = corpo.lastElementChild;
      if (!alvo) return;
      ev.preventDefault();
      const faixa = document.createRange();
      faixa.selectNodeContents(alvo);
      const sel = getSelection();
      sel.removeAllRanges();
      sel.addRange(faixa);
    }
  });
}
