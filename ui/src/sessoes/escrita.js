// Fila de escrita de cada aba e o aviso do que a página já consumiu. No máximo um `escrever` por
// aba em voo: o que chega enquanto isso vai junto na chamada seguinte, na ordem da fila.
import { bytes_hex, notacao_circunflexo } from '../nucleo/ajudas.js';
import { tela } from '../nucleo/estado.js';
import { invocar } from '../nucleo/nativo.js';
import { linha_de_teclas, registrar, registrar_erro, texto_do_erro } from '../nucleo/registro.js';

// Consumo acima disto é avisado na hora, sem esperar o relógio de 50 ms.
export const ACK_IMEDIATO = 131072;

// Período do aviso do que foi consumido.
export const PERIODO_DO_AVISO_MS = 50;

// Entrada de terminal (teclas digitadas, comandos, respostas de diálogos) de uma sessão ou de um
// terminal do painel. O claude do stream-json não tem terminal para receber teclas.
export function mandar_teclas(r, texto) {
  const t = String(texto ?? '');
  if (r.canal) {
    const comeco = Array.from(t).slice(0, 20).join('');
    registrar(`aba ${r.id}: tecla para o claude do stream-json ignorada (${JSON.stringify(notacao_circunflexo(comeco))})`);
    return;
  }
  linha_de_teclas('pty', `→ PTY ${JSON.stringify(notacao_circunflexo(t))}  ${bytes_hex(t)}`);
  r.fila += t;
  if (r.id && !r.escrevendo) escrever_fila(r);
}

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

// Relógio da página: avisa o consumo de cada sessão e de cada terminal do painel.
export function avisar_todos() {
  for (const s of tela.sessoes) {
    avisar_processado(s);
    for (const t of s.terminais) avisar_processado(t);
  }
}

let relogio = null;

export function ligar_relogio_de_aviso(periodoMs = PERIODO_DO_AVISO_MS) {
  if (relogio) clearInterval(relogio);
  relogio = setInterval(avisar_todos, periodoMs);
  return relogio;
}
