// Os avisos do programa à pessoa (um arquivo dela que não pôde ser lido ou gravado): a faixa no
// alto da janela mostra o primeiro, com o botão que o dispensa; os outros vêm depois.
import { tela } from '../nucleo/estado.js';
import { renderizar } from '../nucleo/render.js';
import { $, el, esconder } from './dom.js';

let mostrado = null;

export function desenhar_avisos() {
  const faixa = $('avisos');
  if (!faixa) return;
  const texto = tela.avisos[0] ?? null;
  esconder(faixa, texto === null);
  if (texto === null || texto === mostrado) return;
  mostrado = texto;
  const fechar = el('button', 'botao', 'Fechar');
  fechar.type = 'button';
  fechar.addEventListener('click', () => {
    tela.avisos.shift();
    mostrado = null;
    renderizar();
  });
  faixa.replaceChildren(el('span', null, texto), fechar);
}
