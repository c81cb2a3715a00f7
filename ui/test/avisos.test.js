// Os avisos da janela: um arquivo de estado que não se lê (evento do lado nativo) e uma gravação da
// pessoa que falhou ficam à vista até ela fechar, sem repetir o mesmo texto.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { aviso_de_estado, avisar, avisos, dispensar_aviso, MAX_AVISOS } from '../src/nucleo/avisos.js';
import { guardar_agenda, motor, esquecer_rotinas } from '../src/sessoes/agenda/rotinas.js';
import { ouvir_eventos } from '../src/sessoes/saida.js';
import { falha } from './apoio/ponte_falsa.js';
import { andar, preparar, terminar } from './apoio/fluxo.js';

afterEach(() => {
  avisos.lista.length = 0;
  esquecer_rotinas();
  terminar();
});

test('o evento estado-ilegivel vira um aviso com o arquivo, o motivo e a cópia', () => {
  const ponte = preparar();
  ouvir_eventos();
  const v0 = avisos.versao;
  ponte.emitir('estado-ilegivel', {
    arquivo: '/c/agendamentos.json', copia: '/c/agendamentos.ilegivel', motivo: 'stream did not contain valid UTF-8',
    texto: '/c/agendamentos.json não se lê (stream did not contain valid UTF-8). O que havia nele está guardado em /c/agendamentos.ilegivel.',
  });
  ponte.emitir('estado-ilegivel', { arquivo: '/c/.claude.json', copia: null, motivo: 'não é um arquivo comum (é uma FIFO)' });
  assert.deepEqual(avisos.lista.map((a) => a.texto), [
    '/c/agendamentos.json não se lê (stream did not contain valid UTF-8). O que havia nele está guardado em /c/agendamentos.ilegivel.',
    '/c/.claude.json não se lê (não é um arquivo comum (é uma FIFO)). Ele ficou como está e nada foi gravado por cima.',
  ]);
  assert.ok(avisos.versao > v0);
  // O mesmo aviso de novo (uma página que pede `config` outra vez) não repete.
  aviso_de_estado({ texto: avisos.lista[0].texto });
  ponte.emitir('estado-ilegivel', 'não é objeto');
  assert.equal(avisos.lista.length, 2);
});

test('só os mais novos ficam, e fechar tira só aquele', () => {
  preparar();
  for (let i = 0; i < MAX_AVISOS + 2; i++) avisar(`aviso ${i}`);
  assert.deepEqual(avisos.lista.map((a) => a.texto), Array.from({ length: MAX_AVISOS }, (_, i) => `aviso ${i + 2}`));
  dispensar_aviso(avisos.lista[1].id);
  assert.equal(avisos.lista.length, MAX_AVISOS - 1);
  assert.ok(!avisos.lista.some((a) => a.texto === 'aviso 3'));
});

test('gravar as rotinas que falha (disco cheio) é dito na janela, não só no registro', async () => {
  preparar({ guardar_rotinas: falha('No space left on device (os error 28)') });
  motor.ativa = true;
  motor.lista.push({ id: 'r1' });
  guardar_agenda();
  await andar();
  assert.equal(avisos.lista.length, 1);
  assert.match(avisos.lista[0].texto, /^Não deu para gravar as rotinas \(No space left on device \(os error 28\)\)/);
});
