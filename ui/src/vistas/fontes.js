// As fontes da página, achadas antes de serem precisas. A primeira vez que a página escreve numa
// combinação de fonte, tamanho, peso e estilo, o motor acha o arquivo da fonte, abre e mede: de 2
// a 10 ms cada uma. A primeira tela de uma sessão usa umas quinze (a lateral, o cabeçalho, a
// conversa), e esse custo caía de uma vez no primeiro clique, parando a página por mais de 100 ms.
// Logo depois da primeira tela, em tarefas curtas, cada combinação que as regras de estilo pedem é
// escrita uma vez fora da tela (o resultado fica guardado pelo motor).

export const TAMANHO_BASE_PX = 13;
// Combinações por tarefa: cada uma custa poucos milissegundos só na primeira vez.
export const FONTES_POR_TAREFA = 4;
export const INTERVALO_DAS_FONTES_MS = 40;
const PESOS = ['400', '600', '700'];
const TEXTO = 'Olá, ação 0123 ✓';

function tamanho_px(valor, base) {
  const v = String(valor ?? '').trim();
  let m = /^(\d+(?:\.\d+)?)px$/.exec(v);
  if (m) return Number(m[1]);
  m = /^(\d+(?:\.\d+)?)em$/.exec(v);
  if (m) return Math.round(Number(m[1]) * base * 1000) / 1000;
  return null;
}

// As combinações de fonte pedidas por regras de estilo ({fontSize, fontWeight, fontStyle,
// fontFamily, font}, como no CSSOM; um `font` com var() chega só no atalho). Pela herança, um
// tamanho pode receber outro peso de um filho: cada tamanho da fonte da interface sai nos três
// pesos e em itálico; os da monoespaçada, normal e negrito.
export function combinacoes_de_fonte(regras, base = TAMANHO_BASE_PX) {
  const tamanhos = { ui: new Set([base]), mono: new Set([base * 0.95]) };
  for (const r of regras) {
    const atalho = String(r.font ?? '');
    const familia = `${r.fontFamily ?? ''} ${atalho}`;
    if (!r.fontSize && !r.fontWeight && !r.fontStyle && !r.fontFamily && !atalho) continue;
    const qual = /mono/i.test(familia) ? 'mono' : 'ui';
    let px = tamanho_px(r.fontSize, base);
    if (px === null) {
      const m = /(?:^|\s)(\d+(?:\.\d+)?(?:px|em))(?:\/|\s|$)/.exec(atalho);
      if (m) px = tamanho_px(m[1], base);
    }
    if (px !== null) {
      tamanhos[qual].add(px);
      // Código dentro do texto: 0,95 do tamanho em volta.
      if (qual === 'ui') tamanhos.mono.add(Math.round(px * 0.95 * 1000) / 1000);
    }
  }
  const lista = [];
  for (const px of [...tamanhos.ui].sort((a, b) => a - b)) {
    for (const peso of PESOS) lista.push({ familia: 'var(--ui)', tamanho: px, peso, estilo: 'normal' });
    lista.push({ familia: 'var(--ui)', tamanho: px, peso: '400', estilo: 'italic' });
  }
  for (const px of [...tamanhos.mono].sort((a, b) => a - b)) {
    for (const peso of ['400', '700']) lista.push({ familia: 'var(--mono)', tamanho: px, peso, estilo: 'normal' });
  }
  return lista;
}

function regras_da_pagina() {
  const regras = [];
  const visitar = (lista) => {
    for (const r of lista) {
      if (r.style) regras.push(r.style);
      if (r.cssRules) visitar(r.cssRules);
    }
  };
  for (const folha of document.styleSheets) {
    try {
      visitar(folha.cssRules);
    } catch {
      // Uma folha que não se deixa ler fica de fora.
    }
  }
  return regras;
}

let aquecidas = false;

export function aquecer_fontes() {
  if (aquecidas || typeof document === 'undefined' || !document.body) return;
  aquecidas = true;
  const fila = combinacoes_de_fonte(regras_da_pagina());
  const casca = document.createElement('div');
  casca.setAttribute('aria-hidden', 'true');
  casca.style.cssText = 'position:fixed;left:-20000px;top:0;width:400px;visibility:hidden;pointer-events:none';
  const tarefa = () => {
    const vez = fila.splice(0, FONTES_POR_TAREFA);
    if (!vez.length) return;
    casca.replaceChildren(...vez.map((f) => {
      const s = document.createElement('span');
      s.style.cssText = `font-family:${f.familia};font-size:${f.tamanho}px;font-weight:${f.peso};font-style:${f.estilo}`;
      s.textContent = TEXTO;
      return s;
    }));
    document.body.appendChild(casca);
    void casca.offsetWidth;
    casca.remove();
    setTimeout(tarefa, INTERVALO_DAS_FONTES_MS);
  };
  setTimeout(tarefa, INTERVALO_DAS_FONTES_MS);
}
