// A faixa dos avisos da janela (nucleo/avisos.js): um por linha, cada um com o seu Fechar.
import { avisos, dispensar_aviso } from '../nucleo/avisos.js';
import { $, el, esconder } from './dom.js';

let desenhada = -1;

export function desenhar_avisos() {
  if (desenhada === avisos.versao) return;
  const faixa = $('avisos');
  if (!faixa) return;
  desenhada = avisos.versao;
  faixa.replaceChildren(...avisos.lista.map((a) => {
    const linha = el('div', 'aviso');
    linha.append(el('span', 'aviso-texto', a.texto));
    const fechar = el('button', 'botao', 'Fechar');
    fechar.type = 'button';
    fechar.addEventListener('click', () => dispensar_aviso(a.id));
    linha.append(fechar);
    return linha;
  }));
  esconder(faixa, avisos.lista.length === 0);
}
