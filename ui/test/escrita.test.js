// Fila de escrita dos terminais, aviso do que foi consumido (na hora acima de 128 KiB, senão a
// cada 50 ms) e as teclas próprias das vistas de terminal.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { avisar_processado, escrever_fila, ligar_relogio_de_aviso, mandar_teclas } from '../src/sessoes/escrita.js';
import { tela } from '../src/nucleo/estado.js';
import { receber_quadro, terminais_por_id } from '../src/sessoes/saida.js';
import {
  SHIFT_ENTER, acao_da_tecla, dados_da_tecla, teclas_da_sessao, teclas_do_terminal,
} from '../src/vistas/teclas_terminal.js';
import { falha, montar_quadro } from './apoio/ponte_falsa.js';
import { andar, passar, preparar, registros, sessao_fluxo, sessao_terminal, terminar } from './apoio/fluxo.js';
import { instalar_vistas_falsas, terminal_falso } from './apoio/vistas_falsas.js';

let relogio = null;
afterEach(() => {
  if (relogio) clearInterval(relogio);
  relogio = null;
  terminar();
});

test('teclas: um escrever em voo por vez; o que chega enquanto isso vai junto no seguinte', async () => {
  const soltas = [];
  const ponte = preparar({ escrever: () => new Promise((ok) => soltas.push(ok)) });
  const s = sessao_terminal({ tipo: 'shell' });
  mandar_teclas(s, 'l');
  mandar_teclas(s, 's');
  mandar_teclas(s, ' -la');
  mandar_teclas(s, '\r');
  await andar();
  assert.deepEqual(ponte.chamadasDe('escrever').map((c) => c.args.dados), ['l']);
  soltas.shift()(true);
  await andar();
  assert.deepEqual(ponte.chamadasDe('escrever').map((c) => c.args.dados), ['l', 's -la\r']);
  soltas.shift()(true);
  await andar();
  assert.equal(s.escrevendo, false);
  assert.equal(s.fila, '');
});

test('teclas para o claude do stream-json não são escritas: só a linha do registro com o começo', async () => {
  const ponte = preparar();
  const s = sessao_fluxo({ id: 12 });
  mandar_teclas(s, '\x1b[A' + 'x'.repeat(30));
  await andar();
  assert.equal(ponte.chamadasDe('escrever').length, 0);
  assert.equal(s.fila, '');
  assert.deepEqual(registros(ponte), [`aba 12: tecla para o claude do stream-json ignorada (${JSON.stringify('␛[A' + 'x'.repeat(17))})`]);
});

test('escrever recusado: o erro vai ao registro, o texto em voo se perde e o resto espera a próxima tecla', async () => {
  let vez = 0;
  let solta;
  const ponte = preparar({
    escrever: () => {
      vez++;
      if (vez === 1) return new Promise((_, nao) => { solta = () => nao('aba não existe'); });
      return true;
    },
  });
  const s = sessao_terminal({ tipo: 'shell', id: 9 });
  mandar_teclas(s, 'a');
  mandar_teclas(s, 'b');
  solta();
  await andar();
  assert.ok(registros(ponte).includes('erro: aba 9: escrever: aba não existe'));
  assert.deepEqual([s.fila, s.escrevendo], ['b', false]);
  assert.equal(ponte.chamadasDe('escrever').length, 1);
  mandar_teclas(s, 'c');
  await andar();
  assert.deepEqual(ponte.chamadasDe('escrever').map((c) => c.args.dados), ['a', 'bc']);
});

test('uma aba que acabou não escreve mais: a fila fica', async () => {
  const ponte = preparar();
  const s = sessao_terminal({ tipo: 'shell', viva: false });
  mandar_teclas(s, 'x');
  escrever_fila(s);
  await andar();
  assert.equal(ponte.chamadasDe('escrever').length, 0);
  assert.equal(s.fila, 'x');
});

test('aviso do consumo: 128 KiB saem assim que o terminal processa; o resto no próximo tique de 50 ms', async () => {
  const ponte = preparar();
  relogio = ligar_relogio_de_aviso();
  const term = terminal_falso({}, { adiar: true });
  const s = sessao_terminal({ tipo: 'shell', id: 21, term });
  receber_quadro(montar_quadro([{ id: 21, dados: new Uint8Array(200000) }]));
  await andar();
  assert.equal(ponte.chamadasDe('processado').length, 0, 'nada antes de o terminal processar');
  assert.equal(s.bytesJanela, 200000);
  term.processar();
  await andar();
  // O terminal recebe partes de 64 KiB, cada uma confirmada ao ser processada: 128 KiB na hora.
  assert.deepEqual(ponte.chamadasDe('processado').map((c) => c.args), [{ id: 21, bytes: 131072 }],
    'sem esperar o relógio');

  receber_quadro(montar_quadro([{ id: 21, dados: new Uint8Array(1000) }]));
  term.processar();
  await andar();
  assert.equal(ponte.chamadasDe('processado').length, 1);
  await passar(50);
  assert.deepEqual(ponte.chamadasDe('processado').at(-1).args, { id: 21, bytes: 200000 - 131072 + 1000 });
  await passar(200);
  assert.equal(ponte.chamadasDe('processado').length, 2, 'cada byte é avisado uma vez só');
});

test('o relógio de 50 ms avisa as sessões e os terminais do painel de cada sessão', async () => {
  const ponte = preparar();
  relogio = ligar_relogio_de_aviso();
  const s = sessao_fluxo({ id: 30 });
  const t = { id: 31, viva: true, ackPendente: 0, bytesJanela: 0, fila: '', escrevendo: false, term: terminal_falso() };
  s.terminais.push(t);
  terminais_por_id.set(31, t);
  const morto = sessao_terminal({ tipo: 'shell', id: 32, viva: false, ackPendente: 500 });
  const cedo = sessao_terminal({ tipo: 'shell', id: 0, ackPendente: 10 });
  receber_quadro(montar_quadro([{ id: 30, dados: '{"type":"keep_alive"}\n' }, { id: 31, dados: 'prompt$ ' }]));
  await passar(50);
  const avisos = ponte.chamadasDe('processado').map((c) => c.args);
  assert.deepEqual(avisos.sort((a, b) => a.id - b.id), [{ id: 30, bytes: 22 }, { id: 31, bytes: 8 }]);
  assert.equal(morto.ackPendente, 500, 'uma aba que acabou não avisa');
  assert.equal(cedo.ackPendente, 10, 'sem id ainda, espera');
  assert.ok(tela.sessoes.includes(cedo));
});

test('processado recusado: vai ao registro e o valor avisado não volta à conta', async () => {
  const ponte = preparar({ processado: falha('falhou') });
  const s = sessao_terminal({ tipo: 'shell', id: 40, ackPendente: 700 });
  avisar_processado(s);
  await andar();
  assert.equal(s.ackPendente, 0);
  assert.ok(registros(ponte).includes('erro: aba 40: processado: falhou'));
});

const tecla = (key, mods = {}, type = 'keydown') => ({
  type,
  key,
  ctrlKey: !!mods.ctrl,
  altKey: !!mods.alt,
  shiftKey: !!mods.shift,
  metaKey: false,
  getModifierState: (m) => m === 'AltGraph' && !!mods.altgr,
  preventDefault() {
    this.impedido = true;
  },
});

test('teclas próprias: a tabela da sessão e do painel', () => {
  // [evento, seleção, sessão, painel]
  const casos = [
    [tecla('Enter', { shift: true }), false, 'shift-enter', 'terminal'],
    [tecla('Enter', { shift: true }, 'keyup'), false, 'shift-enter', 'terminal'],
    [tecla('Enter', { shift: true }, 'keypress'), false, 'shift-enter', 'terminal'],
    [tecla('Enter', { shift: true, ctrl: true }), false, 'terminal', 'terminal'],
    [tecla('Enter', { shift: true, alt: true }), false, 'terminal', 'terminal'],
    [tecla('Enter'), false, 'terminal', 'terminal'],
    [tecla('c', { ctrl: true }, 'keyup'), true, 'terminal', 'terminal'],
    [tecla('c', { ctrl: true, altgr: true }), true, 'terminal', 'terminal'],
    [tecla('v', { ctrl: true, alt: true }), false, 'terminal', 'terminal'],
    [tecla('a'), true, 'terminal', 'terminal'],
    [tecla('c', { ctrl: true }), true, 'copiar', 'copiar'],
    [tecla('C', { ctrl: true, shift: true }), true, 'copiar', 'copiar'],
    [tecla('c', { ctrl: true }), false, 'terminal', 'terminal'],
    [tecla('v', { ctrl: true }), false, 'navegador', 'navegador'],
    [tecla('V', { ctrl: true }), false, 'navegador', 'navegador'],
    [tecla('V', { ctrl: true, shift: true }), false, 'terminal', 'navegador'],
    [tecla('d', { ctrl: true }), true, 'terminal', 'terminal'],
  ];
  for (const [ev, temSelecao, sessao, painel] of casos) {
    const nome = `${ev.type} ${ev.key} ${JSON.stringify({ c: ev.ctrlKey, a: ev.altKey, s: ev.shiftKey, sel: temSelecao })}`;
    assert.equal(acao_da_tecla(ev, { painel: false, temSelecao }), sessao, `sessão: ${nome}`);
    assert.equal(acao_da_tecla(ev, { painel: true, temSelecao }), painel, `painel: ${nome}`);
  }
});

test('Shift+Enter na sessão manda ESC CR; Ctrl+C com seleção copia e limpa; sem seleção vai ao terminal', async () => {
  const ponte = preparar();
  const criados = instalar_vistas_falsas();
  const term = terminal_falso();
  const s = sessao_terminal({ id: 50, term });
  teclas_da_sessao(s);
  for (const type of ['keydown', 'keypress', 'keyup']) {
    const ev = tecla('Enter', { shift: true }, type);
    assert.equal(term.teclas(ev), false, type);
    assert.equal(ev.impedido, true);
  }
  await andar();
  assert.deepEqual(ponte.chamadasDe('escrever').map((c) => c.args), [{ id: 50, dados: SHIFT_ENTER }], 'só o keydown manda');

  term.selecao = 'linha copiada';
  assert.equal(term.teclas(tecla('c', { ctrl: true })), false);
  assert.deepEqual([criados.copiados, term.selecao], [['linha copiada'], '']);
  assert.equal(term.teclas(tecla('c', { ctrl: true })), true, 'sem seleção o ^C vai ao processo');
  assert.equal(term.teclas(tecla('v', { ctrl: true })), false, 'a colagem fica com o navegador');

  const termPainel = terminal_falso();
  const t = { id: 51, viva: true, fila: '', escrevendo: false, ackPendente: 0, bytesJanela: 0, term: termPainel };
  teclas_do_terminal(t);
  assert.equal(termPainel.teclas(tecla('Enter', { shift: true })), true, 'no painel o Enter é o do terminal');
  assert.equal(termPainel.teclas(tecla('V', { ctrl: true, shift: true })), false);
});

test('teclas guardadas antes do terminal: cada tecla vira os bytes que o terminal mandaria ao shell', () => {
  const altgr = { getModifierState: (m) => m === 'AltGraph' };
  const casos = [
    [{ key: 'e' }, 'e'],
    [{ key: 'E', shiftKey: true }, 'E'],
    [{ key: 'ç' }, 'ç'],
    [{ key: ' ' }, ' '],
    [{ key: 'Enter' }, '\r'],
    [{ key: 'Backspace' }, '\x7f'],
    [{ key: 'Tab' }, '\t'],
    [{ key: 'Tab', shiftKey: true }, '\x1b[Z'],
    [{ key: 'Escape' }, '\x1b'],
    [{ key: 'ArrowUp' }, '\x1b[A'],
    [{ key: 'ArrowLeft' }, '\x1b[D'],
    [{ key: 'c', ctrlKey: true }, '\x03'],
    [{ key: 'D', ctrlKey: true, shiftKey: true }, '\x04'],
    [{ key: 'b', altKey: true }, '\x1bb'],
    [{ key: 'Enter', altKey: true }, '\x1b\r'],
    // AltGr (Ctrl+Alt no X): o caractere da tecla, sem ESC nem controle
    [{ key: '@', ctrlKey: true, altKey: true, ...altgr }, '@'],
    // Só o modificador, a tecla morta, a de função e a do sistema não mandam nada daqui
    [{ key: 'Shift', shiftKey: true }, null],
    [{ key: 'Dead' }, null],
    [{ key: 'F5' }, null],
    [{ key: 'x', metaKey: true }, null],
    [{ key: '1', ctrlKey: true }, null],
  ];
  for (const [ev, bytes] of casos) assert.equal(dados_da_tecla(ev), bytes, JSON.stringify(ev));
});
