#pragma once
// Assinaturas dos pacotes de atualização no formato do minisign (Ed25519): a chave pública, a
// chave secreta sem senha, a assinatura destacada com o comentário confiável, e a conferência.
// A chave pública embutida no programa e a assinatura do manifesto são o texto do arquivo do
// minisign em base64 (a chave assim tem 152 caracteres).
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace uvo::minisign {

using IdDaChave = std::array<std::uint8_t, 8>;

struct ChavePublica {
    IdDaChave id{};
    std::array<std::uint8_t, 32> chave{};
};

struct ChaveSecreta {
    IdDaChave id{};
    std::array<std::uint8_t, 64> chave{};
};

struct Assinatura {
    bool com_hash = true;  // "ED": assina o BLAKE2b-512 dos dados; "Ed": os dados crus
    IdDaChave id{};
    std::array<std::uint8_t, 64> dos_dados{};
    std::string comentario_confiavel;  // sem o prefixo "trusted comment: "
    std::array<std::uint8_t, 64> global{};  // de dos_dados + comentario_confiavel
};

// Base64 padrão (com '='), sem quebras de linha.
std::string para_base64(std::string_view bytes);
std::expected<std::string, std::string> de_base64(std::string_view texto);

// O id em 16 dígitos hexadecimais maiúsculos, como o minisign mostra.
std::string id_em_texto(const IdDaChave& id);

// Arquivo de chave pública: "untrusted comment: …\n" e a linha base64; aceita também só a linha.
std::expected<ChavePublica, std::string> ler_chave_publica(std::string_view texto);
std::string texto_da_chave_publica(const ChavePublica& chave);
// A forma embutida: o texto do arquivo em base64.
std::expected<ChavePublica, std::string> ler_chave_publica_embutida(std::string_view base64);
std::string chave_publica_embutida(const ChavePublica& chave);

// Arquivo de chave secreta do minisign sem senha (o que `minisign -G -W` grava).
std::expected<ChaveSecreta, std::string> ler_chave_secreta(std::string_view texto);
std::string texto_da_chave_secreta(const ChaveSecreta& chave);

std::pair<ChavePublica, ChaveSecreta> gerar_chaves();

// O texto .minisig: assinatura com hash ("ED") dos dados e a global sobre o comentário confiável.
// O comentário não pode ter quebra de linha.
std::string assinar(const ChaveSecreta& chave, std::string_view dados, std::string_view comentario_confiavel);
std::expected<Assinatura, std::string> ler_assinatura(std::string_view texto);

// Confere a assinatura dos dados e a do comentário confiável com a chave. Erro com o motivo.
std::expected<void, std::string> conferir(const ChavePublica& chave, const Assinatura& assinatura,
                                          std::string_view dados);

// O valor do campo "nome:" do comentário confiável (campos separados por tab); vazio quando falta.
std::string campo_do_comentario(std::string_view comentario, std::string_view nome);

}  // namespace uvo::minisign
