// Preferências, todas sob chaves "uvo.". O lado nativo as guarda num arquivo próprio, gravado
// inteiro a cada mudança (o armazenamento do navegador perde as últimas mudanças num desligamento
// e se zera sozinho quando o arquivo dele estraga); o armazenamento do navegador fica como cópia e
// serve até o arquivo chegar. A página não espera por ele: começa com a cópia, e o que o arquivo
// trouxer de diferente vale quando chega (a versão sobe para quem aplicou uma preferência).
//
// Outra janela do programa grava no mesmo arquivo. Cada mudança é guardada como um passo (texto →
// texto): um valor inteiro é um passo que ignora o de antes; a mudança de uma lista ou objeto, um
// passo sobre o valor de agora. A gravação leva o valor novo de cada chave mudada e, para as
// mudadas por passo, o valor do arquivo sobre o qual ele foi feito: o lado nativo, sob a trava do
// arquivo, só grava se o arquivo ainda o tem, e sempre devolve o que o arquivo tem. Quando outra
// janela mudou a chave no meio, os passos são refeitos sobre o valor dela e a gravação vai de
// novo: nenhuma mudança de uma janela desfaz a da outra, e a página fica sabendo das outras chaves
// que as outras janelas mudaram. A gravação que falha (a trava presa por outro processo, um disco
// cheio) fica e é tentada de novo, cada vez mais espaçada. O arquivo nunca é gravado antes de ser
// lido. Um valor ilegível conta como ausente. O armazenamento é trocável para os testes no node.
//
// Quando outra janela grava, o lado nativo avisa (o vigia do arquivo) e a página relê o arquivo:
// as mudanças desta janela ainda não gravadas são refeitas sobre o que ele tem (nunca se desfazem),
// e quem mostra uma preferência fica sabendo das chaves que mudaram. A gravação leva também a base
// de cada chave (o valor do arquivo sobre o qual a mudança foi feita): presa a trava, o lado
// nativo guarda a mudança com ela, e se esta janela acabar antes a próxima a grava, juntando-a ao
// que outra janela tenha gravado depois sem desfazê-lo (mesclar_pendencia, do lado nativo).
import { invocar, ouvir } from './nativo.js';

function armazenamento_do_navegador() {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null; // acesso negado ao armazenamento: segue sem preferências
  }
}

let armazenamento = armazenamento_do_navegador();
// O que o arquivo tem, pelo que a página sabe (chave → texto): o lido e o devolvido por cada
// gravação. null até lá, ou quando não deu.
let confirmado = null;
// O que vale nesta página: o arquivo com as mudanças desta janela por cima.
let doArquivo = null;
let esperando = true;
// As chaves mudadas e ainda não gravadas: {passos, condicional}; condicional quando o primeiro
// passo parte do valor de antes (então o valor do arquivo em que se baseou vai junto).
const mudancas = new Map();
let gravando = false;
let deNovo = false;
let aoFalhar = () => {};
let aoGravar = () => {};
// A nova tentativa depois de uma falha: o temporizador, a espera de agora e o erro já dito.
let tentativa = null;
let espera = 0;
let erroDito = null;
const ESPERA_INICIAL_MS = 1000;
const ESPERA_MAXIMA_MS = 15000;
// Sobe quando o arquivo trouxe valores diferentes dos que a página já tinha: quem aplicou uma
// preferência a aplica de novo.
let versao = 0;
// Quem mostra preferências, com as chaves que outra janela mudou.
let aoMudar = () => {};
// A releitura pedida pelo vigia: uma de cada vez (o aviso no meio de uma, ou antes da primeira
// leitura, vale uma leitura depois dela).
let relendo = false;
let relerDeNovo = false;
// Sobe a cada gravação que devolve o arquivo: uma leitura que começou antes traz um arquivo mais velho.
let devolvidas = 0;
// Pendências de uma janela que acabou, à espera da trava: a leitura vai de novo, cada vez mais espaçada.
let releitura = null;
let esperaDaReleitura = 0;

export function versao_das_preferencias() {
  return versao;
}

export function definir_armazenamento(a) {
  armazenamento = a;
  confirmado = null;
  doArquivo = null;
  esperando = true;
  mudancas.clear();
  clearTimeout(tentativa);
  tentativa = null;
  espera = 0;
  erroDito = null;
  relendo = false;
  relerDeNovo = false;
  adiar_releitura(false);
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

// Guarda o passo de uma chave: o valor inteiro apaga os de antes; o passo sobre o valor se soma.
function anotar(chave, passo, inteiro) {
  const m = mudancas.get(chave);
  if (inteiro || !m) mudancas.set(chave, { passos: [passo], condicional: !inteiro });
  else m.passos.push(passo);
}

// Só os valores de texto (o resto não é de uma preferência).
function textos(v) {
  const r = {};
  for (const [chave, t] of Object.entries(v)) if (typeof t === 'string') r[chave] = t;
  return r;
}

function refazer(chave, m) {
  return m.passos.reduce((t, passo) => passo(t), confirmado[chave] ?? null);
}

// O que vale a partir do arquivo (`confirmado`): as mudanças pendentes refeitas sobre ele. O
// navegador fica com a mesma cópia (o que ele tiver a mais, ou diferente, sai). Devolve as chaves
// cujo valor o arquivo trocou para esta página; a versão sobe quando há alguma.
function refazer_sobre_o_arquivo() {
  const antes = doArquivo ?? do_navegador();
  const novo = { ...confirmado };
  for (const [chave, m] of mudancas) {
    const texto = refazer(chave, m);
    if (texto === null) delete novo[chave];
    else novo[chave] = texto;
  }
  doArquivo = novo;
  const mudadas = [];
  for (const chave of Object.keys(antes)) {
    if (!(chave in novo)) {
      gravar_no_navegador(chave, null);
      mudadas.push(chave);
    }
  }
  for (const [chave, v] of Object.entries(novo)) {
    if (antes[chave] !== v) {
      gravar_no_navegador(chave, v);
      mudadas.push(chave);
    }
  }
  if (mudadas.length) versao += 1;
  return mudadas;
}

// A espera seguinte de uma nova tentativa: o dobro da de antes, até o teto.
function mais_espacada(ms) {
  return Math.min(ms ? ms * 2 : ESPERA_INICIAL_MS, ESPERA_MAXIMA_MS);
}

// A resposta de `preferencias` que traz valores.
function com_valores(r) {
  return typeof r?.valores === 'object' && r.valores !== null;
}

function tentar_depois(e) {
  const texto = String(e?.message ?? e);
  if (texto !== erroDito) {
    erroDito = texto;
    aoFalhar(e);
  }
  espera = mais_espacada(espera);
  tentativa = setTimeout(() => {
    tentativa = null;
    gravar_no_arquivo();
  }, espera);
}

// Uma gravação de cada vez, com as chaves mudadas (as que o arquivo ainda não tem): mudanças no
// meio de uma gravação saem na seguinte. `valores`, tudo o que a página tem, vale quando não há
// arquivo legível.
function gravar_no_arquivo() {
  if (!doArquivo) return;
  if (gravando) {
    deNovo = true;
    return;
  }
  if (tentativa) return; // espera a vez da nova tentativa
  // O que já está no arquivo não vai de novo.
  for (const [chave, m] of mudancas) if (refazer(chave, m) === (confirmado[chave] ?? null)) mudancas.delete(chave);
  if (!mudancas.size) {
    // A mudança que esperava já está no arquivo (a pessoa a desfez, ou outra janela gravou o mesmo).
    if (espera) gravou_depois_da_falha();
    return;
  }
  gravando = true;
  const enviadas = [...mudancas].map(([chave, m]) => [chave, m, m.passos.length]);
  const args = { valores: { ...doArquivo }, mudancas: {} };
  const antes = {};
  const bases = {};
  for (const [chave, m] of enviadas) {
    args.mudancas[chave] = doArquivo[chave] ?? null;
    bases[chave] = confirmado[chave] ?? null;
    if (m.condicional) antes[chave] = bases[chave];
  }
  if (Object.keys(antes).length) args.antes = antes;
  args.bases = bases;
  invocar('guardar_preferencias', args)
    .then((r) => {
      // Sem `valores` na resposta, o arquivo ficou com o que foi mandado.
      confirmado = textos(r?.valores ?? args.valores);
      devolvidas += 1;
      if (r?.gravado === false) {
        // Outra janela mudou uma das chaves no meio: os passos são refeitos sobre o valor dela.
        deNovo = true;
      } else {
        // Os passos mandados estão no arquivo; os feitos no meio da gravação ficam, sobre ele.
        for (const [chave, m, n] of enviadas) {
          if (mudancas.get(chave) !== m) continue;
          if (m.passos.length === n) mudancas.delete(chave);
          else {
            m.passos.splice(0, n);
            m.condicional = true;
          }
        }
      }
      // As mudanças que vieram de outra janela junto (as que ela deixou pendentes, até).
      const mudadas = refazer_sobre_o_arquivo();
      if (mudadas.length) aoMudar(mudadas);
      if (r?.gravado !== false && espera) gravou_depois_da_falha();
    }, (e) => {
      deNovo = false;
      tentar_depois(e);
    })
    .finally(() => {
      gravando = false;
      if (deNovo) {
        deNovo = false;
        gravar_no_arquivo();
      }
    });
}

// A falha dita passou: a faixa sai (quem a pôs sabe por `aoGravar`) e a próxima espera recomeça.
function gravou_depois_da_falha() {
  clearTimeout(tentativa);
  tentativa = null;
  espera = 0;
  erroDito = null;
  aoGravar();
}

// Grava já, sem esperar a vez da nova tentativa (a pessoa mudou algo, ou escolheu de novo o mesmo).
function tentar_ja() {
  clearTimeout(tentativa);
  tentativa = null;
  gravar_no_arquivo();
}

// Lê o arquivo do programa (sem segurar o começo da página: quem chama não precisa esperar). Sem
// arquivo ainda (ou o ilegível posto de lado), as preferências do navegador vão para ele. Devolve
// {erro} quando a leitura falhou (a página segue com o navegador e não grava o arquivo) e
// {mudadas}: as chaves cujo valor o arquivo trocou. `falha` recebe os erros das gravações (cada
// erro uma vez, enquanto se tenta de novo); `gravada`, a gravação que passou depois de falhar.
export async function carregar_preferencias({ falha = () => {}, gravada = () => {} } = {}) {
  aoFalhar = falha;
  aoGravar = gravada;
  let r;
  try {
    r = await invocar('preferencias', {});
  } catch (e) {
    return desistir_do_arquivo(e);
  }
  if (!com_valores(r)) {
    return desistir_do_arquivo('resposta sem valores');
  }
  if (!esperando) return { erro: null, mudadas: [] }; // já lido (uma segunda carga não desfaz nada)
  esperando = false;
  adiar_releitura(r.adiadas === true);
  let mudadas = [];
  if (r.existia) {
    // O que a pessoa mudou enquanto o arquivo não vinha fica, refeito sobre ele.
    confirmado = textos(r.valores);
    mudadas = refazer_sobre_o_arquivo();
  } else {
    // As mudanças de antes já estão no navegador, que vai inteiro para o arquivo.
    mudancas.clear();
    confirmado = {};
    doArquivo = do_navegador();
    for (const [chave, v] of Object.entries(doArquivo)) anotar(chave, () => v, true);
  }
  gravar_no_arquivo();
  // Outra janela gravou enquanto a primeira leitura vinha: lê de novo.
  if (relerDeNovo) reler();
  return { erro: null, mudadas };
}

// Com pendências de uma janela que acabou ainda à espera da trava (`adiadas`), lê o arquivo de novo
// mais tarde, cada vez mais espaçado; sem elas, não lê.
function adiar_releitura(adiadas) {
  clearTimeout(releitura);
  releitura = null;
  if (!adiadas) {
    esperaDaReleitura = 0;
    return;
  }
  esperaDaReleitura = mais_espacada(esperaDaReleitura);
  releitura = setTimeout(() => {
    releitura = null;
    reler();
  }, esperaDaReleitura);
}

// Outro processo mudou o arquivo (o vigia do lado nativo avisa): a página lê o que ele tem agora e
// refaz sobre isso as mudanças desta janela ainda não gravadas. As chaves cujo valor mudou para
// esta página vão a quem ouve (`ouvir_preferencias`). Sem o arquivo (não deu ler no começo), nada.
export async function reler_preferencias() {
  if (relendo || esperando) {
    relerDeNovo = true;
    return;
  }
  if (!doArquivo) return;
  relendo = true;
  try {
    do {
      relerDeNovo = false;
      await ler_de_novo();
    } while (relerDeNovo);
  } finally {
    relendo = false;
  }
}

// A releitura de quem não espera por ela (o aviso do vigia, o temporizador).
function reler() {
  reler_preferencias().catch(() => {});
}

async function ler_de_novo() {
  const vez = devolvidas;
  let r;
  try {
    r = await invocar('preferencias', {});
  } catch {
    return; // o arquivo que não se lê é dito pela faixa (o lado nativo avisa); a página segue com o que tem
  }
  if (!com_valores(r) || !doArquivo) return;
  adiar_releitura(r.adiadas === true);
  // Uma gravação no meio já devolveu o arquivo, mais novo que esta leitura.
  // Sem o arquivo (apagado, posto de lado), a página fica com o que tem: a gravação seguinte cria
  // um novo com tudo isso.
  if (vez !== devolvidas || !r.existia) return;
  confirmado = textos(r.valores);
  const mudadas = refazer_sobre_o_arquivo();
  if (mudadas.length) aoMudar(mudadas);
  // Quem gravou soltou a trava: o que esta janela ainda não gravou vai agora.
  if (mudancas.size) tentar_ja();
}

// Os avisos do vigia do arquivo: `ao_mudar` recebe as chaves que outra janela mudou (também as que
// chegam na resposta de uma gravação). Devolve a função que desfaz a inscrição.
export function ouvir_preferencias(ao_mudar) {
  aoMudar = ao_mudar;
  return ouvir('preferencias-mudaram', reler);
}

// Sem o arquivo: segue o navegador, e nada vai para o arquivo nesta página.
function desistir_do_arquivo(erro) {
  esperando = false;
  mudancas.clear();
  return { erro, mudadas: [] };
}

export function ler_texto(chave) {
  if (doArquivo) return Object.hasOwn(doArquivo, chave) ? doArquivo[chave] : null;
  return texto_do_navegador(chave);
}

// Muda uma chave por um passo (texto de agora → texto novo); `inteiro` quando ele ignora o de agora.
function mudar_texto(chave, passo, inteiro) {
  const texto = passo(ler_texto(chave));
  gravar_no_navegador(chave, texto);
  if (!doArquivo) {
    // Antes de o arquivo chegar, o passo é refeito sobre ele; sem arquivo (não deu), só o navegador.
    if (esperando) anotar(chave, passo, inteiro);
    return;
  }
  if ((doArquivo[chave] ?? null) !== texto || mudancas.has(chave)) {
    anotar(chave, passo, inteiro);
    if (texto === null) delete doArquivo[chave];
    else doArquivo[chave] = texto;
  }
  tentar_ja();
}

export function gravar_texto(chave, valor) {
  const texto = valor === null || valor === undefined ? null : String(valor);
  mudar_texto(chave, () => texto, true);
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
// quando não há ou não se lê) e devolve o novo (null apaga a chave). A mudança vale já sobre o que
// a página tem, e é refeita sobre o valor do arquivo quando ele chega ou quando outra janela mudou
// a chave antes de ela ser gravada: o que o arquivo tem e esta página não (de outra janela, de
// antes) fica. `mudar` depende só do valor que recebe.
export function mudar_json(chave, mudar) {
  mudar_texto(chave, (t) => texto_json(mudar(json_de(t))), false);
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
