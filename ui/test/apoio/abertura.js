// Apoio dos testes de abertura, painel e início no node: a ponte falsa e o relógio falso do
// condutor (fluxo.js), as vistas falsas e um armazenamento local em memória.
import { esquecer_abertura } from '../../src/sessoes/abertura.js';
import { esquecer_atualizacao } from '../../src/nucleo/atualizacao.js';
import { esquecer_perguntas } from '../../src/vistas/confianca.js';
import { tela } from '../../src/nucleo/estado.js';
import { esquecer_painel } from '../../src/vistas/painel.js';
import { definir_armazenamento } from '../../src/nucleo/preferencias.js';
import { preparar } from './fluxo.js';
import { instalar_vistas_falsas } from './vistas_falsas.js';

export function armazenamento_falso(inicial = {}) {
  const m = new Map(Object.entries(inicial));
  return {
    mapa: m,
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => m.set(k, String(v)),
    removeItem: (k) => m.delete(k),
  };
}

export const CONFIG = {
  estresse: 0,
  tipoEstresse: 'ruido',
  webgl: true,
  ciclarMs: 0,
  sairAposS: 0,
  semSessaoInicial: false,
  abrir: [],
  diagnostico: false,
  mostrar: '',
  raizes: [],
  cwdPadrao: '/home/ana',
  claude: '/usr/bin/claude',
  contas: ['principal', 'trabalho'],
  buildWindows: 0,
  registro: '/tmp/uvo/registro.log',
};

let proximoId = 100;

// Resposta de `abrir` como a do lado nativo: ids novos a cada aba.
export function abrir_nativo(extra = {}) {
  return ({ pedido }) => ({ id: proximoId++, pid: 4000 + proximoId, cwd: pedido.cwd || CONFIG.cwdPadrao,
    confiavel: true, ...extra });
}

export function preparar_abertura(roteiro = {}, { vistas = {}, loja = {} } = {}) {
  const ponte = preparar({
    redimensionar: true,
    fechar: true,
    guardar_sessoes: true,
    confianca_da_pasta: true,
    confiar_na_pasta: true,
    perfis_de_terminal: [],
    abrir: abrir_nativo(),
    ...roteiro,
  });
  const criados = instalar_vistas_falsas(vistas);
  const armazenamento = armazenamento_falso(loja);
  definir_armazenamento(armazenamento);
  esquecer_abertura();
  esquecer_painel();
  esquecer_perguntas();
  esquecer_atualizacao();
  tela.config = { ...CONFIG };
  tela.contas = ['principal', 'trabalho'];
  tela.painelLateral = null;
  tela.catalogo = null;
  return { ponte, criados, armazenamento };
}

// Uma promessa que o teste resolve quando quiser (para segurar uma resposta da ponte).
export function adiada() {
  let ok;
  let falha;
  const p = new Promise((a, b) => {
    ok = a;
    falha = b;
  });
  return { p, ok, falha };
}
