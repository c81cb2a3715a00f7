// Em volta das sessões, no node: o uso e o login das contas, a troca de conta de uma sessão (com e
// sem conversa, e a cópia que falha), a oferta no limite, o filtro e os textos do histórico, as
// arquivadas, o tempo dos agentes e a frase dos repositórios nas configurações.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { tela } from '../src/nucleo/estado.js';
import { avisar } from '../src/vistas/paineis/barra.js';
import { barra as estado_da_barra, esconder_confirmacao } from '../src/vistas/confirmacao.js';
import { alternar_remoto, CHAVE_REMOTO_VISTO, esquecer_remoto } from '../src/sessoes/remoto.js';
import { tempo_do_agente } from '../src/vistas/paineis/agentes.js';
import { contas_estado, esquecer_contas, ler_contas, ler_uso, mesmo_login, texto_de_uso } from '../src/vistas/paineis/contas.js';
import {
  CHAVE_ARQUIVADAS, arquivar, definir_conversas, esquecer_historico, filtrar, historico, quando_da_conversa,
  tamanho_em_texto, texto_do_status,
} from '../src/vistas/paineis/historico.js';
import { destinos, esquecer_troca, levar_sessao, oferecer_no_limite } from '../src/vistas/paineis/troca_de_conta.js';
import { texto_dos_repositorios } from '../src/vistas/paineis/configuracoes.js';
import { falha } from './apoio/ponte_falsa.js';
import { adiada, preparar_abertura } from './apoio/abertura.js';
import { barra_falsa } from './apoio/barra_falsa.js';
import {
  INICIO, andar, escritas, linha, passar, registros, sessao_fluxo, terminar,
} from './apoio/fluxo.js';

let barra = null;

afterEach(() => {
  barra?.tirar();
  barra = null;
  esquecer_contas();
  esquecer_troca();
  esquecer_historico();
  esquecer_remoto();
  terminar();
});

function espiar_barra() {
  barra = barra_falsa();
  return barra;
}

// ---- uso e login ----

test('uso lido: janelas, sem leitura só enquanto nunca leu, e uma leitura por vez', async () => {
  const resposta = adiada();
  const { ponte } = preparar_abertura({ uso_contas: () => resposta.p });
  tela.contas = ['principal', 'trabalho', 'extra'];
  const primeira = ler_uso();
  await andar();
  assert.equal(contas_estado.lendo, true);
  await ler_uso(['trabalho']); // com uma leitura em andamento, nada
  assert.equal(ponte.chamadasDe('uso_contas').length, 1);
  assert.deepEqual(ponte.chamadasDe('uso_contas')[0].args, { contas: null });
  resposta.ok([
    { conta: 'principal', limites: { five_hour: { utilization: 104, resets_at: 1760000000 }, seven_day: { used_percentage: 7 } }, erro: null },
    { conta: 'trabalho', limites: null, erro: 'sem login' },
    { conta: 'extra', limites: null, erro: null },
  ]);
  await primeira;
  assert.equal(contas_estado.lendo, false);
  assert.deepEqual(tela.uso.get('principal'), {
    cincoH: { pct: 104, renova: 1760000000000 }, seteD: { pct: 7, renova: null }, lidoEm: INICIO,
  });
  assert.deepEqual(tela.uso.get('trabalho'), { semLeitura: 'sem login' });
  assert.deepEqual(tela.uso.get('extra'), { semLeitura: 'conta sem limite de plano' });
  assert.equal(texto_de_uso('principal'), '5 h 104% · 7 d 7%');

  // Uma conta lida uma vez guarda os medidores quando a leitura seguinte falha.
  ponte.responder('uso_contas', [{ conta: 'principal', limites: null, erro: 'o claude não respondeu o uso' }]);
  await ler_uso(['principal']);
  assert.equal(tela.uso.get('principal').cincoH.pct, 104);
  assert.equal(tela.uso.get('principal').semLeitura, undefined);
  ponte.responder('uso_contas', falha('sem processo'));
  await ler_uso(['principal']);
  assert.ok(registros(ponte).includes('erro: uso_contas: sem processo'));
  await ler_uso([]); // lista vazia: nada
  assert.equal(ponte.chamadasDe('uso_contas').length, 3);
});

test('login trocado fora do programa: linha do registro e o uso da conta relido; mesmo login sem caixa', async () => {
  const detalhes = [
    { nome: 'principal', logada: true, email: 'Ana@Exemplo.com', remotoVisto: true },
    { nome: 'trabalho', logada: true, email: 'ana@exemplo.com', remotoVisto: false },
    { nome: 'extra', logada: false, email: 'x@y.z' },
  ];
  const { ponte } = preparar_abertura({ contas_detalhe: () => detalhes, uso_contas: [] });
  tela.contas = ['principal', 'trabalho', 'extra'];
  await ler_contas();
  assert.deepEqual(mesmo_login('principal'), ['trabalho']);
  assert.deepEqual(mesmo_login('trabalho'), ['principal']);
  assert.deepEqual(mesmo_login('extra'), []);
  assert.deepEqual(destinos('principal'), ['extra'], 'quem divide o login não é destino');
  assert.equal(contas_estado.remotoVisto.get('principal'), true);
  assert.equal(ponte.chamadasDe('uso_contas').length, 0);

  tela.uso.set('trabalho', { lidoEm: INICIO, cincoH: { pct: 1, renova: null } });
  detalhes[1] = { nome: 'trabalho', logada: true, email: 'bia@exemplo.com' };
  await ler_contas();
  await andar();
  assert.ok(registros(ponte).includes('contas: login trocado fora do UVO em trabalho; relendo o uso'));
  assert.deepEqual(ponte.chamadasDe('uso_contas').map((c) => c.args), [{ contas: ['trabalho'] }]);
  assert.equal(tela.uso.has('trabalho'), false);
  assert.deepEqual(destinos('principal'), ['trabalho', 'extra']);
});

// ---- troca de conta ----

function sessao_com_conversa(extra = {}) {
  return sessao_fluxo({
    id: 7, conta: 'principal', cwd: '/home/ana/loja', capa: false, sessao: 'abc-123', estado: 'pronta',
    transcript: '/home/ana/.claude/projects/-home-ana-loja/abc-123.jsonl', rascunho: 'ainda não enviado',
    envioPendente: 'na espera', modoAntesDoPlano: 'acceptEdits', ...extra,
  });
}

// A pergunta de primeira vez do controle remoto: nunca na conta que o claude já marcou como vista;
// na outra, até uma sessão dela ligar o controle remoto de fato (uma primeira vez que falhou pergunta
// de novo), e a resposta fica para as próximas páginas, mesmo que o claude não a grave.
test('controle remoto: a pergunta de primeira vez uma vez por conta, lembrada só quando ligou, também depois de reabrir a página', async () => {
  const detalhes = [
    { nome: 'principal', logada: true, email: 'ana@exemplo.com', remotoVisto: true },
    { nome: 'trabalho', logada: true, email: 'bia@exemplo.com', remotoVisto: false },
  ];
  const { armazenamento, ponte } = preparar_abertura({ contas_detalhe: () => detalhes, uso_contas: [] });
  const b = espiar_barra();
  await ler_contas();
  // O canal ainda sem initialize: o ligar fica em "ligando" esperando por ele.
  const ligar = (conta) => {
    const s = sessao_fluxo({ conta, estado: 'pronta' });
    alternar_remoto(s);
    return s;
  };
  assert.equal(ligar('principal').remoto, 'ligando');
  assert.deepEqual(b.mostradas, []);

  // O claude responde o pedido "remote_control" que a página acabou de mandar.
  const responder = async (s, subtype) => {
    const pedido = escritas(ponte, s.id).filter((l) => l.type === 'control_request').at(-1);
    assert.equal(pedido.request.subtype, 'remote_control');
    linha(s, { type: 'control_response', response: subtype === 'success'
      ? { subtype, request_id: pedido.request_id, response: { session_url: 'https://claude.ai/code/session_abc' } }
      : { subtype, request_id: pedido.request_id, error: 'sem permissão' } });
    await andar();
  };
  const s = sessao_fluxo({ conta: 'trabalho', estado: 'pronta' });
  s.canal.pronto = true;
  alternar_remoto(s);
  assert.equal(s.remoto, 'desligado');
  assert.equal(b.mostradas.length, 1);
  assert.match(b.mostradas[0].texto, /^Ligar o controle remoto em /);
  assert.equal(b.mostradas[0].sim, 'Ligar');
  estado_da_barra.sim();
  assert.equal(s.remoto, 'ligando');
  assert.equal(armazenamento.mapa.get(CHAVE_REMOTO_VISTO), undefined, 'o sim ainda não ligou nada');
  // A primeira vez falhou: nada fica lembrado e o botão pergunta de novo.
  await responder(s, 'error');
  assert.equal(s.remoto, 'desligado');
  assert.equal(armazenamento.mapa.get(CHAVE_REMOTO_VISTO), undefined);
  assert.match(b.mostradas.at(-1).texto, /não ligou o controle remoto: sem permissão$/);
  const avisos = b.mostradas.length;
  alternar_remoto(s);
  assert.equal(b.mostradas.length, avisos + 1);
  assert.match(b.mostradas.at(-1).texto, /^Ligar o controle remoto em /);
  // Agora liga: a conta fica lembrada.
  estado_da_barra.sim();
  await responder(s, 'success');
  assert.equal(s.remoto, 'ligado');
  assert.equal(armazenamento.mapa.get(CHAVE_REMOTO_VISTO), '["trabalho"]');
  const perguntas = b.mostradas.length;
  // A leitura seguinte das contas ainda diz "não visto": a resposta daqui vale.
  await ler_contas();
  assert.equal(ligar('trabalho').remoto, 'ligando');
  // Outra página (o programa reaberto): só o armazenamento lembra.
  esquecer_remoto();
  esquecer_contas();
  assert.equal(ligar('trabalho').remoto, 'ligando');
  assert.equal(b.mostradas.length, perguntas);
});

test('levar uma sessão: fecha, copia a conversa e reabre na outra conta com --resume e o composer', async () => {
  const { ponte } = preparar_abertura({ copiar_conversa: '/home/ana/.claude-contas/trabalho/projects/x/abc-123.jsonl' });
  const s = sessao_com_conversa();
  const indo = levar_sessao(s, 'trabalho');
  await passar(8000); // o fim da aba não chega: o fechamento espera no máximo 8 s
  await indo;
  await andar();
  assert.deepEqual(ponte.chamadasDe('fechar').map((c) => c.args), [{ id: 7 }]);
  assert.deepEqual(ponte.chamadasDe('copiar_conversa').map((c) => c.args),
    [{ transcript: s.transcript, conta: 'trabalho' }]);
  const pedido = ponte.chamadasDe('abrir')[0].args.pedido;
  assert.deepEqual([pedido.conta, pedido.cwd, pedido.retomar, pedido.fluxo], ['trabalho', '/home/ana/loja', 'abc-123', true]);
  const nova = tela.sessoes.find((x) => x !== s);
  assert.deepEqual([nova.conta, nova.sessao, nova.rascunho, nova.envioPendente, nova.modoAntesDoPlano],
    ['trabalho', 'abc-123', 'ainda não enviado', 'na espera', 'acceptEdits']);
  assert.ok(registros(ponte).includes('aba 7: trocando da conta principal para trabalho com a conversa abc-123'));
});

// O erro como o lado nativo o dá (já com a sua moldura) e um motivo solto: o aviso tem uma moldura só.
for (const erro of ['não deu para levar a conversa para a conta trabalho: disco cheio', 'disco cheio']) {
  test(`cópia que falha: a sessão volta na conta de antes e o aviso diz por quê (${erro})`, async () => {
    const { ponte } = preparar_abertura({ copiar_conversa: falha(erro) });
    const usos = espiar_barra();
    const s = sessao_com_conversa();
    const indo = levar_sessao(s, 'trabalho');
    await passar(8000);
    await indo;
    const pedido = ponte.chamadasDe('abrir')[0].args.pedido;
    assert.deepEqual([pedido.conta, pedido.retomar], ['principal', 'abc-123']);
    assert.deepEqual(usos.mostradas, [{ sim: null,
      texto: 'Não deu para levar a conversa para a conta trabalho: disco cheio. A sessão voltou na conta principal.' }],
    'um aviso, sem o sim');
    assert.equal(estado_da_barra.sessao.conta, 'principal', 'o aviso é da sessão que voltou');
  });
}

test('sessão sem conversa reabre vazia na outra conta, sem cópia', async () => {
  const { ponte } = preparar_abertura({ copiar_conversa: true });
  const usos = espiar_barra();
  const s = sessao_fluxo({ id: 9, conta: 'principal', cwd: '/home/ana/loja', capa: true, rascunho: 'oi' });
  const indo = levar_sessao(s, 'trabalho');
  await passar(8000);
  await indo;
  assert.equal(ponte.chamadasDe('copiar_conversa').length, 0);
  const pedido = ponte.chamadasDe('abrir')[0].args.pedido;
  assert.deepEqual([pedido.conta, pedido.retomar ?? null], ['trabalho', null]);
  assert.equal(tela.sessoes.find((x) => x !== s).rascunho, 'oi');
  assert.deepEqual(usos.mostradas, []);
  // Mesma conta, ou sessão fora da lista: nada.
  await levar_sessao(tela.sessoes.find((x) => x !== s), 'trabalho');
  assert.equal(ponte.chamadasDe('abrir').length, 1);
});

test('oferta no limite: uma por conta a cada 30 min, e nenhuma com a barra ocupada', async () => {
  preparar_abertura();
  const usos = espiar_barra();
  sessao_com_conversa({ conta: 'trabalho' });
  sessao_fluxo({ id: 8, conta: 'trabalho', estado: 'encerrada', viva: false, capa: true }); // acabou sem conversa: fica
  avisar(null, 'outro aviso');
  oferecer_no_limite('trabalho');
  assert.equal(usos.mostradas.length, 1, 'barra ocupada: nada, e não conta como oferta');
  esconder_confirmacao();
  oferecer_no_limite('trabalho');
  assert.equal(usos.mostradas.length, 2);
  assert.deepEqual(usos.mostradas[1], { sim: 'Levar', texto: 'A conta trabalho chegou ao limite. Levar a sessão da '
    + 'conta trabalho para a conta escolhida? Cada uma fecha e reabre lá com a conversa (--resume); o que estiver '
    + 'rodando para.' });
  assert.deepEqual(usos.contas(), ['principal']);
  await passar(29999);
  assert.equal(usos.aberta(), true);
  await passar(1);
  assert.equal(usos.aberta(), false, 'a pergunta caduca em 30 s');
  await passar(1769999);
  oferecer_no_limite('trabalho');
  assert.equal(usos.mostradas.length, 2);
  await passar(1);
  oferecer_no_limite('trabalho');
  assert.equal(usos.mostradas.length, 3);
});

// ---- histórico ----

const c = (sessao, extra = {}) => ({ conta: 'principal', sessao, pasta: '/home/ana/loja', titulo: '', ultimoPedido: 'p',
  ramo: 'main', tamanho: 2048, alteradaMs: INICIO, ...extra });

test('busca sem acentos em todas as palavras; a mesma conversa em duas contas aparece uma vez', () => {
  definir_conversas([
    c('a', { titulo: 'Relatório de vendas', conta: 'trabalho' }),
    c('b', { titulo: 'Outra coisa', ultimoPedido: 'revisar o relatorio' }),
    c('a', { titulo: 'Relatório de vendas (cópia velha)' }),
    c('d', { pasta: '/home/ana/Relatórios/' }),
    c('e', { pasta: '/home/ana/Relatórios', ramo: 'vendas', titulo: 'X' }),
    c('f', { pasta: '/home/ana/relatórios' }),
  ], 3);
  const nenhuma = new Set();
  const ids = (busca, extra = {}) => filtrar(historico.conversas, { busca, ...extra }, nenhuma).mostradas.map((x) => x.sessao);
  assert.deepEqual(ids('relatorio'), ['a', 'b', 'd', 'e', 'f']);
  assert.deepEqual(ids('RELATÓRIO'), ids('relatorio'));
  assert.deepEqual(ids('relatório vendas'), ['a', 'e']);
  assert.deepEqual(ids('  vendas   relatorio '), ['a', 'e']);
  assert.deepEqual(ids('', { conta: 'principal' }), ['b', 'a', 'd', 'e', 'f']);
  const r = filtrar(historico.conversas, {}, nenhuma);
  // Os grupos pela pasta sem barra do fim, na ordem em que aparecem; outra caixa é outra pasta.
  assert.deepEqual(r.grupos.map((g) => g.conversas.map((x) => x.sessao)), [['a', 'b'], ['d', 'e'], ['f']]);
  assert.equal(texto_do_status(r, '', 3, 0),
    '5 conversas em 3 pastas · as 3 mais antigas ficaram de fora. Clique para retomar a conversa na pasta e na conta dela.');
  assert.equal(texto_do_status(filtrar(historico.conversas, { busca: 'vendas' }, nenhuma), '', 0, 0),
    '2 de 5 conversas. Clique para retomar a conversa na pasta e na conta dela.');
  const arq = new Set(['b']);
  const vista = filtrar(historico.conversas, { vista: 'arquivadas' }, arq);
  assert.equal(texto_do_status(vista, 'arquivadas', 0, 1),
    '1 conversa em 1 pasta. Clique para retomar; "Desarquivar" a devolve ao Histórico.');
  assert.equal(texto_do_status(filtrar([], { vista: 'arquivadas' }, arq), 'arquivadas', 0, 0),
    '0 conversas em 0 pastas. Nenhuma conversa arquivada.');
});

test('arquivadas: só as 5000 mais recentes ficam guardadas; vazio tira a chave', () => {
  const { armazenamento } = preparar_abertura({}, { loja: { [CHAVE_ARQUIVADAS]: JSON.stringify([1, 'velha', null]) } });
  definir_conversas([c('velha')]);
  arquivar(historico.conversas[0], false);
  assert.equal(armazenamento.mapa.has(CHAVE_ARQUIVADAS), false, 'o número e o null caíram na leitura');
  for (let i = 0; i < 5002; i++) arquivar(c(`s${i}`), true);
  const guardadas = JSON.parse(armazenamento.mapa.get(CHAVE_ARQUIVADAS));
  assert.equal(guardadas.length, 5000);
  assert.deepEqual([guardadas[0], guardadas[4999]], ['s2', 's5001']);
});

test('quando e tamanho de uma linha', () => {
  const agora = new Date(2025, 5, 18, 9, 5).getTime(); // uma quarta-feira
  const casos = [
    [new Date(2025, 5, 18, 0, 1), 'hoje 00:01'],
    [new Date(2025, 5, 17, 23, 50), 'ontem 23:50'],
    [new Date(2025, 5, 16, 8, 0), 'seg. 08:00'],
    [new Date(2025, 5, 12, 8, 0), 'qui. 08:00'],
    [new Date(2025, 5, 11, 8, 0), '11 de jun. de 2025'],
  ];
  for (const [d, texto] of casos) assert.equal(quando_da_conversa(d.getTime(), agora), texto, d.toString());
  const tamanhos = [[0, '1 KB'], [511, '1 KB'], [1536, '2 KB'], [1048575, '1024 KB'], [1048576, '1,0 MB'], [5767168, '5,5 MB']];
  for (const [b, t] of tamanhos) assert.equal(tamanho_em_texto(b), t, String(b));
});

test('tempo de um agente', () => {
  const a = (ms) => ({ estado: 'terminou', inicio: 1000, fim: 1000 + ms });
  assert.deepEqual([75000, 59400, 59600, 0, 3600000].map((ms) => tempo_do_agente(a(ms))),
    ['1 min 15 s', '59 s', '1 min 0 s', '0 s', '60 min 0 s']);
  assert.equal(tempo_do_agente({ estado: 'rodando', inicio: 1000, fim: 0 }, 31000), '30 s');
});

test('frase dos repositórios: com e sem pasta de desenvolvimento, nas três fontes do catálogo', () => {
  const antes = { config: tela.config, catalogo: tela.catalogo };
  const vastel = { fonte: 'Vastel', projetos: [{}, {}], repos: [{ locais: ['/c/a'] }, { locais: [] }, {}] };
  const casos = [
    [['/home/ana/dev', '/home/ana/code'], null,
      'Sem login no Vastel: o seletor mostra os clones encontrados em /home/ana/dev; /home/ana/code e pastas abertas '
      + 'pelo computador.'],
    [[], null, 'Sem login no Vastel: o seletor mostra as pastas abertas pelo computador (nenhuma pasta de '
      + 'desenvolvimento foi achada para procurar clones).'],
    [[], { erro: 'sem rede' }, 'Sem o registro do Vastel (sem rede): o seletor mostra as pastas abertas pelo '
      + 'computador (nenhuma pasta de desenvolvimento foi achada para procurar clones).'],
    [['/home/ana/dev'], vastel, '3 repositórios em 2 projetos vêm do Vastel pela sua conta e casam com os clones em '
      + '/home/ana/dev: 1 está clonado aqui. Pastas fora do registro abrem por "Abrir pasta do computador…" no '
      + 'seletor de nova sessão.'],
    [['/home/ana/dev'], { fonte: 'Vastel', projetos: [{}], repos: [{ locais: ['/c/a'] }] }, '1 repositório em 1 projeto vem do '
      + 'Vastel pela sua conta e casa com os clones em /home/ana/dev: 1 está clonado aqui. Pastas fora do registro abrem por '
      + '"Abrir pasta do computador…" no seletor de nova sessão.'],
    [['/home/ana/dev'], { fonte: 'Vastel', projetos: [{}], repos: [{}, {}] }, '2 repositórios em 1 projeto vêm do '
      + 'Vastel pela sua conta e casam com os clones em /home/ana/dev: 0 estão clonados aqui. Pastas fora do registro abrem por '
      + '"Abrir pasta do computador…" no seletor de nova sessão.'],
    [[], vastel, '3 repositórios em 2 projetos vêm do Vastel pela sua conta: nenhuma pasta de desenvolvimento foi '
      + 'achada neste computador para procurar os clones deles. Pastas fora do registro abrem por "Abrir pasta do '
      + 'computador…" no seletor de nova sessão.'],
  ];
  try {
    for (const [raizes, catalogo, frase] of casos) {
      tela.config = { raizes };
      tela.catalogo = catalogo;
      assert.equal(texto_dos_repositorios(), frase, JSON.stringify([raizes, catalogo]));
    }
  } finally {
    Object.assign(tela, antes);
  }
});
