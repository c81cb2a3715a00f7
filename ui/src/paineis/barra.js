// A barra de confirmação, vista daqui: perguntar (com ou sem a escolha de uma conta), avisar e
// saber se ela está em repouso. Quem a constrói liga as três funções em `ligar_barra`; até lá cada
// uso registra o erro com o próprio nome e nada acontece.
import { registrar_erro } from '../registro.js';

// perguntar({sessao, texto, sim, lapsoMs, contas: [{valor, rotulo}] | undefined, acao(conta)})
export const barra = {
  perguntar: (_pergunta) => registrar_erro('barra de confirmação não ligada: perguntar'),
  avisar: (_s, _texto) => registrar_erro('barra de confirmação não ligada: avisar'),
  em_repouso: () => true,
};

export function ligar_barra(parcial) {
  Object.assign(barra, parcial);
}
