// Caminhos soltos num terminal do painel, postos entre aspas para o shell daquele terminal.

// Só letras e dígitos ASCII, "_", "-", ".", ":", "\" e "/": não precisa de aspas no cmd nem no
// PowerShell.
const SIMPLES = /^[A-Za-z0-9_\-.:\\/]+$/;

export function simples(caminho) {
  return SIMPLES.test(caminho);
}

// sh, bash e zsh: aspas simples; uma aspa simples dentro vira '\'' (fecha, aspa escapada, reabre).
// Sempre entre aspas: fora delas "\" e espaços mudariam o caminho.
export function aspas_posix(caminho) {
  return `'${caminho.replaceAll("'", "'\\''")}'`;
}

// fish: dentro de aspas simples só "\\" e "\'" são escapes.
export function aspas_fish(caminho) {
  return `'${caminho.replaceAll('\\', '\\\\').replaceAll("'", "\\'")}'`;
}

// PowerShell: aspas simples, com cada tipo de aspa simples (a reta e as tipográficas) dobrado.
export function aspas_powershell(caminho) {
  if (simples(caminho)) return caminho;
  return `'${caminho.replace(/['\u2018\u2019\u201A\u201B]/g, (c) => c + c)}'`;
}

export function aspas_cmd(caminho) {
  return simples(caminho) ? caminho : `"${caminho}"`;
}

// Git Bash do sistema de janelas: "C:\x" vira "/c/x", sempre entre aspas simples.
export function aspas_gitbash(caminho) {
  const posix = caminho.replace(/^([A-Za-z]):/, (_, d) => `/${d.toLowerCase()}`).replaceAll('\\', '/');
  return aspas_posix(posix);
}

const POR_PERFIL = {
  bash: aspas_posix,
  zsh: aspas_posix,
  sh: aspas_posix,
  fish: aspas_fish,
  pwsh: aspas_powershell,
  powershell: aspas_powershell,
  cmd: aspas_cmd,
  gitbash: aspas_gitbash,
};

// Um perfil desconhecido (ou nenhum) é o shell de login que o lado nativo escolheu: aqui, um
// shell POSIX.
export function aspas_para(perfil, caminho) {
  const f = POR_PERFIL[perfil] ?? aspas_posix;
  return f(String(caminho ?? ''));
}

// O texto colado: cada caminho com as suas aspas, separados por um branco, e um branco no fim.
export function texto_dos_caminhos(perfil, caminhos) {
  return caminhos.map((c) => aspas_para(perfil, c)).join(' ') + ' ';
}
