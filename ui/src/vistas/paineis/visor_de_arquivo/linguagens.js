// As linguagens do realce por nome e extensão de arquivo, sem o highlight.js: o visualizador sabe
// se um arquivo será colorido antes de carregar o pedaço do realce (um log nunca o carrega).
export const LIMITE_DO_REALCE = 524288;

const POR_EXTENSAO = {
  sql: ['sql'],
  json: ['json', 'jsonc', 'jsonl', 'ipynb'],
  javascript: ['js', 'mjs', 'cjs', 'jsx'],
  typescript: ['ts', 'mts', 'cts', 'tsx'],
  rust: ['rs'],
  python: ['py'],
  powershell: ['ps1', 'psm1', 'psd1'],
  bash: ['sh', 'bash', 'zsh'],
  dos: ['bat', 'cmd'],
  xml: ['html', 'htm', 'xml', 'svg', 'xaml', 'csproj', 'props', 'vue'],
  css: ['css'],
  scss: ['scss', 'less'],
  yaml: ['yml', 'yaml'],
  ini: ['toml', 'ini', 'cfg', 'conf', 'nsh', 'nsi'],
  properties: ['properties'],
  markdown: ['md', 'markdown', 'mdx'],
  dart: ['dart'],
  kotlin: ['kt', 'kts'],
  java: ['java'],
  groovy: ['gradle', 'groovy'],
  go: ['go'],
  csharp: ['cs'],
  c: ['c', 'h'],
  cpp: ['cpp', 'cc', 'hpp'],
  php: ['php'],
  ruby: ['rb'],
  swift: ['swift'],
  diff: ['diff', 'patch'],
  graphql: ['graphql', 'gql'],
};

export const linguagens_por_extensao = new Map();
for (const [ling, exts] of Object.entries(POR_EXTENSAO)) for (const e of exts) linguagens_por_extensao.set(e, ling);

export function linguagem_do_arquivo(nome, extensao) {
  const n = String(nome ?? '').toLowerCase();
  const e = String(extensao ?? '').toLowerCase();
  if (n === 'dockerfile' || n.startsWith('dockerfile.') || e === 'dockerfile') return 'dockerfile';
  if (n === 'makefile' || e === 'mk') return 'makefile';
  if (n.startsWith('.env')) return 'properties';
  return linguagens_por_extensao.get(e) ?? '';
}

