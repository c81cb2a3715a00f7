// O leitor de diálogos, do prompt e da resposta curta do claude sobre telas gravadas do Claude Code de
// verdade (tests/agente/gravar_telas.sh: o claude dos testes num tmux, sem rede, contra a API
// roteirizada). As telas .ansi vêm com as cores e passam por um emulador sem vista, como na página.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import xterm from '@xterm/headless';
import unicode11 from '@xterm/addon-unicode11';

import { confianca_do_quadro, ler_quadro_das_linhas, prompt_na_tela, sem_cursor } from '../src/sessoes/quadro_do_claude.js';
import {
  prompt_do_claude_visivel, rascunho_no_prompt, remoto_no_rodape, resposta_do_claude, texto_no_prompt,
} from '../src/sessoes/tela_do_claude.js';
import { linhas_da_tela } from '../src/sessoes/emulador.js';
import { desligar_remoto, esquecer_remoto, ligar_remoto } from '../src/sessoes/remoto.js';
// O lado do pseudo console, que a página pede sob demanda, já carregado aqui.
import { recusa_do_remoto } from '../src/sessoes/remoto_no_terminal.js';
import { trocar_effort, trocar_modelo } from '../src/sessoes/seletores.js';
import { pedir_titulo } from '../src/sessoes/titulo.js';
import { tela as estado_da_tela } from '../src/nucleo/estado.js';
import { preparar_abertura } from './apoio/abertura.js';
import { barra_falsa } from './apoio/barra_falsa.js';
import { passar, sessao_terminal, terminar } from './apoio/fluxo.js';

const pasta = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures', 'telas_do_claude');

// A tela como o emulador a dá: uma linha por fileira, sem os brancos do fim.
function tela(nome) {
  const texto = fs.readFileSync(path.join(pasta, `${nome}.txt`), 'utf8');
  return texto.replace(/\n$/, '').split('\n').map((l) => l.replace(/\s+$/, ''));
}

// As telas com cores num emulador sem vista do tamanho gravado (o nome termina em -<colunas>x<linhas>),
// escritas antes dos relógios falsos dos casos.
const gravadasComCores = fs.readdirSync(pasta).filter((f) => f.endsWith('.ansi')).map((f) => f.slice(0, -5)).sort();
const emuladores = new Map();
for (const nome of gravadasComCores) {
  const [, cols, rows] = /-(\d+)x(\d+)$/.exec(nome).map(Number);
  const term = new xterm.Terminal({ cols, rows, scrollback: 0, allowProposedApi: true });
  term.loadAddon(new unicode11.Unicode11Addon());
  term.unicode.activeVersion = '11';
  const texto = fs.readFileSync(path.join(pasta, `${nome}.ansi`), 'utf8').replace(/\n$/, '');
  await new Promise((ok) => term.write(texto.split('\n').join('\r\n'), ok));
  emuladores.set(nome, term);
}
const emulador = (nome) => emuladores.get(nome);

let barra = null;
afterEach(() => {
  barra?.tirar();
  barra = null;
  esquecer_remoto();
  terminar();
});

const CONFIRMAR = ['Confirmar', '\r', true];
const CANCELAR = ['Cancelar', '\x1b', false];

test('as telas gravadas estão todas na tabela', () => {
  const gravadas = fs.readdirSync(pasta).filter((f) => f.endsWith('.txt')).map((f) => f.slice(0, -4)).sort();
  assert.deepEqual(gravadas, Object.keys(CASOS).sort());
});

// Por tela: o diálogo lido (ou null), com e sem leitura crua.
const CASOS = {
  'confianca-100x30': {
    teclas: [CONFIRMAR, CANCELAR],
    primeira: 'Accessing workspace:',
    cursor: '❯ No, exit',
    confianca: { sim: 'Yes, I trust this folder', nao: 'No, exit' },
  },
  'confianca-60x24': {
    teclas: [CONFIRMAR, CANCELAR],
    primeira: 'Accessing workspace:',
    cursor: '❯ No, exit',
    confianca: { sim: 'Yes, I trust this folder', nao: 'No, exit' },
  },
  'confianca-sim-100x30': {
    teclas: [CONFIRMAR, CANCELAR],
    primeira: 'Accessing workspace:',
    cursor: '❯ Yes, I trust this folder',
    confianca: { sim: 'Yes, I trust this folder', nao: 'No, exit' },
  },
  'chave-da-api-100x30': {
    teclas: [CONFIRMAR, CANCELAR],
    primeira: 'Detected a custom API key in your environment',
    cursor: '❯ No (recommended)',
    opcoes: ['Yes', 'No (recommended)'],
  },
  // O /login emoldurado por "▔": o logo e o aviso de cima ficam fora do diálogo.
  'login-100x30': {
    teclas: [CANCELAR],
    primeira: 'Login',
    cursor: '❯ 1. Claude account with subscription · Individual, Team, or Enterprise',
    opcoes: [
      '1. Claude account with subscription · Individual, Team, or Enterprise',
      '2. Anthropic Console account · API usage billing',
      '3. 3rd-party platform · Bedrock, Microsoft Foundry, Google Vertex AI',
    ],
  },
  'login-codigo-100x30': { teclas: [CANCELAR], primeira: 'Login', codigo: true },
  'permissao-bash-100x30': {
    // "tab to amend" não vira botão; as opções numeradas são as linhas clicáveis.
    teclas: [CANCELAR],
    primeira: 'Bash command',
    cursor: '❯ 1. Yes',
    opcoes: ['1. Yes', '2. Yes, and always allow access to', '3. Yes, and switch to auto mode', '4. No'],
  },
  'modelo-100x30': {
    teclas: [['↑', '\x1b[A', false], ['↓', '\x1b[B', false], ['s · use this session only', 's', false], ['Salvar', '\r', true], CANCELAR],
    primeira: 'Select model',
    cursor: '❯ 1. Default (recommended) ✔  Use the default model',
  },
  // O prompt do claude à vista: nada a perguntar, nem como tela crua.
  'prompt-100x30': { nada: true, resposta: '' },
  // "/login" digitado, com o menu dos comandos: ainda é texto no prompt.
  'barra-com-login-100x30': { nada: true, rascunho: '/login' },
  'login-cancelado-100x30': { nada: true, resposta: 'Login interrupted' },
  // A resposta do /remote-control é a nota "∷" dele, não o "⎿" mais antigo nem o eco dos argumentos.
  'remoto-sem-assinatura-100x30': {
    nada: true,
    resposta: '/remote-control needs a Claude subscription. This session uses ANTHROPIC_API_KEY instead.',
  },
  'remoto-sem-assinatura-60x24': {
    nada: true,
    resposta: '/remote-control needs a Claude subscription. This session uses ANTHROPIC_API_KEY instead.',
  },
  'remoto-depois-da-recusa-100x30': {
    nada: true,
    resposta: '/remote-control needs a Claude subscription. This session uses ANTHROPIC_API_KEY instead.',
  },
  // O prompt com o rodapé de cada modo sem as dicas (um rascunho no prompt, ou a tela estreita).
  'modo-manual-com-rascunho-100x30': { nada: true, resposta: 'Kept model as Opus 5.5 (default)', rascunho: 'rascunho' },
  'modo-manual-30x20': { nada: true, resposta: 'Kept model as Opus 5.5 (default)' },
  'modo-accept-edits-30x20': { nada: true, resposta: 'Kept model as Opus 5.5 (default)' },
  'modo-plan-30x20': { nada: true, resposta: 'Kept model as Opus 5.5 (default)' },
  'modo-auto-30x20': { nada: true, resposta: 'Kept model as Opus 5.5 (default)' },
  'modo-bypass-permissions-30x20': { nada: true, resposta: '' },
  'modo-dont-ask-30x20': { nada: true, resposta: '' },
};

test('diálogos do claude de verdade: moldura, dicas em minúsculas, opções sem número e o prompt à vista', () => {
  for (const [nome, c] of Object.entries(CASOS)) {
    const linhas = tela(nome);
    for (const cru of [false, true]) {
      const q = ler_quadro_das_linhas(linhas, cru);
      if (c.nada) {
        assert.equal(q, null, `${nome} (cru ${cru})`);
        assert.equal(prompt_na_tela(linhas), true, nome);
        continue;
      }
      assert.ok(q, `${nome} (cru ${cru})`);
      assert.equal(q.cru, false, nome);
      assert.equal(q.codigo, !!c.codigo, nome);
      assert.deepEqual(q.teclas.map((k) => [k.rotulo, k.seq, k.principal]), c.teclas, nome);
      assert.equal(q.linhas[0].trim(), c.primeira, nome);
      assert.ok(!q.linhas.some((l) => /Claude Code v|Auto mode|[─▔]{8}/.test(l)), `${nome}: só o diálogo, sem o que está acima da moldura`);
      if (c.cursor) assert.ok(q.linhas[q.cursor]?.trim().startsWith(c.cursor), `${nome}: cursor em ${q.linhas[q.cursor]}`);
      else assert.equal(q.cursor, -1, nome);
      // As opções: as linhas com o recuo da linha do cursor, como a caixa as torna clicáveis.
      if (c.opcoes) {
        const recuo = (l) => /^\s*(❯\s)?\s*/.exec(l)[0].length;
        const opcoes = q.linhas.filter((l) => l.trim() && recuo(l) === recuo(q.linhas[q.cursor])).map(sem_cursor);
        assert.equal(opcoes.length, c.opcoes.length, `${nome}: ${opcoes.join(' | ')}`);
        c.opcoes.forEach((o, i) => assert.ok(opcoes[i].startsWith(o), `${nome}: ${opcoes[i]}`));
      }
      assert.deepEqual(confianca_do_quadro(q), c.confianca ?? null, nome);
      if (c.confianca) assert.match(q.linhas.map(sem_cursor).find((l) => l.startsWith('/')), /\/casa\/projeto$/);
    }
  }
});

test('a resposta curta do claude e o rodapé nas telas gravadas', () => {
  for (const [nome, c] of Object.entries(CASOS)) {
    // Só o prompt com o rascunho tem texto; os diálogos não têm a caixa do prompt.
    assert.equal(texto_no_prompt(tela(nome)), c.rascunho ?? '', nome);
    if (c.resposta === undefined) continue;
    const linhas = tela(nome);
    assert.equal(resposta_do_claude(linhas), c.resposta, nome);
    assert.equal(prompt_do_claude_visivel(linhas), true, nome);
    assert.equal(remoto_no_rodape(linhas), false, nome);
  }
});

// O rodapé de cada modo como o claude o escreve sem as dicas: é o prompt à vista. O mesmo texto
// numa linha da conversa, sem o ícone do modo, não é.
test('o rodapé só com o modo de permissão conta como prompt, nos seis modos', () => {
  const rodapes = {
    'modo-manual-com-rascunho-100x30': '⏸ manual mode on',
    'modo-manual-30x20': '⏸ manual mode on · ? for …',
    'modo-accept-edits-30x20': '⏵⏵ accept edits on',
    'modo-plan-30x20': '⏸ plan mode on',
    'modo-auto-30x20': '⏵⏵ auto mode on',
    'modo-bypass-permissions-30x20': '⏵⏵ bypass permissions on ·',
    'modo-dont-ask-30x20': "⏵⏵ don't ask on · ← for a…",
  };
  for (const [nome, rodape] of Object.entries(rodapes)) {
    const linhas = tela(nome);
    assert.equal(linhas.at(-1).trim(), rodape, nome);
    assert.equal(prompt_do_claude_visivel(linhas), true, nome);
  }
  assert.equal(prompt_do_claude_visivel(['● Resposta do modelo:', '  plan mode on', '❯ diga manual mode on']), false);
});

// O terminal de uma sessão com a tela dada (trocável no meio do caso).
function terminal_com(linhas) {
  const t = { linhas, rows: linhas.length };
  t.buffer = { active: { viewportY: 0, getLine: (i) => (i < t.linhas.length ? { translateToString: () => t.linhas[i] } : undefined) } };
  return t;
}

// O botão Remoto numa sessão do claude no terminal, sobre as telas gravadas: o rodapé que some por um
// instante num redesenho não é "ocupado"; a recusa do claude é citada no aviso.
test('controle remoto no terminal: redesenho sem rodapé espera a folga; a recusa do claude vai ao aviso', async () => {
  const { ponte } = preparar_abertura();
  barra = barra_falsa();
  const digitado = (s) => ponte.chamadasDe('escrever').filter((c) => c.args.id === s.id).map((c) => c.args.dados).join('');
  const pronta = tela('login-cancelado-100x30');
  // O meio de um redesenho: o rodapé ainda não foi escrito de novo.
  const sem_rodape = pronta.map((l) => (/shift\+tab/.test(l) ? '' : l));

  const s = sessao_terminal({ estado: 'pronta', viva: true, nome: 'projeto' });
  s.term = terminal_com(sem_rodape);
  const ligando = ligar_remoto(s);
  await passar(300);
  assert.equal(s.remoto, 'desligado');
  s.term.linhas = pronta;
  await passar(100);
  assert.equal(s.remoto, 'ligando');
  assert.deepEqual(barra.mostradas, []);
  await passar(400);
  assert.equal(digitado(s), '/remote-control projeto\r');
  // O claude recusa (sem assinatura); a tela ainda tem o "Login interrupted" de antes. A recusa
  // encerra a espera em duas leituras da tela, sem os 15 s.
  s.term.linhas = tela('remoto-sem-assinatura-100x30');
  await passar(400);
  assert.equal(s.remoto, 'ligando');
  await passar(400);
  await ligando;
  assert.equal(s.remoto, 'desligado');
  assert.deepEqual(barra.mostradas.map((m) => [m.texto, m.sim]), [[
    'O claude de projeto não ligou o controle remoto: /remote-control needs a Claude subscription. '
      + 'This session uses ANTHROPIC_API_KEY instead.', null]]);

  // Um diálogo na tela (o do /login) não sai com a folga: depois dela, o aviso de ocupado, sem nada digitado.
  const outra = sessao_terminal({ estado: 'pronta', viva: true, nome: 'outra' });
  outra.term = terminal_com(tela('login-100x30'));
  const tentando = ligar_remoto(outra);
  await correr(900);
  assert.equal(barra.mostradas.length, 1);
  await correr(300);
  await tentando;
  assert.equal(outra.remoto, 'desligado');
  assert.match(barra.mostradas.at(-1).texto, /^O claude de outra está com um pedido aberto ou recebendo uma mensagem\./);
  assert.equal(digitado(outra), '');

  // Parado no modo manual, com o rodapé sem as dicas: o comando vai, sem o aviso de ocupado.
  const manual = sessao_terminal({ estado: 'pronta', viva: true, nome: 'manual' });
  manual.term = terminal_com(tela('modo-manual-30x20'));
  const no_manual = ligar_remoto(manual);
  const avisos = barra.mostradas.length;
  await passar(100);
  assert.equal(manual.remoto, 'ligando');
  await passar(400);
  assert.equal(digitado(manual), '/remote-control manual\r');
  assert.equal(barra.mostradas.length, avisos);
  // Sem resposta nova nem o rodapé do remoto, a espera vai até o fim.
  await correr(15200, 400);
  await no_manual;
  assert.equal(manual.remoto, 'desligado');
  assert.equal(barra.mostradas.length, avisos + 1);
  assert.match(barra.mostradas.at(-1).texto, /^O claude de manual não confirmou o controle remoto/);
});

// ---- o texto que ficou no prompt do claude ----

// Avança o relógio falso aos passos, como os laços de espera o pedem.
async function correr(ms, passo = 100) {
  for (let t = 0; t < ms; t += passo) await passar(passo);
}

const escrito = (ponte, s) => ponte.chamadasDe('escrever').filter((c) => c.args.id === s.id).map((c) => c.args.dados).join('');
const registrado = (ponte) => ponte.chamadasDe('registrar').map((c) => c.args.linha ?? c.args.texto ?? JSON.stringify(c.args));

// O texto de cada tela com cores: a dica que o claude escreve apagada no prompt vazio (com o cursor
// sobre a primeira letra) não é texto; o "!" do modo shell é.
const NO_PROMPT = {
  'prompt-100x30': '',
  'rascunho-100x30': 'meu rascunho',
  'rascunho-em-linhas-100x30': 'linha um\nlinha dois',
  // Quebrado pela largura, com o cursor no começo da segunda linha.
  'rascunho-longo-100x30': `${Array(12).fill('palavra').join(' ')}\n${Array(8).fill('palavra').join(' ')}`,
  'modo-shell-100x30': '!',
  'dica-da-fila-100x30': '',
  'remoto-antes-100x30': '',
  'remoto-no-prompt-100x30': '/remote-control projeto',
  'remoto-recusado-100x30': '',
  'remoto-recusado-de-novo-100x30': '',
};

test('o texto no prompt do claude, nas telas gravadas com cores', () => {
  assert.deepEqual(Object.keys(NO_PROMPT).sort(), gravadasComCores);
  for (const [nome, esperado] of Object.entries(NO_PROMPT)) assert.equal(rascunho_no_prompt({ term: emulador(nome) }), esperado, nome);
  // Lida sem separar o apagado, a dica da fila pareceria um texto da pessoa.
  assert.equal(texto_no_prompt(linhas_da_tela(emulador('dica-da-fila-100x30'))), 'Press up to edit queued messages');
});

const RECUSA = '/remote-control needs a Claude subscription. This session uses ANTHROPIC_API_KEY instead.';

test('a recusa do /remote-control: a resposta nova acima do prompt vazio, não a de antes nem a de ligando', () => {
  const linhas = (nome) => linhas_da_tela(emulador(nome));
  const vazio = (nome) => !rascunho_no_prompt({ term: emulador(nome) });
  const casos = [
    ['remoto-antes-100x30', 'remoto-recusado-100x30', RECUSA],
    // A mesma recusa outra vez, logo abaixo da primeira.
    ['remoto-recusado-100x30', 'remoto-recusado-de-novo-100x30', RECUSA],
    // Nada novo: a recusa de antes ainda está na tela.
    ['remoto-recusado-100x30', 'remoto-recusado-100x30', ''],
    ['remoto-antes-100x30', 'remoto-antes-100x30', ''],
    // O comando ainda no prompt: o claude não respondeu.
    ['remoto-antes-100x30', 'remoto-no-prompt-100x30', ''],
  ];
  for (const [antes, agora, esperado] of casos) {
    assert.equal(recusa_do_remoto(linhas(antes), linhas(agora), vazio(agora)), esperado, `${antes} → ${agora}`);
  }
  // O claude ligando, ou ligado, não recusa.
  const antes = linhas('remoto-antes-100x30');
  for (const nota of ["∷ Starting a new /remote-control session. It'll show as /rc shortly.",
    '∷ New /remote-control session is active · Continue here, on your phone, or at https://claude.ai/code/session_01AbC']) {
    const agora = linhas('remoto-recusado-100x30').map((l) => (l.startsWith('∷ /remote-control needs') ? nota : l));
    assert.equal(recusa_do_remoto(antes, agora, true), '', nota);
  }
  // Com ele trabalhando, a tela acima do prompt muda sem ser uma resposta ao comando.
  const trabalhando = linhas('remoto-recusado-100x30').map((l) => (l.includes('shift+tab to cycle') ? `${l} · esc to interrupt` : l));
  assert.equal(recusa_do_remoto(antes, trabalhando, true), '');
  assert.equal(recusa_do_remoto(trabalhando, linhas('remoto-recusado-de-novo-100x30'), true), '');
  // Uma vez do modelo que veio depois (o "●" dele) não é recusa, nem com a recusa de antes logo acima.
  const recusado = linhas('remoto-recusado-100x30');
  const regua = recusado.findIndex((l) => /^─{8,}$/.test(l));
  const vez = ['❯ diga oi', '', '● Resposta do modelo: oi', '', '✻ Baked for 0s · done 12:57 PM'];
  const depois_da_vez = [...recusado.slice(vez.length, regua), ...vez, ...recusado.slice(regua)];
  assert.equal(recusa_do_remoto(recusado, depois_da_vez, true), '');
  // Telas só de texto: a primeira recusa, com o "Login interrupted" mais acima.
  assert.equal(recusa_do_remoto(tela('login-cancelado-100x30'), tela('remoto-sem-assinatura-100x30'), true), RECUSA);
});

test('controle remoto no terminal: a recusa do claude encerra a espera assim que aparece', async () => {
  const { ponte } = preparar_abertura();
  barra = barra_falsa();
  const s = sessao_terminal({ estado: 'pronta', viva: true, nome: 'projeto' });
  s.term = emulador('remoto-antes-100x30');
  const ligando = ligar_remoto(s);
  await correr(500);
  assert.equal(escrito(ponte, s), '/remote-control projeto\r');
  assert.equal(s.remoto, 'ligando');
  s.term = emulador('remoto-recusado-100x30');
  await correr(900);
  await ligando;
  assert.equal(s.remoto, 'desligado');
  assert.deepEqual(barra.mostradas.map((m) => [m.texto, m.sim]), [[`O claude de projeto não ligou o controle remoto: ${RECUSA}`, null]]);
  assert.ok(registrado(ponte).some((l) => l.includes(`remoto: aba ${s.id} não ligou: ${RECUSA}`)), registrado(ponte).join('\n'));
});

test('controle remoto no terminal: com texto no prompt do claude nada é digitado, e a pessoa sabe por quê', async () => {
  const { ponte } = preparar_abertura();
  barra = barra_falsa();
  const aviso = 'O prompt do claude de projeto tem um texto que ainda não foi enviado: o /remote-control não foi digitado, '
    + 'para não se misturar com ele. Envie ou apague esse texto e tente de novo pelo botão Remoto.';
  const casos = [
    ['rascunho-100x30', 'desligado', ligar_remoto],
    ['rascunho-em-linhas-100x30', 'desligado', ligar_remoto],
    ['modo-shell-100x30', 'desligado', ligar_remoto],
    ['remoto-no-prompt-100x30', 'desligado', ligar_remoto],
    ['rascunho-longo-100x30', 'ligado', desligar_remoto],
  ];
  for (const [nome, remoto, fazer] of casos) {
    const s = sessao_terminal({ estado: 'pronta', viva: true, nome: 'projeto', remoto });
    s.term = emulador(nome);
    const antes = barra.mostradas.length;
    const feito = fazer(s);
    await correr(1300);
    await feito;
    assert.equal(s.remoto, remoto, nome);
    assert.equal(escrito(ponte, s), '', nome);
    assert.deepEqual(barra.mostradas.slice(antes).map((m) => m.texto), [aviso], nome);
  }
  // A dica apagada do prompt vazio não é texto: o comando vai (e o de desligar também).
  for (const [remoto, fazer, comando] of [['desligado', ligar_remoto, '/remote-control projeto\r'], ['ligado', desligar_remoto, '/remote-control\r']]) {
    const s = sessao_terminal({ estado: 'pronta', viva: true, nome: 'projeto', remoto });
    s.term = emulador('dica-da-fila-100x30');
    const feito = fazer(s);
    await correr(600);
    assert.equal(escrito(ponte, s), comando, remoto);
    s.viva = false;
    await correr(800);
    await feito;
  }
});

test('/model, /effort e /rename no terminal: só no prompt vazio; o /rename vai quando ele esvazia', async () => {
  const { ponte } = preparar_abertura();
  barra = barra_falsa();
  const s = sessao_terminal({ estado: 'pronta', viva: true, nome: 'projeto' });
  s.term = emulador('rascunho-100x30');
  const aviso = (comando, depois, nome = 'projeto') => `O prompt do claude de ${nome} tem um texto que ainda não foi enviado: `
    + `o ${comando} não foi digitado, para não se misturar com ele. ${depois}`;

  let troca = trocar_modelo(s, 'opus');
  await correr(1200);
  assert.equal(await troca, false);
  troca = trocar_effort(s, 'high');
  await correr(1200);
  assert.equal(await troca, false);
  assert.equal(escrito(ponte, s), '');
  assert.deepEqual(barra.mostradas.map((m) => m.texto), [
    aviso('/model', 'Envie ou apague esse texto e escolha de novo.'),
    aviso('/effort', 'Envie ou apague esse texto e escolha de novo.'),
  ]);

  // O /rename espera, avisado uma vez, e vai sozinho quando a pessoa esvazia o prompt. A sessão já
  // aparece com o nome novo.
  pedir_titulo(s, 'Nome novo');
  await correr(7000);
  assert.equal(escrito(ponte, s), '');
  assert.equal(s.titulo, 'Nome novo');
  assert.deepEqual(barra.mostradas.slice(2).map((m) => m.texto),
    [aviso('/rename', 'O nome novo vai para o claude quando o prompt dele estiver vazio.', 'Nome novo')]);
  s.term = emulador('prompt-100x30');
  await correr(3500);
  assert.equal(escrito(ponte, s), '/rename Nome novo\r');
  assert.equal(estado_da_tela.renomeando.has(s), false);

  // No prompt vazio o /model vai, como sempre.
  troca = trocar_modelo(s, 'opus');
  await correr(200);
  assert.equal(await troca, true);
  assert.equal(escrito(ponte, s), '/rename Nome novo\r/model opus\r');
  assert.equal(barra.mostradas.length, 3);
});
