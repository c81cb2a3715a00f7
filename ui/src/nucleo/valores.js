// Leituras tolerantes de valores vindos do claude e do lado nativo.

export function objeto(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? v : {};
}

export function como_texto(v) {
  return v === undefined || v === null ? '' : String(v);
}

export function texto_nao_vazio(v) {
  return typeof v === 'string' && v !== '';
}
