// O arquivo das preferências que chega depois do começo, na página de verdade (chromium sem cabeça,
// ponte falsa): a página não espera por ele, começa com a cópia do navegador, e quando ele chega as
// larguras e os nomes dele valem; o que a pessoa mudou antes (um clique de verdade) fica por cima e
// é o que vai ao arquivo, sem que o arquivo tenha sido gravado antes de ser lido. E o que outra
// janela grava depois chega às Configurações abertas, sem apagar o nome que a pessoa digita.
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

describe('preferências que vêm do arquivo', { timeout: 600000 }, () => {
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
        mudancas: { 'uvo.contasFechadas': '1' }, bases: { 'uvo.contasFechadas': '0' } },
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

  // O arquivo em memória (o lado nativo de mentira): lido e gravado por chave, como o de verdade.
  function arquivo_em_memoria() {
    localStorage.clear();
    globalThis.__arquivo = { 'uvo.sessoesNovas': '{"effort":"low"}', 'uvo.contasFechadas': '0' };
    globalThis.__uvoRoteiro = {
      ...(globalThis.__uvoRoteiro ?? {}),
      preferencias: () => ({ valores: { ...globalThis.__arquivo }, existia: true }),
      guardar_preferencias: ({ mudancas }) => {
        for (const [chave, v] of Object.entries(mudancas)) {
          if (v === null) delete globalThis.__arquivo[chave];
          else globalThis.__arquivo[chave] = v;
        }
        return { gravado: true, valores: { ...globalThis.__arquivo } };
      },
    };
  }

  test('outra janela grava: as Configurações abertas mostram, e o nome que a pessoa digita fica', async () => {
    const p = await pagina({ ...ROTEIRO, vastel_estado: null,
      contas_detalhe: [{ nome: 'principal', pasta: '/home/ana/.claude', logada: true, email: null, organizacao: null,
        plano: null, removivel: false }] }, { antes: arquivo_em_memoria });
    await p.locator('#abrir-config').click();
    await p.waitForFunction(() => document.getElementById('config-effort')?.value === 'low'
      && !!document.querySelector('#config-contas-lista .cfg-conta'));
    await p.locator('#config-contas-lista button:text-is("Renomear")').click();
    await p.waitForFunction(() => document.activeElement?.classList.contains('cfg-renomear'));
    await p.keyboard.type('Casa');

    // Outra janela grava o effort e um nome para a conta; o vigia avisa.
    await p.evaluate(() => {
      globalThis.__arquivo['uvo.sessoesNovas'] = '{"effort":"max"}';
      globalThis.__arquivo['uvo.nomesContas'] = '{"principal":"Outra"}';
      globalThis.__uvoPonteTeste.emitir('preferencias-mudaram', null);
    });
    await p.waitForFunction(() => document.getElementById('config-effort').value === 'max');
    assert.deepEqual(await p.evaluate(() => [document.activeElement?.className, document.activeElement?.value]),
      ['cfg-renomear', 'Casa'], 'o nome digitado não se perde');
    // A lista de contas da lateral já diz o nome da outra janela; a página, quando a pessoa desiste.
    await p.waitForFunction(() => document.querySelector('#contas-lista .conta-nome')?.textContent === 'Outra');
    await p.keyboard.press('Escape');
    await p.waitForFunction(() => document.querySelector('#config-contas-lista .cfg-nome')?.textContent === 'Outra');
    assert.equal(await p.evaluate(() => globalThis.__uvoPonteTeste.chamadasDe('guardar_preferencias').length), 0,
      'ler o que a outra gravou não grava nada');
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });
});
