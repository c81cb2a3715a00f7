// A leitura das telas a cada 400 ms: a chance de o composer entregar a mensagem que espera e, nas
// sessões do claude no pseudo console, as decisões que o próprio terminal já respondeu e os
// diálogos do claude na tela.
import { conferir_decisoes_velhas } from './decisoes.js';
import { tela } from '../nucleo/estado.js';
import { registrar_erro } from '../nucleo/registro.js';
import { vigiar_uma } from './quadro_do_claude.js';
import { prompt_do_claude_visivel, vistas_linhas } from './tela_do_claude.js';
import { pedir } from '../nucleo/sinais.js';

const { tentar_envio_pendente } = pedir;

export const PERIODO_MS = 400;

export function vigiar_sessao(s) {
  if (s.tipo !== 'claude') return;
  if (!s.canal) {
    conferir_decisoes_velhas(s, prompt_do_claude_visivel(vistas_linhas(s)));
    vigiar_uma(s);
  }
  tentar_envio_pendente(s);
}

export function vigiar_quadros() {
  for (const s of tela.sessoes.slice()) {
    try {
      vigiar_sessao(s);
    } catch (e) {
      registrar_erro(e);
    }
  }
}
