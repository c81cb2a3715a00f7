// O painel de terminal no node: abrir, fechar e o fim dos shells, o terminal ativo depois de um
// fechamento, os perfis, a altura e as aspas dos caminhos soltos para cada shell.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { abrir_sessao } from '../src/sessoes/abertura.js';
import { aspas_para, texto_dos_caminhos } from '../src/nucleo/aspas.js';
import { tela } from '../src/nucleo/estado.js';
import {
  alternar_painel, altura_guardada, ativar_terminal, colar_caminhos, fechar_terminal, limitar_altura, novo_terminal,
  painel_estado, perfil_padrao, reserva_do_palco, terminal_terminou,
} from '../src/vistas/painel.js';
import {
  fim, guardados_de, ids_fechados, receber_quadro, terminais_por_id,
} from '../src/sessoes/saida.js';
import { falha, montar_quadro } from './apoio/ponte_falsa.js';
import { adiada, preparar_abertura } from './apoio/abertura.js';
import { andar, passar, registros, terminar } from './apoio/fluxo.js';
import { carregar_painel } from '../src/vistas/paineis/sob_demanda.js';

afterEach(terminar);

const PERFIS = [
  { id: 'bash', nome: 'Bash', rotulo: 'bash' },
  { id: 'fish', nome: 'Fish', rotulo: 'fish' },
  { id: 'pwsh', nome: 'PowerShell', rotulo: 'pwsh' },
];

// Com o painel de terminal já carregado (ele vem sob demanda) e uma sessão aberta.
async function com_sessao(roteiro = {}, opcoes = {}) {
  await carregar_painel('painel');
  const r = preparar_abertura({ perfis_de_terminal: PERFIS, ...roteiro }, opcoes);
  r.ponte.responder('abrir', ({ pedido }) => ({ id: pedido.tipo === 'shell' ? 200 + r.ponte.chamadasDe('abrir').length : 7,
    pid: 900, cwd: pedido.cwd, confiavel: true }));
  const s = await abrir_sessao('claude', 'principal', '/home/ana/loja', true, null, true);
  return { ...r, s };
}

test('novo terminal: pedido, ligação, saída guardada e a linha do registro', async () => {
  const { ponte, criados, s } = await com_sessao({}, { loja: { 'uvo.terminal.perfil': 'fish' } });
  const r = adiada();
  ponte.responder('abrir', () => r.p);
  const abrindo = novo_terminal();
  await andar();
  const t = s.terminais[0];
  assert.deepEqual([t.id, t.perfil, t.rotulo, s.terminalAtivo === t, s.painelAberto], [0, 'fish', 'fish', true, true]);
  const term = criados.terminais.at(-1);
  assert.equal(term.opcoes.fontFamily, 'Consolas, "Courier New", monospace');
  assert.equal(term.opcoes.theme.background, '#181818');
  assert.equal(term.opcoes.theme.brightBlue, '#3b8eea');
  assert.equal(term.unicode.activeVersion, '11');
  assert.ok(term.focos > 0, 'o terminal novo recebe o foco');
  receber_quadro(montar_quadro([{ id: 300, dados: 'Welcome to fish\r\n' }]));
  term.digitar('ls\r');
  r.ok({ id: 300, pid: 901, cwd: '/home/ana/loja', confiavel: true });
  await abrindo;
  await andar();
  assert.deepEqual(ponte.chamadasDe('abrir').at(-1).args,
    { pedido: { tipo: 'shell', perfil: 'fish', cwd: '/home/ana/loja', cols: 80, rows: 24 } });
  assert.equal(terminais_por_id.get(300), t);
  assert.deepEqual(term.escritos, ['Welcome to fish\r\n']);
  assert.deepEqual(ponte.chamadasDe('escrever').map((c) => c.args), [{ id: 300, dados: 'ls\r' }]);
  assert.deepEqual(ponte.chamadasDe('redimensionar').at(-1).args, { id: 300, cols: 80, rows: 24 });
  assert.ok(registros(ponte).includes(`terminal 300 aberto: fish na sessão ${s.id} pid=901 80x24`));
  assert.equal(criados.webgl.filter((w) => term.addons.includes(w)).length, 0, 'o painel nunca usa WebGL');
});

test('sem sessão mostrada, ou com uma página inteira aberta, nenhum terminal abre', async () => {
  const { ponte } = preparar_abertura({ perfis_de_terminal: PERFIS });
  assert.equal(await novo_terminal(), null);
  await abrir_sessao('shell');
  tela.painelLateral = 'config';
  assert.equal(await novo_terminal(), null);
  assert.equal(ponte.chamadasDe('abrir').length, 1);
});

test('perfis: a lista que falhou vai ao registro e o terminal abre sem perfil; um id desconhecido usa o padrão', async () => {
  const { ponte, s } = await com_sessao({ perfis_de_terminal: falha('sem shells') });
  const t = await novo_terminal();
  assert.deepEqual([t.perfil, t.rotulo], ['', 'shell']);
  assert.equal(ponte.chamadasDe('abrir').at(-1).args.pedido.perfil, null);
  assert.ok(registros(ponte).includes('erro: terminal: perfis de terminal: sem shells'));
  ponte.responder('perfis_de_terminal', PERFIS);
  const t2 = await novo_terminal('zsh');
  assert.deepEqual([t2.perfil, t2.rotulo], ['bash', 'bash'], 'a lista vazia é pedida de novo; zsh não existe: o primeiro');
  assert.equal(perfil_padrao().id, 'bash');
  assert.equal(s.terminais.length, 2);
});

test('fechar um terminal antes de `abrir` responder: a aba devolvida é fechada e nada dela aparece', async () => {
  const { ponte, criados, s } = await com_sessao();
  const r = adiada();
  ponte.responder('abrir', () => r.p);
  const abrindo = novo_terminal('bash');
  await andar();
  const t = s.terminais[0];
  const term = criados.terminais.at(-1);
  receber_quadro(montar_quadro([{ id: 310, dados: 'não devia aparecer' }]));
  fechar_terminal(t);
  assert.deepEqual([s.terminais.length, s.painelAberto, term.descartado], [0, false, true]);
  r.ok({ id: 310, pid: 1, cwd: '/home/ana/loja', confiavel: true });
  await abrindo;
  await andar();
  assert.deepEqual(ponte.chamadasDe('fechar').map((c) => c.args), [{ id: 310 }]);
  assert.deepEqual(term.escritos, []);
  assert.deepEqual(guardados_de(310).saida, []);
  assert.ok(ids_fechados.has(310));
});

test('shell que sai com 0 some (o painel fecha com o último); com 2 mostra o código e a próxima tecla fecha', async () => {
  const { ponte, criados, s } = await com_sessao();
  const a = await novo_terminal('bash');
  const b = await novo_terminal('bash');
  fim({ id: a.id, codigo: 0, erro: '' });
  assert.deepEqual(s.terminais, [b]);
  assert.ok(registros(ponte).includes(`terminal ${a.id} terminou: código 0`));
  receber_quadro(montar_quadro([{ id: b.id, dados: 'um\r\n' }]));
  // O fim conta tudo o que o shell mandou (aqui 14 bytes), e chega antes dos dois últimos pedaços.
  fim({ id: b.id, codigo: 2, erro: '', bytes: 14 });
  const term = criados.terminais.at(-1);
  // O que o shell escreveu antes de sair e chegou depois do fim entra antes da linha do fim, por
  // mais que demore.
  assert.deepEqual([b.viva, s.terminais.length, terminais_por_id.has(b.id)], [false, 1, true]);
  receber_quadro(montar_quadro([{ id: b.id, dados: 'dois\r\n' }]));
  await passar(3000);
  assert.equal(String(term.escritos.at(-1)), 'dois\r\n', 'a linha do fim espera o que falta');
  receber_quadro(montar_quadro([{ id: b.id, dados: 'tres\r\n' }]));
  assert.deepEqual(term.escritos.slice(-3).map(String), ['dois\r\n', 'tres\r\n',
    '\r\n\x1b[90m[o processo terminou com o código 2 · uma tecla fecha o terminal]\x1b[0m\r\n']);
  // O que chegar ainda mais tarde também aparece; o id só sai quando o terminal fecha.
  receber_quadro(montar_quadro([{ id: b.id, dados: 'atrasado' }]));
  assert.equal(String(term.escritos.at(-1)), 'atrasado');
  term.digitar('q');
  assert.equal(terminais_por_id.has(b.id), false);
  assert.deepEqual([s.terminais.length, s.painelAberto, s.terminalAtivo], [0, false, null]);
  await andar();
  assert.equal(ponte.chamadasDe('escrever').length, 0, 'a tecla que fecha não vai a lugar nenhum');
  assert.equal(ponte.chamadasDe('fechar').length, 0, 'o shell já tinha acabado');
});

// Um shell morto por um sinal chega com o código 1 e o sinal: o painel diz o sinal, não o código.
test('shell morto por um sinal: o painel e o registro dizem o sinal, e o terminal fica até uma tecla', async () => {
  const { ponte, criados, s } = await com_sessao();
  const a = await novo_terminal('bash');
  fim({ id: a.id, codigo: 1, sinal: 9, erro: '' });
  const term = criados.terminais.at(-1);
  await andar();
  assert.deepEqual([a.viva, s.terminais.length], [false, 1]);
  assert.equal(term.escritos.at(-1), '\r\n\x1b[90m[o processo terminou pelo sinal 9 (SIGKILL) · uma tecla fecha o terminal]\x1b[0m\r\n');
  assert.ok(registros(ponte).includes(`terminal ${a.id} terminou: código 1 (sinal 9 (SIGKILL))`));
});

test('o fim que chegou antes de `abrir` responder é aplicado depois da ligação', async () => {
  const { ponte, s } = await com_sessao();
  const r = adiada();
  ponte.responder('abrir', () => r.p);
  const abrindo = novo_terminal();
  await andar();
  fim({ id: 320, codigo: 0, erro: '' });
  r.ok({ id: 320, pid: 1, cwd: '/', confiavel: true });
  await abrindo;
  assert.equal(s.terminais.length, 0);
  const linhas = registros(ponte);
  assert.ok(linhas.indexOf('terminal 320 terminou: código 0') > linhas.findIndex((l) => l.startsWith('terminal 320 aberto')));
});

test('fechar o ativo passa a vez ao da mesma posição, ou ao último', async () => {
  const { s } = await com_sessao();
  const [a, b, c] = [await novo_terminal(), await novo_terminal(), await novo_terminal()];
  ativar_terminal(b);
  fechar_terminal(b);
  assert.equal(s.terminalAtivo, c, 'o segundo de três sai: o terceiro fica ativo');
  const d = await novo_terminal();
  assert.deepEqual(s.terminais, [a, c, d]);
  fechar_terminal(d);
  assert.equal(s.terminalAtivo, c, 'o último de três sai: o segundo fica ativo');
  ativar_terminal(a);
  fechar_terminal(c);
  assert.equal(s.terminalAtivo, a, 'fechar um que não é o ativo não muda o ativo');
});

test('`abrir` do shell recusado: o terminal avisa em vermelho e uma tecla o fecha', async () => {
  const { ponte, criados, s } = await com_sessao();
  ponte.responder('abrir', falha('não deu para rodar o shell: No such file or directory (os error 2)'));
  const t = await novo_terminal('bash');
  const term = criados.terminais.at(-1);
  assert.equal(t.viva, false);
  assert.deepEqual(term.escritos, ['\x1b[31mfalha ao abrir o terminal: não deu para rodar o shell: No such file or directory '
    + '(os error 2)\x1b[0m\r\n\x1b[90m[uma tecla fecha o terminal]\x1b[0m']);
  assert.ok(registros(ponte).some((l) => l.startsWith('erro: terminal: não abriu:')));
  term.digitar('x');
  assert.equal(s.terminais.length, 0);
});

test('alternar o painel: sem terminal abre um; com terminais e painel fechado, reabre', async () => {
  const { ponte, s } = await com_sessao();
  alternar_painel();
  await andar();
  assert.equal(s.terminais.length, 1);
  s.painelAberto = false;
  alternar_painel();
  assert.equal(s.painelAberto, true);
  assert.equal(ponte.chamadasDe('abrir').filter((c) => c.args.pedido.tipo === 'shell').length, 1);
});

test('caminhos soltos: colados no terminal ativo com as aspas do shell dele, com um branco no fim', async () => {
  const { s, criados } = await com_sessao();
  assert.equal(colar_caminhos(['/x']), false, 'sem terminal, nada');
  const t = await novo_terminal('fish');
  const term = criados.terminais.at(-1);
  assert.equal(colar_caminhos([]), false);
  assert.equal(colar_caminhos(["/home/ana/it's here/a.txt", '/srv/b']), true);
  assert.deepEqual(term.colados, ["'/home/ana/it\\'s here/a.txt' '/srv/b' "]);
  t.viva = false;
  assert.equal(colar_caminhos(['/x']), false, 'terminal encerrado, nada');
  assert.equal(s.terminalAtivo, t);
});

test('aspas por shell', () => {
  // [perfil, caminho, texto]
  const casos = [
    ['gitbash', 'C:\\Meus Projetos\\a.txt', "'/c/Meus Projetos/a.txt'"],
    ['gitbash', "D:\\it's\\x", "'/d/it'\\''s/x'"],
    ['cmd', 'C:\\Meus Projetos\\a.txt', '"C:\\Meus Projetos\\a.txt"'],
    ['cmd', 'C:\\dados\\a.txt', 'C:\\dados\\a.txt'],
    ['powershell', 'C:\\Meus Projetos\\a.txt', "'C:\\Meus Projetos\\a.txt'"],
    ['powershell', 'C:\\dados\\a.txt', 'C:\\dados\\a.txt'],
    ['pwsh', "/home/ana/it’s o'k", "'/home/ana/it’’s o''k'"],
    ['pwsh', '/home/ana/a-b_c.txt', '/home/ana/a-b_c.txt'],
    ['bash', '/home/ana/a.txt', "'/home/ana/a.txt'"],
    ['zsh', "/home/ana/it's", "'/home/ana/it'\\''s'"],
    ['sh', '/tmp/$(rm -rf ~)`x`', "'/tmp/$(rm -rf ~)`x`'"],
    ['bash', '/tmp/linha\nnova', "'/tmp/linha\nnova'"],
    ['fish', '/tmp/a\\b c', "'/tmp/a\\\\b c'"],
    ['fish', "/tmp/it's", "'/tmp/it\\'s'"],
    ['', '/tmp/a b', "'/tmp/a b'"],
    ['desconhecido', "/tmp/'", "'/tmp/'\\'''"],
  ];
  for (const [perfil, caminho, esperado] of casos) assert.equal(aspas_para(perfil, caminho), esperado, `${perfil} ${caminho}`);
  assert.equal(texto_dos_caminhos('cmd', ['C:\\a', 'C:\\b c']), 'C:\\a "C:\\b c" ');
});

test('altura do painel: limites pela altura da coluna; a guardada vale como está', () => {
  assert.equal(limitar_altura(2000, 800), 680);
  assert.equal(limitar_altura(50, 800), 90);
  assert.equal(limitar_altura(300.6, 800), 301);
  assert.equal(limitar_altura(500, 150), 90, 'numa coluna baixa o limite nunca fica abaixo de 90');
  // Com a conversa à mostra, o palco guarda o composer e umas linhas acima dele.
  assert.equal(reserva_do_palco(0), 120, 'sem conversa, a folga');
  assert.equal(reserva_do_palco(10), 120);
  assert.equal(reserva_do_palco(150.2), 151 + 100 + 4);
  assert.equal(limitar_altura(2000, 480, reserva_do_palco(150.2)), 480 - 255);
  assert.equal(limitar_altura(2000, 300, reserva_do_palco(150.2)), 90);
  // Com uma caixa que pergunta algo à pessoa, o palco guarda também o que ela pede e as margens dela
  // (a de decisão fica acima do composer; a de diálogo, sobre ele); uma caixa baixa não muda nada.
  const casos = [
    [[150.2, 200.4], 151 + 24 + 201 + 4],
    [[150.2, 50], 151 + 100 + 4],
    [[0, 0, 180], 32 + 180 + 4],
    [[150.2, 0, 300], 32 + 300 + 4],
    [[0, 0, 40], 120],
  ];
  for (const [args, esperado] of casos) assert.equal(reserva_do_palco(...args), esperado, JSON.stringify(args));
  preparar_abertura({}, { loja: { 'uvo.terminal.altura': '2400' } });
  assert.equal(altura_guardada(), 2400);
  for (const v of ['abc', '', '-5']) {
    preparar_abertura({}, { loja: { 'uvo.terminal.altura': v } });
    assert.equal(altura_guardada(), 0, v);
  }
  assert.equal(painel_estado.maximizado, false);
});

test('terminal_terminou para um terminal já fechado só registra', async () => {
  const { ponte, s } = await com_sessao();
  const t = await novo_terminal();
  fechar_terminal(t);
  terminal_terminou(t, 0);
  assert.ok(registros(ponte).includes(`terminal ${t.id} terminou: código 0`));
  assert.equal(s.terminais.length, 0);
});
