// Arquivos que chegam a uma sessão sem o botão de anexar: copiados no gerenciador de arquivos e
// colados no terminal do claude, e arrastados para a janela. Um arquivo solto vai para onde caiu:
// no painel de terminal, para o terminal ativo; no painel lateral ou na lista de artefatos, abre no
// visualizador; no resto da janela, para a sessão mostrada.
import { $ } from '../dom.js';
import { mandar_teclas } from '../../sessoes/escrita.js';
import { tela } from '../../nucleo/estado.js';
import { invocar, ouvir } from '../../nucleo/nativo.js';
import { ponto_nos_paineis } from '../paineis/painel_lateral.js';
import { com_painel } from '../paineis/sob_demanda.js';
import { registrar_erro } from '../../nucleo/registro.js';
import { renderizar } from '../../nucleo/render.js';
import { pedir } from '../../nucleo/sinais.js';

const { colar_no_terminal, definir_aviso_da_capa, focar_sessao, painel_visivel } = pedir;

// O visualizador vem sob demanda: abrir um arquivo carrega o pedaço dele na primeira vez.
async function abrir_arquivo(...args) {
  return com_painel('visor_de_arquivo', (m) => m.abrir_arquivo(...args));
}

export const EVENTO_DE_SOLTAR = 'arquivos-soltos';
export const PAUSA_ENTRE_CAMINHOS_MS = 150;

export function e_imagem(caminho) {
  return /\.(png|jpe?g|gif|webp)$/i.test(String(caminho ?? ''));
}

export function entre_aspas(caminho) {
  return /\s/.test(caminho) ? `"${caminho}"` : caminho;
}

const esperar = (ms) => new Promise((ok) => setTimeout(ok, ms));

function colar(s, texto) {
  if (s.term && typeof s.term.paste === 'function') s.term.paste(texto);
  else mandar_teclas(s, texto);
}

export async function digitar_caminhos(s, caminhos) {
  if (s.tipo !== 'claude') {
    if (s.viva) colar(s, `${caminhos.map(entre_aspas).join(' ')} `);
    return;
  }
  for (let i = 0; i < caminhos.length; i++) {
    if (i > 0) await esperar(PAUSA_ENTRE_CAMINHOS_MS);
    if (!s.viva) return;
    const c = caminhos[i];
    colar(s, entre_aspas(c) + (e_imagem(c) ? '' : ' '));
  }
}

// Uma colagem de arquivos, não de texto. Os arquivos copiados no gerenciador de arquivos chegam à
// WebKitGTK como a lista de URIs em texto (text/uri-list), nunca como itens de arquivo, e uma
// imagem copiada (uma captura de tela) chega sem tipo nenhum: a página não vê nem os caminhos nem os
// bytes, e quem diz o que foi copiado é o lado nativo.
export function colagem_de_arquivos(dados) {
  if (!dados || dados.getData('text/plain') !== '') return false;
  const tipos = [...(dados.types ?? [])];
  return [...(dados.items ?? [])].some((i) => i.kind === 'file') || tipos.includes('text/uri-list') || !tipos.length;
}

// Colar arquivos no terminal do claude: a página não vê os caminhos, o lado nativo lê a lista da
// área de transferência; sem lista (uma captura de tela) vai o Alt+V do próprio claude.
export function vigiar_colagem(s) {
  const alvo = s.term?.element ?? s.elemento ?? null;
  if (!alvo || typeof alvo.addEventListener !== 'function') return;
  alvo.addEventListener('paste', (ev) => {
    if (s.tipo !== 'claude' || !colagem_de_arquivos(ev.clipboardData)) return;
    ev.preventDefault();
    ev.stopImmediatePropagation();
    (async () => {
      let caminhos = [];
      try {
        const r = await invocar('arquivos_copiados', {});
        if (Array.isArray(r)) caminhos = r.filter((c) => typeof c === 'string' && c);
      } catch {
        caminhos = [];
      }
      if (caminhos.length) await digitar_caminhos(s, caminhos);
      else mandar_teclas(s, '\x1bv');
    })().catch(registrar_erro);
  }, true);
}

export function soltar_na_sessao(caminhos) {
  const s = tela.selecionada;
  if (!s || !s.viva || tela.painelLateral || !Array.isArray(caminhos) || !caminhos.length) return;
  if (s.tipo === 'claude' || s.canal) {
    definir_aviso_da_capa('');
    s.anexos.push(...caminhos);
    renderizar();
    focar_sessao();
    return;
  }
  digitar_caminhos(s, caminhos).catch(registrar_erro);
  s.term?.focus?.();
}

function dentro(e, x, y, razao) {
  if (!e || e.hidden) return false;
  const r = e.getBoundingClientRect();
  const px = x / razao;
  const py = y / razao;
  return px >= r.left && px <= r.right && py >= r.top && py <= r.bottom;
}

const DESTAQUES = ['terminal', 'artefato', 'artefatos', 'palco'];

export function ao_arrastar(ev) {
  const tipo = ev?.type;
  const x = Number(ev?.position?.x) || 0;
  const y = Number(ev?.position?.y) || 0;
  const caminhos = Array.isArray(ev?.paths) ? ev.paths.filter((c) => typeof c === 'string' && c) : [];
  const razao = globalThis.devicePixelRatio || 1;
  const sobreTerminal = tipo !== 'leave' && painel_visivel() && dentro($('terminal'), x, y, razao);
  const sobrePaineis = tipo !== 'leave' && !sobreTerminal && ponto_nos_paineis(x, y, razao);
  let destaque = null;
  if (tipo === 'enter' || tipo === 'over') {
    if (sobreTerminal) destaque = 'terminal';
    else if (sobrePaineis) destaque = $('artefato') && !$('artefato').hidden ? 'artefato' : 'artefatos';
    else destaque = 'palco';
  }
  for (const id of DESTAQUES) $(id)?.classList.toggle('soltando', id === destaque);
  if (tipo !== 'drop' || !caminhos.length) return;
  if (sobreTerminal) colar_no_terminal(caminhos);
  else if (sobrePaineis) abrir_arquivo(caminhos[0], 'solto no painel', 0, { escolhido: true }).catch(registrar_erro);
  else soltar_na_sessao(caminhos);
}

export function ouvir_arrastar() {
  ouvir(EVENTO_DE_SOLTAR, ao_arrastar);
}
