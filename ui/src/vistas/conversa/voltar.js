// Voltar e bifurcar: debaixo de cada pedido da conversa, "Voltar até aqui" desfaz a sessão a
// partir dele (o código pelos pontos de controle do claude, `rewind_files`; a conversa reabrindo a
// sessão numa bifurcação que acaba logo antes do pedido; ou os dois) e "Bifurcar daqui" abre outra
// sessão nessa bifurcação, deixando esta como está.
import { abrir_sessao, em_mudanca, fechar_e_esperar } from '../../sessoes/abertura.js';
import { ultimo_componente } from '../../nucleo/ajudas.js';
import { pedido_de_controle } from '../../sessoes/canal_fluxo.js';
import { el } from '../dom.js';
import { tela } from '../../nucleo/estado.js';
import { registrar, registrar_erro, texto_do_erro } from '../../nucleo/registro.js';
import { renderizar } from '../../nucleo/render.js';
import { nome_visivel } from '../../sessoes/sessoes.js';
import { ler_ultimo_pedido } from '../../sessoes/titulo.js';
import { cli_do_modo } from '../../nucleo/tabelas.js';
import { pedir } from '../../nucleo/sinais.js';

const { avisar_na_barra, definir_aviso_da_capa, mostrar_previa, mostrar_rascunho } = pedir;

export const PRAZO_DO_ENSAIO_MS = 30000;
export const PRAZO_DA_VOLTA_MS = 60000;
export const TEXTO_OCUPADA = 'O claude está no meio de uma vez: interrompa (ou espere ela acabar) antes de voltar.';
export const TEXTO_FECHADA = 'O claude desta sessão está fechado: dá para voltar só a conversa (o código fica como está).';

const OCUPADOS = new Set(['trabalhando', 'esperando', 'abrindo', 'aguardando']);

export function ocupada(s) {
  return s.viva && OCUPADOS.has(s.estado);
}

// O id da conversa: o nome do transcript sem ".jsonl".
export function id_da_conversa(s) {
  return ultimo_componente(s.transcript || '').replace(/\.jsonl$/i, '');
}

export function para_retomar(s, pai, remoto = false) {
  const sessao = id_da_conversa(s);
  const com = !!pai && !!sessao;
  const r = {
    conta: s.conta,
    pasta: s.cwd,
    sessao: com ? sessao : '',
    effort: s.ultracode ? 'ultracode' : (s.effort || null),
    modo: cli_do_modo(s.modo) || null,
    remoto,
    modelo: s.modeloEscolhido || null,
  };
  if (com) r.bifurcarEm = pai;
  return r;
}

// A linha do ensaio: o que o código perde voltando daqui.
export function texto_do_ensaio(r) {
  if (!r || r.error || r.canRewind === false) {
    const erro = r && typeof r.error === 'string' && r.error ? ` (${r.error})` : '';
    return { texto: `O código não volta daqui${erro}: dá para voltar só a conversa.`, pode: false };
  }
  const arquivos = Array.isArray(r.filesChanged) ? r.filesChanged.map(String) : [];
  if (!arquivos.length) return { texto: 'Nenhum arquivo mudou depois deste pedido: só a conversa tem o que voltar.', pode: false };
  const n = arquivos.length;
  const nomes = arquivos.slice(0, 4).map(ultimo_componente).join(', ') + (n > 4 ? ` e mais ${n - 4}` : '');
  const mais = Number(r.insertions) || 0;
  const menos = Number(r.deletions) || 0;
  return {
    texto: `O código volta em ${n === 1 ? '1 arquivo' : `${n} arquivos`} (+${mais} \u2212${menos}): ${nomes}.`,
    pode: true,
    dica: arquivos.join('\n'),
  };
}

function pronta(s) {
  return s.viva && !!s.canal && s.canal.pronto;
}

export function abrir_voltar(s, item, elemento) {
  elemento.querySelector(':scope > .pedido-voltar')?.remove();
  const painel = el('div', 'pedido-voltar');
  painel.setAttribute('role', 'group');
  painel.setAttribute('aria-label', 'Voltar até antes deste pedido');
  painel.appendChild(el('div', 'pedido-voltar-titulo', 'Voltar até antes deste pedido'));
  const info = el('p', 'pedido-voltar-info');
  painel.appendChild(info);
  const barra = el('div', 'pedido-voltar-botoes');
  const botao = (rotulo, classe, acao) => {
    const b = el('button', classe, rotulo);
    b.type = 'button';
    b.addEventListener('click', acao);
    barra.appendChild(b);
    return b;
  };
  const fechar = () => painel.remove();
  const agir = (conversa, codigo) => {
    if (ocupada(s)) {
      info.textContent = TEXTO_OCUPADA;
      for (const b of [ambos, soConversa, soCodigo]) b.disabled = true;
      return;
    }
    fechar();
    voltar_ate(s, item, conversa, codigo).catch(registrar_erro);
  };
  const ambos = botao('Código e conversa', 'botao primario', () => agir(true, true));
  const soConversa = botao('Só a conversa', 'botao', () => agir(true, false));
  const soCodigo = botao('Só o código', 'botao', () => agir(false, true));
  const cancelar = botao('Cancelar', 'botao', fechar);
  painel.appendChild(barra);
  painel.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Escape') return;
    ev.preventDefault();
    ev.stopPropagation();
    fechar();
  });
  ambos.disabled = true;
  soCodigo.disabled = true;
  soConversa.disabled = ocupada(s);
  elemento.appendChild(painel);
  cancelar.focus();
  if (ocupada(s)) {
    info.textContent = TEXTO_OCUPADA;
    return;
  }
  if (!pronta(s)) {
    info.textContent = TEXTO_FECHADA;
    return;
  }
  info.textContent = 'Vendo o que muda no código…';
  pedido_de_controle(s, { subtype: 'rewind_files', user_message_id: item.uuid, dry_run: true }, PRAZO_DO_ENSAIO_MS).then((r) => {
    if (!painel.isConnected) return;
    const e = texto_do_ensaio(r);
    info.textContent = e.texto;
    if (e.dica) info.title = e.dica;
    if (e.pode) {
      ambos.disabled = false;
      soCodigo.disabled = false;
      ambos.focus();
    }
  }, (erro) => {
    if (painel.isConnected) info.textContent = `Não deu para ver o código (${texto_do_erro(erro)}): dá para voltar só a conversa.`;
  });
}

function listada(s) {
  return tela.sessoes.includes(s);
}

export async function voltar_ate(s, item, conversa, codigo) {
  if (s.fechando || !listada(s)) return;
  if (codigo) {
    let erro = '';
    try {
      const r = await pedido_de_controle(s, { subtype: 'rewind_files', user_message_id: item.uuid }, PRAZO_DA_VOLTA_MS);
      if (r && r.error) erro = String(r.error);
      else if (r && r.canRewind === false) erro = 'o claude não tem como voltar o código daqui';
    } catch (e) {
      erro = texto_do_erro(e);
    }
    if (erro) {
      registrar_erro(`aba ${s.id}: voltar o código: ${erro}`);
      avisar_na_barra(s, `O código não voltou: ${erro}. Nada mudou.`);
      return;
    }
    registrar(`aba ${s.id}: código de volta a antes do pedido ${item.uuid}`);
  }
  if (!conversa) {
    definir_aviso_da_capa('O código voltou a antes daquele pedido. A conversa continua como estava.');
    renderizar();
    return;
  }
  const pai = item.pai || '';
  const retomada = para_retomar(s, pai, s.remoto === 'ligado');
  const titulo = s.titulo;
  registrar(`aba ${s.id}: conversa de volta a antes do pedido ${item.uuid} (fork em ${pai || 'nada: conversa nova'})`);
  em_mudanca.add(s);
  await fechar_e_esperar(s);
  const origem = s.transcript;
  const nova = await abrir_sessao('claude', s.conta, s.cwd, !!retomada.sessao, retomada, false, { aba: s, campo: false });
  if (retomada.sessao && nova.viva) mostrar_previa(nova, origem, item.uuid).catch(registrar_erro);
  ler_ultimo_pedido(nova, origem, item.uuid).catch(registrar_erro);
  if (titulo) {
    nova.titulo = titulo;
    nova.tituloPedido = titulo;
  }
  nova.rascunho = String(item.texto ?? '');
  if (tela.selecionada === nova) mostrar_rascunho(nova);
  renderizar();
}

export async function bifurcar(s, item) {
  const titulo = Array.from(`${nome_visivel(s)} · bifurcada`).slice(0, 100).join('');
  registrar(`aba ${s.id}: bifurcada antes do pedido ${item.uuid}`);
  const retomada = para_retomar(s, item.pai || '', false);
  const origem = s.transcript;
  const nova = await abrir_sessao('claude', s.conta, s.cwd, !!retomada.sessao, retomada, false, null);
  if (retomada.sessao && nova.viva) mostrar_previa(nova, origem, item.uuid).catch(registrar_erro);
  ler_ultimo_pedido(nova, origem, item.uuid).catch(registrar_erro);
  nova.titulo = titulo;
  nova.tituloPedido = titulo;
  nova.rascunho = String(item.texto ?? '');
  if (tela.selecionada === nova) mostrar_rascunho(nova);
  renderizar();
}

export function acoes_do_pedido(s, item) {
  const barra = el('div', 'pedido-acoes');
  const voltar = el('button', 'botao-mini', 'Voltar até aqui');
  voltar.type = 'button';
  voltar.title = 'Desfazer a partir deste pedido: o código, a conversa ou os dois. O pedido volta para o campo.';
  voltar.addEventListener('click', () => {
    const pedido = barra.parentElement;
    if (pedido) abrir_voltar(s, item, pedido);
  });
  const bif = el('button', 'botao-mini', 'Bifurcar daqui');
  bif.type = 'button';
  bif.title = 'Abrir outra sessão com a conversa até antes deste pedido. Esta continua como está.';
  bif.addEventListener('click', () => bifurcar(s, item).catch(registrar_erro));
  barra.append(voltar, bif);
  return barra;
}
