// A busca da página (window.find) não acha o que está fora da vista: as conversas guardadas, a capa
// e a área escondidas atrás de uma página. Elas continuam dispostas, só postas fora da vista (ver
// area_da_conversa), e neste motor só `visibility` ou `content-visibility` as tirariam da busca, ao
// preço de refazer o estilo de cada item da lista a cada troca. Em vez disso a busca, quando cai num
// desses lugares, pula o lugar inteiro e segue no mesmo sentido.

// O elemento mais de fora, entre os antepassados de `no`, que está fora da vista; null se nenhum.
// As linhas do xterm são aria-hidden por natureza (o texto vai ao leitor de tela por outro caminho):
// não contam.
export function fora_da_busca(no) {
  let e = no instanceof Element ? no : (no?.parentElement ?? null);
  let fora = null;
  while (e) {
    if (e.hidden || (e.getAttribute('aria-hidden') === 'true' && !e.closest('.xterm'))) fora = e;
    e = e.parentElement ?? (e.getRootNode?.() instanceof ShadowRoot ? e.getRootNode().host : null);
  }
  return fora;
}

function faixa_da_selecao(sel) {
  return sel.rangeCount ? sel.getRangeAt(0).cloneRange() : null;
}

function por_selecao(sel, faixa) {
  sel.removeAllRanges();
  if (faixa) sel.addRange(faixa);
}

export function instalar_busca_na_pagina(janela = window) {
  const original = janela.find;
  if (typeof original !== 'function' || original.uvoFiltrada) return;
  const find = function find(texto, ...resto) {
    const sel = janela.getSelection();
    if (!sel || !texto) return original.call(janela, texto, ...resto);
    const paraTras = !!resto[1];
    const inicio = faixa_da_selecao(sel);
    // Cada lugar escondido é pulado uma vez: com a volta ao começo ligada, achar de novo um já
    // pulado quer dizer que só há achados fora da vista.
    const pulados = new Set();
    while (original.call(janela, texto, ...resto)) {
      const achado = sel.rangeCount ? sel.getRangeAt(0) : null;
      const fora = achado ? fora_da_busca(achado.startContainer) : null;
      if (!fora) return true;
      if (pulados.has(fora) || !fora.parentNode) break;
      pulados.add(fora);
      const depois = janela.document.createRange();
      if (paraTras) depois.setStartBefore(fora);
      else depois.setStartAfter(fora);
      depois.collapse(true);
      por_selecao(sel, depois);
    }
    por_selecao(sel, inicio);
    return false;
  };
  find.uvoFiltrada = true;
  janela.find = find;
}
