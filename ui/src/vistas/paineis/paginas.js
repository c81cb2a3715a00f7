// As páginas inteiras (configurações, histórico, conectores): uma de cada vez toma a área de
// trabalho; fechar devolve o terminal ajustado e o foco à sessão mostrada.
import { ajustar_tela } from '../../sessoes/abertura.js';
import { $ } from '../dom.js';
import { tela } from '../../nucleo/estado.js';
import { renderizar } from '../../nucleo/render.js';
import { painel_carregado } from './sob_demanda.js';
import { pedir } from '../../nucleo/sinais.js';

const { esconder_confirmacao, focar_sessao } = pedir;

export const PAGINAS = ['config', 'historico', 'conectores'];
const BOTOES = { config: 'abrir-config', historico: 'abrir-historico', conectores: 'abrir-conectores' };

// O que cada página faz ao fechar (esquecer esperas etc.); só uma página que chegou esteve aberta.
function ao_fechar(id) {
  if (id === 'config') painel_carregado('configuracoes')?.ao_fechar_configuracoes();
  else if (id === 'historico') painel_carregado('historico')?.ao_fechar_historico();
  else if (id === 'conectores') painel_carregado('conectores')?.ao_fechar_conectores();
}

export function pagina_aberta(id) {
  return tela.painelLateral === id;
}

export function algum_painel_aberto() {
  return !!tela.painelLateral;
}

function mostrar(id, aberta) {
  const e = $(id);
  if (e) e.hidden = !aberta;
  const b = $(BOTOES[id]);
  if (b) b.setAttribute('aria-pressed', aberta ? 'true' : 'false');
}

// Fecha a página dada; com `focar`, o terminal é reajustado e a sessão ganha o foco.
export function fechar_pagina(id, focar = true) {
  if (tela.painelLateral !== id) return;
  tela.painelLateral = null;
  mostrar(id, false);
  ao_fechar(id);
  renderizar();
  if (focar) {
    ajustar_tela();
    if (tela.selecionada) focar_sessao(tela.selecionada);
  }
}

// Abre uma página no lugar da que estiver aberta (sem mexer no foco) e põe a barra em repouso.
export function abrir_pagina(id) {
  for (const outra of PAGINAS) if (outra !== id) fechar_pagina(outra, false);
  tela.painelLateral = id;
  mostrar(id, true);
  esconder_confirmacao();
  renderizar();
}

// Fecha qualquer página aberta (uma sessão mostrada, um atalho que precisa da área).
export function fechar_paineis() {
  for (const id of PAGINAS) fechar_pagina(id, false);
}
