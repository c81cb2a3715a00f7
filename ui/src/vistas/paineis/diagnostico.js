// O rodapé de diagnóstico da coluna da esquerda: abas de teste, o interruptor do WebGL, o registro
// das teclas e a linha de situação atualizada a cada segundo (com uma amostra no registro do
// programa a cada cinco segundos nas rodadas de estresse).
import { abrir_sessao, ajustar_tela } from '../../sessoes/abertura.js';
import { $, el } from '../dom.js';
import { tela } from '../../nucleo/estado.js';
import { registrar, registrar_erro } from '../../nucleo/registro.js';
import { amostrar_saida } from '../../sessoes/saida.js';
import { pedir } from '../../nucleo/sinais.js';

const { focar_sessao } = pedir;

export const PERIODO_MS = 1000;
export const TIQUES_POR_AMOSTRA = 5;

const MB = 1048576;
const mb = (bytes) => (bytes / MB).toFixed(1);

const relogio = { ultimo: 0, tiques: 0, ultimaAmostra: 0 };

function heap() {
  const m = globalThis.performance?.memory;
  return m && Number.isFinite(m.usedJSHeapSize) ? m.usedJSHeapSize : 0;
}

export function renderizador_mostrado() {
  const s = tela.selecionada;
  if (!s) return '-';
  return s.webgl ? 'webgl' : 'dom';
}

export function texto_da_situacao({ vivas, todas, vazaoMBs, render, heapBytes, erro, registro }) {
  let t = `abas ${vivas}/${todas} · vazão ${vazaoMBs.toFixed(1)} MB/s · render ${render} · heap JS ${mb(heapBytes)} MB`;
  if (erro) t += ` · último erro: ${erro}`;
  if (registro) t += ` · registro ${registro}`;
  return t;
}

// O caminho do registro, no fim da linha, só quebra depois de uma barra (<wbr> em cada uma),
// nunca no meio de um nome (nem no hífen de um nome: cada um vai inteiro).
export function desenhar_situacao(status, texto, registro) {
  if (!registro || !texto.endsWith(registro)) {
    status.textContent = texto;
    return;
  }
  const caminho = el('span', 'diag-caminho');
  registro.split('/').forEach((parte, i) => {
    if (i) caminho.append('/', el('wbr'));
    if (parte) caminho.append(el('span', null, parte));
  });
  status.replaceChildren(texto.slice(0, texto.length - registro.length), caminho);
}

export function tique(agora = Date.now()) {
  const t = relogio.ultimo ? Math.max((agora - relogio.ultimo) / 1000, 0.001) : 1;
  relogio.ultimo = agora;
  let n = 0;
  for (const s of tela.sessoes) {
    n += s.bytesJanela || 0;
    s.bytesJanela = 0;
  }
  const vivas = tela.sessoes.filter((s) => s.viva).length;
  const render = renderizador_mostrado();
  const status = $('diag-status');
  const texto = texto_da_situacao({
    vivas, todas: tela.sessoes.length, vazaoMBs: n / MB / t, render, heapBytes: heap(), erro: tela.ultimoErro,
    registro: tela.config?.registro ?? '',
  });
  if (status && status.textContent !== texto) desenhar_situacao(status, texto, tela.config?.registro ?? '');

  const estresse = Number(tela.config?.estresse) || 0;
  if (estresse <= 0) return;
  relogio.tiques += 1;
  if (relogio.tiques % TIQUES_POR_AMOSTRA !== 0) return;
  if (typeof globalThis.gc === 'function') globalThis.gc();
  const s = relogio.ultimaAmostra ? Math.max((agora - relogio.ultimaAmostra) / 1000, 0.001) : TIQUES_POR_AMOSTRA;
  relogio.ultimaAmostra = agora;
  const a = amostrar_saida();
  const fatia = a.bytesTerminal ? ((100 * a.bytesMostrada) / a.bytesTerminal).toFixed(1) : '-';
  registrar(`amostra abas=${vivas} proc_mb_s=${mb(a.bytesTerminal / s)} fatia_visivel_pct=${fatia} `
    + `quadros_s=${Math.round(a.quadros / s)} recebido_mb_s=${(n / MB / t).toFixed(1)} render=${render} heap_mb=${mb(heap())}`);
}

function abrir_teste(tipo) {
  abrir_sessao(tipo).catch(registrar_erro);
}

async function abrir_vinte() {
  for (let i = 0; i < 20; i++) await abrir_sessao('ruido');
}

export function instalar_diagnostico() {
  const alternar = $('diag-alternar');
  const diag = $('diag');
  if (diag) diag.hidden = true;
  if (alternar && diag) {
    alternar.setAttribute('aria-expanded', 'false');
    alternar.addEventListener('click', () => {
      diag.hidden = !diag.hidden;
      alternar.setAttribute('aria-expanded', diag.hidden ? 'false' : 'true');
    });
  }
  for (const b of document.querySelectorAll('#diag [data-diag]')) {
    b.addEventListener('click', () => {
      const qual = b.dataset.diag;
      if (qual === 'ruido20') abrir_vinte().catch(registrar_erro);
      else abrir_teste(qual === 'shell' ? 'shell' : qual);
    });
  }
  const webgl = $('webgl');
  if (webgl) {
    // O interruptor em si é da abertura das sessões; daqui, o foco volta à sessão.
    webgl.addEventListener('change', () => {
      if (tela.selecionada) focar_sessao(tela.selecionada);
    });
  }
  const teclas = $('teclas');
  const painel = $('painel');
  if (teclas && painel) {
    teclas.setAttribute('aria-pressed', 'false');
    teclas.addEventListener('click', () => {
      painel.hidden = !painel.hidden;
      teclas.setAttribute('aria-pressed', painel.hidden ? 'false' : 'true');
      ajustar_tela();
    });
  }
  setInterval(() => {
    try {
      tique();
    } catch (e) {
      registrar_erro(e);
    }
  }, PERIODO_MS);
}
