// Agendador de desenho: quem muda um registro chama renderizar(); tudo o que se vê é redesenhado
// a partir dos registros no próximo quadro de animação, uma vez só, por mais pedidos que venham.
import { ambiente } from './estado.js';
import { registrar_erro } from './registro.js';

// Passos síncronos, rodados a cada pedido (sessões para reabrir, rotinas, acordado).
const ORDEM_SINCRONA = ['sessoes', 'rotinas', 'remoto'];
// Passos do quadro, nesta ordem.
const ORDEM_DO_QUADRO = ['lista', 'cabecalho', 'contas', 'agentes', 'agenda', 'artefatos', 'composer', 'decisao',
  'quadro', 'terminal'];

const sincronos = new Map();
const doQuadro = new Map();
let pendente = false;
let desenhos = 0;

function registrar_passo(mapa, ordem, nome, fn) {
  if (!ordem.includes(nome)) throw new Error(`passo de desenho desconhecido: ${nome}`);
  if (fn) mapa.set(nome, fn);
  else mapa.delete(nome);
}

export function antes_de_desenhar(nome, fn) {
  registrar_passo(sincronos, ORDEM_SINCRONA, nome, fn);
}

export function ao_desenhar(nome, fn) {
  registrar_passo(doQuadro, ORDEM_DO_QUADRO, nome, fn);
}

// Um passo que falha não impede os outros: o erro vai ao registro e o quadro segue.
function rodar(mapa, ordem) {
  for (const nome of ordem) {
    const fn = mapa.get(nome);
    if (!fn) continue;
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
  rodar(doQuadro, ORDEM_DO_QUADRO);
}

export function renderizar() {
  rodar(sincronos, ORDEM_SINCRONA);
  if (pendente) return;
  pendente = true;
  ambiente.pedirQuadro(quadro);
}

export function desenho_pendente() {
  return pendente;
}

// Quantos quadros já desenharam (diagnóstico e testes).
export function desenhos_feitos() {
  return desenhos;
}
