// Regras puras da conversa a fundo: trechos de uma edição, diálogos lidos da tela, caminhos
// citados, anexos, voltar e o visualizador de arquivos.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { diff_de_linhas, montar_texto, partes_da_edicao } from '../src/vistas/caixa_de_decisao/trechos.js';
import { forma_do_quadro, ler_quadro_das_linhas, prompt_na_tela, teclas_da_dica } from '../src/sessoes/quadro_do_claude.js';
import { CAMINHO_INTEIRO, caminho_junto, caminhos_no_texto, rotulo_do_achado, separar_linha } from '../src/vistas/caminhos_citados.js';
import { montar_conteudo, tentativas_de_reducao, tipo_pelo_conteudo } from '../src/sessoes/anexos.js';
import { para_retomar, texto_do_ensaio } from '../src/vistas/conversa/voltar.js';
import {
  MAX_DE_FORA_NOMEADAS, letra_da_coluna, linhas_do_texto, mesmo_arquivo, modo_inicial, nota_das_linhas, planilhas_alem,
  recorte_da_tabela,
  textos_de_fora,
} from '../src/vistas/paineis/visor_de_arquivo.js';
import {
  colorir_trecho, linguagem_do_arquivo, linha_sem_cor, linhas_coloridas, linguagens_registradas,
} from '../src/vistas/paineis/visor_de_arquivo/realce.js';
import { definirPonte } from '../src/nucleo/nativo.js';

const dez = Array.from({ length: 10 }, (_, i) => `linha ${i + 1}`);

test('trechos: diff de linhas, texto refeito com os marcados e a entrada de cada ferramenta', async () => {
  const novo = dez.slice();
  novo[1] = 'DOIS';
  novo[8] = 'NOVE';
  const seg = diff_de_linhas(dez.join('\n'), novo.join('\n'));
  const trechos = seg.filter((s) => !s.igual);
  assert.deepEqual(trechos, [{ antes: ['linha 2'], depois: ['DOIS'], linha: 2 }, { antes: ['linha 9'], depois: ['NOVE'], linha: 9 }]);
  const so_o_primeiro = montar_texto(seg, (k) => k === 0).split('\n');
  assert.equal(so_o_primeiro[1], 'DOIS');
  assert.equal(so_o_primeiro[8], 'linha 9');
  // Inserção pura: a linha é a da linha antiga diante da qual entra; dois trechos nunca colados.
  assert.deepEqual(diff_de_linhas('a\nb', 'a\nx\nb').filter((s) => !s.igual), [{ antes: [], depois: ['x'], linha: 2 }]);
  // Acima do limite da tabela: um trecho só, todas as do meio saem e depois entram, mesmo as iguais.
  const velho = Array.from({ length: 2000 }, (_, i) => `v${i % 3}`);
  const grande = diff_de_linhas(['topo', ...velho, 'fim'].join('\n'), ['topo', ...velho.map((l, i) => (i % 2 && i !== 1999 ? l : `n${i}`)), 'fim'].join('\n'));
  assert.equal(grande.filter((s) => !s.igual).length, 1);
  assert.equal(grande[1].antes.length, 2000);

  const edit = await partes_da_edicao('Edit', { file_path: '/p/a.txt', old_string: dez.join('\n'), new_string: novo.join('\n') }, '/p');
  assert.equal(edit.refazer((_p, k) => k === 0).new_string.split('\n')[8], 'linha 9');
  assert.equal(edit.refazer(() => false), null, 'tudo desmarcado é recusa');
  assert.equal(await partes_da_edicao('Edit', { old_string: 'a', new_string: 'b', replace_all: true }, '/p'), null);

  const multi = await partes_da_edicao('MultiEdit', { file_path: '/p/a', edits: [
    { old_string: 'a', new_string: 'A' }, { old_string: 'b', new_string: 'B' }, { old_string: 'c', new_string: 'C' }] }, '/p');
  assert.deepEqual(multi.refazer((p) => p !== 1).edits, [{ old_string: 'a', new_string: 'A' }, { old_string: 'c', new_string: 'C' }]);

  const semArquivo = await partes_da_edicao('Write', { file_path: '/p/novo.txt', content: 'x' }, '/p', () => Promise.reject('não existe'));
  assert.equal(semArquivo, null);
  const crlf = await partes_da_edicao('Write', { file_path: '/p/w.txt', content: 'um\nDOIS\ntrês\nQUATRO' }, '/p',
    () => Promise.resolve(new TextEncoder().encode('um\r\ndois\r\ntrês\r\nquatro\r\n').buffer));
  assert.equal(crlf.refazer((_p, k) => k === 0).content, 'um\nDOIS\ntrês\nquatro\n');
});

const regua = '─'.repeat(40);

test('diálogos da tela: regras, dicas, prompt, lista que atravessa a régua, código do login e tela crua', () => {
  const casos = [
    {
      nome: 'confiança com dica de Enter e Esc',
      linhas: ['', regua, ' Do you trust the files in this folder?', '', ' /home/ana/proj', '', ' ❯ 1. Yes, I trust this folder',
        '   2. No, exit', '', ' Enter to confirm · Esc to cancel', ''],
      rotulos: ['Confirmar', 'Cancelar'],
      cursor: 4,
    },
    {
      nome: 'lista de 4 opções com a última régua dentro dela',
      linhas: [regua, 'Escolha:', '❯ 1. um', '  2. dois', '  3. três', regua, '  4. quatro', '↑/↓ to navigate · Enter to select'],
      rotulos: ['↑', '↓', 'Escolher'],
      primeira: 'Escolha:',
    },
    { nome: 'prompt do claude na tela', linhas: [regua, '❯ ', regua, 'Enter to confirm'], nada: true },
    { nome: 'código do login sem dica', linhas: ['Abra o endereço', 'Paste code here if prompted >'], rotulos: ['Cancelar'], codigo: true },
    { nome: 'tela sem diálogo e cru não permitido', linhas: ['qualquer coisa', 'mais'], nada: true },
  ];
  for (const c of casos) {
    const q = ler_quadro_das_linhas(c.linhas, false);
    if (c.nada) {
      assert.equal(q, null, c.nome);
      continue;
    }
    assert.ok(q, c.nome);
    assert.deepEqual(q.teclas.map((k) => k.rotulo), c.rotulos, c.nome);
    if (c.cursor !== undefined) assert.equal(q.cursor, c.cursor, c.nome);
    if (c.primeira) assert.equal(q.linhas[0], c.primeira, c.nome);
    assert.equal(q.codigo, !!c.codigo, c.nome);
    assert.equal(q.cru, false, c.nome);
  }
  const cru = ler_quadro_das_linhas(['', '   algo parado', '   sem dica', ''], true);
  assert.deepEqual([cru.cru, cru.linhas, cru.teclas.map((k) => [k.rotulo, k.seq])], [true, ['algo parado', 'sem dica'], [['Enter', '\r'], ['Esc', '\x1b']]]);

  const teclas = teclas_da_dica('Enter to confirm · Esc to cancel · Tab to amend · e to explain · ↑/↓ to move · Press Enter to go on');
  assert.deepEqual(teclas.map((k) => [k.rotulo, k.seq, k.principal]), [
    ['Confirmar', '\r', true], ['Cancelar', '\x1b', false], ['e · explain', 'e', false], ['↑', '\x1b[A', false], ['↓', '\x1b[B', false],
  ]);
  assert.equal(prompt_na_tela([regua, '> 1. não é prompt', regua]), false);
  assert.equal(prompt_na_tela(['x', regua, '! ls', regua, 'rodapé']), true);

  // O cursor que anda muda a chave (a caixa se refaz) mas não a forma (não é um diálogo novo).
  const lista = (i) => [regua, 'Escolha:', ...['um', 'dois', 'três'].map((o, k) => `${k === i ? '❯' : ' '} ${k + 1}. ${o}`),
    'Enter to select · Esc to cancel'];
  const [a, b] = [ler_quadro_das_linhas(lista(0)), ler_quadro_das_linhas(lista(2))];
  assert.notEqual(a.chave, b.chave);
  assert.equal(forma_do_quadro(a), forma_do_quadro(b));
  const outro = ler_quadro_das_linhas([...lista(0).slice(0, 4), '  3. quatro', lista(0)[5]]);
  assert.notEqual(forma_do_quadro(a), forma_do_quadro(outro));
});

test('caminhos citados: o caminho junto à pasta para saber se é uma pasta', () => {
  const casos = [['pasta.csv', '/p', '/p/pasta.csv'], ['./a/b.csv', '/p/', '/p/a/b.csv'], ['/abs/x.csv', '', '/abs/x.csv'],
    ['a\\b.csv', '/p', '/p/a/b.csv'], ['rel.csv', '', ''], ['~/x.csv', '/p', ''], ['file:///x.csv', '/p', ''], ['', '/p', '']];
  for (const [c, p, r] of casos) assert.equal(caminho_junto(c, p), r, `${c} em ${p}`);
});

test('caminhos citados: padrões, linha e rótulo do achado', () => {
  const achados = (t) => caminhos_no_texto(t).map((m) => m.texto);
  assert.deepEqual(achados('veja src/app.ts:42 e app.ts sozinho, app.ts:7, ../x/y.json e C:\\proj\\a.ts:7'),
    ['src/app.ts:42', 'app.ts:7', '../x/y.json', 'C:\\proj\\a.ts:7']);
  assert.deepEqual(achados('docs/guia.md#instalação'), ['docs/guia.md']);
  assert.deepEqual(achados('nome-arquivo.tsx e x.tsxa'), []);
  assert.equal(CAMINHO_INTEIRO.test('app.ts'), true);
  assert.equal(CAMINHO_INTEIRO.test('src/componentes (velho)/a.tsx:3'), true);
  assert.equal(CAMINHO_INTEIRO.test('npm run build'), false);
  // ':' dentro de um nome é parte dele; a linha continua separada.
  assert.deepEqual(achados('abra proj/b:c.txt, proj/b:c.txt:3 e C:\\d\\x:y.md'), ['proj/b:c.txt', 'proj/b:c.txt:3', 'C:\\d\\x:y.md']);
  assert.deepEqual(achados('http://exemplo.com/ e Nota: nada.txt'), []);
  for (const t of ['proj/b:c.txt', 'proj/b:c.txt:3', 'a:b.txt']) assert.equal(CAMINHO_INTEIRO.test(t), true, t);
  const linhas = [
    ['src/app.ts:42', 'src/app.ts', 42],
    ['arquivo.rs#L10-L20', 'arquivo.rs', 10],
    ['docs/guia.md#instalação', 'docs/guia.md', 0],
    ['C:\\proj\\a.ts:7', 'C:\\proj\\a.ts', 7],
    ['C:\\proj\\a.ts', 'C:\\proj\\a.ts', 0],
    ['  /tmp/x.csv:3:9 ', '/tmp/x.csv', 3],
    ['proj/b:c.txt', 'proj/b:c.txt', 0],
    ['proj/b:c.txt:12', 'proj/b:c.txt', 12],
  ];
  for (const [t, caminho, linha] of linhas) assert.deepEqual(separar_linha(t), { caminho, linha }, t);
  // Caminhos absolutos no texto corrido: inteiros, com a barra do começo; o fim de um endereço não.
  const absolutos = [
    ['veja /home/ana/proj/relatorio.xlsx por favor', ['/home/ana/proj/relatorio.xlsx']],
    ['em /tmp/x/b.xlsx:12 e /tmp/x/c.ts:3:9', ['/tmp/x/b.xlsx:12', '/tmp/x/c.ts:3:9']],
    ['/tmp/x/b.csv no começo', ['/tmp/x/b.csv']],
    ['primeira linha\n/srv/dados/b.csv:4 na segunda', ['/srv/dados/b.csv:4']],
    ['(veja /tmp/x/b.csv)', ['/tmp/x/b.csv']],
    ['termina em /tmp/x/b.csv. E /tmp/y/c.md, depois', ['/tmp/x/b.csv', '/tmp/y/c.md']],
    ['o nome /tmp/x/b:c.txt:2 tem dois pontos', ['/tmp/x/b:c.txt:2']],
    ['--arquivo=/tmp/x/b.json', ['/tmp/x/b.json']],
    ['file:///tmp/x/b.csv', ['/tmp/x/b.csv']],
    ['https://x.com/a/b.js', []],
    ['http://x.com/a/b.js:3 e //x.com/a/b.js', []],
    ['e/ou a / b.ts', []],
  ];
  for (const [t, esperado] of absolutos) assert.deepEqual(achados(t), esperado, t);
  for (const t of ['/tmp/x/b.xlsx:12', '/tmp/x/b:c.txt:2']) {
    const { caminho, linha } = separar_linha(t);
    assert.ok(caminho.startsWith('/') && linha > 0, t);
  }
  assert.equal(rotulo_do_achado('/home/ana/p/src/a.ts', '/home/ana/p'), 'src/a.ts');
  // Deste sistema, outra caixa é outra pasta; na forma Windows a caixa não conta.
  assert.equal(rotulo_do_achado('/Home/Ana/p/src/a.ts', '/home/ana/p'), '/Home/Ana/p/src/a.ts');
  assert.equal(rotulo_do_achado('C:\\Proj\\src\\a.ts', 'c:\\proj'), 'src\\a.ts');
  assert.equal(rotulo_do_achado('/outro/a.ts', '/home/ana/p'), '/outro/a.ts');
});

test('anexos: tipo pelos bytes, tentativas de redução e blocos na ordem', async () => {
  const b = (...x) => new Uint8Array([...x, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
  assert.equal(tipo_pelo_conteudo(b(137, 80, 78, 71)), 'image/png');
  assert.equal(tipo_pelo_conteudo(b(255, 216, 255)), 'image/jpeg');
  assert.equal(tipo_pelo_conteudo(b(71, 73, 70, 56)), 'image/gif');
  assert.equal(tipo_pelo_conteudo(new Uint8Array([82, 73, 70, 70, 0, 0, 0, 0, 87, 69, 66, 80])), 'image/webp');
  assert.equal(tipo_pelo_conteudo(new Uint8Array([82, 73, 70, 70, 0, 0, 0, 0, 87, 65, 86, 69])), null);
  assert.equal(tipo_pelo_conteudo(b(37, 80, 68, 70)), 'application/pdf');
  assert.equal(tipo_pelo_conteudo(new TextEncoder().encode('texto')), null);
  assert.deepEqual(tentativas_de_reducao(3000, 2000).map((t) => [t.largura, t.altura, t.qualidade]),
    [[2000, 1333, 0.85], [1500, 1000, 0.7], [1125, 750, 0.55], [844, 563, 0.4]]);
  assert.deepEqual(tentativas_de_reducao(8000, 100)[0], { largura: 2000, altura: 25, qualidade: 0.85 });

  const registros = [];
  definirPonte({ invocar: (c, a) => { if (c === 'registrar') registros.push(a.linha); return Promise.resolve(null); } });
  const pdf = new Uint8Array(5 * 1048576);
  pdf.set([37, 80, 68, 70]);
  const grande = new Uint8Array(25 * 1048576);
  grande.set([37, 80, 68, 70]);
  const ler = async (c) => ({ '/d/rel.pdf': pdf, '/d/grande.pdf': grande, '/d/foto.png': new TextEncoder().encode('não sou imagem') }[c]).buffer;
  const blocos = await montar_conteudo('olhe', ['/d/notas.txt', '/d/rel.pdf', '/d/grande.pdf', '/d/foto.png'], ler);
  assert.deepEqual(blocos.map((x) => x.type), ['document', 'text']);
  assert.equal(blocos[0].title, 'rel.pdf');
  assert.equal(blocos[0].source.media_type, 'application/pdf');
  assert.equal(blocos[1].text, 'olhe\n\nArquivos anexados:\n- /d/notas.txt\n- /d/grande.pdf\n- /d/foto.png');
  assert.ok(registros.includes('anexo /d/grande.pdf: PDF de 25 MB vai pelo caminho'));
  assert.ok(registros.includes('erro: anexo /d/foto.png: o conteúdo não é de imagem nem de PDF'));
  assert.deepEqual(await montar_conteudo('', ['/a/x.txt', '/a/y.log'], ler), [{ type: 'text', text: 'Arquivos anexados:\n- /a/x.txt\n- /a/y.log' }]);
  assert.deepEqual(await montar_conteudo('  ', [], ler), []);
});

test('voltar: o ensaio do código e o pedido de reabertura', () => {
  const seis = ['/p/a.ts', '/p/b.ts', '/p/c.ts', '/p/d.ts', '/p/e.ts', '/p/f.ts'];
  assert.equal(texto_do_ensaio({ canRewind: true, filesChanged: seis, insertions: 12, deletions: 3 }).texto,
    'O código volta em 6 arquivos (+12 \u22123): a.ts, b.ts, c.ts, d.ts e mais 2.');
  assert.equal(texto_do_ensaio({ canRewind: true, filesChanged: ['/p/a.ts'] }).texto, 'O código volta em 1 arquivo (+0 \u22120): a.ts.');
  assert.equal(texto_do_ensaio({ canRewind: true, filesChanged: [] }).texto, 'Nenhum arquivo mudou depois deste pedido: só a conversa tem o que voltar.');
  assert.equal(texto_do_ensaio({ canRewind: false, error: 'sem checkpoint' }).texto, 'O código não volta daqui (sem checkpoint): dá para voltar só a conversa.');
  const s = { conta: 'c', cwd: '/p', transcript: '/h/.claude/projects/p/ABC-1.JSONL', ultracode: false, effort: 'high', modo: 'plan', modeloEscolhido: '' };
  assert.deepEqual(para_retomar(s, 'pai-1', true),
    { conta: 'c', pasta: '/p', sessao: 'ABC-1', bifurcarEm: 'pai-1', effort: 'high', modo: 'plan', remoto: true, modelo: null });
  assert.deepEqual(para_retomar(s, ''), { conta: 'c', pasta: '/p', sessao: '', effort: 'high', modo: 'plan', remoto: false, modelo: null });
});

test('visualizador: colunas, tabelas, modos, linguagens e realce por linha', () => {
  assert.deepEqual([1, 26, 27, 52, 703].map(letra_da_coluna), ['A', 'Z', 'AA', 'AZ', 'AAA']);
  const larga = { totalColunas: 300, totalLinhas: 5000, linhas: Array.from({ length: 5000 }, () => []) };
  const r = recorte_da_tabela(larga, true);
  assert.deepEqual([r.c, r.mostradas.length, r.notas], [200, 1000, ['mostrando 1.000 de 4.999 linhas', '200 de 300 colunas']]);
  assert.deepEqual(recorte_da_tabela({ totalColunas: 3, totalLinhas: 1, linhas: [['a', 'b', 'c']] }, true).notas, ['0 linhas']);
  // O total só contado em parte: "mais de", mesmo quando o que se mostra é tudo o que veio.
  const meio = { totalColunas: 2, totalLinhas: 7406, totalLinhasAoMenos: true, linhas: Array.from({ length: 4878 }, () => ['a', 'b']) };
  assert.deepEqual(recorte_da_tabela(meio, false).notas, ['mostrando 4.878 de mais de 7.406 linhas']);
  assert.deepEqual(recorte_da_tabela({ ...meio, totalLinhas: 4878 }, false).notas, ['mostrando 4.878 de mais de 4.878 linhas']);
  assert.deepEqual(recorte_da_tabela({ ...meio, totalLinhas: 1000001, totalLinhasAoMenos: false }, true).notas,
    ['mostrando 4.877 de 1.000.000 linhas']);
  // A vista de texto: o total é o do arquivo inteiro que o lado nativo contou, não o do começo que veio.
  const notas_do_texto = [
    [[50000, 89851, { linhas: 1000011, aoMenos: false }], 'mostrando 50.000 de 1.000.011 linhas'],
    [[50000, 89851, { linhas: 120000, aoMenos: true }], 'mostrando 50.000 de mais de 120.000 linhas'],
    [[30000, 30000, { linhas: 70000, aoMenos: false }], 'mostrando 30.000 de 70.000 linhas'],
    [[50000, 60000, null], 'mostrando 50.000 de 60.000 linhas'],
    [[50000, 60000, { linhas: 0, aoMenos: false }], 'mostrando 50.000 de 60.000 linhas'],
    [[12, 12, { linhas: 12, aoMenos: false }], null],
    [[12, 12, null], null],
  ];
  for (const [args, nota] of notas_do_texto) assert.equal(nota_das_linhas(...args), nota, JSON.stringify(args));
  // Textos compartilhados que ficaram de fora: a nota só quando as linhas vindas estão todas à vista.
  const sem_textos = { totalColunas: 2, totalLinhas: 10000, textosDeFora: true, linhas: Array.from({ length: 3500 }, () => ['a', 'b']) };
  assert.deepEqual(recorte_da_tabela(sem_textos, false).notas, ['mostrando 3.500 de 10.000 linhas',
    'as linhas seguintes usam textos que o visualizador não leu; abra no Excel']);
  assert.deepEqual(recorte_da_tabela({ ...sem_textos, totalColunas: 200 }, false).notas, ['mostrando 1.000 de 10.000 linhas']);
  assert.equal(modo_inicial({ tipo: 'texto', extensao: 'md' }), 'visualizacao');
  assert.equal(modo_inicial({ tipo: 'tabela', extensao: 'csv' }), 'tabela');
  assert.equal(mesmo_arquivo('C:/a/B.txt', 'c:\\a\\b.TXT'), true);
  assert.equal(mesmo_arquivo('/a/B.txt', '/a/b.txt'), false);
  assert.equal(mesmo_arquivo('/a/b.txt', '/a/b.txt'), true);
  assert.equal(mesmo_arquivo('', ''), false);
  assert.deepEqual([['Dockerfile', ''], ['Makefile', ''], ['.env.local', 'local'], ['a.tsx', 'tsx'], ['x.qq', 'qq']]
    .map(([n, e]) => linguagem_do_arquivo(n, e)), ['dockerfile', 'makefile', 'properties', 'typescript', '']);
  assert.equal(linguagens_registradas().length, 31);
  const linhas = linhas_coloridas('/* um\ndois */\nint x;', 'c');
  assert.equal(linhas.length, 3);
  for (const l of linhas) assert.equal((l.match(/<span/g) ?? []).length, (l.match(/<\/span>/g) ?? []).length, l);
  assert.match(linhas[1], /^<span class="hljs-comment">dois \*\/<\/span>$/);
  assert.deepEqual(linhas_coloridas('a<b\r\nc', ''), ['a&lt;b', 'c']);
});

test('visualizador: as linhas de um texto (a quebra final não abre uma linha vazia)', () => {
  const casos = [['', ['']], ['a', ['a']], ['a\n', ['a']], ['a\nb\n', ['a', 'b']], ['a\r\nb\r\n', ['a', 'b']], ['a\rb', ['a', 'b']],
    ['a\n\n', ['a', '']], ['\n', ['']]];
  for (const [texto, linhas] of casos) assert.deepEqual(linhas_do_texto(texto), linhas, JSON.stringify(texto));
  assert.equal(linhas_do_texto(`${'x\n'.repeat(60000)}`).length, 60000);
});

test('realce em trechos: o comentário que passa do trecho recomeça onde abriu; a palavra enorme fica sem cor', () => {
  const linhas = ['let a = 1;', '/* um', ...Array.from({ length: 300 }, (_, i) => `comentário ${i} ${'x'.repeat(30)}`), 'fim */', 'let b = 2;'];
  const html = [];
  for (let de = 0, limite; de < linhas.length;) {
    const r = colorir_trecho(linhas, de, 'javascript', limite);
    limite = r.limite;
    html.push(...r.html);
    de = r.ate;
  }
  assert.equal(html.length, linhas.length);
  for (let i = 1; i <= 302; i++) assert.match(html[i], /^<span class="hljs-comment">.*<\/span>$/, `linha ${i}`);
  assert.match(html[303], /^<span class="hljs-keyword">let<\/span>/);
  assert.deepEqual([`x = ${'a'.repeat(1000)}`, 'y'.repeat(4001), `x = "${'ab '.repeat(1000)}"`].map(linha_sem_cor), [true, true, false]);
  assert.deepEqual(colorir_trecho([`x = ${'a'.repeat(32000)}`, 'let b;'], 0, 'javascript'), { ate: 1, html: [`x = ${'a'.repeat(32000)}`] });
});

test('visualizador: o aviso das planilhas de fora e das que o arquivo lista além do limite', () => {
  const motivo = 'passa do limite de leitura do visualizador; abra no Excel';
  const fora = (n) => Array.from({ length: n }, (_, i) => ({ nome: `F${i + 1}`, motivo }));
  const casos = [
    [fora(1), 0, 3, ['A planilha F1 ficou de fora: passa do limite de leitura do visualizador; abra no Excel.']],
    [[], 1, 300, ['Mais 1 planilha deste arquivo não foi lida: o visualizador lê as 300 primeiras; abra no Excel.']],
    [[], 2299700, 300, ['Mais 2.299.700 planilhas deste arquivo não foram lidas: o visualizador lê as 300 primeiras; abra no Excel.']],
    [fora(MAX_DE_FORA_NOMEADAS + 1), 0, 11, [...fora(MAX_DE_FORA_NOMEADAS).map((f) => `A planilha ${f.nome} ficou de fora: ${motivo}.`),
      'Mais 1 planilha ficou de fora.']],
    [fora(300), 1500, 300, [...fora(MAX_DE_FORA_NOMEADAS).map((f) => `A planilha ${f.nome} ficou de fora: ${motivo}.`),
      'Mais 290 planilhas ficaram de fora.',
      'Mais 1.500 planilhas deste arquivo não foram lidas: o visualizador lê as 300 primeiras; abra no Excel.']],
  ];
  for (const [f, alem, lidas, esperado] of casos) assert.deepEqual(textos_de_fora(f, alem, lidas), esperado);
  // A leitura parou num limite antes do fim do arquivo: pode haver mais planilhas, nem contadas.
  assert.deepEqual(textos_de_fora([], 0, 1, true),
    ['O resto deste arquivo passa do limite de leitura do visualizador e pode ter mais planilhas; abra no Excel.']);
  assert.deepEqual([{ planilhasAlem: 5 }, { planilhasAlem: -1 }, { planilhasAlem: 'x' }, {}, null].map(planilhas_alem), [5, 0, 0, 0, 0]);
});
