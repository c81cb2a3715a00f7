// Leituras da tela de uma sessão do claude no pseudo console: as linhas visíveis, o rodapé do
// controle remoto, o prompt do claude à vista, o texto que ficou nele, a resposta curta dele e se dá
// para digitar agora.
import { tela } from '../nucleo/estado.js';
import { nome_visivel, tem_pergunta_aberta } from './sessoes.js';
import { linha_sem_apagado, linhas_da_tela } from './emulador.js';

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

// A caixa de entrada do claude: uma régua fina em cima e outra embaixo, e a primeira linha com a marca
// do prompt ("❯", ou "!" no modo shell) seguida do espaço fixo dele. As opções numeradas de um
// diálogo ("❯ 1. Yes") não são o prompt.
const RE_REGUA_FINA = /^\s*─{8,}\s*$/;
const RE_MARCA_DO_PROMPT = /^\s*([❯!])(?!\s*\d+\.)(?:\s|$)/;

// As linhas da caixa do prompt na tela: {de, ate} (ate é a régua de baixo) e a marca, ou null sem
// caixa à vista. Um texto mais alto que a tela deixa a régua de cima e a marca fora dela: a caixa vai
// então do topo até a régua de baixo, com o rodapé do prompt embaixo dela.
export function caixa_do_prompt(linhas) {
  let baixo = linhas.length - 1;
  while (baixo >= 0 && !RE_REGUA_FINA.test(linhas[baixo])) baixo--;
  if (baixo < 0) return null;
  let cima = baixo - 1;
  while (cima >= 0 && !RE_REGUA_FINA.test(linhas[cima])) cima--;
  const m = RE_MARCA_DO_PROMPT.exec(linhas[cima + 1] ?? '');
  if (cima >= 0 ? !m : !prompt_do_claude_visivel(linhas.slice(baixo + 1))) return null;
  return { de: cima + 1, ate: baixo, marca: m ? m[1] : '' };
}

// O texto que está no prompt do claude, sem a marca e o recuo ('' com o prompt vazio ou sem caixa à
// vista). `ler(i)` dá a linha i sem a dica apagada; sem ele, as linhas como estão. O modo shell conta
// como texto: o "!" foi a pessoa que digitou, e um comando ali rodaria no shell.
export function texto_no_prompt(linhas, ler = (i) => linhas[i]) {
  const c = caixa_do_prompt(linhas);
  if (!c) return '';
  const partes = [];
  for (let i = c.de; i < c.ate; i++) {
    const l = String(ler(i) ?? '');
    partes.push((i === c.de ? l.replace(RE_MARCA_DO_PROMPT, '') : l).trim());
  }
  const t = partes.join('\n').trim();
  return c.marca === '!' ? `!${t}` : t;
}

// O rascunho que a pessoa deixou no prompt do claude de uma sessão, lido do terminal.
export function rascunho_no_prompt(s) {
  return s && s.term ? texto_no_prompt(vistas_linhas(s), (i) => linha_sem_apagado(s.term, i)) : '';
}

// O aviso de um comando que não foi digitado porque o prompt do claude tem texto da pessoa.
export function aviso_do_rascunho(s, comando) {
  return `O prompt do claude de ${nome_visivel(s)} tem um texto que ainda não foi enviado: o ${comando} não foi `
    + 'digitado, para não se misturar com ele.';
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

// Um comando digitado agora iria sozinho para o claude: nada em andamento, o prompt à vista e vazio.
export function livre_para_digitar(s) {
  return !ocupada(s) && prompt_do_claude_visivel(vistas_linhas(s)) && !rascunho_no_prompt(s);
}
