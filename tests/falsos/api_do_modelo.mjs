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

// Os blocos da resposta para a conversa dada.
function roteiro(corpo) {
  const ultima = ultimaDaPessoa(corpo);
  const blocos = Array.isArray(ultima.content) ? ultima.content : [];
  const resultado = blocos.find((b) => b && b.type === 'tool_result');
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
