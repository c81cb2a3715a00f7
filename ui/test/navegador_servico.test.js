// Os painéis do serviço e do relógio na página de verdade (chromium sem cabeça, ponte falsa): a
// página dos conectores, a moldura isolada do artefato com os links de dentro, e o formulário das
// rotinas com a prévia, as recusas e uma rotina que dispara no relógio simulado.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { suite_de_navegador, RESPOSTAS_COMUNS } from './apoio/navegador.js';

const ROTEIRO = {
  config: { contas: ['principal', 'trabalho'], claude: '/usr/bin/claude', cwdPadrao: '/home/ana', webgl: false,
    buildWindows: 0, semSessaoInicial: true, abrir: [], estresse: 0, diagnostico: false, raizes: [] },
  ...RESPOSTAS_COMUNS,
  guardar_rotinas: null,
  rotinas_guardadas: [],
  confianca_da_pasta: true,
  catalogo: { fonte: 'pastas', erro: null, projetos: [], repos: [] },
  uso_contas: [],
  artefatos_da_conversa: [],
  arquivos_da_conversa: [],
  artefatos_do_vastel: [],
};

// Uma sessão de stream-json pronta, com conversa, mostrada na tela (como na abertura, com o pedaço
// da conversa já na página).
async function sessao_mostrada() {
  const { tela, sessoes, canal_fluxo, abertura, renderizar, sob_demanda } = globalThis.__uvoTeste;
  await sob_demanda.carregar_painel('conversa');
  const s = sessoes.nova_sessao({ tipo: 'claude', conta: 'principal', cwd: '/home/ana/loja', canal: canal_fluxo.novo_canal() });
  s.id = 7;
  s.capa = false;
  s.estado = 'pronta';
  s.sessao = '11111111-2222-3333-4444-555555555555';
  s.canal.pronto = true;
  tela.sessoes.push(s);
  tela.porId.set(7, s);
  abertura.mostrar_sessao(s);
  renderizar();
}

describe('painéis do serviço e do relógio', { timeout: 600000 }, () => {
  const suite = suite_de_navegador({ antes: before, depois: after });
  const pagina = (roteiro, opcoes) => suite.pagina({ ...ROTEIRO, ...roteiro }, opcoes);

  test('conectores: acesso de fora, conta com o conector feito à mão, terceiros e Escape', async () => {
    const p = await pagina({
      acesso_de_fora: { configurado: true, id: 'abcd1234…' },
      contas_detalhe: [{ nome: 'principal', logada: true, email: 'ana@exemplo.com', plano: 'max' },
        { nome: 'trabalho', logada: false }],
      vastel_estado: { identidade: { email: 'ana@exemplo.com' }, fonte: 'login' },
      conectores_terceiros: [{ nome: 'Figma', slug: 'figma', habilitado: false, autenticacao: 'oauth', conectado: false,
        ferramentas: 12, ultimoErro: null }],
    });
    await p.evaluate(() => globalThis.__uvoPonteTeste.responder('conectores', ({ conta }) => (conta === 'principal'
      ? { conta, vastel: 'manual', vastelNome: 'vastel', vastelComo: 'token em texto no .claude.json', tokenNoCofre: true,
        locais: [{ nome: 'vastel', tipo: 'http', alvo: 'https://api.vastel.com.br/mcp', escopo: 'user', projeto: null,
          ajudante: false, cabecalhos: ['Authorization'], variaveis: [] }] }
      : { conta, vastel: 'desligado', vastelComo: null, tokenNoCofre: false, locais: [] })));
    await p.click('#abrir-conectores');
    await p.waitForFunction(() => document.querySelectorAll('#conectores-contas .conectores-conta').length === 2);
    const secoes = await p.evaluate(() => [...document.querySelectorAll('#conectores-contas .conectores-conta')].map((s) => ({
      botoes: [...s.querySelectorAll('.conector-vastel button')].map((b) => b.textContent),
      texto: s.querySelector('.conector-vastel').innerText.replace(/\s+/g, ' '),
      terceiros: !!s.querySelector('.conector-terceiros'),
      locais: [...s.querySelectorAll('.conector-lista li')].map((l) => l.textContent),
    })));
    assert.deepEqual(secoes, [{
      botoes: ['Trocar pelo do UVO', 'Desligar'],
      texto: 'Vastel ligado configurado fora do UVO · token em texto no .claude.json Trocar pelo do UVO Desligar',
      terceiros: true,
      locais: ['vastel · http · https://api.vastel.com.br/mcp · toda a conta · cabeçalhos: Authorization'],
    }, { botoes: ['Ligar'], texto: 'Vastel desligado Ligar', terceiros: false, locais: [] }]);
    assert.equal(await p.evaluate(() => document.getElementById('acesso-fora').innerText.replace(/\s+/g, ' ').trim()),
      'configurado token de serviço abcd1234… Trocar Apagar');

    // Trocar mostra o formulário vazio; Escape no campo não fecha; Cancelar volta sem comando.
    await p.click('#acesso-fora button:text("Trocar")');
    await p.waitForSelector('#acesso-fora-id');
    await p.click('#acesso-fora-id');
    await p.keyboard.press('Escape');
    assert.equal(await p.evaluate(() => document.getElementById('conectores').hidden), false);
    await p.click('#acesso-fora button:text("Cancelar")');
    await p.waitForFunction(() => document.getElementById('acesso-fora')?.innerText.includes('Apagar'));
    assert.equal(await p.evaluate(() => globalThis.__uvoPonteTeste.chamadasDe('acesso_de_fora_gravar').length), 0);

    // Os de terceiros: nome, slug com __* e as notas.
    await p.click('button:text("Ver os conectores de terceiros do Vastel")');
    await p.waitForSelector('.conector-terceiros .conector-lista li');
    assert.equal(await p.evaluate(() => document.querySelector('.conector-terceiros .conector-lista li').textContent),
      'Figma figma__* · desabilitado · não conectado · 12 ferramentas');

    // Ligar na outra conta: o formulário vem com o e-mail do login e a senha com o foco.
    await p.click('[data-conta="trabalho"] button:text("Ligar")');
    await p.waitForSelector('[data-conta="trabalho"] form');
    assert.deepEqual(await p.evaluate(() => [document.activeElement.type,
      document.querySelector('[data-conta="trabalho"] input[type=email]').value]), ['password', 'ana@exemplo.com']);
    await p.keyboard.type('senha certa');
    await p.keyboard.press('Enter');
    await p.waitForFunction(() => document.querySelector('[data-conta="trabalho"] .conector-aviso'));
    assert.deepEqual(await p.evaluate(() => [globalThis.__uvoPonteTeste.chamadasDe('conector_vastel_ligar').map((c) => c.args),
      document.querySelector('[data-conta="trabalho"] .conector-aviso').textContent]),
    [[{ conta: 'trabalho', email: 'ana@exemplo.com', senha: 'senha certa', trocar: false }],
      'Conector do Vastel ligado nesta conta. Reabra as sessões dela para que vejam o conector.']);

    // Escape fora de um campo fecha a página.
    await p.focus('#conectores-fechar');
    await p.keyboard.press('Escape');
    assert.deepEqual(await p.evaluate(() => [document.getElementById('conectores').hidden,
      document.getElementById('abrir-conectores').getAttribute('aria-pressed')]), [true, 'false']);
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });

  test('artefato: moldura isolada, links de dentro só com o clique, âncora rola dentro', async () => {
    const p = await pagina({ artefato: { slug: 'outro-a', versao: 1, titulo: 'Outro', url: '', html: '<p id="ok">outro</p>' } });
    await p.evaluate(sessao_mostrada);
    await p.evaluate(() => window.addEventListener('message', (ev) => {
      if (ev.source === document.getElementById('artefato-moldura').contentWindow && ev.data?.teste) globalThis.__doArtefato = ev.data.teste;
    }));
    // O painel dos artefatos vem sob demanda: chega aqui antes de mostrar um direto.
    await p.evaluate(() => globalThis.__uvoTeste.sob_demanda.carregar_painel('artefatos'));
    await p.evaluate(() => globalThis.__uvoTeste.artefatos.mostrar_artefato({
      slug: 'plano', versao: 2, titulo: 'Plano', url: '',
      html: '<!DOCTYPE html><html><head><title>x</title></head><body><a id="fora" href="https://exemplo.com/x">fora</a> '
        + '<a id="outro" href="https://vastel.com.br/artifacts/outro-a">outro</a> <a id="ancora" href="#fim">fim</a>'
        + '<div style="height:4000px"></div><p id="fim">fim</p>'
        // Os scripts do próprio artefato rodam; a rede, a ponte, a janela e o armazenamento não.
        + '<script>(async () => { const r = { own: "ran" };'
        + ' const tentar = async (nome, fn) => { try { await fn(); r[nome] = "passou"; } catch { r[nome] = "barrado"; } };'
        + ' await tentar("rede", () => fetch("http://127.0.0.1:9/x"));'
        + ' await tentar("ponte", () => fetch("' + location.origin + '/ipc/config", { method: "POST", body: "{}" }));'
        + ' await tentar("pagina", () => fetch("/ipc/config", { method: "POST", body: "{}" }));'
        + ' await tentar("armazenamento", () => localStorage.setItem("x", "1"));'
        + ' await tentar("janela", () => { top.location = "https://mal.example/"; });'
        + ' document.body.dataset.own = "ran"; parent.postMessage({ teste: r }, "*"); })();</script></body></html>',
    }, 'teste'));
    const doArtefato = await p.waitForFunction(() => globalThis.__doArtefato ?? null);
    assert.deepEqual(await doArtefato.jsonValue(),
      { own: 'ran', rede: 'barrado', ponte: 'barrado', pagina: 'barrado', armazenamento: 'barrado', janela: 'barrado' });
    const f = p.frameLocator('#artefato-moldura');
    await f.locator('#fora').click();
    await p.waitForFunction(() => document.getElementById('artefato-aviso').textContent.startsWith('O artefato aponta'));
    assert.equal(await p.evaluate(() => document.getElementById('artefato-aviso').textContent),
      'O artefato aponta para https://exemplo.com/x Abrir no navegador');
    assert.equal(await p.evaluate(() => globalThis.__uvoPonteTeste.chamadasDe('abrir_no_navegador').length), 0,
      'nada abre sem o clique da pessoa');
    await p.click('#artefato-aviso button');
    assert.deepEqual(await p.evaluate(() => globalThis.__uvoPonteTeste.chamadasDe('abrir_no_navegador').map((c) => c.args.url)),
      ['https://exemplo.com/x']);

    // Âncora: rola dentro da moldura.
    await f.locator('#ancora').click();
    const moldura = p.frames().find((x) => x !== p.mainFrame());
    await moldura.waitForFunction(() => window.scrollY > 1000);
    // Isolada: sem armazenamento da página, sem navegar a janela.
    assert.equal(await moldura.evaluate(() => {
      try {
        return String(localStorage.length);
      } catch {
        return 'barrado';
      }
    }), 'barrado');
    assert.equal(await p.evaluate(() => location.hostname), '127.0.0.1');

    // Uma mensagem forjada fora da moldura é ignorada; o link para outro artefato oferece abrir aqui.
    await p.evaluate(() => window.postMessage({ uvo: 'link', href: 'https://forjado.example/' }, '*'));
    await f.locator('#outro').click();
    await p.waitForFunction(() => document.getElementById('artefato-aviso').textContent.startsWith('Link para o artefato'));
    await p.click('#artefato-aviso button:text("Abrir aqui")');
    await p.waitForFunction(() => document.getElementById('artefato-titulo').textContent === 'Outro');
    assert.equal(await p.evaluate(() => document.getElementById('artefato-versao').textContent), 'v1');
    // Os únicos problemas são as tentativas barradas do próprio artefato.
    const problemas = await p.problemas();
    assert.ok(problemas.every((x) => /connect-src|Content Security Policy|navigat|localStorage|sandbox/i.test(x)), problemas.join('\n'));
    await p.close();
  });

  test('lista de artefatos: os da conversa com o que o Vastel sabe, os do projeto que faltam, 100 arquivos e as mensagens',
    async () => {
      const p = await pagina({
        catalogo: { fonte: 'Vastel', erro: null, projetos: [{ slug: 'loja', nome: 'Loja' }],
          repos: [{ slug: 'loja-web', nome: 'Loja Web', projeto: 'loja', locais: [{ caminho: '/home/ana' }] }] },
      });
      await p.evaluate(sessao_mostrada);
      // Cada caso dá o que a conversa e o Vastel respondem; as horas são de há 5 min (conversa) e 2 h (Vastel).
      await p.evaluate(() => {
        const P = globalThis.__uvoPonteTeste;
        globalThis.__uvoTeste.tela.porId.get(7).transcript = '/home/ana/.claude/projects/loja/1111.jsonl';
        const ha = (ms) => new Date(Date.now() - ms).toISOString();
        const caso = () => globalThis.__caso;
        P.responder('artefatos_da_conversa', () => caso().conversa.map((a) => ({ ...a, hora: ha(300000) })));
        P.responder('arquivos_da_conversa', () => Array.from({ length: caso().arquivos }, (_, i) => ({
          caminho: `/home/ana/loja/src/modulo/arq${i}.js`, como: 'lido', hora: ha(300000) })));
        P.responder('artefatos_do_vastel', ({ projeto }) => {
          const r = projeto ? caso().doProjeto : caso().todos;
          if (typeof r === 'string') throw r;
          return r.map((a) => ({ descricao: '', url: '', ...a, atualizadoEm: ha(7200000) }));
        });
      });
      // A lista como a pessoa a lê: títulos dos grupos, mensagens e itens (slug ou arquivo, título, meta).
      await p.evaluate(() => {
        globalThis.__lida = () => [...document.getElementById('artefatos-lista').children].map((e) => {
          if (e.tagName === 'H3') return `# ${e.textContent}`;
          if (e.tagName === 'P') return e.innerText.replace(/\s+/g, ' ').trim();
          return [e.dataset.slug ?? e.dataset.arquivo, e.querySelector('.artefato-item-titulo').textContent,
            e.querySelector('.artefato-item-meta').textContent].join(' | ');
        });
      });
      const SEM_ARQUIVOS = 'Os arquivos que o claude ler ou mudar aparecem aqui. Outro arquivo: o botão de abrir, acima, ou '
        + 'solte o arquivo nesta coluna.';
      const SEM_TOKEN = 'o UVO não entrou no Vastel: entre em Configurações → Vastel para ver artefatos aqui';
      const casos = [
        // O mesmo slug na conversa, em todos e no projeto: um item só, em "Desta conversa", com o título e a
        // descrição do projeto e a maior versão; "outro" (de outro projeto) não aparece; 150 arquivos, 100 itens.
        [{ conversa: [{ slug: 'plano', titulo: 'Plano (conversa)', versao: 2, como: 'publicado' },
          { slug: 'so-conversa', titulo: '', versao: 0, como: 'citado' }],
        todos: [{ slug: 'plano', titulo: 'Plano de todos', versao: 1 }, { slug: 'outro', titulo: 'Outro', versao: 9 }],
        doProjeto: [{ slug: 'plano', titulo: 'Plano do projeto', versao: 5, descricao: 'O plano da loja' },
          { slug: 'painel', titulo: 'Painel', versao: 0 }],
        arquivos: 150 },
        ['# Desta conversa', 'plano | Plano do projeto | v5 · publicado aqui · há 5 min',
          'so-conversa | so-conversa | citado aqui · há 5 min', '# Do projeto Loja', 'painel | Painel | v0 · há 2 h',
          '# Arquivos desta conversa', ...Array.from({ length: 100 },
            (_, i) => `/home/ana/loja/src/modulo/arq${i}.js | arq${i}.js | lido · …/src/modulo · há 5 min`)]],
        [{ conversa: [], todos: [], doProjeto: [], arquivos: 0 },
          ['# Desta conversa', 'Nenhum artefato nesta conversa ainda. Os que o claude publicar, ler ou citar aparecem aqui.',
            '# Do projeto Loja', 'Nenhum artefato no projeto Loja ainda.', '# Arquivos desta conversa', SEM_ARQUIVOS]],
        [{ conversa: [{ slug: 'plano', titulo: 'Plano', versao: 3, como: 'lido' }], todos: [],
          doProjeto: [{ slug: 'plano', titulo: 'Plano', versao: 1 }], arquivos: 0 },
        ['# Desta conversa', 'plano | Plano | v3 · lido aqui · há 5 min', '# Do projeto Loja',
          'Os artefatos do projeto já estão acima, nesta conversa.', '# Arquivos desta conversa', SEM_ARQUIVOS]],
        [{ conversa: [], todos: [], doProjeto: SEM_TOKEN, arquivos: 0 },
          ['# Desta conversa', 'Nenhum artefato nesta conversa ainda. Os que o claude publicar, ler ou citar aparecem aqui.',
            '# Do projeto Loja', `Não deu para ler o Vastel: ${SEM_TOKEN} Abrir Configurações`, '# Arquivos desta conversa',
            SEM_ARQUIVOS]],
      ];
      for (const [i, [caso, esperado]] of casos.entries()) {
        await p.evaluate((c) => {
          globalThis.__caso = c;
        }, caso);
        // O primeiro abre a lista; os outros a releem pelo botão (sem o cache do Vastel).
        await p.click(i === 0 ? '#cab-artefatos' : '#artefatos-recarregar');
        // Um caso que não chega falha na comparação, que mostra a diferença.
        await p.waitForFunction((e) => JSON.stringify(globalThis.__lida()) === e, JSON.stringify(esperado)).catch(() => {});
        assert.deepEqual(await p.evaluate(() => globalThis.__lida()), esperado, `caso ${i}`);
        if (i === 0) {
          // A dica do item junta o título e a descrição do projeto e o slug.
          assert.equal(await p.evaluate(() => document.querySelector('#artefatos-lista [data-slug="plano"]').title),
            'Plano do projeto\nO plano da loja\nplano · Ctrl+clique abre no navegador');
        }
      }
      // A mensagem que cita as Configurações as abre.
      await p.click('#artefatos-lista button:has-text("Abrir Configurações")');
      await p.waitForFunction(() => !document.getElementById('config').hidden);
      assert.deepEqual(await p.problemas(), []);
      await p.close();
    });

  test('formulário das rotinas: recusas, prévia e a rotina de uma vez que dispara no relógio simulado', async () => {
    const inicio = new Date(2026, 11, 12, 10, 0, 20).getTime(); // sábado, 10:00:20 local
    const p = await pagina({}, { relogio: inicio });
    // Com o relógio simulado, os quadros de animação não andam sozinhos: a espera olha a cada 50 ms.
    const esperar = (fn) => p.waitForFunction(fn, null, { polling: 50 });
    await p.evaluate(() => {
      const P = globalThis.__uvoPonteTeste;
      P.responder('rotina_montar', ({ quando, prazo }) => {
        if (quando.tipo === 'cada' && quando.minutos < 5) throw 'o intervalo mínimo de uma rotina é de 5 minutos';
        if (quando.tipo === 'umaVez') {
          if (quando.em <= Date.now()) throw 'essa data e hora já passaram';
          return { quando, prazo: { ate: null, vezes: null }, proxima: quando.em, execucoes: 1 };
        }
        return { quando, prazo, proxima: Date.now() + 30 * 60000, execucoes: 7 };
      });
      P.responder('rotina_seguinte', ({ quando, feitas }) => (quando.tipo === 'umaVez' || feitas >= 7
        ? { proxima: null, restantes: 0 } : { proxima: Date.now() + 30 * 60000, restantes: 7 - feitas }));
    });
    await p.evaluate(() => globalThis.__uvoTeste.rotinas.carregar_rotinas());
    await esperar(() => globalThis.__uvoPonteTeste.chamadasDe('rotinas_guardadas').length === 1);
    await p.evaluate(sessao_mostrada);
    await p.click('#cab-agendar');
    await esperar(() => !document.getElementById('agenda').hidden && document.activeElement?.id === 'agenda-pedido');
    const frase = () => p.evaluate(() => [document.getElementById('agenda-frase').textContent,
      document.getElementById('agenda-frase').classList.contains('erro'), document.getElementById('agenda-salvar').disabled]);
    await esperar(() => document.getElementById('agenda-frase').textContent.startsWith('Roda'));
    assert.deepEqual(await frase(), ['Roda todo dia às 09:00, a partir de hoje 10:30 e até 19/12: 7 execuções.', false, true],
      'sem pedido o botão fica desligado');

    await p.selectOption('#agenda-quando', 'cada');
    await p.fill('#agenda-intervalo', '0');
    assert.deepEqual(await frase(), ['Diga de quanto em quanto tempo.', true, true]);
    await p.fill('#agenda-intervalo', '3');
    await esperar(() => document.getElementById('agenda-frase').textContent.startsWith('Não dá'));
    assert.deepEqual(await frase(), ['Não dá para agendar assim: o intervalo mínimo de uma rotina é de 5 minutos.', true, true]);

    // Uma vez, no minuto seguinte: a rotina aparece no cartão e dispara quando o relógio chega lá.
    await p.selectOption('#agenda-quando', 'umaVez');
    await p.fill('#agenda-data-hora', '2026-12-12T10:01');
    await p.click('#agenda-pedido');
    await p.keyboard.type('rodar os testes');
    await esperar(() => !document.getElementById('agenda-salvar').disabled);
    assert.deepEqual(await frase(), ['Roda uma vez, hoje 10:01.', false, false]);
    assert.equal(await p.evaluate(() => document.getElementById('agenda-prazo-bloco').hidden), true);
    await p.click('#agenda-salvar');
    await p.waitForSelector('#agenda-lista .rotina');
    assert.deepEqual(await p.evaluate(() => ['cadencia', 'id', 'pedido', 'andamento']
      .map((c) => document.querySelector(`#agenda-lista .rotina .rotina-${c}`).textContent)),
    ['uma vez, hoje 10:01', 'r1', 'rodar os testes', 'próxima hoje 10:01']);
    assert.equal(await p.evaluate(() => document.getElementById('cab-agendar').textContent), 'Agendado · 10:01');

    await p.clock.runFor(60000);
    await esperar(() => globalThis.__uvoPonteTeste.chamadasDe('escrever').length > 0);
    const enviada = await p.evaluate(() => JSON.parse(globalThis.__uvoPonteTeste.chamadasDe('escrever')[0].args.dados));
    assert.equal(enviada.message.content[0].text, '[Rotina agendada no UVO · execução 1 · execução única]\nrodar os testes');
    await esperar(() => !document.querySelector('#agenda-lista .rotina'));
    const guardadas = await p.evaluate(() => globalThis.__uvoPonteTeste.chamadasDe('guardar_rotinas').map((c) => c.args.rotinas.length));
    assert.deepEqual(guardadas, [1, 0]);
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });
});
