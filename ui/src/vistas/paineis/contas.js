// Contas na lateral (#contas-lista): o uso de cada conta com os medidores de 5 h e 7 d, o aviso de
// login repetido, os totais das sessões e o botão que leva as sessões para outra conta. O uso vem
// de `uso_contas` (a cada 10 min, só para quem ficou sem leitura), das linhas de status e do
// stream-json; os detalhes (`contas_detalhe`) são relidos a cada minuto para saber o login.
import { formatar_compacto, formatar_dinheiro, hora_ou_dia, formatador } from '../../nucleo/ajudas.js';
import { $, el } from '../dom.js';
import { ambiente, tela } from '../../nucleo/estado.js';
import { janela_de_uso, uso_da_conta } from '../../sessoes/ganchos.js';
import { invocar } from '../../nucleo/nativo.js';
import { gravar_texto, ler_texto, nome_da_conta, versao_das_preferencias } from '../../nucleo/preferencias.js';
import { registrar, registrar_erro, texto_do_erro } from '../../nucleo/registro.js';
import { renderizar } from '../../nucleo/render.js';
import { definir_remoto_visto } from '../../sessoes/remoto.js';
import { contas_estado, mesmo_login, sessoes_da_conta, texto_de_uso } from '../../sessoes/contas.js';

export { contas_estado, mesmo_login, texto_de_uso };
import { objeto } from '../../nucleo/valores.js';
import { pedir } from '../../nucleo/sinais.js';

const { oferecer_levar_todas } = pedir;

export const LER_USO_A_CADA_MS = 600000;
export const LER_CONTAS_A_CADA_MS = 60000;
export const CHAVE_FECHADAS = 'uvo.contasFechadas';
export const SEM_PLANO = 'conta sem limite de plano';


// ---- leituras ----

export async function ler_uso(contas = null) {
  if (contas_estado.lendo) return;
  if (Array.isArray(contas) && contas.length === 0) return;
  contas_estado.lendo = true;
  renderizar();
  try {
    const respostas = await invocar('uso_contas', { contas: Array.isArray(contas) ? contas : null });
    for (const r of Array.isArray(respostas) ? respostas : []) {
      const resposta = objeto(r);
      if (typeof resposta.conta !== 'string') continue;
      const uso = uso_da_conta(resposta.conta);
      if (resposta.limites !== undefined && resposta.limites !== null) {
        const limites = objeto(resposta.limites);
        const cinco = janela_de_uso(limites.five_hour);
        const sete = janela_de_uso(limites.seven_day);
        if (cinco) uso.cincoH = cinco;
        else delete uso.cincoH;
        if (sete) uso.seteD = sete;
        else delete uso.seteD;
        uso.lidoEm = ambiente.agora();
        delete uso.semLeitura;
      } else if (uso.lidoEm === undefined) {
        uso.semLeitura = typeof resposta.erro === 'string' && resposta.erro ? resposta.erro : SEM_PLANO;
      }
    }
  } catch (e) {
    registrar_erro(`uso_contas: ${texto_do_erro(e)}`);
  } finally {
    contas_estado.lendo = false;
    renderizar();
  }
}

export async function ler_contas() {
  let detalhes;
  try {
    detalhes = await invocar('contas_detalhe', {});
  } catch {
    return; // a próxima leitura, daqui a um minuto, tenta de novo
  }
  const trocadas = [];
  for (const d of Array.isArray(detalhes) ? detalhes : []) {
    const det = objeto(d);
    if (typeof det.nome !== 'string') continue;
    const login = det.logada === true && typeof det.email === 'string' ? det.email.toLowerCase() : null;
    if (contas_estado.login.has(det.nome) && contas_estado.login.get(det.nome) !== login) trocadas.push(det.nome);
    contas_estado.login.set(det.nome, login);
    definir_remoto_visto(det.nome, det.remotoVisto === true);
  }
  if (trocadas.length) {
    registrar(`contas: login trocado fora do UVO em ${trocadas.join(', ')}; relendo o uso`);
    for (const c of trocadas) tela.uso.delete(c);
    ler_uso(trocadas);
  }
  renderizar();
}

// Uso relido do zero: o registro some e só esta conta é perguntada.
export function esquecer_uso(conta) {
  tela.uso.delete(conta);
}

// ---- desenho ----

const fmtRenovacao = formatador(Intl.DateTimeFormat, { dateStyle: 'short', timeStyle: 'short' });

export function montar_medidor(rotulo, janela, agora = ambiente.agora()) {
  const div = el('div', 'medidor');
  const barra = el('span', 'medidor-barra');
  const valor = el('span', 'medidor-valor', '—');
  const renova = el('span', 'medidor-renova', '');
  div.append(el('span', 'medidor-rotulo', rotulo), barra, valor, renova);
  if (!janela) return div;
  const p = Math.min(100, Math.max(0, Number(janela.pct) || 0));
  const redondo = Math.round(p);
  div.dataset.nivel = p >= 90 ? 'critico' : p >= 70 ? 'alerta' : 'ok';
  barra.setAttribute('role', 'meter');
  barra.setAttribute('aria-label', `${rotulo}: ${redondo}% usado`);
  barra.setAttribute('aria-valuenow', String(redondo));
  barra.setAttribute('aria-valuemin', '0');
  barra.setAttribute('aria-valuemax', '100');
  const cheio = el('span');
  cheio.style.width = `${p}%`;
  barra.appendChild(cheio);
  valor.textContent = `${redondo}%`;
  if (janela.renova !== null && janela.renova !== undefined) {
    renova.textContent = hora_ou_dia(janela.renova, agora);
    renova.title = `A janela de ${rotulo} renova em ${fmtRenovacao().format(new Date(janela.renova))}`;
  }
  return div;
}

function sessoes_vivas(conta) {
  return tela.sessoes.filter((s) => s.tipo === 'claude' && s.conta === conta && s.estado !== 'encerrada').length;
}

function linha_sem_leitura(uso) {
  if (contas_estado.lendo) return 'Lendo o uso da conta…';
  if (uso?.semLeitura === 'sem login') return 'Conta sem login: entre por Configurações → Contas.';
  if (uso?.semLeitura) return `Sem leitura de limite (${uso.semLeitura}).`;
  return 'Sem leitura de limite ainda: ela chega quando uma sessão desta conta responder.';
}

function totais(conta) {
  let tokens = 0;
  let custo = 0;
  for (const s of tela.sessoes) {
    if (s.tipo !== 'claude' || s.conta !== conta) continue;
    if (typeof s.tokens === 'number') tokens += s.tokens;
    if (typeof s.custo === 'number') custo += s.custo;
  }
  return { tokens, custo };
}

function bloco_da_conta(conta, agora) {
  const div = el('div', 'conta');
  div.setAttribute('role', 'listitem');
  div.dataset.conta = conta;
  const topo = el('div', 'conta-topo');
  const n = sessoes_vivas(conta);
  topo.append(el('span', 'conta-nome', nome_da_conta(conta)), el('span', 'conta-sessoes', n === 1 ? '1 sessão' : `${n} sessões`));
  const login = contas_estado.login.get(conta);
  if (login) topo.title = `logada como ${login}`;
  div.appendChild(topo);

  const iguais = mesmo_login(conta);
  if (iguais.length) {
    div.appendChild(el('div', 'conta-aviso',
      `Mesmo login de ${iguais.map(nome_da_conta).join(' e ')} (${login}): o uso é um só.`));
  }

  const uso = tela.uso.get(conta);
  if (uso && (uso.cincoH || uso.seteD)) {
    div.append(montar_medidor('5 h', uso.cincoH ?? null, agora), montar_medidor('7 d', uso.seteD ?? null, agora));
  } else {
    div.appendChild(el('div', 'conta-sem-leitura', linha_sem_leitura(uso)));
  }

  const { tokens, custo } = totais(conta);
  if (tokens !== 0 || custo !== 0) {
    div.appendChild(el('div', 'conta-pe', `${formatar_compacto(tokens)} tokens · ${formatar_dinheiro(custo)} nas sessões do UVO`));
  }

  const levaveis = sessoes_da_conta(conta).length;
  if (levaveis > 0 && tela.contas.length - 1 > iguais.length) {
    const b = el('button', 'botao-link conta-levar',
      levaveis === 1 ? 'Levar a sessão para outra conta…' : `Levar as ${levaveis} sessões para outra conta…`);
    b.type = 'button';
    b.addEventListener('click', () => oferecer_levar_todas(conta));
    div.appendChild(b);
  }
  return div;
}

function atualizar_dica_de_rolagem(lista) {
  const mais = lista.scrollHeight - lista.scrollTop - lista.clientHeight > 2;
  lista.classList.toggle('mais-abaixo', mais);
}

// O que a lista mostra, em texto: igual ao do último desenho, a lista fica como está (um clique no
// meio de um redesenho não cai num botão que saiu e voltou).
let ultimaAssinatura = '';

function assinatura_da_lista(agora) {
  return JSON.stringify([contas_estado.lendo, tela.contas.map((c) => [c, nome_da_conta(c), sessoes_vivas(c),
    contas_estado.login.get(c), mesmo_login(c), tela.uso.get(c), totais(c), sessoes_da_conta(c).length,
    Math.floor(agora / 60000)])]);
}

let preferenciasAplicadas = 0;

export function desenhar_contas() {
  const lista = $('contas-lista');
  if (!lista) return;
  // O arquivo das preferências trouxe outro valor do que o navegador tinha no começo.
  if (versao_das_preferencias() !== preferenciasAplicadas) {
    preferenciasAplicadas = versao_das_preferencias();
    mostrar_lista_de_contas(ler_texto(CHAVE_FECHADAS) !== '1');
  }
  const agora = ambiente.agora();
  const assinatura = assinatura_da_lista(agora);
  if (assinatura === ultimaAssinatura && lista.childElementCount > 0) return;
  ultimaAssinatura = assinatura;
  const cab = el('div', 'medidor medidor-cab');
  cab.setAttribute('aria-hidden', 'true');
  cab.append(el('span'), el('span'), el('span', 'medidor-valor', 'uso'), el('span', 'medidor-renova', 'renova'));
  const total = $('contas-total');
  if (total) total.textContent = String(tela.contas.length);
  lista.replaceChildren(cab, ...tela.contas.map((c) => bloco_da_conta(c, agora)));
  atualizar_dica_de_rolagem(lista);
}

// ---- recolher a lista ----

export function abrir_lista_de_contas(aberta) {
  const lista = mostrar_lista_de_contas(aberta);
  if (!lista) return;
  gravar_texto(CHAVE_FECHADAS, aberta ? '0' : '1');
  if (aberta) atualizar_dica_de_rolagem(lista);
}

function mostrar_lista_de_contas(aberta) {
  const botao = $('contas-alternar');
  const lista = $('contas-lista');
  const secao = $('contas');
  if (!botao || !lista || !secao) return null;
  botao.setAttribute('aria-expanded', aberta ? 'true' : 'false');
  lista.hidden = !aberta;
  secao.classList.toggle('fechada', !aberta);
  return lista;
}

// Relógios da página: o uso de quem ficou 10 min sem leitura e os logins a cada minuto.
function contas_sem_leitura_recente() {
  const agora = ambiente.agora();
  return tela.contas.filter((c) => {
    const uso = tela.uso.get(c);
    return !uso || uso.lidoEm === undefined || agora - uso.lidoEm >= LER_USO_A_CADA_MS;
  });
}

export function tique_do_uso() {
  ler_uso(contas_sem_leitura_recente());
}

export function instalar_contas() {
  const botao = $('contas-alternar');
  const lista = $('contas-lista');
  if (botao) botao.addEventListener('click', () => abrir_lista_de_contas(botao.getAttribute('aria-expanded') !== 'true'));
  if (lista) {
    lista.addEventListener('scroll', () => atualizar_dica_de_rolagem(lista), { passive: true });
    if (typeof ResizeObserver === 'function') new ResizeObserver(() => atualizar_dica_de_rolagem(lista)).observe(lista);
  }
  // Como ficou da última vez, sem gravar de novo o que acabou de ser lido nem medir a lista: medir
  // aqui forçaria o leiaute da página inteira antes da primeira tela, e o primeiro quadro já mede a
  // lista desenhada (desenhar_contas).
  mostrar_lista_de_contas(ler_texto(CHAVE_FECHADAS) !== '1');
  setInterval(tique_do_uso, LER_USO_A_CADA_MS);
  setInterval(() => {
    ler_contas().catch(registrar_erro);
  }, LER_CONTAS_A_CADA_MS);
}

// Só para os testes.
export function esquecer_contas() {
  contas_estado.lendo = false;
  ultimaAssinatura = '';
  contas_estado.login.clear();
  contas_estado.remotoVisto.clear();
}
