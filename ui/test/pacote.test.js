// O pacote da interface: o que a página lê antes da primeira tela (app.js e os pedaços que ele
// importa direto) e os painéis que ficam em pedaços próprios, pedidos só quando abrem.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const UI = join(dirname(fileURLToPath(import.meta.url)), '..');

// Teto do JavaScript lido no começo (era 304 KiB com todos os painéis dentro; 160 KiB até as
// preferências em arquivo e a faixa de avisos, que o começo precisa; o rodapé de diagnóstico foi
// para um pedaço próprio quando a gravação por chave das preferências e o leitor dos diálogos do
// claude encostaram em 164 KiB; 166 KiB desde que as preferências refazem sobre o arquivo as
// mudanças que outra janela recusou e tentam de novo a gravação que falhou, o que o começo precisa
// antes de a pessoa mudar a primeira; 168 KiB desde que os comandos digitados no claude do terminal
// (o /rename do título, o /model) conferem que o prompt está vazio, as preferências releem o que
// outra janela gravou, e fechar com a pergunta de confiança aberta diz o que faz: o controle remoto
// no terminal, que os trouxe, foi para um pedaço próprio; 170 KiB desde que os ganchos que chegam
// fora de ordem acabam no mesmo estado, o que a página precisa desde o primeiro gancho; 171 KiB
// desde que os terminais que saem da vista guardam o WebGL e a capa e a área escondidas ganham
// aria-hidden; 172 KiB desde que as teclas digitadas antes de o terminal existir ficam guardadas,
// o que precisa estar na página antes do pedaço do painel; 173 KiB desde que a troca de sessão não
// mede o campo nem a conversa quando nada neles mudou, o que vale desde a primeira troca; 174 KiB
// desde que o fim de uma aba espera a conta dos bytes dela, o que vale para o primeiro fim). Quem
// passar dele procura o que a primeira tela não usa e o põe num pedaço sob demanda.
const TETO_DO_COMECO = 174 * 1024;
const SOB_DEMANDA = [
  ...['configuracoes', 'historico', 'conectores', 'agentes', 'visor_de_arquivo', 'agenda', 'artefatos',
    'aviso_de_atualizacao', 'diagnostico'].map((m) => `paineis/${m}`),
  'seletor', 'caixa_de_decisao', 'caixa_de_decisao/trechos', 'painel',
  // O pedaço da conversa: a vista lida do transcript, o composer e o que só eles usam.
  'conversa', 'conversa/voltar', 'composer', 'markdown', 'caminhos_citados',
].map((m) => `src/vistas/${m}.js`).concat(['src/pedaco_da_conversa.js', 'src/sessoes/anexos.js',
  // O controle remoto numa sessão do claude no pseudo console: só quando a pessoa o liga ou desliga.
  'src/sessoes/remoto_no_terminal.js']);

async function montar() {
  const pasta = mkdtempSync(join(tmpdir(), 'uvo-pacote-'));
  const meta = join(pasta, 'meta.json');
  await promisify(execFile)(process.execPath, [join(UI, 'build.mjs')], {
    cwd: UI,
    env: { ...process.env, UVO_UI_DESTINO: join(pasta, 'dist'), UVO_UI_METAFILE: meta },
  });
  const { metafile } = JSON.parse(readFileSync(meta, 'utf8'));
  // As saídas pelo caminho dentro de dist/ (o metafile as nomeia a partir do ui/, e os imports de
  // cada uma do mesmo jeito).
  const dentro = (f) => relative(join(pasta, 'dist'), join(UI, f));
  const saidas = Object.fromEntries(Object.entries(metafile.outputs).map(([f, o]) => [dentro(f), {
    ...o, estaticos: o.imports.filter((i) => i.kind === 'import-statement' && !i.external).map((i) => dentro(i.path)),
  }]));
  return { pasta, saidas };
}

// app.js e tudo o que ele importa estaticamente, de pedaço em pedaço.
function comeco(saidas) {
  const vistos = new Set(['app.js']);
  const fila = ['app.js'];
  while (fila.length) {
    for (const f of saidas[fila.shift()].estaticos) {
      if (!vistos.has(f)) {
        vistos.add(f);
        fila.push(f);
      }
    }
  }
  return vistos;
}

test('o começo lê no máximo o teto de JavaScript, e os painéis sob demanda ficam fora dele', async () => {
  const { pasta, saidas } = await montar();
  try {
    const inicio = comeco(saidas);
    const bytes = [...inicio].reduce((n, f) => n + saidas[f].bytes, 0);
    assert.ok(bytes <= TETO_DO_COMECO, `o começo lê ${(bytes / 1024).toFixed(1)} KiB (teto ${TETO_DO_COMECO / 1024} KiB)`);
    const noComeco = new Set([...inicio].flatMap((f) => Object.keys(saidas[f].inputs)));
    for (const m of SOB_DEMANDA) {
      assert.equal(noComeco.has(m), false, `${m} está no começo`);
      assert.ok(Object.values(saidas).some((o) => m in o.inputs), `${m} não está em pedaço nenhum`);
    }
    // Cada arquivo do começo é um pedido a mais pelo esquema antes da primeira tela: o código do
    // começo vem num pedaço só (mais o app.js e o pedaço dos auxiliares do esbuild), não num
    // pedaço por combinação de painéis que dividem código com ele.
    assert.ok(inicio.size <= 3, `o começo lê ${inicio.size} arquivos: ${[...inicio].join(', ')}`);
    // O index.html pede adiantado o app.js e exatamente os pedaços do começo, o app.js primeiro.
    const html = readFileSync(join(pasta, 'dist', 'index.html'), 'utf8');
    const previas = [...html.matchAll(/<link rel="modulepreload" href="([^"]+)">/g)].map((m) => m[1]);
    assert.equal(previas[0], 'app.js');
    assert.deepEqual(previas.slice(1).sort(), [...inicio].filter((f) => f !== 'app.js').sort());
  } finally {
    rmSync(pasta, { recursive: true, force: true });
  }
});
