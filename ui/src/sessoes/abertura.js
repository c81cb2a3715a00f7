// Abrir, mostrar e fechar sessões. O registro nasce antes de a aba existir (a pessoa já o vê em
// "Abrindo"), a pasta tem a confiança conferida, `abrir` pede o processo, e o que a aba mandou
// antes de o id ser conhecido é reaplicado na ordem de chegada. Também entrega ao lado nativo a
// lista das sessões a reabrir quando ela muda.
import { falhar_pendentes, abrir_conversa, novo_canal } from './canal_fluxo.js';
import * as confianca from './confianca.js';
import { largar_decisoes } from './decisoes.js';
import { escrever_fila, mandar_teclas } from './escrita.js';
import { chave_do_caminho } from '../nucleo/ajudas.js';
import { ambiente, tela } from '../nucleo/estado.js';
import { invocar } from '../nucleo/nativo.js';
import { ler_json, mudar_json } from '../nucleo/preferencias.js';
import { registrar, registrar_erro, texto_do_erro } from '../nucleo/registro.js';
import { desenhar_agora, renderizar } from '../nucleo/render.js';
import {
  ao_tirar_da_lista, esperas_de_fechamento, fim_da_aba, largar_aba, largar_tela_sem_vista, reclamar,
} from './saida.js';
import {
  CHAVE_PADROES, mudar_estado, nova_sessao, ordem_da_lista, padroes_de, padroes_de_sessao_nova, sessao_de_atencao, sessao_seguinte,
} from './sessoes.js';
import { cli_do_modo } from '../nucleo/tabelas.js';
import { MOTIVO_PERGUNTA_DO_CLAUDE } from './tela_do_claude.js';
import { pedir } from '../nucleo/sinais.js';
import { avisar } from '../nucleo/avisos.js';
import {
  carregar_emulador, criar_emulador, descartar_emulador, emulador_carregado, fabrica, opcoes_da_sessao,
} from './emulador.js';
import { esperar_remoto_na_tela } from './remoto.js';

const {
  carregar_conversa, editar_titulo, entregar_teclas_a_sessao, esconder_confirmacao, esquecer_conversa, fechar_paineis,
  fechar_terminal, focar_sessao, guardar_teclas, ligar_teclas_da_sessao, mostrar_rascunho, passar_a_aba, terminal_maximizado,
} = pedir;

export { CHAVE_PADROES, MOTIVO_PERGUNTA_DO_CLAUDE, padroes_de, padroes_de_sessao_nova };
// A sessão que fechou sai da lista por aqui.
ao_tirar_da_lista((s) => remover_da_lista(s));

export const ESPERA_DA_PERGUNTA_MS = 6000;
export const ESPERA_DO_FECHAMENTO_MS = 8000;
export const ESPERA_DO_REMOTO_MS = 90000;
export const CHAVE_RECENTES = 'uvo.pastasRecentes';
export const MAX_RECENTES = 10;
// O que o lado nativo responde para uma aba que já acabou.
const ABA_QUE_NAO_EXISTE = 'aba não existe';

// Sessões em troca de conta: os terminais do painel passam para a sessão nova em vez de fechar.
export const em_mudanca = new Set();

// Gravar as sessões a reabrir: só depois que o início reabriu as da última vez.
export const reabrir = { habilitado: false, ultimaLista: '' };

// O interruptor do WebGL (o rodapé de diagnóstico o mostra); começa com o `webgl` de `config`.
export const webgl = { ligado: true };

function listada(s) {
  return tela.sessoes.includes(s);
}

// ---- preferências ----

function recentes_de(v) {
  return Array.isArray(v) ? v.filter((p) => typeof p === 'string' && p !== '') : [];
}

export function pastas_recentes() {
  return recentes_de(ler_json(CHAVE_RECENTES));
}

// A pasta vai para a frente; a mesma pasta escrita antes sai (com outra caixa só na forma Windows);
// no máximo 10. Sobre a lista de agora (a do arquivo, quando ele chega depois).
export function lembrar_pasta(pasta) {
  const texto = String(pasta ?? '');
  if (!texto) return;
  const igual = chave_do_caminho(texto);
  mudar_json(CHAVE_RECENTES, (v) => [texto, ...recentes_de(v).filter((p) => chave_do_caminho(p) !== igual)].slice(0, MAX_RECENTES));
}

// ---- WebGL e ajuste ----

function sincronizar_interruptor() {
  const caixa = typeof document !== 'undefined' ? document.getElementById('webgl') : null;
  if (caixa && caixa.checked !== webgl.ligado) caixa.checked = webgl.ligado;
}

// As sessões de terminal que saíram da vista e ficaram com o seu WebGL, da mais antiga à mais
// recente. Soltá-lo na troca fazia o xterm.js voltar ao desenho por elementos, que põe as folhas de
// estilo dele na página (e ligá-lo na volta as tirava): o estilo da página inteira, cada item de
// cada conversa aberta, era refeito a cada troca que passasse por um terminal. Fora da vista o
// xterm.js não desenha. Cada contexto segura as texturas e o quadro do tamanho do terminal: no
// máximo MAX_CONTEXTOS contam com o da sessão mostrada, e o mais antigo solta o seu quando um
// terminal a mais o pede; o interruptor desligado e a sessão que fecha também o soltam.
const webglGuardados = [];
export const MAX_CONTEXTOS = 4;

// A sessão mostrada terá o terminal à vista com WebGL (a condição de ligar_webgl).
function pede_webgl(s) {
  return webgl.ligado && !!s.term && !s.el?.inert;
}

export function definir_webgl(ligado) {
  webgl.ligado = !!ligado;
  sincronizar_interruptor();
  if (!webgl.ligado) for (const g of webglGuardados.slice()) soltar_webgl(g);
  const s = tela.selecionada;
  if (!s) return;
  if (webgl.ligado) ligar_webgl(s);
  else soltar_webgl(s);
}

// O renderizador WebGL só existe na sessão mostrada com o terminal à vista (e nas guardadas acima);
// uma falha desliga o interruptor. O terminal da conversa do claude (inerte, sob a capa) nunca aparece: ligar e soltar o
// WebGL nele a cada troca de sessão só trocava as folhas de estilo do xterm, e o estilo da página
// inteira era refeito junto com a conversa que entrava.
export function ligar_webgl(s) {
  if (s.webgl || !pede_webgl(s)) return;
  let addon = null;
  try {
    addon = fabrica.webgl();
    addon.onContextLoss(() => {
      registrar(`webgl: contexto perdido na aba ${s.id}`);
      if (s.webgl === addon) soltar_webgl(s);
      else addon.dispose();
    });
    s.term.loadAddon(addon);
    s.webgl = addon;
  } catch (e) {
    registrar_erro(`webgl indisponível: ${texto_do_erro(e)}`);
    try {
      addon?.dispose();
    } catch {
      // o complemento nem chegou a ligar
    }
    webgl.ligado = false;
    sincronizar_interruptor();
  }
}

export function soltar_webgl(s) {
  const i = webglGuardados.indexOf(s);
  if (i >= 0) webglGuardados.splice(i, 1);
  const addon = s.webgl;
  if (!addon) return;
  s.webgl = null;
  // O renderizador WebGL não solta, ao ser descartado, o relógio que pisca o cursor de um terminal
  // com foco: o relógio seguia vivo e prendia o terminal inteiro (o histórico e o contexto WebGL) a
  // cada troca de aba e a cada aba fechada. Desligar o piscar antes descarta o relógio.
  const term = s.term;
  const piscava = !!term?.options?.cursorBlink;
  const tentar = (f) => {
    try {
      f();
    } catch (e) {
      registrar_erro(e);
    }
  };
  // O contexto WebGL só some quando o coletor leva a tela dele, e cada um segura as texturas e o
  // quadro do tamanho do terminal: perdê-lo de propósito solta tudo já na troca de aba.
  let gl = null;
  tentar(() => (gl = addon._renderer?._gl ?? null));
  if (piscava) tentar(() => (term.options.cursorBlink = false));
  tentar(() => addon.dispose());
  if (piscava) tentar(() => (term.options.cursorBlink = true));
  if (gl) tentar(() => gl.getExtension('WEBGL_lose_context')?.loseContext());
}

let ajustePendente = false;

// Ajusta o terminal da sessão mostrada ao seu elemento, no máximo uma vez por quadro.
export function ajustar_tela() {
  if (ajustePendente) return;
  ajustePendente = true;
  ambiente.pedirQuadro(() => {
    ajustePendente = false;
    const s = tela.selecionada;
    if (!s || !s.fit) return;
    // Com o painel maximizado, o terminal da sessão está coberto.
    if (terminal_maximizado() && s.painelAberto && s.terminais.length) return;
    // O quadro pendente (o cabeçalho da sessão que acabou de entrar, que tem outra altura) desenha
    // antes da medida: medido com o da sessão de antes, o terminal mudava de tamanho duas vezes a
    // cada troca, e cada vez o processo redesenhava a tela e o terminal era desenhado inteiro de novo.
    desenhar_agora();
    try {
      s.fit.fit();
    } catch (e) {
      registrar_erro(`ajustar o terminal: ${texto_do_erro(e)}`);
    }
  });
}

// ---- mostrar ----

// `agora`: a troca que a pessoa pede (atalho, clique na lateral). A sessão que entra é desenhada
// ainda no tratador da tecla ou do clique e o foco vai a ela na hora: com o foco só no próximo
// quadro, o que ela digitava logo em seguida caía na caixa da mensagem (já com o rascunho da sessão
// que entrava) ou no terminal que saía. O trabalho é o mesmo, só sai do quadro. As trocas do
// próprio programa (a reabertura do começo, uma sessão que fecha) seguem para o quadro.
export function mostrar_sessao(s, { agora = false } = {}) {
  if (tela.selecionada !== s) {
    const antes = tela.selecionada;
    if (antes) {
      // A conversa que sai deixa a página antes de o terminal trocar de desenho: soltar e ligar o
      // WebGL muda as folhas de estilo, e o estilo da página inteira é refeito (com uma conversa
      // longa ainda nela, centenas de ms).
      esquecer_conversa(antes);
      antes.el?.classList.remove('visivel');
      if (antes.webgl) webglGuardados.push(antes);
    }
    const i = webglGuardados.indexOf(s);
    if (i >= 0) webglGuardados.splice(i, 1);
    const daMostrada = s.webgl || pede_webgl(s) ? 1 : 0;
    while (webglGuardados.length + daMostrada > MAX_CONTEXTOS) soltar_webgl(webglGuardados[0]);
    tela.selecionada = s;
    // O cabeçalho passa a esta sessão já agora, não só quando o quadro for desenhado: numa página
    // ocupada o segundo clique de um duplo clique chega antes do quadro (ver clique_cego_no_encerrar).
    tela.cabecalhoDesde = ambiente.agora();
    s.el?.classList.add('visivel');
    ligar_webgl(s);
    esconder_confirmacao();
    mostrar_rascunho(s);
  }
  if (s.estado === 'terminou') mudar_estado(s, 'pronta');
  ajustar_tela();
  renderizar();
  focar_sessao(s, { agora });
}

// Ctrl+Tab e F8 andam pela ordem da lateral.
export function ir_para_sessao(passo, opcoes) {
  const alvo = sessao_seguinte(ordem_da_lista(), tela.selecionada, passo);
  if (alvo) mostrar_sessao(alvo, opcoes);
}

export function ir_para_atencao(passo, opcoes) {
  const alvo = sessao_de_atencao(ordem_da_lista(), tela.selecionada, passo);
  if (alvo) mostrar_sessao(alvo, opcoes);
}

// ---- abrir ----

function extras_do_pedido(tipo, retomada, padroes) {
  if (tipo !== 'claude') return {};
  if (retomada) {
    return {
      effort: retomada.effort ? String(retomada.effort) : null,
      effortSubagentes: padroes.effortSubagentes || null,
      modo: retomada.modo ? String(retomada.modo) : null,
      modelo: retomada.modelo ? String(retomada.modelo) : null,
      retomar: retomada.sessao ? String(retomada.sessao) : null,
      bifurcarEm: retomada.bifurcarEm ? String(retomada.bifurcarEm) : null,
    };
  }
  return {
    effort: padroes.effort || null,
    effortSubagentes: padroes.effortSubagentes || null,
    modo: cli_do_modo(padroes.modo) || null,
  };
}

function tamanho(s) {
  const cols = Number.isInteger(s.term?.cols) ? s.term.cols : 80;
  const rows = Number.isInteger(s.term?.rows) ? s.term.rows : 24;
  return { cols, rows };
}

// A aba que está fechando (ou já acabou do lado nativo) não tem mais tamanho a mudar: o fim dela
// chega à página depois, e isso não é erro.
function redimensionar(r, cols, rows) {
  if (r.fechando) return;
  invocar('redimensionar', { id: r.id, cols, rows }).catch((e) => {
    const texto = texto_do_erro(e);
    if (texto === ABA_QUE_NAO_EXISTE) return;
    registrar_erro(`aba ${r.id}: redimensionar: ${texto}`);
  });
}

function fechar_aba(id) {
  invocar('fechar', { id }).catch((e) => registrar_erro(`aba ${id}: fechar: ${texto_do_erro(e)}`));
}

function id_valido(id) {
  return Number.isInteger(id) && id > 0 && id <= 0xffffffff;
}

// A abertura falhou: a sessão fica na lista em "erro", com a razão na tela final.
function falhou(s, e) {
  const texto = texto_do_erro(e);
  s.viva = false;
  s.estado = 'erro';
  s.estadoDesde = ambiente.agora();
  s.motivo = texto;
  s.remoto = 'desligado';
  s.telaFinal = [`Não deu para abrir a sessão: ${texto}`];
  try {
    s.term?.write(`\x1b[31mfalha ao abrir: ${texto}\x1b[0m\r\n`);
  } catch {
    // sem terminal não há onde escrever; a tela final já diz
  }
  registrar_erro(`aba: não abriu ${s.tipo} em ${s.cwd}: ${texto}`);
  renderizar();
}

function criar_vista(s, fluxo) {
  const elemento = fabrica.elemento('palco', 'term');
  s.el = elemento;
  // A sessão do claude mostra a conversa por cima do terminal: ele não pega ponteiro nem foco
  // (o do stream-json só recebe o texto de erro; o do pseudo console é lido pela caixa de diálogos).
  if (s.tipo === 'claude') {
    elemento.classList.add('sob-capa');
    if (fluxo) elemento.inert = true;
  }
  const { term, fit } = criar_emulador(opcoes_da_sessao({ fluxo, build: tela.config?.buildWindows }));
  s.term = term;
  s.fit = fit;
  term.open(elemento);
}

// Abre uma sessão e devolve o registro (também quando a abertura falhou).
// `login`: a sessão de login de uma conta, com o terminal à mostra enquanto vive. `emSegundoPlano`:
// entra na lista sem ser mostrada, mesmo com nenhuma à mostra (quem pede escolhe qual mostrar).
export async function abrir_sessao(tipo, conta, pasta, retomando = false, retomada = null, emTerminal = false,
  transferencia = null, emSegundoPlano = false, login = false) {
  // O emulador vem num pedaço carregado depois da primeira tela; só a sessão que chega antes dele
  // espera. Se ele não vier, a vista falha como antes (criar_vista). Quem pediu um terminal à mostra
  // já pode estar digitando: as teclas ficam guardadas e vão a ele quando ele tiver o foco.
  const claude = tipo === 'claude';
  const guardando = !emulador_carregado() && !emSegundoPlano && (!claude || emTerminal);
  if (guardando) guardar_teclas();
  if (!emulador_carregado()) await carregar_emulador().catch(registrar_erro);
  // A capa do claude (a conversa e o composer) também vem num pedaço pedido depois da primeira tela:
  // a sessão espera por ele para não aparecer um quadro sem ela. Se ele não vier, a faixa da página
  // diz, e a sessão abre assim mesmo (mostrá-la de novo pede o pedaço outra vez).
  const conversa = claude ? carregar_conversa() : undefined;
  if (conversa) await conversa;
  const fluxo = claude && !emTerminal;
  const padroes = padroes_de_sessao_nova();
  if (!emSegundoPlano) fechar_paineis();

  const s = nova_sessao({
    tipo,
    conta: conta || tela.contas[0] || '',
    cwd: pasta || '',
    cwdPadrao: tela.config?.cwdPadrao ?? '',
    retomada,
    retomando,
    emTerminal,
    login,
    padroes,
    canal: fluxo ? novo_canal(retomada?.modelo ?? '') : null,
  });

  let erroDaVista = null;
  try {
    criar_vista(s, fluxo);
  } catch (e) {
    erroDaVista = e;
  }

  if (transferencia && transferencia.aba) {
    try {
      passar_a_aba(transferencia.aba, s, !!transferencia.campo);
    } catch (e) {
      registrar_erro(e);
    }
  }

  s.linha = fabrica.linha(s, {
    aoClicar: (x) => {
      fechar_paineis();
      mostrar_sessao(x, { agora: true });
    },
    aoDuploClique: (x) => {
      if (tela.selecionada === x) editar_titulo(x);
    },
  });

  tela.sessoes.push(s);
  if (s.term) {
    ligar_teclas_da_sessao(s);
  }
  if (emSegundoPlano) renderizar();
  else mostrar_sessao(s);

  if (s.term) {
    s.term.onData((dados) => mandar_teclas(s, dados));
    s.term.onResize(({ cols, rows }) => {
      s.telaSemVista?.redimensionar(cols, rows);
      if (s.id && s.viva) redimensionar(s, cols, rows);
    });
  }

  try {
    if (erroDaVista) throw erroDaVista;
    // A tela que mostra a sessão nova só seria desenhada no próximo quadro: numa janela sem sessão, o
    // terminal seria medido escondido e o processo começaria em 80x24, redimensionado logo depois.
    desenhar_agora();
    try {
      s.fit.fit();
    } catch {
      // sem tamanho ainda: o terminal fica com o tamanho inicial
    }
    // Com a tela já desenhada, o foco vai à sessão à vista na hora: no próximo quadro, a primeira
    // tecla de quem clicou em abrir e já digitava caía no botão do clique (e o shell recebia o
    // comando sem ela). O que o terminal recebe antes de o processo existir espera na fila da sessão.
    if (!emSegundoPlano) focar_sessao(s, { agora: true });
    if (guardando) entregar_teclas_a_sessao(s);
    const extras = extras_do_pedido(tipo, retomada, padroes);
    if (fluxo) {
      extras.fluxo = true;
      // A conta que não existe e a pasta em que o claude não rodaria (que não existe, um arquivo, uma
      // em que a pessoa não entra) falham já aqui: a sessão não abre e diz por quê, sem perguntar se
      // a pessoa confia nessa pasta.
      const confiavel = (await invocar('confianca_da_pasta', { conta: s.conta, cwd: s.cwd })) === true;
      if (!listada(s)) return s;
      if (!confiavel) {
        const resposta = await confianca.perguntar(s);
        if (resposta !== true) {
          confianca.recusar(s, typeof resposta === 'string' ? resposta : '');
          return s;
        }
        if (!listada(s)) return s;
      }
      if (retomada ? !!retomada.remoto : padroes.remoto === 'sim') s.remoto = 'ligando';
    }

    const { cols, rows } = tamanho(s);
    const r = await invocar('abrir', { pedido: { tipo, cwd: s.cwd, conta: s.conta, cols, rows, ...extras } });
    const id = r && typeof r === 'object' ? r.id : undefined;
    if (!id_valido(id)) throw new Error(`o lado nativo respondeu a abrir sem um id de aba: ${JSON.stringify(r)}`);

    if (!listada(s)) {
      largar_aba(id);
      fechar_aba(id);
      registrar(`aba ${id} fechada enquanto abria: processo encerrado`);
      return s;
    }

    s.id = id;
    s.bytesRecebidos = 0; // a conta do fim é desta aba
    if (typeof r.cwd === 'string' && r.cwd) s.cwd = r.cwd;
    const agora = tamanho(s);
    redimensionar(s, agora.cols, agora.rows);

    if (r.confiavel === false) {
      mudar_estado(s, 'esperando', confianca.MOTIVO_CONFIANCA);
    } else if (claude && emTerminal) {
      setTimeout(() => {
        if (s.viva && listada(s) && s.estado === 'abrindo') mudar_estado(s, 'esperando', MOTIVO_PERGUNTA_DO_CLAUDE);
      }, ESPERA_DA_PERGUNTA_MS);
    }

    const fim = reclamar(s);

    let linha = `aba ${id} aberta: ${tipo} conta=${s.conta} pid=${r.pid} ${agora.cols}x${agora.rows}`;
    if (claude) linha += ` abertura=${JSON.stringify(extras)}`;
    registrar(linha);

    if (fim) {
      fim_da_aba(s, fim);
      return s;
    }
    if (s.fila && !s.escrevendo) escrever_fila(s);
    if (claude) lembrar_pasta(s.cwd);

    if (fluxo) {
      abrir_conversa(s).catch(registrar_erro);
    } else if (claude && s.remoto === 'ligando') {
      Promise.resolve(esperar_remoto_na_tela(s, ESPERA_DO_REMOTO_MS)).catch(registrar_erro);
    }
  } catch (e) {
    if (guardando) entregar_teclas_a_sessao(s); // sem terminal, a guarda acaba
    if (listada(s)) falhou(s, e);
    else registrar_erro(`aba: abertura largada: ${texto_do_erro(e)}`);
  }
  return s;
}

// ---- fechar ----

// A ordem da lateral quando a pessoa pediu para fechar: até o fim chegar, o SessionEnd do claude
// já levou a sessão para "Encerradas", e a vizinha a mostrar é a que estava depois dela antes disso.
const ordem_ao_fechar = new WeakMap();

function marcar_fechando(s) {
  s.fechando = true;
  ordem_ao_fechar.set(s, ordem_da_lista());
}

export function fechar_sessao(s) {
  esconder_confirmacao();
  if (!s.viva || !s.id) {
    remover_da_lista(s);
    return;
  }
  marcar_fechando(s);
  fechar_aba(s.id);
  renderizar();
}

// Fecha e espera a sessão sair da lista (no máximo 8 s).
export function fechar_e_esperar(s, limiteMs = ESPERA_DO_FECHAMENTO_MS) {
  return new Promise((ok) => {
    if (!s.viva || !s.id) {
      remover_da_lista(s);
      ok();
      return;
    }
    let feito = false;
    const pronto = () => {
      if (feito) return;
      feito = true;
      clearTimeout(prazo);
      ok();
    };
    const prazo = setTimeout(pronto, limiteMs);
    esperas_de_fechamento.set(s.id, pronto);
    marcar_fechando(s);
    fechar_aba(s.id);
    renderizar();
  });
}

// A ordem de quando o fechamento foi pedido, sem as que saíram da lista nesse meio e com as que
// entraram depois no fim; sem pedido (uma que não chegou a abrir), a ordem de agora.
function ordem_para_a_vizinha(s) {
  const antes = ordem_ao_fechar.get(s);
  ordem_ao_fechar.delete(s);
  const agora = ordem_da_lista();
  if (!antes) return agora;
  const listadas = new Set(tela.sessoes);
  const ficaram = antes.filter((x) => listadas.has(x));
  const vistas = new Set(ficaram);
  return [...ficaram, ...agora.filter((x) => !vistas.has(x))];
}

// Tira o registro da lista e escolhe a próxima sessão a mostrar.
export function remover_da_lista(s) {
  if (!listada(s)) return;
  const ordem = ordem_para_a_vizinha(s);
  const pos = ordem.indexOf(s);

  tela.sessoes.splice(tela.sessoes.indexOf(s), 1);
  if (s.id && tela.porId.get(s.id) === s) tela.porId.delete(s.id);
  // Um processo que ainda roda sem ninguém esperando o fim dele é encerrado, e o que ele mandar
  // daqui em diante é ignorado.
  if (s.id && s.viva) {
    largar_aba(s.id);
    if (!s.fechando) fechar_aba(s.id);
  }
  esquecer_conversa(s, true);
  if (s.perguntaConfianca) confianca.responder(s, false);
  if (s.canal) falhar_pendentes(s.canal, 'a sessão fechou');
  largar_decisoes(s);
  if (!em_mudanca.has(s)) for (const t of s.terminais.slice()) fechar_terminal(t);

  soltar_webgl(s);
  largar_tela_sem_vista(s);
  try {
    descartar_emulador(s.term);
  } catch (e) {
    registrar_erro(e);
  }
  s.el?.remove();
  s.linha?.remove();

  if (tela.selecionada === s) {
    tela.selecionada = null;
    const resto = ordem.filter((x) => x !== s);
    const proxima = pos >= 0 ? (resto[pos] ?? resto[resto.length - 1]) : resto[0];
    if (proxima) mostrar_sessao(proxima);
  }
  renderizar();
}

// ---- sessões a reabrir ----

export function lista_para_retomar() {
  return tela.sessoes
    .filter((s) => s.tipo === 'claude' && s.viva && s.estado !== 'encerrada' && !s.fechando && s.canal)
    .map((s) => ({
      conta: s.conta,
      pasta: s.cwd,
      sessao: s.capa ? '' : s.sessao,
      effort: s.ultracode ? 'ultracode' : (s.effort || null),
      modo: cli_do_modo(s.modo) || null,
      remoto: s.remoto === 'ligado' || s.remoto === 'ligando',
      modelo: s.modeloEscolhido || null,
      // O nome da aba volta com ela: "proj · 3" continua "proj · 3" enquanto distinguir de outra aberta.
      nome: s.nome,
      // E o título pedido que o claude ainda não gravou (sem ele, a chave fica de fora).
      ...(s.tituloPedido ? { titulo: s.tituloPedido } : {}),
      // A que está à mostra é a que volta à mostra no próximo começo.
      ...(s === tela.selecionada ? { mostrada: true } : {}),
    }));
}

export function guardar_sessoes_abertas() {
  if (!reabrir.habilitado) return;
  const lista = lista_para_retomar();
  const texto = JSON.stringify(lista);
  if (texto === reabrir.ultimaLista) return;
  reabrir.ultimaLista = texto;
  invocar('guardar_sessoes', { sessoes: lista })
    .catch((e) => {
      registrar_erro(`guardar_sessoes: ${texto_do_erro(e)}`);
      avisar(`Não deu para gravar as sessões a reabrir (${texto_do_erro(e)}). A próxima mudança nas sessões tenta gravar de novo.`);
    });
}

// ---- ligação com o resto da página ----

export function instalar_abertura() {
  const palco = document.getElementById('palco');
  if (palco && typeof ResizeObserver === 'function') new ResizeObserver(() => ajustar_tela()).observe(palco);
  const caixa = document.getElementById('webgl');
  if (caixa) caixa.addEventListener('change', () => definir_webgl(caixa.checked));
}

// Só para os testes.
export function esquecer_abertura() {
  em_mudanca.clear();
  reabrir.habilitado = false;
  reabrir.ultimaLista = '';
  webgl.ligado = true;
  ajustePendente = false;
}
