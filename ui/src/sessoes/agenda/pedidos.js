// Pedidos de agenda da ferramenta de console (`uvo-p3-ferramenta agendar`): criar, listar e
// cancelar as rotinas da conversa da sessão que pediu, e responder com `responder_agenda`.
import { encurtar } from '../../nucleo/ajudas.js';
import { tela } from '../../nucleo/estado.js';
import { invocar, ouvir } from '../../nucleo/nativo.js';
import { registrar_erro, texto_do_erro } from '../../nucleo/registro.js';
import { cancelar_rotinas, criar_rotina, descrever_rotina, rotinas_da_sessao } from './rotinas.js';

export const SEM_SESSAO = 'o UVO não achou a sessão deste pedido: nada foi agendado nem mudado';

// Responde o pedido; diz se a resposta chegou a quem esperava (uma falha do comando conta como não).
async function responder(pedido, ok, texto) {
  try {
    return (await invocar('responder_agenda', { pedido, ok, texto })) === true;
  } catch (e) {
    registrar_erro(`agenda: responder_agenda: ${texto_do_erro(e)}`);
    return false;
  }
}

function linha_da_rotina(r) {
  let t = `${r.id}: ${descrever_rotina(r)}`;
  if (r.pausada) t += ' (pausada)';
  t += `; feitas: ${Number(r.feitas) || 0}`;
  if (Number(r.puladas) > 0) t += `, puladas: ${r.puladas}`;
  return `${t}. Pedido: ${encurtar(r.pedido, 200)}`;
}

const texto_de = (v) => (v === undefined || v === null ? '' : String(v));

async function executar(s, id, pedido, corpo) {
  const acao = texto_de(corpo.acao);
  if (acao === 'criar') {
    const prazo = {
      ate: typeof corpo.ate === 'string' ? corpo.ate : null,
      vezes: typeof corpo.vezes === 'number' ? corpo.vezes : null,
    };
    const r = await criar_rotina(s, texto_de(corpo.pedido), { quandoTexto: texto_de(corpo.quando), prazo }, 'claude');
    const texto = `Agendado (${r.id}): ${descrever_rotina(r)}. A rotina aparece para a pessoa na seção "Agendado" do UVO, `
      + 'e ela pode pausar ou cancelar por lá.';
    if (!(await responder(pedido, true, texto))) cancelar_rotinas([r], 'a ferramenta não esperou a resposta');
    return;
  }
  if (acao === 'listar') {
    const linhas = rotinas_da_sessao(s).map(linha_da_rotina);
    await responder(pedido, true, linhas.length ? linhas.join('\n') : 'Nenhuma rotina agendada nesta conversa.');
    return;
  }
  if (acao === 'cancelar') {
    const alvo = texto_de(corpo.rotina).trim();
    const r = rotinas_da_sessao(s).find((x) => x.id === alvo);
    if (!r) {
      await responder(pedido, false, `não há rotina ${alvo || 'sem id'} nesta conversa: veja as daqui com --listar`);
      return;
    }
    cancelar_rotinas([r], `pelo claude, na aba ${id}`);
    await responder(pedido, true, `Rotina ${r.id} cancelada.`);
    return;
  }
  await responder(pedido, false, 'pedido de agenda desconhecido');
}

export async function atender_pedido_de_agenda(id, pedido, corpo) {
  const s = tela.porId.get(id);
  const c = corpo && typeof corpo === 'object' && !Array.isArray(corpo) ? corpo : {};
  if (!s) {
    await responder(pedido, false, SEM_SESSAO);
    return;
  }
  try {
    await executar(s, id, pedido, c);
  } catch (e) {
    await responder(pedido, false, texto_do_erro(e));
  }
}

let ouvindo = false;

// Os pedidos de agenda que o claude faz pelo ponto local (aba-agendar), ouvidos uma vez.
export function ouvir_pedidos_de_agenda() {
  if (ouvindo) return;
  ouvindo = true;
  ouvir('aba-agendar', (p) => {
    const c = p !== null && typeof p === 'object' && !Array.isArray(p) ? p : null;
    if (!c) return;
    const corpo = c.corpo !== null && typeof c.corpo === 'object' && !Array.isArray(c.corpo) ? c.corpo : {};
    try {
      const r = atender_pedido_de_agenda(c.id, c.pedido, corpo);
      if (r && typeof r.catch === 'function') r.catch(registrar_erro);
    } catch (e) {
      registrar_erro(e);
    }
  });
}
