// Ponto de entrada da interface: liga a ponte, os passos de desenho, as alças das colunas e os
// relógios da página, e desenha o primeiro quadro.
import {
  clique_cego_no_encerrar, desenhar_cabecalho, editar_titulo, instalar_cabecalho, instalar_remoto, tique_do_cabecalho,
} from './vistas/cabecalho.js';
import { $ } from './vistas/dom.js';
import { ambiente, configurar_ambiente, tela } from './nucleo/estado.js';
import { instalar_alca } from './vistas/larguras.js';
import { desenhar_lista } from './vistas/lateral.js';
import { definirPonte, escolher_arquivos_no_sistema } from './nucleo/nativo.js';
import { criarPonteReal } from './nucleo/ponte_real.js';
import { linha_de_teclas, registrar_erro, vigiar_erros } from './nucleo/registro.js';
import { definir_passos, desenhos_feitos, renderizar } from './nucleo/render.js';
import { ligar_sinais, pedir } from './nucleo/sinais.js';
import * as seguir from './vistas/seguir.js';
import * as canal_fluxo from './sessoes/canal_fluxo.js';
import * as decisoes from './sessoes/decisoes.js';
import * as saida from './sessoes/saida.js';
import * as sessoes from './sessoes/sessoes.js';
import * as abertura from './sessoes/abertura.js';
import { na_faixa } from './nucleo/atualizacao.js';
import * as confianca from './vistas/confianca.js';
import * as escrita from './sessoes/escrita.js';
import * as inicio from './inicio.js';
import { carregar_perfis } from './sessoes/perfis.js';
import * as teclas_terminal from './vistas/teclas_terminal.js';
import * as emulador from './sessoes/emulador.js';
import { ligar_fabrica } from './vistas/vistas.js';
import { criar_linha } from './vistas/lateral.js';
import { instalar_links } from './vistas/links.js';
import * as contas from './vistas/paineis/contas.js';
import * as troca_de_conta from './vistas/paineis/troca_de_conta.js';
import * as atalhos from './vistas/atalhos.js';
import * as confirmacao from './vistas/confirmacao.js';
import * as remoto from './sessoes/remoto.js';
import * as seletores_vista from './vistas/seletores.js';
import * as titulo from './sessoes/titulo.js';
import * as vigia_das_telas from './sessoes/vigia_das_telas.js';
import * as quadro_do_claude from './vistas/confianca/quadro_do_claude.js';
import * as soltar from './vistas/conversa/soltar.js';
import * as paginas from './vistas/paineis/paginas.js';
import * as painel_lateral from './vistas/paineis/painel_lateral.js';
import * as sob_demanda from './vistas/paineis/sob_demanda.js';
import * as rotinas from './sessoes/agenda/rotinas.js';
import { desenhar_avisos } from './vistas/avisos.js';
import * as reparticao from './vistas/reparticao.js';

// Ponte falsa dos testes de navegador: um módulo de teste a põe em globalThis antes deste
// script rodar. No programa nada a define, e a ponte real entra pelo esquema uvo:.
const ponteDeTeste = globalThis.__uvoPonteTeste;
if (ponteDeTeste) definirPonte(ponteDeTeste);
else if (globalThis.location?.protocol === 'uvo:') definirPonte(criarPonteReal());

// O painel de terminal, se já chegou.
const terminal = () => sob_demanda.painel_carregado('painel');
// Algo com o painel de terminal. Na primeira vez ele ainda vem, e o terminal pedido com ele só
// existe depois: o que a pessoa digita enquanto isso fica guardado para o shell (novo_terminal o
// entrega ou o larga); se o pedaço não vier, não há terminal e a guarda acaba.
function com_o_terminal(fn) {
  if (!terminal() && tela.selecionada && !tela.painelLateral) {
    teclas_terminal.guardar_teclas();
    sob_demanda.carregar_painel('painel').catch(() => teclas_terminal.largar_teclas(() => pedir.focar_sessao(tela.selecionada, { agora: true })));
  }
  return sob_demanda.com_painel('painel', fn);
}

// A conversa e o composer vêm num pedaço à parte, pedido logo depois da primeira tela.
sob_demanda.registrar_pedaco('conversa', {
  nome: 'a conversa', carregar: () => import('./pedaco_da_conversa.js'), instalar: 'instalar_pedaco_da_conversa',
});
const da_conversa = () => sob_demanda.painel_carregado('conversa');
// Com o pedaço já aqui, na hora (a ordem dos eventos fica a de sempre); senão quando ele chegar.
const com_a_conversa = (fn) => sob_demanda.com_painel('conversa', fn);

// A capa (conversa e composer) só se desenha com o pedaço. Uma sessão do claude mostrada antes dele
// o pede; se ele não veio, a mesma sessão não pede de novo a cada quadro (mostrá-la outra vez pede).
let capaQueFalhou = null;
function desenhar_capa() {
  const m = da_conversa();
  if (m) {
    m.composer.atualizar_capa();
    return;
  }
  const s = tela.selecionada;
  if (!s || s.tipo !== 'claude' || s === capaQueFalhou) return;
  sob_demanda.carregar_painel('conversa').catch(() => {
    capaQueFalhou = s;
  });
}

function desenhar_painel_de_terminal() {
  terminal()?.desenhar_painel();
}

// A caixa de decisão vem num pedaço pedido na primeira decisão da sessão mostrada; até ele chegar não
// há o que desenhar. Se não veio, só a decisão seguinte pede de novo (não a cada quadro).
let decisaoQueFalhou = null;
function desenhar_decisao() {
  const m = sob_demanda.painel_carregado('caixa_de_decisao');
  if (m) {
    m.desenhar_decisao();
    return;
  }
  const d = tela.selecionada && !tela.painelLateral ? tela.selecionada.decisoes[0] : null;
  if (!d || d === decisaoQueFalhou) return;
  sob_demanda.carregar_painel('caixa_de_decisao').catch(() => {
    decisaoQueFalhou = d;
  });
}

// O aviso de atualização vem num pedaço pedido só quando há o que mostrar: uma fase que aparece na
// faixa ou a seção "Versão" das Configurações abertas. Antes dele a faixa está escondida (index.html).
function mostrar_atualizacao() {
  const m = sob_demanda.painel_carregado('aviso_de_atualizacao');
  if (m) m.mostrar_atualizacao();
  else if (na_faixa() || $('config-versao-conteudo')) {
    sob_demanda.com_painel('aviso_de_atualizacao', (a) => a.mostrar_atualizacao());
  }
}

// Quem desenha o quê, num lugar só e na ordem em que roda. Os síncronos rodam a cada renderizar():
// guardar as sessões a reabrir, ligar as rotinas às sessões e pedir a máquina acordada. Os do quadro
// rodam uma vez por quadro de animação, da lateral ao painel de terminal.
export const PASSOS_DE_DESENHO = Object.freeze({
  sincronos: Object.freeze([
    abertura.guardar_sessoes_abertas,
    rotinas.ligar_rotinas_as_sessoes,
    remoto.pedir_acordado,
  ]),
  doQuadro: Object.freeze([
    desenhar_lista,
    desenhar_cabecalho,
    troca_de_conta.desenhar_seletor_de_conta,
    contas.desenhar_contas,
    sob_demanda.desenhar_paineis_carregados,
    desenhar_capa,
    desenhar_decisao,
    confianca.desenhar_area_de_dialogo,
    desenhar_painel_de_terminal,
    desenhar_avisos,
    // Depois de cada painel decidir se aparece: quem cabe ao lado do palco.
    reparticao.repartir_a_area,
  ]),
});

// Quem atende cada pedido a uma vista (nucleo/sinais.js): o modelo e as vistas pedem pelo nome, e
// só aqui se sabe qual vista faz o quê.
export const ATENDENTES = Object.freeze({
  focar_sessao: (...a) => com_a_conversa((m) => m.composer.focar_sessao(...a)),
  // O rascunho vai ao campo quando a capa se desenha pela primeira vez com o pedaço.
  mostrar_rascunho: (...a) => da_conversa()?.composer.mostrar_rascunho(...a),
  editar_titulo,
  ligar_teclas_da_sessao: (s) => {
    teclas_terminal.teclas_da_sessao(s);
    soltar.vigiar_colagem(s);
  },
  guardar_teclas: teclas_terminal.guardar_teclas,
  entregar_teclas_a_sessao: teclas_terminal.entregar_a_sessao,
  fechar_paineis: paginas.fechar_paineis,
  esconder_confirmacao: confirmacao.esconder_confirmacao,
  avisar_na_barra: confirmacao.avisar_na_barra,
  perguntar_na_barra: confirmacao.perguntar_na_barra,
  pedir_encerrar: confirmacao.pedir_encerrar,
  // Um envio pendente só nasce no composer: sem o pedaço, não há nenhum.
  tentar_envio_pendente: (...a) => da_conversa()?.composer.tentar_envio_pendente(...a),
  atualizar_capa: desenhar_capa,
  definir_aviso_da_capa: (...a) => com_a_conversa((m) => m.composer.definir_aviso_da_capa(...a)),
  refazer_seletor: seletores_vista.refazer_seletor,
  // Sem o pedaço nenhuma conversa está à mostra: nada a reler nem a esquecer (a capa lê tudo quando
  // ele chega).
  reler_se_mostrada: (...a) => da_conversa()?.conversa.reler_se_mostrada(...a),
  reler_em_seguida: (...a) => da_conversa()?.conversa.reler_em_seguida(...a),
  esquecer_conversa: (...a) => da_conversa()?.conversa.esquecer_conversa(...a),
  mostrar_conversa: (...a) => com_a_conversa((m) => m.conversa.mostrar_conversa(...a)),
  mostrar_previa: (...a) => Promise.resolve(com_a_conversa((m) => m.conversa.mostrar_previa(...a))),
  // A abertura espera o pedaço só enquanto ele não chegou; uma falha já está na faixa e no registro.
  carregar_conversa: () => (da_conversa() ? undefined : sob_demanda.carregar_painel('conversa').then(() => {}, () => {})),
  digitar_caminhos: soltar.digitar_caminhos,
  colagem_de_arquivos: soltar.colagem_de_arquivos,
  desenhar_ao_vivo: (...a) => da_conversa()?.conversa.desenhar_ao_vivo(...a),
  // O painel de terminal vem na primeira vez que abre; antes dele não há terminal do painel.
  fechar_terminal: (t) => terminal()?.fechar_terminal(t),
  terminal_terminou: (...a) => terminal()?.terminal_terminou(...a),
  terminal_maximizado: () => terminal()?.painel_estado.maximizado ?? false,
  painel_visivel: () => terminal()?.painel_visivel() ?? false,
  colar_no_terminal: (caminhos) => terminal()?.colar_caminhos(caminhos),
  alternar_painel: () => com_o_terminal((m) => m.alternar_painel()),
  novo_terminal: (...a) => com_o_terminal((m) => m.novo_terminal(...a)),
  ler_contas: contas.ler_contas,
  ler_uso: contas.ler_uso,
  esquecer_uso: contas.esquecer_uso,
  mostrar_atualizacao,
  abrir_seletor: (...a) => sob_demanda.com_painel('seletor', (m) => m.abrir_seletor(...a)),
  passar_a_aba: troca_de_conta.passar_a_aba,
  oferecer_no_limite: troca_de_conta.oferecer_no_limite,
  oferecer_levar_todas: troca_de_conta.oferecer_levar_todas,
  artefato_publicado: (...a) => sob_demanda.com_painel('artefatos', (m) => m.artefato_publicado(...a)),
  abrir_artefato: (...a) => Promise.resolve(sob_demanda.com_painel('artefatos', (m) => m.abrir_artefato(...a))),
  reler_lista_de_artefatos: (...a) => sob_demanda.painel_carregado('artefatos')?.reler_lista_de_artefatos(...a),
  reler_arquivo_se_mostrado: (...a) => sob_demanda.painel_carregado('visor_de_arquivo')?.reler_arquivo_se_mostrado(...a),
});

// Liga a fábrica das vistas das abas e os pedidos às vistas (os testes no node ligam só os pedidos:
// a fábrica deles é a falsa).
export function ligar_vistas() {
  ligar_fabrica({ linha: criar_linha });
  ligar_sinais(ATENDENTES);
}

export function iniciar() {
  // Sem documento (o módulo carregado fora da janela) não há o que ligar.
  if (typeof document === 'undefined' || typeof window === 'undefined') return false;
  vigiar_erros(window);
  ligar_vistas();
  definir_passos(PASSOS_DE_DESENHO);

  instalar_cabecalho();
  seguir.instalar_seguimento($('conversas'));
  instalar_alca($('lateral'), 'lateral');
  instalar_alca($('agentes'), 'agentes');
  instalar_alca($('artefatos'), 'artefatos');
  instalar_alca($('agenda'), 'agenda');
  reparticao.instalar_reparticao();

  setInterval(renderizar, 30000); // tempos relativos e contagens andam sem outros eventos
  setInterval(tique_do_cabecalho, 1000);

  // Abas: abrir, mostrar e fechar; os perfis do terminal (o painel vem sob demanda); a guarda da área de
  // diálogos; o aviso do consumo a cada 50 ms.
  abertura.instalar_abertura();
  carregar_perfis();
  confianca.instalar_guarda($('quadro-claude'));
  escrita.ligar_relogio_de_aviso();

  // Links e menu de contexto do documento inteiro. A conversa e o composer vêm no pedaço da
  // conversa, pedido logo depois da primeira tela (inicio.js).
  instalar_links();

  // Em volta das sessões: contas e uso e troca de conta. Mapa dos agentes, histórico, configurações,
  // conectores, artefatos, rotinas, o seletor de sessão nova, a caixa de decisão, o painel de
  // terminal e o visualizador de arquivos vêm sob demanda, na primeira vez que abrem.
  contas.instalar_contas();
  troca_de_conta.instalar_troca_de_conta();

  // O caminho principal à mão: barra de confirmação, atalhos, seletores de modelo/effort/modo,
  // títulos e controle remoto.
  ligar_o_caminho_principal();
  ligar_a_conversa_a_fundo();

  renderizar();

  // O canal de saída primeiro, depois os ouvintes, e só então `config` e as abas: nada que o lado
  // nativo mande se perde.
  inicio.iniciar_com_o_nativo().catch(registrar_erro);
  return true;
}

function ligar_o_caminho_principal() {
  confirmacao.instalar_confirmacao();
  seletores_vista.instalar_seletores();
  instalar_remoto();
  atalhos.instalar_atalhos(window);

  // Botões do cabeçalho e da lateral que ainda não têm dono. Configurações, histórico, contas, o
  // mapa dos agentes e o seletor de conta do cabeçalho se ligam sozinhos nos próprios painéis.
  const clique = (id, fn) => $(id)?.addEventListener('click', () => fn(tela.selecionada));
  $('cab-encerrar')?.addEventListener('click', (ev) => {
    if (!clique_cego_no_encerrar(ev)) confirmacao.pedir_encerrar(tela.selecionada);
  });
  // Os que abrem um painel sob demanda: o clique carrega o pedaço na primeira vez.
  const abre = (id, nome, fn) => clique(id, () => sob_demanda.com_painel(nome, fn));
  abre('abrir-config', 'configuracoes', (m) => m.alternar_configuracoes());
  abre('abrir-historico', 'historico', (m) => m.alternar_historico());
  abre('abrir-conectores', 'conectores', (m) => m.alternar_conectores());
  // O botão de um painel que cedeu o lugar a outro o traz de volta à vista em vez de fechá-lo.
  const alterna = (id, nome, fn) => clique(id, () => {
    if (!reparticao.cedido(nome)) {
      sob_demanda.com_painel(nome, fn);
      return;
    }
    reparticao.trazer_a_frente(nome);
    renderizar();
  });
  alterna('cab-agentes', 'agentes', (m) => m.alternar_mapa());
  alterna('cab-agendar', 'agenda', (m) => m.alternar_agenda());
  clique('cab-painel', () => {
    apertado = false;
    com_o_terminal((m) => m.botao_do_cabecalho());
  });
  // O X entrega as teclas à página antes do clique, que só vem com o botão solto: a que a pessoa
  // digita logo depois iria ao botão. Ao apertar, se o clique vai mostrar um terminal, as teclas já
  // ficam guardadas para ele; o botão solto fora dele (sem clique) acaba a guarda.
  let apertado = false;
  $('cab-painel')?.addEventListener('mousedown', (ev) => {
    const s = tela.selecionada;
    if (ev.button !== 0 || !s || tela.painelLateral || (s.painelAberto && s.terminais.length)) return;
    ev.preventDefault();
    apertado = true;
    teclas_terminal.guardar_teclas();
    window.addEventListener('mouseup', () => setTimeout(() => {
      if (apertado) teclas_terminal.largar_teclas(() => pedir.focar_sessao(tela.selecionada, { agora: true }));
      apertado = false;
    }), { once: true, capture: true });
  });
  abre('nova-sessao', 'seletor', (m) => m.alternar_seletor());
  abre('vazio-nova', 'seletor', (m) => m.abrir_seletor());
  alterna('cab-artefatos', 'artefatos', (m) => m.alternar_artefatos());
  abre('artefatos-abrir', 'visor_de_arquivo', (m) => m.abrir_pelo_dialogo().catch(registrar_erro));

  // Relógios da página (os das contas e do uso ficam em paineis/contas.js).
  setInterval(vigia_das_telas.vigiar_quadros, vigia_das_telas.PERIODO_MS);
  setInterval(titulo.ler_todas_as_filas, titulo.PERIODO_DA_FILA_MS);
  setInterval(remoto.vigiar_rodape, remoto.PERIODO_DO_RODAPE_MS);
}

// A conversa a fundo: anexos, voltar e bifurcar, o painel lateral com o visualizador de arquivos,
// os caminhos citados, os diálogos lidos da tela e o botão de anexar.
function ligar_a_conversa_a_fundo() {
  painel_lateral.instalar_painel_lateral();
  quadro_do_claude.instalar_quadro();
  $('capa-anexar')?.addEventListener('click', () => anexar_pelo_dialogo().catch(registrar_erro));
}

// O botão de anexar do composer: o seletor de arquivos do sistema, na pasta da sessão.
async function anexar_pelo_dialogo() {
  const s = tela.selecionada;
  if (!s) return;
  const escolhidos = await escolher_arquivos_no_sistema({ titulo: 'Anexar arquivos', pasta: s.cwd, varios: true });
  if (!escolhidos.length || tela.selecionada !== s) return;
  soltar.soltar_na_sessao(escolhidos);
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
    definir_passos,
    PASSOS_DE_DESENHO,
    desenhos_feitos,
    canal_fluxo,
    decisoes,
    saida,
    abertura,
    escrita,
    vistas: emulador,
    paginas,
    rotinas,
    sob_demanda,
    // A leitura dos corpos JSON grandes da ponte real, para a ponte falsa responder pelo mesmo caminho.
    json_grande: () => import('./nucleo/json_grande.js'),
  };
  // Os painéis sob demanda e as partes do pedaço da conversa, depois que chegam (antes disso,
  // undefined).
  for (const nome of sob_demanda.NOMES_DOS_PAINEIS) {
    Object.defineProperty(globalThis.__uvoTeste, nome, { get: () => sob_demanda.painel_carregado(nome) ?? undefined });
  }
  for (const nome of ['anexos', 'caminhos_citados', 'composer', 'conversa', 'markdown', 'voltar']) {
    Object.defineProperty(globalThis.__uvoTeste, nome, { get: () => da_conversa()?.[nome] });
  }
}

if (typeof document !== 'undefined') {
  // No programa, só quando o WebKitWebDriver o controla (o programa só deixa com o argumento de
  // teste): os testes de ponta a ponta usam as mesmas alavancas.
  if (ponteDeTeste || globalThis.navigator?.webdriver === true) expor_para_testes();
  iniciar();
}
