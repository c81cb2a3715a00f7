// Artefatos do Vastel: o painel lateral #artefato (um artefato numa moldura isolada, sem mesma
// origem, que nunca chega aos comandos; um link de dentro só abre com o clique da pessoa) e a
// lista #artefatos (os da conversa, os do projeto da sessão e os arquivos que o claude leu ou mudou).
// A moldura carrega o artefato da casca, que o serve com a política dele (os scripts do artefato
// rodam, rede e ponte não): num documento inline valeria a política da página, e eles não rodariam.
import { caminho_curto, chave_da_pasta, mesmo_arquivo, tempo_relativo, ultimo_componente } from '../../nucleo/ajudas.js';
import { $, el, esconder } from '../dom.js';
import { ambiente, tela } from '../../nucleo/estado.js';
import { endereco_do_artefato_no_sistema, invocar } from '../../nucleo/nativo.js';
import { HOST_DOS_ARTEFATOS, slug_do_artefato } from '../links.js';
import { registrar, registrar_erro, texto_do_erro } from '../../nucleo/registro.js';
import { renderizar } from '../../nucleo/render.js';
import { carregar_catalogo, catalogo } from '../../sessoes/catalogo.js';
import { com_painel } from './sob_demanda.js';
import {
  avancar_geracao, aviso_do_painel, cabecalho_do_painel, esconder_aviso, limpar_arquivo, mostrar_painel, painel,
} from './painel_lateral.js';

export const VALIDADE_DO_CACHE_MS = 60000;
export const RELER_DEPOIS_MS = 1500;
export const COMO = { publicado: 'publicado aqui', lido: 'lido aqui', citado: 'citado aqui' };

export const lista = {
  aberta: false,
  estado: null, // EstadoDosArtefatos
  geracao: 0,
  chave: '',
};

const cache = new Map(); // projeto ou "*" → {em, resposta: Promise<{itens, erro}>}

const agora = () => ambiente.agora();

export function endereco_do_artefato(slug) {
  return `https://${HOST_DOS_ARTEFATOS}/artifacts/${slug}`;
}

function navegador(url) {
  invocar('abrir_no_navegador', { url: String(url ?? '') }).catch((e) => registrar_erro(`artefato: ${texto_do_erro(e)}`));
}

// ---- a moldura ----

// Dentro do artefato: âncoras internas rolam; http(s) vira pedido à janela, que só oferece o link.
export const SCRIPT_DO_ARTEFATO = `<script>(function(){document.addEventListener('click',function(ev){
if(ev.defaultPrevented)return;var a=ev.target&&ev.target.closest?ev.target.closest('a[href]'):null;if(!a)return;
ev.preventDefault();var h=a.getAttribute('href')||'';
if(h.charAt(0)==='#'){var n;try{n=decodeURIComponent(h.slice(1));}catch(e){n=h.slice(1);}
var alvo=document.getElementById(n)||document.getElementsByName(n)[0];
if(alvo)alvo.scrollIntoView();else if(n===''||n==='top')window.scrollTo(0,0);return;}
if(/^https?:\\/\\//i.test(h))parent.postMessage({uvo:'link',href:h},'*');});})();</script>`;

export function injetar_script(html) {
  const t = String(html ?? '');
  for (const re of [/<head(?:\s[^>]*)?>/i, /<html(?:\s[^>]*)?>/i, /<!doctype[^>]*>/i]) {
    const m = re.exec(t);
    if (m) return t.slice(0, m.index + m[0].length) + SCRIPT_DO_ARTEFATO + t.slice(m.index + m[0].length);
  }
  return SCRIPT_DO_ARTEFATO + t;
}

function moldura() {
  return $('artefato-moldura');
}

// Mensagem de um link clicado dentro do artefato: só da própria moldura, só http(s), até 2048.
export function mensagem_da_moldura(ev) {
  const m = moldura();
  if (!m || ev.source !== m.contentWindow) return;
  const d = ev.data;
  if (!d || typeof d !== 'object' || d.uvo !== 'link' || typeof d.href !== 'string') return;
  const href = d.href;
  if (href.length > 2048 || !/^https?:\/\//i.test(href)) return;
  const slug = slug_do_artefato(href);
  if (slug) {
    aviso_do_painel(`Link para o artefato ${slug}.`, { rotulo: 'Abrir aqui', acao: () => abrir_artefato(slug, href, 'link do artefato') });
  } else {
    aviso_do_painel(`O artefato aponta para ${href}`, { rotulo: 'Abrir no navegador', acao: () => navegador(href) });
  }
}

// ---- abrir, mostrar, fechar ----

export function mostrar_artefato(a, origem) {
  const vez = avancar_geracao();
  limpar_arquivo();
  const slug = String(a.slug ?? '');
  painel.artefato = { slug, versao: Number(a.versao) || 0, titulo: String(a.titulo ?? ''), url: a.url || endereco_do_artefato(slug) };
  cabecalho_do_painel();
  esconder_aviso();
  const html = String(a.html ?? '');
  mostrar_painel();
  registrar(`artefato: ${slug} v${painel.artefato.versao} no painel (${origem}, ${Math.round(html.length / 1024)} KB)`);
  renderizar();
  carregar_na_moldura(vez, slug, injetar_script(html));
}

// A casca guarda o HTML e dá o endereço; só a abertura mais recente chega à moldura.
async function carregar_na_moldura(vez, slug, html) {
  let endereco;
  try {
    endereco = await endereco_do_artefato_no_sistema(html);
  } catch (e) {
    if (vez !== painel.geracao) return;
    const erro = texto_do_erro(e);
    registrar(`artefato: ${slug} não abriu na moldura: ${erro}`);
    const m = moldura();
    if (m) m.hidden = true;
    aviso_do_painel(`Não deu para abrir: ${erro}`);
    return;
  }
  if (vez !== painel.geracao) return;
  const m = moldura();
  if (m) {
    m.src = endereco;
    m.hidden = false;
  }
}

export async function abrir_artefato(slug, endereco, origem) {
  const vez = avancar_geracao();
  limpar_arquivo();
  painel.artefato = { slug, versao: 0, titulo: slug, url: endereco || endereco_do_artefato(slug) };
  cabecalho_do_painel();
  const m = moldura();
  if (m) m.hidden = true;
  aviso_do_painel('Carregando o artefato do Vastel…');
  mostrar_painel();
  renderizar();
  let r;
  try {
    r = await invocar('artefato', { slug });
  } catch (e) {
    if (vez !== painel.geracao) return;
    const erro = texto_do_erro(e);
    registrar(`artefato: ${slug} não abriu (${origem}): ${erro}`);
    const botoes = [];
    if (erro.includes('Configurações')) botoes.push({ rotulo: 'Abrir Configurações', acao: () => com_painel('configuracoes', (m) => m.abrir_configuracoes()) });
    const url = painel.artefato?.url || endereco_do_artefato(slug);
    botoes.push({ rotulo: 'Abrir no navegador', acao: () => navegador(url) });
    aviso_do_painel(`Não deu para abrir: ${erro}`, ...botoes);
    return;
  }
  if (vez !== painel.geracao) return;
  const a = r && typeof r === 'object' ? r : {};
  mostrar_artefato({ ...a, slug: a.slug || slug, url: a.url || endereco }, origem);
}

// ---- publicado por uma sessão ----

function texto_da_resposta(r) {
  if (typeof r === 'string') return r;
  if (Array.isArray(r)) return r.map((p) => (p && typeof p.text === 'string' ? p.text : '')).join('');
  if (r && typeof r === 'object') return 'content' in r ? texto_da_resposta(r.content) : JSON.stringify(r);
  return '';
}

export function artefato_publicado(s, h) {
  let resposta;
  try {
    resposta = JSON.parse(texto_da_resposta(h?.tool_response));
  } catch {
    return;
  }
  if (!resposta || typeof resposta !== 'object') return;
  const entrada = h?.tool_input && typeof h.tool_input === 'object' ? h.tool_input : {};
  const slug = typeof resposta.slug === 'string' ? resposta.slug : '';
  if ('error' in resposta || !slug || typeof entrada.html !== 'string') return;
  if (tela.selecionada !== s) {
    registrar(`artefato: ${slug} publicado na aba ${s.id}, que não está na frente: o painel não abre`);
    return;
  }
  mostrar_artefato({
    slug,
    versao: typeof resposta.version === 'number' ? resposta.version : 0,
    titulo: typeof entrada.title === 'string' ? entrada.title : slug,
    url: typeof resposta.url === 'string' ? resposta.url : '',
    html: entrada.html,
  }, `publicado na aba ${s.id}`);
}

// ---- a lista ----

export function projeto_da_sessao(s, cat) {
  if (!cat || cat.fonte !== 'Vastel') return { projeto: null, motivo: 'Entre no Vastel em Configurações para ver os artefatos do projeto.' };
  const pasta = chave_da_pasta(s.cwd);
  let melhor = null;
  let tamanho = -1;
  for (const repo of Array.isArray(cat.repos) ? cat.repos : []) {
    for (const l of Array.isArray(repo?.locais) ? repo.locais : []) {
      const c = chave_da_pasta(l?.caminho);
      if (!c) continue;
      const casa = pasta === c || pasta.startsWith(`${c}\\`) || pasta.startsWith(`${c}/`);
      if (casa && c.length > tamanho) {
        melhor = repo;
        tamanho = c.length;
      }
    }
  }
  if (!melhor) return { projeto: null, motivo: 'A pasta desta sessão não é um repositório do Vastel.' };
  if (!melhor.projeto) return { projeto: null, motivo: `O repositório ${melhor.nome} não está em nenhum projeto do Vastel.` };
  const p = (Array.isArray(cat.projetos) ? cat.projetos : []).find((x) => x?.slug === melhor.projeto);
  return { projeto: { slug: melhor.projeto, nome: p?.nome || melhor.projeto }, motivo: '' };
}

export function artefatos_em_cache(projeto, forcar) {
  if (loginVisto !== tela.loginDoVastel) {
    loginVisto = tela.loginDoVastel;
    cache.clear();
  }
  const chave = projeto ?? '*';
  const e = cache.get(chave);
  if (e && !forcar && agora() - e.em < VALIDADE_DO_CACHE_MS) return e.resposta;
  const entrada = { em: agora(), resposta: null };
  entrada.resposta = invocar('artefatos_do_vastel', { projeto }).then(
    (itens) => ({ itens: Array.isArray(itens) ? itens : [], erro: '' }),
    (err) => {
      if (cache.get(chave) === entrada) cache.delete(chave);
      return { itens: [], erro: texto_do_erro(err) };
    },
  );
  cache.set(chave, entrada);
  return entrada.resposta;
}

async function lista_da_conversa(comando, transcript) {
  if (!transcript) return [];
  try {
    const r = await invocar(comando, { transcript });
    return Array.isArray(r) ? r : [];
  } catch {
    return [];
  }
}

export async function ler_lista_de_artefatos(s, forcar = false) {
  const vez = ++lista.geracao;
  const velho = lista.estado;
  lista.estado = velho && velho.aba === s && velho.transcript === s.transcript ? { ...velho }
    : { aba: s, transcript: s.transcript, conversa: null, projeto: null, semProjeto: '', doProjeto: null, todos: null, erro: '', arquivos: null };
  renderizar();
  let cat = catalogo.valor;
  if (!cat) {
    try {
      cat = await carregar_catalogo();
    } catch {
      cat = null;
    }
  }
  const { projeto, motivo } = cat ? projeto_da_sessao(s, cat) : { projeto: null, motivo: 'Não deu para ler o catálogo do Vastel.' };
  const [conversa, todos, doProjeto, arquivos] = await Promise.all([
    lista_da_conversa('artefatos_da_conversa', s.transcript),
    artefatos_em_cache(null, forcar),
    projeto ? artefatos_em_cache(projeto.slug, forcar) : Promise.resolve(null),
    lista_da_conversa('arquivos_da_conversa', s.transcript),
  ]);
  if (vez !== lista.geracao) return;
  const erro = (doProjeto && doProjeto.erro) || todos.erro;
  lista.estado = {
    aba: s,
    transcript: s.transcript,
    conversa,
    projeto,
    semProjeto: motivo,
    doProjeto: projeto && !doProjeto.erro ? doProjeto.itens : null,
    todos: todos.erro ? null : todos.itens,
    erro,
    arquivos,
  };
  const parteProjeto = projeto ? `${lista.estado.doProjeto?.length ?? 0} no projeto ${projeto.slug}` : 'sem projeto';
  registrar(`artefatos: aba ${s.id}, ${conversa.length} na conversa, ${arquivos.length} arquivos, ${parteProjeto}`
    + `${erro ? ` (${erro})` : ''}`);
  renderizar();
}

// Entrou ou saiu do Vastel (tela.loginDoVastel mudou): as respostas guardadas eram do login de
// antes; a lista aberta é relida, e a fechada esquece o que leu (ao abrir, lê de novo em vez de
// mostrar o que valia antes do login). Diz se mudou.
let loginVisto = 0;
function seguir_o_login_do_vastel() {
  if (loginVisto === tela.loginDoVastel) return false;
  loginVisto = tela.loginDoVastel;
  cache.clear();
  const s = lista.aberta ? lista.estado?.aba : null;
  if (s && tela.sessoes.includes(s)) ler_lista_de_artefatos(s, true).catch(registrar_erro);
  else {
    lista.geracao++;
    lista.estado = null;
    lista.chave = '';
  }
  return true;
}

export function reler_lista_de_artefatos(s, forcar = false) {
  if (!lista.aberta || lista.estado?.aba !== s) return;
  setTimeout(() => {
    if (lista.aberta && lista.estado?.aba === s) ler_lista_de_artefatos(s, forcar).catch(registrar_erro);
  }, RELER_DEPOIS_MS);
}

export function alternar_artefatos() {
  lista.aberta = !lista.aberta;
  lista.chave = '';
  renderizar();
}

export function ha_quanto(hora, t = agora()) {
  const ms = typeof hora === 'number' ? hora : Date.parse(String(hora ?? ''));
  if (!Number.isFinite(ms)) return '';
  const r = tempo_relativo(ms, t);
  return r === 'agora' ? 'agora' : `há ${r}`;
}

function mensagem(texto) {
  const p = el('p', 'agentes-vazio', texto);
  if (texto.includes('Configurações')) {
    const b = el('button', 'botao-link', 'Abrir Configurações');
    b.type = 'button';
    b.addEventListener('click', () => com_painel('configuracoes', (m) => m.abrir_configuracoes()));
    p.append(' ', b);
  }
  return p;
}

function item_de_artefato(slug, titulo, meta, descricao, endereco) {
  const b = el('button', 'artefato-item');
  b.type = 'button';
  b.dataset.slug = slug;
  b.append(el('span', 'artefato-item-titulo', titulo), el('span', 'artefato-item-meta', meta.filter((x) => x).join(' · ')));
  b.title = [titulo, descricao, `${slug} · Ctrl+clique abre no navegador`].filter((x) => x).join('\n');
  if (painel.artefato?.slug === slug) b.setAttribute('aria-current', 'true');
  const url = endereco || endereco_do_artefato(slug);
  b.addEventListener('click', (ev) => {
    if (ev.ctrlKey) navegador(url);
    else abrir_artefato(slug, url, 'lista de artefatos').catch(registrar_erro);
  });
  return b;
}

function pasta_curta(caminho) {
  const partes = String(caminho ?? '').split(/[\\/]/);
  partes.pop();
  return caminho_curto(partes.join(String(caminho ?? '').includes('\\') ? '\\' : '/'));
}

function item_de_arquivo(a) {
  const b = el('button', 'artefato-item');
  b.type = 'button';
  b.dataset.arquivo = a.caminho;
  b.append(el('span', 'artefato-item-titulo', ultimo_componente(a.caminho)),
    el('span', 'artefato-item-meta', [a.como, pasta_curta(a.caminho), ha_quanto(a.hora)].filter((x) => x).join(' · ')));
  b.title = a.caminho;
  if (mesmo_arquivo(painel.arquivo?.caminho ?? '', a.caminho)) b.setAttribute('aria-current', 'true');
  b.addEventListener('click', () => com_painel('visor_de_arquivo', (m) => m.abrir_arquivo(a.caminho, 'lista de arquivos'))
    ?.catch(registrar_erro));
  return b;
}

function grupo(titulo) {
  return el('h3', 'artefatos-grupo', titulo);
}

export function desenhar_lista_de_artefatos() {
  seguir_o_login_do_vastel();
  const s = tela.selecionada;
  const visivel = !!s && s.tipo === 'claude' && lista.aberta && !tela.painelLateral;
  const botao = $('cab-artefatos');
  if (botao) botao.setAttribute('aria-pressed', lista.aberta ? 'true' : 'false');
  esconder($('artefatos'), !visivel);
  if (!visivel) return;
  const e = lista.estado;
  if (!e || e.aba !== s || e.transcript !== s.transcript) {
    ler_lista_de_artefatos(s).catch(registrar_erro);
    return;
  }
  const { aba: _aba, ...resto } = e;
  const chave = JSON.stringify([s.id, resto, painel.artefato?.slug ?? '', painel.arquivo?.caminho ?? '',
    Math.floor(agora() / 60000)]);
  if (chave === lista.chave) return;
  lista.chave = chave;

  const doVastel = new Map();
  for (const a of e.todos ?? []) doVastel.set(a.slug, a);
  for (const a of e.doProjeto ?? []) doVastel.set(a.slug, a);
  const filhos = [grupo('Desta conversa')];
  const naConversa = new Set();
  if (e.conversa === null) filhos.push(mensagem('Lendo a conversa…'));
  else if (!e.conversa.length) {
    filhos.push(mensagem('Nenhum artefato nesta conversa ainda. Os que o claude publicar, ler ou citar aparecem aqui.'));
  } else {
    for (const c of e.conversa) {
      naConversa.add(c.slug);
      const v = doVastel.get(c.slug);
      const versao = Math.max(Number(v?.versao) || 0, Number(c.versao) || 0);
      filhos.push(item_de_artefato(c.slug, v?.titulo || c.titulo || c.slug,
        [versao ? `v${versao}` : '', COMO[c.como] ?? '', ha_quanto(c.hora)], v?.descricao ?? '', v?.url ?? ''));
    }
  }
  filhos.push(grupo(e.projeto ? `Do projeto ${e.projeto.nome}` : 'Do projeto'));
  if (!e.projeto) filhos.push(mensagem(e.semProjeto || 'Procurando o projeto da sessão…'));
  else if (e.doProjeto === null) filhos.push(mensagem(e.erro ? `Não deu para ler o Vastel: ${e.erro}` : 'Carregando…'));
  else {
    const restantes = e.doProjeto.filter((a) => !naConversa.has(a.slug));
    for (const a of restantes) {
      filhos.push(item_de_artefato(a.slug, a.titulo || a.slug, [`v${Number(a.versao) || 0}`, ha_quanto(a.atualizadoEm)],
        a.descricao ?? '', a.url ?? ''));
    }
    if (!restantes.length) {
      filhos.push(mensagem(e.doProjeto.length ? 'Os artefatos do projeto já estão acima, nesta conversa.'
        : `Nenhum artefato no projeto ${e.projeto.nome} ainda.`));
    }
  }
  filhos.push(grupo('Arquivos desta conversa'));
  if (e.arquivos === null) filhos.push(mensagem('Lendo a conversa…'));
  else if (!e.arquivos.length) {
    filhos.push(mensagem('Os arquivos que o claude ler ou mudar aparecem aqui. Outro arquivo: o botão de abrir, acima, ou '
      + 'solte o arquivo nesta coluna.'));
  } else filhos.push(...e.arquivos.slice(0, 100).map(item_de_arquivo));

  const alvo = $('artefatos-lista');
  const focado = typeof document !== 'undefined' ? document.activeElement : null;
  const antes = focado && alvo.contains(focado) ? { slug: focado.dataset.slug, arquivo: focado.dataset.arquivo } : null;
  alvo.replaceChildren(...filhos);
  if (antes) {
    const novo = [...alvo.querySelectorAll('.artefato-item')].find((b) => (antes.slug && b.dataset.slug === antes.slug)
      || (antes.arquivo && b.dataset.arquivo === antes.arquivo));
    novo?.focus();
  }
}

export function instalar_artefatos() {
  $('artefato-navegador')?.addEventListener('click', () => {
    if (painel.artefato) navegador(painel.artefato.url);
  });
  $('artefatos-recarregar')?.addEventListener('click', () => {
    if (tela.selecionada) ler_lista_de_artefatos(tela.selecionada, true).catch(registrar_erro);
  });
  if (typeof window !== 'undefined') window.addEventListener('message', mensagem_da_moldura);
}

// Só para os testes.
export function esquecer_artefatos() {
  lista.aberta = false;
  lista.estado = null;
  lista.geracao = 0;
  lista.chave = '';
  cache.clear();
}

