#pragma once
// Imagens coladas na caixa de mensagem: guardadas em <pasta de trabalho>/imagens para o Claude Code
// recebê-las pelo caminho; as com mais de 7 dias são apagadas uma vez por início.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace uvo::abas {

std::filesystem::path pasta_de_imagens();

inline constexpr std::size_t maximo_da_imagem = 20971520;

// Comando `salvar_imagem`: `veio_json` quando a chamada trouxe um objeto JSON em vez dos bytes;
// `tipo` é o cabeçalho do pedido. Resposta: o caminho completo do arquivo novo, ou o erro.
// Duas imagens no mesmo milissegundo nunca se sobrescrevem: a segunda ganha "-2", "-3"…
std::expected<std::string, std::string> salvar_imagem(bool veio_json, std::string_view bytes,
                                                      std::optional<std::string_view> tipo,
                                                      const std::filesystem::path& pasta = pasta_de_imagens());

// Apaga de `pasta` os arquivos (não as subpastas) modificados há mais que `idade`; tudo em
// silêncio. Corpo da thread de limpeza do início.
void limpar_imagens(const std::filesystem::path& pasta = pasta_de_imagens(),
                    std::chrono::seconds idade = std::chrono::seconds(604800));

}  // namespace uvo::abas
