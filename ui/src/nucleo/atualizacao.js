// Estado da atualização do programa (EstadoDaAtualizacao), o que a página conclui, ao abrir, de
// uma instalação pedida na execução anterior, as procuras por versão nova e o andamento que o lado
// nativo manda. O aviso que desenha tudo isso é uma vista que vem sob demanda.
import { invocar, ouvir } from './nativo.js';
import { gravar_texto, ler_texto } from './preferencias.js';
import { registrar, texto_do_erro } from './registro.js';
import { pedir } from './sinais.js';

export const CHAVE_ATUALIZANDO = 'uvo.atualizandoPara';
export const PAGINA_DE_DOWNLOAD = 'https://vastel.com.br/uvo/';
export const ATUALIZADO_POR_MS = 60000;
export const PRIMEIRA_PROCURA_MS = 5000;
export const PROCURA_A_CADA_MS = 3600000;

export const atualizacao = {
  fase: 'nada',
  atual: '',
  versao: '',
  notas: '',
  pct: null,
  erro: '',
  erroAo: '',
  procuradaEm: 0,
};

// O aviso é uma vista: o núcleo só pede que ele se redesenhe quando o estado muda.
const { mostrar_atualizacao: aviso } = pedir;

const NA_FAIXA = new Set(['disponivel', 'confirmando', 'baixando', 'instalando', 'atualizado']);

// A faixa do topo da coluna da esquerda aparece nesta fase?
export function na_faixa(a = atualizacao) {
  return NA_FAIXA.has(a.fase) || (a.fase === 'erro' && a.erroAo === 'instalar');
}

const SEM_PROCURA = new Set(['procurando', 'confirmando', 'baixando', 'instalando']);

export async function procurar_atualizacao(pelaPessoa = false) {
  if (SEM_PROCURA.has(atualizacao.fase)) return;
  if (pelaPessoa) {
    atualizacao.fase = 'procurando';
    aviso();
  }
  let r;
  try {
    r = await invocar('atualizacao_procurar', {});
  } catch (e) {
    const msg = texto_do_erro(e);
    registrar(`atualização: falha ao procurar: ${msg}`);
    if (pelaPessoa) Object.assign(atualizacao, { fase: 'erro', erro: msg, erroAo: 'procurar' });
    aviso();
    return;
  }
  atualizacao.procuradaEm = Date.now();
  if (!pelaPessoa && atualizacao.fase === 'erro' && atualizacao.erroAo === 'instalar') return;
  if (r && typeof r === 'object' && typeof r.versao === 'string' && r.versao) {
    Object.assign(atualizacao, { fase: 'disponivel', versao: r.versao, notas: typeof r.notas === 'string' ? r.notas : '',
      erro: '' });
  } else if (pelaPessoa || atualizacao.fase !== 'atualizado') {
    atualizacao.fase = 'nada';
  }
  aviso();
}

// O andamento do download e o começo da instalação, mandados pelo lado nativo.
export function ouvir_atualizacao() {
  ouvir('atualizacao-progresso', (v) => {
    const baixado = Number(v?.baixado);
    const total = Number(v?.total);
    atualizacao.pct = total ? Math.min(100, Math.round((baixado / total) * 100)) : null;
    aviso();
  });
  ouvir('atualizacao-instalando', () => {
    atualizacao.fase = 'instalando';
    aviso();
  });
}

// Mostra o aviso e começa as procuras automáticas (a primeira em 5 s, depois a cada hora).
export function comecar_procuras() {
  aviso();
  setTimeout(() => {
    procurar_atualizacao(false);
    setInterval(() => procurar_atualizacao(false), PROCURA_A_CADA_MS);
  }, PRIMEIRA_PROCURA_MS);
}

// Depois de um reinício: a versão que estava sendo instalada entrou ou não?
export function conferir_instalacao_anterior(atual) {
  atualizacao.atual = String(atual ?? '');
  const pedida = ler_texto(CHAVE_ATUALIZANDO);
  if (pedida === null) return;
  gravar_texto(CHAVE_ATUALIZANDO, null);
  if (pedida === atualizacao.atual) {
    atualizacao.fase = 'atualizado';
    registrar(`atualização: ${pedida} instalada`);
    setTimeout(() => {
      if (atualizacao.fase !== 'atualizado') return;
      atualizacao.fase = 'nada';
      aviso();
    }, ATUALIZADO_POR_MS);
    return;
  }
  atualizacao.fase = 'erro';
  atualizacao.versao = pedida;
  atualizacao.erroAo = 'instalar';
  atualizacao.erro = `a instalação não terminou, e o UVO continua na ${atualizacao.atual}. Tente de novo; se repetir, `
    + `baixe o instalador em ${PAGINA_DE_DOWNLOAD}.`;
  registrar(`atualização: ${pedida} não entrou, o UVO abriu na ${atualizacao.atual}`);
}

// Só para os testes.
export function esquecer_atualizacao() {
  Object.assign(atualizacao, { fase: 'nada', atual: '', versao: '', notas: '', pct: null, erro: '', erroAo: '',
    procuradaEm: 0 });
}
