// API de modelo roteirizada, no lugar do serviço do fabricante, para o Claude Code de verdade rodar
// sem rede. Escuta em 127.0.0.1 numa porta que o sistema dá (o ouvinte é dela desde o começo) e
// escreve "porta N" na saída quando está pronta. Cada pedido vira uma linha JSON no arquivo dado (o
// de mensagens com os textos que o roteiro reconhece na conversa e, em `pedido`, os da última
// mensagem da pessoa, como chegaram).
//
// Roteiro das respostas de POST /v1/messages, pela última mensagem da conversa:
//   - resultado de ferramenta: "Resultado: <texto do resultado>";
//   - "rode <comando>": um tool_use do Bash com o comando;
//   - "diga <texto>": "Resposta do modelo: <texto>";
//   - "trabalhe <vez> <passos> <pasta>": um trabalho longo, como o de quem usa o agente o dia todo
//     (ver `trabalho` abaixo), que acaba numa resposta longa em Markdown;
//   - qualquer outra coisa (pedidos do próprio agente, como o título): "Resposta do modelo: ?".
// Pedidos com stream recebem os eventos SSE da API de mensagens; sem stream, a mensagem inteira.
//
// Uso: node api_do_modelo.mjs <arquivo dos pedidos>
import http from 'node:http';
import fs from 'node:fs';

const arquivo = process.argv[2];
let contador = 0;

function registrar(linha) {
  if (arquivo) fs.appendFileSync(arquivo, JSON.stringify(linha) + '\n');
}

function textoDe(conteudo) {
  if (typeof conteudo === 'string') return conteudo;
  if (!Array.isArray(conteudo)) return '';
  return conteudo
    .map((b) => (b && b.type === 'text' ? b.text : b && b.type === 'tool_result' ? textoDe(b.content) : ''))
    .join('');
}

// A última mensagem da pessoa (o agente pode pôr mensagens de sistema depois dela).
function ultimaDaPessoa(corpo) {
  const msgs = Array.isArray(corpo.messages) ? corpo.messages : [];
  return msgs.findLast((m) => m && m.role === 'user') || { content: '' };
}

// Os blocos de texto da última mensagem da pessoa: o que ela mandou nesta vez e o que o agente junta.
function textosDaUltima(corpo) {
  const ultima = ultimaDaPessoa(corpo);
  if (typeof ultima.content === 'string') return [ultima.content];
  return (Array.isArray(ultima.content) ? ultima.content : []).filter((b) => b && b.type === 'text').map((b) => b.text);
}

// O pedido de trabalho em andamento: o texto "trabalhe ..." da mensagem da pessoa mais recente que
// traz um pedido do roteiro (as de resultados de ferramenta não trazem); null se o último foi outro.
function pedidoDeTrabalho(corpo) {
  const msgs = Array.isArray(corpo.messages) ? corpo.messages : [];
  for (let i = msgs.length - 1; i >= 0; i--) {
    const m = msgs[i];
    if (!m || m.role !== 'user') continue;
    const textos = typeof m.content === 'string' ? [m.content]
      : (Array.isArray(m.content) ? m.content : []).filter((b) => b && b.type === 'text').map((b) => b.text);
    const pedido = textos.map((t) => t.trim()).find((t) => /^(trabalhe|diga|rode) /.test(t));
    if (pedido) return pedido.startsWith('trabalhe ') ? pedido : null;
  }
  return null;
}

const linhas = (n, f) => Array.from({ length: n }, (_, i) => f(i + 1)).join('\n');

// Um passo do trabalho "trabalhe <vez> <passos> <pasta>" (o passo vem do id das ferramentas cujo
// resultado acabou de chegar): um pensamento, um texto curto e as ferramentas que o agente oferece
// sem busca — Read do módulo fonte/modulo_<k>.js (k = vez × passos + passo, nunca lido antes), Edit
// do módulo lido no passo anterior (a linha "const marca_<k> = 0;"), Write de um arquivo novo e
// três Bash (400 linhas de registro, um grep pelos módulos e a lista deles). Depois do último
// passo, a resposta longa em Markdown com blocos de código, que termina em "Fim do resumo da vez <vez>.".
function trabalho(pedido, passo) {
  const [, vezTexto, passosTexto, pasta] = /^trabalhe (\d+) (\d+) (.+)$/.exec(pedido) || [];
  const vez = Number(vezTexto), passos = Number(passosTexto);
  if (!pasta) return [{ type: 'text', text: 'Resposta do modelo: pedido de trabalho malformado' }];
  if (passo >= passos) {
    const secoes = linhas(6, (s) => [
      `## Parte ${s} da vez ${vez}`,
      '',
      `O módulo ${s} foi lido e ajustado. Cada função agora **valida** a entrada e devolve \`null\` quando falta algo;`,
      'o registro conta as chamadas e os _tempos_ de cada uma, e os testes cobrem os casos de borda.',
      '',
      linhas(8, (i) => `- item ${i} da parte ${s}: \`funcao_${s}_${i}()\` revista, com o caso vazio tratado`),
      '',
      '```js',
      linhas(24, (i) => `export function funcao_${s}_${i}(entrada) { return entrada?.valor ?? null; } // linha ${i}`),
      '```',
      '',
      '| função | antes | depois |',
      '|---|---|---|',
      linhas(5, (i) => `| funcao_${s}_${i} | ${i * 3} ms | ${i} ms |`),
      '',
    ].join('\n'));
    return [{ type: 'text', text: `# Resumo da vez ${vez}\n\n${secoes}\nFim do resumo da vez ${vez}.` }];
  }
  const k = vez * passos + passo;
  const id = (i) => `toolu_trab_${String(contador).padStart(4, '0')}_p${passo}_${i}`;
  const modulo = (n) => `${pasta}/fonte/modulo_${n}.js`;
  const ferramentas = [
    ['Read', { file_path: modulo(k) }],
    ['Bash', { command: `seq -f 'vez ${vez} passo ${passo}: linha %g do registro da construção' 1 400`, description: 'Mostra o registro' }],
    ['Bash', { command: `grep -rnE 'marca_${k}\\b|function funcao_${k % 7}_' ${pasta}/fonte`, description: 'Procura nos módulos' }],
    ['Bash', { command: `ls -l ${pasta}/fonte`, description: 'Lista os módulos' }],
    ['Write', { file_path: `${pasta}/gerados/vez_${vez}_passo_${passo}.md`,
      content: `# Notas do passo ${passo}\n\n${linhas(40, (i) => `- nota ${i}: o módulo ${k} chama funcao_${i}`)}\n` }],
  ];
  if (passo > 0)
    ferramentas.push(['Edit', { file_path: modulo(k - 1), old_string: `const marca_${k - 1} = 0;`,
      new_string: linhas(6, (i) => `const marca_${k - 1}${i > 1 ? '_' + i : ''} = ${i}; // revisto no passo ${passo}`) }]);
  contador += 1;
  return [
    { type: 'thinking', thinking: `Passo ${passo} da vez ${vez}: leio o módulo ${k}, ajusto o anterior e confiro o registro.`,
      signature: 'assinatura-do-roteiro' },
    { type: 'text', text: `Vou ler o **módulo ${k}**${passo > 0 ? ` e ajustar o \`modulo_${k - 1}.js\`` : ''}.` },
    ...ferramentas.map(([name, input], i) => ({ type: 'tool_use', id: id(i), name, input })),
  ];
}

// Os blocos da resposta para a conversa dada.
function roteiro(corpo) {
  const ultima = ultimaDaPessoa(corpo);
  const blocos = Array.isArray(ultima.content) ? ultima.content : [];
  const resultado = blocos.find((b) => b && b.type === 'tool_result');
  const deTrabalho = resultado && /^toolu_trab_\d+_p(\d+)_/.exec(resultado.tool_use_id || '');
  const pedidoTrabalho = pedidoDeTrabalho(corpo);
  if (pedidoTrabalho && (deTrabalho || !resultado)) return trabalho(pedidoTrabalho, deTrabalho ? Number(deTrabalho[1]) + 1 : 0);
  if (resultado) return [{ type: 'text', text: 'Resultado: ' + textoDe(resultado.content).trim() }];
  // O pedido da pessoa é o bloco de texto que começa com "rode " ou "diga "; os outros blocos são o
  // que o agente junta à mensagem (ambiente, lembretes).
  const textos = textosDaUltima(corpo);
  const pedido = (textos.map((t) => t.trim()).find((t) => t.startsWith('rode ') || t.startsWith('diga ')) || '').trim();
  if (pedido.startsWith('rode ')) {
    contador += 1;
    return [
      {
        type: 'tool_use',
        id: `toolu_roteiro_${String(contador).padStart(4, '0')}`,
        name: 'Bash',
        input: { command: pedido.slice(5), description: 'Roda o comando pedido' },
      },
    ];
  }
  return [{ type: 'text', text: 'Resposta do modelo: ' + (pedido.startsWith('diga ') ? pedido.slice(5) : '?') }];
}

// Os textos da conversa que o roteiro reconhece (pedidos, respostas e resultados), na ordem, sem o
// que o agente junta por conta própria: é o que os testes conferem no registro dos pedidos.
function doRoteiro(corpo) {
  const r = [];
  for (const m of Array.isArray(corpo.messages) ? corpo.messages : []) {
    const blocos = typeof m.content === 'string' ? [{ type: 'text', text: m.content }] : Array.isArray(m.content) ? m.content : [];
    for (const b of blocos) {
      const t = b && b.type === 'text' ? b.text.trim() : b && b.type === 'tool_result' ? 'Resultado: ' + textoDe(b.content).trim() : '';
      if (/^(diga |rode |Resposta do modelo: |Resultado: )/.test(t)) r.push(t);
    }
  }
  return r;
}

function mensagem(corpo, blocos) {
  contador += 1;
  return {
    id: `msg_roteiro_${String(contador).padStart(4, '0')}`,
    type: 'message',
    role: 'assistant',
    model: corpo.model || 'modelo-roteirizado',
    content: blocos,
    stop_reason: blocos.some((b) => b.type === 'tool_use') ? 'tool_use' : 'end_turn',
    stop_sequence: null,
    usage: { input_tokens: 10, output_tokens: 5, cache_creation_input_tokens: 0, cache_read_input_tokens: 0 },
  };
}

function sse(res, evento, dados) {
  res.write(`event: ${evento}\ndata: ${JSON.stringify(dados)}\n\n`);
}

function emStream(res, msg) {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', 'request-id': 'req_roteiro' });
  const { content, stop_reason, usage, ...cabeca } = msg;
  sse(res, 'message_start', {
    type: 'message_start',
    message: { ...cabeca, content: [], stop_reason: null, usage: { ...usage, output_tokens: 1 } },
  });
  content.forEach((b, index) => {
    if (b.type === 'text') {
      sse(res, 'content_block_start', { type: 'content_block_start', index, content_block: { type: 'text', text: '' } });
      sse(res, 'content_block_delta', { type: 'content_block_delta', index, delta: { type: 'text_delta', text: b.text } });
    } else if (b.type === 'thinking') {
      sse(res, 'content_block_start', { type: 'content_block_start', index, content_block: { type: 'thinking', thinking: '', signature: '' } });
      sse(res, 'content_block_delta', { type: 'content_block_delta', index, delta: { type: 'thinking_delta', thinking: b.thinking } });
      sse(res, 'content_block_delta', { type: 'content_block_delta', index, delta: { type: 'signature_delta', signature: b.signature } });
    } else {
      sse(res, 'content_block_start', {
        type: 'content_block_start',
        index,
        content_block: { type: 'tool_use', id: b.id, name: b.name, input: {} },
      });
      sse(res, 'content_block_delta', {
        type: 'content_block_delta',
        index,
        delta: { type: 'input_json_delta', partial_json: JSON.stringify(b.input) },
      });
    }
    sse(res, 'content_block_stop', { type: 'content_block_stop', index });
  });
  sse(res, 'message_delta', {
    type: 'message_delta',
    delta: { stop_reason, stop_sequence: null },
    usage: { output_tokens: usage.output_tokens },
  });
  sse(res, 'message_stop', { type: 'message_stop' });
  res.end();
}

const servidor = http.createServer((req, res) => {
  const pedacos = [];
  req.on('data', (p) => pedacos.push(p));
  req.on('end', () => {
    const bruto = Buffer.concat(pedacos).toString('utf8');
    let corpo = {};
    try {
      corpo = bruto ? JSON.parse(bruto) : {};
    } catch {
      corpo = {};
    }
    const caminho = (req.url || '').split('?')[0];
    if (req.method === 'POST' && caminho === '/v1/messages') {
      const msg = mensagem(corpo, roteiro(corpo));
      registrar({
        metodo: req.method, caminho, stream: !!corpo.stream, resposta: msg.content, mensagens: doRoteiro(corpo),
        pedido: textosDaUltima(corpo).join('\n'),
      });
      if (corpo.stream) emStream(res, msg);
      else {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify(msg));
      }
      return;
    }
    registrar({ metodo: req.method, caminho });
    if (req.method === 'POST' && caminho === '/v1/messages/count_tokens') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ input_tokens: 10 }));
      return;
    }
    res.writeHead(404, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ type: 'error', error: { type: 'not_found_error', message: 'fora do roteiro' } }));
  });
});

servidor.listen(0, '127.0.0.1', () => {
  process.stdout.write(`porta ${servidor.address().port}\n`);
});
// Sem quem leia a saída (o teste acabou), acaba também.
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
