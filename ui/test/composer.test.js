// O composer sem página: regras do envio, a mensagem exata que vai pelo stream-json, o que volta
// ao campo, os tempos do terminal do claude, o Interromper e o menu dos comandos de barra.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  COMANDOS_SO_NO_TERMINAL, capa, comando_da_barra, comandos_do_menu, descricao_curta, devolver_ao_rascunho,
  enviar_mensagem, esquecer_composer, interromper, modelo_pelo_nome, motivo_da_espera, pode_enviar,
  rotulos_dos_anexos, sem_acentos, tentar_envio_pendente, texto_de_status,
} from '../src/vistas/composer.js';
import { texto_com_caminhos } from '../src/sessoes/anexos.js';
import { mandar_teclas } from '../src/sessoes/escrita.js';
import { tela } from '../src/nucleo/estado.js';
import {
  INICIO, andar, escritas, linha, passar, preparar, registros, sessao_fluxo, sessao_terminal, terminar,
} from './apoio/fluxo.js';
import { barra_falsa } from './apoio/barra_falsa.js';

afterEach(() => {
  esquecer_composer();
  tela.enviando.clear();
  tela.renomeando.clear();
  terminar();
});

function pronta(extra = {}) {
  const s = sessao_fluxo(extra);
  s.canal.pronto = true;
  s.estado = 'pronta';
  return s;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

test('a mensagem vai como uma linha user do stream-json, exata, e o registro conta os caracteres', async () => {
  const ponte = preparar();
  const s = pronta();
  s.envioPendente = 'Explique o erro à direita ✓';
  s.capa = true;
  await enviar_mensagem(s);
  await andar();
  const linhas = ponte.chamadasDe('escrever').map((c) => c.args.dados);
  assert.equal(linhas.length, 1);
  assert.ok(linhas[0].endsWith('\n') && linhas[0].indexOf('\n') === linhas[0].length - 1, 'uma linha só');
  const m = JSON.parse(linhas[0]);
  assert.match(m.uuid, UUID);
  assert.deepEqual({ ...m, uuid: '' }, {
    type: 'user',
    uuid: '',
    parent_tool_use_id: null,
    message: { role: 'user', content: [{ type: 'text', text: 'Explique o erro à direita ✓' }] },
  });
  assert.deepEqual(Object.keys(m), ['type', 'uuid', 'parent_tool_use_id', 'message']);
  assert.ok(registros(ponte).includes(`aba ${s.id}: mensagem para o claude (27 caracteres)`));
  assert.equal(s.capa, false, 'a primeira entrega tira a capa');
  assert.equal(s.canal.ocupado, true, 'uma mensagem comum ocupa a sessão');
  assert.equal(tela.enviando.has(s), false);
});

test('anexos sem a parte dos anexos: listados no texto; o registro diz quantos', async () => {
  const ponte = preparar();
  const s = pronta();
  s.envioPendente = 'veja';
  s.anexosPendentes = ['/tmp/uvo/colada-1.png', '/home/ana/a b.pdf'];
  await enviar_mensagem(s);
  await andar();
  const [m] = escritas(ponte);
  assert.deepEqual(m.message.content, [{ type: 'text', text: 'veja\n\nArquivos anexados:\n- /tmp/uvo/colada-1.png\n- /home/ana/a b.pdf' }]);
  assert.ok(registros(ponte).includes(`aba ${s.id}: mensagem para o claude (4 caracteres, 2 anexo(s))`));
  assert.equal(texto_com_caminhos('', ['/x.txt']), 'Arquivo anexado:\n- /x.txt');
  assert.equal(texto_com_caminhos('  ', []), '');
});

test('comandos que só funcionam no terminal não vão: voltam ao campo com o aviso', async () => {
  for (const nome of COMANDOS_SO_NO_TERMINAL) {
    const ponte = preparar();
    const s = pronta();
    tela.selecionada = null;
    s.rascunho = 'texto novo';
    s.envioPendente = `  /${nome} agora`;
    await enviar_mensagem(s);
    await andar();
    assert.deepEqual(escritas(ponte), [], nome);
    assert.equal(s.rascunho, `  /${nome} agora\ntexto novo`, 'a mensagem volta primeiro, com uma quebra');
    assert.ok(registros(ponte).includes(`aba ${s.id}: /${nome} não mandado (só no terminal)`));
    terminar();
  }
});

test('o aviso do /login só aparece para a sessão mostrada, com o caminho do login', async () => {
  preparar();
  const s = pronta();
  tela.selecionada = s;
  s.envioPendente = '/login';
  const envio = enviar_mensagem(s);
  tela.selecionada = s;
  await envio;
  assert.equal(capa.aviso, 'O /login só funciona no terminal do claude. O login das contas fica em Configurações → Contas do Claude.');
  tela.selecionada = null;
});

test('comando de barra comum vai e não ocupa a sessão', async () => {
  const ponte = preparar();
  const s = pronta();
  s.envioPendente = '/compact';
  await enviar_mensagem(s);
  await andar();
  assert.equal(escritas(ponte)[0].message.content[0].text, '/compact');
  assert.equal(s.canal.ocupado, false);
});

test('abrindo: a mensagem espera o initialize e sai logo depois dele', async () => {
  const ponte = preparar();
  const s = sessao_fluxo();
  s.envioPendente = 'rode os testes';
  assert.equal(motivo_da_espera(s), 'Enviando assim que a sessão terminar de abrir…');
  assert.equal(texto_de_status(s, ''), 'Enviando assim que a sessão terminar de abrir…');
  tentar_envio_pendente(s);
  await andar();
  assert.deepEqual(escritas(ponte), []);
  s.canal.pronto = true;
  tentar_envio_pendente(s);
  await andar();
  assert.equal(escritas(ponte)[0].message.content[0].text, 'rode os testes');
  assert.equal(s.envioPendente, '');
});

test('pergunta aberta segura a mensagem pendente; troca de modelo com o claude trabalhando espera a vez', async () => {
  const ponte = preparar();
  const s = pronta();
  s.envioPendente = 'oi';
  s.decisoes.push({ pedido: 'p', agente: '', ferramenta: 'Bash', entrada: {}, sugestoes: [], chegou: 0, chamada: '' });
  tentar_envio_pendente(s);
  await andar();
  assert.deepEqual(escritas(ponte), []);
  s.decisoes.length = 0;
  s.estado = 'trabalhando';
  s.modeloPedido = 'claude-haiku-5-5';
  assert.equal(motivo_da_espera(s), 'A troca de modelo ou effort vai com esta mensagem quando o claude terminar a vez…');
  tentar_envio_pendente(s);
  await andar();
  assert.deepEqual(escritas(ponte), []);
});

test('modelo recusado: a mensagem volta ao campo e o pedido de modelo fica para a próxima', async () => {
  const ponte = preparar();
  const trocas = () => escritas(ponte).filter((l) => l.type === 'control_request').map((l) => l.request);
  const mensagens = () => escritas(ponte).filter((l) => l.type === 'user');
  const s = pronta({ modelo: 'Sonnet 5.5' });
  s.envioPendente = 'faça';
  s.modeloPedido = 'claude-sonnet-5-5';
  await enviar_mensagem(s);
  assert.deepEqual(trocas(), [], 'o mesmo modelo não é trocado');
  assert.equal(mensagens().length, 1);
  s.envioPendente = 'de novo';
  s.modeloPedido = 'claude-haiku-5-5';
  const envio = enviar_mensagem(s);
  await andar();
  assert.deepEqual(trocas(), [{ subtype: 'set_model', model: 'claude-haiku-5-5' }]);
  linha(s, { type: 'control_response', response: { subtype: 'error', request_id: escritas(ponte).at(-1).request_id, error: 'modelo desconhecido' } });
  await envio;
  await andar();
  assert.equal(mensagens().length, 1);
  assert.equal(s.rascunho, 'de novo');
  assert.equal(s.modeloPedido, 'claude-haiku-5-5');
  assert.ok(registros(ponte).includes(`aba ${s.id}: mensagem não mandada: o modelo claude-haiku-5-5 não entrou`));
});

test('modo que não entra: a mensagem volta, o aviso diz o modo em que ficou', async () => {
  const ponte = preparar();
  const s = pronta({ modo: 'default' });
  tela.selecionada = s;
  s.envioPendente = 'planeje';
  s.modoPedido = 'plan';
  const envio = enviar_mensagem(s);
  await andar();
  assert.deepEqual(escritas(ponte).map((l) => l.request), [{ subtype: 'set_permission_mode', mode: 'plan' }]);
  // O claude responde o pedido, mas continua no modo de antes.
  linha(s, { type: 'control_response', response: { subtype: 'success', request_id: escritas(ponte).at(-1).request_id,
    response: { mode: 'default' } } });
  await envio;
  await andar();
  tela.selecionada = null;
  assert.deepEqual(escritas(ponte).filter((l) => l.type === 'user'), []);
  assert.equal(s.modoPedido, 'plan');
  assert.equal(capa.aviso, 'O claude não entrou no modo Plan (ficou em Manual): a mensagem não foi mandada.');
  assert.ok(registros(ponte).includes(`aba ${s.id}: mensagem não mandada: o modo plan não entrou (ficou em default)`));
});

test('a sessão que acaba no meio da entrega devolve a mensagem do stream-json', async () => {
  let solta;
  const ponte = preparar({ bytes_do_arquivo: () => new Promise((ok) => { solta = ok; }) });
  const s = pronta();
  s.envioPendente = 'texto';
  s.anexosPendentes = ['/a.png'];
  s.anexos = ['/b.png'];
  const envio = enviar_mensagem(s);
  await andar();
  assert.equal(tela.enviando.has(s), true);
  enviar_mensagem(s); // uma segunda entrega não começa
  s.viva = false;
  solta(new Uint8Array([1, 2, 3]));
  await envio;
  assert.deepEqual(escritas(ponte), []);
  assert.equal(s.rascunho, 'texto');
  assert.deepEqual(s.anexos, ['/a.png', '/b.png']);
  devolver_ao_rascunho(s, 'mais', []);
  assert.equal(s.rascunho, 'mais\ntexto');
});

test('terminal do claude: nada antes de 1200 ms do SessionStart; várias linhas coladas; CR 80 ms depois', async () => {
  const ponte = preparar();
  const s = sessao_terminal({ comecouEm: INICIO });
  const colados = [];
  s.term = { paste: (t) => { colados.push(t); mandar_teclas(s, t); } };
  s.envioPendente = 'linha 1\nlinha 2';
  tentar_envio_pendente(s);
  await passar(1199);
  assert.deepEqual(ponte.chamadasDe('escrever'), []);
  await passar(1);
  assert.deepEqual(colados, ['linha 1\nlinha 2']);
  assert.deepEqual(ponte.chamadasDe('escrever').map((c) => c.args.dados), ['linha 1\nlinha 2']);
  await passar(79);
  assert.equal(ponte.chamadasDe('escrever').length, 1);
  await passar(1);
  assert.deepEqual(ponte.chamadasDe('escrever').map((c) => c.args.dados), ['linha 1\nlinha 2', '\r']);
});

test('terminal do claude: antes do SessionStart espera; com decisão aberta o Enter espera ela sair', async () => {
  const ponte = preparar();
  const s = sessao_terminal();
  s.envioPendente = 'uma linha';
  assert.equal(motivo_da_espera(s), 'Enviando assim que a sessão terminar de abrir…');
  tentar_envio_pendente(s);
  await andar();
  assert.deepEqual(ponte.chamadasDe('escrever'), []);
  s.comecouEm = INICIO - 5000;
  const d = { pedido: 9, agente: '', ferramenta: 'Bash', entrada: {}, sugestoes: [], chegou: INICIO, chamada: '' };
  s.decisoes.push(d);
  s.dialogo = null;
  enviar_mensagem(s);
  await passar(0);
  await passar(80);
  assert.deepEqual(ponte.chamadasDe('escrever').map((c) => c.args.dados), ['uma linha']);
  await passar(900);
  assert.equal(ponte.chamadasDe('escrever').length, 1, 'o Enter espera a decisão');
  assert.equal(registros(ponte).filter((l) => l.includes('o Enter espera')).length, 1);
  s.decisoes.length = 0;
  await passar(300);
  assert.deepEqual(ponte.chamadasDe('escrever').map((c) => c.args.dados), ['uma linha', '\r']);
});

test('terminal do claude com texto no prompt dele: o /model não é digitado e a mensagem volta ao campo', async () => {
  const ponte = preparar();
  const barra = barra_falsa();
  try {
    const s = sessao_terminal({ comecouEm: INICIO - 5000, modelo: 'Sonnet 5.5', nome: 'projeto' });
    const linhas = ['─'.repeat(40), '❯ rascunho da pessoa', '─'.repeat(40), '  ⏵⏵ auto mode on (shift+tab to cycle)'];
    s.term = { rows: linhas.length, buffer: { active: { viewportY: 0, getLine: (i) => ({ translateToString: () => linhas[i] }) } } };
    s.envioPendente = 'faça';
    s.modeloPedido = 'claude-haiku-5-5';
    const envio = enviar_mensagem(s);
    for (let i = 0; i < 12; i++) await passar(100);
    await envio;
    assert.deepEqual(ponte.chamadasDe('escrever'), []);
    assert.equal(s.rascunho, 'faça');
    assert.equal(s.modeloPedido, 'claude-haiku-5-5');
    assert.ok(registros(ponte).includes(`aba ${s.id}: mensagem não mandada: o prompt do claude tem texto não enviado`));
    assert.deepEqual(barra.mostradas.map((m) => m.texto), ['O prompt do claude de projeto tem um texto que ainda não foi '
      + 'enviado: o /model não foi digitado, para não se misturar com ele. Envie ou apague esse texto e escolha de novo.']);
  } finally {
    barra.tirar();
  }
});

test('Interromper: pedido de controle; respondido sem vez rodando, a sessão volta a pronta depois da folga', async () => {
  const ponte = preparar();
  const s = pronta();
  s.estado = 'trabalhando';
  s.canal.ocupado = true;
  interromper(s);
  const [pedido] = escritas(ponte);
  assert.deepEqual(pedido.request, { subtype: 'interrupt' });
  assert.equal(s.canal.interrompendo, true);
  assert.equal(texto_de_status(s, ''), 'Interrompendo…');
  interromper(s); // já interrompendo: nada
  assert.equal(escritas(ponte).length, 1);
  linha(s, { type: 'control_response', response: { subtype: 'success', request_id: pedido.request_id, response: {} } });
  await andar();
  await passar(1499);
  assert.equal(s.estado, 'trabalhando');
  await passar(1);
  assert.equal(s.estado, 'pronta');
  assert.equal(s.canal.interrompendo, false);
  assert.ok(registros(ponte).includes(`aba ${s.id}: interrompida sem vez rodando: a sessão volta a pronta`));
});

test('Interromper sem resposta: 10 s e o aviso; a resposta velha não solta um Interromper novo', async () => {
  const ponte = preparar();
  const s = pronta();
  s.estado = 'trabalhando';
  tela.selecionada = s;
  interromper(s);
  await passar(10000);
  tela.selecionada = null;
  assert.equal(s.canal.interrompendo, false);
  assert.equal(capa.aviso, 'O claude não respondeu ao Interromper: o claude não respondeu ao interrupt em 10 s');
  assert.ok(registros(ponte).includes(`erro: aba ${s.id}: interromper: o claude não respondeu ao interrupt em 10 s`));
  // Um segundo Interromper; a vez termina (o resultado limpa a marca) e um terceiro começa.
  interromper(s);
  const segundo = escritas(ponte)[1];
  s.canal.interrompendo = false;
  interromper(s);
  assert.equal(s.canal.interrompendo, true);
  linha(s, { type: 'control_response', response: { subtype: 'success', request_id: segundo.request_id, response: {} } });
  await passar(0);
  assert.equal(s.canal.interrompendo, true, 'a resposta do segundo não solta o terceiro');
});

test('Interromper no terminal do claude: ESC', async () => {
  const ponte = preparar();
  const s = sessao_terminal({ comecouEm: INICIO });
  interromper(s);
  await andar();
  assert.deepEqual(ponte.chamadasDe('escrever').map((c) => c.args.dados), ['\x1b']);
  assert.ok(registros(ponte).includes(`aba ${s.id}: interrompida pela conversa`));
});

test('pode enviar e a linha de situação', () => {
  preparar();
  const s = pronta();
  const casos = [
    [{}, 'oi', true],
    [{}, '   ', false],
    [{ anexos: ['/a.png'] }, '', true],
    [{ viva: false }, 'oi', false],
    [{ dialogo: { titulo: 'x' } }, 'oi', false],
    [{ perguntaConfianca: true }, 'oi', false],
    [{ envioPendente: 'antes' }, 'oi', false],
    [{ trocandoModo: true }, 'oi', false],
  ];
  for (const [campos, texto, esperado] of casos) {
    const x = { ...s, anexos: [], ...campos };
    assert.equal(pode_enviar(x, texto), esperado, JSON.stringify(campos));
  }
  tela.enviando.add(s);
  assert.equal(pode_enviar(s, 'oi'), false, 'uma entrega em andamento');
  tela.enviando.clear();

  const status = [
    [{ viva: false }, 'Sessão encerrada: a conversa fica aqui para ler.'],
    [{ dialogo: {} }, 'Responda o pedido do claude acima para continuar.'],
    [{ envioPendente: 'x', estado: 'trabalhando' }, 'Enviando…'],
    [{ estado: 'abrindo' }, 'Abrindo a sessão… pode escrever'],
    [{ estado: 'trabalhando' }, 'Trabalhando · Enter põe na fila · Esc interrompe'],
    [{ estado: 'aguardando' }, 'Aguardando a tarefa em segundo plano · dá para mandar mensagem mesmo assim'],
    [{ estado: 'pronta' }, 'Enter envia · Shift+Enter quebra a linha · Ctrl+V cola imagem ou arquivo'],
    // Pronta pelo SessionStart, o initialize ainda sem resposta: o claude ainda abre.
    [{ estado: 'pronta', canal: { pronto: false } }, 'Abrindo a sessão… pode escrever'],
    [{ estado: 'pronta', canal: { pronto: true } }, 'Enter envia · Shift+Enter quebra a linha · Ctrl+V cola imagem ou arquivo'],
    [{ estado: 'esperando', canal: { pronto: false } }, 'Enter envia · Shift+Enter quebra a linha · Ctrl+V cola imagem ou arquivo'],
  ];
  for (const [campos, t] of status) assert.equal(texto_de_status({ ...s, ...campos }, ''), t);
  assert.equal(texto_de_status(s, 'um aviso'), 'um aviso');
});

const COMANDOS = [
  { name: 'review', description: 'Revisa o código', argumentHint: '' },
  { name: 'compact', description: 'Compacta a conversa', argumentHint: '[instruções]' },
  { name: 'cost', description: 'Mostra o custo' },
  { name: 'init', description: 'Cria o CLAUDE.md com a revisão do projeto' },
  { name: 'login', description: 'Entra na conta' },
  { name: '', description: 'sem nome' },
  { description: 'nada' },
  { name: 'Ação', description: 'com acento' },
];

test('menu de barra: "/" lista todos por nome; prefixo primeiro, depois descrições; sem os do terminal', () => {
  const nomes = (t) => comandos_do_menu(t, COMANDOS).map((c) => c.name);
  assert.deepEqual(nomes('/'), ['Ação', 'compact', 'cost', 'init', 'review']);
  assert.deepEqual(nomes('/co'), ['compact', 'cost', 'review', 'init', 'Ação'], 'depois do prefixo, pela descrição, na ordem da lista');
  assert.deepEqual(nomes('/rev'), ['review', 'init'], 'revisão sem acento casa com rev');
  assert.deepEqual(nomes('/acao'), ['Ação']);
  assert.deepEqual(nomes('/log'), []);
  for (const t of ['', 'co', ' /co', '/co mp', '/co\n']) assert.deepEqual(nomes(t), [], JSON.stringify(t));
  const muitos = Array.from({ length: 80 }, (_, i) => ({ name: `c${String(i).padStart(2, '0')}` }));
  assert.equal(comandos_do_menu('/', muitos).length, 60);
  assert.equal(sem_acentos('Revisão ÇÃO'), 'revisao cao');
});

test('nome do comando de barra, rótulos dos anexos, descrição curta e modelo pelo nome', () => {
  const barra = [['/login', 'login'], ['  /compact agora', 'compact'], ['/mcp:srv-x y', 'mcp:srv-x'], ['texto /login', null],
    ['/', null]];
  for (const [t, n] of barra) assert.equal(comando_da_barra(t), n, t);
  assert.deepEqual(rotulos_dos_anexos(['/tmp/uvo/imagens/colada-1.png', '/home/a/notas.txt', 'C:\\t\\colada-2.jpg']),
    ['imagem colada 1', 'notas.txt', 'imagem colada 2']);
  assert.equal(descricao_curta('a  b\nc'), 'a b c');
  assert.equal(descricao_curta('x'.repeat(141)), 'x'.repeat(139) + '…');
  assert.equal(modelo_pelo_nome('Sonnet 5.5 (1M)'), 'claude-sonnet-5-5');
  assert.equal(modelo_pelo_nome(''), '');
  assert.equal(modelo_pelo_nome('desconhecido'), '');
});
