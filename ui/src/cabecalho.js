// O cabeçalho da sessão mostrada (#cabeca): ícone, nome, estado com o motivo, a linha de detalhes
// e os controles. Seletores, rotinas, remoto e conta são desenhados pelas suas partes, que se
// registram em `cabecalho`; sem elas, os controles só aparecem ou somem.
import { contagem_do_cache } from './cache.js';
import { $, el, esconder } from './dom.js';
import { ambiente, tela } from './estado.js';
import { icone_estado } from './icones.js';
import { desenhar_partes } from './lateral.js';
import { nome_da_conta } from './preferencias.js';
import { renderizar } from './render.js';
import { demorado, nome_visivel, tem_pergunta_aberta } from './sessoes.js';
import { rotulo_do_effort, rotulo_do_estado, rotulo_do_modo } from './tabelas.js';
import { dica_do_nome, partes_da_meta, rotulo_dos_agentes, texto_do_motivo_do_cabecalho } from './textos.js';

export const cabecalho = {
  botao_agendar: null, // (s) → desenha #cab-agendar
  botao_remoto: null, // (s) → desenha #cab-remoto
  seletor_conta: null, // (s) → desenha #cab-conta
  seletores: null, // (s, {modoTravado}) → preenche #cab-modelo, #cab-effort e #cab-modo
  aoRenomear: null, // (s) → começa a renomear (botão e duplo clique no nome)
  aoTique: null, // () → o que mais anda a cada segundo (o mapa dos agentes)
};

export function definir_cabecalho(parcial) {
  Object.assign(cabecalho, parcial);
}

const SO_CLAUDE = ['cab-modelo', 'cab-effort', 'cab-modo', 'cab-agentes', 'cab-remoto', 'cab-conta'];

let botaoRenomear = null;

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
    if (tela.selecionada && cabecalho.aoRenomear) cabecalho.aoRenomear(tela.selecionada);
  };
  botaoRenomear.addEventListener('click', renomear);
  nome.addEventListener('dblclick', renomear);
}

// O seletor de modo fica travado enquanto a troca não pode acontecer.
export function modo_travado(s) {
  return !s.viva || s.trocandoModo || (!s.canal && s.estado === 'esperando') || tem_pergunta_aberta(s)
    || tela.enviando.has(s);
}

function primeira_opcao(select, texto) {
  let op = select.options[0];
  if (!op) {
    op = document.createElement('option');
    op.value = '';
    select.appendChild(op);
  }
  if (op.textContent !== texto) op.textContent = texto;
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

  const encerrar = $('cab-encerrar');
  if (s.viva) {
    encerrar.textContent = 'Encerrar';
    encerrar.title = 'Encerrar sessão (Ctrl+Shift+W)';
  } else {
    encerrar.textContent = 'Fechar';
    encerrar.title = 'Tirar da lista a sessão que acabou (Ctrl+Shift+W)';
  }

  const claude = s.tipo === 'claude';
  for (const id of SO_CLAUDE) esconder($(id), !claude);
  esconder($('cab-agendar'), !(claude && s.canal));
  if (!claude) return;

  if (cabecalho.botao_agendar) cabecalho.botao_agendar(s);
  if (cabecalho.botao_remoto) cabecalho.botao_remoto(s);
  if (cabecalho.seletor_conta) cabecalho.seletor_conta(s);
  else primeira_opcao($('cab-conta'), `Conta ${nome_da_conta(s.conta)}`);
  $('cab-agentes').textContent = rotulo_dos_agentes(s);
  const travado = modo_travado(s);
  if (cabecalho.seletores) {
    cabecalho.seletores(s, { modoTravado: travado });
  } else {
    // Sem a parte dos seletores, ao menos a primeira opção diz o estado atual.
    primeira_opcao($('cab-modelo'), s.modelo || 'Modelo da conta');
    primeira_opcao($('cab-effort'), rotulo_do_effort(s));
    primeira_opcao($('cab-modo'), rotulo_do_modo(s));
  }
  $('cab-effort').disabled = !s.viva;
  $('cab-modo').disabled = travado;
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
  if (cabecalho.aoTique) cabecalho.aoTique();
}
