// Uma conversa longa na página de verdade (chromium sem cabeça, ponte falsa no lugar do lado
// nativo): o que vem antes do fim entra por cima aos poucos, a página desenhando no meio, na ordem
// do transcript, sem tirar do lugar quem lê nem do fim quem acompanha; e a conversa retomada do
// Histórico aparece antes de o claude ficar pronto.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { suite_de_navegador, RESPOSTAS_COMUNS } from './apoio/navegador.js';

const ROTEIRO = {
  config: { contas: ['principal'], claude: '/usr/bin/claude', cwdPadrao: '/home/ana', webgl: false, buildWindows: 0,
    semSessaoInicial: true, abrir: [], estresse: 0, diagnostico: false },
  ...RESPOSTAS_COMUNS,
  confiar_na_pasta: true,
  confianca_da_pasta: true,
  catalogo: [],
  cache_da_sessao: null,
  titulo_da_conversa: null,
  uso_contas: [],
  contas_detalhe: [],
};

const TRANSCRIPT = '/home/ana/.claude/projects/-home-ana-loja/s-1.jsonl';

describe('conversa longa e retomada', { timeout: 600000 }, () => {
  const suite = suite_de_navegador({ antes: before, depois: after });

  async function pagina(roteiro = ROTEIRO) {
    const p = await suite.pagina(roteiro, { altura: 700 });
    await p.evaluate(() => globalThis.__uvoTeste.sob_demanda.carregar_painel('conversa').then(() => {}));
    await p.evaluate(() => {
      const T = globalThis.__uvoTeste;
      const quadro = () => new Promise((ok) => requestAnimationFrame(() => ok()));
      globalThis.__quadro = quadro;
      // Uma sessão do claude pronta que lê `transcript`, mostrada; volta quando a primeira leitura entrou.
      globalThis.__mostrar = async (id, transcript) => {
        const s = T.sessoes.nova_sessao({ tipo: 'claude', conta: 'principal', cwd: '/home/ana/loja', canal: T.canal_fluxo.novo_canal() });
        Object.assign(s, { id, capa: false, estado: 'pronta', transcript });
        s.canal.pronto = true;
        T.tela.sessoes.push(s);
        T.tela.porId.set(id, s);
        T.abertura.mostrar_sessao(s);
        while (!(s.conversa?.fim >= 0)) await quadro();
        return s;
      };
      // A pessoa sobe `telas` por vez até o começo: o que falta vai sendo montado conforme chega perto.
      globalThis.__subir = async (telas = 1) => {
        const area = document.getElementById('conversa');
        T.seguir.seguir_o_fim(false);
        for (let i = 0; i < 3000 && (area.scrollTop > 0 || area.querySelector('.turno-vazio')); i++) {
          area.scrollTop -= area.clientHeight * telas;
          await quadro();
          await quadro();
        }
      };
    });
    return p;
  }

  // 240 vezes de trás (1.200 itens) e 30 no fim. De trás: itens soltos no começo (um aviso que
  // recebe a saída seguinte), uma compactação na vez 120, uma ferramenta cujo resultado vem na vez
  // seguinte, um pedido sem hora seguido de um pensamento, e a última ferramenta, cujo resultado
  // veio no fim. Cada caso olha a área a cada quadro enquanto o de trás entra, e depois sobe até o
  // começo como quem lê, para conferir a ordem do que foi montado aos poucos.
  for (const modo of ['acompanhando', 'lendo']) {
    test(`o que vem antes do fim entra por cima e é montado perto da parte vista, na ordem, ${modo === 'lendo' ? 'sem tirar do lugar quem lê' : 'com o fim à vista'}`, async () => {
      const p = await pagina();
      const r = await p.evaluate(async (modo) => {
        const T = globalThis.__uvoTeste;
        const P = globalThis.__uvoPonteTeste;
        const H = (s) => new Date(Date.parse('2025-03-01T10:00:00.000Z') + s * 1000).toISOString();
        const vez = (n, h) => [
          { tipo: 'pedido', texto: `pedido ${n}`, uuid: `u${n}`, pai: null, hora: H(h) },
          { tipo: 'pensamento', hora: H(h + 1) },
          { tipo: 'texto', texto: `Resposta **${n}**, com um parágrafo que ocupa uma linha ou duas na área.`, hora: H(h + 2) },
          { tipo: 'ferramenta', id: `t${n}`, nome: 'Bash', entrada: { command: `ls ${n}`, description: `lista ${n}` }, hora: H(h + 3) },
          { tipo: 'resultado', id: `t${n}`, texto: `saída ${n}` },
        ];
        const tras = [
          { tipo: 'aviso', texto: 'aviso solto', hora: H(0) },
          { tipo: 'saida', texto: 'saída curta', hora: H(0) },
        ];
        for (let n = 0; n < 240; n++) {
          const itens = vez(n, 10 + n * 10);
          if (n === 120) itens.push({ tipo: 'aviso', texto: 'conversa resumida', compactou: true, hora: H(10 + n * 10 + 4) });
          if (n === 160) itens.push({ tipo: 'ferramenta', id: 'cruzada', nome: 'Read', entrada: { file_path: '/a.txt' }, hora: H(4005) });
          if (n === 161) itens.push({ tipo: 'resultado', id: 'cruzada', texto: 'conteúdo', erro: true });
          if (n === 200) {
            delete itens[0].hora;
            itens[1].hora = H(10 + 199 * 10 + 3 + 75);
          }
          if (n === 239) itens.push({ tipo: 'ferramenta', id: 'ultima', nome: 'Bash', entrada: { command: 'make' }, hora: H(6000) });
          tras.push(...itens);
        }
        const fim = [
          { tipo: 'resultado', id: 'ultima', texto: 'feito' },
          { tipo: 'texto', texto: 'solto do fim', hora: H(6001) },
        ];
        for (let n = 240; n < 270; n++) fim.push(...vez(n, 7000 + n * 10));
        let soltar;
        const segura = new Promise((ok) => { soltar = ok; });
        P.responder('ler_conversa', (args) => {
          // Dois pedaços de trás, o corte no meio da vez 120: o mais perto do fim começa com itens soltos dela.
          const corte = tras.findIndex((x) => x.texto === 'Resposta **120**, com um parágrafo que ocupa uma linha ou duas na área.');
          if (args.ate === 5000) return segura.then(() => ({ cortada: true, inicio: 3000, fim: 5000, mais: false, itens: tras.slice(corte) }));
          if (args.ate === 3000) return { cortada: true, fim: 3000, mais: false, itens: tras.slice(0, corte) };
          if (args.desde === null) return { cortada: true, inicio: 5000, fim: 9000, mais: false, itens: fim };
          return { itens: [], fim: args.desde, mais: false };
        });
        const s = await globalThis.__mostrar(5, '/home/ana/.claude/projects/loja/t.jsonl');
        const area = document.getElementById('conversa');
        const quadro = globalThis.__quadro;
        await quadro();
        // Quem lê: sobe até o pedido 250 (as vezes do fim também só são montadas quando chegam perto)
        // e fica com ele no alto da área. Quem acompanha: o último pedido.
        const pedido = (n) => [...area.querySelectorAll('.msg-pedido-texto')].find((e) => e.textContent === `pedido ${n}`);
        let ancora = pedido(269);
        if (modo === 'lendo') {
          T.seguir.seguir_o_fim(false);
          for (let i = 0; i < 200 && !pedido(250); i++) {
            area.scrollTop -= area.clientHeight / 2;
            await quadro();
            await quadro();
          }
          ancora = pedido(250);
          area.scrollTop += ancora.getBoundingClientRect().top - area.getBoundingClientRect().top;
          await quadro();
        }
        const topoDaAncora = () => Math.round(ancora.getBoundingClientRect().top - area.getBoundingClientRect().top);
        const antes = topoDaAncora();
        const amostras = [];
        let terminou = false;
        const amostrar = () => {
          if (terminou) return;
          amostras.push({ topo: topoDaAncora(),
            doFim: Math.round(area.scrollHeight - area.scrollTop - area.clientHeight), seg: T.seguir.seguimento.seguindo });
          if (!terminou) requestAnimationFrame(amostrar);
        };
        requestAnimationFrame(amostrar);
        soltar();
        const quieta = () => !!s.conversa.el.querySelector('.conversa-cortada') && (!s.conversa.tras || (!s.conversa.tras.fila.length && !s.conversa.tras.correndo));
        for (let i = 0; i < 600 && !quieta(); i++) await quadro();
        for (let i = 0; i < 10; i++) await quadro();
        terminou = true;
        const montadas = area.querySelectorAll('.conversa-turno:not(.turno-vazio)').length;
        await globalThis.__subir(1.5);
        const lista = s.conversa.el;
        const pedidos = [...lista.querySelectorAll('.msg-pedido')];
        const caixa = (id) => [...lista.querySelectorAll('.ferr')].find((f) => f.textContent.includes(id));
        const turno200 = pedidos[200].closest('.conversa-turno');
        return {
          antes,
          amostras,
          montadas,
          filhos: [...lista.children].slice(0, 4).map((e) => e.className + ':'
            + (e.querySelector('.msg-pedido-texto') ?? e).textContent.replace(/^\d\d:\d\d/, '').slice(0, 30)),
          ordem: pedidos.map((e) => e.querySelector('.msg-pedido-texto').textContent).every((t, i) => t === `pedido ${i}`),
          pedidos: pedidos.length,
          turnos: s.conversa.turnos.length,
          diretos: [...lista.children].filter((e) => e.classList.contains('conversa-turno')).length,
          turnosNaOrdem: s.conversa.turnos.every((t, i) => t.querySelector('.msg-pedido-texto').textContent === `pedido ${i}`),
          acoes: [0, 119, 120, 121, 239, 240, 269].map((i) => !!pedidos[i].querySelector('.pedido-acoes')),
          cruzada: [caixa('a.txt')?.dataset.estado, caixa('a.txt')?.open],
          ultima: [caixa('make')?.dataset.estado, caixa('make')?.closest('.conversa-turno') === pedidos[239].closest('.conversa-turno')],
          soltoDoFim: [...pedidos[239].closest('.conversa-turno').querySelectorAll('.msg-texto, [data-passo="texto"]')].at(-1)?.textContent.replace(/^\d\d:\d\d/, '').trim(),
          vez120: [...pedidos[120].closest('.conversa-turno').querySelectorAll('.msg-pedido-texto, [data-passo], .ferr-nome')]
            .map((e) => (e.classList.contains('ferr') ? e.querySelector('.ferr-nome') : e).textContent.replace(/^\d\d:\d\d/, '').trim())
            .filter((t, i, v) => v.indexOf(t) === i && t !== 'lista 120'),
          pensou: turno200.querySelector('[data-passo="pensamento"]').textContent.replace(/^\d\d:\d\d/, ''),
          orfaos: s.conversa.orfaos.size,
          caixas: s.conversa.ferramentas.size,
          atual: s.conversa.turno === pedidos[269].closest('.conversa-turno'),
        };
      }, modo);
      // Só o que está perto da parte vista foi montado; o resto, quando a pessoa sobe.
      assert.ok(r.montadas >= 3 && r.montadas < 80, `vezes montadas antes de subir: ${r.montadas}`);
      if (modo === 'lendo') {
        assert.ok(r.amostras.every((a) => Math.abs(a.topo - r.antes) <= 1), `o pedido lido fica no mesmo ponto: ${r.antes} ${JSON.stringify(r.amostras.filter((a) => Math.abs(a.topo - r.antes) > 1).slice(0, 5))}`);
      } else {
        assert.ok(r.amostras.every((a) => a.doFim < 60), `no fim o tempo todo: ${JSON.stringify(r.amostras.map((a) => a.doFim))}`);
      }
      assert.deepEqual(r.filhos.slice(0, 3), ['conversa-cortada:O começo desta conversa ficou ', 'msg-aviso passo:aviso soltosaída curta',
        'conversa-turno:pedido 0']);
      assert.deepEqual([r.ordem, r.pedidos, r.turnos, r.diretos, r.turnosNaOrdem], [true, 270, 270, 270, true]);
      assert.deepEqual(r.vez120, ['pedido 120', 'pensou por 1 s', 'Resposta 120, com um parágrafo que ocupa uma linha ou duas na área.', 'Bash', 'conversa resumida'],
        'a vez cortada entre dois pedaços fica inteira');
      assert.deepEqual(r.acoes, [false, false, false, true, true, true, true], 'antes da compactação não se volta nem bifurca');
      assert.deepEqual(r.cruzada, ['erro', true], 'o resultado da vez seguinte chega à ferramenta');
      assert.deepEqual(r.ultima, ['ok', true], 'o resultado que veio no fim chega à ferramenta de trás');
      assert.equal(r.soltoDoFim, 'solto do fim', 'o que abria o fim era da última vez de trás');
      assert.equal(r.pensou, 'pensou por 1 min 15 s', 'a hora de antes de uma vez sem hora vem da vez anterior');
      assert.deepEqual([r.orfaos, r.caixas, r.atual], [0, 272, true]);
      assert.deepEqual(await p.problemas(), []);
      await p.close();
    });
  }

  // Uma primeira leitura de muitos itens (sem nada de trás) entra do mesmo jeito: só o que está
  // perto da parte vista é montado; a hora e a compactação dela valem para o que vem depois.
  test('primeira leitura com muitos itens: montada perto da parte vista, com a hora e a compactação valendo depois', async () => {
    const p = await pagina();
    const r = await p.evaluate(async () => {
      const T = globalThis.__uvoTeste;
      const P = globalThis.__uvoPonteTeste;
      const H = (s) => new Date(Date.parse('2025-03-01T10:00:00.000Z') + s * 1000).toISOString();
      const itens = [];
      for (let n = 0; n < 400; n++) {
        itens.push({ tipo: 'pedido', texto: `pedido ${n}`, uuid: `u${n}`, pai: null, hora: H(n * 10) },
          { tipo: 'texto', texto: `resposta ${n}`, hora: H(n * 10 + 1) });
        if (n === 100) itens.push({ tipo: 'aviso', texto: 'conversa resumida', compactou: true, hora: H(n * 10 + 2) });
      }
      let depois = [];
      P.responder('ler_conversa', (args) => (args.desde === null ? { fim: 9000, mais: false, itens }
        : { fim: 9100, mais: false, itens: depois.splice(0) }));
      const s = await globalThis.__mostrar(6, '/home/ana/.claude/projects/loja/m.jsonl');
      const area = document.getElementById('conversa');
      const quadro = globalThis.__quadro;
      for (let i = 0; i < 10; i++) await quadro();
      const montadas = area.querySelectorAll('.conversa-turno:not(.turno-vazio)').length;
      depois = [{ tipo: 'pensamento', hora: H(3991 + 75) }];
      await T.conversa.atualizar_conversa(s);
      const pensou = [...s.conversa.turno.querySelectorAll('[data-passo="pensamento"]')].at(-1)?.textContent.replace(/^\d\d:\d\d/, '');
      await globalThis.__subir();
      const pedidos = [...s.conversa.el.querySelectorAll('.msg-pedido')];
      return {
        montadas, pensou, compactou: s.conversa.compactou,
        ordem: pedidos.length === 400 && pedidos.every((e, i) => e.querySelector('.msg-pedido-texto').textContent === `pedido ${i}`),
        acoes: [0, 100, 101, 399].map((i) => !!pedidos[i].querySelector('.pedido-acoes')),
        atual: s.conversa.turno === pedidos[399].closest('.conversa-turno'),
      };
    });
    assert.ok(r.montadas < 60, `vezes montadas: ${r.montadas}`);
    assert.deepEqual([r.pensou, r.compactou, r.ordem, r.atual], ['pensou por 1 min 15 s', true, true, true]);
    assert.deepEqual(r.acoes, [false, false, true, true]);
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });

  // A sessão acaba com vezes de trás ainda por montar: uma ferramenta sem resultado numa delas fica
  // interrompida quando a pessoa sobe até ela, como as que já estavam na tela.
  test('ferramenta sem resultado numa vez montada depois do fim da sessão fica interrompida', async () => {
    const p = await pagina();
    const r = await p.evaluate(async () => {
      const T = globalThis.__uvoTeste;
      const P = globalThis.__uvoPonteTeste;
      const H = (s) => new Date(Date.parse('2025-03-01T10:00:00.000Z') + s * 1000).toISOString();
      const itens = [];
      for (let n = 0; n < 400; n++) {
        itens.push({ tipo: 'pedido', texto: `pedido ${n}`, uuid: `u${n}`, pai: null, hora: H(n * 10) },
          { tipo: 'ferramenta', id: `t${n}`, nome: 'Bash', entrada: { command: `ls ${n}` }, hora: H(n * 10 + 1) });
        if (n !== 5) itens.push({ tipo: 'resultado', id: `t${n}`, texto: `saída ${n}` });
      }
      P.responder('ler_conversa', (args) => (args.desde === null ? { fim: 9000, mais: false, itens } : { fim: 9000, mais: false, itens: [] }));
      const s = await globalThis.__mostrar(8, '/home/ana/.claude/projects/loja/f.jsonl');
      const quadro = globalThis.__quadro;
      for (let i = 0; i < 10; i++) await quadro();
      const antesDeSubir = !!s.conversa.el.querySelector('.turno-vazio');
      s.viva = false;
      T.conversa.aviso_de_fechamento(s);
      await globalThis.__subir();
      const caixa = (n) => [...s.conversa.el.querySelectorAll('.ferr')].find((f) => f.textContent.includes(`ls ${n}`));
      return { antesDeSubir, estados: [5, 6, 399].map((n) => caixa(n)?.dataset.estado) };
    });
    assert.equal(r.antesDeSubir, true, 'havia vezes por montar quando a sessão acabou');
    assert.deepEqual(r.estados, ['interrompida', 'ok', 'ok']);
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });

  // A conversa retomada ou reaberta: o claude de agora está vivo, mas as ferramentas sem resultado
  // chamadas antes de o registro dele existir eram de um claude que acabou, e ficam interrompidas
  // (no fim e nas vezes montadas ao subir); uma chamada depois dela, sem resultado ainda, roda.
  test('ferramenta sem resultado de um claude anterior fica interrompida na sessão viva', async () => {
    const p = await pagina();
    const r = await p.evaluate(async () => {
      const P = globalThis.__uvoPonteTeste;
      const agora = Date.now();
      const H = (s) => new Date(agora - 3600000 + s * 1000).toISOString();
      const itens = [];
      for (let n = 0; n < 400; n++) {
        itens.push({ tipo: 'pedido', texto: `pedido ${n}`, uuid: `u${n}`, pai: null, hora: H(n * 5) },
          { tipo: 'ferramenta', id: `t${n}`, nome: 'Bash', entrada: { command: `ls ${n}` }, hora: H(n * 5 + 1) });
        if (n !== 5 && n !== 399) itens.push({ tipo: 'resultado', id: `t${n}`, texto: `saída ${n}` });
      }
      // Depois de o registro nascer: a vez do claude de agora, com a ferramenta ainda rodando.
      const depois = new Date(agora + 60000).toISOString();
      itens.push({ tipo: 'pedido', texto: 'pedido novo', uuid: 'un', pai: null, hora: depois },
        { tipo: 'ferramenta', id: 'tn', nome: 'Bash', entrada: { command: 'ls novo' }, hora: depois });
      P.responder('ler_conversa', (args) => (args.desde === null ? { fim: 9000, mais: false, itens } : { fim: 9000, mais: false, itens: [] }));
      const s = await globalThis.__mostrar(9, '/home/ana/.claude/projects/loja/r.jsonl');
      const quadro = globalThis.__quadro;
      for (let i = 0; i < 10; i++) await quadro();
      await globalThis.__subir();
      const caixa = (n) => [...s.conversa.el.querySelectorAll('.ferr')].find((f) => f.textContent.includes(`ls ${n}`));
      return { viva: s.viva, estados: [5, 6, 399, 'novo'].map((n) => caixa(n)?.dataset.estado) };
    });
    assert.deepEqual(r, { viva: true, estados: ['interrompida', 'ok', 'interrompida', 'rodando'] });
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });

  // Uma vez enorme (o claude trabalhando sozinho por horas: centenas de ferramentas depois de um
  // pedido só) não é montada de uma vez: nem a do fim, nem a que atravessa os dois pedaços. O que
  // entra primeiro é o pedido e o último pedaço; o resto, em pedaços, quando a pessoa sobe. Montada
  // aos poucos, fica igual à de uma vez: a ordem, cada resultado na sua ferramenta (também de um
  // pedaço para outro), a saída junto do aviso que a recebe, os soltos do fim dentro da vez de trás,
  // e o que chega depois entra no fim da última vez.
  test('uma vez enorme entra em pedaços, e montada aos poucos fica igual à de uma vez', async () => {
    const p = await pagina();
    const r = await p.evaluate(async () => {
      const T = globalThis.__uvoTeste;
      const P = globalThis.__uvoPonteTeste;
      // Cinco itens por volta: texto, ferramenta, o resultado dela, aviso e a saída que o aviso recebe.
      const trabalho = (prefixo, n) => {
        const v = [];
        for (let j = 0; j < n; j++) {
          v.push({ tipo: 'texto', texto: `${prefixo}x${j}` },
            { tipo: 'ferramenta', id: `${prefixo}f${j}`, nome: 'Bash', entrada: { command: `${prefixo}c${j}` } },
            { tipo: 'resultado', id: `${prefixo}f${j}`, texto: `${prefixo}r${j}` },
            { tipo: 'aviso', texto: `${prefixo}a${j}` },
            { tipo: 'saida', texto: `${prefixo}s${j}` });
        }
        return v;
      };
      // De trás: uma vez pequena e o começo da vez G; o fim começa no meio de G (os soltos) e traz a
      // vez F, cuja primeira ferramenta só tem o resultado no fim.
      const tras = [{ tipo: 'pedido', texto: 'pedido A', uuid: 'uA', pai: null }, { tipo: 'texto', texto: 'Ax0' },
        { tipo: 'pedido', texto: 'pedido G', uuid: 'uG', pai: null }, ...trabalho('G', 40)];
      const fim = [...trabalho('H', 60), { tipo: 'pedido', texto: 'pedido F', uuid: 'uF', pai: null },
        { tipo: 'ferramenta', id: 'longe', nome: 'Bash', entrada: { command: 'longe' } }, ...trabalho('F', 100),
        { tipo: 'resultado', id: 'longe', texto: 'feito' }, { tipo: 'texto', texto: 'Fim' }];
      let soltar;
      const segura = new Promise((ok) => { soltar = ok; });
      let depois = [];
      P.responder('ler_conversa', (args) => {
        if (args.ate === 5000) return segura.then(() => ({ fim: 5000, mais: false, itens: tras }));
        if (args.desde === null) return { cortada: true, inicio: 5000, fim: 9000, mais: false, itens: fim };
        return { itens: depois.splice(0), fim: 9100, mais: false };
      });
      const s = await globalThis.__mostrar(9, '/home/ana/.claude/projects/loja/g.jsonl');
      const area = document.getElementById('conversa');
      const quadro = globalThis.__quadro;
      const passosLogo = s.conversa.el.querySelectorAll('[data-passo]').length;
      for (let i = 0; i < 10; i++) await quadro();
      const noFim = area.scrollHeight - area.scrollTop - area.clientHeight < 60;
      const fimAVista = [...s.conversa.el.querySelectorAll('[data-passo="texto"]')].at(-1)?.textContent.trim();
      soltar();
      const quieta = () => !s.conversa.tras || (!s.conversa.tras.fila.length && !s.conversa.tras.correndo);
      for (let i = 0; i < 600 && (!quieta() || !s.conversa.el.querySelector('.msg-pedido')); i++) await quadro();
      for (let i = 0; i < 10; i++) await quadro();
      const passosAntesDeSubir = s.conversa.el.querySelectorAll('[data-passo]').length;
      await globalThis.__subir();
      depois = [{ tipo: 'texto', texto: 'Depois' }];
      await T.conversa.atualizar_conversa(s);
      const lista = s.conversa.el;
      const texto = (e) => e.textContent.trim();
      const vez = (rotulo) => [...lista.querySelectorAll('.msg-pedido-texto')].find((e) => e.textContent === rotulo)?.closest('.conversa-turno');
      const esperado = [];
      const marcas = (itens) => {
        for (const x of itens) {
          if (x.tipo === 'pedido') esperado.push(x.texto);
          else if (x.tipo === 'texto') esperado.push(x.texto);
          else if (x.tipo === 'aviso') esperado.push(x.texto);
        }
      };
      marcas(tras);
      marcas(fim);
      esperado.push('Depois');
      const vistos = [...lista.querySelectorAll('.msg-pedido-texto, [data-passo="texto"], [data-passo="aviso"]')]
        .map((e) => (e.dataset.passo === 'aviso' ? e.firstChild.textContent : texto(e)));
      const avisos = [...lista.querySelectorAll('[data-passo="aviso"]')];
      const caixas = [...lista.querySelectorAll('.ferr')];
      return {
        passosLogo, noFim, fimAVista, passosAntesDeSubir,
        ordem: JSON.stringify(vistos) === JSON.stringify(esperado) ? true : vistos.slice(0, 12),
        avisosComSaida: avisos.filter((a) => a.dataset.comSaida === '1' && /[GHF]s\d+$/.test(texto(a))).length,
        avisos: avisos.length,
        caixas: caixas.length,
        semResultado: caixas.filter((c) => c.dataset.estado !== 'ok').map((c) => texto(c)).slice(0, 5),
        ordemDasCaixas: caixas.map((c) => c.querySelector('.ferr-es pre')?.textContent).slice(0, 3),
        soltosEmG: vez('pedido G')?.contains([...lista.querySelectorAll('[data-passo="texto"]')].find((e) => texto(e) === 'Hx0')) ?? false,
        vezes: s.conversa.turnos.map((t) => t.querySelector('.msg-pedido-texto').textContent),
        atual: s.conversa.turno === vez('pedido F'),
        ultimoDaVez: texto(vez('pedido F').lastElementChild),
        orfaos: s.conversa.orfaos.size,
        vazios: lista.querySelectorAll('.turno-vazio').length,
      };
    });
    // 500 itens no fim: o que entra na primeira tarefa é o último pedaço e o que o observador
    // montou logo depois, não o fim inteiro.
    assert.ok(r.passosLogo > 0 && r.passosLogo <= 20, `passos montados com a primeira leitura: ${r.passosLogo}`);
    assert.ok(r.passosAntesDeSubir < 120, `passos montados antes de subir: ${r.passosAntesDeSubir}`);
    assert.deepEqual([r.noFim, r.fimAVista], [true, 'Fim']);
    assert.equal(r.ordem, true, 'a ordem do transcript');
    assert.deepEqual([r.avisos, r.avisosComSaida], [200, 200], 'cada saída no aviso de antes dela');
    assert.deepEqual([r.caixas, r.semResultado], [201, []], 'cada resultado na sua ferramenta');
    assert.equal(r.soltosEmG, true, 'o começo do fim é da vez G');
    assert.deepEqual(r.vezes, ['pedido A', 'pedido G', 'pedido F']);
    assert.deepEqual([r.atual, r.ultimoDaVez, r.orfaos, r.vazios], [true, 'Depois', 0, 0]);
    assert.deepEqual(await p.problemas(), []);
    await p.close();
  });

  // A retomada pelo Histórico: o claude ainda não disse o seu transcript (nem ficou pronto) e a
  // conversa já está na tela, lida do transcript da linha. Depois ele diz: o mesmo (continua de
  // onde parou, sem desenhar de novo) ou outro (toma o lugar quando tiver itens).
  for (const caso of ['o mesmo transcript', 'outro transcript']) {
    test(`retomar do Histórico mostra a conversa na hora; o claude diz ${caso}`, async () => {
      const agora = Date.now();
      const p = await pagina({ ...ROTEIRO, historico: { foraDoLimite: 0, conversas: [{ conta: 'principal', sessao: 's-1',
        pasta: '/home/ana/loja', titulo: 'Relatório', ultimoPedido: 'monte o relatório', ramo: 'main', alteradaMs: agora,
        tamanho: 900, transcript: TRANSCRIPT }] } });
      await p.evaluate((TRANSCRIPT) => {
        const P = globalThis.__uvoPonteTeste;
        globalThis.__leituras = [];
        globalThis.__novo = { itens: [], fim: 0, mais: false };
        P.responder('abrir', ({ pedido }) => ({ id: 7, pid: 4242, cwd: pedido.cwd, confiavel: true }));
        P.responder('ler_conversa', (args) => {
          globalThis.__leituras.push(args);
          if (args.transcript !== TRANSCRIPT) return globalThis.__novo;
          if (args.desde === null) {
            return { fim: 900, mais: false, itens: [{ tipo: 'pedido', texto: 'monte o relatório', uuid: 'u1', pai: null },
              { tipo: 'texto', texto: 'O relatório está pronto.' }] };
          }
          return args.desde >= 1200 ? { itens: [], fim: args.desde, mais: false }
            : { fim: 1200, mais: false, itens: [{ tipo: 'texto', texto: 'depois da retomada' }] };
        });
      }, TRANSCRIPT);
      await p.click('#abrir-historico');
      await p.waitForSelector('#historico-lista .conversa-linha .conversa');
      await p.click('#historico-lista .conversa-linha .conversa');
      await p.waitForFunction(() => document.getElementById('conversa').innerText.includes('O relatório está pronto.'));
      const cedo = await p.evaluate(() => {
        const s = globalThis.__uvoTeste.tela.selecionada;
        return { transcript: s.transcript, estado: s.estado, sessao: s.sessao,
          leituras: globalThis.__leituras.map((l) => [l.transcript, l.desde]) };
      });
      assert.deepEqual(cedo, { transcript: '', estado: 'abrindo', sessao: 's-1', leituras: [[TRANSCRIPT, null]] },
        'na tela antes de o claude dizer o transcript');
      const lista = await p.evaluateHandle(() => document.querySelector('#conversa .conversa-lista'));
      const textos = () => p.evaluate(() => [...document.querySelectorAll('#conversa .msg-pedido-texto, #conversa [data-passo="texto"]')]
        .map((e) => e.textContent.replace(/^\d\d:\d\d/, '').trim()));
      const outro = '/home/ana/.claude/projects/-home-ana-loja/s-2.jsonl';
      const dito = caso === 'o mesmo transcript' ? TRANSCRIPT : outro;
      await p.evaluate((dito) => globalThis.__uvoPonteTeste.emitir('aba-hook', { id: 7, corpo: { hook_event_name: 'SessionStart',
        source: 'resume', session_id: 's-1', transcript_path: dito } }), dito);
      if (caso === 'o mesmo transcript') {
        await p.waitForFunction(() => document.getElementById('conversa').innerText.includes('depois da retomada'));
        assert.deepEqual(await textos(), ['monte o relatório', 'O relatório está pronto.', 'depois da retomada']);
        const desde = await p.evaluate((T) => globalThis.__leituras.filter((l) => l.transcript === T).map((l) => l.desde), TRANSCRIPT);
        assert.deepEqual(desde.slice(0, 2), [null, 900], 'continua de onde a prévia parou');
      } else {
        await p.waitForFunction((o) => globalThis.__leituras.some((l) => l.transcript === o), outro);
        await p.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
        assert.deepEqual(await textos(), ['monte o relatório', 'O relatório está pronto.'], 'a prévia fica enquanto o novo não tem itens');
        await p.evaluate(() => {
          globalThis.__novo = { fim: 1500, mais: false, itens: [{ tipo: 'pedido', texto: 'monte o relatório', uuid: 'u1', pai: null },
            { tipo: 'texto', texto: 'O relatório está pronto.' }, { tipo: 'texto', texto: 'no transcript novo' }] };
          globalThis.__uvoTeste.conversa.atualizar_conversa(globalThis.__uvoTeste.tela.selecionada);
        });
        await p.waitForFunction(() => document.getElementById('conversa').innerText.includes('no transcript novo'));
        assert.deepEqual(await textos(), ['monte o relatório', 'O relatório está pronto.', 'no transcript novo']);
      }
      assert.ok(await p.evaluate((l) => document.querySelector('#conversa .conversa-lista') === l, lista), 'a mesma lista');
      assert.deepEqual(await p.problemas(), []);
      await p.close();
    });
  }
});
