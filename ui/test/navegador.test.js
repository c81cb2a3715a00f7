// A página montada de verdade, no chromium do Debian sem cabeça, com a ponte falsa.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { abrir_chromium, abrir_pagina, construir, servir, RAIZ_UI } from './apoio/navegador.js';
import { ESTADOS } from '../src/nucleo/tabelas.js';

// Regiões da página, na ordem do documento.
const IDS = [
  'lateral', 'abrir-conectores', 'abrir-historico', 'abrir-config', 'nova-sessao', 'resumo', 'sessoes', 'atualizacao',
  'contas', 'contas-alternar', 'contas-titulo', 'contas-total', 'contas-lista', 'lateral-pe', 'diag-alternar', 'diag',
  'webgl', 'teclas', 'diag-status', 'principal', 'cabeca', 'cab-icone', 'cab-nome', 'cab-estado', 'cab-motivo',
  'cab-meta', 'cab-conta', 'cab-modelo', 'cab-effort', 'cab-modo', 'cab-painel', 'cab-remoto', 'cab-agendar',
  'cab-agentes', 'cab-artefatos', 'cab-encerrar', 'confirmar', 'confirmar-texto', 'confirmar-conta', 'confirmar-sim',
  'confirmar-nao', 'area', 'coluna-palco', 'palco', 'capa', 'conversa', 'capa-contexto', 'capa-campo', 'capa-anexos',
  'capa-modelo', 'capa-effort', 'capa-modo', 'capa-status', 'capa-interromper', 'capa-enviar', 'decisao',
  'quadro-claude', 'terminal-divisoria', 'terminal', 'tp-nome', 'tp-novo', 'tp-perfis', 'tp-encerrar', 'tp-maximizar',
  'tp-fechar', 'tp-menu', 'tp-telas', 'tp-lista', 'artefato-divisoria', 'artefato', 'artefato-titulo',
  'artefato-versao', 'arquivo-acoes', 'arquivo-modos', 'arquivo-quebrar', 'arquivo-recarregar', 'arquivo-pasta',
  'artefato-navegador', 'artefato-fechar', 'arquivo-info', 'arquivo-abas', 'artefato-aviso', 'artefato-moldura',
  'arquivo-corpo', 'agentes', 'agentes-titulo', 'agentes-arvore', 'agenda', 'agenda-titulo', 'agenda-lista',
  'agenda-form', 'artefatos', 'artefatos-titulo', 'artefatos-abrir', 'artefatos-recarregar', 'artefatos-lista',
  'painel', 'registro-teclas', 'config', 'historico', 'conectores', 'vazio', 'vazio-sem-claude', 'vazio-nova', 'qp',
  'qp-titulo', 'qp-passo', 'qp-filtro', 'qp-lista', 'qp-rodape',
];

// Textos fixos: [id, atributo ou 'texto', valor].
const TEXTOS = [
  ['lateral', 'aria-label', 'Sessões e contas'],
  ['abrir-conectores', 'title', 'Conectores das contas e do Vastel'],
  ['abrir-historico', 'title', 'Histórico das conversas (Ctrl+Shift+H)'],
  ['abrir-config', 'title', 'Configurações (Ctrl+,)'],
  ['nova-sessao', 'texto', 'Nova sessão'],
  ['nova-sessao', 'title', 'Nova sessão (Ctrl+Shift+N)'],
  ['sessoes', 'aria-label', 'Sessões'],
  ['atualizacao', 'aria-label', 'Atualização do UVO'],
  ['contas-titulo', 'texto', 'Contas'],
  ['contas-lista', 'aria-label', 'Uso das contas'],
  ['diag-alternar', 'texto', 'Diagnóstico'],
  ['cab-conta', 'title', 'Leva esta sessão, com a conversa, para outra conta'],
  ['cab-effort', 'title', 'Effort da sessão (/effort)'],
  ['cab-modo', 'title', 'Modo de permissão da sessão (Shift+Tab)'],
  ['cab-painel', 'title', "Terminal na pasta da sessão, para rodar comandos (Ctrl+')"],
  ['cab-agendar', 'aria-controls', 'agenda'],
  ['cab-encerrar', 'title', 'Encerrar sessão (Ctrl+Shift+W)'],
  ['confirmar', 'role', 'alertdialog'],
  ['confirmar-sim', 'texto', 'Encerrar'],
  ['confirmar-nao', 'texto', 'Manter'],
  ['palco', 'aria-label', 'Sessão'],
  ['capa-campo', 'aria-label', 'Mensagem para o claude'],
  ['capa-interromper', 'title', 'Interrompe o claude (Esc)'],
  ['decisao', 'aria-label', 'Decisão pedida pelo Claude'],
  ['quadro-claude', 'aria-label', 'Diálogo do Claude'],
  ['terminal-divisoria', 'title', 'Arraste para mudar a altura do terminal'],
  ['tp-fechar', 'title', "Fechar o painel (Ctrl+'); os terminais continuam rodando"],
  ['arquivo-quebrar', 'title', 'Quebrar linhas (Alt+Z)'],
  ['arquivo-pasta', 'title', 'Mostrar na pasta (abre o gerenciador de arquivos com o arquivo selecionado)'],
  ['artefato-navegador', 'title', 'Abre o artefato no painel do Vastel'],
  ['artefato-moldura', 'title', 'Artefato do Vastel'],
  ['artefato-moldura', 'sandbox', 'allow-scripts'],
  ['artefato-moldura', 'referrerpolicy', 'no-referrer'],
  ['agenda-titulo', 'texto', 'Agendado'],
  ['artefatos-recarregar', 'title', 'Ler de novo a conversa e o Vastel'],
  ['vazio-nova', 'texto', 'Abrir a primeira sessão'],
  ['qp-titulo', 'texto', 'Nova sessão'],
  ['qp-passo', 'texto', '1/2'],
];

const doisQuadros = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));

// Cria sessões na página: [{tipo, cwd, estado, desdeS, ...campos}]; devolve nada. Como as que a
// abertura cria, elas só aparecem com o pedaço da conversa já na página.
async function criar_sessoes(pagina, lista, selecionada) {
  await pagina.evaluate(async ({ lista, selecionada }) => {
    const { tela, sessoes, renderizar, sob_demanda } = globalThis.__uvoTeste;
    await sob_demanda.carregar_painel('conversa');
    const agora = Date.now();
    for (const d of lista) {
      const { tipo = 'claude', cwd, estado, desdeS = 0, ...campos } = d;
      const s = sessoes.nova_sessao({ tipo, conta: 'principal', cwd, cwdPadrao: '/home/ana' });
      Object.assign(s, campos, { estado, estadoDesde: agora - desdeS * 1000 });
      tela.sessoes.push(s);
    }
    tela.selecionada = selecionada === null ? null : tela.sessoes[selecionada];
    renderizar();
  }, { lista, selecionada });
  await pagina.evaluate(doisQuadros);
}

describe('página no chromium', { timeout: 600000 }, () => {
  let pasta;
  let servidor;
  let base;
  let navegador;

  before(async () => {
    pasta = await construir();
    ({ servidor, base } = await servir(pasta));
    navegador = await abrir_chromium();
  });

  after(async () => {
    await navegador?.fechar();
    servidor?.close();
    if (pasta) rmSync(pasta, { recursive: true, force: true });
  });

  async function pagina(opcoes) {
    return abrir_pagina(navegador.contexto, base, opcoes);
  }

  async function sem_problemas(p) {
    assert.deepEqual(await p.problemas(), [], 'sem erros de console nem violações da política de segurança');
    await p.close();
  }

  test('todas as regiões existem, na ordem do documento, com os textos fixos', async () => {
    const p = await pagina({ roteiro: { config: { contas: ['principal'] } } });
    const ids = await p.evaluate(() => [...document.querySelectorAll('[id]')].map((e) => e.id));
    assert.equal(new Set(ids).size, ids.length, 'ids únicos');
    const exigidos = new Set(IDS);
    assert.deepEqual(ids.filter((id) => exigidos.has(id)), IDS);

    const lidos = await p.evaluate((tabela) => tabela.map(([id, attr]) => {
      const e = document.getElementById(id);
      return attr === 'texto' ? e.textContent.trim() : e.getAttribute(attr);
    }), TEXTOS);
    TEXTOS.forEach(([id, attr, valor], i) => assert.equal(lidos[i], valor, `${id} ${attr}`));

    const doc = await p.evaluate(() => ({
      lang: document.documentElement.lang,
      titulo: document.title,
      charset: document.characterSet,
      scripts: [...document.scripts].filter((s) => !s.src.includes('/__teste/')).map((s) => [s.type, new URL(s.src).pathname]),
      emLinha: [...document.querySelectorAll('*')].some((e) => [...e.attributes].some((a) => a.name.startsWith('on'))),
    }));
    assert.deepEqual(doc, { lang: 'pt-BR', titulo: 'UVO', charset: 'UTF-8', scripts: [['module', '/app.js']], emLinha: false });

    // A página começa vazia: resumo, estado vazio à vista, área e cabeçalho escondidos.
    const vazio = await p.evaluate(() => ({
      resumo: document.getElementById('resumo').textContent,
      vazio: document.getElementById('vazio').hidden,
      area: document.getElementById('area').hidden,
      cabeca: document.getElementById('cabeca').hidden,
    }));
    assert.deepEqual(vazio, { resumo: 'Nenhuma sessão aberta.', vazio: false, area: true, cabeca: true });
    const ponte = await p.evaluate(() => globalThis.__uvoPonteTeste.chamadas.map((c) => c.comando));
    assert.ok(ponte.includes('config'), 'a página pediu a configuração pela ponte');
    await sem_problemas(p);
  });

  test('dez pedidos de desenho num quadro desenham uma vez, e as linhas e as seções são reaproveitadas', async () => {
    const p = await pagina();
    await criar_sessoes(p, [{ cwd: '/p/a', estado: 'pronta' }, { cwd: '/p/b', estado: 'trabalhando' }], 0);
    const r = await p.evaluate(async () => {
      const T = globalThis.__uvoTeste;
      let sincronos = 0;
      const passos = T.PASSOS_DE_DESENHO;
      T.definir_passos({ ...passos, sincronos: [...passos.sincronos, () => sincronos++] });
      let reconstrucoes = 0;
      new MutationObserver(() => reconstrucoes++).observe(document.getElementById('sessoes'), { childList: true });
      const linhaAntes = document.querySelector('.sessao');
      const antes = T.desenhos_feitos();
      for (let i = 0; i < 10; i++) T.renderizar();
      const logo = T.desenhos_feitos();
      await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
      T.definir_passos(passos);
      return {
        antes, logo, depois: T.desenhos_feitos(), sincronos, reconstrucoes,
        mesma: document.querySelector('.sessao') === linhaAntes,
      };
    });
    assert.equal(r.logo, r.antes, 'nada desenha na hora do pedido');
    assert.equal(r.depois - r.antes, 1, 'um quadro só');
    assert.equal(r.sincronos, 10, 'os passos síncronos rodam a cada pedido');
    assert.equal(r.reconstrucoes, 0, 'nada mudou: a lista fica com as mesmas seções');
    assert.equal(r.mesma, true, 'o botão da sessão é o mesmo elemento');
    await sem_problemas(p);
  });

  test('lateral: grupos na ordem, data-grupo, selos, F8, linhas e resumo', async () => {
    const p = await pagina();
    // A fila é relida a cada 2 s do transcript da sessão que trabalha: o transcript tem o mesmo pedido.
    const hora = Date.now();
    await p.evaluate((hora) => globalThis.__uvoPonteTeste.responder('fila_da_conversa', ({ transcript }) =>
      (transcript === '/t/fila.jsonl' ? [{ texto: 'e depois o deploy', imagens: 0, hora }] : [])), hora);
    await criar_sessoes(p, [
      { cwd: '/p/api', estado: 'trabalhando', desdeS: 30, ultimoPedido: 'rodar os testes', ultimaFerramenta: 'Bash: npm test' },
      { cwd: '/p/web', estado: 'esperando', desdeS: 10, motivo: 'permissão · Bash: rm -rf dist' },
      { cwd: '/p/docs', estado: 'erro', desdeS: 200, motivo: 'limite da conta' },
      { cwd: '/p/infra', estado: 'terminou', desdeS: 5 },
      { cwd: '/p/velha', estado: 'encerrada', desdeS: 900 },
      { tipo: 'shell', cwd: '/home/ana', estado: 'pronta', desdeS: 1 },
      { cwd: '/p/fila', estado: 'trabalhando', desdeS: 60, transcript: '/t/fila.jsonl',
        naFila: [{ texto: 'e depois o deploy', imagens: 0, hora: Date.now() }] },
    ], 1);
    const r = await p.evaluate(() => {
      const grupos = [...document.querySelectorAll('#sessoes > section.grupo')].map((g) => ({
        id: g.dataset.grupo,
        titulo: g.querySelector('.grupo-titulo .grupo-nome').textContent,
        selo: g.querySelector('.grupo-fim .selo').textContent,
        f8: g.querySelector('.grupo-fim kbd')?.textContent ?? null,
        nomes: [...g.querySelectorAll('.sessao-nome, .fila-texto')].map((e) => e.textContent),
      }));
      const atencao = document.querySelector('[data-grupo="atencao"]');
      const linhaWeb = [...document.querySelectorAll('.sessao')].find((b) => b.querySelector('.sessao-nome').textContent === 'web');
      const linhaDocs = [...document.querySelectorAll('.sessao')].find((b) => b.querySelector('.sessao-nome').textContent === 'docs');
      return {
        grupos,
        resumo: document.getElementById('resumo').innerHTML,
        seloAtencao: getComputedStyle(atencao.querySelector('.selo')).backgroundColor,
        seloOutro: getComputedStyle(document.querySelector('[data-grupo="trabalhando"] .selo')).backgroundColor,
        web: {
          estado: linhaWeb.dataset.estado,
          atual: linhaWeb.getAttribute('aria-current'),
          aria: linhaWeb.getAttribute('aria-label'),
          motivo: linhaWeb.querySelector('.sessao-motivo')?.textContent,
          icone: linhaWeb.querySelector('svg.icone-estado').getAttribute('data-estado'),
          corIcone: getComputedStyle(linhaWeb.querySelector('svg.icone-estado')).color,
          demorado: linhaWeb.querySelector('.sessao-tempo').classList.contains('demorado'),
        },
        docsDemorado: linhaDocs.querySelector('.sessao-tempo').classList.contains('demorado'),
        docsTempo: linhaDocs.querySelector('.sessao-tempo').textContent,
        vazio: document.getElementById('vazio').hidden,
        area: document.getElementById('area').hidden,
      };
    });
    assert.deepEqual(r.grupos, [
      { id: 'fila', titulo: 'Na fila', selo: '1', f8: null, nomes: ['e depois o deploy'] },
      { id: 'atencao', titulo: 'Precisa de você', selo: '2', f8: 'F8', nomes: ['docs', 'web'] },
      { id: 'terminou', titulo: 'Terminou', selo: '1', f8: null, nomes: ['infra'] },
      { id: 'trabalhando', titulo: 'Trabalhando', selo: '2', f8: null, nomes: ['api', 'fila'] },
      { id: 'prontas', titulo: 'Prontas', selo: '1', f8: null, nomes: ['Shell'] },
      { id: 'encerradas', titulo: 'Encerradas', selo: '1', f8: null, nomes: ['velha'] },
    ]);
    assert.equal(r.resumo, '<b class="r-esperando">2</b> precisam de você · <b class="r-trabalhando">2</b> trabalhando'
      + ' · <b class="r-terminou">1</b> terminou');
    assert.equal(r.seloAtencao, 'rgb(229, 165, 10)', 'selo âmbar em Precisa de você');
    assert.notEqual(r.seloOutro, r.seloAtencao);
    assert.deepEqual(r.web, {
      estado: 'esperando', atual: 'true', aria: 'web, Esperando você, permissão · Bash: rm -rf dist',
      motivo: 'permissão · Bash: rm -rf dist', icone: 'esperando', corIcone: 'rgb(229, 165, 10)', demorado: false,
    });
    assert.equal(r.docsDemorado, true, 'erro há 200 s é demorado');
    assert.equal(r.docsTempo, '3 min');
    assert.deepEqual([r.vazio, r.area], [true, false]);
    await sem_problemas(p);
  });

  test('cabeçalho: motivo, detalhes e a classe de demora só depois de 120 s', async () => {
    const p = await pagina();
    await criar_sessoes(p, [{ cwd: '/home/ana/projetos/api', estado: 'esperando', desdeS: 119, motivo: 'pergunta', custo: 0.5 }], 0);
    const ler = () => p.evaluate(() => ({
      oculto: document.getElementById('cabeca').hidden,
      nome: document.getElementById('cab-nome').textContent,
      estado: document.getElementById('cab-estado').textContent,
      demorado: document.getElementById('cab-estado').classList.contains('demorado'),
      tempoDemorado: document.querySelector('.sessao-tempo').classList.contains('demorado'),
      motivo: document.getElementById('cab-motivo').textContent,
      meta: document.getElementById('cab-meta').textContent.replace(/\s/g, ' '),
      encerrar: document.getElementById('cab-encerrar').textContent,
      modeloOculto: document.getElementById('cab-modelo').hidden,
      modelo: document.getElementById('cab-modelo').options[0]?.textContent,
      cor: getComputedStyle(document.getElementById('cab-estado')).fontWeight,
    }));
    const antes = await ler();
    assert.deepEqual(antes, {
      oculto: false, nome: 'api', estado: 'Esperando você', demorado: false, tempoDemorado: false,
      motivo: '· pergunta', meta: 'conta principal · US$ 0,50 · …/projetos/api', encerrar: 'Encerrar',
      modeloOculto: false, modelo: 'Modelo da conta', cor: '400',
    });
    await p.evaluate(() => {
      const { tela, renderizar } = globalThis.__uvoTeste;
      tela.sessoes[0].estadoDesde = Date.now() - 121000;
      renderizar();
    });
    await p.evaluate(doisQuadros);
    const depois = await ler();
    assert.equal(depois.demorado, true);
    assert.equal(depois.tempoDemorado, true);
    assert.equal(depois.cor, '700');

    // Encerrada: o botão vira Fechar; aba que não é do claude esconde os controles do claude.
    await p.evaluate(() => {
      const { tela, sessoes, renderizar } = globalThis.__uvoTeste;
      sessoes.mudar_estado(tela.sessoes[0], 'encerrada');
      tela.sessoes[0].viva = false;
      const sh = sessoes.nova_sessao({ tipo: 'shell', cwd: '/home/ana', cwdPadrao: '/home/ana' });
      tela.sessoes.push(sh);
      renderizar();
    });
    await p.evaluate(doisQuadros);
    assert.equal((await ler()).encerrar, 'Fechar');
    await p.evaluate(() => {
      const { tela, renderizar } = globalThis.__uvoTeste;
      tela.selecionada = tela.sessoes[1];
      renderizar();
    });
    await p.evaluate(doisQuadros);
    const shell = await p.evaluate(() => ['cab-modelo', 'cab-effort', 'cab-modo', 'cab-agentes', 'cab-remoto', 'cab-conta',
      'cab-agendar', 'cab-encerrar'].map((id) => document.getElementById(id).hidden));
    assert.deepEqual(shell, [true, true, true, true, true, true, true, false]);
    await p.evaluate(() => {
      const { tela, renderizar } = globalThis.__uvoTeste;
      tela.selecionada = null;
      renderizar();
    });
    await p.evaluate(doisQuadros);
    assert.equal((await ler()).oculto, true, 'sem sessão mostrada o cabeçalho some');
    await sem_problemas(p);
  });

  // Cada rótulo da tabela de estados, com um motivo longo ao lado, numa janela estreita e numa larga,
  // com o nome da pasta e com um título longo: com lugar para o nome e o estado, os dois ficam
  // inteiros (a caixa de cada um com a largura do texto inteiro, sem a fração de pixel cortada) e o
  // motivo não fica com lugar nenhum enquanto um deles está cortado.
  test('cabeçalho: o motivo longo cede antes do nome e do estado', async () => {
    const longo = 'uma resposta longa que não cabe ao lado do nome e do estado na linha do cabeçalho da sessão'.repeat(2);
    const p = await pagina();
    const ruins = [];
    for (const titulo of ['', 'Revisão da proposta de reorganizar as pastas do projeto']) {
      for (const estado of Object.keys(ESTADOS)) {
        await p.evaluate(() => globalThis.__uvoTeste.tela.sessoes.splice(0));
        await criar_sessoes(p, [{ cwd: '/home/ana/projetos/api', estado, titulo, viva: true, motivo: longo, ultimaResposta: longo,
          ultimaFerramenta: longo }], 0);
        for (const largura of [900, 913, 1031, 1600]) {
          await p.setViewportSize({ width: largura, height: 700 });
          await p.evaluate(doisQuadros);
          const r = await p.evaluate(() => {
            const linha = document.querySelector('#cabeca .cab-linha1');
            const inteira = (e) => {
              const c = e.cloneNode(true);
              c.removeAttribute('id');
              c.style.cssText = 'position: absolute; visibility: hidden; width: auto; min-width: 0; max-width: none';
              linha.appendChild(c);
              const w = c.getBoundingClientRect().width;
              c.remove();
              return w;
            };
            const [nome, estado, motivo] = ['cab-nome', 'cab-estado', 'cab-motivo'].map((id) => {
              const e = document.getElementById(id);
              return { texto: e.textContent, caixa: e.getBoundingClientRect().width, inteira: inteira(e) };
            });
            const visiveis = [...linha.children].filter((e) => getComputedStyle(e).display !== 'none').length;
            const vaos = parseFloat(getComputedStyle(linha).columnGap) * (visiveis - 1);
            const lapis = document.querySelector('#cabeca .cab-renomear').getBoundingClientRect().width;
            const largura = linha.getBoundingClientRect().width;
            return { nome, estado, motivo, cabem: largura >= nome.inteira + estado.inteira + lapis + vaos,
              cabeEstado: largura >= Math.min(nome.inteira, 48) + estado.inteira + lapis + vaos };
          });
          const caso = `${estado} ${titulo ? 'com título' : 'sem título'} a ${largura} px`;
          const inteiro = (x) => x.caixa >= x.inteira - 0.005;
          if (r.cabem && !inteiro(r.nome)) ruins.push([caso, 'nome cortado', r.nome]);
          if (r.cabeEstado && !inteiro(r.estado)) ruins.push([caso, 'estado cortado', r.estado]);
          if (!r.cabem && r.motivo.caixa >= 0.5) ruins.push([caso, 'o motivo com lugar e o nome ou o estado cortado', r]);
          if (r.motivo.texto && r.cabem && r.motivo.inteira <= r.motivo.caixa) ruins.push([caso, 'o motivo não disputou o lugar']);
        }
      }
    }
    assert.deepEqual(ruins, []);
    await sem_problemas(p);
  });

  test('Encerrar: a sessão que ganha o id já no cabeçalho não deixa o botão cego de novo', async () => {
    const p = await pagina({ roteiro: { config: { contas: ['principal'] } } });
    await criar_sessoes(p, [{ tipo: 'shell', cwd: '/home/ana/a', estado: 'pronta' },
      { tipo: 'shell', cwd: '/home/ana/b', estado: 'pronta' }], 0);
    // Mostrada há tempo, e só agora o programa dá o id à aba (como na abertura de verdade).
    const desde = await p.evaluate(() => {
      const { tela, renderizar } = globalThis.__uvoTeste;
      tela.cabecalhoDesde = Date.now() - 5000;
      tela.sessoes[0].id = 7;
      tela.sessoes[0].viva = true;
      renderizar();
      return tela.cabecalhoDesde;
    });
    await p.evaluate(doisQuadros);
    assert.equal(await p.evaluate(() => globalThis.__uvoTeste.tela.cabecalhoDesde), desde, 'o id novo não é outra sessão');
    await p.click('#cab-encerrar');
    await p.waitForFunction(() => globalThis.__uvoTeste.tela.sessoes[0].fechando === true, null, { timeout: 10000 });
    // Outra sessão no cabeçalho arma a proteção de novo.
    const trocou = await p.evaluate(async () => {
      const { tela, renderizar } = globalThis.__uvoTeste;
      const antes = Date.now();
      tela.selecionada = tela.sessoes[1];
      renderizar();
      await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
      return tela.cabecalhoDesde >= antes;
    });
    assert.equal(trocou, true);
    await p.close();
  });

  test('ponto de quebra, largura guardada, movimento reduzido e hidden', async () => {
    const p = await pagina({
      largura: 1360,
      antes: () => localStorage.setItem('uvo.larguras', JSON.stringify({ lateral: 900 })),
    });
    await criar_sessoes(p, [{ cwd: '/p/a', estado: 'trabalhando' }], 0);
    const largura = () => p.evaluate(() => document.getElementById('lateral').getBoundingClientRect().width);
    assert.equal(await largura(), 1360 - 480, 'largura guardada maior que a janela fica em janela − 480');
    assert.equal(await p.evaluate(() => document.documentElement.style.getPropertyValue('--largura-lateral')), '900px',
      'aplicada sem limitar');
    await sem_problemas(p);

    const q = await pagina({ largura: 1360, antes: () => localStorage.setItem('uvo.larguras', '{"lateral":420}') });
    const larguraQ = () => q.evaluate(() => document.getElementById('lateral').getBoundingClientRect().width);
    assert.equal(await larguraQ(), 420);
    await q.setViewportSize({ width: 1100, height: 800 });
    assert.equal(await larguraQ(), 260, 'em 1100 px a lateral fica em 260 px');
    await criar_sessoes(q, [{ cwd: '/p/a', estado: 'pronta' }], 0);
    assert.equal(await q.evaluate(() => getComputedStyle(document.getElementById('cab-meta')).display), 'none');
    await q.setViewportSize({ width: 1101, height: 800 });
    assert.equal(await larguraQ(), 420, 'acima de 1100 volta a largura da pessoa');
    assert.notEqual(await q.evaluate(() => getComputedStyle(document.getElementById('cab-meta')).display), 'none');

    await criar_sessoes(q, [{ cwd: '/p/b', estado: 'trabalhando' }], 1);
    const giro = () => q.evaluate(() => getComputedStyle(document.querySelector('.sessao .giro')).animationName);
    assert.equal(await giro(), 'girar');
    await q.emulateMedia({ reducedMotion: 'reduce' });
    assert.equal(await giro(), 'none');
    await q.emulateMedia({ reducedMotion: 'no-preference' });

    const ocultos = await q.evaluate(() => ['capa-interromper', 'confirmar', 'qp', 'terminal'].map((id) => {
      const e = document.getElementById(id);
      e.hidden = true;
      return getComputedStyle(e).display;
    }));
    assert.deepEqual(ocultos, ['none', 'none', 'none', 'none'], 'hidden vence a classe');
    await sem_problemas(q);
  });

  test('alça da lateral: teclado guarda, duplo clique volta ao padrão', async () => {
    const p = await pagina({ antes: () => localStorage.removeItem('uvo.larguras') });
    const largura = () => p.evaluate(() => document.getElementById('lateral').getBoundingClientRect().width);
    assert.equal(await largura(), 300);
    const alca = p.locator('#lateral > .alca-largura');
    assert.equal(await alca.getAttribute('aria-label'), 'Largura da coluna');
    await alca.focus();
    await p.keyboard.press('ArrowRight');
    await p.keyboard.press('ArrowRight');
    assert.equal(await largura(), 332);
    assert.deepEqual(await p.evaluate(() => JSON.parse(localStorage.getItem('uvo.larguras'))), { lateral: 332 });

    const caixa = await alca.boundingBox();
    await p.mouse.move(caixa.x + 2, caixa.y + 200);
    await p.mouse.down();
    assert.equal(await p.evaluate(() => document.body.classList.contains('arrastando-coluna')), true);
    await p.mouse.move(caixa.x + 2 + 1000, caixa.y + 200, { steps: 4 });
    await p.mouse.up();
    assert.equal(await largura(), 640, 'o arrasto para no máximo da coluna');
    assert.equal(await p.evaluate(() => document.body.classList.contains('arrastando-coluna')), false);
    assert.deepEqual(await p.evaluate(() => JSON.parse(localStorage.getItem('uvo.larguras'))), { lateral: 640 });

    await alca.dblclick();
    assert.equal(await largura(), 300);
    assert.deepEqual(await p.evaluate(() => JSON.parse(localStorage.getItem('uvo.larguras'))), {});
    await sem_problemas(p);
  });

  test('o botão focado da lista continua focado depois de um desenho', async () => {
    const p = await pagina();
    await criar_sessoes(p, [{ cwd: '/p/a', estado: 'pronta' }, { cwd: '/p/b', estado: 'trabalhando' }], 0);
    await p.locator('.sessao', { hasText: 'b' }).first().focus();
    await p.evaluate(() => {
      const { tela, sessoes } = globalThis.__uvoTeste;
      sessoes.mudar_estado(tela.sessoes[1], 'esperando', 'pergunta'); // muda de grupo
    });
    await p.evaluate(doisQuadros);
    const r = await p.evaluate(() => ({
      foco: document.activeElement?.querySelector('.sessao-nome')?.textContent,
      grupo: document.activeElement?.closest('.grupo')?.dataset.grupo,
    }));
    assert.deepEqual(r, { foco: 'b', grupo: 'atencao' });
    await sem_problemas(p);
  });

  test('conversa: a roda para cima deixa de acompanhar; o botão volta ao fim', async () => {
    const p = await pagina();
    await criar_sessoes(p, [{ cwd: '/p/a', estado: 'trabalhando' }], 0);
    const estado = () => p.evaluate(() => {
      const c = document.getElementById('conversa');
      return {
        seguindo: globalThis.__uvoTeste.seguir.seguimento.seguindo,
        noFim: c.scrollHeight - c.scrollTop - c.clientHeight < 60,
        topo: c.scrollTop,
        botao: !document.querySelector('.ir-ao-fim').hidden,
      };
    });
    const acrescentar = (n) => p.evaluate(async (n) => {
      const c = document.getElementById('conversa');
      for (let i = 0; i < n; i++) {
        const d = document.createElement('p');
        d.textContent = `mensagem ${c.children.length}`;
        d.style.height = '40px';
        c.appendChild(d);
      }
      await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
    }, n);
    await p.evaluate(() => {
      const { tela } = globalThis.__uvoTeste;
      document.getElementById('capa').hidden = false;
      tela.conversaMostrada = tela.sessoes[0];
    });
    await acrescentar(60);
    assert.deepEqual({ ...(await estado()), topo: undefined }, { seguindo: true, noFim: true, topo: undefined, botao: false });

    const caixa = await p.locator('#conversa').boundingBox();
    await p.mouse.move(caixa.x + caixa.width / 2, caixa.y + caixa.height / 2);
    await p.mouse.wheel(0, -600);
    await p.waitForFunction(() => !globalThis.__uvoTeste.seguir.seguimento.seguindo);
    const parado = await estado();
    assert.equal(parado.botao, true, 'o botão de ir ao fim aparece');
    await acrescentar(20);
    const depois = await estado();
    assert.equal(depois.topo, parado.topo, 'conteúdo novo não move a vista');
    assert.equal(depois.seguindo, false);

    await p.click('.ir-ao-fim-botao');
    await acrescentar(5);
    const voltou = await estado();
    assert.deepEqual([voltou.seguindo, voltou.noFim, voltou.botao], [true, true, false]);
    assert.equal(await p.getAttribute('.ir-ao-fim-botao', 'aria-label'), 'Ir ao fim da conversa e acompanhar');
    await sem_problemas(p);
  });

  test('registro de teclas só com o painel à vista, no máximo 60 linhas', async () => {
    const p = await pagina();
    const r = await p.evaluate(async () => {
      const { linha_de_teclas } = globalThis.__uvoTeste;
      linha_de_teclas('tecla', 'escondido');
      const antes = document.getElementById('registro-teclas').children.length;
      document.getElementById('painel').hidden = false;
      for (let i = 0; i < 65; i++) linha_de_teclas('tecla', `linha ${i}`);
      const itens = [...document.getElementById('registro-teclas').children];
      return { antes, n: itens.length, primeira: itens[0].textContent, ultima: itens.at(-1).textContent };
    });
    assert.deepEqual(r, { antes: 0, n: 60, primeira: 'linha 64', ultima: 'linha 5' });
    await sem_problemas(p);
  });

  test('captura de tela com sessões em vários estados', async () => {
    const p = await pagina({ antes: () => localStorage.removeItem('uvo.larguras') });
    const pastaSaidaVazia = join(RAIZ_UI, 'test', 'saida');
    mkdirSync(pastaSaidaVazia, { recursive: true });
    await p.screenshot({ path: join(pastaSaidaVazia, 'tela-vazia.png') });
    await criar_sessoes(p, [
      { cwd: '/home/ana/projetos/api', estado: 'trabalhando', desdeS: 40, ultimoPedido: 'rodar os testes e corrigir o que falhar',
        ultimaFerramenta: 'Bash: npm test', contextoPct: 37, custo: 1.24 },
      { cwd: '/home/ana/projetos/web', estado: 'esperando', desdeS: 180, motivo: 'permissão · Bash: rm -rf dist',
        ultimoPedido: 'limpar o build antigo', custo: 0.42, contextoPct: 12, cache: { expira: Date.now() + 245000, ttlS: 300 } },
      { cwd: '/home/ana/projetos/docs', estado: 'erro', desdeS: 20, motivo: 'limite da conta', ultimoPedido: 'revisar o guia' },
      { cwd: '/home/ana/projetos/infra', estado: 'terminou', desdeS: 300, ultimoPedido: 'subir o terraform',
        ultimaResposta: 'Plano aplicado sem mudanças.' },
      { cwd: '/home/ana/projetos/dados', estado: 'aguardando', desdeS: 90, motivo: '1 tarefa em segundo plano', ultimoPedido: 'reindexar' },
      { cwd: '/home/ana/projetos/novo', estado: 'abrindo', desdeS: 2 },
      { tipo: 'shell', cwd: '/home/ana', estado: 'pronta', desdeS: 600 },
      { cwd: '/home/ana/projetos/antigo', estado: 'encerrada', desdeS: 4000, ultimoPedido: 'migrar o banco' },
    ], 1);
    await p.evaluate(() => {
      document.getElementById('capa').hidden = false;
      document.getElementById('capa-contexto').textContent = 'Conversa em web · principal';
    });
    await p.evaluate(doisQuadros);
    const pastaSaida = join(RAIZ_UI, 'test', 'saida');
    mkdirSync(pastaSaida, { recursive: true });
    const arquivo = join(pastaSaida, 'tela-sessoes.png');
    const png = await p.screenshot({ path: arquivo });
    assert.ok(png.length > 10000, 'a captura tem conteúdo');
    const selos = await p.evaluate(() => ['cab-conta', 'cab-effort', 'cab-modo'].map((id) => document.getElementById(id).options[0]?.textContent));
    assert.deepEqual(selos, ['Conta principal', 'Effort da conta', 'Modo da conta']);
    const fundo = await p.evaluate(() => [getComputedStyle(document.body).backgroundColor,
      getComputedStyle(document.getElementById('lateral')).backgroundColor]);
    assert.deepEqual(fundo, ['rgb(31, 31, 31)', 'rgb(24, 24, 24)'], 'tema escuro');
    await sem_problemas(p);
  });
});
