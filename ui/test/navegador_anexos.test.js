// Imagens anexadas na página de verdade (chromium sem cabeça): a que cabe vai como está; a grande
// demais (bytes ou lado) vira JPEG de no máximo 2000 px no lado maior; a transparente ganha fundo
// branco; e o bloco de cada anexo sai na ordem, com o texto por último.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { suite_de_navegador } from './apoio/navegador.js';

const ROTEIRO = {
  config: { contas: ['principal'], claude: '/usr/bin/claude', cwdPadrao: '/home/ana', webgl: false, buildWindows: 0,
    semSessaoInicial: true, abrir: [], estresse: 0, diagnostico: false, raizes: [] },
  sessoes_para_retomar: [],
  perfis_de_terminal: [],
  registrar: true,
  catalogo: { fonte: 'pastas', erro: null, projetos: [], repos: [] },
  uso_contas: [],
  contas_detalhe: [],
};

describe('anexos na página', { timeout: 600000 }, () => {
  const suite = suite_de_navegador({ antes: before, depois: after });

  test('imagens: como estão quando cabem, JPEG reduzido quando não, fundo branco no transparente', async () => {
    const p = await suite.pagina(ROTEIRO);
    const r = await p.evaluate(async () => {
      // Os anexos vêm com o composer, no pedaço da conversa.
      const { anexos } = await globalThis.__uvoTeste.sob_demanda.carregar_painel('conversa');
      // Um PNG de w×h: ruído (não comprime) ou transparente.
      const png = async (w, h, ruido) => {
        const c = new OffscreenCanvas(w, h);
        const ctx = c.getContext('2d');
        if (ruido) {
          const img = ctx.createImageData(w, h);
          for (let i = 0; i < img.data.length; i++) img.data[i] = (i * 2654435761) >>> 24;
          ctx.putImageData(img, 0, 0);
        }
        return new Uint8Array(await (await c.convertToBlob({ type: 'image/png' })).arrayBuffer());
      };
      const medir = async ({ dados, tipo }) => {
        const bytes = Uint8Array.from(atob(dados), (ch) => ch.charCodeAt(0));
        const mapa = await createImageBitmap(new Blob([bytes], { type: tipo }));
        const c = new OffscreenCanvas(mapa.width, mapa.height);
        const ctx = c.getContext('2d');
        ctx.drawImage(mapa, 0, 0);
        const px = [...ctx.getImageData(0, 0, 1, 1).data];
        return { tipo, largura: mapa.width, altura: mapa.height, tamanho: bytes.length, px };
      };
      const grande = await png(3000, 2000, true);
      const comprida = await png(8000, 100, true);
      const pequena = await png(300, 200, true);
      const transparente = await png(9000, 10, false);
      const blocos = await anexos.montar_conteudo('veja', ['/a/pequena.png', '/a/notas.txt'],
        async () => pequena.buffer);
      return {
        tamanhoDaGrande: grande.length,
        grande: await medir(await anexos.preparar_imagem(grande, 'image/png')),
        comprida: await medir(await anexos.preparar_imagem(comprida, 'image/png')),
        pequena: await anexos.preparar_imagem(pequena, 'image/png'),
        pequenaBase64: anexos.em_base64(pequena),
        transparente: await medir(await anexos.preparar_imagem(transparente, 'image/png')),
        blocos: blocos.map((b) => [b.type, b.source?.media_type ?? b.text]),
      };
    });
    assert.ok(r.tamanhoDaGrande > 3500000, `o PNG de ruído passa do limite (${r.tamanhoDaGrande})`);
    assert.equal(r.grande.tipo, 'image/jpeg');
    assert.ok(r.grande.largura <= 2000 && r.grande.altura <= 1333, JSON.stringify(r.grande));
    assert.ok(r.grande.tamanho <= 3500000);
    assert.deepEqual([r.comprida.tipo, r.comprida.largura <= 2000], ['image/jpeg', true]);
    assert.deepEqual(r.pequena, { dados: r.pequenaBase64, tipo: 'image/png' }, 'a que cabe vai como está');
    assert.equal(r.transparente.tipo, 'image/jpeg');
    assert.ok(r.transparente.px.slice(0, 3).every((c) => c > 245), `fundo branco: ${r.transparente.px}`);
    assert.deepEqual(r.blocos, [['image', 'image/png'], ['text', 'veja\n\nArquivo anexado:\n- /a/notas.txt']]);
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });
});
