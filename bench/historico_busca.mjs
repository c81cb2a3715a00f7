// Medida da busca do histórico na página de verdade (chromium sem cabeça, ponte falsa): 2.000
// conversas, a busca de 10 caracteres digitada tecla a tecla. Cada tecla mede o redesenho inteiro
// (filtro, grupos, as linhas à vista e o layout forçado); a referência, na mesma página e na mesma
// execução, é só filtrar o mesmo array de 2.000 conversas com as mesmas palavras.
//   node bench/historico_busca.mjs [repeticoes]
import { rmSync } from 'node:fs';
import { abrir_chromium, abrir_pagina, construir, servir } from '../ui/test/apoio/navegador.js';
import { BUSCA_DE_DEZ, conversas_geradas } from '../ui/test/apoio/historico.js';

const repeticoes = Number(process.argv[2]) || 30;
const conversas = conversas_geradas(2000);
const pasta = await construir();
const { servidor, base } = await servir(pasta);
const navegador = await abrir_chromium();
try {
  const p = await abrir_pagina(navegador.contexto, base, { roteiro: {
    config: { contas: ['principal', 'trabalho'], claude: '/usr/bin/claude', cwdPadrao: '/home/ana', webgl: false,
      semSessaoInicial: true, abrir: [], estresse: 0, raizes: [] },
    sessoes_para_retomar: [], registrar: true, uso_contas: [], contas_detalhe: [], catalogo: null,
    historico: { conversas, foraDoLimite: 0 },
  } });
  await p.click('#abrir-historico');
  await p.waitForFunction(() => document.getElementById('historico-status').textContent.startsWith('2000 conversas'));
  const r = await p.evaluate(async ({ busca, repeticoes, conversas }) => {
    const { composer } = await globalThis.__uvoTeste.sob_demanda.carregar_painel('conversa');
    const campo = document.getElementById('historico-busca');
    const lista = document.getElementById('historico-lista');
    const mediana = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
    const prefixos = [...busca].map((_, i) => busca.slice(0, i + 1));
    const teclas = [];
    const filtros = [];
    let achadas = 0;
    for (let r = 0; r < repeticoes; r++) {
      for (const prefixo of prefixos) {
        const t0 = performance.now();
        campo.value = prefixo;
        campo.dispatchEvent(new Event('input'));
        void lista.offsetHeight; // o layout entra na conta
        teclas.push(performance.now() - t0);
      }
      campo.value = '';
      campo.dispatchEvent(new Event('input'));
      for (const prefixo of prefixos) {
        const t0 = performance.now();
        const palavras = composer.sem_acentos(prefixo.trim()).split(/\s+/).filter(Boolean);
        achadas = conversas.filter((c) => {
          const texto = composer.sem_acentos(`${c.titulo} ${c.ultimoPedido} ${c.pasta} ${c.ramo}`);
          return palavras.every((w) => texto.includes(w));
        }).length;
        filtros.push(performance.now() - t0);
      }
    }
    return { tecla: mediana(teclas), filtro: mediana(filtros), achadas,
      linhas: document.querySelectorAll('#historico-lista .conversa-linha').length };
  }, { busca: BUSCA_DE_DEZ, repeticoes, conversas });
  console.log(`histórico de 2000 conversas, busca "${BUSCA_DE_DEZ}" (${repeticoes} × 10 teclas)`);
  console.log(`  por tecla (filtro + desenho + layout): ${r.tecla.toFixed(3)} ms (mediana)`);
  console.log(`  só filtrar o mesmo array:             ${r.filtro.toFixed(3)} ms (mediana; achou ${r.achadas})`);
  console.log(`  razão tecla / filtro: ${(r.tecla / r.filtro).toFixed(2)}`);
} finally {
  await navegador.fechar();
  servidor.close();
  rmSync(pasta, { recursive: true, force: true });
}
