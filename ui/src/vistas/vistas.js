// As peças da fábrica das vistas das abas que mexem no documento: o elemento de cada aba, a cópia
// para a área de transferência e o emulador de verdade (xterm.js, num pedaço à parte). A fábrica é
// do modelo (sessoes/emulador.js); principal.js a enche com estas peças e com a linha da lateral.
import { definir_fabrica } from '../sessoes/emulador.js';

function elemento_no(pai, classe) {
  const e = document.createElement('div');
  e.className = classe;
  const alvo = typeof pai === 'string' ? document.getElementById(pai) : pai;
  alvo.appendChild(e);
  return e;
}

// A área de transferência assíncrona pode faltar na vista da janela; o comando de cópia do
// documento serve de reserva.
function copiar_texto(texto) {
  if (globalThis.navigator?.clipboard?.writeText) return navigator.clipboard.writeText(texto);
  const campo = document.createElement('textarea');
  campo.value = texto;
  campo.setAttribute('readonly', '');
  campo.style.position = 'fixed';
  campo.style.opacity = '0';
  const antes = document.activeElement;
  document.body.appendChild(campo);
  campo.select();
  const ok = document.execCommand('copy');
  campo.remove();
  if (antes && typeof antes.focus === 'function') antes.focus({ preventScroll: true });
  return ok ? Promise.resolve() : Promise.reject('o sistema recusou a cópia');
}

// O xterm.js e os seus complementos exigem o navegador já ao carregar: o pedaço só é pedido na página.
const carregar_xterm = () => import('./vista_xterm.js').then((m) => m.fabrica_do_xterm());

// `linha`: a função da lateral que cria o botão de uma sessão.
export function ligar_fabrica({ linha }) {
  definir_fabrica({ elemento: elemento_no, copiar: copiar_texto, carregar: carregar_xterm, linha });
}
