// A ponte real com o programa, pelo esquema uvo://localhost da janela:
//   comandos   POST /ipc/<comando>, corpo JSON (ou bytes crus com o cabeçalho `tipo`);
//              resposta JSON, bytes crus (application/octet-stream) ou, fora de 2xx, o texto do erro
//              em JSON;
//   eventos    o programa chama window.__uvo.evento(nome, valor), em ordem;
//   saída      POST /saida-ws/<canal> dá o endereço de um WebSocket em 127.0.0.1 (com um segredo
//              de uma conexão só) que traz os quadros [u32 LE tamanho][bytes] em mensagens e leva
//              as confirmações (`processado`); sem ele, POST /saida/<canal> abre uma resposta sem
//              fim dos mesmos quadros. Os pedaços saem assim que chegam;
//              a referência "uvo-canal:<canal>" vai para `ligar_saida`;
//   versão     GET /versao.txt, o texto da versão do programa que está rodando;
//   diálogos   POST /dialogo/<pasta|arquivo>, corpo {titulo, pasta, varios}: o caminho, a lista ou null.
//   imagem     POST /area/imagem: a imagem da área de transferência em PNG, ou null.
//   artefato   POST /artefato, corpo o HTML (com o cabeçalho `tamanho`): o endereço uvo-artefato://… que
//              a moldura carrega uma vez.
// Só nativo.js usa esta ponte (por definirPonte).

import { CORPO_GRANDE } from './json_grande_fatias.js';

// O maior HTML de artefato que a casca guarda (o mesmo teto com que ele chega do Vastel), e o texto
// da recusa, igual ao da casca.
export const MAIOR_ARTEFATO = 64 * 1024 * 1024;
export function textoDoArtefatoGrande(bytes) {
  return `artefato grande demais: ${Math.ceil(bytes / (1024 * 1024))} MB (o limite é ${MAIOR_ARTEFATO / (1024 * 1024)} MB)`;
}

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
  const corpo = await resposta.arrayBuffer();
  if (corpo.byteLength <= CORPO_GRANDE) return JSON.parse(new TextDecoder().decode(corpo));
  // Um corpo grande (a planilha do visualizador) é lido fora da página, em fatias.
  const { ler_json } = await import('./json_grande.js');
  return ler_json(corpo);
}

// O pedido que nem chegou ao programa: o motor diz em inglês, e a pessoa lê o texto ao lado de
// frases em português. Um motivo desconhecido fica como veio.
const FALHAS_DO_TRANSPORTE = new Map([
  ['Load failed', 'a ligação com o programa falhou'],
  ['Failed to fetch', 'a ligação com o programa falhou'],
  ['NetworkError when attempting to fetch resource.', 'a ligação com o programa falhou'],
]);

// Erros de transporte (a página saindo, o programa fechando) chegam como texto, como os outros.
function comoTexto(e) {
  if (typeof e === 'string') return e;
  const texto = String(e?.message ?? e);
  return (e instanceof TypeError && FALHAS_DO_TRANSPORTE.get(texto)) || texto;
}

// Lê os quadros de um fluxo: cada um [u32 LE tamanho][bytes]; os de tamanho 0 só abrem o fluxo.
// Cada pedaço de um quadro sai assim que chega, sem esperar o resto nem copiar: aoQuadro(bytes,
// resta), com quanto do mesmo quadro ainda vem (0 no último pedaço). Esperar o quadro inteiro
// deixava o terminal parado enquanto um quadro grande atravessava o esquema.
export function novoLeitorDeQuadros(aoQuadro) {
  const cabeca = new Uint8Array(4);
  let naCabeca = 0; // bytes da cabeça já lidos
  let resta = 0; // bytes do quadro atual que ainda não saíram
  return (value) => {
    let pos = 0;
    while (pos < value.length) {
      if (resta === 0) {
        const pega = Math.min(4 - naCabeca, value.length - pos);
        cabeca.set(value.subarray(pos, pos + pega), naCabeca);
        naCabeca += pega;
        pos += pega;
        if (naCabeca < 4) break;
        naCabeca = 0;
        resta = cabeca[0] | (cabeca[1] << 8) | (cabeca[2] << 16) | (cabeca[3] * 0x1000000);
        continue;
      }
      const pega = Math.min(resta, value.length - pos);
      resta -= pega;
      aoQuadro(value.subarray(pos, pos + pega), resta);
      pos += pega;
    }
  };
}

export async function lerQuadros(leitor, aoQuadro) {
  const ler = novoLeitorDeQuadros(aoQuadro);
  for (;;) {
    const { value, done } = await leitor.read();
    if (done) return;
    ler(value);
  }
}

// O canal por WebSocket em 127.0.0.1: o endereço (com o segredo de uma conexão só) vem do
// esquema; a conexão aberta, ou null quando não abriu (a página fica com o fluxo do esquema).
function conectar(endereco) {
  return new Promise((ok) => {
    let ws;
    try {
      ws = new WebSocket(endereco);
    } catch {
      ok(null);
      return;
    }
    ws.binaryType = 'arraybuffer';
    ws.onopen = () => ok(ws);
    ws.onerror = () => ok(null);
    ws.onclose = () => ok(null);
  });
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
  let socket = null; // o canal por WebSocket, enquanto aberto

  const ponte = {
    invocar(comando, args = {}) {
      // A confirmação do que a página consumiu vai pela conexão do canal, fora da thread
      // principal do programa; sem ela, pelo esquema como os outros comandos.
      if (comando === 'processado' && socket && socket.readyState === 1) {
        socket.send(JSON.stringify({ id: args.id, bytes: args.bytes }));
        return Promise.resolve(null);
      }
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
      const ws = await fetch(`/saida-ws/${id}`, { method: 'POST' })
        .then((r) => (r.ok ? r.json() : null))
        .then((v) => (v && typeof v.endereco === 'string' ? conectar(v.endereco) : null))
        .catch(() => null);
      if (ws) {
        const ler = novoLeitorDeQuadros(aoQuadro);
        ws.onmessage = (e) => ler(new Uint8Array(e.data));
        ws.onclose = (e) => {
          if (socket !== ws) return; // trocada por um canal novo
          socket = null;
          // Sem a conexão a saída das abas para (como parava com o fluxo quebrado): fica no registro.
          postarJson('/ipc/registrar', { linha: `saída: a conexão do canal caiu (código ${e?.code ?? '?'})` }).catch(() => {});
        };
        if (socket) socket.close();
        socket = ws;
        return `uvo-canal:${id}`;
      }
      // Outro nome: o canal por WebSocket pedido acima continua com o dele.
      const cano = novoId();
      const resposta = await fetch(`/saida/${cano}`, { method: 'POST' });
      if (!resposta.ok) throw await erroDe(resposta);
      lerQuadros(resposta.body.getReader(), aoQuadro).catch(() => {});
      return `uvo-canal:${cano}`;
    },

    // O diálogo de pasta ou de arquivo do sistema, aberto pela casca (fora dos comandos).
    dialogo(tipo, opcoes = {}) {
      return postarJson(`/dialogo/${encodeURIComponent(tipo)}`, opcoes);
    },

    // A imagem copiada (uma captura de tela), que a colagem da WebKitGTK não traz: um Blob PNG, ou
    // null quando a área de transferência não tem imagem.
    async imagemCopiada() {
      const resposta = await fetch('/area/imagem', { method: 'POST' });
      if (!resposta.ok) throw await erroDe(resposta);
      if (!String(resposta.headers.get('content-type') ?? '').startsWith('image/')) return null;
      const bytes = await resposta.arrayBuffer();
      return new Blob([bytes], { type: 'image/png' });
    },

    // O HTML de um artefato entregue à casca: o endereço de onde a moldura o carrega, com a
    // política própria do artefato (fora dos comandos).
    // Grande demais não sai da página: o tamanho em UTF-8 nunca é menor que o número de unidades
    // do texto, então um texto longo demais é recusado antes de ser codificado, e o codificado,
    // antes de ser enviado. A casca lê o tamanho declarado e recusa também, sem ler o corpo.
    async artefato(html) {
      const texto = String(html ?? '');
      if (texto.length > MAIOR_ARTEFATO) throw textoDoArtefatoGrande(texto.length);
      const bytes = new TextEncoder().encode(texto);
      if (bytes.byteLength > MAIOR_ARTEFATO) throw textoDoArtefatoGrande(bytes.byteLength);
      const resposta = await fetch('/artefato', {
        method: 'POST',
        headers: { 'content-type': 'text/html; charset=utf-8', tamanho: String(bytes.byteLength) },
        // Só ArrayBuffer: um Blob no corpo derruba esta WebKitGTK.
        body: bytes.byteLength === bytes.buffer.byteLength ? bytes.buffer : bytes.slice().buffer,
      }).catch((e) => Promise.reject(comoTexto(e)));
      return resultadoDe(resposta);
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
