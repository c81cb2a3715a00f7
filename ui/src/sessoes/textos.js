// Textos da lateral e do cabeçalho, sem DOM. Textos com partes em negrito saem como listas de
// pedaços {t, forte, classe, id, titulo, mono}; o desenho só os transforma em elementos.
import { caminho_curto, encurtar, formatar_dinheiro, tempo_relativo, ultimo_componente } from '../nucleo/ajudas.js';
import { andamento_em_texto, descrever_quando, proxima_rotina_da_sessao, quando_relativo, rotinas_da_sessao } from './agenda/motor.js';
import { ler_cabecalho_da_rotina, sem_cabecalho_da_rotina } from './agenda/textos.js';
import { contagem_do_cache, explicacao_do_cache } from '../nucleo/cache.js';
import { nome_da_conta } from '../nucleo/preferencias.js';
import { nome_visivel } from './sessoes.js';
import { rotulo_do_estado } from '../nucleo/tabelas.js';
import { como_texto, objeto, texto_nao_vazio } from '../nucleo/valores.js';

const plural = (n, um, varios) => (n === 1 ? um : varios);

// Linha de resumo da lateral.
export function partes_do_resumo(sessoes, rotinasAtivas = 0) {
  if (sessoes.length === 0) return [{ t: 'Nenhuma sessão aberta.' }];
  const conta = (estados) => sessoes.filter((s) => estados.includes(s.estado)).length;
  const contagens = [
    { n: conta(['esperando', 'erro']), classe: 'r-esperando', um: 'precisa de você', varios: 'precisam de você' },
    { n: conta(['trabalhando']), classe: 'r-trabalhando', um: 'trabalhando', varios: 'trabalhando' },
    { n: conta(['aguardando']), classe: 'r-aguardando', um: 'aguardando', varios: 'aguardando' },
    { n: conta(['terminou']), classe: 'r-terminou', um: 'terminou', varios: 'terminaram' },
  ];
  const partes = [];
  const mostradas = contagens.filter((c) => c.n > 0);
  if (mostradas.length === 0) {
    const n = sessoes.filter((s) => s.estado !== 'encerrada').length;
    partes.push({ t: `${n} ${plural(n, 'sessão pronta', 'sessões prontas')}, nada esperando você.` });
  } else {
    mostradas.forEach((c, i) => {
      if (i > 0) partes.push({ t: ' · ' });
      partes.push({ t: String(c.n), forte: true, classe: c.classe });
      partes.push({ t: ' ' + plural(c.n, c.um, c.varios) });
    });
  }
  if (rotinasAtivas > 0) {
    partes.push({ t: mostradas.length ? ' · ' : ' ' });
    partes.push({ t: String(rotinasAtivas), forte: true, classe: 'r-agendado' });
    partes.push({ t: plural(rotinasAtivas, ' agendada', ' agendadas') });
  }
  return partes;
}

export function texto_das_partes(partes) {
  return partes.map((p) => p.t).join('');
}

// Pedido mostrado na segunda linha de uma sessão.
export function pedido_da_linha(s, agendada) {
  if (agendada) return andamento_em_texto(proxima_rotina_da_sessao(s));
  if (s.ultimoPedido) return s.ultimoPedido;
  return s.tipo === 'claude' ? 'sem pedido ainda' : `aba de diagnóstico (${s.tipo})`;
}

export function dica_da_linha2(s, agendada) {
  const partes = [];
  if (agendada) {
    const r = proxima_rotina_da_sessao(s);
    if (r) partes.push(`Rotina ${r.id}, ${descrever_quando(r.quando)}: ${r.pedido}`);
  }
  if (s.ultimoPedido) partes.push(`Último pedido: ${s.ultimoPedido}`);
  return partes.join('\n\n');
}

// Motivo na segunda linha: só para quem espera, errou ou aguarda.
export function motivo_da_linha(s) {
  if (s.estado === 'esperando' || s.estado === 'erro' || s.estado === 'aguardando') {
    return s.motivo || rotulo_do_estado(s.estado);
  }
  return null;
}

export function agentes_rodando(s) {
  return s.agentes.filter((a) => a.estado === 'rodando').length;
}

// Linha de detalhes de uma sessão na lateral.
export function meta_da_linha(s, agendada, agora = Date.now()) {
  const itens = [];
  if (s.titulo) itens.push(ultimo_componente(s.cwd));
  itens.push(nome_da_conta(s.conta));
  const rotinas = rotinas_da_sessao(s);
  if (rotinas.length && !agendada) {
    const r = proxima_rotina_da_sessao(s);
    if (r && r.pausada) itens.push('rotina pausada');
    else if (r) itens.push(`rotina · próxima ${quando_relativo(r.proxima)}`);
  }
  if (s.remoto === 'ligado') itens.push('remoto');
  if (typeof s.contextoPct === 'number') itens.push(`contexto ${Math.round(s.contextoPct)}%`);
  if (typeof s.custo === 'number') itens.push(formatar_dinheiro(s.custo));
  const cache = contagem_do_cache(s, false, agora);
  if (cache) itens.push(`cache ${cache}`);
  const n = agentes_rodando(s);
  if (n > 0) itens.push(`${n} ${plural(n, 'agente', 'agentes')}`);
  if (s.passo) itens.push(s.passo);
  return itens.filter((i) => i !== '' && i !== null && i !== undefined).join(' · ');
}

export function aria_da_linha(s, agendada) {
  let texto = `${nome_visivel(s)}, ${rotulo_do_estado(s.estado)}`;
  if (s.motivo) texto += `, ${s.motivo}`;
  if (agendada) texto += `, rotina agendada, ${andamento_em_texto(proxima_rotina_da_sessao(s))}`;
  return texto;
}

export function tempo_da_linha(s, agora = Date.now()) {
  return tempo_relativo(s.estadoDesde, agora);
}

// Um pedido na fila: texto sem marcador de rotina, numa linha de até 140 caracteres.
export function texto_da_fila(pedido) {
  const bruto = String(pedido.texto ?? '');
  const rotina = !!ler_cabecalho_da_rotina(bruto);
  let texto = encurtar(rotina ? sem_cabecalho_da_rotina(bruto) : bruto, 140);
  if (!texto) {
    const n = Number(pedido.imagens) || 0;
    texto = n === 1 ? '1 imagem' : `${n} imagens`;
  }
  return { texto, rotina };
}

export function meta_da_fila(s, pedido, agora = Date.now()) {
  const itens = [nome_visivel(s)];
  if (ler_cabecalho_da_rotina(String(pedido.texto ?? ''))) itens.push('agendado');
  const hora = pedido.hora instanceof Date ? pedido.hora.getTime() : new Date(pedido.hora ?? NaN).getTime();
  if (Number.isFinite(hora)) itens.push(tempo_relativo(hora, agora));
  return itens.join(' · ');
}

export function dica_da_fila(s, pedido) {
  return `${pedido.texto ?? ''}\n\nEm ${nome_visivel(s)}. Vai para o modelo quando o claude puder: no próximo passo `
    + 'ou no fim da vez.';
}

// Motivo do cabeçalho, depois do estado.
export function motivo_do_cabecalho(s) {
  switch (s.estado) {
    case 'esperando':
    case 'erro':
    case 'aguardando':
      return s.motivo;
    case 'trabalhando':
      if (s.canal && s.canal.interrompendo) return 'interrompendo…';
      if (s.relendo) return `relendo a conversa inteira, sem cache (o ${s.relendo} mudou): esta resposta demora mais`;
      return s.ultimaFerramenta;
    case 'terminou':
    case 'pronta':
      if (s.relendo) return `${s.relendo} trocado: a próxima resposta relê a conversa inteira, sem cache, e demora mais`;
      return s.ultimaResposta;
    default:
      return '';
  }
}

export function texto_do_motivo_do_cabecalho(s) {
  const m = motivo_do_cabecalho(s);
  return m ? `· ${m}` : '';
}

// Linha de detalhes do cabeçalho.
export function partes_da_meta(s, agora = Date.now()) {
  const partes = [{ t: 'conta ' }, { t: nome_da_conta(s.conta), forte: true }];
  if (typeof s.contextoPct === 'number') {
    partes.push({ t: ' · contexto ' }, { t: `${Math.round(s.contextoPct)}%`, forte: true });
  }
  if (typeof s.custo === 'number') partes.push({ t: ' · ' }, { t: formatar_dinheiro(s.custo), forte: true });
  const cache = contagem_do_cache(s, true, agora);
  if (cache) {
    const dentro = cache === 'expirou'
      ? [{ t: 'cache ' }, { t: cache, forte: true, id: 'cab-cache' }]
      : [{ t: 'cache expira em ' }, { t: cache, forte: true, id: 'cab-cache' }];
    partes.push({ t: ' · ' }, { grupo: dentro, titulo: explicacao_do_cache(s) });
  }
  if (s.passo) partes.push({ t: ' · passo ' }, { t: s.passo, forte: true });
  partes.push({ t: ' · ' }, { t: caminho_curto(s.cwd), mono: true, titulo: s.cwd });
  return partes;
}

export function dica_do_nome(s) {
  const linhas = s.titulo ? [s.titulo, s.cwd] : [s.cwd];
  if (s.tipo === 'claude') linhas.push('Duplo clique renomeia (F2)');
  return linhas.join('\n');
}

export function rotulo_dos_agentes(s) {
  const n = agentes_rodando(s);
  if (n > 0) return `Agentes · ${n} rodando`;
  if (s.agentes.length > 0) return `Agentes · ${s.agentes.length}`;
  return 'Agentes';
}

// Rótulo de uma chamada: o nome (sem o prefixo mcp__ e o servidor) e o alvo, quando há um.
export function rotulo_da_ferramenta(nome, entrada) {
  let n = como_texto(nome);
  if (n.startsWith('mcp__')) n = n.split('__').slice(2).join('__');
  const e = objeto(entrada);
  let alvo = '';
  if (texto_nao_vazio(e.command)) alvo = e.command;
  else if (texto_nao_vazio(e.file_path)) alvo = ultimo_componente(e.file_path);
  else if (texto_nao_vazio(e.pattern)) alvo = e.pattern;
  else if (texto_nao_vazio(e.url)) alvo = e.url;
  return alvo ? `${n}: ${encurtar(alvo, 80)}` : n;
}
