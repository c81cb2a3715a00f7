// A pergunta de confiança na pasta, do lado do modelo. Uma sessão de stream-json não mostra o
// diálogo do claude, e o lado nativo não abre uma pasta que ninguém marcou como confiável: a página
// pergunta antes. "Sim" grava a confiança na lista do UVO; "Não" encerra a sessão sem processo
// nenhum. A caixa com a pergunta é desenhada por vistas/confianca.js.
import { tela } from '../nucleo/estado.js';
import { invocar } from '../nucleo/nativo.js';
import { registrar, registrar_erro, texto_do_erro } from '../nucleo/registro.js';
import { renderizar } from '../nucleo/render.js';
import { devolver_envio_pendente, mudar_estado } from './sessoes.js';
import { pedir } from '../nucleo/sinais.js';

const { focar_sessao } = pedir;


export const MOTIVO_CONFIANCA = 'confiar na pasta';
export const TELA_RECUSADA = 'A pasta não foi marcada como confiável: o claude não abriu.';

const pendentes = new Map(); // sessão → resolve da resposta

export function esperando_resposta(s) {
  return pendentes.has(s);
}

// Põe a pergunta e devolve a promessa da resposta: true (confiar e seguir), false ("Não") ou o texto
// do motivo de a confiança não se gravar.
export function perguntar(s) {
  const anterior = pendentes.get(s);
  if (anterior) anterior(false);
  s.perguntaConfianca = true;
  registrar(`confiança: ${s.cwd} não é confiável na conta ${s.conta}: o UVO pergunta antes de abrir`);
  mudar_estado(s, 'esperando', MOTIVO_CONFIANCA);
  return new Promise((ok) => pendentes.set(s, ok));
}

export function responder(s, sim) {
  const ok = pendentes.get(s);
  if (!ok) return;
  pendentes.delete(s);
  s.perguntaConfianca = false;
  // A caixa que tinha o foco some: o que a pessoa digita em seguida vai para o campo da sessão.
  const focar = () => {
    if (tela.selecionada === s) focar_sessao(s);
  };
  if (!sim) {
    ok(false);
    renderizar();
    focar();
    return;
  }
  let chamada;
  try {
    chamada = Promise.resolve(invocar('confiar_na_pasta', { conta: s.conta, cwd: s.cwd }));
  } catch (e) {
    chamada = Promise.reject(e);
  }
  renderizar();
  focar();
  chamada.then(() => {
    registrar(`confiança: ${s.cwd} marcada pelo UVO na conta ${s.conta}`);
    mudar_estado(s, 'abrindo');
    ok(true);
  }, (e) => {
    const motivo = texto_do_erro(e);
    registrar_erro(`confiança: ${motivo}`);
    ok(motivo || false);
  });
}

// "Não" (ou a gravação que falhou, com o motivo): a sessão acaba aqui, sem processo.
export function recusar(s, motivo = '') {
  if (!tela.sessoes.includes(s)) return;
  s.viva = false;
  s.telaFinal = [motivo ? `A pasta não foi marcada como confiável (${motivo}): o claude não abriu.` : TELA_RECUSADA];
  devolver_envio_pendente(s);
  registrar(`confiança: ${s.cwd} recusada na conta ${s.conta}: a sessão não abriu`);
  mudar_estado(s, 'encerrada');
}

// Só para os testes.
export function esquecer_pendentes() {
  pendentes.clear();
}
