// Apoio dos testes do condutor das sessões no node: ponte falsa, relógio falso, sessões de
// stream-json prontas para receber linhas e leitura do que a página escreveu e registrou.
import { mock } from 'node:test';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { novo_canal, ler_saida } from '../../src/sessoes/canal_fluxo.js';
import { nova_conversa } from '../../src/vistas/conversa.js';
import { configurar_ambiente, tela } from '../../src/nucleo/estado.js';
import { esquecer_pedidos_de_uso } from '../../src/sessoes/mensagens.js';
import { definirPonte } from '../../src/nucleo/nativo.js';
import { esquecer_guardados } from '../../src/sessoes/saida.js';
import { nova_sessao } from '../../src/sessoes/sessoes.js';
import { ATENDENTES } from '../../src/principal.js';
import { ligar_sinais } from '../../src/nucleo/sinais.js';
import { carregar_painel } from '../../src/vistas/paineis/sob_demanda.js';
import { criarPonteFalsa } from './ponte_falsa.js';

// A conversa e o composer chegam num pedaço depois da primeira tela; nos testes, já chegaram.
await carregar_painel('conversa');

const aqui = dirname(fileURLToPath(import.meta.url));
export const INICIO = 1_700_000_000_000;

export const estado = { foco: false, atencoes: 0 };

// Prepara um caso: relógio falso em INICIO, ponte falsa nova, página vazia, e os pedidos às vistas
// ligados como na página.
export function preparar(roteiro = {}) {
  ligar_sinais(ATENDENTES);
  mock.timers.reset();
  mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now: INICIO });
  const ponte = criarPonteFalsa({ escrever: true, processado: true, registrar: true, decidir: true, ...roteiro });
  definirPonte(ponte);
  estado.foco = false;
  estado.atencoes = 0;
  configurar_ambiente({
    agora: () => Date.now(),
    temFoco: () => estado.foco,
    chamarAtencao: () => {
      estado.atencoes++;
      return Promise.resolve();
    },
    pedirQuadro: (fn) => fn(),
  });
  tela.sessoes = [];
  tela.selecionada = null;
  tela.conversaMostrada = null;
  tela.porId = new Map();
  tela.uso = new Map();
  tela.ultimoErro = '';
  esquecer_guardados();
  esquecer_pedidos_de_uso();
  return ponte;
}

export function terminar() {
  mock.timers.reset();
}

// Deixa as promessas pendentes andarem (a ponte falsa responde de forma assíncrona).
export async function andar() {
  for (let i = 0; i < 5; i++) await new Promise((ok) => setImmediate(ok));
}

// Avança o relógio falso e deixa as promessas andarem.
export async function passar(ms) {
  mock.timers.tick(ms);
  await andar();
}

let proximoId = 1;

// Uma sessão de stream-json já ligada à aba (id conhecido), na lista e no mapa.
export function sessao_fluxo(extra = {}) {
  const { id = proximoId++, conta = 'principal', cwd = `/home/ana/p${tela.sessoes.length}`, ...campos } = extra;
  const s = nova_sessao({ tipo: 'claude', conta, cwd, canal: novo_canal(), sessoes: tela.sessoes });
  s.id = id;
  Object.assign(s, campos);
  tela.sessoes.push(s);
  tela.porId.set(id, s);
  return s;
}

// Sessão de terminal (claude sem canal, ou outro tipo), ligada à aba.
export function sessao_terminal(extra = {}) {
  const { id = proximoId++, tipo = 'claude', ...campos } = extra;
  const s = nova_sessao({ tipo, conta: 'principal', cwd: `/home/ana/t${tela.sessoes.length}`, emTerminal: true,
    sessoes: tela.sessoes });
  s.id = id;
  Object.assign(s, campos);
  tela.sessoes.push(s);
  tela.porId.set(id, s);
  return s;
}

export function fixture(nome) {
  return readFileSync(join(aqui, '..', 'fixtures', nome), 'utf8');
}

// Linhas de uma fixture JSONL, já lidas.
export function linhas_da_fixture(nome) {
  return fixture(nome).split('\n').filter((l) => l.trim() !== '').map((l) => JSON.parse(l));
}

export function alimentar(s, texto) {
  ler_saida(s, s.canal, typeof texto === 'string' ? new TextEncoder().encode(texto) : texto);
}

// Alimenta a sessão com as linhas de uma fixture, uma linha por vez.
export function alimentar_fixture(s, nome) {
  for (const linha of fixture(nome).split('\n')) if (linha.trim()) alimentar(s, linha + '\n');
}

export function linha(s, valor) {
  alimentar(s, JSON.stringify(valor) + '\n');
}

// Tudo o que a página escreveu no claude, como valores JSON, na ordem.
export function escritas(ponte, id = null) {
  const saida = [];
  for (const c of ponte.chamadasDe('escrever')) {
    if (id !== null && c.args.id !== id) continue;
    for (const l of c.args.dados.split('\n')) if (l) saida.push(JSON.parse(l));
  }
  return saida;
}

// As linhas que a página escreveu no registro.
export function registros(ponte) {
  return ponte.chamadasDe('registrar').map((c) => c.args.linha);
}

// A conversa da sessão como se estivesse na tela, sem página: a lista dela já existe (vazia) e
// não tem elementos. Com `ler_conversa` respondendo que não há nada novo, cada releitura da
// conversa é uma chamada de `ler_conversa`.
export function conversa_mostrada(s) {
  const lista = { childNodes: [], lastElementChild: null, appendChild() {}, prepend() {}, replaceChildren() {} };
  s.conversa = { ...nova_conversa(), el: lista, transcript: s.transcript };
  tela.conversaMostrada = s;
}

export function leituras_da_conversa(ponte) {
  return ponte.chamadasDe('ler_conversa').length;
}
