// Controle remoto de uma sessão (o app do Claude e a página de código da web) e o pedido ao
// sistema para não suspender enquanto alguma sessão o tem ligado.
import { pedido_de_controle } from './canal.js';
import { mandar_teclas } from './escrita.js';
import { tela } from '../nucleo/estado.js';
import { invocar } from '../nucleo/nativo.js';
import { ler_json, mudar_json, nome_da_conta } from '../nucleo/preferencias.js';
import { registrar, registrar_erro, texto_do_erro } from '../nucleo/registro.js';
import { renderizar } from '../nucleo/render.js';
import { nome_visivel } from './sessoes.js';
import { digitar_comando } from './seletores.js';
import {
  livre_para_digitar, prompt_do_claude_visivel, remoto_no_rodape, resposta_do_claude, ocupada,
  vistas_linhas,
} from './tela_do_claude.js';
import { pedir } from '../nucleo/sinais.js';

const { avisar_na_barra, perguntar_na_barra } = pedir;

export const APP_WEB = 'claude.ai/code';
export const PRAZO_DO_CONTROLE_MS = 30000;
export const PRAZO_DA_TELA_MS = 15000;
export const PASSO_DA_TELA_MS = 400;
export const PAUSA_DO_COMANDO_MS = 400;
export const PRAZO_DO_MENU_MS = 6000;
export const PASSO_DO_MENU_MS = 300;
export const PRAZO_DO_DESLIGADO_MS = 5000;
export const PERIODO_DO_RODAPE_MS = 4000;
export const CADUCA_PRIMEIRA_VEZ_MS = 20000;
export const FOLGA_DO_PROMPT_MS = 1000;

const ENDERECO = /https:\/\/claude\.ai\/code\/session_[A-Za-z0-9]+/g;

const esperar = (ms) => new Promise((ok) => setTimeout(ok, ms));

// Contas em que a pessoa já respondeu a pergunta de primeira vez aqui: o claude não grava a
// resposta na conta quando o controle remoto é ligado pelo stream-json.
export const CHAVE_REMOTO_VISTO = 'uvo.remotoVisto';

// Por conta: se ela já passou pelo diálogo de primeira vez do controle remoto.
export const remoto_visto = new Map();

// O último número de sessões remotas contado ao lado nativo.
export const acordado = { contado: 0 };

function respondidas_de(v) {
  return Array.isArray(v) ? v.filter((c) => typeof c === 'string') : [];
}

function respondidas() {
  return respondidas_de(ler_json(CHAVE_REMOTO_VISTO));
}

// O que o claude guarda na conta (`contas_detalhe`): um "visto" daqui não volta a "não visto".
export function definir_remoto_visto(conta, visto) {
  if (visto) remoto_visto.set(conta, true);
  else if (!remoto_visto.has(conta)) remoto_visto.set(conta, false);
}

export function remoto_ja_visto(conta) {
  return remoto_visto.get(conta) === true || respondidas().includes(conta);
}

// A conta passou pela primeira vez: vale nesta página e nas próximas aberturas do programa.
export function lembrar_remoto_visto(conta) {
  remoto_visto.set(conta, true);
  mudar_json(CHAVE_REMOTO_VISTO, (v) => {
    const lista = respondidas_de(v);
    return lista.includes(conta) ? lista : [...lista, conta];
  });
}

export function nome_remoto(s) {
  const base = s.nome || (s.cwd ? s.cwd.split(/[\\/]/).filter(Boolean).pop() : '') || 'UVO';
  return Array.from(String(base).replace(/\s+/g, ' ').trim()).slice(0, 80).join('') || 'UVO';
}

export function ultimo_endereco(linhas) {
  let ultimo = '';
  for (const l of linhas) for (const m of String(l).matchAll(ENDERECO)) ultimo = m[0];
  return ultimo;
}

export function marcar_remoto(s, ligado, origem, endereco) {
  if (typeof endereco === 'string' && endereco) s.remotoUrl = endereco;
  if ((s.remoto === 'ligando' && !ligado) || (s.remoto === 'desligando' && ligado)) return;
  const novo = ligado ? 'ligado' : 'desligado';
  if (novo === s.remoto) return;
  s.remoto = novo;
  if (ligado) lembrar_remoto_visto(s.conta);
  let linha = `remoto: aba ${s.id} ${novo} (${origem})`;
  if (ligado && s.remotoUrl) linha += ` ${s.remotoUrl}`;
  registrar(linha);
  renderizar();
}

function vivo(s) {
  return s.viva && tela.sessoes.includes(s);
}

const OCUPADA = (s) => `O claude de ${nome_visivel(s)} está com um pedido aberto ou recebendo uma mensagem. `
  + 'Tente de novo pelo botão Remoto quando ele estiver livre.';

// Se dá para digitar o comando agora; senão, o aviso de ocupado. O claude redesenha a tela aos
// pedaços e o rodapé some por um instante entre um quadro e outro: sem pedido aberto e sem nada
// sendo digitado, a falta do prompt só vale se durar a folga. `antes`: o estado do remoto que a
// operação espera (outro clique pode ter começado durante a folga).
async function pode_digitar(s, antes) {
  const fim = Date.now() + FOLGA_DO_PROMPT_MS;
  let livre;
  while (!(livre = livre_para_digitar(s)) && s.viva && !ocupada(s) && Date.now() < fim) await esperar(100);
  if (!s.viva || s.remoto !== antes) return false;
  if (!livre) avisar_na_barra(s, OCUPADA(s));
  return livre;
}

export async function esperar_remoto_na_tela(s, limiteMs = PRAZO_DA_TELA_MS) {
  const fim = Date.now() + limiteMs;
  let aceitou = false;
  while (Date.now() < fim && vivo(s) && s.remoto === 'ligando') {
    await esperar(PASSO_DA_TELA_MS);
    const linhas = vistas_linhas(s);
    if (remoto_no_rodape(linhas)) {
      s.remoto = 'desligado';
      marcar_remoto(s, true, 'tela', ultimo_endereco(linhas));
      return true;
    }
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

export async function ligar_remoto(s) {
  if (!s.viva || s.remoto !== 'desligado') return;
  if (s.canal) {
    s.remoto = 'ligando';
    renderizar();
    // Antes do initialize, o condutor do stream chama de novo quando ele for respondido.
    if (!s.canal.pronto) return;
    try {
      const r = await pedido_de_controle(s, { subtype: 'remote_control', enabled: true, name: nome_remoto(s) },
        PRAZO_DO_CONTROLE_MS);
      s.remoto = 'desligado';
      marcar_remoto(s, true, 'controle', r && typeof r.session_url === 'string' ? r.session_url : undefined);
    } catch (e) {
      s.remoto = 'desligado';
      const msg = texto_do_erro(e);
      registrar(`remoto: aba ${s.id} não ligou: ${msg}`);
      if (s.viva) avisar_na_barra(s, `O claude de ${nome_visivel(s)} não ligou o controle remoto: ${msg}`);
    }
    renderizar();
    return;
  }
  if (!(await pode_digitar(s, 'desligado'))) return;
  s.remoto = 'ligando';
  renderizar();
  await digitar_comando(s, `/remote-control ${nome_remoto(s)}`, PAUSA_DO_COMANDO_MS);
  await esperar_remoto_na_tela(s, PRAZO_DA_TELA_MS);
}

export async function desligar_remoto(s) {
  if (!s.viva || s.remoto !== 'ligado') return;
  if (s.canal) {
    s.remoto = 'desligando';
    renderizar();
    try {
      await pedido_de_controle(s, { subtype: 'remote_control', enabled: false }, PRAZO_DO_CONTROLE_MS);
      s.remoto = 'ligado';
      marcar_remoto(s, false, 'controle');
    } catch (e) {
      s.remoto = 'ligado';
      const msg = texto_do_erro(e);
      registrar(`remoto: aba ${s.id} não desligou: ${msg}`);
      if (s.viva) avisar_na_barra(s, `O claude de ${nome_visivel(s)} não desligou o controle remoto: ${msg}`);
    }
    renderizar();
    return;
  }
  if (!(await pode_digitar(s, 'ligado'))) return;
  s.remoto = 'desligando';
  renderizar();
  await digitar_comando(s, '/remote-control', PAUSA_DO_COMANDO_MS);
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

export function alternar_remoto(s) {
  if (!s || s.tipo !== 'claude' || !s.viva) return;
  if (s.remoto === 'ligado') {
    desligar_remoto(s).catch(registrar_erro);
    return;
  }
  if (s.remoto !== 'desligado') return;
  if (remoto_ja_visto(s.conta)) {
    ligar_remoto(s).catch(registrar_erro);
    return;
  }
  const texto = `Ligar o controle remoto em ${nome_visivel(s)}? A sessão passa a aparecer no app do Claude (aba Code) `
    + `e em ${APP_WEB}, na conta ${nome_da_conta(s.conta)}, para ver e responder de lá. O claude continua rodando neste `
    + 'computador, que não suspende enquanto houver sessão com controle remoto. O claude pede esta confirmação uma '
    + 'vez por conta; o UVO responde por você.';
  perguntar_na_barra(s, texto, {
    sim: 'Ligar',
    // Lembrada só quando o controle remoto liga de fato (marcar_remoto): uma primeira vez que
    // falhou pergunta de novo.
    aoSim: () => ligar_remoto(s).catch(registrar_erro),
    caducaMs: CADUCA_PRIMEIRA_VEZ_MS,
  });
}

// A cada 4 s, nas sessões do claude no pseudo console: o rodapé precisa mostrar a mesma mudança
// duas vezes seguidas para valer.
export function vigiar_rodape() {
  for (const s of tela.sessoes) {
    if (s.tipo !== 'claude' || s.canal || !s.viva || s.remoto === 'ligando' || s.remoto === 'desligando') continue;
    const linhas = vistas_linhas(s);
    if (!prompt_do_claude_visivel(linhas)) continue;
    const m = remoto_no_rodape(linhas);
    if (m === (s.remoto === 'ligado')) {
      s.remotoRodape = null;
    } else if (s.remotoRodape === m) {
      s.remotoRodape = null;
      marcar_remoto(s, m, 'rodapé', m ? ultimo_endereco(linhas) : undefined);
    } else {
      s.remotoRodape = m;
    }
  }
}

// Uma sessão encerrada não segura a máquina: o SessionEnd (ou o fim do processo, o que vier
// primeiro) já solta o pedido, seja qual for a ordem em que os dois chegam.
function conta_como_remota(s) {
  return s.viva && s.estado !== 'encerrada' && s.remoto !== 'desligado';
}

// Roda a cada pedido de desenho: conta as sessões remotas e avisa o lado nativo quando mudou.
export function pedir_acordado() {
  const n = tela.sessoes.filter(conta_como_remota).length;
  if (n === acordado.contado) return;
  acordado.contado = n;
  const motivo = n ? `UVO: controle remoto ligado em ${n} ${n === 1 ? 'sessão' : 'sessões'}` : null;
  invocar('manter_acordado', { motivo }).catch((e) => registrar_erro(`manter_acordado: ${texto_do_erro(e)}`));
}

// Só para os testes.
export function esquecer_remoto() {
  remoto_visto.clear();
  acordado.contado = 0;
}
