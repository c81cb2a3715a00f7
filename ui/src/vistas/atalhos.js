// Os atalhos da janela, vistos antes de tudo (ouvinte na captura): trocar de sessão, F8, renomear,
// encerrar, sessão nova, as páginas laterais e o painel de terminal.
import { descrever_tecla } from '../nucleo/ajudas.js';
import { $, campo_com_as_teclas } from './dom.js';
import { tela } from '../nucleo/estado.js';
import { com_painel } from './paineis/sob_demanda.js';
import { linha_de_teclas, registrar_erro } from '../nucleo/registro.js';
import { ir_para_atencao, ir_para_sessao } from '../sessoes/abertura.js';
import { pedir } from '../nucleo/sinais.js';

const { abrir_seletor, alternar_painel, editar_titulo, fechar_paineis, novo_terminal, pedir_encerrar } = pedir;

function foco_no_painel_de_terminal() {
  const painel = $('terminal');
  return !!(painel && !painel.hidden && document.activeElement && painel.contains(document.activeElement));
}

// O seletor de sessão nova aberto cobre a janela e tem as teclas.
function seletor_aberto() {
  const qp = $('qp');
  return !!qp && !qp.hidden;
}

// Com o seletor aberto, os atalhos que agiriam atrás dele (painel de terminal, páginas, outra sessão,
// renomear, encerrar) esperam: o que a pessoa digita fica no seletor que ela vê.
const COM_O_SELETOR = new Set(['diagnostico', 'nova']);

function fechar_paginas() {
  if (tela.painelLateral) fechar_paineis();
}

const letra = (ev, l) => typeof ev.key === 'string' && ev.key.toLowerCase() === l;
const altgr = (ev) => typeof ev.getModifierState === 'function' && ev.getModifierState('AltGraph');
// O Tab pelo lugar: com Shift o X manda ISO_Left_Tab, que o WebKitGTK entrega com key "Unidentified".
const tab = (ev) => ev.key === 'Tab' || ev.code === 'Tab';
// A tecla do apóstrofo pelo caractere, onde o teclado a puser (ao lado do Enter no US, à esquerda
// do 1 no ABNT2); a tecla à esquerda do 1 vale também no US, onde ela é a crase. No US internacional
// o apóstrofo é tecla morta: o WebKitGTK a entrega como key "Dead" no lugar dele, sem nada que diga
// qual acento ela é (keyCode 0). No ABNT2 essa tecla é o til, e Ctrl+~ passa a abrir o painel também.
const apostrofo = (ev) => ev.code === 'Backquote' || ev.key === "'" || (ev.code === 'Quote' && (ev.key === '"' || ev.key === 'Dead'));

// A ação de uma tecla, ou null quando ela segue o seu caminho. Num campo que fica com as teclas
// (o do nome da sessão), um atalho só é engolido: o Ctrl+Shift+W ali não encerra a sessão de que a
// pessoa digita o nome, nem o Ctrl+Tab a troca (a saída do campo gravaria o nome pela metade).
export function acao_do_atalho(ev, { painel = false, seletor = false, campo = false } = {}) {
  const acao = acao_sem_seletor(ev, painel);
  if (!acao) return null;
  if (campo) return 'nada';
  return seletor && !COM_O_SELETOR.has(acao) ? 'nada' : acao;
}

function acao_sem_seletor(ev, painel) {
  const sessao = tela.selecionada;
  const pagina = !!tela.painelLateral;
  const { ctrlKey: ctrl, shiftKey: shift, altKey: alt, metaKey: meta } = ev;
  if (ctrl && shift && ev.key === 'F12') return 'diagnostico';
  if (ctrl && !shift && !alt && (ev.key === ',' || ev.code === 'Comma')) return 'config';
  if (ctrl && shift && !alt && letra(ev, 'h')) return 'historico';
  if (ctrl && !alt && !meta && apostrofo(ev)) {
    if (!sessao || pagina) return 'nada';
    return shift ? 'novo-terminal' : 'painel';
  }
  if ((ev.key === 'F2' || ev.key === 'F8') && painel) return null;
  if (ev.key === 'F2' && !ctrl && !alt && !shift) {
    if (!sessao || sessao.tipo !== 'claude') return null;
    return pagina ? 'nada' : 'renomear';
  }
  if (ev.key === 'F8') return shift ? 'atencao-anterior' : 'atencao';
  if (ctrl && tab(ev) && !alt && !altgr(ev)) return shift ? 'anterior' : 'proxima';
  if (ctrl && shift && !alt && !altgr(ev) && letra(ev, 'w')) return sessao && !pagina ? 'encerrar' : 'nada';
  if (ctrl && shift && !alt && !altgr(ev) && letra(ev, 'n')) return 'nova';
  return null;
}

export function alternar_rodape() {
  const pe = $('lateral-pe');
  if (!pe) return;
  if (!pe.hidden) {
    pe.hidden = true;
    return;
  }
  // O rodapé vem num pedaço próprio: aparece só com os botões dele já ligados.
  com_painel('diagnostico', () => { pe.hidden = false; });
}

// A troca de sessão pedida pelo teclado desenha e põe o foco já no tratador (mostrar_sessao).
const PELA_PESSOA = Object.freeze({ agora: true });

function executar(acao) {
  const s = tela.selecionada;
  switch (acao) {
    case 'diagnostico': alternar_rodape(); break;
    case 'config': com_painel('configuracoes', (m) => m.alternar_configuracoes()); break;
    case 'historico': com_painel('historico', (m) => m.alternar_historico()); break;
    case 'painel': alternar_painel(); break;
    case 'novo-terminal': novo_terminal().catch(registrar_erro); break;
    case 'renomear': editar_titulo(s); break;
    case 'atencao': fechar_paginas(); ir_para_atencao(1, PELA_PESSOA); break;
    case 'atencao-anterior': fechar_paginas(); ir_para_atencao(-1, PELA_PESSOA); break;
    case 'proxima': fechar_paginas(); ir_para_sessao(1, PELA_PESSOA); break;
    case 'anterior': fechar_paginas(); ir_para_sessao(-1, PELA_PESSOA); break;
    case 'encerrar': pedir_encerrar(s); break;
    case 'nova': abrir_seletor(); break;
    default: break;
  }
}

export function atalhos_de_teclado(ev) {
  linha_de_teclas('tecla', descrever_tecla(ev));
  const acao = acao_do_atalho(ev, {
    painel: foco_no_painel_de_terminal(), seletor: seletor_aberto(), campo: campo_com_as_teclas(ev.target),
  });
  if (!acao) return;
  ev.preventDefault();
  ev.stopPropagation();
  try {
    executar(acao);
  } catch (e) {
    registrar_erro(e);
  }
}

export function instalar_atalhos(janela = window) {
  janela.addEventListener('keydown', atalhos_de_teclado, true);
}
