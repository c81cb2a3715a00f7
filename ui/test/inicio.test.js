// O começo da página no node: a ordem com o lado nativo, as abas do começo (estresse, lista,
// sessões da última vez), o claude que falta, as marcas da atualização e o `mostrar`.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { lista_para_retomar, mostrar_sessao, reabrir, webgl } from '../src/sessoes/abertura.js';
import { atualizacao } from '../src/nucleo/atualizacao.js';
import { tela } from '../src/nucleo/estado.js';
import { contas_mostradas, iniciar_com_o_nativo, sequencia_de_inicio } from '../src/inicio.js';
import { falha } from './apoio/ponte_falsa.js';
import { CONFIG, abrir_nativo, adiada, preparar_abertura } from './apoio/abertura.js';
import { andar, passar, registros, terminar } from './apoio/fluxo.js';
import { carregar_painel } from '../src/vistas/paineis/sob_demanda.js';

afterEach(terminar);

// As rotinas carregam pelo `rotinas_guardadas`: contar as chamadas é contar as cargas. Cada
// procura de atualização é uma chamada de `atualizacao_procurar`.
function contar(ponte = null) {
  tela.painelLateral = null;
  return {
    get carregar_rotinas() {
      return ponte ? ponte.chamadasDe('rotinas_guardadas').length : 0;
    },
    get procuras() {
      return ponte ? ponte.chamadasDe('atualizacao_procurar').length : 0;
    },
  };
}

test('o canal é ligado antes dos ouvintes, e os ouvintes vêm antes de `config`', async () => {
  const visto = {};
  const { ponte } = preparar_abertura({
    ligar_saida: () => {
      visto.ligar = ponte.ouvindo('aba-hook') + ponte.ouvindo('aba-fim');
      return null;
    },
    config: () => {
      visto.config = ['aba-hook', 'aba-status', 'aba-pedido-fim', 'aba-fim', 'aba-agendar'].map((e) => ponte.ouvindo(e));
      return { ...CONFIG, webgl: false };
    },
    sessoes_para_retomar: [],
    catalogo: { projetos: [{ nome: 'loja' }] },
  });
  const vezes = contar(ponte);
  const caso = await iniciar_com_o_nativo();
  assert.equal(caso, 'reabrir');
  assert.deepEqual(visto, { ligar: 0, config: [1, 1, 1, 1, 1] });
  const ordem = ponte.chamadas.map((c) => c.comando).filter((c) => c !== 'registrar');
  assert.deepEqual(ordem.slice(0, 7),
    ['preferencias', 'ligar_saida', 'config', 'catalogo', 'uso_contas', 'contas_detalhe', 'sessoes_para_retomar']);
  assert.deepEqual(ponte.chamadasDe('catalogo')[0].args, { recarregar: false });
  assert.ok(registros(ponte).includes('tela pronta · claude=/usr/bin/claude · build 0'));
  // O uso de todas as contas e os detalhes delas são lidos uma vez no começo.
  assert.deepEqual([reabrir.habilitado, vezes.carregar_rotinas, ponte.chamadasDe('uso_contas').map((c) => c.args),
    ponte.chamadasDe('contas_detalhe').length], [true, 1, [{ contas: null }], 1]);
  assert.equal(webgl.ligado, false, 'o interruptor do WebGL começa como `config` diz');
  assert.deepEqual(tela.contas, ['principal', 'trabalho']);
  assert.deepEqual(tela.catalogo, { projetos: [{ nome: 'loja' }] }, 'o catálogo fica para o seletor de sessão nova');
});

// O arquivo das preferências que demora (ou nunca vem) não segura o começo: `config` e as sessões
// da última vez vêm sem ele. Quando ele chega, a conta principal que ele esconde sai da lista.
test('o começo não espera o arquivo das preferências, e o que ele traz vale quando chega', async () => {
  const lido = adiada();
  const { ponte } = preparar_abertura({
    preferencias: () => lido.p,
    config: CONFIG,
    sessoes_para_retomar: [{ conta: 'principal', pasta: '/home/ana/a', sessao: '' }],
  });
  contar(ponte);
  assert.equal(await iniciar_com_o_nativo(), 'reabrir');
  assert.equal(ponte.chamadasDe('abrir').length, 1);
  assert.deepEqual(tela.contas, ['principal', 'trabalho']);
  lido.ok({ valores: { 'uvo.principalOculta': '1' }, existia: true });
  await andar();
  assert.deepEqual(tela.contas, ['trabalho']);
});

test('`ligar_saida` que falha vai ao registro e o começo segue', async () => {
  const { ponte } = preparar_abertura({ ligar_saida: falha('não é um canal'), config: CONFIG, sessoes_para_retomar: [] });
  contar();
  assert.equal(await iniciar_com_o_nativo(), 'reabrir');
  assert.ok(registros(ponte).includes('erro: ligar_saida: não é um canal'));
});

test('estresse: só as abas de estresse abrem, uma depois da outra, e a seleção dá a volta', async () => {
  const { ponte } = preparar_abertura({
    config: { ...CONFIG, estresse: 3, tipoEstresse: 'eco', ciclarMs: 1000, abrir: [{ tipo: 'shell', conta: '', pasta: '' }] },
  });
  const vezes = contar(ponte);
  const segurados = [];
  ponte.responder('abrir', () => {
    const r = adiada();
    segurados.push(r);
    return r.p;
  });
  const fim = sequencia_de_inicio();
  for (let i = 0; i < 3; i++) {
    await andar();
    assert.equal(segurados.length, i + 1, 'uma abertura por vez');
    segurados[i].ok({ id: 10 + i, pid: 1, cwd: '/home/ana', confiavel: true });
  }
  assert.equal(await fim, 'estresse');
  assert.deepEqual(ponte.chamadasDe('abrir').map((c) => c.args.pedido.tipo), ['eco', 'eco', 'eco']);
  assert.ok(registros(ponte).includes('estresse: 3 abas de eco abertas'));
  assert.equal(ponte.chamadasDe('sessoes_para_retomar').length, 0);
  assert.deepEqual([reabrir.habilitado, vezes.carregar_rotinas], [false, 0]);

  const [a, b, c] = tela.sessoes; // todas "pronta" no mesmo instante: a ordem da lista
  assert.equal(tela.selecionada, c);
  await passar(1000);
  assert.equal(tela.selecionada, a, 'da última dá a volta para a primeira');
  await passar(1000);
  assert.equal(tela.selecionada, b);
});

test('lista de abas do começo: em ordem, com a primeira conta e a pasta padrão quando faltam', async () => {
  const { ponte } = preparar_abertura({
    config: { ...CONFIG, abrir: [{ tipo: 'shell', conta: '', pasta: '' }, { tipo: 'eco', conta: 'trabalho', pasta: '/srv' }] },
  });
  const vezes = contar(ponte);
  assert.equal(await sequencia_de_inicio(), 'lista');
  assert.deepEqual(ponte.chamadasDe('abrir').map((c) => c.args.pedido), [
    { tipo: 'shell', cwd: '/home/ana', conta: 'principal', cols: 80, rows: 24 },
    { tipo: 'eco', cwd: '/srv', conta: 'trabalho', cols: 80, rows: 24 },
  ]);
  assert.deepEqual([reabrir.habilitado, vezes.carregar_rotinas], [false, 0]);
});

test('sem claude: nada reabre, nada é gravado e as rotinas não carregam', async () => {
  const { ponte } = preparar_abertura({ config: { ...CONFIG, claude: null }, sessoes_para_retomar: [{ conta: 'principal', pasta: '/x' }] });
  const vezes = contar(ponte);
  assert.equal(await sequencia_de_inicio(), 'nada');
  assert.equal(ponte.chamadasDe('sessoes_para_retomar').length, 0);
  assert.equal(ponte.chamadasDe('abrir').length, 0);
  assert.deepEqual([reabrir.habilitado, vezes.carregar_rotinas], [false, 0]);
  assert.ok(registros(ponte).includes('tela pronta · claude=não achado · build 0'));
});

test('sem sessão inicial: nada reabre e as rotinas não carregam', async () => {
  const { ponte } = preparar_abertura({ config: { ...CONFIG, semSessaoInicial: true } });
  const vezes = contar(ponte);
  assert.equal(await sequencia_de_inicio(), 'nada');
  assert.equal(ponte.chamadasDe('sessoes_para_retomar').length, 0);
  assert.equal(vezes.carregar_rotinas, 0);
});

test('reabrir: as confiáveis uma depois da outra; a sem confiança pergunta enquanto as seguintes abrem', async () => {
  const { ponte } = preparar_abertura({
    config: CONFIG,
    sessoes_para_retomar: [
      { conta: '', pasta: '/p/a', sessao: 'sa', effort: null, modo: null, remoto: false, modelo: null },
      { conta: 'trabalho', pasta: '/p/b', sessao: 'sb', effort: 'high', modo: 'plan', remoto: false, modelo: null },
      { conta: 'principal', pasta: '/p/c', sessao: '', effort: null, modo: null, remoto: true, modelo: 'claude-haiku-5-5' },
    ],
    confianca_da_pasta: ({ cwd }) => cwd !== '/p/b',
  }, { loja: {} });
  ponte.responder('__versao', '2.4.0');
  const vezes = contar(ponte);
  const segurados = new Map();
  ponte.responder('abrir', ({ pedido }) => {
    const r = adiada();
    segurados.set(pedido.cwd, r);
    return r.p;
  });
  const fim = sequencia_de_inicio();
  await andar();
  assert.deepEqual([...segurados.keys()], ['/p/a'], 'a primeira, confiável, abre sozinha');
  segurados.get('/p/a').ok({ id: 1, pid: 1, cwd: '/p/a', confiavel: true });
  await andar();
  await andar();
  const b = tela.sessoes[1];
  assert.deepEqual([b.cwd, b.perguntaConfianca, b.estado], ['/p/b', true, 'esperando']);
  assert.deepEqual([...segurados.keys()], ['/p/a', '/p/c'], 'a terceira abre sem esperar a resposta da segunda');
  segurados.get('/p/c').ok({ id: 3, pid: 3, cwd: '/p/c', confiavel: true });
  assert.equal(await fim, 'reabrir');
  assert.equal(vezes.carregar_rotinas, 1);
  // A conversa que nunca recebeu pedido volta como conversa nova: com a capa e os seletores.
  assert.deepEqual(tela.sessoes.map((s) => [s.conta, s.cwd, s.sessao, s.capa]),
    [['principal', '/p/a', 'sa', false], ['trabalho', '/p/b', 'sb', false], ['principal', '/p/c', '', true]]);
  assert.equal(tela.sessoes[2].remoto, 'ligando');
  assert.deepEqual(ponte.chamadasDe('abrir').map((c) => [c.args.pedido.retomar, c.args.pedido.modelo]),
    [['sa', null], [null, 'claude-haiku-5-5']]);
  assert.ok(registros(ponte).includes('reabrindo 3 sessões da última vez na versão 2.4.0'));
});

// Cada sessão posta à mostra, na ordem (lida de `tela.selecionada` enquanto o começo roda).
function vigiar_mostradas() {
  const mostradas = [];
  let atual = tela.selecionada;
  Object.defineProperty(tela, 'selecionada', {
    configurable: true,
    enumerable: true,
    get: () => atual,
    set: (s) => {
      atual = s;
      if (s) mostradas.push(s.cwd);
    },
  });
  return {
    mostradas,
    largar() {
      delete tela.selecionada;
      tela.selecionada = atual;
    },
  };
}

// Só a sessão que volta à mostra passa pela vista, e uma vez: a marcada pela lista, ou a última
// quando a lista não marca nenhuma; também quando ela pergunta pela confiança ou não abre. As outras
// abrem por trás, na ordem da lista, e a marca vai para a que está à mostra quando a lista é gravada.
test('reabrir: só a que volta à mostra é mostrada, uma vez, e a ordem da lista fica', async () => {
  const casos = [
    // [pasta marcada (ou null), pasta sem confiança (ou null), pasta cuja abertura falha (ou null), mostrada]
    [null, null, null, '/p/c'],
    ['/p/a', null, null, '/p/a'],
    ['/p/b', null, null, '/p/b'],
    ['/p/b', '/p/b', null, '/p/b'],
    ['/p/b', '/p/a', '/p/b', '/p/b'],
    [null, '/p/c', null, '/p/c'],
  ];
  for (const [marcada, semConfianca, falha, esperada] of casos) {
    const caso = JSON.stringify({ marcada, semConfianca, falha });
    const { ponte } = preparar_abertura({
      config: CONFIG,
      sessoes_para_retomar: ['/p/a', '/p/b', '/p/c'].map((pasta, i) => ({
        conta: 'principal', pasta, sessao: `s${i}`, nome: `n${i}`, ...(pasta === marcada ? { mostrada: true } : {}),
      })),
      confianca_da_pasta: ({ cwd }) => cwd !== semConfianca,
      abrir: ({ pedido }) => {
        if (pedido.cwd === falha) throw new Error('não abriu');
        return abrir_nativo()({ pedido });
      },
    });
    contar(ponte);
    const vigia = vigiar_mostradas();
    try {
      assert.equal(await sequencia_de_inicio(), 'reabrir', caso);
      await andar();
      assert.deepEqual(vigia.mostradas, [esperada], caso);
      assert.deepEqual(tela.sessoes.map((s) => [s.cwd, s.nome]), [['/p/a', 'n0'], ['/p/b', 'n1'], ['/p/c', 'n2']], caso);
      if (semConfianca) assert.equal(tela.sessoes.find((s) => s.cwd === semConfianca).perguntaConfianca, true, caso);
      // Gravada de novo, a lista marca só a que está à mostra.
      const gravavel = lista_para_retomar().filter((g) => g.mostrada).map((g) => g.pasta);
      assert.deepEqual(gravavel, tela.selecionada.viva ? [esperada] : [], caso);
    } finally {
      vigia.largar();
    }
    terminar();
  }
});

// A pessoa que escolhe uma sessão na lateral enquanto as outras ainda abrem fica nela: a marcada
// abre por trás.
test('reabrir: a sessão escolhida enquanto as outras abrem continua à mostra', async () => {
  const { ponte } = preparar_abertura({
    config: CONFIG,
    sessoes_para_retomar: ['/p/a', '/p/b', '/p/c'].map((pasta, i) => ({
      conta: 'principal', pasta, sessao: `s${i}`, ...(pasta === '/p/c' ? { mostrada: true } : {}),
    })),
  });
  contar(ponte);
  const segurados = [];
  ponte.responder('abrir', (args) => {
    const r = adiada();
    segurados.push(r);
    return r.p.then(() => abrir_nativo()(args));
  });
  const vigia = vigiar_mostradas();
  try {
    const fim = sequencia_de_inicio();
    await andar();
    segurados[0].ok();
    await andar();
    mostrar_sessao(tela.sessoes[0], { agora: true });
    segurados[1].ok();
    await andar();
    segurados[2].ok();
    assert.equal(await fim, 'reabrir');
    assert.deepEqual(vigia.mostradas, ['/p/a']);
    assert.equal(tela.sessoes.length, 3);
  } finally {
    vigia.largar();
  }
});

test('`sessoes_para_retomar` que falha: nada reabre, mas gravar e as rotinas seguem', async () => {
  const { ponte } = preparar_abertura({ config: CONFIG, sessoes_para_retomar: falha('sem trava') });
  const vezes = contar(ponte);
  assert.equal(await sequencia_de_inicio(), 'reabrir');
  assert.deepEqual([reabrir.habilitado, vezes.carregar_rotinas, ponte.chamadasDe('abrir').length], [true, 1, 0]);
  assert.ok(!registros(ponte).some((l) => l.startsWith('reabrindo')));
});

test('`mostrar` "config" abre as configurações 1,5 s depois que as rotinas carregaram', async () => {
  const r = adiada();
  const { ponte } = preparar_abertura({ config: { ...CONFIG, mostrar: 'config' }, sessoes_para_retomar: [],
    rotinas_guardadas: () => r.p });
  const vezes = contar(ponte);
  const fim = sequencia_de_inicio();
  await passar(3000);
  assert.equal(tela.painelLateral, null, 'as rotinas ainda não carregaram');
  r.ok(null);
  await fim;
  assert.equal(vezes.carregar_rotinas, 1);
  await passar(1499);
  assert.equal(tela.painelLateral, null);
  await passar(1);
  // As configurações vêm sob demanda: abrem assim que o pedaço delas chega.
  await carregar_painel('configuracoes');
  assert.equal(tela.painelLateral, 'config');
});

test('atualização da execução anterior: entrou, ou não entrou; a marca some nos dois casos', async () => {
  // [versão guardada, versão rodando, fase, linha do registro]
  const casos = [
    ['2.4.0', '2.4.0', 'atualizado', 'atualização: 2.4.0 instalada'],
    ['2.5.0', '2.4.0', 'erro', 'atualização: 2.5.0 não entrou, o UVO abriu na 2.4.0'],
  ];
  for (const [guardada, rodando, fase, linha] of casos) {
    const { ponte, armazenamento } = preparar_abertura({ config: { ...CONFIG, claude: null } },
      { loja: { 'uvo.atualizandoPara': guardada } });
    ponte.responder('__versao', rodando);
    const vezes = contar(ponte);
    await sequencia_de_inicio();
    assert.equal(armazenamento.getItem('uvo.atualizandoPara'), null);
    assert.equal(atualizacao.fase, fase);
    assert.equal(atualizacao.atual, rodando);
    assert.ok(registros(ponte).includes(linha), linha);
    if (fase === 'erro') {
      assert.deepEqual([atualizacao.versao, atualizacao.erroAo], ['2.5.0', 'instalar']);
      assert.ok(atualizacao.erro.startsWith('a instalação não terminou, e o UVO continua na 2.4.0. Tente de novo; se repetir, '
        + 'baixe o instalador em https://'));
      assert.ok(atualizacao.erro.endsWith('.'));
      await passar(60000);
      assert.equal(atualizacao.fase, 'erro', 'a falha fica na tela');
    } else {
      await passar(59999);
      assert.equal(atualizacao.fase, 'atualizado');
      await passar(1);
      assert.equal(atualizacao.fase, 'nada');
    }
    assert.equal(vezes.procuras, 1, 'a procura automática começa aos 5 s');
    terminar();
  }
});

test('procura automática: aos 5 s e depois a cada hora', async () => {
  const { ponte } = preparar_abertura({ config: { ...CONFIG, claude: null } });
  const vezes = contar(ponte);
  await sequencia_de_inicio();
  await passar(4999);
  assert.equal(vezes.procuras, 0);
  await passar(1);
  assert.equal(vezes.procuras, 1);
  await passar(3600000);
  assert.equal(vezes.procuras, 2);
});

test('`config` que falha: vai ao registro e nenhuma aba abre', async () => {
  const { ponte } = preparar_abertura({ config: falha('quebrou') });
  contar();
  assert.equal(await sequencia_de_inicio(), 'sem config');
  assert.ok(registros(ponte).includes('erro: config: quebrou'));
  assert.equal(ponte.chamadasDe('abrir').length, 0);
});

test('contas mostradas: sem a principal quando ela foi escondida, a não ser que não sobre nenhuma', () => {
  preparar_abertura({}, { loja: { 'uvo.principalOculta': '1' } });
  assert.deepEqual(contas_mostradas({ contas: ['principal', 'trabalho'] }), ['trabalho']);
  assert.deepEqual(contas_mostradas({ contas: ['principal'] }), ['principal']);
  preparar_abertura({}, { loja: { 'uvo.principalOculta': '0' } });
  assert.deepEqual(contas_mostradas({ contas: ['principal', 'trabalho', 7] }), ['principal', 'trabalho']);
  assert.deepEqual(contas_mostradas({}), []);
});
