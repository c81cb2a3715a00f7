#pragma once
// O contexto de início de sessão: o repositório da pasta (remoto git ou nome da pasta) e os textos
// que o Claude Code recebe no hookSpecificOutput.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace uvo::ferramenta {

// Último pedaço do remoto depois de tirar '/' e ".git" do fim (separadores '/' e ':'); pode ser vazio.
std::string slug_do_remoto(std::string_view remoto);

// O slug que o contexto usa: o de `slug_do_remoto` tirado só de esquema, servidor e caminho (sem
// usuário, senha, consulta nem fragmento, que levariam segredos ao texto e ao registro); vazio quando
// o que sobra parece um token.
std::string slug_seguro_do_remoto(std::string_view remoto);

// O remoto como pode ser mostrado: URL sem usuário e senha, pedaços com cara de token mascarados.
// Remoto sem "://" (forma usuário@servidor:caminho, caminho local) sai como está, exceto pedaços
// (usuário, partes do caminho) que parecem token.
std::string remoto_para_mostrar(std::string_view remoto);

// Último componente da pasta ('/' separa; "." e '/' do fim não contam); vazio sem componente ou
// terminando em "..".
std::string slug_da_pasta(std::string_view pasta);

// O texto entre aspas simples para um shell POSIX ("'" vira "'\''"). Nada quando não dá para citar
// com segurança: vazio, UTF-8 inválido ou caracteres de controle (quebra de linha inclusive).
std::optional<std::string> citar_para_shell(std::string_view texto);

// Origem do slug, como o texto diz.
std::string origem_do_remoto(std::string_view remoto_mostrado);
std::string origem_da_pasta();

// O parágrafo das rotinas com o caminho já citado para o shell; vazio sem caminho.
std::string texto_das_rotinas(const std::optional<std::string>& caminho_citado);

// O texto do contexto (modelo A).
std::string texto_do_contexto(std::string_view slug, std::string_view origem, std::string_view rotinas);

// A saída inteira: {"hookSpecificOutput":{"additionalContext":…,"hookEventName":"SessionStart"}} e "\n".
std::string saida_do_contexto(std::string_view texto);

// O caminho desta ferramenta citado para o shell; nada quando não se obtém ou não dá para citar.
std::optional<std::string> caminho_da_ferramenta_citado();

// `git -C <pasta> remote get-url origin`, sem shell; a saída aparada quando o git saiu com 0 e
// disse algo. Nada quando o git falta, falha ou não responde nada.
std::optional<std::string> remoto_do_git(std::string_view pasta);

// Procura um programa nas pastas do PATH (arquivo comum executável).
std::optional<std::filesystem::path> achar_no_path(std::string_view nome);

}  // namespace uvo::ferramenta
