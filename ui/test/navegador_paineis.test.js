// Em volta das sessões na página de verdade (chromium sem cabeça, ponte falsa): o histórico com
// 2.000 conversas (só as linhas à vista no documento, a busca de 10 teclas e a rolagem até o fim),
// os medidores das contas com o aviso de login repetido, e o mapa dos agentes com o "Parar".
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { suite_de_navegador, RESPOSTAS_COMUNS } from './apoio/navegador.js';
import { BUSCA_DE_DEZ, conversas_geradas } from './apoio/historico.js';

const ROTEIRO = {
  config: { contas: ['principal', 'trabalho'], claude: '/usr/bin/claude', cwdPadrao: '/home/ana', webgl: false,
    buildWindows: 0, semSessaoInicial: true, abrir: [], estresse: 0, diagnostico: false, raizes: ['/home/ana/projetos'] },
  ...RESPOSTAS_COMUNS,
  confianca_da_pasta: true,
  catalogo: { fonte: 'pastas', erro: null, projetos: [], repos: [] },
  uso_contas: [],
  contas_detalhe: [],
};

describe('em volta das sessões', { timeout: 600000 }, () => {
  const suite = suite_de_navegador({ antes: before, depois: after });
  const pagina = (roteiro) => suite.pagina({ ...ROTEIRO, ...roteiro });

  test('histórico com 2.000 conversas: só o que se vê no documento, busca de 10 teclas e rolagem', async () => {
    const p = await pagina({ historico: { conversas: conversas_geradas(2000), foraDoLimite: 0 } });
    await p.click('#abrir-historico');
    const status = '2000 conversas em 40 pastas. Clique para retomar a conversa na pasta e na conta dela.';
    // O painel vem sob demanda: até o pedaço chegar, o status ainda não existe.
    await p.waitForFunction((t) => document.getElementById('historico-status')?.textContent === t, status);
    const inicio = await p.evaluate(() => ({
      foco: document.activeElement?.id,
      linhas: document.querySelectorAll('#historico-lista .conversa-linha').length,
      primeira: document.querySelector('#historico-lista .conversa-titulo').textContent,
      pressionado: document.getElementById('abrir-historico').getAttribute('aria-pressed'),
      contas: [...document.getElementById('historico-conta').options].map((o) => o.textContent),
    }));
    assert.equal(inicio.foco, 'historico-busca');
    assert.ok(inicio.linhas > 5 && inicio.linhas < 60, `${inicio.linhas} linhas no documento`);
    assert.equal(inicio.primeira, 'Relatório de vendas n.º 0');
    assert.equal(inicio.pressionado, 'true');
    assert.deepEqual(inicio.contas, ['Todas as contas', 'trabalho', 'principal']);
    // As três linhas de cada conversa cabem na caixa dela, com os descendentes: nada é cortado.
    const cortes = await p.evaluate(() => [...document.querySelectorAll('#historico-lista .conversa')].slice(0, 5).flatMap((b) => [
      b.scrollHeight > b.clientHeight ? `caixa ${b.scrollHeight} > ${b.clientHeight}` : null,
      ...[...b.children].map((e) => (e.getBoundingClientRect().height < 1.15 * parseFloat(getComputedStyle(e).fontSize)
        ? `${e.className} ${e.getBoundingClientRect().height}px` : null)),
    ]).filter((x) => x));
    assert.deepEqual(cortes, []);
    // A releitura de quando a página abre redesenha a lista com os mesmos elementos: um clique que
    // começou numa linha termina nela.
    const mesmas = await p.evaluate(async () => {
      const antes = [...document.querySelectorAll('#historico-lista .conversa')];
      await globalThis.__uvoTeste.historico.abrir_historico();
      const depois = [...document.querySelectorAll('#historico-lista .conversa')];
      return antes.length === depois.length && antes.every((b, i) => b === depois[i] && b.isConnected);
    });
    assert.equal(mesmas, true);

    // Cada tecla redesenha a lista; a última deixa uma conversa só.
    const vistos = [];
    for (const tecla of BUSCA_DE_DEZ) {
      await p.keyboard.type(tecla);
      vistos.push(await p.evaluate(() => document.getElementById('historico-status').textContent.split('.')[0]));
    }
    assert.equal(vistos.length, 10);
    assert.equal(vistos[0], '2000 conversas em 40 pastas', 'l sozinho acha todas (lote)');
    assert.equal(vistos[9], '1 de 2000 conversas');
    const achada = await p.evaluate(() => [...document.querySelectorAll('#historico-lista .conversa-titulo')]
      .map((e) => e.textContent));
    assert.deepEqual(achada, ['Relatório de vendas n.º 1999']);
    // Com acento e em maiúsculas dá o mesmo.
    await p.fill('#historico-busca', 'L1999 VÉND');
    assert.equal(await p.evaluate(() => document.querySelectorAll('#historico-lista .conversa-linha').length), 1);

    // Sem busca, rolando até o fim: a última conversa aparece e o documento continua pequeno.
    await p.fill('#historico-busca', '');
    await p.evaluate(() => {
      const l = document.getElementById('historico-lista');
      l.scrollTop = l.scrollHeight;
    });
    await p.waitForFunction(() => [...document.querySelectorAll('#historico-lista .conversa-titulo')]
      .some((e) => e.textContent === 'Relatório de vendas n.º 1999'));
    assert.ok(await p.evaluate(() => document.querySelectorAll('#historico-lista .conversa-linha').length < 60));

    // Arquivar a conversa tira ela da vista e a opção passa a contar uma.
    await p.click('#historico-lista .conversa-linha:last-child .conversa-arquivar');
    assert.equal(await p.evaluate(() => document.querySelector('#historico-ver option[value="arquivadas"]').textContent),
      'Arquivadas (1)');
    assert.equal(await p.evaluate(() => document.getElementById('historico-status').textContent.split('.')[0]),
      '1999 conversas em 40 pastas');
    await p.keyboard.press('Escape');
    assert.equal(await p.evaluate(() => document.getElementById('historico').hidden), true);
    assert.deepEqual(await p.problemas(), []);
  });

  test('painéis sob demanda: nenhum vem no começo; um que não carrega diz isso na página e abre no clique seguinte', async () => {
    const p = await pagina({ historico: { conversas: conversas_geradas(3), foraDoLimite: 0 } });
    // O começo não pediu nenhum dos pedaços dos painéis.
    const pedidos = await p.evaluate(() => performance.getEntriesByType('resource').map((r) => r.name)
      .filter((n) => /\/pedacos\/(configuracoes|historico|conectores|agentes|visor_de_arquivo|aviso_de_atualizacao)-/.test(n)));
    assert.deepEqual(pedidos, []);
    assert.equal(await p.evaluate(() => globalThis.__uvoTeste.historico), undefined);

    // O pedaço do histórico falha: a faixa explica, o histórico não abre.
    const padrao = '**/pedacos/historico-*.js';
    await p.route(padrao, (rota) => rota.abort());
    await p.click('#abrir-historico');
    await p.waitForFunction(() => !document.getElementById('falha-de-pedaco').hidden);
    const falha = await p.evaluate(() => ({
      texto: document.querySelector('#falha-de-pedaco span').textContent,
      aberto: !document.getElementById('historico').hidden,
    }));
    assert.match(falha.texto, /^Não foi possível carregar o histórico \(.+\)\. Tente abrir de novo\.$/);
    assert.equal(falha.aberto, false);

    // A rede voltou: o clique seguinte carrega, abre e tira a faixa.
    await p.unroute(padrao);
    await p.click('#abrir-historico');
    await p.waitForFunction(() => !document.getElementById('historico').hidden);
    await p.waitForFunction(() => document.getElementById('historico-status')?.textContent.startsWith('3 conversas'));
    assert.equal(await p.evaluate(() => document.getElementById('falha-de-pedaco').hidden), true);
    // Só o erro do pedaço que falhou; nada mais.
    const problemas = (await p.problemas()).filter((t) => !/historico-.*\.js|Failed to fetch dynamically imported module|net::ERR_FAILED/.test(t));
    assert.deepEqual(problemas, []);
    await p.close();
  });

  test('aviso de atualização: vem quando há o que mostrar, e a versão que entrou aparece na faixa até o Ok', async () => {
    // A instalação pedida na execução anterior entrou: a faixa aparece já no começo.
    const p = await suite.pagina({ ...ROTEIRO, __versao: '2.4.0' },
      { antes: () => localStorage.setItem('uvo.atualizandoPara', '2.4.0') });
    await p.waitForFunction(() => !document.getElementById('atualizacao').hidden);
    assert.deepEqual(await p.evaluate(() => ({
      texto: document.querySelector('#atualizacao .atu-texto').textContent,
      marca: localStorage.getItem('uvo.atualizandoPara'),
      pedidos: performance.getEntriesByType('resource').filter((r) => /\/pedacos\/aviso_de_atualizacao-/.test(r.name)).length,
    })), { texto: 'Atualizado para o UVO 2.4.0.', marca: null, pedidos: 1 });
    await p.click('#atualizacao button:has-text("Ok")');
    await p.waitForFunction(() => document.getElementById('atualizacao').hidden);
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });

  test('aviso de atualização: procurar e instalar pela pessoa, o andamento, e a procura automática que guarda o erro',
    async () => {
      const p = await suite.pagina({ ...ROTEIRO, atualizacao_procurar: null }, { relogio: Date.now() });
      const esperar = (fn, arg) => p.waitForFunction(fn, arg, { polling: 50 });
      const texto = (css) => p.evaluate((c) => document.querySelector(c)?.innerText.replace(/\s+/g, ' ').trim() ?? null, css);
      const P = (fn, arg) => p.evaluate(fn, arg);
      // A primeira procura automática (5 s depois do começo) não acha nada.
      await p.clock.runFor(5000);
      await esperar(() => globalThis.__uvoPonteTeste.chamadasDe('atualizacao_procurar').length === 1);

      // A procura da pessoa falha: o erro aparece na seção Versão, não na faixa.
      await P(() => globalThis.__uvoPonteTeste.responder('atualizacao_procurar', () => {
        throw 'o servidor de versões não respondeu';
      }));
      await p.click('#abrir-config');
      await p.click('#config-versao-conteudo button:has-text("Procurar atualização")');
      await esperar(() => !!document.querySelector('#config-versao-conteudo .atu-erro'));
      assert.equal(await texto('#config-versao-conteudo .atu-erro'), 'Não deu para procurar versão nova: o servidor de versões não respondeu');
      assert.equal(await P(() => document.getElementById('atualizacao').hidden), true);

      // Tentar de novo acha a 2.5.0: a faixa a oferece, com as notas.
      await P(() => globalThis.__uvoPonteTeste.responder('atualizacao_procurar', { versao: '2.5.0', notas: 'Correções e a lista nova' }));
      await p.click('#config-versao-conteudo button:has-text("Tentar de novo")');
      await esperar(() => !document.getElementById('atualizacao').hidden);
      assert.equal(await texto('#atualizacao .atu-texto'), 'UVO 2.5.0 disponível');
      assert.equal(await texto('#atualizacao .atu-notas'), 'Correções e a lista nova');
      await p.click('#config .config-fechar');

      // A confirmação conta as sessões a reabrir e diz qual está no meio de algo; "Agora não" volta.
      const confirmacao = () => texto('#atualizacao .atu-texto');
      await p.click('#atualizacao button:has-text("Atualizar")');
      assert.equal(await confirmacao(), 'Atualizar fecha o UVO por alguns segundos, instala sem janela e abre a versão nova.');
      await p.click('#atualizacao button:has-text("Agora não")');
      assert.equal(await confirmacao(), 'UVO 2.5.0 disponível');
      await P(() => {
        const { tela, sessoes, canal_fluxo } = globalThis.__uvoTeste;
        for (const [titulo, estado] of [['loja', 'trabalhando'], ['site', 'pronta']]) {
          const s = sessoes.nova_sessao({ tipo: 'claude', conta: 'principal', cwd: `/home/ana/${titulo}`, canal: canal_fluxo.novo_canal() });
          Object.assign(s, { titulo, estado, capa: false, sessao: `sessao-${titulo}` });
          tela.sessoes.push(s);
        }
      });
      await p.click('#atualizacao button:has-text("Atualizar")');
      assert.equal(await confirmacao(), 'Atualizar fecha o UVO por alguns segundos, instala sem janela e reabre as 2 sessões '
        + 'abertas com --resume, cada uma na sua pasta e conta. Uma está no meio de algo (loja): o que estiver rodando para.');

      // Atualizar agora: as sessões vão para o lado nativo, a versão fica marcada, e o andamento aparece.
      await P(() => globalThis.__uvoPonteTeste.responder('atualizacao_instalar', () => new Promise((_, nao) => {
        globalThis.__falharInstalacao = nao;
      })));
      await p.click('#atualizacao button:has-text("Atualizar agora")');
      await esperar(() => globalThis.__uvoPonteTeste.chamadasDe('atualizacao_instalar').length === 1);
      assert.deepEqual(await P(() => [globalThis.__uvoPonteTeste.chamadasDe('atualizacao_instalar')[0].args.sessoes.map((s) => s.sessao),
        localStorage.getItem('uvo.atualizandoPara')]), [['sessao-loja', 'sessao-site'], '2.5.0']);
      assert.equal(await texto('#atualizacao .atu-texto'), 'Baixando UVO 2.5.0…');
      for (const [andamento, esperado] of [[{ baixado: 50, total: 200 }, 'Baixando UVO 2.5.0… 25%'],
        [{ baixado: 900, total: 800 }, 'Baixando UVO 2.5.0… 100%'], [{ baixado: 10, total: 0 }, 'Baixando UVO 2.5.0…']]) {
        await P((a) => globalThis.__uvoPonteTeste.emitir('atualizacao-progresso', a), andamento);
        assert.equal(await texto('#atualizacao .atu-texto'), esperado);
      }

      // O download falha: a faixa diz o porquê, a marca some.
      await P(() => globalThis.__falharInstalacao('a assinatura do pacote não confere'));
      await esperar(() => !!document.querySelector('#atualizacao .atu-erro'));
      assert.equal(await texto('#atualizacao .atu-erro'), 'Não deu para instalar o UVO 2.5.0: a assinatura do pacote não confere');
      assert.equal(await P(() => localStorage.getItem('uvo.atualizandoPara')), null);

      // A procura automática de uma hora depois (que acha a mesma versão) não tira a falha da faixa.
      await p.clock.runFor(3600000);
      await esperar(() => globalThis.__uvoPonteTeste.chamadasDe('atualizacao_procurar').length === 4);
      assert.equal(await texto('#atualizacao .atu-erro'), 'Não deu para instalar o UVO 2.5.0: a assinatura do pacote não confere');

      // Tentar de novo é da pessoa: a oferta volta; confirmada, o lado nativo avisa que instala.
      await p.click('#atualizacao button:has-text("Tentar de novo")');
      await esperar(() => document.querySelector('#atualizacao .atu-texto')?.innerText.includes('disponível'));
      await p.click('#atualizacao button:has-text("Atualizar")');
      await p.click('#atualizacao button:has-text("Atualizar agora")');
      await esperar(() => globalThis.__uvoPonteTeste.chamadasDe('atualizacao_instalar').length === 2);
      await P(() => globalThis.__uvoPonteTeste.emitir('atualizacao-instalando', null));
      assert.equal(await texto('#atualizacao .atu-texto'), 'Instalando UVO 2.5.0: o UVO some por alguns segundos e volta sozinho.');
      assert.deepEqual((await p.problemas()).filter((t) => !/assinatura do pacote/.test(t)), []);
      await p.close();
    });

  test('medidores das contas: níveis, valores, login repetido sem botão de levar', async () => {
    const agora = Date.now();
    const p = await pagina({
      uso_contas: [
        { conta: 'principal', limites: { five_hour: { utilization: 104, resets_at: Math.floor(agora / 1000) + 3600 },
          seven_day: { utilization: 70 } }, erro: null },
        { conta: 'trabalho', limites: { five_hour: { utilization: 69.6, resets_at: agora + 3600000 } }, erro: null },
      ],
      contas_detalhe: [
        { nome: 'principal', logada: true, email: 'Ana@Exemplo.com' },
        { nome: 'trabalho', logada: true, email: 'ana@exemplo.com' },
      ],
    });
    await p.waitForFunction(() => document.querySelectorAll('#contas-lista .conta .medidor').length === 4
      && document.querySelectorAll('#contas-lista .conta-aviso').length === 2);
    const contas = await p.evaluate(() => [...document.querySelectorAll('#contas-lista .conta')].map((c) => ({
      nome: c.querySelector('.conta-nome').textContent,
      aviso: c.querySelector('.conta-aviso')?.textContent,
      medidores: [...c.querySelectorAll('.medidor')].map((m) => [m.dataset.nivel ?? '', m.querySelector('.medidor-valor').textContent,
        m.querySelector('.medidor-barra').getAttribute('aria-valuenow'), m.querySelector('.medidor-renova').textContent]),
      levar: !!c.querySelector('.conta-levar'),
    })));
    const hora = await p.evaluate((ms) => new Intl.DateTimeFormat('pt-BR', { hour: '2-digit', minute: '2-digit' })
      .format(new Date(ms)), agora + 3600000);
    const hoje = new Date(agora + 3600000).getDate() === new Date(agora).getDate();
    assert.deepEqual(contas[0].medidores[0], ['critico', '100%', '100', hoje ? hora : contas[0].medidores[0][3]]);
    assert.deepEqual(contas[0].medidores[1], ['alerta', '70%', '70', '']);
    assert.deepEqual(contas[1].medidores, [['ok', '70%', '70', contas[1].medidores[0][3]], ['', '—', null, '']]);
    assert.equal(contas[0].aviso, 'Mesmo login de trabalho (ana@exemplo.com): o uso é um só.');
    assert.equal(contas[1].aviso, 'Mesmo login de principal (ana@exemplo.com): o uso é um só.');
    assert.equal(await p.evaluate(() => document.getElementById('contas-total').textContent), '2');

    // Recolher e abrir de novo a lista pelo botão.
    await p.click('#contas-alternar');
    assert.deepEqual(await p.evaluate(() => [document.getElementById('contas-lista').hidden,
      localStorage.getItem('uvo.contasFechadas')]), [true, '1']);
    await p.click('#contas-alternar');
    assert.equal(await p.evaluate(() => document.getElementById('contas-lista').hidden), false);
    assert.deepEqual(await p.problemas(), []);
  });

  test('configurações: renomear com Enter, sair em dois cliques, remover travado por sessão aberta', async () => {
    const p = await pagina({
      contas_detalhe: [
        { nome: 'principal', pasta: '/home/ana/.claude', logada: true, email: 'ana@exemplo.com', organizacao: 'Exemplo',
          plano: 'Max', removivel: false },
        { nome: 'trabalho', pasta: '/home/ana/.claude-contas/trabalho', logada: true, email: null, organizacao: null,
          plano: null, removivel: true },
      ],
      conta_sair: null,
      vastel_estado: null,
    });
    await p.evaluate(() => {
      const T = globalThis.__uvoTeste;
      const s = T.sessoes.nova_sessao({ tipo: 'claude', conta: 'trabalho', cwd: '/home/ana/loja' });
      s.id = 3;
      T.tela.sessoes.push(s);
    });
    await p.click('#abrir-config');
    await p.waitForFunction(() => document.querySelectorAll('#config-contas-lista .cfg-conta').length === 2);
    // A seção Versão diz uma vez só quando o UVO procura versão nova.
    const versao = await p.evaluate(() => document.getElementById('config-versao').innerText);
    assert.equal(versao.split('a cada hora').length - 1, 1, versao);
    const linha = (conta) => `#config-contas-lista .cfg-conta[data-conta="${conta}"]`;
    const info = await p.evaluate((sel) => [...document.querySelectorAll(`${sel} .cfg-info`)].map((e) => e.textContent),
      linha('trabalho'));
    assert.deepEqual(info, ['Ainda sem dados da conta: entre para o claude preencher.', '/home/ana/.claude-contas/trabalho']);
    const remover = await p.evaluate((sel) => {
      const b = [...document.querySelectorAll(`${sel} button`)].find((x) => x.textContent === 'Remover');
      return [b.disabled, b.title];
    }, linha('trabalho'));
    assert.deepEqual(remover, [true, 'Feche a sessão aberta nesta conta antes de remover.']);

    // O e-mail digitado no formulário do Vastel sobrevive aos redesenhos das Configurações (o renomear
    // abaixo redesenha a seção inteira e pede o estado do Vastel de novo).
    const campoEmail = '#config-vastel-conteudo input[type="email"]';
    await p.click(campoEmail);
    await p.keyboard.type('ana@exemplo.com');
    const vastelAntes = await p.evaluate(() => globalThis.__uvoPonteTeste.chamadasDe('vastel_estado').length);

    // Renomear: o campo ganha o foco, Enter salva e a lateral passa a mostrar o nome novo.
    await p.click(`${linha('principal')} button:text-is("Renomear")`);
    await p.waitForFunction(() => document.activeElement?.classList.contains('cfg-renomear'));
    await p.keyboard.type('Pessoal');
    await p.keyboard.press('Enter');
    await p.waitForFunction(() => document.querySelector('#config-contas-lista .cfg-nome')?.textContent === 'Pessoal');
    assert.equal(await p.evaluate(() => localStorage.getItem('uvo.nomesContas')), '{"principal":"Pessoal"}');
    await p.waitForFunction((n) => globalThis.__uvoPonteTeste.chamadasDe('vastel_estado').length > n, vastelAntes);
    await p.evaluate(() => new Promise((ok) => setTimeout(ok, 50)));
    assert.equal(await p.inputValue(campoEmail), 'ana@exemplo.com');
    // Um nome em uso é recusado.
    await p.click(`${linha('trabalho')} button:text-is("Renomear")`);
    await p.waitForFunction(() => document.activeElement?.classList.contains('cfg-renomear'));
    await p.keyboard.type('pessoal');
    await p.keyboard.press('Enter');
    assert.equal(await p.evaluate(() => document.getElementById('config-contas-erro').textContent),
      'Já existe uma conta chamada pessoal.');
    await p.keyboard.press('Escape');
    await p.waitForFunction(() => !document.querySelector('.cfg-renomear'));
    assert.equal(await p.evaluate(() => document.getElementById('config').hidden), false, 'Escape só cancela o nome');

    // Sair: o primeiro clique pede confirmação, o segundo sai.
    const sair = `${linha('principal')} .cfg-linha button:text-is("Sair")`;
    await p.click(sair);
    await p.waitForFunction((sel) => !!document.querySelector(sel + ' .botao-link.perigo'), linha('principal'));
    await p.click(`${linha('principal')} button:text-is("Confirmar: sair")`);
    await p.waitForFunction(() => globalThis.__uvoPonteTeste.chamadasDe('conta_sair').length === 1);
    assert.deepEqual(await p.evaluate(() => globalThis.__uvoPonteTeste.chamadasDe('conta_sair')[0].args), { nome: 'principal' });
    await p.keyboard.press('Escape');
    await p.waitForFunction(() => document.getElementById('config').hidden);
    assert.deepEqual(await p.problemas(), []);
  });

  test('`mostrar` "seletor": o seletor de sessão nova abre sozinho depois do começo', async () => {
    const p = await pagina({ config: { ...ROTEIRO.config, mostrar: 'seletor' } });
    await p.waitForFunction(() => !document.getElementById('qp').hidden);
    assert.equal(await p.evaluate(() => document.getElementById('qp-titulo').textContent), 'Nova sessão');
    await p.close();
  });

  test('mapa dos agentes: árvore com as guias e o Parar que manda o stop_task', async () => {
    const p = await pagina({});
    await p.evaluate(async () => {
      const T = globalThis.__uvoTeste;
      await T.sob_demanda.carregar_painel('conversa'); // como na abertura de uma sessão do claude
      const P = globalThis.__uvoPonteTeste;
      const s = T.sessoes.nova_sessao({ tipo: 'claude', conta: 'principal', cwd: '/home/ana/loja', canal: T.canal_fluxo.novo_canal() });
      s.id = 7;
      s.canal.pronto = true;
      s.estado = 'trabalhando';
      s.ultimoPedido = 'investigue o bug';
      const agora = Date.now();
      s.agentes.push(
        { id: 'a1', tipo: 'Explore', descricao: 'procura o bug', pai: '', estado: 'rodando', inicio: agora - 75000, fim: 0,
          segundoPlano: false, ultimaFerramenta: 'Grep: TODO', resumo: '' },
        { id: 'a2', tipo: 'general-purpose', descricao: 'lê os testes', pai: 'a1', estado: 'terminou', inicio: agora - 60000,
          fim: agora - 800, segundoPlano: false, ultimaFerramenta: '', resumo: 'achou 3 testes' },
      );
      T.tela.sessoes.push(s);
      T.tela.porId.set(7, s);
      T.abertura.mostrar_sessao(s);
      P.responder('escrever', ({ id, dados }) => {
        for (const l of dados.split('\n').filter(Boolean)) {
          const m = JSON.parse(l);
          if (m.type === 'control_request' && m.request.subtype === 'stop_task') {
            globalThis.__parada = m.request;
            // A resposta vai quando o teste já viu o "Parando…" (antes dela o botão ainda está lá).
            globalThis.__responderParada = () => P.empurrarSaida([{ id, dados: JSON.stringify({ type: 'control_response',
              response: { subtype: 'success', request_id: m.request_id, response: {} } }) + '\n' }]);
          }
        }
        return true;
      });
    });
    await p.click('#cab-agentes');
    await p.waitForFunction(() => document.querySelectorAll('#agentes-arvore .agente').length === 3);
    const nos = await p.evaluate(() => [...document.querySelectorAll('#agentes-arvore .agente')].map((n) => ({
      nivel: n.getAttribute('aria-level'),
      estado: n.dataset.estado,
      guias: n.querySelectorAll('.agente-guia').length,
      nome: n.querySelector('.agente-nome').textContent,
      linhas: [...n.querySelectorAll('.agente-linha')].map((l) => l.textContent),
      parar: !!n.querySelector('.agente-parar'),
    })));
    assert.deepEqual(nos.map((n) => [n.nivel, n.estado, n.guias, n.nome, n.linhas, n.parar]), [
      ['1', 'trabalhando', 0, 'loja', ['investigue o bug', 'Trabalhando'], false],
      ['2', 'trabalhando', 1, 'Explore', ['procura o bug', 'Grep: TODO'], true],
      ['3', 'terminou', 2, 'general-purpose', ['lê os testes', 'achou 3 testes'], false],
    ]);
    assert.equal(await p.evaluate(() => document.getElementById('cab-agentes').getAttribute('aria-pressed')), 'true');
    await p.click('.agente-parar');
    assert.deepEqual(await p.evaluate(() => [document.querySelector('.agente-parar')?.textContent,
      document.querySelector('.agente-parar')?.disabled]), ['Parando…', true]);
    await p.waitForFunction(() => typeof globalThis.__responderParada === 'function');
    await p.evaluate(() => globalThis.__responderParada());
    await p.waitForFunction(() => document.querySelector('#agentes-arvore .agente[aria-level="2"]').dataset.estado === 'parou');
    assert.deepEqual(await p.evaluate(() => globalThis.__parada), { subtype: 'stop_task', task_id: 'a1' });
    assert.deepEqual(await p.evaluate(() => [...document.querySelectorAll('#agentes-arvore .agente[aria-level="2"] .agente-linha')]
      .map((l) => l.textContent)), ['procura o bug', 'parou antes de terminar']);
    assert.equal(await p.evaluate(() => document.querySelector('.agente-parar')), null);
    assert.deepEqual(await p.problemas(), []);
  });
});
