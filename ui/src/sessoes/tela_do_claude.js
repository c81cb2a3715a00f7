// Leituras da tela de uma sessão do claude no pseudo console: as linhas visíveis, o rodapé do
// controle remoto, o prompt do claude à vista, a resposta curta dele e se dá para digitar agora.
import { tela } from '../nucleo/estado.js';
import { tem_pergunta_aberta } from './sessoes.js';
import { linhas_da_tela } from './emulador.js';

// O motivo de espera enquanto o claude pergunta algo no terminal.
export const MOTIVO_PERGUNTA_DO_CLAUDE = 'pergunta do claude';

// A sessão de login de uma conta (aberta pelas Configurações) mostra o terminal enquanto vive: é
// nele que o claude pede o login, e a pessoa o vê e responde ali mesmo.
export function login_no_terminal(s) {
  return !!s && s.tipo === 'claude' && !s.canal && s.login === true && s.viva === true;
}

export function vistas_linhas(s) {
  return s && s.term ? linhas_da_tela(s.term) : [];
}

// As últimas n linhas não brancas, de baixo para cima.
export function ultimas_linhas(linhas, n = 4) {
  const r = [];
  for (let i = linhas.length - 1; i >= 0 && r.length < n; i--) if (String(linhas[i] ?? '').trim()) r.push(linhas[i]);
  return r;
}

export function remoto_no_rodape(linhas) {
  return ultimas_linhas(linhas).some((l) => l.includes('/rc active'));
}

const MARCAS_DO_PROMPT = ['shift+tab', 'for shortcuts', '/effort', 'esc to interrupt', '/rc active'];
// O rodapé com o modo de permissão é do prompt também quando vem sem as dicas: com um rascunho no
// prompt ou numa tela estreita o claude escreve só "⏸ manual mode on", "⏵⏵ accept edits on"…
const MODOS = ['manual mode', 'accept edits', 'plan mode', 'auto mode', 'bypass permissions', "don't ask"];
const RE_MODO = new RegExp(`^\\s*[⏸⏵]+\\s*(?:${MODOS.join('|')}) on(?:\\s|$)`);

export function prompt_do_claude_visivel(linhas) {
  return ultimas_linhas(linhas).some((l) => MARCAS_DO_PROMPT.some((m) => l.includes(m)) || RE_MODO.test(l));
}

// A resposta curta do claude: "⎿" embaixo de um comando, ou "∷" numa nota dele (é assim que ele
// responde a um comando de barra como o /remote-control). A nota "Args from /…" só repete o que foi
// digitado e não conta. As linhas seguintes mais recuadas são a mesma resposta quebrada pela largura.
export function resposta_do_claude(linhas) {
  for (let i = linhas.length - 1; i >= 0; i--) {
    const m = /^(\s*)[⎿∷]\s(.*)$/.exec(linhas[i]);
    if (!m || /^\s*Args from \//.test(m[2])) continue;
    let t = m[2];
    for (let k = i + 1; /^\s+[^\s⎿∷]/.test(linhas[k]) && linhas[k].search(/\S/) > m[1].length; k++) t += ` ${linhas[k].trim()}`;
    return Array.from(t.trim()).slice(0, 200).join('');
  }
  return '';
}

export function tem_pedido_aberto(s) {
  return tem_pergunta_aberta(s);
}

// Um pedido aberto, uma mensagem sendo mandada ou um /rename sendo digitado.
export function ocupada(s) {
  return tem_pedido_aberto(s) || tela.enviando.has(s) || tela.renomeando.has(s);
}

export function livre_para_digitar(s) {
  return !ocupada(s) && prompt_do_claude_visivel(vistas_linhas(s));
}
