// Ajudas de tela sem DOM: encurtar textos, caminhos, tempos relativos, formatos pt-BR,
// notação de circunflexo dos bytes de controle. Tudo puro, para testar no node.

const LOCAL = 'pt-BR';

// Último componente não vazio de um caminho (separadores '\' e '/'); o texto todo quando não há.
export function ultimo_componente(caminho) {
  const texto = String(caminho ?? '');
  const partes = texto.split(/[\\/]/).filter((p) => p !== '');
  return partes.length ? partes[partes.length - 1] : texto;
}

// Uma linha de no máximo n caracteres. Conta por ponto de código para nunca partir um par
// substituto ao meio (um emoji cortado vira lixo na tela).
export function encurtar(texto, n = 140) {
  const limpo = String(texto ?? '').replace(/\s+/g, ' ').trim();
  const letras = Array.from(limpo);
  if (letras.length <= n) return limpo;
  if (n <= 0) return '';
  return letras.slice(0, n - 1).join('') + '…';
}

// O texto de um Markdown numa linha só, para resumos: sem blocos de código, cabeçalhos, ênfases,
// citações, marcadores de lista e de tabela; um link vira o seu texto.
export function sem_markdown(texto) {
  return String(texto ?? '')
    .replace(/```[^\n]*\n?/g, ' ')
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/^[ \t]*#{1,6}[ \t]+/gm, '')
    .replace(/^[ \t]*>[ \t]?/gm, '')
    .replace(/^[ \t]*(?:[-*+]|\d+[.)])[ \t]+/gm, '')
    .replace(/^[ \t]*\|?(?:[ \t]*:?-{3,}:?[ \t]*\|)+[ \t]*:?-*:?[ \t]*$/gm, '')
    .replace(/\|/g, ' ')
    .replace(/(\*\*|__)(?=\S)(.+?)(?<=\S)\1/g, '$2')
    .replace(/(^|[^\w*])[*_](?=\S)([^*_\n]+?)(?<=\S)[*_](?![\w*])/g, '$1$2')
    .replace(/~~(?=\S)(.+?)(?<=\S)~~/g, '$1')
    .replace(/`+([^`]*)`+/g, '$1')
    .replace(/^[ \t]*(?:-{3,}|\*{3,}|_{3,})[ \t]*$/gm, '')
    .replace(/\s+/g, ' ')
    .trim();
}

// Tira as marcas <pasted_content ...> e </pasted_content> que o claude põe no pedido colado.
export function sem_colado(texto) {
  return String(texto ?? '').replace(/<\/?pasted_content\b[^>]*>/gi, '').trim();
}

export function caminho_curto(caminho) {
  const texto = String(caminho ?? '');
  const sep = texto.includes('\\') ? '\\' : '/';
  const partes = texto.split(/[\\/]/).filter((p) => p !== '');
  if (partes.length <= 2) return texto;
  return '…' + sep + partes.slice(-2).join(sep);
}

export function nivel_do_medidor(pct) {
  if (pct >= 90) return 'critico';
  if (pct >= 70) return 'alerta';
  return 'ok';
}

export function notacao_circunflexo(texto) {
  let saida = '';
  for (const c of String(texto ?? '')) {
    const cod = c.codePointAt(0);
    if (cod === 27) saida += '␛';
    else if (cod === 127) saida += '^?';
    else if (cod < 32) saida += '^' + String.fromCharCode(cod + 64);
    else saida += c;
  }
  return saida;
}

export function bytes_hex(texto) {
  return Array.from(new TextEncoder().encode(String(texto ?? '')), (b) => b.toString(16).padStart(2, '0')).join(' ');
}

export function descrever_tecla(ev) {
  let linha = `${ev.type} key=${JSON.stringify(ev.key)} code=${ev.code}`;
  const mods = [];
  if (ev.ctrlKey) mods.push('ctrl');
  if (ev.altKey) mods.push('alt');
  if (typeof ev.getModifierState === 'function' && ev.getModifierState('AltGraph')) mods.push('altgr');
  if (ev.shiftKey) mods.push('shift');
  if (ev.metaKey) mods.push('meta');
  if (mods.length) linha += ' ' + mods.join('+');
  return linha;
}

// Formatos pt-BR. Cada formatador é criado uma vez, no primeiro uso: Intl é caro de montar (o
// primeiro carrega os dados da língua), e a primeira tela não formata nada.
export function formatador(Tipo, opcoes) {
  let f = null;
  return () => (f ??= new Tipo(LOCAL, opcoes));
}
const fmtDinheiro = formatador(Intl.NumberFormat, { style: 'currency', currency: 'USD' });
const fmtCompacto = formatador(Intl.NumberFormat, { notation: 'compact', maximumFractionDigits: 1 });
const fmtHora = formatador(Intl.DateTimeFormat, { hour: '2-digit', minute: '2-digit' });
const fmtDiaHora = formatador(Intl.DateTimeFormat, { weekday: 'short', hour: '2-digit', minute: '2-digit' });
const fmtDiaMes = formatador(Intl.DateTimeFormat, { day: '2-digit', month: '2-digit' });
const fmtDiaSemana = formatador(Intl.DateTimeFormat, { weekday: 'short' });

function data_valida(d) {
  const data = d instanceof Date ? d : new Date(d);
  return Number.isFinite(data.getTime()) ? data : null;
}

export const formatar_dinheiro = (v) => fmtDinheiro().format(v);
export const formatar_compacto = (v) => fmtCompacto().format(v);
export function formatar_hora(d) {
  const data = data_valida(d);
  return data ? fmtHora().format(data) : '';
}
export function formatar_dia_hora(d) {
  const data = data_valida(d);
  return data ? fmtDiaHora().format(data) : '';
}
export function formatar_dia_mes(d) {
  const data = data_valida(d);
  return data ? fmtDiaMes().format(data) : '';
}
export function formatar_dia_semana(d) {
  const data = data_valida(d);
  return data ? fmtDiaSemana().format(data) : '';
}

// Tempo desde t em forma curta: "agora", "N min", "N h", "N d".
export function tempo_relativo(t, agora = Date.now()) {
  const s = Math.max(0, (agora - t) / 1000);
  if (!Number.isFinite(s) || s < 45) return 'agora';
  if (s < 3600) return `${Math.round(s / 60)} min`;
  if (s < 86400) return `${Math.floor(s / 3600)} h`;
  return `${Math.floor(s / 86400)} d`;
}

// Hora quando é hoje; senão dia da semana e hora ("seg. 09:05").
export function hora_ou_dia(d, agora = Date.now()) {
  if (d === null || d === undefined || d === '') return '';
  const data = data_valida(d);
  if (!data) return '';
  const hoje = new Date(agora);
  const mesmoDia = data.getFullYear() === hoje.getFullYear() && data.getMonth() === hoje.getMonth()
    && data.getDate() === hoje.getDate();
  return mesmoDia ? formatar_hora(data) : formatar_dia_hora(data).replace(',', '');
}

const fmtMb = formatador(Intl.NumberFormat, { minimumFractionDigits: 1, maximumFractionDigits: 1 });

// Tamanho de arquivo: KB inteiros (ao menos 1) abaixo de 1 MiB, senão MB com uma casa e vírgula.
export function tamanho_em_texto(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1048576) return `${Math.max(1, Math.round(n / 1024))} KB`;
  return `${fmtMb().format(n / 1048576)} MB`;
}

// Forma Windows: letra de unidade e dois-pontos, ou "\\" no começo.
const FORMA_WINDOWS = /^(?:[A-Za-z]:|\\\\)/;

// A chave com que dois caminhos se comparam. Na forma Windows a caixa e o separador não contam;
// os caminhos deste sistema comparam byte a byte (/p/Proj e /p/proj são duas pastas).
export function chave_do_caminho(caminho) {
  const t = String(caminho ?? '');
  return FORMA_WINDOWS.test(t) ? t.replace(/\//g, '\\').toLowerCase() : t;
}

// A chave de uma pasta, sem os separadores do fim.
export function chave_da_pasta(pasta) {
  const t = String(pasta ?? '');
  return chave_do_caminho(t.replace(FORMA_WINDOWS.test(t) ? /[\\/]+$/ : /\/+$/, ''));
}

// Dois caminhos do mesmo arquivo (o visualizador e a lista de arquivos).
export function mesmo_arquivo(a, b) {
  return !!a && !!b && chave_do_caminho(a) === chave_do_caminho(b);
}

// A pasta de um caminho (separadores '\' e '/'); vazio sem separador.
export function pasta_do_arquivo(caminho) {
  const t = String(caminho ?? '');
  const i = Math.max(t.lastIndexOf('/'), t.lastIndexOf('\\'));
  return i < 0 ? '' : t.slice(0, i);
}

// Minúsculas, sem acentos: "Revisão" e "revisao" se acham.
export function sem_acentos(texto) {
  return String(texto ?? '').normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

// "1 repositório" / "3 repositórios": o número e a palavra no singular só para 1.
export function contagem(n, singular, plural) {
  return `${n} ${n === 1 ? singular : plural}`;
}
