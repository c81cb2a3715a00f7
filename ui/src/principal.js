// Ponto de entrada da interface: liga a ponte, os passos de desenho, as alças das colunas e os
// relógios da página, e desenha o primeiro quadro.
import { agenda } from './agenda_ganchos.js';
import { desenhar_cabecalho, instalar_cabecalho, tique_do_cabecalho } from './cabecalho.js';
import { $ } from './dom.js';
import { ambiente, configurar_ambiente, tela } from './estado.js';
import { instalar_alca } from './larguras.js';
import { desenhar_lista } from './lateral.js';
import { definirPonte } from './nativo.js';
import { criarPonteReal } from './ponte_real.js';
import { linha_de_teclas, registrar_erro, vigiar_erros } from './registro.js';
import { ao_desenhar, antes_de_desenhar, desenhos_feitos, renderizar } from './render.js';
import * as seguir from './seguir.js';
import * as canal_fluxo from './canal_fluxo.js';
import * as costuras from './costuras.js';
import * as decisoes from './decisoes.js';
import * as ganchos from './ganchos.js';
import * as mensagens from './mensagens.js';
import * as saida from './saida.js';
import * as sessoes from './sessoes.js';
import * as abertura from './abertura.js';
import * as aspas from './aspas.js';
import * as atualizacao from './atualizacao.js';
import * as confianca from './confianca.js';
import * as escrita from './escrita.js';
import * as inicio from './inicio.js';
import * as painel from './painel.js';
import * as teclas_terminal from './teclas_terminal.js';
import * as vistas from './vistas.js';
import { ligar_xterm } from './vista_xterm.js';
import * as caixa_de_decisao from './caixa_de_decisao.js';
import * as composer from './composer.js';
import * as conversa from './conversa.js';
import * as markdown from './markdown.js';
import { definir_cabecalho } from './cabecalho.js';
import * as agentes from './paineis/agentes.js';
import * as configuracoes from './paineis/configuracoes.js';
import * as contas from './paineis/contas.js';
import * as historico from './paineis/historico.js';
import * as troca_de_conta from './paineis/troca_de_conta.js';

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

  // Abas: abrir, mostrar e fechar; o painel de terminal; a pergunta de confiança na área de
  // diálogos; o aviso do consumo a cada 50 ms.
  ligar_xterm();
  costuras.definir_costuras({ linhas_da_tela: (s) => vistas.linhas_da_tela(s.term) });
  abertura.instalar_abertura();
  painel.instalar_painel();
  ao_desenhar('quadro', confianca.desenhar_area_de_dialogo);
  confianca.instalar_guarda($('quadro-claude'));
  escrita.ligar_relogio_de_aviso();

  // Conversa: Markdown, a vista lida do transcript, o composer e a caixa de decisão.
  markdown.instalar_markdown();
  conversa.instalar_conversa();
  composer.instalar_composer();
  caixa_de_decisao.instalar_caixa_de_decisao();

  // Em volta das sessões: contas e uso, troca de conta, mapa dos agentes, histórico e configurações.
  contas.instalar_contas();
  contas.ligar_troca({
    sessoes_da_conta: troca_de_conta.sessoes_da_conta,
    oferecer_levar_todas: (conta) => troca_de_conta.oferecer_levar_todas(conta),
  });
  troca_de_conta.instalar_troca_de_conta();
  definir_cabecalho({ seletor_conta: troca_de_conta.seletor_de_conta });
  agentes.instalar_mapa();
  historico.instalar_historico();
  configuracoes.instalar_configuracoes();

  renderizar();

  // O canal de saída primeiro, depois os ouvintes, e só então `config` e as abas: nada que o lado
  // nativo mande se perde.
  inicio.iniciar_com_o_nativo().catch(registrar_erro);
}

// Alavancas para os testes de navegador; só existem com a ponte falsa ou sob automação.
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
    abertura,
    aspas,
    atualizacao,
    confianca,
    escrita,
    inicio,
    painel,
    teclas_terminal,
    vistas,
    caixa_de_decisao,
    composer,
    conversa,
    markdown,
    agentes,
    configuracoes,
    contas,
    historico,
    troca_de_conta,
  };
}

if (typeof document !== 'undefined') {
  // No programa, só quando o WebKitWebDriver o controla (o programa só deixa com o argumento de
  // teste): os testes de ponta a ponta usam as mesmas alavancas.
  if (ponteDeTeste || globalThis.navigator?.webdriver === true) expor_para_testes();
  iniciar();
}
