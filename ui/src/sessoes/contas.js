// O que a página sabe das contas além da lista: o login de cada uma (contas com o mesmo login são
// a mesma para o limite de uso) e o texto do uso. A coluna das contas lê e desenha
// (vistas/paineis/contas.js); a troca de conta consulta daqui.
import { tela } from '../nucleo/estado.js';
import { remoto_visto } from './remoto.js';

export const contas_estado = {
  lendo: false, // um `uso_contas` em andamento
  login: new Map(), // conta → e-mail em minúsculas (null sem login); ausente antes da primeira leitura
  // conta → o diálogo do controle remoto já foi visto (o mapa do controle remoto)
  get remotoVisto() {
    return remoto_visto;
  },
};

// Outras contas da lista com o mesmo login (o uso é um só).
export function mesmo_login(conta, contas = tela.contas) {
  const login = contas_estado.login.get(conta);
  if (!login) return [];
  return contas.filter((c) => c !== conta && contas_estado.login.get(c) === login);
}

// "5 h 42% · 7 d 8%", só com as janelas conhecidas.
export function texto_de_uso(conta) {
  const uso = tela.uso.get(conta);
  if (!uso) return '';
  const partes = [];
  if (uso.cincoH) partes.push(`5 h ${Math.round(uso.cincoH.pct)}%`);
  if (uso.seteD) partes.push(`7 d ${Math.round(uso.seteD.pct)}%`);
  return partes.join(' · ');
}

export function tem_conversa(s) {
  return !s.capa && !!s.sessao;
}

export function sessoes_da_conta(conta) {
  return tela.sessoes.filter((s) => s.tipo === 'claude' && s.conta === conta && (s.viva || tem_conversa(s)));
}
