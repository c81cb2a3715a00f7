// Fábrica das vistas das abas: o elemento, o emulador de terminal com os seus complementos, o
// renderizador WebGL e a linha da lateral. O modelo pede à fábrica; quem a enche é de cima: o
// emulador de verdade (xterm.js) chega por vistas/vista_xterm.js, o elemento, a cópia e a linha
// da lateral são ligados por principal.js (vistas/vistas.js). Os testes no node trocam a fábrica
// por uma falsa, sem DOM.

// Tema do terminal de uma sessão.
export const TEMA_DA_SESSAO = {
  background: '#1f1f1f',
  foreground: '#cccccc',
  cursor: '#aeafad',
  selectionBackground: '#264f78',
};

// Tema dos terminais do painel.
export const TEMA_DO_PAINEL = {
  background: '#181818',
  foreground: '#cccccc',
  cursor: '#aeafad',
  selectionBackground: '#264f78',
  black: '#000000',
  red: '#cd3131',
  green: '#0dbc79',
  yellow: '#e5e510',
  blue: '#2472c8',
  magenta: '#bc3fbc',
  cyan: '#11a8cd',
  white: '#e5e5e5',
  brightBlack: '#666666',
  brightRed: '#f14c4c',
  brightGreen: '#23d18b',
  brightYellow: '#f5f543',
  brightBlue: '#3b8eea',
  brightMagenta: '#d670d6',
  brightCyan: '#29b8db',
  brightWhite: '#e5e5e5',
};

// O modo de pseudo console do sistema só vale com um número de build; aqui ele é 0 (pty POSIX),
// e o terminal fica no modo normal.
function modo_do_console(build) {
  const n = Number(build);
  return Number.isInteger(n) && n > 0 ? { windowsPty: { backend: 'conpty', buildNumber: n } } : {};
}

export function opcoes_da_sessao({ fluxo, build = 0 }) {
  return {
    fontFamily: '"Cascadia Mono", Consolas, monospace',
    fontSize: 14,
    scrollback: fluxo ? 0 : 10000,
    cursorBlink: true,
    allowProposedApi: true,
    ...modo_do_console(build),
    theme: { ...TEMA_DA_SESSAO },
  };
}

export function opcoes_do_painel({ build = 0 }) {
  return {
    fontFamily: 'Consolas, "Courier New", monospace',
    fontSize: 14,
    scrollback: 10000,
    cursorBlink: true,
    allowProposedApi: true,
    ...modo_do_console(build),
    theme: { ...TEMA_DO_PAINEL },
  };
}

function sem_emulador() {
  throw new Error('emulador de terminal não carregado');
}

function sem_vista() {
  throw new Error('vista das abas não ligada');
}

export const fabrica = {
  // (opções) → terminal; (nada) → complemento
  terminal: sem_emulador,
  ajuste: sem_emulador,
  unicode11: sem_emulador,
  webgl: sem_emulador,
  // (terminal já aberto) → nada; cuida da entrada do campo do terminal (nada num terminal escondido,
  // o texto composto uma vez só). Sem o emulador não há terminal aberto.
  entrada: () => {},
  // (id ou elemento pai, classe) → elemento novo dentro dele
  elemento: sem_vista,
  // (sessão, {aoClicar, aoDuploClique}) → botão da lateral
  linha: sem_vista,
  // texto → promessa; a cópia do terminal vai para a área de transferência
  copiar: sem_vista,
  // () → promessa das peças do emulador (terminal, ajuste, unicode11, webgl)
  carregar: () => Promise.reject(new Error('emulador de terminal não ligado')),
};

export function definir_fabrica(parcial) {
  Object.assign(fabrica, parcial);
}

// O xterm.js e os seus complementos são mais da metade do script da página e a primeira tela não
// tem terminal: vêm num pedaço à parte, carregado uma vez, logo depois da tela pronta ou na
// primeira vista que precisar dele.
let carregando = null;

export function emulador_carregado() {
  return fabrica.terminal !== sem_emulador;
}

export function carregar_emulador() {
  if (emulador_carregado()) return Promise.resolve();
  carregando ??= fabrica.carregar()
    .then((pecas) => definir_fabrica(pecas))
    .catch((e) => {
      carregando = null; // a próxima vista tenta de novo
      throw e;
    });
  return carregando;
}

// Um emulador com o ajuste ao elemento e a largura Unicode 11 (emojis e CJK ocupam duas colunas).
// Não abre o terminal no elemento: cada chamador abre na sua hora.
export function criar_emulador(opcoes) {
  const term = fabrica.terminal(opcoes);
  const fit = fabrica.ajuste();
  term.loadAddon(fit);
  term.loadAddon(fabrica.unicode11());
  term.unicode.activeVersion = '11';
  return { term, fit };
}

// Descarta um emulador. O xterm.js 5.5 não esvazia a fila de escrita no descarte: o que ainda
// estava nela (até 1 MiB numa aba inundada) seguia sendo processado depois, num terminal já
// descartado, com as confirmações de uma aba que não existe mais. A fila sai antes.
export function descartar_emulador(term) {
  if (!term) return;
  const fila = term._core?._writeBuffer;
  if (fila && Array.isArray(fila._writeBuffer) && Array.isArray(fila._callbacks)) {
    fila._writeBuffer.length = 0;
    fila._callbacks.length = 0;
    fila._bufferOffset = 0;
    fila._pendingData = 0;
  }
  // O xterm.js 5.5 não descarta o vigia da densidade de pixels da tela: o ouvinte de "resize" da
  // janela e o da consulta de mídia ficavam para sempre, um par por terminal fechado.
  try {
    term._core?._coreBrowserService?._screenDprMonitor?.dispose();
  } catch {
    // sem o vigia (terminal nunca aberto): nada a soltar
  }
  term.dispose();
}

// As linhas da tela de um terminal, de cima para baixo, sem os brancos do fim.
export function linhas_da_tela(term) {
  const buffer = term?.buffer?.active;
  if (!buffer) return [];
  const linhas = [];
  const inicio = buffer.viewportY ?? 0;
  for (let i = 0; i < term.rows; i++) {
    const l = buffer.getLine(inicio + i);
    linhas.push(l ? l.translateToString(true) : '');
  }
  return linhas;
}

// Uma linha da tela (0 é a de cima) sem o texto apagado (dim): é assim que o claude escreve a dica
// do prompt vazio. O cursor dele é uma célula em vídeo inverso; colado a um texto apagado, está sobre
// a primeira letra da dica e sai junto com ela. Um terminal que só dá o texto dá a linha inteira.
export function linha_sem_apagado(term, i) {
  const buffer = term?.buffer?.active;
  const l = buffer?.getLine((buffer.viewportY ?? 0) + i);
  if (!l) return '';
  if (typeof l.getCell !== 'function') return l.translateToString(true);
  let t = '';
  for (let x = 0; x < l.length; x++) {
    const c = l.getCell(x);
    const largura = c ? c.getWidth() : 0;
    if (!largura) continue; // a segunda metade de um caractere largo
    const apagada = c.isDim() || (c.isInverse() && !!l.getCell(x + largura)?.isDim());
    t += apagada ? ' '.repeat(largura) : c.getChars() || ' ';
  }
  return t.replace(/ +$/, '');
}
