// Janela do cache de prompt de uma sessão: a contagem regressiva (curta na lateral, longa no
// cabeçalho) e o texto que explica o que acontece quando ela acaba.
import { formatar_hora } from './ajudas.js';

export function contagem_do_cache(s, longa, agora = Date.now()) {
  if (!s.cache || !s.viva || s.estado === 'trabalhando' || s.estado === 'abrindo') return '';
  const seg = Math.round((s.cache.expira - agora) / 1000);
  if (!Number.isFinite(seg)) return '';
  if (seg <= 0) return 'expirou';
  if (seg < 60) return `${seg} s`;
  if (longa && seg < 600) return `${Math.floor(seg / 60)}:${String(seg % 60).padStart(2, '0')}`;
  return `${Math.ceil(seg / 60)} min`;
}

export function explicacao_do_cache(s) {
  if (!s.cache) return '';
  const duracao = s.cache.ttlS >= 3600 ? '1 h' : `${Math.round(s.cache.ttlS / 60)} min`;
  return `O cache da conversa (${duracao}) expira às ${formatar_hora(s.cache.expira)}. Depois disso, a próxima `
    + 'mensagem relê o contexto inteiro, mais lenta e gastando mais da conta.';
}
