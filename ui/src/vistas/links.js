// Links no documento inteiro e o menu de contexto da página, ligados desde o começo: um link da
// conversa, de um painel ou de um arquivo nunca navega a página; o artefato do Vastel abre no
// painel, http e https no navegador do sistema. O menu de contexto só abre em campos, terminais e
// sobre texto selecionado.
import { invocar } from '../nucleo/nativo.js';
import { registrar_erro, texto_do_erro } from '../nucleo/registro.js';
import { pedir } from '../nucleo/sinais.js';

// Onde ficam as páginas dos artefatos do Vastel (o endereço fixo do programa).
export const HOST_DOS_ARTEFATOS = 'vastel.com.br';

const ARTEFATO = /^\/artifacts\/([a-z0-9-]{1,120})\/?$/;

// O slug quando o endereço é a página de um artefato do Vastel; senão null.
export function slug_do_artefato(endereco) {
  let u;
  try {
    u = new URL(String(endereco ?? '').trim());
  } catch {
    return null;
  }
  if (u.protocol !== 'https:' || u.hostname !== HOST_DOS_ARTEFATOS || u.username || u.password) return null;
  const m = ARTEFATO.exec(u.pathname);
  return m ? m[1] : null;
}

export function clique_em_link(ev) {
  const alvo = ev.target instanceof Element ? ev.target : ev.target?.parentElement;
  const a = alvo ? alvo.closest('a') : null;
  if (!a) return;
  ev.preventDefault();
  const auxiliar = ev.type === 'auxclick';
  if (auxiliar && ev.button !== 1) return;
  if (!auxiliar && (a.closest('#arquivo-corpo') || a.closest('.quadro-linha') || a.closest('[data-caminho]'))) return;
  const href = (a.getAttribute('href') ?? a.getAttribute('xlink:href')
    ?? a.getAttributeNS('http://www.w3.org/1999/xlink', 'href') ?? '').trim();
  const slug = slug_do_artefato(href);
  if (slug && !ev.ctrlKey && !auxiliar) {
    pedir.abrir_artefato(slug, href, 'link da conversa').catch(registrar_erro);
    return;
  }
  if (/^https?:\/\//i.test(href)) {
    invocar('abrir_no_navegador', { url: href }).catch((e) => registrar_erro(`abrir no navegador: ${texto_do_erro(e)}`));
  }
}

function menu_permitido(ev) {
  const alvo = ev.target instanceof Element ? ev.target : ev.target?.parentElement;
  if (alvo && alvo.closest('input, textarea, [contenteditable]:not([contenteditable="false"]), .xterm')) return true;
  const selecao = typeof getSelection === 'function' ? getSelection() : null;
  return !!(selecao && !selecao.isCollapsed && selecao.toString() !== '');
}

export function instalar_links(doc = document) {
  doc.addEventListener('click', clique_em_link, true);
  doc.addEventListener('auxclick', clique_em_link, true);
  doc.addEventListener('contextmenu', (ev) => {
    if (!menu_permitido(ev)) ev.preventDefault();
  });
}
