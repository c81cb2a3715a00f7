import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  bytes_hex, caminho_curto, chave_da_pasta, chave_do_caminho, descrever_tecla, encurtar, formatar_compacto, formatar_dia_hora, formatar_dia_mes,
  formatar_dinheiro, formatar_hora, hora_ou_dia, nivel_do_medidor, notacao_circunflexo, sem_colado, tempo_relativo,
  ultimo_componente,
} from '../src/nucleo/ajudas.js';

test('encurtar junta brancos e corta com reticências', () => {
  const casos = [
    ['a  b\nc', 140, 'a b c'],
    ['  borda  ', 140, 'borda'],
    ['x'.repeat(200), 60, 'x'.repeat(59) + '…'],
    ['x'.repeat(60), 60, 'x'.repeat(60)],
    ['x'.repeat(61), 60, 'x'.repeat(59) + '…'],
    ['', 10, ''],
    [null, 10, ''],
  ];
  for (const [texto, n, esperado] of casos) assert.equal(encurtar(texto, n), esperado, JSON.stringify(texto));
  assert.equal(Array.from(encurtar('y'.repeat(300))).length, 140);
});

test('encurtar não parte um emoji ao meio', () => {
  const r = encurtar('ab😀😀😀', 4);
  assert.equal(r, 'ab😀…');
  assert.ok(!/[\uD800-\uDBFF](?![\uDC00-\uDFFF])/.test(r));
});

test('caminho curto e último componente', () => {
  const casos = [
    ['C:\\Users\\ana\\projetos\\api', '…\\projetos\\api'],
    ['C:\\projetos', 'C:\\projetos'],
    ['/home/ana/projetos/api', '…/projetos/api'],
    ['/home/ana', '/home/ana'],
    ['/a/b/c/', '…/b/c'],
    ['', ''],
  ];
  for (const [c, esperado] of casos) assert.equal(caminho_curto(c), esperado, c);
  assert.equal(ultimo_componente('/home/ana/api/'), 'api');
  assert.equal(ultimo_componente('C:\\x\\y'), 'y');
  assert.equal(ultimo_componente('///'), '///');
  assert.equal(ultimo_componente(''), '');
});

test('tempo relativo nas fronteiras', () => {
  const t = 1_000_000_000;
  const casos = [
    [0, 'agora'], [44, 'agora'], [45, '1 min'], [89, '1 min'], [90, '2 min'], [3599, '60 min'], [3600, '1 h'],
    [7199, '1 h'], [7200, '2 h'], [86399, '23 h'], [86400, '1 d'], [2 * 86400, '2 d'],
  ];
  for (const [s, esperado] of casos) assert.equal(tempo_relativo(t - s * 1000, t), esperado, `${s} s`);
  assert.equal(tempo_relativo(t + 60000, t), 'agora', 'tempo no futuro conta como zero');
});

test('notação de circunflexo e bytes em hex', () => {
  assert.equal(notacao_circunflexo('\x1b[A\r\x7f'), '␛[A^M^?');
  assert.equal(notacao_circunflexo('\x00\x1f é'), '^@^_ é');
  assert.equal(bytes_hex('A\r'), '41 0d');
  assert.equal(bytes_hex('é'), 'c3 a9');
});

test('tira as marcas de conteúdo colado', () => {
  assert.equal(sem_colado('  <pasted_content id="1" a=b>texto</pasted_content>  '), 'texto');
  assert.equal(sem_colado('sem marca'), 'sem marca');
});

test('nível do medidor', () => {
  for (const [p, n] of [[0, 'ok'], [69.9, 'ok'], [70, 'alerta'], [89, 'alerta'], [90, 'critico'], [100, 'critico']]) {
    assert.equal(nivel_do_medidor(p), n);
  }
});

test('descrição de tecla com modificadores na ordem', () => {
  const ev = {
    type: 'keydown', key: 'a', code: 'KeyA', ctrlKey: true, altKey: false, shiftKey: true, metaKey: false,
    getModifierState: (m) => m === 'AltGraph',
  };
  assert.equal(descrever_tecla(ev), 'keydown key="a" code=KeyA ctrl+altgr+shift');
  assert.equal(descrever_tecla({ type: 'keyup', key: 'Enter', code: 'Enter' }), 'keyup key="Enter" code=Enter');
});

test('formatos pt-BR', () => {
  assert.equal(formatar_dinheiro(1234.5).replace(/\s/g, ' '), 'US$ 1.234,50');
  assert.equal(formatar_compacto(1234567).replace(/\s/g, ' '), '1,2 mi');
  const d = new Date(2025, 0, 6, 9, 5);
  assert.equal(formatar_hora(d), '09:05');
  assert.equal(formatar_dia_mes(d), '06/01');
  assert.match(formatar_dia_hora(d), /^seg\.?, 09:05$/);
  assert.equal(formatar_hora(new Date(NaN)), '');
});

test('hora quando é hoje, senão dia da semana sem a vírgula', () => {
  const agora = new Date(2025, 0, 8, 15, 0).getTime();
  assert.equal(hora_ou_dia(new Date(2025, 0, 8, 9, 5), agora), '09:05');
  assert.match(hora_ou_dia(new Date(2025, 0, 6, 9, 5), agora), /^seg\.? 09:05$/);
  assert.equal(hora_ou_dia(null, agora), '');
  assert.equal(hora_ou_dia('lixo', agora), '');
});

// Caminhos deste sistema comparam byte a byte; só a forma Windows junta caixa e separador.
test('chave de caminho e de pasta: a caixa só não conta na forma Windows', () => {
  const mesmos = (a, b) => chave_do_caminho(a) === chave_do_caminho(b);
  const casos = [
    ['/home/ana/proj', '/home/ana/Proj', false],
    ['/home/ana/proj', '/home/ana/proj', true],
    ['/home/ana/a\\b', '/home/ana/a/b', false],
    ['C:\\Proj', 'c:/proj', true],
    ['\\\\srv\\Share\\X', '\\\\SRV\\share\\x', true],
    ['', '', true],
  ];
  for (const [a, b, esperado] of casos) assert.equal(mesmos(a, b), esperado, `${a} × ${b}`);
  const pastas = [
    ['/home/ana/Proj/', '/home/ana/Proj'],
    ['/home/ana/Proj//', '/home/ana/Proj'],
    ['/home/ana/x\\', '/home/ana/x\\'],
    ['C:\\Proj\\', 'c:\\proj'],
    ['D:/Proj/', 'd:\\proj'],
    [null, ''],
  ];
  for (const [p, chave] of pastas) assert.equal(chave_da_pasta(p), chave, String(p));
});
