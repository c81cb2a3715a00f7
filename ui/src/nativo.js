// Única porta da página para o lado nativo. Tudo passa por uma "ponte": a real fala com o
// programa pelo esquema uvo://; os testes trocam por uma falsa com definirPonte().
//
// Contrato da ponte:
//   invocar(comando, args)            -> Promise do resultado (JSON já lido); rejeita com o texto do erro
//   invocarBytes(comando, bytes, cab) -> idem, corpo de bytes (ArrayBuffer) e cabeçalhos (ex.: { tipo })
//   ouvir(evento, fn)                 -> função que desfaz a inscrição; fn recebe o valor do evento
//   abrirSaida(aoQuadro)              -> Promise da referência do canal (texto) para `ligar_saida`;
//                                        aoQuadro(Uint8Array) recebe cada quadro de bytes, em ordem

let ponte = null;

export function definirPonte(p) {
  ponte = p;
}

function atual() {
  if (!ponte) throw new Error('ponte com o lado nativo não definida');
  return ponte;
}

export function invocar(comando, args = {}) {
  return atual().invocar(comando, args);
}

export function invocarBytes(comando, bytes, cabecalhos = {}) {
  return atual().invocarBytes(comando, bytes, cabecalhos);
}

export function ouvir(evento, fn) {
  return atual().ouvir(evento, fn);
}

export function abrirSaida(aoQuadro) {
  return atual().abrirSaida(aoQuadro);
}
