// Empacota a interface: um script principal (ES module) mais pedaços carregados sob demanda,
// copiados com index.html e estilo.css para dist/, de onde o programa os embute.
import * as esbuild from 'esbuild';
import { cpSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const raiz = dirname(fileURLToPath(import.meta.url));
const destino = process.env.UVO_UI_DESTINO || join(raiz, 'dist');
rmSync(destino, { recursive: true, force: true });
mkdirSync(destino, { recursive: true });

const entrada = join(raiz, 'src', 'principal.js');
const opcoes = {
  metafile: true,
  entryPoints: [entrada],
  bundle: true,
  splitting: true,
  format: 'esm',
  target: 'es2022',
  minify: true,
  sourcemap: false,
  outdir: destino,
  entryNames: 'app',
  chunkNames: 'pedacos/[name]-[hash]',
  loader: { '.woff2': 'file', '.woff': 'file', '.ttf': 'file' },
  assetNames: 'fontes/[name]-[hash]',
  logLevel: 'warning',
};

// O esbuild junta num pedaço os módulos que o mesmo conjunto de entradas alcança: cada combinação
// de painéis sob demanda que divide código com o começo vira um pedaço que o começo pede (eram 16,
// cada um um pedido a mais pelo esquema antes da primeira tela). Os pedaços sob demanda só chegam
// depois do começo e dependem dele: dizer isso ao esbuild (cada um importa a entrada) põe o código
// do começo inteiro num pedaço só. Só no pacote: nos fontes a importação não existe.
const previa = await esbuild.build({ ...opcoes, write: false });
const sob_demanda = new Set(Object.values(previa.metafile.outputs)
  .map((o) => o.entryPoint && join(process.cwd(), o.entryPoint))
  .filter((f) => f && f !== entrada && f.startsWith(join(raiz, 'src'))));
const comeco_num_pedaco = {
  name: 'comeco-num-pedaco',
  setup(b) {
    b.onLoad({ filter: /\.js$/ }, (a) => {
      if (!sob_demanda.has(a.path)) return undefined;
      return { contents: `${readFileSync(a.path, 'utf8')}\nimport ${JSON.stringify(entrada)};\n`, loader: 'js' };
    });
  },
};
const { metafile } = await esbuild.build({ ...opcoes, plugins: [comeco_num_pedaco] });
// O trabalhador que lê as respostas JSON grandes fora da página (nucleo/json_grande.js): um script
// clássico à parte, servido ao lado do app.js (a política só aceita trabalhadores de 'self').
await esbuild.build({
  entryPoints: [join(raiz, 'src', 'nucleo', 'leitor_json_trabalho.js')],
  bundle: true,
  format: 'iife',
  target: 'es2022',
  minify: true,
  outfile: join(destino, 'leitor_json.js'),
  logLevel: 'warning',
});

// Os pedaços que o app.js importa direto (código que ele divide com os pedaços carregados depois)
// só seriam pedidos depois de o app.js chegar e ser lido: a página os pede já junto com ele.
const saidas = Object.fromEntries(Object.entries(metafile.outputs).map(([f, o]) => [relative(destino, join(process.cwd(), f)), o]));
const estaticos = new Set();
const visitar = (f) => {
  for (const i of saidas[f]?.imports ?? []) {
    if (i.kind !== 'import-statement' || i.external) continue;
    const alvo = relative(destino, join(process.cwd(), i.path));
    if (estaticos.has(alvo)) continue;
    estaticos.add(alvo);
    visitar(alvo);
  }
};
visitar('app.js');
// Quem confere o tamanho do começo (test/pacote.test.js) pede o metafile do esbuild ao lado.
if (process.env.UVO_UI_METAFILE) writeFileSync(process.env.UVO_UI_METAFILE, JSON.stringify({ metafile, destino }));
const script = '<script type="module" src="app.js"></script>';
const pagina = readFileSync(join(raiz, 'index.html'), 'utf8');
if (!pagina.includes(script)) throw new Error('index.html não carrega app.js como esperado');
// O app.js também: sem a prévia, o WebKit só o pede quando o analisador chega ao script, depois
// das folhas e das prévias.
const previas = ['app.js', ...[...estaticos].sort()].map((f) => `<link rel="modulepreload" href="${f}">\n`).join('');
writeFileSync(join(destino, 'index.html'), pagina.replace(script, previas + script));
cpSync(join(raiz, 'estilo.css'), join(destino, 'estilo.css'));
// A folha do xterm.js vai ao lado, servida pela própria página (a política de segurança só aceita 'self').
cpSync(join(raiz, 'node_modules', '@xterm', 'xterm', 'css', 'xterm.css'), join(destino, 'xterm.css'));

// A folha do KaTeX e as suas fontes, servidas pela página (fontes só de 'self'): só o woff2, que
// a vista da janela lê; a folha passa a citar apenas ele.
const katex = join(raiz, 'node_modules', 'katex', 'dist');
mkdirSync(join(destino, 'katex', 'fontes'), { recursive: true });
const folhaKatex = readFileSync(join(katex, 'katex.min.css'), 'utf8')
  .replace(/src:url\(fonts\/([\w-]+\.woff2)\) format\("woff2"\)(?:,url\([^)]*\) format\("[^"]*"\))*/g,
    'src:url(fontes/$1) format("woff2")');
if (/url\(fonts\//.test(folhaKatex)) throw new Error('katex.min.css cita fontes que não foram copiadas');
writeFileSync(join(destino, 'katex', 'katex.min.css'), folhaKatex);
for (const f of readdirSync(join(katex, 'fonts'))) {
  if (f.endsWith('.woff2')) cpSync(join(katex, 'fonts', f), join(destino, 'katex', 'fontes', f));
}
