// O arquivo das preferências que chega depois do começo, na página de verdade (chromium sem cabeça,
// ponte falsa): a página não espera por ele, começa com a cópia do navegador, e quando ele chega as
// larguras e os nomes dele valem; o que a pessoa mudou antes (um clique de verdade) fica por cima e
// é o que vai ao arquivo, sem que o arquivo tenha sido gravado antes de ser lido.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { suite_de_navegador, RESPOSTAS_COMUNS } from './apoio/navegador.js';

const ROTEIRO = {
  config: { contas: ['principal'], claude: '/usr/bin/claude', cwdPadrao: '/p', webgl: false,
    buildWindows: 0, semSessaoInicial: true, abrir: [], estresse: 0, diagnostico: false, raizes: [] },
  ...RESPOSTAS_COMUNS,
  catalogo: null,
  uso_contas: [],
  contas_detalhe: [],
  guardar_preferencias: null,
};

// Antes do app: a cópia do navegador e a leitura do arquivo que só responde quando o teste quiser.
function navegador_e_arquivo_que_demora() {
  localStorage.clear();
  localStorage.setItem('uvo.larguras', '{"lateral":420}');
  localStorage.setItem('uvo.contasFechadas', '0');
  globalThis.__uvoRoteiro = {
    ...(globalThis.__uvoRoteiro ?? {}),
    preferencias: () => new Promise((ok) => {
      globalThis.__entregarPreferencias = ok;
    }),
  };
}

describe('preferências que chegam tarde', { timeout: 600000 }, () => {
  const { pagina } = suite_de_navegador({ antes: before, depois: after });

  test('o começo segue sem o arquivo; quando ele chega vale, e a mudança da pessoa fica por cima', async () => {
    // `pagina` só volta depois de `config`: o começo não esperou o arquivo.
    const p = await pagina(ROTEIRO, { antes: navegador_e_arquivo_que_demora });
    const largura = () => p.evaluate(() => document.getElementById('lateral').getBoundingClientRect().width);
    const aberta = () => p.evaluate(() => document.getElementById('contas-alternar').getAttribute('aria-expanded'));
    assert.equal(await p.evaluate(() => typeof globalThis.__entregarPreferencias), 'function', 'o arquivo ainda não veio');
    assert.equal(await largura(), 420, 'a cópia do navegador serve enquanto isso');
    assert.equal(await aberta(), 'true');

    // A pessoa fecha a lista de contas antes de o arquivo chegar: nada vai ao arquivo ainda.
    await p.locator('#contas-alternar').click();
    assert.equal(await aberta(), 'false');
    assert.deepEqual(await p.evaluate(() => globalThis.__uvoPonteTeste.chamadasDe('guardar_preferencias')), []);

    await p.evaluate(() => globalThis.__entregarPreferencias({ existia: true, valores: {
      'uvo.larguras': '{"lateral":360}',
      'uvo.contasFechadas': '0',
      'uvo.nomesContas': '{"principal":"Ana"}',
    } }));
    await p.waitForFunction(() => document.getElementById('lateral').getBoundingClientRect().width === 360);
    await p.waitForFunction(() => document.querySelector('#contas-lista .conta-nome')?.textContent === 'Ana');
    assert.equal(await aberta(), 'false', 'a mudança da pessoa vale sobre o arquivo');
    await p.waitForFunction(() => globalThis.__uvoPonteTeste.chamadasDe('guardar_preferencias').length === 1);
    assert.deepEqual(await p.evaluate(() => globalThis.__uvoPonteTeste.chamadasDe('guardar_preferencias').map((c) => c.args)), [
      { valores: { 'uvo.larguras': '{"lateral":360}', 'uvo.contasFechadas': '1', 'uvo.nomesContas': '{"principal":"Ana"}' },
        mudancas: { 'uvo.contasFechadas': '1' } },
    ]);
    assert.deepEqual(await p.evaluate(() => ({ ...localStorage })),
      { 'uvo.larguras': '{"lateral":360}', 'uvo.contasFechadas': '1', 'uvo.nomesContas': '{"principal":"Ana"}' });

    // Depois, cada mudança vai ao arquivo.
    await p.locator('#contas-alternar').click();
    await p.waitForFunction(() => globalThis.__uvoPonteTeste.chamadasDe('guardar_preferencias').length === 2);
    assert.equal(await p.evaluate(() => globalThis.__uvoPonteTeste.chamadasDe('guardar_preferencias')[1].args.valores['uvo.contasFechadas']), '0');
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });
});
