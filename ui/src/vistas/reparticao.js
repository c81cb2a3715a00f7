// A largura da área entre o palco e os painéis do lado (artefato, agentes, rotinas, artefatos,
// teclas). O palco guarda uma largura mínima: a conversa legível, ou 80 colunas quando ele mostra
// um terminal. Os painéis abertos estreitam até o mínimo de cada um (a folha de estilo encolhe);
// quando nem assim cabem, ficam os abertos por último e os outros cedem o lugar (somem sem fechar e
// voltam quando houver espaço ou o mais novo fechar). Um terminal que chega ao palco (a sessão de
// terminal escolhida, o terminal do login) conta como aberto por último: os painéis abertos antes
// cedem para ele ter as 80 colunas; um painel aberto depois fica, como sempre.
import { $ } from './dom.js';
import { tela } from '../nucleo/estado.js';
import { login_no_terminal } from '../sessoes/tela_do_claude.js';
import { painel } from './paineis/painel_lateral.js';

export const CONVERSA_MINIMA = 240;
// 80 colunas da fonte do terminal (14 px) com a margem dele.
export const TERMINAL_MINIMO = 740;
export const DIVISORIA = 5;

export const PAINEIS_DO_LADO = Object.freeze([
  { id: 'artefato', minimo: 280, divisoria: 'artefato-divisoria' },
  { id: 'agentes', minimo: 240 },
  { id: 'agenda', minimo: 280 },
  { id: 'artefatos', minimo: 240 },
  { id: 'painel', minimo: 240 },
]);

const ordem = new Map(); // id → vez em que ficou à frente
let vez = 0;
let mostradoVisto = 0; // painel.mostrado na última repartição
// O id da sessão cujo terminal estava no palco na última repartição (o id, não a sessão: guardar
// a sessão aqui prenderia o terminal dela depois de fechada).
let terminalVisto = null;
// A vez do palco na mesma ordem dos painéis, quando um terminal chega a ele.
const PALCO = 'palco';
// A largura da área vem do observador: ler a medida a cada quadro forçaria um leiaute por quadro
// enquanto os terminais desenham.
let larguraDaArea = 0;

// O painel passa à frente dos outros abertos (acabou de abrir ou de ganhar conteúdo novo).
export function trazer_a_frente(id) {
  vez += 1;
  ordem.set(id, vez);
}

export function cedido(id) {
  return !!$(id)?.classList.contains('cede-lugar');
}

// O palco mostra um terminal (uma aba de terminal, ou o claude do login à mostra).
function palco_de_terminal(s) {
  return !!s && (s.tipo !== 'claude' || login_no_terminal(s));
}

export function minimo_do_palco(s = tela.selecionada) {
  return palco_de_terminal(s) ? TERMINAL_MINIMO : CONVERSA_MINIMA;
}

// Quais dos abertos ficam à vista numa área de `largura`: do mais novo ao mais antigo, enquanto os
// mínimos cabem ao lado do palco; o mais novo fica sempre (a pessoa acabou de pedi-lo).
const custo = (p) => p.minimo + (p.divisoria ? DIVISORIA : 0);
const do_mais_novo = (abertos) => [...abertos].sort((a, b) => (ordem.get(b.id) ?? 0) - (ordem.get(a.id) ?? 0));

export function paineis_que_ficam(abertos, largura, palco, ficaONovo = true) {
  const ficam = new Set();
  let livre = largura - palco;
  for (const p of do_mais_novo(abertos)) {
    if ((ficam.size || !ficaONovo) && custo(p) > livre) break;
    ficam.add(p.id);
    livre -= custo(p);
  }
  return ficam;
}

// A largura do palco e os painéis que ficam. Numa área estreita para o mínimo do palco e o painel
// mais novo, o palco fica com o que sobra dele; mas o terminal que chegou ao palco depois do painel
// mais novo fica com o mínimo dele (ou a área toda), e os painéis que não cabem cedem.
export function repartir(abertos, largura, minimo, terminalAFrente = false) {
  const novo = do_mais_novo(abertos)[0];
  if (terminalAFrente && (!novo || (ordem.get(PALCO) ?? 0) > (ordem.get(novo.id) ?? 0))) {
    const palco = Math.max(CONVERSA_MINIMA, Math.min(minimo, largura));
    return { palco, ficam: paineis_que_ficam(abertos, largura, palco, false) };
  }
  const palco = Math.min(minimo, Math.max(CONVERSA_MINIMA, largura - (novo ? custo(novo) : 0)));
  return { palco, ficam: paineis_que_ficam(abertos, largura, palco) };
}

export function repartir_a_area() {
  const area = $('area');
  const coluna = $('coluna-palco');
  if (!area || !coluna || area.hidden) return;
  const abertos = PAINEIS_DO_LADO.filter((p) => {
    const e = $(p.id);
    return !!e && !e.hidden;
  });
  for (const p of PAINEIS_DO_LADO) if (!abertos.includes(p)) ordem.delete(p.id);
  // Conteúdo novo no painel de artefato: ele fica à vista, mesmo numa área que só comporta um.
  if (painel.mostrado !== mostradoVisto) {
    mostradoVisto = painel.mostrado;
    if (abertos.some((p) => p.id === 'artefato')) trazer_a_frente('artefato');
  }
  // O terminal que acabou de chegar ao palco vem antes dos painéis abertos agora: um painel aberto
  // no mesmo quadro (a pessoa acabou de pedi-lo) fica à frente dele.
  const s = tela.selecionada;
  const terminal = palco_de_terminal(s);
  if (terminal && terminalVisto !== s.id) trazer_a_frente(PALCO);
  terminalVisto = terminal ? s.id : null;
  for (const p of abertos) if (!ordem.has(p.id)) trazer_a_frente(p.id);
  const largura = larguraDaArea || area.clientWidth;
  const { palco, ficam } = repartir(abertos, largura, minimo_do_palco(s), terminal);
  const minimo = `${palco}px`;
  if (coluna.style.minWidth !== minimo) coluna.style.minWidth = minimo;
  for (const p of PAINEIS_DO_LADO) {
    const cede = abertos.includes(p) && !ficam.has(p.id);
    $(p.id)?.classList.toggle('cede-lugar', cede);
    if (p.divisoria) $(p.divisoria)?.classList.toggle('cede-lugar', cede);
  }
}

// A janela que muda de tamanho reparte de novo, sem esperar outro desenho.
export function instalar_reparticao() {
  const area = $('area');
  if (!area || typeof ResizeObserver !== 'function') return;
  new ResizeObserver((entradas) => {
    larguraDaArea = entradas[entradas.length - 1]?.contentRect.width ?? 0;
    repartir_a_area();
  }).observe(area);
}
