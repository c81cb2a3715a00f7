// Fila de escrita de cada aba e o aviso do que a página já consumiu. No máximo um `escrever` por
// aba em voo: o que chega enquanto isso vai junto na chamada seguinte, na ordem da fila.
import { invocar } from './nativo.js';
import { registrar_erro, texto_do_erro } from './registro.js';

// Consumo acima disto é avisado na hora, sem esperar o relógio de 50 ms.
export const ACK_IMEDIATO = 131072;

// Uma mensagem do stream-json: o JSON numa linha, terminado por "\n".
export function mandar_linha(s, mensagem) {
  s.fila += JSON.stringify(mensagem) + '\n';
  if (s.id && !s.escrevendo) escrever_fila(s);
}

export async function escrever_fila(r) {
  r.escrevendo = true;
  try {
    while (r.fila !== '' && r.viva) {
      const dados = r.fila;
      r.fila = '';
      try {
        await invocar('escrever', { id: r.id, dados });
      } catch (e) {
        registrar_erro(`aba ${r.id}: escrever: ${texto_do_erro(e)}`);
        break;
      }
    }
  } finally {
    r.escrevendo = false;
  }
}

// Manda o consumo pendente; cada byte consumido é avisado uma vez só.
export function avisar_processado(r) {
  if (!r.id || !r.ackPendente || !r.viva) return;
  const bytes = r.ackPendente;
  r.ackPendente = 0;
  invocar('processado', { id: r.id, bytes }).catch((e) => registrar_erro(`aba ${r.id}: processado: ${texto_do_erro(e)}`));
}

// Soma um consumo e avisa na hora quando passou do limite.
export function consumiu(r, n) {
  r.ackPendente += n;
  if (r.ackPendente >= ACK_IMEDIATO) avisar_processado(r);
}
