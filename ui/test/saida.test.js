// Canal de saída e eventos das abas: quadros, o que fica guardado para ids desconhecidos e a
// ordem em que é reaplicado, o fim de uma aba e os pedidos que o ponto local largou.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { pedido_de_controle } from '../src/sessoes/canal_fluxo.js';
import { tela } from '../src/nucleo/estado.js';
import {
  MAX_EVENTOS_POR_ID, MAX_FINS_GUARDADOS, MAX_IDS_GUARDADOS, PRAZO_DA_ULTIMA_SAIDA_MS, amostrar_saida, esperas_de_fechamento, evento_da_aba, fim, fim_da_aba,
  guardados_de, ids_com_fim_guardado, ids_fechados, largar_aba, ligar_canal_de_saida, ouvir_eventos, pedido_fim,
  receber_quadro, reclamar, terminais_por_id,
} from '../src/sessoes/saida.js';
import { nova_sessao } from '../src/sessoes/sessoes.js';
import { novo_canal } from '../src/sessoes/canal_fluxo.js';
import { montar_quadro } from './apoio/ponte_falsa.js';
import { andar, passar, preparar, registros, sessao_fluxo, sessao_terminal, terminar } from './apoio/fluxo.js';
import { ouvir_pedidos_de_agenda } from '../src/sessoes/agenda/pedidos.js';
import { definir_passos } from '../src/nucleo/render.js';
import { definir_armazenamento } from '../src/nucleo/preferencias.js';
import { esquecer_remoto, marcar_remoto, pedir_acordado } from '../src/sessoes/remoto.js';
import { armazenamento_falso } from './apoio/abertura.js';
import { carregar_painel } from '../src/vistas/paineis/sob_demanda.js';

afterEach(terminar);

const txt = (b) => new TextDecoder().decode(b);

// Terminal falso: guarda o que recebe e o que já processou; processa na hora ou quando o teste
// mandar, na ordem em que recebeu (como o xterm). A tela são os textos processados não vazios, uma
// linha cada, lida pelo buffer como a do xterm.
function terminal_falso({ adiar = false, processados = [] } = {}) {
  const linhas = () => t.processados.filter((l) => l !== '');
  const t = {
    escritos: [],
    processados: [...processados],
    fila: [],
    get rows() {
      return linhas().length;
    },
    buffer: { active: { viewportY: 0, getLine: (i) => ({ translateToString: () => linhas()[i] ?? '' }) } },
    write(dados, feito) {
      const texto = typeof dados === 'string' ? dados : txt(dados);
      t.escritos.push(texto);
      t.fila.push([texto, feito]);
      if (!adiar) t.processar();
    },
    processar() {
      for (const [texto, feito] of t.fila.splice(0)) {
        t.processados.push(texto);
        if (feito) feito();
      }
    },
  };
  return t;
}

test('quadro com várias entradas, entradas vazias, ids desconhecidos e fechados', async () => {
  const ponte = preparar();
  const fluxo = sessao_fluxo({ id: 3 });
  const term = sessao_terminal({ id: 4, tipo: 'shell', term: terminal_falso() });
  const painel = { id: 9, viva: true, bytesJanela: 0, ackPendente: 0, term: terminal_falso() };
  terminais_por_id.set(9, painel);
  ids_fechados.add(8);
  amostrar_saida();
  receber_quadro(montar_quadro([
    { id: 3, dados: '{"type":"system","subtype":"session_title_changed","title":"um"}\n' },
    { id: 4, dados: '' },
    { id: 4, dados: 'olá ' },
    { id: 5, dados: 'cedo' },
    { id: 8, dados: 'fechado' },
    { id: 9, dados: '$ ' },
    { id: 4, dados: 'mundo' },
    { id: 5, dados: '' },
  ]));
  receber_quadro(montar_quadro([]).buffer);
  assert.equal(fluxo.titulo, 'um');
  assert.deepEqual(term.term.escritos, ['', 'olá ', 'mundo']);
  assert.deepEqual(painel.term.escritos, ['$ ']);
  assert.deepEqual(guardados_de(5).saida.map(txt), ['cedo', '']);
  assert.deepEqual(guardados_de(8).saida, []);
  assert.deepEqual(amostrar_saida(), { quadros: 2, bytesTerminal: 'olá mundo'.length + 1 + 2, bytesMostrada: 0 });
  assert.deepEqual(amostrar_saida(), { quadros: 0, bytesTerminal: 0, bytesMostrada: 0 }, 'a amostra zera');
  assert.deepEqual(registros(ponte), []);
});

test('quadro em pedaços de qualquer tamanho: cada aba recebe os mesmos bytes, na ordem, assim que chegam', () => {
  for (const k of [1, 2, 7, 8, 9, 13, 1000]) {
    const ponte = preparar();
    const s = sessao_terminal({ id: 4, tipo: 'shell', term: terminal_falso() });
    const q = montar_quadro([{ id: 4, dados: 'abc' }, { id: 5, dados: 'cedo' }, { id: 4, dados: '' }, { id: 4, dados: 'defghij' }]);
    amostrar_saida();
    for (let i = 0; i < q.length; i += k) {
      receber_quadro(q.subarray(i, i + k), Math.max(0, q.length - i - k));
      // O que já chegou já está no terminal.
      const chegou = Math.min(q.length, i + k);
      if (chegou >= 8 + 3) assert.ok(s.term.escritos.join('').startsWith('abc'), `pedaços de ${k}`);
    }
    assert.equal(s.term.escritos.join(''), 'abcdefghij', `pedaços de ${k}`);
    assert.equal(guardados_de(5).saida.map(txt).join(''), 'cedo');
    assert.equal(amostrar_saida().quadros, 1);
    assert.deepEqual(registros(ponte), []);

    // Cortado no fim e em pedaços: o mesmo registro, e o quadro seguinte é lido do começo.
    const c = montar_quadro([{ id: 4, dados: 'inteira' }, { id: 4, dados: 'cortada no fim' }]).subarray(0, 8 + 7 + 8 + 11);
    for (let i = 0; i < c.length; i += k) receber_quadro(c.subarray(i, i + k), Math.max(0, c.length - i - k));
    receber_quadro(montar_quadro([{ id: 4, dados: '!' }]));
    assert.equal(s.term.escritos.join(''), 'abcdefghijinteira!', `pedaços de ${k}`);
    assert.deepEqual(registros(ponte), ['saída: quadro cortado, a aba 4 anuncia 14 bytes e o quadro só tem 11']);
  }
});

test('quadro cortado: as entradas inteiras são entregues, a cortada vai ao registro', () => {
  const ponte = preparar();
  const s = sessao_terminal({ id: 21, tipo: 'shell', term: terminal_falso() });
  const q = montar_quadro([{ id: 21, dados: 'inteira' }, { id: 21, dados: 'cortada no fim' }]);
  receber_quadro(q.subarray(0, q.length - 3));
  receber_quadro(q.subarray(0, 8 + 7 + 5));
  assert.deepEqual(s.term.escritos, ['inteira', 'inteira']);
  assert.deepEqual(registros(ponte), ['saída: quadro cortado, a aba 21 anuncia 14 bytes e o quadro só tem 11'],
    'menos de 8 bytes no fim não formam entrada');
});

test('terminal: o consumo é avisado depois que o terminal processou cada parte; 128 KiB na hora, o resto fica', async () => {
  const ponte = preparar();
  const t = terminal_falso({ adiar: true });
  const s = sessao_terminal({ id: 30, tipo: 'shell', term: t });
  tela.selecionada = s;
  amostrar_saida();
  receber_quadro(montar_quadro([{ id: 30, dados: new Uint8Array(200000) }, { id: 30, dados: new Uint8Array(1000) }]));
  await andar();
  assert.equal(s.bytesJanela, 201000, 'contado ao chegar');
  assert.equal(s.ackPendente, 0, 'nada processado ainda');
  assert.equal(ponte.chamadasDe('processado').length, 0);
  t.processar();
  await andar();
  assert.deepEqual(t.processados.map((p) => p.length), [65536, 65536, 65536, 3392, 1000], 'partes de 64 KiB');
  assert.deepEqual(ponte.chamadasDe('processado').map((c) => c.args), [{ id: 30, bytes: 131072 }]);
  assert.equal(s.ackPendente, 200000 - 131072 + 1000, 'o resto espera o relógio');
  assert.deepEqual(amostrar_saida(), { quadros: 1, bytesTerminal: 201000, bytesMostrada: 201000 });
});

test('saída, gancho e fim antes de abrir responder: reaplicados nessa ordem quando a aba é reclamada', async () => {
  const ponte = preparar();
  receber_quadro(montar_quadro([{ id: 40, dados: '{"type":"system","subtype":"init","session_id":"s0"}\n{"type":"sys' }]));
  evento_da_aba('status', { id: 40, corpo: { session_id: 's1' } });
  receber_quadro(montar_quadro([{ id: 40, dados: 'tem","subtype":"session_title_changed","title":"cedo"}\n' }]));
  evento_da_aba('hook', { id: 40, corpo: { hook_event_name: 'SessionStart', session_id: 's2', source: 'startup' } });
  fim({ id: 40, codigo: 0, erro: '' });
  assert.deepEqual(ids_com_fim_guardado(), [40]);

  const s = nova_sessao({ tipo: 'claude', conta: 'principal', cwd: '/p', canal: novo_canal() });
  tela.sessoes.push(s);
  s.id = 40;
  const sessoesVistas = [];
  const original = s.canal;
  Object.defineProperty(s, 'sessao', {
    get() { return this._sessao ?? ''; },
    set(v) { sessoesVistas.push(v); this._sessao = v; },
    configurable: true,
  });
  const f = reclamar(s);
  assert.equal(tela.porId.get(40), s);
  assert.deepEqual(sessoesVistas, ['s0', 's1', 's2'], 'saída primeiro, depois os eventos na ordem de chegada');
  assert.equal(s.titulo, 'cedo');
  assert.equal(s.estado, 'pronta', 'o SessionStart guardado moveu o estado');
  assert.deepEqual(f, { id: 40, codigo: 0, erro: '' });
  assert.deepEqual(guardados_de(40), { saida: [], eventos: [], fim: null }, 'o que foi reclamado sai');
  fim_da_aba(s, f);
  assert.equal(s.estado, 'encerrada');
  assert.equal(original.pronto, false);
  assert.ok(registros(ponte).includes('aba 40 terminou: código 0'));
});

test('aba desconhecida com mais pedidos acabados do que cabem: saem os pares gancho e fim, o SessionStart fica', () => {
  preparar();
  evento_da_aba('hook', { id: 43, corpo: { hook_event_name: 'SessionStart', session_id: 's43', source: 'startup' } });
  for (let n = 1; n <= 1200; n++) {
    evento_da_aba('hook', { id: 43, corpo: { hook_event_name: 'PermissionRequest', tool_name: 'Bash', uvo_pedido: n } });
    pedido_fim({ id: 43, pedido: n });
  }
  const eventos = guardados_de(43).eventos;
  assert.ok(eventos.length <= MAX_EVENTOS_POR_ID);
  assert.deepEqual(eventos[0], ['hook', { hook_event_name: 'SessionStart', session_id: 's43', source: 'startup' }]);
  // O que fica são pares inteiros, na ordem: cada fim logo depois do seu gancho.
  for (let i = 1; i < eventos.length; i += 2) {
    assert.equal(eventos[i][0], 'hook');
    assert.deepEqual(eventos[i + 1], ['pedido-fim', { pedido: eventos[i][1].uvo_pedido }]);
  }
});

test('terminal reclamado: a saída guardada vai ao terminal na ordem; os eventos de um painel são largados', () => {
  preparar();
  receber_quadro(montar_quadro([{ id: 41, dados: 'a' }, { id: 41, dados: 'b' }]));
  receber_quadro(montar_quadro([{ id: 41, dados: 'c' }]));
  evento_da_aba('hook', { id: 41, corpo: { hook_event_name: 'Stop' } });
  fim({ id: 41, codigo: 2, erro: '' });
  const painel = { id: 41, viva: true, bytesJanela: 0, ackPendente: 0, term: terminal_falso() };
  const f = reclamar(painel, { painel: true });
  assert.deepEqual(painel.term.escritos, ['a', 'b', 'c']);
  assert.equal(terminais_por_id.get(41), painel);
  assert.equal(tela.porId.has(41), false);
  assert.deepEqual(f, { id: 41, codigo: 2, erro: '' });
  assert.deepEqual(guardados_de(41), { saida: [], eventos: [], fim: null });
});

test('eventos de gancho e status: corpo que não é objeto é ignorado; id fechado descartado; id desconhecido guardado', () => {
  preparar();
  const s = sessao_terminal({ id: 50 });
  ids_fechados.add(51);
  // [carga, guardado em 52]
  const casos = [
    [{ id: 50, corpo: null }, 0],
    [{ id: 50, corpo: [1] }, 0],
    [{ id: 50, corpo: 'texto' }, 0],
    [{ id: 51, corpo: { hook_event_name: 'Stop' } }, 0],
    [{ id: 0, corpo: { hook_event_name: 'Stop' } }, 0],
    [{ id: '52', corpo: { hook_event_name: 'Stop' } }, 0],
    [{ id: 52, corpo: null }, 0],
    [{ id: 52, corpo: { hook_event_name: 'Stop' } }, 1],
    [null, 1],
  ];
  for (const [carga, guardados] of casos) {
    evento_da_aba('hook', carga);
    assert.equal(guardados_de(52).eventos.length, guardados, JSON.stringify(carga));
  }
  assert.equal(s.estado, 'abrindo', 'nenhum corpo ruim chegou à sessão');
  evento_da_aba('status', { id: 50, corpo: { session_id: 'ok' } });
  assert.equal(s.sessao, 'ok');
  assert.deepEqual(guardados_de(51), { saida: [], eventos: [], fim: null });
});

test('aba-pedido-fim tira a decisão sem responder; pedido desconhecido não muda nada', async () => {
  const ponte = preparar();
  const s = sessao_terminal({ id: 60 });
  s.estado = 'esperando';
  s.decisoes.push({ pedido: 7, agente: '' }, { pedido: '7', agente: '' }, { pedido: 8, agente: '' });
  pedido_fim({ id: 60, pedido: 99 });
  pedido_fim({ id: 61, pedido: 7 });
  assert.equal(s.decisoes.length, 3);
  pedido_fim({ id: 60, pedido: 7 });
  await andar();
  assert.deepEqual(s.decisoes.map((d) => d.pedido), ['7', 8]);
  assert.equal(ponte.chamadasDe('decidir').length, 0);
  assert.equal(s.estado, 'esperando', 'com outras decisões na fila, a sessão segue esperando');
});

test('aba-pedido-fim da última decisão: a caixa some e a sessão deixa de esperar a pessoa', async () => {
  const ponte = preparar();
  const s = sessao_terminal({ id: 62 });
  s.estado = 'esperando';
  s.motivo = 'permissão · Bash: ls';
  s.decisoes.push({ pedido: 9, agente: '' });
  pedido_fim({ id: 62, pedido: 9 });
  await andar();
  assert.deepEqual(s.decisoes, []);
  assert.equal(s.estado, 'trabalhando');
  assert.equal(s.motivo, '');
  assert.equal(ponte.chamadasDe('decidir').length, 0);
  // Um fim repetido (ou de outro pedido) não mexe mais no estado.
  s.estado = 'pronta';
  pedido_fim({ id: 62, pedido: 9 });
  assert.equal(s.estado, 'pronta');
});

// O controle remoto ligado numa sessão cujo claude acaba sozinho: o SessionEnd e o fim do processo
// chegam em qualquer ordem (ou os dois antes de a página conhecer a aba, reaplicados quando ela é
// reclamada). O pedido de manter acordado é solto, e o desenho que segue o fim já vê a sessão morta.
test('sessão remota que acaba sozinha solta o manter acordado, em qualquer ordem do SessionEnd e do fim', async (t) => {
  t.after(() => definir_passos({}));
  const UMA = 'UVO: controle remoto ligado em 1 sessão';
  const DUAS = 'UVO: controle remoto ligado em 2 sessões';
  const session_end = (s) => evento_da_aba('hook', { id: s.id || 77, corpo: { hook_event_name: 'SessionEnd', reason: 'other' } });
  const acabou = (s) => fim({ id: s.id || 77, codigo: 0, erro: '' });
  // [nome, sessão ('fluxo' ligada pelo botão, 'login' no terminal ligada pelo rodapé), outra sessão remota
  //  que segue, passos antes de a página conhecer a aba, passos depois, motivos pedidos no fim]
  const casos = [
    ['stream-json: SessionEnd e depois o fim', 'fluxo', false, [], [session_end, acabou], [UMA, null]],
    ['stream-json: o fim e depois o SessionEnd', 'fluxo', false, [], [acabou, session_end], [UMA, null]],
    ['stream-json: o fim sem SessionEnd', 'fluxo', false, [], [acabou], [UMA, null]],
    ['login no terminal: SessionEnd e depois o fim', 'login', false, [], [session_end, acabou], [UMA, null]],
    ['login no terminal: o fim e depois o SessionEnd', 'login', false, [], [acabou, session_end], [UMA, null]],
    ['SessionEnd e fim antes de a aba ser conhecida', 'fluxo', false, [session_end, acabou], [], [UMA, null]],
    ['SessionEnd antes de a aba ser conhecida, fim depois', 'login', false, [session_end], [acabou], [UMA, null]],
    ['outra sessão remota segue ligada', 'fluxo', true, [], [session_end, acabou], [UMA, DUAS, UMA]],
  ];
  for (const [nome, tipo, outra, antes, depois, motivos] of casos) {
    const ponte = preparar();
    definir_armazenamento(armazenamento_falso());
    esquecer_remoto();
    // O que cada desenho vê da sessão: o último tem de ser o dela já morta.
    const vistos = [];
    let s = null;
    definir_passos({ sincronos: [pedir_acordado, () => s && vistos.push([s.viva, s.estado])] });
    s = tipo === 'fluxo' ? sessao_fluxo() : sessao_terminal({ login: true });
    if (outra) marcar_remoto(sessao_fluxo(), true, 'controle');
    marcar_remoto(s, true, tipo === 'fluxo' ? 'controle' : 'rodapé');
    if (antes.length) {
      // Como a sessão que ainda espera `abrir` responder: fora do mapa, sem id.
      tela.porId.delete(s.id);
      s.id = 0;
      for (const passo of antes) passo(s);
      s.id = 77;
      const f = reclamar(s);
      if (f) fim_da_aba(s, f);
    }
    for (const passo of depois) passo(s);
    await andar();
    assert.deepEqual(ponte.chamadasDe('manter_acordado').map((c) => c.args.motivo), motivos, nome);
    assert.deepEqual([s.viva, s.estado, s.remoto], [false, 'encerrada', 'desligado'], nome);
    assert.deepEqual(vistos.at(-1), [false, 'encerrada'], `${nome}: o último desenho veio depois do fim`);
  }
});

test('aba-fim: id fechado some do conjunto; terminal do painel; e no máximo 32 fins guardados', async () => {
  await carregar_painel('painel'); // o fim de um terminal do painel vai ao painel, que chega sob demanda
  const ponte = preparar();
  ids_fechados.add(70);
  fim({ id: 70, codigo: 0, erro: '' });
  assert.equal(ids_fechados.has(70), false);
  assert.deepEqual(ids_com_fim_guardado(), [], 'fim de id fechado não é guardado');
  const painel = { id: 71, viva: true, dono: { terminais: [] } };
  terminais_por_id.set(71, painel);
  ids_fechados.add(71);
  fim({ id: 71, codigo: 3, erro: '' });
  assert.deepEqual(registros(ponte), ['terminal 71 terminou: código 3'], 'o fim foi para o painel de terminal');
  assert.equal(terminais_por_id.has(71), false);
  assert.equal(ids_fechados.has(71), false);
  for (let id = 1000; id < 1000 + MAX_FINS_GUARDADOS + 1; id++) fim({ id, codigo: 1, erro: '' });
  const guardados = ids_com_fim_guardado();
  assert.equal(guardados.length, MAX_FINS_GUARDADOS);
  assert.equal(guardados.includes(1000), false, 'o 33º fim tirou o primeiro');
  assert.equal(guardados.at(-1), 1000 + MAX_FINS_GUARDADOS);
  fim({ id: 1001, codigo: 5, erro: 'de novo' });
  assert.equal(ids_com_fim_guardado().length, MAX_FINS_GUARDADOS, 'o mesmo id só troca a carga');
  assert.deepEqual(guardados_de(1001).fim, { id: 1001, codigo: 5, erro: 'de novo' });
});

test('aba largada enquanto abria: o guardado some e o que vier depois é ignorado até o fim', () => {
  preparar();
  receber_quadro(montar_quadro([{ id: 80, dados: 'x' }]));
  evento_da_aba('hook', { id: 80, corpo: { hook_event_name: 'Stop' } });
  largar_aba(80);
  receber_quadro(montar_quadro([{ id: 80, dados: 'y' }]));
  evento_da_aba('status', { id: 80, corpo: {} });
  assert.deepEqual(guardados_de(80), { saida: [], eventos: [], fim: null });
  fim({ id: 80, codigo: 0, erro: '' });
  assert.deepEqual([ids_fechados.has(80), ids_com_fim_guardado()], [false, []]);
});

test('o que nenhuma aba reclama tem limite: o id guardado há mais tempo sai', () => {
  const ponte = preparar();
  for (let id = 1; id <= MAX_IDS_GUARDADOS + 1; id++) receber_quadro(montar_quadro([{ id: 500 + id, dados: 'z' }]));
  assert.deepEqual(guardados_de(501).saida, []);
  assert.equal(guardados_de(502).saida.length, 1);
  assert.deepEqual(registros(ponte), ['saída: bytes guardados da aba 501 descartados, nenhuma aba os pediu']);
});

test('uma enxurrada de ids que ninguém pede dá uma linha por segundo no registro, com a contagem', async () => {
  const ponte = preparar();
  const hook = (id) => evento_da_aba('hook', { id, corpo: { hook_event_name: 'Stop' } });
  for (let id = 1; id <= MAX_IDS_GUARDADOS + 300; id++) hook(7000 + id);
  assert.deepEqual(registros(ponte), ['saída: eventos guardados da aba 7001 descartados, nenhuma aba os pediu']);
  await passar(1000);
  assert.deepEqual(registros(ponte).slice(1), ['saída: mais 299 guardado(s) de abas que ninguém pediu descartado(s)']);
  // Passado o segundo, o descarte seguinte tem a sua linha, e os que vêm com ele, o resumo.
  await passar(1000);
  hook(9001);
  hook(9002);
  await passar(1000);
  assert.deepEqual(registros(ponte).slice(2), [
    `saída: eventos guardados da aba ${7000 + 301} descartados, nenhuma aba os pediu`,
    'saída: mais 1 guardado(s) de abas que ninguém pediu descartado(s)',
  ]);
});

test('fim de uma sessão de stream-json: tudo o que esperava falha ou sai, e ela fica encerrada', async (t) => {
  const ponte = preparar();
  const s = sessao_fluxo({ id: 90, remoto: 'ligado', remotoNaStatus: true, envioPendente: 'mande isto',
    anexosPendentes: ['/a.png'], transcript: '/t.jsonl' });
  tela.selecionada = s;
  // Só o campo do composer existe: a mensagem que não saiu tem de voltar a ele.
  const campo = { value: '', style: {}, scrollHeight: 20 };
  globalThis.document = { getElementById: (id) => (id === 'capa-campo' ? campo : null) };
  t.after(() => delete globalThis.document);
  s.canal.pronto = true;
  s.canal.aoVivo = 'meio da resposta';
  s.decisoes.push({ pedido: 'req-1', agente: '' }, { pedido: 17, agente: 'ag' });
  s.agentes.push({ id: 'ag', estado: 'rodando', fim: 0 }, { id: 'ok', estado: 'terminou', fim: 3 });
  s.chamadasAgente.push({ pai: '', tipo: 'x' });
  const falhas = [];
  pedido_de_controle(s, { subtype: 'interrupt' }, 10000).catch((e) => falhas.push(e));
  pedido_de_controle(s, { subtype: 'get_usage' }, 20000).catch((e) => falhas.push(e));
  await passar(3);
  fim({ id: 90, codigo: 1, erro: 'linha 1\r\n\r\n   \nlinha 2\n' });
  await andar();
  assert.deepEqual(falhas, ['a sessão terminou', 'a sessão terminou']);
  assert.deepEqual([s.viva, s.remoto, s.remotoNaStatus, s.canal.pronto, s.canal.aoVivo], [false, 'desligado', false, false, '']);
  assert.deepEqual(s.decisoes, []);
  assert.deepEqual(ponte.chamadasDe('decidir').map((c) => c.args), [{ pedido: 17, decisao: null }], 'só o pedido segurado é solto');
  assert.deepEqual(s.agentes.map((a) => [a.estado, a.fim]), [['parou', Date.now()], ['terminou', 3]]);
  assert.deepEqual(s.chamadasAgente, []);
  assert.deepEqual([s.rascunho, s.anexos, s.envioPendente, s.anexosPendentes], ['mande isto', ['/a.png'], '', []]);
  assert.equal(campo.value, 'mande isto', 'o rascunho voltou ao campo');
  assert.deepEqual(s.telaFinal, ['linha 1', 'linha 2']);
  assert.equal(s.estado, 'encerrada');
  assert.ok(registros(ponte).includes('aba 90 terminou: código 1'));
  await passar(30000);
  assert.deepEqual(falhas.length, 2, 'os prazos pararam');
});

// Deixa o emulador sem vista carregar e processar (ele escreve num setTimeout, que o relógio falso segura).
async function esperar_tela_final(s) {
  // Até 10 s: numa máquina cheia o emulador sem vista (carregado sob demanda) demora a vir.
  for (let i = 0; i < 2000 && !s.telaFinal.length; i++) await passar(5);
}

test('tela final conforme o código, o transcript e o tipo', async () => {
  const quinze = Array.from({ length: 16 }, (_, i) => `e${i}`).join('\n');
  // [tipo de sessão, transcript, código, erro, tela final, sinal]
  const casos = [
    ['fluxo', '/t.jsonl', 0, 'aviso\n', []],
    ['fluxo', '/t.jsonl', 1, '', ['O claude terminou pelo sinal 9 (SIGKILL).'], 9],
    ['fluxo', '/t.jsonl', 1, 'Error: x', ['Error: x', 'O claude terminou pelo sinal 15 (SIGTERM).'], 15],
    ['fluxo', '', 1, '', ['O claude terminou pelo sinal 6 (SIGABRT) sem dizer por quê.'], 6],
    ['fluxo', '', 1, '', ['O claude terminou pelo sinal 64 sem dizer por quê.'], 64],
    ['terminal', '', 1, '', ['O claude terminou pelo sinal 9 (SIGKILL) sem dizer por quê.'], 9],
    ['fluxo', '/t.jsonl', 1, 'Error: x\n\nat y', ['Error: x', 'at y']],
    ['fluxo', '/t.jsonl', 1, '', ['O claude saiu com o código 1.']],
    ['fluxo', '/t.jsonl', 2, quinze, Array.from({ length: 14 }, (_, i) => `e${i + 2}`)],
    ['fluxo', '', 0, '', ['O claude saiu (código 0) sem dizer por quê.']],
    ['fluxo', '', 3, 'falhou\n', ['falhou']],
    ['terminal', '', 0, '', ['O claude saiu (código 0) sem dizer por quê.']],
    ['terminal', '/t.jsonl', 1, 'x', []],
    ['shell', '', 1, 'x', []],
  ];
  for (const [tipo, transcript, codigo, erro, telaFinal, sinal] of casos) {
    preparar();
    const s = tipo === 'fluxo' ? sessao_fluxo({ transcript }) : sessao_terminal({ transcript, tipo: tipo === 'shell' ? 'shell' : 'claude',
      term: terminal_falso({ processados: ['tela 2', 'tela 3'] }) });
    fim({ id: s.id, codigo, erro, ...(sinal ? { sinal } : {}) });
    // No terminal sem conversa a tela final espera a última saída.
    if (tipo === 'terminal' && !transcript) await esperar_tela_final(s);
    assert.deepEqual(s.telaFinal, telaFinal, `${tipo} ${transcript} ${codigo} ${sinal ?? ''}`);
    if (sinal === 9 && tipo === 'terminal') {
      assert.equal(s.term.escritos.at(-1), '\r\n\x1b[90m[processo terminou · sinal 9 (SIGKILL)]\x1b[0m\r\n');
    }
    assert.equal(s.estado, 'encerrada');
  }
});

test('fim no terminal sem conversa: a tela final é o texto que o emulador sem vista mostrava', async () => {
  preparar();
  const t = terminal_falso();
  const s = sessao_terminal({ term: t });
  tela.selecionada = s;
  // Como o claude que não alcança o serviço: limpa a tela, escreve com cores e posições do cursor e
  // redesenha a linha do giro no lugar; os bytes chegam em quadros cortados no meio das sequências.
  const bytes = '\x1b[2J\x1b[H\x1b[?25l⠋ Conectando…\r\x1b[2K\x1b[1;31mUnable to connect to Anthropic services\x1b[0m\r\n'
    + '\x1b[3;3HFailed to connect to api.anthropic.com: \x1b[33mERR_BAD_REQUEST\x1b[39m\r\n\x1b[?25h';
  const cru = new TextEncoder().encode(bytes);
  receber_quadro(montar_quadro([{ id: s.id, dados: cru.subarray(0, 9) }]));
  receber_quadro(montar_quadro([{ id: s.id, dados: cru.subarray(9, 60) }, { id: s.id, dados: cru.subarray(60) }]));
  fim({ id: s.id, codigo: 1, erro: '' });
  assert.deepEqual(s.telaFinal, [], 'o emulador ainda não respondeu');
  await esperar_tela_final(s);
  assert.deepEqual(s.telaFinal, ['Unable to connect to Anthropic services', '',
    '  Failed to connect to api.anthropic.com: ERR_BAD_REQUEST']);
  assert.equal(s.telaSemVista, null, 'o emulador sem vista foi descartado');
  assert.equal(t.escritos.at(-1), '\r\n\x1b[90m[processo terminou · código 1]\x1b[0m\r\n', 'a vista recebe a linha do fim');
  assert.equal(s.estado, 'encerrada');
});

test('fim no terminal antes da saída: o que o claude escreveu logo antes de sair chega depois do fim e entra na tela final', async () => {
  preparar();
  // A vista com o tamanho da janela (a falsa mede a tela pelo que já processou).
  const t = Object.defineProperties(terminal_falso(), { cols: { value: 80 }, rows: { value: 24 } });
  const s = sessao_terminal({ term: t });
  // O fim vem pelos eventos e a saída pelo canal de bytes: aqui o fim chega primeiro, sem nada antes.
  const um = '\x1b[2J\x1b[H\x1b[1;31mUnable to connect to Anthropic services\x1b[0m\r\n';
  const dois = '\x1b[3;3HPlease check your internet connection.\r\n';
  fim({ id: s.id, codigo: 1, erro: '', bytes: um.length + dois.length });
  await passar(50);
  receber_quadro(montar_quadro([{ id: s.id, dados: um }]));
  await passar(80);
  receber_quadro(montar_quadro([{ id: s.id, dados: dois }]));
  await esperar_tela_final(s);
  assert.deepEqual(s.telaFinal, ['Unable to connect to Anthropic services', '', '  Please check your internet connection.']);
  assert.deepEqual([s.telaSemVista, s.esperandoTelaFinal], [null, false]);
  assert.ok(t.escritos.some((e) => e.includes('Unable to connect')), 'a vista também recebe a saída');
  // Depois da tela final, o que ainda vier não volta a criar o emulador sem vista.
  receber_quadro(montar_quadro([{ id: s.id, dados: 'tarde' }]));
  assert.equal(s.telaSemVista, null);
});

// O fim conta os bytes que a aba mandou: a tela final espera todos, por mais que a saída demore
// (numa máquina cheia ela fica quieta mais que um intervalo), e não espera nada quando já chegaram.
test('fim no terminal com a conta da saída: a tela final espera os bytes que faltam, por mais que demorem', async () => {
  preparar();
  const t = Object.defineProperties(terminal_falso(), { cols: { value: 80 }, rows: { value: 24 } });
  const s = sessao_terminal({ term: t });
  const um = new TextEncoder().encode('\x1b[2J\x1b[H\x1b[1;31mUnable to connect to Anthropic services\x1b[0m\r\n');
  const dois = new TextEncoder().encode('\x1b[3;3HPlease check your internet connection.\r\n');
  receber_quadro(montar_quadro([{ id: s.id, dados: um.subarray(0, 5) }]));
  fim({ id: s.id, codigo: 1, erro: '', bytes: um.byteLength + dois.byteLength });
  await passar(1500);
  s.bytesJanela = 0; // o diagnóstico zera a janela a cada segundo
  receber_quadro(montar_quadro([{ id: s.id, dados: um.subarray(5) }]));
  await passar(2500);
  assert.deepEqual([s.telaFinal, s.esperandoTelaFinal], [[], true], 'ainda falta a última linha');
  receber_quadro(montar_quadro([{ id: s.id, dados: dois }]));
  await esperar_tela_final(s);
  assert.deepEqual(s.telaFinal, ['Unable to connect to Anthropic services', '', '  Please check your internet connection.']);
  assert.deepEqual([s.telaSemVista, s.esperandoTelaFinal, s.esperaDaSaida], [null, false, null]);

  // Toda a saída já chegou antes do fim: a tela final não espera intervalo nenhum.
  const outra = sessao_terminal({ term: Object.defineProperties(terminal_falso(), { cols: { value: 80 }, rows: { value: 24 } }) });
  receber_quadro(montar_quadro([{ id: outra.id, dados: um }]));
  fim({ id: outra.id, codigo: 1, erro: '', bytes: um.byteLength });
  assert.equal(outra.esperandoTelaFinal, false);
  await esperar_tela_final(outra);
  assert.deepEqual(outra.telaFinal, ['Unable to connect to Anthropic services']);

  // Bytes que nunca chegam (jogados fora antes de a aba ser conhecida): o prazo acaba a espera.
  const perdida = sessao_terminal({ term: terminal_falso() });
  fim({ id: perdida.id, codigo: 1, erro: '', bytes: 4096 });
  await passar(PRAZO_DA_ULTIMA_SAIDA_MS - 10);
  assert.deepEqual(perdida.telaFinal, []);
  await passar(10);
  assert.deepEqual(perdida.telaFinal, ['O claude saiu (código 1) sem dizer por quê.']);
});

test('fim no terminal: com a conversa já aberta não há tela final, e o emulador sem vista sai', async () => {
  preparar();
  const s = sessao_terminal({ term: terminal_falso() });
  receber_quadro(montar_quadro([{ id: s.id, dados: 'login…' }]));
  const sem = s.telaSemVista;
  assert.ok(sem, 'antes da conversa a saída passa pelo emulador sem vista');
  s.transcript = '/t.jsonl';
  receber_quadro(montar_quadro([{ id: s.id, dados: 'conversa' }]));
  assert.deepEqual([s.telaSemVista, sem.descartada], [null, true], 'com a conversa ele sai');
  fim({ id: s.id, codigo: 1, erro: '' });
  await passar(10);
  assert.deepEqual(s.telaFinal, []);
  // Uma sessão que a pessoa fecha também o larga.
  const outra = sessao_terminal({ term: terminal_falso(), fechando: true });
  receber_quadro(montar_quadro([{ id: outra.id, dados: 'login…' }]));
  const dela = outra.telaSemVista;
  fim({ id: outra.id, codigo: 0, erro: '' });
  assert.deepEqual([outra.telaSemVista, dela.descartada, tela.sessoes.includes(outra)], [null, true, false]);
});

test('fim de uma aba que a pessoa fechou: sai da lista e quem esperava o fechamento é avisado', () => {
  const ponte = preparar();
  const s = sessao_fluxo({ id: 95, fechando: true, envioPendente: 'não volta' });
  tela.selecionada = s;
  let avisado = 0;
  esperas_de_fechamento.set(95, () => avisado++);
  fim({ id: 95, codigo: 0, erro: 'x' });
  assert.equal(avisado, 1);
  assert.equal(esperas_de_fechamento.has(95), false);
  assert.deepEqual([tela.sessoes.includes(s), tela.porId.has(95), tela.selecionada], [false, false, null]);
  assert.deepEqual([s.telaFinal, s.envioPendente], [[], 'não volta']);
  assert.ok(registros(ponte).includes('aba 95 terminou: código 0'));
});

test('ligação com o lado nativo: canal entregue a ligar_saida, quadros e eventos chegam às sessões', async () => {
  const ponte = preparar({ responder_agenda: true });
  ouvir_eventos();
  ouvir_eventos();
  ouvir_pedidos_de_agenda();
  assert.equal(ponte.ouvindo('aba-hook'), 1, 'ouvintes instalados uma vez');
  await ligar_canal_de_saida();
  assert.deepEqual(ponte.chamadasDe('ligar_saida').map((c) => c.args), [{ saida: 'canal-falso' }]);
  const s = sessao_fluxo({ id: 110 });
  ponte.empurrarSaida([{ id: 110, dados: '{"type":"system","subtype":"init","session_id":"pelo-canal"}\n' }]);
  assert.equal(s.sessao, 'pelo-canal');
  ponte.emitir('aba-hook', { id: 110, corpo: { hook_event_name: 'UserPromptSubmit', prompt: 'oi' } });
  assert.equal(s.estado, 'trabalhando');
  ponte.emitir('aba-status', { id: 110, corpo: { cost: { total_cost_usd: 0.25 } } });
  assert.equal(s.custo, 0.25);
  ponte.emitir('aba-agendar', { id: 999, pedido: 4, corpo: { acao: 'listar' } });
  await andar();
  assert.deepEqual(ponte.chamadasDe('responder_agenda').map((c) => c.args),
    [{ pedido: 4, ok: false, texto: 'o UVO não achou a sessão deste pedido: nada foi agendado nem mudado' }]);
  ponte.emitir('aba-fim', { id: 110, codigo: 0, erro: '' });
  assert.equal(s.estado, 'encerrada');
});
