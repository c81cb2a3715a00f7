// A repartição da área entre o palco e os painéis do lado, no node: do aberto por último ao mais
// antigo, ficam os que cabem pelo mínimo ao lado do palco; o mais novo fica sempre.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CONVERSA_MINIMA, PAINEIS_DO_LADO, TERMINAL_MINIMO, paineis_que_ficam, repartir, trazer_a_frente,
} from '../src/vistas/reparticao.js';

const p = (id) => PAINEIS_DO_LADO.find((x) => x.id === id);

test('ficam os abertos por último que cabem ao lado do palco', () => {
  const casos = [
    // [nome, ordem de abertura, largura da área, mínimo do palco, os que ficam]
    ['900 px: rotinas depois do artefato', ['artefato', 'agenda'], 640, 240, ['agenda']],
    ['900 px: artefato depois das rotinas', ['agenda', 'artefato'], 640, 240, ['artefato']],
    ['1100 px: os dois encolhem lado a lado', ['artefato', 'agenda'], 840, 240, ['agenda', 'artefato']],
    ['1100 px: três não cabem, o mais antigo cede', ['artefatos', 'artefato', 'agenda'], 840, 240, ['agenda', 'artefato']],
    ['1360 px: terminal de 80 colunas, a lista cede', ['artefatos', 'artefato'], 1060, 740, ['artefato']],
    ['o mais novo fica mesmo sem o mínimo', ['agentes'], 300, 240, ['agentes']],
    ['nenhum aberto', [], 640, 240, []],
  ];
  for (const [nome, ordem, largura, palco, esperado] of casos) {
    for (const id of ordem) trazer_a_frente(id);
    const ficam = paineis_que_ficam(ordem.map(p), largura, palco);
    assert.deepEqual([...ficam].sort(), [...esperado].sort(), nome);
  }
});

test('o terminal que chega ao palco depois dos painéis fica com as 80 colunas; um painel aberto depois fica', () => {
  const casos = [
    // [nome, ordem (o palco como "palco"), largura da área, terminal no palco, largura do palco, os que ficam]
    ['1100 px: login depois do artefato e da lista', ['artefatos', 'artefato', 'palco'], 840, true, 740, []],
    ['900 px: login depois do artefato, o palco fica com a área', ['artefato', 'palco'], 640, true, 640, []],
    ['1360 px: cabe o artefato ao lado das 80 colunas', ['artefatos', 'artefato', 'palco'], 1100, true, 740, ['artefato']],
    ['1100 px: o artefato aberto depois do terminal fica', ['palco', 'artefato'], 840, true, 555, ['artefato']],
    ['1100 px: conversa, o mais novo fica', ['artefatos', 'artefato', 'palco'], 840, false, 240, ['artefato', 'artefatos']],
    ['pequena demais: o palco não passa do mínimo da conversa', ['agenda', 'palco'], 200, true, 240, []],
  ];
  for (const [nome, ordem, largura, terminal, palco, esperado] of casos) {
    for (const id of ordem) trazer_a_frente(id);
    const abertos = ordem.filter((id) => id !== 'palco').map(p);
    const r = repartir(abertos, largura, terminal ? TERMINAL_MINIMO : CONVERSA_MINIMA, terminal);
    assert.equal(r.palco, palco, nome);
    assert.deepEqual([...r.ficam].sort(), [...esperado].sort(), nome);
  }
});
