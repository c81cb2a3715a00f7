// Os anexos de uma mensagem do stream-json: imagens lidas, reconhecidas pelos bytes e, quando não
// cabem nos limites do Claude, recodificadas em JPEG; PDFs embutidos como documento; todo o resto
// (e o que não deu para embutir) vai pelo caminho no texto, para o claude ler sozinho.
import { ultimo_componente } from '../nucleo/ajudas.js';
import { invocar } from '../nucleo/nativo.js';
import { registrar, registrar_erro, texto_do_erro } from '../nucleo/registro.js';

export const LIMITE_DO_PDF = 20971520;
export const LIMITE_DA_IMAGEM = 3500000;
export const LADO_MAXIMO = 7900;
export const LADO_DA_REDUCAO = 2000;
export const QUALIDADES = [0.85, 0.70, 0.55, 0.40];

const TIPOS_DE_IMAGEM = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp' };

export function extensao(caminho) {
  const nome = ultimo_componente(caminho);
  const i = nome.lastIndexOf('.');
  return i < 0 ? '' : nome.slice(i + 1).toLowerCase();
}

export function tipo_pelo_conteudo(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const comeca = (...xs) => xs.every((x, i) => b[i] === x);
  if (comeca(137, 80, 78, 71)) return 'image/png';
  if (comeca(255, 216, 255)) return 'image/jpeg';
  if (comeca(71, 73, 70, 56)) return 'image/gif';
  if (comeca(82, 73, 70, 70) && b[8] === 87 && b[9] === 69 && b[10] === 66 && b[11] === 80) return 'image/webp';
  if (comeca(37, 80, 68, 70)) return 'application/pdf';
  return null;
}

export function em_base64(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const partes = [];
  for (let i = 0; i < b.length; i += 32768) partes.push(String.fromCharCode.apply(null, b.subarray(i, i + 32768)));
  return btoa(partes.join(''));
}

function escala_inicial(largura, altura) {
  return Math.min(1, LADO_DA_REDUCAO / Math.max(largura, altura));
}

// As tentativas de JPEG: escala e qualidade de cada uma, até quatro.
export function tentativas_de_reducao(largura, altura) {
  let s = escala_inicial(largura, altura);
  return QUALIDADES.map((q) => {
    const t = { largura: Math.max(1, Math.round(largura * s)), altura: Math.max(1, Math.round(altura * s)), qualidade: q };
    s *= 0.75;
    return t;
  });
}

function canvas_de(largura, altura) {
  if (typeof OffscreenCanvas === 'function') return new OffscreenCanvas(largura, altura);
  const c = document.createElement('canvas');
  c.width = largura;
  c.height = altura;
  return c;
}

async function jpeg_de(canvas, qualidade) {
  if (typeof canvas.convertToBlob === 'function') return canvas.convertToBlob({ type: 'image/jpeg', quality: qualidade });
  return new Promise((ok) => canvas.toBlob(ok, 'image/jpeg', qualidade));
}

export async function preparar_imagem(bytes, tipo) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let mapa;
  try {
    mapa = await createImageBitmap(new Blob([b], { type: tipo }));
  } catch {
    throw new Error('não deu para ler a imagem');
  }
  try {
    if (b.length <= LIMITE_DA_IMAGEM && Math.max(mapa.width, mapa.height) <= LADO_MAXIMO) return { dados: em_base64(b), tipo };
    const tentativas = tentativas_de_reducao(mapa.width, mapa.height);
    for (let i = 0; i < tentativas.length; i++) {
      const t = tentativas[i];
      const c = canvas_de(t.largura, t.altura);
      const ctx = c.getContext('2d');
      ctx.fillStyle = '#ffffff';
      ctx.fillRect(0, 0, t.largura, t.altura);
      ctx.drawImage(mapa, 0, 0, t.largura, t.altura);
      const blob = await jpeg_de(c, t.qualidade);
      if (!blob) throw new Error('não deu para reduzir a imagem');
      const saida = new Uint8Array(await blob.arrayBuffer());
      if (saida.length <= LIMITE_DA_IMAGEM || i === tentativas.length - 1) return { dados: em_base64(saida), tipo: 'image/jpeg' };
    }
    throw new Error('não deu para reduzir a imagem');
  } finally {
    mapa.close?.();
  }
}

// O texto da mensagem com a lista dos arquivos que vão pelo caminho.
export function texto_com_caminhos(texto, caminhos) {
  let t = String(texto ?? '');
  if (caminhos.length) {
    t += `\n\n${caminhos.length === 1 ? 'Arquivo anexado' : 'Arquivos anexados'}:\n${caminhos.map((c) => `- ${c}`).join('\n')}`;
  }
  return t.trim();
}

export async function montar_conteudo(texto, caminhos, ler = (c) => invocar('bytes_do_arquivo', { caminho: c, escolhido: true })) {
  const blocos = [];
  const listados = [];
  for (const caminho of Array.isArray(caminhos) ? caminhos : []) {
    const ext = extensao(caminho);
    if (!TIPOS_DE_IMAGEM[ext] && ext !== 'pdf') {
      listados.push(caminho);
      continue;
    }
    try {
      const bytes = new Uint8Array(await ler(caminho));
      const tipo = tipo_pelo_conteudo(bytes);
      if (!tipo) throw new Error('o conteúdo não é de imagem nem de PDF');
      if (tipo === 'application/pdf') {
        if (bytes.length > LIMITE_DO_PDF) {
          registrar(`anexo ${caminho}: PDF de ${Math.round(bytes.length / 1048576)} MB vai pelo caminho`);
          listados.push(caminho);
          continue;
        }
        blocos.push({ type: 'document', source: { type: 'base64', media_type: 'application/pdf', data: em_base64(bytes) }, title: ultimo_componente(caminho) });
        continue;
      }
      const { dados, tipo: final } = await preparar_imagem(bytes, tipo);
      blocos.push({ type: 'image', source: { type: 'base64', media_type: final, data: dados } });
    } catch (e) {
      registrar_erro(`anexo ${caminho}: ${texto_do_erro(e)}`);
      listados.push(caminho);
    }
  }
  const t = texto_com_caminhos(texto, listados);
  if (t) blocos.push({ type: 'text', text: t });
  return blocos;
}
