// A tela de um claude no pseudo console como texto, fora da vista: os bytes dele passam também por
// um emulador sem desenho (@xterm/headless, o mesmo analisador do xterm.js da vista). Cores,
// movimentos do cursor, limpezas e linhas redesenhadas no lugar viram o que a pessoa leria na
// tela; quando o claude fecha antes de abrir a conversa, é isso que a janela mostra.
import { registrar_erro } from '../nucleo/registro.js';
import { ultimas_linhas_da_tela } from './quadro_do_claude.js';

// O emulador vem num pedaço à parte, carregado na primeira tela que precisar dele.
let carregando = null;
const HISTORICO = 1000;

function carregar() {
  carregando ??= Promise.all([import('@xterm/headless'), import('@xterm/addon-unicode11')])
    .then(([h, u]) => ({ Terminal: (h.default ?? h).Terminal, Unicode11Addon: (u.default ?? u).Unicode11Addon }))
    .catch((e) => {
      carregando = null;
      throw e;
    });
  return carregando;
}

function tamanho_valido(n, padrao, minimo) {
  return Number.isInteger(n) && n >= minimo ? n : padrao;
}

// As linhas da tela do emulador (a de baixo, onde a saída chega), de cima para baixo, sem os
// brancos do fim de cada uma.
function linhas_do_emulador(term) {
  const buffer = term.buffer.active;
  const linhas = [];
  for (let i = 0; i < term.rows; i++) {
    const l = buffer.getLine(buffer.baseY + i);
    linhas.push(l ? l.translateToString(true) : '');
  }
  return linhas;
}

// Um emulador sem vista que acompanha a saída de uma aba. Os bytes que chegam antes de ele carregar
// esperam numa fila, na ordem; `linhas` responde depois que tudo o que foi escrito foi processado.
export class TelaSemVista {
  constructor(cols = 80, rows = 24) {
    this.cols = tamanho_valido(cols, 80, 2);
    this.rows = tamanho_valido(rows, 24, 1);
    this.term = null;
    this.fila = [];
    this.descartada = false;
    this.pronta = carregar().then(
      ({ Terminal, Unicode11Addon }) => {
        if (this.descartada) return;
        // Com histórico, como a vista: sem ele o xterm.js não junta as linhas quebradas ao redimensionar.
        const term = new Terminal({ cols: this.cols, rows: this.rows, scrollback: HISTORICO, allowProposedApi: true });
        term.loadAddon(new Unicode11Addon());
        term.unicode.activeVersion = '11';
        this.term = term;
        for (const b of this.fila.splice(0)) term.write(b);
      },
      (e) => registrar_erro(`tela sem vista: ${e?.message ?? e}`),
    );
  }

  escrever(bytes) {
    if (this.descartada) return;
    if (this.term) this.term.write(bytes);
    // Cópia: o quadro de onde os bytes vieram é reaproveitado.
    else this.fila.push(typeof bytes === 'string' ? bytes : bytes.slice());
  }

  redimensionar(cols, rows) {
    this.cols = tamanho_valido(cols, this.cols, 2);
    this.rows = tamanho_valido(rows, this.rows, 1);
    if (this.term && !this.descartada) this.term.resize(this.cols, this.rows);
  }

  // As linhas da tela depois de processado tudo o que foi escrito até aqui ([] sem emulador).
  async linhas() {
    await this.pronta;
    const term = this.term;
    if (!term || this.descartada) return [];
    await new Promise((ok) => term.write('', ok));
    return this.descartada ? [] : linhas_do_emulador(term);
  }

  descartar() {
    this.descartada = true;
    this.fila = [];
    this.term?.dispose();
    this.term = null;
  }
}

// O que a tela mostrou por último, como texto legível: as últimas n linhas com texto (sem as
// réguas, sem as linhas em branco das pontas e sem o recuo comum).
export async function texto_da_tela(bytes, { cols = 80, rows = 24, n = Infinity } = {}) {
  const t = new TelaSemVista(cols, rows);
  try {
    t.escrever(bytes);
    return ultimas_linhas_da_tela(await t.linhas(), n);
  } finally {
    t.descartar();
  }
}
