// A divisão de um valor JSON em casca e fatias (dividida pelo trabalhador e pelos testes): as
// listas com muitos itens saem da casca (ficam vazias no lugar) e seguem em fatias de até
// CELULAS_POR_FATIA valores folha, para que receber cada fatia seja uma tarefa curta.

export const CELULAS_POR_FATIA = 20000;
// Acima disto o corpo é lido pelo trabalhador; abaixo, um JSON.parse na página é curto.
export const CORPO_GRANDE = 1024 * 1024;
const LISTA_GRANDE = 512;

// Valores folha de um item (uma linha de planilha conta as suas células).
function peso(item) {
  if (Array.isArray(item)) return Math.max(1, item.length);
  if (item && typeof item === 'object') return Math.max(1, Object.keys(item).length);
  return 1;
}

// casca: o valor com as listas grandes vazias; listas: o caminho (chaves) de cada uma, em ordem;
// fatias: { lista, itens } em ordem, os itens de cada lista na ordem original.
export function casca_e_fatias(valor) {
  const listas = [];
  const fatias = [];
  const visitar = (v, caminho) => {
    if (Array.isArray(v)) {
      if (v.length > LISTA_GRANDE) {
        const n = listas.length;
        listas.push(caminho);
        let ini = 0;
        while (ini < v.length) {
          let fim = ini;
          let soma = 0;
          while (fim < v.length && (fim === ini || soma + peso(v[fim]) <= CELULAS_POR_FATIA)) soma += peso(v[fim++]);
          fatias.push({ lista: n, itens: v.slice(ini, fim) });
          ini = fim;
        }
        return [];
      }
      return v.map((x, i) => visitar(x, [...caminho, i]));
    }
    if (v && typeof v === 'object') {
      const o = {};
      for (const k of Object.keys(v)) o[k] = visitar(v[k], [...caminho, k]);
      return o;
    }
    return v;
  };
  const casca = visitar(valor, []);
  return { casca, listas, fatias };
}

// A lista vazia da casca num caminho, onde as fatias dela voltam.
export function lista_na_casca(casca, caminho) {
  let v = casca;
  for (const k of caminho) v = v[k];
  return v;
}
