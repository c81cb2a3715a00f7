// O estado das rotinas que a página consulta (a lista em memória e o andamento de cada uma) e as
// consultas da lateral, do cabeçalho e da barra. Quem liga, entrega e guarda é o motor
// (rotinas.js); daqui só se lê, e o registro das sessões pode ordenar pelas rotinas sem depender
// da abertura das sessões.
import { ambiente, tela } from '../../nucleo/estado.js';
import * as T from './textos.js';
import { chave_da_rotina } from './textos.js';

export const motor = {
  lista: [], // Rotina, na ordem de criação
  ativa: false, // agenda_ativa
  contador: 0, // maior número de id visto
  ultimoGuardado: '',
  relogio: null,
  passo: { rodando: false, deNovo: false },
};

const andamentos = new WeakMap(); // Rotina → AndamentoDaRotina

export function andamento(r) {
  let a = andamentos.get(r);
  if (!a) {
    a = { aba: null, pendente: null, rodando: false, reabrindo: false, restantes: null, aviso: '' };
    andamentos.set(r, a);
  }
  return a;
}

const agora = () => ambiente.agora();
const listada = (s) => !!s && tela.sessoes.includes(s);
const viva_e_listada = (s) => !!s && s.viva && listada(s);

// ---- textos com o andamento ----

export function andamento_em_texto(r) {
  if (!r) return '';
  const a = andamento(r);
  return T.andamento_em_texto(r, { pendente: !!a.pendente, restantes: a.restantes }, agora());
}

export function descrever_rotina(r) {
  return T.descrever_rotina(r, andamento(r).restantes, agora());
}

export const descrever_quando = (q) => T.descrever_quando(q, agora());
export const quando_relativo = (t) => T.quando_relativo(t, agora());

// ---- consultas da lateral, do cabeçalho e da barra ----

export function rotinas_da_sessao(s) {
  return motor.lista.filter((r) => andamento(r).aba === s);
}

// Pela próxima execução; pausadas e sem próxima no fim, na ordem da lista entre iguais.
export function ordenar(lista) {
  return lista.map((r, i) => [r, i]).sort((a, b) => {
    const ka = chave_da_rotina(a[0]);
    const kb = chave_da_rotina(b[0]);
    return ka === kb ? a[1] - b[1] : (ka < kb ? -1 : 1);
  }).map(([r]) => r);
}

export function proxima_rotina_da_sessao(s) {
  return ordenar(rotinas_da_sessao(s))[0] ?? null;
}

export function sessao_agendada(s) {
  return !!s && s.estado === 'pronta' && rotinas_da_sessao(s).length > 0;
}

export function rotinas_sem_sessao_viva() {
  return ordenar(motor.lista.filter((r) => !viva_e_listada(andamento(r).aba)));
}
