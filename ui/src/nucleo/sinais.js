// Pedidos a uma vista sem importá-la. O modelo das sessões (e uma vista que precisa de outra) chama
// aqui um pedido pelo nome — focar o campo, reler a conversa, perguntar na barra —, e principal.js
// liga, ao começar, cada nome à função da vista que o atende. Quem pede não conhece quem atende: a
// camada de baixo continua sem saber da de cima, e nenhuma vista importa outra para fazê-la agir.
// Um nome que não existe falha já no import (desestruturar `pedir` com um nome errado lança).

// Cada pedido e o que ele devolve enquanto ninguém o atende (um módulo testado sozinho, uma vista
// que ainda não chegou): nada, ou o valor neutro de quem pergunta.
const NEUTROS = {
  // A sessão: o campo ou o terminal dela com o foco; o rascunho dela no composer.
  focar_sessao: undefined,
  mostrar_rascunho: undefined,
  // O campo de renomear no lugar do nome do cabeçalho.
  editar_titulo: undefined,
  // O terminal de uma sessão nova na página: as teclas e a colagem de arquivos; as teclas digitadas
  // enquanto ele ainda não existe, guardadas e depois entregues a ele.
  ligar_teclas_da_sessao: undefined,
  guardar_teclas: undefined,
  entregar_teclas_a_sessao: undefined,
  // Páginas inteiras (configurações, histórico, conectores) e os painéis das colunas.
  fechar_paineis: undefined,
  // A barra de confirmação.
  esconder_confirmacao: undefined,
  avisar_na_barra: undefined,
  perguntar_na_barra: undefined,
  pedir_encerrar: undefined,
  // O composer.
  tentar_envio_pendente: undefined,
  atualizar_capa: undefined,
  definir_aviso_da_capa: undefined,
  // O que a colagem ou o soltar de arquivos fazem: os caminhos digitados na sessão.
  digitar_caminhos: Promise.resolve(),
  colagem_de_arquivos: false,
  // Um seletor de modelo, effort ou modo cuja troca falhou: redesenhado do estado da sessão.
  refazer_seletor: undefined,
  // A conversa lida do transcript.
  reler_se_mostrada: undefined,
  reler_em_seguida: undefined,
  esquecer_conversa: undefined,
  mostrar_conversa: undefined,
  mostrar_previa: Promise.resolve(),
  desenhar_ao_vivo: undefined,
  // A conversa e o composer vêm num pedaço à parte: a promessa de ele chegar (ou de a falha já estar
  // na página), ou nada quando ele já chegou.
  carregar_conversa: undefined,
  // O painel de terminal.
  fechar_terminal: undefined,
  terminal_terminou: undefined,
  terminal_maximizado: false,
  painel_visivel: false,
  colar_no_terminal: undefined,
  alternar_painel: undefined,
  novo_terminal: undefined,
  // O seletor de sessão nova.
  abrir_seletor: undefined,
  // Contas e uso (a coluna da esquerda) e o aviso de atualização.
  ler_contas: Promise.resolve(),
  ler_uso: Promise.resolve(),
  esquecer_uso: undefined,
  mostrar_atualizacao: undefined,
  // Troca de conta: a aba que passa para a sessão nova; a oferta no limite da conta.
  passar_a_aba: undefined,
  oferecer_no_limite: undefined,
  oferecer_levar_todas: undefined,
  // Artefatos e o visualizador de arquivos.
  artefato_publicado: undefined,
  abrir_artefato: Promise.resolve(),
  reler_lista_de_artefatos: undefined,
  reler_arquivo_se_mostrado: undefined,
};

const atendentes = new Map();

// principal.js: { nome: função }. Cada chamada troca a tabela inteira (não há ligação aos poucos).
export function ligar_sinais(tabela) {
  const novos = new Map();
  for (const [nome, fn] of Object.entries(tabela)) {
    if (!(nome in NEUTROS)) throw new TypeError(`pedido a uma vista que não existe: ${nome}`);
    if (typeof fn !== 'function') throw new TypeError(`o pedido ${nome} não é atendido por uma função`);
    novos.set(nome, fn);
  }
  atendentes.clear();
  for (const [nome, fn] of novos) atendentes.set(nome, fn);
}

export const NOMES_DOS_SINAIS = Object.freeze(Object.keys(NEUTROS));

const chamadas = Object.fromEntries(NOMES_DOS_SINAIS.map((nome) => [nome, (...args) => {
  const fn = atendentes.get(nome);
  return fn ? fn(...args) : NEUTROS[nome];
}]));

// `const { focar_sessao } = pedir;` — um nome fora da lista lança na hora.
export const pedir = new Proxy(Object.freeze(chamadas), {
  get(alvo, nome) {
    if (typeof nome === 'string' && !(nome in alvo)) throw new TypeError(`pedido a uma vista que não existe: ${nome}`);
    return alvo[nome];
  },
});
