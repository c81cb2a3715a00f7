// O registro de cada aba (SessaoDaTela), os estados e a única porta para mudá-los (mudar_estado),
// os grupos da lateral com a sua ordem, e a navegação por Ctrl+Tab e F8.
import { ultimo_componente } from '../nucleo/ajudas.js';
import { proxima_rotina_da_sessao, sessao_agendada } from './agenda/motor.js';
import { chave_da_rotina } from './agenda/textos.js';
import { ambiente, tela } from '../nucleo/estado.js';
import { ler_objeto } from '../nucleo/preferencias.js';
import { renderizar } from '../nucleo/render.js';
import { GRUPOS, PRECISA_DE_VOCE, modo_pela_cli, nome_do_modelo } from '../nucleo/tabelas.js';
import { pedir } from '../nucleo/sinais.js';

// Espera acima disto marca o tempo da sessão como demorado.
export const DEMORA_MS = 120000;

// O número só distingue sessões abertas ao mesmo tempo: a cópia encerrada que ainda está na lista
// (uma conversa retomada do histórico, por exemplo) não tira o nome de quem abre.
function nomes_em_uso(sessoes) {
  return new Set(sessoes.filter((s) => s.viva !== false).map((s) => s.nome));
}

// Nome de uma aba nova: a última pasta (ou o tipo), com " · N" quando outra sessão aberta já o usa.
export function nome_unico(base, sessoes) {
  const usados = nomes_em_uso(sessoes);
  if (!usados.has(base)) return base;
  for (let n = 2; ; n++) {
    const nome = `${base} · ${n}`;
    if (!usados.has(nome)) return nome;
  }
}

// O título que a sessão pedia e o claude ainda não tinha gravado quando ela fechou (a lista das
// sessões a reabrir o guarda): ela volta com ele à mostra, e o pede de novo quando o claude ficar
// pronto.
function titulo_guardado(retomada) {
  return typeof retomada?.titulo === 'string' ? retomada.titulo.replace(/\s+/g, ' ').trim() : '';
}

// O nome que a sessão tinha antes de reabrir (a lista das sessões a reabrir o guarda), se ninguém
// o usa agora. Um " · N" que já não distingue nada (nenhuma sessão aberta tem o nome sem ele) sai.
function nome_guardado(retomada, base, sessoes) {
  const nome = typeof retomada?.nome === 'string' ? retomada.nome.trim() : '';
  const usados = nomes_em_uso(sessoes);
  if (!nome || usados.has(nome)) return '';
  if (nome.startsWith(`${base} · `) && /^\d+$/.test(nome.slice(base.length + 3)) && !usados.has(base)) return '';
  return nome;
}

function nome_base(tipo, cwd, cwdPadrao) {
  if (tipo === 'claude' || (cwd && cwd !== cwdPadrao)) return ultimo_componente(cwd);
  if (tipo === 'ruido') return 'ruído';
  if (tipo === 'shell') return 'Shell';
  if (tipo === 'eco') return 'eco';
  return String(tipo);
}

// Cria um registro com os valores iniciais. Não o põe na lista: quem abre a aba faz isso.
// opcoes: tipo, conta, cwd, cwdPadrao, retomada ({sessao, effort, modo, modelo}), retomando,
//         emTerminal, login, padroes ({effort, modo}), canal, sessoes (para o nome único), agora.
export function nova_sessao(opcoes) {
  const {
    tipo,
    conta = '',
    cwdPadrao = '',
    retomada = null,
    emTerminal = false,
    login = false,
    padroes = {},
    canal = null,
    sessoes = tela.sessoes,
    agora = ambiente.agora(),
  } = opcoes;
  const retomando = opcoes.retomando ?? !!retomada;
  const cwd = opcoes.cwd || cwdPadrao;
  const claude = tipo === 'claude';
  const fluxo = claude && !emTerminal;
  const effortPadrao = String(padroes.effort ?? '');
  const effortRetomado = retomada ? String(retomada.effort ?? '') : '';

  let effort = '';
  if (retomada) effort = effortRetomado === 'ultracode' ? '' : effortRetomado;
  else if (fluxo && !effortPadrao.startsWith('ultracode')) effort = effortPadrao;

  let modo = '';
  if (claude) modo = retomada ? modo_pela_cli(retomada.modo) : String(padroes.modo ?? '');

  const modeloRetomado = retomada && retomada.modelo ? String(retomada.modelo) : '';
  const tituloRetomado = claude ? titulo_guardado(retomada) : '';
  const base = nome_base(tipo, cwd, cwdPadrao);

  return {
    id: 0,
    tipo,
    conta,
    cwd,
    nome: nome_guardado(retomada, base, sessoes) || nome_unico(base, sessoes),
    term: null,
    fit: null,
    webgl: null,
    el: null,
    linha: null,
    viva: true,
    fechando: false,
    // Numa bifurcação a conversa é outra, com id novo que o claude ainda vai dizer: até lá a sessão não
    // é a dona da conversa de onde saiu (nem para as rotinas, nem para o histórico, nem para reabrir).
    sessao: retomada && retomada.sessao && !retomada.bifurcarEm ? String(retomada.sessao) : '',
    // O transcript da conversa retomada, quando quem retoma sabe qual é: a conversa aparece por ele
    // antes de o claude ficar pronto e dizer o seu.
    transcriptRetomado: retomada && !retomada.bifurcarEm && typeof retomada.transcript === 'string' ? retomada.transcript : '',
    estado: claude ? 'abrindo' : 'pronta',
    estadoDesde: agora,
    motivo: '',
    titulo: tituloRetomado,
    naFila: [],
    tituloPedido: tituloRetomado,
    ultimoPedido: '',
    ultimaResposta: '',
    ultimaFerramenta: '',
    passo: '',
    modelo: modeloRetomado ? nome_do_modelo(modeloRetomado) : '',
    effort,
    contextoPct: null,
    custo: null,
    tokens: null,
    modo,
    modoAntesDoPlano: '',
    ultracode: claude && (retomada ? effortRetomado === 'ultracode' : effortPadrao === 'ultracode'),
    trocandoModo: false,
    capa: claude && !retomando,
    rascunho: '',
    envioPendente: '',
    anexosPendentes: [],
    modeloPedido: '',
    effortPedido: '',
    modoPedido: '',
    modeloEscolhido: modeloRetomado,
    relendo: '',
    decisoes: [],
    transcript: '',
    cache: null,
    cacheLidoEm: 0,
    agentes: [],
    chamadasAgente: [],
    comecouEm: 0,
    dialogo: null,
    dialogoVisto: 0,
    antesDoDialogo: null,
    decididaEm: 0,
    promptComDecisaoDesde: 0,
    telaFinal: [],
    login: claude && emTerminal && login === true, // sessão de login de uma conta: o terminal fica à mostra enquanto ela vive
    telaSemVista: null, // TelaSemVista: a saída do claude no pseudo console antes de ter conversa
    esperandoTelaFinal: false, // o claude saiu e a tela final espera a última saída chegar
    conversa: { itens: [] },
    anexos: [],
    remoto: 'desligado',
    remotoUrl: '',
    remotoNaStatus: false,
    remotoRodape: null,
    abertaEm: agora,
    bytesJanela: 0,
    bytesRecebidos: 0, // toda a saída da aba que chegou (a conta do fim)
    esperaDaSaida: null, // { total, feito, prazo }: o fim espera a última saída
    ackPendente: 0,
    fila: '',
    escrevendo: false,
    terminais: [],
    terminalAtivo: null,
    painelAberto: false,
    canal: fluxo ? canal : null,
    perguntaConfianca: false,
  };
}

export function nome_visivel(s) {
  return s.titulo ? s.titulo : s.nome;
}

export function precisa_de_voce(s) {
  return PRECISA_DE_VOCE.has(s.estado);
}

// Pergunta aberta: decisão pendente, diálogo lido da tela ou a pergunta de confiança.
export function tem_pergunta_aberta(s) {
  return s.decisoes.length > 0 || !!s.dialogo || !!s.perguntaConfianca;
}

export function esta_ocupada(s) {
  return !!(s.canal && s.canal.ocupado);
}

// Motivo de "esperando" para uma decisão de ferramenta; o rótulo vem de quem conhece a chamada.
export function motivo_da_decisao(ferramenta, rotulo) {
  if (ferramenta === 'AskUserQuestion') return 'pergunta';
  if (ferramenta === 'ExitPlanMode') return 'plano para aprovar';
  return `permissão · ${rotulo ?? ferramenta}`;
}

// A única porta para mudar o estado de uma sessão.
export function mudar_estado(s, novo, motivo = '') {
  if (s.estado === 'encerrada') return; // final: nada mais muda
  let alvo = novo;
  if (alvo === 'terminou' && tela.selecionada === s && ambiente.temFoco()) alvo = 'pronta';
  if (alvo !== s.estado) {
    s.estadoDesde = ambiente.agora();
    if (PRECISA_DE_VOCE.has(alvo) && !ambiente.temFoco()) {
      try {
        const p = ambiente.chamarAtencao();
        if (p && typeof p.catch === 'function') p.catch(() => {});
      } catch {
        // pedir atenção é só um aceno: a falha não importa
      }
    }
  }
  s.estado = alvo;
  s.motivo = motivo ?? '';
  renderizar();
}

export function demorado(s, agora = ambiente.agora()) {
  return PRECISA_DE_VOCE.has(s.estado) && agora - s.estadoDesde > DEMORA_MS;
}

export function grupo_por_id(id) {
  return GRUPOS.find((g) => g.id === id) ?? null;
}

// Membros de um grupo da lateral, já na ordem do grupo. "fila" não tem sessões.
export function membros_do_grupo(id, sessoes = tela.sessoes) {
  const g = grupo_por_id(id);
  if (!g || id === 'fila') return [];
  if (id === 'agendado') {
    const agendadas = sessoes.filter((s) => sessao_agendada(s));
    return ordenar_estavel(agendadas, (a, b) => comparar(chave_da_rotina(proxima_rotina_da_sessao(a)),
      chave_da_rotina(proxima_rotina_da_sessao(b))));
  }
  const membros = sessoes.filter((s) => g.estados.includes(s.estado) && !sessao_agendada(s));
  const sinal = g.maisAntigaPrimeiro ? 1 : -1;
  return ordenar_estavel(membros, (a, b) => sinal * comparar(a.estadoDesde, b.estadoDesde));
}

function comparar(a, b) {
  if (a === b) return 0;
  return a < b ? -1 : 1;
}

function ordenar_estavel(lista, cmp) {
  return lista.map((s, i) => [s, i]).sort((x, y) => cmp(x[0], y[0]) || x[1] - y[1]).map((x) => x[0]);
}

// Ordem da lateral: os grupos de "atencao" a "encerradas", um depois do outro.
export function ordem_da_lista(sessoes = tela.sessoes) {
  const ordem = [];
  for (const g of GRUPOS) {
    if (g.id !== 'fila') ordem.push(...membros_do_grupo(g.id, sessoes));
  }
  return ordem;
}

// Próxima (+1) ou anterior (−1) na ordem, dando a volta; a primeira quando nenhuma está mostrada.
export function sessao_seguinte(ordem, atual, passo) {
  const n = ordem.length;
  if (n === 0) return null;
  const i = ordem.indexOf(atual);
  if (i < 0) return ordem[0];
  return ordem[(((i + passo) % n) + n) % n];
}

export const ESTADOS_DE_ATENCAO = new Set(['esperando', 'erro', 'terminou']);

// F8: entre as que pedem a pessoa (ou terminaram), a primeira quando a mostrada não está entre
// elas, senão a seguinte, dando a volta.
export function sessao_de_atencao(ordem, atual, passo) {
  return sessao_seguinte(ordem.filter((s) => ESTADOS_DE_ATENCAO.has(s.estado)), atual, passo);
}

// A mensagem (ou os anexos) que espera a sessão poder receber.
export function tem_envio_pendente(s) {
  return s.envioPendente !== '' || s.anexosPendentes.length > 0;
}

// A sessão não vai receber o que esperava: a mensagem e os anexos voltam ao rascunho.
export function devolver_envio_pendente(s) {
  if (!tem_envio_pendente(s)) return;
  s.rascunho = s.envioPendente;
  s.anexos = s.anexosPendentes;
  s.envioPendente = '';
  s.anexosPendentes = [];
  if (tela.selecionada === s) pedir.mostrar_rascunho(s);
}

// Padrões das sessões novas: o objeto guardado sobre tudo vazio.
export const CHAVE_PADROES = 'uvo.sessoesNovas';

// Os padrões de um valor guardado (lido ou não): o objeto sobre tudo vazio.
export function padroes_de(v) {
  const guardado = v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  const padroes = { effort: '', effortSubagentes: '', modo: '', remoto: '' };
  for (const k of Object.keys(padroes)) if (typeof guardado[k] === 'string') padroes[k] = guardado[k];
  return padroes;
}

export function padroes_de_sessao_nova() {
  return padroes_de(ler_objeto(CHAVE_PADROES));
}
