// O composer das sessões do claude: o campo debaixo da conversa, os anexos, a linha de situação,
// Interromper e Enviar, e o menu dos comandos de barra. O que sai do campo vira a mensagem
// pendente da sessão e é entregue assim que a sessão pode recebê-la: como mensagem do stream-json
// ou como teclas no terminal do claude.
import { sem_acentos, ultimo_componente } from '../nucleo/ajudas.js';
import { motor, pode_receber_rotina, rodar_agenda, rotina_pendente } from '../sessoes/agenda/rotinas.js';
import { enviar_mensagem as enviar_blocos, pedido_de_controle } from '../sessoes/canal_fluxo.js';
import { montar_conteudo } from '../sessoes/anexos.js';
import { $, el, esconder, esconder_disposta } from './dom.js';
import { mandar_teclas } from '../sessoes/escrita.js';
import { ambiente, tela } from '../nucleo/estado.js';
import { imagem_copiada_no_sistema, invocar, invocarBytes } from '../nucleo/nativo.js';
import { nome_da_conta } from '../nucleo/preferencias.js';
import { registrar, registrar_erro, texto_do_erro } from '../nucleo/registro.js';
import { desenhar_agora, renderizar } from '../nucleo/render.js';
import { mudar_estado, tem_envio_pendente, tem_pergunta_aberta } from '../sessoes/sessoes.js';

export { sem_acentos, tem_envio_pendente };
import { login_no_terminal } from '../sessoes/tela_do_claude.js';
import { vigiar_sessao } from '../sessoes/vigia_das_telas.js';
import { MODELOS, nome_do_modo } from '../nucleo/tabelas.js';
import { trocar_effort, trocar_modelo, trocar_modo } from '../sessoes/seletores.js';
import { desenhar_seletores_da_capa } from './seletores.js';
import { pedir } from '../nucleo/sinais.js';

const { colagem_de_arquivos, digitar_caminhos, esquecer_conversa, mostrar_conversa, reler_em_seguida } = pedir;

export const ALTURA_MAXIMA_DO_CAMPO = 240;
export const ESPERA_DEPOIS_DO_INICIO_MS = 1200;
export const PAUSA_DEPOIS_DO_MODELO_MS = 580;
export const PAUSA_DEPOIS_DO_EFFORT_MS = 380;
export const PAUSA_ANTES_DO_ENTER_MS = 80;
export const PASSO_DO_TITULO_MS = 100;
export const PASSO_DAS_DECISOES_MS = 300;
export const PASSO_DO_MODO_MS = 50;
export const PRAZO_DO_INTERROMPER_MS = 10000;
export const FOLGA_DO_INTERROMPER_MS = 1500;
export const MAX_NO_MENU = 60;
export const COMANDOS_SO_NO_TERMINAL = ['doctor', 'send-to-project', 'color', 'focus', 'reload-plugins', 'login', 'logout',
  'terminal-setup'];

export const TEXTO_SEM_ANEXO = 'Não deu para anexar: copie o arquivo no gerenciador de arquivos ou arraste-o para a janela.';

// O aviso da linha de situação: enquanto não está vazio, toma o lugar do texto de sempre.
export const capa = { aviso: '' };

export function definir_aviso_da_capa(texto) {
  capa.aviso = String(texto ?? '');
}

// ---- regras puras ----

// O nome do comando de barra no começo do texto, ou null.
export function comando_da_barra(texto) {
  const m = /^\s*\/([A-Za-z0-9_:-]+)/.exec(String(texto ?? ''));
  return m ? m[1] : null;
}

export function motivo_da_espera(s) {
  if ((s.canal && !s.canal.pronto) || (!s.canal && !s.comecouEm)) return 'Enviando assim que a sessão terminar de abrir…';
  if (s.estado === 'trabalhando' && (s.modeloPedido || s.effortPedido)) {
    return 'A troca de modelo ou effort vai com esta mensagem quando o claude terminar a vez…';
  }
  return '';
}

export function pode_enviar(s, texto = s.rascunho) {
  return !!s && s.viva && !tem_pergunta_aberta(s) && (String(texto ?? '').trim() !== '' || s.anexos.length > 0)
    && !tem_envio_pendente(s) && !tela.enviando.has(s) && !s.trocandoModo;
}

export function texto_de_status(s, aviso = capa.aviso) {
  if (aviso) return aviso;
  if (!s.viva) return 'Sessão encerrada: a conversa fica aqui para ler.';
  if (s.decisoes.length || s.dialogo) return 'Responda o pedido do claude acima para continuar.';
  if (tem_envio_pendente(s)) return motivo_da_espera(s) || 'Enviando…';
  // O SessionStart do claude chega antes de ele responder o initialize (os hooks da pessoa podem
  // segurar essa resposta por segundos): até lá ele ainda abre, e o que se escreve espera.
  if (s.estado === 'abrindo' || (s.estado === 'pronta' && s.canal && !s.canal.pronto)) return 'Abrindo a sessão… pode escrever';
  if (s.estado === 'trabalhando') {
    return s.canal && s.canal.interrompendo ? 'Interrompendo…' : 'Trabalhando · Enter põe na fila · Esc interrompe';
  }
  if (s.estado === 'aguardando') return 'Aguardando a tarefa em segundo plano · dá para mandar mensagem mesmo assim';
  return 'Enter envia · Shift+Enter quebra a linha · Ctrl+V cola imagem ou arquivo';
}

// Rótulos dos anexos: o nome do arquivo, ou "imagem colada N" para as imagens coladas.
export function rotulos_dos_anexos(anexos) {
  let coladas = 0;
  return anexos.map((caminho) => {
    const nome = ultimo_componente(caminho);
    if (nome.startsWith('colada-')) return `imagem colada ${++coladas}`;
    return nome;
  });
}

// A descrição de um comando numa linha de até 140 caracteres.
export function descricao_curta(texto, n = 140) {
  const letras = Array.from(String(texto ?? '').replace(/\s+/g, ' ').trim());
  return letras.length <= n ? letras.join('') : letras.slice(0, n - 1).join('') + '…';
}

// Os comandos do menu para o texto do campo: só com o campo inteiro "/" e um pedaço sem brancos.
export function comandos_do_menu(texto, comandos) {
  const m = /^\/(\S*)$/.exec(String(texto ?? ''));
  if (!m) return [];
  const consulta = sem_acentos(m[1]);
  const validos = (Array.isArray(comandos) ? comandos : []).filter((c) => c && typeof c.name === 'string' && c.name !== ''
    && !COMANDOS_SO_NO_TERMINAL.includes(c.name));
  const comeca = validos.filter((c) => sem_acentos(c.name).startsWith(consulta))
    .sort((a, b) => a.name.localeCompare(b.name, 'pt-BR'));
  const contem = consulta === '' ? [] : validos.filter((c) => !sem_acentos(c.name).startsWith(consulta)
    && sem_acentos(`${c.name} ${String(c.description ?? '')}`).includes(consulta));
  return [...comeca, ...contem].slice(0, MAX_NO_MENU);
}

// O id do modelo cujo rótulo começa o texto, ou ''.
export function modelo_pelo_nome(texto) {
  const t = String(texto ?? '').toLowerCase();
  if (!t) return '';
  return MODELOS.find((m) => t.startsWith(m.rotulo.toLowerCase()))?.id ?? '';
}

// ---- entrega ----

const esperar = (ms) => new Promise((ok) => setTimeout(ok, ms));

function campo() {
  return typeof document !== 'undefined' ? $('capa-campo') : null;
}

// A altura do campo vazio é a de uma linha (o mínimo do estilo), seja qual for a largura:
// medida uma vez, poupa o layout forçado de cada troca para um rascunho vazio.
let alturaVazia = '';

export function ajustar_altura_do_campo() {
  const c = campo();
  if (!c) return;
  if (c.value === '' && alturaVazia) {
    c.style.height = alturaVazia;
    return;
  }
  c.style.height = 'auto';
  const altura = c.scrollHeight;
  c.style.height = `${Math.min(altura + 2, ALTURA_MAXIMA_DO_CAMPO)}px`;
  // Fora da página (sem caixa) a medida é zero e não vale.
  if (c.value === '' && altura > 0) alturaVazia = c.style.height;
}

// Mostra no campo o rascunho da sessão mostrada; o mesmo texto já está na altura certa.
export function mostrar_rascunho(s) {
  const c = campo();
  if (!c || tela.selecionada !== s || c.value === s.rascunho) return;
  c.value = s.rascunho;
  ajustar_altura_do_campo();
}

export function devolver_ao_rascunho(s, texto, anexos) {
  s.rascunho = s.rascunho ? `${texto}\n${s.rascunho}` : texto;
  s.anexos = [...anexos, ...s.anexos];
  mostrar_rascunho(s);
  renderizar();
}

function avisar(s, texto) {
  if (tela.selecionada === s) capa.aviso = texto;
}

async function enviar_em_fluxo(s, t, anexos, modelo, effort, modo) {
  while (s.viva && s.trocandoModo) await esperar(PASSO_DO_MODO_MS);
  if (modo && modo !== s.modo) {
    await trocar_modo(s, modo);
    if (s.viva && s.modo !== modo) {
      s.modoPedido = modo;
      registrar(`aba ${s.id}: mensagem não mandada: o modo ${modo} não entrou (ficou em ${s.modo || 'nenhum'})`);
      if (tela.selecionada === s && !capa.aviso) {
        capa.aviso = `O claude não entrou no modo ${nome_do_modo(modo)}${s.modo ? ` (ficou em ${nome_do_modo(s.modo)})` : ''}: `
          + 'a mensagem não foi mandada.';
      }
      devolver_ao_rascunho(s, t, anexos);
      return;
    }
  }
  if (modelo && modelo !== modelo_pelo_nome(s.modelo)) {
    const ok = await trocar_modelo(s, modelo);
    if (!ok && s.viva) {
      s.modeloPedido = modelo;
      registrar(`aba ${s.id}: mensagem não mandada: o modelo ${modelo} não entrou`);
      devolver_ao_rascunho(s, t, anexos);
      return;
    }
  }
  if (effort && effort !== s.effort) {
    try {
      await trocar_effort(s, effort);
    } catch (e) {
      registrar_erro(`aba ${s.id}: effort: ${texto_do_erro(e)}`);
    }
  }
  if (!s.viva) {
    devolver_ao_rascunho(s, t, anexos);
    return;
  }
  const nome = comando_da_barra(t);
  if (nome && COMANDOS_SO_NO_TERMINAL.includes(nome)) {
    let aviso = `O /${nome} só funciona no terminal do claude.`;
    if (nome === 'login' || nome === 'logout') aviso += ' O login das contas fica em Configurações → Contas do Claude.';
    avisar(s, aviso);
    registrar(`aba ${s.id}: /${nome} não mandado (só no terminal)`);
    devolver_ao_rascunho(s, t, anexos);
    return;
  }
  const blocos = await montar_conteudo(t, anexos);
  if (!s.viva) {
    devolver_ao_rascunho(s, t, anexos);
    return;
  }
  if (!Array.isArray(blocos) || blocos.length === 0) return;
  enviar_blocos(s, blocos);
  const extra = anexos.length ? `, ${anexos.length} anexo(s)` : '';
  registrar(`aba ${s.id}: mensagem para o claude (${Array.from(t).length} caracteres${extra})`);
  if (nome) reler_em_seguida(s);
}

// Texto no terminal do claude: cola as linhas quebradas, digita a linha única.
async function apertar_enter(s, t) {
  if (s.decisoes.length) {
    registrar(`aba ${s.id}: decisão aberta junto com o pedido, o Enter espera`);
    while (s.decisoes.length && s.viva) await esperar(PASSO_DAS_DECISOES_MS);
  }
  if (!s.viva) return;
  mandar_teclas(s, '\r');
  if (/^\s*\//.test(t)) {
    reler_em_seguida(s);
    setTimeout(() => vigiar_sessao(s), 120);
    setTimeout(() => vigiar_sessao(s), 240);
  }
}

async function enviar_no_terminal(s, t, anexos, modelo, effort, modo) {
  while (tela.renomeando.has(s) && s.viva) await esperar(PASSO_DO_TITULO_MS);
  const falta = s.comecouEm ? s.comecouEm + ESPERA_DEPOIS_DO_INICIO_MS - ambiente.agora() : 0;
  if (falta > 0) await esperar(falta);
  if (modo) await trocar_modo(s, modo);
  // O /model e o /effort não são digitados sobre um texto que ficou no prompt do claude (a pessoa é
  // avisada): a mensagem também não, e volta ao campo com a escolha ainda pedida.
  const nao_digitado = (campo, valor) => {
    s[campo] = valor;
    registrar(`aba ${s.id}: mensagem não mandada: o prompt do claude tem texto não enviado`);
    devolver_ao_rascunho(s, t, anexos);
  };
  if (modelo && modelo !== modelo_pelo_nome(s.modelo)) {
    if (!(await trocar_modelo(s, modelo)) && s.viva) {
      nao_digitado('modeloPedido', modelo);
      return;
    }
    await esperar(PAUSA_DEPOIS_DO_MODELO_MS);
  }
  if (effort && effort !== s.effort) {
    if (!(await trocar_effort(s, effort)) && s.viva) {
      nao_digitado('effortPedido', effort);
      return;
    }
    await esperar(PAUSA_DEPOIS_DO_EFFORT_MS);
  }
  if (!s.viva) return;
  if (anexos.length) await digitar_caminhos(s, anexos);
  if (/[\r\n]/.test(t) && s.term && typeof s.term.paste === 'function') s.term.paste(t);
  else if (t) mandar_teclas(s, t);
  await esperar(PAUSA_ANTES_DO_ENTER_MS);
  await apertar_enter(s, t);
}

// Entrega a mensagem pendente da sessão (uma entrega por sessão de cada vez).
export async function enviar_mensagem(s) {
  const t = s.envioPendente;
  const anexos = s.anexosPendentes.slice();
  if ((!t && !anexos.length) || !s.viva || tela.enviando.has(s)) return;
  tela.enviando.add(s);
  s.envioPendente = '';
  s.anexosPendentes = [];
  s.capa = false;
  const modelo = s.modeloPedido;
  const effort = s.effortPedido;
  const modo = s.modoPedido;
  s.modeloPedido = '';
  s.effortPedido = '';
  s.modoPedido = '';
  renderizar();
  if (tela.selecionada === s) focar_sessao(s);
  try {
    if (s.canal) await enviar_em_fluxo(s, t, anexos, modelo, effort, modo);
    else await enviar_no_terminal(s, t, anexos, modelo, effort, modo);
  } catch (e) {
    // Uma falha no meio não some com a mensagem do stream-json: ela volta ao campo.
    registrar_erro(`aba ${s.id}: mensagem: ${texto_do_erro(e)}`);
    if (s.canal) devolver_ao_rascunho(s, t, anexos);
  } finally {
    tela.enviando.delete(s);
    renderizar();
  }
}

export function enviar_do_campo() {
  const s = tela.selecionada;
  const c = campo();
  if (!s || !c) return;
  s.rascunho = c.value;
  if (!pode_enviar(s)) return;
  s.envioPendente = c.value.replace(/\s+$/, '');
  s.anexosPendentes = s.anexos;
  s.anexos = [];
  s.rascunho = '';
  c.value = '';
  ajustar_altura_do_campo();
  fechar_menu();
  if (motivo_da_espera(s)) renderizar();
  else enviar_mensagem(s);
}

export function tentar_envio_pendente(s) {
  if (tem_envio_pendente(s) && s.viva && !tela.enviando.has(s) && !motivo_da_espera(s) && !tem_pergunta_aberta(s)) {
    enviar_mensagem(s);
    return;
  }
  if (motor.lista.length && pode_receber_rotina(s) && rotina_pendente(s)) rodar_agenda();
}

// ---- interromper ----

const interrupcoes = new WeakMap(); // canal → ficha do interromper em andamento

export function interromper(s) {
  if (!s || !s.viva) return;
  if (!s.canal) {
    mandar_teclas(s, '\x1b');
    registrar(`aba ${s.id}: interrompida pela conversa`);
  } else if (s.canal.pronto && !s.canal.interrompendo) {
    const canal = s.canal;
    registrar(`aba ${s.id}: interrompida pela conversa`);
    canal.interrompendo = true;
    const ficha = {};
    interrupcoes.set(canal, ficha);
    const em_andamento = () => canal.interrompendo && interrupcoes.get(canal) === ficha;
    pedido_de_controle(s, { subtype: 'interrupt' }, PRAZO_DO_INTERROMPER_MS).then(async () => {
      if (canal.ocupado) await esperar(FOLGA_DO_INTERROMPER_MS);
      if (!em_andamento()) {
        renderizar();
        return;
      }
      canal.interrompendo = false;
      canal.ocupado = false;
      if (s.viva && s.estado === 'trabalhando' && !s.decisoes.some((d) => !d.agente)) {
        registrar(`aba ${s.id}: interrompida sem vez rodando: a sessão volta a pronta`);
        mudar_estado(s, 'pronta');
      } else {
        renderizar();
      }
    }, (e) => {
      const msg = texto_do_erro(e);
      registrar_erro(`aba ${s.id}: interromper: ${msg}`);
      avisar(s, `O claude não respondeu ao Interromper: ${msg}`);
      if (em_andamento()) canal.interrompendo = false;
      renderizar();
    });
    setTimeout(() => {
      if (!em_andamento()) return;
      canal.interrompendo = false;
      renderizar();
    }, PRAZO_DO_INTERROMPER_MS);
  }
  renderizar();
  const c = campo();
  if (c && tela.selecionada === s) c.focus({ preventScroll: true });
}

// ---- foco ----

function seletor_aberto() {
  const qp = typeof document !== 'undefined' ? $('qp') : null;
  return !!(qp && !qp.hidden);
}

// Uma página aberta por cima (Configurações, Histórico, Conectores) fica com o foco: uma sessão que
// termina a vez enquanto a pessoa digita nela não o rouba. Fechar a página devolve o foco à sessão.
// A pessoa escreve noutro campo à vista (o título da sessão no cabeçalho, o filtro da lateral): um
// foco pedido antes (a sessão que ficou pronta, que terminou a vez) não leva o resto do que ela
// digita para o composer.
function escrevendo_noutro_campo() {
  const ativo = document.activeElement;
  if (!ativo || ativo === campo() || typeof ativo.matches !== 'function') return false;
  if (!ativo.matches('textarea, input:not([type="checkbox"]):not([type="radio"]):not([type="button"]):not([type="submit"])')) return false;
  return !ativo.closest('.xterm') && ativo.getClientRects().length > 0;
}

// O foco vai à sessão mostrada no próximo quadro, quando ela já está desenhada. Com `agora`, o
// quadro pendente desenha já e o foco vai na hora: quem esconde o lugar que tinha o foco (o painel de
// terminal) não deixa a próxima tecla cair no vazio nem no que sumiu.
export function focar_sessao(_s, { agora = false } = {}) {
  if (typeof document === 'undefined' || seletor_aberto() || tela.painelLateral || !tela.selecionada) return;
  if (agora) {
    desenhar_agora();
    focar_a_mostrada();
    return;
  }
  ambiente.pedirQuadro(focar_a_mostrada);
}

function focar_a_mostrada() {
  const s = tela.selecionada;
  if (!s || seletor_aberto() || tela.painelLateral || escrevendo_noutro_campo()) return;
  // O painel de terminal reaberto antes deste quadro (Ctrl+' de novo) fica com o foco que pegou.
  const painel = $('terminal');
  if (s.painelAberto && painel && !painel.hidden && painel.contains(document.activeElement)) return;
  const decisao = $('decisao');
  if (s.decisoes.length && decisao && !decisao.hidden) {
    const alvo = decisao.querySelector('.opcao, .decisao-acoes .botao:not(:disabled)');
    if (alvo) {
      alvo.focus({ preventScroll: true });
      return;
    }
  }
  if (login_no_terminal(s)) {
    s.term?.focus?.();
    return;
  }
  // A pergunta de confiança ocupa a mesma área dos diálogos da tela e pega o foco como eles.
  const quadro = $('quadro-claude');
  if ((s.dialogo || s.perguntaConfianca) && quadro && !quadro.hidden) {
    (quadro.querySelector('.decisao-caixa') ?? quadro).focus({ preventScroll: true });
    return;
  }
  if (s.tipo === 'claude') {
    campo()?.focus({ preventScroll: true });
    return;
  }
  if (s.term && typeof s.term.focus === 'function') s.term.focus();
}

// ---- anexos ----

function desenhar_anexos(s) {
  const lista = $('capa-anexos');
  if (!lista) return;
  esconder(lista, s.anexos.length === 0);
  const chave = JSON.stringify(s.anexos);
  if (lista.dataset.chave === chave) return;
  lista.dataset.chave = chave;
  lista.replaceChildren();
  const rotulos = rotulos_dos_anexos(s.anexos);
  s.anexos.forEach((caminho, i) => {
    const item = el('div', 'capa-anexo');
    item.setAttribute('role', 'listitem');
    item.title = caminho;
    item.appendChild(el('span', 'capa-anexo-nome', rotulos[i]));
    const tirar = el('button', 'capa-anexo-tirar', '×');
    tirar.type = 'button';
    tirar.setAttribute('aria-label', `Tirar ${rotulos[i]}`);
    tirar.addEventListener('click', () => {
      const k = s.anexos.indexOf(caminho);
      if (k >= 0) s.anexos.splice(k, 1);
      renderizar();
      campo()?.focus({ preventScroll: true });
    });
    item.appendChild(tirar);
    lista.appendChild(item);
  });
}

async function colar_imagens(s, imagens) {
  capa.aviso = '';
  for (const f of imagens) {
    try {
      const bytes = await f.arrayBuffer();
      const caminho = await invocarBytes('salvar_imagem', bytes, { tipo: f.type });
      if (typeof caminho !== 'string' || !caminho) throw new Error('o lado nativo não devolveu o caminho da imagem');
      s.anexos.push(caminho);
    } catch (e) {
      const msg = texto_do_erro(e);
      avisar(s, `Imagem não anexada: ${msg}`);
      registrar_erro(`imagem colada: ${msg}`);
    }
  }
  renderizar();
}

export async function colar_arquivos(s, arquivos) {
  let copiados = [];
  try {
    const r = await invocar('arquivos_copiados', {});
    if (Array.isArray(r)) copiados = r.filter((p) => typeof p === 'string' && p !== '');
  } catch {
    copiados = [];
  }
  if (copiados.length) {
    s.anexos.push(...copiados);
    capa.aviso = '';
    renderizar();
    return;
  }
  const imagens = arquivos.filter((f) => String(f.type ?? '').startsWith('image/'));
  // A colagem da WebKitGTK não traz os bytes de uma imagem copiada: a casca os lê.
  if (!arquivos.length) {
    try {
      const copiada = await imagem_copiada_no_sistema();
      if (copiada) imagens.push(copiada);
    } catch (e) {
      registrar_erro(`imagem colada: ${texto_do_erro(e)}`);
    }
  }
  if (!imagens.length) {
    avisar(s, TEXTO_SEM_ANEXO);
    renderizar();
    return;
  }
  await colar_imagens(s, imagens);
}

// ---- menu dos comandos de barra ----

const menu = { itens: [], sel: 0, nomeDaSeta: null, textoDoEsc: null, chave: '', aberto: false };
let menuEl = null;

function fechar_menu() {
  menu.aberto = false;
  menu.itens = [];
  if (menuEl) {
    esconder(menuEl, true);
    menuEl.replaceChildren();
  }
  campo()?.setAttribute('aria-expanded', 'false');
  campo()?.removeAttribute('aria-activedescendant');
}

function chave_do_menu() {
  const s = tela.selecionada;
  const c = campo();
  return `${s ? s.id : ''}|${s && s.canal && s.canal.pronto ? 1 : 0}|${document.activeElement === c ? 1 : 0}|${c ? c.value : ''}`;
}

export function atualizar_menu() {
  const c = campo();
  if (!c || !menuEl) return;
  menu.chave = chave_do_menu();
  const s = tela.selecionada;
  const texto = c.value;
  if (menu.textoDoEsc !== null && texto !== menu.textoDoEsc) menu.textoDoEsc = null;
  const comFoco = document.activeElement === c;
  const itens = comFoco && s && s.tipo === 'claude' && s.canal && s.canal.pronto && menu.textoDoEsc === null
    ? comandos_do_menu(texto, s.canal.comandos) : [];
  if (!itens.length) {
    fechar_menu();
    return;
  }
  let sel = 0;
  if (menu.nomeDaSeta && `/${menu.nomeDaSeta}`.startsWith(texto)) {
    const i = itens.findIndex((x) => x.name === menu.nomeDaSeta);
    if (i >= 0) sel = i;
  } else {
    menu.nomeDaSeta = null;
  }
  menu.itens = itens;
  menu.sel = sel;
  menu.aberto = true;
  desenhar_menu();
}

function desenhar_menu() {
  const c = campo();
  menuEl.replaceChildren();
  menu.itens.forEach((cmd, i) => {
    const item = el('div', 'menu-comando');
    item.id = `capa-comando-${i}`;
    item.setAttribute('role', 'option');
    item.setAttribute('aria-selected', i === menu.sel ? 'true' : 'false');
    item.appendChild(el('span', 'menu-comando-nome', `/${cmd.name}`));
    const dica = String(cmd.argumentHint ?? '').trim();
    if (dica) item.appendChild(el('span', 'menu-comando-args', dica));
    const desc = descricao_curta(cmd.description);
    if (desc) item.appendChild(el('span', 'menu-comando-desc', desc));
    item.addEventListener('mousedown', (ev) => {
      ev.preventDefault();
      escolher_comando(cmd, false);
    });
    menuEl.appendChild(item);
  });
  esconder(menuEl, false);
  c.setAttribute('aria-expanded', 'true');
  c.setAttribute('aria-activedescendant', `capa-comando-${menu.sel}`);
  menuEl.children[menu.sel]?.scrollIntoView({ block: 'nearest' });
}

export function escolher_comando(cmd, enviar) {
  const s = tela.selecionada;
  const c = campo();
  if (!s || !c) return;
  const dica = String(cmd.argumentHint ?? '').trim();
  menu.nomeDaSeta = null;
  if (!dica && enviar) {
    c.value = `/${cmd.name}`;
    s.rascunho = c.value;
    enviar_do_campo();
  } else {
    c.value = `/${cmd.name} `;
    s.rascunho = c.value;
    c.setSelectionRange(c.value.length, c.value.length);
  }
  ajustar_altura_do_campo();
  $('capa-enviar').disabled = !pode_enviar(s);
  atualizar_menu();
}

function tecla_no_menu(ev) {
  if (!menu.aberto || ev.ctrlKey || ev.altKey || ev.metaKey || ev.isComposing) return false;
  const n = menu.itens.length;
  const c = campo();
  if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
    menu.sel = (menu.sel + (ev.key === 'ArrowDown' ? 1 : -1) + n) % n;
    menu.nomeDaSeta = menu.itens[menu.sel].name;
    desenhar_menu();
  } else if (ev.key === 'Enter' && !ev.shiftKey) {
    escolher_comando(menu.itens[menu.sel], true);
  } else if (ev.key === 'Tab' && !ev.shiftKey) {
    escolher_comando(menu.itens[menu.sel], false);
  } else if (ev.key === 'Escape') {
    menu.textoDoEsc = c.value;
    fechar_menu();
  } else {
    return false;
  }
  ev.preventDefault();
  ev.stopPropagation();
  return true;
}

// ---- desenho ----

let visivelAntes = false;
let sessaoDesenhada = null;

function foco_no_painel_de_terminal() {
  const painel = $('terminal');
  return !!(painel && document.activeElement && painel.contains(document.activeElement));
}

export function atualizar_capa() {
  queueMicrotask(() => {
    if (menuEl && chave_do_menu() !== menu.chave) atualizar_menu();
  });
  const caixa = $('capa');
  if (!caixa) return;
  const s = tela.selecionada;
  // Enquanto o claude do login vive, a capa some e o terminal dele fica à mostra, com ponteiro e
  // foco; quando ele fecha, a conversa volta com o que ele mostrou por último.
  const noTerminal = login_no_terminal(s);
  if (s && s.tipo === 'claude') s.el?.classList.toggle('sob-capa', !noTerminal);
  // Atrás de uma página, a conversa mostrada é guardada como as outras (a área continua disposta,
  // fora da vista): o resto da capa fica como está para quando a página fechar.
  if (tela.painelLateral && s && s.tipo === 'claude' && !noTerminal) {
    esquecer_conversa();
    return;
  }
  if (!s || s.tipo !== 'claude' || noTerminal) {
    esconder_disposta(caixa, true);
    esquecer_conversa();
    visivelAntes = false;
    sessaoDesenhada = null;
    return;
  }
  esconder_disposta(caixa, false);
  mostrar_conversa(s);
  const c = campo();
  if (sessaoDesenhada !== s) {
    sessaoDesenhada = s;
    mostrar_rascunho(s);
  }

  const contexto = $('capa-contexto');
  const seletores = ['capa-modelo', 'capa-effort', 'capa-modo'].map((id) => $(id));
  if (s.capa) {
    contexto.textContent = `Nova conversa em ${s.nome} · ${nome_da_conta(s.conta)}`;
    esconder(contexto, false);
    for (const x of seletores) esconder(x, false);
    desenhar_seletores_da_capa(s);
    c.placeholder = `Descreva o que fazer em ${s.nome}…`;
  } else {
    esconder(contexto, true);
    for (const x of seletores) esconder(x, true);
    c.placeholder = 'Mensagem para o claude…';
  }
  c.readOnly = !s.viva;
  c.disabled = !s.viva && c.value === '';

  const status = $('capa-status');
  const t = texto_de_status(s);
  if (status.textContent !== t) status.textContent = t;

  const parar = $('capa-interromper');
  const trabalhando = s.viva && s.estado === 'trabalhando';
  esconder(parar, !trabalhando);
  const interrompendo = !!(s.canal && s.canal.interrompendo);
  parar.disabled = interrompendo;
  parar.textContent = interrompendo ? 'Interrompendo…' : 'Interromper';

  desenhar_anexos(s);
  $('capa-enviar').disabled = !pode_enviar(s, c.value);

  if (!visivelAntes && document.activeElement !== c && !foco_no_painel_de_terminal()) focar_sessao();
  visivelAntes = true;
}

// ---- teclas e eventos do campo ----

function ao_digitar() {
  const s = tela.selecionada;
  const c = campo();
  if (!s || !c) return;
  s.rascunho = c.value;
  ajustar_altura_do_campo();
  atualizar_menu();
  if (capa.aviso) {
    capa.aviso = '';
    renderizar();
  } else {
    $('capa-enviar').disabled = !pode_enviar(s, c.value);
  }
}

function tecla_no_campo(ev) {
  if (tecla_no_menu(ev)) return;
  const composicao = ev.isComposing || ev.keyCode === 229;
  if (ev.key === 'Enter' && !ev.shiftKey && !composicao) {
    ev.preventDefault();
    enviar_do_campo();
    return;
  }
  if (ev.key === 'Escape') {
    const s = tela.selecionada;
    if (s && s.viva && s.estado === 'trabalhando') {
      ev.preventDefault();
      interromper(s);
    }
  }
}

function ao_colar(ev) {
  const s = tela.selecionada;
  const dados = ev.clipboardData;
  if (!s || !colagem_de_arquivos(dados)) return;
  const arquivos = [...dados.items].filter((i) => i.kind === 'file').map((i) => i.getAsFile()).filter(Boolean);
  ev.preventDefault();
  colar_arquivos(s, arquivos).catch(registrar_erro);
}

export function instalar_composer() {
  const c = campo();
  if (!c) return;
  c.setAttribute('aria-autocomplete', 'list');
  c.setAttribute('aria-controls', 'capa-comandos');
  c.setAttribute('aria-expanded', 'false');
  menuEl = el('div', 'menu-comandos');
  menuEl.id = 'capa-comandos';
  menuEl.setAttribute('role', 'listbox');
  menuEl.setAttribute('aria-label', 'Comandos do claude');
  menuEl.hidden = true;
  c.closest('.capa-caixa').prepend(menuEl);
  c.addEventListener('input', ao_digitar);
  c.addEventListener('focus', atualizar_menu);
  c.addEventListener('blur', fechar_menu);
  c.addEventListener('keydown', tecla_no_campo);
  c.addEventListener('paste', ao_colar);
  $('capa-enviar').addEventListener('click', enviar_do_campo);
  $('capa-interromper').addEventListener('click', () => interromper(tela.selecionada));
  // A largura nova refaz as quebras de um rascunho de várias linhas: a altura acompanha.
  if (typeof ResizeObserver === 'function') {
    let largura = null;
    new ResizeObserver(([e]) => {
      const l = e.contentRect.width;
      if (largura !== null && l !== largura && c.value) ajustar_altura_do_campo();
      largura = l;
    }).observe(c);
  }
  // A caixa de decisão fica logo acima do composer, seja qual for a altura dele. A medida vai na
  // própria caixa: uma variável herdada posta no palco refazia o estilo de tudo o que ele tem (cada
  // item de cada conversa, à vista ou não) a cada vez que o composer muda de altura.
  const coluna = c.closest('.capa-coluna');
  const decisao = $('decisao');
  if (coluna && decisao && typeof ResizeObserver === 'function') {
    new ResizeObserver(() => {
      decisao.style.setProperty('--altura-da-capa', `${Math.round(coluna.getBoundingClientRect().height)}px`);
    }).observe(coluna);
  }
}

// Só para os testes.
export function esquecer_composer() {
  capa.aviso = '';
  Object.assign(menu, { itens: [], sel: 0, nomeDaSeta: null, textoDoEsc: null, chave: '', aberto: false });
  visivelAntes = false;
  sessaoDesenhada = null;
}
