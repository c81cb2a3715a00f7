// A lista de sessões da lateral (#sessoes), com o grupo da fila e a linha de resumo (#resumo).
// Cada sessão tem o seu botão de linha, reaproveitado entre os quadros (mantém foco e ouvintes).
import {
  andamento_em_texto, descrever_quando, motor, proxima_rotina_da_sessao, reabrir_conversa_da_rotina, rotinas_sem_sessao_viva,
  sessao_agendada,
} from '../sessoes/agenda/rotinas.js';
import { encurtar, ultimo_componente } from '../nucleo/ajudas.js';
import { $, desenhar_partes, el, esconder, esconder_disposta } from './dom.js';

export { desenhar_partes };
import { registrar_erro, texto_do_erro } from '../nucleo/registro.js';
import { ambiente, tela } from '../nucleo/estado.js';
import { renderizar } from '../nucleo/render.js';
import { icone_estado } from './icones.js';
import { mostrar_sessao } from '../sessoes/abertura.js';
import { demorado, membros_do_grupo, nome_visivel } from '../sessoes/sessoes.js';
import { GRUPOS } from '../nucleo/tabelas.js';
import {
  aria_da_linha, dica_da_fila, dica_da_linha2, meta_da_fila, meta_da_linha, motivo_da_linha, partes_do_resumo,
  pedido_da_linha, tempo_da_linha, texto_da_fila,
} from '../sessoes/textos.js';
import { explicacao_do_cache } from '../nucleo/cache.js';


// Botão da linha de uma sessão. Quem abre a sessão passa o que o clique e o duplo clique fazem.
export function criar_linha(s, { aoClicar, aoDuploClique } = {}) {
  const b = el('button', 'sessao');
  b.type = 'button';
  b.addEventListener('click', () => (aoClicar ? aoClicar(s) : mostrar_sessao(s, { agora: true })));
  if (aoDuploClique) b.addEventListener('dblclick', () => aoDuploClique(s));
  s.linha = b;
  return b;
}

// Põe os filhos na ordem pedida movendo só os que estão fora do lugar: linhas e seções são as mesmas
// de quadro a quadro, e uma que não muda de lugar não sai do documento.
function arrumar_filhos(pai, novos) {
  novos.forEach((n, i) => {
    const v = pai.childNodes[i];
    // O que sai (o título refeito, um item da fila) é trocado no lugar: os seguintes não se mexem.
    if (v && !novos.includes(v)) v.replaceWith(n);
    else if (v !== n) pai.insertBefore(n, v);
  });
  while (pai.childNodes.length > novos.length) pai.lastChild.remove();
}

export function desenhar_linha(s, agora = ambiente.agora()) {
  const b = s.linha ?? criar_linha(s);
  const agendada = sessao_agendada(s);
  b.dataset.estado = s.estado;
  b.setAttribute('aria-current', tela.selecionada === s ? 'true' : 'false');
  b.setAttribute('aria-label', aria_da_linha(s, agendada));
  const r = agendada ? proxima_rotina_da_sessao(s) : null;
  b.classList.toggle('rotina-pausada', !!(r && r.pausada));

  const tempo = el('span', 'sessao-tempo', tempo_da_linha(s, agora));
  if (demorado(s, agora)) tempo.classList.add('demorado');

  const linha2 = el('span', 'sessao-linha2');
  const motivo = motivo_da_linha(s);
  const resto = el('span', 'sessao-resto');
  if (motivo !== null) {
    linha2.appendChild(el('span', 'sessao-motivo', motivo));
    resto.appendChild(el('span', 'sessao-sep', ' · '));
  }
  resto.appendChild(el('span', 'sessao-pedido', pedido_da_linha(s, agendada)));
  linha2.appendChild(resto);
  const dica2 = dica_da_linha2(s, agendada);
  if (dica2) linha2.title = dica2;

  const meta = el('span', 'sessao-meta', meta_da_linha(s, agendada, agora));
  const explicacao = explicacao_do_cache(s);
  if (explicacao) meta.title = explicacao;

  // Só troca o conteúdo que mudou: a linha de uma sessão que não mudou fica com os mesmos elementos.
  const nova = el('b');
  nova.append(icone_estado(s.estado), el('span', 'sessao-nome', nome_visivel(s)), tempo, linha2, meta);
  if (nova.innerHTML !== b.innerHTML) b.replaceChildren(...nova.childNodes);
  return b;
}

function titulo_do_grupo(texto, n, comF8) {
  const h = el('h2', 'grupo-titulo');
  h.appendChild(el('span', 'grupo-nome', texto));
  const fim = el('span', 'grupo-fim');
  if (comF8) {
    const k = el('kbd', null, 'F8');
    k.title = 'F8 vai à próxima sessão que precisa de você';
    fim.appendChild(k);
    fim.appendChild(document.createTextNode(' '));
  }
  fim.appendChild(el('span', 'selo', String(n)));
  h.appendChild(fim);
  return h;
}

// As seções ficam entre os quadros, uma por grupo; só o título é refeito.
const SECOES = new Map();

function secao(id, titulo, n) {
  let sec = SECOES.get(id);
  if (!sec) {
    sec = el('section', 'grupo');
    sec.dataset.grupo = id;
    SECOES.set(id, sec);
  }
  return [sec, titulo_do_grupo(titulo, n, id === 'atencao')];
}

function item_da_fila(s, pedido, agora) {
  const b = el('button', 'fila-item');
  b.type = 'button';
  b.appendChild(el('span', 'fila-texto', texto_da_fila(pedido).texto));
  b.appendChild(el('span', 'fila-meta', meta_da_fila(s, pedido, agora)));
  b.title = dica_da_fila(s, pedido);
  b.addEventListener('click', () => mostrar_sessao(s, { agora: true }));
  return b;
}

// Com o botão do mouse apertado sobre a lista (:active), ela não muda: uma linha que se mexesse
// entre apertar e soltar levava o clique a outro lugar, ou a lugar nenhum. O quadro pedido no
// mouseup vem depois do clique (o WebKit dá os dois no mesmo evento da tela) e desenha o que ficou.
let adiada = false;

export function desenhar_lista() {
  const agora = ambiente.agora();
  const lista = $('sessoes');
  desenhar_resumo();
  if (lista.matches(':active')) {
    if (!adiada) {
      adiada = true;
      // Uma linha apertada pela barra de espaço também fica :active, até a tecla subir.
      for (const t of ['mouseup', 'keyup']) {
        window.addEventListener(t, () => {
          adiada = false;
          renderizar();
        }, { once: true, capture: true });
      }
    }
    return;
  }
  // Mover um elemento o tira do documento por um instante; o foco volta para ele.
  const focado = document.activeElement;
  const focoNaLista = !!focado && focado !== document.body && lista.contains(focado);
  const secoes = [];

  const fila = [];
  for (const s of tela.sessoes) for (const p of s.naFila) fila.push([s, p]);
  if (fila.length) {
    const [sec, titulo] = secao('fila', 'Na fila', fila.length);
    arrumar_filhos(sec, [titulo, ...fila.map(([s, p]) => item_da_fila(s, p, agora))]);
    secoes.push(sec);
  }

  for (const g of GRUPOS) {
    if (g.id === 'fila') continue;
    const membros = membros_do_grupo(g.id);
    const rotinas = g.id === 'agendado' ? rotinas_sem_sessao_viva() : [];
    if (!membros.length && !rotinas.length) continue;
    const [sec, titulo] = secao(g.id, g.titulo, membros.length + rotinas.length);
    const filhos = [titulo];
    for (const s of membros) filhos.push(desenhar_linha(s, agora));
    for (const r of rotinas) {
      const item = item_de_rotina_fechada(r);
      if (item) filhos.push(item);
    }
    arrumar_filhos(sec, filhos);
    secoes.push(sec);
  }

  arrumar_filhos(lista, secoes);
  if (focoNaLista && focado.isConnected && document.activeElement !== focado) focado.focus({ preventScroll: true });
}

function desenhar_resumo() {
  const resumo = $('resumo');
  resumo.replaceChildren();
  const ativas = motor.lista.filter((r) => !r.pausada).length;
  desenhar_partes(resumo, partes_do_resumo(tela.sessoes, ativas));

  const painel = !!tela.painelLateral;
  esconder($('vazio'), painel || tela.sessoes.length > 0);
  esconder_disposta($('area'), painel || tela.sessoes.length === 0);
}

// Item da lateral de uma rotina cuja conversa está fechada.
function item_de_rotina_fechada(r) {
  const b = el('button', r.pausada ? 'fila-item rotina-item rotina-pausada' : 'fila-item rotina-item');
  b.type = 'button';
  const nome = r.nome || ultimo_componente(r.pasta);
  b.append(el('span', 'fila-texto', encurtar(r.pedido, 140)),
    el('span', 'fila-meta', [nome, andamento_em_texto(r), 'sessão fechada: abre na hora'].join(' · ')));
  b.title = `Rotina ${r.id}, ${descrever_quando(r.quando)}: ${r.pedido}\n\nA conversa está fechada: o UVO a reabre na `
    + 'hora marcada. Clique para abrir agora.';
  b.addEventListener('click', () => {
    reabrir_conversa_da_rotina(r).catch((e) => registrar_erro(`rotina ${r.id}: reabrir a conversa: ${texto_do_erro(e)}`));
  });
  return b;
}
