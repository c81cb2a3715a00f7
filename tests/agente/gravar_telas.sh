#!/usr/bin/env bash
# Grava as telas do Claude Code de verdade (o de tests/agente, instalado por scripts/dependencias)
# que o leitor de diálogos da interface lê: roda o claude num tmux, sem rede, contra a API de modelo
# roteirizada dos testes, passa pelos diálogos que dá para ver assim (confiar na pasta, a chave da
# API, o /login e o código dele, o /remote-control sem assinatura, a permissão de um Bash, o /model)
# e guarda cada tela como texto em ui/test/fixtures/telas_do_claude/<nome>-<colunas>x<linhas>.txt.
#
# Uso: tests/agente/gravar_telas.sh [pasta de saída]
# Rode de novo quando o Claude Code dos testes mudar de versão e confira a diferença das telas.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/../.." && pwd)"
saida="${1:-$raiz/ui/test/fixtures/telas_do_claude}"
claude="$raiz/tests/agente/node_modules/@anthropic-ai/claude-code/bin/claude.exe"
[ -x "$claude" ] || { echo "sem o Claude Code em $claude: rode scripts/dependencias" >&2; exit 1; }
command -v tmux >/dev/null || { echo "sem tmux: rode scripts/dependencias" >&2; exit 1; }

tmp="$(mktemp -d)"
soquete="uvo-telas-$$"
api=""
limpar() {
  tmux -L "$soquete" kill-server 2>/dev/null || true
  exec 9>&- 2>/dev/null || true
  [ -n "$api" ] && wait "$api" 2>/dev/null || true
  rm -rf "$tmp"
}
trap limpar EXIT

# A API roteirizada acaba quando a entrada dela fecha (no fim, em limpar).
mkfifo "$tmp/entrada"
node "$raiz/tests/falsos/api_do_modelo.mjs" "$tmp/pedidos.jsonl" <"$tmp/entrada" >"$tmp/api.txt" &
api=$!
exec 9>"$tmp/entrada"
for _ in $(seq 100); do grep -q '^porta ' "$tmp/api.txt" && break; sleep 0.1; done
porta="$(sed -n 's/^porta //p' "$tmp/api.txt")"
[ -n "$porta" ] || { echo "a API roteirizada não subiu" >&2; exit 1; }

# Uma casa nova: a conta aponta o claude para a API roteirizada; a pasta do projeto ainda não é confiável.
casa="$tmp/casa"
mkdir -p "$casa/.claude" "$casa/projeto"
cat >"$casa/.claude/settings.json" <<EOF
{"env":{"ANTHROPIC_BASE_URL":"http://127.0.0.1:$porta","ANTHROPIC_API_KEY":"sk-ant-teste-roteirizado",
"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC":"1","DISABLE_AUTOUPDATER":"1"}}
EOF
echo '{"hasCompletedOnboarding":true}' >"$casa/.claude.json"

t() { tmux -L "$soquete" "$@"; }
tela() { t capture-pane -p -t claude; }
colunas=100
linhas=30
tamanho() {
  colunas=$1
  linhas=$2
  t resize-window -t claude -x "$1" -y "$2"
}
# Espera o texto na tela e que ela pare de mudar (o claude redesenha aos poucos).
esperar() {
  local antes="" agora
  for _ in $(seq 300); do
    agora="$(tela)"
    if grep -qF -- "$1" <<<"$agora" && [ "$agora" = "$antes" ]; then return 0; fi
    antes="$agora"
    sleep 0.3
  done
  echo "a tela não mostrou \"$1\"; ela está assim:" >&2
  tela >&2
  exit 1
}
gravar() {
  mkdir -p "$saida"
  tela >"$saida/$1-${colunas}x${linhas}.txt"
  echo "gravada $1-${colunas}x${linhas}"
}
teclas() { t send-keys -t claude "$@"; }
digitar() {
  t send-keys -t claude -l "$1"
  sleep 0.5
  teclas Enter
}

t new-session -d -s claude -x "$colunas" -y "$linhas" \
  "cd '$casa/projeto' && exec env -i HOME='$casa' PATH=/usr/bin:/bin TERM=xterm-256color LANG=C.UTF-8 '$claude'"

esperar 'trust this folder'
gravar confianca
tamanho 60 24
esperar 'trust this folder'
gravar confianca
tamanho 100 30
esperar 'enter to confirm'
teclas Down
esperar '❯ Yes, I trust this folder'
gravar confianca-sim
teclas Enter
esperar 'Do you want to use this API key?'
gravar chave-da-api
teclas Up
esperar '❯ Yes'
teclas Enter
esperar 'shift+tab to cycle'
gravar prompt

t send-keys -t claude -l '/login'
esperar 'Switch Anthropic accounts'
gravar barra-com-login
teclas Enter
esperar 'Select login method'
gravar login
teclas Enter
esperar 'Paste code here'
gravar login-codigo
teclas Escape
esperar 'Login interrupted'
gravar login-cancelado

digitar '/remote-control projeto'
esperar 'needs a Claude subscription'
gravar remoto-sem-assinatura
tamanho 60 24
esperar 'needs a Claude'
gravar remoto-sem-assinatura
tamanho 100 30
esperar 'shift+tab to cycle'

# No modo manual o Bash pede permissão na tela.
for _ in $(seq 5); do
  tela | grep -q 'manual mode on' && break
  teclas BTab
  sleep 0.7
done
esperar 'manual mode on'
digitar 'rode rm -f feito.txt'
esperar 'Do you want to proceed?'
gravar permissao-bash
teclas Escape
esperar 'What should Claude do instead?'
digitar '/remote-control'
esperar 'What should Claude do instead?'
for _ in $(seq 100); do [ "$(tela | grep -c 'needs a Claude subscription')" -ge 2 ] && break; sleep 0.3; done
esperar 'needs a Claude subscription'
gravar remoto-depois-da-recusa

digitar '/model'
esperar 'Select model'
gravar modelo
teclas Escape
esperar 'for shortcuts'
