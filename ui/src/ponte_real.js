// A ponte real com o programa, pelo esquema uvo://localhost da janela:
//   comandos   POST /ipc/<comando>, corpo JSON (ou bytes crus com o cabeçalho `tipo`);
//              resposta JSON, bytes crus (application/octet-stream) ou, fora de 2xx, o texto do erro
//              em JSON;
//   eventos    o programa chama window.__uvo.evento(nome, valor), em ordem;
//   saída      POST /saida/<canal> abre uma resposta sem fim de quadros [u32 LE tamanho][bytes];
//              a referência "uvo-canal:<canal>" vai para `ligar_saida`;
//   versão     GET /versao.txt, o texto da versão do programa que está rodando;
//   diálogos   POST /dialogo/<pasta|arquivo>, corpo {titulo, pasta, varios}: o caminho, a lista ou null.
// Só nativo.js usa esta ponte (por definirPonte).

function novoId() {
  if (globalThis.crypto?.randomUUID) return globalThis.crypto.randomUUID();
  const b = new Uint8Array(16);
  globalThis.crypto.getRandomValues(b);
  return Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
}

async function erroDe(resposta) {
  const texto = await resposta.text();
  try {
    const v = JSON.parse(texto);
    return typeof v === 'string' ? v : texto;
  } catch {
    return texto || `falha ${resposta.status}`;
  }
}

async function resultadoDe(resposta) {
  if (!resposta.ok) throw await erroDe(resposta);
  const tipo = resposta.headers.get('content-type') || '';
  if (tipo.startsWith('application/octet-stream')) return resposta.arrayBuffer();
  return resposta.json();
}

// Erros de transporte (a página saindo, o programa fechando) chegam como texto, como os outros.
function comoTexto(e) {
  return typeof e === 'string' ? e : String(e?.message ?? e);
}

// Lê os quadros de um fluxo: cada um [u32 LE tamanho][bytes]; os de tamanho 0 só abrem o fluxo.
export async function lerQuadros(leitor, aoQuadro) {
  let pedacos = [];
  let guardado = 0;
  let falta = -1; // tamanho do quadro em montagem; -1: esperando a cabeça
  let quadro = null;
  let posicao = 0;
  const juntar = (n) => {
    // Tira n bytes da frente dos pedaços guardados, num arranjo só.
    const saida = new Uint8Array(n);
    let feito = 0;
    while (feito < n) {
      const p = pedacos[0];
      const pega = Math.min(p.length, n - feito);
      saida.set(p.subarray(0, pega), feito);
      feito += pega;
      if (pega === p.length) pedacos.shift();
      else pedacos[0] = p.subarray(pega);
    }
    guardado -= n;
    return saida;
  };
  for (;;) {
    const { value, done } = await leitor.read();
    if (done) return;
    let v = value;
    while (v.length > 0) {
      if (quadro) {
        const pega = Math.min(v.length, quadro.length - posicao);
        quadro.set(v.subarray(0, pega), posicao);
        posicao += pega;
        v = v.subarray(pega);
        if (posicao === quadro.length) {
          const pronto = quadro;
          quadro = null;
          falta = -1;
          aoQuadro(pronto);
        }
        continue;
      }
      pedacos.push(v);
      guardado += v.length;
      v = new Uint8Array(0);
      while (!quadro && guardado >= 4) {
        const cabeca = juntar(4);
        falta = cabeca[0] | (cabeca[1] << 8) | (cabeca[2] << 16) | (cabeca[3] * 0x1000000);
        if (falta === 0) {
          falta = -1;
          continue;
        }
        if (guardado >= falta) {
          const pronto = juntar(falta);
          falta = -1;
          aoQuadro(pronto);
          continue;
        }
        // O resto do quadro vem nos próximos pedaços: monta direto no arranjo final.
        quadro = new Uint8Array(falta);
        posicao = 0;
        const resto = juntar(guardado);
        quadro.set(resto, 0);
        posicao = resto.length;
      }
    }
  }
}

// Um POST com corpo JSON no esquema do programa; a resposta lida como as dos comandos.
function postarJson(caminho, corpo) {
  return fetch(caminho, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(corpo ?? {}),
  })
    .then(resultadoDe)
    .catch((e) => Promise.reject(comoTexto(e)));
}

export function criarPonteReal() {
  const ouvintes = new Map(); // nome -> Set de funções

  const ponte = {
    invocar(comando, args = {}) {
      return postarJson(`/ipc/${encodeURIComponent(comando)}`, args);
    },

    invocarBytes(comando, bytes, cabecalhos = {}) {
      // Só ArrayBuffer: um corpo Blob derruba este WebKitGTK.
      let corpo = bytes;
      if (ArrayBuffer.isView(bytes)) corpo = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
      return fetch(`/ipc/${encodeURIComponent(comando)}`, {
        method: 'POST',
        headers: { ...cabecalhos, 'content-type': 'application/octet-stream' },
        body: corpo,
      })
        .then(resultadoDe)
        .catch((e) => Promise.reject(comoTexto(e)));
    },

    ouvir(evento, fn) {
      let fns = ouvintes.get(evento);
      if (!fns) ouvintes.set(evento, (fns = new Set()));
      fns.add(fn);
      return () => fns.delete(fn);
    },

    async abrirSaida(aoQuadro) {
      const id = novoId();
      const resposta = await fetch(`/saida/${id}`, { method: 'POST' });
      if (!resposta.ok) throw await erroDe(resposta);
      lerQuadros(resposta.body.getReader(), aoQuadro).catch(() => {});
      return `uvo-canal:${id}`;
    },

    // O diálogo de pasta ou de arquivo do sistema, aberto pela casca (fora dos comandos).
    dialogo(tipo, opcoes = {}) {
      return postarJson(`/dialogo/${encodeURIComponent(tipo)}`, opcoes);
    },

    // A versão do programa; '' quando ele não a serve.
    async versao() {
      try {
        const resposta = await fetch('/versao.txt');
        return resposta.ok ? (await resposta.text()).trim() : '';
      } catch {
        return '';
      }
    },

    // Chamado pelo programa para cada evento, na ordem em que foram emitidos.
    evento(nome, valor) {
      const fns = ouvintes.get(nome);
      if (!fns) return;
      for (const fn of [...fns]) {
        try {
          fn(valor);
        } catch (e) {
          // Um ouvinte com defeito não impede os outros nem os eventos seguintes.
          setTimeout(() => {
            throw e;
          });
        }
      }
    },
  };
  globalThis.__uvo = ponte;
  return ponte;
}
