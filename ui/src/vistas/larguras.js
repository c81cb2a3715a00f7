// Colunas de largura ajustável: a alça de arrastar (também por teclado), os limites de cada
// coluna e as larguras que a pessoa deixou, guardadas em uvo.larguras.
import { ler_objeto, mudar_json, objeto_de } from '../nucleo/preferencias.js';

export const CHAVE = 'uvo.larguras';

// Limites de cada coluna; o máximo é calculado a cada uso (segue o tamanho da janela).
export const COLUNAS = {
  lateral: { lado: 'esquerda', minimo: 200, maximo: (m) => Math.min(640, m.janela - 520) },
  agentes: { lado: 'direita', minimo: 240, maximo: (m) => m.area - 360 },
  artefatos: { lado: 'direita', minimo: 240, maximo: (m) => m.area - 360 },
  agenda: { lado: 'direita', minimo: 280, maximo: (m) => m.area - 360 },
};

// Se o máximo ficou abaixo do mínimo, vale o mínimo.
export function limitar(largura, minimo, maximo) {
  return Math.round(Math.min(Math.max(largura, minimo), Math.max(minimo, maximo)));
}

export function larguras_guardadas() {
  return ler_objeto(CHAVE);
}

export function largura_guardada(nome) {
  const v = larguras_guardadas()[nome];
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

// Guarda a largura, ou a apaga (null) quando a coluna volta ao padrão.
export function guardar_largura(nome, largura) {
  mudar_json(CHAVE, (v) => {
    const obj = objeto_de(v);
    if (largura === null || largura === undefined) delete obj[nome];
    else obj[nome] = largura;
    return obj;
  });
}

// Aplica uma largura (ou null para voltar à da folha de estilo) na coluna de nome dado.
export function aplicador(nome, coluna, raiz) {
  if (nome === 'lateral') {
    return (w) => {
      if (w === null) raiz.style.removeProperty('--largura-lateral');
      else raiz.style.setProperty('--largura-lateral', `${w}px`);
    };
  }
  return (w) => {
    coluna.style.width = w === null ? '' : `${w}px`;
  };
}

// O aplicador de cada coluna com alça, para o arquivo das preferências que chega depois do começo.
const instaladas = new Map();

// O arquivo das preferências trouxe outras larguras do que a página tinha no começo: cada coluna
// fica com a dele (ou volta à da folha de estilo).
export function reaplicar_larguras() {
  for (const [nome, aplicar] of instaladas) aplicar(largura_guardada(nome));
}

// Põe a alça na coluna. medidas() devolve {janela, area} na hora do uso.
export function instalar_alca(coluna, nome, opcoes) {
  const def = COLUNAS[nome];
  const lado = opcoes?.lado ?? def.lado;
  const aplicar = opcoes?.aplicar ?? aplicador(nome, coluna, document.documentElement);
  const medidas = opcoes?.medidas ?? (() => ({
    janela: window.innerWidth,
    area: document.getElementById('area')?.getBoundingClientRect().width ?? window.innerWidth,
  }));
  const d = lado === 'esquerda' ? 1 : -1;

  const alca = document.createElement('div');
  alca.className = `alca-largura alca-${lado}`;
  alca.setAttribute('role', 'separator');
  alca.setAttribute('aria-orientation', 'vertical');
  alca.setAttribute('aria-label', 'Largura da coluna');
  alca.tabIndex = 0;
  alca.title = 'Arraste para mudar a largura; duplo clique volta ao padrão';
  coluna.appendChild(alca);

  const guardada = largura_guardada(nome);
  if (guardada !== null) aplicar(guardada); // sem limitar: o primeiro arrasto limita
  instaladas.set(nome, aplicar);

  const presa = (w) => {
    const v = limitar(w, def.minimo, def.maximo(medidas()));
    aplicar(v);
    return v;
  };
  const atual = () => coluna.getBoundingClientRect().width;

  let arrasto = null;
  const mover = (ev) => {
    if (!arrasto) return;
    arrasto.ultima = presa(arrasto.largura + d * (ev.clientX - arrasto.x));
  };
  const soltar = () => {
    if (!arrasto) return;
    const { largura, ultima, id } = arrasto;
    arrasto = null;
    document.body.classList.remove('arrastando-coluna');
    alca.removeEventListener('pointermove', mover);
    try {
      alca.releasePointerCapture(id);
    } catch {
      // a captura já tinha acabado
    }
    if (ultima !== null && Math.round(ultima) !== Math.round(largura)) guardar_largura(nome, ultima);
  };
  alca.addEventListener('pointerdown', (ev) => {
    if (ev.button !== 0) return;
    ev.preventDefault();
    try {
      alca.setPointerCapture(ev.pointerId);
    } catch {
      // sem captura o arrasto segue pelos eventos da alça
    }
    document.body.classList.add('arrastando-coluna');
    arrasto = { x: ev.clientX, largura: atual(), ultima: null, id: ev.pointerId };
    alca.addEventListener('pointermove', mover);
  });
  alca.addEventListener('pointerup', soltar);
  alca.addEventListener('pointercancel', soltar);
  alca.addEventListener('lostpointercapture', soltar);

  alca.addEventListener('keydown', (ev) => {
    let passo;
    if (ev.key === 'ArrowLeft') passo = -16 * d;
    else if (ev.key === 'ArrowRight') passo = 16 * d;
    else return;
    ev.preventDefault();
    guardar_largura(nome, presa(atual() + passo));
  });

  alca.addEventListener('dblclick', () => {
    aplicar(null);
    guardar_largura(nome, null);
  });
  return alca;
}
