// O cabeçalho da sessão mostrada (#cabeca): ícone, nome, estado com o motivo, a linha de detalhes
// e os controles. Seletores, rotinas, remoto e conta são desenhados pelos módulos de cada área.
import { contagem_do_cache } from '../nucleo/cache.js';
import { $, desenhar_partes, el, esconder, ficar_com_as_teclas } from './dom.js';
import { ambiente, tela } from '../nucleo/estado.js';
import { icone_estado } from './icones.js';
import { andamento_em_texto, ordenar, quando_relativo, rotinas_da_sessao } from '../sessoes/agenda/rotinas.js';
import { painel_carregado } from './paineis/sob_demanda.js';
import { renderizar } from '../nucleo/render.js';
import { demorado, nome_visivel, tem_pergunta_aberta } from '../sessoes/sessoes.js';
import { APP_WEB, alternar_remoto } from '../sessoes/remoto.js';
import { tem_pedido_aberto } from '../sessoes/tela_do_claude.js';
import { desenhar_seletores_do_cabecalho } from './seletores.js';
import { MAX_TITULO, pedir_titulo } from '../sessoes/titulo.js';
import { pedir } from '../nucleo/sinais.js';
import { rotulo_do_estado } from '../nucleo/tabelas.js';
import { dica_do_nome, partes_da_meta, rotulo_dos_agentes, texto_do_motivo_do_cabecalho } from '../sessoes/textos.js';

const { focar_sessao } = pedir;

const SO_CLAUDE = ['cab-modelo', 'cab-effort', 'cab-modo', 'cab-agentes', 'cab-remoto', 'cab-conta'];

// Fechada uma sessão, o Encerrar da seguinte fica debaixo do mesmo ponteiro: o segundo clique de um
// duplo clique fecharia duas. Um clique nele logo depois de o cabeçalho mudar de sessão não vale.
export const CLIQUE_CEGO_MS = 500;

let botaoRenomear = null;
// A sessão por referência fraca: a forte prendia na memória a última sessão fechada (e o terminal
// dela), e o id não serve porque a sessão nova só ganha o dela depois de já estar no cabeçalho (a
// troca de 0 para o id contava como outra sessão e o Encerrar ficava cego de novo).
let doCabecalho = null;

// O botão de renomear é criado uma vez, ao lado do nome.
export function instalar_cabecalho() {
  if (botaoRenomear) return;
  const nome = $('cab-nome');
  botaoRenomear = el('button', 'cab-renomear botao-icone');
  botaoRenomear.type = 'button';
  botaoRenomear.title = 'Renomear a sessão (F2)';
  botaoRenomear.setAttribute('aria-label', 'Renomear a sessão');
  botaoRenomear.innerHTML = '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M10.8 2.7l2.5 2.5'
    + 'L6 12.5 3 13l.5-3z" fill="none" stroke="currentColor" stroke-width="1.3" stroke-linejoin="round"/></svg>';
  nome.after(botaoRenomear);
  const renomear = () => {
    if (tela.selecionada) editar_titulo(tela.selecionada);
  };
  botaoRenomear.addEventListener('click', renomear);
  nome.addEventListener('dblclick', renomear);
}

// Conta a hora em que o clique aconteceu (a do evento), não a de quando a página o atende: numa
// página ocupada o segundo clique é atendido bem depois de a sessão mudar.
export function clique_cego_no_encerrar(ev) {
  let quando = ambiente.agora();
  const t = ev?.timeStamp;
  if (typeof performance === 'object' && Number.isFinite(performance.timeOrigin) && Number.isFinite(t) && t > 0) {
    quando = Math.min(quando, performance.timeOrigin + t);
  }
  return quando - tela.cabecalhoDesde < CLIQUE_CEGO_MS;
}

// O seletor de modo fica travado enquanto a troca não pode acontecer.
export function modo_travado(s) {
  return !s.viva || s.trocandoModo || (!s.canal && s.estado === 'esperando') || tem_pergunta_aberta(s)
    || tela.enviando.has(s);
}

export function desenhar_cabecalho() {
  const cabeca = $('cabeca');
  const s = tela.selecionada;
  if (!s || tela.painelLateral) {
    esconder(cabeca, true);
    return;
  }
  esconder(cabeca, false);
  const agora = ambiente.agora();
  if (doCabecalho?.deref() !== s) {
    doCabecalho = new WeakRef(s);
    tela.cabecalhoDesde = agora;
  }

  const icone = $('cab-icone');
  icone.dataset.estado = s.estado;
  icone.replaceChildren(icone_estado(s.estado));

  const nome = $('cab-nome');
  nome.textContent = nome_visivel(s);
  nome.title = dica_do_nome(s);
  if (botaoRenomear) {
    const campoAberto = !!document.querySelector('#cabeca .cab-nome-campo');
    esconder(botaoRenomear, !(s.tipo === 'claude' && s.viva && !campoAberto));
  }

  const estado = $('cab-estado');
  estado.dataset.estado = s.estado;
  estado.textContent = rotulo_do_estado(s.estado);
  estado.classList.toggle('demorado', demorado(s, agora));
  $('cab-motivo').textContent = texto_do_motivo_do_cabecalho(s);

  const meta = $('cab-meta');
  meta.replaceChildren();
  desenhar_partes(meta, partes_da_meta(s, agora));

  // O texto só é trocado quando muda: um texto novo entre o apertar e o soltar do botão tira do
  // documento o nó apertado, e o WebKit não dá o clique.
  const encerrar = $('cab-encerrar');
  const rotulo = s.viva ? 'Encerrar' : 'Fechar';
  if (encerrar.textContent !== rotulo) encerrar.textContent = rotulo;
  encerrar.title = s.viva ? 'Encerrar sessão (Ctrl+Shift+W)' : 'Tirar da lista a sessão que acabou (Ctrl+Shift+W)';

  const claude = s.tipo === 'claude';
  for (const id of SO_CLAUDE) esconder($(id), !claude);
  esconder($('cab-agendar'), !(claude && s.canal));
  if (!claude) return;

  botao_agendar(s);
  botao_remoto(s);
  $('cab-agentes').textContent = rotulo_dos_agentes(s);
  desenhar_seletores_do_cabecalho(s);
  $('cab-effort').disabled = !s.viva;
  $('cab-modo').disabled = modo_travado(s);
}

// A cada segundo: só a contagem do cache muda; quando ela expira, um desenho inteiro.
export function tique_do_cabecalho() {
  const s = tela.selecionada;
  const alvo = typeof document !== 'undefined' ? document.getElementById('cab-cache') : null;
  if (s && alvo) {
    const texto = contagem_do_cache(s, true, ambiente.agora());
    if (texto === 'expirou') {
      if (alvo.textContent !== 'expirou') renderizar();
    } else if (texto) {
      if (alvo.textContent !== texto) alvo.textContent = texto;
    }
  }
  painel_carregado('agentes')?.tique_do_mapa();
}

// O campo de renomear no lugar do nome do cabeçalho.
export function editar_titulo(s = tela.selecionada) {
  if (!s || s !== tela.selecionada || s.tipo !== 'claude' || !s.viva) return;
  if (document.querySelector('#cabeca .cab-nome-campo')) return;
  const nome = $('cab-nome');
  const lapis = document.querySelector('#cabeca .cab-renomear');
  if (!nome) return;
  nome.hidden = true;
  if (lapis) lapis.hidden = true;
  const campo = el('input', 'cab-nome-campo');
  campo.type = 'text';
  campo.maxLength = MAX_TITULO;
  campo.setAttribute('aria-label', 'Título da sessão');
  ficar_com_as_teclas(campo);
  campo.value = nome_visivel(s);
  nome.after(campo);
  let acabou = false;
  const acabar = (confirmar) => {
    if (acabou) return;
    acabou = true;
    const texto = campo.value;
    campo.remove();
    nome.hidden = false;
    if (confirmar) pedir_titulo(s, texto);
    renderizar();
    focar_sessao(s);
  };
  campo.addEventListener('keydown', (ev) => {
    ev.stopPropagation();
    if (ev.key === 'Enter') {
      ev.preventDefault();
      acabar(true);
    } else if (ev.key === 'Escape') {
      ev.preventDefault();
      acabar(false);
    }
  });
  campo.addEventListener('blur', () => acabar(true));
  campo.focus();
  campo.select();
}

// ---- controle remoto ----

function botao_remoto(s) {
  const b = $('cab-remoto');
  if (!b) return;
  const texto = s.remoto === 'ligando' ? 'Remoto · ligando…' : s.remoto === 'desligando' ? 'Remoto · desligando…' : 'Remoto';
  if (b.textContent !== texto) b.textContent = texto;
  b.setAttribute('aria-pressed', s.remoto === 'ligado' ? 'true' : 'false');
  b.disabled = !s.viva || s.remoto === 'ligando' || s.remoto === 'desligando'
    || (s.canal ? !!s.perguntaConfianca : tem_pedido_aberto(s));
  b.title = s.remoto === 'ligado'
    ? `Controle remoto ligado: a sessão está no app do Claude (aba Code) e em ${s.remotoUrl || APP_WEB}. Clique para desligar.`
    : `Controle remoto: ver e responder esta sessão pelo celular (app do Claude, aba Code) ou em ${APP_WEB}. O claude continua rodando aqui.`;
}

export function instalar_remoto() {
  $('cab-remoto')?.addEventListener('click', () => alternar_remoto(tela.selecionada));
}

// O botão "Agendar" do cabeçalho, desenhado junto com ele.
function botao_agendar(s) {
  const b = $('cab-agendar');
  if (!b || !s) return;
  const r = ordenar(rotinas_da_sessao(s))[0] ?? null;
  let rotulo = 'Agendar';
  let dica = 'Agendar um pedido para esta conversa: o UVO o manda nos horários marcados, até um prazo';
  if (r) {
    rotulo = r.pausada ? 'Agendado · pausada' : `Agendado · ${quando_relativo(r.proxima).replace(/^hoje /, '')}`;
    dica = `Rotinas desta conversa (${andamento_em_texto(r)})`;
  }
  if (b.textContent !== rotulo) b.textContent = rotulo;
  if (b.title !== dica) b.title = dica;
  b.setAttribute('aria-pressed', tela.agendaAberta ? 'true' : 'false');
}
