#pragma once
// O estado do ponto local (`Receptor`: o token de portador e a porta) e o que o põe de pé.
#include <cstdint>
#include <string>

#include "comum/ambiente.hpp"
#include "comum/eventos.hpp"
#include "plataforma/rede.hpp"

namespace uvo::abas {

struct Receptor {
    std::string token;
    std::uint16_t porta = 0;
};

// 16 dígitos hexadecimais minúsculos: SipHash-1-3, sob chaves aleatórias da thread (contadas uma
// a mais a cada uso), do tempo, com a peça e o pid do processo por ou-exclusivo.
std::string gerar_token_do_receptor(std::uint64_t tempo_ns, std::uint64_t peca);

// O token do ponto local: UVO_P3_TOKEN como está (mesmo vazio) quando é texto válido; senão as
// peças 0 e 1 de `gerar_token_do_receptor` com o tempo atual (32 dígitos).
std::string token_do_receptor(const Ambiente& ambiente);

// SipHash-1-3 de 8 bytes (little-endian) sob as chaves dadas; exposto para os testes.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::uint64_t mensagem);

// Corpo da thread "receptor-hooks": o servidor do ponto local (ponto_local.hpp) com os prazos
// padrão. Nunca volta.
void escutar_receptor(plataforma::Ouvinte ouvinte, Emissor& emissor, std::string token);

}  // namespace uvo::abas
