// Mapa dos agentes (#agentes): a sessão mostrada e os subagentes que ela abriu, em árvore (quem
// abriu quem), com o pedido, o tempo e o que cada um faz; numa sessão canalizada, "Parar" manda o
// `stop_task` do subagente e a conversa segue.
import { pedido_de_controle } from '../../sessoes/canal_fluxo.js';
import { $, el, esconder } from '../dom.js';
import { ambiente, tela } from '../../nucleo/estado.js';
import { icone_agente, icone_estado } from '../icones.js';
import { registrar, registrar_erro, texto_do_erro } from '../../nucleo/registro.js';
import { renderizar } from '../../nucleo/render.js';
import { nome_visivel } from '../../sessoes/sessoes.js';
import { rotulo_do_estado } from '../../nucleo/tabelas.js';
import { tempo_relativo } from '../../nucleo/ajudas.js';

export const VAZIO = 'Nenhum agente nesta conversa ainda. Os subagentes que o claude abrir aparecem aqui, debaixo de quem os abriu.';

export const mapa = { aberto: false };
const botoes = new Map(); // "sessão|agente" → botão Parar (mantém o estado entre desenhos)
// Os nós desenhados, pela chave: um nó que não mudou fica no documento (só o tempo anda), para que
// um clique no meio de um redesenho não caia num elemento que saiu e voltou.
const nos = new Map(); // "sessão|agente" → {el, assinatura}
let vazio = null;


// "59 s", "1 min 15 s".
export function tempo_do_agente(a, agora = ambiente.agora()) {
  const fim = a.estado === 'rodando' ? agora : a.fim;
  const s = Math.max(0, Math.round((fim - a.inicio) / 1000));
  if (s < 60) return `${s} s`;
  return `${Math.floor(s / 60)} min ${s % 60} s`;
}

function estado_mostrado(a) {
  if (a.estado === 'rodando') return 'trabalhando';
  if (a.estado === 'terminou') return 'terminou';
  return 'parou';
}

function segunda_linha(a) {
  if (a.estado === 'rodando') return a.ultimaFerramenta || (a.segundoPlano ? 'rodando em segundo plano' : 'rodando');
  if (a.estado === 'terminou') return a.resumo || 'terminou';
  return 'parou antes de terminar';
}

function no(nivel, estado, icone, nome, tempo, linhas) {
  const div = el('div', 'agente');
  div.dataset.nome = nome;
  div.dataset.linhas = JSON.stringify(linhas);
  div.setAttribute('role', 'treeitem');
  div.setAttribute('aria-level', String(nivel + 1));
  div.dataset.estado = estado;
  div.style.setProperty('--nivel', String(nivel));
  for (let k = 0; k < nivel; k++) {
    const guia = el('span', 'agente-guia');
    guia.style.left = `${20 + 16 * k + 7}px`;
    div.appendChild(guia);
  }
  div.append(icone, el('span', 'agente-nome', nome), el('span', 'agente-tempo', tempo));
  linhas.forEach((t, i) => {
    if (t) div.appendChild(el('div', i === 1 ? 'agente-linha meta' : 'agente-linha', t));
  });
  marcar_tempo(div, tempo);
  return div;
}

function marcar_tempo(div, tempo) {
  const alvo = div.querySelector('.agente-tempo');
  if (alvo.textContent !== tempo) alvo.textContent = tempo;
  const linhas = JSON.parse(div.dataset.linhas);
  div.setAttribute('aria-label', [div.dataset.nome, tempo, ...linhas].filter((t) => t).join(', '));
}

// O nó da chave: o mesmo elemento enquanto o que ele mostra (fora o tempo) não muda.
function no_guardado(chave, assinatura, tempo, criar) {
  let n = nos.get(chave);
  if (!n || n.assinatura !== assinatura) {
    n = { el: criar(), assinatura };
    nos.set(chave, n);
  } else {
    marcar_tempo(n.el, tempo);
  }
  return n.el;
}

function chave(s, a) {
  return `${s.id}|${a.id}`;
}

export function botao_parar(s, a) {
  const k = chave(s, a);
  let b = botoes.get(k);
  if (!b) {
    b = el('button', 'botao-mini agente-parar', 'Parar');
    b.type = 'button';
    b.title = 'Parar este subagente; a conversa e os outros agentes continuam';
    b.setAttribute('aria-label', `Parar o agente ${a.tipo}`);
    b.addEventListener('click', () => parar_agente(s, a, b));
    botoes.set(k, b);
  }
  const vivos = new Set();
  for (const x of tela.sessoes) for (const y of x.agentes) if (y.estado === 'rodando') vivos.add(chave(x, y));
  for (const key of [...botoes.keys()]) if (!vivos.has(key)) botoes.delete(key);
  return b;
}

export async function parar_agente(s, a, b) {
  b.disabled = true;
  b.textContent = 'Parando…';
  try {
    await pedido_de_controle(s, { subtype: 'stop_task', task_id: a.id });
  } catch (e) {
    const texto = texto_do_erro(e);
    registrar_erro(`aba ${s.id}: parar o agente ${a.id}: ${texto}`);
    b.disabled = false;
    b.textContent = 'Parar';
    b.title = `Não parou: ${texto}`;
    return;
  }
  registrar(`aba ${s.id}: agente ${a.id} (${a.tipo}) parado pelo mapa`);
  if (a.estado === 'rodando') {
    a.estado = 'parou';
    a.fim = ambiente.agora();
    renderizar();
  }
}

// Os nós dos agentes, em profundidade: os de `pai` vazio no nível 1, cada um seguido dos seus.
function nos_dos_agentes(s, agora) {
  const lista = [];
  const porInicio = [...s.agentes].sort((x, y) => x.inicio - y.inicio);
  const pronto = !!(s.canal && s.canal.pronto && s.viva);
  const visitar = (pai, nivel) => {
    for (const a of porInicio) {
      if (a.pai !== pai) continue;
      const estado = estado_mostrado(a);
      const linhas = [a.descricao, segunda_linha(a)];
      const parar = a.estado === 'rodando' && pronto;
      const tempo = tempo_do_agente(a, agora);
      lista.push(no_guardado(chave(s, a), JSON.stringify([nivel, a.estado, a.tipo, linhas, parar]), tempo, () => {
        const n = no(nivel, estado, icone_agente(a.estado), a.tipo, tempo, linhas);
        if (parar) n.appendChild(botao_parar(s, a));
        return n;
      }));
      if (nivel < 64) visitar(a.id, nivel + 1);
    }
  };
  visitar('', 1);
  return lista;
}

export function desenhar_mapa() {
  const s = tela.selecionada;
  const painel = $('agentes');
  const botao = $('cab-agentes');
  if (botao) botao.setAttribute('aria-pressed', mapa.aberto ? 'true' : 'false');
  const mostrar = !!s && s.tipo === 'claude' && mapa.aberto && !tela.painelLateral;
  esconder(painel, !mostrar);
  if (!mostrar) return;
  const agora = ambiente.agora();
  const segunda = s.estado === 'trabalhando' && s.ultimaFerramenta ? s.ultimaFerramenta : rotulo_do_estado(s.estado);
  const linhas = [s.ultimoPedido || 'sem pedido ainda', segunda];
  const tempo = tempo_relativo(s.estadoDesde, agora);
  const raiz = no_guardado(`${s.id}|`, JSON.stringify([s.estado, nome_visivel(s), linhas]), tempo,
    () => no(0, s.estado, icone_estado(s.estado), nome_visivel(s), tempo, linhas));
  const lista = [raiz, ...nos_dos_agentes(s, agora)];
  if (!s.agentes.length) {
    vazio ??= el('p', 'agentes-vazio', VAZIO);
    lista.push(vazio);
  }
  const arvore = $('agentes-arvore');
  const atuais = arvore.children;
  const iguais = atuais.length === lista.length && lista.every((n, i) => atuais[i] === n);
  if (!iguais) arvore.replaceChildren(...lista);
  // Os nós que não estão mais à vista saem da memória.
  const usados = new Set(lista);
  for (const [k, n] of nos) if (!usados.has(n.el)) nos.delete(k);
}

// A cada segundo, só com o mapa aberto e agentes rodando na sessão mostrada.
export function tique_do_mapa() {
  const s = tela.selecionada;
  if (mapa.aberto && s && s.agentes.some((a) => a.estado === 'rodando')) {
    try {
      desenhar_mapa();
    } catch (e) {
      registrar_erro(e);
    }
  }
}

export function alternar_mapa() {
  mapa.aberto = !mapa.aberto;
  renderizar();
}

// Só para os testes.
export function esquecer_mapa() {
  mapa.aberto = false;
  botoes.clear();
  nos.clear();
}
