// Preferências no armazenamento local do navegador, todas sob chaves "uvo.". Um valor ilegível
// conta como ausente. O armazenamento é trocável para os testes no node.

function armazenamento_do_navegador() {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null; // acesso negado ao armazenamento: segue sem preferências
  }
}

let armazenamento = armazenamento_do_navegador();

export function definir_armazenamento(a) {
  armazenamento = a;
}

export function ler_texto(chave) {
  try {
    const v = armazenamento?.getItem(chave);
    return typeof v === 'string' ? v : null;
  } catch {
    return null;
  }
}

export function gravar_texto(chave, valor) {
  try {
    if (valor === null || valor === undefined) armazenamento?.removeItem(chave);
    else armazenamento?.setItem(chave, String(valor));
  } catch {
    // armazenamento cheio ou negado: a preferência só não fica guardada
  }
}

export function ler_json(chave) {
  const texto = ler_texto(chave);
  if (texto === null) return null;
  try {
    return JSON.parse(texto);
  } catch {
    return null;
  }
}

// Um objeto JSON simples (não lista, não nulo), senão {}.
export function ler_objeto(chave) {
  const v = ler_json(chave);
  return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
}

export function gravar_json(chave, valor) {
  gravar_texto(chave, JSON.stringify(valor));
}

// Nome de exibição de uma conta: o que a pessoa deu em uvo.nomesContas, senão o nome da conta.
export function nome_da_conta(conta) {
  const nomes = ler_objeto('uvo.nomesContas');
  const dado = nomes[conta];
  return typeof dado === 'string' && dado !== '' ? dado : String(conta ?? '');
}

// Contas mostradas: as de `config`, sem a principal quando ela foi escondida (se sobrar alguma).
export function contas_mostradas(config) {
  const contas = Array.isArray(config?.contas) ? config.contas.filter((c) => typeof c === 'string') : [];
  if (ler_texto('uvo.principalOculta') !== '1') return contas;
  const sem = contas.filter((c) => c !== 'principal');
  return sem.length ? sem : contas;
}
