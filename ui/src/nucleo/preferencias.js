// Preferências, todas sob chaves "uvo.". O lado nativo as guarda num arquivo próprio, gravado
// inteiro a cada mudança (o armazenamento do navegador perde as últimas mudanças num desligamento
// e se zera sozinho quando o arquivo dele estraga); o armazenamento do navegador fica como cópia e
// serve até o arquivo chegar. A página não espera por ele: começa com a cópia, e o que o arquivo
// trouxer de diferente vale quando chega (a versão sobe para quem aplicou uma preferência no
// começo). Uma mudança feita antes disso vale sobre o arquivo (a de uma lista ou objeto é refeita
// sobre o valor que o arquivo trouxer), e o arquivo nunca é gravado antes de ser lido. Cada
// gravação leva as chaves mudadas, e o lado nativo as mescla, sob a trava do arquivo, com o que
// está gravado: outra janela do programa grava as suas sem desfazer as desta. Um valor ilegível
// conta como ausente. O armazenamento é trocável para os testes no node.
import { invocar } from './nativo.js';

function armazenamento_do_navegador() {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null; // acesso negado ao armazenamento: segue sem preferências
  }
}

let armazenamento = armazenamento_do_navegador();
// As preferências lidas do arquivo do programa (chave → texto); null até lá, ou quando não deu.
let doArquivo = null;
// Enquanto o arquivo não chega: as chaves mudadas pela pessoa, que valem sobre o que ele trouxer.
// Cada uma guarda os passos (texto → texto) refeitos sobre o valor do arquivo: um valor inteiro é
// um passo só, que ignora o de antes; a mudança de um valor JSON, um passo a mais.
let esperando = true;
const pendentes = new Map();
// As chaves mudadas desde a última gravação mandada: só elas vão para o arquivo.
const sujas = new Set();
let gravando = false;
let deNovo = false;
let aoFalhar = () => {};
// Sobe quando o arquivo trouxe valores diferentes dos que a página já tinha lido do navegador:
// quem aplicou uma preferência no começo a aplica de novo.
let versao = 0;

export function versao_das_preferencias() {
  return versao;
}

export function definir_armazenamento(a) {
  armazenamento = a;
  doArquivo = null;
  esperando = true;
  pendentes.clear();
  sujas.clear();
}

function texto_do_navegador(chave) {
  try {
    const v = armazenamento?.getItem(chave);
    return typeof v === 'string' ? v : null;
  } catch {
    return null;
  }
}

function gravar_no_navegador(chave, valor) {
  try {
    if (valor === null || valor === undefined) armazenamento?.removeItem(chave);
    else armazenamento?.setItem(chave, String(valor));
  } catch {
    // armazenamento cheio ou negado: fica só a cópia do arquivo
  }
}

// As chaves "uvo." do armazenamento do navegador.
function do_navegador() {
  const r = {};
  try {
    for (let i = 0; i < (armazenamento?.length ?? 0); i++) {
      const chave = armazenamento.key(i);
      if (typeof chave === 'string' && chave.startsWith('uvo.')) {
        const v = texto_do_navegador(chave);
        if (v !== null) r[chave] = v;
      }
    }
  } catch {
    // sem acesso: nada a trazer
  }
  return r;
}

// Uma gravação de cada vez, com as chaves mudadas desde a anterior (o lado nativo as mescla com o
// que está no arquivo; `valores`, todas as de agora, valem quando não há arquivo legível): mudanças
// no meio de uma gravação saem na seguinte; as de uma gravação que falhou vão com a próxima.
function gravar_no_arquivo() {
  if (!doArquivo) return;
  if (gravando) {
    deNovo = true;
    return;
  }
  if (!sujas.size) return;
  gravando = true;
  const chaves = [...sujas];
  sujas.clear();
  invocar('guardar_preferencias', { valores: { ...doArquivo }, mudancas: Object.fromEntries(chaves.map((c) => [c, doArquivo[c] ?? null])) })
    .catch((e) => {
      for (const c of chaves) sujas.add(c);
      aoFalhar(e);
    })
    .finally(() => {
      gravando = false;
      if (deNovo) {
        deNovo = false;
        gravar_no_arquivo();
      }
    });
}

// Lê o arquivo do programa (sem segurar o começo da página: quem chama não precisa esperar). Sem
// arquivo ainda (ou o ilegível posto de lado), as preferências do navegador vão para ele. Devolve
// {erro} quando a leitura falhou (a página segue com o navegador e não grava o arquivo) e
// {mudadas}: as chaves cujo valor o arquivo trocou. `falha` recebe os erros das gravações.
export async function carregar_preferencias({ falha = () => {} } = {}) {
  aoFalhar = falha;
  let r;
  try {
    r = await invocar('preferencias', {});
  } catch (e) {
    return desistir_do_arquivo(e);
  }
  if (r === null || typeof r !== 'object' || r.valores === null || typeof r.valores !== 'object') {
    return desistir_do_arquivo('resposta sem valores');
  }
  if (!esperando) return { erro: null, mudadas: [] }; // já lido (uma segunda carga não desfaz nada)
  esperando = false;
  const mudadas = [];
  if (r.existia) {
    const lidos = {};
    for (const [chave, v] of Object.entries(r.valores)) if (typeof v === 'string') lidos[chave] = v;
    // O que a pessoa mudou enquanto o arquivo não vinha fica; se muda algo nele, ele é gravado.
    for (const [chave, passos] of pendentes) {
      const texto = passos.reduce((t, passo) => passo(t), lidos[chave] ?? null);
      if ((lidos[chave] ?? null) === texto) continue;
      if (texto === null) delete lidos[chave];
      else lidos[chave] = texto;
      sujas.add(chave);
    }
    pendentes.clear();
    doArquivo = lidos;
    // O navegador fica com a mesma cópia (o que ele tiver a mais, ou diferente, sai).
    const antes = do_navegador();
    for (const chave of Object.keys(antes)) {
      if (!(chave in doArquivo)) {
        gravar_no_navegador(chave, null);
        mudadas.push(chave);
      }
    }
    for (const [chave, v] of Object.entries(doArquivo)) {
      if (antes[chave] !== v) {
        gravar_no_navegador(chave, v);
        mudadas.push(chave);
      }
    }
    if (mudadas.length) versao += 1;
    gravar_no_arquivo();
  } else {
    // As mudanças de antes já estão no navegador.
    pendentes.clear();
    doArquivo = do_navegador();
    for (const chave of Object.keys(doArquivo)) sujas.add(chave);
    gravar_no_arquivo();
  }
  return { erro: null, mudadas };
}

// Sem o arquivo: segue o navegador, e nada vai para o arquivo nesta página.
function desistir_do_arquivo(erro) {
  esperando = false;
  pendentes.clear();
  return { erro, mudadas: [] };
}

export function ler_texto(chave) {
  if (doArquivo) return Object.hasOwn(doArquivo, chave) ? doArquivo[chave] : null;
  return texto_do_navegador(chave);
}

export function gravar_texto(chave, valor) {
  gravar_no_navegador(chave, valor);
  const texto = valor === null || valor === undefined ? null : String(valor);
  if (!doArquivo) {
    if (esperando) pendentes.set(chave, [() => texto]);
    return;
  }
  if ((doArquivo[chave] ?? null) === texto) return;
  if (texto === null) delete doArquivo[chave];
  else doArquivo[chave] = texto;
  sujas.add(chave);
  gravar_no_arquivo();
}

function json_de(texto) {
  if (texto === null) return null;
  try {
    return JSON.parse(texto);
  } catch {
    return null;
  }
}

function texto_json(valor) {
  return valor == null ? null : JSON.stringify(valor);
}

// Muda o valor JSON de uma chave a partir do de agora: `mudar` recebe o valor guardado (null
// quando não há ou não se lê) e devolve o novo (null apaga a chave). Antes de o arquivo chegar, a
// mudança vale já a partir da cópia do navegador e é refeita sobre o valor do arquivo quando ele
// chega: o que o arquivo tem e o navegador não (de outra janela, de antes) fica.
export function mudar_json(chave, mudar) {
  const passo = (t) => texto_json(mudar(json_de(t)));
  const texto = passo(ler_texto(chave));
  if (!doArquivo && esperando) {
    gravar_no_navegador(chave, texto);
    pendentes.set(chave, [...(pendentes.get(chave) ?? []), passo]);
    return;
  }
  gravar_texto(chave, texto);
}

export function ler_json(chave) {
  return json_de(ler_texto(chave));
}

// Um objeto JSON simples (não lista, não nulo), senão {}.
export function objeto_de(v) {
  return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
}

export function ler_objeto(chave) {
  return objeto_de(ler_json(chave));
}

export function gravar_json(chave, valor) {
  gravar_texto(chave, JSON.stringify(valor));
}

// Nome de exibição de uma conta: o que a pessoa deu em uvo.nomesContas, senão o nome da conta.
export function nome_da_conta(conta) {
  const nomes = ler_objeto('uvo.nomesContas');
  const dado = nomes[conta];
  return typeof dado === 'string' && dado !== '' ? dado : String(conta ?? '');
}

// Contas mostradas: as de `config`, sem a principal quando ela foi escondida (se sobrar alguma).
export function contas_mostradas(config) {
  const contas = Array.isArray(config?.contas) ? config.contas.filter((c) => typeof c === 'string') : [];
  if (ler_texto('uvo.principalOculta') !== '1') return contas;
  const sem = contas.filter((c) => c !== 'principal');
  return sem.length ? sem : contas;
}
