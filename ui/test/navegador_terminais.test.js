// Sessões e terminais na página de verdade (chromium sem cabeça, xterm.js de verdade, ponte
// falsa): a caixa de confiança com a guarda de 500 ms, as teclas das vistas de terminal, o painel
// de terminal (lista, menu dos shells, altura, maximizar) e o começo sem claude.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { abrir_chromium, abrir_pagina, construir, servir, RAIZ_UI, RESPOSTAS_COMUNS } from './apoio/navegador.js';

const doisQuadros = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
const SAIDA = join(RAIZ_UI, 'test', 'saida');

const ROTEIRO = {
  ...RESPOSTAS_COMUNS,
  config: { contas: ['principal'], claude: '/usr/bin/claude', cwdPadrao: '/home/ana', webgl: true, buildWindows: 0,
    semSessaoInicial: false, abrir: [], estresse: 0, diagnostico: true },
  perfis_de_terminal: [
    { id: 'bash', nome: 'Bash', rotulo: 'bash' },
    { id: 'fish', nome: 'Fish', rotulo: 'fish' },
  ],
  confiar_na_pasta: true,
  confianca_da_pasta: true,
  catalogo: [],
};

// Na página: `abrir` dá ids novos; o relógio da página passa a ser o do teste.
function preparar_pagina() {
  const P = globalThis.__uvoPonteTeste;
  let proximo = 1;
  P.responder('abrir', ({ pedido }) => ({ id: proximo++, pid: 1000 + proximo, cwd: pedido.cwd || '/home/ana', confiavel: true }));
  globalThis.__agora = Date.now();
  globalThis.__uvoTeste.configurar_ambiente({ agora: () => globalThis.__agora });
  globalThis.__copiados = [];
  globalThis.__uvoTeste.vistas.definir_fabrica({
    copiar: (texto) => {
      globalThis.__copiados.push(texto);
      return Promise.resolve();
    },
  });
}

const escritos = () => globalThis.__uvoPonteTeste.chamadasDe('escrever').map((c) => c.args);

// O painel de terminal vem sob demanda: carregar_painel('painel') o dá (carregado uma vez).
describe('sessões e terminais na página', { timeout: 600000 }, () => {
  let pasta;
  let servidor;
  let base;
  let navegador;

  before(async () => {
    pasta = await construir();
    ({ servidor, base } = await servir(pasta));
    navegador = await abrir_chromium();
    mkdirSync(SAIDA, { recursive: true });
  });

  after(async () => {
    await navegador?.fechar();
    servidor?.close();
    if (pasta) rmSync(pasta, { recursive: true, force: true });
  });

  async function pagina(roteiro = ROTEIRO, opcoes = {}) {
    const p = await abrir_pagina(navegador.contexto, base, { roteiro, ...opcoes });
    await p.waitForFunction(() => globalThis.__uvoPonteTeste.chamadasDe('config').length === 1);
    await p.evaluate(preparar_pagina);
    return p;
  }

  test('caixa de confiança: Enter antes de 500 ms não responde, depois responde "Sim"', async () => {
    const p = await pagina({ ...ROTEIRO, confianca_da_pasta: false });
    await p.evaluate(() => {
      globalThis.__abrindo = globalThis.__uvoTeste.abertura.abrir_sessao('claude', 'principal', '/home/ana/nova');
    });
    await p.waitForSelector('#quadro-claude .decisao-caixa');
    const caixa = await p.evaluate(() => {
      const area = document.getElementById('quadro-claude');
      return {
        escondida: area.hidden,
        titulo: area.querySelector('.decisao-titulo').textContent,
        pasta: area.querySelector('.quadro-pasta').textContent,
        texto: area.querySelectorAll('.decisao-texto')[1].textContent,
        botoes: [...area.querySelectorAll('.decisao-acoes button')].map((b) => [b.textContent, b.className]),
        foco: document.activeElement === area.querySelector('.decisao-caixa'),
        estado: document.getElementById('cab-estado').textContent,
        motivo: document.getElementById('cab-motivo').textContent,
      };
    });
    assert.deepEqual(caixa, {
      escondida: false,
      titulo: 'Confiar nesta pasta?',
      pasta: '/home/ana/nova',
      texto: 'O claude vai poder ler, editar e executar arquivos nela, e os hooks e servidores MCP da pasta rodam assim '
        + 'que a sessão abrir. Se a pasta não é sua nem de alguém de confiança, veja o que tem nela antes. "Sim" vale '
        + 'para esta conta no UVO; "Não" não abre a sessão.',
      botoes: [['Sim, confio nesta pasta', 'botao primario'], ['Não, fechar', 'botao']],
      foco: true,
      estado: 'Esperando você',
      motivo: '· confiar na pasta',
    });
    await p.evaluate(doisQuadros);
    await p.screenshot({ path: join(SAIDA, 'tela-confianca.png') });

    await p.evaluate(() => {
      globalThis.__agora += 100;
      document.querySelector('#quadro-claude .botao.primario').focus();
    });
    await p.keyboard.press('Enter');
    await p.mouse.click(0, 0); // fora da caixa: nada
    await p.evaluate(() => document.querySelector('#quadro-claude .botao.primario').click());
    await p.evaluate(doisQuadros);
    assert.equal(await p.evaluate(() => globalThis.__uvoPonteTeste.chamadasDe('confiar_na_pasta').length), 0,
      'Enter e clique nos primeiros 500 ms são engolidos');
    assert.equal(await p.evaluate(() => globalThis.__uvoTeste.tela.sessoes[0].perguntaConfianca), true);

    await p.evaluate(() => {
      globalThis.__agora += 500;
      document.querySelector('#quadro-claude .botao.primario').focus();
    });
    await p.keyboard.press('Enter');
    await p.evaluate(() => globalThis.__abrindo);
    const depois = await p.evaluate(() => {
      const P = globalThis.__uvoPonteTeste;
      return {
        confiar: P.chamadasDe('confiar_na_pasta').map((c) => c.args),
        abrir: P.chamadasDe('abrir').map((c) => c.args.pedido.fluxo),
        pergunta: globalThis.__uvoTeste.tela.sessoes[0].perguntaConfianca,
      };
    });
    assert.deepEqual(depois, { confiar: [{ conta: 'principal', cwd: '/home/ana/nova' }], abrir: [true], pergunta: false });
    await p.waitForFunction(() => document.getElementById('quadro-claude').hidden);
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });

  test('caixa de confiança: um Espaço segurado nunca responde; "Não, fechar" encerra e devolve a mensagem', async () => {
    const p = await pagina({ ...ROTEIRO, confianca_da_pasta: false });
    await p.evaluate(() => {
      globalThis.__abrindo = globalThis.__uvoTeste.abertura.abrir_sessao('claude', 'principal', '/home/ana/nova');
    });
    await p.waitForSelector('#quadro-claude .decisao-caixa');
    await p.evaluate(() => {
      globalThis.__agora += 5000;
      document.querySelector('#quadro-claude .botao.primario').focus();
    });
    await p.keyboard.down(' ');
    await p.keyboard.down(' '); // repetição: a tecla está segurada
    await p.keyboard.down(' ');
    await p.keyboard.up(' ');
    await p.evaluate(doisQuadros);
    assert.equal(await p.evaluate(() => globalThis.__uvoPonteTeste.chamadasDe('confiar_na_pasta').length), 0);
    assert.equal(await p.evaluate(() => globalThis.__uvoTeste.tela.sessoes[0].perguntaConfianca), true);

    // Um Espaço simples, depois dos 500 ms, aperta o botão focado.
    await p.evaluate(() => {
      globalThis.__uvoTeste.tela.sessoes[0].envioPendente = 'veja o README';
      document.querySelector('#quadro-claude .decisao-acoes .botao:not(.primario)').focus();
    });
    await p.keyboard.press(' ');
    await p.evaluate(() => globalThis.__abrindo);
    const fim = await p.evaluate(() => {
      const s = globalThis.__uvoTeste.tela.sessoes[0];
      return { estado: s.estado, telaFinal: s.telaFinal, rascunho: s.rascunho, viva: s.viva,
        abrir: globalThis.__uvoPonteTeste.chamadasDe('abrir').length };
    });
    assert.deepEqual(fim, { estado: 'encerrada', telaFinal: ['A pasta não foi marcada como confiável: o claude não abriu.'],
      rascunho: 'veja o README', viva: false, abrir: 0 });
    await p.waitForFunction(() => document.getElementById('cab-estado').textContent === 'Encerrada');
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });

  test('caixa de confiança não rouba o foco do seletor aberto; volta a ser desenhada ao voltar à sessão', async () => {
    const p = await pagina({ ...ROTEIRO, confianca_da_pasta: false });
    await p.evaluate(() => {
      document.getElementById('qp').hidden = false;
      document.getElementById('qp-filtro').focus();
      globalThis.__uvoTeste.abertura.abrir_sessao('claude', 'principal', '/home/ana/nova');
    });
    await p.waitForSelector('#quadro-claude .decisao-caixa');
    assert.equal(await p.evaluate(() => document.activeElement.id), 'qp-filtro');
    // Outra sessão mostrada: a caixa some; de volta à primeira, ela é desenhada de novo e pega o foco.
    await p.evaluate(async () => {
      document.getElementById('qp').hidden = true;
      await globalThis.__uvoTeste.abertura.abrir_sessao('shell');
    });
    await p.waitForFunction(() => document.getElementById('quadro-claude').hidden);
    await p.evaluate(() => globalThis.__uvoTeste.abertura.mostrar_sessao(globalThis.__uvoTeste.tela.sessoes[0]));
    await p.waitForFunction(() => !document.getElementById('quadro-claude').hidden
      && document.querySelector('#quadro-claude .quadro-pasta')?.textContent === '/home/ana/nova');
    assert.equal(await p.evaluate(() => document.activeElement.classList.contains('decisao-caixa')), true);
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });

  // O emulador de terminal vem num pedaço logo depois da primeira tela; quem abre um shell antes de
  // ele chegar e já digita não perde a tecla nem a manda ao botão clicado (o Enter abriria outro).
  test('shell aberto antes de o emulador chegar: o que se digita logo depois do clique vai ao shell, na ordem', async () => {
    let soltar;
    const segurado = new Promise((ok) => { soltar = ok; });
    const p = await pagina(ROTEIRO, {
      rotas: (pg) => pg.route(/\/pedacos\/vista_xterm-[^/]*\.js$/, async (rota) => {
        await segurado;
        await rota.continue();
      }),
    });
    await p.click('#diag-alternar');
    await p.click("#diag [data-diag='shell']");
    await p.keyboard.type('echo oi');
    await p.keyboard.press('Enter');
    assert.equal(await p.evaluate(() => globalThis.__uvoTeste.tela.sessoes.length), 0, 'a sessão espera o emulador');
    soltar();
    await p.waitForFunction(() => globalThis.__uvoPonteTeste.chamadasDe('escrever').map((c) => c.args.dados).join('') === 'echo oi\r');
    // Um shell só, e as teclas seguintes vão direto ao terminal dele.
    await p.keyboard.type('ls');
    await p.waitForFunction(() => globalThis.__uvoPonteTeste.chamadasDe('escrever').map((c) => c.args.dados).join('') === 'echo oi\rls');
    assert.deepEqual(await p.evaluate(() => [globalThis.__uvoTeste.tela.sessoes.length, ...new Set(globalThis.__uvoPonteTeste
      .chamadasDe('escrever').map((c) => c.args.id))]), [1, 1]);
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });

  test('teclas: Shift+Enter na sessão e no painel; Ctrl+C sem seleção interrompe, com seleção copia', async () => {
    const p = await pagina();
    // Um shell: o terminal de uma sessão do claude fica debaixo da conversa e não recebe o ponteiro.
    await p.evaluate(async () => {
      await globalThis.__uvoTeste.abertura.abrir_sessao('shell', 'principal', '/home/ana/loja');
    });
    await p.evaluate(doisQuadros);
    await p.click('#palco .term.visivel');
    await p.keyboard.press('Shift+Enter');
    await p.keyboard.press('Control+c');
    await p.waitForFunction(() => globalThis.__uvoPonteTeste.chamadasDe('escrever').map((c) => c.args.dados).join('') === '\x1b\r\x03');
    assert.deepEqual((await p.evaluate(escritos)).every((e) => e.id === 1), true);

    // Seleção no terminal: Ctrl+C copia e não interrompe.
    await p.evaluate(() => {
      const P = globalThis.__uvoPonteTeste;
      P.empurrarSaida([{ id: 1, dados: 'resultado do teste\r\n' }]);
    });
    await p.waitForFunction(() => globalThis.__uvoTeste.vistas.linhas_da_tela(globalThis.__uvoTeste.tela.sessoes[0].term)[0] === 'resultado do teste');
    await p.evaluate(() => globalThis.__uvoTeste.tela.sessoes[0].term.select(0, 0, 9));
    const antes = await p.evaluate(() => globalThis.__uvoPonteTeste.chamadasDe('escrever').length);
    await p.keyboard.press('Control+c');
    await p.evaluate(doisQuadros);
    const copia = await p.evaluate(() => ({ copiados: globalThis.__copiados,
      selecao: globalThis.__uvoTeste.tela.sessoes[0].term.hasSelection() }));
    assert.deepEqual(copia, { copiados: ['resultado'], selecao: false });
    assert.equal(await p.evaluate(() => globalThis.__uvoPonteTeste.chamadasDe('escrever').length), antes);

    // No painel: Shift+Enter é o Enter do terminal.
    await p.evaluate(async () => (await globalThis.__uvoTeste.sob_demanda.carregar_painel('painel')).novo_terminal('bash'));
    await p.waitForFunction(() => globalThis.__uvoTeste.tela.sessoes[0].terminais[0]?.id === 2);
    await p.click('#tp-telas .tp-tela.visivel');
    await p.keyboard.press('Shift+Enter');
    await p.keyboard.type('ls');
    await p.waitForFunction(() => globalThis.__uvoPonteTeste.chamadasDe('escrever').filter((c) => c.args.id === 2)
      .map((c) => c.args.dados).join('') === '\rls');
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });

  test('colar no terminal do claude: arquivos copiados viram caminhos digitados, a imagem copiada vira Alt+V, texto passa', async () => {
    const p = await pagina();
    await p.evaluate(async () => {
      await globalThis.__uvoTeste.abertura.abrir_sessao('claude', 'principal', '/home/ana/loja', false, null, true);
    });
    await p.evaluate(doisQuadros);
    // A colagem como a WebKitGTK a entrega no terminal (a lista de URIs em texto; a imagem, sem tipo).
    const colar = (dados) => p.evaluate((dados) => {
      const dt = new DataTransfer();
      for (const [tipo, valor] of Object.entries(dados)) dt.setData(tipo, valor);
      const ev = new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true });
      globalThis.__uvoTeste.tela.sessoes[0].term.textarea.dispatchEvent(ev);
      return ev.defaultPrevented;
    }, dados);
    const digitado = () => p.evaluate(() => globalThis.__uvoPonteTeste.chamadasDe('escrever').filter((c) => c.args.id === 1)
      .map((c) => c.args.dados).join(''));
    await p.evaluate(() => globalThis.__uvoPonteTeste.responder('arquivos_copiados', ['/home/ana/foto da tela.png', '/home/ana/notas.txt']));
    assert.equal(await colar({ 'text/uri-list': 'file:///home/ana/foto%20da%20tela.png\r\nfile:///home/ana/notas.txt' }), true);
    await p.waitForFunction(() => globalThis.__uvoPonteTeste.chamadasDe('escrever').filter((c) => c.args.id === 1).length === 2);
    assert.equal(await digitado(), '"/home/ana/foto da tela.png"/home/ana/notas.txt ');
    await p.evaluate(() => globalThis.__uvoPonteTeste.responder('arquivos_copiados', []));
    assert.equal(await colar({}), true);
    await p.waitForFunction(() => globalThis.__uvoPonteTeste.chamadasDe('escrever').filter((c) => c.args.id === 1).length === 3);
    assert.equal((await digitado()).slice(-2), '\x1bv');
    // Com texto junto, a colagem é do terminal, como sempre.
    assert.equal(await colar({ 'text/plain': 'ls', 'text/uri-list': 'file:///home/ana/notas.txt' }), false);
    await p.waitForFunction(() => globalThis.__uvoPonteTeste.chamadasDe('escrever').filter((c) => c.args.id === 1).length === 4);
    assert.equal((await digitado()).slice(-2), 'ls');
    assert.equal(await p.evaluate(() => globalThis.__uvoPonteTeste.chamadasDe('arquivos_copiados').length), 2);
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });

  test('painel: lista com dois terminais, nome com um, menu dos shells, altura, maximizar e caminhos soltos', async () => {
    const p = await pagina();
    await p.evaluate(async () => {
      globalThis.localStorage.setItem('uvo.terminal.perfil', 'fish');
      await globalThis.__uvoTeste.abertura.abrir_sessao('shell');
      await (await globalThis.__uvoTeste.sob_demanda.carregar_painel('painel')).novo_terminal();
    });
    await p.evaluate(doisQuadros);
    let painel = await p.evaluate(() => ({
      escondido: document.getElementById('terminal').hidden,
      divisoria: document.getElementById('terminal-divisoria').hidden,
      nome: document.getElementById('tp-nome').textContent,
      lista: document.getElementById('tp-lista').hidden,
      pressionado: document.getElementById('cab-painel').getAttribute('aria-pressed'),
      altura: document.getElementById('terminal').getBoundingClientRect().height,
      coluna: document.getElementById('coluna-palco').getBoundingClientRect().height,
    }));
    assert.deepEqual([painel.escondido, painel.divisoria, painel.nome, painel.lista, painel.pressionado],
      [false, false, 'fish', true, 'true']);
    assert.equal(painel.altura, Math.max(180, Math.round(0.4 * painel.coluna)));

    await p.evaluate(async () => (await globalThis.__uvoTeste.sob_demanda.carregar_painel('painel')).novo_terminal('bash'));
    await p.evaluate(doisQuadros);
    const lista = await p.evaluate(() => ({
      nome: document.getElementById('tp-nome').textContent,
      itens: [...document.querySelectorAll('#tp-lista .tp-item')].map((li) => ({
        ativo: li.classList.contains('ativo'),
        rotulo: li.querySelector('.tp-item-rotulo').textContent,
        dica: li.querySelector('.tp-item-nome').title,
        fechar: li.querySelector('.tp-item-fechar').getAttribute('aria-label'),
      })),
    }));
    assert.deepEqual(lista, { nome: '', itens: [
      { ativo: false, rotulo: 'fish', dica: 'Fish · /home/ana', fechar: 'Encerrar o terminal fish' },
      { ativo: true, rotulo: 'bash', dica: 'Bash · /home/ana', fechar: 'Encerrar o terminal bash' },
    ] });
    await p.click('#tp-lista .tp-item:first-child .tp-item-nome');
    assert.equal(await p.evaluate(() => globalThis.__uvoTeste.tela.sessoes[0].terminalAtivo.rotulo), 'fish');

    // Menu dos shells.
    await p.click('#tp-perfis');
    const menu = await p.evaluate(() => ({
      itens: [...document.querySelectorAll('#tp-menu .tp-menu-item')].map((b) => b.textContent),
      expandido: document.getElementById('tp-perfis').getAttribute('aria-expanded'),
      foco: document.activeElement.textContent,
    }));
    assert.deepEqual(menu, { itens: ['Bash', 'Fishpadrão', 'Escolher o shell padrão…'], expandido: 'true', foco: 'Bash' });
    await p.keyboard.press('ArrowUp');
    assert.equal(await p.evaluate(() => document.activeElement.textContent), 'Escolher o shell padrão…');
    await p.keyboard.press('ArrowDown');
    assert.equal(await p.evaluate(() => document.activeElement.textContent), 'Bash');
    await p.keyboard.press('Escape');
    assert.deepEqual(await p.evaluate(() => [document.getElementById('tp-menu').hidden, document.activeElement.id]),
      [true, 'tp-perfis']);

    // Altura pela divisória: presa entre 90 e a coluna − 120, guardada ao soltar.
    const div = await p.locator('#terminal-divisoria').boundingBox();
    const col = await p.evaluate(() => document.getElementById('coluna-palco').getBoundingClientRect().toJSON());
    await p.mouse.move(div.x + 50, div.y + 2);
    await p.mouse.down();
    await p.mouse.move(div.x + 50, col.top - 500);
    assert.equal(await p.evaluate(() => document.body.classList.contains('arrastando-linha')), true);
    assert.equal(await p.evaluate(() => document.getElementById('terminal').getBoundingClientRect().height),
      Math.round(col.height - 120));
    await p.mouse.move(div.x + 50, col.bottom - 10);
    await p.mouse.up();
    painel = await p.evaluate(() => ({
      altura: document.getElementById('terminal').getBoundingClientRect().height,
      guardada: localStorage.getItem('uvo.terminal.altura'),
      classe: document.body.classList.contains('arrastando-linha'),
    }));
    assert.deepEqual(painel, { altura: 90, guardada: '90', classe: false });
    await p.focus('#terminal-divisoria');
    await p.keyboard.press('ArrowUp');
    assert.equal(await p.evaluate(() => localStorage.getItem('uvo.terminal.altura')), '110');

    // Maximizar.
    await p.click('#tp-maximizar');
    await p.evaluate(doisQuadros);
    const max = await p.evaluate(() => ({
      classe: document.getElementById('coluna-palco').classList.contains('terminal-maximizado'),
      rotulo: document.getElementById('tp-maximizar').getAttribute('aria-label'),
      seta: document.querySelector('#tp-maximizar path').getAttribute('d'),
      divisoria: document.getElementById('terminal-divisoria').hidden,
      cobre: document.getElementById('terminal').getBoundingClientRect().height
        === document.getElementById('coluna-palco').getBoundingClientRect().height,
    }));
    assert.deepEqual(max, { classe: true, rotulo: 'Restaurar o tamanho do painel', seta: 'M4 6l4 4 4-4', divisoria: true, cobre: true });
    await p.evaluate(doisQuadros);
    await p.screenshot({ path: join(SAIDA, 'tela-painel-maximizado.png') });
    await p.click('#tp-maximizar');

    // Caminhos soltos no terminal ativo (fish).
    await p.evaluate(async () => (await globalThis.__uvoTeste.sob_demanda.carregar_painel('painel')).colar_caminhos(["/home/ana/it's a.txt", '/srv/b']));
    await p.waitForFunction(() => globalThis.__uvoPonteTeste.chamadasDe('escrever').length > 0);
    assert.deepEqual(await p.evaluate(escritos), [{ id: 2, dados: "'/home/ana/it\\'s a.txt' '/srv/b' " }]);

    // O painel fecha e os shells continuam.
    await p.click('#tp-fechar');
    await p.evaluate(doisQuadros);
    assert.deepEqual(await p.evaluate(() => [document.getElementById('terminal').hidden,
      globalThis.__uvoTeste.tela.sessoes[0].terminais.length,
      globalThis.__uvoPonteTeste.chamadasDe('fechar').length]), [true, 2, 0]);
    await p.click('#cab-painel');
    await p.evaluate(doisQuadros);
    assert.equal(await p.evaluate(() => document.getElementById('terminal').hidden), false);
    await p.evaluate(doisQuadros);
    await p.screenshot({ path: join(SAIDA, 'tela-painel.png') });
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });

  test('Ctrl+\' logo depois de fechar o histórico, antes do quadro que mostra a sessão: o painel fica com o foco', async () => {
    const p = await pagina();
    await p.evaluate(async () => {
      await globalThis.__uvoTeste.abertura.abrir_sessao('shell');
      await (await globalThis.__uvoTeste.sob_demanda.carregar_painel('painel')).novo_terminal();
    });
    await p.evaluate(doisQuadros);
    await p.evaluate(async () => (await globalThis.__uvoTeste.sob_demanda.carregar_painel('painel')).esconder_painel());
    await p.evaluate(doisQuadros);
    const tecla = (opcoes) => `document.activeElement.dispatchEvent(new KeyboardEvent('keydown', ${JSON.stringify({ bubbles: true, cancelable: true, ctrlKey: true, ...opcoes })}))`;
    const historico = tecla({ shiftKey: true, key: 'H', code: 'KeyH' });
    await p.evaluate(historico);
    await p.waitForFunction(() => !document.getElementById('historico').hidden);
    await p.evaluate(doisQuadros);
    // As duas teclas no mesmo passo: nenhum quadro de animação entre elas, como numa máquina ocupada.
    await p.evaluate(`${historico}; ${tecla({ key: "'", code: 'Quote' })}`);
    await p.evaluate(doisQuadros);
    await p.evaluate(doisQuadros);
    const r = await p.evaluate(() => ({
      lateral: globalThis.__uvoTeste.tela?.painelLateral ?? null,
      painel: !document.getElementById('terminal').hidden,
      foco: document.getElementById('terminal').contains(document.activeElement),
    }));
    assert.deepEqual(r, { lateral: null, painel: true, foco: true });
    await p.close();
  });

  test('começo sem claude: o aviso, o botão desligado e o rodapé de diagnóstico; a folha do xterm carregou', async () => {
    const p = await pagina({ ...ROTEIRO, config: { ...ROTEIRO.config, claude: null, diagnostico: false, webgl: false } });
    await p.waitForFunction(() => !document.getElementById('vazio-sem-claude').hidden);
    const vazio = await p.evaluate(() => ({
      nova: document.getElementById('vazio-nova').disabled,
      pe: document.getElementById('lateral-pe').hidden,
      webgl: document.getElementById('webgl').checked,
      retomar: globalThis.__uvoPonteTeste.chamadasDe('sessoes_para_retomar').length,
    }));
    assert.deepEqual(vazio, { nova: true, pe: true, webgl: false, retomar: 0 });
    await p.evaluate(async () => {
      await globalThis.__uvoTeste.abertura.abrir_sessao('shell');
    });
    const estilo = await p.evaluate(() => {
      const t = document.querySelector('#palco .term .xterm-helper-textarea');
      const c = getComputedStyle(t);
      return { posicao: c.position, opacidade: c.opacity, webgl: globalThis.__uvoTeste.tela.sessoes[0].webgl };
    });
    assert.deepEqual(estilo, { posicao: 'absolute', opacidade: '0', webgl: null });
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });

  test('WebGL: a sessão mostrada tem o renderizador e a que sai da vista o guarda (ou o interruptor desliga com o registro)', async () => {
    const p = await pagina();
    await p.evaluate(async () => {
      await globalThis.__uvoTeste.abertura.abrir_sessao('shell');
      await globalThis.__uvoTeste.abertura.abrir_sessao('shell');
    });
    const r = await p.evaluate(() => {
      const { tela, abertura } = globalThis.__uvoTeste;
      const [a, b] = tela.sessoes;
      const antes = [!!a.webgl, !!b.webgl];
      abertura.mostrar_sessao(a);
      return { antes, depois: [!!a.webgl, !!b.webgl], ligado: abertura.webgl.ligado,
        erro: globalThis.__uvoPonteTeste.chamadasDe('registrar').some((c) => c.args.linha.startsWith('erro: webgl indisponível')) };
    });
    if (r.ligado) assert.deepEqual([r.antes, r.depois], [[true, true], [true, true]]);
    else assert.deepEqual([r.antes, r.depois, r.erro], [[false, false], [false, false], true]);
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });
});
