// Apoio dos testes de navegador: monta a página numa pasta temporária, serve-a num servidor
// HTTP mínimo em 127.0.0.1 com a política de segurança da página do programa, e abre o chromium do
// Debian sem cabeça pelo playwright-core (nada é baixado).
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';

const aqui = dirname(fileURLToPath(import.meta.url));
export const RAIZ_UI = join(aqui, '..', '..');
export const CHROMIUM = '/usr/bin/chromium';

// As respostas da ponte falsa que toda página de teste precisa (escrever, fechar, guardar...).
export const RESPOSTAS_COMUNS = {
  sessoes_para_retomar: [],
  perfis_de_terminal: [],
  escrever: true,
  processado: true,
  registrar: true,
  redimensionar: true,
  fechar: true,
  guardar_sessoes: true,
};

// A política da página, lida do próprio ui/index.html (um teste do programa confere que o
// cabeçalho que ele manda é a mesma): sem cópia aqui que possa ficar para trás.
export const CSP = (() => {
  const html = readFileSync(join(RAIZ_UI, 'index.html'), 'utf8');
  const m = html.match(/<meta http-equiv="Content-Security-Policy" content="([^"]*)">/);
  if (!m) throw new Error('ui/index.html sem a meta da política de conteúdo');
  return m[1];
})();

// A política com que o programa serve um artefato à moldura, lida do cabeçalho da casca: o servidor
// de teste serve os artefatos com ela, como o esquema uvo-artefato:// do programa.
export const CSP_DO_ARTEFATO = (() => {
  const hpp = readFileSync(join(RAIZ_UI, '..', 'src', 'plataforma', 'casca_webkit.hpp'), 'utf8');
  const m = hpp.match(/politica_do_artefato =((?:\s*"[^"]*")+);/);
  if (!m) throw new Error('casca_webkit.hpp sem politica_do_artefato');
  return [...m[1].matchAll(/"([^"]*)"/g)].map((x) => x[1]).join('');
})();

const TIPOS = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ttf': 'font/ttf',
  '.json': 'application/json',
};

// Monta a interface numa pasta própria (outros testes podem estar usando ui/dist).
export async function construir() {
  const destino = mkdtempSync(join(tmpdir(), 'uvo-ui-teste-'));
  await promisify(execFile)(process.execPath, [join(RAIZ_UI, 'build.mjs')], {
    cwd: RAIZ_UI,
    env: { ...process.env, UVO_UI_DESTINO: destino },
  });
  return destino;
}

function dentro(base, caminho) {
  const alvo = normalize(join(base, caminho));
  return alvo === base || alvo.startsWith(base + sep) ? alvo : null;
}

// Serve a página montada; /__teste/ serve o apoio dos testes. index.html ganha, antes de app.js,
// o módulo que instala a ponte falsa.
export function servir(pasta) {
  const apoio = aqui;
  // Os artefatos entregues pela página (POST /__artefato): cada um servido uma vez, como no programa.
  const artefatos = new Map();
  let proximo = 0;
  const servidor = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let caminho = decodeURIComponent(url.pathname);
    if (caminho === '/__artefato' && req.method === 'POST') {
      const partes = [];
      req.on('data', (b) => partes.push(b));
      req.on('end', () => {
        const id = String(++proximo);
        artefatos.set(id, Buffer.concat(partes));
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify(`/__artefato/${id}`));
      });
      return;
    }
    if (caminho.startsWith('/__artefato/')) {
      const id = caminho.slice('/__artefato/'.length);
      const html = artefatos.get(id);
      artefatos.delete(id);
      res.writeHead(html ? 200 : 404, { 'content-type': 'text/html; charset=utf-8', 'content-security-policy': CSP_DO_ARTEFATO,
        'cache-control': 'no-store' });
      res.end(html ?? 'este artefato já foi aberto ou não existe');
      return;
    }
    let base = pasta;
    if (caminho.startsWith('/__teste/')) {
      base = apoio;
      caminho = caminho.slice('/__teste'.length);
    }
    if (caminho === '/') caminho = '/index.html';
    const arquivo = dentro(base, caminho);
    if (!arquivo || !existsSync(arquivo) || !statSync(arquivo).isFile()) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('não achado');
      return;
    }
    let corpo = readFileSync(arquivo);
    if (base === pasta && caminho === '/index.html') {
      const html = corpo.toString('utf8');
      const marca = '<script type="module" src="app.js"></script>';
      if (!html.includes(marca)) throw new Error('index.html sem o script app.js');
      corpo = Buffer.from(html.replace(marca, '<script type="module" src="/__teste/instalar_ponte.js"></script>\n'
        + marca));
    }
    res.writeHead(200, {
      'content-type': TIPOS[extname(arquivo)] ?? 'application/octet-stream',
      'content-security-policy': CSP,
      'cache-control': 'no-store',
    });
    res.end(corpo);
  });
  return new Promise((ok) => {
    servidor.listen(0, '127.0.0.1', () => {
      ok({ servidor, base: `http://127.0.0.1:${servidor.address().port}` });
    });
  });
}

export async function abrir_chromium() {
  if (!existsSync(CHROMIUM)) {
    throw new Error(`${CHROMIUM} não existe: instale o pacote chromium (scripts/dependencias) para os testes de navegador`);
  }
  const perfil = mkdtempSync(join(tmpdir(), 'uvo-chromium-'));
  const contexto = await chromium.launchPersistentContext(perfil, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1360, height: 860 },
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--font-render-hinting=none'],
  });
  return {
    contexto,
    async fechar() {
      await contexto.close();
      rmSync(perfil, { recursive: true, force: true });
    },
  };
}

// Abre a página com a ponte falsa. Guarda os erros de console, as violações da política de
// segurança e os erros não tratados, para o teste conferir que não houve nenhum.
// `relogio`: o instante (ms) em que o relógio simulado da página começa; com ele, os tempos da página
// só andam quando o teste manda (page.clock).
export async function abrir_pagina(contexto, base, { largura = 1360, altura = 860, roteiro, antes, relogio, rotas } = {}) {
  const pagina = await contexto.newPage();
  // `rotas`: o que o teste faz com os pedidos da página antes de ela abrir (segurar um pedaço).
  if (rotas) await rotas(pagina);
  if (relogio !== undefined) await pagina.clock.install({ time: relogio });
  await pagina.setViewportSize({ width: largura, height: altura });
  const problemas = [];
  pagina.on('console', (m) => {
    if (m.type() === 'error') problemas.push(`console: ${m.text()}`);
  });
  pagina.on('pageerror', (e) => problemas.push(`erro: ${e.message}`));
  await pagina.addInitScript((r) => {
    if (r) globalThis.__uvoRoteiro = r;
    document.addEventListener('securitypolicyviolation', (ev) => {
      (globalThis.__violacoes ??= []).push(`${ev.violatedDirective} ${ev.blockedURI}`);
    });
  }, roteiro ?? null);
  // Só no documento de cima: a moldura do artefato é isolada e não tem armazenamento.
  if (antes) await pagina.addInitScript({ content: `if (window === window.top) (${antes.toString()})();` });
  await pagina.goto(base + '/');
  await pagina.waitForFunction(() => globalThis.__uvoTeste && globalThis.__uvoTeste.desenhos_feitos() > 0);
  pagina.problemas = async () => [...problemas, ...(await pagina.evaluate(() => globalThis.__violacoes ?? []))];
  return pagina;
}

// Uma suíte de navegador: a página montada e servida e o chromium aberto antes dos testes, tudo
// desfeito depois. `pagina(roteiro)` abre a página com a ponte falsa e espera o `config` dela.
export function suite_de_navegador({ antes, depois } = {}) {
  const estado = { pasta: null, servidor: null, base: '', navegador: null };
  antes(async () => {
    estado.pasta = await construir();
    ({ servidor: estado.servidor, base: estado.base } = await servir(estado.pasta));
    estado.navegador = await abrir_chromium();
  });
  depois(async () => {
    await estado.navegador?.fechar();
    estado.servidor?.close();
    if (estado.pasta) rmSync(estado.pasta, { recursive: true, force: true });
  });
  return {
    estado,
    async pagina(roteiro, opcoes = {}) {
      const p = await abrir_pagina(estado.navegador.contexto, estado.base, { roteiro, ...opcoes });
      await p.waitForFunction(() => globalThis.__uvoPonteTeste.chamadasDe('config').length === 1);
      return p;
    },
  };
}
