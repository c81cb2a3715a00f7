// Agendador de desenho: quem muda um registro chama renderizar(); tudo o que se vê é redesenhado
// a partir dos registros no próximo quadro de animação, uma vez só, por mais pedidos que venham.
import { ambiente } from './estado.js';
import { registrar_erro } from './registro.js';

// Os passos vêm numa tabela só, entregue por quem liga a página (principal.js): a ordem das listas é
// a ordem em que rodam. Cada chamada troca a tabela inteira; não há registro aos poucos.
let sincronos = [];
let doQuadro = [];
let pendente = false;
let desenhos = 0;

function passos(lista, qual) {
  for (const fn of lista) {
    if (typeof fn !== 'function') throw new TypeError(`passo de desenho ${qual} não é função: ${fn}`);
  }
  return Object.freeze([...lista]);
}

// sincronos: rodam a cada pedido (sessões para reabrir, rotinas, acordado); doQuadro: uma vez por quadro.
export function definir_passos({ sincronos: s = [], doQuadro: q = [] } = {}) {
  const novosSincronos = passos(s, 'síncrono');
  const novosDoQuadro = passos(q, 'do quadro');
  sincronos = novosSincronos;
  doQuadro = novosDoQuadro;
}

// Um passo que falha não impede os outros: o erro vai ao registro e o quadro segue.
function rodar(lista) {
  for (const fn of lista) {
    try {
      fn();
    } catch (e) {
      registrar_erro(e);
    }
  }
}

function quadro() {
  pendente = false;
  desenhos++;
  rodar(doQuadro);
}

export function renderizar() {
  rodar(sincronos);
  if (pendente) return;
  pendente = true;
  ambiente.pedirQuadro(() => {
    if (pendente) quadro();
  });
}

// Desenha já o quadro pedido, para quem precisa medir a tela antes dele; o quadro de animação que
// vier depois não desenha de novo.
export function desenhar_agora() {
  if (pendente) quadro();
}

// Quantos quadros já desenharam (diagnóstico e testes).
export function desenhos_feitos() {
  return desenhos;
}
