#!/usr/bin/env bash
# Grava as telas do Claude Code de verdade (o de tests/agente, instalado por scripts/dependencias)
# que o leitor de diálogos da interface lê: roda o claude num tmux, sem rede, contra a API de modelo
# roteirizada dos testes, passa pelos diálogos que dá para ver assim (confiar na pasta, a chave da
# API, o /login e o código dele, o /remote-control sem assinatura, a permissão de um Bash, o /model)
# e o prompt com o rodapé de cada modo de permissão sem as dicas (com um rascunho no prompt ou numa
# tela estreita), e guarda cada tela como texto em
# ui/test/fixtures/telas_do_claude/<nome>-<colunas>x<linhas>.txt. A caixa do prompt (vazia, com um
# rascunho, com a dica que o claude escreve apagada, no modo shell) e a recusa do /remote-control
# vão também com as cores, como o tmux as devolve (códigos SGR), em <nome>-<colunas>x<linhas>.ansi.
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
# Só espera o texto na tela (enquanto o claude trabalha ela não para de mudar).
aparecer() {
  for _ in $(seq 300); do
    tela | grep -qF -- "$1" && return 0
    sleep 0.2
  done
  echo "a tela não mostrou \"$1\"; ela está assim:" >&2
  tela >&2
  exit 1
}
# O prompt vazio: a marca do claude seguida só do espaço fixo dele.
esperar_prompt_vazio() {
  for _ in $(seq 300); do
    tela | grep -qx $'❯\u00a0' && return 0
    sleep 0.3
  done
  echo "o prompt não ficou vazio; a tela está assim:" >&2
  tela >&2
  exit 1
}
gravar_cores() {
  mkdir -p "$saida"
  t capture-pane -e -p -t claude >"$saida/$1-${colunas}x${linhas}.ansi"
  echo "gravada $1-${colunas}x${linhas}.ansi"
}
teclas() { t send-keys -t claude "$@"; }
digitar() {
  t send-keys -t claude -l "$1"
  sleep 0.5
  teclas Enter
}

# O claude na pasta do projeto, com os argumentos dados. O modo bypass permissions não abre como root
# fora de uma caixa de areia: IS_SANDBOX=1 diz a ele que a casa é descartável (e é).
abrir_claude() {
  local caixa=""
  [ "$(id -u)" = 0 ] && caixa="IS_SANDBOX=1"
  t new-session -d -s claude -x "$colunas" -y "$linhas" \
    "cd '$casa/projeto' && exec env -i $caixa HOME='$casa' PATH=/usr/bin:/bin TERM=xterm-256color LANG=C.UTF-8 '$claude' $*"
}
# O rodapé só com o modo: a linha de baixo da tela, sem "shift+tab" nem "for shortcuts".
esperar_modo() {
  for _ in $(seq 300); do
    if tela | grep -v '^ *$' | tail -n 1 | grep -qF -- "$1" &&
      ! tela | grep -v '^ *$' | tail -n 1 | grep -qE 'shift\+tab|for shortcuts'; then
      esperar "$1"
      return 0
    fi
    sleep 0.3
  done
  echo "o rodapé não ficou só com \"$1\"; a tela está assim:" >&2
  tela >&2
  exit 1
}

abrir_claude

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

# O rodapé de cada modo sem as dicas. Com um rascunho no prompt, o modo manual perde "? for shortcuts".
t send-keys -t claude -l 'rascunho'
esperar_modo '⏸ manual mode on'
gravar modo-manual-com-rascunho
teclas C-u
esperar 'for shortcuts'
# Numa tela estreita, os outros perdem "(shift+tab to cycle)" (e o manual fica com "? for …").
tamanho 30 20
esperar '? for …'
gravar modo-manual
for par in 'accept edits on:accept-edits' 'plan mode on:plan' 'auto mode on:auto'; do
  teclas BTab
  esperar_modo "${par%:*}"
  gravar "modo-${par#*:}"
done
# bypass permissions e don't ask só existem abrindo o claude neles.
t kill-session -t claude
colunas=100
linhas=30
abrir_claude --permission-mode bypassPermissions
esperar 'Yes, I accept'
teclas Down
esperar '❯ Yes, I accept'
teclas Enter
esperar 'bypass permissions on'
tamanho 30 20
esperar_modo 'bypass permissions on'
gravar modo-bypass-permissions
t kill-session -t claude
colunas=100
linhas=30
abrir_claude --permission-mode dontAsk
esperar "don't ask on"
tamanho 30 20
esperar_modo "don't ask on"
gravar modo-dont-ask

# A caixa do prompt com as cores, num claude novo (a conversa de antes não entra nas telas acima).
t kill-session -t claude
colunas=100
linhas=30
abrir_claude
esperar 'shift+tab to cycle'
gravar_cores prompt
# O rascunho que a pessoa deixou no prompt, numa linha, em duas (\ e Enter) e longo, quebrado pela
# largura, com o cursor no começo da segunda linha (o cursor do claude é a célula em vídeo inverso).
t send-keys -t claude -l 'meu rascunho'
esperar 'meu rascunho'
gravar_cores rascunho
teclas C-u
esperar_prompt_vazio
t send-keys -t claude -l 'linha um\'
teclas Enter
t send-keys -t claude -l 'linha dois'
esperar 'linha dois'
gravar_cores rascunho-em-linhas
teclas C-u
teclas C-u
teclas C-u
esperar_prompt_vazio
t send-keys -t claude -l "$(printf 'palavra %.0s' $(seq 20))"
esperar 'palavra palavra palavra'
teclas Home
sleep 0.5
esperar 'palavra palavra palavra'
gravar_cores rascunho-longo
teclas C-e
teclas C-u
teclas C-u
esperar_prompt_vazio
# O "!" no começo leva o prompt ao modo shell: o que fosse digitado ali rodaria no shell.
t send-keys -t claude -l '!'
esperar 'for shell mode'
gravar_cores modo-shell
teclas BSpace
esperar 'shift+tab to cycle'
# Com uma mensagem na fila enquanto o claude trabalha, o prompt vazio mostra a dica apagada.
digitar 'rode sleep 8'
aparecer 'esc to interrupt'
digitar 'diga oi'
aparecer 'Press up to edit queued messages'
sleep 0.3
gravar_cores dica-da-fila
# A mensagem da fila vai junto com o resultado do Bash, e a vez acaba.
esperar '· done'
esperar 'shift+tab to cycle'
# O /remote-control recusado: a tela antes dele, o comando ainda no prompt, a recusa, e a mesma
# recusa de novo logo abaixo da primeira.
gravar_cores remoto-antes
t send-keys -t claude -l '/remote-control projeto'
esperar '/remote-control projeto'
gravar_cores remoto-no-prompt
teclas Enter
esperar 'needs a Claude subscription'
gravar_cores remoto-recusado
digitar '/remote-control projeto'
for _ in $(seq 100); do [ "$(tela | grep -c 'needs a Claude subscription')" -ge 2 ] && break; sleep 0.3; done
esperar 'needs a Claude subscription'
gravar_cores remoto-recusado-de-novo
