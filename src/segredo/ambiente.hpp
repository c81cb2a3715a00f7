#pragma once
// Variáveis de ambiente "do usuário": o que no sistema original fica no registro vive aqui no
// arquivo ~/.config/environment.d/60-uvo-p3.conf (linhas KEY=valor, lidas pelo gerenciador da sessão).
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace uvo::segredo {

// ~/.config/environment.d/60-uvo-p3.conf ($XDG_CONFIG_HOME quando definido).
std::filesystem::path arquivo_do_ambiente_do_usuario();

// O valor do nome no arquivo: a última atribuição vale; aspas simples ou duplas em volta saem
// (como o gerenciador da sessão faz); o texto vai até o primeiro NUL, bytes inválidos viram U+FFFD,
// e é aparado. Vazio, ausente ou arquivo ilegível: nada.
std::optional<std::string> ler_variavel_do_usuario(std::string_view nome,
                                                   const std::filesystem::path& arquivo = arquivo_do_ambiente_do_usuario());

// Com valor, define a variável no arquivo (as atribuições antigas dela saem); sem valor, apaga.
// O arquivo é regravado de uma vez (0600), as outras linhas intactas. Erro:
// "não deu para gravar a variável {} ({})" com o texto do sistema.
std::expected<void, std::string> gravar_variavel_do_usuario(
    std::string_view nome, const std::optional<std::string>& valor,
    const std::filesystem::path& arquivo = arquivo_do_ambiente_do_usuario());

struct VariavelDoUsuario {
    std::string_view nome;
    std::optional<std::string> valor;  // sem valor: apaga
};

// Várias de uma vez, numa só troca do arquivo: ou todas mudam, ou nenhuma. Erro: o mesmo texto,
// com o nome da primeira.
std::expected<void, std::string> gravar_variaveis_do_usuario(
    std::span<const VariavelDoUsuario> variaveis,
    const std::filesystem::path& arquivo = arquivo_do_ambiente_do_usuario());

// O token de serviço do acesso de fora (KOB_CF_ACCESS_ID, KOB_CF_ACCESS_SECRET): cada um do arquivo
// do usuário, senão do ambiente do processo (texto válido, nem vazio nem só espaço, usado como está).
// Só o par completo conta.
std::optional<std::pair<std::string, std::string>> ler_token_de_fora(
    const std::filesystem::path& arquivo = arquivo_do_ambiente_do_usuario());

}  // namespace uvo::segredo
