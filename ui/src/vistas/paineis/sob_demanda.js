// Painéis que a primeira tela não mostra: cada um vem num pedaço próprio do pacote, pedido na
// primeira vez que a pessoa o abre (import() dinâmico, que o esbuild separa). Se o pedaço não
// carrega, a página diz isso numa faixa e a próxima abertura tenta de novo.
import { $, el } from '../dom.js';
import { registrar_erro, texto_do_erro } from '../../nucleo/registro.js';
import { renderizar } from '../../nucleo/render.js';

// Cada painel: o nome que a faixa de erro usa, o import() do seu módulo, a função dele que roda uma
// vez ao chegar (monta a página, liga os botões de dentro) e a que desenha a cada quadro depois.
// Os botões que abrem o painel são ligados por quem liga a página, não pelo painel.
const PAINEIS = {
  configuracoes: {
    nome: 'as Configurações', carregar: () => import('./configuracoes.js'), instalar: 'instalar_configuracoes',
    desenhar: 'acompanhar_preferencias',
  },
  historico: { nome: 'o histórico', carregar: () => import('./historico.js'), instalar: 'instalar_historico' },
  conectores: { nome: 'os conectores', carregar: () => import('./conectores.js'), instalar: 'instalar_conectores' },
  agentes: { nome: 'o mapa dos agentes', carregar: () => import('./agentes.js'), desenhar: 'desenhar_mapa' },
  visor_de_arquivo: { nome: 'o visualizador de arquivos', carregar: () => import('./visor_de_arquivo.js'), instalar: 'instalar_visor' },
  artefatos: {
    nome: 'os artefatos', carregar: () => import('./artefatos.js'), instalar: 'instalar_artefatos',
    desenhar: 'desenhar_lista_de_artefatos',
  },
  // Desenhada por um passo próprio (principal.js), na ordem de antes, e pedida na primeira decisão.
  caixa_de_decisao: {
    nome: 'a caixa de decisão', carregar: () => import('../caixa_de_decisao.js'), instalar: 'instalar_caixa_de_decisao',
  },
  seletor: { nome: 'o seletor de sessão nova', carregar: () => import('../seletor.js'), instalar: 'instalar_seletor' },
  // O painel de terminal: desenhado por um passo próprio (o último do quadro, principal.js).
  painel: { nome: 'o painel de terminal', carregar: () => import('../painel.js'), instalar: 'instalar_painel' },
  agenda: { nome: 'o painel de rotinas', carregar: () => import('./agenda.js'), desenhar: 'desenhar_agenda' },
  // Pedido só quando há o que mostrar (principal.js): uma fase na faixa ou a seção das configurações.
  aviso_de_atualizacao: { nome: 'o aviso de atualização', carregar: () => import('./aviso_de_atualizacao.js') },
  // O rodapé de diagnóstico: só no modo de diagnóstico, nas rodadas de estresse ou pelo atalho.
  diagnostico: { nome: 'o rodapé de diagnóstico', carregar: () => import('./diagnostico.js'), instalar: 'instalar_diagnostico' },
};

// Um pedaço que o topo da página liga (o da conversa junta duas vistas, e uma vista não importa
// outra): entra na mesma tabela, com a mesma faixa de erro e a mesma nova tentativa.
export function registrar_pedaco(nome, definicao) {
  PAINEIS[nome] = definicao;
}

const prontos = new Map(); // nome → módulo
const pedidos = new Map(); // nome → promessa do módulo, enquanto carrega
let trocarCarregador = null; // só os testes: (nome) => promessa do módulo

// O módulo do painel, se já chegou; senão null (quem desenha a cada quadro não espera).
export function painel_carregado(nome) {
  return prontos.get(nome) ?? null;
}

function mostrar_falha(nome, erro) {
  const faixa = $('falha-de-pedaco');
  if (!faixa) return;
  faixa.replaceChildren(
    el('span', null, `Não foi possível carregar ${PAINEIS[nome].nome} (${texto_do_erro(erro)}). Tente abrir de novo.`));
  const fechar = el('button', 'botao', 'Fechar');
  fechar.type = 'button';
  fechar.addEventListener('click', () => { faixa.hidden = true; });
  faixa.append(fechar);
  faixa.hidden = false;
}

function esconder_falha() {
  const faixa = $('falha-de-pedaco');
  if (faixa) faixa.hidden = true;
}

// Carrega o painel (uma vez; pedidos ao mesmo tempo dividem a espera). Uma falha é mostrada e
// esquecida: o pedido seguinte carrega de novo.
export function carregar_painel(nome) {
  const pronto = prontos.get(nome);
  if (pronto) return Promise.resolve(pronto);
  let pedido = pedidos.get(nome);
  if (!pedido) {
    pedido = (trocarCarregador ?? ((n) => PAINEIS[n].carregar()))(nome).then(
      (m) => {
        pedidos.delete(nome);
        if (!prontos.has(nome)) {
          const instalar = PAINEIS[nome].instalar;
          if (instalar) m[instalar]();
          prontos.set(nome, m);
        }
        esconder_falha();
        renderizar();
        return m;
      },
      (erro) => {
        pedidos.delete(nome);
        registrar_erro(`painel ${nome} não carregou: ${texto_do_erro(erro)}`);
        mostrar_falha(nome, erro);
        throw erro;
      });
    pedidos.set(nome, pedido);
  }
  return pedido;
}

// Faz algo com o painel: na hora, se ele já chegou (a ordem dos eventos fica a de sempre); senão
// quando chegar. Devolve o que fn devolve (numa promessa, se esperou); uma falha de carregar já
// foi mostrada e dá undefined.
export function com_painel(nome, fn) {
  const pronto = prontos.get(nome);
  if (pronto) return fn(pronto);
  return carregar_painel(nome).then(fn, () => undefined);
}

// O passo de cada quadro dos painéis que já chegaram.
export function desenhar_paineis_carregados() {
  for (const [nome, m] of prontos) {
    const desenhar = PAINEIS[nome].desenhar;
    if (!desenhar) continue;
    try {
      m[desenhar]();
    } catch (e) {
      registrar_erro(e);
    }
  }
}

// Só para os testes: troca o import() e esquece o que chegou.
export function definir_carregador(fn) {
  trocarCarregador = fn;
  prontos.clear();
  pedidos.clear();
}

export const NOMES_DOS_PAINEIS = Object.freeze(Object.keys(PAINEIS));
