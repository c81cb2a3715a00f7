// As peças da fábrica das vistas feitas com o xterm.js e os seus complementos (ajuste ao elemento,
// larguras do Unicode 11 e o renderizador WebGL), e a entrada do campo de um terminal aberto.
// Carregado sob demanda pela fábrica (sessoes/emulador.js) (carregar_emulador), só na página: os
// complementos exigem o ambiente do navegador já ao carregar.
import xterm from '@xterm/xterm';
import ajuste from '@xterm/addon-fit';
import unicode11 from '@xterm/addon-unicode11';
import webgl from '@xterm/addon-webgl';
import { registrar_erro, texto_do_erro } from '../nucleo/registro.js';

export function fabrica_do_xterm() {
  return {
    terminal: (opcoes) => new xterm.Terminal(opcoes),
    ajuste: () => new AjusteQueGuardaOFim(),
    unicode11: () => new unicode11.Unicode11Addon(),
    webgl: () => new webgl.WebglAddon(),
    entrada: entrada_do_terminal,
  };
}

// O terminal mostra a última linha do buffer.
function no_fim(term) {
  const b = term.buffer.active;
  return b.viewportY >= b.baseY;
}

// Um terminal que estava no fim continua no fim quando muda de tamanho, à vista ou escondido.
//
// O motor mexe na rolagem do elemento da vista sem a pessoa: corta-a ao novo máximo quando a área
// cresce (a janela alargada, o painel mais alto) antes de o xterm.js refazer a altura da área
// rolável, e devolve a posição velha guardada quando o painel escondido volta (a saída que chegou
// enquanto ele estava escondido não a moveu). Cada vez avisa com um "scroll", que o xterm.js toma
// por rolagem da pessoa: recuava a vista e passava a segurá-la ali, e a saída nova entrava abaixo do
// que se via até uma tecla. A pessoa rola pela roda, pelo toque (o xterm.js move a rolagem na hora
// e o "scroll" chega no quadro seguinte, antes dos pedidos de quadro) ou arrastando a barra; um
// "scroll" sem nenhum desses, ou que deixa o elemento no fim do curso, não tira do fim o terminal
// que estava nele.
const guardados = new WeakSet();
const MS_DA_BARRA_SOLTA = 300;

function guardar_o_fim(term) {
  const raiz = term.element;
  const vista = raiz?.querySelector('.xterm-viewport');
  if (!vista || guardados.has(term)) return;
  guardados.add(term);
  let estavaNoFim = false;
  // O "scroll" de uma roda, de um toque ou do último movimento de um arrasto chega no quadro
  // seguinte (antes dos pedidos de quadro): o gesto vale até dois quadros depois, para uma página
  // ocupada que atende o botão solto no mesmo lote do movimento.
  // A barra arrastada é rolada fora da thread da página, e o último "scroll" dela pode chegar alguns
  // quadros depois do botão solto numa máquina ocupada: ela vale também por um tempo.
  let recente = false; // roda, toque ou botão solto há menos de dois quadros (e do tempo da barra)
  let apertado = false; // botão apertado na barra da vista
  let quadro = 0;
  let ouvintes = null;
  const pessoa_rolou = (ms = 0) => {
    recente = true;
    const ate = performance.now() + ms;
    cancelAnimationFrame(quadro);
    const acabou = () => {
      if (performance.now() >= ate) recente = false;
      else quadro = requestAnimationFrame(acabou);
    };
    quadro = requestAnimationFrame(() => { quadro = requestAnimationFrame(acabou); });
  };
  raiz.addEventListener('wheel', () => pessoa_rolou(), { capture: true, passive: true });
  raiz.addEventListener('touchmove', () => pessoa_rolou(), { capture: true, passive: true });
  vista.addEventListener('pointerdown', (ev) => {
    if (ev.target !== vista || ouvintes) return;
    apertado = true;
    // Os ouvintes da janela saem com o botão solto: nenhum fica por terminal.
    ouvintes = new AbortController();
    const soltar = () => {
      ouvintes.abort();
      ouvintes = null;
      apertado = false;
      pessoa_rolou(MS_DA_BARRA_SOLTA);
    };
    const janela = vista.ownerDocument.defaultView;
    janela.addEventListener('pointerup', soltar, { capture: true, signal: ouvintes.signal });
    janela.addEventListener('pointercancel', soltar, { capture: true, signal: ouvintes.signal });
  });
  // Na captura, antes do ouvinte do xterm.js no elemento da vista.
  raiz.addEventListener('scroll', (ev) => {
    if (ev.target === vista) estavaNoFim = no_fim(term);
  }, true);
  // No próprio elemento, depois do ouvinte do xterm.js (ligado ao abrir o terminal).
  vista.addEventListener('scroll', () => {
    if (!estavaNoFim || no_fim(term)) return;
    const noFimDoCurso = vista.scrollTop + vista.clientHeight >= vista.scrollHeight - 1;
    if (noFimDoCurso || !(recente || apertado)) term.scrollToBottom();
  });
}

// O ajuste ao elemento que deixa no fim o terminal que estava no fim. A guarda da rolagem entra no
// primeiro ajuste, logo depois de o terminal ser aberto (antes dele não há tamanho a mudar).
class AjusteQueGuardaOFim extends ajuste.FitAddon {
  activate(term) {
    super.activate(term);
    this.term = term;
  }

  fit() {
    const term = this.term;
    if (!term) return super.fit();
    guardar_o_fim(term);
    const fim = no_fim(term);
    super.fit();
    if (fim && !no_fim(term)) term.scrollToBottom();
  }
}

// O terminal está à vista. Os de trás (sessão de trás, terminal de trás no painel) ficam só
// invisíveis (visibility); o painel fechado some de vez.
function terminal_mostrado(term) {
  const e = term?.element;
  if (!e || !e.isConnected || e.getClientRects().length === 0) return false;
  // A área escondida atrás de uma página continua disposta (fora da vista).
  if (e.closest('[hidden]')) return false;
  return e.ownerDocument.defaultView.getComputedStyle(e).visibility === 'visible';
}

const EVENTOS_DO_CAMPO = ['keydown', 'keypress', 'keyup', 'beforeinput', 'input', 'compositionstart', 'compositionupdate',
  'compositionend'];

// A entrada do campo escondido do xterm.js, tomada na captura (no elemento do terminal, antes dos
// ouvintes do xterm.js no próprio campo).
//
// Um terminal que não está à vista não recebe nada: se o foco ficou no campo dele (o painel acabou
// de fechar), a tecla não vai ao shell e o foco sai dele.
//
// O texto confirmado pelo método de entrada (teclas mortas, IME). Neste motor, ´ e depois e chega
// assim ao campo: keydown 229, compositionstart, o acento provisório (insertCompositionText); na
// segunda tecla, keydown 229, o provisório sai (deleteCompositionText) e vem um compositionend vazio;
// e então mais um keydown 229, o texto confirmado (insertFromComposition "é") e um segundo
// compositionend ("é") sem compositionstart. O ajudante de composição do xterm.js conta com a ordem
// dos outros motores: o keydown 229 fora de composição o faz comparar o campo antes e depois, e o
// compositionend solto o faz mandar o campo a partir de uma posição velha; depois de um espaço, o que
// já tinha sido digitado ia de novo ao shell. Aqui a composição é nossa: o xterm.js não vê nenhum
// desses eventos, e cada texto confirmado vai ao terminal uma vez, pelo mesmo caminho do que se digita.
function entrada_do_terminal(term) {
  const raiz = term?.element;
  const campo = term?.textarea;
  if (!raiz || !campo) return;
  // O keydown 229 ficou conosco: o texto que ele der (um método de entrada que confirma sem compor)
  // chega num input insertText que o xterm.js, sem ter visto a tecla, não trataria sempre.
  let tecla229 = false;
  // O texto confirmado pelo input, que o compositionend seguinte repete.
  let confirmado = null;
  const mandar = (texto) => {
    if (typeof texto !== 'string' || !texto) return;
    try {
      term.input(texto, true);
    } catch (e) {
      registrar_erro(`terminal: texto composto: ${texto_do_erro(e)}`);
    }
  };
  const composicao = {
    keydown(ev) {
      tecla229 = ev.keyCode === 229 || ev.isComposing === true;
      // Sem preventDefault: a tecla é do método de entrada.
      if (tecla229) ev.stopPropagation();
    },
    compositionstart(ev) {
      confirmado = null;
      ev.stopPropagation();
    },
    compositionupdate(ev) {
      ev.stopPropagation();
    },
    input(ev) {
      const tipo = ev.inputType;
      if (tipo === 'insertCompositionText' || tipo === 'deleteCompositionText') {
        ev.stopPropagation();
      } else if (tipo === 'insertFromComposition' || (tipo === 'insertText' && tecla229)) {
        ev.stopPropagation();
        tecla229 = false;
        confirmado = tipo === 'insertFromComposition' ? (ev.data ?? '') : null;
        mandar(ev.data);
      }
    },
    compositionend(ev) {
      ev.stopPropagation();
      const texto = ev.data ?? '';
      const repetido = confirmado !== null && texto === confirmado;
      confirmado = null;
      // Nos motores em que a composição termina só aqui, o texto dela vem no próprio evento.
      if (!repetido) mandar(texto);
    },
  };
  for (const tipo of EVENTOS_DO_CAMPO) {
    raiz.addEventListener(tipo, (ev) => {
      if (ev.target !== campo) return;
      if (!terminal_mostrado(term)) {
        ev.stopPropagation();
        if (ev.type !== 'keyup' && !ev.type.startsWith('composition')) ev.preventDefault();
        tecla229 = false;
        confirmado = null;
        campo.blur();
        return;
      }
      composicao[tipo]?.(ev);
    }, true);
  }
}
