// A leitura de uma resposta JSON do lado nativo. Corpos pequenos: JSON.parse aqui mesmo. Corpos
// grandes (a planilha de um milhão de células do visualizador): o JSON.parse parava a página por
// até 240 ms; vão ao trabalhador leitor_json.js e o valor volta em fatias, uma tarefa curta cada,
// montado aqui com a mesma forma. Carregado só quando chega o primeiro corpo grande. Sem trabalhador (o ambiente não o cria), lê aqui, como antes.
import { CORPO_GRANDE, lista_na_casca } from './json_grande_fatias.js';

const ENDERECO_DO_TRABALHADOR = 'leitor_json.js';

let trabalhador = null;
let sem_trabalhador = false;
let proximo = 1;
let lidos_fora = 0;
const pendentes = new Map();

function ler_aqui(bytes) {
  return JSON.parse(new TextDecoder().decode(bytes));
}

function falhar_todos(texto) {
  for (const p of pendentes.values()) p.falhar(texto);
  pendentes.clear();
}

function ao_recado(ev) {
  const m = ev.data;
  const p = pendentes.get(m?.id);
  if (!p) return;
  if ('erro' in m) {
    pendentes.delete(m.id);
    p.falhar(new SyntaxError(m.erro));
  } else if ('casca' in m) {
    p.casca = m.casca;
    p.listas = m.listas.map((c) => lista_na_casca(m.casca, c));
    p.faltam = m.fatias;
  } else if ('fatia' in m) {
    const lista = p.listas[m.fatia.lista];
    for (const item of m.fatia.itens) lista.push(item);
    p.faltam -= 1;
  }
  if (p.casca !== undefined && p.faltam === 0) {
    pendentes.delete(m.id);
    lidos_fora += 1;
    p.pronto(p.casca);
  }
}

function obter_trabalhador() {
  if (trabalhador || sem_trabalhador) return trabalhador;
  try {
    trabalhador = new Worker(ENDERECO_DO_TRABALHADOR);
    trabalhador.onmessage = ao_recado;
    trabalhador.onerror = (e) => {
      // O script não carregou (ou caiu): quem esperava recebe o erro; os próximos leem aqui.
      e.preventDefault?.();
      trabalhador?.terminate();
      trabalhador = null;
      sem_trabalhador = true;
      falhar_todos(null);
    };
  } catch {
    sem_trabalhador = true;
    trabalhador = null;
  }
  return trabalhador;
}

// O valor do corpo (ArrayBuffer ou Uint8Array de JSON em UTF-8). Rejeita com SyntaxError se não
// for JSON, como resposta.json().
export function ler_json(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  if (b.byteLength <= CORPO_GRANDE) return Promise.resolve().then(() => ler_aqui(b));
  const t = typeof Worker === 'function' ? obter_trabalhador() : null;
  if (!t) return Promise.resolve().then(() => ler_aqui(b));
  return new Promise((ok, erro) => {
    const id = proximo++;
    pendentes.set(id, {
      pronto: ok,
      // null: o trabalhador faltou; lê aqui mesmo (os bytes ficaram: vão copiados).
      falhar: (e) => { if (e === null) { try { ok(ler_aqui(b)); } catch (x) { erro(x); } } else erro(e); },
      casca: undefined,
      listas: [],
      faltam: 0,
    });
    t.postMessage({ id, bytes: b });
  });
}

// Quantos corpos o trabalhador já leu (os testes conferem que o caminho de fora foi o usado).
export function lidos_fora_da_pagina() {
  return lidos_fora;
}
