// A tela em texto de um claude no pseudo console: bytes de verdade (cores, posições do cursor,
// limpezas, linhas redesenhadas no lugar, caracteres largos, tela alternativa) passam pelo emulador
// sem vista e sai o que a pessoa leria na tela, sem as linhas em branco das pontas.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TelaSemVista, texto_da_tela } from '../src/sessoes/tela_sem_vista.js';

const ESC = '\x1b';
const CSI = `${ESC}[`;

// O fim de uma tela do Ink (o que o Claude Code usa) ao redesenhar: apaga as n linhas de cima.
const apagar_linhas = (n) => `${CSI}2K${`${CSI}1A${CSI}2K`.repeat(n - 1)}${CSI}G`;

test('a tela como texto, caso a caso', async () => {
  // [caso, bytes, opções, linhas esperadas]
  const casos = [
    ['cores e negrito somem, o texto fica',
      `${CSI}1;31mError:${CSI}0m ${CSI}38;5;208mUnable to connect${CSI}39m to ${CSI}4mapi.anthropic.com${CSI}24m\r\n`, {},
      ['Error: Unable to connect to api.anthropic.com']],
    ['cor de 24 bits e fundo',
      `${CSI}38;2;215;119;87m${CSI}48;2;0;0;0m✻ Welcome${CSI}49m${CSI}39m\r\n`, {}, ['✻ Welcome']],
    ['posições do cursor: cada texto na sua linha e coluna',
      `${CSI}2J${CSI}H${CSI}3;5HFailed to connect${CSI}1;1HClaude Code${CSI}5;1H${CSI}32m>${CSI}0m tente de novo`, {},
      ['Claude Code', '', '    Failed to connect', '', '> tente de novo']],
    ['recuo comum sai',
      `${CSI}4;3HUnable to connect${CSI}5;5Hcheck the network`, {}, ['Unable to connect', '  check the network']],
    ['limpar a tela apaga o que havia antes',
      `primeira tela\r\nmais texto\r\n${CSI}2J${CSI}HOAuth error: timeout\r\n`, {}, ['OAuth error: timeout']],
    ['limpar até o fim da tela (ESC [J) a partir do meio',
      `uma\r\nduas\r\ntrês\r\n${CSI}2;1H${CSI}Jfim`, {}, ['uma', 'fim']],
    ['linha redesenhada no lugar: o giro e o apagar da linha',
      `⠋ Connecting…\r${CSI}2K⠙ Connecting…\r${CSI}2K${CSI}31m✗${CSI}0m Could not connect\r\n`, {}, ['✗ Could not connect']],
    ['quadro do Ink redesenhado: as linhas de antes são apagadas',
      `╭──────╮\r\n│ tela │\r\n╰──────╯\r\n${apagar_linhas(4)}Error: could not reach the service\r\n`, {},
      ['Error: could not reach the service']],
    ['escrever por cima sem apagar deixa o resto da linha',
      'Carregando 100%\rErro 1', {}, ['Erro 1ando 100%']],
    ['caracteres largos ocupam duas colunas',
      `${CSI}1;1H日本${CSI}1;5Hx\r\n一二三四五六七`, { cols: 10 }, ['日本x', '一二三四五', '六七']],
    ['emoji largo e acento combinado',
      `${CSI}1;1H✅${CSI}1;3Hok\r\nate\u0301`, {}, ['✅ok', 'ate\u0301']],
    ['linha longa quebra na largura da tela',
      'a'.repeat(25), { cols: 10 }, ['aaaaaaaaaa', 'aaaaaaaaaa', 'aaaaa']],
    ['tela alternativa: ao sair dela volta a tela de antes',
      `antes\r\n${CSI}?1049h${CSI}Htela cheia${CSI}?1049l`, {}, ['antes']],
    ['ainda na tela alternativa: é ela que se vê',
      `antes\r\n${CSI}?1049h${CSI}H${CSI}2Jtela cheia`, {}, ['tela cheia']],
    ['réguas e brancos das pontas saem; o branco do meio fica',
      `\r\n\r\n${'─'.repeat(20)}\r\num\r\n\r\ndois\r\n${'─'.repeat(20)}\r\n\r\n`, {}, ['um', '', 'dois']],
    ['só as últimas n linhas', Array.from({ length: 20 }, (_, i) => `linha ${i}`).join('\r\n'), { rows: 30, n: 3 },
      ['linha 17', 'linha 18', 'linha 19']],
    ['o que rolou para fora da tela não volta', Array.from({ length: 8 }, (_, i) => `l${i}`).join('\r\n'), { rows: 3 },
      ['l5', 'l6', 'l7']],
    ['sequências de título, sino e modos não deixam texto',
      `${ESC}]0;claude${'\x07'}${CSI}?25l${CSI}?2004h\x07texto${CSI}?25h`, {}, ['texto']],
    ['nada na tela', `${CSI}2J${CSI}H${CSI}0m`, {}, []],
  ];
  for (const [caso, bytes, opcoes, esperado] of casos) {
    const dados = new TextEncoder().encode(bytes);
    assert.deepEqual(await texto_da_tela(dados, { cols: 60, rows: 12, ...opcoes }), esperado, caso);
  }
});

test('bytes cortados no meio de uma sequência ou de um caractere dão a mesma tela', async () => {
  const bytes = new TextEncoder().encode(`${CSI}2J${CSI}H${CSI}1;31mFalhou${CSI}0m: 日本 ✗\r\n${CSI}3;2Hfim`);
  const inteiro = await texto_da_tela(bytes, { cols: 40, rows: 6 });
  assert.deepEqual(inteiro, ['Falhou: 日本 ✗', '', ' fim']);
  for (const tamanho of [1, 2, 3, 5, 7]) {
    const t = new TelaSemVista(40, 6);
    for (let i = 0; i < bytes.length; i += tamanho) t.escrever(bytes.subarray(i, i + tamanho));
    assert.deepEqual(await t.linhas().then((l) => l.filter((x) => x !== '')), ['Falhou: 日本 ✗', ' fim'], `pedaços de ${tamanho}`);
    t.descartar();
  }
});

test('a tela acompanha o tamanho da vista e some quando descartada', async () => {
  const t = new TelaSemVista(20, 4);
  t.escrever(new TextEncoder().encode(`${'x'.repeat(30)}\r\n`));
  assert.deepEqual((await t.linhas()).filter(Boolean), ['x'.repeat(20), 'x'.repeat(10)]);
  t.redimensionar(40, 4);
  t.escrever('mais');
  assert.deepEqual((await t.linhas()).filter(Boolean), ['x'.repeat(30), 'mais'], 'a linha quebrada se junta na largura nova');
  t.descartar();
  t.escrever('depois');
  assert.deepEqual(await t.linhas(), []);
});
