// Textos das rotinas, no horário local da página (pt-BR): datas curtas, dia relativo, cadência,
// andamento e descrição. Puros, para testar no node com o fuso que o teste escolher.
import { contagem, formatar_dia_semana } from '../../nucleo/ajudas.js';

export { contagem };

const dois = (n) => String(n).padStart(2, '0');

function hora_e_minuto(d) {
  return `${dois(d.getHours())}:${dois(d.getMinutes())}`;
}

// DD/MM HH:MM.
export function data_curta(t) {
  const d = new Date(Number(t));
  if (!Number.isFinite(d.getTime())) return '';
  return `${dois(d.getDate())}/${dois(d.getMonth() + 1)} ${hora_e_minuto(d)}`;
}

// DD/MM cortado do texto AAAA-MM-DD.
export function dia_e_mes(ate) {
  const t = String(ate ?? '');
  return `${t.slice(8, 10)}/${t.slice(5, 7)}`;
}

function meia_noite(d) {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

// "hoje 09:00", "amanhã 09:00", "ontem 09:00", "sáb. 09:00" (2 a 6 dias) ou "13/12 09:00".
export function quando_relativo(t, agora = Date.now()) {
  if (t === null || t === undefined) return 'acabou';
  const d = new Date(Number(t));
  if (!Number.isFinite(d.getTime())) return 'acabou';
  const dias = Math.round((meia_noite(d) - meia_noite(new Date(agora))) / 86400000);
  let dia;
  if (dias === 0) dia = 'hoje';
  else if (dias === 1) dia = 'amanhã';
  else if (dias === -1) dia = 'ontem';
  else if (dias >= 2 && dias <= 6) dia = formatar_dia_semana(d);
  else dia = `${dois(d.getDate())}/${dois(d.getMonth() + 1)}`;
  return `${dia} ${hora_e_minuto(d)}`;
}

export function descrever_quando(q, agora = Date.now()) {
  if (!q || typeof q !== 'object') return '';
  const hm = () => `${dois(Number(q.hora) || 0)}:${dois(Number(q.minuto) || 0)}`;
  switch (q.tipo) {
    case 'diario': return `todo dia às ${hm()}`;
    case 'uteis': return `de segunda a sexta às ${hm()}`;
    case 'cada': {
      const m = Number(q.minutos) || 0;
      return m > 0 && m % 60 === 0 ? `a cada ${m / 60} h` : `a cada ${m} min`;
    }
    case 'umaVez': return `uma vez, ${quando_relativo(q.em, agora)}`;
    default: return '';
  }
}

const prazo_de = (r) => (r && r.prazo && typeof r.prazo === 'object' ? r.prazo : { ate: null, vezes: null });
const uma_vez = (r) => r?.quando?.tipo === 'umaVez';

// O total de execuções quando se sabe: o número do prazo, senão as feitas mais as que restam.
function total_conhecido(r, restantes) {
  const p = prazo_de(r);
  if (typeof p.vezes === 'number') return p.vezes;
  if (typeof restantes === 'number') return (Number(r.feitas) || 0) + restantes;
  return null;
}

// Linha de andamento de um cartão: "próxima amanhã 09:00 · até 20/12 · 2 de 7 · 1 pulada".
export function andamento_em_texto(r, { pendente = false, restantes = null } = {}, agora = Date.now()) {
  if (!r) return '';
  const partes = [];
  if (r.pausada) partes.push('pausada');
  else if (pendente) partes.push('na hora: espera a sessão poder receber');
  else partes.push(`próxima ${quando_relativo(r.proxima, agora)}`);
  const p = prazo_de(r);
  if (typeof p.ate === 'string' && p.ate) partes.push(`até ${dia_e_mes(p.ate)}`);
  if (!uma_vez(r)) {
    const feitas = Number(r.feitas) || 0;
    const total = total_conhecido(r, restantes);
    partes.push(total !== null ? `${feitas} de ${total}` : contagem(feitas, 'feita', 'feitas'));
  }
  const puladas = Number(r.puladas) || 0;
  if (puladas > 0) partes.push(contagem(puladas, 'pulada', 'puladas'));
  return partes.filter((x) => x).join(' · ');
}

export function descrever_rotina(r, restantes = null, agora = Date.now()) {
  if (!r) return '';
  if (uma_vez(r)) return descrever_quando(r.quando, agora);
  let t = `${descrever_quando(r.quando, agora)}; próxima execução ${quando_relativo(r.proxima, agora)}`;
  const p = prazo_de(r);
  if (typeof p.ate === 'string' && p.ate) {
    t += `; termina em ${dia_e_mes(p.ate)}`;
    if (typeof restantes === 'number') t += `, ${contagem(restantes, 'execução', 'execuções')}`;
  } else if (typeof p.vezes === 'number') {
    t += `; ${contagem(p.vezes, 'execução', 'execuções')} ao todo`;
  }
  return t;
}

// Partes do cabeçalho de uma execução, sem o prefixo: "execução 3 de 10 · próxima: 13/12 09:00".
export function partes_do_cabecalho(r, n, seguinte, pendente, agora = Date.now()) {
  const partes = [];
  const p = prazo_de(r);
  const restantes = seguinte && typeof seguinte.restantes === 'number' ? seguinte.restantes : null;
  let total = null;
  if (typeof p.vezes === 'number') total = p.vezes;
  else if (restantes !== null) total = n + restantes;
  partes.push(total !== null && !uma_vez(r) ? `execução ${n} de ${total}` : `execução ${n}`);
  if (pendente && pendente.manual) partes.push('rodada agora a pedido da pessoa');
  else if (pendente && agora - Number(pendente.marcada) > 300000) partes.push(`atrasada: era para ${data_curta(pendente.marcada)}`);
  const proxima = seguinte ? seguinte.proxima : null;
  if (proxima === null || proxima === undefined) partes.push(uma_vez(r) ? 'execução única' : 'última execução');
  else {
    partes.push(`próxima: ${data_curta(proxima)}`);
    if (typeof p.ate === 'string' && p.ate) partes.push(`termina em ${dia_e_mes(p.ate)}`);
  }
  return partes;
}

export function cabecalho_da_execucao(r, n, seguinte, pendente, agora = Date.now()) {
  return `[Rotina agendada no UVO · ${partes_do_cabecalho(r, n, seguinte, pendente, agora).join(' · ')}]\n${r.pedido}`;
}

// O prazo estendido: uma semana depois do fim (ou de hoje, se já passou), ou mais 5 execuções.
export function extensao_do_prazo(r, agora = Date.now()) {
  const p = prazo_de(r);
  if (typeof p.ate === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(p.ate)) {
    const [a, m, d] = p.ate.split('-').map(Number);
    let base = new Date(a, m - 1, d);
    if (base.getTime() < agora) {
      const h = new Date(agora);
      base = new Date(h.getFullYear(), h.getMonth(), h.getDate());
    }
    const novo = new Date(base.getFullYear(), base.getMonth(), base.getDate() + 7);
    const ate = `${novo.getFullYear()}-${dois(novo.getMonth() + 1)}-${dois(novo.getDate())}`;
    return { prazo: { ate, vezes: null }, rotulo: `Estender até ${dia_e_mes(ate)}` };
  }
  if (typeof p.vezes === 'number' && p.vezes !== 0) {
    return { prazo: { ate: null, vezes: p.vezes + 5 }, rotulo: `Mais ${5} execuções` };
  }
  return null;
}

// Data local AAAA-MM-DD de um instante.
export function data_local(t) {
  const d = new Date(Number(t));
  return `${d.getFullYear()}-${dois(d.getMonth() + 1)}-${dois(d.getDate())}`;
}

// Data e hora local no formato do campo datetime-local (AAAA-MM-DDTHH:MM).
export function data_hora_local(t) {
  const d = new Date(Number(t));
  return `${data_local(t)}T${hora_e_minuto(d)}`;
}

// ---- cabeçalho das execuções na conversa ----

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
