// Construtor de elementos: tag, classes e texto (um texto vazio conta como dado).
export function el(tag, classes, texto) {
  const e = document.createElement(tag);
  if (classes !== undefined && classes !== null) e.className = classes;
  if (texto !== undefined && texto !== null) e.textContent = texto;
  return e;
}

// Fora da página (os testes no node) não há elementos: null.
export function $(id) {
  return typeof document !== 'undefined' ? document.getElementById(id) : null;
}

// Liga ou desliga o atributo hidden só quando muda (evita trabalho de estilo à toa).
export function esconder(e, sim) {
  if (e && e.hidden !== !!sim) e.hidden = !!sim;
}

// A capa e a área escondidas continuam dispostas, fora da vista (estilo.css): os leitores de tela
// também não entram nelas.
export function esconder_disposta(e, sim) {
  esconder(e, sim);
  if (e && e.hasAttribute('aria-hidden') !== !!sim) e.toggleAttribute('aria-hidden', !!sim);
}

// Os nomes de opções de linha de comando (--resume) ficam inteiros: o motor quebraria a linha
// depois do hífen. Cada um vai num elemento que não quebra; o resto do texto quebra como sempre.
const OPCAO = /(--[A-Za-z][\w-]*)/;
export function nos_com_opcoes(texto) {
  return String(texto ?? '').split(OPCAO).map((parte, i) => (i % 2 ? el('span', 'sem-quebra', parte) : parte))
    .filter((n) => n !== '');
}

export function preencher_com_opcoes(e, texto) {
  if (e) e.replaceChildren(...nos_com_opcoes(texto));
}

// Transforma pedaços {t, forte, classe, id, titulo, mono, grupo} em nós.
export function desenhar_partes(pai, partes) {
  for (const p of partes) {
    if (p.grupo) {
      const span = el('span');
      if (p.titulo) span.title = p.titulo;
      desenhar_partes(span, p.grupo);
      pai.appendChild(span);
      continue;
    }
    if (!p.forte && !p.classe && !p.id && !p.titulo && !p.mono) {
      pai.appendChild(document.createTextNode(p.t));
      continue;
    }
    const e = el(p.forte ? 'b' : 'span', p.classe ?? (p.mono ? 'mono' : null), p.t);
    if (p.mono && p.classe) e.classList.add('mono');
    if (p.id) e.id = p.id;
    if (p.titulo) e.title = p.titulo;
    pai.appendChild(e);
  }
}

// Deixa `pai` com os filhos dados, nessa ordem, mexendo só nos que não estão no lugar: um elemento
// que já estava onde devia não sai do documento (um clique começado nele não se perde).
export function repor_filhos(pai, filhos) {
  let atual = pai.firstChild;
  for (const f of filhos) {
    if (f === atual) {
      atual = atual.nextSibling;
      continue;
    }
    pai.insertBefore(f, atual);
  }
  while (atual) {
    const seguinte = atual.nextSibling;
    atual.remove();
    atual = seguinte;
  }
}

// Um campo que fica com as teclas (o do nome da sessão): enquanto ele tem o foco, nenhum atalho da
// janela age; as teclas dele (Enter, Escape) ficam com ele.
const FICA_COM_AS_TECLAS = 'data-fica-com-as-teclas';
export function ficar_com_as_teclas(campo) {
  campo.setAttribute(FICA_COM_AS_TECLAS, '');
}
export function campo_com_as_teclas(alvo) {
  return typeof Element !== 'undefined' && alvo instanceof Element && !!alvo.closest(`[${FICA_COM_AS_TECLAS}]`);
}
