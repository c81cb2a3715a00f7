// Regras puras do Markdown: o que nunca chega à página (HTML cru, imagens, links perigosos), as
// fórmulas, os diagramas recusados, a limpeza do CSS e os endereços de artefatos.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  decodificar_entidades, diagrama_seguro, escapar_html, escapar_texto, fonte_curta, limpar_css, link_seguro,
  slug_do_artefato,
} from '../src/vistas/markdown.js';
import { markdown_para_html } from '../src/vistas/markdown_leitor.js';

// Nenhum HTML que o texto trouxe sobrevive como marcação: só o que o leitor mesmo gera.
const TAGS_DO_LEITOR = new Set(['p', 'a', 'em', 'strong', 'code', 'pre', 'ul', 'ol', 'li', 'blockquote', 'h1', 'h2',
  'h3', 'h4', 'h5', 'h6', 'hr', 'br', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'del', 'span', 'div']);

function tags(html) {
  return [...html.matchAll(/<([a-zA-Z][a-zA-Z0-9-]*)/g)].map((m) => m[1].toLowerCase());
}

test('HTML cru, manipuladores de evento e imagens saem como texto', () => {
  const casos = [
    ['<script>alert(1)</script>', '&lt;script&gt;alert(1)&lt;/script&gt;'],
    ['oi <b onclick="x()">b</b>', '<p>oi &lt;b onclick=&quot;x()&quot;&gt;b&lt;/b&gt;</p>\n'],
    ['<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    ['<iframe src="https://mal.example"></iframe>', '&lt;iframe src=&quot;https://mal.example&quot;&gt;&lt;/iframe&gt;'],
    ['texto <svg onload=alert(1)> meio', '<p>texto &lt;svg onload=alert(1)&gt; meio</p>\n'],
    ['<style>body{display:none}</style>', '&lt;style&gt;body{display:none}&lt;/style&gt;'],
    ['![gato](http://x.example/g.png)', '<p>[imagem: gato]</p>\n'],
    ['![](http://x.example/g.png)', '<p>[imagem: http://x.example/g.png]</p>\n'],
    ['![<b>x</b>](y.png)', '<p>[imagem: &lt;b&gt;x&lt;/b&gt;]</p>\n'],
    ['<pre>a < b', '&lt;pre&gt;a &lt; b'],
  ];
  for (const [md, esperado] of casos) {
    const html = markdown_para_html(md);
    assert.equal(html, esperado, md);
    for (const t of tags(html)) assert.ok(TAGS_DO_LEITOR.has(t), `${md}: <${t}> veio do texto`);
    assert.doesNotMatch(html, /<[^>]*\son\w+=/i, md);
  }
});

test('links: javascript:, data:, file: e companhia viram só o texto; web, mailto, relativos e a unidade ficam', () => {
  const casos = [
    ['[x](javascript:alert(1))', '<p>x</p>\n'],
    ['[x](JavaScript:alert(1))', '<p>x</p>\n'],
    ['[x](&#106;avascript:alert(1))', '<p>x</p>\n'],
    ['[x](&#x6A;avascript:alert(1))', '<p>x</p>\n'],
    ['[x](java&Tab;script:alert(1))', '<p>x</p>\n'],
    ['[x](javascript&colon;alert(1))', '<p>x</p>\n'],
    ['[x](<java\tscript:alert(1)>)', '<p>x</p>\n'],
    ['[x](data:text/html;base64,PHNjcmlwdD4=)', '<p>x</p>\n'],
    ['[x](vbscript:msgbox)', '<p>x</p>\n'],
    ['[x](file:///etc/passwd)', '<p>x</p>\n'],
    ['[**x**](javascript:void(0))', '<p><strong>x</strong></p>\n'],
    ['<javascript:alert(1)>', '<p>javascript:alert(1)</p>\n'],
    ['[x](https://exemplo.com/a?b=1)', '<p><a href="https://exemplo.com/a?b=1">x</a></p>\n'],
    ['[x](mailto:ana@exemplo.com)', '<p><a href="mailto:ana@exemplo.com">x</a></p>\n'],
    ['[x](src/app.ts:42)', '<p><a href="src/app.ts:42">x</a></p>\n'],
    ['[x](./notas.txt)', '<p><a href="./notas.txt">x</a></p>\n'],
    ['[x](C:\\proj\\a.ts:7)', '<p><a href="C:%5Cproj%5Ca.ts:7">x</a></p>\n'],
    ['https://exemplo.com/x', '<p><a href="https://exemplo.com/x">https://exemplo.com/x</a></p>\n'],
  ];
  for (const [md, esperado] of casos) assert.equal(markdown_para_html(md), esperado, md);
});

test('link_seguro: sem esquema, uma letra, http, https e mailto; nada mais', () => {
  const casos = [
    ['', true], ['a/b.md', true], ['#topo', true], ['C:\\x', true], ['d:/x', true], ['http://a', true],
    ['HTTPS://a', true], ['mailto:x@y', true], ['javascript:x', false], [' javascript:x', false],
    ['\u0000javascript:x', false], ['java\nscript:x', false], ['&#0000106;avascript:x', false], ['data:x', false],
    ['file:///c', false], ['ftp://a', false], ['tel:123', false], ['a+b:c', false],
  ];
  for (const [alvo, seguro] of casos) assert.equal(link_seguro(alvo), seguro, JSON.stringify(alvo));
});

test('entidades: numéricas e as de nome que escondem um esquema', () => {
  assert.equal(decodificar_entidades('&#106;&#x61;v&Tab;a&colon;&amp;&zzz;'), 'jav\ta:&&zzz;');
  assert.equal(decodificar_entidades('&#1114112;'), '\ufffd');
});

test('texto comum: o & de uma entidade fica, os outros e < > " \' são escapados', () => {
  const casos = [
    ['a & b', 'a &amp; b'], ['&amp; &lt;', '&amp; &lt;'], ['&#123; &#x1F600;', '&#123; &#x1F600;'],
    ['&#12345678;', '&amp;#12345678;'], ['&#xG1;', '&amp;#xG1;'], ['&semi', '&amp;semi'], ['<"\'>', '&lt;&quot;&#39;&gt;'],
  ];
  for (const [t, esperado] of casos) assert.equal(escapar_texto(t), esperado, t);
  assert.equal(escapar_html('&<>"\''), '&amp;&lt;&gt;&quot;&#39;');
});

test('fórmulas: dólares de dinheiro ficam texto; $..$, $$..$$, \\(..\\) e \\[..\\] viram fórmulas', () => {
  const casos = [
    ['custa $5 e $10', '<p>custa $5 e $10</p>\n'],
    ['de $ 5 a $ 10', '<p>de $ 5 a $ 10</p>\n'],
    ['entre $x $ e', '<p>entre $x $ e</p>\n'],
    ['total $3$4', '<p>total $3$4</p>\n'],
    ['a $x^2$ b', '<p>a <span class="formula" data-tex="x^2">$x^2$</span> b</p>\n'],
    ['a $\\$5$ b', '<p>a <span class="formula" data-tex="\\$5">$\\$5$</span> b</p>\n'],
    ['veja \\(\\alpha<1\\)', '<p>veja <span class="formula" data-tex="\\alpha&lt;1">\\(\\alpha&lt;1\\)</span></p>\n'],
    ['texto $$y$$ mais', '<p>texto <span class="formula" data-tex="y" data-bloco="1">$$y$$</span> mais</p>\n'],
    ['$$\nx=1\n$$\n', '<div class="formula" data-tex="x=1" data-bloco="1">$$\nx=1\n$$</div>\n'],
    ['\\[ a+b \\]', '<div class="formula" data-tex="a+b" data-bloco="1">\\[ a+b \\]</div>\n'],
    ['\\$5 e \\$6', '<p>$5 e $6</p>\n'],
    ['`$x$`', '<p><code>$x$</code></p>\n'],
  ];
  for (const [md, esperado] of casos) assert.equal(markdown_para_html(md), esperado, md);
});

test('código, tabelas e tarefas: o que o leitor gera, sem caixas de marcar', () => {
  assert.equal(markdown_para_html('```mermaid\ngraph TD\nA-->B\n```'),
    '<pre><code class="language-mermaid">graph TD\nA--&gt;B\n</code></pre>\n');
  assert.equal(markdown_para_html('```"><script>\nx\n```'),
    '<pre><code class="language-&quot;&gt;&lt;script&gt;">x\n</code></pre>\n');
  assert.equal(markdown_para_html('- [ ] a\n- [x] b'),
    '<ul>\n<li class="tarefa"><span class="tarefa-marca">☐</span> a</li>\n'
    + '<li class="tarefa"><span class="tarefa-marca">☑</span> b</li>\n</ul>\n');
  assert.match(markdown_para_html('| a | b |\n|---|---|\n| 1 | <i>2</i> |'), /<td>&lt;i&gt;2&lt;\/i&gt;<\/td>/);
});

test('diagrama_seguro: imagens, url(), @import, tags e endereços de fora são recusados, também escapados', () => {
  const casos = [
    ['graph TD\nA-->B', true],
    ['graph TD\nA[url do site]-->B', true],
    ['flowchart LR\nA@{ shape: rect, label: "x" }', true],
    ['graph TD\nA-->B\nstyle A fill:url(#grad)', false],
    ['graph TD\nstyle A fill:u\\72l(http://x)', false],
    ['graph TD\nstyle A background:image-set ("x.png" 1x)', false],
    ['%%{init: {"themeCSS": "@import \'http://x\'"}}%%\ngraph TD', false],
    ['graph TD\nA["<img src=x>"]', false],
    ['graph TD\nA["< Script >"]', false],
    ['graph TD\nA["\\3c img src=x>"]', false],
    ['flowchart TD\nA@{ img: "https://x/y.png", label: "a" }', false],
    ['graph TD\nA["<a SRC = \' https://x\'>"]', false],
    ['graph TD\nA["poster=//x"]', false],
    ['graph TD\nA["src=dados"]', true],
  ];
  for (const [fonte, seguro] of casos) assert.equal(diagrama_seguro(fonte), seguro, fonte);
});

test('limpar_css: sem barras, sem @import, image-set vira none(, url() de fora vira none', () => {
  const casos = [
    ['fill: url(#g)', 'fill: url(#g)'],
    ['fill: url("data:image/png;base64,AA")', 'fill: url("data:image/png;base64,AA")'],
    ['fill: url(http://x/a.png); color: red', 'fill: none; color: red'],
    ['fill: URL ( \'//x\' )', 'fill: none'],
    ['@import "http://x"; a{b:c}', ' a{b:c}'],
    ['x: image-set ("a.png" 1x)', 'x: none("a.png" 1x)'],
    ['a: u\\72l(x)', 'a: u72l(x)'],
  ];
  for (const [css, esperado] of casos) assert.equal(limpar_css(css), esperado, css);
});

test('endereço de artefato: https no host dos artefatos, /artifacts/ e um slug; o resto não é', () => {
  const casos = [
    ['https://vastel.com.br/artifacts/plano-q3', 'plano-q3'],
    ['https://vastel.com.br/artifacts/plano-q3/', 'plano-q3'],
    ['https://VASTEL.com.br/artifacts/a1?v=2#x', 'a1'],
    [' https://vastel.com.br/artifacts/a1 ', 'a1'],
    ['http://vastel.com.br/artifacts/a1', null],
    ['https://vastel.com.br/artifacts/A1', null],
    ['https://vastel.com.br/artifacts/a/b', null],
    ['https://vastel.com.br.mal.example/artifacts/a1', null],
    ['https://user@vastel.com.br/artifacts/a1', null],
    ['https://vastel.com.br/outros/a1', null],
    ['não é endereço', null],
  ];
  for (const [e, slug] of casos) assert.equal(slug_do_artefato(e), slug, e);
});

test('fonte curta para o registro: brancos juntos, 60 caracteres no máximo', () => {
  assert.equal(fonte_curta('graph  TD\n  A-->B'), 'graph TD A-->B');
  const longa = 'x'.repeat(80);
  assert.equal(fonte_curta(longa), 'x'.repeat(59) + '…');
  assert.equal(Array.from(fonte_curta('😀'.repeat(70))).length, 60);
});
