// Estado da página inteira (uma instância) e o ambiente que a lógica de sessões consulta:
// relógio, foco da janela, pedido de atenção e quadro de animação. Os testes trocam o ambiente.
import { invocar } from './nativo.js';

export const tela = {
  sessoes: [], // SessaoDaTela, na ordem de criação
  selecionada: null, // a sessão mostrada, ou null
  conversaMostrada: null, // a selecionada enquanto a conversa dela está visível
  porId: new Map(), // sessoes_por_id: id da aba → sessão
  uso: new Map(), // conta → UsoDaConta
  config: null, // o que `config` devolveu
  catalogo: null, // o catálogo de projetos do começo da página, para o seletor de sessão nova
  loginDoVastel: 0, // sobe a cada entrada ou saída do Vastel, com o catálogo já refeito
  contas: [], // lista de contas mostrada (a primeira é a padrão)
  painelLateral: null, // 'config', 'historico' ou 'conectores' quando uma página inteira está aberta
  agendaAberta: false, // o painel das rotinas ao lado da conversa, ligado pelo botão Agendar
  ultimoErro: '',
  enviando: new Set(), // sessões cuja mensagem está sendo mandada
  renomeando: new Set(), // sessões de terminal cujo novo nome está sendo digitado
  cabecalhoDesde: 0, // quando (ambiente.agora()) a sessão de agora foi escolhida ou o cabeçalho passou a mostrá-la
};

function foco_do_documento() {
  return typeof document !== 'undefined' && typeof document.hasFocus === 'function' && document.hasFocus();
}

function quadro_do_navegador(fn) {
  if (typeof requestAnimationFrame === 'function') return requestAnimationFrame(fn);
  return setTimeout(fn, 16);
}

export const ambiente = {
  agora: () => Date.now(),
  temFoco: foco_do_documento,
  chamarAtencao: () => invocar('chamar_atencao', {}),
  pedirQuadro: quadro_do_navegador,
};

export function configurar_ambiente(parcial) {
  Object.assign(ambiente, parcial);
}
