// O painel de terminal: shells abertos na pasta da sessão, embaixo da vista dela. Cada shell é uma
// aba "shell" do lado nativo, com o mesmo canal de saída, a mesma fila de escrita e os mesmos avisos
// de consumo das sessões. Os terminais pertencem à sessão (dono) e acabam quando ela sai da lista.
import { ajustar_tela } from '../sessoes/abertura.js';
import { com_painel } from './paineis/sob_demanda.js';
import { texto_dos_caminhos } from '../nucleo/aspas.js';
import { $, el, esconder } from './dom.js';
import { escrever_fila, mandar_teclas } from '../sessoes/escrita.js';
import { ambiente, tela } from '../nucleo/estado.js';
import { texto_do_sinal } from '../nucleo/tabelas.js';
import { invocar } from '../nucleo/nativo.js';
import { gravar_texto, ler_texto } from '../nucleo/preferencias.js';
import { registrar, registrar_erro, texto_do_erro } from '../nucleo/registro.js';
import { desenhar_agora } from '../nucleo/render.js';
import {
  depois_da_ultima_saida, ids_fechados, largar_aba, reclamar, terminais_por_id,
} from '../sessoes/saida.js';
import { entregar_teclas, guardar_teclas, largar_teclas, teclas_do_terminal } from './teclas_terminal.js';
import {
  carregar_emulador, criar_emulador, descartar_emulador, emulador_carregado, fabrica, opcoes_do_painel,
} from '../sessoes/emulador.js';
import { pedir } from '../nucleo/sinais.js';
import { CHAVE_PERFIL, carregar_perfis, perfil_padrao, perfis } from '../sessoes/perfis.js';

export { CHAVE_PERFIL, carregar_perfis, perfil_padrao };

const { focar_sessao } = pedir;

export const CHAVE_ALTURA = 'uvo.terminal.altura';
export const ALTURA_MINIMA = 90;
// A altura que o palco guarda acima do painel: sem conversa à mostra, uma folga; com ela, o
// composer inteiro mais umas quatro linhas da conversa e a divisória do painel; com uma caixa que
// pergunta algo à pessoa (decisão, confiança, diálogo do claude), o que a caixa pede e as margens
// dela. A folha de estilo limita a altura do painel pela reserva (--reserva-do-palco).
export const FOLGA_DO_PALCO = 120;
export const LINHAS_DA_CONVERSA = 100;
export const DIVISORIA_DO_TERMINAL = 4;
// As margens das caixas no palco (estilo.css): a de decisão fica entre o composer e 18 px do alto,
// a de diálogo entre 16 px do pé e 16 px do alto.
export const MARGENS_DA_DECISAO = 24;
export const MARGENS_DO_QUADRO = 32;
// O que rola dentro de uma caixa (detalhes, perguntas, plano) fica com pelo menos umas seis linhas
// (a pergunta e a primeira opção dela, o começo do comando).
export const LINHAS_DA_CAIXA = 120;
export const ALTURA_INICIAL_MINIMA = 180;
export const PASSO_DA_TECLA = 20;

const ICONE_TERMINAL = '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><rect x="1.75" y="2.75" '
  + 'width="12.5" height="10.5" rx="1.5" fill="none" stroke="currentColor" stroke-width="1.3"/><path d="M4.5 6.5L6.5 '
  + '8l-2 1.5M8 10.2h3.5" fill="none" stroke="currentColor" stroke-width="1.3" stroke-linecap="round" '
  + 'stroke-linejoin="round"/></svg>';
const ICONE_LIXO = '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M3.5 4.5h9M6.5 4.5V3h3'
  + 'v1.5M4.75 4.5l.6 8.5h5.3l.6-8.5" fill="none" stroke="currentColor" stroke-width="1.3" stroke-linecap="round" '
  + 'stroke-linejoin="round"/></svg>';

export const painel_estado = {
  // {id, nome, rotulo} de `perfis_de_terminal`, guardados no modelo (sessoes/perfis.js)
  get perfis() {
    return perfis.lista;
  },
  set perfis(v) {
    perfis.lista = v;
  },
  maximizado: false, // vale para todas as sessões
  altura: 0, // px; 0 = ainda não escolhida
  reserva: FOLGA_DO_PALCO, // px que o palco guarda acima do painel
  chaveDaLista: '',
  donoDaLista: null,
  menuAberto: false,
};

const com_dom = () => typeof document !== 'undefined';


// ---- altura ----

export function altura_guardada() {
  const n = Number(ler_texto(CHAVE_ALTURA) ?? '');
  return Number.isFinite(n) && n > 0 ? n : 0;
}

// Altura dentro de 90 … (altura da coluna − a reserva do palco), arredondada.
export function limitar_altura(px, alturaDaColuna, reserva = FOLGA_DO_PALCO) {
  const limite = Math.max(ALTURA_MINIMA, alturaDaColuna - reserva);
  return Math.round(Math.min(Math.max(px, ALTURA_MINIMA), limite));
}

// A reserva do palco pela altura do composer (0 sem conversa à mostra) e pela altura que a caixa
// de decisão e a de diálogo pedem (0 quando não estão à vista).
export function reserva_do_palco(composer, decisao = 0, quadro = 0) {
  const h = Math.ceil(Number(composer) || 0);
  let r = FOLGA_DO_PALCO;
  if (h > 0) r = Math.max(r, h + LINHAS_DA_CONVERSA + DIVISORIA_DO_TERMINAL);
  if (decisao > 0) r = Math.max(r, h + MARGENS_DA_DECISAO + Math.ceil(decisao) + DIVISORIA_DO_TERMINAL);
  if (quadro > 0) r = Math.max(r, MARGENS_DO_QUADRO + Math.ceil(quadro) + DIVISORIA_DO_TERMINAL);
  return r;
}

// A altura que uma caixa no palco pede: o que não rola nela (título, botões, campos) inteiro, e o
// que rola com até LINHAS_DA_CAIXA. A medida vale tanto com a caixa apertada quanto folgada.
export function altura_pedida(caixa) {
  if (!caixa || caixa.hidden) return 0;
  let h = caixa.offsetHeight + caixa.scrollHeight - caixa.clientHeight;
  for (const r of caixa.querySelectorAll('.decisao-rola, .quadro-tela')) {
    h += Math.min(r.scrollHeight, LINHAS_DA_CAIXA) - r.clientHeight;
  }
  return Math.max(0, h);
}

// O composer que muda de altura (a barra que desce numa linha a mais, o campo que cresce, a
// conversa que some) e a caixa que pergunta algo à pessoa (que aparece, troca ou some) mudam a
// reserva: o painel cede a altura ou a recupera, sem mudar a guardada. Os botões da caixa ficam
// inteiros à vista mesmo na janela mínima com o painel aberto.
function vigiar_o_palco() {
  const painel = $('terminal');
  const capa = $('capa');
  const composer = capa?.querySelector('.capa-coluna');
  if (!painel || !composer || typeof ResizeObserver !== 'function') return;
  const caixas = [$('decisao'), $('quadro-claude')];
  let pedido = 0;
  // No quadro seguinte: mudar agora a altura do painel, dentro da entrega do observador, deixaria a
  // medida nova das telas do terminal (mais rasas que o composer) para uma entrega que não vem, e a
  // página acusaria o laço do observador.
  const medir = () => {
    pedido = 0;
    // A capa escondida (um terminal no palco) continua disposta, fora da vista: não reserva nada.
    const alturaDoComposer = capa.hidden ? 0 : composer.getBoundingClientRect().height;
    painel_estado.reserva = reserva_do_palco(alturaDoComposer, altura_pedida(caixas[0]), altura_pedida(caixas[1]));
    const valor = `${painel_estado.reserva}px`;
    // No próprio painel, o único que a usa: herdada da coluna, ela refazia o estilo de cada item de
    // cada conversa a cada mudança.
    if (painel.style.getPropertyValue('--reserva-do-palco') !== valor) painel.style.setProperty('--reserva-do-palco', valor);
  };
  const pedir_medida = () => {
    if (!pedido) pedido = requestAnimationFrame(medir);
  };
  const tamanhos = new ResizeObserver(pedir_medida);
  tamanhos.observe(composer);
  new MutationObserver(pedir_medida).observe(capa, { attributes: true, attributeFilter: ['hidden'] });
  for (const caixa of caixas) {
    if (!caixa) continue;
    tamanhos.observe(caixa);
    // Outra decisão na mesma caixa, ou os trechos no lugar dos detalhes, sem mudar o tamanho dela.
    new MutationObserver(pedir_medida).observe(caixa, { childList: true, subtree: true, attributes: true, attributeFilter: ['hidden'] });
  }
}

function altura_da_coluna() {
  return $('coluna-palco')?.getBoundingClientRect().height ?? 0;
}

function aplicar_altura() {
  const painel = $('terminal');
  if (painel) painel.style.height = `${painel_estado.altura}px`;
}

export function mudar_altura(px) {
  painel_estado.altura = limitar_altura(px, altura_da_coluna(), painel_estado.reserva);
  aplicar_altura();
  return painel_estado.altura;
}

function guardar_altura() {
  gravar_texto(CHAVE_ALTURA, String(painel_estado.altura));
}

// ---- terminais ----

function escrever(t, texto) {
  try {
    t.term?.write(texto);
  } catch (e) {
    registrar_erro(e);
  }
}

function redimensionar(t, cols, rows) {
  invocar('redimensionar', { id: t.id, cols, rows })
    .catch((e) => registrar_erro(`terminal ${t.id}: redimensionar: ${texto_do_erro(e)}`));
}

function foco_dentro(e) {
  return com_dom() && !!e && typeof e.contains === 'function' && e.contains(document.activeElement);
}

function focar(t) {
  // Logo depois de fechar uma página, a área da sessão só volta no próximo quadro: escondida, ela
  // recusaria o foco, e o foco da sessão pedido ao fechar a página o levaria para fora do painel.
  desenhar_agora();
  try {
    t?.term?.focus();
  } catch {
    // terminal já descartado
  }
  // O que se digitou enquanto ele vinha (ou antes do clique que o mostra) vai antes do resto.
  if (t?.viva) entregar_teclas((dados) => mandar_teclas(t, dados));
}

function lado_aberto() {
  return !!tela.painelLateral;
}

// Abre um shell para a sessão mostrada. O que se digita enquanto o terminal não existe (perfis ou
// emulador a caminho, ou o pedaço do painel, guardado por quem o pediu) vai ao shell antes do resto.
export async function novo_terminal(perfilId) {
  const t = await criar_terminal(perfilId);
  if (!t) largar_teclas(() => focar_sessao(tela.selecionada, { agora: true }));
  return t;
}

async function criar_terminal(perfilId) {
  const dono = tela.selecionada;
  if (!dono || lado_aberto()) return null;
  fechar_menu();
  if (!painel_estado.perfis.length || !emulador_carregado()) guardar_teclas();
  if (!painel_estado.perfis.length) {
    await carregar_perfis();
    if (!tela.sessoes.includes(dono)) return null;
  }
  if (!emulador_carregado()) {
    await carregar_emulador().catch(registrar_erro);
    if (!tela.sessoes.includes(dono)) return null;
  }
  const perfil = painel_estado.perfis.find((p) => p.id === perfilId) ?? perfil_padrao();

  const t = {
    id: 0,
    dono,
    perfil: perfil ? perfil.id : '',
    rotulo: perfil ? perfil.rotulo : 'shell',
    term: null,
    fit: null,
    el: null,
    viva: true,
    bytesJanela: 0,
    bytesRecebidos: 0, // toda a saída da aba que chegou (a conta do fim)
    esperaDaSaida: null, // { total, feito, prazo }: o fim espera a última saída
    ackPendente: 0,
    fila: '',
    escrevendo: false,
  };
  try {
    t.el = fabrica.elemento('tp-telas', 'tp-tela');
    const { term, fit } = criar_emulador(opcoes_do_painel({ build: tela.config?.buildWindows }));
    t.term = term;
    t.fit = fit;
  } catch (e) {
    registrar_erro(`terminal: não deu para criar o terminal: ${texto_do_erro(e)}`);
    t.el?.remove();
    return null;
  }

  dono.terminais.push(t);
  dono.terminalAtivo = t;
  dono.painelAberto = true;
  desenhar_painel();

  t.term.open(t.el);
  teclas_do_terminal(t);
  t.term.onData((dados) => {
    if (t.viva) mandar_teclas(t, dados);
    else fechar_terminal(t);
  });
  t.term.onResize(({ cols, rows }) => {
    if (t.id && t.viva) redimensionar(t, cols, rows);
  });
  try {
    t.fit.fit();
  } catch {
    // sem tamanho ainda: o terminal fica com o tamanho inicial
  }
  focar(t);

  const cols = t.term.cols;
  const rows = t.term.rows;
  let r;
  try {
    r = await invocar('abrir', { pedido: { tipo: 'shell', perfil: perfil ? perfil.id : null, cwd: dono.cwd, cols, rows } });
    if (!r || typeof r !== 'object' || !Number.isInteger(r.id) || r.id <= 0) {
      throw new Error(`o lado nativo respondeu a abrir sem um id de aba: ${JSON.stringify(r)}`);
    }
  } catch (e) {
    const texto = texto_do_erro(e);
    if (!t.dono.terminais.includes(t)) {
      registrar_erro(`terminal: não abriu (já fechado): ${texto}`);
      return t;
    }
    t.viva = false;
    escrever(t, `\x1b[31mfalha ao abrir o terminal: ${texto}\x1b[0m\r\n\x1b[90m[uma tecla fecha o terminal]\x1b[0m`);
    registrar_erro(`terminal: não abriu: ${texto}`);
    desenhar_painel();
    return t;
  }

  // O dono pode ter mudado de registro (troca de conta): vale a lista do dono atual.
  if (!t.dono.terminais.includes(t)) {
    largar_aba(r.id);
    invocar('fechar', { id: r.id }).catch((e) => registrar_erro(`terminal ${r.id}: fechar: ${texto_do_erro(e)}`));
    return t;
  }

  t.id = r.id;
  const agora = { cols: t.term.cols, rows: t.term.rows };
  redimensionar(t, agora.cols, agora.rows);
  const fim = reclamar(t, { painel: true });
  if (t.fila && !t.escrevendo) escrever_fila(t);
  registrar(`terminal ${t.id} aberto: ${t.rotulo} na sessão ${t.dono.id} pid=${r.pid} ${agora.cols}x${agora.rows}`);
  if (fim) terminal_terminou(t, fim.codigo, fim.sinal, fim.bytes);
  desenhar_painel();
  return t;
}

export function fechar_terminal(t) {
  const dono = t.dono;
  const i = dono.terminais.indexOf(t);
  if (i < 0) return;
  const tinhaFoco = foco_dentro(t.el);

  dono.terminais.splice(i, 1);
  if (t.id) {
    if (terminais_por_id.get(t.id) === t) terminais_por_id.delete(t.id);
    if (t.viva) {
      ids_fechados.add(t.id);
      invocar('fechar', { id: t.id }).catch((e) => registrar_erro(`terminal ${t.id}: fechar: ${texto_do_erro(e)}`));
    }
  }
  t.viva = false;
  try {
    descartar_emulador(t.term);
  } catch (e) {
    registrar_erro(e);
  }
  t.el?.remove();

  if (dono.terminalAtivo === t) dono.terminalAtivo = dono.terminais[i] ?? dono.terminais[dono.terminais.length - 1] ?? null;
  if (!dono.terminais.length) dono.painelAberto = false;

  desenhar_painel();
  if (tinhaFoco && tela.selecionada === dono) {
    if (dono.painelAberto) focar(dono.terminalAtivo);
    else {
      ajustar_tela();
      focar_sessao(dono, { agora: true });
    }
  }
}

function largar_id(t) {
  if (t.id && terminais_por_id.get(t.id) === t) terminais_por_id.delete(t.id);
}

// O processo do shell acabou: com código 0 o terminal some; com outro, ou morto por um sinal (o
// código vem 1), fica até uma tecla.
export function terminal_terminou(t, codigo, sinal, bytes) {
  const porSinal = Number.isInteger(sinal);
  registrar(`terminal ${t.id} terminou: código ${codigo}${porSinal ? ` (${texto_do_sinal(sinal)})` : ''}`);
  if (!t.dono.terminais.includes(t)) {
    largar_id(t);
    return;
  }
  t.viva = false;
  if (codigo === 0 && !porSinal) {
    largar_id(t);
    fechar_terminal(t);
    return;
  }
  // O que o shell escreveu logo antes de sair vem pelo canal de bytes e chega muitas vezes depois do
  // fim: a linha do fim espera essa saída (a conta do fim), e o id continua ligado ao terminal até
  // ele fechar.
  desenhar_painel();
  depois_da_ultima_saida(t, () => {
    if (!t.dono.terminais.includes(t)) return;
    const como = porSinal ? `pelo ${texto_do_sinal(sinal)}` : `com o código ${codigo}`;
    escrever(t, `\r\n\x1b[90m[o processo terminou ${como} · uma tecla fecha o terminal]\x1b[0m\r\n`);
    desenhar_painel();
  }, bytes);
}

export function ativar_terminal(t) {
  const dono = t.dono;
  if (!dono.terminais.includes(t)) return;
  dono.terminalAtivo = t;
  dono.painelAberto = true;
  desenhar_painel();
  focar(t);
}

export function esconder_painel() {
  const s = tela.selecionada;
  if (!s) return;
  s.painelAberto = false;
  desenhar_painel();
  ajustar_tela();
  // Na hora, não no próximo quadro: a tecla que vem logo depois (F2, letras) age no que se vê.
  focar_sessao(s, { agora: true });
}

export function alternar_painel() {
  const s = tela.selecionada;
  if (!s || lado_aberto()) return;
  if (s.terminais.length && s.painelAberto) {
    if (com_dom() && foco_dentro($('terminal'))) esconder_painel();
    else focar(s.terminalAtivo);
    return;
  }
  if (s.terminais.length) {
    s.painelAberto = true;
    desenhar_painel();
    focar(s.terminalAtivo);
    return;
  }
  novo_terminal();
}

// Botão do cabeçalho: fecha o painel aberto; senão faz o mesmo que Ctrl+'.
export function botao_do_cabecalho() {
  const s = tela.selecionada;
  if (s && s.painelAberto && s.terminais.length) esconder_painel();
  else alternar_painel();
}

export function alternar_maximizado() {
  painel_estado.maximizado = !painel_estado.maximizado;
  desenhar_painel();
  ajustar_tela();
  focar(tela.selecionada?.terminalAtivo);
}

// Caminhos soltos no painel: colados no terminal ativo, com as aspas do shell dele.
export function colar_caminhos(caminhos) {
  const t = tela.selecionada?.terminalAtivo;
  if (!t || !t.viva || !Array.isArray(caminhos) || !caminhos.length) return false;
  t.term.paste(texto_dos_caminhos(t.perfil, caminhos));
  focar(t);
  return true;
}

// ---- desenho ----

export function painel_visivel() {
  const s = tela.selecionada;
  return !!(s && !lado_aberto() && s.painelAberto && s.terminais.length);
}

export function chave_da_lista(s) {
  return `${s.id}|${s.terminais.map((t) => `${t.id}:${t.viva}:${s.terminalAtivo === t}`).join(',')}`;
}

function nome_do_perfil(t) {
  return painel_estado.perfis.find((p) => p.id === t.perfil)?.nome ?? t.rotulo;
}

function item_da_lista(s, t) {
  const li = el('li', 'tp-item');
  if (s.terminalAtivo === t) li.classList.add('ativo');
  const nome = el('button', 'tp-item-nome');
  nome.type = 'button';
  nome.title = `${nome_do_perfil(t)} · ${s.cwd}`;
  nome.innerHTML = ICONE_TERMINAL;
  nome.appendChild(el('span', 'tp-item-rotulo', t.rotulo));
  if (!t.viva) nome.appendChild(el('span', 'tp-item-fim', 'encerrado'));
  if (s.terminalAtivo === t) nome.setAttribute('aria-current', 'true');
  nome.addEventListener('click', () => ativar_terminal(t));
  const fechar = el('button', 'tp-item-fechar botao-icone');
  fechar.type = 'button';
  fechar.title = 'Encerrar o terminal';
  fechar.setAttribute('aria-label', `Encerrar o terminal ${t.rotulo}`);
  fechar.innerHTML = ICONE_LIXO;
  fechar.addEventListener('click', () => fechar_terminal(t));
  li.append(nome, fechar);
  return li;
}

let ajustePendente = false;

// Ajusta o terminal ativo da sessão mostrada, no máximo uma vez por quadro e só com o painel à vista.
export function ajustar_painel() {
  if (ajustePendente) return;
  ajustePendente = true;
  ambiente.pedirQuadro(() => {
    ajustePendente = false;
    if (!painel_visivel()) return;
    const t = tela.selecionada.terminalAtivo;
    if (!t || !t.fit) return;
    try {
      t.fit.fit();
    } catch (e) {
      registrar_erro(`terminal ${t.id}: ajustar: ${texto_do_erro(e)}`);
    }
  });
}

export function desenhar_painel() {
  if (!com_dom()) return;
  const painel = $('terminal');
  if (!painel) return;
  const s = tela.selecionada;
  const visivel = painel_visivel();
  esconder(painel, !visivel);
  esconder($('terminal-divisoria'), !visivel || painel_estado.maximizado);
  $('coluna-palco').classList.toggle('terminal-maximizado', visivel && painel_estado.maximizado);
  $('cab-painel')?.setAttribute('aria-pressed', visivel ? 'true' : 'false');

  for (const sessao of tela.sessoes) {
    for (const t of sessao.terminais) {
      t.el?.classList.toggle('visivel', visivel && sessao === s && sessao.terminalAtivo === t);
    }
  }

  if (!visivel) {
    // O painel escondido larga o teclado já: o campo escondido do terminal ficaria com o foco até o
    // motor notar, e a próxima tecla iria para um shell que não se vê.
    if (foco_dentro(painel)) document.activeElement.blur();
    fechar_menu();
    painel_estado.chaveDaLista = '';
    painel_estado.donoDaLista = null;
    return;
  }

  // A altura inicial sai da coluna já desenhada (escondida, ela mede 0 e fica para o próximo quadro).
  const coluna = altura_da_coluna();
  if (!painel_estado.altura && coluna > 0) {
    painel_estado.altura = Math.max(ALTURA_INICIAL_MINIMA, Math.round(0.4 * coluna));
  }
  if (painel_estado.altura) aplicar_altura();

  const max = $('tp-maximizar');
  const textoMax = painel_estado.maximizado ? 'Restaurar o tamanho do painel' : 'Maximizar o painel';
  max.setAttribute('aria-pressed', painel_estado.maximizado ? 'true' : 'false');
  max.setAttribute('aria-label', textoMax);
  max.title = textoMax;
  max.querySelector('path')?.setAttribute('d', painel_estado.maximizado ? 'M4 6l4 4 4-4' : 'M4 10l4-4 4 4');

  const unico = s.terminais.length === 1 ? s.terminais[0] : null;
  $('tp-nome').textContent = unico ? unico.rotulo + (unico.viva ? '' : ' · encerrado') : '';

  const chave = chave_da_lista(s);
  if (chave !== painel_estado.chaveDaLista || painel_estado.donoDaLista !== s) {
    painel_estado.chaveDaLista = chave;
    painel_estado.donoDaLista = s;
    const lista = $('tp-lista');
    if (s.terminais.length > 1) {
      lista.replaceChildren(...s.terminais.map((t) => item_da_lista(s, t)));
      esconder(lista, false);
    } else {
      lista.replaceChildren();
      esconder(lista, true);
    }
  }
  ajustar_painel();
}

// ---- menu dos shells ----

function itens_do_menu() {
  return [...$('tp-menu').querySelectorAll('.tp-menu-item')];
}

export function fechar_menu() {
  if (!com_dom() || !painel_estado.menuAberto) return;
  painel_estado.menuAberto = false;
  esconder($('tp-menu'), true);
  $('tp-perfis').setAttribute('aria-expanded', 'false');
}

export function abrir_menu() {
  const menu = $('tp-menu');
  const botao = $('tp-perfis');
  const padrao = perfil_padrao();
  const itens = [];
  for (const p of painel_estado.perfis) {
    const b = el('button', 'tp-menu-item');
    b.type = 'button';
    b.setAttribute('role', 'menuitem');
    b.appendChild(el('span', null, p.nome));
    if (padrao && padrao.id === p.id) b.appendChild(el('span', 'tp-menu-dica', 'padrão'));
    b.addEventListener('click', () => novo_terminal(p.id));
    itens.push(b);
  }
  itens.push(el('div', 'tp-menu-separador'));
  const escolher = el('button', 'tp-menu-item', 'Escolher o shell padrão…');
  escolher.type = 'button';
  escolher.setAttribute('role', 'menuitem');
  escolher.addEventListener('click', () => {
    fechar_menu();
    // Na primeira vez as Configurações chegam depois (pedaço sob demanda): o campo ganha o foco e
    // entra à vista quando a página já está aberta, não antes (o abrir põe o foco no Fechar).
    com_painel('configuracoes', (m) => {
      m.abrir_configuracoes();
      const campo = document.getElementById('config-terminal-perfil');
      if (!campo) return;
      campo.focus({ preventScroll: true });
      campo.scrollIntoView({ block: 'center' });
    });
  });
  itens.push(escolher);
  menu.replaceChildren(...itens);

  painel_estado.menuAberto = true;
  esconder(menu, false);
  botao.setAttribute('aria-expanded', 'true');
  const rb = botao.getBoundingClientRect();
  const rm = menu.getBoundingClientRect();
  menu.style.position = 'fixed';
  menu.style.right = 'auto';
  menu.style.left = `${Math.max(4, rb.right - rm.width)}px`;
  let topo = rb.bottom + 2;
  if (topo + rm.height > window.innerHeight) topo = Math.max(4, rb.top - 2 - rm.height);
  menu.style.top = `${topo}px`;
  itens_do_menu()[0]?.focus();
}

function teclas_do_menu(ev) {
  if (ev.key === 'Escape') {
    ev.preventDefault();
    fechar_menu();
    $('tp-perfis').focus();
    return;
  }
  if (ev.key !== 'ArrowDown' && ev.key !== 'ArrowUp') return;
  ev.preventDefault();
  const itens = itens_do_menu();
  if (!itens.length) return;
  const i = itens.indexOf(document.activeElement);
  const passo = ev.key === 'ArrowDown' ? 1 : -1;
  const n = itens.length;
  const alvo = i < 0 ? (passo > 0 ? 0 : n - 1) : (((i + passo) % n) + n) % n;
  itens[alvo].focus();
}

// ---- divisória ----

function instalar_divisoria() {
  const div = $('terminal-divisoria');
  let arrastando = null;
  div.addEventListener('pointerdown', (ev) => {
    if (ev.button !== 0) return;
    ev.preventDefault();
    div.setPointerCapture(ev.pointerId);
    arrastando = ev.pointerId;
    document.body.classList.add('arrastando-linha');
  });
  div.addEventListener('pointermove', (ev) => {
    if (arrastando !== ev.pointerId) return;
    const baixo = $('coluna-palco').getBoundingClientRect().bottom;
    mudar_altura(baixo - ev.clientY);
  });
  const soltar = (ev) => {
    if (arrastando !== ev.pointerId) return;
    arrastando = null;
    document.body.classList.remove('arrastando-linha');
    guardar_altura();
  };
  div.addEventListener('pointerup', soltar);
  div.addEventListener('pointercancel', soltar);
  div.addEventListener('keydown', (ev) => {
    if (ev.key !== 'ArrowUp' && ev.key !== 'ArrowDown') return;
    ev.preventDefault();
    const atual = $('terminal').getBoundingClientRect().height;
    mudar_altura(atual + (ev.key === 'ArrowUp' ? PASSO_DA_TECLA : -PASSO_DA_TECLA));
    guardar_altura();
  });
}

// ---- instalação ----

export function instalar_painel() {
  if (!com_dom()) return; // os testes no node carregam o painel sem página
  painel_estado.altura = altura_guardada();
  $('tp-novo').addEventListener('click', () => novo_terminal());
  $('tp-perfis').addEventListener('click', () => (painel_estado.menuAberto ? fechar_menu() : abrir_menu()));
  $('tp-menu').addEventListener('keydown', teclas_do_menu);
  $('tp-encerrar').addEventListener('click', () => {
    const t = tela.selecionada?.terminalAtivo;
    if (t) fechar_terminal(t);
  });
  $('tp-maximizar').addEventListener('click', alternar_maximizado);
  $('tp-fechar').addEventListener('click', esconder_painel);
  document.addEventListener('pointerdown', (ev) => {
    if (!painel_estado.menuAberto) return;
    const alvo = ev.target;
    if ($('tp-menu').contains(alvo) || $('tp-perfis').contains(alvo)) return;
    fechar_menu();
  }, true);
  instalar_divisoria();
  vigiar_o_palco();
  if (typeof ResizeObserver === 'function') new ResizeObserver(() => ajustar_painel()).observe($('tp-telas'));
}

// Só para os testes.
export function esquecer_painel() {
  painel_estado.perfis = [];
  painel_estado.maximizado = false;
  painel_estado.altura = 0;
  painel_estado.reserva = FOLGA_DO_PALCO;
  painel_estado.chaveDaLista = '';
  painel_estado.donoDaLista = null;
  painel_estado.menuAberto = false;
  ajustePendente = false;
}
