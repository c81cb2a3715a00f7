// Construtor de elementos: tag, classes e texto (um texto vazio conta como dado).
export function el(tag, classes, texto) {
  const e = document.createElement(tag);
  if (classes !== undefined && classes !== null) e.className = classes;
  if (texto !== undefined && texto !== null) e.textContent = texto;
  return e;
}

export function $(id) {
  return document.getElementById(id);
}

// Liga ou desliga o atributo hidden só quando muda (evita trabalho de estilo à toa).
export function esconder(e, sim) {
  if (e && e.hidden !== !!sim) e.hidden = !!sim;
}
