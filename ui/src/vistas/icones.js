// Ícones de 16×16 desenhados em SVG: contorno de 1,5 px, pontas redondas, sem preenchimento.
// A cor vem da folha de estilo pelo data-estado (currentColor).

const NS = 'http://www.w3.org/2000/svg';

function svg(classe) {
  const e = document.createElementNS(NS, 'svg');
  e.setAttribute('viewBox', '0 0 16 16');
  e.setAttribute('width', '16');
  e.setAttribute('height', '16');
  e.setAttribute('aria-hidden', 'true');
  e.setAttribute('focusable', 'false');
  if (classe) e.setAttribute('class', classe);
  return e;
}

function forma(pai, tag, atributos) {
  const e = document.createElementNS(NS, tag);
  for (const [k, v] of Object.entries(atributos)) e.setAttribute(k, String(v));
  pai.appendChild(e);
  return e;
}

const circulo = (pai, extra = {}) => forma(pai, 'circle', { cx: 8, cy: 8, r: 6.25, ...extra });
const ponto = (pai, cy, r) => forma(pai, 'circle', { cx: 8, cy, r, fill: 'currentColor', stroke: 'none' });

// Desenho de cada estado (o mesmo que os agentes usam: rodando, terminou, parou).
const DESENHOS = {
  abrindo(g) {
    circulo(g, { 'stroke-dasharray': '2.2 2.6' });
  },
  pronta(g) {
    circulo(g);
  },
  trabalhando(g) {
    circulo(g, { opacity: 0.25 });
    forma(g, 'path', { d: 'M14.25 8A6.25 6.25 0 0 0 8 1.75', class: 'giro' });
  },
  aguardando(g) {
    circulo(g);
    forma(g, 'path', { d: 'M8 4.6V8l2.3 1.5' });
  },
  esperando(g) {
    circulo(g);
    forma(g, 'path', { d: 'M8 4.75v3.9' });
    ponto(g, 11.1, 0.55);
  },
  terminou(g) {
    circulo(g);
    forma(g, 'path', { d: 'M5.3 8.2l1.9 1.9 3.5-3.9' });
  },
  erro(g) {
    forma(g, 'path', { d: 'M8 2.3L14.1 12.9H1.9Z' });
    forma(g, 'path', { d: 'M8 6.6v2.7' });
    ponto(g, 11.1, 0.5);
  },
  encerrada(g) {
    circulo(g, { opacity: 0.6 });
    forma(g, 'path', { d: 'M5.4 8h5.2' });
  },
};

export function icone_estado(estado) {
  const e = svg('icone-estado');
  e.setAttribute('data-estado', estado);
  const g = forma(e, 'g', {
    fill: 'none', stroke: 'currentColor', 'stroke-width': 1.5, 'stroke-linecap': 'round', 'stroke-linejoin': 'round',
  });
  (DESENHOS[estado] ?? DESENHOS.pronta)(g);
  return e;
}

// Ícone de um agente do mapa: rodando gira, terminou é o de "terminou", parou é o de "encerrada".
export function icone_agente(estado) {
  const equivalente = { rodando: 'trabalhando', terminou: 'terminou', parou: 'encerrada' }[estado] ?? 'pronta';
  return icone_estado(equivalente);
}
