// O agendador de desenho: a tabela entregue de uma vez roda na ordem das listas (os síncronos a cada
// pedido, os do quadro uma vez por quadro), um passo que falha não para os seguintes, e uma tabela
// nova troca a inteira.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { configurar_ambiente, tela } from '../src/nucleo/estado.js';
import { definir_passos, desenhar_agora, desenhos_feitos, renderizar } from '../src/nucleo/render.js';

test('os passos rodam na ordem da tabela, os que falham vão ao registro, e a tabela troca inteira', () => {
  const quadros = [];
  configurar_ambiente({ pedirQuadro: (fn) => quadros.push(fn) });
  const feitos = [];
  const passo = (nome) => () => feitos.push(nome);
  const quebra = (nome) => () => {
    feitos.push(nome);
    throw new Error(`${nome} quebrou`);
  };
  definir_passos({
    sincronos: [passo('s1'), quebra('s2'), passo('s3')],
    doQuadro: [passo('q1'), quebra('q2'), passo('q3')],
  });

  renderizar();
  renderizar();
  assert.deepEqual(feitos, ['s1', 's2', 's3', 's1', 's2', 's3'], 'os síncronos a cada pedido, na ordem');
  assert.equal(tela.ultimoErro, 's2 quebrou');
  assert.equal(quadros.length, 1, 'dois pedidos, um quadro');

  feitos.length = 0;
  const antes = desenhos_feitos();
  quadros.shift()();
  assert.deepEqual(feitos, ['q1', 'q2', 'q3'], 'os do quadro na ordem, mesmo depois de um que falhou');
  assert.equal(tela.ultimoErro, 'q2 quebrou');
  assert.equal(desenhos_feitos(), antes + 1);

  // A tabela nova tira os passos da de antes; uma com algo que não é função é recusada na entrega
  // (não no quadro) e a que estava fica.
  definir_passos({ doQuadro: [passo('novo')] });
  for (const errada of [{ sincronos: [undefined] }, { doQuadro: [passo('x'), 'lista'] }]) {
    assert.throws(() => definir_passos(errada), TypeError);
  }
  feitos.length = 0;
  renderizar();
  assert.equal(quadros.length, 1);
  quadros.shift()();
  assert.deepEqual(feitos, ['novo']);
});

test('desenhar_agora desenha o quadro pedido na hora, e o quadro de animação depois não repete', () => {
  const quadros = [];
  configurar_ambiente({ pedirQuadro: (fn) => quadros.push(fn) });
  const feitos = [];
  definir_passos({ doQuadro: [() => feitos.push('q')] });

  desenhar_agora();
  assert.deepEqual(feitos, [], 'sem pedido, nada a desenhar');

  renderizar();
  desenhar_agora();
  assert.deepEqual(feitos, ['q']);
  quadros.shift()();
  assert.deepEqual(feitos, ['q'], 'o quadro que já foi desenhado não desenha de novo');

  // Um pedido depois disso volta a ter o seu quadro.
  renderizar();
  assert.equal(quadros.length, 1);
  quadros.shift()();
  assert.deepEqual(feitos, ['q', 'q']);
});
