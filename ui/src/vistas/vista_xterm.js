// As peças da fábrica das vistas feitas com o xterm.js e os seus complementos (ajuste ao elemento,
// larguras do Unicode 11 e o renderizador WebGL). Carregado sob demanda pela fábrica (sessoes/emulador.js)
// (carregar_emulador), só na página: os complementos exigem o ambiente do navegador já ao carregar.
import xterm from '@xterm/xterm';
import ajuste from '@xterm/addon-fit';
import unicode11 from '@xterm/addon-unicode11';
import webgl from '@xterm/addon-webgl';

export function fabrica_do_xterm() {
  return {
    terminal: (opcoes) => new xterm.Terminal(opcoes),
    ajuste: () => new ajuste.FitAddon(),
    unicode11: () => new unicode11.Unicode11Addon(),
    webgl: () => new webgl.WebglAddon(),
  };
}
