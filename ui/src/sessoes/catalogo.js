// O catálogo do Vastel (os repositórios e projetos de `catalogo`), que o seletor de sessão nova e a
// lista de artefatos leem, e a mudança de login do Vastel: o catálogo é refeito e a geração do
// login sobe, para quem guardou respostas do login de antes as esquecer ao se redesenhar.
import { tela } from '../nucleo/estado.js';
import { invocar } from '../nucleo/nativo.js';
import { registrar_erro, texto_do_erro } from '../nucleo/registro.js';
import { renderizar } from '../nucleo/render.js';

// O último resultado de `catalogo` e o pedido compartilhado que o carrega.
export const catalogo = { valor: null, carga: null };

function objeto(v) {
  return v && typeof v === 'object' && !Array.isArray(v) ? v : null;
}

export function carregar_catalogo(recarregar = false) {
  if (!recarregar && catalogo.carga) return catalogo.carga;
  catalogo.carga = invocar('catalogo', { recarregar }).then((c) => {
    catalogo.valor = objeto(c);
    tela.catalogo = catalogo.valor;
    return catalogo.valor;
  }, (e) => {
    registrar_erro(`catalogo: ${texto_do_erro(e)}`);
    return null;
  });
  return catalogo.carga;
}

export function esquecer_catalogo() {
  catalogo.valor = null;
  catalogo.carga = null;
  tela.catalogo = null;
}

// Entrou ou saiu do Vastel (nas Configurações ou pelo conector de uma conta): o catálogo era do
// login de antes. Depois de refeito, tela.loginDoVastel muda e as vistas se acertam no desenho.
export async function login_do_vastel_mudou() {
  esquecer_catalogo();
  renderizar();
  await carregar_catalogo(true);
  tela.loginDoVastel++;
  renderizar();
}
