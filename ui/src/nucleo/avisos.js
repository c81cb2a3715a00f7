// Avisos da janela que não são de uma sessão: um arquivo de estado que não se lê (o lado nativo
// diz qual, por quê e onde ficou a cópia) ou uma gravação da pessoa que falhou. Ficam até a
// pessoa fechar; o mesmo texto não se repete e só os mais novos ficam.
import { renderizar } from './render.js';

// Um por arquivo de estado (são sete) e as gravações que falharam cabem juntos; não mais que isso.
export const MAX_AVISOS = 12;

export const avisos = {
  lista: [], // {id, texto}, o mais antigo primeiro
  versao: 0, // sobe a cada mudança (a vista redesenha só então)
  proximo: 1,
};

// Devolve o id do aviso (o do que já dizia o mesmo texto), para quem o tira quando deixa de valer.
export function avisar(texto) {
  const t = String(texto ?? '').trim();
  if (!t) return null;
  const igual = avisos.lista.find((a) => a.texto === t);
  if (igual) return igual.id;
  const id = avisos.proximo++;
  avisos.lista.push({ id, texto: t });
  if (avisos.lista.length > MAX_AVISOS) avisos.lista.splice(0, avisos.lista.length - MAX_AVISOS);
  avisos.versao++;
  renderizar();
  return id;
}

export function dispensar_aviso(id) {
  const i = avisos.lista.findIndex((a) => a.id === id);
  if (i < 0) return;
  avisos.lista.splice(i, 1);
  avisos.versao++;
  renderizar();
}

// O evento "estado-ilegivel": {arquivo, motivo, copia, texto}; o texto pronto vale, senão monta.
export function aviso_de_estado(p) {
  if (!p || typeof p !== 'object') return;
  if (typeof p.texto === 'string' && p.texto) {
    avisar(p.texto);
    return;
  }
  if (typeof p.arquivo !== 'string' || !p.arquivo) return;
  const motivo = typeof p.motivo === 'string' && p.motivo ? ` (${p.motivo})` : '';
  avisar(typeof p.copia === 'string' && p.copia
    ? `${p.arquivo} não se lê${motivo}. O que havia nele está guardado em ${p.copia}.`
    : `${p.arquivo} não se lê${motivo}. Ele ficou como está e nada foi gravado por cima.`);
}
