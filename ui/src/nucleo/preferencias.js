// Preferências, todas sob chaves "uvo.". O lado nativo as guarda num arquivo próprio, gravado
// inteiro a cada mudança (o armazenamento do navegador perde as últimas mudanças num desligamento
// e se zera sozinho quando o arquivo dele estraga); o armazenamento do navegador fica como cópia e
// serve até o arquivo chegar. A página não espera por ele: começa com a cópia, e o que o arquivo
// trouxer de diferente vale quando chega (a versão sobe para quem aplicou uma preferência no
// começo). Uma mudança feita antes disso vale sobre o arquivo, e o arquivo nunca é gravado antes
// de ser lido. Um valor ilegível conta como ausente. O armazenamento é trocável para os testes no node.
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
// Enquanto o arquivo não chega: as chaves mudadas pela pessoa (chave → texto, ou null quando
// apagada), que valem sobre o que ele trouxer. Uma por chave: não cresce além das chaves.
let esperando = true;
const pendentes = new Map();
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

// Uma gravação de cada vez, sempre com todas as preferências de agora: mudanças no meio de uma
// gravação saem na seguinte.
function gravar_no_arquivo() {
  if (!doArquivo) return;
  if (gravando) {
    deNovo = true;
    return;
  }
  gravando = true;
  invocar('guardar_preferencias', { valores: { ...doArquivo } })
    .catch((e) => aoFalhar(e))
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
    let gravar = false;
    for (const [chave, texto] of pendentes) {
      if ((lidos[chave] ?? null) === texto) continue;
      if (texto === null) delete lidos[chave];
      else lidos[chave] = texto;
      gravar = true;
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
    if (gravar) gravar_no_arquivo();
  } else {
    // As mudanças de antes já estão no navegador.
    pendentes.clear();
    doArquivo = do_navegador();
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
    if (esperando) pendentes.set(chave, texto);
    return;
  }
  if ((doArquivo[chave] ?? null) === texto) return;
  if (texto === null) delete doArquivo[chave];
  else doArquivo[chave] = texto;
  gravar_no_arquivo();
}

export function ler_json(chave) {
  const texto = ler_texto(chave);
  if (texto === null) return null;
  try {
    return JSON.parse(texto);
  } catch {
    return null;
  }
}

// Um objeto JSON simples (não lista, não nulo), senão {}.
export function ler_objeto(chave) {
  const v = ler_json(chave);
  return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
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
