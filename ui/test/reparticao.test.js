// A repartição da área entre o palco e os painéis do lado, no node: do aberto por último ao mais
// antigo, ficam os que cabem pelo mínimo ao lado do palco; o mais novo fica sempre.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PAINEIS_DO_LADO, paineis_que_ficam, trazer_a_frente } from '../src/vistas/reparticao.js';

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
