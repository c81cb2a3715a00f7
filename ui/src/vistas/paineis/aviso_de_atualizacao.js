// O aviso de atualização: a versão nova achada, a pergunta antes de instalar, as sessões a reabrir
// entregues ao lado nativo, o andamento do download e o resultado depois do reinício. O mesmo
// conteúdo aparece na faixa do topo da coluna da esquerda e na seção "Versão" das configurações.
// Vem num pedaço pedido só quando há o que mostrar; as procuras e os eventos do lado nativo são do
// núcleo (nucleo/atualizacao.js).
import { lista_para_retomar } from '../../sessoes/abertura.js';
import { encurtar, formatar_hora } from '../../nucleo/ajudas.js';
import { atualizacao, CHAVE_ATUALIZANDO, na_faixa, procurar_atualizacao } from '../../nucleo/atualizacao.js';
import { $, el, nos_com_opcoes } from '../dom.js';
import { tela } from '../../nucleo/estado.js';
import { invocar } from '../../nucleo/nativo.js';
import { gravar_texto } from '../../nucleo/preferencias.js';
import { registrar, registrar_erro, texto_do_erro } from '../../nucleo/registro.js';
import { nome_visivel } from '../../sessoes/sessoes.js';

const OCUPADA = new Set(['trabalhando', 'aguardando', 'esperando']);

export async function instalar_atualizacao() {
  const sessoes = lista_para_retomar();
  Object.assign(atualizacao, { fase: 'baixando', pct: null, erro: '' });
  mostrar_atualizacao();
  registrar(`atualização: instalando ${atualizacao.versao}, ${sessoes.length} sessões para reabrir`);
  gravar_texto(CHAVE_ATUALIZANDO, atualizacao.versao);
  try {
    await invocar('atualizacao_instalar', { sessoes });
  } catch (e) {
    gravar_texto(CHAVE_ATUALIZANDO, null);
    const msg = texto_do_erro(e);
    registrar_erro(msg);
    Object.assign(atualizacao, { fase: 'erro', erro: msg, erroAo: 'instalar' });
    mostrar_atualizacao();
  }
}

function botao(texto, primario, acao) {
  const b = el('button', primario ? 'botao primario' : 'botao', texto);
  b.type = 'button';
  b.addEventListener('click', acao);
  return b;
}

function texto(...partes) {
  const p = el('p', 'atu-texto');
  for (const x of partes) p.append(...(typeof x === 'string' ? nos_com_opcoes(x) : [x]));
  return p;
}

// O conteúdo de cada fase: parágrafos e a linha de botões.
export function conteudo_da_atualizacao() {
  const a = atualizacao;
  const v = `UVO ${a.versao}`;
  const nos = [];
  const botoes = [];
  switch (a.fase) {
    case 'disponivel': {
      nos.push(texto(el('b', null, v), ' disponível'));
      if (a.notas) {
        const notas = el('p', 'atu-notas', encurtar(a.notas, 120));
        notas.title = a.notas;
        nos.push(notas);
      }
      botoes.push(botao('Atualizar', true, () => {
        atualizacao.fase = 'confirmando';
        mostrar_atualizacao();
      }));
      break;
    }
    case 'confirmando': {
      const n = lista_para_retomar().length;
      let t = n
        ? `Atualizar fecha o UVO por alguns segundos, instala sem janela e reabre ${n === 1 ? 'a sessão aberta' : `as ${n} sessões abertas`} com --resume, cada uma na sua pasta e conta.`
        : 'Atualizar fecha o UVO por alguns segundos, instala sem janela e abre a versão nova.';
      const ocupadas = tela.sessoes.filter((s) => s.tipo === 'claude' && s.viva && OCUPADA.has(s.estado));
      if (ocupadas.length) {
        t += ` ${ocupadas.length === 1 ? 'Uma está' : `${ocupadas.length} estão`} no meio de algo (`
          + `${ocupadas.map(nome_visivel).join(', ')}): o que estiver rodando para.`;
      }
      nos.push(texto(t));
      botoes.push(botao('Atualizar agora', true, () => instalar_atualizacao().catch(registrar_erro)));
      botoes.push(botao('Agora não', false, () => {
        atualizacao.fase = 'disponivel';
        mostrar_atualizacao();
      }));
      break;
    }
    case 'baixando':
      nos.push(texto(`Baixando ${v}…${a.pct === null ? '' : ` ${a.pct}%`}`));
      break;
    case 'instalando':
      nos.push(texto(`Instalando ${v}: o UVO some por alguns segundos e volta sozinho.`));
      break;
    case 'atualizado':
      nos.push(texto(`Atualizado para o UVO ${a.atual}.`));
      botoes.push(botao('Ok', false, () => {
        atualizacao.fase = 'nada';
        mostrar_atualizacao();
      }));
      break;
    case 'procurando':
      nos.push(texto('Procurando versão nova…'));
      break;
    case 'erro': {
      const acao = a.erroAo === 'instalar' ? `instalar o ${v}` : 'procurar versão nova';
      const p = texto(`Não deu para ${acao}: ${a.erro}`);
      p.classList.add('atu-erro');
      nos.push(p);
      botoes.push(botao('Tentar de novo', false, () => procurar_atualizacao(true).catch(registrar_erro)));
      break;
    }
    default:
      // Antes da primeira procura não há o que dizer: quando o UVO procura, a descrição da seção já diz.
      if (a.procuradaEm) nos.push(texto(`Esta é a versão mais nova (procurada às ${formatar_hora(new Date(a.procuradaEm))}).`));
      botoes.push(botao('Procurar atualização', false, () => procurar_atualizacao(true).catch(registrar_erro)));
  }
  if (botoes.length) {
    const linha = el('div', 'atu-botoes');
    linha.append(...botoes);
    nos.push(linha);
  }
  return nos;
}

export function mostrar_atualizacao() {
  if (typeof document === 'undefined') return;
  const faixa = $('atualizacao');
  if (faixa) {
    const mostrar = na_faixa();
    if (mostrar) faixa.replaceChildren(...conteudo_da_atualizacao());
    else faixa.replaceChildren();
    faixa.hidden = !mostrar;
  }
  // O conteúdo vai na área própria da seção: o título "Versão" e a descrição ficam.
  const area = $('config-versao-conteudo');
  if (area) {
    const instalada = el('p', 'atu-texto', 'Versão instalada: ');
    instalada.appendChild(el('b', null, atualizacao.atual || '—'));
    area.replaceChildren(instalada, ...conteudo_da_atualizacao());
  }
}
