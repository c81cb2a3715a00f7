// Estado da atualização do programa (EstadoDaAtualizacao) e o que a página conclui, ao abrir, de
// uma instalação pedida na execução anterior.
import { gravar_texto, ler_texto } from './preferencias.js';
import { registrar } from './registro.js';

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

// Quem desenha o aviso (uma vista) se liga aqui: o núcleo só diz que o estado mudou sozinho.
let aviso = () => {};
export function ligar_aviso(fn) {
  aviso = fn;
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
