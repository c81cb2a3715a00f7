// Linhas do registro do programa e o último erro da página.
import { invocar } from './nativo.js';
import { tela } from './estado.js';

// Manda uma linha ao registro; a falha é ignorada (registrar nunca pode quebrar a página).
export function registrar(linha) {
  try {
    const p = invocar('registrar', { linha: String(linha) });
    if (p && typeof p.catch === 'function') p.catch(() => {});
  } catch {
    // sem ponte ainda: não há onde registrar
  }
}

export function texto_do_erro(e) {
  if (e === null || e === undefined) return String(e);
  if (typeof e === 'string') return e;
  if (typeof e.message === 'string') return e.message;
  return String(e);
}

export function registrar_erro(e) {
  const texto = texto_do_erro(e);
  tela.ultimoErro = texto;
  registrar('erro: ' + texto);
}

// Erros não tratados da página vão ao registro com o arquivo e a linha.
export function vigiar_erros(janela) {
  janela.addEventListener('error', (ev) => {
    registrar_erro(`${ev.message} @ ${ev.filename}:${ev.lineno}`);
  });
  janela.addEventListener('unhandledrejection', (ev) => {
    registrar_erro('promessa: ' + texto_do_erro(ev.reason));
  });
}

// Linha do registro de teclas (#registro-teclas), só enquanto o painel de diagnóstico aparece;
// a mais nova em cima, no máximo 60.
export function linha_de_teclas(classe, texto) {
  if (typeof document === 'undefined') return;
  const painel = document.getElementById('painel');
  const lista = document.getElementById('registro-teclas');
  if (!painel || painel.hidden || !lista) return;
  const li = document.createElement('li');
  if (classe) li.className = classe;
  li.textContent = texto;
  lista.prepend(li);
  while (lista.children.length > 60) lista.lastElementChild.remove();
}
