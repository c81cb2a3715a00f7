// Vistas falsas para os testes no node: elementos, terminal, ajuste e WebGL sem DOM, guardando o
// que a página fez com eles. Instaladas por cima da fábrica de vistas.
import { definir_fabrica } from '../../src/sessoes/emulador.js';

const txt = (b) => (typeof b === 'string' ? b : new TextDecoder().decode(b));

export function elemento_falso(classe = '') {
  const classes = new Set(classe.split(/\s+/).filter(Boolean));
  const e = {
    classe,
    removido: false,
    filhos: [],
    classList: {
      add: (c) => classes.add(c),
      remove: (c) => classes.delete(c),
      toggle: (c, sim) => {
        const ligar = sim === undefined ? !classes.has(c) : !!sim;
        if (ligar) classes.add(c);
        else classes.delete(c);
        return ligar;
      },
      contains: (c) => classes.has(c),
    },
    contains: () => false,
    remove() {
      e.removido = true;
    },
  };
  return e;
}

// Terminal falso: processa o que recebe na hora, ou só quando o teste mandar (adiar).
export function terminal_falso(opcoes = {}, { adiar = false } = {}) {
  const ouvintesDados = [];
  const ouvintesTamanho = [];
  const t = {
    opcoes,
    cols: 80,
    rows: 24,
    escritos: [],
    processados: [],
    fila: [],
    addons: [],
    colados: [],
    aberto: null,
    descartado: false,
    focos: 0,
    teclas: null,
    selecao: '',
    unicode: { activeVersion: '6' },
    adiar,
    open(el) {
      t.aberto = el;
    },
    loadAddon(a) {
      if (a.falhaAoCarregar) throw new Error(a.falhaAoCarregar);
      t.addons.push(a);
      if (typeof a.activate === 'function') a.activate(t);
    },
    write(dados, feito) {
      const texto = txt(dados);
      t.escritos.push(texto);
      t.fila.push([texto, feito]);
      if (!t.adiar) t.processar();
    },
    processar() {
      for (const [texto, feito] of t.fila.splice(0)) {
        t.processados.push(texto);
        if (feito) feito();
      }
    },
    onData(fn) {
      ouvintesDados.push(fn);
      return { dispose() {} };
    },
    onResize(fn) {
      ouvintesTamanho.push(fn);
      return { dispose() {} };
    },
    attachCustomKeyEventHandler(fn) {
      t.teclas = fn;
    },
    // O que a pessoa digitou (o xterm manda pelo onData).
    digitar(dados) {
      for (const fn of ouvintesDados) fn(dados);
    },
    redimensionar(cols, rows) {
      t.cols = cols;
      t.rows = rows;
      for (const fn of ouvintesTamanho) fn({ cols, rows });
    },
    hasSelection: () => t.selecao !== '',
    getSelection: () => t.selecao,
    clearSelection() {
      t.selecao = '';
    },
    paste(texto) {
      t.colados.push(texto);
      t.digitar(texto);
    },
    focus() {
      t.focos++;
    },
    dispose() {
      t.descartado = true;
    },
    get texto() {
      return t.processados.join('');
    },
  };
  return t;
}

// Instala a fábrica falsa; devolve o registro do que foi criado.
export function instalar_vistas_falsas({ webglFalha = null, tamanhoAoAjustar = null } = {}) {
  const criados = { terminais: [], elementos: [], webgl: [], copiados: [], linhas: [] };
  definir_fabrica({
    terminal: (opcoes) => {
      const t = terminal_falso(opcoes);
      criados.terminais.push(t);
      return t;
    },
    ajuste: () => {
      const a = {
        term: null,
        ajustes: 0,
        activate(t) {
          a.term = t;
        },
        fit() {
          a.ajustes++;
          if (tamanhoAoAjustar && a.term) a.term.redimensionar(tamanhoAoAjustar.cols, tamanhoAoAjustar.rows);
        },
      };
      return a;
    },
    unicode11: () => ({ unicode11: true }),
    webgl: () => {
      if (webglFalha === 'criar') throw new Error('sem contexto WebGL');
      const ouvintes = [];
      const w = {
        descartado: false,
        falhaAoCarregar: webglFalha === 'carregar' ? 'contexto recusado' : null,
        onContextLoss(fn) {
          ouvintes.push(fn);
          return { dispose() {} };
        },
        perderContexto() {
          for (const fn of ouvintes) fn();
        },
        dispose() {
          w.descartado = true;
        },
      };
      criados.webgl.push(w);
      return w;
    },
    elemento: (pai, classe) => {
      const e = elemento_falso(classe);
      e.pai = pai;
      criados.elementos.push(e);
      return e;
    },
    linha: (s, acoes) => {
      const l = Object.assign(elemento_falso('sessao'), { acoes, sessao: s });
      criados.linhas.push(l);
      s.linha = l;
      return l;
    },
    copiar: (texto) => {
      criados.copiados.push(texto);
      return Promise.resolve();
    },
  });
  return criados;
}
