#pragma once
// Registro do programa (registro.log): uma linha por evento, "<ms desde 1970> <texto>\n".
// O arquivo é aberto, acrescido e fechado a cada linha; nada fica aberto nem guardado entre linhas.
#include <expected>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "comum/ambiente.hpp"

namespace uvo {

// Cada linha leva no máximo este tanto do texto; o resto sai, com "… (N bytes cortados)" no lugar.
inline constexpr std::size_t kTetoDaLinhaDeRegistro = 4096;
// O começo do texto que cabe numa linha (cortado numa fronteira de caractere).
std::string_view texto_para_linha_de_registro(std::string_view texto);

// UVO_P3_REGISTRO como caminho, sem mudança nenhuma (mesmo vazio); senão registro.log na pasta de
// trabalho privada. Calculado de novo a cada chamada. Nunca falha.
std::filesystem::path caminho_do_registro();
std::filesystem::path caminho_do_registro(const Ambiente& amb);

// Escreve uma linha no registro do programa. Erro: o texto do sistema ("… (os error N)") ou
// "failed to write whole buffer". Quase todos os chamadores ignoram o erro.
std::expected<void, std::string> escrever_registro(std::string_view texto);
std::expected<void, std::string> escrever_registro(const Ambiente& amb, std::string_view texto);

// Acrescenta uma linha no mesmo formato a um arquivo qualquer (a ferramenta usa para o
// ferramenta.log): cria as pastas que faltam, abre em modo de acréscimo (0600 ao criar), escreve a
// linha inteira de uma vez e fecha.
std::expected<void, std::string> acrescentar_linha_de_registro(const std::filesystem::path& caminho,
                                                               std::string_view texto);

}  // namespace uvo
