#pragma once
// Leitura da entrada padrão: o primeiro valor JSON (sem ler além dele) ou tudo até o fim.
#include <cstdint>
#include <optional>
#include <string>

#include "comum/json.hpp"

namespace uvo::ferramenta {

// Quanto a ferramenta lê da entrada padrão atrás do primeiro valor JSON: um relatório do Claude
// Code tem poucos KB; passado isso, a leitura para e a ferramenta responde o erro.
inline constexpr std::size_t kTetoDaEntrada = 1024 * 1024;

// O primeiro valor JSON do descritor, pulando o espaço antes dele; o resto não é lido. Nada quando
// a entrada é vazia, não é JSON (BOM, membro repetido e mais de 127 níveis incluídos) ou dá erro de
// leitura. Mais de `teto` bytes lidos sem o valor acabar: `passou_do_teto`, sem valor.
struct EntradaLida {
    std::optional<Json> valor;
    bool passou_do_teto = false;
};
EntradaLida ler_primeiro_json(int fd, std::size_t teto = kTetoDaEntrada);
// A mensagem do erro padrão quando a entrada passa do teto (com a quebra de linha).
std::string mensagem_da_entrada_grande(std::size_t teto = kTetoDaEntrada);
// O mesmo sobre um texto (o que sobra depois do valor é ignorado).
std::optional<Json> primeiro_json_do_texto(const std::string& texto);

// Tudo até o fim; um erro de leitura fica com o que já veio. Para de ler ao passar de `limite`
// bytes (o que veio até ali fica, com um byte além do limite para quem chamou perceber).
std::string ler_tudo(int fd, std::size_t limite = SIZE_MAX);

}  // namespace uvo::ferramenta
