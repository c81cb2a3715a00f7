// A barra de confirmação, vista dos painéis das contas: perguntar (com ou sem a escolha de uma
// conta), avisar e saber se ela está em repouso.
import { $ } from '../dom.js';
import { pedir } from '../../nucleo/sinais.js';

const { avisar_na_barra, perguntar_na_barra } = pedir;

// Com `contas` ([{valor, rotulo}]), a pergunta mostra o seletor da conta de destino, e o sim leva a
// conta escolhida para `acao`.
export function perguntar({ sessao = null, texto, sim, lapsoMs, contas: opcoes, acao }) {
  const e = perguntar_na_barra(sessao, texto, {
    sim,
    caducaMs: lapsoMs,
    conta: !!opcoes,
    aoSim: () => acao(opcoes ? e?.conta?.value : undefined),
  });
  if (opcoes && e?.conta) {
    e.conta.replaceChildren(...opcoes.map(({ valor, rotulo }) => {
      const op = document.createElement('option');
      op.value = valor;
      op.textContent = rotulo;
      return op;
    }));
  }
}

export function avisar(s, texto) {
  avisar_na_barra(s, texto);
}

export function em_repouso() {
  const caixa = $('confirmar');
  return !caixa || caixa.hidden;
}
