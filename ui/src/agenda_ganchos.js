// O que a lateral e o cabeçalho perguntam às rotinas. O motor das rotinas registra as suas
// funções aqui com definir_agenda; até lá, nenhuma sessão tem rotina.

export const agenda = {
  sessao_agendada: (_s) => false, // pronta e com ao menos uma rotina
  proxima_rotina_da_sessao: (_s) => null, // a rotina que roda primeiro, ou null
  rotinas_da_sessao: (_s) => [],
  rotinas_sem_sessao_viva: () => [],
  item_de_rotina_fechada: (_r) => null, // elemento da lateral de uma rotina de conversa fechada
  andamento_em_texto: (_r) => '',
  descrever_quando: (_q) => '',
  quando_relativo: (_t) => '',
  lista: () => [], // todas as rotinas (o resumo conta as não pausadas)
  ligar_rotinas_as_sessoes: () => {},
};

export function definir_agenda(parcial) {
  Object.assign(agenda, parcial);
}

const PREFIXO = '[Rotina agendada no UVO · ';

// Cabeçalho de uma execução de rotina: "[Rotina agendada no UVO · nota] texto".
export function ler_cabecalho_da_rotina(texto) {
  const t = String(texto ?? '').replace(/^\s+/, '');
  if (!t.startsWith(PREFIXO)) return null;
  const fim = t.indexOf(']', PREFIXO.length);
  if (fim < 0) return null;
  const nota = t.slice(PREFIXO.length, fim);
  if (/[\r\n]/.test(nota)) return null;
  return { nota, texto: t.slice(fim + 1).replace(/^\s+/, '') };
}

export function sem_cabecalho_da_rotina(texto) {
  const c = ler_cabecalho_da_rotina(texto);
  return c ? c.texto : String(texto ?? '');
}

// Chave de ordem de uma rotina: pausada ou sem próxima execução conta como infinitamente tarde.
export function chave_da_rotina(r) {
  if (!r || r.pausada || r.proxima === null || r.proxima === undefined) return Infinity;
  return Number(r.proxima);
}

// Rótulo curto debaixo de um pedido de rotina na conversa: "agendado · 3 de 10 · atrasada".
export function nota_da_rotina(nota) {
  const partes = String(nota ?? '').split(' · ').map((p) => p.trim());
  const saida = ['agendado'];
  const primeira = (partes[0] ?? '').replace(/^execução\s+/, '');
  if (primeira) saida.push(primeira);
  if (partes.some((p) => p.startsWith('atrasada'))) saida.push('atrasada');
  if (partes.some((p) => p.startsWith('rodada agora'))) saida.push('rodada agora');
  return saida.join(' · ');
}
