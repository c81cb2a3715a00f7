#pragma once
// O que a instalação de uma versão nova pede ao sistema: trocar dois caminhos de lugar de uma vez
// e pôr o programa novo no lugar deste processo.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace uvo::plataforma {

// Troca `a` e `b` de lugar (os dois precisam existir, no mesmo sistema de arquivos). Onde o
// sistema de arquivos não troca de uma vez, três renomeações por um nome ao lado. Erro: o texto
// do sistema.
std::expected<void, std::string> trocar_caminhos(const std::filesystem::path& a, const std::filesystem::path& b);

// Roda `programa` no lugar deste processo (mesmo pid; os descritores close-on-exec fecham, a trava
// da instância inclusive), com sinais no padrão e máscara vazia. Só volta quando não deu: o texto
// do sistema.
std::expected<void, std::string> substituir_processo(const std::filesystem::path& programa,
                                                     const std::vector<std::string>& argumentos = {});

// Este usuário pode criar, renomear e apagar dentro de `pasta`? Erro: o texto do sistema.
std::expected<void, std::string> pode_alterar(const std::filesystem::path& pasta);

// Os argumentos com que este processo começou, sem o nome do programa (a versão nova começa com
// os mesmos).
std::vector<std::string> argumentos_do_processo();

}  // namespace uvo::plataforma
