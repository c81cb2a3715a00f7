// Pontos onde as partes da página que ainda não estão aqui se ligam ao condutor das sessões
// (saída, canal do stream-json, mensagens e ganchos). Cada parte registra as suas funções com
// definir_costuras; até lá vale o comportamento mínimo abaixo, que nunca quebra a página.
import { registrar, registrar_erro } from './registro.js';
import { renderizar } from './render.js';
import { ambiente, tela } from './estado.js';

// Transcript novo: sem título até o novo transcript dizer o seu; o título e a conversa são relidos.
function definir_transcript_basico(s, caminho) {
  const novo = String(caminho ?? '');
  if (novo === s.transcript) return;
  if (s.transcript) {
    s.titulo = '';
    s.tituloPedido = '';
  }
  s.transcript = novo;
  costuras.agendar_leitura_do_titulo(s, 0);
  costuras.reler_se_mostrada(s);
}

// Modo informado por um relato qualquer; entrar no plan guarda o modo de antes.
function mudar_modo_basico(s, id) {
  const modo = String(id ?? '');
  if (modo === 'plan' && s.modo && s.modo !== 'plan') s.modoAntesDoPlano = s.modo;
  s.modo = modo;
}

// Única porta para `remoto` vinda de fora (linha de status, stream, tela, transcript).
function marcar_remoto_basico(s, ligado, origem, endereco) {
  if (typeof endereco === 'string' && endereco) s.remotoUrl = endereco;
  if ((s.remoto === 'ligando' && !ligado) || (s.remoto === 'desligando' && ligado)) return;
  const novo = ligado ? 'ligado' : 'desligado';
  if (novo === s.remoto) return;
  s.remoto = novo;
  let linha = `remoto: aba ${s.id} ${novo} (${origem})`;
  if (ligado && s.remotoUrl) linha += ` ${s.remotoUrl}`;
  registrar(linha);
  renderizar();
}

// Tirar da lista: só o essencial (a abertura e o fechamento completos trocam esta função).
function remover_da_lista_basico(s) {
  const i = tela.sessoes.indexOf(s);
  if (i < 0) return;
  tela.sessoes.splice(i, 1);
  if (s.id && tela.porId.get(s.id) === s) tela.porId.delete(s.id);
  if (tela.selecionada === s) tela.selecionada = null;
  if (tela.conversaMostrada === s) tela.conversaMostrada = null;
  renderizar();
}

// Sem o composer, o foco vai ao terminal das abas que não são do claude.
// O foco vai depois do desenho do quadro: antes dele a área da sessão pode estar escondida.
function focar_sessao_basico(s) {
  ambiente.pedirQuadro(() => {
    if (s && tela.selecionada === s && s.tipo !== 'claude' && s.term && typeof s.term.focus === 'function') s.term.focus();
  });
}

// O rascunho da sessão mostrada vai para o campo do composer.
function mostrar_rascunho_basico(s) {
  const campo = typeof document !== 'undefined' ? document.getElementById('capa-campo') : null;
  if (campo && campo.value !== s.rascunho) campo.value = s.rascunho;
}

function item_ao_vivo_basico(texto) {
  const e = document.createElement('div');
  e.className = 'item item-texto';
  e.textContent = texto;
  return e;
}

// Uma costura ainda sem ligação diz o seu nome no registro quando é chamada, em vez de não fazer
// nada calada; devolve o valor neutro de quem a chama.
function falta(nome, valor = () => undefined) {
  return (...args) => {
    registrar_erro(`costura ${nome} ainda sem ligação`);
    return valor(...args);
  };
}

const PADRAO = {
  // título e transcript
  definir_transcript: definir_transcript_basico,
  agendar_leitura_do_titulo: falta('agendar_leitura_do_titulo'),
  titulo_lido_em: falta('titulo_lido_em', () => 0), // quando começou a última leitura do título (ms)
  mandar_titulo: falta('mandar_titulo'),
  // modo, remoto
  mudar_modo: mudar_modo_basico,
  marcar_remoto: marcar_remoto_basico,
  ligar_remoto: falta('ligar_remoto'),
  // composer
  tentar_envio_pendente: falta('tentar_envio_pendente'),
  desenhar_seletores_da_capa: falta('desenhar_seletores_da_capa'), // modelo, effort e modo de uma conversa nova
  trocar_modo: falta('trocar_modo', () => Promise.resolve()),
  trocar_modelo: falta('trocar_modelo', () => Promise.resolve(false)), // diz se o modelo entrou
  trocar_effort: falta('trocar_effort', () => Promise.resolve()),
  modelo_pelo_nome: falta('modelo_pelo_nome', () => ''),
  focar_sessao: focar_sessao_basico,
  rascunho_de_volta: falta('rascunho_de_volta'), // a mensagem que não saiu voltou ao campo da sessão
  // conversa
  reler_se_mostrada: falta('reler_se_mostrada'),
  reler_em_seguida: falta('reler_em_seguida'),
  item_ao_vivo: item_ao_vivo_basico, // (texto) → elemento do item "texto" em Markdown
  // caminhos citados, artefatos e arquivos
  // contas, decisões do terminal, telas
  conferir_decisoes_no_terminal: falta('conferir_decisoes_no_terminal'),
  linhas_da_tela: falta('linhas_da_tela', () => []), // as linhas da tela do terminal, de cima para baixo
  terminal_terminou: falta('terminal_terminou'),
  remover_da_lista: remover_da_lista_basico,
  // abertura, troca e fechamento de sessões
  descansar_confirmacao: falta('descansar_confirmacao'), // a barra de confirmação volta ao repouso
  mostrar_rascunho: mostrar_rascunho_basico, // (s) o rascunho da sessão no campo do composer
  esperar_remoto_na_tela: falta('esperar_remoto_na_tela', () => Promise.resolve(false)),
  esquecer_conversa: (s) => {
    if (tela.conversaMostrada === s) tela.conversaMostrada = null;
  },
  editar_titulo: falta('editar_titulo'),
  // início da página
  ouvir_atualizacao: falta('ouvir_atualizacao'), // progresso e instalação da atualização
  mostrar_atualizacao: falta('mostrar_atualizacao'),
  procurar_atualizacao: falta('procurar_atualizacao'),
  abrir_seletor: falta('abrir_seletor'), // seletor de sessão nova
  // controles do cabeçalho e da lateral que abrem painéis de outras partes
};

export const costuras = { ...PADRAO };

export function definir_costuras(parcial) {
  Object.assign(costuras, parcial);
}

// Os testes voltam ao comportamento mínimo entre um caso e outro.
export function restaurar_costuras() {
  for (const k of Object.keys(costuras)) delete costuras[k];
  Object.assign(costuras, PADRAO);
}
