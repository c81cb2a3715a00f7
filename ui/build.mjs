// Empacota a interface: um script principal (ES module) mais pedaços carregados sob demanda,
// copiados com index.html e estilo.css para dist/, de onde o programa os embute.
import * as esbuild from 'esbuild';
import { cpSync, mkdirSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const raiz = dirname(fileURLToPath(import.meta.url));
const destino = process.env.UVO_UI_DESTINO || join(raiz, 'dist');
rmSync(destino, { recursive: true, force: true });
mkdirSync(destino, { recursive: true });

await esbuild.build({
  entryPoints: [join(raiz, 'src', 'principal.js')],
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
});

for (const f of ['index.html', 'estilo.css']) cpSync(join(raiz, f), join(destino, f));
// A folha do xterm.js vai ao lado, servida pela própria página (a política de segurança só aceita 'self').
cpSync(join(raiz, 'node_modules', '@xterm', 'xterm', 'css', 'xterm.css'), join(destino, 'xterm.css'));
