#pragma once
// Interruptores de ambiente (UVO_P3_*) e o registro de configuração `Config`.
//
// Regras de leitura:
// - número (`numero_do_ambiente`): valor aparado; decimal sem sinal de 32 bits, com um "+" opcional,
//   só dígitos ASCII; ausente, não UTF-8, vazio, sinal sozinho, "-", outro caractere ou grande
//   demais: 0 (sem saturar);
// - chave (`chave_do_ambiente`): ligada só para o texto exato "1", sem aparar;
// - UVO_P3_WEBGL: ligada a menos que o valor aparado seja exatamente "0".
// Um valor que não é UTF-8 válido conta como ausente.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comum/ambiente.hpp"

namespace uvo {

// Uma aba a abrir no início (UVO_P3_ABRIR).
struct AbaInicial {
    std::string tipo;   // nunca vazio
    std::string conta;  // vazio: a interface usa a primeira conta
    std::string pasta;  // vazio: a interface usa `cwdPadrao`
    bool operator==(const AbaInicial&) const = default;
};

// O que o início descobre fora dos interruptores; quem monta o `Config` entrega pronto.
struct FatosDoInicio {
    std::vector<std::filesystem::path> raizes;    // raizes_de_desenvolvimento(), na ordem
    std::optional<std::filesystem::path> claude;  // achar_claude(); nada quando não achou
    std::vector<std::string> contas;              // listar_contas(): "principal" primeiro
    std::uint32_t buildWindows = 0;               // neste sistema não há `ver`: 0
    std::filesystem::path registro;               // caminho_do_registro()
};

struct Config {
    std::uint32_t estresse = 0;
    std::string tipoEstresse = "ruido";
    bool webgl = true;
    std::uint32_t ciclarMs = 0;
    std::uint32_t sairAposS = 0;
    bool semSessaoInicial = false;
    std::vector<AbaInicial> abrir;
    bool diagnostico = false;
    std::string mostrar;
    std::vector<std::string> raizes;
    std::string cwdPadrao;
    std::optional<std::string> claude;
    std::vector<std::string> contas;
    std::uint32_t buildWindows = 0;
    std::string registro;
};

// Regra do número sobre um texto (que é aparado antes).
std::uint32_t ler_numero_u32(std::string_view valor);
// Decimal u32 estrito: "+" opcional e dígitos, sem aparar; qualquer outra coisa → nullopt.
std::optional<std::uint32_t> decimal_u32(std::string_view texto);

std::uint32_t numero_do_ambiente(std::string_view nome, const Ambiente& amb = Ambiente::do_processo());
bool chave_do_ambiente(std::string_view nome, const Ambiente& amb = Ambiente::do_processo());
bool webgl_do_ambiente(const Ambiente& amb = Ambiente::do_processo());

// O texto de UVO_P3_ABRIR → abas: itens separados por ';', cada um "tipo|conta|pasta" (a pasta
// fica com o resto, '|' incluídas); item sem duas '|' ou com tipo vazio não conta.
std::vector<AbaInicial> lista_abrir_do_ambiente(std::string_view texto);
// O arranjo JSON das abas: [{"tipo":…,"conta":…,"pasta":…},…]; vazio → "[]".
std::string serializar_abrir(const std::vector<AbaInicial>& abas);

// O número do build no texto que o `ver` do Windows escreve ("… [versão 10.0.19045.3930]" → 19045);
// 0 quando não se acha. Bytes inválidos viram U+FFFD antes.
std::uint32_t numero_do_build(std::string_view texto_do_ver);

// Monta o registro a partir dos interruptores e dos fatos do início. Nunca falha.
Config ler_config(const Ambiente& amb, const FatosDoInicio& fatos);
Config ler_config(const FatosDoInicio& fatos);

// A forma JSON do `Config`: compacta, chaves na ordem fixa, `claude` null quando não há.
std::string config_em_json(const Config& c);

// Interruptores lidos pela preparação da janela (fora do `Config`).
// UVO_P3_TOKEN: qualquer valor legível, vazio também; nullopt quando ausente ou não UTF-8.
std::optional<std::string> token_do_ambiente(const Ambiente& amb = Ambiente::do_processo());
// UVO_P3_EXPOR_GC: regra da chave.
bool expor_gc_do_ambiente(const Ambiente& amb = Ambiente::do_processo());
// UVO_P3_DEPURAR_PORTA: aparado; qualquer valor legível conta, vazio também.
std::optional<std::string> porta_de_depuracao_do_ambiente(const Ambiente& amb = Ambiente::do_processo());

}  // namespace uvo
