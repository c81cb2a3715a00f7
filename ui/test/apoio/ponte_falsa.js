// Ponte falsa com o lado nativo, para os testes (no node e na página do navegador).
// Responde comandos por roteiro, guarda cada chamada, e deixa o teste emitir eventos e
// empurrar quadros de saída no formato do programa: [u32 aba][u32 tamanho][bytes], little-endian.

const MARCA_FALHA = Symbol.for('uvo.ponteFalsa.falha');

// Resposta de roteiro que faz o comando falhar com o texto dado.
export function falha(texto) {
  return { [MARCA_FALHA]: true, texto: String(texto) };
}

const MARCA_CORPO = Symbol.for('uvo.ponteFalsa.corpoJson');

// Resposta de roteiro dada como o corpo JSON que o programa mandaria (bytes em UTF-8): a página o
// lê pelo mesmo caminho da ponte real (__uvoTeste.json_grande), sem a cópia da ponte falsa.
export function corpo_json(bytes) {
  return { [MARCA_CORPO]: true, bytes };
}

function copia(v) {
  if (v === undefined) return undefined;
  try {
    return structuredClone(v);
  } catch {
    return v;
  }
}

// Monta um quadro de saída: entradas [{id, dados}] com dados em texto (UTF-8) ou bytes.
export function montar_quadro(entradas) {
  const partes = entradas.map(({ id, dados }) => [id >>> 0,
    typeof dados === 'string' ? new TextEncoder().encode(dados) : new Uint8Array(dados)]);
  const total = partes.reduce((n, [, b]) => n + 8 + b.length, 0);
  const quadro = new Uint8Array(total);
  const vista = new DataView(quadro.buffer);
  let pos = 0;
  for (const [id, bytes] of partes) {
    vista.setUint32(pos, id, true);
    vista.setUint32(pos + 4, bytes.length, true);
    quadro.set(bytes, pos + 8);
    pos += 8 + bytes.length;
  }
  return quadro;
}

// roteiro: comando → valor, função (args) → valor ou promessa, ou falha(texto).
// estrita: um comando sem roteiro falha em vez de responder null.
export function criarPonteFalsa(roteiro = {}, { estrita = false } = {}) {
  const respostas = new Map(Object.entries(roteiro));
  const chamadas = [];
  const ouvintes = new Map();
  let aoQuadro = null;

  async function responder(comando, args) {
    if (!respostas.has(comando)) {
      if (estrita) throw `sem roteiro para ${comando}`;
      return null;
    }
    let r = respostas.get(comando);
    try {
      if (typeof r === 'function') r = await r(args);
    } catch (e) {
      throw typeof e === 'string' ? e : String(e?.message ?? e);
    }
    if (r && r[MARCA_FALHA]) throw r.texto;
    if (r && r[MARCA_CORPO]) {
      const modulo = globalThis.__uvoTeste?.json_grande;
      return modulo ? (await modulo()).ler_json(r.bytes) : JSON.parse(new TextDecoder().decode(r.bytes));
    }
    return copia(r);
  }

  return {
    chamadas,

    invocar(comando, args = {}) {
      chamadas.push({ comando, args: copia(args), em: Date.now() });
      return responder(comando, args);
    },

    invocarBytes(comando, bytes, cabecalhos = {}) {
      chamadas.push({ comando, bytes: new Uint8Array(bytes), cabecalhos: copia(cabecalhos), em: Date.now() });
      return responder(comando, { bytes, cabecalhos });
    },

    ouvir(evento, fn) {
      if (!ouvintes.has(evento)) ouvintes.set(evento, new Set());
      ouvintes.get(evento).add(fn);
      return () => ouvintes.get(evento)?.delete(fn);
    },

    // A versão do programa; o roteiro a dá com a chave __versao.
    versao() {
      const v = respostas.get('__versao');
      return Promise.resolve(typeof v === 'string' ? v : '0.1.0');
    },

    // A imagem copiada que a casca leria da área de transferência: os bytes da chave __imagemCopiada
    // do roteiro, como um Blob PNG, ou null.
    imagemCopiada() {
      chamadas.push({ comando: '__imagemCopiada', args: {}, em: Date.now() });
      const bytes = respostas.get('__imagemCopiada');
      return Promise.resolve(bytes ? new Blob([new Uint8Array(bytes)], { type: 'image/png' }) : null);
    },

    // O artefato entregue à casca: o endereço que a chave __artefato do roteiro dá para {html}
    // (na página de teste, o servidor o serve), ou about:blank.
    artefato(html) {
      chamadas.push({ comando: '__artefato', args: { html }, em: Date.now() });
      if (!respostas.has('__artefato')) return Promise.resolve('about:blank');
      return responder('__artefato', { html });
    },

    abrirSaida(fn) {
      aoQuadro = fn;
      return Promise.resolve('canal-falso');
    },

    // ---- controles do teste ----

    responder(comando, resposta) {
      respostas.set(comando, resposta);
    },

    // Na página, onde o teste não importa este módulo: corpoJson(bytes) é corpo_json(bytes).
    corpoJson: corpo_json,

    // Entrega um evento a quem ouve; devolve quantos ouvintes o receberam.
    emitir(evento, valor) {
      const fns = [...(ouvintes.get(evento) ?? [])];
      for (const fn of fns) fn(copia(valor));
      return fns.length;
    },

    ouvindo(evento) {
      return ouvintes.get(evento)?.size ?? 0;
    },

    // Sem canal aberto o quadro se perde, como no programa; devolve se foi entregue.
    empurrarQuadro(bytes) {
      if (!aoQuadro) return false;
      aoQuadro(bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));
      return true;
    },

    empurrarSaida(entradas) {
      return this.empurrarQuadro(montar_quadro(entradas));
    },

    chamadasDe(comando) {
      return chamadas.filter((c) => c.comando === comando);
    },

    limpar() {
      chamadas.length = 0;
    },
  };
}
