// O leitor de diálogos e a resposta curta do claude sobre telas gravadas do Claude Code de verdade
// (tests/agente/gravar_telas.sh: o claude dos testes num tmux, sem rede, contra a API roteirizada).
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { confianca_do_quadro, ler_quadro_das_linhas, prompt_na_tela, sem_cursor } from '../src/sessoes/quadro_do_claude.js';
import { prompt_do_claude_visivel, remoto_no_rodape, resposta_do_claude } from '../src/sessoes/tela_do_claude.js';
import { esquecer_remoto, ligar_remoto } from '../src/sessoes/remoto.js';
import { preparar_abertura } from './apoio/abertura.js';
import { barra_falsa } from './apoio/barra_falsa.js';
import { passar, sessao_terminal, terminar } from './apoio/fluxo.js';

const pasta = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures', 'telas_do_claude');

// A tela como o emulador a dá: uma linha por fileira, sem os brancos do fim.
function tela(nome) {
  const texto = fs.readFileSync(path.join(pasta, `${nome}.txt`), 'utf8');
  return texto.replace(/\n$/, '').split('\n').map((l) => l.replace(/\s+$/, ''));
}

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
  'barra-com-login-100x30': { nada: true },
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
  'modo-manual-com-rascunho-100x30': { nada: true, resposta: 'Kept model as Opus 5.5 (default)' },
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
  // O claude recusa (sem assinatura); a tela ainda tem o "Login interrupted" de antes.
  s.term.linhas = tela('remoto-sem-assinatura-100x30');
  await passar(15000);
  await ligando;
  assert.equal(s.remoto, 'desligado');
  assert.deepEqual(barra.mostradas.map((m) => [m.texto, m.sim]), [[
    'O claude de projeto não confirmou o controle remoto (ele respondeu: /remote-control needs a Claude subscription. '
      + 'This session uses ANTHROPIC_API_KEY instead.). Tente de novo pelo botão Remoto.', null]]);

  // Um diálogo na tela (o do /login) não sai com a folga: depois dela, o aviso de ocupado, sem nada digitado.
  const outra = sessao_terminal({ estado: 'pronta', viva: true, nome: 'outra' });
  outra.term = terminal_com(tela('login-100x30'));
  const tentando = ligar_remoto(outra);
  await passar(900);
  assert.equal(barra.mostradas.length, 1);
  await passar(200);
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
  manual.term.linhas = tela('remoto-sem-assinatura-60x24');
  await passar(15000);
  await no_manual;
  assert.equal(barra.mostradas.length, avisos + 1);
  assert.match(barra.mostradas.at(-1).texto, /^O claude de manual não confirmou o controle remoto/);
});
