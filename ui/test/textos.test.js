import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { andamento, andamento_em_texto, esquecer_rotinas, motor, quando_relativo } from '../src/sessoes/agenda/rotinas.js';
import { ler_cabecalho_da_rotina, sem_cabecalho_da_rotina } from '../src/sessoes/agenda/textos.js';
import { contagem_do_cache, explicacao_do_cache } from '../src/nucleo/cache.js';
import { guardar_largura, largura_guardada, limitar, COLUNAS } from '../src/vistas/larguras.js';
import { definir_armazenamento, gravar_texto, nome_da_conta } from '../src/nucleo/preferencias.js';
import { nova_sessao } from '../src/sessoes/sessoes.js';
import {
  aria_da_linha, meta_da_linha, motivo_da_linha, motivo_do_cabecalho, partes_da_meta, partes_do_resumo,
  pedido_da_linha, rotulo_dos_agentes, texto_da_fila, texto_das_partes, meta_da_fila,
} from '../src/sessoes/textos.js';

function memoria() {
  const m = new Map();
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => m.set(k, String(v)),
    removeItem: (k) => m.delete(k),
    mapa: m,
  };
}

let loja;
beforeEach(() => {
  loja = memoria();
  definir_armazenamento(loja);
  esquecer_rotinas();
});

const s = (estado, extra = {}) => Object.assign(nova_sessao({ tipo: 'claude', conta: 'principal', cwd: '/home/ana/projetos/api', sessoes: [] }),
  { estado }, extra);

test('linha de resumo', () => {
  const casos = [
    [[], 0, 'Nenhuma sessão aberta.'],
    [[s('pronta'), s('pronta'), s('pronta')], 0, '3 sessões prontas, nada esperando você.'],
    [[s('pronta'), s('encerrada')], 0, '1 sessão pronta, nada esperando você.'],
    [[s('esperando'), s('trabalhando'), s('trabalhando')], 0, '1 precisa de você · 2 trabalhando'],
    [[s('erro'), s('esperando'), s('terminou')], 0, '2 precisam de você · 1 terminou'],
    [[s('terminou'), s('terminou'), s('aguardando')], 0, '1 aguardando · 2 terminaram'],
    [[s('pronta')], 2, '1 sessão pronta, nada esperando você. 2 agendadas'],
    [[s('trabalhando')], 1, '1 trabalhando · 1 agendada'],
  ];
  for (const [sessoes, rotinas, esperado] of casos) {
    assert.equal(texto_das_partes(partes_do_resumo(sessoes, rotinas)), esperado);
  }
  const partes = partes_do_resumo([s('esperando'), s('trabalhando'), s('trabalhando')]);
  assert.deepEqual(partes.filter((p) => p.forte).map((p) => [p.t, p.classe]), [['1', 'r-esperando'], ['2', 'r-trabalhando']]);
  assert.equal(partes_do_resumo([s('pronta')]).some((p) => p.forte), false, 'só prontas: texto simples');
});

test('motivo do cabeçalho por estado', () => {
  const casos = [
    [{ estado: 'esperando', motivo: 'pergunta' }, 'pergunta'],
    [{ estado: 'erro', motivo: 'limite da conta' }, 'limite da conta'],
    [{ estado: 'aguardando', motivo: '1 tarefa' }, '1 tarefa'],
    [{ estado: 'trabalhando', ultimaFerramenta: 'Bash: ls', canal: { interrompendo: true } }, 'interrompendo…'],
    [{ estado: 'trabalhando', ultimaFerramenta: 'Bash: ls', relendo: 'modelo', canal: {} },
      'relendo a conversa inteira, sem cache (o modelo mudou): esta resposta demora mais'],
    [{ estado: 'trabalhando', ultimaFerramenta: 'Bash: ls', canal: {} }, 'Bash: ls'],
    [{ estado: 'terminou', ultimaResposta: 'Pronto.' }, 'Pronto.'],
    [{ estado: 'pronta', ultimaResposta: 'Pronto.', relendo: 'effort' },
      'effort trocado: a próxima resposta relê a conversa inteira, sem cache, e demora mais'],
    [{ estado: 'abrindo', motivo: 'x', ultimaResposta: 'y' }, ''],
    [{ estado: 'encerrada', motivo: 'x', ultimaResposta: 'y' }, ''],
  ];
  for (const [campos, esperado] of casos) {
    assert.equal(motivo_do_cabecalho(s(campos.estado, campos)), esperado, JSON.stringify(campos));
  }
});

test('segunda linha da sessão: motivo só para espera, erro e aguardando', () => {
  assert.equal(motivo_da_linha(s('esperando', { motivo: 'pergunta' })), 'pergunta');
  assert.equal(motivo_da_linha(s('erro')), 'Erro', 'sem motivo: o rótulo do estado');
  assert.equal(motivo_da_linha(s('trabalhando', { motivo: 'x' })), null);
  assert.equal(pedido_da_linha(s('pronta'), false), 'sem pedido ainda');
  assert.equal(pedido_da_linha(s('pronta', { ultimoPedido: 'rodar os testes' }), false), 'rodar os testes');
  const eco = nova_sessao({ tipo: 'eco', sessoes: [] });
  assert.equal(pedido_da_linha(eco, false), 'aba de diagnóstico (eco)');
});

test('detalhes da linha e rótulo acessível', () => {
  loja.setItem('uvo.nomesContas', JSON.stringify({ principal: 'Pessoal' }));
  const agora = 10_000_000;
  const x = s('pronta', {
    titulo: 'Login', contextoPct: 41.6, custo: 1.5, remoto: 'ligado', passo: 'revisar',
    cache: { expira: agora + 125000, ttlS: 300 },
    agentes: [{ estado: 'rodando' }, { estado: 'rodando' }, { estado: 'terminou' }],
  });
  assert.equal(meta_da_linha(x, false, agora).replace(/\s/g, ' '),
    'api · Pessoal · remoto · contexto 42% · US$ 1,50 · cache 3 min · 2 agentes · revisar');
  assert.equal(meta_da_linha(s('pronta'), false, agora), 'Pessoal');
  assert.equal(aria_da_linha(s('esperando', { motivo: 'pergunta' }), false), 'api, Esperando você, pergunta');
  assert.equal(rotulo_dos_agentes(x), 'Agentes · 2 rodando');
  assert.equal(rotulo_dos_agentes(s('pronta', { agentes: [{ estado: 'parou' }] })), 'Agentes · 1');
  assert.equal(rotulo_dos_agentes(s('pronta')), 'Agentes');
});

test('sessão agendada mostra o andamento da rotina', () => {
  const r = { id: 'r3', pausada: false, proxima: Date.now() + 3600000, pedido: 'rodar',
    quando: { tipo: 'diario', hora: 9, minuto: 0 }, prazo: {} };
  const x = s('pronta', { ultimoPedido: 'antes' });
  motor.lista.push(r);
  andamento(r).aba = x;
  const texto = andamento_em_texto(r);
  assert.ok(texto.length > 0);
  assert.equal(pedido_da_linha(x, true), texto);
  assert.equal(aria_da_linha(x, true), `api, Pronta, rotina agendada, ${texto}`);
  assert.equal(meta_da_linha(x, true, 0), 'principal', 'em Agendado a meta não repete a rotina');
  assert.equal(meta_da_linha(x, false, 0), `principal · rotina · próxima ${quando_relativo(r.proxima)}`);
  r.pausada = true;
  assert.equal(meta_da_linha(x, false, 0), 'principal · rotina pausada');
});

test('contagem do cache: longa no cabeçalho, curta na lateral', () => {
  const agora = 1_000_000;
  const casos = [
    [125, '2:05', '3 min'],
    [90, '1:30', '2 min'],
    [30, '30 s', '30 s'],
    [600, '10 min', '10 min'],
    [0, 'expirou', 'expirou'],
    [-5, 'expirou', 'expirou'],
  ];
  for (const [seg, longa, curta] of casos) {
    const x = s('pronta', { cache: { expira: agora + seg * 1000, ttlS: 300 } });
    assert.equal(contagem_do_cache(x, true, agora), longa, `${seg} s longa`);
    assert.equal(contagem_do_cache(x, false, agora), curta, `${seg} s curta`);
  }
  const base = { cache: { expira: agora + 60000, ttlS: 3600 } };
  assert.equal(contagem_do_cache(s('trabalhando', base), true, agora), '');
  assert.equal(contagem_do_cache(s('abrindo', base), true, agora), '');
  assert.equal(contagem_do_cache(s('pronta', { ...base, viva: false }), true, agora), '');
  assert.equal(contagem_do_cache(s('pronta'), true, agora), '');
  assert.match(explicacao_do_cache(s('pronta', base)), /^O cache da conversa \(1 h\) expira às \d\d:\d\d\. Depois disso/);
  assert.match(explicacao_do_cache(s('pronta', { cache: { expira: 0, ttlS: 300 } })), /\(5 min\)/);
  assert.equal(explicacao_do_cache(s('pronta')), '');
});

test('meta do cabeçalho: cache expirado mostra "cache " antes', () => {
  const agora = 1_000_000;
  const texto = (x) => partes_da_meta(x, agora).map((p) => (p.grupo ? p.grupo.map((g) => g.t).join('') : p.t)).join('');
  const x = s('pronta', { cache: { expira: agora - 1, ttlS: 300 }, custo: 0.25, contextoPct: 10 });
  assert.equal(texto(x).replace(/\s/g, ' '), 'conta principal · contexto 10% · US$ 0,25 · cache expirou · …/projetos/api');
  const y = s('pronta', { cache: { expira: agora + 125000, ttlS: 300 }, passo: 'testes' });
  assert.equal(texto(y), 'conta principal · cache expira em 2:05 · passo testes · …/projetos/api');
  const cache = partes_da_meta(y, agora).find((p) => p.grupo);
  assert.equal(cache.grupo.find((g) => g.id === 'cab-cache').t, '2:05');
  assert.ok(cache.titulo.startsWith('O cache da conversa'));
});

test('pedido na fila', () => {
  assert.deepEqual(texto_da_fila({ texto: '  faz\n isso ', imagens: 0 }), { texto: 'faz isso', rotina: false });
  assert.deepEqual(texto_da_fila({ texto: '', imagens: 1 }), { texto: '1 imagem', rotina: false });
  assert.deepEqual(texto_da_fila({ texto: '', imagens: 3 }), { texto: '3 imagens', rotina: false });
  assert.deepEqual(texto_da_fila({ texto: '[Rotina agendada no UVO · execução 3 de 10] rodar os testes', imagens: 0 }),
    { texto: 'rodar os testes', rotina: true });
  const x = s('pronta');
  assert.equal(meta_da_fila(x, { texto: '[Rotina agendada no UVO · a] b', hora: 1000 }, 1000), 'api · agendado · agora');
  assert.equal(meta_da_fila(x, { texto: 'b', hora: 'lixo' }, 1000), 'api');
});

test('cabeçalho de rotina', () => {
  assert.deepEqual(ler_cabecalho_da_rotina('  [Rotina agendada no UVO · execução 1 de 2, atrasada]\n  faz'),
    { nota: 'execução 1 de 2, atrasada', texto: 'faz' });
  assert.equal(ler_cabecalho_da_rotina('[Rotina agendada no UVO · sem fim'), null);
  assert.equal(ler_cabecalho_da_rotina('[Rotina agendada no UVO · quebra\n] x'), null);
  assert.equal(sem_cabecalho_da_rotina('normal'), 'normal');
});

test('larguras: limites, guardar e apagar', () => {
  assert.equal(limitar(150, 200, 600), 200);
  assert.equal(limitar(900, 200, 600), 600);
  assert.equal(limitar(333.6, 200, 600), 334);
  assert.equal(limitar(500, 280, 100), 280, 'máximo abaixo do mínimo: vale o mínimo');
  assert.equal(COLUNAS.lateral.maximo({ janela: 1360 }), 640);
  assert.equal(COLUNAS.lateral.maximo({ janela: 900 }), 380);
  assert.equal(COLUNAS.agenda.maximo({ area: 1000 }), 640);

  assert.equal(largura_guardada('lateral'), null);
  guardar_largura('lateral', 420);
  guardar_largura('agenda', 500);
  assert.deepEqual(JSON.parse(loja.getItem('uvo.larguras')), { lateral: 420, agenda: 500 });
  guardar_largura('lateral', null);
  assert.deepEqual(JSON.parse(loja.getItem('uvo.larguras')), { agenda: 500 });

  for (const ruim of ['{', '[1,2]', '"texto"', 'null', '{"lateral":"900"}']) {
    loja.setItem('uvo.larguras', ruim);
    assert.equal(largura_guardada('lateral'), null, ruim);
  }
  loja.setItem('uvo.larguras', '[1]');
  guardar_largura('agentes', 300);
  assert.deepEqual(JSON.parse(loja.getItem('uvo.larguras')), { agentes: 300 }, 'valor ilegível conta como vazio');
});

test('nome de exibição da conta', () => {
  assert.equal(nome_da_conta('trabalho'), 'trabalho');
  gravar_texto('uvo.nomesContas', JSON.stringify({ trabalho: 'Empresa', vazio: '' }));
  assert.equal(nome_da_conta('trabalho'), 'Empresa');
  assert.equal(nome_da_conta('vazio'), 'vazio');
  gravar_texto('uvo.nomesContas', 'não é json');
  assert.equal(nome_da_conta('trabalho'), 'trabalho');
});
