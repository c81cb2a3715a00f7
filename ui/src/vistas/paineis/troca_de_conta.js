// Levar sessões para outra conta: o claude da sessão fecha, o transcript é copiado para a pasta da
// outra conta (`copiar_conversa`) e um claude novo retoma a mesma conversa lá (--resume), com os
// terminais do painel e o que estava no composer. Também a oferta de levar todas as sessões de uma
// conta quando ela chega ao limite.
import { abrir_sessao, em_mudanca, fechar_e_esperar } from '../../sessoes/abertura.js';
import { passar_rotinas } from '../../sessoes/agenda/rotinas.js';
import { $, el } from '../dom.js';
import { ambiente, tela } from '../../nucleo/estado.js';
import { invocar } from '../../nucleo/nativo.js';
import { nome_da_conta } from '../../nucleo/preferencias.js';
import { registrar, registrar_erro, texto_do_erro } from '../../nucleo/registro.js';
import { nome_visivel } from '../../sessoes/sessoes.js';
import { cli_do_modo } from '../../nucleo/tabelas.js';
import * as barra from './barra.js';
import { mesmo_login, sessoes_da_conta, tem_conversa, texto_de_uso } from '../../sessoes/contas.js';

export { sessoes_da_conta, tem_conversa };

export const LAPSO_DA_TROCA_MS = 12000;
export const LAPSO_DE_TODAS_MS = 30000;
export const OFERTA_A_CADA_MS = 1800000;

const ofertas = new Map(); // conta → quando foi feita a última oferta no limite

function listada(s) {
  return tela.sessoes.includes(s);
}


// Outras contas da lista que não dividem o login com esta.
export function destinos(conta) {
  const iguais = new Set(mesmo_login(conta));
  return tela.contas.filter((c) => c !== conta && !iguais.has(c));
}

function dados_de_retomada(s, conta) {
  return {
    conta,
    pasta: s.cwd,
    sessao: s.sessao,
    effort: s.ultracode ? 'ultracode' : (s.effort || null),
    modo: cli_do_modo(s.modo) || null,
    remoto: s.remoto === 'ligado' || s.remoto === 'ligando',
    modelo: s.modeloEscolhido || null,
  };
}

// ---- o seletor de conta do cabeçalho ----

// O passo de cada quadro: o seletor de conta da sessão do claude mostrada no cabeçalho (o
// cabeçalho mostra ou esconde o seletor; o conteúdo é daqui).
export function desenhar_seletor_de_conta() {
  const s = tela.selecionada;
  if (s && !tela.painelLateral && s.tipo === 'claude') seletor_de_conta(s);
}

let assinaturaDoSeletor = '';

export function seletor_de_conta(s) {
  const select = $('cab-conta');
  if (!select) return;
  const primeira = `Conta ${nome_da_conta(s.conta)}`;
  const opcoes = destinos(s.conta).map((c) => {
    const uso = texto_de_uso(c);
    return { valor: c, rotulo: `Levar para ${nome_da_conta(c)}${uso ? ` · ${uso}` : ''}` };
  });
  const assinatura = JSON.stringify([s.id, primeira, opcoes]);
  if (assinatura === assinaturaDoSeletor && select.options.length === opcoes.length + 1) return;
  assinaturaDoSeletor = assinatura;
  const inicial = el('option', null, primeira);
  inicial.value = '';
  select.replaceChildren(inicial, ...opcoes.map((o) => {
    const op = el('option', null, o.rotulo);
    op.value = o.valor;
    return op;
  }));
  select.value = '';
  select.disabled = opcoes.length === 0;
}

function escolheu_no_seletor() {
  const select = $('cab-conta');
  const conta = select.value;
  select.value = '';
  const s = tela.selecionada;
  if (conta && s) confirmar_troca(s, conta);
}

// ---- uma sessão ----

export function texto_da_troca(s, conta) {
  const destino = nome_da_conta(conta);
  if (!tem_conversa(s)) {
    return `Reabrir ${s.nome} na conta ${destino}? A sessão ainda não tem conversa: ela fecha e abre nova na mesma pasta.`;
  }
  const rodando = s.viva && (s.estado === 'trabalhando' || s.estado === 'aguardando') ? '; o que está rodando agora para' : '';
  return `Levar ${nome_visivel(s)} para a conta ${destino}? O claude desta sessão fecha e reabre nela com a mesma `
    + `conversa (--resume)${rodando}. O cache da conversa recomeça na conta nova, e a conversa continua guardada `
    + `também na ${nome_da_conta(s.conta)}.`;
}

export function confirmar_troca(s, conta) {
  barra.perguntar({
    sessao: s,
    texto: texto_da_troca(s, conta),
    sim: 'Trocar de conta',
    lapsoMs: LAPSO_DA_TROCA_MS,
    acao: () => levar_sessao(s, conta),
  });
}

export async function levar_sessao(s, conta) {
  if (s.tipo !== 'claude' || !conta || conta === s.conta || s.fechando || !listada(s)) return;
  const comConversa = tem_conversa(s) && !!s.transcript;
  const origem = s.conta;
  const pasta = s.cwd;
  const transcript = s.transcript;
  const nova = dados_de_retomada(s, conta);
  const velha = dados_de_retomada(s, origem);
  registrar(`aba ${s.id}: trocando da conta ${origem} para ${conta}${comConversa ? ` com a conversa ${s.sessao}` : ''}`);

  em_mudanca.add(s);
  await fechar_e_esperar(s);
  const transferencia = { aba: s, campo: true };
  if (!comConversa) {
    await abrir_sessao('claude', conta, pasta, false, null, false, transferencia);
    return;
  }
  try {
    await invocar('copiar_conversa', { transcript, conta });
  } catch (e) {
    // O lado nativo já diz "não deu para levar a conversa para a conta X: …": o aviso tem a sua
    // própria moldura, e fica só com o motivo.
    const moldura = `não deu para levar a conversa para a conta ${conta}: `;
    const texto = texto_do_erro(e);
    const mensagem = texto.startsWith(moldura) ? texto.slice(moldura.length) : texto;
    registrar_erro(`aba ${s.id}: copiar a conversa para a conta ${conta}: ${mensagem}`);
    const volta = await abrir_sessao('claude', origem, pasta, true, velha, false, transferencia);
    barra.avisar(volta, `Não deu para levar a conversa para a conta ${nome_da_conta(conta)}: ${mensagem}. `
      + `A sessão voltou na conta ${nome_da_conta(origem)}.`);
    return;
  }
  await abrir_sessao('claude', conta, pasta, true, nova, false, transferencia);
}

// A sessão nova herda da velha os terminais do painel (que seguem rodando), a memória do plan e,
// com `campo`, o que estava no composer.
export function passar_a_aba(velha, nova, campo) {
  em_mudanca.delete(velha);
  passar_rotinas(velha, nova);
  nova.terminais = velha.terminais;
  for (const t of nova.terminais) t.dono = nova;
  nova.terminalAtivo = velha.terminalAtivo;
  nova.painelAberto = velha.painelAberto;
  velha.terminais = [];
  velha.terminalAtivo = null;
  velha.painelAberto = false;
  nova.modoAntesDoPlano = velha.modoAntesDoPlano;
  if (!campo) return;
  for (const k of ['rascunho', 'envioPendente', 'modeloPedido', 'effortPedido', 'modoPedido']) nova[k] = velha[k];
  nova.anexos = velha.anexos.slice();
  nova.anexosPendentes = velha.anexosPendentes.slice();
}

// ---- todas as sessões de uma conta ----


function chave_de_uso(conta) {
  const uso = tela.uso.get(conta);
  if (uso?.cincoH) return uso.cincoH.pct;
  if (uso?.seteD) return uso.seteD.pct;
  return 101;
}

export function oferecer_levar_todas(conta, prefixo = '') {
  const lista = sessoes_da_conta(conta);
  const possiveis = destinos(conta);
  if (!lista.length || !possiveis.length) return;
  const ordem = possiveis.map((c, i) => [c, i]).sort((a, b) => chave_de_uso(a[0]) - chave_de_uso(b[0]) || a[1] - b[1])
    .map(([c]) => c);
  const contas = ordem.map((c) => {
    const uso = texto_de_uso(c);
    return { valor: c, rotulo: `${nome_da_conta(c)}${uso ? ` · ${uso}` : ''}` };
  });
  const quantas = lista.length === 1 ? 'a sessão' : `as ${lista.length} sessões`;
  barra.perguntar({
    sessao: null,
    texto: `${prefixo ? `${prefixo} ` : ''}Levar ${quantas} da conta ${nome_da_conta(conta)} para a conta escolhida? `
      + 'Cada uma fecha e reabre lá com a conversa (--resume); o que estiver rodando para.',
    sim: lista.length === 1 ? 'Levar' : 'Levar todas',
    lapsoMs: LAPSO_DE_TODAS_MS,
    contas,
    acao: (escolhida) => levar_todas(conta, escolhida),
  });
}

export async function levar_todas(de, para) {
  if (!para || para === de) return;
  const lista = sessoes_da_conta(de);
  registrar(`levando ${lista.length} sessões da conta ${de} para ${para}`);
  for (const s of lista) {
    if (!listada(s)) continue;
    try {
      await levar_sessao(s, para);
    } catch (e) {
      registrar_erro(e);
    }
  }
}

export function oferecer_no_limite(conta) {
  const antes = ofertas.get(conta);
  const agora = ambiente.agora();
  if (antes !== undefined && agora - antes < OFERTA_A_CADA_MS) return;
  if (!barra.em_repouso()) return;
  ofertas.set(conta, agora);
  oferecer_levar_todas(conta, `A conta ${nome_da_conta(conta)} chegou ao limite.`);
}

export function instalar_troca_de_conta() {
  const select = $('cab-conta');
  if (select) select.addEventListener('change', escolheu_no_seletor);
}

// Só para os testes.
export function esquecer_troca() {
  ofertas.clear();
  assinaturaDoSeletor = '';
}
