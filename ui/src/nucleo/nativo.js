// Única porta da página para o lado nativo. Tudo passa por uma "ponte": a real fala com o
// programa pelo esquema uvo://; os testes trocam por uma falsa com definirPonte().
//
// Contrato da ponte:
//   invocar(comando, args)            -> Promise do resultado (JSON já lido); rejeita com o texto do erro
//   invocarBytes(comando, bytes, cab) -> idem, corpo de bytes (ArrayBuffer) e cabeçalhos (ex.: { tipo })
//   ouvir(evento, fn)                 -> função que desfaz a inscrição; fn recebe o valor do evento
//   abrirSaida(aoQuadro)              -> Promise da referência do canal (texto) para `ligar_saida`;
//                                        aoQuadro(Uint8Array, resta) recebe os quadros de bytes em ordem,
//                                        em pedaços assim que chegam: resta é quanto do mesmo quadro ainda
//                                        vem (0 ou ausente: o quadro acabou nesse pedaço)
//   versao()                          -> Promise da versão do programa (texto); opcional
//   dialogo(tipo, opcoes)             -> Promise do caminho escolhido (ou lista), null quando cancelado;
//                                        tipo 'pasta' ou 'arquivo'; opcoes {titulo, pasta, varios}
//   artefato(html)                    -> Promise do endereço de onde a moldura carrega o artefato

let ponte = null;

// Os 58 comandos do programa: a página não chama nada além deles (e do que a ponte oferece).
export const COMANDOS = new Set([
  'abrir', 'escrever', 'redimensionar', 'processado', 'fechar', 'registrar', 'atualizacao_procurar',
  'atualizacao_instalar', 'catalogo', 'artefato', 'conta_sair', 'titulo_da_conversa', 'fila_da_conversa',
  'artefatos_da_conversa', 'arquivos_da_conversa', 'artefatos_do_vastel', 'achar_arquivo', 'bytes_do_arquivo',
  'ver_arquivo', 'vastel_entrar', 'vastel_sair', 'uso_contas', 'cache_da_sessao', 'historico', 'ler_conversa',
  'conector_vastel_ligar', 'conector_vastel_desligar', 'conectores_terceiros', 'contas_detalhe', 'manter_acordado',
  'perfis_de_terminal', 'guardar_rotinas', 'rotina_montar', 'rotina_seguinte', 'responder_agenda',
  'mostrar_na_pasta', 'remover_conta', 'sessoes_para_retomar', 'guardar_sessoes', 'salvar_imagem',
  'abrir_no_navegador', 'copiar_conversa', 'conectores', 'acesso_de_fora', 'acesso_de_fora_apagar', 'config',
  'decidir', 'ligar_saida', 'vastel_estado', 'chamar_atencao', 'adicionar_conta', 'confiar_na_pasta',
  'confianca_da_pasta', 'acesso_de_fora_gravar', 'arquivos_copiados', 'rotinas_guardadas', 'preferencias',
  'guardar_preferencias',
]);

const desconhecido = (comando) => Promise.reject(`comando desconhecido: ${comando}`);

export function definirPonte(p) {
  ponte = p;
}

function atual() {
  if (!ponte) throw new Error('ponte com o lado nativo não definida');
  return ponte;
}

export function invocar(comando, args = {}) {
  if (!COMANDOS.has(comando)) return desconhecido(comando);
  if (!ponte) return Promise.reject('ponte com o lado nativo não definida');
  return ponte.invocar(comando, args);
}

export function invocarBytes(comando, bytes, cabecalhos = {}) {
  if (!COMANDOS.has(comando)) return desconhecido(comando);
  if (!ponte) return Promise.reject('ponte com o lado nativo não definida');
  return ponte.invocarBytes(comando, bytes, cabecalhos);
}

export function ouvir(evento, fn) {
  return atual().ouvir(evento, fn);
}

export function abrirSaida(aoQuadro) {
  return atual().abrirSaida(aoQuadro);
}

// A versão do programa que está rodando; '' quando a ponte não sabe dizer.
export async function versao_do_programa() {
  if (!ponte || typeof ponte.versao !== 'function') return '';
  const v = await ponte.versao();
  return typeof v === 'string' ? v : '';
}

// O diálogo de pasta do sistema, modal à janela (não é um dos comandos): o caminho ou null.
export async function escolher_pasta_no_sistema({ titulo = '', pasta = '' } = {}) {
  if (!ponte || typeof ponte.dialogo !== 'function') throw new Error('diálogo de pasta sem ligação na ponte');
  const r = await ponte.dialogo('pasta', { titulo, pasta });
  return typeof r === 'string' && r ? r : null;
}

// O diálogo de arquivo do sistema: a lista dos caminhos escolhidos (vazia quando cancelado).
export async function escolher_arquivos_no_sistema({ titulo = '', pasta = '', varios = false } = {}) {
  if (!ponte || typeof ponte.dialogo !== 'function') throw new Error('diálogo de arquivo sem ligação na ponte');
  const r = await ponte.dialogo('arquivo', { titulo, pasta, varios });
  if (Array.isArray(r)) return r.filter((c) => typeof c === 'string' && c);
  return typeof r === 'string' && r ? [r] : [];
}

// A imagem da área de transferência (não é um dos comandos): a colagem da WebKitGTK não traz os
// bytes de uma imagem copiada, e a casca os lê. Um Blob PNG, ou null sem imagem.
export async function imagem_copiada_no_sistema() {
  if (!ponte || typeof ponte.imagemCopiada !== 'function') throw new Error('imagem copiada sem ligação na ponte');
  const r = await ponte.imagemCopiada();
  return r && typeof r.arrayBuffer === 'function' ? r : null;
}

// O HTML de um artefato vai para a casca (não é um dos comandos), que o serve de um esquema próprio
// com a política dele: scripts e estilos do documento rodam, rede e ponte não. O endereço para a moldura.
export async function endereco_do_artefato_no_sistema(html) {
  if (!ponte || typeof ponte.artefato !== 'function') throw new Error('artefato sem ligação na ponte');
  const r = await ponte.artefato(String(html ?? ''));
  if (typeof r !== 'string' || !r) throw new Error('a casca não deu o endereço do artefato');
  return r;
}
