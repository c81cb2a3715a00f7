// Um histórico grande e previsível, para o teste de navegador e a medição da busca: n conversas em
// 40 pastas de duas contas, da mais nova para a mais velha.
export function conversas_geradas(n = 2000, agora = Date.UTC(2025, 5, 18, 12)) {
  const lista = [];
  for (let i = 0; i < n; i++) {
    lista.push({
      conta: i % 3 === 0 ? 'trabalho' : 'principal',
      sessao: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
      pasta: `/home/ana/projetos/serviço-${i % 40}`,
      titulo: `Relatório de vendas n.º ${i}`,
      ultimoPedido: `revise o lote L${i} e compare com a previsão do trimestre`,
      ramo: i % 2 ? 'main' : `ajuste-${i % 7}`,
      tamanho: 1024 * (i + 1),
      alteradaMs: agora - i * 60000,
    });
  }
  return lista;
}

// A busca de 10 caracteres que acha uma conversa só (a de número 1999).
export const BUSCA_DE_DEZ = 'l1999 vend';
