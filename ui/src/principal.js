// Ponto de entrada da interface: liga a ponte, os passos de desenho, as alças das colunas e os
// relógios da página, e desenha o primeiro quadro.
import { agenda } from './agenda_ganchos.js';
import { desenhar_cabecalho, instalar_cabecalho, tique_do_cabecalho } from './cabecalho.js';
import { $ } from './dom.js';
import { ambiente, configurar_ambiente, tela } from './estado.js';
import { instalar_alca } from './larguras.js';
import { desenhar_lista } from './lateral.js';
import { definirPonte, invocar } from './nativo.js';
import { criarPonteReal } from './ponte_real.js';
import { linha_de_teclas, registrar_erro, vigiar_erros } from './registro.js';
import { ao_desenhar, antes_de_desenhar, desenhos_feitos, renderizar } from './render.js';
import { ligar_canal_de_saida, ouvir_eventos } from './saida.js';
import * as seguir from './seguir.js';
import * as canal_fluxo from './canal_fluxo.js';
import * as costuras from './costuras.js';
import * as decisoes from './decisoes.js';
import * as ganchos from './ganchos.js';
import * as mensagens from './mensagens.js';
import * as saida from './saida.js';
import * as sessoes from './sessoes.js';

// Ponte falsa dos testes de navegador: um módulo de teste a põe em globalThis antes deste
// script rodar. No programa nada a define, e a ponte real entra pelo esquema uvo:.
const ponteDeTeste = globalThis.__uvoPonteTeste;
if (ponteDeTeste) definirPonte(ponteDeTeste);
else if (globalThis.location?.protocol === 'uvo:') definirPonte(criarPonteReal());

export function iniciar() {
  vigiar_erros(window);

  antes_de_desenhar('rotinas', () => agenda.ligar_rotinas_as_sessoes());
  ao_desenhar('lista', desenhar_lista);
  ao_desenhar('cabecalho', desenhar_cabecalho);

  instalar_cabecalho();
  seguir.instalar_seguimento($('conversa'));
  instalar_alca($('lateral'), 'lateral');
  instalar_alca($('agentes'), 'agentes');
  instalar_alca($('artefatos'), 'artefatos');
  instalar_alca($('agenda'), 'agenda');

  setInterval(renderizar, 30000); // tempos relativos e contagens andam sem outros eventos
  setInterval(tique_do_cabecalho, 1000);

  renderizar();

  // Os eventos das abas e o canal de saída vêm antes de tudo: uma aba pode falar antes de
  // `abrir` responder.
  try {
    ouvir_eventos();
  } catch (e) {
    registrar_erro(e);
  }

  Promise.resolve()
    .then(() => ligar_canal_de_saida())
    .catch(registrar_erro)
    .then(() => invocar('config', {}))
    .then((config) => {
      if (config && typeof config === 'object') {
        tela.config = config;
        tela.contas = Array.isArray(config.contas) ? config.contas.slice() : [];
      }
      renderizar();
    })
    .catch(registrar_erro);
}

// Alavancas para os testes de navegador; só existem com a ponte falsa.
function expor_para_testes() {
  globalThis.__uvoTeste = {
    tela,
    ambiente,
    configurar_ambiente,
    sessoes,
    seguir,
    linha_de_teclas,
    renderizar,
    antes_de_desenhar,
    desenhos_feitos,
    canal_fluxo,
    costuras,
    decisoes,
    ganchos,
    mensagens,
    saida,
  };
}

if (typeof document !== 'undefined') {
  if (ponteDeTeste) expor_para_testes();
  iniciar();
}
