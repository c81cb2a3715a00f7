// O controle remoto de uma sessão do claude no pseudo console: o /remote-control digitado no prompt
// dele e o resultado lido da tela (o rodapé "/rc active", o diálogo de primeira vez, a recusa, o menu
// de desligar).
import { mandar_teclas } from './escrita.js';
import { tela } from '../nucleo/estado.js';
import { registrar } from '../nucleo/registro.js';
import { renderizar } from '../nucleo/render.js';
import { nome_visivel } from './sessoes.js';
import { digitar_comando } from './seletores.js';
import { marcar_remoto, nome_remoto, ultimo_endereco } from './remoto.js';
import {
  aviso_do_rascunho, caixa_do_prompt, livre_para_digitar, prompt_do_claude_visivel, rascunho_no_prompt,
  remoto_no_rodape, resposta_do_claude, ocupada, ultimas_linhas, vistas_linhas,
} from './tela_do_claude.js';
import { pedir } from '../nucleo/sinais.js';

const { avisar_na_barra } = pedir;

export const PRAZO_DA_TELA_MS = 15000;
export const PASSO_DA_TELA_MS = 400;
export const PAUSA_DO_COMANDO_MS = 400;
export const PRAZO_DO_MENU_MS = 6000;
export const PASSO_DO_MENU_MS = 300;
export const PRAZO_DO_DESLIGADO_MS = 5000;
export const FOLGA_DO_PROMPT_MS = 1000;

const esperar = (ms) => new Promise((ok) => setTimeout(ok, ms));

function vivo(s) {
  return s.viva && tela.sessoes.includes(s);
}

const OCUPADA = (s) => `O claude de ${nome_visivel(s)} está com um pedido aberto ou recebendo uma mensagem. `
  + 'Tente de novo pelo botão Remoto quando ele estiver livre.';

const COM_RASCUNHO = (s) => `${aviso_do_rascunho(s, '/remote-control')} Envie ou apague esse texto e tente de novo pelo `
  + 'botão Remoto.';

// Se dá para digitar o comando agora; senão, o aviso de ocupado, ou o do texto que a pessoa deixou no
// prompt do claude. O claude redesenha a tela aos pedaços e o rodapé some por um instante entre um
// quadro e outro: sem pedido aberto e sem nada sendo digitado, a falta do prompt (ou o texto nele) só
// vale se durar a folga. `antes`: o estado do remoto que a operação espera (outro clique pode ter
// começado durante a folga).
async function pode_digitar(s, antes) {
  const fim = Date.now() + FOLGA_DO_PROMPT_MS;
  let livre;
  while (!(livre = livre_para_digitar(s)) && s.viva && !ocupada(s) && Date.now() < fim) await esperar(100);
  if (!s.viva || s.remoto !== antes) return false;
  if (livre) return true;
  if (!ocupada(s) && rascunho_no_prompt(s)) {
    registrar(`remoto: aba ${s.id}: /remote-control não digitado: o prompt do claude tem texto não enviado`);
    avisar_na_barra(s, COM_RASCUNHO(s));
  } else {
    avisar_na_barra(s, OCUPADA(s));
  }
  return false;
}

// O /remote-control não foi digitado (um texto apareceu no prompt depois da conferência): o estado
// volta ao de antes e a pessoa fica sabendo por quê.
function nao_digitado(s, antes) {
  s.remoto = antes;
  if (s.viva) avisar_na_barra(s, COM_RASCUNHO(s));
  renderizar();
}

// O que o claude escreve enquanto liga o controle remoto ou quando ele ligou: "Starting a new
// /remote-control session… It'll show as /rc shortly", "… session is active · Continue here, on your
// phone, or at https://claude.ai/code/session_…".
const RE_LIGANDO = /\/rc\b|\bis active\b|remote-control session|claude\.ai\/code\/session_/i;

// As linhas da conversa acima da caixa do prompt (os índices), sem as em branco e sem as dicas que o
// claude põe e tira alinhadas à direita ("ctrl+y to paste deleted text", o effort).
function acima_da_caixa(linhas) {
  const caixa = caixa_do_prompt(linhas);
  const r = [];
  for (let i = 0; caixa && i < caixa.de - 1; i++) if (linhas[i].trim() && !/^ {10}/.test(linhas[i])) r.push(i);
  return r;
}

const trabalhando = (linhas) => ultimas_linhas(linhas).some((l) => l.includes('esc to interrupt'));

// A recusa do claude ao /remote-control que acabou de ser digitado ('' sem recusa à vista): com o
// prompt dele à vista de novo e vazio, a resposta que apareceu acima dele desde `antes` (a tela de
// antes do comando), que não é a de ligando. O que já estava na tela vem primeiro, talvez rolado para
// cima: o que vem depois dele é o novo. Com o claude trabalhando (antes ou agora), a conversa acima
// do prompt muda sem ser resposta ao comando: nada se conclui.
export function recusa_do_remoto(antes, agora, vazio) {
  const caixa = caixa_do_prompt(agora);
  if (!caixa || !vazio || !prompt_do_claude_visivel(agora) || remoto_no_rodape(agora)) return '';
  if (trabalhando(agora) || trabalhando(antes)) return '';
  const velhas = acima_da_caixa(antes).map((i) => antes[i]);
  const novas = acima_da_caixa(agora);
  let ficaram = novas.length;
  const de_antes = (n) => n <= velhas.length && novas.slice(0, n).every((i, k) => agora[i] === velhas[velhas.length - n + k]);
  while (ficaram > 0 && !de_antes(ficaram)) ficaram--;
  if (ficaram === novas.length) return '';
  const resposta = resposta_do_claude(agora.slice(novas[ficaram], caixa.de));
  return resposta && !RE_LIGANDO.test(resposta) ? resposta : '';
}

// `antes`: a tela de antes do comando, para reconhecer a recusa dele assim que ela aparece. Ela só
// vale vista duas vezes seguidas (o claude redesenha aos pedaços).
export async function esperar_remoto_na_tela(s, limiteMs = PRAZO_DA_TELA_MS, antes = null) {
  const fim = Date.now() + limiteMs;
  let aceitou = false;
  let recusaVista = '';
  while (Date.now() < fim && vivo(s) && s.remoto === 'ligando') {
    await esperar(PASSO_DA_TELA_MS);
    const linhas = vistas_linhas(s);
    if (remoto_no_rodape(linhas)) {
      s.remoto = 'desligado';
      marcar_remoto(s, true, 'tela', ultimo_endereco(linhas));
      return true;
    }
    const recusa = antes ? recusa_do_remoto(antes, linhas, !rascunho_no_prompt(s)) : '';
    if (recusa && recusa === recusaVista) {
      s.remoto = 'desligado';
      registrar(`remoto: aba ${s.id} não ligou: ${recusa}`);
      avisar_na_barra(s, `O claude de ${nome_visivel(s)} não ligou o controle remoto: ${recusa}`);
      renderizar();
      return false;
    }
    recusaVista = recusa;
    if (!aceitou && linhas.some((l) => /❯\s*1\.\s*Enable Remote Control/.test(l))) {
      aceitou = true;
      mandar_teclas(s, '\r');
      registrar(`remoto: aba ${s.id} aceitou o diálogo de primeira vez da conta ${s.conta}`);
    }
  }
  if (s.remoto !== 'ligando') return s.remoto === 'ligado';
  s.remoto = 'desligado';
  registrar(`remoto: aba ${s.id} não ligou em ${Math.round(limiteMs / 1000)} s`);
  if (s.viva) {
    const resposta = resposta_do_claude(vistas_linhas(s));
    avisar_na_barra(s, `O claude de ${nome_visivel(s)} não confirmou o controle remoto${resposta ? ` (ele respondeu: ${resposta})` : ''}. `
      + 'Tente de novo pelo botão Remoto.');
  }
  renderizar();
  return false;
}

export async function ligar_no_terminal(s) {
  if (!(await pode_digitar(s, 'desligado'))) return;
  s.remoto = 'ligando';
  renderizar();
  const antes = vistas_linhas(s);
  if (!(await digitar_comando(s, `/remote-control ${nome_remoto(s)}`, PAUSA_DO_COMANDO_MS))) {
    nao_digitado(s, 'desligado');
    return;
  }
  await esperar_remoto_na_tela(s, PRAZO_DA_TELA_MS, antes);
}

export async function desligar_no_terminal(s) {
  if (!(await pode_digitar(s, 'ligado'))) return;
  s.remoto = 'desligando';
  renderizar();
  if (!(await digitar_comando(s, '/remote-control', PAUSA_DO_COMANDO_MS))) {
    nao_digitado(s, 'ligado');
    return;
  }
  let escolheu = false;
  const fimDoMenu = Date.now() + PRAZO_DO_MENU_MS;
  while (Date.now() < fimDoMenu && s.viva) {
    await esperar(PASSO_DO_MENU_MS);
    const linhas = vistas_linhas(s);
    if (linhas.some((l) => /❯\s*Disconnect this session/.test(l))) {
      mandar_teclas(s, '\r');
      escolheu = true;
      break;
    }
    if (linhas.some((l) => l.includes('Disconnect this session'))) mandar_teclas(s, '\x1b[A');
  }
  if (!escolheu) {
    if (s.viva) mandar_teclas(s, '\x1b');
    s.remoto = 'ligado';
    if (s.viva) avisar_na_barra(s, `O menu do controle remoto de ${nome_visivel(s)} não apareceu. Tente de novo pelo botão Remoto.`);
    renderizar();
    return;
  }
  const fim = Date.now() + PRAZO_DO_DESLIGADO_MS;
  while (Date.now() < fim && s.viva && !vistas_linhas(s).some((l) => l.includes('Remote Control disconnected'))) {
    await esperar(PASSO_DO_MENU_MS);
  }
  const ainda = s.viva && remoto_no_rodape(vistas_linhas(s));
  s.remoto = 'ligado';
  if (!ainda) marcar_remoto(s, false, 'tela');
  renderizar();
}
