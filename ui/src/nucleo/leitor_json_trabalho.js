// Trabalhador que lê uma resposta JSON grande fora da página (o pacote o emite como leitor_json.js).
// Um JSON.parse de uma planilha de um milhão de células parava a página por 70–240 ms; aqui ele
// corre à parte, e o valor volta em fatias: primeiro a casca, com as listas grandes vazias, depois os
// itens delas em mensagens pequenas, cada uma uma tarefa curta para quem recebe.
import { casca_e_fatias } from './json_grande_fatias.js';

globalThis.onmessage = (ev) => {
  const { id, bytes } = ev.data;
  let valor;
  try {
    valor = JSON.parse(new TextDecoder().decode(bytes));
  } catch (e) {
    globalThis.postMessage({ id, erro: String(e?.message ?? e) });
    return;
  }
  let partes;
  try {
    partes = casca_e_fatias(valor);
  } catch {
    // Um valor que não dá para dividir (aninhado fundo demais) volta inteiro.
    partes = { casca: valor, listas: [], fatias: [] };
  }
  const { casca, listas, fatias } = partes;
  globalThis.postMessage({ id, casca, listas, fatias: fatias.length });
  for (const f of fatias) globalThis.postMessage({ id, fatia: f });
};
